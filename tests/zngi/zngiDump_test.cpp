/*
 * The ZNGI text dump: whole programs against their expected text, the
 * indentation of blocks, immediate values, the signature lines and the
 * logging of long texts. The text exists in the debug build only; the
 * other builds keep the context's life cycle.
 */
#include "public/zngiDump.h"

#include "zngiTest.h"

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace zngitest;

// Compares the dump of small programs with the full expected text. Programs come from emitter
// calls closed by Finish, or from hand-written words where a test needs a bare header or bits the
// emitter does not set; Dump and DumpOf turn either into a string. Declarations are printed
// grouped by sort, so the expected lines often stand in another order than the calls. Other tests
// drive a ZNGIDumpContext directly, as the visitor of a whole walk or for a single token, and read
// its counters and text buffer.
class ZNGIDumpTest : public ZNGIFixture {};
using ZNGIDumpDeathTest = ZNGIDumpTest;

TEST_F(ZNGIDumpTest, ContextLifeCycle)
{
   // A context needs just the shader kind, not a program, so the end pointer stays null until a
   // walk.
   ZNGIDumpContext *ctx = ZNGIDump_CreateContext(ZNGI_KIND_GEOM);
   ASSERT_NE(ctx, nullptr);
   EXPECT_EQ(ctx->visitor.shaderKind, (uint32)ZNGI_KIND_GEOM);
   EXPECT_EQ(ctx->instructionNumber, 0u);
   EXPECT_EQ(ctx->indent, 0);
   EXPECT_EQ(ctx->visitor.end, nullptr);
#ifdef QEL_DEBUG
   EXPECT_NE(ctx->visitor.instruction, nullptr);
#else
   EXPECT_EQ(ctx->visitor.instruction, nullptr);
#endif
   ZNGIDump_DestroyContext(ctx);
   // Null is accepted, so callers need no check of their own.
   ZNGIDump_DestroyContext(nullptr);
}

#ifdef QEL_DEBUG

// The dump hands over a malloc'ed string that is copied and freed here. A null result is reported
// by EXPECT, as ASSERT cannot be used in a function that returns a value, and then reads as an
// empty string.
std::string
Dump(const Words &w, const ZNGIGuestSignature *sig = nullptr)
{
   char *text = ZNGIDump_ProgramEx(w.data(), sig);
   EXPECT_NE(text, nullptr);
   std::string s = text != nullptr ? text : "";
   free(text);
   return s;
}

// The tests make no further call on an emitter once it has gone through here.
std::string
DumpOf(ZNGIEmitter *e)
{
   return Dump(Finish(e));
}

// The mask shows as a suffix in the text: 0x3 gives .xy, while the full mask gives none.
ZNGIOperand
Reg(uint32 file, int32 index, uint32 mask = ZNGI_MASK_XYZW)
{
   ZNGIOperand op = ZNGIEmit_MakeRegister(file, index);
   op.mask = mask;
   return op;
}

TEST_F(ZNGIDumpTest, EmptyProgramIsItsKind)
{
   // The first word is the header length, 2, with the body length in the bits above it, so these
   // programs have a header and no tokens.
   EXPECT_EQ(Dump(Words{2, ZNGI_KIND_FRAG}), "FRAG\n");
   EXPECT_EQ(Dump(Words{2, ZNGI_KIND_COMP}), "COMP\n");
   EXPECT_EQ(ZNGIDump_ToString(NULL), nullptr);
   /* A walk that stops at once gives the text so far: none. */
   Words bad = {1, 0};
   EXPECT_EQ(Dump(bad), "");
}

TEST_F(ZNGIDumpDeathTest, KindOutsideTheTable)
{
   Words w = {2, 6};
   // The free takes the returned text in case the assertion does not fire.
   EXPECT_DEATH(free(ZNGIDump_ToString(w.data())), "ASSERT .*zngiDump.cpp");
}

