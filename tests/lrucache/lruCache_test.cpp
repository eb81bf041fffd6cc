#include "lib/lrucache/lruCache.h"

#include "main/qelLocks.h"
#include "role/replay/qelSandbox/qelRoleMain.h"

#include <gtest/gtest.h>

#include <deque>
#include <list>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

/* A key is a pointer to a 64-bit number; the value is any pointer. */
uint64
NumberHash(const void *key)
{
   return *(const uint64 *)key;
}

/* Every key lands in the same slot; only the tag and equal tell them apart. */
uint64
ClashingHash(const void *key)
{
   return (*(const uint64 *)key << 48) | 0x7;
}

/*
 * Home slots in a window of 29 that wraps past the last slot of a 64- or
 * 2048-slot table, so probe runs are long and cross the end; the tags
 * differ from key to key.
 */
uint64
WrappingHash(const void *key)
{
   uint64 n = *(const uint64 *)key;
   return ((n * 0x9E3779B97F4A7C15ull) & ~0xFFFFull) + 0xFFF0 + n % 29;
}

/* Same slot and same tag for every key: equal alone decides. */
uint64
ConstantHash(const void *)
{
   return 0x1234567812345678ull;
}

Bool
NumberEqual(const void *a, const void *b)
{
   return *(const uint64 *)a == *(const uint64 *)b;
}

std::vector<std::pair<void *, void *>> gFreed;

void
RecordFree(void *key, void *value)
{
   gFreed.emplace_back(key, value);
}

class LRUCacheTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      if (!QELLocks_Exist()) {
         QELLocks_Init();
         QELRoleMain_InstallLibraryHooks();
      }
      gFreed.clear();
      QELGL_Lock();
   }
   void TearDown() override
   {
      for (LRUCache *c : caches) {
         LRUCache_Destroy(c);
      }
      QELGL_Unlock();
   }

   LRUCache *Make(uint32 capacity, LRUCacheHashFn hash = NumberHash)
   {
      LRUCache *c = LRUCache_Create(capacity, hash, NumberEqual, RecordFree);
      caches.push_back(c);
      return c;
   }

   /* A fresh key object holding n (key objects stay valid for the test). */
   uint64 *Key(uint64 n)
   {
      keys.push_back(n);
      return &keys.back();
   }

   std::vector<LRUCache *> caches;
   std::deque<uint64> keys;
};

} // namespace


TEST_F(LRUCacheTest, SelfTestPasses)
{
   LRUCacheTest_Run();
}


TEST_F(LRUCacheTest, SlotCountIsSmallestPowerOfTwoNotBelowTwiceCapacity)
{
   static const struct {
      uint32 capacity;
      uint32 slots;
   } cases[] = {
      {2, 4}, {3, 8}, {4, 8}, {5, 16}, {1000, 2048}, {1024, 2048},
      {1025, 4096}, {8193, 32768}, {16384, 32768},
   };
   for (const auto &tc : cases) {
      LRUCache *c = Make(tc.capacity);
      EXPECT_EQ(c->capacity, tc.capacity);
      EXPECT_EQ(c->slotCount, tc.slots) << "capacity " << tc.capacity;
      EXPECT_EQ(c->mask, tc.slots - 1) << "capacity " << tc.capacity;
      EXPECT_EQ(c->liveCount, 0u);
   }
}


TEST_F(LRUCacheTest, LargestCacheHoldsItsWholeCapacity)
{
   LRUCache *c = Make(16384);
   for (uint64 n = 0; n < 16384; n++) {
      LRUCache_Insert(c, Key(n), (void *)(uintptr_t)(n + 1));
   }
   EXPECT_EQ(c->liveCount, 16384u);
   EXPECT_TRUE(gFreed.empty());
   LRUCache_Insert(c, Key(16384), (void *)1);
   ASSERT_EQ(gFreed.size(), 1u);
   EXPECT_EQ(*(uint64 *)gFreed[0].first, 0u);
   uint64 probe = 16383;
   EXPECT_EQ(LRUCache_Lookup(c, &probe), (void *)(uintptr_t)16384);
}


using LRUCacheDeathTest = LRUCacheTest;

TEST_F(LRUCacheDeathTest, MisuseOnCreateIsAnAssertionFailure)
{
   EXPECT_DEATH(LRUCache_Create(0, NumberHash, NumberEqual, RecordFree), "ASSERT");
   EXPECT_DEATH(LRUCache_Create(1, NumberHash, NumberEqual, RecordFree), "ASSERT");
   EXPECT_DEATH(LRUCache_Create(16385, NumberHash, NumberEqual, RecordFree), "ASSERT");
   EXPECT_DEATH(LRUCache_Create(0xFFFFFFFFu, NumberHash, NumberEqual, RecordFree),
                "ASSERT");
   EXPECT_DEATH(LRUCache_Create(4, NULL, NumberEqual, RecordFree), "ASSERT");
   EXPECT_DEATH(LRUCache_Create(4, NumberHash, NULL, RecordFree), "ASSERT");
   EXPECT_DEATH(LRUCache_Create(4, NumberHash, NumberEqual, NULL), "ASSERT");
}


