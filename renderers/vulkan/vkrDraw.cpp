/*
 * The draw and dispatch entry points of the shim-backend table and the
 * preparation of their state (see vkrDraw.h). Every step of the
 * preparation runs only for its change bits; the encoder compares once
 * more before it records anything.
 */
#include "renderers/vulkan/vkrDraw.h"

#include "base/log.h"
#include "base/util.h"
#include "hostops/shim/shim3d.h"
#include "public/qelConfig.h"
#include "public/qelStatsInfo.h"
#include "public/shim3dContext.h"
#include "public/svga3d_formats.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrCommandEncoderState.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrQuery.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSampler.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrShimContext.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrTransformFeedback.h"

#include <algorithm>
#include <cmath>
#include <cstring>

QELSTAT_DEFINE_TIMED(DrawPrepareDrawState, "VKR_Draw_PrepareDrawState");
QELSTAT_DEFINE_TIMED(DrawPrepareDispatchState, "VKR_Draw_PrepareDispatchState");
QELSTAT_DEFINE_TIMED(DrawPrepareTexturesAndSamplers, "VKR_Draw_PrepareTexturesAndSamplers");
QELSTAT_DEFINE_TIMED(DrawPrepareUAViews, "VKR_Draw_PrepareUAViews");

namespace {

// Builds a mask from bit numbers, which must be below 64: Bits({ 0, 3, 8 }) is 1 + 8 + 256 =
// 0x109.
constexpr uint64 Bits(std::initializer_list<uint32> bits)
{
   uint64 m = 0;
   for (uint32 b : bits) {
      m |= 1ull << b;
   }
   return m;
}

/* Render-state masks of the preparation steps. */
constexpr uint64 kRSDerived = Bits({ 0, 3, 8 });
// Raised by UpdateDerivedState. Both bits are in kRSRaster, 35 is also in kRSLineWidth and 8 in
// kRSShaders, so one change reaches the rasterizer state, the line width and the shader key.
constexpr uint64 kRSLines = Bits({ 8, 35 });
constexpr uint64 kRSDepthStencil = Bits({ 0, 1, 3, 7, 11, 13, 14, 15, 16, 20, 21, 22, 23 });
constexpr uint64 kRSRaster = Bits({ 8, 9, 10, 18, 24, 25, 28, 29, 34, 35 });
// A subset of kRSDepthStencil, so raising that mask after a change of the depth view's flags
// refreshes the stencil write mask too.
constexpr uint64 kRSStencilWrite = Bits({ 0, 1, 3, 7 });
constexpr uint64 kRSDepthBias = Bits({ 24, 25, 33 });
constexpr uint64 kRSLineWidth = Bits({ 28, 35 });
constexpr uint64 kRSMultisample = Bits({ 26, 27, 36 });
constexpr uint64 kRSShaders = Bits({ 0, 3, 4, 8 });
constexpr uint64 kRSScissor = Bits({ 19, 30 });

/* Groups whose change re-keys the graphics shaders. */
constexpr uint32 kShaderGroups = SHIM3D_DIRTY_RENDER_TARGETS | SHIM3D_DIRTY_SHADERS |
                                 SHIM3D_DIRTY_INPUT_LAYOUT | SHIM3D_DIRTY_INPUT_TOPOLOGY |
                                 SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_STREAM_OUT |
                                 SHIM3D_DIRTY_BLEND_COLOR | SHIM3D_DIRTY_UAVIEWS;
/*
 * Compute-relevant groups a dispatch consumes; a switch between draws and
 * dispatches leaves them to be rebound.
 */
constexpr uint32 kDispatchGroups = SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_SHADER_RESOURCES |
                                   SHIM3D_DIRTY_PREDICATION | SHIM3D_DIRTY_SAMPLER |
                                   SHIM3D_DIRTY_SHADER_CONST_BUFFER | SHIM3D_DIRTY_UAVIEWS |
                                   SHIM3D_DIRTY_CS_UAVIEWS;
constexpr uint32 kComputeSwitchGroups = kDispatchGroups;

constexpr uint32 kTopologyLineList = 3, kTopologyLineStrip = 4, kTopologyLineListAdj = 7,
                 kTopologyLineStripAdj = 8;
constexpr uint8 kFillWireframe = 2;

// The invalid id means nothing is bound and gives NULL; callers decide whether that is allowed.
VKRSurface *
SurfaceOf(uint32 sid)
{
   return sid == SHIM3D_INVALID_ID ? NULL : VKRenderer_GetSurface(sid);
}

// NULL means the stage has no shader, which the callers take as an unused stage.
const VKRShader *
StageShader(const Shim3DContext *ctx, uint32 stage)
{
   uint32 id = ctx->shaders[stage].shaderId;
   return id == SHIM3D_INVALID_ID ? NULL : VKRenderer_GetShader(id);
}

VKRShimContext *
ContextOf(uint32 cid)
{
   return cid == SHIM3D_INVALID_ID ? NULL : VKRenderer_GetContext(cid);
}

/* A context that differs from the one that drew last re-applies everything. */
void
NoteContext(uint32 cid, Shim3DDirtyState *d)
{
   if (VKRenderer_NoteCurrentContext(cid)) {
      Shim3D_SetAllDirty(d);
   } else if (QELConfig_Get()->vkForceDirtyState) {
      Shim3D_SetAllDirty(d);
   }
}

}  // namespace

/*
 * The encoder's own change bits; a switch between draws and dispatches
 * also rebinds the resources of every stage.
 */
void
VKRCommandEncoder_MergePendingChanges(VKRCommandEncoder *enc, Shim3DDirtyState *d, Bool draw)
{
   // The pending bits are only read here. A draw clears them once its state is set, and a dispatch
   // removes just those it consumed, so an early return loses none.
   uint32 pending = enc->recording.pendingChanges;
   if (pending & VKR_CHANGE_ALL) {
      pending &= ~VKR_CHANGE_ALL;
      Shim3D_SetAllDirty(d);
   }
   // The mask keeps bits that belong to the encoder alone out of the shim's flags.
   d->flags |= pending & SHIM3D_DIRTY_ALL;
   if (pending & SHIM3D_DIRTY_RENDER_TARGETS) {
      d->renderTargetCount = SHIM3D_NUM_RENDER_TARGETS;
   }
   // Graphics and compute work share the resource groups, so after a switch every slot counts as
   // changed: 16 constant buffers, 16 samplers and 2 * 64 = 128 shader resources in each stage.
   if (enc->recording.state.lastWorkWasDraw != (draw ? TRUE : FALSE)) {
      d->flags |= kComputeSwitchGroups;
      d->shaderStages = (1u << SHIM3D_NUM_STAGES) - 1;
      for (Shim3DStageDirty &sd : d->stages) {
         sd.constantBufferMask = 0xffff;
         sd.samplerMask = 0xffff;
         sd.shaderResourceMask[0] = sd.shaderResourceMask[1] = ~0ull;
      }
   }
}

