/*
 * The usage a Vulkan surface (or an emulated view's image) is in, with the
 * access mask and image layout of each. A surface carries its current
 * usage; moving it to a different usage, or to any writing usage, costs one
 * barrier from the old usage's access and layout to the new one's.
 */
#pragma once

#include "base/util.h"
#include "base/vm_basic_types.h"
#include "renderers/vulkan/vkrVulkan.h"

enum VKRSurfaceUsage : uint32 {
   VKR_USAGE_UNDEFINED = 0,
   VKR_USAGE_VERTEX_BUFFER = 1,
   VKR_USAGE_INDEX_BUFFER = 2,
   VKR_USAGE_INDIRECT_ARGS = 3,
   VKR_USAGE_CONSTANT_BUFFER = 4,
   VKR_USAGE_SHADER_RESOURCE = 5,
   VKR_USAGE_UNORDERED_ACCESS = 6,
   VKR_USAGE_RENDER_TARGET = 7,
   VKR_USAGE_RENDER_TARGET_SAMPLED = 8,
   VKR_USAGE_DEPTH_STENCIL = 9,
   VKR_USAGE_DEPTH_WRITE_STENCIL_READ = 10,
   VKR_USAGE_DEPTH_READ_STENCIL_WRITE = 11,
   VKR_USAGE_DEPTH_STENCIL_READ = 12,
   VKR_USAGE_STREAM_OUTPUT = 13,
   VKR_USAGE_TRANSFER_SRC = 14,
   VKR_USAGE_TRANSFER_DST = 15,
   VKR_USAGE_TRANSFER_SRC_DST = 16,
   VKR_NUM_USAGES = 17,
};

struct VKRSurfaceUsageInfo {
   VkAccessFlags access;
   VkImageLayout layout; /* VK_IMAGE_LAYOUT_MAX_ENUM for the buffer-only usages */
   bool writes;
};

inline constexpr VKRSurfaceUsageInfo VKRSurfaceUsageTable[VKR_NUM_USAGES] = {
   { 0, VK_IMAGE_LAYOUT_UNDEFINED, false },
   { VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT, VK_IMAGE_LAYOUT_MAX_ENUM, false },
   { VK_ACCESS_INDEX_READ_BIT, VK_IMAGE_LAYOUT_MAX_ENUM, false },
   { VK_ACCESS_INDIRECT_COMMAND_READ_BIT, VK_IMAGE_LAYOUT_MAX_ENUM, false },
   { VK_ACCESS_UNIFORM_READ_BIT, VK_IMAGE_LAYOUT_MAX_ENUM, false },
   { VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, false },
   { VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, VK_IMAGE_LAYOUT_GENERAL, true },
   { VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
     VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, true },
   { VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
        VK_ACCESS_SHADER_READ_BIT,
     VK_IMAGE_LAYOUT_GENERAL, true },
   { VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
     VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, true },
   { VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT |
        VK_ACCESS_SHADER_READ_BIT,
     VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL, true },
   { VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT |
        VK_ACCESS_SHADER_READ_BIT,
     VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL, true },
   { VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_SHADER_READ_BIT,
     VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, false },
   { VK_ACCESS_TRANSFORM_FEEDBACK_WRITE_BIT_EXT, VK_IMAGE_LAYOUT_MAX_ENUM, true },
   { VK_ACCESS_TRANSFER_READ_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, false },
   { VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, true },
   { VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_GENERAL, true },
};
static_assert(VKRSurfaceUsageTable[VKR_USAGE_RENDER_TARGET_SAMPLED].access == 0x1a0);
static_assert(VKRSurfaceUsageTable[VKR_USAGE_DEPTH_STENCIL].access == 0x600);
static_assert(VKRSurfaceUsageTable[VKR_USAGE_DEPTH_WRITE_STENCIL_READ].access == 0x620);
static_assert(VKRSurfaceUsageTable[VKR_USAGE_DEPTH_STENCIL_READ].access == 0x220);
static_assert(VKRSurfaceUsageTable[VKR_USAGE_STREAM_OUTPUT].access == 0x2000000);
static_assert(VKRSurfaceUsageTable[VKR_USAGE_TRANSFER_SRC_DST].access == 0x1800);

inline VkAccessFlags
VKRSurfaceUsage_GetAccessMask(uint32 usage)
{
   VERIFY(usage < VKR_NUM_USAGES);
   return VKRSurfaceUsageTable[usage].access;
}

/* The image layout of an image usage; a buffer-only usage is an internal error. */
inline VkImageLayout
VKRSurfaceUsage_GetImageLayout(uint32 usage)
{
   VERIFY(usage < VKR_NUM_USAGES);
   VkImageLayout layout = VKRSurfaceUsageTable[usage].layout;
   ASSERT(layout != VK_IMAGE_LAYOUT_MAX_ENUM);
   return layout;
}

inline bool
VKRSurfaceUsage_IsWrite(uint32 usage)
{
   VERIFY(usage < VKR_NUM_USAGES);
   return VKRSurfaceUsageTable[usage].writes;
}

/* The depth-stencil target usage for a depth view's read-only flags (bit 0 depth, bit 1 stencil). */
inline VKRSurfaceUsage
VKRSurfaceUsage_ForDepthView(uint32 readOnlyFlags)
{
   static constexpr VKRSurfaceUsage kUsages[4] = {
      VKR_USAGE_DEPTH_STENCIL, VKR_USAGE_DEPTH_READ_STENCIL_WRITE,
      VKR_USAGE_DEPTH_WRITE_STENCIL_READ, VKR_USAGE_DEPTH_STENCIL_READ };
   return kUsages[readOnlyFlags & 3];
}
