/*
 * qsvga3dContext.cpp --
 *
 *    Legacy 3D contexts and their shaders (see qsvga3d.h): definition,
 *    loading into the renderer and unloading, destruction, the shader
 *    bindings every context keeps twice (guest shid in the record, the
 *    render-side slot in the state), and the legacy half of a surface's
 *    bindings.
 */
#include "role/svga/qsvga3d.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelMemMgr.h"
#include "public/qelRenderOps.h"
#include "lib/stateFFP/stateFFPTrans.h"
#include "public/qelStatsInfo.h"
#include "role/common/replayError.h"
#include "role/svga/qsvgaDXQuery.h"
#include "public/svga3d_commands.h"

#include <cstring>

// Runs the life of legacy contexts and shaders: define, load into the renderer, unload and
// destroy. Each context keeps a binding twice, as the guest id in its record and as a render-side
// id in its state; unloading a shader empties the state copy and keeps the guest id, so a later
// load can fill the state in again. Changed bindings are marked in the dirty block. A shader can
// be loaded only into a loaded context, and unloading a context first unloads its shaders. Changes
// to a shader or surface reach the contexts through a walk over the context table.
QELSTAT_DEFINE_TIMED(StQSVGALoadContext, "QSVGA_LoadContext");
QELSTAT_DEFINE_TIMED(StQSVGAUnloadContext, "QSVGA_UnloadContext");
QELSTAT_DEFINE_COUNTER(StQSVGADefineContext, "QSVGA_DefineContext");
QELSTAT_DEFINE_COUNTER(StQSVGADestroyContext, "QSVGA_DestroyContext");
QELSTAT_DEFINE_TIMED(StQSVGALoadShader, "QSVGA_LoadShader");
QELSTAT_DEFINE_TIMED(StQSVGAUnloadShader, "QSVGA_UnloadShader");
QELSTAT_DEFINE_COUNTER(StQSVGADefineShader, "QSVGA_DefineShader");
QELSTAT_DEFINE_COUNTER(StQSVGADestroyShader, "QSVGA_DestroyShader");

namespace {

constexpr uint32 kMaxShaderBytes = 262144;
constexpr uint32 kQueryResultBytes = 88;

QSVGA3dState *
State(void)
{
   return const_cast<QSVGA3dState *>(QSVGA3d_GetState());
}

/* A rule of a guest shader broken: "SVGA Driver Error" at the rule's line. */
Bool
ShaderRule(Bool ok, int line)
{
   // Passing ok through lets the callers chain rules with &&, so the first broken rule is reported
   // and the later ones are not evaluated.
   if (!ok) {
      ReplayFifo_Report(REPLAYFIFO_BY_DRIVER, __FILE__, line);
   }
   return ok;
}

template <typename Fn>
void
EachContext(Fn fn)
{
   QSVGA3dState *s = State();
   if (!s->contextTableLive) {
      return;
   }
   // The iterator lives on this call's stack, so walks can nest: unloading a context walks the
   // shaders, and unloading a loaded shader walks the contexts again.
   SVGACacheHTIter it;
   SVGACacheHT_IterBegin(&it, &s->contexts);
   while (SVGACacheHT_IterHasNext(&it, &s->contexts)) {
      fn(static_cast<QSVGA3dContext *>(SVGACacheHT_IterNext(&it, &s->contexts)));
   }
}

template <typename Fn>
void
EachShader(Fn fn)
{
   QSVGA3dState *s = State();
   if (!s->shaderTableLive) {
      return;
   }
   SVGACacheHTIter it;
   SVGACacheHT_IterBegin(&it, &s->shaders);
   while (SVGACacheHT_IterHasNext(&it, &s->shaders)) {
      fn(static_cast<QSVGA3dShader *>(SVGACacheHT_IterNext(&it, &s->shaders)));
   }
}

/* The context's binding of the shader's type names this very shader. */
Bool
BindsShader(const QSVGA3dContext *context, const QSVGA3dShader *shader)
{
   // shaderId holds a bare shader id, so the context's own cid completes the key. With shaderId[1]
   // = 2, context 3 forms 0x10030002 and context 4 forms 0x10040002, which is why at most one
   // context matches a shader.
   uint32 shid = context->shaderId[shader->type];
   return shid != SVGA3D_INVALID_ID &&
          SVGA3dShaderHT_MakeKey(shid, shader->type, context->cid) == shader->key;
}

uint32
KeyContext(uint32 key)
{
   // The mask drops the type bits above the cid: 0x10030002 >> 16 is 0x1003, and & 0xFFF leaves 3.
   return (key >> 16) & QSVGA3D_SHADER_KEY_MAX_CID;
}

}  // namespace


