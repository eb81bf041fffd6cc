/*
 * The DX object caches: the thirteen caches the replay's set-up creates,
 * the object hash, checked inserts, the soft limit and its maintenance
 * request, the maintenance pass, the load flags and the DX shader
 * bookkeeping.
 */
#include "tests/svgadevice/deviceTestEnv.h"

#include "base/util.h"
#include "public/qelMemMgr.h"
#include "public/svga3d_usecaps.h"
#include "role/replay/replayFifo.h"
#include "role/svga/qsvgaDXContext.h"

#include <cstring>

#include <vector>

namespace {

// Exercises the DX object caches from set-up to cleanup, with Define standing in for a guest's
// define command. Define adds an id, fills the returned record and calls
// SVGAObjectCache_NoteDefine, which requests maintenance once the used buckets reach the cache's
// soft limit. Tests then read that request through TakeMaintenanceAction and answer it with
// ReplayFifo_RehashCaches. Shader bookkeeping, load flags and the initialised state are shared by
// the whole DX layer, so tests that change them in the parent process put them back.
class ObjectCacheTest : public DeviceModelTest {
protected:
   static SVGAObjectCache *Cache(QSVGADXCacheId id) { return QSVGADX_GetCache(id); }

   /* A define as the object operations make it: add, fill, then the soft-limit test. */
   static void *Define(QSVGADXCacheId id, uint32 objectId)
   {
      void *record = SVGAObjectCache_Add(Cache(id), objectId);
      if (id == QSVGADX_CACHE_CONTEXT) {
         /* A context the teardown can destroy: defined, without a render side. */
         QSVGADX_InitContext((QSVGADXContext *)record, objectId);
      } else {
         /* Every id field, the render-side id among them, all-ones: not loaded. */
         memset(record, 0xFF, QSVGADX_GetCacheDesc(id)->recordBytes);
      }
      // The key is written last because the all-ones fill covers the whole record, its key field
      // included.
      SetKey(record, objectId);
      SVGAObjectCache_NoteDefine(Cache(id));
      return record;
   }
};
using ObjectCacheDeathTest = ObjectCacheTest;

TEST_F(ObjectCacheTest, ReplaySetupCreatesTheThirteenCaches)
{
   // In each row the soft limit is half the capacity, while the table's own limit equals the
   // capacity. The table would therefore accept entries past the soft limit; stopping there is
   // left to the cache layer.
   struct Row {
      QSVGADXCacheId id;
      const char *name;
      uint32 recordBytes, pool, capacity, softLimit;
   } rows[] = {
      { QSVGADX_CACHE_RT_VIEW, "SVGADXRTViewCache", 32, 57, 4096, 2048 },
      { QSVGADX_CACHE_DS_VIEW, "SVGADXDSViewCache", 36, 58, 2048, 1024 },
      { QSVGADX_CACHE_SR_VIEW, "SVGADXSRViewCache", 36, 59, 131072, 65536 },
      { QSVGADX_CACHE_UA_VIEW, "SVGADXUAViewCache", 44, 60, 8192, 4096 },
      { QSVGADX_CACHE_ELEMENT_LAYOUT, "SVGADXElementLayoutCache", 784, 61, 2048, 1024 },
      { QSVGADX_CACHE_BLEND_STATE, "SVGADXBlendStateCache", 112, 62, 2048, 1024 },
      { QSVGADX_CACHE_DEPTH_STENCIL, "SVGADXDepthStencilCache", 52, 63, 2048, 1024 },
      { QSVGADX_CACHE_RASTERIZER, "SVGADXRasterCache", 48, 64, 2048, 1024 },
      { QSVGADX_CACHE_SAMPLER, "SVGADXSamplerCache", 60, 65, 8192, 4096 },
      { QSVGADX_CACHE_CONTEXT, "SVGADXContextCache", 24456, 66, 1024, 512 },
      { QSVGADX_CACHE_SHADER, "SVGADXShaderCache", 32, 67, 32768, 16384 },
      { QSVGADX_CACHE_STREAM_OUT, "SVGADXStreamOutCache", 8232, 68, 2048, 1024 },
      { QSVGADX_CACHE_QUERY, "SVGADXQueryCache", 124, 69, 8192, 4096 },
   };
   ASSERT_TRUE(QSVGADX_IsInitialized());
   for (const Row &r : rows) {
      const SVGAObjectCache *c = Cache(r.id);
      EXPECT_STREQ(QSVGADX_GetCacheDesc(r.id)->name, r.name);
      EXPECT_TRUE(c->initialised) << r.name;
      EXPECT_EQ(c->capacity, r.capacity) << r.name;
      EXPECT_EQ(c->softLimit, r.softLimit) << r.name;
      EXPECT_EQ(c->table.numBuckets, r.capacity) << r.name;
      EXPECT_EQ(c->table.limit, r.capacity) << r.name;
      EXPECT_EQ(c->table.valueBytes, r.recordBytes) << r.name;
      EXPECT_EQ(c->table.pool, r.pool) << r.name;
      EXPECT_GE(QELMemMgr_GetPoolActiveSize(r.pool), (uint64)r.capacity * 12) << r.name;
   }
   const QSVGADXState *s = QSVGADX_GetState();
   EXPECT_EQ(s->shaderBytes, 0);
   EXPECT_FALSE(s->commandLoad || s->bulkUnload);
}

TEST_F(ObjectCacheTest, ReplayCleanupReturnsEveryCacheToItsPool)
{
   // A plain record and a context are left defined, so cleanup has to release records as well as
   // bucket arrays for the pools to reach zero.
   Define(QSVGADX_CACHE_BLEND_STATE, 3);
   Define(QSVGADX_CACHE_CONTEXT, 1);
   QELReplay_Cleanup();
   EXPECT_FALSE(QSVGADX_IsInitialized());
   for (uint32 id = 0; id < QSVGADX_NUM_CACHES; id++) {
      EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QSVGADX_GetCacheDesc((QSVGADXCacheId)id)->pool), 0u)
         << QSVGADX_GetCacheDesc((QSVGADXCacheId)id)->name;
   }
   EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_SVGASurfaceTable), 0u);
}

