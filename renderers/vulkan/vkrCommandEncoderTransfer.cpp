/*
 * The command encoder's surface half (see vkrCommandEncoderTransfer.h).
 */
#include "renderers/vulkan/vkrCommandEncoderTransfer.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelConfig.h"
#include "public/svga3d_util.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrHostCopy.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSampler.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrUtil.h"

namespace {

// 64-bit, so that a size in megabytes does not overflow when multiplied: 4096 of them are already
// 2^32 bytes.
constexpr uint64 kMiB = 1024 * 1024;

/* The atom-aligned range of memory behind an allocation. */
VkMappedMemoryRange
RangeOf(VKRCommandEncoder *enc, const VKRStagingAllocation *alloc)
{
   // Vulkan wants flush and invalidate ranges in whole atoms, so the start is rounded down and the
   // end up. With an atom of 64, 40 bytes at 100 become offset 64 and size 128. The start is
   // counted from the beginning of the memory object, hence memoryOffset is added to the offset
   // within the buffer.
   uint64 atom = enc->device->caps.props.limits.nonCoherentAtomSize;
   uint64 start = alloc->memoryOffset + alloc->offset;
   uint64 first = start / atom * atom;
   uint64 end = (start + alloc->size + atom - 1) / atom * atom;
   VkMappedMemoryRange range = {};
   range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
   range.memory = alloc->memory;
   range.offset = first;
   range.size = end - first;
   return range;
}

/* CPU writes of a non-coherent allocation become visible to the device. */
void
FlushStaging(VKRCommandEncoder *enc, const VKRStagingAllocation *alloc)
{
   // Coherent memory needs no flush. For other memory the CPU must have finished writing before
   // this call, since later writes would not be covered.
   if ((alloc->memoryProperties & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) == 0) {
      VkMappedMemoryRange range = RangeOf(enc, alloc);
      VKR_CHECK(FlushMappedMemoryRanges(enc->device->device, 1, &range));
   }
}

/* Device writes become visible to the CPU. */
void
InvalidateStaging(VKRCommandEncoder *enc, const VKRStagingAllocation *alloc)
{
   // Has to run after the wait for the GPU and before the CPU reads; an earlier invalidate would
   // not cover what the device writes afterwards.
   if ((alloc->memoryProperties & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0) {
      return;
   }
   VkMappedMemoryRange range = RangeOf(enc, alloc);
   VkResult r = VK.InvalidateMappedMemoryRanges(enc->device->device, 1, &range);
   if (r != VK_SUCCESS) {
      Warning("Vulkan Renderer: VK.InvalidateMappedMemoryRanges(dev->device, 1, &range) call "
              "failed, result = %s\n",
              VKRUtil_ResultToString(r));
      ASSERT(FALSE);
   }
}

/*
 * Attaches an allocation to the current buffer: ring space moves its end,
 * an overflow buffer its number. Maps hand their memory back in any order,
 * so the end only moves forward in ring order (nearer to the head).
 */
void
Attach(VKRCommandEncoder *enc, const VKRStagingAllocation *alloc)
{
   VKRCommandBuffer *buf = VKRCommandEncoder_GetEncodeBuffer(enc);
   if (alloc->fromRing) {
      const VKRStage &st = enc->staging.stage;
      auto behindHead = [&st](uint32 p) {
         // Distance from p forward to the head, around the ring. With a ring of 1000 and the head
         // at 100, an end at 900 is 200 behind and an end at 50 is 50 behind, so 50 replaces 900
         // although it is the smaller number.
         return ((uint64)st.head + st.ringSize - p) % st.ringSize;
      };
      uint32 end = alloc->offset + alloc->size;
      // Zero means that this buffer holds no ring space yet.
      if (buf->stagingEnd == 0 || behindHead(end) < behindHead(buf->stagingEnd)) {
         buf->stagingEnd = end;
      }
   } else {
      // An overflow buffer is tied to the command buffer's number instead and can go once that
      // number has completed.
      VKRStage_SetRelease(&enc->staging.stage, alloc, buf->seq);
   }
}

// Surfaces flagged as buffer or staging are backed by a VkBuffer, the rest by a VkImage. The
// transfer functions verify this before they touch the matching handle.
bool
IsImage(const VKRSurface *s)
{
   return (s->kindFlags & (VKR_SURFACE_BUFFER | VKR_SURFACE_STAGING)) == 0;
}

}  // namespace

void
VKRCommandEncoder_InitStaging(VKRCommandEncoder *enc)
{
   VKRStage_Init(&enc->staging.stage, enc->device);
}

void
VKRCommandEncoder_ResetStagingCount(VKRCommandEncoder *enc)
{
   enc->staging.stage.bytesTaken = 0;
}

void
VKRCommandEncoder_ExitStaging(VKRCommandEncoder *enc)
{
   VKRStage_Exit(&enc->staging.stage);
}

void
VKRCommandEncoder_RetireStaging(VKRCommandEncoder *enc, VKRCommandBuffer *buf)
{
   // Hands back both kinds of memory: ring space up to the recorded end, and overflow buffers by
   // sequence number. The buffer must have completed, as the GPU may still read the bytes until
   // then.
   VKRStage_Retire(&enc->staging.stage, buf->stagingEnd, buf->seq);
   // Back to the value Attach takes as "no ring space", so the next recording does not inherit the
   // old end.
   buf->stagingEnd = 0;
}

/* ------------------------------------------------------------------------
 * Usage
 */

void
VKRCommandEncoder_UseSurface(VKRCommandEncoder *enc, VKRSurface *surface, uint32 usage)
{
   // Transfers with one surface pass null for the other side.
   if (surface == nullptr) {
      return;
   }
   if (surface->hostCopy != nullptr && usage != VKR_USAGE_CONSTANT_BUFFER) {
      // Comes before the encode buffer is fetched, so the number stamped below belongs to the
      // buffer that is current after this call.
      VKRHostCopy_BeforeUse(enc, surface, VKRSurfaceUsage_IsWrite(usage));
   }
   VKRCommandBuffer *buf = VKRCommandEncoder_GetEncodeBuffer(enc);
   VERIFY(surface->lastUseSeq <= buf->seq);
   // The destroy functions compare this number with the completed work to decide whether the
   // object can go at once.
   surface->lastUseSeq = buf->seq;
   bool writes = VKRSurfaceUsage_IsWrite(usage);
   if (writes && surface->externalHandle != 0) {
      VKRCommandEncoder_AddSharedWrite(enc, &surface->sharedPending);
   }
   // A repeated read needs no barrier and leaves the render pass running. A repeated write goes
   // on, since two writes in the same usage still have to be ordered.
   if (usage == surface->currentUsage && !writes) {
      return;
   }
   VKRCommandEncoder_EndRenderPass(enc);
   if (writes) {
      VKRCommandEncoder_AddWrittenBindFlags(enc, surface->bindFlags);
   }
   VKRSurface_TransitionUsage(buf->cmdBuffer, surface, usage);
   // Callers rely on currentUsage right after this, for instance to choose an image layout.
   VERIFY(surface->currentUsage == usage);
}

VkCommandBuffer
VKRCommandEncoder_GetTransferCommandBuffer(VKRCommandEncoder *enc, VKRSurface *src,
                                           VKRSurface *dst)
{
   // Copy commands are not allowed inside a render pass, and UseSurface returns without ending it
   // when the usage already fits.
   VKRCommandEncoder_EndRenderPass(enc);
   // Two separate calls on one surface would leave it in the second usage alone, so a copy within
   // a surface takes a combined one.
   if (src != nullptr && src == dst) {
      VKRCommandEncoder_UseSurface(enc, src, VKR_USAGE_TRANSFER_SRC_DST);
   } else {
      VKRCommandEncoder_UseSurface(enc, src, VKR_USAGE_TRANSFER_SRC);
      VKRCommandEncoder_UseSurface(enc, dst, VKR_USAGE_TRANSFER_DST);
   }
   return VKRCommandEncoder_GetEncodeCmd(enc);
}

/* ------------------------------------------------------------------------
 * Staging
 */

Bool
VKRCommandEncoder_TryAllocStaging(VKRCommandEncoder *enc, uint32 alignment, uint32 size,
                                  VKRStagingAllocation *alloc)
{
   // A single attempt; on failure the caller decides whether to retire buffers, wait or give up.
   return VKRStage_Alloc(&enc->staging.stage, alignment, size, FALSE, alloc);
}

// Tries the cheap ways first: free space, then space of completed buffers, then a submit and a
// wait. Because the last step submits the current command buffer, allocate before fetching the
// command buffer to record into; a handle taken earlier may be stale.
void
VKRCommandEncoder_AllocStaging(VKRCommandEncoder *enc, uint32 alignment, uint32 size,
                               VKRStagingAllocation *alloc)
{
   if (VKRCommandEncoder_TryAllocStaging(enc, alignment, size, alloc)) {
      return;
   }
   VKRCommandEncoder_RetireCompleted(enc);
   if (VKRCommandEncoder_TryAllocStaging(enc, alignment, size, alloc)) {
      return;
   }
   VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_StagingMemoryFull);
   if (VKRCommandEncoder_TryAllocStaging(enc, alignment, size, alloc)) {
      return;
   }
   Panic("Vulkan Renderer: Failed to allocate staging memory.\n");
}

