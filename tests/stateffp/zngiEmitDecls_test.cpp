/*
 * The ZNGI emitter's declarations: merging and placement of signature
 * entries, constant ranges, buffers, resources, properties, hull phases,
 * the order of the flush and the limits.
 */
#include "tests/zngi/zngiTest.h"

#include <functional>
#include <string>

namespace {

using namespace zngitest;

// Drives the ZNGI emitter through its public declaration calls and checks the token words that
// come out. A typical test creates an emitter for one program kind, declares entries in a chosen
// order, and passes the emitter to Finish, whose word stream is then split with Dcls, Tokens or
// TokensOfKind and compared field by field or word for word. Operands returned by the calls are
// checked along the way, since they carry the register the emitter chose. Limits and misuse are
// covered by death tests, which end the emitter with ZNGIEmit_Destroy because no program is wanted
// from it. Hull programs differ in that declarations belong to the section opened by the latest
// ZNGIEmit_BeginHSPhase.
class ZNGIDeclTest : public ZNGIFixture {};
using ZNGIDeclDeathTest = ZNGIDeclTest;

/* (first, last) of a DCL's word 1. */
std::pair<uint32, uint32>
Range(const Tok &t)
{
   // Both ends are inclusive and sit in one word, the first in the low 16 bits and the last from
   // bit 16 up. A single register 5 therefore reads as (5, 5), and four registers from 8 as (8,
   // 11).
   return {ZNGI_DCL_FIRST(t.token.dcl.word1), ZNGI_DCL_LAST(t.token.dcl.word1)};
}

/*
 * Signatures.
 */

TEST_F(ZNGIDeclTest, PixelInputMasksMergeIntoOneDeclaration)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIOperand a = ZNGIEmit_DeclarePSInput(e, ZNGI_SEM_GENERIC, 2, ZNGI_INTERP_PERSPECTIVE,
                                           ZNGI_MASK_X | ZNGI_MASK_Y);
   ZNGIOperand b = ZNGIEmit_DeclarePSInput(e, ZNGI_SEM_GENERIC, 2, ZNGI_INTERP_PERSPECTIVE,
                                           ZNGI_MASK_Z | ZNGI_MASK_W);
   // The second call has the same semantic and index as the first, so it must hand back the same
   // register instead of taking a new one.
   EXPECT_EQ(a.index0, b.index0);
   Words w = Finish(e);
   std::vector<Tok> in = Dcls(w, ZNGI_FILE_IN);
   ASSERT_EQ(in.size(), 1u);
   // Word 0 packs the token kind, the length in words at bit 3, the file at bit 10, the mask at
   // bit 16 and the interpolation at bit 20. The mask is the union of the two halves, 0x3 | 0xC =
   // 0xF. The zero word is the range 0 to 0, and the last word has the semantic low and its index
   // 2 from bit 8 up.
   EXPECT_EQ(TokenWords(w, in[0]),
             (Words{ZNGI_TOKEN_DCL | 3u << 3 | ZNGI_FILE_IN << 10 | 0xFu << 16 |
                       ZNGI_INTERP_PERSPECTIVE << 20 | ZNGI_DCL_HAS_SEMANTIC,
                    0u, ZNGI_SEM_GENERIC | 2u << 8}));
}

// Automatic placement takes the next register from a counter, while DeclarePSInputAt names the
// register itself and can push the counter up. After COLOR and GENERIC 0 take 0 and 1, placing FOG
// at 5 moves the counter to 6, which the next input gets.
TEST_F(ZNGIDeclTest, PixelInputPlacement)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   const uint32 lin = ZNGI_INTERP_LINEAR;
   EXPECT_EQ(ZNGIEmit_DeclarePSInput(e, ZNGI_SEM_COLOR, 0, lin, 0xF).index0, 0);
   EXPECT_EQ(ZNGIEmit_DeclarePSInput(e, ZNGI_SEM_GENERIC, 0, lin, 0xF).index0, 1);
   // A repeated semantic and index finds the earlier entry and must not advance the counter. This
   // is why seven calls up to register 7 leave six declarations.
   EXPECT_EQ(ZNGIEmit_DeclarePSInput(e, ZNGI_SEM_COLOR, 0, lin, 0xF).index0, 0);
   EXPECT_EQ(ZNGIEmit_DeclarePSInputAt(e, ZNGI_SEM_FOG, 0, 5, lin, 0x1).index0, 5);
   EXPECT_EQ(ZNGIEmit_DeclarePSInput(e, ZNGI_SEM_GENERIC, 1, lin, 0xF).index0, 6);
   /* An explicit register below the counter does not lower it. */
   EXPECT_EQ(ZNGIEmit_DeclarePSInputAt(e, ZNGI_SEM_GENERIC, 7, 3, lin, 0x1).index0, 3);
   EXPECT_EQ(ZNGIEmit_DeclarePSInput(e, ZNGI_SEM_GENERIC, 2, lin, 0xF).index0, 7);
   Words w = Finish(e);
   std::vector<Tok> in = Dcls(w, ZNGI_FILE_IN);
   ASSERT_EQ(in.size(), 6u);
   // Declarations come out in the order they were first made, not sorted by register, so register
   // 3 stands between 6 and 7.
   const uint32 regs[6] = {0, 1, 5, 6, 3, 7};
   for (uint32 i = 0; i < 6; i++) {
      EXPECT_EQ(Range(in[i]), std::make_pair(regs[i], regs[i])) << "declaration order " << i;
   }
}

// Vertex inputs are matched by register number. The second call names register 3 again, so its W
// joins the earlier X and the entry keeps the first semantic, GENERIC. The semantic index is 1 in
// both calls on purpose: a different index on the same register is refused, as the
// VSInputIndexChanges limit case shows.
TEST_F(ZNGIDeclTest, VertexInputsByRegister)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_VERT);
   ZNGIEmit_DeclareVSInput(e, 3, ZNGI_SEM_GENERIC, 1, ZNGI_MASK_X);
   ZNGIEmit_DeclareVSInput(e, 3, ZNGI_SEM_COLOR, 1, ZNGI_MASK_W); /* semantic not compared */
   Words w = Finish(e);
   std::vector<Tok> in = Dcls(w, ZNGI_FILE_IN);
   ASSERT_EQ(in.size(), 1u);
   EXPECT_EQ(ZNGI_DCL_MASK(in[0].token.word0), ZNGI_MASK_X | ZNGI_MASK_W);
   EXPECT_EQ(ZNGI_SEMWORD_SEMANTIC(in[0].token.dcl.semanticWord), (uint32)ZNGI_SEM_GENERIC);
   // Vertex inputs are not interpolated, so this field has to stay zero.
   EXPECT_EQ(ZNGI_DCL_INTERP(in[0].token.word0), 0u);
}

// The same two calls give different results depending on the signature mode. Without packing, X
// and Y of register 2 merge into one entry with mask 0x3; with packing each call keeps its own
// entry, so two declarations name the same register with separate masks.
TEST_F(ZNGIDeclTest, GeometryInputsMergedOrPacked)
{
   for (bool packed : {false, true}) {
      ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_GEOM);
      if (packed) {
         // The mode is set before the first declaration, because it decides whether a later call
         // merges or adds an entry.
         ZNGIEmit_EnablePackedSignatures(e);
      }
      ZNGIEmit_DeclareGSHSInput(e, 3, 2, ZNGI_SEM_GENERIC, 2, ZNGI_MASK_X);
      ZNGIEmit_DeclareGSHSInput(e, 3, 2, ZNGI_SEM_GENERIC, 2, ZNGI_MASK_Y);
      Words w = Finish(e);
      std::vector<Tok> in = Dcls(w, ZNGI_FILE_IN);
      ASSERT_EQ(in.size(), packed ? 2u : 1u);
      for (const Tok &t : in) {
         // Four words are the token word, the register range, the dimension word and the semantic
         // word. The dimension holds the vertex count 3, apart from the register range 2 to 2.
         EXPECT_EQ(t.length, 4u);
         EXPECT_EQ(t.token.dcl.dimWord, 3u) << "vertices per primitive";
         EXPECT_EQ(Range(t), std::make_pair(2u, 2u));
      }
      if (packed) {
         EXPECT_EQ(ZNGI_DCL_MASK(in[0].token.word0), ZNGI_MASK_X);
         EXPECT_EQ(ZNGI_DCL_MASK(in[1].token.word0), ZNGI_MASK_Y);
      } else {
         EXPECT_EQ(ZNGI_DCL_MASK(in[0].token.word0), ZNGI_MASK_X | ZNGI_MASK_Y);
      }
   }
}

