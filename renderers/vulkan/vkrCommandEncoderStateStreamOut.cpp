/*
 * Stream output: the bound targets of the recorded state, the transform
 * feedback begun before a draw and ended with the render pass, draws of
 * what an earlier capture wrote, and the buffers' offsets: where the next
 * capture into a buffer starts, set by the guest, and where the last one
 * ended, read back from the buffer's transform-feedback counter when the
 * GPU wrote it.
 */
#include "renderers/vulkan/vkrCommandEncoderStateInt.h"

#include "base/log.h"
#include "base/util.h"
#include "renderers/vulkan/vkrCommandEncoderTransfer.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrTransformFeedback.h"
#include "renderers/vulkan/vkrUtil.h"

#include <algorithm>
#include <cstring>

using namespace vkrstate;

namespace vkrstate {

/*
 * Outside the render pass: initial counter values, the targets' usage and
 * the counters written by an earlier capture made readable.
 */
void
PrepareStreamOutput(VKRCommandEncoder *enc)
{
   // Runs before the render pass because barriers and CmdUpdateBuffer are not allowed inside one.
   // A target with a pending start offset gets it written to its counter; one whose counter a
   // capture wrote gets a barrier; with neither, the counter stays as it is.
   VKRRecordedState &st = St(enc);
   VkCommandBuffer cmd = VKRCommandEncoder_GetEncodeBuffer(enc)->cmdBuffer;
   for (uint32 i = 0; i < st.soNumTargets; i++) {
      VKRSurface *s = st.soTargets[i].surface;
      // EndTransformFeedback later verifies that the target is still in this usage.
      VKRCommandEncoder_UseSurface(enc, s, VKR_USAGE_STREAM_OUTPUT);
      if (st.soPendingInit & (1u << i)) {
         VKRCommandEncoder_EndRenderPass(enc);
         // The update below overwrites the counter, so an earlier capture and an earlier DrawAuto
         // that reads it must be finished first.
         VKRUtil_BufferBarrier(cmd, s->counterBuffer,
                               VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT |
                                  VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_READ_BIT_EXT |
                                  VK_ACCESS_INDIRECT_COMMAND_READ_BIT,
                               VK_ACCESS_TRANSFER_WRITE_BIT);
         uint32 value = st.soTargets[i].offset;
         // The four bytes are copied into the command buffer while recording, so a local variable
         // is enough.
         VK.CmdUpdateBuffer(cmd, s->counterBuffer, 0, 4, &value);
         VKRUtil_BufferBarrier(cmd, s->counterBuffer, VK_ACCESS_TRANSFER_WRITE_BIT,
                               VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_READ_BIT_EXT |
                                  VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT);
      } else if (s->soCounterValid) {
         // Resuming reads where the last capture stopped and later writes the new end, hence both
         // access bits on the destination side.
         VKRCommandEncoder_EndRenderPass(enc);
         VKRUtil_BufferBarrier(cmd, s->counterBuffer,
                               VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT,
                               VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_READ_BIT_EXT |
                                  VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT);
      }
   }
   // Left set, the bits would rewind the counters at the next draw: a capture from 256 that wrote
   // 1200 bytes leaves 1456, and that would become 256 again.
   st.soPendingInit = 0;
}

/* Inside the render pass: the targets bound whole, capture resumed from their counters. */
void
BeginTransformFeedback(VKRCommandEncoder *enc, VkCommandBuffer cmd)
{
   VKRRecordedState &st = St(enc);
   VkBuffer buffers[VKR_MAX_SO_TARGETS], counters[VKR_MAX_SO_TARGETS];
   VkDeviceSize offsets[VKR_MAX_SO_TARGETS] = {}, sizes[VKR_MAX_SO_TARGETS];
   for (uint32 i = 0; i < st.soNumTargets; i++) {
      VKRSurface *s = st.soTargets[i].surface;
      buffers[i] = s->buffer;
      // For a buffer surface size.width is its length in bytes, so capture cannot run past the
      // end.
      sizes[i] = s->size.width;
      counters[i] = s->counterBuffer;
   }
   // Binding has to come before the begin, since the bindings may not change while transform
   // feedback is active. The zero offsets are deliberate: the start position comes from the
   // counter value, so a counter of 256 makes the first write land at byte 256.
   VK.CmdBindTransformFeedbackBuffersEXT(cmd, 0, st.soNumTargets, buffers, offsets, sizes);
   VK.CmdBeginTransformFeedbackEXT(cmd, 0, st.soNumTargets, counters, offsets);
   enc->recording.transformFeedbackActive = TRUE;
}

}  // namespace vkrstate

