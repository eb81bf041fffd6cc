/*
 * Raster conversion and raster operations, the logic-op blit and the
 * alpha blend.
 */
#include "bltTestImage.h"

#include "base/raster.h"
#include "base/util.h"
#include "lib/svga/svgaTile.h"
#include "public/svga3d_blt.h"
#include "public/svga3d_logicops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

using namespace blttest;

namespace {

using Op = std::function<uint8(uint8, uint8)>;

// Paired by CheckRop, these bytes cover all four combinations of a source bit and a destination
// bit within the first three positions, so two operations that differ in their truth tables cannot
// both pass.
const uint8 kSamples[] = { 0x00, 0xff, 0x0f, 0xf0, 0x3c, 0xa5, 0x5a, 0x81 };

/* Applies rop over a 21-byte row (words and a tail) and checks op byte by byte. */
void
CheckRop(uint32 rop, const Op &op)
{
   uint8 src[21], dst[21], want[21];
   for (uint32 i = 0; i < 21; i++) {
      src[i] = kSamples[i % 8];
      // Stepping by 3 visits all eight samples in a different order from the source, and i / 8
      // shifts the pairing in each group of eight.
      dst[i] = kSamples[(i / 8 + i * 3) % 8];
      want[i] = op(src[i], dst[i]);
   }
   // The source position comes before the rop and the destination position after it. The 1 after
   // the pitches is the bytes per pixel, so the width of 21 is in bytes.
   Raster_RectROPCopy(dst, 21, src, 21, 1, 0, 0, rop, 0, 0, 21, 1);
   for (uint32 i = 0; i < 21; i++) {
      ASSERT_EQ(dst[i], want[i]) << "rop 0x" << std::hex << rop << " byte " << std::dec << i;
   }
}

uint8
Div255(uint32 x)
{
   // Rounds x / 255 to nearest. An exact half cannot occur because 255 is odd. With x at most 255
   // x 255 the result fits a byte; for example 200 x 77 = 15400 gives 60.39 and so 60.
   return (uint8)std::floor(x / 255.0 + 0.5);
}

/* Source-over of a premultiplied source scaled by a, in exact rounding. */
uint8
BlendReference(uint8 s, uint8 d, uint8 sa, uint32 a)
{
   // The source alpha is scaled and rounded first, and that rounded value then weights the
   // destination. Merging the products into one division could differ by one from the expected
   // bytes.
   uint32 ea = Div255(sa * a);
   uint32 v = Div255(s * a) + d - Div255(ea * d);
   // The sum can pass 255 when a colour byte exceeds its alpha: s = 128, d = 144 and sa = 0 give
   // 272, which saturates. It cannot go below zero, since the amount subtracted is never more than
   // d.
   return (uint8)std::min(v, 255u);
}

} // namespace

