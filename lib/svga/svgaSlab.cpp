/*
 * svgaSlab.cpp --
 *
 *    Fixed-size object allocator over caller-supplied segments (see
 *    svgaSlab.h).
 */
#include "lib/svga/svgaSlab.h"

#include "base/util.h"

#include <algorithm>
#include <cstring>

namespace {

// Tracks which objects of the segments are in use, with one bit per object and counts per segment
// and for the whole slab. An allocation tries the segment in hint and then scans them all in
// order; a free finds its segment by address. freeObjects must stay equal to the sum of count
// minus used over the segments, because SVGASlab_TryAlloc relies on it alone.
uint64
SegmentEnd(const SVGASlab *slab, const SVGASlabSegment *seg)
{
   return seg->base + seg->count * slab->objectSize;
}

uint64
CeilDiv(uint64 a, uint64 b)
{
   // Adding the remainder test rounds up without forming a + b - 1, which could overflow: 65,534 /
   // 32 is 2,047 with 30 left over, so 2,048.
   return a / b + (a % b != 0);
}

/* Takes a clear bit of a segment that has room: its first one, or the next from its search index. */
uint64
TakeFromSegment(SVGASlab *slab, uint32 index, Bool fromFirst = FALSE)
{
   SVGASlabSegment *seg = &slab->segments[index];
   int64 bit = BitVector_NextBit(seg->inUse, fromFirst ? 0 : (uint32)seg->nextSearch, FALSE);
   if (bit < 0) {
      // Objects freed behind nextSearch are found only after this wrap: with bits 0 to 3 of a
      // 4-object segment taken and bit 1 freed, the restart at 0 finds bit 1. Callers have checked
      // for room, so a clear bit exists.
      bit = BitVector_NextBit(seg->inUse, 0, FALSE);
   }
   VERIFY(bit >= 0 && (uint64)bit < seg->count);
   BitVector_Set(seg->inUse, (uint32)bit);
   seg->nextSearch = (uint64)bit + 1;
   seg->used++;
   slab->freeObjects--;
   slab->hint = index;
   return seg->base + (uint64)bit * slab->objectSize;
}

Bool
SegmentHasRoom(const SVGASlab *slab, uint32 index)
{
   // hint is not reset when segments are removed, so it may lie past the end.
   if (index >= slab->numSegments) {
      return FALSE;
   }
   const SVGASlabSegment *seg = &slab->segments[index];
   return seg->count != 0 && seg->used < seg->count;
}

}  // namespace


void
SVGASlab_Init(SVGASlab *slab, uint64 objectSize)
{
   ASSERT(slab != NULL);
   ASSERT(objectSize != 0);
   memset(slab, 0, sizeof *slab);
   slab->objectSize = objectSize;
}


void
SVGASlab_AddSegment(SVGASlab *slab, uint64 base, uint64 bytes)
{
   ASSERT(slab != NULL);
   /* An overrun here would write past the segment array: every build. */
   VERIFY(slab->numSegments < SVGASLAB_MAX_SEGMENTS);
   ASSERT(bytes != 0);
   ASSERT(slab->objectSize != 0 && slab->objectSize <= bytes);
   ASSERT(base + bytes >= base);

   uint64 count = bytes / slab->objectSize;
   uint64 end = base + count * slab->objectSize;
   for (uint32 i = 0; i < slab->numSegments; i++) {
      const SVGASlabSegment *seg = &slab->segments[i];
      // Touching ranges pass, as ends are exclusive. With an overlap, one address would belong to
      // two segments and SVGASlab_Free would pick the first.
      VERIFY(end <= seg->base || base >= SegmentEnd(slab, seg));
   }

   ASSERT(slab->freeObjects + count < SVGASLAB_MAX_OBJECTS);
   ASSERT(slab->totalObjects + count < SVGASLAB_MAX_OBJECTS);

   SVGASlabSegment *seg = &slab->segments[slab->numSegments];
   seg->count = count;
   seg->used = 0;
   seg->base = base;
   seg->nextSearch = 0;
   seg->inUse = BitVector_SafeAlloc((uint32)count);
   slab->numSegments++;
   slab->freeObjects += count;
   slab->totalObjects += count;
}


