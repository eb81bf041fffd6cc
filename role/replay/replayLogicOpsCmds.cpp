/*
 * The stretch and present blits, the logic-op commands on surfaces and
 * their deprecated ids.
 *
 * Each handler checks the payload length, has the device model validate
 * the command (which reports its own refusals), hands an accepted payload
 * to the device model's execution and notes the surface it wrote. Of the
 * six deprecated ids two become the basic bit blit and colour fill, one is
 * run as the current ClearType blend, the alpha blend is checked like the
 * current one and the others are ignored with a warning.
 */
#include "role/replay/replaySurfaceCmds.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelReplayPayloads.h"
#include "public/svga3d_logicops.h"
#include "role/common/replayError.h"
#include "role/common/replayPayload.h"
#include "role/replay/replayFifo.h"
#include "role/svga/qsvgaRenderCmd.h"

#include <cstring>
#include <vector>

namespace {

/* The device model's result; a command it ran has written into the surface dstSid. */
uint32
Written(uint32 result, uint32 dstSid)
{
   if (result == REPLAYFIFO_CMD_DONE) {
      ReplayFifo_NoteSurfaceWrite(dstSid, 3, 0);
   }
   return result;
}

/*
 * A command that the device model validates and executes in one step;
 * dstSid(cmd) names the surface it writes.
 */
template <typename T, typename DstSid>
uint32
CheckedByTheDeviceModel(const void *payload, uint32 bytes, uint32 cmdId,
                        uint32 (*command)(const T *), DstSid dstSid)
{
   T cmd;
   REFUSE_IF(!ReplayFifo_ReadPayload(payload, bytes, &cmd), REPLAY, cmdId);
   return Written(command(&cmd), dstSid(cmd));
}

/* LogicOpsBitBltDeprecated: the basic bit blit's record with the operation in it. */
struct BitBltDeprecatedCmd {
   SVGA3dSurfaceImageId src;
   SVGA3dSurfaceImageId dst;
   uint32 logicOp;
   SVGA3dVolumeCopyBox box;
};
static_assert(sizeof(BitBltDeprecatedCmd) == 64);
static_assert(sizeof(BitBltDeprecatedCmd) == sizeof(QELReplayBasicBitBltCmd));

/* LogicOpsColorFillDeprecated. */
struct ColorFillDeprecatedCmd {
   SVGA3dSurfaceImageId dst;
   uint32 color;
   uint32 logicOp;
   SVGA3dSizeRect rect;
};
static_assert(sizeof(ColorFillDeprecatedCmd) == 36);

/* LogicOpsAlphaBlendDeprecated. */
struct AlphaBlendDeprecatedCmd {
   SVGA3dSurfaceImageId src;
   SVGA3dSurfaceImageId dst;
   uint32 alpha;
   uint32 flags;
   SVGA3dVolumeBox srcBox;
   SVGA3dVolumeBox dstBox;
};
static_assert(sizeof(AlphaBlendDeprecatedCmd) == 80);

}  // namespace


uint32
ReplayFifo_CmdSurfaceStretchBlt(const void *payload, uint32 bytes)
{
   return CheckedByTheDeviceModel(payload, bytes, SVGA_3D_CMD_SURFACE_STRETCHBLT,
                                  QSVGARenderCmd_SurfaceStretchBlt,
                                  [](const QSVGASurfaceStretchBlt &cmd) { return cmd.dst.sid; });
}


uint32
ReplayFifo_CmdDXPresentBlt(const void *payload, uint32 bytes)
{
   return CheckedByTheDeviceModel(payload, bytes, SVGA_3D_CMD_DX_PRESENTBLT,
                                  QSVGARenderCmd_DXPresentBlt,
                                  [](const QSVGADXPresentBlt &cmd) { return cmd.dstSid; });
}


uint32
ReplayFifo_CmdLogicOpsBitBlt(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   auto cmd = in.Take<QSVGALogicOpsBitBlt>();
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_LOGICOPS_BITBLT);
   const auto boxes = in.TakeRest<SVGA3dVolumeCopyBox>().ToVector();
   REFUSE_IF(
      !QSVGARenderCmd_ValidateLogicOpsBitBlt(&cmd, boxes.data(), (uint32)boxes.size()), REPLAY,
      SVGA_3D_CMD_LOGICOPS_BITBLT);
   return Written(QSVGARenderCmd_LogicOpsBitBlt(&cmd, boxes.data(), (uint32)boxes.size(), FALSE),
                  cmd.dst.sid);
}


