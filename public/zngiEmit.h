/*
 * zngiEmit.h --
 *
 *    The ZNGI emitter: the only writer of ZNGI programs (public/zngi.h).
 *
 *    A producer creates one emitter per program, declares registers and
 *    properties, makes operands and emits instructions in any interleaving.
 *    The emitter keeps the declarations in tables and the instructions in a
 *    separate code stream; ZNGIEmit_Finish writes the declarations in one
 *    fixed order, appends the code and hands the word array to the caller,
 *    who frees it with ZNGIEmit_FreeProgram. The emitter itself is then
 *    destroyed with ZNGIEmit_Destroy.
 *
 *    A hull program is written in sections: ZNGIEmit_BeginHSPhase(HS_DECLS)
 *    and its declarations and properties, then one BeginHSPhase per phase
 *    (control point, fork, join) with its declarations and instructions.
 *    Each BeginHSPhase writes the ending section's declarations followed by
 *    its code; instructions, immediates and temporaries belong in phases
 *    2-4 only.
 *
 *    The emitter reports no errors: a violated precondition ends the
 *    process (ASSERT for the caller's own mistakes, VERIFY for limits that
 *    guest shaders can reach). ZNGIEmit_DefineLabel is the one operation
 *    that returns a failure (a label defined twice).
 *
 *    Memory: the emitter, its streams and label records come from pool
 *    Shim3DEmit; the state reference table's constant definitions from
 *    pool Shim3D. One thread at a time, no lock.
 */
#pragma once

#include "base/util.h"
#include "lib/zngi/zngiOpcodes.h"
#include "public/stateRefTable.h"
#include "public/zngi.h"

/* Limits of the declaration tables. */
#define ZNGIEMIT_MAX_INPUTS 32u
#define ZNGIEMIT_MAX_CONTROL_POINTS 128u
#define ZNGIEMIT_MAX_PATCH_CONSTANTS 128u
#define ZNGIEMIT_MAX_OUTPUTS 128u
#define ZNGIEMIT_MAX_EXPLICIT_REG 31u
#define ZNGIEMIT_MAX_SIGNATURE 32u
#define ZNGIEMIT_NUM_TRACKED_TEMPS 4160u
#define ZNGIEMIT_MAX_SAMPLERS 16u
#define ZNGIEMIT_MAX_RESOURCES 128u
#define ZNGIEMIT_MAX_UAVS 64u
#define ZNGIEMIT_MAX_IMMEDIATES 4096u
#define ZNGIEMIT_MAX_ICB_WORDS 4096u
#define ZNGIEMIT_MAX_RANGES 32u
#define ZNGIEMIT_NUM_CONSTANT_BUFFERS 15u
#define ZNGIEMIT_NUM_INDEXABLE_TEMPS 4096u
#define ZNGIEMIT_MAX_INDEX_RANGES 16u
#define ZNGIEMIT_NUM_SHARED_MEMORY 8192u
#define ZNGIEMIT_MAX_FUNCTION_BODIES 256u
#define ZNGIEMIT_MAX_FUNCTION_TABLES 256u
#define ZNGIEMIT_MAX_TABLE_BODIES 256u
#define ZNGIEMIT_MAX_INTERFACES 253u
#define ZNGIEMIT_MAX_INTERFACE_TABLES 256u

/* The two word streams of ZNGIEmit_StreamAlloc. */
#define ZNGIEMIT_STREAM_MAIN 0u
#define ZNGIEMIT_STREAM_CODE 1u

/* A growing array of words; the capacity is 0 or a power of two. */
struct ZNGIWordStream {
   uint32 *words;
   uint32 capacity;
   uint32 capacityLog2;
   uint32 count;
};

/*
 * The operand that producers build and pass by value. index0 is the
 * register (or the element of a two-dimensional file), index1 the outer
 * index (constant-buffer slot, array, vertex). relNReg: bits 0-5 the index
 * register's file, 6-7 its component; relNFlags: bit 0 the index is
 * relative, bits 1-2 the index register's own index count (0-2).
 */
struct ZNGIOperand {
   uint8 swizzle;
   uint8 file : 6;
   uint8 indexDims : 2;
   uint8 mask : 4;
   uint8 saturate : 1;
   uint8 abs : 1;
   uint8 negate : 1;
   uint8 test : 1;
   uint8 select : 1;
   uint8 rel0Reg;
   uint8 rel0Flags;
   int32 index0;
   uint32 rel0Index;
   uint32 rel0Index2;
   uint8 rel1Reg;
   uint8 rel1Flags;
   int32 index1;
   uint32 rel1Index;
   uint32 rel1Index2;
};

#define ZNGIEMIT_REL_RELATIVE 0x1u
#define ZNGIEMIT_REL_DIMS(flags) (((flags) >> 1) & 0x3u)
#define ZNGIEMIT_REL_FLAGS(dims) ((uint8)(ZNGIEMIT_REL_RELATIVE | ((dims) << 1)))
#define ZNGIEMIT_REL_REG(file, component) ((uint8)((file) | ((component) << 6)))

