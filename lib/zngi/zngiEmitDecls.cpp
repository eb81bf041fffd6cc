/*
 * zngiEmitDecls.cpp --
 *
 *    The ZNGI emitter's declaration tables, properties, hull-shader phases
 *    and the flush that writes a section's declarations in their fixed
 *    order (see public/zngiEmit.h).
 *
 *    Limits that a guest shader can reach through a translator (table
 *    sizes, register numbers) are checked with VERIFY in every build before
 *    a table is written; the caller's own consistency mistakes are
 *    assertions.
 */
#include "public/zngiEmit.h"

#include <cstring>

namespace {

// Packed signatures let entries share a register as long as their components differ. For example,
// 0x3 and 0xC give 0 and may share, while 0x3 and 0x6 meet in 0x2 and may not.
Bool
MasksOverlap(uint32 a, uint32 b)
{
   return (a & b) != 0;
}

// A wrong shader kind is a caller's mistake, so it is an assertion and nothing is returned. The
// UNUSED_PARAM lines keep the parameters referenced in builds where ASSERT expands to nothing.
void
AssertKind(const ZNGIEmitter *emitter, uint32 kind)
{
   ASSERT(emitter != NULL);
   ASSERT(emitter->kind == kind);
   UNUSED_PARAM(emitter);
   UNUSED_PARAM(kind);
}

void
AssertKind2(const ZNGIEmitter *emitter, uint32 a, uint32 b)
{
   ASSERT(emitter != NULL);
   ASSERT(emitter->kind == a || emitter->kind == b);
   UNUSED_PARAM(emitter);
   UNUSED_PARAM(a);
   UNUSED_PARAM(b);
}

// Clears the whole entry first so that fields not set here start at zero. Callers that merge later
// declarations pass mask 0 and OR the components in afterwards, so that a new entry and a found
// one take the same path.
ZNGISignatureEntry
MakeEntry(uint32 semantic, uint32 index, uint32 reg, uint32 arraySize, uint32 interp,
          uint32 mask, uint32 stream)
{
   ZNGISignatureEntry e;
   memset(&e, 0, sizeof e);
   e.semantic = semantic;
   e.semanticIndex = index;
   e.reg = reg;
   e.arraySize = arraySize;
   e.interp = interp;
   e.mask = (uint8)(mask & ZNGI_MASK_XYZW);
   e.stream = (uint8)stream;
   return e;
}

/* A register operand without index (special registers). */
ZNGIOperand
SpecialOperand(uint32 file, uint32 mask)
{
   // Starts from the emitter's default operand and sets just file and mask, so the index fields
   // keep what ZNGIEmit_InitOperand gave them. The file number has to fit in 6 bits.
   ZNGIOperand op = ZNGIEmit_InitOperand();
   op.file = file & 0x3Fu;
   op.mask = mask & ZNGI_MASK_XYZW;
   return op;
}

// Builds the first word shared by the DCL writers: token, a 7-bit length, the file from bit 10 and
// the component mask from bit 16, so mask 0xF adds 0xF0000. The length counts words including this
// one and must stay at or below 127; callers OR further flags into the result.
uint32
DclWord0(uint32 file, uint32 mask, uint32 length)
{
   ASSERT(file < ZNGI_NUM_FILES);
   return ZNGI_TOKEN_DCL | (length & 0x7Fu) << ZNGI_DCL_LENGTH_SHIFT | file << 10 |
          (mask & 0xFu) << 16;
}

// Packs an inclusive register range, first in the low half and last in the high half: registers 2
// to 5 become 0x00050002. A single register is written with first equal to last.
uint32
RangeWord(uint32 first, uint32 last)
{
   ASSERT(first <= ZNGI_MAX_DCL_REGISTER && last <= ZNGI_MAX_DCL_REGISTER);
   return (first & 0xFFFFu) | (last & 0xFFFFu) << 16;
}

// Packs the semantic in bits 0 to 7, its index in bits 8 to 23 and the stream in bits 24 and 25;
// semantic 5, index 1, stream 2 gives 0x02000105. ZNGI_SEM_NONE is not allowed here, so entries
// without a semantic must be written with ZNGIEmit_WriteDclRange instead.
uint32
SemanticWord(uint32 semantic, uint32 index, uint32 stream)
{
   ASSERT(semantic < ZNGI_SEM_NONE);
   ASSERT(index <= 0xFFFFu);
   ASSERT(stream <= 3);
   return (semantic & 0xFFu) | (index & 0xFFFFu) << 8 | (stream & 3u) << 24;
}

/* A 2-word declaration of register 0 with mask xyzw. */
void
WriteSpecial(ZNGIEmitter *emitter, Bool declared, uint32 file)
{
   if (declared) {
      ZNGIEmit_WriteDclRangeXYZW(emitter, file, 0, 0);
   }
}

// The stored mask doubles as the declared flag: zero means that the shader did not ask for the
// file, and any other value is the set of components to declare.
void
WriteMaskedSpecial(ZNGIEmitter *emitter, uint32 mask, uint32 file)
{
   if (mask != 0) {
      ZNGIEmit_WriteDclRange(emitter, file, 0, 0, mask);
   }
}

// The caller passes the value that means "not set", because that marker is not the same for all
// properties: ZNG_PROP_FS_KIND uses 0 where others use ZNGIEMIT_UNSET or a marker of their own.
void
WriteIfSet(ZNGIEmitter *emitter, uint32 id, uint32 value, uint32 unset)
{
   if (value != unset) {
      ZNGIEmit_WritePropertyValue(emitter, id, value);
   }
}

// Records that a special file is used and returns its operand. Nothing goes to the stream yet;
// FlushSpecialDecls or FlushStageDecls writes the declaration from the flag. A second request in
// the same section is an assertion, so callers have to keep the operand they got.
ZNGIOperand
DeclareOnce(ZNGIEmitter *emitter, uint8 *flag, uint32 file)
{
   ASSERT(*flag == 0);
   *flag = 1;
   UNUSED_PARAM(emitter);
   return SpecialOperand(file, ZNGI_MASK_XYZW);
}

// Like DeclareOnce, but the components are stored as well, for WriteMaskedSpecial to declare. The
// returned operand names xyzw even if the declared mask is narrower.
ZNGIOperand
DeclareMaskOnce(ZNGIEmitter *emitter, uint8 *slot, uint32 mask, uint32 file)
{
   ASSERT(*slot == 0);
   // Mask 0 is refused because a zero slot reads as undeclared, and the flush would then leave the
   // declaration out.
   ASSERT(mask != 0 && mask <= ZNGI_MASK_XYZW);
   *slot = (uint8)(mask & ZNGI_MASK_XYZW);
   UNUSED_PARAM(emitter);
   return SpecialOperand(file, ZNGI_MASK_XYZW);
}

}  // namespace


/*
 * Reset and flush.
 */

void
ZNGIEmit_ResetDecls(ZNGIEmitter *emitter)
{
   // Empties the tables that describe one section. The packed-signature mode, the next free input
   // and output registers and the immediate counters are left as they are, so they carry over when
   // ZNGIEmit_BeginHSPhase starts another section.
   ASSERT(emitter != NULL);
   emitter->inCount = 0;
   emitter->icpCount = 0;
   emitter->ocpCount = 0;
   emitter->patchConstCount = 0;
   emitter->outCount = 0;

   emitter->tempCount = 0;
   memset(emitter->tempInUse, 0, sizeof emitter->tempInUse);

   emitter->samplerCount = 0;
   emitter->resourceCount = 0;
   emitter->uavCount = 0;

   emitter->primIdDeclared = 0;
   emitter->inputCoverageMaskDeclared = 0;
   emitter->gsInstanceIdDeclared = 0;
   // Zero means no depth output; otherwise the field holds the register file itself, which tells
   // the flush which of the depth files to declare.
   emitter->depthOutFile = 0;
   emitter->outputCoverageMaskDeclared = 0;
   emitter->outputControlPointIdDeclared = 0;
   emitter->forkInstanceIdDeclared = 0;
   emitter->joinInstanceIdDeclared = 0;
   emitter->domainPointMask = 0;
   emitter->threadIdMask = 0;
   emitter->threadGroupIdMask = 0;
   emitter->threadIdInGroupMask = 0;
   emitter->threadIdInGroupFlattenedDeclared = 0;

   emitter->icbSize = 0;
   for (ZNGIRangeList &l : emitter->rangeLists) {
      l.rangeCount = 0; /* the ranges past the count are never read */
   }
   // This table has no count: the flush visits every slot and tests its declared flag, so the
   // entries themselves must be cleared.
   memset(emitter->constantBuffers, 0, sizeof emitter->constantBuffers);
   // Resetting the end is enough here, because ZNGIEmit_DeclareIndexableTemp clears the declared
   // flags again as it moves the end up.
   emitter->indexableTempEnd = 0;

   // From here on, properties get the marker that the flush compares with before writing. A marker
   // changed here has to be changed in FlushStageDecls too, or an unset property would be written
   // into the shader.
   emitter->gsInputPrimitive = ZNGIEMIT_UNSET;
   for (uint32 s = 0; s < 4; s++) {
      emitter->gsOutputPrimitive[s] = ZNGIEMIT_UNSET_GS_OUTPUT_PRIMITIVE;
   }
   emitter->gsMaxOutputVertices = ZNGIEMIT_UNSET;
   emitter->fsKind = 0;
   emitter->inputControlPointCount = ZNGIEMIT_UNSET;
   emitter->outputControlPointCount = ZNGIEMIT_UNSET;
   emitter->tessDomain = ZNGIEMIT_UNSET_TESS_DOMAIN;
   emitter->tessPartitioning = ZNGIEMIT_UNSET_TESS_PARTITIONING;
   emitter->tessOutputPrimitive = ZNGIEMIT_UNSET_TESS_OUTPUT_PRIMITIVE;
   // 0.0 is the "not set" value for the tessellation factor, as 0 is for fsKind above.
   emitter->hsMaxTessFactor = 0.0f;
   emitter->hsForkInstanceCount = ZNGIEMIT_UNSET;
   emitter->hsJoinInstanceCount = ZNGIEMIT_UNSET;
   emitter->gsInstanceCount = ZNGIEMIT_UNSET;

   emitter->indexRangeCount = 0;
   emitter->functionBodyCount = 0;
   emitter->functionTableCount = 0;
   emitter->interfaceCount = 0;
}


