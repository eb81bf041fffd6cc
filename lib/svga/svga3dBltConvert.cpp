/*
 * The blit engine's converting paths: fixed conversions for 32- and 16-bit
 * RGB, the 32-bit float and integer RGB(A) formats, luminance-alpha, the
 * depth-to-colour case, the bump format and the video YUV formats.
 */
#include "lib/svga/svga3dBltInt.h"

#include "base/raster.h"
#include "base/util.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
// The body is wrapped in a captureless lambda whose parameter is named v, so each use must write
// its expression in terms of v. A comma outside parentheses would split the macro argument.
#define VECTOR_OP(body) [](__m128i v) { return body; }
#else
// Without SSE2 the argument is a null pointer that ForEachWord takes as an unnamed parameter and
// does not call, so call sites stay the same in both builds.
#define VECTOR_OP(body) nullptr
#endif

namespace {

// Callers here dereference the result without a check, so the format has to be one the lookup
// knows.
inline const SVGA3dFormatDesc *
Desc(uint32 format)
{
   return SVGA3dSurface_LookupFormat(format);
}

/*
 * Runs op(source texel, destination texel) over every texel of the box,
 * row by row.
 */
template <typename Op>
void
ForEachTexel(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
             const SVGA3dVolumeCopyBox *box, uint32 srcBytes, uint32 dstBytes, Op op)
{
   // Each row is addressed afresh, so the two images may have different pitches. Only x and y of
   // the box are used: this walks one slice, and an empty box does nothing.
   for (uint32 j = 0; j < box->h; j++) {
      const uint8 *__restrict s = SVGA3dBlt_SrcTexel(src, box->srcx, box->srcy + j, srcBytes);
      uint8 *__restrict d = SVGA3dBlt_DstTexel(dst, box->x, box->y + j, dstBytes);
      for (uint32 i = 0; i < box->w; i++) {
         // The index is widened before the multiplication so that the byte offset cannot wrap at
         // 32 bits.
         op(s + (size_t)i * srcBytes, d + (size_t)i * dstBytes);
      }
   }
}

/*
 * The same for 32-bit texels to 32-bit texels as words (the images do not
 * overlap). op maps one word; where there is SSE2, vop maps four at once
 * with the same rule.
 */
#if defined(__SSE2__)
template <typename Op, typename VOp>
void
ForEachWord(const SVGA3dBltImage *src, const SVGA3dBltImage *dst, const SVGA3dVolumeCopyBox *box,
            Op op, VOp vop)
#else
template <typename Op, typename VOp>
void
ForEachWord(const SVGA3dBltImage *src, const SVGA3dBltImage *dst, const SVGA3dVolumeCopyBox *box,
            Op op, VOp)
#endif
{
   for (uint32 j = 0; j < box->h; j++) {
      const uint8 *__restrict s = SVGA3dBlt_SrcTexel(src, box->srcx, box->srcy + j, 4);
      uint8 *__restrict d = SVGA3dBlt_DstTexel(dst, box->x, box->y + j, 4);
      uint32 w = box->w;
      uint32 i = 0;
#if defined(__SSE2__)
      // Written as i + 4 <= w because w - 4 would wrap for rows narrower than four. A row of 10
      // words takes two vector steps and leaves two words to the scalar loop, which is why op and
      // vop must give identical results.
      for (; i + 4 <= w; i += 4) {
         __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 4 * (size_t)i));
         _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 4 * (size_t)i), vop(v));
      }
#endif
      for (; i < w; i++) {
         uint32 v;
         // Going through memcpy keeps the access valid for texel addresses that are not 4-byte
         // aligned, just as the unaligned vector load and store do above.
         memcpy(&v, s + 4 * (size_t)i, 4);
         v = op(v);
         memcpy(d + 4 * (size_t)i, &v, 4);
      }
   }
}

/* The 16-bit RGB layouts of the fixed conversions. */
enum RGB16Kind { RGB16_R5G6B5, RGB16_X1R5G5B5, RGB16_A1R5G5B5, RGB16_A4R4G4B4 };

