/*
 * The shader model 4 and 5 front end: the parsed program model, the opcode
 * table and the entry points that validate and parse guest bytecode.
 *
 * A guest DX shader arrives as the tokenized program format of Direct3D 10
 * and 11: a version token, a length token, then instructions made of an
 * opcode token, optional extended opcode tokens and operand tokens, and
 * optionally a signature block behind the program. The parser reads it in
 * one forward pass into an SM4Program: a flat array of decoded
 * instructions whose fully decoded operands stand in a second array, and
 * three signature arrays.
 *
 * The bytecode is untrusted. Every length, count and index read from it is
 * checked before anything behind it is read; a stream that breaks a rule is
 * refused ("Shim3D: <routine>:<line> Shader translation error." and the
 * partial program in the debug build, silently in the others).
 *
 * Memory: every array of an SM4Program comes from pool 52 (Shim3DParse) and
 * is released by ShaderParse_FreeSM4; the SM4Program record itself is the
 * caller's. No global mutable state, no locks; callers run it on the svga
 * thread.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/sm4Signature.h"

#include <cstring>

/* Stage numbers of SM4Program.stage. */
enum SM4Stage : uint32 {
   SM4_STAGE_VS = 0,
   SM4_STAGE_PS = 1,
   SM4_STAGE_GS = 2,
   SM4_STAGE_HS = 3,
   SM4_STAGE_DS = 4,
   SM4_STAGE_CS = 5,
};

/* Number type of an opcode's operands. */
enum SM4NumberType : uint32 {
   SM4_NUMBER_NONE = 0,
   SM4_NUMBER_FLOAT = 1,
   SM4_NUMBER_UINT = 2, /* untyped bits */
   SM4_NUMBER_INT = 3,
   SM4_NUMBER_DOUBLE = 4,
};