TEST(Raster, OperationsFollowTheirTruthTables)
{
   // In the codes from 0x100 up, the low byte is a truth table whose bit index is made of pattern,
   // source and destination, with destination lowest. Equal nibbles mean the pattern has no
   // effect. 0x144 sets bits 2 and 6, where source is 1 and destination 0, and so is s & ~d.
   struct Case {
      uint32 rop;
      Op op;
   } cases[] = {
      { RASTER_GX_CLEAR, [](uint8, uint8) { return (uint8)0; } },
      { RASTER_GX_AND, [](uint8 s, uint8 d) { return (uint8)(s & d); } },
      { RASTER_GX_AND_REVERSE, [](uint8 s, uint8 d) { return (uint8)(s & ~d); } },
      { RASTER_GX_COPY, [](uint8 s, uint8) { return s; } },
      { RASTER_GX_AND_INVERTED, [](uint8 s, uint8 d) { return (uint8)(~s & d); } },
      { RASTER_GX_NOOP, [](uint8, uint8 d) { return d; } },
      { RASTER_GX_XOR, [](uint8 s, uint8 d) { return (uint8)(s ^ d); } },
      { RASTER_GX_OR, [](uint8 s, uint8 d) { return (uint8)(s | d); } },
      { RASTER_GX_NOR, [](uint8 s, uint8 d) { return (uint8) ~(s | d); } },
      { RASTER_GX_EQUIV, [](uint8 s, uint8 d) { return (uint8) ~(s ^ d); } },
      { RASTER_GX_INVERT, [](uint8, uint8 d) { return (uint8)~d; } },
      { RASTER_GX_OR_REVERSE, [](uint8 s, uint8 d) { return (uint8)(s | ~d); } },
      { RASTER_GX_COPY_INVERTED, [](uint8 s, uint8) { return (uint8)~s; } },
      { RASTER_GX_OR_INVERTED, [](uint8 s, uint8 d) { return (uint8)(~s | d); } },
      { RASTER_GX_NAND, [](uint8 s, uint8 d) { return (uint8) ~(s & d); } },
      { RASTER_GX_SET, [](uint8, uint8) { return (uint8)0xff; } },
      /* Three-operand codes that do not depend on the pattern. */
      { 0x100, [](uint8, uint8) { return (uint8)0; } },
      { 0x111, [](uint8 s, uint8 d) { return (uint8) ~(s | d); } },
      { 0x122, [](uint8 s, uint8 d) { return (uint8)(~s & d); } },
      { 0x133, [](uint8 s, uint8) { return (uint8)~s; } },
      { 0x144, [](uint8 s, uint8 d) { return (uint8)(s & ~d); } },
      { 0x155, [](uint8, uint8 d) { return (uint8)~d; } },
      { 0x166, [](uint8 s, uint8 d) { return (uint8)(s ^ d); } },
      { 0x177, [](uint8 s, uint8 d) { return (uint8) ~(s & d); } },
      { 0x188, [](uint8 s, uint8 d) { return (uint8)(s & d); } },
      { 0x199, [](uint8 s, uint8 d) { return (uint8) ~(s ^ d); } },
      { 0x1aa, [](uint8, uint8 d) { return d; } },
      { 0x1bb, [](uint8 s, uint8 d) { return (uint8)(~s | d); } },
      { 0x1cc, [](uint8 s, uint8) { return s; } },
      { 0x1dd, [](uint8 s, uint8 d) { return (uint8)(s | ~d); } },
      { 0x1ee, [](uint8 s, uint8 d) { return (uint8)(s | d); } },
      { 0x1ff, [](uint8, uint8) { return (uint8)0xff; } },
   };
   for (const Case &c : cases) {
      CheckRop(c.rop, c.op);
   }
}

TEST(Raster, OperationsInsideOneBufferOverlap)
{
   // Both directions are needed. With shift 1 a front-to-back pass would overwrite byte 17 before
   // reading it as a source, and with shift -1 a back-to-front pass has the same problem. A shift
   // of 8 overlaps at a distance where wider steps might be used.
   for (int shift : { 1, -1, 8, -8 }) {
      std::vector<uint8> buf(64), ref;
      for (uint32 i = 0; i < 64; i++) {
         // 37 is odd, so the 64 bytes are all different and a byte taken from the wrong place is
         // noticed.
         buf[i] = (uint8)(i * 37 + 11);
      }
      ref = buf;
      // The expected result uses the source as it was before the operation began, so it is copied
      // out before ref is changed.
      std::vector<uint8> src(ref.begin() + 16, ref.begin() + 48);
      for (uint32 i = 0; i < 32; i++) {
         ref[16 + shift + i] ^= src[i];
      }
      Raster_RectROPCopy(buf.data(), 64, buf.data(), 64, 1, 16, 0, RASTER_GX_XOR, 16 + shift, 0,
                         32, 1);
      EXPECT_EQ(buf, ref) << shift;
   }
}