// Packed entries may share a register only if their masks are disjoint. X and Y of register 2 are
// accepted, and a second X is refused because that component is already taken. Without packing the
// same call would simply merge.
TEST_F(ZNGIDeclDeathTest, PackedOverlapIsRefused)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_GEOM);
   ZNGIEmit_EnablePackedSignatures(e);
   ZNGIEmit_DeclareGSHSInput(e, 3, 2, ZNGI_SEM_GENERIC, 2, ZNGI_MASK_X);
   ZNGIEmit_DeclareGSHSInput(e, 3, 2, ZNGI_SEM_GENERIC, 2, ZNGI_MASK_Y);
   // The statement runs in a child process, so the panic leaves this process's emitter as it was
   // and it still has to be destroyed below.
   EXPECT_DEATH(ZNGIEmit_DeclareGSHSInput(e, 3, 2, ZNGI_SEM_GENERIC, 2, ZNGI_MASK_X),
                "VERIFY .*lib/zngi/zngiEmitDecls.cpp");
   ZNGIEmit_Destroy(e);
}

// Outputs follow the same placement rule as pixel inputs: the explicit register 4 moves the
// counter, and the next automatic output gets 5. Repeating GENERIC 0 at register 4 with mask 0xC
// completes the earlier 0x3 to 0xF.
TEST_F(ZNGIDeclTest, OutputsPlacedAndMerged)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_GEOM);
   EXPECT_EQ(ZNGIEmit_DeclareOutput(e, ZNGI_SEM_POSITION, 0, 0xF).index0, 0);
   EXPECT_EQ(ZNGIEmit_DeclareOutputAtEx(e, ZNGI_SEM_GENERIC, 0, 4, 0x3, 1).index0, 4);
   EXPECT_EQ(ZNGIEmit_DeclareOutput(e, ZNGI_SEM_GENERIC, 1, 0x1).index0, 5);
   EXPECT_EQ(ZNGIEmit_DeclareOutputAtEx(e, ZNGI_SEM_GENERIC, 0, 4, 0xC, 1).index0, 4);
   // Four calls were made but one merged, so the count is of entries, not of calls.
   EXPECT_EQ(ZNGIEmit_GetOutputCount(e), 3u);
   Words w = Finish(e);
   std::vector<Tok> out = Dcls(w, ZNGI_FILE_OUT);
   ASSERT_EQ(out.size(), 3u);
   EXPECT_EQ(ZNGI_DCL_MASK(out[1].token.word0), 0xFu);
   // The semantic word also has a stream field. The value 1 passed to DeclareOutputAtEx must
   // survive the merge.
   EXPECT_EQ(ZNGI_SEMWORD_STREAM(out[1].token.dcl.semanticWord), 1u)
      << "geometry outputs carry their stream";
}

// Two different semantics share register 0 here, one in X and one in Y. Each must keep its own
// declaration and its own single-component mask, since a merged mask of 0x3 could not say which
// component belongs to which tessellation factor.
TEST_F(ZNGIDeclTest, HullOutputsPackedKeepTheirOwnMasks)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_HULL);
   ZNGIEmit_EnablePackedSignatures(e);
   // A hull program opens its declaration section before the phase that owns the outputs. The
   // outputs below belong to the fork phase because that section is the open one.
   ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_DECLS);
   ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_FORK_PHASE);
   ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR, 0, 0, ZNGI_MASK_X);
   ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_FINAL_TRI_V_EQ_0_EDGE_TESSFACTOR, 0, 0, ZNGI_MASK_Y);
   Words w = Finish(e);
   std::vector<Tok> out = Dcls(w, ZNGI_FILE_OUT);
   ASSERT_EQ(out.size(), 2u);
   EXPECT_EQ(ZNGI_DCL_MASK(out[0].token.word0), ZNGI_MASK_X);
   EXPECT_EQ(ZNGI_DCL_MASK(out[1].token.word0), ZNGI_MASK_Y);
}

// Covers what a domain program reads. Control point inputs merge by register like unpacked
// geometry inputs, while patch constants on one register stay separate entries as long as their
// masks do not overlap.
TEST_F(ZNGIDeclTest, ControlPointsAndPatchConstants)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_DOMA);
   ZNGIEmit_DeclareInputControlPoint(e, 3, 1, ZNGI_MASK_X);
   ZNGIEmit_DeclareInputControlPoint(e, 3, 1, ZNGI_MASK_Y);
   ZNGIEmit_DeclarePatchConstant(e, 0, ZNGI_SEM_FINAL_TRI_INSIDE_TESSFACTOR, 0, ZNGI_MASK_X);
   // This form gives no semantic, only register 0 and component Y. It is accepted beside the X
   // declared above because the masks 0x1 and 0x2 are disjoint.
   ZNGIEmit_DeclarePatchConstantReg(e, 0, ZNGI_MASK_Y);
   ZNGIEmit_DomainPointInput(e, ZNGI_MASK_X | ZNGI_MASK_Y | ZNGI_MASK_Z);
   ZNGIEmit_SetInputControlPointCount(e, 3);
   ZNGIEmit_SetTessDomain(e, ZNGI_DOMAIN_TRI);
   Words w = Finish(e);

   std::vector<Tok> icp = Dcls(w, ZNGI_FILE_INPUT_CONTROL_POINT);
   ASSERT_EQ(icp.size(), 1u);
   // Here the range word is register 1 to 1, the dimension word is the 3 control points and the
   // semantic word is GENERIC with index 1. The mask 0x3 is X joined with Y.
   EXPECT_EQ(TokenWords(w, icp[0]),
             (Words{ZNGI_TOKEN_DCL | 4u << 3 | ZNGI_FILE_INPUT_CONTROL_POINT << 10 | 0x3u << 16 |
                       ZNGI_DCL_HAS_DIM | ZNGI_DCL_HAS_SEMANTIC,
                    1u | 1u << 16, 3u, ZNGI_SEM_GENERIC | 1u << 8}));
   std::vector<Tok> pc = Dcls(w, ZNGI_FILE_INPUT_PATCH_CONSTANT);
   ASSERT_EQ(pc.size(), 2u);
   // With a semantic the declaration takes three words. Its index is 0, so the last word is the
   // bare semantic value.
   EXPECT_EQ(TokenWords(w, pc[0]),
             (Words{ZNGI_TOKEN_DCL | 3u << 3 | ZNGI_FILE_INPUT_PATCH_CONSTANT << 10 | 0x1u << 16 |
                       ZNGI_DCL_HAS_SEMANTIC,
                    0u, ZNGI_SEM_FINAL_TRI_INSIDE_TESSFACTOR}));
   // Without a semantic the flag is clear and the third word is left out altogether, so the length
   // drops to 2. A reader has to test the flag before it looks for a semantic word.
   EXPECT_EQ(TokenWords(w, pc[1]),
             (Words{ZNGI_TOKEN_DCL | 2u << 3 | ZNGI_FILE_INPUT_PATCH_CONSTANT << 10 | 0x2u << 16,
                    0u}));
   std::vector<Tok> dp = Dcls(w, ZNGI_FILE_INPUT_DOMAIN_POINT);
   ASSERT_EQ(dp.size(), 1u);
   EXPECT_EQ(ZNGI_DCL_MASK(dp[0].token.word0), 0x7u);
   std::vector<Tok> props = TokensOfKind(w, ZNGI_TOKEN_PROPERTY);
   ASSERT_EQ(props.size(), 2u);
   EXPECT_EQ(props[0].PropId(), (uint32)ZNGI_PROP_INPUT_CONTROL_POINT_COUNT);
   EXPECT_EQ(props[1].PropId(), (uint32)ZNGI_PROP_TESS_DOMAIN);
   EXPECT_EQ(props[1].token.property.values[0], (uint32)ZNGI_DOMAIN_TRI);
}

