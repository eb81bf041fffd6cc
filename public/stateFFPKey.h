/*
 * stateFFPKey.h --
 *
 *    The fixed-function key block of a legacy (pre-DX) shim context: the
 *    part of the Direct3D 9 state that decides which program text a legacy
 *    draw needs. A vertex key (its first 184 bytes key the vertex program,
 *    all 200 bytes the geometry program) and a pixel key (240 bytes).
 *
 *    The block is zero when its context is created and is compared and
 *    hashed byte-wise, so every byte that is not a field stays zero. The
 *    numeric state (matrices, colours, reference values) is not in the
 *    keys: generated programs read it at draw time through state
 *    references (public/stateRefTable.h).
 *
 *    Guest values are masked to their field's width and checked against
 *    their tables in every build; a draw whose state cannot be keyed has
 *    StateFFPKey_IsDrawable() false and must be skipped.
 *
 *    No state of its own: every function works on the caller's block on
 *    the render thread.
 */
#pragma once

#include "base/util.h"
#include "base/vm_basic_types.h"
#include "public/shim3dTypes.h"

#include <cstddef>

struct QEL3dContextState;
struct QEL3dContextDirty;
struct QELRenderOpsVertexDecl;

#define STATEFFPKEY_NONE 0xFFFFFFFFu
#define STATEFFPKEY_MAX_ELEMENTS 32u
#define STATEFFPKEY_NUM_STAGES 8u       /* texture stages with operations */
#define STATEFFPKEY_NUM_SAMPLERS 16u
#define STATEFFPKEY_VS_BYTES 184u       /* bytes the vertex program depends on */
#define STATEFFPKEY_GS_BYTES 200u
#define STATEFFPKEY_PS_BYTES 240u

/* Fog modes of both fog fields. */
enum : uint32 {
   STATEFFPKEY_FOG_NONE = 0,
   STATEFFPKEY_FOG_LINEAR = 1,
   STATEFFPKEY_FOG_EXP = 2,
   STATEFFPKEY_FOG_EXP2 = 3,
};

/* Topology classes. */
enum : uint32 {
   STATEFFPKEY_TOPOLOGY_NONE = 0,
   STATEFFPKEY_TOPOLOGY_POINTS = 1,
   STATEFFPKEY_TOPOLOGY_LINES = 2,
   STATEFFPKEY_TOPOLOGY_TRIANGLES = 3,
};

/* Sampler dimension codes of samplerDims. */
enum : uint32 {
   STATEFFPKEY_DIM_NONE = 0,
   STATEFFPKEY_DIM_2D = 1,
   STATEFFPKEY_DIM_VOLUME = 2,
   STATEFFPKEY_DIM_CUBE = 3,
   STATEFFPKEY_DIM_DEPTH = 4,
};

/* Direct3D 9 declaration usages. */
enum : uint32 {
   STATEFFPKEY_USAGE_POSITION = 0,
   STATEFFPKEY_USAGE_BLENDWEIGHT = 1,
   STATEFFPKEY_USAGE_BLENDINDICES = 2,
   STATEFFPKEY_USAGE_NORMAL = 3,
   STATEFFPKEY_USAGE_PSIZE = 4,
   STATEFFPKEY_USAGE_TEXCOORD = 5,
   STATEFFPKEY_USAGE_TANGENT = 6,
   STATEFFPKEY_USAGE_BINORMAL = 7,
   STATEFFPKEY_USAGE_TESSFACTOR = 8,
   STATEFFPKEY_USAGE_POSITIONT = 9,
   STATEFFPKEY_USAGE_COLOR = 10,
   STATEFFPKEY_USAGE_FOG = 11,
   STATEFFPKEY_USAGE_DEPTH = 12,
   STATEFFPKEY_USAGE_SAMPLE = 13,
   STATEFFPKEY_USAGE_UNUSED = 14, /* a free slot of the semantic scans */
};

/* Texture transform flags of StateFFPStageCoords.transformFlags. */
#define STATEFFPKEY_TT_S 0x1u
#define STATEFFPKEY_TT_T 0x2u
#define STATEFFPKEY_TT_R 0x4u
#define STATEFFPKEY_TT_Q 0x8u

