/*
 * The device's life: VKRDevice_Create runs the instance, caps and
 * logical-device steps and then makes the device's own objects (queue,
 * command pool, query pools, the fixed objects and the command encoder);
 * VKRDevice_Destroy releases them from any state of a creation. Also the
 * query pools and the mapped-range helpers.
 */
#include "renderers/vulkan/vkrDevice.h"

#include "base/log.h"
#include "base/util.h"
#include "main/qel.h"
#include "main/qelLocks.h"
#include "main/qelPoll.h"
#include "public/qelMemMgr.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDeviceInt.h"
#include "renderers/vulkan/vkrDraw.h"
#include "renderers/vulkan/vkrMemory.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSampler.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrShimContext.h"
#include "renderers/vulkan/vkrUtil.h"

#include <cstring>
#include <unistd.h>

namespace {

// Makes a set layout with no bindings: the zeroed info leaves bindingCount at 0 and pBindings
// NULL. It is created with VK.allocator, so VKRDevice_Destroy has to pass the same callbacks when
// it destroys it.
void
CreateEmptySetLayout(VKRDevice *dev)
{
   VkDescriptorSetLayoutCreateInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
   VKR_CHECK(CreateDescriptorSetLayout(dev->device, &info, VK.allocator,
                                       &dev->emptyDescriptorSetLayout));
}

/*
 * Creation after the choice of the physical device: the caps, the logical
 * device, then its objects. FALSE: failed (logged).
 */
Bool
CreateLogicalDevice(VKRDevice *dev, const VKRInstanceChoice *choice)
{
   VKRNameList extensions = {};
   if (!VKRDevice_QueryCaps(dev, choice, &extensions)) {
      return FALSE;
   }
   VkDevice device = VK_NULL_HANDLE;
   VkResult r = VKRDevice_CreateVkDevice(dev, &extensions, &device);
   // The handle is stored only on success, because VKRDevice_Destroy takes a non-null dev->device
   // to mean that there is device-level state to release.
   dev->device = r == VK_SUCCESS ? device : VK_NULL_HANDLE;
   const VKRDeviceExtensions &ext = dev->caps.ext;
   // When only the loading of the entry points fails, dev->device stays set. VKRDevice_Destroy
   // then still destroys the device, and has to cope with entry points that are NULL.
   if (r != VK_SUCCESS || dev->device == VK_NULL_HANDLE ||
       !VKRVulkan_LoadDeviceProcs(dev->device, &ext)) {
      Warning("Vulkan Renderer: VkCreateDevice failed (%s)\n", VKRUtil_ResultToString(r));
      VKRDevice_LogMemoryProperties(dev);
      return FALSE;
   }
   VKRDevice_FinishCaps(dev);

   uint32 family = (uint32)dev->caps.queueFamily;
   VK.GetDeviceQueue(dev->device, family, 0, &dev->queues.queue);
   VkCommandPoolCreateInfo cmdPoolInfo = {};
   cmdPoolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
   // Lets a command buffer be reset on its own, without resetting the whole pool.
   cmdPoolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
   cmdPoolInfo.queueFamilyIndex = family;
   /*
    * The pool's commands come and go by the thousand a frame: unless the
    * driver's allocations go to the pooled manager, its blocks are kept for
    * reuse.
    */
   VKRCommandMemory_Init(&dev->queues.cmdMemory);
   // The choice is remembered because Vulkan wants compatible callbacks at destruction:
   // VKRDevice_Destroy hands this same pointer to DestroyCommandPool.
   dev->queues.cmdPoolAllocator = VK.allocator != NULL ? VK.allocator : &dev->queues.cmdMemory.callbacks;
   VKRUtil_Check(VK.CreateCommandPool(dev->device, &cmdPoolInfo, dev->queues.cmdPoolAllocator,
                                      &dev->queues.cmdPool),
                 "VK.CreateCommandPool(dev->device, &cmdPoolInfo, VK.allocator, &dev->queues.cmdPool)",
                 __FILE__, __LINE__);

   // Each index has a fixed query type. Entries not filled here, such as index 3 without transform
   // feedback, keep the VK_NULL_HANDLE of the zeroed device, so loops over the array must skip
   // null pools.
   dev->queues.queryPools[0] = VKRDevice_CreateQueryPool(dev, VK_QUERY_TYPE_OCCLUSION);
   dev->queues.queryPools[1] = VKRDevice_CreateQueryPool(dev, VK_QUERY_TYPE_PIPELINE_STATISTICS);
   dev->queues.queryPools[2] = VKRDevice_CreateQueryPool(dev, VK_QUERY_TYPE_TIMESTAMP);
   if (ext.transformFeedback) {
      dev->queues.queryPools[3] =
         VKRDevice_CreateQueryPool(dev, VK_QUERY_TYPE_TRANSFORM_FEEDBACK_STREAM_EXT);
   }

   dev->viewCache = VKRResourceView_CreateCache();
   CreateEmptySetLayout(dev);
   VKRDraw_InitDeviceState(dev);

   dev->shaderInfo = VKRShader_CreateDeviceInfo(dev);
   dev->encoder = VKRCommandEncoder_Create(dev);
   VERIFY(dev->encoder != NULL);
   // Queries are undefined until they are reset, and the reset is a recorded command. The encoder
   // must therefore exist before this loop, and the resets go ahead of anything recorded into that
   // command buffer later.
   VkCommandBuffer cmd = VKRCommandEncoder_GetRawCommandBuffer(dev->encoder, NULL, NULL);
   for (VkQueryPool pool : dev->queues.queryPools) {
      if (pool != VK_NULL_HANDLE) {
         VK.CmdResetQueryPool(cmd, pool, 0, VKR_QUERY_POOL_SIZE);
      }
   }
   VKRSampler_CreateDefault(dev);
   VKRDevice_InitFlushSlots(dev);

   // The LUID has a meaning only when the driver marks it valid. It is an array of eight bytes, so
   // it is copied into the integer rather than read through a cast pointer.
   if (dev->caps.idProps.deviceLUIDValid) {
      uint64 luid = 0;
      memcpy(&luid, dev->caps.idProps.deviceLUID, sizeof luid);
      Log("Vulkan Renderer: Created with LUID: 0x%016lx", (unsigned long)luid);
      QEL_SetRendererAdapterLuid(luid);
   }
   return TRUE;
}


}  // namespace

