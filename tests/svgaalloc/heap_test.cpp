/*
 * Tests of the range heap: placement by size class, merging on free,
 * aligned allocation with its growth and second attempt, running out of
 * node ids, the checks on free, and a randomised run against a model of
 * allocated ranges.
 *
 * After every step that matters the heap's own bookkeeping is walked:
 * nodes tile [0, total) in address order with consistent links, no two
 * free nodes touch, every free node is on the list of its class exactly
 * once, the class mask matches the lists, usedBytes is the sum of the
 * allocated nodes and the id allocator holds exactly the live nodes.
 */
#include "lib/svga/svgaHeap.h"

#include "base/util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

// The comparison and the output operator let whole vectors of spans be compared and printed when a
// check fails.
struct Span {
   uint64 offset;
   uint64 size;
   bool operator==(const Span &o) const { return offset == o.offset && size == o.size; }
};

std::ostream &
operator<<(std::ostream &os, const Span &s)
{
   return os << "[" << s.offset << ", +" << s.size << ")";
}

struct HeapView {
   std::vector<Span> free;      /* address order */
   std::vector<Span> allocated; /* address order */
};

// The id splits into a chunk number and a slot within that chunk. Chunks are made on demand, so an
// id can belong to one that does not exist yet, and the result is then NULL.
const SVGAHeapNode *
NodeOf(const SVGAHeap &heap, uint16 id)
{
   const SVGAHeapNode *chunk = heap.chunks[id / SVGAHEAP_CHUNK_NODES];
   return chunk == NULL ? NULL : &chunk[id % SVGAHEAP_CHUNK_NODES];
}

// The class is the position of the highest set bit: 64 to 127 bytes are class 6, so 100 gives 63 -
// 57 = 6. The size must not be zero, for which the builtin has no defined result.
uint32
ClassOf(uint64 size)
{
   return 63 - (uint32)__builtin_clzll(size);
}

/* Walks the heap's nodes and lists; every broken invariant is a failure. */
HeapView
CheckHeap(const SVGAHeap &heap)
{
   HeapView view;
   std::map<uint16, const SVGAHeapNode *> live;
   // The counter is wider than a node id, so it can pass the largest id without wrapping to zero.
   for (uint32 id = 1; id <= SVGAHEAP_MAX_NODES; id++) {
      const SVGAHeapNode *n = NodeOf(heap, (uint16)id);
      if (n != NULL && n->state != SVGAHEAP_NODE_FRESH) {
         live[(uint16)id] = n;
      }
   }
   EXPECT_EQ(heap.nodeIds.totalObjects - heap.nodeIds.freeObjects, live.size())
      << "ids in use differ from live nodes";

   uint16 head = 0;
   // The head is found from the links: exactly one live node may have 0, which stands for no node,
   // as its predecessor.
   for (auto &[id, n] : live) {
      if (n->prev == 0) {
         EXPECT_EQ(head, 0) << "two nodes without a predecessor";
         head = id;
      }
   }
   EXPECT_NE(head, 0);

   uint64 expect = 0, used = 0;
   size_t walked = 0;
   bool prevFree = false;
   // The count of steps ends the loop if the links form a cycle; the walk is then longer than the
   // number of live nodes and fails the comparison below.
   for (uint16 id = head, prev = 0; id != 0 && walked <= live.size(); walked++) {
      auto it = live.find(id);
      if (it == live.end()) {
         ADD_FAILURE() << "link to a fresh node " << id;
         break;
      }
      const SVGAHeapNode *n = it->second;
      EXPECT_EQ(n->prev, prev);
      // Here expect is the end of the previous node. A larger offset would be a gap, a smaller one
      // an overlap.
      EXPECT_EQ(n->offset, expect) << "gap or overlap at node " << id;
      EXPECT_NE(n->size, 0u);
      bool isFree = n->state == SVGAHEAP_NODE_FREE;
      // Free must merge neighbours, so two free nodes in a row mean that a merge was missed, even
      // if sizes and offsets are right.
      EXPECT_FALSE(isFree && prevFree) << "free neighbours at " << n->offset;
      if (isFree) {
         view.free.push_back({n->offset, n->size});
      } else {
         EXPECT_EQ(n->state, SVGAHEAP_NODE_ALLOCATED);
         EXPECT_EQ(n->freePrev | n->freeNext, 0) << "allocated node on a list";
         view.allocated.push_back({n->offset, n->size});
         used += n->size;
      }
      prevFree = isFree;
      expect = n->offset + n->size;
      prev = id;
      id = n->next;
   }
   EXPECT_EQ(walked, live.size()) << "nodes outside the address chain";
   EXPECT_EQ(expect, heap.totalBytes) << "the nodes do not cover the heap";
   EXPECT_EQ(used, heap.usedBytes);

   std::set<uint16> listed;
   for (uint32 c = 0; c < SVGAHEAP_NUM_CLASSES; c++) {
      // Allocation relies on the mask to find a class with free nodes, so each bit must be set
      // exactly when its list has a head.
      EXPECT_EQ((heap.classMask >> c) & 1, heap.freeHeads[c] != 0 ? 1u : 0u) << "class " << c;
      uint16 prev = 0;
      for (uint16 id = heap.freeHeads[c]; id != 0;) {
         const SVGAHeapNode *n = NodeOf(heap, id);
         // The insertion fails for a node seen before, on this list or an earlier one, which also
         // ends a list that runs in a circle.
         if (n == NULL || !listed.insert(id).second) {
            ADD_FAILURE() << "bad or repeated node " << id << " on list " << c;
            break;
         }
         EXPECT_EQ(n->state, SVGAHEAP_NODE_FREE);
         EXPECT_EQ(ClassOf(n->size), c);
         EXPECT_EQ(n->freePrev, prev);
         prev = id;
         id = n->freeNext;
      }
   }
   // The listed nodes are distinct and each was checked to be free, so equal counts mean that no
   // free node is missing from the lists.
   EXPECT_EQ(listed.size(), view.free.size()) << "free nodes off their lists";
   return view;
}

