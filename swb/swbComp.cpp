/*
 * Screen and window compositing (see swbComp.h).
 */
#include "swb/swbComp.h"

#include "base/log.h"
#include "base/util.h"
#include "main/qel.h"
#include "main/qelLocks.h"
#include "public/qelConfig.h"
#include "public/qelRenderOps.h"
#include "public/qelStatsInfo.h"
#include "swb/swbMain.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Keeps compositing records for guest screens and for user-interface windows, both built on one
// shared core. The core owns each screen record through a pointer array, with screenMask mirroring
// which slots are filled, so the two have to change together. Damage rectangles are merged into a
// record's damage region, while a frame bracket opened by SWBScreenComp_BeginFrame makes the frame
// region readable until SWBScreenComp_EndFrame empties it. A renderer switch drops surfaces but
// leaves the records in place. The two compositors live in file-level state that has to be powered
// on before frames, damage or cursor modes are handled.
QELSTAT_DEFINE_COUNTER(StSWBScreenCompUpdateRect, "SWBScreenComp_UpdateRect");

namespace {

// SameRef compares all three members, so field and mip are fixed at zero here to give the empty
// reference a single form.
constexpr SWBCompSurfaceRef kNoSurface = { 0xFFFFFFFFu, 0, 0 };

bool
SameRef(const SWBCompSurfaceRef &a, const SWBCompSurfaceRef &b)
{
   return a.id == b.id && a.field == b.field && a.mip == b.mip;
}

// Checks the central invariant of the core: bit n of screenMask is set exactly when screens[n] is
// non-null. The parameters are marked unused for builds in which ASSERT expands to nothing.
void
CheckMasks(const SWBComp *comp, uint32 index)
{
   ASSERT(((comp->screenMask >> index) & 1) == (comp->screens[index] != NULL));
   UNUSED_PARAM(comp);
   UNUSED_PARAM(index);
}

void
DestroyRegion(VMRegion **region)
{
   if (*region != NULL) {
      VMRegion_Destroy(*region);
      *region = NULL;
   }
}

} // namespace

/* ---- core ---- */

SWBComp *
SWBComp_Create(uint32 tag)
{
   ASSERT(QEL_IsLocked());
   // The zeroed block already satisfies CheckMasks, since an empty screenMask matches an array of
   // null pointers.
   SWBComp *comp = (SWBComp *)UtilSafeCalloc(1, sizeof *comp);
   comp->tag = tag;
   comp->region = VMRegion_Create();
   return comp;
}

void
SWBComp_SetOption(SWBComp *comp, const uint8 *value)
{
   ASSERT(QEL_IsLocked());
   comp->option = *value;
}

// Frees the core together with every screen record it still holds, so pointers obtained from
// SWBComp_GetScreen, SWBComp_GetLayer or SWBComp_GetFrameRegion are dead afterwards.
void
SWBComp_Destroy(SWBComp *comp)
{
   ASSERT(QEL_IsLocked());
   for (uint32 i = 0; i < SWBCOMP_MAX_SCREENS; i++) {
      CheckMasks(comp, i);
      if (comp->screens[i] != NULL) {
         SWBComp_DestroyScreen(comp, i);
      }
   }
   DestroyRegion(&comp->region);
   free(comp);
}

// Releases the record's own render surface and its regions, then the record itself. The slot must
// be occupied. Layer surfaces are not destroyed here, because a layer only refers to a surface by
// id.
void
SWBComp_DestroyScreen(SWBComp *comp, uint32 index)
{
   ASSERT(QEL_IsLocked());
   ASSERT(index < SWBCOMP_MAX_SCREENS);
   CheckMasks(comp, index);
   SWBCompScreen *s = comp->screens[index];
   ASSERT(s != NULL);
   if (s->ownedSurface != 0xFFFFFFFFu) {
      QELRenderOps_DestroySurface(QELRenderOps_GetTable(), s->ownedSurface);
      s->ownedSurface = 0xFFFFFFFFu;
   }
   s->byte0 = 0;
   s->byte1 = 0;
   s->furtherId = 0xFFFFFFFFu;
   for (uint32 i = 0; i < SWBCOMP_MAX_LAYERS; i++) {
      if ((s->regionMask >> i) & 1) {
         ASSERT(s->regions[i] != NULL);
      }
      DestroyRegion(&s->regions[i]);
      DestroyRegion(&s->layerRegions[i]);
   }
   DestroyRegion(&s->damage);
   DestroyRegion(&s->second);
   DestroyRegion(&s->frame);
   DestroyRegion(&s->fourth);
   // Both masks lose the bit before the record is freed: SWBComp_EndFrame follows compositedMask
   // straight into screens[] without a null test. The 64-bit constant is needed because indexes
   // run up to 63.
   comp->screenMask &= ~(1ull << index);
   comp->compositedMask &= ~(1ull << index);
   comp->screens[index] = NULL;
   free(s);
}

