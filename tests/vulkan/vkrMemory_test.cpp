/*
 * GPU memory: the choice of the memory type on made-up memory tables, and
 * heaps and dedicated blocks on the software device.
 */
#include "renderers/vulkan/vkrMemory.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "tests/vulkan/vkTestEnv.h"

namespace {

using vktest::VulkanEnv;

// Checks which Vulkan memory type a request gets, and how the device's allocation counters move as
// memory comes and goes. The type choice is a pure lookup, so it runs on hand-built tables without
// a device. The fixture opens the software device with small heaps, and its tests compare counters
// against values taken at their start. The flags argument is both input and output in both parts,
// so it is set again before each call.
constexpr VkMemoryPropertyFlags DL = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
constexpr VkMemoryPropertyFlags HV = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
constexpr VkMemoryPropertyFlags HC = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
constexpr VkMemoryPropertyFlags CA = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;

// A flag set's position in the list becomes its memory type index, which is what the expected
// indices and type bits refer to. Every type points at heap 0.
VkPhysicalDeviceMemoryProperties
Table(std::initializer_list<VkMemoryPropertyFlags> types)
{
   VkPhysicalDeviceMemoryProperties p = {};
   for (VkMemoryPropertyFlags f : types) {
      p.memoryTypes[p.memoryTypeCount++] = { f, 0 };
   }
   p.memoryHeapCount = 1;
   return p;
}

TEST(MemoryTypeTest, ExactThenSupersetThenTheTwoRelaxations)
{
   struct Case {
      const char *what;
      VkPhysicalDeviceMemoryProperties table;
      // Bit i permits memory type i, so 0x2 leaves only index 1 to choose from.
      uint32 typeBits;
      VkMemoryPropertyFlags wanted;
      // -1 means no permitted type fits, even after relaxing the request.
      int32 index;
      // On success these are the full flags of the chosen type, not just the wanted ones: HV can
      // come back as DL | HV | HC. On failure the request comes back unchanged.
      VkMemoryPropertyFlags chosen;
   };
   // When DL alone is wanted and only HV | HC exists, dropping DL leaves no required flags, so
   // type 0 is accepted.
   const Case cases[] = {
      { "exact match beats an earlier superset",
        Table({ DL | HV | HC, HV | HC }), 0x3, HV | HC, 1, HV | HC },
      { "superset when nothing matches exactly", Table({ DL, DL | HV | HC }), 0x3, HV, 1,
        DL | HV | HC },
      { "lowest index among supersets", Table({ DL, DL | HV | HC | CA, DL | HV | HC }), 0x7,
        HV | HC, 1, DL | HV | HC | CA },
      { "type bits exclude the exact type", Table({ HV | HC, DL | HV | HC }), 0x2, HV | HC, 1,
        DL | HV | HC },
      { "host-cached toggled off", Table({ DL, HV | HC }), 0x3, HV | HC | CA, 1, HV | HC },
      { "host-cached toggled on", Table({ DL, HV | HC | CA }), 0x3, HV | HC, 1, HV | HC | CA },
      { "device-local dropped", Table({ HV | HC }), 0x1, DL | HC | HV, 0, HV | HC },
      { "device-local dropped without host access", Table({ HV | HC }), 0x1, DL, 0, HV | HC },
      { "nothing fits", Table({ DL }), 0x1, HV | HC, -1, HV | HC },
      { "nothing in the type bits", Table({ HV | HC, DL }), 0x2, HV, -1, HV },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      VkMemoryPropertyFlags flags = c.wanted;
      EXPECT_EQ(VKRMemory_FindMemoryType(&c.table, c.typeBits, &flags), c.index);
      EXPECT_EQ(flags, c.chosen);
   }
}

class MemoryTest : public vktest::DeviceEnv {
protected:
   void SetUp() override
   {
      DeviceEnv::SetUp();
      // The 1 MB heap size has to agree with heapSize in the heap test, which asks for one byte
      // more to get past it.
      OpenDevice({ "qel.vk.validate=TRUE", "qel.vk.forceDevice=llvmpipe", "qel.vk.gpuHeapSizeMB=1" });
   }
   void TearDown() override
   {
      // The buffers need the device, so they go before the base class tears it down.
      for (VkBuffer b : buffers) {
         VK.DestroyBuffer(dev->device, b, nullptr);
      }
      DeviceEnv::TearDown();
   }
   // The buffer is created without memory and kept in the list for TearDown. A failed creation
   // adds a null handle, which Vulkan ignores on destruction.
   VkBuffer Buffer(VkDeviceSize size)
   {
      VkBufferCreateInfo info = {};
      info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
      info.size = size;
      info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
      VkBuffer b = VK_NULL_HANDLE;
      EXPECT_EQ(VK.CreateBuffer(dev->device, &info, nullptr, &b), VK_SUCCESS);
      buffers.push_back(b);
      return b;
   }
   std::vector<VkBuffer> buffers;
};

TEST_F(MemoryTest, HeapsComeAndGoWithTheirRangesAndLargeRequestsAreDedicated)
{
   const uint64 heapSize = 1048576;
   /* The device already holds the encoder's staging memory: count from there. */
   const VKRDeviceMemoryStats base = dev->gpuMemory;
   VkMemoryPropertyFlags flags = HV | HC;
   VKRMemoryAllocation a = {};
   VKRMemoryAllocation b = {};
   ASSERT_EQ(VKRMemory_Allocate(dev, Buffer(4096), VK_NULL_HANDLE, FALSE, nullptr, &flags, &a),
             VK_SUCCESS);
   EXPECT_EQ(flags & (HV | HC), HV | HC);
   ASSERT_NE(a.heap, nullptr);
   EXPECT_EQ(a.memory, a.heap->memory);
   // The first call wrote the chosen type's flags here, so the second request must start again
   // from the same wanted flags to be comparable.
   flags = HV | HC;
   ASSERT_EQ(VKRMemory_Allocate(dev, Buffer(4096), VK_NULL_HANDLE, FALSE, nullptr, &flags, &b),
             VK_SUCCESS);
   EXPECT_EQ(b.heap, a.heap);
   EXPECT_NE(b.offset, a.offset);
   EXPECT_EQ(b.offset % dev->caps.minBufferMemoryAlignment, 0u);
   // Two ranges share one heap: one physical allocation of 1 MB, but two logical ones.
   EXPECT_EQ(dev->gpuMemory.heapsAllocated - base.heapsAllocated, 1u);
   EXPECT_EQ(dev->gpuMemory.physicalAllocCount - base.physicalAllocCount, 1u);
   EXPECT_EQ(dev->gpuMemory.physicalBytes - base.physicalBytes, heapSize);
   EXPECT_EQ(dev->gpuMemory.logicalAllocCount - base.logicalAllocCount, 2u);
   ASSERT_EQ(VK.BindBufferMemory(dev->device, buffers[0], a.memory, a.offset), VK_SUCCESS);

   /* One byte more than a heap: a block of its own, no new heap. */
   VKRMemoryAllocation big = {};
   flags = HV | HC;
   ASSERT_EQ(VKRMemory_Allocate(dev, Buffer(heapSize + 1), VK_NULL_HANDLE, FALSE, nullptr,
                                &flags, &big),
             VK_SUCCESS);
   EXPECT_EQ(big.heap, nullptr);
   EXPECT_EQ(big.offset, 0u);
   EXPECT_GE(big.size, heapSize + 1);
   EXPECT_EQ(dev->gpuMemory.heapsAllocated - base.heapsAllocated, 1u);
   EXPECT_EQ(dev->gpuMemory.physicalAllocCount - base.physicalAllocCount, 2u);

   /* Forced dedicated. */
   VKRMemoryAllocation own = {};
   flags = HV | HC;
   ASSERT_EQ(VKRMemory_Allocate(dev, Buffer(256), VK_NULL_HANDLE, TRUE, nullptr, &flags, &own),
             VK_SUCCESS);
   EXPECT_EQ(own.heap, nullptr);
   // Only the forced request counts as dedicated; the oversized block, also without a heap, does
   // not.
   EXPECT_EQ(dev->gpuMemory.dedicatedAllocCount - base.dedicatedAllocCount, 1u);

   // Freeing clears the record, so the size is kept for the peak check at the end.
   const uint64 bigSize = big.size;
   VKRMemory_Free(dev, &big);
   VKRMemory_Free(dev, &own);
   EXPECT_EQ(big.memory, VK_NULL_HANDLE);
   EXPECT_EQ(dev->gpuMemory.physicalAllocCount - base.physicalAllocCount, 1u);

   /* The last range of a heap takes the heap's memory with it. */
   VKRMemoryHeap *heap = a.heap;
   // Read while the heap still exists, since freeing the second range destroys it.
   const uint32 type = heap->memoryTypeIndex;
   VKRMemory_Free(dev, &a);
   EXPECT_EQ(dev->gpuMemory.heaps[type], heap);
   VKRMemory_Free(dev, &b);
   EXPECT_EQ(dev->gpuMemory.heaps[type], nullptr);
   EXPECT_EQ(dev->gpuMemory.physicalAllocCount - base.physicalAllocCount, 0u);
   EXPECT_EQ(dev->gpuMemory.physicalBytes - base.physicalBytes, 0u);
   EXPECT_EQ(dev->gpuMemory.logicalAllocCount - base.logicalAllocCount, 0u);
   // The peak stays after the frees: two heap ranges, the oversized block and the forced one make
   // four.
   EXPECT_EQ(dev->gpuMemory.logicalAllocCountMax, base.logicalAllocCount + 4u);
   // A lower bound, as the 256-byte request is left out.
   EXPECT_GE(dev->gpuMemory.logicalBytesMax, base.logicalBytes + 2 * 4096 + bigSize);
}

TEST_F(MemoryTest, NoFittingTypeLeavesAnEmptyRecord)
{
   const uint32 before = dev->gpuMemory.logicalAllocCount;
   // Vulkan does not allow a memory type to be both protected and host visible, so this request
   // fails on any device.
   VkMemoryPropertyFlags flags = VK_MEMORY_PROPERTY_PROTECTED_BIT | HV;
   VKRMemoryAllocation a;
   // Garbage in the record shows that the failing call itself zeroes it.
   memset(&a, 0xab, sizeof a);
   EXPECT_EQ(VKRMemory_Allocate(dev, Buffer(64), VK_NULL_HANDLE, FALSE, nullptr, &flags, &a),
             VK_ERROR_OUT_OF_HOST_MEMORY);
   VKRMemoryAllocation zero = {};
   EXPECT_EQ(memcmp(&a, &zero, sizeof a), 0);
   EXPECT_EQ(dev->gpuMemory.logicalAllocCount, before);
}

}  // namespace
