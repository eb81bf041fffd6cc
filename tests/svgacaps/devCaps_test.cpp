/*
 * Device capabilities: values, compare and merge rules, names, formats,
 * log lines and the summary.
 */
#include "public/svga3d_caps.h"

#include "public/svga3d_util.h"
#include "tests/support/logCapture.h"
#include "tests/svgacaps/capsTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr uint32 T = SVGA3D_FORMAT_OP_TEXTURE;
constexpr uint32 OFFSCREEN_RT = SVGA3D_FORMAT_OP_OFFSCREEN_RENDERTARGET;
constexpr uint32 SAME_RT = SVGA3D_FORMAT_OP_SAME_FORMAT_RENDERTARGET;
constexpr uint32 NOFILTER = SVGA3D_FORMAT_OP_NOFILTER;
constexpr uint32 NOALPHABLEND = SVGA3D_FORMAT_OP_NOALPHABLEND;
// Read and write bits travel together here, so one T | SRGB wants both and one & ~SRGB strips
// both.
constexpr uint32 SRGB = SVGA3D_FORMAT_OP_SRGBREAD | SVGA3D_FORMAT_OP_SRGBWRITE;

// Expected boolean indexes, written out by hand instead of taken from the code under test.
// ValueKinds checks each entry and then the total of 22, so a capability that becomes or stops
// being boolean needs a change both here and in that count.
const uint32 kBooleans[] = { 0, 5, 7, 9, 10, 12, 13, 14, 16, 87, 88, 93, 99,
                             244, 245, 246, 247, 248, 249, 258, 259, 261 };
const uint32 kFloats[] = { 17, 89, 90 };

/* ---- Values ---------------------------------------------------------- */

TEST(DevCaps, EveryIndexHoldsItsOwnValue)
{
   // A set gives pattern() a quick membership test; booleans need their own pattern because any
   // nonzero value reads back as 1.
   std::set<uint32> booleans(std::begin(kBooleans), std::end(kBooleans));
   SVGA3dDevCaps caps = ZeroCaps();
   // Multiplying by an odd constant gives a different word for each index even when it wraps:
   // index 0 would give 0x01010101, index 1 gives 0x02020202 and index 255 wraps to 0x01010100. A
   // value that lands in the wrong non-boolean slot therefore shows up as a mismatch.
   auto pattern = [&](uint32 i) { return booleans.count(i) ? 1u : 0x01010101u * (i + 1); };
   for (uint32 i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      SVGA3dDevCaps_SetCap(&caps, i, pattern(i));
      // The whole record is read again after each store. Indexes up to i must still hold their
      // pattern and the later ones must still be 0, so a store that spills into a neighbour is
      // caught at the index that did it. ASSERT stops at the first mismatch, which keeps one
      // mistake from printing thousands of failures.
      for (uint32 j = 0; j < SVGA3D_DEVCAP_COUNT; j++) {
         ASSERT_EQ(Cap(caps, j), j <= i ? pattern(j) : 0u) << "after setting " << i;
      }
   }
}

TEST(DevCaps, ValueKinds)
{
   SVGA3dDevCaps caps = ZeroCaps();
   for (uint32 i : kBooleans) {
      EXPECT_TRUE(SVGA3dDevCaps_IsBoolCap(i)) << i;
      // 0x100 has a zero low byte, so a store that merely narrowed the value to eight bits would
      // leave 0 here instead of 1.
      SVGA3dDevCaps_SetCap(&caps, i, 0x100);
      EXPECT_EQ(Cap(caps, i), 1u) << "booleans store value != 0: " << i;
      SVGA3dDevCaps_SetCap(&caps, i, 0);
      EXPECT_EQ(Cap(caps, i), 0u) << i;
   }
   for (uint32 i : kFloats) {
      EXPECT_TRUE(SVGA3dDevCaps_IsFloatCap(i)) << i;
   }
   // The loops above prove that the listed indexes answer true; the totals prove that no unlisted
   // index does. Together they pin both sets exactly.
   uint32 booleans = 0, floats = 0;
   for (uint32 i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      booleans += SVGA3dDevCaps_IsBoolCap(i);
      floats += SVGA3dDevCaps_IsFloatCap(i);
   }
   EXPECT_EQ(booleans, 22u);
   EXPECT_EQ(floats, 3u);

   // Float capabilities pass through the uint32 interface as their bit pattern, not as a converted
   // number: 63.5f travels as 0x427e0000 and must appear in the float field as 63.5 again.
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_MAX_POINT_SIZE, FloatCap(63.5f));
   EXPECT_EQ(caps.maxPointSize, 63.5f);
   // The full 32-bit range must survive, with no clamping and no treatment of the top bit as a
   // sign.
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 0xffffffff);
   EXPECT_EQ(Cap(caps, SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH), 0xffffffffu);
}

