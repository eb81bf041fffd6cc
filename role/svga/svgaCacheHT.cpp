/*
 * svgaCacheHT.cpp --
 *
 *    Fixed-size open-addressing id table with slab-allocated value records
 *    (see svgaCacheHT.h).
 */
#include "role/svga/svgaCacheHT.h"

#include "public/qelStatsInfo.h"

#include "base/util.h"
#include "public/qelMemMgr.h"

#include <algorithm>
#include <cstdint>
#include <bit>

/* Records per slab segment: 31 segments cover the limit. */
#define RECORD_SEGMENTS 31

/* Laid out as SVGACacheHTStats, which reads them. */
enum { CacheHT_Put, CacheHT_Get, CacheHT_PutCollision, CacheHT_GetCollision, CacheHT_Count };
QELSTAT_DEFINE_COUNTER_ARRAY(CacheHT, CacheHT_Count,
                             QELSTAT_ENTRY(CacheHT, CacheHT_Put, "SVGACacheHT_Put"),
                             QELSTAT_ENTRY(CacheHT, CacheHT_Get, "SVGACacheHT_Get"),
                             QELSTAT_ENTRY(CacheHT, CacheHT_PutCollision, "SVGACacheHT_PutCollision"),
                             QELSTAT_ENTRY(CacheHT, CacheHT_GetCollision, "SVGACacheHT_GetCollision"));
// The field is pasted onto the enum prefix, so CACHEHT_COUNT(Get, 1) adds to CacheHT_Get.
#define CACHEHT_COUNT(field, n) QELSTAT_ADD_AT(CacheHT, CacheHT_##field, n)

namespace {

Bool
IsLive(uint32 key)
{
   // The two marker values are the two highest keys, so this one comparison rules out both free
   // and deleted buckets.
   return key <= SVGACACHEHT_MAX_KEY;
}

uint64
ArrayBytes(uint32 numBuckets)
{
   return (uint64)numBuckets * sizeof(SVGACacheHTBucket);
}

uint64
RecordsPerSegment(const SVGACacheHT *ht)
{
   // Rounds up, so 31 segments always hold at least limit records: a limit of 100 gives 130 / 31 =
   // 4 records each, 124 in all. The sum is 64-bit so that a limit near the top of uint32 cannot
   // wrap.
   return ((uint64)ht->limit + RECORD_SEGMENTS - 1) / RECORD_SEGMENTS;
}

uint64
SegmentBytes(const SVGACacheHT *ht)
{
   // Add allocates with this size and Destroy frees with it, so limit and valueBytes must not
   // change after Init.
   return RecordsPerSegment(ht) * ht->valueBytes;
}

SVGACacheHTBucket *
NewArray(const SVGACacheHT *ht)
{
   // The buckets come back unset; the caller must have a non-zero usedBuckets when it calls Reset,
   // or Reset skips the clearing.
   return static_cast<SVGACacheHTBucket *>(
      QELMM_SafeMalloc(ht->pool, ArrayBytes(ht->numBuckets)));
}

/* The key's bucket, or SVGACACHEHT_NO_INDEX. */
uint32
FindKey(const SVGACacheHT *ht, uint32 key, uint32 start)
{
   // A marker value must not reach the probe: searching for the deleted key would match a deleted
   // bucket.
   if (!IsLive(key)) {
      return SVGACACHEHT_NO_INDEX;
   }
   VERIFY(start < ht->numBuckets);
   CACHEHT_COUNT(Get, 1);

   const uint32 mask = ht->numBuckets - 1;
   uint32 index = start;
   for (;;) {
      uint32 found = ht->entries[index].key;
      // Put takes the first non-live bucket from start, so a key can't lie beyond a free one.
      // Deleted buckets match neither test and are stepped over.
      if (found == SVGACACHEHT_KEY_FREE) {
         return SVGACACHEHT_NO_INDEX;
      }
      if (found == key) {
         return index;
      }
      ASSERT(std::has_single_bit(ht->numBuckets));
      // The mask wraps the probe at the end of the array: with 8 buckets and start 6 it visits 6,
      // 7, 0, 1 and so on.
      index = (index + 1) & mask;
      // Ends the search when live and deleted entries fill the whole array and no free bucket is
      // left to stop it.
      if (index == start) {
         return SVGACACHEHT_NO_INDEX;
      }
      CACHEHT_COUNT(GetCollision, 1);
   }
}

/*
 * Moves the iterator past the current bucket to the next live one,
 * counting every non-free bucket it passes.
 */
void
Advance(SVGACacheHTIter *it, const SVGACacheHT *ht)
{
   for (;;) {
      // remaining starts as usedBuckets, which counts deleted markers too, so these must be
      // counted off here as well for it to reach 0.
      if (ht->entries[it->index].key != SVGACACHEHT_KEY_FREE) {
         ASSERT(it->remaining != 0);
         it->remaining--;
      }
      it->index++;
      if (it->index == ht->numBuckets) {
         VERIFY(it->remaining == 0);
         return;
      }
      // Stopping at 0 spares the scan of a free tail. With a live bucket 0 and a deleted bucket 3,
      // leaving 0 makes remaining 1; the walk then passes 3, drops it to 0 and stops at 4.
      if (it->remaining == 0 || IsLive(ht->entries[it->index].key)) {
         return;
      }
   }
}

}  // namespace


