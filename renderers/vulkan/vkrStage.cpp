/*
 * The staging ring and its overflow buffers (see vkrStage.h).
 *
 * Free space of the ring: with head <= limit it is [head, limit); with
 * head > limit (the ring has wrapped) it is [head, ringSize) and [0, limit).
 */
#include "renderers/vulkan/vkrStage.h"

#include "base/util.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrSurface.h"

#include <bit>
#include <cstring>

namespace {

// Hands out mapped staging memory, first from a ring and then from one of two separate overflow
// buffers. Allocation moves the ring's head forward; VKRStage_Retire moves its limit up behind
// completed command buffers, so space is reclaimed in the order it was taken. An overflow buffer
// serves one allocation at a time and stays in use until VKRStage_SetRelease frees it at once, or
// gives it a sequence number that a later VKRStage_Retire finds completed.
constexpr VkBufferUsageFlags kUsage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                      VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                                      VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
constexpr uint32 kMiB = 1024 * 1024;

void
CreateMapped(VKRStage *stage, uint32 size, VkBuffer *buffer, VKRMemoryAllocation *memory,
             uint8 **data)
{
   VkMemoryPropertyFlags props = stage->memoryProperties;
   VKRSurface_CreateHostBuffer(stage->device, size, kUsage, &props, buffer, memory);
   *data = static_cast<uint8 *>(VKRMemory_MapAllocation(stage->device, memory));
}

// Size and bytesInUse stay as they were, so a caller that reuses the slot must set them again.
void
DestroyMapped(VKRStage *stage, VkBuffer *buffer, VKRMemoryAllocation *memory, uint8 **data)
{
   VKRMemory_UnmapAllocation(stage->device, memory);
   VKRSurface_DestroyBuffer(stage->device, *buffer, memory);
   *buffer = VK_NULL_HANDLE;
   *data = nullptr;
}

}  // namespace

void
VKRStage_Init(VKRStage *stage, VKRDevice *dev)
{
   *stage = VKRStage{};
   // The device and memory properties must be set before CreateMapped, which reads both from the
   // stage.
   stage->device = dev;
   stage->memoryProperties = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                             VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
   const VkPhysicalDeviceLimits &limits = dev->caps.props.limits;
   uint64 bits = limits.optimalBufferCopyOffsetAlignment | limits.nonCoherentAtomSize | 64;
   // The index of the highest set bit, which for power-of-two limits is the log2 of the largest.
   // The 64 keeps it at 6 or more and the cap at 8: limits of 1 and 256 give bits 321, width 9 and
   // shift 8.
   stage->alignShift = (uint8)std::min<int>(std::bit_width(bits) - 1, 8);
   stage->ringSize = VKR_STAGE_RING_SIZE;
   stage->limit = stage->ringSize;
   CreateMapped(stage, stage->ringSize, &stage->ringBuffer, &stage->ringMemory,
                &stage->ringData);
}

void
VKRStage_Exit(VKRStage *stage)
{
   if (stage->ringBuffer != VK_NULL_HANDLE) {
      DestroyMapped(stage, &stage->ringBuffer, &stage->ringMemory, &stage->ringData);
   }
   for (VKRStageOverflow &o : stage->overflow) {
      // A slot that never served a request has no buffer to destroy.
      if (o.buffer == VK_NULL_HANDLE) {
         continue;
      }
      ASSERT(o.memory.memory != VK_NULL_HANDLE && o.data != nullptr);
      DestroyMapped(stage, &o.buffer, &o.memory, &o.data);
   }
}

