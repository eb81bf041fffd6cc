/*
 * The ZNGI parser and iterator: programs written by the emitter read back
 * token by token, the visitor's walk, and malformed programs refused
 * before anything past the fault is read.
 */
#include "zngiTest.h"

#include <string>

namespace {

using namespace zngitest;

// The alias below runs the same fixture under a name ending in DeathTest, and GoogleTest runs
// suites named that way before the others.
class ZNGIParseTest : public ZNGIFixture {};
using ZNGIParseDeathTest = ZNGIParseTest;

/* A visitor that records the calls it gets. */
struct Recorder {
   ZNGIVisitor visitor; /* first */
   std::vector<std::string> calls;
   // Counted from zero over the instructions seen. The default of -1 never equals the running
   // count, so the walk is not stopped.
   int stopAtInstruction = -1; /* return FALSE on that instruction */
   int instructions = 0;
};

// Gets from the visitor pointer that a callback receives back to the enclosing record. This works
// because visitor sits at offset zero; a member placed in front of it would make the callbacks
// write to the wrong memory.
Recorder *
Rec(ZNGIVisitor *v)
{
   return reinterpret_cast<Recorder *>(v);
}

// Fills the seven callback slots. The lambdas capture nothing, so they convert to plain function
// pointers, and what they need has to come through the visitor pointer. The slots can be replaced
// afterwards, as several tests do.
void
InitRecorder(Recorder *r)
{
   r->visitor.header = [](ZNGIVisitor *v, const uint32 *) -> Bool {
      Rec(v)->calls.push_back("header");
      return TRUE;
   };
   r->visitor.instruction = [](ZNGIVisitor *v, const ZNGIToken *t) -> Bool {
      Recorder *r = Rec(v);
      r->calls.push_back("instr " + std::to_string(ZNGI_INSTR_OPCODE(t->word0)));
      // The call is already recorded and the count advances even when the answer is FALSE. With
      // stopAtInstruction = 0 the first instruction compares 0 with 0 and stops the walk, yet
      // still shows up in calls.
      return r->instructions++ != r->stopAtInstruction;
   };
   r->visitor.dcl = [](ZNGIVisitor *v, const ZNGIToken *t) -> Bool {
      Rec(v)->calls.push_back("dcl " + std::to_string(ZNGI_DCL_FILE(t->word0)));
      return TRUE;
   };
   r->visitor.imm = [](ZNGIVisitor *v, const ZNGIToken *) -> Bool {
      Rec(v)->calls.push_back("imm");
      return TRUE;
   };
   r->visitor.property = [](ZNGIVisitor *v, const ZNGIToken *t) -> Bool {
      Rec(v)->calls.push_back("prop " + std::to_string(ZNGI_PROP_ID(t->word0)));
      return TRUE;
   };
   r->visitor.section = [](ZNGIVisitor *v, const ZNGIToken *t) -> Bool {
      Rec(v)->calls.push_back("section " + std::to_string(ZNGI_SECTION_ID(t->word0)));
      return TRUE;
   };
   r->visitor.end = [](ZNGIVisitor *v) -> Bool {
      Rec(v)->calls.push_back("end");
      return TRUE;
   };
}

TEST_F(ZNGIParseTest, HeaderOnlyProgram)
{
   // Word 0 holds the header length in its low byte and the body length above it, so 2 means a
   // two-word header and an empty body. Word 1 is the program kind.
   Words w = {2, ZNGI_KIND_DOMA};
   Recorder r{};
   InitRecorder(&r);
   EXPECT_TRUE(ZNGIIterate_Program(w.data(), &r.visitor));
   EXPECT_EQ(r.calls, (std::vector<std::string>{"header", "end"}));
   // The iterator stores the kind from word 1 in the visitor, where callbacks can read it.
   EXPECT_EQ(r.visitor.shaderKind, (uint32)ZNGI_KIND_DOMA);

   ZNGIParser p;
   ASSERT_TRUE(ZNGIParse_Begin(&p, w.data()));
   EXPECT_TRUE(ZNGIParse_AtEnd(&p));
   // The length counts the header too: 2 header words plus 0 body words.
   EXPECT_EQ(ZNGIParse_ProgramLength(&p), 2u);
   ZNGIParse_End(&p);
}

// A header length below 2 is reported through a FALSE result, unlike a malformed body, which ends
// the process. The third value pairs length 1 with a body length of 5 to show that a plausible
// body does not rescue the header.
TEST_F(ZNGIParseTest, ShortHeaderIsRefusedWithoutCallbacks)
{
   for (uint32 w0 : {0u, 1u, 1u | 5u << 8}) {
      Words w = {w0, 0, 0, 0, 0, 0};
      Recorder r{};
      InitRecorder(&r);
      EXPECT_FALSE(ZNGIIterate_Program(w.data(), &r.visitor)) << w0;
      EXPECT_TRUE(r.calls.empty());
      ZNGIParser p;
      EXPECT_FALSE(ZNGIParse_Begin(&p, w.data()));
   }
}

// Tokens start at the stated header length, not at a fixed word 2. If the third word were taken
// for a token, its low three bits would give kind 7, which the parser refuses.
TEST_F(ZNGIParseTest, LongerHeaderIsSkipped)
{
   /* Header length 3 with a body of one END token. */
   Words w = {3u | 1u << 8, ZNGI_KIND_FRAG, 0xDEADBEEF,
              ZNGI_TOKEN_INSTRUCTION | 1u << 3 | ZNGI_OP_END << 11};
   Recorder r{};
   InitRecorder(&r);
   EXPECT_TRUE(ZNGIIterate_Program(w.data(), &r.visitor));
   EXPECT_EQ(r.calls, (std::vector<std::string>{"header", "instr 43", "end"}));
}

TEST_F(ZNGIParseTest, VisitorSeesEveryKindInOrder)
{
   // Emits one token of each kind inside two hull sections, so the callback order can be compared
   // with the order in the stream.
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_HULL);
   ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_DECLS);
   ZNGIEmit_SetTessDomain(e, ZNGI_DOMAIN_QUAD);
   ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_FORK_PHASE);
   ZNGIOperand out = ZNGIEmit_DeclareOutput(e, ZNGI_SEM_FINAL_QUAD_U_INSIDE_TESSFACTOR, 0, 1);
   ZNGIEmit_MOV(e, out, ZNGIEmit_ImmFloat1(e, 4.0f));
   EmitRet(e);
   Words w = Finish(e);

   Recorder r{};
   InitRecorder(&r);
   EXPECT_TRUE(ZNGIIterate_Program(w.data(), &r.visitor));
   // The numbers are raw ids taken from the tokens: sections 1 and 3, property 7, register file 3,
   // then opcode 0 for MOV and 20 for RET.
   EXPECT_EQ(r.calls, (std::vector<std::string>{"header", "section 1", "prop 7", "section 3",
                                                "dcl 3", "imm", "instr 0", "instr 20", "end"}));

   /* Stopping on the first instruction: the declarations before it, nothing after. */
   Recorder stop{};
   InitRecorder(&stop);
   // The walk returns FALSE at the MOV, so neither the RET nor the end callback is reached.
   stop.stopAtInstruction = 0;
   EXPECT_FALSE(ZNGIIterate_Program(w.data(), &stop.visitor));
   EXPECT_EQ(stop.calls, (std::vector<std::string>{"header", "section 1", "prop 7", "section 3",
                                                   "dcl 3", "imm", "instr 0"}));

   /* Empty slots skip their tokens; a failing end is the result. */
   Recorder sparse{};
   InitRecorder(&sparse);
   // A token without a callback still has to be decoded to find where the next one starts, so the
   // walk carries on past it.
   sparse.visitor.dcl = nullptr;
   sparse.visitor.instruction = nullptr;
   sparse.visitor.end = [](ZNGIVisitor *v) -> Bool {
      Rec(v)->calls.push_back("end");
      return FALSE;
   };
   EXPECT_FALSE(ZNGIIterate_Program(w.data(), &sparse.visitor));
   EXPECT_EQ(sparse.calls, (std::vector<std::string>{"header", "section 1", "prop 7",
                                                     "section 3", "imm", "end"}));

   /* A refusing header callback stops before any token. */
   Recorder noHeader{};
   InitRecorder(&noHeader);
   // This replacement records nothing, so an empty list proves that no later callback ran, end
   // included.
   noHeader.visitor.header = [](ZNGIVisitor *, const uint32 *) -> Bool { return FALSE; };
   EXPECT_FALSE(ZNGIIterate_Program(w.data(), &noHeader.visitor));
   EXPECT_TRUE(noHeader.calls.empty());

   // With every slot null the walk succeeds and only checks that the program is well formed.
   ZNGIVisitor none{};
   EXPECT_TRUE(ZNGIIterate_Program(w.data(), &none));
}

