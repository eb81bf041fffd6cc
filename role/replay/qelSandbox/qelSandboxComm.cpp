/*
 * The host channel: connection and handshake, the sbx thread, signals in
 * both directions, data buffers, fences and query results, the heartbeat,
 * log forwarding through FIFO B, and power-off.
 */
#include "role/replay/qelSandbox/qelSandboxComm.h"

#include "public/qelStatsInfo.h"

#include "base/hostinfo.h"
#include "base/log.h"
#include "base/mxUser.h"
#include "base/str.h"
#include "base/util.h"
#include "base/vthread.h"
#include "main/qelLocks.h"
#include "main/qelPoll.h"
#include "main/qelThread.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "public/qelRenderOps.h"
#include "role/replay/qelSandbox/qelComm.h"
#include "role/replay/qelSandbox/qelSandboxCommEnv.h"
#include "role/replay/qelSandbox/qelSandboxDevice.h"
#include "role/replay/replayFence.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Spin hint for the busy wait in QELSandboxComm_ReadCmd. It changes no state, so a platform
// without such an instruction can use an empty statement.
#define CPU_PAUSE() _mm_pause()
#elif defined(__aarch64__)
#define CPU_PAUSE() __asm__ __volatile__("yield")
#else
#define CPU_PAUSE() do { } while (0)
#endif

QELSTAT_DEFINE_COUNTER(LogLines, "QELSandboxComm_LogLines");
QELSTAT_DEFINE_COUNTER(LogBytes, "QELSandboxComm_LogBytes");
QELSTAT_DEFINE_COUNTER(LogPrefixBytes, "QELSandboxComm_LogPrefixBytes");
QELSTAT_DEFINE_COUNTER(LogTruncated, "QELSandboxComm_LogTruncated");
QELSTAT_DEFINE_COUNTER(LogLost, "QELSandboxComm_LogLost");
QELSTAT_DEFINE_COUNTER(LogSkipped, "QELSandboxComm_LogSkipped");
// Besides real re-entry, this counts lines dropped under the log lock because power-off got there
// first; lines turned away before the lock count as LogSkipped.
QELSTAT_DEFINE_COUNTER(LogReentered, "QELSandboxComm_LogReentered");
QELSTAT_DEFINE_COUNTER(LogLowSpace, "QELSandboxComm_LogLowSpace");
QELSTAT_DEFINE_COUNTER(SetSleeping, "QELSandboxComm_SetSleeping");
QELSTAT_DEFINE_COUNTER(ClearSleeping, "QELSandboxComm_ClearSleeping");
QELSTAT_DEFINE_COUNTER(SBXWakeups, "QELSandboxComm_SBXWakeups");
QELSTAT_DEFINE_COUNTER(SBXWakeupsSleeping, "QELSandboxComm_SBXWakeupsSleeping");
QELSTAT_DEFINE_COUNTER(PublishFence, "QELSandboxComm_PublishFence");
QELSTAT_DEFINE_COUNTER(CompleteQuery, "QELSandboxComm_CompleteQuery");
QELSTAT_DEFINE_COUNTER(GetDataBuffer, "QELSandboxComm_GetDataBuffer");
QELSTAT_DEFINE_TIMED(ReadCmd, "QELSandboxComm_ReadCmd");
QELSTAT_DEFINE_COUNTER(SBXWaits, "QELSandboxComm_SBXWaits");
QELSTAT_DEFINE_COUNTER(SBXWaitTimeouts, "QELSandboxComm_SBXWaitTimeouts");
QELSTAT_DEFINE_COUNTER(SBXWaitInterrupts, "QELSandboxComm_SBXWaitInterrupts");
QELSTAT_DEFINE_COUNTER(LostConnection, "QELSandboxComm_LostConnection");
QELSTAT_DEFINE_COUNTER(ResetRendererCount, "QELSandboxComm_ResetRenderer");
QELSTAT_DEFINE_COUNTER(ReadCmdSpins, "QELSandboxComm_ReadCmdSpins");
QELSTAT_DEFINE_COUNTER(ReadCmdSleeps, "QELSandboxComm_ReadCmdSleeps");
QELSTAT_DEFINE_TIMED(LogFunc, "QELSandboxComm_LogFunc");
QELSTAT_DEFINE_TIMED(PowerOn, "QELSandboxComm_PowerOn");
QELSTAT_DEFINE_TIMED(LatePowerOn, "QELSandboxComm_LatePowerOn");
QELSTAT_DEFINE_TIMED(PowerOff, "QELSandboxComm_PowerOff");
QELSTAT_DEFINE_TIMED(WaitPhase, "QELSandboxComm_WaitPhase");
QELSTAT_DEFINE_TIMED(FlushQuasiSignals, "QELSandboxComm_FlushQuasiSignals");
QELSTAT_DEFINE_TIMED(CheckForCrash, "QELSandboxComm_CheckForCrash");
QELSTAT_DEFINE_TIMED(NotifyLostRenderer, "QELSandboxComm_NotifyLostRenderer");

/* Free space of FIFO A at or below which the reader stops waiting for a
 * whole record and takes what is there (the ring is three quarters full). */
#define QEL_FIFO_A_LOW_SPACE 0x800000ull

/* How long power-off gives the sbx thread to see its stop request. */
#define QEL_SBX_STOP_WAIT_US 100000u

#define QEL_SANDBOX_LOG_LOCK_RANK 0xFF000002u

/* The only kinds of a data-buffer handle. */
#define QEL_HANDLE_KIND(handle) ((uint32)((handle) & 0xFF))
// The low 8 bits of a handle are the kind and the rest is a byte offset. Handle 0x1002 means kind
// 2 at offset 0x10.
#define QEL_HANDLE_OFFSET(handle) ((uint64)(handle) >> 8)

// The fields have different guards. fifoB and poweredOff are changed under LogLock() by the
// connect and power-off code, while sbxState goes through atomics once the sbx thread can exist. A
// fifoB.size of 0 doubles as the sign that no log line can be forwarded.
static struct {
   int fd;                       /* device descriptor, -1 when none */
   QELSharedRegion *region;
   uint64 dataSize;
   QELFifo fifoA;
   QELFifo fifoB;
   Bool overrideFlag;
   Bool poweredOff;

   uint8 *localBuffer;           /* handle kind 2, allocated on first use */
   // Stays 0 until the end of power-on; until then a kind 2 handle fails the bounds check in
   // QELSandboxComm_GetDataBuffer.
   uint64 localSize;

