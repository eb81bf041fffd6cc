/*
 * The core's action dispatcher, the user-message queue and the walk of
 * the life-cycle table.
 */
#include "base/msg.h"
#include "base/poll.h"
#include "base/vthread.h"
#include "main/qel.h"
#include "main/qelLocks.h"
#include "main/qelMsg.h"
#include "main/qelThread.h"
#include "public/qelConfig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Holds the render lock around each test, because the dispatcher asserts that its caller has it.
class CoreActions : public ::testing::Test {
protected:
   void SetUp() override
   {
      // In this style the child starts the test program afresh and runs the test up to the death
      // statement, so SetUp takes the locks again there.
      GTEST_FLAG_SET(death_test_style, "threadsafe");
      QELLocks_Init();
      QELGL_Lock();
   }
   void TearDown() override
   {
      // The lock has to be released before the locks themselves are torn down.
      QELGL_Unlock();
      QELLocks_Exit();
   }
};

TEST_F(CoreActions, ActionsWithoutWorkInThisRoleDoNothing)
{
   for (uint32 bit : {QEL_Action_Nop, QEL_Action_HUXProcessSignal,
                      QEL_Action_UpdateRendererReadyForWork, QEL_Action_QVNCBackend,
                      QEL_Action_NotifyRenderOpsFlush}) {
      QEL_HandleAction(bit);
   }
   // The dispatcher returns with the caller's lock still held.
   EXPECT_TRUE(QELGL_IsLocked());
}

TEST_F(CoreActions, DropGLLockReleasesAndRetakes)
{
   QEL_HandleAction(QEL_Action_DropGLLock);
   // The caller must get the lock back, even though the action lets go of it in between.
   EXPECT_TRUE(QELGL_IsLocked());
}

TEST_F(CoreActions, UnsupportedActionsAreFatal)
{
   // These four stop at a VERIFY, with exit code 255, rather than being ignored.
   for (uint32 bit : {QEL_Action_SWB, QEL_Action_UpdateSandboxCursor, QEL_Action_VG,
                      QEL_Action_SVGA}) {
      EXPECT_EXIT(QEL_HandleAction(bit), ::testing::ExitedWithCode(255), "VERIFY") << bit;
   }
   // A number without a case of its own ends in NOT_REACHED, which sets it apart from the refused
   // actions above.
   EXPECT_EXIT(QEL_HandleAction(20), ::testing::ExitedWithCode(255), "NOT_REACHED");
}

TEST_F(CoreActions, GuestErrorActionPanics)
{
   EXPECT_EXIT(QEL_HandleAction(QEL_Action_QSVGA_ErrorPanic), ::testing::ExitedWithCode(255),
               "SVGA Error Panic");
}

/* The handlers above the core, recorded by bit. */
std::vector<uint32> gTableRuns;
// Handlers take no arguments, so the bit is a template parameter and each bit gets a function that
// knows its own number.
template <uint32 Bit>
void
RecordAction(void)
{
   gTableRuns.push_back(Bit);
}