TEST(DevCaps, IndexesReachTheirFields)
{
   // Values go in by index and are read by field name. A set and get round trip would still pass
   // if two fields were swapped in both directions; this test would not.
   SVGA3dDevCaps caps = ZeroCaps();
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_3D, 1);
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 4096);
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_SURFACEFMT_A8R8G8B8, 0x18e11f);
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_DXFMT_BC5_UNORM, 0xe3);
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_SM41, 1);
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_DXFMT_BC6H_TYPELESS, 0xe1);
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_DXFMT_BC7_UNORM_SRGB, 0xe3);
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_MS_FULL_QUALITY, 1);
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_MAX_FORCED_SAMPLE_COUNT, 16);
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_GL43, 1);
   EXPECT_EQ(caps.has3D, 1);
   EXPECT_EQ(caps.maxTextureWidth, 4096u);
   EXPECT_EQ(caps.surfaceFmt_A8R8G8B8, 0x18e11fu);
   EXPECT_EQ(caps.dxFmt_BC5_UNORM, 0xe3u);
   EXPECT_EQ(caps.sm41, 1);
   EXPECT_EQ(caps.dxFmt_BC6H_TYPELESS, 0xe1u);
   EXPECT_EQ(caps.dxFmt_BC7_UNORM_SRGB, 0xe3u);
   EXPECT_EQ(caps.msFullQuality, 1);
   EXPECT_EQ(caps.maxForcedSampleCount, 16u);
   EXPECT_EQ(caps.gl43, 1);

   /* The BC6H/BC7 words follow the older DX formats, then the booleans. */
   EXPECT_LT(offsetof(SVGA3dDevCaps, dxFmt_BC5_UNORM), offsetof(SVGA3dDevCaps, dxFmt_BC6H_TYPELESS));
   // Field order is not index order: SM41 is index 244 and DXFMT_BC6H_SF16 is 253, yet the BC
   // words lie before sm41. An offset therefore can't be computed from an index by simple scaling.
   EXPECT_LT(offsetof(SVGA3dDevCaps, dxFmt_BC7_UNORM_SRGB), offsetof(SVGA3dDevCaps, sm41));
   EXPECT_LT(offsetof(SVGA3dDevCaps, multisample8x), offsetof(SVGA3dDevCaps, msFullQuality));
   EXPECT_LT(offsetof(SVGA3dDevCaps, msFullQuality), offsetof(SVGA3dDevCaps, dead12));
}

TEST(DevCaps, SetFromArraySetsThePrefix)
{
   uint32 values[SVGA3D_DEVCAP_COUNT];
   for (uint32 i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      // Index i gets i + 7, so index 19 holds 26 and index 260 holds 267, while the booleans at 0
      // and 261 receive 7 and 268 and must read back as 1.
      values[i] = i + 7;
   }
   SVGA3dDevCaps caps = ZeroCaps();
   // A count of 20 covers indexes 0 to 19; index 20 must keep its earlier 0.
   SVGA3dDevCaps_SetFromArray(&caps, values, 20);
   EXPECT_EQ(Cap(caps, 0), 1u);
   EXPECT_EQ(Cap(caps, 19), 26u);
   EXPECT_EQ(Cap(caps, 20), 0u);
   SVGA3dDevCaps_SetFromArray(&caps, values, SVGA3D_DEVCAP_COUNT);
   EXPECT_EQ(Cap(caps, 260), 267u);
   EXPECT_EQ(Cap(caps, 261), 1u);
   // With a count of 0 the null array is accepted and the record keeps its earlier values.
   SVGA3dDevCaps_SetFromArray(&caps, nullptr, 0);
   EXPECT_EQ(Cap(caps, 260), 267u);
}

TEST(DevCaps, IndexOutOfRangeEndsTheProcess)
{
   SVGA3dDevCaps caps = ZeroCaps();
   // One element more than there are capabilities, so that a count of 263 still describes readable
   // memory and the call can fail on the count alone.
   uint32 values[SVGA3D_DEVCAP_COUNT + 1] = {};
   // 262 is the first index past the end. Each EXPECT_DEATH statement runs in a child process,
   // which must end with "VERIFY " in its error output, so the later checks still run in this one.
   EXPECT_DEATH(SVGA3dDevCaps_GetCap(&caps, 262), "VERIFY ");
   // The largest uint32 would pass as -1 in a signed comparison, so this also holds the range
   // check to unsigned arithmetic.
   EXPECT_DEATH(SVGA3dDevCaps_SetCap(&caps, 0xffffffff, 1), "VERIFY ");
   EXPECT_DEATH(SVGA3dDevCaps_SetFromArray(&caps, values, 263), "VERIFY ");
   EXPECT_DEATH(SVGA3dDevCaps_CapName(262), "VERIFY ");
   EXPECT_DEATH(SVGA3dDevCaps_LegacyFormatFlagName(32), "VERIFY ");
   EXPECT_DEATH(SVGA3dDevCaps_DXFormatFlagName(32), "VERIFY ");
}

/* ---- Compare and merge rules ----------------------------------------- */

struct RuleCase {
   const char *what;
   uint32 index;
   uint32 want, have;
   // True when have is good enough for want; the order of the two matters.
   bool compatible;
   uint32 merged;  /* merge(want, have) */
};

// Bit pattern of a quiet NaN. Comparisons with NaN are false, so the rows using it expect
// "compatible" on either side and a merge that keeps the wanted value.
const uint32 kNaN = 0x7fc00000;

