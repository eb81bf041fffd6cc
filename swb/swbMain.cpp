/*
 * Screens and windows (see swbMain.h).
 */
#include "swb/swbMain.h"

#include "base/bitvector.h"
#include "base/dimArray.h"
#include "base/log.h"
#include "base/mxUser.h"
#include "base/pooledLinkList.h"
#include "base/util.h"
#include "main/qelLocks.h"
#include "main/qelPoll.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "public/qelStatsInfo.h"

#include <climits>
#include <cstring>

/* Guest screens and their pixels; the sandbox's compositor defines none. */
QELSTAT_DEFINE_PIT(StSWBScreenScreens, "SWBScreen_Screens");
QELSTAT_DEFINE_PIT(StSWBScreenPixels, "SWBScreen_Pixels");
// COUNTER entries are bumped with QELSTAT_INC, and TIMED ones go with QELSTAT_TIME_SCOPE at the
// top of the function they measure.
QELSTAT_DEFINE_COUNTER(StSWBWindowLookup, "SWBWindow_Lookup");
QELSTAT_DEFINE_COUNTER(StSWBWindowGetWindowIds, "SWBWindow_GetWindowIds");
QELSTAT_DEFINE_COUNTER(StSWBWindowDestroy, "SWBWindow_Destroy");
QELSTAT_DEFINE_TIMED(StSWBWindowDestroyAll, "SWBWindow_DestroyAll");
QELSTAT_DEFINE_COUNTER(StSWBWindowGetOrigin, "SWBWindow_GetOrigin");
QELSTAT_DEFINE_COUNTER(StSWBWindowNextInGroup, "SWBWindow_NextInGroup");
QELSTAT_DEFINE_TIMED(StSWBWindowPoll, "SWBWindow_Poll");
QELSTAT_DEFINE_TIMED(StSWBWindowCheckOrigins, "SWBWindow_CheckOrigins");
QELSTAT_DEFINE_COUNTER(StSWBWindowCheckDestroyed, "SWBWindow_CheckDestroyed");
QELSTAT_DEFINE_COUNTER(StSWBWindowAssertNoWindows, "SWBWindow_AssertNoWindows");

namespace {

/* An overlay of a window: a bitmap from the window-overlay pool. */
typedef struct SWBWinOverlay {
   // SWBWinOverlay_DestroyAll casts the node it takes off the list straight to this type, so the
   // link has to stay the first member.
   PooledLinkListLink link;
   uint32 id;
   uint8 pad[4];
   void *bitmap;
   uint32 bitmapDesc;
   uint8 rest[12];
} SWBWinOverlay;
static_assert(sizeof(SWBWinOverlay) == 48, "overlay node size");

#define SWB_OVERLAY_NODES_PER_BLOCK 16

// SWBMain_Init zeroes all of this. Lookups accept either qelLock or dataLock, so code that changes
// screens or the window array holds both; a reader with just one of them then sees a stable state.
struct SWBMainState {
   // Bit n stands for screens[n]. SWBScreen_Lookup wants both this bit and the slot's defined
   // field, so the two are set and cleared together.
   uint32 screenMask;
   SWBScreen screens[SWB_MAX_SCREENS];
   DimArray windows;        /* SWBWindowRecord by QELWindowId */
   DimArray groups;         /* uint32 first window by group id */
   uint32 numWindows;
   PooledLinkListPool *overlayPool;
   PooledLinkList overlays;
   MXUserExclLock *dataLock;
   QELPollClient pollClient;
   // Set last in SWBMain_Init and cleared in SWBMain_Exit. SWBWindow_Lookup and
   // SWBWindow_GetWindowIds test it and return NULL outside that span instead of touching the
   // arrays.
   uint8 initialised;
   // Runs of SWBWindow_CheckOrigins since SWBMain_Init, counted even when there are no windows to
   // check.
   uint32 originChecks;
};

SWBMainState gSWB;

Bool
HoldsDataLock(void)
{
   return MXUser_IsCurThreadHoldingExclLock(gSWB.dataLock);
}

// Enough for reading; a change needs more than one of the two locks, since a reader may hold just
// the other.
Bool
HoldsAnyLock(void)
{
   return QEL_IsLocked() || HoldsDataLock();
}

/* Takes swbDataLock unless the caller holds it already. */
class DataLock {
public:
   // took_ records whether this object did the acquiring. When a query runs with the lock already
   // held, took_ is false and the destructor leaves the lock to the outer holder.
   DataLock() : took_(!HoldsDataLock())
   {
      if (took_) {
         MXUser_AcquireExclLock(gSWB.dataLock);
      }
   }
   ~DataLock()
   {
      if (took_) {
         MXUser_ReleaseExclLock(gSWB.dataLock);
      }
   }
   // A copy would carry the same took_ and release the lock a second time.
   DataLock(const DataLock &) = delete;
   DataLock &operator=(const DataLock &) = delete;

private:
   bool took_;
};

/* The window's rectangle in desktop coordinates; FALSE when its screen is not defined. */
Bool
WindowDesktopRect(const SWBWindowRecord *w, Rect *out)
{
   // Without a screen the rectangle is already in desktop coordinates and needs no shift.
   if (w->screenId == SWB_SCREEN_ID_NONE) {
      *out = w->rect;
      return TRUE;
   }
   const SWBScreen *screen = SWBScreen_Lookup(w->screenId);
   if (screen == NULL) {
      return FALSE;
   }
   SWBQuery_ScreenToDesktopRect(&screen->desc, &w->rect, out);
   return TRUE;
}

} // namespace

