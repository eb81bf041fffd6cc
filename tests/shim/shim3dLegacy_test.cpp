/*
 * The legacy path's side of the shim over the fake backend: the blend-state
 * cache and the resolution of a legacy context's render states and
 * texture bindings into its shim context.
 */
#include "public/qel3dContext.h"
#include "tests/shim/shimTestEnv.h"

#include <bit>

using namespace shimtest;

namespace {

// Tests feed the legacy path from the device model's side and read the outcome on the shim's side.
// The fixture holds both ends: state and dirty are the input, ctx is the shim context they are
// resolved into, and B() shows what reached the backend. A test changes a state, sets the matching
// dirty bits, and lets Shim3D_ResolveBindings or Shim3D_DrawPrimitives carry it over. The dirty
// record has to be cleared between steps, or changes of an earlier step would count again. The
// blend cache is also called directly, through Blend.
class ShimLegacy : public ShimEnv {
protected:
   void SetUp() override
   {
      ShimEnv::SetUp();
      Start();
      cid = QELRenderOps_GetTable()->DefineContext(FALSE);
      contexts.push_back(cid);
      ctx = Shim3DContext_Get(cid);
      QEL3dContext_InitState(&state);
      // Nothing is marked as changed after set-up, so a test's first resolution sees only what the
      // test marks itself.
      memset(&dirty, 0, sizeof dirty);
   }

   // Passes 1 for the three arguments the tests do not vary, so a key differs only by what the
   // caller gives.
   VKRBlendState *Blend(uint32 enable, uint32 src, uint32 dst, uint32 separate = 0,
                        uint32 srcAlpha = 2, const uint32 masks[4] = kMasks)
   {
      return Shim3DBlendStates_Get(Shim3DGlobal.blendCache, enable, src, dst, 1, separate,
                                   srcAlpha, 1, 1, masks);
   }

   /* Render states changed by the device model, then resolved. */
   void SetStates(std::initializer_list<std::pair<uint32, uint32>> states)
   {
      memset(&dirty, 0, sizeof dirty);
      dirty.flags = QEL3D_DIRTY_RENDERSTATES;
      for (const auto &s : states) {
         state.renderStates[s.first] = s.second;
         // One bit per render state in 64-bit words: state 70 would be bit 6 of word 1.
         dirty.renderStateMask[s.first / 64] |= 1ull << (s.first % 64);
      }
      // Cleared so that a test can see which render states this call alone marked. The flags in
      // ctx->dirty are left as they are and go on collecting.
      ctx->dirty.renderStates = 0;
      Shim3D_ResolveBindings(&state, &dirty, ctx);
   }

