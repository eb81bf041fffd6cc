/*
 * qsvgaDXState.h --
 *
 *    DX state objects: element layouts, depth-stencil, blend, rasterizer and
 *    sampler states. Each lives in its cache under its guest id (below
 *    0x10000, global to the device), is checked against the device's limits
 *    when defined, is created on the renderer at once and is bound by id to
 *    DX contexts. Every record starts with the id, the id again and the
 *    render-side id (all-ones while not loaded); the definition follows,
 *    as the guest defined it.
 *
 *    Load, Unload and Destroy need commandLoad or bulkUnload (qsvgaDX.h).
 *    Load fails, with a guest error reported, when the renderer has no room
 *    for the object (its define slot answers all ones).
 *    Runs on the svga thread holding glLock.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/qelRenderOps.h"

#define QSVGADX_MAX_ELEMENTS 32u

typedef struct QSVGADXElementLayoutDef {
   uint32 layoutId;
   uint32 numElements;
   QELRenderOpsElementDesc elements[QSVGADX_MAX_ELEMENTS];
} QSVGADXElementLayoutDef;

typedef struct QSVGADXElementLayout {
   uint32 key, id, renderId;
   uint32 numElements;
   QELRenderOpsElementDesc elements[QSVGADX_MAX_ELEMENTS];
} QSVGADXElementLayout;
static_assert(sizeof(QSVGADXElementLayout) == 784);

/* The 16 bytes of a depth-stencil definition. */
typedef struct QSVGADXDepthStencilDef {
   uint8 depthEnable, depthWriteMask, depthFunc, stencilEnable;
   uint8 frontEnable, backEnable, stencilReadMask, stencilWriteMask;
   uint8 frontStencilFailOp, frontStencilDepthFailOp, frontStencilPassOp, frontStencilFunc;
   uint8 backStencilFailOp, backStencilDepthFailOp, backStencilPassOp, backStencilFunc;
} QSVGADXDepthStencilDef;
static_assert(sizeof(QSVGADXDepthStencilDef) == 16);

typedef struct QSVGADXDepthStencilState {
   uint32 key, id, renderId;
   uint8 depthEnable, depthWriteMask, depthFunc, stencilEnable;
   uint8 frontEnable, backEnable, stencilReadMask, stencilWriteMask;
   uint32 frontStencilFailOp, frontStencilDepthFailOp, frontStencilPassOp;
   uint8 frontStencilFunc;
   uint32 backStencilFailOp, backStencilDepthFailOp, backStencilPassOp;
   uint8 backStencilFunc;
} QSVGADXDepthStencilState;
static_assert(sizeof(QSVGADXDepthStencilState) == 52);

typedef struct QSVGADXBlendDef {
   uint8 alphaToCoverageEnable;
   uint8 independentBlendEnable;
   uint16 pad;
   QELRenderOpsBlendTarget targets[8];
} QSVGADXBlendDef;
static_assert(sizeof(QSVGADXBlendDef) == 100);

typedef struct QSVGADXBlendState {
   uint32 key, id, renderId;
   uint8 alphaToCoverageEnable;
   uint8 independentBlendEnable;
   QELRenderOpsBlendTarget targets[8];
} QSVGADXBlendState;
static_assert(sizeof(QSVGADXBlendState) == 112);

typedef struct QSVGADXRasterizerDef {
   uint8 fillMode, cullMode, frontCounterClockwise, provokingVertexLast;
   int32 depthBias;
   float depthBiasClamp, slopeScaledDepthBias;
   uint8 depthClipEnable, scissorEnable, multisampleEnable, antialiasedLineEnable;
   float lineWidth;
   uint8 lineStippleEnable, lineStippleFactor;
   uint16 lineStipplePattern;
   uint8 forcedSampleCount;
   uint8 zero[3];
} QSVGADXRasterizerDef;
static_assert(sizeof(QSVGADXRasterizerDef) == 32);

typedef struct QSVGADXRasterizerState {
   uint32 key, id, renderId;
   uint32 fillMode;
   uint8 cullMode, frontCounterClockwise, provokingVertexLast;
   int32 depthBias;
   float depthBiasClamp, slopeScaledDepthBias;
   uint8 depthClipEnable, scissorEnable, multisampleEnable, antialiasedLineEnable;
   float lineWidth;
   uint8 lineStippleEnable, lineStippleFactor;
   uint16 lineStipplePattern;
   uint8 forcedSampleCount;
} QSVGADXRasterizerState;
static_assert(sizeof(QSVGADXRasterizerState) == 48);

