/*
 * Screens and windows: lookups, the nearest-screen search at ties and
 * edges, the window queries with no window, and the origin check's tick.
 */
#include "swb/swbMain.h"

#include "tests/ui/uiFixture.h"

#include <gtest/gtest.h>

namespace {

// Screens are placed straight into the table through a test setter, and the lookups and point
// searches are then asked about them. A search first has to find a screen containing the point;
// with clamping it may instead take the nearest one and move the point onto its edge. Windows are
// never created here, so the window queries are checked for their empty answers. The table
// outlives a test, which is why TearDown clears all its slots before the main part goes down.
class Screens : public UITest {
protected:
   // The origin check counted by the tick test is switched on by this option.
   std::vector<std::string> Settings() override { return { "qel.swb.checkWindowOrigins=TRUE" }; }
   void SetUp() override
   {
      UITest::SetUp();
      SWBMain_Init();
      SWBMain_PowerOn();
   }
   void TearDown() override
   {
      for (uint32 id = 0; id < SWB_MAX_SCREENS; id++) {
         // A null description empties the slot, whether or not the test had filled it.
         SWBScreen_SetForTest(id, nullptr, 0);
      }
      SWBMain_PowerOff();
      SWBMain_Exit();
      UITest::TearDown();
   }
   static void Define(uint32 id, int32 x, int32 y, uint32 w, uint32 h)
   {
      // The description holds the size before the origin, while this helper takes the origin
      // first.
      SWBScreenDesc d = { id, 0, w, h, x, y };
      SWBScreen_SetForTest(id, &d, 0);
   }
};

} // namespace

TEST_F(Screens, NothingIsFoundWithoutScreensOrWindows)
{
   EXPECT_EQ(SWBScreen_Lookup(0), nullptr);
   // Ids run from 0 to 15, so 16 is the first one outside the table.
   EXPECT_EQ(SWBScreen_Lookup(16), nullptr);
   EXPECT_EQ(SWBScreen_Lookup(0xFFFFFFFFu), nullptr);
   EXPECT_EQ(SWBWindow_Lookup(SWB_WINDOW_ID_NONE), nullptr);
   EXPECT_EQ(SWBWindow_Lookup(0), nullptr);
   SWBScreenDesc desc;
   EXPECT_FALSE(SWBQuery_GetScreen(0, &desc));
   VMPoint local;
   EXPECT_FALSE(SWBQuery_FindScreenAtPoint(VMPoint{ 0, 0 }, FALSE, &local, &desc));
   EXPECT_FALSE(SWBQuery_FindScreenAtPoint(VMPoint{ 0, 0 }, TRUE, &local, &desc));
   EXPECT_EQ(SWBQuery_GetNumWindows(), 0u);
   SWBWindowRecord window;
   VMPoint at;
   EXPECT_FALSE(SWBQuery_WindowAtDesktopPoint(VMPoint{ 1, 1 }, 0, &window, &at));
   QELWindowId id = 0;
   EXPECT_FALSE(SWBQuery_NearestWindow(VMPoint{ 1, 1 }, &id, &at, nullptr));
}

TEST_F(Screens, LookupAnswersOnlyDefinedIdsBelowSixteen)
{
   Define(3, 0, 0, 640, 480);
   ASSERT_NE(SWBScreen_Lookup(3), nullptr);
   EXPECT_EQ(SWBScreen_Lookup(3)->desc.width, 640u);
   EXPECT_EQ(SWBScreen_Lookup(2), nullptr);
   // 19 has the same low four bits as 3, so an id that was masked instead of compared would
   // wrongly find screen 3.
   EXPECT_EQ(SWBScreen_Lookup(16 + 3), nullptr);
   SWBScreenDesc desc;
   ASSERT_TRUE(SWBQuery_GetScreen(3, &desc));
   EXPECT_EQ(desc.id, 3u);
   uint32 iter;
   SWBScreen_IterInit(&iter);
   EXPECT_EQ(SWBScreen_IterNext(&iter), SWBScreen_Lookup(3));
   EXPECT_EQ(SWBScreen_IterNext(&iter), nullptr);
}

// The screen and local point are compared only for cases that expect a hit; the others leave them
// at zero.
struct NearestCase {
   const char *name;
   VMPoint point;
   Bool clamp;
   bool found;
   uint32 screen;
   VMPoint local;
};

