/*
 * zngi2spirvInt.h --
 *
 *    Inside the ZNGI-to-SPIR-V translator: the record of one translation
 *    (ZNGI2SpirvState) and the routines of its files, each taking the
 *    record first.
 *
 *    Register values are vec4s of 32-bit floats carrying bit patterns; int
 *    and uint views are bitcasts at the point of use, a double occupies a
 *    component pair, Direct3D booleans are -1 and 0 as int. One number
 *    names an operation of the emit helpers: below 10000 a SPIR-V opcode,
 *    10000 + n instruction n of "GLSL.std.450".
 *
 *    Guest programs reach the translator through the front end, so every
 *    count and index that comes from the program is checked in every
 *    build: a violation marks the translation failed (no module), and the
 *    routines go on writing harmless code until the entry gives up.
 */
#pragma once

#include "hostops/shim/spirvEmit.h"
#include "hostops/shim/zngi2spirv.h"
#include "lib/zngi/zngiParse.h"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#define Z2S_GLSL(n) (10000u + (n))
#define Z2S_MAX_REGS 32u
#define Z2S_MAX_INTERFACE_IDS 665u
#define Z2S_MAX_SUBROUTINES 128u
#define Z2S_MAX_PHASES 128u
#define Z2S_SMALL_CONSTANTS 32u
#define Z2S_NO_SEMANTIC 33u
#define Z2S_KIND_UNSET 96u

enum {
   Z2S_IFACE_INPUT = 0,
   Z2S_IFACE_OUTPUT = 1,
   Z2S_IFACE_PATCH = 2,
};

/* One constant file or constant buffer as the instructions reach it. */
struct ZNGI2SpirvConstBlock {
   uint32 elementKind;        /* vec4 or ivec4 */
   uint32 elementPointerType;
   uint32 variable;
   uint32 memberIndex;        /* int constant */
   uint32 count;              /* elements */
};

/* One interface: input, output or patch constant. */
struct ZNGI2SpirvInterface {
   uint32 regCount;
   uint32 vertexCount;        /* arrayed inputs/outputs: vertices; else 0 */
   uint32 componentLimit;
   uint32 storageClass;
   uint8 wholeArray;          /* the whole interface lives in the register array */
   uint8 noBypass;
   uint8 arrayFirst;
   uint8 arrayEnd;
   uint8 arrayMask;
   uint32 arrayVar;           /* Private vec4 array (per vertex when arrayed) */
   uint32 clipVar;
   uint32 cullVar;
   uint32 clipCount;
   uint32 cullCount;
   uint8 clipIndex[128];      /* element of a clip/cull component */
   uint8 semantic[128];       /* register * 4 + component */
   uint8 kind[128];           /* SpirvTypeKind of the variable; 96 unset */
   uint8 groupStart[128];     /* component at which the holding variable starts */
   uint32 var[128];
};

/* Placement of the stream-output captures, per stream and register. */
struct ZNGI2SpirvStreamRecord {
   uint8 location1[4];        /* location + 1; 0: not placed */
   uint8 component1[4];       /* component + 1 */
   uint8 width;               /* 2..4: one vector from x, else 0 */
   uint8 captured;            /* component mask */
   uint8 buffer1[4];          /* buffer + 1 */
   uint16 offset[4];          /* dwords */
};

struct ZNGI2SpirvStreamLayout {
   ZNGI2SpirvStreamRecord rec[4][32];
   uint64 freeLocations[2];
   uint64 freeComponents[8];
};

struct ZNGI2SpirvSubroutine {
   uint32 label;
   uint32 function;
   uint32 hullSection;
};

struct ZNGI2SpirvHSPhase {
   uint32 function;
   uint32 instances;
};

struct ZNGI2SpirvSrv {
   uint8 imageIndex;          /* 255: not declared */
   uint8 returnType;
   uint16 stride;             /* structured: uints */
   uint32 variable;
   uint32 kind;               /* effective ZNGIResourceDim */
};

struct ZNGI2SpirvUav {
   uint8 imageIndex;
   uint8 returnType;
   uint8 coherent;
   uint8 dim;
   uint16 stride;
   uint32 variable;
   uint32 counter;
};

struct ZNGI2SpirvShared {
   uint32 sizeUints;
   uint32 strideUints;
   uint32 variable;
};

struct ZNGI2SpirvImm {
   uint32 kind;               /* 3 vec4, 7 ivec4, 13 dvec2 */
   uint32 id;
   uint32 values[4];
};

