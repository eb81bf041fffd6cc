/*
 * DX shader definition through the shim: the corpus shaders of every stage
 * reach the backend as ZNGI programs, or, with emitSpirv set, as SPIR-V
 * modules that the external validator accepts; a program without a module
 * gives its id back.
 */
#include "tests/shadertrans/corpusTest.h"
#include "tests/shim/shimTestEnv.h"
#include "tests/spirv/spirvTestUtil.h"
#include "lib/state3d/shaderDump.h"
#include "lib/zngi/zngiParse.h"
#include "public/zngiEmit.h"
#include "public/stateRefTable.h"

#include <map>

using namespace shimtest;

namespace {

class ShimShaders : public ShimEnv {
protected:
   ShimShaders() { ownMemMgr = false; }

   /* Up to `perStage` corpus shaders of each stage. */
   static std::vector<corpus::Shader> Sample(size_t perStage)
   {
      std::map<std::string, size_t> taken;
      std::vector<corpus::Shader> out;
      for (const corpus::Shader &s : corpus::Shaders()) {
         if (taken[s.stage]++ < perStage) {
            out.push_back(s);
         }
      }
      return out;
   }

   static uint32 StageOf(const std::string &stage)
   {
      static const std::map<std::string, uint32> stages = {
         { "vs", 0 }, { "ps", 1 }, { "gs", 2 }, { "hs", 3 }, { "ds", 4 }, { "cs", 5 } };
      return stages.at(stage);
   }
};

TEST_F(ShimShaders, CorpusShadersBecomeZNGIProgramsOfTheirStage)
{
   std::vector<corpus::Shader> shaders = Sample(3);
   SKIP_WITHOUT_CORPUS(shaders);
   Start();
   for (const corpus::Shader &s : shaders) {
      SCOPED_TRACE(s.id + " " + s.stage);
      size_t bytes;
      std::vector<uint32> words = corpus::ReadWords(s.path, &bytes);
      uint32 id = Shim3D_DXDefineShader(0, (uint32)bytes, words.data(), nullptr);
      ASSERT_NE(SHIM3D_INVALID_ID, id);
      const Call *c = B().Last(SLOT(DefineShader));
      ASSERT_NE(nullptr, c);
      EXPECT_EQ(StageOf(s.stage), c->args[0]);
      EXPECT_EQ(id, c->args[1]);
      Shim3D_DXDestroyShader(id);
      EXPECT_EQ(id, B().Last(SLOT(DestroyShader))->args[0]);
   }
   EXPECT_EQ(0u, B().Count(SLOT(DefineShaderSPIRV)));
}

/* The FS_KIND property of a program, or 0. */
uint32
ShaderKind(const std::vector<uint32> &program)
{
   ZNGIParser p;
   if (!ZNGIParse_Begin(&p, program.data())) {
      return 0;
   }
   uint32 kind = 0;
   while (!ZNGIParse_AtEnd(&p)) {
      ZNGIParse_NextToken(&p);
      uint32 w0 = p.token.word0;
      if (ZNGI_TOKEN_KIND(w0) == ZNGI_TOKEN_PROPERTY && ZNGI_PROP_ID(w0) == ZNGI_PROP_FS_KIND) {
         kind = p.token.property.values[0];
      }
   }
   ZNGIParse_End(&p);
   return kind;
}

/*
 * With the known-shader option the definition looks the guest's stream up;
 * a shader that is none of the known ones translates without a kind.
 */
TEST_F(ShimShaders, TheKnownShaderLookupLeavesOtherShadersWithoutAKind)
{
   std::vector<corpus::Shader> shaders = Sample(2);
   SKIP_WITHOUT_CORPUS(shaders);
   B().caps.recognizeKnownShaders = 1;
   Start();
   for (const corpus::Shader &s : shaders) {
      SCOPED_TRACE(s.id + " " + s.stage);
      size_t bytes;
      std::vector<uint32> words = corpus::ReadWords(s.path, &bytes);
      EXPECT_EQ(0u, ShaderDump_LookupKnownShader(words.data(), (uint32)(bytes / 4), FALSE));
      uint32 id = Shim3D_DXDefineShader(0, (uint32)bytes, words.data(), nullptr);
      ASSERT_NE(SHIM3D_INVALID_ID, id);
      ASSERT_FALSE(B().zngi.empty());
      EXPECT_EQ(0u, ShaderKind(B().zngi.back()));
      Shim3D_DXDestroyShader(id);
   }
}

/* A vertex shader with a position output is kept for wide lines until it is destroyed. */
TEST_F(ShimShaders, AVertexShaderIsKeptForWideLinesWhileItLives)
{
   std::vector<corpus::Shader> shaders;
   for (const corpus::Shader &s : corpus::Shaders()) {
      if (s.id == "0a451dd0a303") {   /* position and colour through */
         shaders.push_back(s);
      }
   }
   SKIP_WITHOUT_CORPUS(shaders);
   Start();
   ASSERT_TRUE(Shim3DGlobal.wideLinesActive);
   size_t bytes;
   std::vector<uint32> words = corpus::ReadWords(shaders[0].path, &bytes);
   uint32 id = Shim3D_DXDefineShader(0, (uint32)bytes, words.data(), nullptr);
   ASSERT_NE(SHIM3D_INVALID_ID, id);
   ASSERT_EQ(1, Shim3DGlobal.wideLines.count);
   const Shim3DWideLineShader *r = Shim3DGlobal.wideLines.shaders[id];
   ASSERT_NE(nullptr, r);
   EXPECT_EQ(2u, r->count);
   EXPECT_EQ(ZNGI_SEM_POSITION, r->entries[r->count - 1].semantic);
   Shim3D_DXDestroyShader(id);
   EXPECT_EQ(0, Shim3DGlobal.wideLines.count);
   EXPECT_EQ(nullptr, Shim3DGlobal.wideLines.shaders[id]);
}

/*
 * With emitSpirv the shim translates itself: every module is valid Vulkan
 * SPIR-V without the device's private instruction set (vertex shaders
 * included), and its binding list names one slot per binding.
 */
TEST_F(ShimShaders, WithEmitSpirvTheBackendReceivesValidModules)
{
   std::vector<corpus::Shader> shaders = Sample(40);
   SKIP_WITHOUT_CORPUS(shaders);
   B().caps.emitSpirv = 1;
   Start();
   for (const corpus::Shader &s : shaders) {
      SCOPED_TRACE(s.id + " " + s.stage);
      size_t bytes;
      std::vector<uint32> words = corpus::ReadWords(s.path, &bytes);
      size_t before = B().spirv.size();
      uint32 id = Shim3D_DXDefineShader(0, (uint32)bytes, words.data(), nullptr);
      ASSERT_NE(SHIM3D_INVALID_ID, id);
      ASSERT_EQ(before + 1, B().spirv.size());
      const std::vector<uint32> &module = B().spirv.back();
      EXPECT_EQ(StageOf(s.stage), B().Last(SLOT(DefineShaderSPIRV))->args[0]);
      std::string text((const char *)module.data(), module.size() * 4);
      EXPECT_EQ(std::string::npos, text.find("ZNT.001"));
      auto [ok, output] = spirvtest::RunSpirvVal(module.data(), (uint32)module.size());
      EXPECT_TRUE(ok) << output;
      Shim3D_DXDestroyShader(id);
   }
   EXPECT_EQ(0u, B().Count(SLOT(DefineShader)));
}

/* A program the translator refuses defines nothing and keeps no id. */
TEST_F(ShimShaders, AProgramWithoutAModuleGivesItsIdBack)
{
   B().caps.emitSpirv = 1;
   Start();
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_GEOM);
   ZNGIEmit_SetGSInputPrimitive(e, ZNGI_PRIM_POINT);
   ZNGIEmit_SetGSOutputPrimitive(e, ZNGI_TOPO_POINTS, 0);
   ZNGIEmit_SetGSMaxOutputVertices(e, 0);   /* no vertices: no module */
   ZNGIEmitResult result;
   ZNGIEmit_Finish(e, &result, NULL);
   ZNGIEmit_Destroy(e);

