/*
 * The render-ops slots of stream-output offsets: the guest sets where the
 * next capture into a buffer starts and reads where the last one ended.
 */
#include "renderers/vulkan/vkrRenderOps.h"

#include "base/util.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrSurface.h"

void
VKRRenderOps_DXSOSetOffset(uint32 sid, uint32 offset)
{
   VERIFY(offset % 4 == 0);
   VKRSurface *s = VKRenderer_GetSurface(sid);
   if (s != NULL) {
      VKRCommandEncoder_SetSOOffset(VKRenderer.device->encoder, s, offset);
   }
}

uint32
VKRRenderOps_DXSOGetOffset(uint32 sid)
{
   VKRSurface *s = VKRenderer_GetSurface(sid);
   return s == NULL ? 0 : VKRCommandEncoder_ReadSOOffset(VKRenderer.device->encoder, s);
}
