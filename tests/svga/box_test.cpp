/*
 * Boxes: containment without wrapping, block alignment, clipping,
 * intersection, block units, signed rectangles and view extents.
 */
#include "public/svga3d_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>

namespace {

// Checks the box, rectangle and view extent helpers of svga3d_util.h against tables of small
// inputs with worked results, plus one randomised check of rounding to blocks. Small builders make
// extents and boxes, each test passes them to a helper, and results are compared field by field or
// as whole records. Most inputs sit on a limit: an edge that just fits, a sum that wraps 32 bits,
// a block cut short by the level's edge. The death tests hold the preconditions, where a helper
// must stop with an assertion instead of returning. The tests share no state, so they run in any
// order.
SVGA3dExtent
Ext(uint32 w, uint32 h, uint32 d = 1)
{
   SVGA3dExtent e = { w, h, d };
   return e;
}

// Takes the position first and then the size, all unsigned, so a test can state a box whose x + w
// passes 32 bits.
SVGA3dVolumeBox
Box(uint32 x, uint32 y, uint32 z, uint32 w, uint32 h, uint32 d)
{
   SVGA3dVolumeBox b = { x, y, z, w, h, d };
   return b;
}

const SVGA3dFormatDesc *
Desc(uint32 format)
{
   return SVGA3dSurface_LookupFormat(format);
}

// Uses EXPECT and not ASSERT, so one run reports each component that differs. A failure is
// reported at a line in here and not at the caller's.
void
ExpectBox(const SVGA3dVolumeBox &got, const SVGA3dVolumeBox &want)
{
   EXPECT_EQ(got.x, want.x);
   EXPECT_EQ(got.y, want.y);
   EXPECT_EQ(got.z, want.z);
   EXPECT_EQ(got.w, want.w);
   EXPECT_EQ(got.h, want.h);
   EXPECT_EQ(got.d, want.d);
}

} // namespace

TEST(BoxContainment, BoxInExtent)
{
   // The last three rows work at this limit: a box of the full size at 0 fits, the same width
   // moved to x 1 ends one past it, and an empty box may start on the limit itself.
   const uint32 bound = SVGA3D_BOX_BOUND;
   struct Case {
      SVGA3dVolumeBox box;
      SVGA3dExtent extent;
      bool inside;
   } cases[] = {
      { Box(0, 0, 0, 4, 4, 1), Ext(4, 4), true },
      { Box(3, 3, 0, 1, 1, 1), Ext(4, 4), true },
      { Box(4, 0, 0, 0, 1, 1), Ext(4, 4), true },   /* empty at the edge */
      { Box(4, 0, 0, 1, 1, 1), Ext(4, 4), false },
      { Box(0, 0, 0, 5, 1, 1), Ext(4, 4), false },
      { Box(0, 0, 1, 1, 1, 1), Ext(4, 4, 1), false },
      { Box(2, 2, 0, 3, 1, 1), Ext(4, 4), false },
      { Box(0, 0, 0, bound, bound, bound), Ext(bound, bound, bound), true },
      { Box(1, 0, 0, bound, 1, 1), Ext(bound, bound, bound), false },
      { Box(bound, bound, bound, 0, 0, 0), Ext(bound, bound, bound), true },
   };
   for (const Case &c : cases) {
      // The comparison with 0 turns the helper's result into a bool, so any non-zero answer counts
      // as true when it is held against the table.
      EXPECT_EQ(SVGA3dUtil_IsBoxInExtent(&c.box, &c.extent) != 0, c.inside)
         << c.box.x << "," << c.box.y << "," << c.box.z << " " << c.box.w << "x"
         << c.box.h << "x" << c.box.d << " in " << c.extent.width << "x"
         << c.extent.height << "x" << c.extent.depth;
   }
}

/* x + w wraps to 0x10, yet x lies beyond every extent. */
TEST(BoxContainment, WrappingBoxIsInNoExtent)
{
   // A check that adds before it compares would see an end of 0x10 and accept the box in the
   // widths 0x10 and 0x20 below. The start has to be compared with the extent too.
   SVGA3dVolumeBox box = Box(0xfffffff0u, 0, 0, 0x20, 1, 1);
   // The last width is one less than 0x7fffffff, which ExtentsAboveTheBound expects to assert. It
   // is the widest extent here that must still be answered with false.
   SVGA3dExtent extents[] = {
      Ext(1, 1), Ext(0x10, 1), Ext(0x20, 1), Ext(0x7fffffff - 1, 1, 1),
   };
   for (const SVGA3dExtent &e : extents) {
      EXPECT_FALSE(SVGA3dUtil_IsBoxInExtent(&box, &e)) << e.width;
      EXPECT_FALSE(SVGA3dUtil_IsBoxInImage(SVGA3D_A8R8G8B8, &e, 0, &box)) << e.width;
   }
   // The fields run destination x, y, z, then w, h, d, then source x, y, z. The destination range
   // 0 to 0x20 fits in 0x100, so only the wrapping source range can make these two checks fail.
   SVGA3dVolumeCopyBox copy = { 0, 0, 0, 0x20, 1, 1, 0xfffffff0u, 0, 0 };
   SVGA3dExtent e = Ext(0x100, 1);
   EXPECT_FALSE(SVGA3dUtil_IsCopyBoxInExtents(&copy, &e, &e));
   EXPECT_FALSE(SVGA3dUtil_IsCopyBoxValid(SVGA3D_A8R8G8B8, SVGA3D_A8R8G8B8, &e,
                                          &e, 0, 0, &copy));
}

