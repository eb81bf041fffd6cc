/*
 * Defaults and dirty tracking of the legacy and DX context blocks.
 */
#include "public/qel3dContext.h"
#include "public/qel3dDXContext.h"
#include "public/svga3d_commands.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace {

// Checks the starting values of the legacy and DX context blocks and the bookkeeping of their
// dirty records. The default tests fill a block with a byte pattern, run the initializer and
// compare the fields with expected values, so a field the initializer skips shows up. The dirty
// tests mark everything, clear it, and then spoil single parts to see whether clearing accepts or
// asserts on them. F turns a float into its bit pattern, because render, stage and light values
// are compared as 32-bit words.
uint32 F(float f)
{
   return std::bit_cast<uint32>(f);
}

std::unique_ptr<QEL3dContextState> FreshLegacyState()
{
   auto state = std::make_unique<QEL3dContextState>();
   // make_unique zeroes the block, which would hide a zero default that the initializer forgets.
   // After this fill such a word reads 0x5a5a5a5a instead.
   std::memset(state.get(), 0x5a, sizeof *state);
   QEL3dContext_Init(state.get());
   return state;
}

/* Sets the entries of ids in expected to value. */
template <size_t N>
void Expect(uint32 (&expected)[N], std::initializer_list<uint32> ids, uint32 value)
{
   for (uint32 id : ids) {
      // A failed ASSERT returns from this helper only, so the calling test goes on with a partly
      // filled table. The check also keeps a bad id from writing past the array.
      ASSERT_LT(id, N);
      expected[id] = value;
   }
}

// A complete table of expected values is built first and then compared at every index, so a state
// that wrongly starts non-zero fails as well as one with a wrong default.
TEST(QEL3dContext, RenderStateDefaults)
{
   using namespace QEL3dRS;
   auto state = FreshLegacyState();
   /* Every render state not named here starts at 0. */
   uint32 expected[COUNT] = {};
   /* Switched on. */
   Expect(expected, { ZENABLE, ZWRITEENABLE, LIGHTINGENABLE, VERTEXMATERIALENABLE, LOCALVIEWER,
                      ZVISIBLE, LASTPIXEL, CLIPPING, MULTISAMPLEANTIALIAS }, 1);
   /* Masks and colours with every bit set. */
   Expect(expected, { STENCILMASK, STENCILWRITEMASK, TEXTUREFACTOR, BLENDCOLOR, MULTISAMPLEMASK },
          SVGA3D_INVALID_ID);
   /* All four channels of every target written. */
   Expect(expected, { COLORWRITEENABLE, COLORWRITEENABLE1, COLORWRITEENABLE2, COLORWRITEENABLE3 },
          15);
   /* Floats at 1.0, and the largest point size. */
   Expect(expected, { FOGEND, FOGDENSITY, POINTSIZE, POINTSIZEMIN, POINTSCALE_A, OUTPUTGAMMA,
                      LINEWIDTH }, F(1.0f));
   // Compared as bits: 64.0f is 0x42800000, and 1.0f above is 0x3f800000.
   Expect(expected, { POINTSIZEMAX }, F(64.0f));
   /* Alpha and both stencil faces compare with 8 and keep (1) on every outcome. */
   Expect(expected, { ALPHAFUNC, STENCILFUNC, CCWSTENCILFUNC }, 8);
   Expect(expected, { STENCILFAIL, STENCILZFAIL, STENCILPASS, CCWSTENCILFAIL, CCWSTENCILZFAIL,
                      CCWSTENCILPASS }, 1);
   /* Colour and alpha blending: source factor 2, destination factor 1, equation 1. */
   Expect(expected, { SRCBLEND, SRCBLENDALPHA }, 2);
   Expect(expected, { DSTBLEND, DSTBLENDALPHA, BLENDEQUATION, BLENDEQUATIONALPHA }, 1);
   /* The modes. */
   Expect(expected, { FOGMODE }, 0x01010003);
   Expect(expected, { FILLMODE }, 0x00020003);
   Expect(expected, { SHADEMODE, SPECULARMATERIALSOURCE }, 2);
   Expect(expected, { CULLMODE }, 3);
   Expect(expected, { ZFUNC }, 4);
   Expect(expected, { FRONTWINDING, COORDINATETYPE, DIFFUSEMATERIALSOURCE }, 1);
   for (uint32 id = 0; id < COUNT; id++) {
      EXPECT_EQ(state->renderStates[id], expected[id]) << "render state " << id;
   }
   /* Spot checks of the protocol numbering. */
   EXPECT_EQ(STENCILREF, 13u);
   EXPECT_EQ(WRAP0, 69u);
   EXPECT_EQ(MULTISAMPLEANTIALIAS, 85u);
}

