/*
 * Copies between staging textures and images on the software device: a
 * block-compressed image and an uncompressed staging texture of the same
 * block size exchange their blocks on the GPU, recorded without a wait;
 * pairs of other channel layouts convert on the CPU; a pair that cannot be
 * copied is skipped with a warning; and every pair of a set of formats of
 * each kind, either way round, copies or is skipped without ending the
 * process. The validation layer stays silent throughout.
 */
#include "public/svga3d_blt.h"
#include "public/svga3d_compat.h"
#include "public/svga3d_util.h"
#include "tests/vulkan/vkSlotCounter.h"
#include "tests/vulkan/vkSurfaceEnv.h"

namespace {

using vktest::SlotCounter;
using vktest::SurfaceEnv;

class StagingCopyTest : public SurfaceEnv {
protected:
   uint32 Staging(uint32 format, uint32 w, uint32 h, uint32 mips = 1, uint32 layers = 1)
   {
      QELRenderOpsSurfaceDesc d = Desc2D(format, w, h);
      d.usage = VKR_MEMORY_READBACK;
      d.numMipLevels = mips;
      d.arraySize = layers;
      const uint32 sid = Define(d);
      EXPECT_TRUE(Surface(sid)->kindFlags & VKR_SURFACE_STAGING)
         << SVGA3dUtil_FormatName(format);
      return sid;
   }

   uint32 Image(uint32 format, uint32 w, uint32 h, uint32 mips = 1, uint32 layers = 1)
   {
      const SVGA3dFormatDesc *d = SVGA3dSurface_LookupFormat(format);
      QELRenderOpsSurfaceDesc desc =
         Desc2D(format, w, h,
                (d->blockDesc & BLOCK_DEPTH) != 0 ? QELRENDEROPS_BIND_DEPTH_STENCIL
                                                  : QELRENDEROPS_BIND_SHADER_RESOURCE);
      desc.numMipLevels = mips;
      desc.arraySize = layers;
      return Define(desc);
   }

   size_t ImageBytes(uint32 format, uint32 w, uint32 h)
   {
      SVGA3dExtent e = { w, h, 1 };
      return SVGA3dSurface_GetImageSize(SVGA3dSurface_LookupFormat(format), &e, 0);
   }

   /* One box of one image into another; returns the layers done. */
   uint32 Copy(uint32 src, SVGA3dVolumeBox srcBox, uint32 dst, SVGA3dVolumeBox dstBox,
               uint32 face = 0, uint32 layers = 1)
   {
      const SVGA3dSurfaceImageId si = { src, face, 0 }, di = { dst, face, 0 };
      return VKRSurface_CopyWithStagingTexture(Surface(src), &si, &srcBox, Surface(dst), &di,
                                               &dstBox, layers);
   }

