/*
 * The worker threads: the state handshake, the svga loop and the action word.
 */
#include "tests/thread/threadFixture.h"

using namespace threadtest;

static ::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new ThreadEnv);

// Captures the log for the whole test at raised verbosity, because several tests prove what the
// threads did by the lines they logged.
class ThreadTest : public ::testing::Test {
protected:
   LogCapture log;
   void SetUp() override
   {
      // Raised before the body calls PowerOn, so that the first lines of the threads are caught
      // too.
      Log_SetVerbosity(1);
   }
   void TearDown() override
   {
      log.Stop();
      Log_SetVerbosity(0);
   }
};

TEST_F(ThreadTest, HandshakeRunsInOrderAndWaitForReturnsAfterTheLoop)
{
   Workers::PowerOn();
   Workers::Start();
   EXPECT_TRUE(Workers::setupRan);
   EXPECT_TRUE(QELThread_QELInMainLoop());

   // The exit request needs a thread of its own because the test thread blocks in QELThreadWaitFor
   // just below. The 20 ms give that wait time to begin before the loop is told to end.
   std::thread stopper([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      QELThread_RequestExit();
   });
   QELThreadWaitFor(QELThread_SVGA(), QELTHREAD_START);
   // Checked straight after the wait returns: the line must already be there, which shows that the
   // wait lasted until the loop was left.
   EXPECT_GE(log.Find("QELThread: SVGA thread is exiting the main loop"), 0);
   QELThreadWaitFor(QELThread_QEL(), QELTHREAD_START);
   stopper.join();
   Workers::Stop();

   /* Each thread's lines come in its own order. */
   std::vector<std::vector<const char *>> orders = {
      {"QEL thread is alive", "QELThread: QEL thread has entered Setup",
       "QELThread: QEL thread has entered Start", "QELThread: QEL thread waiting for Stop signal...",
       "QELThread: QEL thread waiting for PowerOff signal...",
       "QELThread: QEL thread waiting for Exit signal...", "QEL thread is exiting"},
      {"SVGA thread is alive", "QELThread: SVGA thread has entered Setup",
       "QELThread: SVGA thread has entered Start", "QELThread: SVGA thread is entering the main loop",
       "QELThread: SVGA thread is exiting the main loop",
       "QELThread: SVGA thread waiting for Stop signal...",
       "QELThread: SVGA thread waiting for exit signal...", "SVGA thread is exiting"},
      {"QELThread: Requesting QEL exit", "QELThread: SVGA thread is exiting the main loop",
       "QEL/SVGA threads are stopped", "QEL thread is exiting"},
      {"Stopping QEL/SVGA threads", "QEL/SVGA threads are stopped"},
   };
   // Each list is searched from the start of the log, so no order is assumed between lists. The
   // third and fourth do fix a few steps across threads, such as both threads being stopped before
   // the qel thread exits.
   for (const auto &order : orders) {
      int at = 0;
      for (const char *line : order) {
         int found = log.Find(line, at);
         EXPECT_GE(found, 0) << line;
         // The position moves only on a hit. After a missing line the search goes on from the last
         // one found, so one gap is reported once and the later lines are still checked.
         if (found >= 0) {
            at = found;
         }
      }
   }
   EXPECT_GE(log.Find("QELThread: QELThreadWaitAs: svga signal: start (4)"), 0);
   EXPECT_GE(log.Find("SVGA thread is exiting"), 0);
}

TEST_F(ThreadTest, ActionsRunLowestFirstAndWakeOnlyWhenAsked)
{
   Workers::PowerOn();
   Workers::Start();
   // Starting from a sleeping thread makes the post below the thing that wakes it.
   ASSERT_TRUE(WaitUntil([] { return QELThread_IsSVGASleeping(); }));

   // Drops whatever ran during start-up, so that index 0 is the first action posted here.
   Workers::ClearActions();
   QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_Nop) | QEL_ACTION_BIT(QEL_Action_DrainFences),
                            FALSE);
   // Passing false keeps DrainFences in the copy. With the default filter the list would hold only
   // Nop and never reach two.
   ASSERT_TRUE(WaitUntil([] { return Workers::Actions(false).size() >= 2; }));
   auto all = Workers::Actions(false);
   EXPECT_EQ(all[0], (uint32)QEL_Action_Nop);
   EXPECT_EQ(all[1], (uint32)QEL_Action_DrainFences);

   /* A post without wake-up leaves the sleeper alone. The flag is raised just
    * before the last check for work: give the thread time to block. */
   ASSERT_TRUE(WaitUntil([] { return QELThread_IsSVGASleeping(); }));
   std::this_thread::sleep_for(std::chrono::milliseconds(20));
   Workers::ClearActions();
   QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_DropGLLock), TRUE);
   // That nothing happens cannot be waited for, so the test gives the thread 100 ms in which it
   // could have run the action.
   std::this_thread::sleep_for(std::chrono::milliseconds(100));
   EXPECT_TRUE(Workers::Actions().empty());
   // The bit stays in the action word until the thread next wakes.
   EXPECT_TRUE(QELThread_HasPendingActions());

   /* The next post with wake-up runs both. */
   QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_DropGLLock), FALSE);
   ASSERT_TRUE(WaitUntil([] { return !Workers::Actions().empty(); }));
   // Only the first entry is checked, so it does not matter whether two posts of the same bit run
   // once or twice.
   EXPECT_EQ(Workers::Actions()[0], (uint32)QEL_Action_DropGLLock);

   QELThread_RequestExit();
   Workers::Stop();
}

