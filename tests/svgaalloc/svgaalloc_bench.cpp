/*
 * Id hash table lookups beside std::unordered_map, and range-heap
 * allocation beside a plain first-fit free list, in one run.
 *
 * Tables are sized like the surface table (twice as many buckets as
 * entries, hash (id * 3) mod buckets). Heap runs keep a steady number of
 * live ranges in a 32 MiB block and replace a random one per iteration,
 * with the size mix and alignment of device-memory sub-allocation.
 */
#include "lib/svga/svgaHeap.h"
#include "public/qelMemMgr.h"
#include "role/svga/svgaCacheHT.h"

#include "tests/support/benchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

// 32 bytes of payload, the same for both kinds of table, so the comparison is not skewed by entry
// size.
struct Record {
   uint32 id;
   uint32 data[7];
};

// The mask equals a modulo only when numBuckets is a power of two, as 2 * n is for the sizes
// registered below. With 8192 buckets, key 5000 gives 15000 & 8191 = 6808. An overflow of key * 3
// does no harm, since the mask keeps just the low bits.
uint32
SurfaceHash(uint32 key, uint32 numBuckets)
{
   return (key * 3) & (numBuckets - 1);
}

// Returns n distinct ids; a repeated draw is dropped and drawn again. The fixed seed gives the
// hash table and the std::unordered_map benchmark the same ids.
std::vector<uint32>
RandomIds(size_t n, uint32 seed)
{
   std::mt19937 rng(seed);
   std::vector<uint32> ids;
   std::unordered_map<uint32, bool> seen;
   while (ids.size() < n) {
      uint32 id = rng() % 0x7FFFFFFF;
      if (seen.emplace(id, true).second) {
         ids.push_back(id);
      }
   }
   return ids;
}

// Works on its own copy of the vector. Probing in a different order from insertion keeps lookups
// from simply walking the entries in the order they were added.
std::vector<uint32>
Shuffled(std::vector<uint32> v, uint32 seed)
{
   std::shuffle(v.begin(), v.end(), std::mt19937(seed));
   return v;
}

/* state.range(0) entries; range(1) 1 = ids hit, 0 = ids miss. */
void
BM_CacheHTGet(benchmark::State &state)
{
   const uint32 n = (uint32)state.range(0);
   // Twice as many ids as entries: the first n go into the table and the second n are known to be
   // absent, so they serve as the misses.
   std::vector<uint32> ids = RandomIds(2 * n, 1);
   SVGACacheHT ht;
   SVGACacheHT_Init(&ht, "bench", 2 * n, n, QELMMPool_ReplayFifo, sizeof(Record));
   for (uint32 i = 0; i < n; i++) {
      // Add returns the storage of the new entry, which is filled in place as a Record.
      static_cast<Record *>(SVGACacheHT_Add(&ht, ids[i], SurfaceHash(ids[i], 2 * n)))->id = ids[i];
   }
   std::vector<uint32> probe(ids.begin() + (state.range(1) ? 0 : n),
                             ids.begin() + (state.range(1) ? n : 2 * n));
   probe = Shuffled(probe, 2);
   size_t i = 0;
   for (auto _ : state) {
      uint32 id = probe[i];
      // The hash is computed inside the timed loop because std::unordered_map::find hashes its key
      // there too. DoNotOptimize keeps the compiler from dropping a lookup whose result is unused.
      benchmark::DoNotOptimize(SVGACacheHT_Get(&ht, id, SurfaceHash(id, ht.numBuckets)));
      // The index wraps by comparison, which avoids adding a division to each timed lookup.
      i = i + 1 == probe.size() ? 0 : i + 1;
   }
   state.SetItemsProcessed(state.iterations());
   SVGACacheHT_Destroy(&ht);
}

