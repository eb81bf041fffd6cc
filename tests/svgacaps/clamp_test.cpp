/*
 * Compatibility levels: the level table, expanding, finding and clamping.
 */
#include "public/svga3d_caps.h"

#include "tests/svgacaps/capsTestUtil.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace {

// Pins the compatibility levels 0 to 11: the table that defines them, the records expanded from
// it, the search for the level of a record, and the clamping of full records and packed summaries.
// The tests take a record or summary from the helpers, often change a value or two, run one call
// and compare the result with numbers written here. They lean on the order of the levels: a level
// holds what the lower ones hold, 11 adds nothing to 10, and a record between two levels is named
// by rounding down or up. The tests share no state, so their order is free.
TEST(ClampLevels, TableShape)
{
   // Indexed by level. The first and last zero say that level 0 has no rows and that level 11 adds
   // none to level 10. A row added to the table or moved to another level must be counted here
   // too.
   const uint32 rowsPerLevel[] = { 0, 79, 14, 12, 23, 157, 10, 111, 9, 12, 2, 0 };
   uint32 counted[12] = {};
   std::set<std::pair<uint32, uint32>> seen;
   uint32 previous = 0;
   for (const SVGA3dClampLevelRow &row : SVGA3dClampLevelTable) {
      EXPECT_GE(row.level, previous) << "sorted by level";
      previous = row.level;
      // This has to be an ASSERT, because the level indexes counted, which has 12 entries. Going
      // on with level 12 would write past its end.
      ASSERT_LE(row.level, 11u);
      EXPECT_LT(row.index, SVGA3D_DEVCAP_COUNT);
      // The key is the pair, so a capability may come back at a higher level, as the texture width
      // does at 1, 3 and 8, but may not appear twice within one level.
      EXPECT_TRUE(seen.insert({ row.level, row.index }).second)
         << "level " << row.level << " sets " << SVGA3dDevCaps_CapName(row.index) << " twice";
      counted[row.level]++;
   }
   for (uint32 level = 0; level <= 11; level++) {
      EXPECT_EQ(counted[level], rowsPerLevel[level]) << "level " << level;
   }
}

TEST(ClampLevels, EdgeLevels)
{
   SVGA3dDevCaps zero = ZeroCaps();
   SVGA3dDevCaps caps;
   // The 0xab fill shows that level 0 writes the whole record: a byte the call left alone would
   // differ from zero in the memcmp.
   std::memset(&caps, 0xab, sizeof caps);
   EXPECT_EQ(SVGA3dClamp_GetLevelCaps(&caps, 0), 0u);
   EXPECT_EQ(std::memcmp(&caps, &zero, sizeof caps), 0);

   // The two records match byte for byte since level 11 has no rows. A search given the level-11
   // record therefore finds level 10, which is why FindLevelOfEachLevel stops at 10.
   SVGA3dDevCaps level10 = LevelCaps(10);
   SVGA3dDevCaps level11 = LevelCaps(11);
   EXPECT_EQ(std::memcmp(&level10, &level11, sizeof level10), 0);
   EXPECT_EQ(SVGA3dClamp_GetLevelCaps(&caps, 11), SVGA3D_DEVCAP_COUNT);

   // DXCONTEXT arrives at exactly level 5, so it is asked for on both sides of that step. SM41
   // arrives only at level 7.
   SVGA3dDevCaps level5 = LevelCaps(5);
   EXPECT_EQ(Cap(level5, SVGA3D_DEVCAP_DXCONTEXT), 1u);
   EXPECT_EQ(Cap(level5, SVGA3D_DEVCAP_SM41), 0u);
   EXPECT_EQ(Cap(LevelCaps(4), SVGA3D_DEVCAP_DXCONTEXT), 0u);
}

/*
 * Values the levels are known by, as each capability grows from level to
 * level: every value must stand at its level and not yet at the one below.
 */
