/*
 * Host-peer sessions against the renderer programs: handshake and
 * capability reply, forwarded log records, the exit signal, host signals the
 * renderer refuses, data-buffer handles of the host, FIFO B running low, the
 * heartbeat, the lost-renderer policies and the debug log file.
 *
 * renderjail-test is the debug program with the test renderer; renderjail
 * is the shipped program, which finds no renderer here.
 */
#include "public/qelRenderOps.h"
#include "swb/renderMain.h"
#include "tools/session/hostSession.h"
#include "tools/hostpeer/hostPeer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Limit in milliseconds for the waits below that give none of their own. The heartbeat test passes
// shorter ones for its two log messages.
constexpr int kTimeoutMs = 20000;

using hostsession::BinPath;

// mkdtemp replaces the six X characters in the local array and creates the directory. The name is
// copied into the returned string before the array goes away.
std::string
NewWorkDir()
{
   char tmpl[] = "/tmp/rj-hostchan-XXXXXX";
   return mkdtemp(tmpl);
}

/* A host peer with its service and FIFO B drain running, and a renderer
 * started in a fresh working directory. */
struct Session : hostsession::HostSession {
   explicit Session(const HostPeerOptions &options = HostPeerOptions())
      : HostSession(options, "rj-hostchan")
   {
   }

   // Drain and service are separate so that a test can leave FIFO B filling up while the host
   // still answers. Options, settings, environment and data-buffer handles are all set before this
   // call.
   bool Start(const char *program = "renderjail-test", std::vector<std::string> args = {},
              bool drain = true, bool service = true)
   {
      return HostSession::Start(program, std::move(args), drain, service);
   }

   int Finish(int timeoutMs = kTimeoutMs) { return HostSession::Finish(timeoutMs); }

   // The text of the log records that reached the host through the channel. What the process
   // itself prints is in peer.Output(), and several tests check that a line appears in one or the
   // other.
   std::string Messages() { return peer.LogText(); }
};

/* "<time> <short>(<nn>)[+] <program> <thread> " */
bool
PrefixIsWellFormed(const std::string &prefix, uint8 level, const std::string &program)
{
   std::vector<std::string> parts;
   std::string part;
   // A part is stored only when its closing space arrives, so the space that ends the prefix
   // stores the fourth part and leaves the last one empty.
   for (char c : prefix) {
      if (c == ' ') {
         parts.push_back(part);
         part.clear();
      } else {
         part += c;
      }
   }
   // Text left over means that the closing space is missing. A doubled space adds an empty part,
   // which makes the count five and fails too.
   if (!part.empty() || parts.size() != 4) {
      return false;
   }
   const std::string &time = parts[0];
   // The length fits YYYY-MM-DDThh:mm:ss.mmmZ: ten characters of date, the T at index 10, twelve
   // of time and the Z. The digits themselves are not checked.
   if (time.size() != 24 || time[10] != 'T' || time.back() != 'Z') {
      return false;
   }
   char number[8];
   // Level 5 gives "(05)", the four characters compared at offset 2 of "In(05)". A three-digit
   // level would give five characters and never match, but it still fits the buffer.
   snprintf(number, sizeof number, "(%02u)", level);
   const std::string &lv = parts[1];
   // The size test must come first, because compare throws when its offset lies past the end of
   // the string. Six characters is the plain form and a seventh may only be '+'.
   bool levelOk = lv.size() >= 6 && lv.compare(2, 4, number) == 0 &&
                  (lv.size() == 6 || (lv.size() == 7 && lv[6] == '+'));
   return levelOk && parts[2] == program && !parts[3].empty();
}

/* ---- the whole session ---- */

