/*
 * The cursor and its image cache: position de-duplication, scale rules,
 * the hotspot clamp logged once, derived images and their references, and
 * eviction to the byte budget that never takes the current cursor.
 */
#include "swb/swbMain.h"

#include "input/qelInput.h"
#include "input/qelInputStages.h"
#include "main/qelConsoleMgr.h"
#include "tests/support/logCapture.h"
#include "tests/ui/uiFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Powers the cursor on last, after the parts it reports to, and off first.
class Cursor : public UITest {
protected:
   void SetUp() override
   {
      UITest::SetUp();
      SWBMain_Init();
      SWBWinComp_PowerOn();
      QELConsoleMgr_PowerOn();
      QELInput_PowerOn();
      SWBCursor_PowerOn();
   }
   void TearDown() override
   {
      SWBCursor_PowerOff();
      // Runs after every test of this fixture: powering off must give back all the cache's bytes,
      // whatever the test left defined.
      EXPECT_EQ(SWBCursorCache_BytesInUse(), 0u);
      QELInput_PowerOff();
      QELConsoleMgr_PowerOff();
      SWBWinComp_PowerOff();
      SWBMain_Exit();
      UITest::TearDown();
   }
   // Builds an image in which each pixel holds its own index, so that a misplaced pixel shows. The
   // caller owns the result until it passes it to SWBCursorCache_Define.
   static RasterCursor *Image(uint32 type, uint32 w, uint32 h, uint32 hx = 0, uint32 hy = 0)
   {
      RasterCursor *c = RasterCursor_Alloc(type, w, h, type == RASTER_CURSOR_ANDXOR);
      c->hotspotX = hx;
      c->hotspotY = hy;
      for (uint32 i = 0; i < w * h; i++) {
         // Pixel 1 becomes 0xFF000001 in an alpha image, which is opaque, and 0x000001 in a planar
         // one, where the mask decides on transparency.
         c->pixels[i] = type == RASTER_CURSOR_ALPHA ? 0xFF000000u | i : i & 0xFFFFFF;
      }
      return c;
   }
};

SWBCursorPosition
Pos(uint32 state, int32 x, int32 y)
{
   return SWBCursorPosition{ state, x, y, 0xFFFFFFFFu };
}

} // namespace

TEST_F(Cursor, SamePositionTwiceNotifiesOnce)
{
   SWBCursorPosition p = Pos(0, 10, 20);
   // Changes are measured from here, as the counter need not start at 0.
   uint32 before = SWBCursor_GetPositionChanges();
   SWBCursor_SetCursorPos(&p);
   SWBCursor_SetCursorPos(&p);
   EXPECT_EQ(SWBCursor_GetPositionChanges() - before, 1u);
   // Only the screen id differs now; x, y and state stay the same.
   p.screenId = 3;
   SWBCursor_SetCursorPos(&p);
   EXPECT_EQ(SWBCursor_GetPositionChanges() - before, 2u) << "a new screen id is a change";
   EXPECT_TRUE(SWBWinComp_CursorChangedFlag());
   EXPECT_FALSE(SWBCursor_HasCursor());
   EXPECT_EQ(SWBCursor_GetVisibleState(), 0) << "no cursor, nothing is visible";
}

/* What the listeners of both slots heard, in order. */
static std::vector<std::string> gHeard;

TEST_F(Cursor, ListenersHearMovesAndShapesInSlotOrderUntilTheirSlotIsCleared)
{
   static const SWBCursorListener kPolicies = { [] { gHeard.push_back("policies moved"); },
                                                [] { gHeard.push_back("policies changed"); } };
   static const SWBCursorListener kConsole = { [] { gHeard.push_back("console moved"); },
                                               [] { gHeard.push_back("console changed"); } };
   gHeard.clear();
   /* Filled the other way round: the slots, not the filling, give the order. */
   SWBCursor_SetListener(SWBCursorListener_Console, &kConsole);
   SWBCursor_SetListener(SWBCursorListener_PointerPolicies, &kPolicies);
   SWBCursorPosition p = Pos(1, 5, 6);
   SWBCursor_SetCursorPos(&p);
   // The repeated position must be dropped: the expected list holds one "moved" from each
   // listener, not two.
   SWBCursor_SetCursorPos(&p);
   // Brings the "changed" calls, which come after the moves in the expected list.
   SWBCursor_ProcessAction();
   EXPECT_EQ(gHeard, (std::vector<std::string>{ "policies moved", "console moved",
                                                "policies changed", "console changed" }));

   gHeard.clear();
   SWBCursor_SetListener(SWBCursorListener_PointerPolicies, NULL);
   // A new x is needed, or the position would be dropped as a repeat and the console listener
   // would hear no move.
   p.x = 7;
   SWBCursor_SetCursorPos(&p);
   SWBCursor_ProcessAction();
   EXPECT_EQ(gHeard, (std::vector<std::string>{ "console moved", "console changed" }));
   /* The console manager and the input pipeline clear their own slots at power-off. */
   SWBCursor_SetListener(SWBCursorListener_Console, NULL);
}

