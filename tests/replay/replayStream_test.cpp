/*
 * The replay over the real FIFO A of a region that a host peer in this
 * process writes: payloads that arrive after their header, a record that
 * does not fit into the ring when it is written, and the lost-renderer
 * byte.
 */
#include "role/replay/qelSandbox/qelSandboxComm.h"
#include "tests/replay/replayTestEnv.h"
#include "tools/hostpeer/hostPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

constexpr uint32 kBigId = 1100;                    /* slot 143 */
constexpr uint32 kBigSlot = kBigId - 957;
constexpr uint32 kBigWords = QELREPLAY_MAX_PAYLOAD_WORDS;
constexpr uint32 kBigBytes = 4 * kBigWords;

/* Payload words of record n: n in the first, then n * 65536 + i. */
std::vector<uint32>
BigPayload(uint32 n)
{
   std::vector<uint32> words(kBigWords);
   words[0] = n;
   for (uint32 i = 1; i < kBigWords; i++) {
      words[i] = n * 65536u + i;
   }
   return words;
}

struct BigCheck {
   uint32 next = 0;     /* the record number expected next */
   uint32 bad = 0;      /* records whose payload was not as written */
};

BigCheck gBig;

uint32
CheckBigRecord(const void *payload, uint32 bytes)
{
   const uint32 *w = (const uint32 *)payload;
   if (bytes != kBigBytes || w[0] != gBig.next || BigPayload(gBig.next) !=
       std::vector<uint32>(w, w + kBigWords)) {
      gBig.bad++;
   }
   gBig.next++;
   return REPLAYFIFO_CMD_DONE;
}

class ReplayStreamTest : public SVGAThreadEnv {
protected:
   void SetUp() override
   {
      SVGAThreadEnv::SetUp();
      peer = std::make_unique<HostPeer>();
      ASSERT_TRUE(peer->Ok()) << peer->Error();
      peer->SetHostPhase(1);
      {
         LevelLogCapture quiet;
         ASSERT_TRUE(QELSandboxComm_PowerOn(0, peer->TakeRendererFd(), FALSE));
      }
      QELReplay_Setup(QELSandboxComm_GetCmdFifo());
      gBig = BigCheck();
   }

   void TearDown() override
   {
      QELReplay_Cleanup();
      {
         LevelLogCapture quiet;
         QELSandboxComm_PowerOff();
      }
      peer.reset();
      SVGAThreadEnv::TearDown();
   }

   /* Replays until count records reached the big handler; FALSE after 60 s. */
   bool ReplayUntil(uint32 count)
   {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (gBig.next < count) {
         if (std::chrono::steady_clock::now() > deadline) {
            return false;
         }
         if (ReplayFifo_CmdFifoAvailable() < 8) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
         }
         ReplayFifo_Run();
         EXPECT_EQ(QELThread_TakeSVGAActions(), 0u);
      }
      return true;
   }

   std::unique_ptr<HostPeer> peer;
};

TEST_F(ReplayStreamTest, ARecordLargerThanTheFreeRingIsReadWhole)
{
   SlotPatch big(kBigSlot, CheckBigRecord);

   /* Fill the ring until the next record no longer fits. */
   const uint64 recordBytes = 8 + kBigBytes;
   uint32 queued = 0;
   while (QEL_REGION_FIFO_A_SIZE - 1 - peer->FifoAPending() >= recordBytes) {
      std::vector<uint32> p = BigPayload(queued);
      ASSERT_TRUE(peer->WriteRecord(kBigId, kBigWords, p.data(), kBigBytes, 10000));
      queued++;
   }
   uint64 freeBytes = QEL_REGION_FIFO_A_SIZE - 1 - peer->FifoAPending();
   ASSERT_LT(freeBytes, recordBytes);
   ASSERT_GT(peer->FifoAPending(), QEL_REGION_FIFO_A_SIZE * 3 / 4);

   /* The host writes two more records in parts as the renderer frees room. */
   const uint32 total = queued + 2;
   bool written = false;
   std::thread host([&] {
      bool ok = true;
      for (uint32 n = queued; n < total && ok; n++) {
         std::vector<uint32> p = BigPayload(n);
         ok = peer->WriteRecord(kBigId, kBigWords, p.data(), kBigBytes, 60000);
      }
      written = ok;
   });
   bool replayed = ReplayUntil(total);
   host.join();
   ASSERT_TRUE(written);
   ASSERT_TRUE(replayed) << gBig.next << " of " << total;
   EXPECT_EQ(gBig.bad, 0u);
   EXPECT_EQ(ReplayFifo_CommandCount(), (uint64)total);
   EXPECT_EQ(ReplayFifo_CmdFifoAvailable(), 0u);
}

