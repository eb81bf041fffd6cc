/*
 * Memory of a renderer process under object churn: a DX context defines,
 * clears and destroys a render-target view (or defines a pixel shader,
 * draws a triangle with it and destroys it) many thousand times,
 * with or without fences between, and the renderer's resident set is read
 * from /proc after every batch. Deferred destruction must not wait for a
 * guest fence, and nothing kept per shader id may outlive the shader: the
 * counters "rss_start_MB" and "rss_end_MB" stay close.
 *
 * One session of renderjail-debug with the Vulkan renderer on the
 * software device (validation off) per benchmark.
 */
#include "tools/session/frameScene.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

using namespace dxrec;

/* framescene's context and target; a shader id of its own. */
constexpr uint32 kSid = framescene::kRTSid, kChurnShader = 50;

/* VmRSS of the process in MiB, or 0. */
double
ResidentMB(pid_t pid)
{
   std::ifstream status("/proc/" + std::to_string(pid) + "/status");
   std::string key;
   while (status >> key) {
      if (key == "VmRSS:") {
         double kb = 0;
         status >> kb;
         return kb / 1024.0;
      }
      status.ignore(1 << 12, '\n');
   }
   return 0;
}

/* Runs `cycle` `perBatch` times per iteration, with a fence after every batch when asked. */
template <typename Cycle>
void
Churn(benchmark::State &state, bool fence, uint32 perBatch, const Cycle &cycle)
{
   hostsession::HostSession session{ HostPeerOptions(), "rj-churn" };
   session.UseSoftwareDevice(false);
   if (!session.StartSession("renderjail-debug")) {
      state.SkipWithError(session.Failure().c_str());
      return;
   }
   /* Context 1 drawing a triangle into surface 10 (framescene's). */
   framescene::Scene scene;
   scene.vs = framescene::VertexShader(false);
   scene.ps = framescene::ColorPS();
   scene.vertices = { { { -1, -1, 0, 1 }, { 1, 0, 0, 1 } },
                      { { -1, 1, 0, 1 }, { 1, 0, 0, 1 } },
                      { { 1, -1, 0, 1 }, { 1, 0, 0, 1 } } };
   for (const Bytes &r : framescene::SceneRecords(scene)) {
      session.Write(r);
   }
   session.Sync();
   const double start = ResidentMB(session.peer.Pid());
   uint64 cycles = 0;
   for (auto _ : state) {
      Bytes batch;
      for (uint32 i = 0; i < perBatch; i++) {
         hostrec::Append(&batch, cycle());
      }
      if (!session.Write(batch) || (fence && !session.Sync())) {
         state.SkipWithError("the session failed");
         break;
      }
      cycles += perBatch;
   }
   session.Sync();
   state.counters["cycles"] = (double)cycles;
   state.counters["rss_start_MB"] = start;
   state.counters["rss_end_MB"] = ResidentMB(session.peer.Pid());
   session.ExitInOrder();
   if (const char *path = getenv("RJ_CHURN_LOG"); path != nullptr) {
      std::ofstream(path) << session.Log(); /* the renderer's log, its memory pools among it */
   }
}

Bytes
ViewCycle()
{
   Bytes r = Cmd(kDefineRenderTargetView, { 1, kSid, SVGA3D_R8G8B8A8_UNORM, 3, 0, 0, 1 });
   hostrec::Append(&r, Cmd(kClearRenderTargetView, { 1, 0, 0, 0, 0 }));
   hostrec::Append(&r, Cmd(kDestroyRenderTargetView, { 1 }));
   return r;
}

Bytes
ShaderCycle()
{
   static const Bytes program = framescene::ColorPS();
   Bytes r = DefineShader(kChurnShader, kPixel, program);
   hostrec::Append(&r, Cmd(kSetShader, { kChurnShader, kPixel }));
   hostrec::Append(&r, Cmd(kDraw, { 3, 0 }));
   hostrec::Append(&r, hostrec::Control(QELREPLAY_CONTROL_DESTROY_DXSHADER, kChurnShader));
   return r;
}

void
BM_RenderTargetViewsWithoutFences(benchmark::State &state)
{
   Churn(state, false, 1000, ViewCycle);
}

void
BM_RenderTargetViewsWithFences(benchmark::State &state)
{
   Churn(state, true, 1000, ViewCycle);
}

void
BM_ShadersWithFences(benchmark::State &state)
{
   Churn(state, true, 100, ShaderCycle);
}

BENCHMARK(BM_RenderTargetViewsWithoutFences)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderTargetViewsWithFences)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShadersWithFences)->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace
