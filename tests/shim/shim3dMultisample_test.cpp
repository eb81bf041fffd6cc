/*
 * Multisample uploads and downloads against the recording fake backend:
 * the draws per sample and per stencil bit, the state of each draw (sample
 * mask, stencil write mask, constant block), the work copy of a surface
 * that lacks the binding the draws need, the typed views of typeless
 * formats, and that a transfer leaves nothing behind.
 */
#include "public/svga3d_formats.h"
#include "tests/shim/shimTestEnv.h"

using namespace shimtest;

namespace {

/* What one draw of a transfer saw in its binding block. */
struct MSDraw {
   uint32 sampleMask;
   uint32 stencilWriteMask;
   // Pixel-stage constant slot 0: the buffer's surface and the byte offset of the block in it.
   uint32 constantSid;
   uint32 constantOffset;
   // The depth-stencil view if one is bound, otherwise render target 0.
   VKRResourceView *target;
   VKRResourceView *resource;
   uint32 pixelShader;
};

// The recording lambda captures nothing, so it reaches the list through this function. The list
// outlives a test and has to be cleared before each use.
std::vector<MSDraw> &
Draws()
{
   static std::vector<MSDraw> draws;
   return draws;
}

// A copy of the fake's table with only DXDraw replaced. The replacement records the draw and then
// passes it on to the fake, so the counts in B() stay right.
const Shim3DBackendOps *
RecordingOps()
{
   static const Shim3DBackendOps ops = [] {
      Shim3DBackendOps o = Ops();
      o.DXDraw = [](uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty, uint32 n,
                    uint32 first) {
         // Read while the draw is being made, because the context is changed again for the next
         // sample or stencil bit.
         const Shim3DConstantBuffer &cb = ctx->constantBuffers[SHIM3D_STAGE_PS][0];
         Draws().push_back({ ctx->renderState.sampleMask, ctx->renderState.stencilWriteMask,
                             cb.sid, cb.offset,
                             ctx->depthStencilView != nullptr ? ctx->depthStencilView
                                                               : ctx->renderTargetViews[0],
                             ctx->shaderResources[SHIM3D_STAGE_PS][0],
                             ctx->shaders[SHIM3D_STAGE_PS].shaderId });
         Ops().DXDraw(cid, ctx, dirty, n, first);
      };
      return o;
   }();
   return &ops;
}

class ShimMultisample : public ShimEnv {
protected:
   void SetUp() override
   {
      ShimEnv::SetUp();
      // Has to be in place before Start, or the shim would run on the fake's plain table and Draws
      // would stay empty.
      backend = RecordingOps();
      Draws().clear();
      Start();
   }

   uint32 DefineMS(uint32 format, uint16 bindFlags, uint32 samples, uint32 arraySize = 1)
   {
      QELRenderOpsSurfaceDesc d = FakeRenderOps_Surface2D(format, 8, 4, QELRenderOpsSurface_SVGA3D);
      d.bindFlags = bindFlags;
      d.miscFlags = QELRENDEROPS_MISC_MULTISAMPLE;
      d.sampleCount = samples;
      d.multisamplePattern = 1;
      d.qualityLevel = 1;
      d.arraySize = arraySize;
      uint32 sid = QELRenderOps_DefineSurface(QELRenderOps_GetTable(), &d);
      // Not an ASSERT, because that returns without a value and cannot be used in a function that
      // returns one.
      EXPECT_NE(sid, SHIM3D_INVALID_ID);
      return sid;
   }

   /* One 8x4 system-memory image per sample (the transfer replaces the format). */
   std::vector<SVGA3dBltImage> Images(uint32 samples)
   {
      // Room for 8 bytes a pixel: a row of 8 is 64 bytes, an image of 4 rows 256, and four samples
      // 1024. The images point into this memory, so another call makes the earlier ones stale.
      memory.assign(samples * 8 * 4 * 8, 0);
      std::vector<SVGA3dBltImage> images(samples);
      for (uint32 s = 0; s < samples; s++) {
         images[s] = { 0, 8, 4, 1, 64, 256, memory.data() + s * 256 };
      }
      return images;
   }

   /* The image surfaces the backend defined after `from`: {format, bind, misc, samples}. */
   std::vector<std::vector<uint64>> DefinedSince(size_t from)
   {
      std::vector<std::vector<uint64>> out;
      for (size_t i = from; i < B().calls.size(); i++) {
         const Call &c = B().calls[i];
         // Buffers are left out, so that one made during a transfer does not upset the list.
         if (c.slot == SLOT(DefineSurface) && c.args[1] != SVGA3D_BUFFER) {
            out.push_back({ c.args[1], c.args[4], c.args[5], c.args[7] });
         }
      }
      return out;
   }

