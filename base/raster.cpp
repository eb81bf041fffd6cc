/*
 * Raster depth conversion and raster operations (see raster.h).
 */
#include "base/raster.h"

#include "base/util.h"

#include <algorithm>
#include <cstring>

namespace {

// Converts packed pixels between depths and combines, copies, fills, scales and colour-keys
// rectangles in caller-owned buffers, keeping no state between calls. Depth conversion takes one
// pixel at a time through 8-bit red, green and blue, so a pair of layouts needs no formula of its
// own. Raster operations turn a code into four masks once, then run them over rows of plain bytes,
// whatever the pixel format. Row and byte orders are chosen so that the raster operation and the
// equal-depth copy still read source data before overwriting it when the rectangles overlap.
// Bounds are not checked here.
struct RGB8 {
   uint32 r, g, b;
};

/* n-bit channel to 8 bits by bit replication (n in 5..6). */
inline uint32
Expand(uint32 c, uint32 n)
{
   // The top bits of c refill the low bits, so full scale stays full scale: for n = 5, 31 gives
   // 248 | 7 = 255 and 16 gives 128 | 4 = 132. A plain shift would turn white into 248.
   return (c << (8 - n)) | (c >> (2 * n - 8));
}

// Reads through memcpy, so p needs no alignment. A size other than 4 is read as 2 bytes and
// zero-extended.
inline uint32
LoadPixel(const uint8 *p, uint32 bytes)
{
   if (bytes == 4) {
      uint32 v;
      memcpy(&v, p, 4);
      return v;
   }
   uint16 v;
   memcpy(&v, p, 2);
   return v;
}

// Counterpart of LoadPixel: with a size other than 4, the low 16 bits of v are stored.
inline void
StorePixel(uint8 *p, uint32 bytes, uint32 v)
{
   if (bytes == 4) {
      memcpy(p, &v, 4);
   } else {
      uint16 h = (uint16)v;
      memcpy(p, &h, 2);
   }
}

// Splits a pixel into 8-bit channels and drops alpha or the unused bit. The default case is the
// 15-bit layout, so a new depth needs its own case here and in Encode.
inline RGB8
Decode(uint32 v, uint32 depth)
{
   switch (depth) {
   case 32:
      return { (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff };
   case 16:
      return { Expand((v >> 11) & 0x1f, 5), Expand((v >> 5) & 0x3f, 6), Expand(v & 0x1f, 5) };
   default:
      return { Expand((v >> 10) & 0x1f, 5), Expand((v >> 5) & 0x1f, 5), Expand(v & 0x1f, 5) };
   }
}

// Packs 8-bit channels by cutting their low bits. Since Expand only appends copies of high bits, a
// channel returning to its own width is unchanged, while 5-bit green 16 going to 6 bits becomes
// 132 and then 132 >> 2 = 33.
inline uint32
Encode(RGB8 c, uint32 depth)
{
   switch (depth) {
   case 32:
      return 0xff000000u | (c.r << 16) | (c.g << 8) | c.b;
   case 16:
      return ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3);
   default:
      return ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3);
   }
}

/* The rows of a rectangle from one depth to another; depths fixed at compile time. */
template <uint32 SrcDepth, uint32 DstDepth>
void
ConvertRows(uint8 *d, size_t dstPitch, const uint8 *s, size_t srcPitch, uint32 width,
            uint32 height)
{
   const uint32 srcBytes = SrcDepth == 32 ? 4 : 2;
   const uint32 dstBytes = DstDepth == 32 ? 4 : 2;
   for (uint32 j = 0; j < height; j++) {
      // The offset is widened before multiplying, so a large raster does not wrap at 32 bits.
      const uint8 *sr = s + (size_t)j * srcPitch;
      uint8 *dr = d + (size_t)j * dstPitch;
      for (uint32 i = 0; i < width; i++) {
         uint32 v = LoadPixel(sr + (size_t)i * srcBytes, srcBytes);
         StorePixel(dr + (size_t)i * dstBytes, dstBytes, Encode(Decode(v, SrcDepth), DstDepth));
      }
   }
}

