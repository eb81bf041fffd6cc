/*
 * zngi.h --
 *
 *    The ZNGI program format: the renderer's one shader representation
 *    between the guest (or the renderer's own generators) and SPIR-V.
 *
 *    A program is a flat array of 32-bit little-endian words: a two-word
 *    header followed by tokens. Every token starts with a word whose bits
 *    0-2 give its kind (DCL, IMM, instruction, PROPERTY, SECTION); the kind
 *    fixes how the following words are laid out. The emitter
 *    (public/zngiEmit.h) is the only writer; the parser (lib/zngi/zngiParse.h)
 *    is the one reader every consumer goes through.
 *
 *    Header:
 *       word 0: bits 0-7 header length (always 2), bits 8-31 body length
 *       word 1: bits 0-3 the shader kind, bits 4-31 zero
 *
 *    DCL word 0: 0-2 kind 0, 3-9 length modulo 128 (never read back),
 *       10-15 register file, 16-19 mask, 20-23 interpolation, 24 COMPARISON,
 *       25 dimension word follows, 26 semantic word follows, 27 INVARIANT,
 *       28-31 CYLWRAP x..w. Word 1: bits 0-15 first register, 16-31 last.
 *       Then the dimension word, the semantic word (0-7 semantic, 8-23
 *       index, 24-25 stream) and the file's own words:
 *          RES: resource word, stride
 *          UAV: UAV word, stride
 *          THREAD_GROUP_SHARED_MEMORY: mode 0 + size, or mode 1 + stride, count
 *          FUNCTION_TABLE: count n, n body ids
 *          INTERFACE: flag, first count, table count n, second count, n ids
 *
 *    IMM word 0: 0-2 kind 1, 3-17 length (values + 1), 18-21 value type.
 *
 *    Instruction word 0: 0-2 kind 2, 3-10 length, 11-18 opcode, 19 saturate,
 *       20-21 destination count, 22-25 source count, 26 label word,
 *       27 texel-offset word, 28 test sense, 29 return-type word,
 *       30 resource-dimension word, 31 sync or subroutine word. The extra
 *       words follow in the order label, offsets, resource dimension,
 *       return types, sync/subroutine; then destinations, then sources.
 *
 *    Destination first word: 0-5 file, 6-9 write mask, 10 relative index 0,
 *       11 second index, 12-27 index 0 (signed 16-bit).
 *    Source first word: 0-5 file, 6 relative index 0, 7 second index,
 *       8-22 index 0 (signed 15-bit), 23-30 swizzle, 31 absolute value;
 *       then always the modifier word: bit 0 select, bit 1 negate.
 *    After these: the relative word of index 0 (0-5 file of the index
 *       register, 7 a further word with its second index in bits 16-31
 *       follows, 8-22 its index, 23-30 the component four times), then the
 *       second-index word (16-31 the index, bit 0 a relative word follows).
 *
 *    PROPERTY word 0: 0-2 kind 3, 3-10 length (values + 1), 11-18 id.
 *    SECTION word 0: 0-2 kind 4, 3-31 the section id.
 */
#pragma once

#include "base/vm_basic_types.h"

/* A program: the header followed by tokens. */
typedef uint32 ZNGIProgram;

#define ZNGI_HEADER_LENGTH 2u
#define ZNGI_NUM_OPCODES 171u
#define ZNGI_MAX_OPCODE 170u
#define ZNGI_NUM_FILES 40u
#define ZNGI_MAX_DCL_REGISTER 16383u

enum ZNGIShaderKind : uint32 {
   ZNGI_KIND_VERT = 0,
   ZNGI_KIND_FRAG = 1,
   ZNGI_KIND_GEOM = 2,
   ZNGI_KIND_HULL = 3,
   ZNGI_KIND_DOMA = 4,
   ZNGI_KIND_COMP = 5,
   ZNGI_NUM_KINDS = 6,
};

enum ZNGITokenKind : uint32 {
   ZNGI_TOKEN_DCL = 0,
   ZNGI_TOKEN_IMM = 1,
   ZNGI_TOKEN_INSTRUCTION = 2,
   ZNGI_TOKEN_PROPERTY = 3,
   ZNGI_TOKEN_SECTION = 4,
};

