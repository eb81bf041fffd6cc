/*
 * Cursor position, host cursor and mouse-mode policies: the position type
 * with nothing fed, the policy strings and the modes they give, the
 * dynamic policy's switch to constrained after the cursor stayed hidden,
 * and the host-cursor mode of a local pointer.
 */
#include "input/qelInput.h"
#include "input/qelInputStages.h"
#include "main/qelConsoleMgr.h"
#include "main/qelRemoteMgr.h"
#include "role/common/qelRoleCommon.h"
#include "swb/swbMain.h"

#include "base/mxUser.h"
#include "tests/support/logCapture.h"
#include "tests/ui/uiFixture.h"

#include <gtest/gtest.h>

namespace {

/* The input pipeline with its stages, the cursor and what they tell. */
class Policies : public UITest {
protected:
   // The console and remote managers come up before the input, because they receive the mouse
   // capabilities it works out. The role part follows the input, since the device it reports is
   // input's concern, and the cursor comes last.
   void SetUp() override
   {
      UITest::SetUp();
      SWBMain_Init();
      SWBWinComp_PowerOn();
      QELConsoleMgr_PowerOn();
      ASSERT_TRUE(QELRemoteMgr_PowerOn());
      QELInput_PowerOn();
      ASSERT_TRUE(QELRoleCommon_PowerOn()); /* reports an absolute device */
      SWBCursor_PowerOn();
   }
   // Strict reverse of SetUp, so the cursor goes before the input and the managers it feeds.
   void TearDown() override
   {
      SWBCursor_PowerOff();
      QELRoleCommon_PowerOff();
      QELInput_PowerOff();
      QELRemoteMgr_PowerOff();
      QELConsoleMgr_PowerOff();
      SWBWinComp_PowerOff();
      SWBMain_Exit();
      UITest::TearDown();
   }
   /* A defined, current cursor, shown or hidden at (10, 10). */
   static void ShowCursor(bool shown)
   {
      // The cursor is defined on the first call only. Later calls change nothing but the
      // visibility, as the position is the same each time.
      if (!SWBCursor_HasCursor()) {
         SWBCursorCache_Define(0, RasterCursor_Alloc(RASTER_CURSOR_ALPHA, 8, 8, FALSE), TRUE);
      }
      SWBCursorPosition p = { shown ? 1u : 0u, 10, 10, 0xFFFFFFFFu };
      SWBCursor_SetCursorPos(&p);
   }
};

// The policy is a template argument, so each policy gets its own fixture type and its setting is
// known before the test body starts.
template <const char *Policy>
class PolicyFrom : public Policies {
protected:
   std::vector<std::string> Settings() override
   {
      return { std::string("qel.gamingMouse.policy=") + Policy };
   }
};

} // namespace

TEST_F(Policies, WithNothingFedThePositionTypeIsNoneAndLoggedOnce)
{
   LevelLogCapture log;
   VMPoint p;
   EXPECT_FALSE(QELCursorPosition_GetPosition(&p));
   // Start from a valid-looking number, so that the check below proves the failing call wrote the
   // "none" value.
   uint32 screen = 0;
   EXPECT_FALSE(QELCursorPosition_GetScreenPosition(&p, &screen));
   EXPECT_EQ(screen, 0xFFFFFFFFu);
   uint32 window;
   EXPECT_FALSE(QELCursorPosition_ToWindow(&window, &p));
   // The type is read with the cursor position lock held, unlike the queries above, which are
   // called without it.
   MXUser_AcquireExclLock(QELLocks_GetExclLock(QELLOCK_CURSOR_POS));
   EXPECT_EQ(QELCursorPosition_GetType(), (uint32)QEL_CURSOR_POSITION_NONE);
   MXUser_ReleaseExclLock(QELLocks_GetExclLock(QELLOCK_CURSOR_POS));
   // Four queries ran, yet there is one line: the type is logged when it is settled and not on
   // every query.
   EXPECT_EQ(log.Messages("QELCursorPosition:"),
             (std::vector<std::string>{ "QELCursorPosition: Type: CURSOR_POSITION_NONE." }));
}

TEST(GamingMousePolicy, StringsAndTheirNumbers)
{
   // A null text stands for an unset option and gives 6, the same number as a text that is not
   // recognised.
   const struct {
      const char *text;
      uint8 policy;
   } cases[] = { { "dynamic", 0 }, { "gaming", 1 }, { "absolute", 2 }, { "absgaming", 3 },
                 { "relative", 4 }, { nullptr, 6 } };
   for (const auto &c : cases) {
      EXPECT_EQ(QELGamingMouse_ParsePolicy(c.text), c.policy) << (c.text ? c.text : "unset");
   }
   // The match is exact: a capital letter, an empty text and a trailing blank each give 6 and the
   // warning.
   for (const char *bad : { "Dynamic", "", "absolute " }) {
      LevelLogCapture log;
      EXPECT_EQ(QELGamingMouse_ParsePolicy(bad), 6) << bad;
      EXPECT_TRUE(log.Has("QELGamingMouse: Invalid policy specified in config file.")) << bad;
   }
}

// Named arrays, because a string literal cannot be the argument of a pointer template parameter.
constexpr char kAbsGaming[] = "absgaming";
constexpr char kBogus[] = "bogus";
constexpr char kDynamic[] = "dynamic";
using PolicyAbsGaming = PolicyFrom<kAbsGaming>;
using PolicyBogus = PolicyFrom<kBogus>;
using PolicyDynamic = PolicyFrom<kDynamic>;