/* Optional extra words of an instruction; all zero for none. */
struct ZNGIInstrExtra {
   uint64 offsets : 12; /* the texel-offset word: u, v, w signed 4-bit */
   uint64 hasResourceDim : 1;
   uint64 resourceDim : 4;
   uint64 hasReturnTypes : 1;
   uint64 returnTypeX : 4;
   uint64 returnTypeY : 4;
   uint64 returnTypeZ : 4;
   uint64 returnTypeW : 4;
   uint64 hasSync : 1;
   uint64 sync : 4;         /* SYNC only */
   uint64 functionBody : 1; /* BGNSUB only */
   uint64 reserved : 24;
};
static_assert(sizeof(ZNGIInstrExtra) == 8);

/* One label reference; a list of them, newest first. */
struct ZNGILabelFixup {
   uint8 stream;   /* ZNGIEMIT_STREAM_CODE or ZNGIEMIT_STREAM_MAIN */
   uint8 resolved;
   uint8 phase;    /* hsPhase when the reference was made */
   uint32 position;
   uint32 label;
   ZNGILabelFixup *next;
};

/* One entry of an exported signature. */
struct ZNGISigEntry {
   uint8 reg;
   uint8 semantic;
   uint8 semanticIndex;
   uint8 mask;
};
static_assert(sizeof(ZNGISigEntry) == 4);

struct ZNGISignature {
   uint32 count;
   ZNGISigEntry entries[ZNGIEMIT_MAX_SIGNATURE];
};

/* What ZNGIEmit_Finish hands out. */
struct ZNGIEmitResult {
   ZNGIProgram *words; /* pool Shim3DEmit; the length is in the header */
   uint32 capacity;    /* words allocated */
   StateRefTable stateRefs;
};

/* An input, output, control point or patch constant. */
struct ZNGISignatureEntry {
   uint32 semantic; /* ZNGISemantic; ZNGI_SEM_NONE for none */
   uint32 semanticIndex;
   uint32 reg;
   uint32 arraySize; /* vertices per primitive or control points; else 0 */
   uint32 interp;    /* ZNGIInterpolation of pixel inputs */
   uint8 mask;       /* union of every mask declared for it */
   uint8 stream;     /* outputs: 0-3 */
};

struct ZNGIEmitSampler {
   ZNGIOperand operand;
   uint8 comparison;
};

struct ZNGIEmitResource {
   ZNGIOperand operand;
   uint32 resWord;
   uint32 stride;
};

struct ZNGIEmitUAV {
   ZNGIOperand operand;
   uint32 uavWord;
   uint32 stride;
};

struct ZNGIEmitImmediate {
   uint32 values[4];
   uint32 used; /* slots in use */
   uint32 type; /* ZNGIImmType */
};

struct ZNGIRegisterRange {
   uint32 first;
   uint32 last; /* inclusive */
};

struct ZNGIRangeList {
   ZNGIRegisterRange ranges[ZNGIEMIT_MAX_RANGES];
   uint32 rangeCount;
};

struct ZNGIEmitConstantBuffer {
   uint32 size; /* elements of 4 components */
   uint8 declared;
};

struct ZNGIEmitIndexableTemp {
   uint32 size;
   uint8 mask;
   uint8 declared;
};

#define ZNGIEMIT_TGSM_DECLARED 0x1u
#define ZNGIEMIT_TGSM_RAW 0x2u

struct ZNGIEmitSharedMemory {
   uint32 bits; /* bit 0 declared, bit 1 raw, bits 2-17 the register */
   uint16 sizeOrStride;
   uint16 count;
};

struct ZNGIEmitFunctionTable {
   uint32 id;
   uint32 bodyCount;
   uint32 bodies[ZNGIEMIT_MAX_TABLE_BODIES];
};

struct ZNGIEmitInterface {
   uint32 flag;
   uint32 id;
   uint32 firstCount;
   uint16 tableCount;
   uint16 secondCount;
   uint32 tables[ZNGIEMIT_MAX_INTERFACE_TABLES];
};

/* Indices of rangeLists. */
enum {
   ZNGIEMIT_RANGES_CONST = 0,
   ZNGIEMIT_RANGES_CONSTSCRATCH = 1,
   ZNGIEMIT_RANGES_CONSTINT = 2,
   ZNGIEMIT_RANGES_CONSTBOOL = 3,
   ZNGIEMIT_NUM_RANGE_LISTS = 4,
};

/* Unset markers of the stored properties. */
#define ZNGIEMIT_UNSET 0xFFFFFFFFu
#define ZNGIEMIT_UNSET_GS_OUTPUT_PRIMITIVE 3u
#define ZNGIEMIT_UNSET_TESS_DOMAIN 3u
#define ZNGIEMIT_UNSET_TESS_PARTITIONING 4u
#define ZNGIEMIT_UNSET_TESS_OUTPUT_PRIMITIVE 4u

struct ZNGIEmitter {
   uint32 kind;
   uint32 instructionCount;
   ZNGIWordStream main;
   ZNGIWordStream code;
   uint32 hsPhase;
   ZNGILabelFixup *labelFixups;

   /* Signatures (their entries are in the tables at the end). */
   uint32 inCount;
   uint32 nextInReg;
   uint32 icpCount;
   uint32 ocpCount;
   uint32 patchConstCount;
   uint32 outCount;
   uint32 nextOutReg;