class SVGAHeapTest : public testing::Test {
protected:
   // Tests may leave ranges allocated; the heap is destroyed with them, and no range has to be
   // freed first.
   void TearDown() override
   {
      for (SVGAHeap *h : heaps) {
         SVGAHeap_Destroy(h);
         delete h;
      }
   }

   SVGAHeap *NewHeap(uint64 total)
   {
      SVGAHeap *h = new SVGAHeap;
      SVGAHeap_Init(h, total);
      heaps.push_back(h);
      return h;
   }

   std::vector<SVGAHeap *> heaps;
};

using SVGAHeapDeathTest = SVGAHeapTest;

// An empty record has all four fields zero. Free leaves its argument like this, and so does an
// allocation that fails.
bool
IsEmpty(const SVGAHeapRange &r)
{
   return r.tag == 0 && r.node == 0 && r.offset == 0 && r.size == 0;
}

}  // namespace


TEST_F(SVGAHeapTest, InitGivesOneFreeRangeAndAnOddTag)
{
   for (uint64 total : {1ull, 1000ull, 32ull << 20, ~0ull}) {
      SVGAHeap *h = NewHeap(total);
      // An odd tag is never zero, so a record of a live heap cannot be taken for an empty one.
      EXPECT_EQ(h->tag & 1, 1);
      EXPECT_EQ(h->usedBytes, 0u);
      EXPECT_EQ(h->totalBytes, total);
      HeapView v = CheckHeap(*h);
      EXPECT_EQ(v.free, (std::vector<Span>{{0, total}}));
   }
}


TEST_F(SVGAHeapTest, SmallestFittingClassIsChosen)
{
   SVGAHeap *h = NewHeap(1000);
   SVGAHeapRange a, b, c;
   // The request splits the single free range: 100 bytes are handed out from its start and the
   // rest stays free behind them.
   ASSERT_TRUE(SVGAHeap_Alloc(h, 100, &a));
   EXPECT_EQ(a.offset, 0u);
   EXPECT_EQ(a.size, 100u);
   ASSERT_TRUE(SVGAHeap_Alloc(h, 200, &b));
   EXPECT_EQ(b.offset, 100u);
   SVGAHeap_Free(h, &a);
   EXPECT_TRUE(IsEmpty(a));
   /* Class 6 (the freed 100 bytes) beats class 9 (the 700 at the end). */
   ASSERT_TRUE(SVGAHeap_Alloc(h, 50, &c));
   EXPECT_EQ(c.offset, 0u);
   EXPECT_EQ(c.size, 50u);
   EXPECT_EQ(h->usedBytes, 250u);
   HeapView v = CheckHeap(*h);
   EXPECT_EQ(v.free, (std::vector<Span>{{50, 50}, {300, 700}}));
}


