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

}  // namespace