void
SVGASlab_AddMemory(SVGASlab *slab, uint64 base, uint64 bytes, uint64 firstCount)
{
   ASSERT(slab != NULL && slab->numSegments == 0);
   ASSERT(slab->objectSize != 0);
   ASSERT(firstCount != 0);

   uint64 n = bytes / slab->objectSize;
   ASSERT(n >= 1 && n <= SVGASLAB_MAX_OBJECTS - 1);

   uint64 per = std::min(CeilDiv(n, SVGASLAB_MAX_SEGMENTS), firstCount);
   for (uint32 r = SVGASLAB_MAX_SEGMENTS; r-- > 0;) {
      /* r segments remain after this one. */
      ASSERT(per >= 1);
      SVGASlab_AddSegment(slab, base, per * slab->objectSize);
      base += per * slab->objectSize;
      n -= per;
      if (r > 0) {
         // Doubling stops once it exceeds an even share. In the 65,534 example the first five
         // segments hold 3,968, leaving 61,566 for 27 segments; ceil gives 2,281, which is below 2
         // * 2,048.
         per = std::min({2 * per, n, CeilDiv(n, r)});
      }
   }
   ASSERT(n == 0);
   ASSERT(bytes - slab->totalObjects * slab->objectSize < slab->objectSize);
}


uint64
SVGASlab_Alloc(SVGASlab *slab)
{
   ASSERT(slab != NULL);
   ASSERT(slab->numSegments <= SVGASLAB_MAX_SEGMENTS);

   if (SegmentHasRoom(slab, slab->hint)) {
      return TakeFromSegment(slab, slab->hint);
   }
   for (uint32 i = 0; i < slab->numSegments; i++) {
      if (SegmentHasRoom(slab, i)) {
         return TakeFromSegment(slab, i);
      }
   }
   Panic("SVGASlab: No space on slab!");
}


Bool
SVGASlab_TryAlloc(SVGASlab *slab, uint64 *address)
{
   ASSERT(slab != NULL && address != NULL);
   if (slab->freeObjects == 0) {
      *address = 0;
      return FALSE;
   }
   *address = SVGASlab_Alloc(slab);
   return TRUE;
}


Bool
SVGASlab_TryAllocLowest(SVGASlab *slab, uint64 *address)
{
   ASSERT(slab != NULL && address != NULL);
   for (uint32 i = 0; i < slab->numSegments; i++) {
      if (SegmentHasRoom(slab, i)) {
         *address = TakeFromSegment(slab, i, TRUE);
         return TRUE;
      }
   }
   *address = 0;
   return FALSE;
}


void
SVGASlab_Free(SVGASlab *slab, uint64 address)
{
   ASSERT(slab != NULL);
   SVGASlabSegment *seg = NULL;
   for (uint32 i = 0; i < slab->numSegments; i++) {
      SVGASlabSegment *s = &slab->segments[i];
      if (address >= s->base && address < SegmentEnd(slab, s)) {
         seg = s;
         break;
      }
   }
   if (seg == NULL) {
      Panic("SVGASlab: Attempt to free pointer from unknown segment\n");
   }

   uint64 offset = address - seg->base;
   VERIFY(offset % slab->objectSize == 0);
   uint64 index = offset / slab->objectSize;
   VERIFY(index < seg->count);
   VERIFY(seg->used != 0);
   // Test and clear are one step: a bit that is already clear means the object is not in use, and
   // the process ends before the counts change.
   VERIFY(BitVector_TestAndClear(seg->inUse, (uint32)index));
   seg->used--;
   slab->freeObjects++;
}


void
SVGASlab_FreeAll(SVGASlab *slab)
{
   ASSERT(slab != NULL);
   uint64 sum = 0;
   for (uint32 i = 0; i < slab->numSegments; i++) {
      SVGASlabSegment *seg = &slab->segments[i];
      if (seg->used == 0) {
         ASSERT(BitVector_NumBitsSet(seg->inUse) == 0);
      } else {
         BitVector_ClearAll(seg->inUse);
      }
      // Must come before used is reset, since used is the number of objects that become free
      // again.
      slab->freeObjects += seg->used;
      seg->used = 0;
      sum += seg->count;
   }
   ASSERT(slab->freeObjects == sum);
}


uint64
SVGASlab_RemoveSegment(SVGASlab *slab)
{
   ASSERT(slab != NULL && slab->numSegments > 0);
   // Only the last segment can go, which keeps the array dense and the indices of the others
   // unchanged.
   SVGASlabSegment *seg = &slab->segments[slab->numSegments - 1];
   ASSERT(seg->count != 0);
   ASSERT(seg->used == 0);
   ASSERT(seg->count <= slab->freeObjects && seg->count <= slab->totalObjects);

   uint64 base = seg->base;
   slab->freeObjects -= seg->count;
   slab->totalObjects -= seg->count;
   BitVector_Free(seg->inUse);
   memset(seg, 0, sizeof *seg);
   slab->numSegments--;
   return base;
}


void
SVGASlab_Destroy(SVGASlab *slab)
{
   ASSERT(slab != NULL);
   // Comes first because SVGASlab_RemoveSegment requires a segment with nothing in use.
   SVGASlab_FreeAll(slab);
   while (slab->numSegments > 0) {
      SVGASlab_RemoveSegment(slab);
   }
   ASSERT(slab->numSegments == 0);
}
