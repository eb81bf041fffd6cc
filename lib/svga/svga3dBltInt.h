/*
 * The blit engine's paths (library-internal). Every path copies one depth
 * slice: its box has z = srcz = 0 and d = 1 and lies inside both images,
 * which have depth 1 and have been checked.
 */
#pragma once

#include "lib/svga/svga3dImage.h"
#include "public/svga3d_blt.h"

typedef void (*SVGA3dBltPathFn)(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                const SVGA3dVolumeCopyBox *box);

#define SVGA3DBLT_DECLARE_PATH(name)                                                  \
   void SVGA3dBltPath_##name(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,     \
                             const SVGA3dVolumeCopyBox *box)

/* Copies (svga3dBlt.cpp). */
SVGA3DBLT_DECLARE_PATH(SimpleMemCopy);
SVGA3DBLT_DECLARE_PATH(ComplexMemCopy);
SVGA3DBLT_DECLARE_PATH(PlanarCopy);
SVGA3DBLT_DECLARE_PATH(SimpleGeneric);
SVGA3DBLT_DECLARE_PATH(GenericBlock);

/* Conversions (svga3dBltConvert.cpp). */
SVGA3DBLT_DECLARE_PATH(RasterConv);
SVGA3DBLT_DECLARE_PATH(RGBA32ToRGB32);
SVGA3DBLT_DECLARE_PATH(RGB32ToRGBA32);
SVGA3DBLT_DECLARE_PATH(RGB16bppToABGR32bpp);
SVGA3DBLT_DECLARE_PATH(L8A8ToARGB32bpp);
SVGA3DBLT_DECLARE_PATH(ABGR8ToRGB16bpp);
SVGA3DBLT_DECLARE_PATH(X8D24ToR24X8);
SVGA3DBLT_DECLARE_PATH(YV12ToXRGB8);
SVGA3DBLT_DECLARE_PATH(YV12ToNV12);
SVGA3DBLT_DECLARE_PATH(NV12ToYV12);
SVGA3DBLT_DECLARE_PATH(UYVYToXRGB8);
SVGA3DBLT_DECLARE_PATH(YUY2ToXRGB8);
SVGA3DBLT_DECLARE_PATH(PlanarSwizzle);
SVGA3DBLT_DECLARE_PATH(VideoSwizzle);
SVGA3DBLT_DECLARE_PATH(CVU8ToQWVU8);
SVGA3DBLT_DECLARE_PATH(XRGB8ToARGB8);
SVGA3DBLT_DECLARE_PATH(RBSwap32);

/* Counts a path in the statistics build; nothing elsewhere. */
void SVGA3dBlt_CountPath(SVGA3dBltPath path);

/* The formats' bits are a raw copy of each other (equal, or differ only in BLOCK_NORM). */
Bool SVGA3dBlt_BitCompatible(uint32 a, uint32 b);

/*
 * Raster depth of a 32-, 16- or 8-bit RGB, alpha or palette format: 32,
 * 16 (R5G6B5 layout), 15 (X1R5G5B5 layout) or 8; 0 for any other texel size.
 */
uint32 SVGA3dBlt_RasterDepth(uint32 format);

/* The path checks every one of them asserts. */
void SVGA3dBlt_AssertSliceBox(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                              const SVGA3dVolumeCopyBox *box);

static inline const uint8 *
SVGA3dBlt_SrcTexel(const SVGA3dBltImage *img, uint32 x, uint32 y, uint32 bytes)
{
   return static_cast<const uint8 *>(img->data) + (size_t)y * img->rowPitch + (size_t)x * bytes;
}

static inline uint8 *
SVGA3dBlt_DstTexel(const SVGA3dBltImage *img, uint32 x, uint32 y, uint32 bytes)
{
   return static_cast<uint8 *>(img->data) + (size_t)y * img->rowPitch + (size_t)x * bytes;
}