/* The two-operand function of a raster-op code as four minterm masks. */
struct RopMasks {
   uint64 sd, sNotD, notSD, notSNotD;
};

// Accepts 0..15 or 0x100..0x1FF; other codes stop in VERIFY. The bits of gx stand for s&d, s&~d,
// ~s&d and ~s&~d, from bit 0 up, and each becomes a mask of all ones or all zeros.
RopMasks
MasksFor(uint32 rop)
{
   uint32 gx;
   if (rop < 16) {
      gx = rop;
   } else {
      VERIFY(rop >= RASTER_ROP3_BASE && rop < RASTER_ROP3_BASE + 256);
      /* Pattern bit 0: bit (2s + d) of the code; reorder into GX bits. */
      uint32 r = rop - RASTER_ROP3_BASE;
      // The low four bits of a three-operand code hold the same truth table in reverse order. Code
      // 0xCC has bits 3 and 2 set, which gives gx = 1 | 2 = 3, the plain source copy. The upper
      // four bits belong to a set pattern bit and are ignored.
      gx = ((r >> 3) & 1) | (((r >> 2) & 1) << 1) | (((r >> 1) & 1) << 2) | ((r & 1) << 3);
   }
   auto mask = [gx](uint32 bit) { return (gx & bit) != 0 ? ~(uint64)0 : 0; };
   return { mask(1), mask(2), mask(4), mask(8) };
}

// ORs the minterms that the masks let through. No bit depends on its neighbours, so one function
// serves both 8-byte words and single bytes cast back to uint8.
inline uint64
ApplyRop(const RopMasks &m, uint64 s, uint64 d)
{
   return (s & d & m.sd) | (s & ~d & m.sNotD) | (~s & d & m.notSD) | (~s & ~d & m.notSNotD);
}

/*
 * One row of bytes, overlap-safe: forwards (each word read before it is
 * written) unless the destination starts inside the source after it.
 */
void
RopRow(uint8 *dst, const uint8 *src, size_t bytes, const RopMasks &m)
{
   if (dst > src && dst < src + bytes) {
      // Going down from the last byte reads a source byte before the write that lands on it. Words
      // are not used here, because the shift between the two rows may be less than 8 bytes.
      for (size_t i = bytes; i-- > 0;) {
         dst[i] = (uint8)ApplyRop(m, src[i], dst[i]);
      }
      return;
   }
   // Both words are loaded before the store, so a destination lying before the source overwrites
   // just source bytes that have already been read. The second loop finishes the 0 to 7 bytes left
   // over.
   size_t i = 0;
   for (; i + 8 <= bytes; i += 8) {
      uint64 s, d;
      memcpy(&s, src + i, 8);
      memcpy(&d, dst + i, 8);
      d = ApplyRop(m, s, d);
      memcpy(dst + i, &d, 8);
   }
   for (; i < bytes; i++) {
      dst[i] = (uint8)ApplyRop(m, src[i], dst[i]);
   }
}

} // namespace

// The zero for an unknown depth serves as the validity test in Raster_ConvertPixels.
uint32
Raster_BytesPerPixel(uint32 depth)
{
   switch (depth) {
   case 8:
      return 1;
   case 15:
   case 16:
      return 2;
   case 32:
      return 4;
   default:
      return 0;
   }
}