SWBCompScreen *
SWBComp_GetScreen(SWBComp *comp, uint32 index)
{
   ASSERT(QEL_IsLocked());
   if (index >= SWBCOMP_MAX_SCREENS) {
      return NULL;
   }
   CheckMasks(comp, index);
   return comp->screens[index];
}

// Returns NULL for a missing screen, a layer number out of range or a layer whose bit is clear in
// layerMask. The range test has to come before the shift, as shifting a 64-bit value by 64 or more
// is undefined.
SWBCompLayer *
SWBComp_GetLayer(SWBComp *comp, uint32 index, uint32 layer)
{
   SWBCompScreen *s = SWBComp_GetScreen(comp, index);
   if (s == NULL || layer >= SWBCOMP_MAX_LAYERS || !((s->layerMask >> layer) & 1)) {
      return NULL;
   }
   return &s->layers[layer];
}

// Points a layer at another surface without taking ownership of either one. If the layer does not
// exist, the only reference accepted is the empty one, so clearing an absent layer does nothing.
void
SWBComp_SetLayerSurface(SWBComp *comp, uint32 index, uint32 layer, const SWBCompSurfaceRef *ref)
{
   ASSERT(QEL_IsLocked());
   SWBCompLayer *l = SWBComp_GetLayer(comp, index, layer);
   if (l == NULL) {
      ASSERT(ref->id == 0xFFFFFFFFu);
      ASSERT(ref->field == 0);
      ASSERT(ref->mip == 0);
      return;
   }
   SWBCompScreen *s = comp->screens[index];
   ASSERT(s != NULL);
   // The comparison needs the old reference, so it runs before the overwrite. Otherwise the screen
   // would go on naming a surface that its layer has just given up.
   if (SameRef(s->current, l->surface)) {
      s->current = kNoSurface;
   }
   l->surface = *ref;
#if ASSERT_ENABLED
   if (ref->id != 0xFFFFFFFFu) {
      const QELRenderOpsSurfaceDesc *surface = QELRenderOps_GetSurface(ref->id);
      ASSERT(surface != NULL);
      // Each mip level halves the extent, but never below one pixel: a 1024x768 surface at mip 2
      // measures 256x192, and the layer rectangle has to lie inside that. The sums are 64-bit so
      // that a large offset cannot wrap past the check.
      int64 w = std::max<int64>(surface->width >> ref->mip, 1);
      int64 h = std::max<int64>(surface->height >> ref->mip, 1);
      ASSERT(l->rect.left >= 0 && l->rect.top >= 0);
      ASSERT(l->rect.left + (int64)Rect_Width(l->rect) <= w);
      ASSERT(l->rect.top + (int64)Rect_Height(l->rect) <= h);
   }
#endif
}

void
SWBComp_ClearLayerSurface(SWBComp *comp, uint32 index, uint32 layer)
{
   SWBComp_SetLayerSurface(comp, index, layer, &kNoSurface);
}

void
SWBComp_AddDamage(SWBComp *comp, uint32 index, const Rect *rect)
{
   ASSERT(QEL_IsLocked());
   SWBCompScreen *s = SWBComp_GetScreen(comp, index);
   ASSERT(s != NULL);
   VMRegion_UnionRect(s->damage, *rect);
}

