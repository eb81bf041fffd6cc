/*
 * Surface layout: pitches, image sizes, chains, arrays, samples, offsets,
 * serialized and backing sizes, saturation, and the planar box splits.
 */
#include "public/svga3d_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

namespace {

// Expected wherever a byte count does not fit in 32 bits. It is also a legal exact result:
// 0xffffffff times 1 yields the same number with the fitted flag still true, so the value alone
// does not prove an overflow.
const uint32 kSat = 0xffffffffu;

// Depth defaults to 1 so that two-dimensional cases can give just width and height.
SVGA3dExtent
Ext(uint32 w, uint32 h, uint32 d = 1)
{
   SVGA3dExtent e = { w, h, d };
   return e;
}

// Passes the lookup result on unchecked, which lets the death tests hand the entry for
// SVGA3D_FORMAT_INVALID to a function that must reject it.
const SVGA3dFormatDesc *
Desc(uint32 format)
{
   return SVGA3dSurface_LookupFormat(format);
}

} // namespace

// Each dimension is shifted right by the mip number on its own and held at 1 or more. For
// 256x64x3, mip 1 gives depth 3 >> 1 = 1, and at mip 6 the depth would be 0 without the lower
// bound.
TEST(Layout, LevelExtentHalvesDownToOne)
{
   SVGA3dExtent base = Ext(256, 64, 3);
   // Mip 8 is where 256 first reaches 1; mip 31 lies far past the end of that chain and must still
   // give 1x1x1.
   struct { uint32 mip, w, h, d; } cases[] = {
      { 0, 256, 64, 3 }, { 1, 128, 32, 1 }, { 6, 4, 1, 1 },
      { 8, 1, 1, 1 }, { 31, 1, 1, 1 },
   };
   for (const auto &c : cases) {
      SVGA3dExtent level = SVGA3dSurface_GetLevelExtent(&base, c.mip);
      EXPECT_EQ(level.width, c.w) << c.mip;
      EXPECT_EQ(level.height, c.h) << c.mip;
      EXPECT_EQ(level.depth, c.d) << c.mip;
   }
   // Shifts of 31 and 30 leave the top one and two bits of the largest dimension, so 1 and 3. A
   // mip of 32 is a precondition failure, covered by the death tests.
   SVGA3dExtent huge = Ext(0xffffffffu, 0xffffffffu, 0xffffffffu);
   EXPECT_EQ(SVGA3dSurface_GetLevelExtent(&huge, 31).width, 1u);
   EXPECT_EQ(SVGA3dSurface_GetLevelExtent(&huge, 30).width, 3u);
}

TEST(Layout, BlockExtentRoundsUpWithoutWrapping)
{
   SVGA3dExtent out;
   // With 4x4 blocks, 5 texels need one full and one partial block, hence 2 in each direction.
   SVGA3dExtent e = Ext(5, 5, 1);
   SVGA3dSurface_GetBlockExtent(Desc(SVGA3D_DXT1), &e, &out);
   EXPECT_EQ(out.width, 2u);
   EXPECT_EQ(out.height, 2u);
   EXPECT_EQ(out.depth, 1u);

   /* Near 2^32 a plain (n + 3) / 4 would wrap to 0 blocks. */
   e = Ext(0xffffffffu, 0xfffffffdu, 0xffffffffu);
   // 0xffffffff / 4 is 0x3fffffff with a remainder, and so is 0xfffffffd / 4, so both round up to
   // 0x40000000. The block is one texel deep, so the depth passes through unchanged.
   SVGA3dSurface_GetBlockExtent(Desc(SVGA3D_DXT1), &e, &out);
   EXPECT_EQ(out.width, 0x40000000u);
   EXPECT_EQ(out.height, 0x40000000u);
   EXPECT_EQ(out.depth, 0xffffffffu);
   // Here the block is 2x2: 0xfffffffd / 2 is 0x7ffffffe remainder 1, which rounds up to
   // 0x7fffffff.
   SVGA3dSurface_GetBlockExtent(Desc(SVGA3D_NV12), &e, &out);
   EXPECT_EQ(out.width, 0x80000000u);
   EXPECT_EQ(out.height, 0x7fffffffu);
}

/* Row pitch, image size and slice pitch of single images. */
TEST(Layout, ImageCases)
{
   // The row pitch is blocks per row times bytes per block, the slice pitch covers one depth
   // slice, and the image size covers all slices. For 3x7x5 at 4 bytes that is 12, 12 * 7 = 84 and
   // 84 * 5 = 420. Planar images add their chroma rows to the slice: NV12 at 3x3 rounds up to 4x4
   // and takes 4 * (4 + 2) = 24 bytes. The last two rows sit on either side of the limit:
   // 0x40000000 * 4 is 2^32 and saturates, 0x3fffffff * 4 still fits.
   struct Case {
      uint32 format, w, h, d;
      uint32 rowPitch, imageSize, slicePitch;
   } cases[] = {
      { SVGA3D_A8R8G8B8, 4, 4, 1, 16, 64, 64 },
      { SVGA3D_A8R8G8B8, 3, 7, 5, 12, 420, 84 },
      { SVGA3D_DXT1, 5, 5, 1, 16, 32, 32 },
      { SVGA3D_DXT1, 2, 2, 1, 8, 8, 8 },
      { SVGA3D_DXT1, 1, 1, 1, 8, 8, 8 },
      { SVGA3D_BC7_UNORM, 9, 4, 2, 48, 96, 48 },
      { SVGA3D_NV12, 4, 4, 1, 4, 24, 24 },
      { SVGA3D_YV12, 64, 32, 1, 64, 3072, 3072 },
      { SVGA3D_NV12, 3, 3, 1, 4, 24, 24 },
      { SVGA3D_YUY2, 5, 2, 1, 12, 24, 24 },
      { SVGA3D_BUFFER, 1000, 1, 1, 1000, 1000, 1000 },
      { SVGA3D_R32G32B32_FLOAT, 7, 1, 1, 84, 84, 84 },
      /* Saturation: 0x10000 cubed of a 4-byte format. */
      { SVGA3D_A8R8G8B8, 0x10000, 0x10000, 0x10000, 0x40000, kSat, kSat },
      { SVGA3D_A8R8G8B8, 0x40000000, 1, 1, kSat, kSat, kSat },
      { SVGA3D_A8R8G8B8, 0x3fffffff, 1, 1, 0xfffffffc, 0xfffffffc, 0xfffffffc },
   };
   for (const Case &c : cases) {
      // Tags each failure with the format and size, since all cases share the same checks.
      SCOPED_TRACE(testing::Message() << SVGA3dUtil_FormatName(c.format)
                   << " " << c.w << "x" << c.h << "x" << c.d);
      SVGA3dExtent e = Ext(c.w, c.h, c.d);
      const SVGA3dFormatDesc *desc = Desc(c.format);
      uint32 pitch = SVGA3dSurface_GetRowPitch(desc, &e);
      EXPECT_EQ(pitch, c.rowPitch);
      // A pitch of 0 asks for the tight pitch, so this call and the next one, which passes that
      // pitch explicitly, must agree. GetSlicePitch has no such shorthand and asserts on 0.
      EXPECT_EQ(SVGA3dSurface_GetImageSize(desc, &e, 0), c.imageSize);
      EXPECT_EQ(SVGA3dSurface_GetImageSize(desc, &e, pitch), c.imageSize);
      EXPECT_EQ(SVGA3dSurface_GetImageSizeForFormat(c.format, &e), c.imageSize);
      EXPECT_EQ(SVGA3dSurface_GetSlicePitch(desc, &e, pitch), c.slicePitch);
   }
}

