/*
 * The two-dimensional control commands and the screen, present and
 * end-of-frame commands.
 *
 * Each 2D command (and WindowScale) checks its surfaces, becomes one
 * basic-blit request of the render-ops layer with images and rectangles,
 * and is submitted through QELReplay_BasicBlt. Every image must be one the
 * surface has, and every rectangle must have edges that fit in an int32. A
 * request the layer does not serve is refused as a guest error before the
 * renderer is called, for Invalid1 (the general form with a list of clip
 * rectangles) and the fixed forms alike.
 *
 * The sandbox shows nothing on screens of its own: images reach the host
 * through shared surfaces, and no guest screen is ever defined. So of the
 * screen commands only WindowScale and SandboxEndFrame do work; the others
 * are refused after their checks.
 */
#include "role/replay/replaySurfaceCmds.h"

#include "base/rect.h"
#include "base/util.h"
#include "main/qel.h"
#include "main/qelLocks.h"
#include "public/qelMemMgr.h"
#include "public/qelRenderOps.h"
#include "public/qelReplayPayloads.h"
#include "role/replay/qelReplay.h"
#include "role/common/replayError.h"
#include "role/replay/replayFifo.h"
#include "role/svga/qsvgaSurface.h"
#include "public/svga3d_commands.h"

#include <algorithm>
#include <cstring>

namespace {

/* The filter only WindowScale uses; the BasicStretchBlt command takes 0 and 1. */
constexpr uint32 kWindowScaleFilter = 2;
/* Invalid1 carries at most this many bytes of clip rectangles. */
constexpr uint64 kMaxClipBytes = 65536;

/* The rectangle of w x h at (x, y); FALSE when an edge does not fit in an int32. */
bool
XYWH(uint32 x, uint32 y, uint32 w, uint32 h, Rect *out)
{
   if ((uint64)x + w > (uint64)INT32_MAX || (uint64)y + h > (uint64)INT32_MAX) {
      return false;
   }
   *out = { (int32)x, (int32)y, (int32)(x + w), (int32)(y + h) };
   return true;
}

bool
BoxToRect(SVGA3dVolumeBox box, Rect *out)
{
   return XYWH(box.x, box.y, box.w, box.h, out);
}

/* The payload image names a face and a mip the surface has. */
bool
HasImage(const QSVGASurface *s, SVGA3dSurfaceImageId image)
{
   return s != nullptr && image.mip < s->numMipLevels && image.face < s->arraySize;
}

/* The surface of a payload image when it has that face and mip, else nullptr. */
const QSVGASurface *
FindImage(SVGA3dSurfaceImageId image)
{
   const QSVGASurface *s = ReplayFifo_FindSurface(image.sid);
   return HasImage(s, image) ? s : nullptr;
}

/* A rectangle {left, top, right, bottom} as the payload carries it; payloads
 * are byte-packed, so it is copied, never referenced. */
Rect
ToRect(const void *rect)
{
   Rect r;
   memcpy(&r, rect, sizeof r);
   return r;
}

/* A zeroed request of a type, with no key and no palette image. */
QELRenderOpsBasicBlt
NewBlt(uint32 type)
{
   QELRenderOpsBasicBlt blt;
   memset(&blt, 0, sizeof blt);
   blt.type = type;
   blt.maskImage.sid = SVGA3D_INVALID_ID;
   blt.paletteImage.sid = SVGA3D_INVALID_ID;
   return blt;
}

/* The request's image of a payload image: the surface's render-side id. */
SVGA3dSurfaceImageId
RenderImage(const QSVGASurface *s, SVGA3dSurfaceImageId image)
{
   return { s->renderId, image.face, image.mip };
}

/*
 * Submits what the layer serves from srcImage of src to dstImage of dst,
 * with the clips given or else the destination rectangle.
 */
uint32
Submit(const QELRenderOpsBasicBlt &blt, const QSVGASurface *srcSurface,
       SVGA3dSurfaceImageId srcImage, const QSVGASurface *dstSurface,
       SVGA3dSurfaceImageId dstImage, const Rect &srcRect, const Rect &dstRect,
       const Rect *clips = nullptr, uint32 numClips = 1)
{
   if (clips == nullptr) {
      clips = &dstRect;
   }
   const SVGA3dSurfaceImageId src = RenderImage(srcSurface, srcImage);
   const SVGA3dSurfaceImageId dst = RenderImage(dstSurface, dstImage);
   REFUSE_IF(!QELRenderOps_ValidateBasicBlt(&blt, &src, &dst, &srcRect, &dstRect,
                                            clips, numClips), REPLAY);
   QELReplay_BasicBlt(&blt, &src, &dst, &srcRect, &dstRect, clips, numClips);
   return REPLAYFIFO_CMD_DONE;
}

} // namespace


