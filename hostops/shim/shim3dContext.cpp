/*
 * shim3dContext.cpp --
 *
 *    The shim's context table (512 contexts), the notion of the current
 *    context, and the three process-wide caches of generated fixed-function
 *    programs (vertex, geometry, pixel). Destroyed views, samplers, element
 *    layouts and guest shaders are removed here from every context that
 *    still refers to them.
 *
 *    Render thread under glLock; nothing here is locked.
 */
#include "hostops/shim/shim3dInt.h"

#include "base/cityhash.h"
#include "base/util.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "public/stateFFPKey.h"
#include "public/stateRefTable.h"

#include <cstdlib>
#include <cstring>

namespace {

// The program type serves as both key and value in the caches: the hash and equality callbacks
// cast an entry's key pointer straight to a key struct, so the key bytes have to stay at the very
// start of the program.
typedef Shim3DFFPProgram FFPProgram;

// These values index caches, hits and kKeyBytes alike, and loops run from 0 to FFP_KINDS, so the
// three shim constants have to stay 0, 1 and 2 in some order.
enum FFPKind { FFP_VS = SHIM3D_FFP_VS, FFP_GS = SHIM3D_FFP_GS, FFP_PS = SHIM3D_FFP_PS,
               FFP_KINDS = 3 };

// Length that Shim3DContext_AddProgram copies out of the context's key block; it has to cover
// every byte the matching hash and equality callbacks read.
const uint32 kKeyBytes[FFP_KINDS] = {
   SHIM3D_FFP_VS_KEY_BYTES, SHIM3D_FFP_GS_KEY_BYTES, SHIM3D_FFP_PS_KEY_BYTES,
};

struct ContextModule {
   Shim3DContext *table[SHIM3D_MAX_CONTEXTS];
   // Destroying a context does not lower this, so loops up to it must skip NULL table entries.
   uint32 idBound;       /* one more than the highest id created */
   uint32 currentId;     /* all ones: none */
   LRUCache *caches[FFP_KINDS];
   // Result of the last lookup for the current context's keys. The pointers are borrowed from the
   // caches, which own the programs, and go stale when a key changes until
   // Shim3DContext_LookupFFPPrograms runs again.
   FFPProgram *hits[FFP_KINDS];
   Bool selfTestDone;
};
ContextModule M;

const StateFFPVertexKey *
VertexKey(const void *key)
{
   return static_cast<const StateFFPVertexKey *>(key);
}

const StateFFPPixelKey *
PixelKey(const void *key)
{
   return static_cast<const StateFFPPixelKey *>(key);
}

/* The vertex cache keys the first 184 bytes, the geometry cache all 200. */
uint64 HashVS(const void *key) { return StateFFPKey_HashVertexBase(VertexKey(key)); }
// Has to give the same value as the two-step hash in Shim3DContext_LookupFFPPrograms, or inserted
// geometry programs would not be found there.
uint64 HashGS(const void *key) { return StateFFPKey_HashVertex(VertexKey(key)); }
uint64 HashPS(const void *key) { return StateFFPKey_HashPixel(PixelKey(key)); }
Bool EqualVS(const void *a, const void *b) { return StateFFPKey_VertexBaseEqual(VertexKey(a), VertexKey(b)); }
Bool EqualGS(const void *a, const void *b) { return StateFFPKey_VertexEqual(VertexKey(a), VertexKey(b)); }
Bool EqualPS(const void *a, const void *b) { return StateFFPKey_PixelEqual(PixelKey(a), PixelKey(b)); }

/* Eviction of a program of any of the three caches: its host shader and its table go. */
void
EvictProgram(void *key, void *value)
{
   ASSERT(key == value);
   FFPProgram *p = (FFPProgram *)value;
   // A freed program must not stay reachable through Shim3DContext_CurrentProgram, so its hit slot
   // is cleared before the memory goes.
   for (FFPProgram *&hit : M.hits) {
      if (hit == p) {
         hit = NULL;
      }
   }
   if (p->hostShaderId != SHIM3D_INVALID_ID) {
      Shim3D_DestroyHostShader(p->hostShaderId);
   }
   StateRef_FreeTable(&p->refs);
   // Pairs with the calloc in Shim3DContext_AddProgram. The key lives in the same block, so it
   // must not be read after this.
   free(p);
}

const void *
KeyOf(const Shim3DContext *ctx, uint32 kind)
{
   const StateFFPKeyBlock *block = Shim3DContext_Keys(ctx);
   // Vertex and geometry programs share the vertex key and differ in how many of its bytes count.
   return kind == FFP_PS ? static_cast<const void *>(&block->pixel) : &block->vertex;
}

/* The context and guest shader id a program's key names. */
void
KeyOwner(uint32 kind, const void *key, uint32 *cid, uint32 *guestShaderId)
{
   if (kind == FFP_PS) {
      *cid = PixelKey(key)->contextId;
      *guestShaderId = PixelKey(key)->psId;
   } else {
      *cid = VertexKey(key)->contextId;
      *guestShaderId = VertexKey(key)->vsId;
   }
}

/* Removes every program whose key carries the context id (and guest shader id). */
struct DropFilter {
   // Selects how KeyOwner reads the key, so it must match the kind of programs held in `cache`.
   uint32 kind;
   LRUCache *cache;
   uint32 cid;
   uint32 guestShaderId;   /* all ones: any */
   Shim3DContext *ctx;     /* when set: its shader record of `stage` is cleared */
   uint32 stage;
};

// Runs once per cache entry from LRUCache_ForEach and removes matches during the walk. An entry
// must match the context id, and also the guest shader id unless that is all ones.
void
DropVisit(void *key, void *value, void *data)
{
   const DropFilter *f = (const DropFilter *)data;
   const FFPProgram *p = (const FFPProgram *)value;
   uint32 cid, guestShaderId;
   KeyOwner(f->kind, key, &cid, &guestShaderId);
   if (cid != f->cid ||
       (f->guestShaderId != SHIM3D_INVALID_ID && guestShaderId != f->guestShaderId)) {
      return;
   }
   // Done before the removal, because eviction frees p. Without it the context's record would go
   // on naming a host shader that no longer exists.
   if (f->ctx != NULL && f->ctx->shaders[f->stage].shaderId == p->hostShaderId) {
      f->ctx->shaders[f->stage].shaderId = SHIM3D_INVALID_ID;
   }
   LRUCache_Remove(f->cache, key);
}

/* Removes every program that is not a current one. */
struct EvictFilter {
   LRUCache *cache;
   uint32 evicted;
};

void
EvictVisit(void *key, void *value, void *data)
{
   EvictFilter *f = (EvictFilter *)data;
   // Compares pointers rather than keys: a program survives if it sits in any hit slot, whichever
   // cache is being walked.
   for (const FFPProgram *hit : M.hits) {
      if (hit == value) {
         return;
      }
   }
   LRUCache_Remove(f->cache, key);
   f->evicted++;
}

void
DropPrograms(uint32 kind, uint32 cid, uint32 guestShaderId, Shim3DContext *ctx, uint32 stage)
{
   // The caches are NULL once Shim3DContext_ExitModule has run, so a context can still be
   // destroyed after that.
   if (M.caches[kind] == NULL) {
      return;
   }
   DropFilter f = { kind, M.caches[kind], cid, guestShaderId, ctx, stage };
   LRUCache_ForEach(M.caches[kind], DropVisit, &f);
}

}  // namespace