TEST(QEL3dContext, TextureStageDefaults)
{
   using namespace QEL3dTS;
   auto state = FreshLegacyState();
   // The expected table is rebuilt for each stage because one entry, TEXCOORDINDEX, depends on the
   // stage number.
   for (uint32 stage = 0; stage < QEL3D_NUM_TEXTURE_STAGES; stage++) {
      /* Every stage state not named here starts at 0. */
      uint32 expected[COUNT] = {};
      Expect(expected, { BIND_TEXTURE, CONSTANT }, SVGA3D_INVALID_ID);
      Expect(expected, { COLOROP, ALPHAOP }, 1);
      Expect(expected, { COLORARG0, COLORARG1, COLORARG2, ALPHAARG0, ALPHAARG1, ALPHAARG2 }, 4);
      Expect(expected, { ADDRESSU, ADDRESSV, ADDRESSW }, 3);
      Expect(expected, { MAGFILTER, MINFILTER }, 2);
      Expect(expected, { TEXTURE_ANISOTROPIC_LEVEL }, 1);
      Expect(expected, { GAMMA, BUMPENVLSCALE }, F(1.0f));
      /* Each stage reads the texture coordinates of its own number. */
      expected[TEXCOORDINDEX] = stage;
      for (uint32 id = 0; id < COUNT; id++) {
         EXPECT_EQ(state->textureStages[stage][id], expected[id])
            << "stage " << stage << " state " << id;
      }
   }
   EXPECT_EQ(state->textureStages[5][TEXCOORDINDEX], 5u);
}

TEST(QEL3dContext, OtherDefaults)
{
   auto state = FreshLegacyState();
   for (const auto &m : state->transforms) {
      for (int i = 0; i < 16; i++) {
         // Each transform starts as the identity: in a 4x4 matrix stored as 16 floats the diagonal
         // lies at 0, 5, 10 and 15, the multiples of 5. Row or column order makes no difference
         // here.
         EXPECT_EQ(m[i], (i % 5 == 0) ? 1.0f : 0.0f) << "element " << i;
      }
   }
   for (const auto &rt : state->renderTargets) {
      EXPECT_EQ(rt.sid, SVGA3D_INVALID_ID);
      EXPECT_EQ(rt.face, 0u);
      EXPECT_EQ(rt.mip, 0u);
   }
   for (const auto &light : state->lights) {
      EXPECT_EQ(light.enabled, 0u);
      for (int w = 0; w < 29; w++) {
         // Two of the 29 words are not zero: word 0 holds the integer 1 and word 25 the bits of
         // 1.0f.
         uint32 expected = w == 0 ? 1 : w == 25 ? F(1.0f) : 0;
         EXPECT_EQ(light.data[w], expected) << "light word " << w;
      }
   }
   for (const auto &shader : state->shaders) {
      EXPECT_EQ(shader.id, SVGA3D_INVALID_ID);
      EXPECT_EQ(shader.length, 0u);
      EXPECT_EQ(shader.bytecode, nullptr);
   }
   for (const auto &stream : state->vertexStreams) {
      EXPECT_EQ(stream.sid, SVGA3D_INVALID_ID);
      EXPECT_EQ(stream.word1, 0u);
   }
   EXPECT_EQ(state->materialFace, 2u);
   EXPECT_EQ(state->material.shininess, 0.0f);
   EXPECT_EQ(state->viewport.w, 0u);
   EXPECT_EQ(state->zRange.max, 0.0f);
   // From here single elements at high indices are sampled instead of whole arrays; an initializer
   // that stopped early would leave the fill pattern in them.
   EXPECT_EQ(state->clipPlanes[5][3], 0.0f);
   EXPECT_EQ(state->shaderConsts[1].floats[255][3], 0.0f);
   EXPECT_EQ(state->shaderConsts[0].bools[15], 0u);
   EXPECT_EQ(state->vertexDecls.count, 0u);
   EXPECT_EQ(state->vertexDivisors.count, 0u);

   // The death test runs the call in a child process and looks for "ASSERT " in its error output,
   // so the test itself continues.
   EXPECT_DEATH(QEL3dContext_Init(nullptr), "ASSERT ");
}

