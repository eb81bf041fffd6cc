/*
 * qsvgaDXView.cpp --
 *
 *    DX views (see qsvgaDXView.h). The four kinds share one life cycle;
 *    what differs (cache, render-ops pair, the use the render-side surface
 *    must allow, the valid bits of an unload, which context slots bind a
 *    view) is in ViewKind. The validation rules are each kind's own.
 */
#include "role/svga/qsvgaDXView.h"

#include "base/util.h"
#include "public/qelRenderOps.h"
#include "public/qelStatsInfo.h"
#include "public/svga3d_surface.h"
#include "public/svga3d_usecaps.h"
#include "public/svga3d_util.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXContext.h"
#include "role/svga/qsvgaSurface.h"
#include "public/svga3d_commands.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// View ids are 16 bits wide: 0xFFFF is the last usable one and 0x10000 is refused. The all-ones id
// that marks an empty slot lies above the limit too, so it can never name a record.
constexpr uint32 kMaxId = 0xFFFFu;
constexpr uint32 kMaxFormat = 153;

// The use caps are read through the device caps on each call and not cached here.
const SVGAUseCaps &
UseCaps(void)
{
   return QSVGA3d_GetDeviceCaps()->useCaps;
}

bool
In(const SVGA3dFormatSet &set, uint32 format)
{
   return SVGA3dFormatSet_Contains(&set, format);
}

uint32
BytesPerBlock(uint32 format)
{
   return SVGA3dSurface_LookupFormat(format)->bytesPerBlock;
}

bool
IsVideoFormat(uint32 format)
{
   return format == SVGA3D_YUY2 || format == SVGA3D_NV12;
}

// Linear search over a fixed slot table; std::find returning the end pointer means that no slot
// holds the id.
bool
Contains(const uint32 *ids, size_t count, uint32 id)
{
   return std::find(ids, ids + count, id) != ids + count;
}

// Takes the slot count from sizeof, so the argument must be a real array member. A pointer would
// compile and give a wrong count.
#define CONTAINS(a, id) Contains((a), sizeof(a) / sizeof((a)[0]), (id))

// Left undefined on purpose of the language: only the specializations below can be used, so
// instantiating the life cycle for another record type fails to compile. Each one supplies the
// same names: Def, kCache, kBits, kUse, Fill, Create, Destroy and Binds.
template <typename Record>
struct ViewKind;

template <>
struct ViewKind<QSVGADXRTView> {
   using Def = QSVGADXRTViewDef;
   static constexpr QSVGADXCacheId kCache = QSVGADX_CACHE_RT_VIEW;
   static constexpr uint32 kBits = QSVGADX_VALID_RT_VIEW;
   static constexpr uint32 kUse = QELRENDEROPS_BIND_RENDER_TARGET;
   // The size copied is that of the record's desc, so the definition's desc must be at least as
   // large.
   static void Fill(QSVGADXRTView *v, const Def *d) { memcpy(v->desc, d->desc, sizeof v->desc); }
   static uint32 Create(const QSVGADXRTView *v, uint32 surface)
   {
      return QELRenderOps_GetTable()->DXDefineRenderTargetView(surface, v->format,
                                                               v->resourceDimension, v->desc);
   }
   static void Destroy(uint32 id) { QELRenderOps_GetTable()->DXDestroyRenderTargetView(id); }
   // Looks only at guest ids, not at render-side ids. Unload relies on this: a slot whose
   // render-side id was already reset still counts as binding the view.
   static bool Binds(const QSVGADXContext *c, uint32 id)
   {
      return CONTAINS(c->renderTargetViewId, id);
   }
};

template <>
struct ViewKind<QSVGADXDSView> {
   using Def = QSVGADXDSViewDef;
   static constexpr QSVGADXCacheId kCache = QSVGADX_CACHE_DS_VIEW;
   static constexpr uint32 kBits = QSVGADX_VALID_DS_VIEW;
   static constexpr uint32 kUse = QELRENDEROPS_BIND_DEPTH_STENCIL;
   static void Fill(QSVGADXDSView *v, const Def *d)
   {
      v->mipSlice = d->mipSlice;
      v->firstArraySlice = d->firstArraySlice;
      v->arraySize = d->arraySize;
      v->flags = d->flags;
   }
   static uint32 Create(const QSVGADXDSView *v, uint32 surface)
   {
      return QELRenderOps_GetTable()->DXDefineDepthStencilView(
         surface, v->format, v->resourceDimension, v->mipSlice, v->firstArraySlice,
         v->arraySize, v->flags);
   }
   static void Destroy(uint32 id) { QELRenderOps_GetTable()->DXDestroyDepthStencilView(id); }
   // A context has a single depth-stencil slot, so one comparison is enough.
   static bool Binds(const QSVGADXContext *c, uint32 id) { return c->depthStencilViewId == id; }
};

template <>
struct ViewKind<QSVGADXSRView> {
   using Def = QSVGADXSRViewDef;
   static constexpr QSVGADXCacheId kCache = QSVGADX_CACHE_SR_VIEW;
   static constexpr uint32 kBits = QSVGADX_VALID_SR_VIEW;
   static constexpr uint32 kUse = QELRENDEROPS_BIND_SHADER_RESOURCE;
   static void Fill(QSVGADXSRView *v, const Def *d) { memcpy(v->desc, d->desc, sizeof v->desc); }
   static uint32 Create(const QSVGADXSRView *v, uint32 surface)
   {
      return QELRenderOps_GetTable()->DXDefineShaderResourceView(surface, v->format,
                                                                 v->resourceDimension, v->desc);
   }
   static void Destroy(uint32 id) { QELRenderOps_GetTable()->DXDestroyShaderResourceView(id); }
   static bool Binds(const QSVGADXContext *c, uint32 id)
   {
      // Shader types count from 1 in the bindings table, so the search starts there and stops at
      // the first stage that has the id in a slot.
      for (uint32 type = 1; type < QSVGADX_NUM_SHADER_TYPES; type++) {
         if (CONTAINS(c->bindings[type].srViewId, id)) {
            return true;
         }
      }
      return false;
   }
};

