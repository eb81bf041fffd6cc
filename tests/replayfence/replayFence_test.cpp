/*
 * The fence queues over recorded render fences and a recorded host channel.
 */
#include "role/replay/replayFence.h"

#include "base/preference.h"
#include "role/replay/qelReplay.h"
#include "role/replay/replayFenceCmds.h"
#include "role/replay/replayFifo.h"
#include "tests/replay/replayTestEnv.h"
#include "tests/replayfence/fenceFakes.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// Drives the fence queues through their insert, flush, sync and drain calls, then compares what
// the fakes recorded with what is left in the rings. Inserts append typed entries to queue 0, 1 or
// 2; ReplayFenceHasNextPassed retires entries from the head and publishes the newest value it
// reached. A test decides what has passed by setting passedUpTo, readbackPassed or surfaceReady in
// the fakes and draining again. The fakes, the query map and the readback list outlive a single
// test, so the fixture resets them before it initializes the queues. The last group enters through
// the fifo command handlers instead.
constexpr uint32 kDrainBit = QEL_ACTION_BIT(QEL_Action_DrainFences);

/* DX queries as the device model would answer for them. */
struct FakeQuery {
   uint32 type;
   uint8 firstByte;
};
// Keyed by DX query id. An id without an entry plays a query that no longer exists: its readback
// returns FALSE.
std::map<uint32, FakeQuery> gQueries;
// Ids in call order, failed lookups included, so a test can tell a query that was not asked for
// from one that was asked for and had no record.
std::vector<uint32> gReadbacks;

Bool FakeQueryReadback(uint32 id, uint32 *type, uint8 *result)
{
   gReadbacks.push_back(id);
   auto it = gQueries.find(id);
   if (it == gQueries.end()) {
      return FALSE;
   }
   *type = it->second.type;
   // Just the first and last byte are written; the rest stays as the caller passed it. The marker
   // in the last byte shows that a delivered result has its full length, since a shorter copy
   // would lose it.
   result[0] = it->second.firstByte;
   result[QEL_REGION_QUERY_RESULT_SIZE - 1] = 0x5A;
   return TRUE;
}

const ReplayFenceQueryOps kQueryOps = { FakeQueryReadback };

class ReplayFenceTest : public SVGAThreadEnv {
protected:
   void SetUp() override
   {
      // The base environment comes first, and the fakes' table is in place before the fence queues
      // start. TearDown undoes the steps in reverse, so the queues are shut down while the table
      // is still installed.
      SVGAThreadEnv::SetUp();
      FenceFakes_Reset();
      FenceFakes_InstallTable();
      gQueries.clear();
      gReadbacks.clear();
      ReplayFence_Init();
      ReplayFence_SetQueryOps(&kQueryOps);
   }

   void TearDown() override
   {
      ReplayFence_SetQueryOps(nullptr);
      ReplayFence_Exit();
      FenceFakes_RemoveTable();
      SVGAThreadEnv::TearDown();
   }

   // Lists the entry types from oldest to newest. Walking from head with the modulo hides where
   // the ring wraps: with 256 slots, head 254 and count 4, it reads slots 254, 255, 0 and 1.
   static std::vector<uint32> Types(uint32 queue)
   {
      const QELFenceQueue *q = ReplayFence_GetQueue(queue);
      std::vector<uint32> types;
      for (uint32 i = 0; i < q->count; i++) {
         types.push_back(q->entries[(q->head + i) % REPLAYFENCE_QUEUE_ENTRIES].type);
      }
      return types;
   }

   // The index counts from the oldest entry, not from slot 0, and is not checked against count, so
   // the caller has to know the entry exists. The reference points into the ring itself; read it
   // before the next insert or drain can change the slot.
   static const QELFenceEntry &Entry(uint32 queue, uint32 i)
   {
      const QELFenceQueue *q = ReplayFence_GetQueue(queue);
      return q->entries[(q->head + i) % REPLAYFENCE_QUEUE_ENTRIES];
   }

   using Pubs = std::vector<std::pair<uint32, uint64>>;
};

/* ---- values, flushes and publishing ---- */

