/*
 * stateRef.cpp --
 *
 *    The state reference table of generated shaders (see
 *    public/stateRefTable.h).
 */
#include "public/stateRefTable.h"

#include "base/util.h"
#include "public/qelMemMgr.h"

#include <cstring>

namespace {

/* The stateDeps bits a stored reference adds. */
uint32
DepsOf(const StateRef &ref)
{
   // The range tests below lean on the numeric order of the ids and on the order of the tests
   // themselves: each later range takes only what the earlier ones left over.
   switch (ref.kind) {
   case STATEREF_DERIVED:
      if (ref.id == STATEREF_DERIVED_SCREEN_INV) {
         return STATEREF_DEP_VIEWPORT;
      }
      // Point scale carries the viewport height in its fourth component, so it needs the viewport
      // bit as well and must be picked out before the render-state range.
      if (ref.id == STATEREF_DERIVED_POINT_SCALE) {
         return STATEREF_DEP_VIEWPORT | STATEREF_DEP_RENDER_STATES;
      }
      if (ref.id <= STATEREF_DERIVED_AMBIENT ||
          (ref.id >= STATEREF_DERIVED_POINT_SIZE &&
           ref.id <= STATEREF_DERIVED_POINT_RENDERING)) {
         return STATEREF_DEP_RENDER_STATES;
      }
      if (ref.id <= STATEREF_DERIVED_MATERIAL_POWER) {
         return STATEREF_DEP_MATERIAL;
      }
      if (ref.id <= STATEREF_DERIVED_UCP_5) {
         return STATEREF_DEP_CLIP_PLANES;
      }
      NOT_REACHED();
   case STATEREF_COMBINER:
      if (ref.id <= STATEREF_COMBINER_CONSTANT) {
         return STATEREF_DEP_TEXTURE_STATES;
      }
      NOT_REACHED();
   case STATEREF_MATRIX:
      if (ref.id <= STATEREF_MATRIX_TEXTURE7) {
         return STATEREF_DEP_TRANSFORMS;
      }
      NOT_REACHED();
   case STATEREF_LIGHT:
      if (ref.index >= STATEREF_MAX_LIGHTS) {
         NOT_REACHED();
      }
      // The eye-space direction and position are multiplied by the view matrix, so a transform
      // change makes them stale too.
      if (ref.id <= STATEREF_LIGHT_EYEPOS) {
         return STATEREF_DEP_LIGHTS | STATEREF_DEP_TRANSFORMS;
      }
      if (ref.id <= STATEREF_LIGHT_SPOT_PARAMS) {
         return STATEREF_DEP_LIGHTS;
      }
      NOT_REACHED();
   default:
      NOT_REACHED();
   }
}

// For the guest constant kinds, id holds the register type and index the register number.
Bool
IsGuestConstRef(const StateRef &ref, uint32 type)
{
   return (ref.kind == STATEREF_VSCONST || ref.kind == STATEREF_PSCONST) &&
          ref.id == type;
}

}  // namespace


// Each minimum starts at the last index and each maximum at 0, so a minimum above its maximum
// means nothing has been used. A constDefs pointer already in the table is overwritten, not freed.
void
StateRef_InitTable(StateRefTable *table)
{
   ASSERT(table != NULL);
   memset(table, 0, sizeof *table);
   table->floatConstMin = STATEREF_NUM_FLOAT_CONSTS - 1;
   table->scratchMin = STATEREF_MAX_REFS - 1;
   table->intConstMin = STATEREF_NUM_INT_CONSTS - 1;
   table->boolConstMin = STATEREF_NUM_BOOL_CONSTS - 1;
}


// Returns the scratch slot of a reference, storing it only once. Here numRefs and nextScratch grow
// together, so an entry's index is also its slot; StateRef_Evaluate depends on that when it writes
// refs[i] to out[i].
uint32
StateRef_Add(StateRefTable *table, StateRef ref)
{
   ASSERT(table != NULL);
   ASSERT(table->numRefs <= STATEREF_MAX_REFS);
   for (uint32 i = 0; i < table->numRefs && i < STATEREF_MAX_REFS; i++) {
      // The comparison is bytewise, so fields a kind does not use must be filled the same way each
      // time or the reference takes a second slot.
      if (memcmp(&table->refs[i], &ref, sizeof ref) == 0) {
         return i;
      }
   }
   VERIFY(table->numRefs < STATEREF_MAX_REFS && table->nextScratch < STATEREF_MAX_REFS);
   uint32 deps = DepsOf(ref);
   uint32 slot = table->nextScratch;
   table->refs[table->numRefs] = ref;
   table->numRefs++;
   table->stateDeps |= deps;
   if (slot > table->scratchMax) {
      table->scratchMax = slot;
   }
   table->scratchMin = 0;
   table->nextScratch = slot + 1;
   return slot;
}


uint32
StateRef_UseFloatConst(StateRefTable *table, StateRef ref)
{
   StateRef_UseFloatConsts(table, ref, 1);
   return ref.index;
}


