/*
 * The Vulkan loader binding and the dispatch page VK.
 *
 * The renderer is never linked against the Vulkan loader: VKRVulkan_Init
 * opens "libvulkan.so.1" at run time and every Vulkan call of the renderer
 * goes through a slot of VK. The page is 4096 bytes at a page boundary:
 * slot 0 is the allocation-callback pointer handed to every create and
 * destroy call (NULL: the driver's own allocator), slots 1 to 161 are entry
 * points, the rest is zero. It is writable only during a fill step and
 * read-only between them (slot values are replaced only by the statistics
 * build's timing wrappers, which keep the layout).
 *
 * Levels: G global (vkGetInstanceProcAddr with a NULL instance), I instance,
 * D device (vkGetDeviceProcAddr); slot 100 comes from the library itself.
 * Conditional groups are resolved only when their flag of the device's
 * VKRDeviceExtensions is set. Slots 127 to 130 (R) hold entry points of
 * another platform: reserved here, they stay NULL.
 *
 * Life cycle: unbound -> VKRVulkan_Init (global level, clears the page) ->
 * VKRVulkan_LoadInstanceProcs -> VKRVulkan_LoadDeviceProcs -> VKRVulkan_Exit
 * (unbound; the page keeps its contents and protection). All fill steps run
 * on the thread that powers the renderer on, under glLock.
 */
#pragma once

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>

#include "base/vm_basic_types.h"

#include <cstddef>

struct VKRDeviceExtensions;

