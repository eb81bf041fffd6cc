/*
 * The replay loop over FIFO A, its state and its setup and teardown.
 */
#include "role/replay/replayFifo.h"

#include "base/hostinfo.h"
#include "base/log.h"
#include "base/util.h"
#include "main/qelLocks.h"
#include "main/qelThread.h"
#include "public/qelMemMgr.h"
#include "public/svga3d_util.h"
#include "role/replay/qelReplay.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"
#include "role/replay/replayError.h"
#include "role/replay/replayFence.h"
#include "role/replay/replaySurfaceCmds.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDX.h"

#include <cinttypes>
#include <cstring>

namespace {

typedef struct ReplayFifoState {
   uint8 initialised;
   QELFifo *fifo;               /* FIFO A, reader end of the host channel */
   ReplayFifoParams params;
   uint32 formatVersion;
   uint8 *cmdBuffer;            /* REPLAYFIFO_CMD_BUFFER_SIZE bytes, pool ReplayFifo */
   uint64 commandCount;         /* record headers read */
   uint64 secondCounter;
   uint64 startTimeUS;
   ReplayAsyncBuffer asyncBuffers[REPLAYFIFO_NUM_ASYNC_BUFFERS];
   uint32 globalDXContextId;    /* all-ones: none */
   QSVGADeviceCaps deviceCaps;
} ReplayFifoState;

ReplayFifoState gReplay;

const char *const kControlNames[QELREPLAY_CONTROL_COUNT] = {
   "DefineScreens", /* 0 */
   "UploadEntireImage", /* 1 */
   "Present", /* 2 */
   "LoadCaps", /* 3 */
   "UploadImage", /* 4 */
   "Timestamp", /* 5 */
   "Dead1", /* 6 */
   "Dead2", /* 7 */
   "DefineGMR", /* 8 */
   "WriteGMR", /* 9 */
   "GMRSurfaceDMA", /* 10 */
   "InsertFence", /* 11 */
   "SyncFence", /* 12 */
   "DefineDXShader", /* 13 */
   "DestroyDXShader", /* 14 */
   "SetGlobalDXContext", /* 15 */
   "DefineDXQuery", /* 16 */
   "DestroyDXQuery", /* 17 */
   "SetSOState", /* 18 */
   "DebugMarker", /* 19 */
   "DownloadPartialImage", /* 20 */
   "PaletteBlt", /* 21 */
   "DXSetSOTargets", /* 22 */
   "UploadImageMS", /* 23 */
   "DownloadImageMS", /* 24 */
   "Dead3", /* 25 */
   "BasicColorFill", /* 26 */
   "BasicBitBlt", /* 27 */
   "BasicAlphaBlend", /* 28 */
   "ApplyColorKey", /* 29 */
   "DXDefineStreamOutputWithMob", /* 30 */
   "DXReadbackStructureCount", /* 31 */
   "BasicStretchBlt", /* 32 */
   "DXGetQueryResult", /* 33 */
   "UploadImage2", /* 34 */
   "WindowScale", /* 35 */
   "UploadImage3", /* 36 */
   "DefineAsyncBuffer", /* 37 */
   "DestroyAsyncBuffer", /* 38 */
   "AsyncReadback", /* 39 */
   "InvalidateAsyncBuffer", /* 40 */
   "MapAsyncBuffer", /* 41 */
   "Reserved9", /* 42 */
   "Reserved10", /* 43 */
   "Reserved11", /* 44 */
   "Reserved12", /* 45 */
   "Reserved13", /* 46 */
   "Reserved14", /* 47 */
   "DXCopyRegion", /* 48 */
   "Reserved15", /* 49 */
   "InitSurfaceContent", /* 50 */
   "Reserved16", /* 51 */
   "Reserved17", /* 52 */
   "ApplyChangeMap", /* 53 */
   "Reserved18", /* 54 */
   "DebugFill", /* 55 */
   "MLDefineGraph", /* 56 */
   "Invalid1", /* 57 */
   "Invalid2", /* 58 */
   "Invalid3", /* 59 */
   "Invalid4", /* 60 */
   "Invalid5", /* 61 */
   "Invalid6", /* 62 */
   "Invalid7", /* 63 */
   "SandboxGetQELCaps", /* 64 */
   "SandboxDownloadEntireImage", /* 65 */
   "SandboxDXGetSOState", /* 66 */
   "SandboxDownloadImageMS", /* 67 */
   "SandboxInsertFence64", /* 68 */
   "SandboxSyncFence64", /* 69 */
   "SandboxDefineSharedSurfaceHandle", /* 70 */
   "SandboxDestroySharedSurfaceHandle", /* 71 */
   "SandboxBlitSurfaceToSharedSurface", /* 72 */
   "SandboxUploadPartialImage", /* 73 */
   "SandboxUploadImageMS", /* 74 */
   "SandboxDXReadbackStructureCount", /* 75 */
   "SandboxDownloadPartialImage", /* 76 */
   "SandboxManageScreen", /* 77 */
   "SandboxUpdateScreen", /* 78 */
   "SandboxEndFrame", /* 79 */
   "SandboxBlitSharedSurfaceToSurface", /* 80 */
   "SandboxAsyncReadback", /* 81 */
   "SandboxMemcopyData", /* 82 */
};

/* Ids 1085 .. 1090 are the deprecated forms of the logic-op commands. */
const char *const kDeprecatedLogicOpNames[] = {
   "LogicOpsBitBltDeprecated",
   "LogicOpsTransBltDeprecated",
   "LogicOpsStretchBltDeprecated",
   "LogicOpsColorFillDeprecated",
   "LogicOpsAlphaBlendDeprecated",
   "LogicOpsClearTypeBlendDeprecated",
};
constexpr uint32 kFirstDeprecatedLogicOp = 1085;

constexpr uint32 kFirst3DCommand = 1040;
constexpr uint32 kLast3DCommand = 1304;

constexpr uint32 kMaxSurfaceBytes = 1u << 30;
constexpr uint32 kMaxSurfaceExtent = 16384;

} // namespace

