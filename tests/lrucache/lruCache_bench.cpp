/*
 * Times hits, evicting inserts and misses of the LRU cache at three capacities, then repeats the
 * last two on a standard-library equivalent using the same hash, so the table designs are what
 * differ. Each LRUCache benchmark takes the GL lock before creating its cache, does its setup
 * outside the timed loop, and destroys the cache before unlocking. Keys go in by address, so the
 * vector holding them is sized once up front and outlives the cache.
 */
#include "lib/lrucache/lruCache.h"

#include "main/qelLocks.h"
#include "role/replay/qelSandbox/qelRoleMain.h"

#include <benchmark/benchmark.h>

#include <list>
#include <unordered_map>
#include <vector>

namespace {

uint64
Hash(const void *key)
{
   uint64 x = *(const uint64 *)key;
   x ^= x >> 33;
   x *= 0xff51afd7ed558ccdull;
   x ^= x >> 33;
   return x;
}

Bool
Equal(const void *a, const void *b)
{
   return *(const uint64 *)a == *(const uint64 *)b;
}

// Create asserts on a NULL free function, so an empty one is passed; the benchmark's vector owns
// the keys and values.
void
FreeNothing(void *, void *)
{
}

void
LockGL(void)
{
   // The benchmarks share one process, so the locks and hooks are set up only by the first call.
   if (!QELLocks_Exist()) {
      QELLocks_Init();
      QELRoleMain_InstallLibraryHooks();
   }
   QELGL_Lock();
}

/* Hits in a full cache of the given capacity. */
void
BM_LookupHit(benchmark::State &state)
{
   uint32 capacity = (uint32)state.range(0);
   LockGL();
   LRUCache *c = LRUCache_Create(capacity, Hash, Equal, FreeNothing);
   std::vector<uint64> keys(capacity);
   for (uint32 i = 0; i < capacity; i++) {
      keys[i] = i * 7919ull;
      LRUCache_Insert(c, &keys[i], &keys[i]);
   }
   uint32 i = 0;
   for (auto _ : state) {
      benchmark::DoNotOptimize(LRUCache_Lookup(c, &keys[i]));
      // Walking in insertion order makes each hit land on the least recently used entry, which
      // then has to become the newest.
      i = i + 1 == capacity ? 0 : i + 1;
   }
   LRUCache_Destroy(c);
   QELGL_Unlock();
}
BENCHMARK(BM_LookupHit)->Arg(64)->Arg(1000)->Arg(16384);

/* Inserts of new keys into a full cache: one eviction each. */
void
BM_InsertEvict(benchmark::State &state)
{
   uint32 capacity = (uint32)state.range(0);
   LockGL();
   LRUCache *c = LRUCache_Create(capacity, Hash, Equal, FreeNothing);
   // With four times the capacity, a key is long evicted when its turn returns: at capacity 64,
   // key 0 leaves when key 64 arrives and comes back after key 255.
   std::vector<uint64> keys(capacity * 4);
   for (size_t i = 0; i < keys.size(); i++) {
      keys[i] = i;
   }
   size_t i = 0;
   for (auto _ : state) {
      LRUCache_Insert(c, &keys[i], &keys[i]);
      i = i + 1 == keys.size() ? 0 : i + 1;
   }
   LRUCache_Destroy(c);
   QELGL_Unlock();
}
BENCHMARK(BM_InsertEvict)->Arg(64)->Arg(1000)->Arg(16384);

/* Lookups of absent keys after many evicting inserts. */
void
BM_MissAfterChurn(benchmark::State &state)
{
   uint32 capacity = (uint32)state.range(0);
   LockGL();
   LRUCache *c = LRUCache_Create(capacity, Hash, Equal, FreeNothing);
   std::vector<uint64> keys(capacity * 4);
   for (size_t i = 0; i < keys.size(); i++) {
      keys[i] = i;
      LRUCache_Insert(c, &keys[i], &keys[i]);
   }
   uint64 absent = keys.size();
   for (auto _ : state) {
      benchmark::DoNotOptimize(LRUCache_Lookup(c, &absent));
      // Cycles through numbers never inserted: at capacity 64 the keys are 0 to 255 and the probes
      // 256 to 511.
      absent = absent + 1 == 2 * keys.size() ? keys.size() : absent + 1;
   }
   LRUCache_Destroy(c);
   QELGL_Unlock();
}
BENCHMARK(BM_MissAfterChurn)->Arg(64)->Arg(1000)->Arg(16384);

/* The same two operations on a std::unordered_map with a recency list. */
struct StdLRU {
   struct KeyHash {
      size_t operator()(uint64 k) const { return Hash(&k); }
   };
   explicit StdLRU(size_t cap) : capacity(cap) { map.reserve(2 * cap); }

   void Insert(uint64 key, void *value)
   {
      auto it = map.find(key);
      if (it != map.end()) {
         // Splicing relinks the node without allocating, and the iterator held in the map stays
         // valid.
         order.splice(order.begin(), order, it->second);
         it->second->second = value;
         return;
      }
      if (map.size() >= capacity) {
         // The map entry goes first because its key is read from the list node that pop_back
         // destroys.
         map.erase(order.back().first);
         order.pop_back();
      }
      order.emplace_front(key, value);
      map.emplace(key, order.begin());
   }
   void *Lookup(uint64 key)
   {
      auto it = map.find(key);
      if (it == map.end()) {
         return nullptr;
      }
      order.splice(order.begin(), order, it->second);
      return it->second->second;
   }

   size_t capacity;
   std::list<std::pair<uint64, void *>> order;
   std::unordered_map<uint64, std::list<std::pair<uint64, void *>>::iterator, KeyHash> map;
};

void
BM_StdInsertEvict(benchmark::State &state)
{
   uint32 capacity = (uint32)state.range(0);
   StdLRU c(capacity);
   uint64 n = capacity * 4;
   uint64 i = 0;
   for (auto _ : state) {
      // The value only has to be non-null, since Lookup returns nullptr for a miss.
      c.Insert(i, &c);
      i = i + 1 == n ? 0 : i + 1;
   }
}
BENCHMARK(BM_StdInsertEvict)->Arg(64)->Arg(1000)->Arg(16384);

void
BM_StdMissAfterChurn(benchmark::State &state)
{
   uint32 capacity = (uint32)state.range(0);
   StdLRU c(capacity);
   uint64 n = capacity * 4;
   for (uint64 i = 0; i < n; i++) {
      c.Insert(i, &c);
   }
   uint64 absent = n;
   for (auto _ : state) {
      benchmark::DoNotOptimize(c.Lookup(absent));
      absent = absent + 1 == 2 * n ? n : absent + 1;
   }
}
BENCHMARK(BM_StdMissAfterChurn)->Arg(64)->Arg(1000)->Arg(16384);

} // namespace
