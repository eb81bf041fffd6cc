/*
 * Internals of the shader model 4 and 5 parser, shared by its three files:
 * shaderParseSM4 (framing, instruction fields, entry points),
 * shaderParseSM4Operand (operand decoding) and shaderParseSM4Validate
 * (declarations, flow control, hull phases, subroutines, end checks).
 */
#pragma once

#include "lib/stateFFP/shaderParseSM4.h"

#include "base/util.h"

/*
 * Zeroes a record by copying a zero constant: for records of a hundred
 * bytes or more the compiler turns this into vector stores, where a
 * memset of a constant size becomes a string store with a slow start.
 */
template <typename T>
static inline void
SM4_Clear(T *p)
{
   static const T zero = {};
   memcpy(p, &zero, sizeof *p);
}

/* Limits of the parse. */
#define SM4_MAX_INSTRUCTIONS   31775u
#define SM4_MAX_FLOW_DEPTH     64u
#define SM4_MAX_SWITCH_CASES   1000u
#define SM4_MAX_TEMPS          4096u
#define SM4_MAX_REGISTERS      32u
#define SM4_SIGNATURE_VERSION  0x08a92d12u
#define SM4_MAX_SIGNATURES     256u
#define SM4_MAX_OPERANDS       7u /* 2 destinations and 5 sources */

/* System-value names of the declarations (SM4Instruction.systemValue). */
#define SM4_SV_POSITION             1u
#define SM4_SV_CLIP_DISTANCE        2u
#define SM4_SV_CULL_DISTANCE        3u
#define SM4_SV_RENDER_TARGET_INDEX  4u
#define SM4_SV_VIEWPORT_INDEX       5u
#define SM4_SV_VERTEX_ID            6u
#define SM4_SV_PRIMITIVE_ID         7u
#define SM4_SV_INSTANCE_ID          8u
#define SM4_SV_IS_FRONT_FACE        9u
#define SM4_SV_SAMPLE_INDEX         10u
#define SM4_SV_FIRST_TESS_FACTOR    11u /* 11-22: the final tessellation factors */
#define SM4_SV_COUNT                23u

/* first <= value <= last. */
static constexpr Bool
SM4_InRange(uint32 value, uint32 first, uint32 last)
{
   return value >= first && value <= last;
}

/* A reader over 32-bit words; every read checks the words left first. */
typedef struct SM4TokenCursor {
   const uint32 *pos;
   const uint32 *end;
} SM4TokenCursor;

static inline Bool
SM4Cursor_HasWords(const SM4TokenCursor *c, uint64 n)
{
   ASSERT(c->pos <= c->end);
   return (uint64)(c->end - c->pos) >= n;
}

static inline uint64
SM4Cursor_WordsLeft(const SM4TokenCursor *c)
{
   ASSERT(c->pos <= c->end);
   return (uint64)(c->end - c->pos);
}

static inline Bool
SM4Cursor_ReadWord(SM4TokenCursor *c, uint32 *word)
{
   if (!SM4Cursor_HasWords(c, 1)) {
      return FALSE;
   }
   *word = *c->pos++;
   return TRUE;
}

/* Copies n words; FALSE, reading nothing, when fewer are left. */
static inline Bool
SM4Cursor_ReadWords(SM4TokenCursor *c, uint64 n, uint32 *out)
{
   if (!SM4Cursor_HasWords(c, n)) {
      return FALSE;
   }
   memcpy(out, c->pos, n * sizeof(uint32));
   c->pos += n;
   return TRUE;
}

/*
 * Temps of the main program or of one hull phase. Only the first sizedRegs
 * entries of indexableTempSize hold values; the entries above read as 0,
 * so that clearing the table does not touch all 4096.
 */
typedef struct SM4TempTable {
   uint32 numTemps;
   uint8 tempsDeclared;
   uint32 sizedRegs;
   uint16 indexableTempSize[SM4_MAX_TEMPS]; /* size of each x register, 0 undeclared */
} SM4TempTable;

static inline void
SM4Temps_Clear(SM4TempTable *t)
{
   t->numTemps = 0;
   t->tempsDeclared = 0;
   t->sizedRegs = 0;
}

/* The size of x register reg (below SM4_MAX_TEMPS), 0 when undeclared. */
static inline uint32
SM4Temps_Size(const SM4TempTable *t, uint32 reg)
{
   return reg < t->sizedRegs ? t->indexableTempSize[reg] : 0;
}

static inline void
SM4Temps_SetSize(SM4TempTable *t, uint32 reg, uint32 size)
{
   if (reg >= t->sizedRegs) {
      memset(&t->indexableTempSize[t->sizedRegs], 0,
             (reg - t->sizedRegs) * sizeof t->indexableTempSize[0]);
      t->sizedRegs = reg + 1;
   }
   t->indexableTempSize[reg] = (uint16)size;
}

