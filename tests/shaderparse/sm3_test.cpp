/*
 * Tests of the shader model 1 to 3 opcode table and token parser: the
 * table row by row, the accepted versions, the framing of each token kind,
 * the version-dependent operand counts and relative addressing, and a
 * bounded run of random mutations that must never read past the stream.
 */
#include "public/shaderParseSM3.h"

#include "lib/zngi/zngiOpcodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Two different ways to have no ZNGI opcode. kNone marks an instruction without a direct
// equivalent, while kNotInstruction marks a row that the lookup function must refuse to return.
constexpr uint32 kNone = SM3_ZNGI_NONE;
constexpr uint32 kNotInstruction = SM3_ZNGI_NOT_INSTRUCTION;

// kElse both closes a block and opens one. The enumerators do not follow the numbering of the
// table's flow class, so the row test maps them explicitly.
enum Block { kNoBlock, kOpens, kCloses, kElse };

// The expected content of one table row. The zngi field holds either a ZNGI opcode number or one
// of the two markers above.
struct Row {
   uint32 op;
   const char *name;
   uint32 dst;
   uint32 src;
   Block block;
   uint32 zngi;
   bool cmp;
   uint32 extra;
};

// Opcodes 0 to 48 and 64 to 96, which makes 49 + 33 = 82 rows; the gap is covered by the
// placeholder test. Source counts are the table's own values, before the parser adjusts them to
// the shader version. That is why sincos has 3 here and tex has 0. The def and dcl rows count no
// operands, since the parser copies their tokens as a fixed-size body.
const Row kRows[] = {
   {0, "nop", 0, 0, kNoBlock, kNone, false, 0},
   {1, "mov", 1, 1, kNoBlock, 0, false, 0},
   {2, "add", 1, 2, kNoBlock, 4, false, 0},
   {3, "sub", 1, 2, kNoBlock, kNone, false, 0},
   {4, "mad", 1, 3, kNoBlock, 9, false, 0},
   {5, "mul", 1, 2, kNoBlock, 3, false, 0},
   {6, "rcp", 1, 1, kNoBlock, 1, false, 0},
   {7, "rsq", 1, 1, kNoBlock, 2, false, 0},
   {8, "dp3", 1, 2, kNoBlock, 5, false, 0},
   {9, "dp4", 1, 2, kNoBlock, 6, false, 0},
   {10, "min", 1, 2, kNoBlock, 7, false, 0},
   {11, "max", 1, 2, kNoBlock, 8, false, 0},
   {12, "slt", 1, 2, kNoBlock, kNone, false, 0},
   {13, "sge", 1, 2, kNoBlock, kNone, false, 0},
   {14, "exp", 1, 1, kNoBlock, 14, false, 0},
   {15, "log", 1, 1, kNoBlock, 15, false, 0},
   {16, "lit", 1, 1, kNoBlock, kNone, false, 0},
   {17, "dst", 1, 2, kNoBlock, kNone, false, 0},
   {18, "lrp", 1, 3, kNoBlock, 10, false, 0},
   {19, "frc", 1, 1, kNoBlock, 11, false, 0},
   {20, "m4x4", 1, 2, kNoBlock, kNone, false, 0},
   {21, "m4x3", 1, 2, kNoBlock, kNone, false, 0},
   {22, "m3x4", 1, 2, kNoBlock, kNone, false, 0},
   {23, "m3x3", 1, 2, kNoBlock, kNone, false, 0},
   {24, "m3x2", 1, 2, kNoBlock, kNone, false, 0},
   {25, "call", 0, 1, kNoBlock, kNone, false, 0x70},
   {26, "callnz", 0, 2, kNoBlock, kNone, false, 0x270},
   {27, "loop", 0, 2, kOpens, kNone, false, 0x340},
   {28, "ret", 0, 0, kNoBlock, 20, false, 0},
   {29, "endloop", 0, 0, kCloses, kNone, false, 0},
   {30, "label", 0, 1, kNoBlock, kNone, false, 0x70},
   {31, "dcl", 0, 0, kNoBlock, kNone, false, 0},
   {32, "pow", 1, 2, kNoBlock, 16, false, 0},
   {33, "crs", 1, 2, kNoBlock, kNone, false, 0},
   {34, "sgn", 1, 3, kNoBlock, 21, false, 0},
   {35, "abs", 1, 1, kNoBlock, kNone, false, 0},
   {36, "nrm", 1, 1, kNoBlock, kNone, false, 0},
   {37, "sincos", 1, 3, kNoBlock, kNone, false, 0},
   {38, "rep", 0, 1, kOpens, kNone, false, 0x30},
   {39, "endrep", 0, 0, kCloses, kNone, false, 0},
   {40, "if", 0, 1, kOpens, 25, false, 0x20},
   {41, "ifc", 0, 2, kOpens, kNone, true, 0},
   {42, "else", 0, 0, kElse, 26, false, 0},
   {43, "endif", 0, 0, kCloses, 27, false, 0},
   {44, "break", 0, 0, kNoBlock, 24, false, 0},
   {45, "breakc", 0, 2, kNoBlock, kNone, true, 0},
   {46, "mova", 1, 1, kNoBlock, kNone, false, 0x5},
   {47, "defb", 0, 0, kNoBlock, kNotInstruction, false, 0},
   {48, "defi", 0, 0, kNoBlock, kNotInstruction, false, 0},
   {64, "texcoord", 1, 0, kNoBlock, kNone, false, 0},
   {65, "texkill", 1, 0, kNoBlock, kNone, false, 0},
   {66, "tex", 1, 0, kNoBlock, kNone, false, 0},
   {67, "texbem", 1, 1, kNoBlock, kNone, false, 0x9},
   {68, "texbeml", 1, 1, kNoBlock, kNone, false, 0x9},
   {69, "texreg2ar", 1, 1, kNoBlock, kNone, false, 0x9},
   {70, "texreg2gb", 1, 1, kNoBlock, kNone, false, 0x9},
   {71, "texm3x2pad", 1, 1, kNoBlock, kNone, false, 0x9},
   {72, "texm3x2tex", 1, 1, kNoBlock, kNone, false, 0x9},
   {73, "texm3x3pad", 1, 1, kNoBlock, kNone, false, 0x9},
   {74, "texm3x3tex", 1, 1, kNoBlock, kNone, false, 0x9},
   {75, "reserved0", 0, 0, kNoBlock, kNotInstruction, false, 0},
   {76, "texm3x3spec", 1, 2, kNoBlock, kNone, false, 0x9},
   {77, "texm3x3vspec", 1, 1, kNoBlock, kNone, false, 0x9},
   {78, "expp", 1, 1, kNoBlock, 14, false, 0},
   {79, "logp", 1, 1, kNoBlock, 15, false, 0},
   {80, "cnd", 1, 3, kNoBlock, kNone, false, 0},
   {81, "def", 0, 0, kNoBlock, kNone, false, 0},
   {82, "texreg2rgb", 1, 1, kNoBlock, kNone, false, 0x9},
   {83, "texdp3tex", 1, 1, kNoBlock, kNone, false, 0x9},
   {84, "texm3x2depth", 1, 1, kNoBlock, kNone, false, 0x9},
   {85, "texdp3", 1, 1, kNoBlock, kNone, false, 0x9},
   {86, "texm3x3", 1, 1, kNoBlock, kNone, false, 0x9},
   {87, "texdepth", 1, 0, kNoBlock, kNone, false, 0},
   {88, "cmp", 1, 3, kNoBlock, kNone, false, 0},
   {89, "bem", 1, 2, kNoBlock, kNone, false, 0},
   {90, "dp2add", 1, 3, kNoBlock, kNone, false, 0},
   {91, "dsx", 1, 1, kNoBlock, 17, false, 0},
   {92, "dsy", 1, 1, kNoBlock, 18, false, 0},
   {93, "texldd", 1, 4, kNoBlock, kNone, false, 0x800},
   {94, "setp", 1, 2, kNoBlock, kNone, true, 0x1},
   {95, "texldl", 1, 2, kNoBlock, kNone, false, 0x800},
   {96, "breakp", 0, 1, kNoBlock, kNone, false, 0x10},
};