// Tells whether no dirty mark is left. A constant range counts as empty only when first is greater
// than last, so { 0, 0 } means one dirty constant, and a zero-filled block is therefore not clean.
bool LegacyDirtyIsClean(const QEL3dContextDirty &d)
{
   if (d.flags != 0 || d.shaderMask != 0 || d.renderStateMask[0] != 0 ||
       d.renderStateMask[1] != 0) {
      return false;
   }
   for (const auto &mask : d.textureStageMask) {
      if (mask != 0) {
         return false;
      }
   }
   for (const auto &shader : d.shaderConstRanges) {
      for (const auto &range : shader) {
         if (range.first <= range.last) {
            return false;
         }
      }
   }
   return true;
}

TEST(QEL3dContext, MarkAllDirtyThenClear)
{
   QEL3dContextDirty dirty;
   // Starting from zero proves that the marks checked below come from MarkAllDirty.
   std::memset(&dirty, 0, sizeof dirty);
   QEL3dContext_MarkAllDirty(&dirty);

   EXPECT_EQ(dirty.flags, ~0ull);
   EXPECT_EQ(dirty.shaderMask, 0xff);
   EXPECT_EQ(dirty.renderStateMask[0], ~0ull);
   // The two words hold 64 + 35 = 99 marks. Comparing the whole word also checks that the bits
   // from 35 up stay clear.
   EXPECT_EQ(dirty.renderStateMask[1], (1ull << 35) - 1);
   for (const auto &mask : dirty.textureStageMask) {
      EXPECT_EQ(mask, (1ull << 33) - 1);
   }
   // Last index of each kind of constant, inclusive: 256 entries of the first kind and 16 of each
   // of the others.
   const uint32 last[3] = { 255, 15, 15 };
   for (const auto &shader : dirty.shaderConstRanges) {
      for (int kind = 0; kind < 3; kind++) {
         EXPECT_EQ(shader[kind].first, 0u);
         EXPECT_EQ(shader[kind].last, last[kind]);
      }
   }

   QEL3dContext_ClearDirty(&dirty);
   EXPECT_TRUE(LegacyDirtyIsClean(dirty));
   for (const auto &shader : dirty.shaderConstRanges) {
      for (int kind = 0; kind < 3; kind++) {
         // An empty range is stored as { last index, 0 }, not as zeros. Taking the minimum and
         // maximum with index 7 then gives { 7, 7 }, with no special case for the first mark.
         EXPECT_EQ(shader[kind].first, last[kind]);
         EXPECT_EQ(shader[kind].last, 0u);
      }
   }

   /* A clean block stays clean. */
   QEL3dContext_ClearDirty(&dirty);
   // The second clear starts with no flags set, so it also shows that empty ranges pass the checks
   // made on unflagged parts.
   EXPECT_TRUE(LegacyDirtyIsClean(dirty));
}

