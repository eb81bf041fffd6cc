/*
 * The shader model 4 and 5 parser: version and length tokens, the
 * signature block behind the program, and each instruction's framing,
 * extended opcode tokens and opcode-specific words; the entry points.
 *
 * Three cursors bound every read: the whole buffer, the program body (the
 * words its length token covers) and the current instruction (the words
 * its length covers). A length read from the bytecode is compared with the
 * words its cursor has left before the cursor is narrowed to it.
 */
#include "lib/stateFFP/shaderParseSM4Int.h"

#include "base/log.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"

// Turns shader model 4 and 5 bytecode into an SM4Program, or rejects it at the first rule it
// breaks. ParseSM4 reads the version and length words, then the signatures, then walks the body
// with ParseInstruction, which decodes token fields, extended tokens, operands and trailing words,
// in that order, into one record. An SM4ParseState carries the limits, the position in the record
// block and the validation state through these steps. The entry points either keep the program,
// whose block and lists ShaderParse_FreeSM4 releases, or just validate it through one scratch
// record. The state is released separately, after any report that reads it.
#define PARSE_POOL QELMMPool_Shim3DParse

/* Fields of an opcode token. */
#define OPCODE_NUMBER(t)   ((t) & 0x7ffu)
// Seven bits, so at most 127 words including the opcode token itself; customdata, which can be
// longer, has its length in the next word instead.
#define OPCODE_LENGTH(t)   (((t) >> 24) & 0x7fu)
#define OPCODE_EXTENDED    (1u << 31)
#define OPCODE_BITS(t, first, count) (((t) >> (first)) & ((1u << (count)) - 1))

/* Types of extended opcode tokens. */
#define EXT_OPCODE_EMPTY           0u
#define EXT_OPCODE_SAMPLE_CONTROLS 1u
#define EXT_OPCODE_RESOURCE_DIM    2u
#define EXT_OPCODE_RETURN_TYPE     3u

#define CUSTOMDATA_ICB 3u

/*
 * The partial-program dump of the debug build. It lives with the text
 * dumper; a build without it logs the frame lines only.
 */
extern void ShaderDump_LogSM4(const SM4Program *program) __attribute__((weak));

// Logs the failing check and the program as read up to that point. The dump goes through
// state->program, so it has to be called before the program is freed; without QEL_DEBUG it does
// nothing.
void
SM4Parse_Report(const SM4ParseState *state, const char *routine, int line)
{
#ifdef QEL_DEBUG
   if (state->quiet) {
      /* A validation pass: its caller parses again in full to report. */
      return;
   }
   Warning("Shim3D: %s:%d Shader translation error.\n", routine, line);
   Log("PROGRAM DUMP FOLLOWS ---\n");
   // A weak symbol that nothing defines has a null address, so the test lets the parser link and
   // run without the dumper.
   if (ShaderDump_LogSM4 != NULL) {
      ShaderDump_LogSM4(state->program);
   }
   Log("---\n");
#else
   UNUSED_PARAM(state);
   UNUSED_PARAM(routine);
   UNUSED_PARAM(line);
#endif
}

// Copies the pointer's bytes into the words from w[first] on. It uses memcpy because w holds
// 32-bit words, which need not be aligned for a pointer; with 64-bit pointers it fills two of
// them, so a pointer at w[2] takes w[3] along.
static void
StorePointer(SM4Instruction *inst, uint32 first, const void *ptr)
{
   memcpy(&inst->w[first], &ptr, sizeof ptr);
}

static Bool
Legal(const SM4OpcodeInfo *info, uint32 stageBit)
{
   return (info->stageMask & stageBit) != 0;
}

/* Facts of the opcode table that the stage-mask layout rests on. */
static void
AssertTableFacts(void)
{
#ifdef QEL_DEBUG
   const SM4OpcodeInfo *sampleB = SM4Opcode_GetInfo(SM4_OPCODE_SAMPLE_B, 0);
   const SM4OpcodeInfo *gather4 = SM4Opcode_GetInfo(SM4_OPCODE_GATHER4, 0);
   const SM4OpcodeInfo *hsDecls = SM4Opcode_GetInfo(SM4_OPCODE_HS_DECLS, 0);
   const SM4OpcodeInfo *xorRow = SM4Opcode_GetInfo(SM4_OPCODE_XOR, 0);
   const SM4OpcodeInfo *dclInput = SM4Opcode_GetInfo(SM4_OPCODE_DCL_INPUT, 0);
   ASSERT(Legal(sampleB, SM4_STAGEBIT_40_PS) && Legal(sampleB, SM4_STAGEBIT_41_PS) &&
          Legal(sampleB, SM4_STAGEBIT_50_PS) && !Legal(sampleB, SM4_STAGEBIT_40_VS));
   ASSERT(!Legal(gather4, SM4_STAGEBIT_40_PS) && Legal(gather4, SM4_STAGEBIT_41_PS));
   ASSERT(Legal(hsDecls, SM4_STAGEBIT_50_HS) && !Legal(hsDecls, SM4_STAGEBIT_50_PS));
   ASSERT(Legal(xorRow, SM4_STAGEBIT_50_HS));
   ASSERT(Legal(dclInput, SM4_STAGEBIT_50_PS) && Legal(dclInput, SM4_STAGEBIT_40_VS) &&
          !Legal(dclInput, SM4_STAGEBIT_41_PS));
#endif
}

/*
 * Version token: version, stage, the stage's bit of the opcode table's
 * masks and its register limits.
 */
static Bool
ParseVersion(SM4ParseState *state, uint32 token, Bool allowSM5)
{
   static const char *const routine = "ParseSM4";
   SM4Program *program = state->program;
   // The version picks a group of mask bits and the stage picks its bits across the versions;
   // their intersection is one bit. For a 4.1 pixel shader, 0x00f0 & 0x1044 leaves 0x0040.
   uint32 group;

   switch (token & 0xff) {
   case 0x40:
      program->version = 40;
      group = 0x000f;
      break;
   case 0x41:
      program->version = 41;
      group = 0x00f0;
      break;
   case 0x50:
      SM4_CHECK(state, allowSM5, routine);
      program->version = 50;
      group = 0x3f00;
      break;
   default:
      SM4_FAIL(state, routine);
   }

   uint32 version = program->version;
   uint32 stageMask;
   switch (token >> 16) {
   case 0:
      program->stage = SM4_STAGE_PS;
      stageMask = 0x1044;
      state->maxInputs = 32;
      state->maxOutputs = 8;
      break;
   case 1:
      program->stage = SM4_STAGE_VS;
      stageMask = 0x111;
      state->maxInputs = version == 40 ? 16 : 32;
      state->maxOutputs = version == 40 ? 16 : 32;
      break;
   case 2:
      program->stage = SM4_STAGE_GS;
      stageMask = 0x822;
      state->maxInputs = version == 40 ? 16 : 32;
      state->maxOutputs = 32;
      state->maxStreams = version == 50 ? 4 : 0;
      break;
   case 3:
   case 4:
      program->stage = (token >> 16) == 3 ? SM4_STAGE_HS : SM4_STAGE_DS;
      // The masks 0x200 and 0x400 have their bit in the 5.0 group alone, so for a 4.x program the
      // stage bit would come out as 0.
      SM4_CHECK(state, version == 50, routine);
      stageMask = program->stage == SM4_STAGE_HS ? 0x200 : 0x400;
      state->maxInputs = 32;
      state->maxPatchConstants = 32;
      state->maxOutputs = 32;
      break;
   case 5:
      program->stage = SM4_STAGE_CS;
      SM4_CHECK(state, allowSM5, routine);
      stageMask = 0x2088;
      break;
   default:
      SM4_FAIL(state, routine);
   }
   state->stageBit = group & stageMask;
   ASSERT(state->stageBit != 0);
   // Needs interfacesEnabled, which ParseSM4 therefore sets before it parses the version.
   state->availableTypes =
      SM4Operand_AvailableTypes(version, program->stage, state->interfacesEnabled);
   return TRUE;
}

