/*
 * The stretch and present blits, the logic-op commands on surfaces and
 * their deprecated ids.
 *
 * Each handler checks the payload length, has the device model validate
 * the command (which reports its own refusals) and hands an accepted
 * payload to the device model's execution. Of the six deprecated ids two
 * become the basic bit blit and colour fill, one is run as the current
 * ClearType blend, the alpha blend is checked like the current one and
 * the others are ignored with a warning.
 */
#include "role/replay/replaySurfaceCmds.h"

#include "base/log.h"
#include "base/util.h"
#include "public/svga3d_logicops.h"
#include "role/replay/replayError.h"
#include "role/replay/replayFifo.h"
#include "role/svga/qsvgaRenderCmd.h"

#include <cstring>
#include <vector>

namespace {

enum : uint32 {
   kCmdSurfaceStretchBlt = 1043,
   kCmdLogicOpsBitBltDeprecated = 1085,
   kCmdLogicOpsColorFillDeprecated = 1088,
   kCmdLogicOpsAlphaBlendDeprecated = 1089,
   kCmdDXPresentBlt = 1180,
   kCmdLogicOpsBitBlt = 1259,
   kCmdLogicOpsTransBlt = 1260,
   kCmdLogicOpsStretchBlt = 1261,
   kCmdLogicOpsColorFill = 1262,
   kCmdLogicOpsAlphaBlend = 1263,
   kCmdLogicOpsClearTypeBlend = 1264,
};

/* The fixed part of a payload; FALSE when it is shorter. */
template <typename T>
bool
ReadHead(const void *payload, uint32 bytes, T *out)
{
   if (bytes < sizeof *out) {
      return false;
   }
   memcpy(out, payload, sizeof *out);
   return true;
}

/* The n whole records of type T after the fixed part of a payload. */
template <typename T>
std::vector<T>
Tail(const void *payload, uint32 bytes, size_t head)
{
   size_t n = (bytes - head) / sizeof(T);
   std::vector<T> items(n);
   if (n != 0) {
      memcpy(items.data(), (const uint8 *)payload + head, n * sizeof(T));
   }
   return items;
}

/* A command that the device model validates and executes in one step. */
template <typename T>
uint32
CheckedByTheDeviceModel(const void *payload, uint32 bytes, uint32 cmdId,
                        uint32 (*command)(const T *))
{
   T cmd;
   REPLAYFIFO_REFUSE_CMD_IF(!ReadHead(payload, bytes, &cmd), cmdId);
   return command(&cmd);
}

}  // namespace


uint32
ReplayFifo_CmdSurfaceStretchBlt(const void *payload, uint32 bytes)
{
   return CheckedByTheDeviceModel(payload, bytes, kCmdSurfaceStretchBlt,
                                  QSVGARenderCmd_SurfaceStretchBlt);
}


uint32
ReplayFifo_CmdDXPresentBlt(const void *payload, uint32 bytes)
{
   return CheckedByTheDeviceModel(payload, bytes, kCmdDXPresentBlt, QSVGARenderCmd_DXPresentBlt);
}


uint32
ReplayFifo_CmdLogicOpsBitBlt(const void *payload, uint32 bytes)
{
   QSVGALogicOpsBitBlt cmd;
   REPLAYFIFO_REFUSE_CMD_IF(!ReadHead(payload, bytes, &cmd), kCmdLogicOpsBitBlt);
   auto boxes = Tail<SVGA3dVolumeCopyBox>(payload, bytes, sizeof cmd);
   REPLAYFIFO_REFUSE_CMD_IF(
      !QSVGARenderCmd_ValidateLogicOpsBitBlt(&cmd, boxes.data(), (uint32)boxes.size()),
      kCmdLogicOpsBitBlt);
   return QSVGARenderCmd_LogicOpsBitBlt(&cmd, boxes.data(), (uint32)boxes.size(), FALSE);
}


uint32
ReplayFifo_CmdLogicOpsTransBlt(const void *payload, uint32 bytes)
{
   QSVGALogicOpsBoxBlt cmd;
   REPLAYFIFO_REFUSE_CMD_IF(!ReadHead(payload, bytes, &cmd), kCmdLogicOpsTransBlt);
   REPLAYFIFO_REFUSE_CMD_IF(!QSVGARenderCmd_ValidateLogicOpsTransBlt(&cmd), kCmdLogicOpsTransBlt);
   return QSVGARenderCmd_LogicOpsTransBlt(&cmd, FALSE);
}


uint32
ReplayFifo_CmdLogicOpsStretchBlt(const void *payload, uint32 bytes)
{
   return CheckedByTheDeviceModel(payload, bytes, kCmdLogicOpsStretchBlt,
                                  QSVGARenderCmd_LogicOpsStretchBlt);
}


uint32
ReplayFifo_CmdLogicOpsColorFill(const void *payload, uint32 bytes)
{
   QSVGALogicOpsColorFill cmd;
   REPLAYFIFO_REFUSE_CMD_IF(!ReadHead(payload, bytes, &cmd), kCmdLogicOpsColorFill);
   auto rects = Tail<SVGA3dSizeRect>(payload, bytes, sizeof cmd);
   uint32 n = 0;
   REPLAYFIFO_REFUSE_CMD_IF(!QSVGARenderCmd_ValidateLogicOpsColorFill(
                               &cmd, rects.data(), (uint32)rects.size(), &n),
                            kCmdLogicOpsColorFill);
   return QSVGARenderCmd_LogicOpsColorFill(&cmd, rects.data(), n, FALSE);
}


