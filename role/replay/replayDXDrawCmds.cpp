/*
 * The DX pipeline commands of the replay: constant buffers, vertex and
 * index buffers, topology, viewports, scissor rectangles and the minimum
 * LOD, and the draws and dispatches. Most decode the command's record and
 * pass it to the device model's DX commands; the viewports, scissor
 * rectangles and minimum LOD are written here.
 */
#include "role/replay/replayDXCmds.h"
#include "role/replay/replayDXViewCmds.h"

#include "base/util.h"
#include "public/qelRenderOps.h"
#include "role/common/replayError.h"
#include "role/common/replayPayload.h"
#include "role/replay/replayFifo.h"
#include "role/replay/replaySurfaceCmds.h"
#include "role/svga/qsvgaDXCmd.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXContext.h"
#include "role/svga/qsvgaDXView.h"
#include "role/svga/qsvgaSurface.h"
#include "public/svga3d_commands.h"

#include <algorithm>
#include <cstring>

namespace {

/* Fewer trailing bytes than these hold at most 64 view ids. */
constexpr uint32 kUAViewBytesLimit = 260;

/* Fewer trailing bytes than these hold at most 16 viewports and 16 rectangles. */
constexpr uint32 kViewportBytesLimit = 408;
constexpr uint32 kScissorBytesLimit = 272;

/* A handler that decodes its command's record and passes it on. */
template <typename Record, uint32 (*Command)(const Record *), uint32 CmdId>
uint32
PassOn(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   const Record cmd = in.Take<Record>();
   REFUSE_IF(in.Failed(), REPLAY, CmdId);
   return Command(&cmd);
}

/* The same with the whole Entry records that follow the record. */
template <typename Record, typename Entry,
          uint32 (*Command)(const Record *, ReplayPayloadArray<Entry>), uint32 CmdId>
uint32
PassOnWithArray(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   const Record cmd = in.Take<Record>();
   REFUSE_IF(in.Failed(), REPLAY, CmdId);
   return Command(&cmd, in.TakeRest<Entry>());
}

/* A record of one word, the whole Entry records after it. */
template <typename Entry, uint32 (*Command)(uint32, ReplayPayloadArray<Entry>), uint32 CmdId>
uint32
PassOnWordWithArray(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   const uint32 word = in.Take<uint32>();
   REFUSE_IF(in.Failed(), REPLAY, CmdId);
   return Command(word, in.TakeRest<Entry>());
}

/* What a draw or an indirect dispatch leaves to the replay once the device model has run it. */
enum class Ran { Draw, IndirectDraw, IndirectDispatch };

/* The device model's result; a command it ran is counted (draws) and its hook follows. */
uint32
Finish(Ran ran, uint32 result)
{
   if (result != REPLAYFIFO_CMD_DONE) {
      return result;
   }
   switch (ran) {
   case Ran::Draw:
      ReplayFifo_NoteDraw();
      ReplayFifo_AfterDraw();
      break;
   case Ran::IndirectDraw:
      ReplayFifo_NoteDraw();
      ReplayFifo_AfterDrawIndirect();
      break;
   case Ran::IndirectDispatch:
      ReplayFifo_AfterDispatchIndirect();
      break;
   }
   return result;
}

/* The constant-buffer offset of the stage of cmdId. */
uint32
SetConstantBufferOffset(uint32 cmdId, const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   const uint32 slot = in.Take<uint32>();
   const uint32 offset = in.Take<uint32>();
   REFUSE_IF(in.Failed(), REPLAY, cmdId);
   return QSVGADXCmd_SetConstantBufferOffset(
      cmdId, cmdId - SVGA_3D_CMD_DX_SET_VS_CONSTANT_BUFFER_OFFSET + 1, slot, offset);
}

/*
 * The viewport or scissor array of the current context: n new entries,
 * the rest of the old ones zeroed, the dirty extent raised to what the
 * renderer must resend.
 */
template <typename T>
void
StoreArray(QSVGADXContext *c, T *entries, uint8 *count, uint8 *dirtyExtent, uint32 dirtyFlag,
           const void *from, uint32 n)
{
   const uint32 old = *count;
   VERIFY(old <= 16 && n <= 16);
   memcpy(entries, from, n * sizeof(T));
   if (n < old) {
      memset(entries + n, 0, (old - n) * sizeof(T));
   }
   *count = (uint8)n;
   c->dirty.flags |= dirtyFlag;
   *dirtyExtent = (uint8)std::max<uint32>({ *dirtyExtent, old, n });
}

/*
 * UA view ids into slots first.. of ids / renderIds: all-ones stays
 * all-ones, any other id names a UA view that is not orphaned, loaded on
 * the way. A refused id leaves the slots before it written.
 */
uint32
StoreUAViews(uint32 cmdId, QSVGADXContext *c, const uint8 *from, uint32 n, uint32 first,
             uint32 *ids, uint32 *renderIds, uint32 dirtyFlag, uint8 *dirtyCount)
{
   for (uint32 i = 0; i < n; i++) {
      uint32 id;
      memcpy(&id, from + 4 * i, 4);
      uint32 renderId = QELRENDEROPS_INVALID_ID;
      if (id != SVGA3D_INVALID_ID) {
         QSVGADXUAView *view = ReplayFifo_GetUAView(cmdId, id);
         REFUSE_IF(view == nullptr, REPLAY, cmdId);
         QSVGADXLoadScope scope;
         REFUSE_IF(!QSVGADXView_LoadUAView(view), REPLAY, cmdId);
         renderId = view->renderId;
      }
      const uint32 slot = first + i;
      renderIds[slot] = renderId;
      ids[slot] = id;
      c->dirty.flags |= dirtyFlag;
      *dirtyCount = (uint8)std::max<uint32>(*dirtyCount, slot + 1);
   }
   return REPLAYFIFO_CMD_DONE;
}

} // namespace