TEST_F(ZNGIDumpTest, InputDeclarations)
{
   ZNGIEmitter *v = ZNGIEmit_Create(ZNGI_KIND_VERT);
   ZNGIEmit_DeclareVSInput(v, 0, ZNGI_SEM_GENERIC, 0, ZNGI_MASK_XYZW);
   ZNGIEmit_DeclareVSInput(v, 1, ZNGI_SEM_COLOR, 0, ZNGI_MASK_XYZW);
   // Mask bits x and z print as .xz. The semantic index is left out when it is 0, as for COLOR
   // above, except for GENERIC, which prints [0] too.
   ZNGIEmit_DeclareVSInput(v, 2, ZNGI_SEM_TANGENT, 2, ZNGI_MASK_X | ZNGI_MASK_Z);
   EXPECT_EQ(DumpOf(v), "VERT\n"
                        "DCL IN[0], GENERIC[0]\n"
                        "DCL IN[1], COLOR\n"
                        "DCL IN[2].xz, TANGENT[2]\n");

   ZNGIEmitter *f = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   // Pixel inputs are given no register: they are numbered in call order, here IN[0] and IN[1].
   ZNGIEmit_DeclarePSInput(f, ZNGI_SEM_GENERIC, 0, ZNGI_INTERP_LINEAR, ZNGI_MASK_XYZW);
   ZNGIEmit_DeclarePSInput(f, ZNGI_SEM_COLOR, 1, ZNGI_INTERP_PERSPECTIVE_SAMPLE, 0x3);
   ZNGIEmit_AllocTemps(f, 4);
   EXPECT_EQ(DumpOf(f), "FRAG\n"
                        "DCL IN[0], GENERIC[0], LINEAR\n"
                        "DCL IN[1].xy, COLOR[1], PERSPECTIVE_SAMPLE\n"
                        "DCL TEMP[0..3]\n");

   ZNGIEmitter *g = ZNGIEmit_Create(ZNGI_KIND_GEOM);
   // The last argument, 3, is the vertex dimension and prints before the register: IN[][3][1].
   ZNGIEmit_DeclareGSInput(g, 1, ZNGI_SEM_POSITION, 0, ZNGI_MASK_XYZW, 3);
   ZNGIEmit_SetGSInputPrimitive(g, ZNGI_PRIM_TRIANGLE);
   ZNGIEmit_SetGSOutputPrimitive(g, ZNGI_TOPO_TRIANGLE_STRIP, 2);
   ZNGIEmit_SetGSMaxOutputVertices(g, 4);
   ZNGIEmit_SetGSInstanceCount(g, 2);
   // Stream 2 is named on the output as well as on the topology property.
   ZNGIEmit_DeclareOutputAtEx(g, ZNGI_SEM_GENERIC, 0, 0, ZNGI_MASK_XYZW, 2);
   // Requested before the primitive id but printed after it: these inputs do not follow call
   // order.
   ZNGIEmit_GSInstanceIdInput(g);
   ZNGIEmit_PrimitiveIdInput(g);
   EXPECT_EQ(DumpOf(g), "GEOM\n"
                        "DCL IN[][3][1], POSITION\n"
                        "PROPERTY GS_INPUT_PRIMITIVE TRIANGLE\n"
                        "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_2\n"
                        "PROPERTY GS_MAX_OUTPUT_VERTICES 4\n"
                        "PROPERTY GS_INSTANCE_COUNT 2\n"
                        "DCL OUT[0], GENERIC[0], STREAM_2\n"
                        "DCL PRIMID[0]\n"
                        "DCL INPUT_GS_INSTANCE_ID[0]\n");
}

TEST_F(ZNGIDumpTest, ResourceDeclarations)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_COMP);
   ZNGIEmit_SetThreadGroupCount(e, 8, 4, 1);
   ZNGIEmit_ThreadIdInput(e, 0x7);
   ZNGIEmit_ThreadIdInGroupFlattenedInput(e);
   // Raw shared memory prints one size, the structured form below two numbers, 16 and 8.
   ZNGIEmit_DeclareTGSMRaw(e, 0, 256);
   ZNGIEmit_DeclareTGSMStructured(e, 1, 16, 8);
   // UAVs are declared ahead of the resources here, yet the text lists them last. Both flags set
   // gives GLC and OPC.
   ZNGIEmit_DeclareStructuredUAV(e, 0, 4, TRUE, TRUE);
   ZNGIEmit_DeclareTypedUAV(e, 1, ZNGI_RESDIM_2D, ZNGI_RET_FLOAT, FALSE);
   ZNGIEmit_DeclareRawUAV(e, 2, TRUE);
   // Raw and structured resources take no dimension or return type from the caller, and print
   // UNKNOWN and MIXED in their place.
   ZNGIEmit_DeclareRawResource(e, 2);
   ZNGIEmit_DeclareStructuredResource(e, 3, 8);
   // Four equal return types shrink to one FLOAT, and the sample count 4 stands before it.
   ZNGIEmit_DeclareTypedResource(e, 4, ZNGI_RESDIM_2DMS, ZNGI_RET_FLOAT, ZNGI_RET_FLOAT,
                                 ZNGI_RET_FLOAT, ZNGI_RET_FLOAT, 4);
   // One differing type is enough to print all four, and a sample count of 0 is left out.
   ZNGIEmit_DeclareTypedResource(e, 5, ZNGI_RESDIM_2D, ZNGI_RET_UINT, ZNGI_RET_UINT,
                                 ZNGI_RET_SINT, ZNGI_RET_FLOAT, 0);
   EXPECT_EQ(DumpOf(e), "COMP\n"
                        "PROPERTY THREAD_GROUP_COUNT 8, 4, 1\n"
                        "DCL INPUT_THREAD_ID[0].xyz\n"
                        "DCL INPUT_THREAD_ID_IN_GROUP_FLATTENED[0]\n"
                        "DCL THREAD_GROUP_SHARED_MEMORY[0], 256\n"
                        "DCL THREAD_GROUP_SHARED_MEMORY[1], 16, 8\n"
                        "DCL RES[2], RAW, UNKNOWN, MIXED\n"
                        "DCL RES[3], STRUCTURED, 8, UNKNOWN, MIXED\n"
                        "DCL RES[4], TYPED, 2DMS, 4, FLOAT\n"
                        "DCL RES[5], TYPED, 2D, UINT, UINT, SINT, FLOAT\n"
                        "DCL UAV[0], STRUCTURED, 4, GLC, OPC\n"
                        "DCL UAV[1], TYPED, 2D, FLOAT\n"
                        "DCL UAV[2], RAW, GLC\n");
}

