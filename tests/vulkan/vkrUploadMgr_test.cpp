/*
 * The upload manager on the software device: aligned reservations that fit
 * exactly or fail by one byte, the shared mapping of a heap, and the
 * contents that reach the buffer.
 */
#include "renderers/vulkan/vkrMemory.h"
#include "renderers/vulkan/vkrUploadMgr.h"
#include "tests/vulkan/vkTestEnv.h"

#include <vector>

namespace {

using vktest::VulkanEnv;

// Each test opens a device, makes real buffers with Buffer() and drives one or two upload managers
// over them. The tests follow three things together: the offset handed out, the manager's mapped
// pointer and the map count of the heap behind the buffer. A successful upload leaves the memory
// mapped, so a test ends its run with an unmap or with an upload that fails and unmaps by itself.
// The buffers stay in the fixture until TearDown, which releases them while the device is still
// there.
class UploadTest : public vktest::DeviceEnv {
protected:
   void SetUp() override
   {
      DeviceEnv::SetUp();
      OpenDevice();
   }
   void TearDown() override
   {
      // Destroying a buffer and freeing its memory both need dev, so this runs before the base
      // class tears down.
      for (Target &t : targets) {
         VK.DestroyBuffer(dev->device, t.target.buffer, nullptr);
         VKRMemory_Free(dev, &t.allocation);
      }
      DeviceEnv::TearDown();
   }

   // The target points at the allocation beside it, so an element must not move once Buffer() has
   // filled it.
   struct Target {
      VKRUploadTarget target;
      VKRMemoryAllocation allocation;
   };

   /* A host-visible buffer of `size` bytes in a heap (or its own block when forced). */
   VKRUploadTarget *Buffer(uint32 size, Bool dedicated = FALSE)
   {
      // Room for eight keeps the returned pointers and the inner allocation pointers valid. A
      // ninth buffer in one test would reallocate the vector and leave them dangling.
      targets.reserve(8);
      targets.push_back({});
      Target &t = targets.back();
      VkBufferCreateInfo info = {};
      info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
      info.size = size;
      info.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
      // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
      // function has to return a pointer.
      EXPECT_EQ(VK.CreateBuffer(dev->device, &info, nullptr, &t.target.buffer), VK_SUCCESS);
      VkMemoryPropertyFlags flags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
      EXPECT_EQ(VKRMemory_Allocate(dev, t.target.buffer, VK_NULL_HANDLE, dedicated, nullptr,
                                   &flags, &t.allocation),
                VK_SUCCESS);
      // A heap can hold several buffers, so each is bound at its own offset in the shared memory.
      EXPECT_EQ(VK.BindBufferMemory(dev->device, t.target.buffer, t.allocation.memory,
                                    t.allocation.offset),
                VK_SUCCESS);
      // Not a real surface, just an address unique to this target; the tests only compare it with
      // what the manager hands back.
      t.target.surface = reinterpret_cast<VKRSurface *>(&t);
      t.target.allocation = &t.allocation;
      t.target.memoryProperties = flags;
      t.target.size = size;
      return &t.target;
   }