TEST_F(ReplayFenceTest, InsertAndFlushPublishesOnceWhenItsFlushHasPassed)
{
   ReplayFence_InsertAndFlush(5);

   /* One flush, carrying the drain action; the drain is also posted now. */
   ASSERT_EQ(Fakes().Flushes(), 1u);
   EXPECT_EQ(Fakes().flushActions[0], kDrainBit);
   EXPECT_NE(QELThread_TakeSVGAActions() & kDrainBit, 0u);
   EXPECT_FALSE(ReplayFence_HasPendingFlush());
   // The render fence stands in front of its value. That order is what holds the value back,
   // because a drain stops at the first entry that has not passed.
   EXPECT_EQ(Types(1), (std::vector<uint32>{ REPLAYFENCE_TYPE_RENDER_FENCE,
                                              REPLAYFENCE_TYPE_VALUE }));
   EXPECT_EQ(Entry(1, 0).payload.renderSeq, 1u);
   EXPECT_EQ(Entry(1, 1).domain, 1u);

   // passedUpTo is still 0 and the fence has sequence 1, so this drain must leave both entries
   // queued.
   ReplayFenceHasNextPassed();
   EXPECT_TRUE(Fakes().published.empty());

   // The first drain retires both entries and publishes 5; the second finds the queue empty and
   // must not publish 5 again.
   Fakes().passedUpTo = 1;
   ReplayFenceHasNextPassed();
   ReplayFenceHasNextPassed();
   EXPECT_EQ(Fakes().published, (Pubs{ { 1, 5 } }));
   EXPECT_EQ(ReplayFence_GetQueue(1)->lastPassed, 5u);
   EXPECT_EQ(ReplayFence_GetQueue(1)->count, 0u);
}

TEST_F(ReplayFenceTest, ValuesOfQueuesZeroAndTwoNeedNoFlush)
{
   ReplayFence_InsertValue(0, 3);
   ReplayFence_InsertValue(0, 4);
   ReplayFence_InsertValue(2, 9);
   EXPECT_EQ(Fakes().Flushes(), 0u);
   EXPECT_FALSE(ReplayFence_HasPendingFlush());
   // Values of queues 0 and 2 must not leave a pending flush behind in queue 1 either.
   EXPECT_TRUE(ReplayFence_GetQueue(1)->count == 0);

   ReplayFenceHasNextPassed();
   /* One publication per queue, of the later value. */
   EXPECT_EQ(Fakes().published, (Pubs{ { 0, 4 }, { 2, 9 } }));
}

TEST_F(ReplayFenceTest, EveryInsertPostsTheDrainWithWakeUpAndEveryDrainResetsTheCountdown)
{
   // Taking the actions also clears them, so the equality below sees just what the insert posted.
   QELThread_TakeSVGAActions();
   ReplayFence_InsertValue(0, 1);
   EXPECT_EQ(QELThread_TakeSVGAActions(), kDrainBit);

   EXPECT_EQ(ReplayFence_GetDrawCountdown(), 16u);
   // The countdown starts at 16: fifteen draws bring it to 1 and return FALSE, the sixteenth
   // reaches 0 and returns TRUE.
   for (int i = 0; i < 15; i++) {
      EXPECT_FALSE(ReplayFence_CountDraw());
   }
   EXPECT_TRUE(ReplayFence_CountDraw());
   EXPECT_TRUE(ReplayFence_CountDraw());      /* stays at 0 until a drain */
   EXPECT_EQ(ReplayFence_GetDrawCountdown(), 0u);
   ReplayFenceHasNextPassed();
   EXPECT_EQ(ReplayFence_GetDrawCountdown(), 16u);
}

/* A value that is not above the last passed one is never published. */
struct ValueCase {
   const char *name;
   // Batching matters because values drained together collapse into one publication, while the
   // last passed value carries over from one batch to the next.
   std::vector<std::vector<uint64>> batches;   /* queue 0 values, a drain after each batch */
   std::vector<uint64> published;
   // Number of log lines about a refused value, one for each value that was not above its
   // predecessor.
   size_t refused;
};

class ReplayFenceValueOrder : public ReplayFenceTest,
                              public testing::WithParamInterface<ValueCase> {};