enum ZNGIRegisterFile : uint32 {
   ZNGI_FILE_NULL = 0,
   ZNGI_FILE_CONST = 1,
   ZNGI_FILE_IN = 2,
   ZNGI_FILE_OUT = 3,
   ZNGI_FILE_TEMP = 4,
   ZNGI_FILE_SAMP = 5,
   ZNGI_FILE_IMM = 6,
   ZNGI_FILE_IMMX = 7,
   ZNGI_FILE_TEMPX = 8,
   ZNGI_FILE_RES = 9,
   ZNGI_FILE_CONSTINT = 10,
   ZNGI_FILE_CONSTBOOL = 11,
   ZNGI_FILE_CB = 12,
   ZNGI_FILE_PRIMID = 13,
   ZNGI_FILE_CONSTSCRATCH = 14,
   ZNGI_FILE_OUTDEPTH = 15,
   ZNGI_FILE_RASTERIZER = 16,
   ZNGI_FILE_OUTPUT_COVERAGE_MASK = 17,
   ZNGI_FILE_OUTPUT_CONTROL_POINT_ID = 18,
   ZNGI_FILE_INPUT_FORK_INSTANCE_ID = 19,
   ZNGI_FILE_INPUT_DOMAIN_POINT = 20,
   ZNGI_FILE_INPUT_CONTROL_POINT = 21,
   ZNGI_FILE_STREAM = 22,
   ZNGI_FILE_INPUT_GS_INSTANCE_ID = 23,
   ZNGI_FILE_INPUT_PATCH_CONSTANT = 24,
   ZNGI_FILE_UAV = 25,
   ZNGI_FILE_INPUT_COVERAGE_MASK = 26,
   ZNGI_FILE_INPUT_JOIN_INSTANCE_ID = 27,
   ZNGI_FILE_OUTPUT_CONTROL_POINT = 28,
   ZNGI_FILE_OUTPUT_DEPTH_GREATER_EQUAL = 29,
   ZNGI_FILE_OUTPUT_DEPTH_LESS_EQUAL = 30,
   ZNGI_FILE_INPUT_THREAD_ID = 31,
   ZNGI_FILE_INPUT_THREAD_GROUP_ID = 32,
   ZNGI_FILE_INPUT_THREAD_ID_IN_GROUP = 33,
   ZNGI_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED = 34,
   ZNGI_FILE_THREAD_GROUP_SHARED_MEMORY = 35,
   ZNGI_FILE_FUNCTION_BODY = 36,
   ZNGI_FILE_FUNCTION_TABLE = 37,
   ZNGI_FILE_INTERFACE = 38,
   ZNGI_FILE_THIS_POINTER = 39,
};

enum ZNGISemantic : uint32 {
   ZNGI_SEM_POSITION = 0,
   ZNGI_SEM_COLOR = 1,
   ZNGI_SEM_FOG = 2,
   ZNGI_SEM_PSIZE = 3,
   ZNGI_SEM_GENERIC = 4,
   ZNGI_SEM_NORMAL = 5,
   ZNGI_SEM_PRIM_ID = 6,
   ZNGI_SEM_INSTANCEID = 7,
   ZNGI_SEM_BLENDWEIGHT = 8,
   ZNGI_SEM_BLENDINDICES = 9,
   ZNGI_SEM_TANGENT = 10,
   ZNGI_SEM_BINORMAL = 11,
   ZNGI_SEM_TESSFACTOR = 12,
   ZNGI_SEM_DEPTH = 13,
   ZNGI_SEM_SAMPLE = 14,
   ZNGI_SEM_VIEWPORTINDEX = 15,
   ZNGI_SEM_VERTEXID = 16,
   ZNGI_SEM_LAYER = 17,
   ZNGI_SEM_CLIP_DISTANCE = 18,
   ZNGI_SEM_CULL_DISTANCE = 19,
   ZNGI_SEM_IS_FRONTFACE = 20,
   ZNGI_SEM_FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR = 21,
   ZNGI_SEM_FINAL_QUAD_V_EQ_0_EDGE_TESSFACTOR = 22,
   ZNGI_SEM_FINAL_QUAD_U_EQ_1_EDGE_TESSFACTOR = 23,
   ZNGI_SEM_FINAL_QUAD_V_EQ_1_EDGE_TESSFACTOR = 24,
   ZNGI_SEM_FINAL_QUAD_U_INSIDE_TESSFACTOR = 25,
   ZNGI_SEM_FINAL_QUAD_V_INSIDE_TESSFACTOR = 26,
   ZNGI_SEM_FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR = 27,
   ZNGI_SEM_FINAL_TRI_V_EQ_0_EDGE_TESSFACTOR = 28,
   ZNGI_SEM_FINAL_TRI_W_EQ_0_EDGE_TESSFACTOR = 29,
   ZNGI_SEM_FINAL_TRI_INSIDE_TESSFACTOR = 30,
   ZNGI_SEM_FINAL_LINE_DETAIL_TESSFACTOR = 31,
   ZNGI_SEM_FINAL_LINE_DENSITY_TESSFACTOR = 32,
   /* Inside the emitter and the scan only: no semantic. */
   ZNGI_SEM_NONE = 33,
};

