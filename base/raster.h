/*
 * Raster helpers of the base library: depth conversion between packed RGB
 * rasters and raster operations between two rectangles.
 *
 * A raster depth names a pixel layout in memory (little-endian words):
 *    32  4 bytes, B, G, R in bytes 0..2, byte 3 alpha or unused
 *    16  2 bytes, R5 G6 B5 (red in bits 11..15, blue in bits 0..4)
 *    15  2 bytes, X1 R5 G5 B5 (red in bits 10..14, bit 15 alpha or unused)
 *     8  1 byte, palette index or alpha
 * Coordinates, widths and heights are in pixels, pitches in bytes; the
 * caller guarantees that every rectangle lies inside its buffer.
 */
#pragma once

#include "base/rect.h"
#include "base/vm_basic_types.h"

/*
 * Copies a width x height rectangle from src (at srcX, srcY) into dst (at
 * dstX, dstY), converting from srcDepth to dstDepth:
 *  - equal depths copy the bytes, the unused bits included;
 *  - to a lower depth each channel keeps its top bits (no rounding); the
 *    top bit of a 15-bit pixel becomes 0;
 *  - to a higher depth an n-bit channel c becomes c << (8 - n) | c >> (2n - 8)
 *    (bit replication), and byte 3 of a 32-bit pixel becomes 0xFF;
 *  - 16 and 15 convert into each other through those 8-bit channels.
 * Depth 8 converts only to depth 8. No palette is supported: palette must
 * be NULL. The two rectangles must not overlap unless the depths are equal.
 */
void Raster_ConvertPixels(uint8 *dst, uint32 dstPitch, uint32 dstDepth,
                          const uint8 *src, uint32 srcPitch, uint32 srcDepth,
                          const uint32 *palette, uint32 srcX, uint32 srcY,
                          uint32 dstX, uint32 dstY, uint32 width, uint32 height);

/*
 * Raster-op codes of Raster_RectROPCopy: the sixteen two-operand graphics
 * functions, then the three-operand raster ops at RASTER_ROP3_BASE + code.
 */
enum {
   RASTER_GX_CLEAR = 0,         /* 0 */
   RASTER_GX_AND = 1,           /* src & dst */
   RASTER_GX_AND_REVERSE = 2,   /* src & ~dst */
   RASTER_GX_COPY = 3,          /* src */
   RASTER_GX_AND_INVERTED = 4,  /* ~src & dst */
   RASTER_GX_NOOP = 5,          /* dst */
   RASTER_GX_XOR = 6,           /* src ^ dst */
   RASTER_GX_OR = 7,            /* src | dst */
   RASTER_GX_NOR = 8,           /* ~(src | dst) */
   RASTER_GX_EQUIV = 9,         /* ~(src ^ dst) */
   RASTER_GX_INVERT = 10,       /* ~dst */
   RASTER_GX_OR_REVERSE = 11,   /* src | ~dst */
   RASTER_GX_COPY_INVERTED = 12,/* ~src */
   RASTER_GX_OR_INVERTED = 13,  /* ~src | dst */
   RASTER_GX_NAND = 14,         /* ~(src & dst) */
   RASTER_GX_SET = 15,          /* all ones */
   RASTER_ROP3_BASE = 0x100,
};

/*
 * dst = rop(src, dst) bit by bit over a width x height rectangle of
 * bytesPerPixel-byte pixels, src at (srcX, srcY), dst at (dstX, dstY).
 * A three-operand code r (0..255) is read with an all-zero pattern: bit
 * (2 * s + d) of r gives the result for source bit s and destination bit d.
 * The rectangles may overlap inside one buffer. Any other code ends in
 * VERIFY.
 */
void Raster_RectROPCopy(uint8 *dst, uint32 dstPitch, const uint8 *src,
                        uint32 srcPitch, uint32 bytesPerPixel, uint32 srcX,
                        uint32 srcY, uint32 rop, uint32 dstX, uint32 dstY,
                        uint32 width, uint32 height);

/* Bytes of one pixel of a raster depth (8, 15, 16 or 32), else 0. */
uint32 Raster_BytesPerPixel(uint32 depth);

/*
 * Rectangle helpers over rasters of bytesPerPixel-byte pixels (1, 2 or 4;
 * 32-bit pixels keep alpha in byte 3).
 */

/* Copies a width x height rectangle between two buffers (no overlap). */
void Raster_RectCopy(uint8 *dst, uint32 dstPitch, const uint8 *src, uint32 srcPitch,
                     uint32 bytesPerPixel, uint32 srcX, uint32 srcY, uint32 dstX, uint32 dstY,
                     uint32 width, uint32 height);
/* Fills the rectangle with the low bytesPerPixel bytes of color. */
void Raster_RectFill(uint8 *data, uint32 pitch, uint32 bytesPerPixel, uint32 color, uint32 x,
                     uint32 y, uint32 width, uint32 height);
/* Sets byte 3 (alpha) of every 32-bit pixel of the rectangle. */
void Raster_RectFillAlpha(uint8 *data, uint32 pitch, uint32 x, uint32 y, uint32 width,
                          uint32 height, uint8 alpha);
/*
 * Scales the source rectangle of 32-bit pixels onto the destination
 * rectangle, writing only the destination pixels inside clip (destination
 * coordinates). Point sampling picks the source pixel under each
 * destination pixel's centre; filtering blends the four nearest source
 * pixels bilinearly, channel by channel. Rectangles must be non-empty.
 */
void Raster_Scale(uint8 *dst, uint32 dstPitch, const uint8 *src, uint32 srcPitch,
                  const Rect *srcRect, const Rect *dstRect, const Rect *clip, Bool filter);
/*
 * Colour-key overlay over a width x height rectangle at (x, y) of all three
 * buffers: where the source pixel (srcBitsPerPixel 8, 16 or 32, compared in
 * its low srcBitsPerPixel bits) equals colorKey, the destination's 32-bit
 * pixel takes the mask's 32-bit pixel; elsewhere the destination keeps its
 * own.
 */
void Raster_ApplyColorKey(uint8 *dst, uint32 dstPitch, const uint8 *mask, uint32 maskPitch,
                          const uint8 *src, uint32 srcPitch, uint32 colorKey, uint32 x,
                          uint32 y, uint32 width, uint32 height, uint32 srcBitsPerPixel);
/* 8-bit palette indices to 32-bit pixels through a 256-entry palette. */
void Raster_ConvertIndexTo32(uint8 *dst, uint32 dstPitch, const uint8 *src, uint32 srcPitch,
                             const uint32 *palette, uint32 srcX, uint32 srcY, uint32 dstX,
                             uint32 dstY, uint32 width, uint32 height);