TEST_F(CoreActions, ActionsAboveTheCoreRunTheirHandlerOfTheTable)
{
   // Entries not set below stay null.
   QELActionTable table = {};
   table.handlers[QEL_Action_LostRenderer] = RecordAction<QEL_Action_LostRenderer>;
   table.handlers[QEL_Action_QSVGA_CheckCaches] = RecordAction<QEL_Action_QSVGA_CheckCaches>;
   table.handlers[QEL_Action_DrainFences] = RecordAction<QEL_Action_DrainFences>;
   table.handlers[QEL_Action_SharedSurfaceReady] = RecordAction<QEL_Action_SharedSurfaceReady>;
   table.handlers[QEL_Action_Recording] = RecordAction<QEL_Action_Recording>;
   table.handlers[QEL_Action_ResetRenderer] = RecordAction<QEL_Action_ResetRenderer>;
   table.handlers[QEL_Action_Sandbox1HzPoll] = RecordAction<QEL_Action_Sandbox1HzPoll>;
   table.handlers[QEL_Action_SandboxFlushQuasiSignals] =
      RecordAction<QEL_Action_SandboxFlushQuasiSignals>;
   /* A handler for a bit the core runs itself is never called. */
   table.handlers[QEL_Action_Nop] = RecordAction<QEL_Action_Nop>;
   // Like the entry for Nop, this one must stay unused, so its bit is missing from the expected
   // list.
   table.handlers[QEL_Action_DropGLLock] = RecordAction<QEL_Action_DropGLLock>;
   QEL_SetActionTable(&table);

   gTableRuns.clear();
   // In rising order, as the loop below goes through the bits. Each of the eight must show up
   // exactly once.
   const std::vector<uint32> aboveTheCore = {4, 5, 6, 8, 9, 10, 14, 15};
   for (uint32 bit = 0; bit < QEL_Action_Count; bit++) {
      // Five of the skipped bits end the process and are covered by the tests above;
      // QEL_Action_Poll is left out as well.
      if (bit != QEL_Action_QSVGA_ErrorPanic && bit != QEL_Action_SWB && bit != QEL_Action_VG &&
          bit != QEL_Action_SVGA && bit != QEL_Action_UpdateSandboxCursor &&
          bit != QEL_Action_Poll) {
         QEL_HandleAction(bit);
      }
   }
   EXPECT_EQ(gTableRuns, aboveTheCore);
   EXPECT_TRUE(QELGL_IsLocked());

   /* A bit whose work lies above the core needs its handler. */
   table.handlers[QEL_Action_DrainFences] = NULL;
   // Installed again after the change, so the test does not depend on whether the core reads the
   // caller's table or its own copy.
   QEL_SetActionTable(&table);
   EXPECT_EXIT(QEL_HandleAction(QEL_Action_DrainFences), ::testing::ExitedWithCode(255),
               "VERIFY");
   QELActionTable none = {};
   // Puts an empty table in place before the local one goes out of scope, so later tests do not
   // run these handlers.
   QEL_SetActionTable(&none);
}

// Does not use the CoreActions fixture, since that would take the very lock whose absence is
// tested.
TEST(CoreActionsDeathTest, DispatchNeedsTheRenderLock)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   QELLocks_Init();
   EXPECT_EXIT(QEL_HandleAction(QEL_Action_Nop), ::testing::ExitedWithCode(255), "ASSERT");
   QELLocks_Exit();
}

// Guards gPosted, so the callback may run on a different thread from the one that reads the list.
static std::mutex gPostedMutex;
static std::vector<std::string> gPosted;

static void
CapturePost(const char *text)
{
   std::lock_guard<std::mutex> g(gPostedMutex);
   gPosted.push_back(text);
}

TEST(CoreMessages, PostsFromTwoThreadsArriveInPostingOrder)
{
   VThread_Init("main");
   Poll_InitDefault();
   QELLocks_Init();
   QELMsg_Init();
   MsgCallback callbacks = {};
   callbacks.post = CapturePost;
   Msg_SetCallback(&callbacks);

   std::thread first([] { QELMsg_Post(MSG_ERROR, MSG_MAGIC "(msg.test.first)first\n"); });
   // Joined before the second thread starts, which makes the posting order certain.
   first.join();
   std::thread second([] { QELMsg_Post(MSG_WARNING, MSG_MAGIC "(msg.test.second)second\n"); });
   second.join();

   /* Both posts registered a delivery; the first delivers the whole queue. */
   Bool exitFlag = FALSE;
   // Bounded, so a message that never arrives fails the size check below instead of hanging the
   // test.
   for (int i = 0; i < 50; i++) {
      {
         // The guard lives in its own block and is gone before the poll runs. CapturePost takes
         // the same mutex, so holding it across a delivery on this thread would deadlock.
         std::lock_guard<std::mutex> g(gPostedMutex);
         if (gPosted.size() >= 2) {
            break;
         }
      }
      Poll_Loop(FALSE, &exitFlag, POLL_CLASS_MAIN);
   }
   // One more pass gives the delivery that found the queue empty its turn; it must not post
   // anything twice.
   Poll_Loop(FALSE, &exitFlag, POLL_CLASS_MAIN);
   {
      std::lock_guard<std::mutex> g(gPostedMutex);
      // Stops the test when the count is wrong, as the lines below index both entries.
      ASSERT_EQ(gPosted.size(), 2u);
      EXPECT_NE(gPosted[0].find("first"), std::string::npos);
      EXPECT_NE(gPosted[1].find("second"), std::string::npos);
      // Emptied so that the count after the exit covers the third message alone.
      gPosted.clear();
   }

   /* Exit delivers what is still queued. */
   QELMsg_Post(MSG_INFO, MSG_MAGIC "(msg.test.third)third\n");
   // No poll runs between the post and this call, so the message can only have been delivered by
   // the exit.
   QELMsg_Exit();
   {
      std::lock_guard<std::mutex> g(gPostedMutex);
      ASSERT_EQ(gPosted.size(), 1u);
      EXPECT_NE(gPosted[0].find("third"), std::string::npos);
   }
   // The callback goes after the last delivery, and the parts started first are ended last.
   Msg_SetCallback(NULL);
   QELLocks_Exit();
   Poll_Exit();
}