/* X(slot, name without "vk", level, condition flag of VKRDeviceExtensions or none) */
#define VKR_VULKAN_SLOTS(X)                                                          \
   X(1, AllocateCommandBuffers, D, none)                                             \
   X(2, AllocateDescriptorSets, D, none)                                             \
   X(3, AllocateMemory, D, none)                                                     \
   X(4, BeginCommandBuffer, D, none)                                                 \
   X(5, BindBufferMemory, D, none)                                                   \
   X(6, BindImageMemory, D, none)                                                    \
   X(7, CmdBeginQuery, D, none)                                                      \
   X(8, CmdBeginRenderPass, D, none)                                                 \
   X(9, CmdBindDescriptorSets, D, none)                                              \
   X(10, CmdBindIndexBuffer, D, none)                                                \
   X(11, CmdBindPipeline, D, none)                                                   \
   X(12, CmdBindVertexBuffers, D, none)                                              \
   X(13, CmdBlitImage, D, none)                                                      \
   X(14, CmdClearAttachments, D, none)                                               \
   X(15, CmdClearColorImage, D, none)                                                \
   X(16, CmdClearDepthStencilImage, D, none)                                         \
   X(17, CmdCopyBuffer, D, none)                                                     \
   X(18, CmdCopyBufferToImage, D, none)                                              \
   X(19, CmdCopyImageToBuffer, D, none)                                              \
   X(20, CmdCopyImage, D, none)                                                      \
   X(21, CmdCopyQueryPoolResults, D, none)                                           \
   X(22, CmdDispatch, D, none)                                                       \
   X(23, CmdDispatchIndirect, D, none)                                               \
   X(24, CmdDraw, D, none)                                                           \
   X(25, CmdDrawIndexed, D, none)                                                    \
   X(26, CmdDrawIndirect, D, none)                                                   \
   X(27, CmdDrawIndexedIndirect, D, none)                                            \
   X(28, CmdEndQuery, D, none)                                                       \
   X(29, CmdEndRenderPass, D, none)                                                  \
   X(30, CmdFillBuffer, D, none)                                                     \
   X(31, CmdPipelineBarrier, D, none)                                                \
   X(32, CmdPushConstants, D, none)                                                  \
   X(33, CmdResetQueryPool, D, none)                                                 \
   X(34, CmdResolveImage, D, none)                                                   \
   X(35, CmdSetBlendConstants, D, none)                                              \
   X(36, CmdSetDepthBias, D, none)                                                   \
   X(37, CmdSetLineWidth, D, none)                                                   \
   X(38, CmdSetScissor, D, none)                                                     \
   X(39, CmdSetStencilCompareMask, D, none)                                          \
   X(40, CmdSetStencilReference, D, none)                                            \
   X(41, CmdSetStencilWriteMask, D, none)                                            \
   X(42, CmdSetViewport, D, none)                                                    \
   X(43, CmdSetCullModeEXT, D, extendedDynamicState)                                 \
   X(44, CmdSetFrontFaceEXT, D, extendedDynamicState)                                \
   X(45, CmdUpdateBuffer, D, none)                                                   \
   X(46, CmdWriteTimestamp, D, none)                                                 \
   X(47, CreateBuffer, D, none)                                                      \
   X(48, CreateBufferView, D, none)                                                  \
   X(49, CreateCommandPool, D, none)                                                 \
   X(50, CreateComputePipelines, D, none)                                            \
   X(51, CreateDescriptorPool, D, none)                                              \
   X(52, CreateDescriptorSetLayout, D, none)                                         \
   X(53, CreateDevice, I, none)                                                      \
   X(54, CreateFence, D, none)                                                       \
   X(55, CreateFramebuffer, D, none)                                                 \
   X(56, CreateGraphicsPipelines, D, none)                                           \
   X(57, CreateImage, D, none)                                                       \
   X(58, CreateImageView, D, none)                                                   \
   X(59, CreateInstance, G, none)                                                    \
   X(60, CreatePipelineLayout, D, none)                                              \
   X(61, CreateQueryPool, D, none)                                                   \
   X(62, CreateRenderPass, D, none)                                                  \
   X(63, CreateSampler, D, none)                                                     \
   X(64, CreateSemaphore, D, none)                                                   \
   X(65, CreateShaderModule, D, none)                                                \
   X(66, DestroyBuffer, D, none)                                                     \
   X(67, DestroyBufferView, D, none)                                                 \
   X(68, DestroyCommandPool, D, none)                                                \
   X(69, DestroyDescriptorPool, D, none)                                             \
   X(70, DestroyDescriptorSetLayout, D, none)                                        \
   X(71, DestroyDevice, D, none)                                                     \
   X(72, DestroyFence, D, none)                                                      \
   X(73, DestroyFramebuffer, D, none)                                                \
   X(74, DestroyImage, D, none)                                                      \
   X(75, DestroyImageView, D, none)                                                  \
   X(76, DestroyInstance, I, none)                                                   \
   X(77, DestroyPipeline, D, none)                                                   \
   X(78, DestroyPipelineLayout, D, none)                                             \
   X(79, DestroyQueryPool, D, none)                                                  \
   X(80, DestroyRenderPass, D, none)                                                 \
   X(81, DestroySampler, D, none)                                                    \
   X(82, DestroySemaphore, D, none)                                                  \
   X(83, DestroyShaderModule, D, none)                                               \
   X(84, DeviceWaitIdle, D, none)                                                    \
   X(85, EndCommandBuffer, D, none)                                                  \
   X(86, EnumerateDeviceExtensionProperties, I, none)                                \
   X(87, EnumerateInstanceExtensionProperties, G, none)                              \
   X(88, EnumerateInstanceLayerProperties, G, none)                                  \
   X(89, EnumeratePhysicalDevices, I, none)                                          \
   X(90, FlushMappedMemoryRanges, D, none)                                           \
   X(91, FreeCommandBuffers, D, none)                                                \
   X(92, FreeDescriptorSets, D, none)                                                \
   X(93, FreeMemory, D, none)                                                        \
   X(94, GetBufferMemoryRequirements2, D, none)                                      \
   X(95, GetDeviceProcAddr, I, none)                                                 \
   X(96, GetDeviceQueue, D, none)                                                    \
   X(97, GetFenceStatus, D, none)                                                    \
   X(98, GetImageMemoryRequirements2, D, none)                                       \
   X(99, GetImageSubresourceLayout, D, none)                                         \
   X(100, GetInstanceProcAddr, L, none)                                              \
   X(101, GetPhysicalDeviceExternalSemaphoreProperties, I, none)                     \
   X(102, GetPhysicalDeviceFeatures, I, none)                                        \
   X(103, GetPhysicalDeviceFormatProperties, I, none)                                \
   X(104, GetPhysicalDeviceImageFormatProperties, I, none)                           \
   X(105, GetPhysicalDeviceMemoryProperties, I, none)                                \
   X(106, GetPhysicalDeviceProperties, I, none)                                      \
   X(107, GetPhysicalDeviceQueueFamilyProperties, I, none)                           \
   X(108, GetQueryPoolResults, D, none)                                              \
   X(109, InvalidateMappedMemoryRanges, D, none)                                     \
   X(110, MapMemory, D, none)                                                        \
   X(111, QueueSubmit, D, none)                                                      \
   X(112, QueueWaitIdle, D, none)                                                    \
   X(113, ResetCommandBuffer, D, none)                                               \
   X(114, ResetDescriptorPool, D, none)                                              \
   X(115, ResetFences, D, none)                                                      \
   X(116, UnmapMemory, D, none)                                                      \
   X(117, UpdateDescriptorSets, D, none)                                             \
   X(118, WaitForFences, D, none)                                                    \
   X(119, CmdBeginRenderingKHR, D, dynamicRendering)                                 \
   X(120, CmdEndRenderingKHR, D, dynamicRendering)                                   \
   X(121, ImportFenceFdKHR, D, externalFenceFd)                                      \
   X(122, GetFenceFdKHR, D, externalFenceFd)                                         \
   X(123, GetMemoryFdKHR, D, externalMemoryFd)                                       \
   X(124, GetMemoryFdPropertiesKHR, D, externalMemoryFd)                             \
   X(125, ImportSemaphoreFdKHR, D, externalSemaphoreFd)                              \
   X(126, GetSemaphoreFdKHR, D, externalSemaphoreFd)                                 \
   X(127, ImportSemaphoreWin32HandleKHR, R, none)                                    \
   X(128, GetSemaphoreWin32HandleKHR, R, none)                                       \
   X(129, GetMemoryWin32HandleKHR, R, none)                                          \
   X(130, GetMemoryWin32HandlePropertiesKHR, R, none)                                \
   X(131, DestroySurfaceKHR, I, surface)                                             \
   X(132, GetPhysicalDeviceSurfaceCapabilitiesKHR, I, surface)                       \
   X(133, GetPhysicalDeviceSurfaceFormatsKHR, I, surface)                            \
   X(134, GetPhysicalDeviceSurfacePresentModesKHR, I, surface)                       \
   X(135, GetPhysicalDeviceSurfaceSupportKHR, I, surface)                            \
   X(136, CreateSamplerYcbcrConversionKHR, D, samplerYcbcrConversion)                \
   X(137, DestroySamplerYcbcrConversionKHR, D, samplerYcbcrConversion)               \
   X(138, GetPhysicalDeviceFeatures2KHR, I, none)                                    \
   X(139, GetPhysicalDeviceProperties2KHR, I, none)                                  \
   X(140, GetPhysicalDeviceFormatProperties2, I, none)                               \
   X(141, GetPhysicalDeviceImageFormatProperties2, I, none)                          \
   X(142, GetPhysicalDeviceQueueFamilyProperties2, I, none)                          \
   X(143, GetPhysicalDeviceMemoryProperties2, I, none)                               \
   X(144, CreateSwapchainKHR, D, swapchain)                                          \
   X(145, DestroySwapchainKHR, D, swapchain)                                         \
   X(146, GetSwapchainImagesKHR, D, swapchain)                                       \
   X(147, AcquireNextImageKHR, D, swapchain)                                         \
   X(148, QueuePresentKHR, D, swapchain)                                             \
   X(149, CmdSetLineStippleEXT, D, lineRasterization)                                \
   X(150, CmdBindTransformFeedbackBuffersEXT, D, transformFeedback)                  \
   X(151, CmdBeginTransformFeedbackEXT, D, transformFeedback)                        \
   X(152, CmdEndTransformFeedbackEXT, D, transformFeedback)                          \
   X(153, CmdBeginQueryIndexedEXT, D, transformFeedback)                             \
   X(154, CmdEndQueryIndexedEXT, D, transformFeedback)                               \
   X(155, CmdDrawIndirectByteCountEXT, D, transformFeedback)                         \
   X(156, CreateDebugUtilsMessengerEXT, I, debugMessenger)                           \
   X(157, DestroyDebugUtilsMessengerEXT, I, debugMessenger)                          \
   X(158, CmdBeginDebugUtilsLabelEXT, D, debugMarkers)                               \
   X(159, CmdEndDebugUtilsLabelEXT, D, debugMarkers)                                 \
   X(160, CmdInsertDebugUtilsLabelEXT, D, debugMarkers)                              \
   X(161, SetDebugUtilsObjectNameEXT, D, debugMarkers)