VkFormat
VKRDraw_VertexFormat(const VKRDevice *dev, const ZNGIVertexLayout *layout,
                     const ZNGIVertexElement &e, Bool *x8)
{
   // Guest layouts always ask for the integer form; other layouts do so only when the device lacks
   // scaled vertex formats. SetVertexInput uses the returned format and ignores x8.
   const Bool integer = layout->fromGuest || dev->caps.noSscaledVertexFormat;
   return VKRFormat_GetVertexFormat(e.format, integer, x8);
}

namespace {

/* Step 4: rasterizer discard, colour-output mask, viewport count, line rasterization. */
void
UpdateDerivedState(VKRDevice *dev, const Shim3DContext *ctx, Shim3DDirtyState *d)
{
   const Shim3DRenderState &rs = ctx->renderState;
   const VKRShader *ps = StageShader(ctx, SHIM3D_STAGE_PS);
   const VKRShader *gs = StageShader(ctx, SHIM3D_STAGE_GS);
   const VKRShader *ds = StageShader(ctx, SHIM3D_STAGE_DS);
   const VKRStreamOutput *so = ctx->streamOutput;
   // Nothing needs rasterizing when stream output selects none of streams 0 to 3, or when there is
   // no pixel shader and both the depth and stencil tests are off.
   Bool discard = (so != NULL && so->rasterizedStream >= 4) ||
                  (ps == NULL && !rs.depthEnable && !rs.stencilEnable);
   uint8 colorMask = ps != NULL ? ps->fragOutputMask : 0;
   /* The last stage before the rasterizer selects the viewport. */
   const VKRShader *last = gs != NULL ? gs : ds != NULL ? ds : StageShader(ctx, SHIM3D_STAGE_VS);
   // A shader that writes the viewport index may pick any of 16 viewports; otherwise just the
   // first is used. The viewport and scissor steps loop up to this count, so a change has to rerun
   // both.
   uint32 viewports = last != NULL && last->writesViewportIndex ? 16 : 1;
   if (viewports != dev->draw.viewportCount) {
      dev->draw.viewportCount = viewports;
      d->flags |= SHIM3D_DIRTY_VIEWPORTS | SHIM3D_DIRTY_SCISSOR_RECTS;
   }
   Bool lines;
   // The order of the cases matters: discard overrides all, wireframe turns any primitive into
   // lines, and a geometry or domain shader's output replaces the input topology. The topology
   // decides only when neither shader is bound.
   if (discard) {
      lines = FALSE;
      // With the mask at zero, the render-target step binds no colour output for a discarded draw.
      colorMask = 0;
   } else if (rs.fillMode == kFillWireframe) {
      lines = TRUE;
   } else if (gs != NULL || ds != NULL) {
      lines = (gs != NULL ? gs : ds)->outputPrimitive == 1;
   } else {
      uint32 t = ctx->topology;
      lines = t == kTopologyLineList || t == kTopologyLineStrip || t == kTopologyLineListAdj ||
              t == kTopologyLineStripAdj;
   }
   if (colorMask != dev->draw.drawColorMask) {
      /* The targets bound and the blend key's written targets follow the mask. */
      dev->draw.drawColorMask = colorMask;
      d->flags |= SHIM3D_DIRTY_RENDER_TARGETS | SHIM3D_DIRTY_BLEND_COLOR;
   }
   // The flags are raised in the caller's dirty state, which the later steps test again. That is
   // why this step has to come before them.
   if (lines != dev->draw.drawLines || discard != dev->draw.drawDiscard) {
      dev->draw.drawLines = (uint8)lines;
      dev->draw.drawDiscard = (uint8)discard;
      d->flags |= SHIM3D_DIRTY_RENDER_STATES;
      d->renderStates |= kRSLines;
   }
}

/* Step 5: colour targets and the depth view. */
void
SetRenderTargets(VKRDevice *dev, VKRCommandEncoder *enc, const Shim3DContext *ctx,
                 Shim3DDirtyState *d)
{
   // A discarded draw drops the depth view as well, so the flags computed below fall back to 0 and
   // count as a change if the last view had any.
   VKRResourceView *depth = dev->draw.drawDiscard ? NULL : ctx->depthStencilView;
   VKRCommandEncoder_SetFramebuffer(enc, SHIM3D_NUM_RENDER_TARGETS, dev->draw.drawColorMask,
                                    ctx->renderTargetViews, depth);
   uint8 flags = depth != NULL ? depth->viewFlags : 0;
   uint8 floatDepth = depth != NULL && (depth->format == SVGA3D_D32_FLOAT ||
                                        depth->format == SVGA3D_D32_FLOAT_S8X24_UINT);
   // The read-only bits of the view feed the depth-stencil state, which SetRenderStates would
   // otherwise leave alone when just the view changed.
   if (flags != dev->draw.drawDepthFlags) {
      dev->draw.drawDepthFlags = flags;
      d->flags |= SHIM3D_DIRTY_RENDER_STATES;
      d->renderStates |= kRSDepthStencil;
   }
   // The depth bias is scaled by a factor chosen by this flag, so moving between float and other
   // depth formats must send the bias again even if the guest's values are the same.
   if (floatDepth != dev->draw.drawFloatDepth) {
      dev->draw.drawFloatDepth = floatDepth;
      d->flags |= SHIM3D_DIRTY_RENDER_STATES;
      d->renderStates |= SHIM3D_RS_BIT(SHIM3D_RS_DEPTH_BIAS);
   }
}

/* Step 7: one scissor per viewport, clipped by the guest's rectangle when enabled. */
void
SetScissors(VKRDevice *dev, VKRCommandEncoder *enc, const Shim3DContext *ctx)
{
   for (uint32 i = 0; i < dev->draw.viewportCount; i++) {
      const Shim3DViewport &vp = ctx->viewports[i];
      // The viewport itself bounds the scissor even when the guest's scissor test is off.
      Rect r = VKRDraw_ViewportScissorRect(dev, vp.x, vp.y, vp.width, vp.height);
      if (ctx->renderState.scissorEnable) {
         const Shim3DScissorRect &s = ctx->scissorRects[i];
         r.left = std::max(r.left, s.left);
         r.top = std::max(r.top, s.top);
         r.right = std::min(r.right, s.right);
         r.bottom = std::min(r.bottom, s.bottom);
      }
      // Vulkan does not accept negative scissor offsets, while a viewport may well start left of
      // or above the target.
      r.left = std::max(r.left, 0);
      r.top = std::max(r.top, 0);
      // Rectangles that do not overlap come out inverted: a viewport over 0 to 100 and a scissor
      // over 200 to 300 give left 200 and right 100. They become an empty rectangle, so no
      // negative extent reaches the encoder.
      if (r.right <= r.left || r.bottom <= r.top) {
         r = Rect{ 0, 0, 0, 0 };
      } else {
         r.right = std::min(r.right, 32768);
         r.bottom = std::min(r.bottom, 32768);
      }
      VKRCommandEncoder_SetScissorRect(enc, i, &r);
   }
}

/* Step 9: rasterizer, depth-stencil and multisample state. */
void
SetRenderStates(VKRDevice *dev, VKRCommandEncoder *enc, const Shim3DContext *ctx,
                const Shim3DDirtyState *d)
{
   const Shim3DRenderState &rs = ctx->renderState;
   const VKRDeviceCaps &caps = dev->caps;
   const uint64 bits = d->renderStates;
   // A stipple needs both: the pattern enabled by the guest and a draw that really produces lines.
   const Bool lineStipple = dev->draw.drawLines && rs.linePatternEnable;
   if (bits & kRSRaster) {
      VKRRasterDesc r = {};
      r.fillMode = rs.fillMode;
      r.cullMode = rs.cullMode;
      r.frontCounterClockwise = rs.frontWinding == 2;
      r.provokingVertexLast = rs.provokingVertexLast;
      r.depthClipEnable = rs.depthClipEnable;
      // The clamp alone does not enable the bias, since with both factors at zero there is nothing
      // to clamp.
      r.depthBiasEnable = rs.depthBias != 0.0f || rs.slopeScaledDepthBias != 0.0f;
      // The first index picks the stippled or plain row and the second is held to 2, the last
      // entry used. Without the extension the line fields stay zero.
      if (dev->draw.drawLines && caps.ext.lineRasterization) {
         r.lineMode = (uint8)caps.lineModes[lineStipple ? 1 : 0][std::min<uint32>(rs.lineMode, 2)];
         r.lineStipple = (uint8)lineStipple;
      }
      r.rasterizerDiscard = dev->draw.drawDiscard;
      const VKRStreamOutput *so = ctx->streamOutput;
      // 255 tells the encoder that no stream is rasterized. A declaration with stream 2 passes 2,
      // one with 4 or more passes 255, and no declaration passes 0.
      r.rasterizationStream = so == NULL ? 0
                              : so->rasterizedStream >= 4 ? 255
                                                          : (uint8)so->rasterizedStream;
      VKRCommandEncoder_SetRasterizationState(enc, &r);
   }

   uint8 readOnly = dev->draw.drawDepthFlags & (VKR_DSV_DEPTH_READONLY | VKR_DSV_STENCIL_READONLY);
   VKRShimContext *vctx = ContextOf(ctx->id);
   // With depth writes off, such a context treats depth as read-only even if the view allows
   // writes. Stencil joins it unless the view has stencil, the test is on and the low 8 bits of
   // the write mask are not zero; with a mask of 0xff, for example, stencil stays writable.
   if (vctx != NULL && vctx->flag == 0 && (!rs.depthEnable || !rs.depthWriteEnable)) {
      readOnly |= VKR_DSV_DEPTH_READONLY;
      if (!((dev->draw.drawDepthFlags & VKR_DSV_HAS_STENCIL) && rs.stencilEnable &&
            (rs.stencilWriteMask & 0xff) != 0)) {
         readOnly |= VKR_DSV_STENCIL_READONLY;
      }
   }
   if (bits & kRSDepthStencil) {
      // The values are positional, so their order has to match the fields of VKRDepthStencilDesc.
      VKRDepthStencilDesc ds = { rs.depthEnable, rs.depthWriteEnable, rs.depthFunc,
                                 rs.stencilEnable, rs.frontStencilFail, rs.frontStencilDepthFail,
                                 rs.frontStencilPass, rs.frontStencilFunc, rs.backStencilFail,
                                 rs.backStencilDepthFail, rs.backStencilPass, rs.backStencilFunc };
      VKRCommandEncoder_SetDepthStencilState(enc, &ds, readOnly);
   }
   if (bits & SHIM3D_RS_BIT(SHIM3D_RS_STENCIL_REF)) {
      VKRCommandEncoder_SetStencilRef(enc, (uint8)rs.stencilRef);
   }
   // A read-only stencil gets a write mask of 0, whatever the guest asked for, so it agrees with
   // the read-only bits given to the depth-stencil state above.
   if (bits & kRSStencilWrite) {
      VKRCommandEncoder_SetStencilWriteMask(
         enc, (readOnly & VKR_DSV_STENCIL_READONLY) ? 0 : (uint8)rs.stencilWriteMask);
   }
   if (bits & SHIM3D_RS_BIT(SHIM3D_RS_STENCIL_READ_MASK)) {
      VKRCommandEncoder_SetStencilCompareMask(enc, (uint8)rs.stencilReadMask);
   }
   if (bits & kRSDepthBias) {
      VKRCommandEncoder_SetDepthBias(enc, rs.depthBias * caps.depthBiasScale[dev->draw.drawFloatDepth],
                                     rs.depthBiasClamp, rs.slopeScaledDepthBias);
   }
   if (bits & kRSLineWidth) {
      VKRCommandEncoder_SetLineWidth(enc, rs.lineWidth);
   }
   // This is tied to no change bit: it runs whenever the draw is stippled and this step is
   // reached, and relies on the encoder's own comparison to skip equal values.
   if (lineStipple) {
      VKRCommandEncoder_SetLineStipple(enc, rs.linePatternFactor, rs.linePattern);
   }
   // New render targets refresh this state even when none of its own bits is raised, which is why
   // the caller also enters this function for a target change.
   if ((d->flags & SHIM3D_DIRTY_RENDER_TARGETS) || (bits & kRSMultisample)) {
      VKRCommandEncoder_SetMultisampleState(enc, rs.multisample, rs.sampleMask,
                                            rs.forcedSampleCount);
   }
}

/*
 * Whether the device takes `rate` as an instance divisor. Without the
 * divisor extension no divisor reaches the driver: every rate steps by one.
 */
Bool
StepRateUsable(const VKRDevice *dev, uint32 rate)
{
   const VKRDeviceCaps &caps = dev->caps;
   // A rate of 1 is Vulkan's default stepping and needs no feature.
   if (!caps.ext.vertexAttributeDivisor || rate == 1) {
      return TRUE;
   }
   const VkPhysicalDeviceVertexAttributeDivisorFeaturesEXT &f = caps.vertexAttributeDivisorFeatures;
   // Zero means every instance reads the same element, and it has a feature bit of its own apart
   // from the one for larger divisors.
   if (rate == 0) {
      return f.vertexAttributeInstanceRateZeroDivisor;
   }
   return f.vertexAttributeInstanceRateDivisor &&
          rate <= caps.vertexAttributeDivisorProps.maxVertexAttribDivisor;
}

/*
 * Step 10: the element layout with the strides of the bound buffers. Each
 * vertex-buffer slot up to the highest one the layout reads is a binding
 * of the same number. An element whose register or slot is past the
 * device's vertex-input limits goes to the encoder's excess list instead,
 * which the vertex shader reads through texel buffers.
 */
void
SetVertexInput(VKRDevice *dev, VKRCommandEncoder *enc, const Shim3DContext *ctx)
{
   const ZNGIVertexLayout *layout = ctx->inputLayout;
   const VkPhysicalDeviceLimits &lim = dev->caps.props.limits;
   // The lower of the device's limit and the array size applies, so the local arrays cannot
   // overflow on a device with higher limits.
   const uint32 maxAttributes = std::min(lim.maxVertexInputAttributes, VKR_MAX_VERTEX_ATTRIBUTES);
   const uint32 maxBindings = std::min(lim.maxVertexInputBindings, VKR_MAX_VERTEX_BINDINGS);
   VkVertexInputAttributeDescription attributes[VKR_MAX_VERTEX_ATTRIBUTES];
   VkVertexInputBindingDescription bindings[VKR_MAX_VERTEX_BINDINGS];
   uint32 stepRates[VKR_MAX_VERTEX_BINDINGS] = {};
   VKRExcessVertexAttrib excess[VKR_MAX_EXCESS_VERTEX_ATTRIBS] = {};
   uint32 numAttributes = 0, numExcess = 0;
   // The highest used slot plus one: mask 0b1001 has 28 leading zeros, giving 4 slots, with the
   // unused 1 and 2 included so that binding and slot numbers stay equal. Zero is handled apart
   // because __builtin_clz(0) is undefined.
   uint32 numSlots = layout->slotMask == 0 ? 0 : 32u - (uint32)__builtin_clz(layout->slotMask);
   numSlots = std::min(numSlots, (uint32)SHIM3D_NUM_VERTEX_BUFFERS);
   uint32 numBindings = std::min(numSlots, maxBindings);
   // Every binding starts as per-vertex; the element loop switches those that step per instance.
   for (uint32 b = 0; b < numBindings; b++) {
      bindings[b] = { b, ctx->vertexBuffers[b].stride, VK_VERTEX_INPUT_RATE_VERTEX };
   }
   /* A guest's offsets and strides go no further than the device takes. */
   const VkPhysicalDeviceLimits &limits = dev->caps.props.limits;
   Bool beyondLimits = FALSE;
   for (uint32 b = 0; b < numBindings; b++) {
      beyondLimits = beyondLimits || bindings[b].stride > limits.maxVertexInputBindingStride;
   }
   uint32 badStepRate = 0;
   Bool stepRateRefused = FALSE;
   for (uint32 i = 0; i < layout->numElements; i++) {
      const ZNGIVertexElement &e = layout->elements[i];
      /* A legacy declaration no input of the program reads is not fetched. */
      if (e.inputSlot >= numSlots || e.inputRegister >= VKR_MAX_VERTEX_ATTRIBUTES) {
         continue;
      }
      beyondLimits = beyondLimits || e.byteOffset > limits.maxVertexInputAttributeOffset;
      Bool x8;
      VkFormat format = VKRDraw_VertexFormat(dev, layout, e, &x8);
      // The slot is already known to be below numSlots, so this test also proves that it is below
      // numBindings and that bindings[e.inputSlot] is filled in.
      if (e.inputRegister < maxAttributes && e.inputSlot < maxBindings) {
         attributes[numAttributes++] = { e.inputRegister, e.inputSlot, format, e.byteOffset };
         // Vulkan sets the rate for a whole binding, so one per-instance element switches its
         // slot, and if several share a slot the last one's step rate counts.
         if (e.perInstance) {
            bindings[e.inputSlot].inputRate = VK_VERTEX_INPUT_RATE_INSTANCE;
            stepRates[e.inputSlot] = e.stepRate;
            if (!StepRateUsable(dev, e.stepRate)) {
               stepRateRefused = TRUE;
               badStepRate = e.stepRate;
            }
         }
         continue;
      }
      // When the excess list is full, the element is left out with a throttled warning and the
      // draw still goes ahead.
      if (numExcess == VKR_MAX_EXCESS_VERTEX_ATTRIBS) {
         static uint64 throttle;
         WarningThrottledWithState(&throttle, "Vulkan Renderer: vertex attribute %u past the "
                                   "device's vertex input limits is not read\n",
                                   e.inputRegister);
         continue;
      }
      const Shim3DVertexBuffer &vb = ctx->vertexBuffers[e.inputSlot];
      VKRExcessVertexAttrib &a = excess[numExcess++];
      a.buffer = SurfaceOf(vb.sid);
      // The sum is taken in 64 bits and capped: 0xfffffff0 + 0x20 becomes 0xffffffff, where 32-bit
      // arithmetic would wrap round to 0x10.
      a.offset = (uint32)std::min<uint64>((uint64)vb.offset + e.byteOffset, 0xffffffffu);
      a.stride = vb.stride;
      a.format = format;
      // A zero here is ambiguous, as a per-instance element may also have rate 0; perInstance
      // tells the two apart.
      a.stepRate = e.perInstance ? e.stepRate : 0;
      a.reg = (uint8)e.inputRegister;
      a.slot = (uint8)e.inputSlot;
      a.perInstance = e.perInstance ? 1 : 0;
   }
   if (beyondLimits) {
      WarningThrottled("Vulkan Renderer: A vertex element offset or stride is beyond the device's "
                       "limits (%u, %u): draws are skipped.\n",
                       limits.maxVertexInputAttributeOffset, limits.maxVertexInputBindingStride);
   }
   if (stepRateRefused) {
      WarningThrottled("Vulkan Renderer: Instance step rate %u is beyond the device's limits "
                       "(max %u, zero %s): draws are skipped.\n",
                       badStepRate, dev->caps.vertexAttributeDivisorProps.maxVertexAttribDivisor,
                       dev->caps.vertexAttributeDivisorFeatures.vertexAttributeInstanceRateZeroDivisor
                          ? "supported" : "unsupported");
      // A refused step rate is handled like an offset or stride beyond the limits, so one flag
      // covers all three.
      beyondLimits = TRUE;
   }
   // The flag outlives this call: later draws are skipped too until a change of layout or vertex
   // buffers brings the code back here.
   dev->draw.drawVertexInputBeyondLimits = (uint8)beyondLimits;
   if (beyondLimits) {
      // The encoder gets an empty layout, so none of the refused values can reach the driver.
      numAttributes = 0;
      numBindings = 0;
      numExcess = 0;
   }
   VKRCommandEncoder_SetVertexLayout(enc, numAttributes, attributes, numBindings, bindings,
                                     stepRates);
   VKRCommandEncoder_SetExcessVertexAttribs(enc, numExcess, excess);
   VKRSurface *buffers[VKR_MAX_VERTEX_BINDINGS];
   uint32 offsets[VKR_MAX_VERTEX_BINDINGS];
   for (uint32 b = 0; b < numBindings; b++) {
      buffers[b] = SurfaceOf(ctx->vertexBuffers[b].sid);
      offsets[b] = ctx->vertexBuffers[b].offset;
   }
   VKRCommandEncoder_SetVertexBuffers(enc, numBindings, buffers, offsets);
}

/* Step 11: the declaration and its four targets; a counter written on the GPU continues. */
void
SetStreamOutput(VKRCommandEncoder *enc, const Shim3DContext *ctx)
{
   const VKRStreamOutput *so = ctx->streamOutput;
   VKRSurface *targets[VKR_MAX_SO_TARGETS] = {};
   uint32 offsets[VKR_MAX_SO_TARGETS] = {};
   for (uint32 i = 0; i < VKR_MAX_SO_TARGETS; i++) {
      VKRSurface *s = SurfaceOf(ctx->soTargets[i]);
      targets[i] = s;
      // ~0u asks to continue from the counter the GPU wrote. Otherwise a bound target starts at
      // its stored offset and an unbound one at 0.
      offsets[i] = s != NULL && s->soCounterValid ? ~0u : s != NULL ? s->soOffset : 0;
   }
   VKRCommandEncoder_SetStreamOutput(enc, so, so != NULL ? so->stride : NULL, targets, offsets);
}

/* Step 12: views and samplers of the stages that have a shader. */
Bool
VKRDraw_PrepareTexturesAndSamplers(VKRCommandEncoder *enc, const Shim3DContext *ctx, uint32 first,
                                   uint32 end)
{
   QELSTAT_TIME_SCOPE(DrawPrepareTexturesAndSamplers);
   // Collects whether any stage's bindings really changed. A draw uses the answer to avoid keying
   // its shaders again; a dispatch ignores it.
   Bool changed = FALSE;
   for (uint32 s = first; s < end; s++) {
      const VKRShader *sh = StageShader(ctx, s);
      if (sh == NULL) {
         continue;
      }
      VkSampler samplers[VKR_MAX_SAMPLERS];
      uint32 numSamplers = std::min<uint32>(sh->samplerSlotCount, VKR_MAX_SAMPLERS);
      /* A program that never samples with comparison reads comparison samplers as plain ones. */
      const uint32 *compared = sh->scan.comparisonResources;
      // Any set bit in the four words means that some resource is sampled with comparison, and
      // then every sampler of the stage is passed on unchanged.
      const Bool compares = (compared[0] | compared[1] | compared[2] | compared[3]) != 0;
      for (uint32 i = 0; i < numSamplers; i++) {
         const VKRSampler *smp = ctx->samplers[s][i];
         /* A legacy stage samples its own texture. */
         if (smp != NULL && !ctx->dx && i < SHIM3D_NUM_SRVS) {
            smp = VKRSampler_ForView(enc->device, ctx->samplers[s][i],
                                     ctx->shaderResources[s][i]);
         }
         if (smp == NULL) {
            samplers[i] = VK_NULL_HANDLE;
         } else if (compares || smp->desc.compareEnable != 1) {
            samplers[i] = smp->sampler;
         } else {
            // A comparison sampler without a plain twin falls back to the device's default
            // sampler.
            samplers[i] = smp->plainSampler != VK_NULL_HANDLE
                             ? smp->plainSampler
                             : VKRDevice_GetDefaultVkSampler(enc->device);
         }
      }
      const uint32 numViews = std::min<uint32>(sh->srvSlotCount, VKR_MAX_SHADER_RESOURCES);
      VKRResourceView *const *views = ctx->shaderResources[s];
      VKRResourceView *legacyViews[VKR_MAX_SHADER_RESOURCES];
      // The views are copied to a local array so that the black replacements do not alter the
      // context's own table.
      if (!ctx->dx) {
         for (uint32 i = 0; i < numViews; i++) {
            legacyViews[i] =
               VKRDraw_UnboundReadsBlack(ctx, s, sh, i)
                  ? VKRDevice_GetOpaqueBlackView(enc->device, sh->scan.resourceDim[i])
                  : views[i];
         }
         views = legacyViews;
      }
      changed |= VKRCommandEncoder_SetShaderResources(enc, s, numViews, views, numSamplers,
                                                      samplers);
   }
   return changed;
}

/*
 * Step 13: the UAVs in the shaders' slot space (slot i is the context's
 * entry i - first; compute starts at 0).
 */
void
VKRDraw_PrepareUAViews(VKRCommandEncoder *enc, const Shim3DContext *ctx, Bool compute)
{
   QELSTAT_TIME_SCOPE(DrawPrepareUAViews);
   // With a splice index of 2, slot 2 reads uaViews[0] and slot 3 reads uaViews[1]; the slots
   // below stay NULL.
   uint32 first = compute ? 0 : ctx->uaViewSpliceIndex;
   uint32 count = 0;
   if (compute) {
      const VKRShader *cs = StageShader(ctx, SHIM3D_STAGE_CS);
      // Holds because VKRDraw_PrepareDispatchState returns before this step when no compute shader
      // is bound.
      VERIFY(cs != NULL);
      count = cs->uavSlotCount;
   } else {
      // The graphics stages share one UAV table, so it has to reach as far as the stage that uses
      // the most slots.
      for (uint32 s = 0; s < SHIM3D_STAGE_CS; s++) {
         const VKRShader *sh = StageShader(ctx, s);
         if (sh != NULL) {
            count = std::max<uint32>(count, sh->uavSlotCount);
         }
      }
   }
   // With no slot used, or a start at 8 or beyond, nothing is sent and the encoder keeps its
   // earlier UAVs.
   if (count == 0 || first >= 8) {
      return;
   }
   VKRResourceView *const *table = compute ? ctx->csUAViews : ctx->uaViews;
   VKRResourceView *views[VKR_MAX_UAVS] = {};
   count = std::min<uint32>(count, VKR_MAX_UAVS);
   for (uint32 i = first; i < count; i++) {
      views[i] = table[i - first];
   }
   VKRCommandEncoder_SetUAViews(enc, count, first, views);
}

/* Step 15: the primitive topology and its restart flag. */
void
SetTopology(VKRDevice *dev, VKRCommandEncoder *enc, const Shim3DContext *ctx)
{
   // Remembered so that VKRDraw_PrepareDrawState can drop a topology change that sets the same
   // value again.
   dev->draw.drawTopology = ctx->topology;
   Bool restart = ctx->renderState.primitiveRestart;
   // Vulkan fixes the restart index at the largest value of the index type and offers no way to
   // choose it, so the guest's value has to match: 0xFFFF for 16-bit indices and 0xFFFFFFFF for
   // 32-bit ones.
   ASSERT(!restart || ctx->indexBuffer.sid == SHIM3D_INVALID_ID ||
          ctx->renderState.restartIndex ==
             (ctx->indexBuffer.format == SVGA3D_R16_UINT ? 0xFFFFu : 0xFFFFFFFFu));
   // A FALSE result blocks the draw and is tried again at the next one, because
   // VKRDraw_PrepareDrawState enters this step whenever the flag is clear.
   dev->draw.drawTopologyUsable = (uint8)VKRCommandEncoder_SetTopology(enc, ctx->topology, restart);
}

/* The index buffer of the context: 16-bit zeros without one. */
struct IndexBinding {
   VKRSurface *buffer;
   uint32 offset;
   Bool index32;
   // FALSE when the null buffer is used; a direct indexed draw then starts at index 0 instead of
   // the guest's start index.
   Bool bound;
};

IndexBinding
ResolveIndexBuffer(VKRDevice *dev, const Shim3DContext *ctx)
{
   const Shim3DIndexBuffer &ib = ctx->indexBuffer;
   IndexBinding r;
   // The format decides whether a buffer is bound, not the id. With either index format the id
   // must therefore name a live surface, or the VERIFY below stops.
   if (ib.format == SVGA3D_R32_UINT || ib.format == SVGA3D_R16_UINT) {
      r = { SurfaceOf(ib.sid), ib.offset, ib.format == SVGA3D_R32_UINT, TRUE };
   } else {
      r = { VKRDevice_GetNullVertexBuffer(dev), 0, FALSE, FALSE };
   }
   VERIFY(r.buffer != NULL);
   return r;
}

VKRDevice *
Device(void)
{
   VKRDevice *dev = VKRenderer.device;
   VERIFY(dev != NULL);
   return dev;
}

/* The common start of an indexed draw; FALSE when it is skipped. */
Bool
StartIndexed(VKRDevice *dev, uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
             IndexBinding *ib)
{
   VERIFY(ContextOf(cid) != NULL);
   *ib = ResolveIndexBuffer(dev, ctx);
   // Predication is tested before any state is prepared, so a skipped draw leaves the dirty bits
   // in place for the next one.
   if (!VKRQuery_ContextPredicationPasses(ctx)) {
      return FALSE;
   }
   if (!VKRDraw_PrepareDrawState(dev, cid, ctx, dirty)) {
      return FALSE;
   }
   // The index buffer belongs to none of the preparation steps, so it is set for each indexed
   // draw.
   VKRCommandEncoder_SetIndexBuffer(dev->encoder, ib->buffer, ib->offset, ib->index32);
   return TRUE;
}

/* An indirect draw from the arguments at `byteOffset` of buffer `argsSid`. */
void
DrawIndirect(VKRDevice *dev, uint32 cid, uint32 argsSid, uint32 byteOffset, Bool indexed)
{
   // The caller must have prepared the draw state first. The counts are passed as zeros because
   // the real ones come from the buffer.
   VKRSurface *args = SurfaceOf(argsSid);
   VERIFY(args != NULL);
   VKRCommandEncoder_SetIndirectArgs(dev->encoder, args, byteOffset);
   VKRCommandEncoder_Draw(dev->encoder, cid, 0, 0, 0, 0, 0, indexed);
   // The arguments are taken away again so that the next direct draw is not read as an indirect
   // one.
   VKRCommandEncoder_SetIndirectArgs(dev->encoder, NULL, 0);
}

Bool
StartDraw(VKRDevice *dev, uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty)
{
   VERIFY(ContextOf(cid) != NULL);
   // The short circuit matters: if predication fails, the preparation does not run and the dirty
   // state stays as it was.
   return VKRQuery_ContextPredicationPasses(ctx) && VKRDraw_PrepareDrawState(dev, cid, ctx, dirty);
}

}  // namespace

