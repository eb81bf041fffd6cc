/*
 * The loader binding's failure paths, against a stand-in loader found
 * first on LD_LIBRARY_PATH (RJ_FAKE_LOADER_KIND tells which one).
 */
#include "renderers/vulkan/vkrVulkan.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const VkAllocationCallbacks kSomeCallbacks = {};

std::string
Kind()
{
   const char *k = getenv("RJ_FAKE_LOADER_KIND");
   return k != nullptr ? k : "";
}

TEST(FakeLoaderTest, MissingGlobalEntryFailsQuietlyAndUnbinds)
{
   if (Kind() != "missing-entry") {
      GTEST_SKIP() << "needs the stand-in loader with entries";
   }
   /* A good start first, so that the failed one has a page to clear. */
   unsetenv("RJ_FAKE_VK_MISSING");
   ASSERT_TRUE(VKRVulkan_Init(&kSomeCallbacks));
   VKRVulkan_Exit();

   for (const char *name : { "vkCreateInstance", "vkEnumerateInstanceExtensionProperties",
                             "vkEnumerateInstanceLayerProperties" }) {
      SCOPED_TRACE(name);
      setenv("RJ_FAKE_VK_MISSING", name, 1);
      LogCapture log;
      EXPECT_FALSE(VKRVulkan_Init(&kSomeCallbacks));
      EXPECT_EQ(log.Text(), "");
      EXPECT_FALSE(VKRVulkan_IsBound());
      EXPECT_EQ(VK.allocator, nullptr);
      EXPECT_EQ(VK.EnumerateInstanceLayerProperties, nullptr);
   }

   /* The failed start left nothing behind: the next one binds again. */
   unsetenv("RJ_FAKE_VK_MISSING");
   ASSERT_TRUE(VKRVulkan_Init(nullptr));
   EXPECT_TRUE(VKRVulkan_IsBound());
   EXPECT_NE(VK.EnumerateInstanceLayerProperties, nullptr);
   VKRVulkan_Exit();
   EXPECT_FALSE(VKRVulkan_IsBound());
}

TEST(FakeLoaderTest, LibraryWithoutGetInstanceProcAddr)
{
   if (Kind() != "no-gipa") {
      GTEST_SKIP() << "needs the stand-in loader without vkGetInstanceProcAddr";
   }
   for (int attempt = 0; attempt < 2; attempt++) {
      LogCapture log;
      EXPECT_FALSE(VKRVulkan_Init(nullptr));
      EXPECT_EQ(log.Text(),
                "Vulkan Renderer: Could not find vkGetInstanceProcAddr in libvulkan.so.1\n");
      EXPECT_FALSE(VKRVulkan_IsBound());
   }
}

}  // namespace
