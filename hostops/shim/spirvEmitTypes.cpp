/*
 * spirvEmitTypes.cpp --
 *
 *    The module builder's declarations: basic types, de-duplicated
 *    constants, arrays, images, constant buffers, structs, pointers,
 *    decorations, strings, the entry point, extensions, imports and
 *    capabilities.
 */

#include "hostops/shim/spirvEmit.h"

#include "base/log.h"
#include "base/util.h"
#include "public/svga3d_formats.h"

#include "spirv/unified1/spirv.hpp"

#include <bit>
#include <cstring>
#include <iterator>

namespace {

// Each entry is a scalar kind whose two-, three- and four-component vectors are the next three
// kinds. The order here is the order in which the vector types are written, and the six entries
// also size the word buffer in SpirvEmit_DeclareBasicTypes, so a new base grows both.
constexpr uint32 kScalarBases[] = {
   SPIRV_KIND_FLOAT32, SPIRV_KIND_INT32, SPIRV_KIND_UINT32,
   SPIRV_KIND_FLOAT64, SPIRV_KIND_UINT64, SPIRV_KIND_BOOL,
};

// Shared by the whole process, not kept per module: the first B8G8R8A8 conversion sets it and
// later ones stay quiet.
Bool gWarnedB8G8R8A8;

// Id records are optional in a context. The functions below ask here before they store or read the
// kind of an id, so the emitted words must never depend on the record being there.
inline Bool
HasRecords(const SpirvModule *module)
{
   return SpirvShaderContext_HasIdRecords(module->context);
}

// Looks up the type id of a basic kind for use as an operand. A kind without an id stops here
// instead of putting id 0 into an instruction, so the basic types a constant needs must have their
// ids beforehand.
inline uint32
TypeOf(SpirvModule *module,
       uint32 kind)
{
   uint32 id = SpirvShaderContext_GetBasicTypeId(module->context, kind);
   ASSERT(id != 0);
   VERIFY(id != 0);
   return id;
}

// Starts from zeroed memory so that words a constant does not use, and any padding, have a fixed
// value. A scalar fills one or two words, and leftover stack contents in the others could make
// equal constants look different.
SpirvConstantKey
Key(uint32 kind)
{
   SpirvConstantKey key;
   memset(&key, 0, sizeof key);
   key.kind = kind;
   return key;
}

/* OpConstant of a basic scalar kind with one or two literal words. */
uint32
ScalarConstant(SpirvModule *module,
               uint32 kind,
               uint32 lo,
               uint32 hi,
               Bool twoWords)
{
   // The kind is part of the key, so the word 0 as int32, uint32 and float32 gives three constants
   // with three ids and three types. Only the bit pattern is compared beyond that.
   SpirvConstantKey key = Key(kind);
   key.words[0] = lo;
   key.words[1] = twoWords ? hi : 0;
   uint32 id = SpirvShaderContext_LookupConstant(module->context, &key);
   if (id != 0) {
      return id;
   }
   // An id is taken only after the lookup has missed, so a repeated request neither consumes an id
   // nor writes a word.
   id = SpirvEmit_NewId(module);
   uint32 type = TypeOf(module, kind);
   if (twoWords) {
      // A 64-bit literal takes two words, low-order word first as SPIR-V wants it. For the double
      // 1.0, lo is 0 and hi is 0x3FF00000.
      SpirvEmit_Instruction4(module, SPIRV_SECTION_CONSTANT, spv::OpConstant, type, id, lo, hi);
   } else {
      SpirvEmit_Instruction3(module, SPIRV_SECTION_CONSTANT, spv::OpConstant, type, id, lo);
   }
   SpirvShaderContext_InsertConstant(module->context, &key, id);
   return id;
}

/* OpConstantTrue or OpConstantFalse. */
uint32
BoolConstant(SpirvModule *module,
             Bool value)
{
   // The truth value is reduced to 0 or 1 before it enters the key. At most two bool constants
   // thus exist per context, whatever non-zero value a caller passes for true.
   SpirvConstantKey key = Key(SPIRV_KIND_BOOL);
   key.words[0] = value ? 1 : 0;
   uint32 id = SpirvShaderContext_LookupConstant(module->context, &key);
   if (id != 0) {
      return id;
   }
   id = SpirvEmit_NewId(module);
   SpirvEmit_Instruction2(module, SPIRV_SECTION_CONSTANT,
                          value ? spv::OpConstantTrue : spv::OpConstantFalse,
                          TypeOf(module, SPIRV_KIND_BOOL), id);
   SpirvShaderContext_InsertConstant(module->context, &key, id);
   return id;
}

/* OpConstantComposite into a section, with its result noted. */
void
WriteComposite(SpirvModule *module,
               uint32 section,
               uint32 type,
               uint32 id,
               const uint32 *constituents,
               uint32 count)
{
   // The operands are filled through the returned pointer straight away, since another write to
   // the same section may move the buffer. The constituents must therefore already be ids: looking
   // one up inside the loop could write to this very section.
   uint32 *ops = SpirvEmit_WriteInstruction(module, section, spv::OpConstantComposite,
                                            2 + count);
   ops[0] = type;
   ops[1] = id;
   for (uint32 i = 0; i < count; i++) {
      ASSERT(constituents[i] != 0);
      ops[2 + i] = constituents[i];
   }
   SpirvEmit_NoteResultType(module->context, spv::OpConstantComposite, type, id);
}

inline uint32
FloatBits(float f)
{
   return std::bit_cast<uint32>(f);
}

inline uint64
DoubleBits(double d)
{
   return std::bit_cast<uint64>(d);
}

// Stores a 64-bit component as two key words, low word first: index 0 fills words 0 and 1, index 1
// fills words 2 and 3. The value 0x100000002 at index 1 gives words[2] = 2 and words[3] = 1. Four
// key words thus hold two such components at most.
inline void
PutU64(SpirvConstantKey *key,
       uint32 index,
       uint64 value)
{
   key->words[2 * index] = (uint32)value;
   key->words[2 * index + 1] = (uint32)(value >> 32);
}

/*
 * A vector whose composite id is taken before its components, which are
 * then looked up from the last to the first.
 */
typedef uint32 (*ComponentFn)(SpirvModule *module, const void *values, uint32 index);

// Returns the known id for the key or builds the vector from its scalars. For a new vec2 (1.0,
// 2.0) the composite takes its id first, then 2.0, then 1.0, but the section receives 2.0, 1.0 and
// the composite last, because SPIR-V needs constituents defined before their use. The count must
// not exceed 4, the size of the local id array.
uint32
CompositeFirst(SpirvModule *module,
               const SpirvConstantKey *key,
               uint32 count,
               const void *values,
               ComponentFn component)
{
   uint32 id = SpirvShaderContext_LookupConstant(module->context, key);
   if (id != 0) {
      return id;
   }
   id = SpirvEmit_NewId(module);
   uint32 c[4];
   for (uint32 i = count; i > 0; i--) {
      c[i - 1] = component(module, values, i - 1);
   }
   WriteComposite(module, SPIRV_SECTION_CONSTANT, TypeOf(module, key->kind), id, c, count);
   SpirvShaderContext_InsertConstant(module->context, key, id);
   return id;
}

// The four component functions let CompositeFirst walk an untyped array. Each casts to its own
// element type, so the function passed must match the array behind values; the compiler cannot
// check that. Each goes through the de-duplicated scalar path, so vec4(1, 1, 1, 1) refers to one
// scalar four times.
uint32
FloatComponent(SpirvModule *module, const void *values, uint32 index)
{
   return SpirvEmit_ConstantFloat(module, ((const float *)values)[index]);
}

uint32
Int32Component(SpirvModule *module, const void *values, uint32 index)
{
   return SpirvEmit_ConstantInt32(module, ((const int32 *)values)[index]);
}

uint32
DoubleComponent(SpirvModule *module, const void *values, uint32 index)
{
   return SpirvEmit_ConstantDouble(module, ((const double *)values)[index]);
}

uint32
Uint64Component(SpirvModule *module, const void *values, uint32 index)
{
   return SpirvEmit_ConstantUint64(module, ((const uint64 *)values)[index]);
}

uint32
FloatVector(SpirvModule *module,
            const float *values,
            uint32 count)
{
   // Vector kinds follow their scalar, so three floats give SPIRV_KIND_FLOAT32 + 2. The key has
   // the same layout as the one SpirvEmit_ConstantVector builds, so the same vector requested
   // through either function yields one id.
   SpirvConstantKey key = Key(SPIRV_KIND_FLOAT32 + count - 1);
   for (uint32 i = 0; i < count; i++) {
      key.words[i] = FloatBits(values[i]);
   }
   return CompositeFirst(module, &key, count, values, FloatComponent);
}

} // namespace