TEST_F(SVGAHeapTest, TooSmallNodesOfTheRequestClassAreSkipped)
{
   /* Free holes of 40 (class 5) and 60 (class 5) and 70 (class 6). */
   SVGAHeap *h = NewHeap(4096);
   SVGAHeapRange r[7];
   // The ranges of 8 bytes stay allocated and keep the holes apart. The offsets are 0, 40, 48,
   // 108, 116, 186 and 194.
   const uint64 sizes[7] = {40, 8, 60, 8, 70, 8, 100};
   for (int i = 0; i < 7; i++) {
      ASSERT_TRUE(SVGAHeap_Alloc(h, sizes[i], &r[i]));
   }
   // A freed node goes to the head of its list, so the 60 must be freed before the 40 for the
   // small one to be met first.
   SVGAHeap_Free(h, &r[4]);
   SVGAHeap_Free(h, &r[2]);
   SVGAHeap_Free(h, &r[0]);  /* head of class 5: the 40, then the 60 */

   SVGAHeapRange x, y, z;
   ASSERT_TRUE(SVGAHeap_Alloc(h, 50, &x));  /* the 40 is too small: the 60 */
   EXPECT_EQ(x.offset, 48u);
   // The 60 was split by the request before, and its last 10 bytes are now class 3. The search
   // therefore leaves class 5 and takes the 70 in class 6, at offset 116.
   ASSERT_TRUE(SVGAHeap_Alloc(h, 45, &y));  /* class 5 has only the 40 left: the 70 */
   EXPECT_EQ(y.offset, 116u);
   ASSERT_TRUE(SVGAHeap_Alloc(h, 33, &z));  /* the 40 fits */
   EXPECT_EQ(z.offset, 0u);
   CheckHeap(*h);
}


TEST_F(SVGAHeapTest, FreedNeighboursMergeInEveryOrder)
{
   // The order starts out sorted, which next_permutation needs in order to produce all six orders
   // before it returns false.
   int order[3] = {0, 1, 2};
   do {
      SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
      // Three ranges of 100 fill the heap exactly, so there is no free tail that a freed range
      // could merge with.
      SVGAHeap *h = NewHeap(300);
      SVGAHeapRange r[3];
      for (int i = 0; i < 3; i++) {
         ASSERT_TRUE(SVGAHeap_Alloc(h, 100, &r[i]));
      }
      SVGAHeap_Free(h, &r[order[0]]);
      SVGAHeap_Free(h, &r[order[1]]);
      HeapView v = CheckHeap(*h);
      /* Two freed neighbours leave one free node. */
      size_t expectFree = std::abs(order[0] - order[1]) == 1 ? 1 : 2;
      EXPECT_EQ(v.free.size(), expectFree);
      SVGAHeap_Free(h, &r[order[2]]);
      v = CheckHeap(*h);
      EXPECT_EQ(v.free, (std::vector<Span>{{0, 300}}));
      // Each merge has to give back the id of the node it absorbs, so only the id of the one
      // remaining node is still in use.
      EXPECT_EQ(h->nodeIds.totalObjects - h->nodeIds.freeObjects, 1u);
      EXPECT_EQ(h->usedBytes, 0u);
   } while (std::next_permutation(order, order + 3));
}


TEST_F(SVGAHeapTest, AlignedAllocationSplitsOffThePadding)
{
   SVGAHeap *h = NewHeap(1024);
   SVGAHeapRange head, r;
   ASSERT_TRUE(SVGAHeap_Alloc(h, 16, &head));
   /* The only free range starts at 16. */
   ASSERT_TRUE(SVGAHeap_AllocAligned(h, 256, 256, &r));
   EXPECT_EQ(r.offset, 256u);
   EXPECT_EQ(r.size, 256u);
   EXPECT_EQ(r.tag, h->tag);
   HeapView v = CheckHeap(*h);
   // The first multiple of 256 after 16 is 256, so 240 bytes of padding come back as a free node
   // of their own. The used bytes are 16 + 256 = 272 and do not include the padding.
   EXPECT_EQ(v.free, (std::vector<Span>{{16, 240}, {512, 512}}));
   EXPECT_EQ(h->usedBytes, 272u);

   SVGAHeap_Free(h, &r);
   SVGAHeap_Free(h, &head);
   v = CheckHeap(*h);
   EXPECT_EQ(v.free, (std::vector<Span>{{0, 1024}}));
}