   VThreadID sbxThread;
   uint32 sbxState;              /* QELSBX_THREAD_*, atomic */

   // Indexed by queue, 0 to 2. Each entry must rise strictly, which PublishFence asserts against
   // this private copy.
   uint64 publishedFence[3];     /* what this renderer published */

   /* Heartbeat. */
   Bool waiting;
   // Set when the host's counter stood still for the whole timeout, and cleared at its next
   // change, so that "responding normally again" is logged once per outage.
   Bool unresponsive;
   uint64 waitStartMS;
   uint64 lastHostAlive;

   /* Log forwarding. */
   Bool logReentry;
} sbxComm = { -1, NULL, 0, {}, {}, FALSE, FALSE, NULL, 0, 0, 0, {}, FALSE, FALSE, 0, 0,
              FALSE };

/* Created on first use; lives for the process (kept out of the record that
 * power-on clears). */
static MXUserRecLock *sbxLogLock;

static MXUserRecLock *
LogLock(void)
{
   // Takes the address of the static pointer so that the first caller creates the lock and later
   // callers get the same one. Recursion matters because code run under the lock may itself log on
   // the same thread.
   return MXUser_CreateSingletonRecLock(&sbxLogLock, "qelSandboxLogLock",
                                        QEL_SANDBOX_LOG_LOCK_RANK);
}

static uint64
MonotonicUS(void)
{
   return Hostinfo_SystemTimerNS() / 1000;
}

static uint64
MonotonicMS(void)
{
   return Hostinfo_SystemTimerNS() / 1000000;
}

static void
CloseDescriptor(void)
{
   // The -1 test and reset make a second call harmless, so the descriptor number cannot be closed
   // again after the system has reused it.
   if (sbxComm.fd != -1) {
      QELSandboxDevice_Close(sbxComm.fd);
      sbxComm.fd = -1;
   }
}

static void
WriteRendererHeader(QELSharedRegion *region)
{
   region->magic = QEL_REGION_MAGIC;
   region->sandboxProtocolVersion = QEL_REGION_PROTOCOL_VERSION;
   region->qelReplayVersion = QEL_REGION_REPLAY_VERSION;
   region->qelConfigSize = QEL_REGION_CONFIG_SIZE;
   region->buildType = QEL_REGION_BUILD_TYPE;
   region->buildNumber = QELSandboxCommEnv_BuildNumber();
   // This field held the host's own flag until now. Connect must therefore read it for the header
   // check before this function overwrites it.
   region->ignoreBuildNumber = sbxComm.overrideFlag ? 1 : 0;
}

/* Size, pieces and mapping; NULL when any of them failed. */
static QELSharedRegion *
MapFromDevice(int fd, uint64 *regionSize)
{
   uint64 offsets[QEL_REGION_MAX_PIECES];
   int descriptors[QEL_REGION_MAX_PIECES];
   uint32 count = 0;
   int err;

   // The steps depend on each other: attach first, then the size, then the pieces. The first
   // failure ends the sequence, and nothing has been mapped at that point, so the caller only has
   // the descriptor to close.
   if (!QELSandboxDevice_Attach(fd)) {
      return NULL;
   }
   err = QELSandboxDevice_GetRegionSize(fd, regionSize);
   if (err == 0) {
      err = QELSandboxDevice_GetRegionPieces(fd, offsets, &count);
   }
   if (err != 0) {
      Log("QELSandboxComm: sandbox device request failed (errno=%d)\n", err);
      return NULL;
   }
   for (uint32 i = 0; i < QEL_REGION_MAX_PIECES; i++) {
      // The mapping call takes one descriptor per piece. Here the pieces all come from the same
      // device, so the whole array is filled with one value.
      descriptors[i] = fd;
   }
   return (QELSharedRegion *)QELComm_MapRegion(descriptors, offsets, count, *regionSize, FALSE);
}

/* The connection sequence up to handshake phase 1. */
static Bool
Connect(void)
{
   // Starts at 0 so that the failure message below prints a defined size even when the attach step
   // failed before the size was asked for.
   uint64 regionSize = 0;
   QELSharedRegion *region = MapFromDevice(sbxComm.fd, &regionSize);

   if (region == NULL) {
      Log("QELSandboxComm: Failed to map shared memory region (handle=%d, size=%ld)\n",
          sbxComm.fd, (long)regionSize);
      CloseDescriptor();
      Log("QELSandboxComm: Unable to initialize data connection with huxRenderer\n");
      return FALSE;
   }

   /* The data area is measured from where this build's data area starts. */
   uint64 dataSize = regionSize - QEL_REGION_BUILD_DATA_OFFSET;
   // The subtraction above is unsigned and wraps for a region smaller than the offset: one byte
   // too small gives a dataSize of 2^64 - 1. The first test rejects that case on the original
   // size, so the wrapped value is never used.
   if (regionSize < QEL_REGION_BUILD_DATA_OFFSET || dataSize < QEL_REGION_MIN_DATA_SIZE ||
       dataSize > QEL_REGION_MAX_DATA_SIZE || dataSize % QEL_REGION_DATA_ALIGN != 0) {
      Log("QELSandboxComm: Invalid data channel size (size=%ld)\n", (long)dataSize);
      QELComm_UnmapRegion(region, regionSize, TRUE);
      CloseDescriptor();
      Log("QELSandboxComm: Unable to initialize data connection with huxRenderer\n");
      return FALSE;
   }

   // The renderer reads commands from FIFO A and writes log records to FIFO B. FIFO B is set up in
   // a local first, so that LogFunc, once it holds the lock, sees either no FIFO or a complete
   // one.
   QELFifo_Init(&sbxComm.fifoA, region->fifoAIndices, region->fifoAData,
                QEL_REGION_FIFO_A_SIZE, QELFIFO_END_READER);
   QELFifo fifoB;
   QELFifo_Init(&fifoB, region->fifoBIndices, region->fifoBData,
                QEL_REGION_FIFO_B_SIZE, QELFIFO_END_WRITER);
   /* From here on log lines may go to FIFO B. */
   MXUser_AcquireRecLock(LogLock());
   sbxComm.region = region;
   sbxComm.dataSize = dataSize;
   sbxComm.fifoB = fifoB;
   MXUser_ReleaseRecLock(LogLock());

   // The build number check is waived when either side asks for it: the override flag given to
   // power-on, or the host's flag in the region.
   Bool ok = QELComm_CheckHeader(region, QEL_REGION_CONFIG_SIZE,
                                 sbxComm.overrideFlag || region->ignoreBuildNumber,
                                 region->ignoreBuildType, region->ignoreProtocol);
   /* The host reads the renderer's values whatever the check said. */
   WriteRendererHeader(region);
   // Unlike the earlier failures, this one leaves the region and the descriptor in sbxComm, so the
   // message below can still travel to the host through FIFO B.
   if (!ok) {
      Log("QELSandboxComm: Unable to validate protocol with huxRenderer\n");
      return FALSE;
   }

   QELComm_LogUUID(region->uuid);
   // Comes last because it publishes the renderer's phase 1, which tells the host that the header
   // written above is complete.
   QELSandboxComm_WaitPhase(1);
   return TRUE;
}