/* The tessellation-factor semantics. */
static inline Bool
ZNGI_IsTessFactorSemantic(uint32 semantic)
{
   return semantic >= ZNGI_SEM_FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR &&
          semantic <= ZNGI_SEM_FINAL_LINE_DENSITY_TESSFACTOR;
}

enum ZNGIInterpolation : uint32 {
   ZNGI_INTERP_CONSTANT = 0,
   ZNGI_INTERP_LINEAR = 1,
   ZNGI_INTERP_PERSPECTIVE = 2,
   ZNGI_INTERP_LINEAR_CENTROID = 3,
   ZNGI_INTERP_LINEAR_SAMPLE = 4,
   ZNGI_INTERP_PERSPECTIVE_CENTROID = 5,
   ZNGI_INTERP_PERSPECTIVE_SAMPLE = 6,
};

enum ZNGIResourceDim : uint32 {
   ZNGI_RESDIM_UNKNOWN = 0,
   ZNGI_RESDIM_1D = 1,
   ZNGI_RESDIM_2D = 2,
   ZNGI_RESDIM_3D = 3,
   ZNGI_RESDIM_CUBE = 4,
   ZNGI_RESDIM_1DARRAY = 5,
   ZNGI_RESDIM_2DARRAY = 6,
   ZNGI_RESDIM_BUFFER = 7,
   ZNGI_RESDIM_2DMS = 8,
   ZNGI_RESDIM_2DMSARRAY = 9,
   ZNGI_RESDIM_CUBEARRAY = 10,
   ZNGI_RESDIM_RAW_BUFFER = 11,
   ZNGI_RESDIM_STRUCTURED_BUFFER = 12,
};

/* The buffer dimensions: typed, raw and structured. */
static inline Bool
ZNGI_IsBufferDim(uint32 dim)
{
   return dim == ZNGI_RESDIM_BUFFER || dim == ZNGI_RESDIM_RAW_BUFFER ||
          dim == ZNGI_RESDIM_STRUCTURED_BUFFER;
}

enum ZNGIReturnType : uint32 {
   ZNGI_RET_UNORM = 0,
   ZNGI_RET_SNORM = 1,
   ZNGI_RET_SINT = 2,
   ZNGI_RET_UINT = 3,
   ZNGI_RET_FLOAT = 4,
   ZNGI_RET_MIXED = 5,
   ZNGI_RET_DOUBLE = 6,
   ZNGI_RET_CONTINUED = 7,
   ZNGI_RET_UNUSED = 8,
};

enum ZNGIResourceKind : uint32 {
   ZNGI_RESKIND_TYPED = 0,
   ZNGI_RESKIND_RAW = 1,
   ZNGI_RESKIND_STRUCTURED = 2,
};

enum ZNGIImmType : uint32 {
   ZNGI_IMM_FLT32 = 0,
   ZNGI_IMM_UINT32 = 1,
   ZNGI_IMM_INT32 = 2,
   ZNGI_IMM_BOOL = 3,
   ZNGI_IMM_ARRAY32 = 4,
   ZNGI_IMM_DOUBLE = 5,
};

