/*
 * The host channel in this process against the host peer: signals to the
 * host and the notification-pending bit, host signals through the sbx
 * thread, data buffers, query results, fences, the adapter LUID, the
 * heartbeat, the lost-renderer report, log forwarding through FIFO B and
 * the host's configuration blob.
 */
#include "role/replay/qelSandbox/qelSandboxComm.h"
#include "role/replay/qelSandbox/qelSandboxCommEnv.h"
#include "role/replay/qelSandbox/qelSandboxLog.h"

#include "main/qelLocks.h"
#include "main/qelThread.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "tests/support/logCapture.h"
#include "tools/hostpeer/hostPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Maps a signal number to its bit in a signal word; number 0 gives the value 1, the
// notification-pending bit.
constexpr uint32 Bit(uint32 n) { return 1u << n; }

class HostChannelTest : public ::testing::Test {
protected:
   // Prepares what the channel expects from the rest of the process. In the threadsafe style a
   // death test's child runs the test again from the top, this set-up included, so region fields a
   // test sets beforehand are set in the child too.
   void SetUp() override
   {
      ::testing::FLAGS_gtest_death_test_style = "threadsafe";
      QELSandboxCommEnv_SetPhaseTimeoutUS(0);
      QELSandboxCommEnv_SetExitRequested(FALSE);
      // TearDown leaves the locks in place, so later tests in the same process find them already
      // there.
      if (!QELLocks_Exist()) {
         QELLocks_Init();
      }
      // Pool data comes before power-on; TearDown undoes the two in the opposite order.
      QELMemMgrInitPoolData();
      QELMemMgr_PowerOn();
      (void)QELThread_TakeSVGAActions();
   }

   // Unwinds in reverse: GL lock, channel, configuration, memory manager. Each step checks first
   // whether there is anything to undo, since a test may have stopped early or never connected.
   void TearDown() override
   {
      // A failed ASSERT returns from the test body before its unlock, which would leave the lock
      // held for the next test.
      if (QELGL_IsLocked()) {
         QELGL_Unlock();
      }
      if (QELSandboxComm_GetRegion() != nullptr) {
         LogCapture quiet;
         QELSandboxComm_PowerOff();
      }
      // PowerOff does not discard the configuration, so it needs its own exit before another
      // connection can load new settings.
      if (QELConfig_IsValid()) {
         QELConfig_Exit();
      }
      QELMemMgr_PowerOff();
      QELMemMgr_Exit();
      (void)QELThread_TakeSVGAActions();
   }

   /* A host peer with the given settings; the renderer side connects. */
   void Connect(const HostPeerOptions &options = HostPeerOptions(),
                const std::vector<std::pair<std::string, std::string>> &settings = {},
                const std::function<void(HostPeer &)> &beforeConnect = nullptr)
   {
      // Assigning a new peer destroys the former one, so a test that connects repeatedly powers
      // the channel off in between.
      peer = std::make_unique<HostPeer>(options);
      ASSERT_TRUE(peer->Ok()) << peer->Error();
      // The renderer takes the settings over while it powers on, so they have to be in place by
      // then.
      for (const auto &kv : settings) {
         peer->SetSetting(kv.first, kv.second);
      }
      // Last chance to edit the region before the renderer's side sees it, used for the FIFO B
      // indices.
      if (beforeConnect) {
         beforeConnect(*peer);
      }
      // PowerOn runs on this same thread, so nothing here could advance the host's phase while it
      // is at work.
      peer->SetHostPhase(1);
      LogCapture quiet;
      ASSERT_TRUE(QELSandboxComm_PowerOn(0, peer->TakeRendererFd(), FALSE)) << quiet.Stop();
      // This is the host's mapping, owned by the peer, so it stays readable after the renderer has
      // powered off.
      region = peer->Region();
   }

   // Looks at the word without clearing it, unlike WaitHostSignals, which takes it.
   uint32 HostSignals() { return __atomic_load_n(&region->hostSignals, __ATOMIC_ACQUIRE); }

   std::unique_ptr<HostPeer> peer;
   QELSharedRegion *region = nullptr;
};

using HostChannelDeathTest = HostChannelTest;

/* ---- signals to the host ---- */

TEST_F(HostChannelTest, SecondSignalRidesOnThePendingNotification)
{
   Connect();
   // The first signal finds bit 0 clear, sets it together with its own bit and notifies. The
   // second finds bit 0 set and just adds its bit, so the word ends at 7 with one notification.
   QELSandboxComm_HUXSignal(HUXSignal_DrainFences);
   QELSandboxComm_HUXSignal(HUXSignal_SurfaceReady);
   EXPECT_EQ(peer->TakeNotificationCount(2000), 1u);
   // Taking the notification does not clear bit 0; that happens when the host takes the word
   // below.
   EXPECT_EQ(peer->TakeNotificationCount(50), 0u);
   EXPECT_EQ(HostSignals(), Bit(HUXSignal_DrainFences) | Bit(HUXSignal_SurfaceReady) | 1u);

   /* Once the host took the word, the next signal notifies again. */
   EXPECT_EQ(peer->WaitHostSignals(0), Bit(2) | Bit(1) | 1u);
   QELSandboxComm_HUXSignal(HUXSignal_LostRenderer);
   EXPECT_EQ(peer->TakeNotificationCount(2000), 1u);
   EXPECT_EQ(HostSignals(), Bit(HUXSignal_LostRenderer) | 1u);
}

