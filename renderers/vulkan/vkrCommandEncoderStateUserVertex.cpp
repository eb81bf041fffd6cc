/*
 * Inline vertex data: the renderer's own quads (blits, change maps) hand
 * their few vertices straight to the encoder instead of defining a buffer
 * surface. The bytes go into staging memory of the current command buffer
 * and are bound as vertex buffer 0.
 *
 * A staging range is handed back when its command buffer retires, so a
 * draw recorded into a later buffer (the encoder submitted in between)
 * must not read the old range: it stages the kept copy again.
 *
 * svga thread under glLock.
 */
#include "renderers/vulkan/vkrCommandEncoderState.h"

#include "base/log.h"
#include "base/util.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrCommandEncoderTransfer.h"
#include "renderers/vulkan/vkrSurface.h"

#include <cstring>

namespace {

void
Stage(VKRCommandEncoder *enc, const VKRStagingAllocation &alloc)
{
   VKRRecordedState &st = enc->recording.state;
   memcpy(alloc.data, st.userVertexBytes, st.userVertexSize);
   VKRCommandEncoder_AttachStaging(enc, &alloc);
   st.userVertexBuffer = alloc.buffer;
   st.userVertexOffset = alloc.offset;
   st.userVertexSeq = VKRCommandEncoder_GetEncodeBuffer(enc)->seq;
}

}  // namespace

void
VKRCommandEncoder_SetUserVertexData(VKRCommandEncoder *enc, const void *data, uint32 size,
                                    uint32 stride)
{
   VERIFY(data != NULL && size != 0 && size <= VKR_MAX_USER_VERTEX_BYTES && stride != 0);
   VKRRecordedState &st = enc->recording.state;
   memcpy(st.userVertexBytes, data, size);
   st.userVertexSize = size;
   VKRStagingAllocation alloc;
   VKRCommandEncoder_AllocStaging(enc, 16, size, &alloc);
   Stage(enc, alloc);

   st.vertexBuffers[0] = { NULL, 0, size };
   if (st.numVertexBuffers == 0) {
      st.numVertexBuffers = 1;
   }
   st.vertexBuffersDirty = TRUE;
   VKRPipelineKey &k = st.key;
   if (k.bindingCount == 0) {
      k.bindingCount = 1;
      k.bindings[0] = { 0, stride, VK_VERTEX_INPUT_RATE_VERTEX };
      st.keyDirty = TRUE;
   } else if (k.bindings[0].stride != stride) {
      k.bindings[0].stride = stride;
      st.keyDirty = TRUE;
   }
   VKRCommandEncoder_UpdateEffectiveOffsets(enc);
}

void
VKRCommandEncoder_GetVertexBinding(VKRCommandEncoder *enc, uint32 index, VkBuffer *buffer,
                                   VkDeviceSize *offset)
{
   VKRRecordedState &st = enc->recording.state;
   const VKRBufferBinding &b = st.vertexBuffers[index];
   if (b.surface != NULL) {
      *buffer = b.surface->buffer;
      *offset = b.offset - st.vertexRemainders[index];
      return;
   }
   VERIFY(index == 0 && st.userVertexBuffer != VK_NULL_HANDLE);
   if (st.userVertexSeq != VKRCommandEncoder_GetEncodeBuffer(enc)->seq) {
      /*
       * Draw preparation may not submit any more: take what the stage has
       * after retiring completed buffers, without waiting.
       */
      VKRStagingAllocation alloc;
      if (!VKRCommandEncoder_TryAllocStaging(enc, 16, st.userVertexSize, &alloc)) {
         VKRCommandEncoder_RetireCompleted(enc);
         if (!VKRCommandEncoder_TryAllocStaging(enc, 16, st.userVertexSize, &alloc)) {
            Panic("Vulkan Renderer: Failed to allocate staging memory.\n");
         }
      }
      Stage(enc, alloc);
   }
   *buffer = st.userVertexBuffer;
   *offset = st.userVertexOffset;
}

uint64
VKRCommandEncoder_GetVertexBindingSize(const VKRCommandEncoder *enc, uint32 index)
{
   const VKRBufferBinding &b = enc->recording.state.vertexBuffers[index];
   if (b.surface == NULL) {
      return b.size;
   }
   const uint32 offset = b.offset - enc->recording.state.vertexRemainders[index];
   return b.surface->size.width > offset ? b.surface->size.width - offset : 0;
}
