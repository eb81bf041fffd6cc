/*
 * svgaHeap.h --
 *
 *    A range heap: sub-allocates {offset, size} ranges of a linear address
 *    space [0, total) that it does not own (for example one block of device
 *    memory). Only the bookkeeping lives here.
 *
 *    Every range, allocated or free, is one node; nodes are linked in
 *    address order and tile [0, total) without gaps. Free nodes also sit on
 *    one of 64 lists by size class (class c holds sizes in [2^c, 2^(c+1))),
 *    and a mask records which lists are non-empty, so finding a range is a
 *    bit scan plus, in the lowest fitting class only, a short list walk.
 *    An allocation is split off the front of a free range; a free merges
 *    with free neighbours at once, so no two free nodes are ever adjacent.
 *
 *    Nodes are addressed by 16-bit ids (1 to 65,534, 0 = none) handed out
 *    by a slab used as an id allocator, and live in chunks of 256 nodes
 *    made on demand. When ids run out, an allocation keeps its whole free
 *    range instead of splitting it (its record then shows the larger size).
 *
 *    Allocation records carry the heap's random tag; freeing a record into
 *    another heap, freeing twice or freeing a record that does not match
 *    its node ends the process in every build.
 *
 *    No locking: a heap belongs to one owner.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "lib/svga/svgaSlab.h"

#include <cstddef>

#define SVGAHEAP_NUM_CLASSES 64
#define SVGAHEAP_MAX_NODES 65534
#define SVGAHEAP_CHUNK_NODES 256
#define SVGAHEAP_NUM_CHUNKS 256

/* Node states. */
enum {
   SVGAHEAP_NODE_FRESH = 0,
   SVGAHEAP_NODE_ALLOCATED = 1,
   SVGAHEAP_NODE_FREE = 2,
};

typedef struct SVGAHeapNode {
   uint64 offset;
   uint64 size;
   uint8 state;
   uint16 prev;     /* address order */
   uint16 next;
   uint16 freePrev; /* free list; both 0 when not on a list */
   uint16 freeNext;
} SVGAHeapNode;

/* One allocation; all zero for none. */
typedef struct SVGAHeapRange {
   uint16 tag;
   uint16 node;
   uint64 offset;
   uint64 size;
} SVGAHeapRange;

static_assert(sizeof(SVGAHeapRange) == 24, "SVGAHeapRange is 24 bytes");
static_assert(offsetof(SVGAHeapRange, offset) == 8, "the offset is the second word");
static_assert(offsetof(SVGAHeapRange, size) == 16, "the size is the third word");

typedef struct SVGAHeap {
   uint16 tag;         /* random and odd; carried by every record */
   uint64 usedBytes;   /* sum of the allocated nodes' sizes, <= totalBytes */
   uint64 totalBytes;
   uint64 classMask;   /* bit c: free list c is not empty */
   uint16 freeHeads[SVGAHEAP_NUM_CLASSES];
   SVGASlab nodeIds;   /* object size 1 over [1, 65,534] */
   SVGAHeapNode *chunks[SVGAHEAP_NUM_CHUNKS]; /* chunk k: ids 256k to 256k + 255 */
} SVGAHeap;

/* One free range covering [0, totalSize); totalSize is non-zero. */
void SVGAHeap_Init(SVGAHeap *heap, uint64 totalSize);
/* Releases the bookkeeping; the owner has freed every range. */
void SVGAHeap_Destroy(SVGAHeap *heap);

/*
 * Reserves at least size bytes. FALSE with an empty record for size 0,
 * when no free range is large enough.
 */
Bool SVGAHeap_Alloc(SVGAHeap *heap, uint64 size, SVGAHeapRange *range);

/*
 * Reserves at least size bytes at an offset that is a multiple of
 * alignment (a power of two up to 0x3FFFFFFF; anything else ends the
 * process). FALSE with an empty record for size 0 or when nothing fits.
 */
Bool SVGAHeap_AllocAligned(SVGAHeap *heap, uint64 size, uint64 alignment,
                           SVGAHeapRange *range);

/* Returns a range and empties the record; an empty record is a no-op. */
void SVGAHeap_Free(SVGAHeap *heap, SVGAHeapRange *range);
