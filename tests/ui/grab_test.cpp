/*
 * Grab, release and idle ungrab: the release nesting, the one scheduled
 * ungrab of a burst, an ungrab that runs the pending one first, and the
 * idle check switching itself off while input is not grabbed.
 */
#include "main/qelGrab.h"

#include "main/qelPoll.h"
#include "tests/support/logCapture.h"
#include "tests/ui/uiFixture.h"

#include <gtest/gtest.h>

namespace {

class Grab : public UITest {
protected:
   void SetUp() override
   {
      UITest::SetUp();
      QELGrab_PowerOn();
   }
   void TearDown() override
   {
      QELGrab_PowerOff();
      UITest::TearDown();
   }
   static std::vector<std::string> Lines(LogCapture &log) { return log.Messages("QELGrab:"); }
};

} // namespace

TEST_F(Grab, FirstReleaseSchedulesOneUngrabAndLaterOnesOnlyNest)
{
   LevelLogCapture log;
   QEL_Release(TRUE);
   QEL_Release(TRUE);
   EXPECT_EQ(QELGrab_GetReleaseNesting(), 2);
   /* The one scheduled ungrab runs; the core is not powered on here. */
   ASSERT_TRUE(RunTimersUntil([&log] { return log.Has("QELGrab: Ungrab attempt while not powered on."); }));
   QEL_Release(FALSE);
   EXPECT_EQ(QELGrab_GetReleaseNesting(), 1);
   EXPECT_EQ(Lines(log), (std::vector<std::string>{
                            "QELGrab: QEL release: start, locked, nesting 0",
                            "QELGrab: QEL release: start, locked, nesting 1",
                            "QELGrab: Ungrab attempt while not powered on.",
                            "QELGrab: QEL release: end, locked, nesting 1",
                         }));
   EXPECT_FALSE(QELGrab_IsGrabbed());
}

TEST_F(Grab, ReleaseFromAThreadWithoutTheCoreLockSaysUnlocked)
{
   LevelLogCapture log;
   QEL_Unlock();
   QEL_Release(TRUE);
   QEL_Lock();
   EXPECT_TRUE(log.Has("QELGrab: QEL release: start, unlocked, nesting 0"));
}

TEST_F(Grab, UngrabRunsAPendingScheduledUngrabFirst)
{
   QEL_SetPoweredOnForTest(TRUE);
   QEL_Release(TRUE);
   LevelLogCapture log;
   QEL_Ungrab(TRUE);
   EXPECT_EQ(Lines(log), (std::vector<std::string>{
                            "QELGrab: Ungrab hard",
                            "QELGrab: Ungrab attempt without a host backend.",
                            "QELGrab: Ungrab attempt without a host backend.",
                         }));
   /* Nothing is left scheduled: a second ungrab attempts only once. */
   LevelLogCapture again;
   QEL_Ungrab(FALSE);
   EXPECT_EQ(Lines(again), (std::vector<std::string>{
                              "QELGrab: Ungrab motion",
                              "QELGrab: Ungrab attempt without a host backend.",
                           }));
}

TEST_F(Grab, IdleCheckStoresTheTimeAndSwitchesItselfOffWhileUngrabbed)
{
   QELPoll_Enable1HzPoll(QELPoll1Hz_Grab, TRUE);
   ASSERT_TRUE(QELPoll_Get1HzMask() & (1u << QELPoll1Hz_Grab));
   uint64 before;
   QEL_GetTimeUS(&before);
   QELGrab_CheckScreenSaverTimeout();
   EXPECT_GE(QEL_GetLastInputTimeUS(), before);
   EXPECT_FALSE(QELPoll_Get1HzMask() & (1u << QELPoll1Hz_Grab));
}
