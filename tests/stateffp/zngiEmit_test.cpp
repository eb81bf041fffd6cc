/*
 * The ZNGI emitter: program words, immediates, temporaries, instruction
 * and operand encoding, labels, the finish and its signature export.
 */
#include "tests/zngi/zngiTest.h"

#include <map>
#include <set>

namespace {

using namespace zngitest;

// Drives the ZNGI emitter through its public calls and compares the finished program with exact
// words or decoded tokens. A typical test creates an emitter for one program kind, builds
// operands, emits declarations or instructions, then passes the emitter to Finish and splits the
// returned words by token kind. Operands are plain values that tests may edit field by field,
// while immediates, temporaries, labels and the hull phase are state held in the emitter, so the
// order of calls decides the register numbers and instruction indices expected. Death tests cover
// the rejected calls, and those that rely on ASSERT are compiled in under ASSERT_ENABLED.
class ZNGIEmitTest : public ZNGIFixture {};
using ZNGIEmitDeathTest = ZNGIEmitTest;

ZNGIOperand
Reg(uint32 file, int32 index, uint32 mask = ZNGI_MASK_XYZW)
{
   // The mask matters when the operand is used as a destination; tests that build a source leave
   // it at the full default and rely on the swizzle instead.
   ZNGIOperand op = ZNGIEmit_MakeRegister(file, index);
   op.mask = mask;
   return op;
}

/* The last instruction token's words (the code is written last). */
Words
LastInstruction(const Words &w)
{
   // A non-void function cannot use the ASSERT_ macros of googletest, so an empty token list is
   // recorded as a failure here and the helper carries on.
   std::vector<Tok> instr = TokensOfKind(w, ZNGI_TOKEN_INSTRUCTION);
   EXPECT_FALSE(instr.empty());
   // Returning an empty Words avoids calling back() on an empty vector; the size check in the
   // caller then fails cleanly instead of crashing.
   return instr.empty() ? Words{} : TokenWords(w, instr.back());
}

TEST_F(ZNGIEmitTest, EmptyProgramOfEveryKindIsTwoWords)
{
   for (uint32 kind = 0; kind < ZNGI_NUM_KINDS; kind++) {
      // With nothing declared or emitted, the first word is just the header size of 2 with a body
      // count of 0 above it, so no token may be written on the emitter's own initiative for any
      // kind.
      Words w = Finish(ZNGIEmit_Create(kind));
      EXPECT_EQ(w, (Words{2, kind})) << "kind " << kind;
   }
}

TEST_F(ZNGIEmitTest, HeaderCountsBodyWords)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_VERT);
   ZNGIEmit_DeclareVSInput(e, 0, ZNGI_SEM_POSITION, 0, ZNGI_MASK_XYZW);
   ZNGIEmit_END(e);
   Words w = Finish(e);
   /* DCL IN (3 words) and END (1 word). */
   ASSERT_EQ(w.size(), 6u);
   // The low byte holds the header size and the body count starts at bit 8. Here the body is 3 + 1
   // = 4 words, and the header's own 2 words are not part of that count.
   EXPECT_EQ(w[0], 2u | 4u << 8);
   EXPECT_EQ(w[1], (uint32)ZNGI_KIND_VERT);
   // An instruction word carries the token kind in its low three bits, the token length from bit 3
   // and the opcode from bit 11. END has no operands, so its length is 1.
   EXPECT_EQ(w[5], (uint32)(ZNGI_TOKEN_INSTRUCTION | 1u << 3 | ZNGI_OP_END << 11));
}

/*
 * Immediates.
 */

TEST_F(ZNGIEmitTest, ImmediatesShareARegisterUntilFlushed)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIOperand a = ZNGIEmit_ImmFloat1(e, 1.0f);
   float pair[2] = {1.0f, 2.0f};
   // 1.0 is found in slot 0 and 2.0 is appended in slot 1, giving xy. The two components that were
   // not requested fall back to slot 0.
   ZNGIOperand b = ZNGIEmit_ImmFloat(e, 2, pair);
   EXPECT_EQ(a.file, (uint32)ZNGI_FILE_IMM);
   EXPECT_EQ(a.index0, 0);
   EXPECT_EQ(a.swizzle, ZNGI_SWIZZLE(0, 0, 0, 0)) << "xxxx";
   EXPECT_EQ(b.index0, 0);
   EXPECT_EQ(b.swizzle, ZNGI_SWIZZLE(0, 1, 0, 0)) << "xyxx";

   /* Repeated values inside one request reuse their slot. */
   ZNGIOperand c = ZNGIEmit_ImmFloat4(e, 2.0f, 2.0f, 1.0f, 3.0f);
   // 2.0 and 1.0 already sit in slots 1 and 0, so 3.0 is the one value added, in slot 2. The
   // swizzle follows the order of the request, not the order of storage.
   EXPECT_EQ(c.index0, 0);
   EXPECT_EQ(c.swizzle, ZNGI_SWIZZLE(1, 1, 0, 2));
   /* The fourth slot takes the one new value. */
   ZNGIOperand d = ZNGIEmit_ImmFloat4(e, 1.0f, 2.0f, 3.0f, 4.0f);
   EXPECT_EQ(d.index0, 0);
   EXPECT_EQ(d.swizzle, ZNGI_SWIZZLE(0, 1, 2, 3));
   /* Register 0 is full: a fifth value opens register 1. */
   ZNGIOperand two = ZNGIEmit_ImmFloat1(e, 2.0f); /* found, nothing added */
   EXPECT_EQ(two.index0, 0);
   EXPECT_EQ(two.swizzle, ZNGI_SWIZZLE(1, 1, 1, 1));
   // One operand can name just one register, so a request is never split. 4.0 and 1.0 exist in
   // register 0, but 5.0 does not fit there, so all the distinct values go to register 1 as 4, 5,
   // 1, and the repeated 1.0 reads slot 2 twice.
   ZNGIOperand g = ZNGIEmit_ImmFloat4(e, 4.0f, 5.0f, 1.0f, 1.0f);
   EXPECT_EQ(g.index0, 1);
   EXPECT_EQ(g.swizzle, ZNGI_SWIZZLE(0, 1, 2, 2));
   // Opening register 1 does not close register 0 to lookups: 3.0 is still found in its slot 2.
   ZNGIOperand again = ZNGIEmit_ImmFloat1(e, 3.0f);
   EXPECT_EQ(again.index0, 0);
   EXPECT_EQ(again.swizzle, ZNGI_SWIZZLE(2, 2, 2, 2));

   Words w = Finish(e);
   std::vector<Tok> imm = TokensOfKind(w, ZNGI_TOKEN_IMM);
   ASSERT_EQ(imm.size(), 2u);
   // Each immediate token is one head word plus four value words, hence the length of 5. Slots
   // that were never filled are written as 0, as the last word of register 1 shows.
   EXPECT_EQ(TokenWords(w, imm[0]), (Words{ZNGI_TOKEN_IMM | 5u << 3, FloatBits(1.0f),
                                           FloatBits(2.0f), FloatBits(3.0f), FloatBits(4.0f)}));
   EXPECT_EQ(TokenWords(w, imm[1]), (Words{ZNGI_TOKEN_IMM | 5u << 3, FloatBits(4.0f),
                                           FloatBits(5.0f), FloatBits(1.0f), 0}));
}

