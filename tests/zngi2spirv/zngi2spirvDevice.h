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
      // The order matters: the base fixture first, then the memory manager handed over, then the
      // Vulkan loader, and the device last. A failed ASSERT ends SetUp at once and leaves dev
      // null.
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
      // GoogleTest runs TearDown even after a fatal failure in SetUp, so dev can still be null
      // here.
      if (dev != nullptr) {
         // Vulkan objects may not be destroyed while the queue uses them, and the device has to go
         // before the library state it was created from.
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
      // wordCount counts 32-bit words while codeSize is in bytes. The caller destroys the returned
      // module.
      info.codeSize = (size_t)w.wordCount * 4;
      info.pCode = w.words;
      VkShaderModule m = VK_NULL_HANDLE;
      EXPECT_EQ(VK.CreateShaderModule(dev->device, &info, VK.allocator, &m), VK_SUCCESS);
      return m;
   }

   /* A memory type of the bits with the wanted properties. */
   uint32 MemoryType(uint32 bits, VkMemoryPropertyFlags want = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                               VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)
   {
      VkPhysicalDeviceMemoryProperties props;
      VK.GetPhysicalDeviceMemoryProperties(dev->inst.physDevice, &props);
      for (uint32 i = 0; i < props.memoryTypeCount; i++) {
         // Bit i of bits allows type i, and all wanted flags must be present. With want = 6
         // (visible 2, coherent 4), a type with flags 2 is passed over and one with flags 7 is
         // taken.
         if ((bits & (1u << i)) && (props.memoryTypes[i].propertyFlags & want) == want) {
            return i;
         }
      }
      ADD_FAILURE() << "no memory type";
      // The failure is already recorded; index 0 only lets the caller carry on.
      return 0;
   }

   // Plain handles without a destructor: whoever calls MakeBuffer must call FreeBuffer.
   struct Buffer {
      VkBuffer buffer = VK_NULL_HANDLE;
      VkDeviceMemory memory = VK_NULL_HANDLE;
      uint32 *data = nullptr;
   };

   /* A host-visible buffer, mapped, every byte set to fill. */
   Buffer MakeBuffer(VkDeviceSize size, VkBufferUsageFlags usage, uint8 fill = 0xCD)
   {
      Buffer b;
      VkBufferCreateInfo info{};
      info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
      info.size = size;
      info.usage = usage;
      EXPECT_EQ(VK.CreateBuffer(dev->device, &info, VK.allocator, &b.buffer), VK_SUCCESS);
      VkBufferMemoryRequirementsInfo2 reqInfo{};
      reqInfo.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2;
      reqInfo.buffer = b.buffer;
      VkMemoryRequirements2 req{};
      req.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
      VK.GetBufferMemoryRequirements2(dev->device, &reqInfo, &req);
      VkMemoryAllocateInfo alloc{};
      alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
      // The driver may ask for more than size because of alignment, so its own figure is used. It
      // can only be queried once the buffer exists.
      alloc.allocationSize = req.memoryRequirements.size;
      alloc.memoryTypeIndex = MemoryType(req.memoryRequirements.memoryTypeBits);
      EXPECT_EQ(VK.AllocateMemory(dev->device, &alloc, VK.allocator, &b.memory), VK_SUCCESS);
      EXPECT_EQ(VK.BindBufferMemory(dev->device, b.buffer, b.memory, 0), VK_SUCCESS);
      void *p = nullptr;
      EXPECT_EQ(VK.MapMemory(dev->device, b.memory, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
      // The mapping stays open until FreeBuffer, and the memory is coherent, so no flush is
      // needed. A word that no shader wrote reads 0xCDCDCDCD by default, which makes a lost store
      // visible.
      b.data = (uint32 *)p;
      memset(p, fill, (size_t)size);
      return b;
   }

   // Call it once per buffer, after the device has finished with it; the handles are not reset.
   void FreeBuffer(Buffer &b)
   {
      VK.UnmapMemory(dev->device, b.memory);
      VK.DestroyBuffer(dev->device, b.buffer, VK.allocator);
      VK.FreeMemory(dev->device, b.memory, VK.allocator);
   }

   VKRDevice *dev = nullptr;
};

}  // namespace z2stest
