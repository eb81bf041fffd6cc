/*
 * The device model's guest id tables: what the replay's set-up creates,
 * the shader key and the start buckets, lookups of ids that cannot be in a
 * table, the checks on inserts, the table limits, the maintenance requests
 * and the replay's maintenance pass.
 */
#include "tests/svgadevice/deviceTestEnv.h"

#include "base/util.h"
#include "base/preference.h"
#include "public/qelMemMgr.h"
#include "role/replay/qelRoleReplay.h"

#include <vector>

namespace {

// Checks the surface, shader and context tables through their public calls and the counters that
// QSVGA3d_GetState exposes. A typical test adds ids, writes the key into the returned record and
// lets a Note call decide whether maintenance is due; TakeMaintenanceAction then reports the
// request and ReplayFifo_RehashCaches answers it. The shader and context tables exist only after
// UseLegacy3D, so tests that fill them call it first. Death tests run their statement in a child
// process, so the tables of the parent keep their contents.
class IdTablesTest : public DeviceModelTest {};
using IdTablesDeathTest = IdTablesTest;

TEST_F(IdTablesTest, ReplaySetupWithoutLegacy3DCreatesOnlyTheSurfaceTable)
{
   const QSVGA3dState *s = QSVGA3d_GetState();
   EXPECT_TRUE(s->surfaceTableLive);
   EXPECT_EQ(s->surfaceBuckets, 262144u);
   EXPECT_EQ(s->surfaceMaxEntries, 131072u);
   EXPECT_EQ(s->surfaces.numBuckets, 262144u);
   EXPECT_EQ(s->surfaces.limit, 131072u);
   EXPECT_EQ(s->surfaces.pool, (uint32)QELMMPool_SVGASurfaceTable);
   EXPECT_EQ(s->surfaces.valueBytes, 104u);
   // The bucket array is allocated at set-up, before any surface exists: at least 12 bytes a
   // bucket, here 262,144 * 12 = 3,145,728 bytes.
   EXPECT_GE(QELMemMgr_GetPoolActiveSize(QELMMPool_SVGASurfaceTable), 262144u * 12);

   EXPECT_FALSE(s->shaderTableLive);
   EXPECT_FALSE(s->contextTableLive);
   EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_SVGAShaderTable), 0u);
   EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_SVGAContextCache), 0u);
   // A lookup in a table that was not created returns null and the CanAdd calls answer FALSE. The
   // add itself ends the process in this state, so a caller has to ask first.
   EXPECT_EQ(QSVGA3d_LookupContext(1), nullptr);
   EXPECT_EQ(QSVGA3d_LookupShader(1, 1, 1), nullptr);
   EXPECT_FALSE(QSVGA3d_CanAddContext());
   EXPECT_FALSE(QSVGA3d_CanAddShader());
   EXPECT_TRUE(QSVGA3d_CanAddSurface());
}

TEST_F(IdTablesTest, Legacy3DAddsTheShaderAndContextTables)
{
   UseLegacy3D();
   const QSVGA3dState *s = QSVGA3d_GetState();
   // For surfaces and contexts the entry limit is half the bucket count. For shaders both are
   // 65,536, so the entry limit alone would let that table fill completely.
   struct Row {
      const SVGACacheHT *table;
      uint32 buckets, limit, pool, valueBytes;
   } rows[] = {
      { &s->surfaces, 262144, 131072, QELMMPool_SVGASurfaceTable, 104 },
      { &s->shaders, 65536, 65536, QELMMPool_SVGAShaderTable, 32 },
      { &s->contexts, 512, 256, QELMMPool_SVGAContextCache, 21640 },
   };
   for (const Row &r : rows) {
      EXPECT_EQ(r.table->numBuckets, r.buckets);
      EXPECT_EQ(r.table->limit, r.limit);
      EXPECT_EQ(r.table->pool, r.pool);
      EXPECT_EQ(r.table->valueBytes, r.valueBytes);
      EXPECT_EQ(r.table->usedBuckets, 0u);
   }
   EXPECT_TRUE(s->shaderTableLive && s->contextTableLive);
   EXPECT_TRUE(QSVGA3d_CanAddContext() && QSVGA3d_CanAddShader());
}

