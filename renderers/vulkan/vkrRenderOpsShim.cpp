/*
 * The Vulkan renderer's shim-backend table: context records, surface and
 * shader registration by id, the capability block, mip generation through
 * a view, and the slots of the draw path.
 */
#include "renderers/vulkan/vkrRenderOps.h"

#include "base/util.h"
#include "public/qelConfig.h"
#include "renderers/vulkan/vkrBlend.h"
#include "renderers/vulkan/vkrBlit.h"
#include "renderers/vulkan/vkrClearUAV.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrCommandEncoderTransfer.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrDraw.h"
#include "renderers/vulkan/vkrQuery.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrShimContext.h"
#include "renderers/vulkan/vkrSurface.h"


// Fills the view's levels after its first, by one of two routes: a blit per level when a
// single-layer, non-3D surface is viewed in a format other than its own, otherwise the surface's
// own generator over the view's slices and mips.
void
VKRRenderOps_ShimDXGenMips(uint32, Shim3DContext *ctx, Shim3DDirtyState *, VKRResourceView *view,
                           uint32 filter)
{
   // A view of one level has nothing to fill. The predicate is consulted only for views with more,
   // and when it fails the levels keep their contents.
   if (view->mipCount <= 1 || !VKRQuery_ContextPredicationPasses(ctx)) {
      return;
   }
   VERIFY(filter == 2);
   VKRSurface *s = view->surface;
   if (view->dimension == VKR_VIEW_DIM_3D) {
      // Volumes are accepted only through a view with first slice 0 and a slice count of 1, and
      // they go to the surface's generator even if the formats differ.
      VERIFY(view->firstSlice == 0 && view->sliceCount == 1);
   } else if (view->vkFormat != (VkFormat)s->vkFormat && s->arraySize <= 1) {
      /* A single-layer surface viewed in another format renders each level in the view's format. */
      for (uint32 m = view->firstMip + 1; m < view->firstMip + view->mipCount; m++) {
         // Mip numbers are the surface's, not relative to the view. With firstMip 2 and mipCount
         // 3, m runs over 3 and 4, blitting 2 to 3 and then 3 to 4. The order must stay ascending,
         // since each level is the source of the next.
         VERIFY(view->sliceCount == 1);
         const SVGA3dSurfaceImageId src = { s->sid, view->firstSlice, m - 1 };
         const SVGA3dSurfaceImageId dst = { s->sid, view->firstSlice, m };
         const SVGA3dExtent from = VKRSurface_GetMipExtent(&s->size, m - 1);
         const SVGA3dExtent to = VKRSurface_GetMipExtent(&s->size, m);
         const SVGA3dVolumeBox srcBox = { 0, 0, 0, from.width, from.height, from.depth };
         const SVGA3dVolumeBox dstBox = { 0, 0, 0, to.width, to.height, to.depth };
         // Both boxes cover their whole level, so the linear filter does the downscaling. Passing
         // the view's format is what sets this route apart from the generator below.
         VKRBlit_Blit(VKRenderer_GetDevice(), &src, &dst, NULL, VKR_BLIT_CONVERT, VKR_BLIT_LINEAR,
                      view->format, 0,
                      VKR_BLIT_LOGIC_COPY, 0, &srcBox, &dstBox, NULL);
      }
      return;
   }
   VKRSurface_GenMips(s, 1, view->firstSlice, view->sliceCount, view->firstMip, view->mipCount);
}

uint32
VKRRenderOps_ShimDefineContext(Bool dx)
{
   uint32 id;
   if (!VKRenderer_TryAllocContextId(&id)) {
      return 0xFFFFFFFFu;   /* every context is taken: the caller refuses the define */
   }
   // Any nonzero dx is reduced to 1 before it reaches the context record.
   VKRShimContext *ctx = VKRShimContext_Create(id, dx ? 1 : 0);
   VKRenderer_SetContext(id, ctx);
   return id;
}

void
VKRRenderOps_ShimDestroyContext(uint32 cid)
{
   // The range check comes before the lookup, so a bad id never indexes the context table.
   VERIFY(cid < VKR_MAX_CONTEXTS);
   VKRShimContext *ctx = VKRenderer_GetContext(cid);
   VERIFY(ctx != NULL);
   VKRShimContext_Destroy(ctx);
   VKRenderer_SetContext(cid, NULL);
   // The id is freed last. Were it released while the table still held the old pointer, the
   // allocator could hand it out for a slot that is not yet empty.
   VKRenderer_FreeContextId(cid);
}

uint32
VKRRenderOps_ShimGetSurfaceKind(uint32 sid)
{
   const VKRSurface *surface = VKRenderer_GetSurface(sid);
   VERIFY(surface != NULL);
   return surface->dimension;
}

