/*
 * Tests of the shader model 4 and 5 text dump (debug build): the program
 * line, operand forms (modifiers, relative indices, swizzles), the tails of
 * declarations, immediate constant buffers, the device opcode's rows and
 * the signature lines.
 */
#include "tests/shadertrans/sm4TransTest.h"

#include "lib/stateFFP/shaderDumpSM4.h"

#ifdef QEL_DEBUG

namespace {

using namespace sm4trans;

// Assembles a small program in each test, prints it through ShaderDump_DumpSM4 and compares the
// text, mostly as a whole, so that a change in spacing or line order shows as well. Dump carries
// the words through validation, parse and print; the last test goes round it and hands the printer
// records built in place. The inherited SetUp and TearDown compare the pool sizes around each
// test, so a parsed program that is not freed fails it.
class SM4Dump : public SM4TransTest {
protected:
   // A refused program records a failure and yields an empty string, so the test runs on and its
   // text comparison fails too.
   std::string Dump(const Words &words, uint32 stage)
   {
      std::vector<uint32> copy(words);
      uint32 bytes = uint32(copy.size() * 4);
      if (!ShaderParse_ValidateSM4(stage, copy.data(), bytes, kFlags)) {
         ADD_FAILURE() << "the parser refuses the program";
         return "";
      }
      SM4Program program;
      ShaderParse_ParseSM4(copy.data(), bytes, kFlags, &program);
      char *text = ShaderDump_DumpSM4(&program);
      // The text is copied before it is released; it goes back with free, the parsed program with
      // ShaderParse_FreeSM4.
      std::string s = text;
      free(text);
      ShaderParse_FreeSM4(&program);
      return s;
   }
};

const Words kR0 = Dst(SM4_OPERAND_R, 0xf, {0});

TEST_F(SM4Dump, EmptyProgram)
{
   // Without instructions only the stage and version line is printed; a lone ret adds one line.
   EXPECT_EQ(Dump(Shader(kPS, 5, 0).Build(), SM4_STAGE_PS), "ps_5_0\n");
   EXPECT_EQ(Dump(Shader(kVS, 4, 0).I(SM4_OPCODE_RET).Build(), SM4_STAGE_VS), "vs_4_0\nret\n");
}

TEST_F(SM4Dump, OperandsAndDeclarations)
{
   Words cb = Src(SM4_OPERAND_CB, {0, 3});
   // The swizzle 0x1b holds two bits per component, the lowest first: 3, 2, 1, 0, which prints as
   // wzyx. The second index is an immediate 2 plus a register, so the operand words of r1.x have
   // to follow that 2.
   Words x = {Token(SM4_OPERAND_X, kComp4, kModeSwizzle, 0x1b, 2, 0, 3), 0, 2};
   Words rel = RelTemp(1, 0);
   x.insert(x.end(), rel.begin(), rel.end());
   Shader s(kPS, 5, 0);
   // Bit 13 on the add prints as _sat. An indexable temporary takes register, size and component
   // count, so {1, 2, 3} becomes x[1][2].xyz.
   s.I(SM4_OPCODE_DCL_CONSTANT_BUFFER, {Src(SM4_OPERAND_CB, {0, 4})})
      .I(SM4_OPCODE_DCL_TEMPS, {{2}})
      .I(SM4_OPCODE_DCL_INDEXABLE_TEMP, {{0, 4, 4}})
      .I(SM4_OPCODE_DCL_INDEXABLE_TEMP, {{1, 2, 3}})
      .I(SM4_OPCODE_MOV, {kR0, cb})
      .I(SM4_OPCODE_MOV, {kR0, WithModifier(cb, SM4_MODIFIER_ABS_NEG)})
      .I(SM4_OPCODE_MOV, {kR0, x})
      .I(SM4_OPCODE_ADD, {Dst(SM4_OPERAND_R, 0x3, {1}), Sel(SM4_OPERAND_R, {0}, 2),
                          Imm4(F(1.5f), F(-2), F(0), F(1e9f))}, 1u << 13)
      .I(SM4_OPCODE_IADD, {Dst(SM4_OPERAND_R, 0x1, {1}), Sel(SM4_OPERAND_R, {0}, 3), Imm(~0u)})
      .I(SM4_OPCODE_RET);
   EXPECT_EQ(Dump(s.Build(), SM4_STAGE_PS),
             "ps_5_0\n"
             "dcl_constantBuffer cb[0][4].xyzw, immediateIndexed\n"
             "dcl_temps 2\n"
             "dcl_indexableTemp x[0][4].xyzw\n"
             "dcl_indexableTemp x[1][2].xyz\n"
             "mov r[0].xyzw, cb[0][3].xyzw\n"
             "mov r[0].xyzw, -|cb[0][3].xyzw|\n"
             "mov r[0].xyzw, x[0][r[1].x + 2].wzyx\n"
             "add_sat r[1].xy, r[0].z, {1.5, -2, 0, 1e+09}\n"
             "iadd r[1].x, r[0].w, -1\n"
             "ret\n");
}

/* Twenty words: a newline before the first and before the seventeenth. */
TEST_F(SM4Dump, ImmediateConstantBuffer)
{
   // The length word counts the two header words as well: 2 + 20 = 22.
   Words icb = {SM4_OPCODE_CUSTOMDATA | (3u << 11), 22};
   for (uint32 i = 0; i < 20; i++) {
      icb.push_back(0x100 + i);
   }
   std::string text = Dump(Shader(kPS, 5, 0).Raw(icb).I(SM4_OPCODE_RET).Build(), SM4_STAGE_PS);
   std::string expected = "ps_5_0\ncustomdata dcl_immediateConstantBuffer\n";
   for (uint32 i = 0; i < 20; i++) {
      char word[16];
      snprintf(word, sizeof word, "%08x,", 0x100 + i);
      // The newline before the first word already ends the heading above, so only word 16 adds one
      // here.
      expected += (i == 16 ? "\n" : "") + std::string(word);
   }
   expected += "\nret\n";
   EXPECT_EQ(text, expected);
}

/* The device opcode prints the row its sub-opcode selects. */
TEST_F(SM4Dump, DeviceOpcode)
{
   // The sub-opcode stands in the opcode token from bit 11 up. Swizzle 0x44 reads 0, 1, 0, 1,
   // hence xyxy.
   Words ps = Shader(kPS, 5, 0)
                 .I(SM4_OPCODE_DCL_GLOBAL_FLAGS, {}, 1u << 12)
                 .I(SM4_OPCODE_DCL_TEMPS, {{2}})
                 .I(SM4_OPCODE_DEVICE, {Dst(SM4_OPERAND_R, 0x3, {0}), Src(SM4_OPERAND_R, {1}, 0x44)},
                    SM4_DEVICE_DFRC << 11)
                 .I(SM4_OPCODE_RET)
                 .Build();
   std::string text = Dump(ps, SM4_STAGE_PS);
   EXPECT_NE(text.find("\ndfrc r[0].xy, r[1].xyxy\n"), std::string::npos) << text;
   EXPECT_NE(text.find("dcl_globalFlags enableDoublePrecisionFloatOps\n"), std::string::npos)
      << text;
}

TEST_F(SM4Dump, Signatures)
{
   // The first three fields are register, semantic and mask: pos prints as registerIndex=0,
   // semanticName= 1, mask=0xf.
   const SM4SignatureEntry pos = {0, 1, 0xf, 0, 0};
   const SM4SignatureEntry tex = {1, 0, 0x3, 0, 0};
   Words vs = Shader(kVS, 4, 0).I(SM4_OPCODE_RET).Build(SignatureBlock({tex}, {pos, tex}));
   EXPECT_EQ(Dump(vs, SM4_STAGE_VS),
             "input signatures:\n"
             "                            undefined: registerIndex=1, semanticName= 0, mask=0x3, "
             "componentType=0, minPrecision=0\n"
             "output signatures:\n"
             "                             position: registerIndex=0, semanticName= 1, mask=0xf, "
             "componentType=0, minPrecision=0\n"
             "                            undefined: registerIndex=1, semanticName= 0, mask=0x3, "
             "componentType=0, minPrecision=0\n"
             "vs_4_0\n"
             "ret\n");
}

/* Odd values print their number instead of failing. */
TEST_F(SM4Dump, OutOfTableValues)
{
   SM4Operand operands[2];
   memset(operands, 0, sizeof operands);
   operands[0].type = 45;
   operands[0].indexDim = 3;
   operands[1].type = SM4_OPERAND_R;
   operands[1].modifier = 5;
   operands[1].indexDim = 1;
   operands[1].index[0].representation = 7;
   SM4Instruction inst;
   memset(&inst, 0, sizeof inst);
   inst.opcode = SM4_OPCODE_MOV;
   inst.numDst = 1;
   inst.numSrc = 1;
   inst.operands = operands;
   SM4Instruction unknown = inst;
   // The copy keeps the counts and operands of the mov, yet an opcode outside the table prints its
   // number alone.
   unknown.opcode = 300;
   SM4Instruction insts[2] = {inst, unknown};
   SM4Program program = {};
   program.stage = 9;
   // The version is ten times the major number plus the minor one: 50 prints as 5_0.
   program.version = 50;
   program.instructions = insts;
   program.numInstructions = 2;
   char *text = ShaderDump_DumpSM4(&program);
   EXPECT_STREQ(text, "_UNKNOWN_SHADER_TYPE_9_5_0\n"
                      "mov UNKNOWN_OPERAND_45[UNKNOWN_OPERAND_INDEX_3], "
                      "(UNKNOWN_MODIFIER_5)r[UNKNOWN_REPRESENTATION_7]\n"
                      "UNKNOWN_OPCODE_300\n");
   free(text);
}

} // namespace

#endif /* QEL_DEBUG */
