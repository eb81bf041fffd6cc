/*
 * zngi2spirvOperand.cpp --
 *
 *    Source fetch and destination store of ZNGI operands, whatever register
 *    file they name. Register indexes come from the guest: a constant index
 *    outside its file fails the translation, a relative one is guarded at
 *    run time (the read gives 0, the write is dropped), so no generated
 *    module indexes out of bounds.
 */

#include "hostops/shim/zngi2spirvInt.h"

#include "base/log.h"
#include "base/util.h"
#include "lib/zngi/zngiOpcodes.h"
#include "public/qelConfig.h"

#include "spirv/unified1/GLSL.std.450.h"
#include "spirv/unified1/spirv.hpp"

#include <cstring>

namespace {

// Turns one operand of a ZNGI token into SPIR-V instructions in the module held by the shared
// state; the values passed around are result ids, so an if on an operand field is settled during
// translation while an OpSelect or emitted branch is settled when the shader runs. A read goes
// from decoding through the register file's loader and the swizzle to abs and then negate. A write
// goes from decoding through saturate to the array store or the output store. Between these steps
// a value is a vec4 whose bits may stand for ints, halves or doubles, so other types are bitcast
// on the way in and out. Variables and counts in the state must be set up before an operand names
// them.
Bool gWarnedDynamicCB;

/* Private pointer types of the register arrays. */
uint32
PrivatePointer(ZNGI2SpirvState *st,
               uint32 kind)
{
   return Z2S_PointerType(st, spv::StorageClassPrivate, Z2S_Type(st, kind));
}

/*
 * A guarded element of a register array: the index clamped to 0 when it is
 * out of range, and the in-range condition.
 */
struct GuardedIndex {
   uint32 index;
   uint32 inRange;   /* bool id, 0 when the index is a checked constant */
};

// The compare is unsigned, so one test covers both ends. With count 32, an index of 5 stays 5 and
// inRange is true, while -1 reads as 4294967295, fails the test and becomes 0. The clamped index
// keeps the access inside the array, and the caller uses inRange to discard what element 0 gave.
GuardedIndex
Guard(ZNGI2SpirvState *st,
      uint32 index,
      uint32 count)
{
   GuardedIndex g;
   g.inRange = Z2S_Op(st, spv::OpULessThan, SPIRV_KIND_BOOL, {index, count});
   g.index = Z2S_Select(st, SPIRV_KIND_INT32, g.inRange, index, Z2S_ConstI(st, 0));
   return g;
}

/* value when cond, else (0, 0, 0, 0). */
uint32
SelectOrZero(ZNGI2SpirvState *st,
             uint32 cond,
             uint32 value)
{
   // A component-wise select takes one bool per component, so the scalar condition is spread
   // first. Kinds are laid out as base plus component count minus one, which makes BOOL + 3 the
   // four-component bool vector.
   uint32 c4 = Z2S_Splat(st, SPIRV_KIND_BOOL + 3, cond);
   return Z2S_Select(st, SPIRV_KIND_VEC4, c4, value, Z2S_ZeroVec4(st));
}

/*
 * Reads element index of a Private array of vec4 (or ivec4 for the
 * immediate constant buffer) with count elements.
 */
uint32
LoadArrayElement(ZNGI2SpirvState *st,
                 uint32 variable,
                 uint32 count,
                 uint32 elementKind,
                 int32 offset,
                 const ZNGI2SpirvOperand *op)
{
   // A constant index is settled here, during translation, and costs no instructions for a range
   // test. The sign is tested before the cast to unsigned.
   if (!op->rel0) {
      if (!ZNGI2Spirv_Check(st, offset >= 0 && (uint32)offset < count,
                            "register index outside its file")) {
         // The caller still needs a usable id after a failed check, so a zero vector stands in for
         // the register.
         return Z2S_ZeroVec4(st);
      }
      uint32 ptr = Z2S_AccessChain(st, PrivatePointer(st, elementKind), variable,
                                   {Z2S_ConstI(st, offset)});
      uint32 v = Z2S_Load(st, Z2S_Type(st, elementKind), ptr);
      return elementKind == SPIRV_KIND_VEC4 ? v : Z2S_Bitcast(st, SPIRV_KIND_VEC4, v);
   }
   // The offset is folded into the run-time index before the guard, so the range test sees the
   // final element number and not just the register's part of it.
   uint32 index = ZNGI2Spirv_IndexValue(st, offset, TRUE, op->rel0Word, op->rel0Further);
   GuardedIndex g = Guard(st, index, Z2S_ConstI(st, (int32)count));
   uint32 ptr = Z2S_AccessChain(st, PrivatePointer(st, elementKind), variable, {g.index});
   uint32 v = Z2S_Load(st, Z2S_Type(st, elementKind), ptr);
   if (elementKind != SPIRV_KIND_VEC4) {
      v = Z2S_Bitcast(st, SPIRV_KIND_VEC4, v);
   }
   // The load has already happened, from element 0 if the index was out of range; this select
   // replaces that unrelated element with zeros.
   return SelectOrZero(st, g.inRange, v);
}

/* The constant access record of a constant-file or constant-buffer operand. */
const ZNGI2SpirvConstBlock *
ConstBlock(ZNGI2SpirvState *st,
           const ZNGI2SpirvOperand *op,
           uint32 *slotOut)
{
   *slotOut = 16;
   switch (op->file) {
   case ZNGI_FILE_CONST:
      // The presence of a second index moves an operand of this file to another block; the value
      // of that index is not used in the choice.
      return &st->constFiles[op->hasIndex1 ? ZNGI2SPIRV_CONST_EXTRA : ZNGI2SPIRV_CONST_FLOAT];
   case ZNGI_FILE_CONSTSCRATCH:
      return &st->constFiles[ZNGI2SPIRV_CONST_SCRATCH];
   case ZNGI_FILE_CONSTBOOL:
      return &st->constFiles[ZNGI2SPIRV_CONST_BOOL];
   case ZNGI_FILE_CONSTINT:
      return &st->constFiles[ZNGI2SPIRV_CONST_INT];
   // Only this case changes the slot from its starting value of 16, which lies outside the valid
   // slots 0 to 15. FetchConstant uses the slot for constant buffers alone, so the 16 never takes
   // part in its arithmetic.
   case ZNGI_FILE_CB: {
      uint32 slot = 0;
      if (op->hasIndex1 && op->rel1) {
         // The flag is global to the process and not part of the translation state, so later
         // shaders do not repeat the message. The slot stays 0 on this path, and the run-time part
         // of the second index is ignored.
         if (!gWarnedDynamicCB) {
            gWarnedDynamicCB = TRUE;
            Log("zngi2spirv: Dynamic constant buffers are not supported."
                "They will always be mapped to buffer 0.\n");
         }
      } else if (op->hasIndex1) {
         // The slot indexes the state's array of constant buffers just below, so it has to be
         // checked before the lookup. Returning NULL makes FetchConstant give zeros.
         if (!ZNGI2Spirv_Check(st, op->index1 >= 0 && op->index1 < 16,
                               "constant buffer slot out of range")) {
            return NULL;
         }
         slot = (uint32)op->index1;
      }
      *slotOut = slot;
      return &st->cbs[slot];
   }
   default:
      NOT_REACHED();
   }
}

// Finds the block first, then loads one element through a two-step access chain: the member inside
// the block, then the element inside that member. Every path hands back a vec4, bitcast when the
// block stores another element kind. The swizzle is left to FetchRegister.
uint32
FetchConstant(ZNGI2SpirvState *st,
              const ZNGI2SpirvOperand *op)
{
   uint32 slot;
   const ZNGI2SpirvConstBlock *b = ConstBlock(st, op, &slot);
   // The NULL test must come first, since the second half reads the block. A variable id of 0
   // means that no such file was set up for this program.
   if (b == NULL || !ZNGI2Spirv_Check(st, b->variable != 0, "undeclared constant file")) {
      return Z2S_ZeroVec4(st);
   }
   uint32 elementType = Z2S_Type(st, b->elementKind);
   uint32 value;
   if (!op->rel0) {
      if (!ZNGI2Spirv_Check(st, op->index0 >= 0 && (uint32)op->index0 < b->count,
                            "constant index outside its file")) {
         return Z2S_ZeroVec4(st);
      }
      uint32 ptr = Z2S_AccessChain(st, b->elementPointerType, b->variable,
                                   {b->memberIndex, Z2S_ConstI(st, op->index0)});
      value = Z2S_Load(st, elementType, ptr);
      return b->elementKind == SPIRV_KIND_VEC4 ? value : Z2S_Bitcast(st, SPIRV_KIND_VEC4, value);
   }

   uint32 index = ZNGI2Spirv_IndexValue(st, op->index0, TRUE, op->rel0Word, op->rel0Further);
   // Files other than constant buffers are guarded for every relative index; for constant buffers
   // the device feature decides.
   Bool guarded = op->file != ZNGI_FILE_CB || st->features->boundsCheckConstantBuffers;
   if (op->file == ZNGI_FILE_CB) {
      // A relative read of a constant buffer relies on the earlier scan having marked that slot as
      // dynamically indexed, one bit per slot.
      ASSERT((st->scan->cbDynamic >> slot) & 1u);
   }
   if (!guarded) {
      uint32 ptr = Z2S_AccessChain(st, b->elementPointerType, b->variable,
                                   {b->memberIndex, index});
      value = Z2S_Load(st, elementType, ptr);
      return b->elementKind == SPIRV_KIND_VEC4 ? value : Z2S_Bitcast(st, SPIRV_KIND_VEC4, value);
   }
   uint32 count;
   // The element count of a constant buffer is read at run time when the extra constant file
   // carries it; otherwise the count known during translation serves as the limit. Both the offset
   // and the extra file's variable must be present.
   if (op->file == ZNGI_FILE_CB && st->driverOffsets[0] >= 0 &&
       st->constFiles[ZNGI2SPIRV_CONST_EXTRA].variable != 0) {
      const ZNGI2SpirvConstBlock *extra = &st->constFiles[ZNGI2SPIRV_CONST_EXTRA];
      // Counts are packed four to an element, one component per slot. Slot 6 gives element
      // driverOffsets[0] + 1 and component 2, since 6 / 4 is 1 and 6 % 4 is 2.
      uint32 element = (uint32)st->driverOffsets[0] + slot / 4;
      uint32 ptr = Z2S_AccessChain(st, extra->elementPointerType, extra->variable,
                                   {extra->memberIndex, Z2S_ConstI(st, (int32)element)});
      uint32 v = Z2S_Load(st, Z2S_Type(st, extra->elementKind), ptr);
      uint32 scalarKind = Z2S_KindBase(extra->elementKind);
      count = Z2S_Extract(st, scalarKind, v, slot % 4);
      // The component holds the count's bits whatever its declared type, so it is reinterpreted
      // and not converted; a numeric conversion would change the limit.
      if (scalarKind != SPIRV_KIND_INT32) {
         count = Z2S_Bitcast(st, SPIRV_KIND_INT32, count);
      }
   } else {
      count = Z2S_ConstI(st, (int32)b->count);
   }
   GuardedIndex g = Guard(st, index, count);
   uint32 ptr = Z2S_AccessChain(st, b->elementPointerType, b->variable, {b->memberIndex, g.index});
   value = Z2S_Load(st, elementType, ptr);
   if (b->elementKind != SPIRV_KIND_VEC4) {
      value = Z2S_Bitcast(st, SPIRV_KIND_VEC4, value);
   }
   return SelectOrZero(st, g.inRange, value);
}

// Spreads one integer system value over all four components, so any swizzle the operand carries
// picks the same number. An undeclared variable, id 0, fails the check and reads as zeros.
uint32
LoadIntBuiltIn(ZNGI2SpirvState *st,
               uint32 variable)
{
   if (!ZNGI2Spirv_Check(st, variable != 0, "system value not declared")) {
      return Z2S_ZeroVec4(st);
   }
   return Z2S_IntSplatAsFloat(st, Z2S_Load(st, Z2S_Type(st, SPIRV_KIND_INT32), variable));
}

// Widens a three-component unsigned built-in to the vec4 that the fetch path expects. The bits are
// kept as they are, so an integer instruction can bitcast them back, and w is filled with 0.
uint32
LoadUvec3BuiltIn(ZNGI2SpirvState *st,
                 uint32 variable)
{
   if (!ZNGI2Spirv_Check(st, variable != 0, "thread id not declared")) {
      return Z2S_ZeroVec4(st);
   }
   uint32 v = Z2S_Load(st, Z2S_Type(st, SPIRV_KIND_UINT32 + 2), variable);
   uint32 f = Z2S_Bitcast(st, SPIRV_KIND_FLOAT32 + 2, v);
   return Z2S_Construct(st, SPIRV_KIND_VEC4, {f, Z2S_ConstF(st, 0.0f)});
}

/* The register value, swizzled. */
uint32
FetchRegister(ZNGI2SpirvState *st,
              const ZNGI2SpirvOperand *op)
{
   uint32 value;
   switch (op->file) {
   case ZNGI_FILE_CONST:
   case ZNGI_FILE_CONSTINT:
   case ZNGI_FILE_CONSTBOOL:
   case ZNGI_FILE_CB:
   case ZNGI_FILE_CONSTSCRATCH:
      value = FetchConstant(st, op);
      break;
   case ZNGI_FILE_IN:
   case ZNGI_FILE_INPUT_CONTROL_POINT:
   case ZNGI_FILE_INPUT_PATCH_CONSTANT:
   case ZNGI_FILE_OUTPUT_CONTROL_POINT:
      // This is the one successful path that leaves without the swizzle at the end of the
      // function; the result of ZNGI2Spirv_FetchIO goes back unchanged.
      return ZNGI2Spirv_FetchIO(st, op);
   case ZNGI_FILE_TEMP:
      value = LoadArrayElement(st, st->tempVar, st->tempCount, SPIRV_KIND_VEC4, op->index0, op);
      break;
   case ZNGI_FILE_TEMPX: {
      // The second index names the array and must be a constant, because each array is a separate
      // variable and a variable cannot be picked at run time here. The tests run in order: range
      // before the lookup in tempxVar, then a nonzero id to show that this array was declared.
      if (!ZNGI2Spirv_Check(st, op->hasIndex1 && !op->rel1 && op->index1 >= 0 &&
                                   (uint32)op->index1 < st->tempxVar.size() &&
                                   st->tempxVar[op->index1] != 0,
                            "indexable temp not declared")) {
         return Z2S_ZeroVec4(st);
      }
      value = LoadArrayElement(st, st->tempxVar[op->index1], st->tempxCount[op->index1],
                               SPIRV_KIND_VEC4, op->index0, op);
      break;
   }
   case ZNGI_FILE_IMM: {
      // Immediates are separate constant ids and not an array in the module, so a relative index
      // has nothing to address and fails the check.
      if (!ZNGI2Spirv_Check(st, !op->rel0 && op->index0 >= 0 &&
                                   (uint32)op->index0 < st->imms.size(),
                            "immediate not declared")) {
         return Z2S_ZeroVec4(st);
      }
      const ZNGI2SpirvImm *imm = &st->imms[op->index0];
      // An immediate keeps the type it was declared with. Bitcasting the others to vec4 preserves
      // their bits, so integer 1 stays 0x00000001 and does not become 1.0.
      switch (imm->kind) {
      case SPIRV_KIND_VEC4:
         value = imm->id;
         break;
      case SPIRV_KIND_IVEC4:
         value = Z2S_Bitcast(st, SPIRV_KIND_VEC4, imm->id);
         break;
      case SPIRV_KIND_DVEC2:
         value = Z2S_Bitcast(st, SPIRV_KIND_VEC4, imm->id);
         break;
      default:
         NOT_REACHED();
      }
      break;
   }
   case ZNGI_FILE_IMMX:
      if (!ZNGI2Spirv_Check(st, st->icbVar != 0, "immediate constant buffer not declared")) {
         return Z2S_ZeroVec4(st);
      }
      value = LoadArrayElement(st, st->icbVar, st->icbCount, SPIRV_KIND_IVEC4, op->index0, op);
      break;
   case ZNGI_FILE_PRIMID:
      value = LoadIntBuiltIn(st, ZNGI2Spirv_BuiltInVar(st, &st->primitiveIdVar,
                                                       spv::BuiltInPrimitiveId));
      break;
   case ZNGI_FILE_OUTPUT_CONTROL_POINT_ID:
      value = LoadIntBuiltIn(st, st->invocationVar);
      break;
   case ZNGI_FILE_INPUT_FORK_INSTANCE_ID:
   case ZNGI_FILE_INPUT_JOIN_INSTANCE_ID:
      value = LoadIntBuiltIn(st, st->phaseInstanceVar);
      break;
   case ZNGI_FILE_INPUT_GS_INSTANCE_ID:
      value = LoadIntBuiltIn(st, st->gsInstanceVar);
      break;
   case ZNGI_FILE_INPUT_DOMAIN_POINT: {
      if (!ZNGI2Spirv_Check(st, st->tessCoordVar != 0, "domain point not declared")) {
         return Z2S_ZeroVec4(st);
      }
      uint32 v = Z2S_Load(st, Z2S_Type(st, SPIRV_KIND_FLOAT32 + 2), st->tessCoordVar);
      value = Z2S_Construct(st, SPIRV_KIND_VEC4, {v, Z2S_ConstF(st, 0.0f)});
      break;
   }
   case ZNGI_FILE_INPUT_COVERAGE_MASK:
      // With a forced mask the key's constant goes into all four components and no input variable
      // is read or needed. Other shaders load the first word of the sample mask input, which is an
      // array and so needs the index 0.
      if (st->key->frag.forcedCoverage != 0 && st->stage == ZNGI_KIND_FRAG) {
         uint32 c = st->key->frag.forcedCoverage;
         value = Z2S_Bitcast(st, SPIRV_KIND_VEC4, Z2S_ConstV(st, SPIRV_KIND_IVEC4, c, c, c, c));
      } else {
         if (!ZNGI2Spirv_Check(st, st->sampleMaskInVar != 0, "coverage not declared")) {
            return Z2S_ZeroVec4(st);
         }
         uint32 ptr = Z2S_AccessChain(st, Z2S_PointerType(st, spv::StorageClassInput,
                                                          Z2S_Type(st, SPIRV_KIND_INT32)),
                                      st->sampleMaskInVar, {Z2S_ConstI(st, 0)});
         value = Z2S_IntSplatAsFloat(st, Z2S_Load(st, Z2S_Type(st, SPIRV_KIND_INT32), ptr));
      }
      break;
   case ZNGI_FILE_INPUT_THREAD_ID:
      value = LoadUvec3BuiltIn(st, st->globalIdVar);
      break;
   case ZNGI_FILE_INPUT_THREAD_GROUP_ID:
      value = LoadUvec3BuiltIn(st, st->groupIdVar);
      break;
   case ZNGI_FILE_INPUT_THREAD_ID_IN_GROUP:
      value = LoadUvec3BuiltIn(st, st->localIdVar);
      break;
   case ZNGI_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED: {
      if (!ZNGI2Spirv_Check(st, st->localIndexVar != 0, "thread index not declared")) {
         return Z2S_ZeroVec4(st);
      }
      // The flattened index is a single unsigned number: it is reinterpreted as a float without
      // changing bits, then copied into every component.
      uint32 v = Z2S_Load(st, Z2S_Type(st, SPIRV_KIND_UINT32), st->localIndexVar);
      value = Z2S_Splat(st, SPIRV_KIND_VEC4, Z2S_Bitcast(st, SPIRV_KIND_FLOAT32, v));
      break;
   }
   default:
      Warning("ZNGI FILE %s not implemented\n", "?");
      ZNGI2Spirv_Fail(st, "source register file");
      return Z2S_ZeroVec4(st);
   }
   // Swizzling comes after any bitcast to vec4, so selectors count 32-bit components even when the
   // data is made of doubles.
   return ZNGI2Spirv_ApplySwizzle(st, value, op->swizzle);
}

} // namespace


