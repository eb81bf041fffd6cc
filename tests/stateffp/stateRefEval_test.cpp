/*
 * Values of state references: derived render-state values, texture-stage
 * constants, light selection by the key's light counts and the matrix
 * cache, evaluated through StateRef_Evaluate into a CONSTSCRATCH array.
 */
#include "tests/zngi/zngiTest.h"

#include "public/qel3dContext.h"
#include "public/svga3d_formats.h"
#include "tests/support/logCapture.h"

#include <cmath>
#include <memory>

namespace {

using namespace zngitest;

// None of the values expected below is 7, so a component that still reads 7 was not written by the
// evaluator.
constexpr float kUntouched = 7.0f;

// Render states, stage states and light data are uint32 arrays, so a float must go in as its bit
// pattern. Assigning 10.0f directly would convert it to the integer 10.
uint32
Bits(float f)
{
   return FloatBits(f);
}

// Each test fills in the context state and, where needed, the key bytes, then reads values back
// through Eval. State, key and cache live as long as the test, so a matrix computed by one Eval
// can be served from the cache in the next.
class StateRefEvalTest : public ZNGIFixture {
protected:
   void SetUp() override
   {
      ZNGIFixture::SetUp();
      state = std::make_unique<QEL3dContextState>();
      memset(state.get(), 0, sizeof *state);
      memset(key, 0, sizeof key);
      StateRef_InitDerivedCache(&cache);
      // A zeroed matrix is singular, so every transform starts as the identity and a test sets
      // just the ones it is about.
      for (uint32 t = 0; t < QEL3D_NUM_TRANSFORMS; t++) {
         SetMatrix(t, Identity());
      }
   }

   static std::vector<float> Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

   void SetMatrix(uint32 transform, const std::vector<float> &m)
   {
      memcpy(state->transforms[transform], m.data(), 16 * sizeof(float));
   }

   /* Evaluates one reference into a slot prefilled with kUntouched. */
   std::vector<float> Eval(uint32 kind, uint32 id, uint32 index = 0, uint32 stage = 1)
   {
      StateRefTable table;
      StateRef_InitTable(&table);
      EXPECT_EQ(StateRef_Add(&table, StateRef{kind, id, index}), 0u);
      float out[1][4] = {{kUntouched, kUntouched, kUntouched, kUntouched}};
      StateRef_Evaluate(stage, &table, state.get(), key, &cache, out);
      StateRef_FreeTable(&table);
      return std::vector<float>(out[0], out[0] + 4);
   }

   // Sets the type and the red part of the diffuse colour, which serves as a tag to tell which
   // slot was picked. The light counts in key[9] are not updated; a test that needs them writes
   // them itself.
   void EnableLight(uint32 slot, uint32 type, float diffuseRed)
   {
      QEL3dLight &l = state->lights[slot];
      l.enabled = 1;
      l.data[0] = type;
      l.data[2] = Bits(diffuseRed);
   }