TEST_F(ThreadTest, ReplaysWhileWorkIsQueuedAndSleepsOtherwise)
{
   Workers::PowerOn();
   Workers::Start();
   ASSERT_TRUE(WaitUntil([] { return QELThread_IsSVGASleeping(); }));
   int sleeps = Workers::sleeps;
   EXPECT_GE(sleeps, 1);
   EXPECT_EQ(Workers::replays, 0);

   // Set before the post. A thread woken first could find no work and go back to sleep without
   // replaying.
   Workers::hasWork = true;
   QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_Nop), FALSE);
   ASSERT_TRUE(WaitUntil([] { return Workers::replays.load() == 1; }));
   // Replay cleared hasWork, so the loop has to come to rest again by itself.
   ASSERT_TRUE(WaitUntil([] { return QELThread_IsSVGASleeping(); }));

   QELThread_RequestExit();
   Workers::Stop();
}

TEST_F(ThreadTest, GLLockWaiterIsServedWhenTheSVGAThreadYields)
{
   Workers::PowerOn();
   Workers::Start();
   ASSERT_TRUE(WaitUntil([] { return QELThread_IsSVGASleeping(); }));

   /* Keep the svga thread busy under glLock. */
   Workers::holdUntilActionPosted = true;
   // The hold flag is already up at this point. Were it raised after the work, the replay could
   // run through without waiting.
   Workers::hasWork = true;
   Workers::ClearActions();
   QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_Nop), FALSE);
   // Once inReplay is seen the svga thread holds glLock, so the QELGL_Lock below has to wait for
   // it.
   ASSERT_TRUE(WaitUntil([] { return Workers::inReplay.load(); }));
   // Waiting here posts DropGLLock, which ends the hold in Replay. The action handler then
   // releases glLock and this thread gets it. Without that post the replay would sit out its full
   // 30 seconds.
   QELGL_Lock();
   EXPECT_TRUE(QELGL_IsLocked());
   int replaysWhileHeld = Workers::replays;
   std::this_thread::sleep_for(std::chrono::milliseconds(20));
   /* The svga thread cannot go on while this thread holds glLock. */
   EXPECT_EQ(Workers::replays.load(), replaysWhileHeld);
   QELGL_Unlock();
   auto actions = Workers::Actions();
   // Safe to count already, as the handler records the action before it gives up glLock. One wait
   // for the lock must post one request.
   EXPECT_EQ(std::count(actions.begin(), actions.end(), (uint32)QEL_Action_DropGLLock), 1);

   QELThread_RequestExit();
   Workers::Stop();
}

TEST_F(ThreadTest, ExitBeforeStartSkipsTheLoopAndTheSetup)
{
   Workers::PowerOn();
   // Requested before the threads were ever started, so the loop must be passed over when they are
   // stopped.
   QELThread_RequestExit();
   QELThread_StopThreads();
   QELThread_Signal(QELThread_QEL(), QELTHREAD_POWEROFF);
   QELThreadWaitFor(QELThread_QEL(), QELTHREAD_POWEROFF);
   QELThread_DestroyThreads();

   EXPECT_GE(log.Find("QELThread: SVGA thread is skipping the main loop"), 0);
   // PowerOn reset the flag, so false means that the setup hook did not run in this test.
   EXPECT_FALSE(Workers::setupRan);
   // A negative result from Find means that the line was never logged.
   EXPECT_LT(log.Find("QELThread: SVGA thread is entering the main loop"), 0);
}

TEST_F(ThreadTest, SecondExitRequestOnlyLogs)
{
   Workers::PowerOn();
   QELThread_RequestExit();
   QELThread_RequestExit();
   EXPECT_GE(log.Find("QELThread: Redundant QEL exit requested"), 0);
   // The repeated request must not disturb the handshake: Stop still has to complete.
   Workers::Stop();
}

TEST(ThreadDeathTest, BadActionWordsAreInternalErrors)
{
   // An empty word names no action. No threads are powered on here, since the check must fail
   // before they matter.
   EXPECT_DEATH(QELThread_PostSVGAAction(0, TRUE), "ASSERT");
   // Bit 20 on its own, expected to lie beyond the valid actions.
   EXPECT_DEATH(QELThread_PostSVGAAction(0x100000, TRUE), "ASSERT");
}

TEST(ThreadStateNames, AsTheLogPrintsThem)
{
   // The strings have to match the log letter for letter. Values without a name, such as 3 and 9,
   // give "unknown", while 0 has a name of its own.
   EXPECT_STREQ(QELThread_StateName(0), "invalid");
   EXPECT_STREQ(QELThread_StateName(3), "unknown");
   EXPECT_STREQ(QELThread_StateName(8), "destoyed");
   EXPECT_STREQ(QELThread_StateName(9), "unknown");
}