/* Opcode numbers of the bytecode (bits 0-10 of the opcode token). */
enum SM4Opcode : uint32 {
   SM4_OPCODE_ADD = 0,
   SM4_OPCODE_AND = 1,
   SM4_OPCODE_BREAK = 2,
   SM4_OPCODE_BREAKC = 3,
   SM4_OPCODE_CALL = 4,
   SM4_OPCODE_CALLC = 5,
   SM4_OPCODE_CASE = 6,
   SM4_OPCODE_CONTINUE = 7,
   SM4_OPCODE_CONTINUEC = 8,
   SM4_OPCODE_CUT = 9,
   SM4_OPCODE_DEFAULT = 10,
   SM4_OPCODE_DERIV_RTX = 11,
   SM4_OPCODE_DERIV_RTY = 12,
   SM4_OPCODE_DISCARD = 13,
   SM4_OPCODE_DIV = 14,
   SM4_OPCODE_DP2 = 15,
   SM4_OPCODE_DP3 = 16,
   SM4_OPCODE_DP4 = 17,
   SM4_OPCODE_ELSE = 18,
   SM4_OPCODE_EMIT = 19,
   SM4_OPCODE_EMIT_THEN_CUT = 20,
   SM4_OPCODE_ENDIF = 21,
   SM4_OPCODE_ENDLOOP = 22,
   SM4_OPCODE_ENDSWITCH = 23,
   SM4_OPCODE_EQ = 24,
   SM4_OPCODE_EXP = 25,
   SM4_OPCODE_FRC = 26,
   SM4_OPCODE_FTOI = 27,
   SM4_OPCODE_FTOU = 28,
   SM4_OPCODE_GE = 29,
   SM4_OPCODE_IADD = 30,
   SM4_OPCODE_IF = 31,
   SM4_OPCODE_IEQ = 32,
   SM4_OPCODE_IGE = 33,
   SM4_OPCODE_ILT = 34,
   SM4_OPCODE_IMAD = 35,
   SM4_OPCODE_IMAX = 36,
   SM4_OPCODE_IMIN = 37,
   SM4_OPCODE_IMUL = 38,
   SM4_OPCODE_INE = 39,
   SM4_OPCODE_INEG = 40,
   SM4_OPCODE_ISHL = 41,
   SM4_OPCODE_ISHR = 42,
   SM4_OPCODE_ITOF = 43,
   SM4_OPCODE_LABEL = 44,
   SM4_OPCODE_LD = 45,
   SM4_OPCODE_LD_MS = 46,
   SM4_OPCODE_LOG = 47,
   SM4_OPCODE_LOOP = 48,
   SM4_OPCODE_LT = 49,
   SM4_OPCODE_MAD = 50,
   SM4_OPCODE_MIN = 51,
   SM4_OPCODE_MAX = 52,
   SM4_OPCODE_CUSTOMDATA = 53,
   SM4_OPCODE_MOV = 54,
   SM4_OPCODE_MOVC = 55,
   SM4_OPCODE_MUL = 56,
   SM4_OPCODE_NE = 57,
   SM4_OPCODE_NOP = 58,
   SM4_OPCODE_NOT = 59,
   SM4_OPCODE_OR = 60,
   SM4_OPCODE_RESINFO = 61,
   SM4_OPCODE_RET = 62,
   SM4_OPCODE_RETC = 63,
   SM4_OPCODE_ROUND_NE = 64,
   SM4_OPCODE_ROUND_NI = 65,
   SM4_OPCODE_ROUND_PI = 66,
   SM4_OPCODE_ROUND_Z = 67,
   SM4_OPCODE_RSQ = 68,
   SM4_OPCODE_SAMPLE = 69,
   SM4_OPCODE_SAMPLE_C = 70,
   SM4_OPCODE_SAMPLE_C_LZ = 71,
   SM4_OPCODE_SAMPLE_L = 72,
   SM4_OPCODE_SAMPLE_D = 73,
   SM4_OPCODE_SAMPLE_B = 74,
   SM4_OPCODE_SQRT = 75,
   SM4_OPCODE_SWITCH = 76,
   SM4_OPCODE_SINCOS = 77,
   SM4_OPCODE_UDIV = 78,
   SM4_OPCODE_ULT = 79,
   SM4_OPCODE_UGE = 80,
   SM4_OPCODE_UMUL = 81,
   SM4_OPCODE_UMAD = 82,
   SM4_OPCODE_UMAX = 83,
   SM4_OPCODE_UMIN = 84,
   SM4_OPCODE_USHR = 85,
   SM4_OPCODE_UTOF = 86,
   SM4_OPCODE_XOR = 87,
   SM4_OPCODE_DCL_RESOURCE = 88,
   SM4_OPCODE_DCL_CONSTANT_BUFFER = 89,
   SM4_OPCODE_DCL_SAMPLER = 90,
   SM4_OPCODE_DCL_INDEX_RANGE = 91,
   SM4_OPCODE_DCL_OUTPUT_TOPOLOGY = 92,
   SM4_OPCODE_DCL_INPUT_PRIMITIVE = 93,
   SM4_OPCODE_DCL_MAX_OUTPUT_VERTEX_COUNT = 94,
   SM4_OPCODE_DCL_INPUT = 95,
   SM4_OPCODE_DCL_INPUT_SGV = 96,
   SM4_OPCODE_DCL_INPUT_SIV = 97,
   SM4_OPCODE_DCL_INPUT_PS = 98,
   SM4_OPCODE_DCL_INPUT_PS_SGV = 99,
   SM4_OPCODE_DCL_INPUT_PS_SIV = 100,
   SM4_OPCODE_DCL_OUTPUT = 101,
   SM4_OPCODE_DCL_OUTPUT_SGV = 102,
   SM4_OPCODE_DCL_OUTPUT_SIV = 103,
   SM4_OPCODE_DCL_TEMPS = 104,
   SM4_OPCODE_DCL_INDEXABLE_TEMP = 105,
   SM4_OPCODE_DCL_GLOBAL_FLAGS = 106,
   SM4_OPCODE_ZENTOR = 107,
   SM4_OPCODE_LOD = 108,
   SM4_OPCODE_GATHER4 = 109,
   SM4_OPCODE_SAMPLEPOS = 110,
   SM4_OPCODE_SAMPLEINFO = 111,
   SM4_OPCODE_RESERVED1 = 112,
   SM4_OPCODE_HS_DECLS = 113,
   SM4_OPCODE_HS_CONTROL_POINT_PHASE = 114,
   SM4_OPCODE_HS_FORK_PHASE = 115,
   SM4_OPCODE_HS_JOIN_PHASE = 116,
   SM4_OPCODE_EMIT_STREAM = 117,
   SM4_OPCODE_CUT_STREAM = 118,
   SM4_OPCODE_EMIT_THEN_CUT_STREAM = 119,
   SM4_OPCODE_INTERFACE_CALL = 120,
   SM4_OPCODE_BUFINFO = 121,
   SM4_OPCODE_DERIV_RTX_COARSE = 122,
   SM4_OPCODE_DERIV_RTX_FINE = 123,
   SM4_OPCODE_DERIV_RTY_COARSE = 124,
   SM4_OPCODE_DERIV_RTY_FINE = 125,
   SM4_OPCODE_GATHER4_C = 126,
   SM4_OPCODE_GATHER4_PO = 127,
   SM4_OPCODE_GATHER4_PO_C = 128,
   SM4_OPCODE_RCP = 129,
   SM4_OPCODE_F32TOF16 = 130,
   SM4_OPCODE_F16TOF32 = 131,
   SM4_OPCODE_UADDC = 132,
   SM4_OPCODE_USUBB = 133,
   SM4_OPCODE_COUNTBITS = 134,
   SM4_OPCODE_FIRSTBIT_HI = 135,
   SM4_OPCODE_FIRSTBIT_LO = 136,
   SM4_OPCODE_FIRSTBIT_SHI = 137,
   SM4_OPCODE_UBFE = 138,
   SM4_OPCODE_IBFE = 139,
   SM4_OPCODE_BFI = 140,
   SM4_OPCODE_BFREV = 141,
   SM4_OPCODE_SWAPC = 142,
   SM4_OPCODE_DCL_STREAM = 143,
   SM4_OPCODE_DCL_FUNCTION_BODY = 144,
   SM4_OPCODE_DCL_FUNCTION_TABLE = 145,
   SM4_OPCODE_DCL_INTERFACE = 146,
   SM4_OPCODE_DCL_INPUT_CONTROL_POINT_COUNT = 147,
   SM4_OPCODE_DCL_OUTPUT_CONTROL_POINT_COUNT = 148,
   SM4_OPCODE_DCL_TESS_DOMAIN = 149,
   SM4_OPCODE_DCL_TESS_PARTITIONING = 150,
   SM4_OPCODE_DCL_TESS_OUTPUT_PRIMITIVE = 151,
   SM4_OPCODE_DCL_HS_MAX_TESSFACTOR = 152,
   SM4_OPCODE_DCL_HS_FORK_PHASE_INSTANCE_COUNT = 153,
   SM4_OPCODE_DCL_HS_JOIN_PHASE_INSTANCE_COUNT = 154,
   SM4_OPCODE_DCL_THREAD_GROUP = 155,
   SM4_OPCODE_DCL_UAV_TYPED = 156,
   SM4_OPCODE_DCL_UAV_RAW = 157,
   SM4_OPCODE_DCL_UAV_STRUCTURED = 158,
   SM4_OPCODE_DCL_TGSM_RAW = 159,
   SM4_OPCODE_DCL_TGSM_STRUCTURED = 160,
   SM4_OPCODE_DCL_RESOURCE_RAW = 161,
   SM4_OPCODE_DCL_RESOURCE_STRUCTURED = 162,
   SM4_OPCODE_LD_UAV_TYPED = 163,
   SM4_OPCODE_STORE_UAV_TYPED = 164,
   SM4_OPCODE_LD_RAW = 165,
   SM4_OPCODE_STORE_RAW = 166,
   SM4_OPCODE_LD_STRUCTURED = 167,
   SM4_OPCODE_STORE_STRUCTURED = 168,
   SM4_OPCODE_ATOMIC_AND = 169,
   SM4_OPCODE_ATOMIC_OR = 170,
   SM4_OPCODE_ATOMIC_XOR = 171,
   SM4_OPCODE_ATOMIC_CMP_STORE = 172,
   SM4_OPCODE_ATOMIC_IADD = 173,
   SM4_OPCODE_ATOMIC_IMAX = 174,
   SM4_OPCODE_ATOMIC_IMIN = 175,
   SM4_OPCODE_ATOMIC_UMAX = 176,
   SM4_OPCODE_ATOMIC_UMIN = 177,
   SM4_OPCODE_IMM_ATOMIC_ALLOC = 178,
   SM4_OPCODE_IMM_ATOMIC_CONSUME = 179,
   SM4_OPCODE_IMM_ATOMIC_IADD = 180,
   SM4_OPCODE_IMM_ATOMIC_AND = 181,
   SM4_OPCODE_IMM_ATOMIC_OR = 182,
   SM4_OPCODE_IMM_ATOMIC_XOR = 183,
   SM4_OPCODE_IMM_ATOMIC_EXCH = 184,
   SM4_OPCODE_IMM_ATOMIC_CMP_EXCH = 185,
   SM4_OPCODE_IMM_ATOMIC_IMAX = 186,
   SM4_OPCODE_IMM_ATOMIC_IMIN = 187,
   SM4_OPCODE_IMM_ATOMIC_UMAX = 188,
   SM4_OPCODE_IMM_ATOMIC_UMIN = 189,
   SM4_OPCODE_SYNC = 190,
   SM4_OPCODE_DADD = 191,
   SM4_OPCODE_DMAX = 192,
   SM4_OPCODE_DMIN = 193,
   SM4_OPCODE_DMUL = 194,
   SM4_OPCODE_DEQ = 195,
   SM4_OPCODE_DGE = 196,
   SM4_OPCODE_DLT = 197,
   SM4_OPCODE_DNE = 198,
   SM4_OPCODE_DMOV = 199,
   SM4_OPCODE_DMOVC = 200,
   SM4_OPCODE_DTOF = 201,
   SM4_OPCODE_FTOD = 202,
   SM4_OPCODE_EVAL_SNAPPED = 203,
   SM4_OPCODE_EVAL_SAMPLE_INDEX = 204,
   SM4_OPCODE_EVAL_CENTROID = 205,
   SM4_OPCODE_DCL_GS_INSTANCE_COUNT = 206,
   SM4_OPCODE_ABORT = 207,
   SM4_OPCODE_DEBUG_BREAK = 208,
   SM4_OPCODE_RESERVED0 = 209,
   SM4_OPCODE_DDIV = 210,
   SM4_OPCODE_DFMA = 211,
   SM4_OPCODE_DRCP = 212,
   SM4_OPCODE_MSAD = 213,
   SM4_OPCODE_DTOI = 214,
   SM4_OPCODE_DTOU = 215,
   SM4_OPCODE_ITOD = 216,
   SM4_OPCODE_UTOD = 217,
   SM4_OPCODE_COUNT = 218,
};

