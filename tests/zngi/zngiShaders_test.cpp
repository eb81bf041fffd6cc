/*
 * The built-in shader generators as programs: what the table shares,
 * which declarations and instruction counts each shape has, and which key
 * bytes change a conversion shader. Their SPIR-V and device side are in
 * tests/zngi2spirv/zngiShadersVulkan_test.cpp.
 */

#include "tests/zngi/zngiTest.h"

#include "lib/zngi/zngiShaders.h"
#include "public/svga3d_formats.h"

#include <algorithm>
#include <map>

using namespace zngitest;

namespace {

// Generators run here purely as producers of token streams, and the checks read those streams
// back. Take carries a finished program to its words, Opcodes and Instructions filter the
// instruction tokens out of them, and Dest0 unpacks one destination. Where two programs must
// match, their whole word vectors are compared, so a difference in a declaration or constant
// counts as much as one in an instruction. Tests that assemble a shader by hand declare and emit
// first, then END, then Finish, whose result goes to Take.
class ZNGIShadersTest : public ZNGIFixture {};

// Takes over the program: the words are fetched before the free, and the caller must not touch p
// afterwards. This lets a generator call be nested directly in a comparison without leaking.
Words
Take(ZNGIProgram *p)
{
   Words w = ProgramWords(p);
   ZNGIEmit_FreeProgram(p);
   return w;
}

// Keeps program order and includes the closing END, so comparing the result with a literal list
// fixes the sequence as well as the counts. Declarations, immediates and sections are left out.
std::vector<uint32>
Opcodes(const Words &w)
{
   std::vector<uint32> ops;
   for (const Tok &t : TokensOfKind(w, ZNGI_TOKEN_INSTRUCTION)) {
      ops.push_back(t.Opcode());
   }
   return ops;
}

uint32
Count(const std::vector<uint32> &ops, uint32 opcode)
{
   return (uint32)std::count(ops.begin(), ops.end(), opcode);
}

/* File, write mask and index of destination 0 of an instruction. */
struct Dst {
   uint32 file, mask, index;
};

// Reads the first destination word without looking at the destination count, so pass only
// instructions that have a destination. Bits 0-5 are the file, 6-9 the mask and 12-27 the index;
// bits 10 and 11 are dropped. For example 0x33C2 gives file 2, mask 0xF and index 3.
Dst
Dest0(const Tok &t)
{
   uint32 w = t.token.instr.dst[0][ZNGI_DST_WORD_FIRST];
   return {w & 0x3Fu, (w >> 6) & 0xFu, (w >> 12) & 0xFFFFu};
}

// Matches stay in program order, which callers rely on when they take the i-th one. No match gives
// an empty vector.
std::vector<Tok>
Instructions(const Words &w, uint32 opcode)
{
   std::vector<Tok> out;
   for (const Tok &t : TokensOfKind(w, ZNGI_TOKEN_INSTRUCTION)) {
      if (t.Opcode() == opcode) {
         out.push_back(t);
      }
   }
   return out;
}

TEST_F(ZNGIShadersTest, TableIdsThatShareAProgramGiveIdenticalWords)
{
   // Each pair names two table ids that must produce the same program word for word: 21 to 23
   // repeat 18 to 20, 25 repeats 24 and 27 repeats 26.
   const std::pair<uint32, uint32> same[] = {{21, 18}, {22, 19}, {23, 20}, {25, 24}, {27, 26}};
   for (auto [a, b] : same) {
      EXPECT_EQ(Take(ZNGIShaders_GeneratorTable[a]()), Take(ZNGIShaders_GeneratorTable[b]()))
         << "ids " << a << " and " << b;
   }
   /* The groups the shim indexes differ by return type only in the resource word. */
   Words s = Take(ZNGIShaders_LoadCopyPS_SINT()), f = Take(ZNGIShaders_LoadCopyPS_FLOAT());
   // Equal length is asserted because the word loop below indexes both vectors by the size of the
   // first.
   ASSERT_EQ(s.size(), f.size());
   std::vector<Tok> rs = Dcls(s, ZNGI_FILE_RES), rf = Dcls(f, ZNGI_FILE_RES);
   ASSERT_EQ(rs.size(), 1u);
   // The return type is stored separately for x, y, z and w, so all four are checked.
   for (uint32 c = 0; c < 4; c++) {
      EXPECT_EQ(ZNGI_RESWORD_RETURN(rs[0].token.dcl.resWord, c), ZNGI_RET_SINT);
      EXPECT_EQ(ZNGI_RESWORD_RETURN(rf[0].token.dcl.resWord, c), ZNGI_RET_FLOAT);
   }
   uint32 differing = 0;
   for (size_t i = 0; i < s.size(); i++) {
      // The comparison adds 0 or 1. All four component types differ, yet they share one resource
      // word, so the total must be exactly 1.
      differing += s[i] != f[i];
   }
   EXPECT_EQ(differing, 1u);
}

TEST_F(ZNGIShadersTest, SampleDeclaresTheResourceAtTheSamplersSlot)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIOperand coord = ZNGIEmit_DeclarePSInputAt(e, ZNGI_SEM_GENERIC, 0, 1,
                                                 ZNGI_INTERP_PERSPECTIVE, ZNGI_MASK_XYZW);
   ZNGIOperand out = ZNGIEmit_DeclareOutput(e, ZNGI_SEM_COLOR, 0, ZNGI_MASK_XYZW);
   // No resource is declared by hand, so the one found below comes from this call, and its slot
   // can only follow the sampler operand. Slot 3 is used because a hard-wired 0 would then fail.
   ZNGIShaders_Sample(e, ZNGI_RESDIM_3D, out, coord, ZNGIEmit_DeclareSampler(e, 3));
   ZNGIEmit_END(e);
   Words w = Take(ZNGIShaders_Finish(e));
   std::vector<Tok> res = Dcls(w, ZNGI_FILE_RES);
   ASSERT_EQ(res.size(), 1u);
   EXPECT_EQ(ZNGI_DCL_FIRST(res[0].token.dcl.word1), 3u);
   EXPECT_EQ(ZNGI_RESWORD_DIM(res[0].token.dcl.resWord), ZNGI_RESDIM_3D);
   EXPECT_EQ(ZNGI_RESWORD_SAMPLES(res[0].token.dcl.resWord), 0u);
}