template <>
struct ViewKind<QSVGADXUAView> {
   using Def = QSVGADXUAViewDef;
   static constexpr QSVGADXCacheId kCache = QSVGADX_CACHE_UA_VIEW;
   // UA views can sit in two tables, uaViewId and csUaViewId, each with its own valid bit. Both
   // bits are cleared together even when only one of the tables binds the view.
   static constexpr uint32 kBits = QSVGADX_VALID_UA_VIEW | QSVGADX_VALID_CS_UA_VIEW;
   static constexpr uint32 kUse = QELRENDEROPS_BIND_UNORDERED_ACCESS;
   static void Fill(QSVGADXUAView *v, const Def *d)
   {
      memcpy(v->desc, d->desc, sizeof v->desc);
      v->pad = d->pad;
      // The initial count stays in the record because Create passes it to the renderer again each
      // time the view is loaded, not only the first time.
      v->initialCount = d->initialCount;
   }
   static uint32 Create(const QSVGADXUAView *v, uint32 surface)
   {
      return QELRenderOps_GetTable()->DXDefineUAView(surface, v->format, v->resourceDimension,
                                                     v->desc, v->initialCount);
   }
   static void Destroy(uint32 id) { QELRenderOps_GetTable()->DXDestroyUAView(id); }
   static bool Binds(const QSVGADXContext *c, uint32 id)
   {
      return CONTAINS(c->uaViewId, id) || CONTAINS(c->csUaViewId, id);
   }
};

template <typename Record>
SVGAObjectCache *
Cache(void)
{
   return QSVGADX_GetCache(ViewKind<Record>::kCache);
}

/* The kind exists on this device: every kind but UA always. */
template <typename Record>
bool
KindAllowed(void)
{
   return ViewKind<Record>::kCache != QSVGADX_CACHE_UA_VIEW || QSVGADXView_UAViewsAllowed();
}

// Finds a record by guest id. An id above kMaxId, or a call before initialization, gives null
// instead of failing, so ids straight from slots or commands may be passed. The VERIFY catches a
// cache entry filed under another id than its own. Orphaned views are returned too; Get is the
// variant that refuses them.
template <typename Record>
Record *
Lookup(uint32 viewId)
{
   ASSERT(QSVGA_IsGLLocked());
   if (!QSVGADX_IsInitialized() || viewId > kMaxId) {
      return nullptr;
   }
   auto *v = (Record *)SVGAObjectCache_Lookup(Cache<Record>(), viewId);
   VERIFY(v == nullptr || v->viewId == viewId);
   return v;
}

// Adds a record from a definition that has been validated. The id must be free and the cache must
// have room, since both are internal checks here and not guest errors. Nothing is created on the
// renderer: renderId starts out invalid and Load fills it in.
template <typename Record>
Record *
Define(uint32 viewId, const typename ViewKind<Record>::Def *def)
{
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(KindAllowed<Record>());
   SVGAObjectCache *cache = Cache<Record>();
   VERIFY(viewId <= kMaxId && Lookup<Record>(viewId) == nullptr &&
          SVGAObjectCache_HasRoom(cache));
   auto *v = (Record *)SVGAObjectCache_Add(cache, viewId);
   // Clears the whole record first, so that fields not assigned below start at zero.
   memset(v, 0, sizeof *v);
   v->viewId = viewId;
   v->renderId = QELRENDEROPS_INVALID_ID;
   v->sid = def->sid;
   v->format = def->format;
   v->resourceDimension = def->resourceDimension;
   ViewKind<Record>::Fill(v, def);
   SVGAObjectCache_NoteDefine(cache);
   return v;
}

/* Packed and planar video surfaces keep whole blocks. */
void
CheckVideoSurface(const QSVGASurface *s)
{
   if (IsVideoFormat(s->format)) {
      const SVGA3dFormatDesc *d = SVGA3dSurface_LookupFormat(s->format);
      // With a block width of 2, a width of 6 passes and a width of 7 fails. The height is checked
      // for NV12 alone, on the next line.
      VERIFY(s->width % d->blockWidth == 0);
      VERIFY(s->format != SVGA3D_NV12 || s->height % d->blockHeight == 0);
   }
}

/* Kind-specific internal checks of a load. */
void
CheckLoad(const QSVGADXRTView *, const QSVGASurface *s, const QELRenderOpsSurfaceDesc *)
{
   CheckVideoSurface(s);
}

// Nothing beyond the common checks of Load applies to depth-stencil views; the empty overload lets
// Load call CheckLoad for each kind alike.
void
CheckLoad(const QSVGADXDSView *, const QSVGASurface *, const QELRenderOpsSurfaceDesc *)
{
}

void
CheckLoad(const QSVGADXSRView *v, const QSVGASurface *s, const QELRenderOpsSurfaceDesc *d)
{
   CheckVideoSurface(s);
   if (v->resourceDimension == QSVGADX_DIM_BUFFER ||
       v->resourceDimension == QSVGADX_DIM_BUFFEREX) {
      VERIFY(d->type == QELRENDEROPS_TYPE_BUFFER);
      // desc[2] holds flags for the buffer dimensions. A raw view has a fixed format; for the
      // others the element size must not be zero. That size is the surface's stride when the
      // format is SVGA3D_BUFFER, and the format's block size otherwise.
      if (v->resourceDimension == QSVGADX_DIM_BUFFEREX && (v->desc[2] & QSVGADX_VIEW_RAW)) {
         VERIFY(v->format == SVGA3D_R32_TYPELESS);
      } else {
         VERIFY((v->format == SVGA3D_BUFFER ? s->bufferByteStride : BytesPerBlock(v->format)) !=
                0);
      }
   }
}

void
CheckLoad(const QSVGADXUAView *v, const QSVGASurface *, const QELRenderOpsSurfaceDesc *)
{
   // Restates what validation guarantees: an initial count needs a counter, and a counter needs
   // the SVGA3D_BUFFER format.
   VERIFY(v->initialCount == 0 || QSVGADXView_UAHasCounter(v));
   VERIFY(!QSVGADXView_UAHasCounter(v) || v->format == SVGA3D_BUFFER);
}

