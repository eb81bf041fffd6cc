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

/* A box clear of one render-target view of the image on the internal context. */
void
ClearBox(const QELRenderOpsVideoSurface *image, uint32 viewFormat, const SVGA3dVolumeBox &box,
         const float color[4])
{
   const uint32 cid = Shim3DGlobal.internalContextId;
   Shim3DContext *ctx = Shim3DContext_Get(cid);
   VKRResourceView *view =
      Shim3DSurfaceViews_Get(Shim3DGlobal.surfaceViewCache, SHIM3D_VIEW_RT, image->sid,
                             viewFormat, 0, image->desc[0], 1, image->desc[1], 1);
   Shim3D_Backend()->DXClearRenderTargetViewBox(cid, ctx, &ctx->dirty, view, &box, color);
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
