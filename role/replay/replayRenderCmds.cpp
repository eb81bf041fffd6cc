/*
 * The clear, mipmap-generation and primitive-draw commands: each handler
 * checks the payload's fixed length and hands the payload, with its
 * trailing array, to the device model (role/svga/qsvgaRenderCmd.h), which
 * validates and executes it. A clear or a draw it ran is followed by the
 * replay's after-draw hook, and a draw is counted.
 */
#include "role/replay/replaySurfaceCmds.h"

#include "role/common/replayError.h"
#include "role/common/replayPayload.h"
#include "role/replay/replayFifo.h"
#include "role/svga/qsvgaRenderCmd.h"

#include <cstring>
#include <vector>

namespace {

}  // namespace


uint32
ReplayFifo_CmdClear(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   QSVGAClear cmd = in.Take<QSVGAClear>();
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_CLEAR);
   std::vector<SVGA3dSizeRect> rects = in.TakeRest<SVGA3dSizeRect>().ToVector();
   const uint32 result = QSVGARenderCmd_Clear(&cmd, (uint32)rects.size(), rects.data());
   if (result == REPLAYFIFO_CMD_DONE) {
      ReplayFifo_AfterDraw();
   }
   return result;
}


uint32
ReplayFifo_CmdGenerateMipmaps(const void *payload, uint32 bytes)
{
   QSVGAGenerateMipmaps cmd;
   REFUSE_IF(!ReplayFifo_ReadPayload(payload, bytes, &cmd), REPLAY,
             SVGA_3D_CMD_GENERATE_MIPMAPS);
   return QSVGARenderCmd_GenerateMipmaps(&cmd);
}


uint32
ReplayFifo_CmdDrawPrimitives(const void *payload, uint32 bytes)
{
   QSVGADrawPrimitives cmd;
   REFUSE_IF(!ReplayFifo_ReadPayload(payload, bytes, &cmd), REPLAY,
             SVGA_3D_CMD_DRAW_PRIMITIVES);
   const uint32 result = QSVGARenderCmd_DrawPrimitives(&cmd, (const uint8 *)payload + sizeof cmd,
                                                       bytes - (uint32)sizeof cmd);
   if (result == REPLAYFIFO_CMD_DONE) {
      ReplayFifo_AfterDraw();
      ReplayFifo_NoteDraw();
   }
   return result;
}