// The register numbers below depend on the order of these calls, because each request that cannot
// share takes the next free register, whatever its type.
TEST_F(ZNGIEmitTest, ImmediateTypesKeepApart)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   int32 zero = 0;
   ZNGIOperand f0 = ZNGIEmit_ImmFloat1(e, 0.0f);
   ZNGIOperand i0 = ZNGIEmit_ImmInt(e, 1, &zero);
   ZNGIOperand t1 = ZNGIEmit_ImmBool(e, TRUE);
   ZNGIOperand t0 = ZNGIEmit_ImmBool(e, FALSE);
   // Any nonzero value is stored as 1, which is why 42 matches the register made for TRUE.
   ZNGIOperand t2 = ZNGIEmit_ImmBool(e, 42);
   ZNGIOperand d1 = ZNGIEmit_ImmDouble(e, 1.5, -2.0);
   ZNGIOperand d2 = ZNGIEmit_ImmDouble(e, 1.5, -2.0);
   EXPECT_EQ(f0.index0, 0);
   EXPECT_EQ(i0.index0, 1) << "FLT32 0.0 and INT32 0 are different registers";
   EXPECT_EQ(t1.index0, 2);
   EXPECT_EQ(t0.index0, 3) << "a BOOL register has one slot";
   EXPECT_EQ(t2.index0, 2) << "a second true reuses the first";
   EXPECT_EQ(d1.index0, 4);
   // Both requests hold the same pair of values, yet each gets its own register. The pair fills
   // all four slots, two words per double.
   EXPECT_EQ(d2.index0, 5) << "doubles are never shared";
   EXPECT_EQ(d1.swizzle, ZNGI_SWIZZLE(0, 1, 2, 3));

   Words w = Finish(e);
   std::vector<Tok> imm = TokensOfKind(w, ZNGI_TOKEN_IMM);
   ASSERT_EQ(imm.size(), 6u);
   const uint32 types[6] = {ZNGI_IMM_FLT32, ZNGI_IMM_INT32, ZNGI_IMM_BOOL,
                            ZNGI_IMM_BOOL,  ZNGI_IMM_DOUBLE, ZNGI_IMM_DOUBLE};
   for (uint32 i = 0; i < 6; i++) {
      EXPECT_EQ(ZNGI_IMM_TYPE(imm[i].token.word0), types[i]) << i;
      // The token keeps its four value words for every type, so a BOOL register takes as much
      // program space as a full float one although it has one usable slot.
      EXPECT_EQ(imm[i].token.imm.valueCount, 4u);
   }
   EXPECT_EQ(TokenWords(w, imm[2])[1], 1u);
   EXPECT_EQ(TokenWords(w, imm[3])[1], 0u);
   double x = 1.5, y = -2.0;
   uint64 xb, yb;
   // The bits are copied with memcpy because reading a double through an integer pointer would
   // break the aliasing rules. The expected token has the low half of each double before the high
   // half.
   memcpy(&xb, &x, 8);
   memcpy(&yb, &y, 8);
   EXPECT_EQ(TokenWords(w, imm[4]), (Words{ZNGI_TOKEN_IMM | 5u << 3 | ZNGI_IMM_DOUBLE << 18,
                                           (uint32)xb, (uint32)(xb >> 32), (uint32)yb,
                                           (uint32)(yb >> 32)}));
}

TEST_F(ZNGIEmitDeathTest, ImmediateRegistersRunOut)
{
   // The emitter is created inside the statement, so it lives in the child process that dies and
   // leaves nothing behind for the fixture to find. The test has no ASSERT_ENABLED guard, so this
   // limit must hold in every build.
   EXPECT_DEATH(
      {
         ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
         for (uint32 i = 0; i <= ZNGIEMIT_MAX_IMMEDIATES; i++) {
            // Doubles are never shared, so each pass uses up one register and the loop bound, with
            // its <=, asks for exactly one more than the limit.
            ZNGIEmit_ImmDouble(e, i, i);
         }
      },
      "NOT_REACHED .*lib/zngi/zngiEmit.cpp");
}

/*
 * Temporaries.
 */

