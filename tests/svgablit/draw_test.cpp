/*
 * Pixel access: channel encodings, the special formats, video plane
 * addressing, zeroing, the sRGB curves and the YUV conversion.
 */
#include "bltTestImage.h"

#include "public/svga3d_draw.h"
#include "public/svga3d_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace blttest;

namespace {

const SVGA3dFormatDesc *
Desc(uint32 format)
{
   return SVGA3dSurface_LookupFormat(format);
}

SDrawColor
Color(float r, float g, float b, float a)
{
   return SDrawColor{ r, g, b, a };
}

/* The bytes PutRaw stores for a colour, over a texel that starts as fill. */
std::vector<uint8>
Put(uint32 format, SDrawColor c, uint8 fill = 0)
{
   // The buffer is exactly one block long, so comparing the returned vector as a whole also pins
   // the texel's size. A nonzero fill shows which bits PutRaw leaves alone, as the X8R8G8B8 check
   // does with 0x5a.
   std::vector<uint8> texel(Desc(format)->bytesPerBlock, fill);
   SDraw_PutRaw(texel.data(), Desc(format), &c);
   return texel;
}

uint32
Word(const std::vector<uint8> &bytes)
{
   // Starting from zero widens short texels: a one-byte texel 0x81 compares as 0x00000081. Texels
   // longer than four bytes lose everything past byte 3, so a caller interested in later bytes,
   // such as the stencil of D32_FLOAT_S8X24, has to index the vector itself.
   uint32 w = 0;
   memcpy(&w, bytes.data(), std::min<size_t>(4, bytes.size()));
   return w;
}

SDrawColor
Get(uint32 format, uint64 bits)
{
   // The low byte of bits becomes byte 0 of the texel on a little-endian host, so 0xff0080ff reads
   // as the bytes ff, 80, 00, ff. Bytes 8 to 15 stay zero, which gives GetRaw defined memory for
   // texels wider than the 64-bit argument.
   uint8 texel[16] = {};
   memcpy(texel, &bits, 8);
   return SDraw_GetRaw(texel, Desc(format));
}

float
Bits(uint32 u)
{
   // Copying the bytes yields a float with an exact bit pattern, which the signalling NaN cases
   // need, and avoids the undefined behaviour of reading a uint32 through a float pointer.
   float f;
   memcpy(&f, &u, 4);
   return f;
}

void
ExpectColor(const SDrawColor &got, const SDrawColor &want, float tolerance = 1e-6f)
{
   // These are EXPECT checks rather than ASSERT, so one wrong channel does not hide the state of
   // the other three.
   EXPECT_TRUE(Near(got.r, want.r, tolerance)) << got.r << " vs " << want.r;
   EXPECT_TRUE(Near(got.g, want.g, tolerance)) << got.g << " vs " << want.g;
   EXPECT_TRUE(Near(got.b, want.b, tolerance)) << got.b << " vs " << want.b;
   EXPECT_TRUE(Near(got.a, want.a, tolerance)) << got.a << " vs " << want.a;
}

bool
IsUnitBlock(uint32 format)
{
   // GetRaw and PutRaw take a texel and no coordinates, so the round trip is confined to formats
   // where one block is one pixel.
   const SVGA3dFormatDesc *d = Desc(format);
   return d->blockWidth == 1 && d->blockHeight == 1 && d->blockDepth == 1;
}

} // namespace

TEST(SDrawFormats, SupportedFormats)
{
   struct Case {
      uint32 format;
      bool supported;
   } cases[] = {
      { SVGA3D_BUFFER, false },
      { SVGA3D_FORMAT_DEAD1, false },
      { SVGA3D_FORMAT_DEAD2, false },
      { SVGA3D_R8G8B8A8_TYPELESS, false },
      { SVGA3D_R32G8X24_TYPELESS, false },
      { SVGA3D_P8, false },
      { SVGA3D_R8G8_B8G8_UNORM, false },
      { SVGA3D_G8R8_G8B8_UNORM, false },
      { SVGA3D_DXT1, false },
      { SVGA3D_BC7_UNORM, false },
      { SVGA3D_BC6H_UF16, false },
      { SVGA3D_R9G9B9E5_SHAREDEXP, false },
      { SVGA3D_A8R8G8B8, true },
      { SVGA3D_R11G11B10_FLOAT, true },
      { SVGA3D_R16_FLOAT, true },
      { SVGA3D_ARGB_S23E8, true },
      { SVGA3D_R32_FLOAT_X8X24, true },
      { SVGA3D_D32_FLOAT_S8X24_UINT, true },
      { SVGA3D_Z_D24S8, true },
      { SVGA3D_LUMINANCE4_ALPHA4, true },
      { SVGA3D_BUMPL6V5U5, true },
      { SVGA3D_A2W10V10U10, true },
      { SVGA3D_CxV8U8, true },
      { SVGA3D_AYUV, true },
      { SVGA3D_YUY2, true },
      { SVGA3D_UYVY, true },
      { SVGA3D_NV12, true },
      { SVGA3D_YV12, true },
      { SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, true },
   };
   for (const Case &c : cases) {
      // The != 0 turns the library's Bool into a C++ bool before it is compared with the table.
      EXPECT_EQ(SDraw_IsFormatSupported(c.format) != 0, c.supported)
         << SVGA3dUtil_FormatName(c.format);
      // Get and put support are compared with the general answer directly, so a format that could
      // be read but not written would fail here.
      EXPECT_EQ(SDraw_CanGet(c.format), SDraw_IsFormatSupported(c.format));
      EXPECT_EQ(SDraw_CanPut(c.format), SDraw_IsFormatSupported(c.format));
   }
}