/*
 * Basic types.
 */

uint32
SpirvEmit_BasicTypeId(SpirvModule *module,
                      uint32 kind)
{
   // The kind indexes the context's table, so the bound is checked in every call before the
   // access.
   VERIFY(kind <= SPIRV_KIND_LAST_BASIC);
   SpirvShaderContext *ctx = module->context;
   uint32 id = ctx->basicTypeIds[kind];
   // Assigns an id on first request but writes no type instruction; SpirvEmit_DeclareBasicTypes
   // does that later. With id records the new id is registered together with its kind, otherwise
   // it goes directly into the table.
   if (id == 0) {
      id = SpirvEmit_NewId(module);
      if (HasRecords(module)) {
         SpirvShaderContext_GetOrCreateIdInfo(ctx, id, kind);
      } else {
         ctx->basicTypeIds[kind] = id;
      }
   } else if (HasRecords(module)) {
      ASSERT(SpirvShaderContext_GetIdKind(ctx, id) == kind);
   }
   return id;
}


// Call it once per module: nothing here remembers an earlier call, and a second one would define
// the same ids again. Bool and the 32-bit scalars get ids here if they have none, while the 64-bit
// scalars are declared only if someone asked for their ids before.
void
SpirvEmit_DeclareBasicTypes(SpirvModule *module,
                            Bool declare64BitScalars)
{
   SpirvShaderContext *ctx = module->context;
   /*
    * The instructions are composed here and written into the section in
    * one piece: bool, the 32-bit scalars, the 64-bit ones, then the
    * vectors of each scalar in kScalarBases' order.
    */
   uint32 words[2 + 3 + 4 + 4 + 3 + 4 + 4 * 3 * std::size(kScalarBases)];
   uint32 n = 0;
   auto put = [&](uint32 opcode, uint32 count, uint32 a, uint32 b, uint32 c) {
      const uint32 operands[3] = {a, b, c};
      // The first word of an instruction holds its total length in the high half and the opcode in
      // the low half. A vector type has three operands, so its first word is 4 << 16 | 23, or
      // 0x40017.
      words[n++] = (count + 1) << 16 | opcode;
      for (uint32 i = 0; i < count; i++) {
         words[n++] = operands[i];
      }
   };
   put(spv::OpTypeBool, 1, SpirvEmit_BasicTypeId(module, SPIRV_KIND_BOOL), 0, 0);
   put(spv::OpTypeFloat, 2, SpirvEmit_BasicTypeId(module, SPIRV_KIND_FLOAT32), 32, 0);
   put(spv::OpTypeInt, 3, SpirvEmit_BasicTypeId(module, SPIRV_KIND_INT32), 32, 1);
   put(spv::OpTypeInt, 3, SpirvEmit_BasicTypeId(module, SPIRV_KIND_UINT32), 32, 0);
   // The table is read directly because SpirvEmit_BasicTypeId would create the id and so declare a
   // 64-bit type nobody uses. A shader that needs float64 or uint64 must request the id before
   // this point.
   if (declare64BitScalars) {
      if (ctx->basicTypeIds[SPIRV_KIND_FLOAT64] != 0) {
         put(spv::OpTypeFloat, 2, ctx->basicTypeIds[SPIRV_KIND_FLOAT64], 64, 0);
      }
      if (ctx->basicTypeIds[SPIRV_KIND_UINT64] != 0) {
         put(spv::OpTypeInt, 3, ctx->basicTypeIds[SPIRV_KIND_UINT64], 64, 0);
      }
   }
   for (uint32 base : kScalarBases) {
      uint32 scalar = ctx->basicTypeIds[base];
      if (scalar == 0) {
         continue;
      }
      // All three sizes are declared for each scalar that has an id, requested or not. For size 3
      // the kind is base + 2, and the operands are the vector's id, the scalar's id and the count
      // 3.
      for (uint32 size = 2; size <= 4; size++) {
         put(spv::OpTypeVector, 3, SpirvEmit_BasicTypeId(module, base + size - 1), scalar, size);
      }
   }
   // The largest case is 92 words: 20 for the six scalars (2 + 3 + 4 + 4 + 3 + 4) and 72 for six
   // bases with three vectors of four words each. With neither 64-bit id assigned it is 13 + 48 =
   // 61. Anything new written through put must be added to the array's size as well.
   ASSERT(n <= std::size(words));
   memcpy(SpirvEmit_ReserveWords(module, SPIRV_SECTION_BASIC_TYPE, n), words, n * sizeof words[0]);
}


