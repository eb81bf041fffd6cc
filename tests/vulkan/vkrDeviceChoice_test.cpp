/*
 * The physical-device choice over tables of devices, the tested-GPU
 * note, and the validation-message filter, without a Vulkan device.
 */
#include "public/qelMemMgr.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrShimContext.h"
#include "tests/vulkan/vkTestEnv.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using vktest::HasValidationMessage;
using vktest::ValidationMessageCount;
using vktest::VulkanEnv;

// Checks device choice, driver-derived properties and validation-message filtering by feeding
// hand-made records to the renderer and reading its log and counters back. Table turns short
// device rows into the property records that the choice function ranks, so real hardware plays no
// part in the result. The filter tests put a zeroed device record into the global renderer record
// and call the debug callback directly. Tests share the process-wide preferences, log and renderer
// record, so preferences are set no later than Start, and cases that need other preferences tear
// the fixture down and set it up again.
size_t
Count(const std::string &text, const std::string &part)
{
   size_t n = 0;
   for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      n++;
   }
   return n;
}

// One row of a fake device table, holding just the Vulkan properties these tests vary. The driver
// ID is a plain integer that Table casts to VkDriverId, so a row can carry a number without naming
// its enumerator.
struct Dev {
   uint32 vendor;
   uint32 deviceId;
   VkPhysicalDeviceType type;
   uint32 driverId;
   const char *name;
   const char *driverName;
   const char *driverInfo;
   uint32 driverVersion;
};

const Dev kLlvmpipe = { 0x10005, 0, VK_PHYSICAL_DEVICE_TYPE_CPU, 13, "llvmpipe (LLVM 15)",
                        "llvmpipe", "Mesa 22.3.6 (LLVM 15.0.6)", 1 };
const Dev kIntelIgpu = { 0x8086, 0x9a49, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, 6,
                         "Intel(R) Xe Graphics", "Intel open-source Mesa driver",
                         "Mesa 22.3.6", 0x5800006 };
// Same vendor, device ID, driver ID and names as kIntelIgpu. Apart from the version number, only
// the "-devel" ending of the driver info tells them apart, which is what the intel-distro and
// intel-devel cases rely on.
const Dev kIntelDevel = { 0x8086, 0x9a49, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, 6,
                          "Intel(R) Xe Graphics", "Intel open-source Mesa driver",
                          "Mesa 23.1.0-devel", 0x5c00000 };
const Dev kNvidia = { 0x10de, 0x2684, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 4,
                      "NVIDIA GeForce", "NVIDIA", "535.54.03", 0x85db4000 };
// Shares vendor 0x1002 and device 0x73bf with kAmdvlk but has another driver ID, so the pair
// stands for one GPU seen through two drivers. Changing either ID would turn the pair into two
// GPUs and alter the multi-GPU case.
const Dev kRadv = { 0x1002, 0x73bf, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 3, "AMD Radeon (RADV)",
                    "radv", "Mesa 24.0.0", 0x6000000 };
const Dev kAmdvlk = { 0x1002, 0x73bf, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 1, "AMD Radeon",
                      "AMD proprietary driver", "2.0.200", 0x8000c8 };

// Builds the array the choice function takes, in the order given, so an expected index in a test
// is a position in the braces. Each record starts zeroed, and anything not copied from the row or
// set here stays zero. The API version is 1.3 for every device, so it cannot decide between them.
std::vector<VKRPhysicalDeviceInfo>
Table(std::initializer_list<Dev> devs)
{
   std::vector<VKRPhysicalDeviceInfo> t;
   for (const Dev &d : devs) {
      VKRPhysicalDeviceInfo info = {};
      info.props.vendorID = d.vendor;
      info.props.deviceID = d.deviceId;
      info.props.deviceType = d.type;
      info.props.driverVersion = d.driverVersion;
      info.props.apiVersion = VK_API_VERSION_1_3;
      // The Vulkan name arrays have a fixed size; snprintf bounds the copy by that size and
      // terminates it.
      snprintf(info.props.deviceName, sizeof info.props.deviceName, "%s", d.name);
      info.driverProps.driverID = (VkDriverId)d.driverId;
      snprintf(info.driverProps.driverName, sizeof info.driverProps.driverName, "%s",
               d.driverName);
      snprintf(info.driverProps.driverInfo, sizeof info.driverProps.driverInfo, "%s",
               d.driverInfo);
      t.push_back(info);
   }
   return t;
}

class ChoiceTest : public VulkanEnv {};

