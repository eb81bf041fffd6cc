/*
 * Tests of the id hash table: reserved keys, probing over deleted
 * buckets, reuse of deleted buckets, the entry limit, a full table,
 * Rehash, iteration over layouts of live, deleted and free buckets, the
 * record segments and their memory, and a randomised run against
 * std::unordered_map.
 */
#include "role/svga/svgaCacheHT.h"

#include "base/util.h"
#include "public/qelMemMgr.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr uint32 kPool = QELMMPool_ReplayFifo; /* no limit, direct */

// Add fills check with the complement of id, so a record overwritten by another entry, or reached
// through the wrong key, shows up as a mismatch between the two fields.
struct Record {
   uint32 id;
   uint32 check;
   uint64 payload[2];
};

// The mask equals a modulo only because bucket counts are powers of two: with 16 buckets, 17 & 15
// gives start bucket 1.
uint32
ModHash(uint32 key, uint32 numBuckets)
{
   return key & (numBuckets - 1);
}

// Multiplying by an odd number maps the residues of a power of two one to one, so neighbouring
// keys still get distinct start buckets. The unsigned product may wrap without harm, since the
// mask keeps only low bits.
uint32
SurfaceHash(uint32 key, uint32 numBuckets)
{
   return (key * 3) & (numBuckets - 1);
}

/* Every key starts at bucket 5: long probe chains. */
uint32
PileUpHash(uint32 key, uint32 numBuckets)
{
   UNUSED_PARAM(key);
   return 5 & (numBuckets - 1);
}

class SVGACacheHTTest : public testing::Test {
protected:
   // The baseline is read after the pools are set up and before any table exists, so later
   // differences belong to the tables of the test.
   void SetUp() override
   {
      QELMemMgrInitPoolData();
      baseline = QELMemMgr_GetPoolActiveSize(kPool);
   }

   void TearDown() override
   {
      for (SVGACacheHT *t : tables) {
         // A test may destroy its table itself, which leaves entries NULL; such a table is only
         // deleted here. A table that was initialised again after that has entries once more and
         // is destroyed.
         if (t->entries != NULL) {
            SVGACacheHT_Destroy(t);
         }
         delete t;
      }
      // The pool is compared after the last table is gone but before the memory manager shuts
      // down, so every test that uses the fixture also checks for leaks.
      EXPECT_EQ(QELMemMgr_GetPoolActiveSize(kPool), baseline) << "pool bytes left behind";
      QELMemMgr_Exit();
   }

   // The fixture owns the table. The vector holds pointers, so a table keeps its address when
   // further ones are added.
   SVGACacheHT *NewTable(uint32 buckets, uint32 maximum, uint32 valueBytes = sizeof(Record))
   {
      SVGACacheHT *t = new SVGACacheHT;
      SVGACacheHT_Init(t, "test", buckets, maximum, kPool, valueBytes);
      tables.push_back(t);
      return t;
   }

   // The start bucket depends on the hash and on the current bucket count, so a key must later be
   // fetched and removed with the same hash, unless Rehash has moved the table to another one.
   static Record *Add(SVGACacheHT *t, uint32 key, uint32 (*hash)(uint32, uint32) = ModHash)
   {
      Record *r = static_cast<Record *>(SVGACacheHT_Add(t, key, hash(key, t->numBuckets)));
      r->id = key;
      r->check = ~key;
      return r;
   }

   static Record *Get(const SVGACacheHT *t, uint32 key,
                      uint32 (*hash)(uint32, uint32) = ModHash)
   {
      return static_cast<Record *>(SVGACacheHT_Get(t, key, hash(key, t->numBuckets)));
   }

   static void Remove(SVGACacheHT *t, uint32 key, uint32 (*hash)(uint32, uint32) = ModHash)
   {
      SVGACacheHT_Remove(t, key, hash(key, t->numBuckets));
   }

   static uint32 IndexOf(const SVGACacheHT *t, uint32 key)
   {
      // The start value lies outside the small tables this helper is used on, so a lookup that
      // left the index unwritten would not pass for a bucket number.
      uint32 index = 12345;
      SVGACacheHT_LookupIndex(t, key, ModHash(key, t->numBuckets), &index);
      return index;
   }