   std::unique_ptr<QEL3dContextState> state;
   // Raw key bytes. The tests write the light counts at byte 9 and the 8-byte sampler keys from
   // byte 288 (200 + 88) on.
   uint8 key[440];
   StateRefMatrixCache cache;
};

using V = std::vector<float>;

TEST_F(StateRefEvalTest, DerivedValuesWriteOnlyTheirComponents)
{
   // Origin (10, 20), size 200 by 100. SCREEN_INV is then 2/200 = 0.01 and -2/100 = -0.02 as
   // scales, with offsets -1 - 10 * 0.01 = -1.1 and 1 + 20 * 0.02 = 1.4. The height, 100, is also
   // the fourth component of POINT_SCALE.
   state->viewport = {10, 20, 200, 100};
   uint32 *rs = state->renderStates;
   rs[QEL3dRS::FOGSTART] = Bits(10.0f);
   rs[QEL3dRS::FOGEND] = Bits(20.0f);
   rs[QEL3dRS::FOGDENSITY] = Bits(0.5f);
   rs[QEL3dRS::FOGCOLOR] = 0x80FF4000u;
   rs[QEL3dRS::POINTSCALE_A] = Bits(1.0f);
   rs[QEL3dRS::POINTSCALE_B] = Bits(2.0f);
   rs[QEL3dRS::POINTSCALE_C] = Bits(3.0f);
   rs[QEL3dRS::POINTSIZEMIN] = Bits(0.25f);
   rs[QEL3dRS::POINTSIZEMAX] = Bits(64.0f);
   rs[QEL3dRS::ALPHAREF] = Bits(0.5f);
   rs[QEL3dRS::FRONTWINDING] = 2;
   rs[QEL3dRS::CULLMODE] = 3;
   rs[QEL3dRS::SHADEMODE] = 1;
   state->material.shininess = 8.0f;
   state->material.specular[1] = 0.25f;
   state->clipPlanes[2][0] = 0.5f;
   state->clipPlanes[2][3] = -4.0f;
   const float u = kUntouched;
   // Linear fog from 10 to 20 gives -1/(20 - 10) = -0.1 and 20/10 = 2, so the factor is 1 at depth
   // 10 and 0 at depth 20. The exponential densities are divided by ln 2 and by its square root,
   // which suits a power of two in place of e. Components given as u must keep their prefill.
   const struct {
      uint32 id;
      V expected;
   } cases[] = {
      {STATEREF_DERIVED_SCREEN_INV, {0.01f, -0.02f, -1.1f, 1.4f}},
      {STATEREF_DERIVED_FOG_LINEAR, {-0.1f, 2.0f, u, u}},
      {STATEREF_DERIVED_FOG_EXP, {0.5f / 0.693147f, u, u, u}},
      {STATEREF_DERIVED_FOG_EXP2, {0.5f / 0.832555f, u, u, u}},
      {STATEREF_DERIVED_FOG_COLOR, {1.0f, 64 / 255.0f, 0.0f, 128 / 255.0f}},
      {STATEREF_DERIVED_MATERIAL_SPECULAR, {0.0f, 0.25f, 0.0f, 0.0f}},
      {STATEREF_DERIVED_MATERIAL_POWER, {8.0f, u, u, u}},
      {STATEREF_DERIVED_POINT_SCALE, {1.0f, 2.0f, 3.0f, 100.0f}},
      {STATEREF_DERIVED_POINT_SIZE_MINMAX, {0.25f, 64.0f, u, u}},
      {STATEREF_DERIVED_ALPHAREF, {128.0f, u, u, u}},
      /* Counter-clockwise front and back culling: exactly one is not true. */
      {STATEREF_DERIVED_POINT_RENDERING, {1.0f, 1.0f, -1.0f, 1.0f}},
      {STATEREF_DERIVED_UCP_0 + 2, {0.5f, 0.0f, 0.0f, -4.0f}},
   };
   for (const auto &c : cases) {
      V got = Eval(STATEREF_DERIVED, c.id);
      for (uint32 i = 0; i < 4; i++) {
         EXPECT_FLOAT_EQ(got[i], c.expected[i]) << "id " << c.id << " component " << i;
      }
   }
   /*
    * Equal fog start and end: per vertex a factor of 0 at every depth (full
    * fog); per pixel a step at the end, over 1e-5.
    */
   rs[QEL3dRS::FOGSTART] = Bits(20.0f);
   EXPECT_EQ(Eval(STATEREF_DERIVED, STATEREF_DERIVED_FOG_LINEAR, 0, 0),
             (V{0.0f, 0.0f, kUntouched, kUntouched}));
   // The divisor becomes 1e-5 instead of 0, so the factor is (20 - depth) * 100000: far above 1 at
   // depth 19 and far below 0 at depth 21.
   const V table = Eval(STATEREF_DERIVED, STATEREF_DERIVED_FOG_LINEAR, 0, 1);
   EXPECT_FLOAT_EQ(table[0], -1.0f / 1e-5f);
   EXPECT_FLOAT_EQ(table[1], 20.0f / 1e-5f);
}

TEST_F(StateRefEvalTest, CombinerValuesAndColourKeysByTheSamplersFormat)
{
   uint32 *ts = state->textureStages[3];
   ts[QEL3dTS::BUMPENVLSCALE] = Bits(2.0f);
   ts[QEL3dTS::BUMPENVLOFFSET] = Bits(-1.0f);
   EXPECT_EQ(Eval(STATEREF_COMBINER, STATEREF_COMBINER_BUMPENVL, 3),
             (V{2.0f, -1.0f, kUntouched, kUntouched}));
   /* The stage constant unpacks as A8R8G8B8. */
   ts[QEL3dTS::CONSTANT] = 0x80FF0033u;
   EXPECT_EQ(Eval(STATEREF_COMBINER, STATEREF_COMBINER_CONSTANT, 3),
             (V{1.0f, 0.0f, 0x33 / 255.0f, 0x80 / 255.0f}));

   /* The format sits in bits 18-25 of the stage's sampler key. */
   auto setFormat = [&](uint32 stage, uint32 format) {
      uint64 sampler = (uint64)format << 18 | 1u << 15;
      memcpy(key + 200 + 88 + 8 * stage, &sampler, sizeof sampler);
   };
   // As 5-6-5 bits 0xF81F is red 31, green 0, blue 31, hence (1, 0, 1). The format has no alpha,
   // which reads as 1.
   ts[QEL3dTS::COLOR_KEY] = 0xF81Fu;
   setFormat(3, SVGA3D_R5G6B5);
   EXPECT_EQ(Eval(STATEREF_COMBINER, STATEREF_COMBINER_COLORKEY, 3), (V{1, 0, 1, 1}));
   setFormat(3, SVGA3D_A1R5G5B5);
   // As 1-5-5-5 bits 0x801F is alpha 1, red 0, green 0, blue 31. Read as 5-6-5 the top bit would
   // belong to red and give 16/31, so this value tells the two layouts apart.
   ts[QEL3dTS::COLOR_KEY] = 0x801Fu;
   EXPECT_EQ(Eval(STATEREF_COMBINER, STATEREF_COMBINER_COLORKEY, 3), (V{0, 0, 1, 1}));
   setFormat(3, SVGA3D_LUMINANCE16);
   // The capture has to be running before the evaluation that logs. A format without a conversion
   // still writes four zeros, so the prefill must be gone.
   LogCapture log;
   EXPECT_EQ(Eval(STATEREF_COMBINER, STATEREF_COMBINER_COLORKEY, 3), (V{0, 0, 0, 0}));
   EXPECT_NE(log.Stop().find("SVGA3dTexColorToFloatVector: Format 13 not handled. "),
             std::string::npos);
}

TEST_F(StateRefEvalTest, LightsAreCountedPointsThenSpotsThenDirectionalsInSlotOrder)
{
   /* Slots: 0 directional, 1 point, 2 spot, 3 disabled point, 4 point. */
   EnableLight(0, 4, 30.0f);
   EnableLight(1, 1, 10.0f);
   EnableLight(2, 3, 20.0f);
   EnableLight(3, 1, 99.0f);
   state->lights[3].enabled = 0;
   EnableLight(4, 1, 11.0f);
   // Byte 9 becomes 0x32: two point lights in the low four bits, and 3 in the high four as the
   // position where the spots end. Positions 0 and 1 are thus points, 2 is the spot and 3 the
   // directional light.
   key[9] = 2 | 3 << 4;
   // Slot 3 keeps its type and its red of 99 but is disabled, so the second point light is slot 4
   // with 11.
   const float expectedRed[4] = {10.0f, 11.0f, 20.0f, 30.0f};
   for (uint32 n = 0; n < 4; n++) {
      EXPECT_EQ(Eval(STATEREF_LIGHT, STATEREF_LIGHT_DIFFUSE, n)[0], expectedRed[n]) << n;
   }

   uint32 *spot = state->lights[2].data;
   spot[27] = Bits(1.0f);   /* theta */
   spot[28] = Bits(2.0f);   /* phi */
   spot[23] = Bits(0.75f);  /* falloff */
   // The angles are halved: -cos(2/2) and 1/(cos(1/2) - cos(2/2)). Adding the first to a cosine
   // and multiplying by the second gives 0 at the outer edge of the cone and 1 at the inner edge.
   V params = Eval(STATEREF_LIGHT, STATEREF_LIGHT_SPOT_PARAMS, 2);
   EXPECT_FLOAT_EQ(params[0], -cosf(1.0f));
   EXPECT_FLOAT_EQ(params[1], 1.0f / (cosf(0.5f) - cosf(1.0f)));
   EXPECT_FLOAT_EQ(params[2], 0.75f);
   EXPECT_EQ(params[3], kUntouched);

   /* The eye direction points at the light; a zero direction stays zero. */
   uint32 *dir = state->lights[0].data;
   // VIEW doubles z and moves by (5, 5, 5). A direction must ignore the move: (0, 0, 3) becomes
   // (0, 0, 6), is normalised to (0, 0, 1) and negated. The fourth component is data[21]
   // unchanged.
   SetMatrix(2, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 5, 5, 5, 1});
   dir[18] = Bits(0.0f);
   dir[19] = Bits(0.0f);
   dir[20] = Bits(3.0f);
   dir[21] = Bits(0.5f);
   EXPECT_EQ(Eval(STATEREF_LIGHT, STATEREF_LIGHT_EYEDIR, 3), (V{0, 0, -1, 0.5f}));
   dir[20] = Bits(0.0f);
   // Dividing by the zero length would give NaN, which compares unequal to 0 and fails the check.
   V zero = Eval(STATEREF_LIGHT, STATEREF_LIGHT_EYEDIR, 3);
   EXPECT_EQ(zero[0] + zero[1] + zero[2], 0.0f);
   /* The eye position is (position, 1) times VIEW. */
   uint32 *point = state->lights[1].data;
   point[14] = Bits(1.0f);
   EXPECT_EQ(Eval(STATEREF_LIGHT, STATEREF_LIGHT_EYEPOS, 0), (V{6, 5, 5, 1}));
}

