/*
 * The DX device model through the replay: DX contexts and the current
 * context, DX shaders (their definition rules, the bytecode read from the
 * stream only after the rules passed, the shader front end's verdict) and
 * their bindings, over the test renderer.
 */
#include "base/preference.h"
#include "public/qelRenderOps.h"
#include "role/replay/qelRoleReplay.h"
#include "role/replay/replayDXCmds.h"
#include "role/replay/replaySurfaceCmds.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXCmd.h"
#include "role/svga/qsvgaDXContext.h"
#include "role/svga/qsvgaDXShader.h"
#include "swb/renderMain.h"
#include "tests/fakes/testRenderer.h"
#include "tests/replay/replayTestEnv.h"
#include "tests/replay/surfaceRecords.h"
#include "tests/shaderparse/sm4Words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace surfrec;

constexpr uint32 kNone = 0xFFFFFFFFu;
constexpr uint32 kDone = REPLAYFIFO_CMD_DONE;
constexpr uint32 kFailed = REPLAYFIFO_CMD_FAILED;

enum : uint32 { kVertex = 1, kPixel = 2, kGeometry = 3, kHull = 4, kDomain = 5, kCompute = 6 };

/* Render-ops slots the tests count. */
enum : uint32 { kSlotDefineContext = 32, kSlotDestroyContext = 33, kSlotDefineShader = 98,
                kSlotDestroyShader = 99 };

Bytes
Words32(std::initializer_list<uint32> words)
{
   Bytes out;
   for (uint32 w : words) {
      Append(&out, &w, 4);
   }
   return out;
}

Bytes
ToBytes(const sm4::Words &words)
{
   Bytes out(words.size() * 4);
   memcpy(out.data(), words.data(), out.size());
   return out;
}

/* A small valid program of the stage of a shader type. */
Bytes
Program(uint32 type)
{
   static const sm4::ProgramType kTypes[] = { sm4::kVS, sm4::kVS, sm4::kPS, sm4::kGS,
                                              sm4::kHS, sm4::kDS, sm4::kCS };
   sm4::Shader s(kTypes[type], type >= kHull ? 5 : 4, 0);
   if (type == kHull) {
      s.I(SM4_OPCODE_HS_DECLS).I(SM4_OPCODE_HS_FORK_PHASE);
   } else if (type == kCompute) {
      s.I(SM4_OPCODE_DCL_THREAD_GROUP, { { 1 }, { 1 }, { 1 } });
   }
   return ToBytes(s.I(SM4_OPCODE_RET).Build());
}

class DXCmdTest : public SVGAThreadEnv {
protected:
   void SetUp() override
   {
      SVGAThreadEnv::SetUp();
      ASSERT_TRUE(Preference_SetFromString("qelReplay.reportDXContext=TRUE", TRUE));
      ASSERT_TRUE(Preference_SetFromString("svga.driverErrorLog=TRUE", TRUE));
      LoadConfig();
   }

   /* Powers the test renderer on and sets the replay up (after any caps change). */
   void Start()
   {
      TestRenderer_Configure(TestRendererSettings{});
      QELRenderOps_PowerOn();
      RenderMain_BeginBackendSwitch();
      QELRenderOps_Register(&TestRendererOpsTable);
      RenderMain_EndBackendSwitch();
      QELReplay_Setup(&ring.reader);
      started = true;
   }