TEST(ShaderOpcodesSM3, EveryListedRowDecodes)
{
   // Catches a row dropped from or added to the list by accident, which the loop alone would not
   // notice.
   ASSERT_EQ(ARRAYSIZE(kRows), 82u);
   for (const Row &r : kRows) {
      SCOPED_TRACE(r.name);
      // The table is indexed by opcode, and the opcode stored in the row must agree with its
      // position.
      const ShaderOpcodeSM3Info &row = ShaderOpcodesSM3Table[r.op];
      EXPECT_STREQ(row.name, r.name);
      EXPECT_EQ(ShaderOpcodesSM3_NumDst(row.info), r.dst);
      EXPECT_EQ(ShaderOpcodesSM3_NumSrc(row.info), r.src);
      // An else row has to carry both flags. The other block kinds carry one, and plain
      // instructions none.
      EXPECT_EQ((row.info & SM3_INFO_OPENS_BLOCK) != 0, r.block == kOpens || r.block == kElse);
      EXPECT_EQ((row.info & SM3_INFO_CLOSES_BLOCK) != 0, r.block == kCloses || r.block == kElse);
      EXPECT_EQ(ShaderOpcodesSM3_Opcode(row.info), r.op);
      EXPECT_EQ(ShaderOpcodesSM3_ZNGIOpcode(row.info), r.zngi);
      EXPECT_EQ((row.info & SM3_INFO_HAS_COMPARISON) != 0, r.cmp);
      EXPECT_EQ(row.extra, r.extra);
      /* Flow class in bits 5-6: 1 closes, 2 opens, 3 else. */
      uint32 flowClass = (row.info >> 5) & 3;
      // The class is the two block flags read as a number: closing is 1, opening is 2, and else is
      // 1 + 2 = 3.
      EXPECT_EQ(flowClass, r.block == kNoBlock ? 0u : r.block == kCloses ? 1u
                           : r.block == kOpens ? 2u : 3u);
   }
}

