/*
 * zngi2spirvValue.cpp --
 *
 *    The translator's typed-value toolkit: ids, type kinds, cached pointer
 *    and function types, variables, the one-to-three operand emitters and
 *    the small integer helpers. Everything is written into the function
 *    body that is open in the module.
 */

#include "hostops/shim/zngi2spirvInt.h"

#include "base/log.h"
#include "base/util.h"

#include "spirv/unified1/GLSL.std.450.h"
#include "spirv/unified1/spirv.hpp"

#include <bit>
#include <cstring>

namespace {

// Turns requests phrased as kinds and ids into SPIR-V words and returns the new result id, so
// callers feed one call's return value into the next. Body instructions with a result funnel into
// Z2S_OpV, those without one into Z2S_Void. Function types, arrays, variables and bool constants
// go to sections other than the body, so they can be requested halfway through a function. Caches
// in the state keep pointer types, function types, bools and small integers from being requested
// twice. A refusal sets a flag in the state instead of unwinding, so emission carries on after it.
uint64 gThrottleFail;

/* Code written after a terminator still needs a block. */
void
EnsureBlock(ZNGI2SpirvState *st)
{
   // SPIR-V wants each body instruction inside a block that begins with a label. The id made here
   // is handed to nobody, so no branch can reach the new block; it only keeps the module well
   // formed.
   if (!st->module.blockOpen) {
      SpirvEmit_Label(&st->module, ZNGI2SpirvState_NewId(st));
   }
}

} // namespace


void
ZNGI2Spirv_Fail(ZNGI2SpirvState *st,
                const char *what)
{
   // Only the first refusal of a shader is logged, since later ones are often its consequences.
   if (!st->failed) {
      WarningThrottledWithState(&gThrottleFail, "zngi2spirv: shader %u refused: %s\n",
                                st->shaderId, what);
   }
   st->failed = TRUE;
}


void
ZNGI2SpirvState_AddInterfaceId(ZNGI2SpirvState *st,
                               uint32 id)
{
   ASSERT(id != 0);
   // A variable may be offered more than once; the scan keeps each id in the list a single time.
   for (uint32 v : st->interfaceIds) {
      if (v == id) {
         return;
      }
   }
   /* The entry point's interface must fit one instruction. */
   if (!ZNGI2Spirv_Check(st, st->interfaceIds.size() < Z2S_MAX_INTERFACE_IDS,
                         "too many interface variables")) {
      return;
   }
   st->interfaceIds.push_back(id);
}


void
ZNGI2Spirv_Capability(ZNGI2SpirvState *st,
                      uint32 capability)
{
   VERIFY(capability < SPIRV_NUM_CAPABILITIES);
   // One bit per capability, 64 to a word: capability 70 is bit 6 of word 1. The bit makes a
   // repeated request emit nothing.
   uint64 bit = 1ull << (capability % 64);
   uint64 &word = st->capabilities[capability / 64];
   if ((word & bit) == 0) {
      word |= bit;
      SpirvEmit_Capability(&st->module, capability);
   }
}


/*
 * Types.
 */

uint32
Z2S_KindOf(uint32 base,
           uint32 count)
{
   // Kinds come in groups of four, a scalar followed by its vectors of 2, 3 and 4 components. With
   // base 4 and count 3 the kind is 6; Z2S_KindCount(6) gives 3 and Z2S_KindBase(6) gives 4 again.
   ASSERT(base % 4 == 0 && base <= SPIRV_KIND_BOOL && count >= 1 && count <= 4);
   return base + count - 1;
}


uint32
Z2S_KindCount(uint32 kind)
{
   // The modulo only means something inside the groups of four, so kinds past
   // SPIRV_KIND_LAST_BASIC are refused.
   ASSERT(kind <= SPIRV_KIND_LAST_BASIC);
   return kind % 4 + 1;
}


uint32
Z2S_KindBase(uint32 kind)
{
   ASSERT(kind <= SPIRV_KIND_LAST_BASIC);
   return kind - kind % 4;
}


