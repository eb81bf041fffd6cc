/*
 * Resource views: the renderer's object behind a guest shader-resource,
 * render-target, depth-stencil or unordered-access view. A VkImageView or
 * VkBufferView over a Vulkan surface, plus what the guest semantics need
 * on top of Vulkan: an image view of the other array-ness for UAV image
 * bindings, a hidden 4-byte counter buffer for append and counter UAVs,
 * and an emulation image for views Vulkan cannot express on video
 * formats and buffers. Also the LRU cache of single-subresource views the
 * renderer's own blits use, and the structure-count slots.
 *
 * The surface counts its live views; a surface is destroyed only after
 * its last view. Entered with glLock held (svga thread; the qel thread
 * when the renderer starts or stops).
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/shim3dTypes.h"
#include "renderers/vulkan/vkrMemory.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRDevice;
struct VKRSurface;
struct LRUCache;
struct Shim3DContext;
struct Shim3DDirtyState;

/* View kinds. */
enum : uint32 {
   VKR_VIEW_SRV = 0,
   VKR_VIEW_RTV = 1,
   VKR_VIEW_DSV = 2,
   VKR_VIEW_UAV = 3,
};

/* View dimensions (5, the raw buffer, is stored as 0). */
enum : uint32 {
   VKR_VIEW_DIM_BUFFER = 0,
   VKR_VIEW_DIM_1D = 1,
   VKR_VIEW_DIM_2D = 2,
   VKR_VIEW_DIM_3D = 3,
   VKR_VIEW_DIM_CUBE = 4,
   VKR_VIEW_DIM_RAW_BUFFER = 5,
};

/* Flags of the view description. */
enum : uint8 {
   VKR_VIEW_DESC_DEPTH_READONLY = 0x1,
   VKR_VIEW_DESC_STENCIL_READONLY = 0x2,
   VKR_VIEW_DESC_RAW = 0x1,
   VKR_VIEW_DESC_APPEND = 0x2,
   VKR_VIEW_DESC_COUNTER = 0x4,
};

/* VKRResourceView.viewFlags of depth-stencil views. */
enum : uint8 {
   VKR_DSV_DEPTH_READONLY = 0x1,
   VKR_DSV_STENCIL_READONLY = 0x2,
   VKR_DSV_HAS_DEPTH = 0x4,
   VKR_DSV_HAS_STENCIL = 0x8,
};

/* The image view type of buffer views. */
#define VKR_VIEW_TYPE_BUFFER 7u
/* A pending structure count of none. */
#define VKR_NO_PENDING_COUNT 0xffffffffu

struct VKRResourceView {
   uint32 kind;
   uint32 dimension;
   uint32 format;      /* SVGA3D view format */
   uint32 dataFormat;  /* from the format mapping */
   VkFormat vkFormat;
   uint32 swizzle;     /* VKRSwizzle index */
   uint32 firstMip;
   uint32 mipCount;
   uint32 firstSlice;
   uint32 sliceCount;
   uint32 byteOffset;  /* of the first buffer element (buffer-backed images too) */
   VKRSurface *surface;
   VkImageView imageView;
   VkBufferView bufferView;
   uint32 viewType;    /* VkImageViewType, VKR_VIEW_TYPE_BUFFER for buffer views */
   uint8 viewFlags;    /* VKR_DSV_* */
   uint8 partial3D;    /* a 3D UAV over fewer depth slices than the mip has */
   uint8 srgbEmulated; /* an sRGB view was asked for but is not available */
   uint8 intAsNorm;    /* an integer NV12 plane view read as UNORM */
   uint8 noLinearFilter; /* an image view whose format the device cannot filter linearly */
   uint32 ycbcrKind;   /* VKR_YCBCR_NONE (13) or the conversion index */

   /* The emulation image: a separate copy the encoder keeps current. */
   VkImage emulatedImage;
   uint32 emulatedUsage; /* VKRSurfaceUsage */
   VKRMemoryAllocation emulatedMemory;
   VkExtent3D emulatedExtent;
   uint64 emulatedGeneration; /* surface content generation of the last copy */

   uint32 firstDepthSlice; /* 3D UAVs */
   uint32 depthSliceCount;
   uint32 firstElement;
   uint32 elementCount;

   /* Hidden counter of append and counter UAVs. */
   uint32 pendingCount; /* VKR_NO_PENDING_COUNT = none */
   VkBuffer counterBuffer;
   VKRMemoryAllocation counterMemory;
   VkAccessFlags counterLastAccess; /* 0 = none recorded */

