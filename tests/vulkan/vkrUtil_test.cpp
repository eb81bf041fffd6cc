/*
 * The value formatter of the Vulkan renderer's log lines.
 */
#include "renderers/vulkan/vkrUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// These tests call the renderer's helpers directly and open no device: result texts, pNext chains,
// the result check, the splitting of buffer-image copies and the tables from accesses and layouts
// to stage masks. Most compare return values or filled structures with worked-out numbers. Where a
// helper ends the process on a bad request, a death test runs the call in a child process and
// matches the text it prints.
TEST(ResultTextTest, ValuesPrintAsTheir32BitPattern)
{
   struct Case {
      uint32 value;
      const char *text;
   };
   // Errors are negative, so device lost, -4, prints as 0xfffffffc. Small values get no leading
   // zeros, and the last two cases lie on either side of the sign bit.
   const Case cases[] = {
      { VK_SUCCESS, "0x0" },
      { (uint32)VK_ERROR_DEVICE_LOST, "0xfffffffc" },
      { (uint32)VK_ERROR_OUT_OF_HOST_MEMORY, "0xffffffff" },
      { (uint32)VK_INCOMPLETE, "0x5" },
      { (uint32)VK_ERROR_UNKNOWN, "0xfffffff3" },
      { (uint32)VK_FORMAT_G8B8G8R8_422_UNORM, "0x3b9d2b60" },
      { 0x7fffffffu, "0x7fffffff" },
      { 0x80000000u, "0x80000000" },
   };
   for (const Case &c : cases) {
      EXPECT_STREQ(VKRUtil_ResultToString(c.value), c.text);
   }
}

/* Four texts stay valid together; the fifth call reuses the first buffer. */
TEST(ResultTextTest, FourRotatingBuffers)
{
   const char *t[5];
   for (uint32 i = 0; i < 5; i++) {
      t[i] = VKRUtil_ResultToString(0x10 + i);
   }
   EXPECT_STREQ(t[1], "0x11");
   EXPECT_STREQ(t[2], "0x12");
   EXPECT_STREQ(t[3], "0x13");
   EXPECT_STREQ(t[4], "0x14");
   EXPECT_EQ(t[4], t[0]);
   // The first pointer held 0x10 and now reads the fifth value. A caller that needs a text for
   // longer than three further calls has to copy it.
   EXPECT_STREQ(t[0], "0x14");
   EXPECT_NE(t[1], t[2]);
   EXPECT_NE(t[2], t[3]);
   EXPECT_NE(t[1], t[3]);
}

// The two fields that every extensible Vulkan structure starts with. As nothing follows them here,
// the helper may touch no more than this header.
struct Link {
   VkStructureType sType;
   void *pNext;
};

TEST(PushNextTest, InsertsRightAfterTheHead)
{
   Link head = { VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, nullptr };
   Link a = { VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_FEATURES_EXT, nullptr };
   Link b = { VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT, nullptr };
   VKRUtil_PushNext(&head, &a);
   VKRUtil_PushNext(&head, &b);
   // The chain goes from head to a, then from head through b to a. The head stays first because it
   // is the structure handed to Vulkan, while the order behind it carries no meaning.
   EXPECT_EQ(head.pNext, &b);
   EXPECT_EQ(b.pNext, &a);
   EXPECT_EQ(a.pNext, nullptr);
}

TEST(PushNextDeathTest, StructureAlreadyInAChain)
{
   // This style starts the test binary afresh for the dying statement instead of going on from a
   // plain fork, which matters when other threads may be running.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   Link head = { VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, nullptr };
   Link other = { VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, nullptr };
   // Inserting this link would overwrite its pNext and lose the structure behind it, so the call
   // has to stop instead.
   Link a = { VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_FEATURES_EXT, &other };
   EXPECT_DEATH(VKRUtil_PushNext(&head, &a), "VERIFY .*vkrUtil.cpp");
}

}  // namespace

/*
 * A checked call: errors end the process with the call's own text and the
 * check's position; success and non-error results come back unchanged.
 */
