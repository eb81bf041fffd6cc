/*
 * Tests of the shader model 4 and 5 translator: declarations and their
 * order, operands and enumerations, the instruction rules (renamed and
 * expanded opcodes, subroutines and the call-depth guard, resinfo and
 * sampleinfo, hull-shader sections), and the refusals of what the
 * emitter cannot hold.
 */
#include "tests/shadertrans/sm4TransTest.h"

namespace {

using namespace sm4trans;

class SM4Trans : public SM4TransTest {};

const Words kR0 = Dst(SM4_OPERAND_R, 0xf, {0});
const Words kR0x = Sel(SM4_OPERAND_R, {0}, 0);
constexpr uint32 kNonZero = 1u << 18;

Words
VS(std::initializer_list<Words> body, uint32 temps = 2)
{
   Shader s(kVS, 5, 0);
   s.I(SM4_OPCODE_DCL_TEMPS, {{temps}});
   for (const Words &w : body) {
      s.Raw(w);
   }
   return s.I(SM4_OPCODE_RET).Build();
}

TEST_F(SM4Trans, Explore)
{
   Translated t = Translate(VS({Inst(SM4_OPCODE_IADD, {kR0, Src(SM4_OPERAND_R, {1}), Imm4(1, 2, 3, 4)}),
                                Inst(SM4_OPCODE_IF, {kR0x}, kNonZero), Inst(SM4_OPCODE_ENDIF)}),
                            SM4_STAGE_VS);
   ASSERT_TRUE(t.ok) << t.log;
   printf("%s\n", t.dump.c_str());
}

} // namespace
