/*
 * The shipped debug program with the Vulkan renderer on the software
 * device, under the host peer with the validation layer on: the capability
 * reply carries the device's own limits, fences round-trip through the
 * polling path, the exit is orderly, and no validation message appears in
 * the whole session. The features-only mode prints the device's feature
 * lines.
 */
#include "public/qelRenderOps.h"
#include "public/qelReplayProtocol.h"
#include "renderers/vulkan/vkrVulkan.h"
#include "swb/renderMain.h"
#include "tools/session/hostSession.h"
#include "tools/hostpeer/hostPeer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kTimeoutMs = 60000;

using hostsession::BinPath;

/* The software device's limits, straight from the loader. */
struct DeviceLimits {
   // Stays false when the loader cannot be set up, no instance can be made, or no device name
   // contains llvmpipe. The limits are then all zero, so callers check this first.
   bool found = false;
   VkPhysicalDeviceLimits limits = {};
};

// Loads Vulkan in the test process itself and reads the limits without going through the program
// under test, so the capability checks compare two separate readings of the device.
DeviceLimits
SoftwareDeviceLimits()
{
   DeviceLimits out;
   if (!VKRVulkan_Init(nullptr)) {
      return out;
   }
   VkInstanceCreateInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
   VkInstance instance = VK_NULL_HANDLE;
   if (VK.CreateInstance(&info, nullptr, &instance) == VK_SUCCESS) {
      // These three calls are looked up through the instance, so they can be fetched only once
      // CreateInstance has succeeded.
      auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
         VK.GetInstanceProcAddr(instance, "vkEnumeratePhysicalDevices"));
      auto properties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
         VK.GetInstanceProcAddr(instance, "vkGetPhysicalDeviceProperties"));
      auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(
         VK.GetInstanceProcAddr(instance, "vkDestroyInstance"));
      // count goes in as the room in devices and comes back as the number written, so the loop
      // reads filled entries only, eight at most.
      uint32_t count = 8;
      VkPhysicalDevice devices[8];
      enumerate(instance, &count, devices);
      for (uint32_t i = 0; i < count; i++) {
         VkPhysicalDeviceProperties props;
         properties(devices[i], &props);
         if (strstr(props.deviceName, "llvmpipe") != nullptr) {
            out.found = true;
            out.limits = props.limits;
         }
      }
      destroy(instance, nullptr);
   }
   VKRVulkan_Exit();
   return out;
}

/* renderjail-debug on the software device with the validation layer on. */
class VulkanSession : public testing::Test {
protected:
   void SetUp() override
   {
      session.UseSoftwareDevice();
      // A fatal failure here makes gtest skip the test body, so the tests can take a started
      // session for granted.
      ASSERT_TRUE(session.Start("renderjail-debug")) << session.Failure();
   }

   int Finish() { return session.Finish(kTimeoutMs); }

   // A failed ASSERT in this helper returns from the helper alone; the test is marked failed but
   // its body runs on.
   void InsertFence(uint32 value)
   {
      ASSERT_TRUE(session.Control(QELREPLAY_CONTROL_INSERT_FENCE, &value, 4, kTimeoutMs));
   }
   void SyncFence(uint32 value)
   {
      ASSERT_TRUE(session.Control(QELREPLAY_CONTROL_SYNC_FENCE, &value, 4, kTimeoutMs));
   }

   bool WaitPublished(uint32 queue, uint64 value)
   {
      return session.WaitPublished(queue, value, kTimeoutMs);
   }

   hostsession::HostSession session{ HostPeerOptions(), "rj-vulkan" };
   HostPeer &peer = session.peer;
};