namespace {

/* The inputs and properties of the stage: the declarations that differ by shader kind. */
void
FlushStageDecls(ZNGIEmitter *emitter)
{
   // The order of the writes inside a case is the order in the shader: inputs come first, then the
   // properties that belong to the stage. A kind without a case here is a programming error.
   switch (emitter->kind) {
   case ZNGI_KIND_VERT:
      for (uint32 i = 0; i < emitter->inCount; i++) {
         ZNGIEmit_WriteDclSemantic(emitter, ZNGI_FILE_IN, &emitter->inputs[i], 0, FALSE);
      }
      break;
   case ZNGI_KIND_FRAG:
      // Fragment inputs are the ones that carry an interpolation mode; the vertex case above
      // passes 0 for it.
      for (uint32 i = 0; i < emitter->inCount; i++) {
         const ZNGISignatureEntry *e = &emitter->inputs[i];
         ZNGIEmit_WriteDclSemantic(emitter, ZNGI_FILE_IN, e, e->interp, FALSE);
      }
      WriteIfSet(emitter, ZNGI_PROP_FS_KIND, emitter->fsKind, 0);
      break;
   case ZNGI_KIND_GEOM:
      // Geometry inputs exist once per vertex of the primitive, so they use the two-dimensional
      // form, which adds the array size as a word.
      for (uint32 i = 0; i < emitter->inCount; i++) {
         ZNGIEmit_WriteDcl2DSemantic(emitter, ZNGI_FILE_IN, &emitter->inputs[i]);
      }
      WriteIfSet(emitter, ZNGI_PROP_GS_INPUT_PRIMITIVE, emitter->gsInputPrimitive,
                 ZNGIEMIT_UNSET);
      for (uint32 s = 0; s < 4; s++) {
         // WriteIfSet cannot be used here since this property has two values, the topology and the
         // stream it applies to. Streams left unset are skipped, so a shader that sets stream 0
         // alone gets a single property.
         if (emitter->gsOutputPrimitive[s] != ZNGIEMIT_UNSET_GS_OUTPUT_PRIMITIVE) {
            uint32 values[2] = {emitter->gsOutputPrimitive[s], s};
            ZNGIEmit_WriteProperty(emitter, ZNGI_PROP_GS_OUTPUT_PRIMITIVE, values, 2);
         }
      }
      WriteIfSet(emitter, ZNGI_PROP_GS_MAX_OUTPUT_VERTICES, emitter->gsMaxOutputVertices,
                 ZNGIEMIT_UNSET);
      WriteIfSet(emitter, ZNGI_PROP_GS_INSTANCE_COUNT, emitter->gsInstanceCount, ZNGIEMIT_UNSET);
      break;
   case ZNGI_KIND_HULL: {
      for (uint32 i = 0; i < emitter->inCount; i++) {
         ZNGIEmit_WriteDcl2DSemantic(emitter, ZNGI_FILE_IN, &emitter->inputs[i]);
      }
      for (uint32 i = 0; i < emitter->icpCount; i++) {
         ZNGIEmit_WriteDcl2DSemantic(emitter, ZNGI_FILE_INPUT_CONTROL_POINT,
                                     &emitter->inputControlPoints[i]);
      }
      for (uint32 i = 0; i < emitter->ocpCount; i++) {
         ZNGIEmit_WriteDcl2DSemantic(emitter, ZNGI_FILE_OUTPUT_CONTROL_POINT,
                                     &emitter->outputControlPoints[i]);
      }
      // Hull patch constants are declared as bare registers with their components. They must come
      // from ZNGIEmit_DeclarePatchConstantReg, which stores ZNGI_SEM_NONE; the two-word form has
      // no place for a semantic.
      for (uint32 i = 0; i < emitter->patchConstCount; i++) {
         const ZNGISignatureEntry *e = &emitter->patchConstants[i];
         ASSERT(e->semantic == ZNGI_SEM_NONE);
         ZNGIEmit_WriteDclRange(emitter, ZNGI_FILE_INPUT_PATCH_CONSTANT, e->reg, e->reg, e->mask);
      }
      WriteIfSet(emitter, ZNGI_PROP_INPUT_CONTROL_POINT_COUNT, emitter->inputControlPointCount,
                 ZNGIEMIT_UNSET);
      WriteIfSet(emitter, ZNGI_PROP_OUTPUT_CONTROL_POINT_COUNT,
                 emitter->outputControlPointCount, ZNGIEMIT_UNSET);
      WriteIfSet(emitter, ZNGI_PROP_TESS_DOMAIN, emitter->tessDomain, ZNGIEMIT_UNSET_TESS_DOMAIN);
      WriteIfSet(emitter, ZNGI_PROP_TESS_PARTITIONING, emitter->tessPartitioning,
                 ZNGIEMIT_UNSET_TESS_PARTITIONING);
      WriteIfSet(emitter, ZNGI_PROP_TESS_OUTPUT_PRIMITIVE, emitter->tessOutputPrimitive,
                 ZNGIEMIT_UNSET_TESS_OUTPUT_PRIMITIVE);
      // The property value is the bit pattern of the float, not a converted integer: 64.0 is
      // written as 0x42800000. Copying with memcpy reads the bits without breaking the aliasing
      // rules.
      if (emitter->hsMaxTessFactor != 0.0f) {
         uint32 bits;
         memcpy(&bits, &emitter->hsMaxTessFactor, sizeof bits);
         ZNGIEmit_WritePropertyValue(emitter, ZNGI_PROP_HS_MAX_TESS_FACTOR, bits);
      }
      WriteIfSet(emitter, ZNGI_PROP_HS_FORK_INSTANCE_COUNT, emitter->hsForkInstanceCount,
                 ZNGIEMIT_UNSET);
      WriteIfSet(emitter, ZNGI_PROP_HS_JOIN_INSTANCE_COUNT, emitter->hsJoinInstanceCount,
                 ZNGIEMIT_UNSET);
      break;
   }
   case ZNGI_KIND_DOMA:
      for (uint32 i = 0; i < emitter->icpCount; i++) {
         ZNGIEmit_WriteDcl2DSemantic(emitter, ZNGI_FILE_INPUT_CONTROL_POINT,
                                     &emitter->inputControlPoints[i]);
      }
      for (uint32 i = 0; i < emitter->patchConstCount; i++) {
         const ZNGISignatureEntry *e = &emitter->patchConstants[i];
         // A domain shader can have both kinds of patch constant. Those with a real semantic get
         // the three-word declaration, and those stored with ZNGI_SEM_NONE get the plain register
         // range, since SemanticWord does not accept that value.
         if (e->semantic < ZNGI_SEM_NONE) {
            ZNGIEmit_WriteDclSemantic(emitter, ZNGI_FILE_INPUT_PATCH_CONSTANT, e, 0, FALSE);
         } else {
            ZNGIEmit_WriteDclRange(emitter, ZNGI_FILE_INPUT_PATCH_CONSTANT, e->reg, e->reg,
                                   e->mask);
         }
      }
      WriteMaskedSpecial(emitter, emitter->domainPointMask, ZNGI_FILE_INPUT_DOMAIN_POINT);
      WriteIfSet(emitter, ZNGI_PROP_INPUT_CONTROL_POINT_COUNT, emitter->inputControlPointCount,
                 ZNGIEMIT_UNSET);
      WriteIfSet(emitter, ZNGI_PROP_TESS_DOMAIN, emitter->tessDomain, ZNGIEMIT_UNSET_TESS_DOMAIN);
      break;
   case ZNGI_KIND_COMP:
      WriteMaskedSpecial(emitter, emitter->threadIdMask, ZNGI_FILE_INPUT_THREAD_ID);
      WriteMaskedSpecial(emitter, emitter->threadGroupIdMask, ZNGI_FILE_INPUT_THREAD_GROUP_ID);
      WriteMaskedSpecial(emitter, emitter->threadIdInGroupMask,
                         ZNGI_FILE_INPUT_THREAD_ID_IN_GROUP);
      WriteSpecial(emitter, emitter->threadIdInGroupFlattenedDeclared,
                   ZNGI_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED);
      // The table is indexed by register number, so it may have gaps; a shader that declared
      // registers 0 and 2 has an entry for 1 whose declared bit is clear, and it is skipped.
      for (uint32 r = 0; r < emitter->sharedMemoryEnd; r++) {
         const ZNGIEmitSharedMemory *m = &emitter->sharedMemory[r];
         if ((m->bits & ZNGIEMIT_TGSM_DECLARED) == 0) {
            continue;
         }
         Bool raw = (m->bits & ZNGIEMIT_TGSM_RAW) != 0;
         // Raw memory needs a size alone and takes 4 words; structured memory has a stride and an
         // element count and takes 5. Word 2 tells the two apart. With stride 16 and 64 elements,
         // the last three words are 1, 16 and 64.
         uint32 length = raw ? 4 : 5;
         uint32 *w = ZNGIEmit_StreamAlloc(emitter, ZNGIEMIT_STREAM_MAIN, length);
         w[0] = DclWord0(ZNGI_FILE_THREAD_GROUP_SHARED_MEMORY, ZNGI_MASK_XYZW, length);
         w[1] = RangeWord(r, r);
         w[2] = raw ? 0u : 1u;
         w[3] = m->sizeOrStride;
         if (!raw) {
            w[4] = m->count;
         }
      }
      break;
   default:
      NOT_REACHED();
   }
}

/* The function bodies, function tables and interfaces. */
void
FlushFunctionDecls(ZNGIEmitter *emitter)
{
   // Bodies are written before the tables that list them, and tables before the interfaces that
   // list those. Each body is a range of one, with its id as the register number.
   for (uint32 i = 0; i < emitter->functionBodyCount; i++) {
      ZNGIEmit_WriteDclRangeXYZW(emitter, ZNGI_FILE_FUNCTION_BODY, emitter->functionBodies[i],
                                 emitter->functionBodies[i]);
   }
   for (uint32 i = 0; i < emitter->functionTableCount; i++) {
      const ZNGIEmitFunctionTable *t = &emitter->functionTables[i];
      // Three fixed words and one per body, so a table with 4 bodies is 7 words long. The sum goes
      // through the 7-bit length field of DclWord0, which limits how far the table size can be
      // raised.
      uint32 length = 3 + t->bodyCount;
      uint32 *w = ZNGIEmit_StreamAlloc(emitter, ZNGIEMIT_STREAM_MAIN, length);
      w[0] = DclWord0(ZNGI_FILE_FUNCTION_TABLE, ZNGI_MASK_XYZW, length);
      w[1] = RangeWord(t->id, t->id);
      w[2] = t->bodyCount;
      memcpy(&w[3], t->bodies, t->bodyCount * sizeof(uint32));
   }
   for (uint32 i = 0; i < emitter->interfaceCount; i++) {
      const ZNGIEmitInterface *f = &emitter->interfaces[i];
      // Six fixed words come before the table ids, so an interface with 2 tables takes 8 words.
      // The length must cover both parts, as it is also the number of words reserved in the
      // stream.
      uint32 length = 6 + f->tableCount;
      uint32 *w = ZNGIEmit_StreamAlloc(emitter, ZNGIEMIT_STREAM_MAIN, length);
      w[0] = DclWord0(ZNGI_FILE_INTERFACE, ZNGI_MASK_XYZW, length);
      w[1] = RangeWord(f->id, f->id);
      w[2] = f->flag;
      w[3] = f->firstCount;
      w[4] = f->tableCount;
      w[5] = f->secondCount;
      memcpy(&w[6], f->tables, f->tableCount * sizeof(uint32));
   }
}

/*
 * The outputs, then the register files: temps, constant ranges, constant
 * buffers, indexable temps, and the immediates not flushed yet.
 */
void
FlushRegisterDecls(ZNGIEmitter *emitter)
{
   ASSERT(emitter->outCount <= ZNGIEMIT_MAX_OUTPUTS);
   // The stream number is written for geometry shaders alone; for other kinds the stream bits stay
   // 0 whatever the entry holds.
   for (uint32 i = 0; i < emitter->outCount; i++) {
      ZNGIEmit_WriteDclSemantic(emitter, ZNGI_FILE_OUT, &emitter->outputs[i], 0,
                                emitter->kind == ZNGI_KIND_GEOM);
   }

   // Temps are numbered from 0 without gaps, so one range covers them: 5 temps become 0 to 4. The
   // test is needed because with no temps the last register would wrap round to 0xFFFFFFFF.
   if (emitter->tempCount > 0) {
      ZNGIEmit_WriteDclRangeXYZW(emitter, ZNGI_FILE_TEMP, 0, emitter->tempCount - 1);
   }

   // Entry l is the register file for rangeLists[l]. The order must match the ZNGIEMIT_RANGES_
   // indices used by ZNGIEmit_ConstRegister and its siblings, or registers would be declared in
   // the wrong file.
   static const uint32 kRangeFiles[ZNGIEMIT_NUM_RANGE_LISTS] = {
      ZNGI_FILE_CONST, ZNGI_FILE_CONSTSCRATCH, ZNGI_FILE_CONSTINT, ZNGI_FILE_CONSTBOOL};
   for (uint32 l = 0; l < ZNGIEMIT_NUM_RANGE_LISTS; l++) {
      ZNGIEmit_WriteDclRanges(emitter, kRangeFiles[l], &emitter->rangeLists[l]);
   }

   // The slot is the outer dimension and the registers run from 0 to size - 1, so slot 3 with size
   // 8 is declared as 0 to 7 of buffer 3. The conditional keeps a size of 0 from wrapping round to
   // a huge last register in builds without assertions.
   for (uint32 s = 0; s < ZNGIEMIT_NUM_CONSTANT_BUFFERS; s++) {
      const ZNGIEmitConstantBuffer *cb = &emitter->constantBuffers[s];
      if (cb->declared) {
         ASSERT(cb->size > 0);
         ZNGIEmit_WriteDcl2D(emitter, ZNGI_FILE_CB, s, 0, cb->size > 0 ? cb->size - 1 : 0,
                             ZNGI_MASK_XYZW);
      }
   }
   // Same scheme as the constant buffers, with the array number as the outer dimension, but here
   // the declared components come from the entry.
   for (uint32 a = 0; a < emitter->indexableTempEnd; a++) {
      const ZNGIEmitIndexableTemp *t = &emitter->indexableTemps[a];
      if (t->declared) {
         ASSERT(t->size > 0);
         ZNGIEmit_WriteDcl2D(emitter, ZNGI_FILE_TEMPX, a, 0, t->size > 0 ? t->size - 1 : 0,
                             t->mask);
      }
   }

   // Immediates are not cleared between sections. Starting at immFlushed writes just those added
   // since the last flush: after a flush at 3, adding two more makes the next one write entries 3
   // and 4.
   for (uint32 r = emitter->immFlushed; r < emitter->immCount; r++) {
      const ZNGIEmitImmediate *imm = &emitter->immediates[r];
      ZNGIEmit_WriteImm(emitter, imm->type, imm->values, 4);
   }
   emitter->immFlushed = emitter->immCount;

   // The immediate constant buffer goes out as one block with a single header, unlike the ordinary
   // immediates, which take a header for every four values.
   if (emitter->icbSize != 0) {
      ZNGIEmit_WriteImm(emitter, ZNGI_IMM_ARRAY32, emitter->icb, emitter->icbSize);
   }
}

/* The samplers, resources and UAVs. */
void
FlushResourceDecls(ZNGIEmitter *emitter)
{
   // The slot is not stored separately; it is read back from index0 of the operand that was given
   // to the caller, here and for resources and UAVs.
   for (uint32 i = 0; i < emitter->samplerCount; i++) {
      const ZNGIEmitSampler *s = &emitter->samplers[i];
      uint32 slot = (uint32)s->operand.index0;
      uint32 *w = ZNGIEmit_StreamAlloc(emitter, ZNGIEMIT_STREAM_MAIN, 2);
      w[0] = DclWord0(ZNGI_FILE_SAMP, ZNGI_MASK_XYZW, 2) | (s->comparison ? ZNGI_DCL_COMPARISON : 0);
      w[1] = RangeWord(slot, slot);
   }
   for (uint32 i = 0; i < emitter->resourceCount; i++) {
      const ZNGIEmitResource *r = &emitter->resources[i];
      uint32 slot = (uint32)r->operand.index0;
      uint32 *w = ZNGIEmit_StreamAlloc(emitter, ZNGIEMIT_STREAM_MAIN, 4);
      w[0] = DclWord0(ZNGI_FILE_RES, ZNGI_MASK_XYZW, 4);
      w[1] = RangeWord(slot, slot);
      // This word was packed by ZNGIEmit_DeclareResourceEx and is copied as it stands. The stride
      // word is written for every resource, and is 0 unless the resource is structured.
      w[2] = r->resWord;
      w[3] = r->stride;
   }
   for (uint32 i = 0; i < emitter->uavCount; i++) {
      const ZNGIEmitUAV *u = &emitter->uavs[i];
      uint32 slot = (uint32)u->operand.index0;
      uint32 *w = ZNGIEmit_StreamAlloc(emitter, ZNGIEMIT_STREAM_MAIN, 4);
      w[0] = DclWord0(ZNGI_FILE_UAV, ZNGI_MASK_XYZW, 4);
      w[1] = RangeWord(slot, slot);
      w[2] = u->uavWord;
      w[3] = u->stride;
   }
}

/* The special input and output files, then the index ranges. */
void
FlushSpecialDecls(ZNGIEmitter *emitter)
{
   // The flags were set by the ZNGIEmit_..Input functions and ZNGIEmit_PSSpecialOutput. There is
   // no switch on the shader kind here, because those functions assert the kind and a flag that
   // was not set writes nothing.
   WriteSpecial(emitter, emitter->primIdDeclared, ZNGI_FILE_PRIMID);
   WriteSpecial(emitter, emitter->inputCoverageMaskDeclared, ZNGI_FILE_INPUT_COVERAGE_MASK);
   WriteSpecial(emitter, emitter->gsInstanceIdDeclared, ZNGI_FILE_INPUT_GS_INSTANCE_ID);
   // The depth field serves as both flag and file number, so the right one of the depth files is
   // declared without a switch.
   WriteSpecial(emitter, emitter->depthOutFile != 0, emitter->depthOutFile);
   WriteSpecial(emitter, emitter->outputCoverageMaskDeclared, ZNGI_FILE_OUTPUT_COVERAGE_MASK);
   WriteSpecial(emitter, emitter->outputControlPointIdDeclared,
                ZNGI_FILE_OUTPUT_CONTROL_POINT_ID);
   WriteSpecial(emitter, emitter->forkInstanceIdDeclared, ZNGI_FILE_INPUT_FORK_INSTANCE_ID);
   WriteSpecial(emitter, emitter->joinInstanceIdDeclared, ZNGI_FILE_INPUT_JOIN_INSTANCE_ID);

   // Index ranges refer to registers, so they are written after the declarations of those
   // registers. Each holds four values, already laid out by the two ZNGIEmit_DeclareIndexRange
   // functions.
   for (uint32 i = 0; i < emitter->indexRangeCount; i++) {
      ZNGIEmit_WriteProperty(emitter, ZNGI_PROP_INDEX_RANGE, emitter->indexRanges[i], 4);
   }
}

} // namespace


