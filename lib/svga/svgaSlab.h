/*
 * svgaSlab.h --
 *
 *    A fixed-size object allocator over at most 32 contiguous segments.
 *
 *    The slab owns no memory: the caller hands it address ranges (segments)
 *    and gets them back, one by one from the end, when it removes them. An
 *    object's address is base + index * objectSize, so with an object size
 *    of 1 over a numeric range the slab is a plain id allocator (the
 *    "addresses" are the ids).
 *
 *    Each segment keeps a bit vector of its objects (set = in use) and a
 *    search index that moves forward, wrapping once, so an allocation is a
 *    short scan of the segment that served the last one.
 *
 *    Failures: running out of objects ends the process with
 *    "SVGASlab: No space on slab!" (check first with SVGASlab_TryAlloc or
 *    freeObjects when that must not happen); freeing an address outside
 *    every segment, a misaligned address or an object that is not in use
 *    ends it in every build. Other misuse is an assertion.
 *
 *    No locking: a slab belongs to one owner.
 */
#pragma once

#include "base/bitvector.h"
#include "base/vm_basic_types.h"

#define SVGASLAB_MAX_SEGMENTS 32
/* freeObjects and totalObjects stay below this. */
#define SVGASLAB_MAX_OBJECTS 0x3FFFFFFFull

typedef struct SVGASlabSegment {
   uint64 count;      /* objects in the segment */
   uint64 used;       /* objects in use */
   uint64 base;       /* address of object 0 */
   uint64 nextSearch; /* where the next search for a clear bit starts */
   BitVector *inUse;  /* count bits, set = in use */
} SVGASlabSegment;

typedef struct SVGASlab {
   uint64 objectSize;  /* never 0 once initialised */
   uint32 numSegments; /* 0 to 32; segments are added and removed at the end */
   uint32 hint;        /* the segment that served the last allocation */
   uint64 freeObjects;
   uint64 totalObjects;
   SVGASlabSegment segments[SVGASLAB_MAX_SEGMENTS];
} SVGASlab;

/* Zeroes the slab and sets the object size (non-zero). */
void SVGASlab_Init(SVGASlab *slab, uint64 objectSize);

/*
 * Appends one segment of bytes / objectSize objects at base (a remainder
 * shorter than one object is not used). The range must not overlap any
 * segment of the slab.
 */
void SVGASlab_AddSegment(SVGASlab *slab, uint64 base, uint64 bytes);

/*
 * Spreads [base, base + bytes) over all 32 segments of an empty slab: the
 * first holds min(firstCount, ceil(n / 32)) objects, each later one twice
 * its predecessor but never more than an even share of what is left, and
 * the last takes the rest. The range must hold at least 32 objects.
 * Example: 65,534 objects with firstCount 128 give 128, 256, 512, 1,024,
 * 2,048, then six of 2,281 and twenty-one of 2,280.
 */
void SVGASlab_AddMemory(SVGASlab *slab, uint64 base, uint64 bytes, uint64 firstCount);

/* The address of a free object, now in use; panics when none is free. */
uint64 SVGASlab_Alloc(SVGASlab *slab);
/* As SVGASlab_Alloc, but FALSE with *address = 0 when no object is free. */
Bool SVGASlab_TryAlloc(SVGASlab *slab, uint64 *address);
/*
 * As SVGASlab_TryAlloc, but always the first free object of the first
 * segment with room: over segments added in rising address order (as
 * SVGASlab_AddMemory adds them) that is the lowest free address, so an id
 * allocator hands out the lowest free id.
 */
Bool SVGASlab_TryAllocLowest(SVGASlab *slab, uint64 *address);
/* Returns an object to its segment. */
void SVGASlab_Free(SVGASlab *slab, uint64 address);
/* Marks every object of every segment free. */
void SVGASlab_FreeAll(SVGASlab *slab);

/*
 * Removes the last segment, which must have no object in use, and returns
 * its base address so that the caller can release the memory behind it.
 */
uint64 SVGASlab_RemoveSegment(SVGASlab *slab);

/* Frees every object and removes every segment (the caller owns the memory). */
void SVGASlab_Destroy(SVGASlab *slab);
