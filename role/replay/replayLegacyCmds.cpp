/*
 * The commands of legacy 3D contexts: their definition and destruction,
 * their shaders and shader bindings, and the state commands, which check
 * the payload's length and hand it to the device model
 * (role/svga/qsvgaContextCmd.h). Also the legacy half of the reload after
 * a backend switch.
 */
#include "role/replay/replaySurfaceCmds.h"

#include "base/log.h"
#include "base/util.h"
#include "main/qelLocks.h"
#include "public/qelMemMgr.h"
#include "public/qelRenderOps.h"
#include "public/qelStatsInfo.h"
#include "role/common/replayError.h"
#include "role/common/replayPayload.h"
#include "role/replay/replayFifo.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDXQuery.h"
#include "role/svga/qsvgaContextCmd.h"
#include "public/svga3d_commands.h"

#include <cstring>

// Turns guest commands on legacy 3D contexts into calls on the device model, and puts the same
// objects back into the renderer after a backend switch. A handler copies its fixed head out of
// the payload, refuses the command if a check fails, and only then changes the context and shader
// tables held in the device model's state. Those tables keep guest ids beside render ids, which is
// what makes the reload possible. Reloading takes two passes: ReplayFifo_ReloadLegacyObjects
// brings back contexts and then shaders, and ReplayFifo_RebindLegacyContexts afterwards resolves
// the kept guest ids to new render ids.
QELSTAT_DEFINE_TIMED(StReplayFifoReloadLegacyObjects, "ReplayFifo_ReloadLegacyObjects");
QELSTAT_DEFINE_TIMED(StReplayFifoRebindLegacyContexts, "ReplayFifo_RebindLegacyContexts");
QELSTAT_DEFINE_COUNTER(StReplayFifoFindContext, "ReplayFifo_FindContext");
QELSTAT_DEFINE_COUNTER(StReplayFifoFindShader, "ReplayFifo_FindShader");