/* ---- life cycle ---- */

void
SWBMain_Init(void)
{
   ASSERT(QEL_IsLocked());
   ASSERT(!gSWB.initialised);
   // Has to come before the lock is created, as it would wipe the dataLock pointer along with
   // everything else.
   memset(&gSWB, 0, sizeof gSWB);
   gSWB.dataLock = MXUser_CreateExclLock("swbDataLock", 2000);
   VERIFY(gSWB.dataLock != NULL);
   MXUser_AcquireExclLock(gSWB.dataLock);
   memset(gSWB.screens, 0, sizeof gSWB.screens);
   gSWB.screenMask = 0;
   VERIFY(DimArray_Init(&gSWB.windows, sizeof(SWBWindowRecord)));
   VERIFY(DimArray_Init(&gSWB.groups, sizeof(uint32)));
   // Later code hands these bit vectors to the BitVector calls without checking for NULL, so their
   // presence is settled here once.
   VERIFY(DimArray_Bits(&gSWB.windows) != NULL && DimArray_Bits(&gSWB.groups) != NULL);
   gSWB.overlayPool = PooledLinkList_CreatePool(sizeof(SWBWinOverlay), SWB_OVERLAY_NODES_PER_BLOCK);
   VERIFY(gSWB.overlayPool != NULL);
   PooledLinkList_Init(&gSWB.overlays);
   gSWB.initialised = 1;
   MXUser_ReleaseExclLock(gSWB.dataLock);
}

// Teardown in dependency order, with qelLock held throughout. The overlay list must already be
// empty on entry, and a later SWBMain_Init may start afresh because initialised is cleared.
void
SWBMain_Exit(void)
{
   ASSERT(gSWB.initialised);
   ASSERT(QEL_IsLocked());
   MXUser_AcquireExclLock(gSWB.dataLock);
   ASSERT(PooledLinkList_Head(&gSWB.overlays) == NULL && PooledLinkList_Tail(&gSWB.overlays) == NULL);
   PooledLinkList_Init(&gSWB.overlays);
   DimArray_Destroy(&gSWB.windows);
   DimArray_Destroy(&gSWB.groups);
   // Asserts initialised, the data lock and a live overlay pool, so it has to run before the three
   // are taken down below.
   SWBWinOverlay_DestroyAll();
   PooledLinkList_DestroyPool(gSWB.overlayPool);
   gSWB.overlayPool = NULL;
   gSWB.initialised = 0;
   // The lock is released before it is destroyed, and the pointer is cleared last because the
   // release and the destruction still need it.
   MXUser_ReleaseExclLock(gSWB.dataLock);
   MXUser_DestroyExclLock(gSWB.dataLock);
   gSWB.dataLock = NULL;
}