TEST_F(ZNGIDumpTest, BuffersFunctionsAndSpecialRegisters)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIEmit_SetFSKind(e, 7);
   ZNGIEmit_DeclareSamplerEx(e, 0, TRUE);
   // A size of 4 becomes the inclusive range 0..3.
   ZNGIEmit_DeclareConstantBuffer(e, 1, 4);
   // A single element prints as [0] here, whereas the index range at the end of this program
   // prints its one element as [0..0].
   ZNGIEmit_DeclareIndexableTemp(e, 2, 1, 0x3);
   ZNGIEmit_DeclareFunctionBody(e, 4);
   uint32 bodies[2] = {10, 11};
   ZNGIEmit_DeclareFunctionTable(e, 6, 2, bodies);
   uint32 tables[1] = {6};
   // The leading 1 gives the _DI suffix, then 2, 5 and 9 fill the brackets; the 1 between 5 and 9
   // is the number of tables, read from the array. The next call has 0 tables, may pass NULL and
   // prints empty braces.
   ZNGIEmit_DeclareInterface(e, 1, 2, 5, 1, 9, tables);
   ZNGIEmit_DeclareInterface(e, 0, 3, 1, 0, 2, NULL);
   uint32 icb[8] = {1, 2, 3, 4, 5, 6, 7, 8};
   // The 8 words are printed as rows of four.
   ZNGIEmit_SetImmediateConstantBuffer(e, icb, 8);
   ZNGIEmit_PSSpecialOutput(e, ZNGI_FILE_OUTPUT_DEPTH_GREATER_EQUAL);
   ZNGIEmit_PSSpecialOutput(e, ZNGI_FILE_OUTPUT_COVERAGE_MASK);
   // Neighbouring constants merge into one range, so 2 and 3 give CONST[2..3], and 9, after a gap,
   // gets a line of its own.
   ZNGIEmit_ConstRegister(e, 2);
   ZNGIEmit_ConstRegister(e, 3);
   ZNGIEmit_ConstRegister(e, 9);
   ZNGIEmit_DeclareOutput(e, ZNGI_SEM_COLOR, 0, ZNGI_MASK_XYZW);
   ZNGIEmit_DeclareIndexRange2D(e, ZNGI_FILE_TEMPX, 0x3, 2, 0, 1);
   EXPECT_EQ(DumpOf(e), "FRAG\n"
                        "PROPERTY FS_KIND 7\n"
                        "DCL FUNCTION_BODY[4]\n"
                        "DCL FUNCTION_TABLE[6] = {10, 11}\n"
                        "DCL INTERFACE[2][5][9]_DI = {6}\n"
                        "DCL INTERFACE[3][1][2] = {}\n"
                        "DCL OUT[0], COLOR\n"
                        "DCL CONST[2..3]\n"
                        "DCL CONST[9]\n"
                        "DCL CB[1][0..3]\n"
                        "DCL TEMPX[2][0].xy\n"
                        "IMM ARRAY32 {\n"
                        " {1, 2, 3, 4}\n"
                        " {5, 6, 7, 8} }\n"
                        "DCL SAMP[0], COMPARISON\n"
                        "DCL OUTPUT_DEPTH_GREATER_EQUAL[0]\n"
                        "DCL OUTPUT_COVERAGE_MASK[0]\n"
                        "PROPERTY INDEX_RANGE TEMPX[2][0..0].xy\n");
}

