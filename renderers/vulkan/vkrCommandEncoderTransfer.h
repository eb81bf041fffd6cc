/*
 * The command encoder's surface half: the usage rule that records every
 * barrier of a surface, transfers between staging memory and surfaces,
 * CPU readbacks, fills and clears, and the destruction of surfaces the GPU
 * may still use. Every transfer ends the render pass, sets the usages of
 * its source and destination (which records the barriers), records the
 * copy and ties its staging memory to the current command buffer.
 *
 * svga thread under glLock.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/svga3d_geometry.h"
#include "renderers/vulkan/vkrStage.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRCommandEncoder;
struct VKRCommandBuffer;
struct VKRSurface;
struct VKRResourceView;
struct VKRSampler;

/* Staging bytes in one buffer that make the encoder submit (three times them reach 32 MiB). */
#define VKR_STAGING_FLUSH_BYTES (32u * 1024 * 1024)

/* Creates and destroys the encoder's stage. */
void VKRCommandEncoder_InitStaging(VKRCommandEncoder *enc);
void VKRCommandEncoder_ExitStaging(VKRCommandEncoder *enc);
/* A new command buffer starts its count of staging bytes taken from zero. */
void VKRCommandEncoder_ResetStagingCount(VKRCommandEncoder *enc);
/* A retired buffer hands its ring position and number back to the stage. */
void VKRCommandEncoder_RetireStaging(VKRCommandEncoder *enc, VKRCommandBuffer *buf);

/*
 * The central barrier rule: stamps the surface with the current buffer's
 * number and records a barrier when `usage` differs from its current one
 * or writes. NULL does nothing.
 */
void VKRCommandEncoder_UseSurface(VKRCommandEncoder *enc, VKRSurface *surface, uint32 usage);
/* Ends the render pass; source in transfer-source, destination in transfer-destination usage. */
VkCommandBuffer VKRCommandEncoder_GetTransferCommandBuffer(VKRCommandEncoder *enc,
                                                           VKRSurface *src, VKRSurface *dst);

/* Staging memory; escalates from retiring to flush-and-wait, then panics. */
void VKRCommandEncoder_AllocStaging(VKRCommandEncoder *enc, uint32 alignment, uint32 size,
                                    VKRStagingAllocation *alloc);
/* One try at staging memory, neither retiring nor waiting: FALSE when the stage is full. */
Bool VKRCommandEncoder_TryAllocStaging(VKRCommandEncoder *enc, uint32 alignment, uint32 size,
                                       VKRStagingAllocation *alloc);
/* Ties an allocation to the current buffer and stamps the surface that uses it. */
void VKRCommandEncoder_UseStaging(VKRCommandEncoder *enc, const VKRStagingAllocation *alloc,
                                  VKRSurface *surface);
/* Makes the CPU's writes visible and ties the allocation to the current buffer (draw data). */
void VKRCommandEncoder_AttachStaging(VKRCommandEncoder *enc, const VKRStagingAllocation *alloc);
/* Hands back an allocation the CPU has finished reading (no GPU work of its own). */
void VKRCommandEncoder_ReleaseStaging(VKRCommandEncoder *enc, const VKRStagingAllocation *alloc);

void VKRCommandEncoder_CopyStagingToBuffer(VKRCommandEncoder *enc,
                                           const VKRStagingAllocation *alloc, VKRSurface *dst,
                                           uint32 dstOffset, uint32 size);
/*
 * rowLength and imageHeight in texels, as for a buffer-image copy; the
 * aspects moved (depth then stencil, the stencil bytes after width x
 * height x 4 bytes of depth).
 */
void VKRCommandEncoder_CopyStagingToImage(VKRCommandEncoder *enc,
                                          const VKRStagingAllocation *alloc, VKRSurface *dst,
                                          uint32 mip, uint32 layer, const SVGA3dVolumeBox *box,
                                          uint32 rowLength, uint32 imageHeight,
                                          VkImageAspectFlags aspect);
/*
 * CopyStagingToImage of an allocation the caller keeps: the copy is
 * submitted at once, the allocation is not tied to the buffer, and the
 * returned sequence number says when the device is done reading it. The
 * caller hands the allocation back (ReleaseStaging, or a last
 * CopyStagingToImage) after its last copy is recorded.
 */