// A pitch above the minimum pads every row, the last one included. The tight pitch of four 4-byte
// texels is 16; with 32 a slice takes 32 * 4 = 128 bytes and two slices take 256.
TEST(Layout, WiderRowPitch)
{
   SVGA3dExtent e = Ext(4, 4, 2);
   EXPECT_EQ(SVGA3dSurface_GetImageSize(Desc(SVGA3D_A8R8G8B8), &e, 32), 256u);
   EXPECT_EQ(SVGA3dSurface_GetSlicePitch(Desc(SVGA3D_A8R8G8B8), &e, 32), 128u);
   e = Ext(4, 4, 1);
   // The chroma rows use the same pitch as the luma rows: 16 * (4 + 2) = 96.
   EXPECT_EQ(SVGA3dSurface_GetImageSize(Desc(SVGA3D_NV12), &e, 16), 96u);
   EXPECT_EQ(SVGA3dSurface_GetSlicePitch(Desc(SVGA3D_NV12), &e, 16), 96u);

   char pixels[1];
   // The slice pitch starts at 0 and is filled in by the call. Rows are counted in blocks, so a
   // height of 12 gives 12 / 4 = 3 rows of 64 bytes.
   SVGA3dBltImage image = { SVGA3D_DXT5, 8, 12, 3, 64, 0, pixels };
   SVGA3dSurface_SetImageSlicePitch(&image);
   EXPECT_EQ(image.slicePitch, 3u * 64);
}

// The levels take 64, 16 and 4 bytes, 84 in all. The 16-byte alignment applies to whole chains and
// not to the levels inside them.
TEST(Layout, A8R8G8B8ThreeMips)
{
   SVGA3dExtent base = Ext(4, 4, 1);
   const uint32 f = SVGA3D_A8R8G8B8;
   const uint32 packed = SVGA3D_ALIGN_SHIFT_PACKED;
   const uint32 a16 = SVGA3D_ALIGN_SHIFT_16;

   // The last argument decides whether the end of the chain is padded. With FALSE the alignment
   // has no effect on the size; with TRUE 84 is rounded up to 96.
   EXPECT_EQ(SVGA3dSurface_GetMipChainSize(f, &base, 3, packed, FALSE), 84u);
   EXPECT_EQ(SVGA3dSurface_GetMipChainSize(f, &base, 3, a16, FALSE), 84u);
   EXPECT_EQ(SVGA3dSurface_GetMipChainSize(f, &base, 3, a16, TRUE), 96u);
   // A lone chain is left unpadded, even with 16-byte alignment. Once there are two, both are
   // padded: the total is 2 * 96 = 192 and not 96 + 84 = 180.
   EXPECT_EQ(SVGA3dSurface_GetTotalSize(f, &base, 3, 1, 1, packed), 84u);
   EXPECT_EQ(SVGA3dSurface_GetTotalSize(f, &base, 3, 1, 1, a16), 84u);
   EXPECT_EQ(SVGA3dSurface_GetTotalSize(f, &base, 3, 2, 1, packed), 168u);
   EXPECT_EQ(SVGA3dSurface_GetTotalSize(f, &base, 3, 2, 1, a16), 192u);

   // Offsets inside a chain are running sums of the level sizes: 0, 64, then 64 + 16 = 80. They
   // are the same for both alignments; just the start of layer 1 moves, from 84 when packed to 96
   // when aligned.
   const uint32 mipOffsets[] = { 0, 64, 80 };
   for (uint32 mip = 0; mip < 3; mip++) {
      EXPECT_EQ(SVGA3dSurface_GetSubresourceOffset(f, &base, 3, 2, 1, mip, 0, 0,
                                                   a16), mipOffsets[mip]);
      EXPECT_EQ(SVGA3dSurface_GetSubresourceOffset(f, &base, 3, 2, 1, mip, 1, 0,
                                                   a16), 96 + mipOffsets[mip]);
      EXPECT_EQ(SVGA3dSurface_GetSubresourceOffset(f, &base, 3, 2, 1, mip, 1, 0,
                                                   packed), 84 + mipOffsets[mip]);
   }

   /* Samples outermost: two samples of two layers. */
   EXPECT_EQ(SVGA3dSurface_GetTotalSize(f, &base, 3, 2, 2, a16), 384u);
   // One sample holds two padded chains, 2 * 96 = 192 bytes. Sample 1, layer 1, mip 2 is therefore
   // at 192 + 96 + 80 = 368.
   EXPECT_EQ(SVGA3dSurface_GetSubresourceOffset(f, &base, 3, 2, 2, 2, 1, 1, a16),
             192u + 96 + 80);
}