Bool
VKRStage_Alloc(VKRStage *stage, uint32 alignment, uint32 size, Bool ringOnly,
               VKRStagingAllocation *out)
{
   VERIFY(alignment >= 1 && alignment <= 16);
   VERIFY(size >= 1 && size <= VKR_STAGE_MAX_ALLOC);
   uint32 tz = (uint32)std::countr_zero(alignment);
   VERIFY(stage->alignShift >= tz);
   // Scales the request to a multiple of both itself and 1 << alignShift. With a shift of 6,
   // alignment 4 gives 4 << 4 = 64, and 12 gives 12 << 4 = 192. The result need not be a power of
   // two, hence the rounding below by division instead of a mask.
   uint32 align = alignment << (stage->alignShift - tz);

   uint64 aligned = ((uint64)stage->head + align - 1) / align * align;
   uint64 end = aligned + size;
   bool fits = false;
   uint64 offset = 0;
   uint64 skipped = 0;
   if (stage->head <= stage->limit) {
      // With head equal to limit nothing fits, so that state means a full ring. There is no wrap
      // here, because the space before head has not been released.
      fits = end <= stage->limit;
      offset = aligned;
   } else if (end <= stage->ringSize) {
      fits = true;
      // The ring has wrapped or been partly retired, and the tail after head still has room.
      offset = aligned;
   } else if (size <= stage->limit) {
      fits = true;
      // An allocation must be contiguous, so it restarts at 0 instead of straddling the end. With
      // head at 30 MiB, limit at 10 MiB and a 4 MiB request, the end would be 34 MiB, so the
      // request takes [0, 4 MiB).
      offset = 0;
      skipped = stage->ringSize - stage->head;
   }

   if (fits) {
      /* The alignment gap, or on a wrap the skipped tail, counts as taken. */
      uint64 gap = skipped != 0 ? skipped : offset - stage->head;
      stage->bytesTaken += (uint32)(size + gap);
      stage->head = (uint32)(offset + size);
      // Vulkan requires flush and invalidate ranges of non-coherent memory to start on a multiple
      // of this size.
      ASSERT(offset % stage->device->caps.props.limits.nonCoherentAtomSize == 0);
      ASSERT(offset % align == 0);
      ASSERT(stage->head <= stage->ringSize);
      *out = VKRStagingAllocation{ stage->ringBuffer, stage->ringMemory.memory,
                                   stage->ringMemory.offset, stage->memoryProperties, (uint32)offset, size,
                                   stage->ringData + offset, 1 };
      return TRUE;
   }
   if (ringOnly) {
      return FALSE;
   }

   VKRStageOverflow *chosen = nullptr;
   for (VKRStageOverflow &o : stage->overflow) {
      if (o.bytesInUse == 0 && o.size >= size) {
         chosen = &o;
         break;
      }
   }
   if (chosen == nullptr) {
      // No free buffer is large enough, so the first free one is replaced. A never-used slot has
      // size 0 and qualifies too.
      for (VKRStageOverflow &o : stage->overflow) {
         if (o.bytesInUse == 0) {
            chosen = &o;
            break;
         }
      }
      if (chosen == nullptr) {
         return FALSE;
      }
      ASSERT(chosen->size < size);
      if (chosen->buffer != VK_NULL_HANDLE) {
         DestroyMapped(stage, &chosen->buffer, &chosen->memory, &chosen->data);
      }
      // Rounds up to whole MiB with a floor of 32 MiB: a 40.5 MiB request gets 41 MiB, a 3 MiB one
      // gets 32 MiB.
      uint64 newSize = ((uint64)size + kMiB - 1) / kMiB * kMiB;
      newSize = std::max<uint64>(newSize, 32 * kMiB);
      chosen->size = (uint32)newSize;
      CreateMapped(stage, chosen->size, &chosen->buffer, &chosen->memory, &chosen->data);
   }
   chosen->bytesInUse = size;
   // Zero keeps VKRStage_Retire from freeing the buffer until VKRStage_SetRelease supplies a
   // number.
   chosen->releaseSeq = 0;
   *out = VKRStagingAllocation{ chosen->buffer, chosen->memory.memory, chosen->memory.offset,
                                stage->memoryProperties,
                                0, size, chosen->data, 0 };
   return TRUE;
}

void
VKRStage_SetRelease(VKRStage *stage, const VKRStagingAllocation *alloc, uint64 seq)
{
   for (VKRStageOverflow &o : stage->overflow) {
      // The allocation is matched by its buffer handle, so passing one that came from the ring
      // ends in NOT_REACHED.
      if (o.buffer != VK_NULL_HANDLE && o.buffer == alloc->buffer) {
         if (seq == 0) {
            o.bytesInUse = 0;
         }
         o.releaseSeq = seq;
         return;
      }
   }
   NOT_REACHED();
}

void
VKRStage_Retire(VKRStage *stage, uint32 ringPosition, uint64 completedSeq)
{
   // Zero can stand for no ring use because each allocation has at least one byte, which leaves
   // head above 0.
   if (ringPosition != 0) {
      if (ringPosition == stage->head) {
         // Everything handed out has completed, so the ring restarts empty. Setting limit to head
         // instead would read as a full ring in VKRStage_Alloc.
         stage->head = 0;
         stage->limit = stage->ringSize;
      } else {
         stage->limit = ringPosition;
      }
   }
   /* An overflow buffer whose release number is not known yet is still being filled. */
   for (VKRStageOverflow &o : stage->overflow) {
      if (o.bytesInUse != 0 && o.releaseSeq != 0 && o.releaseSeq <= completedSeq) {
         o.bytesInUse = 0;
         o.releaseSeq = 0;
      }
   }
}