// Runs each row through a fresh fixture and compares the index returned with the expected one. The
// device order varies between rows, so a function that simply took the first or the last device
// would fail.
TEST_F(ChoiceTest, RulesAndTieBreaks)
{
   // In presentMask, bit i stands for device i: 0x2 lets only device 1 present, 0x3 lets devices 0
   // and 1, and 0 asks for no presentation support. A chosen value of -1 means that no device is
   // acceptable.
   struct Case {
      const char *what;
      std::vector<const char *> prefs;
      std::vector<VKRPhysicalDeviceInfo> devices;
      uint32 presentMask;
      int32 chosen;
   };
   // The rows pair up to show which rule decides. With multi-GPU off, Intel plus NVIDIA gives -1,
   // yet RADV plus AMD's own driver passes because both report the same GPU. Forcing llvmpipe
   // succeeds under that same setting with three devices present, so a matched name overrides both
   // the multi-GPU rule and the CPU exclusion. "LLVM 15.0.6" occurs only in the driver info of
   // kLlvmpipe, its device name stopping at "LLVM 15", so that row shows driver info alone cannot
   // force a CPU device.
   const Case cases[] = {
      { "a software device alone is never chosen", {}, Table({ kLlvmpipe }), 0, -1 },
      { "nor with unsupported devices allowed", { "qel.vk.allowUnsupportedDevices=TRUE" },
        Table({ kLlvmpipe }), 0, -1 },
      { "any GPU beats the software device", {}, Table({ kLlvmpipe, kIntelIgpu }), 0, 1 },
      { "discrete beats integrated", {}, Table({ kIntelIgpu, kNvidia }), 0, 1 },
      { "two GPUs without multi-GPU", { "qel.vk.allowMultiGPU=FALSE" },
        Table({ kIntelIgpu, kNvidia }), 0, -1 },
      { "one GPU through two drivers passes the multi-GPU rule and AMD's own driver wins",
        { "qel.vk.allowMultiGPU=FALSE" }, Table({ kRadv, kAmdvlk }), 0, 1 },
      { "the open-source AMD driver alone", {}, Table({ kRadv }), 0, 0 },
      { "forced by driver name, even a CPU device among GPUs",
        { "qel.vk.forceDevice=llvmpipe", "qel.vk.allowMultiGPU=FALSE" },
        Table({ kIntelIgpu, kNvidia, kLlvmpipe }), 0, 2 },
      { "forced by vendor name, ignoring case", { "qel.vk.forceDevice=nvidia" },
        Table({ kIntelIgpu, kNvidia }), 0, 1 },
      { "forced by device name", { "qel.vk.forceDevice=Xe Graphics" },
        Table({ kNvidia, kIntelIgpu }), 0, 1 },
      { "driver info does not force a CPU device", { "qel.vk.forceDevice=LLVM 15.0.6" },
        Table({ kLlvmpipe }), 0, -1 },
      { "driver info forces a GPU", { "qel.vk.forceDevice=535.54" },
        Table({ kIntelIgpu, kNvidia }), 0, 1 },
      { "amdvlk picks AMD's own driver", { "qel.vk.forceDevice=amdvlk" },
        Table({ kNvidia, kRadv, kAmdvlk }), 0, 2 },
      { "intel-distro skips development drivers", { "qel.vk.forceDevice=Intel-Distro" },
        Table({ kIntelDevel, kIntelIgpu }), 0, 1 },
      { "intel-devel takes them", { "qel.vk.forceDevice=intel-devel" },
        Table({ kIntelIgpu, kIntelDevel }), 0, 1 },
      { "a forced device that is absent falls back to the rules",
        { "qel.vk.forceDevice=NoSuchGPU" }, Table({ kIntelIgpu, kNvidia }), 0, 1 },
      { "an empty forced name forces nothing", { "qel.vk.forceDevice=" },
        Table({ kLlvmpipe, kIntelIgpu }), 0, 1 },
      { "presentation picks the device that can present", {},
        Table({ kNvidia, kIntelIgpu }), 0x2, 1 },
      { "presentation prefers a discrete device among those", {},
        Table({ kIntelIgpu, kNvidia }), 0x3, 1 },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<const char *> prefs = c.prefs;
      for (const char *p : prefs) {
         // Preferences go in before Start. The assertion leaves the whole test when a string is
         // refused, because a row run with missing preferences would check the wrong rule.
         ASSERT_TRUE(Preference_SetFromString(p, TRUE)) << p;
      }
      Start({});
      EXPECT_EQ(VKRDevice_ChoosePhysicalDevice(c.devices.data(), (uint32)c.devices.size(),
                                               c.presentMask),
                c.chosen);
      // Drops this row's preferences and log before the next one. The framework calls SetUp before
      // the body and TearDown after it, so the pair here runs in reverse order and leaves a set-up
      // fixture for the framework to tear down.
      TearDown();
      SetUp();
   }
}

// A forced name that matches nothing does not end the choice: the ordinary rules follow, and with
// multi-GPU off the two different GPUs give -1. Both warnings must therefore appear in one run,
// each exactly once.
TEST_F(ChoiceTest, RuleMessages)
{
   Start({ "qel.vk.allowMultiGPU=FALSE", "qel.vk.forceDevice=NoSuchGPU" });
   std::vector<VKRPhysicalDeviceInfo> t = Table({ kIntelIgpu, kNvidia });
   EXPECT_EQ(VKRDevice_ChoosePhysicalDevice(t.data(), 2, 0), -1);
   std::string text = LogText();
   EXPECT_EQ(Count(text, "Vulkan Renderer: Warning: qel.vk.forceDevice='NoSuchGPU' but that "
                         "device was not found.\n"), 1u);
   // The searched text spans the end of the warning and the start of the device list, so it also
   // fixes that the list comes straight after this warning.
   EXPECT_EQ(Count(text, "Vulkan Renderer: Warning: Multi-GPU configuration not supported (set "
                         "qel.vk.allowMultiGPU=TRUE to override).Vulkan Renderer: Available"),
             1u);
}

