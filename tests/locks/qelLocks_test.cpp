/*
 * Checks the core's lock set and its page protection helper. The lock tests compare the set with a
 * table of names, kinds and ranks, then take locks in permitted and forbidden orders and from
 * several threads; taking a lock ranked below one the thread already holds ends the process. The
 * set is shared by the whole process, so the fixture creates it before a test and tears it down
 * afterwards. Failures that end the process run in death test children, where exit status and
 * error output are matched. Threads tell each other through atomic flags when a lock is held or
 * may be released.
 */
#include "main/qelLocks.h"

#include "base/hostinfo.h"
#include "base/log.h"
#include "base/util.h"
#include "base/vthread.h"
#include "main/qelThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <vector>

namespace {

/* The lock set, as the core's callers rely on it. */
struct ExpectedLock {
   QELLockId id;
   const char *name;
   QELLockKind kind;
   MX_Rank rank;
};

// Rows stand in the order of the lock ids, because the test uses the row number as the id. A
// shadow lock ranks one below the lock it belongs to (1309 and 1310, 1259 and 1260, 1349 and
// 1350), so it can be taken first.
const ExpectedLock kExpected[] = {
   {QELLOCK_QEL, "qelLock", QELLOCK_KIND_RECURSIVE, 1310},
   {QELLOCK_QEL_SHADOW, "qelShadowLock", QELLOCK_KIND_EXCLUSIVE, 1309},
   {QELLOCK_QEL_SHADOW_RANK, "qelShadowRankLock", QELLOCK_KIND_RANK, 1309},
   {QELLOCK_GL, "glLock", QELLOCK_KIND_EXCLUSIVE, 1260},
   {QELLOCK_GL_SHADOW, "glShadowLock", QELLOCK_KIND_EXCLUSIVE, 1259},
   {QELLOCK_SOCKET, "qelSocketLock", QELLOCK_KIND_RECURSIVE, 2000},
   {QELLOCK_INPUT, "qelInputLock", QELLOCK_KIND_EXCLUSIVE, 1400},
   {QELLOCK_SCREEN_BUFFER, "qelScreenBufferLock", QELLOCK_KIND_EXCLUSIVE, 1330},
   {QELLOCK_HOST_EVENTS, "qelHostEventsLock", QELLOCK_KIND_EXCLUSIVE, 1270},
   {QELLOCK_XLIB, "qelXlibLock", QELLOCK_KIND_RECURSIVE, 1999},
   {QELLOCK_KEYBOARD, "KeyboardLock", QELLOCK_KIND_EXCLUSIVE, 1995},
   {QELLOCK_QVNC_CLIENT, "QVNCClientLock", QELLOCK_KIND_EXCLUSIVE, 1340},
   {QELLOCK_QVNC_SERVER, "QVNCServerLock", QELLOCK_KIND_RECURSIVE, 1350},
   {QELLOCK_QVNC_SERVER_SHADOW, "QVNCServerShadowLock", QELLOCK_KIND_EXCLUSIVE, 1349},
   {QELLOCK_QVNC_SERVER_SHADOW_RANK, "QVNCServerShadowRankLock", QELLOCK_KIND_RANK, 1349},
   {QELLOCK_BACKDOOR_PTR, "qelBackdoorPtrLock", QELLOCK_KIND_EXCLUSIVE, 1993},
   {QELLOCK_CURSOR_POS, "qelCursorPosLock", QELLOCK_KIND_EXCLUSIVE, 1994},
   {QELLOCK_REMOTE_MGR_CONSOLE, "qelRemoteMgrConsoleLock", QELLOCK_KIND_EXCLUSIVE, 2000},
   {QELLOCK_GUEST_STATS, "qelGuestStatsLock", QELLOCK_KIND_EXCLUSIVE, 1998},
   {QELLOCK_STATS_TELEMETRY, "qelStatsTelemetryLock", QELLOCK_KIND_EXCLUSIVE, 2000},
   {QELLOCK_BIG_USER_LEVEL, "bigUserLevelLock", QELLOCK_KIND_RECURSIVE, 1000},
};
// A lock added to the ids without a row here stops the build.
static_assert(ARRAYSIZE(kExpected) == QELLOCK_COUNT, "21 locks");

class QELLocksTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // In this style the child runs the program anew up to the death test instead of only
      // forking, so it does not inherit locks held by other threads. SetUp runs there too and
      // creates the child's own set.
      GTEST_FLAG_SET(death_test_style, "threadsafe");
      QELLocks_Init();
   }
   void TearDown() override
   {
      // The thread id and the pending actions are shared by the process. A stale id would name a
      // thread that has ended, and leftover bits would show up in the next test's take.
      QELThread_SetSVGAThreadID(VTHREAD_INVALID_ID);
      QELThread_TakeSVGAActions();
      QELLocks_Exit();
   }
};