/* Sub-opcodes of the device opcode 107 (bits 11-14 of its opcode token). */
enum SM4DeviceOpcode : uint32 {
   SM4_DEVICE_IDIV = 0,
   SM4_DEVICE_DFRC = 1,
   SM4_DEVICE_DRSQ = 2,
   SM4_DEVICE_COUNT = 3,
};
#define SM4_OPCODE_DEVICE SM4_OPCODE_ZENTOR

/* Operand types of the bytecode (bits 12-19 of an operand token). */
enum SM4OperandType : uint32 {
   SM4_OPERAND_R = 0,
   SM4_OPERAND_V = 1,
   SM4_OPERAND_O = 2,
   SM4_OPERAND_X = 3,
   SM4_OPERAND_IMMEDIATE32 = 4,
   SM4_OPERAND_IMMEDIATE64 = 5,
   SM4_OPERAND_S = 6,
   SM4_OPERAND_T = 7,
   SM4_OPERAND_CB = 8,
   SM4_OPERAND_ICB = 9,
   SM4_OPERAND_LABEL = 10,
   SM4_OPERAND_VPRIM = 11,
   SM4_OPERAND_ODEPTH = 12,
   SM4_OPERAND_NULL = 13,
   SM4_OPERAND_RASTERIZER = 14,
   SM4_OPERAND_OMASK = 15,
   SM4_OPERAND_STREAM = 16,
   SM4_OPERAND_FUNCTION_BODY = 17,
   SM4_OPERAND_FUNCTION_TABLE = 18,
   SM4_OPERAND_FP = 19,
   SM4_OPERAND_FUNCTION_INPUT = 20,
   SM4_OPERAND_FUNCTION_OUTPUT = 21,
   SM4_OPERAND_VOUTPUT_CONTROL_POINT_ID = 22,
   SM4_OPERAND_VFORK_INSTANCE_ID = 23,
   SM4_OPERAND_VJOIN_INSTANCE_ID = 24,
   SM4_OPERAND_VICP = 25,
   SM4_OPERAND_VOCP = 26,
   SM4_OPERAND_VPC = 27,
   SM4_OPERAND_VDOMAIN = 28,
   SM4_OPERAND_THIS_POINTER = 29,
   SM4_OPERAND_U = 30,
   SM4_OPERAND_G = 31,
   SM4_OPERAND_VTHREAD_ID = 32,
   SM4_OPERAND_VTHREAD_GROUP_ID = 33,
   SM4_OPERAND_VTHREAD_ID_IN_GROUP = 34,
   SM4_OPERAND_VCOVERAGE_MASK = 35,
   SM4_OPERAND_VTHREAD_ID_IN_GROUP_FLATTENED = 36,
   SM4_OPERAND_VINSTANCE_ID = 37,
   SM4_OPERAND_OUTPUT_DEPTH_GREATER_EQUAL = 38,
   SM4_OPERAND_OUTPUT_DEPTH_LESS_EQUAL = 39,
   SM4_OPERAND_CYCLE_COUNTER = 40,
   SM4_OPERAND_TYPE_COUNT = 41,
};