TEST(HostChannelSession, HandshakeCapabilityReplyForwardedLogAndOrderlyExit)
{
   HostPeerOptions options;
   // A nonzero number, so that finding 3 in the region shows that the renderer wrote it. The
   // refused cases further down find 0 there.
   options.regionNumber = 3;
   Session s(options);
   // Set before the start, since the new process gets its environment then. The value has to come
   // back as maxTextureSize in the capability reply.
   s.peer.SetEnv("RJ_TEST_RENDERER_MAX_TEXTURE_SIZE", "8192");
   ASSERT_TRUE(s.Start()) << s.peer.Error();
   ASSERT_TRUE(s.peer.Handshake(kTimeoutMs)) << s.peer.Output();

   EXPECT_EQ(s.peer.Region()->regionNumber, 3u);
   EXPECT_EQ(s.peer.RendererPhase(), 2u);
   /* The reply is written before phase 2. */
   HostPeerCapsReply reply = s.peer.CapsReply();
   EXPECT_EQ(reply.kind, (uint32)RENDERMAIN_KIND_VK);
   QELRenderOpsCaps caps;
   memcpy(&caps, reply.caps, sizeof caps);
   EXPECT_EQ(caps.has3D, 1);
   EXPECT_EQ(caps.maxTextureSize, 8192u);

   // The exit signal waits for this line. Sent earlier, it could overtake the main loop, and the
   // order checked at the end of the test would no longer be certain.
   ASSERT_TRUE(s.peer.WaitForLog("QELThread: SVGA thread is entering the main loop", kTimeoutMs))
      << s.Messages();
   EXPECT_EQ(s.peer.CountLog("QELSandboxComm: Late PowerOn"), 1u);
   // Read while the session runs, so that the 1 found after Finish can only come from the
   // shutdown.
   EXPECT_EQ(s.peer.Region()->rendererClosed, 0);

   s.peer.SendExit();
   EXPECT_EQ(s.Finish(), 0) << s.peer.Output();
   EXPECT_EQ(s.peer.Region()->rendererClosed, 1);

   // Starts as true so that the check passes only if LogRecords really clears it.
   bool malformed = true;
   std::vector<HostPeerLogRecord> records = s.peer.LogRecords(&malformed);
   EXPECT_FALSE(malformed);
   // Starts at 1 for the same reason. The null argument drops the records, as only the pending
   // count is wanted here.
   uint64 pending = 1;
   HostPeer_ParseLog(s.peer.FifoBBytes(), nullptr, &pending);
   EXPECT_EQ(pending, 0u);
   // Without this an empty log would pass, since the loop below would check nothing.
   ASSERT_FALSE(records.empty());
   for (const HostPeerLogRecord &r : records) {
      ASSERT_LE(r.level, 24) << r.message;
      EXPECT_TRUE(PrefixIsWellFormed(r.prefix, r.level, "renderjail-test")) << r.prefix;
   }

   /* The teardown runs on the svga thread while the channel is still on;
    * the powering-off lines come after it, in order. */
   std::string all = s.Messages();
   size_t late = all.find("QELSandboxComm: Late PowerOn");
   size_t loop = all.find("QELThread: SVGA thread is entering the main loop");
   size_t exitReq = all.find("QELThread: Requesting QEL exit");
   size_t cleanup = all.find("QELSandboxComm: Cleanup");
   size_t powerOff = all.find("QELRoleMain: Powering off QEL");
   // npos is the largest size_t. Once the cleanup line is known to be there, each smaller position
   // before it in the chain must have been found as well, so the three earlier lines need no check
   // of their own.
   ASSERT_NE(cleanup, std::string::npos) << all;
   EXPECT_LT(late, loop);
   EXPECT_LT(loop, exitReq);
   EXPECT_LT(exitReq, cleanup);
   EXPECT_LT(cleanup, powerOff) << all;
   EXPECT_NE(all.find("QELSandboxComm: SBX thread is alive"), std::string::npos);
}

TEST(HostChannelSession, ShippedProgramWithoutRendererConnectsAndClosesTheRegion)
{
   HostPeerOptions options;
   options.regionNumber = 3;
   Session s(options);
   ASSERT_TRUE(s.Start("renderjail"));
   // The phases are set by hand because this program stays in phase 1. The host still moves on to
   // phase 2, and the process then ends by itself with status 0, without an exit signal.
   s.peer.SetHostPhase(1);
   ASSERT_TRUE(s.peer.WaitRendererPhase(1, kTimeoutMs)) << s.peer.Output();
   s.peer.SetHostPhase(2);
   EXPECT_EQ(s.Finish(), 0) << s.peer.Output();
   EXPECT_EQ(s.peer.Region()->regionNumber, 3u);
   EXPECT_EQ(s.peer.Region()->rendererClosed, 1);
   EXPECT_EQ(s.peer.RendererPhase(), 1u);
   bool malformed = true;
   s.peer.LogRecords(&malformed);
   EXPECT_FALSE(malformed);
   EXPECT_NE(s.Messages().find("QELSandbox: QEL_UUID="), std::string::npos) << s.Messages();
   // The failed power-on is looked for in the output of the process, while the QEL_UUID line above
   // has to arrive through the channel.
   EXPECT_NE(s.peer.Output().find("QELRoleMain: Failed to power on the QELSandbox."),
             std::string::npos)
      << s.peer.Output();
}