/* Geometry input primitive; 4 + n is PATCH_n (n 1-32). */
enum ZNGIPrimitive : uint32 {
   ZNGI_PRIM_POINT = 0,
   ZNGI_PRIM_LINE = 1,
   ZNGI_PRIM_TRIANGLE = 2,
   ZNGI_PRIM_LINE_ADJACENCY = 3,
   ZNGI_PRIM_TRIANGLE_ADJACENCY = 4,
   ZNGI_PRIM_PATCH_1 = 5,
   ZNGI_PRIM_PATCH_32 = 36,
};

enum ZNGIOutputTopology : uint32 {
   ZNGI_TOPO_POINTS = 0,
   ZNGI_TOPO_LINE_STRIP = 1,
   ZNGI_TOPO_TRIANGLE_STRIP = 2,
};

enum ZNGITessDomain : uint32 {
   ZNGI_DOMAIN_ISOLINE = 0,
   ZNGI_DOMAIN_TRI = 1,
   ZNGI_DOMAIN_QUAD = 2,
};

enum ZNGITessPartitioning : uint32 {
   ZNGI_PART_INTEGER = 0,
   ZNGI_PART_POW2 = 1,
   ZNGI_PART_FRACTIONAL_ODD = 2,
   ZNGI_PART_FRACTIONAL_EVEN = 3,
};

enum ZNGITessOutputPrimitive : uint32 {
   ZNGI_TESSOUT_POINT = 0,
   ZNGI_TESSOUT_LINE = 1,
   ZNGI_TESSOUT_TRIANGLE_CW = 2,
   ZNGI_TESSOUT_TRIANGLE_CCW = 3,
};

enum ZNGIPropertyId : uint32 {
   ZNGI_PROP_GS_INPUT_PRIMITIVE = 0,
   ZNGI_PROP_GS_OUTPUT_PRIMITIVE = 1,
   ZNGI_PROP_GS_MAX_OUTPUT_VERTICES = 2,
   ZNGI_PROP_INDEX_RANGE = 3,
   ZNGI_PROP_FS_KIND = 4,
   ZNGI_PROP_INPUT_CONTROL_POINT_COUNT = 5,
   ZNGI_PROP_OUTPUT_CONTROL_POINT_COUNT = 6,
   ZNGI_PROP_TESS_DOMAIN = 7,
   ZNGI_PROP_TESS_PARTITIONING = 8,
   ZNGI_PROP_TESS_OUTPUT_PRIMITIVE = 9,
   ZNGI_PROP_HS_MAX_TESS_FACTOR = 10,
   ZNGI_PROP_HS_FORK_INSTANCE_COUNT = 11,
   ZNGI_PROP_HS_JOIN_INSTANCE_COUNT = 12,
   ZNGI_PROP_GS_INSTANCE_COUNT = 13,
   ZNGI_PROP_REFACTORING_ALLOWED = 14,
   ZNGI_PROP_ENABLE_RAW_AND_STRUCTURED_BUFFERS = 15,
   ZNGI_PROP_ENABLE_DOUBLE_PRECISION_FLOAT_OPS = 16,
   ZNGI_PROP_FORCE_EARLY_DEPTH_STENCIL = 17,
   ZNGI_PROP_THREAD_GROUP_COUNT = 18,
   ZNGI_NUM_PROPERTIES = 19,
};

/* Readers keep at most this many values of a PROPERTY token. */
#define ZNGI_MAX_PROPERTY_VALUES 8u

enum ZNGISection : uint32 {
   ZNGI_SECTION_DEFAULT = 0,
   ZNGI_SECTION_HS_DECLS = 1,
   ZNGI_SECTION_HS_CONTROL_POINT_PHASE = 2,
   ZNGI_SECTION_HS_FORK_PHASE = 3,
   ZNGI_SECTION_HS_JOIN_PHASE = 4,
};

