/*
 * shim3dVideo.cpp --
 *
 *    The video operations of the shim: the clear of a video box and the
 *    video-processor blit's plain case. They work only while the video
 *    blitter is on ("qel.shim.enableVideoBlitter"); otherwise they do
 *    nothing.
 *
 *    A video image is {render-ops surface id, mip level, array slice, slice
 *    count}; a two-plane NV12 surface is written as its luma plane (viewed
 *    as R8_UNORM) and its half-size chroma plane (viewed as R8G8_UNORM).
 */
#include "hostops/shim/shim3dInt.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelConfig.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_util.h"

#include <cstring>

namespace {

bool
VideoBlitterOn(void)
{
   return QELConfig_Get()->shimEnableVideoBlitter;
}

bool
IsVideoInputFormat(uint32 f)
{
   return f == SVGA3D_YUY2 || f == SVGA3D_NV12 || f == SVGA3D_B8G8R8A8_UNORM_SRGB ||
          f == SVGA3D_B8G8R8X8_UNORM_SRGB || f == SVGA3D_B8G8R8A8_UNORM ||
          f == SVGA3D_B8G8R8X8_UNORM;
}

bool
IsVideoOutputFormat(uint32 f)
{
   return f == SVGA3D_A8R8G8B8 || f == SVGA3D_R8G8B8A8_UNORM || f == SVGA3D_R8G8B8A8_UNORM_SRGB ||
          f == SVGA3D_B8G8R8A8_UNORM_SRGB || f == SVGA3D_B8G8R8X8_UNORM_SRGB ||
          f == SVGA3D_R16G16B16A16_FLOAT || f == SVGA3D_R10G10B10A2_UNORM ||
          f == SVGA3D_B8G8R8A8_UNORM || f == SVGA3D_B8G8R8X8_UNORM;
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
   ASSERT(IsVideoInputFormat(format) || IsVideoOutputFormat(format));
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


/*
 * The video-processor blit of one stream. Fields read: the blit's flag
 * byte (params byte 0) and target rectangle (params box); the stream's
 * source and destination rectangles (boxA, boxB), its parameter word
 * (word36, 1 for a plain progressive frame) and its rotation byte (the
 * first byte after the word).
 *
 * The plain case, one whole RGB frame onto a whole single-slice RGB
 * target, is the shim's stretch blit; a stream that shows nothing leaves
 * the target rectangle in the background colour (params bytes 2 to 17,
 * four floats). Format conversion through the
 * generated video shader is not built; such a blit stops the process.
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
   ASSERT((int32)target.x >= 0 && (int32)target.y >= 0 && (int32)streamDst.x >= 0 &&
          (int32)streamDst.y >= 0);

   const uint32 srcFormat = viewFormat != 0 ? viewFormat : sd->format;
   ASSERT(IsVideoInputFormat(srcFormat) || srcFormat == SVGA3D_AYUV);
   ASSERT(IsVideoOutputFormat(dd->format) || dd->format == SVGA3D_NV12);

   auto whole = [](const SVGA3dVolumeBox &b, const SVGA3dExtent &e) {
      return b.x == 0 && b.y == 0 && b.w == e.width && b.h == e.height;
   };
   const uint8 rotation = stream->params.tail[0];
   if (dst->desc[2] == 1 && stream->params.word36 == 1 && whole(target, dstSize) &&
       whole(streamDst, dstSize) && whole(streamSrc, srcSize) && params->byte0 == 0 &&
       rotation == 0 && srcFormat != SVGA3D_AYUV && IsVideoOutputFormat(dd->format)) {
      SVGA3dSurfaceImageId s = { stream->source.sid, stream->source.desc[1],
                                 stream->source.desc[0] };
      SVGA3dSurfaceImageId d = { dst->sid, dst->desc[1], dst->desc[0] };
      Shim3D_StretchBlt(&s, &d, &streamSrc, &streamDst, 1);
      return;
   }
   if (streamDst.w == 0 || streamDst.h == 0) {
      /* Nothing of the stream shows: the target gets the background colour. */
      if (target.w == 0 || target.h == 0 || srcFormat == SVGA3D_AYUV) {
         return;
      }
      float background[4];
      memcpy(background, params->bytes2, sizeof background);
      const bool all = whole(target, dstSize);
      if (dd->format != SVGA3D_NV12) {
         ClearBox(dst, dd->format, target, background, all);
         return;
      }
      ClearBox(dst, SVGA3D_R8_UNORM, target, background, all);
      const float chroma[4] = { background[1], background[2], 0.0f, 0.0f };
      SVGA3dVolumeBox half = { target.x / 2, target.y / 2, 0, target.w / 2, target.h / 2, 1 };
      ClearBox(dst, SVGA3D_R8G8_UNORM, half, chroma);
      return;
   }
   Warning("Shim3D: video blit from %s to %s needs the conversion shader.\n",
           SVGA3dUtil_FormatName(srcFormat), SVGA3dUtil_FormatName(dd->format));
   NOT_IMPLEMENTED();
}


void
Shim3D_VideoBltNoViewFormat(const QELRenderOpsVideoSurface *dst, uint32 word,
                            const QELRenderOpsVideoStream *params, uint32 numStreams,
                            const QELRenderOpsVideoBltStream *stream)
{
   Shim3D_VideoBlt(dst, word, params, numStreams, stream, 0);
}