TEST_F(Screens, NearestScreenAtTiesAndEdges)
{
   /* Screen 1 on the left, screen 0 on the right with a gap of 101 pixels,
    * screen 2 far below. */
   Define(1, 0, 0, 100, 100);
   // Screen 1 ends at pixel 99 and this one starts at 201. From x = 150 both are 51 away, so the
   // lower id wins; 149 is 50 from the left one and 151 is 50 from the right one.
   Define(0, 201, 0, 100, 100);
   Define(2, -50, 1000, 100, 100);
   const NearestCase cases[] = {
      { "inside the left screen", { 10, 20 }, FALSE, true, 1, { 10, 20 } },
      { "inside the right screen, local coordinates", { 250, 99 }, FALSE, true, 0, { 49, 99 } },
      { "last pixel inside", { 99, 99 }, FALSE, true, 1, { 99, 99 } },
      { "right edge without clamping", { 100, 50 }, FALSE, false, 0, {} },
      { "right edge clamps to right - 1", { 100, 50 }, TRUE, true, 1, { 99, 50 } },
      { "bottom edge clamps to bottom - 1", { 50, 100 }, TRUE, true, 1, { 50, 99 } },
      { "a tie keeps the lower id", { 150, 50 }, TRUE, true, 0, { 0, 50 } },
      { "one nearer the right screen", { 151, 50 }, TRUE, true, 0, { 0, 50 } },
      { "one nearer the left screen", { 149, 50 }, TRUE, true, 1, { 99, 50 } },
      { "negative origin", { -50, 1099 }, FALSE, true, 2, { 0, 99 } },
      { "far away clamps to the nearest corner", { -1000, -1000 }, TRUE, true, 1, { 0, 0 } },
   };
   for (const NearestCase &c : cases) {
      // No case expects -7, so a local point that was never written would be noticed.
      VMPoint local = { -7, -7 };
      SWBScreenDesc desc = {};
      Bool found = SWBQuery_FindScreenAtPoint(c.point, c.clamp, &local, &desc);
      EXPECT_EQ(found != 0, c.found) << c.name;
      if (found && c.found) {
         EXPECT_EQ(desc.id, c.screen) << c.name;
         EXPECT_EQ(local.x, c.local.x) << c.name;
         EXPECT_EQ(local.y, c.local.y) << c.name;
      }
   }
}

TEST_F(Screens, TieBetweenScreensGoesToTheLowerIdWhereverItLies)
{
   /* The lower id on the right this time. */
   Define(5, 0, 0, 100, 100);
   // Screen 4 is defined second and still wins at x = 150, so the id decides and not the order of
   // definition. The point moves to x = 201, which is 0 in local coordinates.
   Define(4, 201, 0, 100, 100);
   VMPoint local;
   SWBScreenDesc desc;
   ASSERT_TRUE(SWBQuery_FindScreenAtPoint(VMPoint{ 150, 10 }, TRUE, &local, &desc));
   EXPECT_EQ(desc.id, 4u);
   EXPECT_EQ(local.x, 0);
}

TEST_F(Screens, OriginCheckRunsOnEveryFourthTick)
{
   // The counter is compared with its value at the start, so checks made before this test do not
   // matter.
   uint32 before = SWBWindow_OriginCheckCount();
   for (uint32 tick = 0; tick < 9; tick++) {
      SWBWindow_Poll(tick);
   }
   EXPECT_EQ(SWBWindow_OriginCheckCount() - before, 3u); /* ticks 0, 4 and 8 */
}

TEST_F(Screens, DestroyAllOnAnEmptyArrayLeavesNoWindow)
{
   SWBWindow_DestroyAll();
   EXPECT_EQ(SWBQuery_GetNumWindows(), 0u);
   EXPECT_EQ(SWBWindow_AssertNoWindows(), 0);
   SWBScreen_DestroyAll();
}

TEST_F(Screens, DefiningAScreenIsRefused)
{
   SWBScreenDesc d = { 0, 0, 640, 480, 0, 0 };
   // The real define call ends the process on a VERIFY, which is why the other tests fill the
   // table through the test setter.
   EXPECT_DEATH(SWBScreen_Define(&d), "VERIFY .*swbMain.cpp");
}
