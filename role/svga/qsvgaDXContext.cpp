/*
 * qsvgaDXContext.cpp --
 *
 *    DX contexts (see qsvgaDXContext.h).
 */
#include "role/svga/qsvgaDXContext.h"

#include "base/util.h"
#include "main/qelThread.h"
#include "public/qelRenderOps.h"
#include "public/qelStatsInfo.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXQuery.h"
#include "public/svga3d_commands.h"

#include <cstring>

// Keeps one record per DX context id in an object cache and manages its life: define, load,
// unload, destroy. Each record holds the guest's object ids beside a render-side state with dirty
// marks; the setters here change only the render side and mark what changed. A context is defined
// without a renderer context; loading creates one and asks for everything to be sent again, and
// unloading drops it but keeps the guest's bindings. Clearing valid bits makes the next
// preparation redo those steps. When a surface gets a new render id or goes away, a walk over the
// contexts patches the bindings that name it.
QELSTAT_DEFINE_TIMED(LoadContext, "SVGA_LoadContext");
QELSTAT_DEFINE_TIMED(UnloadContext, "SVGA_UnloadContext");
QELSTAT_DEFINE_COUNTER(FetchContext, "SVGA_FetchContext");
QELSTAT_DEFINE_COUNTER(EvictContext, "SVGA_EvictContext");

namespace {

/* Clearing any of these asks for a re-check of every shader stage. */
constexpr uint32 kShaderRecheckBits = QSVGADX_VALID_SHADER | QSVGADX_VALID_CS_SHADER;

// The cache hands out untyped storage that is cast to QSVGADXContext, so a field added to the
// struct must still fit the cache's record size.
static_assert(sizeof(QSVGADXContext) <= 24456, "a DX context fits its cache's record");

SVGAObjectCache *
Contexts(void)
{
   return QSVGADX_GetCache(QSVGADX_CACHE_CONTEXT);
}

Bool
DXEnabled(void)
{
   return QSVGA3d_GetState()->dxEnabled;
}

// Zero is not the empty mark in these arrays; SVGA3D_INVALID_ID is. The zeroing in
// QSVGADX_InitContext is therefore not enough for id fields.
void
FillIds(uint32 *ids, size_t count)
{
   for (size_t i = 0; i < count; i++) {
      ids[i] = SVGA3D_INVALID_ID;
   }
}

// Takes a real array only: with a pointer, sizeof would give the size of the pointer and the count
// would be wrong.
#define FILL_IDS(a) FillIds((a), sizeof(a) / sizeof((a)[0]))

} // namespace


// An id out of range or an uninitialised DX state gives NULL, the same answer as an absent
// context, so callers need one check only.
QSVGADXContext *
QSVGADX_LookupContext(uint32 cid)
{
   QELSTAT_INC(FetchContext);
   ASSERT(QSVGA_IsGLLocked());
   if (!QSVGADX_IsInitialized() || cid > QSVGADX_MAX_CONTEXT_ID) {
      return nullptr;
   }
   auto *context = (QSVGADXContext *)SVGAObjectCache_Lookup(Contexts(), cid);
   ASSERT(context == nullptr || context->cid == cid);
   return context;
}


// The order matters: the memset comes first, then the shared state initialiser, then every
// guest-side id is set to the invalid id. A new id field needs its own line here, or it starts out
// naming object 0.
void
QSVGADX_InitContext(QSVGADXContext *context, uint32 cid)
{
   memset(context, 0, sizeof *context);
   context->cid = cid;
   context->renderId = QELRENDEROPS_INVALID_ID;
   QEL3dDXContext_MarkAllDirty(&context->dirty);
   QEL3dDXContext_InitState(&context->state);
   VERIFY(context->state.predication.queryId == SVGA3D_INVALID_ID);
   for (QSVGADXStageBindings &b : context->bindings) {
      b.shaderId = SVGA3D_INVALID_ID;
      FILL_IDS(b.cbSurfaceId);
      FILL_IDS(b.samplerId);
      FILL_IDS(b.srViewId);
   }
   context->elementLayoutId = SVGA3D_INVALID_ID;
   FILL_IDS(context->vertexBufferSid);
   context->indexBufferSid = SVGA3D_INVALID_ID;
   context->blendStateId = SVGA3D_INVALID_ID;
   context->depthStencilStateId = SVGA3D_INVALID_ID;
   context->rasterizerStateId = SVGA3D_INVALID_ID;
   context->depthStencilViewId = SVGA3D_INVALID_ID;
   FILL_IDS(context->renderTargetViewId);
   FILL_IDS(context->uaViewId);
   FILL_IDS(context->csUaViewId);
   FILL_IDS(context->soTargetSid);
   context->streamOutputId = SVGA3D_INVALID_ID;
   FILL_IDS(context->activeQueryId);
   context->predicateQueryId = SVGA3D_INVALID_ID;
}