/* ---- the life-cycle table ---- */

/* What a row's function saw: its step, its direction and the locks held. */
struct StepRun {
   std::string what;
   bool gl;
   bool qel;
   // Lets whole vectors of runs be compared at once: name, order and locks together.
   bool operator==(const StepRun &) const = default;
};
std::vector<StepRun> gStepRuns;
// No step has this number, so the initial value means that each step succeeds.
uint32 gFailingStep = QELStep_Count;

void
RecordStep(std::string what)
{
   // The locks are read at the moment the step runs, which shows what the core held around it.
   gStepRuns.push_back({std::move(what), QELGL_IsLocked() != FALSE, QEL_IsLocked() != FALSE});
}

template <uint32 Id>
Bool
StepOn(void)
{
   // Recorded before the result is known, so a failing step also appears in the list.
   RecordStep("on " + std::to_string(Id));
   return Id != gFailingStep;
}

template <uint32 Id>
void
StepOff(void)
{
   RecordStep("off " + std::to_string(Id));
}

Bool
InitStep(void)
{
   RecordStep("init");
   return TRUE;
}

void
ExitStep(void)
{
   RecordStep("exit");
}

/* The renderer row with glLock alone; the others alternate the two other lock modes. */
QELStepLocks
LocksOf(uint32 id)
{
   // Renderer gets glLock alone. Of the rest, odd numbers get QELStepLocks_AllThenGLQEL and even
   // ones QELStepLocks_All; in both modes the step is expected to see both locks held.
   return id == QELStep_Renderer ? QELStepLocks_GL
          : id % 2 != 0          ? QELStepLocks_AllThenGLQEL
                                 : QELStepLocks_All;
}

template <size_t... I>
std::vector<QELPowerStep>
RecordingRows(std::index_sequence<I...>)
{
   // Expands to one row for each number from 0 up, so a row's index in the vector equals its step
   // number.
   return {QELPowerStep{QELPowerStepId(I), StepOn<I>, StepOff<I>, LocksOf(I)}...};
}

class CoreLifeCycle : public ::testing::Test {
protected:
   void SetUp() override
   {
      GTEST_FLAG_SET(death_test_style, "threadsafe");
      gStepRuns.clear();
      // Undoes the failure that an earlier test may have set, since the variable is global.
      gFailingStep = QELStep_Count;
      rows = RecordingRows(std::make_index_sequence<QELStep_Count>());
      Poll_InitDefault();
   }
   void TearDown() override
   {
      QELLifeCycle none = {};
      // Takes the rows away from the core before the fixture that owns them is destroyed.
      QEL_SetLifeCycle(&none);
      Poll_Exit();
   }
   /* Installs the rows, initialises the core and completes the configuration. */
   void Install()
   {
      QELLifeCycle table = {};
      table.initSteps = initSteps;
      table.numInitSteps = ARRAYSIZE(initSteps);
      // Points into the vector, so a test that changes the rows later has to install a table
      // again.
      table.powerSteps = rows.data();
      table.numPowerSteps = uint32(rows.size());
      QEL_SetLifeCycle(&table);
      // A failed assertion leaves just this method; the calling test goes on.
      ASSERT_TRUE(QEL_Init());
      QELConfig_InitFromPrefs(TRUE);
   }
   /* The runs of rows i, i-1, ..., 0 in one direction, with the locks each expects. */
   static StepRun Expected(uint32 id, bool on)
   {
      bool qel = LocksOf(id) != QELStepLocks_GL;
      return {(on ? "on " : "off ") + std::to_string(id), true, qel};
   }

