/*
 * Connecting the renderer side to a region built by the host peer: mapping
 * in pieces, the size check, the header check and the renderer's header, the
 * UUID, the handshake phases and FIFO A's reader wait.
 */
#include "role/replay/qelSandbox/qelComm.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"
#include "role/replay/qelSandbox/qelSandboxCommEnv.h"
#include "role/replay/qelSandbox/qelSandboxDevice.h"

#include "public/qelConfig.h"
#include "public/qelSandboxDeviceProtocol.h"
#include "tests/support/logCapture.h"
#include "tools/hostpeer/hostPeer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uint64 MiB = 1ull << 20;
constexpr uint64 GiB = 1ull << 30;

// Base fixture for tests that may open the process-wide renderer connection. SetUp puts the shared
// settings back to a known state and TearDown closes what a test left open, so a test that stops
// early on a failed ASSERT doesn't leak its connection into the next one.
class RegionTest : public ::testing::Test {
protected:
   // The "threadsafe" style makes a death test run its statement in a freshly started process that
   // executes the test again from the beginning, so the child builds its own HostPeer and
   // connection. The timeout and exit flag are reset here because some tests change them and leave
   // the timeout changed.
   void SetUp() override
   {
      ::testing::FLAGS_gtest_death_test_style = "threadsafe";
      QELSandboxCommEnv_SetPhaseTimeoutUS(0);
      QELSandboxCommEnv_SetExitRequested(FALSE);
   }
   void TearDown() override
   {
      // A null region means that the test never connected, was refused, or has already powered
      // off, and then there is nothing to close.
      if (QELSandboxComm_GetRegion() != nullptr) {
         // Declared before the power-off so that its records land in this capture. Only one
         // capture receives records at a time, so one must be stopped before the next begins.
         LogCapture quiet;
         QELSandboxComm_PowerOff();
      }
      /* A connection loads the host's configuration; the core would end it. */
      if (QELConfig_IsValid()) {
         QELConfig_Exit();
      }
   }
};

// F_GETFD changes nothing and fails with EBADF on a closed descriptor. A number that has since
// been reused would also count as open, so call this before opening other files.
bool
FdIsOpen(int fd)
{
   return fcntl(fd, F_GETFD) != -1;
}

/* ---- Sizes and pieces ---- */

struct SizeCase {
   const char *name;
   // Size in bytes of the data area alone; the region is larger, because the header and FIFOs come
   // before the data.
   uint64 dataSize;
   // Handed to HostPeer as its pieceOffsets, in region order. An empty list requests no particular
   // placement.
   std::vector<uint64> pieces;
   bool accepted;
};

// googletest finds this overload by argument type and prints the case's name in failure messages
// instead of the raw bytes of the struct.
void
PrintTo(const SizeCase &c, std::ostream *os)
{
   *os << c.name;
}

// Offsets with a gap after each piece: n = 4 gives 1, 3, 5, 7. Mapping code that assumed adjacent
// pieces would show the wrong bytes.
std::vector<uint64>
EveryOther(unsigned n)
{
   std::vector<uint64> v;
   for (unsigned i = 0; i < n; i++) {
      v.push_back(2 * i + 1);
   }
   return v;
}

// Adjacent offsets in falling order: n = 4 gives 3, 2, 1, 0, so the first piece of the region lies
// last in the device.
std::vector<uint64>
Reversed(unsigned n)
{
   std::vector<uint64> v;
   for (unsigned i = 0; i < n; i++) {
      v.push_back(n - 1 - i);
   }
   return v;
}

class RegionSizeTest : public RegionTest, public ::testing::WithParamInterface<SizeCase> {};