   /* Temporaries of the current section. */
   uint32 tempCount; /* high-water mark */
   uint32 tempInUse[ZNGIEMIT_NUM_TRACKED_TEMPS / 32];

   uint32 samplerCount;
   uint32 resourceCount;
   uint32 uavCount;

   /* Special registers. */
   uint8 primIdDeclared;
   uint8 inputCoverageMaskDeclared;
   uint8 gsInstanceIdDeclared;
   uint32 depthOutFile; /* 0 or one of the three depth output files */
   uint8 outputCoverageMaskDeclared;
   uint8 outputControlPointIdDeclared;
   uint8 forkInstanceIdDeclared;
   uint8 joinInstanceIdDeclared;
   uint8 domainPointMask;
   uint8 threadIdMask;
   uint8 threadGroupIdMask;
   uint8 threadIdInGroupMask;
   uint8 threadIdInGroupFlattenedDeclared;

   /* Immediate registers, numbered across the whole program. */
   uint32 immCount;
   uint32 immFlushed;

   uint32 icbSize;

   StateRefTable refTable;

   ZNGIRangeList rangeLists[ZNGIEMIT_NUM_RANGE_LISTS];
   ZNGIEmitConstantBuffer constantBuffers[ZNGIEMIT_NUM_CONSTANT_BUFFERS];
   /* One past the highest indexable temporary array declared in the section. */
   uint32 indexableTempEnd;

   /* Stored properties (ZNGIEMIT_UNSET unless noted). */
   uint32 gsInputPrimitive;
   uint32 gsOutputPrimitive[4]; /* per stream; unset 3 */
   uint32 gsMaxOutputVertices;
   uint32 fsKind;               /* unset 0 */
   uint32 inputControlPointCount;
   uint32 outputControlPointCount;
   uint32 tessDomain;           /* unset 3 */
   uint32 tessPartitioning;     /* unset 4 */
   uint32 tessOutputPrimitive;  /* unset 4 */
   float hsMaxTessFactor;       /* unset 0.0 */
   uint32 hsForkInstanceCount;
   uint32 hsJoinInstanceCount;
   uint32 gsInstanceCount;

   uint32 indexRangeCount;
   uint32 indexRanges[ZNGIEMIT_MAX_INDEX_RANGES][4];

   /* One past the highest shared-memory register declared. */
   uint32 sharedMemoryEnd;
   uint8 packedSignatures;

   uint32 functionBodyCount;
   uint32 functionTableCount;
   uint32 interfaceCount;

   /*
    * The tables. ZNGIEmit_Create clears only the fields above: an entry is
    * meaningful below its table's count (or end mark) and written whole
    * when the count reaches it, so an emitter costs what its program uses.
    */
   ZNGISignatureEntry inputs[ZNGIEMIT_MAX_INPUTS];
   ZNGISignatureEntry inputControlPoints[ZNGIEMIT_MAX_CONTROL_POINTS];
   ZNGISignatureEntry outputControlPoints[ZNGIEMIT_MAX_CONTROL_POINTS];
   ZNGISignatureEntry patchConstants[ZNGIEMIT_MAX_PATCH_CONSTANTS];
   ZNGISignatureEntry outputs[ZNGIEMIT_MAX_OUTPUTS];
   ZNGIEmitSampler samplers[ZNGIEMIT_MAX_SAMPLERS];
   ZNGIEmitResource resources[ZNGIEMIT_MAX_RESOURCES];
   ZNGIEmitUAV uavs[ZNGIEMIT_MAX_UAVS];
   ZNGIEmitImmediate immediates[ZNGIEMIT_MAX_IMMEDIATES];
   uint32 icb[ZNGIEMIT_MAX_ICB_WORDS];
   ZNGIEmitIndexableTemp indexableTemps[ZNGIEMIT_NUM_INDEXABLE_TEMPS];
   ZNGIEmitSharedMemory sharedMemory[ZNGIEMIT_NUM_SHARED_MEMORY];
   uint32 functionBodies[ZNGIEMIT_MAX_FUNCTION_BODIES];
   ZNGIEmitFunctionTable functionTables[ZNGIEMIT_MAX_FUNCTION_TABLES];
   ZNGIEmitInterface interfaces[ZNGIEMIT_MAX_INTERFACES];
};

/*
 * Life cycle.
 */

/* A new emitter of the kind (below 6), with the header already written. */
ZNGIEmitter *ZNGIEmit_Create(uint32 kind);
/*
 * Writes what is pending, hands the program to result and, when signature
 * is not NULL, exports the outputs (at most 32) in declaration order.
 * Called once; afterwards only ZNGIEmit_Destroy.
 */
void ZNGIEmit_Finish(ZNGIEmitter *emitter, ZNGIEmitResult *result, ZNGISignature *signature);
/* Frees the emitter and whatever it still owns; handed-out words stay. */
void ZNGIEmit_Destroy(ZNGIEmitter *emitter);
/* Frees the words of a finished program. */
void ZNGIEmit_FreeProgram(ZNGIProgram *words);

/* Reserves n words at the end of a stream; valid until the next reservation. */
uint32 *ZNGIEmit_StreamAlloc(ZNGIEmitter *emitter, uint32 stream, uint32 n);

/*
 * Operands.
 */