TEST_F(LRUCacheDeathTest, CreateWithoutGLLockIsAnAssertionFailure)
{
   QELGL_Unlock();
   EXPECT_DEATH(LRUCache_Create(4, NumberHash, NumberEqual, RecordFree), "ASSERT");
   QELGL_Lock();
}


TEST_F(LRUCacheDeathTest, WrongPrecomputedHashIsAnAssertionFailure)
{
   LRUCache *c = Make(4);
   uint64 *k = Key(9);
   LRUCache_Insert(c, k, k);
   EXPECT_EQ(LRUCache_LookupWithHash(c, k, 9), k);
   EXPECT_DEATH(LRUCache_LookupWithHash(c, k, 10), "ASSERT");
}


TEST_F(LRUCacheTest, FullCacheEvictsTheEntryLookedUpLongestAgo)
{
   /* Insertion order 1..4, then lookups in a different order. */
   static const struct {
      std::vector<uint64> lookups;
      uint64 evicted;
   } cases[] = {
      {{3, 1, 4, 2}, 3},
      {{1, 2, 3, 4}, 1},
      {{4, 3, 2, 1}, 4},
      {{2, 3, 4, 1, 2, 3}, 4},
      {{}, 1},              /* never looked up: insertion order */
      {{1, 1, 1}, 2},
   };
   for (const auto &tc : cases) {
      gFreed.clear();
      LRUCache *c = Make(4);
      for (uint64 n = 1; n <= 4; n++) {
         LRUCache_Insert(c, Key(n), (void *)(uintptr_t)(100 + n));
      }
      for (uint64 n : tc.lookups) {
         EXPECT_EQ(LRUCache_Lookup(c, &n), (void *)(uintptr_t)(100 + n));
      }
      LRUCache_Insert(c, Key(5), (void *)105);

      ASSERT_EQ(gFreed.size(), 1u);
      EXPECT_EQ(*(uint64 *)gFreed[0].first, tc.evicted);
      EXPECT_EQ(gFreed[0].second, (void *)(uintptr_t)(100 + tc.evicted));
      EXPECT_EQ(c->liveCount, 4u);
      for (uint64 n = 1; n <= 5; n++) {
         void *want = n == tc.evicted ? NULL : (void *)(uintptr_t)(100 + n);
         EXPECT_EQ(LRUCache_Lookup(c, &n), want) << "key " << n;
      }
   }
}


TEST_F(LRUCacheTest, ReinsertingTheSameValueFreesNothingAndRefreshesTheEntry)
{
   LRUCache *c = Make(2);
   uint64 *a = Key(1);
   uint64 *b = Key(2);
   LRUCache_Insert(c, a, a);
   LRUCache_Insert(c, b, b);
   LRUCache_Insert(c, a, a);
   EXPECT_TRUE(gFreed.empty());
   EXPECT_EQ(c->liveCount, 2u);

   /* a is now the most recent: a third key pushes out b. */
   LRUCache_Insert(c, Key(3), (void *)3);
   ASSERT_EQ(gFreed.size(), 1u);
   EXPECT_EQ(gFreed[0].first, b);
   EXPECT_EQ(LRUCache_Lookup(c, a), a);
}


TEST_F(LRUCacheTest, ReplacingTheValueFreesTheOldPairOnce)
{
   LRUCache *c = Make(4);
   uint64 *first = Key(8);
   uint64 *second = Key(8);   /* another object with the same number */
   LRUCache_Insert(c, first, (void *)1);
   LRUCache_Insert(c, second, (void *)2);

   ASSERT_EQ(gFreed.size(), 1u);
   EXPECT_EQ(gFreed[0].first, first);
   EXPECT_EQ(gFreed[0].second, (void *)1);
   EXPECT_EQ(c->liveCount, 1u);
   EXPECT_EQ(LRUCache_Lookup(c, first), (void *)2);

   /* The stored key is now the second object. */
   LRUCache_Clear(c);
   ASSERT_EQ(gFreed.size(), 2u);
   EXPECT_EQ(gFreed[1].first, second);
   EXPECT_EQ(gFreed[1].second, (void *)2);
}