/*
 * Scalar and vector constants.
 */

uint32
SpirvEmit_ConstantInt(SpirvModule *module,
                      uint32 value,
                      uint32 kind)
{
   // The kind arrives from the caller and picks only the type; the word is used unchanged. A float
   // kind is refused because an integer such as 1 would be taken for the bit pattern of a tiny
   // float.
   ASSERT(kind == SPIRV_KIND_INT32 || kind == SPIRV_KIND_UINT32);
   VERIFY(kind == SPIRV_KIND_INT32 || kind == SPIRV_KIND_UINT32);
   return ScalarConstant(module, kind, value, 0, FALSE);
}


// Negative values keep their two's complement pattern: -1 becomes 0xFFFFFFFF. It still gets an id
// of its own next to the uint32 constant of the same pattern, because the kinds differ.
uint32
SpirvEmit_ConstantInt32(SpirvModule *module,
                        int32 value)
{
   return ScalarConstant(module, SPIRV_KIND_INT32, (uint32)value, 0, FALSE);
}


uint32
SpirvEmit_ConstantUint32(SpirvModule *module,
                         uint32 value)
{
   return ScalarConstant(module, SPIRV_KIND_UINT32, value, 0, FALSE);
}


uint32
SpirvEmit_ConstantFloat(SpirvModule *module,
                        float value)
{
   return ScalarConstant(module, SPIRV_KIND_FLOAT32, FloatBits(value), 0, FALSE);
}


uint32
SpirvEmit_ConstantDouble(SpirvModule *module,
                         double value)
{
   uint64 bits = DoubleBits(value);
   return ScalarConstant(module, SPIRV_KIND_FLOAT64, (uint32)bits, (uint32)(bits >> 32), TRUE);
}


uint32
SpirvEmit_ConstantUint64(SpirvModule *module,
                         uint64 value)
{
   return ScalarConstant(module, SPIRV_KIND_UINT64, (uint32)value, (uint32)(value >> 32), TRUE);
}


uint32
SpirvEmit_ConstantFloat2(SpirvModule *module,
                         float x,
                         float y)
{
   const float v[2] = {x, y};
   return FloatVector(module, v, 2);
}


uint32
SpirvEmit_ConstantFloat3(SpirvModule *module,
                         float x,
                         float y,
                         float z)
{
   const float v[3] = {x, y, z};
   return FloatVector(module, v, 3);
}


uint32
SpirvEmit_ConstantFloat4(SpirvModule *module,
                         float x,
                         float y,
                         float z,
                         float w)
{
   const float v[4] = {x, y, z, w};
   return FloatVector(module, v, 4);
}


// The key takes the four values as bit patterns, the way SpirvEmit_ConstantVector does for this
// kind, so ivec4(1, 1, 1, 1) from either function is one constant.
uint32
SpirvEmit_ConstantInt4(SpirvModule *module,
                       int32 x,
                       int32 y,
                       int32 z,
                       int32 w)
{
   const int32 v[4] = {x, y, z, w};
   SpirvConstantKey key = Key(SPIRV_KIND_IVEC4);
   for (uint32 i = 0; i < 4; i++) {
      key.words[i] = (uint32)v[i];
   }
   return CompositeFirst(module, &key, 4, v, Int32Component);
}


// Two doubles fill the key's four words exactly. The key holds the widened 64-bit patterns, so a
// dvec2 made from 32-bit floats by SpirvEmit_ConstantVector finds this entry when the values
// agree.
uint32
SpirvEmit_ConstantDouble2(SpirvModule *module,
                          double x,
                          double y)
{
   const double v[2] = {x, y};
   SpirvConstantKey key = Key(SPIRV_KIND_DVEC2);
   PutU64(&key, 0, DoubleBits(x));
   PutU64(&key, 1, DoubleBits(y));
   return CompositeFirst(module, &key, 2, v, DoubleComponent);
}


uint32
SpirvEmit_ConstantUint64x2(SpirvModule *module,
                           uint64 x,
                           uint64 y)
{
   const uint64 v[2] = {x, y};
   SpirvConstantKey key = Key(SPIRV_KIND_U64VEC2);
   PutU64(&key, 0, x);
   PutU64(&key, 1, y);
   return CompositeFirst(module, &key, 2, v, Uint64Component);
}


