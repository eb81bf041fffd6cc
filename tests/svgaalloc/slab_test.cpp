/*
 * Tests of the slab allocator: how AddMemory spreads a range over the 32
 * segments, the search order (hint, forward index, wrap) and the
 * lowest-first order, exhaustion,
 * the checks on free, and removal of segments.
 */
#include "lib/svga/svgaSlab.h"

#include "base/util.h"

#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <vector>

namespace {

// Entry i is the object count of segment i. The loop stops at numSegments, so array slots not yet
// in use stay out of comparisons.
std::vector<uint64>
SegmentCounts(const SVGASlab &slab)
{
   std::vector<uint64> counts;
   for (uint32 i = 0; i < slab.numSegments; i++) {
      counts.push_back(slab.segments[i].count);
   }
   return counts;
}

/* A slab of one segment of `count` objects of 1 byte at base 1000. */
SVGASlab
OneSegment(uint64 count)
{
   // The slab is returned by value and the caller takes over its segment, so each test using this
   // helper calls SVGASlab_Destroy on its own copy.
   SVGASlab slab;
   SVGASlab_Init(&slab, 1);
   SVGASlab_AddSegment(&slab, 1000, count);
   return slab;
}

}  // namespace


TEST(SVGASlab, AddMemorySpreadsTheRangeOverAll32Segments)
{
   // The expected size of segment 0 is worked out from objects and firstCount below, because
   // firstCount is just an upper limit for it.
   struct Case {
      uint64 objects;
      uint64 objectSize;
      uint64 slack; /* bytes past the last whole object */
      uint64 firstCount;
   };
   const Case cases[] = {
      {65534, 1, 0, 128},  /* the range heap's node ids */
      {100, 1, 0, 8},
      {32, 1, 0, 1000},    /* one object per segment */
      {33, 1, 0, 1},
      {512, 1, 0, 16},
      {4096, 1, 0, 256},
      {142361, 1, 0, 256},
      {1000, 104, 103, 4}, /* slack shorter than one object is left over */
      {1u << 22, 1, 0, 1},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.objects << " objects, first " << c.firstCount);
      SVGASlab slab;
      SVGASlab_Init(&slab, c.objectSize);
      const uint64 base = 0x10000;
      // The size is passed in bytes. The 1000-object case gives 1000 * 104 + 103, one byte short
      // of another object, and the total must still be 1000.
      SVGASlab_AddMemory(&slab, base, c.objects * c.objectSize + c.slack, c.firstCount);

      ASSERT_EQ(slab.numSegments, 32u);
      EXPECT_EQ(slab.totalObjects, c.objects);
      EXPECT_EQ(slab.freeObjects, c.objects);
      std::vector<uint64> counts = SegmentCounts(slab);
      EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), (uint64)0), c.objects);
      // (objects + 31) / 32 is an even share rounded up, and segment 0 gets the smaller of that
      // and firstCount. 100 objects with a first count of 8 start with 4, while 65534 objects with
      // 128 start with 128, their share being 2048.
      EXPECT_EQ(counts[0], std::min((c.objects + 31) / 32, c.firstCount));
      uint64 expectBase = base;
      for (uint32 i = 0; i < 32; i++) {
         EXPECT_GE(counts[i], 1u) << "segment " << i;
         // Segment 0 has no predecessor. After it, a segment may be at most twice as large as the
         // one before, so sizes ramp up and then level off.
         if (i > 0) {
            EXPECT_LE(counts[i], 2 * counts[i - 1]) << "segment " << i;
         }
         // Each segment must begin exactly where the previous one ended. A gap would lose objects
         // and an overlap would hand one out twice.
         EXPECT_EQ(slab.segments[i].base, expectBase) << "segment " << i;
         expectBase += counts[i] * c.objectSize;
      }
      SVGASlab_Destroy(&slab);
      EXPECT_EQ(slab.numSegments, 0u);
      EXPECT_EQ(slab.totalObjects, 0u);
   }
}


TEST(SVGASlab, AddMemoryOfTheNodeIdRange)
{
   SVGASlab slab;
   SVGASlab_Init(&slab, 1);
   SVGASlab_AddMemory(&slab, 1, 65534, 128);
   // The first five segments double and hold 3968 ids together. The other 61566 are shared by 27
   // segments: 27 * 2280 is 61560, and the remaining 6 go one each to the first six, hence 2281
   // six times and 2280 for the last 21.
   std::vector<uint64> expected = {128, 256, 512, 1024, 2048};
   expected.insert(expected.end(), 6, 2281);
   expected.insert(expected.end(), 21, 2280);
   EXPECT_EQ(SegmentCounts(slab), expected);
   SVGASlab_Destroy(&slab);
}