// Call this after the copy that reads the allocation has been recorded: it ties the bytes to the
// current buffer and may then submit that buffer.
void
VKRCommandEncoder_UseStaging(VKRCommandEncoder *enc, const VKRStagingAllocation *alloc,
                             VKRSurface *surface)
{
   VERIFY(surface != nullptr);
   VKRCommandBuffer *buf = VKRCommandEncoder_GetEncodeBuffer(enc);
   VERIFY(surface->lastUseSeq <= buf->seq);
   surface->lastUseSeq = buf->seq;
   Attach(enc, alloc);
   // Submits early once the bytes taken since the last reset reach a third of
   // VKR_STAGING_FLUSH_BYTES, so the memory can come back sooner. The product is formed in 64 bits
   // to avoid wrapping.
   if (3ull * enc->staging.stage.bytesTaken >= VKR_STAGING_FLUSH_BYTES) {
      VKRCommandEncoder_Flush(enc);
      enc->staging.stage.bytesTaken = 0;
   }
}

// For staging memory that draws read directly, such as inline vertex data. Unlike UseStaging it
// does not submit, so it can be used while a draw is being prepared.
void
VKRCommandEncoder_AttachStaging(VKRCommandEncoder *enc, const VKRStagingAllocation *alloc)
{
   FlushStaging(enc, alloc);
   Attach(enc, alloc);
}

