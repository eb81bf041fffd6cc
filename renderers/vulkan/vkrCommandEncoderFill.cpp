/*
 * The command encoder's meta fill of buffer UAVs: values that no plain
 * buffer fill can write go through the internal fill pipeline over a
 * texel-buffer view of the buffer (one per view, kept in the view).
 */
#include "renderers/vulkan/vkrCommandEncoderTransfer.h"

#include "base/log.h"
#include "base/util.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDescriptors.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrPipeline.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrUtil.h"

#include <algorithm>

namespace {

/* The compute set of the fill: one storage texel buffer. */
constexpr uint32 kComputeStage = 5;

// Runs only while the view has no auxBufferView, so the cached texel view keeps the format of the
// fill that created it. It starts at byte 0 of the buffer, so a fill's element numbers count from
// the start of the buffer.
void
CreateFillView(VKRCommandEncoder *enc, VKRResourceView *view, VkFormat format)
{
   VKRDevice *dev = enc->device;
   const VKRSurface *s = view->surface;
   const uint32 texel = VKRFormat_GetTexelBlockSize(format);
   VERIFY(texel == SVGA3dSurface_LookupFormat(view->format)->bytesPerBlock);
   // Vulkan wants a range of whole texels within the device's element limit: 1030 bytes of 16-byte
   // texels give 1030 - 6 = 1024, or 64 texels. The limit is multiplied in 64 bits because the
   // product can exceed 32.
   uint64 range = s->size.width - s->size.width % texel;
   range = std::min<uint64>(range, (uint64)dev->caps.props.limits.maxTexelBufferElements * texel);
   VkBufferViewCreateInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
   info.buffer = s->buffer;
   info.format = format;
   info.offset = 0;
   info.range = range;
   VkResult r = VK.CreateBufferView(dev->device, &info, VK.allocator, &view->auxBufferView);
   if (r != VK_SUCCESS) {
      Warning("Vulkan Renderer: (r = VK.CreateBufferView(enc->dev->device, &info, VK.allocator, "
              "&view->uintMetaFillTexelBufferView)) call failed, result = %s\n",
              VKRUtil_ResultToString((uint32)r));
      VERIFY(FALSE);
   }
   // Counted once per view created, after success; VKRCommandEncoder_ReleaseMeta takes it back.
   enc->meta.useCount++;
}


/* The set of one storage texel buffer of a meta pipeline, for the current command buffer. */
VkDescriptorSet
MetaSet(VKRCommandEncoder *enc, VkDescriptorSetLayout *layout)
{
   VKRDescriptorSetLayoutEntry *entry = VKRDescriptors_GetSetLayout(
      enc->caches.descriptors, VKRDescriptors_MakeKey(kComputeStage, 0, 0, 0, 0, VKR_YCBCR_NONE, 0, 1, 0, 0, FALSE));
   VkDescriptorSet set = VK_NULL_HANDLE;
   uint64 current = VKRCommandEncoder_GetEncodeBuffer(enc)->seq;
   // GetSet can fail when the pool has run out. The reset waits for all work and returns every
   // set, so a second failure is fatal.
   if (!VKRDescriptors_GetSet(enc->caches.descriptors, enc->submission.completedSeq, current, entry, &set)) {
      VKRCommandEncoder_ResetDescriptorPool(enc);
      // Read again because the reset can move encoding to a new command buffer. A set tagged with
      // the old number could be handed out again while the new buffer still uses it.
      current = VKRCommandEncoder_GetEncodeBuffer(enc)->seq;
      VERIFY(VKRDescriptors_GetSet(enc->caches.descriptors, enc->submission.completedSeq, current, entry, &set));
   }
   *layout = entry->layout;
   return set;
}

}  // namespace

void
VKRCommandEncoder_MetaFillUAV(VKRCommandEncoder *enc, VKRResourceView *view, VkFormat format,
                              const uint32 words[4], uint32 first, uint32 count)
{
   VERIFY(view->kind == VKR_VIEW_UAV && view->dimension == VKR_VIEW_DIM_BUFFER);
   if (view->auxBufferView == VK_NULL_HANDLE) {
      CreateFillView(enc, view, format);
   }
   VkDescriptorSetLayout layout;
   // Taken before the command buffer is fetched below, since a pool reset in here can replace that
   // buffer.
   VkDescriptorSet set = MetaSet(enc, &layout);
   VKRCommandEncoder_UseSurface(enc, view->surface, VKR_USAGE_UNORDERED_ACCESS);
   const uint32 push[6] = { words[0], words[1], words[2], words[3], first, count };
   VkCommandBuffer cmd = VKRCommandEncoder_GetEncodeBuffer(enc)->cmdBuffer;
   VKRMeta_UintFill(&enc->meta.fill, cmd, push, layout, set, view->auxBufferView);
   /* The fill bound its own compute pipeline and set. */
   VKRCommandEncoder_RebindAll(enc);
}