TEST(SVGASlab, AllocComputesAddressesFromBaseAndObjectSize)
{
   // 260 bytes hold five objects of 48 bytes with 20 left over, so the division by the object size
   // has to round down.
   std::vector<uint8> memory(48 * 5 + 20);
   uint64 base = (uint64)(uintptr_t)memory.data();
   SVGASlab slab;
   SVGASlab_Init(&slab, 48);
   SVGASlab_AddSegment(&slab, base, memory.size());
   EXPECT_EQ(slab.segments[0].count, 5u);
   for (uint64 i = 0; i < 5; i++) {
      EXPECT_EQ(SVGASlab_Alloc(&slab), base + i * 48);
   }
   EXPECT_EQ(slab.freeObjects, 0u);
   SVGASlab_Destroy(&slab);
}


TEST(SVGASlab, SearchMovesForwardThenWrapsToTheFreedObject)
{
   SVGASlab slab = OneSegment(4);
   for (uint64 i = 0; i < 4; i++) {
      EXPECT_EQ(SVGASlab_Alloc(&slab), 1000 + i);
   }
   // Object 2 is the only hole, so it must be found wherever the search starts. The search then
   // carries on from there, which puts 1003 ahead of 1000 in the next step.
   SVGASlab_Free(&slab, 1002);
   EXPECT_EQ(SVGASlab_Alloc(&slab), 1002u);

   /* A freed object behind the search index waits until the index wraps. */
   SVGASlab_Free(&slab, 1000);
   SVGASlab_Free(&slab, 1003);
   EXPECT_EQ(SVGASlab_Alloc(&slab), 1003u);
   EXPECT_EQ(SVGASlab_Alloc(&slab), 1000u);
   SVGASlab_Destroy(&slab);
}


TEST(SVGASlab, HintSegmentFirstThenSegmentsInOrder)
{
   SVGASlab slab;
   SVGASlab_Init(&slab, 1);
   SVGASlab_AddSegment(&slab, 0, 2);
   SVGASlab_AddSegment(&slab, 100, 2);
   SVGASlab_AddSegment(&slab, 200, 2);

   // Two allocations fill segment 0. The third finds it full and moves the hint to segment 1,
   // which also serves the fourth.
   std::vector<uint64> got;
   for (int i = 0; i < 4; i++) {
      got.push_back(SVGASlab_Alloc(&slab));
   }
   EXPECT_EQ(got, (std::vector<uint64>{0, 1, 100, 101}));
   EXPECT_EQ(slab.hint, 1u);

   /* The hint segment is full: the scan from segment 0 finds the hole. */
   SVGASlab_Free(&slab, 1);
   EXPECT_EQ(SVGASlab_Alloc(&slab), 1u);
   EXPECT_EQ(slab.hint, 0u);

   /* A hole in the hint segment wins over an earlier segment's. */
   EXPECT_EQ(SVGASlab_Alloc(&slab), 200u);
   SVGASlab_Free(&slab, 0);
   EXPECT_EQ(SVGASlab_Alloc(&slab), 201u);
   EXPECT_EQ(SVGASlab_Alloc(&slab), 0u);
   SVGASlab_Destroy(&slab);
}


TEST(SVGASlab, LowestFirstAllocationIgnoresTheHintAndTheSearchIndex)
{
   SVGASlab slab;
   SVGASlab_Init(&slab, 1);
   SVGASlab_AddSegment(&slab, 0, 4);
   SVGASlab_AddSegment(&slab, 100, 4);
   uint64 id = 0;
   // These six fill the first segment and half of the second. 102 and 103 stay untouched, so they
   // come last in the second round, after the four freed objects.
   for (uint64 want : { 0, 1, 2, 3, 100, 101 }) {
      ASSERT_TRUE(SVGASlab_TryAllocLowest(&slab, &id));
      EXPECT_EQ(id, want);
   }
   /* Holes behind the search index and in an earlier segment than the last
    * one served are taken first, lowest first. */
   for (uint64 freed : { 101, 2, 0, 100 }) {
      SVGASlab_Free(&slab, freed);
   }
   for (uint64 want : { 0, 2, 100, 101, 102, 103 }) {
      ASSERT_TRUE(SVGASlab_TryAllocLowest(&slab, &id));
      EXPECT_EQ(id, want);
   }
   EXPECT_EQ(slab.freeObjects, 0u);
   // The 55 shows that a failed call overwrites the output. It stores 0, which is also a valid
   // object of the segment at base 0, so callers must go by the return value.
   id = 55;
   EXPECT_FALSE(SVGASlab_TryAllocLowest(&slab, &id));
   EXPECT_EQ(id, 0u);
   /* The next-fit allocation keeps its own order beside it. */
   SVGASlab_Free(&slab, 1);
   EXPECT_EQ(SVGASlab_Alloc(&slab), 1u);
   SVGASlab_Destroy(&slab);
}


