/*
 * shim3dRenderOps.cpp --
 *
 *    The render operations that the shim passes to the backend: find the
 *    context, bring it up to date with the caller's DX state, turn view ids
 *    into backend handles and call one backend slot. Plus surface
 *    definition, stretch and present blits, and clamping a clear colour to
 *    a surface format.
 */
#include "hostops/shim/shim3dInt.h"

#include "base/util.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_surface.h"

#include <bit>
#include <cmath>

namespace {

/* The context of a DX operation, current and up to date with the caller's state. */
inline Shim3DContext *
Prepare(uint32 cid, const QEL3dDXContextState *state, const QEL3dDXContextDirty *dirty)
{
   // The lookup comes first because the state changes are applied to the context it returns.
   Shim3DContext *ctx = Shim3DContext_Get(cid);
   // Callers hand the backend &ctx->dirty, the context's own record, and not the `dirty` they were
   // given, so this call has to come before any backend slot is used.
   Shim3D_ApplyStateChanges(ctx, state, dirty);
   return ctx;
}

/* A view handle that must exist. */
template <size_t N>
inline VKRResourceView *
View(VKRResourceView *(&table)[N], uint32 id)
{
   // The bound is tested before the table is read. N is deduced from the array, so each kind of
   // view is checked against the size of its own table.
   ASSERT(id < N && table[id] != NULL);
   return table[id];
}

/*
 * A draw inside the wide-line emulation's set-up and restore; the restore
 * puts back the caller's geometry-stage constant buffer 0.
 */
template <typename Call>
inline void
Draw(Shim3DContext *ctx, const QEL3dDXContextState *state, Call call)
{
   Shim3DWideLineDraw wideLine;
   // Set-up runs before the count and both get the context's dirty record, so whatever set-up
   // marks there is counted with this draw.
   Shim3D_PrepareWideLines(ctx, &ctx->dirty, &wideLine);
   Shim3D_CountDrawDirty(&ctx->dirty);
   // Runs exactly once and before Draw returns, which is why the callers' lambdas can capture
   // their arguments by reference.
   call();
   // Zero flags mean that set-up changed nothing that needs restoring, so an ordinary draw skips
   // the rest.
   if (wideLine.flags != 0) {
      // Read from the caller's state and not from the context, so the binding put back is the one
      // the caller asked for, whatever set-up bound in its place.
      const QEL3dDXConstantBuffer &cb = state->stages[SHIM3D_STAGE_GS].constantBuffers[0];
      const Shim3DConstantBuffer saved = { cb.sid, cb.offset, cb.size };
      Shim3D_FinishWideLines(ctx, &ctx->dirty, &wideLine, &saved);
   }
}

}  // namespace


// The draws share one path: Prepare brings the context up to date, then Draw runs the lambda
// between wide-line set-up and restore. The lambda makes the single backend call, so a new draw
// variant needs only its own slot and arguments there. Calling the slot outside Draw would skip
// both the emulation and the dirty count.
void
Shim3D_DXDraw(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty,
              uint32 vertexCount, uint32 startVertex)
{
   Shim3DContext *ctx = Prepare(cid, state, dirty);
   Draw(ctx, state, [&] {
      Shim3D_Backend()->DXDraw(cid, ctx, &ctx->dirty, vertexCount, startVertex);
   });
}


// baseVertex is signed because it is added to the fetched indices and may be negative; startIndex
// counts within the index buffer and is not.
void
Shim3D_DXDrawIndexed(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty,
                     uint32 indexCount, uint32 startIndex, int32 baseVertex)
{
   Shim3DContext *ctx = Prepare(cid, state, dirty);
   Draw(ctx, state, [&] {
      Shim3D_Backend()->DXDrawIndexed(cid, ctx, &ctx->dirty, indexCount, startIndex,
                                      baseVertex);
   });
}


void
Shim3D_DXDrawInstanced(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty,
                       uint32 vertexCountPerInstance, uint32 instanceCount,
                       uint32 startVertex, uint32 startInstance)
{
   Shim3DContext *ctx = Prepare(cid, state, dirty);
   Draw(ctx, state, [&] {
      Shim3D_Backend()->DXDrawInstanced(cid, ctx, &ctx->dirty, vertexCountPerInstance,
                                        instanceCount, startVertex, startInstance);
   });
}