TEST_F(IdTablesTest, ConfigurationSwitchesAreReadAtInit)
{
   EXPECT_EQ(QSVGA3d_GetState()->logUsageAfterDefineSurface, 0);
   EXPECT_EQ(QSVGA3d_GetState()->debugInvalidateFill, 0);
   Preference_SetString("svga.qelmmLogUsageAfterDefineSurface", "TRUE");
   Preference_SetString("svga.debugInvalidateFill", "TRUE");
   // A preference changed while the device is up has no effect on the state by itself, and a
   // second init without an exit is refused, so the test goes through both.
   QSVGA3d_Exit();
   QSVGA3d_Init(FALSE, TRUE, ReplayFifo_GetDeviceCaps());
   EXPECT_EQ(QSVGA3d_GetState()->logUsageAfterDefineSurface, 1);
   EXPECT_EQ(QSVGA3d_GetState()->debugInvalidateFill, 1);
   // Preferences outlive this test's device state, so they go back to FALSE before another test
   // runs an init.
   Preference_SetString("svga.qelmmLogUsageAfterDefineSurface", "FALSE");
   Preference_SetString("svga.debugInvalidateFill", "FALSE");
}

TEST(ShaderKeyTest, KeysPackShaderIdContextAndType)
{
   // The type sits in bits 28 and up, the context id in bits 16 to 27 and the shader id in the low
   // 16 bits: shader 7, type 2, context 3 gives 0x20000000 + 0x30000 + 7 = 0x20030007.
   struct Row {
      uint32 shid, type, cid, key;
   } rows[] = {
      { 7, 2, 3, 0x20030007 },
      { 0, 1, 0, 0x10000000 },
      { 0xFFFF, 1, 0xFFF, 0x1FFFFFFF },
      { 0xFFFF, 2, 0xFFF, 0x2FFFFFFF },   /* the widest key served */
      { 5, 2, 4095, 0x2FFF0005 },
      /* A component too wide would spill into its neighbour: no key. */
      { 0x10000, 1, 0, QSVGA3D_NO_KEY },
      { 1, 1, 4096, QSVGA3D_NO_KEY },
      { 1, 16, 0, QSVGA3D_NO_KEY },
      /* Only vertex and pixel shaders have keys: type 15 would pack the
       * table's deleted marker (0xFFFFFFFE) from a guest's shader id. */
      { 0xFFFE, 15, 0xFFF, QSVGA3D_NO_KEY },
      { 0xFFFF, 15, 0xFFF, QSVGA3D_NO_KEY },
      { 1, 0, 0, QSVGA3D_NO_KEY },
      { 1, 3, 0, QSVGA3D_NO_KEY },
      { 0xFFFFFFFF, 1, 0, QSVGA3D_NO_KEY },
      { 1, 0xFFFFFFFF, 0xFFFFFFFF, QSVGA3D_NO_KEY },
   };
   for (const Row &r : rows) {
      EXPECT_EQ(SVGA3dShaderHT_MakeKey(r.shid, r.type, r.cid), r.key)
         << r.shid << " " << r.type << " " << r.cid;
   }
}

TEST(StartBucketTest, EachTableHasItsOwnHash)
{
   // The shader hash is shid * 32497 + type * 5 + cid * 131, masked to the bucket count. Here
   // 227,479 + 10 + 393 = 227,882, which is 31,274 (0x7A2A) modulo 65,536.
   EXPECT_EQ(SVGA3dShaderHT_Hash(0x20030007, 65536), 0x7A2Au);
   EXPECT_EQ(SVGA3dShaderHT_Hash(0x1FFFFFFF, 65536),
             (0xFFFFu * 32497 + 1 * 5 + 0xFFFu * 131) & 0xFFFF);
   /* 32-bit products wrap before the mask. */
   EXPECT_EQ(SVGA3dSurfaceHT_Hash(0x80000000u, 262144), 0u);
   // Surface and context ids are multiplied by 3: 0x55555556 * 3 = 0x100000002, which wraps to 2.
   // The mask works as a modulo only because the bucket counts are powers of two.
   EXPECT_EQ(SVGA3dSurfaceHT_Hash(0x55555556u, 262144), 2u);
   EXPECT_EQ(SVGA3dSurfaceHT_Hash(100, 262144), 300u);
   EXPECT_EQ(SVGA3dContextHT_Hash(171, 512), 1u);
   EXPECT_EQ(SVGA3dContextHT_Hash(0xFFFFFFFDu, 512), (0xFFFFFFFDu * 3) & 0x1FF);
}

