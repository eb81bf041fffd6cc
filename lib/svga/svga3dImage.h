/*
 * Checks and addressing shared by the pixel access and the blit engine
 * (library-internal).
 */
#pragma once

#include "public/svga3d_draw.h"
#include "public/svga3d_util.h"

#include <cstddef>

/*
 * An image handed in by a caller is usable: data present, format 1..153,
 * extent non-zero and within SVGA3D_BOX_BOUND, a row pitch of 0 only for a
 * 1x1 image and otherwise at least the minimal row pitch, a slice pitch of
 * 0 only for depth 1 and otherwise at least one slice of rows, and planar
 * images with an even extent and depth 1.
 */
Bool SVGA3dImage_IsValid(const SVGA3dBltImage *image);

static inline SVGA3dExtent
SVGA3dImage_Extent(const SVGA3dBltImage *image)
{
   SVGA3dExtent extent = { image->width, image->height, image->depth };
   return extent;
}

/* The format's blocks are single texels. */
static inline Bool
SVGA3dImage_IsUnitBlock(const SVGA3dFormatDesc *desc)
{
   return desc->blockWidth == 1 && desc->blockHeight == 1 && desc->blockDepth == 1;
}

/* The row pitch in use: the minimal one when the image gives 0. */
uint32 SVGA3dImage_RowPitch(const SVGA3dBltImage *image);

static inline uint8 *
SVGA3dImage_Slice(const SVGA3dBltImage *image, uint32 z)
{
   return static_cast<uint8 *>(image->data) + (size_t)z * image->slicePitch;
}

/*
 * Byte offset of chroma row r of a YV12 image from the image's start:
 * plane 0 is V, plane 1 is U. Chroma rows have half the luma rows' bytes;
 * two of them share one row pitch, the odd one starting half-way through
 * the packed luma row (width / 2). The U plane follows the V plane's
 * height / 2 rows.
 */
static inline size_t
SVGA3dImage_YV12ChromaRow(uint32 width, uint32 height, uint32 rowPitch,
                          uint32 plane, uint32 r)
{
   size_t k = (size_t)plane * (height / 2) + r;
   return (size_t)height * rowPitch + (k / 2) * rowPitch + ((k & 1) != 0 ? width / 2 : 0);
}

/* The bytes of one texel's Y, U and V samples in a packed or planar image. */
typedef struct SVGA3dYUVSamples {
   uint8 *y;
   uint8 *u;
   uint8 *v;
} SVGA3dYUVSamples;

/* Format UYVY, YUY2, NV12 or YV12; (x, y) inside slice 0 of the image. */
SVGA3dYUVSamples SVGA3dImage_YUVSamples(const SVGA3dBltImage *image,
                                        uint8 *base, uint32 x, uint32 y);

/*
 * SDraw_Get and SDraw_Put without the checks of image and coordinates,
 * for callers that have checked both.
 */
SDrawColor SVGA3dImage_GetTexel(const SVGA3dBltImage *image, uint32 x, uint32 y, uint32 z);
void SVGA3dImage_PutTexel(const SVGA3dBltImage *image, uint32 x, uint32 y, uint32 z,
                          const SDrawColor *color);

/*
 * A format whose texels SDraw reads and writes through its generic
 * channel walk (one encoding for all four channels, optionally sRGB), with
 * every channel inside one little-endian word of the texel: the channel's
 * bits are then a fixed shift and mask of that word. Formats with a case
 * of their own in SDraw_GetRaw or SDraw_PutRaw have no plan.
 */
typedef struct SVGA3dTexelChannel {
   uint32 bits;   /* width; 0 for an absent channel */
   uint32 word;   /* index of the word holding it */
   uint32 shift;  /* its lowest bit in that word */
   uint64 mask;   /* its bits, shifted down */
   double max;    /* 2^n - 1 (unsigned) or 2^(n-1) - 1 (signed) */
} SVGA3dTexelChannel;

typedef struct SVGA3dTexelPlan {
   uint32 encoding;   /* BLOCK_UINT, BLOCK_SINT or BLOCK_FLOAT */
   Bool srgb;
   uint32 wordBytes;  /* 1, 2, 4 or 8 */
   uint32 texelBytes;
   SVGA3dTexelChannel channel[4]; /* red, green, blue, alpha */
} SVGA3dTexelPlan;

/* FALSE when the format has no plan (its texels go through SDraw_GetRaw/PutRaw). */
Bool SVGA3dImage_MakeTexelPlan(const SVGA3dFormatDesc *desc, SVGA3dTexelPlan *plan);

/*
 * count texels from src to dst, each read and written exactly as
 * SDraw_GetRaw and then SDraw_PutRaw would (bytes of the destination
 * texel outside its channels are kept).
 */
void SVGA3dImage_ConvertTexels(const uint8 *src, const SVGA3dTexelPlan *srcPlan, uint8 *dst,
                               const SVGA3dTexelPlan *dstPlan, uint32 count);
