/*
 * spirvParse.cpp --
 *
 *    The SPIR-V reader: header check, declaration walk and id lookup.
 */

#include "hostops/shim/spirvParse.h"

#include "base/log.h"
#include "base/util.h"
#include "hostops/shim/spirvEmit.h"
#include "public/qelMemMgr.h"

#include "spirv/unified1/spirv.hpp"

#include <cstring>

// Walks a SPIR-V module's declarations and records each type, constant, variable, decoration and
// entry point it understands in a shader context, indexed by id. SpirvParse_Parse checks the
// header, then takes one instruction at a time off the parser's cursor and hands it to the reader
// for its opcode. Readers resolve operands through records made earlier in the same walk, so a
// type or constant must be declared before it is used. The walk stops just inside the entry
// function, leaving the cursor there for the caller. SpirvParse_LookupId then answers questions
// about ids from the same context, until SpirvParse_Cleanup detaches it.
#define SPIRV_PARSE_POOL QELMMPool_Shim3DParse

namespace {

/* Process-wide: an undefined id is reported once. */
Bool gWarnedLookupFailed;

/* One instruction being interpreted: its words and word count. */
struct Instruction {
   // Points into the caller's module, with no copy made, so the module must outlive the
   // instruction. Word 0 is the opcode word and operands start at word 1.
   const uint32 *words;
   uint32 count;
};

/* Operand i (word i); the instruction must hold it. */
inline uint32
Word(const Instruction &ins,
     uint32 i)
{
   // An operand past the end would be read from the following instruction, or from beyond the
   // module.
   VERIFY(i < ins.count);
   return ins.words[i];
}

/* An id operand: non-zero and below the module's bound. */
inline uint32
IdOperand(const SpirvShaderContext *ctx,
          const Instruction &ins,
          uint32 i)
{
   uint32 id = Word(ins, i);
   VERIFY(id != 0 && id < ctx->numIdInfos);
   return id;
}

/* The kind of a defined type id. */
inline uint32
TypeKind(const SpirvShaderContext *ctx,
         uint32 id)
{
   // The id indexes the table directly, so it must already have passed IdOperand.
   uint32 kind = ctx->idInfos[id].kind;
   // Relies on the type kinds being numbered ahead of the constant, variable and value kinds; a
   // new type kind has to stay within that range.
   VERIFY(kind <= SPIRV_KIND_LAST_TYPE);
   return kind;
}

// Basic kinds come in groups of four: the scalar, then its vectors of 2, 3 and 4 components. A
// multiple of four is therefore a scalar, and adding n - 1 to it gives the n-component vector.
inline Bool
IsScalarKind(uint32 kind)
{
   return kind <= SPIRV_KIND_LAST_BASIC && kind % 4 == 0;
}

// True for the kinds whose scalars take two literal words, the 64-bit float and integer groups. It
// depends on those groups lying together directly before the bool group.
inline Bool
IsWideKind(uint32 kind)
{
   return kind >= SPIRV_KIND_FLOAT64 && kind < SPIRV_KIND_BOOL;
}

/*
 * Words taken by the literal string that starts at operand `first`; the
 * terminating NUL must lie inside the instruction.
 */
uint32
StringWords(const Instruction &ins,
            uint32 first)
{
   for (uint32 i = first; i < ins.count; i++) {
      uint32 w = ins.words[i];
      // The NUL may sit in any of the four bytes, so each is tested. A string whose length is a
      // multiple of four has its NUL in an extra word: "GLSL.std.450" has 12 characters and takes
      // 4 words.
      if ((w & 0xFF) == 0 || (w & 0xFF00) == 0 || (w & 0xFF0000) == 0 ||
          (w & 0xFF000000) == 0) {
         return i - first + 1;
      }
   }
   VERIFY(FALSE);
   return 0;
}

// Compares the whole literal, terminator included, so a name that merely begins with the wanted
// text does not match. The bytes are compared in place, which works because SPIR-V packs
// characters low byte first, as a little-endian host stores them.
Bool
StringIs(const Instruction &ins,
         uint32 first,
         const char *name)
{
   uint32 n = StringWords(ins, first);
   size_t length = strlen(name);
   // The word count is tested first, so memcmp stays inside the instruction. For "ZNT.001", 7
   // characters give (7 + 4) / 4 = 2 words, and the 8 bytes compared fill them exactly.
   return (length + 4) / 4 == n && memcmp(&ins.words[first], name, length + 1) == 0;
}

// Shorthand for the readers. They resolve and check their operands before or while calling it,
// then fill in the info that belongs to the kind they asked for.
SpirvIdInfo *
Define(SpirvShaderContext *ctx,
       uint32 id,
       uint32 kind)
{
   return SpirvShaderContext_GetOrCreateIdInfo(ctx, id, kind);
}

// Remembers the ids of the three sets known here; an import under another name is passed over
// without error.
void
ReadExtInstImport(SpirvShaderContext *ctx,
                  const Instruction &ins)
{
   uint32 id = IdOperand(ctx, ins, 1);
   if (StringIs(ins, 2, "ZNT.001")) {
      ctx->importIds[SPIRV_IMPORT_PRIVATE] = id;
   } else if (StringIs(ins, 2, "GLSL.std.450")) {
      ctx->importIds[SPIRV_IMPORT_GLSL] = id;
   } else if (StringIs(ins, 2, "NonSemantic.DebugPrintf")) {
      ctx->importIds[SPIRV_IMPORT_DEBUG_PRINTF] = id;
   }
}

/* Opcode 12 of the private set: {import, operation, target, literal}. */
void
ReadPrivateAnnotation(SpirvShaderContext *ctx,
                      const Instruction &ins)
{
   uint32 privateImport = ctx->importIds[SPIRV_IMPORT_PRIVATE];
   // Zero means the private set has not been imported, since zero is not a valid id. Instructions
   // from other sets are ignored rather than rejected.
   if (privateImport == 0 || ins.count < 2 || ins.words[1] != privateImport) {
      return;
   }
   uint32 operation = Word(ins, 2);
   // Unknown operations are dropped before their operands are read, so they may have any length.
   if (operation != SPIRV_PRIVATE_OP_LOCATION && operation != SPIRV_PRIVATE_OP_COMPONENT &&
       operation != SPIRV_PRIVATE_OP_MARK_BUILTIN) {
      return;
   }
   uint32 target = IdOperand(ctx, ins, 3);
   uint32 literal = Word(ins, 4);
   SpirvDecorations *d = SpirvShaderContext_GetOrCreateDecorations(ctx, target);
   switch (operation) {
   case SPIRV_PRIVATE_OP_LOCATION:
      d->location = (uint8)literal;
      break;
   case SPIRV_PRIVATE_OP_COMPONENT:
      // The component lives in the low two bits of the flags; the other six bits belong to other
      // decorations and must be kept. ReadDecorate lays out the same byte.
      d->flags = (uint8)((d->flags & ~3u) | (literal & 3u));
      break;
   default:
      d->builtIn = SPIRV_BUILTIN_PRIVATE_MARK;
      break;
   }
}

// Keeps the function id and a copy of the interface id list. A later entry point replaces an
// earlier one, so the last one in the module decides where the walk stops.
void
ReadEntryPoint(SpirvShaderContext *ctx,
               const Instruction &ins)
{
   uint32 function = IdOperand(ctx, ins, 2);
   uint32 nameWords = StringWords(ins, 3);
   uint32 first = 3 + nameWords;
   // Cannot wrap: StringWords found the terminator inside the instruction, so first is at most
   // ins.count. An instruction ending with the name yields 0.
   uint32 count = ins.count - first;
   // All the ids are checked before the old list is freed and the new one copied, so the stored
   // list holds only ids below the bound.
   for (uint32 i = 0; i < count; i++) {
      IdOperand(ctx, ins, first + i);
   }
   if (ctx->interfaceIds != NULL) {
      QELMM_Free(SPIRV_PARSE_POOL, ctx->interfaceIds);
      ctx->interfaceIds = NULL;
   }
   // With no interface ids the pointer stays NULL and the count is 0.
   if (count != 0) {
      ctx->interfaceIds = (uint32 *)QELMM_SafeMalloc(SPIRV_PARSE_POOL, count * sizeof(uint32));
      memcpy(ctx->interfaceIds, &ins.words[first], count * sizeof(uint32));
   }
   ctx->numInterfaceIds = count;
   ctx->entryFunctionId = function;
}

// Narrow integers share the 32-bit kinds, so a signed 16-bit type is recorded as SPIRV_KIND_INT32
// and its width is lost. At 64 bits only the unsigned form is accepted.
void
ReadTypeInt(SpirvShaderContext *ctx,
            const Instruction &ins)
{
   uint32 id = IdOperand(ctx, ins, 1);
   uint32 width = Word(ins, 2);
   uint32 signedness = Word(ins, 3);
   VERIFY(signedness <= 1);
   uint32 kind;
   if (width == 64) {
      VERIFY(signedness == 0);
      kind = SPIRV_KIND_UINT64;
   } else {
      VERIFY(width >= 8);
      kind = signedness ? SPIRV_KIND_INT32 : SPIRV_KIND_UINT32;
   }
   Define(ctx, id, kind);
}

// Only 32 and 64 bits are handled; a half float ends in NOT_REACHED.
void
ReadTypeFloat(SpirvShaderContext *ctx,
              const Instruction &ins)
{
   uint32 id = IdOperand(ctx, ins, 1);
   uint32 width = Word(ins, 2);
   if (width == 32) {
      Define(ctx, id, SPIRV_KIND_FLOAT32);
   } else if (width == 64) {
      Define(ctx, id, SPIRV_KIND_FLOAT64);
   } else {
      NOT_REACHED();
   }
}

void
ReadTypeVector(SpirvShaderContext *ctx,
               const Instruction &ins)
{
   uint32 id = IdOperand(ctx, ins, 1);
   uint32 component = TypeKind(ctx, IdOperand(ctx, ins, 2));
   uint32 count = Word(ins, 3);
   VERIFY(IsScalarKind(component) && count >= 2 && count <= 4);
   // Steps inside the component's group of four: a 3-component float vector becomes
   // SPIRV_KIND_FLOAT32 + 2. The check above keeps the result from running into the next group.
   Define(ctx, id, component + count - 1);
}

// The sampled type is stored as a kind, not an id, and the remaining operands are packed into one
// word.
void
ReadTypeImage(SpirvShaderContext *ctx,
              const Instruction &ins)
{
   uint32 id = IdOperand(ctx, ins, 1);
   uint32 sampledKind = TypeKind(ctx, IdOperand(ctx, ins, 2));
   uint32 dim = Word(ins, 3);
   uint32 depth = Word(ins, 4);
   uint32 arrayed = Word(ins, 5);
   uint32 ms = Word(ins, 6);
   uint32 sampled = Word(ins, 7);
   uint32 format = Word(ins, 8);
   /* Every field must survive the packing. */
   VERIFY(dim <= 7 && depth <= 3 && arrayed <= 1 && ms <= 1 && sampled <= 3 && format <= 63);
   SpirvImageTypeInfo *info = (SpirvImageTypeInfo *)Define(ctx, id, SPIRV_KIND_IMAGE)->info;
   info->sampledTypeKind = sampledKind;
   info->packed = SPIRV_IMAGE_PACK(dim, depth, arrayed, ms, sampled, format);
}

// Records the element kind and up to two lengths. The length operand is the id of a constant, so
// that constant must have been read already.
void
ReadTypeArray(SpirvShaderContext *ctx,
              const Instruction &ins)
{
   uint32 id = IdOperand(ctx, ins, 1);
   uint32 element = IdOperand(ctx, ins, 2);
   uint32 lengthId = IdOperand(ctx, ins, 3);
   const SpirvConstantKey *length = SpirvShaderContext_GetConstantInfo(ctx, lengthId);
   VERIFY(length->kind == SPIRV_KIND_INT32 || length->kind == SPIRV_KIND_UINT32);
   uint32 elementKind = TypeKind(ctx, element);

   SpirvArrayInfo value;
   // An array of arrays is flattened: the inner length stays in length and the new one goes to
   // outerLength. Three arrays of four vec4 give the vec4 kind, length 4 and outerLength 3. For a
   // plain array outerLength is 0.
   if (elementKind == SPIRV_KIND_ARRAY) {
      const SpirvArrayInfo *inner = SpirvShaderContext_GetArrayInfo(ctx, element);
      value.elementKind = inner->elementKind;
      value.length = inner->length;
      value.outerLength = (uint16)length->words[0];
   } else {
      value.elementKind = elementKind;
      value.length = (uint16)length->words[0];
      value.outerLength = 0;
   }
   *(SpirvArrayInfo *)Define(ctx, id, SPIRV_KIND_ARRAY)->info = value;
}

// Only the first member is recorded. Its id is kept just when it is an array, which lets
// SpirvParse_LookupId go from the struct to that array; a struct without members gets
// SPIRV_KIND_EMPTY and id 0.
void
ReadTypeStruct(SpirvShaderContext *ctx,
               const Instruction &ins)
{
   uint32 id = IdOperand(ctx, ins, 1);
   uint32 first = 0;
   uint32 firstKind = SPIRV_KIND_EMPTY;
   if (ins.count > 2) {
      first = IdOperand(ctx, ins, 2);
      firstKind = TypeKind(ctx, first);
   }
   SpirvStructInfo *info = (SpirvStructInfo *)Define(ctx, id, SPIRV_KIND_STRUCT)->info;
   info->firstMemberKind = firstKind;
   info->firstMemberArrayId = firstKind == SPIRV_KIND_ARRAY ? first : 0;
}

// Picks a pointer kind that tells texel, image, sampler and sampled image pointers apart without
// looking up the pointee. All of them carry the same SpirvPointerInfo.
void
ReadTypePointer(SpirvShaderContext *ctx,
                const Instruction &ins)
{
   uint32 id = IdOperand(ctx, ins, 1);
   uint32 storageClass = Word(ins, 2);
   uint32 pointee = IdOperand(ctx, ins, 3);
   uint32 pointeeKind = TypeKind(ctx, pointee);

   uint32 kind = SPIRV_KIND_POINTER;
   // The storage class is tested before the pointee, because a texel pointer points at a plain
   // scalar and would otherwise be taken for an ordinary pointer. Only 32-bit scalars are accepted
   // as texels.
   if (storageClass == spv::StorageClassImage) {
      switch (pointeeKind) {
      case SPIRV_KIND_FLOAT32: kind = SPIRV_KIND_TEXEL_POINTER_FLOAT32; break;
      case SPIRV_KIND_INT32:   kind = SPIRV_KIND_TEXEL_POINTER_INT32; break;
      case SPIRV_KIND_UINT32:  kind = SPIRV_KIND_TEXEL_POINTER_UINT32; break;
      default:                 NOT_REACHED();
      }
   } else if (pointeeKind == SPIRV_KIND_IMAGE) {
      kind = SPIRV_KIND_POINTER_IMAGE;
   } else if (pointeeKind == SPIRV_KIND_SAMPLER) {
      kind = SPIRV_KIND_POINTER_SAMPLER;
   } else if (pointeeKind == SPIRV_KIND_SAMPLED_IMAGE) {
      kind = SPIRV_KIND_POINTER_SAMPLED_IMAGE;
   }
   SpirvPointerInfo *info = (SpirvPointerInfo *)Define(ctx, id, kind)->info;
   info->pointeeId = pointee;
   info->storageClass = storageClass;
}

void
ReadTypeFunction(SpirvShaderContext *ctx,
                 const Instruction &ins)
{
   // Allows one parameter at most: three words mean none, four mean one.
   VERIFY(ins.count <= 4);
   uint32 id = IdOperand(ctx, ins, 1);
   uint32 returnKind = TypeKind(ctx, IdOperand(ctx, ins, 2));
   uint32 parameterKind = SPIRV_KIND_EMPTY;
   if (ins.count == 4) {
      parameterKind = TypeKind(ctx, IdOperand(ctx, ins, 3));
   }
   SpirvFunctionTypeInfo *info =
      (SpirvFunctionTypeInfo *)Define(ctx, id, SPIRV_KIND_FUNCTION)->info;
   info->returnKind = returnKind;
   info->parameterKind = parameterKind;
}

/*
 * OpConstant. The key holds every literal word of the value (two for the
 * 64-bit kinds), as the module builder's keys do.
 */
void
ReadConstant(SpirvShaderContext *ctx,
             const Instruction &ins)
{
   uint32 typeKind = TypeKind(ctx, IdOperand(ctx, ins, 1));
   uint32 id = IdOperand(ctx, ins, 2);
   // Bools have their own opcodes and are read by ReadBoolConstant.
   VERIFY(IsScalarKind(typeKind) && typeKind != SPIRV_KIND_BOOL);

   SpirvConstantKey key;
   // Clears the words this value does not use, so equal values give equal keys.
   memset(&key, 0, sizeof key);
   key.kind = typeKind;
   key.words[0] = Word(ins, 3);
   // The low-order word comes first: the 64-bit value 0x100000002 is stored as words 2 and 1. Word
   // fails if the second literal is absent.
   if (IsWideKind(typeKind)) {
      key.words[1] = Word(ins, 4);
   }
   *(SpirvConstantKey *)Define(ctx, id, SPIRV_KIND_CONSTANT)->info = key;
   // The record answers "what is this id"; the map is keyed by value and leads to the id. Both are
   // needed.
   SpirvShaderContext_InsertConstant(ctx, &key, id);
}

/*
 * OpConstantTrue and OpConstantFalse, which the module builder writes for
 * the components of bool vector constants: keyed as it keys them.
 */
void
ReadBoolConstant(SpirvShaderContext *ctx,
                 const Instruction &ins,
                 Bool value)
{
   uint32 typeKind = TypeKind(ctx, IdOperand(ctx, ins, 1));
   uint32 id = IdOperand(ctx, ins, 2);
   VERIFY(typeKind == SPIRV_KIND_BOOL);

   SpirvConstantKey key;
   memset(&key, 0, sizeof key);
   key.kind = SPIRV_KIND_BOOL;
   key.words[0] = value ? 1 : 0;
   *(SpirvConstantKey *)Define(ctx, id, SPIRV_KIND_CONSTANT)->info = key;
   SpirvShaderContext_InsertConstant(ctx, &key, id);
}

/*
 * OpConstantComposite. A vector of scalar constants whose value fits the
 * key enters the constant map; other composites are only recorded, with
 * the first literal word of each constituent.
 */
void
ReadConstantComposite(SpirvShaderContext *ctx,
                      const Instruction &ins)
{
   uint32 typeKind = TypeKind(ctx, IdOperand(ctx, ins, 1));
   uint32 id = IdOperand(ctx, ins, 2);
   // Array constants get a record without contents, and their constituents are not examined, so
   // their number is not limited to four.
   if (typeKind == SPIRV_KIND_ARRAY) {
      Define(ctx, id, SPIRV_KIND_CONSTANT_ARRAY);
      return;
   }
   uint32 count = ins.count - 3;
   // The id operand at word 2 has been read, so the subtraction above did not wrap. At most four
   // constituents fit the key's words.
   VERIFY(ins.count >= 3 && count >= 1 && count <= 4);

   SpirvConstantKey firstWords;
   memset(&firstWords, 0, sizeof firstWords);
   firstWords.kind = typeKind;
   SpirvConstantKey key = firstWords;
   // A candidate for the map must be of a vector kind with as many constituents as components: the
   // 3-component kind has remainder 2, and 2 + 1 = 3.
   Bool mapped = typeKind <= SPIRV_KIND_LAST_BASIC && !IsScalarKind(typeKind) &&
                 typeKind % 4 + 1 == count;
   // Drops to the start of the group, the scalar kind that every constituent must have.
   uint32 base = typeKind - typeKind % 4;
   uint32 at = 0;
   for (uint32 i = 0; i < count; i++) {
      const SpirvConstantKey *c =
         SpirvShaderContext_GetConstantInfo(ctx, IdOperand(ctx, ins, 3 + i));
      // Filled on every pass, even after mapping has been ruled out, because this is the form
      // recorded for unmapped composites.
      firstWords.words[i] = c->words[0];
      uint32 words = IsWideKind(c->kind) ? 2 : 1;
      // Two 64-bit components use the four key words exactly. With three, the last arrives when at
      // is 4, and 4 + 2 exceeds 4, so the vector is left out of the map.
      if (!mapped || c->kind != base || at + words > 4) {
         mapped = FALSE;
         continue;
      }
      key.words[at++] = c->words[0];
      if (words == 2) {
         key.words[at++] = c->words[1];
      }
   }
   if (mapped) {
      *(SpirvConstantKey *)Define(ctx, id, SPIRV_KIND_CONSTANT)->info = key;
      SpirvShaderContext_InsertConstant(ctx, &key, id);
   } else {
      *(SpirvConstantKey *)Define(ctx, id, SPIRV_KIND_CONSTANT)->info = firstWords;
   }
}

// Copies the pointee out of the pointer type into the variable's own record, so that a lookup on
// the variable reaches the pointee directly. The storage class is written twice in SPIR-V, and
// both must agree.
void
ReadVariable(SpirvShaderContext *ctx,
             const Instruction &ins)
{
   uint32 pointerType = IdOperand(ctx, ins, 1);
   uint32 id = IdOperand(ctx, ins, 2);
   uint32 storageClass = Word(ins, 3);
   const SpirvPointerInfo *pointer = SpirvShaderContext_GetPointerTypeInfo(ctx, pointerType);
   VERIFY(pointer->storageClass == storageClass);
   SpirvPointerInfo *info = (SpirvPointerInfo *)Define(ctx, id, SPIRV_KIND_VARIABLE)->info;
   info->pointeeId = pointer->pointeeId;
   info->storageClass = storageClass;
}

// Decorations come before the types and variables in a module, so the target usually has no record
// yet. They are therefore kept apart from the id records, and only the id's range is checked here.
void
ReadDecorate(SpirvShaderContext *ctx,
             const Instruction &ins)
{
   uint32 target = IdOperand(ctx, ins, 1);
   uint32 decoration = Word(ins, 2);
   SpirvDecorations *d = SpirvShaderContext_GetOrCreateDecorations(ctx, target);

   switch (decoration) {
   // Accepted but not recorded. They must be listed, since a decoration without a case ends in
   // NOT_REACHED.
   case spv::DecorationSpecId:
   case spv::DecorationBlock:
   case spv::DecorationNonWritable:
   case spv::DecorationNonReadable:
   case spv::DecorationNoContraction:
      break;
   case spv::DecorationArrayStride: {
      uint32 stride = Word(ins, 3);
      // Zero stands for "no stride", so a zero stride or a second one for the same id is refused.
      VERIFY(d->arrayStride == 0 && stride != 0);
      d->arrayStride = stride;
      break;
   }
   case spv::DecorationBuiltIn: {
      uint32 builtIn = Word(ins, 3);
      // Values from SPIRV_BUILTIN_PRIVATE_MARK up are kept out, as a real built-in could otherwise
      // be mistaken for the private mark.
      VERIFY(builtIn < SPIRV_BUILTIN_PRIVATE_MARK);
      d->builtIn = (uint16)builtIn;
      break;
   }
   case spv::DecorationNoPerspective:
      // Flags layout, from the low end: two bits of component, two of stream, two of interpolation
      // (1 no-perspective, 2 flat), two of placement (1 patch, 2 centroid, 3 sample). Each case
      // clears its own pair before setting it, so the last decoration in a pair wins.
      d->flags = (uint8)((d->flags & ~0x30u) | (1u << 4));
      break;
   case spv::DecorationFlat:
      d->flags = (uint8)((d->flags & ~0x30u) | (2u << 4));
      break;
   case spv::DecorationPatch:
      d->flags = (uint8)((d->flags & ~0xC0u) | (1u << 6));
      break;
   case spv::DecorationCentroid:
      d->flags = (uint8)((d->flags & ~0xC0u) | (2u << 6));
      break;
   case spv::DecorationSample:
      d->flags = (uint8)((d->flags & ~0xC0u) | (3u << 6));
      break;
   case spv::DecorationStream:
      d->flags = (uint8)((d->flags & ~0x0Cu) | ((Word(ins, 3) & 3u) << 2));
      break;
   case spv::DecorationLocation:
      d->location = (uint8)Word(ins, 3);
      break;
   case spv::DecorationComponent:
      d->flags = (uint8)((d->flags & ~0x03u) | (Word(ins, 3) & 3u));
      break;
   case spv::DecorationBinding: {
      uint32 binding = Word(ins, 3);
      // The reserved value means "unset", so it cannot be used as a binding, and an id can be
      // bound only once. The descriptor set below follows the same rule.
      VERIFY(d->binding == SPIRV_BINDING_NONE && binding < SPIRV_BINDING_NONE);
      d->binding = (uint16)binding;
      break;
   }
   case spv::DecorationDescriptorSet: {
      uint32 set = Word(ins, 3);
      VERIFY(d->descriptorSet == SPIRV_DESCRIPTOR_SET_NONE && set < SPIRV_DESCRIPTOR_SET_NONE);
      d->descriptorSet = (uint8)set;
      break;
   }
   default:
      NOT_REACHED();
   }
}

/* Takes the next instruction off the parser, checked against the words left. */
Instruction
NextInstruction(SpirvParser *parser)
{
   // The caller must have checked that a word is left. The high half is the length, this word
   // included, and the low half is the opcode: 0x00040020 is a four-word instruction with opcode
   // 32, OpTypePointer.
   uint32 head = parser->cursor[0];
   uint32 count = head >> 16;
   uint32 opcode = head & 0xFFFF;
   ASSERT(count != 0 && opcode != 0);
   // A zero length would leave the cursor in place and loop forever; one beyond the words left
   // would carry it past the module and wrap the remaining count.
   VERIFY(count != 0 && opcode != 0 && count <= parser->wordsRemaining);
   Instruction ins = {parser->cursor, count};
   parser->cursor += count;
   parser->wordsRemaining -= count;
   return ins;
}

/* Moves past the rest of a function, through its OpFunctionEnd. */
void
SkipFunction(SpirvParser *parser)
{
   // Called with OpFunction already taken. If the words run out before the end marker, the
   // caller's loop ends too.
   while (parser->wordsRemaining != 0) {
      Instruction ins = NextInstruction(parser);
      if ((ins.words[0] & 0xFFFF) == spv::OpFunctionEnd) {
         return;
      }
   }
}

} // namespace


