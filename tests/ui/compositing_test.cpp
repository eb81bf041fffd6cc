/*
 * Screen and window compositing: the empty frame bracket, damage on a
 * screen entry, surface queries and unbinding, renderer-switch hooks and
 * the cursor-change flag without composited windows.
 */
#include "main/qelFrame.h"
#include "swb/swbMain.h"

#include "tests/ui/uiFixture.h"

#include <gtest/gtest.h>

namespace {

// Powers on the window system parts after the base fixture, and takes them down in reverse.
// Screens are added by the tests themselves, so each one starts with none.
class Compositing : public UITest {
protected:
   void SetUp() override
   {
      UITest::SetUp();
      SWBMain_Init();
      SWBScreenComp_PowerOn();
      SWBWinComp_PowerOn();
   }
   void TearDown() override
   {
      // Clears every id, whether or not the test used it, while the compositor is still powered
      // on. A null pointer takes away the entry, so no screen reaches the next test.
      for (uint32 id = 0; id < SWB_MAX_SCREENS; id++) {
         SWBScreenComp_AddScreenForTest(id, nullptr);
         SWBScreen_SetForTest(id, nullptr, 0);
      }
      SWBWinComp_PowerOff();
      SWBScreenComp_PowerOff();
      SWBMain_Exit();
      UITest::TearDown();
   }
   static Rect Bounds(const VMRegion *region)
   {
      Rect r;
      VMRegion_GetBoundingBox(region, &r);
      return r;
   }
};

// The tests write the comparison out inside EXPECT_TRUE, where this file's own operator is found.
bool
operator==(const Rect &a, const Rect &b)
{
   return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

} // namespace

TEST_F(Compositing, FrameWithoutScreensChangesOnlyTheFrameFlag)
{
   EXPECT_EQ(SWBScreenComp_BeginFrame(), 0u);
   // The frame counts as open even though there was no screen to draw.
   SWBScreenComp_AssertInFrame();
   SWBScreenComp_EndFrame();
   EXPECT_FALSE(SWBScreenComp_IsFrameActive());
   // All bits set stands for no surface. Ids 0 and 15 are both accepted without an entry, while
   // damage on 16 is refused further down.
   EXPECT_EQ(SWBScreenComp_GetScreenSurface(0), 0xFFFFFFFFu);
   EXPECT_EQ(SWBScreenComp_GetScreenSurface(15), 0xFFFFFFFFu);
   EXPECT_EQ(SWBScreenComp_GetDamage(0), nullptr);
   // With no screen defined this has nothing to damage and must simply return.
   SWBScreenComp_UpdateAllScreens();
}

TEST_F(Compositing, DamageGathersOnTheScreenUntilItsFrame)
{
   Rect screenRect = { 0, 0, 640, 480 };
   SWBScreenComp_AddScreenForTest(2, &screenRect);
   Rect first = { 10, 10, 20, 20 };
   SWBScreenComp_UpdateRect(2, &first);
   // Points at the live region of the screen, not at a snapshot: the checks below see later damage
   // through the same pointer.
   const VMRegion *damage = SWBScreenComp_GetDamage(2);
   ASSERT_NE(damage, nullptr);
   EXPECT_TRUE(Bounds(damage) == (Rect{ 10, 10, 20, 20 }));
   Rect more = { 100, 5, 120, 15 };
   SWBScreenComp_UpdateRect(2, &more);
   EXPECT_EQ(VMRegion_NumRects(damage), 2u);
   // The box takes the outer edge on each side: left min(10, 100) = 10, top min(10, 5) = 5, right
   // max(20, 120) = 120, bottom max(20, 15) = 20.
   EXPECT_TRUE(Bounds(damage) == (Rect{ 10, 5, 120, 20 }));
   // Left equals right, so the width is 0 although the height is 4.
   Rect empty = { 5, 5, 5, 9 };
   SWBScreenComp_UpdateRect(2, &empty);
   EXPECT_EQ(VMRegion_NumRects(damage), 2u) << "an empty rectangle adds nothing";

   /* Updating all defined screens damages each one whole. */
   SWBScreenDesc d = { 2, 0, 640, 480, 0, 0 };
   SWBScreen_SetForTest(2, &d, 0);
   SWBScreenComp_UpdateAllScreens();
   // The whole screen, 640 by 480, covers both earlier rectangles, so the box grows to the
   // screen's own.
   EXPECT_TRUE(Bounds(damage) == screenRect);
   EXPECT_EQ(SWBScreenComp_GetScreenSurface(2), 0xFFFFFFFFu) << "no surface is bound";
}

TEST_F(Compositing, DamageOnAScreenWithoutAnEntryIsRefused)
{
   Rect r = { 0, 0, 1, 1 };
   // Screen 1 is a possible id that has no entry, while 16 lies past the last id. Both must stop
   // at an assertion.
   EXPECT_DEATH(SWBScreenComp_UpdateRect(1, &r), "ASSERT .*swbComp.cpp");
   EXPECT_DEATH(SWBScreenComp_UpdateRect(16, &r), "ASSERT .*swbComp.cpp");
}

TEST_F(Compositing, ScreensAreOnlyEverUnbound)
{
   Rect screenRect = { 0, 0, 640, 480 };
   SWBScreenComp_AddScreenForTest(0, &screenRect);
   SWBScreenComp_SetScreenSurface(0, 0xFFFFFFFFu);
   // Unbinding is accepted for a screen that was never added, too.
   SWBScreenComp_SetScreenSurface(7, 0xFFFFFFFFu);
   EXPECT_EQ(SWBScreenComp_GetScreenSurface(0), 0xFFFFFFFFu);
   // Any value other than the unbound one is fatal, even for a screen that has an entry.
   EXPECT_DEATH(SWBScreenComp_SetScreenSurface(0, 12), "VERIFY .*swbComp.cpp");
}

TEST_F(Compositing, RendererSwitchFindsNothingToDrop)
{
   // The window compositor's switch is nested inside the screen compositor's: begun second and
   // ended first.
   SWBScreenComp_BeginBackendSwitch();
   SWBWinComp_BeginBackendSwitch();
   SWBWinComp_EndBackendSwitch();
   SWBScreenComp_EndBackendSwitch();
   EXPECT_EQ(SWBScreenComp_GetScreenSurface(0), 0xFFFFFFFFu);
}

TEST_F(Compositing, CursorChangeWithoutCompositedWindowsRequestsNoFrame)
{
   /* The frame scheduler's hook, counting what the compositor asks of it. */
   static uint64 requests;
   // The hooks are plain function pointers, so the counter is static to be reachable without a
   // capture. The second hook does nothing.
   static const QELFrameHooks kFrames = { [] { requests++; }, [](uint32, Bool) {} };
   requests = 0;
   QEL_SetFrameHooks(&kFrames);
   EXPECT_FALSE(SWBWinComp_CursorChangedFlag());
   SWBWinComp_CursorMoved();
   SWBWinComp_CursorShapeChanged();
   // The change is remembered in the flag although no frame was asked for.
   EXPECT_TRUE(SWBWinComp_CursorChangedFlag());
   EXPECT_EQ(requests, 0u);
   // Takes the table out again, so that later tests do not count into this one.
   QEL_SetFrameHooks(NULL);
}