   // Counts deleted buckets as well as live ones: the randomised test expects this number to equal
   // usedBuckets, which a removal does not lower.
   static uint32 SlotsInUse(const SVGACacheHT *t)
   {
      uint32 n = 0;
      for (uint32 i = 0; i < t->numBuckets; i++) {
         n += SVGACacheHT_SlotInUse(t, i) ? 1 : 0;
      }
      return n;
   }

   static std::vector<uint32> Walk(const SVGACacheHT *t)
   {
      std::vector<uint32> ids;
      SVGACacheHTIter it;
      SVGACacheHT_IterBegin(&it, t);
      // The size bound ends a walk that repeats entries. It lets one id more than there are
      // buckets through, so the result is then too long and fails the caller's comparison instead
      // of looping forever.
      while (SVGACacheHT_IterHasNext(&it, t) && ids.size() <= t->numBuckets) {
         ids.push_back(static_cast<Record *>(SVGACacheHT_IterNext(&it, t))->id);
      }
      return ids;
   }

   std::vector<SVGACacheHT *> tables;
   uint64 baseline = 0;
};

using SVGACacheHTDeathTest = SVGACacheHTTest;

}  // namespace


TEST_F(SVGACacheHTTest, InitGivesAnEmptyTableWithTheLimit)
{
   SVGACacheHT *t = NewTable(1024, 512);
   EXPECT_EQ(t->numBuckets, 1024u);
   EXPECT_EQ(t->limit, 512u);
   EXPECT_EQ(t->usedBuckets, 0u);
   EXPECT_EQ(t->liveEntries, 0u);
   EXPECT_EQ(SlotsInUse(t), 0u);
   // The limit is the smaller of the requested maximum and the bucket count, so 100000 entries in
   // 64 buckets become 64.
   EXPECT_EQ(NewTable(64, 100000)->limit, 64u);
   EXPECT_EQ(NewTable(1, 1)->limit, 1u);
}


TEST_F(SVGACacheHTTest, ReservedKeysAreNeverFoundAndNeverProbed)
{
   SVGACacheHT *t = NewTable(16, 16);
   Add(t, 3);
   for (uint32 key : {SVGACACHEHT_KEY_FREE, SVGACACHEHT_KEY_DELETED}) {
      /* A start bucket out of range would stop a probe: there is none. */
      EXPECT_EQ(SVGACacheHT_Get(t, key, 999), nullptr);
      // Zero is a valid bucket number, so finding SVGACACHEHT_NO_INDEX afterwards proves that the
      // call wrote the index.
      uint32 index = 0;
      EXPECT_EQ(SVGACacheHT_LookupIndex(t, key, 999, &index), nullptr);
      EXPECT_EQ(index, SVGACACHEHT_NO_INDEX);
   }
   // This large key is an ordinary one. It starts at bucket 13 of 16 and must be absent until
   // added, which a test for reserved keys that reached too far would break.
   EXPECT_EQ(Get(t, 0xFFFFFFFDu), nullptr);
   Add(t, 0xFFFFFFFDu);
   EXPECT_EQ(Get(t, 0xFFFFFFFDu)->id, 0xFFFFFFFDu);
   EXPECT_EQ(Get(t, 0), nullptr);
   EXPECT_EQ(Get(t, 3)->id, 3u);
}


TEST_F(SVGACacheHTTest, DeletedBucketsAreSteppedOverAndReused)
{
   SVGACacheHT *t = NewTable(16, 16);
   /* 1, 17 and 33 all start at bucket 1. */
   Record *r1 = Add(t, 1);
   // Bucket 1 is taken, so 17 moves on to bucket 2 and 33 to bucket 3. Each collision advances by
   // one bucket.
   Add(t, 17);
   Add(t, 33);
   EXPECT_EQ(IndexOf(t, 1), 1u);
   EXPECT_EQ(IndexOf(t, 17), 2u);
   EXPECT_EQ(IndexOf(t, 33), 3u);

   Remove(t, 17);
   // A removal lowers liveEntries but not usedBuckets. The marker left in bucket 2 must stay,
   // because a free bucket there would end the search for 33 too early.
   EXPECT_EQ(t->usedBuckets, 3u);
   EXPECT_EQ(t->liveEntries, 2u);
   EXPECT_EQ(Get(t, 17), nullptr);
   EXPECT_EQ(IndexOf(t, 17), SVGACACHEHT_NO_INDEX);
   /* 33 sits behind the deleted bucket. */
   EXPECT_EQ(Get(t, 33)->id, 33u);
   EXPECT_EQ(Get(t, 49), nullptr);

   /* A key with the same start bucket takes the deleted bucket. */
   Add(t, 49);
   EXPECT_EQ(IndexOf(t, 49), 2u);
   EXPECT_EQ(t->usedBuckets, 3u);
   EXPECT_EQ(t->liveEntries, 3u);
   // Reusing a bucket moves no other record, so pointers handed out earlier remain usable.
   EXPECT_EQ(Get(t, 1), r1);
   EXPECT_EQ(SlotsInUse(t), 3u);
}