TEST_F(HostChannelTest, SignalZeroAlwaysNotifies)
{
   // Signal 0 shares its bit with the pending mark, so the bit cannot tell whether it was sent
   // already. It therefore notifies each time: three signals, three notifications.
   Connect();
   QELSandboxComm_HUXSignal(HUXSignal_ResetRenderer);
   QELSandboxComm_HUXSignal(HUXSignal_Nop);
   QELSandboxComm_HUXSignal(HUXSignal_Nop);
   EXPECT_EQ(peer->TakeNotificationCount(2000), 3u);
   EXPECT_EQ(HostSignals(), Bit(HUXSignal_ResetRenderer) | 1u);
}

TEST_F(HostChannelTest, FlushSendsQuasiSignalsOnlyWhenThereAreAny)
{
   Connect();
   QELGL_Lock();
   QELSandboxComm_FlushQuasiSignals();
   EXPECT_EQ(peer->TakeNotificationCount(50), 0u);

   // Sets the bit the way log forwarding does, without a notification. Flush then finds it, adds
   // bit 0 and notifies.
   __atomic_fetch_or(&region->hostSignals, Bit(HUXQuasiSignal_DrainLogFifo), __ATOMIC_ACQ_REL);
   QELSandboxComm_FlushQuasiSignals();
   EXPECT_EQ(peer->TakeNotificationCount(2000), 1u);
   EXPECT_EQ(HostSignals(), Bit(HUXQuasiSignal_DrainLogFifo) | 1u);
   QELGL_Unlock();
}

TEST_F(HostChannelTest, AdapterLuidIsSentOnlyWhenItChanges)
{
   Connect();
   QELGL_Lock();
   QELSandboxComm_SetAdapterLuid(0x1234);
   EXPECT_EQ(region->adapterLuid, 0x1234u);
   EXPECT_EQ(peer->TakeNotificationCount(2000), 1u);
   // Takes the word, so that the zero checked after the second call shows that an unchanged LUID
   // raises nothing.
   EXPECT_EQ(peer->WaitHostSignals(0), Bit(HUXSignal_NewLuid) | 1u);
   QELSandboxComm_SetAdapterLuid(0x1234);
   EXPECT_EQ(peer->TakeNotificationCount(50), 0u);
   EXPECT_EQ(HostSignals(), 0u);
   QELGL_Unlock();
}

TEST_F(HostChannelTest, SleepingByteAroundTheSleep)
{
   Connect();
   QELSandboxComm_SetSleeping();
   EXPECT_EQ(region->rendererSleeping, 1);
   QELSandboxComm_ClearSleeping();
   EXPECT_EQ(region->rendererSleeping, 0);
}

/* ---- host signals through the sbx thread ---- */

bool
WaitUntil(const std::function<bool()> &done, int timeoutMs = 5000)
{
   // Signals are handled on the sbx thread, so tests poll for its effects every millisecond. The
   // condition is tested before the deadline, so it gets at least one try.
   auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
   while (!done()) {
      if (std::chrono::steady_clock::now() > end) {
         return false;
      }
      std::this_thread::sleep_for(1ms);
   }
   return true;
}

TEST_F(HostChannelTest, WakeUpCopiesTheSequenceAndWakesASleepingRenderer)
{
   Connect();
   ASSERT_TRUE(WaitUntil([] { return QELSandboxComm_SBXThreadState() == QELSBX_THREAD_RUNNING; }));
   uint64 aliveBefore = region->rendererAlive;

   /* Awake: sequences follow, nothing is posted. */
   region->wakeupRequestSeq = 4;
   peer->SignalRenderer(Bit(SBXSignal_Wakeup));
   ASSERT_TRUE(WaitUntil([&] { return region->wakeupAckSeq == 4; }));
   EXPECT_EQ(QELThread_TakeSVGAActions(), 0u);

   region->wakeupRequestSeq = 7;
   // Stands in for SetSleeping. The byte is what decides whether a wake-up posts an action, and
   // the sbx thread clears it again.
   region->rendererSleeping = 1;
   peer->SignalRenderer(Bit(SBXSignal_Wakeup));
   ASSERT_TRUE(WaitUntil([&] { return region->wakeupAckSeq == 7; }));
   // Waited for separately, as the acknowledgement does not by itself show that the action has
   // been posted.
   ASSERT_TRUE(WaitUntil([] { return QELThread_HasPendingActions(); }));
   EXPECT_EQ(region->rendererSleeping, 0);
   EXPECT_EQ(QELThread_TakeSVGAActions(), QEL_ACTION_BIT(QEL_Action_Nop));
   // Two wake-ups were handled, so the counter has risen by at least two.
   EXPECT_GE(region->rendererAlive, aliveBefore + 2);
}