/*
 * For every supported format with 1x1 blocks, a texel read, written back
 * and read again gives the same colour: encode and decode agree on every
 * channel's position, width and kind.
 */
TEST(SDrawRoundTrip, EveryUnitFormatReencodesWhatItReads)
{
   // The fixed seed, with a generator whose sequence the C++ standard defines, makes a failing
   // texel reproducible.
   std::mt19937_64 rng(7);
   for (uint32 format = 1; format < SVGA3D_FORMAT_MAX; format++) {
      if (!SDraw_IsFormatSupported(format) || !IsUnitBlock(format)) {
         continue;
      }
      /* The YUV matrix is not exactly invertible in 8 bits. */
      float tolerance = format == SVGA3D_AYUV ? 3.0f / 255 : 2e-6f;
      uint32 bytes = Desc(format)->bytesPerBlock;
      int checked = 0;
      // Random bytes in a float format may decode to NaN and be skipped, hence up to 200 attempts
      // to collect 64 usable texels.
      for (int n = 0; n < 200 && checked < 64; n++) {
         uint8 texel[16];
         for (uint8 &b : texel) {
            b = (uint8)rng();
         }
         SDrawColor first = SDraw_GetRaw(texel, Desc(format));
         if (std::isnan(first.r) || std::isnan(first.g) || std::isnan(first.b) ||
             std::isnan(first.a)) {
            continue; /* Not every NaN survives a small-float encoding. */
         }
         // Padding bits are not carried over from the random texel, and two codes can decode alike
         // (0x80 and 0x81 are both -1 in R8_SNORM). The test therefore compares the decoded
         // colours and not the bytes.
         uint8 again[16] = {};
         SDraw_PutRaw(again, Desc(format), &first);
         SDrawColor second = SDraw_GetRaw(again, Desc(format));
         // The tolerance is relative for large values and absolute below 1. If the largest channel
         // is 1e20, the allowed distance is 2e-6 x 1e20 = 2e14, because float spacing grows with
         // the magnitude.
         float scale = std::max({ 1.0f, std::fabs(first.r), std::fabs(first.g),
                                  std::fabs(first.b), std::fabs(first.a) });
         // An infinite scale would make the bound infinite, and any result would then pass.
         if (std::isinf(scale)) {
            scale = 1.0f;
         }
         ASSERT_LE(ColorDistance(first, second), tolerance * scale)
            << SVGA3dUtil_FormatName(format) << " texel bytes " << bytes;
         checked++;
      }
      // This keeps the test from passing without a comparison when all 200 texels of a format were
      // skipped.
      EXPECT_GT(checked, 0) << SVGA3dUtil_FormatName(format);
   }
}

