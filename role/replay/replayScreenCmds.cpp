/*
 * The screen, present and end-of-frame control commands. The sandbox shows
 * nothing on screens of its own: images reach the host through shared
 * surfaces, and no guest screen is ever defined. So only WindowScale (a
 * filtered stretch between two surfaces) and SandboxEndFrame do work; the
 * screen commands are refused after their checks.
 */
#include "role/replay/replaySurfaceCmds.h"

#include "base/rect.h"
#include "base/util.h"
#include "main/qelLocks.h"
#include "main/qelUIManagers.h"
#include "public/qelRenderOps.h"
#include "public/qelReplayPayloads.h"
#include "role/replay/qelReplay.h"
#include "role/replay/replayError.h"
#include "role/replay/replayFifo.h"
#include "role/svga/qsvgaSurface.h"

#include <cstring>

namespace {

constexpr uint32 kNone = 0xFFFFFFFFu;
constexpr uint32 kBltStretch = 2;
/* The filter only WindowScale uses; the BasicStretchBlt command takes 0 and 1. */
constexpr uint32 kWindowScaleFilter = 2;

Rect
BoxToRect(const SVGA3dVolumeBox &box)
{
   Rect r;
   r.left = (int32)box.x;
   r.top = (int32)box.y;
   r.right = (int32)(box.x + box.w);
   r.bottom = (int32)(box.y + box.h);
   return r;
}

} // namespace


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

   SVGA3dSurfaceImageId srcImage = { src->renderId, cmd.src.face, cmd.src.mip };
   SVGA3dSurfaceImageId dstImage = { dst->renderId, cmd.dst.face, cmd.dst.mip };
   Rect srcRect = BoxToRect(cmd.srcBox);
   Rect dstRect = BoxToRect(cmd.dstBox);
   Rect clip = { cmd.clip[0], cmd.clip[1], cmd.clip[2], cmd.clip[3] };

   QELRenderOpsBasicBlt blt;
   memset(&blt, 0, sizeof blt);
   blt.type = kBltStretch;
   blt.stretchMode = kWindowScaleFilter;
   blt.maskImage.sid = kNone;
   blt.paletteImage.sid = kNone;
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