   /* The calls that submit or wait, while one copy is recorded. */
   struct Waits {
      SlotCounter<&VKRVulkanPage::QueueSubmit> submits;
      SlotCounter<&VKRVulkanPage::WaitForFences> waits;
      uint32 Count() const { return submits.calls + waits.calls; }
   };
};

/*
 * BC1 blocks and R32G32_UINT texels, 8 bytes each: a whole image, a box
 * inside it, and an image whose edge blocks are partly outside it, each to
 * the staging texture and back into a second image.
 */
TEST_F(StagingCopyTest, CompressedBlocksTravelAsUncompressedTexelsWithoutAWait)
{
   struct Case {
      const char *name;
      uint32 w, h;                       /* BC1 texels */
      SVGA3dVolumeBox imageBox, stagingBox; /* in texels of each format */
   } cases[] = {
      { "whole image", 16, 8, { 0, 0, 0, 16, 8, 1 }, { 0, 0, 0, 4, 2, 1 } },
      { "a box inside", 16, 16, { 4, 8, 0, 8, 4, 1 }, { 1, 2, 0, 2, 1, 1 } },
      { "partial edge blocks", 10, 6, { 0, 0, 0, 10, 6, 1 }, { 0, 0, 0, 3, 2, 1 } },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      const uint32 bw = (c.w + 3) / 4, bh = (c.h + 3) / 4;
      const uint32 bc = Image(SVGA3D_BC1_UNORM, c.w, c.h);
      const uint32 back = Image(SVGA3D_BC1_UNORM, c.w, c.h);
      const uint32 staging = Staging(SVGA3D_R32G32_UINT, bw, bh);
      const std::vector<uint8> blocks = Pattern((size_t)bw * bh * 8, c.w);
      Write(bc, blocks);
      Write(back, std::vector<uint8>(blocks.size(), 0));
      Write(staging, std::vector<uint8>(blocks.size(), 0));
      VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
      {
         Waits w;
         EXPECT_EQ(Copy(bc, c.imageBox, staging, c.stagingBox), 1u);
         EXPECT_EQ(Copy(staging, c.stagingBox, back, c.imageBox), 1u);
         EXPECT_EQ(w.Count(), 0u) << "recorded without a submission or a wait";
      }
      /* The box's blocks arrive, in the staging texture and back in the image. */
      std::vector<uint8> want(blocks.size(), 0);
      const SVGA3dVolumeBox &s = c.stagingBox;
      for (uint32 y = s.y; y < s.y + s.h; y++) {
         for (uint32 x = s.x; x < s.x + s.w; x++) {
            memcpy(&want[(y * bw + x) * 8], &blocks[(y * bw + x) * 8], 8);
         }
      }
      EXPECT_EQ(Read(staging), want);
      EXPECT_EQ(Read(back), want);
   }
   EXPECT_EQ(LogText().find("Unsupported surface copy"), std::string::npos) << LogText();
}

/* Every mip and layer at once: one region a mip, all layers in it. */
TEST_F(StagingCopyTest, WholeSurfacesCopyEveryMipAndLayer)
{
   const uint32 bc = Image(SVGA3D_BC1_UNORM, 16, 8, 2, 2);
   const uint32 staging = Staging(SVGA3D_R32G32_UINT, 4, 2, 2, 2);
   const uint32 back = Image(SVGA3D_BC1_UNORM, 16, 8, 2, 2);
   std::vector<std::vector<uint8>> images;
   for (uint32 mip = 0; mip < 2; mip++) {
      for (uint32 face = 0; face < 2; face++) {
         images.push_back(Pattern(mip == 0 ? 64 : 16, 10 * mip + face));
         Write(bc, images.back(), mip, face);
      }
   }
   VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
   {
      Waits w;
      VKRSurface_CopyAllWithStagingTexture(Surface(bc), Surface(staging));
      VKRSurface_CopyAllWithStagingTexture(Surface(staging), Surface(back));
      EXPECT_EQ(w.Count(), 0u);
   }
   for (uint32 mip = 0; mip < 2; mip++) {
      for (uint32 face = 0; face < 2; face++) {
         SCOPED_TRACE(testing::Message() << "mip " << mip << " face " << face);
         EXPECT_EQ(Read(staging, mip, face), images[2 * mip + face]);
         EXPECT_EQ(Read(back, mip, face), images[2 * mip + face]);
      }
   }
}

/*
 * Channels in another order convert on the CPU; 4-byte texels and 8-byte
 * blocks the blitter cannot convert are skipped with the warning.
 */
TEST_F(StagingCopyTest, OtherLayoutsConvertOrAreSkipped)
{
   const uint32 staging = Staging(SVGA3D_B8G8R8A8_UNORM, 4, 4);
   const uint32 rgba = Image(SVGA3D_R8G8B8A8_UNORM, 4, 4);
   const std::vector<uint8> bgra = Pattern(64, 3);
   Write(staging, bgra);
   EXPECT_EQ(Copy(staging, { 0, 0, 0, 4, 4, 1 }, rgba, { 0, 0, 0, 4, 4, 1 }), 1u);
   std::vector<uint8> swapped = bgra;
   for (size_t i = 0; i < swapped.size(); i += 4) {
      std::swap(swapped[i], swapped[i + 2]);
   }
   EXPECT_EQ(Read(rgba), swapped);

   ASSERT_FALSE(SVGA3dBlt_CanBlt(SVGA3D_R8G8B8A8_UNORM, SVGA3D_BC1_UNORM));
   const uint32 bc = Image(SVGA3D_BC1_UNORM, 8, 8);
   const std::vector<uint8> kept = Pattern(32, 4);
   Write(bc, kept);
   ClearLog();
   EXPECT_EQ(Copy(staging, { 0, 0, 0, 4, 4, 1 }, bc, { 0, 0, 0, 8, 8, 1 }), 1u);
   EXPECT_NE(LogText().find("Vulkan Renderer: Unsupported surface copy from  SVGA3D_B8G8R8A8_UNORM "
                            "to SVGA3D_BC1_UNORM"),
             std::string::npos)
      << LogText();
   EXPECT_EQ(Read(bc), kept);
}

/*
 * Every pair of formats of each kind, a staging texture on one side and
 * an image or a second staging texture on the other: each copy is done or
 * skipped with the warning; pairs of one format or of copy families the
 * device model pairs are copied, and of one block size arrive byte for
 * byte.
 */
TEST_F(StagingCopyTest, EveryPairCopiesOrIsSkipped)
{
   const uint32 formats[] = {
      SVGA3D_R8G8B8A8_UNORM, SVGA3D_B8G8R8A8_UNORM, SVGA3D_R8G8B8A8_UINT, SVGA3D_R32G32_UINT,
      SVGA3D_R16G16B16A16_FLOAT, SVGA3D_R32G32B32A32_UINT, SVGA3D_R32_FLOAT, SVGA3D_R16_UINT,
      SVGA3D_R8_UNORM, SVGA3D_A8_UNORM, SVGA3D_R10G10B10A2_UNORM, SVGA3D_B5G6R5_UNORM,
      SVGA3D_BC1_UNORM, SVGA3D_BC3_UNORM, SVGA3D_BC7_UNORM, SVGA3D_Z_D16, SVGA3D_D32_FLOAT,
      SVGA3D_R9G9B9E5_SHAREDEXP, SVGA3D_R32_UINT,
   };
   const SVGA3dVolumeBox box = { 0, 0, 0, 4, 4, 1 };
   for (uint32 a : formats) {
      const uint32 staging = Staging(a, 4, 4);
      const std::vector<uint8> bytes = Pattern(ImageBytes(a, 4, 4), a);
      for (uint32 b : formats) {
         for (int kind = 0; kind < 3; kind++) {
            SCOPED_TRACE(testing::Message() << SVGA3dUtil_FormatName(a) << " "
                                            << SVGA3dUtil_FormatName(b) << " kind " << kind);
            const uint32 other = kind == 2 ? Staging(b, 4, 4) : Image(b, 4, 4);
            const bool fromStaging = kind != 1;
            Write(staging, bytes);
            ClearLog();
            const uint32 src = fromStaging ? staging : other, dst = fromStaging ? other : staging;
            EXPECT_EQ(Copy(src, box, dst, box), 1u);
            const bool skipped = LogText().find("Unsupported surface copy") != std::string::npos;
            if (a == b || SVGA3dSurface_CopyFamiliesCompatible(a, b)) {
               EXPECT_FALSE(skipped);
            }
            if (a == b || (SVGA3dSurface_CopyFamiliesCompatible(a, b) &&
                           SVGA3dSurface_LookupFormat(a)->blockWidth ==
                              SVGA3dSurface_LookupFormat(b)->blockWidth)) {
               EXPECT_EQ(Read(dst), Read(src));
            }
            VKRSurface_DestroySurface(other);
            live.pop_back();
         }
      }
      VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
   }
}

}  // namespace
