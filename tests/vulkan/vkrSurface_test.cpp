/*
 * Vulkan surfaces on the software device: creation choices, a cleared
 * image read back, map round trips through the format conversions and the
 * depth-stencil repacking, partial uploads, the box checks of maps and
 * buffer transfers, and destruction deferred to the last use.
 */
#include "renderers/vulkan/vkrFormat.h"
#include "tests/vulkan/vkSlotCounter.h"
#include "tests/vulkan/vkSurfaceEnv.h"

#include <cstdlib>

namespace {

using vktest::SlotCounter;
using vktest::SurfaceEnv;

/* Surface shapes the device is asked about, and whether the narrowed stand-in device takes them. */
struct Shape {
   const char *name;
   uint32 type;
   uint32 w, h, d;
   uint32 mips, layers, samples;
   bool narrowTakes;
};

const Shape kShapes[] = {
   { "2D", QELRENDEROPS_TYPE_2D, 16, 16, 1, 1, 1, 1, true },
   { "2D with 5 mips", QELRENDEROPS_TYPE_2D, 16, 16, 1, 5, 1, 1, true },
   { "array of 6", QELRENDEROPS_TYPE_2D, 16, 16, 1, 1, 6, 1, true },
   { "array of 12", QELRENDEROPS_TYPE_2D, 16, 16, 1, 1, 12, 1, false },
   { "cube", QELRENDEROPS_TYPE_CUBE, 16, 16, 1, 1, 6, 1, true },
   { "cube array of 2", QELRENDEROPS_TYPE_CUBE, 16, 16, 1, 1, 12, 1, false },
   { "volume 16^3 with 5 mips", QELRENDEROPS_TYPE_VOLUME, 16, 16, 16, 5, 1, 1, true },
   { "volume 32x16x16", QELRENDEROPS_TYPE_VOLUME, 32, 16, 16, 1, 1, 1, false },
   { "4 samples", QELRENDEROPS_TYPE_2D, 16, 16, 1, 1, 1, 4, false },
};

class SurfaceTest : public SurfaceEnv {
protected:
   static QELRenderOpsSurfaceDesc ShapeDesc(uint32 format, const Shape &shape, uint32 bind)
   {
      QELRenderOpsSurfaceDesc d = Desc2D(format, shape.w, shape.h, bind);
      d.type = shape.type;
      d.depth = shape.d;
      d.numMipLevels = shape.mips;
      d.arraySize = shape.layers;
      d.sampleCount = shape.samples;
      return d;
   }
};

TEST_F(SurfaceTest, ClearedImageReadsBack)
{
   uint32 sid = Define2D(SVGA3D_R8G8B8A8_UNORM, 64, 64, QELRENDEROPS_BIND_RENDER_TARGET);
   VKRSurface *s = Surface(sid);
   ASSERT_NE(s->image, VK_NULL_HANDLE);
   EXPECT_EQ(s->vkFormat, (uint32)VK_FORMAT_R8G8B8A8_UNORM);
   EXPECT_EQ(s->aspect, VK_IMAGE_ASPECT_COLOR_BIT);

   VkClearColorValue color = {};
   color.float32[0] = 1.0f;
   color.float32[1] = 0.5f;
   color.float32[3] = 1.0f;
   VkImageSubresourceRange range = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
   VKRCommandEncoder_ClearColorImage(enc, s, &color, &range);
   EXPECT_EQ(s->currentUsage, (uint32)VKR_USAGE_TRANSFER_DST);
   std::vector<uint8> pixels = Read(sid);
   ASSERT_EQ(pixels.size(), 64u * 64 * 4);
   for (size_t i = 0; i < pixels.size(); i += 4) {
      ASSERT_EQ(pixels[i + 0], 0xff) << i;
      ASSERT_EQ(pixels[i + 1], 0x80) << i;
      ASSERT_EQ(pixels[i + 2], 0x00) << i;
      ASSERT_EQ(pixels[i + 3], 0xff) << i;
   }

   /* Zeroing records one clear of every mip and layer. */
   VKRSurface_InitSurfaceContent(sid);
   for (uint8 b : Read(sid)) {
      ASSERT_EQ(b, 0);
   }
}

/*
 * Zeroing records clears and submits nothing, except that the NVIDIA
 * drivers with the depth-clear fault (the stand-in driver loader reports
 * one) submit right after a depth-stencil clear.
 */
TEST_F(SurfaceTest, ZeroingSubmitsOnlyAfterADepthClearOnTheAffectedDriver)
{
   const char *id = getenv("RJ_FAKE_VK_DRIVER_ID");
   const bool affected = id != nullptr && strcmp(id, "4") == 0;
   ASSERT_EQ(dev->caps.nvidiaDriverRangeWorkaround != 0, affected);
   const uint32 colour = Define2D(SVGA3D_R8G8B8A8_UNORM, 8, 8, QELRENDEROPS_BIND_RENDER_TARGET);
   const uint32 depth = Define2D(SVGA3D_D32_FLOAT, 8, 8, QELRENDEROPS_BIND_DEPTH_STENCIL);
   Write(colour, Pattern(8 * 8 * 4, 1));
   Write(depth, std::vector<uint8>(8 * 8 * 4, 0x3f));
   VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);