   uint32 id = Shim3DContext_TryAllocShaderId();
   ZNGISignature sig = {};
   EXPECT_FALSE(Shim3D_DefineHostShader(ZNGI_KIND_GEOM, id, result.words, &sig));
   EXPECT_EQ(0u, B().Count(SLOT(DefineShaderSPIRV)));
   ZNGIEmit_FreeProgram(result.words);
   StateRef_FreeTable(&result.stateRefs);
}

}  // namespace

namespace {

/* The same through a DX definition: a geometry shader that emits no vertices. */
TEST_F(ShimShaders, ADXShaderWithoutAModuleFailsAndReleasesItsId)
{
   std::vector<corpus::Shader> all = corpus::Shaders();
   SKIP_WITHOUT_CORPUS(all);
   B().caps.emitSpirv = 1;
   Start();
   for (const corpus::Shader &s : all) {
      if (s.stage != "gs") {
         continue;
      }
      size_t bytes;
      std::vector<uint32> words = corpus::ReadWords(s.path, &bytes);
      /* dcl_maxoutputvertexcount (opcode 94) n -> 0 */
      bool patched = false;
      for (uint32 i = 2; i + 1 < words[1]; i += std::max(1u, (words[i] >> 24) & 0x7F)) {
         if ((words[i] & 0x7FF) == 94) {
            words[i + 1] = 0;
            patched = true;
            break;
         }
      }
      if (!patched) {
         continue;
      }
      uint32 next = Shim3DContext_TryAllocShaderId();
      Shim3D_DestroyHostShader(next);
      EXPECT_EQ(SHIM3D_INVALID_ID, Shim3D_DXDefineShader(2, (uint32)bytes, words.data(), nullptr));
      EXPECT_EQ(next, Shim3DContext_TryAllocShaderId()) << "the id was not given back";
      return;
   }
   GTEST_SKIP() << "no corpus geometry shader declares its output vertex count";
}

}  // namespace
