/*
 * zngiEmit.cpp --
 *
 *    The ZNGI emitter: life cycle, word streams, operands, immediates,
 *    temporaries, instructions, labels and the finish (see
 *    public/zngiEmit.h). The declaration tables and the flush are in
 *    zngiEmitDecls.cpp.
 */
#include "public/zngiEmit.h"

#include "public/qelMemMgr.h"

#include <cstddef>
#include <cstring>

namespace {

// Builds a ZNGI program as 32-bit words in two growing streams. ZNGIEmit_Create puts the header in
// the main stream and instructions go to the code stream; ZNGIEmit_Finish flushes the
// declarations, appends the code to main, writes the body length and hands the words over. An
// instruction is begun, given its label and operands in order, then ended so that its length is
// known; ZNGIEmit_Instruction does this in one call when there is no label. Label references wait
// in a list until ZNGIEmit_DefineLabel patches them.
constexpr uint32 kPool = QELMMPool_Shim3DEmit;
/* log2 of the words a stream allocates first (1 KiB). */
constexpr uint32 kFirstCapacityLog2 = 8;

ZNGIWordStream *
Stream(ZNGIEmitter *emitter, uint32 stream)
{
   ASSERT(stream == ZNGIEMIT_STREAM_MAIN || stream == ZNGIEMIT_STREAM_CODE);
   return stream == ZNGIEMIT_STREAM_CODE ? &emitter->code : &emitter->main;
}

// Leaves the stream empty and reusable: with count and capacity at zero, the next
// ZNGIEmit_StreamAlloc starts afresh. Calling it again on an empty stream does nothing harmful.
void
FreeStream(ZNGIWordStream *s)
{
   if (s->words != NULL) {
      QELMM_Free(kPool, s->words);
   }
   memset(s, 0, sizeof *s);
}

void
AssertInHullPhase(const ZNGIEmitter *emitter)
{
   // A hull shader has no code outside its phases, so a phase must have been entered before
   // instructions, immediates or temporaries are asked for. Other kinds pass whatever hsPhase
   // holds.
   ASSERT(emitter->kind != ZNGI_KIND_HULL ||
          (emitter->hsPhase >= ZNGI_SECTION_HS_CONTROL_POINT_PHASE &&
           emitter->hsPhase <= ZNGI_SECTION_HS_JOIN_PHASE));
   UNUSED_PARAM(emitter);
}

/* Slots of an immediate register of the type. */
uint32
ImmSlots(uint32 type)
{
   // With one slot, true and false end up in separate registers; the other types share a register
   // among up to four values.
   return type == ZNGI_IMM_BOOL ? 1u : 4u;
}

/*
 * Places the n values in the register; component i of the result in
 * comps[i]. On failure the register keeps its used count.
 */
Bool
ZNGIEmit_MatchImmComponents(ZNGIEmitImmediate *reg, const uint32 *values, uint32 n, Bool dedup,
                            Bool allowAdd, uint32 comps[4])
{
   // Values added before a failure are undone by restoring this count, so a register that could
   // take just part of the set remains as it was.
   uint32 used = reg->used;
   uint32 slots = ImmSlots(reg->type);
   for (uint32 i = 0; i < n; i++) {
      uint32 k = slots;
      // Reuse compares bit patterns, and it also covers values placed earlier in this same call:
      // {5, 5} takes one slot and gives components 0, 0.
      if (dedup) {
         for (uint32 j = 0; j < reg->used; j++) {
            if (reg->values[j] == values[i]) {
               k = j;
               break;
            }
         }
      }
      if (k == slots) {
         // No slot matched. A new value is allowed just when the caller permits adding and a slot
         // is still free.
         if (!allowAdd || reg->used >= slots) {
            reg->used = used;
            return FALSE;
         }
         k = reg->used++;
         reg->values[k] = values[i];
      }
      comps[i] = k;
   }
   return TRUE;
}

Bool
FitsSigned(int64 value, uint32 bits)
{
   // For 16 bits the range is -32768 to 32767. Working in 64 bits keeps the limit itself from
   // overflowing.
   int64 limit = (int64)1 << (bits - 1);
   return value >= -limit && value < limit;
}

/* Words of one relative part: the relative word and maybe its further word. */
uint32
RelWords(uint8 flags)
{
   if ((flags & ZNGIEMIT_REL_RELATIVE) == 0) {
      return 0;
   }
   return ZNGIEMIT_REL_DIMS(flags) == 2 ? 2u : 1u;
}

/* The words after the first word (and modifier word) of an operand. */
uint32
IndexWords(const ZNGIOperand &op)
{
   // This count has to agree with what WriteIndexWords writes, because the space is reserved from
   // it before the words are written. A second index takes one word even when it is not relative.
   uint32 n = RelWords(op.rel0Flags);
   if (op.indexDims == 2) {
      n += 1 + RelWords(op.rel1Flags);
   }
   return n;
}

uint32 *
WriteRel(uint32 *w, uint8 reg, uint8 flags, uint32 index, uint32 index2)
{
   if ((flags & ZNGIEMIT_REL_RELATIVE) == 0) {
      return w;
   }
   uint32 dims = ZNGIEMIT_REL_DIMS(flags);
   // reg packs the index register's file in its low six bits and the component in the top two, so
   // 0x44 means file 4, component 1.
   uint32 file = reg & 0x3Fu;
   uint32 comp = (reg >> 6) & 3u;
   ASSERT(dims <= 2);
   // Multiplying by 0x55 repeats the 2-bit component in all four swizzle fields: component 2
   // becomes 0xAA. The swizzle starts at bit 23, the same place as in WriteSource.
   uint32 word = file | (comp * 0x55u) << 23;
   if (dims >= 1) {
      ASSERT(FitsSigned((int32)index, 15));
      // Masking keeps the two's complement bits of a negative index inside its 15-bit field, so
      // they do not spill into the swizzle.
      word |= (index & 0x7FFFu) << 8;
   }
   if (dims == 2) {
      word |= ZNGI_REL_HAS_FURTHER;
   }
   *w++ = word;
   if (dims == 2) {
      ASSERT(FitsSigned((int32)index2, 16));
      *w++ = (index2 & 0xFFFFu) << 16;
   }
   return w;
}

/* The relative word of index 0 and the second-index words. */
uint32 *
WriteIndexWords(uint32 *w, const ZNGIOperand &op)
{
   // The order is fixed: the relative part of index 0, then the second index, then its own
   // relative part. AppendRegister in the dump names the same order.
   w = WriteRel(w, op.rel0Reg, op.rel0Flags, op.rel0Index, op.rel0Index2);
   if (op.indexDims == 2) {
      ASSERT(FitsSigned(op.index1, 16));
      uint32 second = ((uint32)op.index1 & 0xFFFFu) << 16;
      if (op.rel1Flags & ZNGIEMIT_REL_RELATIVE) {
         second |= ZNGI_INDEX1_REL;
      }
      *w++ = second;
      w = WriteRel(w, op.rel1Reg, op.rel1Flags, op.rel1Index, op.rel1Index2);
   }
   return w;
}

void
AssertOperandShape(const ZNGIOperand &op)
{
   // A relative flag needs the index it modifies: the first needs at least one dimension and the
   // second needs two.
   ASSERT(op.indexDims <= 2);
   ASSERT((op.rel0Flags & ZNGIEMIT_REL_RELATIVE) == 0 || op.indexDims >= 1);
   ASSERT((op.rel1Flags & ZNGIEMIT_REL_RELATIVE) == 0 || op.indexDims == 2);
   UNUSED_PARAM(op);
}

}  // namespace