TEST_F(ZNGIEmitTest, TemporariesFirstFitAndHighWaterMark)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   EXPECT_EQ(ZNGIEmit_AllocTemps(e, 2), 0u);
   ZNGIEmit_FreeTemp(e, ZNGIEmit_MakeRegister(ZNGI_FILE_TEMP, 1));
   // Registers 0 and 1 were taken and 1 was freed. A run of three has to be contiguous, and the
   // freed register joins the unused ones after it, so the run is 1, 2, 3 and the next temporary
   // is 4.
   EXPECT_EQ(ZNGIEmit_AllocTemps(e, 3), 1u);
   ZNGIOperand t = ZNGIEmit_NewTemp(e);
   EXPECT_EQ(t.index0, 4);
   EXPECT_EQ(t.mask, ZNGI_MASK_XYZW);
   EXPECT_EQ(t.swizzle, ZNGI_SWIZZLE_XYZW);
   ZNGIEmit_FreeTemp(e, t);
   ZNGIEmit_FreeTemp(e, ZNGIEmit_MakeRegister(ZNGI_FILE_TEMP, 100000)); /* ignored */
   Words w = Finish(e);
   std::vector<Tok> temps = Dcls(w, ZNGI_FILE_TEMP);
   ASSERT_EQ(temps.size(), 1u);
   // The second word of the declaration holds the first register in its low half and the last one
   // in its high half. Five registers therefore read as 0 and 4, not as a count.
   EXPECT_EQ(TokenWords(w, temps[0]),
             (Words{ZNGI_TOKEN_DCL | 2u << 3 | ZNGI_FILE_TEMP << 10 | 0xFu << 16, 0u | 4u << 16}))
      << "freeing never lowers the declared count of 5";
}

TEST_F(ZNGIEmitTest, TemporariesPastTheTrackedSetAreNotHandedOutTwice)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   // This takes registers 0 to 4157 and leaves two tracked ones, 4158 and 4159, which is too few
   // for the run of four requested next.
   EXPECT_EQ(ZNGIEmit_AllocTemps(e, 4158), 0u);
   /* No run of 4 fits below 4160: the run starts at the mark. */
   EXPECT_EQ(ZNGIEmit_AllocTemps(e, 4), 4158u);
   /* 4158 and 4159 belong to that run, so the next one comes after it. */
   uint32 next = ZNGIEmit_AllocTemps(e, 1);
   // The run covered 4158 to 4161, half of it beyond the tracked set. The check is a lower bound
   // because it only matters that no register of that run is handed out again, not which later one
   // is picked.
   EXPECT_GE(next, 4162u);
   /* Freed tracked registers are found again first. */
   ZNGIEmit_FreeTemp(e, ZNGIEmit_MakeRegister(ZNGI_FILE_TEMP, 7));
   EXPECT_EQ(ZNGIEmit_AllocTemps(e, 1), 7u);
   Finish(e);
}

TEST_F(ZNGIEmitDeathTest, TemporaryChecks)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   // A negative index is stopped by VERIFY, which this test expects in every build; the ASSERT
   // checks below are expected only when asserts are compiled in.
   EXPECT_DEATH(ZNGIEmit_FreeTemp(e, ZNGIEmit_MakeRegister(ZNGI_FILE_TEMP, -1)),
                "VERIFY .*lib/zngi/zngiEmit.cpp");
#if ASSERT_ENABLED
   EXPECT_DEATH(ZNGIEmit_AllocTemps(e, 0), "ASSERT .*lib/zngi/zngiEmit.cpp");
   EXPECT_DEATH(ZNGIEmit_FreeTemp(e, ZNGIEmit_MakeRegister(ZNGI_FILE_CONST, 1)),
                "ASSERT .*lib/zngi/zngiEmit.cpp");
#endif
   // Each death statement runs in a child process, so the emitter in this process is unchanged and
   // still has to be destroyed for the fixture's pool checks.
   ZNGIEmit_Destroy(e);
}

/*
 * Instructions and operands.
 */

TEST_F(ZNGIEmitTest, InstructionWordsOfAMad)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIOperand imm = ZNGIEmit_ImmFloat4(e, 1.0f, 2.0f, 3.0f, 4.0f);
   ZNGIOperand dst = Reg(ZNGI_FILE_TEMP, 1, ZNGI_MASK_X | ZNGI_MASK_Y);
   dst.saturate = 1;
   ZNGIOperand a = ZNGIEmit_Negate(ZNGIEmit_Component(Reg(ZNGI_FILE_TEMP, 0), 0));
   ZNGIOperand b = ZNGIEmit_Abs(ZNGIEmit_ConstRegister(e, 3));
   ZNGIOperand c = ZNGIEmit_Swizzle(imm, 0, 1, 0, 0);
   ZNGIEmit_MAD(e, dst, a, b, c);
   Words w = Finish(e);
   // Eight words: the instruction word, one destination word, then a register word and a modifier
   // word for each of the three sources. Abs is a bit in the register word (0xF2000301 for the
   // second source), while negate goes to the modifier word (2 for the first source). Whole words
   // are compared so that a stray bit in any field is noticed.
   EXPECT_EQ(LastInstruction(w), (Words{0x00D84842u, 0x000010C4u, 0x00000004u, 0x00000002u,
                                        0xF2000301u, 0x00000000u, 0x02000006u, 0x00000000u}));
}