void
SWBMain_PowerOn(void)
{
   ASSERT(QEL_IsLocked());
   // SWBWindow_CheckDestroyed asserts the GL lock and takes the host event lock and qelLock
   // itself, so the poll has to call it with the GL lock held.
   QELPoll_RegisterClient(&gSWB.pollClient, SWBWindow_CheckDestroyed);
}

void
SWBMain_PowerOff(void)
{
   ASSERT(QEL_IsLocked());
   gSWB.pollClient = QELPollClient{};
}

Bool
SWBMain_IsInitialised(void)
{
   return gSWB.initialised;
}

// NULL before SWBMain_Init and after SWBMain_Exit, so the pointer must not be kept across a
// restart of the module.
MXUserExclLock *
SWBMain_GetDataLock(void)
{
   return gSWB.dataLock;
}

/* ---- screens ---- */

void
SWBScreen_Define(const SWBScreenDesc *desc)
{
   ASSERT(gSWB.initialised);
   UNUSED_PARAM(desc);
   /* The sandbox's compositor does not define guest screens. */
   VERIFY(FALSE);
}

// Reaching this fails the VERIFY. SWBScreen_DestroyAll calls it for every screen still in the
// mask, so a screen made with SWBScreen_SetForTest has to be cleared with a NULL description
// first.
void
SWBScreen_Destroy(SWBScreen *screen)
{
   ASSERT(gSWB.initialised);
   UNUSED_PARAM(screen);
   VERIFY(FALSE);
}

// Returns a pointer into gSWB.screens, not a copy, so it is good only while the caller keeps its
// lock. SWBQuery_GetScreen copies the description out for callers that need it longer.
SWBScreen *
SWBScreen_Lookup(uint32 screenId)
{
   ASSERT(HoldsAnyLock());
   // The range test comes first because it guards both the shift and the array index; an id that
   // is too large simply gives NULL.
   if (screenId >= SWB_MAX_SCREENS || !(gSWB.screenMask & (1u << screenId)) ||
       !gSWB.screens[screenId].defined) {
      return NULL;
   }
   SWBScreen *screen = &gSWB.screens[screenId];
   ASSERT(screen->desc.id == screenId);
   return screen;
}

void
SWBScreen_DestroyAll(void)
{
   ASSERT(QEL_IsLocked());
   if (!gSWB.initialised) {
      /* Before init and after exit no screen can be defined. */
      return;
   }
   uint32 iter;
   // The walk runs over a snapshot of the mask, so removing a screen on the way does not disturb
   // it.
   SWBScreen_IterInit(&iter);
   while (SWBScreen *screen = SWBScreen_IterNext(&iter)) {
      SWBScreen_Destroy(screen);
   }
}

void
SWBScreen_GetDesktopRect(const SWBScreen *screen, Rect *out)
{
   // Width and height are unsigned, so a value with the top bit set would turn negative as int32;
   // the assert rules that out.
   ASSERT((int32)screen->desc.width >= 0 && (int32)screen->desc.height >= 0);
   VERIFY(Rect_ClampedSetXYWH(out, screen->desc.x, screen->desc.y, screen->desc.width,
                              screen->desc.height));
}

// The same size as the desktop rectangle but with its origin at 0,0, whatever the screen's place
// on the desktop.
void
SWBScreen_GetLocalRect(const SWBScreen *screen, Rect *out)
{
   ASSERT((int32)screen->desc.width >= 0 && (int32)screen->desc.height >= 0);
   VERIFY(Rect_ClampedSetXYWH(out, 0, 0, screen->desc.width, screen->desc.height));
}

void
SWBScreen_IterInit(uint32 *iterator)
{
   *iterator = gSWB.screenMask;
}

