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

/* ElementLayout */
Bool QSVGADX_ValidateElementLayout(const QSVGADXElementLayoutDef *def, uint32 id);
QSVGADXElementLayout *QSVGADX_DefineElementLayout(uint32 cid, uint32 id,
                                                  const QSVGADXElementLayoutDef *def);
Bool QSVGADX_LoadElementLayout(QSVGADXElementLayout *record);
void QSVGADX_UnloadElementLayout(QSVGADXElementLayout *record);
void QSVGADX_DestroyElementLayout(QSVGADXElementLayout *record, Bool flag);
void QSVGADX_DestroyElementLayoutOnExit(QSVGADXElementLayout *record);
void QSVGADX_UnloadAllElementLayout(void);
void QSVGADX_LoadAllElementLayout(void);
void QSVGADX_DestroyAllElementLayout(void);
QSVGADXElementLayout *QSVGADX_LookupElementLayout(uint32 cid, uint32 id);
/* DepthStencilState */
Bool QSVGADX_ValidateDepthStencilState(const QSVGADXDepthStencilDef *def, uint32 id);
QSVGADXDepthStencilState *QSVGADX_DefineDepthStencilState(uint32 cid, uint32 id,
                                                          const QSVGADXDepthStencilDef *def);
Bool QSVGADX_LoadDepthStencilState(QSVGADXDepthStencilState *record);
void QSVGADX_UnloadDepthStencilState(QSVGADXDepthStencilState *record);
void QSVGADX_DestroyDepthStencilState(QSVGADXDepthStencilState *record, Bool flag);
void QSVGADX_DestroyDepthStencilStateOnExit(QSVGADXDepthStencilState *record);
void QSVGADX_UnloadAllDepthStencilState(void);
void QSVGADX_LoadAllDepthStencilState(void);
void QSVGADX_DestroyAllDepthStencilState(void);
QSVGADXDepthStencilState *QSVGADX_LookupDepthStencilState(uint32 cid, uint32 id);
/* BlendState */
Bool QSVGADX_ValidateBlendState(const QSVGADXBlendDef *def, uint32 id);
QSVGADXBlendState *QSVGADX_DefineBlendState(uint32 cid, uint32 id, const QSVGADXBlendDef *def);
Bool QSVGADX_LoadBlendState(QSVGADXBlendState *record);
void QSVGADX_UnloadBlendState(QSVGADXBlendState *record);
void QSVGADX_DestroyBlendState(QSVGADXBlendState *record, Bool flag);
void QSVGADX_DestroyBlendStateOnExit(QSVGADXBlendState *record);
void QSVGADX_UnloadAllBlendState(void);
void QSVGADX_LoadAllBlendState(void);
void QSVGADX_DestroyAllBlendState(void);
QSVGADXBlendState *QSVGADX_LookupBlendState(uint32 cid, uint32 id);
/* RasterizerState */
Bool QSVGADX_ValidateRasterizerState(const QSVGADXRasterizerDef *def, uint32 id);
QSVGADXRasterizerState *QSVGADX_DefineRasterizerState(uint32 cid, uint32 id,
                                                      const QSVGADXRasterizerDef *def);
Bool QSVGADX_LoadRasterizerState(QSVGADXRasterizerState *record);
void QSVGADX_UnloadRasterizerState(QSVGADXRasterizerState *record);
void QSVGADX_DestroyRasterizerState(QSVGADXRasterizerState *record, Bool flag);
void QSVGADX_DestroyRasterizerStateOnExit(QSVGADXRasterizerState *record);
void QSVGADX_UnloadAllRasterizerState(void);
void QSVGADX_LoadAllRasterizerState(void);
void QSVGADX_DestroyAllRasterizerState(void);
QSVGADXRasterizerState *QSVGADX_LookupRasterizerState(uint32 cid, uint32 id);
/* SamplerState */
Bool QSVGADX_ValidateSamplerState(const QSVGADXSamplerDef *def, uint32 id);
QSVGADXSamplerState *QSVGADX_DefineSamplerState(uint32 cid, uint32 id,
                                                const QSVGADXSamplerDef *def);
Bool QSVGADX_LoadSamplerState(QSVGADXSamplerState *record);
void QSVGADX_UnloadSamplerState(QSVGADXSamplerState *record);
void QSVGADX_DestroySamplerState(QSVGADXSamplerState *record, Bool flag);
void QSVGADX_DestroySamplerStateOnExit(QSVGADXSamplerState *record);
void QSVGADX_UnloadAllSamplerState(void);
void QSVGADX_LoadAllSamplerState(void);
void QSVGADX_DestroyAllSamplerState(void);
QSVGADXSamplerState *QSVGADX_LookupSamplerState(uint32 cid, uint32 id);
/* StreamOutput */
Bool QSVGADX_ValidateStreamOutput(const QSVGADXStreamOutputDef *def, uint32 id);
QSVGADXStreamOutput *QSVGADX_DefineStreamOutput(uint32 cid, uint32 id,
                                                const QSVGADXStreamOutputDef *def);
Bool QSVGADX_LoadStreamOutput(QSVGADXStreamOutput *record);
void QSVGADX_UnloadStreamOutput(QSVGADXStreamOutput *record);
void QSVGADX_DestroyStreamOutput(QSVGADXStreamOutput *record, Bool flag);
void QSVGADX_DestroyStreamOutputOnExit(QSVGADXStreamOutput *record);
void QSVGADX_UnloadAllStreamOutput(void);
void QSVGADX_LoadAllStreamOutput(void);
void QSVGADX_DestroyAllStreamOutput(void);
QSVGADXStreamOutput *QSVGADX_LookupStreamOutput(uint32 cid, uint32 id);
