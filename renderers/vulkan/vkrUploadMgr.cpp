/*
 * The upload manager.
 */
#include "renderers/vulkan/vkrUploadMgr.h"

#include "base/util.h"
#include "renderers/vulkan/vkrUtil.h"

#include <cstring>

namespace {

Bool
HasTarget(const VKRUploadMgr *mgr)
{
   return mgr->target.allocation != NULL;
}

}  // namespace

void
VKRUploadMgr_Init(VKRUploadMgr *mgr, VKRDevice *dev, const VKRUploadTarget *target,
                  uint32 alignment)
{
   // This reads the old state before it is cleared, so a manager must be zeroed before its first
   // Init and unmapped with VKRUploadMgr_Unmap before a later one; the memset would lose a live
   // mapping.
   VERIFY(mgr->mapped == NULL);
   VERIFY(alignment != 0);
   memset(mgr, 0, sizeof *mgr);
   mgr->device = dev;
   if (target != NULL) {
      VERIFY(target->allocation != NULL);
      mgr->target = *target;
   }
   mgr->alignment = alignment;
}

Bool
VKRUploadMgr_Reserve(VKRUploadMgr *mgr, uint32 size, VKRSurface **outBuffer, uint32 *outOffset)
{
   VERIFY(size != 0);
   if (!HasTarget(mgr)) {
      return FALSE;
   }
   VERIFY(size <= mgr->target.size);
   // Rounds up by division, so the alignment need not be a power of two: offset 100 with alignment
   // 256 gives 256. The 64-bit sum keeps an offset near 4 GB from wrapping past the fit test.
   uint64 start = ((uint64)mgr->offset + mgr->alignment - 1) / mgr->alignment * mgr->alignment;
   if (start + size > mgr->target.size) {
      return FALSE;
   }
   mgr->offset = (uint32)(start + size);
   *outBuffer = mgr->target.surface;
   *outOffset = (uint32)start;
   return TRUE;
}

Bool
VKRUploadMgr_Upload(VKRUploadMgr *mgr, const void *data, uint32 size, VKRSurface **outBuffer,
                    uint32 *outOffset)
{
   VERIFY(size != 0);
   if (!VKRUploadMgr_Reserve(mgr, size, outBuffer, outOffset)) {
      VKRUploadMgr_Unmap(mgr);
      return FALSE;
   }
   if (mgr->mapped == NULL) {
      void *addr = VKRMemory_MapAllocation(mgr->device, mgr->target.allocation);
      if (addr == NULL) {
         VKRMemory_UnmapAllocation(mgr->device, mgr->target.allocation);
         return FALSE;
      }
      mgr->mapped = static_cast<uint8 *>(addr);
   }
   memcpy(mgr->mapped + *outOffset, data, size);
   const VKRMemoryAllocation *allocation = mgr->target.allocation;
   VERIFY((mgr->target.memoryProperties & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0);
   // The flush range counts from the start of the device memory, while `mapped` is byte 0 of the
   // buffer; hence the allocation's offset is added here but not in the copy.
   VKRDevice_FlushMappedRange(mgr->device, allocation->memory, allocation->offset + *outOffset,
                              size, mgr->target.memoryProperties);
   return TRUE;
}

void
VKRUploadMgr_Unmap(VKRUploadMgr *mgr)
{
   if (mgr->mapped == NULL) {
      return;
   }
   VKRMemory_UnmapAllocation(mgr->device, mgr->target.allocation);
   mgr->mapped = NULL;
}