/* Component masks and swizzles. */
#define ZNGI_MASK_X 0x1u
#define ZNGI_MASK_Y 0x2u
#define ZNGI_MASK_Z 0x4u
#define ZNGI_MASK_W 0x8u
#define ZNGI_MASK_XYZW 0xFu
/* Four 2-bit source components, x in bits 0-1 ... w in bits 6-7. */
#define ZNGI_SWIZZLE(x, y, z, w) ((uint8)((x) | ((y) << 2) | ((z) << 4) | ((w) << 6)))
#define ZNGI_SWIZZLE_XYZW 0xE4u

/* The opcodes; the numbering is part of the format. */
enum ZNGIOpcode : uint32 {
   ZNGI_OP_MOV = 0,
   ZNGI_OP_RCP = 1,
   ZNGI_OP_RSQ = 2,
   ZNGI_OP_MUL = 3,
   ZNGI_OP_ADD = 4,
   ZNGI_OP_DP3 = 5,
   ZNGI_OP_DP4 = 6,
   ZNGI_OP_MIN = 7,
   ZNGI_OP_MAX = 8,
   ZNGI_OP_MAD = 9,
   ZNGI_OP_LRP = 10,
   ZNGI_OP_FRC = 11,
   ZNGI_OP_FLR = 12,
   ZNGI_OP_ROUND = 13,
   ZNGI_OP_EX2 = 14,
   ZNGI_OP_LG2 = 15,
   ZNGI_OP_POW = 16,
   ZNGI_OP_DDX = 17,
   ZNGI_OP_DDY = 18,
   ZNGI_OP_CAL = 19,
   ZNGI_OP_RET = 20,
   ZNGI_OP_SSG = 21,
   ZNGI_OP_DIV = 22,
   ZNGI_OP_DP2 = 23,
   ZNGI_OP_BRK = 24,
   ZNGI_OP_IF = 25,
   ZNGI_OP_ELSE = 26,
   ZNGI_OP_ENDIF = 27,
   ZNGI_OP_CEIL = 28,
   ZNGI_OP_I2F = 29,
   ZNGI_OP_NOT = 30,
   ZNGI_OP_TRUNC = 31,
   ZNGI_OP_SHL = 32,
   ZNGI_OP_AND = 33,
   ZNGI_OP_OR = 34,
   ZNGI_OP_XOR = 35,
   ZNGI_OP_CONT = 36,
   ZNGI_OP_BGNLOOP = 37,
   ZNGI_OP_BGNSUB = 38,
   ZNGI_OP_ENDLOOP = 39,
   ZNGI_OP_ENDSUB = 40,
   ZNGI_OP_CALLC = 41,
   ZNGI_OP_BREAKC = 42,
   ZNGI_OP_END = 43,
   ZNGI_OP_F2I = 44,
   ZNGI_OP_IDIV = 45,
   ZNGI_OP_IMAX = 46,
   ZNGI_OP_IMIN = 47,
   ZNGI_OP_INEG = 48,
   ZNGI_OP_ISGE = 49,
   ZNGI_OP_ISHR = 50,
   ZNGI_OP_ISLT = 51,
   ZNGI_OP_F2U = 52,
   ZNGI_OP_U2F = 53,
   ZNGI_OP_UADD = 54,
   ZNGI_OP_UDIV = 55,
   ZNGI_OP_UMAD = 56,
   ZNGI_OP_UMAX = 57,
   ZNGI_OP_UMIN = 58,
   ZNGI_OP_UMUL = 59,
   ZNGI_OP_USEQ = 60,
   ZNGI_OP_USGE = 61,
   ZNGI_OP_USHR = 62,
   ZNGI_OP_USLT = 63,
   ZNGI_OP_USNE = 64,
   ZNGI_OP_SWITCH = 65,
   ZNGI_OP_CASE = 66,
   ZNGI_OP_DEFAULT = 67,
   ZNGI_OP_ENDSWITCH = 68,
   ZNGI_OP_LOAD = 69,
   ZNGI_OP_LOAD_MS = 70,
   ZNGI_OP_SAMPLE = 71,
   ZNGI_OP_SAMPLE_B = 72,
   ZNGI_OP_SAMPLE_C = 73,
   ZNGI_OP_SAMPLE_C_LZ = 74,
   ZNGI_OP_SAMPLE_D = 75,
   ZNGI_OP_SAMPLE_L = 76,
   ZNGI_OP_GATHER4 = 77,
   ZNGI_OP_RESINFO = 78,
   ZNGI_OP_SAMPLE_POS = 79,
   ZNGI_OP_SAMPLE_INFO = 80,
   ZNGI_OP_UIF = 81,
   ZNGI_OP_EQ = 82,
   ZNGI_OP_GE = 83,
   ZNGI_OP_LT = 84,
   ZNGI_OP_NE = 85,
   ZNGI_OP_DISCARDC = 86,
   ZNGI_OP_SQRT = 87,
   ZNGI_OP_SINCOS = 88,
   ZNGI_OP_MOVC = 89,
   ZNGI_OP_CONTC = 90,
   ZNGI_OP_RETC = 91,
   ZNGI_OP_IMUL = 92,
   ZNGI_OP_LOD = 93,
   ZNGI_OP_EMIT_STREAM = 94,
   ZNGI_OP_CUT_STREAM = 95,
   ZNGI_OP_INTERFACE_CALL = 96,
   ZNGI_OP_BUFINFO = 97,
   ZNGI_OP_DERIV_RTX_COARSE = 98,
   ZNGI_OP_DERIV_RTX_FINE = 99,
   ZNGI_OP_DERIV_RTY_COARSE = 100,
   ZNGI_OP_DERIV_RTY_FINE = 101,
   ZNGI_OP_GATHER4_C = 102,
   ZNGI_OP_GATHER4_PO = 103,
   ZNGI_OP_GATHER4_PO_C = 104,
   ZNGI_OP_F32TOF16 = 105,
   ZNGI_OP_F16TOF32 = 106,
   ZNGI_OP_UADDC = 107,
   ZNGI_OP_USUBB = 108,
   ZNGI_OP_COUNTBITS = 109,
   ZNGI_OP_FIRSTBIT_HI = 110,
   ZNGI_OP_FIRSTBIT_LO = 111,
   ZNGI_OP_FIRSTBIT_SHI = 112,
   ZNGI_OP_UBFE = 113,
   ZNGI_OP_IBFE = 114,
   ZNGI_OP_BFI = 115,
   ZNGI_OP_BFREV = 116,
   ZNGI_OP_SWAPC = 117,
   ZNGI_OP_LD_UAV_TYPED = 118,
   ZNGI_OP_STORE_UAV_TYPED = 119,
   ZNGI_OP_LD_RAW = 120,
   ZNGI_OP_STORE_RAW = 121,
   ZNGI_OP_LD_STRUCTURED = 122,
   ZNGI_OP_STORE_STRUCTURED = 123,
   ZNGI_OP_ATOMIC_AND = 124,
   ZNGI_OP_ATOMIC_OR = 125,
   ZNGI_OP_ATOMIC_XOR = 126,
   ZNGI_OP_ATOMIC_CMP_STORE = 127,
   ZNGI_OP_ATOMIC_IADD = 128,
   ZNGI_OP_ATOMIC_IMAX = 129,
   ZNGI_OP_ATOMIC_IMIN = 130,
   ZNGI_OP_ATOMIC_UMAX = 131,
   ZNGI_OP_ATOMIC_UMIN = 132,
   ZNGI_OP_IMM_ATOMIC_ALLOC = 133,
   ZNGI_OP_IMM_ATOMIC_CONSUME = 134,
   ZNGI_OP_IMM_ATOMIC_IADD = 135,
   ZNGI_OP_IMM_ATOMIC_AND = 136,
   ZNGI_OP_IMM_ATOMIC_OR = 137,
   ZNGI_OP_IMM_ATOMIC_XOR = 138,
   ZNGI_OP_IMM_ATOMIC_EXCH = 139,
   ZNGI_OP_IMM_ATOMIC_CMP_EXCH = 140,
   ZNGI_OP_IMM_ATOMIC_IMAX = 141,
   ZNGI_OP_IMM_ATOMIC_IMIN = 142,
   ZNGI_OP_IMM_ATOMIC_UMAX = 143,
   ZNGI_OP_IMM_ATOMIC_UMIN = 144,
   ZNGI_OP_SYNC = 145,
   ZNGI_OP_DADD = 146,
   ZNGI_OP_DMAX = 147,
   ZNGI_OP_DMIN = 148,
   ZNGI_OP_DMUL = 149,
   ZNGI_OP_DEQ = 150,
   ZNGI_OP_DGE = 151,
   ZNGI_OP_DLT = 152,
   ZNGI_OP_DNE = 153,
   ZNGI_OP_DMOV = 154,
   ZNGI_OP_DMOVC = 155,
   ZNGI_OP_DTOF = 156,
   ZNGI_OP_FTOD = 157,
   ZNGI_OP_EVAL_SNAPPED = 158,
   ZNGI_OP_EVAL_SAMPLE_INDEX = 159,
   ZNGI_OP_EVAL_CENTROID = 160,
   ZNGI_OP_DDIV = 161,
   ZNGI_OP_DFMA = 162,
   ZNGI_OP_DRCP = 163,
   ZNGI_OP_DTOI = 164,
   ZNGI_OP_DTOU = 165,
   ZNGI_OP_ITOD = 166,
   ZNGI_OP_UTOD = 167,
   ZNGI_OP_MSAD = 168,
   ZNGI_OP_DRSQ = 169,
   ZNGI_OP_DFRC = 170,
};