namespace {

/* Shader types of the protocol run 1..6; legacy contexts bind 1 and 2 only. */
constexpr uint32 kMaxShaderType = 6;

/* The head of a shader command: DEFINE and DESTROY order it {cid, shid, type}. */
struct ShaderCmd {
   uint32 cid;
   uint32 shid;
   uint32 type;
};
// The struct is read straight from the payload bytes, so it must stay three packed words.
static_assert(sizeof(ShaderCmd) == 12);

// Type and shid are swapped compared with ShaderCmd, so the two are not interchangeable: the words
// {5, 1, 7} mean type 1 and shader 7 here, but shader 1 and type 7 there.
struct SetShaderCmd {
   uint32 cid;
   uint32 type;
   uint32 shid;
};
static_assert(sizeof(SetShaderCmd) == 12);

/* A fixed-size state command: the length check, then the device model's operation. */
template <typename T, uint32 (*Op)(const T *), uint32 CmdId>
uint32
PassOn(const void *payload, uint32 bytes)
{
   // The operation gets a pointer to this local copy, which is gone once the call returns. The
   // operation's own result becomes the handler's result.
   ReplayPayload in(payload, bytes);
   T cmd = in.Take<T>();
   REFUSE_IF(in.Failed(), REPLAY, CmdId);
   return Op(&cmd);
}

/* A state command of a context id and a run of records, handed on where they lie. */
template <typename Entry, uint32 (*Op)(uint32, const Entry *, uint32), uint32 CmdId>
uint32
PassOnRecords(const void *payload, uint32 bytes)
{
   // The number of records comes from the payload's length, not from a field in it. With 8-byte
   // records, a 20-byte payload is the cid and two records. A payload of 4 bytes passes the check
   // and reaches the operation with a count of zero.
   ReplayPayload in(payload, bytes);
   const uint32 cid = in.Take<uint32>();
   REFUSE_IF(in.Failed(), REPLAY, CmdId);
   /* The records in place: the command buffer keeps them 4-byte aligned. */
   const auto entries = in.TakeRest<Entry>();
   return Op(cid, static_cast<const Entry *>(entries.Bytes()), entries.Count());
}

/* Binds shader slot type of the context to the shader, or to nothing. */
void
BindShader(QSVGA3dContext *context, uint32 type, uint32 shid, const QSVGA3dShader *shader)
{
   // The guest id is stored even when shader is null, because a later reload starts from it; the
   // renderer's slot gets the render id instead. The type indexes the array unchecked, so callers
   // must pass only the vertex or pixel type.
   context->shaderId[type] = shid;
   if (shader == nullptr) {
      QSVGA3d_SetShaderSlot(context, type, SVGA3D_INVALID_ID, 0, nullptr);
   } else {
      // Holds because ReplayFifo_CmdDefineShader rounds the size down to whole words before the
      // shader is entered.
      VERIFY(shader->size % 4 == 0);
      QSVGA3d_SetShaderSlot(context, type, shader->renderId, shader->size, shader->bytecode);
   }
}

/* Reload: every context back in the renderer, then each shader in its own context. */
void
LoadLegacyObjects(void)
{
   // Contexts go first, since loading a shader needs the context it is loaded into. A failure here
   // is fatal to the check, whereas a failed load in ReplayFifo_CmdDefineContext just refuses the
   // command.
   QSVGA3d_ForEachContext([](QSVGA3dContext *context, void *) {
      VERIFY(QSVGA3d_LoadContext(context->cid));
   }, nullptr);
   const QSVGA3dState *state = QSVGA3d_GetState();
   SVGACacheHTIter it;
   SVGACacheHT_IterBegin(&it, &state->shaders);
   while (SVGACacheHT_IterHasNext(&it, &state->shaders)) {
      // The owning cid is taken back out of the key: it starts at bit 16, and the mask drops
      // whatever lies above its 12 bits. A key of 0x10050007 shifts to 0x1005 and masks to cid 5.
      auto *shader = static_cast<QSVGA3dShader *>(SVGACacheHT_IterNext(&it, &state->shaders));
      /* A shader outlives its context's destruction; it loads when a new one binds it. */
      QSVGA3dContext *context = QSVGA3d_LookupContext((shader->key >> 16) & QSVGA3D_SHADER_KEY_MAX_CID);
      if (context != nullptr) {
         QSVGA3d_LoadShader(shader, context);
      }
   }
}

/* Reload: every render-side id in a context's state from the guest ids it keeps. */
void
RebindLegacyContext(QSVGA3dContext *context, void *)
{
   // The context must already be loaded into the renderer, so this pass cannot run before
   // LoadLegacyObjects.
   VERIFY(context->cid != QELRENDEROPS_INVALID_ID && context->renderId != QELRENDEROPS_INVALID_ID);
   for (uint32 stage = 0; stage < QEL3D_NUM_TEXTURE_STAGES; stage++) {
      // Setting the saved guest texture id again makes the device model resolve it anew. The call
      // inside VERIFY does the work, so it is more than a check.
      VERIFY(SVGA_SetSingleTextureState(0, context, stage, QEL3dTS::BIND_TEXTURE,
                                        context->textureSid[stage]));
   }
   context->dirty.flags |= QEL3D_DIRTY_TEXTURESTAGES;
   for (uint32 type = 0; type < QEL3D_NUM_RENDER_TARGETS; type++) {
      // Written straight into the render state, bypassing the set command, which is why the dirty
      // flag below has to be raised by hand.
      context->state.renderTargets[type].sid = ReplayFifo_GetSurfaceRenderId(context->rtSid[type]);
   }
   context->dirty.flags |= QEL3D_DIRTY_RENDERTARGETS;
   for (uint32 type = QSVGA3D_SHADER_TYPE_VERTEX; type <= QSVGA3D_SHADER_TYPE_PIXEL; type++) {
      const uint32 shid = context->shaderId[type];
      const QSVGA3dShader *shader = nullptr;
      if (shid != SVGA3D_INVALID_ID) {
         // The command id is 0 because no guest command is being run during a reload.
         shader = ReplayFifo_GetShader(0, shid, type, context->cid);
         if (shader == nullptr) {
            Warning("ReplayFifo: Unable to find shader during prepare: gshid=%d, type=%d, "
                    "gcid=%d\n", (int)shid, (int)type, (int)context->cid);
         }
      }
      // A shader that was not found is bound as nothing, yet its guest id stays in the context.
      // The reload goes on with the remaining types.
      BindShader(context, type, shid, shader);
   }
}

}  // namespace


/* ---- Finders --------------------------------------------------------------- */

QSVGA3dContext *
ReplayFifo_FindContext(uint32 cid)
{
   QELSTAT_INC(StReplayFifoFindContext);
   QSVGA3dContext *context = QSVGA3d_LookupContext(cid);
   // ReplayFifo_CmdDefineContext keeps this true by destroying a context whose load failed, so a
   // half-made one is not left to be found.
   ASSERT(context == nullptr || context->renderId != QELRENDEROPS_INVALID_ID);
   return context;
}