   /* The auxiliary object, by dimension: the UAV image view of the other
    * array-ness (1, 2, 4), the texel-buffer view for fills (0), or a
    * nested render-target view (3). */
   VkImageView auxImageView;
   VkBufferView auxBufferView;
   VKRResourceView *auxView;
};

/*
 * A new view of `surface`; `srgb` asks for the sRGB twin of the format.
 * Unsupported combinations are internal errors. A buffer view whose first
 * element lies past the buffer's end is refused with a warning (NULL);
 * one whose range runs past the end is cut to the buffer.
 */
VKRResourceView *VKRResourceView_Create(VKRDevice *dev, VKRSurface *surface,
                                        const Shim3DViewDesc *desc, Bool srgb);
VKRResourceView *VKRResourceView_Define(VKRDevice *dev, VKRSurface *surface,
                                        const Shim3DViewDesc *desc);
/* Destroys at once: the GPU must be done with the view. */
void VKRResourceView_Destroy(VKRDevice *dev, VKRResourceView *view);
/* The emulation image of `view` (made once). */
void VKRResourceView_CreateEmulatedImage(VKRDevice *dev, VKRResourceView *view, uint32 width,
                                         uint32 height, uint32 sliceCount, VkFormat format);

/* What VKRResourceView_Fits answers. */
enum : uint32 {
   VKR_VIEW_FITS = 0,
   VKR_VIEW_WRONG_DIMENSION = 1, /* or a buffer view for a texture, or the reverse */
   VKR_VIEW_NOT_DEPTH = 2,       /* a comparison sample of a view without depth */
};

/*
 * Whether `view` can be read where a program declares a shader resource of
 * ZNGI dimension `declared` (1-12), sampled with comparison or not. A view
 * that does not fit is never written into a descriptor.
 */
uint32 VKRResourceView_Fits(const VKRResourceView *view, uint32 declared, Bool comparison);

/* The UAV image view of the given array-ness (0 or 1). */
VkImageView VKRResourceView_GetUAVImageView(VKRResourceView *view, Bool arrayed);

/* ------------------------------------------------------------------------
 * The view cache: single-subresource views by {surface, kind, format,
 * dimension, sRGB, linear filtering, mip, slice}, 512 entries.
 */

/* The cache key: 16 bytes compared byte-wise. */
struct VKRResourceViewCacheKey {
   VKRSurface *surface;
   uint8 kind;
   uint8 format;
   uint8 dimension;
   uint8 srgb;
   uint8 linearFilter;
   uint8 mip;
   uint8 slice;
   uint8 zero;
};
static_assert(sizeof(VKRResourceViewCacheKey) == 16);
static_assert(offsetof(VKRResourceViewCacheKey, kind) == 8);
static_assert(offsetof(VKRResourceViewCacheKey, slice) == 14);

#define VKR_VIEW_CACHE_SIZE 512u
/* Flags of VKRResourceView_GetCached. */
enum : uint32 {
   VKR_VIEW_CACHE_SRGB = 0x1,
   VKR_VIEW_CACHE_LINEAR_YCBCR = 0x2,
};

struct VKRResourceViewCache {
   LRUCache *lru;
   uint32 hits;
   uint32 misses;
};

VKRResourceViewCache *VKRResourceView_CreateCache(void);
void VKRResourceView_DestroyCache(VKRResourceViewCache *cache);
VKRResourceView *VKRResourceView_GetCached(VKRDevice *dev, VKRResourceViewCache *cache,
                                           uint32 kind, VKRSurface *surface, uint32 format,
                                           uint32 dimension, uint32 flags, uint32 mip,
                                           uint32 slice);
/* Drops every cached view of `surface` (it goes, or its contents are replaced). */
void VKRResourceView_RemoveSurface(VKRResourceViewCache *cache, VKRSurface *surface);

/* ------------------------------------------------------------------------
 * Structure counts of append and counter UAVs (shim-backend slots 38-40).
 */

void VKRResourceView_DXSetStructureCount(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                         VKRResourceView *view, uint32 count);
/*
 * Writes the count into 4 bytes of a buffer surface; a destination that is
 * not a buffer, or whose 4 bytes at the offset lie past its end, is
 * skipped with a warning.
 */
void VKRResourceView_DXCopyStructureCount(uint32 cid, Shim3DContext *ctx,
                                          Shim3DDirtyState *dirty, VKRResourceView *view,
                                          uint32 dstSid, uint32 dstOffset);
uint32 VKRResourceView_DXReadbackStructureCount(uint32 cid, Shim3DContext *ctx,
                                                Shim3DDirtyState *dirty, VKRResourceView *view);
