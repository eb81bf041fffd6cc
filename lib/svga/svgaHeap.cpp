/*
 * svgaHeap.cpp --
 *
 *    Range heap over [0, total) with 64 power-of-two free lists (see
 *    svgaHeap.h).
 */
#include "lib/svga/svgaHeap.h"

#include "base/hostinfo.h"
#include "base/random.h"
#include "base/util.h"
#include "public/qelStatsInfo.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Hands out ranges of [0, total) by splitting free nodes and takes them back by merging
// neighbours. An allocation picks a free node through the class mask, unlists it, marks it
// allocated and gives the surplus tail back; the aligned variant builds on that and also trims the
// front. A free checks the record against its node, absorbs free neighbours and lists the result
// once. The address links, free lists, classMask and usedBytes must agree again at the end of
// every operation.
#define MAX_ALIGNMENT 0x3FFFFFFFull

namespace {

uint32
SizeClass(uint64 size)
{
   ASSERT(size != 0);
   // The class is the index of the highest set bit: 24 has 59 leading zeros, so it gives 63 - 59 =
   // 4, the class of sizes 16 to 31. __builtin_clzll is undefined for 0, so size must not be 0.
   return 63 - (uint32)__builtin_clzll(size);
}

SVGAHeapNode *
Node(SVGAHeap *heap, uint16 id)
{
   ASSERT(id != 0);
   SVGAHeapNode *chunk = heap->chunks[id / SVGAHEAP_CHUNK_NODES];
   ASSERT(chunk != NULL);
   return &chunk[id % SVGAHEAP_CHUNK_NODES];
}

Bool
InHeap(const SVGAHeap *heap, const SVGAHeapNode *node)
{
   uint64 end = node->offset + node->size;
   // The first test rejects an offset + size that wraps around to a small end inside the heap.
   return end >= node->offset && end <= heap->totalBytes;
}

void
EmptyRange(SVGAHeapRange *range)
{
   memset(range, 0, sizeof *range);
}

void
FillRange(const SVGAHeap *heap, uint16 id, const SVGAHeapNode *node,
          SVGAHeapRange *range)
{
   range->tag = heap->tag;
   range->node = id;
   range->offset = node->offset;
   range->size = node->size;
}

#ifdef QEL_STATS
/*
 * Statistics: requests and finds per size class (classes from 32 up share
 * the "32p" bucket), and the paths of allocation and free.
 */
#define B(n) QELSTAT_ENTRY(RequestBucket, n, "SVGAHeap_RequestBucket" #n)
QELSTAT_DEFINE_COUNTER_ARRAY(RequestBucket, 33,
   B(0),B(1),B(2),B(3),B(4),B(5),B(6),B(7),B(8),B(9),B(10),B(11),B(12),B(13),B(14),B(15),B(16),
   B(17),B(18),B(19),B(20),B(21),B(22),B(23),B(24),B(25),B(26),B(27),B(28),B(29),B(30),B(31),
   QELSTAT_ENTRY(RequestBucket, 32, "SVGAHeap_RequestBucket32p"));
#undef B
#define B(n) QELSTAT_ENTRY(FoundBucket, n, "SVGAHeap_FoundBucket" #n)
QELSTAT_DEFINE_COUNTER_ARRAY(FoundBucket, 33,
   B(0),B(1),B(2),B(3),B(4),B(5),B(6),B(7),B(8),B(9),B(10),B(11),B(12),B(13),B(14),B(15),B(16),
   B(17),B(18),B(19),B(20),B(21),B(22),B(23),B(24),B(25),B(26),B(27),B(28),B(29),B(30),B(31),
   QELSTAT_ENTRY(FoundBucket, 32, "SVGAHeap_FoundBucket32p"));
#undef B
QELSTAT_DEFINE_COUNTER(HeapAlloc, "SVGAHeap_Alloc");
QELSTAT_DEFINE_COUNTER(HeapAllocFail, "SVGAHeap_AllocFail");
QELSTAT_DEFINE_COUNTER(HeapAllocAligned, "SVGAHeap_AllocAligned");
QELSTAT_DEFINE_COUNTER(HeapAllocAlignedFail, "SVGAHeap_AllocAlignedFail");
QELSTAT_DEFINE_COUNTER(HeapFree, "SVGAHeap_Free");
QELSTAT_DEFINE_COUNTER(HeapFailedToSplitNode, "SVGAHeap_FailedToSplitNode");
QELSTAT_DEFINE_COUNTER(HeapAllocBucketCheck, "SVGAHeap_AllocBucketCheck");
QELSTAT_DEFINE_COUNTER(HeapAllocNodeCheck, "SVGAHeap_AllocNodeCheck");
/* Asked of no heap here: registered for the host's table, they stay 0. */
QELSTAT_DEFINE_COUNTER(HeapHasFreeChunk, "SVGAHeap_HasFreeChunk");
QELSTAT_DEFINE_COUNTER(HeapHasFreeChunkSuccess, "SVGAHeap_HasFreeChunk_Success");
QELSTAT_DEFINE_COUNTER(HeapHasFreeChunkFailure, "SVGAHeap_HasFreeChunk_Failure");

void
CountBucket(uint64 *buckets, uint32 sizeClass)
{
   __atomic_fetch_add(&buckets[std::min(sizeClass, 32u)], 1, __ATOMIC_RELAXED);
}
#endif

SVGAHeapNode *
MakeChunk(void)
{
   return static_cast<SVGAHeapNode *>(
      UtilSafeCalloc1(SVGAHEAP_CHUNK_NODES, sizeof(SVGAHeapNode)));
}

/* A fresh node id with its chunk made, or 0 when every id is taken. */
uint16
SVGAHeap_NewNode(SVGAHeap *heap)
{
   uint64 id;
   if (!SVGASlab_TryAlloc(&heap->nodeIds, &id)) {
      return 0;
   }
   ASSERT(id >= 1 && id <= SVGAHEAP_MAX_NODES);
   SVGAHeapNode **chunk = &heap->chunks[id / SVGAHEAP_CHUNK_NODES];
   if (*chunk == NULL) {
      *chunk = MakeChunk();
   }
   ASSERT((*chunk)[id % SVGAHEAP_CHUNK_NODES].state == SVGAHEAP_NODE_FRESH);
   return (uint16)id;
}

void
ReleaseNode(SVGAHeap *heap, uint16 id)
{
   // Zeroing restores the FRESH state and the empty links that are asserted when the id is used
   // again.
   memset(Node(heap, id), 0, sizeof(SVGAHeapNode));
   SVGASlab_Free(&heap->nodeIds, id);
}

/* Pushes a free node on the head of its class list. */
void
SVGAHeap_InsertFree(SVGAHeap *heap, uint16 id)
{
   SVGAHeapNode *node = Node(heap, id);
   ASSERT(node->state == SVGAHEAP_NODE_FREE);
   ASSERT(node->freePrev == 0 && node->freeNext == 0);
   uint32 c = SizeClass(node->size);
   ASSERT(heap->freeHeads[c] != id);
   node->freeNext = heap->freeHeads[c];
   if (node->freeNext != 0) {
      Node(heap, node->freeNext)->freePrev = id;
   }
   heap->freeHeads[c] = id;
   heap->classMask |= 1ull << c;
}

/* Takes a node off its class list. */
void
RemoveFree(SVGAHeap *heap, uint16 id)
{
   SVGAHeapNode *node = Node(heap, id);
   // The class comes from the current size, so a listed node must be removed before its size
   // changes; otherwise the wrong list head and mask bit would be updated.
   uint32 c = SizeClass(node->size);
   ASSERT(node->state == SVGAHEAP_NODE_FREE);
   ASSERT(node->freePrev != 0 || heap->freeHeads[c] == id);
   if (node->freePrev != 0) {
      Node(heap, node->freePrev)->freeNext = node->freeNext;
   } else {
      heap->freeHeads[c] = node->freeNext;
   }
   if (node->freeNext != 0) {
      Node(heap, node->freeNext)->freePrev = node->freePrev;
   }
   node->freePrev = 0;
   node->freeNext = 0;
   if (heap->freeHeads[c] == 0) {
      heap->classMask &= ~(1ull << c);
   }
}

/*
 * Merges node a with its address-order successor b when b is free. The
 * survivor (a when aSurvives, else b) takes the whole range; the absorbed
 * node, which is free, leaves its list and its id is released. The
 * survivor is not put on a list here.
 */
Bool
SVGAHeap_MergeNext(SVGAHeap *heap, uint16 aId, Bool aSurvives)
{
   SVGAHeapNode *a = Node(heap, aId);
   uint16 bId = a->next;
   if (bId == 0) {
      return FALSE;
   }
   SVGAHeapNode *b = Node(heap, bId);
   if (b->state == SVGAHEAP_NODE_ALLOCATED) {
      return FALSE;
   }
   VERIFY(a->offset + a->size == b->offset);
   ASSERT(b->prev == aId);
   ASSERT(b->state == SVGAHEAP_NODE_FREE);

   if (aSurvives) {
      // The absorbed node leaves its list while its size and links are intact. Its id is released
      // last, because that zeroes the node b still points to.
      RemoveFree(heap, bId);
      a->size += b->size;
      a->next = b->next;
      if (a->next != 0) {
         Node(heap, a->next)->prev = aId;
      }
      ReleaseNode(heap, bId);
   } else {
      // In both calls that pass FALSE, b is a free node not yet on a list, so only a is unlinked;
      // the caller lists b afterwards under its final size.
      ASSERT(a->state == SVGAHEAP_NODE_FREE);
      RemoveFree(heap, aId);
      b->size += a->size;
      b->offset = a->offset;
      b->prev = a->prev;
      if (b->prev != 0) {
         Node(heap, b->prev)->next = bId;
      }
      ReleaseNode(heap, aId);
   }
   return TRUE;
}

/*
 * Splits an allocated node so that it keeps `keep` bytes: the low end
 * (keepLow) or the high end. The rest becomes a free node, merged with the
 * free neighbour on its side and put on its list. FALSE when there is
 * nothing to split off or no node id is left.
 */
Bool
SVGAHeap_SplitNode(SVGAHeap *heap, uint16 id, uint64 keep, Bool keepLow)
{
   SVGAHeapNode *node = Node(heap, id);
   ASSERT(node->state == SVGAHEAP_NODE_ALLOCATED);
   ASSERT(InHeap(heap, node));
   ASSERT(keep != 0 && keep <= node->size);
   if (keep == node->size) {
      return FALSE;
   }
   // The id is taken before anything changes, so running out leaves the node whole and usable at
   // its larger size.
   uint16 rId = SVGAHeap_NewNode(heap);
   if (rId == 0) {
      QELSTAT_INC(HeapFailedToSplitNode);
      return FALSE;
   }
   /* The chunk array may have grown a chunk, but chunks never move. */
   SVGAHeapNode *rest = Node(heap, rId);
   uint64 restSize = node->size - keep;
   rest->state = SVGAHEAP_NODE_FREE;
   rest->size = restSize;

   if (keepLow) {
      rest->offset = node->offset + keep;
      node->size = keep;
      rest->prev = id;
      rest->next = node->next;
      if (rest->next != 0) {
         Node(heap, rest->next)->prev = rId;
      }
      node->next = rId;
      // If node [0, 1000) keeps 100 bytes, rest is [100, 1000); with a free successor [1000,
      // 1500), rest absorbs it and is listed below as [100, 1500).
      SVGAHeap_MergeNext(heap, rId, TRUE);
   } else {
      rest->offset = node->offset;
      node->offset += restSize;
      node->size = keep;
      rest->next = id;
      rest->prev = node->prev;
      if (rest->prev != 0) {
         Node(heap, rest->prev)->next = rId;
      }
      node->prev = rId;
      if (rest->prev != 0 && Node(heap, rest->prev)->state == SVGAHEAP_NODE_FREE) {
         SVGAHeap_MergeNext(heap, rest->prev, FALSE);
      }
   }
   VERIFY(InHeap(heap, node));
   SVGAHeap_InsertFree(heap, rId);
   ASSERT(heap->usedBytes >= restSize);
   // Subtracts only the bytes split off. A neighbour merged into rest was free and not counted, so
   // rest->size would be too much here.
   heap->usedBytes -= restSize;
   return TRUE;
}

}  // namespace


