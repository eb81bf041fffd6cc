/*
 * The blit engine: which format pairs it accepts, which path it takes,
 * copies and conversions against per-texel references, clipping, slices,
 * overlapping copies inside one image and the video formats.
 */
#include "bltTestImage.h"

#include "base/util.h"
#include "lib/svga/svga3dImage.h"
#include "public/svga3d_blt.h"
#include "public/svga3d_draw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace blttest;

namespace {

const SVGA3dFormatDesc *
Desc(uint32 format)
{
   return SVGA3dSurface_LookupFormat(format);
}

const char *
Name(uint32 format)
{
   return SVGA3dUtil_FormatName(format);
}

enum : uint32 { R = 1, G = 2, B = 4, A = 8, RGB = R | G | B, RGBA = RGB | A };

struct Geometry {
   SVGA3dExtent src;
   SVGA3dExtent dst;
   SVGA3dVolumeCopyBox box;
   uint32 padRow;
};

/* Partly outside both images, padded rows; and a box of two slices. */
const Geometry kFlat = { { 13, 7, 1 }, { 11, 9, 1 }, CopyBox(3, 2, 20, 20, 4, 1), 3 };
const Geometry kSlices = { { 6, 4, 3 }, { 5, 5, 4 }, CopyBox(1, 1, 4, 3, 2, 0, 2, 2, 1), 0 };
/* Whole rows of equal pitch: one run of bytes. */
const Geometry kRun = { { 8, 4, 1 }, { 8, 6, 1 }, CopyBox(0, 1, 8, 3, 0, 0), 0 };

/*
 * Copies box from a patterned source into a patterned destination and
 * compares with the same copy done texel by texel through SDraw: inside
 * the clipped box the colours agree within tolerance on the channels of
 * mask, and every other byte of the destination is unchanged.
 */
void
CheckAgainstSDraw(uint32 srcFormat, uint32 dstFormat, const Geometry &g, float tolerance,
                  uint32 mask, uint32 seed = 5)
{
   SCOPED_TRACE(std::string(Name(srcFormat)) + " -> " + Name(dstFormat));
   TestImage src(srcFormat, g.src.width, g.src.height, g.src.depth, g.padRow, 7);
   TestImage dst(dstFormat, g.dst.width, g.dst.height, g.dst.depth, g.padRow, 5);
   TestImage ref(dstFormat, g.dst.width, g.dst.height, g.dst.depth, g.padRow, 5);
   src.Fill(seed);
   dst.Fill(seed + 1);
   ref.Fill(seed + 1);

   SVGA3dBlt_BltImage(src.ptr(), dst.ptr(), &g.box);

   SVGA3dVolumeCopyBox c;
   std::vector<bool> inBox(dst.size(), false);
   uint32 texelBytes = Desc(dstFormat)->bytesPerBlock;
   if (SVGA3dUtil_ClipCopyBox(&g.src, &g.dst, &g.box, &c)) {
      for (uint32 z = 0; z < c.d; z++) {
         for (uint32 y = 0; y < c.h; y++) {
            for (uint32 x = 0; x < c.w; x++) {
               SDrawColor color = SDraw_Get(src.ptr(), c.srcx + x, c.srcy + y, c.srcz + z);
               SDraw_Put(ref.ptr(), c.x + x, c.y + y, c.z + z, &color);
               size_t at = dst.Texel(c.x + x, c.y + y, c.z + z) - dst.bytes();
               for (uint32 i = 0; i < texelBytes; i++) {
                  inBox[at + i] = true;
               }
               SDrawColor got = SDraw_Get(dst.ptr(), c.x + x, c.y + y, c.z + z);
               SDrawColor want = SDraw_Get(ref.ptr(), c.x + x, c.y + y, c.z + z);
               float channels[4][2] = { { got.r, want.r }, { got.g, want.g },
                                        { got.b, want.b }, { got.a, want.a } };
               for (uint32 ch = 0; ch < 4; ch++) {
                  if (mask & (1u << ch)) {
                     ASSERT_TRUE(Near(channels[ch][0], channels[ch][1], tolerance + 1e-6f))
                        << "channel " << ch << " at (" << c.x + x << "," << c.y + y << ","
                        << c.z + z << "): " << channels[ch][0] << " vs " << channels[ch][1];
                  }
               }
            }
         }
      }
   }
   for (size_t i = 0; i < dst.size(); i++) {
      if (!inBox[i]) {
         ASSERT_EQ(dst.bytes()[i], ref.bytes()[i]) << "byte " << i << " outside the box";
      }
   }
}

/* A 1x1 image holding one texel value, converted into a 1x1 destination. */
std::vector<uint8>
ConvertTexel(uint32 srcFormat, const std::vector<uint8> &texel, uint32 dstFormat)
{
   TestImage src(srcFormat, 1, 1);
   TestImage dst(dstFormat, 1, 1);
   memcpy(src.bytes(), texel.data(), texel.size());
   dst.FillByte(0xcd);
   SVGA3dVolumeCopyBox box = CopyBox(0, 0, 1, 1, 0, 0);
   SVGA3dBlt_BltImage(src.ptr(), dst.ptr(), &box);
   return dst.Snapshot();
}

std::vector<uint8>
LE32(uint32 v)
{
   return { (uint8)v, (uint8)(v >> 8), (uint8)(v >> 16), (uint8)(v >> 24) };
}

std::vector<uint8>
LE16(uint32 v)
{
   return { (uint8)v, (uint8)(v >> 8) };
}

} // namespace

