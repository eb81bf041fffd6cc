/*
 * zngiScan.cpp --
 *
 *    The interface scan of ZNGI programs and the completion of its record
 *    with the guest signature (see public/zngiScan.h).
 */
#include "public/zngiScan.h"

#include "base/util.h"
#include "lib/zngi/zngiOpcodes.h"
#include "lib/zngi/zngiParse.h"

#include <bit>
#include <cstring>

namespace {

// The code makes one pass over a ZNGI program's tokens and records what its interface uses:
// registers, semantics, constant buffers, resources, UAVs and index ranges. ZNGIScan_Program
// resets the records, then hands each token to the scanner for its kind, with ScanState carrying
// the current section between tokens. That section decides how later declarations and index ranges
// are read, because a hull phase gives the same register file another meaning.
// ZNGIScan_ApplySignature runs afterwards on the filled record, merges the guest's signature into
// it and reduces the semantics to the set used for linking.
struct ScanState {
   ZNGIScanInfo *info;
   ZNGIInterfaceUsage *usage;
   ZNGIResourceUsage *resources;
   uint32 kind;
   uint32 section;
   uint32 immOrdinal;
};

// The index is not checked here, so callers must bound it first: set needs a word for bit / 32.
// Bit 37, for example, is bit 5 of word 1.
void
SetBit128(uint32 *set, uint32 bit)
{
   set[bit / 32] |= 1u << (bit % 32);
}

// Maxima start at -1, set by ZNGIScan_Program, so even register 0 raises them and -1 goes on
// meaning that nothing of the file was seen. The limit keeps the narrowed value from turning
// negative.
void
RaiseMax(int16 *max, uint32 value)
{
   VERIFY(value < 32768);
   // The signed cast matters: in an unsigned comparison the starting value -1 would be the largest
   // number and nothing could raise it.
   if ((int32)value > *max) {
      *max = (int16)value;
   }
}

// Both the comparisonResources set and the comparison flag of a recorded pair come from this test,
// so the two agree.
Bool
IsComparisonSample(uint32 opcode)
{
   return opcode == ZNGI_OP_SAMPLE_C || opcode == ZNGI_OP_SAMPLE_C_LZ ||
          opcode == ZNGI_OP_GATHER4_C || opcode == ZNGI_OP_GATHER4_PO_C;
}

// The kind is tested as well as the section, so a section id met in another kind of program never
// counts as a hull phase.
Bool
InHullPhase(const ScanState &s, uint32 phase)
{
   return s.kind == ZNGI_KIND_HULL && s.section == phase;
}

/* The output semantics of the masked components of a register. */
void
SetOutComponents(ZNGIScanInfo *info, uint32 reg, uint32 mask, uint32 semantic)
{
   VERIFY(reg < ZNGISCAN_MAX_REGS);
   // ZNGI_SEM_NONE marks a component nobody has declared, so it is not a value a declaration may
   // store.
   ASSERT(semantic < ZNGI_SEM_NONE);
   for (uint32 c = 0; c < 4; c++) {
      // Components outside the mask keep what an earlier declaration stored, so two semantics can
      // share one register.
      if (mask & (1u << c)) {
         info->outSemantic[reg][c] = (uint8)semantic;
      }
   }
}

// Folds one declaration into the record. The result is FALSE for a resource range beyond the
// record, which rejects the program; other ranges are verified or clipped. Since the meaning of
// some files depends on s.section, tokens must be scanned in program order.
Bool
ScanDcl(ScanState &s, const ZNGIToken *t)
{
   ZNGIScanInfo *info = s.info;
   uint32 w0 = t->word0;
   const ZNGIDclToken *d = &t->dcl;
   uint32 file = ZNGI_DCL_FILE(w0);
   uint32 first = ZNGI_DCL_FIRST(d->word1);
   uint32 last = ZNGI_DCL_LAST(d->word1);
   uint32 mask = ZNGI_DCL_MASK(w0);
   uint32 semantic = ZNGI_SEMWORD_SEMANTIC(d->semanticWord);

   VERIFY(file < ZNGI_NUM_FILES);
   // An inverted range declares nothing: it leaves the maximum alone, and the register loops below
   // do not run for it.
   if (first <= last) {
      RaiseMax(&info->maxIndex[file], last);
   }

   switch (file) {
   case ZNGI_FILE_IN:
   case ZNGI_FILE_INPUT_CONTROL_POINT:
      // In the default section the control points get a mask of their own and no semantics. Inside
      // a hull phase they go on to the code below and count as ordinary inputs.
      if (file == ZNGI_FILE_INPUT_CONTROL_POINT && s.section == ZNGI_SECTION_DEFAULT) {
         for (uint32 r = first; r <= last && r < 32; r++) {
            info->controlPointInRegs |= 1u << r;
         }
         break;
      }
      for (uint32 r = first; r <= last; r++) {
         // This bounds both the shift into inRegs and the row of inSemantic that
         // ZNGIScan_SetComponents writes.
         VERIFY(r < ZNGISCAN_MAX_REGS);
         info->inRegs |= 1u << r;
         ZNGIScan_SetComponents(info, r, mask, semantic);
      }
      // Interpolating at the sample position makes the program run per sample, just as reading the
      // SAMPLE semantic does in ZNGIScan_SetComponents.
      if (ZNGI_DCL_INTERP(w0) == ZNGI_INTERP_LINEAR_SAMPLE ||
          ZNGI_DCL_INTERP(w0) == ZNGI_INTERP_PERSPECTIVE_SAMPLE) {
         info->sampleRate = 1;
      }
      break;
   case ZNGI_FILE_INPUT_PATCH_CONSTANT:
      if (s.section == ZNGI_SECTION_DEFAULT) {
         ASSERT(s.kind == ZNGI_KIND_DOMA);
         // Tessellation factors keep their semantic because ScanIndexRange and ClearScalarTails
         // look for it later; other patch constants are recorded as GENERIC.
         uint32 sem = ZNGI_IsTessFactorSemantic(semantic) ? semantic : (uint32)ZNGI_SEM_GENERIC;
         for (uint32 r = first; r <= last; r++) {
            VERIFY(r < ZNGISCAN_MAX_REGS);
            info->inRegs |= 1u << r;
            ZNGIScan_SetComponents(info, r, mask, sem);
         }
      } else {
         // Here a hull program reads patch constants back within itself. They are not inputs of
         // the program, so nothing but the maximum index above is recorded.
         ASSERT(InHullPhase(s, ZNGI_SECTION_HS_JOIN_PHASE));
      }
      break;
   case ZNGI_FILE_OUT:
      // Control-point outputs and patch constants both use the OUT file of a hull program. Keeping
      // the former in cpPhaseOutRegs leaves outRegs and outSemantic to the patch constants.
      if (InHullPhase(s, ZNGI_SECTION_HS_CONTROL_POINT_PHASE)) {
         for (uint32 r = first; r <= last && r < 32; r++) {
            info->cpPhaseOutRegs |= 1u << r;
         }
         break;
      }
      ASSERT(s.kind != ZNGI_KIND_HULL || semantic == ZNGI_SEM_GENERIC ||
             ZNGI_IsTessFactorSemantic(semantic));
      for (uint32 r = first; r <= last; r++) {
         VERIFY(r < ZNGISCAN_MAX_REGS);
         info->outRegs |= 1u << r;
         SetOutComponents(info, r, mask, semantic);
      }
      break;
   case ZNGI_FILE_OUTPUT_CONTROL_POINT:
      for (uint32 r = first; r <= last && r < 32; r++) {
         info->outControlPointRegs |= 1u << r;
      }
      break;
   case ZNGI_FILE_TEMPX: {
      // The low half of dimWord is the number of the array, so declaring array 3 means at least 4
      // arrays. Taking the larger count makes the order of declarations irrelevant.
      uint32 arrays = (d->dimWord & 0xFFFFu) + 1;
      if (arrays > info->tempArrays) {
         info->tempArrays = arrays;
      }
      break;
   }
   case ZNGI_FILE_RES: {
      // A program can ask for more than the record holds, so it is rejected instead of stopping at
      // a VERIFY. Both ends are tested because in an inverted range first may be too large while
      // last is not.
      if (last >= ZNGISCAN_MAX_RESOURCES || first >= ZNGISCAN_MAX_RESOURCES) {
         return FALSE;
      }
      uint32 kind = ZNGI_RESWORD_KIND(d->resWord);
      uint32 dim = ZNGI_RESWORD_DIM(d->resWord);
      // Raw and structured buffers may come without a dimension and then get one that tells them
      // apart. A dimension that was declared is kept.
      if (dim == ZNGI_RESDIM_UNKNOWN) {
         if (kind == ZNGI_RESKIND_RAW) {
            dim = ZNGI_RESDIM_RAW_BUFFER;
         } else if (kind == ZNGI_RESKIND_STRUCTURED) {
            dim = ZNGI_RESDIM_STRUCTURED_BUFFER;
         }
      }
      for (uint32 r = first; r <= last; r++) {
         info->resourceDim[r] = (uint8)dim;
         // The return type of component x stands for the whole resource; raw and structured
         // buffers have no typed return and are recorded as UINT.
         if (s.resources != NULL) {
            s.resources->resourceReturn[r] =
               kind == ZNGI_RESKIND_TYPED ? (uint8)ZNGI_RESWORD_RETURN(d->resWord, 0)
                                          : (uint8)ZNGI_RET_UINT;
         }
      }
      break;
   }
   case ZNGI_FILE_UAV: {
      ASSERT(first == last);
      VERIFY(first < ZNGISCAN_MAX_UAVS);
      uint32 kind = ZNGI_UAVWORD_KIND(d->uavWord);
      // Unlike for resources above, the kind takes precedence here: a raw or structured UAV gets
      // its buffer dimension whatever dimension the word holds.
      uint32 dim = kind == ZNGI_RESKIND_RAW          ? (uint32)ZNGI_RESDIM_RAW_BUFFER
                   : kind == ZNGI_RESKIND_STRUCTURED ? (uint32)ZNGI_RESDIM_STRUCTURED_BUFFER
                                                     : ZNGI_UAVWORD_DIM(d->uavWord);
      info->uavDim[first] = (uint8)dim;
      if (s.resources != NULL) {
         s.resources->uavReturn[first] = (uint8)ZNGI_UAVWORD_RETURN(d->uavWord);
      }
      break;
   }
   case ZNGI_FILE_CB: {
      // For constant buffers the slot is in dimWord and the index range counts elements, so a last
      // index of 15 gives a size of 16. A second declaration of the same slot replaces the size.
      uint32 slot = d->dimWord & 0xFFFFu;
      VERIFY(slot < ZNGISCAN_MAX_CBS);
      info->cbDeclared |= (uint16)(1u << slot);
      info->cbSize[slot] = (uint16)(last + 1);
      break;
   }
   case ZNGI_FILE_FUNCTION_BODY:
   case ZNGI_FILE_FUNCTION_TABLE:
   case ZNGI_FILE_INTERFACE:
      // The flag is set for all three files, even when the caller passed no usage record. Function
      // bodies add nothing more, tables are counted and interfaces each get an entry.
      info->hasFunctions = 1;
      if (s.usage != NULL) {
         if (file == ZNGI_FILE_FUNCTION_TABLE) {
            s.usage->functionTableCount++;
         } else if (file == ZNGI_FILE_INTERFACE) {
            VERIFY(s.usage->interfaceCount < ZNGISCAN_MAX_INTERFACES);
            ZNGIInterfaceEntry *e = &s.usage->interfaces[s.usage->interfaceCount++];
            e->id = (uint16)first;
            e->secondCount = (uint16)d->secondCount;
            e->tableCount = (uint16)d->tableCount;
         }
      }
      break;
   default:
      break;
   }
   return TRUE;
}

// Either index of an operand can be relative. The second index word has meaning just when the
// first word says it is present, so that bit is tested before the word is looked at.
Bool
OperandIsRelative(uint32 first, uint32 rel0Bit, uint32 index1Bit, uint32 index1Word)
{
   return (first & rel0Bit) != 0 || ((first & index1Bit) != 0 && (index1Word & ZNGI_INDEX1_REL));
}

// The caller chooses the set, so one check serves used, counter and atomic UAVs alike. The slot
// stays signed until it is verified, and the 64-bit constant is needed for slots from 32 up.
void
MarkUAV(ZNGIScanInfo *info, int32 slot, uint64 *set)
{
   VERIFY(slot >= 0 && (uint32)slot < ZNGISCAN_MAX_UAVS);
   *set |= 1ull << slot;
   UNUSED_PARAM(info);
}

/*
 * The (resource, sampler, comparison) combination of an instruction; FALSE
 * when it is new and the record has no room left for it (a guest program
 * can name more combinations than the record holds).
 */
Bool
RecordPair(ZNGIResourceUsage *res, uint32 resource, uint32 sampler, Bool comparison)
{
   // The resource is marked before the pair is looked up, so it is in resourcesUsed even when the
   // record turns out to be full.
   SetBit128(res->resourcesUsed, resource);
   for (uint32 i = 0; i < res->pairCount; i++) {
      ZNGIResourcePair *p = &res->pairs[i];
      if (p->resource != resource || p->comparison != (comparison ? 1 : 0)) {
         continue;
      }
      // An entry without a sampler is completed by the first one that comes along. Say resource 3
      // is loaded, then sampled with samplers 1 and 2: the entry (3, none) becomes (3, 1) and (3,
      // 2) is added. A later plain load of 3 matches an existing entry and adds nothing.
      if (p->sampler == ZNGISCAN_NO_SAMPLER || p->sampler == sampler) {
         if (sampler != ZNGISCAN_NO_SAMPLER) {
            p->sampler = (uint8)sampler;
         }
         return TRUE;
      }
      if (sampler == ZNGISCAN_NO_SAMPLER) {
         return TRUE;
      }
   }
   // The room is tested after the search, so a full record still accepts the combinations it
   // already holds.
   if (res->pairCount >= ZNGISCAN_MAX_PAIRS) {
      return FALSE;
   }
   ZNGIResourcePair *p = &res->pairs[res->pairCount++];
   p->resource = (uint8)resource;
   p->sampler = (uint8)sampler;
   p->comparison = comparison ? 1 : 0;
   return TRUE;
}

// Handles the opcode's own facts first, then atomics, destinations and sources. The resource pair
// comes last because its parts are gathered over all sources. FALSE means an unknown opcode, a
// direct input register out of range or a full pair record.
Bool
ScanInstruction(ScanState &s, const ZNGIToken *t)
{
   ZNGIScanInfo *info = s.info;
   uint32 w0 = t->word0;
   const ZNGIInstructionToken *in = &t->instr;
   uint32 opcode = ZNGI_INSTR_OPCODE(w0);
   if (opcode > ZNGI_MAX_OPCODE) {
      return FALSE;
   }
   uint32 numDst = ZNGI_INSTR_NUM_DST(w0);
   uint32 numSrc = ZNGI_INSTR_NUM_SRC(w0);

   switch (opcode) {
   case ZNGI_OP_SAMPLE_POS:
      info->usesSamplePos = 1;
      // The rasterizer is read as an operand here, so its file is marked as in use up to register
      // 0 by hand.
      if (numSrc > 0 && ZNGI_SRC_FILE(in->src[0][0]) == ZNGI_FILE_RASTERIZER) {
         info->samplePosRasterizer = 1;
         info->maxIndex[ZNGI_FILE_RASTERIZER] = 0;
      }
      break;
   case ZNGI_OP_SAMPLE_INFO:
      if (numSrc > 0 && ZNGI_SRC_FILE(in->src[0][0]) == ZNGI_FILE_RASTERIZER) {
         info->sampleInfoRasterizer = 1;
         info->maxIndex[ZNGI_FILE_RASTERIZER] = 0;
      }
      break;
   case ZNGI_OP_BGNSUB:
      info->subroutineCount++;
      break;
   case ZNGI_OP_CALLC:
      // A conditional call counts in both fields, so callCount is the total of calls.
      info->callcCount++;
      info->callCount++;
      break;
   case ZNGI_OP_CAL:
      info->callCount++;
      break;
   case ZNGI_OP_DISCARDC:
      info->usesDiscard = 1;
      break;
   // Only the use of the counter is noted here; the source loop below adds the same UAV to
   // uavsUsed.
   case ZNGI_OP_IMM_ATOMIC_ALLOC:
   case ZNGI_OP_IMM_ATOMIC_CONSUME:
      if (numSrc > 0) {
         ASSERT(ZNGI_SRC_FILE(in->src[0][0]) == ZNGI_FILE_UAV);
         MarkUAV(info, ZNGI_SRC_INDEX0(in->src[0][0]), &info->uavCounters);
      }
      break;
   default:
      break;
   }

   // The number of the destination that names the atomic's target, with numDst standing for none.
   // The immediate forms return the old value in destination 0, which moves the target to 1. The
   // test below also rejects an instruction with too few destinations, and the file test skips
   // targets that are not UAVs.
   uint32 atomicDst = numDst;
   if (opcode >= ZNGI_OP_ATOMIC_AND && opcode <= ZNGI_OP_ATOMIC_UMIN) {
      atomicDst = 0;
   } else if (opcode >= ZNGI_OP_IMM_ATOMIC_IADD && opcode <= ZNGI_OP_IMM_ATOMIC_UMIN) {
      atomicDst = 1;
   }
   if (atomicDst < numDst && ZNGI_DST_FILE(in->dst[atomicDst][0]) == ZNGI_FILE_UAV) {
      MarkUAV(info, ZNGI_DST_INDEX0(in->dst[atomicDst][0]), &info->uavAtomics);
   }

   for (uint32 i = 0; i < numDst && i < ZNGI_MAX_DST; i++) {
      const uint32 *d = in->dst[i];
      uint32 file = ZNGI_DST_FILE(d[0]);
      if (file == ZNGI_FILE_OUT &&
          OperandIsRelative(d[0], ZNGI_DST_REL0, ZNGI_DST_HAS_INDEX1, d[ZNGI_DST_WORD_INDEX1])) {
         info->outRelative = 1;
      } else if (file == ZNGI_FILE_UAV) {
         MarkUAV(info, ZNGI_DST_INDEX0(d[0]), &info->uavsUsed);
      }
   }

   // One past the last valid slot means that no resource was seen yet. The first resource and the
   // first directly indexed sampler of the instruction form the pair.
   uint32 resource = ZNGISCAN_MAX_RESOURCES;
   uint32 sampler = ZNGISCAN_NO_SAMPLER;
   for (uint32 i = 0; i < numSrc && i < ZNGI_MAX_SRC; i++) {
      const uint32 *src = in->src[i];
      uint32 first = src[0];
      uint32 file = ZNGI_SRC_FILE(first);
      int32 index0 = ZNGI_SRC_INDEX0(first);
      Bool rel0 = (first & ZNGI_SRC_REL0) != 0;
      Bool relative = OperandIsRelative(first, ZNGI_SRC_REL0, ZNGI_SRC_HAS_INDEX1,
                                        src[ZNGI_SRC_WORD_INDEX1]);
      switch (file) {
      case ZNGI_FILE_CB: {
         Bool hasSlot = (first & ZNGI_SRC_HAS_INDEX1) != 0;
         uint32 slotWord = src[ZNGI_SRC_WORD_INDEX1];
         // When the slot itself is relative, any buffer declared so far may be read, so all of
         // them become dynamic; this needs the declarations ahead of the code. When just the
         // element is relative, only its slot is marked, slot 0 if the operand has no second
         // index. Fixed indices leave cbDynamic alone.
         if (hasSlot && (slotWord & ZNGI_INDEX1_REL)) {
            info->cbDynamic |= info->cbDeclared;
         } else if (rel0) {
            int32 slot = hasSlot ? ZNGI_HIGH_INDEX(slotWord) : 0;
            VERIFY(slot >= 0 && (uint32)slot < ZNGISCAN_MAX_CBS);
            info->cbDynamic |= (uint16)(1u << slot);
         }
         break;
      }
      case ZNGI_FILE_SAMP:
         if (!relative) {
            VERIFY(index0 >= 0 && (uint32)index0 < 16);
            info->samplers |= (uint16)(1u << index0);
            if (sampler == ZNGISCAN_NO_SAMPLER) {
               sampler = (uint32)index0;
            }
         }
         break;
      case ZNGI_FILE_RES:
         VERIFY(index0 >= 0 && (uint32)index0 < ZNGISCAN_MAX_RESOURCES);
         if (resource == ZNGISCAN_MAX_RESOURCES) {
            resource = (uint32)index0;
         }
         // This set belongs to the main record, so it is filled even when the caller asked for no
         // resource record.
         if (IsComparisonSample(opcode)) {
            SetBit128(info->comparisonResources, (uint32)index0);
         }
         break;
      case ZNGI_FILE_IN:
         // With a relative index the number is just a base, so it is not range-checked. A direct
         // register beyond the record rejects the program.
         if (relative) {
            info->inRelative = 1;
         } else if (index0 < 0 || index0 >= (int32)ZNGISCAN_MAX_REGS) {
            return FALSE;
         }
         break;
      case ZNGI_FILE_INPUT_PATCH_CONSTANT:
         if (relative) {
            info->patchConstRelative = 1;
         }
         break;
      case ZNGI_FILE_INPUT_CONTROL_POINT:
         if (relative) {
            info->controlPointRelative = 1;
         }
         break;
      case ZNGI_FILE_UAV:
         MarkUAV(info, index0, &info->uavsUsed);
         break;
      default:
         break;
      }
   }

   if (s.resources != NULL && resource != ZNGISCAN_MAX_RESOURCES) {
      return RecordPair(s.resources, resource, sampler, IsComparisonSample(opcode));
   }
   return TRUE;
}

/* The index-range group of a file in the current section. */
uint32
RangeGroup(const ScanState &s, uint32 file)
{
   switch (file) {
   case ZNGI_FILE_IN:
   case ZNGI_FILE_INPUT_CONTROL_POINT:
      return 0;
   case ZNGI_FILE_OUTPUT_CONTROL_POINT:
      return 1;
   case ZNGI_FILE_INPUT_PATCH_CONSTANT:
      return 2;
   case ZNGI_FILE_OUT:
      // The fork and join phases write patch constants to OUT, so their ranges join those of the
      // patch-constant inputs in group 2. Elsewhere OUT belongs with the outputs in group 1, and
      // group 0 holds the inputs.
      return InHullPhase(s, ZNGI_SECTION_HS_FORK_PHASE) ||
                   InHullPhase(s, ZNGI_SECTION_HS_JOIN_PHASE)
                ? 2
                : 1;
   default:
      NOT_REACHED();
   }
}

// Widens the bounds of the file's group to cover one declared range. Registers 4 to 6 give min 4
// and end 7; a second range of registers 1 and 2 lowers min to 1, and the bounds then also span
// register 3, which neither range names.
void
ScanIndexRange(ScanState &s, const ZNGIPropertyToken *p)
{
   ZNGIScanInfo *info = s.info;
   VERIFY(p->valueCount >= 4);
   uint32 v0 = p->values[0];
   uint32 file = ZNGI_INDEXRANGE_FILE(v0);
   VERIFY(file < ZNGI_NUM_FILES);
   // The file is noted before the count is tested, so a one-register range shows up here although
   // it leaves the bounds alone.
   info->indexRangeFiles |= 1ull << file;
   uint32 count = p->values[3];
   if (count <= 1) {
      return;
   }
   uint32 group = RangeGroup(s, file);
   uint32 start = (v0 & ZNGI_INDEXRANGE_2D) ? p->values[2] : p->values[1];
   uint32 mask = ZNGI_INDEXRANGE_MASK(v0);
   // Subtracting on the right side keeps a huge count from wrapping around, and it relies on start
   // having been checked first.
   VERIFY(start < ZNGISCAN_MAX_REGS && count <= ZNGISCAN_MAX_REGS - start);
   ASSERT(mask >= 1 && mask <= ZNGI_MASK_XYZW);

   // ScanDcl stores no semantics for these two cases, so there is nothing to look up and the range
   // counts as it is.
   Bool always = (file == ZNGI_FILE_INPUT_CONTROL_POINT && s.section == ZNGI_SECTION_DEFAULT) ||
                 (file == ZNGI_FILE_OUT && InHullPhase(s, ZNGI_SECTION_HS_CONTROL_POINT_PHASE));
   // The search for the lowest set bit ends only if the mask has one.
   if (!always && mask != 0) {
      uint32 lowest = 0;
      while ((mask & (1u << lowest)) == 0) {
         lowest++;
      }
      Bool output = file == ZNGI_FILE_OUT || file == ZNGI_FILE_OUTPUT_CONTROL_POINT;
      // The first register's lowest masked component decides for the whole range, and tessellation
      // factors stay out of the bounds. The lookup works only if the registers were declared
      // before the range.
      uint32 sem = output ? info->outSemantic[start][lowest] : info->inSemantic[start][lowest];
      if (ZNGI_IsTessFactorSemantic(sem)) {
         return;
      }
   }
   ZNGIScanRangeBounds *b = &info->indexRangeBounds[group];
   // min starts at 255, so the first range sets it. end is exclusive and at most 32, which fits
   // the byte.
   if (start < b->min) {
      b->min = (uint8)start;
   }
   if (start + count > b->end) {
      b->end = (uint8)(start + count);
   }
   b->mask |= (uint8)mask;
}

void
ScanProperty(ScanState &s, const ZNGIToken *t)
{
   ZNGIScanInfo *info = s.info;
   uint32 id = ZNGI_PROP_ID(t->word0);
   const ZNGIPropertyToken *p = &t->property;
   // Only ids that fit the 32-bit set are recorded there; the switch still sees the others.
   if (id < 32) {
      info->properties |= 1u << id;
   }
   switch (id) {
   case ZNGI_PROP_GS_OUTPUT_PRIMITIVE:
      VERIFY(p->valueCount >= 2);
      // A stream number selects a bit of gsStreams, from which ZNGIScan_ApplySignature later tells
      // whether several streams are in use.
      VERIFY(p->values[1] <= 3);
      info->gsOutputTopology = (uint8)p->values[0];
      info->gsStreams |= (uint8)(1u << p->values[1]);
      break;
   case ZNGI_PROP_TESS_DOMAIN:
      VERIFY(p->valueCount >= 1);
      info->tessDomain = (uint8)p->values[0];
      break;
   case ZNGI_PROP_INDEX_RANGE:
      ScanIndexRange(s, p);
      break;
   default:
      break;
   }
}

/* Scalar semantics: only component x carries them. */
Bool
IsScalarSemantic(uint32 semantic)
{
   switch (semantic) {
   case ZNGI_SEM_PSIZE:
   case ZNGI_SEM_PRIM_ID:
   case ZNGI_SEM_INSTANCEID:
   case ZNGI_SEM_DEPTH:
   case ZNGI_SEM_SAMPLE:
   case ZNGI_SEM_VIEWPORTINDEX:
   case ZNGI_SEM_VERTEXID:
   case ZNGI_SEM_LAYER:
   case ZNGI_SEM_IS_FRONTFACE:
      return TRUE;
   default:
      return ZNGI_IsTessFactorSemantic(semantic);
   }
}

// A declaration can spread a scalar semantic over a whole register; this takes it off y, z and w.
// PSIZE on all four components becomes PSIZE, NONE, NONE, NONE, while a different semantic sharing
// the register stays.
void
ClearScalarTails(uint8 (*semantics)[4], uint32 regs)
{
   static_assert(ZNGISCAN_MAX_REGS == 32, "a register is a bit of regs");
   // Each round clears the lowest set bit, so a mask of 0b10100 visits registers 2 and 4.
   for (uint32 rest = regs; rest != 0; rest &= rest - 1) {
      uint32 r = (uint32)std::countr_zero(rest);
      uint32 sem = semantics[r][0];
      ASSERT(sem <= ZNGI_SEM_NONE);
      if (!IsScalarSemantic(sem)) {
         continue;
      }
      for (uint32 c = 1; c < 4; c++) {
         if (semantics[r][c] == sem) {
            semantics[r][c] = ZNGI_SEM_NONE;
         }
      }
   }
}

/* An opcode that computes in double precision. */
Bool
IsDoubleOpcode(uint32 op)
{
   // The ranges depend on the numeric order of the opcodes, so an opcode inserted within one of
   // them counts as double precision.
   return (op >= ZNGI_OP_DADD && op <= ZNGI_OP_FTOD) || (op >= ZNGI_OP_DDIV && op <= ZNGI_OP_UTOD) ||
          op == ZNGI_OP_DRSQ || op == ZNGI_OP_DFRC;
}

}  // namespace


