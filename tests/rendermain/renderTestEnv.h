/*
 * Common set-up of the renderer-selection tests: the core pieces that
 * renderer selection runs on (locks, poll service, configuration record
 * from preferences, statistics, memory manager, render-ops layer,
 * presentation multiplexer), the test renderer in the Vulkan renderer's
 * place, and a recorder of what the selection hands to its neighbours.
 *
 * The programs link with renderTestRecorder.cpp, which routes the
 * neighbours' entry points through the recorder (the calling thread also
 * counts as the qel thread).
 */
#pragma once

#include "base/log.h"
#include "base/poll.h"
#include "base/preference.h"
#include "base/vthread.h"
#include "main/qelLocks.h"
#include "main/qelPoll.h"
#include "main/qelStats.h"
#include "main/qelThread.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "public/qelRenderOps.h"
#include "swb/hwinMuxMain.h"
#include "swb/renderMain.h"
#include "tests/support/logCapture.h"
#include "tests/fakes/testRenderer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace rmtest {

struct PostedMessage {
   uint32 severity;
   std::string text;
};

/* What reached the recorded entry points. */
struct Recorder {
   std::mutex lock;
   /* Hook calls as "<name> qel=<0|1> events=<0|1> gl=<0|1>". */
   std::vector<std::string> calls;
   std::vector<uint32> posted;          /* QELThread_PostSVGAAction bits */
   std::vector<PostedMessage> messages; /* QELMsg_Post */
   int lostRenderer = 0;                /* QELSandbox_LostRenderer */
   int resetRenderer = 0;               /* QELSandboxComm_ResetRenderer */
   uint32 numWindows = 0;               /* what SWBQuery_GetNumWindows answers */

   static Recorder &Get()
   {
      static Recorder r;
      return r;
   }
   void Clear()
   {
      std::lock_guard<std::mutex> g(lock);
      calls.clear();
      posted.clear();
      messages.clear();
      lostRenderer = 0;
      resetRenderer = 0;
      numWindows = 0;
   }
   std::vector<std::string> Calls()
   {
      std::lock_guard<std::mutex> g(lock);
      return calls;
   }
   /* How often exactly these bits were posted in one call. */
   int Posts(uint32 bits)
   {
      std::lock_guard<std::mutex> g(lock);
      int n = 0;
      for (uint32 b : posted) {
         n += b == bits ? 1 : 0;
      }
      return n;
   }
};

inline Recorder &Rec()
{
   return Recorder::Get();
}

/* Captures what the calling process writes to standard output. */
class StdoutCapture {
public:
   StdoutCapture()
   {
      std::fflush(stdout);
      file = std::tmpfile();
      saved = dup(1);
      dup2(fileno(file), 1);
   }
   ~StdoutCapture() { Restore(); }
   std::string Text()
   {
      Restore();
      std::string s;
      std::rewind(file);
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) {
         s.append(buf, n);
      }
      return s;
   }

private:
   void Restore()
   {
      if (saved >= 0) {
         std::fflush(stdout);
         dup2(saved, 1);
         close(saved);
         saved = -1;
      }
   }
   std::FILE *file = nullptr;
   int saved = -1;
};

/*
 * The fixture. SetUp brings the core pieces up to the point where the core
 * calls RenderMain_PowerOn, with glLock held; the preferences of the test
 * go in through Start(). TearDown powers everything off again.
 */
class RenderEnv : public testing::Test {
protected:
   static void SetUpTestSuite()
   {
      if (!QELLocks_Exist()) {
         QELLocks_Init();
         Poll_InitDefault();
         QEL_Lock();
         QELPoll_EarlyInit();
         QEL_Unlock();
         HWinMux_Init();
      }
   }

   void SetUp() override
   {
      GTEST_FLAG_SET(death_test_style, "threadsafe");
      QELThread_SetQELThreadID(VThread_CurID());
      Rec().Clear();
      TestRenderer_Configure(TestRendererSettings{});
      RenderMain_SetRendererTable(RENDERMAIN_KIND_VK, &TestRendererOpsTable);
   }

   /* Fills the configuration from prefs and powers the pieces on. */
   void Start(std::initializer_list<const char *> prefs = {})
   {
      for (const char *p : prefs) {
         ASSERT_TRUE(Preference_SetFromString(p, TRUE)) << p;
      }
      QELMemMgrInitPoolData();
      QELMemMgr_PowerOn();
      QELConfig_InitFromPrefs(TRUE);
      QELStats_PowerOn();
      QEL_Lock();
      QELPoll_Init();
      QEL_Unlock();
      QELGL_Lock();
      QEL_LockHostEvents();
      QEL_Lock();
      QELRenderOps_PowerOn();
      HWinMux_PowerOn();
      QEL_Unlock();
      QEL_UnlockHostEvents();
      started = true;
   }

   void TearDown() override
   {
      if (!started) {
         return;
      }
      RenderMain_PowerOff();
      QEL_LockHostEvents();
      QEL_Lock();
      HWinMux_PowerOff();
      QELRenderOps_PowerOff();
      QELPoll_PowerOff();
      QEL_Unlock();
      QEL_UnlockHostEvents();
      QELGL_Unlock();
      QELStats_PowerOff();
      QELConfig_Exit();
      QELMemMgr_PowerOff();
      QELMemMgr_Exit();
      Preference_Exit();
      RenderMain_SetRendererTable(RENDERMAIN_KIND_VK, nullptr);
      started = false;
   }

   bool started = false;
};

}  // namespace rmtest