/* One list of the signature block: checked, then copied. */
static Bool
ParseSignatureList(SM4ParseState *state, const uint32 *words, uint32 count,
                   SM4SignatureEntry **array, uint32 *numOut)
{
   static const char *const routine = "ParseSM4";
   // Component masks already claimed, per register; entries without a register share one mask. Two
   // entries may share a register if their masks are disjoint: 0x3 and 0x4 on register 2 pass, 0x3
   // and 0x2 do not.
   uint32 noRegisterMask = 0;
   uint8 registerMask[SM4_MAX_REGISTERS] = {};
   SM4SignatureEntry *entries = NULL;

   if (count == 0) {
      return TRUE;
   }
   entries = (SM4SignatureEntry *)QELMM_SafeMalloc(PARSE_POOL,
                                                   (uint64)count * sizeof(SM4SignatureEntry));
   memcpy(entries, words, (size_t)count * sizeof(SM4SignatureEntry));
   for (uint32 i = 0; i < count; i++) {
      const SM4SignatureEntry *e = &entries[i];
      Bool ok = e->semanticName <= 22 && e->mask >= 1 && e->mask <= 15 &&
                e->componentType == 0 && e->minPrecision == 0;
      if (ok && e->registerIndex == SM4_SIGNATURE_NO_REGISTER) {
         ok = (noRegisterMask & e->mask) == 0;
         noRegisterMask |= e->mask;
      } else if (ok) {
         // The range test has to come first: it guards the index into registerMask in the second
         // half of the condition.
         ok = e->registerIndex < SM4_MAX_REGISTERS &&
              (registerMask[e->registerIndex] & e->mask) == 0;
         if (ok) {
            registerMask[e->registerIndex] |= (uint8)e->mask;
         }
      }
      if (!ok) {
         // SM4_FAIL leaves the function, and the program doesn't own the array until *array is set
         // below, so it has to be freed here.
         QELMM_Free(PARSE_POOL, entries);
         SM4_FAIL(state, routine);
      }
   }
   *array = entries;
   *numOut = count;
   return TRUE;
}

static Bool
ParseSignatures(SM4ParseState *state, SM4TokenCursor *cursor)
{
   static const char *const routine = "ParseSM4";
   SM4Program *program = state->program;
   uint32 header[4];

   if (!SM4Cursor_ReadWords(cursor, 4, header)) {
      return TRUE; /* fewer than four words: no block */
   }
   SM4_CHECK(state, header[0] == SM4_SIGNATURE_VERSION, routine);
   SM4_CHECK(state, header[1] <= SM4_MAX_SIGNATURES && header[2] <= SM4_MAX_SIGNATURES &&
                    header[3] <= SM4_MAX_SIGNATURES,
             routine);
   uint64 entryWords = sizeof(SM4SignatureEntry) / sizeof(uint32);
   // Sums in 64 bits and checks the three lists together before any pointer moves, so the lists
   // can be taken one after another without further bounds checks.
   uint64 total = (uint64)header[1] + header[2] + header[3];
   SM4_CHECK(state, SM4Cursor_HasWords(cursor, total * entryWords), routine);
   SM4_CHECK(state, header[3] == 0 || program->stage == SM4_STAGE_HS ||
                    program->stage == SM4_STAGE_DS,
             routine);

   const uint32 *words = cursor->pos;
   if (!ParseSignatureList(state, words, header[1], &program->inputSignatures,
                           &program->numInputSignatures)) {
      return FALSE;
   }
   words += header[1] * entryWords;
   if (!ParseSignatureList(state, words, header[2], &program->outputSignatures,
                           &program->numOutputSignatures)) {
      return FALSE;
   }
   words += header[2] * entryWords;
   return ParseSignatureList(state, words, header[3], &program->patchConstantSignatures,
                             &program->numPatchConstantSignatures);
}

static Bool
IsConditional(uint32 op)
{
   return op == SM4_OPCODE_BREAKC || op == SM4_OPCODE_CALLC || op == SM4_OPCODE_CONTINUEC ||
          op == SM4_OPCODE_DISCARD || op == SM4_OPCODE_IF || op == SM4_OPCODE_RETC;
}

/* Opcode-token fields read before the row lookup (the sync rules among them). */
static Bool
ParseOpcodeFields(SM4ParseState *state, SM4Instruction *inst, uint32 token)
{
   static const char *const routine = "ParseSM4";
   uint32 op = inst->opcode;

   // The device sub-opcode goes into w0 now because it also selects the row in SM4Opcode_GetInfo.
   // These opcodes are accepted in lenient parses and rejected otherwise.
   if (op == SM4_OPCODE_DEVICE) {
      inst->w0 = OPCODE_BITS(token, 11, 4);
      SM4_CHECK(state, inst->w0 < SM4_DEVICE_COUNT && state->lenient, routine);
   } else if (IsConditional(op)) {
      inst->w0 = OPCODE_BITS(token, 18, 1);
   } else if (op == SM4_OPCODE_SYNC) {
      uint32 tgsm = OPCODE_BITS(token, 12, 1);
      uint32 threads = OPCODE_BITS(token, 11, 1);
      uint32 uavGlobal = OPCODE_BITS(token, 14, 1);
      uint32 uavGroup = OPCODE_BITS(token, 13, 1);
      // One flag per byte, in the order tgsm, threads, uavGlobal, uavGroup; token bits 11 and 12
      // together give 0x0101.
      inst->w0 = tgsm | (threads << 8) | (uavGlobal << 16) | (uavGroup << 24);
      // A compute shader has to name at least one kind of memory and not both UAV scopes; other
      // stages have to set uavGlobal and nothing else.
      if (state->program->stage == SM4_STAGE_CS) {
         SM4_CHECK(state, !(uavGlobal && uavGroup), routine);
         SM4_CHECK(state, tgsm || uavGlobal || uavGroup, routine);
      } else {
         SM4_CHECK(state, !tgsm && !threads && !uavGroup && uavGlobal, routine);
      }
   }
   return TRUE;
}