// Writes the collected tables to the main stream in an order that the shader format depends on, so
// the calls below must not be rearranged. The tables are read but not emptied: flushing twice
// without ZNGIEmit_ResetDecls in between would repeat the declarations, except for the immediates,
// which keep track of what was written.
void
ZNGIEmit_FlushDecls(ZNGIEmitter *emitter)
{
   ASSERT(emitter != NULL);
   ASSERT(emitter->inCount <= ZNGIEMIT_MAX_INPUTS);

   FlushStageDecls(emitter);
   FlushFunctionDecls(emitter);
   FlushRegisterDecls(emitter);
   FlushResourceDecls(emitter);
   FlushSpecialDecls(emitter);
}


/*
 * DCL and PROPERTY writers.
 */

void
ZNGIEmit_WriteDclSemantic(ZNGIEmitter *emitter, uint32 file, const ZNGISignatureEntry *e,
                          uint32 interp, Bool withStream)
{
   // The interpolation mode has 4 bits, from bit 20 of the first word, just above the component
   // mask. A larger value would reach the flag bits.
   ASSERT(interp <= 0xFu);
   uint32 *w = ZNGIEmit_StreamAlloc(emitter, ZNGIEMIT_STREAM_MAIN, 3);
   w[0] = DclWord0(file, e->mask, 3) | (interp & 0xFu) << 20 | ZNGI_DCL_HAS_SEMANTIC;
   w[1] = RangeWord(e->reg, e->reg);
   // Passing 0 when withStream is false keeps the stream bits clear even if the entry was declared
   // with a stream.
   w[2] = SemanticWord(e->semantic, e->semanticIndex, withStream ? e->stream : 0u);
}


// Writes four words: header, register, array size and semantic. The two flags in the header
// announce the extra words, and the dimension comes before the semantic, so swapping words 2 and 3
// would change the meaning of both.
void
ZNGIEmit_WriteDcl2DSemantic(ZNGIEmitter *emitter, uint32 file, const ZNGISignatureEntry *e)
{
   uint32 *w = ZNGIEmit_StreamAlloc(emitter, ZNGIEMIT_STREAM_MAIN, 4);
   w[0] = DclWord0(file, e->mask, 4) | ZNGI_DCL_HAS_DIM | ZNGI_DCL_HAS_SEMANTIC;
   w[1] = RangeWord(e->reg, e->reg);
   ASSERT(e->arraySize <= 0xFFFFu);
   w[2] = e->arraySize & 0xFFFFu;
   w[3] = SemanticWord(e->semantic, e->semanticIndex, 0);
}


// The shortest declaration: header and inclusive range, with no flags. It serves register files
// whose declaration needs neither a semantic nor a second dimension.
void
ZNGIEmit_WriteDclRange(ZNGIEmitter *emitter, uint32 file, uint32 first, uint32 last, uint32 mask)
{
   uint32 *w = ZNGIEmit_StreamAlloc(emitter, ZNGIEMIT_STREAM_MAIN, 2);
   w[0] = DclWord0(file, mask, 2);
   w[1] = RangeWord(first, last);
}


void
ZNGIEmit_WriteDclRangeXYZW(ZNGIEmitter *emitter, uint32 file, uint32 first, uint32 last)
{
   ZNGIEmit_WriteDclRange(emitter, file, first, last, ZNGI_MASK_XYZW);
}


// Writes one declaration per range, in list order, which need not be ascending since
// ZNGIEmit_UseRangedRegister moves entries when it merges. An empty list writes nothing.
void
ZNGIEmit_WriteDclRanges(ZNGIEmitter *emitter, uint32 file, const ZNGIRangeList *list)
{
   for (uint32 i = 0; i < list->rangeCount; i++) {
      ZNGIEmit_WriteDclRangeXYZW(emitter, file, list->ranges[i].first, list->ranges[i].last);
   }
}


// The range word holds the inner registers and a third word the outer index. For buffer 3 with
// registers 0 to 7 the last two words are 0x00070000 and 3.
void
ZNGIEmit_WriteDcl2D(ZNGIEmitter *emitter, uint32 file, uint32 outer, uint32 first, uint32 last,
                    uint32 mask)
{
   uint32 *w = ZNGIEmit_StreamAlloc(emitter, ZNGIEMIT_STREAM_MAIN, 3);
   w[0] = DclWord0(file, mask, 3) | ZNGI_DCL_HAS_DIM;
   w[1] = RangeWord(first, last);
   ASSERT(outer <= 0xFFFFu);
   w[2] = outer & 0xFFFFu;
}