TEST(ClampLevels, TellingValues)
{
   // Lists just the levels at which a value changes; between them the last value stands. The
   // texture width is 4096 at levels 1 and 2, 8192 from 3 to 7 and 32768 from 8 on.
   struct Growth {
      uint32 index;
      std::vector<std::pair<uint32, uint32>> levelValues; /* {level, value} */
   } growth[] = {
      { SVGA3D_DEVCAP_MAX_LIGHTS, { { 1, 8 } } },
      { SVGA3D_DEVCAP_MAX_TEXTURES, { { 1, 4 }, { 6, 8 } } },
      { SVGA3D_DEVCAP_MAX_CLIP_PLANES, { { 1, 6 }, { 2, 8 } } },
      { SVGA3D_DEVCAP_VERTEX_SHADER_VERSION, { { 1, 7 } } },
      { SVGA3D_DEVCAP_FRAGMENT_SHADER_VERSION, { { 1, 13 } } },
      { SVGA3D_DEVCAP_MAX_RENDER_TARGETS, { { 1, 4 }, { 6, 8 } } },
      { SVGA3D_DEVCAP_MAX_POINT_SIZE, { { 1, FloatCap(63.0f) }, { 8, FloatCap(189.0f) } } },
      { SVGA3D_DEVCAP_MAX_SHADER_TEXTURES, { { 1, 20 } } },
      { SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, { { 1, 4096 }, { 3, 8192 }, { 8, 32768 } } },
      { SVGA3D_DEVCAP_MAX_TEXTURE_HEIGHT, { { 1, 4096 } } },
      { SVGA3D_DEVCAP_MAX_TEXTURE_REPEAT, { { 1, 4096 } } },
      { SVGA3D_DEVCAP_MAX_TEXTURE_ASPECT_RATIO, { { 1, 4096 }, { 3, 8192 } } },
      { SVGA3D_DEVCAP_MAX_VOLUME_EXTENT, { { 1, 256 }, { 3, 1024 }, { 5, 2048 }, { 8, 32768 } } },
      { SVGA3D_DEVCAP_MAX_TEXTURE_ANISOTROPY, { { 1, 16 } } },
      { SVGA3D_DEVCAP_MAX_PRIMITIVE_COUNT, { { 1, 0xfffff }, { 6, 0x1fffff } } },
      { SVGA3D_DEVCAP_MAX_VERTEX_INDEX, { { 1, 0xfffff } } },
      { SVGA3D_DEVCAP_MAX_VERTEX_SHADER_INSTRUCTIONS, { { 1, 0xffff } } },
      { SVGA3D_DEVCAP_MAX_FRAGMENT_SHADER_INSTRUCTIONS, { { 1, 0xffff } } },
      { SVGA3D_DEVCAP_MAX_VERTEX_SHADER_TEMPS, { { 1, 32 } } },
      { SVGA3D_DEVCAP_MAX_FRAGMENT_SHADER_TEMPS, { { 1, 32 } } },
      { SVGA3D_DEVCAP_TEXTURE_OPS, { { 1, 0x1817fff }, { 7, 0x3ffffff } } },
      { SVGA3D_DEVCAP_MAX_CONTEXT_IDS, { { 1, 256 } } },
      { SVGA3D_DEVCAP_MAX_SURFACE_IDS, { { 1, 0x8000 } } },
      { SVGA3D_DEVCAP_SURFACEFMT_A8R8G8B8, { { 1, 0x18e11f } } },
      { SVGA3D_DEVCAP_MAX_LINE_WIDTH, { { 2, FloatCap(10.0f) } } },
      { SVGA3D_DEVCAP_MAX_AA_LINE_WIDTH, { { 2, FloatCap(10.0f) } } },
      { SVGA3D_DEVCAP_DX_MAX_VERTEXBUFFERS, { { 5, 16 } } },
      { SVGA3D_DEVCAP_DX_MAX_CONSTANT_BUFFERS, { { 5, 14 }, { 8, 15 } } },
      { SVGA3D_DEVCAP_DXFMT_A8R8G8B8, { { 5, 0x1e7 } } },
      { SVGA3D_DEVCAP_MAX_FIXED_VERTEXBLEND, { { 6, 4 } } },
      { SVGA3D_DEVCAP_DXFMT_BC6H_TYPELESS, { { 9, 0xe1 } } },
      { SVGA3D_DEVCAP_DXFMT_BC6H_UF16, { { 9, 0xe3 } } },
      { SVGA3D_DEVCAP_DXFMT_BC6H_SF16, { { 9, 0xe3 } } },
      { SVGA3D_DEVCAP_DXFMT_BC7_TYPELESS, { { 9, 0xe1 } } },
      { SVGA3D_DEVCAP_DXFMT_BC7_UNORM, { { 9, 0xe3 } } },
      { SVGA3D_DEVCAP_DXFMT_BC7_UNORM_SRGB, { { 9, 0xe3 } } },
      { SVGA3D_DEVCAP_MAX_FORCED_SAMPLE_COUNT, { { 10, 16 } } },
   };
   /* Features a level switches on (value 1). */
   struct SwitchedOn {
      uint32 level;
      std::vector<uint32> indices;
   } switchedOn[] = {
      { 1, { SVGA3D_DEVCAP_3D } },
      { 2, { SVGA3D_DEVCAP_AUTOGENMIPMAPS, SVGA3D_DEVCAP_LINE_AA, SVGA3D_DEVCAP_LINE_STIPPLE } },
      { 4, { SVGA3D_DEVCAP_TS_COLOR_KEY } },
      { 5, { SVGA3D_DEVCAP_DXCONTEXT } },
      { 7, { SVGA3D_DEVCAP_SM41, SVGA3D_DEVCAP_MULTISAMPLE_2X, SVGA3D_DEVCAP_MULTISAMPLE_4X,
             SVGA3D_DEVCAP_LOGICOPS } },
      { 8, { SVGA3D_DEVCAP_DX_PROVOKING_VERTEX, SVGA3D_DEVCAP_MS_FULL_QUALITY } },
      { 9, { SVGA3D_DEVCAP_SM5, SVGA3D_DEVCAP_MULTISAMPLE_8X, SVGA3D_DEVCAP_LOGIC_BLENDOPS } },
      { 10, { SVGA3D_DEVCAP_GL43 } },
   };
   struct Row {
      uint32 level, index, value;
   };
   // Both tables are flattened into plain rows so that one loop checks them. A switched-on feature
   // becomes a row with value 1.
   std::vector<Row> rows;
   for (const Growth &g : growth) {
      for (const auto &[level, value] : g.levelValues) {
         rows.push_back({ level, g.index, value });
      }
   }
   for (const SwitchedOn &on : switchedOn) {
      for (uint32 index : on.indices) {
         rows.push_back({ on.level, index, 1 });
      }
   }
   for (const Row &r : rows) {
      SVGA3dDevCaps caps = LevelCaps(r.level);
      EXPECT_EQ(Cap(caps, r.index), r.value)
         << "level " << r.level << " " << SVGA3dDevCaps_CapName(r.index);
      // For the width row { 3, 8192 }, level 3 must read 8192 and level 2 must not; it still has
      // 4096. Rows of level 1 skip this step, as the level below is the all-zero record that
      // EdgeLevels checks.
      if (r.level > 1) {
         EXPECT_NE(Cap(LevelCaps(r.level - 1), r.index), r.value)
            << "level " << r.level << " sets " << SVGA3dDevCaps_CapName(r.index);
      }
   }
}