// The signature lists outputs in declaration order except that POSITION moves to the end.
// Registers are not renumbered: GENERIC, POSITION and COLOR were given 0, 1 and 2, so the entries
// come back with registers 0, 2 and 1.
TEST_F(ZNGIDeclTest, VertexOutputSignaturePutsPositionLast)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_VERT);
   ZNGIEmit_DeclareOutput(e, ZNGI_SEM_GENERIC, 0, 0x3);
   ZNGIEmit_DeclareOutput(e, ZNGI_SEM_POSITION, 0, 0xF);
   ZNGIEmit_DeclareOutput(e, ZNGI_SEM_COLOR, 0, 0xF);
   ZNGISigEntry sig[3];
   memset(sig, 0, sizeof sig);
   // The last argument is the room in the array. Three outputs do not fit into zero entries, so
   // the call reports failure; exactly three is enough.
   EXPECT_FALSE(ZNGIEmit_GetVSOutputSignature(e, sig, 0));
   ASSERT_TRUE(ZNGIEmit_GetVSOutputSignature(e, sig, 3));
   EXPECT_EQ(sig[0].semantic, ZNGI_SEM_GENERIC);
   EXPECT_EQ(sig[0].reg, 0);
   EXPECT_EQ(sig[0].mask, 0x3);
   EXPECT_EQ(sig[1].semantic, ZNGI_SEM_COLOR);
   EXPECT_EQ(sig[1].reg, 2);
   EXPECT_EQ(sig[2].semantic, ZNGI_SEM_POSITION);
   EXPECT_EQ(sig[2].reg, 1);
   EXPECT_EQ(sig[2].mask, 0xF);
   Finish(e);

   ZNGIEmitter *noPos = ZNGIEmit_Create(ZNGI_KIND_VERT);
   ZNGIEmit_DeclareOutput(noPos, ZNGI_SEM_GENERIC, 0, 0xF);
   // One entry would be room enough for the single output, so the failure comes from the missing
   // POSITION.
   EXPECT_FALSE(ZNGIEmit_GetVSOutputSignature(noPos, sig, 1));
   Finish(noPos);
}

/*
 * Constants, buffers and arrays.
 */

TEST_F(ZNGIDeclTest, ConstantRangesJoinAndCollapse)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_VERT);
   // Registers 3 and 5 start as two ranges. Adding 4 touches both, so they must become one range,
   // 3 to 5.
   ZNGIEmit_ConstRegister(e, 3);
   ZNGIEmit_ConstRegister(e, 5);
   ZNGIEmit_ConstRegister(e, 4);
   // Read from the emitter's own table before Finish, which shows that the join is made when a
   // register is added and not while writing.
   EXPECT_EQ(e->rangeLists[ZNGIEMIT_RANGES_CONST].rangeCount, 1u);
   /* 33 separate constants collapse into one range. */
   for (uint32 i = 0; i < 33; i++) {
      // The numbers run 100, 102 and so on to 164, so no two are adjacent and none can join by
      // touching. The single range written must then be 100 to 164, which also covers the odd
      // registers that nobody asked for.
      ZNGIEmit_ConstIntRegister(e, 100 + 2 * i);
   }
   /* Adjacent at both ends: 10, 12, then 11 joins all three. */
   ZNGIEmit_ConstBoolRegister(e, 10);
   ZNGIEmit_ConstBoolRegister(e, 12);
   ZNGIEmit_ConstBoolRegister(e, 20);
   ZNGIEmit_ConstBoolRegister(e, 11);
   // Register 1 comes after 2, so the range has to grow downwards at its first end.
   ZNGIEmit_ScratchConstRegister(e, 2);
   ZNGIEmit_ScratchConstRegister(e, 1);
   Words w = Finish(e);

   std::vector<Tok> c = Dcls(w, ZNGI_FILE_CONST);
   ASSERT_EQ(c.size(), 1u);
   EXPECT_EQ(Range(c[0]), std::make_pair(3u, 5u));
   std::vector<Tok> ci = Dcls(w, ZNGI_FILE_CONSTINT);
   ASSERT_EQ(ci.size(), 1u);
   EXPECT_EQ(Range(ci[0]), std::make_pair(100u, 164u));
   std::vector<Tok> cb = Dcls(w, ZNGI_FILE_CONSTBOOL);
   ASSERT_EQ(cb.size(), 2u);
   // The joined range keeps its place ahead of 20, which was added before 11 closed the gap.
   EXPECT_EQ(Range(cb[0]), std::make_pair(10u, 12u));
   EXPECT_EQ(Range(cb[1]), std::make_pair(20u, 20u));
   std::vector<Tok> cs = Dcls(w, ZNGI_FILE_CONSTSCRATCH);
   ASSERT_EQ(cs.size(), 1u);
   EXPECT_EQ(Range(cs[0]), std::make_pair(1u, 2u));
   /* Flush order: CONST, CONSTSCRATCH, CONSTINT, CONSTBOOL. */
   EXPECT_LT(c[0].start, cs[0].start);
   EXPECT_LT(cs[0].start, ci[0].start);
   EXPECT_LT(ci[0].start, cb[0].start);
}

// A relatively addressed constant can be any register of a block, so the whole block is declared
// and reported at once. Start 8 with count 4 gives the inclusive range 8 to 11, both in the
// declaration and in the state references.
TEST_F(ZNGIDeclTest, GuestConstantRangeForRelativeAddressing)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_VERT);
   ZNGIEmit_UseVSConstantRange(e, 8, 4);
   StateRefTable refs;
   Words w = Finish(e, nullptr, &refs);
   EXPECT_EQ(refs.floatConstMin, 8u);
   EXPECT_EQ(refs.floatConstMax, 11u);
   std::vector<Tok> c = Dcls(w, ZNGI_FILE_CONST);
   ASSERT_EQ(c.size(), 1u);
   EXPECT_EQ(Range(c[0]), std::make_pair(8u, 11u));

   /* Registers already in use join the block where they touch it. */
   e = ZNGIEmit_Create(ZNGI_KIND_VERT);
   ZNGIEmit_ConstRegister(e, 12);
   ZNGIEmit_ConstRegister(e, 2);
   ZNGIEmit_UseVSConstantRange(e, 8, 4);
   w = Finish(e, nullptr, &refs);
   // Register 12 was declared directly through ConstRegister, so it widens the declared range but
   // not the guest range. The references must stay at 8 to 11 although the declaration below
   // reaches 12.
   EXPECT_EQ(refs.floatConstMin, 8u);
   EXPECT_EQ(refs.floatConstMax, 11u);
   c = Dcls(w, ZNGI_FILE_CONST);
   ASSERT_EQ(c.size(), 2u);
   // The block joined the range that began as register 12, which was added first, so 8 to 12 is
   // written before register 2.
   EXPECT_EQ(Range(c[0]), std::make_pair(8u, 12u));
   EXPECT_EQ(Range(c[1]), std::make_pair(2u, 2u));
}

TEST_F(ZNGIDeclTest, BuffersArraysAndTheImmediateConstantBuffer)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   // Slots are declared high to low, and so are the indexable arrays below, because both kinds are
   // written in ascending order whatever the order of the calls. Slot 14 and array 4095 are also
   // the highest numbers accepted.
   ZNGIEmit_DeclareConstantBuffer(e, 14, 4096);
   ZNGIEmit_DeclareConstantBuffer(e, 2, 1);
   ZNGIEmit_DeclareIndexableTemp(e, 4095, 8, ZNGI_MASK_X | ZNGI_MASK_Z);
   ZNGIEmit_DeclareIndexableTemp(e, 0, 2, ZNGI_MASK_XYZW);
   uint32 icb[8] = {1, 2, 3, 4, 5, 6, 7, 8};
   ZNGIEmit_SetImmediateConstantBuffer(e, icb, 8);
   // If the emitter kept a pointer to the caller's array, this store would show up as the first
   // word of the immediate token.
   icb[0] = 99; /* copied */
   Words w = Finish(e);

   std::vector<Tok> cb = Dcls(w, ZNGI_FILE_CB);
   ASSERT_EQ(cb.size(), 2u);
   // The dimension word carries the slot and the range covers the elements, so a size of 1 becomes
   // 0 to 0. In the same way the 4096 elements of slot 14 become 0 to 4095.
   EXPECT_EQ(TokenWords(w, cb[0]),
             (Words{ZNGI_TOKEN_DCL | 3u << 3 | ZNGI_FILE_CB << 10 | 0xFu << 16 | ZNGI_DCL_HAS_DIM,
                    0u | 0u << 16, 2u}))
      << "slots in order; one element";
   EXPECT_EQ(cb[1].token.dcl.dimWord, 14u);
   EXPECT_EQ(Range(cb[1]), std::make_pair(0u, 4095u));
   std::vector<Tok> tx = Dcls(w, ZNGI_FILE_TEMPX);
   ASSERT_EQ(tx.size(), 2u);
   EXPECT_EQ(tx[0].token.dcl.dimWord, 0u);
   EXPECT_EQ(tx[1].token.dcl.dimWord, 4095u);
   EXPECT_EQ(Range(tx[1]), std::make_pair(0u, 7u));
   // X and Z are bits 0 and 2, which gives 0x5. The 8 elements of this array are in its range, 0
   // to 7.
   EXPECT_EQ(ZNGI_DCL_MASK(tx[1].token.word0), 0x5u);
   std::vector<Tok> imm = TokensOfKind(w, ZNGI_TOKEN_IMM);
   ASSERT_EQ(imm.size(), 1u);
   // The length is 9, the token word and the eight data words, and the first of those is still 1.
   EXPECT_EQ(TokenWords(w, imm[0]),
             (Words{ZNGI_TOKEN_IMM | 9u << 3 | ZNGI_IMM_ARRAY32 << 18, 1, 2, 3, 4, 5, 6, 7, 8}));
}

