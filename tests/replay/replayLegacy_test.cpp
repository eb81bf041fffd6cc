/*
 * The legacy 3D device model through the replay's handlers, over the test
 * renderer: contexts and their render-side life, shaders and their
 * bindings, the state commands' rules, surface bindings, and the unload
 * and reload around a backend switch.
 */
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaContextCmd.h"
#include "tests/replay/dxCmdTestEnv.h"
#include "tools/session/legacyRecords.h"

namespace {

using namespace dxtest;
using namespace legacyrec;
using legacyrec::kVertex;
using legacyrec::kPixel;

enum : uint32 { kSlotLegacyDefineShader = 34, kSlotLegacyDestroyShader = 35,
                kSlotDrawPrimitives = 37, kSlotClear = 38 };

constexpr uint32 kTarget = 40, kTexture = 41, kPlain = 42, kVB = 43;

// Drives the legacy handlers with hand-built payloads and compares three views of the result: the
// guest-side objects, the state block kept for the renderer, and the test renderer's own counts.
class LegacyTest : public DXCmdTest {
protected:
   // Common start of the tests: context 1 and three surfaces that differ in what they may be bound
   // as. kTarget can be a render target and a texture, kTexture a texture, kPlain neither. An
   // ASSERT that fails here leaves Begin but not the calling test.
   void Begin()
   {
      Start();
      ASSERT_EQ(Run(ReplayFifo_CmdDefineContext, Words({ 1 })), kDone);
      ASSERT_EQ(Surface(kTarget, SVGA3D_A8R8G8B8, SVGA3D_SURFACE_BIND_RENDER_TARGET |
                                                    SVGA3D_SURFACE_BIND_SHADER_RESOURCE),
                kDone);
      ASSERT_EQ(Surface(kTexture, SVGA3D_A8R8G8B8, SVGA3D_SURFACE_BIND_SHADER_RESOURCE), kDone);
      ASSERT_EQ(Surface(kPlain, SVGA3D_A8R8G8B8, 0), kDone);
   }

   // One mip level and one array element, so that mip 1 is out of range in the tests below. The
   // fields not set here stay zero.
   uint32 Surface(uint32 sid, uint32 format, uint64 flags, SVGA3dExtent size = { 16, 16, 1 })
   {
      QELReplayDefineGBSurfaceV4Cmd cmd = {};
      cmd.v3.sid = sid;
      cmd.v3.surfaceFlags = flags;
      cmd.v3.format = format;
      cmd.v3.numMipLevels = 1;
      cmd.v3.size = size;
      cmd.v3.arraySize = 1;
      return Run(ReplayFifo_CmdDefineGBSurface_v4, Raw(cmd));
   }

   static QSVGA3dContext *Context(uint32 cid) { return QSVGA3d_LookupContext(cid); }