TEST_F(ZNGIEmitTest, SwizzleComposesOverTheCurrentOne)
{
   ZNGIOperand op = Reg(ZNGI_FILE_TEMP, 0);
   op = ZNGIEmit_Swizzle(op, 3, 2, 1, 0); /* wzyx */
   // The new selectors index the current swizzle. Over (3, 2, 1, 0), the selectors 1, 1, 0, 3 pick
   // 2, 2, 3, 0. Replacing the swizzle instead of composing would give (1, 1, 0, 3).
   op = ZNGIEmit_Swizzle(op, 1, 1, 0, 3); /* zzwx */
   EXPECT_EQ(op.swizzle, ZNGI_SWIZZLE(2, 2, 3, 0));
   // Component 2 also goes through the current swizzle: its third entry is 3, so the result is
   // wwww and not zzzz.
   EXPECT_EQ(ZNGIEmit_Component(op, 2).swizzle, ZNGI_SWIZZLE(3, 3, 3, 3));
   ZNGIOperand n = ZNGIEmit_Negate(ZNGIEmit_Negate(op));
   EXPECT_FALSE(n.negate);
   // Taking the absolute value discards an earlier negation, since the sign no longer matters.
   // Negation applied afterwards is kept, so the order of the two calls is significant.
   ZNGIOperand abs = ZNGIEmit_Abs(ZNGIEmit_Negate(op));
   EXPECT_TRUE(abs.abs);
   EXPECT_FALSE(abs.negate);
}

TEST_F(ZNGIEmitTest, NegatedAbsoluteSelectedComponent)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   // Abs has to be applied before Negate here, because Abs clears the negate flag and the opposite
   // nesting would lose the minus sign.
   ZNGIOperand src = ZNGIEmit_Negate(ZNGIEmit_Abs(ZNGIEmit_Component(Reg(ZNGI_FILE_TEMP, 1), 0)));
   src.select = 1;
   ZNGIEmit_MOV(e, Reg(ZNGI_FILE_TEMP, 0), src);
   Words w = Finish(e);
   Words instr = LastInstruction(w);
   ASSERT_EQ(instr.size(), 4u);
   EXPECT_EQ(instr[2], 0x80000104u) << "abs bit, TEMP[1], swizzle fields all x";
   EXPECT_EQ(instr[3], ZNGI_MOD_SELECT | ZNGI_MOD_NEGATE);
}

TEST_F(ZNGIEmitTest, RelativeIndexWords)
{
   /* An index register with two indices: TEMPX[3][5].y. */
   auto relative = [](ZNGIOperand op) {
      op.rel0Reg = ZNGIEMIT_REL_REG(ZNGI_FILE_TEMPX, 1);
      op.rel0Flags = ZNGIEMIT_REL_FLAGS(2);
      op.rel0Index = 5;
      op.rel0Index2 = 3;
      return op;
   };
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_VERT);
   ZNGIEmit_MOV(e, relative(Reg(ZNGI_FILE_TEMP, 7, ZNGI_MASK_X)),
                relative(Reg(ZNGI_FILE_CONST, 7)));
   Words w = Finish(e);
   Words instr = LastInstruction(w);
   /* word 0, destination 3 words, source 4 words */
   ASSERT_EQ(instr.size(), 8u);
   EXPECT_EQ(ZNGI_INSTR_LENGTH(instr[0]), 8u);
   EXPECT_EQ(instr[1], 0x00007444u);
   EXPECT_EQ(instr[2], 0x2A800588u);
   // The second index of the index register, 3, sits in the high half of its own word. That word
   // is written only because the relative flags ask for two indices; with one index the relative
   // part is a single word.
   EXPECT_EQ(instr[3], 0x00030000u);
   EXPECT_EQ(instr[4], 0x72000741u);
   EXPECT_EQ(instr[5], 0u);
   // The relative words match those of the destination, so both kinds of operand share one
   // encoding for index registers.
   EXPECT_EQ(instr[6], 0x2A800588u);
   EXPECT_EQ(instr[7], 0x00030000u);
}

TEST_F(ZNGIEmitTest, TwoDimensionalDestinationWithRelativeOuterIndex)
{
   // The destination is TEMPX[TEMP[0].x + 2][4]: index0 is the element, index1 is the constant
   // part of the outer index, and the rel1 fields add the register to the outer index only.
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_VERT);
   ZNGIOperand dst = Reg(ZNGI_FILE_TEMPX, 4);
   dst.indexDims = 2;
   dst.index1 = 2;
   dst.rel1Reg = ZNGIEMIT_REL_REG(ZNGI_FILE_TEMP, 0);
   dst.rel1Flags = ZNGIEMIT_REL_FLAGS(1);
   dst.rel1Index = 0;
   ZNGIEmit_MOV(e, dst, ZNGIEmit_ImmFloat1(e, 1.0f));
   Words instr = LastInstruction(Finish(e));
   // The destination takes three words, for the register, the outer index and the index register.
   // With the instruction word and two source words that makes 1 + 3 + 2 = 6.
   ASSERT_EQ(instr.size(), 6u);
   EXPECT_EQ(instr[1], 0x00004BC8u) << "TEMPX, xyzw, second index, element 4";
   EXPECT_EQ(instr[2], 0x00020001u) << "outer offset 2, relative";
   EXPECT_EQ(instr[3], 0x00000004u) << "TEMP[0].x";
}

TEST_F(ZNGIEmitTest, NegativeIndicesAreTwosComplement)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_VERT);
   ZNGIOperand src = Reg(ZNGI_FILE_CONST, -3);
   src.rel0Reg = ZNGIEMIT_REL_REG(ZNGI_FILE_TEMP, 2);
   src.rel0Flags = ZNGIEMIT_REL_FLAGS(1);
   src.rel0Index = 9;
   ZNGIOperand dst = Reg(ZNGI_FILE_TEMPX, -1);
   dst.indexDims = 2;
   dst.index1 = -2;
   ZNGIEmit_MOV(e, dst, src);
   Words instr = LastInstruction(Finish(e));
   // Word 1 is the destination, word 2 its outer index, word 3 the source, word 4 the source
   // modifier and word 5 the index register.
   ASSERT_EQ(instr.size(), 6u);
   // Each index field has its own width, so the reading macros must sign-extend from the right
   // bit. A field read as unsigned would turn -1 into a large positive index.
   EXPECT_EQ(ZNGI_DST_INDEX0(instr[1]), -1);
   EXPECT_EQ(ZNGI_HIGH_INDEX(instr[2]), -2);
   EXPECT_EQ(ZNGI_SRC_INDEX0(instr[3]), -3);
   EXPECT_EQ(ZNGI_REL_INDEX(instr[5]), 9);
   EXPECT_EQ(ZNGI_REL_COMPONENT(instr[5]), 2u);
}