TEST(Raster, DepthConversion)
{
   // Widening repeats the top bits: in 0x8410 red 16 becomes 16 x 8 + 4 = 0x84 and green 32
   // becomes 32 x 4 + 2 = 0x82. Narrowing drops low bits, so 0x07 in blue becomes 0. Widening to
   // 32 bits sets the top byte to 0xff whatever bit 15 held, while a copy at equal depth keeps all
   // bits, 0x12 and bit 15 included.
   struct Case {
      uint32 srcDepth;
      uint32 in;
      uint32 dstDepth;
      uint32 out;
   } cases[] = {
      { 16, 0xffff, 32, 0xffffffff },
      { 16, 0x8410, 32, 0xff848284 },
      { 16, 0x0000, 32, 0xff000000 },
      { 15, 0xffff, 32, 0xffffffff },
      { 15, 0x7c00, 32, 0xffff0000 },
      { 32, 0x12ffffff, 16, 0xffff },
      { 32, 0x00ff8007, 16, 0xfc00 },   /* truncation */
      { 32, 0xffffffff, 15, 0x7fff },   /* bit 15 stays clear */
      { 32, 0x000807f8, 15, 0x041f },
      { 16, 0x07e0, 15, 0x03e0 },
      { 15, 0x03e0, 16, 0x07e0 },
      { 15, 0x0210, 16, 0x0430 },     /* green 16 of 31 is 33 of 63 */
      { 32, 0x12345678, 32, 0x12345678 },
      { 15, 0x8123, 15, 0x8123 },
   };
   for (const Case &c : cases) {
      // The 0xcd fill makes a destination byte that was never written visible in the result.
      uint8 src[4], dst[4] = { 0xcd, 0xcd, 0xcd, 0xcd };
      memcpy(src, &c.in, 4);
      Raster_ConvertPixels(dst, 4, c.dstDepth, src, 4, c.srcDepth, nullptr, 0, 0, 0, 0, 1, 1);
      // Depths 15 and 16 both occupy two bytes, so they share the 16-bit load.
      uint32 got = c.dstDepth == 32 ? Util_Load32(dst) : Util_Load16(dst);
      EXPECT_EQ(got, c.out) << c.srcDepth << " -> " << c.dstDepth << " of 0x" << std::hex
                            << c.in;
   }
}

TEST(Raster, TilesOfARow)
{
   // Each tile is one row high and rows are split separately: 3 x 2 with a limit of 2 gives 2, 1
   // for the first row and 2, 1 again for the second.
   struct Case {
      uint32 width, height, maxTile;
      std::vector<uint32> widths;
   } cases[] = {
      { 5000, 1, 4096, { 4096, 904 } },
      { 4096, 2, 4096, { 4096, 4096 } },
      { 3, 2, 2, { 2, 1, 2, 1 } },
      { 1, 1, 8192, { 1 } },
   };
   for (const Case &c : cases) {
      SVGATileWalk walk;
      std::vector<uint32> widths;
      uint32 lastY = 0, nextX = 0;
      // Begin already positions the walk on the first tile, so the body runs before Next is
      // called. Its result must be tested, because an empty area has no tile to look at.
      for (Bool more = SVGATile_Begin(&walk, c.width, c.height, c.maxTile); more;
           more = SVGATile_Next(&walk)) {
         // When y changes, the tiles of the finished row must have added up to the full width. The
         // final row has no successor, and the comparison of widths after the loop covers it.
         if (walk.y != lastY) {
            EXPECT_EQ(nextX, c.width);
            nextX = 0;
            lastY = walk.y;
         }
         // Each tile has to start where the previous one ended, which rules out gaps and overlaps
         // within a row.
         EXPECT_EQ(walk.x, nextX);
         nextX += walk.w;
         widths.push_back(walk.w);
      }
      EXPECT_EQ(widths, c.widths) << c.width << "x" << c.height;
   }
   SVGATileWalk walk;
   EXPECT_FALSE(SVGATile_Begin(&walk, 0, 4, 16));
}

TEST(LogicOps, RasterOpCodes)
{
   // A ROP3 code is returned with 0x100 added, so 0x00cc becomes 0x1cc, a form that
   // Raster_RectROPCopy accepts. The added bit also keeps ROP3 code 0 distinct from a plain zero.
   struct Case {
      uint16 op, rop3;
      uint32 code;
   } cases[] = {
      { SVGA3D_LOGICOP_COPY, 0xffff, RASTER_GX_COPY },
      { SVGA3D_LOGICOP_NOT, 0xffff, RASTER_GX_INVERT },
      { SVGA3D_LOGICOP_AND, 0xffff, RASTER_GX_AND },
      { SVGA3D_LOGICOP_OR, 0xffff, RASTER_GX_OR },
      { SVGA3D_LOGICOP_XOR, 0x00cc, RASTER_GX_XOR },   /* the ROP3 field is ignored */
      { SVGA3D_LOGICOP_NXOR, 0xffff, RASTER_GX_EQUIV },
      { SVGA3D_LOGICOP_ROP3, 0x00cc, 0x1cc },
      { SVGA3D_LOGICOP_ROP3, 0x0000, 0x100 },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(SVGA3dLogicOps_RasterOp(c.op, c.rop3), c.code) << c.op << " " << c.rop3;
   }
   EXPECT_EQ(SVGA3dSurface_GetLogicOpsBitsPerPixel(SVGA3D_R5G6B5), 16u);
   EXPECT_EQ(SVGA3dSurface_GetLogicOpsBitsPerPixel(SVGA3D_B8G8R8A8_UNORM_SRGB), 32u);
   EXPECT_EQ(SVGA3dSurface_GetLogicOpsBitsPerPixel(SVGA3D_P8), 8u);
   EXPECT_FALSE(SVGA3dSurface_IsLogicOpsFormat(SVGA3D_FORMAT_INVALID));
   // Channel order counts: the BGRA sRGB format above is given 32 bits, while its RGBA counterpart
   // is refused.
   EXPECT_FALSE(SVGA3dSurface_IsLogicOpsFormat(SVGA3D_R8G8B8A8_UNORM_SRGB));
   EXPECT_TRUE(SVGA3dSurface_IsLogicOpsFormat(SVGA3D_ALPHA8));
}