void
SVGACacheHT_Init(SVGACacheHT *ht, const char *name, uint32 numBuckets,
                 uint32 maxEntries, uint32 pool, uint32 valueBytes)
{
   UNUSED_PARAM(name);
   ASSERT(ht != NULL);
   ASSERT(numBuckets != 0);
   ASSERT(maxEntries != 0);
   ASSERT(std::has_single_bit(numBuckets));
   ASSERT(valueBytes != 0);
   ASSERT(pool < QELMM_NUM_POOLS);

   *ht = SVGACacheHT{};
   ht->numBuckets = numBuckets;
   ht->valueBytes = valueBytes;
   // Each live entry needs its own bucket, so 4096 buckets with a maximum of 5000 give a limit of
   // 4096.
   ht->limit = std::min(numBuckets, maxEntries);
   ht->pool = pool;
   ht->entries = NewArray(ht);
   SVGASlab_Init(&ht->values, valueBytes);

   /* A fresh array holds garbage: make Reset clear it. */
   ht->usedBuckets = 1;
   SVGACacheHT_Reset(ht);
}


void
SVGACacheHT_Destroy(SVGACacheHT *ht)
{
   ASSERT(ht != NULL);
   ASSERT(ht->entries != NULL);

   // Must come before numBuckets is cleared, as the size passed to the free is computed from it.
   QELMemMgr_FreeSized(ht->pool, ht->entries, ArrayBytes(ht->numBuckets));
   ht->entries = NULL;
   ht->numBuckets = 0;
   ht->usedBuckets = 0;
   ht->liveEntries = 0;

   /*
    * Records still held (a table destroyed with entries, or reset without
    * removing them) go with their segments.
    */
   SVGASlab_FreeAll(&ht->values);
   while (ht->values.numSegments > 0) {
      uint64 base = SVGASlab_RemoveSegment(&ht->values);
      QELMemMgr_FreeSized(ht->pool, (void *)(uintptr_t)base, SegmentBytes(ht));
   }
   SVGASlab_Destroy(&ht->values);
}


