/*
 * The sub-resource dirty cache: uniform states, per-image records inline
 * and in arrays, the collapse mode, the queries over records, the limits,
 * the cleanup and its run by the maintenance pass, and the internal checks.
 */
#include "tests/svgadevice/deviceTestEnv.h"

#include "base/util.h"
#include "public/qelMemMgr.h"
#include "role/svga/svgaSDirtyCache.h"
#include "public/svga3d_commands.h"
#include "public/qelRenderOps.h"

#include <vector>

namespace {

// Drives the sub-resource dirty cache through surfaces placed in the surface table and checks
// where their image states end up. A surface's dirtySlot is either a uniform state shared by its
// images or, from SVGASDIRTYCACHE_FIRST_RECORD on, the number of a record holding a state per
// image. Surface makes the surfaces and remembers them, the tests change images and query the
// results, and TearDown frees what is left and checks that no record or byte is still held. The
// mode and the records are shared between tests, so TearDown has to put them back.
class DirtyCacheTest : public DeviceModelTest {
protected:
   void TearDown() override
   {
      // Records go first, while the surfaces they belong to are still in the table; the base
      // TearDown empties it. Freeing also works on a surface that has only a uniform state.
      for (QSVGASurface *s : surfaces_) {
         SVGASDirtyCache_FreeRecord(s);
      }
      SVGASDirtyCache_SetMode(SVGASDIRTYCACHE_MODE_NONE);
      // An empty cache counts as FIRST_RECORD and not 0, because the reserved slots are part of
      // the number in use.
      EXPECT_EQ(SVGASDirtyCache_RecordsInUse(), SVGASDIRTYCACHE_FIRST_RECORD);
      EXPECT_EQ(SVGASDirtyCache_AllocatedBytes(), 0u);
      DeviceModelTest::TearDown();
   }

   /* A surface in the surface table, clean, loaded unless said otherwise. */
   QSVGASurface *Surface(uint32 mips, uint32 slices, bool loaded = true)
   {
      uint32 sid = nextSid_++;
      QSVGASurface *s = QSVGA3d_AddSurface(sid);
      // Sets dirtySlot to 0, which is QSVGA_IMAGE_CLEAN, but also wipes the sid that serves as the
      // table's key, so sid is written again next.
      memset(s, 0, sizeof *s);
      s->sid = sid;
      s->renderId = loaded ? sid + 100 : QELRENDEROPS_INVALID_ID;
      s->numMipLevels = (uint8)mips;
      s->arraySize = (uint16)slices;
      surfaces_.push_back(s);
      return s;
   }

   // Lists the states slice by slice, so an image sits at slice * numMipLevels + mip. The surface
   // needs a record: reading an image of a uniform surface ends the process.
   static std::vector<uint32> States(const QSVGASurface *s)
   {
      std::vector<uint32> out;
      for (uint32 slice = 0; slice < s->arraySize; slice++) {
         for (uint32 mip = 0; mip < s->numMipLevels; mip++) {
            out.push_back(SVGASDirtyCache_GetImageState(s, slice, mip));
         }
      }
      return out;
   }