// Yields screens by ascending id and uses up the iterator. With a mask of binary 1010 it returns
// screen 1 and leaves 1000, then screen 3 and leaves 0, then NULL.
SWBScreen *
SWBScreen_IterNext(uint32 *iterator)
{
   // Also keeps zero away from __builtin_ctz, whose result is undefined for it.
   if (*iterator == 0) {
      return NULL;
   }
   uint32 bit = (uint32)__builtin_ctz(*iterator);
   ASSERT(bit < SWB_MAX_SCREENS);
   *iterator &= *iterator - 1;
   return &gSWB.screens[bit];
}

// A NULL description clears the slot and its mask bit; otherwise the slot is filled or
// overwritten. The caller holds qelLock and the data lock is added here, so readers under either
// lock are kept out.
void
SWBScreen_SetForTest(uint32 screenId, const SWBScreenDesc *desc, uint8 flags)
{
   ASSERT(QEL_IsLocked());
   VERIFY(screenId < SWB_MAX_SCREENS);
   DataLock lock;
   SWBScreen *slot = &gSWB.screens[screenId];
   if (desc == NULL) {
      memset(slot, 0, sizeof *slot);
      gSWB.screenMask &= ~(1u << screenId);
      return;
   }
   slot->desc = *desc;
   // The id in the description is replaced by the slot number, because SWBScreen_Lookup asserts
   // that the two agree.
   slot->desc.id = screenId;
   slot->desc.reserved = 0;
   slot->defined = 1;
   slot->flags = flags;
   gSWB.screenMask |= 1u << screenId;
}

/* ---- queries ---- */

uint32
SWBQuery_GetNumWindows(void)
{
   return gSWB.numWindows;
}

Bool
SWBQuery_GetScreen(uint32 screenId, SWBScreenDesc *out)
{
   ASSERT(out != NULL);
   // Tested before DataLock, since the lock does not exist outside the initialised span.
   if (!gSWB.initialised) {
      return FALSE;
   }
   DataLock lock;
   const SWBScreen *screen = SWBScreen_Lookup(screenId);
   if (screen == NULL) {
      return FALSE;
   }
   *out = screen->desc;
   return TRUE;
}

// Finds the screen with the smallest distance to a desktop point, where a distance of 0 or less
// counts as a hit. outLocal and out may each be NULL, and neither is written when the result is
// FALSE.
Bool
SWBQuery_FindScreenAtPoint(VMPoint point, Bool clampToNearest, VMPoint *outLocal,
                           SWBScreenDesc *out)
{
   ASSERT(gSWB.initialised);
   DataLock lock;
   int32 best = INT32_MAX;
   const SWBScreen *found = NULL;
   Rect foundRect{};
   uint32 iter;
   SWBScreen_IterInit(&iter);
   while (const SWBScreen *screen = SWBScreen_IterNext(&iter)) {
      Rect r;
      SWBScreen_GetDesktopRect(screen, &r);
      int32 d = Rect_PointDistance(r, point.x, point.y);
      // The strict comparison keeps the earlier screen on a tie, so the lower id wins.
      if (d < best) {
         best = d;
         found = screen;
         foundRect = r;
      }
      if (d <= 0) {
         break;
      }
   }
   // The nearest screen was missed by the point, so it counts only if the caller asked for
   // clamping.
   if (found != NULL && best > 0 && !clampToNearest) {
      found = NULL;
   }
   if (found == NULL) {
      return FALSE;
   }
   // Right and bottom are exclusive, hence the minus 1. For a screen from x 1920 to 3840, a point
   // at x 4000 is clamped to 3839 and becomes local x 1919.
   if (outLocal != NULL) {
      VMPoint clamped = point;
      if (clamped.x < foundRect.left) {
         clamped.x = foundRect.left;
      } else if (clamped.x >= foundRect.right) {
         clamped.x = foundRect.right - 1;
      }
      if (clamped.y < foundRect.top) {
         clamped.y = foundRect.top;
      } else if (clamped.y >= foundRect.bottom) {
         clamped.y = foundRect.bottom - 1;
      }
      ASSERT(clampToNearest || (clamped.x == point.x && clamped.y == point.y));
      outLocal->x = clamped.x - foundRect.left;
      outLocal->y = clamped.y - foundRect.top;
   }
   if (out != NULL) {
      *out = found->desc;
   }
   return TRUE;
}