/* SM4Operand.numComponents: the bytecode's encoding (3, N components, is refused). */
#define SM4_COMPONENTS_0 0u
#define SM4_COMPONENTS_1 1u
#define SM4_COMPONENTS_4 2u

/* SM4Operand.selectionMode. */
#define SM4_SELECT_MASK    0u
#define SM4_SELECT_SWIZZLE 1u
#define SM4_SELECT_1       2u

/* SM4Operand.modifier. */
#define SM4_MODIFIER_NONE    0u
#define SM4_MODIFIER_NEG     1u
#define SM4_MODIFIER_ABS     2u
#define SM4_MODIFIER_ABS_NEG 3u

/* SM4Index.representation. */
#define SM4_INDEX_IMMEDIATE32          0u
#define SM4_INDEX_RELATIVE             2u
#define SM4_INDEX_IMMEDIATE32_RELATIVE 3u

/*
 * The decoded operand header: also the form of the register that supplies
 * the relative part of an index.
 */
typedef struct SM4OperandHeader {
   uint32 numComponents; /* SM4_COMPONENTS_ */
   uint32 selectionMode; /* SM4_SELECT_ */
   uint32 component[4];  /* mask: [0] the write mask; swizzle: four selectors; select-1: [0] */
   uint32 type;          /* SM4OperandType */
   uint32 indexDim;      /* 0 to 2 */
   uint32 modifier;      /* SM4_MODIFIER_ */
} SM4OperandHeader;

