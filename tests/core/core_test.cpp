/*
 * The core's action dispatcher and the user-message queue.
 */
#include "base/msg.h"
#include "base/poll.h"
#include "base/vthread.h"
#include "main/qel.h"
#include "main/qelLocks.h"
#include "main/qelMsg.h"
#include "main/qelThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CoreActions : public ::testing::Test {
protected:
   void SetUp() override
   {
      GTEST_FLAG_SET(death_test_style, "threadsafe");
      QELLocks_Init();
      QELGL_Lock();
   }
   void TearDown() override
   {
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
   EXPECT_TRUE(QELGL_IsLocked());
}

TEST_F(CoreActions, DropGLLockReleasesAndRetakes)
{
   QEL_HandleAction(QEL_Action_DropGLLock);
   EXPECT_TRUE(QELGL_IsLocked());
}

TEST_F(CoreActions, UnsupportedActionsAreFatal)
{
   for (uint32 bit : {QEL_Action_SWB, QEL_Action_UpdateSandboxCursor, QEL_Action_VG,
                      QEL_Action_SVGA}) {
      EXPECT_EXIT(QEL_HandleAction(bit), ::testing::ExitedWithCode(255), "VERIFY") << bit;
   }
   EXPECT_EXIT(QEL_HandleAction(20), ::testing::ExitedWithCode(255), "NOT_REACHED");
}

TEST_F(CoreActions, GuestErrorActionPanics)
{
   EXPECT_EXIT(QEL_HandleAction(QEL_Action_QSVGA_ErrorPanic), ::testing::ExitedWithCode(255),
               "SVGA Error Panic");
}

/* The handlers above the core, recorded by bit. */
std::vector<uint32> gTableRuns;
template <uint32 Bit>
void
RecordAction(void)
{
   gTableRuns.push_back(Bit);
}

TEST_F(CoreActions, ActionsAboveTheCoreRunTheirHandlerOfTheTable)
{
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
   table.handlers[QEL_Action_DropGLLock] = RecordAction<QEL_Action_DropGLLock>;
   QEL_SetActionTable(&table);

   gTableRuns.clear();
   const std::vector<uint32> aboveTheCore = {4, 5, 6, 8, 9, 10, 14, 15};
   for (uint32 bit = 0; bit < QEL_Action_Count; bit++) {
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
   QEL_SetActionTable(&table);
   EXPECT_EXIT(QEL_HandleAction(QEL_Action_DrainFences), ::testing::ExitedWithCode(255),
               "VERIFY");
   QELActionTable none = {};
   QEL_SetActionTable(&none);
}

TEST(CoreActionsDeathTest, DispatchNeedsTheRenderLock)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   QELLocks_Init();
   EXPECT_EXIT(QEL_HandleAction(QEL_Action_Nop), ::testing::ExitedWithCode(255), "ASSERT");
   QELLocks_Exit();
}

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
   first.join();
   std::thread second([] { QELMsg_Post(MSG_WARNING, MSG_MAGIC "(msg.test.second)second\n"); });
   second.join();

   /* Both posts registered a delivery; the first delivers the whole queue. */
   Bool exitFlag = FALSE;
   for (int i = 0; i < 50; i++) {
      {
         std::lock_guard<std::mutex> g(gPostedMutex);
         if (gPosted.size() >= 2) {
            break;
         }
      }
      Poll_Loop(FALSE, &exitFlag, POLL_CLASS_MAIN);
   }
   Poll_Loop(FALSE, &exitFlag, POLL_CLASS_MAIN);
   {
      std::lock_guard<std::mutex> g(gPostedMutex);
      ASSERT_EQ(gPosted.size(), 2u);
      EXPECT_NE(gPosted[0].find("first"), std::string::npos);
      EXPECT_NE(gPosted[1].find("second"), std::string::npos);
      gPosted.clear();
   }

   /* Exit delivers what is still queued. */
   QELMsg_Post(MSG_INFO, MSG_MAGIC "(msg.test.third)third\n");
   QELMsg_Exit();
   {
      std::lock_guard<std::mutex> g(gPostedMutex);
      ASSERT_EQ(gPosted.size(), 1u);
      EXPECT_NE(gPosted[0].find("third"), std::string::npos);
   }
   Msg_SetCallback(NULL);
   QELLocks_Exit();
   Poll_Exit();
}
