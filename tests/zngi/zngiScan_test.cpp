/*
 * The ZNGI interface scan, its completion with the guest signature, the
 * slot compaction and the declaration-usage table.
 */
#include "public/zngiScan.h"
#include "public/zngiSemantic.h"

#include "zngiTest.h"

#include <functional>
#include <string>
#include <tuple>

namespace {

using namespace zngitest;

// Keeps the scan's result between the two stages: Scan fills info, then Apply rewrites its
// semantics and fills outComponents. Apply therefore has to follow a Scan of the same kind, and a
// further Scan replaces what the tests read.
class ZNGIScanTest : public ZNGIFixture {
protected:
   Bool Scan(const Words &w, uint32 kind, ZNGIResourceUsage *res = nullptr,
             ZNGIInterfaceUsage *usage = nullptr)
   {
      // The scan takes the interface record before the resource record, the reverse of this
      // helper's parameters. Both may be null when a test does not need them.
      return ZNGIScan_Program(w.data(), kind, &info, usage, res);
   }
   // A null signature is allowed; the declared semantics are then still converted for the kind,
   // without any guest entries to complete them.
   void Apply(const ZNGIGuestSignature *sig, uint32 kind)
   {
      ZNGIScan_ApplySignature(sig, kind, &info, outComponents);
   }
   /* The four input (or output) semantics of a register. */
   std::vector<uint32> In(uint32 reg) const
   {
      return {info.inSemantic[reg][0], info.inSemantic[reg][1], info.inSemantic[reg][2],
              info.inSemantic[reg][3]};
   }
   std::vector<uint32> Out(uint32 reg) const
   {
      return {info.outSemantic[reg][0], info.outSemantic[reg][1], info.outSemantic[reg][2],
              info.outSemantic[reg][3]};
   }

   ZNGIScanInfo info;
   uint32 outComponents[4];
};
using ZNGIScanDeathTest = ZNGIScanTest;

constexpr uint32 N = ZNGI_SEM_NONE;
constexpr uint32 G = ZNGI_SEM_GENERIC;

ZNGIOperand
Reg(uint32 file, int32 index, uint32 mask = ZNGI_MASK_XYZW)
{
   ZNGIOperand op = ZNGIEmit_MakeRegister(file, index);
   op.mask = mask;
   return op;
}

// Works on a copy, so the caller's operand stays direct. The index it already had becomes an
// offset added to component 0 of a temporary.
ZNGIOperand
Relative(ZNGIOperand op)
{
   op.rel0Reg = ZNGIEMIT_REL_REG(ZNGI_FILE_TEMP, 0);
   op.rel0Flags = ZNGIEMIT_REL_FLAGS(1);
   return op;
}

// These programs are turned down with a FALSE result, which the caller can handle. ScanChecks
// below covers the limits that stop the process instead.
TEST_F(ZNGIScanTest, RefusedPrograms)
{
   EXPECT_FALSE(Scan(Words{1, ZNGI_KIND_VERT}, ZNGI_KIND_VERT)) << "header length 1";
   EXPECT_FALSE(Scan(Words{2, ZNGI_KIND_FRAG}, ZNGI_KIND_VERT)) << "another kind";

   // 171 is one past the last opcode. The first word announces a body of one word, so the program
   // is well formed apart from the opcode number.
   Words badOpcode = {2u | 1u << 8, ZNGI_KIND_VERT, ZNGI_TOKEN_INSTRUCTION | 1u << 3 | 171u << 11};
   EXPECT_FALSE(Scan(badOpcode, ZNGI_KIND_VERT)) << "opcode 171";

   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   // Resource slots run from 0 to 127, so this is the first one outside.
   ZNGIEmit_DeclareRawResource(e, 128);
   EXPECT_FALSE(Scan(Finish(e), ZNGI_KIND_FRAG)) << "resource slot 128";

   e = ZNGIEmit_Create(ZNGI_KIND_VERT);
   ZNGIEmit_MOV(e, Reg(ZNGI_FILE_TEMP, 0), Reg(ZNGI_FILE_IN, 32));
   EXPECT_FALSE(Scan(Finish(e), ZNGI_KIND_VERT)) << "input register 32";

   e = ZNGIEmit_Create(ZNGI_KIND_VERT);
   // Same number as the refused case above, but with a relative index 32 is just an offset, so
   // there is no single register to check against the limit.
   ZNGIEmit_MOV(e, Reg(ZNGI_FILE_TEMP, 0), Relative(Reg(ZNGI_FILE_IN, 32)));
   EXPECT_TRUE(Scan(Finish(e), ZNGI_KIND_VERT)) << "relative: the offset is not a register";
   EXPECT_TRUE(info.inRelative);

   // An empty compute program shows the state info has before any token: -1 as the highest index
   // of each file and no semantics.
   EXPECT_TRUE(Scan(Words{2, ZNGI_KIND_COMP}, ZNGI_KIND_COMP));
   EXPECT_EQ(info.programLength, 2u);
   for (uint32 f = 0; f < ZNGI_NUM_FILES; f++) {
      EXPECT_EQ(info.maxIndex[f], -1) << f;
   }
   EXPECT_EQ(In(0), (std::vector<uint32>{N, N, N, N}));
   // An unused range begins with the largest minimum, 255, so the first recorded range lowers it.
   EXPECT_EQ(info.indexRangeBounds[1].min, 255u);
}

// The scan alone keeps the declared semantics. Apply then turns vertex inputs generic, position
// included, because they are plain attributes to the program.
TEST_F(ZNGIScanTest, VertexInputsBecomeGeneric)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_VERT);
   ZNGIEmit_DeclareVSInput(e, 0, ZNGI_SEM_POSITION, 0, ZNGI_MASK_XYZW);
   ZNGIEmit_DeclareVSInput(e, 1, ZNGI_SEM_COLOR, 0, ZNGI_MASK_XYZW);
   ZNGIEmit_DeclareVSInput(e, 3, ZNGI_SEM_PSIZE, 0, ZNGI_MASK_X);
   ZNGIEmit_DeclareOutput(e, ZNGI_SEM_POSITION, 0, ZNGI_MASK_XYZW);
   ZNGIEmit_DeclareOutput(e, ZNGI_SEM_PSIZE, 0, ZNGI_MASK_XYZW);
   ZNGIEmit_DeclareOutput(e, ZNGI_SEM_FOG, 0, ZNGI_MASK_X);
   ASSERT_TRUE(Scan(Finish(e), ZNGI_KIND_VERT));
   // Inputs 0, 1 and 3 give 1 + 2 + 8 = 0xB. The three outputs are given registers 0, 1 and 2 in
   // turn, which makes 0x7.
   EXPECT_EQ(info.inRegs, 0xBu);
   EXPECT_EQ(info.outRegs, 0x7u);
   EXPECT_EQ(info.maxIndex[ZNGI_FILE_IN], 3);
   // The value 0 is the position semantic, which is not the same as the empty marker N.
   EXPECT_EQ(In(0), (std::vector<uint32>{0, 0, 0, 0}));
   Apply(nullptr, ZNGI_KIND_VERT);
   EXPECT_EQ(In(0), (std::vector<uint32>{G, G, G, G}));
   EXPECT_EQ(In(1), (std::vector<uint32>{G, G, G, G}));
   EXPECT_EQ(In(2), (std::vector<uint32>{N, N, N, N}));
   // Point size keeps its own semantic, and the components outside its declared mask stay empty.
   EXPECT_EQ(In(3), (std::vector<uint32>{ZNGI_SEM_PSIZE, N, N, N}));
   EXPECT_EQ(info.genericInRegs, 0u) << "kept for pixel programs only";
   EXPECT_EQ(Out(0), (std::vector<uint32>{0, 0, 0, 0})) << "an output position stays";
   // Output point size is declared on four components but is reduced to x, where the value lives.
   EXPECT_EQ(Out(1), (std::vector<uint32>{ZNGI_SEM_PSIZE, N, N, N})) << "PSIZE on x only";
   EXPECT_EQ(Out(2), (std::vector<uint32>{G, N, N, N})) << "FOG is a generic slot";
}

