/*
 * Cursor images of the base library, and the one-bit conversion of a
 * two-colour pixel area.
 *
 * A RasterCursor holds width x height pixels of 32 bits (bitsPerPixel is
 * always 32 here) in `pixels`, rows of 4 * width bytes, and optionally a
 * one-bit AND mask in `andMask`, rows of (width + 7) / 8 bytes, leftmost
 * pixel in the least significant bit. The types:
 *   1 colour: pixels are 0x00RRGGBB; with an AND mask, a set bit makes the
 *     pixel transparent (a non-zero colour there inverts the screen);
 *   2 colour with alpha: pixels are 0xAARRGGBB, no mask;
 *   3 planar: AND mask and XOR pixels (the classic two-plane form).
 */
#pragma once

#include "base/rect.h"
#include "base/vm_basic_types.h"

#include <cstddef>

enum {
   RASTER_CURSOR_COLOR = 1,
   RASTER_CURSOR_ALPHA = 2,
   RASTER_CURSOR_ANDXOR = 3,
};

typedef struct RasterCursor {
   uint32 type;
   uint32 hotspotX;
   uint32 hotspotY;
   uint32 width;
   uint32 height;
   uint32 depth;          /* colour depth: 24 for colour, 32 with alpha */
   uint32 bitsPerPixel;   /* 32 */
   uint32 *pixels;
   uint8 *andMask;        /* NULL when the image has none */
} RasterCursor;

/* A new image of the type and size with zeroed pixels (and a zeroed mask when asked). */
RasterCursor *RasterCursor_Alloc(uint32 type, uint32 width, uint32 height, Bool withMask);
RasterCursor *RasterCursor_AllocCopy(const RasterCursor *src);
void RasterCursor_Free(RasterCursor *cursor);
/* Bytes of one image: its record, pixels and mask. */
size_t RasterCursor_CalculateCursorMemSize(const RasterCursor *cursor);
/* A new image scaled by (sx, sy), nearest pixel, at least 1 x 1; the hotspot follows. */
RasterCursor *RasterCursor_Scale(const RasterCursor *src, double sx, double sy);
/* A colour image becomes planar (an all-opaque mask when it had none); FALSE for other types. */
Bool RasterCursor_ConvertColorToPlanarInPlace(RasterCursor *cursor);
/* A new colour image (32 bits, depth 24, with the mask) of a planar one; NULL for others. */
RasterCursor *RasterCursor_ConvertAndXorTo32Bpp(const RasterCursor *src, uint32 options);
/*
 * A colour image with a mask becomes colour with alpha. A pixel that would
 * invert the screen cannot be kept: the conversion fails unless lossy, in
 * which case it becomes opaque black.
 */
Bool RasterCursor_ConvertColorToAlpha(RasterCursor *cursor, Bool lossy);
/* Whether two images differ in anything but where they live. */
Bool RasterCursor_DiffCursors(const RasterCursor *a, const RasterCursor *b);

/* Bits per pixel row of a mask. */
static inline size_t
RasterCursor_MaskPitch(uint32 width)
{
   return (width + 7) / 8;
}

/*
 * Turns the area of a 32-bit image into one bit per pixel: pixels equal to
 * fg become 1, equal to bg 0, bit (x & 7) of byte x / 8 of the row (the
 * leftmost pixel of a byte in its least significant bit). Stops at the
 * first pixel of another colour, stores its position in *other and
 * answers FALSE.
 */
Bool Raster_PixelsToBits(const uint8 *src, uint32 srcPitch, const Rect &area, uint32 fg,
                         uint32 bg, uint8 *dst, uint32 dstPitch, VMPoint *other);