TEST_F(QELLocksTest, TableHoldsTheTwentyOneLocksInOrder)
{
   for (size_t i = 0; i < ARRAYSIZE(kExpected); i++) {
      const ExpectedLock &e = kExpected[i];
      SCOPED_TRACE(e.name);
      ASSERT_EQ((size_t)e.id, i);
      const QELLockDesc *desc = QELLocks_GetDesc(e.id);
      ASSERT_NE(desc, nullptr);
      EXPECT_STREQ(desc->name, e.name);
      EXPECT_EQ(desc->kind, e.kind);
      EXPECT_EQ(desc->rank, e.rank);

      /* The created lock carries the same name and rank, and only its kind. */
      MXUserExclLock *excl = QELLocks_GetExclLock(e.id);
      MXUserRecLock *rec = QELLocks_GetRecLock(e.id);
      MXUserRankLock *rank = QELLocks_GetRankLock(e.id);
      EXPECT_EQ(excl != nullptr, e.kind == QELLOCK_KIND_EXCLUSIVE);
      EXPECT_EQ(rec != nullptr, e.kind == QELLOCK_KIND_RECURSIVE);
      EXPECT_EQ(rank != nullptr, e.kind == QELLOCK_KIND_RANK);
      if (excl != nullptr) {
         EXPECT_STREQ(MXUser_GetName(excl), e.name);
         EXPECT_EQ(MXUser_GetRank(excl), e.rank);
      } else if (rec != nullptr) {
         EXPECT_STREQ(MXUser_GetName(rec), e.name);
         EXPECT_EQ(MXUser_GetRank(rec), e.rank);
      } else {
         ASSERT_NE(rank, nullptr);
         EXPECT_STREQ(MXUser_GetName(rank), e.name);
         EXPECT_EQ(MXUser_GetRank(rank), e.rank);
      }
   }
   // One past the last id must give null rather than a read beyond the table.
   EXPECT_EQ(QELLocks_GetDesc(QELLOCK_COUNT), nullptr);
}

TEST_F(QELLocksTest, StatisticsSettingsAfterCreation)
{
   EXPECT_DOUBLE_EQ(MXUser_GetContentionRatioFloor(QELLocks_GetRecLock(QELLOCK_QEL)), 0.085);
   EXPECT_DOUBLE_EQ(MXUser_GetContentionRatioFloor(QELLocks_GetRecLock(QELLOCK_QVNC_SERVER)), 0.07);
   EXPECT_DOUBLE_EQ(MXUser_GetContentionRatioFloor(QELLocks_GetExclLock(QELLOCK_BACKDOOR_PTR)), 0.07);
   EXPECT_FALSE(MXUser_StatsEnabled(QELLocks_GetExclLock(QELLOCK_QVNC_SERVER_SHADOW)));
   EXPECT_FALSE(MXUser_StatsEnabled(QELLocks_GetExclLock(QELLOCK_GL)));
   EXPECT_FALSE(MXUser_StatsEnabled(QELLocks_GetExclLock(QELLOCK_GL_SHADOW)));
   // The control: were statistics off for every lock, the three checks above would pass without
   // proving anything.
   EXPECT_TRUE(MXUser_StatsEnabled(QELLocks_GetExclLock(QELLOCK_INPUT)));
}

TEST_F(QELLocksTest, ExitClearsEverySlotAndIsLockedAnswersFalse)
{
   QELLocks_Exit();
   EXPECT_FALSE(QELLocks_Exist());
   // Without a set this has to answer false, where QEL_Lock would fail an assertion.
   EXPECT_FALSE(QEL_IsLocked());
   for (int i = 0; i < QELLOCK_COUNT; i++) {
      EXPECT_EQ(QELLocks_GetExclLock((QELLockId)i), nullptr);
      EXPECT_EQ(QELLocks_GetRecLock((QELLockId)i), nullptr);
      EXPECT_EQ(QELLocks_GetRankLock((QELLockId)i), nullptr);
   }
   // Shows that the set can be created again after an exit, and gives TearDown a set to tear down.
   QELLocks_Init();
   EXPECT_TRUE(QELLocks_Exist());
}