TEST(SDrawEncode, NormalisedChannels)
{
   // 0.5 x 255 = 127.5 is stored as 128, so a half rounds up.
   EXPECT_EQ(Put(SVGA3D_R8G8B8A8_UNORM, Color(1, 0.5f, 0, 1)),
             (std::vector<uint8>{ 255, 128, 0, 255 }));
   ExpectColor(Get(SVGA3D_R8G8B8A8_UNORM, 0xff0080ff), Color(1, 128.0f / 255, 0, 1));

   // Unsigned channels clamp to 0..1 and signed ones to -1..1, then scale by the largest positive
   // code and round a half away from zero. For example 0.5 x 65535 = 32767.5 becomes 0x8000, and
   // -1 in R32_SINT becomes -2147483647, or 0x80000001. NaN stores 0.
   struct Case {
      uint32 format;
      float value;
      uint32 stored;
   } cases[] = {
      { SVGA3D_R8_UNORM, 2.0f, 0xff },
      { SVGA3D_R8_UNORM, -1.0f, 0 },
      { SVGA3D_R8_UNORM, std::numeric_limits<float>::quiet_NaN(), 0 },
      { SVGA3D_R8_UNORM, 0.002f, 1 },              /* 0.51 rounds up */
      { SVGA3D_R8_UINT, 1.0f, 0xff },               /* integers are normalised */
      { SVGA3D_R8_SNORM, -1.0f, 0x81 },             /* -127, not -128 */
      { SVGA3D_R8_SNORM, -3.0f, 0x81 },
      { SVGA3D_R8_SNORM, 1.5f, 0x7f },
      { SVGA3D_R8_SNORM, -0.5f, 0xc0 },             /* -floor(63.5 + 0.5) */
      { SVGA3D_R8_SNORM, std::numeric_limits<float>::quiet_NaN(), 0 },
      { SVGA3D_R16_SNORM, -1.0f, 0x8001 },
      { SVGA3D_R16_UNORM, 0.5f, 0x8000 },
      { SVGA3D_R32_UINT, 1.0f, 0xffffffffu },
      { SVGA3D_R32_UINT, 0.5f, 0x80000000u },
      { SVGA3D_R32_SINT, -1.0f, 0x80000001u },
   };
   for (const Case &c : cases) {
      uint32 got = Word(Put(c.format, Color(c.value, 0, 0, 1)));
      EXPECT_EQ(got, c.stored) << SVGA3dUtil_FormatName(c.format) << " " << c.value;
   }

   // The most negative code would decode to -128/127, slightly below -1, so it has to be clamped
   // to the same value as 0x81. The 32-bit check below covers the same rule.
   EXPECT_EQ(Get(SVGA3D_R8_SNORM, 0x80).r, -1.0f);
   EXPECT_EQ(Get(SVGA3D_R8_SNORM, 0x81).r, -1.0f);
   EXPECT_FLOAT_EQ(Get(SVGA3D_R8_SNORM, 0x40).r, 64.0f / 127);
   EXPECT_EQ(Get(SVGA3D_R32_SINT, 0x80000000u).r, -1.0f);
   EXPECT_EQ(Get(SVGA3D_R8_UINT, 255).r, 1.0f);
}

TEST(SDrawEncode, HalfFloats)
{
   const float qnan = std::numeric_limits<float>::quiet_NaN();
   // Normal results round to nearest with ties away from zero: 1 + 2^-11 lies midway between
   // 0x3c00 and 0x3c01 and becomes 0x3c01, where ties-to-even would give 0x3c00. 65504 is the
   // largest finite half, and 65520 is the midpoint to the next step, so it already becomes
   // infinity. Subnormals count in units of 2^-24 and drop the fraction, so 503.75 units give 503,
   // or 0x1f7. Signs survive even on zero and NaN.
   struct Case {
      float value;
      uint32 half;
   } cases[] = {
      { 1.0f, 0x3c00 },
      { -2.0f, 0xc000 },
      { 65504.0f, 0x7bff },
      { 65519.0f, 0x7bff },
      { 65520.0f, 0x7c00 },
      { 100000.0f, 0x7c00 },
      { -INFINITY, 0xfc00 },
      { 1e-9f, 0 },
      { 1e-20f, 0 },
      { -1e-20f, 0x8000 },
      { std::ldexp(1.0f, -24), 0x0001 },
      { std::ldexp(503.75f, -24), 0x01f7 },          /* subnormal: truncated */
      { std::ldexp(1.0f, -14) * (1 + std::ldexp(1.0f, -11)), 0x0401 }, /* a tie: away */
      { 1.0f + std::ldexp(1.0f, -11), 0x3c01 },
      { 1.0f + std::ldexp(1.0f, -12), 0x3c00 },
      { 2047.0f / 1024 + std::ldexp(1.0f, -11), 0x4000 }, /* carry into the exponent */
      { qnan, 0x7e00 },
      { -qnan, 0xfe00 },
      { Bits(0x7f800001u), 0x7c00 },                 /* signalling NaN: infinity */
      { Bits(0xff800001u), 0xfc00 },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(Word(Put(SVGA3D_R16_FLOAT, Color(c.value, 0, 0, 1))), c.half) << c.value;
   }

   /* Every finite half decodes exactly and encodes back to itself. */
   for (uint32 h = 0; h < 0x10000; h++) {
      // An exponent field of 31 marks infinities and NaNs, which are checked singly after the
      // loop. The loop does include negative zero, 0x8000, and comparing encoded words rather than
      // floats is what tells it from 0x0000.
      if (((h >> 10) & 0x1f) == 0x1f) {
         continue;
      }
      float f = Get(SVGA3D_R16_FLOAT, h).r;
      ASSERT_EQ(Word(Put(SVGA3D_R16_FLOAT, Color(f, 0, 0, 1))), h) << std::hex << h;
   }
   EXPECT_EQ(Get(SVGA3D_R16_FLOAT, 0x7c00).r, INFINITY);
   EXPECT_TRUE(std::isnan(Get(SVGA3D_R16_FLOAT, 0x7e00).r));
   EXPECT_EQ(Get(SVGA3D_R16_FLOAT, 0x0001).r, std::ldexp(1.0f, -24));
}