TEST(ObjectHashTest, StartBuckets)
{
   // The hash is the low 16 bits times 5 plus the high 16 bits times 131, masked to the bucket
   // count. Id 0xFFFF gives 327,675, which is 2,043 modulo 2,048; id 0x10000 gives 131. With a
   // single bucket the mask is 0 and any id starts at bucket 0.
   struct Row {
      uint32 id, buckets, start;
   } rows[] = {
      { 0, 2048, 0 },          { 7, 2048, 35 },           { 0xFFFF, 2048, 2043 },
      { 409, 2048, 2045 },     { 0x10000, 2048, 131 },    { 0xFFFFFFFF, 2048, (0xFFFFu * 131 + 0xFFFFu * 5) & 2047 },
      { 7, 131072, 35 },       { 0xFFFF, 131072, 0x4FFFB & 131071 }, { 13107, 1, 0 },
   };
   for (const Row &r : rows) {
      EXPECT_EQ(SVGAObjectCache_Hash(r.id, r.buckets), r.start) << r.id << " " << r.buckets;
   }
}

TEST_F(ObjectCacheTest, ObjectsAreKeyedByTheirIdAlone)
{
   // 0xFFFF is the highest id a cache accepts and 0 the lowest, so both ends of the range are in
   // use for the lookups below.
   void *a = Define(QSVGADX_CACHE_SAMPLER, 0xFFFF);
   void *b = Define(QSVGADX_CACHE_SAMPLER, 0);
   EXPECT_EQ(SVGAObjectCache_Lookup(Cache(QSVGADX_CACHE_SAMPLER), 0xFFFF), a);
   EXPECT_EQ(SVGAObjectCache_Lookup(Cache(QSVGADX_CACHE_SAMPLER), 0), b);
   EXPECT_EQ(SVGAObjectCache_Lookup(Cache(QSVGADX_CACHE_BLEND_STATE), 0), nullptr);
   /* Ids no cache can hold find nothing. */
   for (uint32 id : { 0x10000u, 0x1FFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu }) {
      // Cut to 16 bits, 0x10000 would become 0 and 0x1FFFF would become 0xFFFF, both defined
      // above. Null results show that the full id is checked.
      EXPECT_EQ(SVGAObjectCache_Lookup(Cache(QSVGADX_CACHE_SAMPLER), id), nullptr) << id;
   }
   SVGAObjectCache_Remove(Cache(QSVGADX_CACHE_SAMPLER), 0xFFFF);
   EXPECT_EQ(SVGAObjectCache_Lookup(Cache(QSVGADX_CACHE_SAMPLER), 0xFFFF), nullptr);
   EXPECT_EQ(SVGAObjectCache_Lookup(Cache(QSVGADX_CACHE_SAMPLER), 0), b);
}

