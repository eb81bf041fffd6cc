/*
 * Format compatibility: typeless to typed, layouts, raw-copy compatibility,
 * copy families and the surface checks of compressed copies.
 */
#include "public/svga3d_compat.h"

#include "public/svga3d_surface.h"
#include "public/svga3d_util.h"

#include <gtest/gtest.h>

namespace {

// Checks which surface formats can stand in for one another, from loose to strict questions: the
// typed form of a typeless format, equal block or bit layout, raw-copy compatibility, and the
// families that let compressed blocks be copied to and from plain texels. Tables of chosen pairs
// give the expected answers, and loops over all format ids then check the general rules, such as
// symmetry, equal block sizes and the total number of pairs. The last tests add flags and extents,
// and end with the combined check that decides whether two surfaces may be copied. Format
// descriptors are fetched by id through the short helper here.
const SVGA3dFormatDesc *D(uint32 format)
{
   return SVGA3dSurface_LookupFormat(format);
}

TEST(FormatCompat, TypelessToTyped)
{
   // The wish for depth changes the answer only for R16 and R32, which have both a depth and a
   // colour form. An id with no typed form comes back as it went in, even 500, which is past the
   // format table; this call does not abort on it.
   struct Case {
      uint32 format;
      Bool wantDepth;
      uint32 typed;
   } cases[] = {
      { SVGA3D_R16_TYPELESS, TRUE, SVGA3D_D16_UNORM },
      { SVGA3D_R16_TYPELESS, FALSE, SVGA3D_R16_UNORM },
      { SVGA3D_R32_TYPELESS, TRUE, SVGA3D_D32_FLOAT },
      { SVGA3D_R32_TYPELESS, FALSE, SVGA3D_R32_FLOAT },
      /* Depth or not, whatever is wanted. */
      { SVGA3D_R32G8X24_TYPELESS, FALSE, SVGA3D_D32_FLOAT_S8X24_UINT },
      { SVGA3D_R24G8_TYPELESS, FALSE, SVGA3D_D24_UNORM_S8_UINT },
      { SVGA3D_R8G8B8A8_TYPELESS, TRUE, SVGA3D_R8G8B8A8_UNORM },
      { SVGA3D_R32G32B32A32_TYPELESS, FALSE, SVGA3D_R32G32B32A32_FLOAT },
      { SVGA3D_R32G32B32_TYPELESS, FALSE, SVGA3D_R32G32B32_FLOAT },
      { SVGA3D_R16G16B16A16_TYPELESS, FALSE, SVGA3D_R16G16B16A16_UNORM },
      { SVGA3D_R32G32_TYPELESS, FALSE, SVGA3D_R32G32_FLOAT },
      { SVGA3D_R10G10B10A2_TYPELESS, FALSE, SVGA3D_R10G10B10A2_UNORM },
      { SVGA3D_R16G16_TYPELESS, FALSE, SVGA3D_R16G16_UNORM },
      { SVGA3D_R8G8_TYPELESS, FALSE, SVGA3D_R8G8_UNORM },
      { SVGA3D_R8_TYPELESS, FALSE, SVGA3D_R8_UNORM },
      { SVGA3D_BC1_TYPELESS, FALSE, SVGA3D_BC1_UNORM },
      { SVGA3D_BC2_TYPELESS, FALSE, SVGA3D_BC2_UNORM },
      { SVGA3D_BC3_TYPELESS, FALSE, SVGA3D_BC3_UNORM },
      { SVGA3D_BC4_TYPELESS, FALSE, SVGA3D_BC4_UNORM },
      { SVGA3D_BC5_TYPELESS, FALSE, SVGA3D_BC5_UNORM },
      { SVGA3D_B8G8R8A8_TYPELESS, FALSE, SVGA3D_B8G8R8A8_UNORM },
      { SVGA3D_B8G8R8X8_TYPELESS, FALSE, SVGA3D_B8G8R8X8_UNORM },
      { SVGA3D_BC6H_TYPELESS, FALSE, SVGA3D_BC6H_UF16 },
      { SVGA3D_BC7_TYPELESS, FALSE, SVGA3D_BC7_UNORM },
      /* Unchanged. */
      { SVGA3D_R11G11B10_TYPELESS, FALSE, SVGA3D_R11G11B10_TYPELESS },
      { SVGA3D_R11G11B10_TYPELESS, TRUE, SVGA3D_R11G11B10_TYPELESS },
      { SVGA3D_A8R8G8B8, TRUE, SVGA3D_A8R8G8B8 },
      { SVGA3D_FORMAT_INVALID, FALSE, SVGA3D_FORMAT_INVALID },
      { 500, FALSE, 500 },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(SVGA3dSurface_TypelessToTyped(c.format, c.wantDepth), c.typed)
         << c.format << " depth " << c.wantDepth;
   }
}

/* Every typed form keeps the storage of its typeless format. */
TEST(FormatCompat, TypedFormsKeepTheBlockLayout)
{
   // Counted so that the loop cannot pass by finding no typeless formats. The 23 expected at the
   // end include R11G11B10, which has no typed form.
   uint32 typeless = 0;
   for (uint32 f = 0; f < SVGA3D_FORMAT_MAX; f++) {
      if (!SVGA3dSurface_IsTypelessFormat(f)) {
         // A format that is not typeless must map to itself, so the call can be made on any format
         // without asking first.
         EXPECT_EQ(SVGA3dSurface_TypelessToTyped(f, FALSE), f);
         continue;
      }
      typeless++;
      for (Bool depth : { FALSE, TRUE }) {
         uint32 typed = SVGA3dSurface_TypelessToTyped(f, depth);
         // It stays typeless for both wishes, so the check that the result is typed would fail for
         // it.
         if (f == SVGA3D_R11G11B10_TYPELESS) {
            EXPECT_EQ(typed, f);
            continue;
         }
         EXPECT_FALSE(SVGA3dSurface_IsTypelessFormat(typed)) << f;
         EXPECT_TRUE(SVGA3dSurface_SameBlockLayout(D(f), D(typed))) << f;
         // The block layout alone is too weak for compressed formats: BC1 and BC4 have the same
         // one, as the Layouts table shows. Comparing the BC bits catches a BC4 format that is
         // typed as BC1.
         EXPECT_EQ(D(f)->blockDesc & BLOCK_BC_MASK, D(typed)->blockDesc & BLOCK_BC_MASK) << f;
      }
   }
   EXPECT_EQ(typeless, 23u);
}

TEST(FormatCompat, Layouts)
{
   // An equal bit layout implies an equal block layout, but not the reverse: B8G8R8A8 and R8G8B8A8
   // have blocks of the same shape with the channels in other places. How the bits are read does
   // not count, so R32_FLOAT and R32_UINT agree in both.
   struct Case {
      uint32 a, b;
      bool block, bits;
   } cases[] = {
      { SVGA3D_D24_UNORM_S8_UINT, SVGA3D_R24_UNORM_X8, true, true },
      { SVGA3D_R24G8_TYPELESS, SVGA3D_X24_G8_UINT, true, true },
      { SVGA3D_R32G8X24_TYPELESS, SVGA3D_R32_FLOAT_X8X24, true, true },
      { SVGA3D_R32G8X24_TYPELESS, SVGA3D_R24G8_TYPELESS, false, false },
      { SVGA3D_Z_D24S8, SVGA3D_D24_UNORM_S8_UINT, true, false },
      { SVGA3D_B8G8R8A8_UNORM, SVGA3D_R8G8B8A8_UNORM, true, false },
      { SVGA3D_B8G8R8A8_UNORM, SVGA3D_A8R8G8B8, true, true },
      { SVGA3D_R32_FLOAT, SVGA3D_R8G8B8A8_UNORM, true, false },
      { SVGA3D_R32_FLOAT, SVGA3D_R32_UINT, true, true },
      { SVGA3D_YUY2, SVGA3D_R8G8_B8G8_UNORM, true, false },
      { SVGA3D_BC1_UNORM, SVGA3D_DXT1, true, true },
      { SVGA3D_BC1_UNORM, SVGA3D_BC4_UNORM, true, false },
      { SVGA3D_BC2_UNORM, SVGA3D_BC3_UNORM, true, false },
      { SVGA3D_NV12, SVGA3D_NV12, true, true },
      { SVGA3D_NV12, SVGA3D_YV12, true, false },
      { SVGA3D_FORMAT_DEAD1, SVGA3D_FORMAT_DEAD1, true, true },
      { SVGA3D_FORMAT_DEAD2, SVGA3D_A8R8G8B8, true, false },
      { SVGA3D_NV12, SVGA3D_R8G8_UNORM, false, false },
   };
   for (const Case &c : cases) {
      // Asks in both orders, since neither answer may depend on which format comes first.
      for (auto [x, y] : { std::pair{ c.a, c.b }, std::pair{ c.b, c.a } }) {
         EXPECT_EQ(bool(SVGA3dSurface_SameBlockLayout(D(x), D(y))), c.block) << x << " " << y;
         EXPECT_EQ(bool(SVGA3dSurface_SameBitLayout(D(x), D(y))), c.bits) << x << " " << y;
      }
   }
}

TEST(FormatCompat, BitCompatibleFormats)
{
   // Stricter than the bit layout. R32_FLOAT with R32_UINT and BC1_UNORM with DXT1 share their
   // bits but are refused here, while UINT with UNORM passes. SNORM and SRGB do not mix with
   // UNORM, and R32_TYPELESS matches itself but not R32_FLOAT.
   struct Case {
      uint32 a, b;
      bool compatible;
   } cases[] = {
      { SVGA3D_R16_UINT, SVGA3D_R16_UNORM, true },
      { SVGA3D_R16_UNORM, SVGA3D_R16_SNORM, false },
      { SVGA3D_R32_FLOAT, SVGA3D_R32_UINT, false },
      { SVGA3D_R8G8B8A8_UINT, SVGA3D_R8G8B8A8_UNORM, true },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM_SRGB, false },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_B8G8R8A8_UNORM, false },
      { SVGA3D_A8R8G8B8, SVGA3D_B8G8R8A8_UNORM, true },
      { SVGA3D_X8R8G8B8, SVGA3D_B8G8R8X8_UNORM, true },
      { SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, false },
      { SVGA3D_Z_D24S8, SVGA3D_Z_D24S8_INT, true },
      { SVGA3D_Z_D24S8, SVGA3D_D24_UNORM_S8_UINT, false },
      { SVGA3D_R32_TYPELESS, SVGA3D_R32_TYPELESS, true },
      { SVGA3D_R32_TYPELESS, SVGA3D_R32_FLOAT, false },
      { SVGA3D_BUFFER, SVGA3D_BUFFER, true },
      { SVGA3D_BC1_UNORM, SVGA3D_DXT1, false },
      { SVGA3D_BUMPU8V8, SVGA3D_V8U8, false },
      { SVGA3D_P8, SVGA3D_R8G8_B8G8_UNORM, false },
      { SVGA3D_FORMAT_DEAD1, SVGA3D_FORMAT_DEAD2, false },
      { SVGA3D_FORMAT_INVALID, SVGA3D_FORMAT_INVALID, true },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(bool(SVGA3dSurface_FormatsBitCompatible(c.a, c.b)), c.compatible)
         << SVGA3dUtil_FormatName(c.a) << " " << SVGA3dUtil_FormatName(c.b);
      EXPECT_EQ(bool(SVGA3dSurface_FormatsBitCompatible(c.b, c.a)), c.compatible)
         << SVGA3dUtil_FormatName(c.b) << " " << SVGA3dUtil_FormatName(c.a);
   }
}