TEST(BltFormats, AcceptedPairs)
{
   struct Case {
      uint32 src, dst;
      bool sameLayout;
      bool canBlt;
   } cases[] = {
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UINT, true, false }, /* integer classes differ */
      { SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_UNORM, true, true },
      { SVGA3D_R32_FLOAT, SVGA3D_D32_FLOAT, true, false },  /* colour against depth */
      { SVGA3D_DXT1, SVGA3D_BC1_UNORM, false, false },      /* two compressed families */
      { SVGA3D_BC1_TYPELESS, SVGA3D_BC1_UNORM_SRGB, true, true },
      { SVGA3D_BC4_SNORM, SVGA3D_BC4_UNORM, true, true },
      { SVGA3D_DXT2, SVGA3D_DXT3, false, false },
      { SVGA3D_BUFFER, SVGA3D_BUFFER, true, true },
      { SVGA3D_BUFFER, SVGA3D_R8_UINT, false, false },
      { SVGA3D_R8_UINT, SVGA3D_BUFFER, false, false },
      { SVGA3D_Z_D24X8, SVGA3D_R24_UNORM_X8, false, true },
      { SVGA3D_A8R8G8B8, SVGA3D_R5G6B5, false, true },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM_SRGB, false, true },
      { SVGA3D_R16_UNORM, SVGA3D_R16_SNORM, false, true },
      { SVGA3D_R32_UINT, SVGA3D_R32_SINT, false, false },
      { SVGA3D_R32_UINT, SVGA3D_R32_FLOAT, false, false },
      { SVGA3D_R16G16_UINT, SVGA3D_R16G16_UINT, true, true },
      { SVGA3D_V8U8, SVGA3D_R8G8_SNORM, true, false },      /* bump against colour */
      { SVGA3D_YUY2, SVGA3D_X8R8G8B8, false, true },
      { SVGA3D_NV12, SVGA3D_NV12, false, true },            /* planar: per-texel access */
      { SVGA3D_D24_UNORM_S8_UINT, SVGA3D_R24G8_TYPELESS, true, true },
      { SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R32_FLOAT, true, true },
      { SVGA3D_P8, SVGA3D_R8_UNORM, false, false },         /* no per-texel access */
      { SVGA3D_R9G9B9E5_SHAREDEXP, SVGA3D_R9G9B9E5_SHAREDEXP, true, true },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::string(Name(c.src)) + " -> " + Name(c.dst));
      EXPECT_EQ(SVGA3dBlt_SameLayout(c.src, c.dst) != 0, c.sameLayout);
      EXPECT_EQ(SVGA3dBlt_CanBlt(c.src, c.dst) != 0, c.canBlt);
   }
}

TEST(BltPaths, TheFirstMatchingPathIsTaken)
{
   struct Case {
      uint32 src, dst;
      SVGA3dBltPath path;
   } cases[] = {
      { SVGA3D_B8G8R8A8_UNORM, SVGA3D_A8R8G8B8, SVGA3DBLT_PATH_RASTER_CONV },
      { SVGA3D_A8R8G8B8, SVGA3D_R5G6B5, SVGA3DBLT_PATH_RASTER_CONV },
      { SVGA3D_A1R5G5B5, SVGA3D_A1R5G5B5, SVGA3DBLT_PATH_RASTER_CONV },
      { SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, SVGA3DBLT_PATH_XRGB8_TO_ARGB8 },
      { SVGA3D_R5G6B5, SVGA3D_A8R8G8B8, SVGA3DBLT_PATH_RGB16BPP_TO_ABGR32BPP },
      { SVGA3D_A1R5G5B5, SVGA3D_A8R8G8B8, SVGA3DBLT_PATH_RGB16BPP_TO_ABGR32BPP },
      { SVGA3D_A4R4G4B4, SVGA3D_X8R8G8B8, SVGA3DBLT_PATH_RGB16BPP_TO_ABGR32BPP },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UINT, SVGA3DBLT_PATH_SIMPLE_MEM_COPY },
      { SVGA3D_P8, SVGA3D_P8, SVGA3DBLT_PATH_SIMPLE_MEM_COPY },
      { SVGA3D_R32G32B32A32_FLOAT, SVGA3D_R32G32B32_FLOAT, SVGA3DBLT_PATH_RGBA32_TO_RGB32 },
      { SVGA3D_R32G32B32A32_TYPELESS, SVGA3D_R32G32B32_TYPELESS,
        SVGA3DBLT_PATH_RGBA32_TO_RGB32 },
      { SVGA3D_R32G32B32_SINT, SVGA3D_R32G32B32A32_SINT, SVGA3DBLT_PATH_RGB32_TO_RGBA32 },
      { SVGA3D_R32G32B32_UINT, SVGA3D_R32G32B32A32_FLOAT, SVGA3DBLT_PATH_SIMPLE_GENERIC },
      { SVGA3D_LUMINANCE8_ALPHA8, SVGA3D_X8R8G8B8, SVGA3DBLT_PATH_L8A8_TO_ARGB32BPP },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R5G6B5, SVGA3DBLT_PATH_ABGR8_TO_RGB16BPP },
      { SVGA3D_Z_D24X8, SVGA3D_R24_UNORM_X8, SVGA3DBLT_PATH_X8D24_TO_R24X8 },
      { SVGA3D_YV12, SVGA3D_B8G8R8X8_UNORM, SVGA3DBLT_PATH_YV12_TO_XRGB8 },
      { SVGA3D_YV12, SVGA3D_A8R8G8B8, SVGA3DBLT_PATH_GENERIC_BLOCK },
      { SVGA3D_YV12, SVGA3D_NV12, SVGA3DBLT_PATH_YV12_TO_NV12 },
      { SVGA3D_NV12, SVGA3D_YV12, SVGA3DBLT_PATH_NV12_TO_YV12 },
      { SVGA3D_UYVY, SVGA3D_X8R8G8B8, SVGA3DBLT_PATH_UYVY_TO_XRGB8 },
      { SVGA3D_YUY2, SVGA3D_X8R8G8B8, SVGA3DBLT_PATH_YUY2_TO_XRGB8 },
      { SVGA3D_NV12, SVGA3D_NV12, SVGA3DBLT_PATH_PLANAR_COPY },
      { SVGA3D_YV12, SVGA3D_YUY2, SVGA3DBLT_PATH_PLANAR_SWIZZLE },
      { SVGA3D_UYVY, SVGA3D_NV12, SVGA3DBLT_PATH_PLANAR_SWIZZLE },
      { SVGA3D_YUY2, SVGA3D_UYVY, SVGA3DBLT_PATH_VIDEO_SWIZZLE },
      { SVGA3D_YUY2, SVGA3D_YUY2, SVGA3DBLT_PATH_COMPLEX_MEM_COPY },
      { SVGA3D_CxV8U8, SVGA3D_Q8W8V8U8, SVGA3DBLT_PATH_CVU8_TO_QWVU8 },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_A8R8G8B8, SVGA3DBLT_PATH_RB_SWAP32 },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_X8R8G8B8, SVGA3DBLT_PATH_RB_SWAP32 },
      { SVGA3D_A8R8G8B8, SVGA3D_R8G8B8A8_UNORM, SVGA3DBLT_PATH_RB_SWAP32 },
      { SVGA3D_X8R8G8B8, SVGA3D_R8G8B8A8_UNORM, SVGA3DBLT_PATH_SIMPLE_GENERIC },
      { SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_UNORM, SVGA3DBLT_PATH_COMPLEX_MEM_COPY },
      { SVGA3D_DXT1, SVGA3D_DXT1, SVGA3DBLT_PATH_COMPLEX_MEM_COPY },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R16G16B16A16_FLOAT, SVGA3DBLT_PATH_SIMPLE_GENERIC },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_YUY2, SVGA3DBLT_PATH_GENERIC_BLOCK },
      { SVGA3D_NV12, SVGA3D_X8R8G8B8, SVGA3DBLT_PATH_GENERIC_BLOCK },
   };
   for (const Case &c : cases) {
      EXPECT_STREQ(SVGA3dBlt_PathName(SVGA3dBlt_ChoosePath(c.src, c.dst)),
                   SVGA3dBlt_PathName(c.path))
         << Name(c.src) << " -> " << Name(c.dst);
   }
}