/*
 * Samplers, resources, UAVs, shared memory, functions.
 */

TEST_F(ZNGIDeclTest, ResourceAndUAVWords)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_COMP);
   ZNGIEmit_DeclareStructuredResource(e, 2, 16);
   ZNGIEmit_DeclareRawResource(e, 3);
   ZNGIEmit_DeclareTypedResource(e, 4, ZNGI_RESDIM_2DMS, ZNGI_RET_FLOAT, ZNGI_RET_SINT,
                                 ZNGI_RET_UINT, ZNGI_RET_UNUSED, 8);
   // Slot 2 is already declared as structured. The second call returns the same register and adds
   // no entry, which is why three resources are expected below and the first still has its stride
   // of 16.
   ZNGIOperand again = ZNGIEmit_DeclareRawResource(e, 2); /* keeps its first description */
   EXPECT_EQ(again.index0, 2);
   ZNGIEmit_DeclareTypedUAV(e, 1, ZNGI_RESDIM_2D, ZNGI_RET_FLOAT, TRUE);
   ZNGIEmit_DeclareStructuredUAV(e, 5, 12, FALSE, TRUE);
   ZNGIEmit_DeclareRawUAV(e, 0, FALSE);
   ZNGIEmit_DeclareSamplerEx(e, 3, TRUE);
   ZNGIEmit_DeclareSampler(e, 0);
   Words w = Finish(e);

   std::vector<Tok> res = Dcls(w, ZNGI_FILE_RES);
   ASSERT_EQ(res.size(), 3u);
   // Structured and raw resources share the same lower bits and differ in the top byte, 0x80
   // against 0x40. The word after it is the stride: 16 here and 0 for the raw one.
   EXPECT_EQ(TokenWords(w, res[0]),
             (Words{ZNGI_TOKEN_DCL | 4u << 3 | ZNGI_FILE_RES << 10 | 0xFu << 16, 2u | 2u << 16,
                    0x80555500u, 16u}))
      << "structured: MIXED return types, dimension UNKNOWN, the stride";
   EXPECT_EQ(res[1].token.dcl.resWord, 0x40555500u);
   EXPECT_EQ(res[1].token.dcl.value0, 0u) << "raw: stride 0";
   // Each of the four components has its own return type, four bits apart from bit 8 up, and the
   // sample count 8 goes in from bit 25.
   EXPECT_EQ(res[2].token.dcl.resWord,
             ZNGI_RESDIM_2DMS | ZNGI_RET_FLOAT << 8 | ZNGI_RET_SINT << 12 | ZNGI_RET_UINT << 16 |
                ZNGI_RET_UNUSED << 20 | 8u << 25);
   std::vector<Tok> uav = Dcls(w, ZNGI_FILE_UAV);
   ASSERT_EQ(uav.size(), 3u);
   // UAVs are written in declaration order, slots 1, 5 and 0, unlike constant buffers, which are
   // sorted by slot.
   EXPECT_EQ(uav[0].token.dcl.uavWord, 0x14020u) << "typed 2D FLOAT with GLC";
   EXPECT_EQ(uav[1].token.dcl.uavWord, ZNGI_RESKIND_STRUCTURED | ZNGI_UAVWORD_OPC);
   EXPECT_EQ(uav[1].token.dcl.value0, 12u);
   EXPECT_EQ(uav[2].token.dcl.uavWord, (uint32)ZNGI_RESKIND_RAW);
   std::vector<Tok> samp = Dcls(w, ZNGI_FILE_SAMP);
   ASSERT_EQ(samp.size(), 2u);
   EXPECT_TRUE(samp[0].token.word0 & ZNGI_DCL_COMPARISON);
   // Samplers also keep declaration order, so slot 3 with its comparison flag precedes the plain
   // sampler in slot 0.
   EXPECT_EQ(Range(samp[0]), std::make_pair(3u, 3u));
   EXPECT_FALSE(samp[1].token.word0 & ZNGI_DCL_COMPARISON);
}

TEST_F(ZNGIDeclTest, ComputeInputsAndSharedMemory)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_COMP);
   ZNGIOperand tid = ZNGIEmit_ThreadIdInput(e, ZNGI_MASK_X | ZNGI_MASK_Y);
   // The thread id is a file with a single register, so the operand has no index. Its mask covers
   // all four components even though only X and Y are declared; the requested mask goes into the
   // declaration, which is checked as 0x3 further down.
   EXPECT_EQ(tid.file, (uint32)ZNGI_FILE_INPUT_THREAD_ID);
   EXPECT_EQ(tid.indexDims, 0u);
   EXPECT_EQ(tid.mask, ZNGI_MASK_XYZW);
   ZNGIEmit_ThreadIdInGroupFlattenedInput(e);
   // Register 9 is declared before register 1 so that the ascending order of the output can be
   // told from the order of the calls.
   ZNGIEmit_DeclareTGSMStructured(e, 9, 16, 64);
   ZNGIEmit_DeclareTGSMRaw(e, 1, 1024);
   ZNGIEmit_SetThreadGroupCount(e, 8, 4, 1);
   Words w = Finish(e);
   std::vector<Tok> t = Tokens(w);
   ASSERT_EQ(t.size(), 5u);
   EXPECT_EQ(TokenWords(w, t[0]), (Words{ZNGI_TOKEN_PROPERTY | 4u << 3 | ZNGI_PROP_THREAD_GROUP_COUNT << 11, 8, 4, 1}))
      << "written where it was requested, before the flush";
   EXPECT_EQ(t[1].DclFile(), (uint32)ZNGI_FILE_INPUT_THREAD_ID);
   EXPECT_EQ(ZNGI_DCL_MASK(t[1].token.word0), 0x3u);
   EXPECT_EQ(t[2].DclFile(), (uint32)ZNGI_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED);
   // The third word tells raw (0) from structured (1). A raw register then has only its size, four
   // words in all; a structured one has two more values, 16 and 64, and takes five words.
   EXPECT_EQ(TokenWords(w, t[3]),
             (Words{ZNGI_TOKEN_DCL | 4u << 3 | ZNGI_FILE_THREAD_GROUP_SHARED_MEMORY << 10 |
                       0xFu << 16,
                    1u | 1u << 16, 0u, 1024u}))
      << "registers in order: raw register 1 first";
   EXPECT_EQ(TokenWords(w, t[4]),
             (Words{ZNGI_TOKEN_DCL | 5u << 3 | ZNGI_FILE_THREAD_GROUP_SHARED_MEMORY << 10 |
                       0xFu << 16,
                    9u | 9u << 16, 1u, 16u, 64u}));
}