TEST_F(ZNGIScanTest, PixelInputsCompletedByTheGuestSignature)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIEmit_DeclarePSInputAt(e, ZNGI_SEM_POSITION, 0, 0, ZNGI_INTERP_LINEAR, ZNGI_MASK_XYZW);
   ZNGIEmit_DeclarePSInputAt(e, ZNGI_SEM_GENERIC, 1, 1, ZNGI_INTERP_LINEAR_SAMPLE, ZNGI_MASK_XYZW);
   ZNGIEmit_DeclarePSInputAt(e, ZNGI_SEM_GENERIC, 2, 2, ZNGI_INTERP_PERSPECTIVE, 0x3);
   ZNGIEmit_DeclarePSInputAt(e, ZNGI_SEM_IS_FRONTFACE, 0, 3, ZNGI_INTERP_CONSTANT, ZNGI_MASK_XYZW);
   // One input interpolated per sample, register 1 here, is enough to make the whole program run
   // at sample rate.
   ASSERT_TRUE(Scan(Finish(e), ZNGI_KIND_FRAG));
   EXPECT_TRUE(info.sampleRate) << "a sample-interpolated input";

   // Each entry starts with the register, the system value and the component mask. The four cover
   // a match, a partial mask, an unread register and a value that has no effect.
   const SM4SignatureEntry inputs[] = {
      {0, 1, 0xF, 3, 0}, /* position */
      {2, 2, 0x3, 3, 0}, /* clip distance */
      {5, 3, 0xF, 3, 0}, /* cull distance of a register the program never reads */
      {1, 9, 0xF, 3, 0}, /* another system value: skipped */
   };
   ZNGIGuestSignature sig = {4, 0, 0, inputs, nullptr, nullptr};
   Apply(&sig, ZNGI_KIND_FRAG);
   EXPECT_EQ(In(0), (std::vector<uint32>{0, 0, 0, 0}));
   EXPECT_EQ(In(1), (std::vector<uint32>{G, G, G, G}));
   // The signature replaces the declared generic semantic on the components in its mask, 0x3,
   // which are x and y.
   EXPECT_EQ(In(2), (std::vector<uint32>{ZNGI_SEM_CLIP_DISTANCE, ZNGI_SEM_CLIP_DISTANCE, N, N}));
   EXPECT_EQ(In(3), (std::vector<uint32>{ZNGI_SEM_IS_FRONTFACE, N, N, N}));
   EXPECT_EQ(In(5), (std::vector<uint32>{N, N, N, N})) << "only generic components change";
   // Register 0 is a position and register 3 the front-face flag, so with register 2 renamed just
   // bit 1 is left.
   EXPECT_EQ(info.genericInRegs, 0x2u) << "register 2 is a clip distance now";
   // The signature raises the highest input from 3 to 5 even though register 5 gets no semantic.
   // Code that sizes inputs by this index must expect empty registers.
   EXPECT_EQ(info.maxIndex[ZNGI_FILE_IN], 5);
   for (uint32 i = 0; i < 4; i++) {
      EXPECT_EQ(outComponents[i], 0u);
   }
}