// Gives the view its render side: load the surface, check that the renderer's surface allows the
// kind's use, then create the view on it. FALSE comes back, with a guest error, for an orphaned
// view or when the renderer returns no id. The other conditions are internal checks. Loading a
// view that is already loaded succeeds without creating a second one.
template <typename Record>
Bool
Load(Record *v)
{
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(v != nullptr && KindAllowed<Record>());
   /* The render side of a view changes only for a command or a bulk operation. */
   VERIFY(QSVGADX_IsLoadAllowed());
   /* The guest may name an orphaned view: its surface is gone. */
   RULE(!QSVGADXVIEW_IS_ORPHANED(v), DRIVER);
   // A view that is not orphaned must still have its surface, because QSVGADX_OrphanViewsOfSurface
   // clears the sid of the views it leaves behind.
   QSVGASurface *s = QSVGASurface_Find(v->sid);
   VERIFY(s != nullptr);
   // Comes before the test of the view's own renderId, so that the surface is loaded on return
   // even when the view already was.
   QSVGASurface_Load(s);
   VERIFY(s->renderId != QELRENDEROPS_INVALID_ID);
   if (v->renderId != QELRENDEROPS_INVALID_ID) {
      return TRUE;
   }
   const QELRenderOpsSurfaceDesc *d = QELRenderOps_GetSurface(s->renderId);
   VERIFY(d != nullptr && (d->bindFlags & ViewKind<Record>::kUse) != 0);
   CheckLoad(v, s, d);
   uint32 renderId = ViewKind<Record>::Create(v, s->renderId);
   /* The renderer's table of the kind is full. */
   RULE(renderId != QELRENDEROPS_INVALID_ID, DRIVER);
   // Stored only after the renderer gave an id, so a failed load leaves the view unloaded and it
   // can be tried again later.
   v->renderId = renderId;
   VERIFY(QSVGADX_IsLoadAllowed());
   return TRUE;
}

void
UnloadChecks(const QSVGADXUAView *v)
{
   VERIFY(QSVGADXView_UAHasCounter(v) || v->initialCount == 0);
}

// Fallback for the kinds without a check of their own. For a UA view both overloads match equally
// well, and the language then prefers the plain function above over the template.
template <typename Record>
void
UnloadChecks(const Record *)
{
}

/*
 * Drops the render-side view. With tellBinders every context that binds
 * the view loses the kind's valid bits; a bulk unload clears them on every
 * context at once instead.
 */
template <typename Record>
void
Unload(Record *v, bool tellBinders)
{
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(v != nullptr && KindAllowed<Record>());
   VERIFY(QSVGADX_IsLoadAllowed());
   // Unloading twice is harmless to the renderer: the second call finds no render side and returns
   // before Destroy or the valid bits are touched.
   if (v->renderId == QELRENDEROPS_INVALID_ID) {
      return;
   }
   UnloadChecks(v);
   ViewKind<Record>::Destroy(v->renderId);
   // Forgotten right after the destroy, so that a later Load creates a new view instead of
   // returning early with an id the renderer has dropped.
   v->renderId = QELRENDEROPS_INVALID_ID;
   if (tellBinders && QSVGADX_HasDXContextCap()) {
      const uint32 viewId = v->viewId;
      // The callback captures nothing and gets the view id through the data pointer. Binds
      // compares guest ids, so a context from which the view was already unbound keeps its valid
      // bits here; UnbindEverywhere clears them itself for that reason.
      QSVGADX_ForEachContext(
         [](QSVGADXContext *c, void *id) {
            if (ViewKind<Record>::Binds(c, *(const uint32 *)id)) {
               QSVGADX_ClearContextValidBits(c, ViewKind<Record>::kBits);
            }
         },
         (void *)&viewId);
   }
   VERIFY(QSVGADX_IsLoadAllowed());
}

/* Takes the view out of every slot of every context that binds it. */
template <typename Record>
void UnbindEverywhere(uint32 viewId);

/*
 * Unbinds the view from every context, so that no binding names a view
 * that is gone, then drops it.
 */
template <typename Record>
void
Destroy(Record *v)
{
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(QSVGADX_IsLoadAllowed());
   // Copied out of the record because the id is still needed for removing that record from the
   // cache.
   uint32 viewId = v->viewId;
   // Slots go first, while the render-side view still exists, so that no context state is left
   // holding a render-side id that Unload then destroys. By the time Unload looks for binders none
   // are left.
   UnbindEverywhere<Record>(viewId);
   Unload(v, true);
   SVGAObjectCache_Remove(Cache<Record>(), viewId);
}

/* Every view id of the kind (the walks may remove records). */
template <typename Record>
std::vector<uint32>
Ids(void)
{
   std::vector<uint32> ids;
   // The initialization test must come first: it keeps the cache from being touched before it is
   // set up.
   if (!QSVGADX_IsInitialized() || Cache<Record>()->table.liveEntries == 0) {
      return ids;
   }
   // The ids are copied out of the hash table before the caller acts on them. Destroy removes
   // records, which must not happen under a live iterator.
   const SVGACacheHT *table = &Cache<Record>()->table;
   SVGACacheHTIter it;
   SVGACacheHT_IterBegin(&it, table);
   while (SVGACacheHT_IterHasNext(&it, table)) {
      ids.push_back(((const Record *)SVGACacheHT_IterNext(&it, table))->viewId);
   }
   return ids;
}

// Walks a snapshot of ids and looks each one up again just before the call. The function may
// remove the record it is given; removing a different record would make a later lookup return
// null.
template <typename Record, typename Fn>
void
ForEachView(Fn fn)
{
   for (uint32 id : Ids<Record>()) {
      fn(Lookup<Record>(id));
   }
}

// Bulk unload. The views are dropped without a search for binders, and one pass at the end clears
// the kind's bits on the contexts. This avoids walking the contexts once per view.
template <typename Record>
void
UnloadAll(void)
{
   if (!QSVGADX_HasDXContextCap() || !KindAllowed<Record>()) {
      return;
   }
   ForEachView<Record>([](Record *v) { Unload(v, false); });
   QSVGADX_ClearAllContextsValidBits(ViewKind<Record>::kBits);
}

// Bulk load. Orphaned views are skipped because Load would report a guest error for them. For the
// rest a failed load is an internal error, not a guest error. Valid bits are not touched here.
template <typename Record>
void
LoadAll(void)
{
   if (!KindAllowed<Record>()) {
      return;
   }
   ForEachView<Record>([](Record *v) {
      if (!QSVGADXVIEW_IS_ORPHANED(v)) {
         VERIFY(Load(v));
      }
   });
}

