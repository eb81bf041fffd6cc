/*
 * Latency of one wake-up action posted from another thread: while the svga
 * thread sleeps, and while it is busy replaying.
 */
#include "tests/thread/threadFixture.h"

#include "tests/support/benchMain.h"

#include <benchmark/benchmark.h>

using namespace threadtest;

static std::atomic<uint64> handled;
static std::atomic<bool> busy;

static void BenchAction(uint32 bit)
{
   if (bit == QEL_Action_Nop) {
      handled.fetch_add(1, std::memory_order_release);
   }
}

static Bool BusyHasWork() { return busy.load(std::memory_order_relaxed); }
static void BusyReplay() {}

static void Run(benchmark::State &state, bool asBusy)
{
   busy = asBusy;
   for (auto _ : state) {
      if (!asBusy) {
         state.PauseTiming();
         while (!QELThread_IsSVGASleeping()) {
         }
         state.ResumeTiming();
      }
      uint64 before = handled.load(std::memory_order_acquire);
      QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_Nop), FALSE);
      while (handled.load(std::memory_order_acquire) == before) {
      }
   }
   busy = false;
}

static void BM_PostWhileSleeping(benchmark::State &state) { Run(state, false); }
static void BM_PostWhileBusy(benchmark::State &state) { Run(state, true); }
BENCHMARK(BM_PostWhileSleeping)->UseRealTime();
BENCHMARK(BM_PostWhileBusy)->UseRealTime();

namespace {

/* The threads run for the whole program, driven by the benchmarks. */
ThreadEnv gEnv;

void SetUpThreads()
{
   gEnv.SetUp();
   Workers::PowerOn();
   QELThreadSVGAHooks hooks = {};
   hooks.hasWork = BusyHasWork;
   hooks.replay = BusyReplay;
   QELThread_SetSVGAHooks(&hooks);
   QELThread_SetActionHandler(BenchAction);
   Workers::Start();
}

void StopThreads()
{
   QELThread_RequestExit();
   Workers::Stop();
}

const BenchEnvironment kThreads(SetUpThreads, StopThreads);

}  // namespace
