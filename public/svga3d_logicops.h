/*
 * Software raster operations on images in system memory: the logic-op blit
 * and the constant-and-per-pixel alpha blend, the fallbacks of the render
 * operations LogicOpsBitBlt and LogicOpsAlphaBlend.
 *
 * The images and the box are checked in every build before a byte is
 * touched. Both operations take a box with z = srcz = 0 and d = 1 that
 * lies inside both images. Stateless; nothing is allocated.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/svga3d_geometry.h"
#include "public/svga3d_surface.h"

/* Guest logic operations. */
enum {
   SVGA3D_LOGICOP_COPY = 1,
   SVGA3D_LOGICOP_NOT = 2,
   SVGA3D_LOGICOP_AND = 3,
   SVGA3D_LOGICOP_OR = 4,
   SVGA3D_LOGICOP_XOR = 5,
   SVGA3D_LOGICOP_NXOR = 6,
   SVGA3D_LOGICOP_ROP3 = 7,
};

/* The ROP3 field of operations 1 to 6. */
#define SVGA3D_LOGICOP_ROP3_NONE 0xFFFFu

/*
 * ALPHA8, A8_UNORM, P8, X8R8G8B8, A8R8G8B8, R5G6B5, X1R5G5B5, A1R5G5B5,
 * R8G8B8A8_UNORM, B8G8R8A8_UNORM, B8G8R8X8_UNORM, B8G8R8A8_UNORM_SRGB.
 * Format 0 is none of them.
 */
Bool SVGA3dSurface_IsLogicOpsFormat(uint32 format);
/* 8 times the bytes of one texel. */
uint32 SVGA3dSurface_GetLogicOpsBitsPerPixel(uint32 format);

/*
 * The raster-op code of base/raster.h for a guest operation (1..7) and its
 * ROP3 code (0..255, or 0xFFFF for operations 1 to 6, where it is ignored).
 */
uint32 SVGA3dLogicOps_RasterOp(uint16 logicOp, uint16 rop3);

/*
 * dst = op(src, dst) over the box, the source first converted to the
 * destination's raster depth (32, 16 or 15). Two 8-bit images (ALPHA8,
 * A8_UNORM, P8) combine byte by byte; an 8-bit image against a deeper one
 * has no conversion and leaves the destination unchanged.
 */
void SVGA3dLogicOps_BitBlt(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                           uint16 logicOp, uint16 rop3, const SVGA3dVolumeCopyBox *box);

/*
 * Source-over of a premultiplied source scaled by a constant alpha (above
 * 255 counts as 255), with the source's own alpha when useSourceAlpha is
 * set. The source is A8R8G8B8-compatible, the destination X8R8G8B8- or
 * A8R8G8B8-compatible; all four bytes are blended, X included.
 */
void SVGA3dLogicOps_AlphaBlend(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                               uint32 constantAlpha, uint8 useSourceAlpha,
                               const SVGA3dVolumeCopyBox *box);

#ifdef QEL_STATS
typedef struct SVGA3dLogicOpsStats {
   uint64 alphaBlendDest; /* SVGA3dLogicOps_AlphaBlend_Dest: nothing to write */
   uint64 alphaBlendCopy; /* SVGA3dLogicOps_AlphaBlend_Copy: a plain copy */
} SVGA3dLogicOpsStats;

void SVGA3dLogicOps_GetStats(SVGA3dLogicOpsStats *out);
#endif
