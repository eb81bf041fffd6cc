/*
 * The frame scheduler: watching and its log lines, coalescing of
 * rate-limited requests, the rates of the classes and their clamp, and the
 * frame bracket of the screen compositor.
 */
#include "main/qelFrame.h"
#include "swb/swbMain.h"

#include "tests/support/logCapture.h"
#include "tests/ui/uiFixture.h"

#include <gtest/gtest.h>

namespace {

// Requests and watcher changes go into the frame scheduler, and a state snapshot taken between
// them shows whether a timer, a pending request or an armed step came out. Work scheduled for the
// SVGA thread runs when a test runs that thread's clients, so a test can look at the state before
// and after a step. The fixture powers on the main part, the window and screen compositors and
// then the scheduler, and takes them down in reverse. Derived fixtures override the settings to
// choose the rates that power-on computes.
class Frame : public UITest {
protected:
   void SetUp() override
   {
      UITest::SetUp();
      SWBMain_Init();
      SWBMain_PowerOn();
      SWBWinComp_PowerOn();
      SWBScreenComp_PowerOn();
      QELFrame_PowerOn();
   }
   void TearDown() override
   {
      QELFrame_PowerOff();
      SWBScreenComp_PowerOff();
      SWBWinComp_PowerOff();
      SWBMain_PowerOff();
      SWBMain_Exit();
      UITest::TearDown();
   }
   static QELFrameStateInfo State()
   {
      QELFrameStateInfo s;
      QELFrame_GetStateInfo(&s);
      return s;
   }
};

/* A slow local rate, so that a burst surely lies within one interval. */
class FrameLocal : public Frame {
protected:
   std::vector<std::string> Settings() override { return { "qel.maxCompositingFPS=4" }; }
};

} // namespace

TEST_F(Frame, WithoutWatchersRequestsWaitAndAnImmediateStepReturnsAtOnce)
{
   // Take whatever the power-on left behind, so that the zero below speaks for the rate-limited
   // request alone.
   QELThread_TakeSVGAActions();
   QELFrame_EndFrameRateLimited();
   EXPECT_EQ(QELThread_TakeSVGAActions(), 0u) << "nothing is scheduled";
   EXPECT_TRUE(State().requestPending);
   EXPECT_FALSE(State().timerScheduled);

   // The immediate request does post an action, but with no watcher the client returns before
   // making a step: the count stays 0 and nothing is armed.
   QELFrame_EndFrameImmediately();
   EXPECT_NE(QELThread_TakeSVGAActions(), 0u);
   QELPoll_RunSVGAThreadClients();
   QELFrameStateInfo s = State();
   EXPECT_EQ(s.frameSteps, 0u);
   EXPECT_TRUE(s.requestPending) << "the request stays pending";
   EXPECT_FALSE(s.armed);
   EXPECT_FALSE(SWBScreenComp_IsFrameActive());
}

TEST_F(Frame, TheCoreHooksReachTheSchedulerWhileItIsPoweredOn)
{
   uint64 before = QELFrame_RateLimitedFrameCount();
   QEL_EndFrameRateLimited();
   EXPECT_EQ(QELFrame_RateLimitedFrameCount(), before + 1);
   QEL_WatchFrames(QELFrame_WatcherScreenshot, TRUE);
   EXPECT_TRUE(QELFrame_IsWatching(QELFrame_WatcherScreenshot));
   QEL_WatchFrames(QELFrame_WatcherScreenshot, FALSE);
   EXPECT_FALSE(QELFrame_IsWatching(QELFrame_WatcherScreenshot));

   // TearDown powers the scheduler off a second time, so this test also relies on a repeated
   // power-off being accepted.
   QELFrame_PowerOff();
   QEL_EndFrameRateLimited();
   QEL_WatchFrames(QELFrame_WatcherScreenshot, TRUE);
   EXPECT_EQ(QELFrame_RateLimitedFrameCount(), before + 1) << "a powered-off scheduler hears nothing";
}

TEST_F(Frame, StartingAndStoppingTheFirstWatcherLogsAndRunsAStepEach)
{
   LevelLogCapture log;
   QELFrame_Watch(QELFrame_WatcherWinBSOD, TRUE);
   EXPECT_TRUE(QELFrame_IsWatching(QELFrame_WatcherWinBSOD));
   RunSVGAClients();
   EXPECT_EQ(State().frameSteps, 1u);
   EXPECT_FALSE(State().requestPending);
   EXPECT_EQ(State().rateClass, (uint32)QELFRAME_RATE_LOW);

   // Removing the last watcher empties the mask but still arms a final step, which the next client
   // run uses up.
   QELFrame_Watch(QELFrame_WatcherWinBSOD, FALSE);
   EXPECT_FALSE(State().watcherMask);
   EXPECT_TRUE(State().armed) << "one more step is on its way";
   RunSVGAClients();
   EXPECT_FALSE(State().armed);
   EXPECT_EQ(log.Messages("QELFrame:"),
             (std::vector<std::string>{ "QELFrame: Started watching frames",
                                        "QELFrame: Stopped watching frames" }));
}

