/*
 * Tests of the shader model 4 and 5 token decoding: version and length
 * tokens, the signature block, instruction framing, extended opcode
 * tokens, opcode-specific words, and the decoding of operands with their
 * indices, immediates and modifiers.
 */
#include "tests/shaderparse/sm4Asm.h"

#include <cmath>

namespace {

using namespace sm4;

class SM4Decode : public SM4Test {};

/* The smallest complete vertex program. */
Shader
PassThroughVS(uint32 major = 4, uint32 minor = 0)
{
   Shader s(kVS, major, minor);
   s.I(SM4_OPCODE_DCL_INPUT, {Dst(SM4_OPERAND_V, 0xf, {0})})
      .I(SM4_OPCODE_DCL_OUTPUT, {Dst(SM4_OPERAND_O, 0xf, {0})})
      .I(SM4_OPCODE_DCL_TEMPS, {{2}})
      .I(SM4_OPCODE_MOV, {Dst(SM4_OPERAND_O, 0xf, {0}), Src(SM4_OPERAND_V, {0})})
      .I(SM4_OPCODE_RET);
   return s;
}

TEST_F(SM4Decode, ParsesAProgramIntoRecords)
{
   SM4Program program;
   Parse(PassThroughVS().Build(), &program);
   EXPECT_EQ(program.stage, uint32(SM4_STAGE_VS));
   EXPECT_EQ(program.version, 40u);
   ASSERT_EQ(program.numInstructions, 5u);
   EXPECT_EQ(program.numInputSignatures + program.numOutputSignatures, 0u);
   EXPECT_EQ(program.inputSignatures, nullptr);

   const SM4Instruction &temps = program.instructions[2];
   EXPECT_EQ(temps.opcode, uint32(SM4_OPCODE_DCL_TEMPS));
   EXPECT_EQ(temps.w0, 2u);

   const SM4Instruction &mov = program.instructions[3];
   EXPECT_EQ(mov.opcode, uint32(SM4_OPCODE_MOV));
   EXPECT_EQ(mov.numDst, 1u);
   EXPECT_EQ(mov.numSrc, 1u);
   EXPECT_EQ(SM4Instruction_Dst(&mov, 0)->type, uint32(SM4_OPERAND_O));
   EXPECT_EQ(SM4Instruction_Dst(&mov, 0)->selectionMode, SM4_SELECT_MASK);
   EXPECT_EQ(SM4Instruction_Dst(&mov, 0)->component[0], 0xfu);
   EXPECT_EQ(SM4Instruction_Dst(&mov, 0)->indexDim, 1u);
   EXPECT_EQ(SM4Instruction_Dst(&mov, 0)->index[0].value, 0u);
   EXPECT_EQ(SM4Instruction_Src(&mov, 0)->type, uint32(SM4_OPERAND_V));
   EXPECT_EQ(SM4Instruction_Src(&mov, 0)->selectionMode, SM4_SELECT_SWIZZLE);
   for (uint32 i = 0; i < 4; i++) {
      EXPECT_EQ(SM4Instruction_Src(&mov, 0)->component[i], i);
   }
   ShaderParse_FreeSM4(&program);
   EXPECT_EQ(program.instructions, nullptr);
   EXPECT_EQ(program.numInstructions, 0u);
}

TEST_F(SM4Decode, VersionTokens)
{
   struct Case {
      uint32 version;
      uint32 flags;
      bool ok;
      uint32 stage;
   };
   auto body = [](uint32 version) {
      Shader s(kPS, 0, 0);
      s.version = version;
      if ((version >> 16) == kCS) {
         s.I(SM4_OPCODE_DCL_THREAD_GROUP, {{1, 1, 1}});
      }
      if ((version >> 16) == kHS) {
         s.I(SM4_OPCODE_HS_DECLS).I(SM4_OPCODE_HS_CONTROL_POINT_PHASE);
      }
      return s.I(SM4_OPCODE_RET).Build();
   };
   const Case cases[] = {
      {Version(kPS, 4, 0), kFlags, true, SM4_STAGE_PS},
      {Version(kPS, 4, 1), kFlags, true, SM4_STAGE_PS},
      {Version(kPS, 5, 0), kFlags, true, SM4_STAGE_PS},
      {Version(kPS, 5, 0), SM4_PARSE_LENIENT, false, 0},
      {Version(kPS, 5, 1), kFlags, false, 0},
      {Version(kPS, 4, 2), kFlags, false, 0},
      {Version(kPS, 3, 0), kFlags, false, 0},
      {Version(kVS, 4, 1) | 0xff00, kFlags, true, SM4_STAGE_VS}, /* bits 8-15 ignored */
      {Version(kGS, 4, 0), kFlags, true, SM4_STAGE_GS},
      {Version(kHS, 5, 0), kFlags, true, SM4_STAGE_HS},
      {Version(kHS, 4, 1), kFlags, false, 0},
      {Version(kDS, 5, 0), kFlags, true, SM4_STAGE_DS},
      {Version(kDS, 4, 0), kFlags, false, 0},
      {Version(kCS, 4, 0), kFlags, true, SM4_STAGE_CS},
      {Version(kCS, 4, 1), kFlags, true, SM4_STAGE_CS},
      {Version(kCS, 5, 0), kFlags, true, SM4_STAGE_CS},
      {Version(kCS, 4, 0), SM4_PARSE_LENIENT, false, 0},
      {Version(ProgramType(6), 5, 0), kFlags, false, 0},
      {Version(ProgramType(0xfffe), 4, 0), kFlags, false, 0},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << c.version);
      Words words = body(c.version);
      if (c.ok) {
         ExpectAccepted(words, c.stage, c.flags);
      } else {
         ExpectRefused(words, SM4_STAGE_PS, "ParseSM4", c.flags);
      }
   }
}

TEST_F(SM4Decode, LengthTokenAndTrailingWords)
{
   Words good = PassThroughVS().Build();

   /* Missing version or length token. */
   ExpectRefused({}, SM4_STAGE_VS, "ParseSM4");
   ExpectRefused({good[0]}, SM4_STAGE_VS, "ParseSM4");
   /* Lengths below the two header words, and past the buffer. */
   for (uint32 length : {0u, 1u, uint32(good.size() + 1), 0xffffffffu}) {
      Words w = good;
      w[1] = length;
      ExpectRefused(w, SM4_STAGE_VS, "ParseSM4");
   }
   /* An empty body is a program without instructions. */
   ExpectAccepted({Version(kVS, 4, 0), 2}, SM4_STAGE_VS);

   /* One to three trailing words are ignored; four must be a signature block. */
   for (uint32 n = 1; n <= 3; n++) {
      ExpectAccepted(PassThroughVS().Build(Words(n, 0xdeadbeef)), SM4_STAGE_VS);
   }
   ExpectRefused(PassThroughVS().Build(Words(4, 0)), SM4_STAGE_VS, "ParseSM4");
   ExpectAccepted(PassThroughVS().Build(SignatureBlock({}, {})), SM4_STAGE_VS);

   /* A length that ends the body early leaves more than three words behind it,
    * which are then no signature block. */
   Words shortLength = PassThroughVS().Build();
   shortLength[1] = 2 + 6; /* the two dcl_input/dcl_output instructions */
   ExpectRefused(shortLength, SM4_STAGE_VS, "ParseSM4");
}

TEST_F(SM4Decode, ValidateRefusesUnalignedSizesSilently)
{
   Words words = PassThroughVS().Build();
   for (uint32 bytes : {6u, 1u, uint32(words.size() * 4 - 1)}) {
      LogCapture capture;
      EXPECT_FALSE(ShaderParse_ValidateSM4(SM4_STAGE_VS, words.data(), bytes, kFlags));
      EXPECT_EQ(capture.Text().find("Shim3D"), std::string::npos);
   }
}

