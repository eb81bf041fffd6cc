/*
 * The host channel: connection, handshake phases and FIFO A's reader wait.
 */
#include "role/replay/qelSandbox/qelSandboxComm.h"

#include "base/hostinfo.h"
#include "base/log.h"
#include "base/util.h"
#include "role/replay/qelSandbox/qelComm.h"
#include "role/replay/qelSandbox/qelSandboxCommEnv.h"
#include "role/replay/qelSandbox/qelSandboxDevice.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CPU_PAUSE() _mm_pause()
#elif defined(__aarch64__)
#define CPU_PAUSE() __asm__ __volatile__("yield")
#else
#define CPU_PAUSE() do { } while (0)
#endif

/* Free space of FIFO A at or below which the reader stops waiting for a
 * whole record and takes what is there (the ring is three quarters full). */
#define QEL_FIFO_A_LOW_SPACE 0x800000ull

static struct {
   int fd;                       /* device descriptor, -1 when none */
   QELSharedRegion *region;
   uint64 dataSize;
   QELFifo fifoA;
   QELFifo fifoB;
   Bool overrideFlag;
   Bool poweredOff;
} sbxComm = { -1, NULL, 0, {}, {}, FALSE, FALSE };

static uint64
MonotonicUS(void)
{
   return Hostinfo_SystemTimerNS() / 1000;
}

static void
CloseDescriptor(void)
{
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
      descriptors[i] = fd;
   }
   return (QELSharedRegion *)QELComm_MapRegion(descriptors, offsets, count, *regionSize, FALSE);
}

/* The connection sequence up to handshake phase 1. */
static Bool
Connect(void)
{
   uint64 regionSize = 0;
   QELSharedRegion *region = MapFromDevice(sbxComm.fd, &regionSize);

   if (region == NULL) {
      Log("QELSandboxComm: Failed to map shared memory region (handle=%d, size=%ld)\n",
          sbxComm.fd, (long)regionSize);
      CloseDescriptor();
      Log("QELSandboxComm: Unable to initialize data connection with huxRenderer\n");
      return FALSE;
   }

   uint64 dataSize = regionSize - QEL_REGION_BUILD_DATA_OFFSET;
   if (regionSize < QEL_REGION_BUILD_DATA_OFFSET || dataSize < QEL_REGION_MIN_DATA_SIZE ||
       dataSize > QEL_REGION_MAX_DATA_SIZE || dataSize % QEL_REGION_DATA_ALIGN != 0) {
      Log("QELSandboxComm: Invalid data channel size (size=%ld)\n", (long)dataSize);
      QELComm_UnmapRegion(region, regionSize, TRUE);
      CloseDescriptor();
      Log("QELSandboxComm: Unable to initialize data connection with huxRenderer\n");
      return FALSE;
   }
   sbxComm.region = region;
   sbxComm.dataSize = dataSize;

   QELFifo_Init(&sbxComm.fifoA, region->fifoAIndices, region->fifoAData,
                QEL_REGION_FIFO_A_SIZE, QELFIFO_END_READER);
   QELFifo_Init(&sbxComm.fifoB, region->fifoBIndices, region->fifoBData,
                QEL_REGION_FIFO_B_SIZE, QELFIFO_END_WRITER);

   Bool ok = QELComm_CheckHeader(region, QEL_REGION_CONFIG_SIZE,
                                 sbxComm.overrideFlag || region->ignoreBuildNumber,
                                 region->ignoreBuildType, region->ignoreProtocol);
   /* The host reads the renderer's values whatever the check said. */
   WriteRendererHeader(region);
   if (!ok) {
      Log("QELSandboxComm: Unable to validate protocol with huxRenderer\n");
      return FALSE;
   }

   QELComm_LogUUID(region->uuid);
   QELSandboxComm_WaitPhase(1);
   return TRUE;
}

