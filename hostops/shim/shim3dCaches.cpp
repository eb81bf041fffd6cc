/*
 * shim3dCaches.cpp --
 *
 *    The shim's object caches: a per-context sampler cache and the
 *    process-wide surface-view cache, each turning a description into a
 *    backend object on a miss and destroying the object on eviction (after
 *    removing it from every context that binds it). Plus the start and
 *    stop of the internal shader set, whose members are made on first use.
 */
#include "hostops/shim/shim3dInt.h"

#include "base/cityhash.h"
#include "base/util.h"
#include "public/qelConfig.h"

#include <cstdlib>
#include <cstring>

#define SHIM3D_SAMPLER_CACHE_SIZE 256u
#define SHIM3D_SURFACE_VIEW_CACHE_SIZE 2048u
#define SHIM3D_VIDEO_SHADER_CACHE_SIZE 64u

/* The per-context sampler cache is an LRU cache by another name. */
struct Shim3DSamplerCache {
   LRUCache *cache;
};

namespace {

/* ---- Surface views ---------------------------------------------------- */

struct ViewKey {
   uint32 type;      /* 0 shader resource, 1 render target, 2 depth-stencil */
   uint32 sid;
   uint32 format;
   uint32 flag;
   uint32 firstMip;
   uint32 mipCount;
   uint32 firstSlice;
   uint32 sliceCount;
};
static_assert(sizeof(ViewKey) == 32);

struct ViewEntry {
   ViewKey key;
   VKRResourceView *view;
   LRUCache *owner;
   uint8 droppedWithSurface;
};

uint64 HashView(const void *key) { return CityHash64(key, sizeof(ViewKey)); }
Bool EqualView(const void *a, const void *b) { return memcmp(a, b, sizeof(ViewKey)) == 0; }

void
EvictView(void *key, void *value)
{
   ASSERT(key == value);
   ViewEntry *e = (ViewEntry *)value;
   Shim3DContext_DropViewReferences(e->view, e->key.type, e->droppedWithSurface);
   Shim3D_Backend()->DestroyView(e->view);
   free(e);
}

struct EvictSurfaceVisit {
   LRUCache *cache;
   uint32 sid;
};

void
VisitForSurface(void *key, void *value, void *data)
{
   const EvictSurfaceVisit *v = (const EvictSurfaceVisit *)data;
   ViewEntry *e = (ViewEntry *)value;
   if (e->key.sid == v->sid) {
      e->droppedWithSurface = 1;
      LRUCache_Remove(v->cache, key);
   }
}

/* Evicts until `free` entries are free. */
void
Trim(LRUCache *cache, uint32 free)
{
   ASSERT(cache->liveCount <= cache->capacity);
   while (cache->capacity - cache->liveCount < free) {
      LRUCache_EvictLRU(cache);
   }
}

/* ---- Samplers ---------------------------------------------------------- */

struct SamplerKey {
   uint8 bytes[20];
};

struct SamplerEntry {
   SamplerKey key;
   uint32 pad;
   VKRSampler *sampler;
};
static_assert(sizeof(SamplerEntry) == 32);

uint64 HashSampler(const void *key) { return CityHash64(key, sizeof(SamplerKey)); }
Bool EqualSampler(const void *a, const void *b) { return memcmp(a, b, sizeof(SamplerKey)) == 0; }

void
EvictSampler(void *key, void *value)
{
   ASSERT(key == value);
   SamplerEntry *e = (SamplerEntry *)value;
   Shim3DContext_DropSamplerReferences(e->sampler);
   Shim3D_Backend()->DXDestroySamplerState(e->sampler);
   free(e);
}

/* ---- Video-blit shaders ------------------------------------------------ */

uint64 HashVideoKey(const void *key) { return CityHash64(key, 16); }
Bool EqualVideoKey(const void *a, const void *b) { return memcmp(a, b, 16) == 0; }

void
EvictVideoShader(void *key, void *value)
{
   Shim3D_DXDestroyShader(*(const uint32 *)value);
   free(key);
   free(value);
}

}  // namespace


LRUCache *
Shim3DSurfaceViews_CreateCache(void)
{
   return LRUCache_Create(SHIM3D_SURFACE_VIEW_CACHE_SIZE, HashView, EqualView, EvictView);
}


void
Shim3DSurfaceViews_DestroyCache(LRUCache *cache)
{
   LRUCache_Destroy(cache);
}