// The counts lie in the surface argsSid at byteOffset. The shim passes both on without reading
// them, so it does not know here how much will be drawn.
void
Shim3D_DXDrawInstancedIndirect(uint32 cid, QEL3dDXContextState *state,
                               QEL3dDXContextDirty *dirty, uint32 argsSid, uint32 byteOffset)
{
   Shim3DContext *ctx = Prepare(cid, state, dirty);
   Draw(ctx, state, [&] {
      Shim3D_Backend()->DXDrawInstancedIndirect(cid, ctx, &ctx->dirty, argsSid, byteOffset);
   });
}


void
Shim3D_DXDrawIndexedInstanced(uint32 cid, QEL3dDXContextState *state,
                              QEL3dDXContextDirty *dirty, uint32 indexCountPerInstance,
                              uint32 instanceCount, uint32 startIndex, int32 baseVertex,
                              uint32 startInstance)
{
   Shim3DContext *ctx = Prepare(cid, state, dirty);
   Draw(ctx, state, [&] {
      Shim3D_Backend()->DXDrawIndexedInstanced(cid, ctx, &ctx->dirty, indexCountPerInstance,
                                               instanceCount, startIndex, baseVertex,
                                               startInstance);
   });
}


void
Shim3D_DXDrawIndexedInstancedIndirect(uint32 cid, QEL3dDXContextState *state,
                                      QEL3dDXContextDirty *dirty, uint32 argsSid,
                                      uint32 byteOffset)
{
   Shim3DContext *ctx = Prepare(cid, state, dirty);
   Draw(ctx, state, [&] {
      Shim3D_Backend()->DXDrawIndexedInstancedIndirect(cid, ctx, &ctx->dirty, argsSid,
                                                       byteOffset);
   });
}


// Takes no counts: as in Direct3D, the vertex count comes from what stream output wrote to the
// bound vertex buffer.
void
Shim3D_DXDrawAuto(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty)
{
   Shim3DContext *ctx = Prepare(cid, state, dirty);
   Draw(ctx, state, [&] { Shim3D_Backend()->DXDrawAuto(cid, ctx, &ctx->dirty); });
}


// A dispatch rasterizes nothing, so it goes from Prepare straight to the backend, without the
// wide-line bracket and without being counted as a draw.
void
Shim3D_DXDispatch(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty,
                  uint32 x, uint32 y, uint32 z)
{
   Shim3DContext *ctx = Prepare(cid, state, dirty);
   Shim3D_Backend()->DXDispatch(cid, ctx, &ctx->dirty, x, y, z);
}


void
Shim3D_DXDispatchIndirect(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty,
                          uint32 argsSid, uint32 byteOffset)
{
   Shim3DContext *ctx = Prepare(cid, state, dirty);
   Shim3D_Backend()->DXDispatchIndirect(cid, ctx, &ctx->dirty, argsSid, byteOffset);
}


// The clears bring the context up to date first and only then look the view id up, so the table is
// read after the state changes have been applied. The backend gets the view handle, never the id.
void
Shim3D_DXClearRenderTargetView(uint32 cid, QEL3dDXContextState *state,
                               QEL3dDXContextDirty *dirty, uint32 viewId, const float rgba[4])
{
   Shim3DContext *ctx = Prepare(cid, state, dirty);
   Shim3D_Backend()->DXClearRenderTargetView(cid, ctx, &ctx->dirty,
                                             View(Shim3DGlobal.renderTargetViews, viewId), rgba);
}


void
Shim3D_DXClearRenderTargetViewBox(uint32 cid, QEL3dDXContextState *state,
                                  QEL3dDXContextDirty *dirty, uint32 viewId,
                                  const SVGA3dVolumeBox *box, const float rgba[4])
{
   Shim3DContext *ctx = Prepare(cid, state, dirty);
   Shim3D_Backend()->DXClearRenderTargetViewBox(
      cid, ctx, &ctx->dirty, View(Shim3DGlobal.renderTargetViews, viewId), box, rgba);
}