TEST(QEL3dContext, ShaderConstantsOfOneShader)
{
   QEL3dContextDirty dirty;
   // Marking and clearing is the way to a clean block here, since zeroed ranges would each count
   // as one dirty constant.
   QEL3dContext_MarkAllDirty(&dirty);
   QEL3dContext_ClearDirty(&dirty);

   QEL3dContext_MarkShaderConstsDirty(&dirty, 1);
   EXPECT_EQ(dirty.flags, uint64(QEL3D_DIRTY_SHADERCONSTS));
   EXPECT_EQ(dirty.shaderConstRanges[1][QEL3D_CONST_FLOAT].last, 255u);
   // Shader 0 must keep its empty range, first above last, when only shader 1 is marked.
   EXPECT_GT(dirty.shaderConstRanges[0][QEL3D_CONST_FLOAT].first,
             dirty.shaderConstRanges[0][QEL3D_CONST_FLOAT].last);
   QEL3dContext_ClearDirty(&dirty);
   EXPECT_TRUE(LegacyDirtyIsClean(dirty));

   // Shader indices 0 and 1 are valid; 2 is the first one refused.
   EXPECT_DEATH(QEL3dContext_MarkShaderConstsDirty(&dirty, 2), "ASSERT ");
}

// Clearing works by flag: a part whose flag is set is reset, and a part whose flag is not set must
// already be clean. Otherwise a mark was made without its flag, and the clear asserts instead of
// losing it silently.
TEST(QEL3dContext, ClearChecksTheUnflaggedParts)
{
   struct Case {
      const char *name;
      void (*spoil)(QEL3dContextDirty *);
   } cases[] = {
      { "render-state mask without its flag",
        [](QEL3dContextDirty *d) { d->renderStateMask[1] = 4; } },
      { "texture-stage mask without its flag",
        [](QEL3dContextDirty *d) { d->textureStageMask[31] = 1; } },
      { "constant range without its flag",
        [](QEL3dContextDirty *d) { d->shaderConstRanges[0][2] = { 3, 3 }; } },
   };
   for (const Case &c : cases) {
      QEL3dContextDirty dirty;
      QEL3dContext_MarkAllDirty(&dirty);
      QEL3dContext_ClearDirty(&dirty);
      c.spoil(&dirty);
      // Some flag is set, but none that covers the spoiled part, so the clear has work to do and
      // still has to notice the stray mark.
      dirty.flags = QEL3D_DIRTY_VIEWPORT;
      EXPECT_DEATH(QEL3dContext_ClearDirty(&dirty), "ASSERT ") << c.name;
   }

   /* With their flags the same parts are cleared. */
   QEL3dContextDirty dirty;
   QEL3dContext_MarkAllDirty(&dirty);
   QEL3dContext_ClearDirty(&dirty);
   dirty.renderStateMask[1] = 4;
   dirty.textureStageMask[31] = 1;
   // A range of exactly one constant, index 3, the smallest that is not empty.
   dirty.shaderConstRanges[0][2] = { 3, 3 };
   dirty.flags = QEL3D_DIRTY_RENDERSTATES | QEL3D_DIRTY_TEXTURESTAGES |
                 QEL3D_DIRTY_SHADERCONSTS;
   QEL3dContext_ClearDirty(&dirty);
   EXPECT_TRUE(LegacyDirtyIsClean(dirty));
}

std::unique_ptr<QEL3dDXContextState> FreshDXState()
{
   auto state = std::make_unique<QEL3dDXContextState>();
   std::memset(state.get(), 0x5a, sizeof *state);
   QEL3dDXContext_InitState(state.get());
   return state;
}

