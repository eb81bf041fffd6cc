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
#include "base/log.h"
#include "lib/zngi/zngiShaders.h"
#include "public/qel3dContext.h"
#include "public/qelConfig.h"
#include "public/svga3d_formats.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Capacities count entries. Trim ends only if the reserve it is asked for fits the capacity, so
// these must stay at or above the 29 views and SHIM3D_NUM_LEGACY_SAMPLERS samplers reserved below.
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
// Keys are hashed and compared as raw bytes, so the struct may hold no padding: eight uint32
// fields make exactly 32.
static_assert(sizeof(ViewKey) == 32);

// One allocation serves as both key and value of the cache. That works because the key comes
// first: the hash and compare functions read sizeof(ViewKey) bytes from the entry's start, just as
// they do from a bare ViewKey at lookup.
struct ViewEntry {
   ViewKey key;
   VKRResourceView *view;
   LRUCache *owner;
   // Zero from calloc for an ordinary eviction; VisitForSurface sets it when the whole surface
   // goes, and EvictView passes it on to the contexts.
   uint8 droppedWithSurface;
};

uint64 HashView(const void *key) { return CityHash64(key, sizeof(ViewKey)); }
Bool EqualView(const void *a, const void *b) { return memcmp(a, b, sizeof(ViewKey)) == 0; }

// Contexts must let go of the view before the backend destroys it, or a binding would be left
// pointing at a dead object. Key and value are the same pointer, hence the single free.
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

// Runs inside LRUCache_ForEach and removes the entry being visited, so it depends on that walk
// tolerating removal of the current entry.
void
VisitForSurface(void *key, void *value, void *data)
{
   const EvictSurfaceVisit *v = (const EvictSurfaceVisit *)data;
   ViewEntry *e = (ViewEntry *)value;
   if (e->key.sid == v->sid) {
      // Must come before the removal: EvictView reads the flag and then frees the entry.
      e->droppedWithSurface = 1;
      LRUCache_Remove(v->cache, key);
   }
}

/* Evicts until `free` entries are free. */
void
Trim(LRUCache *cache, uint32 free)
{
   // Guards the unsigned subtraction below: a live count above the capacity would wrap to a huge
   // number and the loop would stop without evicting.
   ASSERT(cache->liveCount <= cache->capacity);
   // With capacity 2048, 2030 live entries and 29 wanted, 18 are free, so the loop evicts 11.
   while (cache->capacity - cache->liveCount < free) {
      LRUCache_EvictLRU(cache);
   }
}

/* ---- Samplers ---------------------------------------------------------- */

/*
 * What a sampler of the legacy path or of the video blit depends on. The
 * packed word: address modes U, V, W in bits 0-8, the mip, magnification
 * and minification filter classes in bits 9-14 (mip: 0 none, 1 point, 2
 * linear; the others 1 point, 2 linear or anisotropic) and the depth
 * comparison in bit 15.
 */
struct SamplerKey {
   uint16 packed;
   uint8 flags;       /* bit 0: the caller's flag */
   // Spelled out so that the byte-wise hash and compare cover no hidden padding: 2 + 1 + 1 + 4 * 4
   // = 20 bytes.
   uint8 zero;
   uint32 border;     /* ARGB */
   // Compared by its bits, not as a number, so 0.0 and -0.0 make two entries.
   float lodBias;
   uint32 mipLevel;
   uint32 maxAnisotropy;
};
static_assert(sizeof(SamplerKey) == 20);

// Like ViewEntry, its own key and value, so the key has to stay the first member. The pad word
// brings the 20-byte key to 24, where the 8-byte pointer is aligned.
struct SamplerEntry {
   SamplerKey key;
   uint32 pad;
   VKRSampler *sampler;
};
static_assert(sizeof(SamplerEntry) == 32);

uint64 HashSampler(const void *key) { return CityHash64(key, sizeof(SamplerKey)); }
Bool EqualSampler(const void *a, const void *b) { return memcmp(a, b, sizeof(SamplerKey)) == 0; }