void
SVGAHeap_Init(SVGAHeap *heap, uint64 totalSize)
{
   ASSERT(heap != NULL);
   ASSERT(totalSize != 0);
   memset(heap, 0, sizeof *heap);

   uint64 seed = Hostinfo_SystemTimerNS() ^ (uint64)(uintptr_t)heap;
   uint32 first = Random_Fast(&seed);
   uint32 second = Random_Fast(&seed);
   // Setting bit 0 keeps the tag from being 0, so it never equals the tag of an emptied record.
   heap->tag = (uint16)((first ^ second) & 0xFFFF) | 1;

   SVGASlab_Init(&heap->nodeIds, 1);
   SVGASlab_AddMemory(&heap->nodeIds, 1, SVGAHEAP_MAX_NODES, 128);
   heap->chunks[0] = MakeChunk();
   heap->usedBytes = 0;
   heap->totalBytes = totalSize;

   uint16 id = SVGAHeap_NewNode(heap);
   ASSERT(id == 1);
   SVGAHeapNode *node = Node(heap, id);
   node->offset = 0;
   node->size = totalSize;
   node->state = SVGAHEAP_NODE_FREE;
   SVGAHeap_InsertFree(heap, id);
}


void
SVGAHeap_Destroy(SVGAHeap *heap)
{
   ASSERT(heap != NULL);
   // Even with every range freed, one node still covers the whole space and holds an id;
   // destroying the slab releases it.
   SVGASlab_Destroy(&heap->nodeIds);
   for (uint32 i = 0; i < SVGAHEAP_NUM_CHUNKS; i++) {
      free(heap->chunks[i]);
      heap->chunks[i] = NULL;
   }
   memset(heap, 0, sizeof *heap);
}


