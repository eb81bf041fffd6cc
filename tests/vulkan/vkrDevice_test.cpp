/*
 * Device creation on the software device: instance with and without the
 * validation layer, the physical-device choice, the logical device with
 * the features and limits the renderer counts on, and the renderer start.
 */
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "tests/vulkan/vkTestEnv.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using vktest::VulkanEnv;

// Creates and destroys real Vulkan devices on a software driver and checks the log, the device
// record and the loaded function pointers against the preferences given. Create binds the loader
// and then makes the device, and Destroy undoes both in reverse. The last two tests go through the
// renderer's own start and stop instead. Entry points live in the global VK table, where a null
// pointer shows that an extension was left off. The expectations describe llvmpipe, so the tests
// need a machine that offers it.
bool
Contains(const std::string &text, const std::string &part)
{
   return text.find(part) != std::string::npos;
}

class DeviceTest : public VulkanEnv {
protected:
   /* Binds the loader and creates the device; NULL when creation failed. */
   VKRDevice *Create()
   {
      // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and
      // cannot be used in a function that returns a pointer.
      EXPECT_TRUE(VKRVulkan_Init(nullptr));
      VKRDevice *dev = VKRDevice_Create();
      // With no device there is nothing to pass to Destroy, so the loader is unbound here. A test
      // that gets null must not call Destroy afterwards.
      if (dev == nullptr) {
         VKRVulkan_Exit();
      }
      return dev;
   }
   // Takes a device that Create returned. It is destroyed while the loader is still bound, the
   // reverse of the order of creation.
   void Destroy(VKRDevice *dev)
   {
      VKRDevice_Destroy(dev);
      VKRVulkan_Exit();
   }
};