TEST(SDrawEncode, SmallUnsignedFloats)
{
   /* R11G11B10: red is 11 bits at bit 0, blue 10 bits at bit 22. */
   const uint32 f = SVGA3D_R11G11B10_FLOAT;
   // Unlike the half floats, finite values too large for the format stop at the largest finite
   // code, 0x7bf (65024) for red and 0x3df (64512) for blue, and only a real infinity encodes as
   // one. There is no sign bit, so negatives, -INFINITY included, become 0. The mantissa is cut:
   // 0.99 x 64 = 63.36 keeps 63, and 0.99 x 32 = 31.68 keeps 31, where rounding would carry blue
   // into the next exponent.
   struct Case {
      float value;
      uint32 red;
      uint32 blue;
   } cases[] = {
      { 1e10f, 0x7bf, 0x3df },
      { 65536.0f, 0x7bf, 0x3df },
      { 65535.0f, 0x7bf, 0x3df },
      { -5.0f, 0, 0 },
      { -INFINITY, 0, 0 },
      { 0.0f, 0, 0 },
      { INFINITY, 0x7c0, 0x3e0 },
      { std::numeric_limits<float>::quiet_NaN(), 0x7ff, 0x3ff },
      { 1.0f, 0x3c0, 0x1e0 },
      { 1.99f, 0x3ff, 0x1ff },                     /* mantissa truncated */
      { std::ldexp(1.0f, -15), 0x020, 0x010 },      /* subnormal */
      { std::ldexp(1.0f, -20), 0x001, 0x000 },
      { std::ldexp(1.0f, -21), 0x000, 0x000 },
   };
   for (const Case &c : cases) {
      // The same value goes into red and blue, so a single word exercises both the 6-bit and the
      // 5-bit mantissa.
      uint32 w = Word(Put(f, Color(c.value, 0, c.value, 1)));
      EXPECT_EQ(w & 0x7ff, c.red) << c.value;
      EXPECT_EQ(w >> 22, c.blue) << c.value;
   }

   /* Every finite value of both widths survives a round trip. */
   for (uint32 bits = 0; bits < 0x7c0; bits++) {
      float v = Get(f, bits).r;
      ASSERT_EQ(Word(Put(f, Color(v, 0, 0, 1))) & 0x7ff, bits);
   }
   for (uint32 bits = 0; bits < 0x3e0; bits++) {
      float v = Get(f, (uint64)bits << 22).b;
      ASSERT_EQ(Word(Put(f, Color(0, 0, v, 1))) >> 22, bits);
   }
   EXPECT_EQ(Get(f, 0x7c0).r, INFINITY);
   EXPECT_TRUE(std::isnan(Get(f, 0x7c1).r));
   // Code 1 is the smallest subnormal. Red has one mantissa bit more than blue, so its step is
   // 2^-14 / 64 = 2^-20 against 2^-14 / 32 = 2^-19.
   EXPECT_EQ(Get(f, 0x001).r, std::ldexp(1.0f, -20));
   EXPECT_EQ(Get(f, (uint64)0x001 << 22).b, std::ldexp(1.0f, -19));
}