TEST_F(ZNGIShadersTest, ColorTableLookupSamplesXYZInOrderIntoOneComponentEach)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIOperand samp = ZNGIEmit_DeclareSampler(e, 2);
   ZNGIOperand res = ZNGIEmit_DeclareTypedResource(e, 2, ZNGI_RESDIM_2D, ZNGI_RET_FLOAT,
                                                   ZNGI_RET_FLOAT, ZNGI_RET_FLOAT,
                                                   ZNGI_RET_FLOAT, 0);
   ZNGIOperand dst = ZNGIEmit_NewTemp(e);
   // Three components are requested, and the lookup is expected to fill them with one sample and
   // one MOV each.
   dst.mask = ZNGI_MASK_X | ZNGI_MASK_Y | ZNGI_MASK_Z;
   ZNGIShaders_LookupColorTable(dst, e, 1, 3, ZNGIEmit_ConstRegister(e, 0),
                                ZNGIEmit_ConstRegister(e, 1), res, samp);
   ZNGIEmit_END(e);
   Words w = Take(ZNGIShaders_Finish(e));
   std::vector<Tok> ins = TokensOfKind(w, ZNGI_TOKEN_INSTRUCTION);
   std::vector<uint32> maskAfterSample;
   // Stopping one short keeps ins[i + 1] in range, and writing it as i + 1 avoids wrapping on an
   // empty vector. The closing END means the last SAMPLE still has a successor to look at.
   for (size_t i = 0; i + 1 < ins.size(); i++) {
      if (ins[i].Opcode() == ZNGI_OP_SAMPLE) {
         EXPECT_EQ(ins[i + 1].Opcode(), ZNGI_OP_MOV);
         Dst d = Dest0(ins[i + 1]);
         EXPECT_EQ(d.index, (uint32)dst.index0);
         maskAfterSample.push_back(d.mask);
      }
   }
   // Comparing the whole list catches a missing, extra or swapped component, not just a wrong
   // mask.
   EXPECT_EQ(maskAfterSample, (std::vector<uint32>{ZNGI_MASK_X, ZNGI_MASK_Y, ZNGI_MASK_Z}));
}

