/*
 * spirvEmit.cpp --
 *
 *    The module builder: sections, instruction composition, blocks and
 *    structured control flow. Declarations are in spirvEmitTypes.cpp.
 */

#include "hostops/shim/spirvEmit.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelMemMgr.h"

#include "spirv/unified1/spirv.hpp"

#include <cstddef>
#include <cstring>

// Builds a SPIR-V module as separate word buffers, one per section, and joins them in section
// order at the end. Init fills an empty module from the thread's kept buffers or the block cache;
// Finish copies the sections out and Destroy returns the buffers. Instructions are written in
// place when their length is known, or composed word by word in the module's scratch and appended
// when closed. Structured control flow keeps a stack of frames holding the labels still to be
// emitted, and the module's blockOpen flag tells whether the current block still needs a
// terminator.
#define SPIRV_EMIT_POOL QELMMPool_Shim3DEmit

namespace {

// Starting sizes in bytes, indexed by section; together they come to 32 KiB. Each must stay
// nonzero: a reserve is what makes SpirvDynBuf_Init take a block of the thread's cache, and
// SpirvEmit_Destroy keeps a set only when all its buffers are such blocks.
constexpr size_t kSectionReserve[SPIRV_NUM_SECTIONS] = {
   1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
   1024, 1024, 1024, 1024, 8192, 1024, 8192, 1024, 1024,
};
constexpr size_t kFrameReserve = 256;

/*
 * A module's buffers are kept for the thread's next module: one set of
 * emptied section and control-frame buffers, so that a translation
 * neither searches the block cache nor allocates for its sections. Sets
 * that grew past kSpareBytes, or hold pool memory, are released. The address
 * sanitizer build frees every buffer, so that it sees each use after a
 * free.
 */
#if RJ_ADDRESS_SANITIZER
constexpr bool kKeepSpare = false;
#else
constexpr bool kKeepSpare = true;
#endif
// Bound on the summed allocated sizes of a kept set, not on the bytes in use, so one very large
// shader does not pin its memory to the thread.
constexpr size_t kSpareBytes = (size_t)1 << 20;

// One set of emptied buffers per thread, handed from a destroyed module to the next one
// initialised. The descriptors count only while `full` is set: after SpirvEmit_Init takes the set
// they still hold the old pointers, which then belong to the module.
struct SpareBuffers {
   SpirvDynBuf sections[SPIRV_NUM_SECTIONS];
   SpirvDynBuf controlFrames;
   bool full = false;