TEST(FormatCompat, BitCompatibilityIsAnEquivalence)
{
   for (uint32 a = 0; a < SVGA3D_FORMAT_MAX; a++) {
      // The three laws of an equivalence are tested in turn: each format matches itself, the order
      // does not matter, and the innermost loop checks that a match carries over a third format.
      // These are ASSERTs, so the first failure ends the test instead of flooding the output.
      ASSERT_TRUE(SVGA3dSurface_FormatsBitCompatible(a, a));
      for (uint32 b = 0; b < SVGA3D_FORMAT_MAX; b++) {
         bool ab = SVGA3dSurface_FormatsBitCompatible(a, b);
         ASSERT_EQ(ab, bool(SVGA3dSurface_FormatsBitCompatible(b, a))) << a << " " << b;
         // With a equal to b, the checks below would compare a format with itself and could not
         // fail. Skipping these and the incompatible pairs also keeps the third loop rare.
         if (!ab || a == b) {
            continue;
         }
         /* A raw copy between different formats keeps the storage. */
         ASSERT_TRUE(SVGA3dSurface_SameBlockLayout(D(a), D(b))) << a << " " << b;
         for (uint32 c = 0; c < SVGA3D_FORMAT_MAX; c++) {
            if (SVGA3dSurface_FormatsBitCompatible(b, c)) {
               ASSERT_TRUE(SVGA3dSurface_FormatsBitCompatible(a, c)) << a << " " << b << " " << c;
            }
         }
      }
   }
}