typedef struct SM4Index {
   uint32 representation;   /* SM4_INDEX_ */
   uint32 value;            /* the immediate part (0 for a pure relative index) */
   SM4OperandHeader relative; /* r or x element, one component selected */
   uint32 relativeIndex[2]; /* that register's own immediate indices */
} SM4Index;

/*
 * A decoded operand. An immediate32 or immediate64 operand keeps its value
 * at the start of the index area: one word, four words, or two doubles in
 * the same four words (read them with SM4Operand_GetImmediate64).
 */
typedef struct SM4Operand : SM4OperandHeader {
   union {
      SM4Index index[2];
      uint32 imm32[4];
   };
} SM4Operand;

static inline double
SM4Operand_GetImmediate64(const SM4Operand *op, uint32 i)
{
   double value;
   memcpy(&value, &op->imm32[2 * i], sizeof value);
   return value;
}


/*
 * One instruction, declarations included; zeroed before it is filled.
 * w0 to w5 hold opcode-dependent values; some opcodes keep four flag bytes
 * in w0 (b0 is its low byte), or a pointer across two consecutive words
 * (SM4Instruction_GetPointer).
 *
 * The operands stand apart from the record, in an array that the program
 * shares among its instructions: `operands` points at this instruction's
 * destinations, followed by its sources (SM4Instruction_Dst and
 * SM4Instruction_Src). Each operand is zeroed before it is decoded.
 */