uint32
ReplayFifo_CmdLogicOpsTransBlt(const void *payload, uint32 bytes)
{
   QSVGALogicOpsBoxBlt cmd;
   REFUSE_IF(!ReplayFifo_ReadPayload(payload, bytes, &cmd), REPLAY,
             SVGA_3D_CMD_LOGICOPS_TRANSBLT);
   REFUSE_IF(!QSVGARenderCmd_ValidateLogicOpsTransBlt(&cmd), REPLAY,
             SVGA_3D_CMD_LOGICOPS_TRANSBLT);
   return Written(QSVGARenderCmd_LogicOpsTransBlt(&cmd, FALSE), cmd.dst.sid);
}


uint32
ReplayFifo_CmdLogicOpsStretchBlt(const void *payload, uint32 bytes)
{
   return CheckedByTheDeviceModel(payload, bytes, SVGA_3D_CMD_LOGICOPS_STRETCHBLT,
                                  QSVGARenderCmd_LogicOpsStretchBlt,
                                  [](const QSVGALogicOpsStretchBlt &cmd) { return cmd.dst.sid; });
}


uint32
ReplayFifo_CmdLogicOpsColorFill(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   auto cmd = in.Take<QSVGALogicOpsColorFill>();
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_LOGICOPS_COLORFILL);
   auto rects = in.TakeRest<SVGA3dSizeRect>().ToVector();
   uint32 n = 0;
   REFUSE_IF(
      !QSVGARenderCmd_ValidateLogicOpsColorFill(&cmd, rects.data(), (uint32)rects.size(), &n),
      REPLAY, SVGA_3D_CMD_LOGICOPS_COLORFILL);
   return Written(QSVGARenderCmd_LogicOpsColorFill(&cmd, rects.data(), n, FALSE), cmd.dst.sid);
}


uint32
ReplayFifo_CmdLogicOpsAlphaBlend(const void *payload, uint32 bytes)
{
   QSVGALogicOpsBoxBlt cmd;
   REFUSE_IF(!ReplayFifo_ReadPayload(payload, bytes, &cmd), REPLAY,
             SVGA_3D_CMD_LOGICOPS_ALPHABLEND);
   QSVGASurface *src = ReplayFifo_FindSurface(cmd.src.sid);
   QSVGASurface *dst = ReplayFifo_FindSurface(cmd.dst.sid);
   REFUSE_IF(
      !QSVGARenderCmd_ValidateLogicOpsAlphaBlend(SVGA_3D_CMD_LOGICOPS_ALPHABLEND, &cmd), REPLAY,
      SVGA_3D_CMD_LOGICOPS_ALPHABLEND);
   return Written(QSVGARenderCmd_LogicOpsAlphaBlend(&cmd, src, dst, FALSE), cmd.dst.sid);
}


uint32
ReplayFifo_CmdLogicOpsClearTypeBlend(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   auto cmd = in.Take<QSVGALogicOpsClearTypeBlend>();
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_LOGICOPS_CLEARTYPEBLEND);
   const auto boxes = in.TakeRest<SVGA3dVolumeBox>().ToVector();
   REFUSE_IF(
      !QSVGARenderCmd_ValidateLogicOpsClearTypeBlend(&cmd, boxes.data(), (uint32)boxes.size()),
      REPLAY, SVGA_3D_CMD_LOGICOPS_CLEARTYPEBLEND);
   return Written(
      QSVGARenderCmd_LogicOpsClearTypeBlend(&cmd, boxes.data(), (uint32)boxes.size(), FALSE),
      cmd.dst.sid);
}


/*
 * Deprecated ids.
 */

