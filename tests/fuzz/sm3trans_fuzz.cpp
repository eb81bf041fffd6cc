/*
 * The shader model 1 to 3 translators over guest token streams: each
 * stream is refused by the translator's result or translates into a ZNGI
 * program that the ZNGI-to-SPIR-V translator turns into a module the
 * SPIR-V validator accepts. A panic, a hang or an invalid module is a
 * finding. The first input byte says whether the stream is a pixel
 * shader; the translators run with the shader check's neutral inputs.
 */
#include "tests/fuzz/fuzzSupport.h"

#include "hostops/shim/shim3d.h"
#include "hostops/shim/zngi2spirv.h"
#include "lib/stateFFP/shaderTransPS.h"
#include "lib/stateFFP/shaderTransVS.h"
#include "public/zngiScan.h"
#include "tools/shadercc/softwareDevice.h"

#include <spirv-tools/libspirv.h>

namespace {

spv_context gValidator;

/* The program bound as the shader tool binds it, into SPIR-V, validated. */
void
CheckModule(const uint32 *zngi, uint32 stage)
{
   ZNGIScanInfo scan;
   ZNGIResourceUsage usage = {};
   if (!ZNGIScan_Program(zngi, stage, &scan, NULL, &usage)) {
      std::fprintf(stderr, "fuzz: the scan refuses a translated program\n");
      std::abort();
   }
   ZNGI2SpirvBindingLayout layout = {};
   uint32 next = 0;
   static const uint32 kConstFiles[4] = {ZNGI_FILE_CONST, ZNGI_FILE_CONSTSCRATCH,
                                         ZNGI_FILE_CONSTBOOL, ZNGI_FILE_CONSTINT};
   for (uint32 f = 0; f < 4; f++) {
      int32 highest = scan.maxIndex[kConstFiles[f]];
      layout.constFileSize[f] = (uint16)(highest >= 0 ? highest + 1 : 0);
      layout.constFileBinding[f] = (uint8)next;
      next += layout.constFileSize[f] != 0;
   }
   layout.srvImageBase = (uint8)next;
   next += 16;
   layout.samplerBase = (uint8)next;
   ZNGI2SpirvVariantKey key = {};
   Shim3D_KeyBindingAllDeclared(stage, &scan, &usage, &key);
   ZNGI2SpirvDeviceFeatures features = ShaderCC_SoftwareDeviceFeatures();
   uint8 sig[16] = {};
   SpirvWords words = ZNGI2Spirv_Translate(1, stage, zngi, &scan, &layout, &key, sig, NULL,
                                           &features);
   if (words.wordCount == 0) {
      std::fprintf(stderr, "fuzz: a translated program gives no module\n");
      std::abort();
   }
   spv_diagnostic diagnostic = NULL;
   spv_result_t valid = spvValidateBinary(gValidator, words.words, words.wordCount, &diagnostic);
   if (valid != SPV_SUCCESS) {
      std::fprintf(stderr, "fuzz: invalid module: %s\n",
                   diagnostic != NULL ? diagnostic->error : "?");
      std::abort();
   }
   spvDiagnosticDestroy(diagnostic);
   free(words.words);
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