// Object ids start as SVGA3D_INVALID_ID, while offsets, sizes, counts, strides and pointers start
// at zero. Both kinds differ from the fill pattern, so a skipped field fails either way.
TEST(QEL3dDXContext, EveryIdStartsAllOnes)
{
   auto s = FreshDXState();
   for (const auto &stage : s->stages) {
      EXPECT_EQ(stage.shaderId, SVGA3D_INVALID_ID);
      for (const auto &cb : stage.constantBuffers) {
         EXPECT_EQ(cb.sid, SVGA3D_INVALID_ID);
         EXPECT_EQ(cb.offset, 0u);
         EXPECT_EQ(cb.size, 0u);
      }
      for (uint32 id : stage.shaderResources) {
         EXPECT_EQ(id, SVGA3D_INVALID_ID);
      }
      for (uint32 id : stage.samplers) {
         EXPECT_EQ(id, SVGA3D_INVALID_ID);
      }
      EXPECT_EQ(stage.shaderLength, 0u);
      EXPECT_EQ(stage.shaderBytecode, nullptr);
      EXPECT_EQ(stage.interfaceCount, 0u);
      EXPECT_EQ(stage.interfaceClassIds[252], 0u);
      EXPECT_EQ(stage.interfaceInstanceData[0], 0u);
   }
   EXPECT_EQ(s->elementLayout, SVGA3D_INVALID_ID);
   for (const auto &vb : s->vertexBuffers) {
      EXPECT_EQ(vb.sid, SVGA3D_INVALID_ID);
      EXPECT_EQ(vb.stride, 0u);
   }
   EXPECT_EQ(s->indexBuffer.sid, SVGA3D_INVALID_ID);
   EXPECT_EQ(s->indexBuffer.bytesPerIndex, 0u);
   EXPECT_EQ(s->indexBuffer.format, 0u);
   EXPECT_EQ(s->topology, 0u);
   EXPECT_EQ(s->blendState.id, SVGA3D_INVALID_ID);
   EXPECT_EQ(s->blendState.sampleMask, 0u);
   EXPECT_EQ(s->depthStencilState.id, SVGA3D_INVALID_ID);
   EXPECT_EQ(s->depthStencilState.stencilRef, 0u);
   EXPECT_EQ(s->rasterizerState, SVGA3D_INVALID_ID);
   EXPECT_EQ(s->depthStencilView, SVGA3D_INVALID_ID);
   for (uint32 id : s->renderTargetViews) {
      EXPECT_EQ(id, SVGA3D_INVALID_ID);
   }
   for (uint32 id : s->uaViews) {
      EXPECT_EQ(id, SVGA3D_INVALID_ID);
   }
   // An index rather than an id, yet it too starts with all bits set, unlike the other plain
   // numbers in the block.
   EXPECT_EQ(s->uaViewStartIndex, SVGA3D_INVALID_ID);
   for (uint32 id : s->csUAViews) {
      EXPECT_EQ(id, SVGA3D_INVALID_ID);
   }
   for (uint32 id : s->soTargets) {
      EXPECT_EQ(id, SVGA3D_INVALID_ID);
   }
   EXPECT_EQ(s->streamOutput, SVGA3D_INVALID_ID);
   EXPECT_EQ(s->viewportCount, 0);
   EXPECT_EQ(s->scissorCount, 0);
   EXPECT_EQ(s->viewports[15].maxDepth, 0.0f);
   EXPECT_EQ(s->scissorRects[15].bottom, 0u);
   EXPECT_EQ(s->predication.queryId, SVGA3D_INVALID_ID);
   EXPECT_EQ(s->predication.value, 0u);

   // Null is accepted here and the call simply has to return, whereas the legacy initializer
   // asserts on it.
   QEL3dDXContext_InitState(nullptr);
}