/* The direct ZNGI equivalents name the ZNGI opcodes the translators expect. */
TEST(ShaderOpcodesSM3, DirectEquivalentsInTheZNGITable)
{
   struct Pair {
      const char *sm3;
      const char *zngi;
   };
   const Pair pairs[] = {
      {"mov", "MOV"}, {"add", "ADD"}, {"mad", "MAD"},     {"mul", "MUL"},     {"rcp", "RCP"},
      {"rsq", "RSQ"}, {"dp3", "DP3"}, {"dp4", "DP4"},     {"min", "MIN"},     {"max", "MAX"},
      {"exp", "EX2"}, {"log", "LG2"}, {"lrp", "LRP"},     {"frc", "FRC"},     {"ret", "RET"},
      {"pow", "POW"}, {"sgn", "SSG"}, {"if", "IF"},       {"else", "ELSE"},   {"endif", "ENDIF"},
      {"break", "BRK"}, {"expp", "EX2"}, {"logp", "LG2"}, {"dsx", "DDX"},     {"dsy", "DDY"},
   };
   size_t direct = 0;
   for (uint32 op = 0; op < SHADEROPCODESSM3_NUM; op++) {
      const ShaderOpcodeSM3Info &row = ShaderOpcodesSM3Table[op];
      uint32 zngi = ShaderOpcodesSM3_ZNGIOpcode(row.info);
      // Real opcodes lie below both markers, so this one comparison skips rows with no equivalent
      // and rows that are not instructions.
      if (zngi >= SM3_ZNGI_NONE) {
         continue;
      }
      direct++;
      const Pair *pair = nullptr;
      for (const Pair &p : pairs) {
         if (strcmp(p.sm3, row.name) == 0) {
            pair = &p;
         }
      }
      // Checks the table against the list, and the count after the loop checks the list against
      // the table. Together they find an unexpected equivalent as well as a missing one.
      ASSERT_NE(pair, nullptr) << row.name << " has a direct equivalent it should not";
      EXPECT_STREQ(ZNGIOpcodes_GetInfo(zngi)->name, pair->zngi) << row.name;
   }
   // 25 pairs, with EX2 and LG2 each reached from two opcodes, the full and the partial precision
   // form.
   EXPECT_EQ(direct, ARRAYSIZE(pairs));
}

TEST(ShaderOpcodesSM3, PlaceholdersAndLookup)
{
   // The 15 unused opcodes have filler rows, so that indexing by opcode works across the gap.
   // Their stored opcode is 0xffff, not their position.
   for (uint32 op = 49; op <= 63; op++) {
      const ShaderOpcodeSM3Info &row = ShaderOpcodesSM3Table[op];
      EXPECT_STREQ(row.name, "???") << op;
      EXPECT_EQ(ShaderOpcodesSM3_Opcode(row.info), 0xffffu) << op;
      EXPECT_EQ(ShaderOpcodesSM3_ZNGIOpcode(row.info), kNotInstruction) << op;
      EXPECT_EQ(ShaderOpcodesSM3_NumDst(row.info) + ShaderOpcodesSM3_NumSrc(row.info), 0u);
   }
   for (uint32 op = 0; op < SHADEROPCODESSM3_NUM; op++) {
      bool instruction = ShaderOpcodesSM3_ZNGIOpcode(ShaderOpcodesSM3Table[op].info) !=
                         kNotInstruction;
      // Compares addresses, not contents: the lookup must return the table's own row and not a
      // copy.
      EXPECT_EQ(ShaderOpcodesSM3_GetInfo(op), instruction ? &ShaderOpcodesSM3Table[op] : nullptr)
         << op;
   }
   /* Not instructions: defb, defi, reserved0. */
   for (uint32 op : {47u, 48u, 75u}) {
      EXPECT_EQ(ShaderOpcodesSM3_GetInfo(op), nullptr) << op;
   }
   // 97 is the first opcode past the table. 0xfffd, 0xfffe and 0xffff are the phase, comment and
   // end tokens, which the parser handles itself, so they have no row either.
   for (uint32 op : {97u, 98u, 0xfffdu, 0xfffeu, 0xffffu, 0x10000u, 0xffffffffu}) {
      EXPECT_EQ(ShaderOpcodesSM3_GetInfo(op), nullptr) << op;
   }
}

/* A parse of a whole stream. */
struct Parsed {
   bool initOk = false;
   // insts and rows run in parallel: rows[i] is the row reported for insts[i].
   std::vector<ShaderSM3Instruction> insts;
   std::vector<ShaderOpcodeSM3Info> rows;
   // Holds pointers into the buffer that Parse frees on return. Afterwards they may be compared
   // with each other but not read through.
   ShaderParseSM3State state{};
   bool error() const { return (state.flags & SHADERPARSESM3_ERROR) != 0; }
};