// The smaller levels still take a whole 8-byte block each: 5x5 needs 2x2 blocks or 32 bytes, then
// 2x2 and 1x1 texels need 8 each. The offsets are the sums before each level, 32 and 40.
TEST(Layout, DXT1FiveByFiveMips)
{
   SVGA3dExtent base = Ext(5, 5, 1);
   const uint32 f = SVGA3D_DXT1;
   EXPECT_EQ(SVGA3dSurface_GetMipChainSize(f, &base, 3, 0, FALSE), 32u + 8 + 8);
   EXPECT_EQ(SVGA3dSurface_GetSubresourceOffset(f, &base, 3, 1, 1, 1, 0, 0, 0), 32u);
   EXPECT_EQ(SVGA3dSurface_GetSubresourceOffset(f, &base, 3, 1, 1, 2, 0, 0, 0), 40u);
}

// Once a size has saturated, further adding, multiplying or aligning must leave it at kSat. A
// wrapped result would look like a small, plausible size.
TEST(Layout, SaturationIsSticky)
{
   SVGA3dExtent base = Ext(0x10000, 0x10000, 0x10000);
   const uint32 f = SVGA3D_A8R8G8B8;
   EXPECT_EQ(SVGA3dSurface_GetImageSizeForFormat(f, &base), kSat);
   // Runs both without alignment and with 16 bytes, because rounding kSat up to a multiple of 16
   // is a step that could wrap to 0.
   for (uint32 shift : { 0u, 4u }) {
      EXPECT_EQ(SVGA3dSurface_GetMipChainSize(f, &base, 5, shift, TRUE), kSat);
      EXPECT_EQ(SVGA3dSurface_GetArraySize(f, &base, 5, 6, shift, TRUE), kSat);
      EXPECT_EQ(SVGA3dSurface_GetTotalSize(f, &base, 5, 6, 4, shift), kSat);
      EXPECT_EQ(SVGA3dSurface_GetTotalSize(f, &base, 1, 1, 1, shift), kSat);
      /* Nothing lies before the first image; everything behind it saturates. */
      EXPECT_EQ(SVGA3dSurface_GetSubresourceOffset(f, &base, 5, 6, 4, 0, 0, 0,
                                                   shift), 0u);
      // A step of one mip, one layer or three samples each has the saturated first image before
      // it, so all three offsets saturate.
      EXPECT_EQ(SVGA3dSurface_GetSubresourceOffset(f, &base, 5, 6, 4, 1, 0, 0,
                                                   shift), kSat);
      EXPECT_EQ(SVGA3dSurface_GetSubresourceOffset(f, &base, 5, 6, 4, 0, 1, 0,
                                                   shift), kSat);
      EXPECT_EQ(SVGA3dSurface_GetSubresourceOffset(f, &base, 5, 6, 4, 0, 0, 3,
                                                   shift), kSat);
   }

   /* A chain that ends exactly at 2^32 - 16 fits; aligning past it does not. */
   SVGA3dExtent row = Ext(0x3ffffffc, 1, 1);
   // 0x3ffffffc * 4 = 0xfffffff0 is already a multiple of 16, so one chain needs no padding and
   // fits. A second layer doubles it past 32 bits.
   EXPECT_EQ(SVGA3dSurface_GetTotalSize(f, &row, 1, 1, 1, 4), 0xfffffff0u);
   EXPECT_EQ(SVGA3dSurface_GetTotalSize(f, &row, 1, 2, 1, 4), kSat);
   SVGA3dExtent odd = Ext(0x3ffffffd, 1, 1);
   // 0x3ffffffd * 4 = 0xfffffff4 fits unpadded, but the next multiple of 16 is 2^32. Adding a
   // second level, about half as large again, overflows without any padding.
   EXPECT_EQ(SVGA3dSurface_GetMipChainSize(f, &odd, 1, 4, FALSE), 0xfffffff4u);
   EXPECT_EQ(SVGA3dSurface_GetMipChainSize(f, &odd, 1, 4, TRUE), kSat);
   EXPECT_EQ(SVGA3dSurface_GetMipChainSize(f, &odd, 2, 4, FALSE), kSat);
}

// The flag starts TRUE and must turn FALSE, then the next call must turn it back. That shows that
// Clamped_Mul32 writes it on success as well as on overflow, so callers need not reset it between
// calls. To test several products together, the flag has to be read after each one.
TEST(Layout, ClampedHelpers)
{
   Bool fitted = TRUE;
   EXPECT_EQ(Clamped_Mul32(0x10000, 0x10000, &fitted), kSat);
   EXPECT_FALSE(fitted);
   EXPECT_EQ(Clamped_Mul32(0xffffffffu, 1, &fitted), kSat);
   EXPECT_TRUE(fitted);
   // The flag argument may be left out.
   EXPECT_EQ(Clamped_Mul32(0xffffffffu, 0), 0u);
   // Adding 15 reaches 0xffffffff exactly, while adding 16 would be 2^32 and is clamped. The two
   // results are equal numbers, so this helper alone cannot tell them apart.
   EXPECT_EQ(Clamped_Add32(0xfffffff0u, 15), 0xffffffffu);
   EXPECT_EQ(Clamped_Add32(0xfffffff0u, 16), kSat);
   // The second argument is a shift, so 4 means a multiple of 16. An aligned value stays as it is,
   // even at 0xfffffff0, the last multiple of 16 below 2^32; one byte more saturates.
   EXPECT_EQ(Clamped_AlignUp32(17, 4), 32u);
   EXPECT_EQ(Clamped_AlignUp32(32, 4), 32u);
   EXPECT_EQ(Clamped_AlignUp32(0xfffffff0u, 4), 0xfffffff0u);
   EXPECT_EQ(Clamped_AlignUp32(0xfffffff1u, 4), kSat);
   // With shift 31 the only nonzero multiple that fits is 0x80000000, so anything above it
   // saturates.
   EXPECT_EQ(Clamped_AlignUp32(1, 31), 0x80000000u);
   EXPECT_EQ(Clamped_AlignUp32(0x80000001u, 31), kSat);
}

