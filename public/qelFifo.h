/*
 * QELFifo: a single-producer, single-consumer byte ring whose two indices and
 * data live in the shared region, one end in each process.
 *
 * indices[0] is the write index, indices[1] the read index; both are byte
 * positions in [0, size) and size is a power of two. The ring is empty when
 * they are equal; one byte always stays free.
 *
 * Each process owns one end. It keeps the index of its end in its own memory
 * (the descriptor's `own`) and only publishes it to the region, with a release
 * store after the bytes it covers were copied. The other end's index is read
 * from the region with an acquire load and checked against the ring size
 * before use: the other process can write anything there.
 */
#pragma once

#include "base/util.h"
#include "base/vm_basic_types.h"

#include <cstring>

#define QELFIFO_WRITE_INDEX 0
#define QELFIFO_READ_INDEX  1

typedef enum QELFifoEnd {
   QELFIFO_END_READER = 0,   /* this process reads; owns the read index */
   QELFIFO_END_WRITER = 1,   /* this process writes; owns the write index */
} QELFifoEnd;

typedef struct QELFifo {
   uint64 *indices;          /* shared: write index, read index */
   uint64 size;              /* data length, a power of two */
   uint8 *data;              /* shared data bytes */
   QELFifoEnd end;
   uint64 own;               /* private copy of the index this end owns */
} QELFifo;

static inline uint64
QELFifoLoadShared(const QELFifo *fifo, int which)
{
   uint64 v = __atomic_load_n(&fifo->indices[which], __ATOMIC_ACQUIRE);
   VERIFY(v < fifo->size);
   return v;
}

/* The current write and read indices as this end sees them. */
static inline void
QELFifoIndices(const QELFifo *fifo, uint64 *w, uint64 *r)
{
   ASSERT(fifo->size != 0);
   if (fifo->end == QELFIFO_END_READER) {
      *w = QELFifoLoadShared(fifo, QELFIFO_WRITE_INDEX);
      *r = fifo->own;
   } else {
      *w = fifo->own;
      *r = QELFifoLoadShared(fifo, QELFIFO_READ_INDEX);
   }
}

/*
 * Sets up the descriptor of one end. The owned index is taken from the region
 * once (and checked); neither index is written.
 */
static inline void
QELFifo_Init(QELFifo *fifo, uint64 *indices, uint8 *data, uint64 size, QELFifoEnd end)
{
   ASSERT(size != 0 && (size & (size - 1)) == 0);
   fifo->indices = indices;
   fifo->data = data;
   fifo->size = size;
   fifo->end = end;
   fifo->own = 0;
   fifo->own = QELFifoLoadShared(fifo, end == QELFIFO_END_READER ? QELFIFO_READ_INDEX
                                                                : QELFIFO_WRITE_INDEX);
}

/* Bytes queued. */
static inline uint64
QELFifo_Available(const QELFifo *fifo)
{
   uint64 w, r;
   QELFifoIndices(fifo, &w, &r);
   return w >= r ? w - r : w + fifo->size - r;
}

/*
 * The write index now, for a reader that takes several records under one
 * look: the bytes before it stay queued until the reader takes them.
 */
static inline uint64
QELFifo_LoadWriteIndex(const QELFifo *fifo)
{
   ASSERT(fifo->end == QELFIFO_END_READER);
   return QELFifoLoadShared(fifo, QELFIFO_WRITE_INDEX);
}

/* Bytes that can be written. */
static inline uint64
QELFifo_FreeSpace(const QELFifo *fifo)
{
   uint64 w, r;
   QELFifoIndices(fifo, &w, &r);
   return r > w ? r - 1 - w : fifo->size + r - 1 - w;
}

/*
 * Copies n bytes in and publishes the new write index. The write must fit
 * whole (callers check the free space first); a write that does not is a
 * VERIFY failure and nothing is written.
 */
static inline void
QELFifo_Write(QELFifo *fifo, const void *src, uint64 n)
{
   ASSERT(fifo->end == QELFIFO_END_WRITER);
   ASSERT(src != NULL || n == 0);
   VERIFY(n <= QELFifo_FreeSpace(fifo));
   if (n == 0) {
      return;
   }
   uint64 w = fifo->own;
   ASSERT(w < fifo->size);
   uint64 first = n < fifo->size - w ? n : fifo->size - w;
   memcpy(fifo->data + w, src, first);
   if (n > first) {
      memcpy(fifo->data, (const uint8 *)src + first, n - first);
   }
   fifo->own = (w + n) & (fifo->size - 1);
   __atomic_store_n(&fifo->indices[QELFIFO_WRITE_INDEX], fifo->own, __ATOMIC_RELEASE);
}