/* Swizzle and mask xyzw, file NULL, no index, no modifier. */
ZNGIOperand ZNGIEmit_InitOperand(void);
/* A register with one index. */
ZNGIOperand ZNGIEmit_MakeRegister(uint32 file, int32 index);

/*
 * An IMM register operand whose swizzle reads the n values (1-4 words;
 * components n-3 repeat component 0). Values are compared as raw words;
 * with dedup a value already in a register's slot is reused.
 */
ZNGIOperand ZNGIEmit_MakeImmOperand(ZNGIEmitter *emitter, const uint32 *values, uint32 n,
                                    uint32 type, Bool dedup);
ZNGIOperand ZNGIEmit_ImmFloat(ZNGIEmitter *emitter, uint32 n, const float *values);
ZNGIOperand ZNGIEmit_ImmInt(ZNGIEmitter *emitter, uint32 n, const int32 *values);
ZNGIOperand ZNGIEmit_ImmBool(ZNGIEmitter *emitter, Bool value);
/* Two doubles; always a register of its own. */
ZNGIOperand ZNGIEmit_ImmDouble(ZNGIEmitter *emitter, double x, double y);

/*
 * n consecutive TEMP registers, first fit from register 0; the high-water
 * mark (the declared TEMP count) never falls.
 */
uint32 ZNGIEmit_AllocTemps(ZNGIEmitter *emitter, uint32 n);
void ZNGIEmit_FreeTemp(ZNGIEmitter *emitter, ZNGIOperand operand);

/*
 * Instructions.
 */

/* Starts an instruction; returns its position in the code stream. */
uint32 ZNGIEmit_BeginInstruction(ZNGIEmitter *emitter, uint32 opcode, Bool saturate, Bool test,
                                 uint32 numDst, uint32 numSrc, ZNGIInstrExtra extra);
/* The label word of CAL and CALLC, directly after BeginInstruction. */
void ZNGIEmit_AddLabelOperand(ZNGIEmitter *emitter, uint32 position, uint32 label);
void ZNGIEmit_AddDest(ZNGIEmitter *emitter, ZNGIOperand operand);
void ZNGIEmit_AddSource(ZNGIEmitter *emitter, ZNGIOperand operand);
/* Stores the instruction's length. */
void ZNGIEmit_EndInstruction(ZNGIEmitter *emitter, uint32 position);
/*
 * All of the above in one call. Saturate comes from the first
 * destination, the test sense from the first source.
 */
void ZNGIEmit_Instruction(ZNGIEmitter *emitter, uint32 opcode, uint32 numDst,
                          const ZNGIOperand *dst, uint32 numSrc, const ZNGIOperand *src,
                          ZNGIInstrExtra extra);

/*
 * Labels. A label resolves to the number of the next instruction emitted
 * when it is defined; define it after every reference to it. A second
 * definition returns FALSE.
 */
Bool ZNGIEmit_DefineLabel(ZNGIEmitter *emitter, uint32 label);
Bool ZNGIEmit_AllLabelsDefined(const ZNGIEmitter *emitter);
/* The hull phase of the newest reference to the label; 0 without one. */
uint32 ZNGIEmit_LabelPhase(const ZNGIEmitter *emitter, uint32 label);
/* BGNSUB of the label; the hull phase becomes the label's. */
void ZNGIEmit_BeginSubroutine(ZNGIEmitter *emitter, Bool functionBody, uint32 label);

/*
 * Declarations. Kinds named are the shader kinds allowed.
 */

void ZNGIEmit_ResetDecls(ZNGIEmitter *emitter);
/* Writes the current section's declarations into the main stream. */
void ZNGIEmit_FlushDecls(ZNGIEmitter *emitter);
/* Moves the code stream to the end of the main stream. */
void ZNGIEmit_MergeCodeStream(ZNGIEmitter *emitter);

/* Geometry and hull inputs, control points and hull outputs per (register, mask). */
void ZNGIEmit_EnablePackedSignatures(ZNGIEmitter *emitter);

ZNGIOperand ZNGIEmit_DeclareVSInput(ZNGIEmitter *emitter, uint32 reg, uint32 semantic,
                                    uint32 index, uint32 mask);
ZNGIOperand ZNGIEmit_DeclareGSInput(ZNGIEmitter *emitter, uint32 reg, uint32 semantic,
                                    uint32 index, uint32 mask, uint32 vertices);
ZNGIOperand ZNGIEmit_DeclareInputEx(ZNGIEmitter *emitter, uint32 reg, uint32 semantic,
                                    uint32 index, uint32 mask, uint32 arraySize);
/* Pixel inputs by (semantic, index), placed automatically or at reg. */
ZNGIOperand ZNGIEmit_DeclarePSInput(ZNGIEmitter *emitter, uint32 semantic, uint32 index,
                                    uint32 interp, uint32 mask);
ZNGIOperand ZNGIEmit_DeclarePSInputAt(ZNGIEmitter *emitter, uint32 semantic, uint32 index,
                                      uint32 reg, uint32 interp, uint32 mask);
void ZNGIEmit_DeclareGSHSInput(ZNGIEmitter *emitter, uint32 arraySize, uint32 reg,
                               uint32 semantic, uint32 index, uint32 mask);