TEST_F(ZNGIDumpTest, HullSectionsAndProperties)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_HULL);
   // The declarations that follow belong to the section opened last, so the order of the phase
   // calls decides where they are printed.
   ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_DECLS);
   ZNGIEmit_DeclareInputControlPoint(e, 3, 0, 0xF);
   ZNGIEmit_SetInputControlPointCount(e, 3);
   // A value without a name is printed as its number instead of failing.
   ZNGIEmit_SetTessDomain(e, 7); /* outside the name table */
   ZNGIEmit_SetTessPartitioning(e, ZNGI_PART_FRACTIONAL_ODD);
   ZNGIEmit_SetTessOutputPrimitive(e, ZNGI_TESSOUT_TRIANGLE_CW);
   // Given as a float and printed as one, which for 64.0 shows no decimals.
   ZNGIEmit_SetHSMaxTessFactor(e, 64.0f);
   // Start 0 and count 3 give IN[0..2].
   ZNGIEmit_DeclareIndexRange(e, ZNGI_FILE_IN, 0xF, 0, 3);
   ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_FORK_PHASE);
   // Within a section the text has its own order too: the patch constant comes first though it is
   // declared after this count.
   ZNGIEmit_SetHSForkInstanceCount(e, 3);
   ZNGIEmit_ForkInstanceIdInput(e);
   ZNGIEmit_DeclarePatchConstantReg(e, 1, 0x1);
   ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR, 0, 0, 0x1);
   EXPECT_EQ(DumpOf(e), "HULL\n"
                        "SECTION HS_DECLS\n"
                        "DCL INPUT_CONTROL_POINT[3][0], GENERIC[0]\n"
                        "PROPERTY INPUT_CONTROL_POINT_COUNT 3\n"
                        "PROPERTY TESS_DOMAIN 7\n"
                        "PROPERTY TESS_PARTITIONING FRACTIONAL_ODD\n"
                        "PROPERTY TESS_OUTPUT_PRIMITIVE TRIANGLE_CW\n"
                        "PROPERTY HS_MAX_TESS_FACTOR 64\n"
                        "PROPERTY INDEX_RANGE IN[0..2]\n"
                        "SECTION HS_FORK_PHASE\n"
                        "DCL INPUT_PATCH_CONSTANT[1].x\n"
                        "PROPERTY HS_FORK_INSTANCE_COUNT 3\n"
                        "DCL OUT[0].x, FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR\n"
                        "DCL INPUT_FORK_INSTANCE_ID[0]\n");
}

TEST_F(ZNGIDumpTest, FormatOnlyBitsAndPropertiesOfRawWords)
{
   /* INVARIANT and CYLWRAP belong to the format, not to the emitter. */
   Words w = {2, ZNGI_KIND_FRAG,
              ZNGI_TOKEN_DCL | ZNGI_FILE_IN << 10 | 0xFu << 16 | ZNGI_INTERP_CONSTANT << 20 |
                 ZNGI_DCL_INVARIANT | 0x5u << 28,
              3u | 3u << 16,
              ZNGI_TOKEN_PROPERTY | 2u << 3 | ZNGI_PROP_GS_INPUT_PRIMITIVE << 11, ZNGI_PRIM_PATCH_32,
              ZNGI_TOKEN_PROPERTY | 2u << 3 | ZNGI_PROP_GS_MAX_OUTPUT_VERTICES << 11, 0xFFFFFFFFu,
              ZNGI_TOKEN_SECTION | 9u << 3};
   // The body length goes above the low byte: 9 words less the 2 of the header give 7, so the word
   // becomes 0x702. Without it the program would count as empty.
   w[0] = 2u | (uint32)(w.size() - 2) << 8;
   // The wrap bits 0x5 are x and z, hence CYLWRAP_XZ. The first and last register are both 3, so
   // no range is shown. The vertex count is printed as signed, which turns 0xFFFFFFFF into -1, and
   // section 9 has no name and stays a number.
   EXPECT_EQ(Dump(w), "FRAG\n"
                      "DCL IN[3], CONSTANT, INVARIANT, CYLWRAP_XZ\n"
                      "PROPERTY GS_INPUT_PRIMITIVE PATCH_32\n"
                      "PROPERTY GS_MAX_OUTPUT_VERTICES -1\n"
                      "SECTION 9\n");
}