TEST(FormatCompat, FormatIdsPastTheTableAreRefused)
{
   // The two ids are equal, so the range check has to come before any shortcut for equal formats.
   // The next call has a good first id, which shows that the second one is checked as well.
   EXPECT_DEATH(SVGA3dSurface_FormatsBitCompatible(154, 154), "VERIFY ");
   EXPECT_DEATH(SVGA3dSurface_FormatsBitCompatible(SVGA3D_A8R8G8B8, 0xffffffff), "VERIFY ");
}

TEST(FormatCompat, CopyFamilies)
{
   // A family pairs unlike formats whose blocks have the same size: 8 bytes for BC1 and BC4 with
   // R16G16B16A16 or R32G32, 16 bytes for BC2, BC3 and BC5 with R32G32B32A32, and 4 bytes for
   // R9G9B9E5 with R32. Equal size is not enough: BC2 with BC3 and R32_FLOAT with R32_UINT are
   // refused.
   struct Case {
      uint32 a, b;
      bool compatible;
   } cases[] = {
      { SVGA3D_BC1_UNORM, SVGA3D_R16G16B16A16_UINT, true },
      { SVGA3D_BC1_UNORM, SVGA3D_R32G32B32A32_FLOAT, false },
      { SVGA3D_BC2_UNORM, SVGA3D_BC3_UNORM, false },
      { SVGA3D_BC4_SNORM, SVGA3D_R32G32_FLOAT, true },
      { SVGA3D_BC5_TYPELESS, SVGA3D_R32G32B32A32_SINT, true },
      { SVGA3D_BC3_UNORM_SRGB, SVGA3D_R32G32B32A32_TYPELESS, true },
      { SVGA3D_BC2_UNORM, SVGA3D_R16G16B16A16_FLOAT, false },
      { SVGA3D_R9G9B9E5_SHAREDEXP, SVGA3D_R32_UINT, true },
      { SVGA3D_R9G9B9E5_SHAREDEXP, SVGA3D_BC1_UNORM, false },
      { SVGA3D_R32_FLOAT, SVGA3D_R32_UINT, false },
      { SVGA3D_BC1_UNORM, SVGA3D_BC1_TYPELESS, false },
      /* Legacy compressed formats belong to no family. */
      { SVGA3D_DXT1, SVGA3D_R16G16B16A16_UINT, false },
      { SVGA3D_BC6H_UF16, SVGA3D_R32G32B32A32_FLOAT, false },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R9G9B9E5_SHAREDEXP, false },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(bool(SVGA3dSurface_CopyFamiliesCompatible(c.a, c.b)), c.compatible)
         << SVGA3dUtil_FormatName(c.a) << " " << SVGA3dUtil_FormatName(c.b);
      EXPECT_EQ(bool(SVGA3dSurface_CopyFamiliesCompatible(c.b, c.a)), c.compatible)
         << SVGA3dUtil_FormatName(c.b) << " " << SVGA3dUtil_FormatName(c.a);
   }
}

