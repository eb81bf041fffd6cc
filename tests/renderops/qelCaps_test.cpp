/*
 * Packing of the renderer caps record into the device-caps summary.
 */
#include "renderers/qelCaps.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Summary {
   uint8 bytes[44];

   uint32 U32(size_t offset) const
   {
      return uint32(bytes[offset]) | uint32(bytes[offset + 1]) << 8 |
             uint32(bytes[offset + 2]) << 16 | uint32(bytes[offset + 3]) << 24;
   }
};

Summary Pack(const QELRenderOpsCaps &caps, bool roundUp)
{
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
   for (size_t i = 13; i < sizeof s.bytes; i++) {
      EXPECT_EQ(s.bytes[i], 0) << "byte " << i;
   }
}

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
   for (float size : { -1.0f, 4294967296.0f, __builtin_nanf("") }) {
      QELRenderOpsCaps caps = {};
      caps.maxPointSize = size;
      EXPECT_DEATH(Pack(caps, false), "ASSERT ") << size;
   }
}

}  // namespace