TEST_F(HostChannelTest, WakeUpSequenceMovedBackwardsIsFollowed)
{
   Connect();
   region->wakeupRequestSeq = 3;
   region->wakeupAckSeq = 9;   /* the renderer's field, overwritten by the host */
   // Capturing starts before the signal because the sbx thread writes the line. Checking it right
   // after the acknowledgement relies on the line being logged first.
   LogCapture log;
   peer->SignalRenderer(Bit(SBXSignal_Wakeup));
   ASSERT_TRUE(WaitUntil([&] { return region->wakeupAckSeq == 3; }));
   EXPECT_TRUE(log.Has("QELSandboxComm: wake-up sequence went backwards "
                       "(request=3, acknowledged=9)\n"))
      << log.Stop();
}

TEST_F(HostChannelTest, QuietHostSignalsAndTheFenceDrainRequest)
{
   Connect();
   // Neither of these posts an action, so the one that appears comes from the fence drain request
   // alone.
   peer->SignalRenderer(Bit(SBXSignal_Nop) | Bit(SBXSignal_DumpStats));
   peer->SignalRenderer(Bit(SBXSignal_DrainFences));
   ASSERT_TRUE(WaitUntil([] { return QELThread_HasPendingActions(); }));
   EXPECT_EQ(QELThread_TakeSVGAActions(), QEL_ACTION_BIT(QEL_Action_DrainFences));
   // The thread takes the word when it handles it, so no bit remains.
   EXPECT_EQ(region->sandboxSignals, 0u);
}

/* ---- data buffers ---- */

struct BufferCase {
   const char *name;
   uint32 kind;
   // Given from the end because the length depends on the kind and is known once connected. 16
   // means the last 16 bytes and 0 the first offset past the end.
   int64 fromEnd;          /* offset = buffer length - fromEnd */
   uint64 size;
   // A regular expression for the death message.
   const char *death;      /* NULL: resolves */
};

void
PrintTo(const BufferCase &c, std::ostream *os)
{
   *os << c.name;
}

class HostChannelDataBuffer : public HostChannelTest,
                              public ::testing::WithParamInterface<BufferCase> {};

constexpr uint64 kLocalSize = 64 << 10;

TEST_P(HostChannelDataBuffer, RangeAndKind)
{
   const BufferCase &c = GetParam();
   HostPeerOptions options;
   options.localBufferSize = kLocalSize;
   Connect(options);
   // Kinds 0 and 3 get the region's length merely to form an offset; they are refused for the
   // kind.
   uint64 length = c.kind == QEL_DATA_BUFFER_LOCAL ? kLocalSize : peer->DataSize();
   uint64 offset = length - c.fromEnd;
   QELDataBufferHandle handle = QELDataBufferHandle_Make(c.kind, offset);
   if (c.death != nullptr) {
      EXPECT_DEATH(QELSandboxComm_GetDataBuffer(handle, c.size), c.death);
      return;
   }
   uint8 *p = (uint8 *)QELSandboxComm_GetDataBuffer(handle, c.size);
   ASSERT_NE(p, nullptr);
   if (c.kind == QEL_DATA_BUFFER_REGION) {
      /* The host's bytes at that offset. */
      memset(peer->DataArea() + offset, 0x5A, c.size);
      EXPECT_EQ(p, (uint8 *)QELSandboxComm_GetRegion() + QEL_REGION_DATA_OFFSET + offset);
      EXPECT_EQ(p[c.size - 1], 0x5A);
   } else {
      for (uint64 i = 0; i < c.size; i++) {
         ASSERT_EQ(p[i], 0) << i;
      }
      /* One buffer for the whole run. */
      EXPECT_EQ(QELSandboxComm_GetDataBuffer(QELDataBufferHandle_Make(2, 0), 1), p - offset);
   }
}

// The cases sit on both sides of each limit: 16 bytes before the end, 16 fit and 17 do not.
// Unknown kinds end with a message naming the type instead of a failed VERIFY.
INSTANTIATE_TEST_SUITE_P(
   Handles, HostChannelDataBuffer,
   ::testing::Values(
      BufferCase{"regionLast16", QEL_DATA_BUFFER_REGION, 16, 16, nullptr},
      BufferCase{"regionLast16Plus1", QEL_DATA_BUFFER_REGION, 16, 17, "VERIFY .*qelSandboxComm.cpp"},
      BufferCase{"regionPastTheEnd", QEL_DATA_BUFFER_REGION, 0, 0, "VERIFY "},
      BufferCase{"regionWhole", QEL_DATA_BUFFER_REGION, 64ll << 20, 64ull << 20, nullptr},
      BufferCase{"localLastByte", QEL_DATA_BUFFER_LOCAL, 1, 1, nullptr},
      BufferCase{"localWhole", QEL_DATA_BUFFER_LOCAL, (int64)kLocalSize, kLocalSize, nullptr},
      BufferCase{"localTooLong", QEL_DATA_BUFFER_LOCAL, (int64)kLocalSize, kLocalSize + 1,
                 "VERIFY "},
      BufferCase{"kind3", 3, 64, 16, "QELSandboxComm: Bad handle in GetDataBuffer: type=3"},
      BufferCase{"kind0", 0, 64, 16, "QELSandboxComm: Bad handle in GetDataBuffer: type=0"}),
   [](const ::testing::TestParamInfo<BufferCase> &info) { return info.param.name; });

