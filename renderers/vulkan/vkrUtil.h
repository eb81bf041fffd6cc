/*
 * Stateless helpers of the Vulkan renderer over raw Vulkan handles: the
 * value formatter of its log lines, a pNext-chain helper and a few device
 * queries.
 */
#pragma once

#include "renderers/vulkan/vkrVulkan.h"

#include <atomic>

/* Sets bit `bit` of a set kept in 32-bit words. */
static inline void
VKRUtil_SetBit(uint32 *set, uint32 bit)
{
   set[bit / 32] |= 1u << (bit % 32);
}

/* TRUE for the first caller only: for warnings logged once a process. */
static inline bool
VKRUtil_FirstTime(std::atomic<bool> &flag)
{
   return !flag.exchange(true);
}

/*
 * The value as "0x%x" text (the 32-bit pattern, so VK_ERROR_DEVICE_LOST is
 * 0xfffffffc). Results, flag sets, enumeration values and formats in log
 * lines all go through here. The text lives in one of four rotating
 * buffers: up to four values fit in one message, the fifth call reuses the
 * first buffer. Not synchronised: callers hold glLock.
 */
const char *VKRUtil_ResultToString(uint32 value);

/*
 * A Vulkan call whose failure the renderer cannot survive:
 *    VKR_CHECK(CreateFence(device, &create, VK.allocator, &fence));
 * calls VK.CreateFence and, when the result is an error (negative), warns
 * "Vulkan Renderer: VK.<the call as written> call failed, result = 0x..."
 * and ends the process as an internal error at the caller's file and line.
 * The result is returned, so non-error results (VK_INCOMPLETE) stay visible.
 * VKR_CHECK_RESULT(r, call) does the same while assigning the result to r,
 * for the places whose message shows the assignment: "(r = VK.<call>)".
 */