// Same order as EvictView: unbind from the contexts, destroy the backend object, then free the one
// allocation.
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
// Must cover the same 16 bytes as HashVideoKey, since keys that compare equal have to hash equal.
Bool EqualVideoKey(const void *a, const void *b) { return memcmp(a, b, 16) == 0; }

// Here key and value are separate allocations, and the value is a shader id rather than an object
// pointer. The id is read before its memory is freed.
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


// Makes room ahead of up to 29 new views. Shim3DSurfaceViews_Get has no eviction step of its own
// before it inserts, unlike Shim3DSamplers_Get.
void
Shim3DSurfaceViews_Trim(LRUCache *cache)
{
   Trim(cache, 29);
}


// Looks the view up by its full description and has the backend define it on a miss. The cache
// keeps ownership: the caller must not destroy the result, which is good only until its entry is
// evicted.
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
   // Shader-resource views keep kind 4, the one Shim3DSamplers_Get treats as a cube; render-target
   // and depth-stencil views of such a surface are described as kind 2 instead. The kind needs no
   // place in the key because it follows from the surface id.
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
   // The entry, not the local key, is handed over as the key, because the cache holds the pointer
   // after this function returns.
   LRUCache_Insert(cache, e, e);
   return e->view;
}


// Visits the whole cache, since the surface id is only part of the hashed key and cannot be looked
// up alone. Without this, a later surface with the same id could hit views of the old one.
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
Shim3DSamplers_Trim(Shim3DSamplerCache *cache)
{
   Trim(cache->cache, SHIM3D_NUM_LEGACY_SAMPLERS);
}