static Bool
ParseExtendedOpcodes(SM4ParseState *state, SM4Instruction *inst, SM4TokenCursor *cursor)
{
   static const char *const routine = "ParseSM4";
   Bool sm5 = SM4_Version(state) >= 50;

   // Each pass consumes a word, so the instruction's cursor bounds the chain; a token type that
   // occurs twice overwrites the earlier values.
   for (;;) {
      uint32 ext;
      SM4_CHECK(state, SM4Cursor_ReadWord(cursor, &ext), routine);
      switch (ext & 0x3f) {
      case EXT_OPCODE_EMPTY:
         break;
      case EXT_OPCODE_SAMPLE_CONTROLS:
         // The shift up and back extends the sign: 0xF becomes 0xF0, which is -16 as int8, then
         // -1; 0x7 stays 7. The three offsets start at bits 9, 13 and 17.
         for (uint32 i = 0; i < 3; i++) {
            /* A signed 4-bit value. */
            inst->texelOffset[i] = (int8)((int8)(OPCODE_BITS(ext, 9 + 4 * i, 4) << 4) >> 4);
         }
         break;
      case EXT_OPCODE_RESOURCE_DIM:
         SM4_CHECK(state, sm5, routine);
         inst->resourceDim = OPCODE_BITS(ext, 6, 5);
         SM4_CHECK(state, inst->resourceDim >= 1 && inst->resourceDim <= 12, routine);
         inst->hasResourceDim = 1;
         break;
      case EXT_OPCODE_RETURN_TYPE:
         SM4_CHECK(state, sm5, routine);
         for (uint32 i = 0; i < 4; i++) {
            inst->returnTypes[i] = OPCODE_BITS(ext, 6 + 4 * i, 4);
            SM4_CHECK(state, inst->returnTypes[i] >= 1 && inst->returnTypes[i] <= 9, routine);
         }
         inst->hasReturnTypes = 1;
         break;
      default:
         SM4_FAIL(state, routine);
      }
      if ((ext & OPCODE_EXTENDED) == 0) {
         return TRUE;
      }
      SM4_CHECK(state, sm5, routine); /* 4.x allows one extended token */
   }
}

/* The immediate constant buffer or a skipped block of a customdata. */
static Bool
ParseCustomData(SM4ParseState *state, SM4Instruction *inst, SM4TokenCursor *cursor)
{
   static const char *const routine = "ParseSM4";
   uint64 words = SM4Cursor_WordsLeft(cursor);

   if (inst->w0 == CUSTOMDATA_ICB) {
      // At most 4096 words in whole groups of four; icbSize counts the groups, so 64 words give
      // 16. Since an accepted block has at least one group, a nonzero icbSize also marks a second
      // block as a duplicate.
      SM4_CHECK(state, words >= 1 && words <= 4096 && words % 4 == 0, routine);
      SM4_CHECK(state, state->icbSize == 0, routine);
      uint32 *copy = (uint32 *)QELMM_SafeMalloc(PARSE_POOL, words * sizeof(uint32));
      // From here on the record owns the copy. The length goes to w4 because the pointer at w[2]
      // covers w[3] too when pointers have 64 bits.
      StorePointer(inst, 2, copy);
      SM4Cursor_ReadWords(cursor, words, copy);
      inst->w4 = (uint32)words;
      state->icbSize = (uint32)(words / 4);
   }
   // Marks the whole block as consumed; otherwise the padding check at the end of ParseInstruction
   // would reject a skipped block with nonzero words.
   cursor->pos = cursor->end;
   return TRUE;
}

/* A count followed by that many words, into a pool-52 array at w[slot]. */
static Bool
ReadWordList(SM4ParseState *state, SM4Instruction *inst, SM4TokenCursor *cursor, uint32 count,
             uint32 slot)
{
   // Checked before allocating, so the count can't ask for more than the instruction holds. The
   // record owns the list from StorePointer on, and FreeInstructionLists finds it by opcode, so
   // slot has to match the one used there.
   SM4_CHECK(state, SM4Cursor_HasWords(cursor, count), "ParseSM4");
   uint32 *list = (uint32 *)QELMM_SafeMalloc(PARSE_POOL, (uint64)count * sizeof(uint32));
   StorePointer(inst, slot, list);
   SM4Cursor_ReadWords(cursor, count, list);
   return TRUE;
}

