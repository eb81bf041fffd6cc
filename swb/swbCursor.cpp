/*
 * The guest cursor and the cursor image cache (see swbCursor.h).
 */
#include "swb/swbCursor.h"

#include "base/log.h"
#include "base/random.h"
#include "base/util.h"
#include "main/qelLocks.h"
#include "main/qelPoll.h"
#include "public/qelConfig.h"
#include "public/qelStatsInfo.h"
#include "swb/swbMain.h"

#include <atomic>
#include <cmath>
#include <cstring>

// Tracks the guest cursor's position and caches its images in several derived forms.
// SWBCursorCache_Define stores an image as kind 0; on request a 32-bit form (kind 1) is built from
// it, and from that a scaled form (kind 2), which SWBCursor_GetScaledImage hands out with a
// reference. An entry may borrow the image of the one it came from, so releases run from borrower
// to owner. Position and shape changes go to the registered listeners first and then to the window
// compositor. Power-on sets up the cache, and qelLock guards changes to it.
QELSTAT_DEFINE_COUNTER(StSWBCursorSetCursorPos, "SWBCursor_SetCursorPos");
QELSTAT_DEFINE_COUNTER(StSWBCursorProcessAction, "SWBCursor_ProcessAction");
QELSTAT_DEFINE_TIMED(StSWBCursorGetScaledImage, "SWBCursor_GetScaledImage");
QELSTAT_DEFINE_COUNTER(StSWBCursorCacheInsert, "SWBCursorCache_Insert");
QELSTAT_DEFINE_COUNTER(StSWBCursorCacheLookup, "SWBCursorCache_Lookup");
QELSTAT_DEFINE_COUNTER(StSWBCursorCacheAcquire, "SWBCursorCache_Acquire");
QELSTAT_DEFINE_COUNTER(StSWBCursorCacheUnref, "SWBCursorCache_Unref");