TEST_F(LRUCacheTest, RemoveEvictClearAndDestroyFreeEachPairOnce)
{
   LRUCache *c = Make(8);
   for (uint64 n = 1; n <= 6; n++) {
      LRUCache_Insert(c, Key(n), (void *)(uintptr_t)n);
   }
   uint64 three = 3, missing = 42;

   EXPECT_TRUE(LRUCache_Remove(c, &three));
   EXPECT_FALSE(LRUCache_Remove(c, &three));
   EXPECT_FALSE(LRUCache_Remove(c, &missing));
   ASSERT_EQ(gFreed.size(), 1u);
   EXPECT_EQ(gFreed[0].second, (void *)3);
   EXPECT_EQ(c->liveCount, 5u);

   LRUCache_EvictLRU(c);   /* key 1: the oldest */
   ASSERT_EQ(gFreed.size(), 2u);
   EXPECT_EQ(gFreed[1].second, (void *)1);
   EXPECT_EQ(c->liveCount, 4u);

   LRUCache_Clear(c);
   EXPECT_EQ(gFreed.size(), 6u);
   EXPECT_EQ(c->liveCount, 0u);
   LRUCache_EvictLRU(c);   /* empty: nothing happens */
   EXPECT_EQ(gFreed.size(), 6u);

   /* Cleared caches are usable again; destroy frees what is left. */
   LRUCache_Insert(c, Key(10), (void *)10);
   LRUCache_Insert(c, Key(11), (void *)11);
   uint64 ten = 10;
   EXPECT_EQ(LRUCache_Lookup(c, &ten), (void *)10);
   caches.clear();
   LRUCache_Destroy(c);
   EXPECT_EQ(gFreed.size(), 8u);
}


TEST_F(LRUCacheTest, ClearFreesInSlotOrder)
{
   LRUCache *c = Make(4);   /* 8 slots; key n hashes to slot n */
   for (uint64 n : {6, 1, 4, 0}) {
      LRUCache_Insert(c, Key(n), (void *)(uintptr_t)n);
   }
   LRUCache_Clear(c);
   std::vector<uint64> order;
   for (auto &f : gFreed) {
      order.push_back(*(uint64 *)f.first);
   }
   EXPECT_EQ(order, (std::vector<uint64>{0, 1, 4, 6}));
}


namespace {

struct Visit {
   LRUCache *cache;
   std::vector<uint64> seen;
   bool removeEven;
};

void
Visitor(void *key, void *value, void *data)
{
   Visit *v = (Visit *)data;
   uint64 n = *(uint64 *)key;
   EXPECT_EQ(value, (void *)(uintptr_t)(n * 10));
   v->seen.push_back(n);
   if (v->removeEven && n % 2 == 0) {
      EXPECT_TRUE(LRUCache_Remove(v->cache, key));
   }
}

} // namespace


TEST_F(LRUCacheTest, ForEachVisitsLiveEntriesAndAllowsRemovingTheVisitedOne)
{
   LRUCache *c = Make(8);   /* 16 slots */
   for (uint64 n : {9, 2, 14, 5, 8}) {
      LRUCache_Insert(c, Key(n), (void *)(uintptr_t)(n * 10));
   }
   uint64 five = 5;
   LRUCache_Remove(c, &five);
   gFreed.clear();

   Visit v{c, {}, true};
   LRUCache_ForEach(c, Visitor, &v);
   EXPECT_EQ(v.seen, (std::vector<uint64>{2, 8, 9, 14}));
   EXPECT_EQ(gFreed.size(), 3u);
   EXPECT_EQ(c->liveCount, 1u);

   Visit again{c, {}, false};
   LRUCache_ForEach(c, Visitor, &again);
   EXPECT_EQ(again.seen, (std::vector<uint64>{9}));
}


TEST_F(LRUCacheTest, CollidingKeysAndReusedDeletedSlots)
{
   /* All keys share one probe start; with ConstantHash also the tag. */
   for (LRUCacheHashFn hash : {ClashingHash, ConstantHash}) {
      gFreed.clear();
      LRUCache *c = Make(3, hash);   /* 8 slots */
      uint64 *live[3] = {};
      /* Many more insert/remove rounds than slots: freed slots are reused. */
      for (uint64 round = 0; round < 100; round++) {
         if (live[round % 3] != NULL) {
            EXPECT_TRUE(LRUCache_Remove(c, live[round % 3]));
         }
         uint64 *k = Key(round);
         LRUCache_Insert(c, k, k);
         live[round % 3] = k;
         EXPECT_LE(c->liveCount, 3u);
         for (uint64 *l : live) {
            if (l != NULL) {
               EXPECT_EQ(LRUCache_Lookup(c, l), l) << "round " << round;
            }
         }
         uint64 gone = round + 1000;
         EXPECT_EQ(LRUCache_Lookup(c, &gone), nullptr);
      }
      EXPECT_EQ(c->liveCount, 3u);
      EXPECT_EQ(gFreed.size(), 97u);
   }
}


/*
 * A probe run that wraps past the last slot: keys with home slots 7, 7, 0
 * and 7 of an 8-slot table sit in slots 7, 0, 1 and 2. Removing any one of
 * them must leave the others findable and keep the recency order that
 * decides the later evictions.
 */