TEST_F(ObjectCacheDeathTest, AddsRefuseIdsOutOfRangeAndDuplicates)
{
   Define(QSVGADX_CACHE_QUERY, 5);
   // Range and duplicate checks belong to the object cache, a missing entry is caught by the
   // generic table below it, and a bad cache number is refused before any cache is reached.
   EXPECT_DEATH(SVGAObjectCache_Add(Cache(QSVGADX_CACHE_QUERY), 5), "VERIFY .*svgaObjectCache.cpp");
   EXPECT_DEATH(SVGAObjectCache_Add(Cache(QSVGADX_CACHE_QUERY), 0x10000),
                "VERIFY .*svgaObjectCache.cpp");
   EXPECT_DEATH(SVGAObjectCache_Add(Cache(QSVGADX_CACHE_QUERY), 0xFFFFFFFF),
                "VERIFY .*svgaObjectCache.cpp");
   EXPECT_DEATH(SVGAObjectCache_Remove(Cache(QSVGADX_CACHE_QUERY), 6), "VERIFY .*svgaCacheHT.cpp");
   EXPECT_DEATH(QSVGADX_GetCache(QSVGADX_NUM_CACHES), "VERIFY .*qsvgaDX.cpp");
}

/*
 * The 1024th used bucket of the blend states asks for the pass, whether
 * it is live or a deleted marker; the pass leaves as many used buckets as
 * live states and every record where it was.
 */
TEST_F(ObjectCacheTest, ReachingTheSoftLimitAsksForThePass)
{
   SVGAObjectCache *c = Cache(QSVGADX_CACHE_BLEND_STATE);
   std::vector<void *> records;
   for (uint32 id = 0; id < 1000; id++) {
      records.push_back(Define(QSVGADX_CACHE_BLEND_STATE, id));
   }
   // Each define and remove leaves one marker, so 1,000 live states and 23 markers make 1,023 used
   // buckets, one short of the soft limit.
   for (uint32 id = 1000; id < 1023; id++) {
      Define(QSVGADX_CACHE_BLEND_STATE, id);
      SVGAObjectCache_Remove(c, id);
   }
   EXPECT_EQ(c->table.usedBuckets, 1023u);
   EXPECT_FALSE(TakeMaintenanceAction());
   EXPECT_TRUE(SVGAObjectCache_HasRoom(c));

   // Id 2000 starts at 10,000 modulo 2,048 = 1,808, a bucket no earlier id starts at, so it uses a
   // new bucket and does not recycle a marker.
   records.push_back(Define(QSVGADX_CACHE_BLEND_STATE, 2000));
   EXPECT_EQ(c->table.usedBuckets, 1024u);
   EXPECT_TRUE(TakeMaintenanceAction());
   // Taking the action does not clear the request; it stays pending until the pass has run.
   EXPECT_TRUE(QSVGA3d_IsMaintenanceRequested());
   EXPECT_FALSE(SVGAObjectCache_HasRoom(c));

   ReplayFifo_RehashCaches();
   // The 23 markers are gone: 1,024 - 23 = 1,001.
   EXPECT_EQ(c->table.usedBuckets, 1001u);
   EXPECT_EQ(c->table.liveEntries, 1001u);
   EXPECT_TRUE(SVGAObjectCache_HasRoom(c));
   for (uint32 id = 0; id < 1000; id++) {
      ASSERT_EQ(SVGAObjectCache_Lookup(c, id), records[id]) << id;
   }
   EXPECT_EQ(SVGAObjectCache_Lookup(c, 2000), records.back());
   EXPECT_EQ(SVGAObjectCache_Lookup(c, 1010), nullptr);
}