TEST_F(ZNGIDeclTest, FunctionTablesAndInterfaces)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIEmit_DeclareFunctionBody(e, 4);
   uint32 bodies[200];
   for (uint32 i = 0; i < 200; i++) {
      bodies[i] = 1000 + i;
   }
   // Two hundred ids make the token longer than its length field can express. Bodies 1000 to 1199
   // and, below, tables 7 and 8 are never declared in this program; the ids are written as given.
   ZNGIEmit_DeclareFunctionTable(e, 6, 200, bodies);
   uint32 tables[3] = {6, 7, 8};
   ZNGIEmit_DeclareInterface(e, 1, 2, 5, 3, 9, tables);
   EmitRet(e);
   Words w = Finish(e);
   std::vector<Tok> t = Tokens(w);
   ASSERT_EQ(t.size(), 4u) << "the parser steps over all 200 ids by the count word";
   EXPECT_EQ(TokenWords(w, t[0]),
             (Words{ZNGI_TOKEN_DCL | 2u << 3 | ZNGI_FILE_FUNCTION_BODY << 10 | 0xFu << 16,
                    4u | 4u << 16}));
   // The token word, the range word and the count word plus 200 ids make 203 words.
   EXPECT_EQ(t[1].length, 203u);
   // The length field has seven bits, and 203 - 128 = 75. A reader that trusted the field would
   // land in the middle of the ids, so it must take the length from the count word instead.
   EXPECT_EQ(t[1].token.word0, 0x000F9658u) << "length field 203 modulo 128 = 75";
   EXPECT_EQ(t[1].token.dcl.value0, 200u);
   EXPECT_EQ(t[1].token.dcl.ids[199], 1199u);
   EXPECT_EQ(TokenWords(w, t[2]),
             (Words{ZNGI_TOKEN_DCL | 9u << 3 | ZNGI_FILE_INTERFACE << 10 | 0xFu << 16,
                    2u | 2u << 16, 1, 5, 3, 9, 6, 7, 8}));
   // Finding the RET here shows that the walk over the long table and the interface ended on a
   // token boundary.
   EXPECT_EQ(t[3].Kind(), (uint32)ZNGI_TOKEN_INSTRUCTION);
}

/*
 * Properties.
 */

TEST_F(ZNGIDeclTest, StoredPropertiesAreWrittenOnlyWhenSet)
{
   // Some properties are only stored by their setters and written at the flush, and then only if
   // they suit the program kind. The kind given to SetFSKind is accepted on a geometry emitter but
   // leaves no token.
   ZNGIEmitter *g = ZNGIEmit_Create(ZNGI_KIND_GEOM);
   ZNGIEmit_SetGSOutputPrimitive(g, ZNGI_TOPO_LINE_STRIP, 1);
   ZNGIEmit_SetFSKind(g, 5); /* not written for geometry programs */
   Words w = Finish(g);
   std::vector<Tok> p = TokensOfKind(w, ZNGI_TOKEN_PROPERTY);
   ASSERT_EQ(p.size(), 1u);
   // In 0x81B the low three bits are the property token kind 3, the next bits are the length 3,
   // and bit 11 up holds property number 1. The primitive and the second argument, 1, follow as
   // its two values.
   EXPECT_EQ(TokenWords(w, p[0]), (Words{0x81Bu, ZNGI_TOPO_LINE_STRIP, 1u}));

   ZNGIEmitter *f = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIEmit_SetFSKind(f, 12);
   ZNGIEmit_SetGSInputPrimitive(f, ZNGI_PRIM_LINE); /* not written for pixel programs */
   ZNGIEmit_SetForceEarlyDepthStencil(f);
   w = Finish(f);
   // The first word's 2 and 3 match the two header words and the three words behind them. The
   // early depth property comes first although it was requested last, because it is written at
   // once while FS_KIND waits for the flush.
   EXPECT_EQ(w, (Words{2u | 3u << 8, ZNGI_KIND_FRAG,
                       ZNGI_TOKEN_PROPERTY | 1u << 3 | ZNGI_PROP_FORCE_EARLY_DEPTH_STENCIL << 11,
                       ZNGI_TOKEN_PROPERTY | 2u << 3 | ZNGI_PROP_FS_KIND << 11, 12u}));

   // A factor of zero counts as unset and leaves no property, so only the second round finds one.
   for (float factor : {0.0f, 64.0f}) {
      ZNGIEmitter *h = ZNGIEmit_Create(ZNGI_KIND_HULL);
      ZNGIEmit_BeginHSPhase(h, ZNGI_SECTION_HS_DECLS);
      ZNGIEmit_SetHSMaxTessFactor(h, factor);
      w = Finish(h);
      std::vector<Tok> hp = TokensOfKind(w, ZNGI_TOKEN_PROPERTY);
      if (factor == 0.0f) {
         EXPECT_TRUE(hp.empty());
      } else {
         ASSERT_EQ(hp.size(), 1u);
         // The word 0x42800000 is the bit pattern of 64.0f. The value is stored as raw float bits,
         // not converted to an integer.
         EXPECT_EQ(TokenWords(w, hp[0]), (Words{0x5013u, 0x42800000u}));
      }
   }
}

TEST_F(ZNGIDeclTest, PropertiesWithoutValuesAreOneWord)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_COMP);
   ZNGIEmit_SetRefactoringAllowed(e);
   ZNGIEmit_SetEnableRawStructuredBuffers(e);
   ZNGIEmit_SetEnableDoubles(e);
   ZNGIEmit_SetForceEarlyDepthStencil(e);
   Words w = Finish(e);
   // Two header words and four property words, with no value words in between. The four setters
   // use the consecutive property numbers 14 to 17, which the loop below relies on.
   ASSERT_EQ(w.size(), 6u);
   EXPECT_EQ(w[2], 0x700Bu);
   for (uint32 i = 0; i < 4; i++) {
      EXPECT_EQ(w[2 + i], ZNGI_TOKEN_PROPERTY | 1u << 3 | (14u + i) << 11);
   }
}

TEST_F(ZNGIDeclTest, IndexRanges)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_HULL);
   ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_DECLS);
   // The one-dimensional form has no middle value, so the emitter writes 0 there: the arguments 2
   // and 4 come out as 2, 0, 4. The two-dimensional form sets a flag in the first value and writes
   // 32, 1, 3 as passed.
   ZNGIEmit_DeclareIndexRange(e, ZNGI_FILE_IN, 0xF, 2, 4);
   ZNGIEmit_DeclareIndexRange2D(e, ZNGI_FILE_INPUT_CONTROL_POINT, 0x3, 32, 1, 3);
   Words w = Finish(e);
   std::vector<Tok> p = TokensOfKind(w, ZNGI_TOKEN_PROPERTY);
   ASSERT_EQ(p.size(), 2u);
   EXPECT_EQ(TokenWords(w, p[0]),
             (Words{ZNGI_TOKEN_PROPERTY | 5u << 3 | ZNGI_PROP_INDEX_RANGE << 11,
                    ZNGI_FILE_IN | 0xFu << 27, 2, 0, 4}));
   EXPECT_EQ(TokenWords(w, p[1]),
             (Words{ZNGI_TOKEN_PROPERTY | 5u << 3 | ZNGI_PROP_INDEX_RANGE << 11,
                    ZNGI_FILE_INPUT_CONTROL_POINT | 0x3u << 27 | ZNGI_INDEXRANGE_2D, 32, 1, 3}));
}

/*
 * Order of the flush and hull programs.
 */

TEST_F(ZNGIDeclTest, FlushOrderOfAPixelProgram)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   /* Declared in an order unlike the flush's. */
   ZNGIEmit_PSSpecialOutput(e, ZNGI_FILE_OUTDEPTH);
   ZNGIEmit_InputCoverageMask(e);
   ZNGIEmit_DeclareSampler(e, 0);
   ZNGIEmit_DeclareTypedUAV(e, 0, ZNGI_RESDIM_BUFFER, ZNGI_RET_UINT, FALSE);
   ZNGIEmit_DeclareTypedResource(e, 0, ZNGI_RESDIM_2D, 4, 4, 4, 4, 0);
   ZNGIEmit_ImmFloat1(e, 1.0f);
   uint32 icb[4] = {0, 0, 0, 0};
   ZNGIEmit_SetImmediateConstantBuffer(e, icb, 4);
   ZNGIEmit_DeclareIndexableTemp(e, 0, 4, 0xF);
   ZNGIEmit_DeclareConstantBuffer(e, 0, 4);
   ZNGIEmit_ConstRegister(e, 0);
   ZNGIEmit_AllocTemps(e, 1);
   ZNGIEmit_DeclareOutput(e, ZNGI_SEM_COLOR, 0, 0xF);
   ZNGIEmit_DeclareFunctionBody(e, 0);
   ZNGIEmit_DeclarePSInput(e, ZNGI_SEM_GENERIC, 0, ZNGI_INTERP_LINEAR, 0xF);
   ZNGIEmit_SetFSKind(e, 3);
   ZNGIEmit_DeclareIndexRange(e, ZNGI_FILE_IN, 0xF, 0, 1);
   EmitRet(e);
   Words w = Finish(e);

   // Each token is reduced to its kind and number as text, so a failure prints both sequences in
   // readable form.
   std::vector<std::string> seen;
   for (const Tok &t : Tokens(w)) {
      switch (t.Kind()) {
      case ZNGI_TOKEN_DCL:
         seen.push_back("DCL " + std::to_string(t.DclFile()));
         break;
      case ZNGI_TOKEN_IMM:
         seen.push_back("IMM " + std::to_string(ZNGI_IMM_TYPE(t.token.word0)));
         break;
      case ZNGI_TOKEN_PROPERTY:
         seen.push_back("PROP " + std::to_string(t.PropId()));
         break;
      case ZNGI_TOKEN_INSTRUCTION:
         seen.push_back("OP " + std::to_string(t.Opcode()));
         break;
      default:
         seen.push_back("?");
      }
   }
   const std::vector<std::string> expected = {
      "DCL 2",  /* inputs */
      "PROP 4", /* FS_KIND */
      "DCL 36", /* function body */
      "DCL 3",  /* outputs */
      "DCL 4",  /* TEMP */
      "DCL 1",  /* CONST ranges */
      "DCL 12", /* constant buffers */
      "DCL 8",  /* indexable temporaries */
      "IMM 0",  /* immediates */
      "IMM 4",  /* the immediate constant buffer */
      "DCL 5",  /* samplers */
      "DCL 9",  /* resources */
      "DCL 25", /* UAVs */
      "DCL 26", /* input coverage mask */
      "DCL 15", /* depth output */
      "PROP 3", /* index ranges */
      "OP 20",  /* the code */
   };
   EXPECT_EQ(seen, expected);
}