/* ---- Basic 2D operations ---------------------------------------------------- */

uint32
ReplayFifo_CmdPaletteBlt(const void *payload, uint32 bytes)
{
   ASSERT(QELGL_IsLocked());
   auto cmd = ReplayFifo_ReadCmd<QELReplayPaletteBltCmd>(payload, bytes);
   const QSVGASurface *src = FindImage(cmd.src);
   const QSVGASurface *palette = FindImage(cmd.palette);
   const QSVGASurface *dst = FindImage(cmd.dst);
   REFUSE_IF(src == nullptr || palette == nullptr || dst == nullptr, REPLAY);
   Rect srcRect, dstRect;
   REFUSE_IF(!XYWH(cmd.srcx, cmd.srcy, cmd.w, cmd.h, &srcRect) ||
             !XYWH(cmd.x, cmd.y, cmd.w, cmd.h, &dstRect), REPLAY);
   QELRenderOpsBasicBlt blt = NewBlt(QELRENDEROPS_BASIC_PALETTEBLT);
   blt.paletteImage = RenderImage(palette, cmd.palette);
   return Submit(blt, src, cmd.src, dst, cmd.dst, srcRect, dstRect);
}


uint32
ReplayFifo_CmdBasicColorFill(const void *payload, uint32 bytes)
{
   ASSERT(QELGL_IsLocked());
   auto cmd = ReplayFifo_ReadCmd<QELReplayBasicColorFillCmd>(payload, bytes);
   const QSVGASurface *dst = FindImage(cmd.dst);
   REFUSE_IF(dst == nullptr, REPLAY);
   Rect rect;
   REFUSE_IF(!XYWH(cmd.x, cmd.y, cmd.w, cmd.h, &rect), REPLAY);
   QELRenderOpsBasicBlt blt = NewBlt(QELRENDEROPS_BASIC_COLORFILL);
   blt.color = cmd.color;
   /* The destination image is also the source. */
   return Submit(blt, dst, cmd.dst, dst, cmd.dst, rect, rect);
}


uint32
ReplayFifo_CmdBasicBitBlt(const void *payload, uint32 bytes)
{
   ASSERT(QELGL_IsLocked());
   auto cmd = ReplayFifo_ReadCmd<QELReplayBasicBitBltCmd>(payload, bytes);
   /* Only the two copies of the source (3 and 5) are served; checked first. */
   REFUSE_IF(cmd.rop != 3 && cmd.rop != 5, REPLAY);
   const QSVGASurface *src = FindImage(cmd.src);
   const QSVGASurface *dst = FindImage(cmd.dst);
   REFUSE_IF(src == nullptr || dst == nullptr, REPLAY);
   const SVGA3dVolumeCopyBox &b = cmd.box;
   Rect srcRect, dstRect;
   REFUSE_IF(!XYWH(b.srcx, b.srcy, b.w, b.h, &srcRect) ||
             !XYWH(b.x, b.y, b.w, b.h, &dstRect), REPLAY);
   QELRenderOpsBasicBlt blt = NewBlt(QELRENDEROPS_BASIC_LOGICOPS_BITBLT);
   blt.rop = (uint16)cmd.rop;
   return Submit(blt, src, cmd.src, dst, cmd.dst, srcRect, dstRect);
}


uint32
ReplayFifo_CmdBasicAlphaBlend(const void *payload, uint32 bytes)
{
   ASSERT(QELGL_IsLocked());
   auto cmd = ReplayFifo_ReadCmd<QELReplayBasicAlphaBlendCmd>(payload, bytes);
   const QSVGASurface *src = FindImage(cmd.src);
   const QSVGASurface *dst = FindImage(cmd.dst);
   REFUSE_IF(src == nullptr || dst == nullptr, REPLAY);
   Rect srcRect, dstRect;
   REFUSE_IF(!BoxToRect(cmd.srcBox, &srcRect) || !BoxToRect(cmd.dstBox, &dstRect), REPLAY);
   return Submit(NewBlt(QELRENDEROPS_BASIC_ALPHABLEND), src, cmd.src, dst, cmd.dst, srcRect,
                 dstRect);
}