namespace {

struct SWBCursorState {
   uint8 powered;
   SWBCursorPosition pos;
   QELPollClient pollClient;
   uint32 positionChanges;
};

SWBCursorState gCursor;
/* Outlives the power cycle of the cursor: the listeners keep their own. */
const SWBCursorListener *gListeners[SWBCursorListener_Count];
/* The hotspot-clamp message is logged once per process. */
std::atomic<bool> gHotspotClampLogged;

// Each kind has its own slots, and valid holds one bit per slot. bytesInUse is the sum of the
// sizes of the entries; borrowed images count as zero, so shared pixels are counted once.
struct SWBCursorCache {
   uint8 initialised;
   uint32 bytesInUse;
   uint64 random;
   uint32 currentId;
   uint64 pendingKind3;
   uint64 valid[SWBCURSOR_CACHE_KINDS];
   SWBCursorCacheEntry entries[SWBCURSOR_CACHE_KINDS][SWBCURSOR_CACHE_SLOTS];
};

SWBCursorCache gCache;

// Ids are set to SWBCURSOR_ID_NONE because zero is a usable cursor id, so cleared memory alone
// would look like a link to cursor 0.
void
ResetEntry(SWBCursorCacheEntry *e, uint32 kind)
{
   memset(e, 0, sizeof *e);
   e->kind = kind;
   e->cursorId = SWBCURSOR_ID_NONE;
   for (uint32 &id : e->rendererIds) {
      id = SWBCURSOR_ID_NONE;
   }
}

Bool
IsValid(uint32 kind, uint32 slot)
{
   return (gCache.valid[kind] >> slot) & 1;
}

// Kind 3 needs glLock in addition to qelLock; the other kinds need qelLock only.
void
AssertCacheLocks(uint32 kind)
{
   ASSERT(gCache.initialised);
   ASSERT(QEL_IsLocked());
   ASSERT(kind != 3 || QELGL_IsLocked());
   UNUSED_PARAM(kind);
}

Bool
SmallEnough(const RasterCursor *image)
{
   return image->width <= SWBCURSOR_MAX_EXTENT && image->height <= SWBCURSOR_MAX_EXTENT;
}

void Release(uint32 kind, uint32 slot);

// Releases the entries of one kind that belong to a cursor. With onlyNotOwning set, entries
// holding an image of their own are kept and only borrowers go. It calls Release, which calls back
// here for further derived kinds.
void
ReleaseAllOf(uint32 kind, uint32 cursorId, Bool onlyNotOwning)
{
   for (uint32 s = 0; s < SWBCURSOR_CACHE_SLOTS; s++) {
      SWBCursorCacheEntry *e = &gCache.entries[kind][s];
      if (IsValid(kind, s) && e->cursorId == cursorId && (!onlyNotOwning || !e->ownsImage)) {
         Release(kind, s);
      }
   }
}

// Removes an unreferenced entry and whatever depends on it. A referenced entry must not get here,
// and the same goes for the dependants released along with it.
void
Release(uint32 kind, uint32 slot)
{
   ASSERT(slot < SWBCURSOR_CACHE_SLOTS && IsValid(kind, slot));
   SWBCursorCacheEntry *e = &gCache.entries[kind][slot];
   ASSERT(e->refCount == 0);
   if (kind == 0) {
      // Dependants go first, from the most derived kind down, because a kind 2 entry may borrow
      // from kind 1 and kind 1 from this very image. Freeing the image first would leave them
      // pointing at released memory.
      ReleaseAllOf(3, e->cursorId, FALSE);
      ReleaseAllOf(2, e->cursorId, FALSE);
      ReleaseAllOf(1, e->cursorId, FALSE);
   } else if (kind == 1 && e->shared) {
      // Only kind 2 entries that borrow this image have to go. Scaled ones own their pixels and
      // remain usable.
      ReleaseAllOf(2, e->cursorId, TRUE);
   } else if (kind == 3) {
      if (!QELGL_IsLocked()) {
         // Without glLock the release is only noted: the slot stays valid and occupied until
         // ProcessPendingKind3 finishes the job.
         gCache.pendingKind3 |= 1ull << slot;
         return;
      }
      for (uint32 id : e->rendererIds) {
         ASSERT(id == SWBCURSOR_ID_NONE);
         UNUSED_PARAM(id);
      }
      gCache.pendingKind3 &= ~(1ull << slot);
   }
   if (e->ownsImage) {
      ASSERT(e->image != NULL);
      RasterCursor_Free(e->image);
   }
   ASSERT(gCache.bytesInUse >= e->size);
   gCache.bytesInUse -= e->size;
   gCache.valid[kind] &= ~(1ull << slot);
   ResetEntry(e, kind);
}

void
ProcessPendingKind3(void)
{
   ASSERT(QELGL_IsLocked());
   ASSERT(QEL_IsLocked());
   // Works on a copy of the mask, since Release clears bits in the original as it goes.
   for (uint64 m = gCache.pendingKind3; m != 0; m &= m - 1) {
      uint32 slot = (uint32)__builtin_ctzll(m);
      Release(3, slot);
      ASSERT(!IsValid(3, slot));
   }
   gCache.pendingKind3 = 0;
}

/* Whether an image derived from the cursor is still handed out. */
Bool
DerivedReferenced(uint32 cursorId)
{
   // Starts at kind 1, as callers check the defined image's own count separately.
   for (uint32 kind = 1; kind < SWBCURSOR_CACHE_KINDS; kind++) {
      for (uint32 slot = 0; slot < SWBCURSOR_CACHE_SLOTS; slot++) {
         const SWBCursorCacheEntry &e = gCache.entries[kind][slot];
         if (IsValid(kind, slot) && e.cursorId == cursorId && e.refCount > 0) {
            return TRUE;
         }
      }
   }
   return FALSE;
}

/*
 * One random eviction of an unreferenced entry of the kind; TRUE when one
 * went. A defined image whose derived images are still handed out stays,
 * since its release takes them along.
 */
Bool
EvictOne(uint32 kind)
{
   uint32 r = Random_Fast(&gCache.random);
   for (uint32 i = 0; i < SWBCURSOR_CACHE_SLOTS; i++) {
      // The search begins at a random slot and wraps around, so each slot is tried once; with 64
      // slots, a start at 62 goes on to 63, 0 and 1. The bit mask only works while the slot count
      // is a power of two.
      uint32 slot = (r + i) & (SWBCURSOR_CACHE_SLOTS - 1);
      // For kind 0 the slot number is the cursor id, so this keeps the current cursor out of
      // eviction.
      if (kind == 0 && slot == gCache.currentId) {
         continue;
      }
      if (IsValid(kind, slot) && gCache.entries[kind][slot].refCount == 0 &&
          (kind != 0 || !DerivedReferenced(slot))) {
         Release(kind, slot);
         return TRUE;
      }
   }
   return FALSE;
}

// Starts with kind 0, where one eviction also removes the derived images. The attempts per kind
// are bounded because evicting a borrower frees no bytes and a kind may have nothing left to
// evict. The cache can therefore stay above its budget while images are in use.
void
EvictToBudget(void)
{
   for (uint32 kind = 0; kind < SWBCURSOR_CACHE_KINDS; kind++) {
      for (uint32 i = 0; i < SWBCURSOR_CACHE_SLOTS && gCache.bytesInUse > SWBCURSOR_CACHE_BUDGET;
           i++) {
         EvictOne(kind);
      }
      if (gCache.bytesInUse <= SWBCURSOR_CACHE_BUDGET) {
         return;
      }
   }
}

/* The lowest free slot of a kind, after one eviction when all are in use; -1 when none. */
int32
FreeSlot(uint32 kind)
{
   if (gCache.valid[kind] == ~0ull) {
      EvictOne(kind);
   }
   // Checked again because the eviction may have found no candidate, or a kind 3 release may have
   // been postponed. It also keeps a zero argument from the bit scan below, whose result would be
   // undefined.
   if (gCache.valid[kind] == ~0ull) {
      return -1;
   }
   // Inverting turns free slots into set bits: valid bits 1011 leave bit 2 as the lowest free one.
   return __builtin_ctzll(~gCache.valid[kind]);
}

void
SetImage(SWBCursorCacheEntry *e, RasterCursor *image, Bool owns)
{
   e->image = image;
   e->ownsImage = owns;
   e->size = owns ? (uint32)RasterCursor_CalculateCursorMemSize(image) : 0;
}

/* Builds the colour-with-alpha image of a kind-1 entry from the kind-0 one. */
void
FillKind1(SWBCursorCacheEntry *e, SWBCursorCacheEntry *base)
{
   ASSERT(e->scaleX == 1.0 && e->scaleY == 1.0);
   const RasterCursor *src = base->image;
   VERIFY(SmallEnough(src));
   RasterCursor *image;
   if (src->type == RASTER_CURSOR_ALPHA) {
      uint32 x, y;
      // An alpha image is used as it stands unless its hotspot lies outside. Then a copy is
      // corrected, as the defined image must stay unchanged.
      if (SWBCursorCache_ClampHotspot(src, &x, &y)) {
         image = RasterCursor_AllocCopy(src);
         image->hotspotX = x;
         image->hotspotY = y;
      } else {
         image = (RasterCursor *)src;
      }
   } else {
      // The colour-to-planar conversion works in place, so it is done on a copy.
      RasterCursor *planar = RasterCursor_AllocCopy(src);
      if (planar->type == RASTER_CURSOR_COLOR) {
         RasterCursor_ConvertColorToPlanarInPlace(planar);
      }
      VERIFY(planar->type == RASTER_CURSOR_ANDXOR);
      image = RasterCursor_ConvertAndXorTo32Bpp(planar, 0);
      RasterCursor_Free(planar);
      VERIFY(image != NULL && image->type == RASTER_CURSOR_COLOR && image->bitsPerPixel == 32 &&
             image->depth == 24);
      const QELConfig *config = QELConfig_Get();
      if (config->convertANDXORCursor || config->lossyConvertANDXORCursor) {
         // The alpha conversion is tried on a second copy, so the plain 32-bit image is still
         // there to fall back on when it fails.
         RasterCursor *alpha = RasterCursor_AllocCopy(image);
         if (RasterCursor_ConvertColorToAlpha(alpha, config->lossyConvertANDXORCursor)) {
            RasterCursor_Free(image);
            image = alpha;
         } else {
            RasterCursor_Free(alpha);
         }
      }
      uint32 x, y;
      // The result can be ignored here, because the coordinates are written whether or not they
      // had to be clamped.
      SWBCursorCache_ClampHotspot(image, &x, &y);
      image->hotspotX = x;
      image->hotspotY = y;
      VERIFY(SmallEnough(image));
   }
   // If the converted image does not differ from the source, the copy is dropped and the source is
   // borrowed instead. An image that is the source itself is never freed here.
   if (image != src && RasterCursor_DiffCursors(image, src)) {
      SetImage(e, image, TRUE);
   } else {
      if (image != src) {
         RasterCursor_Free(image);
      }
      SetImage(e, base->image, FALSE);
      base->shared = 1;
   }
}

} // namespace