TEST(BoxContainment, RectAndCopyBox)
{
   SVGA3dExtent e = Ext(8, 6, 1);
   // Both ends land exactly on the extent: 4 + 4 is 8 and 2 + 4 is 6. The second rectangle ends at
   // 5 + 4 = 9, one past the width.
   SVGA3dSizeRect in = { 4, 2, 4, 4 };
   SVGA3dSizeRect wide = { 5, 0, 4, 1 };
   EXPECT_TRUE(SVGA3dUtil_IsRectInExtent(&in, &e));
   EXPECT_FALSE(SVGA3dUtil_IsRectInExtent(&wide, &e));

   SVGA3dExtent src = Ext(4, 4, 2);
   SVGA3dExtent dst = Ext(8, 8, 1);
   // The extents differ so that each side must be held against its own. This box ends at 8, 8, 1
   // in the destination and 4, 4, 2 in the source. The next fails only in source depth (2 + 1 is
   // over 2), the last only in destination width (5 + 4 is over 8).
   SVGA3dVolumeCopyBox fits = { 4, 4, 0, 4, 4, 1, 0, 0, 1 };
   SVGA3dVolumeCopyBox srcOut = { 0, 0, 0, 4, 4, 1, 0, 0, 2 };
   SVGA3dVolumeCopyBox dstOut = { 5, 0, 0, 4, 4, 1, 0, 0, 0 };
   EXPECT_TRUE(SVGA3dUtil_IsCopyBoxInExtents(&fits, &src, &dst));
   EXPECT_FALSE(SVGA3dUtil_IsCopyBoxInExtents(&srcOut, &src, &dst));
   EXPECT_FALSE(SVGA3dUtil_IsCopyBoxInExtents(&dstOut, &src, &dst));
}

// An extent of 0x7fffffff is a caller's error and not a plain "outside": the helper asserts. The
// boxes themselves would fit, so the extent alone causes the stop. The rectangle check looks at
// the depth as well, though a rectangle has none.
TEST(BoxContainmentDeathTest, ExtentsAboveTheBound)
{
   SVGA3dVolumeBox box = Box(0, 0, 0, 1, 1, 1);
   SVGA3dSizeRect rect = { 0, 0, 1, 1 };
   SVGA3dVolumeCopyBox copy = {};
   SVGA3dExtent wide = Ext(0x7fffffff, 1, 1);
   SVGA3dExtent deep = Ext(1, 1, 0x7fffffff);
   SVGA3dExtent ok = Ext(1, 1, 1);
   EXPECT_DEATH(SVGA3dUtil_IsBoxInExtent(&box, &wide), "ASSERT");
   EXPECT_DEATH(SVGA3dUtil_IsRectInExtent(&rect, &deep), "ASSERT");
   EXPECT_DEATH(SVGA3dUtil_IsCopyBoxInExtents(&copy, &ok, &deep), "ASSERT");
}

TEST(SignedBox, Validity)
{
   // A position may reach 65535 either way and no further, and each size must be at least 1. Sizes
   // have no such small limit, as the row with INT_MAX shows.
   struct { SVGA3dSignedVolumeBox box; bool valid; } cases[] = {
      { { 0, 0, 0, 1, 1, 1 }, true },
      { { -65535, 65535, -65535, 1, 1, 1 }, true },
      { { -65536, 0, 0, 1, 1, 1 }, false },
      { { 0, 65536, 0, 1, 1, 1 }, false },
      { { 0, 0, 0, 0, 1, 1 }, false },
      { { 0, 0, 0, 1, 1, -1 }, false },
      { { 0, 0, 0, INT_MAX, INT_MAX, INT_MAX }, true },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(SVGA3dUtil_IsSignedBoxValid(&c.box) != 0, c.valid)
         << c.box.x << "," << c.box.y << "," << c.box.z;
   }
}