// Checks the five header words, makes room for the module's ids and moves past the header. A FALSE
// return leaves the cursor and the context as they were. A bad bound or schema word is treated
// more strictly and fails VERIFY.
Bool
SpirvParse_ReadHeader(SpirvParser *parser,
                      uint32 *version,    // OUT/OPT
                      uint32 *generator)  // OUT/OPT
{
   SpirvShaderContext *ctx = parser->context;
   VERIFY(ctx != NULL);
   if (parser->wordsRemaining < 5 || parser->cursor == NULL) {
      Warning("SPIRVParse: SPIRV module too short (%u words).\n", parser->wordsRemaining);
      return FALSE;
   }
   const uint32 *w = parser->cursor;
   if (w[0] != SPIRV_MAGIC) {
      Warning("SPIRVParse: Invalid SPIRV magic number.\n");
      return FALSE;
   }
   // The major version is in bits 16 to 23 and the minor in bits 8 to 15; the outer bytes must be
   // zero. Version 1.3 is 0x00010300.
   if ((w[1] & 0xFF0000FFu) != 0) {
      Warning("SPIRVParse: Invalid SPIRV version word: 0x%08X.\n", w[1]);
      return FALSE;
   }
   if (w[1] != SPIRV_VERSION_1_3) {
      Warning("SPIRVParse: SPIRV version (%d.%d) not supported.\n", (int)((w[1] >> 16) & 0xFF),
              (int)((w[1] >> 8) & 0xFF));
      return FALSE;
   }
   uint32 bound = w[3];
   ASSERT(bound != 0 && w[4] == 0);
   VERIFY(bound != 0 && w[4] == 0);
   VERIFY(bound <= SPIRV_PARSE_MAX_BOUND);
   // Ids run from 1 to bound - 1. The context is only enlarged, so one that already has more room
   // keeps it. This has to happen before the walk, which indexes the records by id.
   if (bound > ctx->bound) {
      SpirvShaderContext_EnlargeMaxIdUsed(ctx, bound);
   }
   if (version != NULL) {
      ASSERT(generator != NULL);
      *version = w[1];
   }
   if (generator != NULL) {
      *generator = w[2];
   }
   parser->cursor += 5;
   parser->wordsRemaining -= 5;
   return TRUE;
}