   void TearDown() override
   {
      if (started) {
         QELReplay_Cleanup();
         EXPECT_EQ(TestRenderer_LiveContexts(), 0u) << "teardown destroys every DX context";
         EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_SVGADXShaderText), 0u)
            << "teardown frees every bytecode";
         RenderMain_BeginBackendSwitch();
         QELRenderOps_Unregister(&TestRendererOpsTable);
         RenderMain_EndBackendSwitch();
         QELRenderOps_PowerOff();
      }
      SVGAThreadEnv::TearDown();
      Preference_Exit();
   }

   /* Runs a handler on a payload; the guest-error action it posts is taken. */
   uint32 Run(uint32 (*handler)(const void *, uint32), const Bytes &payload)
   {
      uint32 result = handler(payload.data(), (uint32)payload.size());
      uint32 actions = QELThread_TakeSVGAActions();
      EXPECT_EQ(result == kFailed,
                (actions & QEL_ACTION_BIT(QEL_Action_QSVGA_ErrorPanic)) != 0)
         << "a refusal and only a refusal raises the guest-error panic";
      return result;
   }

   uint32 DefineContext(uint32 cid)
   {
      return Run(ReplayFifo_CmdDXDefineContext, Words32({ cid }));
   }

   /* DefineDXShader with the bytecode queued behind it in FIFO A. */
   uint32 DefineShader(uint32 shid, uint32 type, const Bytes &code, uint32 length)
   {
      ring.Write(code.data(), code.size());
      QELReplayDefineDXShaderCmd cmd = { shid, type, 0, length };
      return Run(ReplayFifo_CmdDefineDXShader, Payload(cmd));
   }

   uint32 DefineShader(uint32 shid, uint32 type)
   {
      Bytes code = Program(type);
      return DefineShader(shid, type, code, (uint32)code.size());
   }

   uint32 SetShader(uint32 shid, uint32 type)
   {
      return Run(ReplayFifo_CmdDXSetShader, Words32({ shid, type }));
   }

   MemRing ring{ 1u << 21 };
   bool started = false;
};

TEST_F(DXCmdTest, TheGlobalIdSelectsTheCurrentContextWhenItIsDefined)
{
   Start();
   EXPECT_EQ(ReplayFifo_GetGlobalDXContextId(), kNone);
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
   EXPECT_EQ(five->shaderRecheck, 0x7Eu);
   EXPECT_EQ(five->bindings[kVertex].shaderId, kNone);
   EXPECT_EQ(five->activeQueryId[63], kNone);

   /* Loading a loaded context only sets bit Context. */
   five->validBits |= QSVGADX_VALID_BLEND_STATE;
   QSVGADX_LoadContext(five);
   EXPECT_EQ(five->validBits, (uint32)(QSVGADX_VALID_CONTEXT | QSVGADX_VALID_BLEND_STATE));
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotDefineContext), 2u);

   /* Destroying the current context leaves none; the id survives for a redefinition. */
   EXPECT_EQ(Run(ReplayFifo_CmdDXDestroyContext, Words32({ 5 })), kDone);
   EXPECT_EQ(QSVGADX_GetCurrentContext(), nullptr);
   EXPECT_EQ(TestRenderer_LiveContexts(), 1u);
   EXPECT_EQ(SetShader(kNone, kVertex), kFailed) << "no current context";
   EXPECT_EQ(DefineContext(5), kDone);
   EXPECT_EQ(QSVGADX_GetCurrentContext(), QSVGADX_LookupContext(5));
}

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
      { "define of cid all-ones", ReplayFifo_CmdDXDefineContext, Words32({ kNone }) },
      { "define without its cid", ReplayFifo_CmdDXDefineContext, Bytes(3) },
      { "destroy of a missing cid", ReplayFifo_CmdDXDestroyContext, Words32({ 2 }) },
      { "destroy of cid 0x10001", ReplayFifo_CmdDXDestroyContext, Words32({ 0x10001 }) },
      { "destroy without its cid", ReplayFifo_CmdDXDestroyContext, Bytes() },
   };
   for (const auto &r : refused) {
      LevelLogCapture log;
      EXPECT_EQ(Run(r.handler, r.payload), kFailed) << r.name;
      EXPECT_NE(log.All().find("QELReplay Cmd Error: replayDXCmds.cpp:"), std::string::npos)
         << r.name << "\n" << log.All();
   }
   EXPECT_EQ(QSVGADX_GetCache(QSVGADX_CACHE_CONTEXT)->table.liveEntries, 1u);
   EXPECT_EQ(TestRenderer_LiveContexts(), 1u);
   EXPECT_EQ(QSVGADX_LookupContext(0x10001), nullptr);
   EXPECT_EQ(QSVGADX_LookupContext(kNone), nullptr);
}