TEST_F(SVGAHeapTest, AlignedAllocationGrowsIntoAFreeSuccessor)
{
   SVGAHeap *h = NewHeap(1000);
   SVGAHeapRange a, hole, c;
   ASSERT_TRUE(SVGAHeap_Alloc(h, 10, &a));
   ASSERT_TRUE(SVGAHeap_Alloc(h, 30, &hole));
   ASSERT_TRUE(SVGAHeap_Alloc(h, 60, &c));
   SVGAHeap_Free(h, &hole);  /* [10, 40) */

   SVGAHeapRange r;
   // Taken from the start of the hole, 20 bytes would end at 30. Starting at 16 they end at 36,
   // and the free rest of the hole, up to 40, covers the extra 6 bytes.
   ASSERT_TRUE(SVGAHeap_AllocAligned(h, 20, 16, &r));
   EXPECT_EQ(r.offset, 16u);
   EXPECT_EQ(r.size, 20u);
   HeapView v = CheckHeap(*h);
   EXPECT_EQ(v.free, (std::vector<Span>{{10, 6}, {36, 4}, {100, 900}}));
}


TEST_F(SVGAHeapTest, AlignedAllocationMakesASecondAttempt)
{
   SVGAHeap *h = NewHeap(1000);
   SVGAHeapRange a, hole, c;
   ASSERT_TRUE(SVGAHeap_Alloc(h, 10, &a));
   ASSERT_TRUE(SVGAHeap_Alloc(h, 20, &hole));
   ASSERT_TRUE(SVGAHeap_Alloc(h, 70, &c));
   SVGAHeap_Free(h, &hole);  /* [10, 30): fits 20 bytes, but not at 16 */

   SVGAHeapRange r;
   // From 16 the range would end at 36, but the hole ends at 30 and an allocated range follows.
   // Room for any start needs 20 + 15 = 35 bytes, which the tail at 100 has; its first multiple of
   // 16 is 112.
   ASSERT_TRUE(SVGAHeap_AllocAligned(h, 20, 16, &r));
   EXPECT_EQ(r.offset, 112u);
   EXPECT_EQ(r.size, 20u);
   HeapView v = CheckHeap(*h);
   // The hole that was tried first must come back whole, so the attempt that failed leaves no
   // trace in the heap.
   EXPECT_EQ(v.free, (std::vector<Span>{{10, 20}, {100, 12}, {132, 868}}));
}


TEST_F(SVGAHeapTest, AlignedAllocationsOfManyAlignments)
{
   SVGAHeap *h = NewHeap(1 << 20);
   SVGAHeapRange odd;
   // Seven bytes at the front put the free space at an odd offset, so the first larger alignments
   // cannot be met by chance.
   ASSERT_TRUE(SVGAHeap_Alloc(h, 7, &odd));
   std::vector<SVGAHeapRange> live;
   for (uint64 align : {1ull, 2ull, 4ull, 64ull, 256ull, 4096ull, 65536ull}) {
      for (uint64 size : {1ull, 3ull, 100ull, 5000ull}) {
         SCOPED_TRACE(testing::Message() << "size " << size << " alignment " << align);
         SVGAHeapRange r;
         ASSERT_TRUE(SVGAHeap_AllocAligned(h, size, align, &r));
         EXPECT_EQ(r.offset % align, 0u);
         EXPECT_EQ(r.size, size);
         // The record is copied into the vector. Free works on such a copy, since it goes by the
         // values in the record and not by its address.
         live.push_back(r);
      }
   }
   CheckHeap(*h);
   for (SVGAHeapRange &r : live) {
      SVGAHeap_Free(h, &r);
   }
   SVGAHeap_Free(h, &odd);
   EXPECT_EQ(CheckHeap(*h).free, (std::vector<Span>{{0, 1 << 20}}));
}