void
SWBQuery_ScreenToDesktopPoint(const SWBScreenDesc *screen, VMPoint point, VMPoint *out)
{
   out->x = screen->x + point.x;
   out->y = screen->y + point.y;
}

void
SWBQuery_ScreenToDesktopRect(const SWBScreenDesc *screen, const Rect *rect, Rect *out)
{
   out->left = rect->left + screen->x;
   out->top = rect->top + screen->y;
   out->right = rect->right + screen->x;
   out->bottom = rect->bottom + screen->y;
}

// Walks the group from startId along nextId and returns the first window that contains the point,
// so the order of the ring decides between overlapping windows. An unknown screen or startId gives
// FALSE.
Bool
SWBQuery_WindowAtPoint(uint32 screenId, VMPoint point, QELWindowId startId,
                       SWBWindowRecord *out, VMPoint *outWindowPoint)
{
   ASSERT(out != NULL && outWindowPoint != NULL);
   ASSERT(gSWB.initialised);
   DataLock lock;
   VMPoint desktop = point;
   if (screenId != SWB_SCREEN_ID_NONE) {
      const SWBScreen *screen = SWBScreen_Lookup(screenId);
      if (screen == NULL) {
         return FALSE;
      }
      SWBQuery_ScreenToDesktopPoint(&screen->desc, point, &desktop);
   }
   const SWBWindowRecord *start = SWBWindow_Lookup(startId);
   const SWBWindowRecord *w = start;
   while (w != NULL) {
      Rect r;
      // A window whose screen is not defined has no desktop rectangle and is passed over, but the
      // walk goes on.
      if (WindowDesktopRect(w, &r) && Rect_ContainsPoint(r, desktop.x, desktop.y)) {
         *outWindowPoint = Rect_ScalePoint(r, w->srcRect, desktop);
         // Copies only the first SWB_WINDOW_COPY_SIZE bytes of the record. srcRect is read from
         // the copy right after, so it has to lie within them.
         memcpy(out, w, SWB_WINDOW_COPY_SIZE);
         ASSERT(Rect_ContainsPoint(out->srcRect, outWindowPoint->x, outWindowPoint->y));
         return TRUE;
      }
      w = SWBWindow_NextInGroup(w);
      if (w == start) {
         break;
      }
   }
   return FALSE;
}

Bool
SWBQuery_WindowAtDesktopPoint(VMPoint point, QELWindowId startId, SWBWindowRecord *out,
                              VMPoint *outWindowPoint)
{
   return SWBQuery_WindowAtPoint(SWB_SCREEN_ID_NONE, point, startId, out, outWindowPoint);
}