#define VKR_CHECK(call) VKRUtil_Check(VK.call, "VK." #call, __FILE__, __LINE__)
#define VKR_CHECK_RESULT(r, call)                                                \
   VKRUtil_Check((r = VK.call), "(" #r " = VK." #call ")", __FILE__, __LINE__)

/*
 * The failure path of VKR_CHECK: `text` is the call as written. A lost
 * device goes to VKRDevice_MarkLost (of the renderer's device) and the
 * result returns to the caller; any other failure is logged and fatal.
 */
VkResult VKRUtil_Check(VkResult result, const char *text, const char *file, int line);

/* Inserts `next` right after `head` in head's pNext chain; next->pNext must be NULL. */
void VKRUtil_PushNext(void *head, void *next);

/* Properties and driver properties of a physical device (one chained query). */
void VKRUtil_GetDeviceProperties(VkPhysicalDevice physDevice,
                                 VkPhysicalDeviceProperties *props,
                                 VkPhysicalDeviceDriverProperties *driverProps);

/* The first queue family whose flags hold all of `requiredFlags`, else 0xffffffff. */
uint32 VKRUtil_FindQueueFamily(VkPhysicalDevice physDevice, VkQueueFlags requiredFlags);

/*
 * Whether the instance layer `name` exists, with its API version and
 * implementation versions (both 0 when it does not).
 */
Bool VKRUtil_FindInstanceLayer(const char *name, uint32 *specVersion, uint32 *implVersion);

/* One bit per device that can present: none in this system. */
uint32 VKRUtil_QueryPhysicalDeviceMask(VkInstance instance, const VkPhysicalDevice *devices,
                                       uint32 count);

/* ------------------------------------------------------------------------
 * Accesses, layouts and the pipeline stages they need.
 */

/* The stages of the set access bits; a mask with no stage of its own is an internal error. */
VkPipelineStageFlags VKRUtil_AccessToStages(VkAccessFlags accessMask);
/* The accesses and stages an image in `layout` is used with. */
VkAccessFlags VKRUtil_LayoutToAccess(VkImageLayout layout);
VkPipelineStageFlags VKRUtil_LayoutToStages(VkImageLayout layout);

/* ------------------------------------------------------------------------
 * Barriers. "qel.vk.forceGeneralLayout" makes every image layout GENERAL;
 * "qel.vk.barrierDebug" makes every buffer barrier a full barrier.
 */

/* All mips and layers of `aspectMask` from oldLayout to newLayout (not UNDEFINED/PREINITIALIZED). */
void VKRUtil_ImageLayoutTransition(VkCommandBuffer cmd, VkImage image,
                                   VkImageAspectFlags aspectMask, VkImageLayout oldLayout,
                                   VkImageLayout newLayout);
/* A global barrier; only the write bits of srcAccess are made available. */
void VKRUtil_MemoryBarrier(VkCommandBuffer cmd, VkAccessFlags srcAccess, VkAccessFlags dstAccess);
/* A barrier over the whole buffer. */
void VKRUtil_BufferBarrier(VkCommandBuffer cmd, VkBuffer buffer, VkAccessFlags srcAccess,
                           VkAccessFlags dstAccess);

/* ------------------------------------------------------------------------
 * Copies. The caller has put the images in the transfer layouts; the
 * copies name TRANSFER_SRC/DST_OPTIMAL, or GENERAL when forced.
 */

#define VKR_MAX_COPY_REGIONS 3u

/*
 * The buffer-image regions of one copy: split per plane for multi-planar
 * formats (plane 1 after plane 0, plane 2 after plane 1, each rounded up to
 * 4 bytes and subsampled as the format is) and into a depth and a stencil
 * region for aspect depth|stencil (stencil after width x height x 4 bytes).
 * Returns the number of regions written (at most VKR_MAX_COPY_REGIONS).
 */
uint32 VKRUtil_BuildBufferImageRegions(VkFormat format, VkImageAspectFlags aspect, uint32 mip,
                                       uint32 layer, int32 x, int32 y, int32 z, uint32 width,
                                       uint32 height, uint32 depth, VkDeviceSize bufferOffset,
                                       uint32 rowLength, uint32 imageHeight,
                                       VkBufferImageCopy regions[VKR_MAX_COPY_REGIONS]);
void VKRUtil_CopyBufferToImage(VkCommandBuffer cmd, VkBuffer buffer, VkImage image,
                               VkFormat format, VkImageAspectFlags aspect, uint32 mip,
                               uint32 layer, int32 x, int32 y, int32 z, uint32 width,
                               uint32 height, uint32 depth, VkDeviceSize bufferOffset,
                               uint32 rowLength, uint32 imageHeight);
void VKRUtil_CopyImageToBuffer(VkCommandBuffer cmd, VkBuffer buffer, VkImage image,
                               VkFormat format, VkImageAspectFlags aspect, uint32 mip,
                               uint32 layer, int32 x, int32 y, int32 z, uint32 width,
                               uint32 height, uint32 depth, VkDeviceSize bufferOffset,
                               uint32 rowLength, uint32 imageHeight);
/* Mip 0, layer 0 at the origin with the format's full aspect, tightly packed. */
void VKRUtil_CopyBufferToWholeImage(VkCommandBuffer cmd, VkBuffer buffer, VkImage image,
                                    VkFormat format, VkImageAspectFlags aspect, uint32 width,
                                    uint32 height, uint32 depth, VkDeviceSize bufferOffset);
void VKRUtil_CopyWholeImageToBuffer(VkCommandBuffer cmd, VkBuffer buffer, VkImage image,
                                    VkFormat format, VkImageAspectFlags aspect, uint32 width,
                                    uint32 height, uint32 depth, VkDeviceSize bufferOffset);
/* Split per plane when both formats are the same multi-planar format and plane 1 is asked for. */
void VKRUtil_CopyImage(VkCommandBuffer cmd, VkImage src, VkFormat srcFormat,
                       VkImageLayout srcLayout, VkImage dst, VkFormat dstFormat,
                       VkImageLayout dstLayout, const VkImageCopy *region);
void VKRUtil_CopyBuffer(VkCommandBuffer cmd, VkBuffer src, VkBuffer dst, VkDeviceSize srcOffset,
                        VkDeviceSize dstOffset, VkDeviceSize size);
/* Depth or stencil blits must filter with NEAREST. */
void VKRUtil_BlitImage(VkCommandBuffer cmd, VkImage src, VkImageLayout srcLayout, VkImage dst,
                       VkImageLayout dstLayout, VkImageAspectFlags aspect, VkFilter filter,
                       uint32 regionCount, const VkImageBlit *regions);

/* Planes of a multi-planar format: 1 for every other format. */
uint32 VKRUtil_FormatPlaneCount(VkFormat format);

/* ------------------------------------------------------------------------
 * Fences and compute pipelines.
 */

/* An unsignalled fence; failure is fatal. */
VkFence VKRUtil_CreateFence(VkDevice device);
/* Waits 5 seconds, or without limit when `infinite` (the software device). */
VkResult VKRUtil_WaitForFence(VkDevice device, VkFence fence, Bool infinite);
/* Entry "main", no pipeline cache; failure is fatal. */
void VKRUtil_CreateComputePipeline(VkDevice device, VkPipelineLayout layout,
                                   VkShaderModule module, VkPipeline *pPipeline);
/* Zero or one set layout, zero or one compute push-constant range; failure is fatal. */
void VKRUtil_CreatePipelineLayout(VkDevice device, VkDescriptorSetLayout setLayout,
                                  uint32 pushConstantSize, VkPipelineLayout *pPipelineLayout);
