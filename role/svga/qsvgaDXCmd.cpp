/*
 * qsvgaDXCmd.cpp --
 *
 *    The DX binding commands (see qsvgaDXCmd.h).
 */
#include "role/svga/qsvgaDXCmd.h"

#include "base/util.h"
#include "public/qelStatsInfo.h"
#include "public/svga3d_util.h"
#include "public/qelRenderOps.h"
#include "public/qelReplayProtocol.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_surface.h"
#include "role/common/replayError.h"
#include "role/common/replayPayload.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXContext.h"
#include "role/svga/qsvgaDXPrepare.h"
#include "role/svga/qsvgaDXShader.h"
#include "role/svga/qsvgaDXState.h"
#include "role/svga/qsvgaDXView.h"
#include "role/svga/qsvgaSurface.h"
#include "public/svga3d_commands.h"

#include <algorithm>
#include <cstring>

// Applies the guest's DX binding commands to the current context and turns its draws and
// dispatches into render operations. A binding handler checks its arguments, resolves guest ids to
// render ids, then stores the guest id in the context, the render id in context->state and a mark
// in context->dirty. Clearing a bit in validBits makes the preparation before a later draw or
// dispatch check that group of bindings again. Draws and dispatches go through Execute, which
// prepares the context, hands state and dirty to the render operation, and clears dirty only
// afterwards, so changes accumulate between draws.
QELSTAT_DEFINE_COUNTER(StSVGADXSetShader, "SVGA_DXSetShader");
QELSTAT_DEFINE_COUNTER(StSVGADXSetShaderIface, "SVGA_DXSetShaderIface");
QELSTAT_DEFINE_COUNTER(StSVGADXSetInputLayout, "SVGA_DXSetInputLayout");
QELSTAT_DEFINE_COUNTER(StSVGADXSetBlendState, "SVGA_DXSetBlendState");
QELSTAT_DEFINE_COUNTER(StSVGADXSetDepthStencilState, "SVGA_DXSetDepthStencilState");
QELSTAT_DEFINE_COUNTER(StSVGADXSetSamplers, "SVGA_DXSetSamplers");
QELSTAT_DEFINE_COUNTER(StSVGADXSetSingleConstantBuffer, "SVGA_DXSetSingleConstantBuffer");
QELSTAT_DEFINE_COUNTER(StSVGADXSetConstantBufferOffset, "SVGA_DXSetConstantBufferOffset");
QELSTAT_DEFINE_COUNTER(StSVGADXSetVertexBuffers, "SVGA_DXSetVertexBuffers");
QELSTAT_DEFINE_COUNTER(StSVGADXSetIndexBuffer, "SVGA_DXSetIndexBuffer");
QELSTAT_DEFINE_COUNTER(StSVGADXSetTopology, "SVGA_DXSetTopology");
QELSTAT_DEFINE_COUNTER(StSVGADXSetShaderResources, "SVGA_DXSetShaderResources");
QELSTAT_DEFINE_COUNTER(StSVGADXSetRenderTargets, "SVGA_DXSetRenderTargets");
// Draws and dispatches are timed over the whole handler, preparation included, while the binding
// commands above are only counted.
QELSTAT_DEFINE_TIMED(StSVGADXDraw, "SVGA_DXDraw");
QELSTAT_DEFINE_TIMED(StSVGADXDrawIndexed, "SVGA_DXDrawIndexed");
QELSTAT_DEFINE_TIMED(StSVGADXDrawInstanced, "SVGA_DXDrawInstanced");
QELSTAT_DEFINE_TIMED(StSVGADXDrawIndexedInstanced, "SVGA_DXDrawIndexedInstanced");
QELSTAT_DEFINE_TIMED(StSVGADXDrawAuto, "SVGA_DXDrawAuto");
QELSTAT_DEFINE_TIMED(StSVGADXDrawInstancedIndirect, "SVGA_DXDrawInstancedIndirect");
QELSTAT_DEFINE_TIMED(StSVGADXDrawIndexedInstancedIndirect, "SVGA_DXDrawIndexedInstancedIndirect");
QELSTAT_DEFINE_TIMED(StSVGADXDispatch, "SVGA_DXDispatch");
QELSTAT_DEFINE_TIMED(StSVGADXDispatchIndirect, "SVGA_DXDispatchIndirect");

namespace {

// Returned by a handler whose command was applied in full; a refused command leaves earlier,
// through REFUSE_IF.
constexpr uint32 kDone = 256;

/* The current context, or NULL after the sandbox error. */
#define CURRENT_CONTEXT(c)                          \
   QSVGADXContext *c = QSVGADX_GetCurrentContext(); \
   REFUSE_IF(c == nullptr, REPORTED)

} // namespace