// The broadest check of device creation: the log, the driver kind, required and optional
// extensions, line modes and the objects made at creation. The later tests change single
// preferences and look at what differs from this result.
TEST_F(DeviceTest, SoftwareDeviceWithValidation)
{
   Start(vktest::SoftwareDevicePrefs());
   VKRDevice *dev = Create();
   ASSERT_NE(dev, nullptr) << LogText();
   std::string text = LogText();

   EXPECT_TRUE(Contains(text, "Vulkan Renderer: Found VK_LAYER_KHRONOS_validation layer"));
   EXPECT_TRUE(Contains(text, "Vulkan Renderer: Validation Layer is enabled.\n"));
   // Holds only where the loader reports exactly one device.
   EXPECT_TRUE(Contains(text, "Vulkan Renderer: Using device 0 of 1\n"));
   EXPECT_TRUE(Contains(text, "Vulkan Renderer:   Name: 'llvmpipe"));
   EXPECT_TRUE(Contains(text, "Vulkan Renderer:   Device supported: no\n"));
   // 0xd is 13, the driver ID that Vulkan assigns to llvmpipe.
   EXPECT_TRUE(Contains(text, "Vulkan Renderer:   Driver ID: 0xd\n"));
   EXPECT_TRUE(Contains(text, "Vulkan Renderer:   Presentation support: false\n"));
   EXPECT_NE(dev->messages.debugCallback, VK_NULL_HANDLE);
   EXPECT_TRUE(dev->caps.ext.debugUtils);
   // Validation needs the messenger but not the labels, so one debug-utils extension is enabled
   // with only part of its functions loaded. DebugMarkersWithoutValidation expects the opposite
   // half.
   EXPECT_TRUE(dev->caps.ext.debugMessenger);
   EXPECT_FALSE(dev->caps.ext.debugMarkers);
   EXPECT_NE(VK.CreateDebugUtilsMessengerEXT, nullptr);
   EXPECT_EQ(VK.CmdBeginDebugUtilsLabelEXT, nullptr);

   /* The software device's driver kind and what follows from it. */
   EXPECT_TRUE(dev->caps.isLlvmpipe);
   EXPECT_FALSE(dev->caps.isAmd || dev->caps.isNvidia || dev->caps.isIntel || dev->caps.isQualcomm);
   EXPECT_EQ(dev->caps.props.deviceType, VK_PHYSICAL_DEVICE_TYPE_CPU);
   EXPECT_EQ(dev->caps.depthBiasScale[0], 0.5f);
   EXPECT_EQ(dev->caps.depthBiasScale[1], 1.0f);
   EXPECT_EQ(dev->caps.minBufferMemoryAlignment, 64u);
   EXPECT_LE(dev->caps.maxPushConstantsSize, 1024u);
   // The smaller of the driver's limit and 1024: a driver offering 256 keeps 256, and one offering
   // 4096 is cut to 1024.
   EXPECT_EQ(dev->caps.maxPushConstantsSize,
             std::min<uint32>(dev->caps.props.limits.maxPushConstantsSize, 1024u));

   /* Required extensions and the features they must offer. */
   EXPECT_TRUE(dev->caps.ext.transformFeedback);
   EXPECT_TRUE(dev->caps.transformFeedbackFeatures.transformFeedback);
   EXPECT_GE(dev->caps.transformFeedbackProps.maxTransformFeedbackBuffers, 4u);
   EXPECT_TRUE(dev->caps.features.features.geometryShader);
   EXPECT_TRUE(dev->caps.features.features.independentBlend);
   // 0x401000 is (1 << 22) | (1 << 12), Vulkan's packing of version 1.1.0.
   EXPECT_GE(dev->caps.props.apiVersion, 0x401000u);
   EXPECT_GE(dev->caps.props.limits.maxImageDimension2D, 8192u);
   /* No sampler YCbCr conversion on this device: the renderer runs without it. */
   EXPECT_FALSE(dev->caps.ext.samplerYcbcrConversion);
   EXPECT_EQ(VK.CreateSamplerYcbcrConversionKHR, nullptr);
   EXPECT_TRUE(Contains(text, "VK_KHR_sampler_ycbcr_conversion extension not supported."));

   /* Optional extensions the software device has. */
   EXPECT_TRUE(dev->caps.ext.lineRasterization);
   EXPECT_TRUE(dev->caps.ext.extendedDynamicState);
   EXPECT_TRUE(dev->caps.ext.dynamicRendering);
   EXPECT_TRUE(dev->caps.ext.createRenderpass2);
   EXPECT_TRUE(dev->caps.ext.depthStencilResolve);
   EXPECT_TRUE(dev->caps.ext.robustness2);
   EXPECT_TRUE(dev->caps.ext.customBorderColor);
   EXPECT_TRUE(dev->caps.ext.surface);
   EXPECT_NE(VK.CmdSetCullModeEXT, nullptr);
   EXPECT_NE(VK.CmdBeginRenderingKHR, nullptr);
   EXPECT_NE(VK.CmdSetLineStippleEXT, nullptr);
   EXPECT_NE(VK.CmdDrawIndirectByteCountEXT, nullptr);
   EXPECT_FALSE(dev->caps.ext.nvFramebufferMixedSamples);
   EXPECT_FALSE(dev->caps.ext.amdMixedAttachmentSamples);
   EXPECT_GT(dev->sampling.customBorderColorSamplersLeft, 0u);

   /* Line modes: every stippled choice is backed by its feature. */
   const VkPhysicalDeviceLineRasterizationFeaturesEXT &lines = dev->caps.lineRasterizationFeatures;
   // Whether a driver offers smooth or Bresenham lines can vary, so each mode is checked only when
   // its feature is present.
   if (lines.smoothLines) {
      EXPECT_EQ(dev->caps.lineModes[0][2], (uint32)VK_LINE_RASTERIZATION_MODE_RECTANGULAR_SMOOTH_EXT);
   }
   if (lines.bresenhamLines) {
      EXPECT_EQ(dev->caps.lineModes[0][0], (uint32)VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT);
   }

   /* The objects of creation. */
   EXPECT_NE(dev->device, VK_NULL_HANDLE);
   EXPECT_NE(dev->queues.queue, VK_NULL_HANDLE);
   EXPECT_NE(dev->queues.cmdPool, VK_NULL_HANDLE);
   EXPECT_GE(dev->caps.queueFamily, 0);
   // Creation makes the first four query pools; the remaining slots must be null at this point.
   for (uint32 i = 0; i < 4; i++) {
      EXPECT_NE(dev->queues.queryPools[i], VK_NULL_HANDLE) << i;
   }
   for (uint32 i = 4; i < VKR_NUM_QUERY_POOLS; i++) {
      EXPECT_EQ(dev->queues.queryPools[i], VK_NULL_HANDLE) << i;
   }
   EXPECT_NE(dev->emptyDescriptorSetLayout, VK_NULL_HANDLE);
   EXPECT_EQ(dev->draw.viewportCount, 1u);
   EXPECT_FALSE(dev->caps.fenceNotify);
   EXPECT_EQ(dev->flush.flushBusy, 0u);
   for (uint32 i = 0; i < VKR_NUM_FLUSH_SLOTS; i++) {
      // Empty slots hold -1 because 0 is a valid file descriptor.
      EXPECT_EQ(dev->flush.flushFds[i], -1);
   }
   EXPECT_EQ(getenv("LVP_SNORM_BLEND"), std::string("1"));

   // The descriptor totals are logged during destruction, so the log has to be read again
   // afterwards. They are zero because the test allocated no descriptors.
   Destroy(dev);
   text = LogText();
   EXPECT_TRUE(Contains(text, "Vulkan Renderer: Number of descriptors used:\n"
                              "Vulkan Renderer:   0x0: 0\n"));
   EXPECT_TRUE(Contains(text, "Vulkan Renderer:   0xa: 0\n"));
}

