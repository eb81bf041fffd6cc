/*
 * qsvgaDXQuery.cpp --
 *
 *    DX queries (see qsvgaDXQuery.h).
 */
#include "role/svga/qsvgaDXQuery.h"

#include "base/util.h"
#include "public/qelRenderOps.h"
#include "public/qelStatsInfo.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXContext.h"
#include "public/svga3d_commands.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Keeps two states for each query: what the guest has asked for (idle, active, ended, delivered)
// and how far the render-side object has got (none, created, begun, ended, read). Begin and end
// move both. Loading creates the render-side object and replays steps until it matches the guest
// state, while unloading reads the result into the record before destroying the object, so a query
// survives the round trip. An ended query still owes the guest a result, and resolving it settles
// that through the fence hook. The functions that change or look up queries expect the GL lock to
// be held.
QELSTAT_DEFINE_TIMED(LoadQuery, "SVGA_LoadQuery");
QELSTAT_DEFINE_TIMED(UnloadQuery, "SVGA_UnloadQuery");
QELSTAT_DEFINE_COUNTER(FetchQuery, "SVGA_FetchQuery");
QELSTAT_DEFINE_COUNTER(EvictQuery, "SVGA_EvictQuery");

namespace {

constexpr uint32 kMaxId = 0xFFFFu;
constexpr uint32 kTypeTimestampDisjoint = 2;

SVGAObjectCache *
Queries(void)
{
   return QSVGADX_GetCache(QSVGADX_CACHE_QUERY);
}

QSVGADXContext *
Owner(const QSVGADXQuery *q)
{
   return q->dxCid == SVGA3D_INVALID_ID ? nullptr : QSVGADX_LookupContext(q->dxCid);
}

/* The legacy context that owns a query, or nullptr for a DX query. */
QSVGA3dContext *
LegacyOwner(const QSVGADXQuery *q)
{
   return q->legacyCid == SVGA3D_INVALID_ID ? nullptr : QSVGA3d_LookupContext(q->legacyCid);
}

/* The render-side context of a query's owner, all-ones while it is not loaded. */
uint32
OwnerRenderId(const QSVGADXQuery *q)
{
   if (q->dxCid != SVGA3D_INVALID_ID) {
      const QSVGADXContext *c = Owner(q);
      VERIFY(c != nullptr);
      return c->renderId;
   }
   const QSVGA3dContext *legacy = LegacyOwner(q);
   VERIFY(legacy != nullptr);
   return legacy->renderId;
}

bool
Loaded(const QSVGADXQuery *q)
{
   return q->renderId != QELRENDEROPS_INVALID_ID;
}

/* Every query id, for the walks that may remove records. */
std::vector<uint32>
Ids(void)
{
   std::vector<uint32> ids;
   if (!QSVGADX_IsInitialized() || Queries()->table.liveEntries == 0) {
      return ids;
   }
   const SVGACacheHT *table = &Queries()->table;
   SVGACacheHTIter it;
   SVGACacheHT_IterBegin(&it, table);
   while (SVGACacheHT_IterHasNext(&it, table)) {
      ids.push_back(((const QSVGADXQuery *)SVGACacheHT_IterNext(&it, table))->id);
   }
   return ids;
}

// Looks each id up again instead of keeping record pointers, so the callback may remove the query
// it is handed. The callbacks use the pointer without a null test, so one must not remove a query
// that comes later in the walk.
template <typename Fn>
void
ForEachQuery(Fn fn)
{
   for (uint32 id : Ids()) {
      fn(QSVGADX_LookupQuery(id));
   }
}

// Returns a writable pointer into the context's active list, or nullptr. Searching for
// SVGA3D_INVALID_ID finds a free slot, which is how a begin reserves its place.
uint32 *
ActiveSlot(QSVGADXContext *c, uint32 id)
{
   uint32 *end = c->activeQueryId + QSVGADX_NUM_QUERIES;
   uint32 *at = std::find(c->activeQueryId, end, id);
   return at == end ? nullptr : at;
}

/* The guest state reached: the render side follows (the load's step 3). */
void
FollowGuestState(QSVGADXQuery *q)
{
   switch (q->state) {
   case QSVGADX_QUERY_ACTIVE:
      // Also reached from the read state: a query unloaded or read back while the guest had it
      // active is begun again here.
      if (q->renderState != QSVGADX_RQUERY_BEGUN) {
         QELRenderOps_GetTable()->BeginQuery(q->renderId);
         q->renderState = QSVGADX_RQUERY_BEGUN;
      }
      break;
   case QSVGADX_QUERY_ENDED:
   case QSVGADX_QUERY_DELIVERED:
      // A newly created object gets an empty begin and end pair, because the guest finished this
      // query before the object existed. From created the state passes through begun and falls
      // into the next test, ending up as ended, so a later readback has something to fetch. An
      // object already read is left alone.
      if (q->renderState == QSVGADX_RQUERY_CREATED) {
         QELRenderOps_GetTable()->BeginQuery(q->renderId);
         q->renderState = QSVGADX_RQUERY_BEGUN;
      }
      if (q->renderState == QSVGADX_RQUERY_BEGUN) {
         QELRenderOps_GetTable()->EndQuery(q->renderId);
         q->renderState = QSVGADX_RQUERY_ENDED;
      }
      break;
   default:
      break;
   }
}

} // namespace