/*
 * Copies out up to n queued bytes without waiting and publishes the new read
 * index. Returns the number of bytes copied.
 */
static inline uint64
QELFifo_ReadAvailable(QELFifo *fifo, void *dst, uint64 n)
{
   ASSERT(fifo->end == QELFIFO_END_READER);
   uint64 avail = QELFifo_Available(fifo);
   uint64 k = n < avail ? n : avail;
   if (k == 0) {
      return 0;
   }
   uint64 r = fifo->own;
   ASSERT(r < fifo->size);
   uint64 first = k < fifo->size - r ? k : fifo->size - r;
   memcpy(dst, fifo->data + r, first);
   if (k > first) {
      memcpy((uint8 *)dst + first, fifo->data, k - first);
   }
   fifo->own = (r + k) & (fifo->size - 1);
   __atomic_store_n(&fifo->indices[QELFIFO_READ_INDEX], fifo->own, __ATOMIC_RELEASE);
   return k;
}

/*
 * The reader's two halves of a read, for a reader that takes several
 * pieces under one look at the write index: Peek copies n bytes starting
 * `offset` bytes past the read index (the caller has seen them queued with
 * QELFifo_Available), Consume then publishes the read index n bytes on.
 * A reader that moves `own` on by itself publishes it with PublishRead:
 * the writer reuses only the bytes before the published index.
 */
static inline void
QELFifoCopyOut(const uint8 *data, uint64 size, uint64 r, void *dst, uint64 n)
{
   if (n <= size - r) [[likely]] {
      if (n <= 64 && n % 4 == 0) {
         /* Small records in fixed-size moves, without a call. */
         uint8 *d = (uint8 *)dst;
         const uint8 *s = data + r;
         uint64 i = 0;
         for (; i + 8 <= n; i += 8) {
            memcpy(d + i, s + i, 8);
         }
         if (i < n) {
            memcpy(d + i, s + i, 4);
         }
         return;
      }
      memcpy(dst, data + r, n);
      return;
   }
   uint64 first = size - r;
   memcpy(dst, data + r, first);
   memcpy((uint8 *)dst + first, data, n - first);
}

static inline void
QELFifo_Peek(const QELFifo *fifo, uint64 offset, void *dst, uint64 n)
{
   ASSERT(fifo->end == QELFIFO_END_READER);
   QELFifoCopyOut(fifo->data, fifo->size, (fifo->own + offset) & (fifo->size - 1), dst, n);
}

static inline void
QELFifo_PublishRead(QELFifo *fifo)
{
   ASSERT(fifo->end == QELFIFO_END_READER);
   __atomic_store_n(&fifo->indices[QELFIFO_READ_INDEX], fifo->own, __ATOMIC_RELEASE);
}

static inline void
QELFifo_Consume(QELFifo *fifo, uint64 n)
{
   ASSERT(fifo->end == QELFIFO_END_READER);
   fifo->own = (fifo->own + n) & (fifo->size - 1);
   QELFifo_PublishRead(fifo);
}

/*
 * Copies n bytes out of FIFO A, waiting for them with QELSandboxComm_ReadCmd
 * (the replay reader). Defined by the host channel of the renderer.
 */
void QELFifo_Read(QELFifo *fifo, void *dst, uint64 n);
/* Queued bytes where they lie in the ring: first, then (past the ring's end) second. */
typedef struct QELFifoPieces {
   const uint8 *first;
   uint64 firstBytes;
   const uint8 *second;       /* the ring's start; NULL when first holds them all */
   uint64 secondBytes;
} QELFifoPieces;

/*
 * The next n bytes of FIFO A where they lie in the ring, in one piece or in
 * two when they wrap past its end, once all n are queued (waiting as
 * QELFifo_Read does); they stay queued until the reader consumes them
 * (QELFifo_Consume). FALSE, with nothing consumed, when n is 0 or the wait
 * ends before all n are queued (the ring is three quarters full or the host
 * left): the caller then reads them with QELFifo_Read.
 */
Bool QELFifo_PeekInPlace(QELFifo *fifo, uint64 n, QELFifoPieces *pieces);