// Hands out the core's own region rather than a copy. It may be asked for only inside a frame, and
// SWBComp_EndFrame empties it.
VMRegion *
SWBComp_GetFrameRegion(SWBComp *comp, uint32 index)
{
   ASSERT(QEL_IsLocked());
   SWBCompScreen *s = SWBComp_GetScreen(comp, index);
   ASSERT(s != NULL);
   ASSERT(comp->frameActive);
   return s->frame;
}

uint32
SWBComp_GetScreenSurface(SWBComp *comp, uint32 index)
{
   ASSERT(QEL_IsLocked());
   SWBCompScreen *s = SWBComp_GetScreen(comp, index);
   ASSERT(s != NULL);
   ASSERT(s->currentExtra[0] == 0 && s->currentExtra[1] == 0);
   return s->current.id;
}

// Walks the composited screens by clearing the lowest set bit each round, so a mask of binary 101
// visits screens 0 and 2. The damage region and compositedMask itself are left as they are.
void
SWBComp_EndFrame(SWBComp *comp)
{
   ASSERT(QEL_IsLocked());
   ASSERT((comp->compositedMask & ~comp->screenMask) == 0);
   for (uint64 m = comp->compositedMask; m != 0; m &= m - 1) {
      SWBCompScreen *s = comp->screens[__builtin_ctzll(m)];
      VMRegion_MakeEmpty(s->frame);
      VMRegion_MakeEmpty(s->second);
   }
   comp->frameActive = 0;
}

// Drops what depends on the current renderer: the surface a screen owns is destroyed, and its
// layers are set to the empty reference. Records, layer rectangles and regions survive the switch.
// Needs both glLock and qelLock.
void
SWBComp_BeginBackendSwitch(SWBComp *comp)
{
   ASSERT(QEL_IsLocked());
   ASSERT(QELGL_IsLocked());
   for (uint64 m = comp->screenMask; m != 0; m &= m - 1) {
      uint32 index = (uint32)__builtin_ctzll(m);
      SWBCompScreen *s = comp->screens[index];
      if (s->ownedSurface != 0xFFFFFFFFu) {
         QELRenderOps_DestroySurface(QELRenderOps_GetTable(), s->ownedSurface);
         s->ownedSurface = 0xFFFFFFFFu;
      }
      s->byte1 = 0;
      s->byte0 = 0;
      for (uint64 l = s->layerMask; l != 0; l &= l - 1) {
         SWBComp_ClearLayerSurface(comp, index, (uint32)__builtin_ctzll(l));
      }
   }
}

void
SWBComp_EndBackendSwitch(SWBComp *comp)
{
   ASSERT(QEL_IsLocked());
   ASSERT(QELGL_IsLocked());
   UNUSED_PARAM(comp);
}

/* ---- screen compositor ---- */

namespace {

typedef struct SWBScreenCompEntry {
   uint64 id;   /* all ones: free */
   uint8 rest[32];
} SWBScreenCompEntry;
static_assert(sizeof(SWBScreenCompEntry) == 40);

typedef struct SWBScreenCompScreen {
   uint8 present;
   uint32 boundSurface;
   Rect rect;
   uint32 secondId;
   uint8 byte;
   SWBScreenCompEntry table[32];
   SWBComp *comp;
} SWBScreenCompScreen;

// One instance serves all guest screens. Each entry keeps the screen's rectangle and bound
// surface, while layers and regions live in the core record with the same index.
struct SWBScreenCompState {
   uint8 initialised;
   uint8 frameActive;
   uint8 forceComposition;
   SWBScreenCompScreen screens[SWB_MAX_SCREENS];
   SWBComp *comp;
};

SWBScreenCompState gScreenComp;

void
AssertFrameLocks(void)
{
   ASSERT(QELGL_IsLocked());
   ASSERT(QEL_IsLocked());
}

// Strict lookup for callers that must name an existing screen: a bad id or an absent entry trips
// an assertion. The getters for surface and damage test the same conditions themselves and return
// an empty result instead.
SWBScreenCompScreen *
PresentEntry(uint32 screenId)
{
   ASSERT(QEL_IsLocked());
   ASSERT(gScreenComp.initialised);
   ASSERT(screenId < SWB_MAX_SCREENS);
   SWBScreenCompScreen *e = &gScreenComp.screens[screenId];
   ASSERT(e->present);
   return e;
}

} // namespace