   std::vector<QSVGASurface *> surfaces_;
   uint32 nextSid_ = 1;
};
using DirtyCacheDeathTest = DirtyCacheTest;

TEST_F(DirtyCacheTest, SingleImageSurfacesStayUniform)
{
   /* The ClearTypeBlend destination: one image, marked invalidated. */
   QSVGASurface *s = Surface(1, 1);
   SVGASDirtyCache_SetImageState(s, 0, 0, QSVGA_IMAGE_INVALIDATED);
   EXPECT_EQ(s->dirtySlot, QSVGA_IMAGE_INVALIDATED);
   EXPECT_EQ(SVGASDirtyCache_RecordsInUse(), SVGASDIRTYCACHE_FIRST_RECORD);
   EXPECT_TRUE(SVGASDirtyCache_IsFully(s, QSVGA_IMAGE_INVALIDATED));
   EXPECT_TRUE(SVGASDirtyCache_HasAny(s, QSVGA_IMAGE_INVALIDATED));
   EXPECT_FALSE(SVGASDirtyCache_HasAny(s, QSVGA_IMAGE_RENDERED));
   EXPECT_TRUE(SVGASDirtyCache_IsFullyCleanOrInvalidated(s));
   EXPECT_FALSE(SVGASDirtyCache_IsFullyClean(s));

   /* The state it already has changes nothing. */
   SVGASDirtyCache_SetImageState(s, 0, 0, QSVGA_IMAGE_INVALIDATED);
   EXPECT_EQ(s->dirtySlot, QSVGA_IMAGE_INVALIDATED);

   /* An unload makes it clean again. */
   SVGASDirtyCache_FreeRecord(s);
   EXPECT_TRUE(SVGASDirtyCache_IsFullyClean(s));

   QSVGASurface *m = Surface(4, 3);
   SVGASDirtyCache_SetImageState(m, 2, 3, QSVGA_IMAGE_CLEAN);
   EXPECT_EQ(m->dirtySlot, QSVGA_IMAGE_CLEAN) << "no record for a state every image has";
}

TEST_F(DirtyCacheTest, AnImageThatDiffersTakesAnInlineRecord)
{
   QSVGASurface *s = Surface(3, 2);
   SVGASDirtyCache_SetFully(s, QSVGA_IMAGE_RENDERED);
   SVGASDirtyCache_SetImageState(s, 1, 2, QSVGA_IMAGE_CLEAN);

   ASSERT_GE(s->dirtySlot, SVGASDIRTYCACHE_FIRST_RECORD);
   const SVGASDirtyCacheRecord *r = SVGASDirtyCache_GetRecord(s->dirtySlot);
   EXPECT_EQ(r->kind, SVGASDIRTYCACHE_KIND_INLINE);
   uint32 recordSid = r->sid; /* a packed field: copied, never bound to a reference */
   EXPECT_EQ(recordSid, s->sid);
   EXPECT_EQ(SVGASDirtyCache_RecordsInUse(), SVGASDIRTYCACHE_FIRST_RECORD + 1);
   EXPECT_EQ(SVGASDirtyCache_AllocatedBytes(), 0u);
   // Slice 1, mip 2 of 3 is entry 1 * 3 + 2 = 5, the last; the other five keep the rendered state
   // that was uniform before.
   EXPECT_EQ(States(s), (std::vector<uint32>{ 1, 1, 1, 1, 1, 0 }));

   struct Row {
      uint32 state;
      bool fully, any;
   } rows[] = { { 0, false, true }, { 1, false, true }, { 2, false, false }, { 3, false, false } };
   for (const Row &row : rows) {
      EXPECT_EQ(SVGASDirtyCache_IsFully(s, row.state), row.fully) << row.state;
      EXPECT_EQ(SVGASDirtyCache_HasAny(s, row.state), row.any) << row.state;
   }
   EXPECT_FALSE(SVGASDirtyCache_IsFullyCleanOrInvalidated(s));
   EXPECT_FALSE(SVGASDirtyCache_IsFullyClean(s));

   /* Every image clean again: the record stays until released, and reads clean. */
   for (uint32 slice = 0; slice < 2; slice++) {
      for (uint32 mip = 0; mip < 3; mip++) {
         SVGASDirtyCache_SetImageState(s, slice, mip, QSVGA_IMAGE_CLEAN);
      }
   }
   EXPECT_GE(s->dirtySlot, SVGASDIRTYCACHE_FIRST_RECORD);
   EXPECT_TRUE(SVGASDirtyCache_IsFullyClean(s));
   EXPECT_TRUE(SVGASDirtyCache_IsFully(s, QSVGA_IMAGE_CLEAN));

   // Saved because FreeRecord overwrites dirtySlot with the clean state, and the freed record is
   // inspected afterwards.
   uint32 slot = s->dirtySlot;
   SVGASDirtyCache_FreeRecord(s);
   EXPECT_EQ(s->dirtySlot, QSVGA_IMAGE_CLEAN);
   uint32 freedSid = SVGASDirtyCache_GetRecord(slot)->sid;
   EXPECT_EQ(freedSid, SVGA3D_INVALID_ID);
   EXPECT_EQ(SVGASDirtyCache_GetRecord(slot)->kind, SVGASDIRTYCACHE_KIND_FREE);
   EXPECT_EQ(SVGASDirtyCache_RecordsInUse(), SVGASDIRTYCACHE_FIRST_RECORD);

   /* The freed slot is the first one handed out again. */
   QSVGASurface *t = Surface(2, 1);
   SVGASDirtyCache_SetImageState(t, 0, 1, QSVGA_IMAGE_INVALIDATED);
   EXPECT_EQ(t->dirtySlot, slot);
}

TEST_F(DirtyCacheTest, SurfacesOfThreeSlicesOrMoreKeepTheirWordsInAnArray)
{
   uint64 poolBefore = QELMemMgr_GetPoolActiveSize(QELMMPool_SVGASDirtyCache);
   QSVGASurface *cube = Surface(2, 6, false);
   SVGASDirtyCache_SetFully(cube, QSVGA_IMAGE_INVALIDATED);
   SVGASDirtyCache_SetImageState(cube, 5, 1, QSVGA_IMAGE_CLEAN);
   EXPECT_EQ(SVGASDirtyCache_GetRecord(cube->dirtySlot)->kind, SVGASDIRTYCACHE_KIND_ARRAY);
   // Six slices with one 4-byte word each.
   EXPECT_EQ(SVGASDirtyCache_AllocatedBytes(), 24u);
   EXPECT_GT(QELMemMgr_GetPoolActiveSize(QELMMPool_SVGASDirtyCache), poolBefore);
   std::vector<uint32> want(12, QSVGA_IMAGE_INVALIDATED);
   want[11] = QSVGA_IMAGE_CLEAN;
   EXPECT_EQ(States(cube), want);
   EXPECT_TRUE(SVGASDirtyCache_IsFullyCleanOrInvalidated(cube));

   SVGASDirtyCache_FreeRecord(cube);
   EXPECT_EQ(SVGASDirtyCache_AllocatedBytes(), 0u);
   EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_SVGASDirtyCache), poolBefore);
}