#define PASS_ON(name, cmdId, pass)                                             \
   uint32 ReplayFifo_Cmd##name(const void *payload, uint32 bytes)              \
   {                                                                           \
      return pass(payload, bytes);                                             \
   }
#define PASS_ON_AND_FINISH(name, ran, pass)                                    \
   uint32 ReplayFifo_Cmd##name(const void *payload, uint32 bytes)              \
   {                                                                           \
      return Finish(ran, pass(payload, bytes));                                \
   }

PASS_ON(DXSetSingleConstantBuffer, SVGA_3D_CMD_DX_SET_SINGLE_CONSTANT_BUFFER,
        (PassOn<QSVGADXSetSingleConstantBufferCmd, QSVGADXCmd_SetSingleConstantBuffer,
                SVGA_3D_CMD_DX_SET_SINGLE_CONSTANT_BUFFER>))
PASS_ON(DXSetShaderResources, SVGA_3D_CMD_DX_SET_SHADER_RESOURCES,
        (PassOnWithArray<QSVGADXSetStageSlotsCmd, uint32, QSVGADXCmd_SetShaderResources,
                         SVGA_3D_CMD_DX_SET_SHADER_RESOURCES>))
PASS_ON(DXSetRenderTargets, SVGA_3D_CMD_DX_SET_RENDERTARGETS,
        (PassOnWordWithArray<uint32, QSVGADXCmd_SetRenderTargets,
                             SVGA_3D_CMD_DX_SET_RENDERTARGETS>))
PASS_ON_AND_FINISH(DXDraw, Ran::Draw,
                   (PassOn<QSVGADXDrawCmd, QSVGADXCmd_Draw, SVGA_3D_CMD_DX_DRAW>))
PASS_ON_AND_FINISH(DXDrawIndexed, Ran::Draw,
                   (PassOn<QSVGADXDrawIndexedCmd, QSVGADXCmd_DrawIndexed,
                           SVGA_3D_CMD_DX_DRAW_INDEXED>))
PASS_ON_AND_FINISH(DXDrawInstanced, Ran::Draw,
                   (PassOn<QSVGADXDrawInstancedCmd, QSVGADXCmd_DrawInstanced,
                           SVGA_3D_CMD_DX_DRAW_INSTANCED>))
PASS_ON_AND_FINISH(DXDrawIndexedInstanced, Ran::Draw,
                   (PassOn<QSVGADXDrawIndexedInstancedCmd, QSVGADXCmd_DrawIndexedInstanced,
                           SVGA_3D_CMD_DX_DRAW_INDEXED_INSTANCED>))
