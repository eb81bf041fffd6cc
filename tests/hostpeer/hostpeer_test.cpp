/*
 * The host peer against a separate renderer program: start with the
 * region's command line, the phases, FIFO A records, FIFO B drain, reaping,
 * and the command-line tool.
 */
#include "tests/config/configDefaults.h"
#include "tools/hostpeer/hostPeer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string
BinPath(const char *name)
{
   const char *dir = getenv("RJ_BIN_DIR");
   return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

std::string
Checksum(const std::vector<std::string> &payloads)
{
   uint64 h = 0xcbf29ce484222325ull;
   for (const std::string &p : payloads) {
      for (unsigned char b : p) {
         h = (h ^ b) * 0x100000001b3ull;
      }
   }
   char text[80];
   snprintf(text, sizeof text, "probe records=%zu checksum=%016" PRIx64 "\n", payloads.size(), h);
   return text;
}

/* Lists the bytes where image and golden differ (at most 20). */
std::string
ImageDifferences(const uint8 *image, const uint8 *golden)
{
   std::string out;
   int shown = 0;
   for (size_t i = 0; i < QEL_CONFIG_SIZE && shown < 20; i++) {
      if (image[i] != golden[i]) {
         char line[64];
         snprintf(line, sizeof line, "byte 0x%zx: 0x%02x, golden 0x%02x\n", i, image[i], golden[i]);
         out += line;
         shown++;
      }
   }
   return out;
}

/*
 * The configuration blob the host writes: its head, the image byte for byte
 * against the golden image of the documented defaults (built from the test's
 * own table, not by the renderer's fill), and the settings as text. A
 * setting with a field changes that field and nothing else.
 */
TEST(HostPeer, ConfigurationBlobCarriesTheGoldenImage)
{
   HostPeer peer;
   ASSERT_TRUE(peer.Ok()) << peer.Error();
   uint8 golden[QEL_CONFIG_SIZE];
   configdefaults::HostImage(golden);

   const uint8 *blob = peer.DataArea() + HOSTPEER_CONFIG_BLOB_OFFSET;
   QELConfigBlobHead head;
   memcpy(&head, blob, sizeof head);
   EXPECT_EQ(head.recordSize, uint64(QEL_CONFIG_SIZE));
   EXPECT_EQ(head.unused, 0u);
   const uint8 *image = blob + QEL_CONFIG_BLOB_IMAGE_OFFSET;
   EXPECT_EQ(memcmp(image, golden, QEL_CONFIG_SIZE), 0) << ImageDifferences(image, golden);
   EXPECT_EQ(blob[QEL_CONFIG_BLOB_TEXT_OFFSET + peer.SettingsText().size()], 0);

   peer.SetSetting("svga.driverErrorPanic", "FALSE");     /* a Bool at 0x7c9, default 1 */
   peer.SetSetting("qel.sandbox.aliveTimeoutMS", "5000"); /* an int32 at 0x720, default 60000 */
   peer.SetSetting("qel.vk.forceDevice", "llvmpipe");      /* a string: text only */
   golden[0x7c9] = 0;
   int32 alive = 5000;
   memcpy(golden + 0x720, &alive, sizeof alive);
   EXPECT_EQ(memcmp(image, golden, QEL_CONFIG_SIZE), 0) << ImageDifferences(image, golden);
   std::string text((const char *)blob + QEL_CONFIG_BLOB_TEXT_OFFSET);
   EXPECT_EQ(text, peer.SettingsText());
   EXPECT_NE(text.find("qel.vk.forceDevice"), std::string::npos) << text;
}

TEST(HostPeer, SessionWithAStartedRenderer)
{
   HostPeerOptions options;
   options.regionNumber = 7;
   HostPeer peer(options);
   ASSERT_TRUE(peer.Ok()) << peer.Error();
   peer.StartFifoBDrain();
   ASSERT_TRUE(peer.Start(BinPath("qelsandbox_probe"), { "--log", "hello host" }));

   peer.SetHostPhase(1);
   ASSERT_TRUE(peer.WaitRendererPhase(1, 30000)) << peer.Output();
   peer.SetHostPhase(2);
   ASSERT_TRUE(peer.WaitRendererPhase(2, 30000)) << peer.Output();
   /* Written after phase 1, so certainly there once phase 2 is reached. */
   EXPECT_EQ(peer.Region()->regionNumber, 7u);

   std::vector<std::string> payloads = { "", "a", std::string(70000, 'x'), "last" };
   for (size_t i = 0; i < payloads.size(); i++) {
      ASSERT_TRUE(peer.WriteRecord((uint32)i, (uint32)payloads[i].size(), payloads[i].data(),
                                   payloads[i].size(), 30000));
   }
   ASSERT_TRUE(peer.WriteRecord(0xFFFFFFFFu, 0, nullptr, 0, 30000));

   int status = 0;
   ASSERT_TRUE(peer.Wait(30000, &status));
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << peer.Output();
   EXPECT_NE(peer.Output().find(Checksum(payloads)), std::string::npos) << peer.Output();
   EXPECT_EQ(peer.Region()->rendererClosed, 1);
   EXPECT_EQ(peer.FifoAPending(), 0u);

   peer.StopFifoBDrain();
   std::vector<uint8> drained = peer.FifoBBytes();
   EXPECT_EQ(std::string(drained.begin(), drained.end()), "hello host");
   EXPECT_EQ(peer.Region()->fifoBIndices[1], 10u);
}

TEST(HostPeer, ChildThatEndsEarlyStopsTheHostWaiting)
{
   HostPeer peer;
   ASSERT_TRUE(peer.Ok());
   ASSERT_TRUE(peer.StartFunction([](int) { return 3; }));
   EXPECT_FALSE(peer.WaitRendererPhase(1, 30000));
   /* Filling the ring with nobody reading fails once the child is gone. */
   std::vector<uint8> big(QEL_REGION_FIFO_A_SIZE, 1);
   EXPECT_FALSE(peer.WriteFifoA(big.data(), big.size(), 30000));
   int status = 0;
   ASSERT_TRUE(peer.Wait(30000, &status));
   EXPECT_TRUE(WIFEXITED(status));
   EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(HostPeer, DestructionKillsAndReapsARunningChild)
{
   pid_t pid;
   {
      HostPeer peer;
      ASSERT_TRUE(peer.Ok());
      /* Never given phase 1, the probe would wait a long time. */
      ASSERT_TRUE(peer.Start(BinPath("qelsandbox_probe")));
      pid = peer.Pid();
      ASSERT_GT(pid, 0);
      EXPECT_TRUE(peer.ChildRunning());
   }
   EXPECT_EQ(kill(pid, 0), -1);
   EXPECT_EQ(errno, ESRCH);
}

TEST(HostPeer, CommandLineToolRunsASession)
{
   std::string records = ::testing::TempDir() + "hostpeer_records.bin";
   std::string fifoB = ::testing::TempDir() + "hostpeer_fifob.bin";
   {
      std::ofstream out(records, std::ios::binary);
      std::vector<std::string> payloads = { "one", "three" };
      for (size_t i = 0; i < payloads.size(); i++) {
         uint32 header[2] = { (uint32)i, (uint32)payloads[i].size() };
         out.write((const char *)header, sizeof header);
         out.write(payloads[i].data(), (std::streamsize)payloads[i].size());
      }
      uint32 end[2] = { 0xFFFFFFFFu, 0 };
      out.write((const char *)end, sizeof end);
   }
   std::string cmd = BinPath("hostpeer") + " --region 3 --pieces 2 --records " + records +
                     " --fifo-b " + fifoB + " --timeout 120 " + BinPath("qelsandbox_probe") +
                     " --log forwarded --exit-code 5 2>&1";
   FILE *p = popen(cmd.c_str(), "r");
   ASSERT_NE(p, nullptr);
   std::string output;
   char buf[512];
   size_t n;
   while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
      output.append(buf, n);
   }
   int status = pclose(p);
   ASSERT_TRUE(WIFEXITED(status)) << output;
   EXPECT_EQ(WEXITSTATUS(status), 5) << output;
   EXPECT_NE(output.find(Checksum({ "one", "three" })), std::string::npos) << output;
   std::ifstream in(fifoB, std::ios::binary);
   std::string drained((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   EXPECT_EQ(drained, "forwarded");
}

} // namespace