/* Parses from a heap copy of exactly the stream's bytes (no slack to hide an over-read). */
Parsed
Parse(const std::vector<uint32> &tokens, bool pixel, uint32 length = ~0u)
{
   Parsed p;
   // The default stands for the whole vector. An explicit length is in bytes and may end the
   // stream earlier, even inside a token.
   if (length == ~0u) {
      length = uint32(tokens.size() * 4);
   }
   EXPECT_LE(length, tokens.size() * 4) << "the length lies inside the copy";
   std::unique_ptr<uint32[]> copy(new uint32[tokens.size()]);
   memcpy(copy.get(), tokens.data(), tokens.size() * 4);
   p.initOk = ShaderParseSM3_Init(copy.get(), length, pixel, &p.state);
   if (p.initOk) {
      ShaderSM3Instruction inst;
      ShaderOpcodeSM3Info row;
      // An instruction takes at least one token, so a correct parse never uses this up. It ends
      // the loop if the cursor ever stops moving.
      size_t guard = tokens.size() + 1;
      while (ShaderParseSM3_NextInstruction(&p.state, &inst, &row) && guard-- > 0) {
         p.insts.push_back(inst);
         p.rows.push_back(row);
      }
   }
   /* Pointers into the copy are not used past here. */
   return p;
}

// The upper half tells the shader kind, 0xfffe for vertex and 0xffff for pixel. The lower two
// bytes are the major and minor version, so 0xffff0104 is ps_1_4.
const uint32 kVS11 = 0xfffe0101, kVS20 = 0xfffe0200, kVS30 = 0xfffe0300;
const uint32 kPS10 = 0xffff0100, kPS14 = 0xffff0104, kPS20 = 0xffff0200, kPS30 = 0xffff0300;
const uint32 kEnd = 0x0000ffff;
// Combined with an operand value to mark that operand as relatively addressed.
const uint32 kRel = SM3_TOKEN_RELATIVE;

TEST(ShaderParseSM3, AcceptedVersions)
{
   struct Case {
      uint32 version;
      bool asVertex;
      bool asPixel;
   };
   const Case cases[] = {
      {0xfffe0100, true, false}, {0xfffe0101, true, false}, {0xfffe0200, true, false},
      {0xfffe0201, true, false}, {0xfffe0300, true, false}, {0xfffe0102, false, false},
      {0xfffe0202, false, false}, {0xfffe0301, false, false}, {0xfffe0400, false, false},
      {0xffff0100, false, true}, {0xffff0101, false, true}, {0xffff0102, false, true},
      {0xffff0103, false, true}, {0xffff0104, false, true}, {0xffff0105, false, false},
      {0xffff0200, false, true}, {0xffff0201, false, true}, {0xffff0202, false, false},
      {0xffff0300, false, true}, {0xffff0301, false, false}, {0x00000000, false, false},
      {0xfffd0100, false, false}, {0x0000ffff, false, false},
   };
   for (const Case &c : cases) {
      // Each version is tried as both kinds, so a valid vertex version must also be refused when
      // the caller asks for a pixel shader, and the other way round.
      for (bool pixel : {false, true}) {
         Parsed p = Parse({c.version, kEnd}, pixel);
         bool expected = pixel ? c.asPixel : c.asVertex;
         EXPECT_EQ(p.initOk, expected) << std::hex << c.version << " pixel " << pixel;
         // A refusal sets the error flag as well as returning false. An accepted version followed
         // by the end token alone has to finish without an error.
         EXPECT_EQ(p.error(), !expected) << std::hex << c.version << " pixel " << pixel;
         if (expected) {
            EXPECT_EQ(p.state.version, c.version);
            EXPECT_EQ((p.state.flags & SHADERPARSESM3_PIXEL) != 0, pixel);
            EXPECT_TRUE(p.insts.empty());
         }
      }
   }
}

TEST(ShaderParseSM3, ShortStreamsAndWholeTokens)
{
   uint32 tokens[2] = {kVS11, kEnd};
   // Fewer than four bytes cannot hold the version token.
   for (uint32 length : {0u, 1u, 3u}) {
      ShaderParseSM3State state;
      // Fills the state with garbage first, so the checks below prove that Init clears it even
      // when it fails.
      memset(&state, 0xa5, sizeof state);
      EXPECT_FALSE(ShaderParseSM3_Init(tokens, length, FALSE, &state)) << length;
      EXPECT_EQ(state.flags, SHADERPARSESM3_ERROR) << length;
      EXPECT_EQ(state.start, nullptr); /* zeroed first */
   }

   /* 6 bytes: one whole token, so the end token is not part of the stream. */
   ShaderParseSM3State state;
   // The length is rounded down, 6 / 4 = 1 token. The version token uses that up, so the cursor
   // already stands at the end and the next step fails for want of an end token.
   ASSERT_TRUE(ShaderParseSM3_Init(tokens, 6, FALSE, &state));
   EXPECT_EQ(state.start, tokens);
   EXPECT_EQ(state.cur, tokens + 1);
   EXPECT_EQ(state.end, tokens + 1);
   ShaderSM3Instruction inst;
   EXPECT_FALSE(ShaderParseSM3_NextInstruction(&state, &inst, NULL));
   EXPECT_TRUE(state.flags & SHADERPARSESM3_ERROR);

   /* The end token alone: no instructions, no error; without it: error. */
   Parsed ended = Parse({kVS11, kEnd}, false);
   EXPECT_TRUE(ended.initOk);
   EXPECT_TRUE(ended.insts.empty());
   EXPECT_FALSE(ended.error());
   Parsed unended = Parse({kVS11}, false);
   EXPECT_TRUE(unended.initOk);
   EXPECT_TRUE(unended.error());

   /* An end token with tokens after it. */
   Parsed early = Parse({kVS11, kEnd, 0}, false);
   EXPECT_TRUE(early.insts.empty());
   EXPECT_TRUE(early.error());
}