PASS_ON(DXSetVertexBuffers, SVGA_3D_CMD_DX_SET_VERTEX_BUFFERS,
        (PassOnWordWithArray<QSVGADXVertexBufferCmd, QSVGADXCmd_SetVertexBuffers,
                             SVGA_3D_CMD_DX_SET_VERTEX_BUFFERS>))
PASS_ON(DXSetIndexBuffer, SVGA_3D_CMD_DX_SET_INDEX_BUFFER,
        (PassOn<QSVGADXSetIndexBufferCmd, QSVGADXCmd_SetIndexBuffer,
                SVGA_3D_CMD_DX_SET_INDEX_BUFFER>))
PASS_ON_AND_FINISH(DXDrawIndexedInstancedIndirect, Ran::IndirectDraw,
                   (PassOn<QSVGADXIndirectCmd, QSVGADXCmd_DrawIndexedInstancedIndirect,
                           SVGA_3D_CMD_DX_DRAW_INDEXED_INSTANCED_INDIRECT>))
PASS_ON_AND_FINISH(DXDrawInstancedIndirect, Ran::IndirectDraw,
                   (PassOn<QSVGADXIndirectCmd, QSVGADXCmd_DrawInstancedIndirect,
                           SVGA_3D_CMD_DX_DRAW_INSTANCED_INDIRECT>))
PASS_ON(DXDispatch, SVGA_3D_CMD_DX_DISPATCH,
        (PassOn<QSVGADXDispatchCmd, QSVGADXCmd_Dispatch, SVGA_3D_CMD_DX_DISPATCH>))
PASS_ON_AND_FINISH(DXDispatchIndirect, Ran::IndirectDispatch,
                   (PassOn<QSVGADXIndirectCmd, QSVGADXCmd_DispatchIndirect,
                           SVGA_3D_CMD_DX_DISPATCH_INDIRECT>))

/* The topology: one word. */
uint32
ReplayFifo_CmdDXSetTopology(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   const uint32 topology = in.Take<uint32>();
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_DX_SET_TOPOLOGY);
   return QSVGADXCmd_SetTopology(topology);
}

/* DrawAuto: a pad word; the draw takes its count from the stream-output buffer. */
uint32
ReplayFifo_CmdDXDrawAuto(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   in.Skip(4);
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_DX_DRAW_AUTO);
   return Finish(Ran::Draw, QSVGADXCmd_DrawAuto());
}

#define CB_OFFSET(Stage, n)                                                                       \
   uint32 ReplayFifo_CmdDXSet##Stage##ConstantBufferOffset(const void *payload, uint32 bytes)     \
   {                                                                                              \
      return SetConstantBufferOffset(SVGA_3D_CMD_DX_SET_VS_CONSTANT_BUFFER_OFFSET + (n), payload, \
                                     bytes);                                                      \
   }
CB_OFFSET(VS, 0)
CB_OFFSET(PS, 1)
CB_OFFSET(GS, 2)
CB_OFFSET(HS, 3)
CB_OFFSET(DS, 4)
CB_OFFSET(CS, 5)
#undef CB_OFFSET
#undef PASS_ON
#undef PASS_ON_AND_FINISH