/* Every pair the families allow moves blocks of one size. */
TEST(FormatCompat, CopyFamiliesMatchBlockSizes)
{
   uint32 pairs = 0;
   for (uint32 a = 0; a < SVGA3D_FORMAT_MAX; a++) {
      for (uint32 b = 0; b < SVGA3D_FORMAT_MAX; b++) {
         if (!SVGA3dSurface_CopyFamiliesCompatible(a, b)) {
            continue;
         }
         pairs++;
         EXPECT_EQ(D(a)->bytesPerBlock, D(b)->bytesPerBlock) << a << " " << b;
         bool compressedA = SVGA3dSurface_IsCompressedFormat(a);
         bool compressedB = SVGA3dSurface_IsCompressedFormat(b);
         // At most one side may be compressed; two compressed formats are never paired by this
         // call, even with equal block sizes.
         EXPECT_FALSE(compressedA && compressedB) << a << " " << b;
      }
   }
   /* R32 x R9G9B9E5, 6 R16G16B16A16 and 4 R32G32 x 6 BC1/BC4, 4 R32G32B32A32 x 9 BC2/3/5. */
   EXPECT_EQ(pairs, 2u * (4 + 10 * 6 + 4 * 9));
}

const SVGA3dExtent k2D = { 64, 64, 1 };
// Height and depth are 1, which buffers and surfaces flagged one-dimensional must have; the death
// tests in SameDimensionality show what a height of 2 does.
const SVGA3dExtent k1D = { 64, 1, 1 };
const SVGA3dExtent kDeep = { 16, 16, 4 };
// Its depth of 1 looks two-dimensional, so only the volume flag can make it a volume. The extent
// above is the opposite case, a volume by its depth of 4 without the flag.
const SVGA3dExtent kFlatVolume = { 16, 16, 1 };
constexpr uint64 kVolume = SVGA3D_SURFACE_VOLUME;
constexpr uint64 kOneD = SVGA3D_SURFACE_1D;
constexpr uint64 kAutoMips = SVGA3D_SURFACE_AUTOGENMIPMAPS;