TEST(ClampLevels, EachLevelHoldsTheOneBelow)
{
   for (uint32 level = 1; level <= 11; level++) {
      SVGA3dDevCaps below = LevelCaps(level - 1);
      SVGA3dDevCaps caps = LevelCaps(level);
      // IsMissingCaps is true when its first record has something the second lacks, so the
      // argument order matters: here nothing of the lower level may be lost.
      EXPECT_FALSE(SVGA3dDevCaps_IsMissingCaps(&below, &caps)) << "level " << level;
      // Level 11 is left out because it equals level 10 and so has nothing that the level below
      // lacks.
      if (level <= 10) {
         EXPECT_TRUE(SVGA3dDevCaps_IsMissingCaps(&caps, &below)) << "level " << level;
      }
      /* Merging with the level below gives the level below. */
      SVGA3dDevCaps merged = caps;
      SVGA3dDevCaps_Merge(&merged, &below);
      // Neither record may lack anything of the other, which together means that the merge kept
      // exactly the common part.
      EXPECT_FALSE(SVGA3dDevCaps_IsMissingCaps(&below, &merged)) << "level " << level;
      EXPECT_FALSE(SVGA3dDevCaps_IsMissingCaps(&merged, &below)) << "level " << level;
   }
}

TEST(ClampLevels, CapabilitiesNoLevelSets)
{
   // Asking the top level is enough, since EachLevelHoldsTheOneBelow makes sure that no level
   // drops what a lower one has.
   SVGA3dDevCaps caps = LevelCaps(11);
   for (uint32 index : { 59u, 70u, 71u, 72u, 73u, 76u, 81u, 82u, 83u, 84u, 94u, 122u, 144u,
                         250u, 257u }) {
      EXPECT_EQ(Cap(caps, index), 0u) << SVGA3dDevCaps_CapName(index);
   }
}

