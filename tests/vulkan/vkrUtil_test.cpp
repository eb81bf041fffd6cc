/*
 * The value formatter of the Vulkan renderer's log lines.
 */
#include "renderers/vulkan/vkrUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ResultTextTest, ValuesPrintAsTheir32BitPattern)
{
   struct Case {
      uint32 value;
      const char *text;
   };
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
   EXPECT_STREQ(t[0], "0x14");
   EXPECT_NE(t[1], t[2]);
   EXPECT_NE(t[2], t[3]);
   EXPECT_NE(t[1], t[3]);
}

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
   EXPECT_EQ(head.pNext, &b);
   EXPECT_EQ(b.pNext, &a);
   EXPECT_EQ(a.pNext, nullptr);
}

TEST(PushNextDeathTest, StructureAlreadyInAChain)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   Link head = { VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, nullptr };
   Link other = { VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, nullptr };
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
   EXPECT_EQ(VKRUtil_Check(VK_INCOMPLETE, "VK.EnumerateInstanceLayerProperties(&count, props)",
                           __FILE__, __LINE__),
             VK_INCOMPLETE);
   EXPECT_DEATH(VKRUtil_Check(VK_ERROR_DEVICE_LOST,
                              "VK.CreateFence(device, &create, VK.allocator, &fence)", "here.cpp",
                              42),
                "Vulkan Renderer: VK\\.CreateFence\\(device, &create, VK\\.allocator, &fence\\) "
                "call failed, result = 0xfffffffc\n(.|\n)*VERIFY here\\.cpp:42 ");
}