// Writes a header and n values, with n a multiple of 4 because immediates are made of
// four-component vectors. The length in the header counts the header too: 4 values are stored as
// length 5, which is 0x28 once shifted.
void
ZNGIEmit_WriteImm(ZNGIEmitter *emitter, uint32 type, const uint32 *values, uint32 n)
{
   ASSERT(n > 0 && n % 4 == 0);
   // Checked in every build, because the size can come from a guest shader. The comparison is
   // strict to leave room for the header word in the length; a length too large would run into the
   // type bits at bit 18.
   VERIFY(n < ZNGI_IMM_MAX_LENGTH);
   ASSERT(type <= ZNGI_IMM_DOUBLE);
   uint32 *w = ZNGIEmit_StreamAlloc(emitter, ZNGIEMIT_STREAM_MAIN, 1 + n);
   w[0] = ZNGI_TOKEN_IMM | (n + 1) << 3 | (type & 0xFu) << 18;
   memcpy(&w[1], values, n * sizeof(uint32));
}


// The header has the length from bit 3 and the property id from bit 11; the length includes the
// header, so a property without values has length 1.
void
ZNGIEmit_WriteProperty(ZNGIEmitter *emitter, uint32 id, const uint32 *values, uint32 n)
{
   ASSERT(id < ZNGI_NUM_PROPERTIES);
   ASSERT(n <= ZNGI_MAX_PROPERTY_VALUES);
   uint32 *w = ZNGIEmit_StreamAlloc(emitter, ZNGIEMIT_STREAM_MAIN, 1 + n);
   w[0] = ZNGI_TOKEN_PROPERTY | ((n + 1) & 0xFFu) << 3 | (id & 0xFFu) << 11;
   // Properties without values pass NULL, which memcpy must not be given even for a size of zero.
   if (n != 0) {
      memcpy(&w[1], values, n * sizeof(uint32));
   }
}


void
ZNGIEmit_WritePropertyValue(ZNGIEmitter *emitter, uint32 id, uint32 value)
{
   ZNGIEmit_WriteProperty(emitter, id, &value, 1);
}


/*
 * Signatures.
 */

void
ZNGIEmit_EnablePackedSignatures(ZNGIEmitter *emitter)
{
   // From this call on, hull and geometry inputs, input control points and hull outputs may have
   // several entries on one register, provided the components differ. Entries already merged are
   // not split, so the mode has to be set before the signature is declared.
   ASSERT(emitter != NULL);
   emitter->packedSignatures = 1;
}


// Vertex inputs have no second dimension, so the array size is passed as 0. The register is chosen
// by the caller, not taken from nextInReg.
ZNGIOperand
ZNGIEmit_DeclareVSInput(ZNGIEmitter *emitter, uint32 reg, uint32 semantic, uint32 index,
                        uint32 mask)
{
   AssertKind(emitter, ZNGI_KIND_VERT);
   return ZNGIEmit_DeclareInputEx(emitter, reg, semantic, index, mask, 0);
}


ZNGIOperand
ZNGIEmit_DeclareGSInput(ZNGIEmitter *emitter, uint32 reg, uint32 semantic, uint32 index,
                        uint32 mask, uint32 vertices)
{
   AssertKind(emitter, ZNGI_KIND_GEOM);
   // The array size is the number of vertices of the input primitive that this input is read from,
   // here 1 to 3.
   ASSERT(vertices >= 1 && vertices <= 3);
   return ZNGIEmit_DeclareInputEx(emitter, reg, semantic, index, mask, vertices);
}


// Finds or adds the input on a register given by the caller. The register is the key: declaring
// register 2 with mask 0x3 and again with 0x4 leaves one entry with mask 0x7. Semantic and array
// size stay as the first call set them.
ZNGIOperand
ZNGIEmit_DeclareInputEx(ZNGIEmitter *emitter, uint32 reg, uint32 semantic, uint32 index,
                        uint32 mask, uint32 arraySize)
{
   ASSERT(emitter != NULL);
   ZNGISignatureEntry *e = NULL;
   for (uint32 i = 0; i < emitter->inCount; i++) {
      if (emitter->inputs[i].reg == reg) {
         e = &emitter->inputs[i];
         break;
      }
   }
   if (e == NULL) {
      // Both limits are checked before inCount is raised, so a shader with too many inputs stops
      // here and does not write past the table.
      VERIFY(reg <= ZNGIEMIT_MAX_EXPLICIT_REG);
      VERIFY(emitter->inCount < ZNGIEMIT_MAX_INPUTS);
      e = &emitter->inputs[emitter->inCount++];
      *e = MakeEntry(semantic, index, reg, arraySize, 0, 0, 0);
   }
   // One register cannot hold two semantic indices in this form, so a second call with another
   // index fails in every build.
   VERIFY(e->semanticIndex == index);
   e->mask |= mask & ZNGI_MASK_XYZW;
   return ZNGIEmit_MakeRegister(ZNGI_FILE_IN, (int32)reg);
}


// Finds or adds a fragment input by semantic and index and picks the register itself, from
// nextInReg. Asking again for the same input returns the same register and widens the mask.
ZNGIOperand
ZNGIEmit_DeclarePSInput(ZNGIEmitter *emitter, uint32 semantic, uint32 index, uint32 interp,
                        uint32 mask)
{
   AssertKind(emitter, ZNGI_KIND_FRAG);
   ZNGISignatureEntry *e = NULL;
   for (uint32 i = 0; i < emitter->inCount; i++) {
      if (emitter->inputs[i].semantic == semantic && emitter->inputs[i].semanticIndex == index) {
         e = &emitter->inputs[i];
         break;
      }
   }
   if (e == NULL) {
      VERIFY(emitter->inCount < ZNGIEMIT_MAX_INPUTS);
      // The number of entries and the next register are checked separately, because
      // ZNGIEmit_DeclarePSInputAt can move nextInReg far ahead of the count.
      VERIFY(emitter->nextInReg <= ZNGIEMIT_MAX_EXPLICIT_REG);
      e = &emitter->inputs[emitter->inCount++];
      *e = MakeEntry(semantic, index, emitter->nextInReg++, 0, interp, 0, 0);
   }
   // An input has one interpolation mode. A repeated call must pass the same mode, since the entry
   // keeps the first one.
   ASSERT(e->interp == interp);
   e->mask |= mask & ZNGI_MASK_XYZW;
   return ZNGIEmit_MakeRegister(ZNGI_FILE_IN, (int32)e->reg);
}


// As ZNGIEmit_DeclarePSInput, but the caller decides the register. The two can be mixed in one
// shader, because both search the same table and share nextInReg.
ZNGIOperand
ZNGIEmit_DeclarePSInputAt(ZNGIEmitter *emitter, uint32 semantic, uint32 index, uint32 reg,
                          uint32 interp, uint32 mask)
{
   AssertKind(emitter, ZNGI_KIND_FRAG);
   ZNGISignatureEntry *e = NULL;
   for (uint32 i = 0; i < emitter->inCount; i++) {
      if (emitter->inputs[i].semantic == semantic && emitter->inputs[i].semanticIndex == index) {
         e = &emitter->inputs[i];
         break;
      }
   }
   if (e == NULL) {
      VERIFY(reg <= ZNGIEMIT_MAX_EXPLICIT_REG);
      VERIFY(emitter->inCount < ZNGIEMIT_MAX_INPUTS);
      e = &emitter->inputs[emitter->inCount++];
      *e = MakeEntry(semantic, index, reg, 0, interp, 0, 0);
      // Keeps automatic numbering above registers placed by hand. If nextInReg is 2 and register 5
      // is placed, the next automatic input gets register 6; without this it could later be given
      // 5 as well.
      if (emitter->nextInReg < reg + 1) {
         emitter->nextInReg = reg + 1;
      }
   }
   ASSERT(e->reg == reg);
   ASSERT(e->interp == interp);
   e->mask |= mask & ZNGI_MASK_XYZW;
   return ZNGIEmit_MakeRegister(ZNGI_FILE_IN, (int32)e->reg);
}


// Adds an input with an array size and no operand returned. Without packed signatures a register
// has one entry and repeated calls widen its mask. With them each call adds an entry, so register
// 1 with masks 0x3 and 0xC becomes two declarations.
void
ZNGIEmit_DeclareGSHSInput(ZNGIEmitter *emitter, uint32 arraySize, uint32 reg, uint32 semantic,
                          uint32 index, uint32 mask)
{
   AssertKind2(emitter, ZNGI_KIND_GEOM, ZNGI_KIND_HULL);
   for (uint32 i = 0; i < emitter->inCount; i++) {
      ZNGISignatureEntry *e = &emitter->inputs[i];
      if (e->reg != reg) {
         continue;
      }
      if (!emitter->packedSignatures) {
         VERIFY(e->semanticIndex == index);
         e->mask |= mask & ZNGI_MASK_XYZW;
         return;
      }
      // In packed mode two entries must not claim the same component. The loop goes on after this
      // check, because other entries may sit on the same register.
      VERIFY(!MasksOverlap(e->mask, mask));
   }
   VERIFY(reg <= ZNGIEMIT_MAX_EXPLICIT_REG);
   VERIFY(emitter->inCount < ZNGIEMIT_MAX_INPUTS);
   emitter->inputs[emitter->inCount++] = MakeEntry(semantic, index, reg, arraySize, 0, mask, 0);
}


// The semantic is the generic one, with the register number as its index. Without packed
// signatures a register has one entry, whose mask grows. With them a mask that meets an existing
// entry is merged into it, and one with other components gets its own entry.
void
ZNGIEmit_DeclareInputControlPoint(ZNGIEmitter *emitter, uint32 controlPoints, uint32 reg,
                                  uint32 mask)
{
   AssertKind2(emitter, ZNGI_KIND_HULL, ZNGI_KIND_DOMA);
   for (uint32 i = 0; i < emitter->icpCount; i++) {
      ZNGISignatureEntry *e = &emitter->inputControlPoints[i];
      if (e->reg == reg && (!emitter->packedSignatures || MasksOverlap(e->mask, mask))) {
         e->mask |= mask & ZNGI_MASK_XYZW;
         return;
      }
   }
   VERIFY(reg < ZNGIEMIT_MAX_CONTROL_POINTS);
   VERIFY(emitter->icpCount < ZNGIEMIT_MAX_CONTROL_POINTS);
   emitter->inputControlPoints[emitter->icpCount++] =
      MakeEntry(ZNGI_SEM_GENERIC, reg, reg, controlPoints, 0, mask, 0);
}


void
ZNGIEmit_DeclareOutputControlPoint(ZNGIEmitter *emitter, uint32 controlPoints, uint32 reg,
                                   uint32 mask)
{
   AssertKind(emitter, ZNGI_KIND_HULL);
   for (uint32 i = 0; i < emitter->ocpCount; i++) {
      const ZNGISignatureEntry *e = &emitter->outputControlPoints[i];
      if (e->reg == reg && MasksOverlap(e->mask, mask)) {
         return;
      }
   }
   // The register must fit the same limit as the table size, and both are checked before the entry
   // is written. Separate components of one register get entries of their own here, whether or not
   // signatures are packed.
   VERIFY(reg < ZNGIEMIT_MAX_CONTROL_POINTS);
   VERIFY(emitter->ocpCount < ZNGIEMIT_MAX_CONTROL_POINTS);
   emitter->outputControlPoints[emitter->ocpCount++] =
      MakeEntry(ZNGI_SEM_GENERIC, reg, reg, controlPoints, 0, mask, 0);
}