TEST(ClampLevels, ClampableAndBCSets)
{
   BitVector *clampable = SVGA3dClamp_AllocClampableSet();
   BitVector *bc = SVGA3dClamp_AllocBCSet();
   // The capabilities outside the clampable set. They include all six BC indices, 251 to 256, so
   // the two sets never overlap. 250 and 257 are missing from this list and thus clampable,
   // although no level sets them.
   std::set<uint32> carried = { 0, 17, 19, 20, 21, 22, 23, 24, 88, 98, 99, 244, 245, 246,
                                247, 248, 249, 251, 252, 253, 254, 255, 256, 258, 259, 260, 261 };
   for (uint32 i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      EXPECT_EQ(bool(BitVector_Test(clampable, i)), carried.count(i) == 0) << i;
      EXPECT_EQ(bool(BitVector_Test(bc, i)), i >= 251 && i <= 256) << i;
   }
   // The caller owns both vectors. The checks in the loop are EXPECTs, so a failed one still lets
   // the test reach these calls.
   BitVector_Free(clampable);
   BitVector_Free(bc);
}

TEST(ClampLevels, ApplyLevelTouchesOnlyTheSet)
{
   // The odd starting values show what is overwritten. Level 6 has width 8192, 3D on and no BC7
   // word, yet the record keeps 77, 0 and 0x3, because those three are not in the clampable set.
   // MAX_TEXTURES is, and takes the level's 8.
   SVGA3dDevCaps caps = ZeroCaps();
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 77);
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_DXFMT_BC7_UNORM, 0x3);
   SVGA3dClamp_ApplyLevelClampable(&caps, 6);
   EXPECT_EQ(Cap(caps, SVGA3D_DEVCAP_MAX_TEXTURES), 8u);
   EXPECT_EQ(Cap(caps, SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH), 77u);
   EXPECT_EQ(Cap(caps, SVGA3D_DEVCAP_3D), 0u);
   EXPECT_EQ(Cap(caps, SVGA3D_DEVCAP_DXFMT_BC7_UNORM), 0x3u);
   SVGA3dClamp_ApplyBCLevel(&caps, 9);
   EXPECT_EQ(Cap(caps, SVGA3D_DEVCAP_DXFMT_BC7_UNORM), 0xe3u);
   EXPECT_EQ(Cap(caps, SVGA3D_DEVCAP_MAX_TEXTURES), 8u);
   // Applying a BC level overwrites instead of merging: level 8 has no BC words, so the 0xe3 from
   // level 9 goes back to 0.
   SVGA3dClamp_ApplyBCLevel(&caps, 8);
   EXPECT_EQ(Cap(caps, SVGA3D_DEVCAP_DXFMT_BC7_UNORM), 0u);
}

TEST(ClampLevels, ClampToLevel)
{
   struct Case {
      uint32 width, level, clamped;
   } cases[] = {
      { 16384, 3, 8192 }, { 2048, 3, 2048 }, { 16384, 0, 0 }, { 65536, 11, 32768 },
   };
   for (const Case &c : cases) {
      SVGA3dDevCaps caps = LevelCaps(11);
      SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, c.width);
      SVGA3dDevCaps_ClampToLevel(&caps, c.level);
      EXPECT_EQ(Cap(caps, SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH), c.clamped) << c.width;
      SVGA3dDevCaps level = LevelCaps(c.level);
      EXPECT_FALSE(SVGA3dDevCaps_IsMissingCaps(&caps, &level)) << "nothing above the level";
   }
}