TEST_P(ReplayFenceValueOrder, OnlyGrowingValuesArePublished)
{
   const ValueCase &c = GetParam();
   LevelLogCapture log;
   // Example BackwardsAfterADrain: the first drain publishes 7. In the second batch 2 is not above
   // 7 and is logged as refused, then 8 is published, which gives { 7, 8 } and one refusal.
   for (const std::vector<uint64> &batch : c.batches) {
      for (uint64 v : batch) {
         ReplayFence_InsertValue(0, v);
      }
      ReplayFenceHasNextPassed();
   }
   log.Stop();
   std::vector<uint64> published;
   for (const auto &p : Fakes().published) {
      EXPECT_EQ(p.first, 0u);
      published.push_back(p.second);
   }
   EXPECT_EQ(published, c.published);
   EXPECT_EQ(log.Lines("ReplayFence: queue 0: fence value").size(), c.refused) << log.All();
   // Refused values are retired like the others; one left in the queue would block the values
   // behind it.
   EXPECT_EQ(ReplayFence_GetQueue(0)->count, 0u);
}

// In the Zero case even the first value is refused, because 0 is not above the starting last
// passed value. The case name becomes the test's suffix, so it must be unique and a valid test
// name.
INSTANTIATE_TEST_SUITE_P(
   Cases, ReplayFenceValueOrder,
   testing::Values(ValueCase{ "Repeated", { { 5, 5 } }, { 5 }, 1 },
                   ValueCase{ "Smaller", { { 5, 3 } }, { 5 }, 1 },
                   ValueCase{ "SmallerThenLarger", { { 5, 3, 6 } }, { 6 }, 1 },
                   ValueCase{ "RepeatedAfterADrain", { { 5 }, { 5 } }, { 5 }, 1 },
                   ValueCase{ "BackwardsAfterADrain", { { 7 }, { 2, 8 } }, { 7, 8 }, 1 },
                   ValueCase{ "Zero", { { 0 } }, {}, 1 },
                   ValueCase{ "Growing", { { 1, 2 }, { 3 } }, { 2, 3 }, 0 }),
   [](const testing::TestParamInfo<ValueCase> &i) { return std::string(i.param.name); });

TEST_F(ReplayFenceTest, ValuesWaitBehindTheFirstUnpassedEntryOfTheirQueue)
{
   ReplayFence_InsertAndFlush(1);
   ReplayFence_InsertAndFlush(2);
   ReplayFence_InsertAndFlush(3);
   // Fences 1 and 2 have passed, so their values retire together and just 2 is published. Fence 3
   // and its value stay queued.
   Fakes().passedUpTo = 2;
   ReplayFenceHasNextPassed();
   EXPECT_EQ(Fakes().published, (Pubs{ { 1, 2 } }));
   EXPECT_EQ(Types(1), (std::vector<uint32>{ REPLAYFENCE_TYPE_RENDER_FENCE,
                                              REPLAYFENCE_TYPE_VALUE }));
}

TEST_F(ReplayFenceTest, TheRingKeepsItsOrderOverManyWraps)
{
   uint64 value = 0;
   for (int round = 0; round < 100; round++) {
      // Seven fences make 14 entries a round, 1400 over the test, so a ring of 256 slots wraps
      // five times. As 256 is not a multiple of 14, the wraps fall at different places within a
      // round.
      for (int i = 0; i < 7; i++) {
         ReplayFence_InsertAndFlush(++value);
      }
      // Marks what has been flushed so far as passed, so each round's drain empties the queue and
      // publishes that round's last value.
      Fakes().passedUpTo = Fakes().lastSeq;
      ReplayFenceHasNextPassed();
      ASSERT_EQ(Fakes().published.back(), (std::pair<uint32, uint64>{ 1, value }));
   }
   EXPECT_EQ(Fakes().published.size(), 100u);
   EXPECT_EQ(ReplayFence_GetQueue(1)->count, 0u);
}

/* ---- a full queue ---- */

TEST_F(ReplayFenceTest, The257thPushWaitsForTheOldestEntry)
{
   /* 128 fences held back fill queue 1: a render fence and a value each. */
   for (uint64 v = 1; v <= 128; v++) {
      ReplayFence_InsertAndFlush(v);
   }
   // Nothing has passed, so this drain retires nothing. Filling the queue to exactly 256 entries
   // must not cause a wait.
   ReplayFenceHasNextPassed();
   ASSERT_EQ(ReplayFence_GetQueue(1)->count, 256u);
   EXPECT_TRUE(Fakes().syncs.empty());
   EXPECT_TRUE(Fakes().published.empty());

   // Needs two free slots. Waiting for sequence 1 retires that fence and its value, which leaves
   // 254 entries; the new fence and value bring the count back to 256.
   ReplayFence_InsertAndFlush(129);
   /* The pending-flush push waited for the oldest render fence only. */
   EXPECT_EQ(Fakes().syncs, (std::vector<uint64>{ 1 }));
   EXPECT_EQ(Fakes().published, (Pubs{ { 1, 1 } }));
   EXPECT_EQ(ReplayFence_GetQueue(1)->count, 256u);
}

