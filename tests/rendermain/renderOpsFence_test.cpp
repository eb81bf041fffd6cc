/*
 * The layer's fence ring over the test renderer's backend fences.
 */
#include "renderTestEnv.h"

#include "renderers/qelRenderOpsState.h"

#include "main/qelThread.h"
#include "public/qelRenderOpsFence.h"

#include <thread>

using namespace rmtest;

namespace {

constexpr uint32 kDrainFences = QEL_ACTION_BIT(QEL_Action_DrainFences);
constexpr uint32 kNotifyFlush = QEL_ACTION_BIT(QEL_Action_NotifyRenderOpsFlush);

// A reference to the layer's live state, not a copy: each call that inserts or retires a fence
// changes what the next read returns.
const QELRenderOpsFenceQueue &Queue()
{
   return qelRenderOpsState.fenceQueue;
}

// The rules that hold between calls. The tail follows from head and count; head and tail are equal
// both when the ring is empty and when it is full, so only the count tells the two apart. Pending
// sequences have no gaps: with retiredSeq 5 and count 3 they are 6, 7 and 8, and lastSeq is 8.
void ExpectConsistent()
{
   const QELRenderOpsFenceQueue &q = Queue();
   EXPECT_LE(q.count, QELRENDEROPS_FENCE_RING);
   EXPECT_EQ(q.tail, (q.head + q.count) % QELRENDEROPS_FENCE_RING);
   EXPECT_EQ(q.lastSeq, q.retiredSeq + q.count);
}

class RenderOpsFences : public RenderEnv {
protected:
   void PowerOnWith(TestRendererFenceMode mode, uint64 delayUS = 0)
   {
      TestRendererSettings s;
      s.fenceMode = mode;
      s.fenceDelayUS = delayUS;
      TestRenderer_Configure(s);
      Start();
      ASSERT_TRUE(RenderMain_PowerOn());
      Rec().Clear();
      // Configured once more after power-on. From here the tests number backend fences from 1, so
      // TestRenderer_ReleaseFences(1) releases the first one they insert.
      TestRenderer_Configure(s);
      // The tests compare sequences relative to this value and need not assume that the layer
      // starts at 0.
      baseSeq = Queue().lastSeq;
   }
   // All fence numbers are released before the base class powers off; in Released mode a sync on
   // an unreleased fence would not return.
   void TearDown() override
   {
      /* Let the power-off's full sync through. */
      TestRenderer_ReleaseFences(~0ull);
      RenderEnv::TearDown();
   }
   uint64 baseSeq = 0;
};

TEST_F(RenderOpsFences, FullRingWaitsForTheOldestFirst)
{
   PowerOnWith(TestRendererFences_Released);
   // Filling the ring to its last entry needs no backend wait; slot 5, checked below, counts those
   // waits.
   for (uint32 i = 1; i <= QELRENDEROPS_FENCE_RING; i++) {
      EXPECT_EQ(QELRenderOps_InsertFenceAndFlush(), baseSeq + i);
   }
   EXPECT_EQ(Queue().count, QELRENDEROPS_FENCE_RING);
   EXPECT_EQ(TestRenderer_SlotCalls(5), 0u);

   /* Only the oldest backend fence may be waited for. */
   TestRenderer_ReleaseFences(1);
   // With the ring full, the insert must first retire one entry. Only fence 1 is released, so
   // waiting for a newer one would hang. Retiring one and adding one leaves the count at the ring
   // size.
   EXPECT_EQ(QELRenderOps_InsertFenceAndFlush(), baseSeq + QELRENDEROPS_FENCE_RING + 1);
   EXPECT_EQ(TestRenderer_SlotCalls(5), 1u);
   EXPECT_EQ(Queue().count, QELRENDEROPS_FENCE_RING);
   EXPECT_EQ(Queue().retiredSeq, baseSeq + 1);
   EXPECT_TRUE(QELRenderOps_HasFencePassed(baseSeq + 1));
   EXPECT_FALSE(QELRenderOps_HasFencePassed(baseSeq + 2));
   ExpectConsistent();
}

TEST_F(RenderOpsFences, TheFullRingWaitsUntilTheOldestIsReleased)
{
   PowerOnWith(TestRendererFences_Released);
   for (uint32 i = 0; i < QELRENDEROPS_FENCE_RING; i++) {
      QELRenderOps_InsertFenceAndFlush();
   }
   std::atomic<bool> inserted{ false };
   std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // After 20 ms the insert must still be blocked, because the fence it waits for is released
      // only on the next line.
      EXPECT_FALSE(inserted.load());
      TestRenderer_ReleaseFences(1);
   });
   QELRenderOps_InsertFenceAndFlush();
   inserted = true;
   releaser.join();
   EXPECT_EQ(Queue().retiredSeq, baseSeq + 1);
}

