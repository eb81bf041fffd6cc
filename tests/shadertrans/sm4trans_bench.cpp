/*
 * Translation time per guest shader over the corpus (RJ_SM4_CORPUS):
 * validation, parse, translation into ZNGI and, when the build has the
 * translator, into SPIR-V, on the release core; and the same split by
 * step. Beside them, when the build found libvkd3d-shader, that library
 * compiling the same shaders' containers into SPIR-V in the same process
 * (a timing baseline only: nothing else links it). Run the two interleaved
 * (--benchmark_enable_random_interleaving) and compare per_shader.
 */
#include "tests/shadertrans/corpusTest.h"
#include "tests/support/benchMain.h"

#include "lib/stateFFP/shaderTransSM4.h"
#include "public/qelMemMgr.h"
#include "tools/shadercc/shadercc.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iterator>

#ifdef RJ_HAVE_VKD3D_SHADER
#include <vkd3d_shader.h>
#endif

namespace {

struct Loaded {
   std::vector<uint32> words;
   uint32 bytes;
   uint32 stage;
   std::vector<char> container; /* the compiled shader's container (.dxbc) */
};

const std::vector<Loaded> &
Corpus()
{
   static const std::vector<Loaded> shaders = [] {
      std::vector<Loaded> out;
      QELMemMgrInitPoolData();
      for (const corpus::Shader &s : corpus::Shaders()) {
         size_t bytes;
         Loaded l;
         l.words = corpus::ReadWords(s.path, &bytes);
         l.bytes = uint32(bytes);
         l.stage = 0;
         static const char *const stages[] = {"vs", "ps", "gs", "hs", "ds", "cs"};
         for (uint32 i = 0; i < 6; i++) {
            if (s.stage == stages[i]) {
               l.stage = i;
            }
         }
         std::string dxbc = s.path.substr(0, s.path.size() - 4) + ".dxbc";
         std::ifstream in(dxbc, std::ios::binary);
         l.container.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
         out.push_back(std::move(l));
      }
      return out;
   }();
   return shaders;
}

/* Skips the benchmark, with the reason, when the corpus is absent. */
bool
SkipWithoutCorpus(benchmark::State &state, const std::vector<Loaded> &shaders)
{
   if (shaders.empty()) {
      state.SkipWithError("the SM4 shader corpus is absent (set RJ_SM4_CORPUS)");
      return true;
   }
   return false;
}

constexpr uint32 kFlags = SM4_PARSE_ALLOW_SM5 | SM4_PARSE_LENIENT;

enum Steps { kParse, kZNGI, kSpirv };

/* SM4 instructions of the last pass over the corpus, for the figure per instruction. */
uint64 gInstructions;
/* Shaders of the last pass that came out whole (the SPIR-V step refuses a few). */
uint32 gTranslated;

/*
 * One shader the way a DX shader definition takes it: the device model's
 * validation parses it once and keeps the program, which the shim
 * translates and finishes.
 */
bool
TranslateOne(const Loaded &s, Steps steps)
{
   bool translate = steps != kParse;
   SM4Program program;
   if (!ShaderParse_ValidateAndParseSM4(s.stage, s.words.data(), s.bytes, kFlags, &program)) {
      return false;
   }
   gInstructions += program.numInstructions;
   bool ok = true;
   if (translate) {
      Shim3DCaps caps = {};
      caps.sm4Option = 1;
      caps.semanticLinkage = 1;
      ZNGIEmitter *emitter = ZNGIEmit_Create(program.stage);
      ok = ShaderTrans_TranslateSM4(&program, &caps, emitter);
      if (ok) {
         ZNGIEmitResult result;
         ZNGIEmit_Finish(emitter, &result, NULL);
         benchmark::DoNotOptimize(result.words[0]);
         if (steps == kSpirv) {
            ZNGIGuestSignature signature = {
               program.numInputSignatures, program.numOutputSignatures,
               program.numPatchConstantSignatures, program.inputSignatures,
               program.outputSignatures, program.patchConstantSignatures};
            std::vector<uint32> spirv;
            std::string error;
            ok = ShaderCC_ToSpirv(result.words, program.stage, &signature, &spirv, &error);
            benchmark::DoNotOptimize(spirv.data());
         }
         ZNGIEmit_FreeProgram(result.words);
         StateRef_FreeTable(&result.stateRefs);
      }
      ZNGIEmit_Destroy(emitter);
   }
   ShaderParse_FreeSM4(&program);
   return ok;
}

void
Run(benchmark::State &state, Steps steps)
{
   const std::vector<Loaded> &shaders = Corpus();
   if (SkipWithoutCorpus(state, shaders)) {
      return;
   }
   for (auto _ : state) {
      gInstructions = 0;
      gTranslated = 0;
      for (const Loaded &s : shaders) {
         /* The SPIR-V step refuses a few; they count with the time they took. */
         if (TranslateOne(s, steps)) {
            gTranslated++;
         } else if (steps != kSpirv) {
            state.SkipWithError("a corpus shader does not translate");
            return;
         }
      }
   }
   state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(shaders.size()));
   state.counters["shaders"] = double(shaders.size());
   state.counters["translated"] = double(gTranslated);
   /* Seconds per shader, printed in the benchmark's time unit column's style. */
   state.counters["per_shader"] = benchmark::Counter(
      double(shaders.size()), benchmark::Counter::kIsIterationInvariantRate |
                                 benchmark::Counter::kInvert);
   state.counters["per_instruction"] = benchmark::Counter(
      double(gInstructions), benchmark::Counter::kIsIterationInvariantRate |
                                benchmark::Counter::kInvert);
}

