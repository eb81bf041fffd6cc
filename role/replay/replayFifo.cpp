/*
 * The replay loop over FIFO A, its state and its setup and teardown.
 */
#include "role/replay/replayFifo.h"

#include "public/qelStatsInfo.h"

#include "base/hostinfo.h"
#include "base/log.h"
#include "base/util.h"
#include "main/qelLocks.h"
#include "main/qelThread.h"
#include "public/qelMemMgr.h"
#include "public/svga3d_util.h"
#include "role/replay/qelReplay.h"
#include "role/replay/qelRoleReplay.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"
#include "role/common/replayError.h"
#include "role/replay/replayFence.h"
#include "role/replay/replaySurfaceCmds.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDX.h"

#include "role/replay/replayDXCmds.h"
#include "role/replay/replayDXQueryCmds.h"

#include <cinttypes>
#include <cstring>

QELSTAT_DEFINE_TIMED(StReplayFifoRun, "ReplayFifo_Run");
/* The draw count keeps the name the host's statistics table knows it by. */
QELSTAT_DEFINE_COUNTER(StQSVGANoteDraw, "QSVGA_NoteDraw");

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

#define CONTROL_NAME(n, name, text, bytes, handler) text,
#define CONTROL_GAP_NAME(n, text) text,
const char *const kControlNames[QELREPLAY_CONTROL_COUNT] = {
   QELREPLAY_CONTROL_COMMANDS(CONTROL_NAME, CONTROL_GAP_NAME)
};
#undef CONTROL_NAME
#undef CONTROL_GAP_NAME

constexpr uint32 kFirst3DCommand = SVGA3D_CMD_FIRST;
constexpr uint32 kLast3DCommand = SVGA3D_CMD_LAST;

/*
 * The SVGA3D commands with a slot, by id - 1040: their names (NULL for the
 * others, which print the library's name) and the bytes of their fixed
 * records (0 for the others). The rows name ids 1085 .. 1090 as the
 * deprecated forms of the logic-op commands.
 */
struct SVGA3DRows {
   const char *nameById[SVGA3D_CMD_COUNT];
   uint32 fixedBytesById[SVGA3D_CMD_COUNT];
};

constexpr SVGA3DRows
Make3DRows()
{
   struct Row { uint32 id; const char *text; uint32 fixed; };
#define SVGA3D_ROW(name, id, text, fixed, handler) { id, text, fixed },
   constexpr Row rows[] = { QELREPLAY_3D_COMMANDS(SVGA3D_ROW) };
#undef SVGA3D_ROW
   SVGA3DRows table = {};
   for (const Row &r : rows) {
      table.nameById[r.id - kFirst3DCommand] = r.text;
      table.fixedBytesById[r.id - kFirst3DCommand] = r.fixed;
   }
   return table;
}

constexpr SVGA3DRows k3DRows = Make3DRows();

/* The shortest payload of each dispatch slot: 0 but for the 3D commands with fixed records. */
struct SlotMinimums {
   uint32 bytes[REPLAYFIFO_NUM_SLOTS];
};

constexpr SlotMinimums
MakeSlotMinimums()
{
   SlotMinimums table = {};
   for (uint32 id = kFirst3DCommand; id <= kLast3DCommand; id++) {
      table.bytes[id - REPLAYFIFO_3D_SLOT_BIAS] = k3DRows.fixedBytesById[id - kFirst3DCommand];
   }
   return table;
}

constexpr SlotMinimums kSlotMinimums = MakeSlotMinimums();
static_assert(kLast3DCommand - REPLAYFIFO_3D_SLOT_BIAS < REPLAYFIFO_UNSUPPORTED_SLOT);

/*
 * A 3D payload shorter than its command's fixed record is refused before
 * the handler runs. id is a defined command id.
 */
[[gnu::cold]] uint32
RefuseShortPayload(uint32 id, uint64 bytes)
{
   REFUSE_IF(bytes < k3DRows.fixedBytesById[id - kFirst3DCommand], REPLAY, id);
   return REPLAYFIFO_CMD_DONE;
}

/*
 * How far the read index in the region may trail the bytes the loop took
 * while it runs 3D commands: at most this much and one record of FIFO A's
 * free space is hidden from the host at any time. A power of two.
 */
