/*
 * The encoder's stream-output offsets: where the next capture into a
 * buffer starts, set by the guest, and where the last one ended, read back
 * from the buffer's transform-feedback counter when the GPU wrote it.
 */
#include "renderers/vulkan/vkrCommandEncoder.h"

#include "base/log.h"
#include "base/util.h"
#include "renderers/vulkan/vkrCommandEncoderTransfer.h"
#include "renderers/vulkan/vkrSurface.h"

#include <cstring>

void
VKRCommandEncoder_SetSOOffset(VKRCommandEncoder *enc, VKRSurface *s, uint32 offset)
{
   VERIFY(offset % 4 == 0 && offset <= s->size.width);
   if (offset == s->soOffset && !s->soCounterValid) {
      return;
   }
   if (offset == s->size.width || s->soOffset == s->size.width) {
      VKRCommandEncoder_AddPendingChanges(enc, VKR_CHANGE_STREAM_OUT);
   }
   VKRRecordedState &st = enc->state;
   for (uint32 i = 0; i < st.soNumTargets; i++) {
      if (st.soTargets[i].surface == s) {
         /* The next capture starts from the new offset. */
         VKRCommandEncoder_EndTransformFeedback(enc);
         st.soTargets[i].offset = offset;
         st.soPendingInit |= 1u << i;
      }
   }
   s->soOffset = offset;
   s->soCounterValid = 0;
}

uint32
VKRCommandEncoder_ReadSOOffset(VKRCommandEncoder *enc, VKRSurface *s)
{
   VKRCommandEncoder_EndRenderPass(enc);
   if (!s->soCounterValid) {
      return s->soOffset;
   }
   VKRStagingAllocation alloc;
   VKRCommandEncoder_AllocStaging(enc, 4, 4, &alloc);
   VKRCommandEncoder_ReadbackSOCounter(enc, &alloc, s);
   uint32 value;
   memcpy(&value, alloc.data, sizeof value);
   VKRCommandEncoder_ReleaseStaging(enc, &alloc);
   if (value > s->size.width) {
      Warning("Vulkan Renderer: Clamping SO offset from %u to buffer size (%u).\n", value,
              s->size.width);
      value = s->size.width;
   }
   return value;
}
