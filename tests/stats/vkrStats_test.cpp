/*
 * The timing wrappers of the Vulkan dispatch page, over stand-in entries
 * written into the page (no driver is called).
 */
#include "main/qelLocks.h"
#include "main/qelStats.h"
#include "renderers/vulkan/vkrStats.h"
#include "renderers/vulkan/vkrVulkan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

int gDraws;
// A result other than success, so the test can tell that the wrapper hands back what the entry
// returned and not a default.
VkResult gSubmitResult = VK_ERROR_DEVICE_LOST;

// Each argument is checked against a different value, so a wrapper that dropped or swapped two of
// them would fail here.
void VKAPI_PTR
FakeCmdDraw(VkCommandBuffer, uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex,
            uint32_t firstInstance)
{
   EXPECT_EQ(vertexCount, 3u);
   EXPECT_EQ(instanceCount, 1u);
   EXPECT_EQ(firstVertex, 7u);
   EXPECT_EQ(firstInstance, 9u);
   gDraws++;
}

VkResult VKAPI_PTR
FakeQueueSubmit(VkQueue, uint32_t, const VkSubmitInfo *, VkFence)
{
   return gSubmitResult;
}

void VKAPI_PTR
FakeExternalSemaphoreProperties(VkPhysicalDevice, const VkPhysicalDeviceExternalSemaphoreInfo *,
                                VkExternalSemaphoreProperties *)
{
}

const VkAllocationCallbacks kCallbacks = {};

// Returns the live value, so a count read through the pointer changes with later calls. The cast
// holds only for timed statistics; a name that is not registered gives nullptr.
const QELStatTimed *
Stat(const char *name)
{
   for (const QELStatInfo *i = QELStats_RegistryBegin(); i < QELStats_RegistryEnd(); i++) {
      if (i->name != nullptr && strcmp(i->name, name) == 0) {
         return (const QELStatTimed *)i->value;
      }
   }
   return nullptr;
}

// The page accepts writes only between the two QELHost_MemProtect calls and is protected again
// before the wrappers are installed. Slots not assigned here stay null, so a test may call only
// the entries filled in below.
void
FillPage(void)
{
   QELHost_MemProtect(&VK, sizeof VK, FALSE);
   memset((void *)&VK, 0, sizeof VK);
   VK.allocator = &kCallbacks;
   VK.CmdDraw = FakeCmdDraw;
   VK.QueueSubmit = FakeQueueSubmit;
   VK.GetPhysicalDeviceExternalSemaphoreProperties = FakeExternalSemaphoreProperties;
   QELHost_MemProtect(&VK, sizeof VK, TRUE);
}

} // namespace

TEST(VulkanStatsWrappers, InstallWrapsEverySlotButTheUnusedOneAndUninstallRestores)
{
   QELLocks_Init();
   FillPage();
   // A byte copy of the whole page, so the comparison after uninstalling covers every slot and not
   // just the ones filled in.
   std::vector<uint8> before((const uint8 *)&VK, (const uint8 *)&VK + sizeof VK);

   VKRStats_Install();
   // The allocator is data and not an entry point, so installing must leave it as it was.
   EXPECT_EQ(VK.allocator, &kCallbacks);
   EXPECT_NE((void *)VK.QueueSubmit, (void *)FakeQueueSubmit);
   EXPECT_NE((void *)VK.CmdDraw, (void *)FakeCmdDraw);
   /* Slot 101 keeps its entry: a call through it reaches the driver's, never address 0. */
   EXPECT_EQ((void *)VK.GetPhysicalDeviceExternalSemaphoreProperties,
             (void *)FakeExternalSemaphoreProperties);

   const QELStatTimed *draws = Stat("VKR_vkCmdDraw");
   ASSERT_NE(draws, nullptr);
   uint64 drawsBefore = draws->count;
   for (int i = 0; i < 10; i++) {
      VK.CmdDraw(VK_NULL_HANDLE, 3, 1, 7, 9);
   }
   EXPECT_EQ(gDraws, 10);
   EXPECT_EQ(draws->count - drawsBefore, 10u);
   EXPECT_EQ(VK.QueueSubmit(VK_NULL_HANDLE, 0, nullptr, VK_NULL_HANDLE), VK_ERROR_DEVICE_LOST);
   // This count is absolute, unlike the draws above, so it relies on no earlier submit having gone
   // through the wrapper in this process.
   EXPECT_EQ(Stat("VKR_vkQueueSubmit")->count, 1u);

   VKRStats_Uninstall();
   EXPECT_EQ(memcmp(before.data(), &VK, sizeof VK), 0);
   /* A second stop leaves the page alone. */
   VKRStats_Uninstall();
   EXPECT_EQ(memcmp(before.data(), &VK, sizeof VK), 0);
   QELLocks_Exit();
}

TEST(VulkanStatsWrappers, RegistryNamesEveryEntryPointOnce)
{
   uint32 named = 0;
   for (const QELStatInfo *i = QELStats_RegistryBegin(); i < QELStats_RegistryEnd(); i++) {
      if (i->name != nullptr && strncmp(i->name, "VKR_vk", 6) == 0) {
         named++;
         // Comparing with the later records is enough, since a pair of equal names is met at its
         // earlier record.
         for (const QELStatInfo *j = i + 1; j < QELStats_RegistryEnd(); j++) {
            EXPECT_TRUE(j->name == nullptr || strcmp(i->name, j->name) != 0) << i->name;
         }
      }
   }
   /* 160 entry points (all slots but 101) and the two surface calls. */
   EXPECT_EQ(named, 162u);
   EXPECT_EQ(Stat("VKR_vkGetPhysicalDeviceExternalSemaphoreProperties"), nullptr);
   EXPECT_NE(Stat("VKR_vkGetMemoryWin32HandleKHR"), nullptr);
}