   uint32 DefineVS(uint32 cid, uint32 shid)
   {
      return Run(ReplayFifo_CmdDefineShader, legacyrec::DefineShader(cid, shid, kVertex, PassThroughVS()));
   }
};


// Follows one context through both sides: defining it creates a renderer context, destroying it
// removes both. The two load counts, SVGA_ContextsLoaded and the renderer's own, have to move
// together.
TEST_F(LegacyTest, ContextsLiveInTheRendererFromDefineToDestroy)
{
   Begin();
   QSVGA3dContext *c = Context(1);
   ASSERT_NE(c, nullptr);
   EXPECT_NE(c->renderId, SVGA3D_INVALID_ID);
   EXPECT_EQ(SVGA_ContextsLoaded(), 1u);
   EXPECT_EQ(TestRenderer_LiveContexts(), 1u);
   EXPECT_EQ(c->shaderId[kVertex], SVGA3D_INVALID_ID);
   EXPECT_EQ(c->state.renderStates[QEL3dRS::ZENABLE], 1u) << "state starts at the defaults";

   EXPECT_EQ(Run(ReplayFifo_CmdDestroyContext, Words({ 1 })), kDone);
   EXPECT_EQ(Context(1), nullptr);
   EXPECT_EQ(TestRenderer_LiveContexts(), 0u);
   EXPECT_EQ(SVGA_ContextsLoaded(), 0u);
}

// The payloads break different rules: a new cid must be unused and may not be 4096 or all-ones,
// and a state command needs a defined context and its full length. The viewport takes five words,
// the cid and a rectangle, and the short case sends four.
TEST_F(LegacyTest, RefusedContextCommandsEnterNothing)
{
   Begin();
   const struct {
      const char *name;
      uint32 (*handler)(const void *, uint32);
      Bytes payload;
   } refused[] = {
      { "define of a cid that exists", ReplayFifo_CmdDefineContext, Words({ 1 }) },
      { "define of cid 4096", ReplayFifo_CmdDefineContext, Words({ 4096 }) },
      { "define of cid all-ones", ReplayFifo_CmdDefineContext, Words({ SVGA3D_INVALID_ID }) },
      { "define without a cid", ReplayFifo_CmdDefineContext, Bytes{} },
      { "destroy of a missing cid", ReplayFifo_CmdDestroyContext, Words({ 2 }) },
      { "state command of a missing cid", ReplayFifo_CmdSetViewport, legacyrec::RectCmd(2, 0, 0, 8, 8) },
      { "state command too short", ReplayFifo_CmdSetViewport, Words({ 1, 0, 0, 8 }) },
   };
   for (const auto &r : refused) {
      EXPECT_EQ(Run(r.handler, r.payload), kFailed) << r.name;
   }
   // The one entry is the context of Begin, so neither the refused defines nor the refused destroy
   // changed the table.
   EXPECT_EQ(QSVGA3d_GetState()->contexts.liveEntries, 1u);
   EXPECT_EQ(TestRenderer_LiveContexts(), 1u);
}

// The table holds 256 contexts at once, whatever their cids. Context 1 from Begin and 2 to 256
// fill it, and cid 300 is accepted further down, so its first refusal is due to the count.
TEST_F(LegacyTest, TheTwoHundredFiftySeventhContextIsRefused)
{
   Begin();
   for (uint32 cid = 2; cid <= 256; cid++) {
      ASSERT_EQ(Run(ReplayFifo_CmdDefineContext, Words({ cid })), kDone) << cid;
   }
   EXPECT_EQ(Run(ReplayFifo_CmdDefineContext, Words({ 300 })), kFailed);
   EXPECT_EQ(QSVGA3d_GetState()->contexts.liveEntries, 256u);
   /* A freed entry takes a new context again. */
   EXPECT_EQ(Run(ReplayFifo_CmdDestroyContext, Words({ 7 })), kDone);
   EXPECT_EQ(Run(ReplayFifo_CmdDefineContext, Words({ 300 })), kDone);
}

// Follows a vertex shader from definition through binding to destruction. The definition already
// loads it into the renderer under its shid; binding then enters its id, length and code into the
// context's state.
TEST_F(LegacyTest, ShadersLoadIntoTheirContextAndBindByGuestId)
{
   Begin();
   ASSERT_EQ(DefineVS(1, 7), kDone);
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotLegacyDefineShader), 1u);
   QSVGA3dShader *shader = QSVGA3d_LookupShader(7, kVertex, 1);
   ASSERT_NE(shader, nullptr);
   EXPECT_EQ(shader->renderId, 7u);
   EXPECT_EQ(shader->loadedCid, 1u);
   EXPECT_EQ(SVGA_ShaderUsageBytes(), (int32)(PassThroughVS().size() * 4));

   QSVGA3dContext *c = Context(1);
   // Cleared so that the dirty bits checked below can come from SetShader alone.
   QEL3dContext_ClearDirty(&c->dirty);
   ASSERT_EQ(Run(ReplayFifo_CmdSetShader, legacyrec::SetShader(1, kVertex, 7)), kDone);
   EXPECT_EQ(c->shaderId[kVertex], 7u);
   EXPECT_EQ(c->state.shaders[0].id, 7u);
   EXPECT_EQ(c->state.shaders[0].length, shader->size);
   EXPECT_EQ(c->state.shaders[0].bytecode, shader->bytecode);
   EXPECT_NE(c->dirty.flags & QEL3D_DIRTY_SHADERS, 0u);
   // One bit per shader type; bit 0 is the vertex shader, matching shaders[0].
   EXPECT_EQ(c->dirty.shaderMask, 1u);

   /* All-ones unbinds without a lookup; the shader stays. */
   ASSERT_EQ(Run(ReplayFifo_CmdSetShader, legacyrec::SetShader(1, kVertex, SVGA3D_INVALID_ID)), kDone);
   EXPECT_EQ(c->state.shaders[0].id, SVGA3D_INVALID_ID);
   EXPECT_EQ(c->state.shaders[0].length, 0u);

   /* Destroying a bound shader clears every binding of it. */
   ASSERT_EQ(Run(ReplayFifo_CmdSetShader, legacyrec::SetShader(1, kVertex, 7)), kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdDestroyShader, Words({ 1, 7, kVertex })), kDone);
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotLegacyDestroyShader), 1u);
   EXPECT_EQ(c->shaderId[kVertex], SVGA3D_INVALID_ID);
   EXPECT_EQ(c->state.shaders[0].id, SVGA3D_INVALID_ID);
   // Both the usage count and the pool must return to zero, which shows that the program text was
   // released with the shader.
   EXPECT_EQ(SVGA_ShaderUsageBytes(), 0);
   EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_SVGAShaderText), 0u);
}