TEST_F(SM4Decode, SignatureBlock)
{
   const SM4SignatureEntry pos = {0, 1, 0xf, 0, 0};
   const SM4SignatureEntry tex = {1, 0, 0x3, 0, 0};
   const SM4SignatureEntry texHigh = {1, 0, 0xc, 0, 0};
   const SM4SignatureEntry noReg = {0xffffffff, 7, 0x1, 0, 0};

   SM4Program program;
   Parse(PassThroughVS().Build(SignatureBlock({pos, tex, texHigh}, {pos, noReg})), &program);
   ASSERT_EQ(program.numInputSignatures, 3u);
   ASSERT_EQ(program.numOutputSignatures, 2u);
   EXPECT_EQ(program.numPatchConstantSignatures, 0u);
   EXPECT_EQ(program.patchConstantSignatures, nullptr);
   EXPECT_EQ(memcmp(&program.inputSignatures[2], &texHigh, sizeof texHigh), 0);
   EXPECT_EQ(program.outputSignatures[1].registerIndex, 0xffffffffu);
   ShaderParse_FreeSM4(&program);

   struct Case {
      const char *what;
      Words block;
   };
   auto entry = [](uint32 reg, uint32 name, uint32 mask, uint32 type, uint32 prec) {
      return SM4SignatureEntry{reg, name, mask, type, prec};
   };
   Words badVersion = SignatureBlock({pos}, {});
   badVersion[0] ^= 1;
   Words tooMany = SignatureBlock({}, {});
   tooMany[1] = 257;
   Words truncated = SignatureBlock({pos, tex}, {});
   truncated.pop_back();
   Words hugeCounts = {0x08a92d12u, 256, 256, 256};
   const Case refused[] = {
      {"header version", badVersion},
      {"more than 256 entries", tooMany},
      {"entries past the buffer", truncated},
      {"counts past the buffer", hugeCounts},
      {"semantic name above 22", SignatureBlock({entry(0, 23, 1, 0, 0)}, {})},
      {"empty mask", SignatureBlock({entry(0, 0, 0, 0, 0)}, {})},
      {"mask bits above 15", SignatureBlock({entry(0, 0, 0x11, 0, 0)}, {})},
      {"component type", SignatureBlock({entry(0, 0, 1, 3, 0)}, {})},
      {"min precision", SignatureBlock({}, {entry(0, 0, 1, 0, 1)})},
      {"register above 31", SignatureBlock({entry(32, 0, 1, 0, 0)}, {})},
      {"overlapping masks", SignatureBlock({pos, entry(0, 0, 0x8, 0, 0)}, {})},
      {"overlapping register-less masks", SignatureBlock({}, {noReg, noReg})},
      {"patch constants in a vertex program", SignatureBlock({}, {}, {pos})},
   };
   for (const Case &c : refused) {
      SCOPED_TRACE(c.what);
      ExpectRefused(PassThroughVS().Build(c.block), SM4_STAGE_VS, "ParseSM4");
   }

   /* Register-less and registered entries keep separate masks; words behind the block are ignored. */
   ExpectAccepted(PassThroughVS().Build(Cat({SignatureBlock({pos, noReg}, {}), {1, 2, 3}})),
                  SM4_STAGE_VS);

   /* Patch-constant lists belong to hull and domain programs. */
   Shader ds(kDS, 5, 0);
   ds.I(SM4_OPCODE_RET);
   Parse(ds.Build(SignatureBlock({}, {pos}, {pos, tex})), &program);
   EXPECT_EQ(program.numPatchConstantSignatures, 2u);
   ShaderParse_FreeSM4(&program);
}

TEST_F(SM4Decode, InstructionFraming)
{
   auto vs = [](const Words &raw) {
      Shader s(kVS, 4, 0);
      return s.Raw(raw).Build();
   };
   const uint32 ret = OpToken(SM4_OPCODE_RET, 1);
   struct Case {
      const char *what;
      Words body;
      bool ok;
   };
   const Case cases[] = {
      {"length 0", {SM4_OPCODE_RET}, false},
      {"length past the body", {OpToken(SM4_OPCODE_RET, 2)}, false},
      {"zero padding inside the length", {OpToken(SM4_OPCODE_RET, 3), 0, 0}, true},
      {"non-zero padding", {OpToken(SM4_OPCODE_RET, 2), 1}, false},
      {"customdata of length 1", {SM4_OPCODE_CUSTOMDATA, 1}, false},
      {"customdata of length 0", {SM4_OPCODE_CUSTOMDATA, 0}, false},
      {"customdata without its length", {SM4_OPCODE_CUSTOMDATA}, false},
      {"empty comment", {SM4_OPCODE_CUSTOMDATA, 2, ret}, true},
      {"comment with payload", {SM4_OPCODE_CUSTOMDATA, 4, 0xffffffff, 7, ret}, true},
      {"comment past the body", {SM4_OPCODE_CUSTOMDATA, 5, 1, 2}, false},
      {"unknown opcode", {OpToken(218, 1)}, false},
      {"highest opcode number", {OpToken(0x7ff, 1)}, false},
      {"device opcode outside lenient parses", {OpToken(107, 1)}, false},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      if (c.ok) {
         ExpectAccepted(vs(c.body), SM4_STAGE_VS);
      } else {
         ExpectRefused(vs(c.body), SM4_STAGE_VS, "ParseSM4");
      }
   }

   /* A failing instruction is kept in the partial program: checked through the count. */
   ExpectRefused(vs({ret, OpToken(SM4_OPCODE_NOP, 2), 5}), SM4_STAGE_VS, "ParseSM4");
}

TEST_F(SM4Decode, InstructionLimit)
{
   Shader s(kVS, 4, 0);
   s.body.assign(31775, OpToken(SM4_OPCODE_NOP, 1));
   ExpectAccepted(s.Build(), SM4_STAGE_VS);

   SM4Program program;
   Parse(s.Build(), &program);
   EXPECT_EQ(program.numInstructions, 31775u);
   ShaderParse_FreeSM4(&program);

   s.body.push_back(OpToken(SM4_OPCODE_NOP, 1));
   ExpectRefused(s.Build(), SM4_STAGE_VS, "ParseSM4");
}

TEST_F(SM4Decode, ExtendedOpcodeTokens)
{
   /* sample with offsets (-1, 7, -8): sample controls type 1, 4-bit fields at 9, 13, 17. */
   uint32 offsets = 1u | (0xfu << 9) | (0x7u << 13) | (0x8u << 17);
   auto ps = [](uint32 major, uint32 minor, const Words &ext) {
      Shader s(kPS, major, minor);
      s.I(SM4_OPCODE_DCL_SAMPLER, {Src0(SM4_OPERAND_S, {0})})
         .I(SM4_OPCODE_DCL_RESOURCE, {Src0(SM4_OPERAND_T, {0}), {0x5555}}, 3u << 11)
         .I(SM4_OPCODE_DCL_INPUT_PS, {Dst(SM4_OPERAND_V, 0x3, {0})}, 2u << 11)
         .I(SM4_OPCODE_DCL_OUTPUT, {Dst(SM4_OPERAND_O, 0xf, {0})});
      Words ops = Cat({ext, Dst(SM4_OPERAND_O, 0xf, {0}), Src(SM4_OPERAND_V, {0}, 0x04),
                       Src(SM4_OPERAND_T, {0}), Src0(SM4_OPERAND_S, {0})});
      s.Raw({OpToken(SM4_OPCODE_SAMPLE, uint32(ops.size() + 1), ext.empty() ? 0 : kExtendedBit)})
         .Raw(ops)
         .I(SM4_OPCODE_RET);
      return s.Build();
   };

   SM4Program program;
   Parse(ps(4, 0, {offsets}), &program);
   const SM4Instruction &sample = program.instructions[4];
   EXPECT_EQ(sample.opcode, uint32(SM4_OPCODE_SAMPLE));
   EXPECT_EQ(sample.texelOffset[0], -1);
   EXPECT_EQ(sample.texelOffset[1], 7);
   EXPECT_EQ(sample.texelOffset[2], -8);
   EXPECT_EQ(sample.hasResourceDim, 0);
   ShaderParse_FreeSM4(&program);

   uint32 dim = 2u | (3u << 6);
   uint32 types = 3u | (5u << 6) | (5u << 10) | (4u << 14) | (9u << 18);
   Parse(ps(5, 0, {dim | kExtendedBit, types | kExtendedBit, 0}), &program);
   const SM4Instruction &sample5 = program.instructions[4];
   EXPECT_EQ(sample5.hasResourceDim, 1);
   EXPECT_EQ(sample5.resourceDim, 3u);
   EXPECT_EQ(sample5.hasReturnTypes, 1);
   EXPECT_EQ(sample5.returnTypes[0], 5u);
   EXPECT_EQ(sample5.returnTypes[1], 5u);
   EXPECT_EQ(sample5.returnTypes[2], 4u);
   EXPECT_EQ(sample5.returnTypes[3], 9u);
   ShaderParse_FreeSM4(&program);

   struct Case {
      const char *what;
      uint32 major, minor;
      Words ext;
      bool ok;
   };
   const Case cases[] = {
      {"empty type 0", 4, 0, {0}, true},
      {"resource dimension in 4.1", 4, 1, {dim}, false},
      {"return type in 4.1", 4, 1, {types}, false},
      {"two chained tokens in 4.x", 4, 1, {offsets | kExtendedBit, offsets}, false},
      {"two chained tokens in 5.0", 5, 0, {offsets | kExtendedBit, dim}, true},
      {"resource dimension 0", 5, 0, {2u}, false},
      {"resource dimension 13", 5, 0, {2u | (13u << 6)}, false},
      {"return type 0", 5, 0, {types & ~(0xfu << 6)}, false},
      {"return type 10", 5, 0, {(types & ~(0xfu << 6)) | (10u << 6)}, false},
      {"unknown type 4", 5, 0, {4u}, false},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      if (c.ok) {
         ExpectAccepted(ps(c.major, c.minor, c.ext), SM4_STAGE_PS);
      } else {
         ExpectRefused(ps(c.major, c.minor, c.ext), SM4_STAGE_PS, "ParseSM4");
      }
   }

   /* A chain that runs to the end of the instruction. */
   Shader s(kPS, 5, 0);
   s.Raw({OpToken(SM4_OPCODE_RET, 2, kExtendedBit), offsets | kExtendedBit});
   ExpectRefused(s.Build(), SM4_STAGE_PS, "ParseSM4");
}