typedef struct SM4Instruction {
   uint32 opcode;
   uint32 numDst;
   uint32 numSrc;
   union {
      struct {
         uint32 w0, w1, w2, w3, w4, w5;
      };
      uint32 w[6];
   };
   uint32 systemValue;
   uint8 saturate;
   int8 texelOffset[3];
   uint8 hasResourceDim;
   uint32 resourceDim;
   uint8 hasReturnTypes;
   uint32 returnTypes[4];
   SM4Operand *operands; /* numDst destinations, then numSrc sources */
} SM4Instruction;

/* Destination i (below numDst) and source i (below numSrc). */
static inline const SM4Operand *
SM4Instruction_Dst(const SM4Instruction *inst, uint32 i)
{
   return &inst->operands[i];
}

static inline const SM4Operand *
SM4Instruction_Src(const SM4Instruction *inst, uint32 i)
{
   return &inst->operands[inst->numDst + i];
}

/* The pointer kept in w[first] and w[first + 1]. */
static inline const void *
SM4Instruction_GetPointer(const SM4Instruction *inst, uint32 first)
{
   const void *ptr;
   memcpy(&ptr, &inst->w[first], sizeof ptr);
   return ptr;
}

typedef struct SM4Program {
   uint32 stage;   /* SM4Stage */
   uint32 version; /* 40, 41 or 50 */
   SM4Instruction *instructions; /* one allocation with the operands behind them */
   uint32 numInstructions;
   uint32 numInputSignatures;
   uint32 numOutputSignatures;
   uint32 numPatchConstantSignatures;
   SM4SignatureEntry *inputSignatures;
   SM4SignatureEntry *outputSignatures;
   SM4SignatureEntry *patchConstantSignatures;
   uint32 numLabels;
} SM4Program;

/*
 * One row of the opcode table. srcFlags bit 0x40: a four-component source
 * must use select-1; 0x200: the source must have one component; dstFlags
 * bit 0x1: saturate allowed. The other bits are carried, not read here.
 */
typedef struct SM4OpcodeInfo {
   const char *name;
   uint8 numDst;
   uint8 numSrc;
   uint32 numberType; /* SM4NumberType */
   uint32 stageMask;  /* SM4_STAGEBIT_ bits in which the opcode is legal */
   uint32 dstFlags;
   uint32 srcFlags[6];
} SM4OpcodeInfo;