TEST_F(DirtyCacheTest, TheReservedUniformValueFillsARecordAsClean)
{
   QSVGASurface *s = Surface(2, 2, false);
   SVGASDirtyCache_SetFully(s, SVGASDIRTYCACHE_UNIFORM_RESERVED);
   EXPECT_FALSE(SVGASDirtyCache_IsFullyClean(s));
   // The reserved value describes a surface, not an image, so the new record starts as clean and
   // only slice 0, mip 1 becomes invalidated.
   SVGASDirtyCache_SetImageState(s, 0, 1, QSVGA_IMAGE_INVALIDATED);
   EXPECT_EQ(States(s), (std::vector<uint32>{ 0, 2, 0, 0 }));
}

TEST_F(DirtyCacheTest, CollapseModeMakesARenderedImageRenderTheWholeSurface)
{
   SVGASDirtyCache_SetMode(SVGASDIRTYCACHE_MODE_COLLAPSE);
   QSVGASurface *s = Surface(4, 4);
   // One rendered image marks all sixteen as rendered, so the surface stays uniform and takes no
   // record.
   SVGASDirtyCache_SetImageState(s, 2, 1, QSVGA_IMAGE_RENDERED);
   EXPECT_EQ(s->dirtySlot, QSVGA_IMAGE_RENDERED);
   EXPECT_TRUE(SVGASDirtyCache_IsFully(s, QSVGA_IMAGE_RENDERED));
   /* Invalidating one image still takes a record. */
   SVGASDirtyCache_SetImageState(s, 0, 0, QSVGA_IMAGE_INVALIDATED);
   EXPECT_GE(s->dirtySlot, SVGASDIRTYCACHE_FIRST_RECORD);
   EXPECT_EQ(SVGASDirtyCache_GetImageState(s, 0, 0), QSVGA_IMAGE_INVALIDATED);
   EXPECT_EQ(SVGASDirtyCache_GetImageState(s, 3, 3), QSVGA_IMAGE_RENDERED);
}