// The backend slot takes the view ahead of flags and stencil, unlike this function. Both of those
// are uint16, so exchanging them would still compile.
void
Shim3D_DXClearDepthStencilView(uint32 cid, QEL3dDXContextState *state,
                               QEL3dDXContextDirty *dirty, uint16 flags, uint16 stencil,
                               uint32 viewId, float depth)
{
   Shim3DContext *ctx = Prepare(cid, state, dirty);
   Shim3D_Backend()->DXClearDepthStencilView(
      cid, ctx, &ctx->dirty, View(Shim3DGlobal.depthStencilViews, viewId), flags, stencil,
      depth);
}


void
Shim3D_DXClearUAViewUint(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty,
                         uint32 viewId, const uint32 value[4])
{
   Shim3DContext *ctx = Prepare(cid, state, dirty);
   Shim3D_Backend()->DXClearUAViewUint(cid, ctx, &ctx->dirty,
                                       View(Shim3DGlobal.unorderedAccessViews, viewId), value);
}


void
Shim3D_DXClearUAViewFloat(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty,
                          uint32 viewId, const float value[4])
{
   Shim3DContext *ctx = Prepare(cid, state, dirty);
   Shim3D_Backend()->DXClearUAViewFloat(cid, ctx, &ctx->dirty,
                                        View(Shim3DGlobal.unorderedAccessViews, viewId), value);
}


// The box variant has only an integer form: the four words go to the backend as they are, with no
// conversion from float.
void
Shim3D_DXClearUAViewBox(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty,
                        uint32 viewId, const SVGA3dVolumeBox *box, const uint32 value[4])
{
   Shim3DContext *ctx = Prepare(cid, state, dirty);
   Shim3D_Backend()->DXClearUAViewBox(cid, ctx, &ctx->dirty,
                                      View(Shim3DGlobal.unorderedAccessViews, viewId), box,
                                      value);
}


/*
 * The structure-count slots have no context: the backend receives the
 * internal context and its record, which they leave alone.
 */
void
Shim3D_DXSetStructureCount(uint32 uaViewId, uint32 count)
{
   // There is no caller state to apply, so Prepare is not used. The internal context must already
   // exist, since its id is read from the returned pointer.
   Shim3DContext *ctx = Shim3DContext_Get(Shim3DGlobal.internalContextId);
   Shim3D_Backend()->DXSetStructureCount(ctx->id, ctx, &ctx->dirty,
                                         View(Shim3DGlobal.unorderedAccessViews, uaViewId),
                                         count);
}


void
Shim3D_DXCopyStructureCount(uint32 uaViewId, uint32 dstSid, uint32 byteOffset)
{
   Shim3DContext *ctx = Shim3DContext_Get(Shim3DGlobal.internalContextId);
   Shim3D_Backend()->DXCopyStructureCount(ctx->id, ctx, &ctx->dirty,
                                          View(Shim3DGlobal.unorderedAccessViews, uaViewId),
                                          dstSid, byteOffset);
}


uint32
Shim3D_DXReadbackStructureCount(uint32 uaViewId)
{
   Shim3DContext *ctx = Shim3DContext_Get(Shim3DGlobal.internalContextId);
   return Shim3D_Backend()->DXReadbackStructureCount(
      ctx->id, ctx, &ctx->dirty, View(Shim3DGlobal.unorderedAccessViews, uaViewId));
}


// The predicated copies and conversions take a context because predication is context state in
// Direct3D. Prepare therefore has to run before the backend call, although nothing is drawn.
// Images and boxes are passed through unchanged.
void
Shim3D_DXPredCopyRegion(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty,
                        QELImage *src, QELImage *dst, const SVGA3dVolumeCopyBox *box,
                        Bool overlap)
{
   Shim3DContext *ctx = Prepare(cid, state, dirty);
   Shim3D_Backend()->DXPredCopyRegion(cid, ctx, &ctx->dirty, src, dst, box, overlap);
}


void
Shim3D_DXPredCopy(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty,
                  uint32 srcSid, uint32 dstSid)
{
   Shim3DContext *ctx = Prepare(cid, state, dirty);
   Shim3D_Backend()->DXPredCopy(cid, ctx, &ctx->dirty, srcSid, dstSid);
}