// Binds a shader to one stage, or unbinds the stage when shaderId is SVGA3D_INVALID_ID. The stage
// is marked dirty only if its render id, length or bytecode pointer changes, but the interface
// data is reset on every successful call.
uint32
QSVGADXCmd_SetShader(const QSVGADXSetShaderCmd *in)
{
   QELSTAT_INC(StSVGADXSetShader);
   CURRENT_CONTEXT(context);
   // The checks and the stores below read this one copy, so the value that was checked is the
   // value that is used.
   const QSVGADXSetShaderCmd cmd = *in;
   REFUSE_IF(!QSVGADX_IsValidShaderType(cmd.type), REPORTED);

   uint32 renderId = QELRENDEROPS_INVALID_ID;
   uint32 length = 0;
   const uint32 *bytecode = nullptr;
   if (cmd.shaderId != SVGA3D_INVALID_ID) {
      QSVGADXShader *shader = QSVGADX_LookupShader(cmd.shaderId);
      REFUSE_IF(shader == nullptr, DRIVER, SVGA_3D_CMD_DX_SET_SHADER);
      // A shader can only be bound to the stage type it was defined for; otherwise the render side
      // would get bytecode of another stage.
      REFUSE_IF(shader->type != cmd.type, DRIVER, SVGA_3D_CMD_DX_SET_SHADER);
      // A missing render side is an internal error here, not a guest error: a shader that was
      // found must already have its render id.
      VERIFY(shader->renderId != QELRENDEROPS_INVALID_ID);
      renderId = shader->renderId;
      length = shader->byteLength;
      bytecode = shader->bytecode;
   }
   // Two index schemes meet here: bindings is indexed by the type itself, from 1, while
   // state.stages and the dirty masks start at 0. Type 2 thus uses bindings[2] and stages[1].
   context->bindings[cmd.type].shaderId = cmd.shaderId;
   QEL3dDXStage &stage = context->state.stages[cmd.type - 1];
   // Binding the same shader again skips this block, so it costs no shader update at the next
   // draw.
   if (stage.shaderId != renderId || stage.shaderLength != length ||
       stage.shaderBytecode != bytecode) {
      stage.shaderId = renderId;
      stage.shaderLength = length;
      // The stage borrows the shader's bytecode pointer and does not copy the bytes, so they must
      // stay in place for as long as the stage refers to them.
      stage.shaderBytecode = bytecode;
      context->dirty.flags |= QEL3DDX_DIRTY_SHADERS;
      // The bit is the zero-based stage: type 2 sets 1 << 1, which is 2.
      context->dirty.shaderStages |= (uint8)(1u << (cmd.type - 1));
      /* The next draw or dispatch checks the stage again (a vertex shader is needed). */
      QSVGADX_ClearContextValidBits(context, cmd.type == QEL3DDX_NUM_STAGES
                                                ? QSVGADX_VALID_CS_SHADER
                                                : QSVGADX_VALID_SHADER);
   }
   // Class instances belong to the shader bound before, so they are dropped even when the same
   // shader is bound again. A SetShaderIface command therefore has to follow the SetShader it is
   // meant for.
   QSVGADX_SetShaderIface(context, cmd.type, 0, 0, 0, nullptr);
   return kDone;
}


// Sets the class instances of one stage's shader after checking their number and the index. It
// looks up no shader, so it applies to the stage whatever is bound there.
uint32
QSVGADXCmd_SetShaderIface(const QSVGADXSetShaderIfaceCmd *in)
{
   QELSTAT_INC(StSVGADXSetShaderIface);
   CURRENT_CONTEXT(context);
   const QSVGADXSetShaderIfaceCmd cmd = *in;
   REFUSE_IF(!QSVGADX_IsValidShaderType(cmd.type), REPORTED);
   REFUSE_IF(cmd.numClassInstances > QEL3DDX_MAX_INTERFACES, DRIVER,
             SVGA_3D_CMD_DX_SET_SHADER_IFACE);
   // The index must name one of the instances: with 4 instances, 3 passes and 4 is refused. With
   // no instances there is nothing to index, so the index is not checked.
   REFUSE_IF(cmd.numClassInstances != 0 && cmd.index >= cmd.numClassInstances, DRIVER,
             SVGA_3D_CMD_DX_SET_SHADER_IFACE);
   // The instance data pointer refers to the local copy of the command, so it is valid only during
   // this call.
   QSVGADX_SetShaderIface(context, cmd.type, cmd.numClassInstances, cmd.index, cmd.iface,
                          &cmd.instanceData);
   return kDone;
}


// Binds an element layout, or none for SVGA3D_INVALID_ID. The lookup comes before the first store,
// so a refused id leaves the old layout bound.
uint32
QSVGADXCmd_SetInputLayout(uint32 id)
{
   QELSTAT_INC(StSVGADXSetInputLayout);
   CURRENT_CONTEXT(context);
   uint32 renderId = QELRENDEROPS_INVALID_ID;
   if (id != SVGA3D_INVALID_ID) {
      QSVGADXElementLayout *layout = QSVGADX_LookupElementLayout(SVGA3D_INVALID_ID, id);
      REFUSE_IF(layout == nullptr, DRIVER, SVGA_3D_CMD_DX_SET_INPUT_LAYOUT);
      renderId = layout->renderId;
   }
   context->state.elementLayout = renderId;
   // The guest id is kept next to the render id; DrawAuto tests it to see whether the guest has
   // bound a layout.
   context->elementLayoutId = id;
   context->dirty.flags |= QEL3DDX_DIRTY_INPUT_LAYOUT;
   return kDone;
}


// Binds a blend state together with its blend factor and sample mask. The factor and mask are
// stored even when no blend object is bound.
uint32
QSVGADXCmd_SetBlendState(const QSVGADXSetBlendStateCmd *in)
{
   QELSTAT_INC(StSVGADXSetBlendState);
   CURRENT_CONTEXT(context);
   const QSVGADXSetBlendStateCmd cmd = *in;
   uint32 renderId = QELRENDEROPS_INVALID_ID;
   if (cmd.blendId != SVGA3D_INVALID_ID) {
      QSVGADXBlendState *blend = QSVGADX_LookupBlendState(SVGA3D_INVALID_ID, cmd.blendId);
      REFUSE_IF(blend == nullptr, DRIVER, SVGA_3D_CMD_DX_SET_BLEND_STATE);
      renderId = blend->renderId;
   }
   context->blendStateId = cmd.blendId;
   context->state.blendState.id = renderId;
   memcpy(context->state.blendState.blendFactor, cmd.blendFactor, sizeof cmd.blendFactor);
   context->state.blendState.sampleMask = cmd.sampleMask;
   context->dirty.flags |= QEL3DDX_DIRTY_BLEND_STATE;
   // There is no render id when the guest unbinds the state or the object has no render side yet.
   // Clearing the valid bit leaves either case to the preparation before the next draw.
   if (renderId == QELRENDEROPS_INVALID_ID) {
      context->validBits &= ~(uint32)QSVGADX_VALID_BLEND_STATE;
   }
   return kDone;
}