void
Raster_ConvertPixels(uint8 *dst, uint32 dstPitch, uint32 dstDepth,
                     const uint8 *src, uint32 srcPitch, uint32 srcDepth,
                     const uint32 *palette, uint32 srcX, uint32 srcY,
                     uint32 dstX, uint32 dstY, uint32 width, uint32 height)
{
   uint32 srcBytes = Raster_BytesPerPixel(srcDepth);
   uint32 dstBytes = Raster_BytesPerPixel(dstDepth);
   // Depths and palette are checked ahead of the empty-rectangle return, so a bad argument stops
   // even when there is nothing to copy.
   VERIFY(srcBytes != 0 && dstBytes != 0);
   if (palette != NULL) {
      NOT_IMPLEMENTED();
   }
   if (width == 0 || height == 0) {
      return;
   }

   const uint8 *s = src + (size_t)srcY * srcPitch + (size_t)srcX * srcBytes;
   uint8 *d = dst + (size_t)dstY * dstPitch + (size_t)dstX * dstBytes;

   if (srcDepth == dstDepth) {
      size_t rowBytes = (size_t)width * srcBytes;
      // With both rectangles in one buffer, a destination further on would overwrite source rows
      // not yet copied, so rows run from the last up. Overlap within a row is left to memmove.
      Bool bottomUp = d > s;
      for (uint32 j = 0; j < height; j++) {
         uint32 row = bottomUp ? height - 1 - j : j;
         memmove(d + (size_t)row * dstPitch, s + (size_t)row * srcPitch, rowBytes);
      }
      return;
   }
   if (srcDepth == 8 || dstDepth == 8) {
      NOT_IMPLEMENTED();
   }

   // The depth pair is folded into one decimal number, source first: 32 to 16 is 3216. Equal
   // depths and depth 8 have been dealt with above, so the six cases cover what remains.
   switch (srcDepth * 100 + dstDepth) {
   case 3216:
      ConvertRows<32, 16>(d, dstPitch, s, srcPitch, width, height);
      break;
   case 3215:
      ConvertRows<32, 15>(d, dstPitch, s, srcPitch, width, height);
      break;
   case 1632:
      ConvertRows<16, 32>(d, dstPitch, s, srcPitch, width, height);
      break;
   case 1532:
      ConvertRows<15, 32>(d, dstPitch, s, srcPitch, width, height);
      break;
   case 1615:
      ConvertRows<16, 15>(d, dstPitch, s, srcPitch, width, height);
      break;
   case 1516:
      ConvertRows<15, 16>(d, dstPitch, s, srcPitch, width, height);
      break;
   default:
      NOT_REACHED();
   }
}

void
Raster_RectROPCopy(uint8 *dst, uint32 dstPitch, const uint8 *src,
                   uint32 srcPitch, uint32 bytesPerPixel, uint32 srcX,
                   uint32 srcY, uint32 rop, uint32 dstX, uint32 dstY,
                   uint32 width, uint32 height)
{
   // Three-byte pixels are accepted too, because the operation works on bytes and never needs a
   // whole pixel.
   VERIFY(bytesPerPixel >= 1 && bytesPerPixel <= 4);
   // Resolved before the empty test, so an invalid code is caught for an empty rectangle as well.
   RopMasks m = MasksFor(rop);
   if (width == 0 || height == 0) {
      return;
   }

   const uint8 *s = src + (size_t)srcY * srcPitch + (size_t)srcX * bytesPerPixel;
   uint8 *d = dst + (size_t)dstY * dstPitch + (size_t)dstX * bytesPerPixel;
   size_t rowBytes = (size_t)width * bytesPerPixel;
   /* Rows bottom-up when the destination lies after the source. */
   Bool bottomUp = d > s;
   for (uint32 j = 0; j < height; j++) {
      uint32 row = bottomUp ? height - 1 - j : j;
      // The row order handles overlap between rows; RopRow picks the byte order for overlap inside
      // one row.
      RopRow(d + (size_t)row * dstPitch, s + (size_t)row * srcPitch, rowBytes, m);
   }
}

/* ------------------------------------------------------------------------
 * Rectangle helpers
 */

void
Raster_RectCopy(uint8 *dst, uint32 dstPitch, const uint8 *src, uint32 srcPitch,
                uint32 bytesPerPixel, uint32 srcX, uint32 srcY, uint32 dstX, uint32 dstY,
                uint32 width, uint32 height)
{
   size_t rowBytes = (size_t)width * bytesPerPixel;
   for (uint32 row = 0; row < height; row++) {
      memcpy(dst + (size_t)(dstY + row) * dstPitch + (size_t)dstX * bytesPerPixel,
             src + (size_t)(srcY + row) * srcPitch + (size_t)srcX * bytesPerPixel, rowBytes);
   }
}