// Unpacks the token's words into an operand without touching the module. Clearing the whole struct
// first gives fields that are not assigned a defined value. The relative words are copied whether
// or not the flags are set, so readers must test rel0 and rel1 before using them.
void
ZNGI2Spirv_DecodeSource(const ZNGIToken *token,
                        uint32 n,
                        ZNGI2SpirvOperand *out)
{
   VERIFY(n < ZNGI_MAX_SRC);
   const uint32 *w = token->instr.src[n];
   memset(out, 0, sizeof *out);
   out->file = ZNGI_SRC_FILE(w[ZNGI_SRC_WORD_FIRST]);
   out->index0 = ZNGI_SRC_INDEX0(w[ZNGI_SRC_WORD_FIRST]);
   out->rel0 = (w[ZNGI_SRC_WORD_FIRST] & ZNGI_SRC_REL0) != 0;
   out->rel0Word = w[ZNGI_SRC_WORD_REL0];
   out->rel0Further = w[ZNGI_SRC_WORD_REL0_FURTHER];
   out->hasIndex1 = (w[ZNGI_SRC_WORD_FIRST] & ZNGI_SRC_HAS_INDEX1) != 0;
   out->index1 = ZNGI_HIGH_INDEX(w[ZNGI_SRC_WORD_INDEX1]);
   out->rel1 = out->hasIndex1 && (w[ZNGI_SRC_WORD_INDEX1] & ZNGI_INDEX1_REL) != 0;
   out->rel1Word = w[ZNGI_SRC_WORD_REL1];
   out->rel1Further = w[ZNGI_SRC_WORD_REL1_FURTHER];
   uint32 sw = ZNGI_SRC_SWIZZLE(w[ZNGI_SRC_WORD_FIRST]);
   for (uint32 c = 0; c < 4; c++) {
      // Each selector takes two bits, with x lowest. For example, 0xE4 is 11 10 01 00 in binary
      // and unpacks to 0, 1, 2, 3, the identity swizzle.
      out->swizzle[c] = (sw >> (2 * c)) & 3u;
   }
   out->mask = ZNGI_MASK_XYZW;
   out->abs = (w[ZNGI_SRC_WORD_FIRST] & ZNGI_SRC_ABS) != 0;
   out->negate = (w[ZNGI_SRC_WORD_MODIFIER] & ZNGI_MOD_NEGATE) != 0;
}