uint64 VKRCommandEncoder_StartCopyToImage(VKRCommandEncoder *enc,
                                          const VKRStagingAllocation *alloc, VKRSurface *dst,
                                          uint32 mip, uint32 layer, const SVGA3dVolumeBox *box,
                                          uint32 rowLength, uint32 imageHeight,
                                          VkImageAspectFlags aspect);
/* Copies into the allocation, waits for it and makes it visible to the CPU. */
void VKRCommandEncoder_ReadbackBuffer(VKRCommandEncoder *enc, const VKRStagingAllocation *alloc,
                                      VKRSurface *src, uint32 offset, uint32 size);
/* The 4-byte transform-feedback counter of a stream-output buffer (waits with SoState). */
void VKRCommandEncoder_ReadbackSOCounter(VKRCommandEncoder *enc, const VKRStagingAllocation *alloc,
                                         VKRSurface *s);
void VKRCommandEncoder_ReadbackImage(VKRCommandEncoder *enc, const VKRStagingAllocation *alloc,
                                     VKRSurface *src, uint32 mip, uint32 layer,
                                     const SVGA3dVolumeBox *box, uint32 rowLength,
                                     uint32 imageHeight, VkImageAspectFlags aspect);
/*
 * ReadbackImage in two halves, so the CPU can use one readback while the
 * device makes the next: Start records the copy and submits it, returning
 * the submitted buffer's sequence number; Finish waits for that number
 * (MapSurfaceRead) and makes the allocation visible to the CPU.
 */
uint64 VKRCommandEncoder_StartReadbackImage(VKRCommandEncoder *enc,
                                            const VKRStagingAllocation *alloc, VKRSurface *src,
                                            uint32 mip, uint32 layer, const SVGA3dVolumeBox *box,
                                            uint32 rowLength, uint32 imageHeight,
                                            VkImageAspectFlags aspect);
void VKRCommandEncoder_FinishReadback(VKRCommandEncoder *enc, const VKRStagingAllocation *alloc,
                                      uint64 seq);

void VKRCommandEncoder_FillBuffer(VKRCommandEncoder *enc, VKRSurface *surface, uint32 offset,
                                  VkDeviceSize size, uint32 value);
void VKRCommandEncoder_ClearColorImage(VKRCommandEncoder *enc, VKRSurface *surface,
                                       const VkClearColorValue *color,
                                       const VkImageSubresourceRange *range);

/*
 * Destroys a surface once the GPU is done with it: deferred to the buffer
 * of its last use while the deferred bytes stay within
 * "qel.vk.gpuSurfaceMemOvercommitMB", else after waiting.
 */
void VKRCommandEncoder_DestroySurface(VKRCommandEncoder *enc, VKRSurface *surface);

/*
 * Destroys a view once the GPU is done with its surface: at once when the
 * surface's last use has completed, else when that use's buffer retires.
 * NULL does nothing.
 */
void VKRCommandEncoder_DestroyView(VKRCommandEncoder *enc, VKRResourceView *view);
/* Unbinds the sampler and destroys it when the current command buffer retires. */
void VKRCommandEncoder_DestroySampler(VKRCommandEncoder *enc, VKRSampler *sampler);

/*
 * Writes words[0..3] into elements [first, first + count) of a buffer UAV
 * through the meta fill pipeline and a texel-buffer view of `format` over
 * the buffer (made once per view; each such view holds one use of the
 * pipeline).
 */
void VKRCommandEncoder_MetaFillUAV(VKRCommandEncoder *enc, VKRResourceView *view, VkFormat format,
                                   const uint32 words[4], uint32 first, uint32 count);
/* Drops one use of the meta fill pipeline; the last one destroys it. */
void VKRCommandEncoder_ReleaseMeta(VKRCommandEncoder *enc);
/* The internal compute pipelines: none is made before its first use; teardown destroys them. */
void VKRCommandEncoder_InitMeta(VKRCommandEncoder *enc);
void VKRCommandEncoder_DestroyMeta(VKRCommandEncoder *enc);
/*
 * The 20-byte arguments of an indexed indirect draw at `offset` of `args`,
 * copied into the encoder's own arguments buffer and bounded there on the
 * GPU: arguments whose indices pass `indices` get an index count of 0.
 * Returns the buffer to draw from (at offset 0), or NULL when the clamp's
 * pipeline cannot be made; records outside a render pass, and the compute
 * state is bound again by the next dispatch.
 */
VKRSurface *VKRCommandEncoder_ClampIndexedArgs(VKRCommandEncoder *enc, VKRSurface *args,
                                               uint32 offset, uint32 indices);
