/*
 * lruCache.cpp --
 *
 *    The LRU cache library: an open-addressing hash table and a recency
 *    ring in one array of 16-bit-indexed entries, with the callbacks kept
 *    in a shared write-protected page.
 *
 *    An entry that leaves the table is closed up by backward-shift
 *    deletion: the live entries after it in its probe run move back into
 *    the gap where their home slot allows it, so the table holds no
 *    deleted markers and a miss ends at the first empty slot of a short
 *    run.
 *
 *    Beside the entries, in the same allocation, one control byte per slot
 *    repeats what a probe needs of it: 0x80 for an empty slot, else the top
 *    seven bits of its key's hash. A probe reads sixteen control bytes at a
 *    time, so a miss is usually decided from one load without touching the
 *    entries, and only slots whose control byte matches are looked at.
 */

#include "lib/lrucache/lruCache.h"

#include "base/util.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint32 kPageSize = 4096;
constexpr uint32 kNoSlot = 0xFFFFFFFFu;

struct LRUCacheCallbacks {
   LRUCacheHashFn hash;
   LRUCacheEqualFn equal;
   LRUCacheFreeFn free;
};

/*
 * The callback page: a count and the triples, alone in one page so that it
 * can be write-protected as a whole. Written only between an unprotect and
 * a protect while a new triple is appended.
 */
struct alignas(kPageSize) LRUCacheCallbackPage {
   uint32 count;
   uint32 reserved;
   LRUCacheCallbacks triples[LRU_CACHE_MAX_CALLBACKS];
};

static_assert(sizeof(LRUCacheCallbacks) == 24, "callback triple size");
static_assert(offsetof(LRUCacheCallbackPage, triples) == 8, "triples offset");
static_assert(sizeof(LRUCacheCallbackPage) == kPageSize, "callback page size");
static_assert(sizeof(LRUCacheEntry) == 24, "entry size");

LRUCacheCallbackPage gCallbackPage;

/* Installed by the process's lock set. */
const LRUCacheHostOps *gHost;


const LRUCacheCallbacks &
LRUCacheGetCallbacks(const LRUCache *cache)
{
   VERIFY(cache->callbackIndex < gCallbackPage.count);
   return gCallbackPage.triples[cache->callbackIndex];
}


/* Index of the triple (hash, equal, free), appending it when it is new. */
uint16
LRUCacheFindOrAddCallbacks(LRUCacheHashFn hash, LRUCacheEqualFn equal,
                           LRUCacheFreeFn freeFn)
{
   uint32 count = gCallbackPage.count;

   for (uint32 i = 0; i < count; i++) {
      const LRUCacheCallbacks &t = gCallbackPage.triples[i];
      if (t.hash == hash && t.equal == equal && t.free == freeFn) {
         return (uint16)i;
      }
   }

   /* A new triple needs room: the 170th distinct one is refused. */
   ASSERT(count < LRU_CACHE_MAX_CALLBACKS);
   VERIFY(count < LRU_CACHE_MAX_CALLBACKS);

   VERIFY(gHost != NULL);
   gHost->memProtect(&gCallbackPage, sizeof gCallbackPage, FALSE);
   gCallbackPage.triples[count].hash = hash;
   gCallbackPage.triples[count].equal = equal;
   gCallbackPage.triples[count].free = freeFn;
   gCallbackPage.count = count + 1;
   gHost->memProtect(&gCallbackPage, sizeof gCallbackPage, TRUE);

   VERIFY(gCallbackPage.count <= LRU_CACHE_MAX_CALLBACKS);
   VERIFY(gCallbackPage.triples[count].hash == hash &&
          gCallbackPage.triples[count].equal == equal &&
          gCallbackPage.triples[count].free == freeFn);
   return (uint16)count;
}


inline uint16
LRUCacheTag(uint64 hash)
{
   return (uint16)(hash >> 48);
}


/*
 * Control bytes: one per slot, then a copy of the first kGroup - 1 of them
 * (each slot's byte repeated at every later position that stands for it),
 * so that a group of kGroup bytes can be read from any slot without
 * wrapping.
 */
constexpr uint32 kGroup = 16;
constexpr uint8 kCtrlEmpty = 0x80;

inline uint8
LRUCacheCtrlTag(uint64 hash)
{
   return (uint8)(hash >> 57);
}