// The flags decide which of the counts take part in the size: mipmap generation replaces the
// single given level by a full chain, and the sample count matters just with the multisample flag.
TEST(Layout, SerializedSizeFollowsTheFlags)
{
   const uint32 f = SVGA3D_A8R8G8B8;
   SVGA3dExtent base = Ext(256, 64, 1);
   // One level is passed, but the size covers all nine from 256x64 down to 1x1: 65536 + 16384 +
   // 4096 + 1024 + 256 + 64 + 16 + 8 + 4 = 87388. The backing size for the same arguments holds
   // the base level alone, 256 * 64 * 4 = 65536.
   EXPECT_EQ(SVGA3dSurface_GetSerializedSize(f, SVGA3D_SURFACE_AUTOGENMIPMAPS,
                                             &base, 1, 1, 0), 87388u);
   EXPECT_EQ(SVGA3dSurface_GetBackingSize(f, SVGA3D_SURFACE_AUTOGENMIPMAPS,
                                          &base, 1, 1, 0, 0), 65536u);

   SVGA3dExtent small = Ext(4, 4, 1);
   /* Without the multisample flag the sample count is ignored. */
   EXPECT_EQ(SVGA3dSurface_GetSerializedSize(f, 0, &small, 3, 2, 4), 168u);
   // The same two layers of 84 bytes are now repeated for each of the four samples.
   EXPECT_EQ(SVGA3dSurface_GetSerializedSize(f, SVGA3D_SURFACE_MULTISAMPLE,
                                             &small, 3, 2, 4), 4u * 168);
   // The flag pads each of the two chains from 84 to 96 bytes. The next check doubles that for two
   // samples.
   EXPECT_EQ(SVGA3dSurface_GetSerializedSize(f, SVGA3D_SURFACE_ALIGN16,
                                             &small, 3, 2, 1), 192u);
   EXPECT_EQ(SVGA3dSurface_GetSerializedSize(f, SVGA3D_SURFACE_ALIGN16 |
                                             SVGA3D_SURFACE_MULTISAMPLE,
                                             &small, 3, 2, 2), 384u);

   /* The full chain follows the largest dimension, depth included. */
   SVGA3dExtent deep = Ext(2, 1, 5);
   // Depth 5 halves to 2 and then 1, which makes three levels of 40, 8 and 4 bytes. Counting from
   // the width of 2 would stop after two levels.
   EXPECT_EQ(SVGA3dSurface_GetSerializedSize(f, SVGA3D_SURFACE_AUTOGENMIPMAPS,
                                             &deep, 1, 1, 1),
             SVGA3dSurface_GetMipChainSize(f, &deep, 3, 0, FALSE));
}

// A stream output buffer takes 16 bytes more than its width, so 100 becomes 116. The widths near
// the limit show where that stops fitting: 0xffffffef + 16 is exactly 0xffffffff, while 0xfffffff0
// + 16 is 2^32 and saturates.
TEST(Layout, BackingSizes)
{
   const uint64 so = SVGA3D_SURFACE_BIND_STREAM_OUTPUT;
   // With the pitch flag the size is the pitch times the rows of blocks: 32 * 4 = 128, or 16 * 2 =
   // 32 for DXT1 at 5x5. Without the flag, a nonzero pitch is accepted when it equals the tight
   // one, as with 16 for four 4-byte texels.
   struct Case {
      uint32 format;
      uint64 flags;
      SVGA3dExtent base;
      uint32 mips, layers, samples, pitch;
      uint32 expected;
   } cases[] = {
      { SVGA3D_BUFFER, 0, Ext(100, 1), 1, 1, 1, 0, 100 },
      { SVGA3D_BUFFER, so, Ext(100, 1), 1, 1, 1, 0, 116 },
      { SVGA3D_BUFFER, so, Ext(0xffffffefu, 1), 1, 1, 1, 0, 0xffffffffu },
      { SVGA3D_BUFFER, so, Ext(0xfffffff0u, 1), 1, 1, 1, 0, kSat },
      { SVGA3D_BUFFER, so, Ext(0xfffffffeu, 1), 1, 1, 1, 0, kSat },
      { SVGA3D_A8R8G8B8, 0, Ext(4, 4), 3, 6, 1, 0, 6 * 84 },
      { SVGA3D_A8R8G8B8, SVGA3D_SURFACE_MOB_PITCH, Ext(4, 4), 1, 1, 1, 32, 128 },
      { SVGA3D_A8R8G8B8, 0, Ext(4, 4), 1, 1, 1, 16, 64 },
      { SVGA3D_DXT1, SVGA3D_SURFACE_MOB_PITCH, Ext(5, 5), 1, 1, 1, 16, 32 },
      { SVGA3D_A8R8G8B8, SVGA3D_SURFACE_MOB_PITCH, Ext(0x10000, 0x10001), 1, 1,
        1, 0x40000, kSat },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << SVGA3dUtil_FormatName(c.format) << " "
                   << c.base.width << "x" << c.base.height);
      EXPECT_EQ(SVGA3dSurface_GetBackingSize(c.format, c.flags, &c.base, c.mips,
                                             c.layers, c.samples, c.pitch),
                c.expected);
   }
}