void
VKRCommandEncoder_ReleaseStaging(VKRCommandEncoder *enc, const VKRStagingAllocation *alloc)
{
   /*
    * A read map keeps its staging bytes until the CPU is done with them;
    * only then do they join a command buffer, which hands them back once it
    * completes. An overflow buffer with no work pending is free at once.
    */
   if (alloc->fromRing) {
      Attach(enc, alloc);
   } else {
      VKRStage_SetRelease(&enc->staging.stage, alloc, 0);
   }
}

/* ------------------------------------------------------------------------
 * Transfers
 */

void
VKRCommandEncoder_CopyStagingToBuffer(VKRCommandEncoder *enc, const VKRStagingAllocation *alloc,
                                      VKRSurface *dst, uint32 dstOffset, uint32 size)
{
   VERIFY(!IsImage(dst));
   // Added in 64 bits, so a large offset plus size cannot wrap around and pass the check.
   VERIFY((uint64)dstOffset + size <= dst->size.width || (dst->kindFlags & VKR_SURFACE_STAGING));
   // Once flushed, host writes made before the submit are visible to the device through the submit
   // itself, so no host barrier is recorded.
   FlushStaging(enc, alloc);
   VkCommandBuffer cmd = VKRCommandEncoder_GetTransferCommandBuffer(enc, nullptr, dst);
   VkBufferCopy region = { alloc->offset, dstOffset, size };
   VK.CmdCopyBuffer(cmd, alloc->buffer, dst->buffer, 1, &region);
   VKRCommandEncoder_UseStaging(enc, alloc, dst);
}