// Reduces the raw texture stage words to a normalized key first, so that states with the same
// effect share one sampler, and builds the backend description only on a miss. The cache owns the
// result.
VKRSampler *
Shim3DSamplers_Get(Shim3DSamplerCache *cache, const uint32 *tss, uint32 format, uint32 kind,
                   uint32 flag)
{
   using namespace QEL3dTS;
   // Filter value 3 (anisotropic) falls into class 2 here and is remembered separately in
   // `anisotropic`. Magnification and minification have no "none", so 0 counts as point.
   const uint32 mip = std::min<uint32>(tss[MIPFILTER], 2);
   const uint32 mag = tss[MAGFILTER] < 2 ? 1 : 2;
   const uint32 min = tss[MINFILTER] < 2 ? 1 : 2;
   const bool noMip = mip == 0;
   const uint32 cube = kind == 4;
   // A cube ignores the guest's address modes, so cube states differing only in those meet in one
   // entry. Otherwise the mask keeps each mode within its three bits of the packed word.
   const uint32 u = cube ? 6 : tss[ADDRESSU] & 7;
   const uint32 v = cube ? 6 : tss[ADDRESSV] & 7;
   const uint32 w = cube ? 6 : tss[ADDRESSW] & 7;
   const bool compare =
      format == SVGA3D_Z_D16 || format == SVGA3D_Z_D24S8 || format == SVGA3D_Z_D24X8;
   const bool anisotropic = tss[MIPFILTER] == 3 || tss[MAGFILTER] == 3 || tss[MINFILTER] == 3;

   SamplerKey key = {};
   // Modes 1, 1, 1 with all three filters linear and no comparison give 1 + 8 + 64 + 1024 + 4096 +
   // 16384 = 0x5449.
   key.packed = (uint16)(u | v << 3 | w << 6 | mip << 9 | mag << 11 | min << 13 |
                         (compare ? 1u << 15 : 0u));
   key.flags = (uint8)(flag & 1);
   key.border = tss[BORDERCOLOR];
   float bias;
   memcpy(&bias, &tss[TEXTURE_LOD_BIAS], sizeof bias);
   // A NaN or infinite bias becomes 0. Without mips the bias matters only when it can tip the
   // choice between two different filters, so it is dropped when they are equal, to avoid needless
   // entries.
   key.lodBias = std::isfinite(bias) && !(noMip && min == mag) ? bias : 0.0f;
   key.mipLevel = noMip ? 0 : tss[TEXTURE_MIPMAP_LEVEL];
   // The level counts only if some filter asks for anisotropy, and is then at least 1; a guest
   // value of 0 becomes 1.
   key.maxAnisotropy = anisotropic ? std::max<uint32>(tss[TEXTURE_ANISOTROPIC_LEVEL], 1) : 1;

   const uint64 hash = HashSampler(&key);
   SamplerEntry *e = (SamplerEntry *)LRUCache_LookupWithHash(cache->cache, &key, hash);
   if (e != NULL) {
      return e->sampler;
   }
   // A full cache gives up its least recently used sampler before the new one goes in.
   if (cache->cache->liveCount >= cache->cache->capacity) {
      LRUCache_EvictLRU(cache->cache);
   }
   // Whatever goes into the description must be constant or follow from the key; otherwise a hit
   // could return a sampler made for different state.
   Shim3DSamplerDesc desc = {};
   desc.addressU = u;
   desc.addressV = v;
   desc.addressW = w;
   desc.mipFilter = (uint8)mip;
   desc.magFilter = (uint8)mag;
   desc.minFilter = (uint8)min;
   desc.compareEnable = compare;
   desc.compareFunc = 4;
   const uint32 c = key.border;
   // The border word is ARGB but the description wants RGBA floats: 0x80FF0000 becomes 1, 0, 0 and
   // 128/255, about 0.502.
   desc.borderColor[0] = (float)((c >> 16) & 0xFF) / 255.0f;
   desc.borderColor[1] = (float)((c >> 8) & 0xFF) / 255.0f;
   desc.borderColor[2] = (float)(c & 0xFF) / 255.0f;
   desc.borderColor[3] = (float)(c >> 24) / 255.0f;
   if (noMip) {
      /* Without mips the level-0 clamp keeps the magnification/minification choice alive. */
      desc.minLOD = 0.0f;
      desc.maxLOD = min != mag ? 0.25f : 0.0f;
   } else {
      // The guest's mip level is the most detailed one allowed: with 2, levels 0 and 1 are not
      // sampled. The upper limit lies beyond any real mip chain.
      desc.minLOD = (float)key.mipLevel;
      desc.maxLOD = 1000.0f;
   }
   desc.lodBias = key.lodBias;
   desc.maxAnisotropy = key.maxAnisotropy;
   desc.nonSeamlessCube = key.flags;
   e = (SamplerEntry *)calloc(1, sizeof *e);
   VERIFY(e != NULL);
   e->key = key;
   e->sampler = Shim3D_Backend()->DXDefineSamplerState(&desc);
   LRUCache_Insert(cache->cache, e, e);
   return e->sampler;
}


// Marks each object as not yet made. This has to run before any bind or Shim3DShaders_Exit,
// because they test against SHIM3D_INVALID_ID, which is not zero.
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
   // Only with this option on does the video shader cache exist; Shim3DShaders_BindVideoBlitShader
   // asserts that it does.
   if (QELConfig_Get()->shimEnableVideoBlitter) {
      s->videoBlitShaders = LRUCache_Create(SHIM3D_VIDEO_SHADER_CACHE_SIZE, HashVideoKey,
                                            EqualVideoKey, EvictVideoShader);
   }
}


// Destroys only what was really made and resets each field, so a second call finds nothing to do.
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
   // The vertex shader id stands for the layout too, as EnsurePassThrough makes them as a pair.
   if (s->passThroughVS != SHIM3D_INVALID_ID) {
      ASSERT(s->quadLayout != SHIM3D_INVALID_ID);
      ASSERT(Shim3DGlobal.elementLayouts[s->quadLayout] != NULL);
      Shim3D_DXDestroyElementLayout(s->quadLayout);
      Shim3D_DestroyHostShader(s->passThroughVS);
      s->quadLayout = SHIM3D_INVALID_ID;
      s->passThroughVS = SHIM3D_INVALID_ID;
   }
}