/*
 * The logic-op blit against a reference made of a converting copy into a
 * scratch image followed by the raster op on the destination's bytes.
 */
TEST(LogicOps, BitBltConvertsThenCombines)
{
   // The operations are bitwise, so fn can be applied to each byte separately and still match an
   // operation on whole 16- or 32-bit texels.
   struct Case {
      uint32 src, dst;
      uint16 op, rop3;
      uint32 width;
      std::function<uint8(uint8, uint8)> fn;
   } cases[] = {
      { SVGA3D_A8R8G8B8, SVGA3D_X8R8G8B8, SVGA3D_LOGICOP_XOR, 0xffff, 9,
        [](uint8 s, uint8 d) { return (uint8)(s ^ d); } },
      { SVGA3D_R5G6B5, SVGA3D_A8R8G8B8, SVGA3D_LOGICOP_COPY, 0xffff, 9,
        [](uint8 s, uint8) { return s; } },
      { SVGA3D_R5G6B5, SVGA3D_A8R8G8B8, SVGA3D_LOGICOP_ROP3, 0x66, 5000,
        [](uint8 s, uint8 d) { return (uint8)(s ^ d); } },
      { SVGA3D_A8R8G8B8, SVGA3D_R5G6B5, SVGA3D_LOGICOP_AND, 0xffff, 9,
        [](uint8 s, uint8 d) { return (uint8)(s & d); } },
      { SVGA3D_X1R5G5B5, SVGA3D_R5G6B5, SVGA3D_LOGICOP_OR, 0xffff, 9,
        [](uint8 s, uint8 d) { return (uint8)(s | d); } },
      { SVGA3D_B8G8R8X8_UNORM, SVGA3D_A1R5G5B5, SVGA3D_LOGICOP_NOT, 0xffff, 9,
        [](uint8, uint8 d) { return (uint8)~d; } },
      { SVGA3D_P8, SVGA3D_P8, SVGA3D_LOGICOP_NXOR, 0xffff, 9,
        [](uint8 s, uint8 d) { return (uint8) ~(s ^ d); } },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::string(SVGA3dUtil_FormatName(c.src)) + " -> " +
                   SVGA3dUtil_FormatName(c.dst));
      TestImage src(c.src, c.width + 2, 4, 1, 3);
      TestImage dst(c.dst, c.width + 1, 5, 1, 2);
      TestImage converted(c.dst, c.width + 1, 5, 1, 2);
      // The same format, size and seed as dst make this a copy of the destination before the blit,
      // used both as an operand and for the untouched border.
      TestImage before(c.dst, c.width + 1, 5, 1, 2);
      src.Fill(41);
      dst.Fill(42);
      before.Fill(42);
      converted.Fill(42);
      // The box goes to (1, 1) in the destination and comes from (2, 0) in the source, c.width by
      // 3 texels. It ends at the last column of both images, so an extra texel per row would run
      // into the row padding.
      SVGA3dVolumeCopyBox box = CopyBox(1, 1, c.width, 3, 2, 0);
      SVGA3dBlt_BltImage(src.ptr(), converted.ptr(), &box);
      SVGA3dLogicOps_BitBlt(src.ptr(), dst.ptr(), c.op, c.rop3, &box);

      uint32 bytes = SVGA3dSurface_GetTexelBytes(c.dst);
      for (uint32 y = 0; y < 5; y++) {
         for (uint32 x = 0; x < c.width + 1; x++) {
            // No upper limit on x is needed because the box reaches the right edge of the
            // destination.
            bool inside = x >= 1 && y >= 1 && y < 4;
            for (uint32 i = 0; i < bytes; i++) {
               uint8 want = inside ? c.fn(converted.Texel(x, y)[i], before.Texel(x, y)[i])
                                   : before.Texel(x, y)[i];
               ASSERT_EQ(dst.Texel(x, y)[i], want) << "(" << x << "," << y << ") byte " << i;
            }
         }
      }
   }
}