// usage and resources are optional and may be NULL. After FALSE the records hold just what was
// gathered up to the failing token, or only their reset values if the header did not match the
// expected kind.
Bool
ZNGIScan_Program(const uint32 *words, uint32 kind, ZNGIScanInfo *info, ZNGIInterfaceUsage *usage,
                 ZNGIResourceUsage *resources)
{
   ASSERT(words != NULL);
   ASSERT(kind < ZNGI_NUM_KINDS);
   ASSERT(info != NULL);

   memset(info, 0, sizeof *info);
   // Zero would claim that register 0 of each file is in use.
   for (uint32 f = 0; f < ZNGI_NUM_FILES; f++) {
      info->maxIndex[f] = -1;
   }
   // A semantic takes one byte per component, which is why memset can fill both tables.
   memset(info->inSemantic, ZNGI_SEM_NONE, sizeof info->inSemantic);
   memset(info->outSemantic, ZNGI_SEM_NONE, sizeof info->outSemantic);
   for (uint32 g = 0; g < 3; g++) {
      info->indexRangeBounds[g].min = 255;
   }
   if (resources != NULL) {
      memset(resources, 0, sizeof *resources);
   }
   if (usage != NULL) {
      memset(usage, 0, sizeof *usage);
   }

   ZNGIParser parser;
   if (!ZNGIParse_Begin(&parser, words) || ZNGI_HEADER_KIND(parser.header1) != kind) {
      return FALSE;
   }
   info->programLength = ZNGIParse_ProgramLength(&parser);

   ScanState s = {info, usage, resources, kind, ZNGI_SECTION_DEFAULT, 0};
   Bool ok = TRUE;
   while (ok && !ZNGIParse_AtEnd(&parser)) {
      ZNGIParse_NextToken(&parser);
      const ZNGIToken *t = &parser.token;
      switch (ZNGI_TOKEN_KIND(t->word0)) {
      case ZNGI_TOKEN_DCL:
         ok = ScanDcl(s, t);
         break;
      case ZNGI_TOKEN_IMM: {
         uint32 file = ZNGI_IMM_TYPE(t->word0) == ZNGI_IMM_ARRAY32 ? ZNGI_FILE_IMMX : ZNGI_FILE_IMM;
         // Immediates carry no register number, so they are numbered by appearance, with one
         // counter for both files. After a plain, an array and another plain immediate the maxima
         // are 2 for IMM and 1 for IMMX.
         RaiseMax(&info->maxIndex[file], s.immOrdinal++);
         info->usesDoubles |= ZNGI_IMM_TYPE(t->word0) == ZNGI_IMM_DOUBLE;
         break;
      }
      case ZNGI_TOKEN_INSTRUCTION:
         ok = ScanInstruction(s, t);
         info->usesDoubles |= IsDoubleOpcode(ZNGI_INSTR_OPCODE(t->word0));
         break;
      case ZNGI_TOKEN_PROPERTY:
         ScanProperty(s, t);
         break;
      case ZNGI_TOKEN_SECTION:
         // The section holds until the next section token; tokens before the first one belong to
         // the default section.
         s.section = ZNGI_SECTION_ID(t->word0);
         if (s.section == ZNGI_SECTION_HS_CONTROL_POINT_PHASE) {
            info->hasControlPointPhase = 1;
         }
         break;
      default:
         NOT_REACHED();
      }
   }
   // Reached after a failed token as well, so the parser is closed on both outcomes.
   ZNGIParse_End(&parser);
   if (info->properties & (1u << ZNGI_PROP_ENABLE_DOUBLE_PRECISION_FLOAT_OPS)) {
      info->usesDoubles = 1;
   }
   return ok;
}