TEST_F(ZNGIDeclTest, HullProgramWithAControlPointPhaseOnly)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_HULL);
   ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_DECLS);
   ZNGIEmit_DeclareInputControlPoint(e, 3, 0, 0xF);
   ZNGIEmit_SetOutputControlPointCount(e, 3);
   ZNGIEmit_SetTessPartitioning(e, ZNGI_PART_INTEGER);
   ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_CONTROL_POINT_PHASE);
   // The temporary is taken before the output is declared, yet the output is written first below.
   // Within a section the flush order decides, not the order of the calls.
   ZNGIOperand t = ZNGIEmit_NewTemp(e);
   ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_GENERIC, 0, 0, 0xF);
   ZNGIEmit_MOV(e, t, ZNGIEmit_ImmFloat1(e, 1.0f));
   EmitRet(e);
   Words w = Finish(e);

   std::vector<Tok> tok = Tokens(w);
   // Two section tokens split the rest into three tokens of declarations and properties and five
   // of the control point phase. Each section's own declarations follow its section token and
   // precede its code.
   ASSERT_EQ(tok.size(), 10u);
   EXPECT_EQ(tok[0].token.word0, ZNGI_TOKEN_SECTION | ZNGI_SECTION_HS_DECLS << 3);
   EXPECT_EQ(tok[1].DclFile(), (uint32)ZNGI_FILE_INPUT_CONTROL_POINT);
   EXPECT_EQ(tok[2].PropId(), (uint32)ZNGI_PROP_OUTPUT_CONTROL_POINT_COUNT);
   EXPECT_EQ(tok[3].PropId(), (uint32)ZNGI_PROP_TESS_PARTITIONING);
   EXPECT_EQ(tok[3].token.property.values[0], (uint32)ZNGI_PART_INTEGER)
      << "0 is a value, not the unset marker";
   EXPECT_EQ(tok[4].token.word0,
             ZNGI_TOKEN_SECTION | ZNGI_SECTION_HS_CONTROL_POINT_PHASE << 3);
   EXPECT_EQ(tok[5].DclFile(), (uint32)ZNGI_FILE_OUT);
   EXPECT_EQ(tok[6].DclFile(), (uint32)ZNGI_FILE_TEMP);
   EXPECT_EQ(tok[7].Kind(), (uint32)ZNGI_TOKEN_IMM);
   EXPECT_EQ(tok[8].Opcode(), (uint32)ZNGI_OP_MOV);
   EXPECT_EQ(tok[9].Opcode(), (uint32)ZNGI_OP_RET);
}

/*
 * A new emitter, and a new hull section, start with empty tables whatever
 * an earlier emitter or section declared (an emitter's tables are not
 * cleared as a whole: their counts and end marks say what is declared).
 */
TEST_F(ZNGIDeclTest, TablesStartEmptyInEveryEmitterAndSection)
{
   // Later rounds may be given memory that an earlier emitter has filled, so leftovers in a table
   // would show up as entries nobody declared.
   for (int round = 0; round < 3; round++) {
      ZNGIEmitter *full = ZNGIEmit_Create(ZNGI_KIND_COMP);
      // The numbers include both ends of each table: arrays run from 0 to 4095 and shared memory
      // registers from 0 to 8191.
      for (uint32 a : {0u, 5u, 4095u}) {
         ZNGIEmit_DeclareIndexableTemp(full, a, 4, ZNGI_MASK_XYZW);
      }
      for (uint32 r : {0u, 100u, 8191u}) {
         ZNGIEmit_DeclareTGSMRaw(full, r, 64);
      }
      ZNGIEmit_DeclareFunctionBody(full, 3);
      Finish(full);

      ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_COMP);
      // 100 was never an array of the other emitter, while 0, 5 and 4095 were. All four must read
      // as undeclared here.
      for (uint32 i : {0u, 5u, 100u, 4095u}) {
         EXPECT_FALSE(ZNGIEmit_IndexableTempDeclared(e, i)) << i;
      }
      for (uint32 r : {0u, 100u, 8191u}) {
         EXPECT_FALSE(ZNGIEmit_SharedMemoryDeclared(e, r)) << r;
      }
      // Array 5 and register 100 are reused from the filled emitter, now with other sizes.
      // Declaring one entry must not bring back its old neighbours, which the checks on 0 confirm.
      ZNGIEmit_DeclareIndexableTemp(e, 5, 2, ZNGI_MASK_X);
      ZNGIEmit_DeclareTGSMRaw(e, 100, 16);
      EXPECT_TRUE(ZNGIEmit_IndexableTempDeclared(e, 5));
      EXPECT_FALSE(ZNGIEmit_IndexableTempDeclared(e, 0));
      EXPECT_TRUE(ZNGIEmit_SharedMemoryDeclared(e, 100));
      EXPECT_FALSE(ZNGIEmit_SharedMemoryDeclared(e, 0));
      Words w = Finish(e);
      std::vector<Tok> tx = Dcls(w, ZNGI_FILE_TEMPX);
      ASSERT_EQ(tx.size(), 1u);
      EXPECT_EQ(tx[0].token.dcl.dimWord, 5u);
      std::vector<Tok> g = Dcls(w, ZNGI_FILE_THREAD_GROUP_SHARED_MEMORY);
      ASSERT_EQ(g.size(), 1u);
      EXPECT_EQ(Range(g[0]), std::make_pair(100u, 100u));
      EXPECT_TRUE(Dcls(w, ZNGI_FILE_FUNCTION_BODY).empty());
   }

   /* Each hull section declares its own arrays. */
   ZNGIEmitter *h = ZNGIEmit_Create(ZNGI_KIND_HULL);
   ZNGIEmit_BeginHSPhase(h, ZNGI_SECTION_HS_DECLS);
   ZNGIEmit_BeginHSPhase(h, ZNGI_SECTION_HS_FORK_PHASE);
   ZNGIEmit_DeclareIndexableTemp(h, 7, 1, ZNGI_MASK_XYZW);
   EmitRet(h);
   ZNGIEmit_BeginHSPhase(h, ZNGI_SECTION_HS_JOIN_PHASE);
   // Array 7 belongs to the fork phase. Once the join phase opens it counts as undeclared,
   // although its declaration is already part of the program.
   EXPECT_FALSE(ZNGIEmit_IndexableTempDeclared(h, 7));
   ZNGIEmit_DeclareIndexableTemp(h, 3, 1, ZNGI_MASK_XYZW);
   EmitRet(h);
   Words w = Finish(h);
   std::vector<Tok> tx = Dcls(w, ZNGI_FILE_TEMPX);
   ASSERT_EQ(tx.size(), 2u);
   EXPECT_EQ(tx[0].token.dcl.dimWord, 7u);
   EXPECT_EQ(tx[1].token.dcl.dimWord, 3u);
   // Array 7 precedes array 3 because its section does; ascending order applies only inside one
   // section.
   EXPECT_LT(tx[0].start, tx[1].start);
}