void
BM_UnorderedMapFind(benchmark::State &state)
{
   const uint32 n = (uint32)state.range(0);
   // The seeds, here and for the shuffle, match BM_CacheHTGet, so both benchmarks look up the same
   // ids in the same order.
   std::vector<uint32> ids = RandomIds(2 * n, 1);
   std::unordered_map<uint32, Record> map;
   // Reserving up front means the map does not rehash while it is filled.
   map.reserve(n);
   for (uint32 i = 0; i < n; i++) {
      map[ids[i]].id = ids[i];
   }
   std::vector<uint32> probe(ids.begin() + (state.range(1) ? 0 : n),
                             ids.begin() + (state.range(1) ? n : 2 * n));
   probe = Shuffled(probe, 2);
   size_t i = 0;
   for (auto _ : state) {
      auto it = map.find(probe[i]);
      benchmark::DoNotOptimize(it == map.end() ? nullptr : &it->second);
      i = i + 1 == probe.size() ? 0 : i + 1;
   }
   state.SetItemsProcessed(state.iterations());
}

/* Remove one id and add another: the define/destroy churn of a table. */
void
BM_CacheHTAddRemove(benchmark::State &state)
{
   const uint32 n = (uint32)state.range(0);
   std::vector<uint32> ids = RandomIds(2 * n, 3);
   SVGACacheHT ht;
   SVGACacheHT_Init(&ht, "bench", 2 * n, n, QELMMPool_ReplayFifo, sizeof(Record));
   for (uint32 i = 0; i < n / 2; i++) {
      SVGACacheHT_Add(&ht, ids[i], SurfaceHash(ids[i], 2 * n));
   }
   // The live ids are those from out up to in, on a ring of 2 * n. Both indices advance together,
   // so in stays n / 2 ahead and an id is always removed before its turn to be added comes again.
   // With n = 4096, 2048 of 8192 ids are live.
   size_t out = 0, in = n / 2;
   for (auto _ : state) {
      // Removing before adding keeps the number of entries from rising above n / 2.
      SVGACacheHT_Remove(&ht, ids[out], SurfaceHash(ids[out], ht.numBuckets));
      benchmark::DoNotOptimize(SVGACacheHT_Add(&ht, ids[in], SurfaceHash(ids[in], ht.numBuckets)));
      out = out + 1 == ids.size() ? 0 : out + 1;
      in = in + 1 == ids.size() ? 0 : in + 1;
      /* The device model rebuilds a table when its markers pile up. */
      if (ht.numBuckets - ht.usedBuckets < n) {
         // The rebuild is kept out of the measured time. For n = 4096 it starts once usedBuckets
         // exceeds 4096 of the 8192 buckets, although only 2048 ids are live.
         state.PauseTiming();
         SVGACacheHT_Rehash(&ht, SurfaceHash);
         state.ResumeTiming();
      }
   }
   state.SetItemsProcessed(state.iterations());
   SVGACacheHT_Destroy(&ht);
}

void
BM_UnorderedMapEraseEmplace(benchmark::State &state)
{
   const uint32 n = (uint32)state.range(0);
   std::vector<uint32> ids = RandomIds(2 * n, 3);
   std::unordered_map<uint32, Record> map;
   map.reserve(n);
   for (uint32 i = 0; i < n / 2; i++) {
      map[ids[i]].id = ids[i];
   }
   size_t out = 0, in = n / 2;
   for (auto _ : state) {
      map.erase(ids[out]);
      // operator[] inserts a zeroed Record for the absent id, and taking its address gives
      // DoNotOptimize something to hold on to.
      benchmark::DoNotOptimize(&map[ids[in]]);
      out = out + 1 == ids.size() ? 0 : out + 1;
      in = in + 1 == ids.size() ? 0 : in + 1;
   }
   state.SetItemsProcessed(state.iterations());
}

// The product makes four runs: each n once with hits and once with misses. The values arrive as
// state.range(0) and state.range(1), in this order.
BENCHMARK(BM_CacheHTGet)->ArgsProduct({{4096, 131072}, {1, 0}})->ArgNames({"n", "hit"});
BENCHMARK(BM_UnorderedMapFind)->ArgsProduct({{4096, 131072}, {1, 0}})->ArgNames({"n", "hit"});
BENCHMARK(BM_CacheHTAddRemove)->Arg(4096)->Arg(131072);
BENCHMARK(BM_UnorderedMapEraseEmplace)->Arg(4096)->Arg(131072);


/*
 * ---------------------------------------------------------------------------
 * Range allocation.
 * ---------------------------------------------------------------------------
 */

constexpr uint64 kBlockBytes = 32ull << 20;
// Must be a power of two, because FreeList::Alloc rounds up with a mask.
constexpr uint64 kAlignment = 256;