TEST_F(SM4Decode, SaturateKeptOnlyWhereAllowed)
{
   Shader s(kVS, 4, 0);
   s.I(SM4_OPCODE_DCL_TEMPS, {{2}})
      .I(SM4_OPCODE_MOV, {Dst(SM4_OPERAND_R, 0xf, {0}), Imm4(1, 2, 3, 4)}, 1u << 13)
      .I(SM4_OPCODE_IADD, {Dst(SM4_OPERAND_R, 0xf, {1}), Src(SM4_OPERAND_R, {0}), Imm4(1, 1, 1, 1)},
         1u << 13)
      .I(SM4_OPCODE_RET);
   SM4Program program;
   Parse(s.Build(), &program);
   EXPECT_EQ(program.instructions[1].saturate, 1);
   EXPECT_EQ(program.instructions[2].saturate, 0); /* iadd: dstFlags 0x4 */
   /* A four-component immediate32 keeps its values at the start of the index area. */
   const SM4Operand &imm = *SM4Instruction_Src(&program.instructions[1], 0);
   EXPECT_EQ(imm.type, uint32(SM4_OPERAND_IMMEDIATE32));
   EXPECT_EQ(imm.numComponents, SM4_COMPONENTS_4);
   EXPECT_EQ(imm.imm32[0], 1u);
   EXPECT_EQ(imm.imm32[3], 4u);
   EXPECT_EQ(imm.index[0].representation, 1u); /* the first value overlays index[0] */
   ShaderParse_FreeSM4(&program);
}