TEST(SVGASlab, IdAllocatorHandsOutEveryIdOnce)
{
   SVGASlab slab;
   SVGASlab_Init(&slab, 1);
   SVGASlab_AddMemory(&slab, 0, 4096, 256);
   std::set<uint64> ids;
   for (int i = 0; i < 4096; i++) {
      uint64 id = SVGASlab_Alloc(&slab);
      EXPECT_LT(id, 4096u);
      EXPECT_TRUE(ids.insert(id).second) << id;
   }
   EXPECT_EQ(slab.freeObjects, 0u);
   // The multiples of 3 from 0 to 4095 are 1366 ids (4095 / 3 + 1). The ids between them stay in
   // use, so a later id that is not a multiple of 3 would be a duplicate of a live one.
   for (uint64 id = 0; id < 4096; id += 3) {
      SVGASlab_Free(&slab, id);
   }
   EXPECT_EQ(slab.freeObjects, 1366u);
   for (uint64 n = 0; n < 1366; n++) {
      uint64 id = SVGASlab_Alloc(&slab);
      EXPECT_EQ(id % 3, 0u);
   }
   // The 1366 allocations used up exactly the freed ids, so the slab is full again.
   uint64 none = 77;
   EXPECT_FALSE(SVGASlab_TryAlloc(&slab, &none));
   SVGASlab_Destroy(&slab);
}


TEST(SVGASlab, TryAllocOnAFullSlabFailsWithoutEndingTheProcess)
{
   SVGASlab slab = OneSegment(2);
   uint64 a, b, c = 55;
   EXPECT_TRUE(SVGASlab_TryAlloc(&slab, &a));
   EXPECT_TRUE(SVGASlab_TryAlloc(&slab, &b));
   EXPECT_FALSE(SVGASlab_TryAlloc(&slab, &c));
   EXPECT_EQ(c, 0u);
   // With two objects in the slab, the freed one is the only candidate, so c must equal a.
   SVGASlab_Free(&slab, a);
   EXPECT_TRUE(SVGASlab_TryAlloc(&slab, &c));
   EXPECT_EQ(c, a);
   SVGASlab_Destroy(&slab);
}


TEST(SVGASlab, FreeAllAndRemoveSegmentsFromTheEnd)
{
   SVGASlab slab;
   SVGASlab_Init(&slab, 8);
   SVGASlab_AddSegment(&slab, 0x1000, 8 * 3);
   // The 47 bytes hold five objects of 8 and leave 7 bytes unused, so the slab has 3 + 5 = 8
   // objects. Six allocations take all of the first segment and three of the second.
   SVGASlab_AddSegment(&slab, 0x2000, 8 * 5 + 7);
   for (int i = 0; i < 6; i++) {
      SVGASlab_Alloc(&slab);
   }
   EXPECT_EQ(slab.freeObjects, 2u);
   SVGASlab_FreeAll(&slab);
   EXPECT_EQ(slab.freeObjects, 8u);
   EXPECT_EQ(slab.segments[0].used + slab.segments[1].used, 0u);

   // Segments come off in reverse order of adding, and the call returns the base of the removed
   // one, so an owner can release that memory. FreeAll has to come first, as a segment with
   // objects in use may not be removed.
   EXPECT_EQ(SVGASlab_RemoveSegment(&slab), 0x2000u);
   EXPECT_EQ(slab.totalObjects, 3u);
   EXPECT_EQ(slab.freeObjects, 3u);
   /* The remaining segment still works, from object 0. */
   EXPECT_EQ(SVGASlab_Alloc(&slab), 0x1000u);
   SVGASlab_Free(&slab, 0x1000);
   EXPECT_EQ(SVGASlab_RemoveSegment(&slab), 0x1000u);
   EXPECT_EQ(slab.numSegments, 0u);
   EXPECT_EQ(slab.totalObjects, 0u);
}


TEST(SVGASlab, DestroyWithObjectsInUseFreesThemFirst)
{
   SVGASlab slab;
   SVGASlab_Init(&slab, 1);
   // 64 objects make 32 segments of two, so the ten allocations leave objects in use in five
   // different segments for Destroy to deal with.
   SVGASlab_AddMemory(&slab, 0, 64, 2);
   for (int i = 0; i < 10; i++) {
      SVGASlab_Alloc(&slab);
   }
   SVGASlab_Destroy(&slab);
   EXPECT_EQ(slab.numSegments, 0u);
   EXPECT_EQ(slab.freeObjects, 0u);
}


