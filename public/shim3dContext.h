/*
 * shim3dContext.h --
 *
 *    The shim's per-context record and the records it hands the backend
 *    through Shim3DBackendOps: the bindings of a rendering context in
 *    backend handles (Shim3DContext), the change record that says what the
 *    backend must rebuild before its next draw (Shim3DDirtyState), the
 *    fixed-function render-state record, and the view, sampler and
 *    stream-output descriptions of the define slots.
 *
 *    The shim writes every field; the backend reads the bindings, rebuilds
 *    what the change record marks and clears it with
 *    Shim3D_ResetDirtyState. All of it lives on the thread that holds
 *    glLock.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/shim3dTypes.h"
#include "public/stateRefTable.h"
#include "public/zngiVertexLayout.h"

#include <cstddef>

struct VKRResourceView;
struct VKRSampler;
struct VKRTransformFeedback;
struct VKRBlendState;
struct QELRenderOpsStreamOutputEntry;
struct Shim3DSamplerCache;

#define SHIM3D_MAX_CONTEXTS 512u
#define SHIM3D_NUM_STAGES 6u
#define SHIM3D_NUM_SRVS 128u
#define SHIM3D_NUM_SAMPLERS 16u
#define SHIM3D_NUM_CONSTANT_BUFFERS 16u
#define SHIM3D_NUM_VERTEX_BUFFERS 32u
#define SHIM3D_NUM_RENDER_TARGETS 8u
#define SHIM3D_NUM_UAVS 64u
#define SHIM3D_NUM_VIEWPORTS 16u
#define SHIM3D_NUM_SO_TARGETS 4u
#define SHIM3D_MAX_INTERFACES 253u
#define SHIM3D_NUM_LEGACY_SAMPLERS 20u   /* 16 pixel, then 4 vertex */
#define SHIM3D_INVALID_ID 0xFFFFFFFFu

/* Stages, in the order of every per-stage array. */
enum Shim3DStage : uint32 {
   SHIM3D_STAGE_VS = 0,
   SHIM3D_STAGE_PS = 1,
   SHIM3D_STAGE_GS = 2,
   SHIM3D_STAGE_HS = 3,
   SHIM3D_STAGE_DS = 4,
   SHIM3D_STAGE_CS = 5,
};

/* Groups of Shim3DDirtyState.flags. */
enum Shim3DDirtyFlag : uint32 {
   SHIM3D_DIRTY_VIEWPORTS = 1u << 0,
   SHIM3D_DIRTY_SCISSOR_RECTS = 1u << 1,
   SHIM3D_DIRTY_RENDER_TARGETS = 1u << 2,     /* and the depth-stencil view */
   SHIM3D_DIRTY_RENDER_STATES = 1u << 3,      /* renderStates names the fields */
   SHIM3D_DIRTY_SHADERS = 1u << 4,            /* shaderStages names the stages */
   SHIM3D_DIRTY_SHADER_CONSTS = 1u << 5,      /* legacy constants; ranges valid */
   SHIM3D_DIRTY_INPUT_BUFFERS = 1u << 6,      /* vertex and index buffers */
   SHIM3D_DIRTY_INPUT_LAYOUT = 1u << 7,
   SHIM3D_DIRTY_INPUT_TOPOLOGY = 1u << 8,
   SHIM3D_DIRTY_SHADER_RESOURCES = 1u << 9,   /* per-stage masks valid */
   SHIM3D_DIRTY_STREAM_OUT = 1u << 10,
   SHIM3D_DIRTY_PREDICATION = 1u << 11,
   SHIM3D_DIRTY_BLEND_COLOR = 1u << 12,
   SHIM3D_DIRTY_SAMPLER = 1u << 13,           /* per-stage masks valid */
   SHIM3D_DIRTY_SHADER_CONST_BUFFER = 1u << 14, /* per-stage masks valid */
   SHIM3D_DIRTY_UAVIEWS = 1u << 15,
   SHIM3D_DIRTY_CS_UAVIEWS = 1u << 16,
   SHIM3D_DIRTY_SHADER_INTERFACES = 1u << 17, /* per-stage bit valid */
   SHIM3D_DIRTY_ALL = 0x3FFFFu,
};