TEST(SignedBox, BoxInSignedBound)
{
   // The bound covers x from -10 to 90, y from 5 to 25 and z from 0 to 1. A box 15 high at y 10
   // therefore ends on the edge at 25, and one 16 high is out.
   SVGA3dSignedVolumeBox bound = { -10, 5, 0, 100, 20, 1 };
   struct { SVGA3dVolumeBox box; bool inside; } cases[] = {
      { Box(0, 5, 0, 90, 20, 1), true },     /* ends exactly at x 90 */
      { Box(0, 5, 0, 91, 20, 1), false },
      { Box(80, 10, 0, 10, 15, 1), true },
      { Box(80, 10, 0, 10, 16, 1), false },
      { Box(0, 4, 0, 1, 1, 1), false },      /* above the bound's top */
      { Box(0, 5, 1, 1, 1, 1), false },
      /* Far right: x - bound.x does not fit in 32 signed bits. */
      { Box(0x7ffffffe, 5, 0, 1, 1, 1), false },
      { Box(0x7ffffff0, 5, 0, 0x10, 1, 1), false },
      { Box(0x7fffffff, 5, 0, 1, 1, 1), false },
      { Box(0, 5, 0, 0x7fffffff, 1, 1), false },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(SVGA3dUtil_IsBoxInSignedBox(&c.box, &bound) != 0, c.inside)
         << c.box.x << "," << c.box.y << "," << c.box.z << " " << c.box.w << "x"
         << c.box.h << "x" << c.box.d;
   }
   // By its numbers this bound runs from -70000 to 130000 and would hold the box, but its x is
   // below -65535. An invalid bound contains nothing, so the answer is false and not an assertion.
   SVGA3dSignedVolumeBox invalid = { -70000, 0, 0, 200000, 1, 1 };
   SVGA3dVolumeBox box = Box(0, 0, 0, 1, 1, 1);
   EXPECT_FALSE(SVGA3dUtil_IsBoxInSignedBox(&box, &invalid));
   // Sizes near the signed maximum must be compared without overflow: a box ending at 0x7ffffffe
   // lies inside a bound ending at 0x7fffffff.
   SVGA3dSignedVolumeBox huge = { 0, 0, 0, INT_MAX, INT_MAX, INT_MAX };
   SVGA3dVolumeBox big = Box(0, 0, 0, 0x7ffffffe, 0x7ffffffe, 0x7ffffffe);
   EXPECT_TRUE(SVGA3dUtil_IsBoxInSignedBox(&big, &huge));
}

TEST(BlockAlignment, DXT1FiveByFive)
{
   // DXT1 blocks are 4x4 texels, so this level ends in partial blocks. A box must start on a
   // multiple of 4 and end on one or on the level's edge at 5. Height 2 from y 4 ends at 6, which
   // is neither.
   SVGA3dExtent level = Ext(5, 5, 1);
   struct { SVGA3dVolumeBox box; bool aligned; } cases[] = {
      { Box(4, 4, 0, 1, 1, 1), true },    /* ends at the edge */
      { Box(0, 0, 0, 3, 4, 1), false },
      { Box(0, 0, 0, 4, 4, 1), true },
      { Box(0, 0, 0, 5, 5, 1), true },
      { Box(0, 0, 0, 8, 8, 1), true },    /* containment is not checked here */
      { Box(2, 0, 0, 2, 4, 1), false },
      { Box(0, 4, 0, 4, 2, 1), false },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.box.x << "," << c.box.y << " "
                   << c.box.w << "x" << c.box.h);
      EXPECT_EQ(SVGA3dUtil_IsBoxBlockAligned(Desc(SVGA3D_DXT1), &level, &c.box) != 0,
                c.aligned);
      // The image check asks for alignment and containment together. The 8x8 box from 0 is aligned
      // but ends past 5, so it passes the first check and fails this one.
      bool inImage = c.aligned && c.box.x + c.box.w <= 5 && c.box.y + c.box.h <= 5;
      EXPECT_EQ(SVGA3dUtil_IsBoxInImage(SVGA3D_DXT1, &level, 0, &c.box) != 0,
                inImage);
   }
}

TEST(BlockAlignment, BoxInImageUsesTheMipLevel)
{
   // The same box gives different answers by level. It ends at 5, which is the edge of level 2,
   // but in level 0 it is neither a multiple of 4 nor the edge at 20.
   SVGA3dExtent base = Ext(20, 20, 1);    /* level 2 is 5x5 */
   SVGA3dVolumeBox edge = Box(4, 4, 0, 1, 1, 1);
   SVGA3dVolumeBox past = Box(4, 4, 0, 4, 4, 1);
   EXPECT_TRUE(SVGA3dUtil_IsBoxInImage(SVGA3D_DXT1, &base, 2, &edge));
   EXPECT_FALSE(SVGA3dUtil_IsBoxInImage(SVGA3D_DXT1, &base, 2, &past));
   EXPECT_FALSE(SVGA3dUtil_IsBoxInImage(SVGA3D_DXT1, &base, 0, &edge));
   // YUY2 stores texels in pairs, a block of 2x1, so x 2 is a legal start and x 1 splits a pair.
   // Both boxes lie inside the row, which leaves alignment as the only reason for the second to
   // fail.
   SVGA3dVolumeBox pairs = Box(2, 0, 0, 4, 1, 1);
   SVGA3dExtent row = Ext(8, 1, 1);
   EXPECT_TRUE(SVGA3dUtil_IsBoxInImage(SVGA3D_YUY2, &row, 0, &pairs));
   pairs.x = 1;
   EXPECT_FALSE(SVGA3dUtil_IsBoxInImage(SVGA3D_YUY2, &row, 0, &pairs));
}