void
SWBScreenComp_PowerOn(void)
{
   Log("SWBScreenComp: Powering on SWBScreenComp\n");
   ASSERT(!gScreenComp.initialised);
   memset(&gScreenComp, 0, sizeof gScreenComp);
   gScreenComp.initialised = 1;
   gScreenComp.forceComposition = QELConfig_Get()->swbForceScreenComposition;
   for (SWBScreenCompScreen &e : gScreenComp.screens) {
      e.present = 0;
      // Zero is not the empty value for these ids, so clearing the memory is not enough and the
      // all-ones marker is written explicitly.
      e.boundSurface = 0xFFFFFFFFu;
      e.secondId = 0xFFFFFFFFu;
      e.rect = Rect{ 0, 0, 0, 0 };
      for (SWBScreenCompEntry &t : e.table) {
         t.id = ~0ull;
      }
   }
   gScreenComp.comp = SWBComp_Create(SWBCOMP_TAG_SCREEN);
   uint8 one = 1;
   SWBComp_SetOption(gScreenComp.comp, &one);
   for (SWBScreenCompScreen &e : gScreenComp.screens) {
      e.comp = gScreenComp.comp;
   }
}

// Does nothing when not powered on. Otherwise each entry should already be absent and unbound,
// which the assertions check after the core has been destroyed.
void
SWBScreenComp_PowerOff(void)
{
   if (!gScreenComp.initialised) {
      return;
   }
   SWBComp_Destroy(gScreenComp.comp);
   gScreenComp.comp = NULL;
   for (SWBScreenCompScreen &e : gScreenComp.screens) {
      ASSERT(!e.present);
      ASSERT(e.boundSurface == 0xFFFFFFFFu && e.secondId == 0xFFFFFFFFu);
      for (const SWBScreenCompEntry &t : e.table) {
         ASSERT(t.id == ~0ull);
         UNUSED_PARAM(t);
      }
      e.comp = NULL;
   }
   gScreenComp.initialised = 0;
}

Bool
SWBScreenComp_IsInitialised(void)
{
   return gScreenComp.initialised;
}

void
SWBScreenComp_SetScreenSurface(uint32 screenId, uint32 surfaceId)
{
   /* Screens are only ever unbound here. */
   VERIFY(surfaceId == 0xFFFFFFFFu);
   AssertFrameLocks();
   ASSERT(gScreenComp.initialised);
   ASSERT(screenId < SWB_MAX_SCREENS);
   if (screenId >= SWB_MAX_SCREENS) {
      return;
   }
   SWBScreenCompScreen *e = &gScreenComp.screens[screenId];
   if (e->boundSurface != 0xFFFFFFFFu) {
      // The bound surface sits in layer 0 of the core record, so unbinding clears that layer first
      // and then forgets the id. An entry that is already unbound is skipped.
      SWBComp_ClearLayerSurface(gScreenComp.comp, screenId, 0);
      e->boundSurface = 0xFFFFFFFFu;
   }
}

// Sets the frame flag twice, here and in the core, because SWBComp_GetFrameRegion checks the
// core's copy. Frames do not nest. The core has 64 screen bits, so the result is cut to those
// below SWB_MAX_SCREENS; a limit of 4, for instance, would keep the bits in 0xF.
uint32
SWBScreenComp_BeginFrame(void)
{
   AssertFrameLocks();
   ASSERT(!gScreenComp.frameActive);
   gScreenComp.frameActive = 1;
   gScreenComp.comp->frameActive = 1;
   return (uint32)(gScreenComp.comp->compositedMask & ((1u << SWB_MAX_SCREENS) - 1));
}

void
SWBScreenComp_AssertInFrame(void)
{
   AssertFrameLocks();
   ASSERT(gScreenComp.frameActive);
   ASSERT(gScreenComp.initialised);
}

void
SWBScreenComp_EndFrame(void)
{
   ASSERT(QEL_IsLocked());
   ASSERT(gScreenComp.initialised);
   // The core empties the frame regions and clears its own flag before the outer flag falls, so
   // both agree again once this returns.
   SWBComp_EndFrame(gScreenComp.comp);
   ASSERT(gScreenComp.frameActive);
   gScreenComp.frameActive = 0;
}