// Adds a patch constant without merging: components of one register may be declared by several
// calls, but declaring a component twice fails in every build. So masks 0x1 and 0x2 on register 0
// give two entries, and a further 0x3 stops.
void
ZNGIEmit_DeclarePatchConstant(ZNGIEmitter *emitter, uint32 reg, uint32 semantic, uint32 index,
                              uint32 mask)
{
   AssertKind2(emitter, ZNGI_KIND_HULL, ZNGI_KIND_DOMA);
   ASSERT((mask & ZNGI_MASK_XYZW) != 0);
   for (uint32 i = 0; i < emitter->patchConstCount; i++) {
      const ZNGISignatureEntry *e = &emitter->patchConstants[i];
      VERIFY(!(e->reg == reg && MasksOverlap(e->mask, mask)));
   }
   VERIFY(emitter->patchConstCount < ZNGIEMIT_MAX_PATCH_CONSTANTS);
   emitter->patchConstants[emitter->patchConstCount++] =
      MakeEntry(semantic, index, reg, 0, 0, mask, 0);
}


// ZNGI_SEM_NONE marks the entry as a bare register, which is what the hull case of the flush
// requires and what makes the domain case pick the short declaration.
void
ZNGIEmit_DeclarePatchConstantReg(ZNGIEmitter *emitter, uint32 reg, uint32 mask)
{
   ZNGIEmit_DeclarePatchConstant(emitter, reg, ZNGI_SEM_NONE, 0, mask);
}


// Finds or adds an output by semantic and index, with the register taken from nextOutReg. Calling
// again for the same output, for instance to write other components, returns the same register and
// adds to the mask.
ZNGIOperand
ZNGIEmit_DeclareOutput(ZNGIEmitter *emitter, uint32 semantic, uint32 index, uint32 mask)
{
   ASSERT(emitter != NULL);
   ZNGISignatureEntry *e = NULL;
   for (uint32 i = 0; i < emitter->outCount; i++) {
      if (emitter->outputs[i].semantic == semantic && emitter->outputs[i].semanticIndex == index) {
         e = &emitter->outputs[i];
         break;
      }
   }
   if (e == NULL) {
      VERIFY(emitter->outCount < ZNGIEMIT_MAX_OUTPUTS);
      // The register is limited as well as the count: outputs placed by ZNGIEmit_DeclareOutputAtEx
      // can raise nextOutReg past the number of entries.
      VERIFY(emitter->nextOutReg < ZNGIEMIT_MAX_OUTPUTS);
      e = &emitter->outputs[emitter->outCount++];
      *e = MakeEntry(semantic, index, emitter->nextOutReg++, 0, 0, 0, 0);
   }
   e->mask |= mask & ZNGI_MASK_XYZW;
   return ZNGIEmit_MakeRegister(ZNGI_FILE_OUT, (int32)e->reg);
}


// Adds an output on a register chosen by the caller. What counts as the same output depends on the
// shader: packed hull outputs are not merged at all, other hull outputs match by register and
// semantic, and the rest match by semantic and index, in each case within one stream.
ZNGIOperand
ZNGIEmit_DeclareOutputAtEx(ZNGIEmitter *emitter, uint32 semantic, uint32 index, uint32 reg,
                           uint32 mask, uint32 stream)
{
   ASSERT(emitter != NULL);
   ASSERT(stream <= 3);
   Bool hull = emitter->kind == ZNGI_KIND_HULL;
   Bool packed = hull && emitter->packedSignatures;
   ZNGISignatureEntry *e = NULL;
   for (uint32 i = 0; i < emitter->outCount && e == NULL; i++) {
      ZNGISignatureEntry *o = &emitter->outputs[i];
      // Streams are separate outputs, so the same semantic, index and even register may appear
      // once in each.
      if (o->stream != stream) {
         continue;
      }
      if (packed) {
         // A packed entry has to be declared with its full mask in one call. Sharing a component
         // with an existing entry of the stream fails, so e stays NULL and a new entry is added
         // below.
         VERIFY(!(o->reg == reg && MasksOverlap(o->mask, mask)));
      } else if (hull) {
         if (o->reg == reg && o->semantic == semantic) {
            e = o;
         }
      } else if (o->semantic == semantic && o->semanticIndex == index) {
         e = o;
      }
   }
   if (e == NULL) {
      VERIFY(reg <= ZNGIEMIT_MAX_EXPLICIT_REG);
      VERIFY(emitter->outCount < ZNGIEMIT_MAX_OUTPUTS);
      e = &emitter->outputs[emitter->outCount++];
      *e = MakeEntry(semantic, index, reg, 0, 0, mask, stream);
      // Moves automatic numbering past this register, so that a later ZNGIEmit_DeclareOutput does
      // not hand it out again; placing register 7 makes 8 the next one.
      if (emitter->nextOutReg < reg + 1) {
         emitter->nextOutReg = reg + 1;
      }
   }
   // An output that was found must be on the register asked for, since the returned operand uses
   // the caller's number and not the entry's.
   ASSERT(e->reg == reg);
   if (!packed) {
      e->mask |= mask & ZNGI_MASK_XYZW;
   }
   return ZNGIEmit_MakeRegister(ZNGI_FILE_OUT, (int32)reg);
}


ZNGIOperand
ZNGIEmit_DeclareOutputAt(ZNGIEmitter *emitter, uint32 semantic, uint32 index, uint32 reg,
                         uint32 mask)
{
   return ZNGIEmit_DeclareOutputAtEx(emitter, semantic, index, reg, mask, 0);
}


uint32
ZNGIEmit_GetOutputCount(const ZNGIEmitter *emitter)
{
   ASSERT(emitter != NULL);
   return emitter->outCount;
}


// Copies the first n outputs for use as a signature, with POSITION moved to the last place and the
// others kept in order. With POSITION, A and B and n = 3, the result is A, B, POSITION. It returns
// FALSE if n is 0 or POSITION is not among those n outputs; entries may then be partly filled and
// must not be used.
Bool
ZNGIEmit_GetVSOutputSignature(const ZNGIEmitter *emitter, ZNGISigEntry *entries, uint32 n)
{
   AssertKind(emitter, ZNGI_KIND_VERT);
   ASSERT(n <= ZNGIEMIT_MAX_SIGNATURE);
   ASSERT(n <= emitter->outCount);
   if (n == 0) {
      return FALSE;
   }
   // Limits n to the outputs that exist in builds where the assertions above do nothing, so that
   // the loop does not read unused entries.
   n = n < emitter->outCount ? n : emitter->outCount;
   if (n == 0) {
      return FALSE;
   }
   const ZNGISignatureEntry *position = NULL;
   uint32 out = 0;
   for (uint32 i = 0; i < n; i++) {
      const ZNGISignatureEntry *o = &emitter->outputs[i];
      ASSERT(o->semantic <= ZNGI_SEM_NONE);
      // The checks matter because the signature fields written below are narrowed to 8 bits; a
      // larger register or index would be cut off.
      ASSERT(o->semanticIndex <= 255 && o->reg <= 255 && o->mask <= ZNGI_MASK_XYZW);
      if (o->semantic == ZNGI_SEM_POSITION) {
         ASSERT(position == NULL);
         ASSERT(o->semanticIndex == 0 && o->mask == ZNGI_MASK_XYZW);
         position = o;
         // POSITION is remembered and not copied yet, and out does not advance, so the outputs
         // after it close the gap.
         continue;
      }
      if (out + 1 >= n) {
         /* No room is left for POSITION; the output list has none. */
         continue;
      }
      entries[out].reg = (uint8)o->reg;
      entries[out].semantic = (uint8)o->semantic;
      entries[out].semanticIndex = (uint8)o->semanticIndex;
      entries[out].mask = o->mask;
      out++;
   }
   if (position == NULL) {
      return FALSE;
   }
   // The last slot was kept free by the test on out above. Index and mask are written as
   // constants, which the assertion on the POSITION entry has already required them to be.
   entries[n - 1].reg = (uint8)position->reg;
   entries[n - 1].semantic = ZNGI_SEM_POSITION;
   entries[n - 1].semanticIndex = 0;
   entries[n - 1].mask = ZNGI_MASK_XYZW;
   return TRUE;
}


/*
 * System values and pixel special outputs.
 */

ZNGIOperand
ZNGIEmit_PrimitiveIdInput(ZNGIEmitter *emitter)
{
   ASSERT(emitter != NULL);
   ASSERT(emitter->kind == ZNGI_KIND_GEOM || emitter->kind == ZNGI_KIND_HULL ||
          emitter->kind == ZNGI_KIND_DOMA);
   // Registers the use and returns the operand; the declaration itself is written at the flush. A
   // second call in the same section asserts, so the caller holds on to the operand.
   return DeclareOnce(emitter, &emitter->primIdDeclared, ZNGI_FILE_PRIMID);
}


ZNGIOperand
ZNGIEmit_InputCoverageMask(ZNGIEmitter *emitter)
{
   AssertKind(emitter, ZNGI_KIND_FRAG);
   return DeclareOnce(emitter, &emitter->inputCoverageMaskDeclared, ZNGI_FILE_INPUT_COVERAGE_MASK);
}


ZNGIOperand
ZNGIEmit_GSInstanceIdInput(ZNGIEmitter *emitter)
{
   AssertKind(emitter, ZNGI_KIND_GEOM);
   return DeclareOnce(emitter, &emitter->gsInstanceIdDeclared, ZNGI_FILE_INPUT_GS_INSTANCE_ID);
}


ZNGIOperand
ZNGIEmit_OutputControlPointIdInput(ZNGIEmitter *emitter)
{
   AssertKind(emitter, ZNGI_KIND_HULL);
   return DeclareOnce(emitter, &emitter->outputControlPointIdDeclared,
                      ZNGI_FILE_OUTPUT_CONTROL_POINT_ID);
}


// The flag is cleared by ZNGIEmit_ResetDecls, so every hull phase that reads the instance id has
// to request it again after ZNGIEmit_BeginHSPhase.
ZNGIOperand
ZNGIEmit_ForkInstanceIdInput(ZNGIEmitter *emitter)
{
   AssertKind(emitter, ZNGI_KIND_HULL);
   return DeclareOnce(emitter, &emitter->forkInstanceIdDeclared, ZNGI_FILE_INPUT_FORK_INSTANCE_ID);
}


ZNGIOperand
ZNGIEmit_JoinInstanceIdInput(ZNGIEmitter *emitter)
{
   AssertKind(emitter, ZNGI_KIND_HULL);
   return DeclareOnce(emitter, &emitter->joinInstanceIdDeclared, ZNGI_FILE_INPUT_JOIN_INSTANCE_ID);
}


// The mask tells which components to declare, since how many coordinates are meaningful depends on
// the tessellation domain. It has to be complete in this one call, because a second call asserts
// and does not widen it.
ZNGIOperand
ZNGIEmit_DomainPointInput(ZNGIEmitter *emitter, uint32 mask)
{
   AssertKind(emitter, ZNGI_KIND_DOMA);
   return DeclareMaskOnce(emitter, &emitter->domainPointMask, mask, ZNGI_FILE_INPUT_DOMAIN_POINT);
}


// The mask should name the components that the shader reads from this file. FlushStageDecls writes
// the declaration in its compute case, and a later call cannot add components.
ZNGIOperand
ZNGIEmit_ThreadIdInput(ZNGIEmitter *emitter, uint32 mask)
{
   AssertKind(emitter, ZNGI_KIND_COMP);
   return DeclareMaskOnce(emitter, &emitter->threadIdMask, mask, ZNGI_FILE_INPUT_THREAD_ID);
}


ZNGIOperand
ZNGIEmit_ThreadGroupIdInput(ZNGIEmitter *emitter, uint32 mask)
{
   AssertKind(emitter, ZNGI_KIND_COMP);
   return DeclareMaskOnce(emitter, &emitter->threadGroupIdMask, mask,
                          ZNGI_FILE_INPUT_THREAD_GROUP_ID);
}