/* A 4x4-block source against a 1x1-block destination. */
TEST(BlockAlignment, CopyBetweenBlockSizes)
{
   const uint32 bc1 = SVGA3D_BC1_UNORM;
   const uint32 rgba16 = SVGA3D_R16G16B16A16_UNORM;
   // A source block cut short by the level's edge may be copied only where the destination ends at
   // its own edge too, so 2x2 passes between two 2x2 levels and fails when either level is 8x8. In
   // the last row the destination may start at 1, 3, since its blocks are single texels.
   struct Case {
      SVGA3dExtent srcLevel, dstLevel;
      SVGA3dVolumeBox src, dst;
      bool aligned;
   } cases[] = {
      { Ext(8, 8), Ext(8, 8), Box(0, 0, 0, 4, 4, 1), Box(0, 0, 0, 4, 4, 1), true },
      { Ext(2, 2), Ext(2, 2), Box(0, 0, 0, 2, 2, 1), Box(0, 0, 0, 2, 2, 1), true },
      { Ext(2, 2), Ext(8, 8), Box(0, 0, 0, 2, 2, 1), Box(0, 0, 0, 2, 2, 1), false },
      { Ext(8, 8), Ext(2, 2), Box(0, 0, 0, 2, 2, 1), Box(0, 0, 0, 2, 2, 1), false },
      { Ext(8, 8), Ext(8, 8), Box(2, 0, 0, 4, 4, 1), Box(2, 0, 0, 4, 4, 1), false },
      { Ext(8, 8), Ext(8, 8), Box(4, 4, 0, 4, 4, 1), Box(1, 3, 0, 4, 4, 1), true },
   };
   // Each row goes through four checks: alignment and full validity, once as two boxes and once as
   // a copy box. All boxes here lie inside their levels, so the four answers must agree.
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "src " << c.src.x << "," << c.src.y << " "
                   << c.src.w << "x" << c.src.h << " of " << c.srcLevel.width);
      EXPECT_EQ(SVGA3dUtil_AreBoxesBlockAligned(Desc(bc1), Desc(rgba16),
                                                &c.srcLevel, &c.dstLevel,
                                                &c.src, &c.dst) != 0,
                c.aligned);
      EXPECT_EQ(SVGA3dUtil_AreCopyBoxesValid(bc1, rgba16, &c.srcLevel,
                                             &c.dstLevel, 0, 0, &c.src,
                                             &c.dst) != 0,
                c.aligned);
      SVGA3dVolumeCopyBox copy;
      SVGA3dUtil_BoxesToCopyBox(&c.src, &c.dst, &copy);
      EXPECT_EQ(SVGA3dUtil_IsCopyBoxBlockAligned(Desc(bc1), Desc(rgba16),
                                                 &c.srcLevel, &c.dstLevel,
                                                 &copy) != 0,
                c.aligned);
      EXPECT_EQ(SVGA3dUtil_IsCopyBoxValid(bc1, rgba16, &c.srcLevel, &c.dstLevel,
                                          0, 0, &copy) != 0,
                c.aligned);
   }
   /* Valid copies also lie inside both levels. */
   SVGA3dExtent level = Ext(8, 8);
   SVGA3dVolumeBox inside = Box(4, 4, 0, 4, 4, 1);
   // It starts on a block boundary but right at the level's end, 8 of 8. The alignment check
   // accepts it and only the validity check refuses it.
   SVGA3dVolumeBox outside = Box(8, 4, 0, 4, 4, 1);
   EXPECT_TRUE(SVGA3dUtil_AreBoxesBlockAligned(Desc(bc1), Desc(rgba16), &level,
                                               &level, &inside, &outside));
   EXPECT_FALSE(SVGA3dUtil_AreCopyBoxesValid(bc1, rgba16, &level, &level, 0, 0,
                                             &inside, &outside));
}

TEST(BlockAlignmentDeathTest, ComponentsAboveTheBound)
{
   SVGA3dExtent level = Ext(8, 8);
   // Only z is out of range, which shows that the assertion covers the axis that DXT1 blocks do
   // not divide.
   SVGA3dVolumeBox big = Box(0, 0, 0x7fffffff, 4, 4, 1);
   SVGA3dVolumeBox ok = Box(0, 0, 0, 4, 4, 1);
   EXPECT_DEATH(SVGA3dUtil_IsBoxBlockAligned(Desc(SVGA3D_DXT1), &level, &big),
                "ASSERT");
   EXPECT_DEATH(SVGA3dUtil_AreBoxesBlockAligned(Desc(SVGA3D_DXT1),
                                                Desc(SVGA3D_DXT1), &level,
                                                &level, &ok, &big), "ASSERT");
   // A copy box holds one size for both sides, so two boxes of different width cannot be joined
   // and the helper asserts.
   SVGA3dVolumeBox small = Box(0, 0, 0, 2, 4, 1);
   SVGA3dVolumeCopyBox copy;
   EXPECT_DEATH(SVGA3dUtil_BoxesToCopyBox(&ok, &small, &copy), "ASSERT");
}