uint32
SpirvEmit_ConstantVector(SpirvModule *module,
                         uint32 c0,
                         uint32 c1,
                         uint32 c2,
                         uint32 c3,
                         uint32 kind)
{
   // Scalars are the kinds divisible by 4 and have no components to compose, so they are refused
   // along with kinds past the last basic one.
   if (kind > SPIRV_KIND_LAST_BASIC || kind % 4 == 0) {
      NOT_REACHED();
   }
   // The remainder gives the size and the rest the scalar kind: kind 7 has 4 components of scalar
   // kind 4, kind 9 has 2 components of scalar kind 8. Components beyond the count are ignored and
   // do not enter the key.
   const uint32 count = kind % 4 + 1;
   const uint32 base = kind - (count - 1);
   const uint32 c[4] = {c0, c1, c2, c3};
   const Bool wide = base == SPIRV_KIND_FLOAT64 || base == SPIRV_KIND_UINT64;

   /*
    * The key holds the values as the constant has them. A 64-bit vector
    * of three or four components does not fit; it is keyed on the 32-bit
    * patterns it was made from, which only this function uses.
    */
   SpirvConstantKey key = Key(kind);
   for (uint32 i = 0; i < count; i++) {
      if (base == SPIRV_KIND_BOOL) {
         // Reduced to 0 or 1, so that components 5 and 1 lead to the same bool vector.
         key.words[i] = c[i] != 0;
      } else if (wide && count == 2) {
         // The component is widened before it is stored. The float pattern 0x3F800000 is 1.0,
         // whose double pattern puts 0 in the low word and 0x3FF00000 in the high word; a uint64
         // component gets a high word of 0.
         PutU64(&key, i, base == SPIRV_KIND_FLOAT64 ? DoubleBits(std::bit_cast<float>(c[i]))
                                                    : (uint64)c[i]);
      } else {
         key.words[i] = c[i];
      }
   }
   uint32 id = SpirvShaderContext_LookupConstant(module->context, &key);
   if (id != 0) {
      return id;
   }

   // Here the components are resolved from first to last and the composite takes its id after
   // them, the reverse of CompositeFirst. Which path creates a vector therefore changes the
   // numbering of ids, though not the constant's meaning.
   uint32 ids[4];
   for (uint32 i = 0; i < count; i++) {
      switch (base) {
      case SPIRV_KIND_FLOAT64:
         ids[i] = SpirvEmit_ConstantDouble(module, std::bit_cast<float>(c[i]));
         break;
      case SPIRV_KIND_UINT64:
         ids[i] = SpirvEmit_ConstantUint64(module, c[i]);
         break;
      case SPIRV_KIND_BOOL:
         ids[i] = BoolConstant(module, c[i] != 0);
         break;
      default:
         ids[i] = ScalarConstant(module, base, c[i], 0, FALSE);
         break;
      }
   }
   id = SpirvEmit_NewId(module);
   WriteComposite(module, SPIRV_SECTION_CONSTANT, TypeOf(module, kind), id, ids, count);
   SpirvShaderContext_InsertConstant(module->context, &key, id);
   return id;
}


// An all-zero word pattern is zero for float and integer alike, so the 32-bit vectors share one
// path. Of the 64-bit kinds only float64 and its two-component vector are handled; scalar uint64
// or bool ends in NOT_IMPLEMENTED.
uint32
SpirvEmit_ConstantZero(SpirvModule *module,
                       uint32 kind)
{
   switch (kind) {
   case SPIRV_KIND_FLOAT32:
   case SPIRV_KIND_INT32:
   case SPIRV_KIND_UINT32:
      /* Float 0.0 is the word 0. */
      return ScalarConstant(module, kind, 0, 0, FALSE);
   case 1: case 2: case 3:
   case 5: case 6: case 7:
   case 9: case 10: case 11:
      return SpirvEmit_ConstantVector(module, 0, 0, 0, 0, kind);
   case SPIRV_KIND_FLOAT64:
      return SpirvEmit_ConstantDouble(module, 0.0);
   case SPIRV_KIND_DVEC2:
      return SpirvEmit_ConstantDouble2(module, 0.0, 0.0);
   default:
      NOT_IMPLEMENTED();
   }
}


// Unlike zero, one has a different pattern per type: 1.0f is the word 0x3F800000, integer 1 is the
// word 1. The 32-bit types are covered as scalars and four-component vectors, float64 as scalar
// and dvec2. A vec2 or vec3 ends in NOT_IMPLEMENTED.
uint32
SpirvEmit_ConstantOne(SpirvModule *module,
                      uint32 kind)
{
   switch (kind) {
   case SPIRV_KIND_FLOAT32:
      return SpirvEmit_ConstantFloat(module, 1.0f);
   case SPIRV_KIND_VEC4:
      return SpirvEmit_ConstantFloat4(module, 1.0f, 1.0f, 1.0f, 1.0f);
   case SPIRV_KIND_INT32:
      return SpirvEmit_ConstantInt32(module, 1);
   case SPIRV_KIND_IVEC4:
      return SpirvEmit_ConstantInt4(module, 1, 1, 1, 1);
   case SPIRV_KIND_UINT32:
      return SpirvEmit_ConstantUint32(module, 1);
   case SPIRV_KIND_UVEC4:
      return SpirvEmit_ConstantVector(module, 1, 1, 1, 1, SPIRV_KIND_UVEC4);
   case SPIRV_KIND_FLOAT64:
      return SpirvEmit_ConstantDouble(module, 1.0);
   case SPIRV_KIND_DVEC2:
      return SpirvEmit_ConstantDouble2(module, 1.0, 1.0);
   default:
      NOT_IMPLEMENTED();
   }
}


/*
 * Arrays.
 */