const char *
ReplayFifo_ControlCmdName(uint32 n)
{
   return n < QELREPLAY_CONTROL_COUNT ? kControlNames[n] : "ControlCmdUnknown";
}

const char *
ReplayFifo_3DCmdName(uint32 id)
{
   if (id >= kFirstDeprecatedLogicOp &&
       id < kFirstDeprecatedLogicOp + ARRAYSIZE(kDeprecatedLogicOpNames)) {
      return kDeprecatedLogicOpNames[id - kFirstDeprecatedLogicOp];
   }
   return SVGA3dUtil_CommandName(id);
}

const char *
ReplayFifo_BaseName(void)
{
   return ReplayFifo_PathBaseName(__FILE__);
}

Bool
ReplayFifo_SandboxError(Bool failed, int line)
{
   return ReplayFifo_SandboxErrorAt(failed, __FILE__, line);
}

Bool
ReplayFifo_IsInitialized(void)
{
   return gReplay.initialised;
}

uint32
ReplayFifo_FormatVersion(void)
{
   ASSERT(gReplay.formatVersion == REPLAYFIFO_FORMAT_VERSION);
   return gReplay.formatVersion;
}

uint64
ReplayFifo_CommandCount(void)
{
   return gReplay.commandCount;
}

const ReplayFifoParams *
ReplayFifo_GetParams(void)
{
   ASSERT(gReplay.initialised);
   return &gReplay.params;
}

const QSVGADeviceCaps *
ReplayFifo_GetDeviceCaps(void)
{
   ASSERT(gReplay.initialised);
   return &gReplay.deviceCaps;
}

ReplayAsyncBuffer *
ReplayFifo_GetAsyncBuffer(uint32 id)
{
   VERIFY(id < REPLAYFIFO_NUM_ASYNC_BUFFERS);
   return &gReplay.asyncBuffers[id];
}