// The values are not copied out, so the program's words must stay alive and unmoved for as long as
// the token is in use.
TEST_F(ZNGIParseTest, ImmediateBlockIsAPointerIntoTheProgram)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   uint32 icb[8] = {10, 11, 12, 13, 14, 15, 16, 17};
   ZNGIEmit_SetImmediateConstantBuffer(e, icb, 8);
   EmitRet(e);
   Words w = Finish(e);
   ZNGIParser p;
   ASSERT_TRUE(ZNGIParse_Begin(&p, w.data()));
   ZNGIParse_NextToken(&p);
   // Words 0 and 1 are the header and word 2 is the token itself, so the eight values occupy words
   // 3 to 10 and parsing resumes at 11.
   EXPECT_EQ(p.token.imm.valueCount, 8u);
   EXPECT_EQ(p.token.imm.values, w.data() + 3);
   EXPECT_EQ(p.position, 11u) << "the next token starts after the last value";
   ZNGIParse_NextToken(&p);
   EXPECT_EQ(ZNGI_INSTR_OPCODE(p.token.word0), (uint32)ZNGI_OP_RET);
   EXPECT_TRUE(ZNGIParse_AtEnd(&p));
}

TEST_F(ZNGIParseTest, InterfaceDeclarationFields)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   uint32 tables[3] = {21, 22, 23};
   // The id, the counts and the table ids are mostly distinct, so two fields read in the wrong
   // order show up as a wrong number.
   ZNGIEmit_DeclareInterface(e, 1, 4, 7, 3, 2, tables);
   Words w = Finish(e);
   std::vector<Tok> t = Tokens(w);
   ASSERT_EQ(t.size(), 1u);
   const ZNGIDclToken &d = t[0].token.dcl;
   EXPECT_EQ(d.flag, 1u);
   EXPECT_EQ(d.firstCount, 7u);
   EXPECT_EQ(d.tableCount, 3u);
   EXPECT_EQ(d.value0, 3u);
   EXPECT_EQ(d.secondCount, 2u);
   // Two header words and six fixed words of the declaration come before the ids, which therefore
   // start at word 8. The ASSERT guards the line below, which reads three words through this
   // pointer.
   ASSERT_EQ(d.ids, w.data() + 2 + 6);
   EXPECT_EQ(Words(d.ids, d.ids + 3), (Words{21, 22, 23}));
}