TEST(FormatCompat, SameDimensionality)
{
   struct Side {
      uint64 flags;
      uint32 format;
      const SVGA3dExtent *extent;
   };
   // The buffer and the one-dimensional texture share one extent and are told apart only by the
   // format and the flag.
   const Side buffer = { 0, SVGA3D_BUFFER, &k1D };
   const Side tex2D = { 0, SVGA3D_R32_UINT, &k2D };
   const Side tex1D = { kOneD, SVGA3D_R32_UINT, &k1D };
   const Side deep = { 0, SVGA3D_R32_UINT, &kDeep };
   const Side flaggedVolume = { kVolume, SVGA3D_R32_UINT, &kFlatVolume };
   struct Case {
      const char *what;
      Side src, dst;
      bool same;
   } cases[] = {
      { "buffers", buffer, buffer, true },
      { "volumes by depth and by flag", deep, flaggedVolume, true },
      { "one-dimensional", tex1D, tex1D, true },
      { "two-dimensional", tex2D, tex2D, true },
      { "buffer and 2D", buffer, tex2D, false },
      { "1D and 2D", tex1D, tex2D, false },
      { "volume and 2D", deep, tex2D, false },
      { "flagged volume and 2D", flaggedVolume, tex2D, false },
      { "1D and buffer", tex1D, buffer, false },
   };
   for (const Case &c : cases) {
      // Each case runs in both directions, as the answer must be symmetric.
      EXPECT_EQ(bool(SVGA3dSurface_SameDimensionality(c.src.flags, c.src.format, c.src.extent,
                                                      c.dst.flags, c.dst.format,
                                                      c.dst.extent)),
                c.same)
         << c.what;
      EXPECT_EQ(bool(SVGA3dSurface_SameDimensionality(c.dst.flags, c.dst.format, c.dst.extent,
                                                      c.src.flags, c.src.format,
                                                      c.src.extent)),
                c.same)
         << c.what << ", reversed";
   }
   // A height of 2 breaks the rule for buffers and for one-dimensional surfaces. Such an extent is
   // a caller's error and aborts, where a mere difference in kind returns false.
   const SVGA3dExtent tall = { 64, 2, 1 };
   EXPECT_DEATH(SVGA3dSurface_SameDimensionality(0, SVGA3D_BUFFER, &tall, 0, SVGA3D_BUFFER, &k1D),
                "ASSERT ");
   EXPECT_DEATH(SVGA3dSurface_SameDimensionality(kOneD, SVGA3D_R32_UINT, &tall, kOneD,
                                                 SVGA3D_R32_UINT, &k1D),
                "ASSERT ");
}