void
Shim3DContext_EvictVSProgram(void *key, void *value)
{
   EvictProgram(key, value);
}


void
Shim3DContext_EvictGSProgram(void *key, void *value)
{
   EvictProgram(key, value);
}


void
Shim3DContext_EvictPSProgram(void *key, void *value)
{
   EvictProgram(key, value);
}


// Frees programs on demand and returns how many went. At most three stay, the ones in M.hits, so
// pointers from Shim3DContext_CurrentProgram remain usable across the call.
uint32
Shim3DContext_EvictFFPPrograms(void)
{
   uint32 evicted = 0;
   for (LRUCache *cache : M.caches) {
      if (cache != NULL) {
         EvictFilter f = { cache, 0 };
         LRUCache_ForEach(cache, EvictVisit, &f);
         evicted += f.evicted;
      }
   }
   return evicted;
}


uint32
Shim3DContext_FFPCacheCapacity(void)
{
   // Kept signed so that a negative setting such as -1 falls to the minimum; compared as unsigned
   // it would be 4294967295 and end up at the maximum.
   int32 size = QELConfig_Get()->stateFFPCacheSize;
   /* The cache library needs at least two entries. */
   if (size < (int32)LRU_CACHE_MIN_CAPACITY) {
      return LRU_CACHE_MIN_CAPACITY;
   }
   return size > (int32)LRU_CACHE_MAX_CAPACITY ? LRU_CACHE_MAX_CAPACITY : (uint32)size;
}


