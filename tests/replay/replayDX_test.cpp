/*
 * The DX device model through the replay: DX contexts and the current
 * context, DX shaders (their definition rules, the bytecode read from the
 * stream only after the rules passed, the shader front end's verdict) and
 * their bindings, over the test renderer.
 */
#include "tests/replay/dxCmdTestEnv.h"

namespace {

using namespace dxtest;


// SetGlobalDXContext stores a context id without needing such a context. The current pointer is
// filled in when a context with that id is defined, so the test follows id 5 through set, define,
// destroy and define again.
TEST_F(DXCmdTest, TheGlobalIdSelectsTheCurrentContextWhenItIsDefined)
{
   Start();
   EXPECT_EQ(ReplayFifo_GetGlobalDXContextId(), SVGA3D_INVALID_ID);
   // The command succeeds although context 5 does not exist yet: the id reads back as 5 while the
   // current context stays null.
   EXPECT_EQ(Run(ReplayFifo_CmdSetGlobalDXContext, Words32({ 5 })), kDone);
   EXPECT_EQ(ReplayFifo_GetGlobalDXContextId(), 5u);
   EXPECT_EQ(QSVGADX_GetCurrentContext(), nullptr);

   EXPECT_EQ(DefineContext(6), kDone);
   EXPECT_EQ(QSVGADX_GetCurrentContext(), nullptr) << "another cid leaves it unchanged";
   EXPECT_EQ(DefineContext(5), kDone);
   QSVGADXContext *five = QSVGADX_LookupContext(5);
   ASSERT_NE(five, nullptr);
   EXPECT_EQ(QSVGADX_GetCurrentContext(), five);
   EXPECT_EQ(TestRenderer_LiveContexts(), 2u);
   EXPECT_EQ(five->validBits, (uint32)QSVGADX_VALID_CONTEXT);
   // 0x7E is bits 1 to 6, one for each shader type from kVertex to kCompute. Bit 0 stays clear
   // because type 0 is not a valid type, so a new context starts with a recheck due on all six.
   EXPECT_EQ(five->shaderRecheck, 0x7Eu);
   EXPECT_EQ(five->bindings[kVertex].shaderId, SVGA3D_INVALID_ID);
   EXPECT_EQ(five->activeQueryId[63], SVGA3D_INVALID_ID);

   /* Loading a loaded context only sets bit Context. */
   five->validBits |= QSVGADX_VALID_BLEND_STATE;
   QSVGADX_LoadContext(five);
   EXPECT_EQ(five->validBits, (uint32)(QSVGADX_VALID_CONTEXT | QSVGADX_VALID_BLEND_STATE));
   // The two calls come from defining cids 6 and 5. A third would mean that loading an already
   // loaded context had created a second renderer context for it.
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotDefineContext), 2u);

   /* Destroying the current context leaves none; the id survives for a redefinition. */
   EXPECT_EQ(Run(ReplayFifo_CmdDXDestroyContext, Words32({ 5 })), kDone);
   EXPECT_EQ(QSVGADX_GetCurrentContext(), nullptr);
   EXPECT_EQ(TestRenderer_LiveContexts(), 1u);
   // Binding the invalid id is a legal way to unbind a stage, so the failure here comes from the
   // missing current context and not from the argument.
   EXPECT_EQ(SetShader(SVGA3D_INVALID_ID, kVertex), kFailed) << "no current context";
   EXPECT_EQ(DefineContext(5), kDone);
   // The expected pointer is looked up again because the old one belonged to the destroyed
   // context.
   EXPECT_EQ(QSVGADX_GetCurrentContext(), QSVGADX_LookupContext(5));
}

// Each refused command must fail, log an error from the replay command file, and leave context 1
// as the one live context in both the cache table and the renderer.
TEST_F(DXCmdTest, RefusedContextCommandsChangeNothing)
{
   Start();
   ASSERT_EQ(DefineContext(1), kDone);
   const struct {
      const char *name;
      uint32 (*handler)(const void *, uint32);
      Bytes payload;
   } refused[] = {
      { "define of a cid that exists", ReplayFifo_CmdDXDefineContext, Words32({ 1 }) },
      { "define of cid 0x10000", ReplayFifo_CmdDXDefineContext, Words32({ 0x10000 }) },
      { "define of cid all-ones", ReplayFifo_CmdDXDefineContext, Words32({ SVGA3D_INVALID_ID }) },
      { "define without its cid", ReplayFifo_CmdDXDefineContext, Bytes(3) },
      { "destroy of a missing cid", ReplayFifo_CmdDXDestroyContext, Words32({ 2 }) },
      { "destroy of cid 0x10001", ReplayFifo_CmdDXDestroyContext, Words32({ 0x10001 }) },
      { "destroy without its cid", ReplayFifo_CmdDXDestroyContext, Bytes() },
   };
   for (const auto &r : refused) {
      // A new capture for each row ensures that the message found below was logged by this row and
      // not by an earlier one.
      LevelLogCapture log;
      EXPECT_EQ(Run(r.handler, r.payload), kFailed) << r.name;
      EXPECT_NE(log.All().find("QELReplay Cmd Error: replayDXCmds.cpp:"), std::string::npos)
         << r.name << "\n" << log.All();
   }
   EXPECT_EQ(QSVGADX_GetCache(QSVGADX_CACHE_CONTEXT)->table.liveEntries, 1u);
   EXPECT_EQ(TestRenderer_LiveContexts(), 1u);
   // The low 16 bits of 0x10001 are 1, the cid that does exist. A lookup that cut the id to 16
   // bits would return context 1 here instead of null.
   EXPECT_EQ(QSVGADX_LookupContext(0x10001), nullptr);
   EXPECT_EQ(QSVGADX_LookupContext(SVGA3D_INVALID_ID), nullptr);
}