TEST_F(PolicyAbsGaming, GivesAnAbsoluteConstrainedModeWithAnAbsoluteDevice)
{
   QEL_SetPoweredOnForTest(TRUE);
   LevelLogCapture log;
   /* The console's setter keeps the configured policy. */
   QELGamingMouse_SetPolicy(4);
   // "absgaming" is policy 3, and it stays 3 although the setter was just given 4.
   EXPECT_EQ(QELGamingMouse_GetPolicy(), 3);
   // The mode is not applied by the call itself but from a timer, so the test has to run timers
   // until it shows.
   ASSERT_TRUE(RunTimersUntil([] { return QELGamingMouse_IsConstrained() != 0; }));
   EXPECT_TRUE(QELGamingMouse_IsAbsolute());
   EXPECT_TRUE(log.Has("QELGamingMouse: updated console caps: absolute  "));
   EXPECT_TRUE(log.Has("QELGamingMouse: switching mouse mode: absolute constrained"));
   /* The capabilities reached the console and the remote manager, and nobody else. */
   Bool a, r, f;
   uint16 v;
   ASSERT_TRUE(QELConsoleMgr_GetMouseCaps(&a, &r, &f, &v));
   EXPECT_TRUE(a);
   EXPECT_FALSE(r);
   ASSERT_TRUE(QELRemoteMgr_GetMouseCaps(&a, &r, &f, &v));
   EXPECT_TRUE(a);
}

TEST_F(PolicyBogus, UnknownStringMeansTheAbsolutePolicy)
{
   // The configured number keeps the "not recognised" 6, while the policy in effect falls back to
   // 2, the number of "absolute".
   EXPECT_EQ(QELGamingMouse_GetConfiguredPolicy(), 6);
   EXPECT_EQ(QELGamingMouse_GetPolicy(), 2);
   EXPECT_EQ(QELGamingMouse_GetState(), 2u);
}

TEST_F(PolicyDynamic, ConstrainedOnlyAfterTheCursorStayedHiddenHalfASecond)
{
   QEL_SetPoweredOnForTest(TRUE);
   LevelLogCapture log;
   ShowCursor(true);
   // The states seen here are 3 while the cursor is shown, 4 while it is hidden and the timer
   // runs, and 5 once the mode is constrained.
   EXPECT_EQ(QELGamingMouse_GetState(), 3u);
   ASSERT_TRUE(RunTimersUntil([] { return QELGamingMouse_IsAbsolute() != 0; }));
   EXPECT_FALSE(QELGamingMouse_IsConstrained());

   ShowCursor(false);
   // Hiding moves the state to 4 at once, but the mode stays unconstrained until the timer has run
   // out.
   EXPECT_EQ(QELGamingMouse_GetState(), 4u);
   EXPECT_TRUE(QELGamingMouse_IsTimerPending());
   /* Shown and hidden again within the half second: still one timer. */
   ShowCursor(true);
   ShowCursor(false);
   EXPECT_EQ(QELGamingMouse_GetState(), 4u);
   EXPECT_TRUE(QELGamingMouse_IsTimerPending());
   EXPECT_FALSE(QELGamingMouse_IsConstrained());

   // The clock starts after the cursor was hidden, so part of the half second may already be gone;
   // the 400 ms bound leaves room for that.
   auto start = std::chrono::steady_clock::now();
   ASSERT_TRUE(RunTimersUntil([] { return QELGamingMouse_IsConstrained() != 0; }));
   EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
   EXPECT_EQ(QELGamingMouse_GetState(), 5u);
   EXPECT_FALSE(QELGamingMouse_IsTimerPending());
   EXPECT_TRUE(log.Has("QELGamingMouse: Entering state 5"));
   EXPECT_TRUE(log.Has("QELGamingMouse: switching mouse mode: absolute constrained"));

   ShowCursor(true);
   // The way back does not wait for the half second, but the mode switch still comes from a timer.
   ASSERT_TRUE(RunTimersUntil([] { return !QELGamingMouse_IsConstrained(); }));
   EXPECT_EQ(QELGamingMouse_GetState(), 3u);
   EXPECT_TRUE(log.Has("QELGamingMouse: switching mouse mode: absolute unconstrained"));
}

TEST_F(Policies, LocalPointerHidesTheCompositorCursorInAllWindows)
{
   /* qel.defaultHideCursorOnUngrab is on by default; with nothing fed the
    * pointer counts as local. */
   ShowCursor(true);
   // Both outputs start with the opposite of what is expected, so a call that wrote nothing would
   // fail the checks.
   Bool show = TRUE;
   uint32 window = 0;
   QELHostCursor_GetMode(&show, &window);
   EXPECT_FALSE(show);
   EXPECT_EQ(window, 0xFFFFFFFFu);
}

// Turns off the default that hides the cursor, so that the same local pointer as in the test above
// gives the other answer.
class PoliciesShowOnUngrab : public Policies {
protected:
   std::vector<std::string> Settings() override
   {
      return { "qel.defaultHideCursorOnUngrab=FALSE" };
   }
};

TEST_F(PoliciesShowOnUngrab, CursorIsShownWhenUngrabbedInputKeepsIt)
{
   LevelLogCapture log;
   ShowCursor(true);
   Bool show = FALSE;
   uint32 window = 0;
   QELHostCursor_GetMode(&show, &window);
   EXPECT_TRUE(show);
   // The line also gives the inputs of the decision, which tells this "show all" from one reached
   // by another way.
   EXPECT_TRUE(log.Has("QEL HostCursor: Set SWBMode: swb grabbed invalidWindow local: show all"))
      << log.Text();
}