/* ---- cursor module ---- */

void
SWBCursor_PowerOn(void)
{
   Log("QEL SWBCursor: Powering on SWBCursor\n");
   memset(&gCursor, 0, sizeof gCursor);
   gCursor.pos.screenId = SWB_SCREEN_ID_NONE;
   QELPoll_RegisterClient(&gCursor.pollClient, SWBCursor_ProcessAction);
   gCursor.powered = 1;
   SWBCursorCache_Init();
}

// Keeps the pointer, not a copy, so the listener must stay alive until its slot is set again; NULL
// empties the slot. Both callbacks are mandatory, since they are later called without a null test.
void
SWBCursor_SetListener(SWBCursorListenerSlot slot, const SWBCursorListener *listener)
{
   ASSERT(QEL_IsLocked());
   ASSERT(slot < SWBCursorListener_Count);
   ASSERT(listener == NULL || (listener->moved != NULL && listener->changed != NULL));
   gListeners[slot] = listener;
}

void
SWBCursor_PowerOff(void)
{
   gCursor.powered = 0;
   SWBCursorCache_Exit();
}

Bool
SWBCursor_IsPoweredOn(void)
{
   return gCursor.powered;
}

// A repeated position is dropped early, with no count and no notification. The new position is
// stored before the listeners run, so a listener that reads it back sees the new value.
void
SWBCursor_SetCursorPos(const SWBCursorPosition *pos)
{
   QELSTAT_INC(StSWBCursorSetCursorPos);
   ASSERT(gCursor.powered);
   ASSERT(QEL_IsLocked());
   ASSERT(pos != NULL);
   ASSERT(pos->state <= 1);
   if (pos->state == gCursor.pos.state && pos->screenId == gCursor.pos.screenId &&
       pos->x == gCursor.pos.x && pos->y == gCursor.pos.y) {
      return;
   }
   gCursor.pos = *pos;
   gCursor.positionChanges++;
   for (const SWBCursorListener *l : gListeners) {
      if (l != NULL) {
         l->moved();
      }
   }
   SWBWinComp_CursorMoved();
}