void
StateRef_UseFloatConsts(StateRefTable *table, StateRef first, uint32 count)
{
   ASSERT(table != NULL);
   ASSERT(IsGuestConstRef(first, STATEREF_CONST_FLOAT));
   ASSERT(count != 0);
   // Subtracting from the limit cannot wrap, because the first test has already bounded the index;
   // adding index and count could.
   VERIFY(first.index < STATEREF_NUM_FLOAT_CONSTS &&
          count <= STATEREF_NUM_FLOAT_CONSTS - first.index);
   // Index 10 with count 4 gives last 13, marking registers 10 to 13. A count of 0 at index 0
   // would wrap last to the largest uint32.
   uint32 last = first.index + count - 1;
   memset(&table->floatConstUsed[first.index], 1, count);
   if (first.index < table->floatConstMin) {
      table->floatConstMin = first.index;
   }
   if (last > table->floatConstMax) {
      table->floatConstMax = last;
   }
   table->stateDeps |= STATEREF_DEP_SHADER_CONSTS;
}


uint32
StateRef_UseIntConst(StateRefTable *table, StateRef ref)
{
   ASSERT(table != NULL);
   ASSERT(IsGuestConstRef(ref, STATEREF_CONST_INT));
   VERIFY(ref.index < STATEREF_NUM_INT_CONSTS);
   table->intConstUsed[ref.index] = 1;
   // Unlike the float range, this one starts at 0 whichever register is used: using only register
   // 3 gives 0 to 3.
   table->intConstMin = 0;
   if (ref.index > table->intConstMax) {
      table->intConstMax = ref.index;
   }
   table->stateDeps |= STATEREF_DEP_SHADER_CONSTS;
   return ref.index;
}


uint32
StateRef_UseBoolConst(StateRefTable *table, StateRef ref)
{
   ASSERT(table != NULL);
   ASSERT(IsGuestConstRef(ref, STATEREF_CONST_BOOL));
   VERIFY(ref.index < STATEREF_NUM_BOOL_CONSTS);
   table->boolConstUsed[ref.index] = 1;
   table->boolConstMin = 0;
   if (ref.index > table->boolConstMax) {
      table->boolConstMax = ref.index;
   }
   table->stateDeps |= STATEREF_DEP_SHADER_CONSTS;
   return ref.index;
}


// Definitions are appended in call order and a later one for the same register overrides the
// earlier. The array is allocated on first use, even if reg then turns out to be out of range and
// is ignored.
void
StateRef_AddConstDef(StateRefTable *table, uint32 reg, const float value[4])
{
   ASSERT(table != NULL);
   if (table->constDefs == NULL) {
      table->constDefs = (StateRefConstDef *)QELMM_SafeCalloc(
         QELMMPool_Shim3D, STATEREF_MAX_CONST_DEFS, sizeof(StateRefConstDef));
      table->numConstDefs = 0;
   }
   if (reg >= STATEREF_NUM_FLOAT_CONSTS) {
      return;
   }
   VERIFY(table->numConstDefs <= STATEREF_MAX_CONST_DEFS);
   if (table->numConstDefs == STATEREF_MAX_CONST_DEFS) {
      /*
       * Full: drop a definition that is overridden anyway. The register's
       * own earlier definition is one; without it, 256 entries over 256
       * registers must repeat some register, and its earlier entry goes.
       */
      StateRefConstDef *defs = table->constDefs;
      uint32 victim = STATEREF_MAX_CONST_DEFS;
      for (uint32 i = 0; i < STATEREF_MAX_CONST_DEFS && victim == STATEREF_MAX_CONST_DEFS; i++) {
         if (defs[i].reg == reg) {
            victim = i;
         }
      }
      for (uint32 i = 0; i < STATEREF_MAX_CONST_DEFS && victim == STATEREF_MAX_CONST_DEFS; i++) {
         for (uint32 j = i + 1; j < STATEREF_MAX_CONST_DEFS; j++) {
            if (defs[j].reg == defs[i].reg) {
               victim = i;
               break;
            }
         }
      }
      VERIFY(victim < STATEREF_MAX_CONST_DEFS);
      // Moving the tail down keeps the order that decides which definition wins. With 256 entries
      // and victim 40, the 215 entries after it shift by one and the new definition lands at index
      // 255.
      memmove(&defs[victim], &defs[victim + 1],
              (STATEREF_MAX_CONST_DEFS - 1 - victim) * sizeof *defs);
      table->numConstDefs--;
   }
   StateRefConstDef *def = &table->constDefs[table->numConstDefs++];
   def->reg = reg;
   memcpy(def->value, value, sizeof def->value);
}


// Hands the constDefs array over to dst, leaving one owner to free it. An array dst already held
// is not freed here. Copying a table onto itself must return early, or clearing src would lose the
// array.
void
StateRef_CopyTable(StateRefTable *src, StateRefTable *dst)
{
   ASSERT(src != NULL && dst != NULL);
   if (src == dst) {
      return;
   }
   memcpy(dst, src, sizeof *dst);
   src->constDefs = NULL;
}


// Frees only the definitions, not the table itself. Clearing the pointer makes a second call
// harmless and lets StateRef_AddConstDef allocate again, which also resets the count.
void
StateRef_FreeTable(StateRefTable *table)
{
   ASSERT(table != NULL);
   if (table->constDefs != NULL) {
      QELMM_Free(QELMMPool_Shim3D, table->constDefs);
      table->constDefs = NULL;
   }
}