/* Records the copy of an allocation's bytes (made visible to the device) into an image box. */
static void
RecordCopyToImage(VKRCommandEncoder *enc, const VKRStagingAllocation *alloc, VKRSurface *dst,
                  uint32 mip, uint32 layer, const SVGA3dVolumeBox *box, uint32 rowLength,
                  uint32 imageHeight, VkImageAspectFlags aspect)
{
   VERIFY(IsImage(dst));
   FlushStaging(enc, alloc);
   VkCommandBuffer cmd = VKRCommandEncoder_GetTransferCommandBuffer(enc, nullptr, dst);
   VKRUtil_CopyBufferToImage(cmd, alloc->buffer, dst->image, (VkFormat)dst->vkFormat, aspect,
                             mip, layer, (int32)box->x, (int32)box->y,
                             (int32)box->z, box->w, box->h, box->d, alloc->offset, rowLength,
                             imageHeight);
}

void
VKRCommandEncoder_CopyStagingToImage(VKRCommandEncoder *enc, const VKRStagingAllocation *alloc,
                                     VKRSurface *dst, uint32 mip, uint32 layer,
                                     const SVGA3dVolumeBox *box, uint32 rowLength,
                                     uint32 imageHeight, VkImageAspectFlags aspect)
{
   RecordCopyToImage(enc, alloc, dst, mip, layer, box, rowLength, imageHeight, aspect);
   VKRCommandEncoder_UseStaging(enc, alloc, dst);
}

// Submits the copy at once and returns the number to wait for. The allocation is not attached
// here, unlike in CopyStagingToImage, so the caller still owns it and must keep it until that
// number has completed.
uint64
VKRCommandEncoder_StartCopyToImage(VKRCommandEncoder *enc, const VKRStagingAllocation *alloc,
                                   VKRSurface *dst, uint32 mip, uint32 layer,
                                   const SVGA3dVolumeBox *box, uint32 rowLength,
                                   uint32 imageHeight, VkImageAspectFlags aspect)
{
   RecordCopyToImage(enc, alloc, dst, mip, layer, box, rowLength, imageHeight, aspect);
   return VKRCommandEncoder_Flush(enc);
}

/* The copy into the allocation becomes visible to host reads. */
static void
HostReadBarrier(VKRCommandEncoder *enc, const VKRStagingAllocation *alloc)
{
   // Waiting for the GPU does not by itself make transfer writes available to the host; this
   // barrier does. Record it after the copy and before the submit. Non-coherent memory needs
   // InvalidateStaging as well.
   VkCommandBuffer cmd = VKRCommandEncoder_GetEncodeCmd(enc);
   VkBufferMemoryBarrier barrier = {};
   barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
   barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
   barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT | VK_ACCESS_HOST_WRITE_BIT;
   barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
   barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
   barrier.buffer = alloc->buffer;
   barrier.offset = alloc->offset;
   barrier.size = alloc->size;
   VK.CmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0,
                         nullptr, 1, &barrier, 0, nullptr);
}

// The order is fixed: the barrier goes into the same buffer as the copy, the submit and wait
// complete both, and the invalidate then lets the CPU see the result.
static void
FinishReadback(VKRCommandEncoder *enc, const VKRStagingAllocation *alloc,
               VKRSyncReason reason = VKR_Sync_MapSurfaceRead)
{
   HostReadBarrier(enc, alloc);
   VKRCommandEncoder_FlushAndSync(enc, reason);
   InvalidateStaging(enc, alloc);
}

// Blocks until the bytes are in the allocation. The memory is not attached to a command buffer, so
// the caller reads it and then calls ReleaseStaging.
void
VKRCommandEncoder_ReadbackBuffer(VKRCommandEncoder *enc, const VKRStagingAllocation *alloc,
                                 VKRSurface *src, uint32 offset, uint32 size)
{
   VERIFY(!IsImage(src));
   VERIFY((uint64)offset + size <= src->size.width);
   VkCommandBuffer cmd = VKRCommandEncoder_GetTransferCommandBuffer(enc, src, nullptr);
   VkBufferCopy region = { offset, alloc->offset, size };
   VK.CmdCopyBuffer(cmd, src->buffer, alloc->buffer, 1, &region);
   FinishReadback(enc, alloc);
}

