/*
 * The surface-view cache: one backend view per description, cube surfaces
 * seen as 2D arrays by render-target views, and a destroyed surface taking
 * its views, and only those, out of every context. The sampler cache: one
 * backend sampler per texture-stage description, evicted least recently
 * used first. The internal shaders and the state they load.
 */
#include "lib/zngi/zngiShaders.h"
#include "public/qel3dContext.h"
#include "public/svga3d_formats.h"
#include "tests/shim/shimTestEnv.h"

#include <cmath>
#include <functional>

using namespace shimtest;

namespace {

// Drives the view, sampler and shader caches directly over the recording fake backend that ShimEnv
// sets up. A test asks a cache for an object, then compares the pointer or id it got, the calls
// and descriptions recorded in B(), and the dirty flags left in the context. Views come from one
// cache shared by the whole shim, samplers from a cache that hangs off each context, so the
// eviction tests bind objects in several contexts. Some counts are totals since the shim started
// and others are differences from a baseline taken in the test.
class ShimCaches : public ShimEnv {
protected:
   void SetUp() override
   {
      ShimEnv::SetUp();
      Start();
   }
   // The cache belongs to the shim, not to a context, so one view can be bound in several contexts
   // at once and destroying its surface has to search them all.
   LRUCache *Views() { return Shim3DGlobal.surfaceViewCache; }
};

TEST_F(ShimCaches, OneBackendViewPerDescription)
{
   VKRResourceView *a = Shim3DSurfaceViews_Get(Views(), SHIM3D_VIEW_RT, 4, 68, 0, 0, 1, 0, 1);
   VKRResourceView *b = Shim3DSurfaceViews_Get(Views(), SHIM3D_VIEW_RT, 4, 68, 0, 0, 1, 0, 1);
   // Only the first mip differs from a and b, which is enough for a second key: three requests,
   // two backend views.
   VKRResourceView *c = Shim3DSurfaceViews_Get(Views(), SHIM3D_VIEW_RT, 4, 68, 0, 1, 1, 0, 1);
   EXPECT_EQ(a, b);
   EXPECT_NE(a, c);
   EXPECT_EQ(2u, B().Count(SLOT(DefineView)));
   const Shim3DViewDesc &d = B().views.back();
   EXPECT_EQ(SHIM3D_VIEW_RT, d.kind);
   EXPECT_EQ(4u, d.sid);
   EXPECT_EQ(2u, d.dimension);   /* the surface kind */
   EXPECT_EQ(1u, d.firstMip);

   /* A cube is a cube to a shader-resource view and a 2D array to the others. */
   B().surfaceKind = 4;
   // Surfaces 5 and 6 have not been asked for before, so both requests miss and views.back() is
   // the view just made. For the same surface kind 4 the shader-resource view keeps 4, and the
   // depth-stencil view gets 2.
   Shim3DSurfaceViews_Get(Views(), SHIM3D_VIEW_SR, 5, 68, 0, 0, 1, 0, 6);
   EXPECT_EQ(4u, B().views.back().dimension);
   Shim3DSurfaceViews_Get(Views(), SHIM3D_VIEW_DS, 6, SVGA3D_Z_D32, 0, 0, 1, 0, 1);
   EXPECT_EQ(2u, B().views.back().dimension);
}

TEST_F(ShimCaches, ADestroyedSurfaceTakesItsViewsOutOfEveryContext)
{
   // These two differ in view kind alone. Both belong to surface 4 and have to go with it, while
   // the view of surface 9 is the control.
   VKRResourceView *rt = Shim3DSurfaceViews_Get(Views(), SHIM3D_VIEW_RT, 4, 68, 0, 0, 1, 0, 1);
   VKRResourceView *sr = Shim3DSurfaceViews_Get(Views(), SHIM3D_VIEW_SR, 4, 68, 0, 0, 1, 0, 1);
   VKRResourceView *other = Shim3DSurfaceViews_Get(Views(), SHIM3D_VIEW_RT, 9, 68, 0, 0, 1, 0, 1);
   Shim3DContext *a = Shim3DContext_Get(NewContext());
   Shim3DContext *b = Shim3DContext_Get(NewContext());
   a->renderTargetViews[2] = rt;
   b->renderTargetViews[0] = other;
   b->shaderResources[SHIM3D_STAGE_VS][1] = sr;   /* legacy sampler 17 */
   // The views were bound by plain assignment. Resetting both records here means that every flag
   // checked below was set by the destroy.
   Shim3D_ResetDirtyState(&a->dirty);
   Shim3D_ResetDirtyState(&b->dirty);

   Shim3D_DestroySurface(4);
   EXPECT_EQ(2u, B().Count(SLOT(DestroyView)));
   EXPECT_EQ(4u, B().Last(SLOT(DestroySurface))->args[0]);
   EXPECT_EQ(nullptr, a->renderTargetViews[2]);
   // The flags are compared whole, not masked: context a lost a render target only, so it must not
   // be told that shader resources changed.
   EXPECT_EQ((uint32)SHIM3D_DIRTY_RENDER_TARGETS, a->dirty.flags);
   // Only slot 2 was cleared, yet the count covers all eight targets, not just the first three.
   EXPECT_EQ(8, a->dirty.renderTargetCount);
   EXPECT_EQ(nullptr, b->shaderResources[SHIM3D_STAGE_VS][1]);
   EXPECT_EQ((uint32)SHIM3D_DIRTY_SHADER_RESOURCES, b->dirty.flags);
   // Bit 1 of the first mask word is shader-resource slot 1, where sr was bound.
   EXPECT_EQ(1u << 1, b->dirty.stages[SHIM3D_STAGE_VS].shaderResourceMask[0]);
   EXPECT_EQ(other, b->renderTargetViews[0]);   /* another surface's view stays */
   EXPECT_EQ(other, Shim3DSurfaceViews_Get(Views(), SHIM3D_VIEW_RT, 9, 68, 0, 0, 1, 0, 1));
   // Still three definitions in all, so the request for surface 9 was a hit: its entry stayed in
   // the cache as well as in the context.
   EXPECT_EQ(3u, B().Count(SLOT(DefineView)));
}

TEST_F(ShimCaches, TrimLeavesRoomForALegacyDraw)
{
   // Each surface id is a key of its own, so this leaves 2048 live entries with surface 1 as the
   // oldest and surface 2048 as the newest.
   for (uint32 sid = 1; sid <= 2048; sid++) {
      Shim3DSurfaceViews_Get(Views(), SHIM3D_VIEW_SR, sid, 68, 0, 0, 1, 0, 1);
   }
   EXPECT_EQ(2048u, Views()->liveCount);
   Shim3DSurfaceViews_Trim(Views());
   // The trim drops 29 entries, which leaves 2019. In order of use those are surfaces 1 to 29.
   EXPECT_EQ(2048u - 29u, Views()->liveCount);
   /* The least recently used go first. */
   size_t defined = B().views.size();
   // The newest entry is still there and defines nothing. Surface 1, asked for next, was trimmed
   // and has to be defined again.
   Shim3DSurfaceViews_Get(Views(), SHIM3D_VIEW_SR, 2048, 68, 0, 0, 1, 0, 1);
   EXPECT_EQ(defined, B().views.size());
   Shim3DSurfaceViews_Get(Views(), SHIM3D_VIEW_SR, 1, 68, 0, 0, 1, 0, 1);
   EXPECT_EQ(defined + 1, B().views.size());
}

/* The built-in shaders load their quad and fixed state; a second bind changes nothing. */
TEST_F(ShimCaches, BindingABuiltinShaderTwiceMarksItsStateOnce)
{
   Shim3DContext *ctx = Shim3DContext_Get(NewContext());
   Shim3D_ResetDirtyState(&ctx->dirty);
   Shim3DShaders_BindBuiltin(14, ctx, &ctx->dirty);

   // Two in total: the pass-through vertex shader and pixel shader 14. The other built-in shaders
   // are not made until something binds them, as the last bind of this test shows.
   ASSERT_EQ(2u, B().Count(SLOT(DefineShader)));
   EXPECT_EQ((std::vector<uint32>{ SHIM3D_STAGE_VS, SHIM3D_STAGE_PS }), B().zngiStages);
   const Shim3DInternalShaders &s = Shim3DGlobal.shaders;
   EXPECT_EQ(s.passThroughVS, ctx->shaders[SHIM3D_STAGE_VS].shaderId);
   EXPECT_EQ(s.builtinPS[14], ctx->shaders[SHIM3D_STAGE_PS].shaderId);
   EXPECT_EQ(Shim3DGlobal.elementLayouts[s.quadLayout], ctx->inputLayout);
   EXPECT_EQ(3, ctx->inputLayout->numElements);
   EXPECT_EQ(s.quadVB, ctx->vertexBuffers[0].sid);
   // A vertex is 12 floats of 4 bytes, which is why the quad is read below in steps of 12.
   EXPECT_EQ(48u, ctx->vertexBuffers[0].stride);
   EXPECT_EQ(5u, ctx->topology);
   EXPECT_EQ(1, ctx->renderState.depthEnable);
   EXPECT_EQ(8, ctx->renderState.depthFunc);
   // Shader 14 needs one target, against eight for the solid fill at the end of the test.
   EXPECT_EQ(1, ctx->dirty.renderTargetCount);
   // The whole set is compared, so a stray group fails too. Render targets are not in it although
   // the count above became 1: setting the count does not mark the targets as changed.
   const uint32 want = SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_INPUT_LAYOUT |
                       SHIM3D_DIRTY_INPUT_BUFFERS | SHIM3D_DIRTY_INPUT_TOPOLOGY |
                       SHIM3D_DIRTY_RENDER_STATES;
   EXPECT_EQ(want, ctx->dirty.flags);
   const uint64 depth = SHIM3D_RS_BIT(SHIM3D_RS_DEPTH_ENABLE) |
                        SHIM3D_RS_BIT(SHIM3D_RS_DEPTH_WRITE_ENABLE) |
                        SHIM3D_RS_BIT(SHIM3D_RS_DEPTH_FUNC);
   // Masked to the three depth bits, because the bind may mark other render states too and this
   // check leaves those open.
   EXPECT_EQ(depth, ctx->dirty.renderStates & depth);
   /* The quad went into the vertex buffer through a map. */
   const float *quad = (const float *)FakeRenderOps_State().mapMemory;
   // Index 12 * v + c is component c of vertex v. These lines read the first component of vertices
   // 0 and 1 and, at index 37, the second component of vertex 3.
   EXPECT_EQ(-1.0f, quad[0]);
   EXPECT_EQ(1.0f, quad[12]);
   EXPECT_EQ(-1.0f, quad[12 * 3 + 1]);

   // This clears only the record of changes. The bound state stays in the context, and the second
   // bind must find it already in place and mark nothing.
   Shim3D_ResetDirtyState(&ctx->dirty);
   Shim3DShaders_BindBuiltin(14, ctx, &ctx->dirty);
   EXPECT_EQ(0u, ctx->dirty.flags);
   EXPECT_EQ(0u, ctx->dirty.renderStates);
   EXPECT_EQ(2u, B().Count(SLOT(DefineShader)));

   /* The solid fill binds no vertex buffer and rebuilds all eight targets. */
   Shim3DShaders_BindBuiltin(0, ctx, &ctx->dirty);
   EXPECT_EQ(8, ctx->dirty.renderTargetCount);
   // One more definition, for pixel shader 0; no further vertex shader was needed.
   EXPECT_EQ(3u, B().Count(SLOT(DefineShader)));
}

/* ---- Samplers ------------------------------------------------------------ */

/* The texture-stage defaults of a stage. */
std::vector<uint32>
DefaultStage()
{
   // Every state not set below is 0, among them the mip filter, the LOD bias and the border
   // colour, so a row's sampler departs from the defaults only by what that row sets.
   std::vector<uint32> tss(QEL3dTS::COUNT, 0);
   tss[QEL3dTS::ADDRESSU] = tss[QEL3dTS::ADDRESSV] = tss[QEL3dTS::ADDRESSW] = 3;
   tss[QEL3dTS::MAGFILTER] = tss[QEL3dTS::MINFILTER] = 2;
   tss[QEL3dTS::TEXTURE_ANISOTROPIC_LEVEL] = 1;
   return tss;
}

uint32
Bits(float f)
{
   // Texture-stage states are 32-bit words, and a float state travels as its bit pattern. A plain
   // conversion to uint32 would turn 0.5f into 0.
   uint32 u;
   memcpy(&u, &f, sizeof u);
   return u;
}

/*
 * Each description gives the backend sampler what it says of the states;
 * descriptions that differ only in what the sampler ignores share one.
 */
TEST_F(ShimCaches, SamplersFromTextureStageStates)
{
   using namespace QEL3dTS;
   struct Row {
      const char *name;
      // Edits a fresh copy of the defaults, so rows do not build on one another.
      std::function<void(std::vector<uint32> &)> set;
      uint32 format, kind, flag;
      // Counted from 0, and it must name an earlier row: 4 is "point mips". Inserting a row ahead
      // of a named one shifts the number.
      int sameAs; /* row whose sampler this one reuses, or -1 */
      // Called only when sameAs is -1; a row that reuses a sampler has no new description to look
      // at and may leave this null.
      std::function<void(const Shim3DSamplerDesc &)> check;
   } rows[] = {
      { "defaults", [](auto &) {}, SVGA3D_A8R8G8B8, 2, 0, -1,
        [](const Shim3DSamplerDesc &d) {
           EXPECT_EQ((std::vector<uint32>{ 3, 3, 3, 0, 2, 2, 0, 4, 1, 0 }),
                     (std::vector<uint32>{ d.addressU, d.addressV, d.addressW, d.mipFilter,
                                           d.magFilter, d.minFilter, d.compareEnable,
                                           d.compareFunc, d.maxAnisotropy, d.nonSeamlessCube }));
           // Without a mip filter both ends of the LOD range are 0, which holds sampling to the
           // first level.
           EXPECT_EQ(0.0f, d.minLOD);
           EXPECT_EQ(0.0f, d.maxLOD);
        } },
      { "LOD bias without mips and equal filters", [](auto &t) { t[TEXTURE_LOD_BIAS] = Bits(0.5f); },
        SVGA3D_A8R8G8B8, 2, 0, 0, nullptr },
      { "point magnification, linear minification, no mips",
        [](auto &t) { t[MAGFILTER] = 1; }, SVGA3D_A8R8G8B8, 2, 0, -1,
        [](const Shim3DSamplerDesc &d) {
           EXPECT_EQ(1, d.magFilter);
           EXPECT_EQ(0.0f, d.minLOD);
           // When the two filters differ the range has to reach above 0. Minification applies to
           // an LOD above 0, so a maximum of 0 would use the magnification filter everywhere; 0.25
           // lets it through and still rounds to level 0.
           EXPECT_EQ(0.25f, d.maxLOD);
        } },
      { "mips from level 3 with a bias",
        [](auto &t) {
           t[MIPFILTER] = 2;
           t[TEXTURE_MIPMAP_LEVEL] = 3;
           t[TEXTURE_LOD_BIAS] = Bits(-1.5f);
        },
        SVGA3D_A8R8G8B8, 2, 0, -1,
        [](const Shim3DSamplerDesc &d) {
           EXPECT_EQ(2, d.mipFilter);
           EXPECT_EQ(3.0f, d.minLOD);
           // The mip level becomes the lower end of the range. The upper end, 1000, lies beyond
           // any surface's last mip and so limits nothing.
           EXPECT_EQ(1000.0f, d.maxLOD);
           EXPECT_EQ(-1.5f, d.lodBias);
        } },
      { "point mips", [](auto &t) { t[MIPFILTER] = 1; }, SVGA3D_A8R8G8B8, 2, 0, -1,
        [](const Shim3DSamplerDesc &d) { EXPECT_EQ(1, d.mipFilter); } },
      { "NaN bias is no bias", [](auto &t) {
           // Mips are on because without them the bias is dropped anyway, and the row would show
           // nothing about NaN. With the NaN taken as 0 the key equals that of row 4.
           t[MIPFILTER] = 1;
           t[TEXTURE_LOD_BIAS] = Bits(std::nanf(""));
        }, SVGA3D_A8R8G8B8, 2, 0, 4, nullptr },
      { "infinite bias is no bias", [](auto &t) {
           t[MIPFILTER] = 1;
           t[TEXTURE_LOD_BIAS] = Bits(INFINITY);
        }, SVGA3D_A8R8G8B8, 2, 0, 4, nullptr },
      { "mip level ignored without mips", [](auto &t) { t[TEXTURE_MIPMAP_LEVEL] = 5; },
        SVGA3D_A8R8G8B8, 2, 0, 0, nullptr },
      { "anisotropic minification", [](auto &t) {
           t[MINFILTER] = 3;
           t[TEXTURE_ANISOTROPIC_LEVEL] = 8;
        }, SVGA3D_A8R8G8B8, 2, 0, -1,
        [](const Shim3DSamplerDesc &d) {
           // Filter 3 does not reach the description as such: it becomes 2, and the level goes
           // into maxAnisotropy.
           EXPECT_EQ(2, d.minFilter);
           EXPECT_EQ(8u, d.maxAnisotropy);
        } },
      { "anisotropy level 0 is 1", [](auto &t) {
           // Filter 3 turns into 2 and level 0 into 1, which is what the defaults already hold, so
           // row 0 serves.
           t[MAGFILTER] = 3;
           t[TEXTURE_ANISOTROPIC_LEVEL] = 0;
        }, SVGA3D_A8R8G8B8, 2, 0, 0, nullptr },
      { "level without anisotropic filter", [](auto &t) { t[TEXTURE_ANISOTROPIC_LEVEL] = 8; },
        SVGA3D_A8R8G8B8, 2, 0, 0, nullptr },
      { "cube", [](auto &t) { t[ADDRESSU] = 1; }, SVGA3D_A8R8G8B8, 4, 0, -1,
        [](const Shim3DSamplerDesc &d) {
           // A cube gets 6 on all three axes whatever the states say; the 1 set for U is
           // overridden.
           EXPECT_EQ((std::vector<uint32>{ 6, 6, 6 }),
                     (std::vector<uint32>{ d.addressU, d.addressV, d.addressW }));
        } },
      { "address modes keep their low bits", [](auto &t) {
           // The low three bits count: 9 & 7 is 1, while 4 and 2 pass unchanged.
           t[ADDRESSU] = 9;
           t[ADDRESSV] = 4;
           t[ADDRESSW] = 2;
        }, SVGA3D_A8R8G8B8, 2, 0, -1,
        [](const Shim3DSamplerDesc &d) {
           EXPECT_EQ((std::vector<uint32>{ 1, 4, 2 }),
                     (std::vector<uint32>{ d.addressU, d.addressV, d.addressW }));
        } },
      { "depth texture compares", [](auto &) {}, SVGA3D_Z_D24S8, 2, 0, -1,
        [](const Shim3DSamplerDesc &d) {
           // No state asks for a comparison; the depth format alone turns it on.
           EXPECT_EQ(1, d.compareEnable);
           EXPECT_EQ(4, d.compareFunc);
        } },
      { "border colour", [](auto &t) { t[BORDERCOLOR] = 0x80FF4020; }, SVGA3D_A8R8G8B8, 2, 0,
        -1,
        [](const Shim3DSamplerDesc &d) {
           // The colour is packed as alpha, red, green, blue from the top byte: 0x80 is 128, 0xFF
           // is 255, 0x40 is 64 and 0x20 is 32. The floats come out as red, green, blue, alpha,
           // each divided by 255.
           EXPECT_EQ((std::vector<float>{ 1.0f, 64 / 255.0f, 32 / 255.0f, 128 / 255.0f }),
                     std::vector<float>(d.borderColor, d.borderColor + 4));
        } },
      { "legacy flag", [](auto &) {}, SVGA3D_A8R8G8B8, 2, 1, -1,
        [](const Shim3DSamplerDesc &d) { EXPECT_EQ(1, d.nonSeamlessCube); } },
   };
   // All rows share one cache, since reuse between rows is what the test looks for.
   Shim3DSamplerCache *cache = Shim3DContext_Get(NewContext())->samplerCache;
   std::vector<VKRSampler *> got;
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      std::vector<uint32> tss = DefaultStage();
      r.set(tss);
      size_t defined = B().samplers.size();
      got.push_back(Shim3DSamplers_Get(cache, tss.data(), r.format, r.kind, r.flag));
      if (r.sameAs >= 0) {
         EXPECT_EQ(got[r.sameAs], got.back());
         EXPECT_EQ(defined, B().samplers.size());
      } else {
         // Fatal on failure, because the check below reads samplers.back(), which would otherwise
         // be an earlier row's description.
         ASSERT_EQ(defined + 1, B().samplers.size());
         for (size_t i = 0; i + 1 < got.size(); i++) {
            EXPECT_NE(got[i], got.back()) << rows[i].name;
         }
         r.check(B().samplers.back());
      }
   }
}

