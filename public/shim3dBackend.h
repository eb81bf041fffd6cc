/*
 * shim3dBackend.h --
 *
 *    The table through which the shim host operations reach the renderer
 *    backend that executes them: 47 slots in a fixed order, handed to the
 *    shim once at start. The shim copies the table and calls it on the
 *    thread that holds glLock.
 *
 *    Most slots receive the shim's context id, its per-context state and
 *    its change record first; the context-free slots are the registration
 *    slots, StretchBlt, ColorFill, GetCaps and DXTransferFromBuffer.
 */
#pragma once

#include "base/rect.h"
#include "base/vm_basic_types.h"
#include "public/shim3dTypes.h"
#include "public/svga3d_geometry.h"
#include "public/svga3d_surface.h"

#include <cstddef>

/* The shim's own records; only the shim and the backend's draw path read them. */
struct Shim3DContext;
/* A forward declaration is enough because the slots take this record by pointer; a slot passing it
   by value would need the full definition from shim3dContext.h. The pointer is not const, so the
   backend can clear the marks in the shim's own record once it has rebuilt what they name. */
struct Shim3DDirtyState;
struct Shim3DViewDesc;
struct Shim3DSamplerDesc;
struct Shim3DShaderSpirv;
/* Passed as const to DXDefineStreamOutput. Its entries member is a pointer with numEntries beside
   it, so the description does not contain the entry array; that array must stay valid at least for
   the duration of the call. */
struct Shim3DStreamOutputDesc;
struct ZNGISignature;


/* Backend objects the shim holds by pointer. */
struct VKRResourceView;
/* Made by DXDefineSamplerState and given back through DXDestroySamplerState. Shim3DContext keeps
   these pointers in samplers, 16 per stage. */
struct VKRSampler;
/* Made by DXDefineStreamOutput and given back through DXDestroyStreamOutput. A context binds one
   at a time, in streamOutput, while the target buffers are bound separately as surface ids in
   soTargets. */
struct VKRTransformFeedback;
/* One object covers all the targets, since DefineBlendState takes the per-target data and
   numTargets together. The blend factor and sample mask are not among its arguments; they sit in
   Shim3DRenderState, so changing them needs no new object. */
struct VKRBlendState;

/* Objects are named in two ways. Surfaces and shaders go by ids that the caller passes to the
   define slot and repeats in later calls, whereas DefineContext returns the id it made. Views,
   samplers, stream outputs and blend states come back as pointers, which go to the matching
   destroy slot. DestroyShader receives just the id, so it is not told whether DefineShader or
   DefineShaderSPIRV made the shader. The number before each member is its index and must be kept
   in step with the order; unused9 holds its place so that DXGenMips stays at 10. */
