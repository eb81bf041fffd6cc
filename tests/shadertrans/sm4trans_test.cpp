/*
 * Tests of the shader model 4 and 5 translator: declarations and their
 * order, operands and enumerations, the instruction rules (renamed and
 * expanded opcodes, subroutines and the call-depth guard, resinfo and
 * sampleinfo, hull-shader sections), and the refusals of what the
 * emitter cannot hold.
 */
#include "tests/shadertrans/sm4TransTest.h"

#include <array>
#include <deque>

namespace {

using namespace sm4trans;

// Feeds short assembled programs through the inherited Translate and compares what comes out: the
// instruction and declaration lines of the dump, the ZNGI words themselves, or just whether the
// translation succeeds. Tests that read the dump exist only in the debug build, since the text
// stays empty elsewhere; those that need only words or the result run in every build. Programs the
// parser would not let through are built record by record in SM4TransLimits, which calls the
// translator directly.
class SM4Trans : public SM4TransTest {};

// r0 as a destination with all four components, and below it r0.x as a single selected source
// component.
const Words kR0 = Dst(SM4_OPERAND_R, 0xf, {0});
const Words kR0x = Sel(SM4_OPERAND_R, {0}, 0);
// Bit 18 of the opcode token is the test sense of a conditional: set, an if runs on nonzero;
// clear, on zero.
constexpr uint32 kNonZero = 1u << 18;

// Wraps ready-made instructions into a vertex program between dcl_temps and a final ret. With the
// default of two temporaries the guest owns TEMP[0] and TEMP[1], so the first one the translator
// adds for itself is TEMP[2].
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

// The operand that call and label share; the id ties a call to its subroutine.
Words
Label(uint32 id)
{
   return Src0(SM4_OPERAND_LABEL, {id});
}

#ifdef QEL_DEBUG

// The pixel counterpart of VS. It stands inside the debug block because only tests that read the
// dump use it.
Words
PS(std::initializer_list<Words> body, uint32 temps = 2, uint32 minor = 0)
{
   Shader s(kPS, 5, minor);
   s.I(SM4_OPCODE_DCL_TEMPS, {{temps}});
   for (const Words &w : body) {
      s.Raw(w);
   }
   return s.I(SM4_OPCODE_RET).Build();
}

/* main calls label 0..n-1, each subroutine returns. */
Words
WithSubroutines(uint32 n)
{
   Shader s(kVS, 5, 0);
   s.I(SM4_OPCODE_DCL_TEMPS, {{1}});
   for (uint32 i = 0; i < n; i++) {
      s.I(SM4_OPCODE_CALL, {Label(i)});
   }
   s.I(SM4_OPCODE_RET);
   // The bodies follow main's ret in the order of their ids, so every call is a forward one, the
   // only direction the translator can resolve.
   for (uint32 i = 0; i < n; i++) {
      s.I(SM4_OPCODE_LABEL, {Label(i)}).I(SM4_OPCODE_RET);
   }
   return s.Build();
}

// Makes one string of the lines, so that a single comparison checks their number, order and text
// and a failure shows the whole listing.
std::string
Joined(const std::vector<std::string> &lines)
{
   std::string s;
   for (const std::string &l : lines) {
      s += l + "\n";
   }
   return s;
}

/* Declarations come first, in their pass, wherever they stand in the section. */
TEST_F(SM4Trans, DeclarationsBeforeCode)
{
   Shader s(kVS, 5, 0);
   // The declaration of o3 stands after the first mov on purpose. The extra word 1 on o0 is the
   // system value that becomes POSITION, while a plain declaration takes its register number as
   // index: o3 becomes GENERIC[3].
   s.I(SM4_OPCODE_DCL_INPUT, {Dst(SM4_OPERAND_V, 0xf, {0})})
      .I(SM4_OPCODE_DCL_OUTPUT_SIV, {Dst(SM4_OPERAND_O, 0xf, {0}), {1}})
      .I(SM4_OPCODE_MOV, {Dst(SM4_OPERAND_O, 0xf, {0}), Src(SM4_OPERAND_V, {0})})
      .I(SM4_OPCODE_DCL_OUTPUT, {Dst(SM4_OPERAND_O, 0x3, {3})})
      .I(SM4_OPCODE_MOV, {Dst(SM4_OPERAND_O, 0x3, {3}), Src(SM4_OPERAND_V, {0})})
      .I(SM4_OPCODE_RET);
   Translated t = Translate(s.Build(), SM4_STAGE_VS);
   ASSERT_TRUE(t.ok) << t.log;
   EXPECT_EQ(Joined(DeclLines(t.dump)),
             "DCL IN[0], GENERIC[0]\n"
             "DCL OUT[0], POSITION\n"
             "DCL OUT[3].xy, GENERIC[3]\n")
      << t.dump;
   // A full mask and a straight swizzle print no suffix, so only the two-component write to o3
   // shows .xy.
   EXPECT_EQ(Joined(CodeLines(t.dump)), "MOV OUT[0], IN[0]\nMOV OUT[3].xy, IN[0]\nRET\nEND\n");
}

TEST_F(SM4Trans, ConstantBufferSizes)
{
   // Sizes 0 and 4096 both declare the full range 0..4095; other sizes end one below their count,
   // so 16 gives 0..15.
   const struct {
      uint32 size;
      const char *line;
   } cases[] = {
      {0, "DCL CB[0][0..4095]"},
      {4096, "DCL CB[0][0..4095]"},
      {16, "DCL CB[0][0..15]"},
   };
   for (const auto &c : cases) {
      Words vs = VS({Inst(SM4_OPCODE_DCL_CONSTANT_BUFFER, {Src(SM4_OPERAND_CB, {0, c.size})})});
      Translated t = Translate(vs, SM4_STAGE_VS);
      ASSERT_TRUE(t.ok) << t.log;
      // The newline belongs to the search text: without it, 0..15 would also match a longer number
      // such as 0..159.
      EXPECT_NE(t.dump.find(std::string(c.line) + "\n"), std::string::npos)
         << "size " << c.size << ":\n" << t.dump;
   }
}

/* Pixel outputs are colours; a comment block changes nothing. */
TEST_F(SM4Trans, PixelOutputsAndCustomData)
{
   Words plain = PS({Inst(SM4_OPCODE_DCL_OUTPUT, {Dst(SM4_OPERAND_O, 0xf, {1})})});
   // The block's second word is its whole length: two header words and two of payload make 4.
   Words commented = PS({Inst(SM4_OPCODE_DCL_OUTPUT, {Dst(SM4_OPERAND_O, 0xf, {1})}),
                         Words{SM4_OPCODE_CUSTOMDATA, 4, 0x1234, 0x5678}});
   Translated a = Translate(plain, SM4_STAGE_PS);
   Translated b = Translate(commented, SM4_STAGE_PS);
   ASSERT_TRUE(a.ok && b.ok) << a.log << b.log;
   EXPECT_NE(a.dump.find("DCL OUT[1], COLOR[1]\n"), std::string::npos) << a.dump;
   // Comparing the words instead of the dump also catches a difference the text would not show.
   EXPECT_EQ(a.zngi, b.zngi);
}

/* Inputs read through their declared operand; the is-front-face conversion. */
TEST_F(SM4Trans, PixelInputsAndFrontFace)
{
   // The movc reads v2.x, the front-face value, as its condition, so this one program shows both
   // ways of delivering it. The interpolation mode stands from bit 11 up; mode 2 on v1 comes out
   // as PERSPECTIVE.
   Words ps = PS({Inst(SM4_OPCODE_DCL_INPUT_PS, {Dst(SM4_OPERAND_V, 0x3, {1})}, 2u << 11),
                  Inst(SM4_OPCODE_DCL_INPUT_PS_SGV, {Dst(SM4_OPERAND_V, 0x1, {2}), {9}}, 1u << 11),
                  Inst(SM4_OPCODE_DCL_OUTPUT, {Dst(SM4_OPERAND_O, 0xf, {0})}),
                  Inst(SM4_OPCODE_MOVC, {Dst(SM4_OPERAND_O, 0xf, {0}), Sel(SM4_OPERAND_V, {2}, 0),
                                         Src(SM4_OPERAND_V, {1}, 0x44), Imm4(0, 0, 0, 0)})});
   // With sm4Option 1 the input is used as it arrives; with 0, further down, a GE against an
   // immediate first turns it into a condition.
   Translated direct = Translate(ps, SM4_STAGE_PS, 1);
   ASSERT_TRUE(direct.ok) << direct.log;
   EXPECT_NE(direct.dump.find("DCL IN[1].xy, GENERIC[1], PERSPECTIVE"), std::string::npos)
      << direct.dump;
   EXPECT_NE(direct.dump.find("DCL IN[2].x, IS_FRONTFACE"), std::string::npos) << direct.dump;
   std::vector<std::string> code = CodeLines(direct.dump);
   ASSERT_FALSE(code.empty());
   // rfind(text, 0) == 0 asks whether the line starts with the text. It leaves the number of the
   // IMM register open, which depends on how immediates are pooled.
   EXPECT_EQ(code[0].rfind("MOVC OUT[0], IN[2].x, IN[1].xyxy, IMM[", 0), 0u) << direct.dump;

   Translated converted = Translate(ps, SM4_STAGE_PS, 0);
   ASSERT_TRUE(converted.ok) << converted.log;
   code = CodeLines(converted.dump);
   ASSERT_GE(code.size(), 2u);
   /* r0-r1 are the guest's; the comparison lands in the next temporary. */
   EXPECT_EQ(code[0].rfind("GE TEMP[2].x, IN[2], IMM[", 0), 0u) << converted.dump;
   // The movc now has to read the comparison's result in place of IN[2].x; its other operands stay
   // the same.
   EXPECT_EQ(code[1].rfind("MOVC OUT[0], TEMP[2].x, IN[1].xyxy", 0), 0u) << converted.dump;
}

/* Opcodes whose ZNGI names differ, and the test sense of conditionals. */
TEST_F(SM4Trans, RenamedOpcodes)
{
   const Words r1 = Src(SM4_OPERAND_R, {1});
   // Signed add and multiply-add map to the unsigned opcodes because the low 32 bits of the result
   // are the same in two's complement. The device row selects its operation from bit 11 up, and
   // its null destination vanishes from the ZNGI line.
   const struct {
      Words inst;
      const char *line;
   } cases[] = {
      {Inst(SM4_OPCODE_IADD, {kR0, r1, r1}), "UADD TEMP[0], TEMP[1], TEMP[1]"},
      {Inst(SM4_OPCODE_IMAD, {kR0, r1, r1, r1}), "UMAD TEMP[0], TEMP[1], TEMP[1], TEMP[1]"},
      {Inst(SM4_OPCODE_IEQ, {kR0, r1, r1}), "USEQ TEMP[0], TEMP[1], TEMP[1]"},
      {Inst(SM4_OPCODE_INE, {kR0, r1, r1}), "USNE TEMP[0], TEMP[1], TEMP[1]"},
      {Inst(SM4_OPCODE_ISHL, {kR0, r1, r1}), "SHL TEMP[0], TEMP[1], TEMP[1]"},
      {Inst(SM4_OPCODE_ROUND_NI, {kR0, r1}), "FLR TEMP[0], TEMP[1]"},
      {Inst(SM4_OPCODE_ROUND_Z, {kR0, r1}), "TRUNC TEMP[0], TEMP[1]"},
      {Inst(SM4_OPCODE_UTOF, {kR0, r1}), "U2F TEMP[0], TEMP[1]"},
      {Inst(SM4_OPCODE_EXP, {kR0, r1}), "EX2 TEMP[0], TEMP[1]"},
      {Inst(SM4_OPCODE_DEVICE, {kR0, DstN(SM4_OPERAND_NULL, kComp0, {}), r1, r1},
            SM4_DEVICE_IDIV << 11),
       "IDIV TEMP[0], TEMP[1], TEMP[1]"},
   };
   // Each instruction gets a program of its own, so it is the first code line whatever the other
   // rows do.
   for (const auto &c : cases) {
      Translated t = Translate(VS({c.inst}), SM4_STAGE_VS);
      ASSERT_TRUE(t.ok) << c.line << "\n" << t.log;
      std::vector<std::string> code = CodeLines(t.dump);
      ASSERT_FALSE(code.empty());
      EXPECT_EQ(code[0], c.line) << t.dump;
   }

   Translated z = Translate(VS({Inst(SM4_OPCODE_IF, {kR0x}), Inst(SM4_OPCODE_ENDIF)}),
                            SM4_STAGE_VS);
   // The same if with bit 18 set; only the suffix of the ZNGI opcode may change.
   Translated nz = Translate(VS({Inst(SM4_OPCODE_IF, {kR0x}, kNonZero), Inst(SM4_OPCODE_ENDIF)}),
                             SM4_STAGE_VS);
   ASSERT_TRUE(z.ok && nz.ok);
   EXPECT_EQ(CodeLines(z.dump)[0], "UIF_Z TEMP[0].x") << z.dump;
   EXPECT_EQ(CodeLines(nz.dump)[0], "UIF_NZ TEMP[0].x") << nz.dump;
}

/* Operand forms: relative constant-buffer index, immediates by number type, cycle counter. */
TEST_F(SM4Trans, Operands)
{
   // Two indices, buffer 1 and then an immediate 4 plus a register. The words of r0.y come last
   // because the relative operand follows its immediate, giving CB[1][TEMP[0].y+4].
   Words cbRel = {Token(SM4_OPERAND_CB, kComp4, kModeSwizzle, kXYZW, 2, 0, 3), 1, 4};
   Words rel = RelTemp(0, 1);
   cbRel.insert(cbRel.end(), rel.begin(), rel.end());
   Words vs = VS({Inst(SM4_OPCODE_DCL_CONSTANT_BUFFER, {Src(SM4_OPERAND_CB, {1, 16})}, 1u << 11),
                  Inst(SM4_OPCODE_MOV, {kR0, cbRel}),
                  Inst(SM4_OPCODE_ADD, {kR0, kR0x, Imm4(F(1), F(2), F(3), F(4))}),
                  Inst(SM4_OPCODE_IADD, {kR0, kR0x, Imm4(F(1), F(2), F(3), F(4))})});
   Translated t = Translate(vs, SM4_STAGE_VS);
   ASSERT_TRUE(t.ok) << t.log;
   std::vector<std::string> code = CodeLines(t.dump);
   ASSERT_GE(code.size(), 3u) << t.dump;
   EXPECT_EQ(code[0], "MOV TEMP[0], CB[1][TEMP[0].y+4]") << t.dump;
   EXPECT_NE(t.dump.find("IMM FLT32 {1, 2, 3, 4}"), std::string::npos) << t.dump;
   EXPECT_NE(t.dump.find("IMM INT32 {1065353216, 1073741824, 1077936128, 1082130432}"),
             std::string::npos)
      << t.dump;
}

/* Geometry streams: emitThenCut on stream 0. */
TEST_F(SM4Trans, EmitThenCut)
{
   Shader s(kGS, 4, 0);
   // The declared v[1][0] gives the vertex count first, one for a point, and then the register; in
   // the mov the first index is the vertex itself.
   s.I(SM4_OPCODE_DCL_INPUT_PRIMITIVE, {}, 1u << 11)
      .I(SM4_OPCODE_DCL_OUTPUT_TOPOLOGY, {}, 1u << 11)
      .I(SM4_OPCODE_DCL_MAX_OUTPUT_VERTEX_COUNT, {{1}})
      .I(SM4_OPCODE_DCL_INPUT, {Dst(SM4_OPERAND_V, 0xf, {1, 0})})
      .I(SM4_OPCODE_DCL_OUTPUT_SIV, {Dst(SM4_OPERAND_O, 0xf, {0}), {1}})
      .I(SM4_OPCODE_MOV, {Dst(SM4_OPERAND_O, 0xf, {0}), Src(SM4_OPERAND_V, {0, 0})})
      .I(SM4_OPCODE_EMIT_THEN_CUT)
      .I(SM4_OPCODE_RET);
   Translated t = Translate(s.Build(), SM4_STAGE_GS);
   ASSERT_TRUE(t.ok) << t.log;
   // One guest opcode becomes two instructions. The emit has to come first, or the vertex would
   // land after the cut.
   EXPECT_EQ(Joined(CodeLines(t.dump)),
             "MOV OUT[0], IN[0][0]\nEMIT_STREAM STREAM[0]\nCUT_STREAM STREAM[0]\nRET\nEND\n")
      << t.dump;
   EXPECT_NE(t.dump.find("PROPERTY GS_INPUT_PRIMITIVE POINT"), std::string::npos) << t.dump;
}

/* Subroutines close each other; the last one is closed by the entry. */
TEST_F(SM4Trans, Subroutines)
{
   Translated t = Translate(WithSubroutines(2), SM4_STAGE_VS);
   ASSERT_TRUE(t.ok) << t.log;
   // A call's target is the number of the BGNSUB line: instructions 0 to 2 are main, 3 to 5 the
   // first subroutine, and the second starts at 6. Both label operands share one immediate
   // register, in x and y.
   EXPECT_EQ(Joined(CodeLines(t.dump)),
             "CAL :3\nCAL :6\nRET\nBGNSUB IMM[0].xxxx\nRET\nENDSUB\nBGNSUB IMM[0].yyyy\nRET\nENDSUB\n"
             "END\n")
      << t.dump;
}

/* From 32 subroutines on every call is guarded by a depth counter. */
TEST_F(SM4Trans, CallDepthGuard)
{
   // 31 is the last count without a guard, so the first line is still a plain CAL.
   Translated few = Translate(WithSubroutines(31), SM4_STAGE_VS);
   ASSERT_TRUE(few.ok) << few.log;
   std::vector<std::string> code = CodeLines(few.dump);
   EXPECT_EQ(code[0].rfind("CAL ", 0), 0u) << few.dump;

   // With the guard, x of the added temporary counts the depth: it is set once at the start, then
   // each call adds to it, compares it into y, calls on y and adds to x again afterwards.
   Translated many = Translate(WithSubroutines(40), SM4_STAGE_VS);
   ASSERT_TRUE(many.ok) << many.log;
   code = CodeLines(many.dump);
   ASSERT_GE(code.size(), 5u);
   /* TEMP[0] is the guest's r0, TEMP[1] the counter. */
   EXPECT_EQ(code[0].rfind("MOV TEMP[1].x, IMM[", 0), 0u) << many.dump;
   EXPECT_EQ(code[1].rfind("UADD TEMP[1].x, TEMP[1].xxxx, IMM[", 0), 0u) << many.dump;
   EXPECT_EQ(code[2].rfind("ISGE TEMP[1].y, TEMP[1].xxxx, IMM[", 0), 0u) << many.dump;
   EXPECT_EQ(code[3].rfind("CALLC TEMP[1].yyyy :", 0), 0u) << many.dump;
   std::vector<ZNGIToken> insts = Instructions(many.zngi);
   ASSERT_GE(insts.size(), 4u);
   // The compared text of the CALLC line does not cover its test sense, so the flag is read from
   // the token. Instructions lists tokens in the order of the code lines, which makes entry 3 the
   // call.
   EXPECT_TRUE(insts[3].word0 & ZNGI_INSTR_TEST_NZ) << "the guarded call runs while y is set";
   EXPECT_EQ(code[4].rfind("UADD TEMP[1].x, TEMP[1].xxxx, IMM[", 0), 0u) << many.dump;
}

/* resinfo by its return type, sampleinfo through a temporary. */
TEST_F(SM4Trans, ResInfoAndSampleInfo)
{
   const Words decl = Inst(SM4_OPCODE_DCL_RESOURCE, {Src0(SM4_OPERAND_T, {0}), {0x5555}}, 3u << 11);
   // Builds a program with one resinfo whose return type stands from bit 11 up: 0 is float, 1
   // reciprocal float, 2 unsigned integer.
   auto resinfo = [&](uint32 suffix) {
      return PS({decl, Inst(SM4_OPCODE_RESINFO, {kR0, Imm(0), Src(SM4_OPERAND_T, {0})},
                            suffix << 11)});
   };
   Translated rcp = Translate(resinfo(1), SM4_STAGE_PS);
   ASSERT_TRUE(rcp.ok) << rcp.log;
   std::vector<std::string> code = CodeLines(rcp.dump);
   ASSERT_GE(code.size(), 6u) << rcp.dump;
   // The query returns integers, so it goes to TEMP[2], the first temporary after the guest's two,
   // and is converted there before anything reaches r0.
   EXPECT_EQ(code[0].rfind("RESINFO TEMP[2], IMM[", 0), 0u) << rcp.dump;
   EXPECT_EQ(code[1], "I2F TEMP[2], TEMP[2]");
   // Only x and y become reciprocals for this resource; z and w are copied as converted floats.
   EXPECT_EQ(code[2].rfind("DIV TEMP[0].x, IMM[", 0), 0u) << rcp.dump;
   EXPECT_NE(code[2].find("TEMP[2].xxxx"), std::string::npos);
   EXPECT_EQ(code[3].rfind("DIV TEMP[0].y, IMM[", 0), 0u) << rcp.dump;
   EXPECT_EQ(code[4], "MOV TEMP[0].z, TEMP[2].zzzz");
   EXPECT_EQ(code[5], "MOV TEMP[0].w, TEMP[2].wwww");

   Translated flt = Translate(resinfo(0), SM4_STAGE_PS);
   Translated uint = Translate(resinfo(2), SM4_STAGE_PS);
   ASSERT_TRUE(flt.ok && uint.ok);
   // The other two types need one step after the query: a conversion for float, a plain copy for
   // integers.
   EXPECT_EQ(CodeLines(flt.dump)[1], "I2F TEMP[0], TEMP[2]") << flt.dump;
   EXPECT_EQ(CodeLines(uint.dump)[1], "MOV TEMP[0], TEMP[2]") << uint.dump;

   // No return type is set here, so the sample count comes back as float.
   Translated info = Translate(
      PS({Inst(SM4_OPCODE_SAMPLEINFO, {kR0, Src(SM4_OPERAND_RASTERIZER, {})})}),
      SM4_STAGE_PS);
   ASSERT_TRUE(info.ok) << info.log;
   code = CodeLines(info.dump);
   EXPECT_EQ(code[0], "SAMPLE_INFO TEMP[2], RASTERIZER[0]") << info.dump;
   EXPECT_EQ(code[1], "I2F TEMP[0], TEMP[2]");
}

/* Texel offsets travel as four-bit two's complement values. */
TEST_F(SM4Trans, SampleOffsets)
{
   // The extended bit announces a second token, which stands before the operands. It holds u from
   // bit 9 and v from bit 13: 1 and 15, and 15 in four bits is -1.
   Words ps = PS({Inst(SM4_OPCODE_DCL_RESOURCE, {Src0(SM4_OPERAND_T, {0}), {0x5555}}, 3u << 11),
                  Inst(SM4_OPCODE_DCL_SAMPLER, {Src0(SM4_OPERAND_S, {0})}),
                  Inst(SM4_OPCODE_SAMPLE | kExtendedBit,
                       {Words{1u | (1u << 9) | (15u << 13)}, kR0, Src(SM4_OPERAND_R, {1}),
                        Src(SM4_OPERAND_T, {0}), Src0(SM4_OPERAND_S, {0})})});
   Translated t = Translate(ps, SM4_STAGE_PS);
   ASSERT_TRUE(t.ok) << t.log;
   ASSERT_GE(t.zngi.size(), 3u);
   /* Find the SAMPLE instruction and its offset word. */
   bool found = false;
   // The offset word follows the instruction word directly, so the loop stops one short of the end
   // to keep word i + 1 readable.
   for (size_t i = 2; i + 1 < t.zngi.size(); i++) {
      uint32 w0 = t.zngi[i];
      if (ZNGI_TOKEN_KIND(w0) == ZNGI_TOKEN_INSTRUCTION && ZNGI_INSTR_OPCODE(w0) == ZNGI_OP_SAMPLE) {
         ASSERT_TRUE(w0 & ZNGI_INSTR_HAS_OFFSETS);
         // In the result u takes the lowest four bits and v the next four: 1 | (15 << 4) = 0xF1.
         EXPECT_EQ(t.zngi[i + 1], 0x0F1u);
         found = true;
         break;
      }
   }
   // Without this check a program with no SAMPLE at all would pass, as the loop would compare
   // nothing.
   EXPECT_TRUE(found) << t.dump;
}

/* Hull programs: one section per phase, each with its own temporaries. */
TEST_F(SM4Trans, HullSections)
{
   Shader s(kHS, 5, 0);
   // The two fork phases declare four temporaries and one. The first writes r3 and the second r0,
   // so the code shows that each phase's registers keep their own numbering.
   s.I(SM4_OPCODE_HS_DECLS)
      .I(SM4_OPCODE_DCL_INPUT_CONTROL_POINT_COUNT, {}, 3u << 11)
      .I(SM4_OPCODE_DCL_OUTPUT_CONTROL_POINT_COUNT, {}, 3u << 11)
      .I(SM4_OPCODE_DCL_TESS_DOMAIN, {}, 2u << 11)
      .I(SM4_OPCODE_DCL_TESS_PARTITIONING, {}, 1u << 11)
      .I(SM4_OPCODE_DCL_TESS_OUTPUT_PRIMITIVE, {}, 3u << 11)
      .I(SM4_OPCODE_HS_FORK_PHASE)
      .I(SM4_OPCODE_DCL_TEMPS, {{4}})
      .I(SM4_OPCODE_DCL_OUTPUT_SIV, {Dst(SM4_OPERAND_O, 0x1, {0}), {17}})
      .I(SM4_OPCODE_MOV, {Dst(SM4_OPERAND_R, 0x1, {3}), Imm(F(1))})
      .I(SM4_OPCODE_MOV, {Dst(SM4_OPERAND_O, 0x1, {0}), Sel(SM4_OPERAND_R, {3}, 0)})
      .I(SM4_OPCODE_RET)
      .I(SM4_OPCODE_HS_FORK_PHASE)
      .I(SM4_OPCODE_DCL_TEMPS, {{1}})
      .I(SM4_OPCODE_DCL_OUTPUT_SIV, {Dst(SM4_OPERAND_O, 0x1, {1}), {18}})
      .I(SM4_OPCODE_MOV, {Dst(SM4_OPERAND_R, 0x1, {0}), Imm(F(1))})
      .I(SM4_OPCODE_MOV, {Dst(SM4_OPERAND_O, 0x1, {1}), Sel(SM4_OPERAND_R, {0}, 0)})
      .I(SM4_OPCODE_RET);
   // The entries repeat the register, system value and mask of the two declared outputs. They go
   // into the third list of the signature block, that of the patch constants.
   const SM4SignatureEntry f0 = {0, 17, 0x1, 0, 0};
   const SM4SignatureEntry f1 = {1, 18, 0x1, 0, 0};
   Translated t = Translate(s.Build(SignatureBlock({}, {}, {f0, f1})), SM4_STAGE_HS);
   ASSERT_TRUE(t.ok) << t.log;
   std::vector<std::string> decls = DeclLines(t.dump);
   // Only the SECTION lines are compared, which leaves the declarations inside the sections free
   // to change.
   std::string sections;
   for (const std::string &l : decls) {
      if (l.rfind("SECTION ", 0) == 0) {
         sections += l + "\n";
      }
   }
   EXPECT_EQ(sections, "SECTION HS_DECLS\nSECTION HS_FORK_PHASE\nSECTION HS_FORK_PHASE\n")
      << t.dump;
   std::vector<std::string> code = CodeLines(t.dump);
   ASSERT_GE(code.size(), 6u) << t.dump;
   EXPECT_EQ(code[0].rfind("MOV TEMP[3].x, IMM[", 0), 0u) << t.dump;
   EXPECT_EQ(code[1], "MOV OUT[0].x, TEMP[3].x");
   // The second phase starts at entry 3, after two moves and the end of the first. Its temporary
   // is TEMP[0] again and does not continue after the first phase's four.
   EXPECT_EQ(code[3].rfind("MOV TEMP[0].x, IMM[", 0), 0u) << t.dump;
   EXPECT_EQ(code[4], "MOV OUT[1].x, TEMP[0].x");
}

#endif /* QEL_DEBUG */

/*
 * An input register keeps one semantic index: a plain declaration and a
 * system value of another index in one register fail the translation.
 */
TEST_F(SM4Trans, InputRegisterOfTwoSemanticIndices)
{
   // A plain declaration takes its register number as semantic index, these system values index 0.
   // In register 2 that is 2 against 0 and fails; in register 0 both are 0 and agree. The masks
   // never overlap, so shared components cannot be the cause.
   const uint32 vertexId = 6, position = 1;
   const struct {
      const char *what;
      ProgramType type;
      uint32 stage;
      Words plain, system;
      bool ok;
   } cases[] = {
      {"vertex: a vertex id beside generic components", kVS, SM4_STAGE_VS,
       Dst(SM4_OPERAND_V, 0x7, {2}), Cat({Dst(SM4_OPERAND_V, 0x8, {2}), {vertexId}}), false},
      {"vertex: a vertex id in a register of its own", kVS, SM4_STAGE_VS,
       Dst(SM4_OPERAND_V, 0x7, {2}), Cat({Dst(SM4_OPERAND_V, 0x1, {3}), {vertexId}}), true},
      {"geometry: a position beside generic components", kGS, SM4_STAGE_GS,
       Dst(SM4_OPERAND_V, 0x3, {3, 1}), Cat({Dst(SM4_OPERAND_V, 0xc, {3, 1}), {position}}), false},
      {"geometry: a position in register 0 (index 0)", kGS, SM4_STAGE_GS,
       Dst(SM4_OPERAND_V, 0x3, {3, 0}), Cat({Dst(SM4_OPERAND_V, 0xc, {3, 0}), {position}}), true},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      Shader s(c.type, 4, 0);
      // A geometry program also needs its input primitive, output topology and vertex limit
      // declared.
      if (c.type == kGS) {
         s.I(SM4_OPCODE_DCL_INPUT_PRIMITIVE, {}, 3u << 11)
            .I(SM4_OPCODE_DCL_OUTPUT_TOPOLOGY, {}, 5u << 11)
            .I(SM4_OPCODE_DCL_MAX_OUTPUT_VERTEX_COUNT, {{3}});
      }
      s.I(SM4_OPCODE_DCL_INPUT, {c.plain})
         .I(c.type == kGS ? SM4_OPCODE_DCL_INPUT_SIV : SM4_OPCODE_DCL_INPUT_SGV, {c.system})
         .I(SM4_OPCODE_RET);
      // Translate reports a test failure of its own when the validator refuses a program, so an
      // expected false has to come from the translator.
      EXPECT_EQ(Translate(s.Build(), c.stage).ok, c.ok);
   }
}

/*
 * A geometry program's per-vertex inputs carry only values a vertex has: a
 * primitive id declared per vertex fails the translation (a primitive's id
 * is the scalar vPrim), a position does not.
 */
TEST_F(SM4Trans, PerVertexGeometryInputsOfPrimitiveValuesFail)
{
   // Both rows use the same register, mask and opcode; only the system value differs, so it alone
   // decides the result.
   const struct {
      const char *what;
      uint32 system;
      bool ok;
   } cases[] = {
      {"position", 1, true},
      {"primitive id", 7, false},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      Shader s(kGS, 4, 0);
      s.I(SM4_OPCODE_DCL_INPUT_PRIMITIVE, {}, 3u << 11)
         .I(SM4_OPCODE_DCL_OUTPUT_TOPOLOGY, {}, 5u << 11)
         .I(SM4_OPCODE_DCL_MAX_OUTPUT_VERTEX_COUNT, {{3}})
         .I(SM4_OPCODE_DCL_INPUT_SIV, {Cat({Dst(SM4_OPERAND_V, 0x1, {3, 0}), {c.system}})})
         .I(SM4_OPCODE_RET);
      EXPECT_EQ(Translate(s.Build(), SM4_STAGE_GS).ok, c.ok);
   }
}

/*
 * A subroutine that calls one defined before it: the emitter resolves a
 * label where it is defined, so the call could not reach it and the
 * translation fails rather than call instruction 0.
 */
TEST_F(SM4Trans, CallToAnEarlierSubroutineFails)
{
   // Here subroutine 0 calls 1, which is defined after it, so the label is still open when the
   // call is emitted.
   Shader forward(kVS, 5, 0);
   forward.I(SM4_OPCODE_CALL, {Label(0)})
      .I(SM4_OPCODE_RET)
      .I(SM4_OPCODE_LABEL, {Label(0)})
      .I(SM4_OPCODE_CALL, {Label(1)})
      .I(SM4_OPCODE_RET)
      .I(SM4_OPCODE_LABEL, {Label(1)})
      .I(SM4_OPCODE_RET);
   // Main calls only subroutine 1, a forward call, which leaves the call from 1 back to 0 as the
   // single one that cannot be resolved.
   Shader backward(kVS, 5, 0);
   backward.I(SM4_OPCODE_CALL, {Label(1)})
      .I(SM4_OPCODE_RET)
      .I(SM4_OPCODE_LABEL, {Label(0)})
      .I(SM4_OPCODE_RET)
      .I(SM4_OPCODE_LABEL, {Label(1)})
      .I(SM4_OPCODE_CALL, {Label(0)})
      .I(SM4_OPCODE_RET);
   EXPECT_TRUE(Translate(forward.Build(), SM4_STAGE_VS).ok);
   EXPECT_FALSE(Translate(backward.Build(), SM4_STAGE_VS).ok);
}

/* abort, debug_break and nop emit nothing: the same program as without them. */
TEST_F(SM4Trans, NoCodeOpcodes)
{
   Translated plain = Translate(VS({Inst(SM4_OPCODE_MOV, {kR0, kR0x})}), SM4_STAGE_VS);
   // One opcode stands before the mov and one after it, so neither place may leave a trace in the
   // words.
   Translated extra = Translate(VS({Inst(SM4_OPCODE_NOP), Inst(SM4_OPCODE_MOV, {kR0, kR0x}),
                                    Inst(SM4_OPCODE_DEBUG_BREAK)}),
                                SM4_STAGE_VS);
   ASSERT_TRUE(plain.ok && extra.ok) << plain.log << extra.log;
   EXPECT_EQ(plain.zngi, extra.zngi);
}

/*
 * Hand-made programs reach past what the parser admits, as a guest could
 * through a parser fault: each must fail the translation, never stop the
 * process, in every build.
 */
class SM4TransLimits : public SM4TransTest {
protected:
   // Appends a zeroed record with room for seven operands. The returned reference holds only until
   // the next Add, which may move the vector; the operand pointer stays good because a deque does
   // not move its elements when it grows at the end.
   SM4Instruction &Add(uint32 opcode)
   {
      insts.emplace_back();
      SM4Instruction &inst = insts.back();
      memset(&inst, 0, sizeof inst);
      inst.opcode = opcode;
      inst.operands = operands.emplace_back().data();
      return inst;
   }

