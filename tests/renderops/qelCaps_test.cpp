/*
 * The renderer caps record as device capabilities: packing into the
 * summary, expansion, comparison and logging.
 */
#include "renderers/qelCaps.h"

#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Drives the conversions of a renderer caps record: packed into a 44-byte summary, expanded into
// the full table of device capabilities, compared with another record, and logged. Most tests
// start from VulkanLikeCaps, change a few fields and look at the result. Pack and Load fill their
// output with 0xcd before the call, so an entry left unwritten stands out. Summary holds the
// packed bytes and reads 32-bit words from them at arbitrary offsets.
struct Summary {
   uint8 bytes[44];

   // Words lie at unaligned offsets such as 1 and 5, so they are put together byte by byte, lowest
   // first: 44 33 22 11 reads as 0x11223344. The casts keep the shift by 24 out of signed
   // arithmetic.
   uint32 U32(size_t offset) const
   {
      return uint32(bytes[offset]) | uint32(bytes[offset + 1]) << 8 |
             uint32(bytes[offset + 2]) << 16 | uint32(bytes[offset + 3]) << 24;
   }
};

Summary Pack(const QELRenderOpsCaps &caps, bool roundUp)
{
   // Four spare bytes behind the summary act as a guard; they must still hold 0xcd after the call.
   alignas(8) uint8 raw[QELCAPS_SUMMARY_SIZE + 4];
   std::memset(raw, 0xcd, sizeof raw);
   QELCaps_ToSummary(reinterpret_cast<SVGA3dDevCapsSummary *>(raw), &caps, roundUp);
   /* Nothing past the 44 bytes is written. */
   for (size_t i = QELCAPS_SUMMARY_SIZE; i < sizeof raw; i++) {
      EXPECT_EQ(raw[i], 0xcd);
   }
   Summary s;
   std::memcpy(s.bytes, raw, sizeof s.bytes);
   return s;
}

QELRenderOpsCaps VulkanLikeCaps()
{
   QELRenderOpsCaps c = {};
   c.has3D = 1;
   // The fraction makes the rounding direction visible: packed as 63 when rounding down and as 64
   // when rounding up.
   c.maxPointSize = 63.5f;
   c.maxTextureSize = 16384;
   c.maxVolumeExtent = 2048;
   c.maxAnisotropy = 16;
   c.lineRasterization = 1;
   c.provokingVertex = 1;
   c.maxConstantBuffers = 15;
   c.sm4 = 1;
   c.msaa2x = 1;
   c.msaa4x = 1;
   c.msaaAny = 1;
   c.featureA = 1;
   c.featureB = 1;
   return c;
}

TEST(QELCaps, PointSizeConversion)
{
   struct Case {
      float size;
      uint32 down, up;
   } cases[] = {
      { 0.0f, 0, 0 },     { 0.25f, 0, 1 },      { 1.0f, 1, 1 },
      { 63.5f, 63, 64 },  { 64.0f, 64, 64 },    { 8191.875f, 8191, 8192 },
      { 4294967040.0f, 4294967040u, 4294967040u },
   };
   for (const Case &c : cases) {
      QELRenderOpsCaps caps = {};
      caps.maxPointSize = c.size;
      EXPECT_EQ(Pack(caps, false).U32(5), c.down) << c.size;
      EXPECT_EQ(Pack(caps, true).U32(5), c.up) << c.size;
   }
}

