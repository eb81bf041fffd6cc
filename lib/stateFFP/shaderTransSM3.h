/*
 * shaderTransSM3.h --
 *
 *    What the shader model 1 to 3 translators share: the translation
 *    context (flow-control stack, loops and aL, labels and calls, scratch
 *    temporaries), the instruction expansions, texture sampling with its
 *    in-shader filtering, the signed-format decoders and the texture
 *    address-mode emulation.
 *
 *    A guest error is reported with the warning "Shim3D: <routine>:<line>
 *    Shader translation error." and a FALSE result; the caller abandons
 *    the shader and destroys the emitter. A caller's misuse is an
 *    assertion.
 *
 *    Runs on the translating thread; nothing here is shared or locked.
 */
#pragma once

#include "lib/stateFFP/stateFFPFrontEnd.h"
#include "public/shaderParseSM3.h"
#include "public/zngiEmit.h"

#include <cstring>
#include <initializer_list>

/* SM1-3 opcodes that the shared code names. */
enum {
   SM3OP_NOP = 0,
   SM3OP_MOV = 1,
   SM3OP_ADD = 2,
   SM3OP_SUB = 3,
   SM3OP_MAD = 4,
   SM3OP_MUL = 5,
   SM3OP_RCP = 6,
   SM3OP_RSQ = 7,
   SM3OP_DP3 = 8,
   SM3OP_DP4 = 9,
   SM3OP_MIN = 10,
   SM3OP_MAX = 11,
   SM3OP_SLT = 12,
   SM3OP_SGE = 13,
   SM3OP_EXP = 14,
   SM3OP_LOG = 15,
   SM3OP_LIT = 16,
   SM3OP_DST = 17,
   SM3OP_LRP = 18,
   SM3OP_FRC = 19,
   SM3OP_M4x4 = 20,
   SM3OP_M4x3 = 21,
   SM3OP_M3x4 = 22,
   SM3OP_M3x3 = 23,
   SM3OP_M3x2 = 24,
   SM3OP_CALL = 25,
   SM3OP_CALLNZ = 26,
   SM3OP_LOOP = 27,
   SM3OP_RET = 28,
   SM3OP_ENDLOOP = 29,
   SM3OP_LABEL = 30,
   SM3OP_DCL = 31,
   SM3OP_POW = 32,
   SM3OP_CRS = 33,
   SM3OP_SGN = 34,
   SM3OP_ABS = 35,
   SM3OP_NRM = 36,
   SM3OP_SINCOS = 37,
   SM3OP_REP = 38,
   SM3OP_ENDREP = 39,
   SM3OP_IF = 40,
   SM3OP_IFC = 41,
   SM3OP_ELSE = 42,
   SM3OP_ENDIF = 43,
   SM3OP_BREAK = 44,
   SM3OP_BREAKC = 45,
   SM3OP_MOVA = 46,
   SM3OP_DEFB = 47,
   SM3OP_DEFI = 48,
   SM3OP_TEXCOORD = 64,
   SM3OP_TEXKILL = 65,
   SM3OP_TEX = 66,
   SM3OP_TEXBEM = 67,
   SM3OP_TEXBEML = 68,
   SM3OP_TEXREG2AR = 69,
   SM3OP_TEXREG2GB = 70,
   SM3OP_TEXM3x2PAD = 71,
   SM3OP_TEXM3x2TEX = 72,
   SM3OP_TEXM3x3PAD = 73,
   SM3OP_TEXM3x3TEX = 74,
   SM3OP_TEXM3x3SPEC = 76,
   SM3OP_TEXM3x3VSPEC = 77,
   SM3OP_EXPP = 78,
   SM3OP_LOGP = 79,
   SM3OP_CND = 80,
   SM3OP_DEF = 81,
   SM3OP_TEXREG2RGB = 82,
   SM3OP_TEXDP3TEX = 83,
   SM3OP_TEXM3x2DEPTH = 84,
   SM3OP_TEXDP3 = 85,
   SM3OP_TEXM3x3 = 86,
   SM3OP_TEXDEPTH = 87,
   SM3OP_CMP = 88,
   SM3OP_BEM = 89,
   SM3OP_DP2ADD = 90,
   SM3OP_DSX = 91,
   SM3OP_DSY = 92,
   SM3OP_TEXLDD = 93,
   SM3OP_SETP = 94,
   SM3OP_TEXLDL = 95,
   SM3OP_BREAKP = 96,
};