// Asking for a discrete GPU is a wish and not a condition. With only a CPU device and an
// integrated GPU present, the integrated one at index 1 is still chosen and a warning is logged.
TEST_F(ChoiceTest, ForcedDiscreteWithoutOne)
{
   ASSERT_TRUE(Preference_SetFromString("qel.forceDiscreteGPU=TRUE", TRUE));
   Start({});
   std::vector<VKRPhysicalDeviceInfo> t = Table({ kLlvmpipe, kIntelIgpu });
   EXPECT_EQ(VKRDevice_ChoosePhysicalDevice(t.data(), 2, 0), 1);
   EXPECT_EQ(Count(LogText(), "Vulkan Renderer: Warning: qel.forceDiscreteGPU was set, but no "
                              "supported discrete device was found.\n"), 1u);
}

/* The device list marks the chosen device with ':' and the others with '='. */
TEST_F(ChoiceTest, DeviceList)
{
   Start({});
   std::vector<VKRPhysicalDeviceInfo> t = Table({ kRadv, kAmdvlk, kLlvmpipe });
   // Empties the driver info of the software device, the last entry, to cover how the list shows
   // an empty string; the expected text for it is '0'.
   t[2].driverProps.driverInfo[0] = '\0';
   EXPECT_EQ(VKRDevice_ChoosePhysicalDevice(t.data(), 3, 0), 1);
   std::string text = LogText();
   // Device 0 is not the chosen one, so its lines use '='. Type 0x2 is the Vulkan value for a
   // discrete GPU.
   EXPECT_NE(text.find("Vulkan Renderer: Available Vulkan devices:\n"
                       "Vulkan Renderer: Vulkan Device 0:\n"
                       "Vulkan Renderer:   Vendor= 'AMD'\n"
                       "Vulkan Renderer:   ID= 0x73bf\n"
                       "Vulkan Renderer:   Type= 0x2\n"
                       "Vulkan Renderer:   Name= 'AMD Radeon (RADV)'\n"),
             std::string::npos) << text;
   // This block runs on into device 1, whose vendor line has ':' because index 1 was chosen. The
   // match thus covers the order of the lines, the step to the next device and the marker in one
   // go. Presentation support is false because the mask passed was 0.
   EXPECT_NE(text.find("Vulkan Renderer:   GPU type= Discrete\n"
                       "Vulkan Renderer:   Driver Name= 'radv'\n"
                       "Vulkan Renderer:   Driver Version= 0x6000000\n"
                       "Vulkan Renderer:   Driver ID= 0x3\n"
                       "Vulkan Renderer:   Driver Info= 'Mesa 24.0.0'\n"
                       "Vulkan Renderer:   API Version= 1.3.0\n"
                       "Vulkan Renderer:   Device supported= yes\n"
                       "Vulkan Renderer:   Presentation support= false\n"
                       "Vulkan Renderer: Vulkan Device 1:\n"
                       "Vulkan Renderer:   Vendor: 'AMD'\n"),
             std::string::npos) << text;
   // These lines can only come from the software device, the one entry that is neither AMD nor
   // discrete.
   EXPECT_NE(text.find("Vulkan Renderer:   Vendor= 'Mesa'\n"), std::string::npos);
   EXPECT_NE(text.find("Vulkan Renderer:   GPU type= CPU\n"), std::string::npos);
   EXPECT_NE(text.find("Vulkan Renderer:   Driver Info= '0'\n"), std::string::npos);
   EXPECT_NE(text.find("Vulkan Renderer:   Device supported= no\n"), std::string::npos);
}