TEST_F(ZNGIShadersTest, SolidColorWritesConstZeroToEachTargetInOrder)
{
   for (uint8 n : {1, 8}) {
      Words w = Take(ZNGIShaders_SolidColorPS(n));
      EXPECT_EQ(Dcls(w, ZNGI_FILE_OUT).size(), n);
      std::vector<Tok> moves = Instructions(w, ZNGI_OP_MOV);
      // Must hold before the loop, which indexes moves up to n.
      ASSERT_EQ(moves.size(), n);
      for (uint32 i = 0; i < n; i++) {
         EXPECT_EQ(Dest0(moves[i]).file, ZNGI_FILE_OUT);
         EXPECT_EQ(Dest0(moves[i]).index, i);
      }
   }
}

TEST_F(ZNGIShadersTest, BlitVertexShadersDeclareWhatTheirLayoutsFeed)
{
   Words pass = Take(ZNGIShaders_PassThroughVS());
   std::vector<Tok> in = Dcls(pass, ZNGI_FILE_IN);
   ASSERT_EQ(in.size(), 3u);
   // The position in this array is the expected input register: POSITION in 0, then the two
   // GENERIC inputs in 1 and 2.
   const std::pair<uint32, uint32> sem[3] = {
      {ZNGI_SEM_POSITION, 0}, {ZNGI_SEM_GENERIC, 0}, {ZNGI_SEM_GENERIC, 1}};
   for (uint32 r = 0; r < 3; r++) {
      EXPECT_EQ(ZNGI_DCL_FIRST(in[r].token.dcl.word1), r);
      EXPECT_EQ(ZNGI_SEMWORD_SEMANTIC(in[r].token.dcl.semanticWord), sem[r].first);
      EXPECT_EQ(ZNGI_SEMWORD_INDEX(in[r].token.dcl.semanticWord), sem[r].second);
   }
   EXPECT_EQ(Dcls(pass, ZNGI_FILE_OUT).size(), 3u);
   EXPECT_EQ(Dcls(pass, ZNGI_FILE_TEMP).size(), 0u);
   EXPECT_EQ(TokensOfKind(pass, ZNGI_TOKEN_IMM).size(), 0u);
   // With no temporaries or immediates, three MOVs are the whole program: one per input and
   // output.
   EXPECT_EQ(Opcodes(pass), (std::vector<uint32>{ZNGI_OP_MOV, ZNGI_OP_MOV, ZNGI_OP_MOV, ZNGI_OP_END}));

   Words scale = Take(ZNGIShaders_ScaleOffsetVS());
   for (const Tok &t : Dcls(scale, ZNGI_FILE_IN)) {
      EXPECT_EQ(ZNGI_DCL_MASK(t.token.word0), ZNGI_MASK_X | ZNGI_MASK_Y);
   }
   // Keyed by semantic so the order of the outputs does not matter. A missing output reads as mask
   // 0 and fails the checks below.
   std::map<uint32, uint32> outMask;
   for (const Tok &t : Dcls(scale, ZNGI_FILE_OUT)) {
      outMask[ZNGI_SEMWORD_SEMANTIC(t.token.dcl.semanticWord)] = ZNGI_DCL_MASK(t.token.word0);
   }
   EXPECT_EQ(outMask[ZNGI_SEM_POSITION], ZNGI_MASK_XYZW);
   EXPECT_EQ(outMask[ZNGI_SEM_GENERIC], ZNGI_MASK_X | ZNGI_MASK_Y);
   /* The position is copied whole although its input is declared xy. */
   EXPECT_EQ(Dest0(Instructions(scale, ZNGI_OP_MOV)[0]).mask, ZNGI_MASK_XYZW);

   for (uint32 n : {2u, 3u}) {
      ZNGIVertexLayout *l = n == 2 ? ZNGIShaders_Layout2() : ZNGIShaders_Layout3();
      EXPECT_EQ(l->numElements, n);
      for (uint32 i = 0; i < n; i++) {
         const ZNGIVertexElement &el = l->elements[i];
         // Four 32-bit floats take 16 bytes, so the elements are tightly packed: the third starts
         // at byte 32.
         EXPECT_EQ(el.byteOffset, 16 * i);
         EXPECT_EQ(el.inputRegister, i);
         EXPECT_EQ(el.format, (uint32)SVGA3D_R32G32B32A32_FLOAT);
         // Summing checks several fields at once: barring wraparound, unsigned values add up to 0
         // only when each is 0.
         EXPECT_EQ(el.inputSlot + el.perInstance + el.stepRate, 0u);
      }
      EXPECT_EQ(l->slotMask + l->maxRegister + l->fromGuest, 0u);
      // The caller owns the layout and has to return it to this pool, once per pass of the loop.
      QELMM_Free(QELMMPool_Shim3DContext, l);
   }
}

