/*
 * The software device with the validation layer for the translator's
 * tests: created per test, destroyed afterwards; any validation message
 * fails the test (see tests/vulkan).
 */
#pragma once

#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrVulkan.h"
#include "tests/vulkan/vkTestEnv.h"
#include "tests/zngi2spirv/zngi2spirvTest.h"

namespace z2stest {

class OnDevice : public vktest::VulkanEnv {
protected:
   void SetUp() override
   {
      VulkanEnv::SetUp();
      /* The fixture brings the memory manager up itself. */
      QELMemMgr_Exit();
      Start(vktest::SoftwareDevicePrefs());
      ASSERT_TRUE(VKRVulkan_Init(nullptr));
      dev = VKRDevice_Create();
      ASSERT_NE(dev, nullptr) << LogText();
   }

   void TearDown() override
   {
      if (dev != nullptr) {
         VK.DeviceWaitIdle(dev->device);
         VKRDevice_Destroy(dev);
         VKRVulkan_Exit();
      }
      VulkanEnv::TearDown();
      QELMemMgrInitPoolData();
   }

   VkShaderModule Module(const SpirvWords &w)
   {
      VkShaderModuleCreateInfo info{};
      info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
      info.codeSize = (size_t)w.wordCount * 4;
      info.pCode = w.words;
      VkShaderModule m = VK_NULL_HANDLE;
      EXPECT_EQ(VK.CreateShaderModule(dev->device, &info, VK.allocator, &m), VK_SUCCESS);
      return m;
   }

   VKRDevice *dev = nullptr;
};

}  // namespace z2stest
