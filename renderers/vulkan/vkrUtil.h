/*
 * Stateless helpers of the Vulkan renderer over raw Vulkan handles: the
 * value formatter of its log lines, a pNext-chain helper and a few device
 * queries.
 */
#pragma once

#include "renderers/vulkan/vkrVulkan.h"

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

/* The failure path of VKR_CHECK: `text` is the call as written. */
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