ZNGIOperand
ZNGIEmit_ThreadIdInGroupInput(ZNGIEmitter *emitter, uint32 mask)
{
   AssertKind(emitter, ZNGI_KIND_COMP);
   return DeclareMaskOnce(emitter, &emitter->threadIdInGroupMask, mask,
                          ZNGI_FILE_INPUT_THREAD_ID_IN_GROUP);
}


ZNGIOperand
ZNGIEmit_ThreadIdInGroupFlattenedInput(ZNGIEmitter *emitter)
{
   AssertKind(emitter, ZNGI_KIND_COMP);
   return DeclareOnce(emitter, &emitter->threadIdInGroupFlattenedDeclared,
                      ZNGI_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED);
}


// Declares a fragment output that has its own register file. Coverage mask and depth are tracked
// apart, so a shader can have both, but the three depth files share one field and exclude each
// other.
ZNGIOperand
ZNGIEmit_PSSpecialOutput(ZNGIEmitter *emitter, uint32 file)
{
   AssertKind(emitter, ZNGI_KIND_FRAG);
   switch (file) {
   case ZNGI_FILE_OUTPUT_COVERAGE_MASK:
      ASSERT(!emitter->outputCoverageMaskDeclared);
      emitter->outputCoverageMaskDeclared = 1;
      break;
   case ZNGI_FILE_OUTDEPTH:
   case ZNGI_FILE_OUTPUT_DEPTH_GREATER_EQUAL:
   case ZNGI_FILE_OUTPUT_DEPTH_LESS_EQUAL:
      ASSERT(emitter->depthOutFile == 0);
      emitter->depthOutFile = file;
      break;
   default:
      NOT_REACHED();
   }
   // The operand names x alone, because these outputs are single values, although the flush
   // declares the file with xyzw.
   return SpecialOperand(file, ZNGI_MASK_X);
}


/*
 * Constant registers and state references.
 */

ZNGIOperand
ZNGIEmit_UseRangedRegister(ZNGIEmitter *emitter, uint32 index, uint32 list, uint32 file)
{
   // Notes that a register is used and returns its operand, while keeping the list as a few ranges
   // that do not touch. The steps are: return if the register is covered, else extend a
   // neighbouring range, else add a range, and finally join ranges that now meet.
   ASSERT(emitter != NULL);
   // The list number is an index into rangeLists and is checked in every build before the list is
   // touched.
   VERIFY(list < ZNGIEMIT_NUM_RANGE_LISTS);
   ZNGIRangeList *l = &emitter->rangeLists[list];
   ZNGIRegisterRange *r = l->ranges;

   for (uint32 i = 0; i < l->rangeCount; i++) {
      if (r[i].first <= index && index <= r[i].last) {
         return ZNGIEmit_MakeRegister(file, (int32)index);
      }
   }

   // A register next to a range is added to its end or its start: with 4 to 6 in the list, using 7
   // gives 4 to 7 and using 3 gives 3 to 6. The loop stops at the first range that can grow; a
   // second neighbour is dealt with by the merge below.
   Bool extended = FALSE;
   for (uint32 i = 0; i < l->rangeCount && !extended; i++) {
      if (r[i].last + 1 == index) {
         r[i].last = index;
         extended = TRUE;
      } else if (index + 1 == r[i].first) {
         r[i].first = index;
         extended = TRUE;
      }
   }
   if (!extended) {
      if (l->rangeCount < ZNGIEMIT_MAX_RANGES) {
         r[l->rangeCount].first = index;
         r[l->rangeCount].last = index;
         l->rangeCount++;
      } else {
         // The list is full, so its ranges are replaced by one that spans them and the new
         // register. With 0 to 1 and 8 to 9 and a request for 20, the result is 0 to 20. This
         // declares registers that nobody asked for, but none that was asked for is lost.
         uint32 lo = index;
         uint32 hi = index;
         for (uint32 i = 0; i < l->rangeCount; i++) {
            lo = r[i].first < lo ? r[i].first : lo;
            hi = r[i].last > hi ? r[i].last : hi;
         }
         r[0].first = lo;
         r[0].last = hi;
         l->rangeCount = 1;
      }
   }

   // Filling a gap can make two ranges meet: 0 to 3 and 5 to 7 with register 4 become 0 to 4 and 5
   // to 7, and are joined here to 0 to 7. Without this step the list would fill up sooner and be
   // collapsed into one wide range.
   Bool merged = TRUE;
   while (merged) {
      merged = FALSE;
      for (uint32 i = 0; i < l->rangeCount && !merged; i++) {
         for (uint32 j = i + 1; j < l->rangeCount && !merged; j++) {
            if (r[i].last + 1 == r[j].first || r[j].last + 1 == r[i].first) {
               r[i].first = r[i].first < r[j].first ? r[i].first : r[j].first;
               r[i].last = r[i].last > r[j].last ? r[i].last : r[j].last;
               // The last range takes the place of the one that was absorbed, so the list has no
               // holes but loses its order. The positions have changed, so the scan starts again
               // from the beginning.
               r[j] = r[l->rangeCount - 1];
               l->rangeCount--;
               merged = TRUE;
            }
         }
      }
   }
   return ZNGIEmit_MakeRegister(file, (int32)index);
}


// These wrappers tie a range list to its register file. The same pairing is used by kRangeFiles at
// the flush, and the two must agree.
ZNGIOperand
ZNGIEmit_ConstRegister(ZNGIEmitter *emitter, uint32 index)
{
   return ZNGIEmit_UseRangedRegister(emitter, index, ZNGIEMIT_RANGES_CONST, ZNGI_FILE_CONST);
}


ZNGIOperand
ZNGIEmit_ScratchConstRegister(ZNGIEmitter *emitter, uint32 slot)
{
   return ZNGIEmit_UseRangedRegister(emitter, slot, ZNGIEMIT_RANGES_CONSTSCRATCH,
                                     ZNGI_FILE_CONSTSCRATCH);
}


ZNGIOperand
ZNGIEmit_ConstIntRegister(ZNGIEmitter *emitter, uint32 index)
{
   return ZNGIEmit_UseRangedRegister(emitter, index, ZNGIEMIT_RANGES_CONSTINT, ZNGI_FILE_CONSTINT);
}


ZNGIOperand
ZNGIEmit_ConstBoolRegister(ZNGIEmitter *emitter, uint32 index)
{
   return ZNGIEmit_UseRangedRegister(emitter, index, ZNGIEMIT_RANGES_CONSTBOOL,
                                     ZNGI_FILE_CONSTBOOL);
}


// Records the guest constant in the reference table and uses the register number that the table
// returns. Float, boolean and integer constants have separate register files and range lists, so
// the type picks both the table call and the wrapper.
static ZNGIOperand
GuestConstant(ZNGIEmitter *emitter, uint32 kind, uint32 type, uint32 index)
{
   ASSERT(emitter != NULL);
   StateRef ref = {kind, type, index};
   switch (type) {
   case STATEREF_CONST_FLOAT:
      ASSERT(index < STATEREF_NUM_FLOAT_CONSTS);
      return ZNGIEmit_ConstRegister(emitter, StateRef_UseFloatConst(&emitter->refTable, ref));
   case STATEREF_CONST_BOOL:
      ASSERT(index < STATEREF_NUM_BOOL_CONSTS);
      return ZNGIEmit_ConstBoolRegister(emitter, StateRef_UseBoolConst(&emitter->refTable, ref));
   case STATEREF_CONST_INT:
      ASSERT(index < STATEREF_NUM_INT_CONSTS);
      return ZNGIEmit_ConstIntRegister(emitter, StateRef_UseIntConst(&emitter->refTable, ref));
   default:
      NOT_REACHED();
   }
}


ZNGIOperand
ZNGIEmit_VSConstant(ZNGIEmitter *emitter, uint32 type, uint32 index)
{
   return GuestConstant(emitter, STATEREF_VSCONST, type, index);
}


ZNGIOperand
ZNGIEmit_PSConstant(ZNGIEmitter *emitter, uint32 type, uint32 index)
{
   return GuestConstant(emitter, STATEREF_PSCONST, type, index);
}


// Marks a block of vertex float constants as used, for shaders that index into them and may read
// any of the block. The registers are the constant numbers themselves, from first to first + count
// - 1.
void
ZNGIEmit_UseVSConstantRange(ZNGIEmitter *emitter, uint32 first, uint32 count)
{
   ASSERT(emitter != NULL);
   ASSERT(count > 0);
   // The sum is made in 64 bits so that a large first or count cannot wrap round and pass the
   // check.
   ASSERT((uint64)first + count - 1 < STATEREF_NUM_FLOAT_CONSTS);
   /*
    * With no constant register in use yet the whole block is one range:
    * what adding its registers one by one would leave, without the walk
    * of the list for each.
    */
   StateRef ref = {STATEREF_VSCONST, STATEREF_CONST_FLOAT, first};
   StateRef_UseFloatConsts(&emitter->refTable, ref, count);
   ZNGIRangeList *l = &emitter->rangeLists[ZNGIEMIT_RANGES_CONST];
   if (l->rangeCount == 0) {
      l->ranges[0].first = first;
      l->ranges[0].last = first + count - 1;
      l->rangeCount = 1;
      return;
   }
   // Other ranges exist already and may overlap or touch the block, so the registers are added one
   // at a time and the usual extending and merging applies.
   for (uint32 i = 0; i < count; i++) {
      ZNGIEmit_ConstRegister(emitter, first + i);
   }
}


// Adds a reference to the table and uses the slot it returns as a scratch constant register. The
// slot goes through the range list, so the register is declared at the flush without further work
// by the caller.
static ZNGIOperand
ScratchRef(ZNGIEmitter *emitter, uint32 kind, uint32 id, uint32 index)
{
   ASSERT(emitter != NULL);
   StateRef ref = {kind, id, index};
   return ZNGIEmit_ScratchConstRegister(emitter, StateRef_Add(&emitter->refTable, ref));
}


ZNGIOperand
ZNGIEmit_DerivedRef(ZNGIEmitter *emitter, uint32 id)
{
   // These references have no sub-index, so the index field is 0.
   return ScratchRef(emitter, STATEREF_DERIVED, id, 0);
}


ZNGIOperand
ZNGIEmit_CombinerRef(ZNGIEmitter *emitter, uint32 id, uint32 stage)
{
   return ScratchRef(emitter, STATEREF_COMBINER, id, stage);
}


// A reference stands for one row, which fits one register. Code that needs several rows of a
// matrix asks for each of them and uses the operand it gets back.
ZNGIOperand
ZNGIEmit_MatrixRef(ZNGIEmitter *emitter, uint32 id, uint32 row)
{
   return ScratchRef(emitter, STATEREF_MATRIX, id, row);
}


// The parameter goes in the id field and the light number in the index field, in that order;
// swapping them would name a different value.
ZNGIOperand
ZNGIEmit_LightRef(ZNGIEmitter *emitter, uint32 parameter, uint32 light)
{
   return ScratchRef(emitter, STATEREF_LIGHT, parameter, light);
}


void
ZNGIEmit_AddConstDef(ZNGIEmitter *emitter, uint32 reg, const float value[4])
{
   ASSERT(emitter != NULL);
   // This stores the value in the reference table and does not touch the range lists. The register
   // is declared only if it is also used through ZNGIEmit_ConstRegister.
   StateRef_AddConstDef(&emitter->refTable, reg, value);
}


/*
 * Buffers and arrays.
 */