TEST(QELCaps, FieldsLandAtTheirOffsets)
{
   QELRenderOpsCaps caps = VulkanLikeCaps();
   // Each one-byte field gets a value whose hex digits spell its decimal offset, 0x21 for byte 21,
   // so two swapped fields cannot go unnoticed.
   caps.lineRasterization = 0x21;
   caps.provokingVertex = 0x26;
   caps.msaa2x = 0x28;
   caps.msaa4x = 0x29;
   caps.featureA = 0x30;
   caps.msaaAny = 0x37;
   caps.featureB = 0x38;
   caps.maxForcedSampleCount = 0x11223344;
   Summary s = Pack(caps, false);

   struct Byte {
      size_t offset;
      uint8 value;
   } bytes[] = {
      { 0, 1 },     { 21, 0x21 }, { 26, 0x26 }, { 27, 1 },    { 28, 0x28 },
      { 29, 0x29 }, { 30, 0x30 }, { 35, 0 },    { 36, 0 },    { 37, 0x37 },
      { 38, 0x38 }, { 43, 0 },
   };
   for (const Byte &b : bytes) {
      EXPECT_EQ(s.bytes[b.offset], b.value) << "byte " << b.offset;
   }
   struct Word {
      size_t offset;
      uint32 value;
   } words[] = {
      { 1, 11 },     { 5, 63 },  { 9, 16384 }, { 13, 2048 },
      { 17, 16 },    { 22, 15 }, { 31, 0 },    { 39, 0x11223344 },
   };
   for (const Word &w : words) {
      EXPECT_EQ(s.U32(w.offset), w.value) << "word " << w.offset;
   }
}

TEST(QELCaps, ShaderModel5AddsItsFields)
{
   QELRenderOpsCaps caps = VulkanLikeCaps();
   caps.sm5 = 1;
   caps.sm5Copy = 1;
   caps.maxForcedSampleCount = 16;
   Summary s = Pack(caps, false);
   EXPECT_EQ(s.bytes[35], 1);
   EXPECT_EQ(s.bytes[36], 1);
   // No field of the record holds this 9; it appears once sm5 is set, and the same word is 0
   // without it.
   EXPECT_EQ(s.U32(31), 9u);
   EXPECT_EQ(s.bytes[43], 1);
   EXPECT_EQ(s.U32(39), 16u);

   caps.sm5Copy = 0;
   EXPECT_EQ(Pack(caps, false).bytes[43], 0);
}

TEST(QELCaps, NullRendererRecord)
{
   QELRenderOpsCaps caps = {};
   caps.maxTextureSize = 32768;
   Summary s = Pack(caps, true);
   EXPECT_EQ(s.bytes[0], 0);
   EXPECT_EQ(s.U32(1), 11u);
   EXPECT_EQ(s.U32(9), 32768u);
   // Everything from byte 13 on must be zero, so without 3D the packing may not add defaults of
   // its own there.
   for (size_t i = 13; i < sizeof s.bytes; i++) {
      EXPECT_EQ(s.bytes[i], 0) << "byte " << i;
   }
}

// Each of these features asserts on its own when sm4 is off. has3D is set so that the missing
// shader model is what the record lacks.
TEST(QELCaps, ShaderModel4FeaturesRequireShaderModel4)
{
   struct Case {
      const char *name;
      void (*set)(QELRenderOpsCaps *);
   } cases[] = {
      { "sm5", [](QELRenderOpsCaps *c) { c->sm5 = 1; } },
      { "msaa2x", [](QELRenderOpsCaps *c) { c->msaa2x = 1; } },
      { "msaa4x", [](QELRenderOpsCaps *c) { c->msaa4x = 1; } },
      { "msaaAny", [](QELRenderOpsCaps *c) { c->msaaAny = 1; } },
   };
   for (const Case &c : cases) {
      QELRenderOpsCaps caps = {};
      caps.has3D = 1;
      c.set(&caps);
      EXPECT_DEATH(Pack(caps, false), "ASSERT ") << c.name;
   }
}

TEST(QELCaps, PointSizeOutOfRangeIsAnAssertionFailure)
{
   // The value 2^32 is the first that no longer fits in 32 bits. NaN compares false with
   // everything, so a range check has to be written so that it fails for NaN too.
   for (float size : { -1.0f, 4294967296.0f, __builtin_nanf("") }) {
      QELRenderOpsCaps caps = {};
      caps.maxPointSize = size;
      EXPECT_DEATH(Pack(caps, false), "ASSERT ") << size;
   }
}

}  // namespace

/* ---- Expansion, comparison and logging -------------------------------- */