/*
 * Life cycle.
 */

ZNGIEmitter *
ZNGIEmit_Create(uint32 kind)
{
   ASSERT(kind < ZNGI_NUM_KINDS);
   ZNGIEmitter *emitter = (ZNGIEmitter *)QELMM_SafeMalloc(kPool, sizeof(ZNGIEmitter));
   /* The fields before the tables, the reference table by its own reset. */
   constexpr size_t tableEnd = offsetof(ZNGIEmitter, refTable) + sizeof(StateRefTable);
   // The streams have to be zero before ZNGIEmit_StreamAlloc runs below, since it reallocates from
   // whatever pointer and capacity it finds.
   memset(emitter, 0, offsetof(ZNGIEmitter, refTable));
   StateRef_InitTable(&emitter->refTable);
   // This memset stops at inputs, so a field placed from there on is not zeroed by it.
   memset((uint8 *)emitter + tableEnd, 0, offsetof(ZNGIEmitter, inputs) - tableEnd);
   emitter->kind = kind;
   ZNGIEmit_ResetDecls(emitter);
   uint32 *header = ZNGIEmit_StreamAlloc(emitter, ZNGIEMIT_STREAM_MAIN, ZNGI_HEADER_LENGTH);
   // The low byte holds the header length. The upper 24 bits stay zero until ZNGIEmit_Finish puts
   // the body length there.
   header[0] = ZNGI_HEADER_LENGTH;
   header[1] = kind;
   return emitter;
}