// Lookup for use by a context. An id without a record gives null with no report, while an orphaned
// view gives null and a guest error.
template <typename Record>
Record *
Get(uint32 viewId)
{
   Record *v = Lookup<Record>(viewId);
   if (v != nullptr && QSVGADXVIEW_IS_ORPHANED(v)) {
      REPORT(DRIVER);
      return nullptr;
   }
   return v;
}

/* ---- Validation ---------------------------------------------------------- */

/*
 * The rules every kind starts with: the view id, the sid and its surface,
 * the kind's bind flag and the format's use; *out is the surface.
 */
Bool
CommonRules(uint32 viewId, uint32 sid, uint32 format, uint64 bindFlag, uint32 mode,
            const QSVGASurface **out)
{
   // Ids are tested before the surface is looked up, and the surface before its flags are read.
   // Each failing RULE reports a guest error and ends the validation with FALSE, in which case the
   // surface pointer is not handed out.
   RULE(viewId != SVGA3D_INVALID_ID, DRIVER);
   RULE(viewId <= kMaxId, DRIVER);
   RULE(sid != SVGA3D_INVALID_ID, DRIVER);
   const QSVGASurface *s = QSVGASurface_Find(sid);
   RULE(s != nullptr, DRIVER);
   RULE((s->flags & bindFlag) != 0, DRIVER);
   RULE(SVGAUseCaps_IsViewFormatUsable(&UseCaps(), s->format, format, s->flags, mode), DRIVER);
   // Expected to hold for a format that passed the use check, so a failure here is an internal
   // error and not the guest's.
   VERIFY(format >= 1 && format <= kMaxFormat);
   *out = s;
   return TRUE;
}

/* A view dimension on a surface of dimension d: a cube takes 2D views, others their own. */
Bool
DimensionRule(uint32 viewDim, uint32 d)
{
   // A cube surface is seen as an array of 2D faces. It follows that a cube view dimension never
   // passes this rule, whatever the surface. Shader resource views may be cubes and so have their
   // own rule.
   RULE(d == QSVGADX_DIM_TEXTURECUBE ? viewDim == QSVGADX_DIM_TEXTURE2D : viewDim == d, DRIVER);
   return TRUE;
}

/* Elements [first, first + count) of size e within a buffer of width bytes. */
Bool
BufferRule(const QSVGASurface *s, uint32 e, uint32 first, uint32 count)
{
   // Must come before the division: e may be zero, and a buffer narrower than one element would
   // hold none.
   RULE(e != 0 && s->width >= e, DRIVER);
   RULE(count != 0, DRIVER);
   // Only whole elements count. A width of 70 with 16-byte elements gives 4, and the last 6 bytes
   // can't be reached. Then first 3 with count 1 is accepted, while first 3 with count 2 would end
   // at 5 and is refused.
   const uint32 n = s->width / e;
   RULE(first < n, DRIVER);
   RULE(SVGA3dUtil_RangeFits(first, count, n + 1), DRIVER);
   return TRUE;
}

// Slices [first, first + count) of the surface's array. With 6 slices, first 4 and count 2 end
// exactly at the array's end and pass; first 5 and count 2 do not. The 1 added to the size allows
// for that exact end.
Bool
ArrayRule(const QSVGASurface *s, uint32 first, uint32 count)
{
   RULE(count != 0, DRIVER);
   RULE(SVGA3dUtil_RangeFits(first, count, (uint32)s->arraySize + 1), DRIVER);
   return TRUE;
}

/* The depth slices [firstW, firstW + wSize) of mip level mip. */
Bool
VolumeRule(const QSVGASurface *s, uint32 mip, uint32 firstW, uint32 wSize)
{
   // The mip level is checked before its extent is asked for.
   RULE(mip < s->numMipLevels, DRIVER);
   RULE(wSize != 0, DRIVER);
   // The limit is the depth of the chosen level, not of the surface. A volume 8 deep has 2 slices
   // at level 2, so a range of 4 slices that fits level 0 is refused there. The floor of 1 keeps
   // at least one slice.
   const uint32 depth = std::max(QSVGASurface_GetMipExtent(s, mip).depth, 1u);
   RULE(SVGA3dUtil_RangeFits(firstW, wSize, depth + 1), DRIVER);
   return TRUE;
}

} // namespace


// Derives the dimension from format, flags and depth, in that order of precedence: buffer, cube,
// volume, 1D, and 2D for what remains. A surface deeper than 1 counts as 3D even without the
// volume flag. Flags that contradict each other are internal errors, since they belong to the
// surface and not to the view being validated.
uint32
QSVGADXView_GetResourceDimension(const QSVGASurface *s)
{
   VERIFY(s->width != 0 && s->height != 0 && s->depth != 0);
   const uint64 f = s->flags;
   if (s->format == SVGA3D_BUFFER) {
      VERIFY((f & (SVGA3D_SURFACE_CUBEMAP | SVGA3D_SURFACE_VOLUME | SVGA3D_SURFACE_1D)) == 0);
      VERIFY(s->height == 1 && s->depth == 1);
      return QSVGADX_DIM_BUFFER;
   }
   if (f & SVGA3D_SURFACE_CUBEMAP) {
      VERIFY((f & (SVGA3D_SURFACE_VOLUME | SVGA3D_SURFACE_1D)) == 0 && s->depth == 1);
      return QSVGADX_DIM_TEXTURECUBE;
   }
   if (s->depth > 1 || (f & SVGA3D_SURFACE_VOLUME)) {
      VERIFY((f & SVGA3D_SURFACE_1D) == 0);
      return QSVGADX_DIM_TEXTURE3D;
   }
   if (f & SVGA3D_SURFACE_1D) {
      VERIFY(s->height == 1);
      return QSVGADX_DIM_TEXTURE1D;
   }
   return QSVGADX_DIM_TEXTURE2D;
}


// Both the device's use caps and the SM5 capability must be present. The validation, the shared
// life cycle and the slot walks ask here before they deal with UA views.
Bool
QSVGADXView_UAViewsAllowed(void)
{
   return (UseCaps().deviceCaps2 & SVGA_USECAPS_DEV2_SM5) != 0 && QSVGADX_HasSM5Cap();
}


Bool
QSVGADXView_UAHasCounter(const QSVGADXUAView *v)
{
   // The dimension has to be tested along with the flags because desc[2] holds flags only for
   // buffers. For textures it is a count of slices, whose bits could look like an append or
   // counter flag.
   return v->resourceDimension == QSVGADX_DIM_BUFFER &&
          (v->desc[2] & (QSVGADX_UAV_APPEND | QSVGADX_UAV_COUNTER)) != 0;
}