TEST_F(ReplayFenceTest, AFullQueueOfValuesRetiresWithoutWaiting)
{
   for (uint64 v = 1; v <= 256; v++) {
      ReplayFence_InsertValue(0, v);
   }
   // The oldest entry is a value, which needs no wait. The 256 queued values retire in one go with
   // a single publication of 256, and 257 is then alone in the queue.
   ReplayFence_InsertValue(0, 257);
   EXPECT_TRUE(Fakes().syncs.empty());
   EXPECT_EQ(Fakes().published, (Pubs{ { 0, 256 } }));
   EXPECT_EQ(ReplayFence_GetQueue(0)->count, 1u);
}

/* ---- sync ---- */

TEST_F(ReplayFenceTest, SyncWaitsForAHeldFenceAndPublishesIt)
{
   ReplayFence_InsertAndFlush(7);
   ReplayFence_SyncHUX(1, 7);
   /* A flush of its own (nothing pending), then the wait for fence 7's flush. */
   EXPECT_EQ(Fakes().Flushes(), 2u);
   // The wait is for sequence 1, the fence in front of value 7, and not for the flush that the
   // sync itself issued.
   EXPECT_EQ(Fakes().syncs, (std::vector<uint64>{ 1 }));
   EXPECT_EQ(Fakes().published, (Pubs{ { 1, 7 } }));
}

TEST_F(ReplayFenceTest, SyncToAPassedValueDoesNotFlushOrWait)
{
   ReplayFence_InsertAndFlush(7);
   Fakes().passedUpTo = 1;
   ReplayFenceHasNextPassed();
   uint32 flushes = Fakes().Flushes();

   // Both 7 and 3 are at or below the last passed value 7, so the sync has to return before it
   // flushes.
   ReplayFence_SyncHUX(1, 7);
   ReplayFence_SyncHUX(1, 3);
   EXPECT_EQ(Fakes().Flushes(), flushes);
   EXPECT_TRUE(Fakes().syncs.empty());
}

TEST_F(ReplayFenceTest, SyncOnQueueZeroRetiresItsValues)
{
   ReplayFence_InsertValue(0, 4);
   ReplayFence_SyncHUX(0, 4);
   EXPECT_EQ(Fakes().published, (Pubs{ { 0, 4 } }));
}

TEST_F(ReplayFenceTest, SyncTurnsAPendingFlushIntoAFenceAndWaitsForIt)
{
   gQueries[3] = { 0, 0x11 };
   // Queues a pending flush and then the query. The value 2 added next sits behind both, so it
   // cannot pass until that pending flush has become a render fence.
   ReplayFence_InsertQuery(3);
   ReplayFence_InsertValue(1, 2);
   ASSERT_TRUE(ReplayFence_HasPendingFlush());
   ReplayFence_SyncHUX(1, 2);
   EXPECT_FALSE(ReplayFence_HasPendingFlush());
   EXPECT_EQ(Fakes().syncs, (std::vector<uint64>{ 1 }));
   EXPECT_EQ(Fakes().published, (Pubs{ { 1, 2 } }));
   // The query lies in front of the awaited value, so the sync delivers its result on the way.
   EXPECT_EQ(Fakes().queryResults.count(3), 1u);
}

using ReplayFenceDeathTest = ReplayFenceTest;

TEST_F(ReplayFenceDeathTest, SyncToAValueNeverInsertedIsAnInternalError)
{
   // Gives the queue one real fence, so the sync to 9 has something to wait for and publishes 2
   // before it runs out of entries.
   ReplayFence_InsertAndFlush(2);
#if ASSERT_ENABLED
   EXPECT_DEATH(ReplayFence_SyncHUX(1, 9), "ASSERT .*replayFence.cpp");
#else
   /* Without assertions the sync returns once the queue ran empty. */
   LevelLogCapture log;
   ReplayFence_SyncHUX(1, 9);
   log.Stop();
   EXPECT_TRUE(log.Has("ReplayFence: queue 1: sync to 9, which was never inserted (last "
                       "passed 2)"))
      << log.All();
   EXPECT_EQ(ReplayFence_GetQueue(1)->count, 0u);
#endif
}