/* Kinds of the flow stack's blocks. */
#define SM4_FLOW_LOOP   0u
#define SM4_FLOW_SWITCH 1u
#define SM4_FLOW_IF     2u
#define SM4_FLOW_ELSE   3u

/*
 * The case values of an open switch as a set: open addressing over twice
 * the case limit, so that each case is checked against the earlier ones
 * in constant time. Allocated zeroed: every slot free.
 */
#define SM4_CASE_SLOTS 2048u
static_assert(SM4_CASE_SLOTS >= 2 * SM4_MAX_SWITCH_CASES, "the case set stays half empty");

typedef struct SM4SwitchState {
   uint32 caseValues[SM4_CASE_SLOTS];
   uint64 caseUsed[SM4_CASE_SLOTS / 64];
   uint32 numCases;
   uint8 defaultSeen;
} SM4SwitchState;

typedef struct SM4FlowBlock {
   uint32 kind;
   SM4SwitchState *switchState;
} SM4FlowBlock;

struct SM4LabelNode;

typedef struct SM4CallLink {
   struct SM4LabelNode *label;
   struct SM4CallLink *next;
} SM4CallLink;

/* A subroutine label, or a function body of the interface declarations. */
typedef struct SM4LabelNode {
   uint32 id;
   uint8 declared;    /* label: its label instruction seen; body: its dcl_function_body */
   uint8 bodyDefined; /* body: its label instruction seen */
   uint8 visited;     /* recursion search: 0 new, 1 on the path, 2 done */
   SM4CallLink *calls;
   struct SM4LabelNode *lastCaller; /* the body that last added this callee */
   struct SM4LabelNode *next;
} SM4LabelNode;

typedef struct SM4FunctionTableNode {
   uint32 id;
   uint32 numBodies; /* 0 while undeclared */
   struct SM4FunctionTableNode *next;
} SM4FunctionTableNode;

typedef struct SM4InterfaceNode {
   uint32 first;       /* first function-pointer slot */
   uint32 arrayLength; /* 0 while undeclared */
   struct SM4InterfaceNode *next;
} SM4InterfaceNode;

/*
 * Operand tokens already decoded in this parse. The rules that an operand
 * token's header passes depend only on the token, its extended token, the
 * opcode and the position, given the program's version and stage and the
 * parse flags, which hold for the whole parse; a header that passed them
 * is kept here by those inputs, and a later equal operand takes it without
 * running the rules again. Only headers that passed are kept, so every
 * failure is found and reported by the rules themselves.
 */
#define SM4_HEADER_CACHE_SLOTS 256u

typedef struct SM4HeaderCacheEntry {
   uint32 token;
   uint32 extendedToken;
   SM4OperandHeader header;
} SM4HeaderCacheEntry;

/* Hull-shader phases (hsPhase). */
#define SM4_HS_NONE          0u
#define SM4_HS_DECLS         1u
#define SM4_HS_CONTROL_POINT 2u
#define SM4_HS_FORK          3u
#define SM4_HS_JOIN          4u
#define SM4_HS_AFTER_RET     5u

/* Numbers of bodies and tables of the interface declarations: 0-255. */
#define SM4_MAX_FUNCTION_IDS 256u