TEST(FormatCompat, CanCopyBetween)
{
   // Two rows are allowed, and each refused one breaks a single condition: automatic mipmaps on
   // the source, the same on the destination, unequal dimensionality, or formats that no family
   // pairs. This way a failure points to the condition that went wrong.
   struct Case {
      const char *what;
      uint64 srcFlags;
      uint32 srcFormat;
      uint64 dstFlags;
      uint32 dstFormat;
      bool allowed;
   } cases[] = {
      { "BC3 to R32G32B32A32", 0, SVGA3D_BC3_UNORM, 0, SVGA3D_R32G32B32A32_UINT, true },
      { "R16G16B16A16 to BC1", 0, SVGA3D_R16G16B16A16_FLOAT, 0, SVGA3D_BC1_UNORM, true },
      { "source with automatic mipmaps", kAutoMips, SVGA3D_BC3_UNORM, 0,
        SVGA3D_R32G32B32A32_UINT, false },
      { "destination with automatic mipmaps", 0, SVGA3D_BC3_UNORM, kAutoMips,
        SVGA3D_R32G32B32A32_UINT, false },
      { "one-dimensional and two", kOneD, SVGA3D_BC3_UNORM, 0, SVGA3D_R32G32B32A32_UINT,
        false },
      { "same family", 0, SVGA3D_BC3_UNORM, 0, SVGA3D_BC3_UNORM_SRGB, false },
      { "no family", 0, SVGA3D_R8G8B8A8_UNORM, 0, SVGA3D_B8G8R8A8_UNORM, false },
   };
   for (const Case &c : cases) {
      // The extent has to fit the flag, because a surface flagged one-dimensional with a height of
      // 64 would abort instead of returning false. The destination is two-dimensional in every
      // row.
      const SVGA3dExtent *srcExtent = (c.srcFlags & kOneD) ? &k1D : &k2D;
      EXPECT_EQ(bool(SVGA3dSurface_CanCopyBetween(c.srcFlags, c.srcFormat, srcExtent,
                                                  c.dstFlags, c.dstFormat, &k2D)),
                c.allowed)
         << c.what;
   }
   // Volumes may be copied too, here one with the flag and one known only by its depth of 4. BC1
   // and R32G32 both have 8-byte blocks.
   EXPECT_TRUE(SVGA3dSurface_CanCopyBetween(kVolume, SVGA3D_BC1_UNORM, &kDeep, 0,
                                            SVGA3D_R32G32_UINT, &kDeep));
}

}  // namespace
