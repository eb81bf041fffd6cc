/*
 * Tests of the SPIR-V shader context: id allocation, id records and their
 * info records, decorations, the constant map and the opcode set.
 */
#include "tests/spirv/spirvTestUtil.h"

#include "spirv/unified1/spirv.hpp"

using namespace spirvtest;

namespace {

// Drives the shader context through its C functions and compares ids, record pointers and counters
// with literal expectations. A context is created with or without id records. With them, the bound
// has to be raised before ids are used, and each id then gains a kind, an info record, decorations
// or a cached flag on request. The constant map is exercised on contexts without records, the
// opcode set on one with them. Tests destroy the contexts they create in the parent process,
// because the base fixture compares pool bytes before and after each test; expected failures run
// in a child process.
class SpirvShaderContextTest : public PoolCheckedTest {};

/* A context with id records and a bound set as a parsed header would. */
SpirvShaderContext *
RecordsContext(uint32 bound)
{
   // A new records context has bound 0 and no records, so raising the bound is what makes ids
   // usable. With bound 8, ids up to 7 have records and id 8 is refused.
   SpirvShaderContext *ctx = SpirvShaderContext_Create(TRUE);
   SpirvShaderContext_EnlargeMaxIdUsed(ctx, bound);
   return ctx;
}


// Without records, an id is just the current bound, which then goes up by one. Five calls give 1
// to 5 and leave the bound at 6.
TEST_F(SpirvShaderContextTest, GenerationContextHandsOutIdsFromOne)
{
   SpirvShaderContext *ctx = SpirvShaderContext_Create(FALSE);
   EXPECT_FALSE(SpirvShaderContext_HasIdRecords(ctx));
   for (uint32 expected = 1; expected <= 5; expected++) {
      EXPECT_EQ(SpirvShaderContext_NewId(ctx), expected);
   }
   EXPECT_EQ(ctx->bound, 6u);
   EXPECT_FALSE(SpirvShaderContext_HasResultType(ctx, spv::OpIAdd)) << "no opcode set without records";
   // Raising the bound to 100 skips the ids in between: the next id is 100 itself, not 101,
   // because the bound is one past the largest id in use.
   SpirvShaderContext_EnlargeMaxIdUsed(ctx, 100);
   EXPECT_EQ(SpirvShaderContext_NewId(ctx), 100u);
   SpirvShaderContext_Destroy(ctx);
}


// The number of records follows the bound, both when the bound is raised at once and when single
// ids are added.
TEST_F(SpirvShaderContextTest, RecordsContextStartsEmptyAndGrowsWithTheBound)
{
   SpirvShaderContext *ctx = SpirvShaderContext_Create(TRUE);
   EXPECT_EQ(ctx->bound, 0u);
   EXPECT_EQ(ctx->numIdInfos, 0u);
   SpirvShaderContext_EnlargeMaxIdUsed(ctx, 10);
   EXPECT_EQ(ctx->numIdInfos, 10u);
   /* Growth past the first reservation keeps the records and empties the new ones. */
   SpirvShaderContext_GetOrCreateIdInfo(ctx, 9, SPIRV_KIND_SAMPLER);
   // The cached flag has three states: 0 for not asked yet, 1 for a cached TRUE and 2 for a cached
   // FALSE. That is why TRUE reads back as 1 here and FALSE reads back as 2 in the decorations
   // test.
   SpirvShaderContext_SetCachedFlag(ctx, 9, TRUE);
   SpirvShaderContext_EnlargeMaxIdUsed(ctx, 5000);
   EXPECT_EQ(ctx->numIdInfos, 5000u);
   EXPECT_EQ(SpirvShaderContext_GetIdInfo(ctx, 9)->kind, (uint32)SPIRV_KIND_SAMPLER);
   EXPECT_EQ(SpirvShaderContext_GetCachedFlag(ctx, 9), 1u);
   // Id 10 is the first one added by the second enlargement and 4999 the last one below the new
   // bound; 1024 lies in between. All of them have to read as empty, with null pointers rather
   // than leftover memory.
   for (uint32 id : {10u, 1024u, 4999u}) {
      const SpirvIdInfo *r = SpirvShaderContext_GetIdInfo(ctx, id);
      EXPECT_EQ(r->kind, (uint32)SPIRV_KIND_EMPTY);
      EXPECT_EQ(r->cached, 0u);
      EXPECT_EQ(r->decorations, nullptr);
      EXPECT_EQ(r->info, nullptr);
      EXPECT_FALSE(SpirvShaderContext_IsIdDefined(ctx, id));
   }
   // In a records context NewId also adds the record of the id it returns: id 5000 takes the count
   // from 5000 to 5001.
   EXPECT_EQ(SpirvShaderContext_NewId(ctx), 5000u);
   EXPECT_EQ(ctx->numIdInfos, 5001u);
   SpirvShaderContext_Destroy(ctx);
}


// Creates one id of each listed kind and checks three side effects of a definition: whether an
// info record is allocated, whether the basic type slot is set, and whether the id joins the type
// list.
TEST_F(SpirvShaderContextTest, KindsGetTheirInfoRecords)
{
   struct Case {
      uint32 kind;
      bool hasInfo;
      uint32 filledWords;   /* leading words set to "not filled" */
      bool isType;
   } cases[] = {
      {SPIRV_KIND_FLOAT32, false, 0, true},   {SPIRV_KIND_VEC4, false, 0, true},
      {SPIRV_KIND_UINT64, false, 0, true},    {SPIRV_KIND_VOID, false, 0, true},
      {SPIRV_KIND_CONSTANT, true, 1, false},  {SPIRV_KIND_STRUCT, true, 1, true},
      {SPIRV_KIND_ARRAY, true, 1, true},      {SPIRV_KIND_CONSTANT_ARRAY, false, 0, true},
      {SPIRV_KIND_IMAGE, true, 1, true},      {SPIRV_KIND_SAMPLER, false, 0, true},
      {SPIRV_KIND_SAMPLED_IMAGE, true, 0, true}, {SPIRV_KIND_POINTER, true, 0, true},
      {SPIRV_KIND_TEXEL_POINTER_UINT32, true, 0, true}, {SPIRV_KIND_VARIABLE, true, 0, true},
      {SPIRV_KIND_FUNCTION, true, 2, true},   {SPIRV_KIND_VALUE, true, 0, false},
   };
   // The sixteen cases use ids 1 to 16, well inside the bound of 64, so the loop never has to
   // enlarge it.
   SpirvShaderContext *ctx = RecordsContext(64);
   uint32 id = 1;
   std::vector<uint32> types;
   for (const Case &c : cases) {
      SpirvIdInfo *r = SpirvShaderContext_GetOrCreateIdInfo(ctx, id, c.kind);
      EXPECT_EQ(r, SpirvShaderContext_GetIdInfo(ctx, id));
      EXPECT_EQ(r->kind, c.kind);
      EXPECT_TRUE(SpirvShaderContext_IsIdDefined(ctx, id));
      // Kinds that need no further data keep a null info pointer, so a caller has to know the kind
      // before it reads the info.
      EXPECT_EQ(r->info != nullptr, c.hasInfo) << c.kind;
      // The leading words hold SPIRV_KIND_EMPTY until someone fills them, which tells an unfilled
      // record from a real kind. A function record has two such words, while a pointer record has
      // none to check.
      for (uint32 w = 0; w < c.filledWords; w++) {
         EXPECT_EQ(((const uint32 *)r->info)[w], (uint32)SPIRV_KIND_EMPTY) << c.kind;
      }
      // A basic kind has one slot in the context, so its type id can be found from the kind alone.
      if (c.kind <= SPIRV_KIND_LAST_BASIC) {
         EXPECT_EQ(SpirvShaderContext_GetBasicTypeIdChecked(ctx, c.kind), id);
      }
      // GetIdKind is asked only for type kinds, since it asserts on an id that is a value. The ids
      // are collected here to compare with the type list afterwards.
      if (c.kind <= SPIRV_KIND_LAST_TYPE) {
         types.push_back(id);
         EXPECT_EQ(SpirvShaderContext_GetIdKind(ctx, id), c.kind);
      }
      id++;
   }
   // The type list has to hold the same ids in the order of their creation, without the constant
   // and the value.
   EXPECT_EQ(std::vector<uint32>(ctx->typeList, ctx->typeList + ctx->numTypes), types);
   EXPECT_EQ(SpirvShaderContext_GetBasicTypeId(ctx, SPIRV_KIND_INT32), 0u);
   SpirvShaderContext_Destroy(ctx);
}


// Decorations are created on first request and then stay at the same address. Looking them up
// without creating gives null, so a reader can tell an undecorated id from one with default
// values.
TEST_F(SpirvShaderContextTest, DecorationsStartUnset)
{
   SpirvShaderContext *ctx = RecordsContext(8);
   EXPECT_EQ(SpirvShaderContext_GetDecorations(ctx, 3), nullptr);
   SpirvDecorations *d = SpirvShaderContext_GetOrCreateDecorations(ctx, 3);
   EXPECT_EQ(d->location, 0);
   EXPECT_EQ(d->flags, 0);
   EXPECT_EQ(d->builtIn, SPIRV_BUILTIN_NONE);
   EXPECT_EQ(d->binding, SPIRV_BINDING_NONE);
   EXPECT_EQ(d->descriptorSet, SPIRV_DESCRIPTOR_SET_NONE);
   EXPECT_EQ(d->arrayStride, 0u);
   EXPECT_EQ(SpirvShaderContext_GetOrCreateDecorations(ctx, 3), d);
   EXPECT_EQ(SpirvShaderContext_GetDecorations(ctx, 3), d);
   /* Decorations alone do not define an id. */
   EXPECT_FALSE(SpirvShaderContext_IsIdDefined(ctx, 3));
   SpirvShaderContext_SetCachedFlag(ctx, 4, FALSE);
   EXPECT_EQ(SpirvShaderContext_GetCachedFlag(ctx, 4), 2u);
   EXPECT_TRUE(SpirvShaderContext_IsIdDefined(ctx, 4)) << "a cached answer defines the id";
   SpirvShaderContext_Destroy(ctx);
}


// A variable shares the pointer info layout, which is why its info can be cast to SpirvPointerInfo
// and filled directly.
TEST_F(SpirvShaderContextTest, VariablesValuesAndTheirExtras)
{
   SpirvShaderContext *ctx = RecordsContext(16);
   SpirvPointerInfo *var =
      (SpirvPointerInfo *)SpirvShaderContext_GetOrCreateIdInfo(ctx, 5, SPIRV_KIND_VARIABLE)->info;
   var->pointeeId = 2;
   var->storageClass = spv::StorageClassOutput;
   EXPECT_EQ(SpirvShaderContext_GetVariableStorageClass(ctx, 5), (uint32)spv::StorageClassOutput);
   EXPECT_EQ(SpirvShaderContext_GetVariableInfo(ctx, 5), var);

   SpirvShaderContext_GetOrCreateIdInfo(ctx, 7, SPIRV_KIND_IMAGE);
   // Both an id of another kind (7, an image) and an id with no definition (8) give the sentinel,
   // so callers can ask about an id without checking its kind first.
   EXPECT_EQ(SpirvShaderContext_GetVariableStorageClass(ctx, 7), SPIRV_NOT_A_VARIABLE);
   EXPECT_EQ(SpirvShaderContext_GetVariableStorageClass(ctx, 8), SPIRV_NOT_A_VARIABLE);
   EXPECT_EQ(SpirvShaderContext_GetValueExtra(ctx, 7), nullptr);

   SpirvShaderContext_GetOrCreateIdInfo(ctx, 9, SPIRV_KIND_VALUE);
   EXPECT_EQ(SpirvShaderContext_GetValueExtra(ctx, 9), nullptr);
   // The extra is a separate allocation that hangs off the value info and starts zeroed. It can be
   // made once per value; a second request is an assertion.
   SpirvValueInfo *value = SpirvShaderContext_AllocValueExtra(ctx, 9);
   EXPECT_EQ(value, SpirvShaderContext_GetValueInfo(ctx, 9));
   ASSERT_NE(value->extra, nullptr);
   EXPECT_EQ(SpirvShaderContext_GetValueExtra(ctx, 9), value->extra);
   EXPECT_EQ(*(const uint64 *)value->extra, 0u);
   SpirvShaderContext_Destroy(ctx);   /* frees the extra: the pool check sees it */
}


// The key is six 32-bit words: the kind, a second word and four value words. Here b differs from a
// only in the last word and c only in the kind, so a comparison that stopped short of either would
// return the wrong id.
TEST_F(SpirvShaderContextTest, ConstantMapKeysOnAll24Bytes)
{
   SpirvShaderContext *ctx = SpirvShaderContext_Create(FALSE);
   SpirvConstantKey a = {SPIRV_KIND_UINT32, 0, {5, 0, 0, 0}};
   SpirvConstantKey b = a;
   b.words[3] = 1;
   SpirvConstantKey c = a;
   c.kind = SPIRV_KIND_INT32;
   // A missing key gives 0, which works as "not found" because ids start at 1.
   EXPECT_EQ(SpirvShaderContext_LookupConstant(ctx, &a), 0u);
   SpirvShaderContext_InsertConstant(ctx, &a, 11);
   SpirvShaderContext_InsertConstant(ctx, &b, 12);
   EXPECT_EQ(SpirvShaderContext_LookupConstant(ctx, &a), 11u);
   EXPECT_EQ(SpirvShaderContext_LookupConstant(ctx, &b), 12u);
   EXPECT_EQ(SpirvShaderContext_LookupConstant(ctx, &c), 0u);
   /* The first entry of a key stays. */
   SpirvShaderContext_InsertConstant(ctx, &a, 13);
   EXPECT_EQ(SpirvShaderContext_LookupConstant(ctx, &a), 11u);
   /*
    * Enough keys to grow the map several times and fill more than one
    * block: 32-bit scalars, and vectors and 64-bit scalars, which the
    * scalars' tables do not hold.
    */
   for (uint32 v = 0; v < 3000; v++) {
      // The three kinds store ids in separate ranges, 100 to 3099, 5000 to 7999 and 9000 to 11999.
      // An answer taken from the wrong kind's entry therefore shows up as a wrong number.
      SpirvConstantKey k = {SPIRV_KIND_FLOAT32, 0, {v, 0, 0, 0}};
      SpirvShaderContext_InsertConstant(ctx, &k, 100 + v);
      SpirvConstantKey vec = {SPIRV_KIND_VEC2, 0, {v, v, 0, 0}};
      SpirvShaderContext_InsertConstant(ctx, &vec, 5000 + v);
      SpirvConstantKey wide = {SPIRV_KIND_UINT64, 0, {v, 0, 0, 0}};
      SpirvShaderContext_InsertConstant(ctx, &wide, 9000 + v);
   }
   for (uint32 v = 0; v < 3000; v++) {
      SpirvConstantKey k = {SPIRV_KIND_FLOAT32, 0, {v, 0, 0, 0}};
      ASSERT_EQ(SpirvShaderContext_LookupConstant(ctx, &k), 100 + v) << v;
      // Near misses: the first word is one that was stored, but the second is not. For v = 7 the
      // key {7, 1, 0, 0} has to miss although {7, 0, 0, 0} is present.
      k.words[1] = 1;
      ASSERT_EQ(SpirvShaderContext_LookupConstant(ctx, &k), 0u) << v;
      SpirvConstantKey vec = {SPIRV_KIND_VEC2, 0, {v, v, 0, 0}};
      ASSERT_EQ(SpirvShaderContext_LookupConstant(ctx, &vec), 5000 + v) << v;
      vec.words[1] = v + 1;
      ASSERT_EQ(SpirvShaderContext_LookupConstant(ctx, &vec), 0u) << v;
      SpirvConstantKey wide = {SPIRV_KIND_UINT64, 0, {v, 0, 0, 0}};
      ASSERT_EQ(SpirvShaderContext_LookupConstant(ctx, &wide), 9000 + v) << v;
   }
   EXPECT_EQ(SpirvShaderContext_LookupConstant(ctx, &a), 11u);
   SpirvShaderContext_Destroy(ctx);
}


TEST_F(SpirvShaderContextTest, ConstantMapKeepsOneWordApartByKindAndTrailingWords)
{
   /* Scalar kinds, a 64-bit and a bool scalar, vectors: one value each. */
   const SpirvConstantKey keys[] = {
      {SPIRV_KIND_FLOAT32, 0, {7, 0, 0, 0}}, {SPIRV_KIND_INT32, 0, {7, 0, 0, 0}},
      {SPIRV_KIND_UINT32, 0, {7, 0, 0, 0}},  {SPIRV_KIND_FLOAT64, 0, {7, 0, 0, 0}},
      {SPIRV_KIND_UINT64, 0, {7, 0, 0, 0}},  {SPIRV_KIND_BOOL, 0, {7, 0, 0, 0}},
      {SPIRV_KIND_VEC2, 0, {7, 0, 0, 0}},    {SPIRV_KIND_UINT32, 0, {7, 0, 1, 0}},
      {SPIRV_KIND_IVEC4, 0, {7, 7, 7, 7}},   {SPIRV_KIND_FLOAT32, 0, {0, 0, 0, 0}},
      /* Negative zero and NaNs by their bits, not by float comparison. */
      {SPIRV_KIND_FLOAT32, 0, {0x80000000u, 0, 0, 0}},
      {SPIRV_KIND_FLOAT32, 0, {0x7fc00000u, 0, 0, 0}},
      {SPIRV_KIND_FLOAT32, 0, {0x7fc00001u, 0, 0, 0}},
      {SPIRV_KIND_FLOAT32, 0, {0xffc00000u, 0, 0, 0}},
   };
   const uint32 count = sizeof keys / sizeof keys[0];
   SpirvShaderContext *ctx = SpirvShaderContext_Create(FALSE);
   for (uint32 i = 0; i < count; i++) {
      // Looking up before inserting proves that no earlier key matches this one. The second loop
      // then proves that later insertions did not disturb it; the ids run from 50 to 63.
      EXPECT_EQ(SpirvShaderContext_LookupConstant(ctx, &keys[i]), 0u) << i;
      SpirvShaderContext_InsertConstant(ctx, &keys[i], 50 + i);
   }
   for (uint32 i = 0; i < count; i++) {
      EXPECT_EQ(SpirvShaderContext_LookupConstant(ctx, &keys[i]), 50 + i) << i;
   }
   SpirvShaderContext_Destroy(ctx);
}


TEST_F(SpirvShaderContextTest, ResultOpcodeSetHas247Opcodes)
{
   SpirvShaderContext *ctx = SpirvShaderContext_Create(TRUE);
   uint32 count = 0;
   // Goes ten opcodes past the set's size, so values outside it are queried too and must agree
   // with SpirvOpcodeHasResultType.
   for (uint32 op = 0; op < SPIRV_NUM_RESULT_OPCODES + 10; op++) {
      Bool has = SpirvShaderContext_HasResultType(ctx, op);
      EXPECT_EQ(has, SpirvOpcodeHasResultType(op)) << op;
      count += has;
   }
   EXPECT_EQ(count, 247u);
   for (uint32 op : {spv::OpUndef, spv::OpExtInst, spv::OpConstant, spv::OpVariable, spv::OpLoad,
                     spv::OpIAdd, spv::OpFunction, spv::OpPhi, spv::OpImageSampleImplicitLod}) {
      EXPECT_TRUE(SpirvShaderContext_HasResultType(ctx, op)) << op;
   }
   // OpTypeFloat, OpLabel and OpExtInstImport do produce a result id, but have no result type, so
   // they must stay out of the set.
   for (uint32 op : {spv::OpNop, spv::OpStore, spv::OpTypeFloat, spv::OpLabel, spv::OpDecorate,
                     spv::OpBranch, spv::OpReturn, spv::OpFunctionEnd, spv::OpExtInstImport}) {
      EXPECT_FALSE(SpirvShaderContext_HasResultType(ctx, op)) << op;
   }
   SpirvShaderContext_Destroy(ctx);
}


// The death checks run their statement in a child process, so the context of the parent is
// unchanged by them and can be used for the next check.
TEST_F(SpirvShaderContextTest, IdsOutsideTheRecordsAreRefusedInEveryBuild)
{
   SpirvShaderContext *ctx = RecordsContext(8);
   EXPECT_DEATH(SpirvShaderContext_GetIdInfo(ctx, 8), "VERIFY");
   // Id 0 is refused although it lies below the bound, because 0 is not a valid SPIR-V id.
   EXPECT_DEATH(SpirvShaderContext_GetOrCreateDecorations(ctx, 0), "VERIFY");
   EXPECT_DEATH(SpirvShaderContext_GetCachedFlag(ctx, 0xFFFFFFFFu), "VERIFY");
   /* A kind of the wrong shape is refused before its info is read. */
   SpirvShaderContext_GetOrCreateIdInfo(ctx, 7, SPIRV_KIND_IMAGE);
   EXPECT_DEATH(SpirvShaderContext_GetConstantInfo(ctx, 7), "VERIFY");
   EXPECT_DEATH(SpirvShaderContext_GetPointerTypeInfo(ctx, 7), "VERIFY");
   // Id 6 is in range but was never defined, so it has no value info to return.
   EXPECT_DEATH(SpirvShaderContext_GetValueInfo(ctx, 6), "VERIFY");
   EXPECT_EQ(SpirvShaderContext_GetVariableStorageClass(ctx, 7), SPIRV_NOT_A_VARIABLE);
   /* A second definition would replace a live info record. */
   EXPECT_DEATH(SpirvShaderContext_GetOrCreateIdInfo(ctx, 7, SPIRV_KIND_POINTER), "VERIFY");
   SpirvShaderContext *plain = SpirvShaderContext_Create(FALSE);
   // Either message is accepted, since which check stops the call can depend on whether assertions
   // are compiled in.
   EXPECT_DEATH(SpirvShaderContext_GetIdInfo(plain, 1), "ASSERT|VERIFY");
   SpirvShaderContext_Destroy(plain);
   SpirvShaderContext_Destroy(ctx);
}


#if ASSERT_ENABLED
// These misuses are caught by assertions only, so the test exists only in builds that have them.
// Each case has to break exactly one rule on an otherwise usable context.
TEST_F(SpirvShaderContextTest, MisuseIsAnAssertion)
{
   struct Case {
      const char *name;
      void (*misuse)(SpirvShaderContext *ctx);
   } cases[] = {
      {"enlarge to the current bound", [](SpirvShaderContext *ctx) { SpirvShaderContext_EnlargeMaxIdUsed(ctx, ctx->bound); }},
      {"new id of an unparsed records context", [](SpirvShaderContext *) {
          // This context never had its bound raised, so it is still 0 and handing out an id would
          // give the invalid id 0.
          SpirvShaderContext *fresh = SpirvShaderContext_Create(TRUE);
          SpirvShaderContext_NewId(fresh);
       }},
      {"basic slot given twice", [](SpirvShaderContext *ctx) {
          // Two ids of one basic kind would compete for the same slot, so the second definition is
          // refused although its id is new.
          SpirvShaderContext_GetOrCreateIdInfo(ctx, 1, SPIRV_KIND_FLOAT32);
          SpirvShaderContext_GetOrCreateIdInfo(ctx, 2, SPIRV_KIND_FLOAT32);
       }},
      {"kind of a value asked as a type", [](SpirvShaderContext *ctx) {
          SpirvShaderContext_GetOrCreateIdInfo(ctx, 1, SPIRV_KIND_VALUE);
          SpirvShaderContext_GetIdKind(ctx, 1);
       }},
      {"second value extra", [](SpirvShaderContext *ctx) {
          SpirvShaderContext_GetOrCreateIdInfo(ctx, 1, SPIRV_KIND_VALUE);
          SpirvShaderContext_AllocValueExtra(ctx, 1);
          SpirvShaderContext_AllocValueExtra(ctx, 1);
       }},
      {"zero basic slot checked", [](SpirvShaderContext *ctx) { SpirvShaderContext_GetBasicTypeIdChecked(ctx, 3); }},
   };
   // The context is created inside the death statement, so it exists only in the child process and
   // does not count in the parent's pool check.
   for (const Case &c : cases) {
      EXPECT_DEATH(
         {
            SpirvShaderContext *ctx = RecordsContext(10);
            c.misuse(ctx);
         },
         "ASSERT")
         << c.name;
   }
}
#endif

} // namespace