// Zero means that there is no byte count for a single texel. That holds for compressed, planar and
// paired formats, whose smallest unit spans several texels, and for the invalid format. Code that
// divides by the result has to handle zero first.
TEST(Layout, TexelBytes)
{
   struct { uint32 format, bytes; } cases[] = {
      { SVGA3D_A8R8G8B8, 4 }, { SVGA3D_R32G32B32A32_FLOAT, 16 },
      { SVGA3D_R8_UINT, 1 }, { SVGA3D_BUFFER, 1 }, { SVGA3D_FORMAT_INVALID, 0 },
      { SVGA3D_DXT1, 0 }, { SVGA3D_NV12, 0 }, { SVGA3D_YUY2, 0 },
      { SVGA3D_G8R8_G8B8_UNORM, 0 }, { SVGA3D_AYUV, 4 },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(SVGA3dSurface_GetTexelBytes(c.format), c.bytes)
         << SVGA3dUtil_FormatName(c.format);
   }
}

TEST(Layout, ImageIdAndRanges)
{
   // All three fields start nonzero, so the checks below show that face and mip are really reset.
   SVGA3dSurfaceImageId id = { 7, 8, 9 };
   SVGA3dSurface_MakeImageId(42, &id);
   EXPECT_EQ(id.sid, 42u);
   EXPECT_EQ(id.face, 0u);
   EXPECT_EQ(id.mip, 0u);

   // The end is start plus size, and this is the largest one that fits. One byte more would make
   // it 2^32, which the FlagRules test expects to assert.
   SVGA3dByteRange range = { 0xfffffff0u, 0xf };
   EXPECT_EQ(SVGA3dSurface_RangeEnd(&range), 0xffffffffu);
}

// EXPECT_DEATH runs each call in a child process and matches the second argument against what it
// writes to stderr. These tests therefore need a build where a failed precondition prints ASSERT
// and ends the process.
TEST(LayoutDeathTest, Preconditions)
{
   SVGA3dExtent e = Ext(4, 4, 1);
   SVGA3dExtent zero = Ext(4, 0, 1);
   SVGA3dExtent deep = Ext(4, 4, 2);
   // Mip 31 is the last legal level, because shifting a 32-bit value by 32 is undefined.
   EXPECT_DEATH(SVGA3dSurface_GetLevelExtent(&e, 32), "ASSERT");
   EXPECT_DEATH(SVGA3dSurface_GetRowPitch(Desc(SVGA3D_A8R8G8B8), &zero), "ASSERT");
   EXPECT_DEATH(SVGA3dSurface_GetRowPitch(Desc(SVGA3D_FORMAT_INVALID), &e), "ASSERT");
   // Four 4-byte texels need 16 bytes, so a pitch of 15 would make rows overlap.
   EXPECT_DEATH(SVGA3dSurface_GetImageSize(Desc(SVGA3D_A8R8G8B8), &e, 15), "ASSERT");
   // Planar images must have depth 1.
   EXPECT_DEATH(SVGA3dSurface_GetImageSize(Desc(SVGA3D_NV12), &deep, 0), "ASSERT");
   EXPECT_DEATH(SVGA3dSurface_GetSlicePitch(Desc(SVGA3D_A8R8G8B8), &e, 0), "ASSERT");
   EXPECT_DEATH(SVGA3dSurface_GetMipChainSize(SVGA3D_A8R8G8B8, &e, 0, 0, FALSE),
                "ASSERT");
   // Shifts 0 and 4 are accepted by GetTotalSize elsewhere; 3 must be refused.
   EXPECT_DEATH(SVGA3dSurface_GetTotalSize(SVGA3D_A8R8G8B8, &e, 1, 1, 1, 3), "ASSERT");
   EXPECT_DEATH(SVGA3dSurface_GetTotalSize(SVGA3D_A8R8G8B8, &e, 1, 0, 1, 0), "ASSERT");
   EXPECT_DEATH(SVGA3dSurface_GetTotalSize(SVGA3D_A8R8G8B8, &e, 1, 1, 0, 0), "ASSERT");
   // This call and the next two are each one past the end: mip 3 of 3, layer 2 of 2 and sample 1
   // of 1. Each leaves the other two indices valid, so just one check can fire.
   EXPECT_DEATH(SVGA3dSurface_GetSubresourceOffset(SVGA3D_A8R8G8B8, &e, 3, 2, 1,
                                                   3, 0, 0, 0), "ASSERT");
   EXPECT_DEATH(SVGA3dSurface_GetSubresourceOffset(SVGA3D_A8R8G8B8, &e, 3, 2, 1,
                                                   0, 2, 0, 0), "ASSERT");
   EXPECT_DEATH(SVGA3dSurface_GetSubresourceOffset(SVGA3D_A8R8G8B8, &e, 3, 2, 1,
                                                   0, 0, 1, 0), "ASSERT");
   EXPECT_DEATH(Clamped_AlignUp32(1, 32), "ASSERT");
}

