/*
 * Fences end to end: the host peer writes fence commands into FIFO A of
 * renderjail-test, whose test renderer lets a backend fence pass only once
 * the test has released it (the release file holds the last released
 * fence), and reads the published values at 0x30, 0x38 and 0x40 and the
 * notifications the renderer raises.
 *
 * Backend fences are numbered 1, 2, 3, ... in the order of the renderer's
 * flushes, so a test that releases exactly fence n also proves how many
 * flushes were made before.
 */
#include "public/qelReplayProtocol.h"
#include "role/replay/replayFenceCmds.h"
#include "tools/session/hostSession.h"
#include "tools/hostpeer/hostPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kTimeoutMs = 20000;
/* How long a record that must not be taken is watched. */
constexpr int kHoldMs = 200;

constexpr uint32 kDrainFencesBit = 1u << 2;   /* HUXSignal_DrainFences */
constexpr uint32 kSurfaceReadyBit = 1u << 1;  /* HUXSignal_SurfaceReady */

using hostsession::WaitUntil;

/* renderjail-test under the host peer, its fences held until released. */
class FenceSession : public testing::Test {
protected:
   void SetUp() override
   {
      releaseFile = session.workDir + "/released";
      Release(0);
      peer.SetEnv("RJ_TEST_RENDERER_FENCES", "release:" + releaseFile);
      ASSERT_TRUE(session.StartSession(hostsession::kTestProgram, {}, kTimeoutMs))
         << session.Failure();
   }

   void TearDown() override
   {
      if (peer.ChildRunning()) {
         Release(1u << 30);
      }
      session.ExitInOrder(kTimeoutMs);
   }

   /* Ends the session; the renderer's exit status (128 + signal when killed). */
   int Finish() { return session.Finish(kTimeoutMs); }

   /* The power-off waits for a last flush of its own: everything is released. */
   int ExitInOrder()
   {
      Release(1u << 30);
      return session.ExitInOrder(kTimeoutMs);
   }

   void Release(uint64 upTo)
   {
      std::string tmp = releaseFile + ".new";
      std::ofstream(tmp) << upTo << "\n";
      ASSERT_EQ(rename(tmp.c_str(), releaseFile.c_str()), 0);
   }

   void InsertFence(uint32 value) { Control(QELREPLAY_CONTROL_INSERT_FENCE, &value, 4); }
   void SyncFence(uint32 value) { Control(QELREPLAY_CONTROL_SYNC_FENCE, &value, 4); }
   void Fence64(uint32 command, uint32 queue, uint64 value)
   {
      ReplayFifoFence64Cmd cmd = {};
      cmd.queue = queue;
      cmd.value = value;
      Control(command, &cmd, sizeof cmd);
   }
   void Control(uint32 n, const void *payload, uint32 bytes)
   {
      ASSERT_TRUE(session.Control(n, payload, bytes, kTimeoutMs));
   }

   uint64 Published(uint32 queue) const { return session.Published(queue); }
   bool WaitPublished(uint32 queue, uint64 value) { return session.WaitPublished(queue, value); }

   size_t NotificationsWith(uint32 bits)
   {
      size_t n = 0;
      for (const HostPeerNotification &note : peer.Notifications()) {
         n += (note.bits & bits) != 0;
      }
      return n;
   }

   std::string Messages() { return peer.LogText(); }

   hostsession::HostSession session{ HostPeerOptions(), "rj-fences" };
   HostPeer &peer = session.peer;
   std::string releaseFile;
};