TEST(SDrawEncode, ChannelsSharingBytesAndAbsentChannels)
{
   /* X8R8G8B8: alpha reads 1.0 whatever the padding byte, and writes keep it. */
   ExpectColor(Get(SVGA3D_X8R8G8B8, 0x00102030), Color(0x10 / 255.0f, 0x20 / 255.0f,
                                                         0x30 / 255.0f, 1.0f));
   ExpectColor(Get(SVGA3D_X8R8G8B8, 0x77102030), Get(SVGA3D_X8R8G8B8, 0x00102030));
   // The fill 0x5a must survive in the top byte while the three colour bytes are cleared, and the
   // alpha of 0 passed in is dropped.
   EXPECT_EQ(Word(Put(SVGA3D_X8R8G8B8, Color(0, 0, 0, 0), 0x5a)), 0x5a000000u);

   /* Channels that share bytes keep each other's bits. */
   EXPECT_EQ(Word(Put(SVGA3D_R5G6B5, Color(1, 0, 1, 0))), 0xf81fu);
   EXPECT_EQ(Word(Put(SVGA3D_A1R5G5B5, Color(0, 1, 0, 1))), 0x83e0u);
   // Alpha 0.5 x 15 = 7.5 rounds to 8 and lands in the top nibble, next to a full red nibble of
   // 0xf. PutRaw has to merge the two into one byte without clearing either.
   EXPECT_EQ(Word(Put(SVGA3D_A4R4G4B4, Color(1, 0, 0, 0.5f))), 0x8f00u);
   EXPECT_EQ(Word(Put(SVGA3D_R10G10B10A2_UNORM, Color(0, 1, 0, 1))), 0xc00ffc00u);
   EXPECT_EQ(Word(Put(SVGA3D_B8G8R8A8_UNORM, Color(1, 0, 0, 0))), 0x00ff0000u);
}

TEST(SDrawEncode, SpecialFormats)
{
   /* XR bias: 510 steps per unit around 384. */
   uint32 w = Word(Put(SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, Color(1, 1, 1, 1)));
   // 1.0 encodes as 384 + 510 = 894, and the two alpha bits are plain unsigned.
   EXPECT_EQ(w, 894u | (894u << 10) | (894u << 20) | (3u << 30));
   ExpectColor(Get(SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, w), Color(1, 1, 1, 1));
   // Out-of-range values clamp to the ten bits instead of spilling into the neighbour: 10 would be
   // 5484 and stops at 1023, and -1 would be 384 - 510 = -126 and stops at 0.
   EXPECT_EQ(Word(Put(SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, Color(0, 10, -1, 0))),
             384u | (1023u << 10));
   EXPECT_FLOAT_EQ(Get(SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, 0).r, -384.0f / 510);

   /* Luminance fills red, green and blue. */
   ExpectColor(Get(SVGA3D_LUMINANCE8, 0x33), Color(0.2f, 0.2f, 0.2f, 1));
   ExpectColor(Get(SVGA3D_LUMINANCE16, 0xffff), Color(1, 1, 1, 1));
   ExpectColor(Get(SVGA3D_LUMINANCE8_ALPHA8, 0x3366), Color(0.4f, 0.4f, 0.4f, 0.2f));
   ExpectColor(Get(SVGA3D_LUMINANCE4_ALPHA4, 0xf3), Color(0.2f, 0.2f, 0.2f, 1));
   // Writing takes luminance from red alone, since the low nibble reaches 15 although green and
   // blue are 0.
   EXPECT_EQ(Word(Put(SVGA3D_LUMINANCE4_ALPHA4, Color(1, 0, 0, 0))), 0x0fu);

   /* Depth in red, stencil in green. */
   ExpectColor(Get(SVGA3D_Z_D24S8, 0xffffff80), Color(1, 128.0f / 255, 0, 1));
   ExpectColor(Get(SVGA3D_D24_UNORM_S8_UINT, 0x80ffffff), Color(1, 128.0f / 255, 0, 1));
   ExpectColor(Get(SVGA3D_Z_D24X8, 0x800000ff), Color(0x800000 / 16777215.0f, 0, 0, 1));
   // This texel is 64 bits: the low word 0x3e800000 is 0.25 as a float, and the next byte, 0xff,
   // is the stencil.
   ExpectColor(Get(SVGA3D_D32_FLOAT_S8X24_UINT, 0x000000ff3e800000ull), Color(0.25f, 1, 0, 1));
   std::vector<uint8> ds = Put(SVGA3D_D32_FLOAT_S8X24_UINT, Color(0.5f, 1, 0, 0));
   EXPECT_EQ(Word(ds), 0x3f000000u);
   EXPECT_EQ(ds[4], 0xff);
   EXPECT_EQ(Word(Put(SVGA3D_D32_FLOAT, Color(0.25f, 0, 0, 0))), 0x3e800000u);
   ExpectColor(Get(SVGA3D_D32_FLOAT, 0x3e800000), Color(0.25f, 0, 0, 1));

   /* Bump formats: U, V (and W) signed, L and alpha unsigned. */
   uint32 lvu = Word(Put(SVGA3D_BUMPL6V5U5, Color(1, -1, 1, 0)));
   // U is in the low five bits: 1 gives 15, and V = -1 gives -15, which is 0x11 in five bits. L
   // takes the upper six bits as an unsigned 63.
   EXPECT_EQ(lvu & 0xffff, 0x0fu | (0x11u << 5) | (63u << 10));
   // The alpha of 0 written above reads back as 1 because the format has no alpha bits.
   ExpectColor(Get(SVGA3D_BUMPL6V5U5, lvu), Color(1, -1, 1, 1));
   uint32 wvu = Word(Put(SVGA3D_A2W10V10U10, Color(1, -1, -1, 1)));
   EXPECT_EQ(wvu, 0x1ffu | (0x201u << 10) | (0x201u << 20) | (3u << 30));
   ExpectColor(Get(SVGA3D_A2W10V10U10, wvu), Color(1, -1, -1, 1));
   EXPECT_EQ(Word(Put(SVGA3D_X8L8V8U8, Color(-1, 1, 1, 0))), 0x00ff7f81u);
   EXPECT_EQ(Word(Put(SVGA3D_V8U8, Color(-1, 0.5f, 0, 0))) & 0xffff, 0x4081u);

   /* AYUV: bytes V, U, Y, A. */
   EXPECT_EQ(Put(SVGA3D_AYUV, Color(0, 0, 0, 1)), (std::vector<uint8>{ 128, 128, 16, 255 }));
   ExpectColor(Get(SVGA3D_AYUV, 0x00108080), Color(0, 0, 0, 0), 0.01f);
   ExpectColor(Get(SVGA3D_AYUV, 0xffeb8080), Color(1, 1, 1, 1), 0.01f);

   /* sRGB: colour channels through the curves, alpha linear. */
   std::vector<uint8> srgb = Put(SVGA3D_R8G8B8A8_UNORM_SRGB, Color(0.5f, 1, 0, 0.5f));
   // Linear 0.5 maps to about 0.7354, and 0.7354 x 255 = 187.5 is stored as 188. Alpha skips the
   // curve and is stored as 128.
   EXPECT_EQ(srgb, (std::vector<uint8>{ 188, 255, 0, 128 }));
   // 0xbc is 188, the code just produced for 0.5, now in the red byte of the BGRA layout. It
   // decodes to about 0.503, hence the wider tolerance.
   EXPECT_NEAR(Get(SVGA3D_B8G8R8A8_UNORM_SRGB, 0x80bc0000).r, 0.5f, 0.003f);
}