TEST_F(ObjectCacheTest, RedefiningOneElementLayoutLeavesMarkersThatThePassRemoves)
{
   SVGAObjectCache *c = Cache(QSVGADX_CACHE_ELEMENT_LAYOUT);
   Define(QSVGADX_CACHE_ELEMENT_LAYOUT, 77);
   /*
    * The same id comes back to its start bucket each time, so a marker
    * piles up only where a bucket behind it is still free.
    */
   for (uint32 round = 0; round < 200; round++) {
      SVGAObjectCache_Remove(c, 77);
      Define(QSVGADX_CACHE_ELEMENT_LAYOUT, 77);
      Define(QSVGADX_CACHE_ELEMENT_LAYOUT, 100 + round);
      SVGAObjectCache_Remove(c, 100 + round);
   }
   EXPECT_GT(c->table.usedBuckets, c->table.liveEntries);
   // Use is far below the soft limit, so no define has asked for the pass. The request is raised
   // by hand because the pass asserts that one is pending.
   QSVGA_RequestCacheMaintenance();
   TakeMaintenanceAction();
   /* Below the soft limit the pass leaves the cache alone. */
   uint32 before = c->table.usedBuckets;
   ReplayFifo_RehashCaches();
   EXPECT_EQ(c->table.usedBuckets, before);

   // Only id 77 stays live while short-lived layouts fill the rest with markers. The define that
   // reaches 1,024 used buckets raises the request before its own removal.
   for (uint32 id = 1000; c->table.usedBuckets < c->softLimit; id++) {
      Define(QSVGADX_CACHE_ELEMENT_LAYOUT, id);
      SVGAObjectCache_Remove(c, id);
   }
   EXPECT_TRUE(TakeMaintenanceAction());
   ReplayFifo_RehashCaches();
   EXPECT_EQ(c->table.usedBuckets, 1u);
   EXPECT_NE(SVGAObjectCache_Lookup(c, 77), nullptr);
}

TEST_F(ObjectCacheTest, TheLoadFlagsAllowRenderSideChanges)
{
   // Either flag alone is enough to allow loading, and both start out clear. Code that sets one
   // has to clear it again, or changes stay allowed afterwards.
   EXPECT_FALSE(QSVGADX_IsLoadAllowed());
   QSVGADX_SetCommandLoad(TRUE);
   EXPECT_TRUE(QSVGADX_IsLoadAllowed());
   QSVGADX_SetCommandLoad(FALSE);
   QSVGADX_SetBulkUnload(TRUE);
   EXPECT_TRUE(QSVGADX_IsLoadAllowed() && QSVGADX_IsBulkUnload());
   QSVGADX_SetBulkUnload(FALSE);
   EXPECT_FALSE(QSVGADX_IsLoadAllowed());
}

TEST_F(ObjectCacheDeathTest, DXShaderBookkeepingStaysWithinItsLimits)
{
   // 16,777,212 + 4 bytes reach the total limit exactly, which is accepted. The total is shared by
   // all shader types, so 4 more bytes of another type are refused.
   QSVGADX_AccountShader(6, 16777216 - 4);
   QSVGADX_AccountShader(1, 4);
   EXPECT_EQ(QSVGADX_GetState()->shaderCountByType[6], 1u);
   EXPECT_DEATH(QSVGADX_AccountShader(2, 4), "VERIFY .*qsvgaDX.cpp");
   EXPECT_DEATH(QSVGADX_AccountShader(7, 4), "VERIFY .*qsvgaDX.cpp");
   EXPECT_DEATH(QSVGADX_AccountShader(0, 4), "VERIFY .*qsvgaDX.cpp");
   // Nothing of type 3 is booked, so there is nothing to take off, even though the total still
   // holds bytes of other types.
   EXPECT_DEATH(QSVGADX_AccountShader(3, -4), "VERIFY .*qsvgaDX.cpp");
   QSVGADX_AccountShader(6, -(16777216 - 4));
   QSVGADX_AccountShader(1, -4);

   // Small sizes isolate the count limit: 12,288 shaders of 4 bytes are only 49,152 bytes, yet one
   // more of the same type is refused.
   for (uint32 i = 0; i < 12288; i++) {
      QSVGADX_AccountShader(4, 4);
   }
   EXPECT_DEATH(QSVGADX_AccountShader(4, 4), "VERIFY .*qsvgaDX.cpp");
   for (uint32 i = 0; i < 12288; i++) {
      QSVGADX_AccountShader(4, -4);
   }
   EXPECT_EQ(QSVGADX_GetState()->shaderBytes, 0);
}

