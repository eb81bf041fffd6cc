/*
 * svgaCacheHT.h --
 *
 *    The id hash table under every guest-object table of the device model:
 *    a 32-bit guest id maps to a fixed-size value record that the table
 *    allocates itself.
 *
 *    Open addressing with linear probing over a power-of-two array of
 *    12-byte buckets whose size is fixed at Init: the table never grows.
 *    Key 0xFFFFFFFF marks a free bucket (unused since the last Init, Reset
 *    or Rehash), 0xFFFFFFFE a deleted one; keys 0 to 0xFFFFFFFD are valid
 *    and every lookup treats a larger key as no key at all. A probe steps
 *    over deleted buckets and ends at a free one, so deleted markers pile up
 *    under Remove/Add churn until Rehash rebuilds the array without them.
 *
 *    The caller computes the hash: every operation takes the start bucket,
 *    already reduced below numBuckets. Each table family has its own hash.
 *
 *    Value records come from a slab over memory taken from the table's pool
 *    in up to 32 segments of ceil(limit / 31) records each, added when the
 *    slab has no free record and returned only by Destroy. A record keeps
 *    its address while its key is in the table, also across Rehash. Get,
 *    Put and Remove never allocate.
 *
 *    Misuse is an internal error. Checks that keep the table's memory safe
 *    against a guest id that slipped past its caller run in every build:
 *    an invalid key on insert, a start bucket out of range, the entry
 *    limit, the removal of an absent key, a probe longer than the table and
 *    an iterator walking off the end. The rest are assertions.
 *
 *    Runs on the svga thread under glLock; no locking of its own.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "lib/svga/svgaSlab.h"

#define SVGACACHEHT_KEY_FREE    0xFFFFFFFFu
#define SVGACACHEHT_KEY_DELETED 0xFFFFFFFEu
#define SVGACACHEHT_MAX_KEY     0xFFFFFFFDu
/* LookupIndex's index of an absent key. */
#define SVGACACHEHT_NO_INDEX    0xFFFFFFFFu

typedef struct __attribute__((packed)) SVGACacheHTBucket {
   uint32 key;
   void *value; /* NULL in free and deleted buckets */
} SVGACacheHTBucket;

static_assert(sizeof(SVGACacheHTBucket) == 12, "a bucket is 12 bytes");

typedef struct SVGACacheHT {
   SVGACacheHTBucket *entries; /* numBuckets buckets */
   uint32 numBuckets;          /* a power of two, fixed at Init */
   uint32 usedBuckets;         /* not free: live entries plus deleted markers */
   uint32 valueBytes;          /* size of one value record */
   uint32 limit;               /* most live entries: min(numBuckets, maximum) */
   uint32 liveEntries;
   uint32 pool;                /* memory pool of the array and the records */
   SVGASlab values;            /* the value records */
} SVGACacheHT;

/* Iterator: the current bucket and the non-free buckets not yet passed. */
typedef struct SVGACacheHTIter {
   uint32 index;
   uint32 remaining;
} SVGACacheHTIter;

static_assert(sizeof(SVGACacheHTIter) == 8, "an iterator is 8 bytes");

/* hash(key, numBuckets): a start bucket below numBuckets. */
typedef uint32 (*SVGACacheHTHashFn)(uint32 key, uint32 numBuckets);

/* The guest id tables of the device model are instances. */
typedef SVGACacheHT SVGA3dSurfaceHT;
typedef SVGACacheHT SVGA3dShaderHT;
typedef SVGACacheHT SVGA3dContextHT;

/*
 * Allocates the bucket array from pool, all buckets free. numBuckets is a
 * non-zero power of two; maxEntries and valueBytes are non-zero. The name
 * is for diagnostics only and is not kept.
 */
void SVGACacheHT_Init(SVGACacheHT *ht, const char *name, uint32 numBuckets,
                      uint32 maxEntries, uint32 pool, uint32 valueBytes);
/* Frees the array and every record segment; the table may be initialised again. */
void SVGACacheHT_Destroy(SVGACacheHT *ht);
/* Makes every bucket free; the value records stay allocated in the slab. */
void SVGACacheHT_Reset(SVGACacheHT *ht);

/* The key's value record, or NULL. */
void *SVGACacheHT_Get(const SVGACacheHT *ht, uint32 key, uint32 start);
/* As Get; *index is the key's bucket or SVGACACHEHT_NO_INDEX. */
void *SVGACacheHT_LookupIndex(const SVGACacheHT *ht, uint32 key, uint32 start,
                              uint32 *index);
/* Inserts a key that is not present with the given record. */
void SVGACacheHT_Put(SVGACacheHT *ht, uint32 key, uint32 start, void *value);
/* Inserts a key with a fresh record and returns it (contents not cleared). */
void *SVGACacheHT_Add(SVGACacheHT *ht, uint32 key, uint32 start);
/* Removes a present key; its bucket becomes deleted, its record is freed. */
void SVGACacheHT_Remove(SVGACacheHT *ht, uint32 key, uint32 start);
/* Rebuilds the array without deleted markers; records keep their addresses. */
void SVGACacheHT_Rehash(SVGACacheHT *ht, SVGACacheHTHashFn hash);

/*
 * Iteration over the live records in bucket order. Removing the record
 * just returned by IterNext is allowed during the walk; adding is not.
 */
void SVGACacheHT_IterBegin(SVGACacheHTIter *it, const SVGACacheHT *ht);
Bool SVGACacheHT_IterHasNext(const SVGACacheHTIter *it, const SVGACacheHT *ht);
void *SVGACacheHT_IterNext(SVGACacheHTIter *it, const SVGACacheHT *ht);

/* TRUE when the bucket is live or deleted. */
Bool SVGACacheHT_SlotInUse(const SVGACacheHT *ht, uint32 index);

#ifdef QEL_STATS
/* Call and probe-step counts of the statistics build. */
typedef struct SVGACacheHTStats {
   uint64 put;          /* SVGACacheHT_Put */
   uint64 get;          /* SVGACacheHT_Get */
   uint64 putCollision; /* probe steps past the first bucket while inserting */
   uint64 getCollision; /* probe steps past the first bucket while looking up */
} SVGACacheHTStats;

const SVGACacheHTStats *SVGACacheHT_GetStats(void);
#endif