TEST(SDrawEncode, VideoTexelWrite)
{
   /* White: Y = 0.918 x 255 and U = V = 0.5 x 255, both truncated. */
   TestImage yuy2(SVGA3D_YUY2, 2, 1);
   SDrawColor white = Color(1, 1, 1, 0);
   SDraw_Put(yuy2.ptr(), 0, 0, 0, &white);
   EXPECT_EQ(yuy2.bytes()[0], 234);
   EXPECT_EQ(yuy2.bytes()[1], 127);
   EXPECT_EQ(yuy2.bytes()[3], 127);

   /* Colours far out of range do not wrap. */
   SDrawColor hot = Color(50, 50, 50, 1);
   // The second pixel of the pair has its own luma in byte 2. Its value is far above 255, so the
   // conversion to a byte has to saturate and not keep the low eight bits.
   SDraw_Put(yuy2.ptr(), 1, 0, 0, &hot);
   EXPECT_EQ(yuy2.bytes()[2], 255);
}

/*
 * Plane addressing of the video formats, with padded rows: one texel
 * written changes exactly its Y byte and its group's U and V bytes.
 */
TEST(SDrawVideo, PlaneAddressing)
{
   // For NV12 at (3, 1), luma is at 1 x 8 + 3 = 11, and the chroma pair is in row 1 / 2 = 0 at 32
   // + 2 x (3 / 2) = 34. For YV12 at (1, 2), the V plane starts at 32 and the U plane at 40.
   // Chroma row 1 begins 2 bytes into each, which gives 34 and 42.
   struct Case {
      uint32 format;
      uint32 x, y;
      size_t yByte, uByte, vByte;
   } cases[] = {
      /* 4x4, row pitch 8: luma rows of 8 bytes, chroma below at byte 32. */
      { SVGA3D_NV12, 3, 1, 11, 34, 35 },
      { SVGA3D_NV12, 0, 3, 24, 40, 41 },
      /* YV12: V rows of 2 bytes, two to a row pitch, the odd one at width / 2. */
      { SVGA3D_YV12, 3, 1, 11, 41, 33 },
      { SVGA3D_YV12, 1, 2, 17, 42, 34 },
      /* Packed: macro texel Y0 U Y1 V (YUY2) or U Y0 V Y1 (UYVY). */
      { SVGA3D_YUY2, 3, 1, 14, 13, 15 },
      { SVGA3D_YUY2, 0, 2, 16, 17, 19 },
      { SVGA3D_UYVY, 3, 1, 15, 12, 14 },
      { SVGA3D_UYVY, 2, 0, 5, 4, 6 },
   };
   for (const Case &c : cases) {
      // Four pixels take 8 bytes in the packed formats and 4 in a planar luma row. The padding
      // argument makes up the difference, so the offsets in the table can all assume a pitch of 8.
      uint32 packedPitch = c.format == SVGA3D_YUY2 || c.format == SVGA3D_UYVY ? 8 : 4;
      TestImage image(c.format, 4, 4, 1, 8 - packedPitch);
      ASSERT_EQ(image.img().rowPitch, 8u);
      image.FillByte(0);
      SDrawColor white = Color(1, 1, 1, 1);
      SDraw_Put(image.ptr(), c.x, c.y, 0, &white);
      for (size_t i = 0; i < image.size(); i++) {
         // White gives luma 234 and chroma 127 over a zero background, so a stray write, a missed
         // one or a swap of luma with chroma shows up at its byte.
         uint8 want = i == c.yByte ? 234 : (i == c.uByte || i == c.vByte) ? 127 : 0;
         ASSERT_EQ(image.bytes()[i], want)
            << SVGA3dUtil_FormatName(c.format) << " (" << c.x << "," << c.y << ") byte " << i;
      }
      ExpectColor(SDraw_Get(image.ptr(), c.x, c.y, 0), Color(1, 1, 1, 1), 0.01f);
   }
}

