/*
 * qsvgaDXView.h --
 *
 *    DX views: how one pipeline stage sees a surface, as a render target
 *    (RT), a depth-stencil target (DS), a shader resource (SR) or an
 *    unordered-access target (UA). Each view lives in the object cache of
 *    its kind under its guest id (below 0x10000, global to the device, one
 *    id space per kind); its render-side view is created through the
 *    render-ops table after its surface is loaded, and dropped when the
 *    surface loses its render side or the renderer must let go of
 *    everything.
 *
 *    Orphaned views. When its surface is destroyed a view keeps its record
 *    (so that the guest's own destroy still succeeds) but loses its render
 *    side and its sid, which becomes all-ones: a later surface with the
 *    same sid is never reached through it. Binding or loading an orphaned
 *    view is a guest error.
 *
 *    Load, Unload and Destroy need commandLoad or bulkUnload (qsvgaDX.h);
 *    the walks over the views of one surface set commandLoad themselves.
 *    UA views exist only with the UA-view use-cap and SM5.
 *
 *    Runs on the svga thread holding glLock.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstddef>

struct QSVGADXContext;
struct QSVGASurface;

/* Resource dimensions of a surface or view. */
enum {
   QSVGADX_DIM_BUFFER = 1,
   QSVGADX_DIM_TEXTURE1D = 2,
   QSVGADX_DIM_TEXTURE2D = 3,
   QSVGADX_DIM_TEXTURE3D = 4,
   QSVGADX_DIM_TEXTURECUBE = 5,
   QSVGADX_DIM_BUFFEREX = 6,   /* shader-resource views only, with SM5 */
};

/* Flags of a DS view. */
enum { QSVGADX_DSV_READONLY_DEPTH = 0x1, QSVGADX_DSV_READONLY_STENCIL = 0x2 };
/* Flags of an extended-buffer SR view and of a UA buffer view. */
enum { QSVGADX_VIEW_RAW = 0x1, QSVGADX_UAV_APPEND = 0x2, QSVGADX_UAV_COUNTER = 0x4 };

/*
 * Descriptions (the words after the dimension):
 *   RT  buffer {firstElement, numElements, pad}; 1D/2D {mipSlice,
 *       firstArraySlice, arraySize}; 3D {mipSlice, firstW, wSize}
 *   SR  buffer {firstElement, numElements, pad, pad}; extended buffer
 *       {firstElement, numElements, flags, pad}; textures {mostDetailedMip,
 *       firstArraySlice, mipLevels, arraySize}
 *   UA  buffer {firstElement, numElements, flags, pad}; 1D/2D {mipSlice,
 *       firstArraySlice, arraySize, pad}; 3D {mipSlice, firstW, wSize, pad}
 */

typedef struct QSVGADXRTViewDef {
   uint32 sid;
   uint32 format;
   uint32 resourceDimension;
   uint32 desc[3];
} QSVGADXRTViewDef;

typedef struct QSVGADXDSViewDef {
   uint32 sid;
   uint32 format;
   uint32 resourceDimension;
   uint32 mipSlice;
   uint32 firstArraySlice;
   uint32 arraySize;
   uint8 flags;
} QSVGADXDSViewDef;

typedef struct QSVGADXSRViewDef {
   uint32 sid;
   uint32 format;
   uint32 resourceDimension;
   uint32 desc[4];
} QSVGADXSRViewDef;

typedef struct QSVGADXUAViewDef {
   uint32 sid;
   uint32 format;
   uint32 resourceDimension;
   uint32 desc[4];
   uint32 pad;
   uint32 initialCount;
   uint32 reserved[7];
} QSVGADXUAViewDef;

/* The view records, the values of the four caches (zeroed at define). */
typedef struct QSVGADXRTView {
   uint32 viewId;
   uint32 renderId;            /* all-ones while not loaded */
   uint32 sid;                 /* all-ones once orphaned */
   uint32 format;
   uint32 resourceDimension;
   uint32 desc[3];
} QSVGADXRTView;

typedef struct QSVGADXDSView {
   uint32 viewId;
   uint32 renderId;
   uint32 sid;
   uint32 format;
   uint32 resourceDimension;
   uint32 mipSlice;
   uint32 firstArraySlice;
   uint32 arraySize;
   uint8 flags;
} QSVGADXDSView;

typedef struct QSVGADXSRView {
   uint32 viewId;
   uint32 renderId;
   uint32 sid;
   uint32 format;
   uint32 resourceDimension;
   uint32 desc[4];
} QSVGADXSRView;

typedef struct QSVGADXUAView {
   uint32 viewId;
   uint32 renderId;
   uint32 sid;
   uint32 format;
   uint32 resourceDimension;
   uint32 desc[4];
   uint32 pad;
   uint32 initialCount;
} QSVGADXUAView;

static_assert(sizeof(QSVGADXRTView) == 32);
static_assert(sizeof(QSVGADXDSView) == 36);
static_assert(offsetof(QSVGADXDSView, flags) == 32);
static_assert(sizeof(QSVGADXSRView) == 36);
static_assert(sizeof(QSVGADXUAView) == 44);
static_assert(offsetof(QSVGADXUAView, initialCount) == 40);

/* The dimension of a surface: buffer, 1D, 2D, 3D or cube. */
uint32 QSVGADXView_GetResourceDimension(const QSVGASurface *surface);
/* UA views are allowed: the UA-view use-cap and SM5. */
Bool QSVGADXView_UAViewsAllowed(void);
/* A UA buffer view with the append or counter flag. */
Bool QSVGADXView_UAHasCounter(const QSVGADXUAView *view);
/* The view lost its surface (see the file comment). */
#define QSVGADXVIEW_IS_ORPHANED(view) ((view)->sid == 0xFFFFFFFFu)