// This record has masks and counts but no ranges, so all zeros is its clean state, and the tests
// below can start from an empty initializer.
bool DXDirtyIsClean(const QEL3dDXContextDirty &d)
{
   if (d.flags != 0 || d.shaderStages || d.interfaceStages || d.constantBufferStages ||
       d.samplerStages || d.shaderResourceStages || d.vertexBufferCount ||
       d.renderTargetCount || d.viewportCount || d.scissorCount || d.uaViewCount ||
       d.csUAViewCount) {
      return false;
   }
   for (const auto &s : d.stages) {
      if (s.constantBufferMask || s.constantBufferOffsetMask || s.samplerMask ||
          s.shaderResourceMask[0] || s.shaderResourceMask[1]) {
         return false;
      }
   }
   return true;
}

TEST(QEL3dDXContext, MarkAllDirtyThenClear)
{
   QEL3dDXContextDirty d;
   std::memset(&d, 0, sizeof d);
   QEL3dDXContext_MarkAllDirty(&d);
   // The low 18 bits, one per flag; 0x3f below likewise stands for six shader stages.
   EXPECT_EQ(d.flags, 0x0003ffffu);
   EXPECT_EQ(d.shaderStages, 0x3f);
   EXPECT_EQ(d.interfaceStages, 0x3f);
   EXPECT_EQ(d.constantBufferStages, 0x3f);
   EXPECT_EQ(d.samplerStages, 0x3f);
   EXPECT_EQ(d.shaderResourceStages, 0x3f);
   EXPECT_EQ(d.vertexBufferCount, 32);
   EXPECT_EQ(d.renderTargetCount, 8);
   EXPECT_EQ(d.viewportCount, 16);
   EXPECT_EQ(d.scissorCount, 16);
   EXPECT_EQ(d.uaViewCount, 64);
   EXPECT_EQ(d.csUAViewCount, 64);
   for (const auto &s : d.stages) {
      EXPECT_EQ(s.constantBufferMask, 0xffff);
      EXPECT_EQ(s.constantBufferOffsetMask, 0xffff);
      EXPECT_EQ(s.samplerMask, 0xffff);
      EXPECT_EQ(s.shaderResourceMask[0], ~0ull);
      EXPECT_EQ(s.shaderResourceMask[1], ~0ull);
   }
   QEL3dDXContext_ClearDirty(&d);
   EXPECT_TRUE(DXDirtyIsClean(d));
}

// The check on stage records is coarser than the legacy one. Any one of these four flags lets the
// clear reset the masks of every stage, even of another kind: a sampler mask is cleared under the
// constant-buffer flag alone.
TEST(QEL3dDXContext, StageRecordsNeedAPerStageFlag)
{
   for (uint32 flag : { QEL3DDX_DIRTY_CONSTANT_BUFFERS, QEL3DDX_DIRTY_SHADER_RESOURCES,
                        QEL3DDX_DIRTY_SAMPLERS, QEL3DDX_DIRTY_SHADER_INTERFACES }) {
      QEL3dDXContextDirty d = {};
      d.flags = flag;
      d.stages[3].samplerMask = 1;
      // The topmost bit of the second word, 64 + 63 = 127, in a different stage from the sampler
      // mark, so the reset must cover whole stages and both words.
      d.stages[5].shaderResourceMask[1] = 1ull << 63;
      QEL3dDXContext_ClearDirty(&d);
      EXPECT_TRUE(DXDirtyIsClean(d)) << "flag " << flag;
   }
   // None of these flags covers the stage records, so a single leftover mask bit must assert. The
   // value 0 shows that the check is made even when nothing is flagged.
   for (uint32 flag : { 0u, uint32(QEL3DDX_DIRTY_SHADERS), uint32(QEL3DDX_DIRTY_VIEWPORTS),
                        uint32(QEL3DDX_DIRTY_CS_UAVIEWS) }) {
      QEL3dDXContextDirty d = {};
      d.flags = flag;
      d.stages[2].constantBufferOffsetMask = 2;
      EXPECT_DEATH(QEL3dDXContext_ClearDirty(&d), "ASSERT ") << "flag " << flag;
   }
}

}  // namespace