TEST(SDrawVideo, ChromaIsSharedByTheGroup)
{
   TestImage nv12(SVGA3D_NV12, 4, 4);
   // A uniform fill gives all pixels the same colour at first, so later differences come from the
   // single red write at (0, 0).
   nv12.FillByte(0x80);
   SDrawColor red = Color(1, 0, 0, 1);
   SDraw_Put(nv12.ptr(), 0, 0, 0, &red);
   /* The neighbour in the 2x2 group takes the new chroma with its own luma. */
   SDrawColor below = SDraw_Get(nv12.ptr(), 1, 1, 0);
   SDrawColor outside = SDraw_Get(nv12.ptr(), 2, 0, 0);
   EXPECT_GT(below.r, below.g + 0.3f);
   // Pixel (2, 0) belongs to the next 2x2 group, so it must still match (3, 3), which the write
   // cannot have reached.
   EXPECT_LT(ColorDistance(outside, SDraw_Get(nv12.ptr(), 3, 3, 0)), 1e-6f);
}

TEST(SDrawZero, PaddingIsKept)
{
   /* Padded rows: only the texels are zeroed. */
   TestImage rows(SVGA3D_A8R8G8B8, 3, 2, 1, 4);
   rows.FillByte(0xee);
   SDraw_ZeroImage(rows.ptr());
   for (size_t i = 0; i < rows.size(); i++) {
      // Three 4-byte texels use 12 bytes and the padding adds 4, so bytes 12 to 15 of each 16-byte
      // row must keep the fill.
      EXPECT_EQ(rows.bytes()[i], (i % 16) < 12 ? 0 : 0xee) << i;
   }

   /* Packed rows, compressed blocks and planar images: every byte. */
   for (uint32 format : { SVGA3D_R8G8B8A8_UNORM, SVGA3D_DXT1, SVGA3D_NV12, SVGA3D_YV12 }) {
      TestImage whole(format, 8, 8);
      whole.FillByte(0xee);
      SDraw_ZeroImage(whole.ptr());
      for (size_t i = 0; i < whole.size(); i++) {
         ASSERT_EQ(whole.bytes()[i], 0) << SVGA3dUtil_FormatName(format) << " " << i;
      }
   }

   /* Padded slices: each slice zeroed, the gap between them kept. */
   TestImage slices(SVGA3D_R8_UNORM, 4, 2, 3, 0, 5);
   slices.FillByte(0xee);
   SDraw_ZeroImage(slices.ptr());
   for (size_t i = 0; i < slices.size(); i++) {
      // A slice is 4 x 2 = 8 bytes followed by a gap of 5, so the pattern repeats every 13 bytes.
      EXPECT_EQ(slices.bytes()[i], (i % 13) < 8 ? 0 : 0xee) << i;
   }
}