/* ---- queries ---- */

TEST_F(ReplayFenceTest, AQueryWaitsForTheFlushAfterIt)
{
   gQueries[12] = { 1, 0x42 };
   ReplayFence_InsertQuery(12);
   EXPECT_EQ(Types(1), (std::vector<uint32>{ REPLAYFENCE_TYPE_PENDING_FLUSH,
                                              REPLAYFENCE_TYPE_QUERY }));
   // A pending flush has no sequence to compare yet, so it blocks the query however often the
   // queue is drained.
   ReplayFenceHasNextPassed();
   EXPECT_TRUE(gReadbacks.empty());

   // Issues the flush and turns the pending entry into a render fence with sequence 1. The query
   // still waits after that, until passedUpTo reaches 1.
   ReplayFence_FlushIdle();
   EXPECT_EQ(Fakes().Flushes(), 1u);
   ReplayFence_FlushIdle();                    /* nothing pending: no flush */
   EXPECT_EQ(Fakes().Flushes(), 1u);
   ReplayFenceHasNextPassed();
   EXPECT_TRUE(gReadbacks.empty());

   Fakes().passedUpTo = 1;
   ReplayFenceHasNextPassed();
   ASSERT_EQ(Fakes().queryResults.count(12), 1u);
   EXPECT_EQ(Fakes().queryResults[12][0], 0x42);
   // Index 87 is the last byte of the result, where the fake readback put its marker.
   EXPECT_EQ(Fakes().queryResults[12][87], 0x5A);
   EXPECT_TRUE(Fakes().published.empty());      /* queries publish no value */
}

TEST_F(ReplayFenceTest, FlushQueriesDeliversAtOnceAndTheDrainRetiresTheEntrySilently)
{
   gQueries[12] = { 0, 1 };
   gQueries[13] = { 0, 2 };
   ReplayFence_InsertQuery(12);
   ReplayFence_InsertQuery(13);
   // Three queries share the one pending flush at the head, since no flush came between them.
   // Query 12 is queued twice to show that both of its entries are handled.
   ReplayFence_InsertQuery(12);

   ReplayFence_FlushQueries(12);
   EXPECT_EQ(gReadbacks, (std::vector<uint32>{ 12, 12 }));
   EXPECT_EQ(Fakes().queryResults.count(12), 1u);
   EXPECT_EQ(Fakes().queryResults.count(13), 0u);
   // The delivered entries become NONE in place instead of being removed, so query 13 keeps its
   // position behind the pending flush.
   EXPECT_EQ(Types(1), (std::vector<uint32>{ REPLAYFENCE_TYPE_PENDING_FLUSH,
                                              REPLAYFENCE_TYPE_NONE, REPLAYFENCE_TYPE_QUERY,
                                              REPLAYFENCE_TYPE_NONE }));

   ReplayFence_FlushIdle();
   Fakes().passedUpTo = 1;
   ReplayFenceHasNextPassed();
   // The drain adds a readback for 13 alone; the two NONE entries retire without asking for query
   // 12 again.
   EXPECT_EQ(gReadbacks, (std::vector<uint32>{ 12, 12, 13 }));
   EXPECT_EQ(ReplayFence_GetQueue(1)->count, 0u);
}

TEST_F(ReplayFenceTest, QueriesWithoutARecordOrASlotDeliverNothing)
{
   gQueries[QEL_REGION_QUERY_SLOTS] = { 0, 1 };    /* a DX id past the region's slots */
   LevelLogCapture log;
   ReplayFence_InsertQuery(77);                    /* destroyed before it passed */
   ReplayFence_InsertQuery(QEL_REGION_QUERY_SLOTS);
   ReplayFence_FlushIdle();
   Fakes().passedUpTo = 1;
   ReplayFenceHasNextPassed();
   log.Stop();
   // Both ids are asked for. Query 77 ends there because the readback fails; the other one is read
   // and then dropped, because its id is one past the last slot.
   EXPECT_EQ(gReadbacks, (std::vector<uint32>{ 77, QEL_REGION_QUERY_SLOTS }));
   EXPECT_TRUE(Fakes().queryResults.empty());
   EXPECT_TRUE(log.Has("ReplayFence: query 4096 has no query slot, result not delivered"))
      << log.All();
   EXPECT_EQ(ReplayFence_GetQueue(1)->count, 0u);
}