uint32
SWBCursor_GetPositionChanges(void)
{
   return gCursor.positionChanges;
}

void
SWBCursor_GetCursorPos(SWBCursorPosition *out)
{
   *out = gCursor.pos;
}

// Poll callback for shape changes. It runs with glLock held and takes qelLock itself, so listeners
// are called with both locks held.
void
SWBCursor_ProcessAction(void)
{
   QELSTAT_INC(StSWBCursorProcessAction);
   ASSERT(gCursor.powered);
   ASSERT(QELGL_IsLocked());
   QEL_Lock();
   for (const SWBCursorListener *l : gListeners) {
      if (l != NULL) {
         l->changed();
      }
   }
   SWBWinComp_CursorShapeChanged();
   QEL_Unlock();
}

Bool
SWBCursor_HasCursor(void)
{
   ASSERT(gCursor.powered);
   return SWBCursorCache_HasCursor();
}

// Reports 0 when there is no current cursor or when the position names a screen that no longer
// exists. SWB_SCREEN_ID_NONE is not treated as a missing screen; the stored state is returned for
// it.
uint8
SWBCursor_GetVisibleState(void)
{
   ASSERT(QEL_IsLocked());
   if (!gCache.initialised || !SWBCursorCache_HasCursor()) {
      return 0;
   }
   if (gCursor.pos.screenId != SWB_SCREEN_ID_NONE && SWBScreen_Lookup(gCursor.pos.screenId) == NULL) {
      return 0;
   }
   return (uint8)gCursor.pos.state;
}