/* The framing of each token kind: tokens consumed and words filled. */
TEST(ShaderParseSM3, TokenKinds)
{
   // A decoded record is compared as 12 words. Word 0 is the instruction token, words 1 and 2 are
   // the destination and its address token, words 3 to 10 are four sources each followed by its
   // address token, and word 11 is the predicate. So mad with operands 10 to 13 puts them in words
   // 1, 3, 5 and 7. A def or dcl body instead fills the words from 1 on without gaps.
   struct Case {
      const char *what;
      uint32 version;
      bool pixel;
      std::vector<uint32> body; /* after the version token, before the end token */
      std::vector<std::vector<uint32>> words; /* expected records, trailing zeros omitted */
   };
   // In the first comment case, 0x0002fffe announces two tokens to skip. One of them is 0xffff,
   // which would end the stream if the body were decoded; the mov after it must still be found. In
   // the relative cases, versions below 2.0 get the address word 0xb0000000 without reading a
   // token. Later ones take it from the stream, so a wrong choice shifts whatever follows.
   const Case cases[] = {
      {"def copies the register and four values", kPS20, true,
       {0x51, 0xa0e40000, 1, 2, 3, 4}, {{0x51, 0xa0e40000, 1, 2, 3, 4}}},
      {"defi likewise", kVS30, false, {0x30, 0xf0e40000, 5, 6, 7, 8}, {{0x30, 0xf0e40000, 5, 6, 7, 8}}},
      {"dcl copies two tokens", kVS30, false, {0x1f, 0x80000000, 0x900f0000},
       {{0x1f, 0x80000000, 0x900f0000}}},
      {"defb copies two tokens", kVS30, false, {0x2f, 0xe0e40000, 1}, {{0x2f, 0xe0e40000, 1}}},
      {"a comment skips its body", kVS11, false, {0x0002fffe, 0x51, 0xffff, 0x1, 1, 2},
       {{0x0002fffe}, {0x1, 1, 0, 2}}},
      {"an empty comment", kVS11, false, {0x0000fffe}, {{0x0000fffe}}},
      {"a phase marker has no operands", kPS14, true, {0xfffd, 0x1, 7, 8},
       {{0xfffd}, {0x1, 7, 0, 8}}},
      {"nop has no operands", kVS11, false, {0x0, 0x0}, {{0x0}, {0x0}}},
      {"mad: destination and three sources", kVS11, false, {0x4, 10, 11, 12, 13},
       {{0x4, 10, 0, 11, 0, 12, 0, 13}}},
      {"high bits of the instruction token are kept", kVS20, false, {0x03000002, 1, 2, 3},
       {{0x03000002, 1, 0, 2, 0, 3}}},
      {"predicate token between destination and sources", kVS20, false,
       {0x1 | SM3_TOKEN_PREDICATED, 10, 0xb0e41000, 11},
       {{0x1 | SM3_TOKEN_PREDICATED, 10, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0xb0e41000}}},
      {"predicated breakp", kVS30, false, {0x60 | SM3_TOKEN_PREDICATED, 0xb0e41000, 5},
       {{0x60 | SM3_TOKEN_PREDICATED, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0xb0e41000}}},
      {"texldd has four sources", kPS30, true, {0x5d, 1, 2, 3, 4, 5},
       {{0x5d, 1, 0, 2, 0, 3, 0, 4, 0, 5}}},
      {"vs_1_1 relative source: implicit a0.x, no token", kVS11, false, {0x1, 1, 2 | kRel, 0x1, 3, 4},
       {{0x1, 1, 0, 2 | kRel, 0xb0000000}, {0x1, 3, 0, 4}}},
      {"vs_2_0 relative source reads its token", kVS20, false, {0x1, 1, 2 | kRel, 0xb0000001},
       {{0x1, 1, 0, 2 | kRel, 0xb0000001}}},
      {"ps_1_4 relative source: implicit a0.x", kPS14, true, {0x2, 1, 2 | kRel, 3},
       {{0x2, 1, 0, 2 | kRel, 0xb0000000, 3}}},
      {"ps_3_0 relative source reads its token", kPS30, true, {0x2, 1, 2, 3 | kRel, 9},
       {{0x2, 1, 0, 2, 0, 3 | kRel, 9}}},
      {"vs_3_0 relative destination reads its token", kVS30, false, {0x1, 1 | kRel, 0xb0000000, 2},
       {{0x1, 1 | kRel, 0xb0000000, 2}}},
      {"pixel relative destination bit reads nothing", kPS30, true, {0x1, 1 | kRel, 2},
       {{0x1, 1 | kRel, 0, 2}}},
      {"sincos in vs_2_0 has three sources", kVS20, false, {37, 1, 2, 3, 4}, {{37, 1, 0, 2, 0, 3, 0, 4}}},
      {"sincos in vs_3_0 has one", kVS30, false, {37, 1, 2}, {{37, 1, 0, 2}}},
      {"tex in ps_1_0 has no source", kPS10, true, {66, 1}, {{66, 1}}},
      {"tex in ps_1_4 has one", kPS14, true, {66, 1, 2}, {{66, 1, 0, 2}}},
      {"texcoord in ps_1_4 has one", kPS14, true, {64, 1, 2}, {{64, 1, 0, 2}}},
      {"texcoord in ps_2_0 has none", kPS20, true, {64, 1}, {{64, 1}}},
      {"tex (texld) in ps_2_0 has two", kPS20, true, {66, 1, 2, 3}, {{66, 1, 0, 2, 0, 3}}},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<uint32> tokens{c.version};
      tokens.insert(tokens.end(), c.body.begin(), c.body.end());
      tokens.push_back(kEnd);
      Parsed p = Parse(tokens, c.pixel);
      ASSERT_TRUE(p.initOk);
      EXPECT_FALSE(p.error());
      ASSERT_EQ(p.insts.size(), c.words.size());
      for (size_t i = 0; i < c.words.size(); i++) {
         uint32 got[12];
         // Copies the record out as raw words, so a value stored in the wrong field shows up by
         // its position.
         memcpy(got, &p.insts[i], sizeof got);
         for (size_t w = 0; w < 12; w++) {
            // Words left out of the expectation must be zero. Parse reuses one record for the
            // whole stream, so this also detects values left over from the previous instruction.
            uint32 expected = w < c.words[i].size() ? c.words[i][w] : 0;
            EXPECT_EQ(got[w], expected) << "record " << i << " word " << w;
         }
      }
   }
}