// What desc holds depends on the dimension: first element and count for a buffer; mip level, first
// slice and slice count for 1D and 2D; mip level, first depth slice and their count for 3D.
Bool
QSVGADXView_ValidateRTView(const QSVGADXRTViewDef *d, uint32 viewId)
{
   const QSVGASurface *s = nullptr;
   if (!CommonRules(viewId, d->sid, d->format, SVGA3D_SURFACE_BIND_RENDER_TARGET,
                    SVGA_USECAPS_VIEW_RENDER_TARGET, &s)) {
      return FALSE;
   }
   const uint32 dim = d->resourceDimension;
   RULE(dim >= QSVGADX_DIM_BUFFER && dim <= QSVGADX_DIM_TEXTURECUBE, DRIVER);
   if (!DimensionRule(dim, QSVGADXView_GetResourceDimension(s))) {
      return FALSE;
   }
   // Follows from DimensionRule, which refuses a cube view on each kind of surface. It also means
   // that the default case of the switch below can only be 3D.
   VERIFY(dim != QSVGADX_DIM_TEXTURECUBE);
   RULE(In(UseCaps().renderTargetFormats, d->format), DRIVER);
   RULE(!IsVideoFormat(s->format) || dim == QSVGADX_DIM_TEXTURE2D, DRIVER);
   switch (dim) {
   case QSVGADX_DIM_BUFFER:
      return BufferRule(s, BytesPerBlock(d->format), d->desc[0], d->desc[1]);
   case QSVGADX_DIM_TEXTURE1D:
   case QSVGADX_DIM_TEXTURE2D:
      if (!ArrayRule(s, d->desc[1], d->desc[2])) {
         return FALSE;
      }
      RULE(d->desc[0] < s->numMipLevels, DRIVER);
      return TRUE;
   default:
      return VolumeRule(s, d->desc[0], d->desc[1], d->desc[2]);
   }
}


// The definition has named fields instead of desc words. Only 1D and 2D views are accepted, and a
// cube surface is reached through a 2D view of its faces.
Bool
QSVGADXView_ValidateDSView(const QSVGADXDSViewDef *d, uint32 viewId)
{
   const QSVGASurface *s = nullptr;
   if (!CommonRules(viewId, d->sid, d->format, SVGA3D_SURFACE_BIND_DEPTH_STENCIL,
                    SVGA_USECAPS_VIEW_DEPTH_STENCIL, &s)) {
      return FALSE;
   }
   const uint32 dim = d->resourceDimension;
   RULE(dim == QSVGADX_DIM_TEXTURE1D || dim == QSVGADX_DIM_TEXTURE2D, DRIVER);
   if (!DimensionRule(dim, QSVGADXView_GetResourceDimension(s))) {
      return FALSE;
   }
   RULE(In(UseCaps().depthStencilFormats, d->format), DRIVER);
   if (!ArrayRule(s, d->firstArraySlice, d->arraySize)) {
      return FALSE;
   }
   RULE(d->mipSlice < s->numMipLevels, DRIVER);
   // Only the two lowest bits may be set.
   RULE(d->flags < 4, DRIVER);
   return TRUE;
}


// Has its own dimension rules instead of DimensionRule, since a shader resource view may be a cube
// or an extended buffer. For textures desc holds the first mip level, first slice, mip count and
// slice count; for buffers it holds first element, count and flags.
Bool
QSVGADXView_ValidateSRView(const QSVGADXSRViewDef *d, uint32 viewId)
{
   const QSVGASurface *s = nullptr;
   if (!CommonRules(viewId, d->sid, d->format, SVGA3D_SURFACE_BIND_SHADER_RESOURCE,
                    SVGA_USECAPS_VIEW_SHADER_RESOURCE, &s)) {
      return FALSE;
   }
   const SVGAUseCaps &uc = UseCaps();
   const Bool sm5 = QSVGADX_HasSM5Cap();
   const uint32 dim = d->resourceDimension;
   // YUY2 stores pixels in horizontal pairs, so an odd width would leave half a pair.
   RULE(s->format != SVGA3D_YUY2 || s->width % 2 == 0, DRIVER);
   RULE(!IsVideoFormat(s->format) || dim == QSVGADX_DIM_TEXTURE2D, DRIVER);
   RULE(dim >= QSVGADX_DIM_BUFFER &&
        dim <= (sm5 ? QSVGADX_DIM_BUFFEREX : QSVGADX_DIM_TEXTURECUBE), DRIVER);

   // A cube surface can be read as a cube or as a 2D array of faces, and an extended buffer view
   // needs a buffer surface. With gl43 a cube view may also lie on a plain 2D surface. Outside
   // these cases the view must have the surface's own dimension.
   const uint32 sd = QSVGADXView_GetResourceDimension(s);
   if (sd == QSVGADX_DIM_TEXTURECUBE) {
      RULE(dim == QSVGADX_DIM_TEXTURE2D || dim == QSVGADX_DIM_TEXTURECUBE, DRIVER);
   } else if (dim == QSVGADX_DIM_BUFFEREX) {
      RULE(sd == QSVGADX_DIM_BUFFER, DRIVER);
   } else if (uc.gl43 && dim == QSVGADX_DIM_TEXTURECUBE) {
      RULE(sd == QSVGADX_DIM_TEXTURE2D, DRIVER);
   } else {
      RULE(dim == sd, DRIVER);
   }

   const uint32 first = d->desc[0], count = d->desc[1];
   switch (dim) {
   case QSVGADX_DIM_BUFFER:
   case QSVGADX_DIM_BUFFEREX: {
      const uint32 flags = d->desc[2];
      RULE(flags <= QSVGADX_VIEW_RAW, DRIVER);
      // A raw view must start at a multiple of four: first 8 passes, first 6 does not.
      RULE(flags == 0 || first % 4 == 0, DRIVER);
      /* A raw view reads words: the renderer takes it only as R32_TYPELESS. */
      RULE(dim != QSVGADX_DIM_BUFFEREX || flags == 0 || d->format == SVGA3D_R32_TYPELESS, DRIVER);
      RULE(s->format == SVGA3D_BUFFER, DRIVER);
      // The SVGA3D_BUFFER format has no element size of its own to offer, so the surface must have
      // a stride.
      RULE(d->format != SVGA3D_BUFFER || s->bufferByteStride != 0, DRIVER);
      // The element size is the larger of the stride and the format's block size. A stride of 16
      // with 4-byte blocks counts in steps of 16; without a stride the same format counts in steps
      // of 4. The return here also keeps buffers away from the mip rules at the end, where desc[2]
      // would be misread as a mip count.
      return BufferRule(s, std::max<uint32>(s->bufferByteStride, BytesPerBlock(d->format)), first,
                        count);
   }
   case QSVGADX_DIM_TEXTURECUBE: {
      const uint32 slices = d->desc[3], firstSlice = d->desc[1];
      // The looser the renderer, the fewer limits on the slices. With gl43 the count must be a
      // multiple of six but may start at any slice, such as 6 slices from 3. With sm41 alone the
      // start must be a multiple of six too, such as 12 from 6. Without either, only the first six
      // slices will do.
      if (uc.gl43) {
         VERIFY(uc.sm41);
         RULE(slices % 6 == 0, DRIVER);
      } else if (uc.sm41) {
         RULE(slices % 6 == 0 && firstSlice % 6 == 0, DRIVER);
      } else {
         RULE(slices == 6 && firstSlice == 0, DRIVER);
      }
      // Needed because zero is a multiple of six and passes the tests above.
      RULE(slices != 0, DRIVER);
      RULE(SVGA3dUtil_RangeFits(firstSlice, slices, (uint32)s->arraySize + 1), DRIVER);
      break;
   }
   case QSVGADX_DIM_TEXTURE3D:
      // A volume has no array, so the slice range must be the trivial one: one slice, from 0.
      RULE(d->desc[3] == 1 && d->desc[1] == 0, DRIVER);
      break;
   default:
      if (!ArrayRule(s, d->desc[1], d->desc[3])) {
         return FALSE;
      }
      break;
   }
   RULE(d->desc[2] != 0, DRIVER);
   // With 5 mip levels, first 3 and count 2 pass, while first 3 and count 3 would go past the last
   // level.
   RULE(SVGA3dUtil_RangeFits(d->desc[0], d->desc[2], (uint32)s->numMipLevels + 1), DRIVER);
   return TRUE;
}


