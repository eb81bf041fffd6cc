/*
 * lruCacheTest.cpp --
 *
 *    The LRU cache library's built-in self-test. Keys and values are
 *    pointers to 64-bit numbers; the hash is the number itself and the free
 *    callback does nothing, so the test needs no memory of its own.
 */

#include "lib/lrucache/lruCache.h"

#include "base/util.h"

namespace {

uint64
LRUCacheTestHash(const void *key)
{
   return *(const uint64 *)key;
}


Bool
LRUCacheTestEqual(const void *a, const void *b)
{
   return *(const uint64 *)a == *(const uint64 *)b;
}


void
LRUCacheTestFree(void *key, void *value)
{
   (void)key;
   (void)value;
}


LRUCache *
LRUCacheTestCreate(void)
{
   return LRUCache_Create(2, LRUCacheTestHash, LRUCacheTestEqual,
                          LRUCacheTestFree);
}

} // namespace


void
LRUCacheTest_Run(void)
{
   uint64 k5 = 5;
   uint64 k5b = 5;
   uint64 k6 = 6;
   uint64 k7 = 7;
   uint64 v = 55;
   LRUCache *cache;

   /* Insert and destroy. */
   cache = LRUCacheTestCreate();
   LRUCache_Insert(cache, &k5, &k5);
   LRUCache_Destroy(cache);

   /* Insert, then find. */
   cache = LRUCacheTestCreate();
   LRUCache_Insert(cache, &k5, &k5);
   VERIFY(LRUCache_Lookup(cache, &k5) == &k5);
   LRUCache_Destroy(cache);

   /* Insert, remove, then miss. */
   cache = LRUCacheTestCreate();
   LRUCache_Insert(cache, &k5, &k5);
   VERIFY(LRUCache_Remove(cache, &k5));
   VERIFY(LRUCache_Lookup(cache, &k5) == NULL);
   LRUCache_Destroy(cache);

   /* Insert, clear, then miss. */
   cache = LRUCacheTestCreate();
   LRUCache_Insert(cache, &k5, &k5);
   LRUCache_Clear(cache);
   VERIFY(LRUCache_Lookup(cache, &k5) == NULL);
   LRUCache_Destroy(cache);

   /* Two key objects holding the same number: the second replaces the first. */
   cache = LRUCacheTestCreate();
   LRUCache_Insert(cache, &k5, &k5);
   LRUCache_Insert(cache, &k5b, &v);
   VERIFY(LRUCache_Lookup(cache, &k5) == &v);
   VERIFY(LRUCache_Lookup(cache, &k5b) == &v);
   VERIFY(cache->liveCount == 1);
   LRUCache_Destroy(cache);

   /* Three keys into a cache of two: the first one was evicted. */
   cache = LRUCacheTestCreate();
   LRUCache_Insert(cache, &k5, &k5);
   LRUCache_Insert(cache, &k6, &k6);
   LRUCache_Insert(cache, &k7, &k7);
   VERIFY(LRUCache_Lookup(cache, &k5) == NULL);
   VERIFY(LRUCache_Lookup(cache, &k6) == &k6);
   VERIFY(LRUCache_Lookup(cache, &k7) == &k7);
   LRUCache_Destroy(cache);
}