TEST_F(DirtyCacheTest, CleanupCollapsesUniformRecordsAndKeepsMixedOnes)
{
   // In mode 1 the cleanup keeps mixed records; in the mode TearDown restores it releases them
   // too, as the next test shows.
   SVGASDirtyCache_SetMode(1);
   QSVGASurface *clean = Surface(2, 2);
   QSVGASurface *invalid = Surface(2, 4);
   QSVGASurface *renamed = Surface(3, 1);
   QSVGASurface *mixed = Surface(2, 2);

   // Writing a state and taking it back leaves a record whose images are all equal, since a write
   // does not collapse it. The cleanup is what turns it into a uniform state.
   SVGASDirtyCache_SetImageState(clean, 1, 1, QSVGA_IMAGE_RENDERED);
   SVGASDirtyCache_SetImageState(clean, 1, 1, QSVGA_IMAGE_CLEAN);
   SVGASDirtyCache_SetFully(invalid, QSVGA_IMAGE_INVALIDATED);
   SVGASDirtyCache_SetImageState(invalid, 3, 0, QSVGA_IMAGE_CLEAN);
   SVGASDirtyCache_SetImageState(invalid, 3, 0, QSVGA_IMAGE_INVALIDATED);
   for (uint32 mip = 0; mip < 3; mip++) {
      SVGASDirtyCache_SetImageState(renamed, 0, mip, QSVGA_IMAGE_RENAMED);
   }
   SVGASDirtyCache_SetImageState(mixed, 0, 0, QSVGA_IMAGE_RENDERED);
   ASSERT_EQ(SVGASDirtyCache_RecordsInUse(), SVGASDIRTYCACHE_FIRST_RECORD + 4);

   SVGASDirtyCache_Cleanup();
   EXPECT_EQ(clean->dirtySlot, QSVGA_IMAGE_CLEAN);
   EXPECT_EQ(invalid->dirtySlot, QSVGA_IMAGE_INVALIDATED);
   EXPECT_EQ(renamed->dirtySlot, QSVGA_IMAGE_RENAMED);
   EXPECT_GE(mixed->dirtySlot, SVGASDIRTYCACHE_FIRST_RECORD);
   EXPECT_EQ(SVGASDirtyCache_RecordsInUse(), SVGASDIRTYCACHE_FIRST_RECORD + 1);
   // invalid has four slices and held the one array, 16 bytes; mixed fits inline, so nothing
   // remains.
   EXPECT_EQ(SVGASDirtyCache_AllocatedBytes(), 0u);
}

TEST_F(DirtyCacheTest, CleanupWithoutTrackingReleasesEveryRecord)
{
   QSVGASurface *a = Surface(2, 2);
   QSVGASurface *b = Surface(1, 5);
   SVGASDirtyCache_SetImageState(a, 0, 1, QSVGA_IMAGE_RENDERED);
   SVGASDirtyCache_SetImageState(b, 4, 0, QSVGA_IMAGE_RENAMED);
   SVGASDirtyCache_Cleanup();
   // Without tracking, the rendered and renamed states are thrown away and both surfaces read as
   // clean.
   EXPECT_EQ(a->dirtySlot, QSVGA_IMAGE_CLEAN);
   EXPECT_EQ(b->dirtySlot, QSVGA_IMAGE_CLEAN);
   EXPECT_EQ(SVGASDirtyCache_RecordsInUse(), SVGASDIRTYCACHE_FIRST_RECORD);
}

/*
 * Too full from 16,374 records in use (five of them reserved) or from
 * 311,296 bytes of slice arrays; the maintenance pass then runs the cleanup.
 */