void
ZNGIEmit_DeclareConstantBuffer(ZNGIEmitter *emitter, uint32 slot, uint32 size)
{
   // The size is the number of registers, not the last index, and must be above 0, which the flush
   // asserts. No operand is returned. A slot can be declared once per section; ZNGIEmit_ResetDecls
   // makes it free again.
   ASSERT(emitter != NULL);
   VERIFY(slot < ZNGIEMIT_NUM_CONSTANT_BUFFERS);
   ZNGIEmitConstantBuffer *cb = &emitter->constantBuffers[slot];
   ASSERT(!cb->declared);
   cb->declared = 1;
   cb->size = size;
}


// Declares an array of temps that can be indexed at run time. Arrays may be declared in any order:
// with the end at 2, declaring array 4 clears entries 2 to 4, sets the end to 5 and then fills
// entry 4, while a later call can still fill 2 or 3.
void
ZNGIEmit_DeclareIndexableTemp(ZNGIEmitter *emitter, uint32 array, uint32 size, uint32 mask)
{
   ASSERT(emitter != NULL);
   VERIFY(array < ZNGIEMIT_NUM_INDEXABLE_TEMPS);
   ASSERT(mask != 0 && mask <= ZNGI_MASK_XYZW);
   ASSERT(!ZNGIEmit_IndexableTempDeclared(emitter, array));
   /* The arrays between the old end and this one become undeclared. */
   for (; emitter->indexableTempEnd <= array; emitter->indexableTempEnd++) {
      emitter->indexableTemps[emitter->indexableTempEnd].declared = 0;
   }
   ZNGIEmitIndexableTemp *t = &emitter->indexableTemps[array];
   t->declared = 1;
   t->size = size;
   t->mask = (uint8)(mask & ZNGI_MASK_XYZW);
}


// Copies the words, so the caller's array need not outlive the call. A section has one such
// buffer, and a nonzero icbSize shows that it has been set. The size is counted in words, four for
// each vector.
void
ZNGIEmit_SetImmediateConstantBuffer(ZNGIEmitter *emitter, const uint32 *words, uint32 n)
{
   ASSERT(emitter != NULL);
   ASSERT(n > 0 && n % 4 == 0);
   VERIFY(n <= ZNGIEMIT_MAX_ICB_WORDS);
   ASSERT(emitter->icbSize == 0);
   memcpy(emitter->icb, words, n * sizeof(uint32));
   emitter->icbSize = n;
}


/*
 * Samplers, resources, UAVs.
 */

ZNGIOperand
ZNGIEmit_DeclareSamplerEx(ZNGIEmitter *emitter, uint32 slot, Bool comparison)
{
   // The slot is the key. Asking again for a declared slot returns the stored operand, so
   // translators can call this at each use of a sampler; the comparison flag must then be the same
   // as the first time.
   ASSERT(emitter != NULL);
   for (uint32 i = 0; i < emitter->samplerCount; i++) {
      if ((uint32)emitter->samplers[i].operand.index0 == slot) {
         ASSERT(emitter->samplers[i].comparison == (comparison ? 1 : 0));
         return emitter->samplers[i].operand;
      }
   }
   VERIFY(emitter->samplerCount < ZNGIEMIT_MAX_SAMPLERS);
   VERIFY(slot <= ZNGI_MAX_DCL_REGISTER);
   ZNGIEmitSampler *s = &emitter->samplers[emitter->samplerCount++];
   s->operand = ZNGIEmit_MakeRegister(ZNGI_FILE_SAMP, (int32)slot);
   s->comparison = comparison ? 1 : 0;
   return s->operand;
}


ZNGIOperand
ZNGIEmit_DeclareSampler(ZNGIEmitter *emitter, uint32 slot)
{
   return ZNGIEmit_DeclareSamplerEx(emitter, slot, FALSE);
}


// The first declaration of a slot decides its type: a later call with the same slot returns the
// stored operand and ignores its other arguments. New entries are packed into one word and a
// stride, which the flush copies.
ZNGIOperand
ZNGIEmit_DeclareResourceEx(ZNGIEmitter *emitter, uint32 kind, uint32 slot, uint32 dim,
                           uint32 retX, uint32 retY, uint32 retZ, uint32 retW,
                           uint32 sampleCount, uint32 stride)
{
   ASSERT(emitter != NULL);
   for (uint32 i = 0; i < emitter->resourceCount; i++) {
      if ((uint32)emitter->resources[i].operand.index0 == slot) {
         return emitter->resources[i].operand;
      }
   }
   VERIFY(emitter->resourceCount < ZNGIEMIT_MAX_RESOURCES);
   VERIFY(slot <= ZNGI_MAX_DCL_REGISTER);
   ASSERT(kind <= ZNGI_RESKIND_STRUCTURED);
   ASSERT(sampleCount <= 8);
   // Fields that have no meaning for the kind are set to fixed values, so that equal resources
   // give equal words whatever the caller passed. Raw and structured resources have no dimension,
   // return types or samples.
   if (kind != ZNGI_RESKIND_TYPED) {
      dim = ZNGI_RESDIM_UNKNOWN;
      retX = retY = retZ = retW = ZNGI_RET_MIXED;
      sampleCount = 0;
   }
   if (kind != ZNGI_RESKIND_STRUCTURED) {
      stride = 0;
   }
   ASSERT(dim <= 0xFF && retX <= 0xF && retY <= 0xF && retZ <= 0xF && retW <= 0x1F);
   ZNGIEmitResource *r = &emitter->resources[emitter->resourceCount++];
   r->operand = ZNGIEmit_MakeRegister(ZNGI_FILE_RES, (int32)slot);
   // The fields are: dimension in bits 0 to 7, return types of x, y and z in 4 bits each from bit
   // 8, of w in 5 bits from bit 20, sample count from bit 25 and kind in the top two bits.
   // Dimension 3 with four return types of 5 gives 0x00555503 before samples and kind are added.
   r->resWord = (dim & 0xFFu) | (retX & 0xFu) << 8 | (retY & 0xFu) << 12 | (retZ & 0xFu) << 16 |
                (retW & 0x1Fu) << 20 | (sampleCount & 0x1Fu) << 25 | (kind & 3u) << 30;
   r->stride = stride;
   return r->operand;
}


ZNGIOperand
ZNGIEmit_DeclareTypedResource(ZNGIEmitter *emitter, uint32 slot, uint32 dim, uint32 retX,
                              uint32 retY, uint32 retZ, uint32 retW, uint32 sampleCount)
{
   return ZNGIEmit_DeclareResourceEx(emitter, ZNGI_RESKIND_TYPED, slot, dim, retX, retY, retZ,
                                     retW, sampleCount, 0);
}


ZNGIOperand
ZNGIEmit_DeclareRawResource(ZNGIEmitter *emitter, uint32 slot)
{
   return ZNGIEmit_DeclareResourceEx(emitter, ZNGI_RESKIND_RAW, slot, ZNGI_RESDIM_UNKNOWN,
                                     ZNGI_RET_MIXED, ZNGI_RET_MIXED, ZNGI_RET_MIXED,
                                     ZNGI_RET_MIXED, 0, 0);
}


ZNGIOperand
ZNGIEmit_DeclareStructuredResource(ZNGIEmitter *emitter, uint32 slot, uint32 stride)
{
   return ZNGIEmit_DeclareResourceEx(emitter, ZNGI_RESKIND_STRUCTURED, slot, ZNGI_RESDIM_UNKNOWN,
                                     ZNGI_RET_MIXED, ZNGI_RET_MIXED, ZNGI_RET_MIXED,
                                     ZNGI_RET_MIXED, 0, stride);
}


// Shared end of the UAV functions: finds the slot or adds an entry with a word that the caller has
// packed. As with resources, the first declaration of a slot is kept and a repeated call gets its
// operand back.
static ZNGIOperand
DeclareUAV(ZNGIEmitter *emitter, uint32 slot, uint32 uavWord, uint32 stride)
{
   ASSERT(emitter != NULL);
   for (uint32 i = 0; i < emitter->uavCount; i++) {
      if ((uint32)emitter->uavs[i].operand.index0 == slot) {
         return emitter->uavs[i].operand;
      }
   }
   VERIFY(emitter->uavCount < ZNGIEMIT_MAX_UAVS);
   VERIFY(slot <= ZNGI_MAX_DCL_REGISTER);
   ZNGIEmitUAV *u = &emitter->uavs[emitter->uavCount++];
   u->operand = ZNGIEmit_MakeRegister(ZNGI_FILE_UAV, (int32)slot);
   u->uavWord = uavWord;
   u->stride = stride;
   return u->operand;
}


ZNGIOperand
ZNGIEmit_DeclareTypedUAV(ZNGIEmitter *emitter, uint32 slot, uint32 dim, uint32 returnType,
                         Bool globallyCoherent)
{
   ASSERT(dim <= 0xFF && returnType <= 0xF);
   // The layout differs from a resource's word: the kind is in the lowest bits, the dimension
   // starts at bit 4 and one return type at bit 12 serves for all components. The two kinds of
   // word must not be exchanged.
   uint32 word = ZNGI_RESKIND_TYPED | (dim & 0xFFu) << 4 | (returnType & 0xFu) << 12 |
                 (globallyCoherent ? ZNGI_UAVWORD_GLC : 0u);
   return DeclareUAV(emitter, slot, word, 0);
}


ZNGIOperand
ZNGIEmit_DeclareRawUAV(ZNGIEmitter *emitter, uint32 slot, Bool globallyCoherent)
{
   uint32 word = ZNGI_RESKIND_RAW | (globallyCoherent ? ZNGI_UAVWORD_GLC : 0u);
   return DeclareUAV(emitter, slot, word, 0);
}


ZNGIOperand
ZNGIEmit_DeclareStructuredUAV(ZNGIEmitter *emitter, uint32 slot, uint32 stride,
                              Bool globallyCoherent, Bool hasCounter)
{
   // The counter flag is offered for structured UAVs alone, and so is a stride other than 0.
   uint32 word = ZNGI_RESKIND_STRUCTURED | (globallyCoherent ? ZNGI_UAVWORD_GLC : 0u) |
                 (hasCounter ? ZNGI_UAVWORD_OPC : 0u);
   return DeclareUAV(emitter, slot, word, stride);
}


/*
 * Shared memory.
 */

static ZNGIOperand
DeclareTGSM(ZNGIEmitter *emitter, uint32 reg, Bool raw, uint32 sizeOrStride, uint32 count)
{
   AssertKind(emitter, ZNGI_KIND_COMP);
   // Size, stride and count are stored in 16 bits, so larger values would lose their upper part.
   // The register is checked again below in every build, because it indexes the table.
   ASSERT(reg < 65536 && sizeOrStride < 65536 && count < 65536);
   VERIFY(reg < ZNGIEMIT_NUM_SHARED_MEMORY);
   ASSERT(!ZNGIEmit_SharedMemoryDeclared(emitter, reg));
   // Clears the entries between the old end and this register, as they may hold old data and the
   // flush looks at their declared bit. With the end at 0, declaring register 2 clears 0 to 2 and
   // sets the end to 3.
   for (; emitter->sharedMemoryEnd <= reg; emitter->sharedMemoryEnd++) {
      emitter->sharedMemory[emitter->sharedMemoryEnd].bits = 0;
   }
   ZNGIEmitSharedMemory *m = &emitter->sharedMemory[reg];
   // The register number is stored above the two lowest bits. The flush does not need it, as it
   // takes the number from the position in the table.
   m->bits = ZNGIEMIT_TGSM_DECLARED | (raw ? ZNGIEMIT_TGSM_RAW : 0u) | reg << 2;
   m->sizeOrStride = (uint16)sizeOrStride;
   m->count = (uint16)count;
   return ZNGIEmit_MakeRegister(ZNGI_FILE_THREAD_GROUP_SHARED_MEMORY, (int32)reg);
}


