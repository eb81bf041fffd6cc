/*
 * shim3dVideo.cpp --
 *
 *    The video operations of the shim: the clear of a video box and the
 *    video-processor blit. They work only while the video
 *    blitter is on ("qel.shim.enableVideoBlitter"); otherwise they do
 *    nothing.
 *
 *    A video image is {render-ops surface id, mip level, array slice, slice
 *    count}; a two-plane NV12 surface is written as its luma plane (viewed
 *    as R8_UNORM) and its half-size chroma plane (viewed as R8G8_UNORM).
 *    The blit converts through a generated pixel shader per source view,
 *    target view and field/colour-space parameters, drawn as one quad.
 */
#include "hostops/shim/shim3dInt.h"

#include "base/log.h"
#include "base/util.h"
#include "lib/zngi/zngiShaders.h"
#include "public/qel3dContext.h"
#include "public/qelConfig.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_util.h"
#include "renderers/roUtil.h"

#include <cstring>

namespace {

bool
VideoBlitterOn(void)
{
   return QELConfig_Get()->shimEnableVideoBlitter;
}

/* The box in whole blocks of the format. */
SVGA3dVolumeBox
AlignToBlocks(uint32 format, const SVGA3dVolumeBox &box)
{
   const SVGA3dFormatDesc *block = SVGA3dSurface_LookupFormat(format);
   SVGA3dVolumeBox blocks, out;
   SVGA3dUtil_BoxToBlockBox(block, &box, &blocks);
   SVGA3dUtil_BlockBoxToBox(block, &blocks, &out);
   return out;
}

/*
 * A clear of one render-target view of the image on the internal context:
 * of the box, or of the whole view when `whole` is set.
 */
void
ClearBox(const QELRenderOpsVideoSurface *image, uint32 viewFormat, const SVGA3dVolumeBox &box,
         const float color[4], bool whole = false)
{
   const uint32 cid = Shim3DGlobal.internalContextId;
   Shim3DContext *ctx = Shim3DContext_Get(cid);
   VKRResourceView *view =
      Shim3DSurfaceViews_Get(Shim3DGlobal.surfaceViewCache, SHIM3D_VIEW_RT, image->sid,
                             viewFormat, 0, image->desc[0], 1, image->desc[1], 1);
   if (whole) {
      Shim3D_Backend()->DXClearRenderTargetView(cid, ctx, &ctx->dirty, view, color);
   } else {
      Shim3D_Backend()->DXClearRenderTargetViewBox(cid, ctx, &ctx->dirty, view, &box, color);
   }
}

}  // namespace


void
Shim3D_ClearVideoBox(const QELRenderOpsVideoSurface *target, const void *block16,
                     const void *block24)
{
   if (!VideoBlitterOn()) {
      return;
   }
   const QELRenderOpsSurfaceDesc *desc = QELRenderOps_GetSurface(target->sid);
   ASSERT(desc != NULL);
   const uint32 format = desc->format;
   if (!ROUtil_IsVideoInputFormat(format) && !ROUtil_IsVideoOutputFormat(format)) {
      static Bool loggedFormat;
      if (!loggedFormat) {
         loggedFormat = TRUE;
         Log("%s:: Can't do clearvideobox on a surface of format %u.\n", "Shim3D_ClearVideoBox",
             format);
      }
      return;
   }
   if ((desc->bindFlags & QELRENDEROPS_BIND_RENDER_TARGET) == 0) {
      static Bool logged;
      if (!logged) {
         logged = TRUE;
         Log("%s:: Can't do clearvideobox on a surface without "
             "QEL3D_SURFACE_BIND_RENDER_TARGET flag.\n", "Shim3D_ClearVideoBox");
      }
      return;
   }
   float color[4];
   memcpy(color, block16, sizeof color);
   SVGA3dVolumeBox box;
   memcpy(&box, block24, sizeof box);
   Shim3D_ClampColorToFormat(format, color);
   box = AlignToBlocks(format, box);
   if (format != SVGA3D_NV12) {
      ClearBox(target, format, box, color);
      return;
   }
   /* Luma from the first component, chroma from the second and third, all in 0..255. */
   for (uint32 i = 0; i < 3; i++) {
      color[i] *= 0.003921569f;
   }
   ClearBox(target, SVGA3D_R8_UNORM, box, color);
   const float chroma[4] = { color[1], color[2], 0.0f, 0.0f };
   SVGA3dVolumeBox half = { box.x / 2, box.y / 2, box.z, box.w / 2, box.h / 2, box.d };
   ClearBox(target, SVGA3D_R8G8_UNORM, half, chroma);
}