namespace {

/* The quad of the internal draws: a triangle strip over the viewport, 48-byte vertices. */
const float kQuad[4][12] = {
   { -1, 1, 0, 1 }, { 1, 1, 0, 1 }, { -1, -1, 0, 1 }, { 1, -1, 0, 1 },
};

/* A new host shader from a generated program; all ones when no id can be had. */
uint32
DefineInternalShader(uint32 stage, ZNGIProgram *words)
{
   uint32 id = Shim3DContext_AllocShaderId();
   if (id != SHIM3D_INVALID_ID) {
      Shim3D_Backend()->DefineShader(stage, id, words, NULL);
   }
   // The generated program belongs to this function and is freed whether or not an id was had.
   ZNGIEmit_FreeProgram(words);
   return id;
}

/* The quad vertex buffer; FALSE when it cannot be defined. */
Bool
QuadVertexBuffer(Shim3DInternalShaders *s)
{
   if (s->quadVB != SHIM3D_INVALID_ID) {
      return TRUE;
   }
   const QELRenderOpsTable *table = Shim3D_RenderOps();
   QELRenderOpsSurfaceDesc desc = {};
   desc.format = SVGA3D_BUFFER;
   // The buffer's width is its size in bytes: 4 vertices of 12 floats, 192 in all.
   desc.width = sizeof kQuad;
   desc.height = 1;
   desc.depth = 1;
   desc.numMipLevels = 1;
   desc.arraySize = 1;
   desc.kind = QELRenderOpsSurface_Shim;
   desc.bindFlags = QELRENDEROPS_BIND_VERTEX_BUFFER;
   desc.usage = 2;
   desc.sampleCount = 1;
   s->quadVB = QELRenderOps_DefineSurface(table, &desc);
   // The field still holds SHIM3D_INVALID_ID after a failure, so the next quad draw tries again.
   if (s->quadVB == SHIM3D_INVALID_ID) {
      return FALSE;
   }
   SVGA3dSurfaceImageId image = { s->quadVB, 0, 0 };
   QELRenderOpsMap map;
   QELRenderOps_MapImage(table, &image, QELRENDEROPS_MAP_WRITE, &map);
   // Written once and then reused by later quad draws. Only the position of each vertex is given;
   // its other eight floats are zero.
   memcpy(map.mapped.data, kQuad, sizeof kQuad);
   QELRenderOps_UnmapImage(table, &map);
   return TRUE;
}

}  // namespace


namespace {

/*
 * The pass-through vertex shader and its quad layout, made together on
 * first use; FALSE when the shader cannot be had.
 */
Bool
EnsurePassThrough(Shim3DInternalShaders *s)
{
   if (s->passThroughVS != SHIM3D_INVALID_ID) {
      ASSERT(s->quadLayout != SHIM3D_INVALID_ID);
      return TRUE;
   }
   ASSERT(s->quadLayout == SHIM3D_INVALID_ID);
   s->passThroughVS = DefineInternalShader(SHIM3D_STAGE_VS, ZNGIShaders_PassThroughVS());
   // Both ids are still invalid here, so a later call starts over.
   if (s->passThroughVS == SHIM3D_INVALID_ID) {
      return FALSE;
   }
   // The layout takes an entry in the shared element layout table, which is why Shim3DShaders_Exit
   // can destroy it by id.
   s->quadLayout = Shim3D_FreeEntry(Shim3DGlobal.elementLayouts);
   ASSERT(s->quadLayout != SHIM3D_INVALID_ID);
   /* As a guest layout would say it: the three elements read slot 0. */
   ZNGIVertexLayout *quad = ZNGIShaders_Layout3();
   quad->slotMask = 1;
   quad->maxRegister = 2;
   Shim3DGlobal.elementLayouts[s->quadLayout] = quad;
   return TRUE;
}

/* The shaders, layout, topology and render states of every internal quad draw. */
void
LoadQuadState(Shim3DStateLoader &l, uint32 pixelShader, uint8 renderTargetCount)
{
   // EnsurePassThrough must have succeeded before this, since the layout id is used as an index
   // into the table.
   const Shim3DInternalShaders *s = &Shim3DGlobal.shaders;
   Shim3DContext *ctx = l.ctx;
   Shim3DDirtyState *d = l.d;
   Shim3DRenderState &rs = ctx->renderState;
   l.Shader(SHIM3D_STAGE_VS, s->passThroughVS);
   const ZNGIVertexLayout *layout = Shim3DGlobal.elementLayouts[s->quadLayout];
   // The stride belongs to the quad layout, so it is set, and the buffers marked dirty, only on a
   // switch of layout. The dirty count is raised to cover slot 0 but not lowered, which keeps
   // slots already waiting to be sent.
   if (ctx->inputLayout != layout) {
      ctx->inputLayout = layout;
      d->flags |= SHIM3D_DIRTY_INPUT_LAYOUT;
      ctx->vertexBuffers[0].stride = 48;
      d->flags |= SHIM3D_DIRTY_INPUT_BUFFERS;
      d->vertexBufferCount = std::max<uint8>(d->vertexBufferCount, 1);
   }
   // The render target count is touched only when the pixel shader changes.
   if (ctx->shaders[SHIM3D_STAGE_PS].shaderId != pixelShader) {
      l.Shader(SHIM3D_STAGE_PS, pixelShader);
      d->renderTargetCount = renderTargetCount;
   }
   l.Topology(5);
   l.State(rs.integerPixelCenter, (uint8)1, SHIM3D_RS_INTEGER_PIXEL_CENTER);
   l.State(rs.fillMode, (uint8)3, SHIM3D_RS_FILL_MODE);
   l.State(rs.cullMode, (uint8)1, SHIM3D_RS_CULL_MODE);
   l.State(rs.frontWinding, (uint8)2, SHIM3D_RS_FRONT_WINDING);
   l.State(rs.sampleMask, 0xFFFFFFFFu, SHIM3D_RS_BLEND);
   l.State(rs.multisample, (uint8)1, SHIM3D_RS_MULTISAMPLE);
}

}  // namespace


