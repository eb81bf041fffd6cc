/*
 * The DX device model end to end: under the host peer, renderjail-test
 * (the debug program with the test renderer) replays a stream that defines
 * a DX context, shaders of the corpus, a state object of every kind (the
 * stream-output declaration among them), every kind of view, queries (one
 * of them the predicate), binds them all and draws inside a query. The renderer logs no error, and
 * the test renderer (which writes every slot it is called on to a trace
 * file) receives the objects in the order of the commands and the draw
 * after them. The host's "qelReplay.rotateFileSeconds" makes the renderer
 * switch its backend every second, which unloads and reloads every object;
 * the draw after the switch works on the reloaded objects.
 */
#include "public/qelRenderOpsSlots.h"
#include "tools/session/dxRecords.h"
#include "tools/session/hostSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace dxrec;

constexpr int kTimeoutMs = 30000;

/* Render-ops slots the trace is read for. */
enum : uint32 {
   kSlotDefineContext = 32, kSlotDestroyContext = 33, kSlotDXDraw = 50,
   kSlotDefineSRView = 80, kSlotDefineRTView = 82, kSlotDefineDSView = 84, kSlotDefineUAView = 86,
   kSlotDefineElementLayout = 88, kSlotDefineBlendState = 90, kSlotDefineDepthStencilState = 92,
   kSlotDefineRasterizerState = 94, kSlotDefineSamplerState = 96, kSlotDefineShader = 98,
   kSlotDefineStreamOutput = 100, kSlotDefineQuery = 39, kSlotBeginQuery = 40,
   kSlotEndQuery = 41,
};

/* Query types: occlusion and the occlusion predicate. */
enum : uint32 { kOcclusion = 0, kOcclusionPredicate = 4 };

/* The shader corpus, read in place (RJ_SM4_CORPUS); empty when absent. */
std::string
CorpusDir()
{
   const char *dir = getenv("RJ_SM4_CORPUS");
   return dir != nullptr ? dir : "";
}

/* The first shader of the corpus of one stage and version, or empty. */
Bytes
CorpusShader(const std::string &stage, const std::string &version)
{
   std::ifstream manifest(CorpusDir() + "/MANIFEST");
   std::string line;
   while (std::getline(manifest, line)) {
      std::istringstream fields(line);
      std::string id, s, v;
      fields >> id >> s >> v;
      if (s == stage && v == version) {
         std::ifstream bin(CorpusDir() + "/" + id + ".bin", std::ios::binary);
         return Bytes(std::istreambuf_iterator<char>(bin), std::istreambuf_iterator<char>());
      }
   }
   return {};
}

std::vector<uint32>
ReadTrace(const std::string &path)
{
   std::ifstream f(path);
   std::vector<uint32> slots;
   uint32 slot;
   while (f >> slot) {
      slots.push_back(slot);
   }
   return slots;
}

/* Where slot first occurs at or after from, or the trace's size. */
size_t
Find(const std::vector<uint32> &trace, uint32 slot, size_t from = 0)
{
   return std::find(trace.begin() + std::min(from, trace.size()), trace.end(), slot) -
          trace.begin();
}

/* The error lines of a log. */
std::string
Errors(const std::string &log)
{
   std::string out;
   std::istringstream lines(log);
   std::string line;
   while (std::getline(lines, line)) {
      if (line.find("Error") != std::string::npos || line.find("failed") != std::string::npos ||
          line.find("PANIC") != std::string::npos) {
         out += line + "\n";
      }
   }
   return out;
}

enum : uint32 {
   kCid = 1, kVS = 1, kPS = 2, kGS = 3, kCS = 4, kState = 1, kVertexSid = 100, kIndexSid = 101,
   kConstSid = 102, kColorSid = 103, kDepthSid = 104, kStreamSid = 105, kView = 1,
   kQuery = 1, kPredicate = 2,
};

/* DefineDXQuery: the control payload, then the query's initial result. */
Bytes
DefineQuery(uint32 id, uint32 type)
{
   const uint32 cmd[4] = { kCid, id, type, 0 };
   return hostrec::Control(QELREPLAY_CONTROL_DEFINE_DXQUERY, cmd,
                           Bytes(SVGA3dUtil_QueryResultSize(type), 0));
}