TEST_F(LRUCacheTest, RemovalInAWrappingRunKeepsLookupsAndOrder)
{
   const uint64 numbers[] = {7, 15, 8, 23};
   for (size_t removed = 0; removed < 4; removed++) {
      gFreed.clear();
      LRUCache *c = Make(4);   /* 8 slots */
      uint64 *k[4];
      for (size_t i = 0; i < 4; i++) {
         k[i] = Key(numbers[i]);
         LRUCache_Insert(c, k[i], k[i]);
      }
      ASSERT_TRUE(LRUCache_Remove(c, k[removed]));
      std::vector<uint64 *> rest;
      for (size_t i = 0; i < 4; i++) {
         uint64 probe = numbers[i];
         if (i == removed) {
            EXPECT_EQ(LRUCache_Lookup(c, &probe), nullptr) << removed;
         } else {
            EXPECT_EQ(LRUCache_Lookup(c, &probe), k[i]) << removed << " " << i;
            rest.push_back(k[i]);
         }
      }
      /* Fillers with homes 1 to 4 land in and after the run. */
      uint64 *fill[4];
      for (uint64 f = 0; f < 4; f++) {
         fill[f] = Key(f + 1);
         LRUCache_Insert(c, fill[f], fill[f]);
      }
      std::vector<std::pair<void *, void *>> expected = {{k[removed], k[removed]}};
      for (uint64 *r : rest) {
         expected.emplace_back(r, r);
      }
      EXPECT_EQ(gFreed, expected) << removed;
      for (uint64 *f : fill) {
         EXPECT_EQ(LRUCache_Lookup(c, f), f) << removed;
      }
      EXPECT_EQ(c->liveCount, 4u);
   }
}


/*
 * Random operations against a plain model of an LRU cache: small tables
 * with hashes that make many keys collide, and larger ones whose probe runs
 * span many slots and wrap past the end of the table.
 */
TEST_F(LRUCacheTest, AgreesWithAModelUnderRandomOperations)
{
   static const struct {
      uint32 capacity;
      LRUCacheHashFn hash;
      uint32 keys;
   } cases[] = {
      {5, NumberHash, 12},
      {5, ClashingHash, 12},
      {24, WrappingHash, 80},
      {1000, WrappingHash, 1500},
      {1000, NumberHash, 1500},
   };
   for (const auto &tc : cases) {
      const uint32 capacity = tc.capacity;
      LRUCache *c = Make(capacity, tc.hash);
      std::list<uint64> order;            /* most recent first */
      std::map<uint64, uintptr_t> model;  /* key number -> value */
      std::map<uint64, uint64 *> stored;  /* key number -> key object in cache */
      std::mt19937 rng(1234);

      auto touch = [&](uint64 n) {
         order.remove(n);
         order.push_front(n);
      };

      for (int step = 0; step < 4000; step++) {
         uint64 n = rng() % tc.keys;
         int op = rng() % 10;
         gFreed.clear();
         if (op < 5) {
            uintptr_t value = rng() % 3 + 1;
            uint64 *k = Key(n);
            LRUCache_Insert(c, k, (void *)value);
            size_t expectFreed = 0;
            if (model.count(n)) {
               expectFreed = model[n] != value ? 1 : 0;
            } else if (model.size() == capacity) {
               uint64 victim = order.back();
               order.pop_back();
               model.erase(victim);
               stored.erase(victim);
               expectFreed = 1;
            }
            ASSERT_EQ(gFreed.size(), expectFreed) << "capacity " << capacity << " step " << step;
            model[n] = value;
            stored[n] = k;
            touch(n);
         } else if (op < 8) {
            void *got = LRUCache_Lookup(c, &n);
            if (model.count(n)) {
               ASSERT_EQ(got, (void *)model[n]) << "step " << step;
               touch(n);
            } else {
               ASSERT_EQ(got, nullptr) << "step " << step;
            }
         } else if (op < 9) {
            ASSERT_EQ(LRUCache_Remove(c, &n), (Bool)(model.count(n) != 0));
            if (model.count(n)) {
               ASSERT_EQ(gFreed.size(), 1u);
               ASSERT_EQ(gFreed[0].first, stored[n]);
               model.erase(n);
               stored.erase(n);
               order.remove(n);
            }
         } else {
            LRUCache_EvictLRU(c);
            if (!order.empty()) {
               uint64 victim = order.back();
               ASSERT_EQ(gFreed.size(), 1u);
               ASSERT_EQ(*(uint64 *)gFreed[0].first, victim);
               order.pop_back();
               model.erase(victim);
               stored.erase(victim);
            } else {
               ASSERT_TRUE(gFreed.empty());
            }
         }
         ASSERT_EQ(c->liveCount, model.size()) << "step " << step;
      }
   }
}
