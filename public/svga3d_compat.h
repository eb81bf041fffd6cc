/*
 * Format compatibility: which formats may stand for one another in views,
 * raw copies and compressed/uncompressed copies.
 *
 * Pure functions over the format table. Format ids above 153 end in VERIFY:
 * they would index past the table. Height or depth above 1 for a buffer or
 * one-dimensional surface are assertion failures: the device model has
 * refused such surfaces when they were defined.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_geometry.h"

/*
 * The concrete format a typeless one stands for; the 16- and 32-bit
 * single-channel ones give their depth form when wantDepth is set. Every
 * other format comes back unchanged.
 */
uint32 SVGA3dSurface_TypelessToTyped(uint32 format, Bool wantDepth);

/* Same block size, bytes per block and row-pitch bytes per block. */
Bool SVGA3dSurface_SameBlockLayout(const SVGA3dFormatDesc *a, const SVGA3dFormatDesc *b);
/* Same block layout and the same channels at the same bits. */
Bool SVGA3dSurface_SameBitLayout(const SVGA3dFormatDesc *a, const SVGA3dFormatDesc *b);
/* A raw copy between the two keeps the meaning of the bits. */
Bool SVGA3dSurface_FormatsBitCompatible(uint32 a, uint32 b);
/*
 * A compressed and an uncompressed format whose blocks and texels have the
 * same size, in either order.
 */
Bool SVGA3dSurface_CopyFamiliesCompatible(uint32 a, uint32 b);
/* Both buffers, both volumes, both one- or both two-dimensional. */
Bool SVGA3dSurface_SameDimensionality(uint64 srcFlags, uint32 srcFormat,
                                      const SVGA3dExtent *srcExtent, uint64 dstFlags,
                                      uint32 dstFormat, const SVGA3dExtent *dstExtent);
/* A raw copy between a compressed and an uncompressed surface is allowed. */
Bool SVGA3dSurface_CanCopyBetween(uint64 srcFlags, uint32 srcFormat,
                                  const SVGA3dExtent *srcExtent, uint64 dstFlags,
                                  uint32 dstFormat, const SVGA3dExtent *dstExtent);
