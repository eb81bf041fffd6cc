/*
 * Benchmarks of the SPIR-V toolkit: constant de-duplication through the
 * context's map (fresh and repeated constants), writing a body of direct
 * instructions and finishing it, and reading a module back.
 */
#include "hostops/shim/spirvEmit.h"
#include "hostops/shim/spirvParse.h"

#include "public/qelMemMgr.h"

#include "spirv/unified1/spirv.hpp"

#include "tests/support/benchMain.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdlib>
#include <set>

namespace {

void
ReserveTypes(SpirvModule *m)
{
   for (uint32 kind = 0; kind < 12; kind++) {
      SpirvEmit_BasicTypeId(m, kind);
   }
}

/*
 * n distinct vec4 constants, each asked for four times. Every round must
 * return the ids of the first, and the first must write each distinct
 * scalar and vector once.
 */
void
BM_VectorConstants(benchmark::State &state)
{
   const uint32 n = (uint32)state.range(0);
   std::set<uint32> scalars;
   for (uint32 i = 0; i < n; i++) {
      float f = (float)i;
      for (float c : {f, f + 1, f * 2, 0.5f}) {
         scalars.insert(std::bit_cast<uint32>(c));
      }
   }
   const uint32 expectedIds = (uint32)scalars.size() + n;
   for (auto _ : state) {
      SpirvShaderContext *ctx = SpirvShaderContext_Create(FALSE);
      SpirvModule m;
      SpirvEmit_Init(&m, ctx);
      ReserveTypes(&m);
      const uint32 firstId = ctx->bound;
      uint32 sums[4] = {};
      for (int round = 0; round < 4; round++) {
         for (uint32 i = 0; i < n; i++) {
            float f = (float)i;
            sums[round] += SpirvEmit_ConstantFloat4(&m, f, f + 1, f * 2, 0.5f);
         }
      }
      const uint32 written = ctx->bound - firstId;
      SpirvEmit_Destroy(&m);
      SpirvShaderContext_Destroy(ctx);
      if (sums[1] != sums[0] || sums[2] != sums[0] || sums[3] != sums[0] ||
          written != expectedIds) {
         state.SkipWithError("a repeated constant got another id");
         break;
      }
   }
   state.SetItemsProcessed(state.iterations() * n * 4);
}
BENCHMARK(BM_VectorConstants)->Arg(64)->Arg(256)->Arg(1024)->Arg(8192);

/* A body of n arithmetic instructions with fresh ids, then Finish. */
void
BM_BodyAndFinish(benchmark::State &state)
{
   const uint32 n = (uint32)state.range(0);
   for (auto _ : state) {
      SpirvShaderContext *ctx = SpirvShaderContext_Create(FALSE);
      SpirvModule m;
      SpirvEmit_Init(&m, ctx);
      ReserveTypes(&m);
      SpirvEmit_Header(&m, SPIRV_VERSION_1_3, SPIRV_GENERATOR);
      uint32 type = ctx->basicTypeIds[SPIRV_KIND_VEC4];
      uint32 last = SpirvEmit_ConstantFloat4(&m, 1, 2, 3, 4);
      for (uint32 i = 0; i < n; i++) {
         uint32 id = SpirvShaderContext_NewId(ctx);
         SpirvEmit_Instruction4(&m, SPIRV_SECTION_FUNCTION, spv::OpFAdd, type, id, last, last);
         last = id;
      }
      SpirvWords w = SpirvEmit_Finish(&m, TRUE);
      benchmark::DoNotOptimize(w.words);
      free(w.words);
      SpirvEmit_Destroy(&m);
      SpirvShaderContext_Destroy(ctx);
   }
   state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BodyAndFinish)->Arg(1024)->Arg(16384);

/* Reading a module of n constants, vectors and arrays into id records. */
void
BM_Parse(benchmark::State &state)
{
   const uint32 n = (uint32)state.range(0);
   SpirvShaderContext *gen = SpirvShaderContext_Create(FALSE);
   SpirvModule m;
   SpirvEmit_Init(&m, gen);
   SpirvEmit_Header(&m, SPIRV_VERSION_1_3, SPIRV_GENERATOR);
   ReserveTypes(&m);
   SpirvEmit_BasicTypeId(&m, SPIRV_KIND_BOOL);
   for (uint32 i = 0; i < n; i++) {
      SpirvEmit_ConstantFloat4(&m, (float)i, 1, 2, 3);
      SpirvEmit_TypeArray(&m, gen->basicTypeIds[SPIRV_KIND_VEC4], 16, i + 1, 0,
                          spv::StorageClassPrivate);
   }
   uint32 voidType = SpirvShaderContext_NewId(gen);
   SpirvEmit_WriteInstruction(&m, SPIRV_SECTION_BASIC_TYPE, spv::OpTypeVoid, 1)[0] = voidType;
   SpirvEmit_DeclareBasicTypes(&m, FALSE);
   SpirvEmit_EntryPoint(&m, spv::ExecutionModelGLCompute, 0, NULL);
   SpirvWords w = SpirvEmit_Finish(&m, TRUE);
   for (auto _ : state) {
      SpirvShaderContext *ctx = SpirvShaderContext_Create(TRUE);
      SpirvParser p;
      benchmark::DoNotOptimize(SpirvParse_Parse(&p, w.wordCount, w.words, ctx));
      SpirvShaderContext_Destroy(ctx);
   }
   state.SetBytesProcessed(state.iterations() * w.wordCount * 4);
   free(w.words);
   SpirvEmit_Destroy(&m);
   SpirvShaderContext_Destroy(gen);
}
BENCHMARK(BM_Parse)->Arg(256)->Arg(2048)->Arg(8192);

} // namespace

/* The pools stand ready for every benchmark. */
const BenchEnvironment kPools(QELMemMgrInitPoolData, QELMemMgr_Exit);