Bool
SVGAHeap_Alloc(SVGAHeap *heap, uint64 size, SVGAHeapRange *range)
{
   ASSERT(heap != NULL && range != NULL);
   if (size == 0) {
      EmptyRange(range);
      return FALSE;
   }

   uint32 c = SizeClass(size);
   uint16 id = 0;
#ifdef QEL_STATS
   QELSTAT_INC(HeapAlloc);
   CountBucket(qelStat_RequestBucket, c);
#endif
   // The shift drops classes too small for size, and mask &= mask - 1 clears the lowest bit left,
   // so classes are tried from c upwards. For size 24 with lists 4 and 6 filled, list 4 is walked
   // for a node of at least 24 bytes; failing that, the head of list 6, at least 64 bytes, is
   // taken.
   for (uint64 mask = heap->classMask & (~0ull << c); mask != 0 && id == 0;
        mask &= mask - 1) {
      uint32 k = (uint32)__builtin_ctzll(mask);
      QELSTAT_INC(HeapAllocBucketCheck);
      /* Above class c the head always fits; in class c it may not. */
      for (uint16 cand = heap->freeHeads[k]; cand != 0;
           cand = Node(heap, cand)->freeNext) {
         QELSTAT_INC(HeapAllocNodeCheck);
         if (Node(heap, cand)->size >= size) {
            id = cand;
#ifdef QEL_STATS
            CountBucket(qelStat_FoundBucket, k);
#endif
            break;
         }
      }
   }
   if (id == 0) {
      QELSTAT_INC(HeapAllocFail);
      EmptyRange(range);
      return FALSE;
   }

   SVGAHeapNode *node = Node(heap, id);
   RemoveFree(heap, id);
   node->state = SVGAHEAP_NODE_ALLOCATED;
   VERIFY(heap->usedBytes + node->size >= heap->usedBytes &&
          heap->usedBytes + node->size <= heap->totalBytes);
   // The whole node is counted first and the split takes the surplus back: 100 bytes from a free
   // range of 1,000 add 1,000 and then subtract 900.
   heap->usedBytes += node->size;

   // The result can be ignored: FALSE means an exact fit or no id for the rest, and in both cases
   // the record below reports the node's real size.
   SVGAHeap_SplitNode(heap, id, size, TRUE);

   FillRange(heap, id, node, range);
   ASSERT(InHeap(heap, node));
   return TRUE;
}