// The same declaration is filed by the section it appears in: outputs of the control point phase
// go to cpPhaseOutRegs, and those of the fork phase to outRegs.
TEST_F(ZNGIScanTest, HullSectionsAndOutputComponents)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_HULL);
   ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_DECLS);
   ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_CONTROL_POINT_PHASE);
   ZNGIEmit_DeclareInputControlPoint(e, 3, 1, 0xF);
   ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_GENERIC, 0, 2, 0xF);
   // The last two arguments are the first register and the count. Registers 2 and 3 are stored as
   // min 2 and end 4, so end is exclusive.
   ZNGIEmit_DeclareIndexRange(e, ZNGI_FILE_OUT, 0xF, 2, 2); /* always recorded */
   ZNGIEmit_OutputControlPointIdInput(e);
   EmitRet(e);
   ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_FORK_PHASE);
   ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR, 0, 0, 0x1);
   ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_GENERIC, 0, 4, 0x3);
   ZNGIEmit_DeclareIndexRange(e, ZNGI_FILE_OUT, 0x3, 4, 3);
   // Register 0 was declared as a tess factor just above, and that semantic is what keeps this
   // range out. The range at register 4 is generic and is kept.
   ZNGIEmit_DeclareIndexRange(e, ZNGI_FILE_OUT, 0x1, 0, 4); /* tess factors: not recorded */
   EmitRet(e);
   ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_JOIN_PHASE);
   ZNGIEmit_DeclarePatchConstantReg(e, 0, 0x1); /* ignored in a join phase */
   EmitRet(e);
   ASSERT_TRUE(Scan(Finish(e), ZNGI_KIND_HULL));

   EXPECT_TRUE(info.hasControlPointPhase);
   EXPECT_EQ(info.cpPhaseOutRegs, 1u << 2);
   // Fork outputs 0 and 4 give 1 + 16 = 0x11. Output 2 of the control point phase is not among
   // them.
   EXPECT_EQ(info.outRegs, 0x11u);
   EXPECT_EQ(info.inRegs, 1u << 1) << "hull input control points count as inputs";
   EXPECT_EQ(In(1), (std::vector<uint32>{G, G, G, G}));
   EXPECT_EQ(Out(0)[0], (uint32)ZNGI_SEM_FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR);
   EXPECT_EQ(info.indexRangeFiles, 1ull << ZNGI_FILE_OUT);
   // The bounds are split by origin: entry 1 belongs to control point outputs and entry 2 to patch
   // constants, so the two phases do not widen each other's range.
   EXPECT_EQ(info.indexRangeBounds[1].min, 2u);
   EXPECT_EQ(info.indexRangeBounds[1].end, 4u);
   EXPECT_EQ(info.indexRangeBounds[1].mask, 0xFu);
   EXPECT_EQ(info.indexRangeBounds[2].min, 4u);
   EXPECT_EQ(info.indexRangeBounds[2].end, 7u);
   EXPECT_EQ(info.indexRangeBounds[2].mask, 0x3u);
   EXPECT_EQ(info.maxIndex[ZNGI_FILE_OUTPUT_CONTROL_POINT_ID], 0);
   // The join phase declaration adds nothing to inRegs but still counts for the highest index of
   // its file.
   EXPECT_EQ(info.maxIndex[ZNGI_FILE_INPUT_PATCH_CONSTANT], 0);

   // Each register takes four bits, so a word covers eight registers. Register 31 lands in word 3
   // at bits 28 to 31, and mask 0x8 there becomes 0x80000000.
   const SM4SignatureEntry outputs[] = {{0, 0, 0xF, 3, 0}, {31, 0, 0x8, 3, 0}};
   ZNGIGuestSignature sig = {0, 2, 0, nullptr, outputs, nullptr};
   Apply(&sig, ZNGI_KIND_HULL);
   EXPECT_EQ(outComponents[0], 0xFu);
   EXPECT_EQ(outComponents[3], 0x80000000u) << "register 31, component w";
   EXPECT_EQ(info.maxIndex[ZNGI_FILE_IN], 1) << "the declared control points count as inputs";
   EXPECT_EQ(In(1), (std::vector<uint32>{G, G, G, G}));
}

// A domain program has two kinds of input. Control points go to controlPointInRegs, while patch
// constants go to inRegs and share the semantic table.
TEST_F(ZNGIScanTest, DomainPatchConstantsAreInputs)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_DOMA);
   ZNGIEmit_DeclareInputControlPoint(e, 4, 3, 0xF);
   ZNGIEmit_DeclarePatchConstant(e, 0, ZNGI_SEM_FINAL_TRI_INSIDE_TESSFACTOR, 0, 0x1);
   ZNGIEmit_DeclarePatchConstantReg(e, 1, 0x3);
   ZNGIEmit_DomainPointInput(e, 0x7);
   ZNGIEmit_SetTessDomain(e, ZNGI_DOMAIN_TRI);
   // The first count is the outer dimension, four control points, and is not part of the stored
   // range. The inner one starts at 3 and covers 2 registers, hence min 3 and end 5.
   ZNGIEmit_DeclareIndexRange2D(e, ZNGI_FILE_INPUT_CONTROL_POINT, 0xF, 4, 3, 2);
   // A relative read of the patch constant file sets just that file's flag, so the control point
   // flag has to stay clear below.
   ZNGIEmit_MOV(e, Reg(ZNGI_FILE_TEMP, 0), Relative(Reg(ZNGI_FILE_INPUT_PATCH_CONSTANT, 0)));
   ASSERT_TRUE(Scan(Finish(e), ZNGI_KIND_DOMA));
   EXPECT_EQ(info.controlPointInRegs, 1u << 3);
   EXPECT_EQ(info.inRegs, 0x3u);
   EXPECT_EQ(In(0), (std::vector<uint32>{ZNGI_SEM_FINAL_TRI_INSIDE_TESSFACTOR, N, N, N}));
   EXPECT_EQ(In(1), (std::vector<uint32>{G, G, N, N}));
   EXPECT_EQ(info.tessDomain, (uint32)ZNGI_DOMAIN_TRI);
   // The mask has one bit per property id that was met, here the domain and the index range.
   EXPECT_EQ(info.properties, 1u << ZNGI_PROP_TESS_DOMAIN | 1u << ZNGI_PROP_INDEX_RANGE);
   EXPECT_TRUE(info.patchConstRelative);
   EXPECT_FALSE(info.controlPointRelative);
   EXPECT_EQ(info.indexRangeBounds[0].min, 3u) << "the inner first index";
   EXPECT_EQ(info.indexRangeBounds[0].end, 5u);
   Apply(nullptr, ZNGI_KIND_DOMA);
   EXPECT_EQ(In(0)[0], (uint32)ZNGI_SEM_FINAL_TRI_INSIDE_TESSFACTOR);
   EXPECT_EQ(info.maxIndex[ZNGI_FILE_IN], -1) << "domain programs keep their input count";
}

