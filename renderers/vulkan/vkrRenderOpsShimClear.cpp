/*
 * The shim-backend slots of attachment clears: render-target and
 * depth-stencil views of the DX clear commands (skipped when the
 * context's predicate says so) and the legacy clear of the context's
 * bound targets.
 */
#include "renderers/vulkan/vkrRenderOps.h"

#include "base/util.h"
#include "public/shim3dContext.h"
#include "public/svga3d_formats.h"
#include "renderers/vulkan/vkrBlit.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrQuery.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrResourceView.h"

namespace {

// Clears attachments by pointing the command encoder's framebuffer at the views in question and
// then recording a clear into it. The DX slots first ask the context's predicate and return before
// touching the encoder when it fails; the legacy clear and the colour fill have no such test. A
// clear leaves its own framebuffer set on the encoder, so each path sets the one it needs just
// before clearing. Colour fills share the clear path for plain copies and go to the blit module
// for other logic operations.
VKRCommandEncoder *
Encoder(void)
{
   VERIFY(VKRenderer.device != NULL);
   return VKRenderer.device->encoder;
}

// The predicate value is reduced to true or false before the query module compares, so any
// non-zero value counts as true.
Bool
Passes(const Shim3DContext *ctx)
{
   return VKRQuery_PredicationPasses((int32)ctx->predicateQueryId, ctx->predicateValue != 0);
}

/* Depth-stencil clear flags of the DX command: 1 depth, 2 stencil. */
constexpr uint32 kDXClearDepth = 0x1;
constexpr uint32 kDXClearStencil = 0x2;

}  // namespace

void
VKRDraw_Clear(VKRDevice *dev, Shim3DContext *ctx, uint32 flags, const float *color,
              uint32 stencil, uint32 numRects, const Rect *rects, float depth)
{
   VKRCommandEncoder *enc = dev->encoder;
   VKRCommandEncoder_SetFramebuffer(enc, SHIM3D_NUM_RENDER_TARGETS, 0xff, ctx->renderTargetViews,
                                    ctx->depthStencilView);
   // The caller may pass no colour, for instance when only depth is cleared; the encoder then gets
   // four zeros instead of a null pointer.
   static const float kNone[4] = {};
   VKRCommandEncoder_Clear(enc, flags, color != NULL ? color : kNone, depth, stencil, numRects,
                           rects);
}

void
VKRRenderOps_ShimClear(uint32, Shim3DContext *ctx, Shim3DDirtyState *, uint32 flags,
                       const float *color, uint32 stencil, uint32 numRects, const Rect *rects,
                       float depth)
{
   VKRDraw_Clear(VKRenderer.device, ctx, flags, color, stencil, numRects, rects, depth);
}

void
VKRRenderOps_ShimDXClearRenderTargetView(uint32, Shim3DContext *ctx, Shim3DDirtyState *,
                                         VKRResourceView *view, const float *color)
{
   if (!Passes(ctx)) {
      return;
   }
   VKRCommandEncoder *enc = Encoder();
   // Only this view is bound, without depth-stencil, so the context's own targets stay out of the
   // clear.
   VKRCommandEncoder_SetFramebuffer(enc, 1, 1, &view, NULL);
   VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, color, 0.0f, 0, 0, NULL);
}

void
VKRRenderOps_ShimDXClearRenderTargetViewBox(uint32, Shim3DContext *ctx, Shim3DDirtyState *,
                                            VKRResourceView *view, const SVGA3dVolumeBox *box,
                                            const float *color)
{
   if (!Passes(ctx)) {
      return;
   }
   VKRCommandEncoder *enc = Encoder();
   VKRCommandEncoder_SetFramebuffer(enc, 1, 1, &view, NULL);
   // The box gives origin and size, the rectangle wants edges: x = 16 with w = 32 becomes left 16
   // and right 48. The depth range of the box is not used.
   const Rect rect = { (int32)box->x, (int32)box->y, (int32)(box->x + box->w),
                       (int32)(box->y + box->h) };
   VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, color, 0.0f, 0, 1, &rect);
}

void
VKRRenderOps_ShimDXClearDepthStencilView(uint32, Shim3DContext *ctx, Shim3DDirtyState *,
                                         VKRResourceView *view, uint16 flags, uint16 stencil,
                                         float depth)
{
   if (!Passes(ctx)) {
      return;
   }
   VKRCommandEncoder *enc = Encoder();
   VKRCommandEncoder_SetFramebuffer(enc, 0, 0, NULL, view);
   // The command's bits are translated one by one into the encoder's flags; bits other than these
   // two are dropped.
   uint32 clear = 0;
   if (flags & kDXClearDepth) {
      clear |= VKR_CLEAR_DEPTH;
   }
   if (flags & kDXClearStencil) {
      clear |= VKR_CLEAR_STENCIL;
   }
   static const float kNone[4] = {};
   VKRCommandEncoder_Clear(enc, clear, kNone, depth, stencil, 0, NULL);
}

void
VKRDraw_ColorFill(VKRDevice *dev, VKRResourceView *view, uint32 color, uint16 logicKind,
                  uint16 rop3, const Rect *rect)
{
   // The colour is packed with alpha in the top byte, then red, green and blue: 0x80ff0000 gives
   // red 1.0, green and blue 0.0 and alpha 128/255, about 0.5.
   float rgba[4] = { (float)((color >> 16) & 0xff) / 255.0f,
                     (float)((color >> 8) & 0xff) / 255.0f, (float)(color & 0xff) / 255.0f,
                     (float)(color >> 24) / 255.0f };
   if (view->format == SVGA3D_P8) {
      rgba[0] = (float)(color & 0xff) / 255.0f;   /* a palette index: the colour's low byte */
   }
   // A copy does not depend on the old pixels, so a clear of the one rectangle does the job; rop3
   // matters only on the other path.
   if (logicKind == VKR_BLIT_LOGIC_COPY) {
      VKRCommandEncoder *enc = dev->encoder;
      VKRCommandEncoder_SetFramebuffer(enc, 1, 1, &view, NULL);
      VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, rgba, 0.0f, 0, 1, rect);
      return;
   }
   VKRBlit_LogicOpColorFill(dev, view, rgba, logicKind, rop3, rect);
}

void
VKRRenderOps_ShimColorFill(VKRResourceView *view, uint32 color, uint16 logicKind, uint16 rop3,
                           const Rect *rect)
{
   VKRDraw_ColorFill(VKRenderer.device, view, color, logicKind, rop3, rect);
}