TEST_F(HostChannelDeathTest, LocalBufferOfSizeZeroResolvesNothing)
{
   HostPeerOptions options;
   options.localBufferSize = 0;
   Connect(options);
   // The offset must be below the buffer length, and 0 is not below 0, so even an empty range is
   // refused.
   EXPECT_DEATH(QELSandboxComm_GetDataBuffer(QELDataBufferHandle_Make(2, 0), 0), "VERIFY ");
}

TEST_F(HostChannelTest, CleanupFreesTheLocalBuffer)
{
   Connect();
   ASSERT_NE(QELSandboxComm_GetDataBuffer(QELDataBufferHandle_Make(2, 0), 16), nullptr);
   QELGL_Lock();
   LogCapture log;
   // Called with the GL lock held. The channel stays connected, so a later request for the local
   // buffer has to work again.
   QELSandboxComm_Cleanup();
   EXPECT_TRUE(log.Has("QELSandboxComm: Cleanup\n"));
   QELGL_Unlock();
   /* The next use allocates a fresh, zero-filled one. */
   uint8 *p = (uint8 *)QELSandboxComm_GetDataBuffer(QELDataBufferHandle_Make(2, 0), 16);
   EXPECT_EQ(p[0], 0);
}

/* ---- queries and fences ---- */

TEST_F(HostChannelTest, QueryResultGoesIntoItsSlot)
{
   Connect();
   uint8 result[QEL_REGION_QUERY_RESULT_SIZE];
   // Distinct bytes starting at 1 make a shifted or partial copy visible in the comparison.
   for (unsigned i = 0; i < sizeof result; i++) {
      result[i] = (uint8)(i + 1);
   }
   // A slot has to be pending before it can be completed, and 4095 is the last one.
   region->querySlots[4095].state = QEL_QUERY_STATE_PENDING;
   // The host's own field in the slot, which completing the query must leave as it was.
   region->querySlots[4095].hostWord = 0xABCD;
   QELSandboxComm_CompleteQuery(4095, result);
   EXPECT_EQ(region->querySlots[4095].state, QEL_QUERY_STATE_DONE);
   EXPECT_EQ(region->querySlots[4095].hostWord, 0xABCDu);
   EXPECT_EQ(memcmp(region->querySlots[4095].result, result, sizeof result), 0);
}

TEST_F(HostChannelDeathTest, QueryOutsideTheSlotsOrNotPending)
{
   Connect();
   uint8 result[QEL_REGION_QUERY_RESULT_SIZE] = {};
   EXPECT_DEATH(QELSandboxComm_CompleteQuery(4096, result), "VERIFY .*qelSandboxComm.cpp");
   // A slot that is already done cannot be completed again. This check is an ASSERT, whereas the
   // index limit above is a VERIFY.
   region->querySlots[0].state = QEL_QUERY_STATE_DONE;
   EXPECT_DEATH(QELSandboxComm_CompleteQuery(0, result), "ASSERT ");
}

// Queue 0 raises no signal, queue 1 asks for a fence drain and queue 2 reports a ready surface.
// Taking the word after each step keeps one step's bits out of the next.
TEST_F(HostChannelTest, FencesArePublishedWithTheirQueuesSignals)
{
   Connect();
   struct {
      uint32 queue;
      uint64 value;
      uint32 signals;
   } steps[] = {
      {0, 5, 0},
      {0, 9, 0},
      {1, 2, Bit(HUXSignal_DrainFences) | 1u},
      {2, 1, Bit(HUXSignal_SurfaceReady) | 1u},
   };
   for (const auto &s : steps) {
      QELSandboxComm_PublishFence(s.queue, s.value);
      EXPECT_EQ(region->publishedFence[s.queue], s.value);
      // For queue 0 a short wait is enough, since the expected result is the 0 that a timeout
      // returns.
      EXPECT_EQ(peer->WaitHostSignals(s.signals != 0 ? 2000 : 20), s.signals) << s.queue;
   }
}

TEST_F(HostChannelDeathTest, FenceValueMustGrow)
{
   Connect();
   QELSandboxComm_PublishFence(0, 5);
   /* The host writing the published slot does not change the renderer's view. */
   region->publishedFence[0] = 100;
   // 6 is compared with the renderer's own last value, 5, and not with the 100 in the region.
   // Publishing overwrites the 100, and a second 6 is refused because the value must strictly
   // grow.
   QELSandboxComm_PublishFence(0, 6);
   EXPECT_EQ(region->publishedFence[0], 6u);
   EXPECT_DEATH(QELSandboxComm_PublishFence(0, 6), "ASSERT ");
}