// Returns FALSE only for a rejected header; malformed instructions stop at a VERIFY or NOT_REACHED
// instead. The context stays the caller's and is filled in place.
Bool
SpirvParse_Parse(SpirvParser *parser,
                 uint32 wordCount,
                 const uint32 *words,
                 SpirvShaderContext *context)
{
   ASSERT(context != NULL);
   VERIFY(context != NULL);
   /* The walk records ids; only a context with id records can hold them. */
   VERIFY(SpirvShaderContext_HasIdRecords(context));
   memset(parser, 0, sizeof *parser);
   parser->context = context;
   parser->cursor = words;
   // A NULL module counts as empty whatever length was passed, and is then rejected as too short.
   parser->wordsRemaining = words != NULL ? wordCount : 0;

   if (!SpirvParse_ReadHeader(parser, NULL, NULL)) {
      return FALSE;
   }
   SpirvShaderContext *ctx = context;
   // An id left by an earlier module could match an unrelated id in this one and turn its
   // instructions into annotations.
   ctx->importIds[SPIRV_IMPORT_PRIVATE] = 0;
   Bool sawEntryPoint = FALSE;

   while (parser->wordsRemaining != 0) {
      Instruction ins = NextInstruction(parser);
      uint32 opcode = ins.words[0] & 0xFFFF;
      switch (opcode) {
      case spv::OpExtInstImport:
         ReadExtInstImport(ctx, ins);
         break;
      case spv::OpExtInst:
         ReadPrivateAnnotation(ctx, ins);
         break;
      case spv::OpEntryPoint:
         ReadEntryPoint(ctx, ins);
         sawEntryPoint = TRUE;
         break;
      case spv::OpTypeVoid: {
         uint32 id = IdOperand(ctx, ins, 1);
         // A context holds a single void type, so a second declaration, or a context that already
         // has one, fails here.
         VERIFY(ctx->voidTypeId == 0);
         Define(ctx, id, SPIRV_KIND_VOID);
         ctx->voidTypeId = id;
         break;
      }
      case spv::OpTypeBool:
         Define(ctx, IdOperand(ctx, ins, 1), SPIRV_KIND_BOOL);
         break;
      case spv::OpTypeInt:
         ReadTypeInt(ctx, ins);
         break;
      case spv::OpTypeFloat:
         ReadTypeFloat(ctx, ins);
         break;
      case spv::OpTypeVector:
         ReadTypeVector(ctx, ins);
         break;
      case spv::OpTypeImage:
         ReadTypeImage(ctx, ins);
         break;
      case spv::OpTypeSampler:
         Define(ctx, IdOperand(ctx, ins, 1), SPIRV_KIND_SAMPLER);
         break;
      case spv::OpTypeSampledImage: {
         uint32 id = IdOperand(ctx, ins, 1);
         uint32 image = IdOperand(ctx, ins, 2);
         ((SpirvSampledImageInfo *)Define(ctx, id, SPIRV_KIND_SAMPLED_IMAGE)->info)
            ->imageTypeId = image;
         break;
      }
      case spv::OpTypeArray:
         ReadTypeArray(ctx, ins);
         break;
      case spv::OpTypeRuntimeArray: {
         /* The counter blocks' arrays: an array of no fixed length. */
         SpirvArrayInfo value = {TypeKind(ctx, IdOperand(ctx, ins, 2)), 0, 0};
         *(SpirvArrayInfo *)Define(ctx, IdOperand(ctx, ins, 1), SPIRV_KIND_ARRAY)->info = value;
         break;
      }
      case spv::OpTypeStruct:
         ReadTypeStruct(ctx, ins);
         break;
      case spv::OpTypePointer:
         ReadTypePointer(ctx, ins);
         break;
      case spv::OpTypeFunction:
         ReadTypeFunction(ctx, ins);
         break;
      case spv::OpConstant:
         ReadConstant(ctx, ins);
         break;
      case spv::OpConstantTrue:
      case spv::OpConstantFalse:
         ReadBoolConstant(ctx, ins, opcode == spv::OpConstantTrue);
         break;
      case spv::OpConstantComposite:
         ReadConstantComposite(ctx, ins);
         break;
      case spv::OpFunction:
         // Without this, the comparison below would use an entry function id that this module did
         // not supply.
         VERIFY(sawEntryPoint);
         if (IdOperand(ctx, ins, 2) == ctx->entryFunctionId) {
            // The OpFunction itself has been consumed, so the cursor is at the first instruction
            // after it. Later functions are not visited.
            return TRUE;
         }
         SkipFunction(parser);
         break;
      case spv::OpVariable:
         ReadVariable(ctx, ins);
         break;
      case spv::OpDecorate:
         ReadDecorate(ctx, ins);
         break;
      // Names, capabilities, member decorations and other opcodes without a case are stepped over;
      // NextInstruction has already moved the cursor.
      default:
         break;
      }
   }
   // Also reached when the module ends without the entry function's definition; no words are left
   // then.
   return TRUE;
}