/* Render-state bits (Shim3DDirtyState.renderStates): one per field below. */
enum Shim3DRenderStateBit : uint32 {
   SHIM3D_RS_DEPTH_ENABLE = 0,
   SHIM3D_RS_DEPTH_WRITE_ENABLE = 1,
   SHIM3D_RS_ALPHA_TEST_ENABLE = 2,
   SHIM3D_RS_STENCIL_ENABLE = 3,
   SHIM3D_RS_POINT_SPRITE_ENABLE = 4,
   SHIM3D_RS_STENCIL_REF = 5,
   SHIM3D_RS_STENCIL_READ_MASK = 6,
   SHIM3D_RS_STENCIL_WRITE_MASK = 7,
   SHIM3D_RS_FILL_MODE = 8,
   SHIM3D_RS_LINE_PATTERN = 9,
   SHIM3D_RS_CULL_MODE = 10,
   SHIM3D_RS_DEPTH_FUNC = 11,
   SHIM3D_RS_ALPHA_FUNC = 12,
   SHIM3D_RS_FRONT_STENCIL_FUNC = 13,
   SHIM3D_RS_FRONT_STENCIL_FAIL = 14,
   SHIM3D_RS_FRONT_STENCIL_DEPTH_FAIL = 15,
   SHIM3D_RS_FRONT_STENCIL_PASS = 16,
   SHIM3D_RS_ALPHA_REF = 17,
   SHIM3D_RS_FRONT_WINDING = 18,
   SHIM3D_RS_SCISSOR_ENABLE = 19,
   SHIM3D_RS_BACK_STENCIL_FUNC = 20,
   SHIM3D_RS_BACK_STENCIL_FAIL = 21,
   SHIM3D_RS_BACK_STENCIL_DEPTH_FAIL = 22,
   SHIM3D_RS_BACK_STENCIL_PASS = 23,
   SHIM3D_RS_SLOPE_SCALED_DEPTH_BIAS = 24,
   SHIM3D_RS_DEPTH_BIAS = 25,
   SHIM3D_RS_MULTISAMPLE = 26,
   SHIM3D_RS_BLEND = 27,           /* blend state, blend factor and sample mask */
   SHIM3D_RS_LINE_WIDTH = 28,
   SHIM3D_RS_DEPTH_CLIP_ENABLE = 29,
   SHIM3D_RS_INTEGER_PIXEL_CENTER = 30,
   SHIM3D_RS_PRIMITIVE_RESTART = 31,
   SHIM3D_RS_RESTART_INDEX = 32,
   SHIM3D_RS_DEPTH_BIAS_CLAMP = 33,
   SHIM3D_RS_PROVOKING_VERTEX = 34,
   SHIM3D_RS_LINE_MODE = 35,
   SHIM3D_RS_FORCED_SAMPLE_COUNT = 36,
   SHIM3D_RS_COUNT = 37,
};

#define SHIM3D_RS_BIT(b) (1ull << (b))
#define SHIM3D_RS_ALL ((1ull << SHIM3D_RS_COUNT) - 1)

/*
 * The fixed-function render-state record. The first 20 bytes are a copy
 * of a depth-stencil object and the next 32 bytes a copy of a rasterizer
 * object of the fixed-function DX state pools, which write them directly.
 */
struct Shim3DRenderState {
   /* Depth-stencil object. */
   uint8 depthEnable;
   uint8 depthWriteEnable;
   uint8 depthFunc;
   uint8 stencilEnable;
   uint32 stencilReadMask;
   uint32 stencilWriteMask;
   uint8 frontStencilFail, frontStencilDepthFail, frontStencilPass, frontStencilFunc;
   uint8 backStencilFail, backStencilDepthFail, backStencilPass, backStencilFunc;
   /* Rasterizer object. */
   uint8 fillMode;           /* 1 point, 2 wireframe, 3 solid */
   uint8 cullMode;
   uint8 frontWinding;       /* 2: front faces are counter-clockwise, else 1 */
   uint8 provokingVertexLast;
   uint8 depthClipEnable;
   uint8 scissorEnable;
   uint8 pad26[2];
   float depthBias;
   float depthBiasClamp;
   float slopeScaledDepthBias;
   float lineWidth;          /* default 1.0 */
   uint8 linePatternEnable;
   uint8 linePatternFactor;  /* repeat factor minus one */
   uint16 linePattern;
   uint8 forcedSampleCount;
   uint8 antialiasMode;
   uint8 pad50[2];
   /* Fields of the shim. */
   uint8 lineMode;           /* 0 plain, 1 multisampled, 2 smooth */
   uint8 alphaTestEnable;
   uint8 pointSpriteEnable;
   uint8 alphaFunc;
   uint32 stencilRef;
   uint32 alphaRef;
   uint32 sampleMask;        /* default all ones */
   uint8 integerPixelCenter; /* set for DX and internal contexts */
   uint8 primitiveRestart;   /* set for DX and internal contexts */
   uint8 pad70[2];
   uint32 restartIndex;      /* 0xFFFF for 16-bit indices, else all ones */
   uint32 reserved76;
   uint8 multisample;        /* multisample antialiasing on */
   uint8 pad81[3];
   float blendFactor[4];     /* default 0, 0, 0, 1 */
};
static_assert(sizeof(Shim3DRenderState) == 100);
static_assert(offsetof(Shim3DRenderState, fillMode) == 20);
static_assert(offsetof(Shim3DRenderState, forcedSampleCount) == 48);
static_assert(offsetof(Shim3DRenderState, stencilRef) == 56);
static_assert(offsetof(Shim3DRenderState, multisample) == 80);

