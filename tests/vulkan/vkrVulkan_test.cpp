/*
 * The loader binding and the dispatch page, against the system loader and
 * the software device.
 */
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrVulkan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Follows the dispatch page VK through its steps: bind, instance fill, device fill and unbind,
// counting the filled slots after a step and comparing with a sum such as 4 global plus 18
// instance entries. The fixture binds before a test and unbinds after it, first destroying the
// device and instance that the test left in its members. Order matters: a device can be created
// just after the instance fill, because the calls for it come from that fill. The helpers read VK
// as raw memory, so a stray entry shows up as well as a lacking one.
const VkAllocationCallbacks kSomeCallbacks = {};

/* Non-NULL entries among slots [first, last]. */
uint32
CountFilled(uint32 first, uint32 last)
{
   // Counts start at slot 1 in the tests because slot 0 holds the allocator, which would add one
   // whenever callbacks are given.
   void *const *slots = reinterpret_cast<void *const *>(&VK);
   uint32 n = 0;
   for (uint32 i = first; i <= last; i++) {
      n += slots[i] != nullptr ? 1 : 0;
   }
   return n;
}

bool
TailIsZero()
{
   const uint8 *page = reinterpret_cast<const uint8 *>(&VK);
   // The scan starts at the first byte behind the last slot: with 8-byte pointers and a last slot
   // of 150 that would be byte 1208.
   for (size_t i = (VKR_VULKAN_LAST_SLOT + 1) * sizeof(void *); i < sizeof VK; i++) {
      if (page[i] != 0) {
         return false;
      }
   }
   return true;
}

class LoaderTest : public testing::Test {
protected:
   void SetUp() override
   {
      // This style runs the test again from its start in a new process, so the child does its own
      // SetUp instead of forking a process in which the driver may have threads.
      GTEST_FLAG_SET(death_test_style, "threadsafe");
      ASSERT_TRUE(VKRVulkan_Init(&kSomeCallbacks));
   }
   void TearDown() override
   {
      // Vulkan wants the device gone before its instance, and both calls go through VK, so they
      // come before the unbind. A test that destroys its instance itself must reset the member, or
      // it would be destroyed twice here.
      if (device != VK_NULL_HANDLE) {
         VK.DestroyDevice(device, nullptr);
      }
      if (instance != VK_NULL_HANDLE) {
         VK.DestroyInstance(instance, nullptr);
      }
      VKRVulkan_Exit();
   }

   /* An instance with the extensions the renderer asks for; surface on request. */
   void CreateInstance(bool surface)
   {
      std::vector<const char *> names = { "VK_KHR_get_physical_device_properties2" };
      if (surface) {
         names.push_back("VK_KHR_surface");
      }
      VkApplicationInfo app = {};
      app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
      app.apiVersion = VK_API_VERSION_1_1;
      VkInstanceCreateInfo info = {};
      info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
      info.pApplicationInfo = &app;
      info.enabledExtensionCount = (uint32)names.size();
      info.ppEnabledExtensionNames = names.data();
      ASSERT_EQ(VK.CreateInstance(&info, nullptr, &instance), VK_SUCCESS);
   }

   /* A device of the first physical device with the given extensions. */
   void CreateDevice(const std::vector<const char *> &names)
   {
      // Room for one handle: with several devices the call returns VK_INCOMPLETE and still fills
      // the first, and with none count becomes 0 and the check below stops.
      uint32 count = 1;
      VkPhysicalDevice phys = VK_NULL_HANDLE;
      VkResult r = VK.EnumeratePhysicalDevices(instance, &count, &phys);
      ASSERT_TRUE(r == VK_SUCCESS || r == VK_INCOMPLETE);
      ASSERT_EQ(count, 1u);
      float priority = 1.0f;
      // Zeroing leaves queueFamilyIndex at 0, so the single queue comes from the first family.
      VkDeviceQueueCreateInfo queue = {};
      queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
      queue.queueCount = 1;
      queue.pQueuePriorities = &priority;
      VkDeviceCreateInfo info = {};
      info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
      info.queueCreateInfoCount = 1;
      info.pQueueCreateInfos = &queue;
      info.enabledExtensionCount = (uint32)names.size();
      info.ppEnabledExtensionNames = names.data();
      ASSERT_EQ(VK.CreateDevice(phys, &info, nullptr, &device), VK_SUCCESS);
   }