inline size_t
LRUCacheAllocBytes(uint32 slotCount)
{
   return (slotCount + 1) * sizeof(LRUCacheEntry) + slotCount + kGroup - 1;
}


inline uint8 *
LRUCacheCtrl(const LRUCache *cache)
{
   return (uint8 *)(cache->entries + cache->slotCount + 1);
}


void
LRUCacheSetCtrl(LRUCache *cache, uint32 index, uint8 value)
{
   uint8 *ctrl = LRUCacheCtrl(cache);
   ctrl[index] = value;
   for (uint32 m = index; m < kGroup - 1; m += cache->slotCount) {
      ctrl[cache->slotCount + m] = value;
   }
}


/* Which of kGroup control bytes hold the tag, and which are empty: bit p for byte p. */
struct LRUCacheGroupBits {
   uint32 match;
   uint32 empty;
};

inline LRUCacheGroupBits
LRUCacheScanGroup(const uint8 *ctrl, uint8 tag)
{
#if defined(__SSE2__)
   __m128i g = _mm_loadu_si128((const __m128i *)ctrl);
   return {(uint32)_mm_movemask_epi8(_mm_cmpeq_epi8(g, _mm_set1_epi8((char)tag))),
           (uint32)_mm_movemask_epi8(g)};
#else
   LRUCacheGroupBits bits = {0, 0};
   for (uint32 p = 0; p < kGroup; p++) {
      bits.match |= (uint32)(ctrl[p] == tag) << p;
      bits.empty |= (uint32)(ctrl[p] == kCtrlEmpty) << p;
   }
   return bits;
#endif
}


inline uint32
LRUCacheSentinel(const LRUCache *cache)
{
   return cache->slotCount;
}


void
LRUCacheInitRing(LRUCache *cache)
{
   uint32 s = LRUCacheSentinel(cache);
   cache->entries[s].prev = (uint16)s;
   cache->entries[s].next = (uint16)s;
}


/* Takes an entry out of the recency ring; it then points to itself. */
void
LRUCacheUnlink(LRUCache *cache, uint32 index)
{
   LRUCacheEntry *e = &cache->entries[index];
   cache->entries[e->prev].next = e->next;
   cache->entries[e->next].prev = e->prev;
   e->prev = (uint16)index;
   e->next = (uint16)index;
}


/* Links an unlinked entry in as the most recent one. */
void
LRUCacheLinkMostRecent(LRUCache *cache, uint32 index)
{
   uint32 s = LRUCacheSentinel(cache);
   LRUCacheEntry *e = &cache->entries[index];
   uint32 newest = cache->entries[s].prev;

   e->prev = (uint16)newest;
   e->next = (uint16)s;
   cache->entries[newest].next = (uint16)index;
   cache->entries[s].prev = (uint16)index;
}


void
LRUCacheMoveToMostRecent(LRUCache *cache, uint32 index)
{
   LRUCacheUnlink(cache, index);
   LRUCacheLinkMostRecent(cache, index);
}


/*
 * Which slots of the group at slot i can hold a key with this hash, and
 * which are empty, limited to the slots before the first empty one.
 */
[[gnu::always_inline]] inline LRUCacheGroupBits
LRUCacheGroupInRun(const LRUCache *cache, uint64 hash, uint32 i)
{
   /* A table smaller than a group reads each slot once per group. */
   const uint32 groupMask = cache->slotCount < kGroup ? (1u << cache->slotCount) - 1 : 0xFFFFu;
   LRUCacheGroupBits bits = LRUCacheScanGroup(LRUCacheCtrl(cache) + i, LRUCacheCtrlTag(hash));
   uint32 empty = bits.empty & groupMask;
   /* Only the slots before the first empty one belong to the sequence. */
   uint32 inRun = empty != 0 ? (empty & (0u - empty)) - 1 : groupMask;
   return {bits.match & inRun, empty};
}


/*
 * One group of the probe sequence of `key`, starting at slot i, from its
 * scanned bits: TRUE when the group decides the search (a hit, or an empty
 * slot that ends it), with the result in *hit and *slot.
 */
