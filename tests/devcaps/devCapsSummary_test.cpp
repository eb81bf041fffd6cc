/*
 * Clamping a device-capability summary to a level, and the SVGA features
 * read from a summary.
 */
#include "lib/svga/svgaFeature.h"
#include "public/svga3d_devcaps.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

/* A summary that offers more than every level. */
SVGA3dDevCapsSummary Rich()
{
   // Starts from zero, then sets each numeric field to more than the highest clamp level leaves
   // and each flag to 1, so whatever is lower afterwards was lowered by the clamp.
   SVGA3dDevCapsSummary s = {};
   s.has3D = 1;
   s.level = 11;
   s.maxPointSize = 256;
   s.maxTextureSize = 65536;
   s.maxVolumeExtent = 16384;
   s.maxTextureAnisotropy = 32;
   s.lineStipple = 1;
   s.dxMaxConstantBuffers = 16;
   s.dxProvokingVertex = 1;
   s.sm41 = 1;
   s.multisample2x = 1;
   s.multisample4x = 1;
   s.logicOps = 1;
   s.bcLevel = 11;
   s.sm5 = 1;
   s.multisample8x = 1;
   s.msFullQuality = 1;
   s.logicBlendOps = 1;
   s.maxForcedSampleCount = 32;
   s.gl43 = 1;
   return s;
}

struct ClampCase {
   uint32 level;
   SVGA3dDevCapsSummary expected;
};

// Builds a summary from values in feature order, so that a case fits on one line. The list may
// hold at most 20 values, because the two tables below have no entries beyond that.
SVGA3dDevCapsSummary Expect(std::initializer_list<uint64> values)
{
   SVGA3dDevCapsSummary s = {};
   uint32 id = 0;
   for (uint64 v : values) {
      uint8 *bytes = reinterpret_cast<uint8 *>(&s);
      /* Fields in feature order; widths as the summary has them. */
      static const size_t offsets[] = { 0,  1,  5,  9,  13, 17, 21, 22, 26, 27,
                                        28, 29, 30, 31, 35, 36, 37, 38, 39, 43 };
      // Each offset is the sum of the widths before it: level starts at 1 because has3D takes one
      // byte, and the last flag sits at 43, for 44 bytes in all.
      static const size_t widths[] = { 1, 4, 4, 4, 4, 4, 1, 4, 1, 1,
                                       1, 1, 1, 4, 1, 1, 1, 1, 4, 1 };
      // Copies the low bytes of the 64-bit value, which relies on a little-endian machine. The
      // fields are not aligned, so a byte copy is used instead of a typed store.
      std::memcpy(bytes + offsets[id], &v, widths[id]);
      id++;
   }
   return s;
}

TEST(DevCapsSummaryClamp, ARichSummaryAtEachLevel)
{
   // Going down, features fall away in groups. Level 9 loses the forced sample count and gl43;
   // level 8 loses sm5, bcLevel, 8x and the blend flag. Level 7 lowers the size limits, for
   // example textures from 32768 to 8192, and level 3 ends sm41 with what hangs on it. The level
   // itself is capped too: 11 becomes 9, and 8 becomes 7.
   const ClampCase cases[] = {
      /* has3D level point tex vol aniso stipple cbs provoking sm41 2x 4x logic bc
         sm5 8x fullq blend forced gl43 */
      { 11, Expect({ 1, 9, 189, 32768, 16384, 16, 1, 15, 1, 1, 1, 1, 1, 9, 1, 1, 1, 1, 16, 1 }) },
      { 10, Expect({ 1, 9, 189, 32768, 16384, 16, 1, 15, 1, 1, 1, 1, 1, 9, 1, 1, 1, 1, 16, 1 }) },
      { 9, Expect({ 1, 9, 189, 32768, 16384, 16, 1, 15, 1, 1, 1, 1, 1, 9, 1, 1, 1, 1, 0, 0 }) },
      { 8, Expect({ 1, 7, 189, 32768, 16384, 16, 1, 15, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0 }) },
      { 7, Expect({ 1, 7, 63, 8192, 2048, 16, 1, 14, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0 }) },
      { 3, Expect({ 1, 3, 63, 8192, 1024, 16, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }) },
      { 1, Expect({ 1, 1, 63, 4096, 256, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }) },
      { 0, SVGA3dDevCapsSummary{} },
   };
   for (const ClampCase &c : cases) {
      // The clamp works in place, so each case needs a fresh summary.
      SVGA3dDevCapsSummary s = Rich();
      SVGA3dDevCaps_ClampSummaryToLevel(&s, c.level);
      for (uint32 id = 0; id < SVGA_FEATURE_COUNT; id++) {
         // Compared feature by feature rather than as one block, so a failure names the feature
         // and the level.
         EXPECT_EQ(SVGAFeature_GetValue(&s, id), SVGAFeature_GetValue(&c.expected, id))
            << "level " << c.level << " " << SVGAFeature_GetName(id);
      }
   }
}

