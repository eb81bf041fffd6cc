/*
 * The entry points of legacy programs: builds that succeed hand out the
 * words and the reference table, builds that fail leave a zero result and
 * nothing allocated, and results are freed once however often they are
 * released.
 */
#include "tests/zngi/zngiTest.h"

#include "lib/stateFFP/stateFFPTrans.h"
#include "public/shim3dTypes.h"
#include "tests/stateffp/ffpProgramsTest.h"

namespace {

using namespace zngitest;

// The tests start from a key block that builds: no guest shaders, one stage in use, and colour
// operation 1 in the others. A test then breaks one field at a time, so a refusal can be put down
// to that field. The vertex program test takes its block and caps from ffptest instead and leaves
// these members alone.
class FFPTransTest : public ZNGIFixture {
protected:
   void SetUp() override
   {
      ZNGIFixture::SetUp();
      memset(&block, 0, sizeof block);
      memset(&caps, 0, sizeof caps);
      block.pixel.psId = STATEFFPKEY_NONE;
      block.vertex.vsId = STATEFFPKEY_NONE;
      for (auto &ops : block.pixel.stageOps) {
         ops.colorOp = 1;
      }
      /* Stage 0 selects the diffuse colour. */
      block.pixel.stageOps[0] = {2, 0, 3, 3, 2, 0, 0, 3, 3, 0};
      block.pixel.stageCount = 1;
   }

   // Compares raw bytes, padding included. The static object is zeroed in full, so a result passes
   // when the whole structure was cleared, not just its pointers.
   static Bool IsZero(const ZNGIEmitResult &r)
   {
      static const ZNGIEmitResult zero{};
      return memcmp(&r, &zero, sizeof r) == 0;
   }

   StateFFPKeyBlock block;
   Shim3DCaps caps;
};

TEST_F(FFPTransTest, PixelBuildWithoutGuestShaderIgnoresTokens)
{
   // The block's psId is still STATEFFPKEY_NONE, so the build must succeed from the stage settings
   // whatever these words hold.
   const uint32 garbage[3] = {0xFFFF0104, 0x12345678, 0};
   ZNGIEmitResult result;
   // Filling with 0xAB shows that the build sets the result itself and does not need a zeroed one
   // from the caller.
   memset(&result, 0xAB, sizeof result);
   ASSERT_TRUE(StateFFPTrans_BuildPS(&block.vertex, &block.pixel, 3, garbage, &result, &caps));
   ASSERT_NE(result.words, nullptr);
   Words w = ProgramWords(result.words);
   EXPECT_EQ(ZNGI_HEADER_KIND(w[1]), (uint32)ZNGI_KIND_FRAG);
   EXPECT_GE(result.capacity, w.size());
   StateFFPTrans_FreePS(&result);
   EXPECT_EQ(result.words, nullptr);
   StateFFPTrans_FreePS(&result); /* a second release does nothing */
}

TEST_F(FFPTransTest, FailedBuildsLeaveAZeroResult)
{
   /* Argument source 0 is no source. */
   block.pixel.stageOps[0].colorArg1 = 0;
   ZNGIEmitResult result;
   memset(&result, 0xAB, sizeof result);
   EXPECT_FALSE(StateFFPTrans_BuildPS(&block.vertex, &block.pixel, 0, nullptr, &result, &caps));
   EXPECT_TRUE(IsZero(result));

   /* A guest pixel shader that does not translate. */
   block.pixel.stageOps[0].colorArg1 = 3;
   // With colorArg1 back at 3 the stage is valid again, so this second failure comes from the
   // guest tokens, which an id other than STATEFFPKEY_NONE brings into use.
   block.pixel.psId = 4;
   const uint32 tokens[2] = {0xFFFF0200, 0x0000FFFF - 1};
   memset(&result, 0xAB, sizeof result);
   EXPECT_FALSE(StateFFPTrans_BuildPS(&block.vertex, &block.pixel, 0, tokens, &result, &caps));
   EXPECT_TRUE(IsZero(result));
}

TEST_F(FFPTransTest, FinishVSMovesTheProgramAndKeepsTheEmitter)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_VERT);
   ZNGIOperand in = ZNGIEmit_DeclareVSInput(e, 0, ZNGI_SEM_GENERIC, 0, ZNGI_MASK_XYZW);
   ZNGIOperand out = ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_POSITION, 0, 0, ZNGI_MASK_XYZW);
   // This move is overwritten by the next one. It is here to put one state reference into the
   // program, which numRefs counts below.
   ZNGIEmit_MOV(e, out, ZNGIEmit_DerivedRef(e, STATEREF_DERIVED_SCREEN_INV));
   ZNGIEmit_MOV(e, out, in);
   ZNGIEmit_END(e);
   ZNGIEmitResult result;
   memset(&result, 0, sizeof result);
   ZNGISignature sig;
   memset(&sig, 0, sizeof sig);
   StateFFPTrans_FinishVS(e, &result, &sig);
   // The emitter still belongs to the caller after FinishVS. Destroying it before the checks
   // proves that the result holds its own words.
   ZNGIEmit_Destroy(e);
   ASSERT_NE(result.words, nullptr);
   EXPECT_EQ(result.stateRefs.numRefs, 1u);
   EXPECT_EQ(sig.count, 1u);
   EXPECT_EQ(sig.entries[0].semantic, (uint8)ZNGI_SEM_POSITION);
   StateFFPTrans_FreeVS(&result);
   StateFFPTrans_FreeVS(&result);
}