uint32
ReplayFifo_CmdLogicOpsAlphaBlend(const void *payload, uint32 bytes)
{
   QSVGALogicOpsBoxBlt cmd;
   REPLAYFIFO_REFUSE_CMD_IF(!ReadHead(payload, bytes, &cmd), kCmdLogicOpsAlphaBlend);
   QSVGASurface *src = ReplayFifo_FindSurface(cmd.src.sid);
   QSVGASurface *dst = ReplayFifo_FindSurface(cmd.dst.sid);
   REPLAYFIFO_REFUSE_CMD_IF(!QSVGARenderCmd_ValidateLogicOpsAlphaBlend(kCmdLogicOpsAlphaBlend,
                                                                       &cmd),
                            kCmdLogicOpsAlphaBlend);
   return QSVGARenderCmd_LogicOpsAlphaBlend(&cmd, src, dst, FALSE);
}


uint32
ReplayFifo_CmdLogicOpsClearTypeBlend(const void *payload, uint32 bytes)
{
   QSVGALogicOpsClearTypeBlend cmd;
   REPLAYFIFO_REFUSE_CMD_IF(!ReadHead(payload, bytes, &cmd), kCmdLogicOpsClearTypeBlend);
   auto boxes = Tail<SVGA3dVolumeBox>(payload, bytes, sizeof cmd);
   REPLAYFIFO_REFUSE_CMD_IF(!QSVGARenderCmd_ValidateLogicOpsClearTypeBlend(
                               &cmd, boxes.data(), (uint32)boxes.size()),
                            kCmdLogicOpsClearTypeBlend);
   return QSVGARenderCmd_LogicOpsClearTypeBlend(&cmd, boxes.data(), (uint32)boxes.size(), FALSE);
}


/*
 * Deprecated ids.
 */

/* LogicOpsBitBltDeprecated: {src, dst, u32 logicOp, copy box}; and and xor only. */
uint32
ReplayFifo_CmdDead12(const void *payload, uint32 bytes)
{
   REPLAYFIFO_REFUSE_CMD_IF(bytes != 64, kCmdLogicOpsBitBltDeprecated);
   uint32 logicOp;
   memcpy(&logicOp, (const uint8 *)payload + 24, sizeof logicOp);
   if (logicOp != SVGA3D_LOGICOP_AND && logicOp != SVGA3D_LOGICOP_XOR) {
      Warning("ReplayFifo: BitBlt LogicOp not AND or XOR - ignoring command\n");
      return REPLAYFIFO_CMD_DONE;
   }
   return ReplayFifo_CmdBasicBitBlt(payload, 64);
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
   REPLAYFIFO_REFUSE_CMD_IF(bytes != 36, kCmdLogicOpsColorFillDeprecated);
   const uint8 *p = (const uint8 *)payload;
   uint32 logicOp;
   memcpy(&logicOp, p + 16, sizeof logicOp);
   if (logicOp != SVGA3D_LOGICOP_COPY) {
      Warning("ReplayFifo: ColorFill LogicOp not a COPY - ignoring command\n");
      return REPLAYFIFO_CMD_DONE;
   }
   /* The basic fill: {dst, colour, rect} without the operation. */
   uint8 fill[32];
   memcpy(fill, p, 16);
   memcpy(fill + 16, p + 20, 16);
   return ReplayFifo_CmdBasicColorFill(fill, sizeof fill);
}


/*
 * LogicOpsAlphaBlendDeprecated: {src, dst, u32 alpha, u32 flags, srcBox,
 * dstBox}. The alpha is ignored (255) and the destination box is also the
 * clip box; surfaces and boxes are checked like the current command's.
 */
uint32
ReplayFifo_CmdDead16(const void *payload, uint32 bytes)
{
   REPLAYFIFO_REFUSE_CMD_IF(bytes != 80, kCmdLogicOpsAlphaBlendDeprecated);
   static bool warned = false;
   if (!warned) {
      warned = true;
      Warning("ReplayFifo: Ignoring AlphaBlend value\n");
   }
   QSVGALogicOpsBoxBlt cmd;
   memcpy(&cmd, payload, offsetof(QSVGALogicOpsBoxBlt, dstBox));
   SVGA3dVolumeBox dstBox;
   memcpy(&dstBox, (const uint8 *)payload + 56, sizeof dstBox);
   cmd.value = 255;
   cmd.flags &= 0xFFu;
   cmd.dstBox = {(int32)dstBox.x, (int32)dstBox.y, (int32)dstBox.z, (int32)dstBox.w,
                 (int32)dstBox.h, (int32)dstBox.d};
   cmd.clipBox = dstBox;
   QSVGASurface *src = ReplayFifo_FindSurface(cmd.src.sid);
   QSVGASurface *dst = ReplayFifo_FindSurface(cmd.dst.sid);
   REPLAYFIFO_REFUSE_CMD_IF(
      src == NULL || dst == NULL ||
         !QSVGARenderCmd_ValidateLogicOpsAlphaBlend(kCmdLogicOpsAlphaBlendDeprecated, &cmd),
      kCmdLogicOpsAlphaBlendDeprecated);
   return QSVGARenderCmd_LogicOpsAlphaBlendEx(&cmd, src, dst, cmd.flags, FALSE);
}


uint32
ReplayFifo_CmdDead17(const void *payload, uint32 bytes)
{
   return ReplayFifo_CmdLogicOpsClearTypeBlend(payload, bytes);
}