   // Runs when the thread ends, possibly after the thread's block cache has been destroyed, so the
   // blocks go straight to free().
   ~SpareBuffers()
   {
      if (full) {
         for (SpirvDynBuf &b : sections) {
            SpirvDynBuf_DestroyUncached(&b);
         }
         SpirvDynBuf_DestroyUncached(&controlFrames);
      }
   }
};

thread_local SpareBuffers tlsSpare;

/* Process-wide: the truncation is reported once. */
Bool gWarnedLongInstruction;

// Bounds-checked access to a section's buffer. SPIRV_SECTION_FUNCTION names whichever function
// section is current, because SpirvEmit_PushSection swaps the buffers rather than the index.
inline SpirvDynBuf *
Section(SpirvModule *module,
        uint32 section)
{
   VERIFY(section < SPIRV_NUM_SECTIONS);
   return &module->sections[section];
}

// The cursor doubles as the state flag: it rests at the start of the scratch while no instruction
// is being composed.
inline Bool
InstructionOpen(const SpirvModule *module)
{
   return module->cursor != module->scratch;
}

// The stack has no separate depth counter; its depth is the used size divided by the frame size.
uint32
FrameCount(const SpirvModule *module)
{
   return (uint32)(SpirvDynBuf_GetSize(&module->controlFrames) / sizeof(SpirvEmitControlFrame));
}

// The pointer goes stale when PushFrame grows the buffer, so no frame pointer may be held across a
// push.
SpirvEmitControlFrame *
Frame(SpirvModule *module,
      uint32 index)
{
   ASSERT(index < FrameCount(module));
   return (SpirvEmitControlFrame *)SpirvDynBuf_Get(&module->controlFrames) + index;
}

// Ends the process when the stack is empty or the top frame is of another kind, which catches an
// unbalanced close, such as an EndIf inside a switch that is still open.
SpirvEmitControlFrame *
InnermostFrame(SpirvModule *module,
               uint32 kind)
{
   uint32 n = FrameCount(module);
   VERIFY(n != 0);
   SpirvEmitControlFrame *f = Frame(module, n - 1);
   ASSERT(f->kind == kind);
   VERIFY(f->kind == kind);
   return f;
}

/* The innermost frame of one of two kinds, searched from the inside out. */
SpirvEmitControlFrame *
SearchFrame(SpirvModule *module,
            uint32 kind,
            uint32 otherKind)
{
   for (uint32 i = FrameCount(module); i > 0; i--) {
      SpirvEmitControlFrame *f = Frame(module, i - 1);
      if (f->kind == kind || f->kind == otherKind) {
         return f;
      }
   }
   // Callers must be inside a construct of the wanted kind; a break or continue outside one ends
   // up here.
   NOT_REACHED();
}

// Pushes a zeroed frame. Zero matters to the callers: a label of 0 means "none", and the flags
// start as FALSE.
SpirvEmitControlFrame *
PushFrame(SpirvModule *module,
          uint32 kind)
{
   static const SpirvEmitControlFrame kTemplate = {};
   SpirvDynBuf_SafeAppend(&module->controlFrames, &kTemplate, sizeof kTemplate);
   SpirvEmitControlFrame *f = Frame(module, FrameCount(module) - 1);
   f->kind = kind;
   return f;
}

// Only shrinks the used size. Whatever the frame owns, namely the case list of a switch, must be
// destroyed before the pop.
void
PopFrame(SpirvModule *module)
{
   uint32 n = FrameCount(module);
   VERIFY(n != 0);
   module->controlFrames.size -= sizeof(SpirvEmitControlFrame);
}

/* Writes a one-operand instruction into the current function section. */
void
FunctionInstruction1(SpirvModule *module,
                     uint32 opcode,
                     uint32 a)
{
   // Id 0 is never valid in SPIR-V.
   ASSERT(a != 0);
   uint32 *ops = SpirvEmit_WriteInstruction(module, SPIRV_SECTION_FUNCTION, opcode, 1);
   ops[0] = a;
}

/* Opens a fresh block when the code so far ended in a terminator. */
void
EnsureBlock(SpirvModule *module)
{
   if (!module->blockOpen) {
      SpirvEmit_Label(module, SpirvEmit_NewId(module));
   }
}

/*
 * Opens a gap in the current function section at a word position and
 * writes an instruction into it.
 */
void
DynBufInsertGap(SpirvModule *module,
                uint32 wordPosition,
                const uint32 *words,
                uint32 count)
{
   // `words` must lie outside this section, since opening the gap may move the section's data.
   // Positions after the gap shift up by `count` words; positions at or before it stay valid.
   SpirvDynBuf *body = Section(module, SPIRV_SECTION_FUNCTION);
   size_t offset = (size_t)wordPosition * 4;
   ASSERT(offset <= SpirvDynBuf_GetSize(body));
   VERIFY(offset <= SpirvDynBuf_GetSize(body));
   if (!SpirvDynBuf_InsertGap(body, offset, (size_t)count * 4)) {
      Panic("spirvEmit%s: out of memory.\n", "DynBufInsertGap");
   }
   memcpy((uint8 *)SpirvDynBuf_Get(body) + offset, words, (size_t)count * 4);
}

} // namespace


/*
 * Life cycle.
 */

void
SpirvEmit_Init(SpirvModule *module,        // OUT
               SpirvShaderContext *context)
{
   ASSERT(module != NULL);
   ASSERT(context != NULL);
   // The scratch is left uninitialised; its words are written before they are read.
   memset(module, 0, offsetof(SpirvModule, scratch));
   module->context = context;
   SpareBuffers &spare = tlsSpare;
   if (spare.full) {
      /* Emptied when they were kept. */
      memcpy(module->sections, spare.sections, sizeof module->sections);
      module->controlFrames = spare.controlFrames;
      // Ownership has passed to the module. A second module initialised on the thread before this
      // one is destroyed takes the other branch.
      spare.full = false;
   } else {
      for (uint32 s = 0; s < SPIRV_NUM_SECTIONS; s++) {
         SpirvDynBuf_Init(&module->sections[s], SPIRV_EMIT_POOL, kSectionReserve[s]);
      }
      SpirvDynBuf_Init(&module->controlFrames, SPIRV_EMIT_POOL, kFrameReserve);
   }
   module->currentFunctionSection = SPIRV_SECTION_FUNCTION;
   module->cursor = module->scratch;
   // A context without id records gets its entry function id here; with records, this step is left
   // out.
   if (!SpirvShaderContext_HasIdRecords(context)) {
      context->entryFunctionId = SpirvShaderContext_NewId(context);
   }
}