TEST_F(ZNGIDeclTest, HullImmediatesAreNumberedAcrossPhases)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_HULL);
   ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_DECLS);
   ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_CONTROL_POINT_PHASE);
   // Returns the first register of the block, so three temporaries from 0 give the range 0 to 2
   // that is checked at the end.
   EXPECT_EQ(ZNGIEmit_AllocTemps(e, 3), 0u);
   ZNGIOperand a = ZNGIEmit_ImmFloat1(e, 1.0f);
   ZNGIEmit_MOV(e, ZNGIEmit_MakeRegister(ZNGI_FILE_TEMP, 0), a);
   ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_FORK_PHASE);
   EXPECT_EQ(ZNGIEmit_AllocTemps(e, 1), 0u) << "every section starts with no TEMP in use";
   // The value 1.0 was already written as register 0 by the control point phase. It is found again
   // and reused, so no second copy goes into the fork phase.
   ZNGIOperand b = ZNGIEmit_ImmFloat1(e, 1.0f);
   ZNGIOperand c = ZNGIEmit_ImmFloat1(e, 2.0f); /* register 0 is written: a new one */
   EXPECT_EQ(a.index0, 0);
   EXPECT_EQ(b.index0, 0);
   EXPECT_EQ(c.index0, 1);
   ZNGIEmit_MOV(e, ZNGIEmit_MakeRegister(ZNGI_FILE_TEMP, 0), b);
   Words w = Finish(e);

   std::vector<Tok> tok = Tokens(w);
   std::vector<uint32> sectionOfImm;
   uint32 section = 0;
   std::vector<std::pair<uint32, uint32>> temps;
   for (const Tok &t : tok) {
      if (t.Kind() == ZNGI_TOKEN_SECTION) {
         section = ZNGI_SECTION_ID(t.token.word0);
      } else if (t.Kind() == ZNGI_TOKEN_IMM) {
         sectionOfImm.push_back(section);
      } else if (t.Kind() == ZNGI_TOKEN_DCL && t.DclFile() == ZNGI_FILE_TEMP) {
         temps.push_back(Range(t));
      }
   }
   // Two immediates in all: register 0 in the control point phase and register 1, for 2.0, in the
   // fork phase. Numbering goes on across sections while each new register is written in the
   // section that first needs it.
   EXPECT_EQ(sectionOfImm, (std::vector<uint32>{ZNGI_SECTION_HS_CONTROL_POINT_PHASE,
                                                ZNGI_SECTION_HS_FORK_PHASE}));
   // Temporaries behave the other way round. Each section restarts at 0 and declares its own
   // range, three registers in the first phase and one in the second.
   EXPECT_EQ(temps, (std::vector<std::pair<uint32, uint32>>{{0, 2}, {0, 0}}));
}

/*
 * Limits. The checks on table sizes hold in every build.
 */

struct LimitCase {
   // Becomes the test's name suffix, so it must be unique in the table and made of letters, digits
   // and underscores.
   const char *name;
   uint32 kind;
   // Every call in here has to succeed. It is empty where the value passed by the other function
   // is out of range on a fresh emitter.
   std::function<void(ZNGIEmitter *)> fill; /* fills up to the limit */
   std::function<void(ZNGIEmitter *)> over; /* one past it */
};

class ZNGIDeclLimitTest : public ZNGIDeclTest,
                          public testing::WithParamInterface<LimitCase> {};

TEST_P(ZNGIDeclLimitTest, OnePastTheLimitPanics)
{
   const LimitCase &c = GetParam();
   ZNGIEmitter *e = ZNGIEmit_Create(c.kind);
   // Runs in this process, outside the death check, so a limit that is one too low stops the test
   // here and cannot be taken for the expected panic.
   c.fill(e);
   // The pattern names no single source file, only the common start of the names, so the check may
   // sit in any emitter file that begins with it.
   EXPECT_DEATH(c.over(e), "VERIFY .*zngiEmit");
   ZNGIEmit_Destroy(e);
}

// A case with an empty fill passes one bad number to a fresh emitter; the others depend on what
// was declared before. In PSInputAfterRegister31 a single explicit input at 31 uses up automatic
// placement, so one entry is enough to make the next call fail. In PatchConstantOverlap the masks
// 0x3 and 0x2 share Y.
const LimitCase kLimits[] = {
   {"VSInputRegister", ZNGI_KIND_VERT, [](ZNGIEmitter *) {},
    [](ZNGIEmitter *e) { ZNGIEmit_DeclareVSInput(e, 32, ZNGI_SEM_GENERIC, 0, 1); }},
   {"VSInputIndexChanges", ZNGI_KIND_VERT,
    [](ZNGIEmitter *e) { ZNGIEmit_DeclareVSInput(e, 1, ZNGI_SEM_GENERIC, 0, 1); },
    [](ZNGIEmitter *e) { ZNGIEmit_DeclareVSInput(e, 1, ZNGI_SEM_GENERIC, 1, 2); }},
   {"PSInputs", ZNGI_KIND_FRAG,
    [](ZNGIEmitter *e) {
       // The 32 inputs have different semantic indices, so none of them merge and registers 0 to
       // 31 are all taken.
       for (uint32 i = 0; i < 32; i++) {
          ZNGIEmit_DeclarePSInput(e, ZNGI_SEM_GENERIC, i, 1, 0xF);
       }
    },
    [](ZNGIEmitter *e) { ZNGIEmit_DeclarePSInput(e, ZNGI_SEM_GENERIC, 32, 1, 0xF); }},
   {"PSInputAfterRegister31", ZNGI_KIND_FRAG,
    [](ZNGIEmitter *e) { ZNGIEmit_DeclarePSInputAt(e, ZNGI_SEM_GENERIC, 0, 31, 1, 0xF); },
    [](ZNGIEmitter *e) { ZNGIEmit_DeclarePSInput(e, ZNGI_SEM_GENERIC, 1, 1, 0xF); }},
   {"OutputRegister", ZNGI_KIND_VERT, [](ZNGIEmitter *) {},
    [](ZNGIEmitter *e) { ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_GENERIC, 0, 32, 1); }},
   {"Outputs", ZNGI_KIND_HULL,
    [](ZNGIEmitter *e) {
       // A fork phase accepts 128 outputs, while the OutputRegister case above shows a vertex
       // program refusing register 32. The kind and the open section therefore decide which limit
       // applies.
       ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_FORK_PHASE);
       for (uint32 i = 0; i < 128; i++) {
          ZNGIEmit_DeclareOutput(e, ZNGI_SEM_GENERIC, i, 0xF);
       }
    },
    [](ZNGIEmitter *e) { ZNGIEmit_DeclareOutput(e, ZNGI_SEM_GENERIC, 128, 0xF); }},
   {"InputControlPointRegister", ZNGI_KIND_DOMA, [](ZNGIEmitter *) {},
    [](ZNGIEmitter *e) { ZNGIEmit_DeclareInputControlPoint(e, 3, 128, 1); }},
   {"PatchConstantOverlap", ZNGI_KIND_DOMA,
    [](ZNGIEmitter *e) { ZNGIEmit_DeclarePatchConstantReg(e, 0, 0x3); },
    [](ZNGIEmitter *e) { ZNGIEmit_DeclarePatchConstantReg(e, 0, 0x2); }},
   {"Samplers", ZNGI_KIND_FRAG,
    [](ZNGIEmitter *e) {
       // Slots 0 to 15 are all declared, so slot 16 is both the seventeenth sampler and the first
       // slot number past them.
       for (uint32 i = 0; i < 16; i++) {
          ZNGIEmit_DeclareSampler(e, i);
       }
    },
    [](ZNGIEmitter *e) { ZNGIEmit_DeclareSampler(e, 16); }},
   {"Resources", ZNGI_KIND_FRAG,
    [](ZNGIEmitter *e) {
       for (uint32 i = 0; i < 128; i++) {
          ZNGIEmit_DeclareRawResource(e, i);
       }
    },
    [](ZNGIEmitter *e) { ZNGIEmit_DeclareRawResource(e, 128); }},
   {"UAVs", ZNGI_KIND_COMP,
    [](ZNGIEmitter *e) {
       for (uint32 i = 0; i < 64; i++) {
          ZNGIEmit_DeclareRawUAV(e, i, FALSE);
       }
    },
    [](ZNGIEmitter *e) { ZNGIEmit_DeclareRawUAV(e, 64, FALSE); }},
   {"ConstantBufferSlot", ZNGI_KIND_FRAG, [](ZNGIEmitter *) {},
    [](ZNGIEmitter *e) { ZNGIEmit_DeclareConstantBuffer(e, 15, 1); }},
   {"IndexableTempArray", ZNGI_KIND_FRAG, [](ZNGIEmitter *) {},
    [](ZNGIEmitter *e) { ZNGIEmit_DeclareIndexableTemp(e, 4096, 1, 1); }},
   {"ImmediateConstantBuffer", ZNGI_KIND_FRAG, [](ZNGIEmitter *) {},
    [](ZNGIEmitter *e) {
       // 4100 words are 1025 groups of four, so the size stays a multiple of four and only the
       // length is at fault. Static storage keeps the array off the stack and zero filled.
       static uint32 words[4100];
       ZNGIEmit_SetImmediateConstantBuffer(e, words, 4100);
    }},
   {"IndexRanges", ZNGI_KIND_VERT,
    [](ZNGIEmitter *e) {
       // The sixteen ranges start at 0 to 15. The seventeenth is refused although it repeats the
       // first, so an identical range is not merged away.
       for (uint32 i = 0; i < 16; i++) {
          ZNGIEmit_DeclareIndexRange(e, ZNGI_FILE_IN, 0xF, i, 1);
       }
    },
    [](ZNGIEmitter *e) { ZNGIEmit_DeclareIndexRange(e, ZNGI_FILE_IN, 0xF, 0, 1); }},
   {"SharedMemoryRegister", ZNGI_KIND_COMP, [](ZNGIEmitter *) {},
    [](ZNGIEmitter *e) { ZNGIEmit_DeclareTGSMRaw(e, 8192, 4); }},
   {"FunctionBodies", ZNGI_KIND_FRAG,
    [](ZNGIEmitter *e) {
       for (uint32 i = 0; i < 256; i++) {
          ZNGIEmit_DeclareFunctionBody(e, i);
       }
    },
    [](ZNGIEmitter *e) { ZNGIEmit_DeclareFunctionBody(e, 256); }},
   {"BodiesOfATable", ZNGI_KIND_FRAG, [](ZNGIEmitter *) {},
    [](ZNGIEmitter *e) {
       // The emitter is fresh, so the 257 ids of this one table are too many by themselves; no
       // other table adds to them.
       static uint32 ids[257];
       ZNGIEmit_DeclareFunctionTable(e, 0, 257, ids);
    }},
   {"TablesOfAnInterface", ZNGI_KIND_FRAG, [](ZNGIEmitter *) {},
    [](ZNGIEmitter *e) {
       // The count of tables is the fifth argument after the emitter's flag and number, here 257,
       // and the ids are all zero from static storage.
       static uint32 ids[257];
       ZNGIEmit_DeclareInterface(e, 0, 0, 0, 257, 0, ids);
    }},
   {"Interfaces", ZNGI_KIND_FRAG,
    [](ZNGIEmitter *e) {
       // Numbers 0 to 252 are declared without tables. A null id array is fine with a table count
       // of 0, as nothing is read from it.
       for (uint32 i = 0; i < 253; i++) {
          ZNGIEmit_DeclareInterface(e, 0, i, 0, 0, 0, NULL);
       }
    },
    [](ZNGIEmitter *e) { ZNGIEmit_DeclareInterface(e, 0, 253, 0, 0, 0, NULL); }},
   {"GSOutputStream", ZNGI_KIND_GEOM, [](ZNGIEmitter *) {},
    [](ZNGIEmitter *e) { ZNGIEmit_SetGSOutputPrimitive(e, 0, 4); }},
};

