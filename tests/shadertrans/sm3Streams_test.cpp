/*
 * Shader model 1 to 3 streams through shadercc's compiler (the shader
 * check's neutral inputs): each must translate, and its SPIR-V pass the
 * external validator by its exit status.
 */
#include "tests/spirv/spirvTestUtil.h"
#include "tools/shadercc/shadercc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32 kComment = 0x0001FFFE, kCommentWord = 0x12345678, kEnd = 0x0000FFFF;

/* The stream's ZNGI; fails the test when it is refused or its SPIR-V is not valid. */
std::vector<uint32>
Compile(const std::vector<uint32> &words)
{
   ShaderCCResult r = ShaderCC_Compile(words.data(), words.size() * 4,
                                       ShaderCC_HasSpirv() ? SHADERCC_SPIRV : 0);
   EXPECT_TRUE(r.ok) << r.error;
   if (r.ok && ShaderCC_HasSpirv()) {
      auto [valid, output] = spirvtest::RunSpirvVal(r.spirv.data(), (uint32)r.spirv.size());
      EXPECT_TRUE(valid) << output;
   }
   return r.zngi;
}

/*
 * A comment token between the instructions of a texture-addressing chain
 * (and of a vertex shader) changes nothing: the stream translates to the
 * same program as without it. `at` is the word before which the comment
 * goes.
 */
TEST(SM3Streams, ACommentInsideAChainTranslatesAsWithout)
{
   const struct {
      const char *name;
      std::vector<uint32> words;
      size_t at;
   } cases[] = {
      { "texm3x3pad, comment, texm3x3pad, texm3x3tex",
        { 0xFFFF0101, 0x00000042, 0xB00F0000, 0x00000049, 0xB00F0001, 0xB0E40000, 0x00000049,
          0xB00F0002, 0xB0E40000, 0x0000004A, 0xB00F0003, 0xB0E40000, 0x00000001, 0x800F0000,
          0xB0E40003, kEnd },
        6 },
      { "texm3x3pad, texm3x3pad, comment, texm3x3spec",
        { 0xFFFF0101, 0x00000042, 0xB00F0000, 0x00000049, 0xB00F0001, 0xB0E40000, 0x00000049,
          0xB00F0002, 0xB0E40000, 0x0000004C, 0xB00F0003, 0xB0E40000, 0xA0E40000, 0x00000001,
          0x800F0000, 0xB0E40003, kEnd },
        9 },
      { "texm3x2pad, comment, texm3x2tex",
        { 0xFFFF0101, 0x00000042, 0xB00F0000, 0x00000047, 0xB00F0001, 0xB0E40000, 0x00000048,
          0xB00F0002, 0xB0E40000, 0x00000001, 0x800F0000, 0xB0E40002, kEnd },
        6 },
      { "tex, comment, texbem",
        { 0xFFFF0101, 0x00000042, 0xB00F0000, 0x00000043, 0xB00F0001, 0xB0E40000, 0x00000001,
          0x800F0000, 0xB0E40001, kEnd },
        3 },
      { "vs_1_1 with a comment between its moves",
        { 0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x00000001, 0xC00F0000, 0x90E40000,
          0x00000001, 0xD00F0000, 0xA0E40000, kEnd },
        7 },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<uint32> commented = c.words;
      commented.insert(commented.begin() + (long)c.at, { kComment, kCommentWord });
      const std::vector<uint32> plain = Compile(c.words);
      const std::vector<uint32> withComment = Compile(commented);
      EXPECT_FALSE(plain.empty());
      EXPECT_EQ(plain, withComment);
   }
}

}  // namespace