Bool
QSVGADX_ValidateQuery(const QSVGADXQueryDef *d, uint32 id)
{
   RULE(id != SVGA3D_INVALID_ID, DRIVER);
   RULE(id <= kMaxId, DRIVER);
   // Without the SM5 capability types 0 to 7 pass and 8 is refused.
   RULE(d->type < (QSVGADX_HasSM5Cap() ? QSVGADX_NUM_QUERY_TYPES : 8u), DRIVER);
   // Ended is refused as a starting state; only idle, active and delivered are accepted.
   RULE(d->initialState == QSVGADX_QUERY_IDLE || d->initialState == QSVGADX_QUERY_ACTIVE ||
        d->initialState == QSVGADX_QUERY_DELIVERED, DRIVER);
   RULE((d->flags & ~QSVGADX_QUERY_FLAG_PREDICATE_HINT) == 0, DRIVER);
   RULE(d->zero == 0, DRIVER);
   return TRUE;
}


QSVGADXQuery *
QSVGADX_DefineQuery(uint32 dxCid, uint32 legacyCid, uint32 id, const QSVGADXQueryDef *d)
{
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(QSVGA3d_GetState()->dxEnabled);
   // Comparing the two tests for inequality demands exactly one owner: either a DX context or a
   // legacy one, not both and not neither.
   VERIFY(id <= kMaxId && (dxCid == SVGA3D_INVALID_ID) != (legacyCid == SVGA3D_INVALID_ID));
   VERIFY(QSVGADX_ValidateQuery(d, id));
   // The caller must already have ruled out a duplicate id and a full cache; here either one is a
   // broken precondition, not a guest error to return.
   VERIFY(QSVGADX_LookupQuery(id) == nullptr && SVGAObjectCache_HasRoom(Queries()));
   auto *q = (QSVGADXQuery *)SVGAObjectCache_Add(Queries(), id);
   // Also zeroes the result, so a query delivered before it was ever loaded returns zeros.
   memset(q, 0, sizeof *q);
   q->id = id;
   q->renderId = QELRENDEROPS_INVALID_ID;
   q->dxCid = dxCid;
   q->legacyCid = legacyCid;
   q->state = d->initialState;
   q->renderState = QSVGADX_RQUERY_NONE;
   q->type = d->type;
   q->flags = d->flags;
   memcpy(q->extra, d->extra, sizeof q->extra);
   SVGAObjectCache_NoteDefine(Queries());
   return q;
}


// A loaded query requires a loaded owner. A context's queries therefore have to be unloaded before
// its render-side id goes away.
Bool
QSVGADX_CheckQuery(const QSVGADXQuery *q)
{
   VERIFY(!Loaded(q) || OwnerRenderId(q) != QELRENDEROPS_INVALID_ID);
   return TRUE;
}