[[gnu::always_inline]] inline Bool
LRUCacheDecideGroup(const LRUCache *cache, const LRUCacheCallbacks &cb, const void *key,
                    uint64 hash, uint32 i, LRUCacheGroupBits bits, Bool *hit, uint32 *slot)
{
   const uint32 mask = cache->mask;
   uint32 empty = bits.empty;

   for (uint32 cand = bits.match; cand != 0; cand &= cand - 1) {
      uint32 s = (i + (uint32)__builtin_ctz(cand)) & mask;
      const LRUCacheEntry *e = &cache->entries[s];
      ASSERT(e->state == LRU_CACHE_ENTRY_LIVE);
      if (e->tag == LRUCacheTag(hash) && cb.equal(key, e->key)) {
         *hit = TRUE;
         *slot = s;
         return TRUE;
      }
   }
   if (empty != 0) {
      *hit = FALSE;
      *slot = (i + (uint32)__builtin_ctz(empty)) & mask;
      ASSERT(cache->entries[*slot].state == LRU_CACHE_ENTRY_EMPTY);
      return TRUE;
   }
   return FALSE;
}


[[gnu::always_inline]] inline Bool
LRUCacheProbeGroup(const LRUCache *cache, const LRUCacheCallbacks &cb, const void *key,
                   uint64 hash, uint32 i, Bool *hit, uint32 *slot)
{
   return LRUCacheDecideGroup(cache, cb, key, hash, i, LRUCacheGroupInRun(cache, hash, i), hit,
                              slot);
}


/* The groups after the first of a probe sequence that the first did not decide. */
__attribute__((noinline)) Bool
LRUCacheFindRest(const LRUCache *cache, const LRUCacheCallbacks &cb, const void *key,
                 uint64 hash, uint32 *slot)
{
   const uint32 groupLen = cache->slotCount < kGroup ? cache->slotCount : kGroup;
   uint32 i = (uint32)(hash & cache->mask);
   Bool hit;

   for (uint32 probed = groupLen; probed <= cache->slotCount; probed += groupLen) {
      i = (i + groupLen) & cache->mask;
      if (LRUCacheProbeGroup(cache, cb, key, hash, i, &hit, slot)) {
         return hit;
      }
   }
   ASSERT(cache->liveCount == cache->slotCount);
   *slot = kNoSlot;
   return FALSE;
}


/*
 * Looks for the key along its probe sequence (linear from its home slot,
 * ending at the first empty slot). On a hit returns TRUE and its slot; on
 * a miss returns FALSE and the first empty slot of the sequence, or kNoSlot
 * when there is none. The first group, which nearly always decides, is
 * tested in line.
 */
[[gnu::always_inline]] inline Bool
LRUCacheFind(const LRUCache *cache, const LRUCacheCallbacks &cb,
             const void *key, uint64 hash, uint32 *slot)
{
   Bool hit;
   if (LRUCacheProbeGroup(cache, cb, key, hash, (uint32)(hash & cache->mask), &hit, slot))
      [[likely]] {
      return hit;
   }
   return LRUCacheFindRest(cache, cb, key, hash, slot);
}


/*
 * Moves the live entry at `from` into the free slot `to`, keeping its place
 * in the recency ring.
 */
void
LRUCacheMoveEntry(LRUCache *cache, uint32 from, uint32 to)
{
   LRUCacheEntry *e = &cache->entries[to];

   *e = cache->entries[from];
   cache->entries[e->prev].next = (uint16)to;
   cache->entries[e->next].prev = (uint16)to;
   LRUCacheSetCtrl(cache, to, LRUCacheCtrl(cache)[from]);
}


/*
 * Empties slot `gap` and closes the probe run behind it: each live entry
 * up to the next empty slot whose home slot does not lie cyclically in
 * (gap, its slot] moves back into the gap, which then moves to its slot.
 */
void
LRUCacheCloseGap(LRUCache *cache, const LRUCacheCallbacks &cb, uint32 gap)
{
   uint32 mask = cache->mask;

   for (uint32 j = (gap + 1) & mask; j != gap; j = (j + 1) & mask) {
      LRUCacheEntry *e = &cache->entries[j];
      if (e->state != LRU_CACHE_ENTRY_LIVE) {
         ASSERT(e->state == LRU_CACHE_ENTRY_EMPTY);
         break;
      }
      uint32 home = (uint32)(cb.hash(e->key) & mask);
      /* Distances along the probe order: the entry may fill the gap when
       * its home is no further from it than the gap is. */
      if (((j - home) & mask) >= ((j - gap) & mask)) {
         LRUCacheMoveEntry(cache, j, gap);
         gap = j;
      }
   }
   LRUCacheEntry *g = &cache->entries[gap];
   LRUCacheSetCtrl(cache, gap, kCtrlEmpty);
   g->state = LRU_CACHE_ENTRY_EMPTY;
   g->prev = (uint16)gap;
   g->next = (uint16)gap;
   g->key = NULL;
   g->value = NULL;
}