TEST(ClampLevels, FindLevelOfEachLevel)
{
   for (uint32 level = 0; level <= 10; level++) {
      SVGA3dDevCaps caps = LevelCaps(level);
      // An exact match must not depend on the rounding direction, FALSE for down and TRUE for up.
      EXPECT_EQ(SVGA3dClamp_FindLevel(&caps, FALSE, nullptr), level);
      EXPECT_EQ(SVGA3dClamp_FindLevel(&caps, TRUE, nullptr), level);
   }
}

TEST(ClampLevels, FindLevelRoundsBetweenLevels)
{
   /* Level 7 with one DX format lacking its level-7 flag. */
   SVGA3dDevCaps caps = LevelCaps(7);
   uint32 rt = SVGA3D_DEVCAP_DXFMT_R8G8B8A8_UNORM;
   // Makes sure level 7 really changes this word. If it were the same at level 6, the record made
   // below would not lie between the two levels.
   ASSERT_NE(Cap(caps, rt), Cap(LevelCaps(6), rt));
   SVGA3dDevCaps_SetCap(&caps, rt, Cap(caps, rt) & ~SVGA3D_DXFMT_MULTISAMPLE);
   EXPECT_EQ(SVGA3dClamp_FindLevelClampable(&caps, FALSE), 6u);
   EXPECT_EQ(SVGA3dClamp_FindLevelClampable(&caps, TRUE), 7u);
   EXPECT_EQ(SVGA3dClamp_FindLevel(&caps, FALSE, nullptr), 6u);
   EXPECT_EQ(SVGA3dClamp_FindLevel(&caps, TRUE, nullptr), 7u);

   /* Anything at all that level 0 lacks is level 1 rounding up. */
   SVGA3dDevCaps tiny = ZeroCaps();
   SVGA3dDevCaps_SetCap(&tiny, SVGA3D_DEVCAP_MAX_LIGHTS, 1);
   EXPECT_EQ(SVGA3dClamp_FindLevelClampable(&tiny, TRUE), 1u);
   EXPECT_EQ(SVGA3dClamp_FindLevelClampable(&tiny, FALSE), 0u);

   /* Exceeding level 10 somewhere. */
   SVGA3dDevCaps big = LevelCaps(10);
   // Level 10 allows 8 render targets, so 16 fits no level. Such a record is 11 in both
   // directions; rounding down does not bring it back to 10.
   SVGA3dDevCaps_SetCap(&big, SVGA3D_DEVCAP_MAX_RENDER_TARGETS, 16);
   EXPECT_EQ(SVGA3dClamp_FindLevelClampable(&big, TRUE), 11u);
   EXPECT_EQ(SVGA3dClamp_FindLevelClampable(&big, FALSE), 11u);

   /* The BC level looks only at the BC words. */
   SVGA3dDevCaps bc = ZeroCaps();
   SVGA3dClamp_ApplyBCLevel(&bc, 9);
   EXPECT_EQ(SVGA3dClamp_FindBCLevel(&bc, FALSE), 9u);
   EXPECT_EQ(SVGA3dClamp_FindBCLevel(&bc, TRUE), 9u);
   /* Short of level 9: the highest level below it, which holds no BC word. */
   SVGA3dDevCaps_SetCap(&bc, SVGA3D_DEVCAP_DXFMT_BC7_UNORM, 0x1);
   EXPECT_EQ(SVGA3dClamp_FindBCLevel(&bc, FALSE), 8u);
   EXPECT_EQ(SVGA3dClamp_FindBCLevel(&bc, TRUE), 9u);
}

