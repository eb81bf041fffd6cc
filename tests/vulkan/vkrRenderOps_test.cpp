/*
 * The Vulkan renderer's render-ops slots on the software device: power on
 * and off, caps from the device, capability answers, fences as sequence
 * numbers, and the refusal of a machine without a usable device.
 */
#include "public/svga3d_formats.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrRenderOps.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrSurface.h"

#include "tests/vulkan/vkTestEnv.h"

#include <vector>

namespace {

using vktest::VulkanEnv;

class RenderOpsTest : public VulkanEnv {
protected:
   void TearDown() override
   {
      if (poweredOn) {
         vktest::PowerOffRenderer(&VKRRenderOpsTable);
      }
      VulkanEnv::TearDown();
   }
   void PowerOn()
   {
      Start(vktest::SoftwareDevicePrefs());
      ASSERT_TRUE(vktest::PowerOnRenderer(&VKRRenderOpsTable, &caps)) << LogText();
      poweredOn = true;
   }
   QELRenderOpsCaps caps = {};
   bool poweredOn = false;
};

TEST_F(RenderOpsTest, CapsComeFromTheDevice)
{
   PowerOn();
   const VKRDevice *dev = VKRenderer.device;
   const VkPhysicalDeviceLimits &l = dev->caps.props.limits;
   QELRenderOpsCaps expect = {};
   expect.has3D = 1;
   expect.maxPointSize = l.pointSizeRange[1];
   expect.maxTextureSize = l.maxImageDimension2D;
   expect.maxVolumeExtent = l.maxImageDimension3D;
   expect.maxAnisotropy = (uint32)l.maxSamplerAnisotropy;
   expect.lineRasterization = dev->caps.ext.lineRasterization;
   expect.provokingVertex = dev->caps.ext.provokingVertex;
   expect.maxConstantBuffers = std::min<uint32>(l.maxPerStageDescriptorUniformBuffers, 15);
   expect.sm4 = 1;
   expect.sm5 = 1;
   expect.sm5Copy = 1;
   uint32 samples = l.sampledImageColorSampleCounts & l.sampledImageIntegerSampleCounts &
                    l.sampledImageDepthSampleCounts & l.framebufferColorSampleCounts &
                    l.framebufferDepthSampleCounts;
   expect.msaa2x = (samples & 2) != 0;
   expect.msaa4x = (samples & 4) != 0;
   expect.msaaAny = samples > 1;
   expect.featureA = 1;
   expect.featureB = 1;
   uint32 forced = l.framebufferNoAttachmentsSampleCounts & 0x1f;
   while ((forced & (forced - 1)) != 0) {
      forced &= forced - 1;
   }
   expect.maxForcedSampleCount = forced;
   EXPECT_EQ(memcmp(&caps, &expect, sizeof caps), 0);
   /* The software device: 1 and 4 samples, 16384 texels. */
   EXPECT_EQ(caps.maxTextureSize, 16384u);
   EXPECT_EQ(caps.msaa4x, 1);
   EXPECT_EQ(caps.msaa2x, 0);
}

TEST_F(RenderOpsTest, CapabilityAnswers)
{
   PowerOn();
   const VKRDevice *dev = VKRenderer.device;
   const Bool shared = dev->caps.externalMemoryHandleType != 0 &&
                       (dev->caps.externalMemoryProps.externalMemoryFeatures &
                        VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT) != 0;
   const Bool expect[QEL_CAP_COUNT] = { TRUE, TRUE, shared, shared, TRUE, TRUE,
                                        FALSE, TRUE, TRUE, FALSE, FALSE, FALSE };
   for (uint32 i = 0; i < QEL_CAP_COUNT; i++) {
      EXPECT_EQ(VKRRenderOps_GetQELCap(i), expect[i]) << i;
   }
   /* No exportable sync descriptors here: completed fences are polled. */
   EXPECT_FALSE(dev->caps.fenceNotify);
   EXPECT_DEATH(VKRRenderOps_GetQELCap(QEL_CAP_COUNT), "NOT_REACHED");
}

TEST_F(RenderOpsTest, FencesAreSequenceNumbers)
{
   PowerOn();
   VKRCommandEncoder *enc = VKRenderer.device->encoder;
   /* The power-on left work (the query resets): the first fence submits it. */
   ASSERT_TRUE(VKRCommandEncoder_HasPendingWork(enc));
   const uint64 first = VKRRenderOps_InsertFenceAndFlush();
   EXPECT_EQ(first, VKRCommandEncoder_LastSeq(enc));
   /* The wait counts only when the submission had not completed by then. */
   VKRRenderOps_SyncToFence(first);
   EXPECT_TRUE(VKRRenderOps_HasFencePassed(first));
   EXPECT_EQ(enc->submission.completedSeq, first);
   const uint32 syncs = enc->submission.syncCount[VKR_Sync_QEL];
   EXPECT_LE(syncs, 1u);

   /* Nothing recorded: the same fence again, no submission, no wait. */
   const uint32 submits = enc->submission.numSubmits;
   EXPECT_EQ(VKRRenderOps_InsertFenceAndFlush(), first);
   VKRRenderOps_SyncToFence(first);
   EXPECT_EQ(enc->submission.numSubmits, submits);
   EXPECT_EQ(enc->submission.syncCount[VKR_Sync_QEL], syncs);

   /* New work: a new fence that passes once polled. */
   VKRCommandEncoder_GetEncodeBuffer(enc);
   const uint64 second = VKRRenderOps_InsertFenceAndFlush();
   EXPECT_EQ(second, first + 1);
   VKRRenderOps_SyncToFence(second);
   EXPECT_TRUE(VKRRenderOps_HasFencePassed(second));
   EXPECT_FALSE(VKRCommandEncoder_HasPendingWork(enc));
}

TEST_F(RenderOpsTest, NoUsableDeviceRefusesPowerOn)
{
   /* Without naming it, the software device is no supported GPU. */
   Start({ "qel.vk.validate=TRUE" });
   EXPECT_FALSE(VKRRenderOps_PowerOn(&caps));
   EXPECT_EQ(VKRenderer.device, nullptr);
   EXPECT_FALSE(VKRVulkan_IsBound());
   std::string text = LogText();
   EXPECT_NE(text.find("Vulkan Renderer: No supported Vulkan device/driver or configuration "
                       "found"),
             std::string::npos)
      << text;
}

QELRenderOpsSurfaceDesc
Texture(uint32 width, uint32 height)
{
   QELRenderOpsSurfaceDesc d = {};
   d.format = SVGA3D_R8G8B8A8_UNORM;
   d.width = width;
   d.height = height;
   d.depth = 1;
   d.numMipLevels = 1;
   d.arraySize = 1;
   d.bindFlags = QELRENDEROPS_BIND_SHADER_RESOURCE;
   d.type = QELRENDEROPS_TYPE_2D;
   d.sampleCount = 1;
   return d;
}

/*
 * Power-off sweeps every surface still defined, up to the highest id ever
 * stored (a leaked Vulkan object would be reported by the validation
 * layer when the device goes).
 */
TEST_F(RenderOpsTest, PowerOffSweepsTheSurfacesLeft)
{
   PowerOn();
   QELRenderOpsSurfaceDesc a = Texture(64, 64);
   QELRenderOpsSurfaceDesc b = Texture(8, 8);
   QELRenderOpsSurfaceDesc c = Texture(4, 4);
   VKRSurface_DefineSurface(3, &a);
   VKRSurface_DefineSurface(9000, &b);
   VKRSurface_DefineSurface(140000, &c);
   VKRRenderOpsTable.ZeroSurface(3);
   VKRRenderOpsTable.ZeroSurface(4); /* no surface: nothing */
   VKRSurface_DestroySurface(140000);
   EXPECT_EQ(VKRenderer.maxSurfaceId, 140000u);
   EXPECT_NE(VKRenderer_GetSurface(3), nullptr);
   EXPECT_EQ(VKRenderer_GetSurface(140000), nullptr);
   vktest::PowerOffRenderer(&VKRRenderOpsTable);
   poweredOn = false;
   EXPECT_EQ(VKRenderer.device, nullptr);
   EXPECT_EQ(VKRenderer.surfaces[3], nullptr);
   EXPECT_EQ(VKRenderer.surfaces[9000], nullptr);
}

/* The software device has no shaderResourceMinLod: the slot warns once and stores nothing. */
TEST_F(RenderOpsTest, MinimumLodWithoutTheFeature)
{
   PowerOn();
   ASSERT_FALSE(VKRenderer.device->caps.shaderResourceMinLod);
   QELRenderOpsSurfaceDesc d = Texture(16, 16);
   d.numMipLevels = 5;
   d.miscFlags = 0x200;
   VKRSurface_DefineSurface(5, &d);
   VKRSurface *s = VKRenderer_GetSurface(5);
   VKRCommandEncoder *enc = VKRenderer.device->encoder;
   VKRCommandEncoder_ClearPendingChanges(enc);
   VKRRenderOpsTable.DXSetMinLOD(5, 0.5f);
   VKRRenderOpsTable.DXSetMinLOD(5, 2.0f);
   EXPECT_EQ(s->minLOD, 0.0f);
   EXPECT_EQ(enc->recording.pendingChanges, 0u);
   std::string text = LogText();
   const std::string warning = "VKRenderer: SetResourceMinLOD is not supported on this device.\n";
   size_t first = text.find(warning);
   ASSERT_NE(first, std::string::npos) << text;
   EXPECT_EQ(text.find(warning, first + 1), std::string::npos) << "warned twice";

   /* A surface without the resource-clamp flag is refused. */
   QELRenderOpsSurfaceDesc plain = Texture(16, 16);
   VKRSurface_DefineSurface(6, &plain);
   EXPECT_DEATH(VKRRenderOpsTable.DXSetMinLOD(6, 1.0f), "VERIFY");
}

/* Mipmap generation by filter: 0 and unknown filters do nothing, 1 to 3 fill every mip. */
TEST_F(RenderOpsTest, GenerateMipmapsByFilter)
{
   PowerOn();
   QELRenderOpsSurfaceDesc d = Texture(16, 16);
   d.numMipLevels = 5;
   d.bindFlags |= QELRENDEROPS_BIND_RENDER_TARGET;
   VKRSurface_DefineSurface(2, &d);
   VKRRenderOpsTable.InitSurfaceContent(2);

   /* Mip 0 in 2 x 2 blocks of one colour: every filter gives the block's colour. */
   std::vector<uint32> top(16 * 16);
   for (uint32 y = 0; y < 16; y++) {
      for (uint32 x = 0; x < 16; x++) {
         top[y * 16 + x] = 0xff000000u | ((x / 2) << 16) | ((y / 2) << 8) | 0x40;
      }
   }
   SVGA3dBltImage src = { SVGA3D_R8G8B8A8_UNORM, 16, 16, 1, 64, 1024, top.data() };
   SVGA3dSurfaceImageId mip0 = { 2, 0, 0 };
   SVGA3dVolumeCopyBox all = { 0, 0, 0, 16, 16, 1, 0, 0, 0 };
   VKRRenderOpsTable.UploadSysMemToSurface(&src, &mip0, QELRENDEROPS_MAP_WRITE, &all);

   auto mip1 = [&] {
      QELRenderOpsMap map = {};
      map.image = { 2, 0, 1 };
      map.box = { 0, 0, 0, 8, 8, 1 };
      map.asyncBuffer = QELRENDEROPS_INVALID_ID;
      map.flags = QELRENDEROPS_MAP_READ;
      VKRRenderOpsTable.MapSurfaceBox(&map);
      std::vector<uint32> out(8 * 8);
      const uint8 *rows = static_cast<const uint8 *>(map.mapped.data);
      for (uint32 y = 0; y < 8; y++) {
         memcpy(&out[y * 8], rows + y * map.mapped.rowPitch, 8 * 4);
      }
      VKRRenderOpsTable.UnmapSurfaceBox(&map);
      return out;
   };
   std::vector<uint32> expect(8 * 8);
   for (uint32 y = 0; y < 8; y++) {
      for (uint32 x = 0; x < 8; x++) {
         expect[y * 8 + x] = 0xff000000u | (x << 16) | (y << 8) | 0x40;
      }
   }
   const std::vector<uint32> zero(8 * 8, 0);
   for (uint32 filter : { 0u, 4u, 9u }) {
      VKRRenderOpsTable.GenerateMipmaps(2, filter);
      EXPECT_EQ(mip1(), zero) << filter;
   }
   for (uint32 filter : { 1u, 2u, 3u }) {
      VKRRenderOpsTable.ZeroSurface(2);
      VKRRenderOpsTable.UploadSysMemToSurface(&src, &mip0, QELRENDEROPS_MAP_WRITE, &all);
      VKRRenderOpsTable.GenerateMipmaps(2, filter);
      EXPECT_EQ(mip1(), expect) << filter;
   }
}

TEST_F(RenderOpsTest, TableIdsAreChecked)
{
   PowerOn();
   EXPECT_DEATH(VKRenderer_GetSurface(VKR_MAX_SURFACES), "VERIFY");
   EXPECT_DEATH(VKRenderer_GetShader(VKR_MAX_SHADERS), "VERIFY");
   EXPECT_DEATH(VKRenderer_GetQuery(VKR_MAX_QUERIES), "VERIFY");
   EXPECT_DEATH(VKRenderer_GetContext(VKR_MAX_CONTEXTS), "VERIFY");
   EXPECT_EQ(VKRenderer_GetShader(VKR_MAX_SHADERS - 1), nullptr);
}

}  // namespace
