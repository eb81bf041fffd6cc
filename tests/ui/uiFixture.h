/*
 * The core pieces the screen, frame, cursor and manager modules run on in
 * unit tests: settings filled into the configuration record, the lock
 * set, the poll service and its loop for timers. The test thread stands
 * in for both worker threads: it holds glLock and qelLock throughout, runs
 * the clients handed to the svga thread itself, and turns the poll loop
 * for timers.
 */
#pragma once

#include "base/poll.h"
#include "base/preference.h"
#include "base/vthread.h"
#include "main/qel.h"
#include "main/qelLocks.h"
#include "main/qelPoll.h"
#include "main/qelThread.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class UITest : public ::testing::Test {
protected:
   /* Settings "key=value" for the configuration record of the next SetUp. */
   virtual std::vector<std::string> Settings() { return {}; }

   void SetUp() override
   {
      GTEST_FLAG_SET(death_test_style, "threadsafe");
      for (const std::string &s : Settings()) {
         ASSERT_TRUE(Preference_SetFromString(s.c_str(), TRUE)) << s;
      }
      QELConfig_InitFromPrefs(TRUE);
      QELLocks_Init();
      Poll_InitDefault();
      QELGL_Lock();
      QEL_Lock();
      QELPoll_EarlyInit();
      QELPoll_Init();
      QELMemMgrInitPoolData();
      QELMemMgr_PowerOn();
      /* The test thread is the qel thread; the first 1 Hz tick is not wanted. */
      QELThread_SetQELThreadID(VThread_CurID());
      QELPoll_Enable1HzPoll(QELPoll1Hz_Nop, FALSE);
      RunOneTimer();
   }

   void TearDown() override
   {
      ASSERT_TRUE(QEL_IsLocked());
      QEL_SetPoweredOnForTest(FALSE);
      QELMemMgr_PowerOff();
      QELMemMgr_Exit();
      QELPoll_PowerOff();
      QELPoll_Exit();
      QELThread_TakeSVGAActions();
      QEL_Unlock();
      QELGL_Unlock();
      Poll_Exit();
      QELLocks_Exit();
      QELConfig_Exit();
      for (const std::string &s : Settings()) {
         Preference_Unset(s.substr(0, s.find('=')).c_str());
      }
   }

   /* Runs what was handed to the svga thread, as its poll action would. */
   void RunSVGAClients()
   {
      QELThread_TakeSVGAActions();
      QELPoll_RunSVGAThreadClients();
   }

   /* One turn of the qel thread's poll loop: runs what is due, waiting at most for the next timer. */
   void RunOneTimer() { Poll_Loop(FALSE, NULL, POLL_CLASS_MAIN); }

   /* Turns the poll loop until done() holds; FALSE when timeoutMs passed first. */
   bool RunTimersUntil(const std::function<bool()> &done, int timeoutMs = 5000)
   {
      auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
      while (!done()) {
         if (std::chrono::steady_clock::now() >= end) {
            return false;
         }
         /* A turn waits at most 10 ms, also when nothing else is registered. */
         Poll_Callback(POLL_CLASS_MAIN, 0, Tick, NULL, POLL_REALTIME, 10000, NULL);
         RunOneTimer();
      }
      return true;
   }

private:
   static void Tick(void *) {}

protected:
};