void
QSVGADX_LoadQuery(QSVGADXQuery *q)
{
   QELSTAT_TIME_SCOPE(LoadQuery);
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(QSVGADX_IsLoadAllowed());
   QSVGADX_CheckQuery(q);
   /* A DX owner is loaded here; a legacy owner is loaded while it is defined. */
   QSVGADXContext *c = Owner(q);
   if (c != nullptr) {
      VERIFY(QSVGADX_LoadContext(c));
   }
   // Read only after the owner has been loaded, since a DX context may have had no render-side id
   // until then.
   const uint32 ownerRenderId = OwnerRenderId(q);
   VERIFY(ownerRenderId != QELRENDEROPS_INVALID_ID);
   if (Loaded(q)) {
      VERIFY(q->renderState <= QSVGADX_RQUERY_READ);
   } else {
      VERIFY(q->renderState == QSVGADX_RQUERY_NONE);
      // Hands over the result saved by an earlier unload, or zeros for a query that has never been
      // read.
      uint32 renderId = QELRenderOps_GetTable()->DefineQuery(ownerRenderId, q->type, q->flags,
                                                             q->result);
      VERIFY(renderId != QELRENDEROPS_INVALID_ID);
      q->renderId = renderId;
      q->renderState = QSVGADX_RQUERY_CREATED;
   }
   FollowGuestState(q);
   // The context remembers the predicate by guest id, but its render state needs the render-side
   // id, which may just have changed. The dirty flag gets the new value picked up.
   if (c != nullptr && c->predicateQueryId == q->id) {
      c->state.predication.queryId = q->renderId;
      c->dirty.flags |= QEL3DDX_DIRTY_PREDICATION;
   }
   QSVGADX_CheckQuery(q);
}


// Brings the render-side object to the read state and leaves the result in the record. A query
// that is not loaded keeps the result it last saved. With restart set, a query the guest still has
// active is begun again afterwards, so it finishes as begun and not as read.
void
QSVGADX_ReadbackQuery(QSVGADXQuery *q, Bool restart)
{
   ASSERT(QSVGA_IsGLLocked());
   if (!Loaded(q)) {
      return;
   }
   switch (q->renderState) {
   case QSVGADX_RQUERY_CREATED:
      /* Never begun: nothing to read. */
      q->renderState = QSVGADX_RQUERY_READ;
      break;
   case QSVGADX_RQUERY_BEGUN:
      QELRenderOps_GetTable()->EndQuery(q->renderId);
      q->renderState = QSVGADX_RQUERY_ENDED;
      [[fallthrough]];
   case QSVGADX_RQUERY_ENDED:
      // Clears the old result first, so bytes the call does not fill are zero and not left over
      // from an earlier read.
      memset(q->result, 0, sizeof q->result);
      QELRenderOps_GetTable()->GetQueryResult(q->renderId, q->result);
      // The first eight bytes of this type's result are the frequency, which must not be zero.
      if (q->type == kTypeTimestampDisjoint) {
         uint64 frequency;
         memcpy(&frequency, q->result, sizeof frequency);
         VERIFY(frequency != 0);
      }
      q->renderState = QSVGADX_RQUERY_READ;
      break;
   default:
      VERIFY(q->renderState == QSVGADX_RQUERY_READ);
      break;
   }
   if (restart && q->state == QSVGADX_QUERY_ACTIVE) {
      QELRenderOps_GetTable()->BeginQuery(q->renderId);
      q->renderState = QSVGADX_RQUERY_BEGUN;
   }
}


void
QSVGADX_ResolveQuery(QSVGADXQuery *q, Bool restart)
{
   QSVGADX_ReadbackQuery(q, restart);
   if (q->state == QSVGADX_QUERY_ENDED) {
      // The hook must deliver the result before it returns, as the check below shows. In this file
      // QSVGADX_DeliverQueryResult is what moves a query from ended to delivered.
      QSVGA3d_GetHooks()->flushQueryFences(q->dxCid, q->id);
      VERIFY(q->state == QSVGADX_QUERY_DELIVERED);
   }
}


// Drops the render-side object but keeps the record and its guest state, from which
// QSVGADX_LoadQuery can rebuild. Unloading a query that is not loaded does nothing.
void
QSVGADX_UnloadQuery(QSVGADXQuery *q)
{
   QELSTAT_TIME_SCOPE(UnloadQuery);
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(QSVGADX_IsLoadAllowed());
   if (!Loaded(q)) {
      VERIFY(q->renderState == QSVGADX_RQUERY_NONE);
      return;
   }
   VERIFY(OwnerRenderId(q) != QELRENDEROPS_INVALID_ID);
   VERIFY(q->renderState <= QSVGADX_RQUERY_READ);
   // Has to come before DestroyQuery, which takes the unread result with it. No restart, because
   // the object must end up read.
   QSVGADX_ResolveQuery(q, FALSE);
   VERIFY(q->renderState == QSVGADX_RQUERY_READ);
   QELRenderOps_GetTable()->DestroyQuery(q->renderId);
   q->renderState = QSVGADX_RQUERY_NONE;
   q->renderId = QELRENDEROPS_INVALID_ID;
   // The render-side id is gone, so contexts must check their active and predicate queries again
   // at the next preparation.
   QSVGADX_ClearAllContextsValidBits(QSVGADX_VALID_QUERY_ACTIVE | QSVGADX_VALID_QUERY_PREDICATE);
}


