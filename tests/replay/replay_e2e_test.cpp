/*
 * The replay of renderjail-test under the host peer: the setup's log, the
 * records that end the process (and what they leave unread in FIFO A), a
 * record larger than the free ring, the svga thread's sleep on a partial
 * header, the region number of the command line, and a power-on that fails.
 *
 * The test renderer's fences are held until the test releases them (the
 * release file holds the last released backend fence); a SyncFence on a
 * held fence keeps the replay inside that record while the host fills the
 * ring.
 */
#include "public/qelReplayProtocol.h"
#include "public/qelSandboxProtocol.h"
#include "tools/session/hostSession.h"
#include "tools/hostpeer/hostPeer.h"
#include "tools/hostpeer/hostPeerRecords.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kTimeoutMs = 20000;
/* How long a state that must not change is watched. */
constexpr int kHoldMs = 200;
constexpr uint32 kFenceRecordBytes = sizeof(QELReplayCmdHeader) + 4;
constexpr int kPanicStatus = 255;

using hostrec::Append;
using hostsession::WaitUntil;

/* The bytes of one record: header {id, size}, then the payload words. */
std::vector<uint8>
Record(uint32 id, uint32 size, const std::vector<uint32> &payload = {})
{
   return hostrec::RawRecord(id, size, payload);
}

std::vector<uint8>
FenceRecord(uint32 command, uint32 value)
{
   return hostrec::Control(command, value);
}

/* renderjail-test under a host peer with its service and FIFO B drain. */
class ReplaySession : public testing::Test {
protected:
   void SetUp() override
   {
      releaseFile = workDir + "/released";
      Release(0);
      peer.SetEnv("RJ_TEST_RENDERER_FENCES", "release:" + releaseFile);
   }

   void TearDown() override
   {
      if (peer.Pid() > 0 && peer.ChildRunning()) {
         Release(1u << 30);
      }
      session.ExitInOrder(kTimeoutMs);
      std::error_code ignored;
      std::filesystem::remove_all(workDir, ignored);
   }

   /* Starts the renderer; with handshake, up to the svga thread's main loop. */
   bool Start(const std::vector<std::string> &args = {}, bool handshake = true)
   {
      bool started = handshake
                        ? session.StartSession(hostsession::kTestProgram, args, kTimeoutMs)
                        : session.Start(hostsession::kTestProgram, args);
      EXPECT_TRUE(started) << session.Failure();
      return started;
   }

   /* Waits for the renderer to end: its exit status, -1 when it had to be killed. */
   int Finish() { return session.Finish(kTimeoutMs); }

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

   bool Write(const std::vector<uint8> &bytes) { return session.Write(bytes, kTimeoutMs); }

   uint64 Published(uint32 queue) const { return session.Published(queue); }

   /* Fence value 1 published on queue 1: the replay runs. */
   void PublishFirstFence()
   {
      Release(1u << 30);
      ASSERT_TRUE(Write(FenceRecord(QELREPLAY_CONTROL_INSERT_FENCE, 1)));
      ASSERT_TRUE(WaitUntil([&] { return Published(1) == 1; })) << Messages();
   }

   std::string Messages()
   {
      std::string all;
      for (const HostPeerLogRecord &r : peer.LogRecords()) {
         all += r.message;
         if (all.empty() || all.back() != '\n') {
            all += '\n';
         }
      }
      return all;
   }

   /* Each of lines appears in the forwarded log, in this order. */
   void ExpectInOrder(const std::vector<std::string> &lines)
   {
      std::string all = Messages();
      size_t at = 0;
      for (const std::string &line : lines) {
         size_t found = all.find(line, at);
         EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n"
                                             << all;
         if (found == std::string::npos) {
            return;
         }
         at = found + line.size();
      }
   }

   hostsession::HostSession session{ HostPeerOptions(), "rj-replay" };
   HostPeer &peer = session.peer;
   const std::string &workDir = session.workDir;
   std::string releaseFile;
};

/* ---- setup ---- */

struct SetupCase {
   const char *name;
   const char *reportDXContext;   /* host setting, NULL: none */
   const char *dxContextLine;
};

void
PrintTo(const SetupCase &c, std::ostream *os)
{
   *os << c.name;
}

class ReplaySetup : public ReplaySession, public testing::WithParamInterface<SetupCase> {};