/* Register types of parameter tokens. */
enum {
   SM3REG_TEMP = 0,
   SM3REG_INPUT = 1,
   SM3REG_CONST = 2,
   SM3REG_ADDR = 3, /* a0 in vertex shaders, t# in pixel shaders */
   SM3REG_TEXTURE = 3,
   SM3REG_RASTOUT = 4,
   SM3REG_ATTROUT = 5,
   SM3REG_OUTPUT = 6, /* oT# before vs_3_0, o# in vs_3_0 */
   SM3REG_CONSTINT = 7,
   SM3REG_COLOROUT = 8,
   SM3REG_DEPTHOUT = 9,
   SM3REG_SAMPLER = 10,
   SM3REG_CONSTBOOL = 14,
   SM3REG_LOOP = 15,
   SM3REG_MISC = 17,
   SM3REG_LABEL = 18,
   SM3REG_PREDICATE = 19,
};

/* Parameter-token fields. */
static inline uint32
ShaderTrans_RegType(uint32 token)
{
   return ((token >> 28) & 0x7u) | ((token >> 8) & 0x18u);
}

static inline uint32
ShaderTrans_RegNum(uint32 token)
{
   return token & 0x7ffu;
}

static inline uint32
ShaderTrans_WriteMask(uint32 token)
{
   return (token >> 16) & 0xfu;
}

static inline uint32
ShaderTrans_SrcSwizzle(uint32 token)
{
   return (token >> 16) & 0xffu;
}

/* Source modifiers (a source token's bits 24-27). */
enum {
   SM3_SRCMOD_NONE = 0,
   SM3_SRCMOD_NEG = 1,
   SM3_SRCMOD_BIAS = 2,     /* x - 0.5 */
   SM3_SRCMOD_BIASNEG = 3,
   SM3_SRCMOD_SIGN = 4,     /* 2x - 1 (_bx2) */
   SM3_SRCMOD_SIGNNEG = 5,
   SM3_SRCMOD_COMP = 6,     /* 1 - x */
   SM3_SRCMOD_X2 = 7,       /* 2x */
   SM3_SRCMOD_X2NEG = 8,
   SM3_SRCMOD_DZ = 9,       /* divide by z (ps_1_4 texture coordinates) */
   SM3_SRCMOD_DW = 10,      /* divide by w (ps_1_4 texture coordinates) */
   SM3_SRCMOD_ABS = 11,
   SM3_SRCMOD_ABSNEG = 12,
   SM3_SRCMOD_NOT = 13,
};

static inline uint32
ShaderTrans_SrcModifier(uint32 token)
{
   return (token >> 24) & 0xfu;
}

#define SM3_DST_SATURATE (1u << 20)
#define SM3_DST_CENTROID (1u << 22)
#define SM3_INST_COISSUE (1u << 30)

/* Loop and rep counts above this are clamped. */
#define SHADERTRANS_MAX_LOOP_COUNT 255

/*
 * The context.
 */

#define SHADERTRANS_MAX_NESTING 64u
#define SHADERTRANS_MAX_LOOPS 4u
#define SHADERTRANS_NUM_SCRATCH 16u

struct ShaderTransCondStack {
   uint32 opcodes[SHADERTRANS_MAX_NESTING]; /* loop, rep, if or ifc, oldest first */
   uint32 depth;
   uint64 elseSeen; /* bit d: the if at depth d has had its else */
};

struct ShaderTransLoopRecord {
   ZNGIOperand counter;  /* x: iterations left, y: aL (loop only) */
   ZNGIOperand constant; /* the integer constant the instruction named */
   uint8 isLoop;
};

struct ShaderTransLoopState {
   ZNGIOperand aLTemp; /* aL in x; made at first use */
   uint8 aLLoaded;     /* aLTemp.x holds the innermost loop's aL here */
   ShaderTransLoopRecord records[SHADERTRANS_MAX_LOOPS];
   uint32 depth;
};