// A refused definition must leave no entry and no program text behind, also when the refusal comes
// from the contents of the code.
TEST_F(LegacyTest, ShaderDefinitionsBreakingARuleAreGuestErrors)
{
   Begin();
   // 262148 bytes are 65537 words, one more than 256 KiB holds.
   std::vector<uint32> big(262148 / 4, 0);
   big[0] = 0xFFFE0200;
   std::vector<uint32> garbage = { 0xFFFE0200, 0x7FFF1234, 0x0000FFFF };
   const struct {
      const char *name;
      Bytes payload;
   } refused[] = {
      { "no code", legacyrec::DefineShader(1, 1, kVertex, {}) },
      { "type 3", legacyrec::DefineShader(1, 1, 3, PassThroughVS()) },
      { "type 16", legacyrec::DefineShader(1, 1, 16, PassThroughVS()) },
      { "a pixel program as vertex", legacyrec::DefineShader(1, 1, kVertex, ConstantPS()) },
      { "a program that does not parse", legacyrec::DefineShader(1, 1, kVertex, garbage) },
      { "more than 256 KiB", legacyrec::DefineShader(1, 1, kVertex, big) },
      { "shid beyond the key", legacyrec::DefineShader(1, 0x10000, kVertex, PassThroughVS()) },
      { "shid all-ones", legacyrec::DefineShader(1, SVGA3D_INVALID_ID, kVertex, PassThroughVS()) },
      { "missing context", legacyrec::DefineShader(2, 1, kVertex, PassThroughVS()) },
      { "head only", Words({ 1, 1 }) },
   };
   for (const auto &r : refused) {
      EXPECT_EQ(Run(ReplayFifo_CmdDefineShader, r.payload), kFailed) << r.name;
   }
   EXPECT_EQ(QSVGA3d_GetState()->shaders.liveEntries, 0u);
   EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_SVGAShaderText), 0u);

   /* A tail that is not a whole word is dropped. */
   Bytes ragged = Cat(legacyrec::DefineShader(1, 3, kVertex, PassThroughVS()), Bytes{ 0xAB, 0xCD });
   // The two extra bytes must not count towards the size, which stays at the whole words of the
   // program.
   ASSERT_EQ(Run(ReplayFifo_CmdDefineShader, ragged), kDone);
   EXPECT_EQ(QSVGA3d_LookupShader(3, kVertex, 1)->size, PassThroughVS().size() * 4);
   EXPECT_EQ(Run(ReplayFifo_CmdDefineShader, legacyrec::DefineShader(1, 3, kVertex, PassThroughVS())),
             kFailed) << "a second definition of the key";
   /* One shid serves a vertex and a pixel shader side by side. */
   EXPECT_EQ(Run(ReplayFifo_CmdDefineShader, legacyrec::DefineShader(1, 3, kPixel, ConstantPS())), kDone);
}