TEST_F(ZNGIDumpTest, ImmediateValues)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   uint32 nanBits = 2143289344u;
   float nan;
   // Copying the bits fixes the exact NaN, 0x7FC00000, because the text shows the bit pattern in
   // decimal next to the word NaN.
   memcpy(&nan, &nanBits, sizeof nan);
   ZNGIEmit_ImmFloat4(e, 1.0f, 0.5f, nan, 2.0f);
   // The text says Inf without a sign; just the bits, 0xFF800000 or 4286578688, tell that it is
   // negative. This value and the next one share a block, as the first block is already full.
   ZNGIEmit_ImmFloat1(e, -std::numeric_limits<float>::infinity());
   // Floats get nine significant digits, enough to read back the same value, so 1e-10f shows as
   // 1.00000001e-10. Doubles get 17, which makes 0.1 below end in 01.
   ZNGIEmit_ImmFloat1(e, 1e-10f);
   int32 minusOne = -1;
   ZNGIEmit_ImmInt(e, 1, &minusOne);
   uint32 seven = 7;
   ZNGIEmit_MakeImmOperand(e, &seven, 1, ZNGI_IMM_UINT32, TRUE);
   // Unused components print as false in a BOOL block and as 0 in the others.
   ZNGIEmit_ImmBool(e, TRUE);
   ZNGIEmit_ImmDouble(e, 1.5, 0.1);
   EXPECT_EQ(DumpOf(e), "FRAG\n"
                        "IMM FLT32 {1, 0.5, NaN(2143289344u), 2}\n"
                        "IMM FLT32 {Inf(4286578688u), 1.00000001e-10, 0, 0}\n"
                        "IMM INT32 {-1, 0, 0, 0}\n"
                        "IMM UINT32 {7, 0, 0, 0}\n"
                        "IMM BOOL {true, false, false, false}\n"
                        "IMM DOUBLE {1.5, 0.10000000000000001}\n");
}

TEST_F(ZNGIDumpTest, MadLine)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIOperand imm = ZNGIEmit_ImmFloat4(e, 1.0f, 2.0f, 3.0f, 4.0f);
   ZNGIOperand dst = Reg(ZNGI_FILE_TEMP, 1, 0x3);
   dst.saturate = 1;
   // Component repeats x into .xxxx, Negate adds the minus and Abs the bars. CONST[3] keeps its
   // natural order and so prints no swizzle, while 0, 1, 0, 0 prints as .xyxx.
   ZNGIEmit_MAD(e, dst, ZNGIEmit_Negate(ZNGIEmit_Component(Reg(ZNGI_FILE_TEMP, 0), 0)),
                ZNGIEmit_Abs(Reg(ZNGI_FILE_CONST, 3)), ZNGIEmit_Swizzle(imm, 0, 1, 0, 0));
   EXPECT_EQ(DumpOf(e), "FRAG\n"
                        "IMM FLT32 {1, 2, 3, 4}\n"
                        "  0: MAD_SAT TEMP[1].xy, -TEMP[0].xxxx, |CONST[3]|, IMM[0].xyxx\n");
}

/* IF ... ELSE, a loop, a call and a subroutine; returns the words. */
Words
FlowProgram()
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_VERT);
   ZNGIOperand cond = ZNGIEmit_Component(Reg(ZNGI_FILE_TEMP, 0), 0);
   ZNGIEmit_Instruction(e, ZNGI_OP_IF, 0, NULL, 1, &cond, ZNGIInstrExtra{});
   ZNGIOperand rel = Reg(ZNGI_FILE_CONST, 3);
   // A relative index: component 1 of TEMP[2] is added to the operand's own index 3, giving
   // CONST[TEMP[2].y+3].
   rel.rel0Reg = ZNGIEMIT_REL_REG(ZNGI_FILE_TEMP, 1);
   rel.rel0Flags = ZNGIEMIT_REL_FLAGS(1);
   rel.rel0Index = 2;
   ZNGIEmit_MOV(e, Reg(ZNGI_FILE_TEMP, 1), rel);
   ZNGIEmit_Instruction(e, ZNGI_OP_ELSE, 0, NULL, 0, NULL, ZNGIInstrExtra{});
   ZNGIEmit_Instruction(e, ZNGI_OP_BGNLOOP, 0, NULL, 0, NULL, ZNGIInstrExtra{});
   ZNGIOperand brk = cond;
   // With select the operand prints one component, .x, where the IF above prints .xxxx; test turns
   // the name into BREAKC_NZ.
   brk.select = 1;
   brk.test = 1;
   ZNGIEmit_Instruction(e, ZNGI_OP_BREAKC, 0, NULL, 1, &brk, ZNGIInstrExtra{});
   ZNGIEmit_Instruction(e, ZNGI_OP_ENDLOOP, 0, NULL, 0, NULL, ZNGIInstrExtra{});
   ZNGIEmit_ENDIF(e);
   uint32 pos = ZNGIEmit_BeginInstruction(e, ZNGI_OP_CAL, FALSE, FALSE, 0, 0, ZNGIInstrExtra{});
   // Label 5 is not defined yet; the call is resolved later and prints the target's instruction
   // number, 9. The operand has to be added before the instruction is ended.
   ZNGIEmit_AddLabelOperand(e, pos, 5);
   ZNGIEmit_EndInstruction(e, pos);
   EmitRet(e);
   // Defined right before BGNSUB, so that the label stands for that instruction. The subroutine's
   // own 5 becomes an immediate, which is why an IMM INT32 block heads the text.
   ZNGIEmit_DefineLabel(e, 5);
   ZNGIEmit_BeginSubroutine(e, FALSE, 5);
   ZNGIEmit_ENDSUB(e);
   return Finish(e);
}

