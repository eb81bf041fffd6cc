/*
 * zngi2spirvModuleStart.cpp --
 *
 *    The instructions every module starts with, before its program's
 *    first token: the generator and stage strings, the void and basic
 *    types, the two register-pair structs, the entry function's type, its
 *    OpFunction and first label. For a program without 64-bit types they
 *    depend on the stage alone, given a fresh context and module, so each
 *    thread keeps the words and ids of the first such start per stage and
 *    copies them into the later modules of that stage.
 */

#include "hostops/shim/zngi2spirvInt.h"

#include "base/util.h"

#include <cstring>

namespace {

/* Words the start of a module takes; a longer one is written each time. */
constexpr uint32 kMaxStartWords = 160;

struct ModuleStart {
   Bool kept;
   uint32 boundBefore; /* the fresh context's bound the ids were handed out from */
   uint32 boundAfter;
   uint32 voidTypeId;
   uint32 basicTypeIds[SPIRV_NUM_BASIC_KINDS];
   uint32 intPairType;
   uint32 uintPairType;
   uint32 entryFunctionType;
   uint16 sectionWords[SPIRV_NUM_SECTIONS];
   uint32 words[kMaxStartWords]; /* the sections' words, in section order */
};

thread_local ModuleStart tStarts[ZNGI_NUM_KINDS];

uint64
EntryFunctionTypeKey(uint32 voidTypeId)
{
   return (uint64)voidTypeId << 32;
}

/* Nothing written yet into the module, its context or the state's type ids. */
Bool
IsFresh(const ZNGI2SpirvState *st)
{
   const SpirvModule *m = &st->module;
   const SpirvShaderContext *ctx = st->context;
   if (SpirvShaderContext_HasIdRecords(ctx) || ctx->voidTypeId != 0 || m->blockOpen ||
       m->cursor != m->scratch || m->sectionStackDepth != 0 ||
       m->currentFunctionSection != SPIRV_SECTION_FUNCTION || st->intPairType != 0 ||
       st->uintPairType != 0) {
      return FALSE;
   }
   for (uint32 id : ctx->basicTypeIds) {
      if (id != 0) {
         return FALSE;
      }
   }
   for (const SpirvDynBuf &section : m->sections) {
      if (SpirvDynBuf_GetSize(&section) != 0) {
         return FALSE;
      }
   }
   return TRUE;
}

/* Records what write() left in a fresh module; FALSE when it does not fit. */
Bool
Keep(const ZNGI2SpirvState *st, uint32 boundBefore, ModuleStart *start)
{
   const SpirvShaderContext *ctx = st->context;
   uint32 n = 0;
   for (uint32 s = 0; s < SPIRV_NUM_SECTIONS; s++) {
      const SpirvDynBuf *section = &st->module.sections[s];
      size_t bytes = SpirvDynBuf_GetSize(section);
      if (bytes / 4 > kMaxStartWords - n) {
         return FALSE;
      }
      memcpy(&start->words[n], SpirvDynBuf_Get(section), bytes);
      start->sectionWords[s] = (uint16)(bytes / 4);
      n += (uint32)(bytes / 4);
   }
   start->boundBefore = boundBefore;
   start->boundAfter = ctx->bound;
   start->voidTypeId = ctx->voidTypeId;
   memcpy(start->basicTypeIds, ctx->basicTypeIds, sizeof start->basicTypeIds);
   start->intPairType = st->intPairType;
   start->uintPairType = st->uintPairType;
   start->entryFunctionType = st->functionTypes.Find(EntryFunctionTypeKey(ctx->voidTypeId));
   VERIFY(start->entryFunctionType != 0 && st->module.blockOpen);
   return TRUE;
}

/* Writes a kept start into a fresh module, as write() would have. */
void
Copy(ZNGI2SpirvState *st, const ModuleStart *start)
{
   SpirvShaderContext *ctx = st->context;
   const uint32 *words = start->words;
   for (uint32 s = 0; s < SPIRV_NUM_SECTIONS; s++) {
      uint32 n = start->sectionWords[s];
      if (n != 0) {
         memcpy(SpirvEmit_ReserveWords(&st->module, s, n), words, n * sizeof *words);
         words += n;
      }
   }
   ctx->bound = start->boundAfter;
   ctx->voidTypeId = start->voidTypeId;
   memcpy(ctx->basicTypeIds, start->basicTypeIds, sizeof ctx->basicTypeIds);
   st->intPairType = start->intPairType;
   st->uintPairType = start->uintPairType;
   st->functionTypes.Insert(EntryFunctionTypeKey(start->voidTypeId), start->entryFunctionType);
   st->module.blockOpen = TRUE;
}

}  // namespace


void
ZNGI2Spirv_StartModule(ZNGI2SpirvState *st,
                       void (*write)(ZNGI2SpirvState *st))
{
   VERIFY(st->stage < ZNGI_NUM_KINDS);
   if (st->usesDoubles || !IsFresh(st)) {
      write(st);
      return;
   }
   ModuleStart *start = &tStarts[st->stage];
   uint32 bound = st->context->bound;
   if (start->kept && start->boundBefore == bound) {
      Copy(st, start);
      return;
   }
   write(st);
   start->kept = Keep(st, bound, start);
}