/* Words and opcode-token fields read before the operands. */
static Bool
ParsePreOperandWords(SM4ParseState *state, SM4Instruction *inst, uint32 token,
                     const SM4OpcodeInfo *info, SM4TokenCursor *cursor)
{
   static const char *const routine = "ParseSM4";
   uint32 version = SM4_Version(state);

#define READ(dest) SM4_CHECK(state, SM4Cursor_ReadWord(cursor, &(dest)), routine)

   switch (inst->opcode) {
   case SM4_OPCODE_CUSTOMDATA:
      return ParseCustomData(state, inst, cursor);
   case SM4_OPCODE_RESINFO:
      inst->w0 = OPCODE_BITS(token, 11, 2);
      SM4_CHECK(state, inst->w0 != 3, routine);
      break;
   case SM4_OPCODE_SAMPLEINFO:
      inst->w0 = OPCODE_BITS(token, 11, 2);
      SM4_CHECK(state, inst->w0 <= 1, routine);
      break;
   case SM4_OPCODE_DCL_RESOURCE:
      inst->w0 = OPCODE_BITS(token, 11, 5);
      inst->w1 = OPCODE_BITS(token, 16, 7);
      break;
   case SM4_OPCODE_DCL_RESOURCE_RAW:
      inst->w0 = OPCODE_BITS(token, 11, 5);
      // Fills the slots that DCL_RESOURCE gets from its return-type word, so both declarations can
      // be read in the same way.
      inst->w2 = inst->w3 = inst->w4 = inst->w5 = 6; /* mixed */
      break;
   case SM4_OPCODE_DCL_CONSTANT_BUFFER:
      inst->w0 = OPCODE_BITS(token, 11, 1);
      break;
   case SM4_OPCODE_DCL_SAMPLER:
      inst->w0 = OPCODE_BITS(token, 11, 4);
      break;
   case SM4_OPCODE_DCL_OUTPUT_TOPOLOGY:
      inst->w0 = OPCODE_BITS(token, 11, 7);
      SM4_CHECK(state, inst->w0 == 1 || inst->w0 == 3 || inst->w0 == 5, routine);
      break;
   case SM4_OPCODE_DCL_INPUT_PRIMITIVE: {
      uint32 prim = inst->w0 = OPCODE_BITS(token, 11, 6);
      Bool ok = prim == 1 || prim == 2 || prim == 3 || prim == 6 || prim == 7 ||
                (prim >= 8 && prim <= 39 && version >= 50);
      SM4_CHECK(state, ok, routine);
      break;
   }
   case SM4_OPCODE_DCL_MAX_OUTPUT_VERTEX_COUNT:
   case SM4_OPCODE_DCL_TEMPS:
   case SM4_OPCODE_DCL_HS_MAX_TESSFACTOR:
   case SM4_OPCODE_DCL_GS_INSTANCE_COUNT:
   case SM4_OPCODE_INTERFACE_CALL:
   case SM4_OPCODE_DCL_FUNCTION_BODY:
      READ(inst->w0);
      if (inst->opcode == SM4_OPCODE_DCL_GS_INSTANCE_COUNT) {
         SM4_CHECK(state, inst->w0 <= 32, routine);
      }
      break;
   case SM4_OPCODE_DCL_INPUT_PS:
   case SM4_OPCODE_DCL_INPUT_PS_SGV:
   case SM4_OPCODE_DCL_INPUT_PS_SIV: {
      uint32 mode = inst->w0 = OPCODE_BITS(token, 11, 4);
      SM4_CHECK(state, (mode >= 1 && mode <= 5) || ((mode == 6 || mode == 7) && version >= 41),
                routine);
      break;
   }
   case SM4_OPCODE_DCL_INDEXABLE_TEMP:
      READ(inst->w0);
      READ(inst->w1);
      READ(inst->w2);
      break;
   case SM4_OPCODE_DCL_GLOBAL_FLAGS:
      inst->w0 = OPCODE_BITS(token, 11, 1);
      // Each flag gets its own byte, and the bits above 11 are read from 5.0 on: bits 11 and 13
      // give 0x00010001.
      if (version >= 50) {
         inst->w0 |= (OPCODE_BITS(token, 12, 1) << 8) | (OPCODE_BITS(token, 13, 1) << 16) |
                     (OPCODE_BITS(token, 14, 1) << 24);
      }
      break;
   case SM4_OPCODE_DCL_FUNCTION_TABLE:
      READ(inst->w0);
      READ(inst->w1);
      SM4_CHECK(state, inst->w1 >= 1 && inst->w1 <= 256, routine);
      return ReadWordList(state, inst, cursor, inst->w1, 2);
   case SM4_OPCODE_DCL_INTERFACE:
      inst->w0 = OPCODE_BITS(token, 11, 1);
      READ(inst->w1);
      READ(inst->w2);
      READ(inst->w3);
      // The low half of w3 is the number of listed words, and the whole word is kept, high half
      // included. A count of 0 passes here, unlike for DCL_FUNCTION_TABLE. The pointer goes to
      // w[4], behind w0 to w3.
      SM4_CHECK(state, (inst->w3 & 0xffff) <= 256, routine);
      return ReadWordList(state, inst, cursor, inst->w3 & 0xffff, 4);
   case SM4_OPCODE_DCL_INPUT_CONTROL_POINT_COUNT:
      inst->w0 = OPCODE_BITS(token, 11, 6);
      state->inputControlPointCount = (uint8)inst->w0;
      break;
   case SM4_OPCODE_DCL_OUTPUT_CONTROL_POINT_COUNT:
      inst->w0 = OPCODE_BITS(token, 11, 6);
      SM4_CHECK(state, inst->w0 <= 32, routine);
      state->outputControlPointCountDecl = (uint8)inst->w0;
      break;
   case SM4_OPCODE_DCL_TESS_DOMAIN:
      inst->w0 = OPCODE_BITS(token, 11, 2);
      SM4_CHECK(state, inst->w0 >= 1 && inst->w0 <= 3, routine);
      break;
   case SM4_OPCODE_DCL_TESS_PARTITIONING:
   case SM4_OPCODE_DCL_TESS_OUTPUT_PRIMITIVE:
      inst->w0 = OPCODE_BITS(token, 11, 3);
      SM4_CHECK(state, inst->w0 >= 1 && inst->w0 <= 4, routine);
      break;
   case SM4_OPCODE_DCL_HS_FORK_PHASE_INSTANCE_COUNT:
   case SM4_OPCODE_DCL_HS_JOIN_PHASE_INSTANCE_COUNT:
      READ(inst->w0);
      // A larger count is lowered to 4096 instead of failing the parse. The repeat flag keeps the
      // second pass of ShaderParse_ValidateSM4 from reaching NOT_TESTED for a shader that the
      // first pass already met.
      if (inst->w0 > 4096) {
         if (!state->repeat) {
            NOT_TESTED();
         }
         inst->w0 = 4096;
      }
      break;
   case SM4_OPCODE_DCL_THREAD_GROUP: {
      SM4_CHECK(state, !state->threadGroupDeclared, routine);
      READ(inst->w0);
      READ(inst->w1);
      READ(inst->w2);
      uint64 x = inst->w0, y = inst->w1, z = inst->w2;
      // The single limits come first, which also keeps the product small: 32 x 32 x 1 is 1024 and
      // passes, 32 x 32 x 2 fails.
      SM4_CHECK(state, x >= 1 && x <= 1024 && y >= 1 && y <= 1024 && z >= 1 && z <= 64, routine);
      SM4_CHECK(state, x * y * z <= 1024, routine);
      break;
   }
   case SM4_OPCODE_DCL_UAV_TYPED:
      inst->w0 = OPCODE_BITS(token, 11, 5);
      inst->w1 = OPCODE_BITS(token, 16, 1);
      break;
   case SM4_OPCODE_DCL_UAV_RAW:
      inst->w0 = OPCODE_BITS(token, 16, 1);
      break;
   case SM4_OPCODE_DCL_UAV_STRUCTURED:
      inst->w0 = OPCODE_BITS(token, 16, 1) | (OPCODE_BITS(token, 23, 1) << 8);
      break;
   default:
      // Bit 13 means saturate just for rows that allow it; sync, for example, has its uavGroup
      // flag there, so the row decides whether to read it.
      if (info->dstFlags & SM4_DST_SATURATE) {
         inst->saturate = (uint8)OPCODE_BITS(token, 13, 1);
      }
      break;
   }
#undef READ
   return TRUE;
}

/* The four 4-bit return types of a declaration word, each 1 to `last`. */
static Bool
ParseReturnTypes(SM4ParseState *state, uint32 word, uint32 last, uint32 out[4])
{
   // Type i sits in bits 4i to 4i + 3, so 0x5555 gives four times 5. The rest of the word is
   // ignored, and a type of 0 fails.
   for (uint32 i = 0; i < 4; i++) {
      out[i] = (word >> (4 * i)) & 0xf;
      SM4_CHECK(state, out[i] >= 1 && out[i] <= last, "ParseSM4");
   }
   return TRUE;
}

