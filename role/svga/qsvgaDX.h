/*
 * qsvgaDX.h --
 *
 *    The DX device model's global state: the thirteen object caches (views,
 *    state objects, DX contexts, DX shaders, stream-output declarations,
 *    queries), the DX shader counters and the two flags that allow a DX
 *    object's render side to change.
 *
 *    Every Load, Unload and Destroy of a DX object requires commandLoad
 *    (set by a replay handler around the explicit load or destroy of one
 *    object) or bulkUnload (set while the replay unloads, destroys or
 *    reloads everything); loading a DX context is exempt.
 *
 *    Runs on the svga thread holding glLock.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "role/common/replayError.h"
#include "role/svga/svgaObjectCache.h"

/* The caches, in creation order. */
typedef enum QSVGADXCacheId {
   QSVGADX_CACHE_RT_VIEW = 0,
   QSVGADX_CACHE_DS_VIEW,
   QSVGADX_CACHE_SR_VIEW,
   QSVGADX_CACHE_UA_VIEW,
   QSVGADX_CACHE_ELEMENT_LAYOUT,
   QSVGADX_CACHE_BLEND_STATE,
   QSVGADX_CACHE_DEPTH_STENCIL,
   QSVGADX_CACHE_RASTERIZER,
   QSVGADX_CACHE_SAMPLER,
   QSVGADX_CACHE_CONTEXT,
   QSVGADX_CACHE_SHADER,
   QSVGADX_CACHE_STREAM_OUT,
   QSVGADX_CACHE_QUERY,
   QSVGADX_NUM_CACHES
} QSVGADXCacheId;

/* One cache's parameters. */
typedef struct QSVGADXCacheDesc {
   const char *name;     /* the table's diagnostic name */
   uint32 recordBytes;   /* size of the object record */
   uint32 pool;
   uint32 capacity;
   uint32 softLimit;
} QSVGADXCacheDesc;

#define QSVGADX_NUM_SHADER_TYPES     7u          /* types 1..6, index 0 unused */
#define QSVGADX_MAX_SHADERS_PER_TYPE 12288u
#define QSVGADX_MAX_SHADER_BYTES     16777216

typedef struct QSVGADXState {
   SVGAObjectCache caches[QSVGADX_NUM_CACHES];
   uint32 shaderCountByType[QSVGADX_NUM_SHADER_TYPES];
   int32 shaderBytes;
   uint32 dxContextsLoaded;
   struct QSVGADXContext *current;   /* the replay's current DX context */
   uint8 commandLoad;
   uint8 bulkUnload;
   uint8 initialised;
} QSVGADXState;

/* The row of a cache. */
const QSVGADXCacheDesc *QSVGADX_GetCacheDesc(QSVGADXCacheId id);

/* Creates the thirteen caches (replay set-up). */
void QSVGADX_Init(void);
/* Destroys them (replay teardown); every DX shader must have been destroyed. */
void QSVGADX_Exit(void);
Bool QSVGADX_IsInitialized(void);
const QSVGADXState *QSVGADX_GetState(void);

/* A cache of the DX module, for the object operations of the module. */
SVGAObjectCache *QSVGADX_GetCache(QSVGADXCacheId id);

/* The render-side change flags. */
void QSVGADX_SetCommandLoad(Bool on);
void QSVGADX_SetBulkUnload(Bool on);
Bool QSVGADX_IsBulkUnload(void);
/* commandLoad or bulkUnload is set. */
Bool QSVGADX_IsLoadAllowed(void);

/*
 * Allows the render side of DX objects to change for its scope: sets
 * commandLoad unless a load is allowed already (a bulk operation or an
 * enclosing scope), and clears it again at the end.
 */
class QSVGADXLoadScope {
public:
   QSVGADXLoadScope() : set_(!QSVGADX_IsLoadAllowed())
   {
      if (set_) {
         QSVGADX_SetCommandLoad(TRUE);
      }
   }
   ~QSVGADXLoadScope()
   {
      if (set_) {
         QSVGADX_SetCommandLoad(FALSE);
      }
   }
   QSVGADXLoadScope(const QSVGADXLoadScope &) = delete;
   QSVGADXLoadScope &operator=(const QSVGADXLoadScope &) = delete;

private:
   bool set_;
};

/*
 * DX shader bookkeeping of a Define (bytes > 0) or Destroy (bytes < 0) of a
 * shader of type 1..6: at most 12,288 per type and 16 MiB of bytecode.
 */
void QSVGADX_AccountShader(uint32 type, int32 bytes);

/* Rebuilds one cache when its used buckets have reached its soft limit. */
void QSVGADX_RehashCacheIfNeeded(QSVGADXCacheId id);

/*
 * Clears valid bits of the current DX context, so that its bindings are
 * checked again before its next draw; nothing while no context is current.
 */
void QSVGADX_ClearCurContextValidBits(uint32 bits);

/* The device model's DX (with DXCONTEXT) and SM5 use-caps. */
Bool QSVGADX_HasDXContextCap(void);
Bool QSVGADX_HasSM5Cap(void);
/* One DX context more (+1) or fewer (-1) has a render side. */
void QSVGADX_NoteContextLoaded(int32 change);

/*
 * The surface sid was destroyed: every view on it becomes orphaned. A view
 * keeps its sid, so a later surface with the same sid must never be reached
 * through it: binding or loading an orphaned view is a guest error, its
 * destroy still succeeds.
 */
void QSVGADX_OrphanViewsOfSurface(uint32 sid);