SpirvArrayRecord
SpirvEmit_TypeArrayRecord(SpirvModule *module,
                          uint32 elementTypeId,
                          uint32 stride,
                          uint32 length,
                          uint32 outerLength,
                          uint32 storageClass)
{
   SpirvShaderContext *ctx = module->context;
   ASSERT(elementTypeId != 0 && length != 0);

   const SpirvArrayRecord *list = (const SpirvArrayRecord *)SpirvDynBuf_Get(&ctx->arrays);
   size_t n = SpirvDynBuf_GetSize(&ctx->arrays) / sizeof(SpirvArrayRecord);
   for (size_t i = 0; i < n; i++) {
      // All five inputs must match, because each one changes what is emitted: the stride is a
      // decoration on the type id itself, so float[4] with stride 16 and with stride 0 cannot
      // share an id. The record is returned by value, so it stays usable after the list grows.
      const SpirvArrayRecord *r = &list[i];
      if (r->elementTypeId == elementTypeId && r->arrayStride == stride &&
          r->length == length && r->outerLength == outerLength &&
          r->storageClass == storageClass) {
         return *r;
      }
   }

   SpirvArrayRecord rec;
   memset(&rec, 0, sizeof rec);
   rec.elementTypeId = elementTypeId;
   rec.arrayStride = stride;
   rec.length = length;
   rec.outerLength = outerLength;
   rec.storageClass = storageClass;

   uint32 arrayId = SpirvEmit_NewId(module);
   // The length is an id of an int32 constant, not a literal. That constant goes to section 12,
   // ahead of this type in section 13, so it is defined before use even when it is created only
   // now.
   SpirvEmit_Instruction3(module, SPIRV_SECTION_TYPE, spv::OpTypeArray, arrayId, elementTypeId,
                          SpirvEmit_ConstantInt32(module, (int32)length));
   // A stride of 0 means an array without explicit layout, and no decoration is written.
   if (stride != 0) {
      SpirvEmit_Decorate(module, arrayId, spv::DecorationArrayStride, stride);
   }
   uint32 elementKind = SPIRV_KIND_EMPTY;
   if (HasRecords(module)) {
      elementKind = SpirvShaderContext_GetIdKind(ctx, elementTypeId);
      SpirvIdInfo *r = SpirvShaderContext_GetOrCreateIdInfo(ctx, arrayId, SPIRV_KIND_ARRAY);
      SpirvArrayInfo *info = (SpirvArrayInfo *)r->info;
      info->elementKind = elementKind;
      info->length = (uint16)length;
   }
   uint32 typeId = arrayId;
   // A non-zero outer length wraps the first array in a second one. Length 3 with outer length 2
   // emits an array of 3 elements and then an array of 2 of those; the outer id becomes the
   // record's type, and the stride decoration sits on the inner one.
   if (outerLength != 0) {
      typeId = SpirvEmit_NewId(module);
      SpirvEmit_Instruction3(module, SPIRV_SECTION_TYPE, spv::OpTypeArray, typeId, arrayId,
                             SpirvEmit_ConstantInt32(module, (int32)outerLength));
      if (HasRecords(module)) {
         SpirvIdInfo *r = SpirvShaderContext_GetOrCreateIdInfo(ctx, typeId, SPIRV_KIND_ARRAY);
         SpirvArrayInfo *info = (SpirvArrayInfo *)r->info;
         // The outer array's record repeats the innermost element kind and both lengths, so that a
         // reader holding only the outer id need not find the inner array.
         info->elementKind = elementKind;
         info->length = (uint16)length;
         info->outerLength = (uint16)outerLength;
      }
   }
   rec.arrayTypeId = typeId;
   // For these two storage classes the pointer field holds the array type itself. Code that reads
   // pointerTypeId must know the storage class before it uses the id as a pointer.
   if (storageClass == spv::StorageClassUniform || storageClass == spv::StorageClassPushConstant) {
      /* Wrapped in a block by the caller, which points at the block. */
      rec.pointerTypeId = typeId;
   } else {
      rec.pointerTypeId = SpirvEmit_TypePointer(module, typeId, storageClass);
   }
   SpirvDynBuf_SafeAppend(&ctx->arrays, &rec, sizeof rec);
   return rec;
}


// Returns the pointer type that a variable of the array needs, not the array type. For Uniform and
// PushConstant it returns the array type, to be put into a struct. Use SpirvEmit_TypeArrayRecord
// when both ids are needed.
uint32
SpirvEmit_TypeArray(SpirvModule *module,
                    uint32 elementTypeId,
                    uint32 stride,
                    uint32 length,
                    uint32 outerLength,
                    uint32 storageClass)
{
   ASSERT(length != 0);
   SpirvArrayRecord rec =
      SpirvEmit_TypeArrayRecord(module, elementTypeId, stride, length, outerLength, storageClass);
   ASSERT(rec.pointerTypeId != 0);
   return rec.pointerTypeId;
}


// The array type is shared between calls, the constant is not: the same ids passed twice give two
// composites. The composite goes to section 14, behind the types of section 13, because its result
// type is defined there. The count must not be 0, and ids must hold that many constants.
uint32
SpirvEmit_ConstantArray(SpirvModule *module,
                        uint32 elementTypeId,
                        uint32 storageClass,
                        uint32 count,
                        const uint32 *ids)
{
   SpirvArrayRecord rec =
      SpirvEmit_TypeArrayRecord(module, elementTypeId, 16, count, 0, storageClass);
   uint32 id = SpirvEmit_NewId(module);
   WriteComposite(module, SPIRV_SECTION_CONSTANT_ARRAY, rec.arrayTypeId, id, ids, count);
   return id;
}


/*
 * Images and samplers.
 */

