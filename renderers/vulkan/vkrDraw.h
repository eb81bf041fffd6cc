/*
 * The draw and dispatch slots of the shim-backend table. Each entry gets
 * the shim's context id, its per-context state and its change record,
 * hands the changed parts to the command encoder and records one draw or
 * dispatch into the current command buffer. Nothing is submitted here; a
 * draw that must not run is simply not recorded.
 *
 * The derived state kept between draws (the viewport count, the topology,
 * the colour-output mask and the rasterization flags) lives in the device's
 * draw record, which only this file writes, so a new device starts from
 * nothing.
 *
 * svga thread under glLock.
 */
#pragma once

#include "base/rect.h"
#include "base/vm_basic_types.h"
#include "renderers/vulkan/vkrVulkan.h"

struct Shim3DContext;
struct Shim3DDirtyState;
struct VKRCommandEncoder;
struct VKRDevice;
struct VKRResourceView;
struct VKRShader;
struct VKRShaderVariant;
struct VKRStageShader;
struct ZNGIVertexElement;
struct ZNGIVertexLayout;

void VKRDraw_DXDraw(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty, uint32 vertexCount,
                    uint32 startVertex);
void VKRDraw_DXDrawIndexed(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                           uint32 indexCount, uint32 startIndex, int32 baseVertex);
void VKRDraw_DXDrawInstanced(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                             uint32 vertexCountPerInstance, uint32 instanceCount,
                             uint32 startVertex, uint32 startInstance);
void VKRDraw_DXDrawInstancedIndirect(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                     uint32 argsSid, uint32 byteOffset);
void VKRDraw_DXDrawIndexedInstanced(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                    uint32 indexCountPerInstance, uint32 instanceCount,
                                    uint32 startIndex, int32 baseVertex, uint32 startInstance);
void VKRDraw_DXDrawIndexedInstancedIndirect(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                            uint32 argsSid, uint32 byteOffset);
void VKRDraw_DXDrawAuto(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty);
void VKRDraw_DXDispatch(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty, uint32 x, uint32 y,
                        uint32 z);
void VKRDraw_DXDispatchIndirect(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                uint32 argsSid, uint32 byteOffset);

/* The draw path's state of a new device: nothing drawn yet, one viewport. */
void VKRDraw_InitDeviceState(VKRDevice *dev);

/*
 * Turns the changed state of `ctx` into encoder state; FALSE when the draw
 * must not be recorded (a bound shader could not be made into a module).
 */
Bool VKRDraw_PrepareDrawState(VKRDevice *dev, uint32 cid, Shim3DContext *ctx,
                              Shim3DDirtyState *dirty);
/* The same for a dispatch; FALSE without compute shader. */
Bool VKRDraw_PrepareDispatchState(VKRDevice *dev, uint32 cid, Shim3DContext *ctx,
                                  Shim3DDirtyState *dirty);

/*
 * The pixel rectangle of a viewport clamped into the device's viewport
 * bounds (right and bottom are origin plus size, truncated).
 */
Rect VKRDraw_ViewportScissorRect(const VKRDevice *dev, float x, float y, float width,
                                 float height);

/*
 * Shader stages of the draw path (vkrDrawShaders.cpp): builds the keys of
 * the bound graphics stages, finds or makes their variants and binds them.
 * FALSE when a stage has no module (its translation failed).
 */
Bool VKRCommandEncoder_SetShaders(VKRDevice *dev, Shim3DContext *ctx, Bool discard);
/* The compute stage; FALSE without compute shader or module. */
Bool VKRCommandEncoder_SetDispatchShader(VKRDevice *dev, Shim3DContext *ctx);
/*
 * The guest constant buffers of the stages in `stageMask` whose slots
 * changed (`all`: every slot) and their per-draw constants: the
 * extra-constants block of each bound variant, filled and pushed or
 * uploaded into an internal constant buffer.
 */
void VKRCommandEncoder_SetShimConstants(VKRCommandEncoder *enc, Shim3DContext *ctx,
                                        Shim3DDirtyState *dirty, uint32 stageMask, Bool all);
/*
 * Merges the encoder's pending change bits into the shim's change record
 * (VKR_CHANGE_ALL: everything); a switch between draws and dispatches marks
 * the resources of every stage.
 */
void VKRCommandEncoder_MergePendingChanges(VKRCommandEncoder *enc, Shim3DDirtyState *dirty,
                                           Bool draw);
/* The encoder's record of a variant (made once, freed with the variant). */
const VKRStageShader *VKRDraw_StageShader(VKRDevice *dev, VKRShaderVariant *variant);
/*
 * Whether a stage's slot reads opaque black, (0, 0, 0, 1): a slot of a
 * legacy context without a texture that the program declares as a 2D,
 * 3D or cube texture.
 */
Bool VKRDraw_UnboundReadsBlack(const Shim3DContext *ctx, uint32 stage, const VKRShader *sh,
                               uint32 slot);
/*
 * The Vulkan format an element of a layout is fetched in, and whether its
 * channels lack an alpha of their own (*x8). A guest element layout hands
 * integer formats to the shader as integers; the legacy declarations read
 * them as floats, through scaled formats, or as integers converted by the
 * shader where the device has no scaled vertex formats.
 */
VkFormat VKRDraw_VertexFormat(const VKRDevice *dev, const ZNGIVertexLayout *layout,
                              const ZNGIVertexElement &e, Bool *x8);
/* Forgets the bound variants of a shader that is being destroyed. */
void VKRDraw_ForgetShader(VKRDevice *dev, const VKRShader *shader);