Bool
SWBScreenComp_IsFrameActive(void)
{
   return gScreenComp.frameActive;
}

void
SWBScreenComp_UpdateRect(uint32 screenId, const Rect *rect)
{
   QELSTAT_INC(StSWBScreenCompUpdateRect);
   // Called only for its checks; the damage goes to the core record, not to the entry.
   PresentEntry(screenId);
   SWBComp_AddDamage(gScreenComp.comp, screenId, rect);
}

void
SWBScreenComp_UpdateScreen(uint32 screenId)
{
   SWBScreenCompScreen *e = PresentEntry(screenId);
   SWBScreenComp_UpdateRect(screenId, &e->rect);
}

// Marks the full rectangle of each screen known to SWBScreen as damaged. Each of those screens
// needs a present entry here.
void
SWBScreenComp_UpdateAllScreens(void)
{
   uint32 iter;
   SWBScreen_IterInit(&iter);
   while (SWBScreen *screen = SWBScreen_IterNext(&iter)) {
      SWBScreenComp_UpdateScreen(screen->desc.id);
   }
}

VMRegion *
SWBScreenComp_GetFrameRegion(uint32 screenId)
{
   PresentEntry(screenId);
   ASSERT(gScreenComp.frameActive);
   return SWBComp_GetFrameRegion(gScreenComp.comp, screenId);
}

uint32
SWBScreenComp_GetScreenSurface(uint32 screenId)
{
   ASSERT(QEL_IsLocked());
   if (screenId >= SWB_MAX_SCREENS || !gScreenComp.initialised ||
       !gScreenComp.screens[screenId].present) {
      return 0xFFFFFFFFu;
   }
   return SWBComp_GetScreenSurface(gScreenComp.comp, screenId);
}

// The result is the live region still owned by the core: later damage changes it, and removing the
// screen destroys it.
const VMRegion *
SWBScreenComp_GetDamage(uint32 screenId)
{
   ASSERT(QEL_IsLocked());
   if (screenId >= SWB_MAX_SCREENS || !gScreenComp.initialised ||
       !gScreenComp.screens[screenId].present) {
      return NULL;
   }
   SWBCompScreen *s = SWBComp_GetScreen(gScreenComp.comp, screenId);
   return s != NULL ? s->damage : NULL;
}

void
SWBScreenComp_BeginBackendSwitch(void)
{
   if (!gScreenComp.initialised) {
      return;
   }
   AssertFrameLocks();
   SWBComp_BeginBackendSwitch(gScreenComp.comp);
   // The core has just emptied the layers, so the entries must forget their bindings too.
   // Otherwise a later SWBScreenComp_SetScreenSurface would try to unbind them again.
   for (SWBScreenCompScreen &e : gScreenComp.screens) {
      e.boundSurface = 0xFFFFFFFFu;
   }
}

void
SWBScreenComp_EndBackendSwitch(void)
{
   AssertFrameLocks();
   if (gScreenComp.initialised) {
      SWBComp_EndBackendSwitch(gScreenComp.comp);
   }
}

// A null rectangle removes the core record and marks the entry absent, which is the state
// SWBScreenComp_PowerOff expects. Calling it again for an existing screen replaces only the
// entry's rectangle and keeps the core record with its damage.
void
SWBScreenComp_AddScreenForTest(uint32 screenId, const Rect *rect)
{
   ASSERT(QEL_IsLocked());
   VERIFY(gScreenComp.initialised && screenId < SWB_MAX_SCREENS);
   SWBScreenCompScreen *e = &gScreenComp.screens[screenId];
   SWBComp *comp = gScreenComp.comp;
   if (rect == NULL) {
      if (comp->screens[screenId] != NULL) {
         SWBComp_DestroyScreen(comp, screenId);
      }
      e->present = 0;
      e->rect = Rect{ 0, 0, 0, 0 };
      return;
   }
   e->present = 1;
   e->rect = *rect;
   if (comp->screens[screenId] == NULL) {
      SWBCompScreen *s = (SWBCompScreen *)UtilSafeCalloc(1, sizeof *s);
      s->damage = VMRegion_Create();
      s->second = VMRegion_Create();
      s->frame = VMRegion_Create();
      s->fourth = VMRegion_Create();
      s->current = kNoSurface;
      s->ownedSurface = 0xFFFFFFFFu;
      s->furtherId = 0xFFFFFFFFu;
      // Pointer and mask bit are set together to keep CheckMasks true. The new record has no
      // layers, because its layerMask is still zero.
      comp->screens[screenId] = s;
      comp->screenMask |= 1ull << screenId;
   }
}