   SlotCounter<&VKRVulkanPage::QueueSubmit> submits;
   VKRSurface_InitSurfaceContent(colour);
   EXPECT_EQ(submits.calls, 0u);
   VKRSurface_InitSurfaceContent(depth);
   EXPECT_EQ(submits.calls, affected ? 1u : 0u);
   EXPECT_EQ(Read(colour), std::vector<uint8>(8 * 8 * 4, 0));
   EXPECT_EQ(Read(depth), std::vector<uint8>(8 * 8 * 4, 0));
}

/* Whatever is written through a map reads back the same, for layouts that convert or repack. */
TEST_F(SurfaceTest, MapRoundTrips)
{
   struct Case {
      uint32 format;
      uint32 bind;
      uint32 w, h;
   } cases[] = {
      { SVGA3D_R8G8B8A8_UNORM, QELRENDEROPS_BIND_SHADER_RESOURCE, 33, 17 },
      { SVGA3D_DXT1, QELRENDEROPS_BIND_SHADER_RESOURCE, 16, 8 },
      { SVGA3D_Z_D24S8, QELRENDEROPS_BIND_DEPTH_STENCIL, 16, 8 },
      { SVGA3D_R8G8_B8G8_UNORM, QELRENDEROPS_BIND_SHADER_RESOURCE, 10, 4 },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(SVGA3dUtil_FormatName(c.format));
      uint32 sid = Define2D(c.format, c.w, c.h, c.bind);
      SVGA3dExtent e = { c.w, c.h, 1 };
      size_t size = SVGA3dSurface_GetImageSize(SVGA3dSurface_LookupFormat(c.format), &e, 0);
      std::vector<uint8> data = Pattern(size, c.format);
      if (c.format == SVGA3D_R8G8_B8G8_UNORM) {
         /* One 4-byte block holds two texels that share R and B; the second G is the block's G1. */
         EXPECT_TRUE(VKRSurface_NeedsConversion(Surface(sid)));
      }
      Write(sid, data);
      std::vector<uint8> back = Read(sid);
      ASSERT_EQ(back.size(), data.size());
      EXPECT_EQ(back, data);
   }
}

/*
 * YUY2 without sampler YCbCr conversion lives in a B8G8R8A8 image: the
 * unmap converts to RGB and the map back to YUV, so a round trip keeps
 * studio-range grey to within one step of luma.
 */
TEST_F(SurfaceTest, YUY2RoundTripThroughItsFallback)
{
   uint32 sid = Define2D(SVGA3D_YUY2, 8, 4, QELRENDEROPS_BIND_SHADER_RESOURCE);
   VKRSurface *s = Surface(sid);
   if (dev->caps.ext.samplerYcbcrConversion) {
      GTEST_SKIP() << "the device keeps YUY2 in a 4:2:2 image";
   }
   EXPECT_EQ(s->vkFormat, (uint32)VK_FORMAT_B8G8R8A8_UNORM);
   EXPECT_EQ(s->dataFormat, (uint32)SVGA3D_B8G8R8A8_UNORM);
   EXPECT_TRUE(VKRSurface_NeedsConversion(s));
   std::vector<uint8> data(8 * 4 * 2);
   for (size_t i = 0; i < data.size(); i += 4) {
      data[i + 0] = (uint8)(16 + i * 3);  /* Y0 */
      data[i + 1] = 128;                  /* U */
      data[i + 2] = (uint8)(20 + i * 3);  /* Y1 */
      data[i + 3] = 128;                  /* V */
   }
   Write(sid, data);
   std::vector<uint8> back = Read(sid);
   ASSERT_EQ(back.size(), data.size());
   for (size_t i = 0; i < data.size(); i++) {
      EXPECT_NEAR(back[i], data[i], 1) << i;
   }
}