TEST_F(SVGAHeapTest, FailedAllocationsLeaveAnEmptyRecordAndTheHeapUnchanged)
{
   SVGAHeap *h = NewHeap(1000);
   SVGAHeapRange a, b;
   ASSERT_TRUE(SVGAHeap_Alloc(h, 3, &a));  /* free: [3, 1000) */
   ASSERT_TRUE(SVGAHeap_Alloc(h, 500, &b));  /* free: [503, 1000) */
   HeapView before = CheckHeap(*h);

   struct Case {
      uint64 size;
      uint64 alignment; /* 0: SVGAHeap_Alloc */
   };
   // The free range is [503, 1000), 497 bytes. 498 is one too many; at alignment 2 the 497 would
   // run from 504 to 1001, at alignment 32 the 490 from 512 to 1002, and the next multiple of 1024
   // lies past the end.
   const Case cases[] = {
      {0, 0}, {0, 16}, {498, 0}, {1001, 0}, {~0ull >> 1, 0},
      {497, 2}, {100, 1024}, {490, 32},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "size " << c.size << " alignment " << c.alignment);
      // The fields start out non-zero, so an empty record afterwards shows that the failed call
      // cleared it.
      SVGAHeapRange r = {1, 2, 3, 4};
      Bool ok = c.alignment == 0 ? SVGAHeap_Alloc(h, c.size, &r)
                                 : SVGAHeap_AllocAligned(h, c.size, c.alignment, &r);
      EXPECT_FALSE(ok);
      EXPECT_TRUE(IsEmpty(r));
      HeapView after = CheckHeap(*h);
      EXPECT_EQ(after.free, before.free);
      EXPECT_EQ(after.allocated, before.allocated);
   }
   /* Freeing an empty record does nothing. */
   SVGAHeapRange none = {};
   SVGAHeap_Free(h, &none);
   EXPECT_EQ(CheckHeap(*h).free, before.free);
}


TEST_F(SVGAHeapTest, WithoutNodeIdsAnAllocationKeepsTheWholeRange)
{
   const uint64 total = 70000;
   SVGAHeap *h = NewHeap(total);
   std::vector<SVGAHeapRange> r(SVGAHEAP_MAX_NODES);
   // Each allocation splits the free range and takes one more id, so after k of them there are k +
   // 1 nodes. The loop stops when the free rest holds the last id.
   for (uint32 i = 0; i < SVGAHEAP_MAX_NODES - 1; i++) {
      ASSERT_TRUE(SVGAHeap_Alloc(h, 1, &r[i]));
      ASSERT_EQ(r[i].offset, i);
   }
   /* Every id is taken; the last free range cannot be split. */
   SVGAHeapRange &last = r[SVGAHEAP_MAX_NODES - 1];
   ASSERT_TRUE(SVGAHeap_Alloc(h, 1, &last));
   EXPECT_EQ(last.offset, SVGAHEAP_MAX_NODES - 1u);
   // The caller gets more than it asked for, so the size in the record, and not the requested
   // size, tells how much is held.
   EXPECT_EQ(last.size, total - (SVGAHEAP_MAX_NODES - 1));
   EXPECT_EQ(h->usedBytes, total);
   SVGAHeapRange more;
   EXPECT_FALSE(SVGAHeap_Alloc(h, 1, &more));
   EXPECT_TRUE(IsEmpty(more));

   /*
    * Freeing the last range releases no id. An aligned request then finds
    * room but cannot split off its padding, in both attempts.
    */
   SVGAHeap_Free(h, &last);
   EXPECT_FALSE(SVGAHeap_AllocAligned(h, 16, 16, &more));
   EXPECT_TRUE(IsEmpty(more));
   EXPECT_EQ(CheckHeap(*h).free, (std::vector<Span>{{SVGAHEAP_MAX_NODES - 1, total - (SVGAHEAP_MAX_NODES - 1)}}));
   // No id has become free, so this request again receives the whole rest of the heap instead of
   // 16 bytes.
   ASSERT_TRUE(SVGAHeap_Alloc(h, 16, &last));
   EXPECT_EQ(last.size, total - (SVGAHEAP_MAX_NODES - 1));

   /* A one-byte hole at an odd offset fits neither attempt at alignment 2. */
   SVGAHeap_Free(h, &r[101]);
   EXPECT_FALSE(SVGAHeap_AllocAligned(h, 1, 2, &more));
   ASSERT_TRUE(SVGAHeap_Alloc(h, 1, &r[101]));
   EXPECT_EQ(r[101].offset, 101u);

   for (SVGAHeapRange &x : r) {
      SVGAHeap_Free(h, &x);
   }
   EXPECT_EQ(CheckHeap(*h).free, (std::vector<Span>{{0, total}}));
}