// Like SWBQuery_WindowAtPoint it walks the group, but it measures against host origins and settles
// for the nearest window. inOutId names the start and receives the winner; it and outPoint stay
// untouched on FALSE, while outFlags is written either way if given.
Bool
SWBQuery_NearestWindow(VMPoint point, QELWindowId *inOutId, VMPoint *outPoint, uint32 *outFlags)
{
   ASSERT(inOutId != NULL && outPoint != NULL);
   ASSERT(gSWB.initialised);
   DataLock lock;
   uint32 flags = 0;
   int32 best = INT32_MAX;
   QELWindowId bestId = SWB_WINDOW_ID_NONE;
   VMPoint bestPoint{};
   Bool touched = FALSE;
   Bool oneAway = FALSE;
   const SWBWindowRecord *start = SWBWindow_Lookup(*inOutId);
   const SWBWindowRecord *w = start;
   while (w != NULL) {
      flags |= SWB_NEAREST_VISITED;
      VMPoint origin;
      // A window without a host origin cannot be placed, so it takes no part in the distances,
      // though it still counts as visited.
      if (SWBWindow_GetOrigin(w, &origin)) {
         // The source rectangle moved by the origin. With left 10, right 110 and an origin x of
         // 500 it spans 510 to 610.
         Rect r = w->srcRect;
         r.left += origin.x;
         r.right += origin.x;
         r.top += origin.y;
         r.bottom += origin.y;
         int32 d = Rect_PointDistance(r, point.x, point.y);
         if (w == start && d <= 0) {
            flags |= d == 0 ? (SWB_NEAREST_START_HIT | SWB_NEAREST_START_EDGE)
                            : SWB_NEAREST_START_HIT;
         }
         if (d <= 0) {
            flags |= SWB_NEAREST_HIT;
         }
         touched = touched || d == 0;
         oneAway = oneAway || d == 1;
         if (d < best) {
            best = d;
            bestId = w->id;
            bestPoint = Rect_ApplyDifference(r, w->srcRect, point);
            // Only a negative distance ends the walk. At 0 the point is just on the edge, and a
            // later window may still hold it properly.
            if (d < 0) {
               break;
            }
         }
      }
      w = SWBWindow_NextInGroup(w);
      if (w == start) {
         break;
      }
   }
   // Either the start id is unknown, which leaves the flags 0, or no visited window had a usable
   // origin.
   if (bestId == SWB_WINDOW_ID_NONE) {
      if (outFlags != NULL) {
         *outFlags = flags;
      }
      return FALSE;
   }
   *inOutId = bestId;
   *outPoint = bestPoint;
   // SWB_NEAREST_TOUCHED needs a visited window at distance 0 and none at distance 1. Windows
   // after an early break are not considered.
   if (outFlags != NULL) {
      *outFlags = flags | (touched && !oneAway ? SWB_NEAREST_TOUCHED : 0);
   }
   return TRUE;
}

void
SWBQuery_GetWindowPixelRect(const SWBWindowRecord *window, Rect *out)
{
   ASSERT(HoldsAnyLock());
   ASSERT(window->scale != 0);
   // 64-bit, so that the products below are formed without 32-bit overflow. With scale 2, a 100 by
   // 50 source at 10,20 becomes 200 by 100 at 20,40.
   int64 s = window->scale;
   VERIFY(Rect_ClampedSetXYWH(out, (int32)(window->srcRect.left * s),
                              (int32)(window->srcRect.top * s),
                              (int64)Rect_Width(window->srcRect) * s,
                              (int64)Rect_Height(window->srcRect) * s));
}

/* ---- windows ---- */

SWBWindowRecord *
SWBWindow_Lookup(QELWindowId id)
{
   QELSTAT_INC(StSWBWindowLookup);
   // Before init no lock is demanded, because the call then returns NULL without looking at the
   // array.
   ASSERT(HoldsAnyLock() || !gSWB.initialised);
   if (id == SWB_WINDOW_ID_NONE || !gSWB.initialised) {
      return NULL;
   }
   ASSERT((int32)id >= 0);
   const BitVector *bits = DimArray_Bits(&gSWB.windows);
   // The bit vector decides whether an id is in use. Its length is checked first, so an id past
   // the end gives NULL rather than an out-of-range test.
   if (id >= BitVector_NumBits(bits) || !BitVector_Test(bits, id)) {
      return NULL;
   }
   return (SWBWindowRecord *)DimArray_Get(&gSWB.windows, id);
}

// Takes no lock of its own. Callers have to allow for NULL outside the initialised span.
const BitVector *
SWBWindow_GetWindowIds(void)
{
   QELSTAT_INC(StSWBWindowGetWindowIds);
   return gSWB.initialised ? DimArray_Bits(&gSWB.windows) : NULL;
}