// Words that are optional in the stream end up in fixed slots of the record, chosen by role. A
// reader can thus index them without knowing which others were present.
TEST_F(ZNGIParseTest, InstructionRecordsByRole)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIOperand res = ZNGIEmit_DeclareTypedResource(e, 1, ZNGI_RESDIM_3D, 4, 4, 4, 4, 0);
   ZNGIOperand coord = ZNGIEmit_ImmFloat4(e, 0.25f, 0.5f, 0.75f, 0.0f);
   // The destination uses two indices, array 3 and element 1, and the first one is also relative
   // to component 3 of temporary 6. Each of these numbers is checked in its own slot below.
   ZNGIOperand dst = ZNGIEmit_MakeRegister(ZNGI_FILE_TEMPX, 3);
   dst.indexDims = 2;
   dst.index1 = 1;
   dst.rel0Reg = ZNGIEMIT_REL_REG(ZNGI_FILE_TEMP, 3);
   dst.rel0Flags = ZNGIEMIT_REL_FLAGS(1);
   dst.rel0Index = 6;
   ZNGIOperand src[2] = {coord, res};
   ZNGIInstrExtra extra{};
   extra.offsets = 0x321;
   extra.hasResourceDim = 1;
   extra.resourceDim = ZNGI_RESDIM_3D;
   ZNGIEmit_Instruction(e, ZNGI_OP_LOAD, 1, &dst, 2, src, extra);
   Words w = Finish(e);
   std::vector<Tok> instr = TokensOfKind(w, ZNGI_TOKEN_INSTRUCTION);
   ASSERT_EQ(instr.size(), 1u);
   const ZNGIInstructionToken &in = instr[0].token.instr;
   EXPECT_EQ(in.offsetWord, 0x321u);
   EXPECT_EQ(in.resourceDimWord, (uint32)ZNGI_RESDIM_3D);
   // Extra words that the instruction does not carry read as zero, so a zero here does not tell an
   // absent word from a present one with value 0.
   EXPECT_EQ(in.returnTypeWord, 0u);
   EXPECT_EQ(in.labelWord, 0u);
   EXPECT_EQ(in.syncWord, 0u);
   EXPECT_EQ(ZNGI_DST_FILE(in.dst[0][ZNGI_DST_WORD_FIRST]), (uint32)ZNGI_FILE_TEMPX);
   EXPECT_EQ(ZNGI_DST_INDEX0(in.dst[0][ZNGI_DST_WORD_FIRST]), 3);
   EXPECT_EQ(ZNGI_REL_FILE(in.dst[0][ZNGI_DST_WORD_REL0]), (uint32)ZNGI_FILE_TEMP);
   EXPECT_EQ(ZNGI_REL_INDEX(in.dst[0][ZNGI_DST_WORD_REL0]), 6);
   EXPECT_EQ(ZNGI_REL_COMPONENT(in.dst[0][ZNGI_DST_WORD_REL0]), 3u);
   // The first index has a relative word but no further word, and the second index is not
   // relative, so both of those slots stay zero.
   EXPECT_EQ(in.dst[0][ZNGI_DST_WORD_REL0_FURTHER], 0u);
   EXPECT_EQ(ZNGI_HIGH_INDEX(in.dst[0][ZNGI_DST_WORD_INDEX1]), 1);
   EXPECT_EQ(in.dst[0][ZNGI_DST_WORD_REL1], 0u);
   EXPECT_EQ(ZNGI_SRC_FILE(in.src[0][ZNGI_SRC_WORD_FIRST]), (uint32)ZNGI_FILE_IMM);
   EXPECT_EQ(ZNGI_SRC_SWIZZLE(in.src[0][ZNGI_SRC_WORD_FIRST]), ZNGI_SWIZZLE_XYZW);
   EXPECT_EQ(ZNGI_SRC_FILE(in.src[1][ZNGI_SRC_WORD_FIRST]), (uint32)ZNGI_FILE_RES);
   EXPECT_EQ(ZNGI_SRC_INDEX0(in.src[1][ZNGI_SRC_WORD_FIRST]), 1);
   // Source slots past the two in use must be fully zero, up to the record's maximum.
   for (uint32 i = 2; i < ZNGI_MAX_SRC; i++) {
      for (uint32 k = 0; k < ZNGI_SRC_WORDS; k++) {
         EXPECT_EQ(in.src[i][k], 0u);
      }
   }
}