void
ZNGIEmit_Destroy(ZNGIEmitter *emitter)
{
   // NULL is accepted. After ZNGIEmit_Finish the main stream is empty, so the words handed to the
   // caller are not freed here.
   if (emitter == NULL) {
      return;
   }
   FreeStream(&emitter->main);
   FreeStream(&emitter->code);
   ZNGILabelFixup *fix = emitter->labelFixups;
   while (fix != NULL) {
      ZNGILabelFixup *next = fix->next;
      QELMM_Free(kPool, fix);
      fix = next;
   }
   emitter->labelFixups = NULL;
   StateRef_FreeTable(&emitter->refTable);
   QELMM_Free(kPool, emitter);
}


void
ZNGIEmit_FreeProgram(ZNGIProgram *words)
{
   // Releases the words from ZNGIEmit_Finish to the pool the streams allocate from; plain free
   // would not match.
   if (words != NULL) {
      QELMM_Free(kPool, words);
   }
}


void
ZNGIEmit_Finish(ZNGIEmitter *emitter, ZNGIEmitResult *result, ZNGISignature *signature)
{
   ASSERT(emitter != NULL);
   ASSERT(result != NULL);
   ASSERT(emitter->main.words != NULL);

   // Declarations have to be flushed before the merge, because the code is appended at the current
   // end of main and must follow them.
   ZNGIEmit_FlushDecls(emitter);
   ZNGIEmit_MergeCodeStream(emitter);

   // The body length leaves the header out and is stored from bit 8 up, with the header length
   // kept in the low byte: a body of 100 words adds 0x6400.
   uint32 body = emitter->main.count - ZNGI_HEADER_LENGTH;
   VERIFY(body <= ZNGI_MAX_BODY_LENGTH);
   emitter->main.words[0] = (emitter->main.words[0] & 0xFFu) | body << 8;

   ASSERT(ZNGIEmit_AllLabelsDefined(emitter));

   result->words = emitter->main.words;
   result->capacity = emitter->main.capacity;
   StateRef_CopyTable(&emitter->refTable, &result->stateRefs);
   // Ownership of the words passes to the result. Clearing the stream keeps ZNGIEmit_Destroy from
   // freeing them a second time.
   memset(&emitter->main, 0, sizeof emitter->main);

   if (signature != NULL) {
      ASSERT(emitter->outCount <= ZNGIEMIT_MAX_SIGNATURE);
      uint32 n = emitter->outCount < ZNGIEMIT_MAX_SIGNATURE ? emitter->outCount
                                                            : ZNGIEMIT_MAX_SIGNATURE;
      memset(signature, 0, sizeof *signature);
      signature->count = n;
      for (uint32 i = 0; i < n; i++) {
         const ZNGISignatureEntry *o = &emitter->outputs[i];
         signature->entries[i].reg = (uint8)o->reg;
         signature->entries[i].semantic = (uint8)o->semantic;
         signature->entries[i].semanticIndex = (uint8)o->semanticIndex;
         signature->entries[i].mask = o->mask;
      }
   }
}


/*
 * Word streams.
 */

uint32 *
ZNGIEmit_StreamAlloc(ZNGIEmitter *emitter, uint32 stream, uint32 n)
{
   ASSERT(emitter != NULL);
   ZNGIWordStream *s = Stream(emitter, stream);
   // Reserves n words at the end of the stream and returns the first. Growth may move the whole
   // buffer, so a returned pointer is good just until the next allocation in that stream;
   // longer-lived references are kept as positions. The words are not cleared here.
   uint64 need = (uint64)s->count + n;
   // This limit is the largest power of two in 32 bits. It keeps the shift below from passing bit
   // 31 and lets the loop end.
   VERIFY(need <= 0x80000000ull);
   if (need > s->capacity) {
      /*
       * An empty stream starts at kFirstCapacityLog2 and doubles from
       * there: a program of a few hundred words then costs one or two
       * reallocations instead of one per doubling from 2 words.
       */
      if (s->capacityLog2 < kFirstCapacityLog2 - 1) {
         s->capacityLog2 = kFirstCapacityLog2 - 1;
      }
      // The first pass raises the exponent from 7 to 8 and gives 256 words, so a first request for
      // 300 goes on to 512.
      while (s->capacity < need) {
         s->capacityLog2++;
         s->capacity = 1u << s->capacityLog2;
      }
      s->words = (uint32 *)QELMM_SafeRealloc(kPool, s->words, (uint64)s->capacity * sizeof(uint32));
   }
   uint32 *p = s->words + s->count;
   s->count += n;
   return p;
}