/* A {low, high} range; empty when low is at its maximum and high is 0. */
struct Shim3DRange {
   uint32 low;
   uint32 high;
};

/* Changed legacy constants of one stage: float (0-255), integer, boolean (0-15). */
struct Shim3DConstRanges {
   Shim3DRange f;
   Shim3DRange i;
   Shim3DRange b;
};

struct Shim3DStageDirty {
   uint16 constantBufferMask;
   uint16 samplerMask;
   uint8 interfaces;              /* bit 0: shader interfaces changed */
   uint8 pad[3];
   uint64 shaderResourceMask[2];  /* 128 slots */
};

/* What changed since the backend last rebuilt; counts only grow until reset. */
struct Shim3DDirtyState {
   uint32 flags;                  /* Shim3DDirtyFlag */
   uint8 shaderStages;            /* bit per Shim3DStage */
   uint8 vertexBufferCount;
   uint8 renderTargetCount;
   uint8 uaViewCount;
   uint8 viewportCount;
   uint8 scissorCount;
   uint8 csUAViewCount;
   uint8 pad;
   uint64 renderStates;           /* Shim3DRenderStateBit */
   Shim3DConstRanges constRanges[3];  /* legacy vertex, pixel, geometry */
   Shim3DRange stateRefRanges[3];     /* changed StateRefTable entries, 0 to 183 */
   Shim3DStageDirty stages[SHIM3D_NUM_STAGES];
};

struct Shim3DViewport {
   float x, y, width, height, minDepth, maxDepth;
};

struct Shim3DScissorRect {
   int32 left, top, right, bottom;
};

struct Shim3DVertexBuffer {
   uint32 sid;      /* all ones: none */
   uint32 stride;
   uint32 offset;
};

struct Shim3DIndexBuffer {
   uint32 sid;            /* all ones: none */
   uint32 format;         /* SVGA3D index format */
   uint32 offset;
   uint32 bytesPerIndex;  /* 2 or 4; 0 when none */
};

struct Shim3DConstantBuffer {
   uint32 sid;      /* all ones: none */
   uint32 offset;
   uint32 size;
};

/* The shader of one stage and what the backend keeps with it. */
struct Shim3DShaderRecord {
   uint32 shaderId;       /* host shader id; all ones: none */
   uint32 pad;
   void *backendData;     /* the backend's own; the shim never reads it */
};

struct Shim3DInterfaces {
   uint32 count;
   uint32 classIds[SHIM3D_MAX_INTERFACES];
   uint32 instanceData[SHIM3D_MAX_INTERFACES];
};

/*
 * The fixed-function key block: the vertex key (its first 184 bytes are
 * the vertex program key, all 200 the geometry program key) and the pixel
 * key. Word 0 of each holds the context id, so programs are never shared
 * between contexts; the legacy path fills the rest.
 */
#define SHIM3D_FFP_VS_KEY_BYTES 184u
#define SHIM3D_FFP_GS_KEY_BYTES 200u
#define SHIM3D_FFP_PS_KEY_BYTES 240u
struct Shim3DFFPKeys {
   uint32 vertex[SHIM3D_FFP_GS_KEY_BYTES / 4];
   uint32 pixel[SHIM3D_FFP_PS_KEY_BYTES / 4];
};

/*
 * What the legacy path keeps in a context between its draws and clears:
 * facts about the bound targets, the output-gamma switch, and the running
 * draw (the in-draw flag and the device model's state it draws with).
 */
/* The constants a legacy program of one stage reads, by legacy constant file. */
#define SHIM3D_NUM_DERIVED_CONSTS 184u
#define SHIM3D_NUM_LEGACY_FLOATS 256u
#define SHIM3D_NUM_LEGACY_INTS 16u
#define SHIM3D_NUM_LEGACY_BOOLS 16u
struct Shim3DStageConstants {
   float derived[SHIM3D_NUM_DERIVED_CONSTS][4];   /* CONSTSCRATCH: state references */
   float floats[SHIM3D_NUM_LEGACY_FLOATS][4];     /* CONST */
   uint8 floatUsed[SHIM3D_NUM_LEGACY_FLOATS];
   int32 ints[SHIM3D_NUM_LEGACY_INTS][4];         /* CONSTINT */
   uint8 intUsed[SHIM3D_NUM_LEGACY_INTS];
   uint32 bools[SHIM3D_NUM_LEGACY_BOOLS];         /* CONSTBOOL: 0 or 1 */
   uint8 boolUsed[SHIM3D_NUM_LEGACY_BOOLS];
};

