/*
 * Vulkan surfaces: the renderer's object behind every render-side surface
 * (a VkBuffer for buffers, a VkImage for textures, or a host-visible
 * buffer with a linear layout of its own for readback textures, the
 * "staging textures"), their memory and external handles, the usage
 * transition every other module calls before touching a surface, CPU maps
 * with their uploads and downloads, and GPU copies, blits and resolves.
 *
 * svga thread under glLock (device start and stop: the qel thread); no
 * lock of its own. The once-per-format warning set is process-global.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/qelRenderOps.h"
#include "public/svga3d_surface.h"
#include "renderers/vulkan/vkrMemory.h"
#include "renderers/vulkan/vkrStage.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRDevice;
struct VKRCommandEncoder;

/* kindFlags of VKRSurface. */
enum : uint8 {
   VKR_SURFACE_BUFFER = 0x1,
   VKR_SURFACE_COMPRESSED = 0x2,
   VKR_SURFACE_STAGING = 0x4,
   VKR_SURFACE_PLACEHOLDER = 0x8,
   VKR_SURFACE_DEPTH = 0x10,
   VKR_SURFACE_MUTABLE = 0x20,
};

/* memoryMode values of the surface description's usage word. */
enum {
   VKR_MEMORY_UPLOAD = 2,
   VKR_MEMORY_READBACK = 4,
};

/* The external-memory request of a new surface: kind 1 exports, kind 0 with a handle imports. */
struct VKRExternalMemoryInfo {
   uint64 handle; /* file descriptor in the low 32 bits */
   uint64 kind;
};

struct VKRSurface {
   uint32 sid; /* all-ones for internal surfaces */
   SVGA3dExtent size;
   uint32 format;
   uint32 dataFormat;
   uint32 dimension;
   uint32 memoryMode;
   uint16 bindFlags;
   uint16 miscFlags;
   uint8 numMips;
   uint16 arraySize;
   uint16 bufferStride;
   uint8 centrePattern;
   uint8 samples;
   uint8 bytesPerBlock;
   uint8 kindFlags;
   uint8 aspect;
   uint8 tiling;
   uint64 lastUseSeq;
   VkBuffer buffer;
   VkImage image;
   uint32 imageUsage;
   uint32 imageType;
   VKRMemoryAllocation memory;
   uint8 *mappedData;
   uint32 memoryProperties;
   uint32 currentUsage; /* VKRSurfaceUsage */
   uint32 vkFormat;
   uint32 swizzle;
   uint64 externalHandle;
   uint8 externalExported; /* the descriptor came from an export and is ours to close */
   uint8 sharedPending;
   uint32 viewCount;
   VkBuffer counterBuffer;
   VKRMemoryAllocation counterMemory;
   uint64 contentGeneration;
   float minLOD;
   uint32 soOffset;       /* bytes of stream output the CPU knows of (set by the guest) */
   uint8 soCounterValid;  /* the counter buffer holds the byte count written on the GPU */
   uint32 mapCount; /* open CPU maps */
   /*
    * A host copy of a buffer bound only as a constant buffer (see
    * vkrHostCopy.h), or NULL; bytes [hostCopyStart, hostCopyEnd) are newer
    * than the buffer's own.
    */
   uint8 *hostCopy;
   uint32 hostCopyStart;
   uint32 hostCopyEnd;
};

static inline bool
VKRSurface_IsBuffer(const VKRSurface *s)
{
   return (s->kindFlags & VKR_SURFACE_BUFFER) != 0;
}

static inline bool
VKRSurface_IsStaging(const VKRSurface *s)
{
   return (s->kindFlags & VKR_SURFACE_STAGING) != 0;
}

/* The image layer of a face; volumes have one layer and address depth by z. */
static inline uint32
VKRSurface_LayerOf(const VKRSurface *s, uint32 face)
{
   return s->imageType == VK_IMAGE_TYPE_3D ? 0 : face;
}

/* ------------------------------------------------------------------------
 * Creation and destruction
 */

/*
 * A new surface from the fields of a surface description (the ignored
 * word is the description's quality level). Every Vulkan failure on this
 * path ends the process after its message.
 */
/*
 * Whether VKRSurface_Create can make the surface of a description: a
 * buffer or a readback texture kept in a buffer always; an image when a
 * format of the surface's fallbacks serves its use and the device takes
 * the very image the creation would ask for (its format, type, tiling,
 * usage and flags, within the extent, mips, layers and samples the device
 * reports for them). The vertex-buffer bind asks for the format as a
 * vertex attribute of a guest element layout instead.
 */