/*
 * Malformed programs: each stops the process, in every build, at the
 * word that is wrong or missing.
 */

struct BadProgram {
   // The name becomes the test's suffix, so it has to be unique and made of letters, digits or
   // underscores. The message is a pattern matched against what the dying process prints.
   const char *name;
   Words words; /* header included; the body length is filled in */
   const char *message;
};

class ZNGIParseBadTest : public ZNGIParseTest,
                         public testing::WithParamInterface<BadProgram> {};

constexpr uint32 kDclIn = ZNGI_TOKEN_DCL | ZNGI_FILE_IN << 10;
// A MOV with one destination and one source, the counts sitting at bits 20 and 22. In full it
// needs a destination word, a source word and the source's modifier word after it.
constexpr uint32 kMov = ZNGI_TOKEN_INSTRUCTION | ZNGI_OP_MOV << 11 | 1u << 20 | 1u << 22;
constexpr uint32 kTempDst = ZNGI_FILE_TEMP | 0xFu << 6;
constexpr uint32 kTempSrc = ZNGI_FILE_TEMP | ZNGI_SWIZZLE_XYZW << 23;

TEST_P(ZNGIParseBadTest, IsRefused)
{
   const BadProgram &c = GetParam();
   Words w = c.words;
   // Computed before the resize, so the padding stays outside the program. A body of one token
   // gives 2 | 1 << 8 = 0x102.
   w[0] = 2u | (uint32)(w.size() - 2) << 8;
   /* Words past the program's end that a careless reader would take. */
   w.resize(w.size() + 16, 0x0FFFFFFFu);
   // The statement runs in a child process, so the death leaves this process and its copy of the
   // words untouched.
   EXPECT_DEATH(
      {
         Recorder r{};
         InitRecorder(&r);
         ZNGIIterate_Program(w.data(), &r.visitor);
      },
      c.message);
}