/* A decoded source or destination operand. */
struct ZNGI2SpirvOperand {
   uint32 file;
   int32 index0;
   Bool rel0;
   uint32 rel0Word;
   uint32 rel0Further;
   Bool hasIndex1;
   int32 index1;
   Bool rel1;
   uint32 rel1Word;
   uint32 rel1Further;
   uint32 swizzle[4];          /* sources */
   uint32 mask;                /* destinations */
   Bool abs;
   Bool negate;
};

/*
 * Ids by a non-zero 64-bit key, in one block of slots with linear
 * probing: a few dozen entries a module, looked up on every access.
 */
class ZNGI2SpirvIdMap {
public:
   /* The id stored for the key, or 0. */
   uint32 Find(uint64 key) const
   {
      if (slots.empty()) {
         return 0;
      }
      for (size_t i = Home(key);; i = (i + 1) & (slots.size() - 1)) {
         if (slots[i].key == key) {
            return slots[i].id;
         }
         if (slots[i].key == 0) {
            return 0;
         }
      }
   }
   /* A key not stored yet. */
   void Insert(uint64 key, uint32 id)
   {
      if (2 * (count + 1) > slots.size()) {
         Grow();
      }
      size_t i = Home(key);
      while (slots[i].key != 0) {
         i = (i + 1) & (slots.size() - 1);
      }
      slots[i] = {key, id};
      count++;
   }
   /* Forgets every entry; a table of at most keepSlots slots keeps its storage. */
   void Clear(size_t keepSlots)
   {
      if (slots.size() > keepSlots) {
         std::vector<Slot>().swap(slots);
      } else {
         std::fill(slots.begin(), slots.end(), Slot{0, 0});
      }
      count = 0;
   }
   void Swap(ZNGI2SpirvIdMap &other)
   {
      slots.swap(other.slots);
      std::swap(count, other.count);
   }

private:
   struct Slot {
      uint64 key;
      uint32 id;
   };
   size_t Home(uint64 key) const
   {
      return (size_t)((key * 0x9E3779B97F4A7C15ull) >> 32) & (slots.size() - 1);
   }
   void Grow()
   {
      std::vector<Slot> old(slots.empty() ? 64 : 2 * slots.size(), Slot{0, 0});
      old.swap(slots);
      count = 0;
      for (const Slot &s : old) {
         if (s.key != 0) {
            Insert(s.key, s.id);
         }
      }
   }
   std::vector<Slot> slots; /* a power of two of them, at most half in use */
   size_t count = 0;
};

/* The plain fields of a translation's state, zeroed at its start. */
struct ZNGI2SpirvStateFields {
   /* Caller inputs. */
   const ZNGI2SpirvBindingLayout *layout;
   const ZNGI2SpirvVariantKey *key;
   const ZNGI2SpirvDeviceFeatures *features;
   const ZNGIScanInfo *scan;
   uint32 stage;
   uint32 shaderId;
   uint8 sigComponents[16];
   int32 driverOffsets[3];

   /* Builder. */
   SpirvShaderContext *context;
   uint32 glsl;
   Bool failed;               /* a guest limit was broken: no module */
   Bool locationLimit;
   Bool viewportIndexLayerExtension; /* its capability and extension declared */
   uint32 boolConstants[2];
   uint32 smallConstants[2][Z2S_SMALL_CONSTANTS]; /* int, uint 0..31: ids once asked */
   uint32 intPairType;        /* {ivec4, ivec4} */
   uint32 uintPairType;       /* {uvec4, uvec4} */

   /* Declared counts. */
   uint32 tempCount;
   uint32 sharedCount;
   uint32 srvCount;
   uint32 uavCount;
   uint32 samplerCount;
   Bool usesDoubles;

   /* Fragment. */
   uint8 depthReplacing;
   uint32 conservativeDepth;
   uint8 earlyTests;
   uint8 pixelCentreAdjust;
   int32 fragPositionReg;
   uint32 pointCoordMask;
   uint32 pointCoordVar;
   uint32 fragDepthVar;
   uint32 sampleMaskOutVar;
   uint32 sampleMaskInVar;
   uint8 interpolation[Z2S_MAX_REGS];

   /* Geometry. */
   uint32 gsInputPrimitive;
   uint32 gsVerticesPerPrimitive;
   uint32 gsOutputPrimitive;
   uint32 gsMaxVertices;
   uint32 gsInstances;
   uint32 gsInstanceVar;
   uint32 streamsInUse;
   uint32 declaredStreams;
   uint32 rasterizedStream;
   uint32 pointSizeVar;