void
Raster_RectFill(uint8 *data, uint32 pitch, uint32 bytesPerPixel, uint32 color, uint32 x,
                uint32 y, uint32 width, uint32 height)
{
   VERIFY(bytesPerPixel == 1 || bytesPerPixel == 2 || bytesPerPixel == 4);
   for (uint32 row = 0; row < height; row++) {
      uint8 *p = data + (size_t)(y + row) * pitch + (size_t)x * bytesPerPixel;
      if (bytesPerPixel == 1) {
         memset(p, (int)(color & 0xff), width);
         continue;
      }
      for (uint32 col = 0; col < width; col++) {
         // Copies the low-order bytes of color on a little-endian machine: 0x12345678 with 2-byte
         // pixels stores 0x5678.
         memcpy(p + (size_t)col * bytesPerPixel, &color, bytesPerPixel);
      }
   }
}

void
Raster_RectFillAlpha(uint8 *data, uint32 pitch, uint32 x, uint32 y, uint32 width,
                     uint32 height, uint8 alpha)
{
   for (uint32 row = 0; row < height; row++) {
      // The extra 3 points p at the alpha byte of the first pixel, and steps of 4 then leave the
      // colour bytes alone.
      uint8 *p = data + (size_t)(y + row) * pitch + (size_t)x * 4 + 3;
      for (uint32 col = 0; col < width; col++) {
         p[(size_t)col * 4] = alpha;
      }
   }
}

namespace {

// x and y must not be negative, since they are cast to size_t; Raster_Scale clamps its offsets
// before calling.
inline uint32
Pixel32(const uint8 *src, uint32 pitch, int32 x, int32 y)
{
   uint32 v;
   memcpy(&v, src + (size_t)y * pitch + (size_t)x * 4, 4);
   return v;
}

}  // namespace

void
Raster_Scale(uint8 *dst, uint32 dstPitch, const uint8 *src, uint32 srcPitch,
             const Rect *srcRect, const Rect *dstRect, const Rect *clip, Bool filter)
{
   int32 sw = Rect_Width(*srcRect), sh = Rect_Height(*srcRect);
   int32 dw = Rect_Width(*dstRect), dh = Rect_Height(*dstRect);
   VERIFY(sw > 0 && sh > 0 && dw > 0 && dh > 0);
   // Clipping limits which pixels are written but not the mapping, which is still measured from
   // dstRect, so drawing in several clipped pieces gives the same pixels as drawing at once. An
   // empty intersection writes nothing.
   int32 x0 = std::max(dstRect->left, clip->left), x1 = std::min(dstRect->right, clip->right);
   int32 y0 = std::max(dstRect->top, clip->top), y1 = std::min(dstRect->bottom, clip->bottom);
   for (int32 y = y0; y < y1; y++) {
      uint8 *row = dst + (size_t)y * dstPitch;
      /* Source position of the destination pixel's centre, in source pixels. */
      double fy = ((y - dstRect->top) + 0.5) * sh / dh - 0.5;
      for (int32 x = x0; x < x1; x++) {
         double fx = ((x - dstRect->left) + 0.5) * sw / dw - 0.5;
         uint32 out;
         if (!filter) {
            // The 64-bit product keeps large sizes from overflowing. Scaling 2 source pixels to 4
            // gives columns 0, 0, 1, 1.
            int32 px = std::clamp((int32)((x - dstRect->left) * (int64)sw / dw), 0, sw - 1);
            int32 py = std::clamp((int32)((y - dstRect->top) * (int64)sh / dh), 0, sh - 1);
            out = Pixel32(src, srcPitch, srcRect->left + px, srcRect->top + py);
         } else {
            // Scaling 2 pixels to 4 gives fx = -0.25, 0.25, 0.75, 1.25. Clamping pins the outer
            // two to 0 and 1, so the border repeats the edge pixel instead of reading outside the
            // source rectangle.
            double cx = std::clamp(fx, 0.0, (double)(sw - 1));
            double cy = std::clamp(fy, 0.0, (double)(sh - 1));
            int32 ix = (int32)cx, iy = (int32)cy;
            // On the last column or row the neighbour is the pixel itself, which keeps the read
            // inside srcRect.
            int32 jx = std::min(ix + 1, sw - 1), jy = std::min(iy + 1, sh - 1);
            double ax = cx - ix, ay = cy - iy;
            uint32 p00 = Pixel32(src, srcPitch, srcRect->left + ix, srcRect->top + iy);
            uint32 p10 = Pixel32(src, srcPitch, srcRect->left + jx, srcRect->top + iy);
            uint32 p01 = Pixel32(src, srcPitch, srcRect->left + ix, srcRect->top + jy);
            uint32 p11 = Pixel32(src, srcPitch, srcRect->left + jx, srcRect->top + jy);
            out = 0;
            for (uint32 shift = 0; shift < 32; shift += 8) {
               // The four weights sum to 1, and adding 0.5 before truncation rounds to nearest.
               // Alpha is blended like the colours.
               double c = ((p00 >> shift) & 0xff) * (1 - ax) * (1 - ay) +
                          ((p10 >> shift) & 0xff) * ax * (1 - ay) +
                          ((p01 >> shift) & 0xff) * (1 - ax) * ay +
                          ((p11 >> shift) & 0xff) * ax * ay;
               out |= (uint32)std::clamp((int32)(c + 0.5), 0, 255) << shift;
            }
         }
         memcpy(row + (size_t)x * 4, &out, 4);
      }
   }
}