// The kind is resolved once per blit and captured by the per-texel lambdas, so the compatibility
// tests are not repeated for each texel.
RGB16Kind
RGB16KindOf(uint32 format)
{
   if (SVGA3dBlt_BitCompatible(format, SVGA3D_R5G6B5)) {
      return RGB16_R5G6B5;
   }
   if (SVGA3dBlt_BitCompatible(format, SVGA3D_X1R5G5B5)) {
      return RGB16_X1R5G5B5;
   }
   if (SVGA3dBlt_BitCompatible(format, SVGA3D_A1R5G5B5)) {
      return RGB16_A1R5G5B5;
   }
   // The last layout is asserted rather than tested. With ASSERT compiled out, any other format
   // would be handled as A4R4G4B4.
   ASSERT(SVGA3dBlt_BitCompatible(format, SVGA3D_A4R4G4B4));
   return RGB16_A4R4G4B4;
}

// Widens a 5-bit field to 8 bits by repeating its top bits at the bottom, so the ends of the range
// map exactly: 0 gives 0, 31 gives 248 | 7 = 255, and 16 gives 128 | 4 = 132. The input must
// already be masked to 5 bits.
inline uint32
Expand5(uint32 f)
{
   return (f << 3) | (f >> 2);
}

// The 6-bit form of the same replication: 63 gives 252 | 3 = 255 and 32 gives 128 | 2 = 130.
inline uint32
Expand6(uint32 g)
{
   return (g << 2) | (g >> 4);
}

// Repeating the nibble equals multiplying by 17, so 0xa becomes 0xaa and 0xf becomes 0xff.
inline uint32
Expand4(uint32 n)
{
   return (n << 4) | n;
}

/* The box widened to whole blocks of a block size and clipped to both images. */
Bool
WidenToBlocks(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
              const SVGA3dVolumeCopyBox *box, uint32 blockFormat, SVGA3dVolumeCopyBox *out)
{
   const SVGA3dFormatDesc *block = Desc(blockFormat);
   SVGA3dVolumeCopyBox b;
   SVGA3dUtil_CopyBoxToBlockCopyBox(block, box, &b);
   // Block units are turned back into texels, with the slice fixed at z 0 and depth 1. With
   // 2-texel blocks, a box at x 1 of width 2 touches blocks 0 and 1 and so becomes x 0, width 4.
   SVGA3dVolumeCopyBox widened = {
      b.x * block->blockWidth,    b.y * block->blockHeight, 0,
      b.w * block->blockWidth,    b.h * block->blockHeight, 1,
      b.srcx * block->blockWidth, b.srcy * block->blockHeight, 0,
   };
   SVGA3dExtent srcExtent = SVGA3dImage_Extent(src);
   SVGA3dExtent dstExtent = SVGA3dImage_Extent(dst);
   // Clipping comes after widening because the widened box can reach past an image with an odd
   // size. In a 3-texel-wide image the width 4 is cut to 3, so callers must cope with an odd width
   // or height. They treat a false result as nothing to convert.
   return SVGA3dUtil_ClipCopyBox(&srcExtent, &dstExtent, &widened, out);
}

/* ---- Planar chroma addressing --------------------------------------------- */

/* Chroma sample (s, r) of an NV12 image: U, then V in the next byte. */
inline uint8 *
NV12Chroma(const SVGA3dBltImage *img, uint32 s, uint32 r)
{
   // The interleaved chroma plane starts right after the luma rows and uses the same pitch. s and
   // r count chroma samples, half the luma coordinates: with height 4 and pitch 8, sample (1, 1)
   // is at 32 + 8 + 2 = 42.
   return static_cast<uint8 *>(img->data) + (size_t)img->height * img->rowPitch +
          (size_t)r * img->rowPitch + 2 * (size_t)s;
}

/* Chroma sample (s, r) of plane 0 (V) or 1 (U) of a YV12 image. */
inline uint8 *
YV12Chroma(const SVGA3dBltImage *img, uint32 plane, uint32 s, uint32 r)
{
   return static_cast<uint8 *>(img->data) +
          SVGA3dImage_YV12ChromaRow(img->width, img->height, img->rowPitch, plane, r) + s;
}

/* Packed YUV: byte offsets of Y0, U, Y1, V in a macro texel. */
struct PackedOrder {
   uint32 y0, u, y1, v;
};

// Any format other than YUY2 gets the order U, Y0, V, Y1, so the caller must pass a packed format,
// not the planar side of a conversion.
inline PackedOrder
PackedOrderOf(uint32 format)
{
   return format == SVGA3D_YUY2 ? PackedOrder{ 0, 1, 2, 3 } : PackedOrder{ 1, 0, 3, 2 };
}

