/*
 * The DX command tests' common pieces: a fixture with the test renderer
 * powered on and the replay set up over a ring in memory, runners of the
 * handlers that take the guest-error action a refusal posts, small valid
 * shader programs and the definitions of a state object of every kind.
 */
#pragma once

#include "base/preference.h"
#include "public/qelRenderOps.h"
#include "role/replay/qelRoleReplay.h"
#include "role/replay/replayDXCmds.h"
#include "role/replay/replaySurfaceCmds.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXCmd.h"
#include "role/svga/qsvgaDXContext.h"
#include "role/svga/qsvgaDXShader.h"
#include "role/svga/qsvgaDXState.h"
#include "swb/renderMain.h"
#include "tests/fakes/testRenderer.h"
#include "tests/replay/replayTestEnv.h"
#include "tools/session/sm4Words.h"
#include "tools/session/dxRecords.h"
#include "tools/hostpeer/hostPeerRecords.h"
#include "public/svga3d_commands.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace dxtest {

using namespace hostrec;

constexpr uint32 kDone = REPLAYFIFO_CMD_DONE;
constexpr uint32 kFailed = REPLAYFIFO_CMD_FAILED;

enum : uint32 { kVertex = 1, kPixel = 2, kGeometry = 3, kHull = 4, kDomain = 5, kCompute = 6 };

/* Render-ops slots the tests count. */
enum : uint32 { kSlotDefineContext = 32, kSlotDestroyContext = 33, kSlotDefineShader = 98,
                kSlotDestroyShader = 99 };

inline Bytes
Words32(std::initializer_list<uint32> words)
{
   Bytes out(words.size() * 4);
   if (!out.empty()) {
      memcpy(out.data(), words.begin(), out.size());
   }
   return out;
}

using dxrec::Program;

/* A packed command's bytes. */
template <typename T>
inline Bytes
Raw(const T &cmd)
{
   Bytes out(sizeof cmd);
   memcpy(out.data(), &cmd, sizeof cmd);
   return out;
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
   void Start(const TestRendererSettings &settings = {})
   {
      TestRenderer_Configure(settings);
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
      return Run(ReplayFifo_CmdDefineDXShader, Raw(cmd));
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

/* The replay's part in a renderer switch, as the sandbox registers it. */
constexpr RenderMainSwitchParticipant kReplaySwitch = { QELRoleReplay_BeginBackendSwitch,
                                                        QELRoleReplay_EndBackendSwitch };

/* ---- State objects ------------------------------------------------------ */

inline Bytes
WithId(uint32 id, const void *def, size_t bytes)
{
   Bytes out(4 + bytes);
   memcpy(out.data(), &id, 4);
   memcpy(out.data() + 4, def, bytes);
   return out;
}

inline QELRenderOpsElementDesc
Element(uint32 slot, uint32 reg)
{
   return { slot, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, reg };
}

inline Bytes
ElementLayout(uint32 id, const std::vector<QELRenderOpsElementDesc> &elements, size_t extra = 0)
{
   Bytes out(4 + elements.size() * sizeof(QELRenderOpsElementDesc) + extra, 0);
   memcpy(out.data(), &id, 4);
   if (!elements.empty()) {
      memcpy(out.data() + 4, elements.data(), elements.size() * sizeof elements[0]);
   }
   return out;
}

inline QSVGADXBlendDef
Blend()
{
   QSVGADXBlendDef d = {};
   for (QELRenderOpsBlendTarget &t : d.targets) {
      t = { 0, 2, 1, 1, 2, 1, 1, 15, 0, 0, 0 };
   }
   return d;
}

inline QSVGADXDepthStencilDef
DepthStencil()
{
   return { 1, 1, 2, 0, 0, 0, 0xFF, 0xFF, 1, 1, 1, 8, 1, 1, 1, 8 };
}

inline QSVGADXRasterizerDef
Rasterizer()
{
   QSVGADXRasterizerDef d = {};
   d.fillMode = 3;
   d.cullMode = 1;
   d.depthClipEnable = 1;
   d.lineWidth = 1.0f;
   return d;
}

inline QSVGADXSamplerDef
Sampler()
{
   QSVGADXSamplerDef d = {};
   d.addressU = d.addressV = d.addressW = 1;
   d.comparisonFunc = 1;
   d.maxLOD = 8.0f;
   return d;
}

/* A plain stream-output declaration of the entries' output slots. */
inline Bytes
StreamOutput(uint32 soid, std::initializer_list<uint32> slots, uint32 stride = 16,
             uint32 count = ~0u /* the number of slots */)
{
   Bytes out(1052, 0);
   const uint32 n = count == ~0u ? (uint32)slots.size() : count;
   memcpy(out.data(), &soid, 4);
   memcpy(out.data() + 4, &n, 4);
   uint32 i = 0;
   for (uint32 slot : slots) {
      QELReplaySOEntry e = { slot, i, 0xF, 0, 0, 0 };
      memcpy(out.data() + 8 + 16 * i, &e, sizeof e);
      i++;
   }
   memcpy(out.data() + 1032, &stride, 4);
   return out;
}

} // namespace dxtest
