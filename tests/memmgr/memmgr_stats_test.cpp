/*
 * The statistics build's byte counters of the memory manager: every way in
 * and out of a pool counts the caller's bytes exactly once, in the pool's
 * own pair and in the totals.
 */
#include "public/qelMemMgr.h"
#include "public/qelStatsInfo.h"

#include "main/qelStats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

/* The value of the counter named `name` (it must exist). */
uint64
Counter(const std::string &name)
{
   for (const QELStatInfo *i = QELStats_RegistryBegin(); i < QELStats_RegistryEnd(); i++) {
      if (i->name != nullptr && name == i->name) {
         EXPECT_EQ(i->kind, (uint64)QELStatKind_Counter) << name;
         return *static_cast<const uint64 *>(i->value);
      }
   }
   ADD_FAILURE() << "no counter " << name;
   return 0;
}

struct Bytes {
   uint64 poolIn, poolOut, in, out;
};

Bytes
Read(const char *pool)
{
   std::string prefix = std::string("QELMemMgr_Pool_") + pool;
   return {Counter(prefix + "_AllocBytes"), Counter(prefix + "_FreeBytes"),
           Counter("QELMemMgr_AllocBytes"), Counter("QELMemMgr_FreeBytes")};
}

TEST(MemMgrStats, EveryPathCountsTheCallersBytesOnce)
{
   QELMemMgrInitPoolData();
   struct Case {
      const char *what;
      void *(*alloc)(uint32 pool);
      uint64 size;
      bool otherThreadFrees;
   } cases[] = {
      {"cached", [](uint32 p) { return QELMM_Alloc(p, 64); }, 64, false},
      {"large", [](uint32 p) { return QELMM_Alloc(p, 5000); }, 5000, false},
      {"aligned", [](uint32 p) { return QELMM_AllocAligned(p, 100, 64); }, 100, false},
      {"calloc", [](uint32 p) { return QELMM_Calloc(p, 3, 7); }, 21, false},
      {"safe", [](uint32 p) { return QELMM_SafeMalloc(p, 200); }, 200, false},
      {"freed elsewhere", [](uint32 p) { return QELMM_Alloc(p, 48); }, 48, true},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      for (uint32 pool : {QELMMPool_ReplayFifo, QELMMPool_SVGATemp3D}) {
         const char *name = QELMemMgr_GetPoolName(pool);
         Bytes before = Read(name);
         void *p = c.alloc(pool);
         ASSERT_NE(p, nullptr);
         Bytes during = Read(name);
         EXPECT_EQ(during.poolIn - before.poolIn, c.size) << name;
         EXPECT_EQ(during.in - before.in, c.size) << name;
         if (c.otherThreadFrees) {
            std::thread([&] { QELMM_Free(pool, p); }).join();
         } else {
            QELMM_Free(pool, p);
         }
         Bytes after = Read(name);
         EXPECT_EQ(after.poolOut - before.poolOut, c.size) << name;
         EXPECT_EQ(after.out - before.out, c.size) << name;
         EXPECT_EQ(after.poolIn, during.poolIn) << name;
      }
   }
   /* A reallocation gives back the old size and takes the new one; a sized free counts as a free. */
   Bytes before = Read("ReplayFifo");
   void *p = QELMM_Alloc(QELMMPool_ReplayFifo, 10);
   p = QELMM_Realloc(QELMMPool_ReplayFifo, p, 3000);
   ASSERT_NE(p, nullptr);
   QELMemMgr_FreeSized(QELMMPool_ReplayFifo, p, 3000);
   Bytes after = Read("ReplayFifo");
   EXPECT_EQ(after.poolIn - before.poolIn, 10u + 3000);
   EXPECT_EQ(after.poolOut - before.poolOut, 10u + 3000);
   QELMemMgr_Exit();
}

} // namespace