   /* Tessellation. */
   uint32 hullSection;
   uint32 partitioning;
   uint32 tessOutput;
   uint32 outputControlPoints;
   uint32 inputControlPoints;
   uint32 forkJoinInstances;
   uint32 invocationVar;
   uint32 phaseInstanceVar;
   uint32 phaseCount;
   Bool phaseOpen;
   Bool outputControlPointsDeclared;
   uint32 tessCoordVar;
   uint32 domain;
   uint32 tessOuterVar;
   uint32 tessInnerVar;

   /* Compute. */
   uint32 localSize[3];
   uint32 globalIdVar;
   uint32 groupIdVar;
   uint32 localIdVar;
   uint32 localIndexVar;

   /* Built-ins created on first use. */
   uint32 vertexIndexVar;
   uint32 instanceIndexVar;
   uint32 baseVertexVar;
   uint32 baseInstanceVar;
   uint32 primitiveIdVar;

   /* Registers. */
   ZNGI2SpirvConstBlock cbs[16];
   ZNGI2SpirvConstBlock constFiles[ZNGI2SPIRV_NUM_CONST_FILES];
   uint32 tempVar;
   uint32 icbVar;
   uint32 icbCount;
   uint32 icbInit;

   /* Resources. */
   uint32 samplerVars[16];
   uint32 samplerType;
   uint32 samplePosVar;
   uint32 counterBlock;
   uint32 counterBlockPointer;
   ZNGI2SpirvSrv srv[128];
   ZNGI2SpirvUav uav[64];
   uint32 combinedVar;
   uint32 fetchVars[ZNGI2SPIRV_MAX_FETCHED];
   uint32 fetchImageIndex[ZNGI2SPIRV_MAX_FETCHED];
   uint32 fetchedMask;

   /* Interfaces. */
   ZNGI2SpirvInterface iface[3];
   uint32 outputMask[4][Z2S_MAX_REGS];  /* per stream, declared component masks */
   uint32 icpMask[Z2S_MAX_REGS];
   uint32 forceWMask;

   /* Stream output. */
   uint32 captureMask[4];               /* registers each stream captures */
   uint32 duplicateMask;                /* outputs also stored to shadows */
   Bool noRasterizedStream;


   /* Functions. */
   uint32 subroutineCount;
   uint32 openSubroutine;       /* label of the open subroutine, 0 in main */
   Bool subroutineReturned;
   Bool mainFinished;
   Bool transformFeedback;
   Bool preambleDone;
   uint32 instructionCounter;
   uint32 doubleToFloatFn;
   uint32 floatToDoubleFn;
};

/*
 * A translation's state: the plain fields, and behind them what is not
 * zeroed at the start: the module (which SpirvEmit_Init clears), the lists
 * (empty, with the storage the thread kept), the records read only below
 * their counts and the shadows, which only transform feedback uses.
 */
struct ZNGI2SpirvState : ZNGI2SpirvStateFields {
   ZNGI2SpirvState() : ZNGI2SpirvStateFields{} {}
   ZNGI2SpirvState(const ZNGI2SpirvState &) = delete;
   ZNGI2SpirvState &operator=(const ZNGI2SpirvState &) = delete;

   SpirvModule module;
   std::vector<uint64> capabilities;
   ZNGI2SpirvIdMap pointerTypes;  /* storage class << 32 | type */
   ZNGI2SpirvIdMap functionTypes; /* return type << 32 | parameter type */
   std::vector<ZNGI2SpirvImm> imms;
   std::vector<uint32> tempxVar;      /* per array number, 0 when absent */
   std::vector<uint32> tempxCount;
   std::vector<ZNGI2SpirvShared> shared;
   std::vector<uint32> interfaceIds;
   ZNGI2SpirvHSPhase phases[Z2S_MAX_PHASES];                 /* below phaseCount */
   ZNGI2SpirvSubroutine subroutines[Z2S_MAX_SUBROUTINES];    /* below subroutineCount */
   /* Stream-output shadows: variable (low 24 bits), width (high 8); zeroed for stream output. */
   uint32 shadow[4][Z2S_MAX_REGS][4];
};

/*
 * zngi2spirvModuleStart.cpp: the start of a module (strings, types, the
 * main function's first block), which write() produces; a thread copies
 * the one it kept for the stage where the module and context are fresh.
 */
void ZNGI2Spirv_StartModule(ZNGI2SpirvState *st, void (*write)(ZNGI2SpirvState *st));