TEST_F(IdTablesTest, VertexAndPixelShadersOfOneIdCoexist)
{
   UseLegacy3D();
   uint32 vs = SVGA3dShaderHT_MakeKey(9, 1, 4);
   uint32 ps = SVGA3dShaderHT_MakeKey(9, 2, 4);
   // The type is part of the key, so the two shaders get 0x10040009 and 0x20040009. Their start
   // buckets are 5 apart, and removing one must not disturb the other.
   ASSERT_NE(vs, ps);
   QSVGA3dShader *v = QSVGA3d_AddShader(vs);
   v->key = vs;
   QSVGA3dShader *p = QSVGA3d_AddShader(ps);
   p->key = ps;
   EXPECT_EQ(QSVGA3d_LookupShader(9, 1, 4), v);
   EXPECT_EQ(QSVGA3d_LookupShader(9, 2, 4), p);
   EXPECT_EQ(QSVGA3d_LookupShader(9, 1, 5), nullptr);
   QSVGA3d_RemoveShader(vs);
   EXPECT_EQ(QSVGA3d_LookupShader(9, 1, 4), nullptr);
   EXPECT_EQ(QSVGA3d_LookupShader(9, 2, 4), p);
}

/*
 * Guest ids reach the lookups unchecked: ids that cannot be in a table
 * find nothing, even when their packed bits would name a defined shader.
 */
TEST_F(IdTablesTest, LookupsOfImpossibleIdsFindNothing)
{
   UseLegacy3D();
   // Id 0 is a valid id. Defining it in these tables shows that the null results below come from
   // the ids and not from empty tables.
   SetKey(QSVGA3d_AddSurface(0), 0);
   SetKey(QSVGA3d_AddContext(0), 0);
   /* (shid 1, type 1, cid 0): a cid of 4096 in type 0 would pack to its key. */
   uint32 key = SVGA3dShaderHT_MakeKey(1, 1, 0);
   QSVGA3d_AddShader(key)->key = key;

   // 0xFFFFFFFE is the value that marks a deleted bucket, so a lookup that compared it with the
   // stored keys could match a removed entry instead of finding nothing.
   for (uint32 id : { 0xFFFFFFFFu, 0xFFFFFFFEu }) {
      EXPECT_EQ(SVGA3dSurfaceHT_Lookup(id), nullptr);
      EXPECT_EQ(QSVGA3d_LookupContext(id), nullptr);
      EXPECT_EQ(QSVGA3d_LookupShaderByKey(id), nullptr);
   }
   EXPECT_EQ(QSVGA3d_LookupShader(1, 0, 4096), nullptr);
   // Packed without a range check, 0x10001 would spill a bit into the context field and name
   // shader 1 of context 1.
   EXPECT_EQ(QSVGA3d_LookupShader(0x10001, 1, 0), nullptr);
   EXPECT_NE(QSVGA3d_LookupShader(1, 1, 0), nullptr);
   EXPECT_NE(SVGA3dSurfaceHT_Lookup(0), nullptr);
   EXPECT_NE(QSVGA3d_LookupContext(0), nullptr);
}

TEST_F(IdTablesDeathTest, InsertsRefuseInvalidAndDuplicateIds)
{
   UseLegacy3D();
   SetKey(QSVGA3d_AddSurface(3), 3);
   SetKey(QSVGA3d_AddContext(3), 3);
   // The file name in the pattern tells which layer refuses. Duplicate and reserved ids are
   // stopped in qsvga3d.cpp, while removing the absent but valid id 4 gets as far as the generic
   // table in svgaCacheHT.cpp.
   EXPECT_DEATH(QSVGA3d_AddSurface(3), "VERIFY .*qsvga3d.cpp");
   EXPECT_DEATH(QSVGA3d_AddSurface(0xFFFFFFFF), "VERIFY .*qsvga3d.cpp");
   EXPECT_DEATH(QSVGA3d_AddSurface(0xFFFFFFFE), "VERIFY .*qsvga3d.cpp");
   EXPECT_DEATH(QSVGA3d_AddContext(3), "VERIFY .*qsvga3d.cpp");
   EXPECT_DEATH(QSVGA3d_AddShader(QSVGA3D_NO_KEY), "VERIFY .*qsvga3d.cpp");
   EXPECT_DEATH(QSVGA3d_RemoveSurface(4), "VERIFY .*svgaCacheHT.cpp");
   EXPECT_DEATH(QSVGA3d_RemoveContext(0xFFFFFFFF), "VERIFY .*qsvga3d.cpp");
}

TEST_F(IdTablesDeathTest, TablesOfLegacy3DRefuseInsertsWithoutLegacy3D)
{
   EXPECT_DEATH(QSVGA3d_AddContext(1), "VERIFY .*qsvga3d.cpp");
   EXPECT_DEATH(QSVGA3d_AddShader(SVGA3dShaderHT_MakeKey(1, 1, 1)), "VERIFY .*qsvga3d.cpp");
}

