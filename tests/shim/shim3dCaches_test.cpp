/*
 * The surface-view cache: one backend view per description, cube surfaces
 * seen as 2D arrays by render-target views, and a destroyed surface taking
 * its views, and only those, out of every context.
 */
#include "public/svga3d_formats.h"
#include "tests/shim/shimTestEnv.h"

using namespace shimtest;

namespace {

class ShimCaches : public ShimEnv {
protected:
   void SetUp() override
   {
      ShimEnv::SetUp();
      Start();
   }
   LRUCache *Views() { return Shim3DGlobal.surfaceViewCache; }
};

TEST_F(ShimCaches, OneBackendViewPerDescription)
{
   VKRResourceView *a = Shim3DSurfaceViews_Get(Views(), SHIM3D_VIEW_RT, 4, 68, 0, 0, 1, 0, 1);
   VKRResourceView *b = Shim3DSurfaceViews_Get(Views(), SHIM3D_VIEW_RT, 4, 68, 0, 0, 1, 0, 1);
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
   Shim3DSurfaceViews_Get(Views(), SHIM3D_VIEW_SR, 5, 68, 0, 0, 1, 0, 6);
   EXPECT_EQ(4u, B().views.back().dimension);
   Shim3DSurfaceViews_Get(Views(), SHIM3D_VIEW_DS, 6, SVGA3D_Z_D32, 0, 0, 1, 0, 1);
   EXPECT_EQ(2u, B().views.back().dimension);
}

TEST_F(ShimCaches, ADestroyedSurfaceTakesItsViewsOutOfEveryContext)
{
   VKRResourceView *rt = Shim3DSurfaceViews_Get(Views(), SHIM3D_VIEW_RT, 4, 68, 0, 0, 1, 0, 1);
   VKRResourceView *sr = Shim3DSurfaceViews_Get(Views(), SHIM3D_VIEW_SR, 4, 68, 0, 0, 1, 0, 1);
   VKRResourceView *other = Shim3DSurfaceViews_Get(Views(), SHIM3D_VIEW_RT, 9, 68, 0, 0, 1, 0, 1);
   Shim3DContext *a = Shim3DContext_Get(NewContext());
   Shim3DContext *b = Shim3DContext_Get(NewContext());
   a->renderTargetViews[2] = rt;
   b->renderTargetViews[0] = other;
   b->shaderResources[SHIM3D_STAGE_VS][1] = sr;   /* legacy sampler 17 */
   Shim3D_ResetDirtyState(&a->dirty);
   Shim3D_ResetDirtyState(&b->dirty);

   Shim3D_DestroySurface(4);
   EXPECT_EQ(2u, B().Count(SLOT(DestroyView)));
   EXPECT_EQ(4u, B().Last(SLOT(DestroySurface))->args[0]);
   EXPECT_EQ(nullptr, a->renderTargetViews[2]);
   EXPECT_EQ((uint32)SHIM3D_DIRTY_RENDER_TARGETS, a->dirty.flags);
   EXPECT_EQ(8, a->dirty.renderTargetCount);
   EXPECT_EQ(nullptr, b->shaderResources[SHIM3D_STAGE_VS][1]);
   EXPECT_EQ((uint32)SHIM3D_DIRTY_SHADER_RESOURCES, b->dirty.flags);
   EXPECT_EQ(1u << 1, b->dirty.stages[SHIM3D_STAGE_VS].shaderResourceMask[0]);
   EXPECT_EQ(other, b->renderTargetViews[0]);   /* another surface's view stays */
   EXPECT_EQ(other, Shim3DSurfaceViews_Get(Views(), SHIM3D_VIEW_RT, 9, 68, 0, 0, 1, 0, 1));
   EXPECT_EQ(3u, B().Count(SLOT(DefineView)));
}

TEST_F(ShimCaches, TrimLeavesRoomForALegacyDraw)
{
   for (uint32 sid = 1; sid <= 2048; sid++) {
      Shim3DSurfaceViews_Get(Views(), SHIM3D_VIEW_SR, sid, 68, 0, 0, 1, 0, 1);
   }
   EXPECT_EQ(2048u, Views()->liveCount);
   Shim3DSurfaceViews_Trim(Views());
   EXPECT_EQ(2048u - 29u, Views()->liveCount);
   /* The least recently used go first. */
   size_t defined = B().views.size();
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

   ASSERT_EQ(2u, B().Count(SLOT(DefineShader)));
   EXPECT_EQ((std::vector<uint32>{ SHIM3D_STAGE_VS, SHIM3D_STAGE_PS }), B().zngiStages);
   const Shim3DInternalShaders &s = Shim3DGlobal.shaders;
   EXPECT_EQ(s.passThroughVS, ctx->shaders[SHIM3D_STAGE_VS].shaderId);
   EXPECT_EQ(s.builtinPS[14], ctx->shaders[SHIM3D_STAGE_PS].shaderId);
   EXPECT_EQ(Shim3DGlobal.elementLayouts[s.quadLayout], ctx->inputLayout);
   EXPECT_EQ(3, ctx->inputLayout->numElements);
   EXPECT_EQ(s.quadVB, ctx->vertexBuffers[0].sid);
   EXPECT_EQ(48u, ctx->vertexBuffers[0].stride);
   EXPECT_EQ(5u, ctx->topology);
   EXPECT_EQ(1, ctx->renderState.depthEnable);
   EXPECT_EQ(8, ctx->renderState.depthFunc);
   EXPECT_EQ(1, ctx->dirty.renderTargetCount);
   const uint32 want = SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_INPUT_LAYOUT |
                       SHIM3D_DIRTY_INPUT_BUFFERS | SHIM3D_DIRTY_INPUT_TOPOLOGY |
                       SHIM3D_DIRTY_RENDER_STATES;
   EXPECT_EQ(want, ctx->dirty.flags);
   const uint64 depth = SHIM3D_RS_BIT(SHIM3D_RS_DEPTH_ENABLE) |
                        SHIM3D_RS_BIT(SHIM3D_RS_DEPTH_WRITE_ENABLE) |
                        SHIM3D_RS_BIT(SHIM3D_RS_DEPTH_FUNC);
   EXPECT_EQ(depth, ctx->dirty.renderStates & depth);
   /* The quad went into the vertex buffer through a map. */
   const float *quad = (const float *)FakeRenderOps_State().mapMemory;
   EXPECT_EQ(-1.0f, quad[0]);
   EXPECT_EQ(1.0f, quad[12]);
   EXPECT_EQ(-1.0f, quad[12 * 3 + 1]);

   Shim3D_ResetDirtyState(&ctx->dirty);
   Shim3DShaders_BindBuiltin(14, ctx, &ctx->dirty);
   EXPECT_EQ(0u, ctx->dirty.flags);
   EXPECT_EQ(0u, ctx->dirty.renderStates);
   EXPECT_EQ(2u, B().Count(SLOT(DefineShader)));

   /* The solid fill binds no vertex buffer and rebuilds all eight targets. */
   Shim3DShaders_BindBuiltin(0, ctx, &ctx->dirty);
   EXPECT_EQ(8, ctx->dirty.renderTargetCount);
   EXPECT_EQ(3u, B().Count(SLOT(DefineShader)));
}

}  // namespace