/*
 * Every copying and converting path between formats with 1x1 blocks
 * against SDraw, over a clipped box with padded rows and over a box of
 * two slices. The fixed conversions truncate or expand where SDraw
 * rounds, hence their tolerances; channels a conversion defines on its
 * own (appended alpha, computed W) are left to the exact table below.
 */
TEST(BltCopies, AgreeWithPerTexelReference)
{
   struct Case {
      uint32 src, dst;
      float tolerance;
      uint32 mask;
   } cases[] = {
      /* Raw copies. */
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM, 0, RGBA },
      { SVGA3D_R16G16B16A16_UNORM, SVGA3D_R16G16B16A16_UNORM, 0, RGBA },
      /* Raster depth conversions. */
      { SVGA3D_A8R8G8B8, SVGA3D_A8R8G8B8, 0, RGBA },
      { SVGA3D_B8G8R8A8_UNORM, SVGA3D_A8R8G8B8, 0, RGBA },
      { SVGA3D_X8R8G8B8, SVGA3D_B8G8R8X8_UNORM, 0, RGBA },
      { SVGA3D_A8R8G8B8, SVGA3D_R5G6B5, 1.0f / 31, RGBA },
      { SVGA3D_A8R8G8B8, SVGA3D_X1R5G5B5, 1.0f / 31, RGBA },
      { SVGA3D_R5G6B5, SVGA3D_X8R8G8B8, 1.0f / 255, RGBA },
      { SVGA3D_X1R5G5B5, SVGA3D_R5G6B5, 1.0f / 63, RGBA },
      { SVGA3D_R5G6B5, SVGA3D_X1R5G5B5, 1.0f / 31, RGBA },
      /* Fixed conversions. */
      { SVGA3D_R5G6B5, SVGA3D_A8R8G8B8, 1.0f / 255, RGBA },
      { SVGA3D_A1R5G5B5, SVGA3D_A8R8G8B8, 1.0f / 255, RGBA },
      { SVGA3D_A4R4G4B4, SVGA3D_X8R8G8B8, 1e-6f, RGBA },
      { SVGA3D_LUMINANCE8_ALPHA8, SVGA3D_A8R8G8B8, 1e-6f, RGBA },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R5G6B5, 1.0f / 31, RGBA },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_A1R5G5B5, 1.0f / 31, RGB },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_A4R4G4B4, 1.0f / 15, RGBA },
      { SVGA3D_Z_D24X8, SVGA3D_R24_UNORM_X8, 1e-7f, RGBA },
      { SVGA3D_R32G32B32A32_FLOAT, SVGA3D_R32G32B32_FLOAT, 0, RGBA },
      { SVGA3D_R32G32B32_FLOAT, SVGA3D_R32G32B32A32_FLOAT, 0, RGBA },
      /* SDraw reads 32-bit integers through a float: not every bit survives. */
      { SVGA3D_R32G32B32A32_UINT, SVGA3D_R32G32B32_UINT, 1e-6f, RGBA },
      { SVGA3D_R32G32B32_UINT, SVGA3D_R32G32B32A32_UINT, 1e-6f, RGB },
      { SVGA3D_CxV8U8, SVGA3D_Q8W8V8U8, 0, R | G | A },
      { SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, 0, RGBA },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_B8G8R8A8_UNORM, 0, RGBA },
      { SVGA3D_A8R8G8B8, SVGA3D_R8G8B8A8_UNORM, 0, RGBA },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_X8R8G8B8, 0, RGBA },
      /* Per-texel conversions. */
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R16G16B16A16_FLOAT, 0, RGBA },
      { SVGA3D_A2R10G10B10, SVGA3D_R8G8B8A8_UNORM_SRGB, 0, RGBA },
      { SVGA3D_R16_FLOAT, SVGA3D_R32_FLOAT, 0, RGBA },
      { SVGA3D_X8R8G8B8, SVGA3D_R8G8B8A8_UNORM, 0, RGBA },
      { SVGA3D_AYUV, SVGA3D_A8R8G8B8, 0, RGBA },
   };
   for (const Case &c : cases) {
      CheckAgainstSDraw(c.src, c.dst, kFlat, c.tolerance, c.mask);
      CheckAgainstSDraw(c.src, c.dst, kSlices, c.tolerance, c.mask);
      CheckAgainstSDraw(c.src, c.dst, kRun, c.tolerance, c.mask);
   }
}

/*
 * The per-texel path converts whole rows with fixed shifts; its result is
 * the SDraw_GetRaw and SDraw_PutRaw loop that defines it, bit for bit,
 * over every format pair that takes it (any source bytes, NaNs included,
 * into a destination whose bytes outside the channels must be kept).
 */
TEST(BltCopies, PerTexelPathIsExactlyTheTexelLoop)
{
   const uint32 width = 70, height = 3; /* rows longer than one run of texels */
   uint32 pairs = 0;
   for (uint32 s = 1; s < SVGA3D_FORMAT_MAX; s++) {
      for (uint32 d = 1; d < SVGA3D_FORMAT_MAX; d++) {
         if (SVGA3dBlt_ChoosePath(s, d) != SVGA3DBLT_PATH_SIMPLE_GENERIC ||
             !SDraw_IsFormatSupported(s) || !SDraw_IsFormatSupported(d)) {
            continue;
         }
         SCOPED_TRACE(std::string(Name(s)) + " -> " + Name(d));
         pairs++;
         TestImage src(s, width, height, 1, 5);
         TestImage dst(d, width, height, 1, 3);
         TestImage ref(d, width, height, 1, 3);
         src.Fill(s * 1000 + d);
         dst.Fill(d);
         ref.Fill(d);
         SVGA3dVolumeCopyBox box = CopyBox(1, 0, width - 1, height, 0, 0);
         SVGA3dBlt_BltImage(src.ptr(), dst.ptr(), &box);
         for (uint32 y = 0; y < height; y++) {
            for (uint32 x = 0; x + 1 < width; x++) {
               SDrawColor c = SDraw_GetRaw(src.Texel(x, y, 0), Desc(s));
               SDraw_PutRaw(ref.Texel(x + 1, y, 0), Desc(d), &c);
            }
         }
         ASSERT_EQ(dst.Snapshot(), ref.Snapshot());
      }
   }
   EXPECT_GT(pairs, 1000u);
}