TEST_F(RenderOpsFences, SequencesStayContiguousAcrossTheWrap)
{
   PowerOnWith(TestRendererFences_Immediate);
   uint64 expected = baseSeq;
   // Round 0 leaves 50 fences pending, round 1 empties the ring and round 2 retires nothing by
   // itself, so the next round starts on top of what remains.
   for (uint32 round = 0; round < 7; round++) {
      /* 100 at a time, retired in varying ways, wraps the ring twice. */
      for (uint32 i = 0; i < 100; i++) {
         ASSERT_EQ(QELRenderOps_InsertFenceAndFlush(), ++expected);
         ExpectConsistent();
      }
      switch (round % 3) {
      case 0:
         QELRenderOps_SyncToFence(expected - 50);
         EXPECT_EQ(Queue().retiredSeq, expected - 50);
         break;
      case 1:
         // Asking about the newest fence retires it and all older ones, so a check that passes
         // changes the queue.
         EXPECT_TRUE(QELRenderOps_HasFencePassed(expected));
         EXPECT_EQ(Queue().count, 0u);
         break;
      default:
         break;
      }
      ExpectConsistent();
   }
   EXPECT_EQ(QELRenderOps_GetNextFenceSeq(), expected + 1);
   // More fences retired than the ring has entries proves that the indexes did wrap.
   EXPECT_GT(Queue().retiredSeq, QELRENDEROPS_FENCE_RING);
}

TEST_F(RenderOpsFences, EveryInsertPostsTheFlushNotification)
{
   PowerOnWith(TestRendererFences_Immediate);
   for (int i = 0; i < 5; i++) {
      QELRenderOps_InsertFenceAndFlush();
   }
   EXPECT_EQ(Rec().Posts(kNotifyFlush), 5);
   /* The sync of the next sequence inserts one more. */
   QELRenderOps_SyncToFence(QELRenderOps_GetNextFenceSeq());
   EXPECT_EQ(Rec().Posts(kNotifyFlush), 6);
   EXPECT_EQ(Queue().count, 0u);
}

TEST_F(RenderOpsFences, SyncToTheNextSequenceInsertsAndEmptiesTheRing)
{
   PowerOnWith(TestRendererFences_Immediate);
   QELRenderOps_InsertFenceAndFlush();
   QELRenderOps_InsertFenceAndFlush();
   uint64 next = Queue().lastSeq + 1;
   // The next sequence has no fence yet, so the sync inserts one and waits for it: two inserts
   // before and this one make the three that slot 4 counts.
   QELRenderOps_SyncToFence(next);
   EXPECT_EQ(Queue().lastSeq, next);
   EXPECT_EQ(Queue().retiredSeq, next);
   EXPECT_EQ(Queue().count, 0u);
   EXPECT_EQ(TestRenderer_SlotCalls(4), 3u);
}

TEST_F(RenderOpsFences, PassedTestsNeverWait)
{
   PowerOnWith(TestRendererFences_Released);
   EXPECT_TRUE(QELRenderOps_HasFencePassed(0));
   EXPECT_TRUE(QELRenderOps_HasFencePassed(baseSeq));
   uint64 seq = QELRenderOps_InsertFenceAndFlush();
   EXPECT_FALSE(QELRenderOps_HasFencePassed(seq));
   // The next sequence, not inserted yet, is a valid question: the answer is no, and no fence is
   // inserted for it.
   EXPECT_FALSE(QELRenderOps_HasFencePassed(seq + 1));
   QELRenderOps_Poll();
   EXPECT_EQ(TestRenderer_SlotCalls(5), 0u);
   TestRenderer_ReleaseFences(TestRenderer_LastFence());
   EXPECT_TRUE(QELRenderOps_HasFencePassed(seq));
}

/* An action on a fence is posted once, whichever path retires the fence. */
enum RetirePath { kBySync, kByCheck, kByPoll, kByFullRing };

class RenderOpsFenceActions : public RenderOpsFences,
                              public testing::WithParamInterface<RetirePath> {};