/* Texture-coordinate source of one stage 0-7. */
struct StateFFPStageCoords {
   uint32 texCoordIndex : 3;  /* TEXCOORDINDEX & 7 */
   uint32 transformFlags : 4; /* TEXTURETRANSFORMFLAGS & 0xf */
   uint32 texCoordGen : 3;    /* TEXCOORDGEN when at most 4, else 0 */
   uint32 zero : 22;
};
static_assert(sizeof(StateFFPStageCoords) == 4);

/* One declaration element as the key holds it. */
struct StateFFPPackedElement {
   uint32 texCoordComponents : 8; /* TEXCOORD: the components of its type (1-4); else 0 */
   uint32 usage : 8;
   uint32 usageIndex : 8;
   uint32 conversion : 8;         /* 4 UBYTE4, 2 SHORT2/SHORT4, 5 UDEC3, else 0 */
};
static_assert(sizeof(StateFFPPackedElement) == 4);

/* Conversion bits: the format has no w (it reads 1.0), signed, unsigned integer. */
#define STATEFFPKEY_CONVERT_W_ONE 0x1u
#define STATEFFPKEY_CONVERT_SIGNED 0x2u
#define STATEFFPKEY_CONVERT_UNSIGNED 0x4u

struct StateFFPVertexKey {
   /* Byte 0: the fog and specular word that pixel programs read too. */
   uint8 fogEnable : 1;
   uint8 specularEnable : 1;
   uint8 perspectiveProjection : 1;
   uint8 pixelFogMode : 2;
   uint8 zero0 : 3;
   uint8 projectedStages;          /* 1: bit s, stage s divides by w */
   uint16 mustBeZero;              /* 2 */
   /* Word 4. */
   uint32 elementCount : 5;        /* low five bits; see StateFFPKey_ElementCount */
   uint32 vertexFogMode : 2;
   uint32 vertexBlend : 2;
   uint32 lightingEnable : 1;
   uint32 normalizeNormals : 1;
   uint32 localViewer : 1;
   uint32 pointScaleEnable : 1;
   uint32 lightCount : 4;
   uint32 ambientSource : 2;
   uint32 diffuseSource : 2;
   uint32 specularSource : 2;
   uint32 emissiveSource : 2;
   uint32 elementCountHigh : 1;    /* bit 25: the sixth bit of the element count */
   uint32 elementsInKey : 1;       /* bit 26: the element words key the vertex program */
   uint32 rangeFog : 1;            /* bit 27: vertex fog by eye distance (RANGEFOGENABLE) */
   uint32 zero4 : 4;
   uint8 texturedStages;           /* 8 */
   uint8 pointLightCount : 4;      /* 9 */
   uint8 pointOrSpotLightCount : 4;
   uint8 preTransformed : 1;       /* 10 */
   uint8 clipPlaneEnable : 6;
   uint8 pointSizeNeeded : 1;
   uint8 zero11;
   uint32 vsId;                    /* 12 */
   uint32 contextId;               /* 16 */
   StateFFPStageCoords stageCoords[STATEFFPKEY_NUM_STAGES]; /* 20 */
   StateFFPPackedElement elements[STATEFFPKEY_MAX_ELEMENTS]; /* 52 */
   uint16 vsInputsSupplied;        /* 180 */
   uint16 zero182;
   uint64 wrapModes;               /* 184: four bits per WRAPn */
   uint16 topologyClass : 2;       /* 192 */
   uint16 spriteEmulation : 1;
   uint16 pointGeometryNeeded : 1;
   uint16 spriteTexCoordSlot : 5;
   uint16 zero192 : 7;
   uint8 notDrawable;              /* 194: the state cannot be keyed */
   uint8 zero195;
   uint32 contextId2;              /* 196 */
};
static_assert(sizeof(StateFFPVertexKey) == 200);
static_assert(offsetof(StateFFPVertexKey, projectedStages) == 1);
static_assert(offsetof(StateFFPVertexKey, mustBeZero) == 2);
static_assert(offsetof(StateFFPVertexKey, texturedStages) == 8);
static_assert(offsetof(StateFFPVertexKey, vsId) == 12);
static_assert(offsetof(StateFFPVertexKey, contextId) == 16);
static_assert(offsetof(StateFFPVertexKey, stageCoords) == 20);
static_assert(offsetof(StateFFPVertexKey, elements) == 52);
static_assert(offsetof(StateFFPVertexKey, vsInputsSupplied) == 180);
static_assert(offsetof(StateFFPVertexKey, wrapModes) == 184);
static_assert(offsetof(StateFFPVertexKey, notDrawable) == 194);
static_assert(offsetof(StateFFPVertexKey, contextId2) == 196);