// The suffix function puts the case's name in place of the default index, so a single limit can be
// picked by name in a test filter.
INSTANTIATE_TEST_SUITE_P(Limits, ZNGIDeclLimitTest, testing::ValuesIn(kLimits),
                         [](const testing::TestParamInfo<LimitCase> &info) {
                            return std::string(info.param.name);
                         });

TEST_F(ZNGIDeclDeathTest, OnceOnlyDeclarations)
{
#if ASSERT_ENABLED
   // These checks exist only in builds with ASSERT enabled, hence the guard; without it the
   // statements would not die. Each failing call runs in a child process, so the emitter here
   // keeps only what was declared outside EXPECT_DEATH and can be used for the next check.
   ZNGIEmitter *c = ZNGIEmit_Create(ZNGI_KIND_COMP);
   ZNGIEmit_ThreadIdInput(c, 0x7);
   EXPECT_DEATH(ZNGIEmit_ThreadIdInput(c, 0x7), "ASSERT .*lib/zngi/zngiEmitDecls.cpp");
   EXPECT_DEATH(ZNGIEmit_ThreadGroupIdInput(c, 0), "ASSERT .*lib/zngi/zngiEmitDecls.cpp")
      << "a zero mask";
   ZNGIEmit_DeclareTGSMRaw(c, 0, 4);
   EXPECT_DEATH(ZNGIEmit_DeclareTGSMRaw(c, 0, 4), "ASSERT .*lib/zngi/zngiEmitDecls.cpp");
   ZNGIEmit_Destroy(c);

   // The three depth outputs exclude one another. After LESS_EQUAL is declared, each of the three,
   // including itself, must be refused.
   for (uint32 second : {ZNGI_FILE_OUTDEPTH, ZNGI_FILE_OUTPUT_DEPTH_GREATER_EQUAL,
                         ZNGI_FILE_OUTPUT_DEPTH_LESS_EQUAL}) {
      ZNGIEmitter *f = ZNGIEmit_Create(ZNGI_KIND_FRAG);
      ZNGIEmit_PSSpecialOutput(f, ZNGI_FILE_OUTPUT_DEPTH_LESS_EQUAL);
      // The coverage mask does not count as a depth output, so it is accepted beside one, but it
      // too can be declared only once.
      ZNGIEmit_PSSpecialOutput(f, ZNGI_FILE_OUTPUT_COVERAGE_MASK);
      EXPECT_DEATH(ZNGIEmit_PSSpecialOutput(f, second), "ASSERT .*lib/zngi/zngiEmitDecls.cpp") << second;
      EXPECT_DEATH(ZNGIEmit_PSSpecialOutput(f, ZNGI_FILE_OUTPUT_COVERAGE_MASK),
                   "ASSERT .*lib/zngi/zngiEmitDecls.cpp");
      ZNGIEmit_Destroy(f);
   }

   ZNGIEmitter *v = ZNGIEmit_Create(ZNGI_KIND_VERT);
   EXPECT_DEATH(ZNGIEmit_PrimitiveIdInput(v), "ASSERT .*lib/zngi/zngiEmitDecls.cpp") << "wrong kind";
   EXPECT_DEATH(ZNGIEmit_BeginHSPhase(v, 1), "ASSERT .*lib/zngi/zngiEmitDecls.cpp") << "not a hull";
   EXPECT_DEATH(ZNGIEmit_VSConstant(v, 0, 256), "ASSERT .*lib/zngi/zngiEmitDecls.cpp");
   ZNGIEmit_DeclareConstantBuffer(v, 1, 4);
   EXPECT_DEATH(ZNGIEmit_DeclareConstantBuffer(v, 1, 4), "ASSERT .*lib/zngi/zngiEmitDecls.cpp");
   // Slot 2 is declared as a comparison sampler, and asking for it again as a plain one
   // contradicts that. The emitter refuses this instead of keeping the first description, as it
   // does for resources.
   ZNGIEmit_DeclareSamplerEx(v, 2, TRUE);
   EXPECT_DEATH(ZNGIEmit_DeclareSamplerEx(v, 2, FALSE), "ASSERT .*lib/zngi/zngiEmitDecls.cpp");
   ZNGIEmit_Destroy(v);
#endif
   // Outside the guard, because NOT_REACHED is expected to stop the program whether or not ASSERT
   // is enabled. An ordinary output file is not a special output, and 3 is not a constant type
   // that PSConstant knows.
   ZNGIEmitter *p = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   EXPECT_DEATH(ZNGIEmit_PSSpecialOutput(p, ZNGI_FILE_OUT), "NOT_REACHED .*lib/zngi/zngiEmitDecls.cpp");
   EXPECT_DEATH(ZNGIEmit_PSConstant(p, 3, 0), "NOT_REACHED .*lib/zngi/zngiEmitDecls.cpp");
   ZNGIEmit_Destroy(p);
}

}  // namespace