TEST_F(HostChannelTest, LostRendererStopsPublishing)
{
   HostPeerOptions options;
   // One second instead of the default 60, because the test sits through the whole wait.
   Connect(options, {{"qel.sandbox.lostRendererSpinSeconds", "1"}});
   QELSandboxComm_PublishFence(1, 1);
   // Takes the fence's signal, so the word checked after the loss holds nothing but LostRenderer
   // and bit 0.
   EXPECT_EQ(peer->WaitHostSignals(2000), Bit(HUXSignal_DrainFences) | 1u);

   LogCapture log;
   auto start = std::chrono::steady_clock::now();
   QELSandboxComm_NotifyLostRenderer(TRUE);   /* no acknowledgement: one second */
   EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
   EXPECT_TRUE(log.Contains("QELSandbox: Posting LostRenderer to HUX"));
   EXPECT_TRUE(QELSandboxComm_IsRendererLost());
   EXPECT_EQ(region->rendererLost, 1);
   EXPECT_EQ(peer->WaitHostSignals(2000), Bit(HUXSignal_LostRenderer) | 1u);

   QELSandboxComm_PublishFence(1, 2);
   // Once the renderer is lost, publishing changes neither the slot nor the signal word; the old
   // value 1 stays.
   EXPECT_EQ(region->publishedFence[1], 1u);
   EXPECT_EQ(peer->WaitHostSignals(20), 0u);
}

/* ---- heartbeat ---- */

TEST_F(HostChannelTest, HeartbeatPokesWaitsAndRecovers)
{
   // With a timeout of 1 ms, the 5 ms sleep below is sure to exceed it.
   Connect(HostPeerOptions(), {{"qel.sandbox.aliveTimeoutMS", "1"}});
   LogCapture log;
   uint64 alive = region->rendererAlive;

   /* Unchanged: poke the host and start waiting. */
   QELSandboxComm_CheckForCrash();
   EXPECT_EQ(region->rendererAlive, alive + 1);
   // The poke is signal 0, so the word holds bit 0 alone.
   EXPECT_EQ(peer->WaitHostSignals(2000), 1u);

   std::this_thread::sleep_for(5ms);
   QELSandboxComm_CheckForCrash();
   // The first expiry leads to a warning and another attempt, not to giving up on the host.
   EXPECT_EQ(log.Messages("QELSandboxComm: HUXRenderer").size(), 1u);
   EXPECT_TRUE(log.Has("QELSandboxComm: HUXRenderer might be unresponsive, retrying...\n"));

   LogCapture log2;
   QELSandboxComm_CheckForCrash();   /* retry: poke again */
   EXPECT_EQ(peer->WaitHostSignals(2000), 1u);
   // Two different values in a row show a host that is counting again. The recovery line must
   // appear once, not once per change.
   region->hostAlive = 5;
   QELSandboxComm_CheckForCrash();
   region->hostAlive = 6;
   QELSandboxComm_CheckForCrash();
   EXPECT_EQ(log2.Messages("QELSandboxComm: HUXRenderer"),
             std::vector<std::string>{"QELSandboxComm: HUXRenderer responding normally again"});

   /* A host that counts from the start again is followed, not fatal. */
   LogCapture log3;
   region->hostAlive = 2;
   QELSandboxComm_CheckForCrash();
   EXPECT_TRUE(log3.Has("QELSandboxComm: host alive counter went backwards (was=6, now=2)\n"))
      << log3.Stop();
   QELSandboxComm_CheckForCrash();   /* 2 again: waiting */
   EXPECT_EQ(peer->WaitHostSignals(2000), 1u);
   // Each of the seven checks above raised the renderer's own counter by one, whatever it found
   // out about the host.
   EXPECT_EQ(region->rendererAlive, alive + 7);
}

TEST_F(HostChannelTest, HeartbeatWithoutTimeoutNeverGivesUp)
{
   // Zero switches the timeout off. The host's counter never moves here, and still no warning
   // appears.
   Connect(HostPeerOptions(), {{"qel.sandbox.aliveTimeoutMS", "0"}});
   LogCapture log;
   for (int i = 0; i < 3; i++) {
      QELSandboxComm_CheckForCrash();
      std::this_thread::sleep_for(2ms);
   }
   EXPECT_TRUE(log.Messages("QELSandboxComm: HUXRenderer").empty());
}

/* ---- configuration blob and capability-reply buffer ---- */

TEST_F(HostChannelTest, HostSettingsReachTheConfigurationRecord)
{
   // The settings travel as text and arrive typed: "2000" as a number and "TRUE" as 1. Settings
   // not sent keep their defaults, such as 60 for the spin seconds checked last.
   Connect(HostPeerOptions(), {{"qel.sandbox.aliveTimeoutMS", "2000"},
                               {"qel.sandbox.exitOnLostRenderer", "TRUE"},
                               {"qel.vk.forceDevice", "lavapipe"}});
   ASSERT_TRUE(QELConfig_IsValid());
   const QELConfig *config = QELConfig_Get();
   EXPECT_EQ(config->sandboxAliveTimeoutMS, 2000);
   EXPECT_EQ(config->sandboxExitOnLostRenderer, 1);
   EXPECT_EQ(config->sandboxPanicOnLostRenderer, 0);
   ASSERT_NE(config->vkForceDevice, nullptr);
   EXPECT_STREQ(config->vkForceDevice, "lavapipe");
   EXPECT_EQ(config->sandboxLostRendererSpinSeconds, 60);
}

struct CapsSizeCase {
   uint64 size;
   bool accepted;
};