TEST_P(ReplaySetup, LogsTheFormatVersionAndTheDeviceCaps)
{
   const SetupCase &c = GetParam();
   if (c.reportDXContext != nullptr) {
      peer.SetSetting("qelReplay.reportDXContext", c.reportDXContext);
   }
   ASSERT_TRUE(Start());
   /* The setup ran before the svga thread entered its main loop. */
   ExpectInOrder({ "ReplayFifo: qelReplay format version=26\n",
                   "SVGA3dDevCaps: replayFifo host\n", "  cap[  0]: 0x00000001 (3D)\n",
                   c.dxContextLine, "  cap[261]: 0x00000001 (GL43)\n" });
   /* After their heading the replay's caps, all in order (other threads may log between). */
   std::string all = Messages();
   size_t at = all.find("SVGA3dDevCaps: replayFifo host\n");
   ASSERT_NE(at, std::string::npos) << all;
   std::istringstream rest(all.substr(at));
   uint32 next = 0;
   for (std::string line; std::getline(rest, line);) {
      if (line.rfind("  cap[", 0) == 0) {
         char index[16];
         snprintf(index, sizeof index, "  cap[%3u]", next);
         EXPECT_EQ(line.substr(0, 10), index);
         next++;
      }
   }
   EXPECT_EQ(next, 262u) << all;
   EXPECT_EQ(peer.CountLog("ReplayFifo: qelReplay format version="), 1u);
   EXPECT_EQ(ExitInOrder(), 0) << peer.Output();
}

INSTANTIATE_TEST_SUITE_P(
   Settings, ReplaySetup,
   testing::Values(SetupCase{ "byDefault", nullptr, "  cap[ 95]: 0x00000001 (DXCONTEXT)\n" },
                   SetupCase{ "dxContextNotReported", "FALSE",
                              "  cap[ 95]: 0x00000000 (DXCONTEXT)\n" }),
   [](const testing::TestParamInfo<SetupCase> &i) { return std::string(i.param.name); });

/* ---- records that end the process ---- */

struct FatalCase {
   const char *name;
   uint32 id;
   uint32 size;
   std::vector<uint32> after;        /* bytes behind the header that must stay unread */
   std::vector<std::string> logged;  /* in this order */
   std::vector<std::string> notLogged;
};

void
PrintTo(const FatalCase &c, std::ostream *os)
{
   *os << c.name;
}

class ReplayFatalRecord : public ReplaySession, public testing::WithParamInterface<FatalCase> {};

/*
 * A published fence first; then the record, whatever its payload would be,
 * and a fence record behind it, written at once. The process ends with the
 * bytes behind the header still in FIFO A and the fence not published.
 */
TEST_P(ReplayFatalRecord, EndsTheProcessWithoutReadingFurther)
{
   const FatalCase &c = GetParam();
   ASSERT_TRUE(Start());
   PublishFirstFence();

   std::vector<uint8> bytes = Record(c.id, c.size, c.after);
   Append(&bytes, FenceRecord(QELREPLAY_CONTROL_INSERT_FENCE, 2));
   ASSERT_TRUE(Write(bytes));
   EXPECT_EQ(Finish(), kPanicStatus) << peer.Output();

   ExpectInOrder(c.logged);
   std::string all = Messages();
   for (const std::string &line : c.notLogged) {
      EXPECT_EQ(all.find(line), std::string::npos) << line << "\n" << all;
   }
   EXPECT_EQ(peer.FifoAPending(), 4 * c.after.size() + kFenceRecordBytes);
   EXPECT_EQ(Published(1), 1u);
}

INSTANTIATE_TEST_SUITE_P(
   Records, ReplayFatalRecord,
   testing::Values(
      FatalCase{ "controlNumber83", 0, 83, {},
                 { "PANIC: ReplayFifo: Invalid control id: 83" },
                 { "command failed" } },
      /* Dead1 has no payload: the four bytes behind it are the next record's. */
      FatalCase{ "dead1", 0, 6, { 0, QELREPLAY_CONTROL_INSERT_FENCE, 9 },
                 { "ReplayFifo: Control command failed: (6) Dead1",
                   "PANIC: SVGA Error Panic" },
                 {} },
      FatalCase{ "unknown3DCommand", 1305, 0, {},
                 { "ReplayFifo: 3D command failed: (1305) UnknownCommand",
                   "PANIC: SVGA Error Panic" },
                 {} },
      FatalCase{ "belowTheFirst3DCommand", 1039, 0, {},
                 { "ReplayFifo: 3D command failed: (1039) ", "PANIC: SVGA Error Panic" },
                 {} },
      FatalCase{ "payloadOf65536Bytes", 1100, 16384, {},
                 { "PANIC: ReplayFifo: Command is too large: 65536" },
                 { "command failed" } },
      /* 4 x 0x40000001 is 4 in 32 bits: a record of 4 bytes, were it wrapped. */
      FatalCase{ "sizeThatWrapsTo4Bytes", 1100, 0x40000001u, { 7 },
                 { "PANIC: ReplayFifo: Command is too large: 4294967300" },
                 { "command failed", "CondBindGBSurface" } }),
   [](const testing::TestParamInfo<FatalCase> &i) { return std::string(i.param.name); });