TEST(BltCopies, RawCopiesKeepEveryBit)
{
   /* Bit-compatible: the bytes move unchanged, no value conversion. */
   std::vector<uint8> texel = { 0x01, 0x80, 0xff, 0x7f };
   EXPECT_EQ(ConvertTexel(SVGA3D_R8G8B8A8_UNORM, texel, SVGA3D_R8G8B8A8_UINT), texel);
   EXPECT_EQ(ConvertTexel(SVGA3D_R8G8B8A8_TYPELESS, texel, SVGA3D_R8G8B8A8_UNORM), texel);
   EXPECT_EQ(ConvertTexel(SVGA3D_R32_FLOAT, LE32(0x7f800001), SVGA3D_R32_FLOAT),
             LE32(0x7f800001));

   /* Compressed blocks: the copy covers whole blocks. */
   TestImage src(SVGA3D_DXT1, 10, 10);
   TestImage dst(SVGA3D_DXT1, 8, 8);
   src.Fill(3);
   dst.FillByte(0);
   SVGA3dVolumeCopyBox box = CopyBox(4, 0, 3, 3, 5, 4); /* blocks (1,1) -> (1,0) */
   SVGA3dBlt_BltImage(src.ptr(), dst.ptr(), &box);
   for (uint32 by = 0; by < 2; by++) {
      for (uint32 bx = 0; bx < 2; bx++) {
         std::vector<uint8> want(8, 0);
         if (bx == 1 && by == 0) {
            memcpy(want.data(), src.Texel(4, 4), 8);
         }
         EXPECT_EQ(0, memcmp(dst.Texel(bx * 4, by * 4), want.data(), 8)) << bx << "," << by;
      }
   }
}

TEST(BltCopies, FixedConversionValues)
{
   struct Case {
      uint32 src;
      std::vector<uint8> in;
      uint32 dst;
      std::vector<uint8> out;
   } cases[] = {
      { SVGA3D_R5G6B5, LE16(0xffff), SVGA3D_A8R8G8B8, LE32(0xffffffff) },
      { SVGA3D_R5G6B5, LE16(0x8410), SVGA3D_A8R8G8B8, LE32(0xff848284) },
      { SVGA3D_A1R5G5B5, LE16(0x8000), SVGA3D_A8R8G8B8, LE32(0xff000000) },
      { SVGA3D_A1R5G5B5, LE16(0x7fff), SVGA3D_A8R8G8B8, LE32(0x00ffffff) },
      { SVGA3D_X1R5G5B5, LE16(0x0000), SVGA3D_A8R8G8B8, LE32(0xff000000) },
      { SVGA3D_A4R4G4B4, LE16(0x1234), SVGA3D_A8R8G8B8, LE32(0x11223344) },
      { SVGA3D_LUMINANCE8_ALPHA8, { 0x40, 0x80 }, SVGA3D_X8R8G8B8, LE32(0x80404040) },
      /* Truncation; alpha of 16 or more sets bit 15. */
      { SVGA3D_R8G8B8A8_UNORM, { 0xff, 0x80, 0x07, 0x00 }, SVGA3D_R5G6B5, LE16(0xfc00) },
      { SVGA3D_R8G8B8A8_UNORM, { 0xff, 0xff, 0xff, 15 }, SVGA3D_A1R5G5B5, LE16(0x7fff) },
      { SVGA3D_R8G8B8A8_UNORM, { 0x00, 0x00, 0x00, 16 }, SVGA3D_A1R5G5B5, LE16(0x8000) },
      { SVGA3D_R8G8B8A8_UNORM, { 0x1f, 0x2f, 0x3f, 0x4f }, SVGA3D_A4R4G4B4, LE16(0x4123) },
      { SVGA3D_Z_D24X8, LE32(0xaabbccdd), SVGA3D_R24_UNORM_X8, LE32(0x00aabbcc) },
      { SVGA3D_R8G8B8A8_UNORM, LE32(0x11223344), SVGA3D_A8R8G8B8, LE32(0x11443322) },
      { SVGA3D_X8R8G8B8, LE32(0x00123456), SVGA3D_A8R8G8B8, LE32(0xff123456) },
      /* W from U and V; Q = 127. */
      { SVGA3D_CxV8U8, { 0, 0 }, SVGA3D_Q8W8V8U8, { 0, 0, 127, 127 } },
      { SVGA3D_CxV8U8, { 127, 0 }, SVGA3D_Q8W8V8U8, { 127, 0, 0, 127 } },
      { SVGA3D_CxV8U8, { 0xa6, 0xa6 }, SVGA3D_Q8W8V8U8, { 0xa6, 0xa6, 0, 127 } },
      { SVGA3D_CxV8U8, { 3, 4 }, SVGA3D_Q8W8V8U8, { 3, 4, 127, 127 } },
      { SVGA3D_CxV8U8, { 0x9c, 0 }, SVGA3D_Q8W8V8U8, { 0x9c, 0, 78, 127 } },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(ConvertTexel(c.src, c.in, c.dst), c.out) << Name(c.src) << " -> " << Name(c.dst);
   }

   /* The appended fourth word: integer 1, or the float 1.0. */
   std::vector<uint8> rgb(12, 0x11);
   std::vector<uint8> one = ConvertTexel(SVGA3D_R32G32B32_UINT, rgb, SVGA3D_R32G32B32A32_UINT);
   EXPECT_EQ(Util_Load32(one.data() + 12), 1u);
   EXPECT_EQ(0, memcmp(one.data(), rgb.data(), 12));
   one = ConvertTexel(SVGA3D_R32G32B32_FLOAT, rgb, SVGA3D_R32G32B32A32_FLOAT);
   EXPECT_EQ(Util_Load32(one.data() + 12), 0x3f800000u);
}

TEST(BltYUV, IntegerConversion)
{
   struct Case {
      uint32 y, u, v;
      uint32 xrgb;
   } cases[] = {
      { 16, 128, 128, 0x000000 },
      { 235, 128, 128, 0xfefefe }, /* (219 x 298) >> 8 = 254 */
      { 81, 90, 240, 0xfe0000 },
      { 0, 128, 128, 0x000000 },
      { 255, 255, 255, 0xff7dff },
      { 128, 0, 0, 0x00ff00 },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(SVGA3dBlt_YUVToXRGB(c.y, c.u, c.v), c.xrgb) << c.y << " " << c.u << " " << c.v;
   }
}