uint32
ReplayFifo_GetGlobalDXContextId(void)
{
   return gReplay.globalDXContextId;
}

uint64
ReplayFifo_CmdFifoAvailable(void)
{
   ASSERT(gReplay.fifo != nullptr);
   return QELFifo_Available(gReplay.fifo);
}

void
ReplayFifo_CmdFifoReadBytes(void *dst, uint64 bytes)
{
   ASSERT(gReplay.fifo != nullptr);
   QELFifo_Read(gReplay.fifo, dst, bytes);
}

void
ReplayFifo_Init(const ReplayFifoParams *params, QELFifo *fifo)
{
   ASSERT(QELGL_IsLocked());
   ASSERT(!gReplay.initialised);
   memset(&gReplay, 0, sizeof gReplay);
   gReplay.initialised = TRUE;

   ASSERT(fifo != nullptr);
   ASSERT(fifo->indices != nullptr && fifo->data != nullptr);
   ASSERT(fifo->size != 0 && (fifo->size & (fifo->size - 1)) == 0);
   ASSERT(fifo->end == QELFIFO_END_READER);
   gReplay.fifo = fifo;

   gReplay.cmdBuffer =
      (uint8 *)QELMM_SafeMalloc(QELMMPool_ReplayFifo, REPLAYFIFO_CMD_BUFFER_SIZE);
   gReplay.params = *params;

   for (ReplayAsyncBuffer &b : gReplay.asyncBuffers) {
      b.renderId = 0xFFFFFFFFu;
   }
   ReplayFence_Init();

   gReplay.globalDXContextId = 0xFFFFFFFFu;
   gReplay.commandCount = 0;
   gReplay.secondCounter = 0;

   gReplay.formatVersion = REPLAYFIFO_FORMAT_VERSION;
   gReplay.startTimeUS = Hostinfo_SystemTimerNS() / 1000;
   Log("ReplayFifo: qelReplay format version=%d\n", (int)REPLAYFIFO_FORMAT_VERSION);

   QSVGADeviceCaps *caps = &gReplay.deviceCaps;
   memset(caps, 0, sizeof *caps);
   QELReplay_LoadRendererCaps(&caps->selectedCaps);
   QELReplay_LoadRendererCaps(&caps->rendererCaps);
   Log("SVGA3dDevCaps: replayFifo host\n");
   SVGA3dDevCaps_Log(&caps->rendererCaps, nullptr, SVGA3D_DEVCAPS_LOG_ALL);

   caps->dxEnabled = 1;
   caps->maxSurfaceBytes = kMaxSurfaceBytes;
   caps->featureWord = 1;
   caps->maxSurfaceWidth = kMaxSurfaceExtent;
   caps->maxSurfaceHeight = kMaxSurfaceExtent;
   caps->legacy3DEnabled =
      SVGA3dDevCaps_GetCap(&caps->rendererCaps, SVGA3D_DEVCAP_3D) != 0 ? 1 : 0;
   caps->formatVersion = REPLAYFIFO_FORMAT_VERSION;

   SVGAUseCaps_Init(&caps->useCaps, &caps->rendererCaps, SVGA_USECAPS_REPLAY_DEVICE_CAPS,
                    SVGA_USECAPS_REPLAY_DEVICE_CAPS2, SVGA_USECAPS_REPLAY_OPTIONS);

   QSVGA3d_Init(caps->legacy3DEnabled, caps->dxEnabled);
   QSVGADX_Init();

   ReplayFifo_BuildDispatchPage();
}