/* ---- the region number of the command line ---- */

struct RegionArgCase {
   const char *text;
   int region;   /* the region the host reads, or -1: the channel refuses it */
};

class HostChannelRegionArg : public ::testing::TestWithParam<RegionArgCase> {};

/* The number is read as strtoul reads it; the channel's own check refuses
 * a region past 63, also one that would wrap into range in 32 bits. */
TEST_P(HostChannelRegionArg, SelectsTheRegionOrFailsTheChannelCheck)
{
   const RegionArgCase &c = GetParam();
   Session s;
   ASSERT_TRUE(s.Start("renderjail-test", {"--region", c.text}));
   // A refused region ends the process with 255 before it writes its number, so the region still
   // holds 0. The host only announces phase 1 and sends no exit signal.
   if (c.region < 0) {
      s.peer.SetHostPhase(1);
      EXPECT_EQ(s.Finish(), 255) << s.peer.Output();
      EXPECT_NE(s.peer.Output().find("VERIFY "), std::string::npos) << s.peer.Output();
      EXPECT_NE(s.peer.Output().find("qelSandboxComm.cpp:"), std::string::npos);
      EXPECT_EQ(s.peer.Region()->regionNumber, 0u);
      return;
   }
   ASSERT_TRUE(s.peer.Handshake(kTimeoutMs)) << s.peer.Output();
   EXPECT_EQ(s.peer.Region()->regionNumber, (uint32)c.region);
   s.peer.SendExit();
   EXPECT_EQ(s.Finish(), 0) << s.peer.Output();
}

// Hexadecimal 0x3f and octal 077 (7 * 8 + 7) both give 63, the last valid region. "5x" stops at
// the x and gives 5, and 64 is the first one refused. 0x100000003 would become 3 if cut to 32
// bits, and strtoul turns "-1" into its largest value.
INSTANTIATE_TEST_SUITE_P(
   Numbers, HostChannelRegionArg,
   ::testing::Values(RegionArgCase{"0x3f", 63}, RegionArgCase{"077", 63},
                     RegionArgCase{"5x", 5}, RegionArgCase{"64", -1},
                     RegionArgCase{"0x100000003", -1}, RegionArgCase{"-1", -1}));

/* ---- host signals the renderer refuses ---- */

struct RefusedSignalCase {
   const char *name;
   // The mask handed to SignalRenderer as it is. The panic message names the bit's index instead,
   // so 1u << 7 is reported as signal 7.
   uint32 bits;
   const char *message;
};

void
PrintTo(const RefusedSignalCase &c, std::ostream *os)
{
   *os << c.name;
}

class HostChannelRefusedSignal : public ::testing::TestWithParam<RefusedSignalCase> {};

TEST_P(HostChannelRefusedSignal, EndsTheProcessWithAPanic)
{
   const RefusedSignalCase &c = GetParam();
   Session s;
   ASSERT_TRUE(s.Start());
   ASSERT_TRUE(s.peer.Handshake(kTimeoutMs)) << s.peer.Output();
   // The signal is sent only once the main loop is announced, so the panic comes from a running
   // session and not from the start-up.
   ASSERT_TRUE(s.peer.WaitForLog("SVGA thread is entering the main loop", kTimeoutMs));
   s.peer.SignalRenderer(c.bits);
   EXPECT_EQ(s.Finish(), 255) << s.peer.Output();
   std::string out = s.peer.Output();
   EXPECT_NE(out.find(c.message), std::string::npos) << out;
   /* The panic is forwarded to the host too. */
   EXPECT_NE(s.Messages().find(std::string("PANIC: ") + c.message), std::string::npos)
      << s.Messages();
}