void ZNGIEmit_DeclareInputControlPoint(ZNGIEmitter *emitter, uint32 controlPoints, uint32 reg,
                                       uint32 mask);
void ZNGIEmit_DeclareOutputControlPoint(ZNGIEmitter *emitter, uint32 controlPoints, uint32 reg,
                                        uint32 mask);
void ZNGIEmit_DeclarePatchConstant(ZNGIEmitter *emitter, uint32 reg, uint32 semantic,
                                   uint32 index, uint32 mask);
void ZNGIEmit_DeclarePatchConstantReg(ZNGIEmitter *emitter, uint32 reg, uint32 mask);
/* Outputs by (semantic, index), placed automatically or at reg. */
ZNGIOperand ZNGIEmit_DeclareOutput(ZNGIEmitter *emitter, uint32 semantic, uint32 index,
                                   uint32 mask);
ZNGIOperand ZNGIEmit_DeclareOutputAtEx(ZNGIEmitter *emitter, uint32 semantic, uint32 index,
                                       uint32 reg, uint32 mask, uint32 stream);
ZNGIOperand ZNGIEmit_DeclareOutputAt(ZNGIEmitter *emitter, uint32 semantic, uint32 index,
                                     uint32 reg, uint32 mask);
uint32 ZNGIEmit_GetOutputCount(const ZNGIEmitter *emitter);
/*
 * The first n outputs of a vertex program with POSITION moved last (index
 * 0, mask xyzw). FALSE for n 0 or without a POSITION output.
 */
Bool ZNGIEmit_GetVSOutputSignature(const ZNGIEmitter *emitter, ZNGISigEntry *entries, uint32 n);

/* System values, each declared once; operands without index, mask xyzw. */
ZNGIOperand ZNGIEmit_PrimitiveIdInput(ZNGIEmitter *emitter);
ZNGIOperand ZNGIEmit_InputCoverageMask(ZNGIEmitter *emitter);
ZNGIOperand ZNGIEmit_GSInstanceIdInput(ZNGIEmitter *emitter);
ZNGIOperand ZNGIEmit_OutputControlPointIdInput(ZNGIEmitter *emitter);
ZNGIOperand ZNGIEmit_ForkInstanceIdInput(ZNGIEmitter *emitter);
ZNGIOperand ZNGIEmit_JoinInstanceIdInput(ZNGIEmitter *emitter);
ZNGIOperand ZNGIEmit_DomainPointInput(ZNGIEmitter *emitter, uint32 mask);
ZNGIOperand ZNGIEmit_ThreadIdInput(ZNGIEmitter *emitter, uint32 mask);
ZNGIOperand ZNGIEmit_ThreadGroupIdInput(ZNGIEmitter *emitter, uint32 mask);
ZNGIOperand ZNGIEmit_ThreadIdInGroupInput(ZNGIEmitter *emitter, uint32 mask);
ZNGIOperand ZNGIEmit_ThreadIdInGroupFlattenedInput(ZNGIEmitter *emitter);
/* OUTPUT_COVERAGE_MASK or one depth output per program; write mask x. */
ZNGIOperand ZNGIEmit_PSSpecialOutput(ZNGIEmitter *emitter, uint32 file);

/* Constant registers; each use is recorded in its file's range list. */
ZNGIOperand ZNGIEmit_UseRangedRegister(ZNGIEmitter *emitter, uint32 index, uint32 list,
                                       uint32 file);
ZNGIOperand ZNGIEmit_ConstRegister(ZNGIEmitter *emitter, uint32 index);
ZNGIOperand ZNGIEmit_ScratchConstRegister(ZNGIEmitter *emitter, uint32 slot);
ZNGIOperand ZNGIEmit_ConstIntRegister(ZNGIEmitter *emitter, uint32 index);
ZNGIOperand ZNGIEmit_ConstBoolRegister(ZNGIEmitter *emitter, uint32 index);
/* Guest constants: type 0 float (below 256), 1 boolean, 2 integer (below 16). */
ZNGIOperand ZNGIEmit_VSConstant(ZNGIEmitter *emitter, uint32 type, uint32 index);
ZNGIOperand ZNGIEmit_PSConstant(ZNGIEmitter *emitter, uint32 type, uint32 index);
void ZNGIEmit_UseVSConstantRange(ZNGIEmitter *emitter, uint32 first, uint32 count);
/* State references: CONSTSCRATCH[the slot of the reference]. */
ZNGIOperand ZNGIEmit_DerivedRef(ZNGIEmitter *emitter, uint32 id);
ZNGIOperand ZNGIEmit_CombinerRef(ZNGIEmitter *emitter, uint32 id, uint32 stage);
ZNGIOperand ZNGIEmit_MatrixRef(ZNGIEmitter *emitter, uint32 id, uint32 row);
ZNGIOperand ZNGIEmit_LightRef(ZNGIEmitter *emitter, uint32 parameter, uint32 light);
void ZNGIEmit_AddConstDef(ZNGIEmitter *emitter, uint32 reg, const float value[4]);

/* Buffers and arrays; producers build CB and TEMPX operands themselves. */
void ZNGIEmit_DeclareConstantBuffer(ZNGIEmitter *emitter, uint32 slot, uint32 size);
void ZNGIEmit_DeclareIndexableTemp(ZNGIEmitter *emitter, uint32 array, uint32 size, uint32 mask);
void ZNGIEmit_SetImmediateConstantBuffer(ZNGIEmitter *emitter, const uint32 *words, uint32 n);