// Makes whatever the builtin needs on first use, then loads it into the context and records the
// changes in the dirty state. If an object cannot be made, it returns before the quad state is
// loaded.
void
Shim3DShaders_BindBuiltin(uint32 builtin, Shim3DContext *ctx, Shim3DDirtyState *d)
{
   Shim3DInternalShaders *s = &Shim3DGlobal.shaders;
   ASSERT(builtin < SHIM3D_NUM_BUILTIN_SHADERS && ctx != NULL && d != NULL);
   if (!EnsurePassThrough(s)) {
      return; /* no shader is bound: the draw records nothing */
   }
   // A failed definition leaves the id invalid, so the next bind of this builtin tries again.
   if (s->builtinPS[builtin] == SHIM3D_INVALID_ID) {
      s->builtinPS[builtin] =
         DefineInternalShader(SHIM3D_STAGE_PS, ZNGIShaders_GeneratorTable[builtin]());
      if (s->builtinPS[builtin] == SHIM3D_INVALID_ID) {
         return;
      }
   }
   // Builtins from 8 up draw the shared quad without indices; for lower ones the buffers bound by
   // the caller stay in place.
   const Bool quad = builtin >= 8;
   if (quad && !QuadVertexBuffer(s)) {
      Warning("Unable to create quad blit vertex buffer!\n");
      // Clears slot 0, so the draw cannot run with whatever vertex buffer was bound before.
      Shim3DStateLoader{ ctx, d }.VertexBuffer0(SHIM3D_INVALID_ID, 0, 0);
      return;
   }

   Shim3DStateLoader l{ ctx, d };
   Shim3DRenderState &rs = ctx->renderState;
   LoadQuadState(l, s->builtinPS[builtin], builtin == 0 ? SHIM3D_NUM_RENDER_TARGETS : 1);
   if (quad) {
      l.NoIndexBuffer();
      ASSERT(ctx->vertexBuffers[0].sid != s->quadVB ||
             (ctx->vertexBuffers[0].stride == 48 && ctx->vertexBuffers[0].offset == 0));
      l.VertexBuffer0(s->quadVB, 48, 0);
   }
   /* Depth output: 14, 15, 24, 25. */
   if (builtin == 14 || builtin == 15 || builtin == 24 || builtin == 25) {
      l.State(rs.depthEnable, (uint8)1, SHIM3D_RS_DEPTH_ENABLE);
      l.State(rs.depthWriteEnable, (uint8)1, SHIM3D_RS_DEPTH_WRITE_ENABLE);
      // Function 8 is the "always" of the stencil case below: the depth already in the buffer must
      // not reject what the shader writes.
      l.State(rs.depthFunc, (uint8)8, SHIM3D_RS_DEPTH_FUNC);
   }
   /* Stencil output: 16, 17, 26, 27 (keep, keep, replace, always on both faces). */
   if (builtin == 16 || builtin == 17 || builtin == 26 || builtin == 27) {
      l.State(rs.stencilEnable, (uint8)1, SHIM3D_RS_STENCIL_ENABLE);
      // Full masks together with "always" mean the old stencil value neither rejects a pixel nor
      // shields any of its eight bits.
      l.State(rs.stencilReadMask, 0xFFu, SHIM3D_RS_STENCIL_READ_MASK);
      l.State(rs.stencilWriteMask, 0xFFu, SHIM3D_RS_STENCIL_WRITE_MASK);
      l.State(rs.frontStencilFail, (uint8)1, SHIM3D_RS_FRONT_STENCIL_FAIL);
      l.State(rs.frontStencilDepthFail, (uint8)1, SHIM3D_RS_FRONT_STENCIL_DEPTH_FAIL);
      l.State(rs.frontStencilPass, (uint8)3, SHIM3D_RS_FRONT_STENCIL_PASS);
      l.State(rs.frontStencilFunc, (uint8)8, SHIM3D_RS_FRONT_STENCIL_FUNC);
      l.State(rs.backStencilFail, (uint8)1, SHIM3D_RS_BACK_STENCIL_FAIL);
      l.State(rs.backStencilDepthFail, (uint8)1, SHIM3D_RS_BACK_STENCIL_DEPTH_FAIL);
      l.State(rs.backStencilPass, (uint8)3, SHIM3D_RS_BACK_STENCIL_PASS);
      l.State(rs.backStencilFunc, (uint8)8, SHIM3D_RS_BACK_STENCIL_FUNC);
      l.State(rs.stencilRef, 0xFFu, SHIM3D_RS_STENCIL_REF);
   }
}