// The counterpart for destinations. It fills the same struct, so that the array and IO helpers can
// take either kind of operand: the swizzle is set to the identity, abs and negate stay zero from
// the memset, and the write mask comes from the token.
void
ZNGI2Spirv_DecodeDest(const ZNGIToken *token,
                      uint32 n,
                      ZNGI2SpirvOperand *out)
{
   VERIFY(n < ZNGI_MAX_DST);
   const uint32 *w = token->instr.dst[n];
   memset(out, 0, sizeof *out);
   out->file = ZNGI_DST_FILE(w[ZNGI_DST_WORD_FIRST]);
   out->index0 = ZNGI_DST_INDEX0(w[ZNGI_DST_WORD_FIRST]);
   out->rel0 = (w[ZNGI_DST_WORD_FIRST] & ZNGI_DST_REL0) != 0;
   out->rel0Word = w[ZNGI_DST_WORD_REL0];
   out->rel0Further = w[ZNGI_DST_WORD_REL0_FURTHER];
   out->hasIndex1 = (w[ZNGI_DST_WORD_FIRST] & ZNGI_DST_HAS_INDEX1) != 0;
   out->index1 = ZNGI_HIGH_INDEX(w[ZNGI_DST_WORD_INDEX1]);
   out->rel1 = out->hasIndex1 && (w[ZNGI_DST_WORD_INDEX1] & ZNGI_INDEX1_REL) != 0;
   out->rel1Word = w[ZNGI_DST_WORD_REL1];
   out->rel1Further = w[ZNGI_DST_WORD_REL1_FURTHER];
   for (uint32 c = 0; c < 4; c++) {
      out->swizzle[c] = c;
   }
   out->mask = ZNGI_DST_MASK(w[ZNGI_DST_WORD_FIRST]);
}