/* LogicOpsBitBltDeprecated: {src, dst, u32 logicOp, copy box}; and and xor only. */
uint32
ReplayFifo_CmdDead12(const void *payload, uint32 bytes)
{
   REFUSE_IF(bytes != sizeof(BitBltDeprecatedCmd), REPLAY, SVGA_3D_CMD_DEAD12);
   const auto cmd = ReplayPayload(payload, bytes).Take<BitBltDeprecatedCmd>();
   if (cmd.logicOp != SVGA3D_LOGICOP_AND && cmd.logicOp != SVGA3D_LOGICOP_XOR) {
      Warning("ReplayFifo: BitBlt LogicOp not AND or XOR - ignoring command\n");
      return REPLAYFIFO_CMD_DONE;
   }
   return ReplayFifo_CmdBasicBitBlt(payload, bytes);
}


/* LogicOpsTransBltDeprecated and LogicOpsStretchBltDeprecated: any payload, ignored. */
uint32
ReplayFifo_CmdDead13(const void *, uint32)
{
   Warning("ReplayFifo: Ignoring deprecated LogicOpsTransBlt command\n");
   return REPLAYFIFO_CMD_DONE;
}

uint32
ReplayFifo_CmdDead14(const void *, uint32)
{
   Warning("ReplayFifo: Ignoring deprecated LogicOpsStretchBlt command\n");
   return REPLAYFIFO_CMD_DONE;
}


/* LogicOpsColorFillDeprecated: {dst, u32 colour, u32 logicOp, rect}; copies only. */
uint32
ReplayFifo_CmdDead15(const void *payload, uint32 bytes)
{
   REFUSE_IF(bytes != sizeof(ColorFillDeprecatedCmd), REPLAY, SVGA_3D_CMD_DEAD15);
   const auto cmd = ReplayPayload(payload, bytes).Take<ColorFillDeprecatedCmd>();
   if (cmd.logicOp != SVGA3D_LOGICOP_COPY) {
      Warning("ReplayFifo: ColorFill LogicOp not a COPY - ignoring command\n");
      return REPLAYFIFO_CMD_DONE;
   }
   /* The basic fill: the same without the operation. */
   const QELReplayBasicColorFillCmd fill = { cmd.dst, cmd.color, cmd.rect.x, cmd.rect.y,
                                             cmd.rect.w, cmd.rect.h };
   return ReplayFifo_CmdBasicColorFill(&fill, sizeof fill);
}


/*
 * LogicOpsAlphaBlendDeprecated: {src, dst, u32 alpha, u32 flags, srcBox,
 * dstBox}. The alpha is ignored (255) and the destination box is also the
 * clip box; surfaces and boxes are checked like the current command's.
 */
uint32
ReplayFifo_CmdDead16(const void *payload, uint32 bytes)
{
   REFUSE_IF(bytes != sizeof(AlphaBlendDeprecatedCmd), REPLAY, SVGA_3D_CMD_DEAD16);
   static bool warned = false;
   if (!warned) {
      warned = true;
      Warning("ReplayFifo: Ignoring AlphaBlend value\n");
   }
   const auto old = ReplayPayload(payload, bytes).Take<AlphaBlendDeprecatedCmd>();
   const SVGA3dVolumeBox &dstBox = old.dstBox;
   QSVGALogicOpsBoxBlt cmd;
   cmd.src = old.src;
   cmd.dst = old.dst;
   cmd.value = 255;
   cmd.flags = old.flags & 0xFFu;
   cmd.srcBox = old.srcBox;
   cmd.dstBox = {(int32)dstBox.x, (int32)dstBox.y, (int32)dstBox.z, (int32)dstBox.w,
                 (int32)dstBox.h, (int32)dstBox.d};
   cmd.clipBox = dstBox;
   QSVGASurface *src = ReplayFifo_FindSurface(cmd.src.sid);
   QSVGASurface *dst = ReplayFifo_FindSurface(cmd.dst.sid);
   REFUSE_IF(src == NULL || dst == NULL ||
                !QSVGARenderCmd_ValidateLogicOpsAlphaBlend(SVGA_3D_CMD_DEAD16, &cmd), REPLAY,
             SVGA_3D_CMD_DEAD16);
   return Written(QSVGARenderCmd_LogicOpsAlphaBlendEx(&cmd, src, dst, cmd.flags, FALSE),
                  cmd.dst.sid);
}


uint32
ReplayFifo_CmdDead17(const void *payload, uint32 bytes)
{
   return ReplayFifo_CmdLogicOpsClearTypeBlend(payload, bytes);
}