// Works like SetBlendState, with the stencil reference in place of the factor and mask: the id is
// resolved first, then the binding is stored and marked dirty.
uint32
QSVGADXCmd_SetDepthStencilState(const QSVGADXSetDepthStencilStateCmd *cmd)
{
   QELSTAT_INC(StSVGADXSetDepthStencilState);
   CURRENT_CONTEXT(context);
   const uint32 id = cmd->depthStencilId;
   const uint32 stencilRef = cmd->stencilRef;
   uint32 renderId = QELRENDEROPS_INVALID_ID;
   if (id != SVGA3D_INVALID_ID) {
      QSVGADXDepthStencilState *ds = QSVGADX_LookupDepthStencilState(SVGA3D_INVALID_ID, id);
      REFUSE_IF(ds == nullptr, DRIVER, SVGA_3D_CMD_DX_SET_DEPTHSTENCIL_STATE);
      renderId = ds->renderId;
   }
   context->depthStencilStateId = id;
   context->state.depthStencilState.id = renderId;
   context->state.depthStencilState.stencilRef = stencilRef;
   context->dirty.flags |= QEL3DDX_DIRTY_DEPTHSTENCIL_STATE;
   // As with the blend state, a missing render id is not an error here; the cleared bit has the
   // binding checked again before the next draw.
   if (renderId == QELRENDEROPS_INVALID_ID) {
      context->validBits &= ~(uint32)QSVGADX_VALID_DEPTH_STENCIL;
   }
   return kDone;
}


// Binds a run of samplers to one stage, starting at cmd->start. The ids are handled one by one, so
// when one is refused, those before it stay bound.
uint32
QSVGADXCmd_SetSamplers(const QSVGADXSetStageSlotsCmd *cmd, ReplayPayloadArray<uint32> ids)
{
   QELSTAT_INC(StSVGADXSetSamplers);
   CURRENT_CONTEXT(context);
   const uint32 count = ids.Count();
   const uint32 start = cmd->start;
   const uint32 type = cmd->type;
   REFUSE_IF(!QSVGADX_IsValidShaderType(type), REPORTED);
   // An empty list is a guest error here, unlike in SetShaderResources and SetRenderTargets, which
   // have no such check.
   REFUSE_IF(count < 1, DRIVER, SVGA_3D_CMD_DX_SET_SAMPLERS);
   REFUSE_IF(!SVGA3dUtil_RangeFits(start, count, QSVGADX_NUM_SAMPLERS + 1), DRIVER,
             SVGA_3D_CMD_DX_SET_SAMPLERS);
   const uint32 stage = type - 1;
   for (uint32 i = 0; i < count; i++) {
      const uint32 slot = start + i;
      const uint32 id = ids[i];
      uint32 renderId = QELRENDEROPS_INVALID_ID;
      if (id != SVGA3D_INVALID_ID) {
         QSVGADXSamplerState *sampler = QSVGADX_LookupSamplerState(SVGA3D_INVALID_ID, id);
         // The valid bit has to be cleared before REFUSE_IF, which leaves the function; the
         // samplers are then checked again before the next draw.
         if (sampler == nullptr) {
            context->validBits &= ~(uint32)QSVGADX_VALID_SAMPLER_STATE;
         }
         REFUSE_IF(sampler == nullptr, DRIVER, SVGA_3D_CMD_DX_SET_SAMPLERS);
         VERIFY(sampler->renderId != QELRENDEROPS_INVALID_ID);
         renderId = sampler->renderId;
      }
      context->bindings[type].samplerId[slot] = id;
      context->state.stages[stage].samplers[slot] = renderId;
      // The dirty marks are set inside the loop so that they match the slots already stored if a
      // later id is refused. Slot 3 of type 2 sets bit 3 in stages[1].samplerMask and bit 1 in
      // samplerStages.
      context->dirty.stages[stage].samplerMask |= (uint16)(1u << slot);
      context->dirty.flags |= QEL3DDX_DIRTY_SAMPLERS;
      context->dirty.samplerStages |= (uint8)(1u << stage);
   }
   return kDone;
}


/* ---- Constant buffers ------------------------------------------------------ */

namespace {

// Required alignment of a constant buffer's offset: 0, 256 and 512 pass, 128 is refused.
constexpr uint32 kConstantBufferAlign = 256;
// Largest range one slot may bind: 4096 units of the 16 bytes that the size must be a multiple of.
constexpr uint32 kMaxConstantBufferBytes = 65536;

/* [offset, offset + size) lies within a buffer of width bytes. */
Bool
BufferRangeFits(uint32 offset, uint32 size, uint32 width)
{
   // The sum is taken in 64 bits because 32 bits could wrap: offset 0xFFFFFFF0 with size 0x20
   // would become 0x10 and seem to fit. A range that ends exactly at width fits.
   return (uint64)offset + size <= width;
}

} // namespace


