/*
 * The hand-assembled shaders of the frame sessions (tests/support/
 * frameScene.h) pass the front end and become SPIR-V that the external
 * validator accepts.
 */
#include "tests/spirv/spirvTestUtil.h"
#include "tools/session/frameScene.h"
#include "tools/shadercc/shadercc.h"

#include <gtest/gtest.h>

namespace {

// Compiles each hand-built stream to SPIR-V with ShaderCC_Compile, compares the reported stage
// with the expected one and passes the module to the external validator. A build without the
// translator skips the test, since it would have no module to validate.
TEST(FrameShaders, TheHandAssembledShadersGiveValidSpirv)
{
   if (!ShaderCC_HasSpirv()) {
      GTEST_SKIP() << "this build has no ZNGI-to-SPIR-V translator";
   }
   const struct {
      const char *name;
      framescene::Bytes code;
      uint32 stage;
   } shaders[] = {
      { "vertex shader", framescene::VertexShader(false), 0 },
      { "vertex shader with the offset", framescene::VertexShader(true), 0 },
      { "colour pixel shader", framescene::ColorPS(), 1 },
   };
   for (const auto &s : shaders) {
      SCOPED_TRACE(s.name);
      std::vector<uint32> words(s.code.size() / 4);
      std::memcpy(words.data(), s.code.data(), s.code.size());
      ShaderCCResult r = ShaderCC_Compile(words.data(), s.code.size(), SHADERCC_SPIRV);
      // A refused shader ends the test here, so the validator is not run on the module of a failed
      // compile.
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(s.stage, r.stage);
      auto [valid, output] = spirvtest::RunSpirvVal(r.spirv.data(), (uint32)r.spirv.size());
      EXPECT_TRUE(valid) << output;
   }
}

}  // namespace