/* An enabled light of type 2 counts in the total only; its position matches no light. */
TEST_F(StateRefEvalTest, ALightPositionThatMatchesNoLightReadsZero)
{
   EnableLight(0, 2, 40.0f);
   EnableLight(1, 4, 30.0f);
   // No points and no spots, so position 0 goes straight to the first directional light, slot 1,
   // and passes over the type 2 light in slot 0.
   key[9] = 0;
   EXPECT_EQ(Eval(STATEREF_LIGHT, STATEREF_LIGHT_DIFFUSE, 0)[0], 30.0f);
   // All four components must be written as zero, even the fourth of SPOT_PARAMS, which a matching
   // light leaves alone.
   for (uint32 param = STATEREF_LIGHT_EYEDIR; param <= STATEREF_LIGHT_SPOT_PARAMS; param++) {
      EXPECT_EQ(Eval(STATEREF_LIGHT, param, 1), (V{0, 0, 0, 0})) << param;
   }
}

TEST_F(StateRefEvalTest, DerivedMatricesAreCachedUntilMarkedDirty)
{
   const std::vector<float> scale2 = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
   SetMatrix(1, scale2);                                            /* WORLD */
   SetMatrix(2, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1});  /* VIEW */
   SetMatrix(3, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0});  /* PROJECTION */
   /* Row 3 of WORLD x VIEW is (3, 4, 5, 1); times PROJECTION (3, 4, 5, 5). */
   EXPECT_EQ(Eval(STATEREF_MATRIX, STATEREF_MATRIX_WVP, 3), (V{3, 4, 5, 5}));
   // The normal matrix is the inverse transpose of WORLD x VIEW. The inverse scales by 0.5 and
   // moves by (-1.5, -2, -2.5); its second column, (0, 0.5, 0, -2), is row 1 here.
   EXPECT_EQ(Eval(STATEREF_MATRIX, STATEREF_MATRIX_NORMAL, 1), (V{0, 0.5f, 0, -2}));
   /* World-view, its product and the normal matrix are fresh; the rest stale. */
   EXPECT_EQ(cache.dirty, STATEREF_CACHE_ALL_DIRTY & ~0xDu);

   /* A change the cache was not told of is not seen; marking it dirty is. */
   SetMatrix(1, Identity());
   // World-view still shows the old scale of 2 from the cache, while WORLD is read from the state
   // and changes at once. Whoever changes a transform must therefore also set the dirty bits.
   EXPECT_EQ(Eval(STATEREF_MATRIX, STATEREF_MATRIX_WV, 0), (V{2, 0, 0, 0}));
   EXPECT_EQ(Eval(STATEREF_MATRIX, STATEREF_MATRIX_WORLD, 0), (V{1, 0, 0, 0}));
   cache.dirty = STATEREF_CACHE_ALL_DIRTY;
   EXPECT_EQ(Eval(STATEREF_MATRIX, STATEREF_MATRIX_WV, 0), (V{1, 0, 0, 0}));

   /* A singular WORLD1 x VIEW gives the identity as its normal matrix. */
   SetMatrix(12, std::vector<float>(16, 0.0f));
   for (uint32 row = 0; row < 4; row++) {
      V expected(4, 0.0f);
      expected[row] = 1.0f;
      EXPECT_EQ(Eval(STATEREF_MATRIX, STATEREF_MATRIX_NORMAL1, row), expected);
   }
   EXPECT_EQ(Eval(STATEREF_MATRIX, STATEREF_MATRIX_TEXTURE0 + 2, 1), (V{0, 1, 0, 0}));
}