/* ---- a record larger than the free ring ---- */

TEST_F(ReplaySession, ARecordLargerThanTheFreeRingIsReadWhole)
{
   ASSERT_TRUE(Start());
   /* The replay stays inside the SyncFence until backend fence 1 passes. */
   std::vector<uint8> hold = FenceRecord(QELREPLAY_CONTROL_INSERT_FENCE, 5);
   Append(&hold, FenceRecord(QELREPLAY_CONTROL_SYNC_FENCE, 5));
   ASSERT_TRUE(Write(hold));
   ASSERT_TRUE(peer.WaitFifoAEmpty(kTimeoutMs)) << Messages();

   /* Syncs to the passed fence (no flush) fill the ring up to 32 KiB. */
   const uint64 ringBytes = QEL_REGION_FIFO_A_SIZE - 1;
   const uint64 fillRecords = (ringBytes - (32u << 10)) / kFenceRecordBytes;
   std::vector<uint8> one = FenceRecord(QELREPLAY_CONTROL_SYNC_FENCE, 5);
   std::vector<uint8> fill(fillRecords * kFenceRecordBytes);
   for (uint64 i = 0; i < fillRecords; i++) {
      memcpy(fill.data() + i * kFenceRecordBytes, one.data(), kFenceRecordBytes);
   }
   ASSERT_TRUE(Write(fill));
   ASSERT_EQ(peer.FifoAPending(), fill.size());

   /*
    * The largest record, its payload made of InsertFence records of value 99:
    * a replay that took any part of it for records would publish 99.
    */
   std::vector<uint32> payload;
   while (payload.size() + 3 <= QELREPLAY_MAX_PAYLOAD_WORDS) {
      payload.insert(payload.end(), { 0, QELREPLAY_CONTROL_INSERT_FENCE, 99 });
   }
   payload.resize(QELREPLAY_MAX_PAYLOAD_WORDS, 0);
   std::vector<uint8> big = Record(1100, QELREPLAY_MAX_PAYLOAD_WORDS, payload);
   ASSERT_GT(big.size(), ringBytes - peer.FifoAPending());
   Append(&big, FenceRecord(QELREPLAY_CONTROL_INSERT_FENCE, 6));

   /* The writer fills the ring to the last byte, then waits for room. */
   bool written = false;
   std::thread writer([&] { written = Write(big); });
   bool full = WaitUntil([&] { return peer.FifoAPending() == ringBytes; });
   std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs / 4));
   EXPECT_EQ(peer.FifoAPending(), ringBytes);
   Release(1u << 30);
   writer.join();
   ASSERT_TRUE(full);
   ASSERT_TRUE(written);

   /* 1100 has no handler: it fails once its whole payload was read. */
   EXPECT_EQ(Finish(), kPanicStatus) << peer.Output();
   ExpectInOrder({ "ReplayFifo: 3D command failed: (1100) CondBindGBSurface",
                   "PANIC: SVGA Error Panic" });
   EXPECT_EQ(peer.FifoAPending(), kFenceRecordBytes);
   EXPECT_EQ(Published(1), 5u);
}

/* ---- the svga thread between records ---- */