// Each vendor and driver pair here is accepted; what varies is whether the log gets the note about
// an explicitly enabled GPU. The AMD rows sit on both sides of a version limit: 0x6000000 is 24 <<
// 22, so 0x5ffffff is the largest packed value below 24.0.0, and 0x8000bc and 0x8000bb end in 188
// and 187.
TEST_F(ChoiceTest, TestedRangeNote)
{
   struct Case {
      uint32 vendor;
      uint32 driverId;
      uint32 driverVersion;
      bool note;
   };
   /* Devices missing from the PCI table take their vendor's generic architecture. */
   const Case cases[] = {
      { 0x10de, 4, 0, false },        /* NVIDIA, newer than Pascal */
      { 0x8086, 6, 0, false },        /* Intel, newer than Broadwell */
      { 0x1002, 3, 0x6000000, false }, /* RDNA on the open-source driver 24.0.0 */
      { 0x1002, 3, 0x5ffffff, true },
      { 0x1002, 1, 0x8000bc, false },  /* RDNA on AMD's driver after 2.0.187 */
      { 0x1002, 2, 0x8000bb, true },
      { 0x1234, 0, 0, true },          /* any other vendor */
   };
   Start({});
   for (const Case &c : cases) {
      SCOPED_TRACE(c.vendor);
      // The check below compares the whole log with the note, so text left from an earlier row
      // would make a row that expects the note fail.
      ClearLog();
      VkPhysicalDeviceProperties props = {};
      props.vendorID = c.vendor;
      // The value is the same in every row and reappears in the expected note as "fffe", after the
      // vendor in hexadecimal.
      props.deviceID = 0xfffe;
      props.driverVersion = c.driverVersion;
      EXPECT_TRUE(VKRDevice_IsGPUSupported(&props, (VkDriverId)c.driverId));
      char note[128];
      snprintf(note, sizeof note,
               "Vulkan Renderer: Running on tarnhold with explicitly enabled GPU (%x:fffe)",
               c.vendor);
      // Compares two truth values: the log equals the note exactly when the row says so. The
      // streamed log shows what was printed instead.
      EXPECT_EQ(LogText() == note, c.note) << LogText();
   }
}

// Pairs AMD's vendor ID with driver ID 4, which the table above uses for NVIDIA. The version
// checks have no limit for such a pair, and the code is expected to stop the process instead of
// returning an answer.
TEST_F(ChoiceTest, RdnaOnAnUnknownDriverIsAnInternalError)
{
   Start({});
   VkPhysicalDeviceProperties props = {};
   props.vendorID = 0x1002;
   props.deviceID = 0xfffe;
   // The death test runs the call in a child process, so the abort leaves this process and its
   // fixture intact. The pattern is matched against the child's error output and names the source
   // file expected to raise the error.
   EXPECT_DEATH(VKRDevice_IsGPUSupported(&props, (VkDriverId)4), "NOT_REACHED .*vkrDeviceChoice.cpp");
}