/* The whole front end: validate, parse and translate into ZNGI. */
void
BM_CorpusToZNGI(benchmark::State &state)
{
   Run(state, kZNGI);
}
BENCHMARK(BM_CorpusToZNGI)->Apply(BenchSpread)->Unit(benchmark::kMillisecond);

/* The whole path: validate, parse, ZNGI and SPIR-V. */
void
BM_CorpusToSpirv(benchmark::State &state)
{
   if (!ShaderCC_HasSpirv()) {
      state.SkipWithError("this build has no ZNGI-to-SPIR-V translator");
      return;
   }
   Run(state, kSpirv);
}
BENCHMARK(BM_CorpusToSpirv)->Apply(BenchSpread)->Unit(benchmark::kMillisecond);

/* Validation and parse alone, to split the figure above. */
void
BM_CorpusParseOnly(benchmark::State &state)
{
   Run(state, kParse);
}
BENCHMARK(BM_CorpusParseOnly)->Apply(BenchSpread)->Unit(benchmark::kMillisecond);

/*
 * The baseline: libvkd3d-shader compiling the same shaders from their
 * containers into SPIR-V binaries, each compile and free as one call of
 * its public entry points. The shaders it refuses count with the time they
 * took, as ours do; "refused" counts them.
 */
#ifdef RJ_HAVE_VKD3D_SHADER
bool
BaselineOne(const Loaded &s)
{
   vkd3d_shader_compile_info info = {};
   info.type = VKD3D_SHADER_STRUCTURE_TYPE_COMPILE_INFO;
   info.source.code = s.container.data();
   info.source.size = s.container.size();
   info.source_type = VKD3D_SHADER_SOURCE_DXBC_TPF;
   info.target_type = VKD3D_SHADER_TARGET_SPIRV_BINARY;
   info.log_level = VKD3D_SHADER_LOG_NONE;
   vkd3d_shader_code spirv = {};
   if (vkd3d_shader_compile(&info, &spirv, NULL) < 0) {
      return false;
   }
   benchmark::DoNotOptimize(spirv.code);
   vkd3d_shader_free_shader_code(&spirv);
   return true;
}
#endif

void
BM_BaselineCorpusToSpirv(benchmark::State &state)
{
#ifdef RJ_HAVE_VKD3D_SHADER
   const std::vector<Loaded> &shaders = Corpus();
   if (SkipWithoutCorpus(state, shaders)) {
      return;
   }
   uint32 refused = 0;
   for (auto _ : state) {
      refused = 0;
      for (const Loaded &s : shaders) {
         refused += !BaselineOne(s);
      }
   }
   state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(shaders.size()));
   state.counters["shaders"] = double(shaders.size());
   state.counters["refused"] = double(refused);
   state.counters["per_shader"] = benchmark::Counter(
      double(shaders.size()), benchmark::Counter::kIsIterationInvariantRate |
                                 benchmark::Counter::kInvert);
#else
   state.SkipWithError("built without libvkd3d-shader (install libvkd3d-dev)");
#endif
}
BENCHMARK(BM_BaselineCorpusToSpirv)->Apply(BenchSpread)->Unit(benchmark::kMillisecond);

/*
 * The two side by side: each iteration passes over the corpus with ours
 * and then with the baseline, so that both see the same machine; "ratio"
 * is ours over the baseline, below 1 when ours is faster.
 */
void
BM_CorpusToSpirvOverBaseline(benchmark::State &state)
{
#ifdef RJ_HAVE_VKD3D_SHADER
   const std::vector<Loaded> &shaders = Corpus();
   if (SkipWithoutCorpus(state, shaders)) {
      return;
   }
   using Clock = std::chrono::steady_clock;
   Clock::duration ours{}, baseline{};
   for (auto _ : state) {
      Clock::time_point t0 = Clock::now();
      for (const Loaded &s : shaders) {
         TranslateOne(s, kSpirv);
      }
      Clock::time_point t1 = Clock::now();
      for (const Loaded &s : shaders) {
         BaselineOne(s);
      }
      Clock::time_point t2 = Clock::now();
      ours += t1 - t0;
      baseline += t2 - t1;
   }
   double n = double(state.iterations()) * double(shaders.size());
   state.counters["ours_us"] = std::chrono::duration<double, std::micro>(ours).count() / n;
   state.counters["baseline_us"] =
      std::chrono::duration<double, std::micro>(baseline).count() / n;
   state.counters["ratio"] = std::chrono::duration<double>(ours).count() /
                             std::chrono::duration<double>(baseline).count();
#else
   state.SkipWithError("built without libvkd3d-shader (install libvkd3d-dev)");
#endif
}
BENCHMARK(BM_CorpusToSpirvOverBaseline)->Apply(BenchSpread)->Unit(benchmark::kMillisecond);

} // namespace