// The type is checked for an unbind too, so type 16 is refused even with the all-ones id. Shader 7
// exists as a vertex shader, which does not help a lookup with the pixel type.
TEST_F(LegacyTest, SetShaderTakesVertexAndPixelTypesOnly)
{
   Begin();
   ASSERT_EQ(DefineVS(1, 7), kDone);
   EXPECT_EQ(Run(ReplayFifo_CmdSetShader, legacyrec::SetShader(1, 3, 7)), kFailed);
   EXPECT_EQ(Run(ReplayFifo_CmdSetShader, legacyrec::SetShader(1, 16, SVGA3D_INVALID_ID)), kFailed);
   EXPECT_EQ(Run(ReplayFifo_CmdSetShader, legacyrec::SetShader(1, kPixel, 7)), kFailed)
      << "no pixel shader 7";
   EXPECT_EQ(Run(ReplayFifo_CmdSetShader, legacyrec::SetShader(2, kVertex, 7)), kFailed);
   EXPECT_EQ(Context(1)->shaderId[kVertex], SVGA3D_INVALID_ID);
}

// A bad pair is skipped and the command still succeeds, unlike SetTextureState, which returns
// failure. Of the six pairs here just two may take effect: state 27 with 63 and the line width.
// State 0, state 99, value 64 for state 27 and cull mode 5 are passed over.
TEST_F(LegacyTest, RenderStatesOutOfTheirBoundsAreSkipped)
{
   Begin();
   QSVGA3dContext *c = Context(1);
   QEL3dContext_ClearDirty(&c->dirty);
   // State 27 is CLIPPLANEENABLE. The value 5 differs from both values in the pairs, so the 63
   // below must have been written by the command.
   c->state.renderStates[QEL3dRS::CLIPPLANEENABLE] = 5;
   /* Refused pairs are reported (the report's policy here raises the panic), not failed. */
   Bytes pairs = SetRenderStates(1, { { 0, 5 }, { 27, 64 }, { 27, 63 }, { 99, 0 },
                                      { QEL3dRS::CULLMODE, 5 }, { QEL3dRS::LINEWIDTH, F(3) } });
   // The refused pairs leave a panic action pending, so the handler is called directly here and
   // the action is dropped on the next line.
   ASSERT_EQ(ReplayFifo_CmdSetRenderState(pairs.data(), (uint32)pairs.size()), kDone);
   QELThread_TakeSVGAActions();
   EXPECT_EQ(c->state.renderStates[QEL3dRS::CLIPPLANEENABLE], 63u);
   EXPECT_EQ(c->state.renderStates[QEL3dRS::CULLMODE], 3u) << "cull mode 5 is refused";
   EXPECT_EQ(c->state.renderStates[QEL3dRS::LINEWIDTH], F(3));
   EXPECT_NE(c->dirty.flags & QEL3D_DIRTY_RENDERSTATES, 0u);
   // The masks hold one bit per state, 64 to a word. Exact equality also shows that no refused
   // state was marked for sending.
   EXPECT_EQ(c->dirty.renderStateMask[0], 1ull << 27);
   EXPECT_EQ(c->dirty.renderStateMask[1], 1ull << (QEL3dRS::LINEWIDTH - 64));
   /* A length of 15 carries one pair. */
   Bytes fifteen = SetRenderStates(1, { { QEL3dRS::ZENABLE, 0 } });
   fifteen.push_back(0xFF);
   fifteen.push_back(0xFF);
   fifteen.push_back(0xFF);
   EXPECT_EQ(Run(ReplayFifo_CmdSetRenderState, fifteen), kDone);
   EXPECT_EQ(c->state.renderStates[QEL3dRS::ZENABLE], 0u);
}