void
ZNGIEmit_MergeCodeStream(ZNGIEmitter *emitter)
{
   ASSERT(emitter != NULL);
   // Appends the code to main and leaves the code stream empty. Label references move with it, so
   // a label can still be defined afterwards.
   uint32 n = emitter->code.count;
   if (n != 0) {
      // The old end of main has to be read before the allocation moves it. With 40 words in main,
      // a reference at code position 5 becomes position 45.
      uint32 offset = emitter->main.count;
      uint32 *dst = ZNGIEmit_StreamAlloc(emitter, ZNGIEMIT_STREAM_MAIN, n);
      for (ZNGILabelFixup *fix = emitter->labelFixups; fix != NULL; fix = fix->next) {
         if (fix->stream == ZNGIEMIT_STREAM_CODE) {
            fix->stream = ZNGIEMIT_STREAM_MAIN;
            fix->position += offset;
         }
      }
      memcpy(dst, emitter->code.words, n * sizeof(uint32));
   }
   FreeStream(&emitter->code);
}


/*
 * Operands.
 */

ZNGIOperand
ZNGIEmit_InitOperand(void)
{
   ZNGIOperand op;
   memset(&op, 0, sizeof op);
   op.swizzle = ZNGI_SWIZZLE_XYZW;
   op.file = ZNGI_FILE_NULL;
   op.mask = ZNGI_MASK_XYZW;
   return op;
}


ZNGIOperand
ZNGIEmit_MakeRegister(uint32 file, int32 index)
{
   ASSERT(file < ZNGI_NUM_FILES);
   ZNGIOperand op = ZNGIEmit_InitOperand();
   op.file = file & 0x3Fu;
   op.indexDims = 1;
   op.index0 = index;
   return op;
}


ZNGIOperand
ZNGIEmit_MakeImmOperand(ZNGIEmitter *emitter, const uint32 *values, uint32 n, uint32 type,
                        Bool dedup)
{
   // Finds a place for up to four values in three steps: a register that already holds them all,
   // then one with room for the missing ones, then a new one. With {1.0, 2.0} stored, asking for
   // {2.0, 3.0} adds 3.0 in slot 2 and returns the swizzle yzyy.
   ASSERT(emitter != NULL);
   AssertInHullPhase(emitter);
   ASSERT(n >= 1 && n <= 4);
   ASSERT(type <= ZNGI_IMM_DOUBLE && type != ZNGI_IMM_ARRAY32);
   VERIFY(n >= 1 && n <= 4);

   uint32 comps[4] = {0, 0, 0, 0};
   uint32 found = ZNGIEMIT_MAX_IMMEDIATES;
   // Matching alone changes nothing, so this pass may look at registers of any age, including
   // those below immFlushed.
   for (uint32 r = 0; r < emitter->immCount && found == ZNGIEMIT_MAX_IMMEDIATES; r++) {
      ZNGIEmitImmediate *reg = &emitter->immediates[r];
      if (reg->type == type && ZNGIEmit_MatchImmComponents(reg, values, n, dedup, FALSE, comps)) {
         found = r;
      }
   }
   // Values are added just from immFlushed on; the registers before it keep their contents.
   for (uint32 r = emitter->immFlushed; r < emitter->immCount && found == ZNGIEMIT_MAX_IMMEDIATES;
        r++) {
      ZNGIEmitImmediate *reg = &emitter->immediates[r];
      if (reg->type == type && ZNGIEmit_MatchImmComponents(reg, values, n, dedup, TRUE, comps)) {
         found = r;
      }
   }
   if (found == ZNGIEMIT_MAX_IMMEDIATES) {
      if (emitter->immCount >= ZNGIEMIT_MAX_IMMEDIATES) {
         NOT_REACHED();
      }
      ZNGIEmitImmediate *reg = &emitter->immediates[emitter->immCount];
      memset(reg, 0, sizeof *reg);
      reg->type = type;
      if (!ZNGIEmit_MatchImmComponents(reg, values, n, dedup, TRUE, comps)) {
         NOT_REACHED();
      }
      found = emitter->immCount++;
   }
   // Unused components repeat the first one, so a single value reads the same in each component.
   for (uint32 i = n; i < 4; i++) {
      comps[i] = comps[0];
   }
   ZNGIOperand op = ZNGIEmit_MakeRegister(ZNGI_FILE_IMM, (int32)found);
   op.swizzle = ZNGI_SWIZZLE(comps[0], comps[1], comps[2], comps[3]);
   return op;
}


ZNGIOperand
ZNGIEmit_ImmFloat(ZNGIEmitter *emitter, uint32 n, const float *values)
{
   ASSERT(n >= 1 && n <= 4);
   uint32 words[4] = {0, 0, 0, 0};
   // Copying the bits instead of converting means that equality is by pattern: 0.0 and -0.0 get
   // different slots, and a NaN matches an identical NaN.
   memcpy(words, values, (n <= 4 ? n : 4) * sizeof(uint32));
   return ZNGIEmit_MakeImmOperand(emitter, words, n, ZNGI_IMM_FLT32, TRUE);
}