uint32
Z2S_PointerType(ZNGI2SpirvState *st,
                uint32 storageClass,
                uint32 typeId)
{
   // The storage class fills the upper half and the type id the lower: class 1 with type 9 gives
   // 0x100000009. Storage class 0 is legal, so it is the nonzero type id that keeps the key from
   // being 0.
   uint64 key = (uint64)storageClass << 32 | typeId;
   VERIFY(key != 0);
   // Id 0 is never a valid SPIR-V id, so Find uses it to say "not there".
   uint32 id = st->pointerTypes.Find(key);
   if (id != 0) {
      return id;
   }
   id = SpirvEmit_TypePointer(&st->module, typeId, storageClass);
   st->pointerTypes.Insert(key, id);
   return id;
}


uint32
Z2S_FunctionType(ZNGI2SpirvState *st,
                 uint32 returnType,
                 uint32 parameterType)
{
   // A parameterType of 0 stands for "no parameter" and so has a key of its own. The cache is
   // needed for more than size: SPIR-V forbids declaring the same function type twice.
   uint64 key = (uint64)returnType << 32 | parameterType;
   VERIFY(key != 0);
   uint32 id = st->functionTypes.Find(key);
   if (id != 0) {
      return id;
   }
   id = ZNGI2SpirvState_NewId(st);
   if (parameterType != 0) {
      SpirvEmit_Instruction3(&st->module, SPIRV_SECTION_TYPE, spv::OpTypeFunction, id,
                             returnType, parameterType);
   } else {
      SpirvEmit_Instruction2(&st->module, SPIRV_SECTION_TYPE, spv::OpTypeFunction, id,
                             returnType);
   }
   st->functionTypes.Insert(key, id);
   return id;
}


uint32
Z2S_Variable(ZNGI2SpirvState *st,
             uint32 storageClass,
             uint32 typeId,
             uint32 init)
{
   // The pointer type is obtained before the variable's words are reserved, so that it is declared
   // ahead of its use and nothing else is emitted while "ops" is being filled.
   uint32 pointer = Z2S_PointerType(st, storageClass, typeId);
   uint32 id = ZNGI2SpirvState_NewId(st);
   // An init of 0 means no initializer; the operand is then left out altogether, not written as 0.
   uint32 *ops = SpirvEmit_WriteInstruction(&st->module, SPIRV_SECTION_TYPE, spv::OpVariable,
                                            init != 0 ? 4 : 3);
   ops[0] = pointer;
   ops[1] = id;
   ops[2] = storageClass;
   if (init != 0) {
      ops[3] = init;
   }
   if (storageClass == spv::StorageClassInput || storageClass == spv::StorageClassOutput) {
      ZNGI2SpirvState_AddInterfaceId(st, id);
   }
   return id;
}


uint32
Z2S_ArrayType(ZNGI2SpirvState *st,
              uint32 elementType,
              uint32 length)
{
   // SPIR-V has no zero-length arrays. Array types are not cached: two calls with equal arguments
   // return two distinct types, so a caller that needs matching types must keep the id.
   ASSERT(length != 0);
   uint32 id = ZNGI2SpirvState_NewId(st);
   SpirvEmit_Instruction3(&st->module, SPIRV_SECTION_TYPE, spv::OpTypeArray, id, elementType,
                          SpirvEmit_ConstantInt32(&st->module, (int32)length));
   return id;
}


/*
 * Instructions.
 */

uint32
Z2S_OpV(ZNGI2SpirvState *st,
        uint32 op,
        uint32 typeId,
        const uint32 *args,
        uint32 n)
{
   // The block has to be open before the instruction is written, because a label emitted later
   // would land behind it. The operand count is 2 + n: result type and result id come ahead of the
   // arguments.
   EnsureBlock(st);
   uint32 id = ZNGI2SpirvState_NewId(st);
   uint32 *ops = SpirvEmit_WriteInstruction(&st->module, SPIRV_SECTION_FUNCTION, op, 2 + n);
   ops[0] = typeId;
   ops[1] = id;
   for (uint32 i = 0; i < n; i++) {
      // A zero id is a mistake by the caller, but these four instructions also carry literals,
      // where 0 is ordinary: extracting component 0, for example. For them a zero id goes
      // unnoticed here.
      ASSERT(args[i] != 0 || op == spv::OpCompositeExtract || op == spv::OpVectorShuffle ||
             op == spv::OpExtInst || op == spv::OpCompositeInsert);
      ops[2 + i] = args[i];
   }
   return id;
}