Bool
SVGAHeap_AllocAligned(SVGAHeap *heap, uint64 size, uint64 alignment,
                      SVGAHeapRange *range)
{
   ASSERT(heap != NULL && range != NULL);
   // 0x3FFFFFFF is not a power of two, so the largest alignment that passes is 0x20000000. The
   // last test keeps the second attempt's request from wrapping.
   VERIFY(alignment != 0 && (alignment & (alignment - 1)) == 0 &&
          alignment <= MAX_ALIGNMENT && size + alignment >= size);
   if (size == 0) {
      EmptyRange(range);
      return FALSE;
   }
   QELSTAT_INC(HeapAllocAligned);

   for (int attempt = 0; attempt < 2; attempt++) {
      // The first attempt asks for the bare size and may need padding that isn't there. The second
      // adds alignment - 1, the largest possible padding: 100 bytes aligned to 64 ask for 163.
      uint64 request = attempt == 0 ? size : size + alignment - 1;
      if (!SVGAHeap_Alloc(heap, request, range)) {
         return FALSE;
      }
      uint16 id = range->node;
      SVGAHeapNode *node = Node(heap, id);
      // The outer mask turns a full alignment into 0. For alignment 256, offset 300 gives 256 - 44
      // = 212, which leads to 512, while offset 512 gives 256 & 255 = 0.
      uint64 pad = (alignment - (node->offset & (alignment - 1))) & (alignment - 1);

      if (pad > node->size - size && node->next != 0) {
         /* Grow into a free successor that covers the padding. */
         SVGAHeapNode *next = Node(heap, node->next);
         if (next->state == SVGAHEAP_NODE_FREE && next->size >= pad) {
            uint64 grown = next->size;
            SVGAHeap_MergeNext(heap, id, TRUE);
            VERIFY(heap->usedBytes + grown <= heap->totalBytes);
            // SVGAHeap_MergeNext leaves usedBytes alone, so the bytes taken from the free
            // successor are counted here, from the size saved before its node was zeroed.
            heap->usedBytes += grown;
         }
      }

      if (node->size >= pad + size) {
         SVGAHeap_SplitNode(heap, id, pad + size, TRUE);
         // With offset 300, size 100 and pad 212, the first split leaves [300, 612) and this one
         // keeps the high 100 bytes, [512, 612), freeing [300, 512). It fails when no id is left,
         // and the node then still starts unaligned.
         Bool split = pad == 0 || SVGAHeap_SplitNode(heap, id, node->size - pad, FALSE);
         if (split && (node->offset & (alignment - 1)) == 0) {
            FillRange(heap, id, node, range);
            return TRUE;
         }
      }
      /* The node may have changed: free what it now covers. */
      FillRange(heap, id, node, range);
      SVGAHeap_Free(heap, range);
   }
   QELSTAT_INC(HeapAllocAlignedFail);
   EmptyRange(range);
   return FALSE;
}