// Limits and floats merge to the smaller value, masks to the shared bits. Legacy format words mix
// abilities, which are ANDed, with restrictions, which are ORed: T | NOFILTER with T |
// NOALPHABLEND gives T with both restrictions, but is incompatible because NOALPHABLEND was not
// told to the wanting side. If no ability is shared the result is 0, restrictions included.
// Merging can be stricter than comparing: OFFSCREEN_RT wanted against SAME_RT is compatible, yet
// the two share no bit and merge to 0.
const RuleCase kRuleCases[] = {
   { "boolean wanted, missing", 0, 1, 0, false, 0 },
   { "boolean not wanted", 5, 0, 1, true, 0 },
   { "boolean both", 261, 1, 1, true, 1 },
   { "limit above", SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 8192, 4096, false, 4096 },
   { "limit below", SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 4096, 8192, true, 4096 },
   { "limit equal", SVGA3D_DEVCAP_MAX_FORCED_SAMPLE_COUNT, 16, 16, true, 16 },
   { "limit unsigned", SVGA3D_DEVCAP_DX_MAX_VERTEXBUFFERS, 0x80000000, 1, false, 1 },
   { "float above", 17, FloatCap(63.5f), FloatCap(63.0f), false, FloatCap(63.0f) },
   { "float below", 89, FloatCap(1.0f), FloatCap(10.0f), true, FloatCap(1.0f) },
   { "float NaN wanted", 90, kNaN, FloatCap(1.0f), true, kNaN },
   { "float NaN had", 90, FloatCap(1.0f), kNaN, true, FloatCap(1.0f) },
   { "float negative", 17, FloatCap(-1.0f), 0, true, FloatCap(-1.0f) },
   { "mask subset", SVGA3D_DEVCAP_QUERY_TYPES, 0x1, 0x3, true, 0x1 },
   { "mask missing bit", SVGA3D_DEVCAP_QUERY_TYPES, 0x3, 0x1, false, 0x1 },
   { "DX format mask", SVGA3D_DEVCAP_DXFMT_R8G8B8A8_UNORM, 0x1e7, 0x3f7, true, 0x1e7 },
   { "DXCONTEXT is a mask", SVGA3D_DEVCAP_DXCONTEXT, 2, 1, false, 0 },
   { "render-target bits are one ability", SVGA3D_DEVCAP_SURFACEFMT_A8R8G8B8,
     OFFSCREEN_RT, SAME_RT, true, 0 },
   { "restriction not told", SVGA3D_DEVCAP_SURFACEFMT_A8R8G8B8, T, T | NOFILTER, false,
     T | NOFILTER },
   { "restriction told", SVGA3D_DEVCAP_SURFACEFMT_A8R8G8B8, T | NOFILTER, T, true,
     T | NOFILTER },
   { "restrictions of both survive", SVGA3D_DEVCAP_SURFACEFMT_Z_D16, T | NOFILTER,
     T | NOALPHABLEND, false, T | NOFILTER | NOALPHABLEND },
   { "only restrictions wanted", SVGA3D_DEVCAP_SURFACEFMT_DXT1, NOFILTER, 0, true, 0 },
   { "nothing shared merges to nothing", SVGA3D_DEVCAP_SURFACEFMT_DXT1, T | NOFILTER,
     SVGA3D_FORMAT_OP_CUBETEXTURE, false, 0 },
   { "sRGB not assumed", SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8, T | SRGB, T, false, T },
   { "sRGB assumed", SVGA3D_DEVCAP_SURFACEFMT_A2R10G10B10, T | SRGB, T, true, T },
   { "sRGB assumed, dropped in merge", SVGA3D_DEVCAP_SURFACEFMT_A4R4G4B4, T | SRGB, T | SRGB,
     true, T },
   { "render target not assumed", SVGA3D_DEVCAP_SURFACEFMT_ALPHA8, T | OFFSCREEN_RT, T, false,
     T },
   { "render target assumed", SVGA3D_DEVCAP_SURFACEFMT_LUMINANCE8_ALPHA8, T | OFFSCREEN_RT, T,
     true, T },
   { "render target assumed, dropped in merge", SVGA3D_DEVCAP_SURFACEFMT_LUMINANCE8_ALPHA8,
     T | SAME_RT, T | SAME_RT, true, T },
   { "vertex shader textures above 3", SVGA3D_DEVCAP_MAX_VERTEX_SHADER_TEXTURES, 16, 4, true,
     4 },
   { "vertex shader textures at most 3", SVGA3D_DEVCAP_MAX_VERTEX_SHADER_TEXTURES, 3, 2, false,
     2 },
   { "ignored", SVGA3D_DEVCAP_DEAD11, 9, 0, true, 0 },
   { "ignored keeps the smaller", SVGA3D_DEVCAP_DEAD11, 9, 12, true, 9 },
   { "ignored and cleared", SVGA3D_DEVCAP_DEAD10, 9, 9, true, 0 },
   { "ignored and cleared DX", SVGA3D_DEVCAP_DXFMT_FORMAT_DEAD2, 0xff, 0, true, 0 },
   { "dead mask", SVGA3D_DEVCAP_DEAD1, 1, 0, false, 0 },
};

TEST(DevCaps, CompareAndMergeRules)
{
   for (const RuleCase &c : kRuleCases) {
      // The table is addressed directly by capability index, so the row's own index is checked
      // first; a shifted row would apply another capability's rule.
      const SVGA3dDevCapAttr &attr = SVGA3dDevCapAttrTable[c.index];
      EXPECT_EQ(attr.index, c.index);
      EXPECT_EQ(bool(attr.compatible(c.want, c.have, c.index)), c.compatible) << c.what;
      EXPECT_EQ(attr.merge(c.want, c.have, c.index), c.merged) << c.what;

      /* The same through whole records. */
      SVGA3dDevCaps want = ZeroCaps(), have = ZeroCaps();
      SVGA3dDevCaps_SetCap(&want, c.index, c.want);
      SVGA3dDevCaps_SetCap(&have, c.index, c.have);
      // This has the opposite sense to compatible(), hence the negation. It must run before the
      // merge, which replaces the values in want.
      EXPECT_EQ(bool(SVGA3dDevCaps_IsMissingCaps(&want, &have)), !c.compatible) << c.what;
      SVGA3dDevCaps_Merge(&want, &have);
      EXPECT_EQ(Cap(want, c.index), c.merged) << c.what;
   }
}