Rect
VKRDraw_ViewportScissorRect(const VKRDevice *dev, float x, float y, float width, float height)
{
   const float lo = dev->caps.props.limits.viewportBoundsRange[0];
   const float hi = dev->caps.props.limits.viewportBoundsRange[1];
   // Written as a negated comparison so that NaN, for which every comparison is false, also
   // becomes the lower bound.
   if (!(x >= lo)) {
      x = lo;
   }
   if (!(y >= lo)) {
      y = lo;
   }
   x = std::min(x, hi);
   y = std::min(y, hi);
   // NaN counts as zero, and the far edge is held to the upper bound: with hi = 32767, x = 32000
   // and width = 1000, the width becomes 767. As x is at most hi, the clamp's range is never
   // inverted.
   width = std::clamp(std::isnan(width) ? 0.0f : width, 0.0f, hi - x);
   height = std::clamp(std::isnan(height) ? 0.0f : height, 0.0f, hi - y);
   // The casts cut towards zero: x = 0.5 with width 10 gives 0 to 10. Edges can still be negative,
   // which SetScissors corrects.
   return Rect{ (int32)x, (int32)y, (int32)(x + width), (int32)(y + height) };
}

void
VKRDraw_InitDeviceState(VKRDevice *dev)
{
   // Zeroing also clears drawTopologyUsable, so the first draw sets its topology even if its value
   // equals the zeroed drawTopology.
   dev->draw = {};
   dev->draw.viewportCount = 1;
}

