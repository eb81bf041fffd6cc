/*
 * The command pool's host memory, through its allocation callbacks as a
 * driver calls them: sizes on both sides of every class limit, alignments
 * up to a page, contents kept across a reallocation, and blocks reused
 * once freed.
 */
#include "renderers/vulkan/vkrCommandMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

namespace {

class CommandMemoryTest : public testing::Test {
protected:
   void SetUp() override { VKRCommandMemory_Init(&mem); }
   void TearDown() override { VKRCommandMemory_Exit(&mem); }

   void *Alloc(size_t size, size_t alignment)
   {
      return mem.callbacks.pfnAllocation(mem.callbacks.pUserData, size, alignment,
                                         VK_SYSTEM_ALLOCATION_SCOPE_COMMAND);
   }
   void *Realloc(void *p, size_t size, size_t alignment)
   {
      return mem.callbacks.pfnReallocation(mem.callbacks.pUserData, p, size, alignment,
                                           VK_SYSTEM_ALLOCATION_SCOPE_COMMAND);
   }
   void Free(void *p) { mem.callbacks.pfnFree(mem.callbacks.pUserData, p); }

   VKRCommandMemory mem;
};

/* Every block is aligned, writable to its last byte and apart from every other live block. */
TEST_F(CommandMemoryTest, BlocksAreAlignedAndApart)
{
   const size_t sizes[] = { 0, 1, 31, 32, 33, 100, 1023, 1024, 1025, 5000, 70000 };
   const size_t alignments[] = { 1, 8, 16, 32, 64, 4096 };
   struct Live {
      uint8 *p;
      size_t size;
      uint8 fill;
   };
   std::vector<Live> live;
   uint8 fill = 1;
   for (int round = 0; round < 3; round++) {
      for (size_t size : sizes) {
         for (size_t alignment : alignments) {
            auto *p = static_cast<uint8 *>(Alloc(size, alignment));
            ASSERT_NE(p, nullptr) << size << " " << alignment;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << size << " " << alignment;
            std::memset(p, fill, size);
            live.push_back({ p, size, fill++ });
         }
      }
   }
   EXPECT_EQ(mem.liveBlocks, live.size());
   for (const Live &l : live) {
      for (size_t i = 0; i < l.size; i++) {
         ASSERT_EQ(l.p[i], l.fill) << "a neighbour overwrote a block of " << l.size;
      }
      Free(l.p);
   }
   EXPECT_EQ(mem.liveBlocks, 0u);
   Free(nullptr);
   EXPECT_EQ(mem.liveBlocks, 0u);
}

/* A reallocation keeps the bytes both sizes share, growing or shrinking across classes. */
TEST_F(CommandMemoryTest, ReallocationKeepsTheSharedBytes)
{
   const size_t steps[] = { 8, 24, 32, 40, 1000, 1024, 3000, 100, 16, 2000000, 7 };
   auto *p = static_cast<uint8 *>(Realloc(nullptr, 4, 16));
   ASSERT_NE(p, nullptr);
   size_t size = 4;
   for (size_t i = 0; i < size; i++) {
      p[i] = (uint8)(i * 7);
   }
   for (size_t next : steps) {
      p = static_cast<uint8 *>(Realloc(p, next, 16));
      ASSERT_NE(p, nullptr) << next;
      for (size_t i = 0; i < std::min(size, next); i++) {
         ASSERT_EQ(p[i], (uint8)(i * 7)) << "byte " << i << " after growing to " << next;
      }
      for (size_t i = size; i < next; i++) {
         p[i] = (uint8)(i * 7);
      }
      size = next;
   }
   EXPECT_EQ(mem.liveBlocks, 1u);
   EXPECT_EQ(Realloc(p, 0, 16), nullptr);
   EXPECT_EQ(mem.liveBlocks, 0u);
}

/* Freed blocks come back for the next frame's commands: no new chunk once warm. */
TEST_F(CommandMemoryTest, FreedBlocksAreReused)
{
   auto frame = [&] {
      std::set<void *> blocks;
      std::vector<void *> order;
      for (int i = 0; i < 3000; i++) {
         void *p = Alloc(24 + (i % 5) * 40, 8);
         order.push_back(p);
         blocks.insert(p);
      }
      for (void *p : order) {
         Free(p);
      }
      return blocks;
   };
   const std::set<void *> first = frame();
   const VKRCommandMemoryChunk *chunks = mem.chunks;
   EXPECT_EQ(frame(), first);
   EXPECT_EQ(mem.chunks, chunks);
}

}  // namespace