TEST_F(QELLocksTest, CoreOrderGlHostEventsQelSucceeds)
{
   // The ranks rise with each step: glShadowLock 1259, glLock 1260, host events 1270, qelLock
   // 1310, then input 1400, backdoor pointer 1993 and cursor position 1994.
   QELGL_Lock();
   QEL_LockHostEvents();
   QEL_Lock();
   EXPECT_TRUE(QELGL_IsLocked());
   EXPECT_TRUE(QEL_IsLocked());
   /* qelLock before the input and higher locks. */
   MXUser_AcquireExclLock(QELLocks_GetExclLock(QELLOCK_INPUT));
   QEL_LockBackdoorPtr();
   MXUser_AcquireExclLock(QELLocks_GetExclLock(QELLOCK_CURSOR_POS));
   MXUser_ReleaseExclLock(QELLocks_GetExclLock(QELLOCK_CURSOR_POS));
   QEL_UnlockBackdoorPtr();
   MXUser_ReleaseExclLock(QELLocks_GetExclLock(QELLOCK_INPUT));
   QEL_Unlock();
   QEL_UnlockHostEvents();
   QELGL_Unlock();
   EXPECT_FALSE(QELGL_IsLocked());
   EXPECT_FALSE(QEL_IsLocked());
}

TEST_F(QELLocksTest, WorkerRankLocksComeFirst)
{
   /* A worker's own rank lock (999 qel, 1258 svga), then the big lock. */
   MXUserRankLock *qelRank = MXUser_CreateRankLock("qelThreadRankLock", 999);
   // 999 is below the lowest rank of the set, 1000, so a thread holding this lock can still take
   // the others in order.
   MXUser_AcquireRankLock(qelRank);
   MXUser_AcquireRecLock(QELLocks_GetRecLock(QELLOCK_BIG_USER_LEVEL));
   MXUser_ReleaseRecLock(QELLocks_GetRecLock(QELLOCK_BIG_USER_LEVEL));
   QELGL_Lock();
   QEL_Lock();
   QEL_Unlock();
   QELGL_Unlock();
   MXUser_ReleaseRankLock(qelRank);
   // The lock is not part of the set, so the fixture's teardown does not cover it.
   MXUser_DestroyRankLock(qelRank);
}

TEST_F(QELLocksTest, WrongOrdersPanic)
{
   // The statements run in child processes, so no lock stays held here. The patterns name the lock
   // asked for, then the one held. QELGL_Lock starts with glShadowLock, so that lock (1259) is
   // reported against qelLock (1310).
   EXPECT_EXIT(
      {
         QEL_Lock();
         QELGL_Lock();
      },
      ::testing::ExitedWithCode(255), "rank violation.*glShadowLock.*qelLock");
   // Host events rank 1270, below the 1310 already held.
   EXPECT_EXIT(
      {
         QEL_Lock();
         QEL_LockHostEvents();
      },
      ::testing::ExitedWithCode(255), "rank violation.*qelHostEventsLock.*qelLock");
   // Both GL locks, 1259 and 1260, rank below the 1270 already held.
   EXPECT_EXIT(
      {
         QEL_LockHostEvents();
         QELGL_Lock();
      },
      ::testing::ExitedWithCode(255), "rank violation");
   /* Even without the shadow lock: glLock itself under qelLock. */
   EXPECT_EXIT(
      {
         QEL_Lock();
         MXUser_TryAcquireExclLock(QELLocks_GetExclLock(QELLOCK_GL));
      },
      ::testing::ExitedWithCode(255), "rank violation.*\"glLock\" \\(rank 1260\\).*\"qelLock\" \\(rank 1310\\)");
   /* The shadow rank lock catches a caller above 1309 before qelLock is tried. */
   EXPECT_EXIT(
      {
         MXUser_AcquireExclLock(QELLocks_GetExclLock(QELLOCK_INPUT));
         QEL_Lock();
      },
      ::testing::ExitedWithCode(255), "rank violation.*qelShadowRankLock.*qelInputLock");
}

