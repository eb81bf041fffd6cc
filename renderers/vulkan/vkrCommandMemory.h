/*
 * The host memory of the encoder's command pool: allocation callbacks that
 * keep freed blocks for reuse instead of returning them to the C library.
 *
 * A software device allocates a block for every command recorded and
 * frees them all when the buffer is reset: thousands of allocations a
 * frame, each a trip through the C library's bins. Here blocks of up to
 * kVKRCommandMemoryMaxSmall bytes come in size classes of 32 bytes, carved
 * from 64 KiB chunks and kept on one free list a class; a larger block or
 * a stricter alignment goes to the C library. Memory handed out stays
 * owned by the chunks until VKRCommandMemory_Exit, after the pool is
 * destroyed.
 *
 * Uninitialised -> Init (callbacks ready, no chunk) -> Exit (every chunk
 * freed; Init may follow). The callbacks run only inside calls on the
 * pool and its command buffers, which the owner of the pool makes from one
 * thread at a time (Vulkan's external synchronisation of a pool).
 */
#pragma once

#include "base/vm_basic_types.h"
#include "renderers/vulkan/vkrVulkan.h"

#include <cstddef>

/* The largest block served from a size class. */
constexpr size_t kVKRCommandMemoryMaxSmall = 1024;
constexpr size_t kVKRCommandMemoryClassBytes = 32;
constexpr uint32 kVKRCommandMemoryNumClasses =
   (uint32)(kVKRCommandMemoryMaxSmall / kVKRCommandMemoryClassBytes);

struct VKRCommandMemoryChunk;
struct VKRCommandMemoryFree;

struct VKRCommandMemory {
   VkAllocationCallbacks callbacks;   /* pUserData: this record */
   VKRCommandMemoryFree *freeBlocks[kVKRCommandMemoryNumClasses];
   VKRCommandMemoryChunk *chunks;     /* newest first */
   uint8 *carve;                      /* next unused byte of the newest chunk */
   uint8 *carveEnd;
   uint64 liveBlocks;                 /* handed out and not yet freed, both kinds */
};

void VKRCommandMemory_Init(VKRCommandMemory *mem);
/* Frees every chunk: nothing the callbacks handed out may be used after it. */
void VKRCommandMemory_Exit(VKRCommandMemory *mem);