// The define payload carries just id, type and length; the bytecode follows in the ring. How much
// is left in the ring after a refusal therefore tells whether the rules or the front end refused
// it.
TEST_F(DXCmdTest, ShaderDefinitionsAreCheckedBeforeTheBytecodeIsRead)
{
   Start();
   ASSERT_EQ(DefineShader(1, kVertex), kDone);
   // Taken after shader 1 is defined, so the baseline already includes that shader's text and any
   // growth by the end would be a leak from a refused definition.
   const uint64 poolUse = QELMemMgr_GetPoolActiveSize(QELMMPool_SVGADXShaderText);
   const Bytes vs = Program(kVertex);
   const struct {
      const char *name;
      uint32 shid, type, length;
      bool readsBytecode;   /* the rules passed and the front end saw it */
   } refused[] = {
      { "shid that exists", 1, kVertex, (uint32)vs.size(), false },
      { "shid 0x10000", 0x10000, kVertex, (uint32)vs.size(), false },
      { "shid all-ones", SVGA3D_INVALID_ID, kVertex, (uint32)vs.size(), false },
      { "type 0", 2, 0, (uint32)vs.size(), false },
      { "type 7", 2, 7, (uint32)vs.size(), false },
      { "type 16", 2, 16, (uint32)vs.size(), false },
      { "length 0", 2, kVertex, 0, false },
      { "length 524,289", 2, kVertex, 524289, false },
      { "length near 2^32", 2, kVertex, 0xFFFFFFFCu, false },
      { "a vertex program as pixel shader", 2, kPixel, (uint32)vs.size(), true },
   };
   for (const auto &r : refused) {
      const uint64 before = ring.Pending();
      // The program is written before the command runs because the handler takes it from the ring.
      // Even the rows with a false length write the real program, so a refusal by the rules leaves
      // exactly vs.size() bytes behind.
      ring.Write(vs.data(), vs.size());
      QELReplayDefineDXShaderCmd cmd = { r.shid, r.type, 0, r.length };
      EXPECT_EQ(Run(ReplayFifo_CmdDefineDXShader, Raw(cmd)), kFailed) << r.name;
      // With an empty ring and a program of N bytes, a row refused by the rules ends with N
      // pending, while the vertex program offered as a pixel shader ends with 0 because its bytes
      // were consumed before the front end rejected it.
      EXPECT_EQ(ring.Pending(), before + (r.readsBytecode ? 0 : vs.size())) << r.name;
      /* What a refusal left unread would end the process; drop it here. */
      Bytes drop(ring.Pending());
      ReplayFifo_CmdFifoReadBytes(drop.data(), drop.size());
   }
   EXPECT_EQ(QSVGADX_GetCache(QSVGADX_CACHE_SHADER)->table.liveEntries, 1u);
   // The one call belongs to shader 1. The last row got as far as having its bytes read, yet it
   // must not reach the renderer either.
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotDefineShader), 1u);
   EXPECT_EQ(QSVGADX_GetState()->shaderBytes, (int32)vs.size());
   EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_SVGADXShaderText), poolUse)
      << "a refused bytecode is freed";
}

// The largest accepted length is 524,288 bytes, which is 512 times 1024; one byte more is refused
// with a driver error. The validator is called directly first, then the same limit goes through
// the whole command.
TEST_F(DXCmdTest, TheLengthLimitIsInclusive)
{
   Start();
   EXPECT_TRUE(QSVGADX_ValidateShaderDefine(3, kPixel, 524288));
   LevelLogCapture log;
   EXPECT_FALSE(QSVGADX_ValidateShaderDefine(3, kPixel, 524289));
   EXPECT_NE(log.All().find("SVGA Driver Error: qsvgaDXShader.cpp:"), std::string::npos);
   /* The whole limit, in one shader: the front end decides on its bytes. */
   Bytes big(524288, 0);
   // Zero bytes of the permitted length pass the rules but are no valid program, so the command
   // still fails. The empty ring afterwards shows that the failure came after the read; a refusal
   // by the rules would have left the bytes pending.
   EXPECT_EQ(DefineShader(3, kPixel, big, (uint32)big.size()), kFailed);
   EXPECT_EQ(ring.Pending(), 0u) << "all 524,288 bytes were read";
}

// Defines one shader of each type, destroys them all and repeats with the same ids. The later
// rounds succeed only if destroying released the ids, and the byte total and the counts per type
// must return to zero each time.
TEST_F(DXCmdTest, EveryStageIsDefinedAndCountedAndDestroyedWithoutTrace)
{
   Start();
   for (uint32 round = 0; round < 3; round++) {
      for (uint32 type = kVertex; type <= kCompute; type++) {
         // The ids are 10 plus the type, so 11 to 16. All six shaders are alive together before
         // the first one is destroyed.
         ASSERT_EQ(DefineShader(10 + type, type), kDone) << type;
         EXPECT_EQ(QSVGADX_GetState()->shaderCountByType[type], 1u);
      }
      for (uint32 type = kVertex; type <= kCompute; type++) {
         EXPECT_EQ(Run(ReplayFifo_CmdDestroyDXShader, Words32({ 10 + type })), kDone);
      }
      EXPECT_EQ(QSVGADX_GetState()->shaderBytes, 0);
      for (uint32 type = kVertex; type <= kCompute; type++) {
         EXPECT_EQ(QSVGADX_GetState()->shaderCountByType[type], 0u);
      }
   }
   // Three rounds of six types make 18 definitions, and the same number of destroys, so no
   // renderer shader is left over or destroyed twice.
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotDefineShader), 18u);
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotDestroyShader), 18u);
   EXPECT_EQ(Run(ReplayFifo_CmdDestroyDXShader, Words32({ 11 })), kFailed) << "destroyed";
   EXPECT_EQ(Run(ReplayFifo_CmdDestroyDXShader, Words32({ 0x10000 + 11 })), kFailed);
}