void
Shim3DContext_InitModule(void)
{
   memset(M.table, 0, sizeof M.table);
   M.idBound = 0;
   M.currentId = SHIM3D_INVALID_ID;
   memset(M.hits, 0, sizeof M.hits);
#ifdef QEL_DEBUG
   // The flag is not reset by Shim3DContext_ExitModule, so a second initialisation in the same
   // process skips the self test.
   if (!M.selfTestDone) {
      M.selfTestDone = TRUE;
      LRUCacheTest_Run();
   }
#endif
   // The capacity applies per cache, so a setting of 100 allows up to 300 programs in total.
   uint32 capacity = Shim3DContext_FFPCacheCapacity();
   M.caches[FFP_VS] = LRUCache_Create(capacity, HashVS, EqualVS, Shim3DContext_EvictVSProgram);
   M.caches[FFP_GS] = LRUCache_Create(capacity, HashGS, EqualGS, Shim3DContext_EvictGSProgram);
   M.caches[FFP_PS] = LRUCache_Create(capacity, HashPS, EqualPS, Shim3DContext_EvictPSProgram);
}


void
Shim3DContext_ExitModule(void)
{
   // Iterates by reference so that the NULL lands in M.caches itself; DropPrograms relies on it.
   // Contexts in the table are left alone and still need their own destroy call.
   for (LRUCache *&cache : M.caches) {
      if (cache != NULL) {
         LRUCache_Destroy(cache);
         cache = NULL;
      }
   }
   memset(M.hits, 0, sizeof M.hits);
   M.currentId = SHIM3D_INVALID_ID;
}


void
Shim3DContext_Reset(Shim3DContext *ctx)
{
   // Clears just the bytes ahead of `id`, so the id and the fields placed after it survive a
   // reset. Moving a field across `id` in the struct changes whether it is reset.
   memset(ctx, 0, offsetof(Shim3DContext, id));
   ctx->uaViewSpliceIndex = SHIM3D_INVALID_ID;
   Shim3DRenderState *rs = &ctx->renderState;
   rs->lineWidth = 1.0f;
   rs->sampleMask = 0xFFFFFFFFu;
   rs->restartIndex = 0xFFFFFFFFu;
   rs->blendFactor[3] = 1.0f;
   // Zero is a usable id, so the memset is not enough to unbind anything: shader, surface,
   // stream-output and query ids are set to all ones from here on.
   for (Shim3DShaderRecord &s : ctx->shaders) {
      s.shaderId = SHIM3D_INVALID_ID;
   }
   for (Shim3DVertexBuffer &vb : ctx->vertexBuffers) {
      vb.sid = SHIM3D_INVALID_ID;
   }
   ctx->indexBuffer.sid = SHIM3D_INVALID_ID;
   for (auto &stage : ctx->constantBuffers) {
      for (Shim3DConstantBuffer &cb : stage) {
         cb.sid = SHIM3D_INVALID_ID;
      }
   }
   for (uint32 &t : ctx->soTargets) {
      t = SHIM3D_INVALID_ID;
   }
   ctx->predicateQueryId = SHIM3D_INVALID_ID;
   // The input layout is kept non-NULL: with nothing bound it points at the context's own empty
   // layout. Shim3DContext_DropElementLayout and Shim3D_ApplyStateChanges keep the same rule.
   ctx->inputLayout = &ctx->emptyLayout;
}


Shim3DContext *
Shim3DContext_Create(uint32 cid, Bool dx)
{
   // The id is chosen by the caller and its slot must be free; an existing context has to go
   // through Shim3DContext_Destroy before its id is used again.
   ASSERT(cid < SHIM3D_MAX_CONTEXTS && M.table[cid] == NULL);
   Shim3DContext *ctx =
      (Shim3DContext *)QELMM_SafeCalloc(QELMMPool_Shim3DContext, 1, sizeof *ctx);
   M.table[cid] = ctx;
   if (cid + 1 > M.idBound) {
      M.idBound = cid + 1;
   }
   ctx->id = cid;
   ctx->dx = dx ? 1 : 0;
   StateFFPKey_SetContextId(Shim3DContext_Keys(ctx), cid);
   Shim3DContext_Reset(ctx);
   StateRef_InitDerivedCache(&ctx->legacy.matrixCache);
   // Zeroed ranges would read as { 0, 0 }, which means that entry 0 is dirty, so the empty form
   // has to be written explicitly.
   Shim3D_EmptyRanges(&ctx->dirty);
   Shim3DSamplers_CreateCache(&ctx->samplerCache);
   return ctx;
}