TEST_P(RenderOpsFenceActions, DrainFencesIsPostedExactlyOnce)
{
   PowerOnWith(TestRendererFences_Released);
   // Queued actions go with the next fence inserted, here seq, and then the queue is empty; the
   // fence after it carries none.
   QELRenderOps_QueueActionOnNextFence(kDrainFences);
   uint64 seq = QELRenderOps_InsertFenceAndFlush();
   uint64 plain = QELRenderOps_InsertFenceAndFlush();
   EXPECT_EQ(Queue().actionFences, 1u);
   EXPECT_EQ(Queue().nextActions, 0u);
   EXPECT_TRUE(QELRenderOps_IsPollingNeeded());
   EXPECT_EQ(Rec().Posts(kDrainFences), 0);

   // Both fences are released first, so none of the four paths has to block.
   TestRenderer_ReleaseFences(TestRenderer_LastFence());
   switch (GetParam()) {
   case kBySync:
      // Syncs to the later fence, so the one with the action is retired on the way.
      QELRenderOps_SyncToFence(plain);
      break;
   case kByCheck:
      EXPECT_TRUE(QELRenderOps_HasFencePassed(seq));
      break;
   case kByPoll:
      QELRenderOps_Poll();
      break;
   case kByFullRing:
      // Two entries are pending already. Ring size minus two inserts fill the ring, and the last
      // one retires the oldest, which is the fence with the action.
      for (uint32 i = 0; i < QELRENDEROPS_FENCE_RING - 1; i++) {
         QELRenderOps_InsertFenceAndFlush();
      }
      break;
   }
   EXPECT_EQ(Rec().Posts(kDrainFences), 1);
   EXPECT_EQ(Queue().actionFences, 0u);
   EXPECT_FALSE(QELRenderOps_IsPollingNeeded());

   /* Nothing retires it again. */
   TestRenderer_ReleaseFences(TestRenderer_LastFence());
   // The full-ring path has inserted more fences since the first release, so they are released
   // above before this sync retires them all.
   QELRenderOps_SyncToFence(Queue().lastSeq);
   QELRenderOps_Poll();
   EXPECT_EQ(Rec().Posts(kDrainFences), 1);
}

INSTANTIATE_TEST_SUITE_P(Paths, RenderOpsFenceActions,
                         testing::Values(kBySync, kByCheck, kByPoll, kByFullRing));

TEST_F(RenderOpsFences, PollRetiresOnlyWhileActionsArePending)
{
   PowerOnWith(TestRendererFences_Immediate);
   QELRenderOps_InsertFenceAndFlush();
   // No pending entry carries an action, so the poll does not even ask the backend: slot 6 stays
   // at 0 and the passed fence stays in the ring.
   QELRenderOps_Poll();
   EXPECT_EQ(Queue().count, 1u);
   EXPECT_EQ(TestRenderer_SlotCalls(6), 0u);

   QELRenderOps_QueueActionOnNextFence(kDrainFences);
   QELRenderOps_InsertFenceAndFlush();
   QELRenderOps_InsertFenceAndFlush();
   // Three entries are pending, with the action on the second. The poll retires the first two and
   // leaves the third, although that one has passed too.
   QELRenderOps_Poll();
   /* It stops once no pending entry carries actions. */
   EXPECT_EQ(Queue().count, 1u);
   EXPECT_EQ(Rec().Posts(kDrainFences), 1);
}

TEST_F(RenderOpsFences, DelayedFencesPassByThemselves)
{
   PowerOnWith(TestRendererFences_Delayed, 2000);
   uint64 seq = QELRenderOps_InsertFenceAndFlush();
   QELRenderOps_SyncToFence(seq);
   EXPECT_TRUE(QELRenderOps_HasFencePassed(seq));
   // One wait in all: the sync waits for the 2000 microsecond delay, and the check after it finds
   // the fence already retired.
   EXPECT_EQ(TestRenderer_SlotCalls(5), 1u);
}

TEST_F(RenderOpsFences, PollingIsNotNeededWhenTheRendererReportsFences)
{
   TestRendererSettings s;
   // The capability is added to the defaults before power-on, which PowerOnWith has no parameter
   // for.
   s.capBits = TEST_RENDERER_DEFAULT_CAPS | (1u << QEL_CAP_FENCE_NOTIFY);
   s.fenceMode = TestRendererFences_Released;
   TestRenderer_Configure(s);
   Start();
   ASSERT_TRUE(RenderMain_PowerOn());
   QELRenderOps_QueueActionOnNextFence(kDrainFences);
   QELRenderOps_InsertFenceAndFlush();
   // The action is still tracked on its fence; only the need to poll for it goes away.
   EXPECT_EQ(Queue().actionFences, 1u);
   EXPECT_FALSE(QELRenderOps_IsPollingNeeded());
}

TEST_F(RenderOpsFences, SequencesPastTheRingAreRefused)
{
   PowerOnWith(TestRendererFences_Immediate);
   uint64 last = QELRenderOps_InsertFenceAndFlush();
   // One past the last sequence is allowed, as the sync then inserts it; two past could not be
   // reached by a single insert and is refused.
   EXPECT_DEATH(QELRenderOps_SyncToFence(last + 2), "VERIFY .*qelRenderOpsFence.cpp");
   EXPECT_DEATH(QELRenderOps_HasFencePassed(last + 2), "ASSERT .*qelRenderOpsFence.cpp");
   // Not every action may ride on a fence: the recording action is refused, while the drain action
   // is accepted in the tests above.
   EXPECT_DEATH(QELRenderOps_QueueActionOnNextFence(QEL_ACTION_BIT(QEL_Action_Recording)),
                "ASSERT");
}

}  // namespace
