/*
 * Shared surfaces.
 */
#include "renderers/vulkan/vkrSharedSurface.h"

VkResult
VKRSharedSurface_GetExternalImageFormatProperties(
   VkPhysicalDevice physDevice, VkFormat format, VkImageType type, VkImageTiling tiling,
   VkImageUsageFlags usage, VkImageCreateFlags flags,
   VkExternalMemoryHandleTypeFlagBits handleType, VkExternalMemoryProperties *props)
{
   VkPhysicalDeviceExternalImageFormatInfo externalInfo = {};
   externalInfo.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_IMAGE_FORMAT_INFO;
   externalInfo.handleType = handleType;

   VkPhysicalDeviceImageFormatInfo2 info = {};
   info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2;
   info.pNext = &externalInfo;
   info.format = format;
   info.type = type;
   info.tiling = tiling;
   info.usage = usage;
   info.flags = flags;

   VkExternalImageFormatProperties externalProps = {};
   externalProps.sType = VK_STRUCTURE_TYPE_EXTERNAL_IMAGE_FORMAT_PROPERTIES;
   VkImageFormatProperties2 formatProps = {};
   formatProps.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2;
   formatProps.pNext = &externalProps;

   VkResult r = VK.GetPhysicalDeviceImageFormatProperties2(physDevice, &info, &formatProps);
   if (r == VK_SUCCESS && props != NULL) {
      *props = externalProps.externalMemoryProperties;
   }
   return r;
}
