/*
 * Shared surfaces: Vulkan images bound to imported opaque descriptors.
 */
#pragma once

#include "renderers/vulkan/vkrVulkan.h"

/*
 * The external image format properties of an image description for one
 * handle type; the external memory properties are copied to `props` on
 * success when it is not NULL. Returns the query's result.
 */
VkResult VKRSharedSurface_GetExternalImageFormatProperties(
   VkPhysicalDevice physDevice, VkFormat format, VkImageType type, VkImageTiling tiling,
   VkImageUsageFlags usage, VkImageCreateFlags flags,
   VkExternalMemoryHandleTypeFlagBits handleType, VkExternalMemoryProperties *props);