namespace {

/*
 * One plane of a video blit's destination: the whole target, or for NV12
 * the luma plane (viewed as R8_UNORM) and then the chroma plane (R8G8_UNORM
 * at half size in each dimension, cleared with the second and third
 * background components).
 */
struct VideoPlane {
   uint32 viewFormat;          /* of the render-target view; the shader writes it */
   SVGA3dExtent size;
   SVGA3dVolumeBox target;     /* the blit's target rectangle */
   SVGA3dVolumeBox streamDst;  /* where the stream goes */
   float background[4];
};

bool
IsWhole(const SVGA3dVolumeBox &b, const SVGA3dExtent &e)
{
   return b.x == 0 && b.y == 0 && b.w == e.width && b.h == e.height;
}

bool
IsEmpty(const SVGA3dVolumeBox &b)
{
   return b.w == 0 || b.h == 0;
}

SVGA3dVolumeBox
Halve(const SVGA3dVolumeBox &b)
{
   return { b.x / 2, b.y / 2, 0, b.w / 2, b.h / 2, 1 };
}

/* The planes of the destination, in drawing order; returns their count. */
uint32
Planes(uint32 dstFormat, const SVGA3dExtent &size, const SVGA3dVolumeBox &target,
       const SVGA3dVolumeBox &streamDst, const float background[4], VideoPlane out[2])
{
   out[0] = { dstFormat, size, target, streamDst, {} };
   memcpy(out[0].background, background, sizeof out[0].background);
   if (dstFormat != SVGA3D_NV12) {
      return 1;
   }
   out[0].viewFormat = SVGA3D_R8_UNORM;
   out[1] = { SVGA3D_R8G8_UNORM,
              { size.width / 2, size.height / 2, size.depth },
              Halve(target),
              Halve(streamDst),
              { background[1], background[2], 0.0f, 0.0f } };
   return 2;
}

/* The plane's target rectangle in the background colour. */
void
ClearPlane(const QELRenderOpsVideoSurface *dst, const VideoPlane &plane)
{
   ClearBox(dst, plane.viewFormat, plane.target, plane.background,
            IsWhole(plane.target, plane.size));
}

/* Source coordinates of a rotated stream: vertex i takes those of vertex kRotation[r - 1][i]. */
const uint8 kRotation[3][4] = { { 2, 0, 3, 1 }, { 3, 2, 1, 0 }, { 1, 3, 0, 2 } };

void
RotateSource(float v[SHIM3D_QUAD_FLOATS], uint8 rotation)
{
   if (rotation == 0) {
      return;
   }
   VERIFY(rotation <= 3);
   float uv[4][2];
   for (uint32 i = 0; i < 4; i++) {
      memcpy(uv[i], &v[i * SHIM3D_QUAD_VERTEX_FLOATS + 4], sizeof uv[i]);
   }
   for (uint32 i = 0; i < 4; i++) {
      memcpy(&v[i * SHIM3D_QUAD_VERTEX_FLOATS + 4], uv[kRotation[rotation - 1][i]],
             sizeof uv[i]);
   }
}

/* The view of a video source that its conversion shader reads. */
uint32
SourceViewFormat(uint32 srcFormat)
{
   switch (srcFormat) {
   case SVGA3D_YUY2:
      return Shim3DGlobal.caps.yuy2AsRGBA ? SVGA3D_R8G8B8A8_UNORM : SVGA3D_G8R8_G8B8_UNORM;
   case SVGA3D_NV12:
      return SVGA3D_R8_UNORM;
   case SVGA3D_AYUV:
      return SVGA3D_R8G8B8A8_UNORM;
   default:
      if ((SVGA3dSurface_LookupFormat(srcFormat)->blockDesc & BLOCK_YUV_VIDEO) != 0) {
         NOT_TESTED();
      }
      return srcFormat;
   }
}

/*
 * The source's views and sampler as pixel resources and samplers 0 (and 1,
 * NV12's chroma plane): clamped, unmipped, linear or, for one field of an
 * interlaced frame, point-sampled.
 */
void
BindSource(Shim3DStateLoader &l, const QELRenderOpsVideoSurface &src, uint32 srcFormat,
           uint32 surfaceFormat, bool point)
{
   const uint32 mip = src.desc[0], slice = src.desc[1];
   LRUCache *views = Shim3DGlobal.surfaceViewCache;
   l.ShaderResource(SHIM3D_STAGE_PS, 0,
                    Shim3DSurfaceViews_Get(views, SHIM3D_VIEW_SR, src.sid,
                                           SourceViewFormat(srcFormat), 0, mip, 1, slice, 1));
   uint32 tss[QEL3dTS::COUNT] = {};
   tss[QEL3dTS::ADDRESSU] = tss[QEL3dTS::ADDRESSV] = tss[QEL3dTS::ADDRESSW] = 3;
   tss[QEL3dTS::MAGFILTER] = tss[QEL3dTS::MINFILTER] = point ? 1 : 2;
   VKRSampler *sampler = Shim3DSamplers_Get(l.ctx->samplerCache, tss, surfaceFormat,
                                            Shim3D_Backend()->GetSurfaceKind(src.sid), 0);
   l.Sampler(SHIM3D_STAGE_PS, 0, sampler);
   if (srcFormat == SVGA3D_NV12) {
      l.ShaderResource(SHIM3D_STAGE_PS, 1,
                       Shim3DSurfaceViews_Get(views, SHIM3D_VIEW_SR, src.sid,
                                              SVGA3D_R8G8_UNORM, 0, mip, 1, slice, 1));
      l.Sampler(SHIM3D_STAGE_PS, 1, sampler);
   }
}

/*
 * Draws the stream into one plane: viewport over the plane, scissor to the
 * target rectangle unless that is the whole plane, the quad (source
 * coordinates rotated) from the vertex ring, the plane's render-target
 * view and the conversion shader of the key.
 */
void
DrawPlane(Shim3DContext *ctx, const QELRenderOpsVideoSurface *dst, const VideoPlane &plane,
          const SVGA3dVolumeBox &streamSrc, const SVGA3dExtent &srcSize, uint8 rotation,
          ZNGIFormatConvertKey key, bool clearFirst)
{
   Shim3DDirtyState *d = &ctx->dirty;
   {
      Shim3DStateLoader l{ ctx, d };
      l.Viewport0({ 0.0f, 0.0f, (float)plane.size.width, (float)plane.size.height, 0.0f, 1.0f });
      const bool scissor = !IsWhole(plane.target, plane.size);
      l.State(ctx->renderState.scissorEnable, (uint8)scissor, SHIM3D_RS_SCISSOR_ENABLE);
      if (scissor) {
         const SVGA3dVolumeBox &t = plane.target;
         l.Scissor0({ (int32)t.x, (int32)t.y, (int32)(t.x + t.w), (int32)(t.y + t.h) });
      }

      float quad[SHIM3D_QUAD_FLOATS];
      Shim3DQuadBlit_BuildVertices(&plane.streamDst, &plane.size, &streamSrc, &srcSize, 0, quad,
                                   0.5f);
      RotateSource(quad, rotation);
      uint32 offset = 0;
      SHIM_RingBuffer_Upload(&Shim3DGlobal.vertexRing, quad, sizeof quad, &offset);
      l.VertexBuffer0(Shim3DGlobal.vertexRing.sid, 48, offset);

      l.RenderTarget0(Shim3DSurfaceViews_Get(Shim3DGlobal.surfaceViewCache, SHIM3D_VIEW_RT,
                                             dst->sid, plane.viewFormat, 0, dst->desc[0], 1,
                                             dst->desc[1], 1));
   }
   key.dstFormat = (uint8)plane.viewFormat;
   Shim3DShaders_BindVideoBlitShader(&key, ctx, d);
   if (clearFirst) {
      ClearPlane(dst, plane);
   }
   Shim3D_Backend()->DXDraw(Shim3DGlobal.internalContextId, ctx, d, 4, 0);
}

}  // namespace