void
VKRRenderOps_ShimDefineSurface(uint32 sid, uint32 format, uint32 dimension, uint32 memoryMode,
                               uint32 bindFlags, uint32 miscFlags, uint32 numMips,
                               uint32 samples, uint32 multisamplePattern, uint32 ignored,
                               uint32 width, uint32 height, uint32 depth, uint32 arraySize,
                               uint32 bufferStride)
{
   VKRSurface *surface = VKRSurface_Create(VKRenderer_GetDevice(), sid, format, dimension,
                                           memoryMode, bindFlags,
                                           miscFlags, numMips, samples, multisamplePattern,
                                           ignored, width, height, depth, arraySize,
                                           bufferStride, NULL);
   // Unlike a context id, the sid comes from the caller. The shim's other surface slots look the
   // surface up through this entry.
   VKRenderer_SetSurface(sid, surface);
}

void
VKRRenderOps_ShimDestroySurface(uint32 sid)
{
   VKRSurface *surface = VKRenderer_GetSurface(sid);
   VERIFY(surface != NULL);
   // The encoder takes over the surface, then the table entry is cleared so that later lookups of
   // the sid no longer find it. The memory may outlive the id until the GPU has finished.
   VKRCommandEncoder_DestroySurface(VKRenderer_GetDevice()->encoder, surface);
   VKRenderer_SetSurface(sid, NULL);
   VKRCommandEncoder_SubmitIfHoldingMany(VKRenderer_GetDevice()->encoder);
}

void
VKRRenderOps_ShimGetCaps(Shim3DCaps *caps)
{
   const VKRDeviceCaps &dc = VKRenderer_GetDevice()->caps;
   caps->noAlphaTestInKey = 0;
   caps->nativeLargePoints = 1;
   caps->nativePointFill = 1;
   caps->sm4Option = 1;
   caps->videoBlitter = 0;
   caps->recognizeKnownShaders = 0;
   caps->packedSignatures = 0;
   caps->semanticLinkage = 1;
   caps->yuy2AsRGBA = 0;
   /* Only a host configuration sets the shim-SPIR-V byte; preferences leave it 0. */
   caps->emitSpirv = QELConfig_Get()->shimEmitSpirv ? 1 : 0;
   // Set when the device lacks SSCALED vertex formats, in which case integer inputs need
   // converting.
   caps->convertIntegerInputs = dc.noSscaledVertexFormat;
   caps->maxLineWidth = dc.props.limits.lineWidthRange[1];
   // Reads the field set just above, so the order matters. With a device range of 1 to 8, smooth
   // lines get 8 with the line rasterization extension and 0 without it.
   caps->maxSmoothLineWidth = dc.ext.lineRasterization ? caps->maxLineWidth : 0.0f;
}

// The initializers are positional and must follow the member order of Shim3DBackendOps. Slots with
// equal signatures, such as the destroys of a context, a shader and a surface, could be swapped
// without a compile error. The tenth slot is NULL.
const Shim3DBackendOps VKRShimBackendOps = {
   VKRRenderOps_ShimDefineContext,
   VKRRenderOps_ShimDestroyContext,
   VKRRenderOps_ShimGetSurfaceKind,
   VKRSurface_DXPredCopyRegion,
   VKRSurface_DXPredCopy,
   VKRSurface_DXPredConvertRegion,
   VKRSurface_DXPredConvert,
   VKRSurface_DXPredResolveCopy,
   VKRSurface_StretchBlt,
   NULL,
   VKRRenderOps_ShimDXGenMips,
   VKRRenderOps_ShimDestroyShader,
   VKRRenderOps_ShimClear,
   VKRRenderOps_ShimDXClearRenderTargetView,
   VKRRenderOps_ShimDXClearRenderTargetViewBox,
   VKRRenderOps_ShimDXClearDepthStencilView,
   VKRClearUAV_DXClearUAViewUint,
   VKRClearUAV_DXClearUAViewFloat,
   VKRClearUAV_DXClearUAViewBox,
   VKRRenderOps_ShimDefineShader,
   VKRRenderOps_ShimDefineShaderSPIRV,
   VKRRenderOps_ShimDXDefineSamplerState,
   VKRRenderOps_ShimDXDestroySamplerState,
   VKRRenderOps_ShimColorFill,
   VKRRenderOps_ShimGetCaps,
   VKRDraw_DXDraw,
   VKRDraw_DXDrawIndexed,
   VKRDraw_DXDrawInstanced,
   VKRDraw_DXDrawInstancedIndirect,
   VKRDraw_DXDrawIndexedInstanced,
   VKRDraw_DXDrawIndexedInstancedIndirect,
   VKRDraw_DXDrawAuto,
   VKRDraw_DXDispatch,
   VKRDraw_DXDispatchIndirect,
   VKRRenderOps_ShimDefineSurface,
   VKRRenderOps_ShimDestroySurface,
   VKRRenderOps_ShimDefineView,
   VKRRenderOps_ShimDestroyView,
   VKRResourceView_DXSetStructureCount,
   VKRResourceView_DXCopyStructureCount,
   VKRResourceView_DXReadbackStructureCount,
   VKRRenderOps_ShimDXDefineStreamOutput,
   VKRRenderOps_ShimDXDestroyStreamOutput,
   VKRSurface_DXTransferFromBuffer,
   VKRSurface_DXPredTransferFromBuffer,
   VKRBlend_DefineBlendState,
   VKRBlend_DestroyBlendState,
};