void
VKRCommandEncoder_ReadbackSOCounter(VKRCommandEncoder *enc, const VKRStagingAllocation *alloc,
                                    VKRSurface *s)
{
   VERIFY(s->counterBuffer != VK_NULL_HANDLE);
   VkCommandBuffer cmd = VKRCommandEncoder_GetRawCommandBuffer(enc, s, nullptr);
   // The counter is a buffer of its own with its own barriers: the capture's write must finish
   // before the copy reads it, and the second barrier makes the next capture's write wait for the
   // copy.
   VKRUtil_BufferBarrier(cmd, s->counterBuffer, VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT,
                         VK_ACCESS_TRANSFER_READ_BIT);
   VkBufferCopy region = { 0, alloc->offset, 4 };
   VK.CmdCopyBuffer(cmd, s->counterBuffer, alloc->buffer, 1, &region);
   VKRUtil_BufferBarrier(cmd, s->counterBuffer, VK_ACCESS_TRANSFER_READ_BIT,
                         VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT);
   FinishReadback(enc, alloc, VKR_Sync_SoState);
}

void
VKRCommandEncoder_ReadbackImage(VKRCommandEncoder *enc, const VKRStagingAllocation *alloc,
                                VKRSurface *src, uint32 mip, uint32 layer,
                                const SVGA3dVolumeBox *box, uint32 rowLength,
                                uint32 imageHeight, VkImageAspectFlags aspect)
{
   // The split pair run back to back; callers that have other work in between use the two halves
   // directly.
   uint64 seq = VKRCommandEncoder_StartReadbackImage(enc, alloc, src, mip, layer, box, rowLength,
                                                     imageHeight, aspect);
   VKRCommandEncoder_FinishReadback(enc, alloc, seq);
}

// Submits without waiting. The allocation's contents may not be read until FinishReadback has been
// called with the returned number.
uint64
VKRCommandEncoder_StartReadbackImage(VKRCommandEncoder *enc, const VKRStagingAllocation *alloc,
                                     VKRSurface *src, uint32 mip, uint32 layer,
                                     const SVGA3dVolumeBox *box, uint32 rowLength,
                                     uint32 imageHeight, VkImageAspectFlags aspect)
{
   VERIFY(IsImage(src));
   VkCommandBuffer cmd = VKRCommandEncoder_GetTransferCommandBuffer(enc, src, nullptr);
   VKRUtil_CopyImageToBuffer(cmd, alloc->buffer, src->image, (VkFormat)src->vkFormat, aspect,
                             mip, layer, (int32)box->x, (int32)box->y,
                             (int32)box->z, box->w, box->h, box->d, alloc->offset, rowLength,
                             imageHeight);
   HostReadBarrier(enc, alloc);
   return VKRCommandEncoder_Flush(enc);
}

void
VKRCommandEncoder_FinishReadback(VKRCommandEncoder *enc, const VKRStagingAllocation *alloc,
                                 uint64 seq)
{
   // Waits for the submission that holds the copy, then invalidates; the barrier was already
   // recorded by StartReadbackImage.
   VKRCommandEncoder_SyncToSeq(enc, seq, VKR_Sync_MapSurfaceRead);
   InvalidateStaging(enc, alloc);
}

/* ------------------------------------------------------------------------
 * Fills and clears
 */

void
VKRCommandEncoder_FillBuffer(VKRCommandEncoder *enc, VKRSurface *surface, uint32 offset,
                             VkDeviceSize size, uint32 value)
{
   VERIFY(!IsImage(surface));
   VkCommandBuffer cmd = VKRCommandEncoder_GetTransferCommandBuffer(enc, nullptr, surface);
   // Vulkan requires the offset to be a multiple of 4, and the size too unless it is
   // VK_WHOLE_SIZE. The value is repeated as 32-bit words.
   VK.CmdFillBuffer(cmd, surface->buffer, offset, size, value);
}