TEST_F(ReplayFenceTest, WithoutQueryOperationsNoQueryExists)
{
   ReplayFence_SetQueryOps(nullptr);
   // The query is still queued behind a pending flush. Flushing it turns the entry into NONE even
   // though there was nothing to read.
   ReplayFence_InsertQuery(5);
   ReplayFence_FlushQueries(5);
   EXPECT_TRUE(Fakes().queryResults.empty());
   EXPECT_EQ(Types(1), (std::vector<uint32>{ REPLAYFENCE_TYPE_PENDING_FLUSH,
                                              REPLAYFENCE_TYPE_NONE }));
}

TEST_F(ReplayFenceTest, DeliveredResultsAreLoggedWhenQueryLoggingIsOn)
{
   MemRing ring(1u << 16);
   for (const char *on : { "FALSE", "TRUE" }) {
      Preference_SetString("qelReplay.logQueries", on);
      LoadConfig();
      // Setup runs again in each round so that the changed preference is picked up, and Cleanup at
      // the end of the round matches it.
      QELReplay_Setup(&ring.reader);
      /* The replay delivers its own queries' results; these are the fake's. */
      ReplayFence_SetQueryOps(&kQueryOps);
      // With type 0 the result is logged as an occlusion query, and the first byte 66 is the
      // sample count expected in the line.
      gQueries[4] = { 0, 66 };
      LevelLogCapture log;
      ReplayFence_InsertQuery(4);
      ReplayFence_FlushQueries(4);
      log.Stop();
      EXPECT_EQ(log.Has("occ query 4 samplesRenderer=66"), std::string(on) == "TRUE")
         << log.All();
      // Delivery must not depend on the logging switch.
      EXPECT_EQ(Fakes().queryResults.count(4), 1u);
      QELReplay_Cleanup();
   }
   Preference_Unset("qelReplay.logQueries");
}

/* ---- async readbacks ---- */

TEST_F(ReplayFenceTest, AnAsyncReadbackIsCopiedIntoItsDataBufferWhenItPassed)
{
   QELDataBufferHandle handle = QELDataBufferHandle_Make(QEL_DATA_BUFFER_REGION, 64);
   ReplayFence_InsertAsyncReadback(3, handle, 16);
   EXPECT_TRUE(ReplayFence_IsAsyncReadbackPending(3));
   EXPECT_FALSE(ReplayFence_IsAsyncReadbackPending(4));

   // The buffer is not in readbackPassed yet, so the entry stays and nothing is copied.
   ReplayFenceHasNextPassed();
   EXPECT_TRUE(Fakes().downloads.empty());

   Fakes().readbackPassed.insert(3);
   ReplayFenceHasNextPassed();
   EXPECT_EQ(Fakes().downloads, (std::vector<std::pair<uint32, uint32>>{ { 3, 16 } }));
   EXPECT_EQ(Fakes().bufferLookups,
             (std::vector<std::pair<QELDataBufferHandle, uint64>>{ { handle, 16 } }));
   // The handle's offset is 64 and the size 16, so bytes 64 to 79 are written. Byte 80 must stay
   // 0, which catches a copy that is too long.
   EXPECT_EQ(Fakes().dataBuffer[64], 0xA3);
   EXPECT_EQ(Fakes().dataBuffer[79], 0xA3);
   EXPECT_EQ(Fakes().dataBuffer[80], 0);
   EXPECT_FALSE(ReplayFence_IsAsyncReadbackPending(3));
}

TEST_F(ReplayFenceTest, SyncAsyncReadbackWaitsForEveryReadbackIntoThatBuffer)
{
   ReplayFence_InsertQuery(1);                     /* a pending flush in front */
   ReplayFence_InsertAsyncReadback(5, QELDataBufferHandle_Make(1, 0), 8);
   ReplayFence_InsertAsyncReadback(6, QELDataBufferHandle_Make(1, 8), 8);
   ReplayFence_InsertAsyncReadback(5, QELDataBufferHandle_Make(1, 16), 8);

   ReplayFence_SyncAsyncReadback(5);
   EXPECT_FALSE(ReplayFence_IsAsyncReadbackPending(5));
   // The pending flush in front has to become a fence first, or the wait for the readbacks could
   // never get past it.
   EXPECT_EQ(Fakes().Flushes(), 1u);
   EXPECT_EQ(Fakes().syncs, (std::vector<uint64>{ 1 }));
   /* Buffer 6 lies between the two readbacks into 5, so it was waited for too. */
   EXPECT_EQ(Fakes().readbackSyncs, (std::vector<uint32>{ 5, 6 }));
   // Three downloads but two waits: the wait for buffer 5 also covers the second readback into it.
   EXPECT_EQ(Fakes().downloads.size(), 3u);
   EXPECT_EQ(ReplayFence_GetQueue(1)->count, 0u);
}

