/*
 * The DX commands of the replay (see replayDXCmds.h).
 */
#include "role/replay/replayDXCmds.h"
#include "public/qelStatsInfo.h"
#include "role/replay/replayDXQueryCmds.h"
#include "role/replay/replayDXViewCmds.h"

#include "base/log.h"
#include "base/util.h"
#include "lib/stateFFP/shaderParseSM4.h"
#include "main/qelLocks.h"
#include "public/qelMemMgr.h"
#include "role/common/replayError.h"
#include "role/common/replayPayload.h"
#include "role/replay/replayFifo.h"
#include "role/replay/replaySurfaceCmds.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXCmd.h"
#include "role/svga/qsvgaDXContext.h"
#include "role/svga/qsvgaDXQuery.h"
#include "role/svga/qsvgaDXShader.h"
#include "role/svga/qsvgaDXState.h"
#include "public/svga3d_commands.h"
#include "public/qelRenderOps.h"

#include <cstring>
#include <vector>

QELSTAT_DEFINE_TIMED(StReplayFifoDestroyDXObjects, "ReplayFifo_DestroyDXObjects");
QELSTAT_DEFINE_TIMED(StReplayFifoReloadDXObjects, "ReplayFifo_ReloadDXObjects");
QELSTAT_DEFINE_COUNTER(StReplayFifoFindDXContext, "ReplayFifo_FindDXContext");
QELSTAT_DEFINE_COUNTER(StReplayFifoFindDXShader, "ReplayFifo_FindDXShader");

namespace {

/* A shader program the front end parsed, freed with the scope. */
struct ParsedShader {
   // Zeroed at the start so that the destructor has a defined value to free even when validation
   // fails before filling it in.
   SM4Program program = {};
   ParsedShader() = default;
   // A copy would share the parsed program, and the two destructors would free it twice.
   ParsedShader(const ParsedShader &) = delete;
   ParsedShader &operator=(const ParsedShader &) = delete;
   ~ParsedShader() { ShaderParse_FreeSM4(&program); }
};

/* A DX object's Load, Unload or Destroy from a command. */
class CommandLoad {
public:
   // The flag is on for the life of the scope and is cleared on every way out, including the early
   // returns inside REFUSE_IF. The destructor sets FALSE and does not restore an earlier value, so
   // two of these scopes must not nest.
   CommandLoad() { QSVGADX_SetCommandLoad(TRUE); }
   ~CommandLoad() { QSVGADX_SetCommandLoad(FALSE); }
};

} // namespace


/* ---- Finders --------------------------------------------------------------- */

QSVGADXContext *
ReplayFifo_FindDXContext(uint32 cid)
{
   QELSTAT_INC(StReplayFifoFindDXContext);
   QSVGADXContext *context = QSVGADX_LookupContext(cid);
   // An unknown id gives null, which callers must handle. A context that is found must already be
   // loaded, as its render-side id is what the renderer knows it by.
   ASSERT(context == nullptr || context->renderId != QELRENDEROPS_INVALID_ID);
   return context;
}


// Finds a shader by guest id, or gives null. Like the context finder it expects a found shader to
// be loaded, and it counts the lookup; code here that calls QSVGADX_LookupShader directly skips
// both.
QSVGADXShader *
ReplayFifo_FindDXShader(uint32 shid)
{
   QELSTAT_INC(StReplayFifoFindDXShader);
   QSVGADXShader *shader = QSVGADX_LookupShader(shid);
   ASSERT(shader == nullptr || shader->renderId != QELRENDEROPS_INVALID_ID);
   return shader;
}


/* ---- Contexts ------------------------------------------------------------- */

