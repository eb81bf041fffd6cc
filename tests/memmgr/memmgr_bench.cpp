/*
 * Pooled allocation against the system allocator: alloc + free of 64-byte
 * blocks, one pool shared by all threads, one root pool per thread (half of
 * them with a limit), and a pool under a root with a limit. Every block is
 * checked to have come: a refused request ends the benchmark with an error
 * instead of a figure.
 */
#include "public/qelMemMgr.h"

#include "tests/support/benchMain.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

/* 64-byte blocks allocated and freed one after another from `pool`. */
void
AllocFree64(benchmark::State &state, uint32 pool)
{
   for (auto _ : state) {
      void *p = QELMM_Alloc(pool, 64);
      benchmark::DoNotOptimize(p);
      if (p == nullptr) [[unlikely]] {
         state.SkipWithError("a block was refused");
         break;
      }
      QELMM_Free(pool, p);
   }
   state.SetItemsProcessed(state.iterations());
}

void
BM_PoolAllocFree64(benchmark::State &state)
{
   AllocFree64(state, QELMMPool_ReplayFifo);
}

void
BM_LimitedRootAllocFree64(benchmark::State &state)
{
   AllocFree64(state, QELMMPool_SVGATemp3D);
}

/* Eight roots with room for the benchmark, one per thread. */
constexpr uint32 kOwnPools[] = {
   QELMMPool_ReplayFifo, QELMMPool_VulkanRenderer, QELMMPool_VulkanDriver,
   QELMMPool_RenderOps,  QELMMPool_SVGAPPNList,    QELMMPool_SWBClip,
   QELMMPool_Hosted,     QELMMPool_LLVM,
};

void
BM_OwnPoolAllocFree64(benchmark::State &state)
{
   AllocFree64(state, kOwnPools[state.thread_index() % 8]);
}

void
BM_MallocFree64(benchmark::State &state)
{
   for (auto _ : state) {
      void *p = malloc(64);
      benchmark::DoNotOptimize(p);
      if (p == nullptr) [[unlikely]] {
         state.SkipWithError("a block was refused");
         break;
      }
      free(p);
   }
   state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PoolAllocFree64)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_OwnPoolAllocFree64)->Threads(8)->UseRealTime();
BENCHMARK(BM_LimitedRootAllocFree64)->Threads(1)->UseRealTime();
BENCHMARK(BM_MallocFree64)->Threads(1)->Threads(8)->UseRealTime();

} // namespace

/* The pools stand ready for every benchmark. */
const BenchEnvironment kPools(QELMemMgrInitPoolData, QELMemMgr_Exit);