// Gives the ratio of pixel size to window size, with both factors left at 1.0 if either rectangle
// is empty or the scale is not allowed. An 800x600 window shown on 1600x1200 pixels yields 2.0 and
// 2.0 if enlarging is permitted. The early return also avoids a division by zero.
void
SWBCursor_GetWindowScale(const SWBWindowRecord *window, double *sx, double *sy)
{
   *sx = 1.0;
   *sy = 1.0;
   if (Rect_IsEmpty(window->rect) || Rect_IsEmpty(window->srcRect)) {
      return;
   }
   Rect pixels;
   SWBQuery_GetWindowPixelRect(window, &pixels);
   double x = (double)Rect_Width(pixels) / Rect_Width(window->rect);
   double y = (double)Rect_Height(pixels) / Rect_Height(window->rect);
   if (SWBCursor_IsScaleAllowed(x, y)) {
      *sx = x;
      *sy = y;
   }
}

// FALSE also covers 1.0 by 1.0, where nothing needs scaling. Zero, infinite and NaN factors fail
// the isnormal test, negative ones the sign test. A mixed scale such as 2.0 by 0.5 needs both
// configuration options.
Bool
SWBCursor_IsScaleAllowed(double sx, double sy)
{
   if (!std::isnormal(sx) || !std::isnormal(sy) || sx <= 0.0 || sy <= 0.0) {
      return FALSE;
   }
   if (sx == 1.0 && sy == 1.0) {
      return FALSE;
   }
   const QELConfig *config = QELConfig_Get();
   if (!config->allowCursorScaleUp && (sx > 1.0 || sy > 1.0)) {
      return FALSE;
   }
   return config->allowCursorScaleDown || (sx >= 1.0 && sy >= 1.0);
}

// Returns the current cursor at the wanted scale, or at 1.0 if that scale is not allowed, and NULL
// when there is no current cursor. Each non-null result carries a reference to be given back
// through SWBCursor_ReleaseImage.
RasterCursor *
SWBCursor_GetScaledImage(double sx, double sy)
{
   QELSTAT_TIME_SCOPE(StSWBCursorGetScaledImage);
   ASSERT(QEL_IsLocked());
   ASSERT(gCursor.powered);
   if (!SWBCursor_IsScaleAllowed(sx, sy)) {
      sx = 1.0;
      sy = 1.0;
   }
   SWBCursorCacheEntry *e = SWBCursorCache_Acquire(2, gCache.currentId, sx, sy);
   if (e == NULL) {
      return NULL;
   }
   ASSERT(e->kind == 2);
   return e->image;
}

void
SWBCursor_ReleaseImage(RasterCursor *image)
{
   ASSERT(QEL_IsLocked());
   ASSERT(gCursor.powered);
   SWBCursorCache_ReleaseImage(image, 2);
}

void
SWBCursor_BeginBackendSwitch(void)
{
   ASSERT(QELGL_IsLocked());
   ASSERT(QEL_IsLocked());
   if (gCursor.powered) {
      AssertCacheLocks(3);
   }
}

void
SWBCursor_EndBackendSwitch(void)
{
   ASSERT(QELGL_IsLocked());
   ASSERT(QEL_IsLocked());
   if (gCursor.powered) {
      AssertCacheLocks(3);
   }
}

/* ---- cursor cache ---- */

void
SWBCursorCache_Init(void)
{
   ASSERT(QEL_IsLocked());
   memset(&gCache, 0, sizeof gCache);
   gCache.random = 12345678;
   Random_Fast(&gCache.random);
   Random_Fast(&gCache.random);
   for (uint32 kind = 0; kind < SWBCURSOR_CACHE_KINDS; kind++) {
      for (SWBCursorCacheEntry &e : gCache.entries[kind]) {
         ResetEntry(&e, kind);
      }
   }
   gCache.currentId = SWBCURSOR_ID_NONE;
   gCache.initialised = 1;
}