// Each row breaks one rule. ThreeDestinations ORs 3 over the count of 1 already in kMov, while
// SixSources clears its four-bit field first, since 1 | 6 would give 7. PropertyOfNineValues
// supplies all nine words, so its length of 10, the token plus nine, is the fault, not a missing
// word. The huge interface count checks that a large number is still seen as running past the end.
const BadProgram kBadPrograms[] = {
   {"TokenKind5", {0, 0, 5}, "VERIFY .*zngiParse.cpp"},
   {"TokenKind7", {0, 0, 7}, "VERIFY .*zngiParse.cpp"},
   {"DclWithoutWord1", {0, 0, kDclIn}, "VERIFY .*zngiParse.cpp"},
   {"DclWithoutSemanticWord", {0, 0, kDclIn | ZNGI_DCL_HAS_SEMANTIC, 0}, "VERIFY .*zngiParse.cpp"},
   {"ResWithoutStride", {0, 0, ZNGI_TOKEN_DCL | ZNGI_FILE_RES << 10, 0, 0}, "VERIFY .*zngiParse.cpp"},
   {"SharedMemoryMode2",
    {0, 0, ZNGI_TOKEN_DCL | ZNGI_FILE_THREAD_GROUP_SHARED_MEMORY << 10, 0, 2, 4},
    "NOT_REACHED .*zngiParse.cpp"},
   {"StructuredSharedMemoryWithoutCount",
    {0, 0, ZNGI_TOKEN_DCL | ZNGI_FILE_THREAD_GROUP_SHARED_MEMORY << 10, 0, 1, 4},
    "VERIFY .*zngiParse.cpp"},
   {"FunctionTableCountPastTheEnd",
    {0, 0, ZNGI_TOKEN_DCL | ZNGI_FILE_FUNCTION_TABLE << 10, 0, 3, 1, 2},
    "VERIFY .*zngiParse.cpp"},
   {"InterfaceCountPastTheEnd",
    {0, 0, ZNGI_TOKEN_DCL | ZNGI_FILE_INTERFACE << 10, 0, 0, 0, 0x7FFFFFFF, 0},
    "VERIFY .*zngiParse.cpp"},
   {"ImmWithoutLength", {0, 0, ZNGI_TOKEN_IMM}, "VERIFY .*zngiParse.cpp"},
   {"ImmValuesPastTheEnd", {0, 0, ZNGI_TOKEN_IMM | 5u << 3, 1, 2, 3}, "VERIFY .*zngiParse.cpp"},
   {"ThreeDestinations", {0, 0, kMov | 3u << 20, kTempDst, kTempDst, kTempDst},
    "VERIFY .*zngiParse.cpp"},
   {"SixSources", {0, 0, (kMov & ~(0xFu << 22)) | 6u << 22, kTempDst}, "VERIFY .*zngiParse.cpp"},
   {"MissingModifierWord", {0, 0, kMov, kTempDst, kTempSrc}, "VERIFY .*zngiParse.cpp"},
   {"MissingExtraWord", {0, 0, kMov | ZNGI_INSTR_HAS_SYNC}, "VERIFY .*zngiParse.cpp"},
   {"RelativeWordBit6", {0, 0, kMov, kTempDst | ZNGI_DST_REL0, 1u << 6 | ZNGI_FILE_TEMP, kTempSrc, 0},
    "VERIFY .*zngiParse.cpp"},
   {"FurtherWordBit0",
    {0, 0, kMov, kTempDst | ZNGI_DST_REL0, ZNGI_REL_HAS_FURTHER | ZNGI_FILE_TEMPX, 1u, kTempSrc, 0},
    "VERIFY .*zngiParse.cpp"},
   {"FurtherWordBit1",
    {0, 0, kMov, kTempDst, kTempSrc | ZNGI_SRC_REL0, 0, ZNGI_REL_HAS_FURTHER | ZNGI_FILE_TEMPX, 2u},
    "VERIFY .*zngiParse.cpp"},
   {"SecondIndexWordBit1", {0, 0, kMov, kTempDst | ZNGI_DST_HAS_INDEX1, 2u, kTempSrc, 0},
    "VERIFY .*zngiParse.cpp"},
   {"SecondIndexRelativeMissing", {0, 0, kMov, kTempDst, kTempSrc | ZNGI_SRC_HAS_INDEX1, 0, 1u},
    "VERIFY .*zngiParse.cpp"},
   {"PropertyWithoutLength", {0, 0, ZNGI_TOKEN_PROPERTY}, "VERIFY .*zngiParse.cpp"},
   {"PropertyOfNineValues",
    {0, 0, ZNGI_TOKEN_PROPERTY | 10u << 3, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "VERIFY .*zngiParse.cpp"},
   {"PropertyValuesPastTheEnd", {0, 0, ZNGI_TOKEN_PROPERTY | 3u << 3, 1}, "VERIFY .*zngiParse.cpp"},
};

INSTANTIATE_TEST_SUITE_P(Malformed, ZNGIParseBadTest, testing::ValuesIn(kBadPrograms),
                         [](const testing::TestParamInfo<BadProgram> &info) {
                            // Gives names such as Malformed/ZNGIParseBadTest.IsRefused/TokenKind5
                            // in place of a bare index.
                            return std::string(info.param.name);
                         });

// An empty body is accepted by Begin, but reading from it ends the process, so callers must ask
// ZNGIParse_AtEnd before each token.
TEST_F(ZNGIParseDeathTest, ReadingPastTheEnd)
{
   Words w = {2, 0};
   ZNGIParser p;
   ASSERT_TRUE(ZNGIParse_Begin(&p, w.data()));
   uint32 word;
   EXPECT_DEATH(ZNGIParse_NextWord(&p, &word), "VERIFY .*zngiParse.cpp");
   EXPECT_DEATH(ZNGIParse_NextToken(&p), "VERIFY .*zngiParse.cpp");
}

// Puts the limits from the other side. A property length of 9 means the token plus eight values,
// the largest accepted; an IMM length of 1 is a block without values; and a function table may
// hold no entries.
TEST_F(ZNGIParseTest, WellFormedNeighboursOfTheBadCases)
{
   /* The same shapes with every word present parse cleanly. */
   const Words good[] = {
      {0, 0, ZNGI_TOKEN_DCL | ZNGI_FILE_THREAD_GROUP_SHARED_MEMORY << 10, 0, 1, 4, 8},
      {0, 0, ZNGI_TOKEN_DCL | ZNGI_FILE_FUNCTION_TABLE << 10, 0, 0},
      {0, 0, ZNGI_TOKEN_IMM | 1u << 3},
      {0, 0, ZNGI_TOKEN_PROPERTY | 9u << 3, 1, 2, 3, 4, 5, 6, 7, 8},
      {0, 0, kMov, kTempDst | ZNGI_DST_REL0 | ZNGI_DST_HAS_INDEX1,
       ZNGI_REL_HAS_FURTHER | ZNGI_FILE_TEMPX, 5u << 16, 1u << 16 | ZNGI_INDEX1_REL, ZNGI_FILE_TEMP,
       kTempSrc, 0},
      {0, 0, ZNGI_TOKEN_SECTION | 4u << 3},
   };
   for (const Words &g : good) {
      Words w = g;
      w[0] = 2u | (uint32)(w.size() - 2) << 8;
      std::vector<Tok> t = Tokens(w);
      // Exactly one token means the parser used up the whole body, no word more or less.
      EXPECT_EQ(t.size(), 1u);
   }
}

/*
 * The parser reuses one token record: a token read after a longer one (of
 * its own kind or another) must read exactly as the same words read by a
 * fresh parser, every word it does not have zero.
 */
TEST_F(ZNGIParseTest, EachTokenReadsAsIfDecodedAlone)
{
   // The fullest instruction used here: three extra words, two destinations and five sources. It
   // leaves as many slots of the shared record filled as possible for the next token to clear.
   constexpr uint32 kLong = ZNGI_TOKEN_INSTRUCTION | ZNGI_OP_MOV << 11 | 2u << 20 | 5u << 22 |
                            ZNGI_INSTR_HAS_LABEL | ZNGI_INSTR_HAS_OFFSETS | ZNGI_INSTR_HAS_SYNC;
   Words longInstr = {kLong, 7, 0x321, 3,
                      /* dst 0: relative, with a relative second index */
                      kTempDst | ZNGI_DST_REL0 | ZNGI_DST_HAS_INDEX1,
                      ZNGI_REL_HAS_FURTHER | ZNGI_FILE_TEMPX, 5u << 16, 1u << 16 | ZNGI_INDEX1_REL,
                      ZNGI_REL_HAS_FURTHER | ZNGI_FILE_TEMP, 9u << 16,
                      /* dst 1: relative */
                      kTempDst | ZNGI_DST_REL0, ZNGI_FILE_TEMP};
   // Each source takes seven words, and its numbers vary with i, so a value left over from another
   // slot or token can be told apart. The whole instruction comes to 12 + 5 * 7 = 47 words.
   for (uint32 i = 0; i < ZNGI_MAX_SRC; i++) {
      Words src = {kTempSrc | ZNGI_SRC_REL0 | ZNGI_SRC_HAS_INDEX1, 0x10 + i,
                   ZNGI_REL_HAS_FURTHER | ZNGI_FILE_TEMPX, (4u + i) << 16,
                   (2u + i) << 16 | ZNGI_INDEX1_REL, ZNGI_REL_HAS_FURTHER | ZNGI_FILE_TEMP,
                   (6u + i) << 16};
      longInstr.insert(longInstr.end(), src.begin(), src.end());
   }
   const Words shortInstr = {kMov, kTempDst, kTempSrc, 0};
   const Words bareInstr = {ZNGI_TOKEN_INSTRUCTION | ZNGI_OP_MOV << 11};
   // The two flags add words to the declaration, so it fills fields that the plain input
   // declaration after it does not have.
   const Words resource = {ZNGI_TOKEN_DCL | ZNGI_FILE_RES << 10 | ZNGI_DCL_HAS_DIM |
                              ZNGI_DCL_HAS_SEMANTIC,
                           1, 2, 3, 4, 5};
   const Words input = {kDclIn, 6};
   const Words property = {ZNGI_TOKEN_PROPERTY | 9u << 3, 1, 2, 3, 4, 5, 6, 7, 8};
   const Words imm = {ZNGI_TOKEN_IMM | 4u << 3, 11, 12, 13};
   const Words section = {ZNGI_TOKEN_SECTION | 4u << 3};
   // The long instruction comes before most of the shorter shapes, and some short ones follow each
   // other directly. Clearing just what the new token uses would leave old words behind and fail.
   const Words *order[] = {&longInstr, &shortInstr, &longInstr, &resource, &longInstr,
                           &bareInstr, &property,   &input,     &longInstr, &imm,
                           &section,   &longInstr,  &property,  &imm,       &shortInstr};

   Words w = {0, 0};
   for (const Words *t : order) {
      w.insert(w.end(), t->begin(), t->end());
   }
   w[0] = 2u | (uint32)(w.size() - 2) << 8;

   ZNGIParser walk;
   ASSERT_TRUE(ZNGIParse_Begin(&walk, w.data()));
   uint32 n = 0;
   while (!ZNGIParse_AtEnd(&walk)) {
      ZNGIParser alone;
      ASSERT_TRUE(ZNGIParse_Begin(&alone, w.data()));
      // Moves a new parser straight to the current token, which its public position field allows.
      // The position must be the first word of a token, and walk provides that since it has just
      // finished the one before.
      alone.position = walk.position;
      ZNGIParse_NextToken(&walk);
      ZNGIParse_NextToken(&alone);
      EXPECT_EQ(walk.position, alone.position) << "token " << n;
      // Compares the entire record, pointers included. That works because both parsers read the
      // same words; a separate copy of the program would give different addresses for immediates
      // and ids.
      EXPECT_EQ(memcmp(&walk.token, &alone.token, sizeof walk.token), 0) << "token " << n;
      n++;
   }
   // Confirms that none of the 15 tokens was merged with its neighbour or split in two.
   EXPECT_EQ(n, std::size(order));
}

}  // namespace
