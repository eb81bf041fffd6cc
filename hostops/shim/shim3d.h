/*
 * shim3d.h --
 *
 *    Shim3D: the Direct3D-like host-operations layer between the render-ops
 *    table and a renderer backend. The Vulkan renderer routes most of its
 *    render-ops slots here; the shim keeps per-context state (bindings in
 *    backend handles, a change record), tables of the render-side DX
 *    objects and a few caches, and calls the backend through the 47-slot
 *    Shim3DBackendOps that it was started with.
 *
 *    Shim3D_Init and Shim3D_Exit run on the thread that powers the renderer
 *    on and off; everything else runs on the rendering thread with glLock
 *    held. Nothing here takes a lock of its own.
 *
 *    Render-side ids of shim objects are indexes into fixed tables (the
 *    lowest free entry is taken); all ones means none or failure. A define
 *    that cannot get an entry (a full table, no free host shader id, a
 *    shader that does not translate) returns all ones after a warning; the
 *    device model turns that into a guest error.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "lib/lrucache/lruCache.h"
#include "lib/svga/svgaSlab.h"
#include "public/qelRenderOps.h"
#include "public/shim3dBackend.h"
#include "public/shim3dContext.h"
#include "public/shim3dTypes.h"
#include "hostops/shim/zngi2spirv.h"
#include "public/zngiEmit.h"
#include "public/zngiScan.h"
#include "public/stateFFPKey.h"
#include "public/stateRefTable.h"

struct ZNGIFormatConvertKey;

#define SHIM3D_NUM_RT_VIEWS 2048u
#define SHIM3D_NUM_DS_VIEWS 1024u
#define SHIM3D_NUM_SR_VIEWS 65536u
#define SHIM3D_NUM_UA_VIEWS 4096u
#define SHIM3D_NUM_SAMPLER_STATES 4096u
#define SHIM3D_NUM_STREAM_OUTPUTS 1024u
#define SHIM3D_NUM_ELEMENT_LAYOUTS 1024u
#define SHIM3D_NUM_BLEND_STATES 1024u
#define SHIM3D_NUM_HOST_SHADERS 16384u
#define SHIM3D_NUM_BUILTIN_SHADERS 28u

/* The record of DefineShaderSPIRV: a host shader the shim translated itself. */
struct Shim3DShaderSpirv {
   uint32 stage;
   ZNGIScanInfo scan;
   const uint8 *bindings;   /* slot of each binding in binding order; NULL when none */
   uint32 numBindings;      /* at most SHIM3D_MAX_SPIRV_BINDINGS */
   uint32 wordCount;
   const uint32 *words;
   ZNGI2SpirvBindingLayout layout;
   uint16 bindingSlotMask;  /* constant-buffer slots, or bindings of constant files */
   uint8 bindingBufferCount;
   uint8 hasBindings;
};
#define SHIM3D_MAX_SPIRV_BINDINGS 287u

/* A buffer surface that small uploads are appended to, wrapping at the end. */
struct ShimRingBuffer {
   uint32 sid;      /* all ones: not defined */
   uint32 size;     /* bytes */
   uint32 offset;   /* next write; a multiple of 4 */
};
static_assert(sizeof(ShimRingBuffer) == 12);

/* The internal shader set: created on first use, kept until Shim3D_Exit. */
struct Shim3DInternalShaders {
   uint32 passThroughVS;                         /* host shader id */
   uint32 quadLayout;                            /* element-layout id */
   uint32 builtinPS[SHIM3D_NUM_BUILTIN_SHADERS]; /* host shader ids by built-in id */
   uint32 quadVB;                                /* render-ops surface id */
   LRUCache *videoBlitShaders;                   /* 16-byte key -> host shader id */
};

/*
 * The wide-line record of one vertex shader: the geometry shaders made
 * for it by variant (bit 0 smooth lines, bit 1 wireframe triangles; -1
 * while not made) and its output signature, POSITION last. A heap block
 * of 9 + 4 * count bytes.
 */
struct Shim3DWideLineShader {
   int16 geometryShaders[4];
   uint8 count;                   /* 1 to 32 */
   ZNGISigEntry entries[32];      /* only count of them allocated */
};
static_assert(offsetof(Shim3DWideLineShader, entries) == 9);

/* The wide-line emulation's state; its enabled flag is Shim3DState.wideLinesActive. */
struct Shim3DWideLineState {
   Shim3DWideLineShader **shaders;   /* by host vertex shader id */
   uint32 tableSize;                 /* 512 at start, at most 16384 */
   int32 count;                      /* records in the table */
   uint32 constantSid;               /* the 16-byte constant buffer; all ones until made */
   float threshold;                  /* plain lines wider than this are emulated */
   float smoothThreshold;            /* smooth lines wider than this are emulated */
   float lastWidth, lastViewportWidth, lastViewportHeight;  /* last uploaded */
};