TEST(ClampLevels, ClampSummaryToLevel)
{
   SVGA3dDevCapsSummary s = FullSummary(11);
   // Three sizes above the limits of level 5, which are 8192 for textures, 63 for points and 2048
   // for volumes. The result must be those limits, even where a limit was set by a lower level.
   s.maxTextureSize = 65536;
   s.maxPointSize = 1000;
   s.maxVolumeExtent = 4096;
   SVGA3dDevCaps_ClampSummaryToLevel(&s, 5);
   EXPECT_EQ(s.has3D, 1);
   EXPECT_EQ(uint32(s.level), 5u);
   EXPECT_EQ(uint32(s.maxTextureSize), 8192u);
   EXPECT_EQ(uint32(s.maxPointSize), 63u);
   EXPECT_EQ(uint32(s.maxVolumeExtent), 2048u);
   EXPECT_EQ(uint32(s.dxMaxConstantBuffers), 14u);
   EXPECT_EQ(uint32(s.bcLevel), 0u);
   // These features are switched on at level 7 or later, so none survives level 5. Line stipple
   // dates from level 2 and stays.
   for (uint8 flag : { s.dxProvokingVertex, s.sm41, s.multisample2x, s.multisample4x,
                       s.logicOps, s.sm5, s.multisample8x, s.msFullQuality, s.logicBlendOps,
                       s.gl43 }) {
      EXPECT_EQ(flag, 0);
   }
   EXPECT_EQ(uint32(s.maxForcedSampleCount), 0u);
   EXPECT_EQ(s.lineStipple, 1);

   /* Clamping to a level the summary already is below changes nothing. */
   SVGA3dDevCapsSummary before = s;
   SVGA3dDevCaps_ClampSummaryToLevel(&s, 10);
   EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);

   s = FullSummary(11);
   // Without 3D the other fields mean nothing: the clamp must clear the whole summary, even though
   // level 10 would allow nearly all of it.
   s.has3D = 0;
   SVGA3dDevCaps_ClampSummaryToLevel(&s, 10);
   SVGA3dDevCapsSummary zero;
   // memset also clears any padding, which memcmp would compare along with the fields.
   std::memset(&zero, 0, sizeof zero);
   EXPECT_EQ(std::memcmp(&zero, &s, sizeof s), 0);
}

TEST(ClampLevels, ClampedSummaryRoundsItsLevelDown)
{
   /*
    * Levels 8 and 10 add only what the summary carries by value, so over
    * the clampable capabilities they are 7 and 9 again: packing rounds
    * down to the lower number.
    */
   struct Case {
      uint32 from, to, level;
   } cases[] = {
      { 11, 11, 9 }, { 11, 10, 9 }, { 11, 9, 9 }, { 11, 8, 7 }, { 11, 7, 7 },
      { 7, 10, 7 },  { 8, 11, 7 },  { 10, 8, 7 }, { 4, 10, 4 }, { 11, 0, 0 },
   };
   for (const Case &c : cases) {
      // The lower of the two levels decides, then rounding applies: 11 clamped to 8 gives 7, and 8
      // clamped to 11 gives 7 as well.
      SVGA3dDevCapsSummary s = FullSummary(c.from);
      SVGA3dDevCaps_ClampSummaryToLevel(&s, c.to);
      EXPECT_EQ(uint32(s.level), c.level) << c.from << " to " << c.to;
      /* The result packs to itself. */
      SVGA3dDevCapsSummary packed = s;
      // Expanding and packing again must give the same bytes. A summary that still said 8 would
      // come back as 7 and fail here.
      SVGA3dDevCaps caps = FromSummary(s);
      SVGA3dDevCaps_ToSummary(&packed, &caps, FALSE);
      EXPECT_EQ(std::memcmp(&packed, &s, sizeof s), 0) << c.from << " to " << c.to;
   }
}

TEST(ClampLevels, LevelAboveElevenIsRefused)
{
   SVGA3dDevCaps caps = ZeroCaps();
   // EXPECT_DEATH runs the call in a child process and looks for the text in its error output, so
   // the abort does not end the test run.
   EXPECT_DEATH(SVGA3dClamp_GetLevelCaps(&caps, 12), "ASSERT ");
   // Building the summary with level 12 is harmless, as FullSummary only stores the number; the
   // refusal comes when it is expanded.
   SVGA3dDevCapsSummary s = FullSummary(12);
   EXPECT_DEATH(SVGA3dDevCaps_FromSummary(&caps, &s), "ASSERT ");
}

}  // namespace