Bool
QSVGADX_CanDefineContext(uint32 cid)
{
   return QSVGADX_IsInitialized() && cid <= QSVGADX_MAX_CONTEXT_ID &&
          QSVGADX_LookupContext(cid) == nullptr && SVGAObjectCache_HasRoom(Contexts());
}


QSVGADXContext *
QSVGADX_DefineContext(uint32 cid)
{
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(DXEnabled());
   VERIFY(QSVGADX_CanDefineContext(cid));
   auto *context = (QSVGADXContext *)SVGAObjectCache_Add(Contexts(), cid);
   QSVGADX_InitContext(context, cid);
   SVGAObjectCache_NoteDefine(Contexts());
   return context;
}


// Asks for a re-check of the shaders and constant buffers only. It leaves context->dirty alone,
// which is why QSVGADX_LoadContext marks that record separately.
void
QSVGADX_MarkAllDirty(QSVGADXContext *context)
{
   context->shaderRecheck = QSVGADX_ALL_SHADER_TYPES;
   context->cbRebindStages = QSVGADX_ALL_SHADER_TYPES;
   for (uint32 &slots : context->cbRebindSlots) {
      slots = 0xFFFF;
   }
   // The loop also filled entry 0, but the arrays are indexed by shader type 1 to 6 and entry 0
   // belongs to none.
   context->cbRebindSlots[0] = 0;
}


// Safe to repeat: with a render side present it only sets the context bit again and keeps the
// other valid bits. Otherwise it creates the renderer's context, and a refusal leaves the record
// unloaded.
Bool
QSVGADX_LoadContext(QSVGADXContext *context)
{
   QELSTAT_TIME_SCOPE(LoadContext);
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(DXEnabled());
   if (context->renderId != QELRENDEROPS_INVALID_ID) {
      context->validBits |= QSVGADX_VALID_CONTEXT;
      return TRUE;
   }
   uint32 renderId = QELRenderOps_DefineContext(TRUE);
   /* Every context of the renderer is taken. */
   RULE(renderId != QELRENDEROPS_INVALID_ID, DRIVER);
   context->renderId = renderId;
   QSVGADX_NoteContextLoaded(+1);
   // The new renderer context has seen none of the bindings, so the whole state counts as changed.
   // No preparation step can have been valid without a render side, hence the check that validBits
   // is 0.
   QEL3dDXContext_MarkAllDirty(&context->dirty);
   VERIFY(context->validBits == 0);
   context->validBits = QSVGADX_VALID_CONTEXT;
   QSVGADX_MarkAllDirty(context);
   return TRUE;
}


// Does nothing for a context that is not loaded. The guest-side ids stay, so a later load and
// preparation can build the render side again from them.
void
QSVGADX_UnloadContext(QSVGADXContext *context)
{
   QELSTAT_TIME_SCOPE(UnloadContext);
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(DXEnabled());
   if (context->renderId == QELRENDEROPS_INVALID_ID) {
      VERIFY((context->validBits & QSVGADX_VALID_CONTEXT) == 0);
      return;
   }
   // The queries go while the renderer's context still exists and renderId still names it.
   QSVGADX_UnloadQueriesOfContext(context->cid);
   QELRenderOps_DestroyContext(context->renderId);
   context->renderId = QELRENDEROPS_INVALID_ID;
   context->validBits = 0;
   QSVGADX_MarkAllDirty(context);
   QSVGADX_NoteContextLoaded(-1);
}