// Adds nothing to the base fixture; it gives the tests that run with reduced renderer capabilities
// a suite name of their own.
class DXCmdNoSM5Test : public DXCmdTest {};

// Without SM5, vertex and geometry shaders are still accepted, while hull, domain and compute are
// refused with a driver error from the shader code.
TEST_F(DXCmdNoSM5Test, HullDomainAndComputeNeedSM5BeforeTheFrontEndRuns)
{
   QELRenderOpsCaps caps = FakeSelectedCaps_Full();
   caps.sm5 = 0;
   // The reduced capabilities are in place before Start. The assert after it confirms that the
   // device model sees no SM5, since otherwise the refusals below would prove nothing.
   FakeSelectedCaps_Set(caps);
   Start();
   ASSERT_FALSE(QSVGADX_HasSM5Cap());
   EXPECT_EQ(DefineShader(1, kVertex), kDone);
   EXPECT_EQ(DefineShader(2, kGeometry), kDone);
   for (uint32 type : { kHull, kDomain, kCompute }) {
      LevelLogCapture log;
      EXPECT_EQ(DefineShader(10 + type, type), kFailed) << type;
      EXPECT_NE(log.All().find("SVGA Driver Error: qsvgaDXShader.cpp:"), std::string::npos)
         << type << "\n" << log.All();
   }
   EXPECT_EQ(QSVGADX_LookupShader(10 + kHull), nullptr);
}

// Follows one stage through bind, identical rebind, interface setup and unbind, then checks that
// refused commands leave the bindings as they were.
TEST_F(DXCmdTest, SetShaderBindsByTypeAndClearsTheInterfaces)
{
   Start();
   // The global id is set first so that defining context 1 makes it current; SetShader fails when
   // there is no current context.
   ASSERT_EQ(Run(ReplayFifo_CmdSetGlobalDXContext, Words32({ 1 })), kDone);
   ASSERT_EQ(DefineContext(1), kDone);
   ASSERT_EQ(DefineShader(7, kVertex), kDone);
   ASSERT_EQ(DefineShader(8, kPixel), kDone);
   QSVGADXContext *c = QSVGADX_GetCurrentContext();
   // Clears whatever the setup marked, so that the flags checked below come from the SetShader
   // calls alone.
   QEL3dDXContext_ClearDirty(&c->dirty);

   EXPECT_EQ(SetShader(7, kVertex), kDone);
   const QSVGADXShader *vs = QSVGADX_LookupShader(7);
   // A binding is kept twice. bindings is indexed by the shader type, starting at 1, and holds the
   // guest's id; state.stages is indexed by type minus 1 and holds the renderer's id. For the
   // vertex type that is bindings[1] and stages[0].
   EXPECT_EQ(c->bindings[kVertex].shaderId, 7u);
   EXPECT_EQ(c->state.stages[0].shaderId, vs->renderId);
   EXPECT_EQ(c->state.stages[0].shaderLength, vs->byteLength);
   EXPECT_EQ(c->dirty.flags & QEL3DDX_DIRTY_SHADERS, (uint32)QEL3DDX_DIRTY_SHADERS);
   // The dirty stage mask uses the index counted from zero, so the vertex stage is bit 0.
   EXPECT_EQ(c->dirty.shaderStages, 1u);

   /* The same binding again marks nothing. */
   QEL3dDXContext_ClearDirty(&c->dirty);
   EXPECT_EQ(SetShader(7, kVertex), kDone);
   EXPECT_EQ(c->dirty.flags, 0u);

   /* Interfaces: set, then cleared by the next SetShader of the stage. */
   EXPECT_EQ(Run(ReplayFifo_CmdDXSetShaderIface, Words32({ kVertex, 3, 2, 44, 55 })), kDone);
   EXPECT_EQ(c->state.stages[0].interfaceCount, 3u);
   EXPECT_EQ(c->state.stages[0].interfaceClassIds[2], 44u);
   EXPECT_EQ(c->state.stages[0].interfaceInstanceData[2], 55u);
   // The invalid id unbinds the stage. Besides the id, the interface count and the bytecode
   // pointer must be reset, so nothing of shader 7 stays in the renderer state.
   EXPECT_EQ(SetShader(SVGA3D_INVALID_ID, kVertex), kDone);
   EXPECT_EQ(c->state.stages[0].interfaceCount, 0u);
   EXPECT_EQ(c->state.stages[0].shaderId, SVGA3D_INVALID_ID);
   EXPECT_EQ(c->state.stages[0].shaderBytecode, nullptr);

   // The shader rows cover a type mismatch, a missing id, types on either side of the valid range
   // 1 to 6, and a short payload. In the interface rows the index must lie below the count, so
   // index 2 with count 2 is refused.
   const struct {
      const char *name;
      uint32 (*handler)(const void *, uint32);
      Bytes payload;
   } refused[] = {
      { "pixel shader at the vertex stage", ReplayFifo_CmdDXSetShader, Words32({ 8, kVertex }) },
      { "missing shader", ReplayFifo_CmdDXSetShader, Words32({ 9, kPixel }) },
      { "type 0", ReplayFifo_CmdDXSetShader, Words32({ SVGA3D_INVALID_ID, 0 }) },
      { "type 7", ReplayFifo_CmdDXSetShader, Words32({ SVGA3D_INVALID_ID, 7 }) },
      { "short payload", ReplayFifo_CmdDXSetShader, Words32({ 8 }) },
      { "254 interfaces", ReplayFifo_CmdDXSetShaderIface, Words32({ kPixel, 254, 0, 0, 0 }) },
      { "index at the count", ReplayFifo_CmdDXSetShaderIface, Words32({ kPixel, 2, 2, 0, 0 }) },
      { "iface of type 0", ReplayFifo_CmdDXSetShaderIface, Words32({ 0, 1, 0, 0, 0 }) },
      { "iface short", ReplayFifo_CmdDXSetShaderIface, Words32({ kPixel, 1, 0, 0 }) },
   };
   for (const auto &r : refused) {
      EXPECT_EQ(Run(r.handler, r.payload), kFailed) << r.name;
   }
   EXPECT_EQ(c->bindings[kVertex].shaderId, SVGA3D_INVALID_ID);
   // The refused interface commands carried counts of 254 and 2 for the pixel stage; a count still
   // at 0 shows that they were checked before anything was stored.
   EXPECT_EQ(c->state.stages[1].interfaceCount, 0u);
   // The accepted edge of the same rules: 253 interfaces pass where 254 did not, and 252 is the
   // last index below that count.
   EXPECT_EQ(Run(ReplayFifo_CmdDXSetShaderIface, Words32({ kPixel, 253, 252, 1, 2 })), kDone);
}

