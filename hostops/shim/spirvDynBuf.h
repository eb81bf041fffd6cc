/*
 * spirvDynBuf.h --
 *
 *    Growable byte buffers of the SPIR-V toolkit, charged to one memory
 *    pool: a data pointer, the used size and the allocated size. The
 *    descriptor holds no pointer into itself, so it may be moved (the
 *    module builder swaps whole section descriptors).
 *
 *    Growth uses the pool's plain reallocation, so a caller sees a failure
 *    and decides how fatal it is; the Safe forms end the process instead.
 *    A buffer made with a reserve, or that grows to SPIRV_LARGE_BLOCK
 *    bytes, holds a block of the thread's block cache (below) until it is
 *    destroyed.
 *
 *    The block cache keeps the blocks that contexts and modules of a thread
 *    release (at most SPIRV_BLOCK_CACHE_BYTES in all), so that the next
 *    translation on the thread reuses memory that is already mapped instead
 *    of faulting fresh pages in or asking the allocator again. The cached blocks come from the C
 *    heap, not from a pool, and are freed when the thread ends.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstddef>

#define SPIRV_LARGE_BLOCK ((size_t)16 << 10)
#define SPIRV_BLOCK_CACHE_BYTES ((size_t)4 << 20)

typedef struct SpirvDynBuf {
   uint8 *data;       /* NULL while nothing is allocated */
   size_t size;       /* bytes in use */
   size_t allocated;  /* bytes allocated */
   uint32 pool;       /* memory pool of the data */
   uint32 cached;     /* TRUE: the data is a block of the thread's cache */
} SpirvDynBuf;

static_assert(sizeof(SpirvDynBuf) == 32, "SpirvDynBuf is 32 bytes");

/* Empty buffer of the pool with `reserve` bytes allocated (0: none). */
void SpirvDynBuf_Init(SpirvDynBuf *buf, uint32 pool, size_t reserve);
/* Frees the data; the buffer is then empty with nothing allocated. */
void SpirvDynBuf_Destroy(SpirvDynBuf *buf);
/*
 * As SpirvDynBuf_Destroy, but a block of the thread's cache goes straight
 * back to the allocator: for buffers released when the thread ends, after
 * its cache may be gone.
 */
void SpirvDynBuf_DestroyUncached(SpirvDynBuf *buf);

/* Makes room for at least `allocated` bytes. FALSE, unchanged, on failure. */
Bool SpirvDynBuf_Enlarge(SpirvDynBuf *buf, size_t allocated);
/*
 * Sets the used size, growing when needed. FALSE, unchanged, on failure.
 * Inline: every instruction a module builder writes sets a section's size.
 */
static inline Bool
SpirvDynBuf_Resize(SpirvDynBuf *buf,
                   size_t size)
{
   if (size > buf->allocated && !SpirvDynBuf_Enlarge(buf, size)) {
      return FALSE;
   }
   buf->size = size;
   return TRUE;
}
/* Appends `length` bytes. FALSE, unchanged, on failure. */
Bool SpirvDynBuf_Append(SpirvDynBuf *buf, const void *bytes, size_t length);
/* Appends and ends the process when the buffer cannot grow. */
void SpirvDynBuf_SafeAppend(SpirvDynBuf *buf, const void *bytes, size_t length);
/*
 * Opens a gap of `length` bytes at `offset` (at most the used size): the
 * bytes from offset on move up. The gap is left uninitialised. FALSE,
 * unchanged, on failure.
 */
Bool SpirvDynBuf_InsertGap(SpirvDynBuf *buf, size_t offset, size_t length);

/*
 * A block of at least `size` bytes from the thread's cache, or from the C
 * heap when none fits; *got receives its real size. NULL when the heap
 * fails. The block's contents are undefined.
 */
void *SpirvBlockCache_Take(size_t size, size_t *got);
/* Hands a block of real size `size` back to the thread's cache (NULL: nothing). */
void SpirvBlockCache_Give(void *block, size_t size);

static inline void *
SpirvDynBuf_Get(const SpirvDynBuf *buf)
{
   return buf->data;
}

static inline size_t
SpirvDynBuf_GetSize(const SpirvDynBuf *buf)
{
   return buf->size;
}