TEST_F(ZNGIShadersTest, WideLineShapes)
{
   // POSITION is deliberately not the first entry, so taking entry 0 as the position would go
   // wrong. Its own entry is reused below as a one-element signature.
   const ZNGISigEntry sig[2] = {
      {1, ZNGI_SEM_GENERIC, 0, ZNGI_MASK_X},
      {0, ZNGI_SEM_POSITION, 0, ZNGI_MASK_XYZW},
   };
   for (uint32 mode = 0; mode < 2; mode++) {
      SCOPED_TRACE(mode);
      std::vector<uint32> line = Opcodes(Take(ZNGIShaders_WideLineGS(sig, 2, mode)));
      EXPECT_EQ(Count(line, ZNGI_OP_EMIT_STREAM), 4u);
      EXPECT_EQ(Count(line, ZNGI_OP_CUT_STREAM), 0u);
      std::vector<uint32> wire = Opcodes(Take(ZNGIShaders_WireframeWideLineGS(sig, 2, mode)));
      // Three strips of four vertices make 12 emits. Cuts are needed only between strips, hence 2;
      // the single strip above needs none.
      EXPECT_EQ(Count(wire, ZNGI_OP_EMIT_STREAM), 12u);
      EXPECT_EQ(Count(wire, ZNGI_OP_CUT_STREAM), 2u);
   }
   /* Only POSITION: one input, one output, and only positions are written. */
   Words alone = Take(ZNGIShaders_WideLineGS(&sig[1], 1, 0));
   EXPECT_EQ(Dcls(alone, ZNGI_FILE_IN).size(), 1u);
   EXPECT_EQ(Dcls(alone, ZNGI_FILE_OUT).size(), 1u);
   for (const Tok &t : TokensOfKind(alone, ZNGI_TOKEN_INSTRUCTION)) {
      // The destination count is tested first because Dest0 would read the word even for an
      // instruction that has none.
      if (ZNGI_INSTR_NUM_DST(t.token.word0) == 1 && Dest0(t).file == ZNGI_FILE_OUT) {
         EXPECT_EQ(Dest0(t).index, 0u);
      }
   }
   /* Non-position outputs are copied whole whatever the signature's mask. */
   Words two = Take(ZNGIShaders_WideLineGS(sig, 2, 1));
   for (const Tok &t : Instructions(two, ZNGI_OP_MOV)) {
      Dst d = Dest0(t);
      // Output 1 is the GENERIC entry, whose signature mask is X alone, so a mask copied from the
      // signature would fail here.
      if (d.file == ZNGI_FILE_OUT && d.index == 1) {
         EXPECT_EQ(d.mask, ZNGI_MASK_XYZW);
      }
   }
}

TEST_F(ZNGIShadersTest, TessellationPassThroughSections)
{
   Words hs = Take(ZNGIShaders_PassThroughHS());
   std::vector<uint32> sections;
   for (const Tok &t : TokensOfKind(hs, ZNGI_TOKEN_SECTION)) {
      // The section number sits above the low three bits of the token's first word, so a section 2
      // is stored as 16 plus those bits.
      sections.push_back(t.token.word0 >> 3);
   }
   EXPECT_EQ(sections, (std::vector<uint32>{ZNGI_SECTION_HS_DECLS, ZNGI_SECTION_HS_FORK_PHASE}));
   EXPECT_EQ(Count(Opcodes(hs), ZNGI_OP_MOV), 4u);

   Words ds = Take(ZNGIShaders_NullDS());
   std::vector<Tok> all = Tokens(ds);
   // The program is nothing but the domain property and END, with no declarations at all.
   ASSERT_EQ(all.size(), 2u);
   EXPECT_EQ(all[0].Kind(), ZNGI_TOKEN_PROPERTY);
   EXPECT_EQ(all[0].PropId(), ZNGI_PROP_TESS_DOMAIN);
   EXPECT_EQ(all[1].Opcode(), ZNGI_OP_END);
}

