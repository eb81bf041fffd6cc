/*
 * Staging memory of the Vulkan renderer: host-visible memory through which
 * uploads, readbacks and inline vertex data pass between the CPU and the
 * GPU. One 32 MiB ring, used in submission order, plus two overflow
 * buffers for requests the ring cannot take.
 *
 * The command encoder owns the stage: it asks it for memory, records in
 * every command buffer how far the ring was used, and hands that position
 * back (VKRStage_Retire) once the buffer has completed. Overflow buffers
 * come back through VKRStage_SetRelease or at retirement; they stay
 * allocated and are only replaced by a larger request.
 *
 * svga thread only (created and destroyed with the encoder).
 */
#pragma once

#include "base/vm_basic_types.h"
#include "renderers/vulkan/vkrMemory.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRDevice;

#define VKR_STAGE_RING_SIZE (32u * 1024 * 1024)
#define VKR_STAGE_MAX_ALLOC (1u << 30)

struct VKRStageOverflow {
   VkBuffer buffer;
   VKRMemoryAllocation memory;
   uint8 *data;        /* persistent CPU address */
   uint32 size;
   uint32 bytesInUse;  /* 0 = free */
   uint64 releaseSeq;  /* freed once this sequence number completes; 0 = not yet known */
};

struct VKRStage {
   VKRDevice *device;
   uint32 memoryProperties; /* HOST_VISIBLE | HOST_CACHED */
   uint8 alignShift;        /* 6, 7 or 8 */
   VkBuffer ringBuffer;
   VKRMemoryAllocation ringMemory;
   uint8 *ringData;
   uint32 ringSize;
   uint32 head;       /* next free offset */
   uint32 limit;      /* end of the free space at the ring's start; ringSize when empty */
   uint32 bytesTaken; /* since the encoder last reset it, gaps and skipped tails included */
   VKRStageOverflow overflow[2];
};

struct VKRStagingAllocation {
   VkBuffer buffer;
   VkDeviceMemory memory;
   uint64 memoryOffset; /* of the buffer's first byte in memory */
   uint32 memoryProperties;
   uint32 offset;
   uint32 size;
   uint8 *data;
   uint8 fromRing;
};

void VKRStage_Init(VKRStage *stage, VKRDevice *dev);
void VKRStage_Exit(VKRStage *stage);
/*
 * `size` bytes (1..2^30) at an alignment of 1..16 (scaled up to the
 * device's copy alignment). FALSE when neither the ring nor (unless
 * ringOnly) an overflow buffer can serve it.
 */
Bool VKRStage_Alloc(VKRStage *stage, uint32 alignment, uint32 size, Bool ringOnly,
                    VKRStagingAllocation *out);
/* An overflow allocation goes free when `seq` completes; 0 frees it at once. */
void VKRStage_SetRelease(VKRStage *stage, const VKRStagingAllocation *alloc, uint64 seq);
/* A completed command buffer's ring end (0: none) and the completed sequence number. */
void VKRStage_Retire(VKRStage *stage, uint32 ringPosition, uint64 completedSeq);