TEST_F(ZNGIDumpTest, BlocksAreIndented)
{
   // A block indents its body by two spaces. ELSE steps back to the level of its IF and then
   // indents again, and the closing instructions step back before they print. Numbers are padded
   // to three places, as in the line for 10.
   EXPECT_EQ(Dump(FlowProgram()), "VERT\n"
                                  "IMM INT32 {5, 0, 0, 0}\n"
                                  "  0: IF TEMP[0].xxxx\n"
                                  "  1:   MOV TEMP[1], CONST[TEMP[2].y+3]\n"
                                  "  2: ELSE\n"
                                  "  3:   BGNLOOP\n"
                                  "  4:     BREAKC_NZ TEMP[0].x\n"
                                  "  5:   ENDLOOP\n"
                                  "  6: ENDIF\n"
                                  "  7: CAL :9\n"
                                  "  8: RET\n"
                                  "  9: BGNSUB IMM[0].xxxx\n"
                                  " 10: ENDSUB\n");
}

TEST_F(ZNGIDumpTest, ContextOfTheTranslatorCountsBlocks)
{
   Words w = FlowProgram();
   ZNGIDumpContext *ctx = ZNGIDump_CreateContext(ZNGI_KIND_VERT);
   EXPECT_TRUE(ZNGIIterate_Program(w.data(), &ctx->visitor));
   // This counter keeps its value once the blocks are closed, while indent is back at 0.
   EXPECT_EQ(ctx->blockCount, 9) << "IF, ELSE and BGNLOOP";
   // The last instruction is number 10, so the context ends at the number the next one would get.
   EXPECT_EQ(ctx->instructionNumber, 11u);
   EXPECT_EQ(ctx->indent, 0);
   ASSERT_NE(ctx->text.data, nullptr);
   EXPECT_EQ(std::string(ctx->text.data, ctx->text.size).substr(0, 5), "VERT\n");

   /* Single tokens, as the translator prints them. */
   ZNGIDumpContext *one = ZNGIDump_CreateContext(ZNGI_KIND_VERT);
   ZNGIParser p;
   // The parser walks the same words on its own; two steps lead past the immediate block to the
   // IF.
   ASSERT_TRUE(ZNGIParse_Begin(&p, w.data()));
   ZNGIParse_NextToken(&p); /* the IMM block */
   ZNGIParse_NextToken(&p); /* IF */
   // Printing a token without a walk gives no VERT line first, and the new context starts its
   // numbering at 0.
   ZNGIDump_Instruction(&one->visitor, &p.token);
   EXPECT_EQ(std::string(one->text.data, one->text.size), "  0: IF TEMP[0].xxxx\n");
   ZNGIDump_DestroyContext(one);
   ZNGIDump_DestroyContext(ctx);
}

