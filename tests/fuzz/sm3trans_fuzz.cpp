/*
 * The shader model 1 to 3 translators over guest token streams: each
 * stream is refused by the translator's result or translates into a ZNGI
 * program that the ZNGI-to-SPIR-V translator turns into a module the
 * SPIR-V validator accepts. A panic, a hang or an invalid module is a
 * finding. The first input byte says whether the stream is a pixel
 * shader; the translators run with the shader check's neutral inputs.
 */
#include "tests/fuzz/fuzzSupport.h"

#include "lib/stateFFP/shaderTransPS.h"
#include "tools/shadercc/shadercc.h"

#include <spirv-tools/libspirv.h>

namespace {

spv_context gValidator;

/* The program bound as the shader tool binds it, into SPIR-V, validated. */
void
CheckModule(const uint32 *zngi, uint32 stage)
{
   ZNGIGuestSignature signature = {};
   std::vector<uint32> words;
   std::string error;
   if (!ShaderCC_ToSpirv(zngi, stage, &signature, &words, &error)) {
      std::fprintf(stderr, "fuzz: a translated program gives no module: %s\n", error.c_str());
      std::abort();
   }
   spv_diagnostic diagnostic = NULL;
   spv_result_t valid = spvValidateBinary(gValidator, words.data(), words.size(), &diagnostic);
   if (valid != SPV_SUCCESS) {
      std::fprintf(stderr, "fuzz: invalid module: %s\n",
                   diagnostic != NULL ? diagnostic->error : "?");
      std::abort();
   }
   spvDiagnosticDestroy(diagnostic);
}

}  // namespace

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   FuzzInit();
   gValidator = spvContextCreate(SPV_ENV_VULKAN_1_1);
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 1) {
      return 0;
   }
   Bool pixel = (data[0] & 1) != 0;
   FuzzWords tokens(data + 1, size - 1);
   uint32 count = uint32(tokens.size());
   if (count == 0) {
      return 0;
   }
   FuzzRun(FuzzPanics::Fault, [&] {
      const Shim3DCaps caps = {};
      const StateFFPVertexKey vertexKey = {};
   const StateFFPPixelKey pixelKey = {};
      uint32 stage = pixel ? ZNGI_KIND_FRAG : ZNGI_KIND_VERT;
      ZNGIEmitter *emitter = ZNGIEmit_Create(stage);
      uint32 version = tokens.data()[0];
      Bool ok;
      if (!pixel) {
         ShaderTransVSInterface inputs = {};
         ok = ShaderTrans_TranslateVS(emitter, count, tokens.data(), &vertexKey, &caps, &inputs);
      } else if (version >= SHADERTRANS_PS_1_0 && version <= SHADERTRANS_PS_1_4) {
         ok = ShaderTrans_TranslatePS1x(emitter, &vertexKey, &pixelKey, count, tokens.data(), &caps);
      } else {
         ok = ShaderTrans_TranslatePS(emitter, &vertexKey, &pixelKey, count, tokens.data(), &caps);
      }
      if (!ok) {
         ZNGIEmit_Destroy(emitter);
         return;
      }
      ZNGIEmitResult result;
      ZNGIEmit_Finish(emitter, &result, NULL);
      ZNGIEmit_Destroy(emitter);
      StateRef_FreeTable(&result.stateRefs);
      CheckModule(result.words, stage);
      ZNGIEmit_FreeProgram(result.words);
   });
   return 0;
}