/*
 * Bit fields of the format, shared by the writer and the readers.
 */

/* Header. */
#define ZNGI_HEADER_LEN(w0) ((w0) & 0xFFu)
#define ZNGI_HEADER_BODY_LEN(w0) ((w0) >> 8)
#define ZNGI_HEADER_KIND(w1) ((w1) & 0xFu)
#define ZNGI_MAX_BODY_LENGTH 0xFFFFFFu

/* Any token's kind. */
#define ZNGI_TOKEN_KIND(w0) ((w0) & 0x7u)

/* DCL word 0. */
#define ZNGI_DCL_LENGTH_SHIFT 3
#define ZNGI_DCL_FILE(w0) (((w0) >> 10) & 0x3Fu)
#define ZNGI_DCL_MASK(w0) (((w0) >> 16) & 0xFu)
#define ZNGI_DCL_INTERP(w0) (((w0) >> 20) & 0xFu)
#define ZNGI_DCL_COMPARISON (1u << 24)
#define ZNGI_DCL_HAS_DIM (1u << 25)
#define ZNGI_DCL_HAS_SEMANTIC (1u << 26)
#define ZNGI_DCL_INVARIANT (1u << 27)
#define ZNGI_DCL_CYLWRAP(w0) (((w0) >> 28) & 0xFu)
/* DCL word 1 and the semantic word. */
#define ZNGI_DCL_FIRST(w1) ((w1) & 0xFFFFu)
#define ZNGI_DCL_LAST(w1) ((w1) >> 16)
#define ZNGI_SEMWORD_SEMANTIC(s) ((s) & 0xFFu)
#define ZNGI_SEMWORD_INDEX(s) (((s) >> 8) & 0xFFFFu)
#define ZNGI_SEMWORD_STREAM(s) (((s) >> 24) & 0x3u)
/* Resource word of a RES declaration. */
#define ZNGI_RESWORD_DIM(r) ((r) & 0xFFu)
#define ZNGI_RESWORD_RETURN(r, c) (((r) >> (8 + 4 * (c))) & ((c) == 3 ? 0x1Fu : 0xFu))
#define ZNGI_RESWORD_SAMPLES(r) (((r) >> 25) & 0x1Fu)
#define ZNGI_RESWORD_KIND(r) ((r) >> 30)
/* UAV word. */
#define ZNGI_UAVWORD_KIND(u) ((u) & 0xFu)
#define ZNGI_UAVWORD_DIM(u) (((u) >> 4) & 0xFFu)
#define ZNGI_UAVWORD_RETURN(u) (((u) >> 12) & 0xFu)
#define ZNGI_UAVWORD_GLC (1u << 16)
#define ZNGI_UAVWORD_OPC (1u << 17)