/* Sizes 16 B to 128 KiB, each power-of-two band equally likely. */
std::vector<uint64>
RandomSizes(size_t n)
{
   std::mt19937_64 rng(9);
   std::vector<uint64> sizes(n);
   for (uint64 &s : sizes) {
      // The shift lies between 4 and 16 and picks the band; the next line picks a size within it.
      // Shift 4 gives 16 to 31 bytes, shift 16 gives 65536 to 131071.
      uint32 shift = 4 + rng() % 13;
      s = (1ull << shift) + rng() % (1ull << shift);
      s = std::min<uint64>(s, 1 << 17);
   }
   return sizes;
}

/* A plain first-fit free list: free ranges in address order, merged on free. */
class FreeList {
public:
   explicit FreeList(uint64 total) { free_.push_back({0, total}); }

   // Takes the first span that can hold size bytes after its start is rounded up to alignment. On
   // failure it returns false and leaves both the list and *offset as they were.
   bool Alloc(uint64 size, uint64 alignment, uint64 *offset)
   {
      for (size_t i = 0; i < free_.size(); i++) {
         Span &s = free_[i];
         // For a span {100, 1000} and alignment 256, start becomes 256. A request of 200 bytes
         // then leaves {100, 156} in front and {456, 644} behind.
         uint64 start = (s.offset + alignment - 1) & ~(alignment - 1);
         if (start + size > s.offset + s.size) {
            continue;
         }
         // Saved before s.size is changed below, since the size of the rear piece is computed from
         // the old end.
         uint64 end = s.offset + s.size;
         if (start > s.offset) {
            s.size = start - s.offset;  /* keep the padding free */
            if (start + size < end) {
               // The rear piece goes right after the front one to keep address order. The insert
               // may move the vector's storage and invalidate s, so s is shortened first and not
               // used afterwards.
               free_.insert(free_.begin() + i + 1, {start + size, end - start - size});
            }
         } else if (start + size < end) {
            s = {start + size, end - start - size};
         } else {
            free_.erase(free_.begin() + i);
         }
         *offset = start;
         return true;
      }
      return false;
   }

   // The caller supplies the size again because the list records only free spans, not live ranges.
   void Free(uint64 offset, uint64 size)
   {
      auto it = std::lower_bound(free_.begin(), free_.end(), offset,
                                 [](const Span &s, uint64 off) { return s.offset < off; });
      // insert returns an iterator to the new span, which stays valid when the span after it is
      // erased. So the merge with the next span comes first; the merge with the previous one
      // erases it. Freeing {100, 100} between {0, 100} and {200, 50} gives {100, 150}, then {0,
      // 250}.
      it = free_.insert(it, {offset, size});
      auto next = it + 1;
      if (next != free_.end() && it->offset + it->size == next->offset) {
         it->size += next->size;
         free_.erase(next);
      }
      if (it != free_.begin()) {
         auto prev = it - 1;
         if (prev->offset + prev->size == it->offset) {
            prev->size += it->size;
            free_.erase(it);
         }
      }
   }

private:
   struct Span {
      uint64 offset, size;
   };
   // Sorted by offset, without overlaps, and with no two spans touching. The binary search in Free
   // depends on the order, and looking at just the two neighbours is enough because of the
   // merging.
   std::vector<Span> free_;
};

/* Live ranges, replaced one at a time at random positions. */
struct Workload {
   // live must not be zero, as it is the divisor for the victim index. Fixed seeds make the heap
   // and the free list replay the same sizes and victims.
   explicit Workload(size_t live) : sizes(RandomSizes(1 << 16)), victims(1 << 16)
   {
      std::mt19937 rng(11);
      for (uint32 &v : victims) {
         v = rng() % live;
      }
   }
   std::vector<uint64> sizes;
   std::vector<uint32> victims;
};