// Copies one indexed indirect argument record (five 32-bit words) into the encoder's own buffer
// and lets a compute pass clamp it there against indices; args itself is only read. The result
// stays owned by the encoder and is overwritten by the next call. NULL means the pass gave no
// clamped record.
VKRSurface *
VKRCommandEncoder_ClampIndexedArgs(VKRCommandEncoder *enc, VKRSurface *args, uint32 offset,
                                   uint32 indices)
{
   VKRDevice *dev = enc->device;
   constexpr uint32 kArgsBytes = 20;
   // Buffer and view are created together on first use and kept until
   // VKRCommandEncoder_DestroyMeta.
   if (enc->meta.clampedArgs == NULL) {
      enc->meta.clampedArgs = VKRSurface_Create(dev, QELRENDEROPS_INVALID_ID, SVGA3D_BUFFER, 0, 1,
                                           QELRENDEROPS_BIND_UNORDERED_ACCESS,
                                           QELRENDEROPS_MISC_DRAWINDIRECT_ARGS, 1, 1, 0, 0,
                                           kArgsBytes, 1, 1, 1, 0, NULL);
      VkBufferViewCreateInfo info = {};
      info.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
      info.buffer = enc->meta.clampedArgs->buffer;
      info.format = VK_FORMAT_R32_UINT;
      info.range = kArgsBytes;
      VKR_CHECK(CreateBufferView(dev->device, &info, VK.allocator, &enc->meta.clampedArgsView));
   }
   VKRSurface *own = enc->meta.clampedArgs;
   VkDescriptorSetLayout layout;
   VkDescriptorSet set = MetaSet(enc, &layout);
   VkCommandBuffer cmd = VKRCommandEncoder_GetTransferCommandBuffer(enc, args, own);
   const VkBufferCopy region = { offset, 0, kArgsBytes };
   VK.CmdCopyBuffer(cmd, args->buffer, own->buffer, 1, &region);
   // Must follow the copy: it moves the buffer from copy destination to shader access, so the pass
   // sees the copied words.
   VKRCommandEncoder_UseSurface(enc, own, VKR_USAGE_UNORDERED_ACCESS);
   const Bool clamped = VKRMeta_ClampIndexedArgs(&enc->meta.indexClamp, cmd, 0, indices, layout, set,
                                                 enc->meta.clampedArgsView);
   VKRCommandEncoder_RebindAll(enc);
   return clamped ? own : NULL;
}

void
VKRCommandEncoder_ReleaseMeta(VKRCommandEncoder *enc)
{
   // One call per view counted by CreateFillView; the last one destroys the fill pipeline. The
   // index clamp is not counted and stays until VKRCommandEncoder_DestroyMeta.
   VERIFY(enc->meta.useCount > 0);
   if (--enc->meta.useCount == 0) {
      VKRMeta_Destroy(&enc->meta.fill);
   }
}

void
VKRCommandEncoder_InitMeta(VKRCommandEncoder *enc)
{
   // Only the device is stored here, and it has to be in place before the first fill or clamp.
   enc->meta.fill.device = enc->device;
   enc->meta.indexClamp.device = enc->device;
}

void
VKRCommandEncoder_DestroyMeta(VKRCommandEncoder *enc)
{
   VKRDevice *dev = enc->device;
   VKRMeta_Destroy(&enc->meta.fill);
   VKRMeta_Destroy(&enc->meta.indexClamp);
   // This one test covers the view too, as both are created together. The view goes first because
   // it refers to the surface's buffer.
   if (enc->meta.clampedArgs != NULL) {
      VK.DestroyBufferView(dev->device, enc->meta.clampedArgsView, VK.allocator);
      VKRSurface_Destroy(dev, enc->meta.clampedArgs);
      enc->meta.clampedArgs = NULL;
   }
}