/* IMM word 0. */
#define ZNGI_IMM_LENGTH(w0) (((w0) >> 3) & 0x7FFFu)
#define ZNGI_IMM_TYPE(w0) (((w0) >> 18) & 0xFu)
#define ZNGI_IMM_MAX_LENGTH 0x7FFFu

/* Instruction word 0. */
#define ZNGI_INSTR_LENGTH(w0) (((w0) >> 3) & 0xFFu)
#define ZNGI_INSTR_OPCODE(w0) (((w0) >> 11) & 0xFFu)
#define ZNGI_INSTR_SATURATE (1u << 19)
#define ZNGI_INSTR_NUM_DST(w0) (((w0) >> 20) & 0x3u)
#define ZNGI_INSTR_NUM_SRC(w0) (((w0) >> 22) & 0xFu)
#define ZNGI_INSTR_HAS_LABEL (1u << 26)
#define ZNGI_INSTR_HAS_OFFSETS (1u << 27)
#define ZNGI_INSTR_TEST_NZ (1u << 28)
#define ZNGI_INSTR_HAS_RETURN_TYPES (1u << 29)
#define ZNGI_INSTR_HAS_RESOURCE_DIM (1u << 30)
#define ZNGI_INSTR_HAS_SYNC (1u << 31)
#define ZNGI_MAX_DST 2u
#define ZNGI_MAX_SRC 5u
/* Extra words. */
#define ZNGI_LABEL_TARGET(l) ((l) & 0xFFFFFFu)
#define ZNGI_SYNC_UGLOBAL 0x1u
#define ZNGI_SYNC_UGROUP 0x2u
#define ZNGI_SYNC_G 0x4u
#define ZNGI_SYNC_T 0x8u
#define ZNGI_SUBROUTINE_FUNCTION_BODY 0x10u