// Refuses the definition outright when the device has no UA views, before the surface is looked
// at. Reserved words, desc[3] and pad must be zero.
Bool
QSVGADXView_ValidateUAView(const QSVGADXUAViewDef *d, uint32 viewId)
{
   RULE(QSVGADXView_UAViewsAllowed(), DRIVER);
   for (uint32 word : d->reserved) {
      RULE(word == 0, DRIVER);
   }
   const QSVGASurface *s = nullptr;
   if (!CommonRules(viewId, d->sid, d->format, SVGA3D_SURFACE_BIND_UAVIEW,
                    SVGA_USECAPS_VIEW_UNORDERED_ACCESS, &s)) {
      return FALSE;
   }
   const uint32 dim = d->resourceDimension;
   RULE(dim >= QSVGADX_DIM_BUFFER && dim <= QSVGADX_DIM_TEXTURE3D, DRIVER);
   if (!DimensionRule(dim, QSVGADXView_GetResourceDimension(s))) {
      return FALSE;
   }
   RULE(d->desc[3] == 0 && d->pad == 0, DRIVER);
   const uint32 flags = d->desc[2];
   switch (dim) {
   case QSVGADX_DIM_BUFFER:
      // Follows from DimensionRule: only a surface of the SVGA3D_BUFFER format has the buffer
      // dimension.
      VERIFY(s->format == SVGA3D_BUFFER);
      if (!BufferRule(s, std::max<uint32>(s->bufferByteStride, BytesPerBlock(d->format)),
                      d->desc[0], d->desc[1])) {
         return FALSE;
      }
      // At most one of the three flags may be given, so raw together with a counter is refused.
      RULE(flags == 0 || flags == QSVGADX_VIEW_RAW || flags == QSVGADX_UAV_APPEND ||
           flags == QSVGADX_UAV_COUNTER, DRIVER);
      if (flags & QSVGADX_VIEW_RAW) {
         // Raw access has to be allowed by the surface itself through its bind flags, a condition
         // that shader resource views don't have.
         RULE((s->flags & SVGA3D_SURFACE_BIND_RAW_VIEWS) != 0, DRIVER);
         RULE(d->desc[0] % 4 == 0, DRIVER);
         RULE(d->format == SVGA3D_R32_TYPELESS, DRIVER);
      } else {
         RULE(d->format != SVGA3D_BUFFER || s->bufferByteStride != 0, DRIVER);
      }
      // Append and counter views need the SVGA3D_BUFFER format. As they are not raw, the rule
      // above has already made sure that the surface has a stride.
      RULE((flags & (QSVGADX_UAV_APPEND | QSVGADX_UAV_COUNTER)) == 0 ||
           d->format == SVGA3D_BUFFER, DRIVER);
      break;
   case QSVGADX_DIM_TEXTURE1D:
   case QSVGADX_DIM_TEXTURE2D:
      if (!ArrayRule(s, d->desc[1], d->desc[2])) {
         return FALSE;
      }
      RULE(d->desc[0] < s->numMipLevels, DRIVER);
      break;
   default:
      if (!VolumeRule(s, d->desc[0], d->desc[1], d->desc[2])) {
         return FALSE;
      }
      break;
   }
   // The dimension is tested before the flags, because for textures this word is a slice count.
   // CheckLoad and UnloadChecks depend on this rule when they verify the initial count.
   RULE(d->initialCount == 0 || (dim == QSVGADX_DIM_BUFFER &&
                                 (flags & (QSVGADX_UAV_APPEND | QSVGADX_UAV_COUNTER)) != 0), DRIVER);
   return TRUE;
}


/* ---- Life cycle, per kind -------------------------------------------------- */