uint32
ReplayFifo_CmdSetGlobalDXContext(const void *payload, uint32 bytes)
{
   ASSERT(bytes == 4);
   uint32 cid = ReplayPayload(payload, bytes).Take<uint32>();
   // The id is stored even if no such context exists yet. The current context is then null until
   // ReplayFifo_CmdDXDefineContext defines that id.
   ReplayFifo_SetGlobalDXContextId(cid);
   QSVGADX_SetCurrentContext(ReplayFifo_FindDXContext(cid));
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXDefineContext(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   uint32 cid = in.Take<uint32>();
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_DX_DEFINE_CONTEXT);
   REFUSE_IF(ReplayFifo_FindDXContext(cid) != nullptr, REPLAY,
             SVGA_3D_CMD_DX_DEFINE_CONTEXT);
   /* The id range and the cache's room are the guest's to respect. */
   REFUSE_IF(!QSVGADX_CanDefineContext(cid), REPLAY, SVGA_3D_CMD_DX_DEFINE_CONTEXT);
   QSVGADXContext *context = QSVGADX_DefineContext(cid);
   // A context that fails to load is destroyed again before the refusal, so the id is free and no
   // context without a render-side id stays in the cache.
   if (!QSVGADX_LoadContext(context)) {
      QSVGADX_DestroyContext(context, TRUE);
      REFUSE_IF(TRUE, REPLAY, SVGA_3D_CMD_DX_DEFINE_CONTEXT);
   }
   // Completes a set-global command that came before this definition and could only store the id.
   if (cid == ReplayFifo_GetGlobalDXContextId()) {
      QSVGADX_SetCurrentContext(context);
   }
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXDestroyContext(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   uint32 cid = in.Take<uint32>();
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_DX_DESTROY_CONTEXT);
   QSVGADXContext *context = ReplayFifo_FindDXContext(cid);
   REFUSE_IF(context == nullptr, REPLAY, SVGA_3D_CMD_DX_DESTROY_CONTEXT);
   /* The guest destroys a context's queries before the context. */
   REFUSE_IF(QSVGADX_ContextHasQueries(cid), REPLAY, SVGA_3D_CMD_DX_DESTROY_CONTEXT);
   QSVGADX_DestroyContext(context, TRUE);
   return REPLAYFIFO_CMD_DONE;
}


/* ---- Shaders -------------------------------------------------------------- */

uint32
ReplayFifo_CmdDefineDXShader(const void *payload, uint32 bytes)
{
   ASSERT(bytes == sizeof(QELReplayDefineDXShaderCmd));
   auto cmd = ReplayPayload(payload, bytes).Take<QELReplayDefineDXShaderCmd>();
   REFUSE_IF(QSVGADX_LookupShader(cmd.shid) != nullptr, REPLAY);
   /*
    * The length bounds what is allocated and read from the stream: it is
    * checked, with every other rule of the definition, before either.
    */
   REFUSE_IF(!QSVGADX_ValidateShaderDefine(cmd.shid, cmd.type, cmd.byteLength), REPLAY);

   // This function owns the bytecode until QSVGADX_DefineShader succeeds, so the two refusals
   // before that point free it.
   auto *bytecode = (uint32 *)QELMM_SafeMalloc(QELMMPool_SVGADXShaderText, cmd.byteLength);
   ReplayFifo_CmdFifoReadBytes(bytecode, cmd.byteLength);
   /* The program the validation parsed, which the load translates. */
   ParsedShader parsed;
   if (!QSVGADX_ValidateShaderBytecode(cmd.type, bytecode, cmd.byteLength, &parsed.program)) {
      QELMM_Free(QELMMPool_SVGADXShaderText, bytecode);
      REFUSE_IF(TRUE, REPLAY);
   }
   // On success the shader holds the bytecode. From here on, cleanup goes through
   // QSVGADX_DestroyShader and the buffer must not be freed separately.
   QSVGADXShader *shader = QSVGADX_DefineShader(ReplayFifo_GetGlobalDXContextId(), cmd.shid,
                                                cmd.type, bytecode, cmd.byteLength);
   if (shader == nullptr) {
      QELMM_Free(QELMMPool_SVGADXShaderText, bytecode);
      REFUSE_IF(TRUE, REPLAY);
   }
   // Covers both the load and the destroy that follows a failed load, as both are the work of a
   // command.
   CommandLoad load;
   // Hands over the program parsed during validation, which spares a second parse.
   // ReplayFifo_ReloadDXObjects has no such program and passes null.
   if (!QSVGADX_LoadShader(shader, &parsed.program)) {
      QSVGADX_DestroyShader(shader, TRUE);
      REFUSE_IF(TRUE, REPLAY);
   }
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDestroyDXShader(const void *payload, uint32 bytes)
{
   ASSERT(bytes == 4);
   QSVGADXShader *shader = ReplayFifo_FindDXShader(ReplayPayload(payload, bytes).Take<uint32>());
   REFUSE_IF(shader == nullptr, REPLAY);
   // Made only after the shader is found, so a refused command never touches the flag.
   CommandLoad load;
   QSVGADX_DestroyShader(shader, TRUE);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXSetShader(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   const auto cmd = in.Take<QSVGADXSetShaderCmd>();
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_DX_SET_SHADER);
   // This handler only unpacks the payload and refuses a short one; the binding and its checks are
   // done by the called function, whose result is returned unchanged.
   // ReplayFifo_CmdDXSetShaderIface works the same way.
   return QSVGADXCmd_SetShader(&cmd);
}


uint32
ReplayFifo_CmdDXSetShaderIface(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   const auto cmd = in.Take<QSVGADXSetShaderIfaceCmd>();
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_DX_SET_SHADER_IFACE);
   return QSVGADXCmd_SetShaderIface(&cmd);
}