void
SWBCursorCache_Exit(void)
{
   if (!gCache.initialised) {
      return;
   }
   ASSERT(QELGL_IsLocked());
   ASSERT(QEL_IsLocked());
   gCache.currentId = SWBCURSOR_ID_NONE;
   // Postponed releases are finished first. With glLock held, the kind 0 releases below can then
   // remove the derived entries at once, which is why no other kind needs its own loop. All
   // handed-out images must have been returned by now.
   ProcessPendingKind3();
   for (uint32 slot = 0; slot < SWBCURSOR_CACHE_SLOTS; slot++) {
      if (IsValid(0, slot)) {
         Release(0, slot);
      }
   }
   for (uint32 kind = 0; kind < SWBCURSOR_CACHE_KINDS; kind++) {
      for (const SWBCursorCacheEntry &e : gCache.entries[kind]) {
         ASSERT(e.cursorId == SWBCURSOR_ID_NONE);
         UNUSED_PARAM(e);
      }
   }
   ASSERT(gCache.bytesInUse == 0);
   gCache.initialised = 0;
}

// Finds an entry without taking a reference. Derived kinds are found only while the defined image
// is valid, and scales are compared exactly, so 1.5 and 1.5000001 are separate entries.
SWBCursorCacheEntry *
SWBCursorCache_Lookup(uint32 kind, uint32 cursorId, double sx, double sy)
{
   QELSTAT_INC(StSWBCursorCacheLookup);
   AssertCacheLocks(kind);
   ASSERT(kind < SWBCURSOR_CACHE_KINDS);
   ASSERT(kind >= 2 || (sx == 1.0 && sy == 1.0));
   if (cursorId == SWBCURSOR_ID_NONE) {
      return NULL;
   }
   ASSERT(cursorId < SWBCURSOR_CACHE_SLOTS);
   if (cursorId >= SWBCURSOR_CACHE_SLOTS || !IsValid(0, cursorId)) {
      return NULL;
   }
   if (kind == 0) {
      return &gCache.entries[0][cursorId];
   }
   for (uint32 slot = 0; slot < SWBCURSOR_CACHE_SLOTS; slot++) {
      SWBCursorCacheEntry *e = &gCache.entries[kind][slot];
      if (IsValid(kind, slot) && e->cursorId == cursorId && e->scaleX == sx && e->scaleY == sy) {
         return e;
      }
   }
   return NULL;
}

// Returns an entry with one more reference, building it if needed. Kind 0 always leaves through
// the first lookup hit, so the code after it deals with derived kinds only.
SWBCursorCacheEntry *
SWBCursorCache_Acquire(uint32 kind, uint32 cursorId, double sx, double sy)
{
   QELSTAT_INC(StSWBCursorCacheAcquire);
   AssertCacheLocks(kind);
   SWBCursorCacheEntry *base = SWBCursorCache_Lookup(0, cursorId, 1.0, 1.0);
   if (base == NULL) {
      return NULL;
   }
   ASSERT(base->cursorId == cursorId);
   if (kind == 3) {
      // Done before the lookup, so that an entry already waiting for its release is not handed out
      // again.
      ProcessPendingKind3();
   }
   if (SWBCursorCacheEntry *found = SWBCursorCache_Lookup(kind, cursorId, sx, sy)) {
      ASSERT(found->refCount <= 127);
      found->refCount++;
      return found;
   }
   int32 slot = FreeSlot(kind);
   VERIFY(slot >= 0);
   SWBCursorCacheEntry *e = &gCache.entries[kind][slot];
   gCache.valid[kind] |= 1ull << slot;
   e->kind = kind;
   e->cursorId = cursorId;
   e->scaleX = sx;
   e->scaleY = sy;
   ASSERT(e->refCount == 0);
   // The reference is taken before the image is built. It keeps the new entry out of eviction, and
   // through DerivedReferenced it also protects the defined image while nested calls trim the
   // cache.
   e->refCount = 1;
   e->copied = base->copied;
   ASSERT(!e->shared && e->image == NULL);

   if (kind == 1) {
      FillKind1(e, base);
   } else if (kind == 2) {
      SWBCursorCacheEntry *k1 = SWBCursorCache_Acquire(1, cursorId, 1.0, 1.0);
      VERIFY(k1 != NULL && SmallEnough(k1->image));
      if (sx == 1.0 && sy == 1.0) {
         SetImage(e, k1->image, FALSE);
         // Marks the kind 1 image as borrowed, so that its release takes this entry along.
         k1->shared = 1;
      } else {
         RasterCursor *scaled = RasterCursor_Scale(k1->image, sx, sy);
         VERIFY(SmallEnough(scaled));
         SetImage(e, scaled, TRUE);
      }
      SWBCursorCache_Unref(k1);
   } else if (kind == 3) {
      SWBCursorCacheEntry *k2 = SWBCursorCache_Acquire(2, cursorId, sx, sy);
      VERIFY(k2 != NULL && SmallEnough(k2->image));
      ASSERT(k2->zero == 0);
      /* Renderer-side cursor images are not supported. */
      VERIFY(FALSE);
   }
   gCache.bytesInUse += e->size;
   EvictToBudget();
   return e;
}