   static constexpr uint32 kMasks[4] = { 15, 15, 15, 15 };
   uint32 cid = 0;
   Shim3DContext *ctx = nullptr;
   QEL3dContextState state;
   QEL3dContextDirty dirty;
};

TEST_F(ShimLegacy, BlendDescriptionsShareOneBackendObjectPerKey)
{
   VKRBlendState *off = Blend(0, 5, 6);
   EXPECT_EQ(off, Blend(0, 9, 3)) << "factors do not count while blending is off";
   VKRBlendState *on = Blend(1, 5, 6, 0, 2);
   EXPECT_NE(on, off);
   EXPECT_EQ(on, Blend(1, 5, 6, 0, 9)) << "without separate alpha the colour factors serve";
   // With separate alpha on, the factor 9 that was ignored a line earlier becomes part of the key.
   EXPECT_NE(on, Blend(1, 5, 6, 1, 9));
   const uint32 red[4] = { 1, 15, 15, 15 };
   EXPECT_NE(on, Blend(1, 5, 6, 0, 2, red));
   // Six requests and four objects: blending off, blending on, separate alpha and the narrower
   // mask. The other two were hits.
   EXPECT_EQ(4u, B().Count(SLOT(DefineBlendState)));
}

TEST_F(ShimLegacy, TheLeastRecentlyUsedBlendObjectMakesRoomAndLeavesItsContexts)
{
   // Made by resolving state rather than by Blend, so that the object is bound in ctx when the
   // cache evicts it.
   SetStates({ { QEL3dRS::BLENDENABLE, 1 }, { QEL3dRS::SRCBLEND, 5 } });
   VKRBlendState *first = ctx->blendState;
   ASSERT_NE(first, nullptr);
   for (uint32 i = 0; i < 512; i++) {
      // Spreads i over three 4-bit masks so that all 512 keys differ: i = 300, or 0x12C, gives 12,
      // 2 and 1.
      const uint32 masks[4] = { i & 15, (i >> 4) & 15, (i >> 8) & 15, 14 };
      Blend(1, 2, 1, 0, 2, masks);
   }
   // With the first object that makes 513 keys and one destruction, so the cache holds 512. The
   // first was never asked for again and is the oldest.
   ASSERT_EQ(1u, B().Count(SLOT(DestroyBlendState)));
   EXPECT_EQ(P(first), B().Last(SLOT(DestroyBlendState))->args[0]);
   EXPECT_EQ(ctx->blendState, nullptr) << "no context keeps a destroyed object";
   /* The next resolution looks it up again, without any blend state changed. */
   SetStates({ { QEL3dRS::ZENABLE, 0 } });
   EXPECT_NE(ctx->blendState, nullptr);
}

TEST_F(ShimLegacy, RenderStatesBecomeTheirFields)
{
   SetStates({ { QEL3dRS::BLENDCOLOR, 0x80FF0000 } });
   // The colour is packed with alpha in the top byte and red next: 0xFF gives 1.0 at index 0, and
   // 0x80 gives 128 / 255 at index 3.
   EXPECT_FLOAT_EQ(ctx->renderState.blendFactor[0], 1.0f);
   EXPECT_FLOAT_EQ(ctx->renderState.blendFactor[1], 0.0f);
   EXPECT_FLOAT_EQ(ctx->renderState.blendFactor[3], 128.0f / 255.0f);
   EXPECT_NE(ctx->dirty.flags & SHIM3D_DIRTY_BLEND_COLOR, 0u);

   // The bias is the negated ZBIAS, held at 16: 3 gives -3, but 20 gives -16. The slope term is
   // the same for both.
   const struct {
      uint32 zbias;
      float bias, slope;
   } biases[] = { { 3, -3.0f, -1.1f }, { 20, -16.0f, -1.1f } };
   for (const auto &b : biases) {
      SetStates({ { QEL3dRS::ZBIAS, b.zbias } });
      EXPECT_FLOAT_EQ(ctx->renderState.depthBias, b.bias) << b.zbias;
      EXPECT_FLOAT_EQ(ctx->renderState.slopeScaledDepthBias, b.slope) << b.zbias;
   }

   SetStates({ { QEL3dRS::LINEPATTERN, 0xAAAA0001 } });
   EXPECT_EQ(ctx->renderState.linePatternEnable, 1);
   // The high half of the word is the pattern and the low half the repeat count, which is stored
   // less one: 1 becomes 0.
   EXPECT_EQ(ctx->renderState.linePatternFactor, 0);
   EXPECT_EQ(ctx->renderState.linePattern, 0xAAAA);

   /* Back-face stencil follows the front one until two-sided stencil is on. */
   SetStates({ { QEL3dRS::STENCILFAIL, 3 }, { QEL3dRS::CCWSTENCILFAIL, 7 } });
   EXPECT_EQ(ctx->renderState.backStencilFail, 3);
   SetStates({ { QEL3dRS::STENCILENABLE2SIDED, 1 } });
   // The 7 was set by the call before and stayed in state. Marking the two-sided switch alone has
   // to bring it into the back-face field.
   EXPECT_EQ(ctx->renderState.backStencilFail, 7);

   // The expectation below holds only while this cap is 0, so the test stops here if it is not.
   ASSERT_EQ(Shim3DGlobal.caps.noAlphaTestInKey, 0);
   SetStates({ { QEL3dRS::ALPHAREF, 7 } });
   EXPECT_EQ(ctx->dirty.renderStates & SHIM3D_RS_BIT(SHIM3D_RS_ALPHA_REF), 0u)
      << "the alpha test is the pixel program's";
}

TEST_F(ShimLegacy, TextureOfSampler17BindsVertexSlot1)
{
   QELRenderOpsSurfaceDesc desc =
      FakeRenderOps_Surface2D(SVGA3D_A8R8G8B8, 8, 8, QELRenderOpsSurface_SVGA3D);
   desc.bindFlags = QELRENDEROPS_BIND_SHADER_RESOURCE;
   const uint32 sid = QELRenderOps_DefineSurface(QELRenderOps_GetTable(), &desc);
   ASSERT_NE(sid, SHIM3D_INVALID_ID);
   state.textureStages[17][QEL3dTS::BIND_TEXTURE] = sid;
   memset(&dirty, 0, sizeof dirty);
   // A change is marked at three levels: the texture-stage group, stage 17 within it, and the
   // state's own bit in that stage's mask.
   dirty.flags = QEL3D_DIRTY_TEXTURESTAGES | QEL3D_DIRTY_TEXTURE_STAGE(17);
   dirty.textureStageMask[17] = 1ull << QEL3dTS::BIND_TEXTURE;
   Shim3D_ResolveBindings(&state, &dirty, ctx);
   // Legacy samplers from 16 on belong to the vertex stage, so 17 is vertex slot 17 - 16 = 1.
   // Pixel slot 1, checked below, must stay empty.
   EXPECT_NE(ctx->shaderResources[SHIM3D_STAGE_VS][1], nullptr);
   EXPECT_NE(ctx->samplers[SHIM3D_STAGE_VS][1], nullptr);
   EXPECT_EQ(ctx->shaderResources[SHIM3D_STAGE_PS][1], nullptr);
   EXPECT_EQ(ctx->dirty.stages[SHIM3D_STAGE_VS].samplerMask, 1u << 1);
   QELRenderOps_DestroySurface(QELRenderOps_GetTable(), sid);
}

}  // namespace