TEST(SDrawCurves, SRGB)
{
   const float nan = std::numeric_limits<float>::quiet_NaN();
   EXPECT_NEAR(SDraw_LinearToSRGB(0.5f), 0.7354f, 1e-4f);
   EXPECT_NEAR(SDraw_SRGBToLinear(0.5f), 0.2140f, 1e-4f);
   // Small inputs use the straight part of each curve: 0.001 x 12.92 = 0.01292, and the inverse
   // divides by 12.92.
   EXPECT_FLOAT_EQ(SDraw_LinearToSRGB(0.001f), 0.01292f);
   EXPECT_FLOAT_EQ(SDraw_SRGBToLinear(0.02f), 0.02f / 12.92f);
   // NaN fails ordered comparisons, so a clamp written the wrong way round would let it through.
   // Both curves must return 0 for it, as they do for negative input.
   for (float edge : { nan, -0.5f, 0.0f }) {
      EXPECT_EQ(SDraw_LinearToSRGB(edge), 0.0f);
      EXPECT_EQ(SDraw_SRGBToLinear(edge), 0.0f);
   }
   for (float edge : { 1.0f, 7.0f, INFINITY }) {
      EXPECT_EQ(SDraw_LinearToSRGB(edge), 1.0f);
      EXPECT_EQ(SDraw_SRGBToLinear(edge), 1.0f);
   }
   /* The two curves meet at the ends of their linear pieces. */
   EXPECT_NEAR(SDraw_SRGBToLinear(SDraw_LinearToSRGB(0.25f)), 0.25f, 1e-4f);

   SDrawColor c = Color(0.5f, 0, 1, 0.5f);
   SDraw_ColorLinearToSRGB(&c);
   ExpectColor(c, Color(SDraw_LinearToSRGB(0.5f), 0, 1, 0.5f));
}

TEST(SDrawCurves, RGBToYUV)
{
   // The results use video range in units of 1/256: black is 16/256 = 0.0625 and white is 235/256
   // = 0.91796875, while greys have chroma 0.5. The luma weights add up: the primaries rise above
   // black by 0.2558, 0.5022 and 0.0975, and the sum 0.8555 is the step from black to white.
   struct Case {
      float r, g, b;
      float y, u, v;
   } cases[] = {
      { 0, 0, 0, 0.0625f, 0.5f, 0.5f },
      { 1, 1, 1, 0.91796875f, 0.5f, 0.5f },
      { 1, 0, 0, 0.3182852f, 0.3523560f, 0.9374998f },
      { 0, 1, 0, 0.5646602f, 0.2101437f, 0.1336484f },
      { 0, 0, 1, 0.1600233f, 0.9375003f, 0.4288517f },
   };
   for (const Case &c : cases) {
      float y, u, v;
      SDraw_RGBToYUV(c.r, c.g, c.b, &y, &u, &v);
      EXPECT_NEAR(y, c.y, 1e-6f);
      EXPECT_NEAR(u, c.u, 1e-6f);
      EXPECT_NEAR(v, c.v, 1e-6f);
   }
}

TEST(SDrawDeathTest, UnsupportedFormatsAndCoordinates)
{
   uint8 texel[16] = {};
   SDrawColor c = Color(0, 0, 0, 0);
   // Each expected message names the entry point that was called, so Get and Put must report under
   // their own names and not that of a shared helper. The statement runs in a child process, which
   // leaves this one able to go on.
   EXPECT_DEATH(SDraw_GetRaw(texel, Desc(SVGA3D_P8)),
                "SDraw: SDraw_GetRaw: format SVGA3D_P8 not supported");
   EXPECT_DEATH(SDraw_PutRaw(texel, Desc(SVGA3D_R8G8B8A8_TYPELESS), &c),
                "SDraw: SDraw_PutRaw: format SVGA3D_R8G8B8A8_TYPELESS not supported");
   TestImage dxt(SVGA3D_DXT1, 4, 4);
   EXPECT_DEATH(SDraw_Get(dxt.ptr(), 0, 0, 0), "SDraw: SDraw_Get: format SVGA3D_DXT1");
   EXPECT_DEATH(SDraw_Put(dxt.ptr(), 0, 0, 0, &c), "SDraw: SDraw_Put: format SVGA3D_DXT1");

   /* Coordinates and images are checked in every build. */
   TestImage image(SVGA3D_A8R8G8B8, 4, 4, 2);
   // Coordinate 4 is the first column past a width of 4, and slice 2 below is the first past a
   // depth of 2, so both checks sit right at the limit.
   EXPECT_DEATH(SDraw_Get(image.ptr(), 4, 0, 0), "VERIFY");
   EXPECT_DEATH(SDraw_Put(image.ptr(), 0, 0, 2, &c), "VERIFY");
   // The null pointer goes into a copy of the descriptor, so the image object keeps its own.
   SVGA3dBltImage noData = image.img();
   noData.data = nullptr;
   EXPECT_DEATH(SDraw_ZeroImage(&noData), "VERIFY");
}