void
SVGACacheHT_Reset(SVGACacheHT *ht)
{
   ASSERT(ht != NULL);
   ASSERT(ht->entries != NULL);

   // Zero means no bucket was written since the last clearing, so the fill is skipped. Only
   // buckets are cleared: a record whose key was still present stays taken in the slab, so Remove
   // the keys first if their records are to be reused.
   if (ht->usedBuckets != 0) {
      ht->usedBuckets = 0;
      ht->liveEntries = 0;
      for (uint32 i = 0; i < ht->numBuckets; i++) {
         ht->entries[i].key = SVGACACHEHT_KEY_FREE;
         ht->entries[i].value = NULL;
      }
      return;
   }

   ASSERT(ht->liveEntries == 0);
#if ASSERT_ENABLED
   for (uint32 i = 0; i < ht->numBuckets; i++) {
      ASSERT(ht->entries[i].key == SVGACACHEHT_KEY_FREE);
      ASSERT(ht->entries[i].value == NULL);
   }
#endif
}


void *
SVGACacheHT_Get(const SVGACacheHT *ht, uint32 key, uint32 start)
{
   ASSERT(ht != NULL);
   uint32 index = FindKey(ht, key, start);
   // A record stored as NULL through Put looks the same as an absent key here; LookupIndex tells
   // them apart by the index.
   return index == SVGACACHEHT_NO_INDEX ? NULL : ht->entries[index].value;
}


void *
SVGACacheHT_LookupIndex(const SVGACacheHT *ht, uint32 key, uint32 start,
                        uint32 *index)
{
   ASSERT(ht != NULL && index != NULL);
   *index = FindKey(ht, key, start);
   return *index == SVGACACHEHT_NO_INDEX ? NULL : ht->entries[*index].value;
}


void
SVGACacheHT_Put(SVGACacheHT *ht, uint32 key, uint32 start, void *value)
{
   ASSERT(ht != NULL);
   VERIFY(IsLive(key));
   VERIFY(start < ht->numBuckets);
   CACHEHT_COUNT(Put, 1);

   const uint32 mask = ht->numBuckets - 1;
   uint32 index = start;
   uint32 steps = 0;
   for (;;) {
      uint32 found = ht->entries[index].key;
      // Takes the first deleted bucket without looking further for the key. The assertion below
      // sees only the buckets before it, so the caller must know that the key is absent.
      if (found == SVGACACHEHT_KEY_FREE || found == SVGACACHEHT_KEY_DELETED) {
         break;
      }
      ASSERT(found != key);
      ASSERT(std::has_single_bit(ht->numBuckets));
      index = (index + 1) & mask;
      CACHEHT_COUNT(PutCollision, 1);
      /* A full table stops every build. */
      VERIFY(++steps <= ht->numBuckets);
      ASSERT(index != start);
   }

   // A reused deleted bucket is already counted in usedBuckets.
   if (ht->entries[index].key == SVGACACHEHT_KEY_FREE) {
      ht->usedBuckets++;
   }
   ht->entries[index].key = key;
   ht->entries[index].value = value;
   ht->liveEntries++;
}


void *
SVGACacheHT_Add(SVGACacheHT *ht, uint32 key, uint32 start)
{
   ASSERT(ht != NULL);
   /* Beyond the limit the record slab would run out of segments. */
   VERIFY(ht->liveEntries < ht->limit);
   ASSERT(ht->valueBytes != 0);

   // Records freed by Remove are used up before the pool is asked for another segment.
   if (ht->values.freeObjects == 0) {
      VERIFY(ht->values.numSegments < SVGASLAB_MAX_SEGMENTS);
      uint64 bytes = SegmentBytes(ht);
      void *memory = QELMM_SafeMalloc(ht->pool, bytes);
      SVGASlab_AddSegment(&ht->values, (uint64)(uintptr_t)memory, bytes);
   }
   void *record = (void *)(uintptr_t)SVGASlab_Alloc(&ht->values);
   // Fewer live entries than limit, itself at most numBuckets, means Put finds a free or deleted
   // bucket.
   SVGACacheHT_Put(ht, key, start, record);
   return record;
}