// The caller must have removed the context's queries first. The record is invalid once this
// returns, as its cache entry is gone.
void
QSVGADX_DestroyContext(QSVGADXContext *context, Bool flag)
{
   QELSTAT_INC(EvictContext);
   ASSERT(QSVGA_IsGLLocked());
   UNUSED_PARAM(flag);
   VERIFY(DXEnabled());
   VERIFY(!QSVGADX_ContextHasQueries(context->cid));
   // The current-context pointer must not outlive the record, or QSVGADX_ClearCurContextValidBits
   // would write to a removed entry.
   if (QSVGADX_GetCurrentContext() == context) {
      QSVGADX_SetCurrentContext(nullptr);
      QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_Nop), FALSE);
   }
   QSVGADX_UnloadContext(context);
   SVGAObjectCache_Remove(Contexts(), context->cid);
}


// Walks the cache's table directly instead of looking up each id, so the visits do not count as
// fetches. The data pointer is only passed through to fn.
void
QSVGADX_ForEachContext(void (*fn)(QSVGADXContext *context, void *data), void *data)
{
   ASSERT(QSVGA_IsGLLocked());
   if (!QSVGADX_IsInitialized()) {
      return;
   }
   const SVGACacheHT *table = &Contexts()->table;
   SVGACacheHTIter it;
   SVGACacheHT_IterBegin(&it, table);
   while (SVGACacheHT_IterHasNext(&it, table)) {
      fn((QSVGADXContext *)SVGACacheHT_IterNext(&it, table), data);
   }
}


void
QSVGADX_UnloadAllContexts(void)
{
   ASSERT(QSVGA_IsGLLocked());
   if (!QSVGADX_HasDXContextCap()) {
      return;
   }
   VERIFY(DXEnabled());
   QSVGADX_ForEachContext([](QSVGADXContext *c, void *) { QSVGADX_UnloadContext(c); },
                          nullptr);
}


// Clearing a bit alone makes the step run again, but the shader and constant-buffer steps also
// consult their own masks. Those are refilled here, since otherwise the constant-buffer step would
// run and find nothing to do. For example, clearing QSVGADX_VALID_SHADER_CONSTANTS sets
// cbRebindStages to 0x7E and the slot masks of types 1 to 6 to 0xFFFF.
void
QSVGADX_ClearContextValidBits(QSVGADXContext *context, uint32 mask)
{
   context->validBits &= ~mask;
   if (mask & kShaderRecheckBits) {
      context->shaderRecheck = QSVGADX_ALL_SHADER_TYPES;
   }
   if (mask & QSVGADX_VALID_SHADER_CONSTANTS) {
      context->cbRebindStages = QSVGADX_ALL_SHADER_TYPES;
      for (uint32 t = 1; t < 7; t++) {
         context->cbRebindSlots[t] = 0xFFFF;
      }
   }
}


void
QSVGADX_ClearCurContextValidBits(uint32 mask)
{
   ASSERT(QSVGA_IsGLLocked());
   QSVGADXContext *context = QSVGADX_GetCurrentContext();
   if (context != nullptr) {
      QSVGADX_ClearContextValidBits(context, mask);
   }
}


void
QSVGADX_ClearAllContextsValidBits(uint32 mask)
{
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(mask <= QSVGADX_VALID_ALL);
   if (!QSVGADX_HasDXContextCap()) {
      return;
   }
   QSVGADX_ForEachContext(
      [](QSVGADXContext *c, void *m) { QSVGADX_ClearContextValidBits(c, *(uint32 *)m); },
      &mask);
}


// TRUE when there are no contexts at all. The walk has no early exit, so the probe keeps its
// result once a match is found.
Bool
QSVGADX_NoContextHasValidBits(uint32 mask)
{
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(mask <= QSVGADX_VALID_ALL);
   if (!QSVGADX_HasDXContextCap()) {
      return TRUE;
   }
   struct Probe {
      uint32 mask;
      Bool any;
   } probe = { mask, FALSE };
   QSVGADX_ForEachContext(
      [](QSVGADXContext *c, void *d) {
         auto *p = (Probe *)d;
         p->any = p->any || (c->validBits & p->mask) != 0;
      },
      &probe);
   return !probe.any;
}


/* ---- Render-side bindings -------------------------------------------- */

namespace {

// Guest shader types count from 1 and render-side stages from 0: type 1 is stage 0. Type 0 would
// wrap around, so it is rejected first.
uint32
Stage(uint32 type)
{
   VERIFY(type >= 1 && type <= QEL3DDX_NUM_STAGES);
   return type - 1;
}

// The dirty record has levels: a flag for the kind of state, a mask of stages, and slot masks per
// stage. Callers set the slot mask themselves; this sets the two levels above it.
void
MarkConstantBuffer(QSVGADXContext *context, uint32 stage)
{
   context->dirty.flags |= QEL3DDX_DIRTY_CONSTANT_BUFFERS;
   context->dirty.constantBufferStages |= (uint8)(1u << stage);
}

} // namespace