TEST_F(SVGAHeapTest, RandomisedAgainstAModelOfAllocatedRanges)
{
   for (uint64 seed : {1ull, 2ull, 3ull, 0x5eedull}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed);
      std::mt19937_64 rng(seed);
      // The total differs from seed to seed and is not a power of two: seed 1 gives 1048576 + 4093
      // = 1052669 bytes.
      const uint64 total = (1 << 20) + (seed % 7) * 4093;
      SVGAHeap *h = NewHeap(total);
      std::map<uint64, uint64> model;  /* offset -> size */
      std::vector<SVGAHeapRange> live;

      // The gaps between the model's ranges are as long as they can be, so comparing them with the
      // heap's free nodes also checks that everything was merged.
      auto freeSpans = [&]() {
         std::vector<Span> spans;
         uint64 at = 0;
         for (auto &[off, size] : model) {
            if (off > at) {
               spans.push_back({at, off - at});
            }
            at = off + size;
         }
         if (at < total) {
            spans.push_back({at, total - at});
         }
         return spans;
      };
      auto largestFree = [&]() {
         uint64 best = 0;
         for (const Span &s : freeSpans()) {
            best = std::max(best, s.size);
         }
         return best;
      };
      auto randomSize = [&]() -> uint64 {
         switch (rng() % 4) {
         case 0: return 1 + rng() % 64;
         case 1: return 1 + rng() % 4096;
         case 2: return 1 + rng() % 65536;
         default: return 1 + rng() % (total / 4);
         }
      };

      for (int step = 0; step < 6000; step++) {
         // Four in ten steps free a range, three allocate plainly and three with an alignment from
         // 1 to 4096. With nothing live, a step meant to free makes a plain allocation instead.
         uint32 op = rng() % 10;
         if (op < 4 && !live.empty()) {
            size_t i = rng() % live.size();
            // The model is updated before the call, because Free clears the record and its offset
            // is gone afterwards.
            ASSERT_EQ(model.erase(live[i].offset), 1u);
            SVGAHeap_Free(h, &live[i]);
            ASSERT_TRUE(IsEmpty(live[i]));
            // The last record takes the freed place, which keeps removal cheap; the order of the
            // records does not matter.
            live[i] = live.back();
            live.pop_back();
         } else {
            uint64 size = randomSize();
            uint64 align = op < 7 ? 0 : 1ull << (rng() % 13);
            SVGAHeapRange r;
            Bool ok = align == 0 ? SVGAHeap_Alloc(h, size, &r)
                                 : SVGAHeap_AllocAligned(h, size, align, &r);
            if (ok) {
               ASSERT_EQ(r.size, size);
               ASSERT_LE(r.offset + r.size, total);
               if (align != 0) {
                  ASSERT_EQ(r.offset % align, 0u);
               }
               // In a map sorted by offset only two neighbours can overlap the new range: the
               // first one at or after its start, and the one before that. The message reads next
               // only when it is not the end.
               auto next = model.lower_bound(r.offset);
               ASSERT_TRUE(next == model.end() || next->first >= r.offset + r.size)
                  << "overlaps the range at " << next->first;
               if (next != model.begin()) {
                  auto prev = std::prev(next);
                  ASSERT_LE(prev->first + prev->second, r.offset);
               }
               model[r.offset] = r.size;
               live.push_back(r);
            } else {
               ASSERT_TRUE(IsEmpty(r));
               /* Fails only when no free range could have held it. */
               uint64 need = align == 0 ? size : size + align - 1;
               ASSERT_LT(largestFree(), need);
            }
         }
         uint64 used = 0;
         for (auto &[off, size] : model) {
            used += size;
         }
         ASSERT_EQ(h->usedBytes, used);
         // The full check looks at every possible node id, so it runs on every 250th step, while
         // the used bytes are compared on each one.
         if (step % 250 == 0) {
            HeapView v = CheckHeap(*h);
            ASSERT_EQ(v.free, freeSpans());
         }
      }
      for (SVGAHeapRange &r : live) {
         SVGAHeap_Free(h, &r);
      }
      EXPECT_EQ(CheckHeap(*h).free, (std::vector<Span>{{0, total}}));
   }
}