/*
 * Operations of one texture stage. Arguments: bits 0-3 the source, bit 4
 * alpha replicate, bit 5 complement.
 */
struct StateFFPStageOps {
   uint32 colorOp : 5;
   uint32 colorArg0 : 6;
   uint32 colorArg1 : 6;
   uint32 colorArg2 : 6;
   uint32 alphaOp : 5;
   uint32 zeroLow : 4;
   uint32 alphaArg0 : 6;
   uint32 alphaArg1 : 6;
   uint32 alphaArg2 : 6;
   uint32 zeroHigh : 14;
};
static_assert(sizeof(StateFFPStageOps) == 8);

/* Sampler state of one stage 0-15, as the texture fetch needs it. */
struct StateFFPSamplerKey {
   uint64 magFilter : 3;
   uint64 minFilter : 3;
   uint64 addressU : 3;
   uint64 addressV : 3;
   uint64 addressW : 3;
   uint64 colorKeyEnable : 1;
   uint64 signedFixup : 1;  /* the format is unpacked in the shader */
   uint64 srgbDecode : 1;
   uint64 format : 8;       /* SVGA3D format when colorKeyEnable or signedFixup */
   uint64 zero : 6;
   uint64 borderColor : 32; /* with signedFixup and a BORDER address mode */
};
static_assert(sizeof(StateFFPSamplerKey) == 8);

#define STATEFFPKEY_SM2_MAP_BYTES 10u
#define STATEFFPKEY_SM3_LAYOUT_BYTES 13u

struct StateFFPPixelKey {
   uint64 alphaFunc : 3;
   uint64 outputGamma : 1;
   uint64 flatShading : 1;
   uint64 samplerDims : 48;       /* three bits per stage 0-15 */
   uint64 stageCount : 4;         /* bits 5-8 of the u16 at byte 6 */
   uint64 zero0 : 7;
   uint32 psId;                   /* 8 */
   uint32 contextId;              /* 12 */
   uint32 vertexFlags;            /* 16: vertex key bytes 0-3 */
   StateFFPStageOps stageOps[STATEFFPKEY_NUM_STAGES]; /* 20 */
   uint32 zero84;
   StateFFPSamplerKey samplers[STATEFFPKEY_NUM_SAMPLERS]; /* 88 */
   uint8 sm2InputMap[STATEFFPKEY_SM2_MAP_BYTES];      /* 216 */
   uint8 sm3InputLayout[STATEFFPKEY_SM3_LAYOUT_BYTES]; /* 226 */
   uint8 sm3LayoutInUse;          /* 239 */
};
static_assert(sizeof(StateFFPPixelKey) == 240);
static_assert(offsetof(StateFFPPixelKey, psId) == 8);
static_assert(offsetof(StateFFPPixelKey, contextId) == 12);
static_assert(offsetof(StateFFPPixelKey, vertexFlags) == 16);
static_assert(offsetof(StateFFPPixelKey, stageOps) == 20);
static_assert(offsetof(StateFFPPixelKey, samplers) == 88);
static_assert(offsetof(StateFFPPixelKey, sm2InputMap) == 216);
static_assert(offsetof(StateFFPPixelKey, sm3InputLayout) == 226);
static_assert(offsetof(StateFFPPixelKey, sm3LayoutInUse) == 239);

struct StateFFPKeyBlock {
   StateFFPVertexKey vertex;
   StateFFPPixelKey pixel;
};
static_assert(sizeof(StateFFPKeyBlock) == 440);
static_assert(offsetof(StateFFPKeyBlock, pixel) == 200);

/* The vertex program's input map: {usage, usage index} per input register. */
#define STATEFFPKEY_INPUT_MAP_ENTRIES 16u
struct StateFFPVSInputMap {
   uint8 entries[STATEFFPKEY_INPUT_MAP_ENTRIES][2];
};
static_assert(sizeof(StateFFPVSInputMap) == 32);

/* The SVGA3D primitive type (0-6) to its topology class. */
extern const uint32 StateFFPKey_TopologyClassTable[7];

