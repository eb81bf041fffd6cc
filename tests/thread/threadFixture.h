/*
 * Runs the two worker threads without the rest of the core: the qel thread
 * powers the poll service on, the svga thread runs the test's hooks.
 */
#pragma once

#include "base/log.h"
#include "base/poll.h"
#include "base/preference.h"
#include "main/qelLocks.h"
#include "main/qelPoll.h"
#include "main/qelThread.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace threadtest {

// Polls the condition on the calling thread every 200 microseconds and returns false once the time
// is up. The condition is tested before the clock, so it is tried at least once even with ms at 0,
// and once more after the last sleep. The steady clock keeps the limit independent of changes to
// the system time.
inline bool WaitUntil(const std::function<bool()> &cond, int ms = 30000)
{
   auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
   while (!cond()) {
      if (std::chrono::steady_clock::now() > end) {
         return false;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
   }
   return true;
}

// Everything is static because the hooks are plain function pointers with no context argument. The
// worker threads write this state while the test thread reads it, hence the atomics and the mutex
// around actions.
struct Workers {
   static std::atomic<bool> setupRan;
   static std::atomic<bool> hasWork;
   static std::atomic<int> replays;
   static std::atomic<int> sleeps;
   static std::atomic<int> replayDelayMs;
   static std::atomic<bool> inReplay;
   /* The replay holds glLock until another thread posts an action for it. */
   static std::atomic<bool> holdUntilActionPosted;
   static std::mutex actionMutex;
   static std::vector<uint32> actions;

   // Initialises the poll service under the qel lock, as QELPowerOff shuts it down under the same
   // lock.
   static Bool QELPowerOn()
   {
      QEL_Lock();
      QELPoll_Init();
      QEL_Unlock();
      return TRUE;
   }
   static void QELPowerOff()
   {
      QEL_Lock();
      QELPoll_PowerOff();
      QEL_Unlock();
   }
   static void Setup() { setupRan = true; }
   static Bool HasWork() { return hasWork.load(); }
   // One pass of pretend work. It clears hasWork itself, so setting hasWork once gives one replay.
   // inReplay goes up first, so that a test can wait for the moment when this thread is inside.
   static void Replay()
   {
      inReplay = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(replayDelayMs.load()));
      if (holdUntilActionPosted.load()) {
         // The result is ignored: if no action comes within the default 30 seconds, the replay
         // ends anyway and the test fails on its own checks instead of hanging here.
         WaitUntil([] { return QELThread_HasPendingActions() != FALSE; });
      }
      replays++;
      hasWork = false;
      inReplay = false;
   }
   static void BeforeSleep() { sleeps++; }
   static void Action(uint32 bit)
   {
      {
         // The action is recorded before it is carried out, so a thread that gets glLock through
         // DropGLLock already finds it in the list. The inner block frees actionMutex before any
         // client runs.
         std::lock_guard<std::mutex> g(actionMutex);
         actions.push_back(bit);
      }
      if (bit == QEL_Action_DropGLLock) {
         // Entered and left with glLock held. The gap between the two calls is where a waiting
         // thread can take it.
         QELGL_Unlock();
         QELGL_Lock();
      } else if (bit == QEL_Action_Poll) {
         QELPoll_RunSVGAThreadClients();
      }
   }
   // Returns a copy, so the caller can inspect it without the mutex. DrainFences is left out
   // unless the caller passes false.
   static std::vector<uint32> Actions(bool withoutDrain = true)
   {
      std::lock_guard<std::mutex> g(actionMutex);
      std::vector<uint32> out;
      for (uint32 a : actions) {
         if (!withoutDrain || a != QEL_Action_DrainFences) {
            out.push_back(a);
         }
      }
      return out;
   }
   static void ClearActions()
   {
      std::lock_guard<std::mutex> g(actionMutex);
      actions.clear();
   }

   /* Creates the threads and powers the qel thread on. */
   static void PowerOn()
   {
      // Reset before the threads exist, since their hooks write these fields. Values from an
      // earlier test would otherwise satisfy a wait at once.
      setupRan = false;
      hasWork = false;
      replays = 0;
      sleeps = 0;
      replayDelayMs = 0;
      inReplay = false;
      holdUntilActionPosted = false;
      ClearActions();
      QELThreadSVGAHooks svga = {};
      svga.setup = Setup;
      svga.hasWork = HasWork;
      svga.replay = Replay;
      svga.beforeSleep = BeforeSleep;
      QELThread_SetSVGAHooks(&svga);
      QELThreadQELHooks qel = {QELPowerOn, QELPowerOff, nullptr};
      QELThread_SetQELHooks(&qel);
      QELThread_SetActionHandler(Action);
      QELThread_PowerOn();
      // ASSERT_TRUE needs a function that returns void, and on failure it leaves only this one.
      ASSERT_TRUE(QELThread_Created());
      QELThread_Signal(QELThread_QEL(), QELTHREAD_POWERON);
      // Waits for the qel thread to finish powering on, so that a test can register clients as
      // soon as PowerOn returns.
      QELThreadWaitFor(QELThread_QEL(), QELTHREAD_POWERON);
   }
   static void Start() { QELThread_StartThreads(); }
   // Call QELThread_RequestExit first. The threads stop before the poll service powers off, and
   // are destroyed last. This also works when Start was never called.
   static void Stop()
   {
      QELThread_StopThreads();
      QELThread_Signal(QELThread_QEL(), QELTHREAD_POWEROFF);
      QELThreadWaitFor(QELThread_QEL(), QELTHREAD_POWEROFF);
      QELThread_DestroyThreads();
   }
};
// Inline definitions let several source files include this header without defining the members
// twice.
inline std::atomic<bool> Workers::setupRan;
inline std::atomic<bool> Workers::hasWork;
inline std::atomic<int> Workers::replays;
inline std::atomic<int> Workers::sleeps;
inline std::atomic<int> Workers::replayDelayMs;
inline std::atomic<bool> Workers::holdUntilActionPosted;
inline std::atomic<bool> Workers::inReplay;
inline std::mutex Workers::actionMutex;
inline std::vector<uint32> Workers::actions;

class ThreadEnv : public ::testing::Environment {
public:
   void SetUp() override
   {
      // Worker threads are running when the death tests fork, so the child must start afresh
      // instead of continuing from a copy of this process.
      GTEST_FLAG_SET(death_test_style, "threadsafe");
      VThread_Init("main");
      Poll_InitDefault();
      // The locks must exist before QEL_Lock is taken for the early poll set-up.
      QELLocks_Init();
      QEL_Lock();
      QELPoll_EarlyInit();
      QEL_Unlock();
   }
};

} // namespace threadtest