/* Samplers, resources and UAVs; a slot declared again returns its operand. */
ZNGIOperand ZNGIEmit_DeclareSamplerEx(ZNGIEmitter *emitter, uint32 slot, Bool comparison);
ZNGIOperand ZNGIEmit_DeclareSampler(ZNGIEmitter *emitter, uint32 slot);
ZNGIOperand ZNGIEmit_DeclareResourceEx(ZNGIEmitter *emitter, uint32 kind, uint32 slot,
                                       uint32 dim, uint32 retX, uint32 retY, uint32 retZ,
                                       uint32 retW, uint32 sampleCount, uint32 stride);
ZNGIOperand ZNGIEmit_DeclareTypedResource(ZNGIEmitter *emitter, uint32 slot, uint32 dim,
                                          uint32 retX, uint32 retY, uint32 retZ, uint32 retW,
                                          uint32 sampleCount);
ZNGIOperand ZNGIEmit_DeclareRawResource(ZNGIEmitter *emitter, uint32 slot);
ZNGIOperand ZNGIEmit_DeclareStructuredResource(ZNGIEmitter *emitter, uint32 slot, uint32 stride);
ZNGIOperand ZNGIEmit_DeclareTypedUAV(ZNGIEmitter *emitter, uint32 slot, uint32 dim,
                                     uint32 returnType, Bool globallyCoherent);
ZNGIOperand ZNGIEmit_DeclareRawUAV(ZNGIEmitter *emitter, uint32 slot, Bool globallyCoherent);
ZNGIOperand ZNGIEmit_DeclareStructuredUAV(ZNGIEmitter *emitter, uint32 slot, uint32 stride,
                                          Bool globallyCoherent, Bool hasCounter);

/* Shared memory of compute programs. */
ZNGIOperand ZNGIEmit_DeclareTGSMRaw(ZNGIEmitter *emitter, uint32 reg, uint32 size);
ZNGIOperand ZNGIEmit_DeclareTGSMStructured(ZNGIEmitter *emitter, uint32 reg, uint32 stride,
                                           uint32 count);

/* Function bodies, tables and interfaces. */
void ZNGIEmit_DeclareFunctionBody(ZNGIEmitter *emitter, uint32 id);
void ZNGIEmit_DeclareFunctionTable(ZNGIEmitter *emitter, uint32 id, uint32 n,
                                   const uint32 *bodies);
void ZNGIEmit_DeclareInterface(ZNGIEmitter *emitter, uint32 flag, uint32 id, uint32 firstCount,
                               uint32 n, uint32 secondCount, const uint32 *tables);

/* INDEX_RANGE properties. */
void ZNGIEmit_DeclareIndexRange(ZNGIEmitter *emitter, uint32 file, uint32 mask, uint32 first,
                                uint32 count);
void ZNGIEmit_DeclareIndexRange2D(ZNGIEmitter *emitter, uint32 file, uint32 mask, uint32 outer,
                                  uint32 first, uint32 count);

/*
 * Properties. These store a value, written at the flush unless it equals
 * the property's unset marker.
 */
void ZNGIEmit_SetGSInputPrimitive(ZNGIEmitter *emitter, uint32 primitive);
void ZNGIEmit_SetGSOutputPrimitive(ZNGIEmitter *emitter, uint32 topology, uint32 stream);
void ZNGIEmit_SetGSMaxOutputVertices(ZNGIEmitter *emitter, uint32 n);
void ZNGIEmit_SetFSKind(ZNGIEmitter *emitter, uint32 id);
void ZNGIEmit_SetInputControlPointCount(ZNGIEmitter *emitter, uint32 n);
void ZNGIEmit_SetOutputControlPointCount(ZNGIEmitter *emitter, uint32 n);
void ZNGIEmit_SetTessDomain(ZNGIEmitter *emitter, uint32 domain);
void ZNGIEmit_SetTessPartitioning(ZNGIEmitter *emitter, uint32 partitioning);
void ZNGIEmit_SetTessOutputPrimitive(ZNGIEmitter *emitter, uint32 primitive);
void ZNGIEmit_SetHSMaxTessFactor(ZNGIEmitter *emitter, float factor);
void ZNGIEmit_SetHSForkInstanceCount(ZNGIEmitter *emitter, uint32 n);
void ZNGIEmit_SetHSJoinInstanceCount(ZNGIEmitter *emitter, uint32 n);
void ZNGIEmit_SetGSInstanceCount(ZNGIEmitter *emitter, uint32 n);
/* These write their PROPERTY token at once. */
void ZNGIEmit_SetRefactoringAllowed(ZNGIEmitter *emitter);
void ZNGIEmit_SetEnableRawStructuredBuffers(ZNGIEmitter *emitter);
void ZNGIEmit_SetEnableDoubles(ZNGIEmitter *emitter);
void ZNGIEmit_SetForceEarlyDepthStencil(ZNGIEmitter *emitter);
void ZNGIEmit_SetThreadGroupCount(ZNGIEmitter *emitter, uint32 x, uint32 y, uint32 z);