/* Destination operand, first word. */
#define ZNGI_DST_FILE(w) ((w) & 0x3Fu)
#define ZNGI_DST_MASK(w) (((w) >> 6) & 0xFu)
#define ZNGI_DST_REL0 (1u << 10)
#define ZNGI_DST_HAS_INDEX1 (1u << 11)
#define ZNGI_DST_INDEX0(w) ((int32)((w) << 4) >> 16)

/* Source operand, first word and modifier word. */
#define ZNGI_SRC_FILE(w) ((w) & 0x3Fu)
#define ZNGI_SRC_REL0 (1u << 6)
#define ZNGI_SRC_HAS_INDEX1 (1u << 7)
#define ZNGI_SRC_INDEX0(w) ((int32)((w) << 9) >> 17)
#define ZNGI_SRC_SWIZZLE(w) (((w) >> 23) & 0xFFu)
#define ZNGI_SRC_ABS (1u << 31)
#define ZNGI_MOD_SELECT 0x1u
#define ZNGI_MOD_NEGATE 0x2u

/* Relative word, its further word and the second-index word. */
#define ZNGI_REL_FILE(w) ((w) & 0x3Fu)
#define ZNGI_REL_RESERVED (1u << 6)
#define ZNGI_REL_HAS_FURTHER (1u << 7)
#define ZNGI_REL_INDEX(w) ((int32)((w) << 9) >> 17)
#define ZNGI_REL_COMPONENT(w) (((w) >> 23) & 0x3u)
#define ZNGI_HIGH_INDEX(w) ((int32)(w) >> 16)
#define ZNGI_INDEX1_REL 0x1u
#define ZNGI_INDEX1_RESERVED 0x2u

/* PROPERTY and SECTION word 0. */
#define ZNGI_PROP_LENGTH(w0) (((w0) >> 3) & 0xFFu)
#define ZNGI_PROP_ID(w0) (((w0) >> 11) & 0xFFu)
#define ZNGI_SECTION_ID(w0) ((w0) >> 3)

/* INDEX_RANGE property, first value. */
#define ZNGI_INDEXRANGE_FILE(v) ((v) & 0x7FFFFFFu)
#define ZNGI_INDEXRANGE_MASK(v) (((v) >> 27) & 0xFu)
#define ZNGI_INDEXRANGE_2D (1u << 31)