// Forces the device by "Mesa", the vendor name, since driver info does not count for a CPU device.
// Without the validate preference there must be no trace of the layer, neither in the log nor in
// the extension flags nor in the function table.
TEST_F(DeviceTest, SoftwareDeviceWithoutValidation)
{
   Start({ "qel.vk.forceDevice=Mesa" });
   VKRDevice *dev = Create();
   ASSERT_NE(dev, nullptr) << LogText();
   std::string text = LogText();
   EXPECT_FALSE(Contains(text, "VK_LAYER_KHRONOS_validation"));
   EXPECT_FALSE(Contains(text, "Validation Layer is enabled"));
   EXPECT_EQ(dev->messages.debugCallback, VK_NULL_HANDLE);
   EXPECT_FALSE(dev->caps.ext.debugUtils);
   EXPECT_FALSE(dev->caps.ext.debugMessenger);
   EXPECT_EQ(VK.CreateDebugUtilsMessengerEXT, nullptr);
   EXPECT_TRUE(dev->caps.isLlvmpipe);
   Destroy(dev);
}

/* A software device is never chosen on its own, whatever the support policy says. */
TEST_F(DeviceTest, SoftwareDeviceNeedsToBeForced)
{
   // Both settings of the support policy must give the same refusal, so allowing unsupported
   // devices is no substitute for naming the device. The fixture is renewed after each pass to
   // drop that pass's preferences and log.
   for (const char *allow : { "qel.vk.allowUnsupportedDevices=FALSE",
                              "qel.vk.allowUnsupportedDevices=TRUE" }) {
      SCOPED_TRACE(allow);
      Start({ "qel.vk.validate=TRUE", allow });
      EXPECT_EQ(Create(), nullptr);
      std::string text = LogText();
      EXPECT_TRUE(Contains(text, "Vulkan Renderer: No supported Vulkan device/driver or "
                                 "configuration found (See qel.vk.allowUnsupportedDevices or "
                                 "qel.vk.forceDevice configuration options).\n"));
      EXPECT_TRUE(Contains(text, "Vulkan Renderer:   Device supported= no\n"));
      EXPECT_FALSE(Contains(text, "Using device"));
      TearDown();
      SetUp();
   }
}

// The unknown name falls back to the ordinary rules, and these reject a CPU device, so creation
// fails after the warning.
TEST_F(DeviceTest, ForcedDeviceThatDoesNotExist)
{
   Start({ "qel.vk.forceDevice=NoSuchGPU" });
   EXPECT_EQ(Create(), nullptr);
   EXPECT_TRUE(Contains(LogText(), "Vulkan Renderer: Warning: qel.vk.forceDevice='NoSuchGPU' but "
                                   "that device was not found.\n"));
}