TEST(BltClipping, BoxesOutsideWriteNothing)
{
   TestImage src(SVGA3D_A8R8G8B8, 8, 8, 2);
   TestImage dst(SVGA3D_R16G16B16A16_FLOAT, 6, 6, 2);
   std::vector<uint8> before = dst.Snapshot();
   SVGA3dVolumeCopyBox boxes[] = {
      CopyBox(6, 0, 2, 2, 0, 0),             /* past the destination */
      CopyBox(0, 0, 2, 2, 8, 0),             /* past the source */
      CopyBox(0, 0, 2, 2, 0, 0, 2, 1),       /* past the destination's slices */
      CopyBox(0, 0, 2, 2, 0, 0, 0, 1, 2),    /* past the source's slices */
      CopyBox(0, 0, 0, 2, 0, 0),             /* empty */
      CopyBox(0xfffffff0u, 0, 0x20, 1, 0, 0),
   };
   for (const SVGA3dVolumeCopyBox &box : boxes) {
      SVGA3dBlt_BltImage(src.ptr(), dst.ptr(), &box);
      SVGA3dBlt_BltWithinImage(dst.ptr(), &box);
   }
   EXPECT_EQ(dst.Snapshot(), before);

   /* Boxes in array order: the later one wins where they meet. */
   TestImage a(SVGA3D_R8_UNORM, 4, 1);
   TestImage b(SVGA3D_R8_UNORM, 4, 1);
   memcpy(a.bytes(), "\x01\x02\x03\x04", 4);
   b.FillByte(0);
   SVGA3dVolumeCopyBox two[] = { CopyBox(0, 0, 3, 1, 0, 0), CopyBox(1, 0, 2, 1, 3, 0) };
   SVGA3dBlt_BltImageBoxes(a.ptr(), b.ptr(), two, 2);
   EXPECT_EQ(b.Snapshot(), (std::vector<uint8>{ 1, 4, 3, 0 }));
}

TEST(BltCopies, Buffers)
{
   TestImage src(SVGA3D_BUFFER, 64, 1);
   TestImage dst(SVGA3D_BUFFER, 40, 1);
   dst.FillByte(0);
   SVGA3dVolumeCopyBox box = CopyBox(30, 0, 20, 1, 10, 0); /* clipped to 10 bytes */
   SVGA3dBlt_BltImage(src.ptr(), dst.ptr(), &box);
   EXPECT_EQ(0, memcmp(dst.bytes() + 30, src.bytes() + 10, 10));
   for (uint32 i = 0; i < 30; i++) {
      EXPECT_EQ(dst.bytes()[i], 0);
   }

   /* Overlapping inside one buffer. */
   std::vector<uint8> before = src.Snapshot();
   box = CopyBox(1, 0, 62, 1, 0, 0);
   SVGA3dBlt_BltWithinImage(src.ptr(), &box);
   EXPECT_EQ(0, memcmp(src.bytes() + 1, before.data(), 62));
}

/*
 * Overlapping copies inside one image move like a copy through a
 * temporary: no row, column or slice is read after it was written.
 */
TEST(BltWithinImage, OverlappingShifts)
{
   struct Case {
      uint32 format;
      SVGA3dVolumeCopyBox box;
   } cases[] = {
      { SVGA3D_R8G8B8A8_UNORM, CopyBox(0, 1, 6, 4, 0, 0) },          /* down a row */
      { SVGA3D_R8G8B8A8_UNORM, CopyBox(0, 0, 6, 4, 0, 1) },          /* up a row */
      { SVGA3D_R8G8B8A8_UNORM, CopyBox(1, 0, 5, 5, 0, 0) },          /* right a column */
      { SVGA3D_R8G8B8A8_UNORM, CopyBox(0, 0, 5, 5, 1, 0) },          /* left a column */
      { SVGA3D_R8G8B8A8_UNORM, CopyBox(0, 0, 6, 5, 0, 0, 1, 3, 0) }, /* back a slice */
      { SVGA3D_R8G8B8A8_UNORM, CopyBox(0, 0, 6, 5, 0, 0, 0, 3, 1) }, /* forward a slice */
      { SVGA3D_R8G8B8A8_UNORM, CopyBox(1, 1, 9, 9, 0, 0, 1, 9, 0) }, /* clipped */
      { SVGA3D_R16_FLOAT, CopyBox(2, 2, 3, 3, 1, 1) },
      { SVGA3D_R8G8B8A8_UNORM, CopyBox(0, 0, 2, 2, 4, 3) },          /* no overlap */
   };
   for (const Case &c : cases) {
      TestImage image(c.format, 6, 5, 4, 3, 2);
      TestImage ref(c.format, 6, 5, 4, 3, 2);
      TestImage copy(c.format, 6, 5, 4, 3, 2);
      image.Fill(9);
      ref.Fill(9);
      copy.Fill(9);
      /* The reference copies from an untouched twin. */
      SVGA3dBlt_BltImage(copy.ptr(), ref.ptr(), &c.box);
      SVGA3dBlt_BltWithinImage(image.ptr(), &c.box);
      EXPECT_EQ(image.Snapshot(), ref.Snapshot())
         << c.box.x << "," << c.box.y << "," << c.box.z << " <- " << c.box.srcx << ","
         << c.box.srcy << "," << c.box.srcz;
   }

   /* Whole blocks of a compressed image, one block row down. */
   TestImage dxt(SVGA3D_DXT5, 8, 12);
   TestImage dxtRef(SVGA3D_DXT5, 8, 12);
   TestImage dxtCopy(SVGA3D_DXT5, 8, 12);
   SVGA3dVolumeCopyBox down = CopyBox(0, 4, 8, 8, 0, 0);
   SVGA3dBlt_BltImage(dxtCopy.ptr(), dxtRef.ptr(), &down);
   SVGA3dBlt_BltWithinImage(dxt.ptr(), &down);
   EXPECT_EQ(dxt.Snapshot(), dxtRef.Snapshot());
}

TEST(BltWithinImage, PlanarImagesMovePlaneByPlane)
{
   for (uint32 format : { SVGA3D_NV12, SVGA3D_YV12 }) {
      /* Shifts by odd numbers of chroma rows, and boxes apart that share chroma. */
      for (const SVGA3dVolumeCopyBox &box :
           { CopyBox(2, 2, 8, 6, 0, 0), CopyBox(0, 0, 8, 6, 2, 2), CopyBox(0, 2, 12, 6, 0, 0),
             CopyBox(0, 4, 12, 4, 0, 0), CopyBox(3, 0, 3, 4, 0, 0), CopyBox(0, 1, 5, 2, 0, 0) }) {
         TestImage image(format, 12, 8, 1, 4);
         TestImage ref(format, 12, 8, 1, 4);
         TestImage copy(format, 12, 8, 1, 4);
         SVGA3dBlt_BltImage(copy.ptr(), ref.ptr(), &box);
         SVGA3dBlt_BltWithinImage(image.ptr(), &box);
         EXPECT_EQ(image.Snapshot(), ref.Snapshot()) << Name(format);
      }
   }
}