TEST_F(ZNGIDumpTest, OperandForms)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIOperand coord = ZNGIEmit_ImmFloat1(e, 0.5f);
   // The four equal return types, written as 4, come out as a single FLOAT.
   ZNGIOperand res = ZNGIEmit_DeclareTypedResource(e, 0, ZNGI_RESDIM_2D, 4, 4, 4, 4, 0);
   ZNGIOperand samp = ZNGIEmit_DeclareSampler(e, 0);
   ZNGIOperand depth = ZNGIEmit_PSSpecialOutput(e, ZNGI_FILE_OUTDEPTH);

   ZNGIOperand t0 = Reg(ZNGI_FILE_TEMP, 0);
   ZNGIOperand src[3] = {coord, res, samp};
   ZNGIInstrExtra extra{};
   // Three signed 4-bit offsets, lowest first: 0x0F1 splits into 1, F and 0, and F reads as -1,
   // giving (1,-1,0).
   extra.offsets = 0x0F1;
   // The has fields say that the values beside them are present; the text then lists the dimension
   // and the four return types after the operands.
   extra.hasResourceDim = 1;
   extra.resourceDim = ZNGI_RESDIM_2D;
   extra.hasReturnTypes = 1;
   extra.returnTypeX = ZNGI_RET_FLOAT;
   extra.returnTypeY = ZNGI_RET_UINT;
   extra.returnTypeZ = ZNGI_RET_SINT;
   extra.returnTypeW = ZNGI_RET_UNORM;
   ZNGIEmit_Instruction(e, ZNGI_OP_SAMPLE, 1, &t0, 3, src, extra);

   // With no test set the name ends in _Z, the counterpart of the _NZ in FlowProgram.
   ZNGIEmit_DISCARDC(e, ZNGIEmit_Component(t0, 0));

   ZNGIInstrExtra sync{};
   sync.hasSync = 1;
   sync.sync = ZNGI_SYNC_UGLOBAL | ZNGI_SYNC_T;
   ZNGIEmit_Instruction(e, ZNGI_OP_SYNC, 0, NULL, 0, NULL, sync);

   ZNGIOperand cb = Reg(ZNGI_FILE_CB, 7);
   // The second index is printed first: CB[TEMP[0].x][7]. Its constant part is 0 and is left out,
   // so the relative register stands alone.
   cb.indexDims = 2;
   cb.index1 = 0;
   cb.rel1Reg = ZNGIEMIT_REL_REG(ZNGI_FILE_TEMP, 0);
   cb.rel1Flags = ZNGIEMIT_REL_FLAGS(1);
   cb = ZNGIEmit_Negate(ZNGIEmit_Abs(ZNGIEmit_Component(cb, 2)));
   cb.select = 1;
   ZNGIEmit_MOV(e, Reg(ZNGI_FILE_TEMP, 1, ZNGI_MASK_W), cb);

   // A negative index prints as -2 with no plus sign. The relative register is itself
   // two-dimensional, so its second index, 3, comes before 5: TEMPX[3][5].y.
   ZNGIOperand c = Reg(ZNGI_FILE_CONST, -2);
   c.rel0Reg = ZNGIEMIT_REL_REG(ZNGI_FILE_TEMPX, 1);
   c.rel0Flags = ZNGIEMIT_REL_FLAGS(2);
   c.rel0Index = 5;
   c.rel0Index2 = 3;
   ZNGIEmit_MOV(e, Reg(ZNGI_FILE_TEMP, 1), c);

   depth.saturate = 1;
   ZNGIEmit_MOV(e, depth, coord);

   ZNGIEmit_DefineLabel(e, 3);
   // TRUE makes this a function body in the text. Its number 3 is an integer and cannot join the
   // float block, so it lands in IMM[1].
   ZNGIEmit_BeginSubroutine(e, TRUE, 3);
   ZNGIEmit_ENDSUB(e);

   EXPECT_EQ(DumpOf(e),
             "FRAG\n"
             "IMM FLT32 {0.5, 0, 0, 0}\n"
             "IMM INT32 {3, 0, 0, 0}\n"
             "DCL SAMP[0]\n"
             "DCL RES[0], TYPED, 2D, FLOAT\n"
             "DCL OUTDEPTH[0]\n"
             "  0: SAMPLE TEMP[0], IMM[0].xxxx, RES[0], SAMP[0], (1,-1,0), 2D, FLOAT, UINT, SINT, "
             "UNORM\n"
             "  1: DISCARDC_Z TEMP[0].xxxx\n"
             "  2: SYNC_UGLOBAL_T\n"
             "  3: MOV TEMP[1].w, -|CB[TEMP[0].x][7].z|\n"
             "  4: MOV TEMP[1], CONST[TEMPX[3][5].y-2]\n"
             "  5: MOV_SAT OUTDEPTH[0].x, IMM[0].xxxx\n"
             "  6: BGNSUB_FUNCTION_BODY IMM[1]\n"
             "  7: ENDSUB\n");
}