TEST_F(ObjectCacheDeathTest, SetupTwiceIsAnInternalError)
{
   // The fixture has already set both layers up, so each init needs a matching exit before it can
   // run again.
   EXPECT_DEATH(QSVGADX_Init(), "VERIFY .*qsvgaDX.cpp");
   EXPECT_DEATH(QSVGA3d_Init(FALSE, TRUE, ReplayFifo_GetDeviceCaps()), "VERIFY .*qsvga3d.cpp");
}

/* The use-caps option that allows flag bit 42 on buffers is refused at set-up and teardown. */
TEST_F(ObjectCacheDeathTest, BufferFlag42OptionIsRefused)
{
   // The capabilities are handed out read-only, hence the cast. The option is switched on only
   // inside the death statements, so the change stays in the child process and the parent's
   // options keep the bit clear.
   auto allow = [](Bool on) {
      uint32 &options = const_cast<QSVGADeviceCaps *>(ReplayFifo_GetDeviceCaps())->useCaps.options;
      options = on ? options | SVGA_USECAPS_OPT_BUFFER_FLAG42 : options & ~SVGA_USECAPS_OPT_BUFFER_FLAG42;
   };
   ASSERT_EQ(ReplayFifo_GetDeviceCaps()->useCaps.options & SVGA_USECAPS_OPT_BUFFER_FLAG42, 0u);
   EXPECT_DEATH(
      {
         allow(TRUE);
         QSVGADX_Exit();
      },
      "VERIFY .*qsvgaDX.cpp");
   // The parent has to exit for real first: with the caches still up, init would be refused as a
   // second set-up and not because of the option.
   QSVGADX_Exit();
   EXPECT_DEATH(
      {
         allow(TRUE);
         QSVGADX_Init();
      },
      "VERIFY .*qsvgaDX.cpp");
   // Brings the caches back, which also shows that init succeeds in the parent, where the option
   // is still off.
   QSVGADX_Init();
   EXPECT_TRUE(QSVGADX_IsInitialized());
}

#if ASSERT_ENABLED
TEST_F(ObjectCacheDeathTest, ExitWithADXShaderLeftIsAnInternalError)
{
   QSVGADX_AccountShader(1, 128);
   EXPECT_DEATH(QSVGADX_Exit(), "ASSERT .*qsvgaDX.cpp");
   // Takes the 128 bytes off the parent's books again, since a later exit would hit the same
   // assertion.
   QSVGADX_AccountShader(1, -128);
}

/* Between two passes a cache never holds more used buckets than its soft limit. */
TEST_F(ObjectCacheDeathTest, AddingPastTheSoftLimitIsAnInternalError)
{
   SVGAObjectCache *c = Cache(QSVGADX_CACHE_DS_VIEW);
   for (uint32 id = 0; id < 1024; id++) {
      Define(QSVGADX_CACHE_DS_VIEW, id);
   }
   EXPECT_FALSE(SVGAObjectCache_HasRoom(c));
   // Id 5000 is new and in range, and only 1,024 of the 2,048 buckets are used, so the soft limit
   // is what the add trips over. Callers must test SVGAObjectCache_HasRoom before they add.
   EXPECT_DEATH(SVGAObjectCache_Add(c, 5000), "ASSERT .*svgaObjectCache.cpp");
}
#endif

}  // namespace