TEST_F(ZNGIScanTest, ConstantBuffersSamplersAndResources)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIEmit_DeclareConstantBuffer(e, 1, 8);
   ZNGIEmit_DeclareConstantBuffer(e, 3, 2);
   ZNGIEmit_DeclareConstantBuffer(e, 5, 1);
   ZNGIOperand samp = ZNGIEmit_DeclareSampler(e, 1);
   ZNGIOperand res = ZNGIEmit_DeclareTypedResource(e, 2, ZNGI_RESDIM_2D, ZNGI_RET_SINT,
                                                   ZNGI_RET_SINT, ZNGI_RET_SINT, ZNGI_RET_SINT, 0);
   ZNGIEmit_DeclareRawResource(e, 4);
   ZNGIEmit_DeclareStructuredResource(e, 5, 16);
   ZNGIOperand t = Reg(ZNGI_FILE_TEMP, 0);

   // With two dimensions, index1 picks the buffer slot and index0 the element. Slot 3 is fixed and
   // its element is relative, so this marks one slot as dynamic.
   ZNGIOperand cb3 = Relative(Reg(ZNGI_FILE_CB, 0));
   cb3.indexDims = 2;
   cb3.index1 = 3;
   ZNGIEmit_MOV(e, t, cb3);

   // Sampler 1 is used here with a comparison and two lines on without one. The same resource and
   // sampler then form two separate pairs.
   ZNGIOperand sc[4] = {t, res, ZNGIEmit_DeclareSamplerEx(e, 1, FALSE), t};
   ZNGIEmit_Instruction(e, ZNGI_OP_SAMPLE_C, 1, &t, 4, sc, ZNGIInstrExtra{});
   ZNGIEmit_SAMPLE(e, t, t, res, samp);
   ZNGIEmit_LOAD(e, t, t, res);
   ZNGIEmit_LOAD(e, t, t, Reg(ZNGI_FILE_RES, 4));
   ZNGIEmit_SAMPLE(e, t, t, Reg(ZNGI_FILE_RES, 5), Reg(ZNGI_FILE_SAMP, 0));
   Words w = Finish(e);

   ZNGIResourceUsage res1;
   ASSERT_TRUE(Scan(w, ZNGI_KIND_FRAG, &res1));
   // Slots 1, 3 and 5 give 2 + 8 + 32 = 0x2A.
   EXPECT_EQ(info.cbDeclared, 0x2Au);
   EXPECT_EQ(info.cbDynamic, 1u << 3) << "a relative element marks its slot";
   EXPECT_EQ(info.cbSize[1], 8u);
   EXPECT_EQ(info.cbSize[3], 2u);
   // Sampler 0 is never declared in this program; being used by the last sample is enough to count
   // it.
   EXPECT_EQ(info.samplers, 0x3u);
   EXPECT_EQ(info.resourceDim[2], (uint32)ZNGI_RESDIM_2D);
   EXPECT_EQ(info.resourceDim[4], (uint32)ZNGI_RESDIM_RAW_BUFFER);
   EXPECT_EQ(info.resourceDim[5], (uint32)ZNGI_RESDIM_STRUCTURED_BUFFER);
   EXPECT_EQ(info.comparisonResources[0], 1u << 2);
   EXPECT_EQ(res1.resourceReturn[2], (uint32)ZNGI_RET_SINT);
   // A raw buffer has no declared return type, and the scan reports it as unsigned.
   EXPECT_EQ(res1.resourceReturn[4], (uint32)ZNGI_RET_UINT);
   // Resources 2, 4 and 5 give 4 + 16 + 32 = 0x34.
   EXPECT_EQ(res1.resourcesUsed[0], 0x34u);
   ASSERT_EQ(res1.pairCount, 4u);
   // Pairs are listed in order of first use. The load from resource 2 adds none because that
   // resource already has one, while the load from resource 4 leaves a pair without a sampler.
   const std::tuple<uint32, uint32, uint32> pairs[4] = {
      {2, 1, 1}, {2, 1, 0}, {4, ZNGISCAN_NO_SAMPLER, 0}, {5, 0, 0}};
   for (uint32 i = 0; i < 4; i++) {
      EXPECT_EQ(res1.pairs[i].resource, std::get<0>(pairs[i])) << i;
      EXPECT_EQ(res1.pairs[i].sampler, std::get<1>(pairs[i])) << i;
      EXPECT_EQ(res1.pairs[i].comparison, std::get<2>(pairs[i])) << i;
   }

   /* A relative slot index marks every declared slot. */
   e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIEmit_DeclareConstantBuffer(e, 0, 1);
   ZNGIEmit_DeclareConstantBuffer(e, 9, 1);
   ZNGIOperand any = Reg(ZNGI_FILE_CB, 0);
   any.indexDims = 2;
   // Here the slot index itself is relative, so the slot is not known in advance and both declared
   // ones, 0 and 9, have to be treated as dynamic.
   any.rel1Reg = ZNGIEMIT_REL_REG(ZNGI_FILE_TEMP, 0);
   any.rel1Flags = ZNGIEMIT_REL_FLAGS(1);
   ZNGIEmit_MOV(e, t, any);
   ASSERT_TRUE(Scan(Finish(e), ZNGI_KIND_FRAG));
   EXPECT_EQ(info.cbDynamic, (1u << 0) | (1u << 9));
}