typedef struct SM4ParseState {
   SM4Program *program;
   SM4TempTable *temps; /* the table in force: mainTemps or phaseTemps */
   uint32 maxInputs;
   uint32 maxPatchConstants;
   uint32 maxOutputs;
   uint16 samplersDeclared;
   uint16 constantBufferSize[15]; /* vec4, 0 undeclared */
   uint64 uavsDeclared;
   uint8 streamsDeclared;
   uint8 outputsBeforeStream;
   uint32 icbSize;
   uint32 maxStreams;
   uint64 resourcesDeclared[2];
   uint8 resourceDims[128]; /* dcl_resource dimension of each t register, 0 otherwise */
   uint8 inputMask[SM4_MAX_REGISTERS];
   uint32 inputVertexCount;        /* of 2-D inputs, set by the first */
   uint32 outputControlPointCount; /* of vocp declarations, set by the first */
   uint32 inputInterpolation[SM4_MAX_REGISTERS];
   uint32 inputRangeRegs;
   uint8 patchConstantMask[SM4_MAX_REGISTERS];
   uint8 outputMask[SM4_MAX_REGISTERS];
   uint8 streamOutputMask[SM4_MAX_REGISTERS];
   uint8 outputControlPointMask[SM4_MAX_REGISTERS];
   uint32 outputRangeRegs[4];
   uint8 outputRangeDeclared;
   uint8 inputRangeDeclared;
   uint8 pixelSystemInputReg[SM4_SV_COUNT]; /* register + 1 of a pixel input's system value */
   uint64 declaredSpecials;
   uint8 flowDepth;
   uint8 loopDepth;
   uint8 switchDepth;
   uint32 lastRetIndex;
   uint8 hsDeclsSeen;
   uint8 hsControlPointPhaseSeen;
   uint8 inputControlPointCount;
   uint8 outputControlPointCountDecl;
   uint32 hsPhase;
   SM4LabelNode *labels;
   SM4LabelNode *currentLabel;
   SM4LabelNode *functionBodies;
   SM4FunctionTableNode *functionTables;
   SM4InterfaceNode *interfaces;
   uint8 interfacesEnabled;
   uint8 lenient;
   uint8 synthesizeSignatures;

   /* Parse bookkeeping beyond the rules' own fields. */
   uint32 stageBit;        /* this program's bit of SM4OpcodeInfo.stageMask */
   uint64 availableTypes;  /* bit per operand type of this version and stage */
   uint32 capacity;        /* instructions allocated */
   SM4Operand *nextOperand; /* the operand array's first free entry */
   SM4Operand *operandsEnd; /* and its end */
   uint32 totalTemps;      /* dcl_temps counts plus indexable-temp sizes */
   uint8 threadGroupDeclared;
   SM4LabelNode **labelIndex; /* open addressing over `labels` by id */
   uint32 labelIndexSize;     /* power of two, or 0 */
   uint32 numLabelNodes;
   uint8 tgsmCleared;     /* tgsmDeclared zeroed (by the first declaration) */
   uint8 idTablesCleared; /* bodyById and tableById zeroed (likewise) */
   uint8 validateOnly;    /* instructions decoded into `scratch`, not kept */
   uint8 quiet;           /* failures not reported: the caller parses again to */
   uint8 repeat;          /* that second parse: its notes were logged by the first */

   /*
    * Tables cleared when first used, not with the fields above: a parse
    * zeroes the state only up to here.
    */
   SM4TempTable mainTemps;
   SM4TempTable phaseTemps;
   uint64 tgsmDeclared[128];
   SM4FlowBlock flowStack[SM4_MAX_FLOW_DEPTH]; /* entries up to flowDepth are set */
   SM4LabelNode *bodyById[SM4_MAX_FUNCTION_IDS];
   SM4FunctionTableNode *tableById[SM4_MAX_FUNCTION_IDS];
   uint32 headerCacheKeys[SM4_HEADER_CACHE_SLOTS]; /* opcode and position; 0 free */
   SM4HeaderCacheEntry headerCache[SM4_HEADER_CACHE_SLOTS];
   SM4Instruction scratch; /* the one record of a validation */
   SM4Operand scratchOperands[SM4_MAX_OPERANDS]; /* and its operands */
} SM4ParseState;

/* The part of the state that a parse starts by zeroing: up to mainTemps. */
static inline void
SM4ParseState_ClearFields(SM4ParseState *state)
{
   memset(state, 0, (size_t)((char *)&state->mainTemps - (char *)state));
}

/* The main parse; `end` points behind the last word of the buffer. */
Bool ParseSM4(const uint32 *tokens, const uint32 *end, Bool allowSM5, Bool lenient,
              Bool synthesizeSignatures, SM4Program *program, SM4ParseState *state);

/* Frees the state's lists, index and the switch states still open. */
void SM4ParseState_Release(SM4ParseState *state);

/*
 * The failure report: in the debug build the warning with the routine and
 * line, then the partial program; nothing in the other builds.
 */
void SM4Parse_Report(const SM4ParseState *state, const char *routine, int line);

#define SM4_FAIL(state, routine)                                               \
   do {                                                                        \
      SM4Parse_Report((state), (routine), __LINE__);                           \
      return FALSE;                                                            \
   } while (0)

/* Checks a condition; reports and fails under the routine's name. */
#define SM4_CHECK(state, cond, routine)                                        \
   do {                                                                        \
      if (__builtin_expect(!(cond), 0)) {                                      \
         SM4_FAIL(state, routine);                                             \
      }                                                                        \
   } while (0)

static inline uint32
SM4_Version(const SM4ParseState *state)
{
   return state->program->version;
}

static inline uint32
SM4_Stage(const SM4ParseState *state)
{
   return state->program->stage;
}

static inline uint32
SM4_InstructionIndex(const SM4ParseState *state)
{
   return state->program->numInstructions - 1;
}

/* The write mask of a destination, or 0 for other selection modes. */
static inline uint32
SM4Operand_Mask(const SM4OperandHeader *op)
{
   return op->selectionMode == SM4_SELECT_MASK ? op->component[0] & 0xf : 0;
}

/*
 * Operand decoding (shaderParseSM4Operand).
 */