TEST_F(Cursor, StateAboveOneIsRefused)
{
   SWBCursorPosition p = Pos(2, 0, 0);
   EXPECT_DEATH(SWBCursor_SetCursorPos(&p), "ASSERT .*swbCursor.cpp");
}

TEST_F(Cursor, ScaleRules)
{
   const double nan = std::numeric_limits<double>::quiet_NaN();
   // A scale is allowed when both factors are usable and at least one differs from 1. (1, 1) is
   // refused because there is nothing to scale, (2, 1) passes on one axis alone. A NaN, zero or
   // negative factor refuses the pair even if the other is good. 1e-310 is positive but below the
   // smallest normal double, about 2.2e-308, and is refused as well.
   struct {
      double sx, sy;
      bool allowed;
   } cases[] = {
      { 1.0, 1.0, false }, { 0.5, 0.5, true }, { 2.0, 1.0, true }, { 1.0, 3.0, true },
      { nan, 1.5, false }, { 0.0, 2.0, false }, { -2.0, 2.0, false }, { 1e-310, 2.0, false },
   };
   for (const auto &c : cases) {
      // Comparing with 0 turns the Bool into a bool, the type of the expected value.
      EXPECT_EQ(SWBCursor_IsScaleAllowed(c.sx, c.sy) != 0, c.allowed) << c.sx << " " << c.sy;
   }
}

// The same fixture with both directions of scaling switched off in the settings.
class CursorNoScaling : public Cursor {
protected:
   std::vector<std::string> Settings() override
   {
      return { "qel.allowCursorScaleUp=FALSE", "qel.allowCursorScaleDown=FALSE" };
   }
};

TEST_F(CursorNoScaling, ScalingUpAndDownCanBeSwitchedOff)
{
   EXPECT_FALSE(SWBCursor_IsScaleAllowed(0.5, 0.5));
   EXPECT_FALSE(SWBCursor_IsScaleAllowed(2.0, 1.0));
   // Shrinking on one axis is enough to count as scaling down.
   EXPECT_FALSE(SWBCursor_IsScaleAllowed(1.0, 0.75));
}

// The message is given once per process, so this must be the first test to clamp a hotspot.
// PlanarImageIsConvertedToAlpha clamps one too, and in the default order it runs later.
TEST_F(Cursor, HotspotClampIsLoggedOnceInTheProcess)
{
   RasterCursor *image = Image(RASTER_CURSOR_ALPHA, 32, 32, 40, 10);
   LevelLogCapture log;
   uint32 x, y;
   EXPECT_TRUE(SWBCursorCache_ClampHotspot(image, &x, &y));
   // The last column of a 32-pixel image is 31, so 40 becomes 31. The 10 lies inside and is kept.
   EXPECT_EQ(x, 31u);
   EXPECT_EQ(y, 10u);
   // Still reports that it clamped, but must add no second message.
   EXPECT_TRUE(SWBCursorCache_ClampHotspot(image, &x, &y));
   image->hotspotX = 5;
   // With 5 inside the image nothing is clamped, and the function says so by returning FALSE.
   EXPECT_FALSE(SWBCursorCache_ClampHotspot(image, &x, &y));
   EXPECT_EQ(x, 5u);
   EXPECT_EQ(log.Messages("SWBCursorCache:"),
             (std::vector<std::string>{
                "SWBCursorCache: Clamped cursor hotspot from (40,10) to (31,10)" }));
   // The image was never given to the cache, so the test frees it.
   RasterCursor_Free(image);
}

TEST_F(Cursor, WithoutADefinitionNothingIsFound)
{
   EXPECT_EQ(SWBCursorCache_Acquire(1, 5, 1.0, 1.0), nullptr);
   EXPECT_EQ(SWBCursorCache_Acquire(2, SWBCURSOR_ID_NONE, 2.0, 2.0), nullptr);
   EXPECT_EQ(SWBCursor_GetScaledImage(2.0, 2.0), nullptr);
   EXPECT_EQ(SWBCursorCache_BytesInUse(), 0u);
}