/*
 * A legacy draw hands the backend a changed input layout, vertex buffers
 * or index buffer only when its declarations or range change them, so
 * that a run of draws that only set constants re-keys nothing.
 */
TEST_F(ShimLegacy, RepeatedDrawsHandOnOnlyWhatTheirDeclarationsChange)
{
   constexpr uint32 kDeclFloat4 = 3, kDeclColor = 4, kDeclUbyte4 = 5;
   constexpr uint32 kUsagePositionT = 9, kUsageColor = 10, kVertexSid = 5, kIndexSid = 6;
   auto decls = [&](uint32 stride, uint32 colorType) {
      std::vector<QELRenderOpsVertexDecl> d(2);
      memset(d.data(), 0, d.size() * sizeof d[0]);
      // Four floats fill bytes 0 to 15 and the colour bytes 16 to 19, which gives the stride of
      // 20. The stride of 24 used later only adds padding, so the layout stays the same.
      d[0] = { kDeclFloat4, 0, kUsagePositionT, 0, kVertexSid, 0, stride, 0, 0 };
      d[1] = { colorType, 0, kUsageColor, 0, kVertexSid, 16, stride, 0, 0 };
      return d;
   };
   auto range = [&](uint32 indexSid) {
      QELRenderOpsPrimitiveRange r = {};
      r.primType = 1;
      r.primitiveCount = 1;
      // ~0u stands for no index buffer.
      r.indexSid = indexSid;
      r.indexStride = 2;
      return r;
   };
   const uint32 input = SHIM3D_DIRTY_INPUT_LAYOUT | SHIM3D_DIRTY_INPUT_BUFFERS |
                        SHIM3D_DIRTY_INPUT_TOPOLOGY;
   struct Step {
      const char *name;
      uint32 stride, colorType, indexSid;
      uint32 handedOn; /* of the three input groups */
   };
   // The steps run in order on one context, and each expects only the difference from the step
   // before it. Inserting or moving one changes what its successor must hand on.
   const Step steps[] = {
      { "the first draw", 20, kDeclColor, ~0u, input },
      { "the same draw", 20, kDeclColor, ~0u, 0 },
      { "a new stride", 24, kDeclColor, ~0u, SHIM3D_DIRTY_INPUT_BUFFERS },
      { "a new colour type", 24, kDeclUbyte4, ~0u, SHIM3D_DIRTY_INPUT_LAYOUT },
      { "an index buffer", 24, kDeclUbyte4, kIndexSid,
        SHIM3D_DIRTY_INPUT_BUFFERS | SHIM3D_DIRTY_INPUT_LAYOUT },
      { "the same index buffer", 24, kDeclUbyte4, kIndexSid, 0 },
      { "no index buffer", 24, kDeclUbyte4, ~0u, SHIM3D_DIRTY_INPUT_BUFFERS },
   };
   /* Stage 0 passes the diffuse colour on; the first draw takes all the state. */
   enum : uint32 { kDisable = 1, kSelectArg1 = 2, kArgDiffuse = 3 };
   state.textureStages[0][QEL3dTS::COLOROP] = state.textureStages[0][QEL3dTS::ALPHAOP] = kSelectArg1;
   state.textureStages[0][QEL3dTS::COLORARG1] = kArgDiffuse;
   state.textureStages[0][QEL3dTS::ALPHAARG1] = kArgDiffuse;
   // A disabled stage ends the chain, so the stages after it do not matter.
   state.textureStages[1][QEL3dTS::COLOROP] = state.textureStages[1][QEL3dTS::ALPHAOP] = kDisable;
   QEL3dContext_MarkAllDirty(&dirty);
   for (const Step &step : steps) {
      const std::vector<QELRenderOpsVertexDecl> d = decls(step.stride, step.colorType);
      const QELRenderOpsPrimitiveRange r = range(step.indexSid);
      const size_t draws = B().drawDirty.size();
      Shim3D_DrawPrimitives(cid, &state, &dirty, (uint32)d.size(), d.data(), TRUE, nullptr, 1, &r,
                            0);
      // From the second draw on the device model reports no change, so whatever is handed on comes
      // from the declarations and the range.
      memset(&dirty, 0, sizeof dirty);
      // Fatal on failure, because drawDirty.back() would otherwise belong to an earlier draw.
      ASSERT_EQ(B().drawDirty.size(), draws + 1) << step.name;
      EXPECT_EQ(B().drawDirty.back().flags & input, step.handedOn) << step.name;
   }
}