// The name of each case becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
   Bits, HostChannelRefusedSignal,
   ::testing::Values(RefusedSignalCase{"cursor", 1u << 4, "VERIFY "},
                     RefusedSignalCase{"bit7", 1u << 7, "QELSandboxComm: Unknown SBXSignal: 7"},
                     RefusedSignalCase{"bit31", 1u << 31, "QELSandboxComm: Unknown SBXSignal: 31"},
                     /* Lowest first: the drain-fences bit is handled, then 6 panics. */
                     RefusedSignalCase{"bits5and6", (1u << 5) | (1u << 6),
                                       "QELSandboxComm: Unknown SBXSignal: 6"}),
   [](const ::testing::TestParamInfo<RefusedSignalCase> &info) { return info.param.name; });

TEST(HostChannelSession, WakeUpAndExitTogetherEndInOrder)
{
   Session s;
   ASSERT_TRUE(s.Start());
   ASSERT_TRUE(s.peer.Handshake(kTimeoutMs)) << s.peer.Output();
   ASSERT_TRUE(s.peer.WaitForLog("SVGA thread is entering the main loop", kTimeoutMs));
   // Five requests are counted but only one signal is sent, so the renderer has to acknowledge the
   // whole count and not one step per signal. The addition is atomic because the region is shared
   // with the renderer process.
   __atomic_fetch_add(&s.peer.Region()->wakeupRequestSeq, 5, __ATOMIC_ACQ_REL);
   // Both bits go in one call. If the exit made the renderer drop the wake-up, the acknowledged
   // count would stay behind the requested one.
   s.peer.SignalRenderer((1u << SBXSignal_Wakeup) | (1u << SBXSignal_Exit));
   EXPECT_EQ(s.Finish(), 0) << s.peer.Output();
   EXPECT_EQ(s.peer.Region()->wakeupAckSeq, s.peer.Region()->wakeupRequestSeq);
   EXPECT_EQ(s.peer.Region()->rendererClosed, 1);
}

/* ---- data-buffer handles given by the host ---- */

TEST(HostChannelSession, CapabilityReplyAtTheVeryEndOfTheDataArea)
{
   Session s;
   // The last byte of the reply is the last byte of the data area. A range check that refused
   // offset + size equal to the area's size would fail here.
   uint64 offset = s.peer.DataSize() - QEL_CAPS_REPLY_SIZE;
   s.peer.SetCapsReply(QELDataBufferHandle_Make(QEL_DATA_BUFFER_REGION, offset),
                       QEL_CAPS_REPLY_SIZE);
   ASSERT_TRUE(s.Start());
   ASSERT_TRUE(s.peer.Handshake(kTimeoutMs)) << s.peer.Output();
   // Read straight from the data area, not through CapsReply, to prove that the bytes are at the
   // offset the handle gave.
   uint32 kind;
   memcpy(&kind, s.peer.DataArea() + offset, sizeof kind);
   EXPECT_EQ(kind, (uint32)RENDERMAIN_KIND_VK);
   EXPECT_EQ(s.peer.DataArea()[offset + QEL_CAPS_REPLY_CAPS_OFFSET], 1);  /* has3D */
   s.peer.SendExit();
   EXPECT_EQ(s.Finish(), 0) << s.peer.Output();
}

struct BadBlobCase {
   const char *name;
   uint32 kind;
   int64 fromEnd;        /* offset = data size - fromEnd */
   uint64 size;
   // Size of the capability reply buffer, separate from the size of the configuration blob above.
   // Only the last case makes it too small.
   uint64 capsSize;
   const char *message;
};

void
PrintTo(const BadBlobCase &c, std::ostream *os)
{
   *os << c.name;
}

class HostChannelBadHostBuffer : public ::testing::TestWithParam<BadBlobCase> {};

TEST_P(HostChannelBadHostBuffer, EndsTheConnection)
{
   const BadBlobCase &c = GetParam();
   HostPeerOptions options;
   options.capsReplySize = c.capsSize;
   Session s(options);
   // The offset needs the data size, so the handle is made once the session exists, yet before the
   // process starts.
   s.peer.SetConfigBlob(QELDataBufferHandle_Make(c.kind, s.peer.DataSize() - c.fromEnd), c.size);
   ASSERT_TRUE(s.Start());
   s.peer.SetHostPhase(1);
   EXPECT_EQ(s.Finish(), 255) << s.peer.Output();
   // The message may be in the process output or in the forwarded log, so both are searched as one
   // text.
   std::string all = s.peer.Output() + s.Messages();
   EXPECT_NE(all.find(c.message), std::string::npos) << all;
}