/* ---- Contexts -------------------------------------------------------------- */

void
QSVGA3d_InitContext(QSVGA3dContext *context, uint32 cid)
{
   // A new record is not cleared by the table. Zero is an ordinary id to this code, so after the
   // memset the id fields need all-ones to read as empty.
   memset(context, 0, sizeof *context);
   context->renderId = QELRENDEROPS_INVALID_ID;
   context->cid = cid;
   QEL3dContext_MarkAllDirty(&context->dirty);
   QEL3dContext_InitState(&context->state);
   for (uint32 &sid : context->rtSid) {
      sid = SVGA3D_INVALID_ID;
   }
   for (uint32 &sid : context->textureSid) {
      sid = SVGA3D_INVALID_ID;
   }
   for (uint32 &shid : context->shaderId) {
      shid = SVGA3D_INVALID_ID;
   }
   for (uint32 &sid : context->extraSid) {
      sid = SVGA3D_INVALID_ID;
   }
   context->queryRenderId = QELRENDEROPS_INVALID_ID;
}


QSVGA3dContext *
QSVGA3d_DefineContext(uint32 cid)
{
   QELSTAT_INC(StQSVGADefineContext);
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(cid != SVGA3D_INVALID_ID);
   VERIFY(QSVGA3d_CanAddContext());
   QSVGA3dContext *context = QSVGA3d_AddContext(cid);
   QSVGA3d_InitContext(context, cid);
   QSVGA3d_NoteContextDefined();
   return context;
}


Bool
QSVGA3d_LoadContext(uint32 cid)
{
   QELSTAT_TIME_SCOPE(StQSVGALoadContext);
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(QELRenderOps_GetQELCap(QEL_CAP_FULL_3D));
   QSVGA3dContext *context = QSVGA3d_LookupContext(cid);
   VERIFY(context != NULL && context->cid == cid && context->renderId == QELRENDEROPS_INVALID_ID);

   uint32 renderId = QELRenderOps_DefineContext(FALSE);
   if (renderId == QELRENDEROPS_INVALID_ID) {
      // No field has changed yet, so the context is still unloaded and the call can be repeated.
      return FALSE;
   }
   context->renderId = renderId;
   State()->loadedContexts++;

   for (uint32 type = QSVGA3D_SHADER_TYPE_VERTEX; type <= QSVGA3D_SHADER_TYPE_PIXEL; type++) {
      if (context->shaderId[type] == SVGA3D_INVALID_ID) {
         continue;
      }
      QSVGA3dShader *shader = QSVGA3d_LookupShader(context->shaderId[type], type, cid);
      if (shader != NULL) {
         VERIFY(shader->shid == context->shaderId[type] && shader->type == type);
         // The slot takes the shader's current render id, which is all-ones until
         // QSVGA3d_LoadShader runs, along with its size and bytecode.
         QSVGA3d_SetShaderSlot(context, type, shader->renderId, shader->size, shader->bytecode);
      } else {
         VERIFY(context->state.shaders[type - 1].id == SVGA3D_INVALID_ID);
      }
   }
   // The new render-side context has received none of the state, so everything is marked for
   // sending and nothing counts as validated.
   QEL3dContext_MarkAllDirty(&context->dirty);
   context->validBits = 0;
   context->rtValidMask = 0;
   context->textureValidMask = 0;
   return TRUE;
}