class HostChannelCapsBuffer : public HostChannelTest,
                              public ::testing::WithParamInterface<CapsSizeCase> {};

TEST_P(HostChannelCapsBuffer, MustHoldTheWholeReply)
{
   HostPeerOptions options;
   options.capsReplySize = GetParam().size;
   // A peer of its own instead of Connect, which would treat a refused power-on as a test failure.
   HostPeer host(options);
   ASSERT_TRUE(host.Ok());
   host.SetHostPhase(1);
   LogCapture log;
   EXPECT_EQ(QELSandboxComm_PowerOn(0, host.TakeRendererFd(), FALSE), GetParam().accepted);
   char line[128];
   snprintf(line, sizeof line,
            "QELSandboxComm: Capability reply buffer too small (size=%lu, needed=48)\n",
            (unsigned long)GetParam().size);
   EXPECT_EQ(log.Has(line), !GetParam().accepted);
   // Also called after a refused power-on, and while the local peer still exists.
   QELSandboxComm_PowerOff();
}

// 47 and 48 lie on either side of the 48 bytes needed; a larger buffer is accepted as well.
INSTANTIATE_TEST_SUITE_P(Sizes, HostChannelCapsBuffer,
                         ::testing::Values(CapsSizeCase{0, false}, CapsSizeCase{47, false},
                                           CapsSizeCase{48, true}, CapsSizeCase{4096, true}));

/* ---- log forwarding ---- */

LogRecord
Record(uint32 level, const std::string &message, bool continuation = false)
{
   LogRecord r = {};
   // The time stamp and names are fixed so that the prefix built from them can be compared
   // literally.
   r.levelWord = level;
   r.level = level;
   r.group = LOG_GROUP_DEFAULT;
   r.continuation = continuation;
   r.timeStamp = "2026-01-02T03:04:05.678Z";
   r.appName = "app";
   r.threadName = "thr";
   // The record carries just the length; the text is passed separately to LogFunc.
   r.messageLen = message.size();
   return r;
}

// The prefix for an info record from Record(). It is 40 bytes long, a number the room cases below
// count on.
constexpr const char *kPrefix = "2026-01-02T03:04:05.678Z In(05) app thr ";

class HostChannelLog : public HostChannelTest {
protected:
   /* Connects with `freeSpace` bytes free in FIFO B (the host's read index
    * set so), the renderer's write index at 0. */
   void ConnectWithFree(uint64 freeSpace,
                        const std::vector<std::pair<std::string, std::string>> &settings = {})
   {
      Connect(HostPeerOptions(), settings, [freeSpace](HostPeer &host) {
         host.Region()->fifoBIndices[0] = 0;
         // The ring keeps one byte unused, so with the write index at 0 the read index is the free
         // space plus one. 4 free bytes give index 5, and size - 1 wraps to 0, which is an empty
         // ring. It is set before connecting because a ring end keeps a private copy of its own
         // index.
         host.Region()->fifoBIndices[1] = (freeSpace + 1) % QEL_REGION_FIFO_B_SIZE;
      });
   }

   void Forward(uint32 level, const std::string &message, bool continuation = false)
   {
      LogRecord r = Record(level, message, continuation);
      // Calls the forwarding function directly, so no other log line gets in between.
      QELSandboxComm_LogFunc(&r, message.c_str());
   }

   /* What the renderer wrote from index 0. */
   std::vector<HostPeerLogRecord> Written(bool *malformed = nullptr)
   {
      // Writing started at index 0, so as long as the ring has not wrapped, the write index is
      // also the number of bytes written.
      uint64 end = region->fifoBIndices[0];
      std::vector<uint8> bytes(region->fifoBData, region->fifoBData + end);
      return HostPeer_ParseLog(bytes, malformed);
   }
};

TEST_F(HostChannelLog, RecordFormat)
{
   ConnectWithFree(QEL_REGION_FIFO_B_SIZE - 1);
   Forward(LOG_LEVEL_INFO, "hello\n");
   // A continuation shows as a plus sign after the level; the text itself is not changed.
   Forward(LOG_LEVEL_WARNING, "more", true);
   Forward(LOG_LEVEL_MAX, "");
   bool malformed = true;
   std::vector<HostPeerLogRecord> w = Written(&malformed);
   EXPECT_FALSE(malformed);
   ASSERT_EQ(w.size(), 3u);
   EXPECT_EQ(w[0].level, LOG_LEVEL_INFO);
   EXPECT_EQ(w[0].prefix, kPrefix);
   EXPECT_EQ(w[0].message, "hello\n");
   EXPECT_EQ(w[1].prefix, "2026-01-02T03:04:05.678Z Wa(03)+ app thr ");
   EXPECT_EQ(w[1].message, "more");
   EXPECT_EQ(w[2].level, 24);
   EXPECT_EQ(w[2].prefix, "2026-01-02T03:04:05.678Z V16(24) app thr ");
   EXPECT_EQ(w[2].message, "");
   /* Byte layout of the first record. */
   EXPECT_EQ(region->fifoBData[0], LOG_LEVEL_INFO);
   uint16 lengths[2];
   // Copied with memcpy because the two 16-bit lengths start at byte 1 and are unaligned. The
   // prefix follows at byte 5, directly after them.
   memcpy(lengths, region->fifoBData + 1, sizeof lengths);
   EXPECT_EQ(lengths[0], strlen(kPrefix));
   EXPECT_EQ(lengths[1], 6u);
   EXPECT_EQ(memcmp(region->fifoBData + 5, kPrefix, strlen(kPrefix)), 0);
}