// Connects with the case's size, then follows one of two paths: a refusal must log its reason,
// close the descriptor and leave no region, while an accepted region must have the expected layout
// and show the host's bytes at the same offsets.
TEST_P(RegionSizeTest, DataAreaSizeAndPieces)
{
   const SizeCase &c = GetParam();
   HostPeerOptions options;
   options.dataSize = c.dataSize;
   options.pieceOffsets = c.pieces;
   HostPeer peer(options);
   ASSERT_TRUE(peer.Ok()) << peer.Error();
   peer.SetHostPhase(1);
   // The number is kept because PowerOn takes the descriptor over: it must be closed after a
   // refusal as well as after PowerOff.
   int fd = peer.TakeRendererFd();

   LogCapture log;
   Bool ok = QELSandboxComm_PowerOn(63, fd, FALSE);
   // Ends the capture before "quiet" starts further down. Stop() can be called again and returns
   // the same text, which the failure messages rely on.
   log.Stop();
   ASSERT_EQ(ok, c.accepted) << log.Stop();

   if (!c.accepted) {
      char expected[128];
      // The message gives the size of the data area, not of the whole region, so the expected text
      // is built from the case's own dataSize.
      snprintf(expected, sizeof expected, "QELSandboxComm: Invalid data channel size (size=%ld)\n",
               (long)c.dataSize);
      EXPECT_TRUE(log.Has(expected)) << log.Stop();
      EXPECT_TRUE(log.Has(
         "QELSandboxComm: Unable to initialize data connection with huxRenderer\n"));
      EXPECT_EQ(QELSandboxComm_GetRegion(), nullptr);
      EXPECT_FALSE(FdIsOpen(fd));
      return;
   }

   // The renderer's own mapping. peer.Bytes() and peer.Region() look at the same memory from the
   // host's side, so the two can be compared.
   uint8 *mine = (uint8 *)QELSandboxComm_GetRegion();
   ASSERT_NE(mine, nullptr);
   EXPECT_EQ(QELSandboxComm_GetRegionSize(), peer.RegionSize());
   EXPECT_EQ(peer.Region()->regionNumber, 63u);
   EXPECT_EQ(peer.Region()->rendererPhase, 1u);
   QELFifo *cmd = QELSandboxComm_GetCmdFifo();
   // The offsets are written out as numbers because both sides must agree on the layout. FIFO data
   // starts at 0xE0 and, with 32 MiB, ends at 0x20000E0, which is below the log FIFO's data at
   // 0x2060168.
   EXPECT_EQ(cmd->data, mine + 0xE0);
   EXPECT_EQ(cmd->size, 32 * MiB);
   QELFifo *logFifo = QELSandboxComm_GetLogFifo();
   EXPECT_EQ(logFifo->data, mine + 0x2060168);
   EXPECT_EQ(logFifo->size, 256u << 10);

   /* Every piece shows the host's bytes at the same place, whatever the
    * pieces' order in the device. */
   uint64 size = peer.RegionSize();
   // Probe points one piece length apart, starting at the data area, so that successive probes
   // fall in successive pieces.
   std::vector<uint64> probes;
   for (uint64 at = QEL_REGION_DATA_OFFSET; at < size; at += QEL_REGION_PIECE_SIZE) {
      probes.push_back(at);
   }
   // The stepping can stop well short of the end, so the last byte is probed too; it shows that
   // the mapping reaches the full size.
   probes.push_back(size - 1);
   for (size_t i = 0; i < probes.size(); i++) {
      // Every probe gets its own value (0xA0, 0xA1, ...), so a swapped piece shows a wrong value.
      // All are written before the first is read; otherwise two offsets that share memory could go
      // unnoticed.
      peer.Bytes()[probes[i]] = (uint8)(0xA0 + i);
   }
   for (size_t i = 0; i < probes.size(); i++) {
      EXPECT_EQ(mine[probes[i]], (uint8)(0xA0 + i)) << "at " << probes[i];
   }

   LogCapture quiet;
   QELSandboxComm_PowerOff();
   // Read through the host's mapping, which outlives the renderer's: the closing mark must be
   // visible to the peer after the renderer has gone.
   EXPECT_EQ(peer.Region()->rendererClosed, 1);
   EXPECT_FALSE(FdIsOpen(fd));
}

// Both limits, 64 MiB and 4 GiB, are themselves accepted, and one page beyond either is refused.
// 64 MiB + 100 lies within the limits and fails only for not being a whole number of pages. The 4
// GiB cases with explicit placement list 17 pieces.
INSTANTIATE_TEST_SUITE_P(Sizes, RegionSizeTest, ::testing::Values(
   SizeCase{ "min64MiB", 64 * MiB, {}, true },
   SizeCase{ "max4GiB", 4 * GiB, {}, true },
   SizeCase{ "max4GiBSpreadPieces", 4 * GiB, EveryOther(17), true },
   SizeCase{ "max4GiBReversedPieces", 4 * GiB, Reversed(17), true },
   SizeCase{ "onePageBelowMin", 64 * MiB - 4096, {}, false },
   SizeCase{ "oneByteBelowMin", 64 * MiB - 1, {}, false },
   SizeCase{ "onePageAboveMax", 4 * GiB + 4096, {}, false },
   SizeCase{ "notWholePages", 64 * MiB + 100, {}, false }),
   [](const ::testing::TestParamInfo<SizeCase> &info) { return std::string(info.param.name); });