void
QSVGADX_DestroyQuery(QSVGADXQuery *q, Bool detach)
{
   QELSTAT_INC(EvictQuery);
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(QSVGA3d_GetState()->dxEnabled && q != nullptr && q->id != SVGA3D_INVALID_ID);
   UNUSED_PARAM(detach);
   const uint32 id = q->id;
   // The unload below returns early for a query that is not loaded, so an ended one would go
   // without its delivery if it were not resolved here first.
   QSVGADX_ResolveQuery(q, FALSE);
   QSVGADX_UnloadQuery(q);
   if (q->dxCid != SVGA3D_INVALID_ID) {
      QSVGADXContext *c = Owner(q);
      VERIFY(c != nullptr);
      /* The guest ends its queries before it destroys them (the command checks). */
      VERIFY(ActiveSlot(c, id) == nullptr);
      if (c->predicateQueryId == id) {
         c->predicateQueryId = SVGA3D_INVALID_ID;
         c->state.predication.queryId = SVGA3D_INVALID_ID;
         c->validBits &= ~(uint32)QSVGADX_VALID_QUERY_PREDICATE;
         c->dirty.flags |= QEL3DDX_DIRTY_PREDICATION;
      }
   }
   // The record is gone after this, so q must not be used again.
   SVGAObjectCache_Remove(Queries(), id);
}


Bool
QSVGADX_BeginQuery(QSVGADXQuery *q)
{
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(q->state != QSVGADX_QUERY_ACTIVE);
   /* A DX context lists its active queries; a legacy context keeps no such list. */
   QSVGADXContext *c = Owner(q);
   VERIFY(c != nullptr || LegacyOwner(q) != nullptr);
   uint32 *slot = c != nullptr ? ActiveSlot(c, SVGA3D_INVALID_ID) : nullptr;
   // Fails when the context's active list is full. This is tested before anything changes, so a
   // refused begin leaves the query as it was, with any pending result still pending.
   RULE(c == nullptr || slot != nullptr, DRIVER);
   if (q->state == QSVGADX_QUERY_ENDED) {
      /* A begin before the last result was delivered delivers it now. */
      QSVGADX_ResolveQuery(q, FALSE);
   }
   VERIFY(q->state == QSVGADX_QUERY_IDLE || q->state == QSVGADX_QUERY_DELIVERED);
   // The caller must have loaded the query; begin does not load it.
   VERIFY(Loaded(q) && q->renderState != QSVGADX_RQUERY_BEGUN);
   q->state = QSVGADX_QUERY_ACTIVE;
   QELRenderOps_GetTable()->BeginQuery(q->renderId);
   q->renderState = QSVGADX_RQUERY_BEGUN;
   if (c != nullptr) {
      *slot = q->id;
      c->validBits &= ~(uint32)QSVGADX_VALID_QUERY_ACTIVE;
   }
   return TRUE;
}


// Works on an unloaded query too: only the guest state changes, and a later load replays the begin
// and end.
void
QSVGADX_EndQuery(QSVGADXQuery *q)
{
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(q->state == QSVGADX_QUERY_ACTIVE);
   if (Loaded(q)) {
      VERIFY(q->renderState == QSVGADX_RQUERY_BEGUN);
      QELRenderOps_GetTable()->EndQuery(q->renderId);
      q->renderState = QSVGADX_RQUERY_ENDED;
   } else {
      VERIFY(q->renderState == QSVGADX_RQUERY_NONE);
   }
   q->state = QSVGADX_QUERY_ENDED;
   QSVGADXContext *c = Owner(q);
   if (c != nullptr) {
      uint32 *slot = ActiveSlot(c, q->id);
      // The query may be missing from the list: one defined as already active is not entered there
      // by QSVGADX_DefineQuery.
      if (slot != nullptr) {
         *slot = SVGA3D_INVALID_ID;
         c->validBits &= ~(uint32)QSVGADX_VALID_QUERY_ACTIVE;
      }
   }
}


// Opens no load scope of its own, unlike the per-context walks below, so loading must already be
// allowed when there are queries to unload.
void
QSVGADX_UnloadAllQueries(void)
{
   if (!QSVGADX_HasDXContextCap()) {
      return;
   }
   ForEachQuery([](QSVGADXQuery *q) { QSVGADX_UnloadQuery(q); });
}