// The steps run in a fixed order because earlier ones raise flags that later ones read. The dirty
// state is used up even when the result is FALSE, so the reasons for refusing a draw are kept in
// dev->draw and not in the flags.
Bool
VKRDraw_PrepareDrawState(VKRDevice *dev, uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *d)
{
   QELSTAT_TIME_SCOPE(DrawPrepareDrawState);
   VKRCommandEncoder *enc = dev->encoder;
   NoteContext(cid, d);
   VKRCommandEncoder_MergePendingChanges(enc, d, TRUE);
   // Comes after the merge so that a blanket dirty mark is filtered as well. Without it, an
   // unchanged topology would key the shaders again through kShaderGroups.
   if ((d->flags & SHIM3D_DIRTY_INPUT_TOPOLOGY) && ctx->topology == dev->draw.drawTopology) {
      d->flags &= ~SHIM3D_DIRTY_INPUT_TOPOLOGY;
   }
   const uint32 flags0 = d->flags;
   const uint32 derivedStages = (1u << SHIM3D_STAGE_PS) | (1u << SHIM3D_STAGE_GS) |
                                (1u << SHIM3D_STAGE_DS);
   if ((d->renderStates & kRSDerived) || (d->shaderStages & derivedStages) ||
       (flags0 & (SHIM3D_DIRTY_INPUT_TOPOLOGY | SHIM3D_DIRTY_STREAM_OUT))) {
      UpdateDerivedState(dev, ctx, d);
   }
   if (d->flags & SHIM3D_DIRTY_RENDER_TARGETS) {
      SetRenderTargets(dev, enc, ctx, d);
   }
   if ((d->flags & SHIM3D_DIRTY_VIEWPORTS) ||
       (d->renderStates & SHIM3D_RS_BIT(SHIM3D_RS_INTEGER_PIXEL_CENTER))) {
      VKRViewport vps[VKR_MAX_VIEWPORTS];
      // The viewports are copied as raw bytes, so both types must have the same layout; the
      // assertion checks their size.
      static_assert(sizeof(Shim3DViewport) == sizeof(VKRViewport));
      memcpy(vps, ctx->viewports, dev->draw.viewportCount * sizeof vps[0]);
      VKRCommandEncoder_SetViewports(enc, dev->draw.viewportCount, vps,
                                     ctx->renderState.integerPixelCenter);
   }
   // The scissors are cut to the viewports, so a moved viewport needs new ones even if the guest's
   // rectangles are unchanged.
   if ((d->flags & (SHIM3D_DIRTY_VIEWPORTS | SHIM3D_DIRTY_SCISSOR_RECTS)) ||
       (d->renderStates & kRSScissor)) {
      SetScissors(dev, enc, ctx);
   }
   // Runs after the derived state, since the blend state takes the colour mask settled there.
   if (d->flags & SHIM3D_DIRTY_BLEND_COLOR) {
      VKRCommandEncoder_SetBlendState(enc, ctx->blendState, dev->draw.drawColorMask);
      VKRCommandEncoder_SetBlendConstants(enc, ctx->renderState.blendFactor);
   }
   if (d->flags & (SHIM3D_DIRTY_RENDER_TARGETS | SHIM3D_DIRTY_RENDER_STATES)) {
      SetRenderStates(dev, enc, ctx, d);
   }
   if (d->flags & (SHIM3D_DIRTY_INPUT_LAYOUT | SHIM3D_DIRTY_INPUT_BUFFERS)) {
      SetVertexInput(dev, enc, ctx);
   }
   if (d->flags & SHIM3D_DIRTY_STREAM_OUT) {
      SetStreamOutput(enc, ctx);
   }
   if (d->flags & (SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_SAMPLER)) {
      // When no binding really changed, the flag is dropped before the shader step below tests
      // kShaderGroups, which saves a needless lookup. This step must therefore stay ahead of it.
      if (!VKRDraw_PrepareTexturesAndSamplers(enc, ctx, 0, SHIM3D_STAGE_CS)) {
         d->flags &= ~SHIM3D_DIRTY_SHADER_RESOURCES;
      }
   }
   if (d->flags & (SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_UAVIEWS)) {
      VKRDraw_PrepareUAViews(enc, ctx, FALSE);
   }
   if ((d->flags & kShaderGroups) ||
       ((d->flags & SHIM3D_DIRTY_RENDER_STATES) && (d->renderStates & kRSShaders))) {
      // The result is stored because later draws that skip this step still need to know whether
      // the shaders can be used.
      dev->draw.drawShadersUsable = (uint8)VKRCommandEncoder_SetShaders(dev, ctx, dev->draw.drawDiscard);
   }
   if ((d->flags & SHIM3D_DIRTY_INPUT_TOPOLOGY) ||
       (d->renderStates & SHIM3D_RS_BIT(SHIM3D_RS_PRIMITIVE_RESTART)) ||
       (d->shaderStages & 0x7) || !dev->draw.drawTopologyUsable) {
      SetTopology(dev, enc, ctx);
   }
   // 0x1f covers the five graphics stages; a dispatch passes the compute bit instead.
   VKRCommandEncoder_SetShimConstants(enc, ctx, d, 0x1f, FALSE);
   // Both sets of changes are cleared together and only now, after every step has read them.
   Shim3D_ResetDirtyState(d);
   VKRCommandEncoder_ClearPendingChanges(enc);
   return dev->draw.drawShadersUsable && dev->draw.drawTopologyUsable && !dev->draw.drawVertexInputBeyondLimits;
}

