/*
 * Every shader of the corpus (shared/corpus/sm4, read in place) through
 * the front end into ZNGI and then through the translator, with a variant
 * key that binds what the program declares; each module must pass the
 * external validator by its exit status and load as a shader module on
 * the software device with the validation layer silent.
 */

#include "tests/shadertrans/corpusTest.h"
#include "tests/zngi2spirv/freshThread.h"
#include "tests/zngi2spirv/zngi2spirvDevice.h"
#include "tools/shadercc/shadercc.h"

#include "public/svga3d_formats.h"

#include <string>

using namespace z2stest;

namespace {

/* A key that binds every resource, UAV and render target the program declares. */
ZNGI2SpirvVariantKey
KeyFor(uint32 stage,
       const ZNGIScanInfo &scan,
       const ZNGIResourceUsage &usage,
       const uint8 sig[16])
{
   ZNGI2SpirvVariantKey k = Key(stage);
   for (uint32 s = 0; s < ZNGISCAN_MAX_RESOURCES; s++) {
      uint32 d = scan.resourceDim[s];
      if (d == ZNGI_RESDIM_2DMS || d == ZNGI_RESDIM_2DMSARRAY) {
         k.srvMultisampled[s / 32] |= 1u << (s % 32);
      }
      if (d == ZNGI_RESDIM_1DARRAY || d == ZNGI_RESDIM_2DARRAY || d == ZNGI_RESDIM_2DMSARRAY ||
          d == ZNGI_RESDIM_CUBEARRAY) {
         k.srvArrayed[s / 32] |= 1u << (s % 32);
      }
   }
   for (uint32 u = 0; u < ZNGISCAN_MAX_UAVS; u++) {
      if (scan.uavDim[u] != 0) {
         k.uavBound |= 1ull << u;
         k.uavFormat[u] = (uint8)corpus::UavFormat(usage.uavReturn[u]);
      }
   }
   k.uavCounter = scan.uavCounters & k.uavBound;
   /* Patch constants take the locations after the control points. */
   if (stage == ZNGI_KIND_HULL) {
      for (uint32 r = 0; r < 32; r++) {
         if ((sig[r / 2] >> (4 * (r % 2))) & 0xF) {
            k.regMask |= 1u << r;
         }
      }
      k.patchLocationOffset = (uint32)(31 - __builtin_clz(k.regMask | 1) + 1);
   } else if (stage == ZNGI_KIND_DOMA) {
      k.patchLocationOffset = (uint32)(scan.maxIndex[ZNGI_FILE_INPUT_CONTROL_POINT] + 1);
   }
   return k;
}

class Corpus : public OnDevice {};

TEST_F(Corpus, EveryShaderTranslatesIntoValidSpirvAndLoads)
{
   std::vector<corpus::Shader> shaders = corpus::Shaders();
   SKIP_WITHOUT_CORPUS(shaders);
   uint32 translated = 0;
   for (const corpus::Shader &s : shaders) {
      size_t bytes = 0;
      std::vector<uint32> words = corpus::ReadWords(s.path, &bytes);
      ShaderCCResult r = ShaderCC_Compile(words.data(), corpus::TokenBytes(words), 0);
      if (!r.ok) {
         continue; /* the front end's refusals are its own test's */
      }
      ZNGIScanInfo scan;
      ZNGIResourceUsage usage;
      ASSERT_TRUE(ZNGIScan_Program(r.zngi.data(), r.stage, &scan, nullptr, &usage)) << s.id;
      ZNGIGuestSignature sig = corpus::SignatureOf(words, bytes);
      uint32 components[4];
      ZNGIScan_ApplySignature(&sig, r.stage, &scan, components);
      uint8 sigComponents[16];
      for (uint32 reg = 0; reg < 32; reg++) {
         uint32 mask = 0;
         for (uint32 c = 0; c < 4; c++) {
            uint32 bit = reg * 4 + c;
            mask |= ((components[bit / 32] >> (bit % 32)) & 1u) << c;
         }
         if (reg % 2 == 0) {
            sigComponents[reg / 2] = (uint8)mask;
         } else {
            sigComponents[reg / 2] |= (uint8)(mask << 4);
         }
      }
      ZNGI2SpirvVariantKey key = KeyFor(r.stage, scan, usage, sigComponents);
      ZNGI2SpirvDeviceFeatures features = Device();
      ZNGI2SpirvBindingLayout layout = Layout();
      const uint32 offsets[3] = {0, 0, 0};
      spirvtest::Words w(ZNGI2Spirv_Translate(1, r.stage, r.zngi.data(), &scan, &layout, &key,
                                              sigComponents, offsets, &features));
      EXPECT_NE(w->wordCount, 0u) << s.id << " (" << s.stage << ") was not translated";
      if (w->wordCount == 0) {
         continue;
      }
      auto v = spirvtest::RunSpirvVal(w->words, w->wordCount);
      EXPECT_TRUE(v.first) << s.id << " (" << s.stage << "): " << v.second;
      VkShaderModule m = Module(w);
      VK.DestroyShaderModule(dev->device, m, VK.allocator);
      std::string text = LogText();
      EXPECT_FALSE(vktest::HasValidationMessage(text)) << s.id << " (" << s.stage << "): " << text;
      if (vktest::HasValidationMessage(text)) {
         ClearLog();
      }
      translated++;
   }
   EXPECT_GT(translated, 0u);
}

/*
 * Each module is the same word for word whether its thread translated the
 * corpus's other shaders first or nothing before it.
 */
TEST(CorpusModules, AreTheSameAfterOtherTranslationsOnTheThread)
{
   std::vector<corpus::Shader> shaders = corpus::Shaders();
   SKIP_WITHOUT_CORPUS(shaders);
   uint32 compared = 0;
   for (const corpus::Shader &s : shaders) {
      size_t bytes = 0;
      std::vector<uint32> words = corpus::ReadWords(s.path, &bytes);
      size_t tokens = corpus::TokenBytes(words);
      ShaderCCResult warm = ShaderCC_Compile(words.data(), tokens, SHADERCC_SPIRV);
      ShaderCCResult cold = CompileOnFreshThread(words.data(), tokens, SHADERCC_SPIRV);
      ASSERT_EQ(warm.ok, cold.ok) << s.id;
      EXPECT_TRUE(warm.spirv == cold.spirv) << s.id << " (" << s.stage << ")";
      compared += warm.ok ? 1 : 0;
   }
   EXPECT_GT(compared, 300u);
}

}  // namespace