// Gives the id of a 32-bit integer index: a constant when not relative, otherwise one component of
// a temp register plus the offset. The result is not range checked, so callers guard it against
// their own array. The register that holds the index has a constant number, and that number is
// checked here during translation.
uint32
ZNGI2Spirv_IndexValue(ZNGI2SpirvState *st,
                      int32 offset,
                      Bool relative,
                      uint32 relWord,
                      uint32 relFurther)
{
   if (!relative) {
      return Z2S_ConstI(st, offset);
   }
   uint32 file = ZNGI_REL_FILE(relWord);
   int32 reg = ZNGI_REL_INDEX(relWord);
   uint32 component = ZNGI_REL_COMPONENT(relWord);
   uint32 variable = 0;
   uint32 count = 0;
   if (file == ZNGI_FILE_TEMP) {
      variable = st->tempVar;
      count = st->tempCount;
   } else if (file == ZNGI_FILE_TEMPX && (relWord & ZNGI_REL_HAS_FURTHER) != 0) {
      int32 array = ZNGI_HIGH_INDEX(relFurther);
      // An array number outside the declared ones leaves variable at 0, so the shared check below
      // rejects it together with undeclared temps and other register files.
      if (array >= 0 && (uint32)array < st->tempxVar.size()) {
         variable = st->tempxVar[array];
         count = st->tempxCount[array];
      }
   }
   if (!ZNGI2Spirv_Check(st, variable != 0 && reg >= 0 && (uint32)reg < count,
                         "relative index register")) {
      return Z2S_ConstI(st, 0);
   }
   uint32 ptr = Z2S_AccessChain(st, PrivatePointer(st, SPIRV_KIND_VEC4), variable,
                                {Z2S_ConstI(st, reg)});
   uint32 v = Z2S_Load(st, Z2S_Type(st, SPIRV_KIND_VEC4), ptr);
   // Registers are stored as floats but hold the index as integer bits, so the component is
   // bitcast. A register holding 0x00000003 with offset 2 gives 5.
   uint32 x = Z2S_Bitcast(st, SPIRV_KIND_INT32, Z2S_Extract(st, SPIRV_KIND_FLOAT32, v, component));
   if (offset != 0) {
      x = Z2S_Op(st, spv::OpIAdd, SPIRV_KIND_INT32, {x, Z2S_ConstI(st, offset)});
   }
   return x;
}


