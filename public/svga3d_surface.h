/*
 * SVGA3D surface flags, surface image ids and the in-memory image record.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstddef>

/* Bits of the 64-bit surface flag word of a surface definition. */
enum : uint64 {
   SVGA3D_SURFACE_CUBEMAP              = 1ull << 0,
   SVGA3D_SURFACE_HINT_RENDERTARGET    = 1ull << 6,
   SVGA3D_SURFACE_DEAD2                = 1ull << 9,
   SVGA3D_SURFACE_AUTOGENMIPMAPS       = 1ull << 10,
   SVGA3D_SURFACE_MOB_PITCH            = 1ull << 12,
   SVGA3D_SURFACE_INACTIVE             = 1ull << 13,
   SVGA3D_SURFACE_VOLUME               = 1ull << 15,
   SVGA3D_SURFACE_SCREENTARGET         = 1ull << 16,
   SVGA3D_SURFACE_ALIGN16              = 1ull << 17, /* every image 16-byte aligned */
   SVGA3D_SURFACE_1D                   = 1ull << 18,
   SVGA3D_SURFACE_ARRAY                = 1ull << 19,
   SVGA3D_SURFACE_BIND_VERTEX_BUFFER   = 1ull << 20,
   SVGA3D_SURFACE_BIND_INDEX_BUFFER    = 1ull << 21,
   SVGA3D_SURFACE_BIND_CONSTANT_BUFFER = 1ull << 22,
   SVGA3D_SURFACE_BIND_SHADER_RESOURCE = 1ull << 23,
   SVGA3D_SURFACE_BIND_RENDER_TARGET   = 1ull << 24,
   SVGA3D_SURFACE_BIND_DEPTH_STENCIL   = 1ull << 25,
   SVGA3D_SURFACE_BIND_STREAM_OUTPUT   = 1ull << 26, /* buffer with 16 bytes of padding */
   SVGA3D_SURFACE_STAGING_UPLOAD       = 1ull << 27,
   SVGA3D_SURFACE_STAGING_DOWNLOAD     = 1ull << 28,
   SVGA3D_SURFACE_HINT_INDIRECT_UPDATE = 1ull << 29,
   SVGA3D_SURFACE_TRANSFER_FROM_BUFFER = 1ull << 30,
   SVGA3D_SURFACE_RESERVED1            = 1ull << 31,
   SVGA3D_SURFACE_MULTISAMPLE          = 1ull << 32,
   SVGA3D_SURFACE_BIND_UAVIEW          = 1ull << 33,
   SVGA3D_SURFACE_TRANSFER_TO_BUFFER   = 1ull << 34,
   SVGA3D_SURFACE_BIND_LOGICOPS        = 1ull << 35,
   SVGA3D_SURFACE_BIND_RAW_VIEWS       = 1ull << 36,
   SVGA3D_SURFACE_BUFFER_STRUCTURED    = 1ull << 37,
   SVGA3D_SURFACE_DRAWINDIRECT_ARGS    = 1ull << 38,
   SVGA3D_SURFACE_RESOURCE_CLAMP       = 1ull << 39,
   SVGA3D_SURFACE_STAGING_COPY         = 1ull << 40,
};

/* One image of a surface: array element (or cube face) and mip level. */
typedef struct SVGA3dSurfaceImageId {
   uint32 sid;
   uint32 face;
   uint32 mip;
} SVGA3dSurfaceImageId;

static_assert(sizeof(SVGA3dSurfaceImageId) == 12);

/* A byte range inside a surface's serialized layout. */
typedef struct SVGA3dByteRange {
   uint32 offset;
   uint32 size;
} SVGA3dByteRange;

static_assert(sizeof(SVGA3dByteRange) == 8);

/*
 * One image (a mip level of one layer, all its depth slices) in memory.
 * The caller owns the memory. The row pitch may be 0 only for a 1x1 image
 * and the slice pitch only when the depth is 1; width, height and depth are
 * never 0 and data is never NULL.
 */
typedef struct SVGA3dBltImage {
   uint32 format;     /* SVGA3dSurfaceFormat */
   uint32 width;
   uint32 height;
   uint32 depth;
   uint32 rowPitch;   /* bytes from one row of blocks to the next */
   uint32 slicePitch; /* bytes from one depth slice to the next */
   void *data;
} SVGA3dBltImage;

static_assert(offsetof(SVGA3dBltImage, rowPitch) == 16);
static_assert(offsetof(SVGA3dBltImage, data) == 24);