uint32
ReplayFifo_CmdDXSetViewports(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   in.Skip(4);   /* a pad word */
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_DX_SET_VIEWPORTS);
   QSVGADXContext *c = QSVGADX_GetCurrentContext();
   REFUSE_IF(c == nullptr, REPLAY, SVGA_3D_CMD_DX_SET_VIEWPORTS);
   const uint32 trailing = in.Left();
   REFUSE_IF(trailing >= kViewportBytesLimit, REPLAY, SVGA_3D_CMD_DX_SET_VIEWPORTS);
   StoreArray(c, c->state.viewports, &c->state.viewportCount, &c->dirty.viewportCount,
              QEL3DDX_DIRTY_VIEWPORTS, (const uint8 *)payload + 4,
              trailing / sizeof(QEL3dDXViewport));
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXSetScissorRects(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   in.Skip(4);   /* a pad word */
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_DX_SET_SCISSORRECTS);
   QSVGADXContext *c = QSVGADX_GetCurrentContext();
   REFUSE_IF(c == nullptr, REPLAY, SVGA_3D_CMD_DX_SET_SCISSORRECTS);
   const uint32 trailing = in.Left();
   REFUSE_IF(trailing >= kScissorBytesLimit, REPLAY, SVGA_3D_CMD_DX_SET_SCISSORRECTS);
   const uint32 n = trailing / sizeof(QEL3dDXScissorRect);
   const uint8 *rects = (const uint8 *)payload + 4;
   for (uint32 i = 0; i < n; i++) {
      int32 r[4];   /* left, top, right, bottom */
      memcpy(r, rects + i * sizeof r, sizeof r);
      REFUSE_IF(r[2] < r[0] || r[3] < r[1], REPLAY, SVGA_3D_CMD_DX_SET_SCISSORRECTS);
   }
   StoreArray(c, c->state.scissorRects, &c->state.scissorCount, &c->dirty.scissorCount,
              QEL3DDX_DIRTY_SCISSOR_RECTS, rects, n);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXSetMinLOD(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   const uint32 sid = in.Take<uint32>();
   const float minLOD = in.Take<float>();
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_DX_SET_MIN_LOD);
   QSVGASurface *s = ReplayFifo_FindSurface(sid);
   REFUSE_IF(s == nullptr, REPLAY);
   QSVGASurface_Load(s);
   /* Only a surface that is sampled has a minimum LOD to clamp to. */
   const QELRenderOpsSurfaceDesc *desc = QELRenderOps_GetSurface(s->renderId);
   VERIFY(desc != nullptr);
   REFUSE_IF((desc->bindFlags & QELRENDEROPS_BIND_SHADER_RESOURCE) == 0, REPLAY);
   QELRenderOps_DXSetMinLOD(s->renderId, minLOD);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXSetUAViews(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   const uint32 splice = in.Take<uint32>();
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_DX_SET_UA_VIEWS);
   QSVGADXContext *c = QSVGADX_GetCurrentContext();
   REFUSE_IF(c == nullptr, REPLAY, SVGA_3D_CMD_DX_SET_UA_VIEWS);
   const uint32 trailing = in.Left();
   REFUSE_IF(trailing >= kUAViewBytesLimit, REPLAY, SVGA_3D_CMD_DX_SET_UA_VIEWS);
   REFUSE_IF(splice >= QSVGADX_NUM_UA_VIEWS && splice != SVGA3D_INVALID_ID, REPLAY,
             SVGA_3D_CMD_DX_SET_UA_VIEWS);
   c->state.uaViewStartIndex = splice;
   const uint32 result =
      StoreUAViews(SVGA_3D_CMD_DX_SET_UA_VIEWS, c, (const uint8 *)payload + 4, trailing / 4, 0,
                   c->uaViewId, c->state.uaViews, QEL3DDX_DIRTY_UAVIEWS, &c->dirty.uaViewCount);
   c->validBits &= ~(uint32)QSVGADX_VALID_UA_VIEW;
   return result;
}


uint32
ReplayFifo_CmdDXSetCSUAViews(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   const uint32 start = in.Take<uint32>();
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_DX_SET_CS_UA_VIEWS);
   QSVGADXContext *c = QSVGADX_GetCurrentContext();
   REFUSE_IF(c == nullptr, REPLAY, SVGA_3D_CMD_DX_SET_CS_UA_VIEWS);
   const uint32 trailing = in.Left();
   REFUSE_IF(trailing >= kUAViewBytesLimit, REPLAY, SVGA_3D_CMD_DX_SET_CS_UA_VIEWS);
   REFUSE_IF(start >= QSVGADX_NUM_UA_VIEWS, REPLAY, SVGA_3D_CMD_DX_SET_CS_UA_VIEWS);
   const uint32 n = trailing / 4;
   REFUSE_IF(start + n > QSVGADX_NUM_UA_VIEWS, REPLAY, SVGA_3D_CMD_DX_SET_CS_UA_VIEWS);
   const uint32 result = StoreUAViews(SVGA_3D_CMD_DX_SET_CS_UA_VIEWS, c, (const uint8 *)payload + 4,
                                      n, start, c->csUaViewId, c->state.csUAViews,
                                      QEL3DDX_DIRTY_CS_UAVIEWS, &c->dirty.csUAViewCount);
   c->validBits &= ~(uint32)QSVGADX_VALID_CS_UA_VIEW;
   return result;
}