/* Hull programs: ends the current section and opens phase (0-4). */
void ZNGIEmit_BeginHSPhase(ZNGIEmitter *emitter, uint32 phase);
uint32 ZNGIEmit_GetHSPhase(const ZNGIEmitter *emitter);

/*
 * DCL and PROPERTY writers of the flush (main stream).
 */
void ZNGIEmit_WriteDclSemantic(ZNGIEmitter *emitter, uint32 file, const ZNGISignatureEntry *e,
                               uint32 interp, Bool withStream);
void ZNGIEmit_WriteDcl2DSemantic(ZNGIEmitter *emitter, uint32 file, const ZNGISignatureEntry *e);
void ZNGIEmit_WriteDclRange(ZNGIEmitter *emitter, uint32 file, uint32 first, uint32 last,
                            uint32 mask);
void ZNGIEmit_WriteDclRangeXYZW(ZNGIEmitter *emitter, uint32 file, uint32 first, uint32 last);
void ZNGIEmit_WriteDclRanges(ZNGIEmitter *emitter, uint32 file, const ZNGIRangeList *list);
void ZNGIEmit_WriteDcl2D(ZNGIEmitter *emitter, uint32 file, uint32 outer, uint32 first,
                         uint32 last, uint32 mask);
void ZNGIEmit_WriteImm(ZNGIEmitter *emitter, uint32 type, const uint32 *values, uint32 n);
void ZNGIEmit_WriteProperty(ZNGIEmitter *emitter, uint32 id, const uint32 *values, uint32 n);
void ZNGIEmit_WritePropertyValue(ZNGIEmitter *emitter, uint32 id, uint32 value);

/* Whether the current section has declared the indexable temporary array. */
static inline Bool
ZNGIEmit_IndexableTempDeclared(const ZNGIEmitter *emitter, uint32 array)
{
   return array < emitter->indexableTempEnd && emitter->indexableTemps[array].declared;
}

/* Whether the program has declared the shared-memory register. */
static inline Bool
ZNGIEmit_SharedMemoryDeclared(const ZNGIEmitter *emitter, uint32 reg)
{
   return reg < emitter->sharedMemoryEnd &&
          (emitter->sharedMemory[reg].bits & ZNGIEMIT_TGSM_DECLARED) != 0;
}

/*
 * Header helpers: operand modifiers, temporaries and one emit helper per
 * common opcode. Each helper behaves like ZNGIEmit_Instruction with the
 * opcode's counts and no extra words.
 */

/* New component i = old component selected by the i-th argument. */
static inline ZNGIOperand
ZNGIEmit_Swizzle(ZNGIOperand op, uint32 x, uint32 y, uint32 z, uint32 w)
{
   ASSERT(!op.select);
   ASSERT(x < 4 && y < 4 && z < 4 && w < 4);
   uint32 old = op.swizzle;
   uint32 pick[4] = {x, y, z, w};
   uint32 swz = 0;
   for (uint32 i = 0; i < 4; i++) {
      swz |= ((old >> (2 * pick[i])) & 3u) << (2 * i);
   }
   op.swizzle = (uint8)swz;
   return op;
}

/* The current component c in all four places. */
static inline ZNGIOperand
ZNGIEmit_Component(ZNGIOperand op, uint32 c)
{
   ASSERT(!op.select);
   ASSERT(c < 4);
   uint32 comp = (op.swizzle >> (2 * c)) & 3u;
   op.swizzle = (uint8)(comp * 0x55u);
   return op;
}

static inline ZNGIOperand
ZNGIEmit_Negate(ZNGIOperand op)
{
   ASSERT(op.file != ZNGI_FILE_NULL);
   op.negate = !op.negate;
   return op;
}

static inline ZNGIOperand
ZNGIEmit_Abs(ZNGIOperand op)
{
   ASSERT(op.file != ZNGI_FILE_NULL);
   op.abs = 1;
   op.negate = 0;
   return op;
}

static inline ZNGIOperand
ZNGIEmit_ImmFloat1(ZNGIEmitter *emitter, float x)
{
   return ZNGIEmit_ImmFloat(emitter, 1, &x);
}

static inline ZNGIOperand
ZNGIEmit_ImmFloat4(ZNGIEmitter *emitter, float x, float y, float z, float w)
{
   float v[4] = {x, y, z, w};
   return ZNGIEmit_ImmFloat(emitter, 4, v);
}

static inline ZNGIOperand
ZNGIEmit_NewTemp(ZNGIEmitter *emitter)
{
   return ZNGIEmit_MakeRegister(ZNGI_FILE_TEMP, (int32)ZNGIEmit_AllocTemps(emitter, 1));
}

/* An instruction without extra words and with the opcode's own counts. */
static inline void
ZNGIEmit_Op(ZNGIEmitter *emitter, uint32 opcode, const ZNGIOperand *dst,
            const ZNGIOperand *src)
{
   const ZNGIOpcodeInfo *info = ZNGIOpcodes_GetInfo(opcode);
   VERIFY(info != NULL);
   ZNGIEmit_Instruction(emitter, opcode, ZNGI_OPINFO_NUM_DST(info->info), dst,
                        ZNGI_OPINFO_NUM_SRC(info->info), src, ZNGIInstrExtra{});
}

