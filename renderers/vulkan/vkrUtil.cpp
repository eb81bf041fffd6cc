/*
 * Stateless helpers of the Vulkan renderer.
 */
#include "renderers/vulkan/vkrUtil.h"

#include "base/log.h"
#include "base/str.h"
#include "base/util.h"
#include "public/qelMemMgr.h"

#include <cstring>

namespace {

#define VKR_RESULT_TEXTS 4u
#define VKR_RESULT_TEXT_SIZE 20u

struct ResultTexts {
   char text[VKR_RESULT_TEXTS][VKR_RESULT_TEXT_SIZE];
   uint32 next;
};
ResultTexts gResultTexts;

/* The common head of every chainable Vulkan structure. */
struct ChainLink {
   VkStructureType sType;
   ChainLink *pNext;
};

}  // namespace

const char *
VKRUtil_ResultToString(uint32 value)
{
   char *text = gResultTexts.text[gResultTexts.next];
   Str_Snprintf(text, VKR_RESULT_TEXT_SIZE, "0x%x", value);
   gResultTexts.next = (gResultTexts.next + 1) % VKR_RESULT_TEXTS;
   return text;
}

VkResult
VKRUtil_Check(VkResult result, const char *text, const char *file, int line)
{
   if (result < 0) [[unlikely]] {
      Warning("Vulkan Renderer: %s call failed, result = %s\n", text,
              VKRUtil_ResultToString((uint32)result));
      Panic("VERIFY %s:%d \n", file, line);
   }
   return result;
}

void
VKRUtil_PushNext(void *head, void *next)
{
   ChainLink *h = static_cast<ChainLink *>(head);
   ChainLink *n = static_cast<ChainLink *>(next);
   VERIFY(n->pNext == NULL);
   n->pNext = h->pNext;
   h->pNext = n;
}

void
VKRUtil_GetDeviceProperties(VkPhysicalDevice physDevice, VkPhysicalDeviceProperties *props,
                            VkPhysicalDeviceDriverProperties *driverProps)
{
   *driverProps = {};
   driverProps->sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
   VkPhysicalDeviceProperties2 props2 = {};
   props2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
   props2.pNext = driverProps;
   VK.GetPhysicalDeviceProperties2KHR(physDevice, &props2);
   driverProps->pNext = NULL;
   *props = props2.properties;
}

uint32
VKRUtil_FindQueueFamily(VkPhysicalDevice physDevice, VkQueueFlags requiredFlags)
{
   uint32 count = 0;
   VK.GetPhysicalDeviceQueueFamilyProperties(physDevice, &count, NULL);
   VkQueueFamilyProperties *families = static_cast<VkQueueFamilyProperties *>(
      QELMM_SafeCalloc(QELMMPool_VulkanTransient, count == 0 ? 1 : count,
                       sizeof *families));
   VK.GetPhysicalDeviceQueueFamilyProperties(physDevice, &count, families);
   uint32 found = 0xffffffffu;
   for (uint32 i = 0; i < count; i++) {
      if ((families[i].queueFlags & requiredFlags) == requiredFlags) {
         found = i;
         break;
      }
   }
   QELMM_Free(QELMMPool_VulkanTransient, families);
   return found;
}

Bool
VKRUtil_FindInstanceLayer(const char *name, uint32 *specVersion, uint32 *implVersion)
{
   *specVersion = 0;
   *implVersion = 0;

   uint32 count = 0;
   VKR_CHECK(EnumerateInstanceLayerProperties(&count, NULL));
   if (count == 0) {
      return FALSE;
   }
   VkLayerProperties *props = static_cast<VkLayerProperties *>(
      QELMM_SafeCalloc(QELMMPool_VulkanTransient, count, sizeof *props));
   /* A layer that appeared between the two calls is not waited for (VK_INCOMPLETE). */
   VKR_CHECK(EnumerateInstanceLayerProperties(&count, props));
   Bool found = FALSE;
   for (uint32 i = 0; i < count; i++) {
      if (strncmp(props[i].layerName, name, sizeof props[i].layerName) == 0) {
         *specVersion = props[i].specVersion;
         *implVersion = props[i].implementationVersion;
         found = TRUE;
         break;
      }
   }
   QELMM_Free(QELMMPool_VulkanTransient, props);
   return found;
}

uint32
VKRUtil_QueryPhysicalDeviceMask(VkInstance, const VkPhysicalDevice *, uint32)
{
   return 0;
}