/*
 * Per kind (RT, DS, SR, UA):
 *   Validate    TRUE, or FALSE after a guest error; the view id and the
 *               definition come from the guest
 *   Define      the new record of a validated definition; the caller made
 *               sure the id is free and the cache has room (cid unused)
 *   Load        creates the render-side view, loading the surface first;
 *               FALSE after a guest error for an orphaned view
 *   Unload      destroys the render-side view; every DX context that
 *               binds the view loses the kind's valid bits
 *   Destroy     Unload, then remove the record
 *   UnloadAll   Unload of every view of the kind (bulk)
 *   LoadAll     Load of every view that is not orphaned (bulk)
 *   DestroyAll  Destroy of every view of the kind (teardown)
 *   Lookup      the record or NULL (any id; orphaned views included)
 *   Get         the record a context may bind or NULL: an orphaned view is
 *               reported as a guest error and not returned
 */
#define QSVGADXVIEW_KINDS(K)                                                   \
   K(RT, QSVGADXRTView, QSVGADXRTViewDef)                                      \
   K(DS, QSVGADXDSView, QSVGADXDSViewDef)                                      \
   K(SR, QSVGADXSRView, QSVGADXSRViewDef)                                      \
   K(UA, QSVGADXUAView, QSVGADXUAViewDef)

/* RT views */
Bool QSVGADXView_ValidateRTView(const QSVGADXRTViewDef *def, uint32 viewId);
QSVGADXRTView *QSVGADXView_DefineRTView(uint32 cid, uint32 viewId, const QSVGADXRTViewDef *def);
Bool QSVGADXView_LoadRTView(QSVGADXRTView *view);
void QSVGADXView_UnloadRTView(QSVGADXRTView *view);
void QSVGADXView_DestroyRTView(QSVGADXRTView *view);
void QSVGADXView_UnloadAllRTViews(void);
void QSVGADXView_LoadAllRTViews(void);
void QSVGADXView_DestroyAllRTViews(void);
QSVGADXRTView *QSVGADXView_LookupRTView(uint32 cid, uint32 viewId);
QSVGADXRTView *QSVGADXView_GetRTView(const QSVGADXContext *context, uint32 viewId);
/* DS views */
Bool QSVGADXView_ValidateDSView(const QSVGADXDSViewDef *def, uint32 viewId);
QSVGADXDSView *QSVGADXView_DefineDSView(uint32 cid, uint32 viewId, const QSVGADXDSViewDef *def);
Bool QSVGADXView_LoadDSView(QSVGADXDSView *view);
void QSVGADXView_UnloadDSView(QSVGADXDSView *view);
void QSVGADXView_DestroyDSView(QSVGADXDSView *view);
void QSVGADXView_UnloadAllDSViews(void);
void QSVGADXView_LoadAllDSViews(void);
void QSVGADXView_DestroyAllDSViews(void);
QSVGADXDSView *QSVGADXView_LookupDSView(uint32 cid, uint32 viewId);
QSVGADXDSView *QSVGADXView_GetDSView(const QSVGADXContext *context, uint32 viewId);
/* SR views */
Bool QSVGADXView_ValidateSRView(const QSVGADXSRViewDef *def, uint32 viewId);
QSVGADXSRView *QSVGADXView_DefineSRView(uint32 cid, uint32 viewId, const QSVGADXSRViewDef *def);
Bool QSVGADXView_LoadSRView(QSVGADXSRView *view);
void QSVGADXView_UnloadSRView(QSVGADXSRView *view);
void QSVGADXView_DestroySRView(QSVGADXSRView *view);
void QSVGADXView_UnloadAllSRViews(void);
void QSVGADXView_LoadAllSRViews(void);
void QSVGADXView_DestroyAllSRViews(void);
QSVGADXSRView *QSVGADXView_LookupSRView(uint32 cid, uint32 viewId);
QSVGADXSRView *QSVGADXView_GetSRView(const QSVGADXContext *context, uint32 viewId);
/* UA views */
Bool QSVGADXView_ValidateUAView(const QSVGADXUAViewDef *def, uint32 viewId);
QSVGADXUAView *QSVGADXView_DefineUAView(uint32 cid, uint32 viewId, const QSVGADXUAViewDef *def);
Bool QSVGADXView_LoadUAView(QSVGADXUAView *view);
void QSVGADXView_UnloadUAView(QSVGADXUAView *view);
void QSVGADXView_DestroyUAView(QSVGADXUAView *view);
void QSVGADXView_UnloadAllUAViews(void);
void QSVGADXView_LoadAllUAViews(void);
void QSVGADXView_DestroyAllUAViews(void);
QSVGADXUAView *QSVGADXView_LookupUAView(uint32 cid, uint32 viewId);
QSVGADXUAView *QSVGADXView_GetUAView(const QSVGADXContext *context, uint32 viewId);

/* The body of the shader-resource load; QSVGADXView_LoadSRView is its guarded entry. */
Bool QSVGADXView_DoLoadSRView(QSVGADXSRView *view);

/*
 * The walks over the views of one surface sid, for the surface module.
 * Unload: the surface loses its render side; the view slots of every DX
 * context that name a view on it lose their render-side ids, and every view
 * on it (RT, DS, SR and, when allowed, UA) is unloaded. Unbind: the surface
 * is destroyed; every view on it leaves every DX context's slots. The
 * orphaning that follows is QSVGADX_OrphanViewsOfSurface (qsvgaDX.h).
 */
void QSVGADXView_UnloadViewsOfSurface(uint32 sid);
void QSVGADXView_UnbindViewsOfSurface(uint32 sid);