/* Keys the vertex generator cannot serve, and elements it declares without a role. */
TEST_F(FFPTransTest, VertexProgramFramesAndRefusals)
{
   using ffptest::Packed;
   using ffptest::SetElements;
   Shim3DCaps linkage = ffptest::Caps();
   StateFFPKeyBlock b = ffptest::DefaultBlock();

   SetElements(&b, {Packed(STATEFFPKEY_USAGE_COLOR, 0)});
   ffptest::Finalise(&b);
   EXPECT_FALSE(ffptest::VertexProgram(b, linkage).ok) << "no position";

   SetElements(&b, {Packed(STATEFFPKEY_USAGE_POSITION, 0)});
   // The elements hold a position and nothing else, so blending has no weights to read. The field
   // goes back to 0 afterwards, or the later builds would fail for this reason too.
   b.vertex.vertexBlend = 2;
   ffptest::Finalise(&b);
   EXPECT_FALSE(ffptest::VertexProgram(b, linkage).ok) << "blending without weights";
   b.vertex.vertexBlend = 0;

   /* Seventeen elements: roles fit the sixteen map entries, the rest have none. */
   b.vertex.elements[0] = Packed(STATEFFPKEY_USAGE_POSITION, 0);
   // Elements 1 to 16 become tangents with distinct indices. Element 16 falls outside the map,
   // whose last entry is 15, and the build still succeeds because a tangent has no role.
   for (uint32 i = 1; i < 17; i++) {
      b.vertex.elements[i] = Packed(STATEFFPKEY_USAGE_TANGENT, i);
   }
   b.vertex.elements[5] = Packed(STATEFFPKEY_USAGE_BLENDINDICES, 0);
   b.vertex.elementCount = 17;
   ffptest::Finalise(&b);
   ffptest::Generated g = ffptest::VertexProgram(b, linkage);
   ASSERT_TRUE(g.ok);
   EXPECT_EQ(g.inputMap.entries[15][0], (uint8)STATEFFPKEY_USAGE_TANGENT);
   EXPECT_EQ(g.inputMap.entries[5][0], (uint8)STATEFFPKEY_USAGE_BLENDINDICES);
   for (uint32 i = 0; i < g.signature.count; i++) {
      EXPECT_NE(g.signature.entries[i].semantic, (uint8)ZNGI_SEM_TANGENT) << "no output";
   }
   b.vertex.elements[16] = Packed(STATEFFPKEY_USAGE_COLOR, 0);
   EXPECT_FALSE(ffptest::VertexProgram(b, linkage).ok) << "a role beyond the map";

   /* Clip distances pack the enabled planes in order, four per output. */
   SetElements(&b, {Packed(STATEFFPKEY_USAGE_POSITION, 0)});
   // 0x25 enables planes 0, 2 and 5: three distances, so mask 0x7 in the first output and no
   // second one. 0x3f enables six, which split into four (0xF) and two (0x3).
   for (uint32 planes : {0x25u, 0x3fu}) {
      b.vertex.clipPlaneEnable = planes;
      ffptest::Finalise(&b);
      g = ffptest::VertexProgram(b, linkage);
      ASSERT_TRUE(g.ok);
      // An output that is not declared leaves its mask at 0, which is the expected second mask for
      // 0x25.
      uint32 masks[2] = {0, 0};
      for (uint32 i = 0; i < g.signature.count; i++) {
         const ZNGISigEntry &e = g.signature.entries[i];
         if (e.semantic == ZNGI_SEM_CLIP_DISTANCE) {
            EXPECT_EQ(e.reg, 13u + e.semanticIndex);
            masks[e.semanticIndex & 1] = e.mask;
         }
      }
      EXPECT_EQ(masks[0], planes == 0x25 ? 0x7u : 0xFu);
      EXPECT_EQ(masks[1], planes == 0x25 ? 0x0u : 0x3u);
   }
}

}  // namespace