/* The driver-dependent properties, from the driver kind and version. */
TEST_F(ChoiceTest, DriverProperties)
{
   Start({});
   // Each case fills a zeroed device record, runs the setup and checks the outcome. The lambdas
   // capture nothing, which is what lets them convert to plain function pointers.
   struct Case {
      const char *what;
      void (*fill)(VKRDevice *);
      void (*check)(const VKRDevice *);
   };
   // Versions are picked around the limits: Mesa 20.0.8 gets the extra synchronisation and 20.1.0
   // does not. The two NVIDIA cases differ in both driver version and architecture, so together
   // they show the two outcomes but not which input causes each change.
   const Case cases[] = {
      { "old Intel Mesa gets extra synchronisation",
        [](VKRDevice *d) {
           d->caps.isIntel = 1;
           snprintf(d->caps.driverProps.driverInfo, sizeof d->caps.driverProps.driverInfo, "Mesa 20.0.8");
        },
        [](const VKRDevice *d) {
           EXPECT_TRUE(d->caps.intelExtraSync);
           EXPECT_EQ(d->caps.smoothLineWidthBias, 0.5f);
           EXPECT_TRUE(d->caps.amdLineMode); /* no smooth lines */
        } },
      { "newer Intel Mesa does not",
        [](VKRDevice *d) {
           d->caps.isIntel = 1;
           snprintf(d->caps.driverProps.driverInfo, sizeof d->caps.driverProps.driverInfo, "Mesa 20.1.0");
        },
        [](const VKRDevice *d) { EXPECT_FALSE(d->caps.intelExtraSync); } },
      { "old NVIDIA",
        [](VKRDevice *d) {
           d->caps.isNvidia = 1;
           d->caps.props.driverVersion = 0x758a803f;
           // The older architecture together with the older driver gives the full set of
           // adjustments: both depth-bias scales halved, both workaround entries on and an
           // alignment of 1024. The next case keeps only the second workaround entry and falls to
           // 64.
           d->caps.gpuArchitecture = 28;
        },
        [](const VKRDevice *d) {
           EXPECT_EQ(d->caps.depthBiasScale[0], 0.5f);
           EXPECT_EQ(d->caps.depthBiasScale[1], 0.5f);
           EXPECT_EQ(d->caps.miscInstructionWorkaround[0], 1);
           EXPECT_EQ(d->caps.miscInstructionWorkaround[1], 1);
           EXPECT_EQ(d->caps.minBufferMemoryAlignment, 1024u);
           EXPECT_FALSE(d->caps.nvidiaDriverRangeWorkaround);
        } },
      { "NVIDIA in the driver range",
        [](VKRDevice *d) {
           d->caps.isNvidia = 1;
           d->caps.props.driverVersion = 0x80ce4000;
           d->caps.gpuArchitecture = 29;
        },
        [](const VKRDevice *d) {
           EXPECT_EQ(d->caps.depthBiasScale[1], 1.0f);
           EXPECT_EQ(d->caps.miscInstructionWorkaround[0], 0);
           EXPECT_EQ(d->caps.miscInstructionWorkaround[1], 1);
           EXPECT_EQ(d->caps.minBufferMemoryAlignment, 64u);
           EXPECT_TRUE(d->caps.nvidiaDriverRangeWorkaround);
        } },
      { "AMD",
        [](VKRDevice *d) { d->caps.isAmd = 1; },
        [](const VKRDevice *d) {
           EXPECT_TRUE(d->caps.amdLineMode);
           EXPECT_TRUE(d->caps.isAmdCopy);
           EXPECT_EQ(d->caps.depthBiasScale[0], 1.0f);
           EXPECT_EQ(d->caps.smoothLineWidthBias, 0.0f);
        } },
      { "line modes without rectangular or smooth lines",
        [](VKRDevice *d) {
           // Only Bresenham lines are offered, plain and stippled, so all six table entries must
           // fall back to that mode, whichever kind of line a column asks for.
           d->caps.ext.lineRasterization = 1;
           d->caps.lineRasterizationFeatures.bresenhamLines = VK_TRUE;
           d->caps.lineRasterizationFeatures.stippledBresenhamLines = VK_TRUE;
           // Far above the renderer's cap, so that the check sees the limit cut from 4096 to 1024.
           d->caps.props.limits.maxPushConstantsSize = 4096;
        },
        [](const VKRDevice *d) {
           const uint32 bres = VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT;
           for (uint32 row = 0; row < 2; row++) {
              for (uint32 e = 0; e < 3; e++) {
                 EXPECT_EQ(d->caps.lineModes[row][e], bres) << row << e;
              }
           }
           EXPECT_EQ(d->caps.maxPushConstantsSize, 1024u);
        } },
      { "line modes with every kind",
        [](VKRDevice *d) {
           d->caps.ext.lineRasterization = 1;
           VkPhysicalDeviceLineRasterizationFeaturesEXT &l = d->caps.lineRasterizationFeatures;
           // All plain kinds are on, but of the stippled features only the rectangular one is. Row
           // 0 of the table therefore gets its three distinct modes. In row 1, column 0 has no
           // stippled Bresenham and falls to the default mode, and column 2 has no stippled smooth
           // lines and falls to rectangular.
           l.rectangularLines = l.bresenhamLines = l.smoothLines = VK_TRUE;
           l.stippledRectangularLines = VK_TRUE;
        },
        [](const VKRDevice *d) {
           EXPECT_EQ(d->caps.lineModes[0][0], (uint32)VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT);
           EXPECT_EQ(d->caps.lineModes[0][1], (uint32)VK_LINE_RASTERIZATION_MODE_RECTANGULAR_EXT);
           EXPECT_EQ(d->caps.lineModes[0][2],
                     (uint32)VK_LINE_RASTERIZATION_MODE_RECTANGULAR_SMOOTH_EXT);
           EXPECT_EQ(d->caps.lineModes[1][0], (uint32)VK_LINE_RASTERIZATION_MODE_DEFAULT_EXT);
           EXPECT_EQ(d->caps.lineModes[1][1], (uint32)VK_LINE_RASTERIZATION_MODE_RECTANGULAR_EXT);
           EXPECT_EQ(d->caps.lineModes[1][2], (uint32)VK_LINE_RASTERIZATION_MODE_RECTANGULAR_EXT);
        } },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      // A new zeroed record for each case keeps flags set by one fill function from leaking into
      // the next.
      VKRDevice dev = {};
      c.fill(&dev);
      VKRDevice_SetupDriverProperties(&dev);
      c.check(&dev);
   }
   /* A stippled default entry without strictLines is logged. */
   EXPECT_EQ(Count(LogText(), "VKRDeviceSetupLineModes: Using default line rasterization mode, "
                              "but stippledRectangularLines and/or strictLines are not "
                              "enabled.\n"), 1u);
}

// Configured values win over those derived from the driver. The old NVIDIA case above yields
// workarounds of 1 and an alignment of 1024, while here the preferences give 0 for both entries
// and 256.
TEST_F(ChoiceTest, ConfiguredWorkaroundAndAlignment)
{
   Start({ "qel.vk.miscInstructionWorkaround=0", "qel.vk.minBufferMemoryAlignment=256" });
   VKRDevice dev = {};
   dev.caps.isNvidia = 1;
   dev.caps.props.driverVersion = 0x7f924000;
   dev.caps.gpuArchitecture = 20;
   VKRDevice_SetupDriverProperties(&dev);
   EXPECT_EQ(dev.caps.miscInstructionWorkaround[0], 0);
   EXPECT_EQ(dev.caps.miscInstructionWorkaround[1], 0);
   EXPECT_EQ(dev.caps.minBufferMemoryAlignment, 256u);
}

/*
 * The validation-message filter, fed directly. The device and context
 * records are stand-ins placed in the renderer's record.
 */
