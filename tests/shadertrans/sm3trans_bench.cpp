/*
 * Translation time per guest shader model 1 to 3 shader over the corpus
 * (RJ_SM3_CORPUS, read in place) on the release core: the translator into
 * ZNGI with the shader check's neutral inputs, and then into SPIR-V; per
 * shader and per instruction (the MANIFEST's instruction counts), beside
 * sm4trans_bench's figures for shader model 4 and 5.
 */
#include "lib/stateFFP/shaderTransPS.h"
#include "public/qelMemMgr.h"
#include "tools/shadercc/shadercc.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

// Loads a corpus of shader token streams once and times their translation. Corpus reads the
// MANIFEST and the binaries it names, Run loops over the loaded streams, and TranslateOne takes
// one of them through a fresh emitter to ZNGI and, on request, on to SPIR-V. Corpus also brings up
// the memory pools, so it has to run before the first TranslateOne; Run keeps that order and
// leaves the loading outside the timed loop.
struct Loaded {
   std::vector<uint32> words;
   uint32 stage;
   uint32 instructions;
};

const std::vector<Loaded> &
Corpus()
{
   // The static is filled on the first call and shared by both benchmarks, so the files are read
   // once per process. An unset or empty directory leaves it empty, which Run reports as an error.
   static const std::vector<Loaded> shaders = [] {
      std::vector<Loaded> out;
      QELMemMgrInitPoolData();
      const char *dir = getenv("RJ_SM3_CORPUS");
      if (dir == nullptr || *dir == '\0') {
         return out;
      }
      std::ifstream manifest(std::string(dir) + "/MANIFEST");
      std::string line;
      while (std::getline(manifest, line)) {
         std::istringstream fields(line);
         std::string id, stage, version, words, insts;
         // A line with fewer than five fields is passed over instead of being read as a shader.
         if (!(fields >> id >> stage >> version >> words >> insts)) {
            continue;
         }
         std::ifstream in(std::string(dir) + "/" + id + ".bin", std::ios::binary);
         std::vector<char> data((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
         Loaded l;
         // Integer division drops a trailing partial word, so a file of 10 bytes gives 2 words. A
         // missing file gives none and is left out below, which lets TranslateOne read words[0].
         l.words.assign(data.size() / 4, 0);
         memcpy(l.words.data(), data.data(), l.words.size() * 4);
         l.stage = stage == "ps" ? ZNGI_KIND_FRAG : ZNGI_KIND_VERT;
         // Skips the six characters of the prefix: "insts=57" gives 57.
         l.instructions = (uint32)strtoul(insts.c_str() + 6, nullptr, 10); /* insts=N */
         if (!l.words.empty()) {
            out.push_back(std::move(l));
         }
      }
      return out;
   }();
   return shaders;
}

/* One stream the way the shader check takes it, and on into SPIR-V when asked. */
bool
TranslateOne(const Loaded &s, bool spirv)
{
   const StateFFPVertexKey vertexKey = {};
   const StateFFPPixelKey pixelKey = {};
   const Shim3DCaps caps = {};
   ZNGIEmitter *emitter = ZNGIEmit_Create(s.stage);
   uint32 n = (uint32)s.words.size();
   Bool ok;
   if (s.stage == ZNGI_KIND_VERT) {
      ShaderTransVSInterface iface = {};
      ok = ShaderTrans_TranslateVS(emitter, n, s.words.data(), &vertexKey, &caps, &iface);
   } else if (s.words[0] <= SHADERTRANS_PS_1_4) {
      ok = ShaderTrans_TranslatePS1x(emitter, &vertexKey, &pixelKey, n, s.words.data(), &caps);
   } else {
      ok = ShaderTrans_TranslatePS(emitter, &vertexKey, &pixelKey, n, s.words.data(), &caps);
   }
   if (ok) {
      ZNGIEmitResult result;
      ZNGIEmit_Finish(emitter, &result, NULL);
      benchmark::DoNotOptimize(result.words[0]);
      if (spirv) {
         ZNGIGuestSignature signature = {};
         std::vector<uint32> module;
         std::string error;
         ok = ShaderCC_ToSpirv(result.words, s.stage, &signature, &module, &error);
         benchmark::DoNotOptimize(module.data());
      }
      ZNGIEmit_FreeProgram(result.words);
      StateRef_FreeTable(&result.stateRefs);
   }
   ZNGIEmit_Destroy(emitter);
   return ok;
}

void
Run(benchmark::State &state, bool spirv)
{
   const std::vector<Loaded> &shaders = Corpus();
   if (shaders.empty()) {
      state.SkipWithError("the SM1-3 shader corpus is absent (set RJ_SM3_CORPUS)");
      return;
   }
   uint64 instructions = 0;
   for (const Loaded &s : shaders) {
      instructions += s.instructions;
   }
   for (auto _ : state) {
      /* The streams the translator refuses count with the time they took. */
      for (const Loaded &s : shaders) {
         benchmark::DoNotOptimize(TranslateOne(s, spirv));
      }
   }
   state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(shaders.size()));
   state.counters["shaders"] = double(shaders.size());
   // The library scales the value by the iterations, divides by the elapsed time and inverts,
   // which gives seconds per shader: 200 shaders in passes of 0.1 s read as 0.0005.
   state.counters["per_shader"] = benchmark::Counter(
      double(shaders.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
   state.counters["per_instruction"] = benchmark::Counter(
      double(instructions),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void
BM_SM3CorpusToZNGI(benchmark::State &state)
{
   Run(state, false);
}
BENCHMARK(BM_SM3CorpusToZNGI)->Unit(benchmark::kMillisecond);

void
BM_SM3CorpusToSpirv(benchmark::State &state)
{
   Run(state, true);
}
BENCHMARK(BM_SM3CorpusToSpirv)->Unit(benchmark::kMillisecond);

} // namespace
