/*
 * Layout sizes against an exact 128-bit computation: every size and offset
 * equals the exact value when that is below 2^32 and is 0xffffffff
 * otherwise.
 */
#include "public/svga3d_util.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

namespace {

// Recomputes surface layouts in 128-bit integers and compares them with the library's 32-bit
// results. Exact builds its answers in layers, from row pitch to image, mip chain, array and
// sample total, and Expected turns each into the value the library should return. The first test
// feeds random surfaces through both sides, including offsets and the calls that take surface
// flags. The second covers compressed formats with simple block counts.
typedef unsigned __int128 u128;

// The cast comes before the shift, because shifting a 32-bit 1 by 32 is undefined.
const u128 kLimit = (u128)1 << 32;

// An exact value of 2^32 - 1 also gives 0xffffffff, so that result alone does not prove an
// overflow.
uint32
Expected(u128 exact)
{
   return exact < kLimit ? (uint32)exact : 0xffffffffu;
}

// Adding before dividing cannot wrap at this width: 0xffffffff over 4 gives 0x40000000, where a
// 32-bit sum would wrap to 2 and give 0. The divisor must not be zero.
u128
Ceil(u128 n, u128 d)
{
   return (n + d - 1) / d;
}

// Rounds up to a multiple of 2^shift. With shift 4, 20 becomes 32; with shift 0 the mask is 0 and
// the value is unchanged.
u128
Align(u128 v, uint32 shift)
{
   u128 mask = ((u128)1 << shift) - 1;
   return (v + mask) & ~mask;
}

struct Surface {
   uint32 format;
   uint32 w, h, d;
   uint32 mips, layers, samples, shift;
};

struct Exact {
   const SVGA3dFormatDesc *desc;
   // Held by reference, so the Surface must outlive this object, and desc must belong to its
   // format.
   const Surface &s;