typedef struct QSVGADXSamplerDef {
   uint32 filter;
   uint8 addressU, addressV, addressW, pad0;
   float mipLODBias;
   uint8 maxAnisotropy, comparisonFunc;
   uint16 pad1;
   float borderColor[4];
   float minLOD, maxLOD;
} QSVGADXSamplerDef;
static_assert(sizeof(QSVGADXSamplerDef) == 40);

typedef struct QSVGADXSamplerState {
   uint32 key, id, renderId;
   uint32 filter, addressU, addressV, addressW;
   float mipLODBias;
   uint8 maxAnisotropy, comparisonFunc;
   float borderColor[4];
   float minLOD, maxLOD;
} QSVGADXSamplerState;
static_assert(sizeof(QSVGADXSamplerState) == 60);

#define QSVGADX_MAX_SO_ENTRIES 512u
#define QSVGADX_MAX_SO_STRIDES 4u

/*
 * A stream-output declaration as the replay builds it. The extended form
 * (from the replay's own define command) may use four streams and 512
 * entries where the SM5 cap allows; its entries are not checked by the
 * validation.
 */
typedef struct QSVGADXStreamOutputDef {
   uint32 numEntries;
   QELRenderOpsStreamOutputEntry entries[QSVGADX_MAX_SO_ENTRIES];
   uint32 rasterizedStream;    /* all-ones: none */
   uint32 numStrides;
   uint32 strides[QSVGADX_MAX_SO_STRIDES];
   uint8 extended;
} QSVGADXStreamOutputDef;

typedef struct QSVGADXStreamOutput {
   uint32 key, id, renderId;
   uint32 numEntries;
   uint32 numStrides;
   uint32 rasterizedStream;
   uint32 strides[QSVGADX_MAX_SO_STRIDES];
   QELRenderOpsStreamOutputEntry entries[QSVGADX_MAX_SO_ENTRIES];
} QSVGADXStreamOutput;
static_assert(sizeof(QSVGADXStreamOutput) == 8232);

/* The entries' own rules (slot, mask, stream); FALSE without a report. */
Bool QSVGADX_ValidateStreamOutputDecl(uint32 cid, uint32 numEntries,
                                      const QELRenderOpsStreamOutputEntry *entries);

/* Per kind: validation (a guest error reported on FALSE), define, life cycle, lookup. */
#define QSVGADX_STATE_KINDS(K)                                                 \
   K(ElementLayout, QSVGADXElementLayout, QSVGADXElementLayoutDef)             \
   K(DepthStencilState, QSVGADXDepthStencilState, QSVGADXDepthStencilDef)      \
   K(BlendState, QSVGADXBlendState, QSVGADXBlendDef)                           \
   K(RasterizerState, QSVGADXRasterizerState, QSVGADXRasterizerDef)            \
   K(SamplerState, QSVGADXSamplerState, QSVGADXSamplerDef)                     \
   K(StreamOutput, QSVGADXStreamOutput, QSVGADXStreamOutputDef)

#define QSVGADX_DECLARE_STATE_KIND(Kind, Record, Def)                          \
   Bool QSVGADX_Validate##Kind(const Def *def, uint32 id);                     \
   Record *QSVGADX_Define##Kind(uint32 cid, uint32 id, const Def *def);        \
   Bool QSVGADX_Load##Kind(Record *record);                                    \
   void QSVGADX_Unload##Kind(Record *record);                                  \
   void QSVGADX_Destroy##Kind(Record *record, Bool flag);                      \
   void QSVGADX_Destroy##Kind##OnExit(Record *record);                         \
   void QSVGADX_UnloadAll##Kind(void);                                         \
   void QSVGADX_LoadAll##Kind(void);                                           \
   void QSVGADX_DestroyAll##Kind(void);                                        \
   Record *QSVGADX_Lookup##Kind(uint32 cid, uint32 id);
QSVGADX_STATE_KINDS(QSVGADX_DECLARE_STATE_KIND)
#undef QSVGADX_DECLARE_STATE_KIND