/* Words read after the operands. */
static Bool
ParsePostOperandWords(SM4ParseState *state, SM4Instruction *inst, SM4TokenCursor *cursor)
{
   static const char *const routine = "ParseSM4";
   Bool sm4x = SM4_Version(state) < 50;
   uint32 word;

#define READ(dest) SM4_CHECK(state, SM4Cursor_ReadWord(cursor, &(dest)), routine)

   switch (inst->opcode) {
   case SM4_OPCODE_DCL_INPUT_SGV:
   case SM4_OPCODE_DCL_INPUT_SIV:
   case SM4_OPCODE_DCL_INPUT_PS_SGV:
   case SM4_OPCODE_DCL_INPUT_PS_SIV:
   case SM4_OPCODE_DCL_OUTPUT_SGV:
   case SM4_OPCODE_DCL_OUTPUT_SIV:
      READ(word);
      inst->systemValue = word & 0xffff;
      SM4_CHECK(state, inst->systemValue >= 1 && inst->systemValue <= (sm4x ? 10u : 22u),
                routine);
      break;
   case SM4_OPCODE_DCL_RESOURCE:
      READ(word);
      return ParseReturnTypes(state, word, sm4x ? 6 : 9, &inst->w[2]);
   case SM4_OPCODE_DCL_INDEX_RANGE:
      READ(inst->w0);
      break;
   case SM4_OPCODE_DCL_UAV_TYPED: {
      uint32 types[4];
      READ(word);
      if (!ParseReturnTypes(state, word, 9, types)) {
         return FALSE;
      }
      // The four types have to be equal, which is why one word, w2, can hold them.
      SM4_CHECK(state, types[1] == types[0] && types[2] == types[0] && types[3] == types[0],
                routine);
      inst->w2 = types[0];
      break;
   }
   case SM4_OPCODE_DCL_UAV_STRUCTURED:
      READ(inst->w1);
      SM4_CHECK(state, inst->w1 != 0, routine);
      break;
   case SM4_OPCODE_DCL_TGSM_RAW:
      READ(inst->w0);
      SM4_CHECK(state, inst->w0 % 4 == 0 && inst->w0 <= 32768, routine);
      break;
   case SM4_OPCODE_DCL_TGSM_STRUCTURED:
      READ(inst->w0);
      READ(inst->w1);
      SM4_CHECK(state, inst->w0 % 4 == 0 && inst->w0 <= 32768 && inst->w1 <= 8192, routine);
      break;
   case SM4_OPCODE_DCL_RESOURCE_STRUCTURED:
      READ(inst->w0);
      SM4_CHECK(state, inst->w0 >= 1 && inst->w0 <= 2048 && inst->w0 % 4 == 0, routine);
      break;
   default:
      break;
   }
#undef READ
   return TRUE;
}

/* The value words of an immediate source. */
static Bool
ParseImmediate(SM4ParseState *state, const SM4OpcodeInfo *info, SM4TokenCursor *cursor,
               SM4Operand *op)
{
   static const char *const routine = "ParseSM4";
   uint32 nt = info->numberType;

   // Immediates have no index words, so a nonzero index dimension is rejected instead of being
   // read as values.
   SM4_CHECK(state, op->indexDim == 0, routine);
   if (op->type == SM4_OPERAND_IMMEDIATE32) {
      SM4_CHECK(state, nt == SM4_NUMBER_FLOAT || nt == SM4_NUMBER_UINT || nt == SM4_NUMBER_INT,
                routine);
      uint32 words = op->numComponents == SM4_COMPONENTS_1 ? 1 : 4;
      SM4_CHECK(state, SM4Cursor_ReadWords(cursor, words, op->imm32), routine);
   } else {
      // The caller comes here for the two immediate types alone, so this is the 64-bit one: four
      // words, which hold two 64-bit values.
      SM4_CHECK(state, nt != SM4_NUMBER_NONE && op->numComponents == SM4_COMPONENTS_4, routine);
      SM4_CHECK(state, SM4Cursor_ReadWords(cursor, 4, op->imm32), routine);
   }
   return TRUE;
}

/*
 * The header of the operand at `pos`: the rules of its token, type and
 * place, or an equal operand's header that passed them earlier in this
 * parse (SM4HeaderCacheEntry).
 */
static Bool
DecodeOperandHeader(SM4ParseState *state, const SM4Instruction *inst, uint32 pos, Bool isDst,
                    uint32 token, Bool hasExtended, uint32 extended, SM4OperandHeader *out)
{
   uint32 op = inst->opcode;
   uint32 sub = op == SM4_OPCODE_DEVICE ? inst->w0 : 0;
   // The key combines opcode, device sub-opcode, operand position and whether an extended token
   // was present, each in its own bits. Operand 2 of opcode 1 without an extended token gives 1 |
   // 2 | 0x20000 = 0x20003. Bit 0 is set in each key, so a slot cleared to 0 can't match.
   uint32 key = 1u | (op << 1) | (sub << 12) | (pos << 16) | ((uint32)hasExtended << 20);
   uint32 hash = (token ^ (extended * 0x85ebca6bu) ^ (key * 0x9e3779b1u)) * 0x9e3779b1u;
   uint32 slot = hash >> 24;
   static_assert(SM4_HEADER_CACHE_SLOTS == 256, "the slot is the hash's top byte");
   SM4HeaderCacheEntry *e = &state->headerCache[slot];

   // The hash just picks the slot; a hit still needs the key and both tokens to be equal, so two
   // operands that share a slot can't get each other's header. The newer one replaces the older.
   if (state->headerCacheKeys[slot] == key && e->token == token &&
       e->extendedToken == extended) {
      *out = e->header;
      return TRUE;
   }
   if (isDst) {
      if (!ParseSM4DstOperand(state, token, hasExtended, extended, inst, pos, out)) {
         return FALSE;
      }
   } else {
      uint32 type = (token >> 12) & 0xff;
      SM4_CHECK(state, SM4Operand_TypeAvailable(state, type), "ParseSM4SrcOperand");
      SM4_CHECK(state, SM4Operand_PlacementAllowed(state, op, inst->w0, pos, type), "ParseSM4");
      if (!ParseSM4SrcOperand(state, token, hasExtended, extended, op, out)) {
         return FALSE;
      }
   }
   // Stored after the rules have passed, so a rejected operand doesn't enter the cache. Index
   // words and immediate values aren't part of it, as they follow the header and are read per
   // operand.
   state->headerCacheKeys[slot] = key;
   e->token = token;
   e->extendedToken = extended;
   e->header = *out;
   return TRUE;
}