   std::vector<Target> targets;
};

TEST_F(UploadTest, AlignedUploadsFitExactlyAndOneByteMoreFails)
{
   VKRUploadTarget *target = Buffer(1024);
   VKRUploadMgr mgr = {};
   VKRUploadMgr_Init(&mgr, dev, target, 256);
   std::vector<uint8> data(1024);
   for (uint32 i = 0; i < data.size(); i++) {
      // The step of 7 makes bytes repeat only after 256, so the second upload's source starts with
      // 16 * 7 + 1 = 113 and not with 1 like the first.
      data[i] = (uint8)(i * 7 + 1);
   }
   VKRSurface *out = nullptr;
   // A start value that no aligned offset can equal, so the 0 expected below must have been
   // written by the call.
   uint32 offset = 99;

   ASSERT_TRUE(VKRUploadMgr_Upload(&mgr, data.data(), 16, &out, &offset));
   EXPECT_EQ(out, target->surface);
   EXPECT_EQ(offset, 0u);
   ASSERT_NE(mgr.mapped, nullptr);
   EXPECT_EQ(target->allocation->heap->mapCount, 1);
   /* The next one starts at the alignment: 1024 - 256 bytes remain. */
   ASSERT_TRUE(VKRUploadMgr_Upload(&mgr, data.data() + 16, 768, &out, &offset));
   // The end of the first upload, 16, rounds up to 256, and 256 + 768 = 1024 fills the buffer to
   // its last byte.
   EXPECT_EQ(offset, 256u);
   EXPECT_EQ(memcmp(mgr.mapped, data.data(), 16), 0);
   EXPECT_EQ(memcmp(mgr.mapped + 256, data.data() + 16, 768), 0);

   /* Full: one byte fails, unmaps and leaves the offset. */
   EXPECT_FALSE(VKRUploadMgr_Upload(&mgr, data.data(), 1, &out, &offset));
   EXPECT_EQ(mgr.mapped, nullptr);
   EXPECT_EQ(mgr.offset, 1024u);
   EXPECT_EQ(target->allocation->heap->mapCount, 0);
   EXPECT_EQ(target->allocation->heap->mapAddr, nullptr);

   /* Started again: the whole buffer fits, one byte more does not. */
   VKRUploadMgr_Init(&mgr, dev, target, 256);
   EXPECT_TRUE(VKRUploadMgr_Reserve(&mgr, 1024, &out, &offset));
   EXPECT_FALSE(VKRUploadMgr_Reserve(&mgr, 1, &out, &offset));
   // The reservation above used up the buffer, so the manager starts over before the full-size
   // upload.
   VKRUploadMgr_Init(&mgr, dev, target, 256);
   EXPECT_TRUE(VKRUploadMgr_Upload(&mgr, data.data(), 1024, &out, &offset));
   EXPECT_EQ(offset, 0u);
   VKRUploadMgr_Unmap(&mgr);

   /* No target: nothing to reserve. */
   VKRUploadMgr_Init(&mgr, dev, nullptr, 256);
   EXPECT_FALSE(VKRUploadMgr_Reserve(&mgr, 4, &out, &offset));
}

TEST_F(UploadTest, BuffersOfOneHeapShareItsMapping)
{
   VKRUploadTarget *a = Buffer(512);
   VKRUploadTarget *b = Buffer(512);
   // With separate heaps each count would stop at 1 and the test would say nothing about sharing.
   ASSERT_EQ(a->allocation->heap, b->allocation->heap);
   VKRMemoryHeap *heap = a->allocation->heap;
   VKRUploadMgr ma = {};
   VKRUploadMgr mb = {};
   VKRUploadMgr_Init(&ma, dev, a, 64);
   VKRUploadMgr_Init(&mb, dev, b, 64);
   const uint32 x = 0x11223344;
   const uint32 y = 0x55667788;
   VKRSurface *out;
   uint32 offset;
   ASSERT_TRUE(VKRUploadMgr_Upload(&ma, &x, 4, &out, &offset));
   ASSERT_TRUE(VKRUploadMgr_Upload(&mb, &y, 4, &out, &offset));
   // Vulkan forbids mapping memory that is already mapped, so the second manager joins the first
   // mapping and raises its count.
   EXPECT_EQ(heap->mapCount, 2);
   EXPECT_EQ(ma.mapped, static_cast<uint8 *>(heap->mapAddr) + a->allocation->offset);
   EXPECT_EQ(mb.mapped, static_cast<uint8 *>(heap->mapAddr) + b->allocation->offset);

   /* Releasing one keeps the other's address valid. */
   VKRUploadMgr_Unmap(&ma);
   EXPECT_EQ(heap->mapCount, 1);
   ASSERT_NE(heap->mapAddr, nullptr);
   uint32 read = 0;
   memcpy(&read, mb.mapped, 4);
   EXPECT_EQ(read, y);
   VKRUploadMgr_Unmap(&mb);
   EXPECT_EQ(heap->mapCount, 0);
   EXPECT_EQ(heap->mapAddr, nullptr);
}

TEST_F(UploadTest, DedicatedBufferMapsItsOwnMemory)
{
   VKRUploadTarget *t = Buffer(256, TRUE);
   // Without a heap there is no shared count, and the manager has to map the allocation's own
   // memory.
   ASSERT_EQ(t->allocation->heap, nullptr);
   VKRUploadMgr mgr = {};
   VKRUploadMgr_Init(&mgr, dev, t, 16);
   const uint64 v = 0x0102030405060708ull;
   VKRSurface *out;
   uint32 offset;
   ASSERT_TRUE(VKRUploadMgr_Upload(&mgr, &v, 8, &out, &offset));
   ASSERT_TRUE(VKRUploadMgr_Upload(&mgr, &v, 8, &out, &offset));
   // The first 8 bytes end at 8, which rounds up to the alignment of 16.
   EXPECT_EQ(offset, 16u);
   EXPECT_EQ(memcmp(mgr.mapped + 16, &v, 8), 0);
   VKRUploadMgr_Unmap(&mgr);
   EXPECT_EQ(mgr.mapped, nullptr);
}

}  // namespace