/* What one draw changed for wide lines; flags 0: the draw is not emulated. */
struct Shim3DWideLineDraw {
   uint32 flags;            /* Shim3DDirtyFlag bits set for the draw */
   uint8 fillModeChanged;
   uint8 cullModeChanged;
   uint8 savedFillMode;
   uint8 savedCullMode;
};

/*
 * The layer's one global record. The backend table alone fills the first
 * page, which is read-only while the layer runs.
 */
struct alignas(4096) Shim3DState {
   Shim3DBackendOps backendOps;
   uint8 pad[4096 - sizeof(Shim3DBackendOps)];
   Shim3DCaps caps;
   uint32 internalContextId;
   SVGASlab shaderIds;
   VKRResourceView *renderTargetViews[SHIM3D_NUM_RT_VIEWS];
   VKRResourceView *depthStencilViews[SHIM3D_NUM_DS_VIEWS];
   VKRResourceView *shaderResourceViews[SHIM3D_NUM_SR_VIEWS];
   VKRResourceView *unorderedAccessViews[SHIM3D_NUM_UA_VIEWS];
   VKRSampler *samplerStates[SHIM3D_NUM_SAMPLER_STATES];
   void *blendCache;                /* the legacy path's blend-state cache */
   LRUCache *surfaceViewCache;
   VKRTransformFeedback *streamOutputs[SHIM3D_NUM_STREAM_OUTPUTS];
   ZNGIVertexLayout *elementLayouts[SHIM3D_NUM_ELEMENT_LAYOUTS];
   VKRBlendState *blendStates[SHIM3D_NUM_BLEND_STATES];
   Shim3DInternalShaders shaders;
   ShimRingBuffer vertexRing;       /* the quad blits' vertices */
   ShimRingBuffer constantRing;     /* the multisample copies' constants */
   Shim3DWideLineState wideLines;
   uint8 wideLinesActive;
   uint8 running;
};
static_assert(offsetof(Shim3DState, caps) == 4096, "the caps begin the second page");

extern Shim3DState Shim3DGlobal;

/* ---- Start and stop ------------------------------------------------------ */

void Shim3D_Init(const Shim3DBackendOps *ops);
void Shim3D_Exit(void);
/*
 * The lowest free host shader id. When none is free the cached
 * fixed-function programs are evicted; when that frees none, all ones
 * after a warning, with the guest-error panic posted.
 */
uint32 Shim3DContext_AllocShaderId(void);
/* As above, but all ones (after a warning) when every id is taken. */
uint32 Shim3DContext_TryAllocShaderId(void);

/* ---- Contexts ------------------------------------------------------------ */

void Shim3DContext_InitModule(void);
void Shim3DContext_ExitModule(void);
Shim3DContext *Shim3DContext_Create(uint32 cid, Bool dx);
void Shim3DContext_Destroy(uint32 cid);
void Shim3DContext_Reset(Shim3DContext *ctx);
/* Evicts every cached fixed-function program but the current ones; returns how many. */
uint32 Shim3DContext_EvictFFPPrograms(void);
/* A live context; makes it current. */
Shim3DContext *Shim3DContext_Get(uint32 cid);
/* The current context id, all ones when none. */
uint32 Shim3DContext_CurrentId(void);
void Shim3DContext_LookupFFPPrograms(Shim3DContext *ctx);

/* A generated program of one of the three caches; the key is copied first. */
enum { SHIM3D_FFP_VS = 0, SHIM3D_FFP_GS = 1, SHIM3D_FFP_PS = 2 };
struct Shim3DFFPProgram {
   uint32 key[SHIM3D_FFP_PS_KEY_BYTES / 4];
   uint32 hostShaderId;            /* all ones: none */
   StateRefTable refs;
   uint8 inputUsage[16][2];        /* vertex: {usage, usage index} per input, 0xFF none */
   ZNGISignature outputs;          /* vertex: the output signature */
};
/* The current context's program of a kind (SHIM3D_FFP_*), or NULL. */
Shim3DFFPProgram *Shim3DContext_CurrentProgram(uint32 kind);
/*
 * A new program of the current context's key, with its host shader id,
 * now the current one of its kind; the caller fills the rest. Inserting
 * may evict the least recently used program. NULL when no host shader id
 * can be had (the guest's work is then refused).
 */