// The middle entry names stage 32 and is refused, but the entry after it is still applied: the
// handler goes on through the list and returns the failure at the end.
TEST_F(LegacyTest, TextureStatesApplyTheGoodEntriesAndFailTheCommand)
{
   Begin();
   QSVGA3dContext *c = Context(1);
   EXPECT_EQ(Run(ReplayFifo_CmdSetTextureState,
                 SetTextureStates(1, { { 0, QEL3dTS::COLOROP, 4 },
                                       { 32, QEL3dTS::COLOROP, 4 },
                                       { 1, QEL3dTS::ADDRESSU, 2 } })),
             kFailed);
   EXPECT_EQ(c->state.textureStages[0][QEL3dTS::COLOROP], 4u);
   EXPECT_EQ(c->state.textureStages[1][QEL3dTS::ADDRESSU], 2u);

   // Each of these is sent as a single entry, so the result is that entry's alone. For COLOROP 27
   // is the bound itself and already too large.
   const struct {
      const char *name;
      TextureState entry;
   } refused[] = {
      { "value at its bound", { 0, QEL3dTS::COLOROP, 27 } },
      { "name 0", { 0, 0, 0 } },
      { "name 33", { 0, 33, 0 } },
      { "a missing surface", { 0, QEL3dTS::BIND_TEXTURE, 99 } },
      { "a surface that cannot be sampled", { 0, QEL3dTS::BIND_TEXTURE, kPlain } },
   };
   for (const auto &r : refused) {
      EXPECT_EQ(Run(ReplayFifo_CmdSetTextureState, SetTextureStates(1, { r.entry })), kFailed)
         << r.name;
   }
   if (!QSVGA3d_GetDeviceCaps()->rendererCaps.tsColorKey) {
      EXPECT_EQ(Run(ReplayFifo_CmdSetTextureState,
                    SetTextureStates(1, { { 0, QEL3dTS::COLOR_KEY_ENABLE, 1 } })),
                kFailed) << "colour-key names need TS_COLOR_KEY";
   }

   QEL3dContext_ClearDirty(&c->dirty);
   ASSERT_EQ(Run(ReplayFifo_CmdSetTextureState,
                 SetTextureStates(1, { { 3, QEL3dTS::BIND_TEXTURE, kTexture } })),
             kDone);
   // The guest's id and the renderer's id are kept apart: textureSid stores the surface id, the
   // state block the surface's render id.
   EXPECT_EQ(c->textureSid[3], kTexture);
   EXPECT_EQ(c->state.textureStages[3][QEL3dTS::BIND_TEXTURE],
             QSVGASurface_Find(kTexture)->renderId);
   EXPECT_EQ(c->dirty.textureStageMask[3], 1ull << QEL3dTS::BIND_TEXTURE);
   EXPECT_NE(c->dirty.flags & QEL3D_DIRTY_TEXTURE_STAGE(3), 0u);
}

// Twenty registers from 250 on would run past the file of 256, so the command is cut to 250 to 255
// and succeeds. The first register itself has to be in range, or the command fails.
TEST_F(LegacyTest, ShaderConstantsStayInsideTheirFiles)
{
   Begin();
   QSVGA3dContext *c = Context(1);
   QEL3dContext_ClearDirty(&c->dirty);
   std::vector<float> twenty(20 * 4);
   for (size_t i = 0; i < twenty.size(); i++) {
      twenty[i] = (float)i;
   }
   ASSERT_EQ(Run(ReplayFifo_CmdSetShaderConst, SetShaderConstF(1, 250, kPixel, twenty)), kDone);
   // Register 255 is the sixth written, and its last component is value 5 * 4 + 3, which is 23.
   EXPECT_EQ(c->state.shaderConsts[1].floats[255][3], 23.0f);
   EXPECT_EQ(c->dirty.shaderConstRanges[1][kConstFloat].first, 250u);
   EXPECT_EQ(c->dirty.shaderConstRanges[1][kConstFloat].last, 255u);

   Bytes boolean = Cat(Words({ 1, 3, kVertex, kConstBool }), Words({ 0x10000, 0, 0, 0 }));
   // Preset to 1, so the zero below shows a write. 0x10000 has nothing in its low 16 bits and
   // therefore counts as false.
   c->state.shaderConsts[0].bools[3] = 1;
   ASSERT_EQ(Run(ReplayFifo_CmdSetShaderConst, boolean), kDone);
   EXPECT_EQ(c->state.shaderConsts[0].bools[3], 0u) << "only the low 16 bits count";

   /* Fewer than 16 value bytes: nothing changes, also at register 0. */
   QEL3dContext_ClearDirty(&c->dirty);
   ASSERT_EQ(Run(ReplayFifo_CmdSetShaderConst,
                 Cat(Words({ 1, 0, kVertex, kConstFloat }), Words({ F(9), F(9), F(9) }))),
             kDone);
   EXPECT_EQ(c->dirty.flags, 0u);
   EXPECT_EQ(c->state.shaderConsts[0].floats[0][0], 0.0f);

   // 256 and 16 are the first registers past the float and integer files.
   const struct {
      const char *name;
      Bytes payload;
   } refused[] = {
      { "const type 3", Words({ 1, 0, kVertex, 3, 0, 0, 0, 0 }) },
      { "float register 256", Words({ 1, 256, kVertex, kConstFloat, 0, 0, 0, 0 }) },
      { "integer register 16", Words({ 1, 16, kVertex, kConstInt, 0, 0, 0, 0 }) },
      { "shader type 3", Words({ 1, 0, 3, kConstFloat, 0, 0, 0, 0 }) },
   };
   for (const auto &r : refused) {
      EXPECT_EQ(Run(ReplayFifo_CmdSetShaderConst, r.payload), kFailed) << r.name;
   }
}