ZNGIOperand
ZNGIEmit_ImmInt(ZNGIEmitter *emitter, uint32 n, const int32 *values)
{
   ASSERT(n >= 1 && n <= 4);
   uint32 words[4] = {0, 0, 0, 0};
   memcpy(words, values, (n <= 4 ? n : 4) * sizeof(uint32));
   return ZNGIEmit_MakeImmOperand(emitter, words, n, ZNGI_IMM_INT32, TRUE);
}


ZNGIOperand
ZNGIEmit_ImmBool(ZNGIEmitter *emitter, Bool value)
{
   // Any nonzero value becomes 1, so equal truth values share a register.
   uint32 word = value ? 1u : 0u;
   return ZNGIEmit_MakeImmOperand(emitter, &word, 1, ZNGI_IMM_BOOL, TRUE);
}


ZNGIOperand
ZNGIEmit_ImmDouble(ZNGIEmitter *emitter, double x, double y)
{
   uint64 bits[2];
   memcpy(&bits[0], &x, sizeof x);
   memcpy(&bits[1], &y, sizeof y);
   // Each double is split low word first. Reuse is turned off so that the halves keep their slots
   // and the swizzle stays xyzw: 1.0 twice has equal halves, which would otherwise fold to xyxy.
   // Each call therefore takes a new register.
   uint32 words[4] = {(uint32)bits[0], (uint32)(bits[0] >> 32), (uint32)bits[1],
                      (uint32)(bits[1] >> 32)};
   return ZNGIEmit_MakeImmOperand(emitter, words, 4, ZNGI_IMM_DOUBLE, FALSE);
}


/*
 * Temporaries.
 */

static Bool
TempInUse(const ZNGIEmitter *emitter, uint32 reg)
{
   return (emitter->tempInUse[reg / 32] >> (reg % 32)) & 1u;
}


static void
SetTemp(ZNGIEmitter *emitter, uint32 reg, Bool inUse)
{
   uint32 bit = 1u << (reg % 32);
   if (inUse) {
      emitter->tempInUse[reg / 32] |= bit;
   } else {
      emitter->tempInUse[reg / 32] &= ~bit;
   }
}


uint32
ZNGIEmit_AllocTemps(ZNGIEmitter *emitter, uint32 n)
{
   ASSERT(emitter != NULL);
   AssertInHullPhase(emitter);
   ASSERT(n > 0);
   VERIFY(n <= ZNGI_MAX_DCL_REGISTER);

   // Returns the first of n consecutive registers, taking the lowest run that fits. With 0, 1 and
   // 3 in use and n = 2, the run at 2 breaks off at 3 and the result is 4.
   uint32 runStart = 0;
   uint32 runLength = 0;
   for (uint32 reg = 0; reg < ZNGIEMIT_NUM_TRACKED_TEMPS; reg++) {
      if (TempInUse(emitter, reg)) {
         runLength = 0;
         runStart = reg + 1;
         continue;
      }
      if (++runLength == n) {
         for (uint32 r = runStart; r < runStart + n; r++) {
            SetTemp(emitter, r, TRUE);
         }
         // tempCount is the high-water mark, one past the highest register handed out;
         // ZNGIEmit_FreeTemp does not lower it.
         if (emitter->tempCount < runStart + n) {
            emitter->tempCount = runStart + n;
         }
         return runStart;
      }
   }

   /*
    * No run fits below the tracked limit: continue at the high-water mark.
    * The part of the new run that still lies inside the tracked set is
    * marked, so a later first-fit search cannot hand it out again.
    */
   uint32 first = emitter->tempCount;
   // The sum is taken in 64 bits so that it cannot wrap before the comparison.
   VERIFY((uint64)first + n <= ZNGI_MAX_DCL_REGISTER + 1);
   for (uint32 r = first; r < first + n && r < ZNGIEMIT_NUM_TRACKED_TEMPS; r++) {
      SetTemp(emitter, r, TRUE);
   }
   emitter->tempCount = first + n;
   return first;
}


void
ZNGIEmit_FreeTemp(ZNGIEmitter *emitter, ZNGIOperand operand)
{
   ASSERT(emitter != NULL);
   ASSERT(operand.file == ZNGI_FILE_TEMP);
   // Frees one register, so a run from ZNGIEmit_AllocTemps needs one call per register. Registers
   // beyond the tracked set have no bit and are not reused.
   VERIFY(operand.index0 >= 0);
   if ((uint32)operand.index0 < ZNGIEMIT_NUM_TRACKED_TEMPS) {
      SetTemp(emitter, (uint32)operand.index0, FALSE);
   }
}


/*
 * Instructions.
 */