Shim3DFFPProgram *Shim3DContext_AddProgram(Shim3DContext *ctx, uint32 kind);
Shim3DFFPProgram *Shim3DContext_AddVSProgram(Shim3DContext *ctx);
Shim3DFFPProgram *Shim3DContext_AddGSProgram(Shim3DContext *ctx);
Shim3DFFPProgram *Shim3DContext_AddPSProgram(Shim3DContext *ctx);
/* The context's fixed-function key block. */
static inline StateFFPKeyBlock *
Shim3DContext_Keys(Shim3DContext *ctx)
{
   static_assert(sizeof(Shim3DFFPKeys) == sizeof(StateFFPKeyBlock));
   return reinterpret_cast<StateFFPKeyBlock *>(&ctx->ffpKeys);
}
static inline const StateFFPKeyBlock *
Shim3DContext_Keys(const Shim3DContext *ctx)
{
   return reinterpret_cast<const StateFFPKeyBlock *>(&ctx->ffpKeys);
}
/* The capacity of each fixed-function program cache. */
uint32 Shim3DContext_FFPCacheCapacity(void);
/* The eviction callbacks of the vertex, geometry and pixel program caches. */
void Shim3DContext_EvictVSProgram(void *key, void *value);
void Shim3DContext_EvictGSProgram(void *key, void *value);
void Shim3DContext_EvictPSProgram(void *key, void *value);
/* Removes the context's programs made from a guest vertex (pixel) shader, unbinding them. */
void Shim3DContext_DropVSPrograms(uint32 guestShaderId, uint32 cid);
void Shim3DContext_DropPSPrograms(uint32 guestShaderId, uint32 cid);
void Shim3DContext_DropElementLayout(const ZNGIVertexLayout *layout);
void Shim3DContext_DropViewReferences(VKRResourceView *view, uint32 type, Bool dx);
void Shim3DContext_DropSamplerReferences(VKRSampler *sampler);
/* Legacy contexts holding the blend object lose it and look it up at their next draw. */
void Shim3DContext_DropBlendReferences(VKRBlendState *blend);

uint32 Shim3D_DefineContext(Bool dx);
void Shim3D_DestroyContext(uint32 cid);
void Shim3D_DestroyShader(uint32 cid, uint32 shaderId, uint32 type);

/* ---- Dirty state --------------------------------------------------------- */

void Shim3D_ApplyStateChanges(Shim3DContext *ctx, const QEL3dDXContextState *state,
                              const QEL3dDXContextDirty *change);
void Shim3D_ResetDirtyState(Shim3DDirtyState *d);
void Shim3D_SetAllDirty(Shim3DDirtyState *d);
/* The empty ranges of a fresh record. */
void Shim3D_EmptyRanges(Shim3DDirtyState *d);
/* Counts the dirty groups a draw hands to the backend (statistics build). */
#ifdef QEL_STATS
void Shim3D_CountDrawDirty(const Shim3DDirtyState *d);
#else
static inline void Shim3D_CountDrawDirty(const Shim3DDirtyState *) {}
#endif

/* ---- Render operations --------------------------------------------------- */

void Shim3D_DefineSurface(uint32 sid, QELRenderOpsSurfaceDesc *desc);
void Shim3D_DestroySurface(uint32 sid);
void Shim3D_StretchBlt(QELImage *src, QELImage *dst, const SVGA3dVolumeBox *srcBox,
                       const SVGA3dVolumeBox *dstBox, uint32 mode);
void Shim3D_DXPresentBlt(QELImage *src, QELImage *dst, uint32 flags, SVGA3dVolumeBox srcBox,
                         SVGA3dVolumeBox dstBox);
void Shim3D_ClampColorToFormat(uint32 format, float c[4]);
void Shim3D_LogicOpsColorFill(QELImage *dst, uint32 color, uint32 logicOp, uint32 planeMask,
                              const SVGA3dSizeRect *rect);
void Shim3D_DefineShader(uint32 cid, uint32 shaderId, uint32 type, uint32 bytes,
                         const uint32 *bytecode);

void Shim3D_DXDraw(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty,
                   uint32 vertexCount, uint32 startVertex);
void Shim3D_DXDrawIndexed(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty,
                          uint32 indexCount, uint32 startIndex, int32 baseVertex);
void Shim3D_DXDrawInstanced(uint32 cid, QEL3dDXContextState *state,
                            QEL3dDXContextDirty *dirty, uint32 vertexCountPerInstance,
                            uint32 instanceCount, uint32 startVertex, uint32 startInstance);