TEST_F(IdTablesDeathTest, TheContextTableHoldsAtMost256Contexts)
{
   UseLegacy3D();
   for (uint32 cid = 0; cid < 256; cid++) {
      ASSERT_TRUE(QSVGA3d_CanAddContext());
      // Steps of 7 take the ids up to 1,785, well past the 512 buckets, so the limit is shown to
      // count contexts and not to bound their ids.
      SetKey(QSVGA3d_AddContext(cid * 7), cid * 7);
   }
   EXPECT_FALSE(QSVGA3d_CanAddContext());
   // Id 5000 is valid and unused, which leaves the full table as the reason for the refusal.
   EXPECT_DEATH(QSVGA3d_AddContext(5000), "VERIFY .*qsvga3d.cpp");
   for (uint32 cid = 0; cid < 256; cid++) {
      ASSERT_NE(QSVGA3d_LookupContext(cid * 7), nullptr);
   }
   QSVGA3d_RemoveContext(0);
   EXPECT_TRUE(QSVGA3d_CanAddContext());
}

TEST_F(IdTablesTest, DefinedContextsAskForMaintenanceFrom256UsedBuckets)
{
   UseLegacy3D();
   for (uint32 cid = 0; cid < 255; cid++) {
      SetKey(QSVGA3d_AddContext(cid), cid);
      QSVGA3d_NoteContextDefined();
   }
   EXPECT_FALSE(TakeMaintenanceAction());
   EXPECT_FALSE(QSVGA3d_IsMaintenanceRequested());

   /* A deleted marker counts as used. */
   QSVGA3d_RemoveContext(0);
   // Context 300 starts at 900 & 511 = 388, where none of the ids 0 to 254 start, so it takes a
   // fresh bucket instead of the marker left by context 0. That makes 255 live buckets plus one
   // marker, 256 used.
   SetKey(QSVGA3d_AddContext(300), 300);
   QSVGA3d_NoteContextDefined();
   EXPECT_EQ(QSVGA3d_GetState()->contexts.usedBuckets, 256u);
   EXPECT_TRUE(QSVGA3d_IsMaintenanceRequested());
   EXPECT_TRUE(TakeMaintenanceAction());

   QSVGA3dContext *kept = QSVGA3d_LookupContext(300);
   ReplayFifo_RehashCaches();
   EXPECT_FALSE(QSVGA3d_IsMaintenanceRequested());
   EXPECT_EQ(QSVGA3d_GetState()->contexts.usedBuckets, 255u);
   // The pass may move buckets but not records: pointers taken before it stay valid.
   EXPECT_EQ(QSVGA3d_LookupContext(300), kept);
   EXPECT_EQ(QSVGA3d_LookupContext(0), nullptr);
}

TEST_F(IdTablesTest, DefinedShadersAskForMaintenanceNearTheUsedLimit)
{
   UseLegacy3D();
   uint32 shid = 0;
   // All these shaders are live, so 49,149 used buckets are the largest count that does not yet
   // ask for the pass.
   for (; shid < 49149; shid++) {
      uint32 key = SVGA3dShaderHT_MakeKey(shid, 1, 0);
      QSVGA3d_AddShader(key)->key = key;
   }
   QSVGA3d_NoteShaderDefined();
   EXPECT_FALSE(TakeMaintenanceAction());

   /* The 49,150th used bucket is a deleted one. */
   uint32 last = SVGA3dShaderHT_MakeKey(shid, 2, 1);
   QSVGA3d_AddShader(last)->key = last;
   QSVGA3d_RemoveShader(last);
   QSVGA3d_NoteShaderDefined();
   EXPECT_EQ(QSVGA3d_GetState()->shaders.usedBuckets, 49150u);
   EXPECT_TRUE(TakeMaintenanceAction());

   QSVGA3dShader *first = QSVGA3d_LookupShader(0, 1, 0);
   // The replay role's own check is the entry point here; the drop from 49,150 to 49,149 shows
   // that it runs the pass when one is requested.
   QELRoleReplay_CheckCaches();
   EXPECT_EQ(QSVGA3d_GetState()->shaders.usedBuckets, 49149u);
   EXPECT_EQ(QSVGA3d_LookupShader(0, 1, 0), first);
}