// No context has shader 7 bound, yet both lose their shader bits: the unload invalidates all
// contexts without looking at their bindings.
TEST_F(DXCmdTest, UnloadingAShaderInvalidatesTheShaderBitsOfEveryContext)
{
   Start();
   ASSERT_EQ(DefineContext(1), kDone);
   ASSERT_EQ(DefineContext(2), kDone);
   ASSERT_EQ(DefineShader(7, kVertex), kDone);
   for (uint32 cid : { 1u, 2u }) {
      QSVGADXContext *c = QSVGADX_LookupContext(cid);
      // The bits are set by hand to stand in for earlier validation. The topology bit has nothing
      // to do with shaders and must survive, which shows that the unload clears selected bits and
      // not the whole mask.
      c->validBits |= QSVGADX_VALID_SHADER | QSVGADX_VALID_CS_SHADER | QSVGADX_VALID_TOPOLOGY;
      c->shaderRecheck = 0;
   }
   // The unload function is called directly here and not through a command, so the test sets the
   // command-load flag around it and resets it afterwards.
   QSVGADX_SetCommandLoad(TRUE);
   QSVGADX_UnloadShader(QSVGADX_LookupShader(7));
   QSVGADX_SetCommandLoad(FALSE);
   for (uint32 cid : { 1u, 2u }) {
      QSVGADXContext *c = QSVGADX_LookupContext(cid);
      EXPECT_EQ(c->validBits, (uint32)(QSVGADX_VALID_CONTEXT | QSVGADX_VALID_TOPOLOGY)) << cid;
      EXPECT_EQ(c->shaderRecheck, 0x7Eu) << cid;
   }
   // Both contexts still hold the topology bit, so the query answers false for it, and true for
   // the shader bit that both have lost.
   EXPECT_FALSE(QSVGADX_NoContextHasValidBits(QSVGADX_VALID_TOPOLOGY));
   EXPECT_TRUE(QSVGADX_NoContextHasValidBits(QSVGADX_VALID_SHADER));
}

// Setting a constant buffer to the values it already has marks nothing, and changing just its
// offset marks a separate, narrower mask. Shader resources are marked on each set, even an
// identical one.
TEST_F(DXCmdTest, BindingsMarkDirtyOnlyOnChangeExceptShaderResources)
{
   Start();
   ASSERT_EQ(DefineContext(1), kDone);
   QSVGADXContext *c = QSVGADX_LookupContext(1);
   // The first call stores the values and its marks are then cleared, so the second call is a pure
   // repeat.
   QSVGADX_SetConstantBuffer(c, kPixel, 3, 40, 256, 64);
   QEL3dDXContext_ClearDirty(&c->dirty);
   QSVGADX_SetConstantBuffer(c, kPixel, 3, 40, 256, 64);
   EXPECT_EQ(c->dirty.flags, 0u) << "identical values mark nothing";
   QSVGADX_SetConstantBufferOffset(c, kPixel, 3, 512);
   // Slot 3 gives bit 3 in the offset mask, while the full buffer mask stays 0 because the buffer
   // itself did not change. The pixel stage is index 1, hence bit 1 in the stage mask.
   EXPECT_EQ(c->dirty.stages[1].constantBufferOffsetMask, 1u << 3);
   EXPECT_EQ(c->dirty.stages[1].constantBufferMask, 0u);
   EXPECT_EQ(c->dirty.constantBufferStages, 1u << 1);

   QSVGADX_SetShaderResource(c, kCompute, 127, 9);
   QEL3dDXContext_ClearDirty(&c->dirty);
   QSVGADX_SetShaderResource(c, kCompute, 127, 9);
   // The resource mask is split into 64-bit words: slot 127 is 64 + 63, so word 1, bit 63. Compute
   // is type 6 and therefore stage index 5.
   EXPECT_EQ(c->dirty.stages[5].shaderResourceMask[1], 1ull << 63) << "also when unchanged";
   EXPECT_EQ(c->dirty.shaderResourceStages, 1u << 5);

   /* Clearing ShaderConstants marks every slot of every stage for re-binding. */
   c->cbRebindStages = 0;
   c->cbRebindSlots[kPixel] = 0;
   QSVGADX_ClearContextValidBits(c, QSVGADX_VALID_SHADER_CONSTANTS);
   // These rebind fields are indexed by shader type, not by stage index: 0x7E is types 1 to 6,
   // unlike the dirty masks above, where pixel is bit 1. 0xFFFF covers 16 constant buffer slots.
   EXPECT_EQ(c->cbRebindStages, 0x7Eu);
   EXPECT_EQ(c->cbRebindSlots[kPixel], 0xFFFFu);
}