TEST_F(SVGACacheHTTest, ProbesWrapAroundTheEndOfTheArray)
{
   SVGACacheHT *t = NewTable(8, 8);
   for (uint32 key : {7u, 15u, 23u}) {  /* all start at bucket 7 */
      Add(t, key);
   }
   EXPECT_EQ(IndexOf(t, 7), 7u);
   EXPECT_EQ(IndexOf(t, 15), 0u);
   EXPECT_EQ(IndexOf(t, 23), 1u);
   // This puts a deleted marker into bucket 0, so the search for 23 has to pass 7, wrap to 0, step
   // over the marker and end at 1.
   Remove(t, 15);
   EXPECT_EQ(Get(t, 23)->id, 23u);
}


TEST_F(SVGACacheHTTest, AFullTableWithoutTheKeyVisitsEveryBucketOnce)
{
   SVGACacheHT *t = NewTable(64, 64);
   for (uint32 key = 0; key < 64; key++) {
      Add(t, key * 1000, PileUpHash);
   }
   EXPECT_EQ(t->liveEntries, 64u);
   EXPECT_EQ(t->usedBuckets, 64u);
   // No free bucket exists to end this search, so it must stop by itself after 64 buckets. Key
   // 63000 was added last and sits 63 steps past bucket 5, in bucket 4.
   EXPECT_EQ(Get(t, 7, PileUpHash), nullptr);
   EXPECT_EQ(Get(t, 63000, PileUpHash)->id, 63000u);
}


TEST_F(SVGACacheHTTest, RehashDropsDeletedMarkersAndKeepsRecordAddresses)
{
   SVGACacheHT *t = NewTable(256, 128);
   // The fixed seed gives the same sequence of adds and removals in each run. Live entries are
   // held at 100 or fewer, below the limit of 128, while the churn leaves deleted markers behind.
   std::mt19937 rng(7);
   std::map<uint32, Record *> live;
   for (int i = 0; i < 3000; i++) {
      uint32 key = rng() % 5000;
      if (live.count(key)) {
         Remove(t, key, SurfaceHash);
         live.erase(key);
      } else if (live.size() < 100) {
         live[key] = Add(t, key, SurfaceHash);
      }
   }
   ASSERT_GT(t->usedBuckets, t->liveEntries);
   ASSERT_EQ(t->liveEntries, live.size());

   SVGACacheHTBucket *before = t->entries;
   uint64 poolBefore = QELMemMgr_GetPoolActiveSize(kPool);
   SVGACacheHT_Rehash(t, SurfaceHash);
   EXPECT_NE(t->entries, before);
   // The new bucket array is as large as the one it replaces and no record is allocated, so the
   // pool total must not move.
   EXPECT_EQ(QELMemMgr_GetPoolActiveSize(kPool), poolBefore);
   EXPECT_EQ(t->usedBuckets, t->liveEntries);
   EXPECT_EQ(SlotsInUse(t), live.size());
   // Only the buckets are rebuilt. The records stay where they are, which is why the pointers
   // saved before the Rehash must still match.
   for (auto &[key, rec] : live) {
      EXPECT_EQ(Get(t, key, SurfaceHash), rec) << key;
      EXPECT_EQ(rec->check, ~key);
   }

   /* Rebuilt with another hash, every key is found through that one. */
   SVGACacheHT_Rehash(t, PileUpHash);
   for (auto &[key, rec] : live) {
      EXPECT_EQ(Get(t, key, PileUpHash), rec) << key;
   }
}


