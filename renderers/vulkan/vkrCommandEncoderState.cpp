/*
 * The command encoder's recorded state: its first values, the Vulkan
 * objects it keeps, and their teardown. The setters and the recording of
 * draws live beside it, one concern a file (vkrCommandEncoderState.h).
 */
#include "renderers/vulkan/vkrCommandEncoderStateInt.h"

#include "renderers/vulkan/vkrSurface.h"

#include <cstring>

using namespace vkrstate;

void
VKRCommandEncoder_InitState(VKRCommandEncoder *enc)
{
   VKRRecordedState &st = St(enc);
   memset(&st, 0, sizeof st);
   VKRPipelineKey &k = st.key;
   VKRPipeline_InitKey(&k);
   k.polygonMode = VK_POLYGON_MODE_FILL;
   k.samples = VK_SAMPLE_COUNT_1_BIT;
   k.attachmentSamples = VK_SAMPLE_COUNT_1_BIT;
   k.standardPattern = 1;
   k.viewportCount = 1;
   k.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
   k.depthClipEnable = 1;
   if (!enc->device->caps.ext.extendedDynamicState) {
      k.frontFace = VK_FRONT_FACE_CLOCKWISE;
   }
   for (uint64 &l : k.setLayouts) {
      l = (uint64)enc->device->emptyDescriptorSetLayout;
   }
   st.keyDirty = TRUE;
   memset(st.ycbcrKind, VKR_YCBCR_NONE, sizeof st.ycbcrKind);
   st.lineWidth = 1.0f;
   st.frontFace = VK_FRONT_FACE_CLOCKWISE;
   st.cullMode = VK_CULL_MODE_NONE;
   st.stencilWriteMask = st.stencilCompareMask = 0xff;
   VKRFramebufferState &fb = st.framebuffer;
   fb.samples = 1;
   fb.layers = 1;
   fb.width = Limits(enc).maxFramebufferWidth;
   fb.height = Limits(enc).maxFramebufferHeight;
   fb.renderPassChangePending = TRUE;
   st.descriptorDirty = 0x3f;
   st.patchSlot = -1;
}

void
VKRCommandEncoder_DestroyState(VKRCommandEncoder *enc)
{
   /* The GPU is idle: the copies go at once. */
   for (VKRExcessVertexCopy &c : St(enc).excessCopies) {
      if (c.view != VK_NULL_HANDLE) {
         VK.DestroyBufferView(enc->device->device, c.view, VK.allocator);
      }
      if (c.copy != NULL) {
         VKRSurface_Destroy(enc->device, c.copy);
      }
      c = {};
   }
   VKRFramebufferState &fb = St(enc).framebuffer;
   if (fb.vkFramebuffer != VK_NULL_HANDLE) {
      VK.DestroyFramebuffer(enc->device->device, fb.vkFramebuffer, VK.allocator);
      fb.vkFramebuffer = VK_NULL_HANDLE;
   }
}

/*
 * A new buffer inherits no dynamic state and no binding, and takes new
 * sets: a set carries the number of the buffer that took it, and its ring
 * hands it out again once that buffer completes, while a later buffer
 * could still be using it.
 */
void
VKRCommandEncoder_StateForNewBuffer(VKRCommandEncoder *enc)
{
   enc->recording.dynamicDirty = VKR_DYNAMIC_ALL;
   enc->recording.rebindAll = TRUE;
   St(enc).descriptorDirty = 0x3f;
}

void
VKRCommandEncoder_AddPendingChanges(VKRCommandEncoder *enc, uint32 bits)
{
   enc->recording.pendingChanges |= bits;
}

void
VKRCommandEncoder_ClearPendingChanges(VKRCommandEncoder *enc)
{
   enc->recording.pendingChanges = 0;
}

void
VKRCommandEncoder_RemovePendingChanges(VKRCommandEncoder *enc, uint32 bits)
{
   enc->recording.pendingChanges &= ~bits;
}