Bool
VKRDraw_PrepareDispatchState(VKRDevice *dev, uint32 cid, Shim3DContext *ctx,
                             Shim3DDirtyState *d)
{
   QELSTAT_TIME_SCOPE(DrawPrepareDispatchState);
   VKRCommandEncoder *enc = dev->encoder;
   NoteContext(cid, d);
   VKRCommandEncoder_MergePendingChanges(enc, d, FALSE);
   // Returns before anything is consumed: the merged changes stay in d and the encoder keeps its
   // pending bits.
   if (StageShader(ctx, SHIM3D_STAGE_CS) == NULL) {
      return FALSE;
   }
   const uint32 cs = SHIM3D_STAGE_CS;
   if (d->flags & (SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_SAMPLER)) {
      VKRDraw_PrepareTexturesAndSamplers(enc, ctx, cs, cs + 1);
   }
   if (d->flags & (SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_CS_UAVIEWS)) {
      VKRDraw_PrepareUAViews(enc, ctx, TRUE);
   }
   Bool usable = TRUE;
   if (d->flags &
       (SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_CS_UAVIEWS)) {
      usable = VKRCommandEncoder_SetDispatchShader(dev, ctx);
   } else {
      // With nothing relevant changed, the compute shader already in the encoder's state is used,
      // if there is one.
      usable = enc->recording.state.shaders[VKR_STAGE_COMP] != NULL;
   }
   VKRCommandEncoder_SetShimConstants(enc, ctx, d, 1u << cs, FALSE);
   /* What only compute consumed; the graphics stages keep their changes. */
   const uint32 consumed = d->flags & kDispatchGroups & ~SHIM3D_DIRTY_PREDICATION;
   const uint32 stageGroups = SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_SAMPLER |
                              SHIM3D_DIRTY_SHADER_CONST_BUFFER;
   // Only these two groups are cleared outright. The others are shared with the graphics stages,
   // so their flags stay set and just the compute stage's own details are reset below.
   d->flags &= ~(kDispatchGroups & (SHIM3D_DIRTY_CS_UAVIEWS | SHIM3D_DIRTY_PREDICATION));
   if (consumed & SHIM3D_DIRTY_SHADERS) {
      d->shaderStages &= (uint8)~(1u << cs);
   }
   if (consumed & stageGroups) {
      d->stages[cs] = Shim3DStageDirty{};
   }
   if (consumed & SHIM3D_DIRTY_CS_UAVIEWS) {
      d->csUAViewCount = 0;
   }
   // These bits were merged into d above, where the shared groups remain set, so the next draw
   // still sees them after the encoder forgets them.
   VKRCommandEncoder_RemovePendingChanges(enc, consumed | SHIM3D_DIRTY_CS_UAVIEWS);
   return usable;
}