   std::vector<uint8> memory;
};

TEST_F(ShimMultisample, EachSampleIsOneQuadAndStencilOneQuadPerBit)
{
   constexpr uint16 SR = QELRENDEROPS_BIND_SHADER_RESOURCE, RT = QELRENDEROPS_BIND_RENDER_TARGET,
                    DS = QELRENDEROPS_BIND_DEPTH_STENCIL;
   struct Case {
      const char *name;
      uint32 format;
      uint16 bind;
      bool upload;
      // One per sample, and with stencil one more per sample and bit: 4 + 4 * 8 = 36.
      uint32 draws;
      uint32 workCopies;    /* DXPredCopyRegion calls */
      // For the download that is 4 samples times 2 passes, 8 clears; the upload clears its target
      // once.
      uint32 stencilClears; /* the target's stencil to 0 first: once, or per sample and pass */
   } const cases[] = {
      { "colour upload in place", SVGA3D_R8G8B8A8_UNORM, SR | RT, true, 4, 0, 0 },
      { "colour upload through a work copy", SVGA3D_R8G8B8A8_UNORM, SR, true, 4, 1, 0 },
      { "colour download in place", SVGA3D_R8G8B8A8_UNORM, SR | RT, false, 4, 0, 0 },
      { "colour download through a work copy", SVGA3D_R8G8B8A8_UNORM, RT, false, 4, 1, 0 },
      { "depth and stencil download", SVGA3D_Z_D24S8, DS | SR, false, 4 + 32, 1, 8 },
      { "depth and stencil upload", SVGA3D_D24_UNORM_S8_UINT, DS, true, 4 + 32, 0, 1 },
      { "depth upload without stencil", SVGA3D_D32_FLOAT, DS, true, 4, 0, 0 },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      uint32 sid = DefineMS(c.format, c.bind, 4);
      std::vector<SVGA3dBltImage> images = Images(4);
      const SVGA3dSurfaceImageId image = { sid, 0, 0 };
      Draws().clear();
      // The counts run on from case to case, so each case measures from its own baseline.
      const uint32 views = B().Count(SLOT(DefineView)), unviews = B().Count(SLOT(DestroyView));
      const uint32 copies = B().Count(SLOT(DXPredCopyRegion));
      const size_t from = B().calls.size();
      const size_t downloadsBefore = FakeRenderOps_State().downloads.size();
      if (c.upload) {
         Shim3D_UploadSysMemToSurfaceMS(images.data(), 4, &image);
      } else {
         Shim3D_DownloadSurfaceToSysMemMS(&image, images.data(), 4);
      }
      ASSERT_EQ(Draws().size(), c.draws);
      EXPECT_EQ(B().Count(SLOT(DXPredCopyRegion)) - copies, c.workCopies);

      const bool stencil = c.draws > 4;
      for (uint32 i = 0; i < c.draws; i++) {
         const MSDraw &d = Draws()[i];
         // Draws 0 to 3 take samples 0 to 3, then each sample has eight draws in a row. Draw 21 is
         // sample (21 - 4) / 8 = 2, bit 17 % 8 = 1.
         const uint32 sample = i < 4 ? i : (i - 4) / 8, bit = i < 4 ? 0 : (i - 4) % 8;
         if (c.upload) {
            // An upload writes one sample of the target per draw, so its mask has a single bit; a
            // download draws with the full mask.
            EXPECT_EQ(d.sampleMask, 1u << sample) << "draw " << i;
         } else {
            EXPECT_EQ(d.sampleMask, 0xFFFFFFFFu) << "draw " << i;
         }
         if (i >= 4) {
            EXPECT_EQ(d.stencilWriteMask, 1u << bit) << "draw " << i;
         }
         // The first four draws of an upload are not held to a constant block; the sample mask
         // already tells them apart.
         if (!c.upload || i >= 4) {
            EXPECT_EQ(d.constantSid, Shim3DGlobal.constantRing.sid) << "draw " << i;
            EXPECT_EQ(d.constantOffset % 256, 0u) << "draw " << i;
            if (i > 0) {
               // Each draw gets a block of its own: rewriting one that an earlier draw has yet to
               // read would change that draw.
               EXPECT_NE(d.constantOffset, Draws()[i - 1].constantOffset) << "draw " << i;
            }
         }
         EXPECT_NE(d.target, nullptr);
         EXPECT_NE(d.resource, nullptr);
      }
      if (stencil) {
         EXPECT_NE(Draws()[0].pixelShader, Draws()[4].pixelShader) << "own stencil shader";
      }

      /* One staging surface per sample and the work copy; all destroyed again. */
      std::vector<uint64> defined, destroyed;
      for (size_t i = from; i < B().calls.size(); i++) {
         const Call &call = B().calls[i];
         if (call.slot == SLOT(DefineSurface) && call.args[1] != SVGA3D_BUFFER) {
            defined.push_back(call.args[0]);
         } else if (call.slot == SLOT(DestroySurface)) {
            destroyed.push_back(call.args[0]);
         }
      }
      EXPECT_EQ(defined.size(), 4u + (c.workCopies != 0));
      uint32 clears = 0;
      for (size_t i = from; i < B().calls.size(); i++) {
         const Call &call = B().calls[i];
         if (call.slot == SLOT(DXClearDepthStencilView)) {
            clears++;
            EXPECT_EQ(call.args[1], 2u) << "the DX stencil flag";
            EXPECT_EQ(call.args[2], 0u) << "stencil 0";
         }
      }
      EXPECT_EQ(clears, c.stencilClears);
      // Sorted because the order of destruction does not matter, only that the same surfaces went.
      std::sort(defined.begin(), defined.end());
      std::sort(destroyed.begin(), destroyed.end());
      EXPECT_EQ(defined, destroyed);
      EXPECT_EQ(B().Count(SLOT(DefineView)) - views, B().Count(SLOT(DestroyView)) - unviews);
      // A download brings back one staging surface per sample, an upload none.
      EXPECT_EQ(FakeRenderOps_State().downloads.size() - downloadsBefore, c.upload ? 0u : 4u);
      EXPECT_EQ(B().Count(SLOT(DefineBlendState)), B().Count(SLOT(DestroyBlendState)));
      // Comes after the checks, so that the destroyed list holds only what the transfer itself
      // destroyed.
      QELRenderOps_DestroySurface(QELRenderOps_GetTable(), sid);
   }
   EXPECT_EQ(B().Count(SLOT(DefineView)), B().Count(SLOT(DestroyView)));
}

TEST_F(ShimMultisample, AWorkCopyHasOnlyTheMissingBindingAndTypelessFormatsAreViewedTyped)
{
   constexpr uint16 SR = QELRENDEROPS_BIND_SHADER_RESOURCE, RT = QELRENDEROPS_BIND_RENDER_TARGET;
   std::vector<SVGA3dBltImage> images = Images(4);

   // The surface can be sampled but not drawn to, which forces the upload through a work copy.
   uint32 sid = DefineMS(SVGA3D_R8G8B8A8_UNORM, SR, 4);
   SVGA3dSurfaceImageId image = { sid, 0, 0 };
   size_t from = B().calls.size();
   Shim3D_UploadSysMemToSurfaceMS(images.data(), 4, &image);
   std::vector<std::vector<uint64>> defined = DefinedSince(from);
   ASSERT_EQ(defined.size(), 5u);
   // The copy is made first. It has the render-target binding alone, not the surface's own as
   // well, and keeps all four samples.
   EXPECT_EQ(defined[0], (std::vector<uint64>{ SVGA3D_R8G8B8A8_UNORM, RT,
                                                QELRENDEROPS_MISC_MULTISAMPLE | 0x10u, 4 }))
      << "the work copy";
   for (size_t i = 1; i < defined.size(); i++) {
      // The staging surfaces are only read by the draws, so they have one sample and just the
      // shader-resource binding.
      EXPECT_EQ(defined[i], (std::vector<uint64>{ SVGA3D_R8G8B8A8_UNORM, SR, 0x10u, 1 }))
         << "staging " << i;
   }
   QELRenderOps_DestroySurface(QELRenderOps_GetTable(), sid);

   // With both bindings present no work copy is needed, and the first view made is of the surface
   // itself.
   sid = DefineMS(SVGA3D_R8G8B8A8_TYPELESS, SR | RT, 4);
   image = { sid, 0, 0 };
   const size_t firstView = B().views.size();
   Shim3D_UploadSysMemToSurfaceMS(images.data(), 4, &image);
   ASSERT_GT(B().views.size(), firstView);
   EXPECT_EQ(B().views[firstView].kind, (uint32)SHIM3D_VIEW_RT);
   // A typeless format does not say how its bits are read, so the view has to name a typed one of
   // the same layout. An unsigned integer format carries the bits across unconverted.
   EXPECT_EQ(B().views[firstView].format, (uint32)SVGA3D_R8G8B8A8_UINT) << "the target view";
   for (size_t i = firstView + 1; i < B().views.size(); i++) {
      EXPECT_EQ(B().views[i].format, (uint32)SVGA3D_R8G8B8A8_UINT) << "staging view " << i;
   }
   QELRenderOps_DestroySurface(QELRenderOps_GetTable(), sid);
}

}  // namespace