uint32
ZNGIEmit_BeginInstruction(ZNGIEmitter *emitter, uint32 opcode, Bool saturate, Bool test,
                          uint32 numDst, uint32 numSrc, ZNGIInstrExtra extra)
{
   ASSERT(emitter != NULL);
   AssertInHullPhase(emitter);
   ASSERT(opcode <= ZNGI_MAX_OPCODE);
   const ZNGIOpcodeInfo *info = ZNGIOpcodes_GetInfo(opcode);
   VERIFY(info != NULL);
   ASSERT(numDst == ZNGI_OPINFO_NUM_DST(info->info));
   ASSERT(numSrc == ZNGI_OPINFO_NUM_SRC(info->info));
   VERIFY(numDst <= ZNGI_MAX_DST && numSrc <= ZNGI_MAX_SRC);
   ASSERT(!extra.hasSync || opcode == ZNGI_OP_SYNC);
   ASSERT(!extra.functionBody || opcode == ZNGI_OP_BGNSUB);

   // BGNSUB carries a sync word in each case, holding the function body flag or zero; other
   // opcodes get one just on request.
   Bool subroutine = opcode == ZNGI_OP_BGNSUB;
   Bool sync = extra.hasSync && !subroutine;
   uint32 extraWords = (extra.offsets != 0) + extra.hasResourceDim + extra.hasReturnTypes +
                       (sync || subroutine);

   // The instruction is identified by its position and not by a pointer, since adding operands may
   // move the stream. The caller passes it on to ZNGIEmit_EndInstruction, which fills in the
   // length.
   uint32 position = emitter->code.count;
   uint32 *w = ZNGIEmit_StreamAlloc(emitter, ZNGIEMIT_STREAM_CODE, 1 + extraWords);
   memset(w, 0, (1 + extraWords) * sizeof(uint32));

   uint32 word0 = ZNGI_TOKEN_INSTRUCTION | opcode << 11 | numDst << 20 | numSrc << 22;
   if (saturate) {
      word0 |= ZNGI_INSTR_SATURATE;
   }
   if (test) {
      word0 |= ZNGI_INSTR_TEST_NZ;
   }
   // The extra words follow in a fixed order: offsets, resource dimension, return types, sync.
   // Each sets its flag in word0, and their number has to match extraWords above.
   uint32 *p = w + 1;
   if (extra.offsets != 0) {
      word0 |= ZNGI_INSTR_HAS_OFFSETS;
      *p++ = (uint32)extra.offsets;
   }
   if (extra.hasResourceDim) {
      word0 |= ZNGI_INSTR_HAS_RESOURCE_DIM;
      *p++ = (uint32)extra.resourceDim;
   }
   // Four bits per component with x lowest: types 4, 4, 4, 4 pack to 0x4444.
   if (extra.hasReturnTypes) {
      word0 |= ZNGI_INSTR_HAS_RETURN_TYPES;
      *p++ = (uint32)extra.returnTypeX | (uint32)extra.returnTypeY << 4 |
             (uint32)extra.returnTypeZ << 8 | (uint32)extra.returnTypeW << 12;
   }
   if (subroutine) {
      word0 |= ZNGI_INSTR_HAS_SYNC;
      *p++ = extra.functionBody ? ZNGI_SUBROUTINE_FUNCTION_BODY : 0u;
   } else if (sync) {
      word0 |= ZNGI_INSTR_HAS_SYNC;
      *p++ = (uint32)extra.sync;
   }
   w[0] = word0;

   // Counts instructions and not words; ZNGIEmit_DefineLabel uses it as the target number.
   emitter->instructionCount++;
   return position;
}


void
ZNGIEmit_AddLabelOperand(ZNGIEmitter *emitter, uint32 position, uint32 label)
{
   ASSERT(emitter != NULL);
   ASSERT(position < emitter->code.count);
   // The label word comes directly after the first word, so this has to be called right after
   // ZNGIEmit_BeginInstruction, for an instruction without extra words, and before its operands.
   ASSERT(emitter->code.count == position + 1);
   ZNGILabelFixup *fix = (ZNGILabelFixup *)QELMM_SafeCalloc(kPool, 1, sizeof(ZNGILabelFixup));
   fix->stream = ZNGIEMIT_STREAM_CODE;
   fix->position = emitter->code.count;
   fix->label = label;
   // The phase of the call is kept so that ZNGIEmit_BeginSubroutine can put the subroutine under
   // the same one.
   fix->phase = (uint8)emitter->hsPhase;
   fix->next = emitter->labelFixups;
   emitter->labelFixups = fix;
   *ZNGIEmit_StreamAlloc(emitter, ZNGIEMIT_STREAM_CODE, 1) = 0;
   // The word is reached through its position, because the allocation just above may have moved
   // the buffer.
   emitter->code.words[position] |= ZNGI_INSTR_HAS_LABEL;
}