// Binds a range of a surface to one constant buffer slot, or unbinds the slot. Unlike the vertex
// and index buffer commands it does not load the surface; a surface without a render side is
// queued for the preparation to bind.
uint32
QSVGADXCmd_SetSingleConstantBuffer(const QSVGADXSetSingleConstantBufferCmd *in)
{
   QELSTAT_INC(StSVGADXSetSingleConstantBuffer);
   CURRENT_CONTEXT(c);
   const QSVGADXSetSingleConstantBufferCmd cmd = *in;
   REFUSE_IF(!QSVGADX_IsValidShaderType(cmd.type), REPORTED);
   REFUSE_IF(cmd.slot >= QSVGADX_NUM_CB_SLOTS, DRIVER,
             SVGA_3D_CMD_DX_SET_SINGLE_CONSTANT_BUFFER);
   uint32 renderId = QELRENDEROPS_INVALID_ID;
   uint32 offset = 0;
   uint32 size = 0;
   if (cmd.sid != SVGA3D_INVALID_ID) {
      QSVGASurface *s = QSVGASurface_Get(cmd.sid);
      REFUSE_IF(s == nullptr, REPORTED);
      REFUSE_IF((s->flags & SVGA3D_SURFACE_BIND_CONSTANT_BUFFER) == 0, DRIVER,
                SVGA_3D_CMD_DX_SET_SINGLE_CONSTANT_BUFFER);
      // For a buffer 1024 bytes wide, offset 512 with size 256 passes all three range checks: it
      // ends at 768, 512 is a multiple of 256 and 256 a multiple of 16. Size 24 would fail the
      // last check.
      REFUSE_IF(!BufferRangeFits(cmd.offsetInBytes, cmd.sizeInBytes, s->width), DRIVER,
                SVGA_3D_CMD_DX_SET_SINGLE_CONSTANT_BUFFER);
      REFUSE_IF(cmd.offsetInBytes % kConstantBufferAlign != 0, DRIVER,
                SVGA_3D_CMD_DX_SET_SINGLE_CONSTANT_BUFFER);
      REFUSE_IF(cmd.sizeInBytes == 0 || cmd.sizeInBytes % 16 != 0 ||
                   cmd.sizeInBytes > kMaxConstantBufferBytes, DRIVER,
                SVGA_3D_CMD_DX_SET_SINGLE_CONSTANT_BUFFER);
      renderId = s->renderId;
      offset = cmd.offsetInBytes;
      size = cmd.sizeInBytes;
   }
   // The guest sid is stored even when the surface has no render id, so the slot's surface can
   // still be found later, as SetConstantBufferOffset does.
   c->bindings[cmd.type].cbSurfaceId[cmd.slot] = cmd.sid;
   QSVGADX_SetConstantBuffer(c, cmd.type, cmd.slot, renderId, offset, size);
   if (renderId == QELRENDEROPS_INVALID_ID) {
      /* Unbound or not loaded: the preparation binds it. */
      c->validBits &= ~(uint32)QSVGADX_VALID_SHADER_CONSTANTS;
      // Both rebind records are indexed by the type itself, not by the zero-based stage. Type 2,
      // slot 3 sets bit 2 in cbRebindStages and bit 3 in cbRebindSlots[2].
      c->cbRebindStages |= 1u << cmd.type;
      c->cbRebindSlots[cmd.type] |= 1u << cmd.slot;
   }
   return kDone;
}


// Moves the range of an already bound constant buffer and keeps its size. The surface and size
// come from the context, so only the new offset has to be checked. cmdId is the command named in
// error reports.
uint32
QSVGADXCmd_SetConstantBufferOffset(uint32 cmdId, uint32 type, uint32 slot, uint32 offset)
{
   QELSTAT_INC(StSVGADXSetConstantBufferOffset);
   CURRENT_CONTEXT(c);
   // A bad type is treated as an internal error, so the caller must pass a valid stage; only the
   // slot and offset are checked as guest input.
   VERIFY(type >= 1 && type <= QEL3DDX_NUM_STAGES);
   REFUSE_IF(slot >= QSVGADX_NUM_CB_SLOTS, DRIVER, cmdId);
   const uint32 sid = c->bindings[type].cbSurfaceId[slot];
   if (sid != SVGA3D_INVALID_ID) {
      QSVGASurface *s = QSVGASurface_Get(sid);
      REFUSE_IF(s == nullptr, REPORTED);
      // The size was checked when the buffer was bound; here it is reused to test the moved range.
      // With size 256 in a buffer of 1024 bytes, offset 768 ends at 1024 and fits, while 1024 is
      // refused.
      const uint32 size = c->state.stages[type - 1].constantBuffers[slot].size;
      REFUSE_IF(!BufferRangeFits(offset, size, s->width), DRIVER, cmdId);
      REFUSE_IF(offset % kConstantBufferAlign != 0, DRIVER, cmdId);
      // A bound surface without a render side is allowed only while the constants are marked for
      // checking; otherwise a draw could go ahead with no buffer in the slot.
      ASSERT(s->renderId != QELRENDEROPS_INVALID_ID ||
             (c->validBits & QSVGADX_VALID_SHADER_CONSTANTS) == 0);
   } else {
      // With nothing bound, the requested offset is not checked and 0 is stored in its place.
      offset = 0;
   }
   QSVGADX_SetConstantBufferOffset(c, type, slot, offset);
   return kDone;
}


/* ---- Input assembler -------------------------------------------------------- */

Bool
QSVGADXCmd_CheckVertexBufferRange(QSVGADXContext *context, uint32 cmdId, uint32 start,
                                  uint32 count)
{
   UNUSED_PARAM(context);
   // The report is made here with the caller's command id, so a caller that gets FALSE must refuse
   // with REPORTED and not report again.
   if (!SVGA3dUtil_RangeFits(start, count, QEL3DDX_NUM_VERTEX_BUFFERS + 1)) {
      REPORT(DRIVER, cmdId);
      return FALSE;
   }
   return TRUE;
}