/* One per translation, at the start of each translator's state record. */
struct ShaderTransContext {
   ZNGIEmitter *emitter;
   uint8 inSubroutine;
   ZNGIOperand scratchTemps[SHADERTRANS_NUM_SCRATCH];
   uint32 scratchUsed;
   ShaderTransLoopState loop;
   ShaderTransCondStack cond;
   uint32 labelsDefined[2048 / 32]; /* labels that began a subroutine */
};

/* "Shim3D: routine:line Shader translation error." (debug build). */
void ShaderTrans_Report(const char *routine, int line);
#define SHADERTRANS_FAIL(routine) (ShaderTrans_Report((routine), __LINE__), FALSE)

/* Flow-control stack (loop 27, rep 38, if 40, ifc 41; endloop 29, endrep 39, endif 43). */
Bool ShaderTrans_OpenConditional(ShaderTransCondStack *cond, uint32 opcode);
Bool ShaderTrans_CloseConditional(ShaderTransCondStack *cond, uint32 opcode);
Bool ShaderTrans_AllConditionalsClosed(const ShaderTransCondStack *cond);
/* else: the innermost construct must be an if or ifc without an else yet. */
Bool ShaderTrans_Else(ShaderTransCondStack *cond);

/* Labels and calls. */
Bool ShaderTrans_CALL(ShaderTransContext *ctx, uint32 labelToken);
Bool ShaderTrans_LABEL(ShaderTransContext *ctx, const ShaderParseSM3Instruction *inst);
Bool ShaderTrans_AllLabelRefsResolved(const ZNGIEmitter *emitter);

/*
 * The flow-control instructions of models 2 and 3 (call, callnz, loop,
 * endloop, rep, endrep, ret, label, if, ifc, else, endif, break, breakc,
 * breakp), shared by the vertex and pixel translators. src holds the
 * converted sources. The main program's ret runs `mainEnd` (its epilogue)
 * once and sets *mainReturned; subroutines must follow it.
 */
enum ShaderTransFlowResult {
   SHADERTRANS_FLOW_NONE,   /* not a flow-control instruction */
   SHADERTRANS_FLOW_DONE,
   SHADERTRANS_FLOW_FAILED,
};
ShaderTransFlowResult ShaderTrans_TranslateFlow(ShaderTransContext *ctx,
                                                const ShaderParseSM3Instruction *inst,
                                                const ZNGIOperand *src, uint8 *mainReturned,
                                                void (*mainEnd)(void *), void *arg);

/*
 * A predicated instruction wrote temp in place of dst: moves each
 * component of dst where its predicate component (the predicate token's
 * swizzle, its not modifier for false) holds, then frees temp.
 */
void ShaderTrans_PredicatedWriteBack(ZNGIEmitter *emitter, ZNGIOperand predicate,
                                     uint32 predicateToken, ZNGIOperand dst, ZNGIOperand temp);

/*
 * Room in the emitter for one more guest instruction (its immediates,
 * temporaries and code), checked before each one: a long guest stream
 * fails the translation instead of reaching the emitter's limits.
 */
Bool ShaderTrans_EmitterHasRoom(const ZNGIEmitter *emitter);

/* "--- input ---" and the text dump of the tokens, when shaders are dumped (debug build). */
void ShaderTrans_LogInput(const uint32 *tokens, uint32 dwordCount);

/* Scratch temporaries: at most 16 between two resets. */
void ShaderTrans_ResetScratchTemps(ShaderTransContext *ctx);
ZNGIOperand ShaderTrans_GetScratchTemp(ShaderTransContext *ctx);

/* Operand helpers. */
ZNGIOperand ShaderTrans_FixSwizzleForMask(uint32 mask, ZNGIOperand src);
void ShaderTrans_MoveXYToZW(ZNGIEmitter *emitter, uint32 flags, ZNGIOperand dst,
                            ZNGIOperand src);
void ShaderTrans_MatrixMultiply(ZNGIEmitter *emitter, uint32 size, uint32 rowCount,
                                const ZNGIOperand *rows, ZNGIOperand dst, ZNGIOperand src);