TEST_F(DeviceTest, DisabledExtensionsAreLeftOut)
{
   // Of the four names listed, two take effect. Transform feedback is required and stays on, and
   // the name ending in "_x" must not disable the shorter real one.
   Start({ "qel.vk.validate=TRUE", "qel.vk.forceDevice=llvmpipe",
           "qel.vk.disabledExtensions=VK_EXT_robustness2,VK_EXT_transform_feedback,"
           "VK_EXT_line_rasterization_x,VK_EXT_custom_border_color" });
   VKRDevice *dev = Create();
   ASSERT_NE(dev, nullptr) << LogText();
   std::string text = LogText();
   EXPECT_TRUE(Contains(text, "Vulkan Renderer: Disabling VK_EXT_robustness2, per "
                              "qel.vk.disabledExtensions\n"));
   EXPECT_TRUE(Contains(text, "Vulkan Renderer: Disabling VK_EXT_custom_border_color, per "
                              "qel.vk.disabledExtensions\n"));
   EXPECT_FALSE(dev->caps.ext.robustness2);
   EXPECT_FALSE(dev->caps.ext.customBorderColor);
   // With the extension off there is no sampler budget; the first test expects a value above zero.
   EXPECT_EQ(dev->sampling.customBorderColorSamplersLeft, 0u);
   /* A required extension stays; a name followed by other text is no match. */
   EXPECT_TRUE(dev->caps.ext.transformFeedback);
   EXPECT_NE(VK.CmdBeginTransformFeedbackEXT, nullptr);
   EXPECT_TRUE(dev->caps.ext.lineRasterization);
   EXPECT_FALSE(Contains(text, "Disabling VK_EXT_line_rasterization"));
   Destroy(dev);
}

// Switching off dynamic rendering also drops the render-pass and depth-resolve extensions that go
// with it, together with their functions. No complaint about dynamic rendering may be logged, as
// it was switched off on purpose. The fence setting is the opposite case: it asks for something
// the device lacks, so it is refused with a message.
TEST_F(DeviceTest, ConfigurationTurnsOptionalGroupsOff)
{
   Start({ "qel.vk.validate=TRUE", "qel.vk.forceDevice=llvmpipe",
           "qel.vk.enableDynamicRendering=FALSE", "qel.vk.allowExtDynamicState=FALSE",
           "qel.vk.fenceNotify=TRUE" });
   VKRDevice *dev = Create();
   ASSERT_NE(dev, nullptr) << LogText();
   std::string text = LogText();
   EXPECT_FALSE(dev->caps.ext.createRenderpass2);
   EXPECT_FALSE(dev->caps.ext.depthStencilResolve);
   EXPECT_FALSE(dev->caps.ext.dynamicRendering);
   EXPECT_EQ(VK.CmdBeginRenderingKHR, nullptr);
   EXPECT_FALSE(dev->caps.ext.extendedDynamicState);
   EXPECT_EQ(VK.CmdSetCullModeEXT, nullptr);
   EXPECT_FALSE(Contains(text, "VK_KHR_dynamic_rendering will not work"));
   /* No exportable sync descriptors on this device. */
   EXPECT_FALSE(dev->caps.fenceNotify);
   EXPECT_TRUE(Contains(text, "Vulkan Renderer: qel.vk.fenceNotify is set but not enough "
                              "features to support it"));
   Destroy(dev);
}

// Labels and object names work without the validation layer: their functions are loaded while the
// messenger function and the callback stay null.
TEST_F(DeviceTest, DebugMarkersWithoutValidation)
{
   Start({ "qel.vk.forceDevice=llvmpipe", "qel.vk.debugMarkers=TRUE" });
   VKRDevice *dev = Create();
   ASSERT_NE(dev, nullptr) << LogText();
   EXPECT_TRUE(dev->caps.ext.debugUtils);
   EXPECT_TRUE(dev->caps.ext.debugMarkers);
   EXPECT_FALSE(dev->caps.ext.debugMessenger);
   EXPECT_EQ(dev->messages.debugCallback, VK_NULL_HANDLE);
   EXPECT_NE(VK.CmdBeginDebugUtilsLabelEXT, nullptr);
   EXPECT_NE(VK.SetDebugUtilsObjectNameEXT, nullptr);
   EXPECT_EQ(VK.CreateDebugUtilsMessengerEXT, nullptr);
   Destroy(dev);
}

TEST_F(DeviceTest, CertificationSetsTheSoftwareDriverMode)
{
   // Clears any value inherited from the shell, so that the check below can only be met by what
   // device creation sets.
   unsetenv("LP_DEBUG");
   Start({ "qel.vk.forceDevice=llvmpipe", "qel.vk.certification=TRUE" });
   VKRDevice *dev = Create();
   ASSERT_NE(dev, nullptr) << LogText();
   EXPECT_EQ(getenv("LP_DEBUG"), std::string("accurate_a0"));
   Destroy(dev);
   // The environment belongs to the whole process, so the value would otherwise carry over into
   // later tests.
   unsetenv("LP_DEBUG");
}