void
BM_HeapAllocAlignedFree(benchmark::State &state)
{
   const size_t live = (size_t)state.range(0);
   Workload w(live);
   SVGAHeap heap;
   SVGAHeap_Init(&heap, kBlockBytes);
   std::vector<SVGAHeapRange> ranges(live);
   size_t k = 0;
   for (SVGAHeapRange &r : ranges) {
      // k counts through the fill and runs on into the timed loop, so the loop continues with the
      // next sizes instead of repeating those of the fill.
      SVGAHeap_AllocAligned(&heap, w.sizes[k++ % w.sizes.size()], kAlignment, &r);
   }
   uint64 failed = 0;
   for (auto _ : state) {
      SVGAHeapRange &r = ranges[w.victims[k % w.victims.size()]];
      // The old range goes back before the new one is requested, so the request may reuse its
      // space. No valid flag is kept here as in FreeListRun: a range whose allocation failed is
      // also passed to SVGAHeap_Free on its next turn.
      SVGAHeap_Free(&heap, &r);
      failed += !SVGAHeap_AllocAligned(&heap, w.sizes[k % w.sizes.size()], kAlignment, &r);
      k++;
   }
   state.SetItemsProcessed(state.iterations());
   // Reported beside the timing because a failed request leaves fewer live ranges, which changes
   // the work being measured.
   state.counters["failed"] = (double)failed;
   for (SVGAHeapRange &r : ranges) {
      SVGAHeap_Free(&heap, &r);
   }
   SVGAHeap_Destroy(&heap);
}

void
BM_HeapAllocFree(benchmark::State &state)
{
   const size_t live = (size_t)state.range(0);
   Workload w(live);
   SVGAHeap heap;
   SVGAHeap_Init(&heap, kBlockBytes);
   std::vector<SVGAHeapRange> ranges(live);
   size_t k = 0;
   for (SVGAHeapRange &r : ranges) {
      SVGAHeap_Alloc(&heap, w.sizes[k++ % w.sizes.size()], &r);
   }
   uint64 failed = 0;
   for (auto _ : state) {
      SVGAHeapRange &r = ranges[w.victims[k % w.victims.size()]];
      SVGAHeap_Free(&heap, &r);
      failed += !SVGAHeap_Alloc(&heap, w.sizes[k % w.sizes.size()], &r);
      k++;
   }
   state.SetItemsProcessed(state.iterations());
   state.counters["failed"] = (double)failed;
   for (SVGAHeapRange &r : ranges) {
      SVGAHeap_Free(&heap, &r);
   }
   SVGAHeap_Destroy(&heap);
}

// Same steps as the heap benchmarks, with the alignment as a parameter so that one body serves
// both variants.
void
FreeListRun(benchmark::State &state, uint64 alignment)
{
   const size_t live = (size_t)state.range(0);
   Workload w(live);
   FreeList list(kBlockBytes);
   struct Live {
      uint64 offset, size;
      // False after a failed Alloc, when offset holds nothing usable. The loop then skips the Free
      // that would otherwise insert a bogus span.
      bool valid;
   };
   std::vector<Live> ranges(live);
   size_t k = 0;
   for (Live &r : ranges) {
      r.size = w.sizes[k++ % w.sizes.size()];
      r.valid = list.Alloc(r.size, alignment, &r.offset);
   }
   uint64 failed = 0;
   for (auto _ : state) {
      Live &r = ranges[w.victims[k % w.victims.size()]];
      if (r.valid) {
         list.Free(r.offset, r.size);
      }
      r.size = w.sizes[k % w.sizes.size()];
      r.valid = list.Alloc(r.size, alignment, &r.offset);
      failed += !r.valid;
      k++;
   }
   state.SetItemsProcessed(state.iterations());
   state.counters["failed"] = (double)failed;
}

void
BM_FreeListAllocAlignedFree(benchmark::State &state)
{
   FreeListRun(state, kAlignment);
}

void
BM_FreeListAllocFree(benchmark::State &state)
{
   // With alignment 1 the rounding mask changes nothing, so a range starts at the beginning of its
   // span and no padding is split off.
   FreeListRun(state, 1);
}

// The argument is the number of live ranges. A size averages about 15 KB, so 1024 of them fill a
// little under half of the block.
BENCHMARK(BM_HeapAllocAlignedFree)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(BM_FreeListAllocAlignedFree)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(BM_HeapAllocFree)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(BM_FreeListAllocFree)->Arg(64)->Arg(256)->Arg(1024);

} // namespace

/* The pools stand ready for every benchmark. */
const BenchEnvironment kPools(QELMemMgrInitPoolData, QELMemMgr_Exit);