// Only detaches the context, which is neither freed nor changed. Lookups through this parser fail
// their VERIFY afterwards.
void
SpirvParse_Cleanup(SpirvParser *parser)
{
   parser->context = NULL;
}


// Returns the id's own record together with the record of the type it leads to, or NULL where
// there is none, as for a scalar type or a constant. Callers must allow for a NULL type.
SpirvLookup
SpirvParse_LookupId(SpirvParser *parser,
                    uint32 id)
{
   SpirvShaderContext *ctx = parser->context;
   VERIFY(ctx != NULL);
   ASSERT(id != 0);
   SpirvLookup result = {SpirvShaderContext_GetIdInfo(ctx, id), NULL};
   const SpirvIdInfo *r = result.id;

   if (r->kind == SPIRV_KIND_STRUCT) {
      // Zero means the first member is not an array, and the type stays NULL.
      uint32 member = ((const SpirvStructInfo *)r->info)->firstMemberArrayId;
      if (member != 0) {
         result.type = SpirvShaderContext_GetIdInfo(ctx, member);
      }
   } else if (r->kind >= SPIRV_KIND_POINTER && r->kind <= SPIRV_KIND_VARIABLE) {
      uint32 pointee = ((const SpirvPointerInfo *)r->info)->pointeeId;
      ASSERT(pointee != 0);
      result.type = SpirvShaderContext_GetIdInfo(ctx, pointee);
   } else if (r->kind == SPIRV_KIND_VALUE) {
      uint32 typeId = ((const SpirvValueInfo *)r->info)->resultTypeId;
      SpirvIdInfo *type = SpirvShaderContext_GetIdInfo(ctx, typeId);
      // A value of basic type yields that type, while a pointer value yields what it points at:
      // for a pointer to a vec4, the vec4 record. Values of other types are not expected.
      if (type->kind <= SPIRV_KIND_LAST_BASIC) {
         result.type = type;
      } else if (type->kind >= SPIRV_KIND_POINTER && type->kind <= SPIRV_KIND_VARIABLE) {
         uint32 pointee = ((const SpirvPointerInfo *)type->info)->pointeeId;
         ASSERT(pointee != 0);
         result.type = SpirvShaderContext_GetIdInfo(ctx, pointee);
      } else {
         NOT_REACHED();
      }
   } else if (r->kind > SPIRV_KIND_VALUE) {
      // The lookup still returns the id's record with a NULL type; only the message is limited to
      // one per process.
      if (!gWarnedLookupFailed) {
         gWarnedLookupFailed = TRUE;
         Log("SPIRVParse: ID lookup failed for id = %u.\n", id);
      }
   }
   return result;
}