/* Takes a live entry out of the cache and hands its pair to the free callback. */
void
LRUCacheDropEntry(LRUCache *cache, const LRUCacheCallbacks &cb, uint32 index)
{
   LRUCacheEntry *e = &cache->entries[index];
   void *key = e->key;
   void *value = e->value;

   ASSERT(e->state == LRU_CACHE_ENTRY_LIVE);
   ASSERT(cache->liveCount > 0);
   cache->liveCount--;
   LRUCacheUnlink(cache, index);
   LRUCacheCloseGap(cache, cb, index);
   cb.free(key, value);
}


/*
 * A lookup that the first group's control bytes (`first`, scanned at the
 * key's home slot) did not answer alone.
 */
inline void *
LRUCacheLookupFrom(LRUCache *cache, const LRUCacheCallbacks &cb, const void *key, uint64 hash,
                   LRUCacheGroupBits first)
{
   uint32 slot;
   Bool hit;
   uint32 home = (uint32)(hash & cache->mask);

   /*
    * Most keys sit in their home slot: its entry's address does not wait for
    * the scan of the control bytes.
    */
   if (first.match & 1) {
      const LRUCacheEntry *e = &cache->entries[home];
      ASSERT(e->state == LRU_CACHE_ENTRY_LIVE);
      if (e->tag == LRUCacheTag(hash) && cb.equal(key, e->key)) {
         LRUCacheMoveToMostRecent(cache, home);
         return cache->entries[home].value;
      }
      first.match &= ~1u;
   }
   if (!LRUCacheDecideGroup(cache, cb, key, hash, home, first, &hit, &slot)) {
      hit = LRUCacheFindRest(cache, cb, key, hash, &slot);
   }
   if (!hit) {
      return NULL;
   }
   LRUCacheMoveToMostRecent(cache, slot);
   return cache->entries[slot].value;
}


/* Lookup with the key's hash: most misses end at the first group's control bytes. */
[[gnu::always_inline]] inline void *
LRUCacheLookupHashed(LRUCache *cache, const LRUCacheCallbacks &cb, const void *key, uint64 hash)
{
   LRUCacheGroupBits first = LRUCacheGroupInRun(cache, hash, (uint32)(hash & cache->mask));
   if (first.match == 0 && first.empty != 0) {
      return NULL;
   }
   return LRUCacheLookupFrom(cache, cb, key, hash, first);
}

} // namespace


void
LRUCache_SetHostOps(const LRUCacheHostOps *ops)
{
   ASSERT(ops != NULL && ops->isRenderLocked != NULL && ops->memProtect != NULL);
   gHost = ops;
}


LRUCache *
LRUCache_Create(uint32 capacity, LRUCacheHashFn hash, LRUCacheEqualFn equal,
                LRUCacheFreeFn freeFn)
{
   ASSERT(capacity > 1);

   uint64 slotCount = 1;
   while (slotCount < 2 * (uint64)capacity) {
      slotCount *= 2;
   }
   ASSERT(2 * (uint64)capacity + 1 < 65535);
   ASSERT(slotCount + 1 < 65535);

   ASSERT(gHost != NULL && gHost->isRenderLocked());
   ASSERT(hash != NULL);
   ASSERT(equal != NULL);
   ASSERT(freeFn != NULL);

   LRUCache *cache = (LRUCache *)UtilSafeCalloc1(1, sizeof *cache);
   cache->capacity = capacity;
   cache->slotCount = (uint32)slotCount;
   cache->mask = (uint16)(slotCount - 1);
   cache->entries = (LRUCacheEntry *)UtilSafeCalloc1(1, LRUCacheAllocBytes(cache->slotCount));
   for (uint32 i = 0; i < cache->slotCount; i++) {
      cache->entries[i].state = LRU_CACHE_ENTRY_EMPTY;
      cache->entries[i].prev = (uint16)i;
      cache->entries[i].next = (uint16)i;
   }
   memset(LRUCacheCtrl(cache), kCtrlEmpty, cache->slotCount + kGroup - 1);
   cache->callbackIndex = LRUCacheFindOrAddCallbacks(hash, equal, freeFn);
   LRUCacheInitRing(cache);
   return cache;
}