void
ReplayFifo_ReportMissingContext(const char *file, int line, uint32 cmdId)
{
   // File and line come from the caller, so the report points at the place where the context was
   // needed and not at this helper.
   ReplayFifo_Report(REPLAYFIFO_BY_REPLAY, file, line, cmdId);
}


QSVGA3dShader *
ReplayFifo_FindShader(uint32 shid, uint32 type, uint32 cid)
{
   QELSTAT_INC(StReplayFifoFindShader);
   // A precondition for callers: ReplayFifo_CmdDestroyShader, for one, refuses the command before
   // it gets here if the table is not live.
   ASSERT(QSVGA3d_GetState()->shaderTableLive);
   QSVGA3dShader *shader = QSVGA3d_LookupShader(shid, type, cid);
   ASSERT(shader == nullptr || (shader->shid == shid && shader->type == type));
   return shader;
}


QSVGA3dShader *
ReplayFifo_GetShader(uint32 cmdId, uint32 shid, uint32 type, uint32 cid)
{
   // Differs from ReplayFifo_FindShader only in reporting a miss, so it suits callers for which a
   // missing shader is an error. The caller still has to handle null.
   QSVGA3dShader *shader = ReplayFifo_FindShader(shid, type, cid);
   if (shader == nullptr) {
      REPORT(REPLAY, cmdId);
   }
   return shader;
}


/* ---- Contexts -------------------------------------------------------------- */

uint32
ReplayFifo_CmdDefineContext(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   const uint32 cid = in.Take<uint32>();
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_CONTEXT_DEFINE);
   // An id in use is refused, not replaced; the guest has to destroy the old context first. The
   // range check that follows lets cid 4095 through and stops 4096.
   REFUSE_IF(ReplayFifo_FindContext(cid) != nullptr, REPLAY, SVGA_3D_CMD_CONTEXT_DEFINE);
   /* A shader key names its context in 12 bits: a context beyond could own none. */
   REFUSE_IF(cid > QSVGA3D_SHADER_KEY_MAX_CID, REPLAY, SVGA_3D_CMD_CONTEXT_DEFINE);
   REFUSE_IF(!QSVGA3d_CanAddContext(), REPLAY, SVGA_3D_CMD_CONTEXT_DEFINE);
   REFUSE_IF(!QELRenderOps_GetQELCap(QEL_CAP_FULL_3D), REPLAY, SVGA_3D_CMD_CONTEXT_DEFINE);
   // The refusals above come before this point, so a command they stop leaves no entry behind.
   // From here on a failure has to be undone.
   QSVGA3d_DefineContext(cid);
   if (!QSVGA3d_LoadContext(cid)) {
      // Takes the new entry out again; otherwise the cid would stay occupied by a context without
      // a render id, and later lookups would trip over it.
      QSVGA3d_DestroyContext(cid);
      REFUSE_IF(TRUE, REPLAY, SVGA_3D_CMD_CONTEXT_DEFINE);
   }
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDestroyContext(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   const uint32 cid = in.Take<uint32>();
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_CONTEXT_DESTROY);
   REFUSE_IF(ReplayFifo_FindContext(cid) == nullptr, REPLAY, SVGA_3D_CMD_CONTEXT_DESTROY);
   /* The guest destroys a context's queries before the context. */
   REFUSE_IF(QSVGADX_LegacyContextHasQueries(cid), REPLAY, SVGA_3D_CMD_CONTEXT_DESTROY);
   // Shaders defined under this cid stay in their table. As the cid is part of their key, only a
   // later context with the same cid can find and bind them.
   QSVGA3d_DestroyContext(cid);
   return REPLAYFIFO_CMD_DONE;
}


/* ---- Shaders --------------------------------------------------------------- */