// Converts two texels at a time from one 4-byte macro texel, since both share its U and V. The
// source format selects the byte order, so one body serves both packed layouts.
void
PackedToXRGB8(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
              const SVGA3dVolumeCopyBox *box)
{
   SVGA3dBlt_AssertSliceBox(src, dst, box);
   // An odd source x starts on the second luma of a macro texel, while the loop below expects to
   // start on the first. Such boxes go to the generic block path and are counted under it.
   if (box->srcx % 2 != 0) {
      SVGA3dBlt_CountPath(SVGA3DBLT_PATH_GENERIC_BLOCK);
      SVGA3dBltPath_GenericBlock(src, dst, box);
      return;
   }
   PackedOrder o = PackedOrderOf(src->format);
   uint32 pairs = box->w / 2;
   for (uint32 j = 0; j < box->h; j++) {
      // Two bytes per texel with an even srcx lands on a macro texel boundary: srcx 6 gives byte
      // 12, the start of macro texel 3.
      const uint8 *s = static_cast<const uint8 *>(src->data) +
                       (size_t)(box->srcy + j) * src->rowPitch + 2 * (size_t)box->srcx;
      uint8 *d = SVGA3dBlt_DstTexel(dst, box->x, box->y + j, 4);
      for (uint32 i = 0; i < pairs; i++) {
         const uint8 *m = s + 4 * (size_t)i;
         Util_Store32(d + 8 * (size_t)i, SVGA3dBlt_YUVToXRGB(m[o.y0], m[o.u], m[o.v]));
         Util_Store32(d + 8 * (size_t)i + 4, SVGA3dBlt_YUVToXRGB(m[o.y1], m[o.u], m[o.v]));
      }
      if (box->w % 2 != 0) {
         /* The last texel is the first half of its macro texel. */
         const uint8 *m = s + 4 * (size_t)pairs;
         Util_Store32(d + 8 * (size_t)pairs, SVGA3dBlt_YUVToXRGB(m[o.y0], m[o.u], m[o.v]));
      }
   }
}

// Copies between YV12 and NV12 in either direction, with the source format choosing which. The box
// need not be aligned to the 2x2 chroma grid.
void
PlanarChromaCopy(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                 const SVGA3dVolumeCopyBox *box)
{
   /* Luma. */
   for (uint32 j = 0; j < box->h; j++) {
      // Luma is one byte per texel in both layouts, so its rows are copied unchanged; only the
      // chroma arrangement differs.
      memcpy(SVGA3dBlt_DstTexel(dst, box->x, box->y + j, 1),
             SVGA3dBlt_SrcTexel(src, box->srcx, box->srcy + j, 1), box->w);
   }

   /*
    * Chroma: every chroma row the destination rows touch, the samples from
    * x / 2 up to (x + w) / 2. A source row or sample past the source's
    * chroma plane (an odd destination y or x against an even source one)
    * has nothing to give and is skipped.
    */
   uint32 srcRows = src->height / 2;
   // Halving rounds down, so for an image with an odd height the row check below stops before a
   // chroma row that would be only half covered.
   uint32 dstRows = dst->height / 2;
   uint32 srcSamples = src->width / 2;
   // The start is rounded down to an even row so that a box beginning on an odd row still updates
   // the chroma row it shares. With y 3 and h 2 the test is 2 + 2m < 5, which visits destination
   // chroma rows 1 and 2.
   for (uint32 m = 0; (box->y & ~1u) + 2 * m < box->y + box->h; m++) {
      uint32 sr = box->srcy / 2 + m;
      uint32 dr = box->y / 2 + m;
      if (sr >= srcRows || dr >= dstRows) {
         break;
      }
      // The end rounds down as well: x 1 with w 4 copies samples 0 and 1, while x 0 with w 3
      // copies only sample 0.
      for (uint32 i = 0; box->x / 2 + i < (box->x + box->w) / 2; i++) {
         uint32 ss = box->srcx / 2 + i;
         uint32 ds = box->x / 2 + i;
         if (ss >= srcSamples) {
            break;
         }
         // The plane numbers look crossed because YV12 stores V as plane 0 and U as plane 1, while
         // NV12 puts the U byte first.
         if (src->format == SVGA3D_YV12) {
            uint8 *uv = NV12Chroma(dst, ds, dr);
            uv[0] = *YV12Chroma(src, 1, ss, sr);
            uv[1] = *YV12Chroma(src, 0, ss, sr);
         } else {
            const uint8 *uv = NV12Chroma(src, ss, sr);
            *YV12Chroma(dst, 1, ds, dr) = uv[0];
            *YV12Chroma(dst, 0, ds, dr) = uv[1];
         }
      }
   }
}