// A load creates a pair without a sampler, and the next sample from that resource completes it
// instead of adding another. Sampler 4 then finds the pair taken and gets its own, and the closing
// load changes nothing.
TEST_F(ZNGIScanTest, SamplerIsFilledInLater)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIOperand t = Reg(ZNGI_FILE_TEMP, 0);
   ZNGIOperand res = ZNGIEmit_DeclareTypedResource(e, 7, ZNGI_RESDIM_2D, 4, 4, 4, 4, 0);
   ZNGIEmit_LOAD(e, t, t, res);
   ZNGIEmit_SAMPLE(e, t, t, res, ZNGIEmit_DeclareSampler(e, 3));
   ZNGIEmit_SAMPLE(e, t, t, res, ZNGIEmit_DeclareSampler(e, 4));
   ZNGIEmit_LOAD(e, t, t, res);
   ZNGIResourceUsage r;
   ASSERT_TRUE(Scan(Finish(e), ZNGI_KIND_FRAG, &r));
   ASSERT_EQ(r.pairCount, 2u);
   EXPECT_EQ(r.pairs[0].sampler, 3u) << "the first sampler fills the load's pair";
   EXPECT_EQ(r.pairs[1].sampler, 4u);
}

TEST_F(ZNGIScanTest, TooManyResourceSamplerPairsFailTheScan)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIOperand t = Reg(ZNGI_FILE_TEMP, 0);
   // Eight resources with sixteen samplers fill the 128 pairs exactly, so the first sample from
   // the ninth resource is the one that does not fit.
   for (uint32 r = 0; r < 9; r++) {
      ZNGIOperand res = ZNGIEmit_DeclareRawResource(e, r);
      for (uint32 s = 0; s < 16; s++) {
         ZNGIEmit_SAMPLE(e, t, t, res, ZNGIEmit_DeclareSampler(e, s));
      }
   }
   Words w = Finish(e);
   ZNGIResourceUsage r;
   /* 144 combinations: the 129th does not fit, and the program is one the scan cannot describe. */
   EXPECT_FALSE(Scan(w, ZNGI_KIND_FRAG, &r));
   // The count stops at the capacity, so the pairs already recorded can still be walked after the
   // failure.
   EXPECT_EQ(r.pairCount, ZNGISCAN_MAX_PAIRS);
   EXPECT_TRUE(Scan(w, ZNGI_KIND_FRAG)) << "without a resource record nothing is paired";
}

TEST_F(ZNGIScanTest, InstructionsFlagsAndCounts)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_COMP);
   ZNGIOperand t = Reg(ZNGI_FILE_TEMP, 0);
   ZNGIOperand u1 = ZNGIEmit_DeclareStructuredUAV(e, 1, 4, FALSE, TRUE);
   ZNGIOperand u5 = ZNGIEmit_DeclareRawUAV(e, 5, FALSE);
   ZNGIOperand u9 = ZNGIEmit_DeclareTypedUAV(e, 9, ZNGI_RESDIM_3D, ZNGI_RET_UINT, FALSE);
   // Taking a slot through the hidden counter marks the view in uavCounters and not in uavAtomics.
   ZNGIEmit_Instruction(e, ZNGI_OP_IMM_ATOMIC_ALLOC, 1, &t, 1, &u1, ZNGIInstrExtra{});
   ZNGIOperand atomicSrc[2] = {t, t};
   // Without a returned value the view is the first destination. The exchange below returns the
   // old value first, so the view is its second destination, and the scan has to recognise both
   // places.
   ZNGIEmit_Instruction(e, ZNGI_OP_ATOMIC_IADD, 1, &u5, 2, atomicSrc, ZNGIInstrExtra{});
   ZNGIOperand dsts[2] = {t, u9};
   ZNGIEmit_Instruction(e, ZNGI_OP_IMM_ATOMIC_EXCH, 2, dsts, 2, atomicSrc, ZNGIInstrExtra{});
   ZNGIOperand ld[2] = {t, u9};
   // A plain typed load marks its view as used, but it does not count as an atomic.
   ZNGIEmit_Instruction(e, ZNGI_OP_LD_UAV_TYPED, 1, &t, 2, ld, ZNGIInstrExtra{});
   ZNGIEmit_CALLC(e, t, 1);
   // The label is added between begin and end using the position that begin returned, since the
   // CAL has no register operands of its own.
   uint32 pos = ZNGIEmit_BeginInstruction(e, ZNGI_OP_CAL, FALSE, FALSE, 0, 0, ZNGIInstrExtra{});
   ZNGIEmit_AddLabelOperand(e, pos, 1);
   ZNGIEmit_EndInstruction(e, pos);
   EmitRet(e);
   ZNGIEmit_DefineLabel(e, 1);
   ZNGIEmit_BeginSubroutine(e, FALSE, 1);
   ZNGIEmit_ENDSUB(e);
   ZNGIEmit_ImmFloat1(e, 1.0f);
   ZNGIEmit_ImmDouble(e, 1.0, 2.0);
   ZNGIEmit_DeclareIndexableTemp(e, 6, 4, 0xF);
   ZNGIEmit_DeclareFunctionBody(e, 0);
   // The finished words belong to the caller and outlive the emitter. They are copied into a
   // vector before they are freed, so the scan reads the copy.
   ZNGIEmitResult r;
   ZNGIEmit_Finish(e, &r, NULL);
   ZNGIEmit_Destroy(e);
   Words w = ProgramWords(r.words);
   ZNGIEmit_FreeProgram(r.words);

   ZNGIResourceUsage res;
   ZNGIInterfaceUsage usage;
   ASSERT_TRUE(Scan(w, ZNGI_KIND_COMP, &res, &usage));
   EXPECT_EQ(info.uavCounters, 1ull << 1);
   EXPECT_EQ(info.uavAtomics, (1ull << 5) | (1ull << 9));
   EXPECT_EQ(info.uavsUsed, (1ull << 1) | (1ull << 5) | (1ull << 9));
   EXPECT_EQ(info.uavDim[1], (uint32)ZNGI_RESDIM_STRUCTURED_BUFFER);
   EXPECT_EQ(info.uavDim[5], (uint32)ZNGI_RESDIM_RAW_BUFFER);
   EXPECT_EQ(info.uavDim[9], (uint32)ZNGI_RESDIM_3D);
   EXPECT_EQ(res.uavReturn[9], (uint32)ZNGI_RET_UINT);
   // The total includes the conditional call, so CALLC and CAL give 2, with 1 of them in
   // callcCount.
   EXPECT_EQ(info.callCount, 2u);
   EXPECT_EQ(info.callcCount, 1u);
   EXPECT_EQ(info.subroutineCount, 1u);
   EXPECT_EQ(info.maxIndex[ZNGI_FILE_IMM], 2) << "three IMM blocks: INT32 label, FLT32, DOUBLE";
   // No immediate constant buffer was set, so its file has no index at all.
   EXPECT_EQ(info.maxIndex[ZNGI_FILE_IMMX], -1);
   // Array number 6 gives 7, one past the highest number in use. The line below instead holds the
   // highest element: 3 for an array of four.
   EXPECT_EQ(info.tempArrays, 7u);
   EXPECT_EQ(info.maxIndex[ZNGI_FILE_TEMPX], 3);
   EXPECT_TRUE(info.hasFunctions);
   EXPECT_EQ(usage.interfaceCount, 0u);
}