// Binds a run of vertex buffers for a caller that has already checked the slot range. computeSize
// TRUE means the command has no size, and the range then runs to the end of the surface; FALSE
// means the given size is checked.
uint32
QSVGADXCmd_BindVertexBuffers(QSVGADXContext *c, uint32 cmdId, uint32 start, uint32 count,
                             const QSVGADXBufferBinding *entries, Bool computeSize)
{
   VERIFY(SVGA3dUtil_RangeFits(start, count, QEL3DDX_NUM_VERTEX_BUFFERS + 1));
   for (uint32 i = 0; i < count; i++) {
      const uint32 slot = start + i;
      // A local copy, because the size may be filled in below and the caller's entries are const.
      QSVGADXBufferBinding b = entries[i];
      uint32 renderId = QELRENDEROPS_INVALID_ID;
      if (b.sid != SVGA3D_INVALID_ID) {
         QSVGASurface *s = QSVGASurface_Find(b.sid);
         REFUSE_IF(s == nullptr, REPORTED);
         // Cleared before the refusal on the next line leaves the function, so the element layout
         // is checked again before the next draw.
         if ((s->flags & SVGA3D_SURFACE_BIND_VERTEX_BUFFER) == 0) {
            c->validBits &= ~(uint32)QSVGADX_VALID_ELEMENT_LAYOUT;
         }
         REFUSE_IF((s->flags & SVGA3D_SURFACE_BIND_VERTEX_BUFFER) == 0, DRIVER, cmdId);
         VERIFY(s->format == SVGA3D_BUFFER);
         // This must precede the subtraction below, which would wrap for an offset beyond the
         // width. An offset equal to the width passes and gives an empty range.
         REFUSE_IF(b.offset > s->width, DRIVER, cmdId);
         REFUSE_IF(b.strideOrFormat > QSVGADX_MAX_VERTEX_STRIDE, DRIVER, cmdId);
         if (computeSize) {
            VERIFY(b.size == 0);
            // Width 4096 with offset 1024 gives a size of 3072.
            b.size = s->width - b.offset;
         } else {
            REFUSE_IF(!BufferRangeFits(b.offset, b.size, s->width), DRIVER, cmdId);
         }
         // The load comes before renderId is read, so that the binding gets the id of a loaded
         // surface.
         QSVGASurface_Load(s);
         renderId = s->renderId;
      }
      c->state.vertexBuffers[slot] = { renderId, b.strideOrFormat, b.offset, b.size };
      c->vertexBufferSid[slot] = b.sid;
   }
   c->dirty.flags |= QEL3DDX_DIRTY_INPUT_BUFFERS;
   // A high-water mark counted from slot 0, not the number of buffers in this command: binding
   // slots 4 and 5 raises it to 6, and a later bind of slot 0 leaves it there.
   c->dirty.vertexBufferCount = (uint8)std::max<uint32>(c->dirty.vertexBufferCount, start + count);
   return kDone;
}


// Converts the command's entries to the common binding form and passes them to BindVertexBuffers,
// which computes the sizes.
uint32
QSVGADXCmd_SetVertexBuffers(uint32 start, ReplayPayloadArray<QSVGADXVertexBufferCmd> vbs)
{
   QELSTAT_INC(StSVGADXSetVertexBuffers);
   CURRENT_CONTEXT(c);
   const uint32 count = vbs.Count();
   REFUSE_IF(!QSVGADXCmd_CheckVertexBufferRange(c, SVGA_3D_CMD_DX_SET_VERTEX_BUFFERS, start, count),
             REPORTED);
   // Keeps the copy loop below within the fixed array on the stack.
   REFUSE_IF(count > QEL3DDX_NUM_VERTEX_BUFFERS, DRIVER,
             SVGA_3D_CMD_DX_SET_VERTEX_BUFFERS);
   QSVGADXBufferBinding entries[QEL3DDX_NUM_VERTEX_BUFFERS];
   for (uint32 i = 0; i < count; i++) {
      const auto e = vbs[i];
      // The size must be 0, since BindVertexBuffers verifies that when it is asked to compute it.
      entries[i] = { e.sid, e.stride, e.offset, 0 };
   }
   return QSVGADXCmd_BindVertexBuffers(c, SVGA_3D_CMD_DX_SET_VERTEX_BUFFERS, start, count, entries,
                                       TRUE);
}


// Binds the index buffer or, for SVGA3D_INVALID_ID, unbinds it. strideOrFormat holds the index
// format here, and computeSize works as in BindVertexBuffers.
uint32
QSVGADXCmd_BindIndexBuffer(QSVGADXContext *c, uint32 cmdId, const QSVGADXBufferBinding *binding,
                           Bool computeSize)
{
   QSVGADXBufferBinding b = *binding;
   const uint32 format = b.strideOrFormat;
   const uint32 indexSize = SVGA3dSurface_BytesPerIndex(format);
   uint32 renderId = QELRENDEROPS_INVALID_ID;
   if (b.sid != SVGA3D_INVALID_ID) {
      QSVGASurface *s = QSVGASurface_Find(b.sid);
      REFUSE_IF(s == nullptr, REPORTED);
      REFUSE_IF((s->flags & SVGA3D_SURFACE_BIND_INDEX_BUFFER) == 0, DRIVER, cmdId);
      // A format with no index size is refused before the next check divides by that size.
      REFUSE_IF(indexSize == 0, DRIVER, cmdId);
      VERIFY(s->format == SVGA3D_BUFFER);
      // The offset must fall on a whole index: with 2-byte indices, 6 passes and 7 is refused. The
      // width test also keeps the subtraction below from wrapping.
      REFUSE_IF(b.offset > s->width || b.offset % indexSize != 0, DRIVER, cmdId);
      if (computeSize) {
         VERIFY(b.size == 0);
         b.size = s->width - b.offset;
      } else {
         REFUSE_IF(!BufferRangeFits(b.offset, b.size, s->width), DRIVER, cmdId);
      }
      QSVGASurface_Load(s);
      renderId = s->renderId;
   } else {
      // To unbind, the format, offset and size must all be 0; leftover values are a guest error.
      REFUSE_IF(format != 0 || b.offset != 0 || b.size != 0, DRIVER, cmdId);
   }
   c->state.indexBuffer = { renderId, indexSize, b.offset, b.size, format };
   c->indexBufferSid = b.sid;
   c->dirty.flags |= QEL3DDX_DIRTY_INPUT_BUFFERS;
   return kDone;
}