/* ---- shared surfaces ---- */

TEST_F(ReplayFenceTest, AQueueTwoValueWaitsForTheSharedSurfaceBeforeIt)
{
   ReplayFence_InsertSharedSurfaceReady(7);
   ReplayFence_InsertValue(2, 9);
   // Value 9 would pass at once on an empty queue 2; here the surface entry in front holds it
   // back.
   ReplayFenceHasNextPassed();
   EXPECT_TRUE(Fakes().published.empty());

   Fakes().surfaceReady.insert(7);
   ReplayFenceHasNextPassed();
   EXPECT_EQ(Fakes().published, (Pubs{ { 2, 9 } }));
   EXPECT_EQ(Fakes().Flushes(), 0u);
}

/* ---- drain all ---- */

TEST_F(ReplayFenceTest, DrainAllEmptiesTheThreeQueues)
{
   ReplayFence_InsertValue(0, 2);
   ReplayFence_InsertAndFlush(4);
   // Leaves a pending flush in queue 1 behind the already flushed fence for 4, so the drain has to
   // flush once more before it can finish.
   ReplayFence_InsertQuery(9);
   ReplayFence_InsertAsyncReadback(1, QELDataBufferHandle_Make(1, 0), 4);
   ReplayFence_InsertSharedSurfaceReady(3);
   ReplayFence_InsertValue(2, 6);

   ReplayFence_DrainAll();
   for (uint32 q = 0; q < REPLAYFENCE_NUM_QUEUES; q++) {
      EXPECT_EQ(ReplayFence_GetQueue(q)->count, 0u) << q;
   }
   EXPECT_FALSE(ReplayFence_HasPendingFlush());
   // The publications come in queue order 0, 1, 2, not in the order of the inserts.
   EXPECT_EQ(Fakes().published, (Pubs{ { 0, 2 }, { 1, 4 }, { 2, 6 } }));
   EXPECT_EQ(Fakes().surfaceSyncs, (std::vector<uint32>{ 3 }));
   EXPECT_EQ(Fakes().readbackSyncs, (std::vector<uint32>{ 1 }));
   EXPECT_EQ(Fakes().passedUpTo, Fakes().lastSeq);
}

/* ---- internal errors ---- */

TEST_F(ReplayFenceDeathTest, BadQueuesAndTypesEndTheProcess)
{
   // Each death statement runs in a child process, so the queues of the test itself stay empty
   // throughout.
   EXPECT_DEATH(ReplayFence_InsertValue(3, 1), "VERIFY .*replayFence.cpp");
   EXPECT_DEATH(ReplayFence_SyncHUX(3, 1), "VERIFY .*replayFence.cpp");
   EXPECT_DEATH(ReplayFence_Push(0, REPLAYFENCE_TYPE_RENDER_FENCE, nullptr), "VERIFY");
   EXPECT_DEATH(ReplayFence_Push(0, 7, nullptr), "VERIFY");
}

TEST_F(ReplayFenceDeathTest, ANonValueEntryOfQueueZeroPanics)
{
   // NONE entries are valid in queue 1, where flushed queries leave them. Queue 0 takes values
   // alone, and the push accepts the entry; it is the drain that panics.
   ReplayFence_Push(0, REPLAYFENCE_TYPE_NONE, nullptr);
   EXPECT_DEATH(ReplayFenceHasNextPassed(), "ReplayFence: Unhandled fence domain=0, type=0");
}

/* ---- the fence commands ---- */

ReplayFifoFence64Cmd Fence64(uint32 queue, uint64 value)
{
   // Zeroed first, so fields that are not set here hold no stray bytes when the handler reads the
   // command.
   ReplayFifoFence64Cmd c = {};
   c.queue = queue;
   c.value = value;
   return c;
}