// Pins the message as literal text, independent of the formatting used in the parameterized test:
// 67108864 - 4096 = 67104768. The host phase is never set, so the refusal has to come before the
// handshake wait.
TEST_F(RegionTest, RefusedSizeMessageText)
{
   HostPeerOptions options;
   options.dataSize = 64 * MiB - 4096;
   HostPeer peer(options);
   ASSERT_TRUE(peer.Ok());
   LogCapture log;
   EXPECT_FALSE(QELSandboxComm_PowerOn(0, peer.TakeRendererFd(), FALSE));
   EXPECT_TRUE(log.Has("QELSandboxComm: Invalid data channel size (size=67104768)\n"));
}

// Makes one device request fail per round. Each round needs a new peer, because the refused
// connection closes the descriptor it was given.
TEST_F(RegionTest, FailedDeviceRequestsRefuseTheConnection)
{
   for (uint32 request : { QEL_SBX_IOCTL_REGION_SIZE, QEL_SBX_IOCTL_REGION_PIECES }) {
      HostPeer peer;
      ASSERT_TRUE(peer.Ok());
      peer.FailRequest(request, EIO);
      int fd = peer.TakeRendererFd();
      LogCapture log;
      EXPECT_FALSE(QELSandboxComm_PowerOn(0, fd, FALSE));
      char expected[128];
      // When the size request itself fails no size is known and the message shows 0; when the
      // pieces request fails the size has already been read and is shown.
      snprintf(expected, sizeof expected,
               "QELSandboxComm: Failed to map shared memory region (handle=%d, size=%ld)\n", fd,
               request == QEL_SBX_IOCTL_REGION_SIZE ? 0L : (long)peer.RegionSize());
      EXPECT_TRUE(log.Has(expected)) << log.Stop();
      EXPECT_TRUE(log.Has(
         "QELSandboxComm: Unable to initialize data connection with huxRenderer\n"));
      EXPECT_FALSE(FdIsOpen(fd));
      EXPECT_EQ(QELSandboxComm_GetRegion(), nullptr);
   }
}