TEST_F(ReplaySession, SevenBytesLetTheSVGAThreadSleepTheEighthRunsTheReplay)
{
   ASSERT_TRUE(Start());
   Release(1u << 30);
   std::vector<uint8> record = FenceRecord(QELREPLAY_CONTROL_INSERT_FENCE, 3);
   const uint8 *sleeping = &peer.Region()->rendererSleeping;

   /* The write wakes the renderer; it takes the wake-up and sleeps again. */
   ASSERT_TRUE(peer.WriteFifoA(record.data(), 7, kTimeoutMs));
   QELSharedRegion *region = peer.Region();
   ASSERT_TRUE(WaitUntil([&] {
      return __atomic_load_n(&region->wakeupAckSeq, __ATOMIC_ACQUIRE) ==
                __atomic_load_n(&region->wakeupRequestSeq, __ATOMIC_ACQUIRE) &&
             __atomic_load_n(sleeping, __ATOMIC_ACQUIRE) == 1;
   })) << Messages();
   std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs));
   EXPECT_EQ(__atomic_load_n(sleeping, __ATOMIC_ACQUIRE), 1);
   EXPECT_EQ(peer.FifoAPending(), 7u);

   /* A whole header: the replay takes it and waits inside it for the payload. */
   ASSERT_TRUE(peer.WriteFifoA(record.data() + 7, 1, kTimeoutMs));
   EXPECT_TRUE(peer.WaitFifoAEmpty(kTimeoutMs)) << Messages();
   std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs / 4));
   EXPECT_EQ(Published(1), 0u);
   ASSERT_TRUE(peer.WriteFifoA(record.data() + 8, 4, kTimeoutMs));
   EXPECT_TRUE(WaitUntil([&] { return Published(1) == 3; })) << Messages();
   EXPECT_EQ(ExitInOrder(), 0) << peer.Output();
}

/* ---- the command line ---- */

TEST_F(ReplaySession, HexadecimalRegionNumberReachesTheRegion)
{
   peer.Region()->regionNumber = 7;
   /* The last "--region" counts: the peer's own comes first. */
   ASSERT_TRUE(Start({ "--region", "0x3f" }));
   EXPECT_EQ(__atomic_load_n(&peer.Region()->regionNumber, __ATOMIC_ACQUIRE), 63u);
   EXPECT_EQ(ExitInOrder(), 0) << peer.Output();
}

/* ---- power-on ---- */

class ReplayPowerOnFailure : public ReplaySession {
protected:
   /* No renderer kind is left once the software kind is forced. */
   void Run(const std::vector<std::string> &args)
   {
      peer.SetSetting("qel.forceRenderer", "SW");
      ASSERT_TRUE(Start(args, false));
      peer.SetHostPhase(1);
      ASSERT_TRUE(peer.WaitRendererPhase(1, kTimeoutMs)) << peer.Output();
      peer.SetHostPhase(2);
      EXPECT_EQ(Finish(), 0) << peer.Output();
      EXPECT_EQ(peer.Region()->rendererClosed, 1);
      EXPECT_NE(peer.Output().find("QELRoleMain: Failed to power on the QELSandbox."),
                std::string::npos)
         << peer.Output();
   }
};

TEST_F(ReplayPowerOnFailure, PostsTheUserMessageToTheHost)
{
   Run({});
   ExpectInOrder({ "QELRenderMain: Failed to PowerOn: Unable to find a suitable graphics renderer.",
                   "QEL: RenderMain failed to PowerOn",
                   "[msg.qel.powerOnFailed] The renderer failed to power on: its control could "
                   "not be initialized." });
   EXPECT_EQ(peer.CountLog("ReplayFifo: qelReplay format version="), 0u);
}

TEST_F(ReplayPowerOnFailure, PowersOffInOrder)
{
   /* The whole sequence is in the debug log file (the host's log ends with the channel). */
   Run({ "--config", "qel.sandbox.debugLogFile=TRUE", "--logFile", "log.txt" });
   std::ifstream f(workDir + "/qelSandbox/log.txt");
   std::stringstream ss;
   ss << f.rdbuf();
   const std::string log = ss.str();
   const char *order[] = {
      "QEL: RenderMain failed to PowerOn",
      "Stopping QEL/SVGA threads",
      "QELThread: SVGA thread is skipping the main loop",
      "QEL/SVGA threads are stopped",
      "[msg.qel.powerOnFailed] The renderer failed to power on",
      "QELSandboxComm: powering off...",
      "QEL PowerOff",
      "QELRoleMain: Failed to Power On.",
      "QELRoleMain: Powering off.",
      "QELRoleMain: Failed to power on the QELSandbox.",
      "QELRoleMain: Exiting QEL",
      "QELRoleMain: Exiting Log",
   };
   size_t at = 0;
   for (const char *line : order) {
      size_t found = log.find(line, at);
      ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
      at = found;
   }
   EXPECT_EQ(log.find("ReplayFifo: qelReplay format version="), std::string::npos);
}

} // namespace