/* Surface queries of the builder: a surface id to its kind or SVGA3D format. */
typedef uint32 (*StateFFPSurfaceKindFn)(uint32 sid);   /* 0 buffer, 3 volume, 4 cube, else 2D */
typedef uint32 (*StateFFPSurfaceFormatFn)(uint32 sid);

/*
 * Rebuilds both keys from the legacy context state. elements (36 bytes
 * each) is NULL when the draw has no declaration (a clear); hasPositionT
 * is the caller's finding of a POSITIONT element of index 0.
 * primitiveType is the SVGA3D primitive type, 0 only without elements.
 */
void StateFFPKey_BuildVertexKey(const QEL3dContextState *state, uint32 elementCount,
                                const QELRenderOpsVertexDecl *elements, Bool hasPositionT,
                                const QEL3dContextDirty *dirty,
                                StateFFPSurfaceKindFn surfaceKindOf,
                                StateFFPSurfaceFormatFn surfaceFormatOf, uint32 primitiveType,
                                const Shim3DCaps *caps, StateFFPKeyBlock *block);
/*
 * Called before every legacy draw and clear: rebuilds the keys and
 * returns TRUE when the dirty state, the declaration or the topology
 * class says they may have changed; FALSE when they are still valid.
 * Check StateFFPKey_IsDrawable afterwards.
 */
Bool StateFFPKey_UpdateVertexKey(const QEL3dContextState *state, uint32 elementCount,
                                 const QELRenderOpsVertexDecl *elements, Bool hasPositionT,
                                 const QEL3dContextDirty *dirty,
                                 StateFFPSurfaceKindFn surfaceKindOf,
                                 StateFFPSurfaceFormatFn surfaceFormatOf, uint32 primitiveType,
                                 const Shim3DCaps *caps, StateFFPKeyBlock *block);

void StateFFPKey_SetContextId(StateFFPKeyBlock *block, uint32 id);
void StateFFPKey_SetTopologyClass(StateFFPKeyBlock *block, uint32 topologyClass);

/* Hashes and equalities of the three program caches. */
uint64 StateFFPKey_HashVertexBase(const StateFFPVertexKey *key);
uint64 StateFFPKey_HashVertexFull(const StateFFPVertexKey *key, uint64 baseHash);
uint64 StateFFPKey_HashVertex(const StateFFPVertexKey *key);
uint64 StateFFPKey_HashPixel(const StateFFPPixelKey *key);
Bool StateFFPKey_VertexBaseEqual(const StateFFPVertexKey *a, const StateFFPVertexKey *b);
Bool StateFFPKey_VertexEqual(const StateFFPVertexKey *a, const StateFFPVertexKey *b);
Bool StateFFPKey_PixelEqual(const StateFFPPixelKey *a, const StateFFPPixelKey *b);

/* The first word of the tokens with bit 16 cleared is 0xFFFE0300 (vs_3_0 or ps_3_0). */
Bool StateFFPKey_IsShaderModel3(const uint32 *tokens);
StateFFPPackedElement StateFFPKey_PackVertexElement(const QELRenderOpsVertexDecl *element);
/* Coordinates a stage's texture transform yields: Q 4, else R 3, else S 2, else T 1, else 0. */
uint32 StateFFPKey_TexCoordCount(const StateFFPVertexKey *key, uint32 stage);

static inline uint32
StateFFPKey_ElementCount(const StateFFPVertexKey *key)
{
   return key->elementCount | ((uint32)key->elementCountHigh << 5);
}

static inline Bool
StateFFPKey_IsDrawable(const StateFFPKeyBlock *block)
{
   return block->vertex.notDrawable == 0;
}

static inline uint32
StateFFPKey_SamplerDim(const StateFFPPixelKey *key, uint32 stage)
{
   return (uint32)(key->samplerDims >> (3 * (stage & 15))) & 7u;
}

/* The block as the generators take it; the pixel key's copy of the vertex flags must agree. */
static inline const StateFFPKeyBlock *
StateFFPKey_GetVertexKey(const StateFFPKeyBlock *block)
{
   uint32 flags;
   static_assert(sizeof flags == 4);
   __builtin_memcpy(&flags, &block->vertex, sizeof flags);
   VERIFY(flags == block->pixel.vertexFlags);
   return block;
}