uint32
Z2S_OpT(ZNGI2SpirvState *st,
        uint32 op,
        uint32 typeId,
        std::initializer_list<uint32> args)
{
   // The list's backing array lives until this call returns, so passing its bare pointer on is
   // enough.
   return Z2S_OpV(st, op, typeId, args.begin(), (uint32)args.size());
}


uint32
Z2S_Op(ZNGI2SpirvState *st,
       uint32 op,
       uint32 kind,
       std::initializer_list<uint32> args)
{
   return Z2S_OpV(st, op, Z2S_Type(st, kind), args.begin(), (uint32)args.size());
}


void
Z2S_Void(ZNGI2SpirvState *st,
         uint32 op,
         std::initializer_list<uint32> args)
{
   // For instructions without a result, such as a store: no type or id is put in front, and the
   // arguments start at operand 0.
   EnsureBlock(st);
   uint32 *ops = SpirvEmit_WriteInstruction(&st->module, SPIRV_SECTION_FUNCTION, op,
                                            (uint32)args.size());
   uint32 i = 0;
   for (uint32 a : args) {
      ops[i++] = a;
   }
}


namespace {

uint32
Operation(ZNGI2SpirvState *st,
          uint32 op,
          uint32 kind,
          const uint32 *args,
          uint32 n)
{
   // Values from Z2S_GLSL(0) upwards are not opcodes but numbers in the GLSL extended set.
   // Z2S_GLSL(0) + 8 becomes OpExtInst with the operands st->glsl, 8 and then the arguments.
   if (op >= Z2S_GLSL(0)) {
      uint32 inst = op - Z2S_GLSL(0);
      VERIFY(inst <= 81);
      // Two leading operands plus at most three arguments; the unary, binary and ternary wrappers
      // are the only callers, so n stays within the array.
      uint32 ext[5] = {st->glsl, inst, 0, 0, 0};
      for (uint32 i = 0; i < n; i++) {
         ext[2 + i] = args[i];
      }
      return Z2S_OpV(st, spv::OpExtInst, Z2S_Type(st, kind), ext, 2 + n);
   }
   return Z2S_OpV(st, op, Z2S_Type(st, kind), args, n);
}

} // namespace


uint32
Z2S_Unary(ZNGI2SpirvState *st,
          uint32 op,
          uint32 kind,
          uint32 a)
{
   return Operation(st, op, kind, &a, 1);
}


uint32
Z2S_Binary(ZNGI2SpirvState *st,
           uint32 op,
           uint32 kind,
           uint32 a,
           uint32 b)
{
   // The kind describes the result, not the operands: a comparison of two floats passes a bool
   // kind.
   const uint32 args[2] = {a, b};
   return Operation(st, op, kind, args, 2);
}


uint32
Z2S_Ternary(ZNGI2SpirvState *st,
            uint32 op,
            uint32 kind,
            uint32 a,
            uint32 b,
            uint32 c)
{
   const uint32 args[3] = {a, b, c};
   return Operation(st, op, kind, args, 3);
}


uint32
Z2S_Bitcast(ZNGI2SpirvState *st,
            uint32 kind,
            uint32 v)
{
   // Reinterprets the bits without converting the value; source and result must have the same
   // total width.
   return Z2S_Op(st, spv::OpBitcast, kind, {v});
}


uint32
Z2S_Extract(ZNGI2SpirvState *st,
            uint32 scalarKind,
            uint32 v,
            uint32 component)
{
   // The component is written as a literal, not as the id of a constant.
   ASSERT(component < 4);
   return Z2S_Op(st, spv::OpCompositeExtract, scalarKind, {v, component});
}


uint32
Z2S_ExtractN(ZNGI2SpirvState *st,
             uint32 kind,
             uint32 v,
             uint32 first)
{
   // Takes consecutive components out of a four-component vector. A request for all four returns v
   // itself and emits nothing.
   uint32 n = Z2S_KindCount(kind);
   ASSERT(first + n <= 4);
   if (n == 4) {
      ASSERT(first == 0);
      return v;
   }
   if (n == 1) {
      return Z2S_Extract(st, kind, v, first);
   }
   // Only 2 + n words are used. A vec3 from first = 1 writes v, v, 1, 2, 3; the trailing 4 is
   // never emitted.
   uint32 args[6] = {v, v, first, first + 1, first + 2, first + 3};
   return Z2S_OpV(st, spv::OpVectorShuffle, Z2S_Type(st, kind), args, 2 + n);
}