void
QSVGA3d_UnloadContext(uint32 cid)
{
   QELSTAT_TIME_SCOPE(StQSVGAUnloadContext);
   ASSERT(QSVGA_IsGLLocked());
   QSVGA3dContext *context = QSVGA3d_LookupContext(cid);
   VERIFY(context != NULL);
   if (context->renderId == QELRENDEROPS_INVALID_ID) {
      return;
   }
   VERIFY(context->cid == cid);
   /* Its queries are read back while the render-side context still exists. */
   QSVGADX_UnloadQueriesOfLegacyContext(cid);

   if (context->queryActive && context->queryRenderId != QELRENDEROPS_INVALID_ID) {
      uint8 result[kQueryResultBytes] = {};
      QELRenderOps_EndQuery(context->queryRenderId);
      QELRenderOps_GetQueryResult(context->queryRenderId, result);
      QELRenderOps_DestroyQuery(context->queryRenderId);
      context->queryRenderId = QELRENDEROPS_INVALID_ID;
      memcpy(&context->queryResult, result, sizeof context->queryResult);
   } else {
      VERIFY(context->queryRenderId == QELRENDEROPS_INVALID_ID);
   }

   // The shaders must go while the render-side context exists, since QSVGA3d_UnloadShader passes
   // its id to the renderer. The test is on loadedCid, the actual holder, not on the cid in the
   // key.
   EachShader([cid](QSVGA3dShader *shader) {
      if (shader->loadedCid == cid) {
         QSVGA3d_UnloadShader(shader);
      }
   });
   VERIFY(context->loadedShaderCount == 0);

   QELRenderOps_DestroyContext(context->renderId);
   context->renderId = QELRENDEROPS_INVALID_ID;
   VERIFY(State()->loadedContexts != 0);
   State()->loadedContexts--;
}


void
QSVGA3d_DestroyContext(uint32 cid)
{
   QELSTAT_INC(StQSVGADestroyContext);
   ASSERT(QSVGA_IsGLLocked());
   QSVGA3dContext *context = QSVGA3d_LookupContext(cid);
   VERIFY(context != NULL);
   // Unloads the context's shaders as well, but they stay defined in the shader table.
   QSVGA3d_UnloadContext(cid);
   for (uint32 &sid : context->rtSid) {
      if (sid == SVGA3D_INVALID_ID) {
         continue;
      }
      QSVGASurface *surface = QSVGASurface_Find(sid);
      // sid is a reference into rtSid, so this empties the slot, after the old value has served
      // the lookup. A surface bound in two slots gets QSVGASurface_RemoveRTBinding twice, once per
      // slot.
      sid = SVGA3D_INVALID_ID;
      if (surface != NULL) {
         QSVGASurface_RemoveRTBinding(surface);
      }
   }
   QEL3dContext_Init(&context->state);
   QSVGA3d_RemoveContext(cid);
}


void
QSVGA3d_UnloadAllContexts(void)
{
   ASSERT(QSVGA_IsGLLocked());
   EachContext([](QSVGA3dContext *context) { QSVGA3d_UnloadContext(context->cid); });
   VERIFY(State()->loadedContexts == 0);
}


void
QSVGA3d_DestroyAllContexts(void)
{
   ASSERT(QSVGA_IsGLLocked());
   /* Removing the record just returned is allowed during the walk. */
   EachShader([](QSVGA3dShader *shader) { QSVGA3d_DestroyShader(shader, TRUE); });
   // Contexts go after the shaders, whose destruction still looks up the holding context and
   // clears bindings in it.
   EachContext([](QSVGA3dContext *context) { QSVGA3d_DestroyContext(context->cid); });
}


void
QSVGA3d_ForEachContext(void (*fn)(QSVGA3dContext *context, void *data), void *data)
{
   EachContext([fn, data](QSVGA3dContext *context) { fn(context, data); });
}


/* ---- Shaders --------------------------------------------------------------- */

Bool
QSVGA3d_ValidateShader(uint32 shid, uint32 type, uint32 size)
{
   // Stops at the first broken rule. Sizes 0 and 262148 fail the range, 6 fails the multiple of 4,
   // and 262144 is the largest that passes.
   return ShaderRule(type == QSVGA3D_SHADER_TYPE_VERTEX || type == QSVGA3D_SHADER_TYPE_PIXEL,
                     __LINE__) &&
          ShaderRule(size >= 1 && size <= kMaxShaderBytes, __LINE__) &&
          ShaderRule(size % 4 == 0, __LINE__) &&
          ShaderRule(shid != SVGA3D_INVALID_ID, __LINE__);
}