namespace {

SVGA3dDevCaps Load(const QELRenderOpsCaps &caps)
{
   SVGA3dDevCaps devCaps;
   std::memset(&devCaps, 0xcd, sizeof devCaps);
   QELCaps_LoadSVGA3dDevCaps(&devCaps, &caps);
   return devCaps;
}

uint32 Get(const SVGA3dDevCaps &caps, uint32 index)
{
   return SVGA3dDevCaps_GetCap(&caps, index);
}

TEST(QELCaps, LoadExpandsTheRecord)
{
   SVGA3dDevCaps caps = Load(VulkanLikeCaps());
   struct Expect {
      uint32 index, value;
   } expects[] = {
      { SVGA3D_DEVCAP_3D, 1 },
      { SVGA3D_DEVCAP_MAX_POINT_SIZE, SVGA3dDevCaps_FloatBits(63.0f) },
      { SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 16384 },
      { SVGA3D_DEVCAP_MAX_TEXTURE_HEIGHT, 16384 },
      { SVGA3D_DEVCAP_MAX_TEXTURE_REPEAT, 16384 },
      { SVGA3D_DEVCAP_MAX_TEXTURE_ASPECT_RATIO, 16384 },
      { SVGA3D_DEVCAP_MAX_VOLUME_EXTENT, 2048 },
      { SVGA3D_DEVCAP_MAX_TEXTURE_ANISOTROPY, 16 },
      { SVGA3D_DEVCAP_LINE_STIPPLE, 1 },
      { SVGA3D_DEVCAP_DX_MAX_CONSTANT_BUFFERS, 15 },
      { SVGA3D_DEVCAP_DX_PROVOKING_VERTEX, 1 },
      { SVGA3D_DEVCAP_SM41, 1 },
      { SVGA3D_DEVCAP_MULTISAMPLE_2X, 1 },
      { SVGA3D_DEVCAP_MULTISAMPLE_4X, 1 },
      { SVGA3D_DEVCAP_MS_FULL_QUALITY, 1 },
      { SVGA3D_DEVCAP_LOGICOPS, 1 },
      { SVGA3D_DEVCAP_LOGIC_BLENDOPS, 1 },
      { SVGA3D_DEVCAP_SM5, 0 },
      { SVGA3D_DEVCAP_MULTISAMPLE_8X, 0 },
      { SVGA3D_DEVCAP_GL43, 0 },
      { SVGA3D_DEVCAP_DXFMT_BC7_UNORM, 0 },
      /* The level-11 capabilities. */
      { SVGA3D_DEVCAP_DXCONTEXT, 1 },
      { SVGA3D_DEVCAP_MAX_RENDER_TARGETS, 8 },
      { SVGA3D_DEVCAP_TS_COLOR_KEY, 1 },
   };
   for (const Expect &e : expects) {
      EXPECT_EQ(Get(caps, e.index), e.value) << SVGA3dDevCaps_CapName(e.index);
   }

   QELRenderOpsCaps sm5 = VulkanLikeCaps();
   sm5.sm5 = 1;
   sm5.sm5Copy = 1;
   sm5.maxForcedSampleCount = 16;
   caps = Load(sm5);
   EXPECT_EQ(Get(caps, SVGA3D_DEVCAP_SM5), 1u);
   EXPECT_EQ(Get(caps, SVGA3D_DEVCAP_MULTISAMPLE_8X), 1u);
   EXPECT_EQ(Get(caps, SVGA3D_DEVCAP_GL43), 1u);
   EXPECT_EQ(Get(caps, SVGA3D_DEVCAP_MAX_FORCED_SAMPLE_COUNT), 16u);
   EXPECT_EQ(Get(caps, SVGA3D_DEVCAP_DXFMT_BC6H_TYPELESS), 0xe1u);
   EXPECT_EQ(Get(caps, SVGA3D_DEVCAP_DXFMT_BC7_UNORM), 0xe3u);
}

TEST(QELCaps, NullRendererLoadsNothing)
{
   QELRenderOpsCaps caps = {};
   caps.maxTextureSize = 32768;
   SVGA3dDevCaps devCaps = Load(caps);
   for (uint32 i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      // Unlike the summary, which keeps the texture size and the 11, the expanded table is zero
      // throughout when the record has no 3D.
      EXPECT_EQ(Get(devCaps, i), 0u) << SVGA3dDevCaps_CapName(i);
   }
}

TEST(QELCaps, IsReduced)
{
   QELRenderOpsCaps full = VulkanLikeCaps();
   struct Case {
      const char *what;
      void (*change)(QELRenderOpsCaps *);
      bool reduced;
   } cases[] = {
      { "same", [](QELRenderOpsCaps *) {}, false },
      { "smaller textures", [](QELRenderOpsCaps *c) { c->maxTextureSize = 8192; }, true },
      { "larger textures", [](QELRenderOpsCaps *c) { c->maxTextureSize = 32768; }, false },
      { "smaller points", [](QELRenderOpsCaps *c) { c->maxPointSize = 10.0f; }, true },
      { "a fraction less", [](QELRenderOpsCaps *c) { c->maxPointSize = 63.25f; }, false },
      { "no line stipple", [](QELRenderOpsCaps *c) { c->lineRasterization = 0; }, true },
      { "no shader model 4",
        [](QELRenderOpsCaps *c) {
           c->sm4 = 0;
           // The multisample fields have to go together with sm4, since a record that keeps them
           // without it is invalid.
           c->msaa2x = c->msaa4x = c->msaaAny = 0;
        },
        true },
      { "shader model 5 added",
        [](QELRenderOpsCaps *c) {
           c->sm5 = 1;
           c->sm5Copy = 1;
        },
        false },
      { "no 3D", [](QELRenderOpsCaps *c) { *c = QELRenderOpsCaps{}; }, true },
   };
   for (const Case &c : cases) {
      QELRenderOpsCaps other = full;
      c.change(&other);
      EXPECT_EQ(bool(QELCaps_IsReduced(&full, &other)), c.reduced) << c.what;
   }
   QELRenderOpsCaps none = {};
   // The first argument is the baseline: going from nothing to a full record only adds
   // capabilities.
   EXPECT_FALSE(QELCaps_IsReduced(&none, &full));
}

TEST(QELCaps, LogShowsTheTellingCapabilities)
{
   LogCapture log;
   QELRenderOpsCaps caps = VulkanLikeCaps();
   QELCaps_Log(&caps);
   std::string text = log.Text();
   const uint32 logged[] = { 0, 17, 19, 20, 21, 22, 23, 24, 40, 41, 88, 98, 99,
                             244, 245, 246, 247, 248, 249, 258, 260, 261 };
   // One line per listed index and no others. SM5 is among them with the value 0, so zero values
   // are logged as well.
   EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), long(std::size(logged)));
   for (uint32 index : logged) {
      // Indices are padded to three characters, giving "cap[  0]", "cap[ 17]" and "cap[258]".
      std::string head = "  cap[" + std::string(index < 10 ? "  " : index < 100 ? " " : "") +
                         std::to_string(index) + "]: ";
      EXPECT_NE(text.find(head), std::string::npos) << index;
   }
   EXPECT_NE(text.find("  cap[  0]: 0x00000001 (3D)\n"), std::string::npos);
   EXPECT_NE(text.find("  cap[ 17]:  63.000000 (MAX_POINT_SIZE)\n"), std::string::npos);
   EXPECT_NE(text.find("  cap[258]: 0x00000000 (SM5)\n"), std::string::npos);
}

TEST(QELCaps, LogDiffNamesWhatIsMissing)
{
   QELRenderOpsCaps full = VulkanLikeCaps();
   QELRenderOpsCaps other = full;
   other.maxTextureSize = 4096;
   other.featureB = 0;
   LogCapture log;
   QELCaps_LogDiff(&full, &other);
   // Compared as a whole, so capabilities that are equal must not appear. The one changed texture
   // size, 16384 against 4096, gives four lines, and featureB gives the fifth.
   EXPECT_EQ(log.Text(),
             "  cap[ 19]: want 0x00004000, have 0x00001000 (MAX_TEXTURE_WIDTH)\n"
             "  cap[ 20]: want 0x00004000, have 0x00001000 (MAX_TEXTURE_HEIGHT)\n"
             "  cap[ 22]: want 0x00004000, have 0x00001000 (MAX_TEXTURE_REPEAT)\n"
             "  cap[ 23]: want 0x00004000, have 0x00001000 (MAX_TEXTURE_ASPECT_RATIO)\n"
             "  cap[249]: want 0x00000001, have 0x00000000 (LOGIC_BLENDOPS)\n");
}

}  // namespace