/*
 * Planar to planar: with even boxes every destination texel reads the
 * colour of its source texel and texels outside the box keep theirs; the
 * row padding of the destination is never written.
 */
TEST(BltPlanar, CopiesAndPlaneConversions)
{
   struct Case {
      uint32 src, dst;
      SVGA3dVolumeCopyBox box;
   } cases[] = {
      { SVGA3D_NV12, SVGA3D_NV12, CopyBox(2, 2, 6, 4, 4, 0) },
      { SVGA3D_YV12, SVGA3D_YV12, CopyBox(0, 2, 8, 6, 2, 0) },
      { SVGA3D_YV12, SVGA3D_YV12, CopyBox(0, 0, 10, 6, 0, 0) }, /* whole */
      { SVGA3D_YV12, SVGA3D_NV12, CopyBox(2, 0, 6, 6, 2, 2) },
      { SVGA3D_NV12, SVGA3D_YV12, CopyBox(4, 2, 6, 4, 0, 2) },
      { SVGA3D_NV12, SVGA3D_YV12, CopyBox(0, 0, 10, 6, 0, 0) },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::string(Name(c.src)) + " -> " + Name(c.dst));
      for (uint32 pad : { 0u, 6u }) {
         TestImage src(c.src, 10, 6, 1, pad);
         TestImage dst(c.dst, 10, 6, 1, pad);
         TestImage before(c.dst, 10, 6, 1, pad);
         src.Fill(21);
         dst.Fill(22);
         before.Fill(22);
         SVGA3dBlt_BltImage(src.ptr(), dst.ptr(), &c.box);
         SVGA3dExtent extent = { 10, 6, 1 };
         SVGA3dVolumeCopyBox b;
         ASSERT_TRUE(SVGA3dUtil_ClipCopyBox(&extent, &extent, &c.box, &b));
         for (uint32 y = 0; y < 6; y++) {
            for (uint32 x = 0; x < 10; x++) {
               bool inside = x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h;
               SDrawColor want = inside ? SDraw_Get(src.ptr(), b.srcx + x - b.x,
                                                    b.srcy + y - b.y, 0)
                                        : SDraw_Get(before.ptr(), x, y, 0);
               ASSERT_EQ(ColorDistance(SDraw_Get(dst.ptr(), x, y, 0), want), 0.0f)
                  << "pad " << pad << " (" << x << "," << y << ")";
            }
            for (uint32 i = 10; i < 10 + pad; i++) {
               ASSERT_EQ(dst.bytes()[y * dst.img().rowPitch + i],
                         before.bytes()[y * dst.img().rowPitch + i]);
            }
         }
      }
   }
}

/*
 * A destination y one row below an even source y at the source's bottom
 * edge touches one chroma row more than the source has: the source image
 * ends at an inaccessible page, so reading that row would fault.
 */
TEST(BltPlanar, ChromaRowsStayInsideTheSource)
{
   for (uint32 src : { SVGA3D_NV12, SVGA3D_YV12 }) {
      uint32 dstFormat = src == SVGA3D_NV12 ? SVGA3D_YV12 : SVGA3D_NV12;
      TestImage source(src, 4, 4);
      TestImage dst(dstFormat, 4, 4);
      SVGA3dVolumeCopyBox box = CopyBox(0, 1, 4, 2, 0, 2);
      SVGA3dBlt_BltImage(source.ptr(), dst.ptr(), &box);
      for (uint32 x = 0; x < 4; x++) {
         SVGA3dYUVSamples d = SVGA3dImage_YUVSamples(dst.ptr(), dst.bytes(), x, 1);
         SVGA3dYUVSamples s = SVGA3dImage_YUVSamples(source.ptr(), source.bytes(), x, 2);
         EXPECT_EQ(*d.y, *s.y);
         /* Destination chroma row 0 comes from source chroma row 1. */
         EXPECT_EQ(*d.u, *s.u);
         EXPECT_EQ(*d.v, *s.v);
      }
   }
}

/*
 * Planar to packed and back. Packed texels take the Y of their own row
 * and the chroma of their 2x2 group; planar chroma comes from the group's
 * last row inside the box. Odd packed extents leave a lone row or column,
 * which is converted too.
 */
TEST(BltPlanar, SwizzleBetweenPlanarAndPacked)
{
   struct Case {
      uint32 src, dst;
      SVGA3dExtent srcExtent, dstExtent;
      SVGA3dVolumeCopyBox box;
   } cases[] = {
      { SVGA3D_NV12, SVGA3D_YUY2, { 40, 4, 1 }, { 40, 4, 1 }, CopyBox(0, 0, 40, 4, 0, 0) },
      { SVGA3D_NV12, SVGA3D_YUY2, { 40, 6, 1 }, { 36, 4, 1 }, CopyBox(2, 2, 34, 3, 4, 2) },
      { SVGA3D_YV12, SVGA3D_UYVY, { 8, 4, 1 }, { 8, 4, 1 }, CopyBox(2, 0, 6, 4, 0, 0) },
      { SVGA3D_NV12, SVGA3D_UYVY, { 6, 4, 1 }, { 6, 3, 1 }, CopyBox(0, 0, 6, 4, 0, 0) },
      { SVGA3D_YV12, SVGA3D_YUY2, { 6, 2, 1 }, { 5, 2, 1 }, CopyBox(0, 0, 6, 2, 0, 0) },
      { SVGA3D_YUY2, SVGA3D_NV12, { 8, 4, 1 }, { 8, 4, 1 }, CopyBox(0, 0, 8, 4, 0, 0) },
      { SVGA3D_UYVY, SVGA3D_YV12, { 8, 6, 1 }, { 10, 6, 1 }, CopyBox(2, 2, 6, 4, 0, 2) },
      { SVGA3D_YUY2, SVGA3D_YV12, { 5, 3, 1 }, { 6, 4, 1 }, CopyBox(0, 0, 6, 4, 0, 0) },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::string(Name(c.src)) + " -> " + Name(c.dst));
      TestImage src(c.src, c.srcExtent.width, c.srcExtent.height, 1, 2);
      TestImage dst(c.dst, c.dstExtent.width, c.dstExtent.height, 1, 2);
      TestImage before(c.dst, c.dstExtent.width, c.dstExtent.height, 1, 2);
      src.Fill(31);
      dst.Fill(32);
      before.Fill(32);
      SVGA3dBlt_BltImage(src.ptr(), dst.ptr(), &c.box);

      SVGA3dVolumeCopyBox b;
      ASSERT_TRUE(SVGA3dUtil_ClipCopyBox(&c.srcExtent, &c.dstExtent, &c.box, &b));
      bool toPacked = SVGA3dSurface_IsPlanarFormat(c.src);
      for (uint32 y = 0; y < c.dstExtent.height; y++) {
         for (uint32 x = 0; x < c.dstExtent.width; x++) {
            SVGA3dYUVSamples d = SVGA3dImage_YUVSamples(dst.ptr(), dst.bytes(), x, y);
            bool inside = x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h;
            if (!inside) {
               SVGA3dYUVSamples o = SVGA3dImage_YUVSamples(before.ptr(), before.bytes(), x, y);
               ASSERT_EQ(*d.y, *o.y) << "(" << x << "," << y << ") outside";
               continue;
            }
            uint32 sx = b.srcx + x - b.x;
            uint32 sy = b.srcy + y - b.y;
            SVGA3dYUVSamples s = SVGA3dImage_YUVSamples(src.ptr(), src.bytes(), sx, sy);
            ASSERT_EQ(*d.y, *s.y) << "(" << x << "," << y << ")";
            if (!toPacked) {
               /* The chroma of the group's last row inside the box. */
               uint32 last = std::min(sy | 1, b.srcy + b.h - 1);
               s = SVGA3dImage_YUVSamples(src.ptr(), src.bytes(), sx, last);
            }
            ASSERT_EQ(*d.u, *s.u) << "(" << x << "," << y << ")";
            ASSERT_EQ(*d.v, *s.v) << "(" << x << "," << y << ")";
         }
      }
   }
}