void
SVGACacheHT_Remove(SVGACacheHT *ht, uint32 key, uint32 start)
{
   ASSERT(ht != NULL);
   uint32 index;
   void *record = SVGACacheHT_LookupIndex(ht, key, start, &index);
   VERIFY(index != SVGACACHEHT_NO_INDEX);
   VERIFY(ht->liveEntries != 0);

   // Marking it free would cut probe chains: if two keys start at bucket 5 and the second sits in
   // 6, freeing 5 would hide the second. usedBuckets therefore stays unchanged.
   ht->entries[index].key = SVGACACHEHT_KEY_DELETED;
   ht->entries[index].value = NULL;
   ht->liveEntries--;

   ASSERT(record != NULL && ht->valueBytes != 0);
   // The caller's pointer to the record is dead from here on; a later Add may hand out the same
   // memory.
   SVGASlab_Free(&ht->values, (uint64)(uintptr_t)record);
}


void
SVGACacheHT_Rehash(SVGACacheHT *ht, SVGACacheHTHashFn hash)
{
   ASSERT(ht != NULL && ht->entries != NULL && hash != NULL);
   if (ht->liveEntries == 0) {
      SVGACacheHT_Reset(ht);
      return;
   }

   SVGACacheHTBucket *old = ht->entries;
   ht->entries = NewArray(ht);
   ASSERT(ht->usedBuckets != 0);
   // The new array is unset, and the old usedBuckets, non-zero because live entries exist, makes
   // Reset fill it.
   SVGACacheHT_Reset(ht);

   for (uint32 i = 0; i < ht->numBuckets; i++) {
      uint32 key = old[i].key;
      if (IsLive(key)) {
         // The hash must be the one callers use for their start buckets, or later lookups miss.
         // Keys may change bucket, so indexes from LookupIndex and running iterators become
         // invalid.
         SVGACacheHT_Put(ht, key, hash(key, ht->numBuckets), old[i].value);
      }
   }
   QELMemMgr_FreeSized(ht->pool, old, ArrayBytes(ht->numBuckets));
   ASSERT(ht->usedBuckets == ht->liveEntries);
}


void
SVGACacheHT_IterBegin(SVGACacheHTIter *it, const SVGACacheHT *ht)
{
   ASSERT(it != NULL && ht != NULL);
   ASSERT(ht->entries != NULL && ht->numBuckets != 0);
   it->index = 0;
   it->remaining = ht->usedBuckets;
   // The iterator must rest on a live bucket whenever remaining is non-zero, which lets
   // IterHasNext test remaining alone.
   if (!IsLive(ht->entries[0].key)) {
      Advance(it, ht);
   }
}


Bool
SVGACacheHT_IterHasNext(const SVGACacheHTIter *it, const SVGACacheHT *ht)
{
   ASSERT(it != NULL && ht != NULL);
   ASSERT(it->remaining == 0 || it->index < ht->numBuckets);
   return it->remaining != 0;
}


void *
SVGACacheHT_IterNext(SVGACacheHTIter *it, const SVGACacheHT *ht)
{
   ASSERT(it != NULL && ht != NULL);
   VERIFY(it->index < ht->numBuckets);
   void *value = ht->entries[it->index].value;
   // Moving on before returning lets the caller remove this record: its bucket is already counted
   // off, and Remove leaves usedBuckets as it was.
   Advance(it, ht);
   return value;
}


Bool
SVGACacheHT_SlotInUse(const SVGACacheHT *ht, uint32 index)
{
   ASSERT(ht != NULL);
   VERIFY(index < ht->numBuckets);
   return ht->entries[index].key != SVGACACHEHT_KEY_FREE;
}


#ifdef QEL_STATS
const SVGACacheHTStats *
SVGACacheHT_GetStats(void)
{
   // Compares sizes only; a different order in the enum and the struct would still compile and mix
   // up the counts.
   static_assert(sizeof(SVGACacheHTStats) == sizeof qelStat_CacheHT);
   return reinterpret_cast<const SVGACacheHTStats *>(qelStat_CacheHT);
}
#endif
