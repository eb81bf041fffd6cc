/*
 * Unbinding objects that are going away: a surface, a view or a sampler is
 * dropped from every binding of the recorded state before it is destroyed.
 */
#include "renderers/vulkan/vkrCommandEncoderStateInt.h"

#include "renderers/vulkan/vkrDevice.h"

using namespace vkrstate;

// DestroySurface calls this before anything else is torn down, so later state setup cannot pick up
// the dying surface. Bindings are matched by pointer, and a changed one sets the dirty flag that
// makes it be written again.
void
VKRCommandEncoder_UnbindSurface(VKRCommandEncoder *enc, VKRSurface *surface)
{
   VKRRecordedState &st = St(enc);
   for (uint32 s = 0; s < VKR_NUM_STAGES; s++) {
      for (uint32 slot = 0; slot < VKR_MAX_CONSTANT_BUFFERS; slot++) {
         if (st.constantBuffers[s][slot].surface == surface) {
            st.constantBuffers[s][slot] = {};
            st.descriptorDirty |= 1u << s;
         }
      }
   }
   for (VKRBufferBinding &t : st.soTargets) {
      if (t.surface == surface) {
         t = {};
         st.soDirty = TRUE;
      }
   }
   /* The shim rebinds its buffers before the next draw; no binding may outlive the surface. */
   for (uint32 i = 0; i < st.numVertexBuffers; i++) {
      if (st.vertexBuffers[i].surface == surface) {
         // A null surface in a vertex slot stands for inline vertex data, which GetVertexBinding
         // accepts for slot 0 alone, so the device's null buffer takes the place instead.
         st.vertexBuffers[i] = { VKRDevice_GetNullVertexBuffer(enc->device), 0, 0 };
         st.vertexBuffersDirty = TRUE;
      }
   }
   // The replaced slots now have offset 0, so the values derived from the old offsets must be
   // computed again.
   VKRCommandEncoder_UpdateEffectiveOffsets(enc);
   if (st.indexBuffer.surface == surface) {
      st.indexBuffer = {};
      st.indexDirty = st.indexChanged = TRUE;
   }
   for (VKRBufferBinding *b : { &st.indirect, &st.dispatchIndirect }) {
      if (b->surface == surface) {
         *b = {};
      }
   }
}

void
VKRCommandEncoder_UnbindView(VKRCommandEncoder *enc, VKRResourceView *view)
{
   VKRRecordedState &st = St(enc);
   for (uint32 s = 0; s < VKR_NUM_STAGES; s++) {
      for (VKRResourceView *&v : st.resources[s]) {
         if (v == view) {
            v = NULL;
            st.descriptorDirty |= 1u << s;
         }
      }
   }
   for (VKRResourceView *&v : st.uavs) {
      if (v == view) {
         v = NULL;
         // The UAV table is not split by stage, so the six lowest stage bits are all marked.
         st.descriptorDirty |= 0x3f;
      }
   }
   VKRFramebufferState &fb = st.framebuffer;
   Bool target = fb.depthView == view;
   for (VKRResourceView *v : fb.colorViews) {
      target |= v == view;
   }
   if (target) {
      VKRResourceView *colors[VKR_MAX_COLOR_ATTACHMENTS];
      for (uint32 i = 0; i < VKR_MAX_COLOR_ATTACHMENTS; i++) {
         // Attachments are not cleared in place: a copy without the view goes through
         // SetFramebuffer, and the other attachments stay bound.
         colors[i] = fb.colorViews[i] == view ? NULL : fb.colorViews[i];
      }
      fb.forceReset = TRUE;
      VKRCommandEncoder_SetFramebuffer(enc, VKR_MAX_COLOR_ATTACHMENTS, 0xff, colors,
                                       fb.depthView == view ? NULL : fb.depthView);
   }
   VKRCommandEncoder_ForgetEmulatedView(enc, view);
}

// Matches raw Vulkan handles, so a sampler object with several handles needs one call for each, as
// DestroySampler does.
void
VKRCommandEncoder_UnbindSampler(VKRCommandEncoder *enc, VkSampler sampler)
{
   VKRRecordedState &st = St(enc);
   for (uint32 s = 0; s < VKR_NUM_STAGES; s++) {
      for (VkSampler &v : st.samplers[s]) {
         if (v == sampler) {
            v = VK_NULL_HANDLE;
            st.descriptorDirty |= 1u << s;
         }
      }
   }
}