void Shim3D_DXDrawInstancedIndirect(uint32 cid, QEL3dDXContextState *state,
                                    QEL3dDXContextDirty *dirty, uint32 argsSid,
                                    uint32 byteOffset);
void Shim3D_DXDrawIndexedInstanced(uint32 cid, QEL3dDXContextState *state,
                                   QEL3dDXContextDirty *dirty, uint32 indexCountPerInstance,
                                   uint32 instanceCount, uint32 startIndex, int32 baseVertex,
                                   uint32 startInstance);
void Shim3D_DXDrawIndexedInstancedIndirect(uint32 cid, QEL3dDXContextState *state,
                                           QEL3dDXContextDirty *dirty, uint32 argsSid,
                                           uint32 byteOffset);
void Shim3D_DXDrawAuto(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty);
void Shim3D_DXDispatch(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty,
                       uint32 x, uint32 y, uint32 z);
void Shim3D_DXDispatchIndirect(uint32 cid, QEL3dDXContextState *state,
                               QEL3dDXContextDirty *dirty, uint32 argsSid, uint32 byteOffset);
void Shim3D_DXClearRenderTargetView(uint32 cid, QEL3dDXContextState *state,
                                    QEL3dDXContextDirty *dirty, uint32 viewId,
                                    const float rgba[4]);
void Shim3D_DXClearRenderTargetViewBox(uint32 cid, QEL3dDXContextState *state,
                                       QEL3dDXContextDirty *dirty, uint32 viewId,
                                       const SVGA3dVolumeBox *box, const float rgba[4]);
void Shim3D_DXClearDepthStencilView(uint32 cid, QEL3dDXContextState *state,
                                    QEL3dDXContextDirty *dirty, uint16 flags, uint16 stencil,
                                    uint32 viewId, float depth);
void Shim3D_DXClearUAViewUint(uint32 cid, QEL3dDXContextState *state,
                              QEL3dDXContextDirty *dirty, uint32 viewId,
                              const uint32 value[4]);
void Shim3D_DXClearUAViewFloat(uint32 cid, QEL3dDXContextState *state,
                               QEL3dDXContextDirty *dirty, uint32 viewId, const float value[4]);
void Shim3D_DXClearUAViewBox(uint32 cid, QEL3dDXContextState *state,
                             QEL3dDXContextDirty *dirty, uint32 viewId,
                             const SVGA3dVolumeBox *box, const uint32 value[4]);
void Shim3D_DXSetStructureCount(uint32 uaViewId, uint32 count);
void Shim3D_DXCopyStructureCount(uint32 uaViewId, uint32 dstSid, uint32 byteOffset);
uint32 Shim3D_DXReadbackStructureCount(uint32 uaViewId);
void Shim3D_DXPredCopyRegion(uint32 cid, QEL3dDXContextState *state,
                             QEL3dDXContextDirty *dirty, QELImage *src, QELImage *dst,
                             const SVGA3dVolumeCopyBox *box, Bool overlap);
void Shim3D_DXPredCopy(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty,
                       uint32 srcSid, uint32 dstSid);
void Shim3D_DXPredConvertRegion(uint32 cid, QEL3dDXContextState *state,
                                QEL3dDXContextDirty *dirty, QELImage *src, QELImage *dst,
                                const SVGA3dVolumeBox *srcBox, const SVGA3dVolumeBox *dstBox);
void Shim3D_DXPredConvert(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty,
                          uint32 srcSid, uint32 dstSid);
void Shim3D_DXPredResolveCopy(uint32 cid, QEL3dDXContextState *state,
                              QEL3dDXContextDirty *dirty, QELImage *src, QELImage *dst,
                              uint32 copyFormat);
void Shim3D_DXGenMips(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty,
                      uint32 srvId);
void Shim3D_DXTransferFromBuffer(uint32 srcSid, uint32 srcOffset, uint32 srcPitch,
                                 uint32 srcSlicePitch, QELImage *dst,
                                 const SVGA3dVolumeBox *box);
void Shim3D_DXPredTransferFromBuffer(uint32 cid, QEL3dDXContextState *state,
                                     QEL3dDXContextDirty *dirty, uint32 srcSid,
                                     uint32 srcOffset, uint32 srcPitch, uint32 srcSlicePitch,
                                     QELImage *dst, const SVGA3dVolumeBox *box);

/* ---- Views, element layouts and state objects ---------------------------- */

uint32 Shim3D_DXDefineShaderResourceView(uint32 sid, uint32 format, uint32 dimension,
                                         const uint32 desc[4]);
void Shim3D_DXDestroyShaderResourceView(uint32 id);
uint32 Shim3D_DXDefineRenderTargetView(uint32 sid, uint32 format, uint32 dimension,
                                       const uint32 desc[3]);