/*
 * zngi2spirvValue.cpp: ids, types, the value toolkit and the failure path.
 */
/* Marks the translation failed (guest limit); logs once per process. */
void ZNGI2Spirv_Fail(ZNGI2SpirvState *st, const char *what);
/* Checks a guest-controlled condition; FALSE (and failed) when it does not hold. */
static inline Bool
ZNGI2Spirv_Check(ZNGI2SpirvState *st, Bool condition, const char *what)
{
   if (!condition) {
      ZNGI2Spirv_Fail(st, what);
   }
   return condition;
}
static inline uint32
ZNGI2SpirvState_NewId(ZNGI2SpirvState *st)
{
   return SpirvShaderContext_NewId(st->context);
}
void ZNGI2SpirvState_AddInterfaceId(ZNGI2SpirvState *st, uint32 id);
void ZNGI2Spirv_Capability(ZNGI2SpirvState *st, uint32 capability);

/* The id of a basic type, which the preamble declared. */
static inline uint32
Z2S_Type(ZNGI2SpirvState *st, uint32 kind)
{
   VERIFY(kind <= SPIRV_KIND_LAST_BASIC);
   uint32 id = st->context->basicTypeIds[kind];
   VERIFY(id != 0);
   return id;
}
uint32 Z2S_KindOf(uint32 base, uint32 count);
uint32 Z2S_KindCount(uint32 kind);
uint32 Z2S_KindBase(uint32 kind);
uint32 Z2S_PointerType(ZNGI2SpirvState *st, uint32 storageClass, uint32 typeId);
uint32 Z2S_FunctionType(ZNGI2SpirvState *st, uint32 returnType, uint32 parameterType);
/* Declares a variable (global section); Input and Output join the interface. */
uint32 Z2S_Variable(ZNGI2SpirvState *st, uint32 storageClass, uint32 typeId, uint32 init = 0);
uint32 Z2S_ArrayType(ZNGI2SpirvState *st, uint32 elementType, uint32 length);

/* Instructions with a result into the current function body. */
uint32 Z2S_Op(ZNGI2SpirvState *st, uint32 op, uint32 kind, std::initializer_list<uint32> args);
uint32 Z2S_OpT(ZNGI2SpirvState *st, uint32 op, uint32 typeId, std::initializer_list<uint32> args);
uint32 Z2S_OpV(ZNGI2SpirvState *st, uint32 op, uint32 typeId, const uint32 *args, uint32 n);
void Z2S_Void(ZNGI2SpirvState *st, uint32 op, std::initializer_list<uint32> args);
/* An operation number: SPIR-V opcode or GLSL.std.450 + 10000. */
uint32 Z2S_Unary(ZNGI2SpirvState *st, uint32 op, uint32 kind, uint32 a);
uint32 Z2S_Binary(ZNGI2SpirvState *st, uint32 op, uint32 kind, uint32 a, uint32 b);
uint32 Z2S_Ternary(ZNGI2SpirvState *st, uint32 op, uint32 kind, uint32 a, uint32 b, uint32 c);

uint32 Z2S_Bitcast(ZNGI2SpirvState *st, uint32 kind, uint32 v);
uint32 Z2S_Extract(ZNGI2SpirvState *st, uint32 scalarKind, uint32 v, uint32 component);
uint32 Z2S_ExtractN(ZNGI2SpirvState *st, uint32 kind, uint32 v, uint32 first);
uint32 Z2S_Construct(ZNGI2SpirvState *st, uint32 kind, std::initializer_list<uint32> ids);
uint32 Z2S_ConstructV(ZNGI2SpirvState *st, uint32 kind, const uint32 *ids, uint32 n);
uint32 Z2S_Splat(ZNGI2SpirvState *st, uint32 kind, uint32 scalar);
uint32 Z2S_Swizzle(ZNGI2SpirvState *st, uint32 kind, uint32 v, const uint32 sel[4]);
uint32 Z2S_Shuffle(ZNGI2SpirvState *st, uint32 kind, uint32 a, uint32 b,
                   std::initializer_list<uint32> sel);
uint32 Z2S_Select(ZNGI2SpirvState *st, uint32 kind, uint32 cond, uint32 a, uint32 b);
uint32 Z2S_Load(ZNGI2SpirvState *st, uint32 typeId, uint32 pointer);
void Z2S_Store(ZNGI2SpirvState *st, uint32 pointer, uint32 value);
uint32 Z2S_AccessChain(ZNGI2SpirvState *st, uint32 pointerType, uint32 base,
                       std::initializer_list<uint32> indices);

