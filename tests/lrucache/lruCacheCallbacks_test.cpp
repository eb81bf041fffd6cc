/*
 * The process-wide callback page: distinct triples are stored once each,
 * up to 169 of them. Each test runs in a child process so that it starts
 * from an empty page.
 */
#include "lib/lrucache/lruCache.h"

#include "main/qelLocks.h"
#include "role/replay/qelSandbox/qelRoleMain.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <utility>

namespace {

template <uint64 N>
uint64
HashPlus(const void *key)
{
   return *(const uint64 *)key + N;
}

Bool
Equal(const void *a, const void *b)
{
   return *(const uint64 *)a == *(const uint64 *)b;
}

void
FreeNothing(void *, void *)
{
}

void
FreeNothingElse(void *, void *)
{
}

template <size_t... I>
constexpr auto
MakeHashes(std::index_sequence<I...>)
{
   return std::array<LRUCacheHashFn, sizeof...(I)>{HashPlus<I>...};
}

/* 170 distinct hash functions, so 170 distinct triples. */
const auto kHashes = MakeHashes(std::make_index_sequence<170>());

/* Creates caches for the first n distinct triples and checks each index. */
void
CreateDistinct(size_t n)
{
   for (size_t i = 0; i < n; i++) {
      LRUCache *c = LRUCache_Create(2, kHashes[i], Equal, FreeNothing);
      if (c->callbackIndex != i) {
         fprintf(stderr, "triple %zu got index %u\n", i, c->callbackIndex);
         exit(2);
      }
      LRUCache_Destroy(c);
   }
}

void
LockGL(void)
{
   if (!QELLocks_Exist()) {
      QELLocks_Init();
      QELRoleMain_InstallLibraryHooks();
   }
   QELGL_Lock();
}

} // namespace


TEST(LRUCacheCallbacksDeathTest, IdenticalTriplesShareOneIndex)
{
   EXPECT_EXIT(
      {
         LockGL();
         LRUCache *a = LRUCache_Create(2, kHashes[0], Equal, FreeNothing);
         LRUCache *b = LRUCache_Create(64, kHashes[0], Equal, FreeNothing);
         LRUCache *c = LRUCache_Create(2, kHashes[0], Equal, FreeNothingElse);
         LRUCache *d = LRUCache_Create(2, kHashes[1], Equal, FreeNothing);
         bool ok = a->callbackIndex == 0 && b->callbackIndex == 0 &&
                   c->callbackIndex == 1 && d->callbackIndex == 2;
         exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}


TEST(LRUCacheCallbacksDeathTest, The169thTripleFitsAndKnownTriplesStillWork)
{
   EXPECT_EXIT(
      {
         LockGL();
         CreateDistinct(169);
         /* The page is full, yet a 170th cache with a known triple is fine. */
         for (size_t i : {0, 100, 168}) {
            LRUCache *c = LRUCache_Create(4, kHashes[i], Equal, FreeNothing);
            uint64 k = 3;
            LRUCache_Insert(c, &k, &k);
            if (c->callbackIndex != i || LRUCache_Lookup(c, &k) != &k) {
               exit(1);
            }
            LRUCache_Destroy(c);
         }
         exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}


TEST(LRUCacheCallbacksDeathTest, The170thDistinctTripleIsAnAssertionFailure)
{
   EXPECT_DEATH(
      {
         LockGL();
         CreateDistinct(170);
      },
      "ASSERT");
}


namespace {

/*
 * Finds the callback page among the process's read-only mappings: a page
 * whose count is 1 and whose first triple is the one given. The scan reads
 * memory that is not its own, so the address checker is off for it.
 */
__attribute__((no_sanitize("address"))) void *
FindCallbackPage(LRUCacheHashFn hash, LRUCacheEqualFn equal, LRUCacheFreeFn freeFn)
{
   FILE *maps = fopen("/proc/self/maps", "r");
   char line[512];
   void *found = NULL;

   while (found == NULL && fgets(line, sizeof line, maps) != NULL) {
      unsigned long start, end;
      char perms[8];
      if (sscanf(line, "%lx-%lx %7s", &start, &end, perms) != 3 ||
          perms[0] != 'r' || perms[1] != '-') {
         continue;
      }
      for (unsigned long page = start; page < end; page += 4096) {
         const uint64 *w = (const uint64 *)page;
         if (*(const uint32 *)page == 1 && w[1] == (uint64)(uintptr_t)hash &&
             w[2] == (uint64)(uintptr_t)equal && w[3] == (uint64)(uintptr_t)freeFn) {
            found = (void *)page;
            break;
         }
      }
   }
   fclose(maps);
   return found;
}

constexpr int kWriteFaulted = 42;

void
WriteFaulted(int)
{
   _exit(kWriteFaulted);
}

} // namespace


TEST(LRUCacheCallbacksDeathTest, ThePageIsWriteProtected)
{
   /* A stray write cannot redirect a cache's callbacks. */
   EXPECT_EXIT(
      {
         LockGL();
         LRUCache *c = LRUCache_Create(2, kHashes[5], Equal, FreeNothing);
         (void)c;
         volatile uint64 *page =
            (volatile uint64 *)FindCallbackPage(kHashes[5], Equal, FreeNothing);
         if (page == NULL) {
            exit(3);
         }
         /* The write faults; the handler makes that a plain exit status. */
         struct sigaction sa = {};
         sa.sa_handler = WriteFaulted;
         sigaction(SIGSEGV, &sa, NULL);
         page[1] = 0;
         exit(0);
      },
      ::testing::ExitedWithCode(kWriteFaulted), "");
}