TEST_F(DirtyCacheTest, TooFullAtItsLimitsAndThePassCleansUp)
{
   EXPECT_FALSE(SVGASDirtyCache_TooFull());
   // Surfaces of two slices keep their states inline, so this approaches the record limit without
   // adding array bytes. Five slots are reserved, so 16,368 surfaces bring the count to 16,373,
   // one below it.
   while (SVGASDirtyCache_RecordsInUse() < 16373) {
      QSVGASurface *s = Surface(1, 2);
      SVGASDirtyCache_SetImageState(s, 1, 0, QSVGA_IMAGE_RENDERED);
   }
   EXPECT_FALSE(SVGASDirtyCache_TooFull());
   // Taking the action also clears it, so the later checks see only requests made after this
   // point.
   EXPECT_FALSE(TakeMaintenanceAction());
   SVGASDirtyCache_SetImageState(Surface(1, 2), 0, 0, QSVGA_IMAGE_RENDERED);
   EXPECT_EQ(SVGASDirtyCache_RecordsInUse(), 16374u);
   EXPECT_TRUE(SVGASDirtyCache_TooFull());
   EXPECT_TRUE(TakeMaintenanceAction());
   // Tracking is off, so the pass frees the rendered records as well, and the byte limit below is
   // approached from an empty cache.
   ReplayFifo_RehashCaches();
   EXPECT_EQ(SVGASDirtyCache_RecordsInUse(), SVGASDIRTYCACHE_FIRST_RECORD);
   EXPECT_FALSE(SVGASDirtyCache_TooFull());

   // 37 arrays of 2,048 four-byte words are 303,104 bytes; one of 2,047 adds 8,188 and stops 4
   // bytes below the limit of 311,296. Replacing that last array with a full one lands exactly on
   // it.
   for (uint32 i = 0; i < 37; i++) {
      SVGASDirtyCache_SetImageState(Surface(1, 2048), 7, 0, QSVGA_IMAGE_RENDERED);
   }
   SVGASDirtyCache_SetImageState(Surface(1, 2047), 7, 0, QSVGA_IMAGE_RENDERED);
   EXPECT_EQ(SVGASDirtyCache_AllocatedBytes(), 311292u);
   EXPECT_FALSE(SVGASDirtyCache_TooFull());
   EXPECT_FALSE(TakeMaintenanceAction());
   SVGASDirtyCache_FreeRecord(surfaces_.back());
   SVGASDirtyCache_SetImageState(Surface(1, 2048), 7, 0, QSVGA_IMAGE_RENDERED);
   EXPECT_EQ(SVGASDirtyCache_AllocatedBytes(), 311296u);
   EXPECT_TRUE(SVGASDirtyCache_TooFull());
   EXPECT_TRUE(TakeMaintenanceAction());
}

TEST_F(DirtyCacheDeathTest, ImagesOutsideTheSurfaceAreRefused)
{
   QSVGASurface *s = Surface(2, 3);
   QSVGASurface *deep = Surface(20, 2);
   // Each death test runs its call in a child process, so s and deep stay clean here. With 3
   // slices and 2 mips, slice 3 and mip 2 are the first ones outside.
   EXPECT_DEATH(SVGASDirtyCache_SetImageState(s, 3, 0, 1), "VERIFY .*svgaSDirtyCache.cpp");
   EXPECT_DEATH(SVGASDirtyCache_SetImageState(s, 0, 2, 1), "VERIFY .*svgaSDirtyCache.cpp");
   EXPECT_DEATH(SVGASDirtyCache_SetImageState(s, 0, 0, 4), "VERIFY .*svgaSDirtyCache.cpp");
   // Mip 16 exists on this surface of 20 mips but has no place in a record: four states take 2
   // bits, and a 32-bit word per slice holds 16 of them.
   EXPECT_DEATH(SVGASDirtyCache_SetImageState(deep, 0, 16, 1), "VERIFY .*svgaSDirtyCache.cpp");
   EXPECT_DEATH(SVGASDirtyCache_SetFully(s, 5), "VERIFY .*svgaSDirtyCache.cpp");
   // Gives s a record, so the next call fails because of its mip and not because the surface is
   // uniform.
   SVGASDirtyCache_SetImageState(s, 1, 1, QSVGA_IMAGE_RENDERED);
   EXPECT_DEATH(SVGASDirtyCache_GetImageState(s, 0, 2), "VERIFY .*svgaSDirtyCache.cpp");
   /* A uniform dirtySlot has no image state to read. */
   EXPECT_DEATH(SVGASDirtyCache_GetImageState(deep, 0, 0), "VERIFY .*svgaSDirtyCache.cpp");
   SVGASDirtyCache_SetMode(SVGASDIRTYCACHE_MODE_COLLAPSE);
   EXPECT_DEATH(SVGASDirtyCache_SetImageState(deep, 0, 0, QSVGA_IMAGE_RENAMED),
                "VERIFY .*svgaSDirtyCache.cpp");
}