void
SWBWindow_Destroy(SWBWindowRecord *window)
{
   QELSTAT_INC(StSWBWindowDestroy);
   UNUSED_PARAM(window);
   /* Window records are never made here, so none is destroyed. */
   VERIFY(FALSE);
}

void
SWBWindow_DestroyAll(void)
{
   QELSTAT_TIME_SCOPE(StSWBWindowDestroyAll);
   ASSERT(QELGL_IsLocked());
   ASSERT(QEL_IsLocked());
   ASSERT(gSWB.initialised);
   const BitVector *bits = DimArray_Bits(&gSWB.windows);
   // id is 64-bit so that the negative end mark stays apart from valid ids. Each search starts one
   // past the last hit.
   for (int64 id = BitVector_NextBit(bits, 0, TRUE); id >= 0;
        id = BitVector_NextBit(bits, (uint32)id + 1, TRUE)) {
      SWBWindow_Destroy(SWBWindow_Lookup((QELWindowId)id));
   }
   // Taken only now, for the shrinking itself, to keep out readers that hold just the data lock.
   DataLock lock;
   DimArray_SetCount(&gSWB.windows, 0);
   DimArray_Trim(&gSWB.windows);
}

// On FALSE a warning is logged and *out is left as it was, so callers must check the result before
// using the point.
Bool
SWBWindow_GetOrigin(const SWBWindowRecord *window, VMPoint *out)
{
   QELSTAT_INC(StSWBWindowGetOrigin);
   if (window->flags & SWB_WINDOW_FLAG_HOST_ORIGIN) {
      out->x = window->originX;
      out->y = window->originY;
      return TRUE;
   }
   Warning("QEL failed to receive host origin for QELWindowId: %d.\n", (int)window->id);
   return FALSE;
}

// Members of a group form a ring through nextId and prevId. Walkers therefore stop when they are
// back at their start, and also on NULL, which is returned when nextId names no window.
SWBWindowRecord *
SWBWindow_NextInGroup(const SWBWindowRecord *window)
{
   QELSTAT_INC(StSWBWindowNextInGroup);
   if (window->groupId != SWB_WINDOW_ID_NONE) {
      ASSERT(window->groupId < SWB_MAX_WINDOW_GROUPS);
#if ASSERT_ENABLED
      // Assert builds check the whole ring on each step: links must agree in both directions, and
      // the ring must reach exactly the windows that carry this groupId.
      const uint32 *first = (const uint32 *)DimArray_Get(&gSWB.groups, window->groupId);
      if (first != NULL && *first != SWB_WINDOW_ID_NONE) {
         const BitVector *bits = DimArray_Bits(&gSWB.windows);
         uint32 inGroup = 0;
         for (int64 id = BitVector_NextBit(bits, 0, TRUE); id >= 0;
              id = BitVector_NextBit(bits, (uint32)id + 1, TRUE)) {
            const SWBWindowRecord *w = SWBWindow_Lookup((QELWindowId)id);
            inGroup += w != NULL && w->groupId == window->groupId;
         }
         uint32 reached = 0;
         QELWindowId id = *first;
         do {
            const SWBWindowRecord *member = SWBWindow_Lookup(id);
            ASSERT(member != NULL && member->id == id && member->groupId == window->groupId);
            const SWBWindowRecord *next = SWBWindow_Lookup(member->nextId);
            ASSERT(next != NULL && next->prevId == member->id);
            reached++;
            // Bounds the loop: a damaged ring that never returns to its first member trips this
            // instead of running forever.
            ASSERT(reached <= DimArray_Count(&gSWB.windows));
            id = member->nextId;
         } while (id != *first);
         ASSERT(reached == inGroup);
      }
#endif
   }
   SWBWindowRecord *next = SWBWindow_Lookup(window->nextId);
   ASSERT(next == NULL || next->id == window->nextId);
   return next;
}