uint32
SpirvEmit_DeclareImageResource(SpirvModule *module,
                               uint32 dimension,
                               uint32 imageFormat,
                               Bool arrayed,
                               uint32 sampledTypeKind,
                               Bool multisampled,
                               Bool sampled)
{
   SpirvShaderContext *ctx = module->context;
   SpirvImageResource *list = (SpirvImageResource *)SpirvDynBuf_Get(&ctx->imageResources);
   uint32 n = (uint32)(SpirvDynBuf_GetSize(&ctx->imageResources) / sizeof(SpirvImageResource));
   // Callers may pass any non-zero value for true. Reduced to 0 or 1, the flags compare equal in
   // the search below and can serve directly as operands of the type.
   const uint8 a = arrayed ? 1 : 0;
   const uint8 ms = multisampled ? 1 : 0;
   const uint8 s = sampled ? 1 : 0;
   for (uint32 i = 0; i < n; i++) {
      const SpirvImageResource *r = &list[i];
      if (r->dimension == dimension && r->arrayed == a && r->sampledTypeKind == sampledTypeKind &&
          r->multisampled == ms && r->sampled == s && r->imageFormat == imageFormat) {
         return i;
      }
   }
   // The limit is checked only for a new combination; a repeated one has already returned its
   // index, even when the list is full.
   ASSERT(n < SPIRV_MAX_IMAGE_RESOURCES);
   VERIFY(n < SPIRV_MAX_IMAGE_RESOURCES);

   // Cube arrays and buffer images need a capability of their own, which differs for sampled and
   // storage use. It is requested only when the type is first declared; section 1 precedes the
   // types, whenever the call comes.
   if (dimension == spv::DimCube && arrayed) {
      SpirvEmit_Capability(module, sampled ? spv::CapabilitySampledCubeArray
                                           : spv::CapabilityImageCubeArray);
   }
   if (dimension == spv::DimBuffer) {
      SpirvEmit_Capability(module, sampled ? spv::CapabilitySampledBuffer
                                           : spv::CapabilityImageBuffer);
   }

   SpirvImageResource rec;
   memset(&rec, 0, sizeof rec);
   rec.dimension = dimension;
   rec.imageFormat = imageFormat;
   rec.sampledTypeKind = sampledTypeKind;
   rec.arrayed = a;
   rec.multisampled = ms;
   rec.sampled = s;

   // In OpTypeImage, 1 marks an image used with a sampler and 2 one that is read and written
   // without it.
   const uint32 sampledOperand = sampled ? 1 : 2;
   const uint32 depth = 2;  /* no depth information */
   uint32 sampledType = TypeOf(module, sampledTypeKind);
   rec.imageTypeId = SpirvEmit_NewId(module);
   // The type id and the image's own id are fetched before the write, and all eight operands are
   // filled before SpirvEmit_TypePointer below writes to the same section and may move its buffer.
   uint32 *ops = SpirvEmit_WriteInstruction(module, SPIRV_SECTION_TYPE, spv::OpTypeImage, 8);
   ops[0] = rec.imageTypeId;
   ops[1] = sampledType;
   ops[2] = dimension;
   ops[3] = depth;
   ops[4] = a;
   ops[5] = ms;
   ops[6] = sampledOperand;
   ops[7] = imageFormat;
   if (HasRecords(module)) {
      SpirvIdInfo *r = SpirvShaderContext_GetOrCreateIdInfo(ctx, rec.imageTypeId,
                                                           SPIRV_KIND_IMAGE);
      SpirvImageTypeInfo *info = (SpirvImageTypeInfo *)r->info;
      info->sampledTypeKind = sampledTypeKind;
      info->packed = SPIRV_IMAGE_PACK(dimension, depth, a, ms, sampledOperand, imageFormat);
   }
   rec.pointerToImageId =
      SpirvEmit_TypePointer(module, rec.imageTypeId, spv::StorageClassUniformConstant);

   // Storage images and buffer images get no combined image and sampler type. Their two ids stay 0
   // from the memset, so a reader must check for 0 before using them.
   if (sampled && dimension != spv::DimBuffer) {
      rec.sampledImageTypeId = SpirvEmit_NewId(module);
      SpirvEmit_Instruction2(module, SPIRV_SECTION_TYPE, spv::OpTypeSampledImage,
                             rec.sampledImageTypeId, rec.imageTypeId);
      if (HasRecords(module)) {
         SpirvIdInfo *r = SpirvShaderContext_GetOrCreateIdInfo(ctx, rec.sampledImageTypeId,
                                                              SPIRV_KIND_SAMPLED_IMAGE);
         ((SpirvSampledImageInfo *)r->info)->imageTypeId = rec.imageTypeId;
      }
      rec.pointerToSampledImageId = SpirvEmit_TypePointer(module, rec.sampledImageTypeId,
                                                          spv::StorageClassUniformConstant);
   }
   SpirvDynBuf_SafeAppend(&ctx->imageResources, &rec, sizeof rec);
   // The count was taken before the append, so it is now the index of the new record. Records are
   // only added here, never moved to another index.
   return n;
}


// Searches by the plain image type id; the id of a sampled image type or of a pointer is not
// matched. The index found is the one SpirvEmit_DeclareImageResource returned for that type.
uint32
SpirvEmit_FindResourceIndex(SpirvModule *module,
                            uint32 imageTypeId)
{
   const SpirvShaderContext *ctx = module->context;
   const SpirvImageResource *list =
      (const SpirvImageResource *)SpirvDynBuf_Get(&ctx->imageResources);
   uint32 n = (uint32)(SpirvDynBuf_GetSize(&ctx->imageResources) / sizeof(SpirvImageResource));
   for (uint32 i = 0; i < n; i++) {
      if (list[i].imageTypeId == imageTypeId) {
         return i;
      }
   }
   return 255;
}


// The pointer leads into the context's growable list. Read what is needed before declaring another
// image, since an append may move the list and leave the pointer behind.
const SpirvImageResource *
SpirvEmit_GetImageResource(SpirvModule *module,
                           uint32 index)
{
   const SpirvShaderContext *ctx = module->context;
   uint32 n = (uint32)(SpirvDynBuf_GetSize(&ctx->imageResources) / sizeof(SpirvImageResource));
   VERIFY(index < n);
   return (const SpirvImageResource *)SpirvDynBuf_Get(&ctx->imageResources) + index;
}