   // Fills an operand as a register with a write mask and immediate indices. Clearing it first
   // leaves every index representation at 0, the immediate form.
   static void Register(SM4Operand *op, uint32 type, uint32 comps, std::initializer_list<uint32> idx,
                        uint32 mask = 0xf)
   {
      memset(op, 0, sizeof *op);
      op->type = type;
      op->numComponents = comps;
      op->selectionMode = SM4_SELECT_MASK;
      op->component[0] = mask;
      op->indexDim = uint32(idx.size());
      uint32 i = 0;
      for (uint32 v : idx) {
         op->index[i++].value = v;
      }
   }

   // Builds a declaration of one register; dst decides whether the operand counts as destination
   // or source. Callers set w0 through the returned record where the opcode needs a further value.
   SM4Instruction &Decl(uint32 opcode, uint32 type, std::initializer_list<uint32> idx,
                        bool dst = false, uint32 comps = SM4_COMPONENTS_0)
   {
      SM4Instruction &inst = Add(opcode);
      if (dst) {
         inst.numDst = 1;
         Register(&inst.operands[0], type, comps, idx);
      } else {
         inst.numSrc = 1;
         Register(&inst.operands[0], type, comps, idx);
      }
      return inst;
   }

   // Closes the program with a ret, translates it without validator or parser, and clears the
   // records so that the same test can build the next one. The data pointer is taken after the
   // last Add because that one may move the vector.
   Translated Run(uint32 stage)
   {
      Add(SM4_OPCODE_RET);
      SM4Program program = {};
      program.stage = stage;
      program.version = 50;
      program.instructions = insts.data();
      program.numInstructions = uint32(insts.size());
      Translated t = TranslateProgram(&program);
      // Only now may the records go: the program points into both containers while it is
      // translated.
      insts.clear();
      operands.clear();
      return t;
   }