// Each case builds its own program around one emitted item, so a flag that is set or missing
// points at that item. UTOD shows that a double destination counts even when the source is an
// integer, and DFRC is the last opcode of the table.
TEST_F(ZNGIScanTest, DoublesAreSeenInOpcodesImmediatesAndTheProperty)
{
   ZNGIOperand t = Reg(ZNGI_FILE_TEMP, 0);
   ZNGIOperand pair[2] = {t, t};
   const struct {
      const char *name;
      std::function<void(ZNGIEmitter *)> emit;
      uint8 expected;
   } cases[] = {
      {"float only", [&](ZNGIEmitter *e) { ZNGIEmit_Instruction(e, ZNGI_OP_ADD, 1, &t, 2, pair, {}); }, 0},
      {"a float immediate", [&](ZNGIEmitter *e) { ZNGIEmit_ImmFloat1(e, 1.0f); }, 0},
      {"DADD", [&](ZNGIEmitter *e) { ZNGIEmit_Instruction(e, ZNGI_OP_DADD, 1, &t, 2, pair, {}); }, 1},
      {"UTOD", [&](ZNGIEmitter *e) { ZNGIEmit_Instruction(e, ZNGI_OP_UTOD, 1, &t, 1, &t, {}); }, 1},
      {"DFRC", [&](ZNGIEmitter *e) { ZNGIEmit_Instruction(e, ZNGI_OP_DFRC, 1, &t, 1, &t, {}); }, 1},
      {"a double immediate", [&](ZNGIEmitter *e) { ZNGIEmit_ImmDouble(e, 1.0, 2.0); }, 1},
      {"the property", [&](ZNGIEmitter *e) { ZNGIEmit_SetEnableDoubles(e); }, 1},
   };
   for (const auto &c : cases) {
      ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_COMP);
      // The cases use temporary 0, so one is allocated up front for each program.
      ZNGIEmit_AllocTemps(e, 1);
      c.emit(e);
      EmitRet(e);
      ASSERT_TRUE(Scan(Finish(e), ZNGI_KIND_COMP)) << c.name;
      EXPECT_EQ(info.usesDoubles, c.expected) << c.name;
   }
}

TEST_F(ZNGIScanTest, PixelProgramFlags)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIOperand t = Reg(ZNGI_FILE_TEMP, 0);
   ZNGIOperand rast = ZNGIEmit_InitOperand();
   // The rasterizer operand has a file and no register index. The scan still reports 0 as the
   // highest index for it, which tells used from unused.
   rast.file = ZNGI_FILE_RASTERIZER;
   ZNGIEmit_SAMPLE_INFO(e, t, rast);
   ZNGIOperand pos[2] = {rast, t};
   ZNGIEmit_Instruction(e, ZNGI_OP_SAMPLE_POS, 1, &t, 2, pos, ZNGIInstrExtra{});
   ZNGIEmit_DISCARDC(e, t);
   ZNGIOperand out = ZNGIEmit_DeclareOutput(e, ZNGI_SEM_COLOR, 0, 0xF);
   // Writing the declared output through a relative index sets outRelative, for the register
   // written is not known before the program runs.
   ZNGIEmit_MOV(e, Relative(out), t);
   uint32 icb[4] = {1, 2, 3, 4};
   // The buffer is set before the float immediate is added but comes out after it, so blocks must
   // be told apart by their recorded index and not by call order.
   ZNGIEmit_SetImmediateConstantBuffer(e, icb, 4);
   ZNGIEmit_ImmFloat1(e, 1.0f);
   uint32 tables[1] = {0};
   ZNGIEmit_DeclareInterface(e, 0, 2, 1, 1, 4, tables);
   // A function table without bodies is counted all the same.
   ZNGIEmit_DeclareFunctionTable(e, 0, 0, NULL);
   ZNGIInterfaceUsage usage;
   ASSERT_TRUE(Scan(Finish(e), ZNGI_KIND_FRAG, nullptr, &usage));
   EXPECT_TRUE(info.sampleInfoRasterizer);
   EXPECT_TRUE(info.samplePosRasterizer);
   EXPECT_TRUE(info.usesSamplePos);
   EXPECT_TRUE(info.usesDiscard);
   EXPECT_TRUE(info.outRelative);
   EXPECT_EQ(info.maxIndex[ZNGI_FILE_RASTERIZER], 0);
   EXPECT_EQ(info.maxIndex[ZNGI_FILE_IMM], 0) << "the FLT32 block comes first";
   EXPECT_EQ(info.maxIndex[ZNGI_FILE_IMMX], 1) << "the immediate constant buffer is block 1";
   EXPECT_EQ(usage.functionTableCount, 1u);
   ASSERT_EQ(usage.interfaceCount, 1u);
   // The id and the counts come from separate arguments, 2 for the id, 1 for the tables and 4 for
   // the second count.
   EXPECT_EQ(usage.interfaces[0].id, 2u);
   EXPECT_EQ(usage.interfaces[0].secondCount, 4u);
   EXPECT_EQ(usage.interfaces[0].tableCount, 1u);
}