uint32 ShaderTrans_SamplerDimension(uint32 samplerType);
/* One instruction with one destination and the given sources. */
static inline void
ShaderTrans_Op(ZNGIEmitter *emitter, uint32 opcode, ZNGIOperand dst,
               std::initializer_list<ZNGIOperand> src)
{
   ZNGIEmit_Instruction(emitter, opcode, 1, &dst, (uint32)src.size(), src.begin(),
                        ZNGIInstrExtra{});
}

/* One instruction without destination. */
static inline void
ShaderTrans_Op0(ZNGIEmitter *emitter, uint32 opcode, std::initializer_list<ZNGIOperand> src)
{
   ZNGIEmit_Instruction(emitter, opcode, 0, NULL, (uint32)src.size(), src.begin(),
                        ZNGIInstrExtra{});
}

static inline ZNGIOperand
ShaderTrans_Imm1(ZNGIEmitter *emitter, float v)
{
   return ZNGIEmit_ImmFloat1(emitter, v);
}

static inline ZNGIOperand
ShaderTrans_ImmInt1(ZNGIEmitter *emitter, int32 v)
{
   return ZNGIEmit_ImmInt(emitter, 1, &v);
}

/*
 * op indexed relative to the first component that addr's swizzle selects
 * (addr a one-index register such as a0 or the aL temporary).
 */
static inline ZNGIOperand
ShaderTrans_MakeRelative(ZNGIOperand op, ZNGIOperand addr)
{
   op.rel0Reg = ZNGIEMIT_REL_REG(addr.file, addr.swizzle & 3u);
   op.rel0Flags = ZNGIEMIT_REL_FLAGS(1);
   op.rel0Index = (uint32)addr.index0;
   op.rel0Index2 = 0;
   return op;
}

/* A TEMPX element of an indexable array (0 unless named). */
static inline ZNGIOperand
ShaderTrans_ArrayElement(uint32 element, uint32 array = 0)
{
   ZNGIOperand op = ZNGIEmit_MakeRegister(ZNGI_FILE_TEMPX, (int32)element);
   op.indexDims = 2;
   op.index1 = (int32)array;
   return op;
}

/* An operand slot not made yet (translator state starts zeroed). */
static inline Bool
ShaderTrans_IsFree(const ZNGIOperand &op)
{
   return op.file == ZNGI_FILE_NULL;
}

/*
 * 256 operand slots (constant registers) that start free, with a mask of
 * the slots written: a translation clears the mask, not the 256 operands.
 */
struct ShaderTransSlots256 {
   uint64 written[4];
   ZNGIOperand op[256];
};

static inline void
ShaderTransSlots_Clear(ShaderTransSlots256 *s)
{
   memset(s->written, 0, sizeof s->written);
}

/* The operand of slot n (below 256); a free operand until it is written. */
static inline ZNGIOperand
ShaderTransSlots_Get(const ShaderTransSlots256 *s, uint32 n)
{
   ASSERT(n < 256);
   if ((s->written[n >> 6] >> (n & 63)) & 1u) {
      return s->op[n];
   }
   ZNGIOperand none;
   memset(&none, 0, sizeof none);
   return none;
}

static inline void
ShaderTransSlots_Set(ShaderTransSlots256 *s, uint32 n, const ZNGIOperand &op)
{
   ASSERT(n < 256);
   s->op[n] = op;
   s->written[n >> 6] |= 1ull << (n & 63);
}

/* The TEMP of a register slot, allocated at its first use. */
static inline ZNGIOperand
ShaderTrans_TempSlot(ZNGIEmitter *emitter, ZNGIOperand *slot)
{
   if (slot->file == ZNGI_FILE_NULL) {
      *slot = ZNGIEmit_NewTemp(emitter);
   }
   return *slot;
}

/* op with its write mask limited to `mask`. */
static inline ZNGIOperand
ShaderTrans_Mask(ZNGIOperand op, uint32 mask)
{
   op.mask = (uint8)(op.mask & mask);
   return op;
}

/*
 * Register conversion of the ps_2_0 to ps_3_0 and the vertex-shader
 * translators (shaderTransOperand.cpp). Each translator converts the
 * register types of its own stage and hands the rest here.
 */