void
VKRDraw_DXDraw(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty, uint32 vertexCount,
               uint32 startVertex)
{
   VKRDevice *dev = Device();
   if (StartDraw(dev, cid, ctx, dirty)) {
      // A draw without instancing is passed as one instance starting at instance 0.
      VKRCommandEncoder_Draw(dev->encoder, cid, startVertex, vertexCount, 0, 0, 1, FALSE);
   }
}

void
VKRDraw_DXDrawIndexed(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty, uint32 indexCount,
                      uint32 startIndex, int32 baseVertex)
{
   VKRDraw_DXDrawIndexedInstanced(cid, ctx, dirty, indexCount, 1, startIndex, baseVertex, 0);
}

void
VKRDraw_DXDrawInstanced(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                        uint32 vertexCountPerInstance, uint32 instanceCount, uint32 startVertex,
                        uint32 startInstance)
{
   VKRDevice *dev = Device();
   if (StartDraw(dev, cid, ctx, dirty)) {
      VKRCommandEncoder_Draw(dev->encoder, cid, startVertex, vertexCountPerInstance, 0,
                             startInstance, instanceCount, FALSE);
   }
}

void
VKRDraw_DXDrawInstancedIndirect(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                uint32 argsSid, uint32 byteOffset)
{
   VKRDevice *dev = Device();
   if (!StartDraw(dev, cid, ctx, dirty)) {
      return;
   }
   DrawIndirect(dev, cid, argsSid, byteOffset, FALSE);
}