TEST_F(ReplayFenceTest, InsertFence64OnQueueOneIsInsertFence)
{
   // The largest 32-bit value shows a wrong widening: a sign extension would turn it into
   // 0xFFFFFFFFFFFFFFFF.
   uint32 v32 = 0xFFFFFFFFu;
   EXPECT_EQ(ReplayFifo_CmdInsertFence(&v32, 4), REPLAYFIFO_CMD_DONE);
   std::vector<uint32> byInsertFence = Types(1);
   uint64 widened = Entry(1, 1).payload.value;
   EXPECT_EQ(widened, 0xFFFFFFFFull);

   // Starts the queues afresh so that both commands are compared from an empty queue 1. The fakes
   // are not reset, which is why two flushes are counted at the end.
   ReplayFence_Init();
   ReplayFifoFence64Cmd c = Fence64(1, 0xFFFFFFFFull);
   EXPECT_EQ(ReplayFifo_CmdSandboxInsertFence64(&c, 16), REPLAYFIFO_CMD_DONE);
   EXPECT_EQ(Types(1), byInsertFence);
   EXPECT_EQ(Entry(1, 1).payload.value, widened);
   EXPECT_EQ(Fakes().Flushes(), 2u);
}

TEST_F(ReplayFenceTest, InsertFence64OnOtherQueuesQueuesOnlyTheValue)
{
   for (uint32 queue : { 0u, 2u }) {
      // A value above 32 bits; the expected entry is the value alone, with no fence in front.
      ReplayFifoFence64Cmd c = Fence64(queue, 1ull << 40);
      EXPECT_EQ(ReplayFifo_CmdSandboxInsertFence64(&c, 16), REPLAYFIFO_CMD_DONE);
      EXPECT_EQ(Types(queue), (std::vector<uint32>{ REPLAYFENCE_TYPE_VALUE }));
   }
   EXPECT_EQ(Fakes().Flushes(), 0u);
   EXPECT_FALSE(ReplayFence_HasPendingFlush());
   EXPECT_EQ(ReplayFence_GetQueue(1)->count, 0u);
}

TEST_F(ReplayFenceTest, SyncCommandsWaitOnTheirQueue)
{
   uint32 v = 3;
   ReplayFifo_CmdInsertFence(&v, 4);
   EXPECT_EQ(ReplayFifo_CmdSyncFence(&v, 4), REPLAYFIFO_CMD_DONE);
   EXPECT_EQ(Fakes().published, (Pubs{ { 1, 3 } }));

   ReplayFifoFence64Cmd c = Fence64(0, 8);
   ReplayFifo_CmdSandboxInsertFence64(&c, 16);
   EXPECT_EQ(ReplayFifo_CmdSandboxSyncFence64(&c, 16), REPLAYFIFO_CMD_DONE);
   EXPECT_EQ(Fakes().published.back(), (std::pair<uint32, uint64>{ 0, 8 }));
}

TEST_F(ReplayFenceTest, AQueueNumberAboveTwoIsRefusedBeforeAnyQueueIsTouched)
{
   // 3 is the first number out of range. The other two are negative when read as signed, so a
   // signed comparison with the upper limit would let them through.
   for (uint32 queue : { 3u, 0x80000000u, 0xFFFFFFFFu }) {
      for (auto handler : { ReplayFifo_CmdSandboxInsertFence64,
                            ReplayFifo_CmdSandboxSyncFence64 }) {
         // Clears the panic action of the previous round, so the check below cannot succeed on an
         // old one.
         QELThread_TakeSVGAActions();
         LevelLogCapture log;
         ReplayFifoFence64Cmd c = Fence64(queue, 5);
         EXPECT_EQ(handler(&c, 16), REPLAYFIFO_CMD_FAILED);
         log.Stop();
         // The two counts are added so that one check serves both handlers; the sum of 1 means one
         // message per refused command.
         EXPECT_EQ(log.Lines("ReplayFifo: SandboxInsertFence64: fence queue").size() +
                      log.Lines("ReplayFifo: SandboxSyncFence64: fence queue").size(),
                   1u)
            << log.All();
         /* The guest-error path: the panic action is posted. */
         EXPECT_NE(QELThread_TakeSVGAActions() & QEL_ACTION_BIT(QEL_Action_QSVGA_ErrorPanic),
                   0u);
      }
   }
   for (uint32 q = 0; q < REPLAYFENCE_NUM_QUEUES; q++) {
      EXPECT_EQ(ReplayFence_GetQueue(q)->count, 0u);
   }
   EXPECT_EQ(Fakes().Flushes(), 0u);
   EXPECT_FALSE(ReplayFence_HasPendingFlush());
}

} // namespace