namespace {

/*
 * With every host shader id taken by the guest's shaders, a legacy draw
 * that needs a new program takes the id of a cached program that no draw
 * of the moment uses, and draws.
 */
TEST_F(ShimLegacy, ProgramsWithoutAFreeIdEvictCachedOnes)
{
   constexpr uint32 kDeclFloat2 = 1, kDeclFloat4 = 3, kDeclColor = 4, kDeclUbyte4 = 5;
   constexpr uint32 kUsageTexCoord = 5, kUsagePositionT = 9, kUsageColor = 10, kVertexSid = 5;
   enum : uint32 { kDisable = 1, kSelectArg1 = 2, kArgDiffuse = 3 };
   state.textureStages[0][QEL3dTS::COLOROP] = state.textureStages[0][QEL3dTS::ALPHAOP] = kSelectArg1;
   state.textureStages[0][QEL3dTS::COLORARG1] = kArgDiffuse;
   state.textureStages[0][QEL3dTS::ALPHAARG1] = kArgDiffuse;
   state.textureStages[1][QEL3dTS::COLOROP] = state.textureStages[1][QEL3dTS::ALPHAOP] = kDisable;
   // Returns whether exactly one draw reached the backend. The third declaration is always filled
   // in, but it is passed only with texture set, which gives a vertex key of its own.
   auto draw = [&](uint32 colorType, bool texture = false) {
      QELRenderOpsVertexDecl d[3];
      memset(d, 0, sizeof d);
      d[0] = { kDeclFloat4, 0, kUsagePositionT, 0, kVertexSid, 0, 32, 0, 0 };
      d[1] = { colorType, 0, kUsageColor, 0, kVertexSid, 16, 32, 0, 0 };
      d[2] = { kDeclFloat2, 0, kUsageTexCoord, 0, kVertexSid, 24, 32, 0, 0 };
      QELRenderOpsPrimitiveRange r = {};
      r.primType = 1;
      r.primitiveCount = 1;
      r.indexSid = ~0u;
      r.indexStride = 2;
      // Everything is marked so that each draw resolves its state in full, whatever the draw
      // before it left.
      QEL3dContext_MarkAllDirty(&dirty);
      const size_t draws = B().drawDirty.size();
      Shim3D_DrawPrimitives(cid, &state, &dirty, texture ? 3 : 2, d, TRUE, nullptr, 1, &r, 0);
      memset(&dirty, 0, sizeof dirty);
      return B().drawDirty.size() == draws + 1;
   };
   ASSERT_TRUE(draw(kDeclColor));
   const uint32 defined = B().Count(SLOT(DefineShader));
   // After this two programs are cached and only the second belongs to the latest draw, so the
   // first is free to give up its id.
   ASSERT_TRUE(draw(kDeclUbyte4));
   ASSERT_GT(B().Count(SLOT(DefineShader)), defined) << "a second vertex key, a second program";
   std::vector<uint32> taken;
   // Takes ids until none is left, in place of a guest that holds them all.
   for (uint32 id = Shim3DContext_TryAllocShaderId(); id != SHIM3D_INVALID_ID;
        id = Shim3DContext_TryAllocShaderId()) {
      taken.push_back(id);
   }
   const uint32 destroyed = B().Count(SLOT(DestroyShader));
   const uint32 before = B().Count(SLOT(DefineShader));
   // The colour type is that of the first draw, but the texture coordinates make the key new, so
   // no cached program fits.
   EXPECT_TRUE(draw(kDeclColor, true));
   EXPECT_GT(B().Count(SLOT(DefineShader)), before) << "the draw needed no new program";
   EXPECT_GT(B().Count(SLOT(DestroyShader)), destroyed) << "no cached program gave its id";
   // The loop above took these ids by hand, so the test has to give them back itself.
   for (uint32 id : taken) {
      Shim3D_DestroyHostShader(id);
   }
}

}  // namespace
