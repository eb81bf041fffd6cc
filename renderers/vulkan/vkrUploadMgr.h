/*
 * The upload manager: a linear writer into one host-visible buffer, used
 * by the command encoder for the shim's per-draw constant blocks.
 *
 * Unset (no target) -> set (Init, unmapped) -> mapped (first upload) ->
 * full (an upload failed; unmapped) -> set again by the next Init. A
 * buffer inside a heap shares the heap's whole-block mapping with every
 * other user of that heap through the heap's map count; a dedicated
 * buffer maps its own memory. svga thread under glLock.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "renderers/vulkan/vkrMemory.h"

struct VKRSurface;

/* What the manager writes into: a buffer with its memory. */
struct VKRUploadTarget {
   VKRSurface *surface;  /* handed back to callers with each reservation */
   VkBuffer buffer;
   VKRMemoryAllocation *allocation;
   VkMemoryPropertyFlags memoryProperties;
   uint32 size;
};

struct VKRUploadMgr {
   VKRDevice *device;
   VKRUploadTarget target;  /* target.allocation NULL: no buffer */
   uint32 alignment;        /* of every reservation */
   uint32 offset;           /* next free byte */
   uint8 *mapped;           /* byte 0 of the buffer while mapped */
};

/* Sets the target (NULL for none); the previous mapping must be released. */
void VKRUploadMgr_Init(VKRUploadMgr *mgr, VKRDevice *dev, const VKRUploadTarget *target,
                       uint32 alignment);
/*
 * Reserves `size` bytes (non-zero, at most the buffer's size) at the next
 * aligned offset. FALSE without a buffer or when they do not fit (the
 * offset is then unchanged).
 */
Bool VKRUploadMgr_Reserve(VKRUploadMgr *mgr, uint32 size, VKRSurface **outBuffer,
                          uint32 *outOffset);
/*
 * Reserves and copies `size` bytes, mapping the buffer on first use and
 * flushing non-coherent memory. A full buffer releases the mapping and
 * returns FALSE: the caller moves to another buffer.
 */
Bool VKRUploadMgr_Upload(VKRUploadMgr *mgr, const void *data, uint32 size,
                         VKRSurface **outBuffer, uint32 *outOffset);
/* Releases the mapping (nothing when unmapped). */
void VKRUploadMgr_Unmap(VKRUploadMgr *mgr);
