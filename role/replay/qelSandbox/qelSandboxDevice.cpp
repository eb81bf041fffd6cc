/*
 * The attached sandbox devices and the choice of implementation.
 */
#include "role/replay/qelSandbox/qelSandboxDevice.h"

#include "base/log.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#define QEL_SANDBOX_MAX_DEVICES 8

/* A slot is published with a release store of `inUse` after it is filled. */
static struct {
   QELSandboxDev devs[QEL_SANDBOX_MAX_DEVICES];
   Bool inUse[QEL_SANDBOX_MAX_DEVICES];
} sbxDevices;

// Finds a descriptor's slot by scanning the table. The flag is read with acquire before fd, so a
// slot still being filled is not matched, and neither is a closed slot that still holds its old
// number.
static QELSandboxDev *
Lookup(int fd)
{
   for (unsigned i = 0; i < QEL_SANDBOX_MAX_DEVICES; i++) {
      if (__atomic_load_n(&sbxDevices.inUse[i], __ATOMIC_ACQUIRE) &&
          sbxDevices.devs[i].fd == fd) {
         return &sbxDevices.devs[i];
      }
   }
   return NULL;
}

Bool
QELSandboxDevice_Attach(int fd)
{
   struct stat st;
   const QELSandboxDeviceOps *ops;

   // A descriptor already attached counts as success and keeps its state; filling a second slot
   // would restart its sequence and lose its emulated descriptors.
   if (fd < 0 || Lookup(fd) != NULL) {
      return fd >= 0;
   }
   if (fstat(fd, &st) != 0) {
      Warning("QELSandboxDevice: fstat of descriptor %d failed (errno=%d)\n", fd, errno);
      return FALSE;
   }
   if (S_ISCHR(st.st_mode)) {
      ops = &QELSandboxDeviceIoctlOps;
   } else if (S_ISSOCK(st.st_mode)) {
      ops = &QELSandboxDeviceEmuOps;
   } else {
      Warning("QELSandboxDevice: descriptor %d is not a sandbox device (mode=0%o)\n",
              fd, (unsigned)st.st_mode);
      return FALSE;
   }
   for (unsigned i = 0; i < QEL_SANDBOX_MAX_DEVICES; i++) {
      if (!__atomic_load_n(&sbxDevices.inUse[i], __ATOMIC_ACQUIRE)) {
         QELSandboxDev *dev = &sbxDevices.devs[i];
         dev->fd = fd;
         dev->ops = ops;
         dev->sequence = 0;
         // Static storage starts at 0, which is a valid descriptor number, so -1 has to be
         // written: the emulated detach closes whatever is not negative.
         dev->memfd = -1;
         dev->toHost = -1;
         dev->toRenderer = -1;
         // Stored last: a thread that sees the flag set through Lookup also sees every field
         // above.
         __atomic_store_n(&sbxDevices.inUse[i], TRUE, __ATOMIC_RELEASE);
         return TRUE;
      }
   }
   Warning("QELSandboxDevice: too many devices attached\n");
   return FALSE;
}

int
QELSandboxDevice_Close(int fd)
{
   QELSandboxDev *dev = Lookup(fd);
   if (dev != NULL) {
      // Detaching comes before the slot is released, because it still needs the fields that a
      // later attach may overwrite.
      dev->ops->detach(dev);
      __atomic_store_n(&sbxDevices.inUse[dev - sbxDevices.devs], FALSE, __ATOMIC_RELEASE);
   }
   // The descriptor is closed even when it was never attached. The slot is free by now, so a new
   // descriptor that receives the same number cannot be mistaken for the old device.
   return close(fd) == 0 ? 0 : errno;
}

const char *
QELSandboxDevice_Kind(int fd)
{
   QELSandboxDev *dev = Lookup(fd);
   return dev != NULL ? dev->ops->name : NULL;
}

int
QELSandboxDevice_GetRegionSize(int fd, uint64 *size)
{
   QELSandboxDev *dev = Lookup(fd);
   // An unattached descriptor gives EBADF and leaves the output untouched; the calls below follow
   // the same pattern.
   return dev != NULL ? dev->ops->getRegionSize(dev, size) : EBADF;
}

int
QELSandboxDevice_GetRegionPieces(int fd, uint64 offsets[QEL_REGION_MAX_PIECES], uint32 *count)
{
   QELSandboxDev *dev = Lookup(fd);
   return dev != NULL ? dev->ops->getRegionPieces(dev, offsets, count) : EBADF;
}

int
QELSandboxDevice_MapPiece(int fd, void *at, uint64 length, uint64 pieceOffset, Bool locked)
{
   QELSandboxDev *dev = Lookup(fd);
   return dev != NULL ? dev->ops->mapPiece(dev, at, length, pieceOffset, locked) : EBADF;
}

int
QELSandboxDevice_SignalHost(int fd)
{
   QELSandboxDev *dev = Lookup(fd);
   return dev != NULL ? dev->ops->signalHost(dev) : EBADF;
}

int
QELSandboxDevice_WaitForHost(int fd)
{
   QELSandboxDev *dev = Lookup(fd);
   return dev != NULL ? dev->ops->waitForHost(dev) : EBADF;
}

int
QELSandboxDevice_GetMemoryLimit(int fd, uint64 *kib)
{
   QELSandboxDev *dev = Lookup(fd);
   return dev != NULL ? dev->ops->getMemoryLimit(dev, kib) : EBADF;
}
