/*
 * The Vulkan renderer's render-ops table (renderer kind 8): power on and
 * off, caps from the device, capability answers, and fences through the
 * command encoder's sequence numbers. With "qel.vk.fenceNotify" on a
 * device that exports sync descriptors, a flush also signals one of 32
 * flush semaphores whose exported descriptor the qel thread's poll loop
 * watches; otherwise the render-ops layer polls.
 *
 * Every slot runs with glLock held (PowerOn and PowerOff on the qel
 * thread, the others on the svga thread).
 */
#pragma once

#include "public/qelRenderOps.h"

extern const QELRenderOpsTable VKRRenderOpsTable;

Bool VKRRenderOps_PowerOn(QELRenderOpsCaps *caps);
void VKRRenderOps_PowerOff(void);
Bool VKRRenderOps_GetQELCap(uint32 index);
void VKRRenderOps_DebugMarker(const char *text);
uint64 VKRRenderOps_InsertFenceAndFlush(void);
void VKRRenderOps_SyncToFence(uint64 fence);
Bool VKRRenderOps_HasFencePassed(uint64 fence);
void VKRRenderOps_InvalidateAsyncBuffer(uint32 bufferId);
/* An id without a surface does nothing. */
void VKRRenderOps_ZeroSurface(uint32 sid);
void VKRRenderOps_DebugFill(QELImage *image);
void VKRRenderOps_BasicBlt(const QELRenderOpsBasicBlt *blt, QELImage *src, QELImage *dst,
                           const Rect *srcRect, const Rect *dstRect, const Rect *clipRects,
                           uint32 numClipRects);
void VKRRenderOps_LogicOpsBitBlt(QELImage *src, QELImage *dst, uint32 rop, uint32 planeMask,
                                 const SVGA3dVolumeCopyBox *box);
void VKRRenderOps_LogicOpsAlphaBlend(QELImage *src, QELImage *dst, uint32 alpha, uint32 flags,
                                     const SVGA3dVolumeBox *srcBox,
                                     const SVGA3dVolumeBox *dstBox,
                                     const SVGA3dVolumeBox *clipBox);
void VKRRenderOps_SurfaceCopy(QELImage *src, QELImage *dst, const SVGA3dVolumeCopyBox *box);
void VKRRenderOps_MapSurfaceBox(QELRenderOpsMap *map);
void VKRRenderOps_UnmapSurfaceBox(QELRenderOpsMap *map);
/* Filter 1 point, 2 and 3 linear over every mip and layer; 0 and the others do nothing. */
void VKRRenderOps_GenerateMipmaps(uint32 sid, uint32 filter);
/* Stream-output offsets of a buffer; an id without a surface is ignored (reads 0). */
void VKRRenderOps_DXSOSetOffset(uint32 sid, uint32 offset);
uint32 VKRRenderOps_DXSOGetOffset(uint32 sid);
/* Values below 1/256 (and NaN) become 0; crossing zero marks the shim's state. */
void VKRRenderOps_DXSetMinLOD(uint32 sid, float minLOD);

/* Queries by renderer id (vkrRenderOpsQuery); an id without a query is an internal error. */
uint32 VKRRenderOps_DefineQuery(uint32 cid, uint32 type, uint32 flags, void *result);
void VKRRenderOps_BeginQuery(uint32 queryId);
void VKRRenderOps_EndQuery(uint32 queryId);
/* Waits for the query's work; fills the caller's 88 bytes. */
void VKRRenderOps_GetQueryResult(uint32 queryId, void *result);
void VKRRenderOps_DestroyQuery(uint32 queryId);

/* The caps record of a device as PowerOn fills it (zeroed first). */
struct VKRDevice;
void VKRRenderOps_FillCaps(const VKRDevice *dev, QELRenderOpsCaps *caps);

/* ------------------------------------------------------------------------
 * The shim-backend table (47 slots, glLock held).
 */
#include "public/shim3dBackend.h"

extern const Shim3DBackendOps VKRShimBackendOps;

/* A new context record; its id (below 512) comes from the renderer's allocator. */
uint32 VKRRenderOps_ShimDefineContext(Bool dx);
/* Frees the record and its id; the current context becomes none (-1). */
void VKRRenderOps_ShimDestroyContext(uint32 cid);
/* The surface's dimension: 0 buffer, 1, 2, 3 volume, 4 cube. */
uint32 VKRRenderOps_ShimGetSurfaceKind(uint32 sid);
void VKRRenderOps_ShimDefineSurface(uint32 sid, uint32 format, uint32 dimension,
                                    uint32 memoryMode, uint32 bindFlags, uint32 miscFlags,
                                    uint32 numMips, uint32 samples, uint32 multisamplePattern,
                                    uint32 ignored, uint32 width, uint32 height, uint32 depth,
                                    uint32 arraySize, uint32 bufferStride);
/* Destruction waits in the encoder until the GPU is done with the surface. */
void VKRRenderOps_ShimDestroySurface(uint32 sid);
/* Fills the option bytes the renderer decides; the others stay as they are. */
void VKRRenderOps_ShimGetCaps(Shim3DCaps *caps);
/* Attachment clears (vkrRenderOpsShimClear.cpp). */
void VKRRenderOps_ShimClear(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty, uint32 flags,
                            const float *color, uint32 stencil, uint32 numRects,
                            const Rect *rects, float depth);
void VKRRenderOps_ShimDXClearRenderTargetView(uint32 cid, Shim3DContext *ctx,
                                              Shim3DDirtyState *dirty, VKRResourceView *view,
                                              const float *color);
void VKRRenderOps_ShimDXClearRenderTargetViewBox(uint32 cid, Shim3DContext *ctx,
                                                 Shim3DDirtyState *dirty, VKRResourceView *view,
                                                 const SVGA3dVolumeBox *box, const float *color);
void VKRRenderOps_ShimDXClearDepthStencilView(uint32 cid, Shim3DContext *ctx,
                                              Shim3DDirtyState *dirty, VKRResourceView *view,
                                              uint16 flags, uint16 stencil, float depth);
/* The legacy clear of the context's bound targets (no predicate). */
/* Mips of a shader-resource view from its first one, linear (the shim's only filter). */
void VKRRenderOps_ShimDXGenMips(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                VKRResourceView *view, uint32 filter);
void VKRDraw_Clear(VKRDevice *dev, Shim3DContext *ctx, uint32 flags, const float *color,
                   uint32 stencil, uint32 numRects, const Rect *rects, float depth);
/*
 * A fill of one rectangle (edges) of a render-target view with an ARGB
 * colour: an attachment clear for the copy kind, else the quad blitter's
 * logic-op fill.
 */
void VKRDraw_ColorFill(VKRDevice *dev, VKRResourceView *view, uint32 color, uint16 logicKind,
                       uint16 rop3, const Rect *rect);
void VKRRenderOps_ShimColorFill(VKRResourceView *view, uint32 color, uint16 logicKind,
                                uint16 rop3, const Rect *rect);
/* A view of the surface `sid` after the shim's checks of the description (vkrRenderOpsShimRes). */
VKRResourceView *VKRRenderOps_ShimDefineView(const Shim3DViewDesc *desc, uint32 sid);
/* Unbinds the view and destroys it once the GPU is done with its surface. */
void VKRRenderOps_ShimDestroyView(VKRResourceView *view);
VKRSampler *VKRRenderOps_ShimDXDefineSamplerState(const Shim3DSamplerDesc *desc);
/* Unbinds the sampler and destroys it once the GPU is done with it. */
void VKRRenderOps_ShimDXDestroySamplerState(VKRSampler *sampler);