// Light 7 and light type 3 are accepted to show the other side of the limits: light 8 and type 5
// are refused.
TEST_F(LegacyTest, IndexedStateCommandsRefuseTheirOutOfRangeIndexes)
{
   Begin();
   std::vector<uint32> light(29, 0);
   light[0] = 3;
   Bytes goodLight = Cat(Words({ 1, 7 }), Words({}));
   // The light is 29 words behind the cid and the index, with its type in the first word.
   hostrec::Append(&goodLight, light.data(), light.size() * 4);
   EXPECT_EQ(Run(ReplayFifo_CmdSetLightData, goodLight), kDone);
   EXPECT_EQ(Context(1)->state.lights[7].data[0], 3u);
   // Index 0 is valid, so this payload can fail on the light type alone.
   light[0] = 5;
   Bytes badType = Words({ 1, 0 });
   hostrec::Append(&badType, light.data(), light.size() * 4);

   float m[16] = {};
   std::vector<float> plane = { 0, 0, 1, 0 };
   Bytes badPlane = Words({ 1, 6 });
   hostrec::Append(&badPlane, plane.data(), 16);
   const struct {
      const char *name;
      uint32 (*handler)(const void *, uint32);
      Bytes payload;
   } refused[] = {
      { "light type 5", ReplayFifo_CmdSetLightData, badType },
      { "light 8 enabled", ReplayFifo_CmdSetLightEnabled, Words({ 1, 8, 1 }) },
      { "transform 0", ReplayFifo_CmdSetTransform, SetTransform(1, 0, m) },
      { "transform 15", ReplayFifo_CmdSetTransform, SetTransform(1, 15, m) },
      { "clip plane 6", ReplayFifo_CmdSetClipPlane, badPlane },
      { "material face 5", ReplayFifo_CmdSetMaterial, Cat(Words({ 1, 5 }), Bytes(68, 0)) },
      { "render-target type 10", ReplayFifo_CmdSetRenderTarget,
        SetRenderTarget(1, 10, kTarget) },
   };
   for (const auto &r : refused) {
      EXPECT_EQ(Run(r.handler, r.payload), kFailed) << r.name;
   }
}