#define ZNGIEMIT_OP0(NAME)                                                     \
   static inline void ZNGIEmit_##NAME(ZNGIEmitter *emitter)                    \
   {                                                                           \
      ZNGIEmit_Op(emitter, ZNGI_OP_##NAME, NULL, NULL);                        \
   }
#define ZNGIEMIT_OP_S1(NAME)                                                   \
   static inline void ZNGIEmit_##NAME(ZNGIEmitter *emitter, ZNGIOperand a)     \
   {                                                                           \
      ZNGIEmit_Op(emitter, ZNGI_OP_##NAME, NULL, &a);                          \
   }
#define ZNGIEMIT_OP_D1(NAME)                                                   \
   static inline void ZNGIEmit_##NAME(ZNGIEmitter *emitter, ZNGIOperand d,     \
                                      ZNGIOperand a)                           \
   {                                                                           \
      ZNGIOperand s[1] = {a};                                                  \
      ZNGIEmit_Op(emitter, ZNGI_OP_##NAME, &d, s);                             \
   }
#define ZNGIEMIT_OP_D2(NAME)                                                   \
   static inline void ZNGIEmit_##NAME(ZNGIEmitter *emitter, ZNGIOperand d,     \
                                      ZNGIOperand a, ZNGIOperand b)            \
   {                                                                           \
      ZNGIOperand s[2] = {a, b};                                               \
      ZNGIEmit_Op(emitter, ZNGI_OP_##NAME, &d, s);                             \
   }
#define ZNGIEMIT_OP_D3(NAME)                                                   \
   static inline void ZNGIEmit_##NAME(ZNGIEmitter *emitter, ZNGIOperand d,     \
                                      ZNGIOperand a, ZNGIOperand b,            \
                                      ZNGIOperand c)                           \
   {                                                                           \
      ZNGIOperand s[3] = {a, b, c};                                            \
      ZNGIEmit_Op(emitter, ZNGI_OP_##NAME, &d, s);                             \
   }

ZNGIEMIT_OP0(BRK)
ZNGIEMIT_OP0(END)
ZNGIEMIT_OP0(ENDIF)
ZNGIEMIT_OP0(ENDSUB)
ZNGIEMIT_OP_S1(CUT_STREAM)
ZNGIEMIT_OP_S1(DISCARDC)
ZNGIEMIT_OP_S1(EMIT_STREAM)
ZNGIEMIT_OP_S1(UIF)
ZNGIEMIT_OP_D1(EX2)
ZNGIEMIT_OP_D1(F2I)
ZNGIEMIT_OP_D1(FLR)
ZNGIEMIT_OP_D1(FRC)
ZNGIEMIT_OP_D1(I2F)
ZNGIEMIT_OP_D1(LG2)
ZNGIEMIT_OP_D1(MOV)
ZNGIEMIT_OP_D1(RCP)
ZNGIEMIT_OP_D1(RSQ)
ZNGIEMIT_OP_D1(SAMPLE_INFO)
ZNGIEMIT_OP_D1(U2F)
ZNGIEMIT_OP_D2(ADD)
ZNGIEMIT_OP_D2(AND)
ZNGIEMIT_OP_D2(DIV)
ZNGIEMIT_OP_D2(DP3)
ZNGIEMIT_OP_D2(EQ)
ZNGIEMIT_OP_D2(GE)
ZNGIEMIT_OP_D2(ISGE)
ZNGIEMIT_OP_D2(LOAD)
ZNGIEMIT_OP_D2(LT)
ZNGIEMIT_OP_D2(MAX)
ZNGIEMIT_OP_D2(MIN)
ZNGIEMIT_OP_D2(MUL)
ZNGIEMIT_OP_D2(OR)
ZNGIEMIT_OP_D2(POW)
ZNGIEMIT_OP_D2(UADD)
ZNGIEMIT_OP_D2(XOR)
ZNGIEMIT_OP_D3(LOAD_MS)
ZNGIEMIT_OP_D3(LRP)
ZNGIEMIT_OP_D3(MAD)
ZNGIEMIT_OP_D3(MOVC)
ZNGIEMIT_OP_D3(SAMPLE)

#undef ZNGIEMIT_OP0
#undef ZNGIEMIT_OP_S1
#undef ZNGIEMIT_OP_D1
#undef ZNGIEMIT_OP_D2
#undef ZNGIEMIT_OP_D3

/* CALLC: a conditional call of the label; the test sense is a's. */
static inline void
ZNGIEmit_CALLC(ZNGIEmitter *emitter, ZNGIOperand a, uint32 label)
{
   uint32 pos = ZNGIEmit_BeginInstruction(emitter, ZNGI_OP_CALLC, FALSE, a.test, 0, 1,
                                          ZNGIInstrExtra{});
   ZNGIEmit_AddLabelOperand(emitter, pos, label);
   ZNGIEmit_AddSource(emitter, a);
   ZNGIEmit_EndInstruction(emitter, pos);
}

/* d = a - b, as ADD with b negated. */
static inline void
ZNGIEmit_SUB(ZNGIEmitter *emitter, ZNGIOperand d, ZNGIOperand a, ZNGIOperand b)
{
   ZNGIEmit_ADD(emitter, d, a, ZNGIEmit_Negate(b));
}