static Bool
ParseOperands(SM4ParseState *state, SM4Instruction *inst, const SM4OpcodeInfo *info,
              SM4TokenCursor *cursor)
{
   static const char *const routine = "ParseSM4";
   uint32 op = inst->opcode;
   uint32 total = (uint32)info->numDst + info->numSrc;

   // Destinations come first in operands[], then the sources, so source s of an instruction with
   // one destination is operands[s + 1].
   for (uint32 pos = 0; pos < total; pos++) {
      uint32 token;
      uint32 extended = 0;
      SM4_CHECK(state, SM4Cursor_ReadWord(cursor, &token), routine);
      Bool hasExtended = (token & (1u << 31)) != 0;
      if (hasExtended) {
         SM4_CHECK(state, SM4Cursor_ReadWord(cursor, &extended), routine);
      }
      uint32 type = (token >> 12) & 0xff;
      Bool immediate = type == SM4_OPERAND_IMMEDIATE32 || type == SM4_OPERAND_IMMEDIATE64;
      Bool isDst = pos < info->numDst;
      SM4Operand *operand;

      if (isDst) {
         SM4_CHECK(state, !immediate, routine);
         operand = &inst->operands[pos];
         SM4_Clear(operand);
         // Counted before it is decoded, so the counts of a failing record include the operand in
         // progress; that is why it is cleared first.
         inst->numDst++;
         if (!DecodeOperandHeader(state, inst, pos, TRUE, token, hasExtended, extended,
                                  operand) ||
             !SM4Operand_ReadIndices(state, token, cursor, inst, operand)) {
            return FALSE;
         }
      } else {
         uint32 s = pos - info->numDst;
         operand = &inst->operands[pos];
         SM4_Clear(operand);
         inst->numSrc++;
         if (!DecodeOperandHeader(state, inst, pos, FALSE, token, hasExtended, extended,
                                  operand)) {
            return FALSE;
         }
         if (immediate) {
            if (!ParseImmediate(state, info, cursor, operand)) {
               return FALSE;
            }
         } else if (!SM4Operand_ReadIndices(state, token, cursor, inst, operand)) {
            return FALSE;
         }
         uint32 flags = info->srcFlags[s];
         if (flags & SM4_SRC_ONE_COMPONENT) {
            SM4_CHECK(state, operand->numComponents == SM4_COMPONENTS_1, routine);
         }
         // A one-component operand has nothing to select and passes; a four-component one has to
         // select a single component.
         if ((flags & SM4_SRC_SELECT1) && operand->numComponents == SM4_COMPONENTS_4) {
            SM4_CHECK(state, operand->selectionMode == SM4_SELECT_1, routine);
         }
      }
      if (op == SM4_OPCODE_DEVICE && inst->w0 == SM4_DEVICE_IDIV && pos == 1) {
         SM4_CHECK(state, operand->type == SM4_OPERAND_NULL, routine);
      }
      if (!SM4Validate_Operand(state, inst, operand)) {
         return FALSE;
      }
   }
   return TRUE;
}

static Bool
IsInterfaceOpcode(uint32 op)
{
   return op == SM4_OPCODE_INTERFACE_CALL || op == SM4_OPCODE_DCL_FUNCTION_BODY ||
          op == SM4_OPCODE_DCL_FUNCTION_TABLE || op == SM4_OPCODE_DCL_INTERFACE;
}

/* The lists that a record owns (pool 52), freed and forgotten. */
static void
FreeInstructionLists(SM4Instruction *inst)
{
   uint32 first;
   // The slots have to match where the parser stored the lists: w[2] for the constant buffer and
   // the function table, w[4] for the interface. This relies on opcode and w0 staying as parsed. A
   // customdata of another class owns nothing.
   if (inst->opcode == SM4_OPCODE_CUSTOMDATA && inst->w0 == CUSTOMDATA_ICB) {
      first = 2;
   } else if (inst->opcode == SM4_OPCODE_DCL_FUNCTION_TABLE) {
      first = 2;
   } else if (inst->opcode == SM4_OPCODE_DCL_INTERFACE) {
      first = 4;
   } else {
      return;
   }
   QELMM_Free(PARSE_POOL, const_cast<void *>(SM4Instruction_GetPointer(inst, first)));
   // Forgetting the pointer keeps a second call on the same record from freeing the list twice.
   StorePointer(inst, first, NULL);
}

/*
 * Instructions in a program body, and the most operands they can have:
 * each opcode token's length is followed up to the first instruction that
 * is malformed (which is counted: the parse stops there), and each
 * instruction counts the operands of its opcode's row.
 */
static uint32
CountInstructions(const SM4TokenCursor *body, uint64 *numOperands)
{
   const uint32 *p = body->pos;
   uint32 n = 0;
   *numOperands = 0;
   while (p < body->end && n < SM4_MAX_INSTRUCTIONS) {
      uint64 left = (uint64)(body->end - p);
      uint64 length;
      n++;
      uint32 opcode = OPCODE_NUMBER(*p);
      if (opcode == SM4_OPCODE_CUSTOMDATA) {
         // A customdata of length 1 is followed here although the parser rejects it; counting too
         // many costs memory, counting too few would trip the VERIFYs in ParseInstruction.
         length = left >= 2 ? p[1] : 0;
      } else {
         length = OPCODE_LENGTH(*p);
         // Bits 11 to 14 are the device sub-opcode, the same field that ParseOpcodeFields puts in
         // w0 for the row lookup, so both passes get the same row.
         const SM4OpcodeInfo *info = SM4Opcode_GetInfo(opcode, OPCODE_BITS(*p, 11, 4));
         if (info != NULL) {
            *numOperands += (uint64)info->numDst + info->numSrc;
         }
      }
      // A zero length would keep p in place, and a length beyond the body would move it past the
      // end; with both excluded, p ends at body->end at the latest.
      if (length == 0 || length > left) {
         break;
      }
      p += length;
   }
   return n;
}

/*
 * The program's instructions and operands in one allocation, the
 * operands behind the instructions. Records are zeroed as they are used.
 */
static void
AllocateRecords(SM4ParseState *state, uint32 numInstructions, uint64 numOperands)
{
   static_assert(sizeof(SM4Instruction) % alignof(SM4Operand) == 0, "operands stay aligned");
   // 64-bit sizes keep the sum from wrapping. One block means one free: the operands belong to the
   // instructions' allocation and must not be freed on their own.
   uint64 instructionBytes = (uint64)numInstructions * sizeof(SM4Instruction);
   uint8 *block = (uint8 *)QELMM_SafeMalloc(
      PARSE_POOL, instructionBytes + numOperands * sizeof(SM4Operand));
   state->program->instructions = (SM4Instruction *)block;
   state->capacity = numInstructions;
   state->nextOperand = (SM4Operand *)(block + instructionBytes);
   state->operandsEnd = state->nextOperand + numOperands;
}