Bool
QSVGA3d_CanDefineShader(uint32 shid, uint32 type, uint32 cid, const uint32 *bytecode,
                        uint32 size)
{
   ASSERT(QSVGA_IsGLLocked());
   const QSVGA3dState *s = QSVGA3d_GetState();
   // The order matters: the earlier rules make type - 1 either 0 or 1 and the size a non-zero
   // multiple of 4 before the translator gets the bytecode. The budget is summed in 64 bits; with
   // 8,388,604 bytes in use, a shader of 8 bytes makes 8,388,612 and is refused.
   return QSVGA3d_ValidateShader(shid, type, size) &&
          ShaderRule(SVGA3dShaderHT_MakeKey(shid, type, cid) != QSVGA3D_NO_KEY, __LINE__) &&
          ShaderRule(QSVGA3d_CanAddShader(), __LINE__) &&
          ShaderRule((int64)s->shaderBytes + size <= QSVGA3D_SHADER_MAX_BYTES, __LINE__) &&
          ShaderRule(StateFFPTrans_CheckShader(type - 1, bytecode, size), __LINE__);
}


QSVGA3dShader *
QSVGA3d_DefineShader(uint32 key, uint32 shid, uint32 type, uint32 *bytecode, uint32 size)
{
   QELSTAT_INC(StQSVGADefineShader);
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(type == QSVGA3D_SHADER_TYPE_VERTEX || type == QSVGA3D_SHADER_TYPE_PIXEL);
   VERIFY(shid != SVGA3D_INVALID_ID && State()->shaderBytes >= 0);
   // Rebuilds the key from its parts with the cid taken out of it, so a key that disagrees with
   // shid or type stops here.
   VERIFY(key == SVGA3dShaderHT_MakeKey(shid, type, KeyContext(key)));
   VERIFY(QSVGA3d_LookupShaderByKey(key) == NULL);
   VERIFY(QSVGA3d_CanDefineShader(shid, type, KeyContext(key), bytecode, size));

   QSVGA3d_AccountShader(type, (int32)size);
   QSVGA3dShader *shader = QSVGA3d_AddShader(key);
   // Every field is set, as the record arrives uncleared. The shader starts unloaded, and bytecode
   // belongs to it from here until QSVGA3d_DestroyShader frees it.
   shader->key = key;
   shader->shid = shid;
   shader->renderId = QELRENDEROPS_INVALID_ID;
   shader->type = type;
   shader->loadedCid = SVGA3D_INVALID_ID;
   shader->size = size;
   shader->bytecode = bytecode;
   QSVGA3d_NoteShaderDefined();
   return shader;
}


void
QSVGA3d_LoadShader(QSVGA3dShader *shader, QSVGA3dContext *context)
{
   QELSTAT_TIME_SCOPE(StQSVGALoadShader);
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(shader != NULL && context != NULL);
   VERIFY(shader->loadedCid != context->cid);
   VERIFY(context->renderId != QELRENDEROPS_INVALID_ID);
   // A shader is loaded in one render-side context at a time, so it leaves the old one first.
   if (shader->loadedCid != SVGA3D_INVALID_ID) {
      QSVGA3d_UnloadShader(shader);
      VERIFY(shader->loadedCid == SVGA3D_INVALID_ID);
   }
   VERIFY(shader->size % 4 == 0 && shader->renderId == QELRENDEROPS_INVALID_ID);
   VERIFY(QELRenderOps_GetContextState(context->renderId) != 0);

   // The renderer is given shader types counted from 0: vertex is 0 and pixel 1. The guest's
   // shader id doubles as the render id.
   QELRenderOps_DefineShader(context->renderId, shader->shid, shader->type - 1, shader->size,
                             shader->bytecode);
   shader->renderId = shader->shid;
   VERIFY(shader->renderId != QELRENDEROPS_INVALID_ID);
   shader->loadedCid = context->cid;
   QSVGA3d_UpdateShaderBindings(shader, shader->renderId, shader->size, shader->bytecode);
   context->loadedShaderCount++;
   State()->loadedShaders++;
}


void
QSVGA3d_UnloadShader(QSVGA3dShader *shader)
{
   QELSTAT_TIME_SCOPE(StQSVGAUnloadShader);
   ASSERT(QSVGA_IsGLLocked());
   if (shader->renderId == QELRENDEROPS_INVALID_ID) {
      VERIFY(shader->loadedCid == SVGA3D_INVALID_ID);
      return;
   }
   // Bound slots are emptied before the renderer drops the shader. The guest id in shaderId stays,
   // which lets a later load find the slot again through BindsShader.
   QSVGA3d_UpdateShaderBindings(shader, SVGA3D_INVALID_ID, 0, NULL);
   QSVGA3dContext *context = QSVGA3d_LookupContext(shader->loadedCid);
   VERIFY(context != NULL && context->renderId != QELRENDEROPS_INVALID_ID);
   VERIFY(QELRenderOps_GetContextState(context->renderId) != 0);
   QELRenderOps_DestroyShader(context->renderId, shader->renderId, shader->type - 1);

   shader->renderId = QELRENDEROPS_INVALID_ID;
   shader->loadedCid = SVGA3D_INVALID_ID;
   VERIFY(context->loadedShaderCount != 0 && State()->loadedShaders != 0);
   context->loadedShaderCount--;
   State()->loadedShaders--;
   EachContext([](QSVGA3dContext *c) { c->validBits &= ~QSVGA3D_VALID_SHADERS; });
}