ZNGIOperand
ZNGIEmit_DeclareTGSMRaw(ZNGIEmitter *emitter, uint32 reg, uint32 size)
{
   // Raw memory has no element count; the 0 is stored but the flush leaves the word out.
   return DeclareTGSM(emitter, reg, TRUE, size, 0);
}


ZNGIOperand
ZNGIEmit_DeclareTGSMStructured(ZNGIEmitter *emitter, uint32 reg, uint32 stride, uint32 count)
{
   return DeclareTGSM(emitter, reg, FALSE, stride, count);
}


/*
 * Functions and interfaces.
 */

void
ZNGIEmit_DeclareFunctionBody(ZNGIEmitter *emitter, uint32 id)
{
   // Ids are appended in call order without a search for duplicates, so the caller declares each
   // body once. Tables refer to these ids.
   ASSERT(emitter != NULL);
   VERIFY(emitter->functionBodyCount < ZNGIEMIT_MAX_FUNCTION_BODIES);
   emitter->functionBodies[emitter->functionBodyCount++] = id;
}


// Copies the list of body ids, so the caller's array may be reused afterwards. An empty table is
// allowed, and bodies may then be NULL since it is not read. The ids are not compared with the
// declared bodies.
void
ZNGIEmit_DeclareFunctionTable(ZNGIEmitter *emitter, uint32 id, uint32 n, const uint32 *bodies)
{
   ASSERT(emitter != NULL);
   VERIFY(emitter->functionTableCount < ZNGIEMIT_MAX_FUNCTION_TABLES);
   VERIFY(n <= ZNGIEMIT_MAX_TABLE_BODIES);
   ZNGIEmitFunctionTable *t = &emitter->functionTables[emitter->functionTableCount++];
   t->id = id;
   t->bodyCount = n;
   if (n != 0) {
      memcpy(t->bodies, bodies, n * sizeof(uint32));
   }
}


// Stores the interface with a copy of its table ids; n may be 0, and tables is then not read. The
// two other counts are written to the shader as given and do not affect how many ids are copied.
void
ZNGIEmit_DeclareInterface(ZNGIEmitter *emitter, uint32 flag, uint32 id, uint32 firstCount,
                          uint32 n, uint32 secondCount, const uint32 *tables)
{
   ASSERT(emitter != NULL);
   VERIFY(emitter->interfaceCount < ZNGIEMIT_MAX_INTERFACES);
   VERIFY(n <= ZNGIEMIT_MAX_INTERFACE_TABLES);
   ASSERT(secondCount <= 0xFFFF);
   ZNGIEmitInterface *f = &emitter->interfaces[emitter->interfaceCount++];
   f->flag = flag;
   f->id = id;
   f->firstCount = firstCount;
   // Fits in 16 bits because n was checked against ZNGIEMIT_MAX_INTERFACE_TABLES, the size of the
   // array, before the entry was taken.
   f->tableCount = (uint16)n;
   f->secondCount = (uint16)secondCount;
   if (n != 0) {
      memcpy(f->tables, tables, n * sizeof(uint32));
   }
}


/*
 * Index ranges.
 */

void
ZNGIEmit_DeclareIndexRange(ZNGIEmitter *emitter, uint32 file, uint32 mask, uint32 first,
                           uint32 count)
{
   // Stores the four property values ready for the flush. The first packs the file in the low bits
   // and the mask from bit 27, so mask 0xF adds 0x78000000. Then come first register, 0 and count;
   // the range is given by its length, not by its last register.
   ASSERT(emitter != NULL);
   ASSERT(file < ZNGI_NUM_FILES && mask <= ZNGI_MASK_XYZW);
   VERIFY(emitter->indexRangeCount < ZNGIEMIT_MAX_INDEX_RANGES);
   uint32 *v = emitter->indexRanges[emitter->indexRangeCount++];
   v[0] = file | (mask & ZNGI_MASK_XYZW) << 27;
   v[1] = first;
   v[2] = 0;
   v[3] = count;
}


void
ZNGIEmit_DeclareIndexRange2D(ZNGIEmitter *emitter, uint32 file, uint32 mask, uint32 outer,
                             uint32 first, uint32 count)
{
   ASSERT(emitter != NULL);
   ASSERT(file < ZNGI_NUM_FILES && mask <= ZNGI_MASK_XYZW);
   VERIFY(emitter->indexRangeCount < ZNGIEMIT_MAX_INDEX_RANGES);
   uint32 *v = emitter->indexRanges[emitter->indexRangeCount++];
   // The 2D flag changes how the next two values are read: here they are the outer index and the
   // first register, where the one-dimensional form has the first register and 0.
   v[0] = file | (mask & ZNGI_MASK_XYZW) << 27 | ZNGI_INDEXRANGE_2D;
   v[1] = outer;
   v[2] = first;
   v[3] = count;
}


/*
 * Properties.
 */

void
ZNGIEmit_SetGSInputPrimitive(ZNGIEmitter *emitter, uint32 primitive)
{
   // This and the following setters just store a value; FlushStageDecls writes it if it differs
   // from the unset marker. Calling one again before the flush replaces the value. This one does
   // not check the kind, and the value is written for geometry shaders alone.
   ASSERT(emitter != NULL);
   emitter->gsInputPrimitive = primitive;
}


void
ZNGIEmit_SetGSOutputPrimitive(ZNGIEmitter *emitter, uint32 topology, uint32 stream)
{
   AssertKind(emitter, ZNGI_KIND_GEOM);
   // The stream is an array index, so it is checked in every build and not just asserted.
   VERIFY(stream <= 3);
   emitter->gsOutputPrimitive[stream] = topology;
}


void
ZNGIEmit_SetGSMaxOutputVertices(ZNGIEmitter *emitter, uint32 n)
{
   ASSERT(emitter != NULL);
   emitter->gsMaxOutputVertices = n;
}


void
ZNGIEmit_SetFSKind(ZNGIEmitter *emitter, uint32 id)
{
   ASSERT(emitter != NULL);
   // 0 is the unset value, so passing 0 means that no property is written.
   emitter->fsKind = id;
}


// Hull and domain shaders both write this property, each in its own case of the flush, so it has
// to be set on both emitters.
void
ZNGIEmit_SetInputControlPointCount(ZNGIEmitter *emitter, uint32 n)
{
   AssertKind2(emitter, ZNGI_KIND_HULL, ZNGI_KIND_DOMA);
   emitter->inputControlPointCount = n;
}


void
ZNGIEmit_SetOutputControlPointCount(ZNGIEmitter *emitter, uint32 n)
{
   AssertKind(emitter, ZNGI_KIND_HULL);
   emitter->outputControlPointCount = n;
}


void
ZNGIEmit_SetTessDomain(ZNGIEmitter *emitter, uint32 domain)
{
   AssertKind2(emitter, ZNGI_KIND_HULL, ZNGI_KIND_DOMA);
   emitter->tessDomain = domain;
}


void
ZNGIEmit_SetTessPartitioning(ZNGIEmitter *emitter, uint32 partitioning)
{
   AssertKind(emitter, ZNGI_KIND_HULL);
   emitter->tessPartitioning = partitioning;
}


void
ZNGIEmit_SetTessOutputPrimitive(ZNGIEmitter *emitter, uint32 primitive)
{
   AssertKind(emitter, ZNGI_KIND_HULL);
   emitter->tessOutputPrimitive = primitive;
}


void
ZNGIEmit_SetHSMaxTessFactor(ZNGIEmitter *emitter, float factor)
{
   AssertKind(emitter, ZNGI_KIND_HULL);
   // A factor of 0.0 counts as unset and leaves the property out. The float is kept as it is and
   // turned into its bits at the flush.
   emitter->hsMaxTessFactor = factor;
}


// The count belongs to the section being built: ZNGIEmit_BeginHSPhase writes and then clears it,
// so it must be set after the phase has begun.
void
ZNGIEmit_SetHSForkInstanceCount(ZNGIEmitter *emitter, uint32 n)
{
   AssertKind(emitter, ZNGI_KIND_HULL);
   emitter->hsForkInstanceCount = n;
}


void
ZNGIEmit_SetHSJoinInstanceCount(ZNGIEmitter *emitter, uint32 n)
{
   AssertKind(emitter, ZNGI_KIND_HULL);
   emitter->hsJoinInstanceCount = n;
}


void
ZNGIEmit_SetGSInstanceCount(ZNGIEmitter *emitter, uint32 n)
{
   AssertKind(emitter, ZNGI_KIND_GEOM);
   emitter->gsInstanceCount = n;
}


// Unlike the setters above, this writes to the main stream at once. The property therefore stands
// before the declarations, which are held back until the flush, and calling it twice writes it
// twice. The same is true of the functions that follow.
void
ZNGIEmit_SetRefactoringAllowed(ZNGIEmitter *emitter)
{
   ZNGIEmit_WriteProperty(emitter, ZNGI_PROP_REFACTORING_ALLOWED, NULL, 0);
}


void
ZNGIEmit_SetEnableRawStructuredBuffers(ZNGIEmitter *emitter)
{
   ZNGIEmit_WriteProperty(emitter, ZNGI_PROP_ENABLE_RAW_AND_STRUCTURED_BUFFERS, NULL, 0);
}


void
ZNGIEmit_SetEnableDoubles(ZNGIEmitter *emitter)
{
   ZNGIEmit_WriteProperty(emitter, ZNGI_PROP_ENABLE_DOUBLE_PRECISION_FLOAT_OPS, NULL, 0);
}


void
ZNGIEmit_SetForceEarlyDepthStencil(ZNGIEmitter *emitter)
{
   ZNGIEmit_WriteProperty(emitter, ZNGI_PROP_FORCE_EARLY_DEPTH_STENCIL, NULL, 0);
}


void
ZNGIEmit_SetThreadGroupCount(ZNGIEmitter *emitter, uint32 x, uint32 y, uint32 z)
{
   // The three counts are one property with three values, which makes four words with the header.
   // There is no kind check and no stored copy.
   uint32 values[3] = {x, y, z};
   ZNGIEmit_WriteProperty(emitter, ZNGI_PROP_THREAD_GROUP_COUNT, values, 3);
}


/*
 * Hull-shader phases.
 */

void
ZNGIEmit_BeginHSPhase(ZNGIEmitter *emitter, uint32 phase)
{
   // Ends the current section and opens the next. The declarations are flushed first so that they
   // stand before the code merged from the code stream, and the tables are reset only after the
   // flush has read them. The new section's token comes last, since what follows it belongs to the
   // new phase.
   AssertKind(emitter, ZNGI_KIND_HULL);
   ASSERT(phase <= ZNGI_SECTION_HS_JOIN_PHASE);
   ZNGIEmit_FlushDecls(emitter);
   ZNGIEmit_ResetDecls(emitter);
   ZNGIEmit_MergeCodeStream(emitter);
   emitter->hsPhase = phase;
   *ZNGIEmit_StreamAlloc(emitter, ZNGIEMIT_STREAM_MAIN, 1) = ZNGI_TOKEN_SECTION | phase << 3;
}


uint32
ZNGIEmit_GetHSPhase(const ZNGIEmitter *emitter)
{
   ASSERT(emitter != NULL);
   return emitter->hsPhase;
}