TEST(BltPacked, SwizzleAndConversionToRGB)
{
   /* YUY2 <-> UYVY: every sample moves, an odd image edge included. */
   for (uint32 src : { SVGA3D_YUY2, SVGA3D_UYVY }) {
      uint32 dstFormat = src == SVGA3D_YUY2 ? SVGA3D_UYVY : SVGA3D_YUY2;
      TestImage a(src, 7, 3, 1, 4);
      TestImage b(dstFormat, 9, 3);
      SVGA3dVolumeCopyBox box = CopyBox(2, 0, 9, 3, 1, 0); /* widened to x 0 */
      SVGA3dBlt_BltImage(a.ptr(), b.ptr(), &box);
      for (uint32 y = 0; y < 3; y++) {
         for (uint32 x = 0; x < 7; x++) {
            SVGA3dYUVSamples s = SVGA3dImage_YUVSamples(a.ptr(), a.bytes(), x, y);
            SVGA3dYUVSamples d = SVGA3dImage_YUVSamples(b.ptr(), b.bytes(), x + 2, y);
            ASSERT_EQ(*d.y, *s.y);
            ASSERT_EQ(*d.u, *s.u);
            ASSERT_EQ(*d.v, *s.v);
         }
      }
   }

   /* Packed to RGB: even source x in integer arithmetic, odd w included. */
   for (uint32 src : { SVGA3D_YUY2, SVGA3D_UYVY }) {
      TestImage a(src, 10, 3, 1, 2);
      TestImage b(SVGA3D_X8R8G8B8, 8, 4);
      b.FillByte(0xee);
      SVGA3dVolumeCopyBox box = CopyBox(1, 1, 5, 3, 4, 0);
      SVGA3dBlt_BltImage(a.ptr(), b.ptr(), &box);
      for (uint32 y = 0; y < 4; y++) {
         for (uint32 x = 0; x < 8; x++) {
            uint32 got = Util_Load32(b.Texel(x, y));
            if (x < 1 || x >= 6 || y < 1) {
               ASSERT_EQ(got, 0xeeeeeeeeu);
               continue;
            }
            SVGA3dYUVSamples s = SVGA3dImage_YUVSamples(a.ptr(), a.bytes(), x + 3, y - 1);
            ASSERT_EQ(got, SVGA3dBlt_YUVToXRGB(*s.y, *s.u, *s.v)) << x << "," << y;
         }
      }
   }

   /* An odd source x goes texel by texel through SDraw. */
   CheckAgainstSDraw(SVGA3D_YUY2, SVGA3D_X8R8G8B8,
                     Geometry{ { 10, 4, 1 }, { 8, 4, 1 }, CopyBox(1, 0, 6, 4, 3, 0), 2 }, 0,
                     RGBA);
}

TEST(BltPacked, OddWidthSourceIntoAWiderDestination)
{
   /*
    * The source's odd edge ends the box in the first half of a macro
    * texel: the destination's second texel there keeps its luma, and
    * nothing past the box changes.
    */
   struct Case {
      uint32 src, dst;
      uint32 srcWidth, dstWidth, height;
      SVGA3dVolumeCopyBox box;
   } cases[] = {
      { SVGA3D_YUY2, SVGA3D_UYVY, 7, 10, 1, CopyBox(0, 0, 7, 1, 0, 0) },
      { SVGA3D_UYVY, SVGA3D_YUY2, 7, 10, 1, CopyBox(0, 0, 7, 1, 0, 0) },
      { SVGA3D_YUY2, SVGA3D_UYVY, 5, 12, 3, CopyBox(4, 1, 9, 2, 0, 0) },
      { SVGA3D_UYVY, SVGA3D_YUY2, 9, 10, 2, CopyBox(0, 0, 10, 2, 0, 0) },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::string(Name(c.src)) + " -> " + Name(c.dst) + " width " +
                   std::to_string(c.srcWidth));
      TestImage src(c.src, c.srcWidth, c.height, 1, 4);
      TestImage dst(c.dst, c.dstWidth, c.height);
      TestImage before(c.dst, c.dstWidth, c.height);
      src.Fill(41);
      dst.Fill(42);
      before.Fill(42);
      SVGA3dBlt_BltImage(src.ptr(), dst.ptr(), &c.box);

      SVGA3dExtent se = { c.srcWidth, c.height, 1 };
      SVGA3dExtent de = { c.dstWidth, c.height, 1 };
      SVGA3dVolumeCopyBox b;
      ASSERT_TRUE(SVGA3dUtil_ClipCopyBox(&se, &de, &c.box, &b));
      ASSERT_EQ(b.w % 2, 1u) << "the case ends in half a macro texel";
      auto inside = [&](uint32 x, uint32 y) {
         return x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h;
      };
      for (uint32 y = 0; y < c.height; y++) {
         for (uint32 x = 0; x < c.dstWidth; x++) {
            SVGA3dYUVSamples d = SVGA3dImage_YUVSamples(dst.ptr(), dst.bytes(), x, y);
            if (inside(x, y)) {
               SVGA3dYUVSamples s = SVGA3dImage_YUVSamples(src.ptr(), src.bytes(),
                                                           b.srcx + x - b.x, b.srcy + y - b.y);
               ASSERT_EQ(*d.y, *s.y) << x << "," << y;
               ASSERT_EQ(*d.u, *s.u) << x << "," << y;
               ASSERT_EQ(*d.v, *s.v) << x << "," << y;
               continue;
            }
            SVGA3dYUVSamples o = SVGA3dImage_YUVSamples(before.ptr(), before.bytes(), x, y);
            ASSERT_EQ(*d.y, *o.y) << x << "," << y << " outside";
            if (!inside(x ^ 1, y)) {
               ASSERT_EQ(*d.u, *o.u) << x << "," << y << " outside";
               ASSERT_EQ(*d.v, *o.v) << x << "," << y << " outside";
            }
         }
      }
   }
}