// The input side of SetOutComponents. Reading the sample index also makes the program run per
// sample, which is why that is set here and not by the callers.
void
ZNGIScan_SetComponents(ZNGIScanInfo *info, uint32 reg, uint32 mask, uint32 semantic)
{
   ASSERT(info != NULL);
   ASSERT(semantic < ZNGI_SEM_NONE);
   VERIFY(reg < ZNGISCAN_MAX_REGS);
   for (uint32 c = 0; c < 4; c++) {
      if (mask & (1u << c)) {
         info->inSemantic[reg][c] = (uint8)semantic;
      }
   }
   if (semantic == ZNGI_SEM_SAMPLE) {
      info->sampleRate = 1;
   }
}


// Works on one flat table of four components per register and turns the vertex-style semantics
// into GENERIC. The result marks only registers that held GENERIC on entry, not converted ones:
// with POSITION in register 0, COLOR in 1 and GENERIC in 2 it is 0b100.
uint32
ZNGIScan_CompactSlots(uint8 *semantics, uint32 count, Bool vertex)
{
   ASSERT(semantics != NULL);
   VERIFY(count <= ZNGISCAN_MAX_REGS * 4);
   uint32 generic = 0;
   uint32 positionReg = ZNGISCAN_MAX_REGS;
   for (uint32 i = 0; i < count; i++) {
      uint32 reg = i / 4;
      switch (semantics[i]) {
      case ZNGI_SEM_POSITION:
         if (vertex) {
            semantics[i] = ZNGI_SEM_GENERIC;
            break;
         }
         ASSERT(positionReg == ZNGISCAN_MAX_REGS);
         if (positionReg == ZNGISCAN_MAX_REGS) {
            positionReg = reg;
         }
         // The loop's own increment then moves to the next register: from component 5, i becomes 7
         // and continues at 8. The rest of the position register is not converted here.
         i = reg * 4 + 3; /* on with the next register */
         break;
      case ZNGI_SEM_COLOR:
      case ZNGI_SEM_FOG:
      case ZNGI_SEM_NORMAL:
      case ZNGI_SEM_BLENDWEIGHT:
      case ZNGI_SEM_BLENDINDICES:
      case ZNGI_SEM_TANGENT:
      case ZNGI_SEM_BINORMAL:
      case ZNGI_SEM_TESSFACTOR:
      case ZNGI_SEM_DEPTH:
         semantics[i] = ZNGI_SEM_GENERIC;
         break;
      case ZNGI_SEM_GENERIC:
         generic |= 1u << reg;
         break;
      default:
         break;
      }
   }
   // The position takes its whole register, so a position declared with x and y alone gets z and w
   // as well.
   if (positionReg < ZNGISCAN_MAX_REGS) {
      for (uint32 c = 0; c < 4; c++) {
         uint8 *sem = &semantics[positionReg * 4 + c];
         ASSERT(*sem == ZNGI_SEM_POSITION || *sem == ZNGI_SEM_NONE);
         *sem = ZNGI_SEM_POSITION;
      }
   }
   // The caller's count has to cover each component in use; anything beyond it would miss the
   // conversion.
   for (uint32 i = count; i < ZNGISCAN_MAX_REGS * 4; i++) {
      ASSERT(semantics[i] == ZNGI_SEM_NONE);
   }
   return generic;
}


