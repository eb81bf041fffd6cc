/*
 * The renderer record's tables and the host allocation callbacks, without
 * a Vulkan device.
 */
#include "public/qelMemMgr.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "tests/vulkan/vkTestEnv.h"

#include <cstring>

namespace {

using vktest::VulkanEnv;

// VKRenderer is one global record, so the fixture zeroes it on both sides of a test. Without that,
// a pointer or highest id stored by one test would still be there for the next.
class RendererRecordTest : public VulkanEnv {
protected:
   void SetUp() override
   {
      VulkanEnv::SetUp();
      // Comes after the base setup so that the test body begins with empty tables whatever ran
      // before it.
      memset(&VKRenderer, 0, sizeof VKRenderer);
   }
   void TearDown() override
   {
      // Clears the made-up surface pointers before the base teardown runs, so nothing there can
      // come across one and follow it.
      memset(&VKRenderer, 0, sizeof VKRenderer);
      VulkanEnv::TearDown();
   }
};

// Turns a small number into a pointer that is only stored and compared. It addresses no object, so
// it must never be dereferenced.
VKRSurface *
FakeSurface(uintptr_t n)
{
   return reinterpret_cast<VKRSurface *>(n);
}

TEST_F(RendererRecordTest, SurfaceTable)
{
   Start({});
   EXPECT_EQ(VKRenderer_GetSurface(0), nullptr);
   // 70000 does not fit in 16 bits (it would be cut to 4464), so the maxSurfaceId check also shows
   // that ids are kept at full width.
   VKRenderer_SetSurface(70000, FakeSurface(0x10));
   EXPECT_EQ(VKRenderer_GetSurface(70000), FakeSurface(0x10));
   EXPECT_EQ(VKRenderer.maxSurfaceId, 70000u);
   VKRenderer_SetSurface(12, FakeSurface(0x20));
   EXPECT_EQ(VKRenderer.maxSurfaceId, 70000u);
   /* Clearing keeps the highest id: the exit sweep still reaches it. */
   VKRenderer_SetSurface(70000, nullptr);
   EXPECT_EQ(VKRenderer_GetSurface(70000), nullptr);
   EXPECT_EQ(VKRenderer.maxSurfaceId, 70000u);
   // The last valid id; the table is indexed from 0, so VKR_MAX_SURFACES itself is already out of
   // range.
   VKRenderer_SetSurface(VKR_MAX_SURFACES - 1, FakeSurface(0x30));
   EXPECT_EQ(VKRenderer.maxSurfaceId, VKR_MAX_SURFACES - 1);
}

TEST_F(RendererRecordTest, TableBoundsAndOccupiedSlots)
{
   Start({});
   VKRenderer_SetSurface(5, FakeSurface(0x10));
   // A used slot must be cleared with nullptr before it takes another surface. EXPECT_DEATH runs
   // the call in a child process, so the tables of this process stay as they were.
   EXPECT_DEATH(VKRenderer_SetSurface(5, FakeSurface(0x20)), "VERIFY .*vkrRenderer.cpp");
   // The id is checked even when the value is nullptr, so clearing is no way round the bound.
   EXPECT_DEATH(VKRenderer_SetSurface(VKR_MAX_SURFACES, nullptr), "VERIFY .*vkrRenderer.cpp");
   EXPECT_DEATH(VKRenderer_GetSurface(VKR_MAX_SURFACES), "VERIFY .*vkrRenderer.cpp");
   EXPECT_DEATH(VKRenderer_GetContext(VKR_MAX_CONTEXTS), "VERIFY .*vkrRenderer.cpp");
   EXPECT_EQ(VKRenderer_GetContext(VKR_MAX_CONTEXTS - 1), nullptr);
}

TEST_F(RendererRecordTest, AllocationCallbacksUseTheDriverPool)
{
   Start({});
   const VkAllocationCallbacks *cb = VKRenderer_GetAllocationCallbacks();
   EXPECT_EQ(cb->pUserData, nullptr);
   // Asks for 100 bytes at an alignment of 64, so the size is not itself a multiple of the
   // alignment.
   void *p = cb->pfnAllocation(nullptr, 100, 64, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   ASSERT_NE(p, nullptr);
   EXPECT_EQ((uintptr_t)p % 64, 0u);
   // Requires only that something is charged to the pool, not exactly 100 bytes, which leaves room
   // for bookkeeping and padding.
   EXPECT_GT(QELMemMgr_GetPoolActiveSize(QELMMPool_VulkanDriver), 0u);
   cb->pfnFree(nullptr, p);
   // Vulkan allows a null pointer here, so the free callback has to accept it without touching the
   // pool's count.
   cb->pfnFree(nullptr, nullptr);
   EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_VulkanDriver), 0u);
}

TEST_F(RendererRecordTest, ReallocationKeepsAlignmentAndContents)
{
   Start({});
   const VkAllocationCallbacks *cb = VKRenderer_GetAllocationCallbacks();

   /* No old block: an allocation. */
   uint8 *p = static_cast<uint8 *>(
      cb->pfnReallocation(nullptr, nullptr, 64, 16, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
   ASSERT_NE(p, nullptr);
   // Gives each of the 64 old bytes its own value, so that a lost or shifted byte shows up after a
   // reallocation.
   for (uint32 i = 0; i < 64; i++) {
      p[i] = (uint8)i;
   }
   /* Growing with a large alignment that a plain reallocation does not give. */
   for (size_t alignment : { (size_t)16, (size_t)256, (size_t)4096 }) {
      SCOPED_TRACE(alignment);
      // The first pass grows the block from 64 to 5000 bytes; the next two keep the size and only
      // raise the alignment, so the same contents are carried through three calls.
      p = static_cast<uint8 *>(
         cb->pfnReallocation(nullptr, p, 5000, alignment, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ((uintptr_t)p % alignment, 0u);
      // Only the first 64 bytes were ever written; the rest of the 5000 has no defined contents to
      // compare.
      for (uint32 i = 0; i < 64; i++) {
         ASSERT_EQ(p[i], (uint8)i) << i;
      }
   }
   /* Size 0 frees and answers NULL. */
   EXPECT_EQ(cb->pfnReallocation(nullptr, p, 0, 16, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT), nullptr);
   EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_VulkanDriver), 0u);
}

TEST_F(RendererRecordTest, InternalAllocationNotesOncePerProcess)
{
   Start({});
   ClearLog();
   const VkAllocationCallbacks *cb = VKRenderer_GetAllocationCallbacks();
   for (int i = 0; i < 3; i++) {
      cb->pfnInternalAllocation(nullptr, 10, VK_INTERNAL_ALLOCATION_TYPE_EXECUTABLE,
                                VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
      cb->pfnInternalFree(nullptr, 10, VK_INTERNAL_ALLOCATION_TYPE_EXECUTABLE,
                          VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
   }
   std::string text = LogText();
   // Six callback calls are made in three rounds, yet exactly two notes are expected, one for each
   // of the two callbacks. The search finds a first and a second note and then requires that there
   // is no third.
   size_t first = text.find("NOT_TESTED ");
   ASSERT_NE(first, std::string::npos);
   size_t second = text.find("NOT_TESTED ", first + 1);
   ASSERT_NE(second, std::string::npos);
   EXPECT_EQ(text.find("NOT_TESTED ", second + 1), std::string::npos);
   EXPECT_NE(text.find("vkrRenderer.cpp"), std::string::npos);
}

}  // namespace
