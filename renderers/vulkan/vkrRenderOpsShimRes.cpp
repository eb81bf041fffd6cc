/*
 * The shim-backend slots of views (with the checks the shim guarantees on
 * a view description against its surface) and of samplers.
 */
#include "renderers/vulkan/vkrRenderOps.h"

#include "base/util.h"
#include "public/svga3d_formats.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrCommandEncoderTransfer.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSampler.h"
#include "renderers/vulkan/vkrSurface.h"

// Creates and destroys views and samplers on the renderer's device. A view description is checked
// against its surface before the view is defined: structured surfaces and the buffer format must
// come together, and raw access needs the typeless 32-bit format, a surface that permits raw views
// and a matching kind and dimension. A mismatch fails a VERIFY instead of returning an error.
// Destruction goes through the command encoder.
VKRResourceView *
VKRRenderOps_ShimDefineView(const Shim3DViewDesc *desc, uint32 sid)
{
   VKRDevice *dev = VKRenderer.device;
   VERIFY(dev != NULL && desc != NULL);
   VKRSurface *surface = VKRenderer_GetSurface(sid);
   VERIFY(surface != NULL);
   const Bool structured = (surface->miscFlags & QELRENDEROPS_MISC_STRUCTURED_BUFFER) != 0;
   const Bool raw = (desc->flags & VKR_VIEW_DESC_RAW) != 0;
   // Comparing both truth values rejects the mismatch in either direction.
   VERIFY((desc->format == SVGA3D_BUFFER) == structured);
   if (desc->format == SVGA3D_R32_TYPELESS) {
      VERIFY((surface->miscFlags & QELRENDEROPS_MISC_RAW_VIEWS) != 0);
      VERIFY((desc->kind == VKR_VIEW_SRV && desc->dimension == VKR_VIEW_DIM_RAW_BUFFER) ||
             (desc->kind == VKR_VIEW_UAV && desc->dimension == VKR_VIEW_DIM_BUFFER));
      VERIFY(raw);
   } else if (desc->dimension == VKR_VIEW_DIM_RAW_BUFFER || desc->kind == VKR_VIEW_UAV) {
      // The raw flag is refused here because the format is not the typeless one; other view kinds
      // and dimensions pass unchecked.
      VERIFY(!raw);
   }
   return VKRResourceView_Define(dev, surface, desc);
}

void
VKRRenderOps_ShimDestroyView(VKRResourceView *view)
{
   VKRDevice *dev = VKRenderer.device;
   VERIFY(dev != NULL);
   VKRCommandEncoder_DestroyView(dev->encoder, view);
   // Runs after the hand-over, so the encoder's check already takes this view into account.
   VKRCommandEncoder_SubmitIfHoldingMany(dev->encoder);
}

VKRSampler *
VKRRenderOps_ShimDXDefineSamplerState(const Shim3DSamplerDesc *desc)
{
   VKRDevice *dev = VKRenderer.device;
   VERIFY(dev != NULL && desc != NULL);
   return VKRSampler_Create(dev, desc);
}

void
VKRRenderOps_ShimDXDestroySamplerState(VKRSampler *sampler)
{
   VKRDevice *dev = VKRenderer.device;
   VERIFY(dev != NULL);
   VKRCommandEncoder_DestroySampler(dev->encoder, sampler);
   VKRCommandEncoder_SubmitIfHoldingMany(dev->encoder);
}
