/*
 * The two-dimensional control commands and the screen, present and
 * end-of-frame commands.
 *
 * Each 2D command (and WindowScale) checks its surfaces, becomes one
 * basic-blit request of the render-ops layer with images and rectangles,
 * and is submitted through QELReplay_BasicBlt. A request the layer does not
 * serve can only come from a faulty host peer: the layer stops the process
 * before the renderer is called. Invalid1, the general form with a list of
 * clip rectangles, refuses such a request as a guest error instead.
 *
 * The sandbox shows nothing on screens of its own: images reach the host
 * through shared surfaces, and no guest screen is ever defined. So of the
 * screen commands only WindowScale and SandboxEndFrame do work; the others
 * are refused after their checks.
 */
#include "role/replay/replaySurfaceCmds.h"

#include "base/rect.h"
#include "base/util.h"
#include "main/qelLocks.h"
#include "main/qelUIManagers.h"
#include "public/qelMemMgr.h"
#include "public/qelRenderOps.h"
#include "public/qelReplayPayloads.h"
#include "role/replay/qelReplay.h"
#include "role/common/replayError.h"
#include "role/replay/replayFifo.h"
#include "role/svga/qsvgaSurface.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32 kNone = 0xFFFFFFFFu;
/* The filter only WindowScale uses; the BasicStretchBlt command takes 0 and 1. */
constexpr uint32 kWindowScaleFilter = 2;
/* Invalid1 carries at most this many bytes of clip rectangles. */
constexpr uint64 kMaxClipBytes = 65536;

Rect
XYWH(uint32 x, uint32 y, uint32 w, uint32 h)
{
   return { (int32)x, (int32)y, (int32)(x + w), (int32)(y + h) };
}

Rect
BoxToRect(SVGA3dVolumeBox box)
{
   return XYWH(box.x, box.y, box.w, box.h);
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
   blt.maskImage.sid = kNone;
   blt.paletteImage.sid = kNone;
   return blt;
}

/* The request's image of a payload image: the surface's render-side id. */
SVGA3dSurfaceImageId
RenderImage(const QSVGASurface *s, SVGA3dSurfaceImageId image)
{
   return { s->renderId, image.face, image.mip };
}

/* Submits with one clip rectangle, the destination rectangle. */
uint32
Submit(const QELRenderOpsBasicBlt &blt, const SVGA3dSurfaceImageId &src,
       const SVGA3dSurfaceImageId &dst, const Rect &srcRect, const Rect &dstRect)
{
   QELReplay_BasicBlt(&blt, &src, &dst, &srcRect, &dstRect, &dstRect, 1);
   return REPLAYFIFO_CMD_DONE;
}

} // namespace


/* ---- Basic 2D operations ---------------------------------------------------- */

uint32
ReplayFifo_CmdPaletteBlt(const void *payload, uint32 bytes)
{
   ASSERT(QELGL_IsLocked());
   auto cmd = ReplayFifo_ReadCmd<QELReplayPaletteBltCmd>(payload, bytes);
   const QSVGASurface *src = ReplayFifo_FindSurface(cmd.src.sid);
   const QSVGASurface *palette = ReplayFifo_FindSurface(cmd.palette.sid);
   const QSVGASurface *dst = ReplayFifo_FindSurface(cmd.dst.sid);
   REPLAYFIFO_REFUSE_IF(src == nullptr || palette == nullptr || dst == nullptr);
   QELRenderOpsBasicBlt blt = NewBlt(QELRENDEROPS_BASIC_PALETTEBLT);
   blt.paletteImage = RenderImage(palette, cmd.palette);
   return Submit(blt, RenderImage(src, cmd.src), RenderImage(dst, cmd.dst),
                 XYWH(cmd.srcx, cmd.srcy, cmd.w, cmd.h), XYWH(cmd.x, cmd.y, cmd.w, cmd.h));
}