/*
 * The video-processor blit of one stream. Fields read: the blit's flag
 * byte (params byte 0, set for one field of an interlaced frame), its
 * background colour (bytes 2 to 17, four floats), its target rectangle
 * (box) and output colour space (the low byte of word20); the stream's
 * source and destination rectangles (boxA, boxB), its field and colour-
 * space bytes (byte34, byte35), its parameter word (word36, 1 for a plain
 * progressive frame) and its rotation (tail[0], quarter turns 0 to 3).
 *
 * The plain case, one whole RGB frame onto a whole single-slice RGB
 * target, is the shim's stretch blit. Everything else is drawn on the
 * internal context through the conversion shader of the pass; the state
 * stays bound afterwards.
 */
void
Shim3D_VideoBlt(const QELRenderOpsVideoSurface *dst, uint32 word,
                const QELRenderOpsVideoStream *params, uint32 numStreams,
                const QELRenderOpsVideoBltStream *stream, uint32 viewFormat)
{
   (void)word;
   if (!VideoBlitterOn()) {
      return;
   }
   const QELRenderOpsSurfaceDesc *dd = QELRenderOps_GetSurface(dst->sid);
   ASSERT(dd != NULL);
   SVGA3dExtent dstFull = { dd->width, dd->height, dd->depth };
   SVGA3dExtent dstSize = SVGA3dSurface_GetLevelExtent(&dstFull, dst->desc[0]);
   SVGA3dVolumeBox target = AlignToBlocks(dd->format, params->box);
   ASSERT(numStreams == 1);
   const QELRenderOpsSurfaceDesc *sd = QELRenderOps_GetSurface(stream->source.sid);
   ASSERT(sd != NULL);
   SVGA3dExtent srcFull = { sd->width, sd->height, sd->depth };
   SVGA3dExtent srcSize = SVGA3dSurface_GetLevelExtent(&srcFull, stream->source.desc[0]);
   SVGA3dVolumeBox streamDst = AlignToBlocks(dd->format, stream->params.boxB);
   const SVGA3dVolumeBox &streamSrc = stream->params.boxA;
   const uint32 srcFormat = viewFormat != 0 ? viewFormat : sd->format;
   if ((int32)target.x < 0 || (int32)target.y < 0 || (int32)streamDst.x < 0 ||
       (int32)streamDst.y < 0 ||
       (!ROUtil_IsVideoInputFormat(srcFormat) && srcFormat != SVGA3D_AYUV) ||
       (!ROUtil_IsVideoOutputFormat(dd->format) && dd->format != SVGA3D_NV12)) {
      static Bool logged;
      if (!logged) {
         logged = TRUE;
         Log("%s:: Can't do a video blit from format %u into format %u at (%d, %d).\n",
             "Shim3D_VideoBlt", srcFormat, dd->format, (int32)target.x, (int32)target.y);
      }
      return;
   }
   const bool ayuv = srcFormat == SVGA3D_AYUV;

   const uint8 rotation = stream->params.tail[0];
   if (dst->desc[2] == 1 && stream->params.word36 == 1 && IsWhole(target, dstSize) &&
       IsWhole(streamDst, dstSize) && IsWhole(streamSrc, srcSize) && params->byte0 == 0 &&
       rotation == 0 && !ayuv && ROUtil_IsVideoOutputFormat(dd->format)) {
      SVGA3dSurfaceImageId s = { stream->source.sid, stream->source.desc[1],
                                 stream->source.desc[0] };
      SVGA3dSurfaceImageId d = { dst->sid, dst->desc[1], dst->desc[0] };
      Shim3D_StretchBlt(&s, &d, &streamSrc, &streamDst, 1);
      return;
   }

   if ((dd->bindFlags & QELRENDEROPS_BIND_RENDER_TARGET) == 0) {
      return; /* the conversion and the background clear draw into the target */
   }
   float background[4];
   memcpy(background, params->bytes2, sizeof background);
   VideoPlane planes[2];
   const uint32 numPlanes = Planes(dd->format, dstSize, target, streamDst, background, planes);
   if (IsEmpty(streamDst)) {
      /* Nothing of the stream shows: the target gets the background colour. */
      if (!IsEmpty(target) && !ayuv) {
         for (uint32 i = 0; i < numPlanes; i++) {
            ClearPlane(dst, planes[i]);
         }
      }
      return;
   }

   Shim3DContext *ctx = Shim3DContext_Get(Shim3DGlobal.internalContextId);
   {
      Shim3DStateLoader l{ ctx, &ctx->dirty };
      l.NoIndexBuffer();
      l.Topology(5);
      l.ConstantBuffer(SHIM3D_STAGE_PS, 0, { SHIM3D_INVALID_ID, 0, 0 });
      BindSource(l, stream->source, srcFormat, sd->format, params->byte0 != 0);
   }

   ZNGIFormatConvertKey key = {};
   key.srcFormat = (uint8)(ayuv ? (uint32)SVGA3D_AYUV : SourceViewFormat(srcFormat));
   key.evenField = stream->params.byte34;
   key.fieldMode = params->byte0 != 0;
   key.streamColorSpace = stream->params.byte35;
   key.outputColorSpace = (uint8)params->word20;
   key.fieldScale = stream->params.word36;
   /* A stream that leaves part of the target uncovered shows on the background. */
   const bool clearFirst = !ayuv && (streamDst.w < target.w || streamDst.h < target.h);
   for (uint32 i = 0; i < numPlanes; i++) {
      DrawPlane(ctx, dst, planes[i], streamSrc, srcSize, rotation, key, clearFirst);
   }
}


void
Shim3D_VideoBltNoViewFormat(const QELRenderOpsVideoSurface *dst, uint32 word,
                            const QELRenderOpsVideoStream *params, uint32 numStreams,
                            const QELRenderOpsVideoBltStream *stream)
{
   Shim3D_VideoBlt(dst, word, params, numStreams, stream, 0);
}