// Finds or generates the pixel shader for a format conversion and loads the common quad state.
// Unlike Shim3DShaders_BindBuiltin it binds no vertex buffer and leaves depth and stencil state
// alone.
void
Shim3DShaders_BindVideoBlitShader(const ZNGIFormatConvertKey *key, Shim3DContext *ctx,
                                  Shim3DDirtyState *d)
{
   Shim3DInternalShaders *s = &Shim3DGlobal.shaders;
   ASSERT(key != NULL && ctx != NULL && d != NULL && s->videoBlitShaders != NULL);
   if (!EnsurePassThrough(s)) {
      return;
   }
   const uint64 hash = HashVideoKey(key);
   const uint32 *id = (const uint32 *)LRUCache_LookupWithHash(s->videoBlitShaders, key, hash);
   if (id == NULL) {
      const uint32 shader = DefineInternalShader(SHIM3D_STAGE_PS, ZNGIShaders_FormatConvertPS(key));
      // A failure is not cached, so the same key is tried again next time.
      if (shader == SHIM3D_INVALID_ID) {
         return;
      }
      // The cache needs heap copies of its own: it keeps both pointers after the caller's key is
      // gone, and EvictVideoShader frees each.
      auto *k = (ZNGIFormatConvertKey *)malloc(sizeof(ZNGIFormatConvertKey));
      auto *v = (uint32 *)malloc(sizeof(uint32));
      VERIFY(k != NULL && v != NULL);
      *k = *key;
      *v = shader;
      LRUCache_Insert(s->videoBlitShaders, k, v);
      id = v;
   }
   Shim3DStateLoader l{ ctx, d };
   // The id points into the cache's value, so it must be read before anything else can evict that
   // entry.
   LoadQuadState(l, *id, 1);
}