void
LRUCache_Insert(LRUCache *cache, void *key, void *value)
{
   const LRUCacheCallbacks &cb = LRUCacheGetCallbacks(cache);
   uint64 hash = cb.hash(key);
   uint32 slot;

   if (LRUCacheFind(cache, cb, key, hash, &slot)) {
      LRUCacheEntry *e = &cache->entries[slot];
      if (e->value != value) {
         cb.free(e->key, e->value);
      }
      LRUCacheMoveToMostRecent(cache, slot);
      e->key = key;
      e->value = value;
      return;
   }

   if (cache->liveCount >= cache->capacity) {
      uint32 s = LRUCacheSentinel(cache);
      if (cache->entries[s].next != s) {
         LRUCacheDropEntry(cache, cb, cache->entries[s].next);
      }
      Bool hit = LRUCacheFind(cache, cb, key, hash, &slot);
      ASSERT(!hit);
      (void)hit;
   }
   if (slot == kNoSlot) {
      return;
   }

   LRUCacheEntry *e = &cache->entries[slot];
   cache->liveCount++;
   e->state = LRU_CACHE_ENTRY_LIVE;
   e->tag = LRUCacheTag(hash);
   LRUCacheSetCtrl(cache, slot, LRUCacheCtrlTag(hash));
   e->key = key;
   e->value = value;
   LRUCacheLinkMostRecent(cache, slot);
}


void *
LRUCache_Lookup(LRUCache *cache, const void *key)
{
   const LRUCacheCallbacks &cb = LRUCacheGetCallbacks(cache);
   return LRUCacheLookupHashed(cache, cb, key, cb.hash(key));
}


void *
LRUCache_LookupWithHash(LRUCache *cache, const void *key, uint64 hash)
{
   const LRUCacheCallbacks &cb = LRUCacheGetCallbacks(cache);
   ASSERT(hash == cb.hash(key));
   return LRUCacheLookupHashed(cache, cb, key, hash);
}


Bool
LRUCache_Remove(LRUCache *cache, const void *key)
{
   const LRUCacheCallbacks &cb = LRUCacheGetCallbacks(cache);
   uint32 slot;

   if (!LRUCacheFind(cache, cb, key, cb.hash(key), &slot)) {
      return FALSE;
   }
   LRUCacheDropEntry(cache, cb, slot);
   return TRUE;
}


void
LRUCache_EvictLRU(LRUCache *cache)
{
   const LRUCacheCallbacks &cb = LRUCacheGetCallbacks(cache);
   uint32 s = LRUCacheSentinel(cache);
   uint32 oldest = cache->entries[s].next;

   if (oldest != s) {
      LRUCacheDropEntry(cache, cb, oldest);
   }
}


void
LRUCache_Clear(LRUCache *cache)
{
   const LRUCacheCallbacks &cb = LRUCacheGetCallbacks(cache);

   for (uint32 i = 0; i < cache->slotCount; i++) {
      LRUCacheEntry *e = &cache->entries[i];
      if (e->state == LRU_CACHE_ENTRY_LIVE) {
         cb.free(e->key, e->value);
      }
   }
   for (uint32 i = 0; i < cache->slotCount; i++) {
      LRUCacheEntry *e = &cache->entries[i];
      e->state = LRU_CACHE_ENTRY_EMPTY;
      e->prev = (uint16)i;
      e->next = (uint16)i;
      e->key = NULL;
      e->value = NULL;
   }
   memset(LRUCacheCtrl(cache), kCtrlEmpty, cache->slotCount + kGroup - 1);
   cache->liveCount = 0;
   LRUCacheInitRing(cache);
}


void
LRUCache_Destroy(LRUCache *cache)
{
   ASSERT(cache != NULL);
   LRUCache_Clear(cache);
   free(cache->entries);
   free(cache);
}


void
LRUCache_ForEach(LRUCache *cache, LRUCacheForEachFn fn, void *data)
{
   for (uint32 i = 0; i < cache->slotCount; i++) {
      LRUCacheEntry *e = &cache->entries[i];
      if (e->state == LRU_CACHE_ENTRY_LIVE) {
         fn(e->key, e->value, data);
      }
   }
}