TEST(LayoutDeathTest, FlagRules)
{
   SVGA3dExtent e = Ext(4, 4, 1);
   const uint64 autogen = SVGA3D_SURFACE_AUTOGENMIPMAPS;
   const uint64 pitch = SVGA3D_SURFACE_MOB_PITCH;
   // With mipmap generation the caller may pass a single level only, since the rest of the chain
   // is derived from the base.
   EXPECT_DEATH(SVGA3dSurface_GetSerializedSize(SVGA3D_A8R8G8B8, autogen, &e, 2,
                                                1, 1), "ASSERT");
   // Zero samples is fine as long as the multisample flag is clear; with the flag set it would
   // multiply the size to nothing.
   EXPECT_DEATH(SVGA3dSurface_GetSerializedSize(SVGA3D_A8R8G8B8,
                                                SVGA3D_SURFACE_MULTISAMPLE, &e,
                                                1, 1, 0), "ASSERT");
   // Stream output is tied to the buffer format.
   EXPECT_DEATH(SVGA3dSurface_GetBackingSize(SVGA3D_A8R8G8B8,
                                             SVGA3D_SURFACE_BIND_STREAM_OUTPUT,
                                             &e, 1, 1, 1, 0), "ASSERT");
   /* An explicit pitch describes one plain image with a pitch that holds a row. */
   EXPECT_DEATH(SVGA3dSurface_GetBackingSize(SVGA3D_A8R8G8B8, pitch, &e, 1, 1, 1,
                                             0), "ASSERT");
   // Two mips here and six layers in the next check each break the one-image rule, although a
   // pitch of 16 would hold a row.
   EXPECT_DEATH(SVGA3dSurface_GetBackingSize(SVGA3D_A8R8G8B8, pitch, &e, 2, 1, 1,
                                             16), "ASSERT");
   EXPECT_DEATH(SVGA3dSurface_GetBackingSize(SVGA3D_A8R8G8B8, pitch, &e, 1, 6, 1,
                                             16), "ASSERT");
   // Without the pitch flag, a nonzero pitch that differs from the tight 16 is refused.
   EXPECT_DEATH(SVGA3dSurface_GetBackingSize(SVGA3D_A8R8G8B8, 0, &e, 1, 1, 1, 12),
                "ASSERT");
   EXPECT_DEATH(SVGA3dSurface_GetBackingSize(SVGA3D_BUFFER, pitch, &e, 1, 1, 1, 16),
                "ASSERT");
   // The cube map flag alone is enough to be refused, even with a layer count of 1.
   EXPECT_DEATH(SVGA3dSurface_GetBackingSize(SVGA3D_A8R8G8B8,
                                             pitch | SVGA3D_SURFACE_CUBEMAP, &e,
                                             1, 1, 1, 16), "ASSERT");
   SVGA3dSurfaceImageId id;
   EXPECT_DEATH(SVGA3dSurface_MakeImageId(0xffffffffu, &id), "ASSERT");
   SVGA3dByteRange range = { 0xfffffff0u, 0x10 };
   EXPECT_DEATH(SVGA3dSurface_RangeEnd(&range), "ASSERT");
}

/*
 * Planar splits. The reference is the byte layout itself: the set of bytes
 * of the W-byte-wide one-byte image that the box's luma and chroma occupy.
 */
namespace {

// Holds byte offsets from the start of the image. Inserting an offset twice keeps one copy, which
// BoxesBytes relies on to detect overlaps.
typedef std::set<uint64> ByteSet;

// Adds the offsets row * width + col for a half-open rectangle, so zero width or height adds
// nothing. Nothing stops a column at or past the width: it lands in the next row, and the random
// test checks the box bounds separately for that reason.
void
AddRect(ByteSet *bytes, uint32 width, uint32 x, uint32 y, uint32 w, uint32 h)
{
   for (uint32 row = y; row < y + h; row++) {
      for (uint32 col = x; col < x + w; col++) {
         bytes->insert((uint64)row * width + col);
      }
   }
}

/* Bytes of a block-aligned box (x, y, w, h even) of a W x H planar image. */
ByteSet
PlanarReference(uint32 format, uint32 W, uint32 H, const SVGA3dVolumeBox &b)
{
   // For NV12 at 4x4 with a 2x2 box at (2, 2), the luma bytes are 10, 11, 14 and 15. The single
   // chroma sample at (1, 1) follows the 16 luma bytes at 16 + 4 + 2 = 22 and 23.
   ByteSet bytes;
   AddRect(&bytes, W, b.x, b.y, b.w, b.h);
   uint64 lumaBytes = (uint64)W * H;
   // Chroma has half the resolution both ways, so halving the box edges is exact only because they
   // are even.
   for (uint32 cy = b.y / 2; cy < (b.y + b.h) / 2; cy++) {
      for (uint32 cx = b.x / 2; cx < (b.x + b.w) / 2; cx++) {
         if (format == SVGA3D_NV12) {
            /* Interleaved U and V: two bytes per chroma sample. */
            bytes.insert(lumaBytes + (uint64)cy * W + 2 * cx);
            bytes.insert(lumaBytes + (uint64)cy * W + 2 * cx + 1);
         } else {
            /* V plane, then U plane, each W/2 bytes per chroma row. */
            uint64 planeBytes = (uint64)(W / 2) * (H / 2);
            // In an 8x6 image the luma takes 48 bytes and each plane 4 * 3 = 12, so the U plane
            // starts at byte 60, in the middle of row 7.
            bytes.insert(lumaBytes + (uint64)cy * (W / 2) + cx);
            bytes.insert(lumaBytes + planeBytes + (uint64)cy * (W / 2) + cx);
         }
      }
   }
   return bytes;
}

// Collects the bytes of all the boxes and reports whether any byte was covered twice. The areas
// are summed separately, so the sum exceeds the size of the set as soon as two boxes overlap.
ByteSet
BoxesBytes(uint32 W, const SVGA3dVolumeBox *boxes, uint32 n, bool *disjoint)
{
   ByteSet bytes;
   size_t total = 0;
   for (uint32 i = 0; i < n; i++) {
      // Uses EXPECT because googletest's ASSERT macros return without a value and cannot be used
      // in a function that returns one.
      EXPECT_EQ(boxes[i].z, 0u);
      EXPECT_EQ(boxes[i].d, 1u);
      AddRect(&bytes, W, boxes[i].x, boxes[i].y, boxes[i].w, boxes[i].h);
      total += (size_t)boxes[i].w * boxes[i].h;
   }
   *disjoint = total == bytes.size();
   return bytes;
}

} // namespace

TEST(PlanarSplit, NV12Example)
{
   SVGA3dExtent e = Ext(4, 4, 1);
   SVGA3dVolumeBox box = { 2, 2, 0, 2, 2, 1 };
   SVGA3dVolumeBox out[SVGA3D_PLANAR_SPLIT_MAX];
   ASSERT_EQ(SVGA3dSurface_SplitPlanarBox(SVGA3D_NV12, &e, &box, out,
                                          SVGA3D_PLANAR_SPLIT_MAX), 2u);
   // The luma box is unchanged. The chroma box starts at row 4 + 2 / 2 = 5 and has half the
   // height, but keeps x and width, because each U and V pair takes two bytes for two texels.
   const SVGA3dVolumeBox expected[] = { { 2, 2, 0, 2, 2, 1 }, { 2, 5, 0, 2, 1, 1 } };
   for (int i = 0; i < 2; i++) {
      EXPECT_EQ(0, memcmp(&out[i], &expected[i], sizeof out[i])) << i;
   }
}

