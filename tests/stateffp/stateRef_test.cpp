/*
 * The state reference table: slots, ranges, dependency bits and the
 * constant definitions.
 */
#include "tests/zngi/zngiTest.h"

#include <cstring>
#include <tuple>

namespace {

using namespace zngitest;

// Gives every test a freshly initialised table and frees it before the base fixture is torn down.
// The table owns its array of constant definitions, so a table that gets definitions must be freed
// or have them moved out. The death tests share this fixture through an alias.
class StateRefTest : public ZNGIFixture {
protected:
   void SetUp() override
   {
      ZNGIFixture::SetUp();
      StateRef_InitTable(&table);
   }
   void TearDown() override
   {
      StateRef_FreeTable(&table);
      ZNGIFixture::TearDown();
   }
   StateRefTable table;
};
using StateRefDeathTest = StateRefTest;

// The bounds are inclusive, so min equal to max means one register. The comparison is signed so
// that a maximum of 0xFFFFFFFF counts as -1: (0, 0xFFFFFFFF) is empty, where an unsigned
// comparison would see the largest range there is.
bool
Empty(uint32 min, uint32 max)
{
   return (int32)max < (int32)min;
}

TEST_F(StateRefTest, NewTableHasEveryRangeEmpty)
{
   EXPECT_TRUE(Empty(table.floatConstMin, table.floatConstMax));
   EXPECT_TRUE(Empty(table.scratchMin, table.scratchMax));
   EXPECT_TRUE(Empty(table.intConstMin, table.intConstMax));
   EXPECT_TRUE(Empty(table.boolConstMin, table.boolConstMax));
   EXPECT_EQ(table.numRefs, 0u);
   EXPECT_EQ(table.stateDeps, 0u);
   // The array of definitions is allocated by the first StateRef_AddConstDef, not by
   // StateRef_InitTable.
   EXPECT_EQ(table.constDefs, nullptr);
}

TEST_F(StateRefTest, SlotsAreSharedByEqualReferences)
{
   EXPECT_EQ(StateRef_Add(&table, StateRef{STATEREF_MATRIX, STATEREF_MATRIX_WVP, 2}), 0u);
   EXPECT_EQ(table.scratchMin, 0u);
   EXPECT_EQ(table.scratchMax, 0u);
   EXPECT_EQ(StateRef_Add(&table, StateRef{STATEREF_LIGHT, STATEREF_LIGHT_DIFFUSE, 2}), 1u);
   // The copy is a snapshot for the byte comparison, which would also catch a changed counter,
   // range or dependency bit. It shares the definitions pointer with the table and must not be
   // freed.
   StateRefTable before = table;
   EXPECT_EQ(StateRef_Add(&table, StateRef{STATEREF_MATRIX, STATEREF_MATRIX_WVP, 2}), 0u);
   EXPECT_EQ(memcmp(&before, &table, sizeof table), 0) << "nothing changes for a repeat";
   // Kind, id and index together identify a reference. Row 3 of the same matrix differs in the
   // index, so it takes the next slot, 2.
   EXPECT_EQ(StateRef_Add(&table, StateRef{STATEREF_MATRIX, STATEREF_MATRIX_WVP, 3}), 2u);
   EXPECT_EQ(table.numRefs, 3u);
   EXPECT_EQ(table.nextScratch, 3u);
   EXPECT_EQ(table.scratchMax, 2u);
}

TEST_F(StateRefTest, DependencyBitsByReference)
{
   // The dependencies follow from what the values are made of: the point scale includes the
   // viewport height, and the eye-space light vectors are multiplied by VIEW, so both carry two
   // bits.
   const std::tuple<uint32, uint32, uint32> cases[] = {
      {STATEREF_DERIVED, STATEREF_DERIVED_SCREEN_INV, STATEREF_DEP_VIEWPORT},
      {STATEREF_DERIVED, STATEREF_DERIVED_FOG_LINEAR, STATEREF_DEP_RENDER_STATES},
      {STATEREF_DERIVED, STATEREF_DERIVED_AMBIENT, STATEREF_DEP_RENDER_STATES},
      {STATEREF_DERIVED, STATEREF_DERIVED_MATERIAL_AMBIENT, STATEREF_DEP_MATERIAL},
      {STATEREF_DERIVED, STATEREF_DERIVED_MATERIAL_POWER, STATEREF_DEP_MATERIAL},
      {STATEREF_DERIVED, STATEREF_DERIVED_POINT_SIZE, STATEREF_DEP_RENDER_STATES},
      {STATEREF_DERIVED, STATEREF_DERIVED_POINT_SCALE,
       STATEREF_DEP_VIEWPORT | STATEREF_DEP_RENDER_STATES},
      {STATEREF_DERIVED, STATEREF_DERIVED_POINT_RENDERING, STATEREF_DEP_RENDER_STATES},
      {STATEREF_DERIVED, STATEREF_DERIVED_UCP_0, STATEREF_DEP_CLIP_PLANES},
      {STATEREF_DERIVED, STATEREF_DERIVED_UCP_5, STATEREF_DEP_CLIP_PLANES},
      {STATEREF_COMBINER, STATEREF_COMBINER_COLORKEY, STATEREF_DEP_TEXTURE_STATES},
      {STATEREF_MATRIX, STATEREF_MATRIX_TEXTURE7, STATEREF_DEP_TRANSFORMS},
      {STATEREF_LIGHT, STATEREF_LIGHT_EYEDIR, STATEREF_DEP_LIGHTS | STATEREF_DEP_TRANSFORMS},
      {STATEREF_LIGHT, STATEREF_LIGHT_EYEPOS, STATEREF_DEP_LIGHTS | STATEREF_DEP_TRANSFORMS},
      {STATEREF_LIGHT, STATEREF_LIGHT_AMBIENT, STATEREF_DEP_LIGHTS},
      {STATEREF_LIGHT, STATEREF_LIGHT_SPOT_PARAMS, STATEREF_DEP_LIGHTS},
   };
   for (const auto &[kind, id, deps] : cases) {
      // Dependency bits add up within a table, so each case needs its own.
      StateRefTable t;
      StateRef_InitTable(&t);
      StateRef_Add(&t, StateRef{kind, id, 0});
      EXPECT_EQ(t.stateDeps, deps) << "kind " << kind << " id " << id;
   }
}

TEST_F(StateRefTest, GuestConstantRanges)
{
   // Integer and boolean ranges start at register 0 whatever is used: register 7 alone gives 0 to
   // 7. The float range follows the lowest register used, so 7 alone gives 7 to 7, and adding 3
   // widens it to 3 to 7.
   StateRef_UseIntConst(&table, StateRef{STATEREF_VSCONST, STATEREF_CONST_INT, 7});
   EXPECT_EQ(table.intConstMin, 0u);
   EXPECT_EQ(table.intConstMax, 7u);
   EXPECT_EQ(StateRef_UseFloatConst(&table, StateRef{STATEREF_PSCONST, STATEREF_CONST_FLOAT, 7}),
             7u);
   EXPECT_EQ(table.floatConstMin, 7u);
   EXPECT_EQ(table.floatConstMax, 7u);
   StateRef_UseFloatConst(&table, StateRef{STATEREF_PSCONST, STATEREF_CONST_FLOAT, 3});
   EXPECT_EQ(table.floatConstMin, 3u);
   EXPECT_EQ(table.floatConstMax, 7u);
   StateRef_UseBoolConst(&table, StateRef{STATEREF_VSCONST, STATEREF_CONST_BOOL, 15});
   EXPECT_EQ(table.boolConstMin, 0u);
   EXPECT_EQ(table.boolConstMax, 15u);
   // A range may cover registers the program does not read. Register 4 lies between 3 and 7 but
   // its flag stays 0, so the flags and not the range tell what is used.
   EXPECT_EQ(table.floatConstUsed[3], 1u);
   EXPECT_EQ(table.floatConstUsed[4], 0u);
   EXPECT_EQ(table.intConstUsed[7], 1u);
   EXPECT_EQ(table.boolConstUsed[15], 1u);
   EXPECT_EQ(table.stateDeps, STATEREF_DEP_SHADER_CONSTS);
   EXPECT_EQ(table.numRefs, 0u) << "guest constants take no slot";

   /* A block marks what its registers one at a time would. */
   StateRefTable block, each;
   StateRef_InitTable(&block);
   StateRef_InitTable(&each);
   StateRef_UseFloatConst(&block, StateRef{STATEREF_VSCONST, STATEREF_CONST_FLOAT, 20});
   // Six registers from 250 end at 255, the last valid one. The second block, 8 to 11, lies below
   // everything marked so far and must pull the minimum down to 8.
   StateRef_UseFloatConsts(&block, StateRef{STATEREF_VSCONST, STATEREF_CONST_FLOAT, 250}, 6);
   StateRef_UseFloatConsts(&block, StateRef{STATEREF_VSCONST, STATEREF_CONST_FLOAT, 8}, 4);
   StateRef_UseFloatConst(&each, StateRef{STATEREF_VSCONST, STATEREF_CONST_FLOAT, 20});
   for (uint32 r : {250u, 251u, 252u, 253u, 254u, 255u, 8u, 9u, 10u, 11u}) {
      StateRef_UseFloatConst(&each, StateRef{STATEREF_VSCONST, STATEREF_CONST_FLOAT, r});
   }
   // The whole tables are compared, so the block call must give the same flags, range and
   // dependency bits as the single calls, and the order of the registers must not matter.
   EXPECT_EQ(memcmp(&block, &each, sizeof block), 0);
   EXPECT_EQ(block.floatConstMin, 8u);
   EXPECT_EQ(block.floatConstMax, 255u);
}

TEST_F(StateRefTest, ConstantDefinitionsKeepTheLastValueOfEveryRegister)
{
   const float v[4] = {1, 2, 3, 4};
   StateRef_AddConstDef(&table, 300, v); /* ignored, but allocates */
   ASSERT_NE(table.constDefs, nullptr);
   EXPECT_EQ(table.numConstDefs, 0u);
   /* 256 definitions of 8 registers, then more: the array never grows. */
   for (uint32 i = 0; i < 400; i++) {
      float value[4] = {(float)i, 0, 0, 0};
      StateRef_AddConstDef(&table, i % 8, value);
      ASSERT_LE(table.numConstDefs, STATEREF_MAX_CONST_DEFS);
   }
   /* Then every register once, when the array is full of repeats. */
   for (uint32 r = 0; r < 256; r++) {
      float value[4] = {1000.0f + r, 0, 0, 0};
      StateRef_AddConstDef(&table, r, value);
   }
   // There are 256 registers and as many entries, so a full array that still holds every register
   // has exactly one entry for each.
   EXPECT_EQ(table.numConstDefs, STATEREF_MAX_CONST_DEFS);
   float last[256];
   for (uint32 r = 0; r < 256; r++) {
      // No definition has the value -1, so a register that lost its entry shows up in the last
      // loop.
      last[r] = -1;
   }
   // Walks the array in order and lets later entries overwrite earlier ones, so the last
   // definition of a register counts. Register 5, for example, must end at 1005.
   for (uint32 i = 0; i < table.numConstDefs; i++) {
      last[table.constDefs[i].reg] = table.constDefs[i].value[0];
   }
   for (uint32 r = 0; r < 256; r++) {
      EXPECT_EQ(last[r], 1000.0f + r) << r;
   }
}

TEST_F(StateRefTest, CopyMovesTheDefinitions)
{
   const float v[4] = {1, 2, 3, 4};
   StateRef_AddConstDef(&table, 4, v);
   StateRefTable copy;
   StateRef_CopyTable(&table, &copy);
   // The array has one owner at a time. The source gives up its pointer, so freeing the copy here
   // and the source in TearDown does not free the same memory twice.
   EXPECT_EQ(table.constDefs, nullptr);
   ASSERT_NE(copy.constDefs, nullptr);
   EXPECT_EQ(copy.numConstDefs, 1u);
   EXPECT_EQ(copy.constDefs[0].value[3], 4.0f);
   StateRef_FreeTable(&copy);
   EXPECT_EQ(copy.constDefs, nullptr);
   StateRef_FreeTable(&copy); /* twice is harmless */
}

TEST_F(StateRefDeathTest, Limits)
{
   // The indices all differ, so no two references share a slot and the table is exactly full. The
   // next new reference, index 999, has no slot left and must stop the program.
   for (uint32 i = 0; i < STATEREF_MAX_REFS; i++) {
      StateRef_Add(&table, StateRef{STATEREF_COMBINER, STATEREF_COMBINER_CONSTANT, i});
   }
   EXPECT_DEATH(StateRef_Add(&table, StateRef{STATEREF_COMBINER, STATEREF_COMBINER_CONSTANT, 999}),
                "VERIFY .*lib/stateFFP/stateRef.cpp");
   StateRefTable t;
   StateRef_InitTable(&t);
   /* Each id and light number just past its table; the last entry of
    * each table is accepted. */
   const StateRef outside[] = {
      {STATEREF_DERIVED, STATEREF_DERIVED_UCP_5 + 1, 0},
      {STATEREF_COMBINER, STATEREF_COMBINER_CONSTANT + 1, 0},
      {STATEREF_MATRIX, STATEREF_MATRIX_TEXTURE7 + 1, 0},
      {STATEREF_LIGHT, STATEREF_LIGHT_SPOT_PARAMS + 1, 0},
      {STATEREF_LIGHT, STATEREF_LIGHT_AMBIENT, STATEREF_MAX_LIGHTS},
      {STATEREF_LIGHT, STATEREF_LIGHT_EYEDIR, 0xFFFFFFFFu},
      {STATEREF_VSCONST, 0, 0},
      {STATEREF_PSCONST + 1, 0, 0},
   };
   // EXPECT_DEATH runs its statement in a child process, so the failed calls leave t unchanged
   // here. That is why the valid references after the loop get slots 0, 1 and 2.
   for (const StateRef &ref : outside) {
      EXPECT_DEATH(StateRef_Add(&t, ref), "NOT_REACHED .*lib/stateFFP/stateRef.cpp")
         << ref.kind << " " << ref.id << " " << ref.index;
   }
   EXPECT_EQ(StateRef_Add(&t, StateRef{STATEREF_COMBINER, STATEREF_COMBINER_CONSTANT, 7}), 0u);
   EXPECT_EQ(StateRef_Add(&t, StateRef{STATEREF_MATRIX, STATEREF_MATRIX_TEXTURE7, 3}), 1u);
   EXPECT_EQ(StateRef_Add(&t, StateRef{STATEREF_LIGHT, STATEREF_LIGHT_SPOT_PARAMS,
                                       STATEREF_MAX_LIGHTS - 1}), 2u);
   EXPECT_EQ(t.numRefs, 3u);
   EXPECT_DEATH(StateRef_UseFloatConst(&t, StateRef{STATEREF_VSCONST, STATEREF_CONST_FLOAT, 256}),
                "VERIFY .*lib/stateFFP/stateRef.cpp");
   // Seven registers from 250 would end at 256, one too many. The first register is valid by
   // itself, so the check has to cover the end of the block; six from 250 are accepted in
   // GuestConstantRanges.
   EXPECT_DEATH(
      StateRef_UseFloatConsts(&t, StateRef{STATEREF_VSCONST, STATEREF_CONST_FLOAT, 250}, 7),
      "VERIFY .*lib/stateFFP/stateRef.cpp");
   EXPECT_DEATH(StateRef_UseIntConst(&t, StateRef{STATEREF_VSCONST, STATEREF_CONST_INT, 16}),
                "VERIFY .*lib/stateFFP/stateRef.cpp");
   EXPECT_DEATH(StateRef_UseBoolConst(&t, StateRef{STATEREF_PSCONST, STATEREF_CONST_BOOL, 16}),
                "VERIFY .*lib/stateFFP/stateRef.cpp");
#if ASSERT_ENABLED
   // Passing a float constant to the integer function is caught by an ASSERT, so it is tested just
   // in builds that have asserts. The register limits above use VERIFY and are expected to stop
   // every build.
   EXPECT_DEATH(StateRef_UseIntConst(&t, StateRef{STATEREF_VSCONST, STATEREF_CONST_FLOAT, 1}),
                "ASSERT .*lib/stateFFP/stateRef.cpp");
#endif
}

}  // namespace