void
Shim3DSurfaceViews_Trim(LRUCache *cache)
{
   Trim(cache, 29);
}


VKRResourceView *
Shim3DSurfaceViews_Get(LRUCache *cache, uint32 type, uint32 sid, uint32 format, uint32 flag,
                       uint32 firstMip, uint32 mipCount, uint32 firstSlice, uint32 sliceCount)
{
   ASSERT(type <= SHIM3D_VIEW_DS && sid != SHIM3D_INVALID_ID);
   ViewKey key = { type, sid, format, flag, firstMip, mipCount, firstSlice, sliceCount };
   uint64 hash = HashView(&key);
   ViewEntry *e = (ViewEntry *)LRUCache_LookupWithHash(cache, &key, hash);
   if (e != NULL) {
      return e->view;
   }
   uint32 kind = Shim3D_Backend()->GetSurfaceKind(sid);
   if (type != SHIM3D_VIEW_SR && kind == 4) {
      kind = 2;
   }
   Shim3DViewDesc desc = {};
   desc.kind = type;
   desc.sid = sid;
   desc.format = format;
   desc.ycbcrLinear = (uint8)(flag & 1);
   desc.dimension = kind;
   desc.firstMip = firstMip;
   desc.mipCount = mipCount;
   desc.firstSlice = firstSlice;
   desc.sliceCount = sliceCount;
   e = (ViewEntry *)calloc(1, sizeof *e);
   VERIFY(e != NULL);
   e->key = key;
   e->view = Shim3D_Backend()->DefineView(&desc, sid);
   e->owner = cache;
   LRUCache_Insert(cache, e, e);
   return e->view;
}


void
Shim3DSurfaceViews_EvictSurface(LRUCache *cache, uint32 sid)
{
   EvictSurfaceVisit v = { cache, sid };
   LRUCache_ForEach(cache, VisitForSurface, &v);
}


void
Shim3DSamplers_CreateCache(Shim3DSamplerCache **out)
{
   auto *c = (Shim3DSamplerCache *)calloc(1, sizeof(Shim3DSamplerCache));
   VERIFY(c != NULL);
   c->cache = LRUCache_Create(SHIM3D_SAMPLER_CACHE_SIZE, HashSampler, EqualSampler,
                              EvictSampler);
   *out = c;
}


void
Shim3DSamplers_DestroyCache(Shim3DSamplerCache *cache)
{
   LRUCache_Destroy(cache->cache);
   free(cache);
}


void
Shim3DShaders_Init(void)
{
   Shim3DInternalShaders *s = &Shim3DGlobal.shaders;
   s->passThroughVS = SHIM3D_INVALID_ID;
   s->quadLayout = SHIM3D_INVALID_ID;
   for (uint32 &id : s->builtinPS) {
      id = SHIM3D_INVALID_ID;
   }
   s->quadVB = SHIM3D_INVALID_ID;
   if (QELConfig_Get()->shimEnableVideoBlitter) {
      s->videoBlitShaders = LRUCache_Create(SHIM3D_VIDEO_SHADER_CACHE_SIZE, HashVideoKey,
                                            EqualVideoKey, EvictVideoShader);
   }
}


void
Shim3DShaders_Exit(void)
{
   Shim3DInternalShaders *s = &Shim3DGlobal.shaders;
   if (s->quadVB != SHIM3D_INVALID_ID) {
      QELRenderOps_DestroySurface(Shim3D_RenderOps(), s->quadVB);
      s->quadVB = SHIM3D_INVALID_ID;
   }
   if (s->videoBlitShaders != NULL) {
      LRUCache_Destroy(s->videoBlitShaders);
      s->videoBlitShaders = NULL;
   }
   for (uint32 &id : s->builtinPS) {
      if (id != SHIM3D_INVALID_ID) {
         Shim3D_DestroyHostShader(id);
         id = SHIM3D_INVALID_ID;
      }
   }
   if (s->passThroughVS != SHIM3D_INVALID_ID) {
      ASSERT(s->quadLayout != SHIM3D_INVALID_ID);
      Shim3D_DXDestroyElementLayout(s->quadLayout);
      Shim3D_DestroyHostShader(s->passThroughVS);
      s->quadLayout = SHIM3D_INVALID_ID;
      s->passThroughVS = SHIM3D_INVALID_ID;
   }
}