// Here sid is the renderer's id, not the guest's. An unchanged id marks nothing, and the offset
// and size stay as they are.
void
QSVGADX_SetConstantBufferSurface(QSVGADXContext *context, uint32 type, uint32 slot, uint32 sid)
{
   uint32 stage = Stage(type);
   VERIFY(slot < QSVGADX_NUM_CB_SLOTS);
   QEL3dDXConstantBuffer &cb = context->state.stages[stage].constantBuffers[slot];
   if (cb.sid != sid) {
      cb.sid = sid;
      context->dirty.stages[stage].constantBufferMask |= (uint16)(1u << slot);
      MarkConstantBuffer(context, stage);
   }
}


// Offsets have a slot mask of their own, so a change of offset alone is not recorded as a new
// buffer.
void
QSVGADX_SetConstantBufferOffset(QSVGADXContext *context, uint32 type, uint32 slot,
                                uint32 offset)
{
   uint32 stage = Stage(type);
   VERIFY(slot < QSVGADX_NUM_CB_SLOTS);
   QEL3dDXConstantBuffer &cb = context->state.stages[stage].constantBuffers[slot];
   if (cb.offset != offset) {
      cb.offset = offset;
      context->dirty.stages[stage].constantBufferOffsetMask |= (uint16)(1u << slot);
      MarkConstantBuffer(context, stage);
   }
}


// Surface and size share one mask and the offset uses the other. If only the offset moves from 0
// to 256, just the offset mask gets the slot's bit.
void
QSVGADX_SetConstantBuffer(QSVGADXContext *context, uint32 type, uint32 slot, uint32 sid,
                          uint32 offset, uint32 size)
{
   uint32 stage = Stage(type);
   VERIFY(slot < QSVGADX_NUM_CB_SLOTS);
   QEL3dDXConstantBuffer &cb = context->state.stages[stage].constantBuffers[slot];
   if (cb.sid != sid || cb.size != size) {
      cb.sid = sid;
      cb.size = size;
      context->dirty.stages[stage].constantBufferMask |= (uint16)(1u << slot);
      MarkConstantBuffer(context, stage);
   }
   QSVGADX_SetConstantBufferOffset(context, type, slot, offset);
}


// Marks the slot dirty even when the view is the same, so a caller that wants to avoid that
// compares first, as PrepareSRViews does. The mask is split into 64-bit words: slot 70 is bit 6 of
// word 1.
void
QSVGADX_SetShaderResource(QSVGADXContext *context, uint32 type, uint32 slot, uint32 viewId)
{
   uint32 stage = Stage(type);
   VERIFY(slot < QSVGADX_NUM_SR_VIEWS);
   context->state.stages[stage].shaderResources[slot] = viewId;
   context->dirty.stages[stage].shaderResourceMask[slot / 64] |= 1ull << (slot % 64);
   context->dirty.flags |= QEL3DDX_DIRTY_SHADER_RESOURCES;
   context->dirty.shaderResourceStages |= (uint8)(1u << stage);
}


// Each call stores one interface, the one at index, and the total count; the other entries keep
// their values. A count of 0 removes them all without reading instanceData, and marks nothing if
// there were none.
void
QSVGADX_SetShaderIface(QSVGADXContext *context, uint32 type, uint32 count, uint32 index,
                       uint32 classId, const uint32 *instanceData)
{
   uint32 stage = Stage(type);
   VERIFY(count <= QEL3DDX_MAX_INTERFACES);
   QEL3dDXStage &s = context->state.stages[stage];
   if (count == 0) {
      if (s.interfaceCount == 0) {
         return;
      }
      s.interfaceCount = 0;
   } else {
      VERIFY(index < count);
      s.interfaceClassIds[index] = classId;
      s.interfaceInstanceData[index] = instanceData[0];
      s.interfaceCount = count;
   }
   context->dirty.flags |= QEL3DDX_DIRTY_SHADER_INTERFACES;
   context->dirty.interfaceStages |= (uint8)(1u << stage);
}