TEST_F(ZNGIEmitTest, ExtraWordsInFixedOrder)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIOperand res = ZNGIEmit_DeclareTypedResource(e, 0, ZNGI_RESDIM_2D, ZNGI_RET_FLOAT,
                                                   ZNGI_RET_FLOAT, ZNGI_RET_FLOAT,
                                                   ZNGI_RET_FLOAT, 0);
   ZNGIOperand samp = ZNGIEmit_DeclareSampler(e, 0);
   ZNGIOperand coord = ZNGIEmit_ImmFloat1(e, 0.5f);
   ZNGIOperand dst = Reg(ZNGI_FILE_TEMP, 0);
   ZNGIOperand src[3] = {coord, res, samp};

   // Value initialisation leaves every optional part switched off, so each one set below accounts
   // for one flag bit and one extra word.
   ZNGIInstrExtra extra{};
   // Each offset is a signed four-bit value with u lowest: 1, then -1 as 0xF, then 0.
   extra.offsets = 0x0F1; /* u 1, v -1, w 0 */
   extra.hasResourceDim = 1;
   extra.resourceDim = ZNGI_RESDIM_2D;
   extra.hasReturnTypes = 1;
   // Four different types are used so that exchanging two components would change the packed word.
   extra.returnTypeX = ZNGI_RET_FLOAT;
   extra.returnTypeY = ZNGI_RET_UINT;
   extra.returnTypeZ = ZNGI_RET_SINT;
   extra.returnTypeW = ZNGI_RET_UNORM;
   ZNGIEmit_Instruction(e, ZNGI_OP_SAMPLE, 1, &dst, 3, src, extra);

   ZNGIInstrExtra sync{};
   sync.hasSync = 1;
   sync.sync = ZNGI_SYNC_UGROUP | ZNGI_SYNC_T;
   ZNGIEmit_Instruction(e, ZNGI_OP_SYNC, 0, NULL, 0, NULL, sync);

   Words w = Finish(e);
   std::vector<Tok> instr = TokensOfKind(w, ZNGI_TOKEN_INSTRUCTION);
   ASSERT_EQ(instr.size(), 2u);
   Words s = TokenWords(w, instr[0]);
   uint32 flags = ZNGI_INSTR_HAS_OFFSETS | ZNGI_INSTR_HAS_RESOURCE_DIM | ZNGI_INSTR_HAS_RETURN_TYPES;
   EXPECT_EQ(s[0] & flags, flags);
   EXPECT_EQ(s[0] & (ZNGI_INSTR_HAS_LABEL | ZNGI_INSTR_HAS_SYNC), 0u);
   EXPECT_EQ(s[1], 0x0F1u) << "offsets first";
   EXPECT_EQ(s[2], (uint32)ZNGI_RESDIM_2D) << "then the resource dimension";
   EXPECT_EQ(s[3], 0x0234u) << "then the return types";
   // The length field must cover the extra words as well as the operands, or a reader stepping by
   // length would land inside this token. Here it is 1 + 3 + 1 + 6 = 11.
   EXPECT_EQ(ZNGI_INSTR_LENGTH(s[0]), s.size());
   EXPECT_EQ(s.size(), 1u + 3 + 1 + 3 * 2);
   EXPECT_EQ(TokenWords(w, instr[1]),
             (Words{ZNGI_TOKEN_INSTRUCTION | 2u << 3 | ZNGI_OP_SYNC << 11 | ZNGI_INSTR_HAS_SYNC,
                    ZNGI_SYNC_UGROUP | ZNGI_SYNC_T}));
}

TEST_F(ZNGIEmitTest, TestSenseAndSaturateComeFromTheFirstOperands)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   // DISCARDC has no destination, so the test sense is taken from its first source and moved into
   // the instruction word.
   ZNGIOperand cond = Reg(ZNGI_FILE_TEMP, 0);
   cond.test = 1;
   ZNGIEmit_DISCARDC(e, cond);
   ZNGIOperand plain = Reg(ZNGI_FILE_TEMP, 0);
   ZNGIEmit_DISCARDC(e, plain);
   ZNGIOperand satDst = Reg(ZNGI_FILE_TEMP, 1);
   satDst.saturate = 1;
   ZNGIOperand satSrc = Reg(ZNGI_FILE_TEMP, 2);
   satSrc.saturate = 1; /* meaningless on a source */
   ZNGIEmit_SUB(e, satDst, Reg(ZNGI_FILE_TEMP, 2), Reg(ZNGI_FILE_TEMP, 3));
   ZNGIEmit_MOV(e, Reg(ZNGI_FILE_TEMP, 1), satSrc);
   Words w = Finish(e);
   std::vector<Tok> instr = TokensOfKind(w, ZNGI_TOKEN_INSTRUCTION);
   ASSERT_EQ(instr.size(), 4u);
   EXPECT_TRUE(instr[0].token.word0 & ZNGI_INSTR_TEST_NZ);
   EXPECT_FALSE(instr[1].token.word0 & ZNGI_INSTR_TEST_NZ);
   EXPECT_TRUE(instr[2].token.word0 & ZNGI_INSTR_SATURATE);
   // There is no separate subtract in the output: SUB is written as ADD with the second source
   // negated, and saturate still comes from its destination.
   EXPECT_EQ(instr[2].Opcode(), (uint32)ZNGI_OP_ADD);
   EXPECT_EQ(instr[2].token.instr.src[1][ZNGI_SRC_WORD_MODIFIER], ZNGI_MOD_NEGATE)
      << "SUB negates its second source";
   EXPECT_FALSE(instr[3].token.word0 & ZNGI_INSTR_SATURATE);
}