void Shim3D_DXDestroyRenderTargetView(uint32 id);
uint32 Shim3D_DXDefineDepthStencilView(uint32 sid, uint32 format, uint32 dimension,
                                       uint32 mipSlice, uint32 firstArraySlice,
                                       uint32 arraySize, uint8 flags);
void Shim3D_DXDestroyDepthStencilView(uint32 id);
uint32 Shim3D_DXDefineUAView(uint32 sid, uint32 format, uint32 dimension,
                             const uint32 desc[4], uint32 extra);
void Shim3D_DXDestroyUAView(uint32 id);
uint32 Shim3D_DXDefineElementLayout(const QELRenderOpsElementDesc *elements, uint32 count);
void Shim3D_DXDestroyElementLayout(uint32 id);
uint32 Shim3D_DXDefineBlendState(uint8 alphaToCoverageEnable, uint8 independentBlendEnable,
                                 const QELRenderOpsBlendTarget *targets, uint32 count);
void Shim3D_DXDestroyBlendState(uint32 id);
uint32 Shim3D_DXDefineDepthStencilState(uint32 depthEnable, uint32 depthWriteMask,
                                        uint32 depthFunc, uint32 stencilEnable,
                                        uint32 frontEnable, uint32 backEnable,
                                        uint32 stencilReadMask, uint32 stencilWriteMask,
                                        uint32 frontStencilFailOp,
                                        uint32 frontStencilDepthFailOp,
                                        uint32 frontStencilPassOp, uint32 frontStencilFunc,
                                        uint32 backStencilFailOp, uint32 backStencilDepthFailOp,
                                        uint32 backStencilPassOp, uint32 backStencilFunc);
void Shim3D_DXDestroyDepthStencilState(uint32 id);
uint32 Shim3D_DXDefineRasterizerState(uint32 fillMode, uint32 cullMode,
                                      uint32 frontCounterClockwise, uint32 provokingVertexLast,
                                      int32 depthBias, float depthBiasClamp,
                                      float slopeScaledDepthBias, uint32 depthClipEnable,
                                      uint32 scissorEnable, uint32 multisampleEnable,
                                      uint32 antialiasedLineEnable, float lineWidth,
                                      uint32 lineStippleEnable, uint32 lineStippleFactor,
                                      uint32 lineStipplePattern, uint32 forcedSampleCount);
void Shim3D_DXDestroyRasterizerState(uint32 id);
uint32 Shim3D_DXDefineSamplerState(uint32 filter, uint32 addressU, uint32 addressV,
                                   uint32 addressW, float mipLODBias, uint32 maxAnisotropy,
                                   uint32 comparisonFunc, const float borderColor[4],
                                   float minLOD, float maxLOD);
void Shim3D_DXDestroySamplerState(uint32 id);
uint32 Shim3D_DXDefineStreamOutput(uint32 numEntries, uint32 numStrides,
                                   uint32 rasterizedStream, const uint32 strides[4],
                                   const QELRenderOpsStreamOutputEntry *entries);
void Shim3D_DXDestroyStreamOutput(uint32 id);

/* ---- Shaders ------------------------------------------------------------- */

/* `parsed`: the tokens as the device model's validation parsed them, or NULL to parse here. */
uint32 Shim3D_DXDefineShader(uint32 type, uint32 bytes, const uint32 *tokens,
                              const SM4Program *parsed);
void Shim3D_DXDestroyShader(uint32 id);
/*
 * Hands a ZNGI program to the backend under a host shader id. FALSE when
 * the SPIR-V route was taken and the program did not translate (the
 * backend then has no shader under the id).
 */
Bool Shim3D_DefineHostShader(uint32 stage, uint32 id, const ZNGIProgram *words,
                             ZNGISignature *sig);
Bool Shim3D_DefineHostShaderSPIRV(uint32 stage, uint32 id, const ZNGIProgram *words,
                                  ZNGISignature *sig);
/*
 * The shim's own module of a program as DefineShaderSPIRV receives it: the
 * record with its scan, binding layout and binding slots (pool 53) and the
 * words (C heap). FALSE, with nothing to free, when the program does not
 * translate. Shim3D_FreeHostShaderSPIRV releases a filled record.
 */
Bool Shim3D_TranslateHostShaderSPIRV(uint32 stage, uint32 id, const ZNGIProgram *words,
                                     Shim3DShaderSpirv *record);
void Shim3D_FreeHostShaderSPIRV(Shim3DShaderSpirv *record);
/*
 * Fills a zeroed variant key so that it binds everything a scanned program
 * declares; shared with the tools that translate a shader on its own.
 */