/* The token's swizzle composed over the operand's own. */
static inline ZNGIOperand
ShaderTrans_ApplySwizzle(ZNGIOperand op, uint32 token)
{
   uint32 swz = ShaderTrans_SrcSwizzle(token);
   return ZNGIEmit_Swizzle(op, swz & 3u, (swz >> 2) & 3u, (swz >> 4) & 3u, (swz >> 6) & 3u);
}

/*
 * A source token's swizzle over op, then its modifier: negate (1), abs
 * (11), abs then negate (12), not (13: a boolean constant is negated, the
 * predicate tests for zero, any other register reads 1 - x through a
 * scratch temporary) and, when `bias` is set, bias (2: x - 0.5 through a
 * scratch temporary). Other modifiers leave the operand as it is.
 */
ZNGIOperand ShaderTrans_ApplySwizzleAndModifier(ShaderTransContext *ctx, ZNGIOperand op,
                                                uint32 token, Bool bias);

/* A destination token's write mask (0 writes x only) and saturate bit on op. */
static inline ZNGIOperand
ShaderTrans_ApplyDstToken(ZNGIOperand op, uint32 token)
{
   uint32 mask = ShaderTrans_WriteMask(token);
   op.mask = (uint8)(op.mask & (mask == 0 ? 0x1u : mask));
   if (token & SM3_DST_SATURATE) {
      op.saturate = 1;
   }
   return op;
}

/* A translator's register slots that the shared conversion reads and fills. */
struct ShaderTransRegisterSlots {
   ZNGIOperand *temps;      /* r0-r31, each a TEMP made at its first use */
   ZNGIOperand *intConsts;  /* i0-i15: the defi immediate, else the guest constant */
   ZNGIOperand *boolConsts; /* b0-b15: the defb immediate, else the guest constant */
   ZNGIOperand *predicate;  /* p0, a TEMP made at its first use */
   Bool pixel;              /* guest constants are the pixel stage's, else the vertex stage's */
};

/*
 * Sources of the types both stages read alike: temporaries, integer and
 * boolean constants (a guest constant made at first use unless defi or
 * defb set the slot; booleans tested for non-zero), labels (the float
 * immediate 0.0) and the predicate (tested for non-zero). Any other type
 * or a number out of range fails with the warning of `routine`. No
 * swizzle or modifier.
 */
Bool ShaderTrans_ConvertSharedSrcReg(ZNGIEmitter *emitter, const ShaderTransRegisterSlots *slots,
                                     uint32 type, uint32 n, const char *routine,
                                     ZNGIOperand *out);

/*
 * Destinations both stages write alike: temporaries and the predicate.
 * Any other type or a number out of range fails at "ConvertDstReg". No
 * write mask or saturate.
 */
Bool ShaderTrans_ConvertSharedDstReg(ZNGIEmitter *emitter, const ShaderTransRegisterSlots *slots,
                                     uint32 type, uint32 n, ZNGIOperand *out);

/* defi and defb: the register's slot becomes the immediate. */
Bool ShaderTrans_TranslateDEFI(ZNGIEmitter *emitter, const ShaderParseSM3Instruction &inst,
                               ZNGIOperand *intConsts);
Bool ShaderTrans_TranslateDEFB(ZNGIEmitter *emitter, const ShaderParseSM3Instruction &inst,
                               ZNGIOperand *boolConsts);

/*
 * The operands of one instruction: its destination (when predicated, a
 * fresh temporary with the destination's mask and saturate flag, the
 * destination itself set aside), its sources and, for m4x4 to m3x2, the
 * matrix rows made from the second source with the register numbers that
 * follow it.
 */
struct ShaderTransOperands {
   ZNGIOperand dst;
   ZNGIOperand savedDst;
   Bool predicated;
   ZNGIOperand src[4];
   ZNGIOperand rows[4];
   uint32 rowCount;
   uint32 dotSize;
};

/* A translator's own steps, on its state record `st`. */
struct ShaderTransFuncs {
   /* One instruction of the main pass. */
   Bool (*translateInstruction)(void *st, const ShaderParseSM3Instruction &inst,
                                const ShaderOpcodeSM3Info &row);
   /* The instruction's destination, relative addressing included. */
   Bool (*translateDst)(void *st, const ShaderParseSM3Instruction &inst, ZNGIOperand *out);
   /* A source token with its relative-address token, swizzle and modifier applied. */
   Bool (*translateSrc)(void *st, uint32 token, uint32 relToken, ZNGIOperand *out);
};