struct Shim3DBackendOps {
   /* 0 */ uint32 (*DefineContext)(Bool dx);
   /* 1 */ void (*DestroyContext)(uint32 cid);
   /* 2 */ uint32 (*GetSurfaceKind)(uint32 sid);
   /* 3 */ void (*DXPredCopyRegion)(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                    const SVGA3dSurfaceImageId *src,
                                    const SVGA3dSurfaceImageId *dst, const SVGA3dVolumeCopyBox *box,
                                    Bool sameSubresource);
   /* 4 */ void (*DXPredCopy)(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                              uint32 srcSid, uint32 dstSid);
   /* 5 */ void (*DXPredConvertRegion)(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                       const SVGA3dSurfaceImageId *src,
                                       const SVGA3dSurfaceImageId *dst,
                                       const SVGA3dVolumeBox *srcBox,
                                       const SVGA3dVolumeBox *dstBox);
   /* 6 */ void (*DXPredConvert)(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                 uint32 srcSid, uint32 dstSid);
   /* 7 */ void (*DXPredResolveCopy)(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                     const SVGA3dSurfaceImageId *src,
                                     const SVGA3dSurfaceImageId *dst, uint32 resolveFormat);
   /* 8 */ void (*StretchBlt)(const SVGA3dSurfaceImageId *src, const SVGA3dSurfaceImageId *dst,
                              const SVGA3dVolumeBox *srcBox, const SVGA3dVolumeBox *dstBox,
                              uint32 mode);
   /* 9 */ void (*unused9)(void);
   /* 10 */ void (*DXGenMips)(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                              VKRResourceView *view, uint32 filter);
   /* 11 */ void (*DestroyShader)(uint32 shaderId);
   /* 12 */ void (*Clear)(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty, uint32 flags,
                          const float *color, uint32 stencil, uint32 numRects, const Rect *rects,
                          float depth);
   /* 13 */ void (*DXClearRenderTargetView)(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                            VKRResourceView *view, const float *color);
   /* 14 */ void (*DXClearRenderTargetViewBox)(uint32 cid, Shim3DContext *ctx,
                                               Shim3DDirtyState *dirty, VKRResourceView *view,
                                               const SVGA3dVolumeBox *box, const float *color);
   /* 15 */ void (*DXClearDepthStencilView)(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                            VKRResourceView *view, uint16 flags, uint16 stencil,
                                            float depth);
   /* 16 */ void (*DXClearUAViewUint)(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                      VKRResourceView *view, const uint32 *value);
   /* 17 */ void (*DXClearUAViewFloat)(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                       VKRResourceView *view, const float *value);
   /* 18 */ void (*DXClearUAViewBox)(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                     VKRResourceView *view, const SVGA3dVolumeBox *box,
                                     const uint32 *value);
   /* 19 */ void (*DefineShader)(uint32 stage, uint32 shaderId, const uint32 *program,
                                const ZNGISignature *signature);
   /* 20 */ void (*DefineShaderSPIRV)(uint32 stage, uint32 shaderId,
                                     const Shim3DShaderSpirv *desc, void *extra);
   /* 21 */ VKRSampler *(*DXDefineSamplerState)(const Shim3DSamplerDesc *desc);
   /* 22 */ void (*DXDestroySamplerState)(VKRSampler *sampler);
   /* 23 */ void (*ColorFill)(VKRResourceView *view, uint32 argb, uint16 logicKind, uint16 rop3,
                             const Rect *rect);
   /* 24 */ void (*GetCaps)(Shim3DCaps *caps);
   /* 25 */ void (*DXDraw)(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                           uint32 vertexCount, uint32 startVertex);
   /* 26 */ void (*DXDrawIndexed)(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                  uint32 indexCount, uint32 startIndex, int32 baseVertex);
   /* 27 */ void (*DXDrawInstanced)(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                    uint32 vertexCountPerInstance, uint32 instanceCount,
                                    uint32 startVertex, uint32 startInstance);
   /* 28 */ void (*DXDrawInstancedIndirect)(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                            uint32 argsSid, uint32 byteOffset);
   /* 29 */ void (*DXDrawIndexedInstanced)(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                           uint32 indexCountPerInstance, uint32 instanceCount,
                                           uint32 startIndex, int32 baseVertex,
                                           uint32 startInstance);
   /* 30 */ void (*DXDrawIndexedInstancedIndirect)(uint32 cid, Shim3DContext *ctx,
                                                   Shim3DDirtyState *dirty, uint32 argsSid,
                                                   uint32 byteOffset);
   /* 31 */ void (*DXDrawAuto)(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty);
   /* 32 */ void (*DXDispatch)(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty, uint32 x,
                               uint32 y, uint32 z);
   /* 33 */ void (*DXDispatchIndirect)(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                       uint32 argsSid, uint32 byteOffset);
   /* 34 */ void (*DefineSurface)(uint32 sid, uint32 format, uint32 dimension, uint32 memoryMode,
                                 uint32 bindFlags, uint32 miscFlags, uint32 numMips,
                                 uint32 samples, uint32 multisamplePattern, uint32 ignored,
                                 uint32 width, uint32 height, uint32 depth, uint32 arraySize,
                                 uint32 bufferStride);
   /* 35 */ void (*DestroySurface)(uint32 sid);
   /* 36 */ VKRResourceView *(*DefineView)(const Shim3DViewDesc *desc, uint32 sid);
   /* 37 */ void (*DestroyView)(VKRResourceView *view);
   /* 38 */ void (*DXSetStructureCount)(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                        VKRResourceView *view, uint32 count);
   /* 39 */ void (*DXCopyStructureCount)(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                         VKRResourceView *view, uint32 dstSid, uint32 dstOffset);
   /* 40 */ uint32 (*DXReadbackStructureCount)(uint32 cid, Shim3DContext *ctx,
                                               Shim3DDirtyState *dirty, VKRResourceView *view);
   /* 41 */ VKRTransformFeedback *(*DXDefineStreamOutput)(const Shim3DStreamOutputDesc *desc);
   /* 42 */ void (*DXDestroyStreamOutput)(VKRTransformFeedback *streamOutput);
   /* 43 */ void (*DXTransferFromBuffer)(uint32 srcSid, uint32 srcOffset, uint32 srcRowPitch,
                                        uint32 srcSlicePitch, const SVGA3dSurfaceImageId *dst,
                                        const SVGA3dVolumeBox *dstBox);
   /* 44 */ void (*DXPredTransferFromBuffer)(uint32 cid, Shim3DContext *ctx,
                                             Shim3DDirtyState *dirty, uint32 srcSid,
                                             uint32 srcOffset, uint32 srcRowPitch,
                                             uint32 srcSlicePitch, const SVGA3dSurfaceImageId *dst,
                                             const SVGA3dVolumeBox *dstBox);
   /* 45 */ VKRBlendState *(*DefineBlendState)(Bool alphaToCoverage, uint32 ignored,
                                              const uint8 *perTarget, uint32 numTargets);
   /* 46 */ void (*DestroyBlendState)(VKRBlendState *blend);
};