TEST_F(SM4Decode, Immediates)
{
   auto vs5 = [](uint32 opcode, Words dst, Words src) {
      Shader s(kVS, 5, 0);
      s.I(SM4_OPCODE_DCL_TEMPS, {{2}}).I(opcode, {dst, src}).I(SM4_OPCODE_RET);
      return s.Build();
   };
   Words r0 = Dst(SM4_OPERAND_R, 0xf, {0});
   Words r0xy = Dst(SM4_OPERAND_R, 0x3, {0});
   double a = 1.5, b = -2.25;
   uint32 d[4];
   memcpy(d, &a, 8);
   memcpy(d + 2, &b, 8);
   Words imm64 = {Token(SM4_OPERAND_IMMEDIATE64, kComp4, kModeMask, 0, 0), d[0], d[1], d[2], d[3]};

   SM4Program program;
   Parse(vs5(SM4_OPCODE_DMOV, r0, imm64), &program);
   const SM4Operand &op = *SM4Instruction_Src(&program.instructions[1], 0);
   EXPECT_EQ(SM4Operand_GetImmediate64(&op, 0), 1.5);
   EXPECT_EQ(SM4Operand_GetImmediate64(&op, 1), -2.25);
   ShaderParse_FreeSM4(&program);

   Parse(vs5(SM4_OPCODE_MOV, r0, Imm(F(0.5f))), &program);
   EXPECT_EQ(SM4Instruction_Src(&program.instructions[1], 0)->imm32[0], F(0.5f));
   EXPECT_EQ(SM4Instruction_Src(&program.instructions[1], 0)->numComponents, SM4_COMPONENTS_1);
   ShaderParse_FreeSM4(&program);

   struct Case {
      const char *what;
      Words words;
      const char *routine;
   };
   Words imm64one = {Token(SM4_OPERAND_IMMEDIATE64, kComp1, kModeMask, 0, 0), d[0], d[1]};
   Words immMasked = {Token(SM4_OPERAND_IMMEDIATE32, kComp4, kModeMask, 0xf, 0), 1, 2, 3, 4};
   Words immSwizzled = {Token(SM4_OPERAND_IMMEDIATE32, kComp4, kModeSwizzle, kXYZW, 0), 1, 2, 3, 4};
   Words immIndexed = {Token(SM4_OPERAND_IMMEDIATE32, kComp1, kModeMask, 0, 1), 1, 2};
   Words immShort = {Token(SM4_OPERAND_IMMEDIATE32, kComp4, kModeMask, 0, 0), 1, 2};
   Shader immDst(kVS, 5, 0);
   immDst.I(SM4_OPCODE_MOV, {Imm(1), Imm(2)}).I(SM4_OPCODE_RET);
   const Case cases[] = {
      {"immediate32 on a double opcode", vs5(SM4_OPCODE_DMOV, r0xy, Imm4(1, 2, 3, 4)), "ParseSM4"},
      {"immediate64 with one component", vs5(SM4_OPCODE_DMOV, r0xy, imm64one), "ParseSM4SrcOperand"},
      {"immediate64 on a float opcode", vs5(SM4_OPCODE_MOV, r0, imm64), "ParseSM4"},
      {"immediate with a mask", vs5(SM4_OPCODE_MOV, r0, immMasked), "ParseSM4SrcOperand"},
      {"immediate with a swizzle", vs5(SM4_OPCODE_MOV, r0, immSwizzled), "ParseSM4SrcOperand"},
      {"immediate with an index", vs5(SM4_OPCODE_MOV, r0, immIndexed), "ParseSM4SrcOperand"},
      {"immediate values missing", vs5(SM4_OPCODE_MOV, r0, immShort), "ParseSM4"},
      {"immediate as a destination", immDst.Build(), "ParseSM4"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      ExpectRefused(c.words, SM4_STAGE_VS, c.routine);
   }
}

/* Operand tokens that the decoder refuses, by rule. */
TEST_F(SM4Decode, OperandRules)
{
   auto vs = [](uint32 major, uint32 minor, Words dst, Words src) {
      Shader s(kVS, major, minor);
      s.I(SM4_OPCODE_DCL_INPUT, {Dst(SM4_OPERAND_V, 0xf, {0})})
         .I(SM4_OPCODE_DCL_TEMPS, {{4}})
         .I(SM4_OPCODE_MOV, {dst, src})
         .I(SM4_OPCODE_RET);
      return s.Build();
   };
   Words r0 = Dst(SM4_OPERAND_R, 0xf, {0});
   Words v0 = Src(SM4_OPERAND_V, {0});
   struct Case {
      const char *what;
      Words words;
      const char *routine; /* nullptr: accepted */
   };
   const Case cases[] = {
      {"plain", vs(4, 0, r0, v0), nullptr},
      {"destination in swizzle mode",
       vs(4, 0, {Token(SM4_OPERAND_R, kComp4, kModeSwizzle, kXYZW, 1), 0}, v0), "ParseSM4DstOperand"},
      {"destination with an empty mask", vs(4, 0, Dst(SM4_OPERAND_R, 0, {0}), v0),
       "ParseSM4DstOperand"},
      {"destination of one component", vs(4, 0, DstN(SM4_OPERAND_R, kComp1, {0}), v0),
       "ParseSM4DstOperand"},
      {"destination of N components", vs(4, 0, DstN(SM4_OPERAND_R, 3, {0}, 0xf), v0),
       "ParseSM4DstOperand"},
      {"destination with two indices", vs(4, 0, Dst(SM4_OPERAND_R, 0xf, {0, 0}), v0),
       "ParseSM4DstOperand"},
      {"destination modifier", vs(4, 0, WithModifier(r0, 1), v0), "ParseSM4DstOperand"},
      {"destination extended token of modifier 0", vs(4, 0, WithModifier(r0, 0), v0), nullptr},
      {"source in mask mode", vs(4, 0, r0, {Token(SM4_OPERAND_V, kComp4, kModeMask, 0xf, 1), 0}),
       "ParseSM4SrcOperand"},
      {"source selection mode 3", vs(4, 0, r0, {Token(SM4_OPERAND_V, kComp4, 3, 0, 1), 0}),
       "ParseSM4SrcOperand"},
      {"source of N components", vs(4, 0, r0, {Token(SM4_OPERAND_V, 3, kModeSwizzle, 0, 1), 0}),
       "ParseSM4SrcOperand"},
      {"source output register", vs(4, 0, r0, Src(SM4_OPERAND_O, {0})), "ParseSM4SrcOperand"},
      {"source null register", vs(4, 0, r0, Src(SM4_OPERAND_NULL, {})), "ParseSM4SrcOperand"},
      {"negated source", vs(4, 0, r0, WithModifier(v0, 1)), nullptr},
      {"absolute negated source", vs(4, 0, r0, WithModifier(v0, 3)), nullptr},
      {"modifier 4", vs(4, 0, r0, WithModifier(v0, 4)), "ParseSM4SrcOperand"},
      {"extended operand of type 2",
       vs(4, 0, r0, [&] { Words w = WithModifier(v0, 0); w[1] = 2; return w; }()),
       "ParseSM4SrcOperand"},
      {"chained extended operand tokens",
       vs(4, 0, r0, [&] { Words w = WithModifier(v0, 1); w[1] |= kExtendedBit; return w; }()),
       "ParseSM4SrcOperand"},
      {"operand type above 40", vs(5, 0, r0, Src(41, {0})), "ParseSM4SrcOperand"},
      {"rasterizer in 4.0 (version rule)", vs(4, 0, r0, Src(SM4_OPERAND_RASTERIZER, {})),
       "ParseSM4SrcOperand"},
      {"oMask-type source in 4.0", vs(4, 0, r0, Src(SM4_OPERAND_OMASK, {})), "ParseSM4SrcOperand"},
      {"vThreadId in a 5.0 vertex program (stage rule)", vs(5, 0, r0, Src(SM4_OPERAND_VTHREAD_ID, {})),
       "ParseSM4SrcOperand"},
      {"rasterizer on mov (placement)", vs(4, 1, r0, Src(SM4_OPERAND_RASTERIZER, {})), "ParseSM4"},
      {"this_pointer without interfaces", vs(5, 0, r0, Src(SM4_OPERAND_THIS_POINTER, {0})),
       "ParseSM4SrcOperand"},
      {"missing operand", [] {
          Shader s(kVS, 4, 0);
          return s.I(SM4_OPCODE_DCL_TEMPS, {{1}}).I(SM4_OPCODE_MOV, {Dst(SM4_OPERAND_R, 0xf, {0})})
             .I(SM4_OPCODE_RET).Build();
       }(), "ParseSM4"},
      {"missing extended operand token", [] {
          Shader s(kVS, 4, 0);
          Words dst = Dst(SM4_OPERAND_R, 0xf, {0});
          dst[0] |= kExtendedBit;
          dst.pop_back();
          return s.I(SM4_OPCODE_DCL_TEMPS, {{1}}).I(SM4_OPCODE_MOV, {dst}).Build();
       }(), "ParseSM4"},
   };
   ExpectVerdicts(cases, SM4_STAGE_VS);
}

/* Operand types by version and stage: 4.x compute programs pass the version rule for every type. */
TEST_F(SM4Decode, OperandTypesByVersionAndStage)
{
   auto prog = [](ProgramType type, uint32 major, uint32 minor, std::initializer_list<Words> body) {
      Shader s(type, major, minor);
      if (type == kCS) {
         s.I(SM4_OPCODE_DCL_THREAD_GROUP, {{1, 1, 1}});
      }
      s.I(SM4_OPCODE_DCL_TEMPS, {{1}});
      for (const Words &w : body) {
         s.Raw(w);
      }
      return s.I(SM4_OPCODE_RET).Build();
   };
   auto mov = [](Words src) {
      Words w = Cat({Dst(SM4_OPERAND_R, 0xf, {0}), src});
      w.insert(w.begin(), OpToken(SM4_OPCODE_MOV, uint32(w.size() + 1)));
      return w;
   };
   auto dclInput = [](uint32 type, uint32 comps, uint32 mask) {
      Words w = DstN(type, comps, {}, mask);
      w.insert(w.begin(), OpToken(SM4_OPCODE_DCL_INPUT, uint32(w.size() + 1)));
      return w;
   };
   struct Case {
      const char *what;
      Words words;
      uint32 stage;
      const char *routine; /* nullptr: accepted */
   };
   const Case cases[] = {
      {"thread id in compute 4.0",
       prog(kCS, 4, 0, {dclInput(SM4_OPERAND_VTHREAD_ID, kComp4, 0x3), mov(Src(SM4_OPERAND_VTHREAD_ID, {}))}),
       SM4_STAGE_CS, nullptr},
      {"thread id in vertex 4.1", prog(kVS, 4, 1, {mov(Src(SM4_OPERAND_VTHREAD_ID, {}))}), SM4_STAGE_VS,
       "ParseSM4SrcOperand"},
      {"domain point in compute 4.0 (stage rule)", prog(kCS, 4, 0, {mov(Src(SM4_OPERAND_VDOMAIN, {}))}),
       SM4_STAGE_CS, "ParseSM4SrcOperand"},
      {"rasterizer in compute 4.0 (placement)", prog(kCS, 4, 0, {mov(Src(SM4_OPERAND_RASTERIZER, {}))}),
       SM4_STAGE_CS, "ParseSM4"},
      {"an input register in a domain program",
       prog(kDS, 5, 0, {mov(Src(SM4_OPERAND_V, {0}))}), SM4_STAGE_DS, "ParseSM4SrcOperand"},
      {"an input register in a compute program",
       prog(kCS, 5, 0, {mov(Src(SM4_OPERAND_V, {0}))}), SM4_STAGE_CS, "ParseSM4SrcOperand"},
      {"primitive id in a pixel program",
       prog(kPS, 5, 0, {mov({Token(SM4_OPERAND_VPRIM, kComp1, kModeMask, 0, 0)})}), SM4_STAGE_PS,
       "ParseSM4SrcOperand"},
      {"primitive id in a geometry program without its declaration",
       prog(kGS, 5, 0, {mov({Token(SM4_OPERAND_VPRIM, kComp1, kModeMask, 0, 0)})}), SM4_STAGE_GS,
       "ValidateOperand0D"},
      {"cycle counter declared and read in 5.0",
       prog(kPS, 5, 0, {dclInput(SM4_OPERAND_CYCLE_COUNTER, kComp4, 0x3), mov(Src(SM4_OPERAND_CYCLE_COUNTER, {}))}),
       SM4_STAGE_PS, nullptr},
      {"control-point id in a pixel program",
       prog(kPS, 5, 0, {mov({Token(SM4_OPERAND_VOUTPUT_CONTROL_POINT_ID, kComp1, kModeMask, 0, 0)})}),
       SM4_STAGE_PS, "ParseSM4SrcOperand"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      ExpectVerdict(c.words, c.stage, c.routine);
   }
}

TEST_F(SM4Decode, IndexRepresentations)
{
   /* mov r0, cb0[r1.x + 2] and friends in a 4.0 and a 5.0 vertex program. */
   auto vs = [](uint32 major, Words src, uint32 temps = 4, Words extra = {}) {
      Shader s(kVS, major, 0);
      s.I(SM4_OPCODE_DCL_CONSTANT_BUFFER, {Src(SM4_OPERAND_CB, {0, 8})}, 1u << 11)
         .I(SM4_OPCODE_DCL_TEMPS, {{temps}});
      if (!extra.empty()) {
         s.Raw(extra);
      }
      s.I(SM4_OPCODE_MOV, {Dst(SM4_OPERAND_R, 0xf, {0}), src}).I(SM4_OPCODE_RET);
      return s.Build();
   };
   /* cb token with index 1 relative: rep1 = 3 (immediate + relative). */
   auto cbRel = [](uint32 rep1, Words tail) {
      Words w{Token(SM4_OPERAND_CB, kComp4, kModeSwizzle, kXYZW, 2, 0, rep1), 0};
      w.insert(w.end(), tail.begin(), tail.end());
      return w;
   };
   Words xRel = {Token(SM4_OPERAND_X, kComp4, kModeSelect1, 0, 2), 0, 1};
   Words dclX = {OpToken(SM4_OPCODE_DCL_INDEXABLE_TEMP, 4), 0, 4, 4};

   SM4Program program;
   Parse(vs(4, cbRel(3, Cat({{2}, RelTemp(1, 2)}))), &program);
   const SM4Index &index = SM4Instruction_Src(&program.instructions[2], 0)->index[1];
   EXPECT_EQ(index.representation, SM4_INDEX_IMMEDIATE32_RELATIVE);
   EXPECT_EQ(index.value, 2u);
   EXPECT_EQ(index.relative.type, uint32(SM4_OPERAND_R));
   EXPECT_EQ(index.relative.selectionMode, SM4_SELECT_1);
   EXPECT_EQ(index.relative.component[0], 2u);
   EXPECT_EQ(index.relativeIndex[0], 1u);
   ShaderParse_FreeSM4(&program);

   /* An x element as the relative register. */
   Parse(vs(4, cbRel(2, xRel), 4, dclX), &program);
   const SM4Index &xIndex = SM4Instruction_Src(&program.instructions[3], 0)->index[1];
   EXPECT_EQ(xIndex.representation, SM4_INDEX_RELATIVE);
   EXPECT_EQ(xIndex.value, 0u);
   EXPECT_EQ(xIndex.relative.type, uint32(SM4_OPERAND_X));
   EXPECT_EQ(xIndex.relativeIndex[0], 0u);
   EXPECT_EQ(xIndex.relativeIndex[1], 1u);
   ShaderParse_FreeSM4(&program);

   struct Case {
      const char *what;
      Words words;
      const char *routine; /* "" : refused without a message */
   };
   Words xBeyond = {Token(SM4_OPERAND_X, kComp4, kModeSelect1, 0, 2), 0, 4};
   Words rSwizzle = {Token(SM4_OPERAND_R, kComp4, kModeSwizzle, kXYZW, 1), 1};
   Words rTwoD = {Token(SM4_OPERAND_R, kComp4, kModeSelect1, 0, 2), 1, 0};
   Words vRel = {Token(SM4_OPERAND_V, kComp4, kModeSelect1, 0, 1), 0};
   Words rNested = {Token(SM4_OPERAND_R, kComp4, kModeSelect1, 0, 1, 3), 1, 0};
   const Case cases[] = {
      {"representation 1 (immediate64)", vs(4, cbRel(1, {2, 0})), "ParseSM4SrcOperand"},
      {"representation 4", vs(4, cbRel(4, {2})), "ParseSM4SrcOperand"},
      {"relative temp beyond dcl_temps", vs(4, cbRel(2, RelTemp(4))), "ParseSM4Index"},
      {"x element beyond its size", vs(4, cbRel(2, xBeyond), 4, dclX), "ParseSM4Index"},
      {"x never declared", vs(4, cbRel(2, xRel)), "ParseSM4Index"},
      {"relative register in swizzle mode", vs(4, cbRel(2, rSwizzle)), "ParseSM4Index"},
      {"relative register of an input", vs(4, cbRel(2, vRel)), "ParseSM4Index"},
      {"relative temp with two indices", vs(4, cbRel(2, rTwoD)), "ParseSM4SrcOperand"},
      {"relative register relatively indexed", vs(4, cbRel(2, rNested)), ""},
      {"relative register missing", vs(4, cbRel(2, {})), ""},
      {"relative register index missing", vs(4, cbRel(2, {RelTemp(1)[0]})), ""},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      const char *routine = c.routine[0] == '\0' ? nullptr : c.routine;
      ExpectRefused(c.words, SM4_STAGE_VS, routine);
   }
}

/* Operand types against opcode positions. */
/* A 5.0 pixel program with one resource, sampler and UAV declared around `body`. */
Words
DeclaredPS(std::initializer_list<Words> body)
{
   Shader s(kPS, 5, 0);
   s.I(SM4_OPCODE_DCL_SAMPLER, {Src0(SM4_OPERAND_S, {0})})
      .I(SM4_OPCODE_DCL_RESOURCE, {Src0(SM4_OPERAND_T, {0}), {0x5555}}, 3u << 11)
      .I(SM4_OPCODE_DCL_UAV_RAW, {Src0(SM4_OPERAND_U, {1})})
      .I(SM4_OPCODE_DCL_TEMPS, {{4}});
   for (const Words &w : body) {
      s.Raw(w);
   }
   return s.I(SM4_OPCODE_RET).Build();
}

Words
InstWords(uint32 opcode, std::initializer_list<Words> ops)
{
   Words w = Cat(ops);
   w.insert(w.begin(), OpToken(opcode, uint32(w.size() + 1)));
   return w;
}

TEST_F(SM4Decode, Placement)
{
   auto ps = [](Words inst) { return DeclaredPS({inst}); };
   auto inst = InstWords;
   Words r0 = Dst(SM4_OPERAND_R, 0xf, {0});
   Words r1 = Src(SM4_OPERAND_R, {1});
   Words t0 = Src(SM4_OPERAND_T, {0});
   Words s0 = Src0(SM4_OPERAND_S, {0});
   Words u1 = Src(SM4_OPERAND_U, {1});
   Words u1x = Dst(SM4_OPERAND_U, 0x1, {1});
   Words r1x = Sel(SM4_OPERAND_R, {1});
   Words sample = inst(SM4_OPCODE_SAMPLE, {r0, r1, t0, s0});
   Words store = inst(SM4_OPCODE_STORE_RAW, {u1x, r1x, r1});
   struct Case {
      const char *what;
      Words words;
      bool ok;
   };
   const Case cases[] = {
      {"sample r, r, t, s", ps(inst(SM4_OPCODE_SAMPLE, {r0, r1, t0, s0})), true},
      {"sample with a temp in the resource slot", ps(inst(SM4_OPCODE_SAMPLE, {r0, r1, r1, s0})), false},
      {"sample with the sampler first", ps(inst(SM4_OPCODE_SAMPLE, {r0, s0, t0, s0})), false},
      {"sample with resource and sampler swapped", ps(inst(SM4_OPCODE_SAMPLE, {r0, r1, s0, t0})), false},
      {"ld r, r, t", ps(inst(SM4_OPCODE_LD, {r0, r1, t0})), true},
      {"ld with a UAV", ps(inst(SM4_OPCODE_LD, {r0, r1, u1})), false},
      {"ld_raw from a UAV", ps(inst(SM4_OPCODE_LD_RAW, {r0, Sel(SM4_OPERAND_R, {1}), u1})), true},
      {"ld_raw from a resource", ps(inst(SM4_OPCODE_LD_RAW, {r0, Sel(SM4_OPERAND_R, {1}), t0})), true},
      {"store_raw to a temp", ps(inst(SM4_OPCODE_STORE_RAW, {r0, Sel(SM4_OPERAND_R, {1}), r1})), false},
      {"store_raw to a UAV",
       ps(inst(SM4_OPCODE_STORE_RAW, {Dst(SM4_OPERAND_U, 0x1, {1}), Sel(SM4_OPERAND_R, {1}), r1})), true},
      {"mov from a sampler", ps(inst(SM4_OPCODE_MOV, {r0, s0})), false},
      {"mov from a resource", ps(inst(SM4_OPCODE_MOV, {r0, t0})), false},
      {"mov from a UAV", ps(inst(SM4_OPCODE_MOV, {r0, u1})), false},
      {"resinfo of a resource", ps(inst(SM4_OPCODE_RESINFO, {r0, Sel(SM4_OPERAND_R, {1}), t0})), true},
      {"resinfo of a UAV", ps(inst(SM4_OPCODE_RESINFO, {r0, Sel(SM4_OPERAND_R, {1}), u1})), true},
      {"bufinfo of a resource", ps(inst(SM4_OPCODE_BUFINFO, {r0, t0})), true},
      {"imm_atomic_alloc of a UAV",
       ps(inst(SM4_OPCODE_IMM_ATOMIC_ALLOC, {Dst(SM4_OPERAND_R, 0x1, {0}), Src0(SM4_OPERAND_U, {1})})),
       true},
      {"imm_atomic_alloc of a temp",
       ps(inst(SM4_OPCODE_IMM_ATOMIC_ALLOC, {Dst(SM4_OPERAND_R, 0x1, {0}), r1})), false},
      {"eval_centroid of an input register", ps(inst(SM4_OPCODE_EVAL_CENTROID, {r0, r1})), false},
      {"call with a temp", ps(inst(SM4_OPCODE_CALL, {r1})), false},
      {"dmov from an immediate64",
       ps(inst(SM4_OPCODE_DMOV, {Dst(SM4_OPERAND_R, 0x3, {0}),
                                 {Token(SM4_OPERAND_IMMEDIATE64, kComp4, kModeMask, 0, 0), 0, 0, 0, 0}})),
       true},
      {"dmovc with an immediate64 condition",
       ps(inst(SM4_OPCODE_DMOVC,
               {Dst(SM4_OPERAND_R, 0x3, {0}),
                {Token(SM4_OPERAND_IMMEDIATE64, kComp4, kModeMask, 0, 0), 0, 0, 0, 0}, r1, r1})),
       false},
      {"ftod from an immediate64",
       ps(inst(SM4_OPCODE_FTOD, {Dst(SM4_OPERAND_R, 0x3, {0}),
                                 {Token(SM4_OPERAND_IMMEDIATE64, kComp4, kModeMask, 0, 0), 0, 0, 0, 0}})),
       false},
      /* An operand that passed in one place is held to the rules again in every other. */
      {"the same sample twice", DeclaredPS({sample, sample}), true},
      {"a resource sampled, then moved from", DeclaredPS({sample, inst(SM4_OPCODE_MOV, {r0, t0})}),
       false},
      {"a resource sampled, then swapped with the sampler",
       DeclaredPS({sample, inst(SM4_OPCODE_SAMPLE, {r0, r1, s0, t0})}), false},
      {"a UAV stored to twice", DeclaredPS({store, store}), true},
      {"a UAV stored to, then its atomic with components",
       DeclaredPS({store, inst(SM4_OPCODE_ATOMIC_AND, {u1x, r1x, r1x})}), false},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      if (c.ok) {
         ExpectAccepted(c.words, SM4_STAGE_PS);
      } else {
         EXPECT_FALSE(Validate(c.words, SM4_STAGE_PS));
      }
   }
}

TEST_F(SM4Decode, RelativeSamplerIndexNeeds50)
{
   auto ps = [](uint32 major, uint32 minor) {
      Shader s(kPS, major, minor);
      Words sRel = Cat({{Token(SM4_OPERAND_S, kComp0, kModeMask, 0, 1, 3), 0}, RelTemp(0)});
      s.I(SM4_OPCODE_DCL_SAMPLER, {Src0(SM4_OPERAND_S, {0})})
         .I(SM4_OPCODE_DCL_RESOURCE, {Src0(SM4_OPERAND_T, {0}), {0x5555}}, 3u << 11)
         .I(SM4_OPCODE_DCL_TEMPS, {{2}})
         .I(SM4_OPCODE_SAMPLE, {Dst(SM4_OPERAND_R, 0xf, {0}), Src(SM4_OPERAND_R, {1}),
                                Src(SM4_OPERAND_T, {0}), sRel})
         .I(SM4_OPCODE_RET);
      return s.Build();
   };
   ExpectRefused(ps(4, 1), SM4_STAGE_PS, "ParseSM4SrcOperand");
   ExpectAccepted(ps(5, 0), SM4_STAGE_PS);
}

TEST_F(SM4Decode, LenientEncodings)
{
   /* gather4 with a zero-component sampler, vPrim without components. */
   auto gather = []() {
      Shader s(kPS, 4, 1);
      s.I(SM4_OPCODE_DCL_SAMPLER, {Src0(SM4_OPERAND_S, {0})})
         .I(SM4_OPCODE_DCL_RESOURCE, {Src0(SM4_OPERAND_T, {0}), {0x5555}}, 3u << 11)
         .I(SM4_OPCODE_DCL_TEMPS, {{2}})
         .I(SM4_OPCODE_GATHER4, {Dst(SM4_OPERAND_R, 0xf, {0}), Src(SM4_OPERAND_R, {1}),
                                 Src(SM4_OPERAND_T, {0}), Src0(SM4_OPERAND_S, {0})})
         .I(SM4_OPCODE_RET);
      return s.Build();
   };
   SM4Program program;
   Parse(gather(), &program);
   const SM4Operand &sampler = *SM4Instruction_Src(&program.instructions[3], 2);
   EXPECT_EQ(sampler.numComponents, SM4_COMPONENTS_4);
   EXPECT_EQ(sampler.selectionMode, SM4_SELECT_1);
   EXPECT_EQ(sampler.component[0], 0u);
   ShaderParse_FreeSM4(&program);
   ExpectRefused(gather(), SM4_STAGE_PS, "ParseSM4SrcOperand", SM4_PARSE_ALLOW_SM5);

   /* sample outside pixel programs only under lenient. */
   Shader vs(kVS, 4, 0);
   vs.I(SM4_OPCODE_DCL_SAMPLER, {Src0(SM4_OPERAND_S, {0})})
      .I(SM4_OPCODE_DCL_RESOURCE, {Src0(SM4_OPERAND_T, {0}), {0x5555}}, 3u << 11)
      .I(SM4_OPCODE_DCL_TEMPS, {{2}})
      .I(SM4_OPCODE_SAMPLE, {Dst(SM4_OPERAND_R, 0xf, {0}), Src(SM4_OPERAND_R, {1}),
                             Src(SM4_OPERAND_T, {0}), Src0(SM4_OPERAND_S, {0})})
      .I(SM4_OPCODE_RET);
   ExpectAccepted(vs.Build(), SM4_STAGE_VS);
   ExpectRefused(vs.Build(), SM4_STAGE_VS, "ParseSM4", SM4_PARSE_ALLOW_SM5);

   /* A geometry program declares and reads vPrim without components. */
   auto gs = [](Words prim) {
      Shader s(kGS, 4, 0);
      s.I(SM4_OPCODE_DCL_INPUT, {DstN(SM4_OPERAND_VPRIM, kComp0, {}, 0x1)})
         .I(SM4_OPCODE_DCL_TEMPS, {{1}})
         .I(SM4_OPCODE_MOV, {Dst(SM4_OPERAND_R, 0x1, {0}), prim})
         .I(SM4_OPCODE_RET);
      return s.Build();
   };
   Parse(gs(Src0(SM4_OPERAND_VPRIM, {})), &program);
   EXPECT_EQ(SM4Instruction_Dst(&program.instructions[0], 0)->component[0], 0u); /* mask cleared */
   EXPECT_EQ(SM4Instruction_Src(&program.instructions[2], 0)->numComponents, SM4_COMPONENTS_1);
   ShaderParse_FreeSM4(&program);
   ExpectRefused(gs(Src0(SM4_OPERAND_VPRIM, {})), SM4_STAGE_GS, "ParseSM4DstOperand",
                 SM4_PARSE_ALLOW_SM5);
   /* A one-component vPrim needs no leniency as a source. */
   ExpectAccepted(gs({Token(SM4_OPERAND_VPRIM, kComp1, kModeMask, 0, 0)}), SM4_STAGE_GS);
}

TEST_F(SM4Decode, OpcodeSpecificWords)
{
   auto ps = [](std::initializer_list<Words> insts, uint32 minor = 0, uint32 major = 5) {
      return Program(kPS, major, minor, insts);
   };
   auto inst = [](uint32 opcode, uint32 bits, std::initializer_list<Words> ops) {
      Words w = Cat(ops);
      w.insert(w.begin(), OpToken(opcode, uint32(w.size() + 1), bits));
      return w;
   };
   Words t0 = Src0(SM4_OPERAND_T, {0});
   Words v0 = Dst(SM4_OPERAND_V, 0xf, {0});
   struct Case {
      const char *what;
      Words words;
      bool ok;
   };
   const Case cases[] = {
      {"dcl_resource texture2d float", ps({inst(SM4_OPCODE_DCL_RESOURCE, 3u << 11, {t0, {0x5555}})}), true},
      {"dcl_resource return type 0", ps({inst(SM4_OPCODE_DCL_RESOURCE, 3u << 11, {t0, {0x5550}})}), false},
      {"dcl_resource return type 9 in 5.0", ps({inst(SM4_OPCODE_DCL_RESOURCE, 3u << 11, {t0, {0x9999}})}), true},
      {"dcl_resource return type 7 in 4.1",
       ps({inst(SM4_OPCODE_DCL_RESOURCE, 3u << 11, {t0, {0x7777}})}, 1, 4), false},
      {"dcl_resource texture2dms of 8 samples",
       ps({inst(SM4_OPCODE_DCL_RESOURCE, (4u << 11) | (8u << 16), {t0, {0x5555}})}), true},
      {"dcl_resource texture2dms of 9 samples",
       ps({inst(SM4_OPCODE_DCL_RESOURCE, (4u << 11) | (9u << 16), {t0, {0x5555}})}), false},
      {"dcl_resource texture2d with samples",
       ps({inst(SM4_OPCODE_DCL_RESOURCE, (3u << 11) | (1u << 16), {t0, {0x5555}})}), false},
      {"dcl_resource dimension 0", ps({inst(SM4_OPCODE_DCL_RESOURCE, 0, {t0, {0x5555}})}), false},
      {"dcl_resource raw buffer in 4.1",
       ps({inst(SM4_OPCODE_DCL_RESOURCE, 11u << 11, {t0, {0x5555}})}, 1, 4), false},
      {"dcl_resource twice", ps({inst(SM4_OPCODE_DCL_RESOURCE, 3u << 11, {t0, {0x5555}}),
                                 inst(SM4_OPCODE_DCL_RESOURCE, 3u << 11, {t0, {0x5555}})}), false},
      {"dcl_resource of t128", ps({inst(SM4_OPCODE_DCL_RESOURCE, 3u << 11, {Src0(SM4_OPERAND_T, {128}), {0x5555}})}),
       false},
      {"dcl_resource_raw", ps({inst(SM4_OPCODE_DCL_RESOURCE_RAW, 0, {t0})}), true},
      {"dcl_resource_raw with bits 11-15", ps({inst(SM4_OPCODE_DCL_RESOURCE_RAW, 1u << 11, {t0})}), false},
      {"dcl_resource_structured stride 16", ps({inst(SM4_OPCODE_DCL_RESOURCE_STRUCTURED, 0, {t0, {16}})}), true},
      {"dcl_resource_structured stride 2052", ps({inst(SM4_OPCODE_DCL_RESOURCE_STRUCTURED, 0, {t0, {2052}})}), false},
      {"dcl_resource_structured stride 6", ps({inst(SM4_OPCODE_DCL_RESOURCE_STRUCTURED, 0, {t0, {6}})}), false},
      {"dcl_sampler comparison", ps({inst(SM4_OPCODE_DCL_SAMPLER, 1u << 11, {Src0(SM4_OPERAND_S, {3})})}), true},
      {"dcl_sampler mono", ps({inst(SM4_OPCODE_DCL_SAMPLER, 2u << 11, {Src0(SM4_OPERAND_S, {3})})}), false},
      {"dcl_sampler s16", ps({inst(SM4_OPCODE_DCL_SAMPLER, 0, {Src0(SM4_OPERAND_S, {16})})}), false},
      {"dcl_input_ps linear", ps({inst(SM4_OPCODE_DCL_INPUT_PS, 2u << 11, {v0})}), true},
      {"dcl_input_ps mode 0", ps({inst(SM4_OPCODE_DCL_INPUT_PS, 0, {v0})}), false},
      {"dcl_input_ps mode 7 in 4.1", ps({inst(SM4_OPCODE_DCL_INPUT_PS, 7u << 11, {v0})}, 1, 4), true},
      {"dcl_input_ps mode 6 in 4.0", ps({inst(SM4_OPCODE_DCL_INPUT_PS, 6u << 11, {v0})}, 0, 4), false},
      {"dcl_input_ps mode 8", ps({inst(SM4_OPCODE_DCL_INPUT_PS, 8u << 11, {v0})}), false},
      {"dcl_input_ps_siv position", ps({inst(SM4_OPCODE_DCL_INPUT_PS_SIV, 4u << 11, {v0, {1}})}), true},
      {"dcl_input_ps_siv name 0", ps({inst(SM4_OPCODE_DCL_INPUT_PS_SIV, 4u << 11, {v0, {0}})}), false},
      {"dcl_input_ps_siv name 10 in 5.0", ps({inst(SM4_OPCODE_DCL_INPUT_PS_SIV, 1u << 11, {v0, {10}})}), true},
      /* Decoded, then refused: the tessellation factors never reach a pixel program. */
      {"dcl_input_ps_siv name 22 in 5.0", ps({inst(SM4_OPCODE_DCL_INPUT_PS_SIV, 1u << 11, {v0, {22}})}), false},
      {"dcl_input_ps_siv name 23", ps({inst(SM4_OPCODE_DCL_INPUT_PS_SIV, 1u << 11, {v0, {23}})}), false},
      {"dcl_input_ps_siv name 11 in 4.1", ps({inst(SM4_OPCODE_DCL_INPUT_PS_SIV, 1u << 11, {v0, {11}})}, 1, 4),
       false},
      {"dcl_input_ps_siv name word missing", ps({inst(SM4_OPCODE_DCL_INPUT_PS_SIV, 1u << 11, {v0})}), false},
      {"dcl_input_ps_siv high bits of the name word ignored",
       ps({inst(SM4_OPCODE_DCL_INPUT_PS_SIV, 1u << 11, {v0, {0xffff0001u}})}), true},
      {"resinfo return type 3", ps({inst(SM4_OPCODE_RESINFO, 3u << 11, {})}), false},
      {"sampleinfo return type 2", ps({inst(SM4_OPCODE_SAMPLEINFO, 2u << 11, {})}), false},
      {"dcl_globalFlags", ps({inst(SM4_OPCODE_DCL_GLOBAL_FLAGS, 0xfu << 11, {})}), true},
      {"customdata ICB", ps({{SM4_OPCODE_CUSTOMDATA | (3u << 11), 6, 1, 2, 3, 4}}), true},
      {"customdata ICB of 3 words", ps({{SM4_OPCODE_CUSTOMDATA | (3u << 11), 5, 1, 2, 3}}), false},
      {"customdata ICB empty", ps({{SM4_OPCODE_CUSTOMDATA | (3u << 11), 2}}), false},
      {"two customdata ICBs", ps({{SM4_OPCODE_CUSTOMDATA | (3u << 11), 6, 1, 2, 3, 4},
                                  {SM4_OPCODE_CUSTOMDATA | (3u << 11), 6, 1, 2, 3, 4}}), false},
      {"customdata of class 9 is skipped", ps({{SM4_OPCODE_CUSTOMDATA | (9u << 11), 3, 7}}), true},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      if (c.ok) {
         ExpectAccepted(c.words, SM4_STAGE_PS);
      } else {
         EXPECT_FALSE(Validate(c.words, SM4_STAGE_PS));
      }
   }

   /* Decoded values. */
   SM4Program program;
   Parse(ps({inst(SM4_OPCODE_DCL_RESOURCE, (9u << 11) | (4u << 16), {t0, {0x4321}}),
             inst(SM4_OPCODE_DCL_RESOURCE_RAW, 0, {Src0(SM4_OPERAND_T, {1})}),
             inst(SM4_OPCODE_DCL_GLOBAL_FLAGS, 0x5u << 11, {}),
             {SM4_OPCODE_CUSTOMDATA | (3u << 11), 10, 1, 2, 3, 4, 5, 6, 7, 8}}),
         &program);
   const SM4Instruction &res = program.instructions[0];
   EXPECT_EQ(res.w0, 9u);
   EXPECT_EQ(res.w1 & 0xff, 4u);
   EXPECT_EQ(res.w2, 1u);
   EXPECT_EQ(res.w3, 2u);
   EXPECT_EQ(res.w4, 3u);
   EXPECT_EQ(res.w5, 4u);
   const SM4Instruction &raw = program.instructions[1];
   for (uint32 i = 2; i < 6; i++) {
      EXPECT_EQ(raw.w[i], 6u);
   }
   EXPECT_EQ(program.instructions[2].w0, 0x00010001u); /* b0 refactoring, b2 early depth */
   const SM4Instruction &icb = program.instructions[3];
   EXPECT_EQ(icb.w0, 3u);
   EXPECT_EQ(icb.w4, 8u);
   const uint32 *data = (const uint32 *)SM4Instruction_GetPointer(&icb, 2);
   ASSERT_NE(data, nullptr);
   EXPECT_EQ(data[0], 1u);
   EXPECT_EQ(data[7], 8u);
   ShaderParse_FreeSM4(&program);

   /* In 4.x only the refactoring flag is read. */
   Parse(ps({inst(SM4_OPCODE_DCL_GLOBAL_FLAGS, 0xfu << 11, {})}, 0, 4), &program);
   EXPECT_EQ(program.instructions[0].w0, 1u);
   ShaderParse_FreeSM4(&program);
}

TEST_F(SM4Decode, Sync)
{
   auto prog = [](ProgramType type, uint32 bits) {
      Shader s(type, 5, 0);
      if (type == kCS) {
         s.I(SM4_OPCODE_DCL_THREAD_GROUP, {{8, 8, 1}});
      }
      return s.I(SM4_OPCODE_SYNC, {}, bits).I(SM4_OPCODE_RET).Build();
   };
   const uint32 threads = 1u << 11, tgsm = 1u << 12, group = 1u << 13, global = 1u << 14;
   struct Case {
      ProgramType type;
      uint32 bits;
      bool ok;
   };
   const Case cases[] = {
      {kCS, tgsm | threads, true},  {kCS, threads, false},        {kCS, global, true},
      {kCS, group | threads, true}, {kCS, global | group, false}, {kCS, 0, false},
      {kPS, global, true},          {kPS, global | threads, false}, {kPS, global | tgsm, false},
      {kPS, global | group, false}, {kPS, 0, false},              {kVS, global, true},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "type " << c.type << " bits " << std::hex << c.bits);
      uint32 stage = c.type == kCS ? SM4_STAGE_CS : c.type == kPS ? SM4_STAGE_PS : SM4_STAGE_VS;
      if (c.ok) {
         ExpectAccepted(prog(c.type, c.bits), stage);
      } else {
         ExpectRefused(prog(c.type, c.bits), stage, "ParseSM4");
      }
   }
   SM4Program program;
   Parse(prog(kCS, tgsm | threads | group), &program);
   EXPECT_EQ(program.instructions[1].w0, 0x01000101u); /* b0 tgsm, b1 threads, b3 group */
   ShaderParse_FreeSM4(&program);
}

TEST_F(SM4Decode, HullInstanceCountsAreClamped)
{
   Shader s(kHS, 5, 0);
   s.I(SM4_OPCODE_HS_DECLS)
      .I(SM4_OPCODE_HS_FORK_PHASE)
      .I(SM4_OPCODE_DCL_HS_FORK_PHASE_INSTANCE_COUNT, {{5000}})
      .I(SM4_OPCODE_RET)
      .I(SM4_OPCODE_HS_JOIN_PHASE)
      .I(SM4_OPCODE_DCL_HS_JOIN_PHASE_INSTANCE_COUNT, {{4096}})
      .I(SM4_OPCODE_RET);
   LogCapture capture;
   SM4Program program;
   Parse(s.Build(), &program);
   EXPECT_EQ(program.instructions[2].w0, 4096u);
   EXPECT_EQ(program.instructions[5].w0, 4096u);
   ShaderParse_FreeSM4(&program);
   EXPECT_NE(capture.Text().find("NOT_TESTED "), std::string::npos);
}

TEST_F(SM4Decode, ThreadGroupAndTgsm)
{
   auto cs = [](Words group, std::initializer_list<Words> more = {}) {
      Shader s(kCS, 5, 0);
      s.I(SM4_OPCODE_DCL_THREAD_GROUP, {group});
      for (const Words &w : more) {
         s.Raw(w);
      }
      return s.I(SM4_OPCODE_RET).Build();
   };
   auto tgsm = [](uint32 opcode, uint32 reg, Words words) {
      Words w = Cat({Src0(SM4_OPERAND_G, {reg}), words});
      w.insert(w.begin(), OpToken(opcode, uint32(w.size() + 1)));
      return w;
   };
   struct Case {
      const char *what;
      Words words;
      bool ok;
   };
   const Case cases[] = {
      {"1024 x 1 x 1", cs({1024, 1, 1}), true},
      {"32 x 32 x 1", cs({32, 32, 1}), true},
      {"1 x 1 x 64", cs({1, 1, 64}), true},
      {"1 x 1 x 65", cs({1, 1, 65}), false},
      {"1025 x 1 x 1", cs({1025, 1, 1}), false},
      {"0 x 1 x 1", cs({0, 1, 1}), false},
      {"64 x 32 x 1 (product 2048)", cs({64, 32, 1}), false},
      {"product overflowing 32 bits", cs({1024, 1024, 64}), false},
      {"words missing", cs({8, 8}), false},
      {"a second thread group", cs({8, 8, 1}, {{OpToken(SM4_OPCODE_DCL_THREAD_GROUP, 4), 1, 1, 1}}), false},
      {"tgsm raw of 32768 bytes", cs({1, 1, 1}, {tgsm(SM4_OPCODE_DCL_TGSM_RAW, 0, {32768})}), true},
      {"tgsm raw of 32772 bytes", cs({1, 1, 1}, {tgsm(SM4_OPCODE_DCL_TGSM_RAW, 0, {32772})}), false},
      {"tgsm raw of 6 bytes", cs({1, 1, 1}, {tgsm(SM4_OPCODE_DCL_TGSM_RAW, 0, {6})}), false},
      {"tgsm g8191", cs({1, 1, 1}, {tgsm(SM4_OPCODE_DCL_TGSM_RAW, 8191, {16})}), true},
      {"tgsm g8192", cs({1, 1, 1}, {tgsm(SM4_OPCODE_DCL_TGSM_RAW, 8192, {16})}), false},
      {"tgsm declared twice", cs({1, 1, 1}, {tgsm(SM4_OPCODE_DCL_TGSM_RAW, 3, {16}),
                                             tgsm(SM4_OPCODE_DCL_TGSM_STRUCTURED, 3, {4, 4})}), false},
      {"tgsm structured 8192 of 4", cs({1, 1, 1}, {tgsm(SM4_OPCODE_DCL_TGSM_STRUCTURED, 0, {4, 8192})}), true},
      {"tgsm structured 8193", cs({1, 1, 1}, {tgsm(SM4_OPCODE_DCL_TGSM_STRUCTURED, 0, {4, 8193})}), false},
      {"tgsm structured stride 5", cs({1, 1, 1}, {tgsm(SM4_OPCODE_DCL_TGSM_STRUCTURED, 0, {5, 1})}), false},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      if (c.ok) {
         ExpectAccepted(c.words, SM4_STAGE_CS);
      } else {
         EXPECT_FALSE(Validate(c.words, SM4_STAGE_CS));
      }
   }
}

} // namespace