   const QELInitStep initSteps[2] = {{InitStep, ExitStep}, {InitStep, ExitStep}};
   std::vector<QELPowerStep> rows;
};

TEST_F(CoreLifeCycle, PowerOffRunsTheRowsInTheReverseOrderOfThePowerOn)
{
   Install();
   // Drops the entries the initialisation steps made during Install, leaving the power-on alone in
   // the list.
   gStepRuns.clear();
   ASSERT_TRUE(QEL_ThreadPowerOn());
   EXPECT_TRUE(QEL_IsPoweredOn());
   std::vector<StepRun> expected;
   for (uint32 id = 0; id < QELStep_Count; id++) {
      expected.push_back(Expected(id, true));
   }
   EXPECT_EQ(gStepRuns, expected);
   // The locks belong to the running steps and must not leak to the caller.
   EXPECT_FALSE(QELGL_IsLocked());
   EXPECT_FALSE(QEL_IsLocked());

   gStepRuns.clear();
   QEL_ThreadPowerOff();
   EXPECT_FALSE(QEL_IsPoweredOn());
   expected.clear();
   // The test comes before the decrement, so the unsigned counter visits the last row first, ends
   // with 0 and does not wrap. With three rows it gives 2, 1, 0.
   for (uint32 id = QELStep_Count; id-- > 0;) {
      expected.push_back(Expected(id, false));
   }
   EXPECT_EQ(gStepRuns, expected);
   EXPECT_FALSE(QELGL_IsLocked());

   /* Exit ends the initialisation steps backwards, outside the power locks. */
   gStepRuns.clear();
   QEL_Exit();
   EXPECT_EQ(gStepRuns, (std::vector<StepRun>{{"exit", true, true}, {"exit", true, true}}));
}

TEST_F(CoreLifeCycle, AFailedPowerOnStopsAtItsRowAndThePowerOffRunsEveryRow)
{
   Install();
   gFailingStep = QELStep_Renderer;
   gStepRuns.clear();
   EXPECT_FALSE(QEL_ThreadPowerOn());
   EXPECT_FALSE(QEL_IsPoweredOn());
   // Rows 0 up to and including the failing one have run, hence the + 1. No power-off function may
   // be among them: a failed power-on leaves the cleanup to its caller.
   ASSERT_EQ(gStepRuns.size(), size_t(QELStep_Renderer) + 1);
   EXPECT_EQ(gStepRuns.back(), Expected(QELStep_Renderer, true));
   EXPECT_FALSE(QELGL_IsLocked());

   gStepRuns.clear();
   QEL_ThreadPowerOff();
   // Rows behind the failed one are switched off too, so a power-off function must cope with a
   // step that was never switched on.
   ASSERT_EQ(gStepRuns.size(), size_t(QELStep_Count));
   EXPECT_EQ(gStepRuns.front(), Expected(QELStep_Count - 1, false));
   EXPECT_EQ(gStepRuns.back(), Expected(0, false));
   QEL_Exit();
}

TEST_F(CoreLifeCycle, AStepMissingFromTheTableStopsThePowerOn)
{
   // Works because a row's index is its step number. It comes before Install, so the core is given
   // the short table.
   rows.erase(rows.begin() + QELStep_Renderer);
   Install();
   gStepRuns.clear();
   EXPECT_EXIT(QEL_ThreadPowerOn(), ::testing::ExitedWithCode(255),
               "the life-cycle table has 0 rows of the renderer step");
   /* The same step twice is refused as well. */
   rows.push_back(rows.front());
   // With the original row 0 this makes three. The renderer row is still missing, yet the console
   // manager step is the one reported.
   rows.push_back(rows.front());
   QELLifeCycle table = {};
   // The vector may have moved its storage while growing, so the pointer is taken anew.
   table.powerSteps = rows.data();
   table.numPowerSteps = uint32(rows.size());
   QEL_SetLifeCycle(&table);
   EXPECT_EXIT(QEL_ThreadPowerOn(), ::testing::ExitedWithCode(255),
               "has 3 rows of the console manager step");
   EXPECT_TRUE(gStepRuns.empty());
   // Install filled the configuration, and a later fill over a live record would be fatal.
   QELConfig_Exit();
   QEL_Exit();
}