TEST_F(HostChannelLog, LongMessageIsCutAndMarked)
{
   ConnectWithFree(QEL_REGION_FIFO_B_SIZE - 1);
   std::string message(70000, 'x');
   // The length field has 16 bits, so at most 65535 bytes fit: index 65534 is the last one kept
   // and 65535 the first one cut. Different letters on both sides show where the cut falls.
   message[65534] = 'y';
   message[65535] = 'z';
   Forward(LOG_LEVEL_INFO, message);
   std::vector<HostPeerLogRecord> w = Written();
   ASSERT_EQ(w.size(), 2u);
   EXPECT_EQ(w[0].message.size(), 65535u);
   EXPECT_EQ(w[0].message.back(), 'y');
   // The cut is announced by a second record, a bare marker without prefix or text.
   EXPECT_EQ(w[1].level, QEL_LOG_MARKER_TRUNCATED);
   EXPECT_TRUE(w[1].prefix.empty() && w[1].message.empty());
}

struct RoomCase {
   const char *name;
   int64 slack;          /* free space - (5 + prefix + message + 10) */
   uint8 expectedLevel;  /* what is written; 0: nothing */
};

void
PrintTo(const RoomCase &c, std::ostream *os)
{
   *os << c.name;
}

class HostChannelLogRoom : public HostChannelLog, public ::testing::WithParamInterface<RoomCase> {};

TEST_P(HostChannelLogRoom, LineMarkerOrNothing)
{
   const RoomCase &c = GetParam();
   std::string message(100, 'm');
   // A line needs its 5-byte header, prefix, text and 10 bytes to spare: 5 + 40 + 100 + 10 = 155.
   // With 155 bytes free it is written; with 154 a marker takes its place.
   int64 needed = 5 + (int64)strlen(kPrefix) + (int64)message.size() + 10;
   // -1000 is a special value meaning 4 bytes free, too few even for the 5-byte header of a
   // marker.
   ConnectWithFree(c.slack == -1000 ? 4 : (uint64)(needed + c.slack));
   Forward(LOG_LEVEL_INFO, message);
   std::vector<HostPeerLogRecord> w = Written();
   if (c.expectedLevel == 0) {
      EXPECT_TRUE(w.empty());
      // When not even a marker fits, the write index must not move.
      EXPECT_EQ(region->fifoBIndices[0], 0u);
      return;
   }
   ASSERT_EQ(w.size(), 1u);
   EXPECT_EQ(w[0].level, c.expectedLevel);
   if (c.expectedLevel == LOG_LEVEL_INFO) {
      EXPECT_EQ(w[0].message, message);
   }
}

INSTANTIATE_TEST_SUITE_P(
   Room, HostChannelLogRoom,
   ::testing::Values(RoomCase{"exactly", 0, LOG_LEVEL_INFO},
                     RoomCase{"oneByteShort", -1, QEL_LOG_MARKER_LOST},
                     RoomCase{"fiveBytesFree", 5 - (5 + 40 + 100 + 10), QEL_LOG_MARKER_LOST},
                     RoomCase{"fourBytesFree", -1000, 0}),
   [](const ::testing::TestParamInfo<RoomCase> &info) { return info.param.name; });

TEST_F(HostChannelLog, LowSpaceRaisesTheQuasiSignalWithoutARequest)
{
   struct {
      uint64 freeSpace;
      // The limit itself counts as low. Space is measured before the line is written: the first
      // case starts one byte above the limit and its 50-byte record takes it below, yet no signal
      // is raised.
      bool low;
   } cases[] = {{QEL_LOG_LOW_SPACE + 1, false}, {QEL_LOG_LOW_SPACE, true}, {100, true}};
   for (const auto &c : cases) {
      SCOPED_TRACE(c.freeSpace);
      ConnectWithFree(c.freeSpace);
      (void)QELThread_TakeSVGAActions();
      Forward(LOG_LEVEL_INFO, "line\n");
      // Forwarding sets the bit without bit 0 and posts an action to flush it later, so the host
      // is not notified from within the log call.
      EXPECT_EQ(HostSignals(), c.low ? Bit(HUXQuasiSignal_DrainLogFifo) : 0u);
      EXPECT_EQ(QELThread_TakeSVGAActions(),
                c.low ? QEL_ACTION_BIT(QEL_Action_SandboxFlushQuasiSignals) : 0u);
      EXPECT_EQ(peer->TakeNotificationCount(20), 0u);
      LogCapture quiet;
      // The connection and its configuration both have to go before the next round connects again.
      QELSandboxComm_PowerOff();
      QELConfig_Exit();
   }
}

