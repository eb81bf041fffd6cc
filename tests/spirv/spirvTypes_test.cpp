/*
 * Tests of the module builder's declarations: basic types, de-duplicated
 * constants, arrays, images, constant buffers and the other declarations.
 */
#include "tests/spirv/spirvTestUtil.h"

#include "public/svga3d_formats.h"

#include "tests/support/logCapture.h"

#include <bit>
#include <map>
#include <optional>
#include <set>

using namespace spirvtest;

namespace {

// Calls the module builder's declaration functions, decodes the words they put into the module's
// sections, and compares ids and operands. TestModule supplies the surrounding compute shader:
// Begin reserves types and opens the main function, the test adds its declarations, End writes the
// basic types and the entry point, and Finish joins the sections. Where a complete module results,
// the external validator judges it as well. The order matters: a constant needs its type reserved
// beforehand, and basic types get their instructions only when they are declared at the end.
class SpirvTypesTest : public PoolCheckedTest {};

/* The instruction that defines an id (result id in operand 1); empty when none. */
std::optional<Ins>
Definition(const std::vector<Ins> &list,
           uint32 id)
{
   // The match is on operand 1, which suits instructions that begin with a result type, such as
   // constants. A type declaration has its result id in operand 0, so searching a type section
   // could match a width or an element type by accident; callers pass the constant section.
   for (const Ins &i : list) {
      if (i.ops.size() >= 2 && i.ops[1] == id) {
         return i;
      }
   }
   return std::nullopt;
}


// Checks order and number of the declared types against what was reserved. Scalars come first
// because a vector names its component type, which has to be declared before it.
TEST_F(SpirvTypesTest, DeclareBasicTypesWritesScalarsThenVectorsOfReservedKinds)
{
   struct Case {
      const char *name;
      std::vector<uint32> reserved;   /* 64-bit kinds reserved beforehand */
      Bool declare64;
      std::vector<uint32> scalars;    /* OpTypeFloat/OpTypeInt widths in order, 0 for bool */
      // Three vectors for each component kind: float, int, uint and bool give 12, and each
      // reserved 64-bit kind adds 3. A reserved kind gets its vectors even when its scalar is left
      // to the caller, hence 15 vectors beside only four scalars in the second case.
      size_t vectors;
   } cases[] = {
      {"no 64-bit kinds", {}, FALSE, {0, 32, 32, 32}, 12},
      {"float64 reserved, written by the caller", {SPIRV_KIND_FLOAT64}, FALSE, {0, 32, 32, 32}, 15},
      {"both reserved and declared", {SPIRV_KIND_FLOAT64, SPIRV_KIND_UINT64}, TRUE,
       {0, 32, 32, 32, 64, 64}, 18},
      {"flag without reserved kinds", {}, TRUE, {0, 32, 32, 32}, 12},
   };
   for (const Case &c : cases) {
      // Begin is not called, so the section holds nothing but the output of DeclareBasicTypes and
      // the counts need no correction for the void and function types.
      TestModule t;
      for (uint32 k : c.reserved) {
         SpirvEmit_BasicTypeId(&t.m, k);
      }
      SpirvEmit_DeclareBasicTypes(&t.m, c.declare64);
      auto list = t.Section(SPIRV_SECTION_BASIC_TYPE);
      ASSERT_EQ(list.size(), c.scalars.size() + c.vectors) << c.name;
      for (size_t i = 0; i < c.scalars.size(); i++) {
         if (c.scalars[i] == 0) {
            EXPECT_EQ(list[i].op, (uint32)spv::OpTypeBool) << c.name;
         } else {
            // Operand 0 is the result id and operand 1 the width, for OpTypeFloat and OpTypeInt
            // alike, so one check covers both.
            EXPECT_EQ(list[i].ops[1], c.scalars[i]) << c.name << " scalar " << i;
         }
      }
      /* Vectors: float, int, uint, then the 64-bit kinds, then bool; 2, 3, 4 each. */
      std::vector<uint32> bases = {SPIRV_KIND_FLOAT32, SPIRV_KIND_INT32, SPIRV_KIND_UINT32};
      for (uint32 k : {SPIRV_KIND_FLOAT64, SPIRV_KIND_UINT64}) {
         // A non-zero slot means the kind was reserved. The flag alone reserves nothing, so the
         // last case expects no 64-bit vectors.
         if (t.ctx->basicTypeIds[k] != 0) {
            bases.push_back(k);
         }
      }
      bases.push_back(SPIRV_KIND_BOOL);
      size_t at = c.scalars.size();
      for (uint32 base : bases) {
         for (uint32 n = 2; n <= 4; n++, at++) {
            ASSERT_LT(at, list.size());
            EXPECT_EQ(list[at].op, (uint32)spv::OpTypeVector) << c.name;
            // Kinds are numbered so that the vector of n components is the scalar kind plus n - 1:
            // SPIRV_KIND_FLOAT32 + 3 is the vec4.
            EXPECT_EQ(list[at].ops[0], t.ctx->basicTypeIds[base + n - 1]) << c.name;
            EXPECT_EQ(list[at].ops[1], t.ctx->basicTypeIds[base]) << c.name;
            EXPECT_EQ(list[at].ops[2], n) << c.name;
         }
      }
   }
}


// Asking for a basic type only reserves its id, so other instructions can refer to it early. The
// section stays empty until DeclareBasicTypes runs.
TEST_F(SpirvTypesTest, BasicTypeIdsAreReservedOnceWithoutInstructions)
{
   TestModule t;
   uint32 vec4 = SpirvEmit_BasicTypeId(&t.m, SPIRV_KIND_VEC4);
   EXPECT_NE(vec4, 0u);
   EXPECT_EQ(SpirvEmit_BasicTypeId(&t.m, SPIRV_KIND_VEC4), vec4);
   EXPECT_NE(SpirvEmit_BasicTypeId(&t.m, SPIRV_KIND_IVEC4), vec4);
   EXPECT_EQ(t.m.sections[SPIRV_SECTION_BASIC_TYPE].size, 0u);
}


// Two constants are the same when kind and bit pattern agree, not when they compare equal as
// numbers. So 0.0 and -0.0 get two ids, and so do int 0 and uint 0.
TEST_F(SpirvTypesTest, ScalarConstantsAreDeduplicatedByKindAndBits)
{
   TestModule t;
   t.Begin();
   // Begin reserves the 32-bit kinds and bool only. The 64-bit kinds have to be reserved here
   // before a constant can use them, and their capabilities are needed for the module to validate.
   SpirvEmit_BasicTypeId(&t.m, SPIRV_KIND_FLOAT64);
   SpirvEmit_BasicTypeId(&t.m, SPIRV_KIND_UINT64);
   SpirvEmit_Capability(&t.m, spv::CapabilityFloat64);
   SpirvEmit_Capability(&t.m, spv::CapabilityInt64);

   /* Each row is asked twice; equal keys give one id, distinct keys distinct ids. */
   struct Row {
      const char *name;
      uint32 (*make)(SpirvModule *m);
   } rows[] = {
      {"float 0.0", [](SpirvModule *m) { return SpirvEmit_ConstantFloat(m, 0.0f); }},
      {"float -0.0", [](SpirvModule *m) { return SpirvEmit_ConstantFloat(m, -0.0f); }},
      {"float 1.0", [](SpirvModule *m) { return SpirvEmit_ConstantFloat(m, 1.0f); }},
      {"int 0", [](SpirvModule *m) { return SpirvEmit_ConstantInt32(m, 0); }},
      {"int -1", [](SpirvModule *m) { return SpirvEmit_ConstantInt32(m, -1); }},
      {"uint 0", [](SpirvModule *m) { return SpirvEmit_ConstantUint32(m, 0); }},
      {"uint 0xFFFFFFFF", [](SpirvModule *m) { return SpirvEmit_ConstantUint32(m, 0xFFFFFFFFu); }},
      {"double 0.0", [](SpirvModule *m) { return SpirvEmit_ConstantDouble(m, 0.0); }},
      {"double 1.0", [](SpirvModule *m) { return SpirvEmit_ConstantDouble(m, 1.0); }},
      /* 2^-1074: low word 1; 2^32: high word 1. Only both words tell them apart. */
      {"double denormal", [](SpirvModule *m) { return SpirvEmit_ConstantDouble(m, std::bit_cast<double>(1ull)); }},
      {"uint64 1", [](SpirvModule *m) { return SpirvEmit_ConstantUint64(m, 1); }},
      {"uint64 2^32", [](SpirvModule *m) { return SpirvEmit_ConstantUint64(m, 1ull << 32); }},
   };
   std::map<uint32, const char *> seen;
   for (const Row &r : rows) {
      uint32 id = r.make(&t.m);
      EXPECT_EQ(r.make(&t.m), id) << r.name;
      // The emplace fails when an earlier row already got this id, and the map then still holds
      // that row's name for the message.
      EXPECT_TRUE(seen.emplace(id, r.name).second) << r.name << " shares an id with " << seen[id];
   }
   // The general entry points have to find the constants made above instead of writing new ones.
   // The bits 0xFFFFFFFF with kind INT32 are the same key as -1.
   EXPECT_EQ(SpirvEmit_ConstantInt(&t.m, 0xFFFFFFFFu, SPIRV_KIND_INT32),
             SpirvEmit_ConstantInt32(&t.m, -1));
   EXPECT_EQ(SpirvEmit_ConstantInt(&t.m, 0, SPIRV_KIND_UINT32), SpirvEmit_ConstantUint32(&t.m, 0));
   EXPECT_EQ(SpirvEmit_ConstantZero(&t.m, SPIRV_KIND_FLOAT32), SpirvEmit_ConstantFloat(&t.m, 0.0f));
   EXPECT_EQ(SpirvEmit_ConstantZero(&t.m, SPIRV_KIND_FLOAT64), SpirvEmit_ConstantDouble(&t.m, 0.0));

   auto constants = t.Section(SPIRV_SECTION_CONSTANT);
   // One instruction per row shows that neither the repeated calls nor the general entry points
   // wrote anything more.
   EXPECT_EQ(CountOp(constants, spv::OpConstant), ARRAYSIZE(rows));
   std::optional<Ins> d = Definition(constants, SpirvEmit_ConstantDouble(&t.m, 1.0));
   ASSERT_TRUE(d);
   // The operands are the type, the result id, the low word and the high word. The double 1.0 has
   // the bits 0x3FF0000000000000, so the low word is 0 and the high word 0x3FF00000.
   ASSERT_EQ(d->ops.size(), 4u) << "64-bit constants carry two words, low first";
   EXPECT_EQ(d->ops[2], 0u);
   EXPECT_EQ(d->ops[3], 0x3FF00000u);
   // The flag makes End declare the 64-bit scalar types, which this module uses and has not
   // written itself.
   t.End({}, TRUE);
   Words w = t.Finish();
   EXPECT_SPIRV_VALID(w);
}


// A vector constant is a composite of scalar constants, and both levels are looked up before
// anything is written. The order in which ids are taken is checked too, so a change of evaluation
// order in the builder shows up here.
TEST_F(SpirvTypesTest, VectorConstantsShareTheirScalarComponents)
{
   TestModule t;
   t.Begin();
   uint32 ones = SpirvEmit_ConstantFloat4(&t.m, 1, 1, 1, 1);
   auto constants = t.Section(SPIRV_SECTION_CONSTANT);
   /* Only the int constants of the skeleton precede; one scalar, one composite. */
   EXPECT_EQ(CountOp(constants, spv::OpConstantComposite), 1u);
   // Counts the scalars of type float. The four equal components need a single OpConstant, which
   // the composite names four times.
   size_t floats = 0;
   for (const Ins &i : Filter(constants, spv::OpConstant)) {
      floats += i.ops[0] == t.ctx->basicTypeIds[SPIRV_KIND_FLOAT32];
   }
   EXPECT_EQ(floats, 1u);
   EXPECT_EQ(SpirvEmit_ConstantOne(&t.m, SPIRV_KIND_VEC4), ones);
   EXPECT_EQ(SpirvEmit_ConstantVector(&t.m, std::bit_cast<uint32>(1.0f), std::bit_cast<uint32>(1.0f),
                                      std::bit_cast<uint32>(1.0f), std::bit_cast<uint32>(1.0f),
                                      SPIRV_KIND_VEC4),
             ones);

   /* The composite-first forms take the composite's id before the components. */
   uint32 v = SpirvEmit_ConstantFloat4(&t.m, 5, 6, 7, 8);
   std::optional<Ins> vd = Definition(t.Section(SPIRV_SECTION_CONSTANT), v);
   ASSERT_TRUE(vd);
   // The composite takes v, then w = 8 takes v + 1, z = 7 takes v + 2, y = 6 takes v + 3 and x = 5
   // takes v + 4. Operand 2 is x and operand 5 is w. This works because none of the four values
   // was used before.
   EXPECT_EQ(vd->ops[2], v + 4) << "x is looked up last";
   EXPECT_EQ(vd->ops[5], v + 1) << "w is looked up first";
   /* ConstantVector takes the components first. */
   uint32 u = SpirvEmit_ConstantVector(&t.m, 100, 200, 0, 0, SPIRV_KIND_UINT32 + 1);
   std::optional<Ins> ud = Definition(t.Section(SPIRV_SECTION_CONSTANT), u);
   ASSERT_TRUE(ud);
   // Type, result id and two components: for a two-component kind the last two arguments are
   // ignored.
   ASSERT_EQ(ud->ops.size(), 4u);
   // With the components made first, their ids are lower than that of the composite, the reverse
   // of the Float4 form above.
   EXPECT_LT(ud->ops[2], u);
   EXPECT_LT(ud->ops[3], u);
   EXPECT_EQ(SpirvEmit_ConstantUint32(&t.m, 200), ud->ops[3]);

   /* Shared components and zero/one forms across kinds. */
   uint32 f2 = SpirvEmit_ConstantFloat2(&t.m, 6, 5);
   std::optional<Ins> f2d = Definition(t.Section(SPIRV_SECTION_CONSTANT), f2);
   // The vec2 (6, 5) reuses the scalars of the vec4 (5, 6, 7, 8): its first component is the
   // other's y and its second the other's x.
   EXPECT_EQ(f2d->ops[2], vd->ops[3]);
   EXPECT_EQ(f2d->ops[3], vd->ops[2]);
   EXPECT_NE(SpirvEmit_ConstantFloat3(&t.m, 5, 6, 7), v);
   EXPECT_EQ(SpirvEmit_ConstantOne(&t.m, SPIRV_KIND_IVEC4), SpirvEmit_ConstantInt4(&t.m, 1, 1, 1, 1));
   EXPECT_EQ(SpirvEmit_ConstantZero(&t.m, SPIRV_KIND_IVEC4),
             SpirvEmit_ConstantInt4(&t.m, 0, 0, 0, 0));
   // The bits are all zero in both, so only the kind in the key keeps the signed and the unsigned
   // vector apart.
   EXPECT_NE(SpirvEmit_ConstantZero(&t.m, SPIRV_KIND_IVEC4),
             SpirvEmit_ConstantZero(&t.m, SPIRV_KIND_UVEC4));
   EXPECT_EQ(SpirvEmit_ConstantOne(&t.m, SPIRV_KIND_UVEC4),
             SpirvEmit_ConstantVector(&t.m, 1, 1, 1, 1, SPIRV_KIND_UVEC4));
   // The vector kinds among the first twelve; 0, 4 and 8 are left out because they are the scalars
   // float, int and uint.
   for (uint32 kind : {1u, 2u, 3u, 5u, 6u, 7u, 9u, 10u, 11u}) {
      uint32 zero = SpirvEmit_ConstantZero(&t.m, kind);
      EXPECT_EQ(SpirvEmit_ConstantVector(&t.m, 0, 0, 0, 0, kind), zero) << kind;
      std::optional<Ins> zd = Definition(t.Section(SPIRV_SECTION_CONSTANT), zero);
      ASSERT_TRUE(zd);
      // Type and result id, then kind % 4 + 1 components. Kind 7 has 7 % 4 + 1 = 4 components,
      // which makes 6 operands.
      EXPECT_EQ(zd->ops.size(), 2u + kind % 4 + 1) << kind;
   }
   /* A bool vector is made of OpConstantTrue and OpConstantFalse. */
   SpirvEmit_BasicTypeId(&t.m, SPIRV_KIND_BOOL + 3);
   // Any non-zero pattern counts as true, so 7 and 1 become the same OpConstantTrue. The vector
   // reads false, true, true, false, which the next checks follow through operands 2 to 5.
   uint32 b = SpirvEmit_ConstantVector(&t.m, 0, 7, 1, 0, SPIRV_KIND_BOOL + 3);
   std::optional<Ins> bd = Definition(t.Section(SPIRV_SECTION_CONSTANT), b);
   ASSERT_TRUE(bd);
   EXPECT_EQ(bd->ops[2], bd->ops[5]);
   EXPECT_EQ(bd->ops[3], bd->ops[4]);
   EXPECT_NE(bd->ops[2], bd->ops[3]);
   EXPECT_EQ(CountOp(t.Section(SPIRV_SECTION_CONSTANT), spv::OpConstantTrue), 1u);
   EXPECT_EQ(CountOp(t.Section(SPIRV_SECTION_CONSTANT), spv::OpConstantFalse), 1u);
   t.End();
   Words w = t.Finish();
   EXPECT_SPIRV_VALID(w);
}


// Builds 64-bit vectors both from 64-bit values and from 32-bit patterns, and expects the two ways
// to meet at the same id.
TEST_F(SpirvTypesTest, SixtyFourBitVectorConstants)
{
   TestModule t;
   t.Begin();
   SpirvEmit_Capability(&t.m, spv::CapabilityFloat64);
   SpirvEmit_Capability(&t.m, spv::CapabilityInt64);
   // Reserves the kinds from FLOAT64 up to the one before BOOL, scalars and vectors, since the
   // constants below need both a vector type and its component type.
   for (uint32 kind = SPIRV_KIND_FLOAT64; kind < SPIRV_KIND_BOOL; kind++) {
      SpirvEmit_BasicTypeId(&t.m, kind);
   }
   uint32 d2 = SpirvEmit_ConstantDouble2(&t.m, 1.0, 1.0);
   EXPECT_EQ(SpirvEmit_ConstantOne(&t.m, SPIRV_KIND_DVEC2), d2);
   EXPECT_EQ(SpirvEmit_ConstantZero(&t.m, SPIRV_KIND_DVEC2), SpirvEmit_ConstantDouble2(&t.m, 0, 0));
   /* From 32-bit patterns: a float widened to double, a uint zero-extended. */
   EXPECT_EQ(SpirvEmit_ConstantVector(&t.m, std::bit_cast<uint32>(1.0f), std::bit_cast<uint32>(1.0f),
                                      0, 0, SPIRV_KIND_DVEC2),
             d2);
   uint32 u2 = SpirvEmit_ConstantUint64x2(&t.m, 3, 4);
   EXPECT_EQ(SpirvEmit_ConstantVector(&t.m, 3, 4, 0, 0, SPIRV_KIND_U64VEC2), u2);
   // The vector (2.0, 0.0, 0.0, -1.0) given as float bits. The plain 0 arguments are the bits of
   // 0.0f, so they widen to the double 0.0.
   uint32 d4 = SpirvEmit_ConstantVector(&t.m, std::bit_cast<uint32>(2.0f), 0, 0,
                                        std::bit_cast<uint32>(-1.0f), SPIRV_KIND_DVEC2 + 2);
   EXPECT_EQ(SpirvEmit_ConstantVector(&t.m, std::bit_cast<uint32>(2.0f), 0, 0,
                                      std::bit_cast<uint32>(-1.0f), SPIRV_KIND_DVEC2 + 2),
             d4);
   std::optional<Ins> dd = Definition(t.Section(SPIRV_SECTION_CONSTANT), d4);
   ASSERT_TRUE(dd);
   // Operand 5 is the w component. It has to be the double -1.0 after widening, not the float's
   // bits placed in a 64-bit constant.
   EXPECT_EQ(dd->ops[5], SpirvEmit_ConstantDouble(&t.m, -1.0));
   /*
    * Without the flag the 64-bit scalar types are the caller's to write (as
    * the translator does, ahead of the others); write them the same way.
    */
   t.End();
   EXPECT_EQ(CountOp(t.Section(SPIRV_SECTION_BASIC_TYPE), spv::OpTypeFloat), 1u)
      << "no OpTypeFloat 64 without the flag";
   SpirvDynBuf &types = t.m.sections[SPIRV_SECTION_BASIC_TYPE];
   // Two raw instructions, seven words in all. The header word holds the length in its upper half:
   // 3 words for OpTypeFloat, 4 for OpTypeInt, whose last word 0 means unsigned.
   const uint32 scalars[] = {3u << 16 | spv::OpTypeFloat, t.ctx->basicTypeIds[SPIRV_KIND_FLOAT64], 64,
                             4u << 16 | spv::OpTypeInt, t.ctx->basicTypeIds[SPIRV_KIND_UINT64], 64, 0};
   // The scalars have to go to the very front, because the vector types already in the section
   // refer to them. The data pointer is read again for the copy, after the gap has been made.
   ASSERT_TRUE(SpirvDynBuf_InsertGap(&types, 0, sizeof scalars));
   memcpy(types.data, scalars, sizeof scalars);
   Words w = t.Finish();
   EXPECT_SPIRV_VALID(w);
}


// Writes the closing part of the module by hand with the 64-bit flag set, so that
// DeclareBasicTypes alone supplies the 64-bit scalar types.
TEST_F(SpirvTypesTest, SixtyFourBitScalarsDeclaredByTheFlagMakeAValidModule)
{
   TestModule t;
   t.Begin();
   SpirvEmit_Capability(&t.m, spv::CapabilityFloat64);
   SpirvEmit_Capability(&t.m, spv::CapabilityInt64);
   SpirvEmit_BasicTypeId(&t.m, SPIRV_KIND_FLOAT64);
   SpirvEmit_BasicTypeId(&t.m, SPIRV_KIND_UINT64);
   SpirvEmit_BasicTypeId(&t.m, SPIRV_KIND_DVEC2);
   SpirvEmit_BasicTypeId(&t.m, SPIRV_KIND_U64VEC2);
   SpirvEmit_ConstantDouble2(&t.m, 0.5, -2.0);
   // 1 << 40 does not fit in 32 bits: its low word is 0 and its high word 256, so both words have
   // to reach the module.
   SpirvEmit_ConstantUint64x2(&t.m, 1ull << 40, 7);
   SpirvEmit_Terminator(&t.m, spv::OpReturn);
   SpirvEmit_WriteInstruction(&t.m, SPIRV_SECTION_FUNCTION, spv::OpFunctionEnd, 0);
   SpirvEmit_DeclareBasicTypes(&t.m, TRUE);
   SpirvEmit_EntryPoint(&t.m, spv::ExecutionModelGLCompute, 0, NULL);
   // The call returns a pointer to the operand words, which the caller fills in: the entry
   // function, the mode, then a local size of 1 by 1 by 1.
   uint32 *ops = SpirvEmit_WriteInstruction(&t.m, SPIRV_SECTION_EXECUTION_MODE,
                                            spv::OpExecutionMode, 5);
   ops[0] = t.ctx->entryFunctionId;
   ops[1] = spv::ExecutionModeLocalSize;
   ops[2] = ops[3] = ops[4] = 1;
   Words w = t.Finish();
   // One 32-bit and one 64-bit float type. A third would be a duplicate declaration, which SPIR-V
   // does not allow for such types.
   EXPECT_EQ(CountOp(DecodeModule(w), spv::OpTypeFloat), 2u);
   EXPECT_SPIRV_VALID(w);
}


// The key of an array is its element type, stride, length, outer length and storage class. Each
// variant below changes one of these and must give a new array type.
TEST_F(SpirvTypesTest, ArraysAreDeduplicatedOnTheirFiveInputs)
{
   TestModule t;
   t.Begin();
   uint32 vec4 = t.ctx->basicTypeIds[SPIRV_KIND_VEC4];
   uint32 f32 = t.ctx->basicTypeIds[SPIRV_KIND_FLOAT32];
   const uint32 kPrivate = spv::StorageClassPrivate;
   const uint32 kUniform = spv::StorageClassUniform;

   SpirvArrayRecord a = SpirvEmit_TypeArrayRecord(&t.m, vec4, 16, 8, 0, kPrivate);
   SpirvArrayRecord again = SpirvEmit_TypeArrayRecord(&t.m, vec4, 16, 8, 0, kPrivate);
   // Comparing the whole records shows that the second request returned the stored record, with
   // every id the same.
   EXPECT_EQ(memcmp(&a, &again, sizeof a), 0);
   // TypeArray is the short form that returns only the pointer type, which is what a variable
   // declaration needs.
   EXPECT_EQ(SpirvEmit_TypeArray(&t.m, vec4, 16, 8, 0, kPrivate), a.pointerTypeId);
   EXPECT_NE(a.pointerTypeId, a.arrayTypeId);
   EXPECT_EQ(a.storageClass, kPrivate);

   struct Variant {
      const char *name;
      uint32 element, stride, length, outer, storage;
   } variants[] = {
      {"other element", f32, 16, 8, 0, kPrivate},
      {"other stride", vec4, 0, 8, 0, kPrivate},
      {"other length", vec4, 16, 9, 0, kPrivate},
      {"two-dimensional", vec4, 16, 8, 3, kPrivate},
      {"other storage", vec4, 16, 8, 0, spv::StorageClassFunction},
      {"uniform", vec4, 16, 8, 0, kUniform},
   };
   // Starts with the base array, so a variant that wrongly reuses it fails as well as one that
   // matches another variant.
   std::set<uint32> types = {a.arrayTypeId};
   for (const Variant &v : variants) {
      SpirvArrayRecord r = SpirvEmit_TypeArrayRecord(&t.m, v.element, v.stride, v.length, v.outer,
                                                     v.storage);
      /* The storage class is part of the key: even the same shape is a new array. */
      EXPECT_TRUE(types.insert(r.arrayTypeId).second) << v.name;
      EXPECT_EQ(r.elementTypeId, v.element) << v.name;
   }
   SpirvArrayRecord uniform = SpirvEmit_TypeArrayRecord(&t.m, vec4, 16, 8, 0, kUniform);
   // For uniform and push constant storage no pointer to the bare array is made, and the pointer
   // field repeats the array's id. Code that needs a pointer there has to take one to the
   // enclosing struct.
   EXPECT_EQ(uniform.pointerTypeId, uniform.arrayTypeId) << "a block wraps a uniform array";
   SpirvArrayRecord pc = SpirvEmit_TypeArrayRecord(&t.m, vec4, 16, 4, 0, spv::StorageClassPushConstant);
   EXPECT_EQ(pc.pointerTypeId, pc.arrayTypeId);

   /* The two-dimensional array: an array of the inner array, stride on the inner. */
   SpirvArrayRecord two = SpirvEmit_TypeArrayRecord(&t.m, vec4, 16, 8, 3, kPrivate);
   auto typeList = t.Section(SPIRV_SECTION_TYPE);
   std::optional<Ins> outer;
   // The operands of OpTypeArray are its own id, the element type and the id of a length constant.
   // For the two-dimensional array the element type is the inner array.
   for (const Ins &i : Filter(typeList, spv::OpTypeArray)) {
      if (i.ops[0] == two.arrayTypeId) {
         outer = i;
      }
   }
   ASSERT_TRUE(outer);
   // The length is the id of an int constant, not a literal, so it is compared with the id that
   // the builder gives for 3.
   EXPECT_EQ(outer->ops[2], SpirvEmit_ConstantInt32(&t.m, 3));
   uint32 inner = outer->ops[1];
   size_t strides = 0;
   for (const Ins &d : Filter(t.Section(SPIRV_SECTION_DECORATION), spv::OpDecorate)) {
      // Each stride decoration present must be 16. The variant with stride 0 is in the module too,
      // so a stride of 0 has to mean that no decoration is written.
      if (d.ops[1] == spv::DecorationArrayStride) {
         EXPECT_EQ(d.ops[2], 16u);
         EXPECT_NE(d.ops[0], two.arrayTypeId);
         strides += d.ops[0] == inner;
      }
   }
   // Exactly one decoration for the inner array: the repeated requests above must not decorate it
   // again.
   EXPECT_EQ(strides, 1u);

   /* A constant array goes to its own section, typed by a stride-16 array. */
   uint32 elems[3] = {SpirvEmit_ConstantFloat4(&t.m, 1, 2, 3, 4), SpirvEmit_ConstantFloat4(&t.m, 0, 0, 0, 0),
                      SpirvEmit_ConstantFloat4(&t.m, 1, 2, 3, 4)};
   // The first and third elements are equal, so they are one id listed twice. The table itself has
   // to keep all three entries in order.
   uint32 table = SpirvEmit_ConstantArray(&t.m, vec4, kPrivate, 3, elems);
   auto arrays = t.Section(SPIRV_SECTION_CONSTANT_ARRAY);
   ASSERT_EQ(arrays.size(), 1u);
   EXPECT_EQ(arrays[0].ops[1], table);
   // Asking for the same shape again returns the type the table used, which shows that its array
   // went through the same de-duplication.
   EXPECT_EQ(arrays[0].ops[0], SpirvEmit_TypeArrayRecord(&t.m, vec4, 16, 3, 0, kPrivate).arrayTypeId);
   EXPECT_EQ(std::vector<uint32>(arrays[0].ops.begin() + 2, arrays[0].ops.end()),
             std::vector<uint32>(elems, elems + 3));

   /* Use it: a private variable initialised by the table. */
   uint32 var = SpirvShaderContext_NewId(t.ctx);
   // The variable goes into the constant array section so that it follows the table it names as
   // its initializer; an id has to be defined before such a use.
   SpirvEmit_Instruction4(&t.m, SPIRV_SECTION_CONSTANT_ARRAY, spv::OpVariable,
                          SpirvEmit_TypeArray(&t.m, vec4, 16, 3, 0, kPrivate), var, kPrivate, table);
   t.End();
   Words w = t.Finish();
   EXPECT_SPIRV_VALID(w);
}


// Declaring an image returns an index into the module's resources, not an id. The ids of the image
// type, the pointer types and the sampled image type are read from the resource record.
TEST_F(SpirvTypesTest, ImageResources)
{
   TestModule t;
   t.Begin();
   SpirvEmit_Capability(&t.m, spv::CapabilityStorageImageExtendedFormats);
   const uint32 f32 = SPIRV_KIND_FLOAT32;
   uint32 storage = SpirvEmit_DeclareImageResource(&t.m, spv::Dim2D, spv::ImageFormatRgba8, FALSE,
                                                   f32, FALSE, FALSE);
   EXPECT_EQ(SpirvEmit_DeclareImageResource(&t.m, spv::Dim2D, spv::ImageFormatRgba8, FALSE, f32,
                                            FALSE, FALSE),
             storage);
   // Same shape and format, but sampled: this has to be a separate resource, since the Sampled
   // operand of the image type differs.
   uint32 sampled = SpirvEmit_DeclareImageResource(&t.m, spv::Dim2D, spv::ImageFormatRgba8, FALSE,
                                                   f32, FALSE, TRUE);
   EXPECT_NE(sampled, storage);
   const SpirvImageResource *s = SpirvEmit_GetImageResource(&t.m, storage);
   const SpirvImageResource *r = SpirvEmit_GetImageResource(&t.m, sampled);
   // A storage image has no combined image and sampler type, and zero ids mark that. A caller has
   // to check for 0 before using these fields.
   EXPECT_EQ(s->sampledImageTypeId, 0u);
   EXPECT_EQ(s->pointerToSampledImageId, 0u);
   EXPECT_NE(r->sampledImageTypeId, 0u);
   EXPECT_NE(r->pointerToSampledImageId, 0u);
   EXPECT_EQ(SpirvEmit_FindResourceIndex(&t.m, r->imageTypeId), sampled);
   // The search goes from image type id to index and gives 255 when no resource has that type, so
   // 255 is not a usable index.
   EXPECT_EQ(SpirvEmit_FindResourceIndex(&t.m, 12345), 255u);

   auto types = t.Section(SPIRV_SECTION_TYPE);
   auto images = Filter(types, spv::OpTypeImage);
   ASSERT_EQ(images.size(), 2u);
   /* sampled type, dimension, depth 2, arrayed, multisampled, sampled 1/2, format */
   EXPECT_EQ(std::vector<uint32>(images[0].ops.begin() + 1, images[0].ops.end()),
             (std::vector<uint32>{t.ctx->basicTypeIds[f32], spv::Dim2D, 2, 0, 0, 2, spv::ImageFormatRgba8}));
   // Operand 6 is Sampled: 2 for the storage image above, 1 for an image used with a sampler.
   EXPECT_EQ(images[1].ops[6], 1u);
   auto sis = Filter(types, spv::OpTypeSampledImage);
   ASSERT_EQ(sis.size(), 1u);
   EXPECT_EQ(sis[0].ops[1], r->imageTypeId);
   // The list was decoded before any variable was added, so it contains just the pointer types
   // that the declarations made.
   for (const Ins &p : Filter(types, spv::OpTypePointer)) {
      EXPECT_EQ(p.ops[1], (uint32)spv::StorageClassUniformConstant);
   }

   /* Variables of the storage and sampled images, loaded in the body. */
   uint32 storageVar = SpirvShaderContext_NewId(t.ctx);
   uint32 sampledVar = SpirvShaderContext_NewId(t.ctx);
   // The variables join the type section behind the pointer types they use. The storage image is
   // reached through the plain image pointer, the other through the pointer to the combined type.
   SpirvEmit_Instruction3(&t.m, SPIRV_SECTION_TYPE, spv::OpVariable, s->pointerToImageId, storageVar,
                          spv::StorageClassUniformConstant);
   SpirvEmit_Instruction3(&t.m, SPIRV_SECTION_TYPE, spv::OpVariable, r->pointerToSampledImageId,
                          sampledVar, spv::StorageClassUniformConstant);
   uint32 v = 0;
   for (uint32 var : {storageVar, sampledVar}) {
      SpirvEmit_Decorate(&t.m, var, spv::DecorationDescriptorSet, 0);
      // The two variables share set 0 and take bindings 0 and 1 in the order of the loop.
      SpirvEmit_Decorate(&t.m, var, spv::DecorationBinding, v++);
   }
   SpirvEmit_Instruction3(&t.m, SPIRV_SECTION_FUNCTION, spv::OpLoad, s->imageTypeId,
                          SpirvShaderContext_NewId(t.ctx), storageVar);
   SpirvEmit_Instruction3(&t.m, SPIRV_SECTION_FUNCTION, spv::OpLoad, r->sampledImageTypeId,
                          SpirvShaderContext_NewId(t.ctx), sampledVar);
   t.End();
   Words w = t.Finish();
   EXPECT_SPIRV_VALID(w);
}


// Some image shapes need a capability of their own, and a different one for storage than for
// sampled use. Declaring the image has to request it, without the caller's help.
TEST_F(SpirvTypesTest, ImageShapesRequestTheirCapabilities)
{
   struct Case {
      const char *name;
      uint32 dim;
      Bool arrayed, sampled;
      uint32 capability;   /* 0: none */
      // Buffer images get no combined type even when they are sampled, since they are read by
      // texel without a sampler.
      bool sampledImage;
   } cases[] = {
      {"storage cube array", spv::DimCube, TRUE, FALSE, spv::CapabilityImageCubeArray, false},
      {"sampled cube array", spv::DimCube, TRUE, TRUE, spv::CapabilitySampledCubeArray, true},
      {"storage buffer", spv::DimBuffer, FALSE, FALSE, spv::CapabilityImageBuffer, false},
      {"sampled buffer", spv::DimBuffer, FALSE, TRUE, spv::CapabilitySampledBuffer, false},
      {"sampled cube", spv::DimCube, FALSE, TRUE, 0, true},
      {"sampled 2D array", spv::Dim2D, TRUE, TRUE, 0, true},
   };
   for (const Case &c : cases) {
      TestModule t;
      t.Begin();
      // A sampled image leaves its format unknown, while a storage image names one; both forms
      // have to validate.
      uint32 format = c.sampled ? spv::ImageFormatUnknown : spv::ImageFormatR32f;
      uint32 index = SpirvEmit_DeclareImageResource(&t.m, c.dim, format, c.arrayed,
                                                    SPIRV_KIND_FLOAT32, FALSE, c.sampled);
      auto caps = t.Section(SPIRV_SECTION_CAPABILITY);
      // Begin has already written the Shader capability. One more is expected when the shape needs
      // it, and it has to be the last in the section.
      EXPECT_EQ(caps.size(), c.capability != 0 ? 2u : 1u) << c.name;
      if (c.capability != 0) {
         EXPECT_EQ(caps.back().ops[0], c.capability) << c.name;
      }
      const SpirvImageResource *r = SpirvEmit_GetImageResource(&t.m, index);
      EXPECT_EQ(r->sampledImageTypeId != 0, c.sampledImage) << c.name;
      uint32 var = SpirvShaderContext_NewId(t.ctx);
      // The variable points to the combined type where there is one and to the plain image
      // otherwise, in line with the resource record checked above.
      SpirvEmit_Instruction3(&t.m, SPIRV_SECTION_TYPE, spv::OpVariable,
                             c.sampledImage ? r->pointerToSampledImageId : r->pointerToImageId, var,
                             spv::StorageClassUniformConstant);
      SpirvEmit_Decorate(&t.m, var, spv::DecorationDescriptorSet, 0);
      SpirvEmit_Decorate(&t.m, var, spv::DecorationBinding, 0);
      t.End();
      Words w = t.Finish();
      EXPECT_SPIRV_VALID(w);
   }
}


// A table of the surface formats with a storage image format, followed by the A8 case, a
// substituted format and one that is refused.
TEST_F(SpirvTypesTest, SurfaceFormatsMapToStorageImageFormats)
{
   const struct {
      uint32 surface;
      uint32 format;
   } rows[] = {
      {SVGA3D_BUFFER, spv::ImageFormatR32ui},
      {SVGA3D_R32G32B32A32_UINT, spv::ImageFormatRgba32ui},
      {SVGA3D_R32G32B32A32_SINT, spv::ImageFormatRgba32i},
      {SVGA3D_R16G16B16A16_UINT, spv::ImageFormatRgba16ui},
      {SVGA3D_R16G16B16A16_SNORM, spv::ImageFormatRgba16Snorm},
      {SVGA3D_R16G16B16A16_SINT, spv::ImageFormatRgba16i},
      {SVGA3D_R32G32_UINT, spv::ImageFormatRg32ui},
      {SVGA3D_R32G32_SINT, spv::ImageFormatRg32i},
      {SVGA3D_R10G10B10A2_UINT, spv::ImageFormatRgb10a2ui},
      {SVGA3D_R11G11B10_FLOAT, spv::ImageFormatR11fG11fB10f},
      {SVGA3D_R8G8B8A8_UNORM, spv::ImageFormatRgba8},
      {SVGA3D_R8G8B8A8_UINT, spv::ImageFormatRgba8ui},
      {SVGA3D_R8G8B8A8_SINT, spv::ImageFormatRgba8i},
      {SVGA3D_R16G16_UINT, spv::ImageFormatRg16ui},
      {SVGA3D_R16G16_SINT, spv::ImageFormatRg16i},
      {SVGA3D_R32_TYPELESS, spv::ImageFormatR32ui},
      {SVGA3D_R32_UINT, spv::ImageFormatR32ui},
      {SVGA3D_R32_SINT, spv::ImageFormatR32i},
      {SVGA3D_R8G8_UNORM, spv::ImageFormatRg8},
      {SVGA3D_R8G8_UINT, spv::ImageFormatRg8ui},
      {SVGA3D_R8G8_SINT, spv::ImageFormatRg8i},
      {SVGA3D_R16_UNORM, spv::ImageFormatR16},
      {SVGA3D_R16_UINT, spv::ImageFormatR16ui},
      {SVGA3D_R16_SNORM, spv::ImageFormatR16Snorm},
      {SVGA3D_R16_SINT, spv::ImageFormatR16i},
      {SVGA3D_R8_UNORM, spv::ImageFormatR8},
      {SVGA3D_R8_UINT, spv::ImageFormatR8ui},
      {SVGA3D_R8_SNORM, spv::ImageFormatR8Snorm},
      {SVGA3D_R8_SINT, spv::ImageFormatR8i},
      {SVGA3D_R32G32B32A32_FLOAT, spv::ImageFormatRgba32f},
      {SVGA3D_R16G16B16A16_FLOAT, spv::ImageFormatRgba16f},
      {SVGA3D_R16G16B16A16_UNORM, spv::ImageFormatRgba16},
      {SVGA3D_R32G32_FLOAT, spv::ImageFormatRg32f},
      {SVGA3D_R10G10B10A2_UNORM, spv::ImageFormatRgb10A2},
      {SVGA3D_R8G8B8A8_SNORM, spv::ImageFormatRgba8Snorm},
      {SVGA3D_R16G16_FLOAT, spv::ImageFormatRg16f},
      {SVGA3D_R16G16_UNORM, spv::ImageFormatRg16},
      {SVGA3D_R16G16_SNORM, spv::ImageFormatRg16Snorm},
      {SVGA3D_R32_FLOAT, spv::ImageFormatR32f},
      {SVGA3D_R8G8_SNORM, spv::ImageFormatRg8Snorm},
      {SVGA3D_R16_FLOAT, spv::ImageFormatR16f},
   };
   for (const auto &r : rows) {
      // The second argument must change nothing for these formats. It matters for A8_UNORM alone
      // among those checked here, which becomes Rgba8 with the flag and R8 without it.
      for (Bool a8 : {FALSE, TRUE}) {
         EXPECT_EQ(SpirvEmit_SurfaceFormatToImageFormat(r.surface, a8), r.format) << r.surface;
      }
   }
   EXPECT_EQ(SpirvEmit_SurfaceFormatToImageFormat(SVGA3D_A8_UNORM, TRUE), (uint32)spv::ImageFormatRgba8);
   EXPECT_EQ(SpirvEmit_SurfaceFormatToImageFormat(SVGA3D_A8_UNORM, FALSE), (uint32)spv::ImageFormatR8);

   // Capture starts just before the first use of the B8G8R8A8 format, which is not in the table
   // above, so its one-time message falls inside the captured text.
   LogCapture log;
   // The blue-first format is mapped to Rgba8, which has red first, and the log notes it. Two
   // calls are made to show that the note appears once.
   EXPECT_EQ(SpirvEmit_SurfaceFormatToImageFormat(SVGA3D_B8G8R8A8_UNORM, FALSE),
             (uint32)spv::ImageFormatRgba8);
   EXPECT_EQ(SpirvEmit_SurfaceFormatToImageFormat(SVGA3D_B8G8R8A8_UNORM, FALSE),
             (uint32)spv::ImageFormatRgba8);
   std::string text = log.Text();
   size_t at = text.find("NOT_TESTED ");
   ASSERT_NE(at, std::string::npos);
   EXPECT_EQ(text.find("NOT_TESTED ", at + 1), std::string::npos) << "logged once";

   // The sRGB variant has no mapping at all and ends the program instead of falling back to a
   // similar format.
   EXPECT_DEATH(SpirvEmit_SurfaceFormatToImageFormat(SVGA3D_B8G8R8A8_UNORM_SRGB, FALSE),
                "NOT_REACHED");
}


// A constant buffer is a struct with one member, an array of 16-byte elements, behind a uniform
// variable. The test follows its ids from the declaration to the decorations and to a load in the
// shader body.
TEST_F(SpirvTypesTest, ConstantBufferIsAUniformBlockOfVec4s)
{
   TestModule t;
   t.Begin();
   uint32 vec4 = t.ctx->basicTypeIds[SPIRV_KIND_VEC4];
   uint32 elementPointer = SpirvEmit_TypePointer(&t.m, vec4, spv::StorageClassUniform);
   int owner = 0;
   SpirvConstantBuffer cb;
   // The last three arguments are the length, the descriptor set and the binding: 12 elements in
   // set 0 at binding 3.
   SpirvEmit_DeclareConstantBuffer(&t.m, &cb, &owner, SPIRV_KIND_VEC4, elementPointer, 12, 0, 3);
   EXPECT_EQ(cb.elementTypeId, vec4);
   EXPECT_EQ(cb.elementPointerTypeId, elementPointer);
   EXPECT_EQ(cb.length, 12u);
   // The id of int 0 is kept in the record because each access first has to select member 0 of the
   // block.
   EXPECT_EQ(cb.zeroId, SpirvEmit_ConstantInt32(&t.m, 0));
   EXPECT_EQ(cb.arrayTypeId, SpirvEmit_TypeArrayRecord(&t.m, vec4, 16, 12, 0,
                                                       spv::StorageClassUniform).arrayTypeId);

   /* A second buffer of the same shape gets its own block and variable. */
   SpirvConstantBuffer cb2;
   SpirvEmit_DeclareConstantBuffer(&t.m, &cb2, &owner, SPIRV_KIND_VEC4, elementPointer, 12, 0, 4);
   // The array type is shared through de-duplication, but struct and variable are new for each
   // buffer, because set and binding belong to the variable.
   EXPECT_EQ(cb2.arrayTypeId, cb.arrayTypeId);
   EXPECT_NE(cb2.structTypeId, cb.structTypeId);
   EXPECT_NE(cb2.variableId, cb.variableId);

   /* Decorations: offset 0, block, set and binding. */
   std::map<std::pair<uint32, uint32>, uint32> deco;
   // Maps target id and decoration to the first literal. A decoration without a literal, such as
   // Block, is stored as 0.
   for (const Ins &d : Filter(t.Section(SPIRV_SECTION_DECORATION), spv::OpDecorate)) {
      deco[{d.ops[0], d.ops[1]}] = d.ops.size() > 2 ? d.ops[2] : 0;
   }
   // Block carries no value, so its presence is tested by count; reading it through the map would
   // give 0 either way.
   EXPECT_TRUE(deco.count({cb.structTypeId, spv::DecorationBlock}));
   auto decoration = [&](uint32 id, uint32 d) { return deco[std::make_pair(id, d)]; };
   EXPECT_EQ(decoration(cb.variableId, spv::DecorationDescriptorSet), 0u);
   EXPECT_EQ(decoration(cb.variableId, spv::DecorationBinding), 3u);
   EXPECT_EQ(decoration(cb2.variableId, spv::DecorationBinding), 4u);
   EXPECT_EQ(decoration(cb.arrayTypeId, spv::DecorationArrayStride), 16u);
   auto members = Filter(t.Section(SPIRV_SECTION_DECORATION), spv::OpMemberDecorate);
   // One member offset for each of the two structs. The entry reads: struct id, member 0, Offset,
   // 0.
   ASSERT_EQ(members.size(), 2u);
   EXPECT_EQ(members[0].ops, (std::vector<uint32>{cb.structTypeId, 0, spv::DecorationOffset, 0}));

   /* An ivec4 buffer, and a load of element 5 of the first one. */
   uint32 ivec4Pointer = SpirvEmit_TypePointer(&t.m, t.ctx->basicTypeIds[SPIRV_KIND_IVEC4],
                                               spv::StorageClassUniform);
   SpirvConstantBuffer icb;
   SpirvEmit_DeclareConstantBuffer(&t.m, &icb, &owner, SPIRV_KIND_IVEC4, ivec4Pointer, 2, 1, 0);
   uint32 chain = SpirvShaderContext_NewId(t.ctx);
   // The access chain goes from the variable to member 0 and then to element 5. The operand
   // pointer refers to the function section; the constant for 5 is written to a different section
   // while it is in use.
   uint32 *ops = SpirvEmit_WriteInstruction(&t.m, SPIRV_SECTION_FUNCTION, spv::OpAccessChain, 5);
   ops[0] = elementPointer;
   ops[1] = chain;
   ops[2] = cb.variableId;
   ops[3] = cb.zeroId;
   ops[4] = SpirvEmit_ConstantInt32(&t.m, 5);
   SpirvEmit_Instruction3(&t.m, SPIRV_SECTION_FUNCTION, spv::OpLoad, vec4,
                          SpirvShaderContext_NewId(t.ctx), chain);
   t.End();
   Words w = t.Finish();
   EXPECT_SPIRV_VALID(w);
}


// Puts the remaining declarations into one module, so that the validator also checks their
// relative order across sections.
TEST_F(SpirvTypesTest, EntryPointStructsExtensionsImportsAndCapabilities)
{
   TestModule t;
   t.Begin();
   /* Input built-in of a compute shader, in the interface list. */
   uint32 uvec3 = t.ctx->basicTypeIds[SPIRV_KIND_UINT32 + 2];
   uint32 inputPointer = SpirvEmit_TypePointer(&t.m, uvec3, spv::StorageClassInput);
   uint32 gid = SpirvShaderContext_NewId(t.ctx);
   // An input variable has to be listed in the entry point's interface, which is why its id is
   // kept and passed to End.
   SpirvEmit_Instruction3(&t.m, SPIRV_SECTION_TYPE, spv::OpVariable, inputPointer, gid,
                          spv::StorageClassInput);
   SpirvEmit_Decorate(&t.m, gid, spv::DecorationBuiltIn, spv::BuiltInGlobalInvocationId);


   SpirvEmit_Extension(&t.m, "SPV_KHR_storage_buffer_storage_class");
   uint32 glsl = SpirvEmit_ExtInstImport(&t.m, "GLSL.std.450", FALSE);
   // The last argument sends the import to a section of its own, apart from the standard one, so
   // that Finish can treat private imports separately.
   uint32 priv = SpirvEmit_ExtInstImport(&t.m, "ZNT.001", TRUE);
   EXPECT_NE(glsl, priv);
   EXPECT_EQ(t.Section(SPIRV_SECTION_IMPORT).size(), 1u);
   EXPECT_EQ(t.Section(SPIRV_SECTION_PRIVATE_IMPORT).size(), 1u);
   EXPECT_STREQ((const char *)&t.Section(SPIRV_SECTION_EXTENSION)[0].ops[0],
                "SPV_KHR_storage_buffer_storage_class");

   /* Without id records every capability request is written. */
   SpirvEmit_Capability(&t.m, spv::CapabilityShader);
   // Begin wrote Shader once and this call writes it again, which gives two. Only a context with
   // id records keeps track of what was requested.
   EXPECT_EQ(CountOp(t.Section(SPIRV_SECTION_CAPABILITY), spv::OpCapability), 2u);

   /* A use of GLSL.std.450 in the body. */
   uint32 f = t.ctx->basicTypeIds[SPIRV_KIND_FLOAT32];
   // The operands are the result type, the result id, the import's id, the instruction number in
   // that set and its argument.
   uint32 *ops = SpirvEmit_WriteInstruction(&t.m, SPIRV_SECTION_FUNCTION, spv::OpExtInst, 5);
   ops[0] = f;
   ops[1] = SpirvShaderContext_NewId(t.ctx);
   ops[2] = glsl;
   ops[3] = 4; /* FAbs */
   ops[4] = SpirvEmit_ConstantFloat(&t.m, -2.0f);
   t.End({gid});

   /* A struct placed among the basic types, after the vectors it uses. */
   const uint32 members[] = {t.ctx->basicTypeIds[SPIRV_KIND_VEC4], t.ctx->basicTypeIds[SPIRV_KIND_UINT32]};
   // This runs after End because the vectors are declared there. The struct is appended to the
   // basic types and so follows the vec4 and uint it names.
   uint32 st = SpirvEmit_TypeStruct(&t.m, SPIRV_SECTION_BASIC_TYPE, 2, members);
   uint32 st2 = SpirvEmit_TypeStruct(&t.m, SPIRV_SECTION_TYPE, 2, members);
   // The two requests have equal members, yet each writes its own struct, since structs can carry
   // different decorations.
   EXPECT_NE(st, st2) << "structs are not de-duplicated";
   auto structs = Filter(t.Section(SPIRV_SECTION_BASIC_TYPE), spv::OpTypeStruct);
   ASSERT_EQ(structs.size(), 1u);
   EXPECT_EQ(structs[0].ops, (std::vector<uint32>{st, members[0], members[1]}));

   auto ep = t.Section(SPIRV_SECTION_ENTRY_POINT);
   ASSERT_EQ(ep.size(), 1u);
   EXPECT_EQ(ep[0].ops[0], (uint32)spv::ExecutionModelGLCompute);
   EXPECT_EQ(ep[0].ops[1], t.ctx->entryFunctionId);
   // The name takes two words, four letters and then the terminating zero padded to a full word.
   // The interface ids follow, so the last operand is gid.
   EXPECT_STREQ((const char *)&ep[0].ops[2], "main");
   EXPECT_EQ(ep[0].ops.back(), gid);
   Words w = t.Finish();
   EXPECT_SPIRV_VALID(w);
}


// With id records the context remembers requested capabilities, so repeated requests write
// nothing, whether they come from the caller or from an image declaration.
TEST_F(SpirvTypesTest, CapabilitiesAreWrittenOnceWithIdRecords)
{
   // Begin is left out, so the section starts empty and the expected count covers only the
   // requests made here.
   TestModule t(TRUE);
   for (int i = 0; i < 3; i++) {
      SpirvEmit_Capability(&t.m, spv::CapabilityShader);
      SpirvEmit_Capability(&t.m, spv::CapabilityInt64);
   }
   /* Image capabilities requested by two cube arrays come once too. */
   SpirvEmit_BasicTypeId(&t.m, SPIRV_KIND_FLOAT32);
   // The two cube arrays differ in one argument, so both are declared, and both ask for
   // SampledCubeArray. The total is Shader, Int64 and that one.
   SpirvEmit_DeclareImageResource(&t.m, spv::DimCube, 0, TRUE, SPIRV_KIND_FLOAT32, FALSE, TRUE);
   SpirvEmit_DeclareImageResource(&t.m, spv::DimCube, 0, TRUE, SPIRV_KIND_FLOAT32, TRUE, TRUE);
   auto caps = t.Section(SPIRV_SECTION_CAPABILITY);
   ASSERT_EQ(caps.size(), 3u);
   EXPECT_EQ(caps[2].ops[0], (uint32)spv::CapabilitySampledCubeArray);
#if ASSERT_ENABLED
   // The first number past the known capabilities would index beyond the tracked set, so it is
   // refused by an assertion.
   EXPECT_DEATH(SpirvEmit_Capability(&t.m, SPIRV_NUM_CAPABILITIES), "ASSERT");
#endif
}


// With id records, the builder describes each id as it writes the instruction. Code that later
// asks the context about an id then gets the answer without decoding the module.
TEST_F(SpirvTypesTest, DeclarationsFillIdRecords)
{
   TestModule t(TRUE);
   SpirvShaderContext *ctx = t.ctx;
   uint32 f32 = SpirvEmit_BasicTypeId(&t.m, SPIRV_KIND_FLOAT32);
   uint32 vec4 = SpirvEmit_BasicTypeId(&t.m, SPIRV_KIND_VEC4);
   // Array lengths are int constants, so the int type has to be reserved before the first array is
   // declared.
   SpirvEmit_BasicTypeId(&t.m, SPIRV_KIND_INT32);
   EXPECT_EQ(SpirvShaderContext_GetIdKind(ctx, vec4), (uint32)SPIRV_KIND_VEC4);

   SpirvArrayRecord a = SpirvEmit_TypeArrayRecord(&t.m, vec4, 16, 6, 2, spv::StorageClassPrivate);
   // The record of a two-dimensional array is kept on the outer type and names the innermost
   // element kind with both lengths, here 6 inside 2. A reader need not step through the inner
   // array.
   const SpirvArrayInfo *outer = SpirvShaderContext_GetArrayInfo(ctx, a.arrayTypeId);
   EXPECT_EQ(outer->elementKind, (uint32)SPIRV_KIND_VEC4);
   EXPECT_EQ(outer->length, 6);
   EXPECT_EQ(outer->outerLength, 2);
   const SpirvPointerInfo *p = SpirvShaderContext_GetPointerTypeInfo(ctx, a.pointerTypeId);
   EXPECT_EQ(p->pointeeId, a.arrayTypeId);
   EXPECT_EQ(p->storageClass, (uint32)spv::StorageClassPrivate);

   uint32 members[] = {a.arrayTypeId, f32};
   uint32 st = SpirvEmit_TypeStruct(&t.m, SPIRV_SECTION_TYPE, 2, members);
   const SpirvStructInfo *si = SpirvShaderContext_GetStructInfo(ctx, st);
   // The struct record describes the first member only. Because that member is an array, its id is
   // stored as well, which leads on to the element kind and lengths.
   EXPECT_EQ(si->firstMemberKind, (uint32)SPIRV_KIND_ARRAY);
   EXPECT_EQ(si->firstMemberArrayId, a.arrayTypeId);

   uint32 img = SpirvEmit_DeclareImageResource(&t.m, spv::Dim3D, spv::ImageFormatUnknown, FALSE,
                                               SPIRV_KIND_FLOAT32, FALSE, TRUE);
   const SpirvImageResource *r = SpirvEmit_GetImageResource(&t.m, img);
   const SpirvImageTypeInfo *ii = SpirvShaderContext_GetImageTypeInfo(ctx, r->imageTypeId);
   EXPECT_EQ(ii->sampledTypeKind, (uint32)SPIRV_KIND_FLOAT32);
   // The image operands are packed into one word and read through the macros. Depth 2 means no
   // indication of depth use, and Sampled 1 means use with a sampler.
   EXPECT_EQ(SPIRV_IMAGE_DIM(ii->packed), (uint32)spv::Dim3D);
   EXPECT_EQ(SPIRV_IMAGE_DEPTH(ii->packed), 2u);
   EXPECT_EQ(SPIRV_IMAGE_SAMPLED(ii->packed), 1u);
   EXPECT_EQ(SpirvShaderContext_GetSampledImageInfo(ctx, r->sampledImageTypeId)->imageTypeId,
             r->imageTypeId);

   /* Constants are instruction results: values of their type. */
   uint32 one = SpirvEmit_ConstantFloat4(&t.m, 1, 1, 1, 1);
   // A constant gets a value record with its type id, as any other instruction with a result type
   // would, so the type of an operand is found the same way for both.
   EXPECT_EQ(SpirvShaderContext_GetValueInfo(ctx, one)->resultTypeId, vec4);
   EXPECT_EQ(SpirvShaderContext_GetValueInfo(ctx, SpirvEmit_ConstantFloat(&t.m, 1))->resultTypeId, f32);

   int owner;
   SpirvConstantBuffer cb;
   SpirvEmit_DeclareConstantBuffer(&t.m, &cb, &owner, SPIRV_KIND_VEC4,
                                   SpirvEmit_TypePointer(&t.m, vec4, spv::StorageClassUniform), 4, 0, 0);
   // The buffer's variable is recorded as a value whose type is the pointer to the struct, not the
   // struct itself.
   EXPECT_EQ(SpirvShaderContext_GetValueInfo(ctx, cb.variableId)->resultTypeId, cb.pointerToStructId);
}


#if ASSERT_ENABLED
// Covers requests the builder cannot serve. They have to stop the program, since returning an id
// would leave a module that refers to something never written.
TEST_F(SpirvTypesTest, UnsupportedKindsAndMissingTypesAreFatal)
{
   struct Case {
      const char *name;
      void (*call)(SpirvModule *m);
      // The text that has to appear in the output. It tells a kind with no implementation from a
      // branch that must not be reached and from a broken precondition.
      const char *message;
   } cases[] = {
      {"zero of a uint64", [](SpirvModule *m) { SpirvEmit_ConstantZero(m, SPIRV_KIND_UINT64); }, "NOT_IMPLEMENTED"},
      {"one of a vec2", [](SpirvModule *m) { SpirvEmit_ConstantOne(m, SPIRV_KIND_VEC2); }, "NOT_IMPLEMENTED"},
      {"one of a bool", [](SpirvModule *m) { SpirvEmit_ConstantOne(m, SPIRV_KIND_BOOL); }, "NOT_IMPLEMENTED"},
      {"vector of a scalar kind", [](SpirvModule *m) { SpirvEmit_ConstantVector(m, 0, 0, 0, 0, SPIRV_KIND_UINT32); }, "NOT_REACHED"},
      {"vector of void", [](SpirvModule *m) { SpirvEmit_ConstantVector(m, 0, 0, 0, 0, SPIRV_KIND_VOID); }, "NOT_REACHED"},
      {"constant of an unreserved type", [](SpirvModule *m) { SpirvEmit_ConstantDouble(m, 2.0); }, "ASSERT"},
      {"int constant of a float kind", [](SpirvModule *m) { SpirvEmit_ConstantInt(m, 1, SPIRV_KIND_FLOAT32); }, "ASSERT"},
   };
   // Each module is built inside the death statement and lives in the child process only. Begin
   // reserves the 32-bit kinds and bool, so the double constant fails for lack of its type, while
   // the other cases fail because of the kind they ask for.
   for (const Case &c : cases) {
      EXPECT_DEATH(
         {
            TestModule t;
            t.Begin();
            c.call(&t.m);
         },
         c.message)
         << c.name;
   }
}
#endif

} // namespace