uint32
ZNGI2Spirv_ApplySwizzle(ZNGI2SpirvState *st,
                        uint32 value,
                        const uint32 sel[4])
{
   return Z2S_Swizzle(st, SPIRV_KIND_VEC4, value, sel);
}


// Fetches a source and applies its modifiers according to typeClass, which says how the 32-bit
// components are to be read. The class is a parameter so that a caller can override what the
// opcode implies. The result is again a vec4 of raw bits.
uint32
ZNGI2Spirv_FetchSourceAs(ZNGI2SpirvState *st,
                         const ZNGIToken *token,
                         uint32 n,
                         uint32 typeClass)
{
   ZNGI2SpirvOperand op;
   ZNGI2Spirv_DecodeSource(token, n, &op);
   if (typeClass == ZNGI_SRCTYPE_DOUBLE) {
      // A double occupies two neighbouring components, so each half of the swizzle must select xy
      // or zw whole. The selectors 2, 3, 0, 1 swap the two doubles and pass; 1, 0, 2, 3 would join
      // the words of one double in the wrong order and fails.
      Bool pairs = ((op.swizzle[0] == 0 && op.swizzle[1] == 1) ||
                    (op.swizzle[0] == 2 && op.swizzle[1] == 3)) &&
                   ((op.swizzle[2] == 0 && op.swizzle[3] == 1) ||
                    (op.swizzle[2] == 2 && op.swizzle[3] == 3));
      if (!ZNGI2Spirv_Check(st, pairs, "double swizzle")) {
         return Z2S_ZeroVec4(st);
      }
   }
   uint32 value = FetchRegister(st, &op);
   const ZNGI2SpirvDeviceFeatures *f = st->features;

   // Abs has to come before negate: an operand with both modifiers then yields minus the absolute
   // value, so 3 gives -3. In the other order the sign would be lost.
   if (op.abs) {
      if (typeClass == ZNGI_SRCTYPE_DOUBLE && f->float64) {
         uint32 d = Z2S_Bitcast(st, SPIRV_KIND_DVEC2, value);
         d = Z2S_Unary(st, Z2S_GLSL(GLSLstd450FAbs), SPIRV_KIND_DVEC2, d);
         value = Z2S_Bitcast(st, SPIRV_KIND_VEC4, d);
      } else if (typeClass == ZNGI_SRCTYPE_DOUBLE) {
         VERIFY(f->int64);
         uint32 u = Z2S_Bitcast(st, SPIRV_KIND_U64VEC2, value);
         // Without double arithmetic the sign is cleared as bit 63 of the 64-bit pattern:
         // 0xC000000000000000, which is -2.0, becomes 0x4000000000000000, which is 2.0. This path
         // needs 64-bit integers instead.
         uint32 m = SpirvEmit_ConstantUint64x2(&st->module, 0x7FFFFFFFFFFFFFFFull,
                                               0x7FFFFFFFFFFFFFFFull);
         u = Z2S_Op(st, spv::OpBitwiseAnd, SPIRV_KIND_U64VEC2, {u, m});
         value = Z2S_Bitcast(st, SPIRV_KIND_VEC4, u);
      } else {
         value = Z2S_Unary(st, Z2S_GLSL(GLSLstd450FAbs), SPIRV_KIND_VEC4, value);
      }
   }
   if (op.negate) {
      switch (typeClass) {
      // For a condition, negate means logical not: a component equal to zero becomes 1.0 and other
      // values become 0.0, where an arithmetic minus would leave a nonzero condition nonzero.
      case ZNGI_SRCTYPE_IF: {
         uint32 eq = Z2S_Op(st, spv::OpFOrdEqual, SPIRV_KIND_BOOL + 3,
                            {value, Z2S_ZeroVec4(st)});
         value = Z2S_Select(st, SPIRV_KIND_VEC4, eq, Z2S_ConstF4(st, 1, 1, 1, 1), Z2S_ZeroVec4(st));
         break;
      }
      case ZNGI_SRCTYPE_INT:
      case ZNGI_SRCTYPE_UINT: {
         uint32 i = Z2S_Bitcast(st, SPIRV_KIND_IVEC4, value);
         // Both forms give the two's complement negative, so 5 becomes 0xFFFFFFFB; the feature
         // flag only chooses which instruction expresses it.
         if (f->negateBySubtraction) {
            i = Z2S_Op(st, spv::OpISub, SPIRV_KIND_IVEC4,
                       {Z2S_ConstV(st, SPIRV_KIND_IVEC4, 0, 0, 0, 0), i});
         } else {
            i = Z2S_Op(st, spv::OpSNegate, SPIRV_KIND_IVEC4, {i});
         }
         value = Z2S_Bitcast(st, SPIRV_KIND_VEC4, i);
         break;
      }
      case ZNGI_SRCTYPE_HALF: {
         uint32 u = Z2S_Bitcast(st, SPIRV_KIND_UVEC4, value);
         // Bit 15 is the sign of a half held in the low 16 bits. Flipping it turns 0x3C00, which
         // is 1.0, into 0xBC00, which is -1.0, and leaves the upper 16 bits as they were.
         u = Z2S_Op(st, spv::OpBitwiseXor, SPIRV_KIND_UVEC4,
                    {u, Z2S_ConstV(st, SPIRV_KIND_UVEC4, 0x8000, 0x8000, 0x8000, 0x8000)});
         value = Z2S_Bitcast(st, SPIRV_KIND_VEC4, u);
         break;
      }
      case ZNGI_SRCTYPE_DOUBLE:
         if (f->float64) {
            uint32 d = Z2S_Bitcast(st, SPIRV_KIND_DVEC2, value);
            d = Z2S_Op(st, spv::OpFNegate, SPIRV_KIND_DVEC2, {d});
            value = Z2S_Bitcast(st, SPIRV_KIND_VEC4, d);
         } else {
            VERIFY(f->int64);
            uint32 u = Z2S_Bitcast(st, SPIRV_KIND_U64VEC2, value);
            // The same approach as for abs, but flipping bit 63: 0x3FF0000000000000, which is 1.0,
            // becomes 0xBFF0000000000000, which is -1.0.
            uint32 m = SpirvEmit_ConstantUint64x2(&st->module, 0x8000000000000000ull,
                                                  0x8000000000000000ull);
            u = Z2S_Op(st, spv::OpBitwiseXor, SPIRV_KIND_U64VEC2, {u, m});
            value = Z2S_Bitcast(st, SPIRV_KIND_VEC4, u);
         }
         break;
      default:
         value = Z2S_Op(st, spv::OpFNegate, SPIRV_KIND_VEC4, {value});
         break;
      }
   }
   return value;
}