TEST(CopyBoxes, ClipAgainstBothExtents)
{
   SVGA3dVolumeCopyBox box = { 10, 0, 0, 10, 4, 1, 0, 0, 0 };
   SVGA3dExtent dst = Ext(15, 8, 1);
   SVGA3dVolumeCopyBox out;
   // A NULL extent puts no limit on that side. The destination leaves 15 - 10 = 5 of the 10
   // columns, and the height of 4 already fits in 8.
   ASSERT_TRUE(SVGA3dUtil_ClipCopyBox(NULL, &dst, &box, &out));
   EXPECT_EQ(out.w, 5u);
   EXPECT_EQ(out.h, 4u);
   EXPECT_EQ(out.x, 10u);

   /* The source side limits too, and a box starting past it fails untouched. */
   SVGA3dExtent src = Ext(5, 2, 1);
   // Each side allows what is left from its own origin and the smaller wins. The source leaves 5 -
   // 2 = 3 columns and 2 - 1 = 1 row, less than the destination's 15 and 8.
   SVGA3dVolumeCopyBox partial = { 0, 0, 0, 10, 4, 1, 2, 1, 0 };
   ASSERT_TRUE(SVGA3dUtil_ClipCopyBox(&src, &dst, &partial, &out));
   EXPECT_EQ(out.w, 3u);
   EXPECT_EQ(out.h, 1u);
   EXPECT_EQ(out.srcx, 2u);

   SVGA3dVolumeCopyBox past = { 0, 0, 0, 10, 1, 1, 5, 0, 0 };
   SVGA3dVolumeCopyBox untouched = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
   // The output is filled with nine different values first, so a write to any field before the
   // failure is found shows up in the comparison.
   out = untouched;
   EXPECT_FALSE(SVGA3dUtil_ClipCopyBox(&src, &dst, &past, &out));
   EXPECT_EQ(0, memcmp(&out, &untouched, sizeof out));

   /* No extents: nothing to clip; an empty box stays empty. */
   SVGA3dVolumeCopyBox far = { 0xfffffff0u, 0, 0, 0x20, 1, 1, 0, 0, 0 };
   ASSERT_TRUE(SVGA3dUtil_ClipCopyBox(NULL, NULL, &far, &out));
   // Even without extents the end may not pass the 32-bit range: 0xffffffff - 0xfffffff0 leaves a
   // width of 0xf out of the 0x20 asked for.
   EXPECT_EQ(out.w, 0xfu);
   SVGA3dVolumeCopyBox empty = { 0, 0, 0, 0, 1, 1, 0, 0, 0 };
   EXPECT_FALSE(SVGA3dUtil_ClipCopyBox(NULL, NULL, &empty, &out));
}

TEST(CopyBoxes, IntersectionAndOverlap)
{
   // Boxes that only share a face do not meet, nor does an empty box with anything. The last row's
   // first box ends at 0xffffffee, which fits in 32 unsigned bits but would be negative if signed.
   struct Case {
      SVGA3dVolumeBox a, b;
      bool meet;
      SVGA3dVolumeBox common;
   } cases[] = {
      { Box(0, 0, 0, 4, 4, 1), Box(2, 2, 0, 4, 4, 1), true, Box(2, 2, 0, 2, 2, 1) },
      { Box(0, 0, 0, 4, 4, 1), Box(4, 0, 0, 4, 4, 1), false, {} },  /* touching */
      { Box(0, 0, 0, 8, 8, 4), Box(1, 2, 3, 2, 2, 1), true, Box(1, 2, 3, 2, 2, 1) },
      { Box(0, 0, 0, 4, 4, 1), Box(0, 0, 1, 4, 4, 1), false, {} },
      { Box(0, 0, 0, 0, 4, 1), Box(0, 0, 0, 4, 4, 1), false, {} },  /* empty */
      { Box(0x7ffffff0, 0, 0, 0x7ffffffe, 1, 1), Box(0x7ffffffe, 0, 0, 1, 1, 1),
        true, Box(0x7ffffffe, 0, 0, 1, 1, 1) },
   };
   for (const Case &c : cases) {
      SVGA3dVolumeBox out = {};
      EXPECT_EQ(SVGA3dUtil_IntersectBoxes(&c.a, &c.b, &out) != 0, c.meet);
      // Swapping the boxes must not change the answer, and NULL is allowed for a caller that needs
      // only the answer.
      EXPECT_EQ(SVGA3dUtil_IntersectBoxes(&c.b, &c.a, NULL) != 0, c.meet);
      if (c.meet) {
         ExpectBox(out, c.common);
      }
      // Only pairs of equal size can be written as a copy box, as BoxesToCopyBox asserts on
      // others. For those, the overlap of source and destination must match the intersection.
      if (c.a.w == c.b.w && c.a.h == c.b.h && c.a.d == c.b.d) {
         SVGA3dVolumeCopyBox copy;
         SVGA3dUtil_BoxesToCopyBox(&c.a, &c.b, &copy);
         EXPECT_EQ(SVGA3dUtil_CopyBoxOverlaps(&copy) != 0, c.meet);
      }
   }
}