/* ---- Teardown and reload ---------------------------------------------------- */

void
ReplayFifo_DestroyDXObjects(void)
{
   QELSTAT_TIME_SCOPE(StReplayFifoDestroyDXObjects);
   ASSERT(QELGL_IsLocked());
   // The caller must have switched on bulk unload before it tears the objects down.
   ASSERT(QSVGADX_IsBulkUnload());
   // Queries go first and contexts last, the same order the destroy-context command demands of the
   // guest.
   ReplayFifo_DestroyDXQueries();
   ReplayFifo_DestroyDXViews();
   QSVGADX_DestroyAllElementLayout();
   QSVGADX_DestroyAllBlendState();
   QSVGADX_DestroyAllDepthStencilState();
   QSVGADX_DestroyAllRasterizerState();
   QSVGADX_DestroyAllSamplerState();
   QSVGADX_DestroyAllShaders();
   // The ids are collected first and the contexts destroyed afterwards, because destroying one
   // inside the walk would change the set being walked. The lambda captures nothing, so the vector
   // reaches it through the void pointer.
   std::vector<uint32> cids;
   QSVGADX_ForEachContext(
      [](QSVGADXContext *c, void *d) { ((std::vector<uint32> *)d)->push_back(c->cid); }, &cids);
   for (uint32 cid : cids) {
      QSVGADX_DestroyContext(QSVGADX_LookupContext(cid), TRUE);
   }
}