/* Loads and unloads of the render side, lookups (fetch) and removals (evict). */
#define QSVGADXVIEW_DEFINE_KIND(K, Record, Def)                                \
   QELSTAT_DEFINE_TIMED(Load##K##View, "SVGA_Load" #K "View");                 \
   QELSTAT_DEFINE_TIMED(Unload##K##View, "SVGA_Unload" #K "View");             \
   QELSTAT_DEFINE_COUNTER(Fetch##K##View, "SVGA_Fetch" #K "View");             \
   QELSTAT_DEFINE_COUNTER(Evict##K##View, "SVGA_Evict" #K "View");             \
   Record *QSVGADXView_Define##K##View(uint32 cid, uint32 viewId, const Def *def) \
   {                                                                           \
      UNUSED_PARAM(cid);                                                       \
      VERIFY(QSVGADXView_Validate##K##View(def, viewId));                      \
      return Define<Record>(viewId, def);                                      \
   }                                                                           \
   Bool QSVGADXView_Load##K##View(Record *view)                                \
   {                                                                           \
      QELSTAT_TIME_SCOPE(Load##K##View);                                       \
      return Load(view);                                                       \
   }                                                                           \
   void QSVGADXView_Unload##K##View(Record *view)                              \
   {                                                                           \
      QELSTAT_TIME_SCOPE(Unload##K##View);                                     \
      Unload(view, true);                                                      \
   }                                                                           \
   void QSVGADXView_Destroy##K##View(Record *view)                             \
   {                                                                           \
      QELSTAT_INC(Evict##K##View);                                             \
      Destroy(view);                                                           \
   }                                                                           \
   void QSVGADXView_UnloadAll##K##Views(void) { UnloadAll<Record>(); }         \
   void QSVGADXView_LoadAll##K##Views(void) { LoadAll<Record>(); }             \
   void QSVGADXView_DestroyAll##K##Views(void)                                 \
   {                                                                           \
      if (KindAllowed<Record>()) {                                             \
         ForEachView<Record>([](Record *v) { Destroy(v); });                   \
      }                                                                        \
   }                                                                           \
   Record *QSVGADXView_Lookup##K##View(uint32 cid, uint32 viewId)              \
   {                                                                           \
      UNUSED_PARAM(cid);                                                       \
      QELSTAT_INC(Fetch##K##View);                                             \
      return Lookup<Record>(viewId);                                           \
   }                                                                           \
   Record *QSVGADXView_Get##K##View(const QSVGADXContext *context, uint32 viewId) \
   {                                                                           \
      UNUSED_PARAM(context);                                                   \
      QELSTAT_INC(Fetch##K##View);                                             \
      return Get<Record>(viewId);                                              \
   }
// Expands to the public functions of each kind, thin wrappers over the templates that add
// statistics. Define runs the validation again inside a VERIFY, so a caller must validate guest
// input first and turn a FALSE into a guest error. The context arguments are unused: a view is
// found by its id alone. UnbindEverywhere, which Destroy needs, is defined further down.
QSVGADXVIEW_KINDS(QSVGADXVIEW_DEFINE_KIND)
#undef QSVGADXVIEW_DEFINE_KIND


Bool
QSVGADXView_DoLoadSRView(QSVGADXSRView *view)
{
   // The same load as the public one for this kind, but without its timer.
   return Load(view);
}


namespace {

/* The view's surface is sid. */
template <typename Record>
bool
ViewOn(uint32 viewId, uint32 sid)
{
   // Empty slots are common, so they are sorted out before the cache lookup.
   if (viewId == SVGA3D_INVALID_ID) {
      return false;
   }
   const Record *v = Lookup<Record>(viewId);
   return v != nullptr && v->sid == sid;
}

/* The slots a change touches: those of the views on a surface, or those of one view. */
struct SlotMatch {
   uint32 sid;             /* all-ones: the slots of view viewId of kind */
   QSVGADXCacheId kind;
   uint32 viewId;

   // Two ways to match. With a sid, the view in the slot is looked up and its surface compared,
   // and kind and viewId are ignored. Without one, the slot must hold viewId and Record must be
   // the right kind, since views of different kinds may share an id. The second way works for
   // orphaned views too, whose sid is gone.
   template <typename Record>
   bool Holds(uint32 id) const
   {
      if (sid != SVGA3D_INVALID_ID) {
         return ViewOn<Record>(id, sid);
      }
      return id != SVGA3D_INVALID_ID && ViewKind<Record>::kCache == kind && id == viewId;
   }
};

/*
 * The view slots of a context that the match holds: with unbind they lose
 * the guest id too (the surface or the view is destroyed), otherwise only
 * the render-side id (the surface lost its render side).
 */
bool
ChangeViewSlots(QSVGADXContext *c, const SlotMatch &m, bool unbind)
{
   // Tells the caller whether a slot matched, so that valid bits are cleared only on contexts that
   // were affected.
   bool changed = false;
   QEL3dDXContextState &st = c->state;
   QEL3dDXContextDirty &dirty = c->dirty;
   if (m.Holds<QSVGADXDSView>(c->depthStencilViewId)) {
      c->depthStencilViewId = unbind ? SVGA3D_INVALID_ID : c->depthStencilViewId;
      // Reset in both modes: the render-side view is about to go, and the dirty flag makes the
      // change known to the renderer's side of the state.
      st.depthStencilView = QELRENDEROPS_INVALID_ID;
      dirty.flags |= QEL3DDX_DIRTY_RENDER_TARGETS;
      changed = true;
   }
   for (uint32 i = 0; i < QEL3DDX_NUM_RENDER_TARGETS; i++) {
      if (m.Holds<QSVGADXRTView>(c->renderTargetViewId[i])) {
         c->renderTargetViewId[i] = unbind ? SVGA3D_INVALID_ID : c->renderTargetViewId[i];
         st.renderTargetViews[i] = QELRENDEROPS_INVALID_ID;
         dirty.flags |= QEL3DDX_DIRTY_RENDER_TARGETS;
         // The dirty count covers slots from 0 up to the highest changed one and never shrinks
         // here. If it is 1 and slot 2 matches, it becomes 3; if it is 5 and slot 0 matches, it
         // stays 5. An unbind marks the whole table.
         dirty.renderTargetCount =
            unbind ? QEL3DDX_NUM_RENDER_TARGETS : std::max<uint32>(dirty.renderTargetCount, i + 1);
         changed = true;
      }
   }
   for (uint32 type = 1; type <= QEL3DDX_NUM_STAGES; type++) {
      uint32 *ids = c->bindings[type].srViewId;
      for (uint32 slot = 0; slot < QSVGADX_NUM_SR_VIEWS; slot++) {
         if (m.Holds<QSVGADXSRView>(ids[slot])) {
            ids[slot] = unbind ? SVGA3D_INVALID_ID : ids[slot];
            // Shader resource slots are changed through this call, with no direct write to the
            // render-side state or the dirty fields as for the other kinds.
            QSVGADX_SetShaderResource(c, type, slot, SVGA3D_INVALID_ID);
            changed = true;
         }
      }
   }
   // The UA slots are left alone on a device where no such view can have been defined.
   if (!QSVGADXView_UAViewsAllowed()) {
      return changed;
   }
   // Points at the fields of the two UA tables, so that one loop serves both. The entries refer
   // into the context itself and writes through them change it.
   struct UASlots {
      uint32 *ids;
      uint32 *renderIds;
      uint32 flag;
      uint8 *count;
   } ua[] = {
      { c->uaViewId, st.uaViews, QEL3DDX_DIRTY_UAVIEWS, &dirty.uaViewCount },
      { c->csUaViewId, st.csUAViews, QEL3DDX_DIRTY_CS_UAVIEWS, &dirty.csUAViewCount },
   };
   for (UASlots &u : ua) {
      for (uint32 i = 0; i < QSVGADX_NUM_UA_VIEWS; i++) {
         if (m.Holds<QSVGADXUAView>(u.ids[i])) {
            u.ids[i] = unbind ? SVGA3D_INVALID_ID : u.ids[i];
            u.renderIds[i] = QELRENDEROPS_INVALID_ID;
            dirty.flags |= u.flag;
            *u.count = (uint8)(unbind ? QSVGADX_NUM_UA_VIEWS : std::max<uint32>(*u.count, i + 1));
            changed = true;
         }
      }
   }
   return changed;
}

// Argument block for the context walk, passed through a void pointer. It lives on the caller's
// stack and is used only during the walk.
struct SlotChange {
   SlotMatch match;
   bool unbind;
};

void
ChangeViewSlotsOf(QSVGADXContext *c, void *data)
{
   const SlotChange &ch = *(const SlotChange *)data;
   // The result is dropped: a match by surface can touch several kinds at once, so it would not
   // tell which kind's valid bits to clear.
   ChangeViewSlots(c, ch.match, ch.unbind);
}

template <typename Record>
void
UnbindEverywhere(uint32 viewId)
{
   if (!QSVGADX_HasDXContextCap()) {
      return;
   }
   // The invalid sid selects matching by kind and id, so that only this one view leaves its slots.
   SlotChange change = { { SVGA3D_INVALID_ID, ViewKind<Record>::kCache, viewId }, true };
   QSVGADX_ForEachContext(
      [](QSVGADXContext *c, void *data) {
         if (ChangeViewSlots(c, ((const SlotChange *)data)->match, true)) {
            // Must happen here. The guest ids are gone from the slots now, so the Unload that
            // follows in Destroy would no longer recognize this context as a binder.
            QSVGADX_ClearContextValidBits(c, ViewKind<Record>::kBits);
         }
      },
      &change);
}

} // namespace


// For a surface that loses its render side but lives on. Records and guest bindings stay, so the
// views can be loaded again later.
void
QSVGADXView_UnloadViewsOfSurface(uint32 sid)
{
   ASSERT(QSVGA_IsGLLocked());
   // An all-ones sid must not get further: it would match the orphaned views and switch SlotMatch
   // to matching by view id.
   if (!QSVGADX_IsInitialized() || sid == SVGA3D_INVALID_ID) {
      return;
   }
   if (QSVGADX_HasDXContextCap()) {
      // The slots are reset before the views are destroyed below. They keep their guest ids, which
      // lets Unload still find the binding contexts and clear their valid bits. The kind given is
      // a mere filler, as a match by sid ignores it.
      SlotChange change = { { sid, QSVGADX_CACHE_RT_VIEW, SVGA3D_INVALID_ID }, false };
      QSVGADX_ForEachContext(ChangeViewSlotsOf, &change);
   }
   // Held for the walks below, because Unload verifies that loads and unloads are allowed.
   QSVGADXLoadScope scope;
   // A generic lambda, compiled once for each record type, so that the same body serves the kinds.
   auto unload = [sid](auto *v) {
      if (v->sid == sid) {
         Unload(v, true);
      }
   };
   ForEachView<QSVGADXRTView>(unload);
   ForEachView<QSVGADXDSView>(unload);
   ForEachView<QSVGADXSRView>(unload);
   if (QSVGADXView_UAViewsAllowed()) {
      ForEachView<QSVGADXUAView>(unload);
   }
}


// Empties the slots that hold a view of the surface, guest ids included, and leaves the view
// records as they are. It has to run before the views are orphaned: the match goes by the sid in
// the record, which orphaning clears.
void
QSVGADXView_UnbindViewsOfSurface(uint32 sid)
{
   ASSERT(QSVGA_IsGLLocked());
   if (!QSVGADX_IsInitialized() || !QSVGADX_HasDXContextCap() || sid == SVGA3D_INVALID_ID) {
      return;
   }
   SlotChange change = { { sid, QSVGADX_CACHE_RT_VIEW, SVGA3D_INVALID_ID }, true };
   QSVGADX_ForEachContext(ChangeViewSlotsOf, &change);
}


// Cuts the views loose from a surface that goes away. The records stay in the cache and keep their
// ids in use until they are destroyed; meanwhile Load and Get answer them with a guest error.
void
QSVGADX_OrphanViewsOfSurface(uint32 sid)
{
   ASSERT(QSVGA_IsGLLocked());
   if (!QSVGADX_IsInitialized() || sid == SVGA3D_INVALID_ID) {
      return;
   }
   QSVGADXLoadScope scope;
   auto orphan = [sid](auto *v) {
      if (v->sid == sid) {
         Unload(v, true);
         // Cleared after the unload. From here on the view matches no surface, so a new surface
         // that gets the same sid doesn't inherit it.
         v->sid = SVGA3D_INVALID_ID;
      }
   };
   ForEachView<QSVGADXRTView>(orphan);
   ForEachView<QSVGADXDSView>(orphan);
   ForEachView<QSVGADXSRView>(orphan);
   if (QSVGADXView_UAViewsAllowed()) {
      ForEachView<QSVGADXUAView>(orphan);
   }
}