Bool VKRSurface_IsSupported(const VKRDevice *dev, const QELRenderOpsSurfaceDesc *desc);
VKRSurface *VKRSurface_Create(VKRDevice *dev, uint32 sid, uint32 format, uint32 dimension,
                              uint32 memoryMode, uint32 bindFlags, uint32 miscFlags,
                              uint32 numMips, uint32 samples, uint32 multisamplePattern,
                              uint32 ignored, uint32 width, uint32 height, uint32 depth,
                              uint32 arraySize, uint32 bufferStride,
                              VKRExternalMemoryInfo *external);
/* The surface's last use must have completed and no view may be left. */
void VKRSurface_Destroy(VKRDevice *dev, VKRSurface *surface);

void VKRSurface_CreateImage(VKRDevice *dev, VkFormat format, VkImageType type,
                            VkImageCreateFlags flags, VkExtent3D extent, uint32 mipLevels,
                            uint32 arrayLayers, VkImageTiling tiling, VkImageUsageFlags usage,
                            VkSampleCountFlagBits samples, VKRExternalMemoryInfo *external,
                            const VkImageFormatListCreateInfo *formatList,
                            VkMemoryPropertyFlags *memoryProperties, VkImage *image,
                            VKRMemoryAllocation *allocation);
void VKRSurface_DestroyImage(VKRDevice *dev, VkImage image, VKRMemoryAllocation *allocation);
void VKRSurface_CreateBuffer(VKRDevice *dev, uint64 size, VkBufferUsageFlags usage,
                             VkMemoryPropertyFlags *memoryProperties, VkBuffer *buffer,
                             VKRMemoryAllocation *allocation);
/* The same, preferring host memory. */
void VKRSurface_CreateHostBuffer(VKRDevice *dev, uint64 size, VkBufferUsageFlags usage,
                                 VkMemoryPropertyFlags *memoryProperties, VkBuffer *buffer,
                                 VKRMemoryAllocation *allocation);
void VKRSurface_DestroyBuffer(VKRDevice *dev, VkBuffer buffer, VKRMemoryAllocation *allocation);

/* Each dimension shifted right by mip, at least 1. */
SVGA3dExtent VKRSurface_GetMipExtent(const SVGA3dExtent *extent, uint32 mip);
/*
 * The byte offset of texel `origin` in `layer` of `mip` of a staging
 * texture (mip-major: all layers of mip 0, then of mip 1, ...); `image`
 * receives the format, mip extent and pitches.
 */
uint32 VKRSurface_GetStagingTextureLayout(const VKRSurface *surface, const SVGA3dExtent *origin,
                                          uint32 layer, uint32 mip, SVGA3dBltImage *image);
/* Whether uploads and downloads convert between the guest format and dataFormat. */
Bool VKRSurface_NeedsConversion(const VKRSurface *surface);
/* Image layers a face index counts: the array, faces included; a volume has one. */
uint32 VKRSurface_GetLayerCount(const VKRSurface *surface);
/* The layout of the image's current usage; GENERAL under "qel.vk.forceGeneralLayout". */
VkImageLayout VKRSurface_GetCurrentLayout(const VKRSurface *surface);

/* ------------------------------------------------------------------------
 * Usage
 */

/* Records the barrier from the current usage to `usage` (none for a read it is already in). */
void VKRSurface_TransitionUsage(VkCommandBuffer cmd, VKRSurface *surface, uint32 usage);

/* ------------------------------------------------------------------------
 * Maps, uploads and downloads
 */


Bool VKRSurface_CanMapDirectly(VKRCommandEncoder *enc, const VKRSurface *surface);
void VKRSurface_MapBox(VKRDevice *dev, VKRSurface *surface, const SVGA3dSurfaceImageId *image,
                       const SVGA3dVolumeBox *box, uint32 flags, QELRenderOpsMap *map);
void VKRSurface_MapMip(VKRDevice *dev, VKRSurface *surface, const SVGA3dSurfaceImageId *image,
                       uint32 flags, QELRenderOpsMap *map);
void VKRSurface_UnmapBox(VKRDevice *dev, VKRSurface *surface, QELRenderOpsMap *map);
void VKRSurface_Zero(VKRSurface *surface);
void VKRSurface_UploadSysMemToSurface(const SVGA3dBltImage *src,
                                      const SVGA3dSurfaceImageId *dst, uint32 flags,
                                      const SVGA3dVolumeCopyBox *box);
void VKRSurface_DownloadSurfaceToSysMem(const SVGA3dSurfaceImageId *src, SVGA3dBltImage *dst,
                                        const SVGA3dVolumeCopyBox *box);
/* Buffer contents into an image; a transfer the buffer cannot hold is skipped with a warning. */
void VKRSurface_DXTransferFromBuffer(uint32 srcSid, uint32 srcOffset, uint32 srcRowPitch,
                                     uint32 srcSlicePitch, const SVGA3dSurfaceImageId *dst,
                                     const SVGA3dVolumeBox *dstBox);
