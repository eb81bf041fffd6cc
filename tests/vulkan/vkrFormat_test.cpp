/*
 * The format mapping: the whole table against the software device (what
 * every row becomes there, and that every answer it produces is one the
 * other format questions know), the fallbacks the device forces, and the
 * device-free questions.
 */
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrFormat.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_util.h"
#include "tests/vulkan/vkTestEnv.h"

#include <set>

namespace {

using vktest::VulkanEnv;

const VKRFormatUse kSampled =
   VKR_FORMAT_USE_SAMPLED | VKR_FORMAT_USE_TRANSFER_SRC | VKR_FORMAT_USE_TRANSFER_DST;

// Gathers the four outputs of one VKRFormat_ChooseVkFormat call, so a test can compare them field
// by field.
struct Choice {
   uint32 dataFormat;
   VkFormat vkFormat;
   uint32 swizzle;
   uint32 tiling;
};

// Opens a device for every test, after the base fixture has been set up. The tests then read the
// device's capabilities from dev, since many expectations depend on which extensions it has.
class FormatTest : public vktest::DeviceEnv {
protected:
   void SetUp() override
   {
      DeviceEnv::SetUp();
      OpenDevice();
   }
   Choice Choose(uint32 format, VKRFormatUse use, VkImageType type = VK_IMAGE_TYPE_2D)
   {
      // The outputs start at values no test expects, so one that the call leaves unwritten shows
      // up as a mismatch instead of passing as a plausible 0.
      Choice c = { 77, VK_FORMAT_MAX_ENUM, 77, 77 };
      VKRFormat_ChooseVkFormat(dev, format, type, use, &c.dataFormat, &c.vkFormat, &c.swizzle,
                               &c.tiling);
      return c;
   }
   /* The use a sampled texture of the device asks for. */
   VKRFormatUse TextureUse() const
   {
      // Without sampler YCbCr conversion the use also carries the refusal bit, which keeps formats
      // that need the conversion from being chosen and sends them down their fallback chain.
      return kSampled | (dev->caps.ext.samplerYcbcrConversion ? 0u : (uint32)VKR_FORMAT_USE_NO_YCBCR);
   }

};

/*
 * Every row as a sampled 2D texture: the formats with no Vulkan form end
 * at 0, every other one lands on its own format or on a row of its
 * fallback chain, and the device serves what was chosen. Every produced
 * format is one the block-size, class and aspect questions know.
 */
TEST_F(FormatTest, WholeTableOnTheDevice)
{
   const std::set<uint32> none = { SVGA3D_FORMAT_INVALID, SVGA3D_FORMAT_DEAD1,
                                   SVGA3D_FORMAT_DEAD2, SVGA3D_BUFFER };
   for (uint32 id = 0; id < VKR_NUM_FORMATS; id++) {
      SCOPED_TRACE(SVGA3dUtil_FormatName(id));
      const VKRFormatTable &row = VKRFormatTableRows[id];
      // The table is indexed directly by guest format id, here and for each fallback step, so a
      // row placed out of order would describe another format.
      EXPECT_EQ(row.svgaFormat, id);
      Choice c = Choose(id, TextureUse());
      if (none.count(id) != 0) {
         // A format with no answer has a fixed shape: undefined Vulkan format, data format 0,
         // swizzle 0 and tiling 1. The data format of 0 is what tells it apart from a conversion
         // to some other row.
         EXPECT_EQ(c.vkFormat, VK_FORMAT_UNDEFINED);
         EXPECT_EQ(c.dataFormat, 0u);
         EXPECT_EQ(c.swizzle, 0u);
         EXPECT_EQ(c.tiling, 1u);
         continue;
      }
      // A fatal check, because the block-size, class and aspect questions below need a real
      // format. The first row that fails here ends the test, and the rows after it are not tried.
      ASSERT_NE(c.vkFormat, VK_FORMAT_UNDEFINED);
      ASSERT_LE(c.tiling, 1u);
      EXPECT_TRUE(VKRFormat_IsSupported(dev->inst.physDevice, c.vkFormat, VK_IMAGE_TYPE_2D,
                                        TextureUse(), c.tiling));
      bool onChain = false;
      uint32 r = id;
      // Looks at no more than three rows, the format's own and two fallbacks, and stops early at
      // id 0, which ends a chain. Both the Vulkan format and the data format must match: the same
      // Vulkan format paired with another guest layout would mean the bytes are read wrongly.
      for (int step = 0; step < 3 && r != 0; step++, r = VKRFormatTableRows[r].fallbackFormat) {
         if (VKRFormatTableRows[r].vkFormat == (uint32)c.vkFormat &&
             VKRFormatTableRows[r].dataFormat == c.dataFormat) {
            onChain = true;
            break;
         }
      }
      EXPECT_TRUE(onChain) << "format 0x" << std::hex << c.vkFormat;
      // The swizzle is compared with the row's own only when its own format was kept. A fallback
      // can need a different one, as the alpha formats do when they land on R8.
      if (c.vkFormat == (VkFormat)row.vkFormat) {
         EXPECT_EQ(c.dataFormat, row.dataFormat);
         EXPECT_EQ(c.swizzle, row.swizzle);
      }
      EXPECT_GE(VKRFormat_GetTexelBlockSize(c.vkFormat), 1u);
      uint32 cls = VKRFormat_GetNumericClass(c.vkFormat);
      // A range check that relies on the class constants being consecutive, with float first and
      // depth-stencil last. A class added outside that range would fail here.
      EXPECT_TRUE(cls >= VKR_NUMERIC_FLOAT && cls <= VKR_NUMERIC_DEPTH_STENCIL);
      // Vulkan does not allow an image view with an empty aspect mask, so 0 would make the chosen
      // format unusable.
      EXPECT_NE(VKRFormat_GetAspectMask(c.vkFormat, id), 0u);
      EXPECT_EQ(cls == VKR_NUMERIC_DEPTH_STENCIL, (bool)VKRFormat_IsDepthStencil(c.vkFormat));
   }
}

/*
 * Every blendable row as a render target, decided by the features the
 * device reports: a row the device blends stays blendable, and a row it
 * renders without blending (on the software device the SNORM formats)
 * keeps its own format rather than none.
 */
TEST_F(FormatTest, RenderTargetsTheDeviceCannotBlendKeepTheirFormat)
{
   for (uint32 id = 1; id < VKR_NUM_FORMATS; id++) {
      const VkFormat own = (VkFormat)VKRFormatTableRows[id].vkFormat;
      // Skips rows that have no Vulkan format, that do not blend, or that the device cannot render
      // to. The order matters for A8: that format exists only with maintenance5, so its test comes
      // before the support query and the device is not asked about a format it does not know.
      if (own == VK_FORMAT_UNDEFINED || !VKRFormat_IsBlendable(id) ||
          (own == (VkFormat)VKR_FORMAT_A8_UNORM_KHR && !dev->caps.ext.maintenance5) ||
          !VKRFormat_IsSupported(dev->inst.physDevice, own, VK_IMAGE_TYPE_2D,
                                 VKR_FORMAT_USE_COLOR_ATTACHMENT, 0)) {
         continue;
      }
      SCOPED_TRACE(SVGA3dUtil_FormatName(id));
      const Choice c = Choose(id, VKR_FORMAT_USE_COLOR_ATTACHMENT);
      ASSERT_NE(c.vkFormat, VK_FORMAT_UNDEFINED) << "the device renders the format";
      // When the row's own format can blend, the chosen one must blend too, whichever it is. When
      // it cannot, only the check above applies: some format has to be chosen.
      if (VKRFormat_SupportsBlend(dev->inst.physDevice, own)) {
         EXPECT_TRUE(VKRFormat_SupportsBlend(dev->inst.physDevice, c.vkFormat));
      }
   }
   for (uint32 snorm : { SVGA3D_R8_SNORM, SVGA3D_R8G8_SNORM, SVGA3D_R8G8B8A8_SNORM,
                         SVGA3D_R16_SNORM, SVGA3D_R16G16_SNORM, SVGA3D_R16G16B16A16_SNORM }) {
      SCOPED_TRACE(SVGA3dUtil_FormatName(snorm));
      const Choice c = Choose(snorm, VKR_FORMAT_USE_COLOR_ATTACHMENT);
      // An unchanged data format means the guest's texels are used as they are, with no conversion
      // to a fallback layout.
      EXPECT_EQ(c.dataFormat, snorm) << "the guest's bytes";
      EXPECT_EQ(c.vkFormat, (VkFormat)VKRFormatTableRows[snorm].vkFormat);
   }
}

/* The software device's own gaps, and the fallbacks they force. */
TEST_F(FormatTest, SoftwareDeviceFallbacks)
{
   // The alpha expectations below hold only where the A8 format is absent. On a device with
   // maintenance5 this stops the test at once instead of reporting misleading mismatches.
   ASSERT_FALSE(dev->caps.ext.maintenance5);
   for (uint32 alpha : { (uint32)SVGA3D_ALPHA8, (uint32)SVGA3D_A8_UNORM }) {
      Choice c = Choose(alpha, TextureUse());
      // The alpha byte is stored in the red channel, and the swizzle moves it back to alpha with
      // zeros for colour. A byte of 128 is sampled as (0, 0, 0, 0.502).
      EXPECT_EQ(c.vkFormat, VK_FORMAT_R8_UNORM);
      EXPECT_EQ(c.swizzle, (uint32)VKR_SWIZZLE_000R);
      EXPECT_EQ(c.dataFormat, (uint32)SVGA3D_R8_UNORM);
      EXPECT_EQ(c.tiling, 0u);
   }
   // Only a device without the conversion is forced off these formats, through the refusal bit
   // that TextureUse adds. With the conversion this block checks nothing.
   if (!dev->caps.ext.samplerYcbcrConversion) {
      for (uint32 yuv : { (uint32)SVGA3D_UYVY, (uint32)SVGA3D_YUY2, (uint32)SVGA3D_NV12,
                          (uint32)SVGA3D_YV12 }) {
         SCOPED_TRACE(SVGA3dUtil_FormatName(yuv));
         Choice c = Choose(yuv, TextureUse());
         EXPECT_EQ(c.vkFormat, VK_FORMAT_B8G8R8A8_UNORM);
         EXPECT_EQ(c.dataFormat, (uint32)SVGA3D_B8G8R8A8_UNORM);
         EXPECT_EQ(c.swizzle, (uint32)VKR_SWIZZLE_RGBA);
      }
   }
   /* No Vulkan format of its own: the depth-stencil row, read as depth. */
   Choice d15 = Choose(SVGA3D_Z_D15S1, kSampled);
   // A device may offer one combined depth-stencil format and not the other, so either is
   // accepted.
   EXPECT_TRUE(d15.vkFormat == VK_FORMAT_D24_UNORM_S8_UINT ||
               d15.vkFormat == VK_FORMAT_D32_SFLOAT_S8_UINT);
   // Depth arrives in red alone, and this swizzle repeats it in all four channels.
   EXPECT_EQ(d15.swizzle, (uint32)VKR_SWIZZLE_RRRR);

   /* A 4444 format the device lacks reads through A8R8G8B8, converted on upload. */
   Choice a4 = Choose(SVGA3D_A4R4G4B4, kSampled);
   if (dev->caps.ext.formats4444) {
      EXPECT_EQ(a4.vkFormat, VK_FORMAT_A4R4G4B4_UNORM_PACK16_EXT);
   } else {
      EXPECT_EQ(a4.vkFormat, VK_FORMAT_B8G8R8A8_UNORM);
      // The data format names the layout the texels must be converted to before upload, so it has
      // to change together with the Vulkan format.
      EXPECT_EQ(a4.dataFormat, (uint32)SVGA3D_A8R8G8B8);
   }
}

TEST_F(FormatTest, UsesSelectTheFormat)
{
   /* The depth-stencil use picks the row's depth format. */
   EXPECT_EQ(Choose(SVGA3D_R32_TYPELESS, kSampled).vkFormat, VK_FORMAT_R32_SFLOAT);
   EXPECT_EQ(Choose(SVGA3D_R32_TYPELESS, kSampled | VKR_FORMAT_USE_DEPTH_STENCIL).vkFormat,
             VK_FORMAT_D32_SFLOAT);
   EXPECT_EQ(Choose(SVGA3D_R16_TYPELESS, VKR_FORMAT_USE_DEPTH_STENCIL).vkFormat,
             VK_FORMAT_D16_UNORM);

   /* A colour target of a blendable format needs blending too: the device has it. */
   Choice rt = Choose(SVGA3D_R8G8B8A8_UNORM, kSampled | VKR_FORMAT_USE_COLOR_ATTACHMENT);
   EXPECT_EQ(rt.vkFormat, VK_FORMAT_R8G8B8A8_UNORM);
   EXPECT_TRUE(VKRFormat_SupportsBlend(dev->inst.physDevice, VK_FORMAT_R8G8B8A8_UNORM));

   /* A use nothing can serve: a block-compressed colour target. */
   Choice none = Choose(SVGA3D_BC1_UNORM, VKR_FORMAT_USE_COLOR_ATTACHMENT);
   // Block-compressed formats cannot be rendered to, and no fallback steps in here. The refusal
   // looks the same as for a format that has no Vulkan form at all.
   EXPECT_EQ(none.vkFormat, VK_FORMAT_UNDEFINED);
   EXPECT_EQ(none.tiling, 1u);
   EXPECT_EQ(none.dataFormat, 0u);

   /* Buffer uses read the buffer features only. */
   EXPECT_TRUE(VKRFormat_IsSupported(dev->inst.physDevice, VK_FORMAT_R32G32B32A32_SFLOAT,
                                     VK_IMAGE_TYPE_2D, VKR_FORMAT_USE_VERTEX_BUFFER, 0));
   // BC1 may well be sampled as an image on the same device, but that must not leak into the
   // answer for a buffer use.
   EXPECT_FALSE(VKRFormat_IsSupported(dev->inst.physDevice, VK_FORMAT_BC1_RGBA_UNORM_BLOCK,
                                      VK_IMAGE_TYPE_2D, VKR_FORMAT_USE_TEXEL_BUFFER, 0));
   /* Volume textures with mips and the YCbCr refusal. */
   EXPECT_TRUE(VKRFormat_IsSupported(dev->inst.physDevice, VK_FORMAT_R8G8B8A8_UNORM,
                                     VK_IMAGE_TYPE_3D, kSampled | VKR_FORMAT_USE_MIPS, 0));
   // The refusal bit decides this alone: the answer is no even on a device that has the conversion
   // and could sample the format.
   EXPECT_FALSE(VKRFormat_IsSupported(dev->inst.physDevice, VK_FORMAT_G8B8G8R8_422_UNORM,
                                      VK_IMAGE_TYPE_2D,
                                      VKR_FORMAT_USE_SAMPLED | VKR_FORMAT_USE_NO_YCBCR, 0));

   VkImageUsageFlags usage =
      VKRFormat_GetSupportedImageUsage(dev->inst.physDevice, VK_FORMAT_D24_UNORM_S8_UINT, 0);
   EXPECT_TRUE(usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
   EXPECT_FALSE(usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
}

TEST(FormatQuestions, Swizzles)
{
   VkComponentMapping m = VKRFormat_GetSwizzle(VKR_SWIZZLE_000R);
   EXPECT_EQ(m.r, VK_COMPONENT_SWIZZLE_ZERO);
   EXPECT_EQ(m.a, VK_COMPONENT_SWIZZLE_R);
   // The count covers leading components and stops at the first difference. RG01 against RG11
   // gives 2, although the final 1 matches again, and R001 against R111 gives 1 for the same
   // reason. The loop also swaps the arguments, since the order must not matter.
   struct { uint32 a, b, count; } cases[] = {
      { VKR_SWIZZLE_RGBA, VKR_SWIZZLE_RGBA, 4 }, { VKR_SWIZZLE_RGBA, VKR_SWIZZLE_RGB1, 3 },
      { VKR_SWIZZLE_RG01, VKR_SWIZZLE_RG11, 2 }, { VKR_SWIZZLE_R001, VKR_SWIZZLE_R111, 1 },
      { VKR_SWIZZLE_RGBA, VKR_SWIZZLE_GR11, 0 }, { VKR_SWIZZLE_RRRR, VKR_SWIZZLE_RRRG, 3 },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(VKRFormat_CountMatchingSwizzle(c.a, c.b), c.count) << c.a << " " << c.b;
      EXPECT_EQ(VKRFormat_CountMatchingSwizzle(c.b, c.a), c.count);
   }
}

TEST(FormatQuestions, AspectsAndPlanes)
{
   // The middle column is the guest format of the view, and 0 means the Vulkan format decides
   // alone. Naming one can narrow the mask: on D24S8, SVGA3D_Z_D24X8 leaves only depth, while
   // SVGA3D_Z_D24S8 and SVGA3D_R24_UNORM_X8 keep both aspects. Multi-planar formats report one bit
   // for each plane and no colour bit.
   struct { VkFormat f; uint32 svga; VkImageAspectFlags aspect; } cases[] = {
      { VK_FORMAT_R8G8B8A8_UNORM, 0, VK_IMAGE_ASPECT_COLOR_BIT },
      { VK_FORMAT_D16_UNORM, 0, VK_IMAGE_ASPECT_DEPTH_BIT },
      { VK_FORMAT_D24_UNORM_S8_UINT, 0, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT },
      /* A depth-only view of a combined format, and the stencil views. */
      { VK_FORMAT_D24_UNORM_S8_UINT, SVGA3D_R24_UNORM_X8,
        VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT },
      { VK_FORMAT_D32_SFLOAT_S8_UINT, SVGA3D_R32_FLOAT_X8X24, VK_IMAGE_ASPECT_DEPTH_BIT },
      { VK_FORMAT_D24_UNORM_S8_UINT, SVGA3D_Z_D24S8,
        VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT },
      { VK_FORMAT_D24_UNORM_S8_UINT, SVGA3D_Z_D24X8, VK_IMAGE_ASPECT_DEPTH_BIT },
      { VK_FORMAT_S8_UINT, SVGA3D_R8_UINT, 0 },
      { VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 0,
        VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT },
      { VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, 0,
        VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT | VK_IMAGE_ASPECT_PLANE_2_BIT },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(VKRFormat_GetAspectMask(c.f, c.svga), c.aspect) << c.f << " " << c.svga;
   }
   EXPECT_TRUE(VKRFormat_Is420(VK_FORMAT_G16_B16R16_2PLANE_420_UNORM));
   EXPECT_FALSE(VKRFormat_Is420(VK_FORMAT_G8B8G8R8_422_UNORM));
   EXPECT_TRUE(VKRFormat_Is422Planar(VK_FORMAT_G8_B8_R8_3PLANE_422_UNORM));
   // Three planes do not imply subsampling: in 4:4:4 the chroma planes are as large as the luma
   // plane.
   EXPECT_FALSE(VKRFormat_IsSubsampledPlanar(VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM));
   EXPECT_EQ(VKRFormat_GetPlaneCount(VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM), 3u);

   uint32 w = 5, h = 3;
   // The extent is rounded up in place to whole chroma samples. 4:2:0 halves both directions, so
   // 5x3 becomes 6x4. 4:2:2 halves only the width and gives 6x3, and R8 leaves the extent alone.
   // Since the call overwrites w and h, they are set again before each case.
   VKRFormat_AlignExtent(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, &w, &h);
   EXPECT_EQ(w, 6u);
   EXPECT_EQ(h, 4u);
   w = 5, h = 3;
   VKRFormat_AlignExtent(VK_FORMAT_G8B8G8R8_422_UNORM, &w, &h);
   EXPECT_EQ(w, 6u);
   EXPECT_EQ(h, 3u);
   w = 5, h = 3;
   VKRFormat_AlignExtent(VK_FORMAT_R8_UNORM, &w, &h);
   EXPECT_EQ(w, 5u);
}

TEST(FormatQuestions, VertexFormatsAndTwins)
{
   // Starts as TRUE so that the first call has to clear it. Each call writes the flag afresh, and
   // a value left over from an earlier format would be wrong.
   Bool x8 = TRUE;
   // The second argument says whether the shader reads integers. With FALSE an integer format
   // becomes its scaled twin, which converts without normalising, so 255 arrives as 255.0 and not
   // 1.0. With TRUE the integer format is kept. Float formats are the same either way.
   EXPECT_EQ(VKRFormat_GetVertexFormat(SVGA3D_R8G8B8A8_UINT, FALSE, &x8),
             VK_FORMAT_R8G8B8A8_USCALED);
   EXPECT_FALSE(x8);
   EXPECT_EQ(VKRFormat_GetVertexFormat(SVGA3D_R8G8B8A8_UINT, TRUE, &x8), VK_FORMAT_R8G8B8A8_UINT);
   EXPECT_EQ(VKRFormat_GetVertexFormat(SVGA3D_R16_SINT, FALSE, &x8), VK_FORMAT_R16_SSCALED);
   EXPECT_EQ(VKRFormat_GetVertexFormat(SVGA3D_R10G10B10A2_UINT, FALSE, &x8),
             VK_FORMAT_A2B10G10R10_USCALED_PACK32);
   EXPECT_EQ(VKRFormat_GetVertexFormat(SVGA3D_R32G32B32_FLOAT, TRUE, &x8),
             VK_FORMAT_R32G32B32_SFLOAT);
   // X8 and A8 share one Vulkan format, so the flag is the only sign that the fourth byte is not a
   // real alpha. The A8 call that follows must turn it off again.
   EXPECT_EQ(VKRFormat_GetVertexFormat(SVGA3D_B8G8R8X8_UNORM, FALSE, &x8),
             VK_FORMAT_B8G8R8A8_UNORM);
   EXPECT_TRUE(x8);
   EXPECT_EQ(VKRFormat_GetVertexFormat(SVGA3D_B8G8R8A8_UNORM, FALSE, &x8),
             VK_FORMAT_B8G8R8A8_UNORM);
   EXPECT_FALSE(x8);
   // A format that cannot be a vertex input is a caller's error and ends the process, so there is
   // no failure value to test for. The death test runs the call in a child process and matches its
   // error output.
   EXPECT_DEATH(VKRFormat_GetVertexFormat(SVGA3D_BC1_UNORM, FALSE, &x8), "NOT_REACHED");

   /* Every integer vertex format reads as float when scaled and as its own class when not. */
   const struct {
      uint32 format, integerClass;
   } kIntegerInputs[] = {
      { SVGA3D_R8_UINT, VKR_NUMERIC_UINT },         { SVGA3D_R8G8_UINT, VKR_NUMERIC_UINT },
      { SVGA3D_R8G8B8A8_UINT, VKR_NUMERIC_UINT },   { SVGA3D_R16_UINT, VKR_NUMERIC_UINT },
      { SVGA3D_R16G16_UINT, VKR_NUMERIC_UINT },     { SVGA3D_R16G16B16A16_UINT, VKR_NUMERIC_UINT },
      { SVGA3D_R10G10B10A2_UINT, VKR_NUMERIC_UINT }, { SVGA3D_R8_SINT, VKR_NUMERIC_SINT },
      { SVGA3D_R8G8_SINT, VKR_NUMERIC_SINT },       { SVGA3D_R8G8B8A8_SINT, VKR_NUMERIC_SINT },
      { SVGA3D_R16_SINT, VKR_NUMERIC_SINT },        { SVGA3D_R16G16_SINT, VKR_NUMERIC_SINT },
      { SVGA3D_R16G16B16A16_SINT, VKR_NUMERIC_SINT },
   };
   for (const auto &in : kIntegerInputs) {
      SCOPED_TRACE(SVGA3dUtil_FormatName(in.format));
      EXPECT_EQ(VKRFormat_GetNumericClass(VKRFormat_GetVertexFormat(in.format, FALSE, &x8)),
                (uint32)VKR_NUMERIC_FLOAT);
      EXPECT_EQ(VKRFormat_GetNumericClass(VKRFormat_GetVertexFormat(in.format, TRUE, &x8)),
                in.integerClass);
   }

   EXPECT_EQ(VKRFormat_GetSRGBFormat(VK_FORMAT_B8G8R8A8_UNORM), VK_FORMAT_B8G8R8A8_SRGB);
   EXPECT_EQ(VKRFormat_GetSRGBFormat(VK_FORMAT_BC7_UNORM_BLOCK), VK_FORMAT_BC7_SRGB_BLOCK);
   // A format without an sRGB twin yields undefined rather than itself, so a caller has to check
   // before using the result.
   EXPECT_EQ(VKRFormat_GetSRGBFormat(VK_FORMAT_R16_UNORM), VK_FORMAT_UNDEFINED);

   EXPECT_EQ(VKRFormat_GetComponentCount(SVGA3D_ATI2), 2u);
   EXPECT_EQ(VKRFormat_GetComponentCount(SVGA3D_BC6H_UF16), 3u);
   EXPECT_EQ(VKRFormat_GetComponentCount(SVGA3D_R8G8_UNORM), 2u);
   EXPECT_EQ(VKRFormat_GetComponentCount(SVGA3D_A8R8G8B8), 4u);
   EXPECT_TRUE(VKRFormat_IsSingleComponent(SVGA3D_R16_FLOAT));
   // Combined depth-stencil counts as a single component despite its stencil part, while ALPHA8
   // does not, although it stores one channel.
   EXPECT_TRUE(VKRFormat_IsSingleComponent(SVGA3D_D24_UNORM_S8_UINT));
   EXPECT_FALSE(VKRFormat_IsSingleComponent(SVGA3D_ALPHA8));
   EXPECT_TRUE(VKRFormat_IsBlendable(SVGA3D_R8G8B8A8_UNORM));
   // Vulkan has no blending for integer colour formats, and a depth format is not a colour target,
   // so both are refused.
   EXPECT_FALSE(VKRFormat_IsBlendable(SVGA3D_R8G8B8A8_UINT));
   EXPECT_FALSE(VKRFormat_IsBlendable(SVGA3D_D32_FLOAT));
}

}  // namespace