VkQueryPool
VKRDevice_CreateQueryPool(VKRDevice *dev, VkQueryType type)
{
   VkQueryPoolCreateInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
   info.queryType = type;
   info.queryCount = VKR_QUERY_POOL_SIZE;
   if (type == VK_QUERY_TYPE_PIPELINE_STATISTICS) {
      // Sets bits 0 to 10, one for each of the eleven core statistics. Vulkan reads this field for
      // this query type alone.
      info.pipelineStatistics = 0x7ff;
   }
   VkQueryPool pool = VK_NULL_HANDLE;
   VKR_CHECK(CreateQueryPool(dev->device, &info, VK.allocator, &pool));
   return pool;
}


// The caller holds glLock, and qelLock is taken inside it. On the failure path VKRDevice_Destroy
// takes qelLock again while it is still held here, so this relies on the lock nesting.
VKRDevice *
VKRDevice_Create(void)
{
   ASSERT(QELGL_IsLocked());
   QEL_Lock();
   VKRDevice *dev = static_cast<VKRDevice *>(
      QELMM_SafeCalloc(QELMMPool_VulkanRenderer, 1, sizeof *dev));
   // Done before the first step that can fail: zeroed memory would give each slot descriptor 0, a
   // real descriptor number, where a free slot must hold -1.
   VKRDevice_InitFlushSlots(dev);
   VKRInstanceChoice choice;
   // The instance step fills `choice` for the second step, which is skipped when the first one
   // fails. Either failure leaves a partly built device for VKRDevice_Destroy.
   if (!VKRDevice_CreateInstance(dev, &choice) || !CreateLogicalDevice(dev, &choice)) {
      VKRDevice_Destroy(dev);
      dev = NULL;
   }
   QEL_Unlock();
   return dev;
}