uint32
QSVGADXCmd_SetIndexBuffer(const QSVGADXSetIndexBufferCmd *cmd)
{
   QELSTAT_INC(StSVGADXSetIndexBuffer);
   CURRENT_CONTEXT(c);
   QSVGADXBufferBinding b = {cmd->sid, cmd->format, cmd->offset, 0};
   return QSVGADXCmd_BindIndexBuffer(c, SVGA_3D_CMD_DX_SET_INDEX_BUFFER, &b, TRUE);
}


// Stores the primitive topology. Values 0 to 42 are accepted with the SM5 cap, 0 to 10 without it.
uint32
QSVGADXCmd_SetTopology(uint32 topology)
{
   QELSTAT_INC(StSVGADXSetTopology);
   CURRENT_CONTEXT(c);
   REFUSE_IF(topology >= (QSVGADX_HasSM5Cap() ? 43u : 11u), DRIVER,
             SVGA_3D_CMD_DX_SET_TOPOLOGY);
   c->state.topology = topology;
   c->dirty.flags |= QEL3DDX_DIRTY_TOPOLOGY;
   // Topology 0 is accepted as a binding, but the cleared bit has the topology checked again
   // before the next draw.
   if (topology == 0) {
      c->validBits &= ~(uint32)QSVGADX_VALID_TOPOLOGY;
   }
   return kDone;
}


/* ---- Shader resources and render targets ---------------------------------------- */

namespace {

/*
 * The render-side id of a view a context binds, loaded (its surface may
 * have come back since), or SVGA3D_INVALID_ID for none; FALSE after a guest error (a
 * missing view, or one whose surface is gone).
 */
template <typename Record>
Bool
ViewRenderId(const QSVGADXContext *c, uint32 id, Record *(*get)(const QSVGADXContext *, uint32),
             Bool (*load)(Record *), uint32 *renderId)
{
   *renderId = QELRENDEROPS_INVALID_ID;
   // Unbinding is a success: the caller gets TRUE and the invalid id already stored in *renderId.
   if (id == SVGA3D_INVALID_ID) {
      return TRUE;
   }
   Record *v = get(c, id);
   if (v == nullptr) {
      return FALSE;
   }
   VERIFY(v->sid != SVGA3D_INVALID_ID);
   // Loading a DX object is permitted only while commandLoad or bulkUnload is set. The scope
   // allows it for this load and ends on both return paths; if a load was allowed already, it
   // leaves the flags alone.
   QSVGADXLoadScope scope;
   // Fails for an orphaned view, whose sid may by now belong to another surface. Nothing is
   // reported at this point; the callers refuse with their own command id.
   if (!load(v)) {
      return FALSE;
   }
   *renderId = v->renderId;
   return TRUE;
}

} // namespace


// Binds a run of shader resource views to one stage. An empty list changes nothing, and a refused
// id leaves the views before it bound.
uint32
QSVGADXCmd_SetShaderResources(const QSVGADXSetStageSlotsCmd *cmd, ReplayPayloadArray<uint32> ids)
{
   QELSTAT_INC(StSVGADXSetShaderResources);
   CURRENT_CONTEXT(c);
   const uint32 count = ids.Count();
   const uint32 start = cmd->start;
   const uint32 type = cmd->type;
   REFUSE_IF(!SVGA3dUtil_RangeFits(start, count, QSVGADX_NUM_SR_VIEWS + 1), DRIVER,
             SVGA_3D_CMD_DX_SET_SHADER_RESOURCES);
   REFUSE_IF(!QSVGADX_IsValidShaderType(type), REPORTED);
   for (uint32 i = 0; i < count; i++) {
      const uint32 id = ids[i];
      uint32 renderId;
      REFUSE_IF(
         !ViewRenderId(c, id, QSVGADXView_GetSRView, QSVGADXView_LoadSRView, &renderId), DRIVER,
         SVGA_3D_CMD_DX_SET_SHADER_RESOURCES);
      // Stored only after the view has been found and loaded, so a refused id does not replace the
      // slot's old one.
      c->bindings[type].srViewId[start + i] = id;
      QSVGADX_SetShaderResource(c, type, start + i, renderId);
   }
   return kDone;
}


// Binds colour targets from slot 0 and then the depth-stencil view. With an empty list, only the
// depth-stencil view changes.
uint32
QSVGADXCmd_SetRenderTargets(uint32 dsId, ReplayPayloadArray<uint32> ids)
{
   QELSTAT_INC(StSVGADXSetRenderTargets);
   CURRENT_CONTEXT(c);
   const uint32 count = ids.Count();
   REFUSE_IF(count > QEL3DDX_NUM_RENDER_TARGETS, DRIVER,
             SVGA_3D_CMD_DX_SET_RENDERTARGETS);
   for (uint32 i = 0; i < count; i++) {
      const uint32 id = ids[i];
      uint32 renderId;
      REFUSE_IF(
         !ViewRenderId(c, id, QSVGADXView_GetRTView, QSVGADXView_LoadRTView, &renderId), DRIVER,
         SVGA_3D_CMD_DX_SET_RENDERTARGETS);
      c->state.renderTargetViews[i] = renderId;
      c->renderTargetViewId[i] = id;
      c->dirty.flags |= QEL3DDX_DIRTY_RENDER_TARGETS;
      // Covers the highest slot written since the dirty record was last cleared: three ids raise
      // it to at least 3, and an earlier 5 stays 5.
      c->dirty.renderTargetCount = (uint8)std::max<uint32>(c->dirty.renderTargetCount, i + 1);
   }
   uint32 dsRenderId;
   REFUSE_IF(
      !ViewRenderId(c, dsId, QSVGADXView_GetDSView, QSVGADXView_LoadDSView, &dsRenderId), DRIVER,
      SVGA_3D_CMD_DX_SET_RENDERTARGETS);
   c->dirty.flags |= QEL3DDX_DIRTY_RENDER_TARGETS;
   // Cleared even when all views loaded, because the targets, the depth-stencil view and their
   // multisampling have to be checked again before the next draw.
   c->validBits &= ~(uint32)(QSVGADX_VALID_RT_VIEW | QSVGADX_VALID_DS_VIEW |
                             QSVGADX_VALID_MULTISAMPLE_RT);
   c->depthStencilViewId = dsId;
   c->state.depthStencilView = dsRenderId;
   return kDone;
}


