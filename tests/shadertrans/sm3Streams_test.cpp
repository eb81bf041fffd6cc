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

/* ps_2_0 token words: registers, and instruction tokens with their lengths. */
namespace ps20 {
constexpr uint32 kVersion = 0xFFFF0200;
constexpr uint32 r0 = 0x800F0000, r0Src = 0x80E40000, oC0 = 0x800F0800, c0 = 0xA0E40000,
                 c1 = 0xA0E40001, c0x = 0xA0000000, c1x = 0xA0000001, t0Src = 0xB0E40000,
                 b0 = 0xE0E40800, i0 = 0xF0E40000, aL = 0xF0E40800, l0 = 0xA0E41000,
                 s0 = 0xA0E40800, p0 = 0xB00F1000, p0x = 0xB0001000;
/* dcl t0; dcl_2d s0; defb b0, true; defi i0, 3, 0, 1, 0; mov r0, c1. */
const std::vector<uint32> kPrologue = { 0x0200001F, 0x80000000, 0xB00F0000, 0x0200001F,
                                        0x90000000, 0xA00F0800, 0x0200002F, 0xE0000800,
                                        1,          0x05000030, 0xF00F0000, 3,
                                        0,          1,          0,          0x02000001,
                                        r0,         c1 };
/* mov oC0, r0; end. */
const std::vector<uint32> kEpilogue = { 0x02000001, oC0, r0Src, 0x0000FFFF };
constexpr uint32 kAddR0C0[] = { 0x03000002, r0, r0Src, c0 };
}  // namespace ps20

/*
 * ps_2_0 streams with flow control, subroutines, loops, derivatives and
 * explicit-gradient or explicit-level sampling: the version token does not
 * gate them, each translates into valid SPIR-V.
 */
TEST(SM3Streams, Ps20TranslatesFlowControlLoopsAndDerivatives)
{
   using namespace ps20;
   const uint32 *add = kAddR0C0;
   const struct {
      const char *name;
      std::vector<uint32> body;
   } cases[] = {
      { "if b0, else, endif", { 0x01000028, b0, add[0], add[1], add[2], add[3], 0x0000002A,
                                0x0000002B } },
      { "ifc_gt, endif", { 0x02010029, c0x, c1x, add[0], add[1], add[2], add[3], 0x0000002B } },
      { "rep i0 with break, breakc_gt and setp_gt with breakp",
        { 0x01000026, i0, add[0], add[1], add[2], add[3], 0x0201002D, c0x, c1x, 0x0301005E, p0,
          c0, c1, 0x01000060, p0x, 0x0000002C, 0x00000027 } },
      { "loop aL, i0, endloop", { 0x0200001B, aL, i0, add[0], add[1], add[2], add[3],
                                  0x0000001D } },
      { "dsx, dsy", { 0x0200005B, r0, t0Src, 0x0200005C, r0, r0Src } },
      { "texldd, texldl", { 0x0500005D, r0, t0Src, s0, t0Src, t0Src, 0x0300005F, r0, t0Src,
                            s0 } },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<uint32> words = { kVersion };
      words.insert(words.end(), kPrologue.begin(), kPrologue.end());
      words.insert(words.end(), c.body.begin(), c.body.end());
      words.insert(words.end(), kEpilogue.begin(), kEpilogue.end());
      EXPECT_FALSE(Compile(words).empty());
   }
   /* call l0; callnz l0, b0; mov oC0, r0; ret; label l0; add r0, r0, c0; ret; end. */
   SCOPED_TRACE("call, callnz, ret, label");
   std::vector<uint32> words = { kVersion };
   words.insert(words.end(), kPrologue.begin(), kPrologue.end());
   words.insert(words.end(), { 0x01000019, l0, 0x0200001A, l0, b0, 0x02000001, oC0, r0Src,
                               0x0000001C, 0x0100001E, l0, add[0], add[1], add[2], add[3],
                               0x0000001C, 0x0000FFFF });
   EXPECT_FALSE(Compile(words).empty());
}

}  // namespace
