/*
 * qsvgaSurface.h --
 *
 *    The device model's record of one guest surface: the value record of
 *    the surface id table (qsvga3d.h), keyed by its sid.
 *
 *    A surface lives from its Define to its Destroy; while it is unloaded
 *    its render-side id is all-ones and the record stays in the table.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstddef>

#define QSVGASURFACE_RECORD_BYTES 104u
#define QSVGASURFACE_STREAM_OUTPUT_RECORD_BYTES 23u

typedef struct QSVGASurface {
   uint32 sid;                  /* guest surface id, the table key; never all-ones */
   uint32 renderId;             /* render-side surface id; all-ones while unloaded */
   uint64 flags;                /* SVGA3D surface flags, low and high words */
   uint32 rtBindState;          /* bits 0-1 legacy render-target binding class, bit 2 min LOD */
   uint32 format;               /* SVGA3D surface format 1..153 */
   uint8 autogenFilter;         /* texture filter of automatic mipmaps, 0..3 */
   uint8 numMipLevels;          /* per face or array slice, 1..254 */
   uint8 multisampleCount;      /* 0 single-sampled, else 2, 4 or 8 */
   uint8 multisamplePattern;    /* 0..2 */
   uint8 qualityLevel;          /* 0..2, 2 resolved */
   uint16 arraySize;            /* array slices (6 per cube), 1..2048 */
   uint16 bufferByteStride;     /* structured-buffer stride, 0 when not structured */
   uint16 dirtySlot;            /* sub-resource dirty state (svgaSDirtyCache.h) */
   uint32 width;
   uint32 height;
   uint32 depth;
   uint32 reserved;
   uint32 explicitPitch;        /* row pitch given with MOB_PITCH, else 0 */
   uint32 totalBytes;           /* serialized size of every image */
   uint32 backingBytes;         /* size of the guest backing */
   float minLOD;                /* 0: none */
   uint8 *savedContents;        /* copy of every image while unloaded, or NULL */
   uint8 streamOutputMark;
   uint8 streamOutputRecord[QSVGASURFACE_STREAM_OUTPUT_RECORD_BYTES];
} QSVGASurface;

static_assert(sizeof(QSVGASurface) == QSVGASURFACE_RECORD_BYTES);
static_assert(offsetof(QSVGASurface, flags) == 8);
static_assert(offsetof(QSVGASurface, arraySize) == 30);
static_assert(offsetof(QSVGASurface, dirtySlot) == 34);
static_assert(offsetof(QSVGASurface, width) == 36);
static_assert(offsetof(QSVGASurface, minLOD) == 64);
static_assert(offsetof(QSVGASurface, savedContents) == 72);
static_assert(offsetof(QSVGASurface, streamOutputRecord) == 81);