// Runs the same program with one stream and with two, because the number of streams decides
// whether Apply may convert the outputs.
TEST_F(ZNGIScanTest, GeometryStreams)
{
   for (uint32 streams : {1u, 2u}) {
      ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_GEOM);
      ZNGIEmit_SetGSOutputPrimitive(e, ZNGI_TOPO_POINTS, 0);
      if (streams == 2) {
         ZNGIEmit_SetGSOutputPrimitive(e, ZNGI_TOPO_LINE_STRIP, 3);
      }
      ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_COLOR, 0, 0, 0xF);
      ASSERT_TRUE(Scan(Finish(e), ZNGI_KIND_GEOM));
      // Streams 0 and 3 give 1 + 8 = 0x9. There is one topology field, and the primitive set last,
      // the line strip of stream 3, is what it holds.
      EXPECT_EQ(info.gsStreams, streams == 1 ? 0x1u : 0x9u);
      EXPECT_EQ(info.gsOutputTopology, streams == 1 ? (uint32)ZNGI_TOPO_POINTS
                                                    : (uint32)ZNGI_TOPO_LINE_STRIP);
      Apply(nullptr, ZNGI_KIND_GEOM);
      /* Several streams keep the output semantics as declared. */
      EXPECT_EQ(Out(0)[0], streams == 1 ? G : (uint32)ZNGI_SEM_COLOR);
   }
}

// The array is rewritten in place, four components per register. A position on any component
// spreads to the whole register, and it turns generic when the vertex flag is set. Colour, fog,
// depth and similar semantics become generic, while point size, ids and clip distances stay.
TEST_F(ZNGIScanTest, CompactSlots)
{
   struct Case {
      std::vector<uint32> in;
      Bool vertex;
      std::vector<uint32> out;
      // The returned mask describes the input, not the result: a bit is set for a register that
      // held GENERIC on entry. The colour case ends fully generic yet returns 0, and NORMAL with
      // GENERIC in register 2 returns 0x4.
      uint32 generic;
   };
   const uint32 P = ZNGI_SEM_POSITION;
   const Case cases[] = {
      {{P, P, P, P, G, G, N, N}, FALSE, {P, P, P, P, G, G, N, N}, 0x2},
      {{P, P, P, P, G, G, N, N}, TRUE, {G, G, G, G, G, G, N, N}, 0x2},
      {{N, P, N, N}, FALSE, {P, P, P, P}, 0x0},
      {{ZNGI_SEM_COLOR, ZNGI_SEM_FOG, ZNGI_SEM_DEPTH, ZNGI_SEM_TESSFACTOR}, FALSE, {G, G, G, G}, 0x0},
      {{ZNGI_SEM_PSIZE, ZNGI_SEM_PRIM_ID, ZNGI_SEM_INSTANCEID, ZNGI_SEM_CLIP_DISTANCE}, FALSE,
       {ZNGI_SEM_PSIZE, ZNGI_SEM_PRIM_ID, ZNGI_SEM_INSTANCEID, ZNGI_SEM_CLIP_DISTANCE}, 0x0},
      {{N, N, N, N, N, N, N, N, ZNGI_SEM_NORMAL, G, N, N}, FALSE,
       {N, N, N, N, N, N, N, N, G, G, N, N}, 0x4},
   };
   for (const Case &c : cases) {
      uint8 sem[128];
      // The entries behind the given count must be empty, because the function asserts on a
      // component found there. 128 bytes cover 32 registers of four components.
      memset(sem, N, sizeof sem);
      for (size_t i = 0; i < c.in.size(); i++) {
         sem[i] = (uint8)c.in[i];
      }
      uint32 mask = ZNGIScan_CompactSlots(sem, (uint32)c.in.size(), c.vertex);
      std::vector<uint32> got(sem, sem + c.in.size());
      EXPECT_EQ(got, c.out);
      EXPECT_EQ(mask, c.generic);
   }
}

