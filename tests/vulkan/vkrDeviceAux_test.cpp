/*
 * The device's auxiliary accessors on the software device: format
 * features, YCbCr indices and conversions (the device has no sampler
 * YCbCr conversion, so none may be created), and query pools by type.
 */
#include "public/svga3d_formats.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrSurface.h"
#include "tests/vulkan/vkTestEnv.h"

namespace {

using vktest::VulkanEnv;

// Checks the device's lookup functions against fixed tables and against what Vulkan itself
// reports. The fixture opens one software device per test, and the tests reach it through the
// inherited dev pointer; the YCbCr index test needs no device and runs without the fixture. Valid
// inputs are compared with expected values, and out-of-range ones must either return null or end
// the process. The placeholder test also leaves recorded work in the device's encoder, so teardown
// runs with that work pending.
class DeviceAuxTest : public vktest::DeviceEnv {
protected:
   void SetUp() override
   {
      DeviceEnv::SetUp();
      // Nothing follows this call, so a fatal failure in it needs no check here: googletest skips
      // the test body after one in SetUp.
      OpenDevice(vktest::SoftwareDevicePrefs(), true);
   }
};

TEST(YcbcrIndexTest, VideoFormatsAndTheRest)
{
   struct Case {
      uint32 format;
      uint32 nearest;
   };
   const Case cases[] = {
      { SVGA3D_NV12, 0 },  { SVGA3D_YV12, 2 },  { SVGA3D_YUY2, 4 },
      { SVGA3D_UYVY, 6 },  { SVGA3D_R8G8_B8G8_UNORM, 8 }, { SVGA3D_G8R8_G8B8_UNORM, 10 },
   };
   // Formats own pairs of adjacent indices, and the second argument picks within the pair:
   // SVGA3D_YUY2 gives 4 with 0 and 5 with 1.
   for (const Case &c : cases) {
      EXPECT_EQ(VKRDevice_GetYcbcrIndex(c.format, 0), c.nearest) << c.format;
      EXPECT_EQ(VKRDevice_GetYcbcrIndex(c.format, 1), c.nearest + 1) << c.format;
   }
   EXPECT_EQ(VKRDevice_GetYcbcrIndex(SVGA3D_R8G8B8A8_UNORM, 1), VKR_YCBCR_NONE);
   // The threadsafe style runs the death test in a freshly started process, not just a fork of
   // this one.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_DEATH(VKRDevice_GetYcbcrIndex(SVGA3D_NV12, 2), "VERIFY");
}

TEST_F(DeviceAuxTest, ConversionsWithoutTheFeatureCreateNothing)
{
   ASSERT_FALSE(dev->caps.ext.samplerYcbcrConversion);
   // Both outputs start at values the checks below would reject, so a call that leaves them
   // unwritten fails.
   VkFormat format = VK_FORMAT_UNDEFINED;
   VkFormatFeatureFlags features = ~0u;
   const VkSamplerYcbcrConversionInfo *info = VKRDevice_GetYcbcrConversion(dev, 1, &format,
                                                                            &features);
   ASSERT_NE(info, nullptr);
   EXPECT_EQ(info->conversion, VK_NULL_HANDLE);
   EXPECT_EQ(format, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM);
   EXPECT_EQ(features, VKRDevice_GetFormatFeatures(dev, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM));
   VKRDevice_GetYcbcrConversion(dev, 9, &format, &features);
   EXPECT_EQ(format, VK_FORMAT_B8G8R8G8_422_UNORM);
   // The highest index is 11 (10 + 1), so 12 is the first one past the end.
   EXPECT_EQ(VKRDevice_GetYcbcrConversion(dev, 12, &format, &features), nullptr);
   EXPECT_EQ(LogText().find("chromaFilter"), std::string::npos);
}

TEST_F(DeviceAuxTest, FormatFeaturesJoinBothTilings)
{
   VkFormatProperties p = {};
   VK.GetPhysicalDeviceFormatProperties(dev->inst.physDevice, VK_FORMAT_R8G8B8A8_UNORM, &p);
   EXPECT_EQ(VKRDevice_GetFormatFeatures(dev, VK_FORMAT_R8G8B8A8_UNORM),
             p.linearTilingFeatures | p.optimalTilingFeatures);
   // Without this, two empty feature masks would satisfy the comparison above.
   EXPECT_NE(p.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT, 0u);
}

TEST_F(DeviceAuxTest, QueryPoolsByType)
{
   /* 0 occlusion, 1 pipeline statistics, 2 timestamp, 3 transform-feedback stream. */
   const uint32 expect[16] = { 0, 2, 2, 1, 0, 3, 3, 0, 3, 3, 3, 3, 3, 3, 3, 3 };
   // Types share pools: 1 and 2 both expect queryPools[2], while 3 alone expects queryPools[1].
   for (uint32 t = 0; t < 16; t++) {
      EXPECT_EQ(VKRDevice_GetQueryPool(dev, t), dev->queues.queryPools[expect[t]]) << t;
   }
   EXPECT_DEATH(VKRDevice_GetQueryPool(dev, 16), "NOT_REACHED");
}

/* Placeholder buffers: made once, zeroed, and released with the device (validation sees leaks). */
TEST_F(DeviceAuxTest, PlaceholderBuffersAreMadeOnce)
{
   struct Case {
      VKRSurface *(*get)(VKRDevice *);
      uint32 size;
      uint32 bindFlags;
   };
   const Case cases[] = {
      { VKRDevice_GetNullConstantBuffer, 65536, QELRENDEROPS_BIND_CONSTANT_BUFFER },
      { VKRDevice_GetNullVertexBuffer, 4096,
        QELRENDEROPS_BIND_VERTEX_BUFFER | QELRENDEROPS_BIND_INDEX_BUFFER },
      { VKRDevice_GetNullStreamOutputBuffer, 4, QELRENDEROPS_BIND_STREAM_OUTPUT },
   };
   for (const Case &c : cases) {
      VKRSurface *s = c.get(dev);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(c.get(dev), s);
      EXPECT_EQ(s->sid, QELRENDEROPS_INVALID_ID);
      EXPECT_EQ(s->format, (uint32)SVGA3D_BUFFER);
      EXPECT_EQ(s->size.width, c.size);
      // Masking lets a buffer carry extra bind flags, but it must have all the listed ones.
      EXPECT_EQ(s->bindFlags & c.bindFlags, c.bindFlags);
      EXPECT_NE(s->buffer, VK_NULL_HANDLE);
   }
   EXPECT_EQ(VKRDevice_GetNullConstantBuffer(dev)->currentUsage, (uint32)VKR_USAGE_CONSTANT_BUFFER);
   /* The uniform-read transition is recorded; the device goes with that work pending. */
   EXPECT_TRUE(VKRCommandEncoder_HasPendingWork(dev->encoder));
}

}  // namespace