void
QSVGADX_LoadAllQueries(void)
{
   ForEachQuery([](QSVGADXQuery *q) { QSVGADX_LoadQuery(q); });
}


void
QSVGADX_DestroyAllQueries(void)
{
   ForEachQuery([](QSVGADXQuery *q) {
      /* At teardown a query may still be active: it ends with the replay. */
      QSVGADXContext *c = Owner(q);
      uint32 *slot = c != nullptr ? ActiveSlot(c, q->id) : nullptr;
      // The slot is emptied first because QSVGADX_DestroyQuery insists that the query is no longer
      // listed.
      if (slot != nullptr) {
         *slot = SVGA3D_INVALID_ID;
      }
      QSVGADX_DestroyQuery(q, TRUE);
   });
}


QSVGADXQuery *
QSVGADX_LookupQuery(uint32 id)
{
   ASSERT(QSVGA_IsGLLocked());
   if (!QSVGADX_IsInitialized() || id > kMaxId) {
      return nullptr;
   }
   VERIFY(QSVGA3d_GetState()->dxEnabled);
   auto *q = (QSVGADXQuery *)SVGAObjectCache_Lookup(Queries(), id);
   VERIFY(q == nullptr || q->id == id);
   return q;
}


// The context plays no part in the lookup: query ids share one cache across all contexts.
QSVGADXQuery *
QSVGADX_FetchQuery(const QSVGADXContext *context, uint32 id)
{
   QELSTAT_INC(FetchQuery);
   UNUSED_PARAM(context);
   return QSVGADX_LookupQuery(id);
}


// The cast is only needed to reuse ActiveSlot; nothing is written. Pass a real id, since
// SVGA3D_INVALID_ID would match a free slot.
Bool
QSVGADX_IsQueryActiveOnContext(uint32 id, const QSVGADXContext *context)
{
   return ActiveSlot(const_cast<QSVGADXContext *>(context), id) != nullptr;
}


Bool
QSVGADX_IsPredicateQuery(const QSVGADXQuery *q)
{
   const uint32 t = q->type;
   // Types 4, 6 and 12 to 15 can serve as predicates; type 5, for example, is refused.
   RULE(t == 4 || t == 6 || (t >= 12 && t <= 15), DRIVER);
   return TRUE;
}


Bool
QSVGADX_ContextHasQueries(uint32 cid)
{
   bool any = false;
   ForEachQuery([&any, cid](QSVGADXQuery *q) { any = any || q->dxCid == cid; });
   return any;
}


void
QSVGADX_UnloadQueriesOfContext(uint32 cid)
{
   // QSVGADX_UnloadQuery checks that loading is allowed, so the scope has to be open for the whole
   // walk.
   QSVGADXLoadScope scope;
   ForEachQuery([cid](QSVGADXQuery *q) {
      if (q->dxCid == cid) {
         QSVGADX_UnloadQuery(q);
      }
   });
}


Bool
QSVGADX_LegacyContextHasQueries(uint32 cid)
{
   bool any = false;
   ForEachQuery([&any, cid](QSVGADXQuery *q) { any = any || q->legacyCid == cid; });
   return any;
}


void
QSVGADX_UnloadQueriesOfLegacyContext(uint32 cid)
{
   QSVGADXLoadScope scope;
   ForEachQuery([cid](QSVGADXQuery *q) {
      if (q->legacyCid == cid) {
         QSVGADX_UnloadQuery(q);
      }
   });
}


// Returns FALSE for an unknown id and leaves the outputs untouched. Delivering twice is allowed
// and returns the stored result again. The caller's buffer must hold the full size of the record's
// result, whatever the type.
Bool
QSVGADX_DeliverQueryResult(uint32 id, uint32 *type, uint8 *result)
{
   QSVGADXQuery *q = QSVGADX_LookupQuery(id);
   if (q == nullptr) {
      return FALSE;
   }
   VERIFY(q->state == QSVGADX_QUERY_ENDED || q->state == QSVGADX_QUERY_DELIVERED);
   QSVGADX_ReadbackQuery(q, FALSE);
   VERIFY(!Loaded(q) || q->renderState == QSVGADX_RQUERY_READ);
   q->state = QSVGADX_QUERY_DELIVERED;
   *type = q->type;
   memcpy(result, q->result, sizeof q->result);
   return TRUE;
}
