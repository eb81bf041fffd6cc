/*
 * spirvDynBuf.cpp --
 *
 *    Growable byte buffers of the SPIR-V toolkit.
 */

#include "hostops/shim/spirvDynBuf.h"

#include "base/util.h"
#include "public/qelMemMgr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>


namespace {

/*
 * The address-sanitizer build frees every block at once, so that it sees
 * each use after a free.
 */
#if RJ_ADDRESS_SANITIZER
constexpr bool kCacheBlocks = false;
#else
constexpr bool kCacheBlocks = true;
#endif

constexpr uint32 kMaxCachedBlocks = 32;

/* A thread's released large blocks; what is left is freed when the thread ends. */
struct BlockCache {
   struct Block {
      void *data;
      size_t size;
   };
   Block blocks[kMaxCachedBlocks + 1];   /* one over, while a give evicts */
   uint32 count = 0;
   size_t bytes = 0;

   ~BlockCache()
   {
      for (uint32 i = 0; i < count; i++) {
         free(blocks[i].data);
      }
   }

   void Remove(uint32 i)
   {
      bytes -= blocks[i].size;
      blocks[i] = blocks[--count];
   }
};

thread_local BlockCache tlsBlocks;

} // namespace


void *
SpirvBlockCache_Take(size_t size,
                     size_t *got)  // OUT
{
   BlockCache &c = tlsBlocks;
   /*
    * The smallest block that fits, unless it would waste more than it
    * holds; newest first, and one of the very size ends the search.
    */
   uint32 best = c.count;
   for (uint32 i = c.count; i-- > 0;) {
      size_t s = c.blocks[i].size;
      if (s >= size && s / 4 <= size && (best == c.count || s < c.blocks[best].size)) {
         best = i;
         if (s == size) {
            break;
         }
      }
   }
   if (best != c.count) {
      void *data = c.blocks[best].data;
      *got = c.blocks[best].size;
      c.Remove(best);
      return data;
   }
   *got = size;
   return malloc(size);
}


void
SpirvBlockCache_Give(void *block,
                     size_t size)
{
   if (block == NULL) {
      return;
   }
   if (!kCacheBlocks || size > SPIRV_BLOCK_CACHE_BYTES) {
      free(block);
      return;
   }
   BlockCache &c = tlsBlocks;
   c.blocks[c.count++] = BlockCache::Block{block, size};
   c.bytes += size;
   /* Over a bound: the smallest blocks go first. */
   while (c.count > kMaxCachedBlocks || c.bytes > SPIRV_BLOCK_CACHE_BYTES) {
      uint32 smallest = 0;
      for (uint32 i = 1; i < c.count; i++) {
         if (c.blocks[i].size < c.blocks[smallest].size) {
            smallest = i;
         }
      }
      free(c.blocks[smallest].data);
      c.Remove(smallest);
   }
}


void
SpirvDynBuf_Init(SpirvDynBuf *buf,  // OUT
                 uint32 pool,
                 size_t reserve)
{
   memset(buf, 0, sizeof *buf);
   buf->pool = pool;
   if (reserve != 0) {
      /*
       * A reserve is a block of the thread's cache: the sections of a
       * module are reserved and released again with every translation.
       */
      size_t got;
      buf->data = (uint8 *)SpirvBlockCache_Take(reserve, &got);
      if (buf->data == NULL) {
         Panic("SpirvDynBuf_Init: out of memory.\n");
      }
      buf->allocated = got;
      buf->cached = TRUE;
   }
}


void
SpirvDynBuf_Destroy(SpirvDynBuf *buf)
{
   if (buf->cached) {
      SpirvBlockCache_Give(buf->data, buf->allocated);
   } else if (buf->data != NULL) {
      QELMM_Free(buf->pool, buf->data);
   }
   buf->cached = FALSE;
   buf->data = NULL;
   buf->size = 0;
   buf->allocated = 0;
}


void
SpirvDynBuf_DestroyUncached(SpirvDynBuf *buf)
{
   if (buf->cached) {
      free(buf->data); /* the cache's blocks come from malloc */
      buf->cached = FALSE;
      buf->data = NULL;
   }
   SpirvDynBuf_Destroy(buf);
}


Bool
SpirvDynBuf_Enlarge(SpirvDynBuf *buf,
                    size_t allocated)
{
   if (allocated <= buf->allocated) {
      return TRUE;
   }
   /* Double at least, so that appends cost amortised constant time. */
   size_t target = buf->allocated < 64 ? 64 : buf->allocated;
   while (target < allocated) {
      if (target > SIZE_MAX / 2) {
         target = allocated;
         break;
      }
      target *= 2;
   }
   if (!buf->cached && target < SPIRV_LARGE_BLOCK) {
      uint8 *data = (uint8 *)QELMM_Realloc(buf->pool, buf->data, target);
      if (data == NULL) {
         return FALSE;
      }
      buf->data = data;
      buf->allocated = target;
      return TRUE;
   }
   size_t got;
   uint8 *data = (uint8 *)SpirvBlockCache_Take(target, &got);
   if (data == NULL) {
      return FALSE;
   }
   size_t used = buf->size;
   if (used != 0) {
      memcpy(data, buf->data, used);
   }
   SpirvDynBuf_Destroy(buf);
   buf->data = data;
   buf->size = used;
   buf->allocated = got;
   buf->cached = TRUE;
   return TRUE;
}


Bool
SpirvDynBuf_Append(SpirvDynBuf *buf,
                   const void *bytes,
                   size_t length)
{
   if (length == 0) {
      return TRUE;
   }
   if (length > SIZE_MAX - buf->size || !SpirvDynBuf_Enlarge(buf, buf->size + length)) {
      return FALSE;
   }
   memcpy(buf->data + buf->size, bytes, length);
   buf->size += length;
   return TRUE;
}


void
SpirvDynBuf_SafeAppend(SpirvDynBuf *buf,
                       const void *bytes,
                       size_t length)
{
   VERIFY(SpirvDynBuf_Append(buf, bytes, length));
}


Bool
SpirvDynBuf_InsertGap(SpirvDynBuf *buf,
                      size_t offset,
                      size_t length)
{
   VERIFY(offset <= buf->size);
   if (length > SIZE_MAX - buf->size || !SpirvDynBuf_Enlarge(buf, buf->size + length)) {
      return FALSE;
   }
   memmove(buf->data + offset + length, buf->data + offset, buf->size - offset);
   buf->size += length;
   return TRUE;
}