uint32
ReplayFifo_CmdDefineShader(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   const ShaderCmd cmd = in.Take<ShaderCmd>();
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_SHADER_DEFINE);
   // Shader code is counted in whole words and a ragged tail is dropped: 10 bytes after the head
   // give a size of 8, and 3 bytes give 0.
   const uint32 size = in.Left() & ~3u;
   QSVGA3dContext *context = ReplayFifo_FindContext(cmd.cid);
   REFUSE_IF(context == nullptr, REPLAY, SVGA_3D_CMD_SHADER_DEFINE);
   REFUSE_IF(QSVGA3d_LookupShader(cmd.shid, cmd.type, cmd.cid) != nullptr, REPLAY,
             SVGA_3D_CMD_SHADER_DEFINE);
   /* Every rule of the shader, its key and the budgets before anything is entered. */
   uint32 *code = size != 0 ? static_cast<uint32 *>(QELMM_SafeMalloc(QELMMPool_SVGAShaderText,
                                                                      size))
                            : nullptr;
   // With size 0 the code pointer stays null, and QSVGA3d_CanDefineShader decides whether such a
   // shader is acceptable.
   if (size != 0) {
      memcpy(code, in.TakeBytes(size), size);
   }
   if (!QSVGA3d_CanDefineShader(cmd.shid, cmd.type, cmd.cid, code, size)) {
      if (code != nullptr) {
         // The copy still belongs to this function at this point, and the refusal below leaves it,
         // so the memory has to be released first.
         QELMM_Free(QELMMPool_SVGAShaderText, code);
      }
      REFUSE_IF(TRUE, REPLAY, SVGA_3D_CMD_SHADER_DEFINE);
   }
   const uint32 key = SVGA3dShaderHT_MakeKey(cmd.shid, cmd.type, cmd.cid);
   // The code buffer passes to the shader here, which is why the success path does not free it.
   QSVGA3dShader *shader = QSVGA3d_DefineShader(key, cmd.shid, cmd.type, code, size);
   // Looks the new shader up by its ids to confirm that the key built above leads back to the same
   // entry.
   VERIFY(ReplayFifo_FindShader(cmd.shid, cmd.type, cmd.cid) == shader);
   QSVGA3d_LoadShader(shader, context);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDestroyShader(const void *payload, uint32 bytes)
{
   // The length is compared up front because the reader below is a temporary that cannot be asked
   // afterwards whether it failed. A payload of 11 bytes is refused; one longer than 12 passes and
   // its extra bytes are ignored.
   REFUSE_IF(bytes < sizeof(ShaderCmd), REPLAY, SVGA_3D_CMD_SHADER_DESTROY);
   const ShaderCmd cmd = ReplayPayload(payload, bytes).Take<ShaderCmd>();
   // Must precede ReplayFifo_FindShader, which asserts that the table is live.
   REFUSE_IF(!QSVGA3d_GetState()->shaderTableLive, REPLAY, SVGA_3D_CMD_SHADER_DESTROY);
   // The context itself is not looked up, so a shader left over from a destroyed context can still
   // be destroyed.
   QSVGA3dShader *shader = ReplayFifo_FindShader(cmd.shid, cmd.type, cmd.cid);
   REFUSE_IF(shader == nullptr, REPLAY, SVGA_3D_CMD_SHADER_DESTROY);
   QSVGA3d_DestroyShader(shader, TRUE);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdSetShader(const void *payload, uint32 bytes)
{
   REFUSE_IF(bytes < sizeof(SetShaderCmd), REPLAY, SVGA_3D_CMD_SET_SHADER);
   const SetShaderCmd cmd = ReplayPayload(payload, bytes).Take<SetShaderCmd>();
   QSVGA3dContext *context = ReplayFifo_FindContext(cmd.cid);
   REFUSE_IF(context == nullptr, REPLAY, SVGA_3D_CMD_SET_SHADER);
   // Two checks in turn: types 0 and 7 are outside the protocol and stop here, while type 4 is a
   // protocol type that stops at the next check. Together they keep the index that BindShader uses
   // within the legacy slots.
   REFUSE_IF(cmd.type < 1 || cmd.type > kMaxShaderType, REPLAY, SVGA_3D_CMD_SET_SHADER);
   REFUSE_IF(cmd.type != QSVGA3D_SHADER_TYPE_VERTEX &&
                cmd.type != QSVGA3D_SHADER_TYPE_PIXEL, REPLAY,
             SVGA_3D_CMD_SET_SHADER);
   QSVGA3dShader *shader = nullptr;
   // The invalid id is a valid request: it skips the lookup and unbinds the slot.
   if (cmd.shid != SVGA3D_INVALID_ID) {
      shader = ReplayFifo_GetShader(SVGA_3D_CMD_SET_SHADER, cmd.shid, cmd.type, cmd.cid);
      REFUSE_IF(shader == nullptr, REPLAY, SVGA_3D_CMD_SET_SHADER);
      /* A shader whose first context was destroyed joins the context that binds it. */
      if (shader->loadedCid == SVGA3D_INVALID_ID) {
         // Has to happen before BindShader, which hands the shader's render id to the slot.
         QSVGA3d_LoadShader(shader, context);
      }
   }
   BindShader(context, cmd.type, cmd.shid, shader);
   return REPLAYFIFO_CMD_DONE;
}


/* ---- State commands -------------------------------------------------------- */

uint32
ReplayFifo_CmdSetTransform(const void *payload, uint32 bytes)
{
   return PassOn<QSVGASetTransform, QSVGAContextCmd_SetTransform, SVGA_3D_CMD_SETTRANSFORM>(payload,
                                                                                            bytes);
}


uint32
ReplayFifo_CmdSetZRange(const void *payload, uint32 bytes)
{
   return PassOn<QSVGASetZRange, QSVGAContextCmd_SetZRange, SVGA_3D_CMD_SETZRANGE>(payload, bytes);
}


uint32
ReplayFifo_CmdSetRenderState(const void *payload, uint32 bytes)
{
   return PassOnRecords<QSVGARenderStatePair, QSVGAContextCmd_SetRenderState,
                        SVGA_3D_CMD_SETRENDERSTATE>(payload, bytes);
}


uint32
ReplayFifo_CmdSetRenderTarget(const void *payload, uint32 bytes)
{
   return PassOn<QSVGASetRenderTarget, QSVGAContextCmd_SetRenderTarget,
                 SVGA_3D_CMD_SETRENDERTARGET>(payload, bytes);
}


uint32
ReplayFifo_CmdSetTextureState(const void *payload, uint32 bytes)
{
   return PassOnRecords<QSVGATextureStateEntry, QSVGAContextCmd_SetTextureState,
                        SVGA_3D_CMD_SETTEXTURESTATE>(payload, bytes);
}


uint32
ReplayFifo_CmdSetMaterial(const void *payload, uint32 bytes)
{
   return PassOn<QSVGASetMaterial, QSVGAContextCmd_SetMaterial, SVGA_3D_CMD_SETMATERIAL>(payload,
                                                                                         bytes);
}


uint32
ReplayFifo_CmdSetLightData(const void *payload, uint32 bytes)
{
   return PassOn<QSVGASetLightData, QSVGAContextCmd_SetLightData, SVGA_3D_CMD_SETLIGHTDATA>(payload,
                                                                                            bytes);
}


uint32
ReplayFifo_CmdSetLightEnabled(const void *payload, uint32 bytes)
{
   return PassOn<QSVGASetLightEnabled, QSVGAContextCmd_SetLightEnabled,
                 SVGA_3D_CMD_SETLIGHTENABLED>(payload, bytes);
}


uint32
ReplayFifo_CmdSetViewport(const void *payload, uint32 bytes)
{
   // Shares its payload type with the scissor rectangle command; only the operation and the
   // reported command id tell them apart.
   return PassOn<QSVGASetRect, QSVGAContextCmd_SetViewport, SVGA_3D_CMD_SETVIEWPORT>(payload,
                                                                                     bytes);
}


uint32
ReplayFifo_CmdSetClipPlane(const void *payload, uint32 bytes)
{
   return PassOn<QSVGASetClipPlane, QSVGAContextCmd_SetClipPlane, SVGA_3D_CMD_SETCLIPPLANE>(payload,
                                                                                            bytes);
}


uint32
ReplayFifo_CmdSetShaderConst(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   const QSVGASetShaderConst cmd = in.Take<QSVGASetShaderConst>();
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_SET_SHADER_CONST);
   // Read before TakeBytes consumes the tail. Unlike the record commands, the values are passed on
   // with a length in bytes, not a count, and the operation has to judge that length, including
   // zero.
   const uint32 valueBytes = in.Left();
   return QSVGAContextCmd_SetShaderConst(&cmd, in.TakeBytes(valueBytes), valueBytes);
}


uint32
ReplayFifo_CmdSetScissorRect(const void *payload, uint32 bytes)
{
   return PassOn<QSVGASetRect, QSVGAContextCmd_SetScissorRect, SVGA_3D_CMD_SETSCISSORRECT>(payload,
                                                                                           bytes);
}


/* ---- Reload ---------------------------------------------------------------- */

void
ReplayFifo_ReloadLegacyObjects(void)
{
   QELSTAT_TIME_SCOPE(StReplayFifoReloadLegacyObjects);
   // Without a live context table there is nothing to bring back, and the tables are not walked.
   if (QSVGA3d_GetState()->contextTableLive) {
      LoadLegacyObjects();
   }
}


void
ReplayFifo_RebindLegacyContexts(void)
{
   QELSTAT_TIME_SCOPE(StReplayFifoRebindLegacyContexts);
   // Surfaces, contexts and shaders must be back in the renderer by now, since this pass only
   // looks up their render ids.
   QSVGA3d_ForEachContext(RebindLegacyContext, nullptr);
}