void VKRSurface_CopyImageToBuffer(const SVGA3dSurfaceImageId *src, const SVGA3dVolumeBox *box,
                                  VKRSurface *dst, uint32 dstOffset);
/*
 * Copies between a staging texture and a surface or another staging
 * texture (vkrSurfaceStaging.cpp): one box to another, from `layerCount`
 * layers on at the images' faces; returns the layers done (a pair that
 * cannot be copied is skipped with a warning and counts as done). Each box
 * is in texels of its own surface's format; a copy between a
 * block-compressed and an uncompressed format moves the blocks both boxes
 * hold.
 */
uint32 VKRSurface_CopyWithStagingTexture(VKRSurface *src, const SVGA3dSurfaceImageId *si,
                                         const SVGA3dVolumeBox *srcBox, VKRSurface *dst,
                                         const SVGA3dSurfaceImageId *di,
                                         const SVGA3dVolumeBox *dstBox, uint32 layerCount);
/* Every mip and layer of one surface into another, either a staging texture. */
void VKRSurface_CopyAllWithStagingTexture(VKRSurface *src, VKRSurface *dst);

/* ------------------------------------------------------------------------
 * Render-ops slots of surfaces
 */

void VKRSurface_DefineSurface(uint32 sid, QELRenderOpsSurfaceDesc *desc);
void VKRSurface_DestroySurface(uint32 sid);
void VKRSurface_InitSurfaceContent(uint32 sid);

/* ------------------------------------------------------------------------
 * Copies, stretch blits and resolves
 */

/* Method choices of GetFastPathMethod. */
enum {
   VKR_COPY_METHOD_COPY = 0,
   VKR_COPY_METHOD_BLIT = 1,
   VKR_COPY_METHOD_NONE = 4,
};

uint32 VKRSurface_GetFastPathMethod(uint32 srcFormat, uint32 dstFormat, Bool scaled,
                                    uint32 mode);
Bool VKRSurface_SwizzlesDiffer(const VKRSurface *src, const VKRSurface *dst);
Bool VKRSurface_CanConvertByCopy(uint32 format);
void VKRSurface_SurfaceCopy(const SVGA3dSurfaceImageId *src, const SVGA3dSurfaceImageId *dst,
                            const SVGA3dVolumeCopyBox *box, Bool allowConvert, Bool allowDraw);
void VKRSurface_IntraSurfaceCopy(const SVGA3dSurfaceImageId *image,
                                 const SVGA3dVolumeCopyBox *box);
void VKRSurface_DXCopyRegion(const SVGA3dSurfaceImageId *src, const SVGA3dSurfaceImageId *dst,
                             const SVGA3dVolumeCopyBox *box);
void VKRSurface_DXResolveCopy(const SVGA3dSurfaceImageId *src, const SVGA3dSurfaceImageId *dst,
                              uint32 resolveFormat);
/* Fills mips firstMip + 1 .. firstMip + mipCount - 1 from the one above (filter 0 nearest, 1 linear). */
void VKRSurface_GenMips(VKRSurface *surface, uint32 filter, uint32 firstLayer, uint32 layerCount,
                        uint32 firstMip, uint32 mipCount);
void VKRSurface_StretchBlt(const SVGA3dSurfaceImageId *src, const SVGA3dSurfaceImageId *dst,
                           const SVGA3dVolumeBox *srcBox, const SVGA3dVolumeBox *dstBox,
                           uint32 mode);

/*
 * Shim-backend slots: the same operations, done only when the context's
 * predicate passes. Conversions copy between formats of one texel block;
 * both formats must allow it (VKRSurface_CanConvertByCopy).
 */
struct Shim3DContext;
struct Shim3DDirtyState;
void VKRSurface_DXPredCopyRegion(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                 const SVGA3dSurfaceImageId *src, const SVGA3dSurfaceImageId *dst,
                                 const SVGA3dVolumeCopyBox *box, Bool sameSubresource);
void VKRSurface_DXPredCopy(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                           uint32 srcSid, uint32 dstSid);
void VKRSurface_DXPredConvertRegion(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                    const SVGA3dSurfaceImageId *src,
                                    const SVGA3dSurfaceImageId *dst,
                                    const SVGA3dVolumeBox *srcBox, const SVGA3dVolumeBox *dstBox);
void VKRSurface_DXPredConvert(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                              uint32 srcSid, uint32 dstSid);
void VKRSurface_DXPredResolveCopy(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                  const SVGA3dSurfaceImageId *src,
                                  const SVGA3dSurfaceImageId *dst, uint32 resolveFormat);
void VKRSurface_DXPredTransferFromBuffer(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                         uint32 srcSid, uint32 srcOffset, uint32 srcRowPitch,
                                         uint32 srcSlicePitch, const SVGA3dSurfaceImageId *dst,
                                         const SVGA3dVolumeBox *dstBox);
