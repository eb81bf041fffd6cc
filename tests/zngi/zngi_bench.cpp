/*
 * Costs of one shader's trip through the ZNGI library: emitting a pixel
 * program of a few hundred instructions (create, declarations, immediates,
 * temporaries, finish), walking it with the parser, and the interface scan.
 */
#include "lib/zngi/zngiParse.h"
#include "public/qelMemMgr.h"
#include "public/zngiEmit.h"
#include "public/zngiScan.h"

#include "tests/support/benchMain.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

/* A pixel program: 8 inputs, 4 samplers, 200 arithmetic instructions. */
ZNGIEmitResult
EmitProgram()
{
   // The emitter takes declarations and instructions in call order and keeps them until
   // ZNGIEmit_Finish, so the operands returned here are valid only for this one program.
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIOperand in[8];
   for (uint32 i = 0; i < 8; i++) {
      in[i] = ZNGIEmit_DeclarePSInput(e, ZNGI_SEM_GENERIC, i, ZNGI_INTERP_PERSPECTIVE, 0xF);
   }
   ZNGIOperand samp[4], res[4];
   for (uint32 i = 0; i < 4; i++) {
      samp[i] = ZNGIEmit_DeclareSampler(e, i);
      res[i] = ZNGIEmit_DeclareTypedResource(e, i, ZNGI_RESDIM_2D, 4, 4, 4, 4, 0);
   }
   ZNGIOperand out = ZNGIEmit_DeclareOutput(e, ZNGI_SEM_COLOR, 0, 0xF);
   ZNGIOperand acc = ZNGIEmit_NewTemp(e);
   ZNGIEmit_MOV(e, acc, ZNGIEmit_ImmFloat1(e, 0.0f));
   // Each pass emits two instructions, a SAMPLE or MAD and then an ADD. That makes 20 samples, 180
   // MADs and 200 ADDs, plus the two MOVs around the loop.
   for (uint32 i = 0; i < 200; i++) {
      ZNGIOperand t = ZNGIEmit_NewTemp(e);
      if (i % 10 == 0) {
         ZNGIEmit_SAMPLE(e, t, in[i % 8], res[i % 4], samp[i % 4]);
      } else {
         ZNGIEmit_MAD(e, t, in[i % 8], ZNGIEmit_ConstRegister(e, i % 32),
                      ZNGIEmit_ImmFloat1(e, (float)(i % 16)));
      }
      ZNGIEmit_ADD(e, acc, acc, t);
      // Giving the temporary back in each pass keeps one scratch register live besides acc,
      // instead of 200.
      ZNGIEmit_FreeTemp(e, t);
   }
   ZNGIEmit_MOV(e, out, acc);
   ZNGIEmitResult result;
   ZNGIEmit_Finish(e, &result, NULL);
   // The result outlives the emitter. The caller owns both its words and its state reference table
   // and has to free each of them.
   ZNGIEmit_Destroy(e);
   return result;
}

void
BM_EmitPixelProgram(benchmark::State &state)
{
   for (auto _ : state) {
      ZNGIEmitResult r = EmitProgram();
      benchmark::DoNotOptimize(r.words);
      // Both frees stay inside the timed loop, so their cost counts and memory does not grow with
      // the iterations.
      ZNGIEmit_FreeProgram(r.words);
      StateRef_FreeTable(&r.stateRefs);
   }
   state.SetItemsProcessed(state.iterations());
}

void
BM_ParsePixelProgram(benchmark::State &state)
{
   // Built once before the loop, so that only the walk is timed.
   ZNGIEmitResult r = EmitProgram();
   uint64 tokens = 0;
   for (auto _ : state) {
      ZNGIParser p;
      // The walk leaves the parser at the end of the program, so every iteration begins again at
      // the first word.
      ZNGIParse_Begin(&p, r.words);
      while (!ZNGIParse_AtEnd(&p)) {
         ZNGIParse_NextToken(&p);
         tokens++;
      }
      benchmark::DoNotOptimize(p.token.word0);
   }
   // Items are tokens here, summed over all iterations, whereas the other two benchmarks count
   // programs.
   state.SetItemsProcessed((int64_t)tokens);
   ZNGIEmit_FreeProgram(r.words);
   StateRef_FreeTable(&r.stateRefs);
}

void
BM_ScanPixelProgram(benchmark::State &state)
{
   ZNGIEmitResult r = EmitProgram();
   // Both outputs are reused by every iteration.
   ZNGIScanInfo info;
   ZNGIResourceUsage res;
   for (auto _ : state) {
      benchmark::DoNotOptimize(ZNGIScan_Program(r.words, ZNGI_KIND_FRAG, &info, NULL, &res));
   }
   state.SetItemsProcessed(state.iterations());
   ZNGIEmit_FreeProgram(r.words);
   StateRef_FreeTable(&r.stateRefs);
}

BENCHMARK(BM_EmitPixelProgram);
BENCHMARK(BM_ParsePixelProgram);
BENCHMARK(BM_ScanPixelProgram);

}  // namespace

/* The pools stand ready for every benchmark. */
const BenchEnvironment kPools(QELMemMgrInitPoolData, QELMemMgr_Exit);