TEST_F(FrameLocal, TenRequestsInOneIntervalGiveOneStepDueAnIntervalAfterTheLast)
{
   LevelLogCapture log;
   QELFrame_Watch(QELFrame_WatcherWinComp, TRUE);
   EXPECT_TRUE(log.Has("QELFrame: Switching to LOCAL compositing rate: fps=4"));
   RunSVGAClients();
   QELFrameStateInfo first = State();
   ASSERT_EQ(first.frameSteps, 1u);
   // 4 frames per second give 1000000 / 4 = 250000 microseconds.
   EXPECT_EQ(first.intervalUS, 250000u);

   for (int i = 0; i < 10; i++) {
      QELFrame_EndFrameRateLimited();
   }
   QELFrameStateInfo armed = State();
   EXPECT_TRUE(armed.timerScheduled);
   // The due time counts from the last step, not from the latest request, so a burst cannot push
   // the step further away.
   EXPECT_EQ(armed.nextFrameUS, first.lastFrameUS + first.intervalUS);
   EXPECT_EQ(QELThread_TakeSVGAActions(), 0u) << "nothing runs before the interval";

   // The timer's firing does not make the step itself; the SVGA clients have to run afterwards.
   // The timer may be late, hence the lower bound on the step's time.
   ASSERT_TRUE(RunTimersUntil([] { return !State().timerScheduled; }));
   RunSVGAClients();
   QELFrameStateInfo done = State();
   EXPECT_EQ(done.frameSteps, 2u);
   EXPECT_GE(done.lastFrameUS, first.lastFrameUS + first.intervalUS);
   EXPECT_FALSE(done.requestPending);
   QELFrame_Watch(QELFrame_WatcherWinComp, FALSE);
}

// The configured text and the rate expected once it has been clamped.
struct RateCase {
   const char *maxFPS;
   int64 fps;
};

class FrameRemoting : public Frame, public ::testing::WithParamInterface<RateCase> {
protected:
   std::vector<std::string> Settings() override
   {
      return { std::string("RemoteDisplay.maxFPS=") + GetParam().maxFPS };
   }
};

TEST_P(FrameRemoting, RemoteDisplayRateIsClampedAndLoggedWhenTheClassSwitches)
{
   EXPECT_EQ(QELFrame_RateOfClass(QELFRAME_RATE_REMOTING), GetParam().fps);
   LevelLogCapture log;
   QELFrame_Watch(QELFrame_WatcherVNC, TRUE);
   EXPECT_TRUE(log.Has("QELFrame: Switching to REMOTING compositing rate: fps=" +
                       std::to_string(GetParam().fps)))
      << log.Text();
   // The division drops the remainder: 67 fps give 14925 microseconds and 3 fps give 333333.
   EXPECT_EQ(State().intervalUS, 1000000u / (uint64)GetParam().fps);
   QELThread_TakeSVGAActions();
   QELFrame_Watch(QELFrame_WatcherVNC, FALSE);
}

// 1 is raised to 3 and 500 lowered to 100, while 50 passes unchanged. 0 gives 67 and not the lower
// bound, so it is a case of its own.
INSTANTIATE_TEST_SUITE_P(Rates, FrameRemoting,
                         ::testing::Values(RateCase{ "0", 67 }, RateCase{ "1", 3 },
                                           RateCase{ "500", 100 }, RateCase{ "50", 50 }));

class FrameClamp : public Frame, public ::testing::WithParamInterface<const char *> {
protected:
   std::vector<std::string> Settings() override
   {
      return { "qel.maxCompositingFPS=30", std::string("qel.lowCompositingFPS=") + GetParam() };
   }
};

TEST_P(FrameClamp, LowRateAboveTheMaximumIsClamped)
{
   /* Power-on computed the LOW rate already; compute it again for the log. */
   LevelLogCapture log;
   QELFrame_Watch(QELFrame_WatcherWinBSOD, TRUE);
   // 60 exceeds the maximum of 30 and gives 33333 microseconds with a log line; 10 stays as it is
   // and gives 100000 with none.
   bool high = std::string(GetParam()) == "60";
   EXPECT_EQ(log.Has("QELFrame: Clamped fps to 30"), high) << log.Text();
   EXPECT_EQ(State().intervalUS, high ? 1000000u / 30 : 1000000u / 10);
   RunSVGAClients();
   QELFrame_Watch(QELFrame_WatcherWinBSOD, FALSE);
   RunSVGAClients();
}

INSTANTIATE_TEST_SUITE_P(Low, FrameClamp, ::testing::Values("10", "60"));

TEST_F(Frame, ScreenCompositorFrameBracket)
{
   EXPECT_EQ(SWBScreenComp_BeginFrame(), 0u) << "no screen is composited";
   EXPECT_TRUE(SWBScreenComp_IsFrameActive());
   // The death test's statement runs in a child process, so the frame begun above is still open
   // here and the EndFrame below has its partner.
   EXPECT_DEATH(SWBScreenComp_BeginFrame(), "ASSERT .*swbComp.cpp");
   SWBScreenComp_EndFrame();
   EXPECT_FALSE(SWBScreenComp_IsFrameActive());
   EXPECT_DEATH(SWBScreenComp_EndFrame(), "ASSERT .*swbComp.cpp");
}