// Maps a surface format to the format operand of an image type. Buffers and typeless 32-bit
// surfaces are accessed as R32ui. Formats outside the list end in NOT_REACHED, so callers must ask
// only for the ones named here.
uint32
SpirvEmit_SurfaceFormatToImageFormat(uint32 surfaceFormat,
                                     Bool a8AsFourComponents)
{
   switch (surfaceFormat) {
   case SVGA3D_BUFFER:                return spv::ImageFormatR32ui;
   case SVGA3D_R32G32B32A32_UINT:     return spv::ImageFormatRgba32ui;
   case SVGA3D_R32G32B32A32_SINT:     return spv::ImageFormatRgba32i;
   case SVGA3D_R16G16B16A16_UINT:     return spv::ImageFormatRgba16ui;
   case SVGA3D_R16G16B16A16_SNORM:    return spv::ImageFormatRgba16Snorm;
   case SVGA3D_R16G16B16A16_SINT:     return spv::ImageFormatRgba16i;
   case SVGA3D_R32G32_UINT:           return spv::ImageFormatRg32ui;
   case SVGA3D_R32G32_SINT:           return spv::ImageFormatRg32i;
   case SVGA3D_R10G10B10A2_UINT:      return spv::ImageFormatRgb10a2ui;
   case SVGA3D_R11G11B10_FLOAT:       return spv::ImageFormatR11fG11fB10f;
   case SVGA3D_R8G8B8A8_UNORM:        return spv::ImageFormatRgba8;
   case SVGA3D_R8G8B8A8_UINT:         return spv::ImageFormatRgba8ui;
   case SVGA3D_R8G8B8A8_SINT:         return spv::ImageFormatRgba8i;
   case SVGA3D_R16G16_UINT:           return spv::ImageFormatRg16ui;
   case SVGA3D_R16G16_SINT:           return spv::ImageFormatRg16i;
   case SVGA3D_R32_TYPELESS:          return spv::ImageFormatR32ui;
   case SVGA3D_R32_UINT:              return spv::ImageFormatR32ui;
   case SVGA3D_R32_SINT:              return spv::ImageFormatR32i;
   case SVGA3D_R8G8_UNORM:            return spv::ImageFormatRg8;
   case SVGA3D_R8G8_UINT:             return spv::ImageFormatRg8ui;
   case SVGA3D_R8G8_SINT:             return spv::ImageFormatRg8i;
   case SVGA3D_R16_UNORM:             return spv::ImageFormatR16;
   case SVGA3D_R16_UINT:              return spv::ImageFormatR16ui;
   case SVGA3D_R16_SNORM:             return spv::ImageFormatR16Snorm;
   case SVGA3D_R16_SINT:              return spv::ImageFormatR16i;
   case SVGA3D_R8_UNORM:              return spv::ImageFormatR8;
   case SVGA3D_R8_UINT:               return spv::ImageFormatR8ui;
   case SVGA3D_R8_SNORM:              return spv::ImageFormatR8Snorm;
   case SVGA3D_R8_SINT:               return spv::ImageFormatR8i;
   case SVGA3D_R32G32B32A32_FLOAT:    return spv::ImageFormatRgba32f;
   case SVGA3D_R16G16B16A16_FLOAT:    return spv::ImageFormatRgba16f;
   case SVGA3D_R16G16B16A16_UNORM:    return spv::ImageFormatRgba16;
   case SVGA3D_R32G32_FLOAT:          return spv::ImageFormatRg32f;
   case SVGA3D_R10G10B10A2_UNORM:     return spv::ImageFormatRgb10A2;
   case SVGA3D_R8G8B8A8_SNORM:        return spv::ImageFormatRgba8Snorm;
   case SVGA3D_R16G16_FLOAT:          return spv::ImageFormatRg16f;
   case SVGA3D_R16G16_UNORM:          return spv::ImageFormatRg16;
   case SVGA3D_R16G16_SNORM:          return spv::ImageFormatRg16Snorm;
   case SVGA3D_R32_FLOAT:             return spv::ImageFormatR32f;
   case SVGA3D_R8G8_SNORM:            return spv::ImageFormatRg8Snorm;
   case SVGA3D_R16_FLOAT:             return spv::ImageFormatR16f;
   case SVGA3D_A8_UNORM:
      // The caller decides whether an alpha-only surface is seen as one channel or as four.
      return a8AsFourComponents ? spv::ImageFormatRgba8 : spv::ImageFormatR8;
   case SVGA3D_B8G8R8A8_UNORM:
      if (!gWarnedB8G8R8A8) {
         // The flag is set before the report, so the report is made once. SPIR-V has no image
         // format with blue first, so the four-channel 8-bit format is returned, which does not
         // express the channel order.
         gWarnedB8G8R8A8 = TRUE;
         NOT_TESTED();
      }
      return spv::ImageFormatRgba8;
   default:
      NOT_REACHED();
   }
}


/*
 * Constant buffers.
 */

void
SpirvEmit_DeclareConstantBuffer(SpirvModule *module,
                                SpirvConstantBuffer *out,   // OUT
                                const void *owner,
                                uint32 elementKind,
                                uint32 elementPointerTypeId,
                                uint32 length,
                                uint32 descriptorSet,
                                uint32 binding)
{
   ASSERT(out != NULL && owner != NULL);
   ASSERT(elementKind == SPIRV_KIND_VEC4 || elementKind == SPIRV_KIND_IVEC4);
   ASSERT(elementPointerTypeId != 0 && length != 0);
   UNUSED_PARAM(owner);

   // The record is cleared first, then filled step by step in the order of dependence: element,
   // array, struct, pointer, variable. Each step uses the id of the one before.
   memset(out, 0, sizeof *out);
   out->zeroId = SpirvEmit_ConstantInt32(module, 0);
   out->elementTypeId = TypeOf(module, elementKind);
   out->elementPointerTypeId = elementPointerTypeId;
   out->length = length;

   // A stride of 16 bytes is the size of a vec4 or ivec4, so a length of 4 describes 64 bytes.
   // Buffers with the same element kind and length share this array type.
   SpirvArrayRecord arr = SpirvEmit_TypeArrayRecord(module, out->elementTypeId, 16, length, 0,
                                                    spv::StorageClassUniform);
   out->arrayTypeId = arr.arrayTypeId;
   // The struct is new for every buffer even when the array is shared, so the offset and block
   // decorations below are written once per struct id.
   out->structTypeId = SpirvEmit_TypeStruct(module, SPIRV_SECTION_TYPE, 1, &arr.arrayTypeId);
   SpirvEmit_Instruction4(module, SPIRV_SECTION_DECORATION, spv::OpMemberDecorate,
                          out->structTypeId, 0, spv::DecorationOffset, 0);
   // Block takes no literal, so it cannot go through SpirvEmit_Decorate, which writes one with
   // every decoration.
   SpirvEmit_Instruction2(module, SPIRV_SECTION_DECORATION, spv::OpDecorate, out->structTypeId,
                          spv::DecorationBlock);
   // The array record of a Uniform array has no pointer type, so the pointer is made here, and to
   // the struct rather than the array.
   out->pointerToStructId =
      SpirvEmit_TypePointer(module, out->structTypeId, spv::StorageClassUniform);
   out->variableId = SpirvEmit_NewId(module);
   SpirvEmit_Instruction3(module, SPIRV_SECTION_TYPE, spv::OpVariable, out->pointerToStructId,
                          out->variableId, spv::StorageClassUniform);
   // Decorations land in section 9, ahead of the variable in section 13. SPIR-V lets a decoration
   // name an id that is defined later, so the order of the calls does not matter.
   SpirvEmit_Decorate(module, out->variableId, spv::DecorationDescriptorSet, descriptorSet);
   SpirvEmit_Decorate(module, out->variableId, spv::DecorationBinding, binding);
}


/*
 * Other declarations.
 */