namespace {

/* Words of a destination operand. */
uint32
DestWords(const ZNGIOperand &op)
{
   return 1 + IndexWords(op);
}

/* Words of a source operand: its first word, the modifier word, the index words. */
uint32
SourceWords(const ZNGIOperand &op)
{
   return 2 + IndexWords(op);
}

/* Writes a destination operand's DestWords(op) words at w; returns their end. */
uint32 *
WriteDest(uint32 *w, const ZNGIOperand &op)
{
   // Constants, inputs, samplers, resources and immediates cannot be written.
   ASSERT(op.file != ZNGI_FILE_CONST && op.file != ZNGI_FILE_IN && op.file != ZNGI_FILE_SAMP &&
          op.file != ZNGI_FILE_RES && op.file != ZNGI_FILE_IMM);
   ASSERT(op.file < ZNGI_NUM_FILES);
   AssertOperandShape(op);

   // The file takes the low six bits, the mask starts at bit 6 and the 16-bit index at bit 12:
   // file 4, mask 0xF and index 3 give 0x33C4.
   uint32 first = op.file | (uint32)op.mask << 6;
   if (op.rel0Flags & ZNGIEMIT_REL_RELATIVE) {
      first |= ZNGI_DST_REL0;
   }
   if (op.indexDims == 2) {
      first |= ZNGI_DST_HAS_INDEX1;
   }
   if (op.indexDims >= 1) {
      ASSERT(FitsSigned(op.index0, 16));
      first |= ((uint32)op.index0 & 0xFFFFu) << 12;
   }
   w[0] = first;
   return WriteIndexWords(w + 1, op);
}

/* Writes a source operand's SourceWords(op) words at w; returns their end. */
uint32 *
WriteSource(uint32 *w, const ZNGIOperand &op)
{
   ASSERT(op.file != ZNGI_FILE_NULL && op.file != ZNGI_FILE_OUT);
   ASSERT(op.file < ZNGI_NUM_FILES);
   // Selecting one component requires the swizzle to repeat it in all four fields, such as 0xAA
   // for component 2.
   ASSERT(!op.select || op.swizzle == (op.swizzle & 3u) * 0x55u);
   AssertOperandShape(op);

   // The index has 15 bits from bit 8 and the swizzle starts at bit 23, so file 4, index 3 and
   // swizzle 0xE4 give 0x72000304. The index is one bit narrower than in a destination.
   uint32 first = op.file | (uint32)op.swizzle << 23;
   if (op.rel0Flags & ZNGIEMIT_REL_RELATIVE) {
      first |= ZNGI_SRC_REL0;
   }
   if (op.indexDims == 2) {
      first |= ZNGI_SRC_HAS_INDEX1;
   }
   if (op.indexDims >= 1) {
      ASSERT(FitsSigned(op.index0, 15));
      first |= ((uint32)op.index0 & 0x7FFFu) << 8;
   }
   if (op.abs) {
      first |= ZNGI_SRC_ABS;
   }
   w[0] = first;
   w[1] = (op.select ? ZNGI_MOD_SELECT : 0u) | (op.negate ? ZNGI_MOD_NEGATE : 0u);
   return WriteIndexWords(w + 2, op);
}

}  // namespace


void
ZNGIEmit_AddDest(ZNGIEmitter *emitter, ZNGIOperand op)
{
   ASSERT(emitter != NULL);
   uint32 n = DestWords(op);
   uint32 *end = WriteDest(ZNGIEmit_StreamAlloc(emitter, ZNGIEMIT_STREAM_CODE, n), op);
   // Checks that the words reserved and the words written agree.
   ASSERT(end == emitter->code.words + emitter->code.count);
   UNUSED_PARAM(end);
}


void
ZNGIEmit_AddSource(ZNGIEmitter *emitter, ZNGIOperand op)
{
   ASSERT(emitter != NULL);
   uint32 n = SourceWords(op);
   uint32 *end = WriteSource(ZNGIEmit_StreamAlloc(emitter, ZNGIEMIT_STREAM_CODE, n), op);
   ASSERT(end == emitter->code.words + emitter->code.count);
   UNUSED_PARAM(end);
}


void
ZNGIEmit_EndInstruction(ZNGIEmitter *emitter, uint32 position)
{
   ASSERT(emitter != NULL);
   VERIFY(position < emitter->code.count);
   uint32 *w = &emitter->code.words[position];
   ASSERT(ZNGI_TOKEN_KIND(*w) == ZNGI_TOKEN_INSTRUCTION);
   // The length counts the first word, the extra words and the operands. It occupies eight bits
   // from bit 3, so 5 words store 0x28 and an instruction may not exceed 255.
   uint32 length = emitter->code.count - position;
   ASSERT(length <= 0xFFu);
   *w = (*w & ~(0xFFu << 3)) | (length & 0xFFu) << 3;
}


