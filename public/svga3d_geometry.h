/*
 * SVGA3D extents, boxes and rectangles, in the device protocol's layout.
 * Every field is in texels.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstddef>

/* Size of a surface's base level, a mip level or an image. */
typedef struct SVGA3dExtent {
   uint32 width;
   uint32 height;
   uint32 depth;
} SVGA3dExtent;

/* Origin and size of a box. */
typedef struct SVGA3dVolumeBox {
   uint32 x;
   uint32 y;
   uint32 z;
   uint32 w;
   uint32 h;
   uint32 d;
} SVGA3dVolumeBox;

/*
 * The destination box followed by the source origin; the source box has the
 * destination box's size.
 */
typedef struct SVGA3dVolumeCopyBox {
   uint32 x;
   uint32 y;
   uint32 z;
   uint32 w;
   uint32 h;
   uint32 d;
   uint32 srcx;
   uint32 srcy;
   uint32 srcz;
} SVGA3dVolumeCopyBox;

/* Box of the logic-op commands. */
typedef struct SVGA3dSignedVolumeBox {
   int32 x;
   int32 y;
   int32 z;
   int32 w;
   int32 h;
   int32 d;
} SVGA3dSignedVolumeBox;

/* Rectangle given by its edges; right and bottom are exclusive. */
typedef struct SVGA3dEdgeRect {
   int32 left;
   int32 top;
   int32 right;
   int32 bottom;
} SVGA3dEdgeRect;

/* Rectangle given by origin and size. */
typedef struct SVGA3dSizeRect {
   uint32 x;
   uint32 y;
   uint32 w;
   uint32 h;
} SVGA3dSizeRect;

static_assert(sizeof(SVGA3dExtent) == 12);
static_assert(sizeof(SVGA3dVolumeBox) == 24);
static_assert(offsetof(SVGA3dVolumeBox, w) == 12);
static_assert(sizeof(SVGA3dVolumeCopyBox) == 36);
static_assert(offsetof(SVGA3dVolumeCopyBox, w) == 12);
static_assert(offsetof(SVGA3dVolumeCopyBox, srcx) == 24);
static_assert(sizeof(SVGA3dSignedVolumeBox) == 24);
static_assert(sizeof(SVGA3dEdgeRect) == 16);
static_assert(sizeof(SVGA3dSizeRect) == 16);