TEST_F(ZNGIEmitDeathTest, InstructionPreconditions)
{
#if ASSERT_ENABLED
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   // An opcode number outside the table and, next, operand counts that do not fit the opcode are
   // both refused before any operand is added.
   EXPECT_DEATH(ZNGIEmit_BeginInstruction(e, 171, FALSE, FALSE, 0, 0, ZNGIInstrExtra{}),
                "ASSERT .*lib/zngi/zngiEmit.cpp");
   EXPECT_DEATH(ZNGIEmit_BeginInstruction(e, ZNGI_OP_MOV, FALSE, FALSE, 1, 2, ZNGIInstrExtra{}),
                "ASSERT .*lib/zngi/zngiEmit.cpp");
   // These files can only be read, so none of them may be a destination. The loop after this one
   // covers the opposite case, files that may not be a source.
   for (uint32 file : {ZNGI_FILE_CONST, ZNGI_FILE_IN, ZNGI_FILE_SAMP, ZNGI_FILE_RES,
                       ZNGI_FILE_IMM}) {
      EXPECT_DEATH(ZNGIEmit_AddDest(e, Reg(file, 0)), "ASSERT .*lib/zngi/zngiEmit.cpp") << file;
   }
   for (uint32 file : {ZNGI_FILE_NULL, ZNGI_FILE_OUT}) {
      EXPECT_DEATH(ZNGIEmit_AddSource(e, Reg(file, 0)), "ASSERT .*lib/zngi/zngiEmit.cpp") << file;
   }
   // 16384 is 2 to the 14th, the first value a signed 15-bit field cannot hold. The destination
   // field has one more bit, so its first refused value is 32768.
   EXPECT_DEATH(ZNGIEmit_AddSource(e, Reg(ZNGI_FILE_TEMP, 16384)), "ASSERT .*lib/zngi/zngiEmit.cpp")
      << "a source index is signed 15-bit";
   EXPECT_DEATH(ZNGIEmit_AddDest(e, Reg(ZNGI_FILE_TEMP, 32768)), "ASSERT .*lib/zngi/zngiEmit.cpp")
      << "a destination index is signed 16-bit";
   // The operand helpers check their input in the header, so the expected message names zngiEmit.h
   // and not the .cpp file.
   EXPECT_DEATH(ZNGIEmit_Negate(ZNGIEmit_InitOperand()), "ASSERT .*zngiEmit.h");
   ZNGIOperand sel = Reg(ZNGI_FILE_TEMP, 0);
   sel.select = 1;
   EXPECT_DEATH(ZNGIEmit_Swizzle(sel, 0, 0, 0, 0), "ASSERT .*zngiEmit.h");
   ZNGIEmit_Destroy(e);

   // A hull program has no place to put code until a phase is begun, so instructions, immediates
   // and temporaries are all refused on a fresh emitter.
   ZNGIEmitter *hull = ZNGIEmit_Create(ZNGI_KIND_HULL);
   EXPECT_DEATH(ZNGIEmit_END(hull), "ASSERT .*lib/zngi/zngiEmit.cpp") << "outside a hull phase";
   EXPECT_DEATH(ZNGIEmit_ImmFloat1(hull, 1.0f), "ASSERT .*lib/zngi/zngiEmit.cpp");
   EXPECT_DEATH(ZNGIEmit_AllocTemps(hull, 1), "ASSERT .*lib/zngi/zngiEmit.cpp");
   ZNGIEmit_Destroy(hull);
#endif
}

/*
 * Labels and subroutines.
 */

TEST_F(ZNGIEmitTest, CallsResolveToTheSubroutineThatFollowsTheLabel)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_VERT);
   ZNGIEmit_CALLC(e, Reg(ZNGI_FILE_TEMP, 0), 7);                 /* instruction 0 */
   // This is the call sequence spelled out: the position returned by the begin call is needed to
   // attach the label and then to close the instruction, so the label has to be added between the
   // two.
   uint32 pos = ZNGIEmit_BeginInstruction(e, ZNGI_OP_CAL, FALSE, FALSE, 0, 0, ZNGIInstrExtra{});
   ZNGIEmit_AddLabelOperand(e, pos, 7);                           /* instruction 1 */
   ZNGIEmit_EndInstruction(e, pos);
   ZNGIEmit_END(e);                                               /* instruction 2 */
   EXPECT_FALSE(ZNGIEmit_AllLabelsDefined(e));
   // Defining the label fills in both earlier references with the index of the next instruction to
   // be written. That is why the definition comes directly before the subroutine begins.
   EXPECT_TRUE(ZNGIEmit_DefineLabel(e, 7));
   EXPECT_TRUE(ZNGIEmit_AllLabelsDefined(e));
   ZNGIEmit_BeginSubroutine(e, FALSE, 7);                         /* instruction 3 */
   ZNGIEmit_ENDSUB(e);
   EXPECT_FALSE(ZNGIEmit_DefineLabel(e, 7)) << "a second definition";
   EXPECT_TRUE(ZNGIEmit_DefineLabel(e, 99)) << "a label without references";

   Words w = Finish(e);
   std::vector<Tok> instr = TokensOfKind(w, ZNGI_TOKEN_INSTRUCTION);
   ASSERT_EQ(instr.size(), 5u);
   // The target is counted in instructions, not in words: CALLC 0, CAL 1, END 2, BGNSUB 3. Both
   // references receive the same value.
   EXPECT_EQ(instr[0].token.instr.labelWord, 3u);
   EXPECT_EQ(instr[1].token.instr.labelWord, 3u);
   EXPECT_EQ(TokenWords(w, instr[1]), (Words{ZNGI_TOKEN_INSTRUCTION | 2u << 3 | ZNGI_OP_CAL << 11 |
                                                ZNGI_INSTR_HAS_LABEL,
                                             3u}));
   EXPECT_TRUE(instr[0].token.word0 & ZNGI_INSTR_HAS_LABEL);
   EXPECT_EQ(instr[0].token.word0 & (ZNGI_INSTR_HAS_OFFSETS | ZNGI_INSTR_HAS_SYNC), 0u);
   const Tok &bgnsub = instr[3];
   EXPECT_EQ(bgnsub.Opcode(), (uint32)ZNGI_OP_BGNSUB);
   // BGNSUB reuses the sync flag and word for its subroutine kind, so a reader must look at the
   // opcode before it treats that word as sync bits.
   EXPECT_TRUE(bgnsub.token.word0 & ZNGI_INSTR_HAS_SYNC) << "the subroutine word";
   EXPECT_EQ(bgnsub.token.instr.syncWord, 0u);
   EXPECT_EQ(ZNGI_SRC_FILE(bgnsub.token.instr.src[0][0]), (uint32)ZNGI_FILE_IMM);
   /* The label id is the INT32 immediate it reads. */
   std::vector<Tok> imm = TokensOfKind(w, ZNGI_TOKEN_IMM);
   ASSERT_EQ(imm.size(), 1u);
   EXPECT_EQ(ZNGI_IMM_TYPE(imm[0].token.word0), (uint32)ZNGI_IMM_INT32);
   EXPECT_EQ(imm[0].token.imm.values[0], 7u);
}