uint32
Z2S_ConstructV(ZNGI2SpirvState *st,
               uint32 kind,
               const uint32 *ids,
               uint32 n)
{
   // The ids may be vectors as well as scalars, so n can be smaller than the kind's component
   // count; together they must supply exactly that many components.
   return Z2S_OpV(st, spv::OpCompositeConstruct, Z2S_Type(st, kind), ids, n);
}


uint32
Z2S_Construct(ZNGI2SpirvState *st,
              uint32 kind,
              std::initializer_list<uint32> ids)
{
   return Z2S_ConstructV(st, kind, ids.begin(), (uint32)ids.size());
}


uint32
Z2S_Splat(ZNGI2SpirvState *st,
          uint32 kind,
          uint32 scalar)
{
   // The kind needs two or more components, as OpCompositeConstruct cannot produce a scalar.
   uint32 n = Z2S_KindCount(kind);
   const uint32 ids[4] = {scalar, scalar, scalar, scalar};
   return Z2S_ConstructV(st, kind, ids, n);
}


uint32
Z2S_Swizzle(ZNGI2SpirvState *st,
            uint32 kind,
            uint32 v,
            const uint32 sel[4])
{
   // The identity selection costs no instruction. On this path the kind is not looked at, so v
   // must already have it.
   if (sel[0] == 0 && sel[1] == 1 && sel[2] == 2 && sel[3] == 3) {
      return v;
   }
   // Four selectors are always written, and a shuffle's result has one component per selector, so
   // the kind must be a four-component one.
   const uint32 args[6] = {v, v, sel[0], sel[1], sel[2], sel[3]};
   return Z2S_OpV(st, spv::OpVectorShuffle, Z2S_Type(st, kind), args, 6);
}


uint32
Z2S_Shuffle(ZNGI2SpirvState *st,
            uint32 kind,
            uint32 a,
            uint32 b,
            std::initializer_list<uint32> sel)
{
   uint32 n = Z2S_KindCount(kind);
   ASSERT(n >= 2);
   uint32 args[6] = {a, b, 0, 0, 0, 0};
   uint32 i = 0;
   // The first n selectors count and the rest must be the filler 999. For a vec2, {0, 5, 999, 999}
   // writes a, b, 0, 5; if a has four components, 5 picks the second component of b. A list
   // shorter than n leaves selectors at 0.
   for (uint32 s : sel) {
      if (i < n) {
         ASSERT(s != 999);
         args[2 + i] = s;
      } else {
         ASSERT(s == 999);
      }
      i++;
   }
   return Z2S_OpV(st, spv::OpVectorShuffle, Z2S_Type(st, kind), args, 2 + n);
}


uint32
Z2S_Select(ZNGI2SpirvState *st,
           uint32 kind,
           uint32 cond,
           uint32 a,
           uint32 b)
{
   // For a vector kind, cond is a bool vector of the same size and each component chooses for
   // itself: a where true, b where false.
   return Z2S_Op(st, spv::OpSelect, kind, {cond, a, b});
}


uint32
Z2S_Load(ZNGI2SpirvState *st,
         uint32 typeId,
         uint32 pointer)
{
   return Z2S_OpT(st, spv::OpLoad, typeId, {pointer});
}


void
Z2S_Store(ZNGI2SpirvState *st,
          uint32 pointer,
          uint32 value)
{
   Z2S_Void(st, spv::OpStore, {pointer, value});
}


uint32
Z2S_AccessChain(ZNGI2SpirvState *st,
                uint32 pointerType,
                uint32 base,
                std::initializer_list<uint32> indices)
{
   // The array holds the base and three indices. Unlike Z2S_Extract, the indices are ids of
   // integer values, not literals.
   ASSERT(indices.size() >= 1 && indices.size() <= 3);
   uint32 args[4] = {base, 0, 0, 0};
   uint32 i = 1;
   for (uint32 x : indices) {
      args[i++] = x;
   }
   return Z2S_OpV(st, spv::OpAccessChain, pointerType, args, i);
}