// Must run after ZNGIScan_Program has filled info. The guest's entries are merged before the
// compaction, which turns what is still plain into GENERIC and sets the final input count.
// signature may be NULL, which skips the merging and leaves outComponents zero.
void
ZNGIScan_ApplySignature(const ZNGIGuestSignature *signature, uint32 kind, ZNGIScanInfo *info,
                        uint32 outComponents[4])
{
   ASSERT(info != NULL);
   ASSERT(kind < ZNGI_NUM_KINDS);
   Bool hull = kind == ZNGI_KIND_HULL;

   /*
    * The input registers in use: the IN declarations and, in hull and
    * domain programs, the control points and patch constants that count as
    * inputs; then the guest's own entries below.
    */
   uint32 highest = (uint32)(info->maxIndex[ZNGI_FILE_IN] + 1);
   // maxIndex covers just the IN file, while inRegs also holds patch constants counted as inputs.
   // With a maximum of 1 and bit 4 set in inRegs, highest goes from 2 to 5.
   for (uint32 r = highest; r < ZNGISCAN_MAX_REGS; r++) {
      if (info->inRegs & (1u << r)) {
         highest = r + 1;
      }
   }
   if (kind != ZNGI_KIND_VERT && kind != ZNGI_KIND_DOMA && signature != NULL) {
      for (uint32 i = 0; i < signature->numInputs && signature->inputs != NULL; i++) {
         const SM4SignatureEntry *e = &signature->inputs[i];
         uint32 semantic;
         switch (e->semanticName) {
         case 0:
            // Plain values matter only for hull programs, whose components may still be undeclared
            // at this point.
            if (!hull) {
               continue;
            }
            semantic = ZNGI_SEM_GENERIC;
            break;
         case 1:
            semantic = ZNGI_SEM_POSITION;
            break;
         case 2:
            semantic = ZNGI_SEM_CLIP_DISTANCE;
            break;
         case 3:
            semantic = ZNGI_SEM_CULL_DISTANCE;
            break;
         default:
            continue;
         }
         if (e->registerIndex >= ZNGISCAN_MAX_REGS) {
            continue; /* a value without a register */
         }
         for (uint32 c = 0; c < 4; c++) {
            uint8 *sem = &info->inSemantic[e->registerIndex][c];
            // A semantic the program declared itself wins; the signature replaces only GENERIC
            // and, in hull programs, components without any.
            if ((e->mask & (1u << c)) &&
                (*sem == ZNGI_SEM_GENERIC || (hull && *sem == ZNGI_SEM_NONE))) {
               *sem = (uint8)semantic;
            }
         }
         if (e->registerIndex + 1 > highest) {
            highest = e->registerIndex + 1;
         }
      }
   }

   if (kind != ZNGI_KIND_DOMA) {
      VERIFY(highest <= ZNGISCAN_MAX_REGS);
      info->maxIndex[ZNGI_FILE_IN] = (int16)((int32)highest - 1);
      uint32 generic = ZNGIScan_CompactSlots(&info->inSemantic[0][0], highest * 4,
                                             kind == ZNGI_KIND_VERT);
      // Which inputs were GENERIC before the conversion is kept for pixel programs only.
      info->genericInRegs = kind == ZNGI_KIND_FRAG ? generic : 0;
   }

   // The bit test holds for no stream or a single one. Streams 0 and 2 give 0b101 & 0b100, which
   // is not zero, so the outputs of such a program keep their semantics.
   if (!hull && (info->gsStreams & (info->gsStreams - 1)) == 0) {
      int32 outRegs = info->maxIndex[ZNGI_FILE_OUT] + 1;
      if (outRegs > (int32)ZNGISCAN_MAX_REGS) {
         outRegs = ZNGISCAN_MAX_REGS;
      }
      ZNGIScan_CompactSlots(&info->outSemantic[0][0], (uint32)outRegs * 4, FALSE);
   }

   ASSERT(outComponents != NULL);
   if (outComponents != NULL) {
      memset(outComponents, 0, 4 * sizeof(uint32));
      if (hull && signature != NULL) {
         for (uint32 i = 0; i < signature->numOutputs && signature->outputs != NULL; i++) {
            const SM4SignatureEntry *e = &signature->outputs[i];
            VERIFY(e->registerIndex < ZNGISCAN_MAX_REGS);
            ASSERT(e->mask <= ZNGI_MASK_XYZW);
            for (uint32 c = 0; c < 4; c++) {
               if (e->mask & (1u << c)) {
                  // One bit per component, four to a register: the y of register 2 is bit 9.
                  // Registers below 32 keep the highest bit at 127.
                  SetBit128(outComponents, e->registerIndex * 4 + c);
               }
            }
         }
      }
   }

   // Done last, on the final semantics, and only for registers the program itself declared.
   ClearScalarTails(info->inSemantic, info->inRegs);
   ClearScalarTails(info->outSemantic, info->outRegs);
}
