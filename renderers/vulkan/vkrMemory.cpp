/*
 * GPU memory heaps and dedicated allocations.
 */
#include "renderers/vulkan/vkrMemory.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "public/qelStatsInfo.h"
#include "renderers/vulkan/vkrUtil.h"

#include <algorithm>
#include <cstring>

// Places each buffer or image either in a range of a shared heap or in a block of its own. An
// allocation asks the driver for its requirements, picks a memory type, searches that type's heap
// list, then adds a heap or falls back to a separate block. Free and map tell the two cases apart
// by whether the record's heap pointer is NULL. Lists and counters live in the device's gpuMemory,
// where physical figures count driver blocks and logical figures count the allocations handed out.
QELSTAT_DEFINE_COUNTER(GPUAllocations, "VKR_GPU_Allocations");
QELSTAT_DEFINE_COUNTER(GPUDeallocations, "VKR_GPU_Deallocations");
QELSTAT_DEFINE_COUNTER(GPUAllocatedBytes, "VKR_GPU_Allocated_Bytes");
QELSTAT_DEFINE_COUNTER(GPUDeallocatedBytes, "VKR_GPU_Deallocated_Bytes");

namespace {

constexpr uint64 kMiB = 1048576;

// Read from the configuration on each call, so a changed setting affects new heaps only; existing
// ones keep the size in their range allocator. The clamp turns zero or a negative setting into 1
// MiB, and the product is 64-bit: 4096 gives 4294967296 bytes.
uint64
HeapSize(void)
{
   return (uint64)std::max<int32>(QELConfig_Get()->vkGpuHeapSizeMB, 1) * kMiB;
}

// Two passes, so an exact match at a high index beats a superset at a lower one. If type 0 is
// visible, coherent and cached and type 1 is visible and coherent, a request for visible and
// coherent gets type 1.
int32
FindExactOrSuperset(const VkPhysicalDeviceMemoryProperties *props, uint32 typeBits,
                    VkMemoryPropertyFlags wanted)
{
   for (uint32 i = 0; i < props->memoryTypeCount; i++) {
      if ((typeBits & (1u << i)) != 0 && props->memoryTypes[i].propertyFlags == wanted) {
         return (int32)i;
      }
   }
   for (uint32 i = 0; i < props->memoryTypeCount; i++) {
      if ((typeBits & (1u << i)) != 0 &&
          (props->memoryTypes[i].propertyFlags & wanted) == wanted) {
         return (int32)i;
      }
   }
   return -1;
}

// Called once per driver block, not per range: three 1 MiB ranges in one 64 MiB heap add one block
// and 64 MiB here, while the logical counters grow by three and 3 MiB.
void
AddPhysical(VKRDeviceMemoryStats *s, uint64 bytes)
{
   s->physicalAllocCount++;
   s->physicalBytes += bytes;
   s->physicalAllocCountMax = std::max(s->physicalAllocCountMax, s->physicalAllocCount);
   s->physicalBytesMax = std::max(s->physicalBytesMax, s->physicalBytes);
}

void
SubPhysical(VKRDeviceMemoryStats *s, uint64 bytes)
{
   // The counters would wrap below zero if a block were subtracted twice or with another size than
   // was added.
   VERIFY(s->physicalAllocCount >= 1 && s->physicalBytes >= bytes);
   s->physicalAllocCount--;
   s->physicalBytes -= bytes;
}

// The caller must already have taken the heap off its list, since the struct is freed here. Ranges
// still in use are not looked at.
void
DestroyHeap(VKRDevice *dev, VKRMemoryHeap *heap)
{
   if (heap->mapAddr != NULL) {
      VK.UnmapMemory(dev->device, heap->memory);
   }
   VK.FreeMemory(dev->device, heap->memory, VK.allocator);
   // Must come before the range allocator is destroyed, as the block's size is read from it.
   SubPhysical(&dev->gpuMemory, heap->rangeHeap.totalBytes);
   SVGAHeap_Destroy(&heap->rangeHeap);
   QELMM_Free(QELMMPool_VulkanRenderer, heap);
}

}  // namespace