TEST_F(FenceSession, InsertFenceIsPublishedOnceItsFencePassedWithOneNotification)
{
   InsertFence(5);
   ASSERT_TRUE(peer.WaitFifoAEmpty(kTimeoutMs));
   std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs));
   EXPECT_EQ(Published(1), 0u);
   EXPECT_EQ(NotificationsWith(kDrainFencesBit), 0u);

   Release(1);
   ASSERT_TRUE(WaitPublished(1, 5)) << Messages();
   ASSERT_TRUE(peer.WaitForSignals(kDrainFencesBit | 1u, kTimeoutMs));
   std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs));
   EXPECT_EQ(NotificationsWith(kDrainFencesBit), 1u);
   EXPECT_EQ(Published(0), 0u);
   EXPECT_EQ(Published(2), 0u);
   EXPECT_EQ(ExitInOrder(), 0) << peer.Output();
}

TEST_F(FenceSession, QueuesZeroAndTwoPublishWithoutAFlush)
{
   /* Only backend fence 1 ever passes: it must be InsertFence's. */
   Release(1);
   Fence64(QELREPLAY_SANDBOX_INSERT_FENCE_64, 0, 3);
   Fence64(QELREPLAY_SANDBOX_INSERT_FENCE_64, 0, 4);
   ASSERT_TRUE(WaitPublished(0, 4)) << Messages();
   std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs));
   EXPECT_EQ(NotificationsWith(kDrainFencesBit | kSurfaceReadyBit), 0u);

   Fence64(QELREPLAY_SANDBOX_INSERT_FENCE_64, 2, 1ull << 40);
   ASSERT_TRUE(WaitPublished(2, 1ull << 40)) << Messages();
   ASSERT_TRUE(peer.WaitForSignals(kSurfaceReadyBit, kTimeoutMs));
   EXPECT_EQ(NotificationsWith(kDrainFencesBit), 0u);

   InsertFence(1);
   EXPECT_TRUE(WaitPublished(1, 1)) << "a fence queue 0 or 2 flushed";
   EXPECT_EQ(Published(0), 4u);
   EXPECT_EQ(ExitInOrder(), 0) << peer.Output();
}

TEST_F(FenceSession, SyncFenceHoldsTheNextRecordUntilTheFencePasses)
{
   InsertFence(7);              /* backend fence 1 */
   SyncFence(7);                /* flushes again: fence 2, then waits for 1 */
   InsertFence(8);
   const uint64 recordBytes = sizeof(QELReplayCmdHeader) + 4;
   ASSERT_TRUE(WaitUntil([&] { return peer.FifoAPending() == recordBytes; }));
   std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs));
   EXPECT_EQ(peer.FifoAPending(), recordBytes);
   EXPECT_EQ(Published(1), 0u);

   Release(1);
   ASSERT_TRUE(WaitPublished(1, 7)) << Messages();
   ASSERT_TRUE(peer.WaitFifoAEmpty(kTimeoutMs));
   Release(3);                  /* InsertFence 8 made fence 3 */
   ASSERT_TRUE(WaitPublished(1, 8)) << Messages();

   /* A sync to a value that passed does not flush: InsertFence 9 is fence 4. */
   SyncFence(8);
   InsertFence(9);
   Release(4);
   EXPECT_TRUE(WaitPublished(1, 9)) << Messages();
   EXPECT_EQ(ExitInOrder(), 0) << peer.Output();
}

TEST_F(FenceSession, The257thEntryOfAFullQueueWaitsForTheOldest)
{
   /* 128 fences held back fill queue 1 with a render fence and a value each. */
   for (uint32 v = 1; v <= 128; v++) {
      InsertFence(v);
   }
   InsertFence(129);
   const uint64 recordBytes = sizeof(QELReplayCmdHeader) + 4;
   InsertFence(130);
   ASSERT_TRUE(WaitUntil([&] { return peer.FifoAPending() == recordBytes; })) << Messages();
   std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs));
   EXPECT_EQ(peer.FifoAPending(), recordBytes);
   EXPECT_EQ(Published(1), 0u);

   /* The oldest fence frees room for 129; 130 then waits for fence 2. */
   Release(1);
   ASSERT_TRUE(WaitPublished(1, 1)) << Messages();
   ASSERT_TRUE(peer.WaitFifoAEmpty(kTimeoutMs));
   std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs / 2));
   EXPECT_EQ(Published(1), 1u);

   Release(1000);
   EXPECT_TRUE(WaitPublished(1, 130)) << Messages();
   EXPECT_EQ(ExitInOrder(), 0) << peer.Output();
}