void Shim3D_KeyBindingAllDeclared(uint32 stage, const ZNGIScanInfo *scan,
                                  const ZNGIResourceUsage *usage, ZNGI2SpirvVariantKey *key);
void Shim3D_DestroyHostShader(uint32 id);

/* ---- Object caches and internal shaders ---------------------------------- */

LRUCache *Shim3DSurfaceViews_CreateCache(void);
void Shim3DSurfaceViews_DestroyCache(LRUCache *cache);
void Shim3DSurfaceViews_Trim(LRUCache *cache);
VKRResourceView *Shim3DSurfaceViews_Get(LRUCache *cache, uint32 type, uint32 sid,
                                        uint32 format, uint32 flag, uint32 firstMip,
                                        uint32 mipCount, uint32 firstSlice, uint32 sliceCount);
void Shim3DSurfaceViews_EvictSurface(LRUCache *cache, uint32 sid);
void Shim3DSamplers_CreateCache(Shim3DSamplerCache **out);
void Shim3DSamplers_DestroyCache(Shim3DSamplerCache *cache);
/* Evicts the least recently used samplers until a legacy draw's 20 fit. */
void Shim3DSamplers_Trim(Shim3DSamplerCache *cache);
/*
 * The backend sampler of one stage's texture-stage states (33 words by
 * QEL3dTS id) for a texture of the format and surface kind; flag 1 for
 * the legacy path, 0 for the shim's own draws.
 */
VKRSampler *Shim3DSamplers_Get(Shim3DSamplerCache *cache, const uint32 *tss, uint32 format,
                               uint32 kind, uint32 flag);
void Shim3DShaders_Init(void);
void Shim3DShaders_Exit(void);
/* Loads built-in pixel shader 0..27 with the pass-through quad and its fixed state. */
void Shim3DShaders_BindBuiltin(uint32 builtin, Shim3DContext *ctx, Shim3DDirtyState *d);
/* Loads the video-blit pixel shader of the key (made on a miss) with the same quad state. */
void Shim3DShaders_BindVideoBlitShader(const ZNGIFormatConvertKey *key, Shim3DContext *ctx,
                                       Shim3DDirtyState *d);

/* ---- Quad blits ---------------------------------------------------------- */

/*
 * A quad vertex is 12 floats (48 bytes): position x, y, z, w; source u, v,
 * 0, 0; destination u, v, 0, 0. A quad is four of them in strip order.
 */
#define SHIM3D_QUAD_VERTEX_FLOATS 12u
#define SHIM3D_QUAD_FLOATS (4u * SHIM3D_QUAD_VERTEX_FLOATS)

/* The vertex and constant rings of the internal draws. */
void Shim3DQuadBlit_Init(void);
void Shim3DQuadBlit_Exit(void);
/*
 * The quad over dstBox (its x and y read as signed) of a dstSize target at
 * depth z; with a source box
 * (and its surface's size) the source coordinates, with mode 1 or 2 also
 * the destination coordinates.
 */
void Shim3DQuadBlit_BuildVertices(const SVGA3dVolumeBox *dstBox, const SVGA3dExtent *dstSize,
                                  const SVGA3dVolumeBox *srcBox, const SVGA3dExtent *srcSize,
                                  uint32 mode, float out[SHIM3D_QUAD_FLOATS], float z);
/* Formats whose packed colour GetFillColor can read. */
Bool Shim3DQuadBlit_IsFillColorFormat(uint32 format);
/* A packed colour (one texel of the format; P8: the low byte) as four channel values. */
void Shim3DQuadBlit_GetFillColor(uint32 format, uint32 color, float out[4]);

/* ---- Wide lines ---------------------------------------------------------- */

/*
 * Lines wider than the device draws are drawn through a geometry shader
 * made from the vertex shader's outputs, which turns each line (or each
 * edge of a wireframe triangle) into a quad. Started by Shim3D_Init when
 * "qel.shim.wideLines" is set and the device's lines are narrower than 10.
 */
void Shim3DWideLines_Init(void);
void Shim3DWideLines_Exit(void);
/* A new vertex shader's outputs, kept for its geometry shaders. */
void Shim3DWideLines_RegisterShader(const ZNGIEmitter *emitter, uint32 id);
/* Drops the record of a host shader (if any) and the geometry shaders made for it. */
void Shim3DWideLines_UnregisterShader(uint32 id);
/* Changes the context for one emulated draw; rec->flags stays 0 when it does not apply. */
void Shim3DWideLines_Setup(Shim3DContext *ctx, Shim3DDirtyState *d, Shim3DWideLineDraw *rec);
/* Undoes a Setup after the draw; saved is the geometry stage's constant buffer 0. */
void Shim3DWideLines_Restore(Shim3DContext *ctx, Shim3DDirtyState *d,
                             const Shim3DWideLineDraw *rec, const Shim3DConstantBuffer *saved);