#define VKR_VULKAN_PAGE_SIZE 4096u
#define VKR_VULKAN_LAST_SLOT 161u
#define VKR_VULKAN_RESERVED_FIRST 127u
#define VKR_VULKAN_RESERVED_LAST 130u

#define VKR_VULKAN_TYPE_G(name) PFN_vk##name
#define VKR_VULKAN_TYPE_I(name) PFN_vk##name
#define VKR_VULKAN_TYPE_D(name) PFN_vk##name
#define VKR_VULKAN_TYPE_L(name) PFN_vk##name
#define VKR_VULKAN_TYPE_R(name) void *

struct alignas(VKR_VULKAN_PAGE_SIZE) VKRVulkanPage {
   const VkAllocationCallbacks *allocator; /* slot 0 */
#define VKR_VULKAN_FIELD(slot, name, level, cond) VKR_VULKAN_TYPE_##level(name) name;
   VKR_VULKAN_SLOTS(VKR_VULKAN_FIELD)
#undef VKR_VULKAN_FIELD
   uint8 unused[VKR_VULKAN_PAGE_SIZE - (VKR_VULKAN_LAST_SLOT + 1) * sizeof(void *)];
};

static_assert(sizeof(VKRVulkanPage) == VKR_VULKAN_PAGE_SIZE);
static_assert(offsetof(VKRVulkanPage, allocator) == 0);
#define VKR_VULKAN_OFFSET_CHECK(slot, name, level, cond)                             \
   static_assert(offsetof(VKRVulkanPage, name) == (slot) * sizeof(void *));