// A count of zero does not free anything; the entry stays cached and merely becomes open to
// eviction.
void
SWBCursorCache_Unref(SWBCursorCacheEntry *entry)
{
   QELSTAT_INC(StSWBCursorCacheUnref);
   ASSERT(entry->refCount > 0);
   entry->refCount--;
}

// Finds the entry by comparing image pointers. NULL is ignored, but an image that is not in the
// cache under this kind causes a panic.
void
SWBCursorCache_ReleaseImage(const RasterCursor *image, uint32 kind)
{
   AssertCacheLocks(kind);
   if (image == NULL) {
      return;
   }
   for (uint32 slot = 0; slot < SWBCURSOR_CACHE_SLOTS; slot++) {
      SWBCursorCacheEntry *e = &gCache.entries[kind][slot];
      if (IsValid(kind, slot) && e->image == image) {
         SWBCursorCache_Unref(e);
         return;
      }
   }
   Panic("SWBCursorCache: Unable to find cursor to release\n");
}

Bool
SWBCursorCache_HasCursor(void)
{
   ASSERT(gCache.currentId == SWBCURSOR_ID_NONE || gCache.currentId < SWBCURSOR_CACHE_SLOTS);
   return gCache.currentId != SWBCURSOR_ID_NONE;
}

Bool
SWBCursorCache_ClampHotspot(const RasterCursor *image, uint32 *x, uint32 *y)
{
   ASSERT(image->width != 0 && image->height != 0);
   // The last valid coordinate is the extent minus one: on a 32x32 image a hotspot of (40,5)
   // becomes (31,5). An extent of zero would wrap around, hence the assertion above.
   uint32 nx = image->hotspotX < image->width - 1 ? image->hotspotX : image->width - 1;
   uint32 ny = image->hotspotY < image->height - 1 ? image->hotspotY : image->height - 1;
   *x = nx;
   *y = ny;
   if (nx == image->hotspotX && ny == image->hotspotY) {
      return FALSE;
   }
   if (!gHotspotClampLogged.exchange(true)) {
      Log("SWBCursorCache: Clamped cursor hotspot from (%d,%d) to (%d,%d)\n",
          (int)image->hotspotX, (int)image->hotspotY, (int)nx, (int)ny);
   }
   return TRUE;
}

uint32
SWBCursorCache_BytesInUse(void)
{
   return gCache.bytesInUse;
}

uint32
SWBCursorCache_GetCurrentId(void)
{
   return gCache.currentId;
}

// Takes ownership of the image and stores it in the slot numbered by the cursor id. Redefining an
// id first releases the old image with all that was derived from it, so none of those may still be
// handed out. A redefined current cursor stays current even without makeCurrent.
void
SWBCursorCache_Define(uint32 cursorId, RasterCursor *image, Bool makeCurrent)
{
   QELSTAT_INC(StSWBCursorCacheInsert);
   AssertCacheLocks(0);
   VERIFY(cursorId < SWBCURSOR_CACHE_SLOTS && image != NULL);
   if (IsValid(0, cursorId)) {
      Release(0, cursorId);
   }
   SWBCursorCacheEntry *e = &gCache.entries[0][cursorId];
   gCache.valid[0] |= 1ull << cursorId;
   e->kind = 0;
   e->cursorId = cursorId;
   e->scaleX = 1.0;
   e->scaleY = 1.0;
   e->refCount = 0;
   SetImage(e, image, TRUE);
   gCache.bytesInUse += e->size;
   if (makeCurrent) {
      // Set before trimming, so that EvictOne skips the cursor that was just made current.
      gCache.currentId = cursorId;
   }
   EvictToBudget();
}