TEST_F(SurfaceTest, DepthAndStencilKeptApartInTheImage)
{
   uint32 sid = Define2D(SVGA3D_Z_D24S8, 4, 2, QELRENDEROPS_BIND_DEPTH_STENCIL);
   VKRSurface *s = Surface(sid);
   ASSERT_TRUE(VKRFormat_HasStencil((VkFormat)s->vkFormat));
   /* The software device has the packed format: depth words and stencil bytes apart. */
   EXPECT_EQ(s->vkFormat, (uint32)VK_FORMAT_D24_UNORM_S8_UINT);
   EXPECT_EQ(s->dataFormat, (uint32)SVGA3D_Z_D24S8);
   std::vector<uint8> data(4 * 2 * 4);
   for (uint32 i = 0; i < 8; i++) {
      uint32 v = ((0x100000u + i * 0x1111u) << 8) | (0x40 + i); /* depth high, stencil low */
      memcpy(&data[4 * i], &v, 4);
   }
   Write(sid, data);
   EXPECT_EQ(Read(sid), data);
   /* A discarding write map skips the read-back; the unmap still packs both aspects. */
   std::vector<uint8> other = data;
   other[0] = 0x99; /* stencil of texel 0 */
   Write(sid, other);
   EXPECT_EQ(Read(sid), other);
}

TEST_F(SurfaceTest, PartialUploadPreservesTheRest)
{
   /* A 2x2 box of a packed video format maps the whole mip and keeps the other texels. */
   uint32 sid = Define2D(SVGA3D_R8G8B8A8_UNORM, 16, 16, QELRENDEROPS_BIND_SHADER_RESOURCE);
   std::vector<uint8> base = Pattern(16 * 16 * 4, 3);
   Write(sid, base);
   std::vector<uint8> patch(2 * 2 * 4, 0xee);
   SVGA3dBltImage src = {};
   src.format = SVGA3D_R8G8B8A8_UNORM;
   src.width = 2;
   src.height = 2;
   src.depth = 1;
   src.rowPitch = 8;
   src.slicePitch = 16;
   src.data = patch.data();
   SVGA3dVolumeCopyBox box = {};
   box.x = 5, box.y = 7, box.w = 2, box.h = 2, box.d = 1;
   SVGA3dSurfaceImageId image = { sid, 0, 0 };
   VKRSurface_UploadSysMemToSurface(&src, &image, 0, &box);
   std::vector<uint8> want = base;
   for (uint32 y = 7; y < 9; y++) {
      memset(&want[(y * 16 + 5) * 4], 0xee, 8);
   }
   EXPECT_EQ(Read(sid), want);
}

TEST_F(SurfaceTest, MapBoxIsCheckedAgainstTheMip)
{
   uint32 sid = Define2D(SVGA3D_R8G8B8A8_UNORM, 8, 8, QELRENDEROPS_BIND_SHADER_RESOURCE);
   SVGA3dSurfaceImageId image = { sid, 0, 0 };
   QELRenderOpsMap map = {};
   /* An extent past the mip is cut to it in every dimension. */
   SVGA3dVolumeBox tail = { 6, 6, 0, 8, 8, 4 };
   VKRSurface_MapBox(dev, Surface(sid), &image, &tail, QELRENDEROPS_MAP_READ, &map);
   EXPECT_EQ(map.mapped.width, 2u);
   EXPECT_EQ(map.mapped.height, 2u);
   EXPECT_EQ(map.mapped.depth, 1u);
   VKRSurface_UnmapBox(dev, Surface(sid), &map);
   /* An origin outside it is refused. */
   SVGA3dVolumeBox outside[] = { { 8, 0, 0, 1, 1, 1 }, { 0, 8, 0, 1, 1, 1 }, { 0, 0, 1, 1, 1, 1 } };
   for (const SVGA3dVolumeBox &b : outside) {
      EXPECT_DEATH(VKRSurface_MapBox(dev, Surface(sid), &image, &b, QELRENDEROPS_MAP_READ, &map),
                   "VERIFY");
   }
}