void
QSVGA3d_DestroyShader(QSVGA3dShader *shader, Bool clearBindings)
{
   QELSTAT_INC(StQSVGADestroyShader);
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(shader != NULL);
   VERIFY(shader->type == QSVGA3D_SHADER_TYPE_VERTEX || shader->type == QSVGA3D_SHADER_TYPE_PIXEL);
   VERIFY(shader->shid != SVGA3D_INVALID_ID && State()->shaderBytes >= 0);
   QSVGA3d_UnloadShader(shader);
   VERIFY(shader->renderId == QELRENDEROPS_INVALID_ID);
   // With FALSE the contexts keep the guest shader id, so a shader defined later under the same
   // key is bound again when it loads.
   if (clearBindings) {
      QSVGA3d_ClearShaderBindings(shader);
   }
   QSVGA3d_AccountShader(shader->type, -(int32)shader->size);
   QELMM_Free(QELMMPool_SVGAShaderText, shader->bytecode);
   shader->bytecode = NULL;
   QSVGA3d_RemoveShader(shader->key);
}


void
QSVGA3d_UnloadAllShaders(void)
{
   ASSERT(QSVGA_IsGLLocked());
   EachShader([](QSVGA3dShader *shader) {
      VERIFY(shader != NULL);
      QSVGA3d_UnloadShader(shader);
   });
}


void
QSVGA3d_SetShaderSlot(QSVGA3dContext *context, uint32 type, uint32 renderId, uint32 size,
                      const uint32 *bytecode)
{
   VERIFY(type >= 1 && type <= QEL3D_NUM_SHADER_SLOTS);
   VERIFY(size % 4 == 0);
   QEL3dShaderBinding &slot = context->state.shaders[type - 1];
   slot.id = renderId;
   slot.length = size;
   slot.bytecode = bytecode;
   context->dirty.flags |= QEL3D_DIRTY_SHADERS;
   // Bit type - 1 marks the slot: pixel, type 2, sets 0x2.
   context->dirty.shaderMask |= (uint8)(1u << (type - 1));
}


void
QSVGA3d_UpdateShaderBindings(const QSVGA3dShader *shader, uint32 renderId, uint32 size,
                             const uint32 *bytecode)
{
   EachContext([=](QSVGA3dContext *context) {
      if (BindsShader(context, shader)) {
         QSVGA3d_SetShaderSlot(context, shader->type, renderId, size, bytecode);
      }
   });
}


void
QSVGA3d_ClearShaderBindings(const QSVGA3dShader *shader)
{
   EachContext([shader](QSVGA3dContext *context) {
      if (BindsShader(context, shader)) {
         // Drops the guest id too, unlike QSVGA3d_UnloadShader, so loading a shader later does not
         // restore the binding.
         context->shaderId[shader->type] = SVGA3D_INVALID_ID;
         QSVGA3d_SetShaderSlot(context, shader->type, SVGA3D_INVALID_ID, 0, NULL);
      }
   });
}


/* ---- Surface bindings ------------------------------------------------------ */