#if defined(__SSE2__)
/* NV12 rows to YUY2: 16 luma bytes and 8 chroma pairs make 8 macro texels. */
uint32
NV12RowToYUY2Vector(const uint8 *luma, const uint8 *chroma, uint8 *out, uint32 macroTexels)
{
   // Returns how many macro texels were written, a multiple of 8, and leaves up to 7 for the
   // caller. The count passed in must cover only complete macro texels, since each step reads 16
   // luma and 16 chroma bytes.
   uint32 i = 0;
   for (; i + 8 <= macroTexels; i += 8) {
      __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(luma + 2 * (size_t)i));
      __m128i uv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chroma + 2 * (size_t)i));
      // Interleaving the bytes gives Y0 U0 Y1 V0 and so on, which is already YUY2 order. The low
      // halves make the first four macro texels and the high halves the next four.
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * (size_t)i), _mm_unpacklo_epi8(y, uv));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * (size_t)i + 16),
                       _mm_unpackhi_epi8(y, uv));
   }
   return i;
}
#endif

} // namespace

/* ------------------------------------------------------------------------
 * YUV to RGB
 */

uint32
SVGA3dBlt_YUVToXRGB(uint32 y, uint32 u, uint32 v)
{
   // Fixed-point arithmetic with 8 fraction bits. Luma is offset by 16 and chroma is centred on
   // 128, so y 16 with neutral chroma gives 0, and y 235 gives 298 * 219 = 65262, which shifts
   // down to 254.
   int32 k = 298 * ((int32)y - 16);
   int32 d = (int32)u - 128;
   int32 e = (int32)v - 128;
   // Saturated inputs can leave the byte range on either side, and an unclamped value would spill
   // into the neighbouring channel when the word is packed.
   auto clamp = [](int32 c) { return (uint32)(c < 0 ? 0 : c > 255 ? 255 : c); };
   uint32 r = clamp((k + 409 * e) >> 8);
   uint32 g = clamp((k - 100 * d - 208 * e) >> 8);
   uint32 b = clamp((k + 516 * d) >> 8);
   // The top byte of the result stays zero, so converted texels carry no opaque alpha.
   return (r << 16) | (g << 8) | b;
}

/* ------------------------------------------------------------------------
 * Fixed conversions
 */

void
SVGA3dBltPath_RasterConv(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                         const SVGA3dVolumeCopyBox *box)
{
   SVGA3dBlt_AssertSliceBox(src, dst, box);
   // The raster call takes the destination surface before the source, but the source coordinates
   // before the destination ones. Keep that order when changing the arguments.
   Raster_ConvertPixels(static_cast<uint8 *>(dst->data), dst->rowPitch,
                        SVGA3dBlt_RasterDepth(dst->format),
                        static_cast<const uint8 *>(src->data), src->rowPitch,
                        SVGA3dBlt_RasterDepth(src->format), NULL, box->srcx, box->srcy, box->x,
                        box->y, box->w, box->h);
}

void
SVGA3dBltPath_X8D24ToR24X8(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                           const SVGA3dVolumeCopyBox *box)
{
   SVGA3dBlt_AssertSliceBox(src, dst, box);
   // The upper 24 bits move down and the low byte is dropped, leaving zero in the top byte:
   // 0xabcdef12 becomes 0x00abcdef.
   ForEachWord(src, dst, box, [](uint32 w) { return w >> 8; }, VECTOR_OP(_mm_srli_epi32(v, 8)));
}

void
SVGA3dBltPath_RGBA32ToRGB32(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                            const SVGA3dVolumeCopyBox *box)
{
   SVGA3dBlt_AssertSliceBox(src, dst, box);
   ASSERT(Desc(src->format)->bytesPerBlock == 16 && Desc(dst->format)->bytesPerBlock == 12);
   // The first three channels are copied as raw bits and the fourth is dropped. No value is
   // interpreted, so float and integer formats share this path.
   ForEachTexel(src, dst, box, 16, 12, [](const uint8 *s, uint8 *d) { memcpy(d, s, 12); });
}