TEST_F(SVGACacheHTTest, RehashOfAnEmptiedTableOnlyResetsIt)
{
   SVGACacheHT *t = NewTable(32, 32);
   for (uint32 key = 0; key < 10; key++) {
      Add(t, key);
   }
   for (uint32 key = 0; key < 10; key++) {
      Remove(t, key);
   }
   EXPECT_EQ(t->usedBuckets, 10u);
   SVGACacheHTBucket *before = t->entries;
   SVGACacheHT_Rehash(t, ModHash);
   // With no live entry there is nothing to move, so the old array is kept and its ten markers are
   // cleared in place, unlike the Rehash of a table with entries.
   EXPECT_EQ(t->entries, before);
   EXPECT_EQ(t->usedBuckets, 0u);
   EXPECT_EQ(SlotsInUse(t), 0u);
   /* A second Reset of the clean array only checks it. */
   SVGACacheHT_Reset(t);
   EXPECT_EQ(SlotsInUse(t), 0u);
}


TEST_F(SVGACacheHTTest, IterationVisitsLiveBucketsInOrder)
{
   /* L live, D deleted, . free; bucket i holds key i or held it. */
   const char *layouts[] = {
      "................",
      "DDDDDDDDDDDDDDDD",
      "LLLLLLLLLLLLLLLL",
      "LLLLDDDDDD......",  /* live entries followed only by deleted ones */
      "LLLLDDDDDDDDDDDD",
      "D..............L",
      ".L.D.L.D.L.D.L.D",
      "DLDLDLDLDLDLDLDL",
      "L...............",
      "...............D",
   };
   for (const char *layout : layouts) {
      SCOPED_TRACE(layout);
      SVGACacheHT *t = NewTable(16, 16);
      std::vector<uint32> expect;
      for (uint32 i = 0; i < 16; i++) {
         // A deleted bucket can only come from a live one, so D positions are filled too and
         // removed in the second loop. Keys 0 to 15 each start at their own bucket in a table of
         // 16.
         if (layout[i] != '.') {
            Add(t, i);
         }
         if (layout[i] == 'L') {
            expect.push_back(i);
         }
      }
      for (uint32 i = 0; i < 16; i++) {
         if (layout[i] == 'D') {
            Remove(t, i);
         }
      }
      // In the layout of four live and six deleted buckets, the iterator must report the end after
      // bucket 3 although used buckets still follow.
      EXPECT_EQ(Walk(t), expect);

      /* Removing each entry just returned keeps the walk whole. */
      std::vector<uint32> seen;
      SVGACacheHTIter it;
      SVGACacheHT_IterBegin(&it, t);
      while (SVGACacheHT_IterHasNext(&it, t) && seen.size() <= 16) {
         Record *r = static_cast<Record *>(SVGACacheHT_IterNext(&it, t));
         // The id is noted before the removal, since the record goes back to the table with it and
         // may not be read afterwards.
         seen.push_back(r->id);
         Remove(t, r->id);
      }
      EXPECT_EQ(seen, expect);
      EXPECT_EQ(t->liveEntries, 0u);
      EXPECT_EQ(Walk(t), std::vector<uint32>{});
   }
}


TEST_F(SVGACacheHTTest, RecordsComeInSegmentsOfALimitOver31)
{
   struct Case {
      uint32 buckets, maximum, perSegment;
   };
   // The last number is the limit over 31, rounded up: 4096 / 31 is 132.1 and gives 133, 256 / 31
   // is 8.3 and gives 9. In the last case the limit is 4, not 100, because there are only 4
   // buckets.
   const Case cases[] = {
      {8192, 4096, 133}, {512, 256, 9}, {64, 64, 3}, {16, 16, 1}, {4, 100, 1},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.buckets << " buckets, maximum " << c.maximum);
      SVGACacheHT *t = NewTable(c.buckets, c.maximum);
      // Records are allocated on the first Add, not by Init, so at this point the pool holds just
      // the bucket array on top of the baseline.
      uint64 arrayOnly = QELMemMgr_GetPoolActiveSize(kPool);
      std::vector<Record *> recs;
      for (uint32 key = 0; key < c.perSegment; key++) {
         recs.push_back(Add(t, key));
      }
      EXPECT_EQ(t->values.numSegments, 1u);
      EXPECT_EQ(t->values.segments[0].count, c.perSegment);
      /* Records are consecutive in their segment. */
      for (uint32 i = 0; i < c.perSegment; i++) {
         EXPECT_EQ((uintptr_t)recs[i], (uintptr_t)recs[0] + i * sizeof(Record));
      }
      // This is a lower bound: the segment must account for at least its records, and whatever the
      // allocator adds to that is left open.
      EXPECT_GT(QELMemMgr_GetPoolActiveSize(kPool), arrayOnly + c.perSegment * sizeof(Record) - 1);
      if (c.perSegment < t->limit) {
         Add(t, c.perSegment);
         EXPECT_EQ(t->values.numSegments, 2u);
      }
      /* A freed record is reused before any new segment. */
      Remove(t, 0);
      uint32 segments = t->values.numSegments;
      Add(t, 1000);
      EXPECT_EQ(t->values.numSegments, segments);
      // Destroying the table inside the loop brings the pool back to the baseline for the next
      // case; TearDown then finds entries NULL and skips it.
      SVGACacheHT_Destroy(t);
      EXPECT_EQ(QELMemMgr_GetPoolActiveSize(kPool), baseline);
   }
}


