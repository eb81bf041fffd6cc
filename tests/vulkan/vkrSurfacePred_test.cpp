/*
 * The predicated copies of the shim-backend table on the software device:
 * each copies, converts or transfers exactly when the context's predicate
 * passes, and leaves the destination alone when it does not; mip
 * generation through a shader-resource view; stream-output offsets set and
 * read back.
 */
#include "public/shim3dContext.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrQuery.h"
#include "renderers/vulkan/vkrRenderOps.h"
#include "tests/vulkan/vkViewEnv.h"

#include <functional>

namespace {

// Eight halves to 4, 2 and 1, so a full mip chain has four levels, the number the mip test uses.
constexpr uint32 kW = 8, kH = 8;

// Supplies a zeroed context and a query that has no result, from which Predicate builds a passing
// or a failing state for the calls under test.
class SurfacePredTest : public vktest::ViewEnv {
protected:
   // The pool of query ids is set up before the base environment and before the query is defined,
   // and TearDown releases it last.
   void SetUp() override
   {
      SVGASlab_Init(&VKRenderer.queryIds, 1);
      SVGASlab_AddMemory(&VKRenderer.queryIds, 0, VKR_MAX_QUERIES, 256);
      ViewEnv::SetUp();
      /* An occlusion predicate that never ran reads FALSE: with value FALSE it skips. */
      never = VKRQuery_Define(VKR_QUERY_OCCLUSION_PREDICATE, 0, 0, nullptr);
      // The context names its predicate by id only, so the query has to be registered under that
      // id to be found.
      VKRenderer_SetQuery(never->id, never);
      ctx = std::make_unique<Shim3DContext>();
      memset(ctx.get(), 0, sizeof *ctx);
   }
   void TearDown() override
   {
      // The table entry is cleared before the query is destroyed, so the table never holds a stale
      // pointer. The encoder is still needed for the destruction, which therefore comes before the
      // base teardown.
      VKRenderer_SetQuery(never->id, nullptr);
      VKRCommandEncoder_DestroyQuery(dev->encoder, never);
      ViewEnv::TearDown();
      SVGASlab_Destroy(&VKRenderer.queryIds);
   }
   // An invalid id means no predicate, so the command runs. Otherwise the unrun query reads FALSE,
   // which equals the value 0 set here, and the command is skipped.
   void Predicate(bool passes)
   {
      ctx->predicateQueryId = passes ? SHIM3D_INVALID_ID : never->id;
      ctx->predicateValue = 0;
   }

   /* n RGBA8 texels of one colour (its bytes in memory order). */
   static std::vector<uint8> Solid(uint32 n, uint32 rgba)
   {
      // On a little-endian host 0xff0000ff is stored as ff 00 00 ff, which is opaque red.
      std::vector<uint8> out(4 * n);
      for (uint32 i = 0; i < n; i++) {
         memcpy(&out[4 * i], &rgba, 4);
      }
      return out;
   }