// The case pastTheEnd starts 16 bytes before the end and asks for 17, one byte too many. The last
// case also has a 16-byte blob, the size that the case before it refuses, so the reply size has to
// be reported before the blob is judged.
INSTANTIATE_TEST_SUITE_P(
   Handles, HostChannelBadHostBuffer,
   ::testing::Values(
      BadBlobCase{"kind3", 3, 4096, 16, QEL_CAPS_REPLY_SIZE,
                  "QELSandboxComm: Bad handle in GetDataBuffer: type=3"},
      BadBlobCase{"pastTheEnd", QEL_DATA_BUFFER_REGION, 16, 17, QEL_CAPS_REPLY_SIZE,
                  "VERIFY "},
      BadBlobCase{"tooSmallForTheRecord", QEL_DATA_BUFFER_REGION, 16, 16, QEL_CAPS_REPLY_SIZE,
                  "QELConfig: Configuration blob too small"},
      BadBlobCase{"capabilityReplyOf47Bytes", QEL_DATA_BUFFER_REGION, 1 << 20, 16,
                  QEL_CAPS_REPLY_SIZE - 1,
                  "QELSandboxComm: Capability reply buffer too small (size=47, needed=48)"}),
   [](const ::testing::TestParamInfo<BadBlobCase> &info) { return info.param.name; });

/* ---- FIFO B running low ---- */

TEST(HostChannelSession, FifoBRunningLowRaisesTheDrainQuasiSignal)
{
   Session s;
   /* 200000 bytes wait in FIFO B: less than 64 KiB stay free. */
   uint64 prefilled = s.peer.PrefillFifoB(200000);
   // The same as saying that the free space, size - 1 - prefilled, is below the low-space limit.
   // It guards the test against a change of either constant.
   ASSERT_GT(prefilled, QEL_REGION_FIFO_B_SIZE - 1 - QEL_LOG_LOW_SPACE);
   // With the drain running the prefilled bytes would be taken out and the space might never be
   // low. The service stays on because the handshake needs it.
   ASSERT_TRUE(s.Start("renderjail-test", {}, /*drain=*/false));
   ASSERT_TRUE(s.peer.Handshake(kTimeoutMs)) << s.peer.Output();
   uint32 wanted = (1u << HUXQuasiSignal_DrainLogFifo) | 1u;
   EXPECT_TRUE(s.peer.WaitForSignals(wanted, kTimeoutMs)) << s.peer.SeenSignals();

   // Started only after the signal was seen. It must come before the wait below, which depends on
   // log records being taken out of FIFO B.
   s.peer.StartFifoBDrain();
   ASSERT_TRUE(s.peer.WaitForLog("SVGA thread is entering the main loop", kTimeoutMs));
   s.peer.SendExit();
   EXPECT_EQ(s.Finish(), 0) << s.peer.Output();
   bool malformed = true;
   std::vector<HostPeerLogRecord> records = s.peer.LogRecords(&malformed);
   EXPECT_FALSE(malformed);
   EXPECT_NE(s.Messages().find("QELSandboxComm: Cleanup"), std::string::npos);
}

/* ---- heartbeat ---- */