   std::vector<SM4Instruction> insts;
   std::deque<std::array<SM4Operand, 7>> operands; /* each record's, at fixed places */
};

TEST_F(SM4TransLimits, SlotsAndRegisters)
{
   // Each index is out of range for its kind of register; the loop then tries one that fits, so a
   // refusal cannot stem from the rest of the record.
   const struct {
      const char *what;
      uint32 opcode, type, index, stage;
      bool dst;
      uint32 comps;
   } cases[] = {
      {"resource slot 128", SM4_OPCODE_DCL_RESOURCE_RAW, SM4_OPERAND_T, 128, SM4_STAGE_PS, false,
       SM4_COMPONENTS_0},
      {"UAV slot 64", SM4_OPCODE_DCL_UAV_RAW, SM4_OPERAND_U, 64, SM4_STAGE_CS, false,
       SM4_COMPONENTS_0},
      {"sampler slot 16", SM4_OPCODE_DCL_SAMPLER, SM4_OPERAND_S, 16, SM4_STAGE_PS, false,
       SM4_COMPONENTS_0},
      {"shared memory 8192", SM4_OPCODE_DCL_TGSM_RAW, SM4_OPERAND_G, 8192, SM4_STAGE_CS, false,
       SM4_COMPONENTS_0},
      {"input register 32", SM4_OPCODE_DCL_INPUT_PS, SM4_OPERAND_V, 32, SM4_STAGE_PS, true,
       SM4_COMPONENTS_4},
      {"output register 32", SM4_OPCODE_DCL_OUTPUT, SM4_OPERAND_O, 32, SM4_STAGE_VS, true,
       SM4_COMPONENTS_4},
      {"output register 128", SM4_OPCODE_DCL_OUTPUT, SM4_OPERAND_O, 128, SM4_STAGE_VS, true,
       SM4_COMPONENTS_4},
   };
   for (const auto &c : cases) {
      // The extra value has to be valid, or the second half would fail for the wrong reason: an
      // interpolation mode of 2 for pixel inputs, a size of 16 for shared memory.
      uint32 w0 = c.opcode == SM4_OPCODE_DCL_INPUT_PS ? 2 : (c.opcode == SM4_OPCODE_DCL_TGSM_RAW ? 16 : 0);
      Decl(c.opcode, c.type, {c.index}, c.dst, c.comps).w0 = w0;
      EXPECT_FALSE(Run(c.stage).ok) << c.what;
      /* The highest index that fits translates. */
      uint32 fits = c.type == SM4_OPERAND_O ? 31 : c.index - 1;
      // Most rows step down by one, such as 128 to 127. The output rows both use 31, since 127
      // would still be out of range.
      Decl(c.opcode, c.type, {fits}, c.dst, c.comps).w0 = w0;
      EXPECT_TRUE(Run(c.stage).ok) << c.what << ": " << fits << " fits";
   }
}

TEST_F(SM4TransLimits, Counts)
{
   /* 129 pending outputs. */
   for (uint32 i = 0; i < 129; i++) {
      // The register wraps at 32, so each one is valid by itself and only the number of
      // declarations can be refused.
      Decl(SM4_OPCODE_DCL_OUTPUT, SM4_OPERAND_O, {i % 32}, true, SM4_COMPONENTS_4);
   }
   EXPECT_FALSE(Run(SM4_STAGE_VS).ok) << "pending outputs";

   /* A thread group above 1024 invocations, and one of exactly 1024. */
   const uint32 groups[][4] = {{32, 32, 2, 0}, {1024, 2, 1, 0}, {32, 32, 1, 1}, {1, 1, 64, 1}};
   // The fourth value is the expected result. 32 x 32 x 2 and 1024 x 2 x 1 both make 2048 and
   // fail; 32 x 32 x 1 is exactly 1024 and passes.
   for (const auto &g : groups) {
      SM4Instruction &tg = Add(SM4_OPCODE_DCL_THREAD_GROUP);
      tg.w0 = g[0];
      tg.w1 = g[1];
      tg.w2 = g[2];
      EXPECT_EQ(Run(SM4_STAGE_CS).ok, g[3] != 0) << g[0] << "x" << g[1] << "x" << g[2];
   }

   /* More index ranges than the emitter keeps. */
   for (uint32 i = 0; i < 17; i++) {
      // The ranges start at registers 0 to 16, all below the output limit of 32, so it is their
      // number that fails.
      Decl(SM4_OPCODE_DCL_INDEX_RANGE, SM4_OPERAND_O, {i}, true, SM4_COMPONENTS_4).w0 = 1;
   }
   EXPECT_FALSE(Run(SM4_STAGE_VS).ok) << "index ranges";

   /* More distinct immediates than IMM registers. */
   for (uint32 i = 0; i < 4100; i++) {
      SM4Instruction &mov = Add(SM4_OPCODE_MOV);
      mov.numDst = 1;
      mov.numSrc = 1;
      Register(&mov.operands[0], SM4_OPERAND_R, SM4_COMPONENTS_4, {0});
      SM4Operand &imm = mov.operands[1];
      memset(&imm, 0, sizeof imm);
      imm.type = SM4_OPERAND_IMMEDIATE32;
      imm.numComponents = SM4_COMPONENTS_4;
      for (uint32 c = 0; c < 4; c++) {
         // No value occurs twice: mov 0 takes 1000000 to 1000003, mov 1 starts at 1000004. No two
         // movs can therefore share an immediate register.
         imm.imm32[c] = i * 4 + c + 1000000;
      }
   }
   SM4Instruction temps = {};
   temps.opcode = SM4_OPCODE_DCL_TEMPS;
   temps.w0 = 1;
   // The declaration of r0 has to stand before the movs that write it. Inserting at the front
   // moves the instruction records, but their operand pointers lead into the deque and stay valid.
   insts.insert(insts.begin(), temps);
   EXPECT_FALSE(Run(SM4_STAGE_VS).ok) << "immediates";
}

#ifdef QEL_DEBUG
/* A constant buffer larger than 4096 vectors is declared with 4096. */
TEST_F(SM4TransLimits, ConstantBufferAbove4096)
{
   // The second index is the size, 5000 vectors for buffer 2.
   Decl(SM4_OPCODE_DCL_CONSTANT_BUFFER, SM4_OPERAND_CB, {2, 5000}, false, SM4_COMPONENTS_4);
   Translated t = Run(SM4_STAGE_VS);
   ASSERT_TRUE(t.ok) << t.log;
   EXPECT_NE(t.dump.find("DCL CB[2][0..4095]\n"), std::string::npos) << t.dump;
}
#endif

/* A geometry program takes a patch only when its vertex count names a primitive. */
TEST_F(SM4TransLimits, GeometryPatchInputs)
{
   for (uint32 vertices = 1; vertices <= 32; vertices++) {
      // A patch of n control points is coded as 7 + n, from 8 for one point to 39 for 32.
      Add(SM4_OPCODE_DCL_INPUT_PRIMITIVE).w0 = 7 + vertices;
      // The counts that match a primitive are 1 point, 2 line, 3 triangle, 4 line with adjacency
      // and 6 triangle with adjacency; 5 and everything above 6 match none.
      bool expected = vertices <= 4 || vertices == 6;
      EXPECT_EQ(Run(SM4_STAGE_GS).ok, expected) << "patch" << vertices;
   }
}

} // namespace