TEST_F(SVGAHeapDeathTest, ARecordFromAnotherHeapIsRejected)
{
   SVGAHeap *a = NewHeap(4096);
   SVGAHeap *b = NewHeap(4096);
   // Two heaps may draw the same tag, and the test needs different ones, so the second heap is
   // made again until they differ.
   while (b->tag == a->tag) {
      SVGAHeap_Destroy(b);
      SVGAHeap_Init(b, 4096);
   }
   SVGAHeapRange ra, rb;
   ASSERT_TRUE(SVGAHeap_Alloc(a, 64, &ra));
   ASSERT_TRUE(SVGAHeap_Alloc(b, 64, &rb));
   /* Same node id, offset and size: only the tag tells them apart. */
   ASSERT_EQ(ra.node, rb.node);
   EXPECT_DEATH(SVGAHeap_Free(a, &rb), "VERIFY .*svgaHeap.cpp");
}


TEST_F(SVGAHeapDeathTest, InconsistentRecordsEndTheProcess)
{
   SVGAHeap *h = NewHeap(4096);
   SVGAHeapRange r, keep;
   ASSERT_TRUE(SVGAHeap_Alloc(h, 64, &r));
   ASSERT_TRUE(SVGAHeap_Alloc(h, 64, &keep));

   // The copy must be made before the call, because Free empties the record it is given, and
   // freeing an empty record does nothing.
   SVGAHeapRange copy = r;
   SVGAHeap_Free(h, &r);
   EXPECT_DEATH(SVGAHeap_Free(h, &copy), "VERIFY .*svgaHeap.cpp") << "double free";

   // Each entry changes one thing about a range that is still allocated, except the last: it has
   // no node but a size, so it is not an empty record that Free would ignore.
   const SVGAHeapRange bad[] = {
      {keep.tag, keep.node, keep.offset, keep.size + 1},
      {keep.tag, keep.node, keep.offset + 1, keep.size},
      {keep.tag, 300, keep.offset, keep.size},      /* node in a chunk not made */
      {keep.tag, 50, keep.offset, keep.size},       /* a fresh node */
      {keep.tag, 0, 0, 8},                          /* empty id, non-empty range */
   };
   for (const SVGAHeapRange &b : bad) {
      // Free takes a record it can modify, so the constant entry is copied first.
      SVGAHeapRange x = b;
      EXPECT_DEATH(SVGAHeap_Free(h, &x), "VERIFY .*svgaHeap.cpp")
         << "node " << b.node << " offset " << b.offset << " size " << b.size;
   }
}


TEST_F(SVGAHeapDeathTest, BadAlignmentsEndTheProcess)
{
   SVGAHeap *h = NewHeap(4096);
   struct Case {
      uint64 size, alignment;
   };
   // 0, 3 and 48 are not powers of two, and 0x40000000 is one but too large. In the last case size
   // + alignment - 1 exceeds 64 bits and would wrap round to 2, a tiny request.
   const Case cases[] = {{16, 0}, {16, 3}, {16, 48}, {16, 0x40000000}, {~0ull - 4, 8}};
   for (const Case &c : cases) {
      SVGAHeapRange r;
      EXPECT_DEATH(SVGAHeap_AllocAligned(h, c.size, c.alignment, &r), "VERIFY .*svgaHeap.cpp")
         << "size " << c.size << " alignment " << c.alignment;
   }
   /* The largest power of two accepted; offset 0 is aligned to it. */
   SVGAHeapRange r;
   // The alignment is far larger than the heap, so 0 is the one offset that can satisfy it. This
   // works because the heap is still whole; the calls above ran in child processes.
   EXPECT_TRUE(SVGAHeap_AllocAligned(h, 16, 0x20000000, &r));
   EXPECT_EQ(r.offset, 0u);
}