TEST_F(SVGACacheHTTest, EveryLiveEntryUpToTheLimitFitsInTheSegments)
{
   /* Limits around multiples of 31: 32 gives segments of 2 records. */
   for (uint32 maximum : {31u, 32u, 62u, 63u, 256u}) {
      SVGACacheHT *t = NewTable(256, maximum);
      for (uint32 key = 0; key < maximum; key++) {
         Add(t, key);
      }
      EXPECT_LE(t->values.numSegments, 31u) << maximum;
      EXPECT_EQ(t->liveEntries, maximum);
   }
}


TEST_F(SVGACacheHTTest, DestroyReturnsEveryByteAndTheTableCanBeReused)
{
   SVGACacheHT *t = NewTable(128, 100, 104);
   for (uint32 key = 0; key < 60; key++) {
      SVGACacheHT_Add(t, key, ModHash(key, 128));
   }
   /* Records left in the table, and records orphaned by a Reset, go too. */
   SVGACacheHT_Reset(t);
   // The same keys can be added again because Reset emptied the buckets. The 60 orphaned records
   // still occupy their segments, and with these 40 they make 100, the maximum the segments were
   // sized for.
   for (uint32 key = 0; key < 40; key++) {
      SVGACacheHT_Add(t, key, ModHash(key, 128));
   }
   SVGACacheHT_Destroy(t);
   EXPECT_EQ(t->entries, nullptr);
   EXPECT_EQ(t->numBuckets, 0u);
   EXPECT_EQ(t->values.numSegments, 0u);
   EXPECT_EQ(QELMemMgr_GetPoolActiveSize(kPool), baseline);

   // A destroyed table may go through Init again. TearDown destroys it a second time because its
   // entries are set once more.
   SVGACacheHT_Init(t, "again", 32, 32, kPool, sizeof(Record));
   Add(t, 9);
   EXPECT_EQ(Get(t, 9)->id, 9u);
}


TEST_F(SVGACacheHTTest, SurfaceTableOfTheDeviceModel)
{
   // This table is not in the fixture's list and uses another pool, so the test must destroy it
   // and check that pool itself.
   SVGA3dSurfaceHT surfaces;
   SVGACacheHT_Init(&surfaces, "SVGA3dSurfaceHT", 262144, 131072, QELMMPool_SVGASurfaceTable, 104);
   const uint32 sids[] = {0, 1, 262144, 262145, 524288, 0xFFFFFFFD};
   for (uint32 sid : sids) {
      uint32 *rec = static_cast<uint32 *>(
         SVGACacheHT_Add(&surfaces, sid, SurfaceHash(sid, surfaces.numBuckets)));
      *rec = sid;
   }
   /* 262144 and 524288 share bucket 0 with sid 0, 262145 bucket 3 with 1. */
   for (uint32 sid : sids) {
      auto *rec = static_cast<uint32 *>(
         SVGACacheHT_Get(&surfaces, sid, SurfaceHash(sid, surfaces.numBuckets)));
      ASSERT_NE(rec, nullptr);
      EXPECT_EQ(*rec, sid);
   }
   // 131072 / 31 is 4228.1, rounded up to 4229 records.
   EXPECT_EQ(surfaces.values.segments[0].count, 4229u);
   SVGACacheHT_Destroy(&surfaces);
   EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_SVGASurfaceTable), 0u);
}