Bool
QELSandboxComm_PowerOn(uint32 regionNumber, int fd, Bool overrideFlag)
{
   ASSERT(sbxComm.region == NULL);
   Log("QELSandboxComm: PowerOn\n");
   memset(&sbxComm, 0, sizeof sbxComm);
   sbxComm.fd = -1;
   sbxComm.overrideFlag = overrideFlag;
   VERIFY(fd != -1);
   sbxComm.fd = fd;

   if (!Connect()) {
      return FALSE;
   }
   /* The region number comes from the command line; the host reads it. */
   VERIFY(regionNumber <= 63);
   __atomic_store_n(&sbxComm.region->regionNumber, regionNumber, __ATOMIC_RELEASE);
   return TRUE;
}

void
QELSandboxComm_PowerOff(void)
{
   ASSERT(!sbxComm.poweredOff);
   sbxComm.poweredOff = TRUE;
   Log("QELSandboxComm: powering off...\n");
   if (sbxComm.region == NULL) {
      return;
   }
   ASSERT(sbxComm.region->rendererClosed == 0);
   __atomic_store_n(&sbxComm.region->rendererClosed, 1, __ATOMIC_RELEASE);

   uint64 regionSize = QELSandboxComm_GetRegionSize();
   if (!QELComm_UnmapRegion(sbxComm.region, regionSize, TRUE)) {
      Log("QELSandboxComm: Failed to unmap shared memory region (addr=%p, size=%ld)\n",
          (void *)sbxComm.region, (long)regionSize);
   }
   if (QELSandboxDevice_Close(sbxComm.fd) != 0) {
      Log("QELSandboxComm: Failed to destroy shared memory region (handle=%d)\n", sbxComm.fd);
   }
   sbxComm.fd = -1;
   sbxComm.region = NULL;
   memset(&sbxComm.fifoA, 0, sizeof sbxComm.fifoA);
   memset(&sbxComm.fifoB, 0, sizeof sbxComm.fifoB);
}

void
QELSandboxComm_WaitPhase(uint32 n)
{
   ASSERT(sbxComm.region != NULL);
   /* A deadline on the monotonic clock: each sleep lasts far longer than
    * asked, so a count of sleeps would not bound the wait. */
   uint64 deadline = MonotonicUS() + QELSandboxCommEnv_PhaseTimeoutUS();
   while (__atomic_load_n(&sbxComm.region->hostPhase, __ATOMIC_ACQUIRE) < n) {
      if (MonotonicUS() >= deadline) {
         QELSandboxComm_LostConnection(__LINE__);
      }
      usleep(1);
   }
   __atomic_store_n(&sbxComm.region->rendererPhase, n, __ATOMIC_RELEASE);
}

uint64
QELSandboxComm_GetRegionSize(void)
{
   ASSERT(sbxComm.dataSize != 0 && sbxComm.dataSize % QEL_REGION_DATA_ALIGN == 0);
   return sbxComm.dataSize + QEL_REGION_BUILD_DATA_OFFSET;
}

static void
AssertPoweredOn(void)
{
   ASSERT(sbxComm.fd != -1 && sbxComm.region != NULL);
}

void
QELSandboxComm_ReadCmd(uint64 n)
{
   AssertPoweredOn();
   const QELFifo *fifo = &sbxComm.fifoA;
   for (uint64 c = 0;; c++) {
      if (c != 0) {
         if (c % 128 == 0) {
            usleep(1);
         } else {
            CPU_PAUSE();
         }
      }
      if (QELFifo_Available(fifo) >= n || QELFifo_FreeSpace(fifo) <= QEL_FIFO_A_LOW_SPACE ||
          QELSandboxCommEnv_ExitRequested()) {
         break;
      }
   }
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

void
QELSandboxComm_LostConnection(int line)
{
   Warning("The qelSandbox lost its connection to the main qel.\n");
   Warning("The main qel process may have crashed or hung.\n");
   Warning("Check the qelSandbox.log and zentor.log for more details.\n");
   if (!QELSandboxCommEnv_CoreDumpOnDisconnect()) {
      Log("QELSandboxComm: Disabling core dump on OZD disconnect due to config\n");
      QELSandboxCommEnv_DisableCoreDump();
   }
   Panic("QELSandboxComm: Lost connection to huxRenderer (%d)", line);
}
