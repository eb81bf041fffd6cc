/*
 * qsvgaDXContext.h --
 *
 *    DX contexts: for one guest context id, the guest-side bindings (the
 *    guest's object ids) and the render-side binding state with its dirty
 *    record, which hold the renderer's ids of the same objects and go to
 *    every draw and dispatch. The valid bits record which parts of the
 *    render-side state agree with the guest side; the preparation before a
 *    draw re-establishes the missing parts.
 *
 *    Runs on the svga thread holding glLock.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/qel3dDXContext.h"

#define QSVGADX_MAX_CONTEXT_ID 0xFFFFu

/* Valid bits, named after the preparation steps. */
enum {
   QSVGADX_VALID_CONTEXT          = 1u << 0,
   QSVGADX_VALID_RT_VIEW          = 1u << 1,
   QSVGADX_VALID_DS_VIEW          = 1u << 2,
   QSVGADX_VALID_MULTISAMPLE_RT   = 1u << 3,
   QSVGADX_VALID_SR_VIEW          = 1u << 4,
   QSVGADX_VALID_UA_VIEW          = 1u << 5,
   QSVGADX_VALID_ELEMENT_LAYOUT   = 1u << 6,
   QSVGADX_VALID_BLEND_STATE      = 1u << 7,
   QSVGADX_VALID_DEPTH_STENCIL    = 1u << 8,
   QSVGADX_VALID_RASTERIZER_STATE = 1u << 9,
   QSVGADX_VALID_SAMPLER_STATE    = 1u << 10,
   QSVGADX_VALID_SHADER           = 1u << 11,
   QSVGADX_VALID_STREAM_OUT       = 1u << 12,
   QSVGADX_VALID_QUERY_ACTIVE     = 1u << 13,
   QSVGADX_VALID_QUERY_PREDICATE  = 1u << 14,
   QSVGADX_VALID_SHADER_CONSTANTS = 1u << 15,
   QSVGADX_VALID_TOPOLOGY         = 1u << 16,
   QSVGADX_VALID_CS_UA_VIEW       = 1u << 17,
   QSVGADX_VALID_CS_SHADER        = 1u << 18,
   QSVGADX_VALID_ALL              = 0x7FFFFu,
};

#define QSVGADX_DRAW_VALID_MASK     0x3FFFFu
#define QSVGADX_DISPATCH_VALID_MASK 0x6A411u
/* Bits 1..6: every shader type. */
#define QSVGADX_ALL_SHADER_TYPES    0x7Eu

#define QSVGADX_NUM_CB_SLOTS   QEL3DDX_NUM_CONSTANT_BUFFERS
#define QSVGADX_NUM_SAMPLERS   QEL3DDX_NUM_SAMPLERS
#define QSVGADX_NUM_SR_VIEWS   QEL3DDX_NUM_SHADER_RESOURCES
#define QSVGADX_NUM_UA_VIEWS   QEL3DDX_NUM_UAVIEWS
#define QSVGADX_NUM_QUERIES    64u

/* The guest-side bindings of one shader type. */
typedef struct QSVGADXStageBindings {
   uint32 shaderId;
   uint32 cbSurfaceId[QSVGADX_NUM_CB_SLOTS];
   uint32 samplerId[QSVGADX_NUM_SAMPLERS];
   uint32 srViewId[QSVGADX_NUM_SR_VIEWS];
} QSVGADXStageBindings;

typedef struct QSVGADXContext {
   uint32 cid;
   uint32 renderId;            /* all-ones while not loaded */
   uint32 validBits;
   uint32 shaderRecheck;       /* bits 1..6 */
   uint32 cbRebindStages;      /* bits 1..6 */
   uint32 cbRebindSlots[7];    /* by shader type, 16-bit slot masks */
   QEL3dDXContextDirty dirty;
   QEL3dDXContextState state;
   QSVGADXStageBindings bindings[7];   /* by shader type, 0 unused */
   uint32 elementLayoutId;
   uint32 vertexBufferSid[QEL3DDX_NUM_VERTEX_BUFFERS];
   uint32 indexBufferSid;
   uint32 blendStateId;
   uint32 depthStencilStateId;
   uint32 rasterizerStateId;
   uint32 depthStencilViewId;
   uint32 renderTargetViewId[QEL3DDX_NUM_RENDER_TARGETS];
   uint32 uaViewId[QSVGADX_NUM_UA_VIEWS];
   uint32 csUaViewId[QSVGADX_NUM_UA_VIEWS];
   uint32 soTargetSid[QEL3DDX_NUM_SO_TARGETS];
   uint32 streamOutputId;
   uint32 activeQueryId[QSVGADX_NUM_QUERIES];
   uint32 predicateQueryId;
} QSVGADXContext;

/* The context of cid, or NULL (also for any id that cannot be defined). */
QSVGADXContext *QSVGADX_LookupContext(uint32 cid);
void QSVGADX_InitContext(QSVGADXContext *context, uint32 cid);
/*
 * A new context without a render side. cid must be below 0x10000, absent,
 * and the cache must have room (QSVGADX_CanDefineContext).
 */
QSVGADXContext *QSVGADX_DefineContext(uint32 cid);
/* cid can be defined: in range, absent, and the cache has room. */
Bool QSVGADX_CanDefineContext(uint32 cid);
/* FALSE after a guest error: the renderer has no room for one more context. */
Bool QSVGADX_LoadContext(QSVGADXContext *context);
void QSVGADX_UnloadContext(QSVGADXContext *context);
/* Removes a context that no query belongs to any more. */
void QSVGADX_DestroyContext(QSVGADXContext *context, Bool flag);
void QSVGADX_UnloadAllContexts(void);
/* Calls fn for every DX context. */
void QSVGADX_ForEachContext(void (*fn)(QSVGADXContext *context, void *data), void *data);

/* The replay's current DX context, or NULL. */
QSVGADXContext *QSVGADX_GetCurrentContext(void);
void QSVGADX_SetCurrentContext(QSVGADXContext *context);

void QSVGADX_MarkAllDirty(QSVGADXContext *context);
/* Clears valid bits of one context, with the re-checks the bits imply. */
void QSVGADX_ClearContextValidBits(QSVGADXContext *context, uint32 mask);
void QSVGADX_ClearAllContextsValidBits(uint32 mask);
Bool QSVGADX_NoContextHasValidBits(uint32 mask);

/* Render-side bindings; type is 1..6, the stage type - 1. */
void QSVGADX_SetConstantBuffer(QSVGADXContext *context, uint32 type, uint32 slot, uint32 sid,
                               uint32 offset, uint32 size);
void QSVGADX_SetConstantBufferSurface(QSVGADXContext *context, uint32 type, uint32 slot,
                                      uint32 sid);
void QSVGADX_SetConstantBufferOffset(QSVGADXContext *context, uint32 type, uint32 slot,
                                     uint32 offset);
void QSVGADX_SetShaderResource(QSVGADXContext *context, uint32 type, uint32 slot,
                               uint32 viewId);
void QSVGADX_SetShaderIface(QSVGADXContext *context, uint32 type, uint32 count, uint32 index,
                            uint32 classId, const uint32 *instanceData);

/*
 * The surface sid's bindings in every DX context (constant buffers, vertex
 * and index buffers, stream-output targets): Rebind gives them the new
 * render-side id r (all-ones: none, the surface was unloaded); Unbind
 * removes them (the surface is destroyed). Nothing without DX contexts.
 */
void QSVGADX_RebindSurface(uint32 sid, uint32 r);
void QSVGADX_UnbindSurface(uint32 sid);