TEST(HostChannelSession, FrozenHostAliveCounterIsReportedOnceAndItsRecovery)
{
   Session s;
   // Two seconds, well inside the eight that the test waits for the warning.
   s.peer.SetSetting("qel.sandbox.aliveTimeoutMS", "2000");
   ASSERT_TRUE(s.Start());
   ASSERT_TRUE(s.peer.Handshake(kTimeoutMs)) << s.peer.Output();
   ASSERT_TRUE(s.peer.WaitForLog("SVGA thread is entering the main loop", kTimeoutMs));
   uint64 aliveBefore = s.peer.Region()->rendererAlive;

   s.peer.FreezeHostAlive(true);
   const char *unresponsive = "QELSandboxComm: HUXRenderer might be unresponsive, retrying...";
   ASSERT_TRUE(s.peer.WaitForLog(unresponsive, 8000)) << s.Messages();
   s.peer.FreezeHostAlive(false);
   ASSERT_TRUE(s.peer.WaitForLog("QELSandboxComm: HUXRenderer responding normally again", 5000))
      << s.Messages();
   // Counted after the recovery, so the whole frozen spell is covered. A warning repeated at each
   // retry would give more than 1.
   EXPECT_EQ(s.peer.CountLog(unresponsive), 1u);
   /* The renderer counts its seconds, and the heartbeat poked the host. */
   EXPECT_GT(s.peer.Region()->rendererAlive, aliveBefore + 2);
   EXPECT_NE(s.peer.SeenSignals() & 1u, 0u);

   s.peer.SendExit();
   EXPECT_EQ(s.Finish(), 0) << s.peer.Output();
}

/* ---- lost renderer ---- */

struct LostPolicyCase {
   const char *name;
   const char *setting;      /* NULL: the default policy */
   // Exit status of the process: 1 when the policy exits, 255 when it panics and 0 when the
   // session carries on to its normal end.
   int status;
   const char *message;
};

void
PrintTo(const LostPolicyCase &c, std::ostream *os)
{
   *os << c.name;
}

class HostChannelLostRenderer : public ::testing::TestWithParam<LostPolicyCase> {};

/*
 * The test renderer is lost at its first fence, which the renderer's stop
 * inserts during power-off, while the channel is still on.
 */
TEST_P(HostChannelLostRenderer, IsReportedThenHandledByPolicy)
{
   const LostPolicyCase &c = GetParam();
   Session s;
   if (c.setting != nullptr) {
      s.peer.SetSetting(c.setting, "TRUE");
   }
   s.peer.SetEnv("RJ_TEST_RENDERER_LOSE_AT_FENCE", "1");
   ASSERT_TRUE(s.Start());
   ASSERT_TRUE(s.peer.Handshake(kTimeoutMs)) << s.peer.Output();
   ASSERT_TRUE(s.peer.WaitForLog("SVGA thread is entering the main loop", kTimeoutMs));
   // Not lost yet in the main loop, which shows that the loss checked below comes with the
   // power-off.
   EXPECT_EQ(s.peer.Region()->rendererLost, 0);
   s.peer.SendExit();
   EXPECT_EQ(s.Finish(), c.status) << s.peer.Output();

   // The loss leaves three separate marks: the flag in the region, the signal bit sent to the host
   // and the acknowledgement. All three are checked whatever the policy.
   EXPECT_EQ(s.peer.Region()->rendererLost, 1);
   EXPECT_NE(s.peer.SeenSignals() & (1u << HUXSignal_LostRenderer), 0u);
   EXPECT_EQ(s.peer.Region()->lostRendererAck, 1);
   std::string all = s.Messages();
   size_t posted = all.find("QELSandbox: Posting LostRenderer to HUX");
   ASSERT_NE(posted, std::string::npos) << all;
   // The search starts at the report, so a policy message logged before it does not count.
   size_t at = all.find(c.message, posted);
   EXPECT_NE(at, std::string::npos) << all;
}

INSTANTIATE_TEST_SUITE_P(
   Policies, HostChannelLostRenderer,
   ::testing::Values(
      LostPolicyCase{"exit", "qel.sandbox.exitOnLostRenderer", 1,
                     "QELSandbox: Exiting on LostRenderer"},
      LostPolicyCase{"panic", "qel.sandbox.panicOnLostRenderer", 255,
                     "PANIC: QELSandbox: Lost Renderer"},
      LostPolicyCase{"stayAlive", nullptr, 0, "QELRenderMain: Finished backend switch"}),
   [](const ::testing::TestParamInfo<LostPolicyCase> &info) { return info.param.name; });

/* ---- the debug log file ---- */

std::string
ReadFile(const std::string &path)
{
   // A file that cannot be opened gives an empty string, so the callers' text checks fail without
   // a separate error path.
   std::ifstream f(path);
   std::stringstream ss;
   ss << f.rdbuf();
   return ss.str();
}