void
Raster_ApplyColorKey(uint8 *dst, uint32 dstPitch, const uint8 *mask, uint32 maskPitch,
                     const uint8 *src, uint32 srcPitch, uint32 colorKey, uint32 x, uint32 y,
                     uint32 width, uint32 height, uint32 srcBitsPerPixel)
{
   VERIFY(srcBitsPerPixel == 8 || srcBitsPerPixel == 16 || srcBitsPerPixel == 32);
   uint32 srcBytes = srcBitsPerPixel / 8;
   // 32 bits are handled apart because shifting a 32-bit value by 32 is undefined. For 8 bits the
   // mask is 0xFF, so a key of 0x1234 matches index 0x34.
   uint32 keyMask = srcBitsPerPixel == 32 ? 0xffffffffu : (1u << srcBitsPerPixel) - 1;
   for (uint32 row = 0; row < height; row++) {
      const uint8 *s = src + (size_t)(y + row) * srcPitch + (size_t)x * srcBytes;
      const uint8 *m = mask + (size_t)(y + row) * maskPitch + (size_t)x * 4;
      uint8 *d = dst + (size_t)(y + row) * dstPitch + (size_t)x * 4;
      for (uint32 col = 0; col < width; col++) {
         // Clearing v first leaves the bytes that a 1- or 2-byte copy does not touch at zero.
         uint32 v = 0;
         memcpy(&v, s + (size_t)col * srcBytes, srcBytes);
         if ((v & keyMask) == (colorKey & keyMask)) {
            memcpy(d + (size_t)col * 4, m + (size_t)col * 4, 4);
         }
      }
   }
}

void
Raster_ConvertIndexTo32(uint8 *dst, uint32 dstPitch, const uint8 *src, uint32 srcPitch,
                        const uint32 *palette, uint32 srcX, uint32 srcY, uint32 dstX,
                        uint32 dstY, uint32 width, uint32 height)
{
   for (uint32 row = 0; row < height; row++) {
      const uint8 *s = src + (size_t)(srcY + row) * srcPitch + srcX;
      uint8 *d = dst + (size_t)(dstY + row) * dstPitch + (size_t)dstX * 4;
      for (uint32 col = 0; col < width; col++) {
         // A byte index reaches entries 0..255, so the palette needs all 256. The entry is stored
         // unchanged, its top byte included.
         uint32 v = palette[s[col]];
         memcpy(d + (size_t)col * 4, &v, 4);
      }
   }
}