TEST_F(FenceSession, AValueThatDoesNotGrowIsNotPublished)
{
   Release(1000);
   InsertFence(5);
   ASSERT_TRUE(WaitPublished(1, 5)) << Messages();
   InsertFence(5);
   InsertFence(3);
   ASSERT_TRUE(peer.WaitForLog("ReplayFence: queue 1: fence value 3 is not above 5, not published",
                               kTimeoutMs))
      << Messages();
   EXPECT_EQ(peer.CountLog("ReplayFence: queue 1: fence value 5 is not above 5, not published"),
             1u);
   EXPECT_EQ(Published(1), 5u);
   InsertFence(6);
   EXPECT_TRUE(WaitPublished(1, 6)) << Messages();
   EXPECT_EQ(ExitInOrder(), 0) << peer.Output();
}

/* A queue number above 2 ends the process through the guest-error path. */
struct BadQueueCase {
   const char *name;
   uint32 command;
   uint32 queue;
};

class FenceBadQueue : public FenceSession, public testing::WithParamInterface<BadQueueCase> {};

TEST_P(FenceBadQueue, IsRefusedAndNothingIsPublished)
{
   const BadQueueCase &c = GetParam();
   Release(1000);
   InsertFence(1);
   Fence64(QELREPLAY_SANDBOX_INSERT_FENCE_64, 0, 2);
   ASSERT_TRUE(WaitPublished(1, 1) && WaitPublished(0, 2)) << Messages();

   Fence64(c.command, c.queue, 9);
   InsertFence(9);
   EXPECT_NE(Finish(), 0);
   std::string name = c.command == QELREPLAY_SANDBOX_INSERT_FENCE_64 ? "SandboxInsertFence64"
                                                                     : "SandboxSyncFence64";
   std::string all = Messages();
   EXPECT_NE(all.find("ReplayFifo: " + name + ": fence queue " + std::to_string(c.queue) +
                      " does not exist"),
             std::string::npos)
      << all;
   EXPECT_NE(all.find("ReplayFifo: Control command failed: (" + std::to_string(c.command) +
                      ") " + name),
             std::string::npos)
      << all;
   EXPECT_NE(all.find("SVGA Error Panic"), std::string::npos) << all;
   EXPECT_EQ(Published(0), 2u);
   EXPECT_EQ(Published(1), 1u);
   EXPECT_EQ(Published(2), 0u);
}

INSTANTIATE_TEST_SUITE_P(
   Commands, FenceBadQueue,
   testing::Values(BadQueueCase{ "Insert3", QELREPLAY_SANDBOX_INSERT_FENCE_64, 3 },
                   BadQueueCase{ "SyncHuge", QELREPLAY_SANDBOX_SYNC_FENCE_64, 0xFFFFFFFFu }),
   [](const testing::TestParamInfo<BadQueueCase> &i) { return std::string(i.param.name); });

TEST_F(FenceSession, AFailedRecordLeavesTheFencesBehindItUnpublished)
{
   Release(1000);
   InsertFence(1);
   ASSERT_TRUE(WaitPublished(1, 1)) << Messages();
   Control(6, nullptr, 0);      /* Dead1: an unsupported control command */
   InsertFence(2);
   EXPECT_NE(Finish(), 0);
   std::string all = Messages();
   EXPECT_NE(all.find("ReplayFifo: Control command failed: (6) Dead1"), std::string::npos) << all;
   EXPECT_NE(all.find("SVGA Error Panic"), std::string::npos) << all;
   EXPECT_EQ(Published(1), 1u);
}

} // namespace