/* ---- host signals ---- */

static void
QELSandboxComm_Wakeup(void)
{
   QELSTAT_INC(SBXWakeups);
   QELSharedRegion *region = sbxComm.region;
   if (region == NULL) {
      return;
   }
   // Acknowledging copies the newest request number instead of adding one, so a single call
   // answers several requests. With request 7 and acknowledgement 4, the acknowledgement goes
   // straight to 7.
   uint64 request = __atomic_load_n(&region->wakeupRequestSeq, __ATOMIC_ACQUIRE);
   uint64 acked = __atomic_load_n(&region->wakeupAckSeq, __ATOMIC_RELAXED);
   if (acked > request) {
      /* The host moved its sequence backwards: follow it. */
      Log("QELSandboxComm: wake-up sequence went backwards (request=%lu, acknowledged=%lu)\n",
          (unsigned long)request, (unsigned long)acked);
   }
   __atomic_store_n(&region->wakeupAckSeq, request, __ATOMIC_RELEASE);
   // Only a renderer that announced its sleep through SetSleeping needs waking. The flag is
   // cleared before the empty action is posted, so further wake-ups do not post again until the
   // next SetSleeping.
   if (__atomic_load_n(&region->rendererSleeping, __ATOMIC_ACQUIRE)) {
      QELSTAT_INC(SBXWakeupsSleeping);
      __atomic_store_n(&region->rendererSleeping, 0, __ATOMIC_RELEASE);
      QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_Nop), FALSE);
   }
}

#define SBX_STAT(name) QELSTAT_ENTRY(SBXSignal, SBXSignal_##name, "QELSandboxComm_SBXSignal_" #name)
// Entries are indexed by signal number, so code that counts with a number from outside must check
// it against the array size first, as SBXHandleSignal does.
QELSTAT_DEFINE_COUNTER_ARRAY(SBXSignal, SBXSignal_Count,
                             SBX_STAT(Nop), SBX_STAT(Wakeup), SBX_STAT(DumpStats), SBX_STAT(Exit),
                             SBX_STAT(Cursor), SBX_STAT(DrainFences));
#undef SBX_STAT

// Derived from the highest signal number, so a new signal above NewLuid has to move this bound, or
// it will be sent without being counted.
constexpr uint32 kHUXSignalCount = HUXSignal_NewLuid + 1;
#define HUX_STAT(name) QELSTAT_ENTRY(HUXSignal, HUXSignal_##name, "QELSandboxComm_HUXSignal_" #name)
QELSTAT_DEFINE_COUNTER_ARRAY(HUXSignal, kHUXSignalCount,
                             HUX_STAT(Nop), HUX_STAT(SurfaceReady), HUX_STAT(DrainFences),
                             HUX_STAT(LostRenderer), HUX_STAT(ResetRenderer),
                             QELSTAT_ENTRY(HUXSignal, HUXQuasiSignal_DrainLogFifo,
                                           "QELSandboxComm_HUXSignal_DrainLogFifo"),
                             HUX_STAT(VulkanMsgPost), HUX_STAT(NewLuid));
#undef HUX_STAT

static void
SBXHandleSignal(uint32 n)
{
   // Bounds the statistics index. The number is a bit position and can be as high as 31, and the
   // panic for unknown signals comes only afterwards in the switch.
   if (n < SBXSignal_Count) {
      QELSTAT_INC_AT(SBXSignal, n);
   }
   // Runs on the sbx thread. Work that belongs to the svga thread is posted as an action instead
   // of being done here, so this thread gets back to waiting for the host quickly.
   switch (n) {
   case SBXSignal_Nop:
      break;
   case SBXSignal_DumpStats:
#ifdef QEL_STATS
      QELSandboxComm_StatsChannelUpdate();
#endif
      break;
   case SBXSignal_Wakeup:
      QELSandboxComm_Wakeup();
      break;
   case SBXSignal_Exit:
      LogV(LOG_VERBOSE_LEVEL(1), "QELSandboxComm: Received exit signal from HUX\n");
      // Only records the request. A reader waiting in QELSandboxComm_ReadCmd polls for it and
      // stops waiting.
      QELSandboxCommEnv_RequestExit();
      break;
   case SBXSignal_Cursor:
      // Cursor signals are not supported by this renderer, so receiving one is fatal.
      VERIFY(FALSE);
      break;
   case SBXSignal_DrainFences:
      QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_DrainFences), FALSE);
      break;
   default:
      Panic("QELSandboxComm: Unknown SBXSignal: %d\n", (int)n);
   }
}