uint32
ReplayFifo_CmdApplyColorKey(const void *payload, uint32 bytes)
{
   ASSERT(QELGL_IsLocked());
   auto cmd = ReplayFifo_ReadCmd<QELReplayApplyColorKeyCmd>(payload, bytes);
   const QSVGASurface *src = ReplayFifo_FindSurface(cmd.src.sid);
   REFUSE_IF(src == nullptr, REPLAY);
   const QSVGASurface *dst = ReplayFifo_FindSurface(cmd.dst.sid);
   REFUSE_IF(dst == nullptr, REPLAY);
   const QSVGASurface *key = ReplayFifo_FindSurface(cmd.key.sid);
   REFUSE_IF(key == nullptr, REPLAY);
   REFUSE_IF(!HasImage(src, cmd.src) || !HasImage(dst, cmd.dst) ||
             !HasImage(key, cmd.key), REPLAY);
   QELRenderOpsBasicBlt blt = NewBlt(QELRENDEROPS_BASIC_APPLYCOLORKEY);
   uint32 keyWords[3];
   memcpy(keyWords, cmd.keyWords, sizeof keyWords);
   blt.color = keyWords[0];
   blt.maskOffset.x = (int32)keyWords[1];
   blt.maskOffset.y = (int32)keyWords[2];
   blt.maskImage = RenderImage(key, cmd.key);
   Rect rect = ToRect(cmd.rect);
   return Submit(blt, src, cmd.src, dst, cmd.dst, rect, rect);
}


uint32
ReplayFifo_CmdBasicStretchBlt(const void *payload, uint32 bytes)
{
   ASSERT(QELGL_IsLocked());
   auto cmd = ReplayFifo_ReadCmd<QELReplayBasicStretchBltCmd>(payload, bytes);
   REFUSE_IF(cmd.srcW == 0 || cmd.srcH == 0, REPLAY);
   REFUSE_IF(cmd.dstW == 0 || cmd.dstH == 0, REPLAY);
   REFUSE_IF(cmd.filter > 1, REPLAY);
   const QSVGASurface *src = FindImage(cmd.src);
   const QSVGASurface *dst = FindImage(cmd.dst);
   REFUSE_IF(src == nullptr || dst == nullptr, REPLAY);
   Rect srcRect, dstRect;
   REFUSE_IF(!XYWH(cmd.srcX, cmd.srcY, cmd.srcW, cmd.srcH, &srcRect) ||
             !XYWH(cmd.dstX, cmd.dstY, cmd.dstW, cmd.dstH, &dstRect), REPLAY);
   QELRenderOpsBasicBlt blt = NewBlt(QELRENDEROPS_BASIC_STRETCHBLT);
   blt.stretchMode = cmd.filter;
   return Submit(blt, src, cmd.src, dst, cmd.dst, srcRect, dstRect);
}