void
ZNGIEmit_Instruction(ZNGIEmitter *emitter, uint32 opcode, uint32 numDst, const ZNGIOperand *dst,
                     uint32 numSrc, const ZNGIOperand *src, ZNGIInstrExtra extra)
{
   // Saturation and the test sense belong to the whole instruction but are carried by its
   // operands: the first destination and the first source decide.
   Bool saturate = numDst > 0 ? (Bool)dst[0].saturate : FALSE;
   Bool test = numSrc > 0 ? (Bool)src[0].test : FALSE;
   uint32 pos = ZNGIEmit_BeginInstruction(emitter, opcode, saturate, test, numDst, numSrc, extra);
   /* The operands' words reserved at once, then written in order. */
   uint32 n = 0;
   for (uint32 i = 0; i < numDst; i++) {
      n += DestWords(dst[i]);
   }
   for (uint32 i = 0; i < numSrc; i++) {
      n += SourceWords(src[i]);
   }
   // A single allocation serves all operands, so w stays good through both loops.
   uint32 *w = ZNGIEmit_StreamAlloc(emitter, ZNGIEMIT_STREAM_CODE, n);
   for (uint32 i = 0; i < numDst; i++) {
      w = WriteDest(w, dst[i]);
   }
   for (uint32 i = 0; i < numSrc; i++) {
      w = WriteSource(w, src[i]);
   }
   ASSERT(w == emitter->code.words + emitter->code.count);
   ZNGIEmit_EndInstruction(emitter, pos);
}


/*
 * Labels and subroutines.
 */

Bool
ZNGIEmit_DefineLabel(ZNGIEmitter *emitter, uint32 label)
{
   ASSERT(emitter != NULL);
   ASSERT(emitter->instructionCount <= 0xFFFFFFu);
   // Patches the references that exist at this moment, so a label is defined after the calls that
   // use it. The number stored is that of the next instruction to be emitted.
   for (ZNGILabelFixup *fix = emitter->labelFixups; fix != NULL; fix = fix->next) {
      if (fix->label != label) {
         continue;
      }
      // A reference that already has its target means that the label was defined before; the first
      // target is kept.
      if (fix->resolved) {
         return FALSE;
      }
      ZNGIWordStream *s = Stream(emitter, fix->stream);
      ASSERT(s->words != NULL && fix->position < s->count);
      if (s->words != NULL && fix->position < s->count) {
         // The number fills the low 24 bits, and the top byte of the word is preserved.
         uint32 *w = &s->words[fix->position];
         *w = (*w & 0xFF000000u) | (emitter->instructionCount & 0xFFFFFFu);
      }
      fix->resolved = 1;
   }
   return TRUE;
}


Bool
ZNGIEmit_AllLabelsDefined(const ZNGIEmitter *emitter)
{
   ASSERT(emitter != NULL);
   for (const ZNGILabelFixup *fix = emitter->labelFixups; fix != NULL; fix = fix->next) {
      if (!fix->resolved) {
         return FALSE;
      }
   }
   return TRUE;
}


uint32
ZNGIEmit_LabelPhase(const ZNGIEmitter *emitter, uint32 label)
{
   ASSERT(emitter != NULL);
   // New references go to the front of the list, so the most recent call decides the phase.
   // Without a call the result is 0.
   for (const ZNGILabelFixup *fix = emitter->labelFixups; fix != NULL; fix = fix->next) {
      if (fix->label == label) {
         return fix->phase;
      }
   }
   return 0;
}


void
ZNGIEmit_BeginSubroutine(ZNGIEmitter *emitter, Bool functionBody, uint32 label)
{
   ASSERT(emitter != NULL);
   // The label itself becomes the instruction's one source, as an integer immediate. This does not
   // define the label; that remains a separate call to ZNGIEmit_DefineLabel.
   int32 id = (int32)label;
   ZNGIOperand src = ZNGIEmit_ImmInt(emitter, 1, &id);
   ZNGIInstrExtra extra{};
   extra.functionBody = functionBody ? 1 : 0;
   ZNGIEmit_Instruction(emitter, ZNGI_OP_BGNSUB, 0, NULL, 1, &src, extra);
   /* A hull subroutine is written under the phase of its caller; one that
    * nothing calls stays in the current phase. */
   uint32 callerPhase = ZNGIEmit_LabelPhase(emitter, label);
   if (callerPhase != ZNGI_SECTION_DEFAULT) {
      emitter->hsPhase = callerPhase;
   }
}