VKR_VULKAN_SLOTS(VKR_VULKAN_OFFSET_CHECK)
#undef VKR_VULKAN_OFFSET_CHECK

/* The dispatch page. Read it freely; only the fill steps below write it. */
extern VKRVulkanPage VK;

/*
 * Binds the loader and fills the global slots; `allocator` goes to slot 0.
 * FALSE (after a warning when the library or vkGetInstanceProcAddr is
 * missing) leaves the loader unbound, so a later start begins afresh.
 */
Bool VKRVulkan_Init(const VkAllocationCallbacks *allocator);
/* Fills the instance-level slots; FALSE at the first missing entry (no message). */
Bool VKRVulkan_LoadInstanceProcs(VkInstance instance, const VKRDeviceExtensions *ext);
/* Fills the device-level slots; FALSE at the first missing entry (no message). */
Bool VKRVulkan_LoadDeviceProcs(VkDevice device, const VKRDeviceExtensions *ext);
/* Unbinds the loader. */
void VKRVulkan_Exit(void);
/*
 * A fill step for a device abandoned while busy (the process is ending):
 * every entry point that destroys, frees or resets a device object does
 * nothing from then on, so that no object the unfinished work may still
 * use is released; process exit reclaims them all.
 */
void VKRVulkan_KeepDeviceObjects(void);
/* Whether the loader is bound. */
Bool VKRVulkan_IsBound(void);