void
SVGA3dBltPath_RGB32ToRGBA32(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                            const SVGA3dVolumeCopyBox *box)
{
   SVGA3dBlt_AssertSliceBox(src, dst, box);
   ASSERT(Desc(src->format)->bytesPerBlock == 12 && Desc(dst->format)->bytesPerBlock == 16);
   // The added fourth channel must hold one in the destination's own representation: the integer
   // 1, or for the float format the bit pattern of 1.0f, 0x3f800000. Storing an integer 1 in a
   // float channel would give a tiny denormal.
   uint32 one = 1;
   if (dst->format == SVGA3D_R32G32B32A32_FLOAT) {
      float f = 1.0f;
      memcpy(&one, &f, 4);
   }
   ForEachTexel(src, dst, box, 12, 16, [one](const uint8 *s, uint8 *d) {
      memcpy(d, s, 12);
      Util_Store32(d + 12, one);
   });
}

// Unpacks each 16-bit texel into fields and widens them to 8 bits, so full intensity stays 255.
// For example, 0xf800 in R5G6B5 gives red 255, green 0, blue 0 and alpha 255.
void
SVGA3dBltPath_RGB16bppToABGR32bpp(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                                  const SVGA3dVolumeCopyBox *box)
{
   SVGA3dBlt_AssertSliceBox(src, dst, box);
   RGB16Kind kind = RGB16KindOf(src->format);
   ForEachTexel(src, dst, box, 2, 4, [kind](const uint8 *s, uint8 *d) {
      uint32 p = Util_Load16(s);
      uint32 r, g, b, a;
      switch (kind) {
      case RGB16_R5G6B5:
         r = Expand5(p >> 11);
         g = Expand6((p >> 5) & 0x3f);
         b = Expand5(p & 0x1f);
         a = 255;
         break;
      case RGB16_X1R5G5B5:
      case RGB16_A1R5G5B5:
         r = Expand5((p >> 10) & 0x1f);
         g = Expand5((p >> 5) & 0x1f);
         b = Expand5(p & 0x1f);
         // The top bit counts as alpha only for A1R5G5B5. For X1R5G5B5 it is ignored and the texel
         // becomes opaque.
         a = kind == RGB16_X1R5G5B5 || (p & 0x8000) != 0 ? 255 : 0;
         break;
      default:
         a = Expand4(p >> 12);
         r = Expand4((p >> 8) & 0xf);
         g = Expand4((p >> 4) & 0xf);
         b = Expand4(p & 0xf);
         break;
      }
      // Blue goes to the lowest address. SVGA3dBltPath_ABGR8ToRGB16bpp reads red from that
      // position, so the two functions are not inverses in byte order.
      d[0] = (uint8)b;
      d[1] = (uint8)g;
      d[2] = (uint8)r;
      d[3] = (uint8)a;
   });
}

// Narrows by dropping the low bits of each channel, without rounding or dithering. In R5G6B5, red
// 255, green 128, blue 7 packs as 31, 32, 0, which is 0xfc00.
void
SVGA3dBltPath_ABGR8ToRGB16bpp(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                              const SVGA3dVolumeCopyBox *box)
{
   SVGA3dBlt_AssertSliceBox(src, dst, box);
   RGB16Kind kind = RGB16KindOf(dst->format);
   ForEachTexel(src, dst, box, 4, 2, [kind](const uint8 *s, uint8 *d) {
      uint32 r = s[0], g = s[1], b = s[2], a = s[3];
      uint32 p;
      switch (kind) {
      case RGB16_R5G6B5:
         p = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
         break;
      case RGB16_X1R5G5B5:
      case RGB16_A1R5G5B5:
         // Alpha is reduced to one bit by a threshold: 15 leaves the top bit clear and 16 sets it.
         // The X1 layout receives the same bit.
         p = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3) | (a >= 16 ? 0x8000 : 0);
         break;
      default:
         p = ((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4);
         break;
      }
      Util_Store16(d, p);
   });
}

void
SVGA3dBltPath_L8A8ToARGB32bpp(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                              const SVGA3dVolumeCopyBox *box)
{
   SVGA3dBlt_AssertSliceBox(src, dst, box);
   ForEachTexel(src, dst, box, 2, 4, [](const uint8 *s, uint8 *d) {
      // Luminance is replicated into all three colour bytes, so the order of red and blue does not
      // matter here.
      d[0] = d[1] = d[2] = s[0];
      d[3] = s[1];
   });
}

void
SVGA3dBltPath_XRGB8ToARGB8(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                           const SVGA3dVolumeCopyBox *box)
{
   SVGA3dBlt_AssertSliceBox(src, dst, box);
   // The source's unused top byte may hold anything, so it is forced to ones: 0x00123456 becomes
   // 0xff123456.
   ForEachWord(src, dst, box, [](uint32 w) { return w | 0xff000000u; },
               VECTOR_OP(_mm_or_si128(v, _mm_set1_epi32((int)0xff000000u))));
}