uint32
ReplayFifo_CmdBasicColorFill(const void *payload, uint32 bytes)
{
   ASSERT(QELGL_IsLocked());
   auto cmd = ReplayFifo_ReadCmd<QELReplayBasicColorFillCmd>(payload, bytes);
   const QSVGASurface *dst = ReplayFifo_FindSurface(cmd.dst.sid);
   REPLAYFIFO_REFUSE_IF(dst == nullptr);
   QELRenderOpsBasicBlt blt = NewBlt(QELRENDEROPS_BASIC_COLORFILL);
   blt.color = cmd.color;
   /* The destination image is also the source. */
   SVGA3dSurfaceImageId image = RenderImage(dst, cmd.dst);
   Rect rect = XYWH(cmd.x, cmd.y, cmd.w, cmd.h);
   return Submit(blt, image, image, rect, rect);
}


uint32
ReplayFifo_CmdBasicBitBlt(const void *payload, uint32 bytes)
{
   ASSERT(QELGL_IsLocked());
   auto cmd = ReplayFifo_ReadCmd<QELReplayBasicBitBltCmd>(payload, bytes);
   /* Only the two copies of the source (3 and 5) are served; checked first. */
   REPLAYFIFO_REFUSE_IF(cmd.rop != 3 && cmd.rop != 5);
   const QSVGASurface *src = ReplayFifo_FindSurface(cmd.src.sid);
   const QSVGASurface *dst = ReplayFifo_FindSurface(cmd.dst.sid);
   REPLAYFIFO_REFUSE_IF(src == nullptr || dst == nullptr);
   QELRenderOpsBasicBlt blt = NewBlt(QELRENDEROPS_BASIC_LOGICOPS_BITBLT);
   blt.rop = (uint16)cmd.rop;
   const SVGA3dVolumeCopyBox &b = cmd.box;
   return Submit(blt, RenderImage(src, cmd.src), RenderImage(dst, cmd.dst),
                 XYWH(b.srcx, b.srcy, b.w, b.h), XYWH(b.x, b.y, b.w, b.h));
}


uint32
ReplayFifo_CmdBasicAlphaBlend(const void *payload, uint32 bytes)
{
   ASSERT(QELGL_IsLocked());
   auto cmd = ReplayFifo_ReadCmd<QELReplayBasicAlphaBlendCmd>(payload, bytes);
   const QSVGASurface *src = ReplayFifo_FindSurface(cmd.src.sid);
   const QSVGASurface *dst = ReplayFifo_FindSurface(cmd.dst.sid);
   REPLAYFIFO_REFUSE_IF(src == nullptr || dst == nullptr);
   return Submit(NewBlt(QELRENDEROPS_BASIC_ALPHABLEND), RenderImage(src, cmd.src),
                 RenderImage(dst, cmd.dst), BoxToRect(cmd.srcBox), BoxToRect(cmd.dstBox));
}


uint32
ReplayFifo_CmdApplyColorKey(const void *payload, uint32 bytes)
{
   ASSERT(QELGL_IsLocked());
   auto cmd = ReplayFifo_ReadCmd<QELReplayApplyColorKeyCmd>(payload, bytes);
   const QSVGASurface *src = ReplayFifo_FindSurface(cmd.src.sid);
   REPLAYFIFO_REFUSE_IF(src == nullptr);
   const QSVGASurface *dst = ReplayFifo_FindSurface(cmd.dst.sid);
   REPLAYFIFO_REFUSE_IF(dst == nullptr);
   const QSVGASurface *key = ReplayFifo_FindSurface(cmd.key.sid);
   REPLAYFIFO_REFUSE_IF(key == nullptr);
   QELRenderOpsBasicBlt blt = NewBlt(QELRENDEROPS_BASIC_APPLYCOLORKEY);
   uint32 keyWords[3];
   memcpy(keyWords, cmd.keyWords, sizeof keyWords);
   blt.color = keyWords[0];
   blt.maskOffset.x = (int32)keyWords[1];
   blt.maskOffset.y = (int32)keyWords[2];
   blt.maskImage = RenderImage(key, cmd.key);
   Rect rect = ToRect(cmd.rect);
   return Submit(blt, RenderImage(src, cmd.src), RenderImage(dst, cmd.dst), rect, rect);
}