TEST_F(SurfaceTest, BuffersMapThroughStagingOrDirectly)
{
   uint32 sid = DefineBuffer(1024, QELRENDEROPS_BIND_VERTEX_BUFFER, VKR_MEMORY_UPLOAD);
   VKRSurface *s = Surface(sid);
   EXPECT_TRUE(s->memoryProperties & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
   std::vector<uint8> data = Pattern(1024, 9);
   Write(sid, data);
   /* Still in flight: the GPU copy of the unmap is pending, so the next map stages. */
   EXPECT_EQ(Read(sid), data);

   /* The GPU fills it; the map reads what the GPU wrote. */
   VKRCommandEncoder_FillBuffer(enc, s, 0, 512, 0x01020304u);
   std::vector<uint8> filled = Read(sid);
   EXPECT_EQ(filled[0], 0x04);
   EXPECT_EQ(filled[511], 0x01);
   EXPECT_EQ(filled[512], data[512]);

   /* A large vertex buffer lives in device memory. */
   uint32 big = DefineBuffer(4u << 20, QELRENDEROPS_BIND_VERTEX_BUFFER, VKR_MEMORY_UPLOAD);
   EXPECT_EQ(Surface(big)->memoryProperties, (uint32)VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
   uint32 small = DefineBuffer((4u << 20) - 1, QELRENDEROPS_BIND_VERTEX_BUFFER,
                               VKR_MEMORY_UPLOAD);
   EXPECT_EQ(Surface(small)->memoryProperties, (uint32)(VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                        VK_MEMORY_PROPERTY_HOST_COHERENT_BIT));
}

/*
 * The answer the device model gets before a definition succeeds holds for
 * the surface the renderer then makes: every format the device supports
 * for a use and a shape is created for it without a fault, in a format
 * whose features the device reports for that use.
 */
TEST_F(SurfaceTest, EverySupportedFormatIsCreatedForItsUse)
{
   const struct {
      uint32 bind;
      VkFormatFeatureFlags feature;
   } uses[] = {
      { QELRENDEROPS_BIND_RENDER_TARGET, VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT },
      { QELRENDEROPS_BIND_DEPTH_STENCIL, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT },
      { QELRENDEROPS_BIND_SHADER_RESOURCE, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT },
   };
   for (const Shape &shape : kShapes) {
      uint32 supported = 0;
      for (uint32 format = 1; format < SVGA3D_FORMAT_MAX; format++) {
         const SVGA3dFormatDesc *d = SVGA3dSurface_LookupFormat(format);
         /* The device model keeps video formats to one slice. */
         if (format == SVGA3D_BUFFER || d->bytesPerBlock == 0 ||
             (shape.d > 1 && (d->blockDesc & BLOCK_YUV_VIDEO) != 0)) {
            continue;
         }
         for (const auto &u : uses) {
            const QELRenderOpsSurfaceDesc desc = ShapeDesc(format, shape, u.bind);
            if (!VKRSurface_IsSupported(dev, &desc)) {
               continue;
            }
            SCOPED_TRACE(std::string(shape.name) + " " + SVGA3dUtil_FormatName(format) +
                         " bind " + std::to_string(u.bind));
            supported++;
            const uint32 sid = Define(desc);
            const VKRSurface *s = Surface(sid);
            VkFormatProperties props = {};
            VK.GetPhysicalDeviceFormatProperties(dev->inst.physDevice, (VkFormat)s->vkFormat, &props);
            const VkFormatFeatureFlags f =
               s->tiling == 1 ? props.linearTilingFeatures : props.optimalTilingFeatures;
            EXPECT_NE(f & u.feature, 0u);
            VKRSurface_DestroySurface(sid);
         }
      }
      /* Each shape is made in a good part of the formats. */
      EXPECT_GT(supported, shape.samples > 1 ? 20u : 60u) << shape.name;
   }
}

/*
 * The device decides on the whole shape, not on the format alone: the
 * narrowed stand-in device (RJ_FAKE_VK_NARROW_FORMAT) refuses shapes of
 * its format that the software device makes, and the answer is the one
 * the creation gets.
 */
TEST_F(SurfaceTest, TheDeviceDecidesOnTheWholeShape)
{
   const char *narrow = getenv("RJ_FAKE_VK_NARROW_FORMAT");
   const bool narrowed =
      narrow != nullptr && strtol(narrow, nullptr, 0) == VK_FORMAT_R16G16B16A16_UNORM;
   const uint32 bind = QELRENDEROPS_BIND_RENDER_TARGET | QELRENDEROPS_BIND_SHADER_RESOURCE;
   for (const Shape &shape : kShapes) {
      SCOPED_TRACE(shape.name);
      const QELRenderOpsSurfaceDesc desc = ShapeDesc(SVGA3D_R16G16B16A16_UNORM, shape, bind);
      const bool takes = !narrowed || shape.narrowTakes;
      ASSERT_EQ(VKRSurface_IsSupported(dev, &desc) != FALSE, takes);
      if (takes) {
         const VKRSurface *s = Surface(Define(desc));
         EXPECT_EQ(s->vkFormat, (uint32)VK_FORMAT_R16G16B16A16_UNORM);
         EXPECT_EQ(s->imageType, shape.type == QELRENDEROPS_TYPE_VOLUME
                                    ? (uint32)VK_IMAGE_TYPE_3D : (uint32)VK_IMAGE_TYPE_2D);
      }
   }
}

/*
 * The formats an element layout may hold: each one the device takes is a
 * vertex format it reads from vertex buffers, and the formats of no
 * vertex attribute (legacy colour formats among them) are not taken.
 */
TEST_F(SurfaceTest, ElementFormatsAreTheDevicesVertexFormats)
{
   uint32 taken = 0;
   for (uint32 format = 1; format < SVGA3D_FORMAT_MAX; format++) {
      const QELRenderOpsSurfaceDesc desc = Desc2D(format, 1, 1, QELRENDEROPS_BIND_VERTEX_BUFFER);
      if (format == SVGA3D_BUFFER || !VKRSurface_IsSupported(dev, &desc)) {
         continue;
      }
      SCOPED_TRACE(SVGA3dUtil_FormatName(format));
      taken++;
      for (Bool integer : { FALSE, TRUE }) {
         Bool x8;
         const VkFormat f = VKRFormat_GetVertexFormat(format, integer, &x8);
         VkFormatProperties props = {};
         VK.GetPhysicalDeviceFormatProperties(dev->inst.physDevice, f, &props);
         EXPECT_NE(props.bufferFeatures & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT, 0u) << integer;
      }
   }
   EXPECT_GE(taken, 40u);
   for (uint32 legacy : { SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, SVGA3D_R5G6B5, SVGA3D_X1R5G5B5,
                          SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_D32_FLOAT }) {
      const QELRenderOpsSurfaceDesc desc = Desc2D(legacy, 1, 1, QELRENDEROPS_BIND_VERTEX_BUFFER);
      EXPECT_FALSE(VKRSurface_IsSupported(dev, &desc))
         << SVGA3dUtil_FormatName(legacy);
   }
}

TEST_F(SurfaceTest, CreationChoices)
{
   /* Six square layers make a cube-compatible image, six oblong ones do not. */
   QELRenderOpsSurfaceDesc cube = Desc2D(SVGA3D_R8G8B8A8_UNORM, 4, 4,
                                         QELRENDEROPS_BIND_SHADER_RESOURCE);
   cube.arraySize = 6;
   uint32 a = Define(cube);
   EXPECT_EQ(Surface(a)->arraySize, 6u);
   cube.height = 8;
   uint32 b = Define(cube);
   EXPECT_EQ(Surface(b)->imageType, (uint32)VK_IMAGE_TYPE_2D);

   /* A readback texture of a plain format is a linear buffer; depth rows are padded to 4 bytes. */
   QELRenderOpsSurfaceDesc rb = Desc2D(SVGA3D_R8G8B8A8_UNORM, 5, 3);
   rb.usage = VKR_MEMORY_READBACK;
   uint32 c = Define(rb);
   EXPECT_TRUE(Surface(c)->kindFlags & VKR_SURFACE_STAGING);
   EXPECT_NE(Surface(c)->mappedData, nullptr);
   rb.format = SVGA3D_Z_D16;
   uint32 d = Define(rb);
   SVGA3dBltImage img;
   SVGA3dExtent origin = { 0, 1, 0 };
   EXPECT_EQ(VKRSurface_GetStagingTextureLayout(Surface(d), &origin, 0, 0, &img), 12u);
   EXPECT_EQ(img.rowPitch, 12u);

   /* A readback texture of YUY2 cannot be linear: an image after one warning per format. */
   rb.format = SVGA3D_YUY2;
   rb.width = 8;
   ClearLog();
   uint32 e = Define(rb);
   uint32 f = Define(rb);
   EXPECT_FALSE(Surface(e)->kindFlags & VKR_SURFACE_STAGING);
   EXPECT_NE(Surface(f)->image, VK_NULL_HANDLE);
   std::string text = LogText();
   size_t first = text.find("VKR: Unsupported staging-texture format=SVGA3D_YUY2");
   EXPECT_NE(first, std::string::npos);
   EXPECT_EQ(text.find("VKR: Unsupported staging-texture format=SVGA3D_YUY2", first + 1),
             std::string::npos);
}

TEST_F(SurfaceTest, TransitionsRecordBarriersOnlyWhenNeeded)
{
   uint32 sid = Define2D(SVGA3D_R8G8B8A8_UNORM, 4, 4, QELRENDEROPS_BIND_RENDER_TARGET);
   VKRSurface *s = Surface(sid);
   uint64 gen = s->contentGeneration;
   VKRCommandEncoder_UseSurface(enc, s, VKR_USAGE_SHADER_RESOURCE);
   VKRCommandEncoder_UseSurface(enc, s, VKR_USAGE_SHADER_RESOURCE);
   EXPECT_EQ(s->contentGeneration, gen);
   VKRCommandEncoder_UseSurface(enc, s, VKR_USAGE_RENDER_TARGET);
   VKRCommandEncoder_UseSurface(enc, s, VKR_USAGE_RENDER_TARGET);
   EXPECT_EQ(s->contentGeneration, gen + 2);
   EXPECT_EQ(s->lastUseSeq, VKRCommandEncoder_GetEncodeBuffer(enc)->seq);
   EXPECT_TRUE(enc->recording.writtenBindFlags & QELRENDEROPS_BIND_RENDER_TARGET);
}

TEST_F(SurfaceTest, DestroyDefersToTheLastUse)
{
   uint32 sid = Define2D(SVGA3D_R8G8B8A8_UNORM, 16, 16, QELRENDEROPS_BIND_SHADER_RESOURCE);
   VKRSurface *s = Surface(sid);
   VKRCommandEncoder_UseSurface(enc, s, VKR_USAGE_SHADER_RESOURCE);
   VKRCommandBuffer *buf = VKRCommandEncoder_GetEncodeBuffer(enc);
   VKRSurface_DestroySurface(sid);
   EXPECT_EQ(VKRenderer.surfaces[sid], nullptr);
   EXPECT_EQ(buf->tempSurfaces.count, 1u);
   EXPECT_GT(enc->submission.tempBytes, 0u);
   VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
   EXPECT_EQ(enc->submission.tempBytes, 0u);
}

TEST_F(SurfaceTest, TransferFromBufferChecksTheBuffer)
{
   uint32 buffer = DefineBuffer(256, QELRENDEROPS_BIND_SHADER_RESOURCE, 0);
   uint32 image = Define2D(SVGA3D_R8G8B8A8_UNORM, 8, 8, QELRENDEROPS_BIND_SHADER_RESOURCE);
   std::vector<uint8> data = Pattern(256, 4);
   Write(buffer, data);
   SVGA3dSurfaceImageId dst = { image, 0, 0 };
   SVGA3dVolumeBox box = { 0, 0, 0, 4, 4, 1 };
   /* 4 rows of 16 bytes at a pitch of 32 from offset 100: the last byte is 100 + 3 * 32 + 16. */
   VKRSurface_DXTransferFromBuffer(buffer, 100, 32, 128, &dst, &box);
   std::vector<uint8> pixels = Read(image);
   for (uint32 y = 0; y < 4; y++) {
      EXPECT_EQ(memcmp(&pixels[y * 32], &data[100 + y * 32], 16), 0) << y;
   }
   /* One byte too far, a pitch shorter than a row, or an offset past the end: skipped with a warning. */
   struct { uint32 offset, pitch, slice; } bad[] = { { 145, 32, 128 }, { 0, 8, 128 },
                                                      { 300, 32, 128 } };
   for (const auto &b : bad) {
      ClearLog();
      VKRSurface_DXTransferFromBuffer(buffer, b.offset, b.pitch, b.slice, &dst, &box);
      EXPECT_NE(LogText().find("Skipping transfer from buffer"), std::string::npos) << b.offset;
   }
   EXPECT_EQ(Read(image), pixels);

   /* And back: the image into the buffer, refused when the buffer cannot hold it. */
   VKRSurface_CopyImageToBuffer(&dst, &box, Surface(buffer), 0);
   std::vector<uint8> back = Read(buffer);
   EXPECT_EQ(memcmp(&back[0], &pixels[0], 16), 0);
   ClearLog();
   VKRSurface_CopyImageToBuffer(&dst, &box, Surface(buffer), 200);
   EXPECT_NE(LogText().find("Skipping copy of 64 bytes"), std::string::npos);
}

}  // namespace