TEST_F(DXCmdTest, ShaderDefinitionsAreCheckedBeforeTheBytecodeIsRead)
{
   Start();
   ASSERT_EQ(DefineShader(1, kVertex), kDone);
   const uint64 poolUse = QELMemMgr_GetPoolActiveSize(QELMMPool_SVGADXShaderText);
   const Bytes vs = Program(kVertex);
   const struct {
      const char *name;
      uint32 shid, type, length;
      bool readsBytecode;   /* the rules passed and the front end saw it */
   } refused[] = {
      { "shid that exists", 1, kVertex, (uint32)vs.size(), false },
      { "shid 0x10000", 0x10000, kVertex, (uint32)vs.size(), false },
      { "shid all-ones", kNone, kVertex, (uint32)vs.size(), false },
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
      ring.Write(vs.data(), vs.size());
      QELReplayDefineDXShaderCmd cmd = { r.shid, r.type, 0, r.length };
      EXPECT_EQ(Run(ReplayFifo_CmdDefineDXShader, Payload(cmd)), kFailed) << r.name;
      EXPECT_EQ(ring.Pending(), before + (r.readsBytecode ? 0 : vs.size())) << r.name;
      /* What a refusal left unread would end the process; drop it here. */
      Bytes drop(ring.Pending());
      ReplayFifo_CmdFifoReadBytes(drop.data(), drop.size());
   }
   EXPECT_EQ(QSVGADX_GetCache(QSVGADX_CACHE_SHADER)->table.liveEntries, 1u);
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotDefineShader), 1u);
   EXPECT_EQ(QSVGADX_GetState()->shaderBytes, (int32)vs.size());
   EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_SVGADXShaderText), poolUse)
      << "a refused bytecode is freed";
}

TEST_F(DXCmdTest, TheLengthLimitIsInclusive)
{
   Start();
   EXPECT_TRUE(QSVGADX_ValidateShaderDefine(3, kPixel, 524288));
   LevelLogCapture log;
   EXPECT_FALSE(QSVGADX_ValidateShaderDefine(3, kPixel, 524289));
   EXPECT_NE(log.All().find("SVGA Driver Error: qsvgaDXShader.cpp:"), std::string::npos);
   /* The whole limit, in one shader: the front end decides on its bytes. */
   Bytes big(524288, 0);
   EXPECT_EQ(DefineShader(3, kPixel, big, (uint32)big.size()), kFailed);
   EXPECT_EQ(ring.Pending(), 0u) << "all 524,288 bytes were read";
}

TEST_F(DXCmdTest, EveryStageIsDefinedAndCountedAndDestroyedWithoutTrace)
{
   Start();
   for (uint32 round = 0; round < 3; round++) {
      for (uint32 type = kVertex; type <= kCompute; type++) {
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
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotDefineShader), 18u);
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotDestroyShader), 18u);
   EXPECT_EQ(Run(ReplayFifo_CmdDestroyDXShader, Words32({ 11 })), kFailed) << "destroyed";
   EXPECT_EQ(Run(ReplayFifo_CmdDestroyDXShader, Words32({ 0x10000 + 11 })), kFailed);
}

class DXCmdNoSM5Test : public DXCmdTest {};