TEST_F(VulkanSession, CapsFromTheDeviceFencesByPollingAndAnOrderlyExit)
{
   ASSERT_TRUE(peer.Handshake(kTimeoutMs)) << peer.Output() << peer.LogText();
   DeviceLimits device = SoftwareDeviceLimits();
   ASSERT_TRUE(device.found);

   HostPeerCapsReply reply = peer.CapsReply();
   EXPECT_EQ(reply.kind, (uint32)RENDERMAIN_KIND_VK);
   QELRenderOpsCaps caps;
   memcpy(&caps, reply.caps, sizeof caps);
   EXPECT_EQ(caps.has3D, 1);
   EXPECT_EQ(caps.maxTextureSize, device.limits.maxImageDimension2D);
   EXPECT_EQ(caps.maxVolumeExtent, device.limits.maxImageDimension3D);
   EXPECT_EQ(caps.maxPointSize, device.limits.pointSizeRange[1]);
   EXPECT_EQ(caps.maxAnisotropy, (uint32)device.limits.maxSamplerAnisotropy);
   // The expected count is capped at 15: a device offering 1000 buffers per stage must report 15,
   // one offering 12 must report 12.
   EXPECT_EQ(caps.maxConstantBuffers,
             std::min<uint32>(device.limits.maxPerStageDescriptorUniformBuffers, 15));
   EXPECT_EQ(caps.sm4, 1);
   EXPECT_EQ(caps.sm5, 1);
   EXPECT_EQ(caps.sm5Copy, 1);
   // A sample count is expected only if all five attachment and image masks have its bit. Masks
   // that combine to 5 (binary 101) mean that 4x is reported and 2x is not.
   const uint32 samples = device.limits.framebufferColorSampleCounts &
                          device.limits.framebufferDepthSampleCounts &
                          device.limits.sampledImageColorSampleCounts &
                          device.limits.sampledImageIntegerSampleCounts &
                          device.limits.sampledImageDepthSampleCounts;
   EXPECT_EQ(caps.msaa4x, (samples & 4) != 0);
   EXPECT_EQ(caps.msaa2x, (samples & 2) != 0);

   ASSERT_TRUE(peer.WaitForLog("QELThread: SVGA thread is entering the main loop", kTimeoutMs))
      << peer.LogText();

   /* Fences: the layer polls the renderer (no fence notification on this device). */
   for (uint32 v = 1; v <= 40; v++) {
      InsertFence(v);
   }
   EXPECT_TRUE(WaitPublished(1, 40)) << peer.LogText();
   // Fence 40 has been waited for already, so this syncs to a passed fence; fence 41 then shows
   // that publishing goes on afterwards.
   SyncFence(40);
   InsertFence(41);
   EXPECT_TRUE(WaitPublished(1, 41)) << peer.LogText();

   peer.SendExit();
   EXPECT_EQ(Finish(), 0) << peer.Output();
   EXPECT_EQ(peer.Region()->rendererClosed, 1);

   // Read after the exit status has been collected, so lines written while the renderer shuts down
   // are searched as well.
   std::string log = peer.LogText();
   EXPECT_NE(log.find("QELRenderMain: Found Full Renderer: VKRenderer"), std::string::npos)
      << log;
   EXPECT_NE(log.find("Vulkan Renderer: Validation Layer is enabled."), std::string::npos)
      << log;
   EXPECT_NE(log.find("QELRenderMain: Stopped VK"), std::string::npos) << log;
   EXPECT_FALSE(session.HasValidationMessage()) << log << peer.Output();
}

/* Features-only mode: the 20 feature lines come from the device, then power-on fails. */
TEST(VulkanFeatures, OutputFeaturesPrintsTheDeviceFeatures)
{
   std::string cmd = BinPath("renderjail") +
                     " --outputFeatures --config qel.vk.forceDevice=llvmpipe 2>/dev/null";
   FILE *p = popen(cmd.c_str(), "r");
   ASSERT_NE(p, nullptr);
   std::string out;
   char line[256];
   // A line longer than 255 characters arrives in several pieces; joining them keeps the newline
   // count below right.
   while (fgets(line, sizeof line, p) != nullptr) {
      out += line;
   }
   int status = pclose(p);
   // Only a normal exit is required, with no check of the code, because this mode ends in a failed
   // power-on.
   ASSERT_TRUE(WIFEXITED(status)) << out;
   DeviceLimits device = SoftwareDeviceLimits();
   ASSERT_TRUE(device.found);
   size_t lines = 0;
   for (char c : out) {
      lines += c == '\n';
   }
   EXPECT_EQ(lines, 20u) << out;
   EXPECT_NE(out.find("has3D 1\n"), std::string::npos) << out;
   // The newline belongs to the searched text: without it an expected 1638 would also match a
   // printed 16384.
   EXPECT_NE(out.find("maxTextureSize " + std::to_string(device.limits.maxImageDimension2D) +
                      "\n"),
             std::string::npos)
      << out;
   EXPECT_NE(out.find("maxVolumeExtent " + std::to_string(device.limits.maxImageDimension3D) +
                      "\n"),
             std::string::npos)
      << out;
   EXPECT_NE(out.find("sm5 1\n"), std::string::npos) << out;
}

}  // namespace