uint32
ReplayFifo_CmdInvalid1(const void *payload, uint32 bytes)
{
   ASSERT(QELGL_IsLocked());
   auto cmd = ReplayFifo_ReadCmd<QELReplayBasicBltCmd>(payload, bytes);
   const QSVGASurface *dst = ReplayFifo_FindSurface(cmd.dst.sid);
   REFUSE_IF(dst == nullptr, REPLAY);
   const QSVGASurface *src = ReplayFifo_FindSurface(cmd.src.sid);
   REFUSE_IF(src == nullptr, REPLAY);
   REFUSE_IF(cmd.type < QELRENDEROPS_BASIC_BITBLT ||
             cmd.type > QELRENDEROPS_BASIC_PALETTEBLT, REPLAY);
   REFUSE_IF(!HasImage(src, cmd.src) || !HasImage(dst, cmd.dst), REPLAY);

   QELRenderOpsBasicBlt blt = NewBlt(cmd.type);
   blt.stretchMode = cmd.word1;
   blt.rop = cmd.rop;
   uint32 words[3];
   memcpy(words, cmd.words, sizeof words);
   blt.color = words[0];
   blt.maskOffset.x = (int32)words[1];
   blt.maskOffset.y = (int32)words[2];
   if (cmd.type == QELRENDEROPS_BASIC_APPLYCOLORKEY) {
      const QSVGASurface *key = ReplayFifo_FindSurface(cmd.key.sid);
      REFUSE_IF(!HasImage(key, cmd.key), REPLAY);
      blt.maskImage = RenderImage(key, cmd.key);
   } else if (cmd.type == QELRENDEROPS_BASIC_PALETTEBLT) {
      const QSVGASurface *palette = ReplayFifo_FindSurface(cmd.palette.sid);
      REFUSE_IF(!HasImage(palette, cmd.palette), REPLAY);
      blt.paletteImage = RenderImage(palette, cmd.palette);
   }

   uint64 clipBytes = (uint64)cmd.clipCount * sizeof(Rect);
   REFUSE_IF(clipBytes > kMaxClipBytes, REPLAY);
   Rect *clips = (Rect *)QELMM_SafeMalloc(QELMMPool_ReplayFifo, std::max<uint64>(clipBytes, 1));
   ReplayFifo_CmdFifoReadBytes(clips, clipBytes);

   SVGA3dSurfaceImageId srcImage = RenderImage(src, cmd.src);
   SVGA3dSurfaceImageId dstImage = RenderImage(dst, cmd.dst);
   Rect srcRect = ToRect(cmd.srcRect);
   Rect dstRect = ToRect(cmd.dstRect);
   bool served = QELRenderOps_ValidateBasicBlt(&blt, &srcImage, &dstImage, &srcRect, &dstRect,
                                               clips, cmd.clipCount);
   if (served) {
      QELReplay_BasicBlt(&blt, &srcImage, &dstImage, &srcRect, &dstRect, clips,
                         cmd.clipCount);
   }
   QELMM_Free(QELMMPool_ReplayFifo, clips);
   if (!served) {
      REPORT(REPLAY);
      return REPLAYFIFO_CMD_FAILED;
   }
   return REPLAYFIFO_CMD_DONE;
}


/* ---- Screens and frames ----------------------------------------------------- */

uint32
ReplayFifo_CmdDefineScreens(const void *payload, uint32 bytes)
{
   /* Guest screens are not defined in the sandbox. */
   return ReplayFifo_CmdUnsupported(payload, bytes);
}


uint32
ReplayFifo_CmdPresent(const void *payload, uint32 bytes)
{
   return ReplayFifo_CmdUnsupported(payload, bytes);
}


uint32
ReplayFifo_CmdWindowScale(const void *payload, uint32 bytes)
{
   ASSERT(QELGL_IsLocked());
   auto cmd = ReplayFifo_ReadCmd<QELReplayWindowScaleCmd>(payload, bytes);
   const QSVGASurface *src = FindImage(cmd.src);
   const QSVGASurface *dst = FindImage(cmd.dst);
   REFUSE_IF(src == nullptr || dst == nullptr, REPLAY);
   Rect srcRect, dstRect;
   REFUSE_IF(!BoxToRect(cmd.srcBox, &srcRect) || !BoxToRect(cmd.dstBox, &dstRect), REPLAY);
   Rect clip = ToRect(cmd.clip);

   QELRenderOpsBasicBlt blt = NewBlt(QELRENDEROPS_BASIC_STRETCHBLT);
   blt.stretchMode = kWindowScaleFilter;
   return Submit(blt, src, cmd.src, dst, cmd.dst, srcRect, dstRect, &clip, 1);
}


uint32
ReplayFifo_CmdSandboxManageScreen(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplaySandboxManageScreenCmd>(payload, bytes);
   REFUSE_IF(cmd.screen >= QELREPLAY_NUM_SCREENS, REPLAY);
   /* The sandbox's compositor neither defines nor destroys guest screens. */
   return ReplayFifo_CmdUnsupported(payload, bytes);
}


uint32
ReplayFifo_CmdSandboxUpdateScreen(const void *payload, uint32 bytes)
{
   (void)ReplayFifo_ReadCmd<QELReplaySandboxUpdateScreenCmd>(payload, bytes);
   /* No screen slot is ever defined. */
   return ReplayFifo_CmdUnsupported(payload, bytes);
}


uint32
ReplayFifo_CmdSandboxEndFrame(const void *payload, uint32 bytes)
{
   auto zero = ReplayFifo_ReadCmd<uint8>(payload, bytes);
   /* The host always sends 0; anything else is no frame request. */
   REFUSE_IF(zero != 0, REPLAY);
   QEL_EndFrameRateLimited();
   return REPLAYFIFO_CMD_DONE;
}
