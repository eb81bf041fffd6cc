/*
 * Builds one contiguous view of a shared memory region out of several descriptors, takes it down
 * again, and decides whether the header found in a region matches this build. Mapping reserves the
 * full address range first and then lays the pieces over it, using the unmapping routine to back
 * out when a piece fails. The header check reads a region that is already mapped and only reports
 * a verdict. The functions keep no state between calls, so the caller owns the mapping and must
 * remember its length.
 */
#include "role/replay/qelSandbox/qelComm.h"

#include "base/log.h"
#include "base/uuid.h"
#include "role/replay/qelSandbox/qelSandboxCommEnv.h"
#include "role/replay/qelSandbox/qelSandboxDevice.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

// Piece i lands at base + i * QEL_REGION_PIECE_SIZE and comes from descriptors[i] at offsets[i].
// Returns the base, or NULL with the range given back. A length of 0 fails at the first mmap.
void *
QELComm_MapRegion(const int descriptors[], const uint64 offsets[], uint32 count,
                  uint64 length, Bool locked)
{
   // PROT_NONE makes a touch of a part not yet covered by a piece fault, and MAP_NORESERVE keeps
   // the reservation from being charged as memory.
   uint8 *base = (uint8 *)mmap(NULL, length, PROT_NONE,
                               MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
   if (base == MAP_FAILED) {
      Log("QELComm: mmap failed (size=%ld, errno=%d)\n", (long)length, errno);
      return NULL;
   }

   uint64 mapped = 0;
   for (uint32 i = 0; mapped < length; i++) {
      // Only the last piece may be short: a length of two and a half pieces takes three rounds,
      // the third half as long. With count 2, that third round has i = 2 and ends in EINVAL.
      uint64 len = length - mapped < QEL_REGION_PIECE_SIZE ? length - mapped
                                                           : QEL_REGION_PIECE_SIZE;
      /* A region longer than its pieces cover is refused like a failed piece. */
      int err = i < count ? QELSandboxDevice_MapPiece(descriptors[i], base + mapped, len,
                                                      offsets[i], locked)
                          : EINVAL;
      if (err != 0) {
         Log("QELComm: mmap failed (errno=%d)\n", err);
         // Below base + mapped lie finished pieces, above it the bare reservation, and both must
         // go. If the first piece failed, mapped is 0 and this call does nothing.
         QELComm_UnmapRegion(base, mapped, TRUE);
         munmap(base + mapped, length - mapped);
         return NULL;
      }
      mapped += len;
   }

   // Must come after the pieces, because the advice belongs to the mappings present at the time. A
   // forked child does not inherit the region and core dumps leave it out. Failure is only logged,
   // since the mapping itself works.
   if (madvise(base, length, MADV_DONTFORK) != 0 || madvise(base, length, MADV_DONTDUMP) != 0) {
      Warning("QELComm: madvise failed (errno=%d)\n", errno);
   }
   return base;
}

// Stops at the first failure and leaves the later pieces mapped. A length of 0 succeeds without a
// call.
Bool
QELComm_UnmapRegion(void *addr, uint64 length, Bool inPieces)
{
   uint8 *base = (uint8 *)addr;
   uint64 step = inPieces ? QEL_REGION_PIECE_SIZE : length;

   for (uint64 done = 0; done < length; done += step) {
      uint64 len = length - done < step ? length - done : step;
      if (munmap(base + done, len) != 0) {
         Log("QELComm: munmap failed (addr=%p, size=%ld, errno=%d)\n",
             (void *)(base + done), (long)len, errno);
         return FALSE;
      }
   }
   return TRUE;
}

// Loads the field once, so the value compared is also the value logged even if another process
// writes to the region. Relaxed order promises nothing about other fields.
static uint32
LoadU32(const uint32 *p)
{
   return __atomic_load_n(p, __ATOMIC_RELAXED);
}

// Goes through every field before deciding, so one run logs all mismatches.
Bool
QELComm_CheckHeader(const QELSharedRegion *region, uint32 expectedConfigSize,
                    Bool ignoreBuildNumber, Bool ignoreBuildType, Bool ignoreProtocol)
{
   uint32 magic = LoadU32(&region->magic);
   uint32 protocol = LoadU32(&region->sandboxProtocolVersion);
   uint32 replay = LoadU32(&region->qelReplayVersion);
   uint32 configSize = LoadU32(&region->qelConfigSize);
   uint32 buildType = LoadU32(&region->buildType);
   uint32 buildNumber = LoadU32(&region->buildNumber);
   uint32 myBuildNumber = QELSandboxCommEnv_BuildNumber();
   Bool ok = TRUE;

   if (magic != QEL_REGION_MAGIC) {
      Warning("QELComm: magicNumber mismatch (found=0x%X, expected=0x%X)\n",
              magic, QEL_REGION_MAGIC);
      ok = FALSE;
   }
   if (protocol != QEL_REGION_PROTOCOL_VERSION) {
      Warning("QELComm: sandboxProtocolVersion mismatch (found=%d, expected=%d)\n",
              (int)protocol, (int)QEL_REGION_PROTOCOL_VERSION);
      ok = FALSE;
   }
   if (replay != QEL_REGION_REPLAY_VERSION) {
      Warning("QELComm: qelReplayVersion mismatch (found=%d, expected=%d)\n",
              (int)replay, (int)QEL_REGION_REPLAY_VERSION);
      ok = FALSE;
   }
   if (configSize != expectedConfigSize) {
      Warning("QELComm: qelConfigSize mismatch (found=%d, expected=%d)\n",
              (int)configSize, (int)expectedConfigSize);
      ok = FALSE;
   }
   // The two build fields stay out of ok for now, because each has an ignore switch of its own.
   Bool buildTypeMismatch = buildType != QEL_REGION_BUILD_TYPE;
   if (buildTypeMismatch) {
      Warning("QELComm: buildType mismatch (found=0x%X, expected=0x%X)\n",
              buildType, QEL_REGION_BUILD_TYPE);
   }
   Bool buildNumberMismatch = buildNumber != myBuildNumber;
   if (buildNumberMismatch) {
      Warning("QELComm: buildNumber mismatch (found=%d, expected=%d)\n",
              (int)buildNumber, (int)myBuildNumber);
   }

   if (ok && !buildTypeMismatch && !buildNumberMismatch) {
      return TRUE;
   }
   Warning("QELComm: qelSandbox binary using incompatible protocol\n");
   if (buildNumberMismatch) {
      if (ignoreBuildNumber) {
         Warning("QELComm: Ignoring buildNumber mismatch due to "
                 "qel.sandbox.ignoreBuildNumberMismatch");
      } else {
         ok = FALSE;
      }
   }
   if (buildTypeMismatch) {
      if (ignoreBuildType) {
         Warning("QELComm: Ignoring buildType mismatch due to "
                 "qel.sandbox.ignoreBuildTypeMismatch");
      } else {
         ok = FALSE;
      }
   }
   // Has to stay last, as it overrides every earlier verdict. With only the build number
   // different, ignoreBuildNumber FALSE and ignoreProtocol TRUE, ok turns FALSE above and TRUE
   // here.
   if (!ok && ignoreProtocol) {
      Warning("QELComm: Ignoring protocol mismatch due to "
              "qel.sandbox.ignoreProtocolMismatch");
      ok = TRUE;
   }
   return ok;
}

// uuid must have QEL_REGION_UUID_SIZE readable bytes. The converted text is heap memory and is
// released here.
void
QELComm_LogUUID(const uint8 *uuid)
{
   uint8 copy[QEL_REGION_UUID_SIZE];
   memcpy(copy, uuid, sizeof copy);
   char *text = UUID_ConvertToText(copy);
   Log("%s: QEL_UUID=%s\n", "QELSandbox", text);
   free(text);
}
