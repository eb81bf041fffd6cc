/*
 * The statistics build's counts of the blit engine and the alpha blend.
 */
#include "bltTestImage.h"

#include "public/svga3d_blt.h"
#include "public/svga3d_logicops.h"

#include <gtest/gtest.h>

using namespace blttest;

// Takes a snapshot of the blit and blend counters, makes six calls with known outcomes, takes a
// second snapshot and compares the differences. Working with differences keeps the test
// independent of blits counted earlier in the same process. Calls between the two snapshots must
// match the expected numbers exactly, so adding one means updating them.
TEST(BltStats, CallsBoxesAndPathsAreCounted)
{
   TestImage xrgb(SVGA3D_X8R8G8B8, 4, 4);
   TestImage argb(SVGA3D_A8R8G8B8, 4, 4);
   TestImage depth(SVGA3D_D32_FLOAT, 4, 4);
   TestImage colour(SVGA3D_R32_FLOAT, 4, 4);
   SVGA3dVolumeCopyBox box = CopyBox(0, 0, 2, 2, 0, 0);
   // Starts at x 4 of a destination 4 wide, so clipping leaves nothing.
   SVGA3dVolumeCopyBox outside = CopyBox(4, 0, 2, 2, 0, 0);
   // Writes columns 1 and 2 from columns 0 and 1, so column 1 is both source and destination.
   SVGA3dVolumeCopyBox shift = CopyBox(1, 0, 2, 2, 0, 0);

   SVGA3dBltStats before, after;
   SVGA3dLogicOpsStats blendBefore, blendAfter;
   SVGA3dBlt_GetStats(&before);
   SVGA3dLogicOps_GetStats(&blendBefore);

   SVGA3dBlt_BltImage(xrgb.ptr(), argb.ptr(), &box);      /* XRGB8ToARGB8 */
   SVGA3dBlt_BltImage(xrgb.ptr(), argb.ptr(), &outside);  /* Empty */
   SVGA3dBlt_BltImage(colour.ptr(), depth.ptr(), &box);   /* ComplexMemCopy, refused */
   SVGA3dBlt_BltWithinImage(argb.ptr(), &shift);          /* overlapping */
   SVGA3dLogicOps_AlphaBlend(argb.ptr(), xrgb.ptr(), 0, 0, &box);
   SVGA3dLogicOps_AlphaBlend(argb.ptr(), xrgb.ptr(), 300, 0, &box); /* a copy: RasterConv */

   SVGA3dBlt_GetStats(&after);
   SVGA3dLogicOps_GetStats(&blendAfter);
   // Three direct calls, the empty one included, plus the blit made by the blend with 300. The
   // copy within one image is counted in overlappingImage instead.
   EXPECT_EQ(after.image - before.image, 4u);
   EXPECT_EQ(after.empty - before.empty, 1u);
   EXPECT_EQ(after.weirdBlt - before.weirdBlt, 1u);
   EXPECT_EQ(after.overlappingImage - before.overlappingImage, 1u);
   auto delta = [&](SVGA3dBltPath p) { return after.path[p] - before.path[p]; };
   EXPECT_EQ(delta(SVGA3DBLT_PATH_XRGB8_TO_ARGB8), 1u);
   // The refused colour to depth pair still counts under its path, besides adding to weirdBlt.
   EXPECT_EQ(delta(SVGA3DBLT_PATH_COMPLEX_MEM_COPY), 1u);
   EXPECT_EQ(delta(SVGA3DBLT_PATH_COMPLEX_MEM_COPY_OVERLAPPING), 1u);
   EXPECT_EQ(delta(SVGA3DBLT_PATH_RASTER_CONV), 1u);
   EXPECT_EQ(blendAfter.alphaBlendDest - blendBefore.alphaBlendDest, 1u);
   EXPECT_EQ(blendAfter.alphaBlendCopy - blendBefore.alphaBlendCopy, 1u);
   EXPECT_STREQ(SVGA3dBlt_PathName(SVGA3DBLT_PATH_COMPLEX_MEM_COPY_OVERLAPPING),
                "ComplexMemCopyOverlapping");
}