   // Halves once per level and stops at 1. The mip must stay below 32, which holds because
   // RandomSurface gives at most 32 levels.
   uint32 Level(uint32 n, uint32 mip) const
   {
      uint32 v = n >> mip;
      return v ? v : 1;
   }
   u128 RowPitch(uint32 mip) const
   {
      return Ceil(Level(s.w, mip), desc->blockWidth) * desc->pitchBytesPerBlock;
   }
   u128 Image(uint32 mip) const
   {
      u128 rows = Ceil(Level(s.h, mip), desc->blockHeight);
      u128 slices = Ceil(Level(s.d, mip), desc->blockDepth);
      // Each block row of a planar image takes three row pitches. A 4x4 SVGA3D_NV12 image has 2
      // block rows and a pitch of 4, so 2 * 3 * 4 = 24 bytes, the same as 4 blocks of 6. Depth
      // plays no part here.
      if (desc->blockDesc & BLOCK_PLANAR_YUV) {
         return rows * 3 * RowPitch(mip);
      }
      return rows * RowPitch(mip) * slices;
   }
   // Padding goes before a level, not after it, so the end stays unpadded unless asked for. With
   // shift 4, levels of 20 and 5 bytes give 32 + 5 = 37, or 48 with alignEnd.
   u128 Chain(bool alignEnd) const
   {
      u128 total = 0;
      for (uint32 m = 0; m < s.mips; m++) {
         total = Align(total, s.shift) + Image(m);
      }
      return alignEnd ? Align(total, s.shift) : total;
   }
   u128 Array(bool alignEnd) const
   {
      u128 c = Chain(false);
      // With several layers each one is padded, the last included: three chains of 37 bytes take 3
      // * 48 = 144. A single layer keeps its unpadded end.
      if (s.layers > 1) {
         c = Align(c, s.shift) * s.layers;
      }
      return alignEnd ? Align(c, s.shift) : c;
   }
   u128 Total() const
   {
      u128 a = Array(false);
      return s.samples > 1 ? Align(a, s.shift) * s.samples : a;
   }
   // Strides use the padded sizes, so each subresource starts on an aligned offset. In the 20 and
   // 5 byte example, mip 1 of layer 2 starts at 32 + 2 * 48 = 128.
   u128 Offset(uint32 mip, uint32 layer, uint32 sample) const
   {
      u128 offset = 0;
      for (uint32 m = 0; m < mip; m++) {
         offset += Align(Image(m), s.shift);
      }
      return offset + layer * Chain(true) + sample * Array(true);
   }
};

/*
 * A dimension of a random magnitude: small, medium, up to 2^32 - 1, or just
 * below 2^32 where rounding up to whole blocks must not wrap.
 */
uint32
RandomDimension(std::mt19937_64 &rng)
{
   if (rng() % 8 == 0) {
      return 0xffffffffu - (uint32)(rng() % 4);
   }
   uint32 bits = rng() % 33;
   // The shift is done in 64 bits so that 32 random bits give the full mask 0xffffffff.
   uint64 mask = bits == 0 ? 0 : (((uint64)1 << bits) - 1);
   uint32 v = (uint32)(rng() & mask);
   return v ? v : 1;
}

std::vector<uint32>
UsableFormats()
{
   std::vector<uint32> formats;
   // Starts at 1, since format 0 has zero bytes per block and its sizes would all be 0.
   for (uint32 f = 1; f < SVGA3D_FORMAT_MAX; f++) {
      formats.push_back(f);
   }
   return formats;
}

Surface
RandomSurface(std::mt19937_64 &rng, const std::vector<uint32> &formats)
{
   Surface s;
   s.format = formats[rng() % formats.size()];
   s.w = RandomDimension(rng);
   s.h = RandomDimension(rng);
   s.d = SVGA3dSurface_IsPlanarFormat(s.format) ? 1 : RandomDimension(rng);
   if (rng() % 2) {
      s.d = 1;
   }
   uint32 largest = std::max({ s.w, s.h, s.d });
   // Mostly stays within the full chain, which for a largest side of 5 is 3 levels: 5, 2, 1. One
   // time in four it may go up to 32, which also tests levels repeated at 1x1x1.
   s.mips = 1 + rng() % (rng() % 4 ? std::bit_width(largest) : 32);
   s.layers = rng() % 3 ? 1 + rng() % 8 : 1 + rng() % 65536;
   s.samples = rng() % 3 ? 1 : 1 + rng() % 256;
   s.shift = rng() % 2 ? SVGA3D_ALIGN_SHIFT_16 : SVGA3D_ALIGN_SHIFT_PACKED;
   return s;
}

} // namespace