// Does nothing when no capture is active, so callers need not check. It reads the same soTargets
// the begin used, so it has to run before those bindings are changed.
void
VKRCommandEncoder_EndTransformFeedback(VKRCommandEncoder *enc)
{
   if (!enc->recording.transformFeedbackActive) {
      return;
   }
   VKRRecordedState &st = St(enc);
   VkBuffer counters[VKR_MAX_SO_TARGETS];
   VkDeviceSize offsets[VKR_MAX_SO_TARGETS] = {};
   for (uint32 i = 0; i < st.soNumTargets; i++) {
      VKRSurface *s = st.soTargets[i].surface;
      VERIFY(s->currentUsage == VKR_USAGE_STREAM_OUTPUT);
      counters[i] = s->counterBuffer;
   }
   VK.CmdEndTransformFeedbackEXT(enc->submission.current->cmdBuffer, 0, st.soNumTargets, counters, offsets);
   // From here the counter, not soOffset, tells where the data ends; DrawAuto and ReadSOOffset
   // switch to it on this flag.
   for (uint32 i = 0; i < st.soNumTargets; i++) {
      st.soTargets[i].surface->soCounterValid = 1;
   }
   enc->recording.transformFeedbackActive = FALSE;
}

void
VKRCommandEncoder_SetStreamOutput(VKRCommandEncoder *enc, const VKRStreamOutput *decl,
                                  const uint16 strides[VKR_MAX_SO_TARGETS],
                                  VKRSurface *const targets[VKR_MAX_SO_TARGETS],
                                  const uint32 offsets[VKR_MAX_SO_TARGETS])
{
   VKRRecordedState &st = St(enc);
   // The running capture must end while soTargets still names the buffers it was begun with.
   VKRCommandEncoder_EndTransformFeedback(enc);
   uint32 count = 0;
   if (decl != NULL && !enc->device->caps.ext.transformFeedback) {
      Warning("Vulkan Renderer: Stream-out needed but the Vulkan VK_EXT_transform_feedback "
              "extension is not supported.\n");
      // With no declaration every slot below becomes empty and soNumTargets ends up 0.
      decl = NULL;
   }
   st.soPendingInit = 0;
   for (uint32 i = 0; i < VKR_MAX_SO_TARGETS; i++) {
      VKRSurface *t = decl != NULL ? targets[i] : NULL;
      if (t != NULL && t->counterBuffer == VK_NULL_HANDLE) {
         t = NULL; /* not a stream-output buffer */
      }
      st.soTargets[i] = { t, t != NULL ? offsets[i] : 0, 0 };
      st.soStrides[i] = strides != NULL ? strides[i] : 0;
      if (t != NULL) {
         // One past the highest used slot: targets in slots 0 and 2 give 3, and slot 1 is filled
         // in below.
         count = i + 1;
         // An offset of ~0 means append: no init bit is set, so the counter keeps its value and
         // the stored ~0 is not used as a start.
         if (offsets[i] != ~0u) {
            // Clamped to the buffer: offset 5000 into 4096 bytes becomes 4096, which leaves no
            // room to capture.
            st.soTargets[i].offset = std::min(offsets[i], t->size.width);
            t->soOffset = st.soTargets[i].offset;
            t->soCounterValid = 0;
            st.soPendingInit |= 1u << i;
         }
      }
   }
   /* Gaps between targets bind the device's small stream-output buffer. */
   for (uint32 i = 0; i < count; i++) {
      if (st.soTargets[i].surface == NULL) {
         // Vulkan takes a contiguous array of valid buffers, so a gap cannot stay null. Its
         // counter starts at 0.
         st.soTargets[i] = { VKRDevice_GetNullStreamOutputBuffer(enc->device), 0, 0 };
         st.soPendingInit |= 1u << i;
      }
   }
   st.soDecl = decl;
   st.soStreamMask = 0;
   for (uint32 i = 0; decl != NULL && i < decl->entryCount; i++) {
      // One bit per stream in use: entries on streams 0 and 2 give 5. The mask keeps the shift
      // within four streams.
      st.soStreamMask |= 1u << (decl->entries[i].stream & 3);
   }
   st.soNumTargets = count;
   st.soDirty = TRUE;
}