TEST_F(SVGACacheHTTest, RandomisedAgainstUnorderedMap)
{
   struct Config {
      uint32 buckets, maximum, keySpace;
      uint32 (*hash)(uint32, uint32);
   };
   // The second table can fill every bucket, the third draws from so many keys that hits come from
   // the list of used ones, and the fourth puts up to 30 entries into one chain of 32 buckets.
   const Config configs[] = {
      {256, 200, 400, ModHash},
      {256, 256, 300, SurfaceHash},
      {64, 64, 1u << 31, SurfaceHash},
      {32, 30, 100, PileUpHash},
   };
   for (const Config &cfg : configs) {
      SCOPED_TRACE(testing::Message() << cfg.buckets << " buckets, maximum " << cfg.maximum);
      std::mt19937 rng(cfg.buckets + cfg.maximum);
      SVGACacheHT *t = NewTable(cfg.buckets, cfg.maximum);
      std::unordered_map<uint32, Record *> model;
      std::vector<uint32> keys;  /* keys ever used, for hits and misses */

      for (int step = 0; step < 8000; step++) {
         uint32 op = rng() % 100;
         // About half the steps pick a key used before, so that removals and lookups meet live and
         // deleted entries instead of missing almost every time.
         uint32 key = !keys.empty() && rng() % 2 ? keys[rng() % keys.size()]
                                                 : (uint32)(rng() % cfg.keySpace);
         if (op < 45) {
            if (model.count(key) == 0 && model.size() < t->limit) {
               model[key] = Add(t, key, cfg.hash);
               keys.push_back(key);
            }
         } else if (op < 75) {
            if (model.count(key) != 0) {
               Remove(t, key, cfg.hash);
               model.erase(key);
            }
         } else if (op < 98) {
            auto it = model.find(key);
            Record *got = Get(t, key, cfg.hash);
            // Comparing pointers, not just contents, shows that a record keeps its address through
            // the adds, removals and rehashes in between.
            ASSERT_EQ(got, it == model.end() ? nullptr : it->second) << key;
            if (got != NULL) {
               ASSERT_EQ(got->id, key);
               ASSERT_EQ(got->check, ~key);
            }
         } else if (op < 99) {
            SVGACacheHT_Rehash(t, cfg.hash);
            ASSERT_EQ(t->usedBuckets, t->liveEntries);
         } else {
            // The walk follows bucket order and the model has none, so both sides are sorted. A
            // multiset keeps duplicates, so an entry visited twice fails the comparison.
            std::multiset<uint32> walked;
            for (uint32 id : Walk(t)) {
               walked.insert(id);
            }
            std::multiset<uint32> expect;
            for (auto &[k, r] : model) {
               expect.insert(k);
            }
            ASSERT_EQ(walked, expect);
         }
         ASSERT_EQ(t->liveEntries, model.size());
         ASSERT_LE(t->liveEntries, t->usedBuckets);
         if (step % 200 == 0) {
            ASSERT_EQ(SlotsInUse(t), t->usedBuckets);
         }
      }
   }
}


TEST_F(SVGACacheHTDeathTest, ReservedKeysCannotBeInserted)
{
   SVGACacheHT *t = NewTable(16, 16);
   int dummy;
   // The statement runs in a child process. The table here stays as it was, so several fatal calls
   // can be tried on it in a row.
   EXPECT_DEATH(SVGACacheHT_Put(t, SVGACACHEHT_KEY_FREE, 0, &dummy), "VERIFY .*svgaCacheHT.cpp");
   EXPECT_DEATH(SVGACacheHT_Put(t, SVGACACHEHT_KEY_DELETED, 0, &dummy), "VERIFY .*svgaCacheHT.cpp");
   EXPECT_DEATH(SVGACacheHT_Add(t, SVGACACHEHT_KEY_FREE, 0), "VERIFY .*svgaCacheHT.cpp");
}


TEST_F(SVGACacheHTDeathTest, TheLimitHoldsInEveryBuild)
{
   SVGACacheHT *t = NewTable(1024, 512);
   for (uint32 key = 0; key < 512; key++) {
      Add(t, key);
   }
   // Half of the 1024 buckets are free, so nothing but the limit can stop this insert.
   EXPECT_DEATH(Add(t, 512), "VERIFY .*svgaCacheHT.cpp");
   Remove(t, 100);
   // Key 512 starts at bucket 512, which is free, and so does not reuse bucket 100. The insert
   // still succeeds because the limit counts live entries, not used buckets.
   Add(t, 512);
   EXPECT_EQ(t->liveEntries, 512u);
}