int32
VKRMemory_FindMemoryType(const VkPhysicalDeviceMemoryProperties *props, uint32 typeBits,
                         VkMemoryPropertyFlags *flags)
{
   VERIFY(props->memoryTypeCount <= VK_MAX_MEMORY_TYPES);
   // The count of 32 is tested first because shifting a 32-bit value by 32 is undefined.
   VERIFY(props->memoryTypeCount == 32 || typeBits < (1u << props->memoryTypeCount));
   VkMemoryPropertyFlags wanted = *flags;
   int32 index = FindExactOrSuperset(props, typeBits, wanted);
   // The XOR removes HOST_CACHED if it was asked for and adds it otherwise. Only removal can find
   // something new: a type containing the larger set would already have matched as a superset.
   if (index < 0 && (wanted & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0) {
      index = FindExactOrSuperset(props, typeBits, wanted ^ VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
   }
   // Starts again from the original flags, so a HOST_CACHED request is still in force in this last
   // attempt.
   if (index < 0 && (wanted & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0) {
      index = FindExactOrSuperset(props, typeBits, wanted & ~VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
   }
   if (index >= 0) {
      *flags = props->memoryTypes[index].propertyFlags;
   }
   return index;
}

VkResult
VKRMemory_Allocate(VKRDevice *dev, VkBuffer buffer, VkImage image, Bool forceDedicated,
                   const VKRExternalMemory *external, VkMemoryPropertyFlags *propertyFlags,
                   VKRMemoryAllocation *allocation)
{
   VERIFY((buffer != VK_NULL_HANDLE) != (image != VK_NULL_HANDLE));
   VKRDeviceMemoryStats *stats = &dev->gpuMemory;

   VkMemoryDedicatedRequirements dedicatedReq = {};
   dedicatedReq.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS;
   VkMemoryRequirements2 req = {};
   req.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
   req.pNext = &dedicatedReq;
   if (buffer != VK_NULL_HANDLE) {
      VkBufferMemoryRequirementsInfo2 info = {};
      info.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2;
      info.buffer = buffer;
      VK.GetBufferMemoryRequirements2(dev->device, &info, &req);
   } else {
      VkImageMemoryRequirementsInfo2 info = {};
      info.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2;
      info.image = image;
      VK.GetImageMemoryRequirements2(dev->device, &info, &req);
   }

   /* The chain of the allocation: [external ->] [dedicated]. */
   const void *chain = NULL;
   // These structs are declared at function level because the chain points at them until the
   // dedicated block is allocated near the end.
   VkMemoryDedicatedAllocateInfo dedicatedInfo = {};
   if (dedicatedReq.prefersDedicatedAllocation || dedicatedReq.requiresDedicatedAllocation ||
       forceDedicated) {
      stats->dedicatedAllocCount++;
      dedicatedInfo.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO;
      // Exactly one of the two handles is non-null by the check at the top, which is also what
      // Vulkan demands of this struct.
      dedicatedInfo.buffer = buffer;
      dedicatedInfo.image = image;
      chain = &dedicatedInfo;
   }
   VkExportMemoryAllocateInfo exportInfo = {};
   VkImportMemoryFdInfoKHR importInfo = {};
   if (external != NULL) {
      stats->externalAllocCount++;
      if (external->kind == VKR_EXTERNAL_EXPORT) {
         exportInfo.sType = VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO;
         // Each external struct goes in front of the chain built so far, so a dedicated request
         // stays linked behind it.
         exportInfo.pNext = chain;
         exportInfo.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
         chain = &exportInfo;
      } else {
         importInfo.sType = VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR;
         importInfo.pNext = chain;
         importInfo.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
         // A successful import hands ownership of the descriptor to the driver, so it must not be
         // closed afterwards.
         importInfo.fd = external->fd;
         chain = &importInfo;
      }
   }

   const VkMemoryRequirements &r = req.memoryRequirements;
   const VkDeviceSize atom = dev->caps.props.limits.nonCoherentAtomSize;
   // Rounds up to whole non-coherent atoms: 100 bytes with an atom of 64 becomes 128.
   const uint64 atomSize = (r.size + atom - 1) / atom * atom;
   uint64 alignment = r.alignment;
   if (buffer != VK_NULL_HANDLE) {
      alignment = std::max<uint64>(alignment, dev->caps.minBufferMemoryAlignment);
   }

   VkMemoryPropertyFlags flags = *propertyFlags;
   const VkPhysicalDeviceMemoryProperties &types = dev->caps.memProps.memoryProperties;
   int32 typeIndex = VKRMemory_FindMemoryType(&types, r.memoryTypeBits, &flags);
   if (typeIndex < 0) {
      memset(allocation, 0, sizeof *allocation);
      VKRDevice_LogMemoryStats(dev);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   // Only known once the type is chosen, because the chosen type may carry other flags than the
   // request. Mapped non-coherent memory is flushed and invalidated in whole atoms, hence the
   // rounded size.
   const Bool nonCoherent = (flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0 &&
                            (flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) == 0;
   const uint64 size = nonCoherent ? atomSize : r.size;
   const uint64 heapSize = HeapSize();

   // A request of exactly the heap size still goes to a heap. Anything with a chain needs its own
   // block, as the chain describes a single VkDeviceMemory.
   Bool dedicated = size > heapSize || chain != NULL;
   if (!dedicated) {
      VKRMemoryHeap **head = &dev->gpuMemory.heaps[typeIndex];
      VKRMemoryHeap *found = NULL;
      SVGAHeapRange range = {};
      for (VKRMemoryHeap *h = *head; h != NULL && found == NULL; h = h->next) {
         VERIFY(h->rangeHeap.usedBytes <= h->rangeHeap.totalBytes);
         // The free byte count is a cheap first test; the range allocator can still refuse when
         // the free space is split up or misaligned.
         if (h->rangeHeap.totalBytes - h->rangeHeap.usedBytes >= size &&
             SVGAHeap_AllocAligned(&h->rangeHeap, size, alignment, &range)) {
            found = h;
         }
      }
      if (found == NULL) {
         VKRMemoryHeap *h = static_cast<VKRMemoryHeap *>(
            QELMM_SafeCalloc(QELMMPool_VulkanRenderer, 1, sizeof *h));
         h->memoryTypeIndex = (uint32)typeIndex;
         SVGAHeap_Init(&h->rangeHeap, heapSize);
         VkMemoryAllocateInfo info = {};
         info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
         info.allocationSize = heapSize;
         info.memoryTypeIndex = (uint32)typeIndex;
         // Failure to get a whole heap is not final: the smaller separate block below may still
         // succeed.
         if (VK.AllocateMemory(dev->device, &info, VK.allocator, &h->memory) != VK_SUCCESS) {
            Warning("Vulkan Renderer: Failed to allocate GPU memory heap of size %lu\n",
                    (unsigned long)heapSize);
            SVGAHeap_Destroy(&h->rangeHeap);
            QELMM_Free(QELMMPool_VulkanRenderer, h);
            dedicated = TRUE;
         } else {
            AddPhysical(stats, heapSize);
            stats->heapsAllocated++;
            // New heaps go to the front, so later requests try the newest first.
            h->next = *head;
            *head = h;
            if (SVGAHeap_AllocAligned(&h->rangeHeap, size, alignment, &range)) {
               found = h;
            } else {
               // The new heap stays listed for later requests, while this one gets its own block.
               dedicated = TRUE;
            }
         }
      }
      if (found != NULL) {
         allocation->memory = found->memory;
         allocation->offset = range.offset;
         allocation->size = size;
         allocation->heap = found;
         allocation->range = range;
      }
   }

   if (dedicated) {
      VkMemoryAllocateInfo info = {};
      info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
      info.pNext = chain;
      info.allocationSize = size;
      info.memoryTypeIndex = (uint32)typeIndex;
      VkDeviceMemory memory = VK_NULL_HANDLE;
      VkResult res = VK.AllocateMemory(dev->device, &info, VK.allocator, &memory);
      if (res != VK_SUCCESS) {
         memset(allocation, 0, sizeof *allocation);
         return res;
      }
      AddPhysical(stats, size);
      // Clearing the record leaves heap NULL and offset 0, which free and map rely on to recognise
      // a separate block.
      memset(allocation, 0, sizeof *allocation);
      allocation->memory = memory;
      allocation->size = size;
   }

   *propertyFlags = flags;
   // Reached only on success, by both kinds of allocation. The size added is the one stored in the
   // record, so freeing subtracts the same amount.
   stats->logicalAllocCount++;
   stats->logicalBytes += size;
   QELSTAT_INC(GPUAllocations);
   QELSTAT_ADD(GPUAllocatedBytes, size);
   stats->logicalAllocCountMax = std::max(stats->logicalAllocCountMax, stats->logicalAllocCount);
   stats->logicalBytesMax = std::max(stats->logicalBytesMax, stats->logicalBytes);
   return VK_SUCCESS;
}

// Does not lower the heap's map count, so each mapping should be released with
// VKRMemory_UnmapAllocation first.
void
VKRMemory_Free(VKRDevice *dev, VKRMemoryAllocation *allocation)
{
   VKRDeviceMemoryStats *stats = &dev->gpuMemory;
   VKRMemoryHeap *heap = allocation->heap;
   if (heap == NULL) {
      VERIFY(allocation->offset == 0);
      VK.FreeMemory(dev->device, allocation->memory, VK.allocator);
      SubPhysical(stats, allocation->size);
   } else {
      SVGAHeap_Free(&heap->rangeHeap, &allocation->range);
      if (heap->rangeHeap.usedBytes == 0) {
         VERIFY(heap->memoryTypeIndex < VK_MAX_MEMORY_TYPES);
         // Walks the links rather than the heaps, so removing the first heap needs no special
         // case. A heap missing from its type's list trips the check.
         VKRMemoryHeap **link = &dev->gpuMemory.heaps[heap->memoryTypeIndex];
         while (*link != heap) {
            VERIFY(*link != NULL);
            link = &(*link)->next;
         }
         *link = heap->next;
         DestroyHeap(dev, heap);
      }
   }
   // Needs the record's size, so the record is cleared only at the very end.
   VERIFY(stats->logicalAllocCount >= 1 && stats->logicalBytes >= allocation->size);
   stats->logicalAllocCount--;
   stats->logicalBytes -= allocation->size;
   QELSTAT_INC(GPUDeallocations);
   QELSTAT_ADD(GPUDeallocatedBytes, allocation->size);
   memset(allocation, 0, sizeof *allocation);
}

void *
VKRMemory_MapAllocation(VKRDevice *dev, VKRMemoryAllocation *allocation)
{
   VKRMemoryHeap *heap = allocation->heap;
   if (heap != NULL) {
      VERIFY(heap->mapCount >= 0);
      if (heap->mapCount == 0) {
         VERIFY(heap->mapAddr == NULL);
         // Vulkan does not allow a memory object to be mapped twice at once, so the first user
         // maps the whole block and later ones share the address. An allocation at offset 4096
         // gets mapAddr + 4096.
         VKR_CHECK(MapMemory(dev->device, heap->memory, 0, VK_WHOLE_SIZE, 0x0, &heap->mapAddr));
      }
      heap->mapCount++;
      return heap->mapAddr != NULL ? static_cast<uint8 *>(heap->mapAddr) + allocation->offset
                                   : NULL;
   }
   // A separate block has no map count, so it must be unmapped before it is mapped again.
   VERIFY(allocation->offset == 0);
   void *addr = NULL;
   VKR_CHECK(MapMemory(dev->device, allocation->memory, allocation->offset, allocation->size, 0x0,
                       &addr));
   return addr;
}

void
VKRMemory_UnmapAllocation(VKRDevice *dev, VKRMemoryAllocation *allocation)
{
   VKRMemoryHeap *heap = allocation->heap;
   if (heap == NULL) {
      VK.UnmapMemory(dev->device, allocation->memory);
      return;
   }
   VERIFY(heap->mapCount >= 1);
   if (--heap->mapCount == 0) {
      VK.UnmapMemory(dev->device, heap->memory);
      // The next first mapping checks for NULL here, and DestroyHeap uses it to decide whether to
      // unmap.
      heap->mapAddr = NULL;
   }
}

void
VKRMemory_DestroyAllHeaps(VKRDevice *dev)
{
   // Taken by reference so that the device's own list heads end up NULL.
   for (VKRMemoryHeap *&head : dev->gpuMemory.heaps) {
      while (head != NULL) {
         VKRMemoryHeap *h = head;
         // Advances before the destroy, which frees the struct holding the next pointer.
         head = h->next;
         DestroyHeap(dev, h);
      }
   }
}
