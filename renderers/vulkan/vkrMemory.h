/*
 * GPU memory for every VkBuffer and VkImage of the renderer.
 *
 * Small requests are sub-allocated from large VkDeviceMemory blocks
 * ("heaps") of "qel.vk.gpuHeapSizeMB" MiB, one list of heaps per memory
 * type, each with an SVGAHeap range allocator over its bytes. Large,
 * driver-preferred-dedicated, forced-dedicated and external requests get a
 * VkDeviceMemory of their own. A heap whose last range is freed goes back
 * to the driver at once. The device's memory counters (VKRDeviceMemoryStats) are
 * kept here.
 *
 * svga thread, or the qel thread during device creation and teardown, with
 * glLock held; no lock of its own.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "lib/svga/svgaHeap.h"
#include "renderers/vulkan/vkrDevice.h"

struct VKRMemoryHeap {
   uint32 memoryTypeIndex;
   SVGAHeap rangeHeap;   /* over [0, heap size) */
   VkDeviceMemory memory;
   int32 mapCount;       /* users of the persistent mapping */
   void *mapAddr;        /* whole-block mapping or NULL */
   VKRMemoryHeap *next;  /* next heap of the same memory type */
};

/* Where a buffer's or image's memory is; all zero for none. */
struct VKRMemoryAllocation {
   VkDeviceMemory memory;   /* the heap's block or a dedicated block */
   uint64 offset;           /* 0 for dedicated blocks */
   uint64 size;             /* bytes reserved */
   VKRMemoryHeap *heap;     /* NULL for a dedicated block */
   SVGAHeapRange range;
};

/* Handle kinds of an external-memory request. */
enum {
   VKR_EXTERNAL_IMPORT = 0,
   VKR_EXTERNAL_EXPORT = 1,
};

/* An external-memory request of the surface code. */
struct VKRExternalMemory {
   int32 fd;     /* the descriptor to import (import only) */
   uint32 kind;  /* VKR_EXTERNAL_IMPORT or VKR_EXTERNAL_EXPORT */
};

/*
 * Memory for exactly one of `buffer` and `image`. `propertyFlags` holds
 * the required flags on entry and the chosen type's flags on success; the
 * caller binds the memory at allocation->offset. Returns VK_SUCCESS, a
 * failed vkAllocateMemory's result, or VK_ERROR_OUT_OF_HOST_MEMORY when no
 * memory type fits (the record is then all zero and the statistics logged).
 */
VkResult VKRMemory_Allocate(VKRDevice *dev, VkBuffer buffer, VkImage image, Bool forceDedicated,
                            const VKRExternalMemory *external,
                            VkMemoryPropertyFlags *propertyFlags,
                            VKRMemoryAllocation *allocation);
/* Releases the range or the dedicated block and zeroes the record. */
void VKRMemory_Free(VKRDevice *dev, VKRMemoryAllocation *allocation);
/*
 * The CPU address of an allocation. A heap's whole block is mapped once and
 * shared by its users through the heap's map count; a dedicated block maps
 * alone. Failures are fatal. Unmap releases one use.
 */
void *VKRMemory_MapAllocation(VKRDevice *dev, VKRMemoryAllocation *allocation);
void VKRMemory_UnmapAllocation(VKRDevice *dev, VKRMemoryAllocation *allocation);

/* Destroys every heap (device teardown, after every allocation was freed). */
void VKRMemory_DestroyAllHeaps(VKRDevice *dev);

/*
 * The memory type for `typeBits` and the required flags: a type whose
 * flags equal them exactly, else one that contains them, lowest index
 * first; then the same with HOST_CACHED toggled when HOST_VISIBLE is
 * required, then without DEVICE_LOCAL. Returns the index and puts the
 * type's flags in *flags, or -1 (flags unchanged) when nothing fits.
 */
int32 VKRMemory_FindMemoryType(const VkPhysicalDeviceMemoryProperties *props, uint32 typeBits,
                               VkMemoryPropertyFlags *flags);