// The first group relies on assertions and is compiled only where they are enabled. The VERIFY
// checks after it hold in every build.
TEST_F(ZNGIScanDeathTest, ScanChecks)
{
#if ASSERT_ENABLED
   uint8 sem[128];
   memset(sem, N, sizeof sem);
   // Components 0 and 4 are the x components of registers 0 and 1, and a position may occupy just
   // one register.
   sem[0] = sem[4] = ZNGI_SEM_POSITION;
   EXPECT_DEATH(ZNGIScan_CompactSlots(sem, 8, FALSE), "ASSERT .*zngiScan.cpp")
      << "two position registers";
   memset(sem, N, sizeof sem);
   // A count of 8 covers components 0 to 7, so the entry at 9 lies outside it.
   sem[9] = G;
   EXPECT_DEATH(ZNGIScan_CompactSlots(sem, 8, FALSE), "ASSERT .*zngiScan.cpp")
      << "a component past the count";
   EXPECT_DEATH(ZNGIScan_SetComponents(&info, 0, 1, ZNGI_SEM_NONE), "ASSERT .*zngiScan.cpp");
#endif
   // Registers run from 0 to 31, so 32 is the first that would write past the semantic table.
   EXPECT_DEATH(ZNGIScan_SetComponents(&info, 32, 1, G), "VERIFY .*zngiScan.cpp");
   /* A sampler slot past the 16 the record keeps. */
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIOperand t = Reg(ZNGI_FILE_TEMP, 0);
   // Slot 16 stops the process, whereas resource slot 128 merely gives a FALSE result, so callers
   // cannot rely on one way of failing for both.
   ZNGIEmit_SAMPLE(e, t, t, Reg(ZNGI_FILE_RES, 0), Reg(ZNGI_FILE_SAMP, 16));
   Words w = Finish(e);
   EXPECT_DEATH(Scan(w, ZNGI_KIND_FRAG), "VERIFY .*zngiScan.cpp");
   /* A constant-buffer slot past 15. */
   e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIOperand cb = Relative(Reg(ZNGI_FILE_CB, 0));
   cb.indexDims = 2;
   // Slots run from 0 to 15. Unlike the relative register index accepted earlier, the slot here is
   // a direct number and is checked although the element is relative.
   cb.index1 = 16;
   ZNGIEmit_MOV(e, t, cb);
   w = Finish(e);
   EXPECT_DEATH(Scan(w, ZNGI_KIND_FRAG), "VERIFY .*zngiScan.cpp");
}

TEST_F(ZNGIScanTest, DeclarationUsages)
{
   // Each row gives a usage, its index and the expected semantic and index. The index is not
   // passed on for each usage: point size 1 becomes 0 and usage 9 with index 5 becomes position 0,
   // whereas usage 0 with index 2 keeps its 2.
   const std::tuple<uint32, uint32, uint32, uint32> cases[] = {
      {0, 2, ZNGI_SEM_POSITION, 2},      {1, 1, ZNGI_SEM_BLENDWEIGHT, 1},
      {2, 0, ZNGI_SEM_BLENDINDICES, 0},  {3, 1, ZNGI_SEM_NORMAL, 1},
      {4, 1, ZNGI_SEM_PSIZE, 0},         {5, 3, ZNGI_SEM_GENERIC, 3},
      {6, 0, ZNGI_SEM_TANGENT, 0},       {7, 0, ZNGI_SEM_BINORMAL, 0},
      {8, 0, ZNGI_SEM_TESSFACTOR, 0},    {9, 0, ZNGI_SEM_POSITION, 0},
      {9, 5, ZNGI_SEM_POSITION, 0},      {10, 1, ZNGI_SEM_COLOR, 1},
      {11, 0, ZNGI_SEM_FOG, 0},          {12, 0, ZNGI_SEM_DEPTH, 0},
      {13, 2, ZNGI_SEM_SAMPLE, 2},
   };
   for (const auto &[usage, usageIndex, semantic, index] : cases) {
      // 99 is not an expected result, so an output that the call failed to write shows up.
      uint32 s = 99, i = 99;
      ZNGISemantic_FromDeclUsage(usage, usageIndex, &s, &i);
      EXPECT_EQ(s, semantic) << usage;
      EXPECT_EQ(i, index) << usage;
   }
}

TEST_F(ZNGIScanDeathTest, UsageOutsideTheTable)
{
   uint32 s, i;
   // The table ends at usage 13. The pattern accepts either check, so the test holds whichever of
   // the two reports it.
   EXPECT_DEATH(ZNGISemantic_FromDeclUsage(14, 0, &s, &i), "(ASSERT|VERIFY) .*zngiSemantic.cpp");
}

/*
 * The walk over a dimension table finds exactly the declared slots, in
 * order, wherever they fall against its eight-slot steps and the table's
 * end.
 */
TEST(ZNGIScanSlots, WalkFindsEveryDeclaredSlot)
{
   // The sets sit on both sides of the eight-slot steps, such as 7 and 8 or 63 and 64, and at the
   // last slot, 127. The empty set must give no iterations.
   const std::vector<uint32> cases[] = {
      {},         {0},           {7},      {8},           {7, 8},         {15, 16, 17},
      {63, 64},   {120, 127},    {1, 127}, {5, 6, 60, 61}, {12},           {0, 1, 2, 3, 4, 5, 6, 7, 8},
   };
   for (const std::vector<uint32> &declared : cases) {
      // 13 is not a multiple of eight, so the walk has to stop inside a step: slot 12 is found,
      // while 15 in the same group is not.
      for (uint32 count : {128u, 64u, 13u}) {
         uint8 dims[ZNGISCAN_MAX_RESOURCES] = {};
         std::vector<uint32> expected;
         for (uint32 slot : declared) {
            dims[slot] = ZNGI_RESDIM_2D;
            // Slots at or past the count stay marked in the array but must not be reported. With
            // {63, 64} and a count of 64 the walk yields 63 alone.
            if (slot < count) {
               expected.push_back(slot);
            }
         }
         std::vector<uint32> found;
         ZNGISCAN_FOR_EACH_DECLARED(slot, dims, count) {
            found.push_back(slot);
         }
         EXPECT_EQ(found, expected) << "count " << count << ", first declared "
                                    << (declared.empty() ? -1 : (int)declared[0]);
      }
   }
}

}  // namespace