class MessageTest : public VulkanEnv {
protected:
   // Call this in place of Start when a test needs a device. It allocates a zeroed device record,
   // hooks it into the global renderer record and selects no context by setting the ID to -1. The
   // log is cleared last, so tests can compare its full text with what the filter printed.
   void StartFilter(std::initializer_list<const char *> prefs = {})
   {
      Start(prefs);
      dev = static_cast<VKRDevice *>(QELMM_SafeCalloc(QELMMPool_VulkanRenderer, 1, sizeof *dev));
      VKRenderer.device = dev;
      VKRenderer.currentContextId = -1;
      ClearLog();
   }
   void TearDown() override
   {
      // Tests that call Start directly leave dev null and have nothing to undo here. Otherwise the
      // contexts go first, then the global pointer is cleared, and only then is the record freed,
      // so the renderer record never points at freed memory.
      if (dev != nullptr) {
         // A reference to the table's pointer, so that setting it to null empties the slot itself
         // and not a copy.
         for (VKRShimContext *&ctx : VKRenderer.contexts) {
            if (ctx != nullptr) {
               VKRShimContext_Destroy(ctx);
               ctx = nullptr;
            }
         }
         VKRenderer.device = nullptr;
         QELMM_Free(QELMMPool_VulkanRenderer, dev);
         dev = nullptr;
      }
      ClearLog(); /* these tests print validation messages on purpose */
      VulkanEnv::TearDown();
   }
   // Puts a context record in the slot that matches its ID; TearDown destroys it. The slot must be
   // empty beforehand, since an earlier record would be overwritten without being destroyed.
   // Adding a context does not select it: tests set currentContextId themselves.
   void AddContext(uint32 cid) { VKRenderer.contexts[cid] = VKRShimContext_Create(cid, 0); }

   // Builds the data the validation layer would hand over and passes it to the callback. The
   // message number, the severity and the object types can be varied separately, because the
   // filter tells messages apart by more than their text.
   void Send(int32 id, const char *text,
             VkDebugUtilsMessageSeverityFlagBitsEXT severity =
                VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
             std::vector<VkObjectType> objects = {}, const char *idName = "VUID-test")
   {
      // The callback data points into this vector, so it must stay alive and unchanged until the
      // callback has returned.
      std::vector<VkDebugUtilsObjectNameInfoEXT> infos;
      for (VkObjectType t : objects) {
         VkDebugUtilsObjectNameInfoEXT o = {};
         o.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT;
         o.objectType = t;
         infos.push_back(o);
      }
      VkDebugUtilsMessengerCallbackDataEXT data = {};
      data.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT;
      data.pMessageIdName = idName;
      data.messageIdNumber = id;
      data.pMessage = text;
      data.objectCount = (uint32)infos.size();
      data.pObjects = infos.empty() ? nullptr : infos.data();
      // In Vulkan, returning VK_TRUE from this callback asks the layer to abort the call that
      // triggered the message, so VK_FALSE is required whether the message was printed or dropped.
      EXPECT_EQ(VKRDevice_DebugMessageCallback(severity,
                                               VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT,
                                               &data, nullptr),
                VK_FALSE);
   }

   VKRDevice *dev = nullptr;
};

// Before a device exists there is nowhere to keep counts, so the message is printed under one
// general heading that does not depend on its severity.
TEST_F(MessageTest, WithoutDevice)
{
   Start({});
   ClearLog();
   VkDebugUtilsMessengerCallbackDataEXT data = {};
   data.pMessage = "early";
   VKRDevice_DebugMessageCallback(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
                                  VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT, &data, nullptr);
   EXPECT_EQ(LogText(), "Vulkan Renderer: Vulkan error/warning: early\n");
}

TEST_F(MessageTest, SeverityWords)
{
   StartFilter();
   // The four numbers differ, so the repeat limit stays out of play and the log must hold exactly
   // one line for each severity.
   Send(1, "e", VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT);
   Send(2, "w", VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT);
   Send(3, "i", VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT);
   Send(4, "v", VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT);
   EXPECT_EQ(LogText(), "Vulkan error: e\nVulkan warning: w\nVulkan info: i\nVulkan message: v\n");
}

/*
 * What the filter prints is judged by the tests' one rule: warnings and
 * errors count, information and verbose messages do not, also before the
 * device exists, where the layer's text names the severity (a first run's
 * missing shader-validation cache is an information message).
 */
TEST_F(MessageTest, OnlyWarningsAndErrorsCountAsValidationMessages)
{
   // Start alone leaves the renderer without a device, so these messages take the early path. Its
   // heading says "error/warning" for every severity, which leaves the layer's own wording as the
   // only clue to the real one.
   Start({});
   const struct {
      const char *name;
      VkDebugUtilsMessageSeverityFlagBitsEXT severity;
      const char *text;
      bool counts;
   } early[] = {
      { "information", VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT,
        "Validation Information: [ UNASSIGNED-cache-file-error ] Cannot open shader validation "
        "cache at /home/x/.cache/shader_validation_cache-0.bin for reading (it may not exist yet)",
        false },
      { "verbose", VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT, "Validation Verbose: v",
        false },
      { "warning", VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT, "Validation Warning: w",
        true },
      { "error", VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, "Validation Error: e", true },
   };
   for (const auto &c : early) {
      ClearLog();
      VkDebugUtilsMessengerCallbackDataEXT data = {};
      data.pMessage = c.text;
      VKRDevice_DebugMessageCallback(c.severity, VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT,
                                     &data, nullptr);
      EXPECT_EQ(HasValidationMessage(LogText()), c.counts) << "before the device: " << c.name;
   }
   ClearLog();
}