static Bool
ParseInstruction(SM4ParseState *state, SM4TokenCursor *body)
{
   static const char *const routine = "ParseSM4";
   SM4Program *program = state->program;

   /* 1-2. Room for one more record, which counts from here on. */
   SM4_CHECK(state, program->numInstructions < SM4_MAX_INSTRUCTIONS, routine);
   SM4Instruction *inst;
   if (state->validateOnly) {
      /* Nothing looks back at earlier records: one is reused. */
      inst = &state->scratch;
      // The lists of the previous instruction would be lost with the clearing, so they go first.
      // The last instruction's lists are left for ShaderParse_ValidateSM4.
      FreeInstructionLists(inst);
      SM4_Clear(inst);
      inst->operands = state->scratchOperands;
   } else {
      /* The records were counted for the whole body (AllocateRecords). */
      VERIFY(program->numInstructions < state->capacity);
      inst = &program->instructions[program->numInstructions];
      SM4_Clear(inst);
      inst->operands = state->nextOperand;
   }
   // Raised after the record is cleared and before its tokens can fail: a dump and
   // ShaderParse_FreeSM4 then cover the failing instruction, including lists it already owns, and
   // don't reach uninitialised records.
   program->numInstructions++;

   /* 3. Opcode token and the instruction's extent. */
   uint32 token;
   SM4_CHECK(state, SM4Cursor_ReadWord(body, &token), routine);
   inst->opcode = OPCODE_NUMBER(token);
   uint64 rest;
   if (inst->opcode == SM4_OPCODE_CUSTOMDATA) {
      uint32 length;
      SM4_CHECK(state, SM4Cursor_ReadWord(body, &length), routine);
      SM4_CHECK(state, length >= 2, routine);
      // The length covers the opcode token and the length word too, so a customdata of 18 words
      // has 16 words of content.
      rest = (uint64)length - 2;
   } else {
      uint32 length = OPCODE_LENGTH(token);
      SM4_CHECK(state, length != 0, routine);
      rest = (uint64)length - 1;
   }
   // Has to come before the cursor is built, because a customdata length can be any 32-bit value
   // from 2 up.
   SM4_CHECK(state, SM4Cursor_HasWords(body, rest), routine);
   SM4TokenCursor cursor = {body->pos, body->pos + rest};
   body->pos += rest;

   /* 4. Fields of the opcode token, flow control. */
   uint32 customClass = 0;
   if (inst->opcode == SM4_OPCODE_CUSTOMDATA) {
      // The class takes the rest of the token, bit 31 included, so customdata is left out of the
      // extended-token test below.
      customClass = inst->w0 = token >> 11;
   } else if (!ParseOpcodeFields(state, inst, token)) {
      return FALSE;
   }
   if (!SM4Validate_FlowControl(state, inst)) {
      return FALSE;
   }

   /* 5. Extended opcode tokens. */
   if (inst->opcode != SM4_OPCODE_CUSTOMDATA && (token & OPCODE_EXTENDED) != 0) {
      SM4_CHECK(state, inst->opcode != SM4_OPCODE_DCL_FUNCTION_TABLE &&
                       inst->opcode != SM4_OPCODE_DCL_INTERFACE,
                routine);
      if (!ParseExtendedOpcodes(state, inst, &cursor)) {
         return FALSE;
      }
   }

   /* 6. The row, and the hull-shader phase rules. */
   const SM4OpcodeInfo *info = SM4Opcode_GetInfo(inst->opcode, inst->w0);
   SM4_CHECK(state, info != NULL, routine);
   if (program->stage == SM4_STAGE_HS && !ValidateHsOpcode(state, inst->opcode, customClass)) {
      return FALSE;
   }
   if (inst->opcode == SM4_OPCODE_RET && state->flowDepth == 0) {
      SM4Validate_MainRet(state);
   }

   /* 7. Words before the operands, then legality in this stage. */
   if (!ParsePreOperandWords(state, inst, token, info, &cursor)) {
      return FALSE;
   }
   if (IsInterfaceOpcode(inst->opcode)) {
      SM4_CHECK(state, state->interfacesEnabled, routine);
   }
   Bool anyStage = state->lenient &&
                   (inst->opcode == SM4_OPCODE_SAMPLE || inst->opcode == SM4_OPCODE_SAMPLE_C);
   SM4_CHECK(state, anyStage || Legal(info, state->stageBit), routine);
   ASSERT(info->numDst <= 2 && info->numSrc <= 5);
   /* The operands were counted from the same rows. */
   VERIFY(state->validateOnly ||
          inst->operands + info->numDst + info->numSrc <= state->operandsEnd);

   /* 8-9. Operands, the words after them, the declaration rules. */
   if (!ParseOperands(state, inst, info, &cursor)) {
      return FALSE;
   }
   if (!state->validateOnly) {
      state->nextOperand += inst->numDst + inst->numSrc;
   }
   if (!ParsePostOperandWords(state, inst, &cursor) || !SM4Validate_Instruction(state, inst)) {
      return FALSE;
   }

   /* 10. Whatever the instruction's length covers beyond that is zero padding. */
   uint32 word;
   while (SM4Cursor_ReadWord(&cursor, &word)) {
      SM4_CHECK(state, word == 0, routine);
   }
   return TRUE;
}

Bool
ParseSM4(const uint32 *tokens, const uint32 *end, Bool allowSM5, Bool lenient,
         Bool synthesizeSignatures, SM4Program *program, SM4ParseState *state)
{
   static const char *const routine = "ParseSM4";

   ASSERT(tokens != NULL);
   ASSERT(program != NULL);
   ASSERT(end >= tokens);

   /* The caller's three flags of the parse kind survive the clearing. */
   uint8 validateOnly = state->validateOnly;
   uint8 quiet = state->quiet;
   uint8 repeat = state->repeat;
   // Cleared before the first check, so ShaderParse_FreeSM4 can be called on the program after a
   // failure at any point.
   memset(program, 0, sizeof *program);
   SM4ParseState_ClearFields(state);
   state->validateOnly = validateOnly;
   state->quiet = quiet;
   state->repeat = repeat;
   SM4Temps_Clear(&state->mainTemps);
   SM4Temps_Clear(&state->phaseTemps);
   // Opcode 0 owns no list, so the first FreeInstructionLists on the scratch record frees nothing.
   state->scratch.opcode = 0;
   // Clearing the keys empties the header cache, as 0 isn't a valid key; the entries can keep old
   // contents. Headers from an earlier parse must not carry over, since they may have passed under
   // another version, stage or set of flags.
   memset(state->headerCacheKeys, 0, sizeof state->headerCacheKeys);
   state->program = program;
   state->temps = &state->mainTemps;
   state->interfacesEnabled = QELConfig_Get()->shimShaderInterfaces ? 1 : 0;
   state->lenient = lenient ? 1 : 0;
   AssertTableFacts();

   SM4TokenCursor buffer = {tokens, end};
   uint32 word;
   SM4_CHECK(state, SM4Cursor_ReadWord(&buffer, &word), routine);
   if (!ParseVersion(state, word, allowSM5)) {
      return FALSE;
   }
   SM4_CHECK(state, SM4Cursor_ReadWord(&buffer, &word), routine);
   SM4_CHECK(state, word >= 2 && SM4Cursor_HasWords(&buffer, (uint64)word - 2), routine);
   // The length counts the version and length words, so a value of 50 leaves a body of 48 words.
   // What follows the body goes to the signature block.
   SM4TokenCursor body = {buffer.pos, buffer.pos + (word - 2)};
   buffer.pos = body.end;

   if (!ParseSignatures(state, &buffer)) {
      return FALSE;
   }
   state->synthesizeSignatures = synthesizeSignatures && program->numInputSignatures == 0 &&
                                 program->numOutputSignatures == 0 &&
                                 program->numPatchConstantSignatures == 0;

   // A validation pass needs no records, and an empty body leaves program->instructions NULL.
   if (!state->validateOnly && SM4Cursor_WordsLeft(&body) > 0) {
      uint64 numOperands;
      uint32 numInstructions = CountInstructions(&body, &numOperands);
      AllocateRecords(state, numInstructions, numOperands);
   }
   while (SM4Cursor_WordsLeft(&body) > 0) {
      if (!ParseInstruction(state, &body)) {
         return FALSE;
      }
   }
   return SM4Validate_End(state);
}