/* ---- window compositor ---- */

namespace {

struct SWBWinCompState {
   uint8 initialised;
   uint8 cursorChanged;
   uint64 compositedMask;   /* windows composited */
   uint64 bookkeeping[2];
   uint8 frameRequestsEnabled;
   uint32 surface;          /* render-ops surface, all ones: none */
   SWBComp *comp;
   uint8 cursorShow;
   uint32 cursorWindow;
};

SWBWinCompState gWinComp;

void
AssertBookkeepingClear(void)
{
   ASSERT(gWinComp.compositedMask == 0);
   ASSERT(gWinComp.bookkeeping[0] == 0 && gWinComp.bookkeeping[1] == 0);
}

// Records that the cursor changed, then calls QEL_EndFrameRateLimited only if frame requests are
// enabled and at least one window is composited. With no composited window the flag alone is set.
void
CursorChanged(void)
{
   ASSERT(QEL_IsLocked());
   gWinComp.cursorChanged = 1;
   if (gWinComp.frameRequestsEnabled && __builtin_popcountll(gWinComp.compositedMask) > 0) {
      QEL_EndFrameRateLimited();
   }
}

} // namespace

void
SWBWinComp_PowerOn(void)
{
   Log("SWBWinComp: Powering on SWBWinComp\n");
   ASSERT(QEL_IsLocked());
   ASSERT(!gWinComp.initialised);
   memset(&gWinComp, 0, sizeof gWinComp);
   gWinComp.initialised = 1;
   AssertBookkeepingClear();
   gWinComp.comp = SWBComp_Create(SWBCOMP_TAG_WINDOW);
   SWBWindow_AssertNoWindows();
   gWinComp.surface = 0xFFFFFFFFu;
   gWinComp.cursorWindow = 0xFFFFFFFFu;
}

// Both locks are required even when there is nothing to power off, since they are checked before
// the early return. The compositor's own surface is separate from the core and is destroyed
// separately.
void
SWBWinComp_PowerOff(void)
{
   ASSERT(QELGL_IsLocked());
   ASSERT(QEL_IsLocked());
   if (!gWinComp.initialised) {
      return;
   }
   SWBComp_Destroy(gWinComp.comp);
   gWinComp.comp = NULL;
   if (gWinComp.surface != 0xFFFFFFFFu) {
      QELRenderOps_DestroySurface(QELRenderOps_GetTable(), gWinComp.surface);
      gWinComp.surface = 0xFFFFFFFFu;
   }
   AssertBookkeepingClear();
   gWinComp.initialised = 0;
}

void
SWBWinComp_EndFrame(uint32 screenMask)
{
   ASSERT(QELGL_IsLocked());
   ASSERT(QEL_IsLocked());
   ASSERT(gWinComp.initialised);
   UNUSED_PARAM(screenMask);
}

void
SWBWinComp_CursorShapeChanged(void)
{
   CursorChanged();
}

void
SWBWinComp_CursorMoved(void)
{
   CursorChanged();
}

Bool
SWBWinComp_CursorChangedFlag(void)
{
   return gWinComp.cursorChanged;
}

void
SWBWinComp_AssertInitialised(void)
{
   ASSERT(QEL_IsLocked());
   ASSERT(gWinComp.initialised);
}

void
SWBWinComp_SetCursorMode(Bool show, uint32 window)
{
   SWBWinComp_AssertInitialised();
   gWinComp.cursorShow = show;
   gWinComp.cursorWindow = window;
}

void
SWBWinComp_BeginBackendSwitch(void)
{
   ASSERT(QELGL_IsLocked());
   ASSERT(QEL_IsLocked());
}

void
SWBWinComp_EndBackendSwitch(void)
{
   ASSERT(QELGL_IsLocked());
   ASSERT(QEL_IsLocked());
}