TEST(LogicOps, EightBitImagesAgainstColourLeaveTheDestination)
{
   // Mixing an 8-bit format with a 16- or 32-bit one is neither converted nor fatal: the call
   // returns and the destination stays as it was. Two 8-bit images do combine, as the P8 case of
   // BitBltConvertsThenCombines shows.
   struct Pair {
      uint32 src, dst;
   } pairs[] = {
      { SVGA3D_P8, SVGA3D_A8R8G8B8 },
      { SVGA3D_X8R8G8B8, SVGA3D_ALPHA8 },
      { SVGA3D_A8_UNORM, SVGA3D_R5G6B5 },
   };
   for (const Pair &pair : pairs) {
      TestImage src(pair.src, 4, 4);
      TestImage dst(pair.dst, 4, 4);
      std::vector<uint8> before = dst.Snapshot();
      SVGA3dVolumeCopyBox box = CopyBox(0, 0, 4, 4, 0, 0);
      SVGA3dLogicOps_BitBlt(src.ptr(), dst.ptr(), SVGA3D_LOGICOP_COPY, 0xffff, &box);
      EXPECT_EQ(dst.Snapshot(), before);
   }
}

TEST(LogicOps, AlphaBlendAgreesWithExactRounding)
{
   std::mt19937 rng(3);
   // 1000 stands for a constant alpha out of range, which must behave like 255. The values 0 and
   // 255 take their own branches when the source alpha is not used.
   for (uint32 alpha : { 0u, 1u, 77u, 128u, 254u, 255u, 1000u }) {
      for (uint8 useSourceAlpha : { 0, 1 }) {
         for (uint32 dstFormat : { SVGA3D_A8R8G8B8, SVGA3D_X8R8G8B8 }) {
            /* Widths around the four-texel steps. */
            for (uint32 w : { 1u, 3u, 4u, 5u, 8u, 11u }) {
               TestImage src(SVGA3D_A8R8G8B8, w + 1, 2, 1, 4);
               TestImage dst(dstFormat, w + 2, 3);
               TestImage before(dstFormat, w + 2, 3);
               src.Fill(rng());
               // The seed is kept so that dst and before start with identical contents.
               uint32 seed = rng();
               dst.Fill(seed);
               before.Fill(seed);
               SVGA3dVolumeCopyBox box = CopyBox(1, 1, w, 2, 1, 0);
               SVGA3dLogicOps_AlphaBlend(src.ptr(), dst.ptr(), alpha, useSourceAlpha, &box);

               uint32 a = std::min(alpha, 255u);
               for (uint32 y = 0; y < 3; y++) {
                  for (uint32 x = 0; x < w + 2; x++) {
                     // The comparison also covers the columns on both sides of the box and the row
                     // above it, which must keep their old bytes.
                     bool inside = x >= 1 && x <= w && y >= 1;
                     const uint8 *d0 = before.Texel(x, y);
                     for (uint32 i = 0; i < 4; i++) {
                        uint8 want = d0[i];
                        if (inside) {
                           // The box reads source row 0 for destination row 1, hence y - 1, while
                           // the x offsets are equal.
                           const uint8 *s = src.Texel(x, y - 1);
                           if (!useSourceAlpha && a == 255) {
                              want = s[i]; /* a plain copy */
                           } else if (useSourceAlpha || a != 0) {
                              // Without the flag the source counts as opaque: sa = 255 scales to
                              // exactly a, and the source's own alpha byte is blended like a
                              // colour.
                              want = BlendReference(s[i], d0[i], useSourceAlpha ? s[3] : 255, a);
                           }
                        }
                        ASSERT_EQ(dst.Texel(x, y)[i], want)
                           << "alpha " << alpha << " flag " << (int)useSourceAlpha << " w " << w
                           << " (" << x << "," << y << ") byte " << i;
                     }
                  }
               }
            }
         }
      }
   }
}