TEST(DevCapsSummaryClamp, SmallerValuesAndMissingFlagsStay)
{
   SVGA3dDevCapsSummary s = {};
   s.has3D = 1;
   s.level = 4;
   s.maxPointSize = 10;
   s.maxTextureSize = 2048;
   s.multisample2x = 1;     /* without sm41 it means nothing */
   // Level 10 by itself would let sm5 and bcLevel through, as the rich summary shows; in this
   // poorer summary they have to go.
   s.sm5 = 1;
   s.bcLevel = 8;
   SVGA3dDevCaps_ClampSummaryToLevel(&s, 10);
   // The cast makes a copy, since the check takes its arguments by reference and the field is not
   // aligned. A limit below that of the level stays as it is: 4 is not raised to 9.
   EXPECT_EQ(uint32(s.level), 4u);
   EXPECT_EQ(uint32(s.maxPointSize), 10u);
   EXPECT_EQ(uint32(s.maxTextureSize), 2048u);
   EXPECT_EQ(uint32(s.multisample2x), 0u);
   EXPECT_EQ(uint32(s.sm5), 0u);
   EXPECT_EQ(uint32(s.bcLevel), 0u);
}

TEST(DevCapsSummaryClamp, WithoutThreeDNothingSurvives)
{
   SVGA3dDevCapsSummary s = Rich();
   // The other fields keep their rich values, so the clamp must clear them because of this one
   // flag, although level 10 would allow them.
   s.has3D = 0;
   SVGA3dDevCaps_ClampSummaryToLevel(&s, 10);
   SVGA3dDevCapsSummary zero = {};
   // A byte comparison also covers fields that have no check of their own.
   EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0);
}

TEST(SVGAFeatures, NamesAndValuesFollowTheSummary)
{
   const char *names[SVGA_FEATURE_COUNT] = {
      "has3D", "level", "maxPointSize", "maxTextureSize", "maxVolumeExtent",
      "maxTextureAnisotropy", "lineStipple", "dxMaxConstantBuffers", "dxProvokingVertex",
      "sm41", "multisample2x", "multisample4x", "logicOps", "bcLevel", "sm5",
      "multisample8x", "msFullQuality", "logicBlendOps", "maxForcedSampleCount", "gl43",
   };
   SVGA3dDevCapsSummary s = Rich();
   // Four different bytes, so a read at the wrong offset or with the wrong width gives another
   // number.
   s.maxTextureSize = 0x12345678;
   // The top bit is set, so a value treated as signed on its way to a wider type would not match.
   s.maxForcedSampleCount = 0xfedcba98;
   for (uint32 id = 0; id < SVGA_FEATURE_COUNT; id++) {
      EXPECT_STREQ(SVGAFeature_GetName(id), names[id]);
   }
   EXPECT_EQ(SVGAFeature_GetValue(&s, 3), 0x12345678u);
   EXPECT_EQ(SVGAFeature_GetValue(&s, 18), 0xfedcba98u);
   // The last feature, which lies directly behind the forced sample count; it must not pick up
   // bytes of its neighbour.
   EXPECT_EQ(SVGAFeature_GetValue(&s, 19), 1u);
   // Valid numbers run from 0 to 19, so 20 is the first one past the end.
   EXPECT_DEATH(SVGAFeature_GetName(20), "VERIFY");
}

}  // namespace