/*
 * The main pass of the vertex and ps_2_0 to ps_3_0 translators: each
 * instruction of the cursor through funcs->translateInstruction, with the
 * scratch temporaries rewound after each one. Nothing but subroutines may
 * follow the main program's ret (*mainReturned set): anything else fails
 * with the warning of `routine`. FALSE at the first instruction that
 * fails; the cursor's error flag is left to the caller.
 */
Bool ShaderTrans_MainPass(ShaderTransContext *ctx, ShaderParseSM3State *parser,
                          const uint8 *mainReturned, const ShaderTransFuncs *funcs, void *st,
                          const char *routine);

/*
 * Converts the operands through `funcs`: the destination when hasDst,
 * numSrc sources (at most 4), of which a sampler may be only the second
 * and only when samplerSrc is set, then the matrix rows.
 */
Bool ShaderTrans_ConvertOperands(ZNGIEmitter *emitter, const ShaderTransFuncs *funcs,
                                 void *st, const ShaderParseSM3Instruction &inst, Bool hasDst,
                                 uint32 numSrc, Bool samplerSrc, ShaderTransOperands *ops);

/*
 * One ZNGI instruction with the opcode row's ZNGI opcode and its numbers
 * of destinations and sources; pow reads the absolute value of its first
 * source (src[0] is changed in place).
 */
void ShaderTrans_EmitFromOpcodeInfo(ZNGIEmitter *emitter, uint32 opcode, ZNGIOperand dst,
                                    ZNGIOperand *src, const ShaderOpcodeSM3Info &row);

/*
 * The instructions both stages expand alike: sub, rcp, rsq and log (the
 * scalar from w when useW), m4x4 to m3x2, crs, nrm, sincos, abs and setp.
 * FALSE, with nothing emitted, for any other opcode.
 */
Bool ShaderTrans_TranslateSharedOp(ZNGIEmitter *emitter, const ShaderParseSM3Instruction &inst,
                                   Bool useW, ShaderTransOperands *ops);

/*
 * Loops. Counts are raw integers; a count above 255 runs 255 times, so a
 * guest constant cannot keep the GPU busy without bound.
 */
Bool ShaderTrans_BeginLoop(ShaderTransLoopState *loop, ZNGIEmitter *emitter, uint32 srcType,
                           uint32 srcNum, Bool isLoop, ZNGIOperand constant);
Bool ShaderTrans_EndLoop(ShaderTransLoopState *loop, ZNGIEmitter *emitter, Bool isLoop);
ZNGIOperand ShaderTrans_GetLoopCounter(ShaderTransLoopState *loop, ZNGIEmitter *emitter);
void ShaderTrans_InvalidateLoopCounter(ShaderTransLoopState *loop);
ZNGIOperand ShaderTrans_LoopSlotX(ZNGIOperand *slot, ZNGIEmitter *emitter);
/* TRUE while a loop or rep is open (break, breakc and breakp need one). */
static inline Bool
ShaderTrans_InLoop(const ShaderTransLoopState *loop)
{
   return loop->depth != 0;
}

/*
 * Instruction expansions.
 */
void ShaderTrans_CMP(ZNGIEmitter *emitter, ZNGIOperand dst, ZNGIOperand src0, ZNGIOperand src1,
                     ZNGIOperand src2);
void ShaderTrans_NRM(ZNGIEmitter *emitter, ZNGIOperand dst, ZNGIOperand src);
void ShaderTrans_IF(ZNGIEmitter *emitter, uint32 srcToken, ZNGIOperand cond);
Bool ShaderTrans_CALLNZ(ShaderTransContext *ctx, uint32 labelToken, uint32 condToken,
                        ZNGIOperand cond);
void ShaderTrans_SETP(ZNGIEmitter *emitter, uint32 instToken, const ZNGIOperand *sources,
                      ZNGIOperand dst);