TEST(DevCaps, AttributeRowsAreInOrder)
{
   // Callers index this table without searching, so position i must describe capability i, and
   // both function pointers must be set because they are called without a null check in the test
   // above.
   for (uint32 i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      EXPECT_EQ(SVGA3dDevCapAttrTable[i].index, i);
      EXPECT_EQ(SVGA3dDevCapAttrTable[i].reserved, 0u);
      EXPECT_NE(SVGA3dDevCapAttrTable[i].compatible, nullptr);
      EXPECT_NE(SVGA3dDevCapAttrTable[i].merge, nullptr);
   }
}

TEST(DevCaps, MissingCapsMaskedLooksOnlyAtTheSet)
{
   SVGA3dDevCaps want = ZeroCaps(), have = ZeroCaps();
   // MAX_LIGHTS is the one real shortfall, 8 wanted against 0; GL43 is met. The result below
   // should thus change exactly when MAX_LIGHTS enters the set.
   SVGA3dDevCaps_SetCap(&want, SVGA3D_DEVCAP_MAX_LIGHTS, 8);
   SVGA3dDevCaps_SetCap(&want, SVGA3D_DEVCAP_GL43, 1);
   SVGA3dDevCaps_SetCap(&have, SVGA3D_DEVCAP_GL43, 1);

   BitVector *set = BitVector_SafeAlloc(SVGA3D_DEVCAP_COUNT);
   // An empty set selects nothing, so nothing is missing. That differs from a null set, which
   // selects every capability and reports the lights.
   EXPECT_FALSE(SVGA3dDevCaps_IsMissingCapsMasked(&want, &have, set));
   BitVector_Set(set, SVGA3D_DEVCAP_GL43);
   EXPECT_FALSE(SVGA3dDevCaps_IsMissingCapsMasked(&want, &have, set));
   BitVector_Set(set, SVGA3D_DEVCAP_MAX_LIGHTS);
   EXPECT_TRUE(SVGA3dDevCaps_IsMissingCapsMasked(&want, &have, set));
   EXPECT_TRUE(SVGA3dDevCaps_IsMissingCapsMasked(&want, &have, nullptr));
   EXPECT_TRUE(SVGA3dDevCaps_IsMissingCaps(&want, &have));
   // Swapping the arguments asks for 0 lights from a record that has 8, which is satisfied.
   EXPECT_FALSE(SVGA3dDevCaps_IsMissingCaps(&have, &want));
   BitVector_Free(set);

   /* A set too small for the indexes is refused, not read past. */
   BitVector *small = BitVector_SafeAlloc(10);
   BitVector_SetAll(small);
   // The same record stands on both sides, so no capability can be missing and the size of the
   // set, 10 bits against 262 capabilities, is what ends the process.
   EXPECT_DEATH(SVGA3dDevCaps_IsMissingCapsMasked(&have, &have, small), "VERIFY ");
   BitVector_Free(small);
}

/* ---- Names and formats ----------------------------------------------- */

TEST(DevCaps, Names)
{
   // Spot checks at places where a shifted or regularized name would show, such as the lower-case
   // x in CxV8U8 and the DEAD numbers that fall while the index rises: 72 is DEAD7 and 73 is
   // DEAD6.
   struct Name {
      uint32 index;
      const char *name;
   } names[] = {
      { 0, "3D" },         { 17, "MAX_POINT_SIZE" },   { 32, "SURFACEFMT_X8R8G8B8" },
      { 55, "SURFACEFMT_CxV8U8" }, { 62, "MISSING62" }, { 72, "DEAD7" }, { 73, "DEAD6" },
      { 95, "DXCONTEXT" }, { 122, "DXFMT_FORMAT_DEAD1" }, { 207, "DXFMT_ATI1" },
      { 244, "SM41" },     { 250, "DEAD12" },          { 253, "DXFMT_BC6H_SF16" },
      { 260, "MAX_FORCED_SAMPLE_COUNT" }, { 261, "GL43" },
   };
   for (const Name &n : names) {
      EXPECT_STREQ(SVGA3dDevCaps_CapName(n.index), n.name);
   }
   std::set<std::string> seen;
   for (uint32 i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      // insert() reports false in second for a name already present, so two capabilities sharing a
      // name fail at the later index.
      EXPECT_TRUE(seen.insert(SVGA3dDevCaps_CapName(i)).second) << i;
   }
}

