/*
 * Checks the lock layer: exclusive, recursive and rank-only locks and two kinds of semaphore.
 * Ranked locks follow one rule: a thread may not acquire a rank below the highest it already
 * holds, and a breach ends the process with a message naming both locks. Held locks are tracked
 * per thread, so the tests use extra threads to show what is shared and what is not. Breaches and
 * misuse run in EXPECT_EXIT children and are recognised by status 255 and the message. A lock must
 * be released before it is destroyed, since destroying a held one is itself fatal.
 */
#include "base/mxUser.h"

#include "base/hostinfo.h"
#include "base/util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

class MXUserTest : public ::testing::Test {
protected:
   void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

/*
 * Rank rule: locks held (in order), then the rank acquired next.
 */
struct RankCase {
   std::vector<MX_Rank> held;
   MX_Rank next;
   bool allowed;
};

// Runs in a death-test child and does not return: exit(0) is reached only if no check ended the
// process first. Lock i is named "held" plus i, which the expected messages rely on.
void
RunRankCase(const RankCase &c, bool tryAcquire)
{
   std::vector<MXUserExclLock *> locks;
   for (size_t i = 0; i < c.held.size(); i++) {
      locks.push_back(MXUser_CreateExclLock(("held" + std::to_string(i)).c_str(), c.held[i]));
      MXUser_AcquireExclLock(locks.back());
   }
   MXUserExclLock *next = MXUser_CreateExclLock("next", c.next);
   if (tryAcquire) {
      // The result is not needed: the lock is new and therefore free, and a rank breach ends the
      // process instead of returning false.
      MXUser_TryAcquireExclLock(next);
   } else {
      MXUser_AcquireExclLock(next);
   }
   MXUser_ReleaseExclLock(next);
   for (auto it = locks.rbegin(); it != locks.rend(); ++it) {
      MXUser_ReleaseExclLock(*it);
   }
   exit(0);
}

// The next rank is compared with the highest one held, so after 1260 and 1310 a request for 1270
// fails although it is above 1260. Each case runs with a blocking and a try acquisition, because a
// try must obey the rule too.
TEST_F(MXUserTest, RankRuleOnEveryAcquisition)
{
   const RankCase cases[] = {
      {{}, 1310, true},
      {{1260}, 1310, true},
      {{1260, 1270}, 1310, true},
      {{1310}, 1260, false},
      {{1260, 1310}, 1270, false},
      {{2000}, 2000, true},           /* equal ranks may be held together */
      {{1309}, 1309, true},
      {{5000}, RANK_UNRANKED, true},  /* unranked: never checked */
      {{RANK_UNRANKED}, 5, true},     /* and never counts as held */
      {{999, 1000}, 1258, true},
      {{1000}, 999, false},
      {{0xFF000002u}, 2000, false},
   };
   for (const RankCase &c : cases) {
      for (bool tryAcquire : {false, true}) {
         SCOPED_TRACE(testing::Message() << "next " << c.next << (tryAcquire ? " try" : ""));
         if (c.allowed) {
            EXPECT_EXIT(RunRankCase(c, tryAcquire), testing::ExitedWithCode(0), "");
         } else {
            EXPECT_EXIT(RunRankCase(c, tryAcquire), testing::ExitedWithCode(255),
                        "MXUser: lock rank violation: acquiring \"next\" \\(rank [0-9]+\\) "
                        "while holding \"held[0-9]\"");
         }
      }
   }
}

TEST_F(MXUserTest, ViolationNamesTheHighestHeldLock)
{
   EXPECT_EXIT(RunRankCase({{1300, 1500, 1400}, 1350, false}, false),
               testing::ExitedWithCode(255), "while holding \"held1\" \\(rank 1500\\)");
}

TEST_F(MXUserTest, ReleasedLocksNoLongerCount)
{
   MXUserExclLock *high = MXUser_CreateExclLock("high", 2000);
   MXUserExclLock *low = MXUser_CreateExclLock("low", 1000);
   MXUser_AcquireExclLock(high);
   EXPECT_EQ(MXUser_CurThreadMaxRank(), 2000u);
   MXUser_ReleaseExclLock(high);
   // With nothing held the maximum reads as RANK_UNRANKED, so rank 1000 can be taken next although
   // 2000 was held before.
   EXPECT_EQ(MXUser_CurThreadMaxRank(), RANK_UNRANKED);
   MXUser_AcquireExclLock(low);
   MXUser_ReleaseExclLock(low);
   /* Out-of-order release. */
   MXUser_AcquireExclLock(low);
   MXUser_AcquireExclLock(high);
   // Released while the later lock is still held, so the record must drop this entry and not the
   // newest one; the maximum stays 2000.
   MXUser_ReleaseExclLock(low);
   EXPECT_EQ(MXUser_CurThreadMaxRank(), 2000u);
   MXUser_ReleaseExclLock(high);
   MXUser_DestroyExclLock(high);
   MXUser_DestroyExclLock(low);
}

TEST_F(MXUserTest, RanksArePerThread)
{
   MXUserExclLock *high = MXUser_CreateExclLock("high", 2000);
   MXUserExclLock *low = MXUser_CreateExclLock("low", 1000);
   MXUser_AcquireExclLock(high);
   // The main thread holds rank 2000 throughout, yet this thread may take 1000, because it holds
   // nothing itself.
   std::thread other([&] {
      MXUser_AcquireExclLock(low);
      MXUser_ReleaseExclLock(low);
   });
   other.join();
   MXUser_ReleaseExclLock(high);
   MXUser_DestroyExclLock(high);
   MXUser_DestroyExclLock(low);
}

TEST_F(MXUserTest, RecursiveLockReentersWithoutRankCheck)
{
   MXUserRecLock *rec = MXUser_CreateRecLock("rec", 1310);
   MXUserExclLock *input = MXUser_CreateExclLock("input", 1400);
   MXUser_AcquireRecLock(rec);
   MXUser_AcquireExclLock(input);
   // Rank 1310 lies below the held 1400, so a first acquisition here would be a breach; re-entry
   // by the holder is not.
   MXUser_AcquireRecLock(rec); /* holder: not checked */
   EXPECT_TRUE(MXUser_TryAcquireRecLock(rec));
   // Two blocking acquisitions and one successful try make 3, and each needs its own release
   // before the lock is free.
   EXPECT_EQ(MXUser_GetRecLockCount(rec), 3u);
   MXUser_ReleaseRecLock(rec);
   MXUser_ReleaseRecLock(rec);
   MXUser_ReleaseExclLock(input);
   EXPECT_TRUE(MXUser_IsCurThreadHoldingRecLock(rec));
   MXUser_ReleaseRecLock(rec);
   EXPECT_FALSE(MXUser_IsCurThreadHoldingRecLock(rec));
   EXPECT_EQ(MXUser_GetRecLockCount(rec), 0u);
   MXUser_DestroyRecLock(rec);
   MXUser_DestroyExclLock(input);
}

TEST_F(MXUserTest, OwnershipAcrossThreads)
{
   MXUserExclLock *excl = MXUser_CreateExclLock("excl", 100);
   MXUserRecLock *rec = MXUser_CreateRecLock("rec", 100);
   MXUser_AcquireExclLock(excl);
   MXUser_AcquireRecLock(rec);
   EXPECT_TRUE(MXUser_IsCurThreadHoldingExclLock(excl));
   EXPECT_FALSE(MXUser_TryAcquireExclLock(excl)); /* holder: refused, not deadlocked */
   std::thread other([&] {
      EXPECT_FALSE(MXUser_IsCurThreadHoldingExclLock(excl));
      EXPECT_FALSE(MXUser_IsCurThreadHoldingRecLock(rec));
      EXPECT_FALSE(MXUser_TryAcquireExclLock(excl));
      EXPECT_FALSE(MXUser_TryAcquireRecLock(rec));
   });
   other.join();
   MXUser_ReleaseRecLock(rec);
   MXUser_ReleaseExclLock(excl);
   // A thread that did not create the lock can take it once it is released.
   std::thread taker([&] {
      EXPECT_TRUE(MXUser_TryAcquireExclLock(excl));
      MXUser_ReleaseExclLock(excl);
   });
   taker.join();
   EXPECT_FALSE(MXUser_IsCurThreadHoldingExclLock(NULL));
   EXPECT_FALSE(MXUser_IsCurThreadHoldingRecLock(NULL));
   MXUser_DestroyExclLock(excl);
   MXUser_DestroyRecLock(rec);
}

TEST_F(MXUserTest, MisusePanics)
{
   EXPECT_EXIT(
      {
         MXUserExclLock *l = MXUser_CreateExclLock("twice", 10);
         MXUser_AcquireExclLock(l);
         MXUser_AcquireExclLock(l);
      },
      testing::ExitedWithCode(255), "\"twice\" \\(rank 10\\): acquired again by its holder");
   EXPECT_EXIT(
      {
         MXUserExclLock *l = MXUser_CreateExclLock("free", 10);
         MXUser_ReleaseExclLock(l);
      },
      testing::ExitedWithCode(255), "\"free\".*released by a thread that does not hold it");
   EXPECT_EXIT(
      {
         MXUserRecLock *l = MXUser_CreateRecLock("recfree", 10);
         MXUser_ReleaseRecLock(l);
      },
      testing::ExitedWithCode(255), "\"recfree\".*released by a thread that does not hold it");
   EXPECT_EXIT(
      {
         MXUserRankLock *l = MXUser_CreateRankLock("rankfree", 10);
         MXUser_ReleaseRankLock(l);
      },
      testing::ExitedWithCode(255), "\"rankfree\".*released by a thread that does not hold it");
   EXPECT_EXIT(
      {
         MXUserExclLock *l = MXUser_CreateExclLock("held", 10);
         MXUser_AcquireExclLock(l);
         MXUser_DestroyExclLock(l);
      },
      testing::ExitedWithCode(255), "\"held\".*destroyed while held");
   EXPECT_EXIT(
      {
         std::vector<MXUserRankLock *> many;
         for (int i = 0; i <= MXUSER_MAX_HELD; i++) {
            // Ranks rise with i, so the rank rule is kept and cannot fire first. The loop acquires
            // MXUSER_MAX_HELD + 1 locks, and the last one is too many.
            many.push_back(MXUser_CreateRankLock(("r" + std::to_string(i)).c_str(), 100 + i));
            MXUser_AcquireRankLock(many.back());
         }
      },
      testing::ExitedWithCode(255), "too many locks");
}

TEST_F(MXUserTest, NoChecksOncePanicking)
{
   // Taking 1000 under 2000 and releasing a lock twice would each end the process with 255. After
   // MXUser_SetInPanic both pass and the child reaches exit(0). The flag is set only in the child,
   // so other tests keep their checks.
   EXPECT_EXIT(
      {
         MXUserExclLock *high = MXUser_CreateExclLock("high", 2000);
         MXUserExclLock *low = MXUser_CreateExclLock("low", 1000);
         MXUser_AcquireExclLock(high);
         MXUser_SetInPanic();
         EXPECT_TRUE(MXUser_InPanic());
         MXUser_AcquireExclLock(low);
         MXUser_ReleaseExclLock(low);
         MXUser_ReleaseExclLock(low); /* not held: ignored */
         exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(MXUserTest, RankLockExcludesNobodyButCounts)
{
   MXUserRankLock *rank = MXUser_CreateRankLock("svgaThreadRankLock", 1258);
   MXUser_AcquireRankLock(rank);
   MXUser_AcquireRankLock(rank); /* again: allowed */
   std::atomic<bool> otherHeld{false};
   std::thread other([&] {
      // The main thread still holds the lock twice at this point; a lock that excluded others
      // would make the join hang.
      MXUser_AcquireRankLock(rank);
      otherHeld = MXUser_IsCurThreadHoldingRankLock(rank);
      MXUser_ReleaseRankLock(rank);
   });
   other.join();
   EXPECT_TRUE(otherHeld);
   EXPECT_TRUE(MXUser_IsCurThreadHoldingRankLock(rank));
   EXPECT_EQ(MXUser_CurThreadMaxRank(), 1258u);
   MXUser_ReleaseRankLock(rank);
   EXPECT_TRUE(MXUser_IsCurThreadHoldingRankLock(rank));
   MXUser_ReleaseRankLock(rank);
   EXPECT_FALSE(MXUser_IsCurThreadHoldingRankLock(rank));
   MXUser_DestroyRankLock(rank);

   // Although it blocks nobody, the rank lock counts as held, so taking 1000 under its 1258 is a
   // breach.
   EXPECT_EXIT(
      {
         MXUserRankLock *r = MXUser_CreateRankLock("rank", 1258);
         MXUserExclLock *l = MXUser_CreateExclLock("below", 1000);
         MXUser_AcquireRankLock(r);
         MXUser_AcquireExclLock(l);
      },
      testing::ExitedWithCode(255), "acquiring \"below\".*holding \"rank\"");
}

TEST_F(MXUserTest, CountingSemaphore)
{
   MXUserSemaphore *sema = MXUser_CreateSemaphore("qelMainSignal", 2000);
   EXPECT_FALSE(MXUser_TryDownSemaphore(sema));
   EXPECT_FALSE(MXUser_TimedDownSemaphoreNS(sema, 1000000));
   for (int i = 0; i < 3; i++) {
      MXUser_UpSemaphore(sema);
   }
   // Three ups allow exactly three downs, one by each way of waiting. A timeout of 0 still
   // succeeds when the count is above zero.
   EXPECT_TRUE(MXUser_TryDownSemaphore(sema));
   EXPECT_TRUE(MXUser_TimedDownSemaphoreNS(sema, 0));
   MXUser_DownSemaphore(sema);
   EXPECT_FALSE(MXUser_TryDownSemaphore(sema));

   std::atomic<int> downs{0};
   // Ups made before the waiter blocks are remembered in the count, so all five downs complete
   // whichever thread runs first.
   std::thread waiter([&] {
      for (int i = 0; i < 5; i++) {
         MXUser_DownSemaphore(sema);
         downs++;
      }
   });
   for (int i = 0; i < 5; i++) {
      MXUser_UpSemaphore(sema);
   }
   waiter.join();
   EXPECT_EQ(downs.load(), 5);
   MXUser_DestroySemaphore(sema);
}

TEST_F(MXUserTest, TwoStateSemaphore)
{
   MXUserBinSemaphore *sema = MXUser_CreateBinSemaphore("SVGAThreadCommonSignal", 0);
   MXUser_UpBinSemaphore(sema);
   MXUser_UpBinSemaphore(sema); /* stays one */
   EXPECT_TRUE(MXUser_TryDownBinSemaphore(sema));
   EXPECT_FALSE(MXUser_TryDownBinSemaphore(sema));
   EXPECT_FALSE(MXUser_TimedDownBinSemaphore(sema, 0));

   uint64 start = Hostinfo_SystemTimerNS();
   // With nobody raising the semaphore, the wait must last the full 2000000 ns before it gives up.
   EXPECT_FALSE(MXUser_TimedDownBinSemaphore(sema, 2000000));
   EXPECT_GE(Hostinfo_SystemTimerNS() - start, 2000000u);

   std::thread upper([&] {
      Util_Usleep(1000);
      MXUser_UpBinSemaphore(sema);
   });
   // The limit of 10 seconds is only a guard. The up comes after about 1 ms, and if it comes
   // before the wait starts, the state is kept and the wait succeeds at once.
   EXPECT_TRUE(MXUser_TimedDownBinSemaphore(sema, 10000000000ull));
   upper.join();
   MXUser_UpBinSemaphore(sema);
   MXUser_DownBinSemaphore(sema);
   EXPECT_FALSE(MXUser_TryDownBinSemaphore(sema));
   MXUser_DestroyBinSemaphore(sema);
}

TEST_F(MXUserTest, SemaphoreWaitObeysTheRankRule)
{
   // The count is 1 before the down, so the wait would not block; the rank rule alone stops it,
   // because 2000 is below the held 0xFF000002. The check therefore applies even when no waiting
   // is needed.
   EXPECT_EXIT(
      {
         MXUserExclLock *high = MXUser_CreateExclLock("log", 0xFF000002u);
         MXUserSemaphore *sema = MXUser_CreateSemaphore("sem", 2000);
         MXUser_UpSemaphore(sema);
         MXUser_AcquireExclLock(high);
         MXUser_DownSemaphore(sema);
      },
      testing::ExitedWithCode(255), "acquiring \"sem\" \\(rank 2000\\)");
}

TEST_F(MXUserTest, SingletonIsCreatedOnce)
{
   static MXUserRecLock *storage;
   std::vector<std::thread> pool;
   std::atomic<MXUserRecLock *> seen[8];
   for (int i = 0; i < 8; i++) {
      // i is captured by value because the loop changes it while the threads run, and each thread
      // writes its own slot.
      pool.emplace_back([&, i] {
         seen[i] = MXUser_CreateSingletonRecLock(&storage, "qelSandboxLogLock", 0xFF000002u);
      });
   }
   for (auto &t : pool) {
      t.join();
   }
   ASSERT_NE(storage, nullptr);
   for (int i = 0; i < 8; i++) {
      // All eight racing callers must get the one lock left in storage, whichever of them created
      // it.
      EXPECT_EQ(seen[i].load(), storage);
   }
   EXPECT_STREQ(MXUser_GetName(storage), "qelSandboxLogLock");
   EXPECT_EQ(MXUser_GetRank(storage), 0xFF000002u);
}

TEST_F(MXUserTest, StatisticsCountContention)
{
   MXUserExclLock *lock = MXUser_CreateExclLock("contended", 100);
   MXUser_AcquireExclLock(lock);
   std::atomic<bool> started{false};
   std::thread waiter([&] {
      started = true;
      MXUser_AcquireExclLock(lock);
      MXUser_ReleaseExclLock(lock);
   });
   while (!started) {
      Util_Usleep(100);
   }
   // started only says that the waiter is about to acquire. The 20 ms make it likely, not certain,
   // that it is blocked, so contended may be 0 or 1 while acquisitions must be exactly 2.
   Util_Usleep(20000);
   MXUser_ReleaseExclLock(lock);
   waiter.join();
   uint64 acquisitions = 0, contended = 0;
   MXUser_GetStats(lock, &acquisitions, &contended);
   EXPECT_EQ(acquisitions, 2u);
   EXPECT_LE(contended, 1u);

   // The acquisition after this call is not counted, and the total already collected stays at 2.
   MXUser_DisableStats(lock);
   MXUser_AcquireExclLock(lock);
   MXUser_ReleaseExclLock(lock);
   MXUser_GetStats(lock, &acquisitions, &contended);
   EXPECT_EQ(acquisitions, 2u);
   MXUser_DestroyExclLock(lock);
}

} // namespace