/* YV12 with an even and an odd number of chroma rows per plane. */
TEST(PlanarSplit, YV12Cases)
{
   // Chroma rows are W/2 bytes, so two of them share one row of the one-byte image: row r lies at
   // y = H + r / 2, on the left if r is even and on the right if odd. Rows of equal parity
   // therefore stack into one box, giving up to two boxes per plane and five with luma. For the
   // box at (2, 2), chroma row 1 maps to x = 4 + 1 = 5, y = 8, and row 2 to x = 1, y = 9.
   struct Case {
      uint32 W, H;
      SVGA3dVolumeBox box;
      uint32 count;
      SVGA3dVolumeBox expected[5];
   } cases[] = {
      /* H/2 = 4: even chroma rows left, odd rows right, U plane at row 10. */
      { 8, 8, { 0, 0, 0, 8, 8, 1 }, 5,
        { { 0, 0, 0, 8, 8, 1 }, { 0, 8, 0, 4, 2, 1 }, { 4, 8, 0, 4, 2, 1 },
          { 0, 10, 0, 4, 2, 1 }, { 4, 10, 0, 4, 2, 1 } } },
      /* Starting on an odd chroma row: odd parity first. */
      { 8, 8, { 2, 2, 0, 4, 4, 1 }, 5,
        { { 2, 2, 0, 4, 4, 1 }, { 5, 8, 0, 2, 1, 1 }, { 1, 9, 0, 2, 1, 1 },
          { 5, 10, 0, 2, 1, 1 }, { 1, 11, 0, 2, 1, 1 } } },
      /* One chroma row: one parity is empty. */
      { 8, 8, { 0, 6, 0, 2, 2, 1 }, 3,
        { { 0, 6, 0, 2, 2, 1 }, { 4, 9, 0, 1, 1, 1 }, { 4, 11, 0, 1, 1, 1 } } },
      /* H/2 = 3: the U plane starts half-way through row 7. */
      { 8, 6, { 0, 0, 0, 8, 6, 1 }, 5,
        { { 0, 0, 0, 8, 6, 1 }, { 0, 6, 0, 4, 2, 1 }, { 4, 6, 0, 4, 1, 1 },
          { 4, 7, 0, 4, 2, 1 }, { 0, 8, 0, 4, 1, 1 } } },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " box "
                   << c.box.x << "," << c.box.y << " " << c.box.w << "x" << c.box.h);
      SVGA3dExtent e = Ext(c.W, c.H, 1);
      SVGA3dVolumeBox out[SVGA3D_PLANAR_SPLIT_MAX];
      // Stops on a wrong count, since the loop below would otherwise read output boxes that were
      // not written.
      ASSERT_EQ(SVGA3dSurface_SplitPlanarBox(SVGA3D_YV12, &e, &c.box, out,
                                             SVGA3D_PLANAR_SPLIT_MAX), c.count);
      for (uint32 i = 0; i < c.count; i++) {
         EXPECT_EQ(out[i].x, c.expected[i].x) << i;
         EXPECT_EQ(out[i].y, c.expected[i].y) << i;
         EXPECT_EQ(out[i].w, c.expected[i].w) << i;
         EXPECT_EQ(out[i].h, c.expected[i].h) << i;
      }
   }
}

/* Random block-aligned boxes cover exactly their bytes, each byte once. */
TEST(PlanarSplit, BoxesCoverExactlyTheImageBytes)
{
   // The fixed seed gives the same boxes on every run, so a failure can be repeated.
   std::mt19937 rng(12);
   for (int iter = 0; iter < 600; iter++) {
      uint32 format = iter % 2 ? SVGA3D_NV12 : SVGA3D_YV12;
      uint32 W = 2 * (1 + rng() % 12);
      uint32 H = 2 * (1 + rng() % 12);
      SVGA3dVolumeBox box;
      // Position and size are drawn in units of two texels. The position leaves at least one unit
      // free, and the size is at most what remains, so the box is never empty and never leaves the
      // image: with W = 8 and x = 6 the width can only be 2.
      box.x = 2 * (rng() % (W / 2));
      box.y = 2 * (rng() % (H / 2));
      box.w = 2 * (1 + rng() % ((W - box.x) / 2));
      box.h = 2 * (1 + rng() % ((H - box.y) / 2));
      box.z = 0;
      box.d = 1;
      SCOPED_TRACE(testing::Message() << SVGA3dUtil_FormatName(format) << " "
                   << W << "x" << H << " box " << box.x << "," << box.y << " "
                   << box.w << "x" << box.h);

      SVGA3dExtent e = Ext(W, H, 1);
      SVGA3dVolumeBox out[SVGA3D_PLANAR_SPLIT_MAX];
      uint32 n = SVGA3dSurface_SplitPlanarBox(format, &e, &box, out,
                                              SVGA3D_PLANAR_SPLIT_MAX);
      bool disjoint = false;
      ByteSet got = BoxesBytes(W, out, n, &disjoint);
      // Both checks are needed. Equal sets prove that no byte is missing or extra, but would hide
      // one covered twice, which the disjoint flag reveals.
      EXPECT_TRUE(disjoint);
      ASSERT_EQ(got, PlanarReference(format, W, H, box));
      for (uint32 i = 0; i < n; i++) {
         // A box running past the right edge would count bytes of the next row and could still
         // match the reference, so the bounds are checked directly. The one-byte image is H rows
         // of luma plus H / 2 of chroma.
         EXPECT_LE(out[i].x + out[i].w, W);
         EXPECT_LE(out[i].y + out[i].h, H + H / 2);
      }
   }
}