void Shim3DWideLines_MarkDirty(const Shim3DWideLineDraw *rec, Shim3DDirtyState *d);
/* Around a draw: the set-up when the context's line width asks for it, and its undoing. */
void Shim3D_PrepareWideLines(Shim3DContext *ctx, Shim3DDirtyState *d, Shim3DWideLineDraw *rec);
void Shim3D_FinishWideLines(Shim3DContext *ctx, Shim3DDirtyState *d,
                            const Shim3DWideLineDraw *rec, const Shim3DConstantBuffer *saved);

/* ---- Legacy contexts -------------------------------------------------------- */

/* The blend-state cache of legacy contexts: backend blend objects by blend render states. */
void Shim3DBlendStates_CreateCache(void **cache);
void Shim3DBlendStates_DestroyCache(void **cache);
/*
 * The backend blend object of the blend render states (writeMask: the four
 * COLORWRITEENABLE states); made on a miss, the least recently used of 512
 * destroyed.
 */
VKRBlendState *Shim3DBlendStates_Get(void *cache, uint32 enable, uint32 srcBlend,
                                     uint32 dstBlend, uint32 blendOp, uint32 separateAlpha,
                                     uint32 srcBlendAlpha, uint32 dstBlendAlpha,
                                     uint32 blendOpAlpha, const uint32 writeMask[4]);
/* The sRGB variant of a format for gamma-correct views (the format itself when none). */
uint32 Shim3D_SrgbFormat(uint32 format);
/*
 * Brings a legacy context's Shim3DContext up to date with what the
 * device model's dirty block says changed: render states, viewport,
 * scissor, render targets, depth bias, textures and samplers.
 */
void Shim3D_ResolveBindings(const QEL3dContextState *state, const QEL3dContextDirty *dirty,
                            Shim3DContext *ctx);
/* Render-ops slot 37: the legacy draw of the ranges with the declared vertex streams. */
void Shim3D_DrawPrimitives(uint32 cid, QEL3dContextState *state, QEL3dContextDirty *dirty,
                           uint32 numDecls, const QELRenderOpsVertexDecl *decls,
                           Bool pretransformed, const uint32 *divisors, uint32 numRanges,
                           const QELRenderOpsPrimitiveRange *ranges, uint32 reserved);
/*
 * Brings the context's fixed-function key up to date before a legacy
 * draw or clear (no declarations for a clear); a changed key (TRUE)
 * invalidates the context's programs and their constants.
 */
Bool Shim3DContext_UpdateVertexKey(Shim3DContext *ctx, const QEL3dContextState *state,
                                   const QEL3dContextDirty *dirty, uint32 numDecls,
                                   const QELRenderOpsVertexDecl *decls, Bool pretransformed,
                                   uint32 primType);
/* The key's topology class of a primitive range; TRUE (programs looked up again) when changed. */
Bool Shim3DContext_SetTopologyClass(Shim3DContext *ctx, uint32 topologyClass);
/* Debug build: the three program lookups repeated, the current hits must not change. */
void Shim3DContext_CheckFFPPrograms(Shim3DContext *ctx);
/*
 * The legacy program of a stage for the context's key, from the cache or
 * generated and handed to the backend, bound to the context; FALSE when
 * it cannot be had (the translator has warned).
 */
Bool Shim3D_SelectVSProgram(const QEL3dContextState *state, Shim3DContext *ctx);
Bool Shim3D_SelectGSProgram(const QEL3dContextState *state, Shim3DContext *ctx);
Bool Shim3D_SelectPSProgram(const QEL3dContextState *state, Shim3DContext *ctx);
/* The state a legacy stage's program references, into its constant record and dirty ranges. */
void Shim3D_EvaluateStateRefs(uint32 legacyStage, const QEL3dContextState *state,
                              Shim3DContext *ctx, const StateRefTable *refs);
/* The guest constants of the context's dirty ranges into the legacy stage records. */
void Shim3D_CopyLegacyConstants(const QEL3dContextState *state, Shim3DContext *ctx);
/* Marks the legacy programs whose state references read what the dirty record changed. */
void Shim3D_InvalidateLegacyPrograms(Shim3DContext *ctx, const QEL3dContextDirty *dirty);
/* The input layout of the declarations and one backend draw per primitive range. */
void Shim3D_FlushDraw(uint32 cid, const QEL3dContextState *state, Shim3DContext *ctx,
                      uint32 numDecls, const QELRenderOpsVertexDecl *decls,
                      const uint32 *divisors, uint32 numRanges,
                      const QELRenderOpsPrimitiveRange *ranges);
