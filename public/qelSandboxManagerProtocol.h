/*
 * Requests of the sandbox manager device, the launch request word, and the
 * emulated form in which a test (or the host-peer simulator) plays the
 * driver on a machine without it.
 *
 * The real driver is the character device "/dev/sbx-mgr0" with ioctls of type
 * byte 0xB2:
 *   0xB200      no argument; returns the next launch request word, or -1 with
 *               EAGAIN when none is pending; the device polls readable while
 *               requests are pending;
 *   0x4010B201  writes a QELSbxMgrCapsArg: the renderer's capability text.
 *
 * Emulated devices. open(2) of a Unix socket path fails with ENXIO; a device
 * path that names a socket is opened instead by connecting to it with an
 * AF_UNIX SOCK_SEQPACKET socket and receiving one QELSbxEmuOpenReply. When
 * its error is 0 the reply carries exactly one descriptor by SCM_RIGHTS: the
 * device's descriptor, which the opener keeps; the connection is then
 * closed. A non-zero error is the errno value the open fails with. A region
 * device handed over this way is the emulated region device of
 * public/qelSandboxDeviceProtocol.h.
 *
 * The emulated manager device is an AF_UNIX SOCK_SEQPACKET socket:
 *   - every launch request is one QELSbxMgrEmuLaunch message from the
 *     driver's end; the next-launch request receives one without waiting
 *     (EAGAIN when none is queued, so the socket polls readable exactly
 *     while requests are pending);
 *   - the capability handover is one message to the driver's end: a
 *     QELSbxMgrEmuCaps header followed by the text's bytes; it has no reply.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstddef>

#define QEL_SBX_MGR_IOCTL_NEXT_LAUNCH  0xB200u
#define QEL_SBX_MGR_IOCTL_SET_CAPS     0x4010B201u

/* The launch request word. */
typedef uint32 QELSandboxLaunchRequest;

#define QEL_LAUNCH_DEBUG        0x80000000u   /* debug build */
#define QEL_LAUNCH_STATS        0x40000000u   /* statistics build, when not debug */
#define QEL_LAUNCH_REGION_MASK  0x3FFFFFFFu   /* region number */

static inline uint32
QELSandboxLaunchRequest_Region(QELSandboxLaunchRequest word)
{
   return word & QEL_LAUNCH_REGION_MASK;
}

/* Argument of the capability request. */
typedef struct QELSbxMgrCapsArg {
   uint64 address;         /* address of the capability text */
   uint32 length;          /* its length in bytes */
   uint32 reserved;
} QELSbxMgrCapsArg;

static_assert(sizeof(QELSbxMgrCapsArg) == 16);
static_assert(offsetof(QELSbxMgrCapsArg, length) == 8);
static_assert(((QEL_SBX_MGR_IOCTL_SET_CAPS >> 16) & 0x3FFF) == sizeof(QELSbxMgrCapsArg));

/* Emulated open: the answer to a connection on a device path. */
typedef struct QELSbxEmuOpenReply {
   int32 error;            /* 0: one descriptor follows; else the open's errno */
   uint32 reserved;
} QELSbxEmuOpenReply;

static_assert(sizeof(QELSbxEmuOpenReply) == 8);

/* Emulated manager: one launch request. */
typedef struct QELSbxMgrEmuLaunch {
   uint32 request;         /* QELSandboxLaunchRequest */
   uint32 reserved;
} QELSbxMgrEmuLaunch;

static_assert(sizeof(QELSbxMgrEmuLaunch) == 8);

/* Emulated manager: the capability handover, followed by `length` bytes. */
typedef struct QELSbxMgrEmuCaps {
   uint32 request;         /* QEL_SBX_MGR_IOCTL_SET_CAPS */
   uint32 length;
} QELSbxMgrEmuCaps;

static_assert(sizeof(QELSbxMgrEmuCaps) == 8);

/* The longest capability text the emulated device takes. */
#define QEL_SBX_MGR_EMU_MAX_CAPS  65536u