/* Every object, every binding and a draw. */
Bytes
Scene(const Bytes &vs, const Bytes &ps, const Bytes &gs, const Bytes &cs)
{
   const uint32 k2D = 3;
   const Bytes records[] = {
      SetGlobalContext(kCid),
      Cmd(kDefineContext, { kCid }),
      DefineShader(kVS, kVertex, vs),
      DefineShader(kPS, kPixel, ps),
      DefineShader(kGS, kGeometry, gs),
      DefineShader(kCS, kCompute, cs),
      ElementLayout(kState, { 0 }),
      DefineState(kDefineBlendState, kState, Blend()),
      DefineState(kDefineDepthStencilState, kState, DepthStencil()),
      DefineState(kDefineRasterizerState, kState, Rasterizer()),
      DefineState(kDefineSamplerState, kState, Sampler()),
      Buffer(kVertexSid, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, 4096),
      Buffer(kIndexSid, SVGA3D_SURFACE_BIND_INDEX_BUFFER, 4096),
      Buffer(kConstSid, SVGA3D_SURFACE_BIND_CONSTANT_BUFFER, 4096),
      hostrec::DefineV3(kColorSid, SVGA3D_R8G8B8A8_UNORM,
                        SVGA3D_SURFACE_BIND_SHADER_RESOURCE | SVGA3D_SURFACE_BIND_RENDER_TARGET |
                           SVGA3D_SURFACE_BIND_UAVIEW,
                        1, { 64, 64, 1 }),
      hostrec::DefineV3(kDepthSid, SVGA3D_D24_UNORM_S8_UINT, SVGA3D_SURFACE_BIND_DEPTH_STENCIL, 1,
                        { 64, 64, 1 }),
      Buffer(kStreamSid, SVGA3D_SURFACE_BIND_STREAM_OUTPUT, 4096),
      StreamOutput(kState),
      DefineQuery(kQuery, kOcclusion),
      DefineQuery(kPredicate, kOcclusionPredicate),
      Cmd(kDefineShaderResourceView, { kView, kColorSid, SVGA3D_R8G8B8A8_UNORM, k2D, 0, 0, 1, 1 }),
      Cmd(kDefineRenderTargetView, { kView, kColorSid, SVGA3D_R8G8B8A8_UNORM, k2D, 0, 0, 1 }),
      Cmd(kDefineDepthStencilView, { kView, kDepthSid, SVGA3D_D24_UNORM_S8_UINT, k2D, 0, 0, 1, 0 }),
      Cmd(kDefineUAView, { kView, kColorSid, SVGA3D_R8G8B8A8_UNORM, k2D, 0, 0, 1, 0, 0 }),
      Cmd(kSetShader, { kVS, kVertex }),
      Cmd(kSetShader, { kPS, kPixel }),
      Cmd(kSetShader, { kGS, kGeometry }),
      Cmd(kSetShader, { kCS, kCompute }),
      Cmd(kSetInputLayout, { kState }),
      Cmd(kSetVertexBuffers, { 0, kVertexSid, 16, 0 }),
      Cmd(kSetIndexBuffer, { kIndexSid, SVGA3D_R16_UINT, 0 }),
      Cmd(kSetSingleConstantBuffer, { 0, kVertex, kConstSid, 0, 256 }),
      Cmd(kSetSamplers, { 0, kPixel, kState }),
      Cmd(kSetShaderResources, { 0, kPixel, kView }),
      Cmd(kSetBlendState, { kState, 0, 0, 0, 0, 0xFFFFFFFFu /* every sample */ }),
      Cmd(kSetDepthStencilState, { kState, 0 }),
      Cmd(kSetRasterizerState, { kState }),
      Cmd(kSetRenderTargets, { kView, kView }),
      Cmd(kSetUAViews, { 1, kView }),
      Cmd(kSetViewports, { 0, 0, 0, 0x42800000u, 0x42800000u, 0, 0x3F800000u }),
      Cmd(kSetScissorRects, { 0, 0, 0, 64, 64 }),
      Cmd(kSetStreamOutput, { kState }),
      hostrec::Control(QELREPLAY_CONTROL_DX_SET_SOTARGETS,
                       std::array<uint32, 4>{ kStreamSid, SVGA3D_INVALID_ID, SVGA3D_INVALID_ID, SVGA3D_INVALID_ID }),
      Cmd(kSetPredication, { kPredicate, 0 }),
      Cmd(kSetTopology, { 4 }),
      Cmd(kBeginQuery, { kQuery }),
      Cmd(kDraw, { 3, 0 }),
      Cmd(kEndQuery, { kQuery }),
   };
   Bytes out;
   for (const Bytes &r : records) {
      hostrec::Append(&out, r);
   }
   return out;
}