void
QSVGA3d_UnbindSurface(uint32 sid)
{
   // sid must be a real id: empty slots hold all-ones and would match it.
   EachContext([sid](QSVGA3dContext *context) {
      for (uint32 type = 0; type < QEL3D_NUM_RENDER_TARGETS; type++) {
         if (context->rtSid[type] != sid) {
            continue;
         }
         context->rtSid[type] = SVGA3D_INVALID_ID;
         context->state.renderTargets[type].sid = QELRENDEROPS_INVALID_ID;
         context->dirty.flags |= QEL3D_DIRTY_RENDERTARGETS;
         // Done per slot, so QSVGASurface_RemoveRTBinding runs once for each target that named the
         // surface; a sid without a surface just has its slot emptied.
         QSVGASurface *surface = QSVGASurface_Find(sid);
         if (surface != NULL) {
            QSVGASurface_RemoveRTBinding(surface);
         }
      }
      for (uint32 stage = 0; stage < QEL3D_NUM_TEXTURE_STAGES; stage++) {
         if (context->textureSid[stage] != sid) {
            continue;
         }
         context->textureSid[stage] = SVGA3D_INVALID_ID;
         context->state.textureStages[stage][QEL3dTS::BIND_TEXTURE] = SVGA3D_INVALID_ID;
         // A texture change is marked at three levels: the general texture stage flag, the flag of
         // this stage, and the bit of the one state within the stage.
         context->dirty.flags |= QEL3D_DIRTY_TEXTURESTAGES | QEL3D_DIRTY_TEXTURE_STAGE(stage);
         context->dirty.textureStageMask[stage] |= 1ull << QEL3dTS::BIND_TEXTURE;
      }
      for (uint32 i = 0; i < QEL3D_NUM_VERTEX_STREAMS; i++) {
         if (context->extraSid[i] == sid) {
            context->extraSid[i] = SVGA3D_INVALID_ID;
            context->state.vertexStreams[i].sid = SVGA3D_INVALID_ID;
            context->dirty.flags |= QEL3D_DIRTY_VERTEXSTREAMS;
         }
      }
   });
}


void
QSVGA3d_RebindSurface(uint32 sid, uint32 renderId)
{
   // Rewrites the render-side ids alone; the guest sids stay, so the same slots match again on a
   // later call with another renderId.
   EachContext([sid, renderId](QSVGA3dContext *context) {
      for (uint32 type = 0; type < QEL3D_NUM_RENDER_TARGETS; type++) {
         if (context->rtSid[type] == sid) {
            context->state.renderTargets[type].sid = renderId;
            context->dirty.flags |= QEL3D_DIRTY_RENDERTARGETS;
         }
      }
      for (uint32 stage = 0; stage < QEL3D_NUM_TEXTURE_STAGES; stage++) {
         if (context->textureSid[stage] == sid) {
            context->state.textureStages[stage][QEL3dTS::BIND_TEXTURE] = renderId;
            context->dirty.flags |= QEL3D_DIRTY_TEXTURESTAGES | QEL3D_DIRTY_TEXTURE_STAGE(stage);
            context->dirty.textureStageMask[stage] |= 1ull << QEL3dTS::BIND_TEXTURE;
         }
      }
      for (uint32 i = 0; i < QEL3D_NUM_VERTEX_STREAMS; i++) {
         if (context->extraSid[i] == sid) {
            context->state.vertexStreams[i].sid = renderId;
            context->dirty.flags |= QEL3D_DIRTY_VERTEXSTREAMS;
         }
      }
   });
}


uint32
QSVGA3d_CountRTBindings(uint32 sid)
{
   uint32 n = 0;
   EachContext([sid, &n](QSVGA3dContext *context) {
      for (uint32 bound : context->rtSid) {
         // Counts slots, not contexts: a surface in two targets of one context and one target of
         // another gives 3.
         n += bound == sid ? 1 : 0;
      }
   });
   return n;
}


void
QSVGA3d_ClearRTValidBits(uint32 sid, Bool single)
{
   Bool done = FALSE;
   EachContext([sid, single, &done](QSVGA3dContext *context) {
      for (uint32 type = 0; type < QEL3D_NUM_RENDER_TARGETS && !done; type++) {
         if (context->rtSid[type] == sid) {
            context->validBits &= ~QSVGA3D_VALID_RENDERTARGETS;
            context->rtValidMask &= ~(1u << type);
            // With single TRUE the first match sets done, and the walk goes on without touching
            // further slots or contexts. With FALSE done stays FALSE and every match is cleared.
            done = single;
         }
      }
   });
}


/* ---- Statistics ------------------------------------------------------------ */

uint32
SVGA_ContextsLoaded(void)
{
   return QSVGA3d_GetState()->loadedContexts;
}


int32
SVGA_ShaderUsageBytes(void)
{
   // Covers defined shaders, loaded or not; QSVGA3d_DefineShader and QSVGA3d_DestroyShader move
   // it, unloading does not.
   return QSVGA3d_GetState()->shaderBytes;
}