/* ---- Surface bindings ---------------------------------------------------- */

namespace {

// The argument of one walk over the contexts. It lives on the caller's stack, which is enough
// because the walk ends before the caller returns.
struct SurfaceChange {
   uint32 sid;
   uint32 renderId;   /* the new render-side id; unused when unbinding */
   Bool unbind;
};

// Matches are found by the guest's ids, while the new value goes into the render-side state. A
// surface may be bound in several places, so every kind of binding is searched.
void
ChangeSurfaceBindings(QSVGADXContext *c, void *data)
{
   const SurfaceChange &ch = *(const SurfaceChange *)data;
   QEL3dDXContextState &st = c->state;
   if (c->indexBufferSid == ch.sid) {
      if (ch.unbind) {
         c->indexBufferSid = SVGA3D_INVALID_ID;
         st.indexBuffer = { SVGA3D_INVALID_ID, 0, 0, 0, 0 };
      } else {
         st.indexBuffer.sid = ch.renderId;
      }
      c->dirty.flags |= QEL3DDX_DIRTY_INPUT_BUFFERS;
   }
   for (uint32 slot = 0; slot < QEL3DDX_NUM_VERTEX_BUFFERS; slot++) {
      if (c->vertexBufferSid[slot] != ch.sid) {
         continue;
      }
      c->dirty.flags |= QEL3DDX_DIRTY_INPUT_BUFFERS;
      if (ch.unbind) {
         c->vertexBufferSid[slot] = SVGA3D_INVALID_ID;
         st.vertexBuffers[slot].sid = SVGA3D_INVALID_ID;
         // An unbind widens the dirty range to all slots. The rebind below only makes sure that it
         // reaches this slot: a count of 2 with slot 4 becomes 5, and a count of 6 stays 6.
         c->dirty.vertexBufferCount = QEL3DDX_NUM_VERTEX_BUFFERS;
      } else {
         st.vertexBuffers[slot].sid = ch.renderId;
         c->dirty.vertexBufferCount =
            (uint8)(c->dirty.vertexBufferCount > slot ? c->dirty.vertexBufferCount : slot + 1);
      }
   }
   for (uint32 type = 1; type <= QEL3DDX_NUM_STAGES; type++) {
      for (uint32 slot = 0; slot < QSVGADX_NUM_CB_SLOTS; slot++) {
         if (c->bindings[type].cbSurfaceId[slot] != ch.sid) {
            continue;
         }
         if (ch.unbind) {
            c->bindings[type].cbSurfaceId[slot] = SVGA3D_INVALID_ID;
            // An unbind also resets offset and size to 0, while a rebind changes the id alone and
            // keeps the range the guest chose.
            QSVGADX_SetConstantBuffer(c, type, slot, SVGA3D_INVALID_ID, 0, 0);
         } else {
            QSVGADX_SetConstantBufferSurface(c, type, slot, ch.renderId);
         }
      }
   }
   for (uint32 i = 0; i < QEL3DDX_NUM_SO_TARGETS; i++) {
      if (c->soTargetSid[i] != ch.sid) {
         continue;
      }
      if (ch.unbind) {
         c->soTargetSid[i] = SVGA3D_INVALID_ID;
         st.soTargets[i] = SVGA3D_INVALID_ID;
      } else {
         st.soTargets[i] = ch.renderId;
      }
      c->dirty.flags |= QEL3DDX_DIRTY_STREAM_OUTPUT;
   }
}

} // namespace


// The guest's bindings stay untouched, so a surface that is unloaded and loaded again returns to
// the same slots.
void
QSVGADX_RebindSurface(uint32 sid, uint32 r)
{
   ASSERT(QSVGA_IsGLLocked());
   if (!QSVGADX_IsInitialized() || !QSVGADX_HasDXContextCap()) {
      return;
   }
   SurfaceChange change = { sid, r, FALSE };
   QSVGADX_ForEachContext(ChangeSurfaceBindings, &change);
}


void
QSVGADX_UnbindSurface(uint32 sid)
{
   ASSERT(QSVGA_IsGLLocked());
   if (!QSVGADX_IsInitialized() || !QSVGADX_HasDXContextCap()) {
      return;
   }
   SurfaceChange change = { sid, SVGA3D_INVALID_ID, TRUE };
   QSVGADX_ForEachContext(ChangeSurfaceBindings, &change);
}