TEST(CopyBoxes, ExtentOfManyBoxes)
{
   SVGA3dVolumeCopyBox boxes[] = {
      { 0, 0, 0, 4, 4, 1, 10, 0, 0 },
      { 8, 2, 1, 2, 2, 2, 0, 20, 0 },
      { 0xfffffff0u, 0, 0, 0x20, 1, 1, 0, 0, 0 },
   };
   SVGA3dExtent src, dst;
   // The result is the furthest end on each axis, each taken from whichever box reaches it. The
   // source width is 10 + 4 = 14 from the first box, the source height 20 + 2 = 22 from the
   // second.
   SVGA3dUtil_CopyBoxesExtent(boxes, 2, &src, &dst);
   EXPECT_EQ(src.width, 14u);
   EXPECT_EQ(src.height, 22u);
   EXPECT_EQ(src.depth, 2u);
   EXPECT_EQ(dst.width, 10u);
   EXPECT_EQ(dst.height, 4u);
   EXPECT_EQ(dst.depth, 3u);

   // The third box's end would wrap to 0x10. It is held at the largest 32-bit value instead, so a
   // caller comparing it with a surface sees it as too big. Either output may be NULL.
   SVGA3dUtil_CopyBoxesExtent(boxes, 3, NULL, &dst);
   EXPECT_EQ(dst.width, 0xffffffffu);

   SVGA3dUtil_CopyBoxesExtent(boxes, 0, &src, NULL);
   EXPECT_EQ(src.width, 0u);
   EXPECT_EQ(src.height, 0u);
   EXPECT_EQ(src.depth, 0u);
}

TEST(BlockUnits, Examples)
{
   SVGA3dVolumeBox box = Box(1, 5, 0, 6, 2, 1);
   SVGA3dVolumeBox out;
   // The start rounds down and the end rounds up. Texels 1 to 7 touch blocks 0 and 1, so the width
   // is 2; rows 5 to 7 lie in block 1 alone. NV12 below has 2x2 blocks, so the same box becomes 4
   // by 2 blocks from 0, 2.
   SVGA3dUtil_BoxToBlockBox(Desc(SVGA3D_DXT1), &box, &out);
   ExpectBox(out, Box(0, 1, 0, 2, 1, 1));
   SVGA3dUtil_BoxToBlockBox(Desc(SVGA3D_A8R8G8B8), &box, &out);
   ExpectBox(out, box);
   SVGA3dUtil_BoxToBlockBox(Desc(SVGA3D_NV12), &box, &out);
   ExpectBox(out, Box(0, 2, 0, 4, 2, 1));

   SVGA3dVolumeBox texels;
   // The input is still the NV12 result, read here as DXT1 blocks, so each x and y number is
   // multiplied by 4.
   SVGA3dUtil_BlockBoxToBox(Desc(SVGA3D_DXT1), &out, &texels);
   ExpectBox(texels, Box(0, 8, 0, 16, 8, 1));

   /* Both origins' remainders widen the block copy. */
   SVGA3dVolumeCopyBox copy = { 4, 1, 0, 4, 3, 1, 2, 4, 0 };
   SVGA3dVolumeCopyBox blocks;
   // One block size must cover both sides. The source starts 2 into its block, so 2 + 4 = 6 texels
   // need two blocks across. The destination starts 1 down, and 1 + 3 = 4 still fits in one row.
   SVGA3dUtil_CopyBoxToBlockCopyBox(Desc(SVGA3D_DXT1), &copy, &blocks);
   const SVGA3dVolumeCopyBox expected = { 1, 0, 0, 2, 1, 1, 0, 1, 0 };
   EXPECT_EQ(0, memcmp(&blocks, &expected, sizeof blocks));
}

