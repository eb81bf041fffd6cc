/*
 * Raster depth conversion and raster operations (see raster.h).
 */
#include "base/raster.h"

#include "base/util.h"

#include <cstring>

namespace {

struct RGB8 {
   uint32 r, g, b;
};

/* n-bit channel to 8 bits by bit replication (n in 5..6). */
inline uint32
Expand(uint32 c, uint32 n)
{
   return (c << (8 - n)) | (c >> (2 * n - 8));
}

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
      gx = ((r >> 3) & 1) | (((r >> 2) & 1) << 1) | (((r >> 1) & 1) << 2) | ((r & 1) << 3);
   }
   auto mask = [gx](uint32 bit) { return (gx & bit) != 0 ? ~(uint64)0 : 0; };
   return { mask(1), mask(2), mask(4), mask(8) };
}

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
      for (size_t i = bytes; i-- > 0;) {
         dst[i] = (uint8)ApplyRop(m, src[i], dst[i]);
      }
      return;
   }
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
   VERIFY(bytesPerPixel >= 1 && bytesPerPixel <= 4);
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
      RopRow(d + (size_t)row * dstPitch, s + (size_t)row * srcPitch, rowBytes, m);
   }
}