// Releases the buffers but not the context, which the module only refers to. It may be called in
// the middle of a construct: case lists of unclosed switches and buffers saved by unpopped
// sections are freed first, as neither is part of the section array.
void
SpirvEmit_Destroy(SpirvModule *module)
{
   module->context = NULL;
   for (uint32 i = 0; i < FrameCount(module); i++) {
      SpirvEmitControlFrame *f = Frame(module, i);
      if (f->kind == SPIRV_CONTROL_SWITCH) {
         SpirvDynBuf_Destroy(&f->sw.cases);
      }
   }
   for (uint32 i = 0; i < module->sectionStackDepth; i++) {
      SpirvDynBuf_Destroy(&module->sectionStack[i].buffer);
   }
   module->sectionStackDepth = 0;

   SpareBuffers &spare = tlsSpare;
   /* Only a set of the cache's blocks: pool memory is released with its module. */
   size_t bytes = module->controlFrames.allocated;
   // A module destroyed while a section is still pushed has an empty, uncached buffer in that
   // section's slot, so its set is not kept.
   bool cached = module->controlFrames.cached;
   for (uint32 s = 0; s < SPIRV_NUM_SECTIONS; s++) {
      bytes += module->sections[s].allocated;
      cached = cached && module->sections[s].cached;
   }
   if (kKeepSpare && !spare.full && cached && bytes <= kSpareBytes) {
      for (uint32 s = 0; s < SPIRV_NUM_SECTIONS; s++) {
         spare.sections[s] = module->sections[s];
         // Only the used size is reset; the allocation, grown or not, is what the next module
         // reuses.
         spare.sections[s].size = 0;
      }
      spare.controlFrames = module->controlFrames;
      spare.controlFrames.size = 0;
      spare.full = true;
      // The set now owns the blocks. Clearing the descriptors keeps a repeated destroy from
      // freeing them.
      memset(module->sections, 0, sizeof module->sections);
      memset(&module->controlFrames, 0, sizeof module->controlFrames);
      return;
   }
   SpirvDynBuf_Destroy(&module->controlFrames);
   for (uint32 s = 0; s < SPIRV_NUM_SECTIONS; s++) {
      SpirvDynBuf_Destroy(&module->sections[s]);
   }
}


// Writes the five header words: magic, version, generator, id bound and schema. The bound stays 0
// until SpirvEmit_Finish, since ids are still being handed out. The header section must be empty.
void
SpirvEmit_Header(SpirvModule *module,
                 uint32 version,
                 uint32 generator)
{
   SpirvDynBuf *header = Section(module, SPIRV_SECTION_HEADER);
   ASSERT(SpirvDynBuf_GetSize(header) == 0);
   const uint32 words[5] = {SPIRV_MAGIC, version, generator, 0, 0};
   SpirvDynBuf_SafeAppend(header, words, sizeof words);
}


// Returns the sections as one contiguous allocation and leaves the module's buffers in place.
// Pushed sections must have been popped: until then the function slot holds the auxiliary code,
// and the outer code sits on the section stack, where this loop does not look.
SpirvWords
SpirvEmit_Finish(SpirvModule *module,
                 Bool leaveOutPrivate)
{
   SpirvDynBuf *header = Section(module, SPIRV_SECTION_HEADER);
   VERIFY(SpirvDynBuf_GetSize(header) >= 5 * sizeof(uint32));
   ((uint32 *)SpirvDynBuf_Get(header))[3] = module->context->bound;

   // The size pass and the copy pass must skip the same section, or the copy would not match the
   // allocation.
   size_t total = 0;
   for (uint32 s = 0; s < SPIRV_NUM_SECTIONS; s++) {
      if (leaveOutPrivate && s == SPIRV_SECTION_PRIVATE_IMPORT) {
         continue;
      }
      total += SpirvDynBuf_GetSize(&module->sections[s]);
   }
   VERIFY(total % 4 == 0 && total / 4 <= UINT32_MAX);

   /* The caller frees the words with free(). */
   uint8 *words = (uint8 *)UtilSafeMalloc(total);
   size_t at = 0;
   for (uint32 s = 0; s < SPIRV_NUM_SECTIONS; s++) {
      if (leaveOutPrivate && s == SPIRV_SECTION_PRIVATE_IMPORT) {
         continue;
      }
      size_t n = SpirvDynBuf_GetSize(&module->sections[s]);
      if (n != 0) {
         memcpy(words + at, SpirvDynBuf_Get(&module->sections[s]), n);
      }
      at += n;
   }
   ASSERT(at == total);
   return SpirvWords{(uint32)(total / 4), (uint32 *)words};
}


/*
 * Instruction composition.
 */