#define SM4_DST_SATURATE      0x1u
#define SM4_SRC_SELECT1       0x40u
#define SM4_SRC_ONE_COMPONENT 0x200u

/* stageMask bits, one per version and stage. */
#define SM4_STAGEBIT_40_VS 0x0001u
#define SM4_STAGEBIT_40_GS 0x0002u
#define SM4_STAGEBIT_40_PS 0x0004u
#define SM4_STAGEBIT_40_CS 0x0008u
#define SM4_STAGEBIT_41_VS 0x0010u
#define SM4_STAGEBIT_41_GS 0x0020u
#define SM4_STAGEBIT_41_PS 0x0040u
#define SM4_STAGEBIT_41_CS 0x0080u
#define SM4_STAGEBIT_50_VS 0x0100u
#define SM4_STAGEBIT_50_HS 0x0200u
#define SM4_STAGEBIT_50_DS 0x0400u
#define SM4_STAGEBIT_50_GS 0x0800u
#define SM4_STAGEBIT_50_PS 0x1000u
#define SM4_STAGEBIT_50_CS 0x2000u

extern const SM4OpcodeInfo SM4OpcodeTable[SM4_OPCODE_COUNT];
extern const SM4OpcodeInfo SM4OpcodeTableDevice[SM4_DEVICE_COUNT];

/*
 * The row of an opcode, or NULL. Opcode 107 selects the device row
 * `subOpcode` (NULL above 2), so its own row is never returned; other
 * opcodes ignore `subOpcode` (callers pass SM4Instruction.w0).
 */
static inline const SM4OpcodeInfo *
SM4Opcode_GetInfo(uint32 opcode, uint32 subOpcode)
{
   if (opcode == SM4_OPCODE_DEVICE) {
      return subOpcode < SM4_DEVICE_COUNT ? &SM4OpcodeTableDevice[subOpcode] : NULL;
   }
   if (opcode >= SM4_OPCODE_COUNT) {
      return NULL;
   }
   return &SM4OpcodeTable[opcode];
}

/* Flags of the entry points. The callers of this system pass 3. */
#define SM4_PARSE_ALLOW_SM5            (1u << 0) /* version 5.0 and compute programs */
#define SM4_PARSE_LENIENT              (1u << 1) /* the encodings that drivers emit */
#define SM4_PARSE_SYNTHESIZE_SIGNATURES (1u << 2) /* signatures from declarations */

/*
 * Accepts or refuses guest bytecode for a stage: FALSE when byteSize is
 * not a multiple of 4 (silently), when it does not parse, or when the
 * program's stage is not expectedStage. Keeps nothing.
 */
Bool ShaderParse_ValidateSM4(uint32 expectedStage, const uint32 *tokens, uint32 byteSize,
                             uint32 flags);

/*
 * ShaderParse_ValidateSM4 and ShaderParse_ParseSM4 in one pass over the
 * bytecode, for a caller that keeps what it accepts: the same verdict, and
 * on TRUE the program, which the caller frees with ShaderParse_FreeSM4. On
 * FALSE `program` is left empty. `flags` holds bits 0 and 1 only.
 */
Bool ShaderParse_ValidateAndParseSM4(uint32 expectedStage, const uint32 *tokens,
                                     uint32 byteSize, uint32 flags, SM4Program *program);

/*
 * Parses bytecode that ShaderParse_ValidateSM4 accepted with the same flag
 * bits 0 and 1 into `program`; a failure ends the process. The caller frees
 * the program with ShaderParse_FreeSM4.
 */
void ShaderParse_ParseSM4(const uint32 *tokens, uint32 byteSize, uint32 flags,
                          SM4Program *program);

/* Releases the program's arrays; a partly filled program may be freed too. */
void ShaderParse_FreeSM4(SM4Program *program);