/* Turns a member's byte offset into its slot index. The division is exact because every member is
   a function pointer of the same size: with 8-byte pointers GetCaps lies at byte 192, and 192 / 8
   = 24. The argument must be a member name, as it goes straight into offsetof. */
#define SHIM3D_BACKEND_SLOT(field) (offsetof(Shim3DBackendOps, field) / sizeof(void (*)(void)))
/* With 8-byte pointers this is 47 * 8 = 376 bytes. It catches an added or dropped slot, but a
   reordering leaves the size unchanged, so the checks below pin chosen indices as well. Swapping
   two slots that lie between pinned ones, such as DXPredCopy (4) and DXPredConvert (6), which have
   the same signature, passes every check here; that order has to be kept by hand. */
static_assert(sizeof(Shim3DBackendOps) == 47 * sizeof(void (*)(void)), "47 slots");
/* Fails if a slot is inserted or removed among 0 to 7, even when an opposite change further down
   keeps the total at 47. */
static_assert(SHIM3D_BACKEND_SLOT(StretchBlt) == 8);
/* With StretchBlt pinned at 8, this leaves room for exactly one slot between them, so unused9
   cannot be deleted as dead. */
static_assert(SHIM3D_BACKEND_SLOT(DXGenMips) == 10);
/* Covers the clear, shader, sampler and ColorFill slots, 11 to 23: a net gain or loss among them
   moves GetCaps. */
static_assert(SHIM3D_BACKEND_SLOT(GetCaps) == 24);
/* Directly follows GetCaps, so nothing can be put between the two; the draw and dispatch slots
   start here. */
static_assert(SHIM3D_BACKEND_SLOT(DXDraw) == 25);
/* Closes the run that starts at DXDraw, with seven slots, 26 to 32, in between. */
static_assert(SHIM3D_BACKEND_SLOT(DXDispatchIndirect) == 33);
/* Adjacent to DXDispatchIndirect, so a new draw or dispatch slot cannot be appended to that run
   without failing here. */
static_assert(SHIM3D_BACKEND_SLOT(DefineSurface) == 34);
/* Holds the six surface, view and structure-count slots, 35 to 40, in number. */
static_assert(SHIM3D_BACKEND_SLOT(DXDefineStreamOutput) == 41);
/* Leaves three slots after DXDefineStreamOutput: its destroy slot and the two buffer transfers. */
static_assert(SHIM3D_BACKEND_SLOT(DefineBlendState) == 45);
/* Index 46 is the last of 47, so together with the size check this shows that no slot follows it.
   A new slot at the end changes the size check and the total, but none of the indices pinned here. */
static_assert(SHIM3D_BACKEND_SLOT(DestroyBlendState) == 46);