void
SpirvEmit_BeginInstruction(SpirvModule *module,
                           uint32 opcode)
{
   ASSERT(!InstructionOpen(module));
   // Word 0 holds the bare opcode until SpirvEmit_EndInstruction knows the length.
   module->scratch[0] = opcode;
   module->cursor = module->scratch + 1;
}


// Appends one operand to the open instruction. Once the scratch is full, further words are dropped
// and the instruction is closed at the maximum length.
void
SpirvEmit_AppendWord(SpirvModule *module,
                     uint32 word)
{
   ASSERT(InstructionOpen(module));
   VERIFY(module->cursor > module->scratch);
   if (module->cursor - module->scratch >= (ptrdiff_t)SPIRV_MAX_INSTRUCTION_WORDS) {
      if (!gWarnedLongInstruction) {
         gWarnedLongInstruction = TRUE;
         Warning("SPIR-V instruction is too long.  Truncating it.\n");
      }
      return;
   }
   *module->cursor++ = word;
}


void
SpirvEmit_AppendString(SpirvModule *module,
                       const char *text,
                       size_t length)
{
   ASSERT(InstructionOpen(module));
   // Room for the text and its terminator, rounded up to whole words: 3 bytes take (3 + 4) / 4 = 1
   // word, 4 bytes take 2, and an empty string takes 1.
   size_t words = (length + 1 + 3) / 4;
   size_t used = module->cursor - module->scratch;
   /* A string never runs past the scratch: it would be cut unterminated. */
   VERIFY(used <= SPIRV_MAX_INSTRUCTION_WORDS && words <= SPIRV_MAX_INSTRUCTION_WORDS - used);
   // Clearing the last word before the copy makes the padding after the terminator zero; doing it
   // afterwards would wipe the string's last characters.
   module->cursor[words - 1] = 0;
   memcpy(module->cursor, text, length);
   ((uint8 *)module->cursor)[length] = 0;
   module->cursor += words;
}


void
SpirvEmit_AppendCString(SpirvModule *module,
                        const char *text)
{
   SpirvEmit_AppendString(module, text, strlen(text));
}


// Completes word 0 with the length in the high half and the opcode in the low half, then copies
// the scratch to the section. Resetting the cursor marks the instruction as closed. Result types
// are not recorded on this path.
void
SpirvEmit_EndInstruction(SpirvModule *module,
                         uint32 section)
{
   ptrdiff_t count = module->cursor - module->scratch;
   ASSERT(count >= 1 && count <= (ptrdiff_t)SPIRV_MAX_INSTRUCTION_WORDS);
   VERIFY(count >= 1 && count <= (ptrdiff_t)SPIRV_MAX_INSTRUCTION_WORDS);
   uint32 opcode = module->scratch[0];
   ASSERT(opcode != 0 && opcode < 65536);
   module->scratch[0] = ((uint32)count << 16) | (opcode & 0xFFFF);
   SpirvDynBuf_SafeAppend(Section(module, section), module->scratch, (size_t)count * 4);
   module->cursor = module->scratch;
}


// Writes the first word straight into the section and returns the operand slots, which are
// uninitialised: the caller must fill all of them before anything else is written to the section.
// For OpLabel (248) with one operand, the first word is (2 << 16) | 248 = 0x000200F8.
uint32 *
SpirvEmit_WriteInstruction(SpirvModule *module,
                           uint32 section,
                           uint32 opcode,
                           uint32 operandCount)
{
   ASSERT(opcode != 0 && opcode < 65536);
   // The word count includes the first word and must fit in 16 bits, so 65534 operands are the
   // most.
   VERIFY(operandCount < 65535);
   uint32 *words = SpirvEmit_ReserveWords(module, section, operandCount + 1);
   words[0] = ((operandCount + 1) << 16) | opcode;
   return words + 1;
}


// Extends the section and returns a pointer to the new words. A later write to the same section
// may move its data and leave the pointer stale.
uint32 *
SpirvEmit_ReserveWords(SpirvModule *module,
                       uint32 section,
                       uint32 wordCount)
{
   SpirvDynBuf *buf = Section(module, section);
   ASSERT(SpirvDynBuf_GetSize(buf) % 4 == 0);
   size_t at = SpirvDynBuf_GetSize(buf);
   // Running out of memory ends the process here, so callers need no check for NULL.
   VERIFY(SpirvDynBuf_Resize(buf, at + (size_t)wordCount * 4));
   return (uint32 *)((uint8 *)SpirvDynBuf_Get(buf) + at);
}