TEST_F(DXCmdNoSM5Test, HullDomainAndComputeNeedSM5BeforeTheFrontEndRuns)
{
   QELRenderOpsCaps caps = FakeSelectedCaps_Full();
   caps.sm5 = 0;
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

TEST_F(DXCmdTest, SetShaderBindsByTypeAndClearsTheInterfaces)
{
   Start();
   ASSERT_EQ(Run(ReplayFifo_CmdSetGlobalDXContext, Words32({ 1 })), kDone);
   ASSERT_EQ(DefineContext(1), kDone);
   ASSERT_EQ(DefineShader(7, kVertex), kDone);
   ASSERT_EQ(DefineShader(8, kPixel), kDone);
   QSVGADXContext *c = QSVGADX_GetCurrentContext();
   QEL3dDXContext_ClearDirty(&c->dirty);

   EXPECT_EQ(SetShader(7, kVertex), kDone);
   const QSVGADXShader *vs = QSVGADX_LookupShader(7);
   EXPECT_EQ(c->bindings[kVertex].shaderId, 7u);
   EXPECT_EQ(c->state.stages[0].shaderId, vs->renderId);
   EXPECT_EQ(c->state.stages[0].shaderLength, vs->byteLength);
   EXPECT_EQ(c->dirty.flags & QEL3DDX_DIRTY_SHADERS, (uint32)QEL3DDX_DIRTY_SHADERS);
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
   EXPECT_EQ(SetShader(kNone, kVertex), kDone);
   EXPECT_EQ(c->state.stages[0].interfaceCount, 0u);
   EXPECT_EQ(c->state.stages[0].shaderId, kNone);
   EXPECT_EQ(c->state.stages[0].shaderBytecode, nullptr);

   const struct {
      const char *name;
      uint32 (*handler)(const void *, uint32);
      Bytes payload;
   } refused[] = {
      { "pixel shader at the vertex stage", ReplayFifo_CmdDXSetShader, Words32({ 8, kVertex }) },
      { "missing shader", ReplayFifo_CmdDXSetShader, Words32({ 9, kPixel }) },
      { "type 0", ReplayFifo_CmdDXSetShader, Words32({ kNone, 0 }) },
      { "type 7", ReplayFifo_CmdDXSetShader, Words32({ kNone, 7 }) },
      { "short payload", ReplayFifo_CmdDXSetShader, Words32({ 8 }) },
      { "254 interfaces", ReplayFifo_CmdDXSetShaderIface, Words32({ kPixel, 254, 0, 0, 0 }) },
      { "index at the count", ReplayFifo_CmdDXSetShaderIface, Words32({ kPixel, 2, 2, 0, 0 }) },
      { "iface of type 0", ReplayFifo_CmdDXSetShaderIface, Words32({ 0, 1, 0, 0, 0 }) },
      { "iface short", ReplayFifo_CmdDXSetShaderIface, Words32({ kPixel, 1, 0, 0 }) },
   };
   for (const auto &r : refused) {
      EXPECT_EQ(Run(r.handler, r.payload), kFailed) << r.name;
   }
   EXPECT_EQ(c->bindings[kVertex].shaderId, kNone);
   EXPECT_EQ(c->state.stages[1].interfaceCount, 0u);
   EXPECT_EQ(Run(ReplayFifo_CmdDXSetShaderIface, Words32({ kPixel, 253, 252, 1, 2 })), kDone);
}

TEST_F(DXCmdTest, UnloadingAShaderInvalidatesTheShaderBitsOfEveryContext)
{
   Start();
   ASSERT_EQ(DefineContext(1), kDone);
   ASSERT_EQ(DefineContext(2), kDone);
   ASSERT_EQ(DefineShader(7, kVertex), kDone);
   for (uint32 cid : { 1u, 2u }) {
      QSVGADXContext *c = QSVGADX_LookupContext(cid);
      c->validBits |= QSVGADX_VALID_SHADER | QSVGADX_VALID_CS_SHADER | QSVGADX_VALID_TOPOLOGY;
      c->shaderRecheck = 0;
   }
   QSVGADX_SetCommandLoad(TRUE);
   QSVGADX_UnloadShader(QSVGADX_LookupShader(7));
   QSVGADX_SetCommandLoad(FALSE);
   for (uint32 cid : { 1u, 2u }) {
      QSVGADXContext *c = QSVGADX_LookupContext(cid);
      EXPECT_EQ(c->validBits, (uint32)(QSVGADX_VALID_CONTEXT | QSVGADX_VALID_TOPOLOGY)) << cid;
      EXPECT_EQ(c->shaderRecheck, 0x7Eu) << cid;
   }
   EXPECT_FALSE(QSVGADX_NoContextHasValidBits(QSVGADX_VALID_TOPOLOGY));
   EXPECT_TRUE(QSVGADX_NoContextHasValidBits(QSVGADX_VALID_SHADER));
}

TEST_F(DXCmdTest, BindingsMarkDirtyOnlyOnChangeExceptShaderResources)
{
   Start();
   ASSERT_EQ(DefineContext(1), kDone);
   QSVGADXContext *c = QSVGADX_LookupContext(1);
   QSVGADX_SetConstantBuffer(c, kPixel, 3, 40, 256, 64);
   QEL3dDXContext_ClearDirty(&c->dirty);
   QSVGADX_SetConstantBuffer(c, kPixel, 3, 40, 256, 64);
   EXPECT_EQ(c->dirty.flags, 0u) << "identical values mark nothing";
   QSVGADX_SetConstantBufferOffset(c, kPixel, 3, 512);
   EXPECT_EQ(c->dirty.stages[1].constantBufferOffsetMask, 1u << 3);
   EXPECT_EQ(c->dirty.stages[1].constantBufferMask, 0u);
   EXPECT_EQ(c->dirty.constantBufferStages, 1u << 1);

   QSVGADX_SetShaderResource(c, kCompute, 127, 9);
   QEL3dDXContext_ClearDirty(&c->dirty);
   QSVGADX_SetShaderResource(c, kCompute, 127, 9);
   EXPECT_EQ(c->dirty.stages[5].shaderResourceMask[1], 1ull << 63) << "also when unchanged";
   EXPECT_EQ(c->dirty.shaderResourceStages, 1u << 5);

   /* Clearing ShaderConstants marks every slot of every stage for re-binding. */
   c->cbRebindStages = 0;
   c->cbRebindSlots[kPixel] = 0;
   QSVGADX_ClearContextValidBits(c, QSVGADX_VALID_SHADER_CONSTANTS);
   EXPECT_EQ(c->cbRebindStages, 0x7Eu);
   EXPECT_EQ(c->cbRebindSlots[kPixel], 0xFFFFu);
}

/* The replay's part in a renderer switch, as the sandbox registers it. */
constexpr RenderMainSwitchParticipant kReplaySwitch = { QELRoleReplay_BeginBackendSwitch,
                                                        QELRoleReplay_EndBackendSwitch };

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
   c->validBits |= QSVGADX_VALID_SHADER;

   ReplayFifo_UnloadForBackendSwitch();
   EXPECT_EQ(c->renderId, kNone);
   EXPECT_EQ(c->validBits, 0u);
   EXPECT_EQ(QSVGADX_LookupShader(7)->renderId, kNone);
   EXPECT_EQ(TestRenderer_LiveContexts(), 0u);
   EXPECT_EQ(c->bindings[kPixel].shaderId, 8u) << "guest bindings survive";

   QELReplay_ReloadAfterBackendSwitch();
   EXPECT_FALSE(QSVGADX_IsBulkUnload());
   EXPECT_NE(c->renderId, kNone);
   EXPECT_EQ(c->validBits, (uint32)QSVGADX_VALID_CONTEXT);
   EXPECT_EQ(c->shaderRecheck, 0x7Eu);
   EXPECT_EQ(TestRenderer_LiveContexts(), 1u);
   for (uint32 type : { kVertex, kPixel }) {
      const QSVGADXShader *s = QSVGADX_LookupShader(c->bindings[type].shaderId);
      ASSERT_NE(s, nullptr);
      EXPECT_NE(s->renderId, kNone);
      EXPECT_EQ(c->state.stages[type - 1].shaderId, s->renderId) << type;
   }
   EXPECT_TRUE(c->dirty.flags & QEL3DDX_DIRTY_SHADERS);
   RenderMain_RegisterSwitchParticipant(RENDERMAIN_SWITCH_REPLAY, nullptr);
}

} // namespace