TEST(ShaderParseSM3, RowCopyCarriesTheAdjustedSourceCount)
{
   Parsed ps20 = Parse({kPS20, 37, 1, 2, 3, 4, kEnd}, true);
   Parsed ps30 = Parse({kPS30, 37, 1, 2, kEnd}, true);
   ASSERT_EQ(ps20.rows.size(), 1u);
   ASSERT_EQ(ps30.rows.size(), 1u);
   EXPECT_EQ(ShaderOpcodesSM3_NumSrc(ps20.rows[0].info), 3u);
   EXPECT_EQ(ShaderOpcodesSM3_NumSrc(ps30.rows[0].info), 1u);
   EXPECT_STREQ(ps30.rows[0].name, "sincos");
   // Apart from the source count, the copy's info bits must equal those of the table.
   EXPECT_EQ(ps30.rows[0].info & ~SM3_INFO_NUM_SRC_MASK,
             ShaderOpcodesSM3Table[37].info & ~SM3_INFO_NUM_SRC_MASK);
   /* The table itself is untouched. */
   EXPECT_EQ(ShaderOpcodesSM3_NumSrc(ShaderOpcodesSM3Table[37].info), 3u);

   // The table gives tex no sources, while ps_2_0 reads two. The adjustment can therefore raise a
   // count as well as lower it.
   Parsed texld = Parse({kPS20, 66, 1, 2, 3, kEnd}, true);
   ASSERT_EQ(texld.rows.size(), 1u);
   EXPECT_EQ(ShaderOpcodesSM3_NumSrc(texld.rows[0].info), 2u);

   /* The extra word travels with the row; comments and defs give a zero row. */
   Parsed call = Parse({kVS20, 25, 0xa0e40000, 0x0001fffe, 0, 0x51, 1, 2, 3, 4, 5, kEnd}, false);
   ASSERT_EQ(call.rows.size(), 3u);
   EXPECT_EQ(call.rows[0].extra, 0x70u);
   for (size_t i = 1; i < 3; i++) {
      EXPECT_EQ(call.rows[i].name, nullptr);
      EXPECT_EQ(call.rows[i].info, 0u);
      EXPECT_EQ(call.rows[i].extra, 0u);
   }
}