void
Shim3D_DXPredConvertRegion(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty,
                           QELImage *src, QELImage *dst, const SVGA3dVolumeBox *srcBox,
                           const SVGA3dVolumeBox *dstBox)
{
   Shim3DContext *ctx = Prepare(cid, state, dirty);
   Shim3D_Backend()->DXPredConvertRegion(cid, ctx, &ctx->dirty, src, dst, srcBox, dstBox);
}


void
Shim3D_DXPredConvert(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty,
                     uint32 srcSid, uint32 dstSid)
{
   Shim3DContext *ctx = Prepare(cid, state, dirty);
   Shim3D_Backend()->DXPredConvert(cid, ctx, &ctx->dirty, srcSid, dstSid);
}


void
Shim3D_DXPredResolveCopy(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty,
                         QELImage *src, QELImage *dst, uint32 copyFormat)
{
   Shim3DContext *ctx = Prepare(cid, state, dirty);
   Shim3D_Backend()->DXPredResolveCopy(cid, ctx, &ctx->dirty, src, dst, copyFormat);
}


void
Shim3D_DXGenMips(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty,
                 uint32 srvId)
{
   Shim3DContext *ctx = Prepare(cid, state, dirty);
   Shim3D_Backend()->DXGenMips(cid, ctx, &ctx->dirty,
                               View(Shim3DGlobal.shaderResourceViews, srvId), 2);
}


void
Shim3D_DXTransferFromBuffer(uint32 srcSid, uint32 srcOffset, uint32 srcPitch,
                            uint32 srcSlicePitch, QELImage *dst, const SVGA3dVolumeBox *box)
{
   // There is no fallback for a backend without this slot, so it is checked before it is called.
   // No context is involved, unlike in the predicated form below.
   ASSERT(Shim3D_Backend()->DXTransferFromBuffer != NULL);
   Shim3D_Backend()->DXTransferFromBuffer(srcSid, srcOffset, srcPitch, srcSlicePitch, dst, box);
}


void
Shim3D_DXPredTransferFromBuffer(uint32 cid, QEL3dDXContextState *state,
                                QEL3dDXContextDirty *dirty, uint32 srcSid, uint32 srcOffset,
                                uint32 srcPitch, uint32 srcSlicePitch, QELImage *dst,
                                const SVGA3dVolumeBox *box)
{
   // Checked ahead of Prepare, so a backend without the slot is caught before the context is
   // touched.
   ASSERT(Shim3D_Backend()->DXPredTransferFromBuffer != NULL);
   Shim3DContext *ctx = Prepare(cid, state, dirty);
   Shim3D_Backend()->DXPredTransferFromBuffer(cid, ctx, &ctx->dirty, srcSid, srcOffset,
                                              srcPitch, srcSlicePitch, dst, box);
}


void
Shim3D_DefineShader(uint32, uint32, uint32, uint32, const uint32 *)
{
   /* Legacy shaders are translated when a draw binds them. */
}


void
Shim3D_DefineSurface(uint32 sid, QELRenderOpsSurfaceDesc *desc)
{
   ASSERT(sid != SHIM3D_INVALID_ID);
   if (desc->miscFlags & 1) {
      /* Mip generation needs the full chain. */
      uint32 largest = std::max(desc->width, std::max(desc->height, desc->depth));
      // bit_width gives the length of a chain that halves down to 1. For 256 x 64 x 1 the largest
      // side is 256 and its bit width 9: the levels 256, 128, 64, 32, 16, 8, 4, 2 and 1.
      ASSERT(desc->numMipLevels == (uint32)std::bit_width(largest));
   }
   Shim3D_Backend()->DefineSurface(sid, desc->format, desc->type, desc->usage, desc->bindFlags,
                                   desc->miscFlags, desc->numMipLevels, desc->sampleCount,
                                   desc->multisamplePattern, desc->qualityLevel, desc->width,
                                   desc->height, desc->depth, desc->arraySize,
                                   desc->bufferStride);
   // Stretch blits and colour fills take formats, sizes and bind flags from this table and not
   // from the backend, so its entry has to agree with what the backend was just told.
   const QELRenderOpsSurfaceDesc *entry = QELRenderOps_GetSurface(sid);
   ASSERT(entry != NULL && entry->format == desc->format && entry->width == desc->width &&
          entry->height == desc->height && entry->depth == desc->depth &&
          entry->numMipLevels == desc->numMipLevels && entry->arraySize == desc->arraySize);
   (void)entry;
}