// The low two bits of rtBindState class the surface: 1 for one binding, 3 for two. The test moves
// them by binding, rebinding, a second context and its destruction.
TEST_F(LegacyTest, RenderTargetBindingsKeepTheSurfaceBindingClass)
{
   Begin();
   QSVGASurface *target = QSVGASurface_Find(kTarget);
   ASSERT_EQ(Run(ReplayFifo_CmdSetRenderTarget, SetRenderTarget(1, kRTColor0, kTarget)), kDone);
   EXPECT_EQ(target->rtBindState & 3, 1u);
   EXPECT_EQ(Context(1)->state.renderTargets[kRTColor0].sid, target->renderId);

   // A refused binding must change nothing, which the rtSid check after these three confirms.
   EXPECT_EQ(Run(ReplayFifo_CmdSetRenderTarget, SetRenderTarget(1, kRTColor0 + 1, kTexture)),
             kFailed) << "no BIND_RENDER_TARGET";
   EXPECT_EQ(Run(ReplayFifo_CmdSetRenderTarget, SetRenderTarget(1, kRTColor0, kTarget, 0, 1)),
             kFailed) << "mip 1 of a surface with one";
   EXPECT_EQ(Run(ReplayFifo_CmdSetRenderTarget, SetRenderTarget(1, kRTDepth, kTarget)), kFailed)
      << "a colour surface as depth";
   EXPECT_EQ(Context(1)->rtSid[kRTColor0], kTarget) << "the old binding stays";

   /* The same surface again raises and lowers once; in a second context it is bound twice. */
   ASSERT_EQ(Run(ReplayFifo_CmdSetRenderTarget, SetRenderTarget(1, kRTColor0, kTarget)), kDone);
   EXPECT_EQ(target->rtBindState & 3, 1u);
   ASSERT_EQ(Run(ReplayFifo_CmdDefineContext, Words({ 2 })), kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdSetRenderTarget, SetRenderTarget(2, kRTColor0, kTarget)), kDone);
   EXPECT_EQ(target->rtBindState & 3, 3u);
   ASSERT_EQ(Run(ReplayFifo_CmdDestroyContext, Words({ 2 })), kDone);
   EXPECT_EQ(target->rtBindState & 3, 1u);

   /* Destroying the surface unbinds it from the context. */
   ASSERT_EQ(Run(ReplayFifo_CmdSetTextureState,
                 SetTextureStates(1, { { 2, QEL3dTS::BIND_TEXTURE, kTarget } })),
             kDone);
   // The surface is bound as target and as texture at this point. Both the guest ids and the
   // renderer-side ids have to be reset, or the context would go on naming a surface that is gone.
   ASSERT_EQ(Run(ReplayFifo_CmdDestroySurface, Words({ kTarget })), kDone);
   QSVGA3dContext *c = Context(1);
   EXPECT_EQ(c->rtSid[kRTColor0], SVGA3D_INVALID_ID);
   EXPECT_EQ(c->state.renderTargets[kRTColor0].sid, SVGA3D_INVALID_ID);
   EXPECT_EQ(c->textureSid[2], SVGA3D_INVALID_ID);
   EXPECT_EQ(c->state.textureStages[2][QEL3dTS::BIND_TEXTURE], SVGA3D_INVALID_ID);
}

// A call count of 1 shows that the handler got through to the renderer, not just that it returned
// success.
TEST_F(LegacyTest, ClearAndDrawReachTheRenderer)
{
   Begin();
   ASSERT_EQ(Surface(kVB, SVGA3D_BUFFER, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, { 256, 1, 1 }),
             kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdSetRenderTarget, SetRenderTarget(1, kRTColor0, kTarget)), kDone);
   EXPECT_EQ(Run(ReplayFifo_CmdClear, Clear(1, 1, 0xFF00FF00, 1.0f, 0)), kDone);
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotClear), 1u);
   EXPECT_EQ(Context(1)->dirty.flags, 0u) << "the clear consumed the dirty block";
   EXPECT_EQ(Run(ReplayFifo_CmdDrawPrimitives,
                 DrawPrimitives(1, { Decl(2, 0, kVB, 0, 12) }, { Range(1, 1) })),
             kDone);
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotDrawPrimitives), 1u);
   EXPECT_EQ(Run(ReplayFifo_CmdDrawPrimitives,
                 DrawPrimitives(2, { Decl(2, 0, kVB, 0, 12) }, { Range(1, 1) })),
             kFailed) << "a missing context";
}

/* A clear or draw of a context whose render side is gone is an internal error of the debug build. */
TEST_F(LegacyTest, ClearAndDrawAssertTheirRenderSideContextIsALegacyOne)
{
#ifndef QEL_DEBUG
   GTEST_SKIP() << "the assertion is the debug build's";
#else
   Begin();
   ASSERT_EQ(Surface(kVB, SVGA3D_BUFFER, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, { 256, 1, 1 }),
             kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdSetRenderTarget, SetRenderTarget(1, kRTColor0, kTarget)), kDone);
   const uint32 renderId = Context(1)->renderId;
   // The renderer context is destroyed inside the statement, so in the child process. The parent
   // keeps its context, which the second death test and the final clear depend on. The guest's
   // context 1 stays defined in the child, so the handler gets past its lookup to the assertion.
   EXPECT_DEATH(
      {
         QELRenderOps_DestroyContext(renderId);
         Run(ReplayFifo_CmdClear, Clear(1, 1, 0xFF00FF00, 1.0f, 0));
      },
      "ASSERT ");
   EXPECT_DEATH(
      {
         QELRenderOps_DestroyContext(renderId);
         Run(ReplayFifo_CmdDrawPrimitives,
             DrawPrimitives(1, { Decl(2, 0, kVB, 0, 12) }, { Range(1, 1) }));
      },
      "ASSERT ");
   /* The same commands on the defined context still reach the renderer. */
   EXPECT_EQ(Run(ReplayFifo_CmdClear, Clear(1, 1, 0xFF00FF00, 1.0f, 0)), kDone);
   // The clear of the child is not counted here, as each process has its own counters.
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotClear), 1u);
#endif
}