void
ReplayFifo_Cleanup(void)
{
   ASSERT(QELGL_IsLocked());
   ASSERT(gReplay.initialised);
   ReplayFifo_DestroyAsyncBuffers();
   QSVGADX_SetBulkUnload(TRUE);
   QSVGASurface_DestroyAll();
   QSVGA3d_UnloadAll();
   /* Every surface went with DestroyAll: none is left for the walk without unbinding. */
   VERIFY(QSVGA3d_GetState()->surfaces.liveEntries == 0);
   QSVGADX_SetBulkUnload(FALSE);
   ReplayFence_Exit();
   QSVGA3d_Exit();
   QSVGADX_Exit();
   QELMM_Free(QELMMPool_ReplayFifo, gReplay.cmdBuffer);
   memset(&gReplay, 0, sizeof gReplay);
}

void
ReplayFifo_Run(void)
{
   ASSERT(QELGL_IsLocked());
   ASSERT(QELThread_IsSVGAThread());
   ASSERT(gReplay.initialised);

   /* Once the renderer is lost the host is expected to end the process. */
   const QELSharedRegion *region = QELSandboxComm_GetRegion();
   if (region != nullptr && __atomic_load_n(&region->rendererLost, __ATOMIC_RELAXED) != 0) {
      return;
   }

   const ReplayFifoCmdFunc *table = ReplayFifo_GetDispatchPage();
   for (;;) {
      if (QELThread_HasPendingActions() ||
          QELFifo_Available(gReplay.fifo) < sizeof(QELReplayCmdHeader)) {
         return;
      }

      QELReplayCmdHeader header;
      ReplayFifo_CmdFifoReadBytes(&header, sizeof header);
      gReplay.commandCount++;

      const Bool control = header.id == QELREPLAY_CONTROL_CMD_ID;
      uint32 slot;
      uint64 bytes;   /* 64-bit: a size of 2^30 words or more must not wrap */
      if (control) {
         if (header.size >= QELREPLAY_CONTROL_COUNT) {
            Panic("ReplayFifo: Invalid control id: %d\n", (int)header.size);
         }
         slot = header.size;
         bytes = QELReplay_ControlPayloadSize[slot];
         ASSERT(bytes <= REPLAYFIFO_CMD_BUFFER_SIZE);
      } else {
         /*
          * Ids below the first SVGA3D command would land on the control
          * slots: they, like every id past the last command, go to the
          * unsupported slot.
          */
         slot = header.id >= kFirst3DCommand && header.id <= kLast3DCommand
                   ? header.id - REPLAYFIFO_3D_SLOT_BIAS
                   : REPLAYFIFO_UNSUPPORTED_SLOT;
         bytes = 4ull * header.size;
      }
      if (bytes > QELREPLAY_MAX_PAYLOAD_BYTES) {
         ASSERT(table[REPLAYFIFO_UNSUPPORTED_SLOT] == ReplayFifo_CmdUnsupported);
         Panic("ReplayFifo: Command is too large: %" PRIu64 "\n", bytes);
      }

      ReplayFifo_CmdFifoReadBytes(gReplay.cmdBuffer, bytes);
      uint32 result = table[slot](gReplay.cmdBuffer, (uint32)bytes);
      if (result == REPLAYFIFO_CMD_DONE) {
         continue;
      }
      VERIFY(result == REPLAYFIFO_CMD_FAILED);
      if (control) {
         Warning("ReplayFifo: %s command failed: (%d) %s\n", "Control", (int)header.size,
                 ReplayFifo_ControlCmdName(header.size));
      } else {
         Warning("ReplayFifo: %s command failed: (%d) %s\n", "3D", (int)header.id,
                 ReplayFifo_3DCmdName(header.id));
      }
      QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_QSVGA_ErrorPanic), FALSE);
   }
}

void ReplayFifo_NoteSurfaceWrite(uint32 sid, uint32 mode, uint32 flags)
{
   UNUSED_PARAM(sid);
   UNUSED_PARAM(mode);
   UNUSED_PARAM(flags);
}

void ReplayFifo_AfterDraw(void) {}
void ReplayFifo_AfterDrawIndirect(void) {}
void ReplayFifo_AfterDispatchIndirect(void) {}