// Draws as many vertices as an earlier capture left in vertex buffer 0. The count comes from the
// GPU counter when a capture wrote it, otherwise from soOffset on the CPU.
void
VKRCommandEncoder_DrawAuto(VKRCommandEncoder *enc, uint32 contextId)
{
   VKRRecordedState &st = St(enc);
   const VKRBufferBinding &vb = st.vertexBuffers[0];
   VERIFY(st.numVertexBuffers != 0 && vb.surface != NULL && st.key.bindingCount != 0);
   uint32 stride = st.key.bindings[0].stride;
   VERIFY(stride != 0);
   if (!enc->device->caps.ext.transformFeedback) {
      static Bool logged;
      if (!logged) {
         logged = TRUE;
         Log("Vulkan Renderer: VK_EXT_transform_feedback not supported. No-op DrawAuto.\n");
      }
      return;
   }
   const uint32 limit =
      enc->device->caps.transformFeedbackProps.maxTransformFeedbackBufferDataStride;
   if (stride > limit) {
      /* The draw takes at most the device's stride; more is invalid usage. */
      WarningThrottled("Vulkan Renderer: Clamping DrawAuto stride %u to the device limit %u.\n",
                       stride, limit);
      stride = limit;
   }
   VKRSurface *s = vb.surface;
   /* Drawn without the attribute alignment check of VKRCommandEncoder_Draw. */
   st.verticesChecked = FALSE;
   if (s->soCounterValid) {
      /* The counter was written by transform feedback: read it as the draw's byte count. */
      VKRCommandEncoder_EndRenderPass(enc);
      VkCommandBuffer cmd = VKRCommandEncoder_GetEncodeBuffer(enc)->cmdBuffer;
      VKRUtil_BufferBarrier(cmd, s->counterBuffer,
                            VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT,
                            VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_READ_BIT_EXT |
                               VK_ACCESS_INDIRECT_COMMAND_READ_BIT);
      if (VKRCommandEncoder_PrepareDrawState(enc, contextId)) {
         // The device computes (counter - vb.offset) / stride: 1456 with offset 256 and stride 24
         // draws 50 vertices.
         VK.CmdDrawIndirectByteCountEXT(enc->submission.current->cmdBuffer, 1, 0, s->counterBuffer, 0,
                                        vb.offset, stride);
      }
      VKRCommandEncoder_FinishDraw(enc);
      return;
   }
   // The same sum on the CPU. The comparison keeps the unsigned subtraction from wrapping when the
   // binding starts past the captured data, and a trailing partial vertex is dropped by the
   // division.
   uint32 bytes = s->soOffset > vb.offset ? s->soOffset - vb.offset : 0;
   if (bytes / stride == 0) {
      VKRCommandEncoder_FinishDraw(enc);
      return;
   }
   if (VKRCommandEncoder_PrepareDrawState(enc, contextId)) {
      VK.CmdDraw(enc->submission.current->cmdBuffer, bytes / stride, 1, 0, 0);
   }
   VKRCommandEncoder_FinishDraw(enc);
}

void
VKRCommandEncoder_SetSOOffset(VKRCommandEncoder *enc, VKRSurface *s, uint32 offset)
{
   VERIFY(offset % 4 == 0 && offset <= s->size.width);
   // While the counter is valid soOffset may be stale, so an equal value does not prove that
   // nothing changes.
   if (offset == s->soOffset && !s->soCounterValid) {
      return;
   }
   // Reported when the offset moves onto or off the end of the buffer, where a capture has no room
   // left.
   if (offset == s->size.width || s->soOffset == s->size.width) {
      VKRCommandEncoder_AddPendingChanges(enc, VKR_CHANGE_STREAM_OUT);
   }
   VKRRecordedState &st = enc->recording.state;
   for (uint32 i = 0; i < st.soNumTargets; i++) {
      if (st.soTargets[i].surface == s) {
         /* The next capture starts from the new offset. */
         VKRCommandEncoder_EndTransformFeedback(enc);
         st.soTargets[i].offset = offset;
         st.soPendingInit |= 1u << i;
      }
   }
   // Must follow the loop: ending the active capture sets soCounterValid again, and the new offset
   // has to win over that counter.
   s->soOffset = offset;
   s->soCounterValid = 0;
}

uint32
VKRCommandEncoder_ReadSOOffset(VKRCommandEncoder *enc, VKRSurface *s)
{
   // Ending the pass also ends an active capture, which may set soCounterValid, so the flag is
   // tested afterwards.
   VKRCommandEncoder_EndRenderPass(enc);
   if (!s->soCounterValid) {
      return s->soOffset;
   }
   VKRStagingAllocation alloc;
   VKRCommandEncoder_AllocStaging(enc, 4, 4, &alloc);
   VKRCommandEncoder_ReadbackSOCounter(enc, &alloc, s);
   uint32 value;
   // The readback has waited for the GPU, so the bytes are final; they are copied out before the
   // staging memory is released.
   memcpy(&value, alloc.data, sizeof value);
   VKRCommandEncoder_ReleaseStaging(enc, &alloc);
   if (value > s->size.width) {
      Warning("Vulkan Renderer: Clamping SO offset from %u to buffer size (%u).\n", value,
              s->size.width);
      value = s->size.width;
   }
   // The value is not stored in soOffset and the counter stays valid, so another call reads it
   // back again.
   return value;
}