/* The block box is the smallest set of whole blocks that holds the box. */
TEST(BlockUnits, BlockBoxCoversTheBoxTightly)
{
   std::mt19937 rng(7);
   const uint32 formats[] = { SVGA3D_DXT1, SVGA3D_NV12, SVGA3D_YUY2,
                              SVGA3D_A8R8G8B8 };
   for (int iter = 0; iter < 2000; iter++) {
      const SVGA3dFormatDesc *desc = Desc(formats[iter % 4]);
      // Sizes start at 1 because an empty box has no covering blocks to compare. The small ranges
      // keep the sums below from wrapping.
      SVGA3dVolumeBox box = Box(rng() % 1000, rng() % 1000, 0, 1 + rng() % 100,
                                1 + rng() % 100, 1);
      SVGA3dVolumeBox blocks, back;
      SVGA3dUtil_BoxToBlockBox(desc, &box, &blocks);
      SVGA3dUtil_BlockBoxToBox(desc, &blocks, &back);
      uint32 bw = desc->blockWidth, bh = desc->blockHeight;
      // Covering means starting no later and ending no earlier than the box; tight means less than
      // one block is added at either end. With DXT1, x 5 and width 6 give 4 to 12 around 5 to 11,
      // one texel extra on each side.
      ASSERT_LE(back.x, box.x);
      ASSERT_LT(box.x - back.x, bw);
      ASSERT_GE(back.x + back.w, box.x + box.w);
      ASSERT_LT(back.x + back.w - (box.x + box.w), bw);
      ASSERT_LE(back.y, box.y);
      ASSERT_LT(box.y - back.y, bh);
      ASSERT_GE(back.y + back.h, box.y + box.h);
      ASSERT_LT(back.y + back.h - (box.y + box.h), bh);
   }
}

// The conversions may not work in place: passing the same record as input and output asserts, for
// plain boxes and copy boxes alike.
TEST(BlockUnitsDeathTest, OutputMustDiffer)
{
   SVGA3dVolumeBox box = Box(0, 0, 0, 4, 4, 1);
   SVGA3dVolumeCopyBox copy = {};
   EXPECT_DEATH(SVGA3dUtil_BoxToBlockBox(Desc(SVGA3D_DXT1), &box, &box), "ASSERT");
   EXPECT_DEATH(SVGA3dUtil_BlockBoxToBox(Desc(SVGA3D_DXT1), &box, &box), "ASSERT");
   EXPECT_DEATH(SVGA3dUtil_CopyBoxToBlockCopyBox(Desc(SVGA3D_DXT1), &copy, &copy),
                "ASSERT");
}

TEST(SignedRect, ToSizeRect)
{
   // Edges are left, top, right, bottom. Negative edges are raised to 0 before the size is taken,
   // so -5 to 3 gives width 3, and INT_MIN to INT_MAX does not overflow. The result is false when
   // something was cut. An inverted rectangle such as 5 to 4 gets size 0 but still counts as not
   // cut.
   struct Case {
      SVGA3dEdgeRect rect;
      SVGA3dSizeRect box;
      bool unclipped;
   } cases[] = {
      { { -5, 2, 3, 10 }, { 0, 2, 3, 8 }, false },
      { { 5, 5, 4, 4 }, { 5, 5, 0, 0 }, true },
      { { 1, 2, 11, 22 }, { 1, 2, 10, 20 }, true },
      { { -5, -5, 3, 10 }, { 0, 0, 3, 10 }, false },
      { { -8, 0, -2, 4 }, { 0, 0, 0, 4 }, false },   /* entirely left of 0 */
      { { -8, 0, 0, 4 }, { 0, 0, 0, 4 }, false },
      { { 0, INT_MIN, 1, INT_MAX }, { 0, 0, 1, 0x7fffffff }, false },
      { { INT_MIN, 0, INT_MAX, 1 }, { 0, 0, 0x7fffffff, 1 }, false },
      { { 0, 0, INT_MAX, INT_MAX }, { 0, 0, 0x7fffffff, 0x7fffffff }, true },
   };
   for (const Case &c : cases) {
      SVGA3dSizeRect out;
      EXPECT_EQ(SVGA3dUtil_SignedRectToBox(&c.rect, &out) != 0, c.unclipped)
         << c.rect.left << "," << c.rect.top;
      EXPECT_EQ(out.x, c.box.x) << c.rect.left << "," << c.rect.top;
      EXPECT_EQ(out.y, c.box.y) << c.rect.left << "," << c.rect.top;
      EXPECT_EQ(out.w, c.box.w) << c.rect.left << "," << c.rect.top;
      EXPECT_EQ(out.h, c.box.h) << c.rect.left << "," << c.rect.top;
   }
}

