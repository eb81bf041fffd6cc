/*
 * Every built-in shader generates, translates to SPIR-V that the external
 * validator accepts, and loads as a shader module on the software device
 * with the validation layer on.
 */

#include "tests/zngi2spirv/zngi2spirvDevice.h"

#include "lib/zngi/zngiShaders.h"
#include "public/svga3d_formats.h"

#include <functional>
#include <string>
#include <vector>

using namespace z2stest;

namespace {

// Drives one list of named shader generators through a single test loop. The list stores
// callables, not finished programs, so each shader is generated inside the loop, where the trace
// already carries its name. The resulting words are copied into a vector, walked by the parser,
// scanned to choose a binding layout, then translated and loaded. The stage stored beside each
// generator must match what it emits, because the header check, the scan and the translation all
// use it.
struct Builtin {
   std::string name;
   uint32 stage;
   std::function<ZNGIProgram *()> generate;
};

// Takes ownership of the generated words: the length comes from the first word, as header length
// plus body length, so both the count and the copy must be taken before the buffer is freed. The
// pointer is dead afterwards.
ProgramWords
Take(ZNGIProgram *words)
{
   uint32 n = ZNGI_HEADER_LEN(words[0]) + ZNGI_HEADER_BODY_LEN(words[0]);
   ProgramWords w(words, words + n);
   ZNGIEmit_FreeProgram(words);
   return w;
}

// Value initialisation zeroes every key field not assigned here. The four trailing arguments are
// positional: 0, 0, 4, 2 means field mode 0, even field 0, stream space 4 and output space 2.
ZNGIFormatConvertKey
ConvertKey(uint8 src, uint8 dst, uint8 fieldMode = 0, uint8 evenField = 0,
           uint8 streamSpace = 0, uint8 outputSpace = 0)
{
   ZNGIFormatConvertKey k{};
   k.srcFormat = src;
   k.dstFormat = dst;
   k.fieldMode = fieldMode;
   k.evenField = evenField;
   k.streamColorSpace = streamSpace;
   k.outputColorSpace = outputSpace;
   k.fieldScale = 480;
   return k;
}

/* A vertex-shader output signature: GENERIC 0 (xy), COLOR 0, POSITION last. */
const ZNGISigEntry kSignature[3] = {
   {1, ZNGI_SEM_GENERIC, 0, ZNGI_MASK_X | ZNGI_MASK_Y},
   {2, ZNGI_SEM_COLOR, 0, ZNGI_MASK_XYZW},
   {0, ZNGI_SEM_POSITION, 0, ZNGI_MASK_XYZW},
};

std::vector<Builtin>
AllBuiltins()
{
   std::vector<Builtin> all;
   // Table entries are all entered as fragment shaders, so a generator for another stage added to
   // the table would fail the header check.
   for (uint32 id = 0; id < ZNGI_NUM_BUILTIN_SHADERS; id++) {
      all.push_back({"table id " + std::to_string(id), ZNGI_KIND_FRAG,
                     ZNGIShaders_GeneratorTable[id]});
   }
   // The name is copied into a std::string, so callers may pass the c_str() of a temporary.
   auto frag = [&](const char *name, std::function<ZNGIProgram *()> g) {
      all.push_back({name, ZNGI_KIND_FRAG, std::move(g)});
   };
   frag("SolidColorPS_1", ZNGIShaders_SolidColorPS_1);
   frag("SampleCopyPS_2D_2", ZNGIShaders_SampleCopyPS_2D_2);
   frag("SampleCopyPS_2D_3", ZNGIShaders_SampleCopyPS_2D_3);
   frag("SampleCopyPS_2D_4", ZNGIShaders_SampleCopyPS_2D_4);
   frag("SampleCopyPS_2D_6", ZNGIShaders_SampleCopyPS_2D_6);
   frag("SampleCopyPS_3D_0", ZNGIShaders_SampleCopyPS_3D_0);
   frag("SampleCopyPS_2DARRAY_0", ZNGIShaders_SampleCopyPS_2DARRAY_0);
   frag("ResolvePS", ZNGIShaders_ResolvePS);
   frag("ChangeMapComparePS", ZNGIShaders_ChangeMapComparePS);
   frag("ChangeMapPackPS", ZNGIShaders_ChangeMapPackPS);
   frag("ClearTypeBlendPS(0, 3)", [] { return ZNGIShaders_ClearTypeBlendPS(0, 3); });
   frag("ClearTypeBlendPS(1, 3)", [] { return ZNGIShaders_ClearTypeBlendPS(1, 3); });
   const struct {
      const char *name;
      ZNGIFormatConvertKey key;
   } converts[] = {
      {"B8G8R8A8 to B8G8R8A8", ConvertKey(SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8A8_UNORM)},
      {"AYUV to sRGB, fourth matrix", ConvertKey(SVGA3D_AYUV, SVGA3D_R8G8B8A8_UNORM_SRGB, 0, 0, 4, 2)},
      {"packed 4:2:2 unpacked, even field", ConvertKey(SVGA3D_R8G8B8A8_UNORM, SVGA3D_B8G8R8X8_UNORM, 1, 1)},
      {"packed 4:2:2 to CbCr plane", ConvertKey(SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8_UNORM)},
      {"G8R8_G8B8 to R16G16B16A16_FLOAT", ConvertKey(SVGA3D_G8R8_G8B8_UNORM, SVGA3D_R16G16B16A16_FLOAT)},
      {"two planes, odd field", ConvertKey(SVGA3D_R8_UNORM, SVGA3D_A8R8G8B8, 1, 0)},
      {"two planes to luma plane", ConvertKey(SVGA3D_R8_UNORM, SVGA3D_R8_UNORM)},
   };
   for (const auto &c : converts) {
      // The closure needs its own copy of the key, since converts is gone by the time the
      // generator runs; &key then points at the copy inside the closure.
      ZNGIFormatConvertKey key = c.key;
      frag((std::string("FormatConvertPS ") + c.name).c_str(),
           [key] { return ZNGIShaders_FormatConvertPS(&key); });
   }
   all.push_back({"PassThroughVS", ZNGI_KIND_VERT, ZNGIShaders_PassThroughVS});
   all.push_back({"ScaleOffsetVS", ZNGI_KIND_VERT, ZNGIShaders_ScaleOffsetVS});
   for (uint32 mode = 0; mode < 2; mode++) {
      // mode is captured by value because the loop variable no longer exists when the generator is
      // called.
      all.push_back({"WideLineGS mode " + std::to_string(mode), ZNGI_KIND_GEOM,
                     [mode] { return ZNGIShaders_WideLineGS(kSignature, 3, mode); }});
      all.push_back({"WireframeWideLineGS mode " + std::to_string(mode), ZNGI_KIND_GEOM,
                     [mode] { return ZNGIShaders_WireframeWideLineGS(kSignature, 3, mode); }});
   }
   // Points at the third signature entry with a count of 1, so the generator sees POSITION and no
   // other output.
   all.push_back({"WideLineGS of POSITION alone", ZNGI_KIND_GEOM,
                  [] { return ZNGIShaders_WideLineGS(&kSignature[2], 1, 1); }});
   all.push_back({"PassThroughHS", ZNGI_KIND_HULL, ZNGIShaders_PassThroughHS});
   all.push_back({"NullDS", ZNGI_KIND_DOMA, ZNGIShaders_NullDS});
   return all;
}

/* The kind in the header, every token parses and the last is END. */
void
ExpectWellFormed(const ProgramWords &w, uint32 stage)
{
   EXPECT_EQ(ZNGI_HEADER_KIND(w[1]), stage);
   ZNGIParser parser;
   ASSERT_TRUE(ZNGIParse_Begin(&parser, w.data()));
   uint32 last = ~0u;
   while (!ZNGIParse_AtEnd(&parser)) {
      ZNGIParse_NextToken(&parser);
      // Overwritten for each token, so after the loop it holds the first word of the final one.
      last = parser.token.word0;
   }
   ZNGIParse_End(&parser);
   EXPECT_EQ(ZNGI_TOKEN_KIND(last), ZNGI_TOKEN_INSTRUCTION);
   EXPECT_EQ(ZNGI_INSTR_OPCODE(last), ZNGI_OP_END);
}

// Infers the answer from the absence of declared constant buffers, so a program that uses no
// constants at all also returns true.
Bool
ReadsConstFile(const ProgramWords &w, uint32 stage)
{
   ZNGIScanInfo scan;
   EXPECT_TRUE(ZNGIScan_Program(w.data(), stage, &scan, nullptr, nullptr));
   return scan.cbDeclared == 0;
}

using BuiltinShadersOnDevice = OnDevice;

TEST_F(BuiltinShadersOnDevice, EveryGeneratorTranslatesValidatesAndLoads)
{
   for (const Builtin &b : AllBuiltins()) {
      SCOPED_TRACE(b.name);
      ProgramWords program = Take(b.generate());
      ExpectWellFormed(program, b.stage);
      /* Legacy constants as a constant file; constant buffers stand alone. */
      ZNGI2SpirvBindingLayout layout = Layout();
      if (ReadsConstFile(program, b.stage)) {
         layout.constFileSize[ZNGI2SPIRV_CONST_FLOAT] = 4;
      }
      spirvtest::Words spirv = Translate(b.stage, program, Key(b.stage), Device(), layout);
      // Ends the whole test, not just this iteration, so the shaders later in the list are not
      // tried.
      ASSERT_NE(spirv->wordCount, 0u) << LogText();
      EXPECT_SPIRV_VALID(spirv);
      VkShaderModule m = Module(spirv);
      ASSERT_NE(m, VK_NULL_HANDLE);
      VK.DestroyShaderModule(dev->device, m, VK.allocator);
   }
}

}  // namespace
