/*
 * Memory of a renderer process under object churn: a DX context defines
 * and destroys one object of a kind (a view, a state object, an element
 * layout, a query, a surface or a shader; views are cleared in between,
 * but for those of a target drawn to in a session never fenced) 100,000
 * times without a fence, or clears its render target as often, or
 * defines a pixel shader, draws a
 * triangle with it and destroys it 50,000 times with a fence every 100
 * cycles. The renderer's maximum resident set and its own (anonymous)
 * resident memory are read from /proc at the start, at a fifth of the run
 * and at its end: what a destroyed object holds is released once no
 * submitted work can use it, fenced or not, so its own memory at the end
 * stays within 16 MB of that at a fifth, or the benchmark fails. (The
 * maximum resident set also counts the shared region's pages that FIFO A
 * brings in, up to FIFO A's size; peak_growth_MB is its growth after the
 * first fifth without them.) RJ_CHURN_CYCLES sets another
 * number of cycles.
 *
 * One session of renderjail-debug with the Vulkan renderer on the
 * software device (validation off) per benchmark; its last fence must
 * come back, or the benchmark fails instead of reporting figures.
 */
#include "tests/e2e/churn.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

using namespace churn;

uint32
Cycles(uint32 fallback)
{
   const char *n = getenv("RJ_CHURN_CYCLES");
   return n != nullptr && atoi(n) > 0 ? (uint32)atoi(n) : fallback;
}

void
Run(benchmark::State &state, const Kind &kind, uint32 cycles)
{
   Result r;
   for (auto _ : state) {
      r = Churn(kind, cycles);
   }
   if (!r.ok) {
      state.SkipWithError(r.failure.c_str());
      return;
   }
   state.counters["cycles"] = (double)cycles;
   state.counters["peak_rss_start_MB"] = r.start.peakMB;
   state.counters["peak_rss_fifth_MB"] = r.fifth.peakMB;
   state.counters["peak_rss_end_MB"] = r.end.peakMB;
   state.counters["own_fifth_MB"] = r.fifth.ownMB;
   state.counters["own_end_MB"] = r.end.ownMB;
   state.counters["peak_growth_MB"] = r.PeakGrowthMB(); /* FIFO A's pages left out */
   if (r.GrowthMB() > kBoundMB) {
      state.SkipWithError(("the renderer's own memory grew by " + std::to_string(r.GrowthMB()) +
                           " MB after the first fifth (maximum resident set " +
                           std::to_string(r.fifth.peakMB) + " MB at a fifth, " +
                           std::to_string(r.end.peakMB) + " MB at the end)")
                             .c_str());
   }
}

void
BM_Churn(benchmark::State &state)
{
   const Kind &kind = Kinds()[state.range(0)];
   state.SetLabel(kind.name);
   Run(state, kind, Cycles(kind.fenceEvery != 0 ? 50000 : 100000));
}

BENCHMARK(BM_Churn)->DenseRange(0, (int)Kinds().size() - 1)->Iterations(1)
   ->Unit(benchmark::kSecond);

}  // namespace