#if defined(__SSE2__)
namespace {

/* Bytes 0 and 2 of each word exchanged by one byte shuffle, four words at a time. */
__attribute__((target("ssse3"))) void
RBSwapRowsShuffle(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                  const SVGA3dVolumeCopyBox *box)
{
   // Each entry names the source byte for that output position, so 2, 1, 0, 3 swaps the outer
   // colour bytes of a word and keeps its fourth byte in place.
   const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
   for (uint32 j = 0; j < box->h; j++) {
      const uint8 *__restrict s = SVGA3dBlt_SrcTexel(src, box->srcx, box->srcy + j, 4);
      uint8 *__restrict d = SVGA3dBlt_DstTexel(dst, box->x, box->y + j, 4);
      size_t bytes = 4 * (size_t)box->w;
      size_t i = 0;
      for (; i + 16 <= bytes; i += 16) {
         __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
         _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), _mm_shuffle_epi8(v, order));
      }
      for (; i < bytes; i += 4) {
         d[i] = s[i + 2];
         d[i + 1] = s[i + 1];
         d[i + 2] = s[i];
         d[i + 3] = s[i + 3];
      }
   }
}

// The shuffle routine is compiled for SSSE3 even when the rest of the build is not, so it may run
// only after this check. Until this initializer has run the flag reads false, and callers then
// take the word path, which gives the same result.
const bool kHasShuffle = [] {
   __builtin_cpu_init(); /* this may run before the library's own constructor */
   return __builtin_cpu_supports("ssse3") != 0;
}();

} // namespace
#endif

void
SVGA3dBltPath_RBSwap32(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                       const SVGA3dVolumeCopyBox *box)
{
   SVGA3dBlt_AssertSliceBox(src, dst, box);
#if defined(__SSE2__)
   if (kHasShuffle) {
      RBSwapRowsShuffle(src, dst, box);
      return;
   }
#endif
   ForEachWord(
      src, dst, box,
      [](uint32 w) { return (w & 0xff00ff00u) | ((w >> 16) & 0xffu) | ((w & 0xffu) << 16); },
      VECTOR_OP(_mm_or_si128(
         _mm_and_si128(v, _mm_set1_epi32((int)0xff00ff00u)),
         _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), _mm_set1_epi32(0xff)),
                      _mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0xff)), 16)))));
}

// Rebuilds the third component of a unit vector from two signed ones, where 127 stands for 1.0 and
// 127 squared is 16129. With u 100 and v 50, rest is 3629 and w is 60.
void
SVGA3dBltPath_CVU8ToQWVU8(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                          const SVGA3dVolumeCopyBox *box)
{
   SVGA3dBlt_AssertSliceBox(src, dst, box);
   ForEachTexel(src, dst, box, 2, 4, [](const uint8 *s, uint8 *d) {
      int32 u = (int8)s[0];
      int32 v = (int8)s[1];
      int32 rest = 16129 - u * u - v * v;
      // Pairs longer than a unit vector make rest negative, as u -128 does by itself (16129 -
      // 16384), so it is held at zero before the root. The result stays within 0 to 127 and fits a
      // signed byte.
      int32 w = (int32)std::nearbyint(std::sqrt((double)(rest > 0 ? rest : 0)));
      d[0] = (uint8)u;
      d[1] = (uint8)v;
      d[2] = (uint8)w;
      d[3] = 127;
   });
}

/* ------------------------------------------------------------------------
 * Video formats
 */