uint32
SpirvEmit_TypePointer(SpirvModule *module,
                      uint32 typeId,
                      uint32 storageClass)
{
   ASSERT(typeId != 0);
   // There is no search for an earlier pointer: the same type and storage class give a new id
   // every time. Callers that need one pointer type throughout must keep the id, as the array and
   // image records do.
   uint32 id = SpirvEmit_NewId(module);
   SpirvEmit_Instruction3(module, SPIRV_SECTION_TYPE, spv::OpTypePointer, id, storageClass,
                          typeId);
   if (HasRecords(module)) {
      SpirvIdInfo *r = SpirvShaderContext_GetOrCreateIdInfo(module->context, id,
                                                           SPIRV_KIND_POINTER);
      SpirvPointerInfo *info = (SpirvPointerInfo *)r->info;
      info->pointeeId = typeId;
      info->storageClass = storageClass;
   }
   return id;
}


uint32
SpirvEmit_TypeStruct(SpirvModule *module,
                     uint32 section,
                     uint32 memberCount,
                     const uint32 *memberTypeIds)
{
   // Member types must stand before the struct in the finished module. A struct in section 11 can
   // hold only types already written there, while one in section 13 can also hold the arrays and
   // structs written before it.
   ASSERT(section == SPIRV_SECTION_BASIC_TYPE || section == SPIRV_SECTION_TYPE);
   ASSERT(memberCount >= 1);
   VERIFY(memberCount >= 1);
   uint32 id = SpirvEmit_NewId(module);
   uint32 *ops = SpirvEmit_WriteInstruction(module, section, spv::OpTypeStruct, 1 + memberCount);
   ops[0] = id;
   for (uint32 i = 0; i < memberCount; i++) {
      ASSERT(memberTypeIds[i] != 0);
      ops[1 + i] = memberTypeIds[i];
   }
   if (HasRecords(module)) {
      SpirvShaderContext *ctx = module->context;
      uint32 firstKind = SpirvShaderContext_GetIdKind(ctx, memberTypeIds[0]);
      SpirvIdInfo *r = SpirvShaderContext_GetOrCreateIdInfo(ctx, id, SPIRV_KIND_STRUCT);
      SpirvStructInfo *info = (SpirvStructInfo *)r->info;
      info->firstMemberKind = firstKind;
      // Only the first member is recorded. When it is an array its id is kept too, so the array
      // behind a block such as a constant buffer can be reached from the struct's id; for other
      // members the field is 0.
      info->firstMemberArrayId = firstKind == SPIRV_KIND_ARRAY ? memberTypeIds[0] : 0;
   }
   return id;
}


void
SpirvEmit_Decorate(SpirvModule *module,
                   uint32 target,
                   uint32 decoration,
                   uint32 literal)
{
   ASSERT(target != 0);
   SpirvEmit_Instruction3(module, SPIRV_SECTION_DECORATION, spv::OpDecorate, target, decoration,
                          literal);
}


// Gives each call a new id, even for equal text. The whole instruction is composed in the module's
// scratch, so no other instruction may be open and its length is bounded by
// SPIRV_MAX_INSTRUCTION_WORDS.
uint32
SpirvEmit_String(SpirvModule *module,
                 const char *text,
                 size_t length)
{
   ASSERT(length > 0);
   uint32 id = SpirvEmit_NewId(module);
   SpirvEmit_BeginInstruction(module, spv::OpString);
   SpirvEmit_AppendWord(module, id);
   SpirvEmit_AppendString(module, text, length);
   SpirvEmit_EndInstruction(module, SPIRV_SECTION_STRING);
   return id;
}


void
SpirvEmit_EntryPoint(SpirvModule *module,
                     uint32 executionModel,
                     uint32 interfaceCount,
                     const uint32 *interfaceIds)
{
   // The function's id must have been set in the context by now, though its body may be written
   // later. Strings are padded to whole words: "main" with its terminator takes two, so with two
   // interface ids the instruction has 1 + 1 + 1 + 2 + 2 = 7 words.
   uint32 function = module->context->entryFunctionId;
   ASSERT(function != 0);
   SpirvEmit_BeginInstruction(module, spv::OpEntryPoint);
   SpirvEmit_AppendWord(module, executionModel);
   SpirvEmit_AppendWord(module, function);
   SpirvEmit_AppendCString(module, "main");
   for (uint32 i = 0; i < interfaceCount; i++) {
      ASSERT(interfaceIds[i] != 0);
      SpirvEmit_AppendWord(module, interfaceIds[i]);
   }
   SpirvEmit_EndInstruction(module, SPIRV_SECTION_ENTRY_POINT);
}


// Repeated names are not filtered: each call writes another instruction, so the caller decides
// whether an extension has already been requested.
void
SpirvEmit_Extension(SpirvModule *module,
                    const char *name)
{
   SpirvEmit_BeginInstruction(module, spv::OpExtension);
   SpirvEmit_AppendCString(module, name);
   SpirvEmit_EndInstruction(module, SPIRV_SECTION_EXTENSION);
}


// A private import goes to section 10, which SpirvEmit_Finish can leave out. Its id is then
// undefined in the finished words, so instructions that use it must not be in them. Each call
// creates a new import, even for the same name.
uint32
SpirvEmit_ExtInstImport(SpirvModule *module,
                        const char *name,
                        Bool isPrivate)
{
   uint32 id = SpirvEmit_NewId(module);
   SpirvEmit_BeginInstruction(module, spv::OpExtInstImport);
   SpirvEmit_AppendWord(module, id);
   SpirvEmit_AppendCString(module, name);
   SpirvEmit_EndInstruction(module, isPrivate ? SPIRV_SECTION_PRIVATE_IMPORT
                                              : SPIRV_SECTION_IMPORT);
   return id;
}


void
SpirvEmit_Capability(SpirvModule *module,
                     uint32 capability)
{
   // With id records the context remembers which capabilities are marked, and a repeated request
   // returns without writing. Without them every call writes an instruction, so two sampled cube
   // array types of different formats would produce the same capability twice.
   if (HasRecords(module) && !SpirvShaderContext_MarkCapability(module->context, capability)) {
      return;
   }
   uint32 *ops = SpirvEmit_WriteInstruction(module, SPIRV_SECTION_CAPABILITY,
                                            spv::OpCapability, 1);
   ops[0] = capability;
}