/* The renderer start and stop, with and without the driver allocation callbacks. */
TEST_F(DeviceTest, RendererStartAndStop)
{
   struct Case {
      const char *pref;
      bool callbacks;
   };
   for (Case c : { Case{ "qel.vk.useVkAllocationCallbacks=FALSE", false },
                   Case{ "qel.vk.useVkAllocationCallbacks=TRUE", true } }) {
      SCOPED_TRACE(c.pref);
      Start({ "qel.vk.validate=TRUE", "qel.vk.forceDevice=llvmpipe", c.pref });
      ASSERT_TRUE(VKRenderer_Init()) << LogText();
      EXPECT_NE(VKRenderer.device, nullptr);
      EXPECT_EQ(VKRenderer.currentContextId, 0);
      // The global allocator pointer is set only when callbacks are on. The next two checks follow
      // from it: the driver pool then holds memory, and the command pool shares that allocator.
      // With callbacks off, the command pool has an allocator of its own.
      EXPECT_EQ(VK.allocator != nullptr, c.callbacks);
      EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_VulkanDriver) != 0, c.callbacks);
      EXPECT_EQ(VKRenderer.device->queues.cmdPoolAllocator == VK.allocator, c.callbacks);

      /* The commands recorded take their host memory from the pool's allocator. */
      const uint64 driverBytes = QELMemMgr_GetPoolActiveSize(QELMMPool_VulkanDriver);
      const uint64 recycled = VKRenderer.device->queues.cmdMemory.liveBlocks;
      VkCommandBuffer cmd =
         VKRCommandEncoder_GetRawCommandBuffer(VKRenderer.device->encoder, nullptr, nullptr);
      VkMemoryBarrier barrier = { VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr,
                                  VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT };
      // Recording 64 barriers makes the driver allocate host memory for each. With callbacks on,
      // the driver pool must grow by at least 64 * 16 = 1024 bytes and the recycling allocator
      // stay unused. With them off, the recycler must gain at least 64 live blocks and the driver
      // pool stay at zero.
      for (int i = 0; i < 64; i++) {
         VK.CmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                               0, 1, &barrier, 0, nullptr, 0, nullptr);
      }
      if (c.callbacks) {
         EXPECT_GE(QELMemMgr_GetPoolActiveSize(QELMMPool_VulkanDriver), driverBytes + 64 * 16);
         EXPECT_EQ(VKRenderer.device->queues.cmdMemory.liveBlocks, 0u);
      } else {
         EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_VulkanDriver), 0u);
         EXPECT_GE(VKRenderer.device->queues.cmdMemory.liveBlocks, recycled + 64);
      }
      std::string text = LogText();
      EXPECT_TRUE(Contains(text, "Vulkan Renderer: Physical Device Limits:\n"));
      EXPECT_TRUE(Contains(text, "Vulkan Renderer: VK_EXT_transform_feedback:\n"));
      EXPECT_TRUE(Contains(text, "Vulkan Renderer: VK_KHR_sampler_ycbcr_conversion:\n"));
      EXPECT_TRUE(Contains(text, "Vulkan Renderer:   Memory Heaps:\n"));
      EXPECT_FALSE(Contains(text, "budget ="));
      EXPECT_FALSE(Contains(text, "VK_KHR_external_semaphore_fd:"));
      VKRenderer_Exit();
      EXPECT_EQ(VKRenderer.device, nullptr);
      EXPECT_FALSE(VKRVulkan_IsBound());
      // After the stop both memory pools must be back at zero, so an allocation that is not
      // released on exit shows up here.
      EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_VulkanDriver), 0u);
      EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_VulkanRenderer), 0u);
      TearDown();
      SetUp();
   }
}

// Without a forced device the start fails at the device choice. The failure path must itself
// release what was set up before it: no device pointer, no bound loader and no memory left in the
// renderer's pool. VKRenderer_Exit is therefore not called.
TEST_F(DeviceTest, FailedRendererStartLeavesNothingBound)
{
   Start({ "qel.vk.validate=TRUE" });
   EXPECT_FALSE(VKRenderer_Init());
   EXPECT_EQ(VKRenderer.device, nullptr);
   EXPECT_FALSE(VKRVulkan_IsBound());
   EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_VulkanRenderer), 0u);
}

}  // namespace