uint32 Z2S_ConstF(ZNGI2SpirvState *st, float f);
uint32 Z2S_ConstI(ZNGI2SpirvState *st, int32 i);
uint32 Z2S_ConstU(ZNGI2SpirvState *st, uint32 u);
uint32 Z2S_ConstV(ZNGI2SpirvState *st, uint32 kind, uint32 x, uint32 y, uint32 z, uint32 w);
uint32 Z2S_ConstF4(ZNGI2SpirvState *st, float x, float y, float z, float w);
/* The instruction clamps its result to [0, 1]. */
static inline Bool
Z2S_Saturates(const ZNGIToken *t)
{
   return (t->word0 & ZNGI_INSTR_SATURATE) != 0;
}

/* The float vec4 (0, 0, 0, 0). */
static inline uint32
Z2S_ZeroVec4(ZNGI2SpirvState *st)
{
   return Z2S_ConstF4(st, 0.0f, 0.0f, 0.0f, 0.0f);
}
uint32 Z2S_ConstBool(ZNGI2SpirvState *st, Bool value);
/* The bits of an int scalar as a vec4 splat. */
uint32 Z2S_IntSplatAsFloat(ZNGI2SpirvState *st, uint32 intScalar);
/* A bool vector as -1/0 int vector bits in a vec4. */
uint32 Z2S_BoolToMask(ZNGI2SpirvState *st, uint32 boolVec4);

/* Integer helpers. */
/*
 * Set bits, in a few register steps: the build targets processors without a
 * population-count instruction, where std::popcount is a library call.
 */
static inline uint32
Z2S_PopCount(uint64 v)
{
   v = v - ((v >> 1) & 0x5555555555555555ull);
   v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
   v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
   return (uint32)((v * 0x0101010101010101ull) >> 56);
}
int32 Z2S_LowestBit(uint64 v);
int32 Z2S_HighestBit(uint32 v);

/*
 * zngi2spirvOperand.cpp: operand fetch and result store.
 */
void ZNGI2Spirv_DecodeSource(const ZNGIToken *token, uint32 n, ZNGI2SpirvOperand *out);
void ZNGI2Spirv_DecodeDest(const ZNGIToken *token, uint32 n, ZNGI2SpirvOperand *out);
uint32 ZNGI2Spirv_FetchSource(ZNGI2SpirvState *st, const ZNGIToken *token, uint32 n);
/* Fetch with an explicit type class (ZNGISourceType). */
uint32 ZNGI2Spirv_FetchSourceAs(ZNGI2SpirvState *st, const ZNGIToken *token, uint32 n,
                                uint32 typeClass);
void ZNGI2Spirv_StoreDest(ZNGI2SpirvState *st, const ZNGIToken *token, uint32 n, uint32 value,
                          Bool saturate, uint32 valueType);
uint32 ZNGI2Spirv_IndexValue(ZNGI2SpirvState *st, int32 offset, Bool relative, uint32 relWord,
                             uint32 relFurther);
void ZNGI2Spirv_MaskedStore(ZNGI2SpirvState *st, uint32 pointer, uint32 mask, uint32 value);
uint32 ZNGI2Spirv_Saturate(ZNGI2SpirvState *st, uint32 value);
uint32 ZNGI2Spirv_ApplySwizzle(ZNGI2SpirvState *st, uint32 value, const uint32 sel[4]);

/*
 * zngi2spirvInterface.cpp: the interface builder, built-ins and locations.
 */
void ZNGI2Spirv_InitInterfaces(ZNGI2SpirvState *st);
void FindLocForSoVars(ZNGI2SpirvState *st);
uint32 ZNGI2Spirv_DeclareBuiltIn(ZNGI2SpirvState *st, uint32 builtIn, uint32 kind,
                                 uint32 storageClass);
uint32 ZNGI2Spirv_DeclareBuiltInType(ZNGI2SpirvState *st, uint32 builtIn, uint32 typeId,
                                     uint32 storageClass);
uint32 ZNGI2Spirv_BuiltInVar(ZNGI2SpirvState *st, uint32 *slot, uint32 builtIn);
void ZNGI2Spirv_DecorateLocation(ZNGI2SpirvState *st, uint32 iface, uint32 variable,
                                 uint32 location, uint32 component);