constexpr uint64 kReadIndexLag = 64 * 1024;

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
   if (id >= kFirst3DCommand && id <= kLast3DCommand &&
       k3DRows.nameById[id - kFirst3DCommand] != nullptr) {
      return k3DRows.nameById[id - kFirst3DCommand];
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


void
ReplayFifo_SetGlobalDXContextId(uint32 cid)
{
   gReplay.globalDXContextId = cid;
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

Bool
ReplayFifo_CmdFifoPeekBytes(uint64 bytes, QELFifoPieces *pieces)
{
   ASSERT(gReplay.fifo != nullptr);
   return QELFifo_PeekInPlace(gReplay.fifo, bytes, pieces);
}

void
ReplayFifo_CmdFifoConsumeBytes(uint64 bytes)
{
   ASSERT(gReplay.fifo != nullptr);
   VERIFY(bytes <= QELFifo_Available(gReplay.fifo));
   QELFifo_Consume(gReplay.fifo, bytes);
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
   ReplayFence_SetQueryOps(&ReplayFifo_DXQueryFenceOps);
   QSVGA3d_SetHooks(&QELRoleReplay_DeviceModelHooks);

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

   QSVGA3d_Init(caps->legacy3DEnabled, caps->dxEnabled, caps);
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
   ReplayFifo_DestroyDXObjects();
   QSVGA3d_DestroyAllContexts();
   QSVGASurface_DestroyAll();
   ReplayFifo_UnloadAll();
   /* Every surface went with DestroyAll: none is left for the walk without unbinding. */
   VERIFY(QSVGA3d_GetState()->surfaces.liveEntries == 0);
   QSVGADX_SetBulkUnload(FALSE);
   ReplayFence_Exit();
   ReplayFence_SetQueryOps(nullptr);
   QSVGA3d_Exit();
   QSVGADX_Exit();
   QSVGA3d_SetHooks(nullptr);
   QELMM_Free(QELMMPool_ReplayFifo, gReplay.cmdBuffer);
   memset(&gReplay, 0, sizeof gReplay);
}

void
ReplayFifo_Run(void)
{
   QELSTAT_TIME_SCOPE(StReplayFifoRun);
   ASSERT(QELGL_IsLocked());
   ASSERT(QELThread_IsSVGAThread());
   ASSERT(gReplay.initialised);

   /* Once the renderer is lost the host is expected to end the process. */
   const QELSharedRegion *region = QELSandboxComm_GetRegion();
   if (region != nullptr && __atomic_load_n(&region->rendererLost, __ATOMIC_RELAXED) != 0) {
      return;
   }

   const ReplayFifoCmdFunc *table = ReplayFifo_GetDispatchPage();
   const std::atomic<uint32> *pending = QELThread_PendingActionsWord();
   QELFifo *fifo = gReplay.fifo;
   uint8 *cmdBuffer = gReplay.cmdBuffer;
   /*
    * The host's write index as last read. The bytes before it stay queued
    * until this loop takes them, so the index is read again only when they
    * do not hold the next header or payload, and after a read that may
    * have gone past it (a payload still coming, a handler reading more of
    * its record).
    */
   uint64 seenWrite = fifo->own;
   const uint8 *data = fifo->data;
   const uint64 size = fifo->size;
   /*
    * The read index: fifo->own is kept at it for the handlers, which may
    * read on in the record. The region's copy, where the host sees it, is
    * published before every control command (fences, syncs, queries and
    * the rest of the channel's traffic), after each record that ends in
    * another kReadIndexLag block of the ring than it began, and when the
    * loop returns; every wait for more bytes publishes it first.
    */
   uint64 own = fifo->own;
   auto queuedBefore = [&](uint64 w) { return (w - own) & (size - 1); };
   for (;;) {
      if (pending->load() != 0) {
         break;
      }
      uint64 queued = queuedBefore(seenWrite);
      if (queued < sizeof(QELReplayCmdHeader)) {
         seenWrite = QELFifo_LoadWriteIndex(fifo);
         queued = queuedBefore(seenWrite);
         if (queued < sizeof(QELReplayCmdHeader)) {
            break;
         }
      }

      QELReplayCmdHeader header;
      QELFifoCopyOut(data, size, own, &header, sizeof header);
      gReplay.commandCount++;

      const Bool control = header.id == QELREPLAY_CONTROL_CMD_ID;
      uint32 slot;
      uint64 bytes;   /* 64-bit: a size of 2^30 words or more must not wrap */
      if (control) {
         if (header.size >= QELREPLAY_CONTROL_COUNT) {
            QELFifo_Consume(fifo, sizeof header);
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
         QELFifo_Consume(fifo, sizeof header);
         Panic("ReplayFifo: Command is too large: %" PRIu64 "\n", bytes);
      }

      if (queued - sizeof header < bytes) {
         seenWrite = QELFifo_LoadWriteIndex(fifo);
         queued = queuedBefore(seenWrite);
      }
      if (queued - sizeof header >= bytes) [[likely]] {
         QELFifoCopyOut(data, size, (own + sizeof header) & (size - 1), cmdBuffer, bytes);
         uint64 start = own;
         own = (own + sizeof header + bytes) & (size - 1);
         fifo->own = own;
         if (control || ((start ^ own) & ~(kReadIndexLag - 1)) != 0) {
            QELFifo_PublishRead(fifo);
         }
      } else {
         /* The payload is still coming: wait for the rest (the wait publishes). */
         QELFifo_Consume(fifo, sizeof header);
         ReplayFifo_CmdFifoReadBytes(cmdBuffer, bytes);
         own = fifo->own;
         seenWrite = own;
      }
      uint32 result = bytes >= kSlotMinimums.bytes[slot] ? REPLAYFIFO_CMD_DONE
                                                          : RefuseShortPayload(header.id, bytes);
      if (result == REPLAYFIFO_CMD_DONE) [[likely]] {
#ifdef QEL_STATS
         QELStatTimer timer;
         timer.value = ReplayStats_CommandStat(slot);
         if (timer.value != nullptr) {
            QELStats_TimerEnter(&timer);
         }
         result = table[slot](cmdBuffer, (uint32)bytes);
         if (timer.value != nullptr) {
            QELStats_TimerExit(&timer);
         }
#else
         result = table[slot](cmdBuffer, (uint32)bytes);
#endif
      }
      if (fifo->own != own) [[unlikely]] {
         /* The handler read on in its record; those reads published the index. */
         own = fifo->own;
         seenWrite = own;
      }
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
   /* Before the thread handles its actions or sleeps, the host sees all that was taken. */
   QELFifo_PublishRead(fifo);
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

void
ReplayFifo_NoteDraw(void)
{
   QELSTAT_INC(StQSVGANoteDraw);
   ASSERT(QELGL_IsLocked());
   if (ReplayFence_CountDraw()) {
      QELRoleReplay_RequestFenceDrain();
   }
}