/* The operand types available in a version and stage, by the interface switch: a bit each. */
uint64 SM4Operand_AvailableTypes(uint32 version, uint32 stage, Bool interfacesEnabled);

/* Type availability by version and the interface switch. */
static inline Bool
SM4Operand_TypeAvailable(const SM4ParseState *state, uint32 type)
{
   return type < SM4_OPERAND_TYPE_COUNT && ((state->availableTypes >> type) & 1) != 0;
}

/*
 * Per opcode and position (destinations first), a bit per operand type
 * placed there; positions past the opcode's row admit nothing.
 */
typedef struct SM4PlacementTable {
   uint64 rows[SM4_OPCODE_COUNT][SM4_MAX_OPERANDS];
   uint64 device[SM4_DEVICE_COUNT][SM4_MAX_OPERANDS]; /* opcode 107 by sub-opcode */
} SM4PlacementTable;

extern const SM4PlacementTable SM4PlacementTypes;

/* Whether a type may stand at a position (destinations first) of an opcode. */
static inline Bool
SM4Operand_PlacementAllowed(const SM4ParseState *state, uint32 opcode, uint32 subOpcode,
                            uint32 position, uint32 type)
{
   if (opcode >= SM4_OPCODE_COUNT || position >= SM4_MAX_OPERANDS ||
       type >= SM4_OPERAND_TYPE_COUNT) {
      return FALSE;
   }
   uint64 types;
   const SM4OpcodeInfo *row;
   if (opcode == SM4_OPCODE_DEVICE) {
      if (subOpcode >= SM4_DEVICE_COUNT) {
         return FALSE;
      }
      row = &SM4OpcodeTableDevice[subOpcode];
      types = SM4PlacementTypes.device[subOpcode][position];
   } else {
      row = &SM4OpcodeTable[opcode];
      types = SM4PlacementTypes.rows[opcode][position];
   }
   if (position >= (uint32)row->numDst + row->numSrc) {
      return FALSE;
   }
   /* Thread-group shared memory exists in compute programs only. */
   if (type == SM4_OPERAND_G && SM4_Stage(state) != SM4_STAGE_CS) {
      return FALSE;
   }
   return (types >> type) & 1;
}

Bool ValidateIndexRelative32(uint32 representation, uint32 opcode);

/* The destination token at `position` into an operand header (no index words). */
Bool ParseSM4DstOperand(SM4ParseState *state, uint32 token, Bool hasExtended,
                        uint32 extendedToken, const SM4Instruction *inst, uint32 position,
                        SM4OperandHeader *out);

/* A source operand token into an operand header (no index words). */
Bool ParseSM4SrcOperand(SM4ParseState *state, uint32 token, Bool hasExtended,
                        uint32 extendedToken, uint32 opcode, SM4OperandHeader *out);

/* One index of an operand, with its relative register. */
Bool ParseSM4Index(SM4ParseState *state, uint32 representation, SM4TokenCursor *cursor,
                   SM4Index *out, const SM4Instruction *inst);

/* The index words of a decoded operand, index 0 first (bits 22-27 of its token). */
static inline Bool
SM4Operand_ReadIndices(SM4ParseState *state, uint32 token, SM4TokenCursor *cursor,
                       const SM4Instruction *inst, SM4Operand *out)
{
   uint32 dims = out->indexDim;
   for (uint32 i = 0; i < dims; i++) {
      uint32 rep = (token >> (22 + 3 * i)) & 0x7u;
      if (rep == SM4_INDEX_IMMEDIATE32) {
         /* The common index, as ParseSM4Index reads it. */
         out->index[i].representation = rep;
         if (!SM4Cursor_ReadWord(cursor, &out->index[i].value)) {
            return FALSE;
         }
      } else if (!ParseSM4Index(state, rep, cursor, &out->index[i], inst)) {
         return FALSE;
      }
   }
   return TRUE;
}

/*
 * Validation (shaderParseSM4Validate).
 */

/* Flow-control rules at the opcode token. */
Bool SM4Validate_FlowControl(SM4ParseState *state, SM4Instruction *inst);
/* A ret at depth 0, after the hull phase check. */
void SM4Validate_MainRet(SM4ParseState *state);
/* Hull-shader phase rules after the row lookup; `customClass` for customdata. */
Bool ValidateHsOpcode(SM4ParseState *state, uint32 opcode, uint32 customClass);
/* The declared-register rules of one decoded operand. */
Bool SM4Validate_Operand(SM4ParseState *state, const SM4Instruction *inst,
                         const SM4Operand *op);
/* Declarations and instruction-level rules after the operands. */
Bool SM4Validate_Instruction(SM4ParseState *state, SM4Instruction *inst);
/* The end-of-program rules. */
Bool SM4Validate_End(SM4ParseState *state);