TEST(DevCaps, FlagNames)
{
   // The same bit means different things in the two kinds of format word: bit 3 is
   // OFFSCREEN_RENDERTARGET in a legacy word and DEPTH_RENDERTARGET in a DX one. Bits without a
   // name yield "UNKNOWN", up to bit 31; bit 32 ends the process, as tested earlier.
   struct Name {
      uint32 bit;
      const char *legacy, *dx;
   } names[] = {
      { 0, "TEXTURE", "SUPPORTED" },
      { 3, "OFFSCREEN_RENDERTARGET", "DEPTH_RENDERTARGET" },
      { 5, "UNKNOWN", "MIPS" },
      { 8, "SAME_FORMAT_UP_TO_ALPHA_RENDERTARGET", "DX_VERTEX_BUFFER" },
      { 9, "UNKNOWN", "MULTISAMPLE" },
      { 10, "DISPLAYMODE", "UNKNOWN" },
      { 24, "NOTEXCOORDWRAPNORMIP", "UNKNOWN" },
      { 25, "UNKNOWN", "UNKNOWN" },
      { 31, "UNKNOWN", "UNKNOWN" },
   };
   for (const Name &n : names) {
      EXPECT_STREQ(SVGA3dDevCaps_LegacyFormatFlagName(n.bit), n.legacy) << n.bit;
      EXPECT_STREQ(SVGA3dDevCaps_DXFormatFlagName(n.bit), n.dx) << n.bit;
   }
}

/* "SVGA3D_X" is the format of capability "<prefix>X". */
std::string FormatSuffix(uint32 format)
{
   // Drops the seven characters of "SVGA3D_", turning SVGA3D_R8_UNORM into R8_UNORM. A name
   // shorter than seven characters would make substr throw.
   return std::string(SVGA3dUtil_FormatName(format)).substr(7);
}

TEST(DevCaps, LegacyFormatCapsMatchTheFormatNames)
{
   std::set<uint32> indexes;
   for (const SVGA3dLegacyFormatCap &row : SVGA3dLegacyFormatCapTable) {
      // The right side is a std::string, so this compares text and not pointers.
      EXPECT_EQ(SVGA3dDevCaps_CapName(row.index), "SURFACEFMT_" + FormatSuffix(row.format));
      EXPECT_EQ(SVGA3dDevCaps_FormatToLegacyCap(row.format), row.index);
      EXPECT_EQ(SVGA3dDevCaps_LegacyCapToFormat(row.index), row.format);
      EXPECT_TRUE(SVGA3dDevCaps_IsLegacyFormatCap(row.index));
      indexes.insert(row.index);
   }
   // The rows collected above must be the complete set: an index outside the table may neither
   // claim to be a legacy format capability nor map to a format, for which 0 is the answer.
   for (uint32 i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      EXPECT_EQ(bool(SVGA3dDevCaps_IsLegacyFormatCap(i)), indexes.count(i) == 1) << i;
      if (!indexes.count(i)) {
         EXPECT_EQ(SVGA3dDevCaps_LegacyCapToFormat(i), 0u) << i;
      }
   }
   // Formats without a legacy capability return SVGA3D_DEVCAP_NONE. Even 1000 does so, whereas the
   // DX lookup ends the process for a format out of range.
   EXPECT_EQ(SVGA3dDevCaps_FormatToLegacyCap(SVGA3D_Z_D32), SVGA3D_DEVCAP_NONE);
   EXPECT_EQ(SVGA3dDevCaps_FormatToLegacyCap(SVGA3D_R8G8B8A8_UNORM), SVGA3D_DEVCAP_NONE);
   EXPECT_EQ(SVGA3dDevCaps_FormatToLegacyCap(1000), SVGA3D_DEVCAP_NONE);
}

TEST(DevCaps, DXFormatCapsMatchTheFormatNames)
{
   uint32 withCap = 0;
   for (uint32 f = 1; f <= 153; f++) {
      uint32 index = SVGA3dDevCaps_FormatToDXCap(f);
      // Formats 145, 152 and 153 are valid input without a DX capability. That leaves 153 - 3 =
      // 150 formats, the total expected below.
      if (f == 145 || f >= 152) {
         EXPECT_EQ(index, SVGA3D_DEVCAP_NONE) << f;
         continue;
      }
      withCap++;
      EXPECT_EQ(SVGA3dDevCaps_CapName(index), "DXFMT_" + FormatSuffix(f));
      EXPECT_EQ(SVGA3dDevCaps_DXCapToFormat(index), f);
      EXPECT_TRUE(SVGA3dDevCaps_IsDXFormatCap(index));
   }
   EXPECT_EQ(withCap, 150u);
   // Counting from the capability side as well shows that no index beyond the 150 reached from
   // formats calls itself a DX format.
   uint32 dxCaps = 0;
   for (uint32 i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      dxCaps += SVGA3dDevCaps_IsDXFormatCap(i);
   }
   EXPECT_EQ(dxCaps, 150u);
   // This direction is lenient: 262 and 0xffffffff give 0 like any capability that is no DX
   // format, instead of ending the process as GetCap does.
   for (uint32 i : { 0u, 99u, 244u, 250u, 257u, 261u, 262u, 0xffffffffu }) {
      EXPECT_EQ(SVGA3dDevCaps_DXCapToFormat(i), 0u) << i;
   }
   // 0 and 154 lie just outside the accepted range of 1 to 153.
   EXPECT_DEATH(SVGA3dDevCaps_FormatToDXCap(0), "VERIFY ");
   EXPECT_DEATH(SVGA3dDevCaps_FormatToDXCap(154), "VERIFY ");
}

/* ---- Log lines ------------------------------------------------------- */