// A switch drops what belongs to the renderer and keeps what the guest defined: shids, surface ids
// and bindings stay, render ids and loaded state go. The reload rebuilds the second from the
// first.
TEST_F(LegacyTest, ABackendSwitchReloadsContextsShadersAndBindings)
{
   Begin();
   ASSERT_EQ(DefineVS(1, 7), kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdDefineShader, legacyrec::DefineShader(1, 8, kPixel, ConstantPS())), kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdSetShader, legacyrec::SetShader(1, kVertex, 7)), kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdSetShader, legacyrec::SetShader(1, kPixel, 8)), kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdSetRenderTarget, SetRenderTarget(1, kRTColor0, kTarget)), kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdSetTextureState,
                 SetTextureStates(1, { { 0, QEL3dTS::BIND_TEXTURE, kTexture } })),
             kDone);
   // The same object is read before and after the switch, so the context itself must survive it.
   QSVGA3dContext *c = Context(1);

   ReplayFifo_UnloadForBackendSwitch();
   EXPECT_EQ(c->renderId, SVGA3D_INVALID_ID);
   EXPECT_EQ(c->state.shaders[0].id, SVGA3D_INVALID_ID);
   EXPECT_EQ(c->state.renderTargets[kRTColor0].sid, SVGA3D_INVALID_ID);
   EXPECT_EQ(TestRenderer_LiveContexts(), 0u);
   EXPECT_EQ(QSVGA3d_GetState()->loadedShaders, 0u);
   EXPECT_EQ(c->shaderId[kVertex], 7u) << "the guest binding stays";

   QELReplay_ReloadAfterBackendSwitch();
   EXPECT_NE(c->renderId, SVGA3D_INVALID_ID);
   EXPECT_EQ(QSVGA3d_GetState()->loadedShaders, 2u);
   EXPECT_EQ(c->state.shaders[0].id, 7u) << "a reloaded shader's id is its shid";
   EXPECT_EQ(c->state.shaders[1].id, 8u);
   EXPECT_EQ(c->state.renderTargets[kRTColor0].sid, QSVGASurface_Find(kTarget)->renderId);
   EXPECT_EQ(c->state.textureStages[0][QEL3dTS::BIND_TEXTURE],
             QSVGASurface_Find(kTexture)->renderId);
   EXPECT_EQ(c->dirty.renderStateMask[0], ~0ull) << "everything is sent again";
}

// Destroying a context unloads its shader without undefining it, so the shid is still found, with
// no context to be loaded in. Binding it in a new context loads it there.
TEST_F(LegacyTest, AShaderOutlivesItsContextAndJoinsTheNextOneThatBindsIt)
{
   Begin();
   ASSERT_EQ(DefineVS(1, 7), kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdDestroyContext, Words({ 1 })), kDone);
   // This pointer is used to the end of the test; the shader object has to stay put through the
   // switch and the new context.
   QSVGA3dShader *shader = QSVGA3d_LookupShader(7, kVertex, 1);
   ASSERT_NE(shader, nullptr);
   EXPECT_EQ(shader->loadedCid, SVGA3D_INVALID_ID);

   /* A switch with the orphan defined leaves it unloaded. */
   ReplayFifo_UnloadForBackendSwitch();
   QELReplay_ReloadAfterBackendSwitch();
   EXPECT_EQ(shader->loadedCid, SVGA3D_INVALID_ID);

   ASSERT_EQ(Run(ReplayFifo_CmdDefineContext, Words({ 1 })), kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdSetShader, legacyrec::SetShader(1, kVertex, 7)), kDone);
   EXPECT_EQ(shader->loadedCid, 1u);
   EXPECT_EQ(Context(1)->state.shaders[0].id, 7u);
}

}  // namespace