TEST_F(ReplayStreamTest, APayloadWrittenAfterItsHeaderIsWaitedFor)
{
   SlotPatch big(kBigSlot, CheckBigRecord);
   std::vector<uint32> p = BigPayload(0);
   const uint8 *bytes = (const uint8 *)p.data();

   std::thread host([&] {
      QELReplayCmdHeader header = { kBigId, kBigWords };
      peer->WriteFifoA(&header, sizeof header);
      peer->WriteFifoA(bytes, 100);
      for (uint32 done = 100; done < kBigBytes;) {
         std::this_thread::sleep_for(std::chrono::milliseconds(5));
         uint32 n = std::min(kBigBytes - done, 20000u);
         peer->WriteFifoA(bytes + done, n);
         done += n;
      }
   });
   while (ReplayFifo_CmdFifoAvailable() < 8) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
   }
   /* One pass: the loop waits inside the record until it is complete. */
   ReplayFifo_Run();
   host.join();
   EXPECT_EQ(gBig.next, 1u);
   EXPECT_EQ(gBig.bad, 0u);
   EXPECT_EQ(ReplayFifo_CmdFifoAvailable(), 0u);
}

TEST_F(ReplayStreamTest, NothingIsReadOnceTheRendererIsLost)
{
   SlotPatch big(kBigSlot, CheckBigRecord);
   std::vector<uint32> p = BigPayload(0);
   ASSERT_TRUE(peer->WriteRecord(kBigId, kBigWords, p.data(), kBigBytes, 10000));

   QELSharedRegion *region = QELSandboxComm_GetRegion();
   region->rendererLost = 1;
   ReplayFifo_Run();
   EXPECT_EQ(ReplayFifo_CmdFifoAvailable(), 8u + kBigBytes);
   EXPECT_EQ(ReplayFifo_CommandCount(), 0u);

   region->rendererLost = 0;
   ReplayFifo_Run();
   EXPECT_EQ(gBig.next, 1u);
   EXPECT_EQ(ReplayFifo_CmdFifoAvailable(), 0u);
}

TEST_F(ReplayStreamTest, AFailedRecordKeepsTheFencesBehindItUnpublished)
{
   uint32 fence32 = 7;
   struct { uint32 queue, unused; uint64 value; } fence64 = { 1, 0, 8 };
   ASSERT_TRUE(peer->WriteRecord(1305, 0, nullptr, 0, 10000));
   ASSERT_TRUE(peer->WriteRecord(0, QELREPLAY_CONTROL_INSERT_FENCE, &fence32, 4, 10000));
   ASSERT_TRUE(peer->WriteRecord(0, QELREPLAY_SANDBOX_INSERT_FENCE_64, &fence64, 16, 10000));

   ReplayFifo_Run();
   EXPECT_EQ(QELThread_TakeSVGAActions(), QEL_ACTION_BIT(QEL_Action_QSVGA_ErrorPanic));
   /* Neither fence record was read, and nothing was published. */
   EXPECT_EQ(ReplayFifo_CmdFifoAvailable(), (8u + 4u) + (8u + 16u));
   for (uint32 q = 0; q < 3; q++) {
      EXPECT_EQ(peer->Region()->publishedFence[q], 0u) << q;
   }
   /* On the svga thread the pending action ends the process first. */
   QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_QSVGA_ErrorPanic), TRUE);
   EXPECT_DEATH(DriveReplay(), "PANIC: SVGA Error Panic");
}

} // namespace