TEST_F(QELLocksTest, HolderRetakesQelLockWithoutShadowLocks)
{
   QEL_Lock();
   /* Another thread sits on the shadow lock: a retake must not need it. */
   std::atomic<bool> holding{false}, release{false};
   std::thread other([&] {
      MXUser_AcquireExclLock(QELLocks_GetExclLock(QELLOCK_QEL_SHADOW));
      holding = true;
      while (!release) {
         Util_Usleep(100);
      }
      MXUser_ReleaseExclLock(QELLocks_GetExclLock(QELLOCK_QEL_SHADOW));
   });
   // Without this wait the retake could run before the shadow lock is taken, and the test would
   // pass without having tried anything.
   while (!holding) {
      Util_Usleep(100);
   }
   /* Holding a lock above 1309 would fail the rank lock's check: it is skipped. */
   MXUser_AcquireExclLock(QELLocks_GetExclLock(QELLOCK_INPUT));
   // A retake that went for the shadow lock would hang here, since release is set only further
   // down.
   QEL_Lock();
   // The count rises from 1 to 2 and the next unlock brings it back to 1, so qelLock stays held
   // until the last QEL_Unlock.
   EXPECT_EQ(MXUser_GetRecLockCount(QELLocks_GetRecLock(QELLOCK_QEL)), 2u);
   QEL_Unlock();
   MXUser_ReleaseExclLock(QELLocks_GetExclLock(QELLOCK_INPUT));
   release = true;
   // The thread must be done with the shadow lock before TearDown destroys the set.
   other.join();
   QEL_Unlock();
   EXPECT_FALSE(QEL_IsLocked());
}

TEST_F(QELLocksTest, ContendedQelLockQueuesOnTheShadowLock)
{
   QEL_Lock();
   std::atomic<bool> got{false};
   // Needs a thread of its own: qelLock is recursive, so a second take by this thread would not
   // block.
   std::thread waiter([&] {
      QEL_Lock();
      got = true;
      QEL_Unlock();
   });
   /* The waiter ends up waiting on qelLock while holding the shadow lock. */
   MXUserExclLock *shadow = QELLocks_GetExclLock(QELLOCK_QEL_SHADOW);
   // The five second limit turns a shadow lock that is never busy into a failed check instead of
   // an endless loop.
   uint64 deadline = Hostinfo_SystemTimerNS() + 5000000000ull;
   bool shadowBusy = false;
   while (!shadowBusy && Hostinfo_SystemTimerNS() < deadline) {
      // This thread holds qelLock (1310), so trying the shadow lock (1309) from here would be a
      // rank violation. A fresh thread holds nothing. When its try succeeds it gives the lock back
      // at once, so the waiter can still get it.
      std::thread probe([&] {
         if (MXUser_TryAcquireExclLock(shadow)) {
            MXUser_ReleaseExclLock(shadow);
         } else {
            shadowBusy = true;
         }
      });
      probe.join();
      Util_Usleep(200);
   }
   EXPECT_TRUE(shadowBusy);
   EXPECT_FALSE(got);
   // Must come before the join, because the waiter cannot finish while qelLock is held here.
   QEL_Unlock();
   waiter.join();
   EXPECT_TRUE(got);
}

TEST_F(QELLocksTest, MisusesBeforeTheSetExists)
{
   // The death test children run this body from its start as well, so they also reach their
   // statement without a set.
   QELLocks_Exit();
   EXPECT_EXIT(QEL_Lock(), ::testing::ExitedWithCode(255), "ASSERT .*qelLocks.cpp");
   EXPECT_EXIT(QEL_Unlock(), ::testing::ExitedWithCode(255), "ASSERT .*qelLocks.cpp");
   EXPECT_EXIT(QEL_LockBackdoorPtr(), ::testing::ExitedWithCode(255), "ASSERT .*qelLocks.cpp");
   QELLocks_Init();
}

/*
 * A stand-in svga thread: works under glLock, takes its actions and handles
 * the yield by releasing and retaking glLock, as the real one does.
 */
class FakeSVGAThread {
public:
   void Start()
   {
      mThread = std::thread([this] { Run(); });
      // Returns only after the thread has registered its id and taken glLock, so a later contended
      // take knows whom to ask for a yield.
      while (!mReady) {
         Util_Usleep(100);
      }
   }
   void Stop()
   {
      // The flag does not wake a sleeping thread; it is seen when the wait times out or an action
      // arrives. Stop has to be called before the object goes away, since destroying a std::thread
      // that was not joined terminates the program.
      mStop = true;
      mThread.join();
   }
   std::atomic<int> yields{0};
   std::atomic<int> passesAfterYield{0};

private:
   void Run()
   {
      QELThread_SetSVGAThreadID(VThread_CurID());
      QELGL_Lock();
      mReady = true;
      while (!mStop) {
         uint32 bits = QELThread_TakeSVGAActions();
         if (bits & QEL_ACTION_BIT(QEL_Action_DropGLLock)) {
            yields++;
            QELGL_Unlock();
            QELGL_Lock();
            // Counted after the retake, so it stays one behind yields for as long as another
            // thread holds glLock.
            passesAfterYield++;
         }
         if (bits == 0) {
            /* Sleep as the svga thread does: without glLock. */
            QELGL_Unlock();
            QELThread_WaitSVGAActions(1000000);
            QELGL_Lock();
         }
      }
      QELGL_Unlock();
   }
   std::thread mThread;
   std::atomic<bool> mReady{false}, mStop{false};
};

