/*
 * Guest variations of the corpus shaders (shared/corpus/sm4, read in
 * place): every resource and typed-UAV declaration is given each other
 * dimension, and every system-value declaration each other name. The
 * validator may refuse a variation; one it accepts must parse, translate
 * into ZNGI and SPIR-V without reaching a check of the program's own
 * invariants, and the module must pass the external validator by its exit
 * status. Built for the debug core: it holds the checks that ship and the
 * assertions as well.
 */

#include "tests/shadertrans/corpusTest.h"
#include "tests/spirv/spirvTestUtil.h"

#include "base/log.h"
#include "lib/stateFFP/shaderTransSM4.h"
#include "role/replay/qelSandbox/qelPanic.h"
#include "tools/shadercc/shadercc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32 kOpDclResource = 88;
constexpr uint32 kOpDclUavTyped = 156;
constexpr uint32 kOpCustomData = 53;

/* The declarations that carry a system-value name in their last word. */
bool
HasSystemValue(uint32 opcode)
{
   switch (opcode) {
   case 96:  /* dcl_input_sgv */
   case 97:  /* dcl_input_siv */
   case 99:  /* dcl_input_ps_sgv */
   case 100: /* dcl_input_ps_siv */
   case 102: /* dcl_output_sgv */
   case 103: /* dcl_output_siv */
      return true;
   default:
      return false;
   }
}

/* One variation: a word of the token stream, its new value, what it is. */
struct Variation {
   size_t word;
   uint32 value;
   std::string what;
};

std::vector<Variation>
VariationsOf(const std::vector<uint32> &words)
{
   std::vector<Variation> out;
   if (words.size() < 2) {
      return out;
   }
   size_t end = std::min<size_t>(words[1], words.size());
   for (size_t i = 2; i < end;) {
      uint32 token = words[i];
      uint32 opcode = token & 0x7ff;
      size_t length = opcode == kOpCustomData ? (i + 1 < end ? words[i + 1] : 0)
                                              : (token >> 24) & 0x7f;
      if (length == 0 || i + length > end) {
         break;
      }
      if (opcode == kOpDclResource || opcode == kOpDclUavTyped) {
         uint32 dim = (token >> 11) & 0x1f;
         for (uint32 d = 1; d <= 12; d++) {
            if (d != dim) {
               out.push_back({i, (token & ~(0x1fu << 11)) | (d << 11),
                              (opcode == kOpDclResource ? "resource dimension " : "UAV dimension ") +
                                 std::to_string(dim) + " -> " + std::to_string(d)});
            }
         }
      } else if (HasSystemValue(opcode)) {
         size_t last = i + length - 1;
         uint32 name = words[last] & 0xffff;
         for (uint32 n = 1; n <= 22; n++) {
            if (n != name) {
               out.push_back({last, (words[last] & ~0xffffu) | n,
                              "system value " + std::to_string(name) + " -> " +
                                 std::to_string(n) + " (opcode " + std::to_string(opcode) + ")"});
            }
         }
      }
      i += length;
   }
   return out;
}

/* A panic inside a variation's translation, caught per variation. */
struct Panicked {
   std::string message;
};

void
ThrowPanic(const char *message)
{
   throw Panicked{message};
}

enum class Outcome { Refused, NotTranslated, Module };

/* The stage of a version token's program type, or ~0u. */
uint32
StageOf(uint32 versionToken)
{
   static const uint32 kStages[6] = {SM4_STAGE_PS, SM4_STAGE_VS, SM4_STAGE_GS,
                                     SM4_STAGE_HS, SM4_STAGE_DS, SM4_STAGE_CS};
   uint32 type = versionToken >> 16;
   return type < 6 ? kStages[type] : ~0u;
}

/*
 * The road of a DX shader definition: validation, parse, translation into
 * ZNGI, then into SPIR-V with every declared resource bound.
 */