void
VKRDraw_DXDrawIndexedInstanced(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                               uint32 indexCountPerInstance, uint32 instanceCount,
                               uint32 startIndex, int32 baseVertex, uint32 startInstance)
{
   VKRDevice *dev = Device();
   IndexBinding ib;
   if (StartIndexed(dev, cid, ctx, dirty, &ib)) {
      // The start index applies only to a bound buffer; the null buffer is read from its
      // beginning.
      VKRCommandEncoder_Draw(dev->encoder, cid, ib.bound ? startIndex : 0, indexCountPerInstance,
                             baseVertex, startInstance, instanceCount, TRUE);
   }
}

void
VKRDraw_DXDrawIndexedInstancedIndirect(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                       uint32 argsSid, uint32 byteOffset)
{
   VKRDevice *dev = Device();
   IndexBinding ib;
   if (!StartIndexed(dev, cid, ctx, dirty, &ib)) {
      return;
   }
   DrawIndirect(dev, cid, argsSid, byteOffset, TRUE);
}

void
VKRDraw_DXDrawAuto(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty)
{
   VKRDevice *dev = Device();
   if (!VKRQuery_ContextPredicationPasses(ctx) || !VKRDraw_PrepareDrawState(dev, cid, ctx, dirty)) {
      return;
   }
   // No vertex count is passed: the encoder has to find it from the state already set.
   VKRCommandEncoder_DrawAuto(dev->encoder, cid);
}