TEST_F(QELLocksTest, ContendedGlLockAsksTheSVGAThreadToYieldOnce)
{
   /* The svga thread keeps glLock between passes: use one that never sleeps. */
   std::atomic<bool> ready{false}, stop{false};
   std::atomic<int> yields{0}, passesAfterYield{0};
   std::thread svga([&] {
      QELThread_SetSVGAThreadID(VThread_CurID());
      QELGL_Lock();
      ready = true;
      // The loop keeps glLock even while it sleeps, so only a yield request can let the test's
      // thread in.
      while (!stop) {
         uint32 bits = QELThread_TakeSVGAActions();
         if (bits & QEL_ACTION_BIT(QEL_Action_DropGLLock)) {
            yields++;
            QELGL_Unlock();
            QELGL_Lock();
            passesAfterYield++;
         }
         Util_Usleep(50);
      }
      QELGL_Unlock();
   });
   while (!ready) {
      Util_Usleep(100);
   }

   QELGL_Lock();
   EXPECT_TRUE(QELGL_IsLocked());
   // The svga thread counts before it unlocks, so the number is settled once this thread has
   // glLock.
   EXPECT_EQ(yields.load(), 1);
   /* While this thread holds glLock the svga thread cannot go on. */
   Util_Usleep(20000);
   EXPECT_EQ(passesAfterYield.load(), 0);
   // A request still pending here would make the svga thread yield again with nobody waiting.
   EXPECT_EQ(QELThread_TakeSVGAActions() & QEL_ACTION_BIT(QEL_Action_DropGLLock), 0u);
   QELGL_Unlock();

   uint64 deadline = Hostinfo_SystemTimerNS() + 5000000000ull;
   while (passesAfterYield.load() == 0 && Hostinfo_SystemTimerNS() < deadline) {
      Util_Usleep(100);
   }
   EXPECT_EQ(passesAfterYield.load(), 1);
   stop = true;
   svga.join();
   // Read again after the thread has ended, so a late second yield would be noticed.
   EXPECT_EQ(yields.load(), 1);
}

TEST_F(QELLocksTest, SleepingSVGAThreadIsWokenByTheYieldPost)
{
   FakeSVGAThread svga;
   svga.Start();
   for (int i = 0; i < 3; i++) {
      QELGL_Lock();
      QELGL_Unlock();
   }
   // Joining comes before the comparison: in the middle of a yield the first counter is already
   // one ahead of the second.
   svga.Stop();
   /* Each take either found glLock free or posted one yield. */
   EXPECT_LE(svga.yields.load(), 3);
   EXPECT_EQ(svga.yields.load(), svga.passesAfterYield.load());
}

TEST_F(QELLocksTest, SVGAThreadDoesNotPostToItself)
{
   // This thread poses as the svga thread. A yield posted to itself could not be served while it
   // waits for glLock.
   QELThread_SetSVGAThreadID(VThread_CurID());
   std::atomic<bool> holding{false}, release{false};
   std::thread other([&] {
      MXUser_AcquireExclLock(QELLocks_GetExclLock(QELLOCK_GL));
      holding = true;
      while (!release) {
         Util_Usleep(100);
      }
      MXUser_ReleaseExclLock(QELLocks_GetExclLock(QELLOCK_GL));
   });
   while (!holding) {
      Util_Usleep(100);
   }
   // This thread is about to block in QELGL_Lock, so another one has to end the hold. The delay
   // gives the call time to find glLock taken.
   std::thread releaser([&] {
      Util_Usleep(10000);
      release = true;
   });
   QELGL_Lock();
   EXPECT_EQ(QELThread_TakeSVGAActions(), 0u);
   QELGL_Unlock();
   releaser.join();
   other.join();
}

/*
 * Page protection.
 */
class MemProtectTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      GTEST_FLAG_SET(death_test_style, "threadsafe");
      // Two pages, so a test can show that protecting the first leaves the second writable.
      // volatile keeps the compiler from dropping the reads and writes the tests depend on.
      mPage = static_cast<volatile uint8 *>(mmap(NULL, 2 * 4096, PROT_READ | PROT_WRITE,
                                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
      ASSERT_NE((void *)mPage, MAP_FAILED);
   }
   void TearDown() override
   {
      // The page size override is shared by the process and would otherwise change how later tests
      // are handled.
      QELHost_SetPageSizeForTest(0);
      munmap((void *)mPage, 2 * 4096);
   }
   volatile uint8 *mPage = nullptr;
};

TEST_F(MemProtectTest, ProtectedPageFaultsOnWriteAndUnprotectedWorks)
{
   QELHost_MemProtect((void *)mPage, 4096, TRUE);
   EXPECT_EQ(mPage[0], 0); /* still readable */
   /* The default action, also where a sanitizer catches SIGSEGV. */
   EXPECT_EXIT(
      {
         signal(SIGSEGV, SIG_DFL);
         mPage[1] = 7;
      },
      ::testing::KilledBySignal(SIGSEGV), "");
   /* The next page was not touched. */
   mPage[4096] = 1;
   QELHost_MemProtect((void *)mPage, 4096, FALSE);
   mPage[1] = 7;
   EXPECT_EQ(mPage[1], 7);
}

TEST_F(MemProtectTest, UnalignedRequestsAreAssertionFailures)
{
   // The first call breaks the rule for the address (8 bytes into a page), the second the rule for
   // the length (100 bytes).
   EXPECT_EXIT(QELHost_MemProtect((void *)(mPage + 8), 4096, TRUE),
               ::testing::ExitedWithCode(255), "ASSERT .*qelLocks.cpp");
   EXPECT_EXIT(QELHost_MemProtect((void *)mPage, 100, TRUE),
               ::testing::ExitedWithCode(255), "ASSERT .*qelLocks.cpp");
}

TEST_F(MemProtectTest, FailedUnprotectIsFatalFailedProtectIsLogged)
{
   /* An unmapped range makes mprotect fail. */
   void *hole = mmap(NULL, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
   ASSERT_NE(hole, MAP_FAILED);
   // Mapping and then unmapping gives an address that is page aligned but free, so the alignment
   // checks pass and the failure comes from mprotect itself.
   munmap(hole, 4096);

   // The pattern also fixes the order: the failed unprotect is reported first, then the VERIFY
   // ends the process.
   EXPECT_EXIT(QELHost_MemProtect(hole, 4096, FALSE), ::testing::ExitedWithCode(255),
               "unprotect.*failed(.|\n)*VERIFY .*qelLocks.cpp");
   /* A failed protect only warns. */
   EXPECT_EXIT(
      {
         QELHost_MemProtect(hole, 4096, TRUE);
         fprintf(stderr, "still running\n");
         exit(0);
      },
      ::testing::ExitedWithCode(0), "protect of .* failed(.|\n)*still running");
}

// The log callback gets no context pointer, so it collects into a global that a test must clear
// before use.
std::vector<std::string> gLines;

void
CollectLine(const LogRecord *record, const char *message)
{
   (void)record;
   gLines.push_back(message);
}

TEST_F(MemProtectTest, OtherPageSizeLogsOnceAndLeavesMemoryWritable)
{
   LogOutput *out = Log_NewCustomOutputEx("test", CollectLine, LOG_OUTPUT_FLAG_SYNC);
   ASSERT_TRUE(Log_AddOutput(out));
   gLines.clear();
   // mprotect works on whole pages, and with pages of 16384 bytes a request for 4096 would cover
   // only part of one.
   QELHost_SetPageSizeForTest(16384);
   QELHost_MemProtect((void *)mPage, 4096, TRUE);
   QELHost_MemProtect((void *)mPage, 4096, TRUE);
   QELHost_MemProtect((void *)(mPage + 8), 4096, TRUE); /* not even checked */
   // This write would fault if one of the three calls had protected the page.
   mPage[0] = 3;
   EXPECT_EQ(mPage[0], 3);
   Log_FreeOutput(out);
   // Three calls but one line: the message is not repeated for later requests.
   ASSERT_EQ(gLines.size(), 1u);
   EXPECT_EQ(gLines[0], "QELHost: MemProtect: PageSize=16384\n");
}

} // namespace