uint32 ZNGI2Spirv_LoadInvocationId(ZNGI2SpirvState *st);
/* The stage's inputs are arrayed by vertex (geometry, hull, domain). */
Bool ZNGI2Spirv_IsArrayedStage(const ZNGI2SpirvState *st);
/* Tessellation factor semantic -> (outer?, element); FALSE for another semantic. */
Bool ZNGI2Spirv_TessFactorElement(uint32 semantic, Bool *outer, uint32 *element);

/*
 * zngi2spirvIO.cpp: component access of the interface registers.
 */
uint32 ZNGI2Spirv_FetchIO(ZNGI2SpirvState *st, const ZNGI2SpirvOperand *op);
void ZNGI2Spirv_StoreIO(ZNGI2SpirvState *st, const ZNGI2SpirvOperand *op, uint32 value);
void ZNGI2Spirv_CopyInputsToArray(ZNGI2SpirvState *st, uint32 iface);
void ZNGI2Spirv_CopyArrayToOutputs(ZNGI2SpirvState *st, uint32 iface, uint32 vertexIndex);
uint32 ZNGI2Spirv_FetchInput(ZNGI2SpirvState *st, uint32 iface, uint32 vertexIndex,
                             uint32 reg, uint32 mask);
void ZNGI2Spirv_StoreOutputRegister(ZNGI2SpirvState *st, uint32 value, uint32 iface,
                                    uint32 vertexIndex, uint32 reg, uint32 mask);

/*
 * zngi2spirvStream.cpp: stream-output placement, shadows and decorations.
 */
void ZNGI2Spirv_BuildStreamLayout(ZNGI2SpirvState *st, ZNGI2SpirvStreamLayout *layout,
                                  uint32 outputLimit);
void ZNGI2Spirv_DeclareStreamShadow(ZNGI2SpirvState *st, uint32 mask,
                                    const ZNGI2SpirvStreamLayout *layout, uint32 stream,
                                    uint32 reg, Bool vector);
void ZNGI2Spirv_DecorateXfb(ZNGI2SpirvState *st, uint32 variable, uint32 buffer, uint32 offset,
                            uint32 stream);
/* Stores the captured components of a register of a stream to its shadows. */
void ZNGI2Spirv_StoreShadows(ZNGI2SpirvState *st, uint32 stream, uint32 reg, uint32 value,
                             uint32 mask);
/* EVAL_SNAPPED, EVAL_SAMPLE_INDEX, EVAL_CENTROID of a pixel input. */
uint32 ZNGI2Spirv_Evaluate(ZNGI2SpirvState *st, const ZNGIToken *token);

/*
 * zngi2spirvResource.cpp: resources, their bindings and the routing of
 * their instructions (zngi2spirvSample.cpp, zngi2spirvUav.cpp).
 */
void ZNGI2Spirv_DeclareResources(ZNGI2SpirvState *st);
void ZNGI2Spirv_DclResource(ZNGI2SpirvState *st, const ZNGIToken *token);
void ZNGI2Spirv_DclShared(ZNGI2SpirvState *st, const ZNGIToken *token);
uint32 ZNGI2Spirv_ResourceKind(ZNGI2SpirvState *st, uint32 slot);
Bool ZNGI2Spirv_TranslateResourceOp(ZNGI2SpirvState *st, const ZNGIToken *token);

/*
 * zngi2spirvStage.cpp: execution modes, epilogues, hull phases, emits.
 */
void ZNGI2Spirv_EmitExecutionModes(ZNGI2SpirvState *st);
void ZNGI2Spirv_EndHullPhase(ZNGI2SpirvState *st);
void ZNGI2Spirv_Epilogue(ZNGI2SpirvState *st);
void ZNGI2Spirv_EmitVertex(ZNGI2SpirvState *st, const ZNGIToken *token);
void ZNGI2Spirv_StageReturn(ZNGI2SpirvState *st);

/*
 * zngi2spirvDouble.cpp: double precision.
 */
uint32 ZNGI2Spirv_DoubleToFloat(ZNGI2SpirvState *st, uint32 value);
uint32 ZNGI2Spirv_FloatToDouble(ZNGI2SpirvState *st, uint32 value);
Bool ZNGI2Spirv_TranslateDouble(ZNGI2SpirvState *st, const ZNGIToken *token);

/*
 * zngi2spirvInstr.cpp: per-opcode translation.
 */
void ZNGI2Spirv_TranslateInstruction(ZNGI2SpirvState *st, const ZNGIToken *token);
/* Zeroes every destination of an instruction that is dropped. */
void ZNGI2Spirv_ZeroDest(ZNGI2SpirvState *st, const ZNGIToken *token, uint32 n);