// In this and the longer forms, `a` and `b` are the result type and result id when the opcode has
// a result type. Otherwise they are plain operands, and SpirvEmit_NoteResultType ignores them.
void
SpirvEmit_Instruction2(SpirvModule *module,
                       uint32 section,
                       uint32 opcode,
                       uint32 a,
                       uint32 b)
{
   uint32 *ops = SpirvEmit_WriteInstruction(module, section, opcode, 2);
   ops[0] = a;
   ops[1] = b;
   SpirvEmit_NoteResultType(module->context, opcode, a, b);
}


void
SpirvEmit_Instruction3(SpirvModule *module,
                       uint32 section,
                       uint32 opcode,
                       uint32 a,
                       uint32 b,
                       uint32 c)
{
   uint32 *ops = SpirvEmit_WriteInstruction(module, section, opcode, 3);
   ops[0] = a;
   ops[1] = b;
   ops[2] = c;
   SpirvEmit_NoteResultType(module->context, opcode, a, b);
}


void
SpirvEmit_Instruction4(SpirvModule *module,
                       uint32 section,
                       uint32 opcode,
                       uint32 a,
                       uint32 b,
                       uint32 c,
                       uint32 d)
{
   uint32 *ops = SpirvEmit_WriteInstruction(module, section, opcode, 4);
   ops[0] = a;
   ops[1] = b;
   ops[2] = c;
   ops[3] = d;
   SpirvEmit_NoteResultType(module->context, opcode, a, b);
}


// Records the type of a new result id so that later code can look it up. It does nothing when the
// context keeps no records or the opcode has no result type. Code that calls
// SpirvEmit_WriteInstruction directly gets no record unless it calls this itself.
void
SpirvEmit_NoteResultType(SpirvShaderContext *context,
                         uint32 opcode,
                         uint32 resultType,
                         uint32 resultId)
{
   if (!SpirvShaderContext_HasIdRecords(context) ||
       !SpirvShaderContext_HasResultType(context, opcode)) {
      return;
   }
   ASSERT(resultType != 0 && resultId != 0);
   uint32 kind = SpirvShaderContext_GetIdKind(context, resultType);
   VERIFY(kind <= SPIRV_KIND_LAST_TYPE);
   // An id that is already defined keeps its existing record.
   if (!SpirvShaderContext_IsIdDefined(context, resultId)) {
      SpirvIdInfo *r = SpirvShaderContext_GetOrCreateIdInfo(context, resultId, SPIRV_KIND_VALUE);
      ((SpirvValueInfo *)r->info)->resultTypeId = resultType;
   }
}


/*
 * Blocks and branches.
 */

void
SpirvEmit_Label(SpirvModule *module,
                uint32 label)
{
   // The previous block must have ended in a terminator; falling from one block into the next is
   // not allowed in SPIR-V.
   ASSERT(!module->blockOpen);
   FunctionInstruction1(module, spv::OpLabel, label);
   module->blockOpen = TRUE;
}


void
SpirvEmit_Branch(SpirvModule *module,
                 uint32 target)
{
   ASSERT(module->blockOpen);
   FunctionInstruction1(module, spv::OpBranch, target);
   module->blockOpen = FALSE;
}


void
SpirvEmit_BranchConditional(SpirvModule *module,
                            uint32 condition,
                            uint32 trueLabel,
                            uint32 falseLabel)
{
   ASSERT(module->blockOpen);
   ASSERT(condition != 0 && trueLabel != 0 && falseLabel != 0);
   uint32 *ops = SpirvEmit_WriteInstruction(module, SPIRV_SECTION_FUNCTION,
                                            spv::OpBranchConditional, 3);
   ops[0] = condition;
   ops[1] = trueLabel;
   ops[2] = falseLabel;
   module->blockOpen = FALSE;
}


// Ends the block with an opcode that takes no operands, such as OpReturn or OpKill. Code that
// follows needs a new label first.
void
SpirvEmit_Terminator(SpirvModule *module,
                     uint32 opcode)
{
   ASSERT(module->blockOpen);
   SpirvEmit_WriteInstruction(module, SPIRV_SECTION_FUNCTION, opcode, 0);
   module->blockOpen = FALSE;
}


/*
 * Auxiliary function sections. The buffers are moved, never copied.
 */