TEST_F(MessageTest, OnlyWarningsAndErrorsCountOnceTheDeviceExists)
{
   StartFilter();
   const VkDebugUtilsMessageSeverityFlagBitsEXT severities[] = {
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT, VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT,
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT, VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT };
   // The first two severities are information and verbose, which is why indices below 2 expect no
   // counted message. A new number for each pass keeps the repeat limit out of the result.
   for (uint32 i = 0; i < 4; i++) {
      ClearLog();
      Send((int32)i + 1, "m", severities[i]);
      EXPECT_EQ(ValidationMessageCount(LogText()), i < 2 ? 0u : 1u) << LogText();
   }
   ClearLog();
}

// The limit for one code in one context is five printed messages. The sixth is dropped and counted
// as suppressed, and two notices explain it, one for the context and one for the first suppression
// on the device.
TEST_F(MessageTest, SixthRepeatFromOneContextIsDropped)
{
   StartFilter();
   AddContext(3);
   VKRenderer.currentContextId = 3;
   for (int i = 0; i < 6; i++) {
      Send(7, "again");
   }
   std::string text = LogText();
   EXPECT_EQ(Count(text, "Vulkan error: again\n"), 5u);
   EXPECT_EQ(Count(text, "VKRenderer: No more messages with the same [ code ] + flags as the last "
                         "printed message will be emitted for cid 3.\n\n"), 1u);
   EXPECT_EQ(Count(text, "VKRenderer: suppressed first validation message. Increase "
                         "qel.vk.verbosity for more messages.\n\n"), 1u);
   EXPECT_EQ(dev->messages.numMessagesSuppressed, 1u);
   EXPECT_EQ(VKRenderer.contexts[3]->msgLog.numPrinted, 5u);
   // The messages were booked in context 3's own log, so the device's log must stay empty.
   EXPECT_EQ(dev->messages.msgLog.numCodes, 0u);

   /* Another context has a log of its own; the object types make other codes. */
   AddContext(4);
   VKRenderer.currentContextId = 4;
   Send(7, "again");
   VKRenderer.currentContextId = 3;
   Send(7, "again", VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, { VK_OBJECT_TYPE_BUFFER });
   // The log was not cleared, so the count adds up: five from the first loop, one from context 4
   // and one from context 3 with a buffer object attached, which makes a new code.
   EXPECT_EQ(Count(LogText(), "Vulkan error: again\n"), 7u);
}

// Covers two limits of one context: 16 distinct codes and 32 messages in total. Codes 0 to 15 fill
// the table and code 16 is refused. The first round of repeats brings the total from 16 to 32, and
// the second is dropped entirely. No code is sent more than three times, so the limit of five
// repeats plays no part.
TEST_F(MessageTest, SeventeenthCodeAndThirtyThirdMessage)
{
   StartFilter();
   AddContext(0);
   VKRenderer.currentContextId = 0;
   for (int id = 0; id < 17; id++) {
      Send(id, "code");
   }
   std::string text = LogText();
   EXPECT_EQ(Count(text, "Vulkan error: code\n"), 16u);
   EXPECT_EQ(Count(text, "VKRenderer: No new unique message codes will be printed for cid 0, "
                         "hash table is full.\n\n"), 1u);
   for (int round = 0; round < 2; round++) {
      for (int id = 0; id < 16; id++) {
         Send(id, "repeat");
      }
   }
   text = LogText();
   EXPECT_EQ(Count(text, "Vulkan error: repeat\n"), 16u);
   EXPECT_EQ(Count(text, "VKRenderer: No more messages will be printed for cid 0, too many in "
                         "total.\n\n"), 1u);
   // One message lost to the full code table plus the 16 of the second round.
   EXPECT_EQ(dev->messages.numMessagesSuppressed, 1u + 16u);
}

// Reaches the device-wide limit without touching those of a context: ten contexts with 15 codes
// sent twice make 10 * 15 * 2 = 300, while each context stays at 15 codes of 16 and 30 messages of
// 32. The next message, from a fresh context with a fresh code, must then be refused.
TEST_F(MessageTest, ThreeHundredFirstOfTheDevice)
{
   StartFilter();
   for (uint32 cid = 0; cid < 10; cid++) {
      AddContext(cid);
      VKRenderer.currentContextId = (int32)cid;
      for (int id = 0; id < 15; id++) {
         Send(id, "m");
         Send(id, "m");
      }
   }
   EXPECT_EQ(dev->messages.numMessagesPrinted, 300u);
   VKRenderer.currentContextId = 9;
   AddContext(10);
   VKRenderer.currentContextId = 10;
   Send(99, "late");
   std::string text = LogText();
   EXPECT_EQ(Count(text, "Vulkan error: m\n"), 300u);
   EXPECT_EQ(Count(text, "VKRenderer: No more messages will be printed until renderer reset.\n\n"),
             1u);
   EXPECT_EQ(Count(text, "late"), 0u);
}