TEST(CheckTest, ErrorsEndTheProcessWithTheCallText)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EQ(VKRUtil_Check(VK_SUCCESS, "VK.CreateFence(device, &create, VK.allocator, &fence)",
                           __FILE__, __LINE__),
             VK_SUCCESS);
   // VK_INCOMPLETE is 5, a positive status and not an error, so the caller gets it back to act on.
   EXPECT_EQ(VKRUtil_Check(VK_INCOMPLETE, "VK.EnumerateInstanceLayerProperties(&count, props)",
                           __FILE__, __LINE__),
             VK_INCOMPLETE);
   // The pattern is a regular expression, hence the escaped dots and parentheses. The group with
   // the newline skips whatever is printed between the message and the VERIFY line, which must
   // name the file and line passed in.
   EXPECT_DEATH(VKRUtil_Check(VK_ERROR_DEVICE_LOST,
                              "VK.CreateFence(device, &create, VK.allocator, &fence)", "here.cpp",
                              42),
                "Vulkan Renderer: VK\\.CreateFence\\(device, &create, VK\\.allocator, &fence\\) "
                "call failed, result = 0xfffffffc\n(.|\n)*VERIFY here\\.cpp:42 ");
}

/* Buffer-image regions: planes and packed depth-stencil split, plain formats do not. */
TEST(CopyRegionTest, PlanesAndDepthStencilSplit)
{
   const VkImageAspectFlags p01 = VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT;
   const VkImageAspectFlags p012 = p01 | VK_IMAGE_ASPECT_PLANE_2_BIT;
   const VkImageAspectFlags ds = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
   struct Expect {
      VkImageAspectFlags aspect;
      VkDeviceSize offset;
      uint32 width, height;
      int32 x, y;
      // Counted in texels, not bytes; 0 tells Vulkan that rows are packed to the width of the
      // copied region.
      uint32 rowLength;
   };
   struct Case {
      const char *what;
      VkFormat format;
      VkImageAspectFlags aspect;
      int32 x, y;
      uint32 width, height, rowLength;
      VkDeviceSize offset;
      std::vector<Expect> regions;
   };
   // Plane 1 starts after the luma bytes: 64 * 32 = 2048, and in the three-plane case plane 2
   // follows 32 * 16 bytes later at 2560. In the unaligned case luma takes 10 * 4 = 40 bytes from
   // offset 1 and ends at 41, so plane 1 moves up to 44, the next multiple of 4, with position,
   // size and row length halved. The packed depth-stencil case puts stencil behind 16 * 16 depth
   // words of 4 bytes, at 1024.
   const Case cases[] = {
      { "two-plane 4:2:0", VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, p01, 0, 0, 64, 32, 0, 0,
        { { VK_IMAGE_ASPECT_PLANE_0_BIT, 0, 64, 32, 0, 0, 0 },
          { VK_IMAGE_ASPECT_PLANE_1_BIT, 2048, 32, 16, 0, 0, 0 } } },
      { "two-plane 4:2:0 with a row length and an unaligned offset",
        VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, p01, 4, 2, 8, 4, 10, 1,
        { { VK_IMAGE_ASPECT_PLANE_0_BIT, 1, 8, 4, 4, 2, 10 },
          { VK_IMAGE_ASPECT_PLANE_1_BIT, 44, 4, 2, 2, 1, 5 } } },
      { "three-plane 4:2:0", VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, p012, 0, 0, 64, 32, 0, 0,
        { { VK_IMAGE_ASPECT_PLANE_0_BIT, 0, 64, 32, 0, 0, 0 },
          { VK_IMAGE_ASPECT_PLANE_1_BIT, 2048, 32, 16, 0, 0, 0 },
          { VK_IMAGE_ASPECT_PLANE_2_BIT, 2560, 32, 16, 0, 0, 0 } } },
      { "two-plane 4:2:2 halves x only", VK_FORMAT_G8_B8R8_2PLANE_422_UNORM, p01, 0, 0, 16, 8,
        0, 0,
        { { VK_IMAGE_ASPECT_PLANE_0_BIT, 0, 16, 8, 0, 0, 0 },
          { VK_IMAGE_ASPECT_PLANE_1_BIT, 128, 8, 8, 0, 0, 0 } } },
      { "packed depth-stencil", VK_FORMAT_D24_UNORM_S8_UINT, ds, 0, 0, 16, 16, 0, 0,
        { { VK_IMAGE_ASPECT_DEPTH_BIT, 0, 16, 16, 0, 0, 0 },
          { VK_IMAGE_ASPECT_STENCIL_BIT, 1024, 16, 16, 0, 0, 0 } } },
      { "colour", VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT, 3, 5, 7, 9, 0, 12,
        { { VK_IMAGE_ASPECT_COLOR_BIT, 12, 7, 9, 3, 5, 0 } } },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      VkBufferImageCopy r[VKR_MAX_COPY_REGIONS];
      uint32 n = VKRUtil_BuildBufferImageRegions(c.format, c.aspect, 0, 0, c.x, c.y, 0, c.width,
                                                 c.height, 1, c.offset, c.rowLength, 0, r);
      // Fatal on a mismatch, because the loop indexes the expected regions by n and would run past
      // them if n were larger.
      ASSERT_EQ(n, c.regions.size());
      for (uint32 i = 0; i < n; i++) {
         SCOPED_TRACE(i);
         const Expect &e = c.regions[i];
         EXPECT_EQ(r[i].imageSubresource.aspectMask, e.aspect);
         EXPECT_EQ(r[i].imageSubresource.layerCount, 1u);
         EXPECT_EQ(r[i].bufferOffset, e.offset);
         EXPECT_EQ(r[i].imageExtent.width, e.width);
         EXPECT_EQ(r[i].imageExtent.height, e.height);
         EXPECT_EQ(r[i].imageExtent.depth, 1u);
         EXPECT_EQ(r[i].imageOffset.x, e.x);
         EXPECT_EQ(r[i].imageOffset.y, e.y);
         EXPECT_EQ(r[i].bufferRowLength, e.rowLength);
      }
   }
}