uint32
ReplayFifo_CmdBasicStretchBlt(const void *payload, uint32 bytes)
{
   ASSERT(QELGL_IsLocked());
   auto cmd = ReplayFifo_ReadCmd<QELReplayBasicStretchBltCmd>(payload, bytes);
   REPLAYFIFO_REFUSE_IF(cmd.srcW == 0 || cmd.srcH == 0);
   REPLAYFIFO_REFUSE_IF(cmd.dstW == 0 || cmd.dstH == 0);
   REPLAYFIFO_REFUSE_IF(cmd.filter > 1);
   const QSVGASurface *src = ReplayFifo_FindSurface(cmd.src.sid);
   const QSVGASurface *dst = ReplayFifo_FindSurface(cmd.dst.sid);
   REPLAYFIFO_REFUSE_IF(src == nullptr || dst == nullptr);
   QELRenderOpsBasicBlt blt = NewBlt(QELRENDEROPS_BASIC_STRETCHBLT);
   blt.stretchMode = cmd.filter;
   return Submit(blt, RenderImage(src, cmd.src), RenderImage(dst, cmd.dst),
                 XYWH(cmd.srcX, cmd.srcY, cmd.srcW, cmd.srcH),
                 XYWH(cmd.dstX, cmd.dstY, cmd.dstW, cmd.dstH));
}


uint32
ReplayFifo_CmdInvalid1(const void *payload, uint32 bytes)
{
   ASSERT(QELGL_IsLocked());
   auto cmd = ReplayFifo_ReadCmd<QELReplayBasicBltCmd>(payload, bytes);
   const QSVGASurface *dst = ReplayFifo_FindSurface(cmd.dst.sid);
   REPLAYFIFO_REFUSE_IF(dst == nullptr);
   const QSVGASurface *src = ReplayFifo_FindSurface(cmd.src.sid);
   REPLAYFIFO_REFUSE_IF(src == nullptr);
   REPLAYFIFO_REFUSE_IF(cmd.type < QELRENDEROPS_BASIC_BITBLT ||
                        cmd.type > QELRENDEROPS_BASIC_PALETTEBLT);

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
      REPLAYFIFO_REFUSE_IF(key == nullptr);
      blt.maskImage = RenderImage(key, cmd.key);
   } else if (cmd.type == QELRENDEROPS_BASIC_PALETTEBLT) {
      const QSVGASurface *palette = ReplayFifo_FindSurface(cmd.palette.sid);
      REPLAYFIFO_REFUSE_IF(palette == nullptr);
      blt.paletteImage = RenderImage(palette, cmd.palette);
   }

   uint64 clipBytes = (uint64)cmd.clipCount * sizeof(Rect);
   REPLAYFIFO_REFUSE_IF(clipBytes > kMaxClipBytes);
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
      ReplayFifo_ReportHandlerError(__FILE__, __LINE__);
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
   const QSVGASurface *src = ReplayFifo_FindSurface(cmd.src.sid);
   const QSVGASurface *dst = ReplayFifo_FindSurface(cmd.dst.sid);
   REPLAYFIFO_REFUSE_IF(src == nullptr || dst == nullptr);

   SVGA3dSurfaceImageId srcImage = RenderImage(src, cmd.src);
   SVGA3dSurfaceImageId dstImage = RenderImage(dst, cmd.dst);
   Rect srcRect = BoxToRect(cmd.srcBox);
   Rect dstRect = BoxToRect(cmd.dstBox);
   Rect clip = ToRect(cmd.clip);

   QELRenderOpsBasicBlt blt = NewBlt(QELRENDEROPS_BASIC_STRETCHBLT);
   blt.stretchMode = kWindowScaleFilter;
   QELReplay_BasicBlt(&blt, &srcImage, &dstImage, &srcRect, &dstRect, &clip, 1);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdSandboxManageScreen(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplaySandboxManageScreenCmd>(payload, bytes);
   REPLAYFIFO_REFUSE_IF(cmd.screen >= QELREPLAY_NUM_SCREENS);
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
   REPLAYFIFO_REFUSE_IF(zero != 0);
   QELFrame_EndFrameRateLimited();
   return REPLAYFIFO_CMD_DONE;
}