TEST(DevCaps, FormatValue)
{
   char buf[SVGA3D_DEVCAP_VALUE_TEXT];
   // The leading blank pads the number to ten characters, the width of "0x00002000", so that log
   // columns line up. Longer numbers, like the next one, widen the column and are not cut.
   EXPECT_STREQ(SVGA3dDevCaps_FormatValue(17, FloatCap(63.0f), buf), " 63.000000");
   EXPECT_STREQ(SVGA3dDevCaps_FormatValue(89, FloatCap(1234567.5f), buf), "1234567.500000");
   EXPECT_STREQ(SVGA3dDevCaps_FormatValue(19, 8192, buf), "0x00002000");
   EXPECT_STREQ(SVGA3dDevCaps_FormatValue(0, 1, buf), "0x00000001");
   /* The largest float still fits the buffer. */
   SVGA3dDevCaps_FormatValue(90, 0x7f7fffff, buf);
   // The largest float has 39 digits before the point; with the point and six decimals that makes
   // 46 characters, so the buffer needs at least 47 bytes with the terminator.
   EXPECT_EQ(std::string(buf).size(), 46u);
}

TEST(DevCaps, LogModes)
{
   SVGA3dDevCaps caps = ZeroCaps();
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_3D, 1);
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_MAX_POINT_SIZE, FloatCap(63.0f));
   // These three bits make 0x80008001. Bit 31 has no legacy name, which lets the flags mode below
   // show how an unnamed bit is printed.
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_SURFACEFMT_A8R8G8B8,
                        T | SVGA3D_FORMAT_OP_SRGBREAD | (1u << 31));
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_DXFMT_R8_UNORM, 0x203);
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_QUERY_TYPES, 0x3);

   {
      // Each block opens its own capture, so the expected text holds the output of one mode alone.
      LogCapture log;
      SVGA3dDevCaps_Log(&caps, nullptr, SVGA3D_DEVCAPS_LOG_NONZERO);
      EXPECT_EQ(log.Text(),
                "  cap[  0]: 0x00000001 (3D)\n"
                "  cap[ 15]: 0x00000003 (QUERY_TYPES)\n"
                "  cap[ 17]:  63.000000 (MAX_POINT_SIZE)\n"
                "  cap[ 33]: 0x80008001 (SURFACEFMT_A8R8G8B8)\n"
                "  cap[192]: 0x00000203 (DXFMT_R8_UNORM)\n");
   }
   {
      LogCapture log;
      SVGA3dDevCaps_Log(&caps, nullptr, SVGA3D_DEVCAPS_LOG_ALL);
      std::string text = log.Text();
      // One line for each of the 262 capabilities, zeros included, and no flag lines.
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 262);
      EXPECT_NE(text.find("  cap[261]: 0x00000000 (GL43)\n"), std::string::npos);
   }
   {
      BitVector *set = BitVector_SafeAlloc(SVGA3D_DEVCAP_COUNT);
      // Index 1 is zero but selected, and must still be printed in this mode; indexes 0 and 17 are
      // nonzero but unselected, and must not be.
      for (uint32 i : { 1u, 15u, 33u, 192u }) {
         BitVector_Set(set, i);
      }
      LogCapture log;
      // Flag lines follow format capabilities and run from the lowest bit up: 0x203 has bits 0, 1
      // and 9. QUERY_TYPES is a mask too, but no format word, so it gets none.
      SVGA3dDevCaps_Log(&caps, set, SVGA3D_DEVCAPS_LOG_FLAGS);
      EXPECT_EQ(log.Text(),
                "  cap[  1]: 0x00000000 (MAX_LIGHTS)\n"
                "  cap[ 15]: 0x00000003 (QUERY_TYPES)\n"
                "  cap[ 33]: 0x80008001 (SURFACEFMT_A8R8G8B8)\n"
                "            TEXTURE\n"
                "            SRGBREAD\n"
                "            UNKNOWN\n"
                "  cap[192]: 0x00000203 (DXFMT_R8_UNORM)\n"
                "            SUPPORTED\n"
                "            SHADER_SAMPLE\n"
                "            MULTISAMPLE\n");
      BitVector_Free(set);
   }
}

TEST(DevCaps, LogDiff)
{
   SVGA3dDevCaps want = ZeroCaps(), have = ZeroCaps();
   SVGA3dDevCaps_SetCap(&want, SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 8192);
   SVGA3dDevCaps_SetCap(&have, SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 4096);
   // More is offered than wanted here, so although the values differ the height must not appear in
   // the log.
   SVGA3dDevCaps_SetCap(&want, SVGA3D_DEVCAP_MAX_TEXTURE_HEIGHT, 4096);
   SVGA3dDevCaps_SetCap(&have, SVGA3D_DEVCAP_MAX_TEXTURE_HEIGHT, 8192);
   SVGA3dDevCaps_SetCap(&want, SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8, T);
   // The difference is a restriction the wanting side was not told about. The legacy line adds the
   // differing bits, 0x00000001 ^ 0x00040001 = 0x00040000, and names them.
   SVGA3dDevCaps_SetCap(&have, SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8, T | NOFILTER);
   SVGA3dDevCaps_SetCap(&want, SVGA3D_DEVCAP_DXFMT_R8_UNORM, 0x7);
   // 0x7 against 0x3 leaves bit 2, logged as RENDERTARGET. DX lines name the bit but carry no diff
   // column.
   SVGA3dDevCaps_SetCap(&have, SVGA3D_DEVCAP_DXFMT_R8_UNORM, 0x3);
   SVGA3dDevCaps_SetCap(&want, SVGA3D_DEVCAP_GL43, 1);

   LogCapture log;
   SVGA3dDevCaps_LogDiff(&want, &have);
   EXPECT_EQ(log.Text(),
             "  cap[ 19]: want 0x00002000, have 0x00001000 (MAX_TEXTURE_WIDTH)\n"
             "  cap[ 32]: want 0x00000001, have 0x00040001, diff 0x00040000 "
             "(SURFACEFMT_X8R8G8B8)\n"
             "            NOFILTER\n"
             "  cap[192]: want 0x00000007, have 0x00000003 (DXFMT_R8_UNORM)\n"
             "            RENDERTARGET\n"
             "  cap[261]: want 0x00000001, have 0x00000000 (GL43)\n");
}