void
VKRCommandEncoder_ClearColorImage(VKRCommandEncoder *enc, VKRSurface *surface,
                                  const VkClearColorValue *color,
                                  const VkImageSubresourceRange *range)
{
   VERIFY(IsImage(surface));
   VkCommandBuffer cmd = VKRCommandEncoder_GetTransferCommandBuffer(enc, nullptr, surface);
   // Must be read after the transition above, which has just set currentUsage: the clear has to
   // name the layout the image is in when the command executes.
   VkImageLayout layout = QELConfig_Get()->vkForceGeneralLayout
                             ? VK_IMAGE_LAYOUT_GENERAL
                             : VKRSurfaceUsage_GetImageLayout(surface->currentUsage);
   VK.CmdClearColorImage(cmd, surface->image, layout, color, 1, range);
}

/* ------------------------------------------------------------------------
 * Destruction
 */

void
VKRCommandEncoder_DestroySurface(VKRCommandEncoder *enc, VKRSurface *surface)
{
   VERIFY(surface != nullptr);
   // Bindings and cached views go first, while the surface they refer to still exists.
   VKRCommandEncoder_UnbindSurface(enc, surface);
   VKRResourceView_RemoveSurface(enc->device->viewCache, surface);
   uint64 bytes = SVGA3dSurface_GetTotalSize(surface->format, &surface->size, surface->numMips,
                                             surface->arraySize, surface->samples, 0);
   // A negative setting counts as 0. With 64 the limit is 64 MiB: if 60 MiB are already waiting, a
   // 3 MiB surface is deferred, but one of 8 MiB makes the encoder wait.
   uint64 limit = (uint64)std::max<int32>(QELConfig_Get()->vkGpuSurfaceMemOvercommitMB, 0) * kMiB;
   if (!VKRCommandEncoder_HasSeqPassed(enc, surface->lastUseSeq, FALSE) &&
       enc->submission.tempBytes + bytes <= limit) {
      VKRCommandEncoder_DeferSurface(enc, surface, bytes);
      return;
   }
   // Reached when the last use has completed or when deferring would exceed the limit; in the
   // second case this waits for the GPU.
   VKRCommandEncoder_SyncForObject(enc, surface->lastUseSeq, VKR_Sync_DestroySurface);
   VERIFY(surface->mapCount == 0);
   VKRSurface_Destroy(enc->device, surface);
}

void
VKRCommandEncoder_DestroyView(VKRCommandEncoder *enc, VKRResourceView *view)
{
   if (view == nullptr) {
      return;
   }
   VKRCommandEncoder_UnbindView(enc, view);
   /* A view lives no longer than the last use of its surface. */
   const uint64 seq = view->surface->lastUseSeq;
   if (VKRCommandEncoder_HasSeqPassed(enc, seq, FALSE)) {
      VKRResourceView_Destroy(enc->device, view);
      return;
   }
   // Queued on the buffer of the surface's last use rather than the current one, so the view can
   // be freed as early as that buffer retires.
   VKRCommandEncoder_DeferView(VKRCommandEncoder_GetBufferForSeq(enc, seq), view);
}

void
VKRCommandEncoder_DestroySampler(VKRCommandEncoder *enc, VKRSampler *sampler)
{
   VERIFY(sampler != nullptr);
   // A sampler can carry a chain of variants, each with up to two handles, and any of them may be
   // bound.
   for (const VKRSampler *s = sampler; s != nullptr; s = s->nearest) {
      // UnbindSampler matches by handle, so unbinding a shared one would also drop bindings that
      // other samplers made with it.
      if (!s->sharesDefault) {
         VKRCommandEncoder_UnbindSampler(enc, s->sampler);
      }
      if (s->plainSampler != VK_NULL_HANDLE) {
         VKRCommandEncoder_UnbindSampler(enc, s->plainSampler);
      }
   }
   // No last use is tracked for samplers, so the current buffer is taken as the latest that can
   // refer to them. The head stands for the whole chain.
   VKRCommandEncoder_DeferSampler(VKRCommandEncoder_GetEncodeBuffer(enc), sampler);
}