   VkInstance instance = VK_NULL_HANDLE;
   VkDevice device = VK_NULL_HANDLE;
};

TEST_F(LoaderTest, InitBindsOnlyTheGlobalLevel)
{
   EXPECT_TRUE(VKRVulkan_IsBound());
   EXPECT_EQ(VK.allocator, &kSomeCallbacks);
   EXPECT_NE(VK.GetInstanceProcAddr, nullptr);
   EXPECT_NE(VK.CreateInstance, nullptr);
   EXPECT_NE(VK.EnumerateInstanceExtensionProperties, nullptr);
   EXPECT_NE(VK.EnumerateInstanceLayerProperties, nullptr);
   // The four entries checked above account for the whole count, so nothing of the later levels is
   // bound yet.
   EXPECT_EQ(CountFilled(1, VKR_VULKAN_LAST_SLOT), 4u);
   EXPECT_TRUE(TailIsZero());
}

TEST_F(LoaderTest, EveryStartClearsThePage)
{
   CreateInstance(true);
   VKRDeviceExtensions ext = {};
   // The flag must match the extension enabled on the instance, which is what makes the five
   // surface entries resolvable.
   ext.surface = 1;
   ASSERT_TRUE(VKRVulkan_LoadInstanceProcs(instance, &ext));
   EXPECT_EQ(CountFilled(1, VKR_VULKAN_LAST_SLOT), 4u + 18u + 5u);
   VK.DestroyInstance(instance, nullptr);
   instance = VK_NULL_HANDLE;
   VKRVulkan_Exit();
   EXPECT_FALSE(VKRVulkan_IsBound());

   ASSERT_TRUE(VKRVulkan_Init(nullptr));
   EXPECT_EQ(VK.allocator, nullptr);
   // Down from 27 to 4: nothing of the previous instance survives a new start.
   EXPECT_EQ(CountFilled(1, VKR_VULKAN_LAST_SLOT), 4u);
}

/* Instance level with and without the surface group; other groups are device level. */
TEST_F(LoaderTest, InstanceLevelFollowsTheSurfaceFlag)
{
   struct Case {
      bool surface;
      uint32 filled;
   };
   for (Case c : { Case{ false, 4u + 18u }, Case{ true, 4u + 18u + 5u } }) {
      SCOPED_TRACE(c.surface);
      // The second round finds the first round's instance, which has to go while its destroy entry
      // is still bound.
      if (instance != VK_NULL_HANDLE) {
         VK.DestroyInstance(instance, nullptr);
         instance = VK_NULL_HANDLE;
      }
      VKRVulkan_Exit();
      ASSERT_TRUE(VKRVulkan_Init(nullptr));
      CreateInstance(c.surface);
      VKRDeviceExtensions ext = {};
      ext.surface = c.surface;
      ASSERT_TRUE(VKRVulkan_LoadInstanceProcs(instance, &ext));
      EXPECT_EQ(CountFilled(1, VKR_VULKAN_LAST_SLOT), c.filled);
      EXPECT_EQ(VK.DestroySurfaceKHR != nullptr, c.surface);
      EXPECT_EQ(VK.GetPhysicalDeviceSurfaceSupportKHR != nullptr, c.surface);
      EXPECT_NE(VK.GetPhysicalDeviceProperties2KHR, nullptr);
      EXPECT_NE(VK.GetDeviceProcAddr, nullptr);
      EXPECT_EQ(VK.CreateDebugUtilsMessengerEXT, nullptr);
      EXPECT_EQ(VK.CreateDevice != nullptr, true);
      EXPECT_TRUE(TailIsZero());
   }
}

