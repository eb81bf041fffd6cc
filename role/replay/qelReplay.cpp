/*
 * The replay role's setup and cleanup, markers and screen slots.
 */
#include "role/replay/qelReplay.h"

#include "base/util.h"
#include "main/qelLocks.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "public/qelRenderOps.h"
#include "public/qelStatsInfo.h"
#include "renderers/qelCaps.h"
#include "role/replay/replayFifo.h"
#include "swb/renderMain.h"
#include "swb/swbMain.h"

#include <cstring>

QELSTAT_DEFINE_TIMED(StQELReplaySetup, "QELReplay_Setup");
QELSTAT_DEFINE_TIMED(StQELReplayCleanup, "QELReplay_Cleanup");
QELSTAT_DEFINE_TIMED(StQELReplayLoadRendererCaps, "QELReplay_LoadRendererCaps");
QELSTAT_DEFINE_TIMED(StQELReplayBasicBlt, "QELReplay_BasicBlt");
QELSTAT_DEFINE_COUNTER(StQELReplayFreeScreen, "QELReplay_FreeScreen");
QELSTAT_DEFINE_COUNTER(StQELReplayDebugMarker, "QELReplay_DebugMarker");
QELSTAT_DEFINE_COUNTER(StQELReplayMarkCommand, "QELReplay_MarkCommand");

namespace {

typedef struct QELReplayState {
   QELReplayScreen screens[QELREPLAY_NUM_SCREENS];
} QELReplayState;

QELReplayState gQELReplay;

const QELRenderOpsCaps *
SelectedRendererCaps(void)
{
   return RenderMain_GetSelectedRendererCaps();
}

constexpr QELReplayCapsOps kRendererSelection = { SelectedRendererCaps };

/* Installed from outside; outlives setup and cleanup. */
const QELReplayCapsOps *gCapsOps = &kRendererSelection;

constexpr uint32 kNoSurface = 0xFFFFFFFFu;

void
ClearScreen(QELReplayScreen *screen)
{
   memset(screen, 0, sizeof *screen);
   screen->renderSurfaceId = kNoSurface;
}

} // namespace

void
QELReplay_Setup(QELFifo *fifo)
{
   QELSTAT_TIME_SCOPE(StQELReplaySetup);
   ASSERT(QELGL_IsLocked());
   ReplayFifoParams params;
   memset(&params, 0, sizeof params);
   const QELConfig *config = QELConfig_Get();
   params.logCommands = config->qelReplayLogCommands ? 1 : 0;
   params.logQueries = config->qelReplayLogQueries ? 1 : 0;
   params.logStreamOut = config->qelReplayLogStreamOut ? 1 : 0;

   for (QELReplayScreen &screen : gQELReplay.screens) {
      ClearScreen(&screen);
   }
   ReplayFifo_Init(&params, fifo);
}

void
QELReplay_Cleanup(void)
{
   QELSTAT_TIME_SCOPE(StQELReplayCleanup);
   ASSERT(QELGL_IsLocked());
   QEL_Lock();
   SWBScreen_DestroyAll();
   QEL_Unlock();
   for (uint32 i = 0; i < QELREPLAY_NUM_SCREENS; i++) {
      QELReplay_FreeScreen(i);
   }
   ReplayFifo_Cleanup();
}

void
QELReplay_LoadRendererCaps(SVGA3dDevCaps *devCaps)
{
   QELSTAT_TIME_SCOPE(StQELReplayLoadRendererCaps);
   ASSERT(devCaps != nullptr);
   const QELRenderOpsCaps *selected = gCapsOps->selectedCaps();
   if (selected->has3D == 0) {
      /*
       * The record's other fields still describe what the renderer can do:
       * convert them as for a 3D renderer, then take 3D away.
       */
      QELRenderOpsCaps copy = *selected;
      copy.has3D = 1;
      QELCaps_LoadSVGA3dDevCaps(devCaps, &copy);
      SVGA3dDevCaps_SetCap(devCaps, SVGA3D_DEVCAP_3D, 0);
      SVGA3dDevCaps_SetCap(devCaps, SVGA3D_DEVCAP_DXCONTEXT, 0);
   } else {
      QELCaps_LoadSVGA3dDevCaps(devCaps, selected);
   }
   if (!QELConfig_Get()->qelReplayReportDXContext) {
      SVGA3dDevCaps_SetCap(devCaps, SVGA3D_DEVCAP_DXCONTEXT, 0);
   }
}

void
QELReplay_SetCapsOps(const QELReplayCapsOps *ops)
{
   gCapsOps = ops != nullptr ? ops : &kRendererSelection;
}

void
QELReplay_FreeScreen(uint32 screen)
{
   QELSTAT_INC(StQELReplayFreeScreen);
   VERIFY(screen < QELREPLAY_NUM_SCREENS);
   QELReplayScreen *slot = &gQELReplay.screens[screen];
   if (slot->renderSurfaceId != kNoSurface) {
      QELRenderOps_DestroySurface(QELRenderOps_GetTable(), slot->renderSurfaceId);
   }
   if (slot->buffer != nullptr) {
      QELMM_Free(QELMMPool_ReplayFifo, slot->buffer);
   }
   ClearScreen(slot);
}

void
QELReplay_BasicBlt(const QELRenderOpsBasicBlt *blt, const SVGA3dSurfaceImageId *src,
                   const SVGA3dSurfaceImageId *dst, const Rect *srcRect, const Rect *dstRect,
                   const Rect *clipRects, uint32 numClipRects)
{
   QELSTAT_TIME_SCOPE(StQELReplayBasicBlt);
   ASSERT(QELGL_IsLocked());
   /* The layer's front refuses a request it does not serve, in every build. */
   QELRenderOps_BasicBlt(blt, src, dst, srcRect, dstRect, clipRects, numClipRects);
}

const QELReplayScreen *
QELReplay_GetScreen(uint32 screen)
{
   VERIFY(screen < QELREPLAY_NUM_SCREENS);
   return &gQELReplay.screens[screen];
}

void
QELReplay_DebugMarker(const char *text)
{
   QELSTAT_INC(StQELReplayDebugMarker);
   ASSERT(QELGL_IsLocked());
   QELRenderOps_DebugMarker(text);
}

void
QELReplay_MarkCommand(void)
{
   QELSTAT_INC(StQELReplayMarkCommand);
   if (QELRenderOps_GetTable()->DebugMarker == nullptr) {
      /* The renderer drops markers: the text would be formatted for nothing, every draw. */
      QELSTAT_INC(StQELReplayDebugMarker);
      ASSERT(QELGL_IsLocked());
      return;
   }
   /* "Command: " and the counter in decimal, written by hand: every draw marks itself. */
   static constexpr char kPrefix[] = "Command: ";
   constexpr size_t kPrefixLength = sizeof kPrefix - 1;
   char text[kPrefixLength + 21];
   char *p = text + sizeof text;
   *--p = '\0';
   uint64 value = ReplayFifo_CommandCount();
   do {
      *--p = (char)('0' + value % 10);
      value /= 10;
   } while (value != 0);
   p -= kPrefixLength;
   memcpy(p, kPrefix, kPrefixLength);
   QELReplay_DebugMarker(p);
}