Outcome
Translate(const std::vector<uint32> &words, size_t bytes, std::vector<uint32> *spirv)
{
   const uint32 flags = SM4_PARSE_ALLOW_SM5 | SM4_PARSE_LENIENT;
   uint32 stage = StageOf(words[0]);
   if (stage == ~0u || !ShaderParse_ValidateSM4(stage, words.data(), (uint32)bytes, flags)) {
      return Outcome::Refused;
   }
   SM4Program program;
   ShaderParse_ParseSM4(words.data(), (uint32)bytes, flags, &program);
   Shim3DCaps caps = {};
   caps.sm4Option = 1;
   caps.semanticLinkage = 1;
   ZNGIEmitter *emitter = ZNGIEmit_Create(program.stage);
   if (!ShaderTrans_TranslateSM4(&program, &caps, emitter)) {
      ZNGIEmit_Destroy(emitter);
      ShaderParse_FreeSM4(&program);
      return Outcome::NotTranslated;
   }
   ZNGIEmitResult emitted;
   ZNGIEmit_Finish(emitter, &emitted, NULL);
   ZNGIEmit_Destroy(emitter);
   StateRef_FreeTable(&emitted.stateRefs);
   ZNGIGuestSignature signature = {program.numInputSignatures,
                                   program.numOutputSignatures,
                                   program.numPatchConstantSignatures,
                                   program.inputSignatures,
                                   program.outputSignatures,
                                   program.patchConstantSignatures};
   std::string why;
   bool ok = ShaderCC_ToSpirv(emitted.words, program.stage, &signature, spirv, &why);
   ZNGIEmit_FreeProgram(emitted.words);
   ShaderParse_FreeSM4(&program);
   return ok ? Outcome::Module : Outcome::NotTranslated;
}

/* The external validator over many modules, a few processes at a time. */
std::vector<std::pair<bool, std::string>>
ValidateAll(const std::vector<std::vector<uint32>> &modules)
{
   std::vector<std::pair<bool, std::string>> results(modules.size());
   constexpr size_t kParallel = 4;
   for (size_t first = 0; first < modules.size(); first += kParallel) {
      size_t n = std::min(kParallel, modules.size() - first);
      std::vector<std::thread> workers;
      for (size_t k = 0; k < n; k++) {
         workers.emplace_back([&, k] {
            const std::vector<uint32> &m = modules[first + k];
            results[first + k] = spirvtest::RunSpirvVal(m.data(), (uint32)m.size());
         });
      }
      for (std::thread &t : workers) {
         t.join();
      }
   }
   return results;
}

TEST(CorpusVariations, AreRefusedOrTranslateIntoValidModules)
{
   std::vector<corpus::Shader> shaders = corpus::Shaders();
   SKIP_WITHOUT_CORPUS(shaders);
   Log_SetStderrLevel(0, LOG_LEVEL_NONE);
   Log_SetLogLevel(LOG_DEFAULT_GROUP_NAME, LOG_LEVEL_PANIC);
   QELPanicHooks hooks = {};
   hooks.intercept = ThrowPanic;
   QELPanic_SetHooks(&hooks);

   uint32 variations = 0, refused = 0, notTranslated = 0;
   std::map<std::vector<uint32>, std::string> modules; /* unique module -> first variation */
   for (const corpus::Shader &s : shaders) {
      size_t bytes = 0;
      std::vector<uint32> words = corpus::ReadWords(s.path, &bytes);
      for (const Variation &v : VariationsOf(words)) {
         std::vector<uint32> varied = words;
         varied[v.word] = v.value;
         std::string name = s.id + " (" + s.stage + " " + s.version + ") " + v.what;
         variations++;
         std::vector<uint32> spirv;
         try {
            switch (Translate(varied, bytes, &spirv)) {
            case Outcome::Refused:
               refused++;
               break;
            case Outcome::NotTranslated:
               notTranslated++;
               break;
            case Outcome::Module:
               modules.emplace(std::move(spirv), name);
               break;
            }
         } catch (const Panicked &p) {
            ADD_FAILURE() << name << ": panic " << p.message;
         }
      }
   }
   QELPanic_SetHooks(nullptr);

   std::vector<std::vector<uint32>> unique;
   std::vector<std::string> names;
   for (auto &m : modules) {
      unique.push_back(m.first);
      names.push_back(m.second);
   }
   std::vector<std::pair<bool, std::string>> verdicts = ValidateAll(unique);
   uint32 invalid = 0;
   for (size_t i = 0; i < verdicts.size(); i++) {
      if (!verdicts[i].first) {
         invalid++;
         ADD_FAILURE() << names[i] << ": spirv-val: " << verdicts[i].second;
      }
   }
   printf("%u variations: %u refused, %u not translated, %zu distinct modules, %u invalid\n",
          variations, refused, notTranslated, unique.size(), invalid);
   EXPECT_GT(variations, 0u);
}

}  // namespace