void
Shim3D_DestroySurface(uint32 sid)
{
   // The cache may hold views of this surface, made by Shim3D_LogicOpsColorFill. They go before
   // the surface does, so that no cached view outlives it or is found again if the id is reused.
   Shim3DSurfaceViews_EvictSurface(Shim3DGlobal.surfaceViewCache, sid);
   Shim3D_Backend()->DestroySurface(sid);
}


void
Shim3D_StretchBlt(QELImage *src, QELImage *dst, const SVGA3dVolumeBox *srcBox,
                  const SVGA3dVolumeBox *dstBox, uint32 mode)
{
   // The source format decides the path, so the source must have an entry in the surface table;
   // the target's entry is needed for AYUV alone.
   const QELRenderOpsSurfaceDesc *desc = QELRenderOps_GetSurface(src->sid);
   ASSERT(desc != NULL);
   if (desc->format == SVGA3D_AYUV) {
      /* Only the video blitter reads AYUV: one plain stream over the target's top level. */
      const QELRenderOpsSurfaceDesc *dd = QELRenderOps_GetSurface(dst->sid);
      ASSERT(dd != NULL);
      const QELRenderOpsVideoSurface target = { dst->sid, { dst->mip, dst->face, 1 } };
      QELRenderOpsVideoStream params = {};
      // The target box covers the whole surface, while the part actually written is set by the
      // stream's own boxes below.
      params.box = { 0, 0, 0, dd->width, dd->height, 1 };
      QELRenderOpsVideoBltStream stream = {};
      stream.source = { src->sid, { src->mip, src->face, 1 } };
      // boxA is the source rectangle and boxB the destination; both are copied into the stream.
      stream.params.boxA = *srcBox;
      stream.params.boxB = *dstBox;
      stream.params.word36 = 1;
      Shim3D_VideoBltNoViewFormat(&target, 0, &params, 1, &stream);
      // The blit is complete here, and `mode` has no effect on this path.
      return;
   }
   // The backend receives a yes or no: modes 1 and 2 give true, while 0, 3 and anything higher
   // give false.
   Shim3D_Backend()->StretchBlt(src, dst, srcBox, dstBox, mode == 1 || mode == 2);
}


/*
 * A colour fill: drawn through a render-target view of the image where the
 * surface can be one, otherwise done by the CPU. The device model sends the
 * logic kind and the ROP3 code in the slot's operation and plane-mask
 * words; both go to the backend.
 */
void
Shim3D_LogicOpsColorFill(QELImage *dst, uint32 color, uint32 logicOp, uint32 planeMask,
                         const SVGA3dSizeRect *rect)
{
   const QELRenderOpsSurfaceDesc *desc = QELRenderOps_GetSurface(dst->sid);
   ASSERT(desc != NULL);
   if ((desc->bindFlags & QELRENDEROPS_BIND_RENDER_TARGET) == 0) {
      // The fallback takes position and size, whereas the backend call further down takes two
      // corners. A rect at (10, 20) sized 30 x 40 is {10, 20, 30, 40} here and {10, 20, 40, 60}
      // there.
      Rect xywh = { (int32)rect->x, (int32)rect->y, (int32)rect->w, (int32)rect->h };
      QELRenderOps_BasicColorFillFallback(Shim3D_RenderOps(), dst, color, &xywh);
      return;
   }
   // The view has the surface's own format and covers just the one mip level and face that dst
   // names. It comes from the cache, so it is not released here; Shim3D_DestroySurface evicts it.
   VKRResourceView *view = Shim3DSurfaceViews_Get(Shim3DGlobal.surfaceViewCache, SHIM3D_VIEW_RT,
                                                  dst->sid, desc->format, 0, dst->mip, 1,
                                                  dst->face, 1);
   Rect r = { (int32)rect->x, (int32)rect->y, (int32)(rect->x + rect->w),
              (int32)(rect->y + rect->h) };
   // The casts keep the low 16 bits of each word, which is ample for a ROP3 code, an 8-bit value.
   Shim3D_Backend()->ColorFill(view, color, (uint16)logicOp, (uint16)planeMask, &r);
}