void
SpirvEmit_PushSection(SpirvModule *module,
                      uint32 section)
{
   ASSERT(section == SPIRV_SECTION_AUX_FUNCTION_1 || section == SPIRV_SECTION_AUX_FUNCTION_2);
   ASSERT(module->currentFunctionSection == SPIRV_SECTION_FUNCTION ||
          module->currentFunctionSection == SPIRV_SECTION_AUX_FUNCTION_1);
   ASSERT(module->sectionStackDepth < SPIRV_SECTION_STACK_DEPTH);
   VERIFY(section == SPIRV_SECTION_AUX_FUNCTION_1 || section == SPIRV_SECTION_AUX_FUNCTION_2);
   VERIFY(module->sectionStackDepth < SPIRV_SECTION_STACK_DEPTH);
   /* Sections nest upwards: pushing the current (or an outer) section again
    * would put an empty buffer over code that is still being written. */
   VERIFY(section > module->currentFunctionSection);

   // The current buffer and block state go on the stack, and the auxiliary buffer takes the
   // function slot, so every writer of SPIRV_SECTION_FUNCTION now writes auxiliary code. A section
   // pushed again later continues after the code it already holds. Control frames are not saved,
   // so constructs opened after the push must be closed before the pop.
   SpirvEmitSavedSection *saved = &module->sectionStack[module->sectionStackDepth++];
   saved->buffer = module->sections[SPIRV_SECTION_FUNCTION];
   saved->section = module->currentFunctionSection;
   saved->blockOpen = module->blockOpen;
   module->sections[SPIRV_SECTION_FUNCTION] = module->sections[section];
   memset(&module->sections[section], 0, sizeof module->sections[section]);
   // The cleared slot must not own the moved data, but it still has to name a valid pool.
   module->sections[section].pool = SPIRV_EMIT_POOL;
   module->currentFunctionSection = section;
   module->blockOpen = FALSE;
}


void
SpirvEmit_PopSection(SpirvModule *module)
{
   uint32 current = module->currentFunctionSection;
   ASSERT(current == SPIRV_SECTION_AUX_FUNCTION_1 || current == SPIRV_SECTION_AUX_FUNCTION_2);
   ASSERT(module->sectionStackDepth != 0);
   VERIFY(current == SPIRV_SECTION_AUX_FUNCTION_1 || current == SPIRV_SECTION_AUX_FUNCTION_2);
   VERIFY(module->sectionStackDepth != 0);

   SpirvEmitSavedSection *saved = &module->sectionStack[--module->sectionStackDepth];
   ASSERT(saved->section == SPIRV_SECTION_FUNCTION ||
          saved->section == SPIRV_SECTION_AUX_FUNCTION_1);
   // The auxiliary buffer has to return to its own slot before the saved one overwrites the
   // function slot.
   module->sections[current] = module->sections[SPIRV_SECTION_FUNCTION];
   module->sections[SPIRV_SECTION_FUNCTION] = saved->buffer;
   module->currentFunctionSection = saved->section;
   module->blockOpen = saved->blockOpen;
   // The buffer is owned by the function slot again; the stack entry must not keep a second
   // reference to it.
   memset(&saved->buffer, 0, sizeof saved->buffer);
}


/*
 * Structured control flow.
 */

void
SpirvEmit_If(SpirvModule *module,
             uint32 condition,
             Bool hasElse)
{
   ASSERT(condition != 0);
   uint32 merge = SpirvEmit_NewId(module);
   // SPIR-V requires the merge instruction directly before the branch that ends the block, so
   // nothing may be written to the function section between here and the conditional branch.
   SpirvEmit_Instruction2(module, SPIRV_SECTION_FUNCTION, spv::OpSelectionMerge, merge,
                          spv::SelectionControlMaskNone);
   uint32 trueLabel = SpirvEmit_NewId(module);
   // Without an else part the label stays 0, and the false edge goes straight to the merge block.
   uint32 elseLabel = hasElse ? SpirvEmit_NewId(module) : 0;

   SpirvEmitControlFrame *f = PushFrame(module, SPIRV_CONTROL_SELECTION);
   f->selection.mergeLabel = merge;
   f->selection.elseLabel = elseLabel;

   SpirvEmit_BranchConditional(module, condition, trueLabel, hasElse ? elseLabel : merge);
   SpirvEmit_Label(module, trueLabel);
}


// Closes the then-part and opens the else-part. It is valid only for an if opened with hasElse,
// and only once.
void
SpirvEmit_Else(SpirvModule *module)
{
   SpirvEmitControlFrame *f = InnermostFrame(module, SPIRV_CONTROL_SELECTION);
   ASSERT(f->selection.elseLabel != 0 && !f->selection.elseEmitted);
   VERIFY(f->selection.elseLabel != 0);
   /* A then-part that ended in a return or kill has no block left to close. */
   if (module->blockOpen) {
      SpirvEmit_Branch(module, f->selection.mergeLabel);
   }
   SpirvEmit_Label(module, f->selection.elseLabel);
   f->selection.elseEmitted = TRUE;
}