/* Messages of a context without a record, or of no context, go to the device's log. */
TEST_F(MessageTest, DeviceLogForUnknownContexts)
{
   StartFilter();
   // No context was added for ID 5, so its slot is empty; the -1 further down means that no
   // context is current. Both messages must end up in the same device log as two separate codes.
   VKRenderer.currentContextId = 5;
   Send(1, "a");
   VKRenderer.currentContextId = -1;
   Send(2, "b");
   EXPECT_EQ(dev->messages.msgLog.numCodes, 2u);
   EXPECT_EQ(dev->messages.msgLog.numPrinted, 2u);
   EXPECT_EQ(dev->messages.numMessagesPrinted, 2u);
}

// An ID past the end of the context table must stop the process through VERIFY instead of being
// used as an index. The call runs in the child process of the death test, so the parent goes on to
// its normal TearDown.
TEST_F(MessageTest, ContextIdBeyondTheTable)
{
   StartFilter();
   VKRenderer.currentContextId = 512;
   EXPECT_DEATH(Send(1, "x"), "VERIFY .*vkrDeviceMessages.cpp");
}

// Forty equal messages exceed both the five repeats and the 32 in total, yet all of them are
// printed. At this verbosity the filter is bypassed before any bookkeeping, which is why every
// counter stays at zero.
TEST_F(MessageTest, HighVerbosityPrintsEverythingUncounted)
{
   StartFilter({ "qel.vk.verbosity=9" });
   for (int i = 0; i < 40; i++) {
      Send(1, "loud");
   }
   EXPECT_EQ(Count(LogText(), "Vulkan error: loud\n"), 40u);
   EXPECT_EQ(dev->messages.numMessagesPrinted, 0u);
   EXPECT_EQ(dev->messages.numMessagesSuppressed, 0u);
   EXPECT_EQ(dev->messages.msgLog.numCodes, 0u);
}

// Certain known errors are printed once with a note and then dropped silently. R16 and R32 each
// have a notice of their own, so six sends give two notices. The same wording for R8, or R16 sent
// as a warning, does not qualify and goes through the ordinary filter.
TEST_F(MessageTest, KnownNoise)
{
   StartFilter();
   const std::vector<VkObjectType> objs = { VK_OBJECT_TYPE_DESCRIPTOR_SET,
                                            VK_OBJECT_TYPE_IMAGE_VIEW };
   const char *r16 = "needs VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_DEPTH_COMPARISON for R16_UNORM";
   const char *r32 = "needs VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_DEPTH_COMPARISON for R32_SFLOAT";
   const char *other = "needs VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_DEPTH_COMPARISON for R8_UNORM";
   for (int i = 0; i < 3; i++) {
      Send(10, r16, VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, objs);
      Send(11, r32, VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, objs);
   }
   Send(12, other, VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, objs);
   /* Not an error: the ordinary filter. */
   Send(13, r16, VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT, objs);
   std::string text = LogText();
   EXPECT_EQ(Count(text, "Vulkan Renderer: Ignoring future validation errors like { this }: { \n"),
             2u);
   EXPECT_EQ(Count(text, std::string("{ \n") + r16 + "\n}\n"), 1u);
   EXPECT_EQ(Count(text, std::string("{ \n") + r32 + "\n}\n"), 1u);
   EXPECT_EQ(Count(text, std::string("Vulkan error: ") + other), 1u);
   EXPECT_EQ(Count(text, std::string("Vulkan warning: ") + r16), 1u);
   // Only the R8 error and the R16 warning were booked. The ignored errors take no slot in the
   // code table.
   EXPECT_EQ(dev->messages.msgLog.numCodes, 2u);

   /* The Intel chroma-filter message, only on Intel drivers. */
   const char *chroma = "VUID-VkSamplerYcbcrConversionCreateInfo-chromaFilter-01657";
   // Sent before the Intel flag is set, so it prints as an ordinary error. After the flag is set,
   // the first send adds the third notice and the second prints nothing, leaving the ordinary
   // count at 1.
   Send(20, "chroma", VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, {}, chroma);
   EXPECT_EQ(Count(LogText(), "Vulkan error: chroma\n"), 1u);
   dev->caps.isIntel = 1;
   Send(20, "chroma", VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, {}, chroma);
   Send(20, "chroma", VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, {}, chroma);
   text = LogText();
   EXPECT_EQ(Count(text, "Vulkan Renderer: Ignoring future validation errors like { this }: { \n"),
             3u);
   EXPECT_EQ(Count(text, "Vulkan error: chroma\n"), 1u);
}

}  // namespace