// A switch drops the renderer's objects but keeps the guest's. After the unload the renderer ids
// are invalid, and the reload creates new objects and rewrites the context's renderer state from
// the guest ids it kept.
TEST_F(DXCmdTest, ABackendSwitchUnloadsAndReloadsContextsAndShaders)
{
   Start();
   RenderMain_RegisterSwitchParticipant(RENDERMAIN_SWITCH_REPLAY, &kReplaySwitch);
   ASSERT_EQ(Run(ReplayFifo_CmdSetGlobalDXContext, Words32({ 1 })), kDone);
   ASSERT_EQ(DefineContext(1), kDone);
   ASSERT_EQ(DefineShader(7, kVertex), kDone);
   ASSERT_EQ(DefineShader(8, kPixel), kDone);
   ASSERT_EQ(SetShader(7, kVertex), kDone);
   ASSERT_EQ(SetShader(8, kPixel), kDone);
   QSVGADXContext *c = QSVGADX_GetCurrentContext();
   // Set by hand so that the unload has a bit to clear and the reload can be seen not to bring it
   // back.
   c->validBits |= QSVGADX_VALID_SHADER;

   ReplayFifo_UnloadForBackendSwitch();
   // The context pointer stays usable across the switch, since the unload takes away the
   // renderer's side and not the context itself.
   EXPECT_EQ(c->renderId, SVGA3D_INVALID_ID);
   EXPECT_EQ(c->validBits, 0u);
   EXPECT_EQ(QSVGADX_LookupShader(7)->renderId, SVGA3D_INVALID_ID);
   EXPECT_EQ(TestRenderer_LiveContexts(), 0u);
   EXPECT_EQ(c->bindings[kPixel].shaderId, 8u) << "guest bindings survive";

   QELReplay_ReloadAfterBackendSwitch();
   EXPECT_FALSE(QSVGADX_IsBulkUnload());
   EXPECT_NE(c->renderId, SVGA3D_INVALID_ID);
   // After the reload just the context bit is valid. The shader bit is not restored, and
   // shaderRecheck is full again, so earlier shader validation does not carry over to the new
   // backend.
   EXPECT_EQ(c->validBits, (uint32)QSVGADX_VALID_CONTEXT);
   EXPECT_EQ(c->shaderRecheck, 0x7Eu);
   EXPECT_EQ(TestRenderer_LiveContexts(), 1u);
   for (uint32 type : { kVertex, kPixel }) {
      const QSVGADXShader *s = QSVGADX_LookupShader(c->bindings[type].shaderId);
      ASSERT_NE(s, nullptr);
      EXPECT_NE(s->renderId, SVGA3D_INVALID_ID);
      // The stage must hold the id the shader has now. It is reached through the guest binding, so
      // an id left from before the unload would not pass unless the renderer happened to reuse it.
      EXPECT_EQ(c->state.stages[type - 1].shaderId, s->renderId) << type;
   }
   EXPECT_TRUE(c->dirty.flags & QEL3DDX_DIRTY_SHADERS);
   // Takes the registration back, so that it does not outlast this test.
   RenderMain_RegisterSwitchParticipant(RENDERMAIN_SWITCH_REPLAY, nullptr);
}

} // namespace