/* ---- Summary --------------------------------------------------------- */

TEST(DevCapsSummary, WithoutThreeDThereIsNothing)
{
   SVGA3dDevCapsSummary s = FullSummary(11);
   // The other fields stay as FullSummary filled them, so this shows that has3D alone gates the
   // whole expansion.
   s.has3D = 0;
   SVGA3dDevCaps caps = FromSummary(s);
   SVGA3dDevCaps zero = ZeroCaps();
   // memcmp also covers any padding, so the expansion has to leave those bytes zero as well.
   EXPECT_EQ(std::memcmp(&caps, &zero, sizeof caps), 0);
}

TEST(DevCapsSummary, ShaderModelFeaturesNeedTheirShaderModels)
{
   SVGA3dDevCapsSummary s = FullSummary(11);
   // Only sm41 is cleared. The sm5 field is left alone, yet SM5 and the features behind it must
   // vanish too, because the shader models build on each other.
   s.sm41 = 0;
   SVGA3dDevCaps caps = FromSummary(s);
   for (uint32 i : { SVGA3D_DEVCAP_SM41, SVGA3D_DEVCAP_SM5, SVGA3D_DEVCAP_MULTISAMPLE_2X,
                     SVGA3D_DEVCAP_MULTISAMPLE_4X, SVGA3D_DEVCAP_MS_FULL_QUALITY,
                     SVGA3D_DEVCAP_MULTISAMPLE_8X, SVGA3D_DEVCAP_GL43 }) {
      EXPECT_EQ(Cap(caps, i), 0u) << SVGA3dDevCaps_CapName(i);
   }
   /* Not tied to a shader model. */
   EXPECT_EQ(Cap(caps, SVGA3D_DEVCAP_LOGICOPS), 1u);
   EXPECT_EQ(Cap(caps, SVGA3D_DEVCAP_LOGIC_BLENDOPS), 1u);
   EXPECT_EQ(Cap(caps, SVGA3D_DEVCAP_MAX_FORCED_SAMPLE_COUNT), 16u);

   // Start again from a full summary, since s still has sm41 cleared. Without sm5, SM41 and 4x
   // multisampling remain while 8x and GL43 go.
   s = FullSummary(11);
   s.sm5 = 0;
   caps = FromSummary(s);
   EXPECT_EQ(Cap(caps, SVGA3D_DEVCAP_SM41), 1u);
   EXPECT_EQ(Cap(caps, SVGA3D_DEVCAP_MULTISAMPLE_4X), 1u);
   EXPECT_EQ(Cap(caps, SVGA3D_DEVCAP_SM5), 0u);
   EXPECT_EQ(Cap(caps, SVGA3D_DEVCAP_MULTISAMPLE_8X), 0u);
   EXPECT_EQ(Cap(caps, SVGA3D_DEVCAP_GL43), 0u);
}

TEST(DevCapsSummary, ExpandsTheCarriedValues)
{
   SVGA3dDevCapsSummary s = FullSummary(11);
   // Not a power of two, so a rounded or built-in size could not pass for the carried one.
   s.maxTextureSize = 12345;
   s.bcLevel = 0;
   SVGA3dDevCaps caps = FromSummary(s);
   SVGA3dDevCaps level10 = LevelCaps(10);

   EXPECT_EQ(caps.maxPointSize, 189.0f);
   // One summary field fans out to four capabilities. Index 21 is left out of the list; the volume
   // extent has its own field and is checked separately.
   for (uint32 i : { 19u, 20u, 22u, 23u }) {
      EXPECT_EQ(Cap(caps, i), 12345u) << i;
   }
   EXPECT_EQ(Cap(caps, SVGA3D_DEVCAP_MAX_VOLUME_EXTENT), 2048u);
   EXPECT_EQ(Cap(caps, SVGA3D_DEVCAP_DX_MAX_CONSTANT_BUFFERS), 15u);
   for (uint32 i = SVGA3D_DEVCAP_DXFMT_BC6H_TYPELESS; i <= SVGA3D_DEVCAP_DXFMT_BC7_UNORM_SRGB;
        i++) {
      EXPECT_EQ(Cap(caps, i), 0u) << "bcLevel 0: " << i;
   }
   /* Level 11 is level 10 for every capability the level carries. */
   BitVector *clampable = SVGA3dClamp_AllocClampableSet();
   for (uint32 i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      if (!BitVector_Test(clampable, i)) {
         continue;
      }
      uint32 expect = Cap(level10, i);
      // For this run of formats the expansion removes the sRGB bits that the level itself has, so
      // they are taken out of the expected value too.
      if (i >= SVGA3D_DEVCAP_SURFACEFMT_A2R10G10B10 && i <= SVGA3D_DEVCAP_SURFACEFMT_A4R4G4B4) {
         expect &= ~SRGB;
      }
      EXPECT_EQ(Cap(caps, i), expect) << SVGA3dDevCaps_CapName(i);
   }
   BitVector_Free(clampable);
   // Guards the masking above: if the level had no sRGB bits here, removing them would prove
   // nothing.
   EXPECT_NE(Cap(level10, SVGA3D_DEVCAP_SURFACEFMT_A4R4G4B4) & SRGB, 0u);

   s.bcLevel = 9;
   caps = FromSummary(s);
   EXPECT_EQ(Cap(caps, SVGA3D_DEVCAP_DXFMT_BC6H_TYPELESS), 0xe1u);
   EXPECT_EQ(Cap(caps, SVGA3D_DEVCAP_DXFMT_BC7_UNORM), 0xe3u);
}