/* ---- Draws and dispatches ----------------------------------------------------- */

namespace {

/*
 * The render-side argument buffer of an indirect draw or dispatch, or
 * QELRENDEROPS_INVALID_ID after a report.
 */
uint32
IndirectArgs(uint32 cmdId, uint32 sid, uint32 offset, uint32 argBytes)
{
   // Nothing is reported here for a missing surface, and Execute refuses with REPORTED in either
   // case.
   QSVGASurface *s = QSVGASurface_Get(sid);
   if (s == nullptr) {
      return SVGA3D_INVALID_ID;
   }
   // The arguments must lie wholly inside a buffer flagged for indirect use, at an offset that is
   // a multiple of 4. For 12 bytes in a buffer of 64, offset 52 passes; 56 would end at 68 and is
   // refused.
   const Bool ok = s->format == SVGA3D_BUFFER &&
                   (s->flags & SVGA3D_SURFACE_DRAWINDIRECT_ARGS) != 0 &&
                   BufferRangeFits(offset, argBytes, s->width) && offset % 4 == 0;
   if (!ok) {
      REPORT(DRIVER, cmdId);
      return SVGA3D_INVALID_ID;
   }
   QSVGASurface_Load(s);
   QSVGASurface_NoteRead(s);
   return s->renderId;
}

/*
 * The common body of every draw (dispatch FALSE) and dispatch: prepare,
 * then issue(context) calls the render operation, then the dirty record is
 * cleared. argsSid names an indirect argument buffer of argBytes bytes at
 * argsOffset, or is SVGA3D_INVALID_ID.
 */
template <typename Issue>
uint32
Execute(uint32 cmdId, Bool dispatch, uint32 argsSid, uint32 argsOffset, uint32 argBytes,
        Issue issue)
{
   CURRENT_CONTEXT(c);
   // The mask selects which bindings must be valid, so a dispatch is not held up by state that
   // only draws need, and the other way round.
   REFUSE_IF(!SVGA_PrepareDXContext(c, dispatch ? QSVGADX_DISPATCH_VALID_MASK
                                                : QSVGADX_DRAW_VALID_MASK), REPORTED);
   VERIFY(c->renderId != QELRENDEROPS_INVALID_ID);
   uint32 argsRenderId = QELRENDEROPS_INVALID_ID;
   // A byte count of 0 marks a direct draw or dispatch, for which no argument buffer is looked up.
   if (argBytes != 0) {
      argsRenderId = IndirectArgs(cmdId, argsSid, argsOffset, argBytes);
      REFUSE_IF(argsRenderId == QELRENDEROPS_INVALID_ID, REPORTED);
   }
   QSVGA3d_GetHooks()->markDraw();
   issue(c, argsRenderId);
   // Cleared only after the render operation has received the record. A draw refused above returns
   // before this point, so the changes still pending reach the next successful one.
   QEL3dDXContext_ClearDirty(&c->dirty);
   return kDone;
}

// Sizes of the indirect argument records in 32-bit values: four for an instanced draw, five for an
// indexed instanced draw and three for a dispatch, the same number of fields as in the direct
// commands.
constexpr uint32 kDrawInstancedArgs = 16;
constexpr uint32 kDrawIndexedInstancedArgs = 20;
constexpr uint32 kDispatchArgs = 12;

} // namespace


// The command's fields are read into locals that the lambda captures by reference; Execute calls
// it before returning, so they are still alive. The other draws follow the same pattern.
uint32
QSVGADXCmd_Draw(const QSVGADXDrawCmd *cmd)
{
   QELSTAT_TIME_SCOPE(StSVGADXDraw);
   const uint32 count = cmd->vertexCount, start = cmd->startVertexLocation;
   return Execute(SVGA_3D_CMD_DX_DRAW, FALSE, SVGA3D_INVALID_ID, 0, 0,
                  [&](QSVGADXContext *c, uint32) {
      QELRenderOps_DXDraw(c->renderId, &c->state, &c->dirty, count, start);
   });
}


uint32
QSVGADXCmd_DrawIndexed(const QSVGADXDrawIndexedCmd *cmd)
{
   QELSTAT_TIME_SCOPE(StSVGADXDrawIndexed);
   const uint32 count = cmd->indexCount, start = cmd->startIndexLocation;
   // Signed, unlike the count and start, because it is added to index values and may be negative.
   const int32 base = cmd->baseVertexLocation;
   return Execute(SVGA_3D_CMD_DX_DRAW_INDEXED, FALSE, SVGA3D_INVALID_ID, 0, 0,
                  [&](QSVGADXContext *c, uint32) {
      QELRenderOps_DXDrawIndexed(c->renderId, &c->state, &c->dirty, count, start, base);
   });
}


uint32
QSVGADXCmd_DrawInstanced(const QSVGADXDrawInstancedCmd *cmd)
{
   QELSTAT_TIME_SCOPE(StSVGADXDrawInstanced);
   const uint32 count = cmd->vertexCountPerInstance, instances = cmd->instanceCount;
   const uint32 start = cmd->startVertexLocation, startInstance = cmd->startInstanceLocation;
   return Execute(SVGA_3D_CMD_DX_DRAW_INSTANCED, FALSE, SVGA3D_INVALID_ID, 0, 0,
                  [&](QSVGADXContext *c, uint32) {
                     QELRenderOps_DXDrawInstanced(c->renderId, &c->state, &c->dirty, count,
                                                  instances, start, startInstance);
                  });
}