namespace {

template <typename T>
T *
BoundObject(uint32 id, T *found)
{
   return ReplayFifo_BoundObject(id, found);
}


/* The shader binding of one stage, rebuilt from its guest id. */
void
RebindShader(QSVGADXContext *context, uint32 type)
{
   // The bindings hold guest ids, while context->state holds what the renderer uses: render-side
   // id, length and bytecode pointer. The first is the source from which the second is rebuilt.
   uint32 shid = context->bindings[type].shaderId;
   uint32 renderId = QELRENDEROPS_INVALID_ID;
   uint32 length = 0;
   const uint32 *bytecode = nullptr;
   // An unbound stage keeps the defaults above: invalid id, length 0 and null bytecode. A shader
   // that cannot be found ends the same way after the warning, so the stage is left without a
   // shader.
   if (shid != SVGA3D_INVALID_ID) {
      QSVGADXShader *shader = QSVGADX_LookupShader(shid);
      if (shader == nullptr) {
         Warning("ReplayFifo: Unable to find shader during prepare: gshid=%d, type=%d, "
                 "gcid=%d\n", (int)shid, (int)type, (int)context->cid);
      } else {
         if (shader->type != type) {
            REPORT(REPLAY, 0);
         }
         renderId = shader->renderId;
         length = shader->byteLength;
         bytecode = shader->bytecode;
      }
   }
   // Shader types count from 1 and stages from 0: type 3 uses stages[2] and sets bit 1 << 2 = 4 in
   // the dirty mask.
   QEL3dDXStage &stage = context->state.stages[type - 1];
   // The stage is marked dirty only if something differs. The bytecode is compared by pointer, not
   // by content.
   if (stage.shaderId != renderId || stage.shaderLength != length ||
       stage.shaderBytecode != bytecode) {
      stage.shaderId = renderId;
      stage.shaderLength = length;
      stage.shaderBytecode = bytecode;
      context->dirty.flags |= QEL3DDX_DIRTY_SHADERS;
      context->dirty.shaderStages |= (uint8)(1u << (type - 1));
   }
}


// Rewrites the render-side ids in a context's state from the guest ids in its bindings, since a
// reload can give objects new ones. The context and the objects it binds must be loaded before
// this runs.
void
RebindContext(QSVGADXContext *context, void *)
{
   VERIFY(context->renderId != QELRENDEROPS_INVALID_ID);
   for (uint32 type = 1; type <= QEL3DDX_NUM_STAGES; type++) {
      const QSVGADXStageBindings &b = context->bindings[type];
      QEL3dDXStage &stage = context->state.stages[type - 1];
      for (uint32 slot = 0; slot < QSVGADX_NUM_CB_SLOTS; slot++) {
         // Taken by value, because the call below sets the very slot it is read from. Only the
         // surface's render-side id is looked up anew; offset and size carry over.
         const QEL3dDXConstantBuffer cb = stage.constantBuffers[slot];
         QSVGADX_SetConstantBuffer(context, type, slot,
                                   ReplayFifo_GetSurfaceRenderId(b.cbSurfaceId[slot]),
                                   cb.offset, cb.size);
      }
      RebindShader(context, type);
      for (uint32 slot = 0; slot < QSVGADX_NUM_SAMPLERS; slot++) {
         QSVGADXSamplerState *sampler = BoundObject(
            b.samplerId[slot], QSVGADX_LookupSamplerState(SVGA3D_INVALID_ID, b.samplerId[slot]));
         stage.samplers[slot] = sampler != nullptr ? sampler->renderId : QELRENDEROPS_INVALID_ID;
         // Each slot is marked without comparing old and new ids, so all samplers of all stages
         // are sent again. Slot 3, for example, sets bit 8 of the mask.
         context->dirty.stages[type - 1].samplerMask |= (uint16)(1u << slot);
      }
      context->dirty.flags |= QEL3DDX_DIRTY_SAMPLERS;
      context->dirty.samplerStages |= (uint8)(1u << (type - 1));
   }
   QSVGADXElementLayout *layout =
      BoundObject(context->elementLayoutId,
                  QSVGADX_LookupElementLayout(SVGA3D_INVALID_ID, context->elementLayoutId));
   // A layout that is not found becomes the invalid id, so the state never keeps the id of an
   // object from before the reload. The blend, depth-stencil and rasterizer states below follow
   // the same rule.
   context->state.elementLayout = layout != nullptr ? layout->renderId : QELRENDEROPS_INVALID_ID;
   QSVGADXBlendState *blend =
      BoundObject(context->blendStateId, QSVGADX_LookupBlendState(SVGA3D_INVALID_ID,
                                                                  context->blendStateId));
   context->state.blendState.id = blend != nullptr ? blend->renderId : QELRENDEROPS_INVALID_ID;
   QSVGADXDepthStencilState *ds = BoundObject(
      context->depthStencilStateId,
      QSVGADX_LookupDepthStencilState(SVGA3D_INVALID_ID, context->depthStencilStateId));
   context->state.depthStencilState.id = ds != nullptr ? ds->renderId : QELRENDEROPS_INVALID_ID;
   QSVGADXRasterizerState *rs = BoundObject(
      context->rasterizerStateId,
      QSVGADX_LookupRasterizerState(SVGA3D_INVALID_ID, context->rasterizerStateId));
   context->state.rasterizerState = rs != nullptr ? rs->renderId : QELRENDEROPS_INVALID_ID;
   context->dirty.flags |= QEL3DDX_DIRTY_INPUT_LAYOUT | QEL3DDX_DIRTY_BLEND_STATE |
                           QEL3DDX_DIRTY_DEPTHSTENCIL_STATE | QEL3DDX_DIRTY_RASTERIZER_STATE;
   // Only the surface id of each vertex buffer is replaced; the other fields of the entry stay as
   // they were. The dirty count below then covers all slots, bound or not.
   for (uint32 i = 0; i < QEL3DDX_NUM_VERTEX_BUFFERS; i++) {
      context->state.vertexBuffers[i].sid =
         ReplayFifo_GetSurfaceRenderId(context->vertexBufferSid[i]);
   }
   context->dirty.vertexBufferCount = QEL3DDX_NUM_VERTEX_BUFFERS;
   context->state.indexBuffer.sid = ReplayFifo_GetSurfaceRenderId(context->indexBufferSid);
   context->dirty.flags |= QEL3DDX_DIRTY_INPUT_BUFFERS;
   ReplayFifo_RebindDXViews(context);
   ReplayFifo_RebindDXQueries(context);
}

} // namespace


void
ReplayFifo_ReloadDXObjects(void)
{
   QELSTAT_TIME_SCOPE(StReplayFifoReloadDXObjects);
   ASSERT(QELGL_IsLocked());
   // The same load as in the define command, but a failure here trips the VERIFY: these contexts
   // were already accepted once, and there is no guest command to refuse.
   QSVGADX_ForEachContext([](QSVGADXContext *c, void *) { VERIFY(QSVGADX_LoadContext(c)); },
                          nullptr);
   ReplayFifo_ReloadDXViews();
   QSVGADX_ForEachShader(
      [](QSVGADXShader *s, void *) { VERIFY(QSVGADX_LoadShader(s, nullptr)); }, nullptr);
   QSVGADX_LoadAllSamplerState();
   QSVGADX_LoadAllElementLayout();
   QSVGADX_LoadAllBlendState();
   QSVGADX_LoadAllDepthStencilState();
   QSVGADX_LoadAllRasterizerState();
   ReplayFifo_ReloadDXQueries();
   // Must come last. Rebinding copies the render-side ids of views, shaders, state objects and
   // queries into each context, and these are current only after the loads above.
   QSVGADX_ForEachContext(RebindContext, nullptr);
}