   VKRQuery *never = nullptr;
   std::unique_ptr<Shim3DContext> ctx;
};

TEST_F(SurfacePredTest, CopiesHappenOnlyWhenThePredicatePasses)
{
   const std::vector<uint8> pattern = Pattern(kW * kH * 4, 3);
   const std::vector<uint8> zeros(kW * kH * 4, 0);
   uint32 src = Define2D(SVGA3D_R8G8B8A8_UNORM, kW, kH, QELRENDEROPS_BIND_SHADER_RESOURCE);
   Write(src, pattern);
   // The buffer holds the same bytes as the source image, so one expected result serves the buffer
   // transfer and the image copies alike.
   uint32 buffer = DefineBuffer(kW * kH * 4, QELRENDEROPS_BIND_SHADER_RESOURCE, 0);
   Write(buffer, pattern);
   const SVGA3dSurfaceImageId si = { src, 0, 0 };
   const SVGA3dVolumeBox whole = { 0, 0, 0, kW, kH, 1 };
   const SVGA3dVolumeCopyBox copyBox = { 0, 0, 0, kW, kH, 1, 0, 0, 0 };

   // The lambdas capture locals by reference and must run before this test returns. The
   // conversions target a UINT format of the same layout, so they too must deliver the pattern's
   // bytes unchanged.
   struct Case {
      const char *name;
      uint32 dstFormat;
      std::function<void(uint32 dst)> run;
   };
   Shim3DContext *c = ctx.get();
   const Case cases[] = {
      { "copy region", SVGA3D_R8G8B8A8_UNORM,
        [&](uint32 dst) {
           SVGA3dSurfaceImageId di = { dst, 0, 0 };
           VKRSurface_DXPredCopyRegion(0, c, &c->dirty, &si, &di, &copyBox, FALSE);
        } },
      { "copy", SVGA3D_R8G8B8A8_UNORM,
        [&](uint32 dst) { VKRSurface_DXPredCopy(0, c, &c->dirty, src, dst); } },
      { "convert region", SVGA3D_R8G8B8A8_UINT,
        [&](uint32 dst) {
           SVGA3dSurfaceImageId di = { dst, 0, 0 };
           VKRSurface_DXPredConvertRegion(0, c, &c->dirty, &si, &di, &whole, &whole);
        } },
      { "convert", SVGA3D_R8G8B8A8_UINT,
        [&](uint32 dst) { VKRSurface_DXPredConvert(0, c, &c->dirty, src, dst); } },
      { "transfer from a buffer", SVGA3D_R8G8B8A8_UNORM,
        [&](uint32 dst) {
           SVGA3dSurfaceImageId di = { dst, 0, 0 };
           // The buffer is tightly packed: 8 * 4 = 32 bytes a row and 256 bytes for the whole
           // image.
           VKRSurface_DXPredTransferFromBuffer(0, c, &c->dirty, buffer, 0, kW * 4, kW * kH * 4,
                                               &di, &whole);
        } },
   };
   // The failing run comes first, on a zeroed destination. In the other order the pattern would
   // already be there and a skipped copy could not be told from a performed one.
   for (const Case &k : cases) {
      uint32 dst = Define2D(k.dstFormat, kW, kH, QELRENDEROPS_BIND_SHADER_RESOURCE);
      Write(dst, zeros);
      Predicate(false);
      k.run(dst);
      EXPECT_EQ(Read(dst), zeros) << k.name << " under a failing predicate";
      Predicate(true);
      k.run(dst);
      EXPECT_EQ(Read(dst), pattern) << k.name;
   }
}

TEST_F(SurfacePredTest, MipGenerationFillsTheViewsMips)
{
   QELRenderOpsSurfaceDesc d = Desc2D(SVGA3D_R8G8B8A8_UNORM, kW, kH,
                                      QELRENDEROPS_BIND_SHADER_RESOURCE |
                                         QELRENDEROPS_BIND_RENDER_TARGET);
   d.numMipLevels = 4;
   uint32 sid = Define(d);
   const std::vector<uint8> red = Solid(kW * kH, 0xff0000ffu);
   Write(sid, red);
   // The lower mips start at zero, so red in them can only come from generation.
   for (uint32 mip = 1; mip < 4; mip++) {
      Write(sid, std::vector<uint8>((kW >> mip) * (kH >> mip) * 4, 0), mip);
   }
   VKRResourceView *all =
      View(sid, ViewDesc(VKR_VIEW_SRV, SVGA3D_R8G8B8A8_UNORM, VKR_VIEW_DIM_2D, 0, 4));
   VKRResourceView *fromOne =
      View(sid, ViewDesc(VKR_VIEW_SRV, SVGA3D_R8G8B8A8_UNORM, VKR_VIEW_DIM_2D, 1, 3));
   Predicate(false);
   VKRRenderOps_ShimDXGenMips(0, ctx.get(), &ctx->dirty, all, 2);
   EXPECT_EQ(Read(sid, 3), std::vector<uint8>(4, 0)) << "under a failing predicate";
   Predicate(true);
   /* From the view's first mip: mip 0 stays out of it, mip 1 is the source. */
   VKRRenderOps_ShimDXGenMips(0, ctx.get(), &ctx->dirty, fromOne, 2);
   // Mip 1 is still zero, so the levels made from it stay zero. Red here would mean that mip 0 had
   // been read.
   EXPECT_EQ(Read(sid, 3), std::vector<uint8>(4, 0));
   VKRRenderOps_ShimDXGenMips(0, ctx.get(), &ctx->dirty, all, 2);
   for (uint32 mip = 0; mip < 4; mip++) {
      // Averaging equal texels gives the same colour, so the comparison can be exact at each
      // level.
      EXPECT_EQ(Read(sid, mip), Solid((kW >> mip) * (kH >> mip), 0xff0000ffu)) << "mip " << mip;
   }

   /* A view in another format than its single-layer surface draws each level. */
   for (uint32 mip = 1; mip < 4; mip++) {
      // The red of the previous run is erased first, or the check below would pass without any
      // drawing.
      Write(sid, std::vector<uint8>((kW >> mip) * (kH >> mip) * 4, 0), mip);
   }
   VKRResourceView *srgb =
      View(sid, ViewDesc(VKR_VIEW_SRV, SVGA3D_R8G8B8A8_UNORM_SRGB, VKR_VIEW_DIM_2D, 0, 4));
   // With equal formats the call would not test the drawn path.
   ASSERT_NE(srgb->vkFormat, (VkFormat)Surface(sid)->vkFormat);
   VKRRenderOps_ShimDXGenMips(0, ctx.get(), &ctx->dirty, srgb, 2);
   for (uint32 mip = 0; mip < 4; mip++) {
      // Red uses only the channel values 0 and 255, which sRGB decoding and encoding leave
      // unchanged, so no tolerance is needed.
      EXPECT_EQ(Read(sid, mip), Solid((kW >> mip) * (kH >> mip), 0xff0000ffu)) << "mip " << mip;
   }
}

TEST_F(SurfacePredTest, StreamOutputOffsetsAreSetAndRead)
{
   uint32 sid = DefineBuffer(256, QELRENDEROPS_BIND_STREAM_OUTPUT | QELRENDEROPS_BIND_VERTEX_BUFFER,
                             0);
   EXPECT_EQ(VKRRenderOpsTable.DXSOGetOffset(sid), 0u);
   VKRRenderOpsTable.DXSOSetOffset(sid, 48);
   EXPECT_EQ(VKRRenderOpsTable.DXSOGetOffset(sid), 48u);
   // An offset equal to the buffer size is accepted, which describes a completely filled buffer.
   VKRRenderOpsTable.DXSOSetOffset(sid, 256);
   EXPECT_EQ(VKRRenderOpsTable.DXSOGetOffset(sid), 256u);
   /* An id without a surface is ignored and reads 0. */
   VKRRenderOpsTable.DXSOSetOffset(sid + 1, 4);
   EXPECT_EQ(VKRRenderOpsTable.DXSOGetOffset(sid + 1), 0u);
   // Six is not a multiple of 4, unlike the offsets used above. The death test runs the call in a
   // child process, so the failed check does not end the test program.
   EXPECT_DEATH(VKRRenderOpsTable.DXSOSetOffset(sid, 6), "VERIFY");
}

}  // namespace