// Value initialisation zeroes every other byte, so a test sets only the fields it cares about and
// two keys differ only where it says so.
ZNGIFormatConvertKey
Key(uint8 src, uint8 dst)
{
   ZNGIFormatConvertKey k{};
   k.srcFormat = src;
   k.dstFormat = dst;
   return k;
}

TEST_F(ZNGIShadersTest, FormatConvertProgramsFollowTheKey)
{
   ZNGIFormatConvertKey rgb = Key(SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8A8_UNORM);
   EXPECT_EQ(Opcodes(Take(ZNGIShaders_FormatConvertPS(&rgb))),
             (std::vector<uint32>{ZNGI_OP_SAMPLE, ZNGI_OP_MOV, ZNGI_OP_MOV, ZNGI_OP_END}));

   /* Bytes the generator does not read never change the program. */
   ZNGIFormatConvertKey ayuv = Key(SVGA3D_AYUV, SVGA3D_B8G8R8A8_UNORM);
   ayuv.streamColorSpace = 4;
   ayuv.outputColorSpace = 2;
   Words base = Take(ZNGIShaders_FormatConvertPS(&ayuv));
   // Starts as a copy of the base key, so any difference in the words could come only from the
   // bytes overwritten below.
   ZNGIFormatConvertKey noise = ayuv;
   noise.zero = 0x5A;
   noise.unused7 = 0xA5;
   memset(noise.unused12, 0x77, sizeof noise.unused12);
   EXPECT_EQ(Take(ZNGIShaders_FormatConvertPS(&noise)), base);

   /* An sRGB target adds the five encoding instructions. */
   ZNGIFormatConvertKey srgb = ayuv;
   srgb.dstFormat = SVGA3D_R8G8B8A8_UNORM_SRGB;
   std::vector<uint32> enc = Opcodes(Take(ZNGIShaders_FormatConvertPS(&srgb)));
   // The count is relative to the base program, which differs only in target format, so this holds
   // even if the shared conversion code changes length.
   EXPECT_EQ(enc.size(), Opcodes(base).size() + 5);
   EXPECT_EQ(Count(enc, ZNGI_OP_POW), 1u);

   /* Two planes in field mode: one snapped position (one F2I), two samplers. */
   ZNGIFormatConvertKey planes = Key(SVGA3D_R8_UNORM, SVGA3D_A8R8G8B8);
   planes.fieldMode = 1;
   planes.fieldScale = 480;
   Words field = Take(ZNGIShaders_FormatConvertPS(&planes));
   EXPECT_EQ(Count(Opcodes(field), ZNGI_OP_SAMPLE), 2u);
   EXPECT_EQ(Count(Opcodes(field), ZNGI_OP_F2I), 1u);
   EXPECT_EQ(Dcls(field, ZNGI_FILE_SAMP).size(), 2u);
}

TEST_F(ZNGIShadersTest, ClearTypeUsesTwoBitsOfTheChannelAndAnyNonZeroTableFlag)
{
   // The second argument is the channel: 4 is binary 100, and its low two bits are 0, so it must
   // match channel 0.
   EXPECT_EQ(Take(ZNGIShaders_ClearTypeBlendPS(1, 4)), Take(ZNGIShaders_ClearTypeBlendPS(1, 0)));
   // The first argument acts as a truth value: 7 and 1 give the same program, while the next check
   // shows that 0 gives another.
   EXPECT_EQ(Take(ZNGIShaders_ClearTypeBlendPS(7, 3)), Take(ZNGIShaders_ClearTypeBlendPS(1, 3)));
   EXPECT_NE(Take(ZNGIShaders_ClearTypeBlendPS(0, 3)), Take(ZNGIShaders_ClearTypeBlendPS(1, 3)));
   EXPECT_EQ(Count(Opcodes(Take(ZNGIShaders_ClearTypeBlendPS(1, 3))), ZNGI_OP_SAMPLE), 2u + 6u);
}

}  // namespace