TEST(LayoutProperty, SizesMatchExactArithmetic)
{
   std::mt19937_64 rng(0x5eed);
   std::vector<uint32> formats = UsableFormats();
   int saturated = 0, exact = 0;

   for (int iter = 0; iter < 4000; iter++) {
      Surface s = RandomSurface(rng, formats);
      const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(s.format);
      Exact ref = { desc, s };
      SVGA3dExtent base = { s.w, s.h, s.d };
      SCOPED_TRACE(testing::Message() << SVGA3dUtil_FormatName(s.format) << " "
                   << s.w << "x" << s.h << "x" << s.d << " mips " << s.mips
                   << " layers " << s.layers << " samples " << s.samples
                   << " shift " << s.shift);

      for (uint32 m = 0; m < s.mips; m++) {
         // The level extent comes from the library, so a wrong halving there fails the checks
         // below too.
         SVGA3dExtent level = SVGA3dSurface_GetLevelExtent(&base, m);
         ASSERT_EQ(SVGA3dSurface_GetRowPitch(desc, &level), Expected(ref.RowPitch(m)));
         ASSERT_EQ(SVGA3dSurface_GetImageSize(desc, &level, 0), Expected(ref.Image(m)));
      }
      for (Bool alignEnd : { FALSE, TRUE }) {
         ASSERT_EQ(SVGA3dSurface_GetMipChainSize(s.format, &base, s.mips, s.shift,
                                                 alignEnd),
                   Expected(ref.Chain(alignEnd)));
         ASSERT_EQ(SVGA3dSurface_GetArraySize(s.format, &base, s.mips, s.layers,
                                              s.shift, alignEnd),
                   Expected(ref.Array(alignEnd)));
      }
      uint32 total = SVGA3dSurface_GetTotalSize(s.format, &base, s.mips, s.layers,
                                                s.samples, s.shift);
      ASSERT_EQ(total, Expected(ref.Total()));
      (ref.Total() < kLimit ? exact : saturated)++;

      for (int k = 0; k < 4; k++) {
         // The first pass takes the last subresource, which has the largest offset; the others are
         // random.
         uint32 mip = k == 0 ? s.mips - 1 : rng() % s.mips;
         uint32 layer = k == 0 ? s.layers - 1 : rng() % s.layers;
         uint32 sample = k == 0 ? s.samples - 1 : rng() % s.samples;
         ASSERT_EQ(SVGA3dSurface_GetSubresourceOffset(s.format, &base, s.mips,
                                                      s.layers, s.samples, mip,
                                                      layer, sample, s.shift),
                   Expected(ref.Offset(mip, layer, sample)))
            << "mip " << mip << " layer " << layer << " sample " << sample;
      }

      /* The same surface described by flags. */
      uint64 flags = (s.shift ? (uint64)SVGA3D_SURFACE_ALIGN16 : 0) |
                     (s.samples > 1 ? (uint64)SVGA3D_SURFACE_MULTISAMPLE : 0);
      ASSERT_EQ(SVGA3dSurface_GetSerializedSize(s.format, flags, &base, s.mips,
                                                s.layers, s.samples), total);
      // SVGA3D_BUFFER is left out, so nothing is checked here about its backing size.
      if (s.format != SVGA3D_BUFFER) {
         ASSERT_EQ(SVGA3dSurface_GetBackingSize(s.format, flags, &base, s.mips,
                                                s.layers, s.samples, 0), total);
      }
      // With the autogenerate flag a level count of 1 must be sized as the full chain, so the
      // totals can only be compared when this surface already has every level.
      if (s.mips == (uint32)std::bit_width(std::max({ s.w, s.h, s.d }))) {
         uint64 autogen = flags | SVGA3D_SURFACE_AUTOGENMIPMAPS;
         ASSERT_EQ(SVGA3dSurface_GetSerializedSize(s.format, autogen, &base, 1,
                                                   s.layers, s.samples), total);
      }
   }
   /* Both outcomes are well represented. */
   EXPECT_GT(exact, 500);
   // If a change to RandomSurface made either outcome rare, the comparisons would still pass while
   // testing little; these limits make that visible.
   EXPECT_GT(saturated, 500);
}

TEST(LayoutProperty, CompressedSizesAreBytesPerBlockTimesBlocks)
{
   std::mt19937_64 rng(0xb10c);
   for (uint32 f = 0; f < SVGA3D_FORMAT_MAX; f++) {
      if (!SVGA3dSurface_IsCompressedFormat(f)) {
         continue;
      }
      const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(f);
      for (int iter = 0; iter < 300; iter++) {
         SVGA3dExtent e = { RandomDimension(rng), RandomDimension(rng),
                            iter % 2 ? 1 : RandomDimension(rng) };
         // Uses a literal 4x4x1 block instead of the descriptor, so a wrong block size there would
         // be noticed.
         u128 blocks = Ceil(e.width, 4) * Ceil(e.height, 4) * e.depth;
         ASSERT_EQ(SVGA3dSurface_GetImageSize(desc, &e, 0),
                   Expected(blocks * desc->bytesPerBlock))
            << SVGA3dUtil_FormatName(f) << " " << e.width << "x" << e.height
            << "x" << e.depth;
         SVGA3dVolumeBox texels = { 0, 0, 0, e.width, e.height, e.depth };
         SVGA3dVolumeBox blockBox;
         SVGA3dUtil_BoxToBlockBox(desc, &texels, &blockBox);
         // The cast makes the product 128 bits wide; three 32-bit counts multiplied directly could
         // wrap.
         ASSERT_EQ((u128)blockBox.w * blockBox.h * blockBox.d, blocks);
      }
   }
}