TEST_F(Cursor, DerivedImagesShareOrOwnAndCountReferences)
{
   /* An alpha image with its hotspot inside: kind 1 shares it. */
   SWBCursorCache_Define(4, Image(RASTER_CURSOR_ALPHA, 16, 16, 3, 3), TRUE);
   // The baseline for the checks below: a shared image must not add to it, an owned one must.
   uint32 defined = SWBCursorCache_BytesInUse();
   SWBCursorCacheEntry *k1 = SWBCursorCache_Acquire(1, 4, 1.0, 1.0);
   ASSERT_NE(k1, nullptr);
   EXPECT_FALSE(k1->ownsImage);
   // SWBCursorCache_Lookup only finds an entry and takes no reference, unlike Acquire, so this
   // needs no Unref.
   EXPECT_EQ(k1->image, SWBCursorCache_Lookup(0, 4, 1.0, 1.0)->image);
   EXPECT_EQ(SWBCursorCache_BytesInUse(), defined);
   SWBCursorCache_Unref(k1);

   /* Scaled twice as large: a kind-2 image of its own, handed out twice. */
   RasterCursor *scaled = SWBCursor_GetScaledImage(2.0, 2.0);
   ASSERT_NE(scaled, nullptr);
   EXPECT_EQ(scaled->width, 32u);
   // The second request returns the cached image and raises the count to 2 instead of scaling
   // again.
   EXPECT_EQ(SWBCursor_GetScaledImage(2.0, 2.0), scaled);
   EXPECT_EQ(SWBCursorCache_Lookup(2, 4, 2.0, 2.0)->refCount, 2u);
   EXPECT_GT(SWBCursorCache_BytesInUse(), defined);
   // Releases by image, not by entry: the cache has to find the entry that holds this pointer.
   // Each request needs one release.
   SWBCursor_ReleaseImage(scaled);
   SWBCursor_ReleaseImage(scaled);
   // The entry stays in the cache with no references left, ready to be used again or evicted.
   EXPECT_EQ(SWBCursorCache_Lookup(2, 4, 2.0, 2.0)->refCount, 0u);
   RasterCursor other = {};
   // An image the cache never handed out is a fatal error, not something to ignore.
   EXPECT_DEATH(SWBCursor_ReleaseImage(&other), "Unable to find cursor to release");
}

TEST_F(Cursor, PlanarImageIsConvertedToAlpha)
{
   RasterCursor *planar = Image(RASTER_CURSOR_ANDXOR, 8, 8, 9, 2);
   // The lowest bit of the first mask byte belongs to the leftmost pixel.
   planar->andMask[0] = 0x01; /* pixel (0, 0) transparent, its colour 0 */
   SWBCursorCache_Define(1, planar, TRUE);
   SWBCursorCacheEntry *k1 = SWBCursorCache_Acquire(1, 1, 1.0, 1.0);
   ASSERT_NE(k1, nullptr);
   // A planar source cannot be shared as an alpha image, so the entry gets a converted copy that
   // it owns.
   EXPECT_TRUE(k1->ownsImage);
   EXPECT_EQ(k1->image->type, (uint32)RASTER_CURSOR_ALPHA);
   EXPECT_EQ(k1->image->pixels[0], 0u) << "transparent";
   // Pixel 1 has colour 1 and no mask bit, so it becomes opaque.
   EXPECT_EQ(k1->image->pixels[1], 0xFF000001u);
   // The image is 8 wide, so a hotspot at 9 moves to the last column, 7.
   EXPECT_EQ(k1->image->hotspotX, 7u) << "clamped into the image";
   SWBCursorCache_Unref(k1);
}

TEST_F(Cursor, EvictionKeepsTheBudgetAndNeverTheCurrentCursor)
{
   /* Kind-0 images of 4 MiB each: the fifth goes over 16 MiB. */
   SWBCursorCache_Define(0, Image(RASTER_CURSOR_ALPHA, 1024, 1024), TRUE);
   for (uint32 id = 1; id < 12; id++) {
      SWBCursorCache_Define(id, Image(RASTER_CURSOR_ALPHA, 1024, 1024), FALSE);
      // Checked after each definition, so the budget must hold all the way through and not just at
      // the end.
      EXPECT_LE(SWBCursorCache_BytesInUse(), SWBCURSOR_CACHE_BUDGET) << id;
      EXPECT_NE(SWBCursorCache_Lookup(0, 0, 1.0, 1.0), nullptr) << "the current cursor stays";
      EXPECT_NE(SWBCursorCache_Lookup(0, id, 1.0, 1.0), nullptr) << "nor is the newest taken";
   }
   uint32 live = 0;
   for (uint32 id = 0; id < 12; id++) {
      live += SWBCursorCache_Lookup(0, id, 1.0, 1.0) != nullptr;
   }
   // Three images take 12 MiB. A fourth would bring the pixels alone to exactly 16 MiB and leave
   // no room for the records.
   EXPECT_EQ(live, 3u) << "three 4 MiB images and their records fit under 16 MiB";
}

TEST_F(Cursor, ReferencedEntriesAreNotEvicted)
{
   SWBCursorCache_Define(0, Image(RASTER_CURSOR_ALPHA, 1024, 1024), TRUE);
   SWBCursorCache_Define(1, Image(RASTER_CURSOR_ALPHA, 1024, 1024), FALSE);
   // Doubling both sides gives 2048 by 2048 pixels of 4 bytes, which is 16 MiB. This image alone
   // uses up the budget, so any other entry takes the total over it.
   SWBCursorCacheEntry *held = SWBCursorCache_Acquire(2, 1, 2.0, 2.0); /* 16 MiB more */
   ASSERT_NE(held, nullptr);
   // The budget gives way here: entries in use are kept even when that leaves the cache too large.
   EXPECT_GT(SWBCursorCache_BytesInUse(), SWBCURSOR_CACHE_BUDGET)
      << "everything left is referenced or current";
   EXPECT_NE(SWBCursorCache_Lookup(2, 1, 2.0, 2.0), nullptr);
   // Gives back the reference before TearDown expects the cache to be empty.
   SWBCursorCache_Unref(held);
}
