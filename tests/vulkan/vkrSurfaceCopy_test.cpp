/*
 * GPU copies between Vulkan surfaces on the software device: the method
 * choice, a surface copy, stretch blits both ways and a 4-sample resolve,
 * each read back pixel-exact, and the copies that are refused.
 */
#include "renderers/vulkan/vkrFormat.h"
#include "tests/vulkan/fakeDriver.h"
#include "tests/vulkan/vkSurfaceEnv.h"

#include <dlfcn.h>

namespace {

using vktest::SurfaceEnv;

// Tests compare whole texels, so the fixture adds one lookup into a read-back image to what the
// shared environment offers.
class SurfaceCopyTest : public SurfaceEnv {
protected:
   // Expects tightly packed 4-byte texels, with w the row length in texels, and checks no bounds.
   // For w = 16, texel (3, 4) starts at byte (4 * 16 + 3) * 4 = 268.
   static uint32 Pixel(const std::vector<uint8> &img, uint32 w, uint32 x, uint32 y)
   {
      // The bytes are copied because a uint8 buffer must not be read through a uint32 pointer. On
      // a little-endian host the first byte in memory becomes the low byte of the result.
      uint32 v;
      memcpy(&v, &img[(y * w + x) * 4], 4);
      return v;
   }
};

TEST_F(SurfaceCopyTest, FastPathMethods)
{
   // A plain copy moves bits unchanged, so a row expects COPY only where the target reads those
   // bits correctly. A8R8G8B8 into X8R8G8B8 qualifies because the target ignores the fourth byte;
   // the reverse does not, since undefined bits would become alpha.
   struct { uint32 src, dst; Bool scaled; uint32 mode, method; } cases[] = {
      { SVGA3D_A8R8G8B8, SVGA3D_B8G8R8A8_UNORM, FALSE, 0, VKR_COPY_METHOD_COPY },
      { SVGA3D_A8R8G8B8, SVGA3D_R8G8B8A8_UNORM, FALSE, 0, VKR_COPY_METHOD_NONE },
      { SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, FALSE, 0, VKR_COPY_METHOD_NONE },
      { SVGA3D_A8R8G8B8, SVGA3D_X8R8G8B8, FALSE, 0, VKR_COPY_METHOD_COPY },
      { SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8A8_UNORM, TRUE, 0, VKR_COPY_METHOD_BLIT },
      { SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8A8_UNORM_SRGB, FALSE, 0, VKR_COPY_METHOD_NONE },
      /* An sRGB decode from a linear source only into an sRGB target, unscaled. */
      { SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8A8_UNORM_SRGB, FALSE, 2, VKR_COPY_METHOD_COPY },
      { SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8A8_UNORM_SRGB, TRUE, 2, VKR_COPY_METHOD_NONE },
      { SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8A8_UNORM, FALSE, 2, VKR_COPY_METHOD_NONE },
      { SVGA3D_R16_FLOAT, SVGA3D_R16_FLOAT, FALSE, 0, VKR_COPY_METHOD_NONE },
   };
   // EXPECT lets the remaining rows run after a mismatch, and the message identifies the failing
   // row by its formats, scaling and mode.
   for (const auto &c : cases) {
      EXPECT_EQ(VKRSurface_GetFastPathMethod(c.src, c.dst, c.scaled, c.mode), c.method)
         << SVGA3dUtil_FormatName(c.src) << " -> " << SVGA3dUtil_FormatName(c.dst) << " "
         << c.scaled << " " << c.mode;
   }
   EXPECT_TRUE(VKRSurface_CanConvertByCopy(SVGA3D_BC1_UNORM));
   EXPECT_TRUE(VKRSurface_CanConvertByCopy(SVGA3D_R32_UINT));
   EXPECT_FALSE(VKRSurface_CanConvertByCopy(SVGA3D_D24_UNORM_S8_UINT));
   EXPECT_FALSE(VKRSurface_CanConvertByCopy(SVGA3D_R8G8_B8G8_UNORM));
}

TEST_F(SurfaceCopyTest, SurfaceCopyOfABox)
{
   // Both formats keep blue, green, red and alpha in the same byte order, so texels of either
   // image can be compared as raw 32-bit values.
   uint32 src = Define2D(SVGA3D_A8R8G8B8, 16, 16, QELRENDEROPS_BIND_SHADER_RESOURCE);
   uint32 dst = Define2D(SVGA3D_B8G8R8A8_UNORM, 16, 16, QELRENDEROPS_BIND_SHADER_RESOURCE);
   // The two images start with different patterns, so a texel tells whether it was copied or left
   // alone.
   std::vector<uint8> a = Pattern(16 * 16 * 4, 1);
   std::vector<uint8> b = Pattern(16 * 16 * 4, 2);
   Write(src, a);
   Write(dst, b);
   SVGA3dSurfaceImageId si = { src, 0, 0 }, di = { dst, 0, 0 };
   SVGA3dVolumeCopyBox box = {};
   // Source columns 8 to 12 and rows 9 to 14 land on columns 3 to 7 and rows 4 to 9. Width and
   // height differ, so swapped axes would show.
   box.x = 3, box.y = 4, box.w = 5, box.h = 6, box.d = 1, box.srcx = 8, box.srcy = 9;
   VKRSurface_SurfaceCopy(&si, &di, &box, TRUE, TRUE);
   std::vector<uint8> out = Read(dst);
   for (uint32 y = 0; y < 16; y++) {
      for (uint32 x = 0; x < 16; x++) {
         // The box is half open: texel (3, 4) must hold source texel (8, 9), while (8, 4) is just
         // outside and keeps the old destination value. Both axes shift by 5, from 8 - 3 and 9 -
         // 4.
         bool inside = x >= 3 && x < 8 && y >= 4 && y < 10;
         uint32 want = inside ? Pixel(a, 16, x + 5, y + 5) : Pixel(b, 16, x, y);
         ASSERT_EQ(Pixel(out, 16, x, y), want) << x << "," << y;
      }
   }

   /* Buffers copy bytes. */
   uint32 ba = DefineBuffer(64, QELRENDEROPS_BIND_VERTEX_BUFFER, 0);
   uint32 bb = DefineBuffer(64, QELRENDEROPS_BIND_VERTEX_BUFFER, 0);
   std::vector<uint8> bytes = Pattern(64, 5);
   Write(ba, bytes);
   Write(bb, std::vector<uint8>(64, 0));
   SVGA3dSurfaceImageId bi = { ba, 0, 0 }, bo = { bb, 0, 0 };
   SVGA3dVolumeCopyBox range = {};
   // For buffers x, w and srcx count bytes: bytes 30 to 49 of the source go to bytes 10 to 29.
   // Height and depth are 1, not the 0 left by the initializer.
   range.x = 10, range.w = 20, range.h = 1, range.d = 1, range.srcx = 30;
   VKRSurface_SurfaceCopy(&bi, &bo, &range, TRUE, TRUE);
   std::vector<uint8> moved = Read(bb);
   // Bytes 9 and 30 are the direct neighbours of the written range. They must keep the zeros
   // written before, which catches a range that is one byte too long at either end.
   EXPECT_EQ(memcmp(&moved[10], &bytes[30], 20), 0);
   EXPECT_EQ(moved[9], 0);
   EXPECT_EQ(moved[30], 0);
}

/* BGRA into RGBA bytes converts (a blit), never a raw copy that would swap red and blue. */
TEST_F(SurfaceCopyTest, ChannelOrderIsConverted)
{
   uint32 src = Define2D(SVGA3D_A8R8G8B8, 8, 8, QELRENDEROPS_BIND_SHADER_RESOURCE);
   uint32 dst = Define2D(SVGA3D_R8G8B8A8_UNORM, 8, 8, QELRENDEROPS_BIND_SHADER_RESOURCE);
   std::vector<uint8> a = Pattern(8 * 8 * 4, 7);
   Write(src, a);
   SVGA3dSurfaceImageId si = { src, 0, 0 }, di = { dst, 0, 0 };
   SVGA3dVolumeCopyBox box = {};
   box.w = 8, box.h = 8, box.d = 1;
   VKRSurface_SurfaceCopy(&si, &di, &box, TRUE, TRUE);
   std::vector<uint8> out = Read(dst);
   // Each step handles one texel: source bytes 10, 20, 30, 40 in B, G, R, A order must arrive as
   // 30, 20, 10, 40. Green and alpha keep their places.
   for (size_t i = 0; i < out.size(); i += 4) {
      ASSERT_EQ(out[i + 0], a[i + 2]) << i;
      ASSERT_EQ(out[i + 1], a[i + 1]) << i;
      ASSERT_EQ(out[i + 2], a[i + 0]) << i;
      ASSERT_EQ(out[i + 3], a[i + 3]) << i;
   }
}

/*
 * A copy or stretch that needs the quad blit engine draws: X8R8G8B8 reads
 * alpha as one, so the A8R8G8B8 target gets the colour with alpha 255.
 */
TEST_F(SurfaceCopyTest, CopiesAndStretchesThatNeedADrawAreDrawn)
{
   uint32 src = Define2D(SVGA3D_X8R8G8B8, 8, 8, QELRENDEROPS_BIND_SHADER_RESOURCE);
   std::vector<uint8> a = Pattern(8 * 8 * 4, 8);
   Write(src, a);
   // Each pass defines its own destination and fills it first, so texels around the drawn
   // rectangle can be checked against known contents and nothing carries over from the other pass.
   for (bool stretch : { false, true }) {
      SCOPED_TRACE(stretch ? "stretch 8 to 4" : "copy");
      uint32 dst = Define2D(SVGA3D_A8R8G8B8, 8, 8, QELRENDEROPS_BIND_RENDER_TARGET);
      std::vector<uint8> before = Pattern(8 * 8 * 4, 9);
      Write(dst, before);
      SVGA3dSurfaceImageId si = { src, 0, 0 }, di = { dst, 0, 0 };
      if (stretch) {
         // The scale is 2, so the centre of destination texel i within the box maps to (i + 0.5) *
         // 2 = 2i + 1. That lies on the edge between two source texels, and the expected choice is
         // the upper one.
         SVGA3dVolumeBox srcBox = { 0, 0, 0, 8, 8, 1 }, dstBox = { 2, 2, 0, 4, 4, 1 };
         VKRSurface_StretchBlt(&si, &di, &srcBox, &dstBox, 0);
      } else {
         SVGA3dVolumeCopyBox box = {};
         // Source columns 1 to 4 and rows 3 to 6 go to columns and rows 2 to 5. The offsets differ
         // per axis, hence x - 1 but y + 1 below.
         box.x = 2, box.y = 2, box.w = 4, box.h = 4, box.d = 1, box.srcx = 1, box.srcy = 3;
         VKRSurface_SurfaceCopy(&si, &di, &box, TRUE, TRUE);
      }
      std::vector<uint8> out = Read(dst);
      for (uint32 y = 0; y < 8; y++) {
         for (uint32 x = 0; x < 8; x++) {
            bool inside = x >= 2 && x < 6 && y >= 2 && y < 6;
            /* The stretch samples texel 2i + 1 of the source, the copy (x - 1, y + 1). */
            uint32 sx = stretch ? 2 * (x - 2) + 1 : x - 1, sy = stretch ? 2 * (y - 2) + 1 : y + 1;
            // Outside the box sx and sy may have wrapped around as unsigned values, which is
            // harmless because they are used only when inside is true. The OR sets the alpha byte
            // to 255 whatever the source held there.
            uint32 want = inside ? (Pixel(a, 8, sx, sy) | 0xff000000u) : Pixel(before, 8, x, y);
            ASSERT_EQ(Pixel(out, 8, x, y), want) << x << "," << y;
         }
      }
   }
   // A refused operation would leave a warning, so the log must be free of one after both passes.
   EXPECT_EQ(LogText().find("Unsupported"), std::string::npos) << LogText();
}

TEST_F(SurfaceCopyTest, StretchBltBothWays)
{
   uint32 big = Define2D(SVGA3D_B8G8R8A8_UNORM, 64, 64, QELRENDEROPS_BIND_SHADER_RESOURCE);
   uint32 small = Define2D(SVGA3D_B8G8R8A8_UNORM, 32, 32, QELRENDEROPS_BIND_SHADER_RESOURCE);
   std::vector<uint8> a = Pattern(64 * 64 * 4, 11);
   Write(big, a);
   // The names follow the size and not the role: si is the 32 x 32 image, the destination of the
   // first blit and the source of the second.
   SVGA3dSurfaceImageId bi = { big, 0, 0 }, si = { small, 0, 0 };
   SVGA3dVolumeBox bigBox = { 0, 0, 0, 64, 64, 1 };
   SVGA3dVolumeBox smallBox = { 0, 0, 0, 32, 32, 1 };
   /* Point sampling: destination texel x reads the source texel under its centre, 2x + 1. */
   VKRSurface_StretchBlt(&bi, &si, &bigBox, &smallBox, 0);
   // For the last column, x = 31, the centre maps to 31.5 * 2 = 63, the last source texel, so the
   // sampling stays inside the image.
   std::vector<uint8> down = Read(small);
   for (uint32 y = 0; y < 32; y++) {
      for (uint32 x = 0; x < 32; x++) {
         ASSERT_EQ(Pixel(down, 32, x, y), Pixel(a, 64, 2 * x + 1, 2 * y + 1)) << x << "," << y;
      }
   }
   /* And up again: every source texel covers 2 x 2 destination texels. */
   VKRSurface_StretchBlt(&si, &bi, &smallBox, &bigBox, 0);
   // The second blit overwrites the big image, so the result is compared with the reduced image
   // and no longer with the first pattern. Destination column 5 has its centre at 5.5 / 2 = 2.75
   // and reads column 2.
   std::vector<uint8> up = Read(big);
   for (uint32 y = 0; y < 64; y++) {
      for (uint32 x = 0; x < 64; x++) {
         ASSERT_EQ(Pixel(up, 64, x, y), Pixel(down, 32, x / 2, y / 2)) << x << "," << y;
      }
   }
}

TEST_F(SurfaceCopyTest, FourSampleResolve)
{
   QELRenderOpsSurfaceDesc ms = Desc2D(SVGA3D_R8G8B8A8_UNORM, 16, 8,
                                       QELRENDEROPS_BIND_RENDER_TARGET);
   ms.sampleCount = 4;
   ms.miscFlags = QELRENDEROPS_MISC_MULTISAMPLE;
   uint32 src = Define(ms);
   uint32 dst = Define2D(SVGA3D_R8G8B8A8_UNORM, 16, 8, QELRENDEROPS_BIND_RENDER_TARGET);
   VKRSurface *s = Surface(src);
   // Without four real samples the resolve would be an ordinary copy and the test would prove
   // nothing, so it stops here.
   ASSERT_EQ(s->samples, 4u);
   // The clear gives all samples of a texel one colour, so their average is that colour exactly.
   // In 8 bits it is 0.2 * 255 = 51 (0x33), 0.4 * 255 = 102 (0x66) and 0.6 * 255 = 153 (0x99).
   VkClearColorValue color = {};
   color.float32[0] = 0.2f;
   color.float32[1] = 0.4f;
   color.float32[2] = 0.6f;
   color.float32[3] = 1.0f;
   VkImageSubresourceRange range = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
   VKRCommandEncoder_ClearColorImage(enc, s, &color, &range);
   SVGA3dSurfaceImageId si = { src, 0, 0 }, di = { dst, 0, 0 };
   VKRSurface_DXResolveCopy(&si, &di, SVGA3D_R8G8B8A8_UNORM);
   std::vector<uint8> out = Read(dst);
   for (uint32 i = 0; i < 16 * 8; i++) {
      // Red is the first byte in memory and so the lowest in the integer, which puts alpha 0xff at
      // the top.
      ASSERT_EQ(Pixel(out, 16, i % 16, i / 16), 0xff996633u) << i;
   }
}

/*
 * A copy keeps the sample count: between a four-sample and a one-sample
 * image (same format, or formats of one numeric kind and another layout)
 * it is refused with a warning and the destination keeps its texels.
 */
TEST_F(SurfaceCopyTest, CopiesBetweenSampleCountsAreRefused)
{
   QELRenderOpsSurfaceDesc ms = Desc2D(SVGA3D_R8G8B8A8_UNORM, 16, 8,
                                       QELRENDEROPS_BIND_RENDER_TARGET);
   ms.sampleCount = 4;
   ms.miscFlags = QELRENDEROPS_MISC_MULTISAMPLE;
   const uint32 src = Define(ms);
   // Both formats are UNORM with 4 bytes a texel, so neither texel size nor numeric kind gives a
   // reason to refuse the copy.
   struct Case {
      const char *name;
      uint32 format;
   } cases[] = { { "same format", SVGA3D_R8G8B8A8_UNORM },
                 { "another layout", SVGA3D_R16G16_UNORM } };
   for (const Case &c : cases) {
      // Clearing the log for each case keeps the warning of the first from satisfying the check of
      // the second.
      ClearLog();
      const uint32 dst = Define2D(c.format, 16, 8, 0);
      Write(dst, std::vector<uint8>(16 * 8 * 4, 0x5a));
      SVGA3dSurfaceImageId si = { src, 0, 0 }, di = { dst, 0, 0 };
      SVGA3dVolumeCopyBox box = { 0, 0, 0, 16, 8, 1, 0, 0, 0 };
      VKRSurface_SurfaceCopy(&si, &di, &box, TRUE, FALSE);
      EXPECT_EQ(Read(dst), std::vector<uint8>(16 * 8 * 4, 0x5a)) << c.name;
      EXPECT_NE(LogText().find("Vulkan Renderer: Unsupported surface copy"), std::string::npos)
         << c.name << LogText();
   }
}

/*
 * A D32_SFLOAT_S8_UINT copy: image to image, except on AMD's own drivers
 * (the stand-in driver loader reports one) where it goes through a buffer
 * and a multisampled one is refused. Depth and stencil arrive either way.
 */
TEST_F(SurfaceCopyTest, CombinedDepthStencilCopiesFollowTheDriver)
{
   // The lookup gives null when no loaded library exports the recorder. The call counts are then
   // not checked, but the copied contents still are.
   auto get = reinterpret_cast<RJFakeVkGetRecordFn>(dlsym(RTLD_DEFAULT, "RJFakeVk_GetRecord"));
   const bool amd = dev->caps.isAmdProprietary != 0;
   // The capability picks the expected path below, so it has to agree with the environment
   // variable that sets the driver id.
   ASSERT_EQ(amd, getenv("RJ_FAKE_VK_DRIVER_ID") != nullptr);
   const uint32 bind = QELRENDEROPS_BIND_DEPTH_STENCIL;
   const uint32 src = Define2D(SVGA3D_D32_FLOAT_S8X24_UINT, 8, 8, bind);
   const uint32 dst = Define2D(SVGA3D_D32_FLOAT_S8X24_UINT, 8, 8, bind);
   if (Surface(src)->vkFormat != VK_FORMAT_D32_SFLOAT_S8_UINT) {
      GTEST_SKIP() << "the device stores the format otherwise";
   }
   /* Depth 0.25 + x / 64, stencil x + 8 y; the 24 unused bits stay 0. */
   std::vector<uint8> pattern(8 * 8 * 8, 0);
   // A texel takes 8 bytes: the depth as a float, then the stencil byte, then three zero bytes.
   // Texel 9 gets depth 0.25 + 1 / 64 = 0.265625 and stencil 9. Multiples of 1 / 64 are exact in a
   // float, so the images can be compared byte for byte.
   for (uint32 i = 0; i < 64; i++) {
      const float depth = 0.25f + (float)(i % 8) / 64.0f;
      memcpy(&pattern[8 * i], &depth, 4);
      pattern[8 * i + 4] = (uint8)i;
   }
   Write(src, pattern);
   // The counters are sampled after the upload and again before the read-back, so the difference
   // covers the surface copy alone.
   const RJFakeVkRecord before = get != nullptr ? *get() : RJFakeVkRecord{};
   SVGA3dSurfaceImageId si = { src, 0, 0 }, di = { dst, 0, 0 };
   SVGA3dVolumeCopyBox box = { 0, 0, 0, 8, 8, 1, 0, 0, 0 };
   VKRSurface_SurfaceCopy(&si, &di, &box, TRUE, FALSE);
   const RJFakeVkRecord after = get != nullptr ? *get() : RJFakeVkRecord{};
   EXPECT_EQ(Read(dst), pattern);
   if (get != nullptr) {
      EXPECT_EQ(after.imageCopies - before.imageCopies, amd ? 0u : 1u);
      EXPECT_EQ(after.imageToBufferCopies - before.imageToBufferCopies, amd ? 1u : 0u);
      EXPECT_EQ(after.bufferToImageCopies - before.bufferToImageCopies, amd ? 1u : 0u);
   }

   QELRenderOpsSurfaceDesc ms = Desc2D(SVGA3D_D32_FLOAT_S8X24_UINT, 8, 8, bind);
   ms.sampleCount = 4;
   ms.miscFlags = QELRENDEROPS_MISC_MULTISAMPLE;
   // Source and destination have the same sample count here, so a refusal cannot come from a
   // mismatch between them.
   const uint32 msSrc = Define(ms), msDst = Define(ms);
   ClearLog();
   SVGA3dSurfaceImageId msi = { msSrc, 0, 0 }, mdi = { msDst, 0, 0 };
   VKRSurface_SurfaceCopy(&msi, &mdi, &box, TRUE, FALSE);
   // Comparing with amd tests both directions: the warning must appear on that driver and must be
   // absent on others.
   EXPECT_EQ(LogText().find("Vulkan Renderer: Unsupported surface copy") != std::string::npos,
             amd)
      << LogText();
}

/* A resolve through a view of another format is drawn by the quad blitter. */
TEST_F(SurfaceCopyTest, FourSampleResolveThroughAnSRGBView)
{
   QELRenderOpsSurfaceDesc ms = Desc2D(SVGA3D_R8G8B8A8_TYPELESS, 16, 8,
                                       QELRENDEROPS_BIND_RENDER_TARGET |
                                          QELRENDEROPS_BIND_SHADER_RESOURCE);
   ms.sampleCount = 4;
   ms.miscFlags = QELRENDEROPS_MISC_MULTISAMPLE;
   uint32 src = Define(ms);
   uint32 dst = Define2D(SVGA3D_R8G8B8A8_TYPELESS, 16, 8, QELRENDEROPS_BIND_RENDER_TARGET);
   VkClearColorValue color = {};
   color.float32[0] = 0.2f;
   color.float32[1] = 0.4f;
   color.float32[2] = 0.6f;
   color.float32[3] = 1.0f;
   VkImageSubresourceRange range = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
   VKRCommandEncoder_ClearColorImage(enc, Surface(src), &color, &range);
   SVGA3dSurfaceImageId si = { src, 0, 0 }, di = { dst, 0, 0 };
   // The blitter pointer serves as evidence of a draw: null before the resolve and set after it.
   // Had it existed already, the later check would show nothing.
   ASSERT_EQ(dev->aux.quadBlitter, nullptr);
   VKRSurface_DXResolveCopy(&si, &di, SVGA3D_R8G8B8A8_UNORM_SRGB);
   EXPECT_NE(dev->aux.quadBlitter, nullptr) << "drawn";
   std::vector<uint8> out = Read(dst);
   const uint8 want[4] = { 0x33, 0x66, 0x99, 0xff };
   for (uint32 i = 0; i < 16 * 8 * 4; i++) {
      // Going through sRGB decodes and encodes each value, and the rounding may move a byte by
      // one. The index modulo 4 picks the channel.
      ASSERT_NEAR(out[i], want[i % 4], 1) << i;
   }
   EXPECT_EQ(LogText().find("Unsupported"), std::string::npos) << LogText();
}

TEST_F(SurfaceCopyTest, IntraSurfaceCopies)
{
   uint32 sid = Define2D(SVGA3D_R8G8B8A8_UNORM, 16, 4, QELRENDEROPS_BIND_SHADER_RESOURCE);
   std::vector<uint8> a = Pattern(16 * 4 * 4, 13);
   Write(sid, a);
   SVGA3dSurfaceImageId image = { sid, 0, 0 };
   SVGA3dVolumeCopyBox apart = {};
   // Columns 0 to 3 go to columns 8 to 11 of the same image, so the regions do not touch and the
   // original pattern gives the expected texels.
   apart.x = 8, apart.w = 4, apart.h = 4, apart.d = 1, apart.srcx = 0;
   VKRSurface_DXCopyRegion(&image, &image, &apart);
   std::vector<uint8> out = Read(sid);
   for (uint32 y = 0; y < 4; y++) {
      for (uint32 x = 8; x < 12; x++) {
         ASSERT_EQ(Pixel(out, 16, x, y), Pixel(a, 16, x - 8, y));
      }
   }

   /* Overlapping boxes of a multisampled surface are refused. */
   QELRenderOpsSurfaceDesc ms = Desc2D(SVGA3D_R8G8B8A8_UNORM, 16, 4,
                                       QELRENDEROPS_BIND_RENDER_TARGET);
   ms.sampleCount = 4;
   ms.miscFlags = QELRENDEROPS_MISC_MULTISAMPLE;
   SVGA3dSurfaceImageId msImage = { Define(ms), 0, 0 };
   SVGA3dVolumeCopyBox overlap = {};
   // Source columns 0 to 3 and destination columns 2 to 5 share columns 2 and 3.
   overlap.x = 2, overlap.w = 4, overlap.h = 4, overlap.d = 1, overlap.srcx = 0;
   ClearLog();
   VKRSurface_IntraSurfaceCopy(&msImage, &overlap);
   EXPECT_NE(LogText().find("Vulkan Renderer: Unsupported intrasurface copy.\n"),
             std::string::npos);
}

/* Each mip from the one above: a 2x2 average with linear filtering. */
TEST_F(SurfaceCopyTest, GenMipsFillsTheLowerMips)
{
   QELRenderOpsSurfaceDesc d = Desc2D(SVGA3D_R8G8B8A8_UNORM, 4, 4,
                                      QELRENDEROPS_BIND_SHADER_RESOURCE |
                                         QELRENDEROPS_BIND_RENDER_TARGET);
   d.numMipLevels = 3;
   uint32 sid = Define(d);
   std::vector<uint8> top(4 * 4 * 4);
   for (uint32 i = 0; i < 16; i++) {
      // The expression equals i * 16, at most 240, so it fits a byte. Green runs the opposite way,
      // which gives the two channels different averages.
      uint8 v = (uint8)((i % 4 + (i / 4) * 4) * 16); /* 0, 16, ... 240 */
      top[i * 4 + 0] = v;
      top[i * 4 + 1] = 255 - v;
      top[i * 4 + 2] = 0;
      top[i * 4 + 3] = 255;
   }
   Write(sid, top);
   VKRSurface_GenMips(Surface(sid), 1, 0, 1, 0, 3);
   std::vector<uint8> mip1 = Read(sid, 1);
   // The size is asserted first because the checks below index into the vector.
   ASSERT_EQ(mip1.size(), 2u * 2 * 4);
   /* Texel (0, 0) of mip 1 averages 0, 16, 64 and 80. */
   EXPECT_NEAR(mip1[0], 40, 1);
   EXPECT_NEAR(mip1[1], 215, 1);
   std::vector<uint8> mip2 = Read(sid, 2);
   ASSERT_EQ(mip2.size(), 4u);
   // Mip 1 holds reds of 40, 72, 168 and 200, which average 120. The tolerance is wider than for
   // mip 1 because the rounding of two levels can add up.
   EXPECT_NEAR(mip2[0], 120, 2);
   EXPECT_EQ(mip2[3], 255);
}

}  // namespace