TEST(LogicOps, AlphaBlendEdgeValues)
{
   TestImage src(SVGA3D_A8R8G8B8, 1, 1);
   TestImage dst(SVGA3D_X8R8G8B8, 1, 1);
   SVGA3dVolumeCopyBox box = CopyBox(0, 0, 1, 1, 0, 0);

   /* Constant alpha 255 with a source alpha of 0: premultiplied source adds. */
   memcpy(src.bytes(), "\x10\x80\xf0\x00", 4);
   memcpy(dst.bytes(), "\x20\x90\x20\x77", 4);
   SVGA3dLogicOps_AlphaBlend(src.ptr(), dst.ptr(), 255, 1, &box);
   EXPECT_EQ(Util_Load32(dst.bytes()), 0x77ffff30u);

   /* Opaque source at full constant alpha replaces, the X byte included. */
   memcpy(src.bytes(), "\x01\x02\x03\xff", 4);
   // The destination still holds the previous result, and the later checks continue from this one,
   // so the order of these steps matters.
   SVGA3dLogicOps_AlphaBlend(src.ptr(), dst.ptr(), 255, 1, &box);
   EXPECT_EQ(Util_Load32(dst.bytes()), 0xff030201u);

   /* Constant alpha 0 leaves the destination, with or without the flag. */
   SVGA3dLogicOps_AlphaBlend(src.ptr(), dst.ptr(), 0, 1, &box);
   EXPECT_EQ(Util_Load32(dst.bytes()), 0xff030201u);
}

TEST(LogicOpsDeathTest, InputsAreCheckedInEveryBuild)
{
   TestImage argb(SVGA3D_A8R8G8B8, 4, 4);
   TestImage xrgb(SVGA3D_X8R8G8B8, 4, 4);
   TestImage half(SVGA3D_R16_FLOAT, 4, 4);
   SVGA3dVolumeCopyBox inside = CopyBox(0, 0, 4, 4, 0, 0);
   // Starting at x = 1 with a width of 4 passes the right edge of a 4-wide image by one column.
   SVGA3dVolumeCopyBox outside = CopyBox(1, 0, 4, 4, 0, 0);
   // The 1x1 area fits easily, so it is the last argument, 2, that makes this box invalid for
   // these images.
   SVGA3dVolumeCopyBox deep = CopyBox(0, 0, 1, 1, 0, 0, 0, 2);

   EXPECT_DEATH(SVGA3dLogicOps_BitBlt(half.ptr(), argb.ptr(), 1, 0xffff, &inside), "VERIFY");
   EXPECT_DEATH(SVGA3dLogicOps_BitBlt(argb.ptr(), argb.ptr(), 1, 0xffff, &outside), "VERIFY");
   EXPECT_DEATH(SVGA3dLogicOps_BitBlt(argb.ptr(), xrgb.ptr(), 1, 0xffff, &deep), "VERIFY");
   // The images and box are the same valid ones used elsewhere in this test, so the operation
   // number 8 is what gets refused.
   EXPECT_DEATH(SVGA3dLogicOps_BitBlt(argb.ptr(), xrgb.ptr(), 8, 0xffff, &inside), "VERIFY");
   EXPECT_DEATH(SVGA3dLogicOps_BitBlt(argb.ptr(), xrgb.ptr(), 1, 0xffff, nullptr), "VERIFY");
   // The source of a blend must have an alpha channel format even when the flag is 0. X8R8G8B8 is
   // refused here as a source, though AlphaBlendAgreesWithExactRounding uses it as a destination.
   EXPECT_DEATH(SVGA3dLogicOps_AlphaBlend(xrgb.ptr(), argb.ptr(), 128, 0, &inside), "VERIFY");
   EXPECT_DEATH(SVGA3dLogicOps_AlphaBlend(argb.ptr(), half.ptr(), 128, 0, &inside), "VERIFY");
   EXPECT_DEATH(SVGA3dLogicOps_AlphaBlend(argb.ptr(), xrgb.ptr(), 128, 0, &outside), "VERIFY");
}