// Source and destination differ in size and position, so matching parts lie at different places
// and even on different sides. The parts still pair up by index because the split begins with the
// parity of the first chroma row in each image. For the first U part, source chroma row 3 gives
// (5, 7) and destination row 5 gives (10, 10).
TEST(PlanarSplit, CopyBoxesPairUp)
{
   SVGA3dExtent src = Ext(8, 6, 1);
   SVGA3dExtent dst = Ext(16, 8, 1);
   SVGA3dVolumeCopyBox box = { 4, 2, 0, 4, 4, 1, 2, 0, 0 };
   SVGA3dVolumeCopyBox out[SVGA3D_PLANAR_SPLIT_MAX];
   uint32 n = SVGA3dSurface_SplitPlanarCopyBox(SVGA3D_YV12, &src, &dst, &box, out,
                                               SVGA3D_PLANAR_SPLIT_MAX);
   ASSERT_EQ(n, 5u);

   SVGA3dVolumeBox srcBox = { 2, 0, 0, 4, 4, 1 };
   SVGA3dVolumeBox dstBox = { 4, 2, 0, 4, 4, 1 };
   SVGA3dVolumeBox srcParts[5], dstParts[5];
   // The expected parts come from splitting the source and destination boxes separately. Five
   // slots are the least that the call accepts.
   ASSERT_EQ(SVGA3dSurface_SplitPlanarBox(SVGA3D_YV12, &src, &srcBox, srcParts, 5), 5u);
   ASSERT_EQ(SVGA3dSurface_SplitPlanarBox(SVGA3D_YV12, &dst, &dstBox, dstParts, 5), 5u);
   for (uint32 i = 0; i < n; i++) {
      EXPECT_EQ(out[i].srcx, srcParts[i].x) << i;
      EXPECT_EQ(out[i].srcy, srcParts[i].y) << i;
      EXPECT_EQ(out[i].x, dstParts[i].x) << i;
      EXPECT_EQ(out[i].y, dstParts[i].y) << i;
      EXPECT_EQ(out[i].w, dstParts[i].w) << i;
      EXPECT_EQ(out[i].h, dstParts[i].h) << i;
   }
}

/*
 * A whole-image copy is one box over the whole one-byte image; the debug
 * build alternates it with the split path, which covers the same bytes.
 */
TEST(PlanarSplit, WholeImageCopy)
{
   for (uint32 format : { (uint32)SVGA3D_NV12, (uint32)SVGA3D_YV12 }) {
      SVGA3dExtent e = Ext(8, 6, 1);
      SVGA3dVolumeCopyBox box = { 0, 0, 0, 8, 6, 1, 0, 0, 0 };
      std::vector<uint32> counts;
      // Two calls in a row are enough to see both paths of the debug build. Which comes first is
      // left open, so the counts are compared by their minimum and maximum.
      for (int call = 0; call < 2; call++) {
         SVGA3dVolumeCopyBox out[SVGA3D_PLANAR_SPLIT_MAX];
         uint32 n = SVGA3dSurface_SplitPlanarCopyBox(format, &e, &e, &box, out,
                                                     SVGA3D_PLANAR_SPLIT_MAX);
         counts.push_back(n);
         SVGA3dVolumeBox parts[SVGA3D_PLANAR_SPLIT_MAX];
         for (uint32 i = 0; i < n; i++) {
            // Both images and positions are the same, so each part must map onto itself.
            EXPECT_EQ(out[i].x, out[i].srcx);
            EXPECT_EQ(out[i].y, out[i].srcy);
            SVGA3dVolumeBox part = { out[i].x, out[i].y, 0, out[i].w, out[i].h, 1 };
            parts[i] = part;
         }
         bool disjoint = false;
         ByteSet got = BoxesBytes(8, parts, n, &disjoint);
         EXPECT_TRUE(disjoint);
         // Whichever path was taken, the parts cover the full image: 8 bytes by 6 luma and 3
         // chroma rows, 72 in all.
         EXPECT_EQ(got.size(), 8u * 9);
      }
      EXPECT_EQ(std::min(counts[0], counts[1]), 1u);
#if ASSERT_ENABLED
      // The split path is required just when asserts are enabled; other builds may return the
      // single box both times.
      EXPECT_GT(std::max(counts[0], counts[1]), 1u);
#endif
   }
}

TEST(PlanarSplitDeathTest, Preconditions)
{
   SVGA3dExtent e = Ext(8, 8, 1);
   SVGA3dExtent oddWidth = Ext(7, 8, 1);
   SVGA3dVolumeBox box = { 0, 0, 0, 2, 2, 1 };
   // Starts inside the image but ends at row 6 + 4 = 10, past the height of 8.
   SVGA3dVolumeBox outside = { 0, 6, 0, 2, 4, 1 };
   SVGA3dVolumeBox empty = { 0, 0, 0, 2, 0, 1 };
   SVGA3dVolumeBox out[SVGA3D_PLANAR_SPLIT_MAX];
   EXPECT_DEATH(SVGA3dSurface_SplitPlanarBox(SVGA3D_A8R8G8B8, &e, &box, out, 5),
                "ASSERT");
   // Four slots are refused even though NV12 needs only two, so callers must provide room for the
   // largest split whatever the format.
   EXPECT_DEATH(SVGA3dSurface_SplitPlanarBox(SVGA3D_NV12, &e, &box, out, 4), "ASSERT");
   EXPECT_DEATH(SVGA3dSurface_SplitPlanarBox(SVGA3D_NV12, &oddWidth, &box, out, 5),
                "ASSERT");
   EXPECT_DEATH(SVGA3dSurface_SplitPlanarBox(SVGA3D_YV12, &e, &outside, out, 5),
                "ASSERT");
   EXPECT_DEATH(SVGA3dSurface_SplitPlanarBox(SVGA3D_YV12, &e, &empty, out, 5),
                "ASSERT");
}