void
SWBWindow_Poll(uint32 tick)
{
   QELSTAT_TIME_SCOPE(StSWBWindowPoll);
   ASSERT(QELConfig_Get()->swbCheckWindowOrigins);
   // Runs on every fourth tick: 0, 4, 8 and so on. qelLock is taken here because
   // SWBWindow_CheckOrigins asserts it.
   if ((tick & 3) == 0) {
      QEL_Lock();
      SWBWindow_CheckOrigins();
      QEL_Unlock();
   }
}

// Purely diagnostic: it logs warnings and changes no window record.
void
SWBWindow_CheckOrigins(void)
{
   QELSTAT_TIME_SCOPE(StSWBWindowCheckOrigins);
   ASSERT(QEL_IsLocked());
   gSWB.originChecks++;
   const BitVector *bits = DimArray_Bits(&gSWB.windows);
   for (int64 id = BitVector_NextBit(bits, 0, TRUE); id >= 0;
        id = BitVector_NextBit(bits, (uint32)id + 1, TRUE)) {
      const SWBWindowRecord *w = SWBWindow_Lookup((QELWindowId)id);
      ASSERT(w != NULL);
      // Comparing with the whole mask requires every bit of the flag to be set, not just one of
      // them.
      if ((w->flags & SWB_WINDOW_FLAG_CHECK_ORIGIN) != SWB_WINDOW_FLAG_CHECK_ORIGIN) {
         continue;
      }
      // Two cases are told apart: an origin was supplied but is not marked as determined, or none
      // was supplied at all.
      if (w->flags & SWB_WINDOW_FLAG_HOST_ORIGIN) {
         if (!w->originDetermined) {
            Warning("SWBWindow: QELWindowId: %u, could not determine window origin\n", w->id);
         }
      } else {
         Warning("SWBWindow: QELWindowId: %u, UI did not provide window origin\n", w->id);
      }
   }
}

uint32
SWBWindow_OriginCheckCount(void)
{
   return gSWB.originChecks;
}

void
SWBWindow_CheckDestroyed(void)
{
   QELSTAT_INC(StSWBWindowCheckDestroyed);
   ASSERT(QELGL_IsLocked());
   // The order is GL lock, held by the caller, then host events, then qelLock; they are released
   // in reverse. Code that nests these locks has to keep to the same order to avoid a deadlock.
   QEL_LockHostEvents();
   QEL_Lock();
   const BitVector *bits = DimArray_Bits(&gSWB.windows);
   for (int64 id = BitVector_NextBit(bits, 0, TRUE); id >= 0;
        id = BitVector_NextBit(bits, (uint32)id + 1, TRUE)) {
      SWBWindowRecord *w = SWBWindow_Lookup((QELWindowId)id);
      if (w != NULL && (w->flags & SWB_WINDOW_FLAG_DESTROY)) {
         SWBWindow_Destroy(w);
      }
   }
   QEL_Unlock();
   QEL_UnlockHostEvents();
}

// The assert is the whole check; the result is 0 in any case.
int
SWBWindow_AssertNoWindows(void)
{
   QELSTAT_INC(StSWBWindowAssertNoWindows);
   ASSERT(QEL_IsLocked());
   ASSERT(gSWB.numWindows == 0);
   return 0;
}

void
SWBWinOverlay_DestroyAll(void)
{
   ASSERT(gSWB.initialised);
   ASSERT(QEL_IsLocked());
   ASSERT(HoldsDataLock());
   ASSERT(gSWB.overlayPool != NULL);
   // Each node is taken off the list before its bitmap is freed, so the list never holds a node
   // with a dead bitmap.
   while (SWBWinOverlay *node = (SWBWinOverlay *)PooledLinkList_RemoveHead(&gSWB.overlays)) {
      ASSERT(node->id != 0xFFFFFFFFu);
      ASSERT(node->bitmap != NULL);
      // The bitmap comes from its own memory pool and is freed first, as the node that points to
      // it goes back to overlayPool just after.
      QELMM_Free(QELMMPool_SWBWinOverlay, node->bitmap);
      node->bitmap = NULL;
      node->bitmapDesc = 0;
      PooledLinkList_FreeNode(gSWB.overlayPool, node);
   }
}
