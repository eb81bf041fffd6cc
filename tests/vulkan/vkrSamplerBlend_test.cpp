/*
 * Samplers on the software device (border colours and their slots, the
 * sampler limit, refused guest values, deferred destruction) and blend
 * states (the factor, op and logic-op tables and the per-target rules).
 */
#include "renderers/vulkan/vkrBlend.h"
#include "renderers/vulkan/vkrRenderOps.h"
#include "renderers/vulkan/vkrSampler.h"
#include "tests/vulkan/vkSurfaceEnv.h"

#include <cstring>

namespace {

using vktest::SurfaceEnv;

// One address mode is used for all three axes, and filters, LOD range and anisotropy get valid
// values, so a test changes only what it is about. Fields not set here are 0, which leaves
// comparison off. In these tests mode 4 is the one that uses the border colour.
Shim3DSamplerDesc
SamplerDesc(uint32 address, float r = 0, float g = 0, float b = 0, float a = 0)
{
   Shim3DSamplerDesc d = {};
   d.addressU = d.addressV = d.addressW = address;
   d.mipFilter = d.magFilter = d.minFilter = 2;
   d.borderColor[0] = r;
   d.borderColor[1] = g;
   d.borderColor[2] = b;
   d.borderColor[3] = a;
   d.maxLOD = 1000.0f;
   d.maxAnisotropy = 1;
   return d;
}

class SamplerTest : public SurfaceEnv {};

TEST_F(SamplerTest, CustomBorderColoursTakeAndReturnSlots)
{
   ASSERT_TRUE(dev->caps.ext.customBorderColor);
   // The count is remembered rather than assumed, as it depends on the device; the later checks
   // are relative to it.
   const uint32 slots = dev->sampling.customBorderColorSamplersLeft;
   ASSERT_GT(slots, 0u);
   /* The three standard colours and wrapping samplers need no slot. */
   const Shim3DSamplerDesc standardDescs[] = {
      SamplerDesc(4, 1, 1, 1, 1), SamplerDesc(4, 0, 0, 0, 0), SamplerDesc(4, 0, 0, 0, 1),
      SamplerDesc(1, 0.3f, 0, 0, 1),
   };
   std::vector<VKRSampler *> standard;
   for (const Shim3DSamplerDesc &d : standardDescs) {
      standard.push_back(VKRSampler_Create(dev, &d));
      EXPECT_FALSE(standard.back()->holdsBorderSlot);
   }
   EXPECT_EQ(dev->sampling.customBorderColorSamplersLeft, slots);
   // A grey of 0.6 is none of the standard colours, so this sampler has to take a slot.
   Shim3DSamplerDesc custom = SamplerDesc(4, 0.6f, 0.6f, 0.6f, 1);
   VKRSampler *c = VKRSampler_Create(dev, &custom);
   EXPECT_TRUE(c->holdsBorderSlot);
   EXPECT_EQ(dev->sampling.customBorderColorSamplersLeft, slots - 1);
   // The sampler keeps the guest's description unchanged, whatever Vulkan sampler was made from
   // it.
   EXPECT_EQ(memcmp(&c->desc, &custom, sizeof custom), 0);
   VKRSampler_Destroy(dev, c);
   EXPECT_EQ(dev->sampling.customBorderColorSamplersLeft, slots);

   /* With no slot left the nearest standard colour stands in, reported once. */
   dev->sampling.customBorderColorSamplersLeft = 0;
   VKRSampler *n1 = VKRSampler_Create(dev, &custom);
   VKRSampler *n2 = VKRSampler_Create(dev, &custom);
   EXPECT_FALSE(n1->holdsBorderSlot);
   EXPECT_NE(n1->sampler, (VkSampler)VK_NULL_HANDLE);
   const std::string text = LogText();
   const std::string line = "Border Color Not Supported: (0.600000, 0.600000, 0.600000, 1.000000)";
   EXPECT_NE(text.find(line), std::string::npos) << text;
   // The first and last occurrence are the same, so two samplers with this colour gave one line.
   EXPECT_EQ(text.find(line), text.rfind(line));
   VKRSampler_Destroy(dev, n1);
   VKRSampler_Destroy(dev, n2);
   // Set back only after n1 and n2 are gone. The standard samplers destroyed below hold no slot
   // and so do not change it.
   dev->sampling.customBorderColorSamplersLeft = slots;
   for (VKRSampler *s : standard) {
      VKRSampler_Destroy(dev, s);
   }
}

TEST_F(SamplerTest, NearestStandardBorderColour)
{
   struct Case {
      float c[4];
      VkBorderColor expected;
   } cases[] = {
      { { 0.6f, 0.6f, 0.6f, 1.0f }, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE },
      { { 0.2f, 0.2f, 0.2f, 0.8f }, VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK },
      { { 0.2f, 0.2f, 0.2f, 0.2f }, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK },
      /* Luminance weights: pure green is bright, pure blue is not. */
      { { 0.0f, 0.7f, 0.0f, 0.0f }, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE },
      { { 0.0f, 0.0f, 1.0f, 0.5f }, VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK },
   };
   // Brightness is decided first: the 0.7 green has alpha 0 and still gives opaque white. Alpha
   // only chooses between the two blacks: 0.8 and 0.5 count as opaque, 0.2 as transparent.
   for (const Case &c : cases) {
      EXPECT_EQ(VKRSampler_NearestBorderColor(c.c), c.expected) << c.c[0] << " " << c.c[3];
   }
}

TEST_F(SamplerTest, PastTheLimitSamplersShareTheDefault)
{
   ASSERT_NE(dev->sampling.defaultSampler, nullptr);
   const uint32 live = dev->sampling.liveSamplerCount;
   const uint32 limit = dev->caps.props.limits.maxSamplerAllocationCount;
   // Leaves room for exactly one more sampler: own brings the count to live + 1, which is allowed,
   // and shared to live + 2, which is over.
   dev->caps.props.limits.maxSamplerAllocationCount = live + 1;
   Shim3DSamplerDesc d = SamplerDesc(1);
   VKRSampler *own = VKRSampler_Create(dev, &d);
   VKRSampler *shared = VKRSampler_Create(dev, &d);
   EXPECT_FALSE(own->sharesDefault);
   EXPECT_TRUE(shared->sharesDefault);
   EXPECT_EQ(shared->sampler, VKRDevice_GetDefaultVkSampler(dev));
   // Although it uses the default's Vulkan handle, it keeps its own description.
   EXPECT_EQ(memcmp(&shared->desc, &d, sizeof d), 0);
   // A sharing sampler is counted like the others, so each destroy can lower the count by one
   // without a special case.
   EXPECT_EQ(dev->sampling.liveSamplerCount, live + 2);
   EXPECT_NE(LogText().find("Vulkan Renderer: Too many samplers (" + std::to_string(live + 2) +
                            ")"),
             std::string::npos);
   // Must not destroy the handle it borrowed; the default sampler owns that, and other samplers
   // may be using it.
   VKRSampler_Destroy(dev, shared);
   VKRSampler_Destroy(dev, own);
   dev->caps.props.limits.maxSamplerAllocationCount = limit;
   EXPECT_EQ(dev->sampling.liveSamplerCount, live);
   /* The default sampler lives on. */
   EXPECT_EQ(dev->sampling.defaultSampler->sampler, VKRDevice_GetDefaultVkSampler(dev));
   // With the limit and the count back to normal, a new sampler gets its own handle again.
   VKRSampler *again = VKRSampler_Create(dev, &d);
   EXPECT_FALSE(again->sharesDefault);
   VKRSampler_Destroy(dev, again);
}

TEST_F(SamplerTest, GuestValuesOutOfRangeGetTheDefaultSampler)
{
   struct Case {
      const char *name;
      // Each row spoils one aspect of an otherwise valid description, so the refusal can be put
      // down to that value alone.
      void (*edit)(Shim3DSamplerDesc *);
   } cases[] = {
      { "address 0", [](Shim3DSamplerDesc *d) { d->addressV = 0; } },
      { "address 7", [](Shim3DSamplerDesc *d) { d->addressW = 7; } },
      { "mag filter 3", [](Shim3DSamplerDesc *d) { d->magFilter = 3; } },
      { "min filter 0", [](Shim3DSamplerDesc *d) { d->minFilter = 0; } },
      { "mip filter 3", [](Shim3DSamplerDesc *d) { d->mipFilter = 3; } },
      { "comparison 9", [](Shim3DSamplerDesc *d) { d->compareEnable = 1; d->compareFunc = 9; } },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      ClearLog();
      Shim3DSamplerDesc d = SamplerDesc(3);
      c.edit(&d);
      VKRSampler *s = VKRSampler_Create(dev, &d);
      // Bad guest values do not make creation fail: the caller still gets a sampler that it must
      // destroy, one that borrows the default handle.
      EXPECT_TRUE(s->sharesDefault);
      EXPECT_NE(LogText().find("Vulkan Renderer: Unsupported sampler state"), std::string::npos);
      VKRSampler_Destroy(dev, s);
   }
   /* The edges of the ranges are accepted. */
   Shim3DSamplerDesc d = SamplerDesc(6);
   // Together with the refused rows this fixes the limits: address modes end at 6, the mip filter
   // starts at 0, the other filters start at 1 and comparisons end at 8.
   d.mipFilter = 0;
   d.magFilter = d.minFilter = 1;
   d.compareEnable = 1;
   d.compareFunc = 8;
   d.maxAnisotropy = 16;
   VKRSampler *s = VKRSampler_Create(dev, &d);
   EXPECT_FALSE(s->sharesDefault);
   VKRSampler_Destroy(dev, s);
}

TEST_F(SamplerTest, ComparisonFunctions)
{
   // Indexed by the guest's function number. 0 and 8 both give ALWAYS, so an unset function is
   // still valid.
   const VkCompareOp expected[9] = {
      VK_COMPARE_OP_ALWAYS,  VK_COMPARE_OP_NEVER,     VK_COMPARE_OP_LESS,
      VK_COMPARE_OP_EQUAL,   VK_COMPARE_OP_LESS_OR_EQUAL, VK_COMPARE_OP_GREATER,
      VK_COMPARE_OP_NOT_EQUAL, VK_COMPARE_OP_GREATER_OR_EQUAL, VK_COMPARE_OP_ALWAYS,
   };
   for (uint32 f = 0; f < 9; f++) {
      // Starts from a value no row expects, so a call that returns true without writing the result
      // is caught.
      VkCompareOp op = VK_COMPARE_OP_MAX_ENUM;
      ASSERT_TRUE(VKRSampler_CompareOp(f, &op));
      EXPECT_EQ(op, expected[f]) << f;
   }
   VkCompareOp op;
   // 9 is the first number past the table. The result is not looked at, as it has no meaning after
   // a false return.
   EXPECT_FALSE(VKRSampler_CompareOp(9, &op));
}

TEST_F(SamplerTest, ShimSlotsDestroyOnceTheBufferRetires)
{
   const uint32 live = dev->sampling.liveSamplerCount;
   Shim3DSamplerDesc d = SamplerDesc(2);
   VKRSampler *s = VKRRenderOps_ShimDXDefineSamplerState(&d);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(dev->sampling.liveSamplerCount, live + 1);
   VKRRenderOps_ShimDXDestroySamplerState(s);
   // The destroy has been asked for but the sampler still counts, because commands already
   // recorded may refer to it. It goes only after the flush and sync below.
   EXPECT_EQ(dev->sampling.liveSamplerCount, live + 1);
   VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
   EXPECT_EQ(dev->sampling.liveSamplerCount, live);
}

/* ------------------------------------------------------------------------
 * Blend states
 */

VKRGuestBlendTarget
Target(uint8 src, uint8 dst, uint8 op, uint8 srcA, uint8 dstA, uint8 opA, uint8 mask = 0xf)
{
   VKRGuestBlendTarget t = {};
   // The record was zeroed first, so the logic op stays off, and the helper always turns blending
   // on. The mask defaults to 0xf, the four colour channels.
   t.blendEnable = 1;
   t.srcBlend = src;
   t.dstBlend = dst;
   t.blendOp = op;
   t.srcBlendAlpha = srcA;
   t.dstBlendAlpha = dstA;
   t.blendOpAlpha = opA;
   t.writeMask = mask;
   return t;
}

VKRBlendState *
Define(std::initializer_list<VKRGuestBlendTarget> targets, Bool alphaToCoverage = FALSE)
{
   std::vector<VKRGuestBlendTarget> v(targets);
   // The records are passed as raw bytes, while the size is the number of records, not of bytes.
   return VKRBlend_DefineBlendState(alphaToCoverage, 1, reinterpret_cast<const uint8 *>(v.data()),
                                    (uint32)v.size());
}

class BlendTest : public vktest::VulkanEnv {
protected:
   void SetUp() override
   {
      VulkanEnv::SetUp();
      Start({});
   }
};

TEST_F(BlendTest, FactorsAndOpsInVulkanValues)
{
   /* Guest factors 0-19 in the colour and alpha slots, with the ADD equation. */
   const uint8 colour[20] = { 0, 0, 1, 2, 3, 6, 7, 8, 9, 4, 5, 14, 10, 11, 15, 16, 17, 18, 12, 13 };
   // Colour factors become their alpha counterparts here: guest factor 3 is SRC_COLOR (2) in the
   // colour slot and SRC_ALPHA (6) in this one. Factor 11, SRC_ALPHA_SATURATE (14), becomes ONE
   // (1) for alpha.
   const uint8 alpha[20] = { 0, 0, 1, 6, 7, 6, 7, 8, 9, 8, 9, 1, 12, 13, 17, 18, 17, 18, 12, 13 };
   for (uint8 f = 0; f < 20; f++) {
      /* Target 1 so that a second-source factor does not end the definition. */
      VKRBlendState *b = Define({ Target(2, 1, 1, 2, 1, 1), Target(f, f, 1, f, f, 1) });
      const VKRBlendTarget &t = b->targets[1];
      // Factors 14-17 read the second source, which is not accepted on target 1: blending and
      // writes are both turned off there. The table entries for these four are therefore not
      // compared in this loop.
      bool dualSource = f >= 14 && f <= 17;
      if (dualSource) {
         EXPECT_EQ(t.blendEnable, 0) << (int)f;
         EXPECT_EQ(t.writeMask, 0) << (int)f;
      } else {
         EXPECT_EQ(t.srcColor, colour[f]) << (int)f;
         EXPECT_EQ(t.dstColor, colour[f]) << (int)f;
         EXPECT_EQ(t.srcAlpha, alpha[f]) << (int)f;
         EXPECT_EQ(t.dstAlpha, alpha[f]) << (int)f;
      }
      VKRBlend_DestroyBlendState(b);
   }
   // Indexed by the guest equation; 0 and 1 both mean ADD.
   const uint8 ops[6] = { VK_BLEND_OP_ADD, VK_BLEND_OP_ADD, VK_BLEND_OP_SUBTRACT,
                          VK_BLEND_OP_REVERSE_SUBTRACT, VK_BLEND_OP_MIN, VK_BLEND_OP_MAX };
   for (uint8 op = 0; op < 6; op++) {
      // Guest factors 5 and 1 are SRC_ALPHA and ZERO, neither of which is ONE, so the replacement
      // made for MIN and MAX is visible.
      VKRBlendState *b = Define({ Target(5, 1, op, 5, 1, op) });
      EXPECT_EQ(b->targets[0].colorOp, ops[op]);
      EXPECT_EQ(b->targets[0].alphaOp, ops[op]);
      /* MIN and MAX ignore the factors. */
      const bool minMax = op >= 4;
      EXPECT_EQ(b->targets[0].srcColor, minMax ? VK_BLEND_FACTOR_ONE : VK_BLEND_FACTOR_SRC_ALPHA);
      EXPECT_EQ(b->targets[0].dstColor, minMax ? VK_BLEND_FACTOR_ONE : VK_BLEND_FACTOR_ZERO);
      VKRBlend_DestroyBlendState(b);
   }
}

TEST_F(BlendTest, PerTargetRules)
{
   /* Blending on with write mask 0 keeps blend enable 0. */
   VKRBlendState *b = Define({ Target(5, 6, 1, 5, 6, 1, 0) }, TRUE);
   // The write mask wins over the guest's enable bit, as blending has no effect on a target that
   // is not written.
   EXPECT_EQ(b->targets[0].blendEnable, 0);
   EXPECT_EQ(b->alphaToCoverage, 1);
   VKRBlend_DestroyBlendState(b);

   /* A colour-only mask leaves the alpha fields 0 (ZERO, ZERO, ADD). */
   b = Define({ Target(5, 6, 2, 5, 6, 2, 7) });
   EXPECT_EQ(b->targets[0].colorOp, VK_BLEND_OP_SUBTRACT);
   EXPECT_EQ(b->targets[0].srcAlpha, 0);
   EXPECT_EQ(b->targets[0].dstAlpha, 0);
   // The guest asked for subtraction in alpha too, but with no alpha written it is dropped. States
   // that differ only in unused alpha fields thus come out equal there.
   EXPECT_EQ(b->targets[0].alphaOp, 0);
   EXPECT_EQ(b->targets[0].writeMask, 7);
   VKRBlend_DestroyBlendState(b);

   /* Inverse destination alpha on target 2 sets bit 2; a blend factor the constant flag. */
   b = Define({ Target(2, 1, 1, 2, 1, 1), Target(12, 1, 1, 2, 1, 1), Target(8, 1, 1, 2, 1, 1) });
   // Bit n stands for target n, so target 2 gives 1 << 2 = 4. The constant flag comes from factor
   // 12 on target 1; it belongs to the whole state, not to one target.
   EXPECT_EQ(b->dstAlphaMask, 0x4);
   EXPECT_EQ(b->usesBlendConstant, 1);
   EXPECT_EQ(b->dualSource, 0);
   VKRBlend_DestroyBlendState(b);

   /* A second-source factor on target 0 leaves targets 1-7 with write mask 0. */
   b = Define({ Target(14, 1, 1, 2, 1, 1), Target(2, 1, 1, 2, 1, 1), Target(2, 1, 1, 2, 1, 1) });
   EXPECT_EQ(b->dualSource, 1);
   EXPECT_EQ(b->targets[0].srcColor, VK_BLEND_FACTOR_SRC1_COLOR);
   // Targets 1 and 2 were given valid blending and lose it; targets 3-7 were not given at all.
   // Both kinds must end up unwritten, because the second source takes over the shader's other
   // output.
   for (uint32 i = 1; i < VKR_MAX_BLEND_TARGETS; i++) {
      EXPECT_EQ(b->targets[i].writeMask, 0) << i;
      EXPECT_EQ(b->targets[i].blendEnable, 0) << i;
   }
   VKRBlend_DestroyBlendState(b);
}

TEST_F(BlendTest, LogicOps)
{
   // Indexed by the guest op, giving VkLogicOp values: guest 1 is SET (15), 2 is COPY (3), 4 is
   // NO_OP (5). The orders differ, so the guest number cannot be passed straight through.
   const uint8 vk[16] = { 0, 15, 3, 12, 5, 10, 1, 14, 7, 8, 6, 9, 2, 4, 11, 13 };
   for (uint8 op = 0; op < 16; op++) {
      VKRGuestBlendTarget t = {};
      t.logicOpEnable = 1;
      t.logicOp = op;
      t.writeMask = 0xf;
      VKRBlendState *b = Define({ t });
      EXPECT_EQ(b->logicOpEnable, 1);
      EXPECT_EQ(b->logicOp, vk[op]) << (int)op;
      VKRBlend_DestroyBlendState(b);
   }
   /* Only the first record's logic-op fields count. */
   VKRGuestBlendTarget later = {};
   later.logicOpEnable = 1;
   later.logicOp = 3;
   // The logic op is asked for only by the second record and must stay off, because Vulkan has one
   // logic op for all attachments.
   VKRBlendState *b = Define({ Target(2, 1, 1, 2, 1, 1), later });
   EXPECT_EQ(b->logicOpEnable, 0);
   VKRBlend_DestroyBlendState(b);
}

TEST_F(BlendTest, EnumsOutOfRangeAreRefused)
{
   struct Case {
      const char *name;
      VKRGuestBlendTarget t;
   } cases[] = {
      { "source factor 20", Target(20, 1, 1, 2, 1, 1) },
      { "destination alpha factor 255", Target(2, 1, 1, 2, 255, 1) },
      { "equation 6", Target(2, 1, 6, 2, 1, 1) },
      { "alpha equation 9", Target(2, 1, 1, 2, 1, 9) },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      ClearLog();
      // The bad record goes to target 1, so that target 0 can show that a valid record beside it
      // is kept. 20 and 6 are the first values past the factors 0-19 and the equations 0-5.
      VKRBlendState *b = Define({ Target(5, 6, 1, 5, 6, 1), c.t });
      EXPECT_EQ(b->targets[0].blendEnable, 1);
      EXPECT_EQ(b->targets[1].blendEnable, 0);
      // Only blending is given up: the target is still written in full, unlike a second-source
      // factor on target 1, which also clears the write mask.
      EXPECT_EQ(b->targets[1].writeMask, 0xf);
      EXPECT_NE(LogText().find("Vulkan Renderer: Unsupported blend state of target 1"),
                std::string::npos);
      VKRBlend_DestroyBlendState(b);
   }
   VKRGuestBlendTarget t = {};
   t.logicOpEnable = 1;
   // The first value past the 16 valid ops. The state is still created, with the logic op off, and
   // has to be destroyed as usual.
   t.logicOp = 16;
   ClearLog();
   VKRBlendState *b = Define({ t });
   EXPECT_EQ(b->logicOpEnable, 0);
   EXPECT_NE(LogText().find("Vulkan Renderer: Unsupported logic op 16"), std::string::npos);
   VKRBlend_DestroyBlendState(b);
}

}  // namespace