TEST_F(ZNGIEmitTest, FunctionBodySubroutineWord)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIEmit_DefineLabel(e, 1);
   ZNGIEmit_BeginSubroutine(e, TRUE, 1);
   ZNGIEmit_ENDSUB(e);
   Words w = Finish(e);
   std::vector<Tok> instr = TokensOfKind(w, ZNGI_TOKEN_INSTRUCTION);
   ASSERT_EQ(instr.size(), 2u);
   // The TRUE argument of the begin call is what sets this value; the previous test passes FALSE
   // and reads 0.
   EXPECT_EQ(instr[0].token.instr.syncWord, ZNGI_SUBROUTINE_FUNCTION_BODY);
}

TEST_F(ZNGIEmitDeathTest, ReferenceAfterTheDefinitionIsNeverResolved)
{
#if ASSERT_ENABLED
   // A definition only patches references recorded before it. The later call leaves a reference
   // that nothing will fill in, and the emitter must stop rather than hand out a program with an
   // unresolved target. Callers therefore define each label after the last call to it.
   EXPECT_DEATH(
      {
         ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_VERT);
         ZNGIEmit_DefineLabel(e, 2);
         ZNGIEmit_BeginSubroutine(e, FALSE, 2);
         ZNGIEmit_ENDSUB(e);
         ZNGIEmit_CALLC(e, Reg(ZNGI_FILE_TEMP, 0), 2);
         ZNGIEmitResult r;
         ZNGIEmit_Finish(e, &r, NULL);
      },
      "ASSERT .*lib/zngi/zngiEmit.cpp");
#endif
}

TEST_F(ZNGIEmitTest, LabelsResolvedAfterTheirCodeWasMergedAndTheirPhase)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_HULL);
   ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_DECLS);
   ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_FORK_PHASE);
   // At this point the call is stored in the fork phase's own code. Its recorded position has to
   // stay usable after that code is merged, or the label would be patched into the wrong place.
   uint32 pos = ZNGIEmit_BeginInstruction(e, ZNGI_OP_CAL, FALSE, FALSE, 0, 0, ZNGIInstrExtra{});
   ZNGIEmit_AddLabelOperand(e, pos, 5);
   ZNGIEmit_EndInstruction(e, pos);
   // The phase is remembered from the reference, before the label is defined. A label that nobody
   // has referenced reports 0.
   EXPECT_EQ(ZNGIEmit_LabelPhase(e, 5), (uint32)ZNGI_SECTION_HS_FORK_PHASE);
   EXPECT_EQ(ZNGIEmit_LabelPhase(e, 6), 0u);
   /* The join phase merges the fork phase's code into the main stream. */
   ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_JOIN_PHASE);
   EmitRet(e);
   EXPECT_TRUE(ZNGIEmit_DefineLabel(e, 5));
   ZNGIEmit_BeginSubroutine(e, FALSE, 5);
   EXPECT_EQ(ZNGIEmit_GetHSPhase(e), (uint32)ZNGI_SECTION_HS_FORK_PHASE)
      << "the subroutine is written under its caller's phase";
   ZNGIEmit_ENDSUB(e);
   Words w = Finish(e);
   std::vector<Tok> instr = TokensOfKind(w, ZNGI_TOKEN_INSTRUCTION);
   ASSERT_EQ(instr.size(), 4u);
   EXPECT_EQ(instr[0].Opcode(), (uint32)ZNGI_OP_CAL);
   // The index counts across phases in the merged order, so the RET of the join phase lies between
   // the call and its target.
   EXPECT_EQ(instr[0].token.instr.labelWord, 2u) << "CAL 0, RET 1, BGNSUB 2";
}

TEST_F(ZNGIEmitTest, HullSubroutineNobodyCallsKeepsTheCurrentPhase)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_HULL);
   ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_DECLS);
   ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_JOIN_PHASE);
   EmitRet(e);
   // No reference has recorded a phase for this label, so there is nothing to switch to. Switching
   // to phase 0 would leave the RET below without a phase to be written in.
   EXPECT_TRUE(ZNGIEmit_DefineLabel(e, 9));
   ZNGIEmit_BeginSubroutine(e, FALSE, 9);
   EXPECT_EQ(ZNGIEmit_GetHSPhase(e), (uint32)ZNGI_SECTION_HS_JOIN_PHASE);
   EmitRet(e); /* an instruction inside the subroutine needs a phase */
   ZNGIEmit_ENDSUB(e);
   Words w = Finish(e);
   EXPECT_EQ(TokensOfKind(w, ZNGI_TOKEN_INSTRUCTION).size(), 4u);
}