void
Shim3D_DXPresentBlt(QELImage *src, QELImage *dst, uint32 flags, SVGA3dVolumeBox srcBox,
                    SVGA3dVolumeBox dstBox)
{
   // The boxes arrive by value, so the pointers refer to this call's own copies and are good only
   // until it returns. Of flags, the low three bits are passed on: 0x19 becomes 1.
   Shim3D_Backend()->StretchBlt(src, dst, &srcBox, &dstBox, flags & 7);
}


// Changes c in place. The format class picks a lower and an upper limit for each channel, and one
// loop at the end applies them. The classes are tested in order, float, video, normalized, then
// the rest, and the first match wins.
void
Shim3D_ClampColorToFormat(uint32 format, float c[4])
{
   const SVGA3dFormatDesc *fd = SVGA3dSurface_LookupFormat(format);
   const uint32 b = fd->blockDesc;
   float lo[4], hi[4];

   // Float formats return before any limit is set, so their values stay as they are, NaN and
   // infinity included.
   if (b & BLOCK_FLOAT) {
      return;
   }
   if (b & BLOCK_YUV_VIDEO) {
      for (uint32 i = 0; i < 4; i++) {
         // Truncation is toward zero, so 254.9 becomes 254 and not 255.
         c[i] = std::trunc(c[i]);
         lo[i] = 0.0f;
         hi[i] = 255.0f;
      }
   } else if ((b & BLOCK_NORM) != 0) {
      if ((b & (BLOCK_SINT | BLOCK_UINT)) == 0) {
         NOT_TESTED();
      }
      // Signed normalized channels span -1 to 1, the others 0 to 1. Fractions are kept, unlike in
      // the integer classes.
      float low = (b & BLOCK_SINT) ? -1.0f : 0.0f;
      for (uint32 i = 0; i < 4; i++) {
         lo[i] = low;
         hi[i] = 1.0f;
      }
   } else {
      // Pure integer colours lose their fraction toward zero: 3.7 becomes 3 and -3.7 becomes -3.
      // Formats with depth or stencil keep theirs and are only clamped.
      if ((b & (BLOCK_SINT | BLOCK_UINT)) != 0 && (b & (BLOCK_DEPTH | BLOCK_STENCIL)) == 0) {
         for (uint32 i = 0; i < 4; i++) {
            c[i] = std::trunc(c[i]);
         }
      }
      if ((b & (BLOCK_SINT | BLOCK_UINT)) == 0) {
         NOT_TESTED();
      }
      // c is in red, green, blue, alpha order; this table maps that order to the indices of
      // bitDepth, which need not follow it.
      static const uint32 kChannel[4] = { SVGA3D_CHANNEL_RED, SVGA3D_CHANNEL_GREEN,
                                          SVGA3D_CHANNEL_BLUE, SVGA3D_CHANNEL_ALPHA };
      for (uint32 i = 0; i < 4; i++) {
         uint32 d = fd->bitDepth[kChannel[i]];
         /* 32-bit arithmetic with the shift count modulo 32: depth 0 is the whole word. */
         if (b & BLOCK_SINT) {
            // With 8 bits the shift is 33 - 8 = 25, so max is 127 and the range -128 to 127.
            uint32 max = ~0u >> ((33 - d) & 31);
            hi[i] = (float)max;
            lo[i] = -(float)max - 1.0f;
         } else {
            lo[i] = 0.0f;
            // With 10 bits the shift is 22, giving 1023. With 32 bits it is 0, which keeps the
            // whole word.
            hi[i] = (float)(~0u >> ((32 - d) & 31));
         }
      }
   }
   for (uint32 i = 0; i < 4; i++) {
      // NaN compares false with both limits and would pass through the two tests below. Zero lies
      // within the limits of each class, so it needs no further clamping.
      if (std::isnan(c[i])) {
         c[i] = 0.0f;
      }
      if (c[i] < lo[i]) {
         c[i] = lo[i];
      }
      if (c[i] > hi[i]) {
         c[i] = hi[i];
      }
   }
}