void
SVGA3dBltPath_VideoSwizzle(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                           const SVGA3dVolumeCopyBox *box)
{
   SVGA3dBlt_AssertSliceBox(src, dst, box);
   SVGA3dVolumeCopyBox b;
   // The box is widened because two texels share one chroma pair and cannot be converted
   // separately. Texels just outside the requested box may therefore be written too.
   if (!WidenToBlocks(src, dst, box, SVGA3D_YUY2, &b)) {
      return;
   }
   ASSERT(b.x % 2 == 0);
   uint32 srcx = b.srcx & ~1u;
   /*
    * A width left odd by an image's odd edge is converted too: its last
    * texel fills only the first half of its macro texel (Y0 and the shared
    * chroma), and the destination's second texel there is kept.
    */
   uint32 pairs = b.w / 2;
   PackedOrder so = PackedOrderOf(src->format);
   PackedOrder dO = PackedOrderOf(dst->format);
   for (uint32 j = 0; j < b.h; j++) {
      // Rows are addressed in macro texels: x is halved and each unit is 4 bytes.
      const uint8 *s = SVGA3dBlt_SrcTexel(src, srcx / 2, b.srcy + j, 4);
      uint8 *d = SVGA3dBlt_DstTexel(dst, b.x / 2, b.y + j, 4);
      for (uint32 i = 0; i < pairs; i++) {
         // Swapping the bytes within each 16-bit half turns Y0 U Y1 V into U Y0 V Y1, and the same
         // swap turns it back, so the loop needs no direction. For example, 0x44332211 becomes
         // 0x33441122.
         uint32 m = Util_Load32(s + 4 * (size_t)i);
         Util_Store32(d + 4 * (size_t)i, ((m & 0x00ff00ffu) << 8) | ((m >> 8) & 0x00ff00ffu));
      }
      if (b.w % 2 != 0) {
         const uint8 *sm = s + 4 * (size_t)pairs;
         uint8 *dm = d + 4 * (size_t)pairs;
         dm[dO.y0] = sm[so.y0];
         dm[dO.u] = sm[so.u];
         dm[dO.v] = sm[so.v];
      }
   }
}

// This and the YUY2 entry point share one body. The byte order follows src->format, not which of
// the two was called.
void
SVGA3dBltPath_UYVYToXRGB8(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                          const SVGA3dVolumeCopyBox *box)
{
   PackedToXRGB8(src, dst, box);
}

void
SVGA3dBltPath_YUY2ToXRGB8(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                          const SVGA3dVolumeCopyBox *box)
{
   PackedToXRGB8(src, dst, box);
}

void
SVGA3dBltPath_YV12ToXRGB8(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                          const SVGA3dVolumeCopyBox *box)
{
   SVGA3dBlt_AssertSliceBox(src, dst, box);
   ASSERT(src->width % 2 == 0 && src->height % 2 == 0 && src->depth == 1);
   SVGA3dExtent extent = SVGA3dImage_Extent(src);
   uint32 packedPitch = SVGA3dSurface_GetRowPitch(Desc(SVGA3D_YV12), &extent);
   // The direct path derives its plane positions from the width alone, so it needs tightly packed
   // rows and a box covering the whole source. Padded rows or partial boxes go to the generic
   // block path.
   Bool whole = src->rowPitch == packedPitch && box->srcx == 0 && box->srcy == 0 &&
                box->w == src->width && box->h == src->height;
   if (!whole) {
      SVGA3dBlt_CountPath(SVGA3DBLT_PATH_GENERIC_BLOCK);
      SVGA3dBltPath_GenericBlock(src, dst, box);
      return;
   }

   uint32 width = src->width;
   uint32 height = src->height;
   const uint8 *luma = static_cast<const uint8 *>(src->data);
   // V comes before U, and each chroma plane is a quarter of the luma size. For an 8x4 image V
   // starts at byte 32 and U at byte 40.
   const uint8 *vPlane = luma + (size_t)width * height;
   const uint8 *uPlane = vPlane + (size_t)(height / 2) * (width / 2);
   for (uint32 j = 0; j < box->h; j++) {
      const uint8 *y = luma + (size_t)j * width;
      // Dividing j by two makes each pair of luma rows read the same chroma row. The inner loop
      // does likewise for each pair of columns, and the even size asserted above leaves no odd
      // column over.
      const uint8 *u = uPlane + (size_t)(j / 2) * (width / 2);
      const uint8 *v = vPlane + (size_t)(j / 2) * (width / 2);
      uint8 *d = SVGA3dBlt_DstTexel(dst, box->x, box->y + j, 4);
      for (uint32 i = 0; i < box->w / 2; i++) {
         Util_Store32(d + 8 * (size_t)i, SVGA3dBlt_YUVToXRGB(y[2 * i], u[i], v[i]));
         Util_Store32(d + 8 * (size_t)i + 4, SVGA3dBlt_YUVToXRGB(y[2 * i + 1], u[i], v[i]));
      }
   }
}

void
SVGA3dBltPath_YV12ToNV12(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                         const SVGA3dVolumeCopyBox *box)
{
   SVGA3dBlt_AssertSliceBox(src, dst, box);
   ASSERT(src->format == SVGA3D_YV12 && dst->format == SVGA3D_NV12);
   // An even source size means that every source chroma sample belongs to a full 2x2 group of luma
   // texels.
   ASSERT(src->width % 2 == 0 && src->height % 2 == 0);
   PlanarChromaCopy(src, dst, box);
}