/*
 * Constants.
 */

uint32
Z2S_ConstF(ZNGI2SpirvState *st,
           float f)
{
   return SpirvEmit_ConstantFloat(&st->module, f);
}


/*
 * Component and register indices ask for the same few integers again and
 * again: their ids are kept beside the module's constant map.
 */
uint32
Z2S_ConstI(ZNGI2SpirvState *st,
           int32 i)
{
   // The cast turns a negative into a huge number, -1 into 0xFFFFFFFF, so one comparison sends
   // both negative and large values past the table.
   if ((uint32)i >= Z2S_SMALL_CONSTANTS) {
      return SpirvEmit_ConstantInt32(&st->module, i);
   }
   // Row 0 holds signed and row 1 unsigned constants: the same number has a different type, and so
   // a different id, in each. An entry of 0 has not been made yet.
   uint32 &id = st->smallConstants[0][i];
   if (id == 0) {
      id = SpirvEmit_ConstantInt32(&st->module, i);
   }
   return id;
}


uint32
Z2S_ConstU(ZNGI2SpirvState *st,
           uint32 u)
{
   if (u >= Z2S_SMALL_CONSTANTS) {
      return SpirvEmit_ConstantUint32(&st->module, u);
   }
   uint32 &id = st->smallConstants[1][u];
   if (id == 0) {
      id = SpirvEmit_ConstantUint32(&st->module, u);
   }
   return id;
}


uint32
Z2S_ConstV(ZNGI2SpirvState *st,
           uint32 kind,
           uint32 x,
           uint32 y,
           uint32 z,
           uint32 w)
{
   // The components are plain values, not ids, as the ~0u and 0 passed by Z2S_BoolToMask show.
   return SpirvEmit_ConstantVector(&st->module, x, y, z, w, kind);
}


uint32
Z2S_ConstF4(ZNGI2SpirvState *st,
            float x,
            float y,
            float z,
            float w)
{
   return SpirvEmit_ConstantFloat4(&st->module, x, y, z, w);
}


uint32
Z2S_ConstBool(ZNGI2SpirvState *st,
              Bool value)
{
   // Any nonzero Bool shares entry 1, so at most one true and one false constant are made.
   uint32 &id = st->boolConstants[value ? 1 : 0];
   if (id == 0) {
      id = ZNGI2SpirvState_NewId(st);
      SpirvEmit_Instruction2(&st->module, SPIRV_SECTION_CONSTANT,
                             value ? spv::OpConstantTrue : spv::OpConstantFalse,
                             Z2S_Type(st, SPIRV_KIND_BOOL), id);
   }
   return id;
}


uint32
Z2S_IntSplatAsFloat(ZNGI2SpirvState *st,
                    uint32 intScalar)
{
   // Keeps the integer's bit pattern: 1 becomes the float whose bits are 0x00000001, not 1.0.
   uint32 f = Z2S_Bitcast(st, SPIRV_KIND_FLOAT32, intScalar);
   return Z2S_Splat(st, SPIRV_KIND_VEC4, f);
}


uint32
Z2S_BoolToMask(ZNGI2SpirvState *st,
               uint32 boolVec4)
{
   // Each true component becomes 0xFFFFFFFF and each false one 0. The final bitcast carries these
   // bits in a float vector; they are a mask and not numbers to calculate with.
   uint32 allOnes = Z2S_ConstV(st, SPIRV_KIND_IVEC4, ~0u, ~0u, ~0u, ~0u);
   uint32 zero = Z2S_ConstV(st, SPIRV_KIND_IVEC4, 0, 0, 0, 0);
   uint32 i = Z2S_Select(st, SPIRV_KIND_IVEC4, boolVec4, allOnes, zero);
   return Z2S_Bitcast(st, SPIRV_KIND_VEC4, i);
}


/*
 * Integer helpers.
 */

int32
Z2S_LowestBit(uint64 v)
{
   // Zero has no set bit, and countr_zero would answer 64 for it. For 0x28 the result is 3.
   return v == 0 ? -1 : std::countr_zero(v);
}


int32
Z2S_HighestBit(uint32 v)
{
   // For 0x28 there are 26 leading zeros, which gives bit 5.
   return v == 0 ? -1 : 31 - std::countl_zero(v);
}
