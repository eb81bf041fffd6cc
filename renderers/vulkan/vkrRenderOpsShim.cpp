/*
 * The Vulkan renderer's shim-backend table: context records, surface and
 * shader registration by id, the capability block, and the slots of the
 * draw path. Slots whose operation the renderer cannot do yet stop the
 * process with NOT_IMPLEMENTED.
 */
#include "renderers/vulkan/vkrRenderOps.h"

#include "base/util.h"
#include "public/qelConfig.h"
#include "renderers/vulkan/vkrBlend.h"
#include "renderers/vulkan/vkrClearUAV.h"
#include "renderers/vulkan/vkrCommandEncoderTransfer.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrShimContext.h"
#include "renderers/vulkan/vkrSurface.h"

namespace {

VKRDevice *
Dev(void)
{
   VKRDevice *dev = VKRenderer.device;
   VERIFY(dev != NULL);
   return dev;
}

/*
 * Slots whose operation is not built yet. Each has its slot's type so
 * that wiring the real function is a one-line change of the table.
 */
#define CTX_ARGS uint32, Shim3DContext *, Shim3DDirtyState *

void PredCopyRegion(CTX_ARGS, const SVGA3dSurfaceImageId *, const SVGA3dSurfaceImageId *,
                    const SVGA3dVolumeCopyBox *, Bool) { NOT_IMPLEMENTED(); }
void PredCopy(CTX_ARGS, uint32, uint32) { NOT_IMPLEMENTED(); }
void PredConvertRegion(CTX_ARGS, const SVGA3dSurfaceImageId *, const SVGA3dSurfaceImageId *,
                       const SVGA3dVolumeBox *, const SVGA3dVolumeBox *) { NOT_IMPLEMENTED(); }
void PredConvert(CTX_ARGS, uint32, uint32) { NOT_IMPLEMENTED(); }
void PredResolveCopy(CTX_ARGS, const SVGA3dSurfaceImageId *, const SVGA3dSurfaceImageId *,
                     uint32) { NOT_IMPLEMENTED(); }
void GenMips(CTX_ARGS, VKRResourceView *, uint32) { NOT_IMPLEMENTED(); }
void Draw(CTX_ARGS, uint32, uint32) { NOT_IMPLEMENTED(); }
void DrawIndexed(CTX_ARGS, uint32, uint32, int32) { NOT_IMPLEMENTED(); }
void DrawInstanced(CTX_ARGS, uint32, uint32, uint32, uint32) { NOT_IMPLEMENTED(); }
void DrawInstancedIndirect(CTX_ARGS, uint32, uint32) { NOT_IMPLEMENTED(); }
void DrawIndexedInstanced(CTX_ARGS, uint32, uint32, uint32, int32, uint32)
{
   NOT_IMPLEMENTED();
}
void DrawIndexedInstancedIndirect(CTX_ARGS, uint32, uint32) { NOT_IMPLEMENTED(); }
void DrawAuto(CTX_ARGS) { NOT_IMPLEMENTED(); }
void Dispatch(CTX_ARGS, uint32, uint32, uint32) { NOT_IMPLEMENTED(); }
void DispatchIndirect(CTX_ARGS, uint32, uint32) { NOT_IMPLEMENTED(); }
void PredTransferFromBuffer(CTX_ARGS, uint32, uint32, uint32, uint32,
                            const SVGA3dSurfaceImageId *, const SVGA3dVolumeBox *)
{
   NOT_IMPLEMENTED();
}

#undef CTX_ARGS

} // namespace

uint32
VKRRenderOps_ShimDefineContext(Bool dx)
{
   uint64 id;
   if (!SVGASlab_TryAlloc(&VKRenderer.contextIds, &id)) {
      return 0xFFFFFFFFu;   /* every context is taken: the caller refuses the define */
   }
   VERIFY(id <= 0xffffffffu);
   VKRShimContext *ctx = VKRShimContext_Create((uint32)id, dx ? 1 : 0);
   VERIFY(id < VKR_MAX_CONTEXTS);
   VKRenderer.contexts[id] = ctx;
   return (uint32)id;
}

void
VKRRenderOps_ShimDestroyContext(uint32 cid)
{
   VERIFY(cid < VKR_MAX_CONTEXTS);
   VKRShimContext *ctx = VKRenderer.contexts[cid];
   VERIFY(ctx != NULL);
   VKRShimContext_Destroy(ctx);
   VKRenderer.contexts[cid] = NULL;
   SVGASlab_Free(&VKRenderer.contextIds, cid);
   if (VKRenderer.currentContextId == (int32)cid) {
      VKRenderer.currentContextId = -1;
   }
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
   VKRSurface *surface = VKRSurface_Create(Dev(), sid, format, dimension, memoryMode, bindFlags,
                                           miscFlags, numMips, samples, multisamplePattern,
                                           ignored, width, height, depth, arraySize,
                                           bufferStride, NULL);
   VKRenderer_SetSurface(sid, surface);
}

void
VKRRenderOps_ShimDestroySurface(uint32 sid)
{
   VKRSurface *surface = VKRenderer_GetSurface(sid);
   VERIFY(surface != NULL);
   VKRCommandEncoder_DestroySurface(Dev()->encoder, surface);
   VKRenderer_SetSurface(sid, NULL);
}

void
VKRRenderOps_ShimGetCaps(Shim3DCaps *caps)
{
   const VKRDeviceCaps &dc = Dev()->caps;
   caps->noAlphaTestInKey = 0;
   caps->nativeLargePoints = 1;
   caps->nativePointFill = 1;
   caps->sm4Option = 1;
   caps->videoBlitter = 0;
   caps->recognizeKnownShaders = 0;
   caps->packedSignatures = 0;
   caps->semanticLinkage = 1;
   caps->reserved10 = 0;
   /* Only a host configuration sets the shim-SPIR-V byte; preferences leave it 0. */
   caps->emitSpirv = QELConfig_Get()->shimEmitSpirv ? 1 : 0;
   caps->convertIntegerInputs = dc.noSscaledVertexFormat;
   caps->maxLineWidth = dc.props.limits.lineWidthRange[1];
   caps->maxSmoothLineWidth = dc.ext.lineRasterization ? caps->maxLineWidth : 0.0f;
}

const Shim3DBackendOps VKRShimBackendOps = {
   VKRRenderOps_ShimDefineContext,
   VKRRenderOps_ShimDestroyContext,
   VKRRenderOps_ShimGetSurfaceKind,
   PredCopyRegion,
   PredCopy,
   PredConvertRegion,
   PredConvert,
   PredResolveCopy,
   VKRSurface_StretchBlt,
   NULL,
   GenMips,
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
   Draw,
   DrawIndexed,
   DrawInstanced,
   DrawInstancedIndirect,
   DrawIndexedInstanced,
   DrawIndexedInstancedIndirect,
   DrawAuto,
   Dispatch,
   DispatchIndirect,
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
   PredTransferFromBuffer,
   VKRBlend_DefineBlendState,
   VKRBlend_DestroyBlendState,
};