void
SpirvEmit_EndIf(SpirvModule *module)
{
   SpirvEmitControlFrame *f = InnermostFrame(module, SPIRV_CONTROL_SELECTION);
   // The conditional branch already names the else label, so an else-part that was announced but
   // never started still gets a block, which just branches to the merge.
   if (f->selection.elseLabel != 0 && !f->selection.elseEmitted) {
      SpirvEmit_Else(module);
   }
   if (module->blockOpen) {
      SpirvEmit_Branch(module, f->selection.mergeLabel);
   }
   SpirvEmit_Label(module, f->selection.mergeLabel);
   PopFrame(module);
}


void
SpirvEmit_Loop(SpirvModule *module)
{
   SpirvEmitControlFrame *f = PushFrame(module, SPIRV_CONTROL_LOOP);
   uint32 header = SpirvEmit_NewId(module);
   uint32 cont = SpirvEmit_NewId(module);
   uint32 merge = SpirvEmit_NewId(module);
   f->loop.headerLabel = header;
   f->loop.continueLabel = cont;
   f->loop.mergeLabel = merge;

   // The header needs a block of its own: the back edge branches to it, and it holds nothing but
   // the merge instruction and the branch to the body.
   SpirvEmit_Branch(module, header);
   SpirvEmit_Label(module, header);
   SpirvEmit_Instruction3(module, SPIRV_SECTION_FUNCTION, spv::OpLoopMerge, merge, cont,
                          spv::LoopControlMaskNone);
   uint32 body = SpirvEmit_NewId(module);
   SpirvEmit_Branch(module, body);
   SpirvEmit_Label(module, body);
}


// Branches to the merge block of the nearest enclosing loop or switch, passing over ifs: in an if
// within a switch within a loop, it leaves the switch.
void
SpirvEmit_Break(SpirvModule *module)
{
   uint32 n = FrameCount(module);
   VERIFY(n != 0);
   SpirvEmitControlFrame *f = Frame(module, n - 1);
   if (f->kind == SPIRV_CONTROL_LOOP) {
      // Set only when the loop itself is the innermost frame. For a break inside an if, the code
      // after that if can still be reached and must go on to the continue target.
      f->loop.brokenOutDirectly = TRUE;
   } else {
      f = SearchFrame(module, SPIRV_CONTROL_LOOP, SPIRV_CONTROL_SWITCH);
   }

   EnsureBlock(module);
   SpirvEmit_Branch(module, f->kind == SPIRV_CONTROL_LOOP ? f->loop.mergeLabel : f->sw.mergeLabel);
   /* What follows a break is unreachable; it still needs a block. */
   SpirvEmit_Label(module, SpirvEmit_NewId(module));
}


void
SpirvEmit_Continue(SpirvModule *module)
{
   // Asking for the loop kind twice makes the search pass over switches as well as ifs.
   SpirvEmitControlFrame *f = SearchFrame(module, SPIRV_CONTROL_LOOP, SPIRV_CONTROL_LOOP);
   EnsureBlock(module);
   SpirvEmit_Branch(module, f->loop.continueLabel);
   /*
    * What follows a continue is unreachable: outside the loop construct,
    * its block must not branch to the continue target.
    */
   SpirvEmit_LeaveLoopBody(module);
   SpirvEmit_Label(module, SpirvEmit_NewId(module));
}


// Marks the rest of the body as unreachable when the loop is the innermost frame; otherwise it
// does nothing. SpirvEmit_EndLoop then sends the last open block to the merge label.
void
SpirvEmit_LeaveLoopBody(SpirvModule *module)
{
   uint32 n = FrameCount(module);
   if (n != 0 && Frame(module, n - 1)->kind == SPIRV_CONTROL_LOOP) {
      Frame(module, n - 1)->loop.brokenOutDirectly = TRUE;
   }
}


void
SpirvEmit_EndLoop(SpirvModule *module)
{
   SpirvEmitControlFrame *f = SearchFrame(module, SPIRV_CONTROL_LOOP, SPIRV_CONTROL_LOOP);
   ASSERT(f == Frame(module, FrameCount(module) - 1));
   VERIFY(f == Frame(module, FrameCount(module) - 1));
   uint32 header = f->loop.headerLabel;
   uint32 cont = f->loop.continueLabel;
   uint32 merge = f->loop.mergeLabel;

   if (module->blockOpen) {
      SpirvEmit_Branch(module, f->loop.brokenOutDirectly ? merge : cont);
   }
   // The continue block is emitted even if nothing branches to it, because OpLoopMerge names it.
   // It holds only the back edge. The merge block is left open for the code after the loop.
   SpirvEmit_Label(module, cont);
   SpirvEmit_Branch(module, header);
   SpirvEmit_Label(module, merge);
   PopFrame(module);
}