TEST_F(HostChannelLog, LinesOutsideTheConnectionAreDropped)
{
   Forward(LOG_LEVEL_INFO, "before\n");   /* nothing connected: nothing happens */
   ConnectWithFree(QEL_REGION_FIFO_B_SIZE - 1);
   Forward(LOG_LEVEL_INFO, "during\n");
   {
      LogCapture quiet;
      QELSandboxComm_PowerOff();
   }
   Forward(LOG_LEVEL_INFO, "after\n");
   // Read through the host's mapping, which is still valid after the renderer has powered off.
   std::vector<uint8> bytes(region->fifoBData, region->fifoBData + region->fifoBIndices[0]);
   std::vector<HostPeerLogRecord> w = HostPeer_ParseLog(bytes);
   ASSERT_EQ(w.size(), 1u);
   EXPECT_EQ(w[0].message, "during\n");
}

TEST_F(HostChannelLog, DisabledByTheHost)
{
   ConnectWithFree(QEL_REGION_FIFO_B_SIZE - 1, {{"qel.sandbox.log.disableSandboxLogging", "TRUE"}});
   Forward(LOG_LEVEL_INFO, "quiet\n");
   EXPECT_EQ(region->fifoBIndices[0], 0u);
}

TEST_F(HostChannelDeathTest, LevelAbove24IsRefused)
{
   Connect();
   std::string message = "x";
   // 24 is the highest level, so 25 is the first one refused.
   LogRecord r = Record(25, message);
   EXPECT_DEATH(QELSandboxComm_LogFunc(&r, message.c_str()), "ASSERT ");
}

/* ---- debug log file name ---- */

TEST(HostChannelDebugLogName, OnlyPlainIdsBecomePartOfTheName)
{
   // Letters, digits, dash, underscore and single dots are accepted. Two dots in a row, a slash, a
   // space, a control character or a non-ASCII byte drop the whole id and leave the plain name. An
   // explicit log file overrides the id.
   struct {
      const char *logFile;
      const char *id;
      const char *path;
   } cases[] = {
      {nullptr, nullptr, "/tmp/qelSandbox.log"},
      {nullptr, "caps", "/tmp/qelSandbox-caps.log"},
      {nullptr, "A-z_0.9", "/tmp/qelSandbox-A-z_0.9.log"},
      {nullptr, "", "/tmp/qelSandbox.log"},
      {nullptr, "..", "/tmp/qelSandbox.log"},
      {nullptr, "a..b", "/tmp/qelSandbox.log"},
      {nullptr, "../../etc/x", "/tmp/qelSandbox.log"},
      {nullptr, "a/b", "/tmp/qelSandbox.log"},
      {nullptr, "a b", "/tmp/qelSandbox.log"},
      {nullptr, "a\nb", "/tmp/qelSandbox.log"},
      {nullptr, "caf\xc3\xa9", "/tmp/qelSandbox.log"},
      {"mine.log", "caps", "mine.log"},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(QELSandbox_DebugLogPath(c.logFile, c.id), c.path) << (c.id ? c.id : "(null)");
   }
}

/* ---- the host's parser of FIFO B ---- */

TEST(HostPeerLogParser, SplitsRecordsAcrossChunksAndRefusesGarbage)
{
   // Builds a record as it lies in FIFO B: the level in byte 0, the prefix length in bytes 1 and
   // 2, the message length in bytes 3 and 4, then both texts.
   auto record = [](uint8 level, const std::string &prefix, const std::string &message) {
      std::vector<uint8> b(5);
      b[0] = level;
      uint16 p = (uint16)prefix.size(), m = (uint16)message.size();
      memcpy(&b[1], &p, 2);
      memcpy(&b[3], &m, 2);
      b.insert(b.end(), prefix.begin(), prefix.end());
      b.insert(b.end(), message.begin(), message.end());
      return b;
   };
   std::vector<uint8> stream = record(5, "p ", "one\n");
   std::vector<uint8> marker = record(QEL_LOG_MARKER_LOST, "", "");
   stream.insert(stream.end(), marker.begin(), marker.end());

   HostPeerLogParser parser;
   size_t got = 0;
   // Feeding single bytes splits the header and both texts at each possible place, so the parser
   // has to keep partial records between calls.
   for (uint8 b : stream) {
      got += parser.Feed(&b, 1).size();
   }
   EXPECT_EQ(got, 2u);
   // Nothing is left over, so the empty marker was complete as soon as its header was.
   EXPECT_EQ(parser.Pending(), 0u);
   EXPECT_FALSE(parser.Malformed());

   // Refused are a level above 24, a marker that carries text and a prefix of 1024 bytes; 1023
   // bytes is the longest prefix accepted.
   struct {
      std::vector<uint8> bytes;
      bool malformed;
   } cases[] = {
      {record(25, "", "x"), true},
      {record(QEL_LOG_MARKER_TRUNCATED, "", "text"), true},
      {record(5, std::string(1024, 'p'), ""), true},
      {record(5, std::string(1023, 'p'), ""), false},
   };
   for (auto &c : cases) {
      bool malformed = false;
      HostPeer_ParseLog(c.bytes, &malformed);
      EXPECT_EQ(malformed, c.malformed);
   }
}

} // namespace