TEST(BltPlanar, YV12ToRGB)
{
   /* A whole packed image takes the integer path; chroma rows follow the source rows. */
   TestImage src(SVGA3D_YV12, 8, 6);
   TestImage dst(SVGA3D_X8R8G8B8, 10, 8);
   dst.FillByte(0xee);
   SVGA3dVolumeCopyBox box = CopyBox(1, 1, 8, 6, 0, 0);
   SVGA3dBlt_BltImage(src.ptr(), dst.ptr(), &box);
   for (uint32 y = 0; y < 8; y++) {
      for (uint32 x = 0; x < 10; x++) {
         uint32 got = Util_Load32(dst.Texel(x, y));
         if (x < 1 || x > 8 || y < 1 || y > 6) {
            ASSERT_EQ(got, 0xeeeeeeeeu);
            continue;
         }
         SVGA3dYUVSamples s = SVGA3dImage_YUVSamples(src.ptr(), src.bytes(), x - 1, y - 1);
         ASSERT_EQ(got, SVGA3dBlt_YUVToXRGB(*s.y, *s.u, *s.v)) << x << "," << y;
      }
   }

   /* A part of the image, or padded rows: texel by texel through SDraw. */
   CheckAgainstSDraw(SVGA3D_YV12, SVGA3D_X8R8G8B8,
                     Geometry{ { 8, 6, 1 }, { 8, 6, 1 }, CopyBox(0, 0, 6, 6, 2, 0), 0 }, 0, RGBA);
   CheckAgainstSDraw(SVGA3D_YV12, SVGA3D_X8R8G8B8,
                     Geometry{ { 8, 6, 1 }, { 8, 6, 1 }, CopyBox(0, 0, 8, 6, 0, 0), 4 }, 0, RGBA);
   /* Other planar and packed conversions. */
   CheckAgainstSDraw(SVGA3D_NV12, SVGA3D_R16G16B16A16_FLOAT,
                     Geometry{ { 8, 6, 1 }, { 7, 5, 1 }, CopyBox(1, 1, 8, 6, 1, 1), 2 }, 0, RGBA);
   CheckAgainstSDraw(SVGA3D_R8G8B8A8_UNORM, SVGA3D_X8R8G8B8,
                     Geometry{ { 8, 6, 1 }, { 7, 5, 1 }, CopyBox(1, 1, 8, 6, 1, 1), 2 }, 0, RGBA);
}

TEST(BltDeathTest, ImagesAreCheckedInEveryBuild)
{
   TestImage good(SVGA3D_A8R8G8B8, 4, 4, 2);
   SVGA3dVolumeCopyBox box = CopyBox(0, 0, 1, 1, 0, 0);

   SVGA3dBltImage noData = good.img();
   noData.data = nullptr;
   SVGA3dBltImage noFormat = good.img();
   noFormat.format = SVGA3D_FORMAT_INVALID;
   SVGA3dBltImage bigFormat = good.img();
   bigFormat.format = SVGA3D_FORMAT_MAX;
   SVGA3dBltImage shortRows = good.img();
   shortRows.rowPitch = 15;
   SVGA3dBltImage noRows = good.img();
   noRows.rowPitch = 0;
   SVGA3dBltImage shortSlices = good.img();
   shortSlices.slicePitch = 60;
   SVGA3dBltImage noWidth = good.img();
   noWidth.width = 0;
   SVGA3dBltImage huge = good.img();
   huge.width = 0x80000000u;

   for (const SVGA3dBltImage *bad : { &noData, &noFormat, &bigFormat, &shortRows, &noRows,
                                      &shortSlices, &noWidth, &huge }) {
      EXPECT_DEATH(SVGA3dBlt_BltImage(good.ptr(), bad, &box), "VERIFY");
      EXPECT_DEATH(SVGA3dBlt_BltImage(bad, good.ptr(), &box), "VERIFY");
      EXPECT_DEATH(SVGA3dBlt_BltWithinImage(bad, &box), "VERIFY");
   }
   EXPECT_DEATH(SVGA3dBlt_BltImage(good.ptr(), good.ptr(), nullptr), "VERIFY");

   /* A planar image has an even extent. */
   TestImage nv12(SVGA3D_NV12, 4, 4);
   SVGA3dBltImage odd = nv12.img();
   odd.width = 3;
   EXPECT_DEATH(SVGA3dBlt_BltImage(nv12.ptr(), &odd, &box), "VERIFY");

   /* A buffer is one row. */
   TestImage tall(SVGA3D_BUFFER, 8, 2);
   SVGA3dVolumeCopyBox two = CopyBox(0, 0, 4, 2, 0, 0);
   EXPECT_DEATH(SVGA3dBlt_BltImage(tall.ptr(), tall.ptr(), &two), "VERIFY");

   /* A 1x1 image may leave its pitches 0. */
   TestImage one(SVGA3D_R8G8B8A8_UNORM, 1, 1);
   TestImage other(SVGA3D_R8G8B8A8_UNORM, 1, 1);
   SVGA3dBltImage zero = one.img();
   zero.rowPitch = 0;
   zero.slicePitch = 0;
   SVGA3dBlt_BltImage(&zero, other.ptr(), &box);
   EXPECT_EQ(one.Snapshot(), other.Snapshot());

   /* Formats without per-texel access end in the pixel access's panic. */
   TestImage p8(SVGA3D_P8, 4, 4);
   EXPECT_DEATH(SVGA3dBlt_BltImage(p8.ptr(), good.ptr(), &box),
                "SDraw: SDraw_GetRaw: format SVGA3D_P8 not supported");
}
