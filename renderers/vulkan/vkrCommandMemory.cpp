/*
 * The host memory of the encoder's command pool (vkrCommandMemory.h).
 */
#include "renderers/vulkan/vkrCommandMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

/* The bytes in front of every block handed out. */
struct alignas(16) VKRCommandMemoryHeader {
   uint64 bytes;    /* what the block holds: its class's size, or the size asked for */
   uint32 cls;      /* size class, or kLarge */
   uint32 offset;   /* large blocks: from the C library's pointer to the block */
};
static_assert(sizeof(VKRCommandMemoryHeader) == 16);

struct VKRCommandMemoryFree {
   VKRCommandMemoryFree *next;
};

struct alignas(16) VKRCommandMemoryChunk {
   VKRCommandMemoryChunk *next;
};

namespace {

constexpr uint32 kLarge = 0xFFFFFFFFu;
constexpr size_t kHeader = sizeof(VKRCommandMemoryHeader);
constexpr size_t kChunkBytes = 64 * 1024;
constexpr size_t kSmallAlignment = 16;
static_assert(kVKRCommandMemoryClassBytes % kSmallAlignment == 0 &&
              kVKRCommandMemoryMaxSmall % kVKRCommandMemoryClassBytes == 0);
static_assert(sizeof(VKRCommandMemoryChunk) + kHeader + kVKRCommandMemoryMaxSmall <= kChunkBytes);

VKRCommandMemoryHeader *
HeaderOf(void *block)
{
   return reinterpret_cast<VKRCommandMemoryHeader *>(static_cast<uint8 *>(block) - kHeader);
}

/* A block of class cls from the class's free list or the newest chunk; NULL when out of memory. */
void *
AllocateSmall(VKRCommandMemory *mem, uint32 cls)
{
   if (VKRCommandMemoryFree *f = mem->freeBlocks[cls]; f != nullptr) {
      mem->freeBlocks[cls] = f->next;
      return f;
   }
   const size_t bytes = (cls + 1) * kVKRCommandMemoryClassBytes;
   if ((size_t)(mem->carveEnd - mem->carve) < kHeader + bytes) {
      auto *chunk = static_cast<VKRCommandMemoryChunk *>(std::aligned_alloc(16, kChunkBytes));
      if (chunk == nullptr) {
         return nullptr;
      }
      chunk->next = mem->chunks;
      mem->chunks = chunk;
      mem->carve = reinterpret_cast<uint8 *>(chunk + 1);
      mem->carveEnd = reinterpret_cast<uint8 *>(chunk) + kChunkBytes;
   }
   auto *header = reinterpret_cast<VKRCommandMemoryHeader *>(mem->carve);
   mem->carve += kHeader + bytes;
   header->bytes = bytes;
   header->cls = cls;
   header->offset = 0;
   return header + 1;
}

/* A block from the C library with room for its header before it; NULL when out of memory. */
void *
AllocateLarge(size_t size, size_t alignment)
{
   const size_t a = std::max(alignment, kSmallAlignment);
   if (size > SIZE_MAX - a - kHeader) {
      return nullptr;
   }
   auto *raw = static_cast<uint8 *>(std::malloc(size + a + kHeader));
   if (raw == nullptr) {
      return nullptr;
   }
   const uintptr_t first = reinterpret_cast<uintptr_t>(raw) + kHeader;
   auto *block = reinterpret_cast<uint8 *>((first + a - 1) & ~(uintptr_t)(a - 1));
   VKRCommandMemoryHeader *header = HeaderOf(block);
   header->bytes = size;
   header->cls = kLarge;
   header->offset = (uint32)(block - raw);
   return block;
}

/* Every allocation but a reused small block: a new carve, or the C library's. */
[[gnu::noinline]] void *
AllocateNew(VKRCommandMemory *mem, size_t want, size_t alignment)
{
   void *block = alignment <= kSmallAlignment && want <= kVKRCommandMemoryMaxSmall
                    ? AllocateSmall(mem, (uint32)((want - 1) / kVKRCommandMemoryClassBytes))
                    : AllocateLarge(want, alignment);
   mem->liveBlocks += block != nullptr;
   return block;
}

/*
 * The software device allocates a few blocks for every command recorded:
 * a block its class's free list holds is taken without a call or a saved
 * register.
 */
VKAPI_ATTR void *VKAPI_CALL
Allocate(void *user, size_t size, size_t alignment, VkSystemAllocationScope)
{
   auto *mem = static_cast<VKRCommandMemory *>(user);
   const size_t want = std::max<size_t>(size, 1);
   if (alignment <= kSmallAlignment && want <= kVKRCommandMemoryMaxSmall) [[likely]] {
      VKRCommandMemoryFree **list = &mem->freeBlocks[(want - 1) / kVKRCommandMemoryClassBytes];
      if (VKRCommandMemoryFree *f = *list; f != nullptr) [[likely]] {
         *list = f->next;
         mem->liveBlocks++;
         return f;
      }
   }
   return AllocateNew(mem, want, alignment);
}

VKAPI_ATTR void VKAPI_CALL
Free(void *user, void *block)
{
   if (block == nullptr) {
      return;
   }
   auto *mem = static_cast<VKRCommandMemory *>(user);
   VKRCommandMemoryHeader *header = HeaderOf(block);
   mem->liveBlocks--;
   if (header->cls == kLarge) {
      std::free(reinterpret_cast<uint8 *>(block) - header->offset);
      return;
   }
   auto *f = static_cast<VKRCommandMemoryFree *>(block);
   f->next = mem->freeBlocks[header->cls];
   mem->freeBlocks[header->cls] = f;
}

VKAPI_ATTR void *VKAPI_CALL
Reallocate(void *user, void *original, size_t size, size_t alignment,
           VkSystemAllocationScope scope)
{
   if (original == nullptr) {
      return Allocate(user, size, alignment, scope);
   }
   if (size == 0) {
      Free(user, original);
      return nullptr;
   }
   const VKRCommandMemoryHeader *header = HeaderOf(original);
   if (header->cls != kLarge && size <= header->bytes) {
      return original;
   }
   void *block = Allocate(user, size, alignment, scope);
   if (block != nullptr) {
      std::memcpy(block, original, std::min<size_t>(size, header->bytes));
      Free(user, original);
   }
   return block;
}

}  // namespace

void
VKRCommandMemory_Init(VKRCommandMemory *mem)
{
   *mem = VKRCommandMemory{};
   mem->callbacks.pUserData = mem;
   mem->callbacks.pfnAllocation = Allocate;
   mem->callbacks.pfnReallocation = Reallocate;
   mem->callbacks.pfnFree = Free;
}

void
VKRCommandMemory_Exit(VKRCommandMemory *mem)
{
   for (VKRCommandMemoryChunk *c = mem->chunks; c != nullptr;) {
      VKRCommandMemoryChunk *next = c->next;
      std::free(c);
      c = next;
   }
   *mem = VKRCommandMemory{};
}