using SVGASlabDeathTest = testing::Test;

TEST(SVGASlabDeathTest, FifthAllocationOfAFourObjectSlab)
{
   SVGASlab slab = OneSegment(4);
   for (int i = 0; i < 4; i++) {
      SVGASlab_Alloc(&slab);
   }
   // EXPECT_DEATH runs its statement in a child process. The slab here stays full but intact, so
   // it can still be destroyed normally.
   EXPECT_DEATH(SVGASlab_Alloc(&slab), "SVGASlab: No space on slab!");
   SVGASlab_Destroy(&slab);
}


TEST(SVGASlabDeathTest, BadFreesEndTheProcess)
{
   SVGASlab slab;
   SVGASlab_Init(&slab, 16);
   SVGASlab_AddSegment(&slab, 0x1000, 16 * 4);
   // One object in use and three free ones let the checks below tell a live object from one never
   // handed out.
   uint64 a = SVGASlab_Alloc(&slab);

   EXPECT_DEATH(SVGASlab_Free(&slab, 0xFFF),
                "SVGASlab: Attempt to free pointer from unknown segment");
   /* One past the last object is outside the segment. */
   EXPECT_DEATH(SVGASlab_Free(&slab, 0x1000 + 16 * 4),
                "SVGASlab: Attempt to free pointer from unknown segment");
   // The address lies within the segment but in the middle of a 16-byte object, so it fails a
   // different check from the two above.
   EXPECT_DEATH(SVGASlab_Free(&slab, a + 8), "VERIFY .*svgaSlab.cpp");
   /* An object that was never handed out. */
   EXPECT_DEATH(SVGASlab_Free(&slab, a + 16), "VERIFY .*svgaSlab.cpp");
   // This free happens in the test process itself and succeeds. The next one, of the same address,
   // is then a double free.
   SVGASlab_Free(&slab, a);
   EXPECT_DEATH(SVGASlab_Free(&slab, a), "VERIFY .*svgaSlab.cpp");
   SVGASlab_Destroy(&slab);
}


TEST(SVGASlabDeathTest, SegmentsMayNotOverlapNorExceed32)
{
   SVGASlab slab;
   SVGASlab_Init(&slab, 4);
   SVGASlab_AddSegment(&slab, 100, 40);   /* [100, 140) */
   // [136, 144) runs over the end of the first segment, and [60, 104) on the next line over its
   // start.
   EXPECT_DEATH(SVGASlab_AddSegment(&slab, 136, 8), "VERIFY .*svgaSlab.cpp");
   EXPECT_DEATH(SVGASlab_AddSegment(&slab, 60, 44), "VERIFY .*svgaSlab.cpp");
   SVGASlab_AddSegment(&slab, 140, 4);    /* touching is fine */
   SVGASlab_AddSegment(&slab, 96, 4);
   // Three segments exist already, so i from 3 to 31 brings the slab to 32. The one at 9000
   // overlaps none of them, which leaves the segment limit as the reason for its failure.
   for (uint32 i = 3; i < 32; i++) {
      SVGASlab_AddSegment(&slab, 1000 + 100 * i, 4);
   }
   EXPECT_DEATH(SVGASlab_AddSegment(&slab, 9000, 4), "VERIFY .*svgaSlab.cpp");
   SVGASlab_Destroy(&slab);
}


#if ASSERT_ENABLED
TEST(SVGASlabDeathTest, AddMemoryNeedsOneObjectPerSegment)
{
   SVGASlab slab;
   SVGASlab_Init(&slab, 1);
   // 20 and 31 objects cannot give each of 32 segments one. 32 is the smallest count that works,
   // and the first count of 4 is then cut to 1.
   EXPECT_DEATH(SVGASlab_AddMemory(&slab, 0, 20, 4), "ASSERT .*svgaSlab.cpp");
   EXPECT_DEATH(SVGASlab_AddMemory(&slab, 0, 31, 4), "ASSERT .*svgaSlab.cpp");
   SVGASlab_AddMemory(&slab, 0, 32, 4);
   for (uint32 i = 0; i < 32; i++) {
      EXPECT_EQ(slab.segments[i].count, 1u);
   }
   SVGASlab_Destroy(&slab);
}


TEST(SVGASlabDeathTest, RemovingASegmentInUseIsAnAssertion)
{
   SVGASlab slab = OneSegment(3);
   SVGASlab_Alloc(&slab);
   EXPECT_DEATH(SVGASlab_RemoveSegment(&slab), "ASSERT .*svgaSlab.cpp");
   // The object is still in use in this process, since the assertion hit only the child. Destroy
   // frees it before removing the segment.
   SVGASlab_Destroy(&slab);
}
#endif