// The usual entry for instructions whose operands all follow the type implied by the opcode.
uint32
ZNGI2Spirv_FetchSource(ZNGI2SpirvState *st,
                       const ZNGIToken *token,
                       uint32 n)
{
   uint32 opcode = ZNGI_INSTR_OPCODE(token->word0);
   uint32 typeClass = ZNGIOpcodes_SourceType(opcode);
   // Source 0 of this opcode is fetched as unsigned integers, unlike its other sources. Its
   // swizzle is then free of the pair rule for doubles, and a negate on it is an integer one.
   if (opcode == ZNGI_OP_DMOVC && n == 0) {
      typeClass = ZNGI_SRCTYPE_UINT;
   }
   return ZNGI2Spirv_FetchSourceAs(st, token, n, typeClass);
}


// Writes the masked components of a vec4 and leaves the others untouched in memory. A partial mask
// stores one component at a time, so mask 5 writes x and z, and mask 0 writes nothing. The pointer
// must be in Private storage, because the component pointers are typed that way.
void
ZNGI2Spirv_MaskedStore(ZNGI2SpirvState *st,
                       uint32 pointer,
                       uint32 mask,
                       uint32 value)
{
   if (mask == ZNGI_MASK_XYZW) {
      Z2S_Store(st, pointer, value);
      return;
   }
   uint32 floatPtr = PrivatePointer(st, SPIRV_KIND_FLOAT32);
   for (uint32 c = 0; c < 4; c++) {
      if (mask & (1u << c)) {
         uint32 p = Z2S_AccessChain(st, floatPtr, pointer, {Z2S_ConstI(st, (int32)c)});
         Z2S_Store(st, p, Z2S_Extract(st, SPIRV_KIND_FLOAT32, value, c));
      }
   }
}


