/*
 * The replay's cost per DX draw: a stream that binds one constant buffer
 * (alternately one of two surfaces) and draws, over and over, replayed
 * from a 32 MiB ring in memory into the test renderer, with the svga
 * thread's handling of the fence-drain action every 16th draw. Reports
 * records and draws per second; the time per iteration over the draws of
 * a batch is the time per draw.
 */
#include "base/preference.h"
#include "main/qelLocks.h"
#include "main/qelThread.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "public/qelRenderOps.h"
#include "public/qelSandboxProtocol.h"
#include "role/replay/qelReplay.h"
#include "role/replay/replayFence.h"
#include "role/replay/replayFifo.h"
#include "swb/renderMain.h"
#include "tests/fakes/selectedRendererCaps.h"
#include "tests/fakes/testRenderer.h"
#include "tests/support/benchMain.h"
#include "tools/session/dxRecords.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace dxrec;

// The count is even, so a batch ends on kConstB and the next starts on kConstA: the buffer changes
// at every draw, also across batches. A batch is written whole before any of it is replayed, so it
// has to fit in the ring.
constexpr uint32 kDrawsPerBatch = 8192;
enum : uint32 { kCid = 1, kVS = 1, kPS = 2, kState = 1, kVertexSid = 100, kConstA = 101,
                kConstB = 102 };

// Holds both ends of one ring: writer and reader share the same data and indices, and a single
// thread fills the ring and then drains it.
struct Bench {
   std::vector<uint8> data = std::vector<uint8>(QEL_REGION_FIFO_A_SIZE);
   uint64 indices[2] = { 0, 0 };
   QELFifo writer = {}, reader = {};
   Bytes batch;

   void Write(const Bytes &bytes) { QELFifo_Write(&writer, bytes.data(), bytes.size()); }

   /* Replays what is queued as the svga thread would; FALSE after a failed command. */
   bool Replay()
   {
      // Actions are handled before more records are run, so a refusal in the last run is seen
      // first.
      for (;;) {
         uint32 actions = QELThread_TakeSVGAActions();
         if (actions & QEL_ACTION_BIT(QEL_Action_QSVGA_ErrorPanic)) {
            return false;
         }
         if (actions & QEL_ACTION_BIT(QEL_Action_DrainFences)) {
            ReplayFenceHasNextPassed();
         }
         // Both conditions are needed. The last run may empty the FIFO and still post an action;
         // returning on the empty FIFO alone would miss a refusal of the last command.
         if (ReplayFifo_CmdFifoAvailable() < sizeof(QELReplayCmdHeader) &&
             !QELThread_HasPendingActions()) {
            return true;
         }
         ReplayFifo_Run();
      }
   }
};

Bench *gBench;