#ifdef QEL_DEBUG
/*
 * The text of a state-reference table of a legacy stage (0 vertex, 1
 * pixel) with its current values, for logs; the caller frees it with free.
 */
char *StateRef_Dump(uint32 stage, const StateRefTable *table, Shim3DContext *ctx,
                    const QEL3dContextState *state, const void *keyBlock);
#endif
/* Render-ops slot 38: the legacy clear of the context's bound targets. */
void Shim3D_Clear(uint32 cid, QEL3dContextState *state, QEL3dContextDirty *dirty, uint32 flags,
                  uint32 color, float depth, uint32 stencil, uint32 numRects,
                  const SVGA3dSizeRect *rects);

/* ---- Multisample upload and download ------------------------------------- */

#define SHIM3D_MS_MAX_SAMPLES 16u

/* One whole-image transfer of a multisample surface, on the caller's stack (zeroed). */
struct Shim3DMSPlan {
   uint32 direction;                 /* 0 upload, 1 download */
   SVGA3dSurfaceImageId image;       /* the caller's image */
   QELRenderOpsSurfaceDesc desc;     /* of the multisample surface */
   Shim3DContext *blocks[2];         /* colour or depth; stencil (depth formats) */
   Shim3DDirtyState dirty;           /* shared by every draw */
   SVGA3dSurfaceImageId work;        /* the surface, or its work copy */
   QELRenderOpsSurfaceDesc workDesc;
   uint8 workCopy;                   /* work is a copy made for the transfer */
   uint32 formatClass;               /* 0 signed, 1 unsigned integer, 2 float */
   uint32 staging[SHIM3D_MS_MAX_SAMPLES];
   uint32 numSamples;
   uint32 workFormat;                /* work copy, staging surfaces, system images */
   uint32 targetFormat;              /* views the draws render into */
   uint32 colorViewFormat;           /* shader-resource views of block 0 */
   uint32 stencilViewFormat;         /* and of block 1 */
   uint8 depth;
   uint8 stencil;
   VKRResourceView *views[2];        /* upload target, or download resources */
   Shim3DConstantBuffer constants;   /* the last constant block */
   VKRBlendState *blend;
};

void Shim3D_MSPlan(Shim3DMSPlan *plan, uint32 direction, uint32 numSamples,
                   const SVGA3dSurfaceImageId *image);
void Shim3D_MSStage(Shim3DMSPlan *plan, const SVGA3dBltImage *images, uint32 numSamples);
void Shim3D_MSDraw(Shim3DMSPlan *plan);
void Shim3D_MSFinish(Shim3DMSPlan *plan, SVGA3dBltImage *images);
/* Render-ops slots 20 and 21: one system-memory image per sample. */
void Shim3D_UploadSysMemToSurfaceMS(const SVGA3dBltImage *srcs, uint32 numSamples,
                                    QELImage *dst);
void Shim3D_DownloadSurfaceToSysMemMS(QELImage *src, SVGA3dBltImage *dsts, uint32 numSamples);

/* ---- Video operations ---------------------------------------------------- */

/* Render-ops slot ClearVideoBox: block16 the colour (four floats), block24 the box. */
void Shim3D_ClearVideoBox(const QELRenderOpsVideoSurface *target, const void *block16,
                          const void *block24);
/* The video-processor blit of one stream, reading the source in viewFormat (0: its own). */
void Shim3D_VideoBlt(const QELRenderOpsVideoSurface *dst, uint32 word,
                     const QELRenderOpsVideoStream *params, uint32 numStreams,
                     const QELRenderOpsVideoBltStream *stream, uint32 viewFormat);
void Shim3D_VideoBltNoViewFormat(const QELRenderOpsVideoSurface *dst, uint32 word,
                                 const QELRenderOpsVideoStream *params, uint32 numStreams,
                                 const QELRenderOpsVideoBltStream *stream);

/* ---- Transient-upload ring buffer ---------------------------------------- */

void SHIM_RingBuffer_Define(ShimRingBuffer *ring, uint32 size, uint16 bindFlags,
                            uint16 miscFlags);
void SHIM_RingBuffer_Destroy(ShimRingBuffer *ring);
void SHIM_RingBuffer_Upload(ShimRingBuffer *ring, const void *data, uint32 size,
                            uint32 *outOffset);
