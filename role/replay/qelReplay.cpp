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

/*
 * "Command: " and the replay's command counter in decimal, kept from the
 * last marker: draws mark themselves a record or two apart, so the digits
 * of the last text are carried forward instead of dividing the counter
 * anew every draw.
 */
struct CommandMarkerText {
   static constexpr char kPrefix[] = "Command: ";
   static constexpr size_t kPrefixLength = sizeof kPrefix - 1;
   /* The longest step carried forward digit by digit. */
   static constexpr uint64 kMaxStep = 9;
   char text[kPrefixLength + 21];   /* the prefix, up to 20 digits and the terminator */
   char *digits = nullptr;          /* the first digit; nullptr until the first marker */
   uint64 value = 0;
};

static_assert(CommandMarkerText::kMaxStep < 10, "one carry a digit");

CommandMarkerText gMarker;

/* Writes value's digits so that they end before the terminator. */
void
FormatMarker(CommandMarkerText *m, uint64 value)
{
   char *p = m->text + sizeof m->text;
   *--p = '\0';
   uint64 v = value;
   do {
      *--p = (char)('0' + v % 10);
      v /= 10;
   } while (v != 0);
   m->digits = p;
   m->value = value;
}

/* Adds step (1 to kMaxStep, below 10) to the digits; a carry past the first digit adds one in front. */
void
StepMarker(CommandMarkerText *m, uint64 step)
{
   char *p = m->text + sizeof m->text - 2;   /* the last digit */
   uint32 carry = (uint32)step;
   while (carry != 0) {
      if (p < m->digits) {
         *p = '0';   /* a new leading digit; the carry below makes it 1 */
         m->digits = p;
      }
      uint32 d = (uint32)(*p - '0') + carry;   /* at most 9 + kMaxStep */
      carry = d >= 10 ? 1 : 0;
      d -= 10 * carry;
      *p = (char)('0' + d);
      p--;
   }
   m->value += step;
}

/* The marker text of the command counter value. */
const char *
CommandMarker(uint64 value)
{
   CommandMarkerText *m = &gMarker;
   if (m->digits != nullptr && value >= m->value && value - m->value <= CommandMarkerText::kMaxStep) {
      if (value != m->value) {
         StepMarker(m, value - m->value);
      }
   } else {
      FormatMarker(m, value);
   }
   char *start = m->digits - CommandMarkerText::kPrefixLength;
   memcpy(start, CommandMarkerText::kPrefix, CommandMarkerText::kPrefixLength);
   return start;
}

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
   QELReplay_DebugMarker(CommandMarker(ReplayFifo_CommandCount()));
}