TEST(CopyRegionTest, RefusedRequests)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   VkBufferImageCopy r[VKR_MAX_COPY_REGIONS];
   const VkImageAspectFlags p01 = VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT;
   /* Odd width of a plane copy, plane 2 of a two-plane format, stencil of a plain depth format. */
   EXPECT_DEATH(VKRUtil_BuildBufferImageRegions(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, p01, 0, 0,
                                                0, 0, 0, 63, 32, 1, 0, 0, 0, r),
                "VERIFY");
   EXPECT_DEATH(VKRUtil_BuildBufferImageRegions(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM,
                                                p01 | VK_IMAGE_ASPECT_PLANE_2_BIT, 0, 0, 0, 0,
                                                0, 64, 32, 1, 0, 0, 0, r),
                "VERIFY");
   EXPECT_DEATH(VKRUtil_BuildBufferImageRegions(
                   VK_FORMAT_D16_UNORM, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT,
                   0, 0, 0, 0, 0, 16, 16, 1, 0, 0, 0, r),
                "VERIFY");
   // This format has a single plane but stores two texels in one block, so a width of 7 would cut
   // the last block in half.
   EXPECT_DEATH(VKRUtil_BuildBufferImageRegions(VK_FORMAT_G8B8G8R8_422_UNORM,
                                                VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 0, 0, 0, 7, 4,
                                                1, 0, 0, 0, r),
                "VERIFY");
}

TEST(AccessTableTest, StagesAndLayouts)
{
   // Shader reads can happen in the vertex, both tessellation, geometry and fragment stages, 0xf8,
   // and in compute, 0x800.
   EXPECT_EQ(VKRUtil_AccessToStages(VK_ACCESS_SHADER_READ_BIT), 0x8f8u);
   EXPECT_EQ(VKRUtil_AccessToStages(VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_READ_BIT_EXT), 0x2u);
   // Stages of combined accesses are joined: transfer 0x1000 and host 0x4000.
   EXPECT_EQ(VKRUtil_AccessToStages(VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_HOST_READ_BIT),
             0x5000u);
   // Index reads give vertex input, 0x4, and a general memory write gives all graphics stages,
   // 0x8000.
   EXPECT_EQ(VKRUtil_AccessToStages(VK_ACCESS_INDEX_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT),
             0x8004u);
   // The general layout covers shader, colour, depth-stencil and transfer reads and writes, bits
   // 0x20 to 0x1000, but no host access.
   EXPECT_EQ(VKRUtil_LayoutToAccess(VK_IMAGE_LAYOUT_GENERAL), 0x1fe0u);
   // Depth may be sampled or tested while stencil is written: shader read 0x20, depth-stencil read
   // 0x200 and write 0x400.
   EXPECT_EQ(VKRUtil_LayoutToAccess(VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL),
             0x620u);
   // An undefined layout has no earlier contents to wait for, so it maps to the top of the pipe.
   EXPECT_EQ(VKRUtil_LayoutToStages(VK_IMAGE_LAYOUT_UNDEFINED), 0x1u);
   // The shader stages, 0x8f8, plus the early and late fragment tests, 0x300, since a read-only
   // depth image can be sampled and tested.
   EXPECT_EQ(VKRUtil_LayoutToStages(VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL), 0xbf8u);
   EXPECT_EQ(VKRUtil_LayoutToStages(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL), 0x1000u);
}