TEST_F(StateRefEvalTest, EvaluateFillsEverySlotOfTheTableInOrder)
{
   state->renderStates[QEL3dRS::TEXTUREFACTOR] = 0xFF0000FFu;
   state->textureStages[0][QEL3dTS::CONSTANT] = 0xFFFFFFFFu;
   StateRefTable table;
   StateRef_InitTable(&table);
   StateRef_Add(&table, StateRef{STATEREF_COMBINER, STATEREF_COMBINER_CONSTANT, 0});
   StateRef_Add(&table, StateRef{STATEREF_DERIVED, STATEREF_DERIVED_TEXTUREFACTOR, 0});
   StateRef_Add(&table, StateRef{STATEREF_MATRIX, STATEREF_MATRIX_VIEW, 2});
   // One row per reference. The slot a reference got from StateRef_Add is its row, so the array
   // must have at least numRefs rows.
   float out[3][4] = {};
   StateRef_Evaluate(0, &table, state.get(), key, &cache, out);
   EXPECT_EQ(V(out[0], out[0] + 4), (V{1, 1, 1, 1}));
   EXPECT_EQ(V(out[1], out[1] + 4), (V{0, 0, 1, 1}));
   EXPECT_EQ(V(out[2], out[2] + 4), (V{0, 0, 1, 0}));
   StateRef_FreeTable(&table);
}

}  // namespace