TEST(DXEndToEnd, EveryObjectIsBoundAndDrawnAndSurvivesABackendSwitch)
{
   const Bytes vs = CorpusShader("vs", "4.0"), ps = CorpusShader("ps", "4.0");
   const Bytes gs = CorpusShader("gs", "4.0"), cs = CorpusShader("cs", "5.0");
   if (vs.empty() || ps.empty() || gs.empty() || cs.empty()) {
      GTEST_SKIP() << "the SM4 shader corpus is absent (RJ_SM4_CORPUS=" << CorpusDir() << ")";
   }
   hostsession::HostSession session;
   const std::string trace = session.workDir + "/trace";
   setenv("RJ_TEST_RENDERER_TRACE", trace.c_str(), 1);
   session.peer.SetSetting("qelReplay.reportDXContext", "TRUE");
   session.peer.SetSetting("svga.driverErrorWarn", "TRUE");
   session.peer.SetSetting("qelReplay.rotateFileSeconds", "1");
   ASSERT_TRUE(session.StartSession(hostsession::kTestProgram, {}, kTimeoutMs))
      << session.Failure();
   unsetenv("RJ_TEST_RENDERER_TRACE");

   /* The host waits for the result of the query it ends. */
   __atomic_store_n(&session.peer.Region()->querySlots[kQuery].state, QEL_QUERY_STATE_PENDING,
                    __ATOMIC_RELEASE);
   ASSERT_TRUE(session.Write(Scene(vs, ps, gs, cs)));
   ASSERT_TRUE(session.Sync()) << session.Log();
   EXPECT_EQ(__atomic_load_n(&session.peer.Region()->querySlots[kQuery].state, __ATOMIC_ACQUIRE),
             QEL_QUERY_STATE_DONE)
      << "the query's result was delivered";

   /* The objects reached the renderer in the order of their commands, the draw after them. */
   std::vector<uint32> slots = ReadTrace(trace);
   const uint32 order[] = {
      kSlotDefineContext,      kSlotDefineShader,          kSlotDefineElementLayout,
      kSlotDefineBlendState,   kSlotDefineDepthStencilState, kSlotDefineRasterizerState,
      kSlotDefineSamplerState, kSlotDefineStreamOutput,    kSlotDefineQuery,
      kSlotDefineSRView,       kSlotDefineRTView,          kSlotDefineDSView,
      kSlotDefineUAView,       kSlotBeginQuery,            kSlotDXDraw,
      kSlotEndQuery,
   };
   size_t at = 0;
   for (uint32 slot : order) {
      const size_t next = Find(slots, slot);
      ASSERT_LT(next, slots.size()) << "slot " << slot << " never called";
      EXPECT_GE(next, at) << "slot " << slot << " out of order";
      at = next;
   }
   EXPECT_EQ(std::count(slots.begin(), slots.begin() + Find(slots, kSlotDestroyContext),
                        kSlotDefineShader),
             4) << "four shaders before any switch";

   /* A backend switch unloads and reloads everything; the next draw works. */
   const size_t switches = session.Log().find("QELRenderMain: Finished backend switch");
   ASSERT_TRUE(hostsession::WaitUntil(
      [&] {
         std::string log = session.Log();
         return log.find("QELRenderMain: Finished backend switch",
                         switches == std::string::npos ? 0 : switches + 1) != std::string::npos;
      },
      kTimeoutMs))
      << session.Log();
   ASSERT_TRUE(session.Write(Cmd(kDraw, { 3, 0 })));
   ASSERT_TRUE(session.Sync()) << session.Log();
   slots = ReadTrace(trace);
   const size_t unload = Find(slots, kSlotDestroyContext);
   ASSERT_LT(unload, slots.size()) << "the switch destroyed the context";
   const size_t reload = Find(slots, kSlotDefineContext, unload);
   ASSERT_LT(reload, slots.size()) << "and created it again";
   for (uint32 slot : { kSlotDefineShader, kSlotDefineBlendState, kSlotDefineStreamOutput,
                        kSlotDefineQuery, kSlotDefineRTView, kSlotDefineUAView }) {
      EXPECT_LT(Find(slots, slot, reload), slots.size()) << "slot " << slot << " reloaded";
   }
   EXPECT_EQ(slots.back() == kSlotDXDraw || Find(slots, kSlotDXDraw, reload) < slots.size(), true)
      << "the draw after the switch reached the renderer";

   EXPECT_EQ(Errors(session.Log()), "");
   EXPECT_EQ(session.ExitInOrder(kTimeoutMs), 0) << session.Log();
}

} // namespace
