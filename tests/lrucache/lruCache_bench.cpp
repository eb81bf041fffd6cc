#include "lib/lrucache/lruCache.h"

#include "main/qelLocks.h"

#include <benchmark/benchmark.h>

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

void
FreeNothing(void *, void *)
{
}

void
LockGL(void)
{
   if (!QELLocks_Exist()) {
      QELLocks_Init();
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

} // namespace