void
VKRDraw_DXDispatch(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty, uint32 x, uint32 y,
                   uint32 z)
{
   VKRDevice *dev = Device();
   // Predication comes first here as well, so a skipped dispatch leaves its changes for the next
   // one.
   if (!VKRQuery_ContextPredicationPasses(ctx) ||
       !VKRDraw_PrepareDispatchState(dev, cid, ctx, dirty)) {
      return;
   }
   VKRCommandEncoder_Dispatch(dev->encoder, cid, x, y, z);
}

void
VKRDraw_DXDispatchIndirect(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty, uint32 argsSid,
                           uint32 byteOffset)
{
   VKRDevice *dev = Device();
   if (!VKRQuery_ContextPredicationPasses(ctx) ||
       !VKRDraw_PrepareDispatchState(dev, cid, ctx, dirty)) {
      return;
   }
   VKRSurface *args = SurfaceOf(argsSid);
   VERIFY(args != NULL);
   // As with indirect draws, the arguments are set just for this call and cleared after it; the
   // zero group counts are placeholders for those in the buffer.
   VKRCommandEncoder_SetDispatchIndirectArgs(dev->encoder, args, byteOffset);
   VKRCommandEncoder_Dispatch(dev->encoder, cid, 0, 0, 0);
   VKRCommandEncoder_SetDispatchIndirectArgs(dev->encoder, NULL, 0);
}
