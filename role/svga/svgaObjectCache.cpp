/*
 * svgaObjectCache.cpp --
 *
 *    DX object caches over the id table (see svgaObjectCache.h).
 */
#include "role/svga/svgaObjectCache.h"

#include "base/util.h"
#include "role/svga/qsvga3d.h"

#include <bit>


// Keeps objects in an id table of fixed capacity and watches how many of its buckets are used.
// Every keyed call derives its start bucket from the id and the capacity, so add, lookup and
// remove agree on it. A define asks HasRoom, adds, then calls NoteDefine, which requests
// maintenance once the soft limit is reached.
void
SVGAObjectCache_Init(SVGAObjectCache *cache, const char *name, uint32 recordBytes,
                     uint32 pool, uint32 capacity, uint32 softLimit)
{
   ASSERT(cache != NULL);
   // The hash masks with capacity - 1, which reaches every bucket only for a power of two.
   ASSERT(std::has_single_bit(capacity));
   ASSERT(softLimit != 0 && softLimit <= capacity);
   cache->capacity = capacity;
   cache->softLimit = softLimit;
   SVGACacheHT_Init(&cache->table, name, capacity, capacity, pool, recordBytes);
}


void
SVGAObjectCache_Destroy(SVGAObjectCache *cache)
{
   ASSERT(cache != NULL);
   SVGACacheHT_Destroy(&cache->table);
}


uint32
SVGAObjectCache_Hash(uint32 id, uint32 numBuckets)
{
   VERIFY(std::has_single_bit(numBuckets));
   // With 64 buckets, id 100 gives 500 & 63 = 52. The multiplier 5 is odd, so neighbouring ids
   // below 0x10000 start at different buckets.
   uint32 start = ((id >> 16) * 131u + (id & 0xFFFFu) * 5u) & (numBuckets - 1);
   ASSERT(start < numBuckets);
   return start;
}


void *
SVGAObjectCache_Lookup(const SVGAObjectCache *cache, uint32 id)
{
   ASSERT(cache != NULL && cache->initialised);
   return SVGACacheHT_Get(&cache->table, id, SVGAObjectCache_Hash(id, cache->capacity));
}


void *
SVGAObjectCache_Add(SVGAObjectCache *cache, uint32 id)
{
   ASSERT(cache != NULL && cache->initialised);
   uint32 start = SVGAObjectCache_Hash(id, cache->capacity);
   VERIFY(id <= SVGAOBJECTCACHE_MAX_ID);
   VERIFY(SVGACacheHT_Get(&cache->table, id, start) == NULL);
   void *record = SVGACacheHT_Add(&cache->table, id, start);
   ASSERT(cache->table.usedBuckets <= cache->softLimit);
   return record;
}


void
SVGAObjectCache_Remove(SVGAObjectCache *cache, uint32 id)
{
   ASSERT(cache != NULL && cache->initialised);
   VERIFY(id <= SVGAOBJECTCACHE_MAX_ID);
   SVGACacheHT_Remove(&cache->table, id, SVGAObjectCache_Hash(id, cache->capacity));
}


Bool
SVGAObjectCache_HasRoom(const SVGAObjectCache *cache)
{
   ASSERT(cache != NULL && cache->initialised);
   // Strictly below, as the coming add may use one more bucket: with a soft limit of 48, 47 used
   // buckets pass and 48 do not.
   return cache->table.usedBuckets < cache->softLimit &&
          cache->table.liveEntries < cache->table.limit;
}


Bool
SVGAObjectCache_NeedsRehash(const SVGAObjectCache *cache)
{
   ASSERT(cache != NULL && cache->initialised);
   return cache->table.usedBuckets >= cache->softLimit;
}


void
SVGAObjectCache_NoteDefine(const SVGAObjectCache *cache)
{
   if (SVGAObjectCache_NeedsRehash(cache)) {
      QSVGA_RequestCacheMaintenance();
   }
}


void
SVGAObjectCache_Rehash(SVGAObjectCache *cache)
{
   ASSERT(cache != NULL && cache->initialised);
   // Must be the hash the keyed calls use, or they would start at other buckets than the rebuild
   // did.
   SVGACacheHT_Rehash(&cache->table, SVGAObjectCache_Hash);
}