static void
QELSandboxComm_SBXThread(void *clientData)
{
   UNUSED_PARAM(clientData);
   uint64 signals = 0, etime = 0, eintr = 0;

   Log("QELSandboxComm: SBX thread is alive");
   /* Power-off may have asked for the stop before this thread ran. */
   uint32 expected = QELSBX_THREAD_NOT_STARTED;
   // The exchange succeeds only from NOT_STARTED. A plain store of RUNNING would overwrite an
   // earlier STOP and the loop would go on; with the exchange STOP survives and the loop body
   // never runs.
   if (!__atomic_compare_exchange_n(&sbxComm.sbxState, &expected, QELSBX_THREAD_RUNNING, FALSE,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      ASSERT(expected == QELSBX_THREAD_STOP);
   }

   while (__atomic_load_n(&sbxComm.sbxState, __ATOMIC_ACQUIRE) != QELSBX_THREAD_STOP) {
      // Timeouts and interrupts are normal results here: they bring the loop back to its stop test
      // even when the host sends nothing. Any other error is fatal.
      int err = QELSandboxDevice_WaitForHost(sbxComm.fd);
      if (err == 0) {
         QELSharedRegion *region = sbxComm.region;
         // Shows the host a sign of life for each successful wait, in addition to the 1 Hz
         // increment in CheckForCrash. Two threads add to the counter, hence the atomic add.
         __atomic_fetch_add(&region->rendererAlive, 1, __ATOMIC_ACQ_REL);
         // Takes and clears all pending bits in one step. A bit the host sets after this stays in
         // the region for the next wait; a separate load and store could wipe it out.
         uint32 bits = __atomic_exchange_n(&region->sandboxSignals, 0u, __ATOMIC_ACQ_REL);
         while (bits != 0) {
            // Handles signals from the lowest number up; clearing the lowest set bit ends the loop
            // after one pass per signal. For bits 0x12 it handles 1, leaves 0x10, then handles 4.
            uint32 n = (uint32)__builtin_ctz(bits);
            bits &= bits - 1;
            SBXHandleSignal(n);
         }
         signals++;
         QELSTAT_INC(SBXWaits);
      } else if (err == ETIME) {
         etime++;
         QELSTAT_INC(SBXWaitTimeouts);
      } else if (err == EINTR) {
         eintr++;
         QELSTAT_INC(SBXWaitInterrupts);
      } else {
         Panic("QELSandboxComm: wait ioctl failed with errno=%d\n", err);
      }
   }
   Log("QELSandboxComm: final thread signals=%lu etime=%lu eintr=%lu\n",
       (unsigned long)signals, (unsigned long)etime, (unsigned long)eintr);
   Log("QELSandboxComm: SBX thread is exiting");
}

uint32
QELSandboxComm_SBXThreadState(void)
{
   return __atomic_load_n(&sbxComm.sbxState, __ATOMIC_ACQUIRE);
}

/* ---- power-on ---- */

/*
 * The capability reply must have room for the whole reply; the handle is
 * resolved once more when the reply is written.
 */
static Bool
CheckCapsReplyBuffer(void)
{
   // Tested during power-on so that a short buffer gives an ordinary failure here, instead of a
   // VERIFY failure when late power-on resolves the handle with the same required size.
   uint64 size = sbxComm.region->rendererCapsSize;
   if (size < QEL_CAPS_REPLY_SIZE) {
      Log("QELSandboxComm: Capability reply buffer too small (size=%lu, needed=%u)\n",
          (unsigned long)size, QEL_CAPS_REPLY_SIZE);
      return FALSE;
   }
   return TRUE;
}

Bool
QELSandboxComm_PowerOn(uint32 regionNumber, int fd, Bool overrideFlag)
{
   QELSTAT_TIME_SCOPE(PowerOn);
   ASSERT(sbxComm.region == NULL);
   Log("QELSandboxComm: PowerOn\n");
   // Resets everything, including the heartbeat, the published fences and the local buffer size.
   // This must come before Connect, which begins to fill the record.
   memset(&sbxComm, 0, sizeof sbxComm);
   // 0 is a valid descriptor, so the cleared record needs -1 put back to mean "none".
   sbxComm.fd = -1;
   sbxComm.sbxState = QELSBX_THREAD_NOT_STARTED;
   sbxComm.overrideFlag = overrideFlag;
   VERIFY(fd != -1);
   sbxComm.fd = fd;

   if (!Connect()) {
      return FALSE;
   }

   /* The region number comes from the command line; the host reads it. */
   VERIFY(regionNumber <= 63);
   // Started only after Connect, because the thread uses the descriptor and dereferences the
   // region without testing either.
   if (!VThread_CreateThread(QELSandboxComm_SBXThread, NULL, "sbx", &sbxComm.sbxThread)) {
      Log("QELSandboxComm: failed to create SBX thread\n");
      Log("QELSandboxComm: Unable to setup Tarnhold signaling\n");
      return FALSE;
   }
   // Stored after the thread was created, with release order, so a host that sees the number also
   // sees everything the renderer wrote to the region before it.
   __atomic_store_n(&sbxComm.region->regionNumber, regionNumber, __ATOMIC_RELEASE);

   if (!CheckCapsReplyBuffer()) {
      return FALSE;
   }
   QELDataBufferHandle blobHandle = sbxComm.region->configBlobHandle;
   // Handle and size are each read once into locals. The host can write the region, and the size
   // that was bounds-checked must be the one the configuration loader uses.
   uint64 blobSize = sbxComm.region->configBlobSize;
   void *blob = QELSandboxComm_GetDataBuffer(blobHandle, blobSize);
   if (!QELConfig_LoadFromHost(blob, blobSize)) {
      Log("QELSandboxComm: Unable to load the configuration of huxRenderer\n");
      return FALSE;
   }
   // Set after the configuration blob was resolved, so the blob has to lie in the shared region: a
   // kind 2 handle would have met a length of 0 and failed the VERIFY.
   sbxComm.localSize = sbxComm.region->localBufferSize;
   return TRUE;
}

void
QELSandboxComm_LatePowerOn(uint32 rendererKind, const QELRenderOpsCaps *caps, uint64 adapterLuid)
{
   QELSTAT_TIME_SCOPE(LatePowerOn);
   Log("QELSandboxComm: Late PowerOn\n");
   QELPoll_Enable1HzPoll(QELPoll1Hz_RoleSandbox, TRUE);

   // SetAdapterLuid asserts this lock. It is released before the phase wait below, which can last
   // up to the whole phase timeout.
   QELGL_Lock();
   uint8 *reply = (uint8 *)QELSandboxComm_GetDataBuffer(sbxComm.region->rendererCapsHandle,
                                                        QEL_CAPS_REPLY_SIZE);
   static_assert(sizeof *caps == QEL_CAPS_REPLY_CAPS_SIZE);
   // Plain copies are enough: the host is told that the reply is ready by the release store of
   // phase 2 in WaitPhase, so both copies must stay ahead of that call.
   memcpy(reply + QEL_CAPS_REPLY_CAPS_OFFSET, caps, QEL_CAPS_REPLY_CAPS_SIZE);
   memcpy(reply, &rendererKind, sizeof rendererKind);
   QELSandboxComm_SetAdapterLuid(adapterLuid);
   QELGL_Unlock();

   QELSandboxComm_WaitPhase(2);
}

/* ---- power-off ---- */

void
QELSandboxComm_Cleanup(void)
{
   // Must run before QELSandboxComm_PowerOff. The pointer is reset after the free, so a later kind
   // 2 request would allocate a new zeroed buffer, and power-off frees whatever is left.
   ASSERT(QELGL_IsLocked());
   ASSERT(!sbxComm.poweredOff);
   Log("QELSandboxComm: Cleanup\n");
   if (sbxComm.localBuffer != NULL) {
      QELMM_Free(QELMMPool_ReplayFifo, sbxComm.localBuffer);
      sbxComm.localBuffer = NULL;
   }
}

void
QELSandboxComm_PowerOff(void)
{
   QELSTAT_TIME_SCOPE(PowerOff);
   ASSERT(!sbxComm.poweredOff);
   // Taking the lock waits for a log line that is being written. After this, LogFunc turns lines
   // away, so the messages below no longer go through FIFO B.
   MXUser_AcquireRecLock(LogLock());
   sbxComm.poweredOff = TRUE;
   MXUser_ReleaseRecLock(LogLock());
   Log("QELSandboxComm: powering off...\n");
   // Without a connection there is no region, sbx thread or descriptor to release.
   if (sbxComm.region == NULL) {
      return;
   }
   ASSERT(sbxComm.region->rendererClosed == 0);
   __atomic_store_n(&sbxComm.region->rendererClosed, 1, __ATOMIC_RELEASE);

   // The thread has to be dealt with before the region is unmapped, since it writes rendererAlive
   // and takes signals there.
   if (sbxComm.sbxThread != VTHREAD_INVALID_ID) {
      if (QELSandboxComm_SBXThreadState() == QELSBX_THREAD_RUNNING) {
         __atomic_store_n(&sbxComm.sbxState, QELSBX_THREAD_STOP, __ATOMIC_RELEASE);
         usleep(QEL_SBX_STOP_WAIT_US);
      } else {
         // A thread that has not reached its loop needs no grace period: its exchange from
         // NOT_STARTED will fail and it leaves without waiting for the host.
         __atomic_store_n(&sbxComm.sbxState, QELSBX_THREAD_STOP, __ATOMIC_RELEASE);
      }
      VThread_DestroyThread(sbxComm.sbxThread);
      sbxComm.sbxThread = VTHREAD_INVALID_ID;
   }

#ifdef QEL_STATS
   /* The last fill, while the region is still mapped. */
   QELSandboxComm_StatsChannelUpdate();
#endif
   // Computed from dataSize, which gives back the size that was mapped, because Connect derived
   // dataSize by subtracting the same offset.
   uint64 regionSize = QELSandboxComm_GetRegionSize();
   /* No log line may be written into the region while it goes away. */
   MXUser_AcquireRecLock(LogLock());
   QELSharedRegion *region = sbxComm.region;
   sbxComm.region = NULL;
   // Clearing the FIFOs sets their size to 0, which LogFunc tests again under this lock. Once the
   // lock is released no new record can be started, and the unmapping below can go ahead.
   memset(&sbxComm.fifoA, 0, sizeof sbxComm.fifoA);
   memset(&sbxComm.fifoB, 0, sizeof sbxComm.fifoB);
   MXUser_ReleaseRecLock(LogLock());

   if (!QELComm_UnmapRegion(region, regionSize, TRUE)) {
      Log("QELSandboxComm: Failed to unmap shared memory region (addr=%p, size=%ld)\n",
          (void *)region, (long)regionSize);
   }
   if (QELSandboxDevice_Close(sbxComm.fd) != 0) {
      Log("QELSandboxComm: Failed to destroy shared memory region (handle=%d)\n", sbxComm.fd);
   }
   sbxComm.fd = -1;
   if (sbxComm.localBuffer != NULL) {
      QELMM_Free(QELMMPool_ReplayFifo, sbxComm.localBuffer);
      sbxComm.localBuffer = NULL;
   }
}

/* ---- handshake and region ---- */

void
QELSandboxComm_WaitPhase(uint32 n)
{
   QELSTAT_TIME_SCOPE(WaitPhase);
   ASSERT(sbxComm.region != NULL);
   /* A deadline on the monotonic clock: each sleep lasts far longer than
    * asked, so a count of sleeps would not bound the wait. */
   uint64 deadline = MonotonicUS() + QELSandboxCommEnv_PhaseTimeoutUS();
   // A host that is already further on satisfies the wait: hostPhase 2 passes a wait for phase 1
   // at once.
   while (__atomic_load_n(&sbxComm.region->hostPhase, __ATOMIC_ACQUIRE) < n) {
      if (MonotonicUS() >= deadline) {
         // Does not come back, because it ends in a panic; the loop therefore needs no exit of its
         // own for the timeout.
         QELSandboxComm_LostConnection(__LINE__);
      }
      usleep(1);
   }
   // The renderer answers only after the host has reached the phase. The release order makes what
   // was written before, such as the capability reply, visible to a host that reads the new phase.
   __atomic_store_n(&sbxComm.region->rendererPhase, n, __ATOMIC_RELEASE);
}

uint64
QELSandboxComm_GetRegionSize(void)
{
   ASSERT(sbxComm.dataSize != 0 && sbxComm.dataSize % QEL_REGION_DATA_ALIGN == 0);
   return sbxComm.dataSize + QEL_REGION_BUILD_DATA_OFFSET;
}

uint64
QELSandboxComm_GetDataSize(void)
{
   // Gives 0 before power-on and after power-off, so unlike GetRegionSize it can be called without
   // a connection.
   return sbxComm.region != NULL ? sbxComm.dataSize : 0;
}

static void
AssertPoweredOn(void)
{
   ASSERT(sbxComm.fd != -1 && sbxComm.region != NULL);
}

void
QELSandboxComm_ReadCmd(uint64 n)
{
   // Waits until n bytes are readable, but may return with fewer when the ring is nearly full or
   // an exit was requested. Callers must not take the return as a promise of n bytes.
   QELSTAT_TIME_SCOPE(ReadCmd);
   AssertPoweredOn();
   const QELFifo *fifo = &sbxComm.fifoA;
   for (uint64 c = 0;; c++) {
      if (c != 0) {
         // Spins for 127 rounds, then sleeps once on round 128, 256 and so on. This answers
         // quickly when data is about to arrive without burning the processor through a long idle
         // time.
         if (c % 128 == 0) {
            QELSTAT_INC(ReadCmdSleeps);
            usleep(1);
         } else {
            QELSTAT_INC(ReadCmdSpins);
            CPU_PAUSE();
         }
      }
      // The free-space test prevents a deadlock: a record larger than the ring can hold would
      // never be complete, while the host could not write more until the reader took something
      // out.
      if (QELFifo_Available(fifo) >= n || QELFifo_FreeSpace(fifo) <= QEL_FIFO_A_LOW_SPACE ||
          QELSandboxCommEnv_ExitRequested()) {
         break;
      }
   }
   // With an exit requested, bytes still in the FIFO are left for the caller to consume; only an
   // empty one counts as a lost connection.
   if (QELSandboxCommEnv_ExitRequested() && QELFifo_Available(fifo) == 0) {
      Warning("QELSandboxComm: HUX closed the channel while reading\n");
      QELSandboxComm_LostConnection(__LINE__);
   }
}

QELFifo *
QELSandboxComm_GetCmdFifo(void)
{
   AssertPoweredOn();
   return &sbxComm.fifoA;
}

QELFifo *
QELSandboxComm_GetLogFifo(void)
{
   AssertPoweredOn();
   return &sbxComm.fifoB;
}

QELSharedRegion *
QELSandboxComm_GetRegion(void)
{
   return sbxComm.region;
}

/* ---- signals to the host ---- */

void
QELSandboxComm_HUXSignal(uint32 n)
{
   ASSERT(sbxComm.region != NULL);
   ASSERT(n < 32);
   // Bit 0 marks a notification as pending and goes along with every signal sent here. For n = 3
   // the mask is 0x9.
   uint32 bits = (1u << n) | 1u;
   if (n < kHUXSignalCount) {
      QELSTAT_INC_AT(HUXSignal, n);
   }
   // A failed exchange reloads old with the current value, so the loop body can be empty. After
   // success, old holds the bits from before this signal, which the test below relies on.
   uint32 old = __atomic_load_n(&sbxComm.region->hostSignals, __ATOMIC_RELAXED);
   while (!__atomic_compare_exchange_n(&sbxComm.region->hostSignals, &old, old | bits, TRUE,
                                       __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
   }
   // Bit 0 already set means an earlier notification has not been taken yet, so the device call
   // can be saved. Signal 0 skips this shortcut and always reaches the device, which the flush and
   // the heartbeat depend on.
   if (n != 0 && (old & 1u) != 0) {
      return;                   /* the host will see the bit with its pending notification */
   }
   int err = QELSandboxDevice_SignalHost(sbxComm.fd);
   if (err != 0) {
      Log("QELSandboxComm: signal ioctl failed errno=%d\n", err);
      QELSandboxComm_LostConnection(__LINE__);
   }
}

void
QELSandboxComm_FlushQuasiSignals(void)
{
   QELSTAT_TIME_SCOPE(FlushQuasiSignals);
   ASSERT(QELGL_IsLocked());
   if (sbxComm.region == NULL || sbxComm.poweredOff) {
      return;
   }
   // LogFunc sets its drain bit without notifying the host. Sending signal 0 here delivers such a
   // bit, and since 0 is never merged with a pending notification, the device call is certain.
   if (__atomic_load_n(&sbxComm.region->hostSignals, __ATOMIC_ACQUIRE) != 0) {
      QELSandboxComm_HUXSignal(HUXSignal_Nop);
   }
}

void
QELSandboxComm_ResetRenderer(void)
{
   QELSTAT_INC(ResetRendererCount);
   QELSandboxComm_HUXSignal(HUXSignal_ResetRenderer);
}

void
QELSandboxComm_SetAdapterLuid(uint64 luid)
{
   ASSERT(QELGL_IsLocked());
   if (sbxComm.region == NULL) {
      return;
   }
   // Signals only a real change, so repeating the same value costs nothing. The value is stored
   // before the signal so that the host finds it when it reacts.
   if (__atomic_load_n(&sbxComm.region->adapterLuid, __ATOMIC_ACQUIRE) != luid) {
      __atomic_store_n(&sbxComm.region->adapterLuid, luid, __ATOMIC_RELEASE);
      QELSandboxComm_HUXSignal(HUXSignal_NewLuid);
   }
}

void
QELSandboxComm_SetSleeping(void)
{
   QELSTAT_INC(SetSleeping);
   ASSERT(sbxComm.region != NULL);
   __atomic_store_n(&sbxComm.region->rendererSleeping, 1, __ATOMIC_RELEASE);
   // The release store alone would let the caller's later loads move ahead of it. The full fence
   // makes the flag visible before the caller looks for work again; otherwise renderer and host
   // could each miss the other's write.
   __atomic_thread_fence(__ATOMIC_SEQ_CST);
}

void
QELSandboxComm_ClearSleeping(void)
{
   QELSTAT_INC(ClearSleeping);
   ASSERT(sbxComm.region != NULL);
   __atomic_store_n(&sbxComm.region->rendererSleeping, 0, __ATOMIC_RELEASE);
}

/* ---- data buffers, queries, fences ---- */

void *
QELSandboxComm_GetDataBuffer(QELDataBufferHandle handle, uint64 size)
{
   QELSTAT_INC(GetDataBuffer);
   uint32 kind = QEL_HANDLE_KIND(handle);
   uint64 offset = QEL_HANDLE_OFFSET(handle);
   uint8 *base;
   uint64 length;

   ASSERT(sbxComm.region != NULL);
   if (kind == QEL_DATA_BUFFER_REGION) {
      base = (uint8 *)sbxComm.region + QEL_REGION_BUILD_DATA_OFFSET;
      length = sbxComm.dataSize;
   } else if (kind == QEL_DATA_BUFFER_LOCAL) {
      // Allocated zeroed on the first request. If the host gave a size of 0, nothing is allocated
      // and the offset check below fails, so a NULL base is never returned.
      if (sbxComm.localBuffer == NULL && sbxComm.localSize != 0) {
         sbxComm.localBuffer =
            (uint8 *)QELMM_SafeCalloc(QELMMPool_ReplayFifo, 1, sbxComm.localSize);
      }
      base = sbxComm.localBuffer;
      length = sbxComm.localSize;
   } else {
      Panic("QELSandboxComm: Bad handle in GetDataBuffer: type=%d\n", (int)kind);
   }
   // An offset equal to the length is refused even for size 0. Testing offset and size separately
   // first keeps the sum in the third test from wrapping for any length below 2^63. With length
   // 0x1000, offset 0xF00 allows at most 0x100 bytes.
   VERIFY(offset < length);
   VERIFY(size <= length);
   VERIFY(offset + size <= length);
   return base + offset;
}

void
QELSandboxComm_CompleteQuery(uint32 slot, const void *result)
{
   QELSTAT_INC(CompleteQuery);
   /* The slot number indexes the region: checked in every build. */
   VERIFY(slot < QEL_REGION_QUERY_SLOTS);
   ASSERT(result != NULL);
   ASSERT(sbxComm.region != NULL);
   QELQuerySlot *s = &sbxComm.region->querySlots[slot];
   ASSERT(__atomic_load_n(&s->state, __ATOMIC_ACQUIRE) == QEL_QUERY_STATE_PENDING);
   // Copies a fixed number of bytes whatever the query type, so the caller's buffer must be at
   // least that large.
   memcpy(s->result, result, QEL_REGION_QUERY_RESULT_SIZE);
   // Must follow the copy: a host that reads DONE with acquire order then also sees the complete
   // result.
   __atomic_store_n(&s->state, QEL_QUERY_STATE_DONE, __ATOMIC_RELEASE);
}

Bool
QELSandboxComm_IsRendererLost(void)
{
   return sbxComm.region != NULL &&
          __atomic_load_n(&sbxComm.region->rendererLost, __ATOMIC_ACQUIRE) != 0;
}

void
QELSandboxComm_PublishFence(uint32 queue, uint64 value)
{
   QELSTAT_INC(PublishFence);
   AssertPoweredOn();
   ASSERT(queue <= 2);
   // Fences stay frozen once the renderer is lost, so the host is not told that later work was
   // finished.
   if (QELSandboxComm_IsRendererLost()) {
      return;
   }
   /* Compared with this renderer's own copy: the host can write the region. */
   ASSERT(value > sbxComm.publishedFence[queue]);
   sbxComm.publishedFence[queue] = value;
   __atomic_store_n(&sbxComm.region->publishedFence[queue], value, __ATOMIC_RELEASE);
   // The value is already in the region when the signal goes out. Queue 0 publishes without any
   // signal, so its value has to be picked up by reading the region.
   if (queue == 1) {
      QELSandboxComm_HUXSignal(HUXSignal_DrainFences);
   } else if (queue == 2) {
      QELSandboxComm_HUXSignal(HUXSignal_SurfaceReady);
   }
}

// The functions are matched by position, so their order must follow the member order of
// ReplayFenceSinkOps.
const ReplayFenceSinkOps QELSandboxComm_FenceSink = {
   QELSandboxComm_PublishFence,
   QELSandboxComm_CompleteQuery,
   QELSandboxComm_GetDataBuffer,
};

void
QELSandboxComm_NotifyLostRenderer(Bool wait)
{
   QELSTAT_TIME_SCOPE(NotifyLostRenderer);
   ASSERT(sbxComm.region != NULL);
   Log("QELSandbox: Posting LostRenderer to HUX");
   // Set before the signal so that the host finds the flag when it reacts. From here on
   // IsRendererLost is true and PublishFence does nothing.
   __atomic_store_n(&sbxComm.region->rendererLost, 1, __ATOMIC_RELEASE);
   QELSandboxComm_HUXSignal(HUXSignal_LostRenderer);
   if (!wait) {
      return;
   }
   int32 spins = QELConfig_Get()->sandboxLostRendererSpinSeconds;
   // The "i == 0" part gives at least one round: a setting of 0 or less still waits one second,
   // and 5 waits up to five, ending early once the host acknowledges.
   for (int32 i = 0; i < spins || i == 0; i++) {
      usleep(1000000);
      if (__atomic_load_n(&sbxComm.region->lostRendererAck, __ATOMIC_ACQUIRE) != 0) {
         break;
      }
   }
}

/* ---- heartbeat ---- */

void
QELSandboxComm_CheckForCrash(void)
{
   QELSTAT_TIME_SCOPE(CheckForCrash);
   // The 1 Hz poll can still lead here before the connection exists or after it has closed, when
   // there is no region to touch.
   if (sbxComm.poweredOff || sbxComm.region == NULL) {
      return;
   }
   QELSharedRegion *region = sbxComm.region;
   __atomic_fetch_add(&region->rendererAlive, 1, __ATOMIC_ACQ_REL);
#ifdef QEL_STATS
   QELSandboxComm_StatsChannelUpdate();
#endif

   uint64 hostAlive = __atomic_load_n(&region->hostAlive, __ATOMIC_ACQUIRE);
   // Any change counts as life, in either direction, and ends a wait in progress.
   if (hostAlive != sbxComm.lastHostAlive) {
      if (hostAlive < sbxComm.lastHostAlive) {
         /* The host started counting again: take its value as a sign of life. */
         Log("QELSandboxComm: host alive counter went backwards (was=%lu, now=%lu)\n",
             (unsigned long)sbxComm.lastHostAlive, (unsigned long)hostAlive);
      }
      sbxComm.lastHostAlive = hostAlive;
      sbxComm.waiting = FALSE;
      if (sbxComm.unresponsive) {
         sbxComm.unresponsive = FALSE;
         Log("QELSandboxComm: HUXRenderer responding normally again\n");
      }
      return;
   }

   // The first check without progress only prods the host and starts the clock; judgement is left
   // to later checks. Signal 0 is used because it always reaches the device.
   if (!sbxComm.waiting) {
      sbxComm.waiting = TRUE;
      QELSandboxComm_HUXSignal(HUXSignal_Nop);
      sbxComm.waitStartMS = MonotonicMS();
      return;
   }
   int32 timeoutMS = QELConfig_Get()->sandboxAliveTimeoutMS;
   // A timeout of 0 turns the verdict off. Otherwise clearing waiting makes the next check prod
   // the host again and start a new period. With 5000 ms and one check a second, the message comes
   // about five checks after the prod.
   if (timeoutMS != 0 && MonotonicMS() - sbxComm.waitStartMS >= (uint64)(uint32)timeoutMS) {
      sbxComm.waiting = FALSE;
      sbxComm.unresponsive = TRUE;
      Log("QELSandboxComm: HUXRenderer might be unresponsive, retrying...\n");
   }
}

/* ---- log forwarding ---- */

static void
WriteLogRecord(QELFifo *fifo, uint8 level, const char *prefix, uint16 prefixLength,
               const char *message, uint16 messageLength)
{
   // The three parts are written back to back without terminators; the reader finds their ends
   // from the lengths in the header. The caller must hold the log lock and have checked the free
   // space, so that no record is cut or mixed with another.
   QELLogRecordHeader header;
   header.level = level;
   header.prefixLength = prefixLength;
   header.messageLength = messageLength;
   QELFifo_Write(fifo, &header, sizeof header);
   QELFifo_Write(fifo, prefix, prefixLength);
   QELFifo_Write(fifo, message, messageLength);
}

static void
WriteMarker(QELFifo *fifo, uint8 marker)
{
   // A marker is a bare header whose level byte holds the marker value in place of a log level.
   WriteLogRecord(fifo, marker, NULL, 0, NULL, 0);
}

void
QELSandboxComm_LogFunc(const LogRecord *record, const char *message)
{
   QELSTAT_TIME_SCOPE(LogFunc);
   ASSERT(record != NULL && message != NULL);
   ASSERT(record->level <= QEL_LOG_LEVEL_MAX);

   // A cheap test without the lock for the common reasons to drop a line. It is not final, which
   // is why the FIFO and power-off tests are repeated below.
   if (sbxComm.fifoB.size == 0 || sbxComm.poweredOff ||
       QELConfig_Get()->sandboxLogDisableSandboxLogging) {
      QELSTAT_INC(LogSkipped);
      return;
   }

   uint64 length = record->messageLen;
   ASSERT(strlen(message) == length);
   Bool truncated = FALSE;
   // Cutting the message also keeps its length within the 16-bit field of the record header.
   if (length > QEL_LOG_MAX_MESSAGE) {
      length = QEL_LOG_MAX_MESSAGE;
      truncated = TRUE;
   }

   const LogLevelInfo *info = Log_MapByLevel(record->level);
   char prefix[QEL_LOG_MAX_PREFIX + 1];
   // The prefix ends with a space, so the message can follow directly. A continuation line at
   // level 5 has "(05)+" after the level's short name.
   int prefixLength = Str_Sprintf(prefix, sizeof prefix, "%s %s(%02d)%s %s %s ",
                                  record->timeStamp, info != NULL ? info->shortName : "",
                                  (int)record->level, record->continuation ? "+" : "",
                                  record->appName, record->threadName);
   ASSERT(prefixLength >= 0 && prefixLength <= (int)QEL_LOG_MAX_PREFIX);
   // Where assertions are compiled out, a formatting failure sends the message without a prefix,
   // so the negative value never becomes a huge unsigned length.
   if (prefixLength < 0) {
      prefixLength = 0;
   }

   MXUserRecLock *lock = LogLock();
   MXUser_AcquireRecLock(lock);
   /* Checked again under the lock: power-off clears FIFO B under it. */
   if (sbxComm.logReentry || sbxComm.fifoB.size == 0 || sbxComm.poweredOff) {
      // The lock is recursive, so a log call made by this same thread inside the section below
      // gets past it. Only the logReentry flag stops it from writing a record into the middle of
      // another.
      QELSTAT_INC(LogReentered);
      MXUser_ReleaseRecLock(lock);
      return;
   }
   sbxComm.logReentry = TRUE;

   QELFifo *fifo = &sbxComm.fifoB;
   uint64 freeSpace = QELFifo_FreeSpace(fifo);
   if (freeSpace <= QEL_LOG_LOW_SPACE) {
      ASSERT(sbxComm.region != NULL);
      QELSTAT_INC(LogLowSpace);
      QELSTAT_INC_AT(HUXSignal, HUXQuasiSignal_DrainLogFifo);
      // Sets the drain bit without bit 0. Setting bit 0 here without a device call would make
      // later signals believe a notification was pending and skip theirs. The posted action does
      // the notifying through FlushQuasiSignals.
      __atomic_fetch_or(&sbxComm.region->hostSignals, 1u << HUXQuasiSignal_DrainLogFifo,
                        __ATOMIC_ACQ_REL);
      QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_SandboxFlushQuasiSignals), TRUE);
   }
   // A record goes in whole or not at all, judged by the free space read before writing, with some
   // slack kept in reserve.
   if (sizeof(QELLogRecordHeader) + (uint64)prefixLength + length + QEL_LOG_RECORD_SLACK <=
       freeSpace) {
      WriteLogRecord(fifo, (uint8)record->level, prefix, (uint16)prefixLength, message,
                     (uint16)length);
      QELSTAT_INC(LogLines);
      QELSTAT_ADD(LogBytes, length);
      QELSTAT_ADD(LogPrefixBytes, prefixLength);
      if (truncated) {
         QELSTAT_INC(LogTruncated);
         // Sent as a record of its own right after the shortened line, so the reader can tell that
         // the line before it was cut.
         WriteMarker(fifo, QEL_LOG_MARKER_TRUNCATED);
      }
   } else if (freeSpace >= sizeof(QELLogRecordHeader)) {
      QELSTAT_INC(LogLost);
      // Takes the place of the line that did not fit, so the reader knows of the gap. When not
      // even a header fits, nothing is written.
      WriteMarker(fifo, QEL_LOG_MARKER_LOST);
   }

   sbxComm.logReentry = FALSE;
   MXUser_ReleaseRecLock(lock);
}

/* ---- lost connection ---- */

void
QELSandboxComm_LostConnection(int line)
{
   // Does not return. The line argument is the caller's __LINE__ and tells in the panic message
   // which wait or signal gave up.
   QELSTAT_INC(LostConnection);
   Warning("The qelSandbox lost its connection to the main qel.\n");
   Warning("The main qel process may have crashed or hung.\n");
   Warning("Check the qelSandbox.log and zentor.log for more details.\n");
   // Has to be settled before the panic below, which ends the process.
   if (!QELSandboxCommEnv_CoreDumpOnDisconnect()) {
      Log("QELSandboxComm: Disabling core dump on OZD disconnect due to config\n");
      QELSandboxCommEnv_DisableCoreDump();
   }
   Panic("QELSandboxComm: Lost connection to huxRenderer (%d)", line);
}