Bool
ShaderParse_ValidateSM4(uint32 expectedStage, const uint32 *tokens, uint32 byteSize,
                        uint32 flags)
{
   ASSERT(tokens != NULL);

   // A trailing partial word is rejected here, as end is computed in whole words and would drop
   // it.
   if (byteSize % sizeof(uint32) != 0) {
      return FALSE;
   }
   const uint32 *end = tokens + byteSize / sizeof(uint32);
   Bool allowSM5 = (flags & SM4_PARSE_ALLOW_SM5) != 0;
   Bool lenient = (flags & SM4_PARSE_LENIENT) != 0;
   SM4Program program;
   SM4ParseState state;

   /*
    * The program is not kept: every instruction is decoded into one reused
    * record, and failures are not reported from this pass.
    */
   state.validateOnly = 1;
   state.quiet = 1;
   state.repeat = 0;
   Bool ok = ParseSM4(tokens, end, allowSM5, lenient, FALSE, &program, &state);
   Bool stageOk = ok && program.stage == expectedStage;
   // ParseInstruction frees the scratch lists when the next instruction starts, so the last one's
   // are still there.
   FreeInstructionLists(&state.scratch);
   // The pass counted instructions without storing them, and program.instructions is NULL; with
   // the count left in place ShaderParse_FreeSM4 would walk records that don't exist.
   program.numInstructions = 0;
   SM4ParseState_Release(&state);
   ShaderParse_FreeSM4(&program);

#ifdef QEL_DEBUG
   if (!stageOk) {
      /*
       * The report dumps the program as far as it was read: parse again,
       * keeping it, to the same failure.
       */
      state.validateOnly = 0;
      state.quiet = 0;
      state.repeat = 1;
      // The bytes and flags are the same, so the result is too. If the parse itself fails it has
      // reported already; success here means the stage was wrong, which is reported below.
      Bool again = ParseSM4(tokens, end, allowSM5, lenient, FALSE, &program, &state);
      ASSERT(again == ok);
      if (again) {
         SM4Parse_Report(&state, "ShaderParse_ValidateSM4", __LINE__);
      }
      SM4ParseState_Release(&state);
      ShaderParse_FreeSM4(&program);
   }
#endif
   return stageOk;
}

/* A parse that keeps the program and reports failures; the caller releases `state`. */
static Bool
ParseKept(const uint32 *tokens, uint32 byteSize, uint32 flags, SM4Program *program,
          SM4ParseState *state)
{
   // ParseSM4 reads these three before it clears the state, so they have to be set even when 0.
   state->validateOnly = 0;
   state->quiet = 0;
   state->repeat = 0;
   return ParseSM4(tokens, tokens + byteSize / sizeof(uint32),
                   (flags & SM4_PARSE_ALLOW_SM5) != 0, (flags & SM4_PARSE_LENIENT) != 0,
                   (flags & SM4_PARSE_SYNTHESIZE_SIGNATURES) != 0, program, state);
}

Bool
ShaderParse_ValidateAndParseSM4(uint32 expectedStage, const uint32 *tokens, uint32 byteSize,
                                uint32 flags, SM4Program *program)
{
   ASSERT(tokens != NULL);
   ASSERT(program != NULL);
   ASSERT((flags & ~(SM4_PARSE_ALLOW_SM5 | SM4_PARSE_LENIENT)) == 0);

   memset(program, 0, sizeof *program);
   if (byteSize % sizeof(uint32) != 0) {
      return FALSE;
   }
   /* This parse reports its own failure, which a validation pass leaves to a second one. */
   SM4ParseState state;
   Bool ok = ParseKept(tokens, byteSize, flags, program, &state);
   Bool stageOk = ok && program->stage == expectedStage;
   // A failed parse has reported itself; a wrong stage hasn't. The report needs the state and the
   // program, so it comes before both are released.
   if (ok && !stageOk) {
      SM4Parse_Report(&state, "ShaderParse_ValidateSM4", __LINE__);
   }
   SM4ParseState_Release(&state);
   if (!stageOk) {
      // On failure the caller gets a zeroed program that owns nothing; the free leaves fields such
      // as version and stage, which the memset clears.
      ShaderParse_FreeSM4(program);
      memset(program, 0, sizeof *program);
   }
   return stageOk;
}

void
ShaderParse_ParseSM4(const uint32 *tokens, uint32 byteSize, uint32 flags, SM4Program *program)
{
   ASSERT(tokens != NULL);
   ASSERT(byteSize % sizeof(uint32) == 0);
   ASSERT(program != NULL);

   SM4ParseState state;
   Bool ok = ParseKept(tokens, byteSize, flags, program, &state);
   SM4ParseState_Release(&state);
   if (!ok) {
      /* The caller validated these bytes: a failure here is ours, in every build. */
      Panic("ASSERT %s:%d \n", __FILE__, __LINE__);
   }
}

void
ShaderParse_FreeSM4(SM4Program *program)
{
   ASSERT(program != NULL);

   // The lists come first, because the pointers to them are in the records that the block below
   // holds. The block also holds the operands, so they need no free of their own.
   for (uint32 i = 0; i < program->numInstructions; i++) {
      FreeInstructionLists(&program->instructions[i]);
   }
   QELMM_Free(PARSE_POOL, program->instructions);
   program->instructions = NULL;
   program->numInstructions = 0;
   QELMM_Free(PARSE_POOL, program->inputSignatures);
   QELMM_Free(PARSE_POOL, program->outputSignatures);
   QELMM_Free(PARSE_POOL, program->patchConstantSignatures);
   program->inputSignatures = NULL;
   program->outputSignatures = NULL;
   program->patchConstantSignatures = NULL;
   program->numInputSignatures = 0;
   program->numOutputSignatures = 0;
   program->numPatchConstantSignatures = 0;
}