// Opens a switch whose cases are not known yet. The position right after the merge instruction is
// remembered, and cases are collected in the frame until SpirvEmit_EndSwitch can write the
// OpSwitch there.
void
SpirvEmit_Switch(SpirvModule *module,
                 uint32 selector)
{
   ASSERT(selector != 0);
   ASSERT(module->blockOpen);
   uint32 merge = SpirvEmit_NewId(module);
   SpirvEmit_Instruction2(module, SPIRV_SECTION_FUNCTION, spv::OpSelectionMerge, merge,
                          spv::SelectionControlMaskNone);

   SpirvEmitControlFrame *f = PushFrame(module, SPIRV_CONTROL_SWITCH);
   f->sw.mergeLabel = merge;
   f->sw.selector = selector;
   // Counted in words within the current function section, so the switch must be closed with the
   // same section current. Nested switches keep it valid: with an outer position of 100 and an
   // inner one of 140, the inner switch closes first, and its insertion at 140 moves nothing
   // before it.
   f->sw.wordPosition =
      (uint32)(SpirvDynBuf_GetSize(Section(module, SPIRV_SECTION_FUNCTION)) / 4);
   SpirvDynBuf_Init(&f->sw.cases, SPIRV_EMIT_POOL, 0);
   /* The OpSwitch that ends this block is inserted by SpirvEmit_EndSwitch. */
   module->blockOpen = FALSE;
}


void
SpirvEmit_Case(SpirvModule *module,
               uint32 literal)
{
   SpirvEmitControlFrame *f = InnermostFrame(module, SPIRV_CONTROL_SWITCH);
   uint32 label = SpirvEmit_NewId(module);
   const uint32 pair[2] = {literal, label};
   SpirvDynBuf_SafeAppend(&f->sw.cases, pair, sizeof pair);
   // An open block here is the end of the preceding case, which falls through into this one.
   // Before the first case no block is open, so no branch is written.
   if (module->blockOpen) {
      SpirvEmit_Branch(module, label);
   }
   SpirvEmit_Label(module, label);
}


void
SpirvEmit_Default(SpirvModule *module)
{
   // The default may stand anywhere among the cases, and falls through in the same way. It can be
   // given once per switch.
   SpirvEmitControlFrame *f = InnermostFrame(module, SPIRV_CONTROL_SWITCH);
   ASSERT(f->sw.defaultLabel == 0);
   uint32 label = SpirvEmit_NewId(module);
   f->sw.defaultLabel = label;
   if (module->blockOpen) {
      SpirvEmit_Branch(module, label);
   }
   SpirvEmit_Label(module, label);
}


void
SpirvEmit_EndSwitch(SpirvModule *module)
{
   SpirvEmitControlFrame *f = InnermostFrame(module, SPIRV_CONTROL_SWITCH);
   // Without a default, unmatched values go straight to the merge block.
   if (f->sw.defaultLabel == 0) {
      f->sw.defaultLabel = f->sw.mergeLabel;
   }

   uint32 pairs = (uint32)(SpirvDynBuf_GetSize(&f->sw.cases) / 8);
   // The word count has 16 bits: 32766 pairs give 3 + 65532 = 65535 words, the most that fits.
   VERIFY(pairs <= (65535 - 3) / 2);
   // First word, selector and default label, then a literal and a label per case. Two cases make 7
   // words, so the first word is (7 << 16) | 251 = 0x000700FB.
   uint32 count = 3 + 2 * pairs;
   SpirvDynBuf words;
   SpirvDynBuf_Init(&words, SPIRV_EMIT_POOL, (size_t)count * 4);
   const uint32 head[3] = {(count << 16) | spv::OpSwitch, f->sw.selector, f->sw.defaultLabel};
   SpirvDynBuf_SafeAppend(&words, head, sizeof head);
   SpirvDynBuf_SafeAppend(&words, SpirvDynBuf_Get(&f->sw.cases), SpirvDynBuf_GetSize(&f->sw.cases));
   /*
    * A switch closed right after it was opened has its OpSwitch appended
    * at the end of the body, which is where its position points.
    */
   DynBufInsertGap(module, f->sw.wordPosition, (const uint32 *)SpirvDynBuf_Get(&words), count);
   SpirvDynBuf_Destroy(&words);

   if (module->blockOpen) {
      SpirvEmit_Branch(module, f->sw.mergeLabel);
   }
   // The merge label follows the insertion, so it lands after the last case. The block stays open
   // for the code after the switch.
   SpirvEmit_Label(module, f->sw.mergeLabel);
   // The frame owns the case list, and PopFrame would drop it without freeing it.
   SpirvDynBuf_Destroy(&f->sw.cases);
   PopFrame(module);
}