// Calls the mapping functions directly, without PowerOn. The global region stays null, TearDown
// therefore has nothing to close, and the test closes the descriptor itself.
TEST_F(RegionTest, MapAndUnmapFailuresAreLogged)
{
   HostPeer peer;
   ASSERT_TRUE(peer.Ok());
   int fd = peer.TakeRendererFd();
   ASSERT_TRUE(QELSandboxDevice_Attach(fd));
   uint64 offsets[QEL_REGION_MAX_PIECES];
   uint32 count = 0;
   ASSERT_EQ(QELSandboxDevice_GetRegionPieces(fd, offsets, &count), 0);
   // The first failure below depends on this: with a single piece, a length of two pieces asks for
   // one more than the device gave.
   ASSERT_EQ(count, 1u);
   int fds[QEL_REGION_MAX_PIECES];
   // MapRegion takes a descriptor per piece; here the same device serves for all of them.
   std::fill(fds, fds + QEL_REGION_MAX_PIECES, fd);
   {
      /* A length that needs a second piece the device did not give. */
      LogCapture log;
      EXPECT_EQ(QELComm_MapRegion(fds, offsets, count, 2 * QEL_REGION_PIECE_SIZE, FALSE), nullptr);
      EXPECT_TRUE(log.Has("QELComm: mmap failed (errno=22)\n")) << log.Stop();
   }
   {
      LogCapture log;
      // 2^62 bytes exceed the address space, so this fails with ENOMEM (12), and the message
      // includes the size, unlike the EINVAL (22) above.
      EXPECT_EQ(QELComm_MapRegion(fds, offsets, count, 1ull << 62, FALSE), nullptr);
      EXPECT_TRUE(log.Has("QELComm: mmap failed (size=4611686018427387904, errno=12)\n"))
         << log.Stop();
   }
   {
      uint8 *p = (uint8 *)mmap(NULL, 8192, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      LogCapture log;
      // munmap requires a page-aligned address, so p + 1 fails with EINVAL (22) and leaves the
      // mapping intact. That is why the full 8192 bytes can still be unmapped afterwards.
      EXPECT_FALSE(QELComm_UnmapRegion(p + 1, 4096, TRUE));
      char expected[128];
      snprintf(expected, sizeof expected, "QELComm: munmap failed (addr=%p, size=4096, errno=22)\n",
               (void *)(p + 1));
      EXPECT_TRUE(log.Has(expected)) << log.Stop();
      EXPECT_TRUE(QELComm_UnmapRegion(p, 8192, FALSE));
   }
   QELSandboxDevice_Close(fd);
}

/* The mapped region is neither inherited by children nor dumped. */
TEST_F(RegionTest, RegionNotInheritedAndNotDumped)
{
   HostPeer peer;
   ASSERT_TRUE(peer.Ok());
   peer.SetHostPhase(1);
   {
      LogCapture quiet;
      ASSERT_TRUE(QELSandboxComm_PowerOn(0, peer.TakeRendererFd(), FALSE));
   }
   uintptr_t start = (uintptr_t)QELSandboxComm_GetRegion();
   uintptr_t end = start + QELSandboxComm_GetRegionSize();

   // smaps lists each mapping as an address line followed by detail lines. The flags line shows
   // "dc" for memory not copied on fork and "dd" for memory left out of core dumps.
   std::ifstream smaps("/proc/self/smaps");
   std::string line;
   bool inRegion = false;
   int areas = 0;
   while (std::getline(smaps, line)) {
      unsigned long lo, hi;
      char perms[5];
      // Only an address line yields all three values. A detail line such as "Anonymous:" may start
      // with a hex digit, but then lacks the dash and stops at one.
      if (sscanf(line.c_str(), "%lx-%lx %4s ", &lo, &hi, perms) == 3) {
         // Holds for the detail lines that follow, until the next address line. The region may
         // appear as several areas, and each one inside its bounds is checked.
         inRegion = lo >= start && hi <= end;
      } else if (inRegion && line.rfind("VmFlags:", 0) == 0) {
         areas++;
         EXPECT_NE(line.find(" dc"), std::string::npos) << line;
         EXPECT_NE(line.find(" dd"), std::string::npos) << line;
      }
   }
   // Without this the test would pass even if no area had matched.
   EXPECT_GE(areas, 1);

   pid_t pid = fork();
   if (pid == 0) {
      unsigned char vec;
      // mincore fails with ENOMEM when the page isn't mapped, which is what the child must see.
      // _exit leaves without running the parent's exit handlers or test cleanup a second time.
      _exit(mincore((void *)start, 4096, &vec) == -1 && errno == ENOMEM ? 0 : 1);
   }
   int status;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

/* ---- Header check ---- */

struct HeaderCase {
   const char *name;
   // Changes applied to a header that otherwise matches, so the case contains just the mismatches
   // it names.
   std::function<void(QELSharedRegion &)> edit;
   bool ignoreBuildNumber, ignoreBuildType, ignoreProtocol;
   bool result;
   // The complete list of "QELComm: " messages in order, without newlines; a missing, additional
   // or reordered one fails the case.
   std::vector<std::string> warnings;
};

void
PrintTo(const HeaderCase &c, std::ostream *os)
{
   *os << c.name;
}

const std::string kIncompatible = "QELComm: qelSandbox binary using incompatible protocol";
const std::string kMagic = "QELComm: magicNumber mismatch (found=0x12345678, expected=0x92547395)";
const std::string kIgnoreProtocol =
   "QELComm: Ignoring protocol mismatch due to qel.sandbox.ignoreProtocolMismatch";
const std::string kIgnoreBuildNumber =
   "QELComm: Ignoring buildNumber mismatch due to qel.sandbox.ignoreBuildNumberMismatch";
const std::string kIgnoreBuildType =
   "QELComm: Ignoring buildType mismatch due to qel.sandbox.ignoreBuildTypeMismatch";
const std::string kBuildType = "QELComm: buildType mismatch (found=0x4, expected=0x5)";

// Built at run time because the expected number comes from HostPeer_BuildNumber(). The number
// found is one higher, matching WrongBuildNumber.
std::string
BuildNumberMismatch()
{
   return "QELComm: buildNumber mismatch (found=" + std::to_string(HostPeer_BuildNumber() + 1) +
          ", expected=" + std::to_string(HostPeer_BuildNumber()) + ")";
}

void WrongMagic(QELSharedRegion &r) { r.magic = 0x12345678; }
void WrongBuildType(QELSharedRegion &r) { r.buildType = 4; }
void WrongBuildNumber(QELSharedRegion &r) { r.buildNumber = HostPeer_BuildNumber() + 1; }

// Needs no connection: the check runs on a header in ordinary memory, so RegionTest's cleanup
// isn't required.
class HeaderCheckTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderCheckTest, ResultAndWarnings)
{
   const HeaderCase &c = GetParam();
   // Zeroed memory stands in for the shared region, and the deleter frees it on every way out of
   // the test.
   std::unique_ptr<QELSharedRegion, void (*)(void *)> region(
      (QELSharedRegion *)calloc(1, sizeof(QELSharedRegion)), free);
   QELSharedRegion &r = *region;
   r.magic = QEL_REGION_MAGIC;
   r.sandboxProtocolVersion = 50;
   r.qelReplayVersion = 26;
   r.qelConfigSize = 6096;
   r.buildType = 5;
   r.buildNumber = HostPeer_BuildNumber();
   c.edit(r);

   LogCapture log;
   Bool ok = QELComm_CheckHeader(&r, 6096, c.ignoreBuildNumber, c.ignoreBuildType,
                                 c.ignoreProtocol);
   EXPECT_EQ(ok != FALSE, c.result);
   // Warnings are compared even when the result is acceptance, since an ignored mismatch must
   // still be logged.
   EXPECT_EQ(log.Messages("QELComm: "), c.warnings);
}

// The protocol flag forgives any mismatch here, while the two build flags forgive just their own
// field. With both build fields wrong, the mismatches are logged type first, but the "Ignoring"
// lines come number first. If only the number is ignored, its "Ignoring" line still appears
// although the header is refused.
INSTANTIATE_TEST_SUITE_P(Headers, HeaderCheckTest, ::testing::Values(
   HeaderCase{ "allMatch", [](QELSharedRegion &) {}, false, false, false, true, {} },
   HeaderCase{ "magic", WrongMagic, false, false, false, false, { kMagic, kIncompatible } },
   HeaderCase{ "magicIgnoreProtocol", WrongMagic, false, false, true, true,
               { kMagic, kIncompatible, kIgnoreProtocol } },
   HeaderCase{ "magicNotForgivenByBuildFlags", WrongMagic, true, true, false, false,
               { kMagic, kIncompatible } },
   HeaderCase{ "protocolVersion", [](QELSharedRegion &r) { r.sandboxProtocolVersion = 49; },
               false, false, false, false,
               { "QELComm: sandboxProtocolVersion mismatch (found=49, expected=50)",
                 kIncompatible } },
   HeaderCase{ "replayVersion", [](QELSharedRegion &r) { r.qelReplayVersion = 25; },
               false, false, false, false,
               { "QELComm: qelReplayVersion mismatch (found=25, expected=26)", kIncompatible } },
   HeaderCase{ "configSize", [](QELSharedRegion &r) { r.qelConfigSize = 6000; },
               false, false, false, false,
               { "QELComm: qelConfigSize mismatch (found=6000, expected=6096)", kIncompatible } },
   HeaderCase{ "buildType", WrongBuildType, false, false, false, false,
               { kBuildType, kIncompatible } },
   HeaderCase{ "buildTypeIgnored", WrongBuildType, false, true, false, true,
               { kBuildType, kIncompatible, kIgnoreBuildType } },
   HeaderCase{ "buildNumber", WrongBuildNumber, false, false, false, false,
               { BuildNumberMismatch(), kIncompatible } },
   HeaderCase{ "buildNumberIgnored", WrongBuildNumber, true, false, false, true,
               { BuildNumberMismatch(), kIncompatible, kIgnoreBuildNumber } },
   HeaderCase{ "buildNumberIgnoredTypeNot",
               [](QELSharedRegion &r) { WrongBuildNumber(r); WrongBuildType(r); },
               true, false, false, false,
               { kBuildType, BuildNumberMismatch(), kIncompatible, kIgnoreBuildNumber } },
   HeaderCase{ "buildBothIgnored",
               [](QELSharedRegion &r) { WrongBuildNumber(r); WrongBuildType(r); },
               true, true, false, true,
               { kBuildType, BuildNumberMismatch(), kIncompatible, kIgnoreBuildNumber,
                 kIgnoreBuildType } },
   HeaderCase{ "allSixIgnoreProtocol",
               [](QELSharedRegion &r) {
                  // The check doesn't stop at the first mismatch: all six are reported, followed
                  // by a single "Ignoring" line for the protocol flag.
                  WrongMagic(r); r.sandboxProtocolVersion = 1; r.qelReplayVersion = 2;
                  r.qelConfigSize = 3; WrongBuildType(r); WrongBuildNumber(r);
               },
               false, false, true, true,
               { kMagic, "QELComm: sandboxProtocolVersion mismatch (found=1, expected=50)",
                 "QELComm: qelReplayVersion mismatch (found=2, expected=26)",
                 "QELComm: qelConfigSize mismatch (found=3, expected=6096)", kBuildType,
                 BuildNumberMismatch(), kIncompatible, kIgnoreProtocol } }),
   [](const ::testing::TestParamInfo<HeaderCase> &info) { return std::string(info.param.name); });

/* ---- Connection: header, UUID and phases ---- */

void
ExpectRendererHeader(const QELSharedRegion *r, uint8 overrideByte)
{
   // Where the host wrote a differing value, such as another magic, these fields show that the
   // renderer has put its own header in its place.
   EXPECT_EQ(r->magic, 0x92547395u);
   EXPECT_EQ(r->sandboxProtocolVersion, 50u);
   EXPECT_EQ(r->qelReplayVersion, 26u);
   EXPECT_EQ(r->qelConfigSize, 6096u);
   EXPECT_EQ(r->buildType, 5u);
   EXPECT_EQ(r->buildNumber, HostPeer_BuildNumber());
   // Reflects the renderer's override flag, not the host's byte: a host that sets
   // ignoreBuildNumber still finds 0 here when the renderer connected with FALSE.
   EXPECT_EQ(r->ignoreBuildNumber, overrideByte);
}

// A refused renderer still writes its own header, so the host can see what it expected. The host
// is already at phase 1, which rules out the phase wait as the cause of the failure.
TEST_F(RegionTest, MismatchedMagicRefusedButRendererHeaderWritten)
{
   HostPeer peer;
   ASSERT_TRUE(peer.Ok());
   HostPeerHeader h;
   h.magic = 0x12345678;
   peer.WriteHostHeader(h);
   peer.SetHostPhase(1);

   LogCapture log;
   EXPECT_FALSE(QELSandboxComm_PowerOn(0, peer.TakeRendererFd(), FALSE));
   std::vector<std::string> expected = {
      kMagic, kIncompatible, "QELSandboxComm: Unable to validate protocol with huxRenderer" };
   std::vector<std::string> got;
   // Keeps the header check's messages and the final "validate" one, so that other records
   // starting with "QEL" don't affect the comparison.
   for (const std::string &m : log.Messages("QEL")) {
      if (m.rfind("QELComm: ", 0) == 0 || m.find("validate") != std::string::npos) {
         got.push_back(m);
      }
   }
   EXPECT_EQ(got, expected);
   EXPECT_FALSE(log.Contains("QEL_UUID"));
   ExpectRendererHeader(peer.Region(), 0);
   // The magic must also be the first four bytes of the region, whatever the struct declares.
   EXPECT_EQ(*(uint32 *)peer.Bytes(), 0x92547395u);
   // Still 0: the refusal comes before the renderer enters phase 1.
   EXPECT_EQ(peer.Region()->rendererPhase, 0u);
}

struct ConnectCase {
   const char *name;
   std::function<void(HostPeerHeader &)> edit;
   Bool overrideFlag;
   std::vector<std::string> warnings;
};

void
PrintTo(const ConnectCase &c, std::ostream *os)
{
   *os << c.name;
}

class ConnectTest : public RegionTest, public ::testing::WithParamInterface<ConnectCase> {};

// The mismatches here are forgiven, either by a byte in the host's header or by the renderer's
// override flag, so the connection must go on to log the UUID and reach phase 1.
TEST_P(ConnectTest, ConnectsAfterWarnings)
{
   const ConnectCase &c = GetParam();
   HostPeer peer;
   ASSERT_TRUE(peer.Ok());
   HostPeerHeader h;
   c.edit(h);
   peer.WriteHostHeader(h);
   peer.SetHostPhase(1);

   LogCapture log;
   ASSERT_TRUE(QELSandboxComm_PowerOn(0, peer.TakeRendererFd(), c.overrideFlag)) << log.Stop();
   EXPECT_EQ(log.Messages("QELComm: "), c.warnings);
   EXPECT_TRUE(log.Has("QELSandbox: QEL_UUID=00010203-0405-0607-0809-0a0b0c0d0e0f\n"));
   ExpectRendererHeader(peer.Region(), c.overrideFlag ? 1 : 0);
   EXPECT_EQ(peer.Region()->rendererPhase, 1u);
}

// The two buildNumber cases expect identical warnings, because the host's byte and the renderer's
// flag have the same effect on the check. They differ in the byte left in the region afterwards: 0
// for the first and 1 for the second.
INSTANTIATE_TEST_SUITE_P(Connect, ConnectTest, ::testing::Values(
   ConnectCase{ "matching", [](HostPeerHeader &) {}, FALSE, {} },
   ConnectCase{ "magicWithIgnoreProtocolByte",
                [](HostPeerHeader &h) { h.magic = 0x12345678; h.ignoreProtocol = true; }, FALSE,
                { kMagic, kIncompatible, kIgnoreProtocol } },
   ConnectCase{ "buildNumberWithIgnoreByte",
                [](HostPeerHeader &h) {
                   h.buildNumber = HostPeer_BuildNumber() + 1;
                   h.ignoreBuildNumber = true;
                },
                FALSE, { BuildNumberMismatch(), kIncompatible, kIgnoreBuildNumber } },
   ConnectCase{ "buildNumberWithOverrideFlag",
                [](HostPeerHeader &h) { h.buildNumber = HostPeer_BuildNumber() + 1; }, TRUE,
                { BuildNumberMismatch(), kIncompatible, kIgnoreBuildNumber } },
   ConnectCase{ "buildTypeWithIgnoreByte",
                [](HostPeerHeader &h) { h.buildType = 4; h.ignoreBuildType = true; }, FALSE,
                { kBuildType, kIncompatible, kIgnoreBuildType } }),
   [](const ::testing::TestParamInfo<ConnectCase> &info) { return std::string(info.param.name); });

TEST_F(RegionTest, UUIDTextAndLatePhases)
{
   HostPeer peer;
   ASSERT_TRUE(peer.Ok());
   HostPeerHeader h;
   // The bytes are printed in memory order, grouped 4-2-2-2-6: 56 4d 9f 10 becomes "564d9f10",
   // with no byte swapping.
   const uint8 uuid[16] = { 0x56, 0x4d, 0x9f, 0x10, 0xab, 0xcd, 0xef, 0x01,
                            0x23, 0x45, 0x67, 0x89, 0xfe, 0xdc, 0xba, 0x98 };
   memcpy(h.uuid, uuid, sizeof uuid);
   peer.WriteHostHeader(h);

   /* The host arrives at phase 1 only after the renderer started waiting. */
   std::thread host([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      peer.SetHostPhase(1);
   });
   LogCapture log;
   Bool ok = QELSandboxComm_PowerOn(5, peer.TakeRendererFd(), FALSE);
   // Joined before the ASSERT, which returns from the test on failure; destroying a thread that is
   // still joinable would terminate the program.
   host.join();
   ASSERT_TRUE(ok) << log.Stop();
   EXPECT_TRUE(log.Has("QELSandbox: QEL_UUID=564d9f10-abcd-ef01-2345-6789fedcba98\n"))
      << log.Stop();
   EXPECT_EQ(peer.Region()->rendererPhase, 1u);
   EXPECT_EQ(peer.Region()->regionNumber, 5u);

   /* A host further ahead satisfies a lower phase; the renderer records the
    * phase it reached, not the host's. */
   peer.SetHostPhase(3);
   QELSandboxComm_WaitPhase(2);
   EXPECT_EQ(peer.Region()->rendererPhase, 2u);
}

TEST_F(RegionTest, HostThatNeverReachesAPhaseIsALostConnection)
{
   HostPeer peer;
   ASSERT_TRUE(peer.Ok());
   // 200000 microseconds, so the wait gives up after 0.2 s. The host phase is deliberately never
   // set.
   QELSandboxCommEnv_SetPhaseTimeoutUS(200000);
   // The statement runs in the child process only, so the parent neither takes the descriptor nor
   // connects. The pattern requires both messages, in this order.
   EXPECT_DEATH(QELSandboxComm_PowerOn(0, peer.TakeRendererFd(), FALSE),
                "lost its connection to the main qel.*"
                "QELSandboxComm: Lost connection to huxRenderer \\([0-9]+\\)");
}

TEST_F(RegionTest, HostStuckBeforePhaseTwoIsALostConnection)
{
   HostPeer peer;
   ASSERT_TRUE(peer.Ok());
   peer.SetHostPhase(1);
   {
      LogCapture quiet;
      ASSERT_TRUE(QELSandboxComm_PowerOn(0, peer.TakeRendererFd(), FALSE));
   }
   // Shortened only after connecting, so that the limit applies to the wait for phase 2 and not to
   // PowerOn.
   QELSandboxCommEnv_SetPhaseTimeoutUS(100000);
   EXPECT_DEATH(QELSandboxComm_WaitPhase(2),
                "QELSandboxComm: Lost connection to huxRenderer \\([0-9]+\\)");
   EXPECT_EQ(peer.Region()->rendererPhase, 1u);
}

/* ---- FIFO A's reader ---- */

TEST_F(RegionTest, ReadWaitsForTheWholeRecord)
{
   HostPeer peer;
   ASSERT_TRUE(peer.Ok());
   peer.SetHostPhase(1);
   {
      LogCapture quiet;
      ASSERT_TRUE(QELSandboxComm_PowerOn(0, peer.TakeRendererFd(), FALSE));
   }
   std::vector<uint8> sent(300);
   for (size_t i = 0; i < sent.size(); i++) {
      // Neighbouring bytes differ and the pattern repeats only after 256, so a part copied to the
      // wrong place shows: index 36 holds 253 and index 37 holds 4 (260 mod 256).
      sent[i] = (uint8)(i * 7 + 1);
   }
   // The record arrives as 100 bytes, a pause, then 200. A reader that returned with what was
   // available would leave the last 200 bytes of "got" at zero.
   std::thread host([&] {
      peer.WriteFifoA(sent.data(), 100);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      peer.WriteFifoA(sent.data() + 100, 200);
   });
   std::vector<uint8> got(300);
   QELFifo_Read(QELSandboxComm_GetCmdFifo(), got.data(), got.size());
   host.join();
   EXPECT_EQ(got, sent);
   // The index counts bytes from 0, and 300 is far below the FIFO's 32 MiB, so it hasn't wrapped.
   EXPECT_EQ(peer.Region()->fifoAIndices[QELFIFO_READ_INDEX], 300u);
   EXPECT_EQ(peer.FifoAPending(), 0u);
}

TEST_F(RegionTest, ExitWhileWaitingForBytesIsALostConnection)
{
   HostPeer peer;
   ASSERT_TRUE(peer.Ok());
   peer.SetHostPhase(1);
   {
      LogCapture quiet;
      ASSERT_TRUE(QELSandboxComm_PowerOn(0, peer.TakeRendererFd(), FALSE));
   }
   // Four of the sixteen bytes requested are present, so the reader has to wait for twelve more
   // and meets the exit request there.
   peer.WriteFifoA("abcd", 4);
   QELSandboxCommEnv_SetExitRequested(TRUE);
   char buf[16];
   EXPECT_DEATH(QELFifo_Read(QELSandboxComm_GetCmdFifo(), buf, sizeof buf),
                "QELSandboxComm: HUX closed the channel while reading.*"
                "QELSandboxComm: Lost connection to huxRenderer \\([0-9]+\\)");
   // Cleared before TearDown powers the connection off.
   QELSandboxCommEnv_SetExitRequested(FALSE);
}

/* A host index out of range is refused before the reader copies. */
TEST_F(RegionTest, HostWriteIndexOutOfRange)
{
   HostPeer peer;
   ASSERT_TRUE(peer.Ok());
   peer.SetHostPhase(1);
   {
      LogCapture quiet;
      ASSERT_TRUE(QELSandboxComm_PowerOn(0, peer.TakeRendererFd(), FALSE));
   }
   // Valid indices run from 0 to size - 1, so the size itself is the smallest value that must be
   // refused.
   peer.Region()->fifoAIndices[QELFIFO_WRITE_INDEX] = QEL_REGION_FIFO_A_SIZE;
   char buf[8];
   EXPECT_DEATH(QELFifo_Read(QELSandboxComm_GetCmdFifo(), buf, sizeof buf),
                "VERIFY .*qelFifo\\.h:[0-9]+");
}

} // namespace