TEST(HostChannelDebugLog, PlainIdNamesAPrivateFileInTmp)
{
   // The process id keeps test runs at the same time from sharing a file in /tmp.
   std::string id = "rj-e2e." + std::to_string(getpid()) + "_ok";
   std::string path = "/tmp/qelSandbox-" + id + ".log";
   // Removes what an earlier run may have left, so that the file examined below was made by this
   // session. It does not matter if there is none.
   unlink(path.c_str());
   Session s;
   ASSERT_TRUE(s.Start("renderjail",
                       {"--config", "qel.sandbox.debugLogFile=TRUE", "--config",
                        "qel.sandbox.debugLogIDStr=" + id, "--outputFeatures"}));
   /* Whatever features-only mode ends with, the log file was written. */
   EXPECT_NE(s.Finish(), -1) << s.peer.Output();
   struct stat st;
   // lstat does not follow a symbolic link, so a link at this name would fail the regular-file
   // check instead of showing its target's type.
   ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
   EXPECT_TRUE(S_ISREG(st.st_mode));
   EXPECT_EQ(st.st_mode & 0777, 0600u);
   EXPECT_NE(ReadFile(path).find("QELRoleMain: Initializing Log..."), std::string::npos);
   unlink(path.c_str());
}

TEST(HostChannelDebugLog, LinkAtTheFileNameIsNotFollowed)
{
   std::string id = "rj-e2e-link." + std::to_string(getpid());
   std::string path = "/tmp/qelSandbox-" + id + ".log";
   std::string workDir = NewWorkDir();
   std::string target = workDir + "/target";
   {
      // The inner block closes the stream, so the text is on disk before the renderer starts.
      std::ofstream f(target);
      f << "untouched\n";
   }
   // symlink fails if the name already exists, so a leftover has to go first.
   unlink(path.c_str());
   ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
   Session s;
   ASSERT_TRUE(s.Start("renderjail",
                       {"--config", "qel.sandbox.debugLogFile=TRUE", "--config",
                        "qel.sandbox.debugLogIDStr=" + id, "--outputFeatures"}));
   EXPECT_EQ(s.Finish(), 255) << s.peer.Output();
   EXPECT_NE(s.peer.Output().find("QELRoleMain: Unable to initialize logging."),
             std::string::npos)
      << s.peer.Output();
   // The whole content is compared, which would reveal both a truncation and an appended log line.
   EXPECT_EQ(ReadFile(target), "untouched\n");
   unlink(path.c_str());
}

} // namespace

namespace {

/* ---- the command-line host ---- */

TEST(HostPeerTool, PrintsTheForwardedLinesOfAWholeSession)
{
   std::string workDir = NewWorkDir();
   // Standard error is joined to standard output so that the host's own lines and the forwarded
   // ones arrive in one stream and their order can be checked. Because of the && the host runs
   // only if the directory change worked.
   std::string command = "cd " + workDir + " && " + BinPath("hostpeer") +
                         " --region 3 --exit-after 1 --timeout 20 --set qel.sandbox.aliveTimeoutMS=5000 " +
                         BinPath("renderjail-test") + " 2>&1";
   FILE *p = popen(command.c_str(), "r");
   ASSERT_NE(p, nullptr);
   std::string out;
   char buf[4096];
   size_t n;
   // Read to the end before pclose, as a full pipe would otherwise block the command while the
   // test waits for it.
   while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
      out.append(buf, n);
   }
   int status = pclose(p);
   // pclose returns a wait status, not an exit code, so it has to be taken apart. A command ended
   // by a signal fails the first half.
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
   // The pieces leave out the changing time in front, and the last one stops before the part of
   // its line that is checked separately.
   const char *order[] = {
      " In(05) renderjail-test main QELSandboxComm: Late PowerOn\n",
      " renderjail-test svga QELThread: SVGA thread is entering the main loop\n",
      "hostpeer: sending the exit signal\n",
      " renderjail-test svga QELSandboxComm: Cleanup\n",
      "hostpeer: session over: region number 3, renderer phase 2, ",
   };
   // Each search begins at the previous match, so the lines must come in this order, though others
   // may stand between them.
   size_t at = 0;
   for (const char *line : order) {
      size_t found = out.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << "\n" << out;
      at = found;
   }
   EXPECT_NE(out.find("renderer closed 1, renderer lost 0"), std::string::npos) << out;
}

} // namespace