void ShaderTrans_IFC(ZNGIEmitter *emitter, uint32 instToken, const ZNGIOperand *sources);
void ShaderTrans_BREAKC(ZNGIEmitter *emitter, uint32 instToken, const ZNGIOperand *sources);
void ShaderTrans_BREAKP(ZNGIEmitter *emitter, ZNGIOperand cond);
void ShaderTrans_RCP(ZNGIEmitter *emitter, Bool useW, ZNGIOperand dst, ZNGIOperand src);
void ShaderTrans_RSQ(ZNGIEmitter *emitter, Bool useW, ZNGIOperand dst, ZNGIOperand src);
void ShaderTrans_LOG(ZNGIEmitter *emitter, Bool useW, ZNGIOperand dst, ZNGIOperand src);
void ShaderTrans_SINCOS(ZNGIEmitter *emitter, ZNGIOperand dst, ZNGIOperand src);
void ShaderTrans_CRS(ZNGIEmitter *emitter, const ZNGIOperand *sources, ZNGIOperand dst);
void ShaderTrans_TEXKILL(ZNGIEmitter *emitter, uint32 mask, ZNGIOperand src);

/*
 * Signed texture formats: the raw texel bits in `reg` become the format's
 * floats, for the components of `mask` (and what each step implies).
 */
void ShaderTrans_DecodeCxV8U8(ZNGIEmitter *emitter, uint32 mask, ZNGIOperand reg);
void ShaderTrans_DecodeX8L8V8U8(ZNGIEmitter *emitter, uint32 mask, ZNGIOperand reg);
void ShaderTrans_DecodeA2W10V10U10(ZNGIEmitter *emitter, uint32 mask, ZNGIOperand reg);

/*
 * Address modes of texels fetched in the shader. pair: x0, y0, x1, y1
 * (integers when done); weight: the fraction towards the second texel.
 */
void ShaderTrans_BilinearSetup(ZNGIEmitter *emitter, uint32 mask, ZNGIOperand coord,
                               ZNGIOperand size, ZNGIOperand first, ZNGIOperand second,
                               ZNGIOperand weight);
void ShaderTrans_AddressWrap(ZNGIEmitter *emitter, uint32 mask, ZNGIOperand coord,
                             ZNGIOperand size, ZNGIOperand first, ZNGIOperand second,
                             ZNGIOperand weight);
void ShaderTrans_AddressMirror(ZNGIEmitter *emitter, uint32 mask, ZNGIOperand coord,
                               ZNGIOperand size, ZNGIOperand pair, ZNGIOperand weight);
void ShaderTrans_AddressClamp(ZNGIEmitter *emitter, uint32 mask, ZNGIOperand coord,
                              ZNGIOperand size, ZNGIOperand pair, ZNGIOperand weight);
void ShaderTrans_AddressBorder(ZNGIEmitter *emitter, uint32 mask, ZNGIOperand coord,
                               ZNGIOperand size, ZNGIOperand pair, ZNGIOperand weight,
                               ZNGIOperand flags);
void ShaderTrans_PickNearestTexel(ZNGIEmitter *emitter, ZNGIOperand pair, ZNGIOperand weight);

/*
 * Sampler record bits (one 64-bit record per sampler of the pixel key).
 */
#define SHADERTRANS_SAMPLER_MAG(r) ((uint32)(r) & 0x7u)
#define SHADERTRANS_SAMPLER_MIN(r) (((uint32)(r) >> 3) & 0x7u)
#define SHADERTRANS_SAMPLER_ADDRESS(r, axis) (((uint32)(r) >> (6 + 3 * (axis))) & 0x7u)
#define SHADERTRANS_SAMPLER_COLORKEY (1u << 15)
#define SHADERTRANS_SAMPLER_UNPACK (1u << 16)
#define SHADERTRANS_SAMPLER_SRGB (1u << 17)
#define SHADERTRANS_SAMPLER_FORMAT(r) (((uint32)(r) >> 18) & 0xffu)
#define SHADERTRANS_SAMPLER_BORDER(r) ((uint32)((uint64)(r) >> 32))

/*
 * Texture loads (ShaderTrans_SampleTexture) take opcode 66 (variant 0
 * plain, 1 projected, 2 biased), 93 (texldd) or 95 (texldl); src[0] the
 * coordinate, src[1] the SAMP operand, src[2..3] the gradients of texldd.
 * Declared with the other entry points in stateFFPFrontEnd.h.
 */