void
SetUp(void)
{
   gBench = new Bench();
   Bench &b = *gBench;
   QELLocks_Init();
   QELMemMgrInitPoolData();
   QELMemMgr_PowerOn();
   // The benchmark's own thread plays the svga thread, so it registers itself as such and takes
   // glLock.
   QELThread_SetSVGAThreadID(VThread_CurID());
   QELGL_Lock();
   // Set before the configuration is read from the preferences on the next line, or it would have
   // no effect there.
   Preference_SetFromString("qelReplay.reportDXContext=TRUE", TRUE);
   QELConfig_InitFromPrefs(TRUE);
   FakeSelectedCaps_Reset();
   TestRenderer_Configure(TestRendererSettings{});
   QELRenderOps_PowerOn();
   RenderMain_BeginBackendSwitch();
   QELRenderOps_Register(&TestRendererOpsTable);
   RenderMain_EndBackendSwitch();
   QELFifo_Init(&b.writer, b.indices, b.data.data(), b.data.size(), QELFIFO_END_WRITER);
   QELFifo_Init(&b.reader, b.indices, b.data.data(), b.data.size(), QELFIFO_END_READER);
   // Comes after the configuration, the caps and the renderer are in place, as the replay's set-up
   // builds on them.
   QELReplay_Setup(&b.reader);

   // Order matters: the context comes first, and shaders, state objects and buffers are defined
   // before the commands that bind them. The closing draw makes a faulty pipeline show up here and
   // not during the measurement.
   const Bytes setup[] = {
      SetGlobalContext(kCid),
      Cmd(kDefineContext, { kCid }),
      DefineShader(kVS, kVertex, Program(kVertex)),
      DefineShader(kPS, kPixel, Program(kPixel)),
      DefineState(kDefineBlendState, kState, Blend()),
      DefineState(kDefineDepthStencilState, kState, DepthStencil()),
      DefineState(kDefineRasterizerState, kState, Rasterizer()),
      ElementLayout(kState, { 0 }),
      Buffer(kVertexSid, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, 4096),
      Buffer(kConstA, SVGA3D_SURFACE_BIND_CONSTANT_BUFFER, 4096),
      Buffer(kConstB, SVGA3D_SURFACE_BIND_CONSTANT_BUFFER, 4096),
      Cmd(kSetShader, { kVS, kVertex }),
      Cmd(kSetShader, { kPS, kPixel }),
      Cmd(kSetBlendState, { kState, 0, 0, 0, 0, 0xFFFFFFFFu }),
      Cmd(kSetDepthStencilState, { kState, 0 }),
      Cmd(kSetRasterizerState, { kState }),
      Cmd(kSetInputLayout, { kState }),
      Cmd(kSetVertexBuffers, { 0, kVertexSid, 16, 0 }),
      Cmd(kSetTopology, { 4 }),
      Cmd(kDraw, { 3, 0 }),
   };
   for (const Bytes &record : setup) {
      b.Write(record);
   }
   if (!b.Replay()) {
      std::fprintf(stderr, "replayDXDraw_bench: the pipeline was refused\n");
      std::abort();
   }
   for (uint32 i = 0; i < kDrawsPerBatch; i++) {
      // Even draws bind kConstA and odd ones kConstB, so no bind repeats the one before it.
      hostrec::Append(&b.batch, Cmd(kSetSingleConstantBuffer,
                                    { 0, kPixel, i % 2 == 0 ? kConstA : kConstB, 0, 256 }));
      hostrec::Append(&b.batch, Cmd(kDraw, { 3, 0 }));
   }
}

void
TearDown(void)
{
   // Undoes SetUp from the replay downwards: the replay is cleaned up while the renderer is still
   // registered, and the ring it reads from is freed last.
   QELReplay_Cleanup();
   RenderMain_BeginBackendSwitch();
   QELRenderOps_Unregister(&TestRendererOpsTable);
   RenderMain_EndBackendSwitch();
   QELRenderOps_PowerOff();
   QELGL_Unlock();
   delete gBench;
}

BenchEnvironment gEnvironment(SetUp, TearDown);

void
BM_DXDrawsChangingOneConstantBuffer(benchmark::State &state)
{
   Bench &b = *gBench;
   for (auto _ : state) {
      // Copying the batch into the ring is not part of the replay's cost, so the clock is stopped
      // for it.
      state.PauseTiming();
      b.Write(b.batch);
      state.ResumeTiming();
      if (!b.Replay()) {
         state.SkipWithError("a command of the stream was refused");
         // SkipWithError only marks the run as failed; the loop has to be left by hand.
         break;
      }
   }
   const int64_t draws = (int64_t)state.iterations() * kDrawsPerBatch;
   state.SetItemsProcessed(draws);
   // Each draw is two records, the buffer bind and the draw itself.
   state.counters["records/s"] = benchmark::Counter((double)draws * 2, benchmark::Counter::kIsRate);
   /* Seconds per draw, printed with its prefix (n: nanoseconds). */
   state.counters["time/draw"] = benchmark::Counter(
      (double)draws, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

// The time shown in microseconds is for one iteration, a whole batch of 8192 draws; time/draw
// gives the cost of one.
BENCHMARK(BM_DXDrawsChangingOneConstantBuffer)->Unit(benchmark::kMicrosecond);