void
Shim3DContext_Destroy(uint32 cid)
{
   VERIFY(cid < SHIM3D_MAX_CONTEXTS && M.table[cid] != NULL);
   Shim3DContext *ctx = M.table[cid];
   M.table[cid] = NULL;
   // Forgetting the current id forces a fresh program lookup if a new context later receives the
   // same id; otherwise Shim3DContext_Get would take it for the context already looked up.
   if (M.currentId == cid) {
      M.currentId = SHIM3D_INVALID_ID;
   }
   // All ones as the guest shader id matches any shader of this context. No context is passed,
   // since its shader records are about to disappear anyway.
   for (uint32 kind = 0; kind < FFP_KINDS; kind++) {
      DropPrograms(kind, cid, SHIM3D_INVALID_ID, NULL, 0);
   }
   Shim3DSamplers_DestroyCache(ctx->samplerCache);
   // Has to follow the sampler cache teardown, because it overwrites samplerCache along with
   // everything else in the block.
   memset(ctx, 0xFF, sizeof *ctx);
   QELMM_Free(QELMMPool_Shim3DContext, ctx);
}


// More than a getter: it makes cid the current context and refreshes M.hits when that is a switch.
// Asking for the context that is already current skips the lookup, so code that changes a key must
// call Shim3DContext_LookupFFPPrograms itself.
Shim3DContext *
Shim3DContext_Get(uint32 cid)
{
   ASSERT(cid < SHIM3D_MAX_CONTEXTS && M.table[cid] != NULL);
   Shim3DContext *ctx = M.table[cid];
   if (cid != M.currentId) {
      M.currentId = cid;
      Shim3DContext_LookupFFPPrograms(ctx);
   }
   return ctx;
}


uint32
Shim3DContext_CurrentId(void)
{
   return M.currentId;
}


void
Shim3DContext_LookupFFPPrograms(Shim3DContext *ctx)
{
   const StateFFPKeyBlock *block = Shim3DContext_Keys(ctx);
   // The geometry hash continues from the vertex base hash, so the shared leading bytes are hashed
   // once for both lookups.
   const uint64 base = StateFFPKey_HashVertexBase(&block->vertex);
   const uint64 hashes[FFP_KINDS] = { base, StateFFPKey_HashVertexFull(&block->vertex, base),
                                      StateFFPKey_HashPixel(&block->pixel) };
   for (uint32 kind = 0; kind < FFP_KINDS; kind++) {
      // Uses the caches without a NULL test, so Shim3DContext_InitModule must have run first.
      M.hits[kind] = (FFPProgram *)LRUCache_LookupWithHash(M.caches[kind], KeyOf(ctx, kind),
                                                           hashes[kind]);
   }
}


void
Shim3DContext_CheckFFPPrograms(Shim3DContext *ctx)
{
#ifdef QEL_DEBUG
   // Repeats the lookup and compares it with the saved hits; a difference means a key or a cache
   // changed without a new lookup.
   FFPProgram *hits[FFP_KINDS];
   memcpy(hits, M.hits, sizeof hits);
   Shim3DContext_LookupFFPPrograms(ctx);
   ASSERT(memcmp(hits, M.hits, sizeof hits) == 0);
#else
   UNUSED_PARAM(ctx);
#endif
}


// The result is borrowed and valid until the next lookup, drop or insertion, so callers should
// fetch it again after any of those.
Shim3DFFPProgram *
Shim3DContext_CurrentProgram(uint32 kind)
{
   ASSERT(kind < FFP_KINDS);
   return M.hits[kind];
}


Shim3DFFPProgram *
Shim3DContext_AddProgram(Shim3DContext *ctx, uint32 kind)
{
   ASSERT(kind < FFP_KINDS && ctx->id == M.currentId);
   // Taken before the allocation, so running out of ids returns NULL with nothing to undo.
   const uint32 id = Shim3DContext_AllocShaderId();
   if (id == SHIM3D_INVALID_ID) {
      return NULL;
   }
   FFPProgram *p = (FFPProgram *)calloc(1, sizeof *p);
   VERIFY(p != NULL);
   // The program needs its own copy, because the context's key block goes on changing while the
   // cached key must stay fixed.
   memcpy(p->key, KeyOf(ctx, kind), kKeyBytes[kind]);
   StateRef_InitTable(&p->refs);
   memset(p->inputUsage, 0xFF, sizeof p->inputUsage);
   p->hostShaderId = id;
   // Key and value are the same pointer, which EvictProgram asserts. From here the cache owns p.
   LRUCache_Insert(M.caches[kind], p, p);
   // Makes the new program the current one; the assertion below also proves that the copied key
   // hashes and compares like the context's.
   Shim3DContext_LookupFFPPrograms(ctx);
   ASSERT(M.hits[kind] == p);
   return p;
}


Shim3DFFPProgram *
Shim3DContext_AddVSProgram(Shim3DContext *ctx)
{
   return Shim3DContext_AddProgram(ctx, FFP_VS);
}


Shim3DFFPProgram *
Shim3DContext_AddGSProgram(Shim3DContext *ctx)
{
   return Shim3DContext_AddProgram(ctx, FFP_GS);
}


Shim3DFFPProgram *
Shim3DContext_AddPSProgram(Shim3DContext *ctx)
{
   return Shim3DContext_AddProgram(ctx, FFP_PS);
}


uint32
Shim3D_DefineContext(Bool dx)
{
   uint32 cid = Shim3D_Backend()->DefineContext(dx);
   if (cid == SHIM3D_INVALID_ID) {
      Warning("Shim3D: every backend context is in use.\n");
      return SHIM3D_INVALID_ID;
   }
   Shim3DContext *ctx = Shim3DContext_Create(cid, dx);
   // These values differ from what Shim3DContext_Reset leaves, or must reach the backend
   // explicitly, so they are marked dirty together with being set.
   if (dx) {
      ctx->dirty.flags |= SHIM3D_DIRTY_RENDER_STATES;
      ctx->dirty.renderStates |= SHIM3D_RS_BIT(SHIM3D_RS_MULTISAMPLE) |
                                 SHIM3D_RS_BIT(SHIM3D_RS_INTEGER_PIXEL_CENTER) |
                                 SHIM3D_RS_BIT(SHIM3D_RS_PRIMITIVE_RESTART) |
                                 SHIM3D_RS_BIT(SHIM3D_RS_RESTART_INDEX);
      ctx->renderState.integerPixelCenter = 1;
      ctx->renderState.primitiveRestart = 1;
      ctx->renderState.restartIndex = 0xFFFFFFFFu;
   }
   return cid;
}


void
Shim3D_DestroyContext(uint32 cid)
{
   // The shim side goes first: it destroys the context's host shaders and frees the table slot
   // before the backend can hand out the same id again, which Shim3DContext_Create asserts is
   // empty.
   Shim3DContext_Destroy(cid);
   Shim3D_Backend()->DestroyContext(cid);
}


void
Shim3D_DestroyShader(uint32 cid, uint32 shaderId, uint32 type)
{
   // Makes cid current, so the lookup at the end refreshes the hits of the right context.
   Shim3DContext *ctx = Shim3DContext_Get(cid);
   ASSERT(shaderId != SHIM3D_INVALID_ID);
   switch (type) {
   case 0:
      Shim3DContext_DropVSPrograms(shaderId, cid);
      break;
   case 1:
      Shim3DContext_DropPSPrograms(shaderId, cid);
      break;
   default:
      NOT_REACHED();
   }
   // Dropping may have cleared hit slots through EvictProgram, so the hits are rebuilt from the
   // context's present keys.
   Shim3DContext_LookupFFPPrograms(ctx);
}


void
Shim3DContext_DropVSPrograms(uint32 guestShaderId, uint32 cid)
{
   // Passing the context lets DropVisit clear its vertex shader record if that names a dropped
   // program's host shader.
   DropPrograms(FFP_VS, cid, guestShaderId, Shim3DContext_Get(cid), SHIM3D_STAGE_VS);
}


void
Shim3DContext_DropPSPrograms(uint32 guestShaderId, uint32 cid)
{
   DropPrograms(FFP_PS, cid, guestShaderId, Shim3DContext_Get(cid), SHIM3D_STAGE_PS);
}


void
Shim3DContext_DropElementLayout(const ZNGIVertexLayout *layout)
{
   for (uint32 cid = 0; cid < M.idBound; cid++) {
      Shim3DContext *ctx = M.table[cid];
      if (ctx != NULL && ctx->inputLayout == layout) {
         ctx->inputLayout = &ctx->emptyLayout;
      }
   }
}


