/*
 * Pixel access: single texels of an image in any uncompressed SVGA3D
 * format read and written as a colour of four floats, the sRGB transfer
 * curves and the studio-range BT.601 RGB to YUV conversion.
 *
 * Channels map to 0..1 (unsigned normalised and unsigned integer), -1..1
 * (signed) or their own value (float). Integer formats are read and
 * written as normalised values: an R8_UINT texel 255 reads as 1.0.
 * Stateless and allocation-free; callers own the image memory.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_surface.h"

#include <cstddef>

typedef struct SDrawColor {
   float r;
   float g;
   float b;
   float a;
} SDrawColor;

static_assert(sizeof(SDrawColor) == 16);
static_assert(offsetof(SDrawColor, a) == 12);

/*
 * Whether SDraw_Get and SDraw_Put handle the format (1..153). False for
 * the buffer, retired, typeless, block-compressed and shared-exponent
 * formats, for formats without flags (P8 and the two-pixel packed ones)
 * and for float formats with channel widths other than 10, 11, 16 and 32.
 */
Bool SDraw_IsFormatSupported(uint32 format);
/* Both the same test, asked of a copy's source and of its destination. */
Bool SDraw_CanGet(uint32 format);
Bool SDraw_CanPut(uint32 format);

/*
 * One texel at its address. The format's block must be 1x1x1. A format
 * that the generic channel encodings cannot express ends in Panic
 * ("SDraw: <function>: format <name> not supported").
 */
SDrawColor SDraw_GetRaw(const void *pixel, const SVGA3dFormatDesc *desc);
void SDraw_PutRaw(void *pixel, const SVGA3dFormatDesc *desc, const SDrawColor *color);

/*
 * The texel at (x, y, z) of an image. The image and the coordinates are
 * checked in every build. Besides 1x1x1 blocks, the packed (UYVY, YUY2)
 * and planar (NV12, YV12) video formats are handled; writing one texel of
 * those also changes the chroma that its 2x1 or 2x2 group shares, and its
 * alpha is ignored (reads give 1.0).
 */
SDrawColor SDraw_Get(const SVGA3dBltImage *image, uint32 x, uint32 y, uint32 z);
void SDraw_Put(const SVGA3dBltImage *image, uint32 x, uint32 y, uint32 z,
               const SDrawColor *color);

/*
 * Zeroes the image's texels. Padding at the end of 1x1x1-block rows is
 * kept; with padded slices each slice is zeroed on its own.
 */
void SDraw_ZeroImage(const SVGA3dBltImage *image);

/* The sRGB curves, clamped to 0..1; NaN gives 0. */
float SDraw_LinearToSRGB(float x);
float SDraw_SRGBToLinear(float x);
/* Red, green and blue to sRGB; alpha unchanged. */
void SDraw_ColorLinearToSRGB(SDrawColor *color);

/* Studio-range BT.601: Y in 16/256..235/256, U (Cb) and V (Cr) around 0.5. */
void SDraw_RGBToYUV(float r, float g, float b, float *y, float *u, float *v);