// Clamps all four components to the range 0 to 1. NClamp has a defined answer for NaN, the lower
// bound 0, whereas FClamp leaves that case open; the second is used only when both the device
// feature and the configuration ask for the workaround.
uint32
ZNGI2Spirv_Saturate(ZNGI2SpirvState *st,
                    uint32 value)
{
   uint32 op = GLSLstd450NClamp;
   if (st->features->vendorWorkarounds && QELConfig_Get()->vkNvidiaClampWorkaround) {
      op = GLSLstd450FClamp;
   }
   return Z2S_Ternary(st, Z2S_GLSL(op), SPIRV_KIND_VEC4, value, Z2S_ConstF4(st, 0, 0, 0, 0),
                      Z2S_ConstF4(st, 1, 1, 1, 1));
}


namespace {

// Shared by the plain and the indexable temps. A constant index is checked during translation and
// stored directly; a relative one is tested in the shader itself.
void
ZNGI2Spirv_StoreArrayRegister(ZNGI2SpirvState *st, uint32 variable, uint32 count,
                              const ZNGI2SpirvOperand *op, uint32 value)
{
   uint32 vec4Ptr = PrivatePointer(st, SPIRV_KIND_VEC4);
   if (!op->rel0) {
      if (!ZNGI2Spirv_Check(st, op->index0 >= 0 && (uint32)op->index0 < count,
                            "destination register outside its file")) {
         return;
      }
      uint32 ptr = Z2S_AccessChain(st, vec4Ptr, variable, {Z2S_ConstI(st, op->index0)});
      ZNGI2Spirv_MaskedStore(st, ptr, op->mask, value);
      return;
   }
   uint32 index = ZNGI2Spirv_IndexValue(st, op->index0, TRUE, op->rel0Word, op->rel0Further);
   uint32 inRange = Z2S_Op(st, spv::OpULessThan, SPIRV_KIND_BOOL,
                           {index, Z2S_ConstI(st, (int32)count)});
   // A read can be discarded after the fact, but a store cannot, so the range test becomes a real
   // branch around it. Clamping to element 0 as Guard does would overwrite that register. The raw
   // index is usable inside the branch because the unsigned test has already excluded negative and
   // too large values.
   SpirvEmit_If(&st->module, inRange, FALSE);
   uint32 ptr = Z2S_AccessChain(st, vec4Ptr, variable, {index});
   ZNGI2Spirv_MaskedStore(st, ptr, op->mask, value);
   SpirvEmit_EndIf(&st->module);
}

uint32
LinearToSrgb(ZNGI2SpirvState *st,
             uint32 value)
{
   uint32 rgb = Z2S_ExtractN(st, SPIRV_KIND_FLOAT32 + 2, value, 0);
   uint32 k = SPIRV_KIND_FLOAT32 + 2;
   uint32 lo = Z2S_Op(st, spv::OpFMul, k, {rgb, SpirvEmit_ConstantFloat3(&st->module, 12.92f,
                                                                          12.92f, 12.92f)});
   uint32 e = SpirvEmit_ConstantFloat3(&st->module, 0.41666f, 0.41666f, 0.41666f);
   uint32 p = Z2S_Binary(st, Z2S_GLSL(GLSLstd450Pow), k, rgb, e);
   uint32 hi = Z2S_Ternary(st, Z2S_GLSL(GLSLstd450Fma), k, p,
                           SpirvEmit_ConstantFloat3(&st->module, 1.055f, 1.055f, 1.055f),
                           SpirvEmit_ConstantFloat3(&st->module, -0.055f, -0.055f, -0.055f));
   uint32 small = Z2S_Op(st, spv::OpFOrdLessThan, SPIRV_KIND_BOOL + 2,
                         {rgb, SpirvEmit_ConstantFloat3(&st->module, 0.0031308f, 0.0031308f,
                                                        0.0031308f)});
   // Pow is undefined for a negative base, but negative components are below the threshold and
   // take the linear result, which the clamp that follows turns into 0.
   uint32 c = Z2S_Select(st, k, small, lo, hi);
   uint32 w = Z2S_Extract(st, SPIRV_KIND_FLOAT32, value, 3);
   uint32 v = Z2S_Construct(st, SPIRV_KIND_VEC4, {c, w});
   v = ZNGI2Spirv_Saturate(st, v);
   // Shuffle indexes 0 to 3 name the first vector and 4 to 7 the second, so 7 is the w of the
   // original value. Alpha thereby escapes the clamp applied to the encoded colour.
   uint32 rebuilt = Z2S_Shuffle(st, SPIRV_KIND_VEC4, v, value, {0, 1, 2, 7});
   return rebuilt;
}

// Handles the outputs that need more than a plain IO store. It may widen op->mask, so the caller
// must pass an operand it no longer needs in its decoded form; StoreDest passes its local copy.
void
ZNGI2Spirv_StoreOutput(ZNGI2SpirvState *st,
                       ZNGI2SpirvOperand *op,
                       uint32 value)
{
   switch (op->file) {
   case ZNGI_FILE_OUTPUT_COVERAGE_MASK: {
      if (!ZNGI2Spirv_Check(st, st->sampleMaskOutVar != 0, "coverage output not declared")) {
         return;
      }
      // The mask arrives as integer bits in x. The output variable is an array of ints, so the
      // word goes to element 0.
      uint32 x = Z2S_Bitcast(st, SPIRV_KIND_INT32, Z2S_Extract(st, SPIRV_KIND_FLOAT32, value, 0));
      uint32 ptr = Z2S_AccessChain(st, Z2S_PointerType(st, spv::StorageClassOutput,
                                                       Z2S_Type(st, SPIRV_KIND_INT32)),
                                   st->sampleMaskOutVar, {Z2S_ConstI(st, 0)});
      Z2S_Store(st, ptr, x);
      return;
   }
   case ZNGI_FILE_OUTDEPTH:
   case ZNGI_FILE_OUTPUT_DEPTH_GREATER_EQUAL:
   case ZNGI_FILE_OUTPUT_DEPTH_LESS_EQUAL:
      if (!ZNGI2Spirv_Check(st, st->fragDepthVar != 0, "depth output not declared")) {
         return;
      }
      // Depth is a single float taken from x, so a write that masks x out leaves the variable
      // alone.
      if (op->mask & ZNGI_MASK_X) {
         Z2S_Store(st, st->fragDepthVar, Z2S_Extract(st, SPIRV_KIND_FLOAT32, value, 0));
      }
      return;
   default:
      break;
   }
   // The key describes its targets with one bit each, and the limit of 8 bounds the shifts below.
   // Outputs of other stages, and relative ones, go straight to the IO store.
   if (st->stage == ZNGI_KIND_FRAG && !op->rel0 && op->index0 >= 0 && op->index0 < 8) {
      uint32 r = (uint32)op->index0;
      if (op->mask == 0) {
         return;
      }
      if ((st->key->frag.srgbTargets >> r) & 1u) {
         // Encoding comes before alpha replication. LinearToSrgb keeps w as it was, so a target
         // with both bits set receives the plain alpha in every channel, not an encoded one.
         value = LinearToSrgb(st, value);
      }
      if ((st->key->frag.alphaReplicateTargets >> r) & 1u) {
         // If the instruction does not write w, it supplies no alpha to replicate. When it does,
         // the mask is widened to all components so that even a write of w alone reaches every
         // channel.
         if ((op->mask & ZNGI_MASK_W) == 0) {
            return;
         }
         value = Z2S_Shuffle(st, SPIRV_KIND_VEC4, value, value, {3, 3, 3, 3});
         op->mask = ZNGI_MASK_XYZW;
      }
   }
   ZNGI2Spirv_StoreIO(st, op, value);
}

} // namespace