void
Shim3DContext_DropViewReferences(VKRResourceView *view, uint32 type, Bool dx)
{
   for (uint32 cid = 0; cid < M.idBound; cid++) {
      Shim3DContext *ctx = M.table[cid];
      if (ctx == NULL) {
         continue;
      }
      switch (type) {
      case SHIM3D_VIEW_SR:
         /* Legacy samplers 0-15 are pixel slots 0-15, 16-19 vertex slots 0-3. */
         for (uint32 s = 0; s < SHIM3D_NUM_LEGACY_SAMPLERS; s++) {
            // For example, s = 17 gives vertex slot 1, while its change is recorded under bit 17
            // of legacySamplerMask.
            uint32 stage = s < 16 ? SHIM3D_STAGE_PS : SHIM3D_STAGE_VS;
            uint32 slot = s < 16 ? s : s - 16;
            if (ctx->shaderResources[stage][slot] != view) {
               continue;
            }
            ctx->shaderResources[stage][slot] = NULL;
            if (dx) {
               ctx->dirty.flags |= SHIM3D_DIRTY_SHADER_RESOURCES;
               ctx->dirty.stages[stage].shaderResourceMask[0] |= 1ull << slot;
            } else {
               ctx->legacyChanges |= SHIM3D_LEGACY_TEXTURES;
               ctx->legacySamplerMask |= 1u << s;
               ctx->legacySamplerChanges[s] |= 1ull << 1;
            }
         }
         break;
      case SHIM3D_VIEW_RT:
      case SHIM3D_VIEW_DS: {
         Bool found = FALSE;
         if (type == SHIM3D_VIEW_RT) {
            // No early exit: the same view may be bound to several slots, and each of them has to
            // be cleared.
            for (VKRResourceView *&rt : ctx->renderTargetViews) {
               if (rt == view) {
                  rt = NULL;
                  found = TRUE;
               }
            }
         } else if (ctx->depthStencilView == view) {
            ctx->depthStencilView = NULL;
            found = TRUE;
         }
         if (found && dx) {
            ctx->dirty.flags |= SHIM3D_DIRTY_RENDER_TARGETS;
            // The count describes a prefix of slots and the cleared one may be anywhere, so the
            // whole array is marked for resending.
            ctx->dirty.renderTargetCount = SHIM3D_NUM_RENDER_TARGETS;
         } else if (found) {
            ctx->legacyChanges |= SHIM3D_LEGACY_RENDER_TARGETS;
         }
         break;
      }
      default:
         NOT_REACHED();
      }
   }
   // Checks the assumption behind the loop above, that no context lives at or beyond idBound.
   for (uint32 cid = M.idBound; cid < SHIM3D_MAX_CONTEXTS; cid++) {
      ASSERT(M.table[cid] == NULL);
   }
}


void
Shim3DContext_DropBlendReferences(VKRBlendState *blend)
{
   for (uint32 cid = 0; cid < M.idBound; cid++) {
      Shim3DContext *ctx = M.table[cid];
      // The pointer is cleared and blendStale raised as a pair, so this NULL can be told apart
      // from one left by a reset.
      if (ctx != NULL && !ctx->dx && ctx->blendState == blend) {
         ctx->blendState = NULL;
         ctx->legacy.blendStale = 1;
      }
   }
}


void
Shim3DContext_DropSamplerReferences(VKRSampler *sampler)
{
   for (uint32 cid = 0; cid < M.idBound; cid++) {
      Shim3DContext *ctx = M.table[cid];
      if (ctx == NULL) {
         continue;
      }
      for (uint32 s = 0; s < SHIM3D_NUM_LEGACY_SAMPLERS; s++) {
         // Same numbering as in Shim3DContext_DropViewReferences: s = 18 is vertex slot 2,
         // recorded under bit 18.
         uint32 stage = s < 16 ? SHIM3D_STAGE_PS : SHIM3D_STAGE_VS;
         uint32 slot = s < 16 ? s : s - 16;
         if (ctx->samplers[stage][slot] == sampler) {
            ctx->samplers[stage][slot] = NULL;
            ctx->legacyChanges |= SHIM3D_LEGACY_TEXTURES;
            ctx->legacySamplerMask |= 1u << s;
            ctx->legacySamplerChanges[s] |= 1ull << 8;
         }
      }
   }
}