void
SVGAHeap_Free(SVGAHeap *heap, SVGAHeapRange *range)
{
   ASSERT(heap != NULL && range != NULL);
   if (range->node == 0) {
      VERIFY(range->offset == 0 && range->size == 0);
      return;
   }

   uint16 id = range->node;
   QELSTAT_INC(HeapFree);
   SVGAHeapNode *chunk = heap->chunks[id / SVGAHEAP_CHUNK_NODES];
   VERIFY(chunk != NULL);
   VERIFY(range->tag == heap->tag);
   SVGAHeapNode *node = &chunk[id % SVGAHEAP_CHUNK_NODES];
   VERIFY(node->offset == range->offset && node->size == range->size);
   VERIFY(node->state == SVGAHEAP_NODE_ALLOCATED);
   VERIFY(node->size != 0 && heap->usedBytes >= node->size);
   VERIFY(InHeap(heap, node));

   heap->usedBytes -= node->size;
   // Marked free first, because SVGAHeap_MergeNext refuses an allocated successor. Both merges
   // keep id as the survivor: freeing [100, 200) between free [0, 100) and [200, 300) gives one
   // node [0, 300), and id is listed once.
   node->state = SVGAHEAP_NODE_FREE;
   if (node->prev != 0 && Node(heap, node->prev)->state == SVGAHEAP_NODE_FREE) {
      SVGAHeap_MergeNext(heap, node->prev, FALSE);
   }
   SVGAHeap_MergeNext(heap, id, TRUE);
   SVGAHeap_InsertFree(heap, id);

   EmptyRange(range);
   ASSERT(range->node == 0 && range->offset == 0 && range->size == 0);
}