/*
 * Finish and the signature export.
 */

TEST_F(ZNGIEmitTest, SignatureExportInDeclarationOrder)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_VERT);
   // The registers are declared as 5, 0, 2, so a result sorted by register would not match the
   // expected order.
   ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_GENERIC, 3, 5, ZNGI_MASK_X | ZNGI_MASK_Y);
   ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_POSITION, 0, 0, ZNGI_MASK_XYZW);
   ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_COLOR, 1, 2, ZNGI_MASK_Z);
   ZNGISignature sig;
   // The fill pattern makes any count or entry field that the export forgets to write show up as a
   // wrong value.
   memset(&sig, 0xAA, sizeof sig);
   Finish(e, &sig);
   ASSERT_EQ(sig.count, 3u);
   const uint8 expected[3][4] = {{5, ZNGI_SEM_GENERIC, 3, 0x3},
                                 {0, ZNGI_SEM_POSITION, 0, 0xF},
                                 {2, ZNGI_SEM_COLOR, 1, 0x4}};
   for (uint32 i = 0; i < 3; i++) {
      EXPECT_EQ(sig.entries[i].reg, expected[i][0]) << i;
      EXPECT_EQ(sig.entries[i].semantic, expected[i][1]) << i;
      EXPECT_EQ(sig.entries[i].semanticIndex, expected[i][2]) << i;
      EXPECT_EQ(sig.entries[i].mask, expected[i][3]) << i;
   }
}

TEST_F(ZNGIEmitTest, StateReferencesMoveWithTheProgram)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_VERT);
   ZNGIOperand wvp = ZNGIEmit_MatrixRef(e, STATEREF_MATRIX_WVP, 0);
   ZNGIOperand wvp1 = ZNGIEmit_MatrixRef(e, STATEREF_MATRIX_WVP, 1);
   // Asking for the same matrix row again returns the register it already has. The distinct
   // references take 0, 1 and 2 in order of first use, while shader constants keep the register
   // number given by the caller and use no scratch register.
   ZNGIOperand again = ZNGIEmit_MatrixRef(e, STATEREF_MATRIX_WVP, 0);
   ZNGIOperand fog = ZNGIEmit_DerivedRef(e, STATEREF_DERIVED_FOG_LINEAR);
   ZNGIOperand c = ZNGIEmit_VSConstant(e, STATEREF_CONST_FLOAT, 17);
   ZNGIOperand b = ZNGIEmit_VSConstant(e, STATEREF_CONST_BOOL, 3);
   ZNGIOperand i = ZNGIEmit_VSConstant(e, STATEREF_CONST_INT, 2);
   const float def[4] = {1, 2, 3, 4};
   ZNGIEmit_AddConstDef(e, 9, def);
   EXPECT_EQ(wvp.file, (uint32)ZNGI_FILE_CONSTSCRATCH);
   EXPECT_EQ(wvp.index0, 0);
   EXPECT_EQ(wvp1.index0, 1);
   EXPECT_EQ(again.index0, 0);
   EXPECT_EQ(fog.index0, 2);
   EXPECT_EQ(c.file, (uint32)ZNGI_FILE_CONST);
   EXPECT_EQ(c.index0, 17);
   EXPECT_EQ(b.file, (uint32)ZNGI_FILE_CONSTBOOL);
   EXPECT_EQ(i.file, (uint32)ZNGI_FILE_CONSTINT);

   ZNGIEmitResult result;
   // The emitter is finished directly here because the test needs the state references in the
   // result. It must then release the program words and the reference table itself.
   ZNGIEmit_Finish(e, &result, NULL);
   ZNGIEmit_Destroy(e); /* the definitions now belong to the result */
   // The words are taken out before the program is freed, because the declarations are still
   // checked after that point.
   Words w = ProgramWords(result.words);
   EXPECT_EQ(result.stateRefs.numRefs, 3u);
   EXPECT_EQ(result.stateRefs.stateDeps,
             STATEREF_DEP_TRANSFORMS | STATEREF_DEP_RENDER_STATES | STATEREF_DEP_SHADER_CONSTS);
   ASSERT_NE(result.stateRefs.constDefs, nullptr);
   EXPECT_EQ(result.stateRefs.numConstDefs, 1u);
   EXPECT_EQ(result.stateRefs.constDefs[0].reg, 9u);
   ZNGIEmit_FreeProgram(result.words);
   StateRef_FreeTable(&result.stateRefs);

   std::vector<Tok> scratch = Dcls(w, ZNGI_FILE_CONSTSCRATCH);
   ASSERT_EQ(scratch.size(), 1u);
   // The scratch declaration spans registers 0 to 2, one for each of the three references counted
   // above.
   EXPECT_EQ(scratch[0].token.dcl.word1, 0u | 2u << 16);
}

TEST_F(ZNGIEmitTest, DestroyWithoutFinishReleasesEverything)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   const float def[4] = {0, 0, 0, 0};
   ZNGIEmit_AddConstDef(e, 1, def);
   // This leaves a label reference unresolved. Destroying the emitter must release such pending
   // records too, along with the constant definition and the immediate, although no finish has
   // moved anything to a result.
   ZNGIEmit_CALLC(e, Reg(ZNGI_FILE_TEMP, 0), 3);
   ZNGIEmit_ImmFloat1(e, 2.0f);
   ZNGIEmit_Destroy(e);
   /* The fixture checks both pools. */
}

}  // namespace