void
SVGA3dBltPath_NV12ToYV12(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                         const SVGA3dVolumeCopyBox *box)
{
   SVGA3dBlt_AssertSliceBox(src, dst, box);
   ASSERT(src->format == SVGA3D_NV12 && dst->format == SVGA3D_YV12);
   ASSERT(src->width % 2 == 0 && src->height % 2 == 0);
   PlanarChromaCopy(src, dst, box);
}

// Converts between packed and planar YUV in either direction. The planar side is reached through
// pointers from SVGA3dImage_YUVSamples, so the loop does not depend on how that format arranges
// its planes.
void
SVGA3dBltPath_PlanarSwizzle(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                            const SVGA3dVolumeCopyBox *box)
{
   SVGA3dBlt_AssertSliceBox(src, dst, box);
   SVGA3dVolumeCopyBox b;
   if (!WidenToBlocks(src, dst, box, SVGA3D_NV12, &b)) {
      return;
   }
   // An even origin on both sides keeps luma pairs and their chroma in step. The width and height
   // may still be odd after clipping.
   ASSERT(b.x % 2 == 0 && b.y % 2 == 0 && b.srcx % 2 == 0 && b.srcy % 2 == 0);
   ASSERT(b.z == 0 && b.d == 1);

   /*
    * Row by row and macro texel by macro texel, so that a last odd row or
    * column that an odd packed image leaves is converted as well: a lone
    * row takes (planar to packed) or gives (packed to planar) its pair's
    * chroma alone, and a lone column fills only the first half of its
    * macro texel.
    */
   Bool toPacked = SVGA3dSurface_IsPlanarFormat(src->format);
   const SVGA3dBltImage *packed = toPacked ? dst : src;
   PackedOrder o = PackedOrderOf(packed->format);
   // Rounding up includes a trailing half macro texel: a width of 5 gives 3 macro texels, with
   // lastHalf set for the third.
   uint32 macroTexels = (b.w + 1) / 2;
   Bool lastHalf = b.w % 2 != 0;

   for (uint32 j = 0; j < b.h; j++) {
      uint32 i = 0;
#if defined(__SSE2__)
      if (src->format == SVGA3D_NV12 && dst->format == SVGA3D_YUY2) {
         const uint8 *luma = SVGA3dBlt_SrcTexel(src, b.srcx, b.srcy + j, 1);
         // Two consecutive luma rows divide down to the same chroma row, so each chroma row is
         // expanded into both packed rows.
         const uint8 *chroma = NV12Chroma(src, b.srcx / 2, (b.srcy + j) / 2);
         uint8 *out = SVGA3dBlt_DstTexel(dst, b.x / 2, b.y + j, 4);
         // Only complete pairs are passed, so the vector code cannot write the second luma of a
         // trailing half macro texel. The scalar loop resumes at i and finishes the rest of the
         // row.
         i = NV12RowToYUY2Vector(luma, chroma, out, b.w / 2);
      }
#endif
      for (; i < macroTexels; i++) {
         Bool second = !(lastHalf && i == macroTexels - 1);
         if (toPacked) {
            SVGA3dYUVSamples p = SVGA3dImage_YUVSamples(src, static_cast<uint8 *>(src->data),
                                                        b.srcx + 2 * i, b.srcy + j);
            uint8 *m = SVGA3dBlt_DstTexel(dst, b.x / 2 + i, b.y + j, 4);
            m[o.y0] = p.y[0];
            m[o.u] = *p.u;
            m[o.v] = *p.v;
            if (second) {
               m[o.y1] = p.y[1];
            }
         } else {
            const uint8 *m = SVGA3dBlt_SrcTexel(src, b.srcx / 2 + i, b.srcy + j, 4);
            // Both rows of a pair store their chroma into the same planar samples. As rows run top
            // to bottom, the lower row's U and V remain; nothing is averaged.
            SVGA3dYUVSamples p = SVGA3dImage_YUVSamples(dst, static_cast<uint8 *>(dst->data),
                                                        b.x + 2 * i, b.y + j);
            p.y[0] = m[o.y0];
            if (second) {
               p.y[1] = m[o.y1];
            }
            *p.u = m[o.u];
            *p.v = m[o.v];
         }
      }
   }
}