TEST_F(ZNGIDumpTest, SignatureLines)
{
   // The fields used are register, semantic and mask. Semantic 1 prints POSITION, 0 prints no
   // name, and 99, outside the names, prints as a number. The missing register shows as its
   // unsigned value, 4294967295.
   const SM4SignatureEntry in[2] = {{0, 1, 0xF, 3, 0}, {1, 0, 0x3, 3, 0}};
   const SM4SignatureEntry pc[1] = {{0, 20, 0x1, 3, 0}};
   const SM4SignatureEntry out[2] = {{2, 0, 0x1, 3, 0}, {SM4_SIGNATURE_NO_REGISTER, 99, 0x1, 1, 0}};
   // Counts and pointers both run input, output, patch constant, so the 1 belongs to pc; the text
   // puts the PC lines before OUT.
   ZNGIGuestSignature sig = {2, 2, 1, in, out, pc};
   EXPECT_EQ(Dump(Words{2, ZNGI_KIND_HULL}, &sig), "HULL\n"
                                                   "SIG IN[0], POSITION\n"
                                                   "SIG IN[1].xy\n"
                                                   "SIG PC[0].x, FINAL_TRI_INSIDE_TESSFACTOR\n"
                                                   "SIG OUT[2].x\n"
                                                   "SIG OUT[4294967295].x, 99\n");
}

/* Collects every log record separately. */
std::vector<std::string> gRecords;

// Keeps a copy of the message, so the checks can read it after the logging call has returned.
void
CollectRecord(const LogRecord *, const char *message)
{
   gRecords.push_back(message);
}

TEST_F(ZNGIDumpTest, LongTextsAreLoggedLineByLine)
{
   // The checks read gRecords straight after a logging call, so records must arrive before that
   // call returns.
   LogOutput *out = Log_NewCustomOutputEx("zngiDumpTest", CollectRecord, LOG_OUTPUT_FLAG_SYNC);
   ASSERT_TRUE(Log_AddOutput(out));

   gRecords.clear();
   ZNGIDump_LogText("FRAG\n  0: RET\n");
   // A text that fits the log's line limit stays one record, newlines included.
   EXPECT_EQ(gRecords, (std::vector<std::string>{"FRAG\n  0: RET\n"}));

   std::string line(63, 'a');
   line += "\n";
   std::string text;
   // Adds 64-byte lines until the text just passes the limit: a limit of 100 would take two lines,
   // 128 bytes.
   while (text.size() <= Log_MaxLineLength()) {
      text += line;
   }
   text += "tail";
   gRecords.clear();
   ZNGIDump_LogText(text.c_str());
   // The division drops the four bytes of the tail: 132 / 64 is 2. The tail is the extra record
   // expected below, without a newline.
   size_t lines = text.size() / line.size();
   ASSERT_EQ(gRecords.size(), lines + 1);
   EXPECT_EQ(gRecords.front(), line);
   EXPECT_EQ(gRecords[lines - 1], line);
   EXPECT_EQ(gRecords.back(), "tail");

   gRecords.clear();
   ZNGIDump_Log(Words{2, ZNGI_KIND_GEOM}.data());
   EXPECT_EQ(gRecords, (std::vector<std::string>{"GEOM\n"}));
   Log_FreeOutput(out);
}

TEST_F(ZNGIDumpTest, PiecesAreCutAt256Bytes)
{
   ZNGIDumpContext *ctx = ZNGIDump_CreateContext(ZNGI_KIND_FRAG);
   std::string longName(400, 'n');
   ZNGIDump_Printf(ctx, "%s", longName.c_str());
   // The formatted piece is cut to 255 characters, leaving one byte of the 256 for the terminator.
   EXPECT_EQ(ctx->text.size, 255u);
   ZNGIDump_Append(ctx, longName.c_str()); /* whole strings are not cut */
   // 255 bytes from before plus the full 400.
   EXPECT_EQ(ctx->text.size, 655u);
   const char *const names[2] = {"A", "B"};
   ZNGIDump_AppendName(ctx, 1, names, 2);
   // Index 2 is past the two names, so the number itself is appended.
   ZNGIDump_AppendName(ctx, 2, names, 2);
   ZNGIDump_Mask(ctx, 0);
   ZNGIDump_Mask(ctx, 0xA);
   // After the first 655 bytes come the name B, the number 2, a bare dot for the empty mask, and
   // .yw for 0xA, which has bits 1 and 3 set.
   EXPECT_EQ(std::string(ctx->text.data, ctx->text.size).substr(655), "B2..yw");
   ZNGIDump_DestroyContext(ctx);
}

#endif /* QEL_DEBUG */

}  // namespace