TEST(ViewExtent, ByDimensionAndVideoFormat)
{
   // Dimension 1 takes its width from the buffer width and not the surface. Dimension 4 takes its
   // depth from the view, 3 here, where the level has 4. Two-channel views of NV12 see the
   // half-size chroma plane, 32x16 of 64x32, and four-channel views of YUY2 see one texel per
   // pair, so only the width halves.
   struct Case {
      uint32 viewFormat, dimension, bufferWidth, mip, viewDepth;
      uint32 surfaceFormat;
      SVGA3dExtent surface, expected;
   } cases[] = {
      { SVGA3D_R32_UINT, 1, 4096, 0, 0, SVGA3D_BUFFER, Ext(65536, 1), Ext(4096, 1) },
      { SVGA3D_A8R8G8B8, 2, 0, 2, 0, SVGA3D_A8R8G8B8, Ext(64, 1), Ext(16, 1) },
      { SVGA3D_A8R8G8B8, 3, 0, 3, 0, SVGA3D_A8R8G8B8, Ext(64, 32), Ext(8, 4) },
      { SVGA3D_A8R8G8B8, 4, 0, 1, 3, SVGA3D_A8R8G8B8, Ext(8, 8, 8), Ext(4, 4, 3) },
      { SVGA3D_R8G8_UNORM, 3, 0, 0, 0, SVGA3D_NV12, Ext(64, 32), Ext(32, 16) },
      { SVGA3D_R8G8_UINT, 3, 0, 1, 0, SVGA3D_NV12, Ext(64, 32), Ext(16, 8) },
      { SVGA3D_R8_UNORM, 3, 0, 0, 0, SVGA3D_NV12, Ext(64, 32), Ext(64, 32) },
      { SVGA3D_NV12, 3, 0, 0, 0, SVGA3D_NV12, Ext(64, 32), Ext(64, 32) },
      { SVGA3D_R8G8B8A8_UNORM, 3, 0, 0, 0, SVGA3D_YUY2, Ext(64, 32), Ext(32, 32) },
      { SVGA3D_R32_UINT, 3, 0, 0, 0, SVGA3D_YUY2, Ext(64, 32), Ext(32, 32) },
      { SVGA3D_G8R8_G8B8_UNORM, 3, 0, 0, 0, SVGA3D_YUY2, Ext(64, 32), Ext(64, 32) },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << SVGA3dUtil_FormatName(c.viewFormat) << " on "
                   << SVGA3dUtil_FormatName(c.surfaceFormat) << " dim " << c.dimension);
      SVGA3dExtent out;
      SVGA3dUtil_ComputeViewExtent(&out, c.viewFormat, c.dimension, c.bufferWidth,
                                   c.mip, c.mip, c.viewDepth, c.surfaceFormat,
                                   &c.surface);
      EXPECT_EQ(out.width, c.expected.width);
      EXPECT_EQ(out.height, c.expected.height);
      EXPECT_EQ(out.depth, c.expected.depth);

      // The second entry point gets the same numbers packed as three words. It must give the same
      // extent for each dimension, which ties the word order to the separate arguments.
      const uint32 desc[3] = { c.mip, c.bufferWidth, c.viewDepth };
      SVGA3dExtent viaDesc;
      SVGA3dUtil_GetViewExtent(&viaDesc, c.viewFormat, c.dimension, desc,
                               c.surfaceFormat, &c.surface);
      EXPECT_EQ(0, memcmp(&viaDesc, &out, sizeof out));
   }
}

// Each call breaks one rule: an unknown dimension, a view depth of 5 on a surface 4 deep, a view
// format that does not suit the video surface, a dimension other than 3 on NV12, a chroma view of
// a surface 1 high, whose half is 0, and a missing descriptor.
TEST(ViewExtentDeathTest, Preconditions)
{
   SVGA3dExtent out;
   SVGA3dExtent e = Ext(64, 32, 4);
   SVGA3dExtent video = Ext(64, 32, 1);
   SVGA3dExtent thin = Ext(64, 1, 1);
   EXPECT_DEATH(SVGA3dUtil_ComputeViewExtent(&out, SVGA3D_A8R8G8B8, 5, 0, 0, 0, 0,
                                             SVGA3D_A8R8G8B8, &e), "ASSERT");
   EXPECT_DEATH(SVGA3dUtil_ComputeViewExtent(&out, SVGA3D_A8R8G8B8, 4, 0, 0, 0, 5,
                                             SVGA3D_A8R8G8B8, &e), "ASSERT");
   EXPECT_DEATH(SVGA3dUtil_ComputeViewExtent(&out, SVGA3D_A8R8G8B8, 3, 0, 0, 0, 0,
                                             SVGA3D_NV12, &video), "ASSERT");
   EXPECT_DEATH(SVGA3dUtil_ComputeViewExtent(&out, SVGA3D_R8_UNORM, 2, 0, 0, 0, 0,
                                             SVGA3D_NV12, &video), "ASSERT");
   EXPECT_DEATH(SVGA3dUtil_ComputeViewExtent(&out, SVGA3D_R8G8_UNORM, 3, 0, 0, 0, 0,
                                             SVGA3D_NV12, &thin), "ASSERT");
   EXPECT_DEATH(SVGA3dUtil_ComputeViewExtent(&out, SVGA3D_R8_UNORM, 3, 0, 0, 0, 0,
                                             SVGA3D_YUY2, &video), "ASSERT");
   EXPECT_DEATH(SVGA3dUtil_GetViewExtent(&out, SVGA3D_A8R8G8B8, 3, NULL,
                                         SVGA3D_A8R8G8B8, &e), "ASSERT");
}
