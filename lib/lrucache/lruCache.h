/*
 * lruCache.h --
 *
 *    A small generic cache from opaque keys to opaque values that holds at
 *    most a fixed number of entries and, when full, evicts the least
 *    recently used one.
 *
 *    One array of entries addressed by 16-bit indexes holds both the
 *    open-addressing hash table (linear probing, at most half full) and the
 *    doubly linked recency list; the extra last entry is the list's
 *    sentinel. A control byte per slot, kept after the entries in the same
 *    allocation, lets a probe test sixteen slots at once. A cache never
 *    allocates after creation.
 *
 *    The cache owns its keys and values: whenever an entry leaves the cache
 *    (eviction, replacement by another value, removal, clear, destroy) the
 *    free callback receives the entry's key and value.
 *
 *    The three callbacks are not stored in the cache: they sit in one
 *    process-wide, write-protected page of up to 169 distinct triples, and a
 *    cache refers to its triple by index. Identical triples are shared.
 *
 *    No locking inside: a cache is used by one thread at a time. Creation
 *    must happen with glLock held (asserted), which also serialises appends
 *    to the callback page.
 *
 *    Misuse (capacity out of range, null callbacks, a full callback page,
 *    a wrong precomputed hash) is an assertion failure.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstddef>

/* hash(key): 64-bit hash of a key. */
typedef uint64 (*LRUCacheHashFn)(const void *key);
/* equal(a, b): whether two keys are the same key. */
typedef Bool (*LRUCacheEqualFn)(const void *a, const void *b);
/* free(key, value): releases an entry's key and value. */
typedef void (*LRUCacheFreeFn)(void *key, void *value);
/* Visitor of LRUCache_ForEach. */
typedef void (*LRUCacheForEachFn)(void *key, void *value, void *data);

/*
 * What the cache needs of the process around it: the render-lock test that
 * creation asserts and the page protection of the shared callback page.
 * The program installs them with the core's tables, before any cache is
 * created.
 */
typedef struct LRUCacheHostOps {
   Bool (*isRenderLocked)(void);    /* the calling thread holds glLock */
   void (*memProtect)(void *address, size_t length, Bool protect);
} LRUCacheHostOps;

void LRUCache_SetHostOps(const LRUCacheHostOps *ops);

/* Entry states. */
#define LRU_CACHE_ENTRY_LIVE    0
#define LRU_CACHE_ENTRY_EMPTY   1   /* never used since the last clear */
#define LRU_CACHE_ENTRY_DELETED 2

/* Limits. */
#define LRU_CACHE_MIN_CAPACITY   2
#define LRU_CACHE_MAX_CAPACITY   16384   /* 32768 slots */
#define LRU_CACHE_MAX_CALLBACKS  169

typedef struct LRUCacheEntry {
   uint16 state;
   uint16 prev;    /* neighbour on the less recent side (sentinel: most recent entry) */
   uint16 next;    /* neighbour on the more recent side (sentinel: least recent entry) */
   uint16 tag;     /* bits 48 to 63 of the key's hash */
   void *key;
   void *value;
} LRUCacheEntry;

/*
 * The cache header. Its owners may read capacity and liveCount (liveCount
 * never exceeds capacity); everything else is private to the library.
 */
typedef struct LRUCache {
   LRUCacheEntry *entries;   /* slotCount + 1 entries (the last is the sentinel), then the control bytes */
   uint16 mask;              /* slotCount - 1 */
   uint16 callbackIndex;     /* this cache's triple in the callback page */
   uint32 capacity;          /* maximum number of live entries */
   uint32 slotCount;         /* number of hash slots, a power of two */
   uint32 liveCount;         /* entries currently live */
} LRUCache;

/*
 * New cache of the given capacity (2 to 16384) with the smallest
 * power-of-two slot count not below twice the capacity. All three callbacks
 * must be given. glLock must be held.
 */
LRUCache *LRUCache_Create(uint32 capacity, LRUCacheHashFn hash,
                          LRUCacheEqualFn equal, LRUCacheFreeFn free);

/*
 * Inserts the pair as the most recent entry. A key already present is
 * replaced; its old pair goes through the free callback unless the value is
 * the same. A full cache first evicts its least recently used entry.
 */
void LRUCache_Insert(LRUCache *cache, void *key, void *value);

/* The key's value or NULL; a hit becomes the most recent entry. */
void *LRUCache_Lookup(LRUCache *cache, const void *key);

/* As LRUCache_Lookup with a hash the caller computed; it must equal hash(key). */
void *LRUCache_LookupWithHash(LRUCache *cache, const void *key, uint64 hash);

/*
 * TRUE when the key was present; its pair went through the free callback.
 * May be called from a LRUCache_ForEach visitor for the entry being visited.
 */
Bool LRUCache_Remove(LRUCache *cache, const void *key);

/* Frees the least recently used entry, if there is one. */
void LRUCache_EvictLRU(LRUCache *cache);

/* Frees every live entry (in slot order) and empties the table. */
void LRUCache_Clear(LRUCache *cache);

/* Clears the cache, then releases it. The cache must not be NULL. */
void LRUCache_Destroy(LRUCache *cache);

/* Calls fn(key, value, data) for every live entry, in slot order. */
void LRUCache_ForEach(LRUCache *cache, LRUCacheForEachFn fn, void *data);

/*
 * The library's self-test: runs a fixed sequence of operations on small
 * caches and ends in a VERIFY panic at the first step that fails.
 * glLock must be held.
 */
void LRUCacheTest_Run(void);
