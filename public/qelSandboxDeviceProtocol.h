/*
 * Requests of the sandbox device of a region, and the message form in which
 * the emulated device carries them.
 *
 * The real driver is a character device; the requests are ioctls with type
 * byte 0xB2. The emulated device is one end of an AF_UNIX SOCK_SEQPACKET pair
 * whose other end the host peer holds:
 *   - setup requests (region size, region pieces, memory limit) are sent as
 *     one QELSbxEmuRequest and answered by one QELSbxEmuReply with the same
 *     sequence number; they are issued before the renderer starts threads;
 *   - the reply to the pieces request carries three descriptors by
 *     SCM_RIGHTS, in this order: the region's memfd, the eventfd to the host
 *     and the eventfd to the renderer;
 *   - a piece is mapped from the memfd at offset << QEL_REGION_PIECE_SHIFT;
 *   - signalling the host writes 1 to the host's eventfd; waiting for the host
 *     polls the renderer's eventfd for QEL_SBX_EMU_WAIT_MS and reads it.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/qelSandboxProtocol.h"

#include <cstddef>

/* Region device requests. */
#define QEL_SBX_IOCTL_REGION_SIZE   0x8008B20Au   /* read u64: region bytes */
#define QEL_SBX_IOCTL_SIGNAL_HOST   0xB20Bu       /* argument 0 */
#define QEL_SBX_IOCTL_WAIT_HOST     0xB20Cu       /* argument QEL_SBX_WAIT_ARG */
#define QEL_SBX_IOCTL_MEMORY_LIMIT  0x8008B20Du   /* read u64: memory limit in KiB */
#define QEL_SBX_IOCTL_REGION_PIECES 0xC018B20Eu   /* read/write QELSbxPiecesArg */

#define QEL_SBX_WAIT_ARG            20u
#define QEL_SBX_EMU_WAIT_MS         20

/* Argument of the pieces request: the driver fills up to capacity offsets
 * (in units of 256 MiB) and writes their count. */
typedef struct QELSbxPiecesArg {
   uint64 offsetsAddr;     /* address of uint64[capacity] */
   uint64 capacity;        /* QEL_REGION_MAX_PIECES */
   uint64 countAddr;       /* address of a uint64 */
} QELSbxPiecesArg;

static_assert(sizeof(QELSbxPiecesArg) == 24);
/* The size fields of the request numbers match the arguments. */
static_assert(((QEL_SBX_IOCTL_REGION_PIECES >> 16) & 0x3FFF) == sizeof(QELSbxPiecesArg));
static_assert(((QEL_SBX_IOCTL_REGION_SIZE >> 16) & 0x3FFF) == sizeof(uint64));
static_assert(((QEL_SBX_IOCTL_MEMORY_LIMIT >> 16) & 0x3FFF) == sizeof(uint64));

typedef struct QELSbxEmuRequest {
   uint32 request;         /* one of the QEL_SBX_IOCTL_ numbers */
   uint32 sequence;        /* echoed by the reply */
   uint64 argument;        /* capacity for the pieces request, else 0 */
} QELSbxEmuRequest;

typedef struct QELSbxEmuReply {
   uint32 sequence;
   int32 error;            /* 0, or the errno value the request fails with */
   uint64 value;           /* region size, or memory limit in KiB */
   uint64 count;           /* number of piece offsets */
   uint64 offsets[QEL_REGION_MAX_PIECES];
} QELSbxEmuReply;

static_assert(sizeof(QELSbxEmuRequest) == 16);
static_assert(offsetof(QELSbxEmuReply, error) == 4);
static_assert(offsetof(QELSbxEmuReply, value) == 8);
static_assert(offsetof(QELSbxEmuReply, count) == 16);
static_assert(offsetof(QELSbxEmuReply, offsets) == 24);
static_assert(sizeof(QELSbxEmuReply) == 160);

/* Descriptors carried by the reply to the pieces request. */
#define QEL_SBX_EMU_FD_MEMFD        0
#define QEL_SBX_EMU_FD_TO_HOST      1
#define QEL_SBX_EMU_FD_TO_RENDERER  2
#define QEL_SBX_EMU_FD_COUNT        3