TEST(DevCapsSummary, PointSizeRounding)
{
   struct Case {
      float size;
      uint32 down, up;
   } cases[] = {
      { 0.0f, 0, 0 }, { 0.5f, 0, 1 }, { 63.5f, 63, 64 }, { 189.0f, 189, 189 },
      { 4294967040.0f, 4294967040u, 4294967040u },
   };
   for (const Case &c : cases) {
      SVGA3dDevCaps caps = LevelCaps(8);
      caps.maxPointSize = c.size;
      SVGA3dDevCapsSummary s;
      SVGA3dDevCaps_ToSummary(&s, &caps, FALSE);
      EXPECT_EQ(uint32(s.maxPointSize), c.down) << c.size;
      SVGA3dDevCaps_ToSummary(&s, &caps, TRUE);
      EXPECT_EQ(uint32(s.maxPointSize), c.up) << c.size;
   }
   SVGA3dDevCaps caps = LevelCaps(8);
   caps.maxPointSize = -1.0f;
   SVGA3dDevCapsSummary s;
   // A negative size has no unsigned counterpart and is refused as a broken precondition, with
   // "ASSERT " in the output and not "VERIFY ".
   EXPECT_DEATH(SVGA3dDevCaps_ToSummary(&s, &caps, FALSE), "ASSERT ");
}

TEST(DevCapsSummary, TextureSizeIsTheSmallestOrTheLargest)
{
   SVGA3dDevCaps caps = LevelCaps(8);
   // Four different sizes must share one summary field. Rounding down takes the smallest, the
   // aspect ratio's 4096, so nothing is promised that one of them lacks; rounding up takes the
   // largest, the repeat's 32768.
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 16384);
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_MAX_TEXTURE_HEIGHT, 8192);
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_MAX_TEXTURE_REPEAT, 32768);
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_MAX_TEXTURE_ASPECT_RATIO, 4096);
   // The small extent shows that it stays out of that minimum, which would otherwise become 2.
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_MAX_VOLUME_EXTENT, 2);
   SVGA3dDevCapsSummary s;
   SVGA3dDevCaps_ToSummary(&s, &caps, FALSE);
   EXPECT_EQ(uint32(s.maxTextureSize), 4096u);
   EXPECT_EQ(uint32(s.maxVolumeExtent), 2u);
   SVGA3dDevCaps_ToSummary(&s, &caps, TRUE);
   EXPECT_EQ(uint32(s.maxTextureSize), 32768u);
}

TEST(DevCapsSummary, ExpandingAndPackingKeepsTheSummary)
{
   /*
    * Levels 8, 10 and 11 add nothing to the capabilities a level carries
    * (their rows are all carried by value), so they pack as 7, 9 and 9.
    */
   const uint32 packedLevel[] = { 0, 1, 2, 3, 4, 5, 6, 7, 7, 9, 9, 9 };
   for (uint32 level = 0; level <= 11; level++) {
      SVGA3dDevCapsSummary s = FullSummary(level);
      SVGA3dDevCaps caps = FromSummary(s);
      // Changed after the expansion, which needs the original level; from here s is the expected
      // result of packing.
      s.level = packedLevel[level];
      // The capabilities came from a summary, so they fit one exactly and both rounding directions
      // must agree.
      for (Bool roundUp : { FALSE, TRUE }) {
         SVGA3dDevCapsSummary packed;
         // The filler makes any byte that packing leaves unwritten show up in the memcmp below.
         std::memset(&packed, 0xcd, sizeof packed);
         SVGA3dDevCaps_ToSummary(&packed, &caps, roundUp);
         EXPECT_EQ(uint32(packed.level), uint32(s.level)) << "level " << level;
         EXPECT_EQ(std::memcmp(&packed, &s, sizeof s), 0) << "level " << level;
      }
   }
}

TEST(DevCapsSummary, ExceedingLevelTenRoundsUpToEleven)
{
   SVGA3dDevCaps caps = FromSummary(FullSummary(11));
   // Without this change the same capabilities pack as level 9, as the table above shows. Raising
   // one level-carried limit past level 10 is what forces 11.
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_MAX_TEXTURES, 16);
   SVGA3dDevCapsSummary s;
   SVGA3dDevCaps_ToSummary(&s, &caps, TRUE);
   EXPECT_EQ(uint32(s.level), 11u);
   /* Meeting level 10 and exceeding it is level 11 in either direction. */
   SVGA3dDevCaps_ToSummary(&s, &caps, FALSE);
   EXPECT_EQ(uint32(s.level), 11u);
}

}  // namespace