/*
 * A full cache makes room for a new sampler by dropping the least recently
 * used one out of every context before the backend destroys it; the trim
 * before a legacy draw leaves room for 20.
 */
TEST_F(ShimCaches, AFullSamplerCacheDropsItsOldestFromEveryContextFirst)
{
   Shim3DContext *ctx = Shim3DContext_Get(NewContext());
   Shim3DContext *other = Shim3DContext_Get(NewContext());
   std::vector<uint32> tss = DefaultStage();
   std::vector<VKRSampler *> samplers;
   // Only the border colour changes, so it acts as the key: sampler i is the one for colour i, and
   // 256 of them fill the cache.
   for (uint32 i = 0; i < 256; i++) {
      tss[QEL3dTS::BORDERCOLOR] = i;
      samplers.push_back(Shim3DSamplers_Get(ctx->samplerCache, tss.data(), 2, 2, 0));
   }
   /* A hit makes sampler 0 the most recent: sampler 1 is now the oldest. */
   tss[QEL3dTS::BORDERCOLOR] = 0;
   EXPECT_EQ(samplers[0], Shim3DSamplers_Get(ctx->samplerCache, tss.data(), 2, 2, 0));
   // Bound in a context that does not own the cache, to show that an eviction clears the sampler
   // from other contexts too.
   other->samplers[SHIM3D_STAGE_PS][3] = samplers[1];
   other->samplers[SHIM3D_STAGE_VS][2] = samplers[1];   /* legacy sampler 18 */

   tss[QEL3dTS::BORDERCOLOR] = 256;
   Shim3DSamplers_Get(ctx->samplerCache, tss.data(), 2, 2, 0);
   ASSERT_EQ(1u, B().Count(SLOT(DXDestroySamplerState)));
   EXPECT_EQ(P(samplers[1]), B().Last(SLOT(DXDestroySamplerState))->args[0]);
   // Both pointers lead into the list of recorded calls, so the lower one is the earlier call.
   EXPECT_LT(B().Last(SLOT(DXDestroySamplerState)), B().Last(SLOT(DXDefineSamplerState)))
      << "room is made before the new sampler";
   EXPECT_EQ(nullptr, other->samplers[SHIM3D_STAGE_PS][3]);
   EXPECT_EQ(nullptr, other->samplers[SHIM3D_STAGE_VS][2]);
   // The bits use the legacy numbering: pixel slot 3 is 3, and vertex slot 2 is 16 + 2 = 18.
   EXPECT_EQ((1u << 3) | (1u << 18), other->legacySamplerMask);

   Shim3DSamplers_Trim(ctx->samplerCache);
   // One from the eviction above and 20 from the trim, which leaves 256 - 20 = 236 samplers.
   EXPECT_EQ(21u, B().Count(SLOT(DXDestroySamplerState)));
   /* The most recent survive the trim. */
   tss[QEL3dTS::BORDERCOLOR] = 0;
   size_t defined = B().samplers.size();
   EXPECT_EQ(samplers[0], Shim3DSamplers_Get(ctx->samplerCache, tss.data(), 2, 2, 0));
   EXPECT_EQ(defined, B().samplers.size());

   /* Destroying the context destroys what its cache still holds. */
   size_t destroyed = B().Count(SLOT(DXDestroySamplerState));
   DestroyContext(ctx->id);
   // The 236 left by the trim; the lookup after it was a hit and added none.
   EXPECT_EQ(destroyed + 236, B().Count(SLOT(DXDestroySamplerState)));
}