// The last step of an instruction: value is the id of its vec4 result, and valueType says how to
// read those bits but matters only when saturating. Saturation is done once here, before the split
// by register file, so that temps and outputs get the same clamped value.
void
ZNGI2Spirv_StoreDest(ZNGI2SpirvState *st,
                     const ZNGIToken *token,
                     uint32 n,
                     uint32 value,
                     Bool saturate,
                     uint32 valueType)
{
   ZNGI2SpirvOperand op;
   ZNGI2Spirv_DecodeDest(token, n, &op);
   // An instruction may discard a result by naming the null file; leaving here avoids emitting a
   // clamp for it.
   if (op.file == ZNGI_FILE_NULL) {
      return;
   }
   if (saturate) {
      if (valueType == SPIRV_KIND_VEC4) {
         value = ZNGI2Spirv_Saturate(st, value);
      } else if (valueType == SPIRV_KIND_DVEC2 && st->features->float64) {
         uint32 d = Z2S_Bitcast(st, SPIRV_KIND_DVEC2, value);
         d = Z2S_Ternary(st, Z2S_GLSL(GLSLstd450FClamp), SPIRV_KIND_DVEC2, d,
                         SpirvEmit_ConstantDouble2(&st->module, 0.0, 0.0),
                         SpirvEmit_ConstantDouble2(&st->module, 1.0, 1.0));
         value = Z2S_Bitcast(st, SPIRV_KIND_VEC4, d);
      } else if (valueType == SPIRV_KIND_DVEC2) {
         /* Both doubles through single precision and back. */
         uint32 f = ZNGI2Spirv_Saturate(st, ZNGI2Spirv_DoubleToFloat(st, value));
         value = ZNGI2Spirv_FloatToDouble(st, f);
      } else {
         NOT_REACHED();
      }
   }
   switch (op.file) {
   case ZNGI_FILE_TEMP:
      ZNGI2Spirv_StoreArrayRegister(st, st->tempVar, st->tempCount, &op, value);
      break;
   case ZNGI_FILE_TEMPX:
      // The same conditions as for reading an indexable temp, tested in the same order, so the
      // vector is not indexed before its size is known to allow it.
      if (!ZNGI2Spirv_Check(st, op.hasIndex1 && !op.rel1 && op.index1 >= 0 &&
                                   (uint32)op.index1 < st->tempxVar.size() &&
                                   st->tempxVar[op.index1] != 0,
                            "indexable temp not declared")) {
         return;
      }
      ZNGI2Spirv_StoreArrayRegister(st, st->tempxVar[op.index1], st->tempxCount[op.index1], &op,
                                    value);
      break;
   case ZNGI_FILE_OUTDEPTH:
   case ZNGI_FILE_OUTPUT_COVERAGE_MASK:
   case ZNGI_FILE_OUTPUT_DEPTH_GREATER_EQUAL:
   case ZNGI_FILE_OUTPUT_DEPTH_LESS_EQUAL:
      // The stage is checked before StoreOutput, which handles these files without looking at the
      // stage itself.
      if (!ZNGI2Spirv_Check(st, st->stage == ZNGI_KIND_FRAG, "pixel output outside a pixel shader")) {
         return;
      }
      ZNGI2Spirv_StoreOutput(st, &op, value);
      break;
   case ZNGI_FILE_OUT:
   case ZNGI_FILE_OUTPUT_CONTROL_POINT:
      ZNGI2Spirv_StoreOutput(st, &op, value);
      break;
   default:
      ZNGI2Spirv_Fail(st, "destination register file");
      break;
   }
}
