/*
 * The blit engine: copies a box of texels between images in system memory,
 * converting between surface formats where they differ.
 *
 * Stateless (apart from the statistics build's counters) and allocation-
 * free; two calls may run at once on disjoint images. The images are
 * checked in every build before a byte is touched (see
 * lib/svga/svga3dImage.h for the rules); the copy box is clipped to both
 * images, and a box that clips to nothing writes nothing. A format pair
 * that SVGA3dBlt_CanBlt refuses still runs: formats without per-texel
 * access then end in Panic from the pixel access.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/svga3d_geometry.h"
#include "public/svga3d_surface.h"

/*
 * Copies box from src (at srcx, srcy, srcz) to dst (at x, y, z). The two
 * images must not overlap in memory; use SVGA3dBlt_BltWithinImage for
 * copies inside one image.
 */
void SVGA3dBlt_BltImage(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                        const SVGA3dVolumeCopyBox *box);
/* The same inside one image; correct when the two regions overlap. */
void SVGA3dBlt_BltWithinImage(const SVGA3dBltImage *image, const SVGA3dVolumeCopyBox *box);
/* SVGA3dBlt_BltImage for each box, in array order. */
void SVGA3dBlt_BltImageBoxes(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                             const SVGA3dVolumeCopyBox *boxes, uint32 count);

/* Whether the engine copies or converts from srcFormat to dstFormat (1..153). */
Bool SVGA3dBlt_CanBlt(uint32 srcFormat, uint32 dstFormat);
/* Layout and per-texel access allow a copy; no class test. */
Bool SVGA3dBlt_IsBltCompatible(uint32 srcFormat, uint32 dstFormat);
/* A raw copy of bytes (per block) carries every channel the destination has. */
Bool SVGA3dBlt_SameLayout(uint32 srcFormat, uint32 dstFormat);

/* Studio-range YUV bytes to an X8R8G8B8 word with a zero top byte. */
uint32 SVGA3dBlt_YUVToXRGB(uint32 y, uint32 u, uint32 v);

/* The copy paths, in the order in which they are tried. */
typedef enum SVGA3dBltPath {
   SVGA3DBLT_PATH_RASTER_CONV,
   SVGA3DBLT_PATH_SIMPLE_MEM_COPY,
   SVGA3DBLT_PATH_RGBA32_TO_RGB32,
   SVGA3DBLT_PATH_RGB32_TO_RGBA32,
   SVGA3DBLT_PATH_RGB16BPP_TO_ABGR32BPP,
   SVGA3DBLT_PATH_L8A8_TO_ARGB32BPP,
   SVGA3DBLT_PATH_ABGR8_TO_RGB16BPP,
   SVGA3DBLT_PATH_X8D24_TO_R24X8,
   SVGA3DBLT_PATH_YV12_TO_XRGB8,
   SVGA3DBLT_PATH_YV12_TO_NV12,
   SVGA3DBLT_PATH_NV12_TO_YV12,
   SVGA3DBLT_PATH_UYVY_TO_XRGB8,
   SVGA3DBLT_PATH_YUY2_TO_XRGB8,
   SVGA3DBLT_PATH_PLANAR_COPY,
   SVGA3DBLT_PATH_PLANAR_SWIZZLE,
   SVGA3DBLT_PATH_VIDEO_SWIZZLE,
   SVGA3DBLT_PATH_CVU8_TO_QWVU8,
   SVGA3DBLT_PATH_XRGB8_TO_ARGB8,
   SVGA3DBLT_PATH_RB_SWAP32,
   SVGA3DBLT_PATH_COMPLEX_MEM_COPY,
   SVGA3DBLT_PATH_SIMPLE_GENERIC,
   SVGA3DBLT_PATH_GENERIC_BLOCK,
   /* Paths of SVGA3dBlt_BltWithinImage for overlapping regions. */
   SVGA3DBLT_PATH_PLANAR_COPY_OVERLAPPING,
   SVGA3DBLT_PATH_COMPLEX_MEM_COPY_OVERLAPPING,
   SVGA3DBLT_PATH_COUNT,
} SVGA3dBltPath;

/* The path SVGA3dBlt_BltImage takes between two formats (1..153, not both buffers). */
SVGA3dBltPath SVGA3dBlt_ChoosePath(uint32 srcFormat, uint32 dstFormat);
/* "RasterConv", "SimpleMemCopy", ...; the statistic is "SVGA3dBlt_" + name. */
const char *SVGA3dBlt_PathName(SVGA3dBltPath path);

#ifdef QEL_STATS
/* Counts of the statistics build. */
typedef struct SVGA3dBltStats {
   uint64 image;            /* SVGA3dBlt_Image: calls of SVGA3dBlt_BltImage */
   uint64 empty;            /* SVGA3dBlt_Empty: boxes that clipped to nothing */
   uint64 weirdBlt;         /* SVGA3dBlt_WeirdBlt: pairs SVGA3dBlt_CanBlt refuses */
   uint64 overlappingImage; /* SVGA3dBlt_OverlappingImage: SVGA3dBlt_BltWithinImage calls */
   uint64 path[SVGA3DBLT_PATH_COUNT];
} SVGA3dBltStats;

void SVGA3dBlt_GetStats(SVGA3dBltStats *out);
#endif
