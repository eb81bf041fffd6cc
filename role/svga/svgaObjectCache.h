/*
 * svgaObjectCache.h --
 *
 *    A DX object cache: an id table (svgaCacheHT.h) whose value records are
 *    the objects themselves, with a capacity and a soft limit. DX object ids
 *    are global to the device and below 0x10000.
 *
 *    The soft limit is the most used buckets (live entries plus deleted
 *    markers) the cache may hold between two maintenance passes: a define
 *    that brings the used buckets to it asks for the pass, which rebuilds
 *    the cache without its deleted markers before the next command. Since
 *    a rebuild leaves as many used buckets as live objects, the soft limit
 *    is also the most live objects a cache holds; a definition path tests
 *    SVGAObjectCache_HasRoom and refuses the guest's request when it fails.
 *
 *    Lookups take any u32 id. Add checks in every build that the id is
 *    below 0x10000 and absent and that the table has room.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "role/svga/svgaCacheHT.h"

#define SVGAOBJECTCACHE_MAX_ID 0xFFFFu

typedef struct SVGAObjectCache {
   SVGACacheHT table;   /* keyed by object id */
   uint32 capacity;     /* bucket count and maximum entries, a power of two */
   uint32 softLimit;    /* used buckets at which maintenance is requested */
   uint8 initialised;
} SVGAObjectCache;

void SVGAObjectCache_Init(SVGAObjectCache *cache, const char *name, uint32 recordBytes,
                          uint32 pool, uint32 capacity, uint32 softLimit);
void SVGAObjectCache_Destroy(SVGAObjectCache *cache);

/* ((id >> 16) * 131 + (id & 0xFFFF) * 5) & (numBuckets - 1). */
uint32 SVGAObjectCache_Hash(uint32 id, uint32 numBuckets);

/* The record of id, or NULL. */
void *SVGAObjectCache_Lookup(const SVGAObjectCache *cache, uint32 id);
/* A fresh record for an absent id; the caller clears and fills it. */
void *SVGAObjectCache_Add(SVGAObjectCache *cache, uint32 id);
/* Removes a present id. */
void SVGAObjectCache_Remove(SVGAObjectCache *cache, uint32 id);

/* One more object fits without passing the soft limit or the capacity. */
Bool SVGAObjectCache_HasRoom(const SVGAObjectCache *cache);
/* The used buckets have reached the soft limit. */
Bool SVGAObjectCache_NeedsRehash(const SVGAObjectCache *cache);
/*
 * After a define has filled its new record: requests the maintenance pass
 * when the used buckets have reached the soft limit.
 */
void SVGAObjectCache_NoteDefine(const SVGAObjectCache *cache);
/* Rebuilds the cache without deleted markers; records keep their addresses. */
void SVGAObjectCache_Rehash(SVGAObjectCache *cache);