/* Legacy stages of the constant records and program-ready flags. */
enum { SHIM3D_LEGACY_VS = 0, SHIM3D_LEGACY_PS = 1, SHIM3D_LEGACY_GS = 2 };

struct Shim3DLegacyContext {
   uint8 inDraw;
   uint8 outputGamma;        /* SVGA3D_RS_OUTPUTGAMMA above 1.0: sRGB target views */
   uint8 depthRangeForced;   /* viewport 0 holds 0..1 for a pretransformed draw */
   uint8 dummy1x1;           /* colour target 0 is a 1x1 stand-in beside a larger depth */
   uint8 dummy8x8;           /* colour target 0 is an 8x8 stand-in beside a larger depth */
   uint8 sampleMismatch;     /* colour target 0 and depth differ in sample count */
   uint8 blendStale;         /* the blend object was evicted from the cache */
   uint8 pad;
   uint32 sampleCount;       /* of colour target 0, else of the depth target */
   const struct QEL3dContextState *drawState;
   uint8 programReady[3];    /* vertex, pixel, geometry: state references evaluated */
   uint8 pad2;
   uint32 prevVertexBufferCount;
   StateRefMatrixCache matrixCache;
   Shim3DStageConstants constants[3];   /* vertex, pixel, geometry */
};

struct Shim3DContext {
   /* Binding block (Shim3DContext_Reset restores the defaults). */
   Shim3DViewport viewports[SHIM3D_NUM_VIEWPORTS];
   Shim3DScissorRect scissorRects[SHIM3D_NUM_VIEWPORTS];
   VKRResourceView *renderTargetViews[SHIM3D_NUM_RENDER_TARGETS];
   VKRResourceView *depthStencilView;
   VKRResourceView *uaViews[SHIM3D_NUM_UAVS];
   uint32 uaViewSpliceIndex;   /* all ones, or 0 to 63 */
   VKRResourceView *csUAViews[SHIM3D_NUM_UAVS];
   Shim3DRenderState renderState;
   VKRResourceView *shaderResources[SHIM3D_NUM_STAGES][SHIM3D_NUM_SRVS];
   VKRSampler *samplers[SHIM3D_NUM_STAGES][SHIM3D_NUM_SAMPLERS];
   Shim3DShaderRecord shaders[SHIM3D_NUM_STAGES];
   const ZNGIVertexLayout *inputLayout;  /* never NULL: emptyLayout when none */
   Shim3DVertexBuffer vertexBuffers[SHIM3D_NUM_VERTEX_BUFFERS];
   Shim3DIndexBuffer indexBuffer;
   uint32 topology;            /* SVGA3D primitive topology */
   Shim3DConstantBuffer constantBuffers[SHIM3D_NUM_STAGES][SHIM3D_NUM_CONSTANT_BUFFERS];
   uint32 soTargets[SHIM3D_NUM_SO_TARGETS];
   VKRTransformFeedback *streamOutput;
   VKRBlendState *blendState;  /* NULL: none */
   uint32 predicateQueryId;    /* all ones: none */
   uint32 predicateValue;
   Shim3DInterfaces interfaces[SHIM3D_NUM_STAGES];
   /* End of the binding block. */

   uint32 id;
   uint8 dx;                   /* defined as a DX (or the internal) context */
   uint8 pad[3];
   Shim3DDirtyState dirty;
   Shim3DSamplerCache *samplerCache;
   Shim3DFFPKeys ffpKeys;
   ZNGIVertexLayout emptyLayout;
   /* Legacy changes noticed between draws (view and sampler evictions). */
   uint16 legacyChanges;
   uint32 legacySamplerMask;
   uint64 legacySamplerChanges[SHIM3D_NUM_LEGACY_SAMPLERS];
   Shim3DLegacyContext legacy;
};

/* Legacy change bits of Shim3DContext.legacyChanges. */
#define SHIM3D_LEGACY_RENDER_TARGETS (1u << 3)
#define SHIM3D_LEGACY_TEXTURES (1u << 5)

/* ------------------------------------------------------------------------
 * Descriptions handed to the define slots of the backend.
 */

enum Shim3DViewKind : uint32 {
   SHIM3D_VIEW_SR = 0,
   SHIM3D_VIEW_RT = 1,
   SHIM3D_VIEW_DS = 2,
   SHIM3D_VIEW_UA = 3,
};

struct Shim3DStreamOutputDesc {
   uint32 numEntries;
   uint32 numStrides;
   uint32 rasterizedStream;  /* all ones: none */
   uint32 strides[SHIM3D_NUM_SO_TARGETS];
   const QELRenderOpsStreamOutputEntry *entries;
};