// Unwinds creation from the users down to what they use: views and encoder, then pools, memory
// heaps, the device and last the instance. `dev` must not be NULL and is freed here, so callers
// must drop their pointer.
void
VKRDevice_Destroy(VKRDevice *dev)
{
   ASSERT(QELGL_IsLocked());
   QEL_Lock();
   VERIFY(dev != NULL);
   QELMM_Free(QELMMPool_VulkanRenderer, dev->shaderInfo);
   dev->shaderInfo = NULL;

   if (dev->device != VK_NULL_HANDLE) {
      /* A failed device-level fill may have left these slots empty. */
      PFN_vkDestroyDevice destroyDevice = VK.DestroyDevice;
      if (destroyDevice == NULL) {
         destroyDevice = reinterpret_cast<PFN_vkDestroyDevice>(
            VK.GetDeviceProcAddr(dev->device, "vkDestroyDevice"));
      }
      VKRDevice_DestroyAuxObjects(dev);
      VKRResourceView_DestroyCache(dev->viewCache);
      dev->viewCache = NULL;
      if (dev->encoder != NULL) {
         VKRCommandEncoder_Destroy(dev->encoder);
         dev->encoder = NULL;
      }
      // Only the entry point needs a test, since destroying a VK_NULL_HANDLE layout or command
      // pool does nothing in Vulkan.
      if (VK.DestroyDescriptorSetLayout != NULL) {
         VK.DestroyDescriptorSetLayout(dev->device, dev->emptyDescriptorSetLayout, VK.allocator);
      }
      if (VK.DestroyCommandPool != NULL) {
         VK.DestroyCommandPool(dev->device, dev->queues.cmdPool, dev->queues.cmdPoolAllocator);
      }
      for (VkQueryPool pool : dev->queues.queryPools) {
         if (pool != VK_NULL_HANDLE) {
            VK.DestroyQueryPool(dev->device, pool, VK.allocator);
         }
      }
      VKRDevice_DestroyFlushSlots(dev);
      // The heaps go after the objects placed in their memory, but before the device that their
      // memory belongs to.
      VKRMemory_DestroyAllHeaps(dev);
      VERIFY(destroyDevice != NULL);
      destroyDevice(dev->device, VK.allocator);
      dev->device = VK_NULL_HANDLE;
   }
   // Must follow DestroyCommandPool, which may free host blocks through these callbacks. It also
   // runs when no logical device was made.
   VKRCommandMemory_Exit(&dev->queues.cmdMemory);

   VKRDevice_DestroyInstance(dev);

   if (dev->gpuMemory.logicalBytesMax != 0 && dev->gpuMemory.logicalAllocCountMax != 0) {
      VKRDevice_LogMemoryStats(dev);
   }
   // By now each counted allocation must have been given back; a count or byte total left over is
   // a leak and stops here.
   VERIFY(dev->gpuMemory.logicalAllocCount == 0 && dev->gpuMemory.logicalBytes == 0);
   VERIFY(dev->gpuMemory.physicalAllocCount == 0 && dev->gpuMemory.physicalBytes == 0);

   Log("Vulkan Renderer: Number of descriptors used:\n");
   for (uint32 i = 0; i < VKR_NUM_DESCRIPTOR_TYPES; i++) {
      Log("Vulkan Renderer:   %s: %u\n", VKRUtil_ResultToString(i), dev->descriptors.descriptorsUsed[i]);
   }
   QELMM_Free(QELMMPool_VulkanRenderer, dev);
   QEL_Unlock();
}

// Rounds the start down and the end up to whole atoms. With an atom of 64, offset 100 and size 50,
// start is 64 and end is (150 + 63) / 64 * 64 = 192, so the range is 128 bytes from 64. The end is
// not clipped to the allocation, which must reach that far.
VkMappedMemoryRange
VKRDevice_AtomRange(const VKRDevice *dev, VkDeviceMemory memory, VkDeviceSize offset,
                    VkDeviceSize size)
{
   VkDeviceSize atom = dev->caps.props.limits.nonCoherentAtomSize;
   VERIFY(atom != 0);
   VkDeviceSize start = offset / atom * atom;
   VkDeviceSize end = (offset + size + atom - 1) / atom * atom;
   VkMappedMemoryRange range = {};
   range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
   range.memory = memory;
   range.offset = start;
   range.size = end - start;
   return range;
}

// Call it after the CPU writes and before submitting the work that reads them. The memory must be
// mapped at the time.
void
VKRDevice_FlushMappedRange(const VKRDevice *dev, VkDeviceMemory memory, VkDeviceSize offset,
                           VkDeviceSize size, VkMemoryPropertyFlags propertyFlags)
{
   ASSERT((propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0);
   if ((propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0) {
      return;
   }
   VkMappedMemoryRange range = VKRDevice_AtomRange(dev, memory, offset, size);
   VKR_CHECK(FlushMappedMemoryRanges(dev->device, 1, &range));
}

// Call it once the device's writes have finished and before the CPU reads. The widened range can
// take in neighbouring bytes, so CPU writes to the same atoms must be flushed first or they may be
// lost.
void
VKRDevice_InvalidateMappedRange(const VKRDevice *dev, VkDeviceMemory memory, VkDeviceSize offset,
                                VkDeviceSize size, VkMemoryPropertyFlags propertyFlags)
{
   ASSERT((propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0);
   if ((propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0) {
      return;
   }
   VkMappedMemoryRange range = VKRDevice_AtomRange(dev, memory, offset, size);
   VKR_CHECK(InvalidateMappedMemoryRanges(dev->device, 1, &range));
}
