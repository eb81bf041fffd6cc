/*
 * The sandbox device as the real driver: a character device with ioctls,
 * mapped with mmap of the device itself.
 */
#include "role/replay/qelSandbox/qelSandboxDevice.h"

#include "public/qelSandboxDeviceProtocol.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <sys/mman.h>

static int
IoctlGetRegionSize(QELSandboxDev *dev, uint64 *size)
{
   // The driver writes to a local, so the caller's size changes only on success.
   uint64 value = 0;
   if (ioctl(dev->fd, QEL_SBX_IOCTL_REGION_SIZE, &value) < 0) {
      return errno;
   }
   *size = value;
   return 0;
}

static int
IoctlGetRegionPieces(QELSandboxDev *dev, uint64 offsets[QEL_REGION_MAX_PIECES], uint32 *count)
{
   uint64 n = 0;
   QELSbxPiecesArg arg;
   // The request carries user addresses as 64-bit integers. Offsets go straight into the caller's
   // array, while the count lands in n so that it can be checked first.
   arg.offsetsAddr = (uint64)(uintptr_t)offsets;
   arg.capacity = QEL_REGION_MAX_PIECES;
   arg.countAddr = (uint64)(uintptr_t)&n;
   if (ioctl(dev->fd, QEL_SBX_IOCTL_REGION_PIECES, &arg) < 0) {
      return errno;
   }
   // A larger count would lead the caller to read past the end of its array.
   if (n > QEL_REGION_MAX_PIECES) {
      return EPROTO;
   }
   *count = (uint32)n;
   return 0;
}

static int
IoctlMapPiece(QELSandboxDev *dev, void *at, uint64 length, uint64 pieceOffset, Bool locked)
{
   // Keeps the byte offset within a signed 64-bit off_t. Pieces are 256 MiB, a shift of 28, so the
   // limit is 2^35 and the largest accepted offset becomes 2^63 - 2^28.
   if (pieceOffset >= (1ull << (63 - QEL_REGION_PIECE_SHIFT))) {
      return EINVAL;
   }
   // MAP_FIXED replaces whatever is mapped at that address, so the caller must own the whole
   // range.
   void *p = mmap(at, length, PROT_READ | PROT_WRITE,
                  MAP_SHARED | MAP_FIXED | (locked ? MAP_LOCKED : 0), dev->fd,
                  (off_t)(pieceOffset << QEL_REGION_PIECE_SHIFT));
   return p == MAP_FAILED ? errno : 0;
}

static int
IoctlSignalHost(QELSandboxDev *dev)
{
   return ioctl(dev->fd, QEL_SBX_IOCTL_SIGNAL_HOST, 0) < 0 ? errno : 0;
}

static int
IoctlWaitForHost(QELSandboxDev *dev)
{
   // No retry here: ETIME and EINTR reach the caller as results.
   return ioctl(dev->fd, QEL_SBX_IOCTL_WAIT_HOST, QEL_SBX_WAIT_ARG) < 0 ? errno : 0;
}

static int
IoctlGetMemoryLimit(QELSandboxDev *dev, uint64 *kib)
{
   uint64 value = 0;
   if (ioctl(dev->fd, QEL_SBX_IOCTL_MEMORY_LIMIT, &value) < 0) {
      return errno;
   }
   *kib = value;
   return 0;
}

static void
IoctlDetach(QELSandboxDev *dev)
{
   (void)dev;
}

// Initialised by position, so the order must match the members of QELSandboxDeviceOps.
const QELSandboxDeviceOps QELSandboxDeviceIoctlOps = {
   "ioctl",
   IoctlGetRegionSize,
   IoctlGetRegionPieces,
   IoctlMapPiece,
   IoctlSignalHost,
   IoctlWaitForHost,
   IoctlGetMemoryLimit,
   IoctlDetach,
};