TEST(ShaderParseSM3, MalformedStreams)
{
   struct Case {
      const char *what;
      uint32 version;
      bool pixel;
      std::vector<uint32> tokens; /* after the version token */
      size_t decoded;             /* instructions before the failure */
   };
   // Each stream breaks one rule. For "truncated source", add needs two sources and the stream
   // ends after the first; for "comment longer than the stream", three tokens are announced and
   // two remain. Where the decoded count is 1, a good instruction comes first and must still be
   // delivered before the error.
   const Case cases[] = {
      {"opcode above 96", kVS30, false, {97, kEnd}, 0},
      {"placeholder opcode", kVS30, false, {50, 1, kEnd}, 0},
      {"reserved0 is not an instruction", kPS10, true, {75, 1, kEnd}, 0},
      {"opcode 0x1000", kVS30, false, {0x1000, kEnd}, 0},
      {"relative destination in vs_2_0", kVS20, false, {0x1, 1 | kRel, 2, kEnd}, 0},
      {"relative destination in vs_1_1 with no sources", kVS11, false, {0x0, 0x41, 1 | kRel, kEnd}, 1},
      {"truncated destination", kVS30, false, {0x1}, 0},
      {"truncated source", kVS30, false, {0x2, 1, 2}, 0},
      {"truncated relative token", kVS30, false, {0x1, 1, 2 | kRel}, 0},
      {"truncated relative destination", kVS30, false, {0x1, 1 | kRel}, 0},
      {"truncated predicate", kVS30, false, {0x1 | SM3_TOKEN_PREDICATED, 1}, 0},
      {"truncated def", kPS20, true, {0x51, 1, 2, 3, 4}, 0},
      {"truncated dcl", kPS20, true, {0x1f, 1}, 0},
      {"comment longer than the stream", kVS11, false, {0x0003fffe, 1, kEnd}, 0},
      {"largest comment length", kVS11, false, {0xfffffffe, kEnd}, 0},
      {"end token with words after it", kVS11, false, {0x1, 1, 2, kEnd, 0}, 1},
      {"no end token", kVS11, false, {0x1, 1, 2}, 1},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<uint32> tokens{c.version};
      tokens.insert(tokens.end(), c.tokens.begin(), c.tokens.end());
      Parsed p = Parse(tokens, c.pixel);
      ASSERT_TRUE(p.initOk);
      EXPECT_TRUE(p.error());
      EXPECT_EQ(p.insts.size(), c.decoded);
      EXPECT_LE(p.state.cur, p.state.end);

      /* Sticky: a further step reads nothing and fails. */
      const uint32 *cur = p.state.cur;
      ShaderSM3Instruction inst;
      EXPECT_FALSE(ShaderParseSM3_NextInstruction(&p.state, &inst, NULL));
      EXPECT_EQ(p.state.cur, cur);
   }
}

TEST(ShaderParseSM3, ReadBytes)
{
   uint32 tokens[4] = {kVS11, 0x11111111, 0x22222222, 0x33333333};
   ShaderParseSM3State state;
   // The cursor starts behind the version token, which leaves three tokens, or 12 bytes, to read.
   ASSERT_TRUE(ShaderParseSM3_Init(tokens, sizeof tokens, FALSE, &state));

   uint8 bytes[8];
   memset(bytes, 0xee, sizeof bytes);
   /* 5 bytes copy 5 and consume two tokens. */
   EXPECT_TRUE(ShaderParseSM3_ReadBytes(&state, 5, bytes));
   EXPECT_EQ(state.cur, tokens + 3);
   // The fifth byte is the first byte of the second token. The sixth keeps its filler: the cursor
   // advances by whole tokens, but the copy stops at the requested byte.
   EXPECT_EQ(bytes[4], 0x22);
   EXPECT_EQ(bytes[5], 0xee);
   // A zero count succeeds with no destination and does not move the cursor.
   EXPECT_TRUE(ShaderParseSM3_ReadBytes(&state, 0, NULL));
   EXPECT_EQ(state.cur, tokens + 3);
   /* More than is left: error, nothing consumed. */
   EXPECT_FALSE(ShaderParseSM3_ReadBytes(&state, 5, NULL));
   EXPECT_EQ(state.cur, tokens + 3);
   EXPECT_TRUE(state.flags & SHADERPARSESM3_ERROR);
   /* Sticky even for a read that would fit. */
   EXPECT_FALSE(ShaderParseSM3_ReadBytes(&state, 4, NULL));
   EXPECT_EQ(state.cur, tokens + 3);

   /* Counts whose rounding would wrap 32 bits. */
   for (uint32 count : {0xfffffffdu, 0xffffffffu}) {
      // A new Init clears the sticky error. Adding 3 to 0xfffffffd in 32 bits gives 0, which would
      // look like a request for no tokens, so the size must be checked without that wrap.
      ASSERT_TRUE(ShaderParseSM3_Init(tokens, sizeof tokens, FALSE, &state));
      EXPECT_FALSE(ShaderParseSM3_ReadBytes(&state, count, NULL)) << count;
      EXPECT_EQ(state.cur, tokens + 1);
   }
   EXPECT_EQ(ShaderParseSM3_ImplicitAddressToken(), 0xb0000000u);
}