namespace {

using namespace dxtest;


// One row of the definition table: the handler is run on the payload, and accepted selects whether
// kDone or kFailed is expected.
struct DefineCase {
   const char *name;
   uint32 (*handler)(const void *, uint32);
   Bytes payload;
   bool accepted;
};

// Runs valid and invalid definitions of each state object kind against one device, then looks up a
// few ids to see what was stored.
TEST_F(DXCmdTest, StateObjectDefinitionsFollowTheDeviceRules)
{
   Start();
   // Registers 0 to 16 in input slot 0. Register 16 is the first one that needs SM41, which the
   // full capabilities include.
   std::vector<QELRenderOpsElementDesc> seventeen;
   for (uint32 i = 0; i < 17; i++) {
      seventeen.push_back(Element(0, i));
   }
   // An element takes 24 bytes, so 32 of them fill 768. With 23 more bytes the incomplete element
   // is ignored and 32 remain; with 24 more, 792 bytes make a 33rd element and the layout is
   // refused.
   std::vector<QELRenderOpsElementDesc> thirtyTwo;
   for (uint32 i = 0; i < 32; i++) {
      thirtyTwo.push_back(Element(1, i));
   }
   // The two enables sit on different targets, so this is refused only if the rule compares
   // targets with each other; the next definition has the conflict within one target.
   QSVGADXBlendDef logicWithBlend0 = Blend();
   logicWithBlend0.targets[0].blendEnable = 1;
   logicWithBlend0.targets[3].logicOpEnable = 1;
   QSVGADXBlendDef bothOn3 = Blend();
   bothOn3.targets[3].blendEnable = 1;
   bothOn3.targets[3].logicOpEnable = 1;
   QSVGADXBlendDef badOp = Blend();
   // The bad value is in target 7 alone, so the refusal shows that the check reaches that far.
   badOp.targets[7].blendOp = 6;
   QSVGADXDepthStencilDef func0 = DepthStencil();
   func0.backStencilFunc = 0;
   QSVGADXRasterizerDef forced3 = Rasterizer();
   forced3.forcedSampleCount = 3;
   QSVGADXRasterizerDef stippleOff = Rasterizer();
   stippleOff.lineStipplePattern = 0xF0F0;
   QSVGADXRasterizerDef negWidth = Rasterizer();
   negWidth.lineWidth = -1.0f;
   // The inverted range is accepted while the infinite maxLOD below is refused: the LOD limits
   // must be finite, but their order is not checked.
   QSVGADXSamplerDef lodInverted = Sampler();
   lodInverted.minLOD = 2.0f;
   lodInverted.maxLOD = 1.0f;
   QSVGADXSamplerDef lodInfinite = Sampler();
   lodInfinite.maxLOD = std::numeric_limits<float>::infinity();
   QSVGADXSamplerDef address7 = Sampler();
   address7.addressW = 7;
   const QSVGADXBlendDef blend = Blend();
   const QSVGADXDepthStencilDef ds = DepthStencil();
   const QSVGADXRasterizerDef rs = Rasterizer();
   const QSVGADXSamplerDef sampler = Sampler();
   // The v2 payload is the 28 bytes of the first version followed by a 4-byte forced sample count,
   // which the table fills in for each case.
   uint8 v2[32];
   memcpy(v2, &rs, 28);
   // The low byte of 0x101 is 1, so a check that narrowed the count to one byte would see 1
   // instead of 257.
   const uint32 forced16Word = 16, forced3Word = 3, forcedHighWord = 0x101;

   // The order of rows matters: the row for an existing layout relies on layout 1 from the first
   // row, and refused rows can share id 2 because none of them takes it. The lambdas share v2 as
   // well; initializers run in order, so each payload is built before the next one overwrites the
   // last word.
   const DefineCase cases[] = {
      { "17 elements up to register 16 (SM41)", ReplayFifo_CmdDXDefineElementLayout,
        ElementLayout(1, seventeen), true },
      { "register 32", ReplayFifo_CmdDXDefineElementLayout, ElementLayout(2, { Element(0, 32) }),
        false },
      { "input slot 32", ReplayFifo_CmdDXDefineElementLayout, ElementLayout(2, { Element(32, 0) }),
        false },
      { "32 elements and 23 bytes more", ReplayFifo_CmdDXDefineElementLayout,
        ElementLayout(3, thirtyTwo, 23), true },
      { "792 trailing bytes", ReplayFifo_CmdDXDefineElementLayout,
        ElementLayout(4, thirtyTwo, 24), false },
      { "layout id 0x10000", ReplayFifo_CmdDXDefineElementLayout,
        ElementLayout(0x10000, { Element(0, 0) }), false },
      { "layout that exists", ReplayFifo_CmdDXDefineElementLayout, ElementLayout(1, {}), false },
      { "two elements on register 3", ReplayFifo_CmdDXDefineElementLayout,
        ElementLayout(5, { Element(0, 3), Element(1, 0), Element(1, 3) }), false },
      { "blend", ReplayFifo_CmdDXDefineBlendState, WithId(1, &blend, sizeof blend), true },
      { "logic op on 3 with blend on 0", ReplayFifo_CmdDXDefineBlendState,
        WithId(2, &logicWithBlend0, sizeof blend), false },
      { "logic op and blend on 3", ReplayFifo_CmdDXDefineBlendState,
        WithId(2, &bothOn3, sizeof blend), false },
      { "blend op 6", ReplayFifo_CmdDXDefineBlendState, WithId(2, &badOp, sizeof blend), false },
      { "blend short by a byte", ReplayFifo_CmdDXDefineBlendState,
        WithId(2, &blend, sizeof blend - 1), false },
      { "depth-stencil", ReplayFifo_CmdDXDefineDepthStencilState, WithId(1, &ds, sizeof ds),
        true },
      { "stencil func 0", ReplayFifo_CmdDXDefineDepthStencilState,
        WithId(2, &func0, sizeof ds), false },
      { "rasterizer", ReplayFifo_CmdDXDefineRasterizerState, WithId(1, &rs, 28), true },
      { "rasterizer short", ReplayFifo_CmdDXDefineRasterizerState, WithId(2, &rs, 27), false },
      { "pattern without stippling", ReplayFifo_CmdDXDefineRasterizerState,
        WithId(2, &stippleOff, 28), false },
      { "negative line width", ReplayFifo_CmdDXDefineRasterizerState,
        WithId(2, &negWidth, 28), false },
      { "v2 forced count 3", ReplayFifo_CmdDXDefineRasterizerState_v2,
        [&] { memcpy(v2 + 28, &forced3Word, 4); return WithId(3, v2, 32); }(), false },
      { "v2 forced count 0x101", ReplayFifo_CmdDXDefineRasterizerState_v2,
        [&] { memcpy(v2 + 28, &forcedHighWord, 4); return WithId(3, v2, 32); }(), false },
      { "v2 forced count 16 above the cap", ReplayFifo_CmdDXDefineRasterizerState_v2,
        [&] { memcpy(v2 + 28, &forced16Word, 4); return WithId(3, v2, 32); }(),
        FakeSelectedCaps_Full().maxForcedSampleCount >= 16 },
      { "sampler", ReplayFifo_CmdDXDefineSamplerState, WithId(1, &sampler, sizeof sampler),
        true },
      { "minLOD above maxLOD", ReplayFifo_CmdDXDefineSamplerState,
        WithId(4, &lodInverted, sizeof sampler), true },
      { "maxLOD infinite", ReplayFifo_CmdDXDefineSamplerState,
        WithId(2, &lodInfinite, sizeof sampler), false },
      { "address mode 7", ReplayFifo_CmdDXDefineSamplerState,
        WithId(2, &address7, sizeof sampler), false },
   };
   (void)forced3;
   for (const DefineCase &c : cases) {
      EXPECT_EQ(Run(c.handler, c.payload), c.accepted ? kDone : kFailed) << c.name;
   }
   EXPECT_EQ(QSVGADX_LookupElementLayout(SVGA3D_INVALID_ID, 1)->numElements, 17u);
   EXPECT_EQ(QSVGADX_LookupElementLayout(SVGA3D_INVALID_ID, 3)->numElements, 32u);
   EXPECT_EQ(QSVGADX_LookupElementLayout(SVGA3D_INVALID_ID, 4), nullptr);
   // The first version of the command carries no forced sample count, so the stored definition
   // must have 0 there.
   EXPECT_EQ(QSVGADX_LookupRasterizerState(SVGA3D_INVALID_ID, 1)->forcedSampleCount, 0u);
   EXPECT_EQ(QSVGADX_LookupBlendState(SVGA3D_INVALID_ID, 2), nullptr);
   EXPECT_EQ(QSVGADX_LookupSamplerState(SVGA3D_INVALID_ID, 2), nullptr);
   EXPECT_NE(QSVGADX_LookupSamplerState(SVGA3D_INVALID_ID, 1)->renderId, SVGA3D_INVALID_ID) << "loaded at once";
}

// Binds one object of each kind, checks refusals, and then takes the objects through unload,
// backend switch and destroy while the context keeps its guest ids.
TEST_F(DXCmdTest, StateObjectBindingsDestroyAndReload)
{
   Start();
   RenderMain_RegisterSwitchParticipant(RENDERMAIN_SWITCH_REPLAY, &kReplaySwitch);
   ASSERT_EQ(Run(ReplayFifo_CmdSetGlobalDXContext, Words32({ 1 })), kDone);
   ASSERT_EQ(DefineContext(1), kDone);
   ASSERT_EQ(DefineContext(2), kDone);
   const QSVGADXBlendDef blend = Blend();
   const QSVGADXDepthStencilDef ds = DepthStencil();
   const QSVGADXSamplerDef sampler = Sampler();
   const QSVGADXRasterizerDef rs = Rasterizer();
   // Each kind gets an id of its own, 5 to 9, so a lookup in the wrong table would find nothing.
   ASSERT_EQ(Run(ReplayFifo_CmdDXDefineBlendState, WithId(5, &blend, sizeof blend)), kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdDXDefineDepthStencilState, WithId(6, &ds, sizeof ds)), kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdDXDefineSamplerState, WithId(7, &sampler, sizeof sampler)),
             kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdDXDefineRasterizerState, WithId(8, &rs, 28)), kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdDXDefineElementLayout, ElementLayout(9, { Element(0, 0) })),
             kDone);
   QSVGADXContext *c = QSVGADX_GetCurrentContext();
   QEL3dDXContext_ClearDirty(&c->dirty);

   // The payload is the id, four more words and the sample mask, here 0xFF.
   EXPECT_EQ(Run(ReplayFifo_CmdDXSetBlendState, Words32({ 5, 0, 0, 0, 0, 0xFF })), kDone);
   EXPECT_EQ(c->state.blendState.id, QSVGADX_LookupBlendState(SVGA3D_INVALID_ID, 5)->renderId);
   EXPECT_EQ(c->state.blendState.sampleMask, 0xFFu);
   EXPECT_EQ(Run(ReplayFifo_CmdDXSetDepthStencilState, Words32({ 6, 3 })), kDone);
   EXPECT_EQ(c->state.depthStencilState.stencilRef, 3u);
   EXPECT_EQ(Run(ReplayFifo_CmdDXSetRasterizerState, Words32({ 8 })), kDone);
   EXPECT_EQ(Run(ReplayFifo_CmdDXSetInputLayout, Words32({ 9 })), kDone);
   // The words are start slot, type and then the sampler ids, whose number follows from the
   // payload size. Slot 14 gets sampler 7 and slot 15 is unbound; both count as changed, so the
   // mask is bits 14 and 15, or 0xC000.
   EXPECT_EQ(Run(ReplayFifo_CmdDXSetSamplers, Words32({ 14, kPixel, 7, SVGA3D_INVALID_ID })), kDone);
   EXPECT_EQ(c->bindings[kPixel].samplerId[14], 7u);
   EXPECT_EQ(c->state.stages[1].samplers[15], SVGA3D_INVALID_ID);
   EXPECT_EQ(c->dirty.stages[1].samplerMask, 0xC000u);

   // The sampler rows probe the limit of 16 slots: 15 + 2 ends at 17. With a start of 0xFFFFFFFF
   // and one id, a 32-bit sum wraps to 0, so adding the two and comparing would not catch it.
   const struct {
      const char *name;
      uint32 (*handler)(const void *, uint32);
      Bytes payload;
   } refused[] = {
      { "samplers at 15, count 2", ReplayFifo_CmdDXSetSamplers, Words32({ 15, kPixel, 7, 7 }) },
      { "no sampler ids", ReplayFifo_CmdDXSetSamplers, Words32({ 0, kPixel }) },
      { "sampler start near 2^32", ReplayFifo_CmdDXSetSamplers,
        Words32({ 0xFFFFFFFFu, kPixel, 7 }) },
      { "missing sampler", ReplayFifo_CmdDXSetSamplers, Words32({ 0, kPixel, 70 }) },
      { "missing blend state", ReplayFifo_CmdDXSetBlendState, Words32({ 50, 0, 0, 0, 0, 0 }) },
      { "missing depth-stencil state", ReplayFifo_CmdDXSetDepthStencilState,
        Words32({ 60, 0 }) },
      { "missing rasterizer state", ReplayFifo_CmdDXSetRasterizerState, Words32({ 80 }) },
      { "missing layout", ReplayFifo_CmdDXSetInputLayout, Words32({ 90 }) },
      { "destroy of a missing blend state", ReplayFifo_CmdDXDestroyBlendState, Words32({ 50 }) },
   };
   for (const auto &r : refused) {
      EXPECT_EQ(Run(r.handler, r.payload), kFailed) << r.name;
   }
   EXPECT_EQ(c->bindings[kPixel].samplerId[0], SVGA3D_INVALID_ID) << "nothing bound by a refusal";

   /* Unloading a depth-stencil state clears its bit on every context. */
   for (uint32 cid : { 1u, 2u }) {
      QSVGADX_LookupContext(cid)->validBits |= QSVGADX_VALID_DEPTH_STENCIL |
                                               QSVGADX_VALID_ELEMENT_LAYOUT;
   }
   QSVGADX_SetCommandLoad(TRUE);
   QSVGADX_UnloadDepthStencilState(QSVGADX_LookupDepthStencilState(SVGA3D_INVALID_ID, 6));
   QSVGADX_UnloadElementLayout(QSVGADX_LookupElementLayout(SVGA3D_INVALID_ID, 9));
   QSVGADX_SetCommandLoad(FALSE);
   EXPECT_EQ(QSVGADX_LookupContext(1)->validBits, (uint32)QSVGADX_VALID_CONTEXT);
   EXPECT_EQ(QSVGADX_LookupContext(2)->validBits,
             (uint32)(QSVGADX_VALID_CONTEXT | QSVGADX_VALID_ELEMENT_LAYOUT))
      << "a layout's unload clears the current context only";

   /* A switch recreates every object and rebinds the context's ids. */
   ReplayFifo_UnloadForBackendSwitch();
   EXPECT_EQ(QSVGADX_LookupBlendState(SVGA3D_INVALID_ID, 5)->renderId, SVGA3D_INVALID_ID);
   QELReplay_ReloadAfterBackendSwitch();
   // The context's renderer state must match the ids the objects have after the reload, for each
   // kind of binding including the sampler in slot 14.
   EXPECT_EQ(c->state.blendState.id, QSVGADX_LookupBlendState(SVGA3D_INVALID_ID, 5)->renderId);
   EXPECT_NE(c->state.blendState.id, SVGA3D_INVALID_ID);
   EXPECT_EQ(c->state.depthStencilState.id, QSVGADX_LookupDepthStencilState(SVGA3D_INVALID_ID, 6)->renderId);
   EXPECT_EQ(c->state.rasterizerState, QSVGADX_LookupRasterizerState(SVGA3D_INVALID_ID, 8)->renderId);
   EXPECT_EQ(c->state.elementLayout, QSVGADX_LookupElementLayout(SVGA3D_INVALID_ID, 9)->renderId);
   EXPECT_EQ(c->state.stages[1].samplers[14], QSVGADX_LookupSamplerState(SVGA3D_INVALID_ID, 7)->renderId);

   /* Destroy calls the renderer once and frees the id; a bound id left behind binds nothing on reload. */
   const uint32 destroys = TestRenderer_SlotCalls(91);
   EXPECT_EQ(Run(ReplayFifo_CmdDXDestroyBlendState, Words32({ 5 })), kDone);
   EXPECT_EQ(TestRenderer_SlotCalls(91), destroys + 1);
   EXPECT_EQ(QSVGADX_LookupBlendState(SVGA3D_INVALID_ID, 5), nullptr);
   // The context still has blend id 5 bound although that object is gone. The second switch makes
   // the reload look it up, log the miss and leave the renderer's blend id invalid.
   ReplayFifo_UnloadForBackendSwitch();
   {
      LevelLogCapture log;
      QELReplay_ReloadAfterBackendSwitch();
      EXPECT_NE(log.All().find("Unable to find bound object during reload: id=5"),
                std::string::npos) << log.All();
   }
   EXPECT_EQ(c->state.blendState.id, SVGA3D_INVALID_ID);
   EXPECT_EQ(QELThread_TakeSVGAActions(), 0u) << "a missing bound object does not end the process";
   // The destroyed id is free again, even though the context went through a reload with it still
   // bound.
   EXPECT_EQ(Run(ReplayFifo_CmdDXDefineBlendState, WithId(5, &blend, sizeof blend)), kDone);
   RenderMain_RegisterSwitchParticipant(RENDERMAIN_SWITCH_REPLAY, nullptr);
}

// The same 17 elements that pass with full capabilities are refused here, because without SM41 the
// highest input register is 15.
TEST_F(DXCmdNoSM5Test, WithoutSM41InputRegistersStopAt15)
{
   QELRenderOpsCaps caps = FakeSelectedCaps_Full();
   caps.sm4 = 0;   /* SM41, and with it SM5 and multisampling */
   caps.sm5 = 0;
   caps.msaa2x = caps.msaa4x = caps.msaaAny = 0;
   FakeSelectedCaps_Set(caps);
   Start();
   std::vector<QELRenderOpsElementDesc> elements;
   for (uint32 i = 0; i < 17; i++) {
      elements.push_back(Element(0, i));
   }
   EXPECT_EQ(Run(ReplayFifo_CmdDXDefineElementLayout, ElementLayout(1, elements)), kFailed)
      << "17 elements up to register 16";
   // Dropping the last element leaves registers 0 to 15. The second attempt can use layout id 1
   // again because the refused one did not take it.
   elements.pop_back();
   EXPECT_EQ(Run(ReplayFifo_CmdDXDefineElementLayout, ElementLayout(1, elements)), kDone)
      << "16 elements up to register 15";
}

} // namespace