TEST_F(LoaderTest, DeviceLevelUnconditionalAndChosenGroups)
{
   CreateInstance(false);
   VKRDeviceExtensions ext = {};
   ASSERT_TRUE(VKRVulkan_LoadInstanceProcs(instance, &ext));
   CreateDevice({ "VK_EXT_transform_feedback", "VK_EXT_extended_dynamic_state",
                  "VK_EXT_line_rasterization", "VK_KHR_swapchain" });
   ext.transformFeedback = 1;
   ext.extendedDynamicState = 1;
   ext.lineRasterization = 1;
   ext.swapchain = 1;
   ASSERT_TRUE(VKRVulkan_LoadDeviceProcs(device, &ext));

   // The 22 entries from before, 100 unconditional ones and 14 from the four chosen groups make
   // 136.
   EXPECT_EQ(CountFilled(1, VKR_VULKAN_LAST_SLOT), 4u + 18u + 100u + 6u + 2u + 1u + 5u);
   EXPECT_NE(VK.CmdDrawIndirectByteCountEXT, nullptr);
   EXPECT_NE(VK.CmdSetFrontFaceEXT, nullptr);
   EXPECT_NE(VK.CmdSetLineStippleEXT, nullptr);
   EXPECT_NE(VK.QueuePresentKHR, nullptr);
   EXPECT_NE(VK.WaitForFences, nullptr);
   EXPECT_NE(VK.AllocateCommandBuffers, nullptr);
   EXPECT_EQ(VK.CmdBeginRenderingKHR, nullptr);
   EXPECT_EQ(VK.GetMemoryFdKHR, nullptr);
   EXPECT_EQ(VK.CreateSamplerYcbcrConversionKHR, nullptr);
   EXPECT_EQ(VK.SetDebugUtilsObjectNameEXT, nullptr);
   EXPECT_EQ(CountFilled(VKR_VULKAN_RESERVED_FIRST, VKR_VULKAN_RESERVED_LAST), 0u);
   EXPECT_TRUE(TailIsZero());
}

// The volatile store has to be carried out though nobody reads it; a plain one could be dropped
// and the death check would then see no fault.
void
WriteSlot()
{
   *reinterpret_cast<void *volatile *>(&VK.CreateInstance) = nullptr;
}

void
WriteAllocator()
{
   *reinterpret_cast<const void *volatile *>(&VK.allocator) = nullptr;
}

/* Between fills the page is read-only: every write faults. */
TEST_F(LoaderTest, PageIsReadOnlyAfterEachFill)
{
   // The write happens in a child process, so this process keeps its page intact for the steps
   // below. The empty pattern accepts whatever the child prints.
   EXPECT_DEATH(WriteSlot(), "");
   EXPECT_DEATH(WriteAllocator(), "");
   CreateInstance(false);
   VKRDeviceExtensions ext = {};
   ASSERT_TRUE(VKRVulkan_LoadInstanceProcs(instance, &ext));
   EXPECT_DEATH(WriteSlot(), "");
   CreateDevice({});
   ASSERT_TRUE(VKRVulkan_LoadDeviceProcs(device, &ext));
   // Repeated after the device fill, since a fill has to make the page writable and must close it
   // again.
   EXPECT_DEATH(WriteSlot(), "");
}

/* A group whose extension the device lacks fails the step at its first entry. */
TEST_F(LoaderTest, MissingDeviceEntryFailsTheStep)
{
   CreateInstance(false);
   VKRDeviceExtensions ext = {};
   ASSERT_TRUE(VKRVulkan_LoadInstanceProcs(instance, &ext));
   CreateDevice({});
   ext.samplerYcbcrConversion = 1; /* the software device has no such extension */
   EXPECT_FALSE(VKRVulkan_LoadDeviceProcs(device, &ext));
}

}  // namespace