#if ASSERT_ENABLED
TEST(ShaderParseSM3DeathTest, MissingPointers)
{
   uint32 tokens[2] = {kVS11, kEnd};
   ShaderParseSM3State state;
   ShaderSM3Instruction inst;
   EXPECT_DEATH(ShaderParseSM3_Init(NULL, 8, FALSE, &state), "ASSERT");
   EXPECT_DEATH(ShaderParseSM3_Init(tokens, 8, FALSE, NULL), "ASSERT");
   // Runs in the parent, so the child process below starts from a valid state and dies for the
   // missing record pointer alone. The row pointer is optional and may be NULL.
   ASSERT_TRUE(ShaderParseSM3_Init(tokens, 8, FALSE, &state));
   EXPECT_DEATH(ShaderParseSM3_NextInstruction(&state, NULL, NULL), "ASSERT");
   EXPECT_DEATH(ShaderParseSM3_NextInstruction(NULL, &inst, NULL), "ASSERT");
}
#endif

/*
 * Random mutations of a valid program: each run parses from a buffer of
 * exactly the stream's size (AddressSanitizer builds catch any read past
 * it), and every step must keep the cursor inside the stream and consume
 * at least one token, so the loop ends.
 */
TEST(ShaderParseSM3, MutatedStreamsStayInBounds)
{
   // 30 tokens that cover the different framings: fixed bodies, a comment, a relative source, a
   // predicate, a version-dependent source count and a relative destination.
   const std::vector<uint32> base = {
      kVS30,
      0x1f, 0x80000000, 0x900f0000,             /* dcl_position v0 */
      0x51, 0xa00f0000, 1, 2, 3, 4,             /* def c0 */
      0x0001fffe, 0x12345678,                   /* comment */
      0x1, 0x800f0000, 0xa0e42000, 0xb0000000,  /* mov r0, c[a0.x] */
      0x4 | SM3_TOKEN_PREDICATED, 0x800f0000, 0xb0e41000, 0x80e40000, 0x80e40000, 0x80e40000,
      37, 0x80010000, 0x80e40000,               /* sincos */
      0x1, 0x800f2000, 0xb0000000, 0x80e40000,  /* mov r[a0.x], r0 */
      kEnd,
   };
   // The unmutated program must parse, otherwise the mutations would mostly test the first error.
   ASSERT_FALSE(Parse(base, false).error());

   // The fixed seed makes a failing run repeatable.
   std::mt19937 rng(20240611);
   // Tokens that select a special framing, which random words would rarely hit. 0x7fffe, for
   // example, is a comment claiming seven tokens.
   const uint32 interesting[] = {0x0, 0xffff, 0xfffe, 0xfffd, 0x51, 0x30, 0x1f, 0x2f,
                                 0x7fffe, 0xfffffffe, kRel, SM3_TOKEN_PREDICATED, 37, 66};
   for (int run = 0; run < 4000; run++) {
      std::vector<uint32> tokens = base;
      int edits = 1 + int(rng() % 4);
      for (int e = 0; e < edits; e++) {
         // The vector never becomes empty, since truncation keeps at least one token, so the
         // remainder is always defined.
         size_t at = rng() % tokens.size();
         switch (rng() % 5) {
         case 0: tokens[at] ^= 1u << (rng() % 32); break;
         case 1: tokens[at] = interesting[rng() % ARRAYSIZE(interesting)]; break;
         case 2: tokens[at] = rng(); break;
         // Cuts the stream after the chosen token, often in the middle of an instruction.
         case 3: tokens.resize(at + 1); break;
         default: tokens.insert(tokens.begin() + at, rng()); break;
         }
      }
      bool pixel = (rng() & 1) != 0;
      // One run in four shortens the length by 0 to 3 bytes, so that a stream can end inside a
      // token. With 30 tokens, 119 bytes leave 29 whole ones.
      uint32 length = uint32(tokens.size() * 4) - (rng() % 4 == 0 ? rng() % 4 : 0);

      std::unique_ptr<uint32[]> copy(new uint32[tokens.size()]);
      memcpy(copy.get(), tokens.data(), tokens.size() * 4);
      ShaderParseSM3State state;
      // Runs with a refused version are skipped. An unchanged vertex version is refused whenever
      // pixel came out true.
      if (!ShaderParseSM3_Init(copy.get(), length, pixel, &state)) {
         continue;
      }
      ShaderSM3Instruction inst;
      ShaderOpcodeSM3Info row;
      size_t steps = 0;
      const uint32 *before = state.cur;
      while (ShaderParseSM3_NextInstruction(&state, &inst, &row)) {
         ASSERT_LE(state.cur, state.end);
         // Strictly greater: a step that succeeded without consuming a token could repeat forever.
         ASSERT_GT(state.cur, before);
         before = state.cur;
         ASSERT_LE(++steps, tokens.size());
      }
      // The cursor must also be within bounds after the step that failed or reached the end token.
      ASSERT_LE(state.cur, state.end);
      // The end pointer still marks the last whole token, so no step has moved the limit.
      ASSERT_EQ(state.end, copy.get() + length / 4);
   }
}

} // namespace