uint32
QSVGADXCmd_DrawIndexedInstanced(const QSVGADXDrawIndexedInstancedCmd *cmd)
{
   QELSTAT_TIME_SCOPE(StSVGADXDrawIndexedInstanced);
   const uint32 count = cmd->indexCountPerInstance, instances = cmd->instanceCount;
   const uint32 start = cmd->startIndexLocation;
   const int32 base = cmd->baseVertexLocation;
   const uint32 startInstance = cmd->startInstanceLocation;
   return Execute(SVGA_3D_CMD_DX_DRAW_INDEXED_INSTANCED, FALSE, SVGA3D_INVALID_ID, 0, 0,
                  [&](QSVGADXContext *c, uint32) {
                     QELRenderOps_DXDrawIndexedInstanced(c->renderId, &c->state, &c->dirty, count,
                                                         instances, start, base, startInstance);
                  });
}


// Draws without a vertex count from the guest: the amount comes from what stream output wrote to
// the buffer in slot 0. A layout and a stream-output surface in that slot are therefore required
// before the common path starts.
uint32
QSVGADXCmd_DrawAuto(void)
{
   QELSTAT_TIME_SCOPE(StSVGADXDrawAuto);
   CURRENT_CONTEXT(c);
   REFUSE_IF(c->elementLayoutId == SVGA3D_INVALID_ID, DRIVER, SVGA_3D_CMD_DX_DRAW_AUTO);
   QSVGASurface *s = QSVGASurface_Find(c->vertexBufferSid[0]);
   REFUSE_IF(s == nullptr || (s->flags & SVGA3D_SURFACE_BIND_STREAM_OUTPUT) == 0, DRIVER,
             SVGA_3D_CMD_DX_DRAW_AUTO);
   return Execute(SVGA_3D_CMD_DX_DRAW_AUTO, FALSE, SVGA3D_INVALID_ID, 0, 0,
                  [&](QSVGADXContext *ctx, uint32) {
      // Runs after the preparation, when the layout and the buffer in slot 0 must have render ids;
      // the checks above covered only the guest's bindings.
      VERIFY(ctx->state.elementLayout != SVGA3D_INVALID_ID &&
             ctx->state.vertexBuffers[0].sid != SVGA3D_INVALID_ID);
      QELRenderOps_DXDrawAuto(ctx->renderId, &ctx->state, &ctx->dirty);
   });
}


// The offset is used twice: Execute checks it against the argument buffer, and the lambda passes
// it on with that buffer's render id.
uint32
QSVGADXCmd_DrawInstancedIndirect(const QSVGADXIndirectCmd *cmd)
{
   QELSTAT_TIME_SCOPE(StSVGADXDrawInstancedIndirect);
   const uint32 sid = cmd->argsBufferSid;
   const uint32 offset = cmd->byteOffsetForArgs;
   return Execute(SVGA_3D_CMD_DX_DRAW_INSTANCED_INDIRECT, FALSE, sid, offset, kDrawInstancedArgs,
                  [&](QSVGADXContext *c, uint32 args) {
                     QELRenderOps_DXDrawInstancedIndirect(c->renderId, &c->state, &c->dirty,
                                                          args, offset);
                  });
}


uint32
QSVGADXCmd_DrawIndexedInstancedIndirect(const QSVGADXIndirectCmd *cmd)
{
   QELSTAT_TIME_SCOPE(StSVGADXDrawIndexedInstancedIndirect);
   const uint32 sid = cmd->argsBufferSid;
   const uint32 offset = cmd->byteOffsetForArgs;
   return Execute(SVGA_3D_CMD_DX_DRAW_INDEXED_INSTANCED_INDIRECT, FALSE, sid, offset,
                  kDrawIndexedInstancedArgs, [&](QSVGADXContext *c, uint32 args) {
                     QELRenderOps_DXDrawIndexedInstancedIndirect(c->renderId, &c->state,
                                                                 &c->dirty, args, offset);
                  });
}


uint32
QSVGADXCmd_Dispatch(const QSVGADXDispatchCmd *cmd)
{
   QELSTAT_TIME_SCOPE(StSVGADXDispatch);
   const uint32 x = cmd->threadGroupCountX, y = cmd->threadGroupCountY,
                z = cmd->threadGroupCountZ;
   // Each axis is limited separately, before the context is prepared. A count of 0 is not refused.
   REFUSE_IF(x > QSVGADX_MAX_THREAD_GROUPS || y > QSVGADX_MAX_THREAD_GROUPS ||
                z > QSVGADX_MAX_THREAD_GROUPS, DRIVER,
             SVGA_3D_CMD_DX_DISPATCH);
   return Execute(SVGA_3D_CMD_DX_DISPATCH, TRUE, SVGA3D_INVALID_ID, 0, 0,
                  [&](QSVGADXContext *c, uint32) {
      QELRenderOps_DXDispatch(c->renderId, &c->state, &c->dirty, x, y, z);
   });
}


uint32
QSVGADXCmd_DispatchIndirect(const QSVGADXIndirectCmd *cmd)
{
   QELSTAT_TIME_SCOPE(StSVGADXDispatchIndirect);
   const uint32 sid = cmd->argsBufferSid;
   const uint32 offset = cmd->byteOffsetForArgs;
   // TRUE selects the dispatch mask, and the record checked at the offset is 12 bytes: one 32-bit
   // group count per axis.
   return Execute(SVGA_3D_CMD_DX_DISPATCH_INDIRECT, TRUE, sid, offset, kDispatchArgs,
                  [&](QSVGADXContext *c, uint32 args) {
                     QELRenderOps_DXDispatchIndirect(c->renderId, &c->state, &c->dirty, args,
                                                     offset);
                  });
}