TEST_F(DirtyCacheDeathTest, RecordBitsStayInsideTheRecordsSlices)
{
   /* An array record has one word per slice of its surface: six here. */
   QSVGASurface *cube = Surface(2, 6, false);
   SVGASDirtyCache_SetImageState(cube, 0, 1, QSVGA_IMAGE_INVALIDATED);
   ASSERT_EQ(SVGASDirtyCache_GetRecord(cube->dirtySlot)->kind, SVGASDIRTYCACHE_KIND_ARRAY);
   // The last slice is accepted; 6 is the first past the array, where a write would land outside
   // its 24 bytes.
   SVGASDirtyCache_SetRecordBits(cube->dirtySlot, 5, 0, QSVGA_IMAGE_RENDERED);
   EXPECT_EQ(SVGASDirtyCache_GetImageState(cube, 5, 0), (uint32)QSVGA_IMAGE_RENDERED);
   for (uint32 slice : { 6u, 7u, 2047u }) {
      EXPECT_DEATH(SVGASDirtyCache_SetRecordBits(cube->dirtySlot, slice, 0, QSVGA_IMAGE_RENDERED),
                   "VERIFY .*svgaSDirtyCache.cpp")
         << slice;
   }
   /* An inline record holds two slices. */
   QSVGASurface *pair = Surface(2, 2, false);
   SVGASDirtyCache_SetImageState(pair, 1, 1, QSVGA_IMAGE_INVALIDATED);
   EXPECT_DEATH(SVGASDirtyCache_SetRecordBits(pair->dirtySlot, 2, 0, QSVGA_IMAGE_RENDERED),
                "VERIFY .*svgaSDirtyCache.cpp");
   SVGASDirtyCache_FreeRecord(cube);
   SVGASDirtyCache_FreeRecord(pair);
}

#if ASSERT_ENABLED
TEST_F(DirtyCacheDeathTest, VerifyCatchesInconsistentStates)
{
   QSVGASurface *loaded = Surface(1, 1);
   loaded->dirtySlot = SVGASDIRTYCACHE_UNIFORM_RESERVED;
   EXPECT_DEATH(SVGASDirtyCache_Verify(loaded), "ASSERT .*svgaSDirtyCache.cpp");
   loaded->dirtySlot = QSVGA_IMAGE_CLEAN;

   QSVGASurface *unloaded = Surface(2, 1, false);
   SVGASDirtyCache_SetImageState(unloaded, 0, 1, QSVGA_IMAGE_INVALIDATED);
   SVGASDirtyCache_Verify(unloaded);
   unloaded->renderId = 7;
   // renderId is set for the write and then removed, which leaves a rendered image on a surface
   // with nothing loaded, the contradiction Verify must catch.
   SVGASDirtyCache_SetImageState(unloaded, 0, 0, QSVGA_IMAGE_RENDERED);
   unloaded->renderId = QELRENDEROPS_INVALID_ID;
   EXPECT_DEATH(SVGASDirtyCache_Verify(unloaded), "ASSERT .*svgaSDirtyCache.cpp");
   unloaded->renderId = 7;
}
#endif

}  // namespace