/*
 * A video-blit shader is made once per key and loaded with the quad state
 * of the internal shaders, but no vertex buffer: the blit binds its own.
 */
TEST_F(ShimCaches, VideoBlitShadersAreMadeOncePerKey)
{
   Shim3DContext *ctx = Shim3DContext_Get(NewContext());
   Shim3D_ResetDirtyState(&ctx->dirty);
   // Fields not named below are 0, including streamColorSpace, which the test later sets to 4 and
   // back.
   ZNGIFormatConvertKey key = {};
   key.srcFormat = SVGA3D_AYUV;
   key.dstFormat = SVGA3D_R8G8B8A8_UNORM;
   key.fieldScale = 1;
   Shim3DShaders_BindVideoBlitShader(&key, ctx, &ctx->dirty);
   EXPECT_EQ((std::vector<uint32>{ SHIM3D_STAGE_VS, SHIM3D_STAGE_PS }), B().zngiStages);
   // Kept to show at the end that the first key gets its own shader back.
   const uint32 ps = ctx->shaders[SHIM3D_STAGE_PS].shaderId;
   EXPECT_EQ(Shim3DGlobal.shaders.passThroughVS, ctx->shaders[SHIM3D_STAGE_VS].shaderId);
   EXPECT_EQ(Shim3DGlobal.elementLayouts[Shim3DGlobal.shaders.quadLayout], ctx->inputLayout);
   EXPECT_EQ(SHIM3D_INVALID_ID, ctx->vertexBuffers[0].sid);
   EXPECT_EQ(48u, ctx->vertexBuffers[0].stride);
   EXPECT_EQ(5u, ctx->topology);
   EXPECT_EQ(3, ctx->renderState.fillMode);
   EXPECT_EQ(1, ctx->renderState.cullMode);
   EXPECT_EQ(1, ctx->dirty.renderTargetCount);
   // The shared quad buffer is not even created, as nothing in this test binds a shader that draws
   // from it.
   EXPECT_EQ(SHIM3D_INVALID_ID, Shim3DGlobal.shaders.quadVB);

   Shim3D_ResetDirtyState(&ctx->dirty);
   Shim3DShaders_BindVideoBlitShader(&key, ctx, &ctx->dirty);
   EXPECT_EQ(0u, ctx->dirty.flags);
   EXPECT_EQ(2u, B().Count(SLOT(DefineShader)));

   key.streamColorSpace = 4;
   Shim3DShaders_BindVideoBlitShader(&key, ctx, &ctx->dirty);
   // One changed field makes a new key and one new pixel shader; the vertex shader is kept.
   EXPECT_EQ(3u, B().Count(SLOT(DefineShader)));
   EXPECT_NE(ps, ctx->shaders[SHIM3D_STAGE_PS].shaderId);
   // The layout, topology and render states are as the first bind left them, so only the shader
   // group is marked, and in it only the pixel stage.
   EXPECT_EQ((uint32)SHIM3D_DIRTY_SHADERS, ctx->dirty.flags);
   EXPECT_EQ(1u << SHIM3D_STAGE_PS, ctx->dirty.shaderStages);
   key.streamColorSpace = 0;
   Shim3DShaders_BindVideoBlitShader(&key, ctx, &ctx->dirty);
   EXPECT_EQ(ps, ctx->shaders[SHIM3D_STAGE_PS].shaderId);
   EXPECT_EQ(3u, B().Count(SLOT(DefineShader)));

   /* The cache's shaders go with the shim. */
   Stop();
   // The pass-through vertex shader and the two pixel shaders, matching the three definitions.
   EXPECT_EQ(3u, B().Count(SLOT(DestroyShader)));
}

}  // namespace