TEST_F(IdTablesTest, ShaderBytecodeNearItsLimitAsksForMaintenance)
{
   UseLegacy3D();
   // 7,864,320 bytes leave exactly 524,288 below the limit of 8,388,608, which is still enough.
   // The 4 bytes added next cross that line and raise the request.
   QSVGA3d_AccountShader(1, 8388608 - 524288);
   QSVGA3d_NoteShaderDefined();
   EXPECT_FALSE(TakeMaintenanceAction());
   QSVGA3d_AccountShader(2, 4);
   QSVGA3d_NoteShaderDefined();
   EXPECT_TRUE(TakeMaintenanceAction());
   EXPECT_EQ(QSVGA3d_GetState()->shadersPerType[1], 1u);
   EXPECT_EQ(QSVGA3d_GetState()->shadersPerType[2], 1u);
   // A negative size takes a shader off the books, so it must repeat the type and byte count of
   // the earlier call.
   QSVGA3d_AccountShader(1, -(8388608 - 524288));
   QSVGA3d_AccountShader(2, -4);
   EXPECT_EQ(QSVGA3d_GetState()->shaderBytes, 0);
   ReplayFifo_RehashCaches();
}

TEST_F(IdTablesDeathTest, ShaderBytecodeStaysWithinItsBounds)
{
   UseLegacy3D();
   EXPECT_DEATH(QSVGA3d_AccountShader(1, -4), "VERIFY .*qsvga3d.cpp");
   EXPECT_DEATH(QSVGA3d_AccountShader(3, 4), "VERIFY .*qsvga3d.cpp");
   // Reaching the limit exactly is allowed; the next 4 bytes are refused.
   QSVGA3d_AccountShader(1, 8388608);
   EXPECT_DEATH(QSVGA3d_AccountShader(2, 4), "VERIFY .*qsvga3d.cpp");
   QSVGA3d_AccountShader(1, -8388608);
}

/*
 * Surfaces churned through the table leave deleted markers until fewer
 * than 131,072 buckets are free; the pass brings the used buckets back to
 * the live surfaces and keeps every record where it was.
 */
TEST_F(IdTablesTest, SurfaceChurnAsksForMaintenanceAndThePassRemovesTheMarkers)
{
   std::vector<QSVGASurface *> kept;
   for (uint32 sid = 0; sid < 8; sid++) {
      QSVGASurface *s = QSVGA3d_AddSurface(1000000 + sid);
      s->sid = 1000000 + sid;
      kept.push_back(s);
   }
   uint32 sid = 0;
   // The loop watches usedBuckets instead of counting rounds, because the threshold concerns used
   // buckets, the eight live surfaces included.
   for (; QSVGA3d_GetState()->surfaces.usedBuckets < 131072; sid++) {
      QSVGA3d_AddSurface(sid)->sid = sid;
      QSVGA3d_RemoveSurface(sid);
   }
   QSVGA3d_NoteSurfaceChange();
   EXPECT_FALSE(TakeMaintenanceAction()) << "exactly half the buckets free is enough";

   // One more marker leaves 131,071 free buckets, one fewer than half.
   QSVGA3d_AddSurface(sid)->sid = sid;
   QSVGA3d_RemoveSurface(sid);
   QSVGA3d_NoteSurfaceChange();
   EXPECT_TRUE(TakeMaintenanceAction());

   ReplayFifo_RehashCaches();
   EXPECT_EQ(QSVGA3d_GetState()->surfaces.usedBuckets, 8u);
   for (uint32 i = 0; i < 8; i++) {
      EXPECT_EQ(SVGA3dSurfaceHT_Lookup(1000000 + i), kept[i]);
   }
   EXPECT_EQ(SVGA3dSurfaceHT_Lookup(0), nullptr);
}

#if ASSERT_ENABLED
TEST_F(IdTablesDeathTest, ThePassRunsOnlyOnRequest)
{
   // No Note call has raised a request here. Code that calls the pass directly must make sure that
   // one is pending.
   EXPECT_DEATH(ReplayFifo_RehashCaches(), "ASSERT .*replayRehash.cpp");
}

TEST_F(IdTablesDeathTest, ExitWithALegacyShaderLeftIsAnInternalError)
{
   UseLegacy3D();
   QSVGA3d_AccountShader(1, 64);
   EXPECT_DEATH(QSVGA3d_Exit(), "ASSERT .*qsvga3d.cpp");
   // The death happened in the child, so the parent still has the 64 bytes booked and must release
   // them before its own exit.
   QSVGA3d_AccountShader(1, -64);
}

TEST_F(IdTablesDeathTest, ALookupWithoutGLLockIsAnInternalError)
{
   // The test body starts with the GL lock held, as the lookups of the other tests need it. It is
   // taken again afterwards to leave the state as it was found.
   QELGL_Unlock();
   EXPECT_DEATH(SVGA3dSurfaceHT_Lookup(1), "ASSERT .*qsvga3d.cpp");
   QELGL_Lock();
}
#endif

}  // namespace
