/*
 * The sandbox device of a region, as the renderer (and the launcher daemon)
 * reach it: one interface with two implementations, chosen by fstat of the
 * descriptor the process was given.
 *   - a character device is the real driver: ioctls and mmap of the device;
 *   - a socket is the emulated driver of the host-peer simulator (see
 *     public/qelSandboxDeviceProtocol.h for its messages).
 *
 * A descriptor is attached once (QELSandboxDevice_Attach) and from then on
 * named by its number. Attach and close run while no other thread uses the
 * device layer; the other calls may come from any thread.
 *
 * Every call returns 0 on success or an errno value.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/qelSandboxProtocol.h"

typedef struct QELSandboxDev QELSandboxDev;

typedef struct QELSandboxDeviceOps {
   const char *name;
   /* Region size in bytes. */
   int (*getRegionSize)(QELSandboxDev *dev, uint64 *size);
   /* Up to QEL_REGION_MAX_PIECES piece offsets in units of 256 MiB and their
    * count (never more than the capacity). */
   int (*getRegionPieces)(QELSandboxDev *dev, uint64 offsets[QEL_REGION_MAX_PIECES],
                          uint32 *count);
   /* Maps length bytes of the region read-write and shared, fixed at `at`,
    * from piece offset `pieceOffset` (units of 256 MiB); locked into memory
    * when asked. */
   int (*mapPiece)(QELSandboxDev *dev, void *at, uint64 length, uint64 pieceOffset,
                   Bool locked);
   /* Raises the host's notification. */
   int (*signalHost)(QELSandboxDev *dev);
   /* Waits a short while for the host: 0 when the host signalled, ETIME when
    * nothing came, EINTR when interrupted. */
   int (*waitForHost)(QELSandboxDev *dev);
   /* The region's memory limit in KiB (for the launcher daemon). */
   int (*getMemoryLimit)(QELSandboxDev *dev, uint64 *kib);
   /* Releases what attaching took (not the descriptor itself). */
   void (*detach)(QELSandboxDev *dev);
} QELSandboxDeviceOps;

/* State of one attached descriptor; the emulated fields stay -1 for the
 * real driver. */
struct QELSandboxDev {
   int fd;
   const QELSandboxDeviceOps *ops;
   uint32 sequence;
   int memfd;
   int toHost;
   int toRenderer;
};

extern const QELSandboxDeviceOps QELSandboxDeviceIoctlOps;
extern const QELSandboxDeviceOps QELSandboxDeviceEmuOps;

/* Chooses the implementation for fd. FALSE when fd is neither a character
 * device nor a socket, or too many descriptors are attached. */
Bool QELSandboxDevice_Attach(int fd);
/* Detaches fd and closes it; returns the close's errno value or 0. */
int QELSandboxDevice_Close(int fd);
/* Name of the implementation attached to fd ("ioctl", "emulated"), or NULL. */
const char *QELSandboxDevice_Kind(int fd);

int QELSandboxDevice_GetRegionSize(int fd, uint64 *size);
int QELSandboxDevice_GetRegionPieces(int fd, uint64 offsets[QEL_REGION_MAX_PIECES],
                                     uint32 *count);
int QELSandboxDevice_MapPiece(int fd, void *at, uint64 length, uint64 pieceOffset,
                              Bool locked);
int QELSandboxDevice_SignalHost(int fd);
int QELSandboxDevice_WaitForHost(int fd);
int QELSandboxDevice_GetMemoryLimit(int fd, uint64 *kib);