TEST_F(SVGACacheHTDeathTest, AFullTableStopsAnInsert)
{
   SVGACacheHT *t = NewTable(64, 64);
   for (uint32 key = 0; key < 64; key++) {
      Add(t, key, PileUpHash);
   }
   int dummy;
   // Key 1000 is new and bucket 5 is a valid start, so the lack of a free bucket is what ends the
   // insert. Which of the two checks reports it is left open.
   EXPECT_DEATH(SVGACacheHT_Put(t, 1000, 5, &dummy), "(ASSERT|VERIFY) .*svgaCacheHT.cpp");
}


TEST_F(SVGACacheHTDeathTest, OutOfRangeIdsAndBucketsEndTheProcess)
{
   SVGACacheHT *t = NewTable(16, 16);
   Add(t, 4);
   EXPECT_DEATH(Remove(t, 5), "VERIFY .*svgaCacheHT.cpp");
   // Sixteen buckets are numbered 0 to 15, so 16 is the first start bucket out of range.
   EXPECT_DEATH(SVGACacheHT_Get(t, 4, 16), "VERIFY .*svgaCacheHT.cpp");
   EXPECT_DEATH(SVGACacheHT_Add(t, 6, 16), "VERIFY .*svgaCacheHT.cpp");
   EXPECT_DEATH(SVGACacheHT_SlotInUse(t, 16), "VERIFY .*svgaCacheHT.cpp");
   Remove(t, 4);
   EXPECT_DEATH(Remove(t, 4), "VERIFY .*svgaCacheHT.cpp");
}


#if ASSERT_ENABLED
TEST_F(SVGACacheHTDeathTest, InitChecksItsArguments)
{
   // Init runs only in the child processes, so this table never holds memory here and needs no
   // Destroy. The bucket counts tried are zero and 24, which is not a power of two.
   SVGACacheHT t;
   EXPECT_DEATH(SVGACacheHT_Init(&t, "t", 0, 16, kPool, 8), "ASSERT .*svgaCacheHT.cpp");
   EXPECT_DEATH(SVGACacheHT_Init(&t, "t", 24, 16, kPool, 8), "ASSERT .*svgaCacheHT.cpp");
   EXPECT_DEATH(SVGACacheHT_Init(&t, "t", 16, 0, kPool, 8), "ASSERT .*svgaCacheHT.cpp");
   EXPECT_DEATH(SVGACacheHT_Init(&t, "t", 16, 16, kPool, 0), "ASSERT .*svgaCacheHT.cpp");
}


// The expected message is that of an ASSERT and the test is built only with assertions on, so
// callers should make sure a key is absent before they add it, as the randomised test does.
TEST_F(SVGACacheHTDeathTest, DuplicateKeysAreRefused)
{
   SVGACacheHT *t = NewTable(16, 16);
   Add(t, 3);
   EXPECT_DEATH(Add(t, 3), "ASSERT .*svgaCacheHT.cpp");
}
#endif


#ifdef QEL_STATS
TEST_F(SVGACacheHTTest, StatisticsCountCallsAndProbeSteps)
{
   SVGACacheHT *t = NewTable(64, 64);
   // The counters are not tied to one table, so a copy is taken first and only differences are
   // compared.
   const SVGACacheHTStats before = *SVGACacheHT_GetStats();
   for (uint32 key = 0; key < 64; key++) {
      Add(t, key, PileUpHash);  /* key k probes k steps */
   }
   const SVGACacheHTStats *now = SVGACacheHT_GetStats();
   EXPECT_EQ(now->put - before.put, 64u);
   // The steps add up to 0 + 1 + ... + 63 = 2016.
   EXPECT_EQ(now->putCollision - before.putCollision, 63u * 64 / 2);

   EXPECT_EQ(Get(t, 2, PileUpHash)->id, 2u);
   EXPECT_EQ(Get(t, 999, PileUpHash), nullptr);
   // The pointer refers to the running counters, so it shows the two lookups without being fetched
   // again.
   EXPECT_EQ(now->get - before.get, 2u);
   /* The absent key visits every bucket once: 63 steps past the first. */
   EXPECT_EQ(now->getCollision - before.getCollision, 2u + 63u);
   /* Reserved keys are not looked up at all. */
   SVGACacheHT_Get(t, SVGACACHEHT_KEY_FREE, 0);
   EXPECT_EQ(now->get - before.get, 2u);
}
#endif
