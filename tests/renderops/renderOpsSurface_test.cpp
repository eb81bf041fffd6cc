/*
 * Render-side surfaces: definition checks, ids, kinds, image sizes, maps,
 * transfers and render-context ids.
 */
#include "base/preference.h"
#include "public/qelConfig.h"
#include "renderers/qelRenderOpsState.h"
#include "public/qelRenderOps.h"
#include "tests/fakes/fakeRenderOps.h"
#include "tests/renderops/renderOpsTestEnv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32 kX8R8G8B8 = 1;
constexpr uint32 kA8R8G8B8 = 2;
constexpr uint32 kR5G6B5 = 3;
constexpr uint32 kDXT1 = 15;
constexpr uint32 kBuffer = 37;
constexpr uint32 kUYVY = 42;
constexpr uint32 kYUY2 = 43;
constexpr uint32 kNV12 = 44;
constexpr uint32 kP8 = 97;
constexpr uint32 kYV12 = 121;
constexpr uint32 kZ_D24S8 = 9;

constexpr uint32 R = QELRENDEROPS_MAP_READ;
constexpr uint32 W = QELRENDEROPS_MAP_WRITE;
constexpr uint32 U = QELRENDEROPS_MAP_UNSYNCHRONIZED;
constexpr uint32 D = QELRENDEROPS_MAP_DISCARD;

// Runs each test on the fake renderer, which records the calls it gets. Define and Destroy keep
// the list of live surfaces, so a test may leave surfaces behind for TearDown.
class RenderOpsSurfaceTest : public RenderOpsTestEnv {
protected:
   void SetUp() override
   {
      RenderOpsTestEnv::SetUp();
      // Set before the power-on. 0x801 has bits 0 and 11 on.
      FakeRenderOps_State().capBits = 0x801;  /* several maps, caller memory */
      FakeRenderOps_PowerOnWith(&FakeRenderOps_Table);
   }

   void TearDown() override
   {
      // Surfaces must go while the table is still powered on. A surface that a test destroyed
      // itself must be off this list by now, because destroying an id twice stops the process.
      for (uint32 sid : live) {
         QELRenderOps_DestroySurface(QELRenderOps_GetTable(), sid);
      }
      FakeRenderOps_PowerOff(&FakeRenderOps_Table);
      RenderOpsTestEnv::TearDown();
   }

   // Defines through the public entry and notes the id. Called inside EXPECT_DEATH it runs in a
   // child process, so the list of the test itself does not change.
   uint32 Define(const QELRenderOpsSurfaceDesc &d)
   {
      uint32 sid = QELRenderOps_DefineSurface(QELRenderOps_GetTable(), &d);
      live.push_back(sid);
      return sid;
   }

   // Takes the id off the list as well, or TearDown would destroy it a second time. Ids are
   // reused, but an id is on the list only once at a time.
   void Destroy(uint32 sid)
   {
      QELRenderOps_DestroySurface(QELRenderOps_GetTable(), sid);
      std::erase(live, sid);
   }

   uint32 Define2D(uint32 format, uint32 w, uint32 h,
                   uint32 kind = QELRenderOpsSurface_Replay)
   {
      return Define(FakeRenderOps_Surface2D(format, w, h, kind));
   }

   // Works on its own copy of the description, so a call can be nested straight into Define.
   static QELRenderOpsSurfaceDesc WithMips(QELRenderOpsSurfaceDesc d, uint32 mips)
   {
      d.numMipLevels = mips;
      return d;
   }

   std::vector<uint32> live;
};

/* ---- Definition ------------------------------------------------------ */

TEST_F(RenderOpsSurfaceTest, DefinitionCopiesTheDescriptionAndCallsTheRenderer)
{
   QELRenderOpsSurfaceDesc d = FakeRenderOps_Surface2D(kA8R8G8B8, 64, 32,
                                                       QELRenderOpsSurface_Shim);
   d.bindFlags = QELRENDEROPS_BIND_RENDER_TARGET;
   // A value the caller has no business setting: it must not reach the table entry.
   d.rendererWord = 0x1234;
   uint32 sid = Define(d);

   ASSERT_EQ(FakeRenderOps_State().definedSids, std::vector<uint32>{ sid });
   QELRenderOpsSurfaceDesc *entry = QELRenderOps_GetSurface(sid);
   ASSERT_NE(entry, nullptr);
   // The renderer is handed the table's own entry, not the caller's description, so what it stores
   // there stays with the surface.
   EXPECT_EQ(FakeRenderOps_State().definedEntries[0], entry);
   EXPECT_EQ(entry->rendererWord, 0u);
   // Cleared to match the entry. After that the two descriptions must agree byte for byte, which
   // catches any field that the definition fails to copy.
   d.rendererWord = 0;
   EXPECT_EQ(std::memcmp(entry, &d, sizeof d), 0);
   EXPECT_EQ(QELRenderOps_GetSurfaceFormat(sid), kA8R8G8B8);
   // The count per kind follows definition and destruction; the limits tested in KindLimits depend
   // on it.
   EXPECT_EQ(qelRenderOpsState.surfaceKindCount[QELRenderOpsSurface_Shim], 1u);

   Destroy(sid);
   EXPECT_EQ(FakeRenderOps_State().destroyedSids, std::vector<uint32>{ sid });
   EXPECT_EQ(qelRenderOpsState.surfaceKindCount[QELRenderOpsSurface_Shim], 0u);
}

// Ids start at 0 and count up. A freed id is handed out again before a new one: after 0 and 2 are
// freed, the next definitions get 0, then 2, and only then 3.
TEST_F(RenderOpsSurfaceTest, IdsAreReusedAfterDestroy)
{
   uint32 a = Define2D(kX8R8G8B8, 8, 8);
   uint32 b = Define2D(kX8R8G8B8, 8, 8);
   uint32 c = Define2D(kX8R8G8B8, 8, 8);
   EXPECT_EQ(a, 0u);
   EXPECT_EQ(b, 1u);
   EXPECT_EQ(c, 2u);

   Destroy(b);
   // Looking up a destroyed id gives null rather than the old entry.
   EXPECT_EQ(QELRenderOps_GetSurface(b), nullptr);
   EXPECT_EQ(Define2D(kX8R8G8B8, 4, 4), b);
   Destroy(a);
   Destroy(c);
   EXPECT_EQ(Define2D(kX8R8G8B8, 4, 4), a);
   EXPECT_EQ(Define2D(kX8R8G8B8, 4, 4), c);
   EXPECT_EQ(Define2D(kX8R8G8B8, 4, 4), 3u);
}

TEST_F(RenderOpsSurfaceTest, GetSurfaceOfUnknownIdsIsNull)
{
   uint32 sid = Define2D(kX8R8G8B8, 8, 8);
   EXPECT_NE(QELRenderOps_GetSurface(sid), nullptr);
   // The ids lie just past the defined one, at the last table slot, at the table's size, just
   // beyond it, and at the invalid id. Each must give null and not stop the process.
   for (uint32 id : { sid + 1, QELRENDEROPS_MAX_SURFACES - 1, QELRENDEROPS_MAX_SURFACES,
                      QELRENDEROPS_MAX_SURFACES + 1, QELRENDEROPS_INVALID_ID }) {
      EXPECT_EQ(QELRenderOps_GetSurface(id), nullptr) << id;
   }
}

TEST_F(RenderOpsSurfaceTest, EveryIdOfTheTableCanBeDefined)
{
   // As small as possible, since the whole table is filled with it.
   QELRenderOpsSurfaceDesc d = FakeRenderOps_Surface2D(kX8R8G8B8, 1, 1,
                                                       QELRenderOpsSurface_Replay);
   for (uint32 i = 0; i < QELRENDEROPS_MAX_SURFACES; i++) {
      // Calls the definition directly and so stays off the fixture's list. With nothing defined
      // before, the ids must come out in counting order.
      ASSERT_EQ(QELRenderOps_DefineSurface(QELRenderOps_GetTable(), &d), i);
   }
   EXPECT_NE(QELRenderOps_GetSurface(QELRENDEROPS_MAX_SURFACES - 1), nullptr);
   /* The table is full: one more is the id-allocation stop of every build. */
   EXPECT_DEATH(QELRenderOps_DefineSurface(QELRenderOps_GetTable(), &d), "VERIFY ");
   // TearDown does not know these surfaces, so they have to be destroyed here.
   for (uint32 i = 0; i < QELRENDEROPS_MAX_SURFACES; i++) {
      QELRenderOps_DestroySurface(QELRenderOps_GetTable(), i);
   }
}

TEST_F(RenderOpsSurfaceTest, ShapeRulesOfDefinition)
{
   // Each row is a shape and whether it may be defined. A cube needs depth 1, a 2D surface depth
   // 1, a 1D surface height 1, and the buffer format and the buffer type are accepted only
   // together.
   struct Case {
      const char *name;
      uint32 format, type, width, height, depth, arraySize, mips;
      // Rows with automatic mips need the full chain down to 1x1x1. 256x64 has 9 levels (256, 128,
      // ... 1), so 8 is refused; a 4x4x16 volume has 5, its depth being the longest side.
      uint16 misc;
      bool ok;
   } cases[] = {
      { "cube 6 faces", kA8R8G8B8, QELRENDEROPS_TYPE_CUBE, 8, 8, 1, 6, 1, 0, true },
      { "cube depth 2", kA8R8G8B8, QELRENDEROPS_TYPE_CUBE, 8, 8, 2, 6, 1, 0, false },
      { "volume depth 4", kA8R8G8B8, QELRENDEROPS_TYPE_VOLUME, 8, 8, 4, 1, 1, 0, true },
      { "2D depth 2", kA8R8G8B8, QELRENDEROPS_TYPE_2D, 8, 8, 2, 1, 1, 0, false },
      { "1D", kA8R8G8B8, QELRENDEROPS_TYPE_1D, 8, 1, 1, 1, 1, 0, true },
      { "1D height 2", kA8R8G8B8, QELRENDEROPS_TYPE_1D, 8, 2, 1, 1, 1, 0, false },
      { "buffer", kBuffer, QELRENDEROPS_TYPE_BUFFER, 256, 1, 1, 1, 1, 0, true },
      { "buffer as 2D", kBuffer, QELRENDEROPS_TYPE_2D, 256, 1, 1, 1, 1, 0, false },
      { "texture as buffer", kA8R8G8B8, QELRENDEROPS_TYPE_BUFFER, 8, 1, 1, 1, 1, 0,
        false },
      { "type 6", kA8R8G8B8, 6, 8, 8, 1, 1, 1, 0, false },
      { "format 0", 0, QELRENDEROPS_TYPE_2D, 8, 8, 1, 1, 1, 0, false },
      { "format 154", 154, QELRENDEROPS_TYPE_2D, 8, 8, 1, 1, 1, 0, false },
      { "automatic mips, full chain", kA8R8G8B8, QELRENDEROPS_TYPE_2D, 256, 64, 1, 1, 9,
        QELRENDEROPS_MISC_GENERATE_MIPS, true },
      { "automatic mips, short chain", kA8R8G8B8, QELRENDEROPS_TYPE_2D, 256, 64, 1, 1, 8,
        QELRENDEROPS_MISC_GENERATE_MIPS, false },
      { "automatic mips, volume", kA8R8G8B8, QELRENDEROPS_TYPE_VOLUME, 4, 4, 16, 1, 5,
        QELRENDEROPS_MISC_GENERATE_MIPS, true },
   };
   for (const Case &c : cases) {
      // Starts from a valid 2D surface and overrides only the fields of the row, so the fields not
      // listed cannot be the reason for a stop.
      QELRenderOpsSurfaceDesc d = FakeRenderOps_Surface2D(c.format, c.width, c.height,
                                                          QELRenderOpsSurface_Replay);
      d.type = c.type;
      d.depth = c.depth;
      d.arraySize = c.arraySize;
      d.numMipLevels = c.mips;
      d.miscFlags = c.misc;
      if (c.ok) {
         // Destroyed at once, so that no row depends on surfaces left by another.
         Destroy(Define(d));
      } else {
         EXPECT_DEATH(QELRenderOps_DefineSurface(QELRenderOps_GetTable(), &d), "ASSERT ")
            << c.name;
      }
   }
}

TEST_F(RenderOpsSurfaceTest, KindLimits)
{
   // The limit is the number of surfaces of that kind that may exist at one time. For a limit of 0
   // the first definition already stops.
   struct Case {
      uint32 kind;
      uint32 limit;
   } cases[] = {
      { QELRenderOpsSurface_Hosted, 32 },      { QELRenderOpsSurface_SVGATemp, 1 },
      { QELRenderOpsSurface_VGAScreen, 3 },    { QELRenderOpsSurface_PciPlugin, 4 },
      { QELRenderOpsSurface_SVGAScreen, 11 },  { QELRenderOpsSurface_SWBScreenTemp, 16 },
      { QELRenderOpsSurface_SVGAAB, 63 },      { QELRenderOpsSurface_Devel, 0 },
      { QELRenderOpsSurface_VNCServer, 0 },
   };
   for (const Case &c : cases) {
      std::vector<uint32> sids;
      for (uint32 i = 0; i < c.limit; i++) {
         sids.push_back(Define2D(kX8R8G8B8, 4, 4, c.kind));
      }
      // Runs in a child process, so the refused definition leaves neither the counts nor the list
      // of this process changed.
      EXPECT_DEATH(Define2D(kX8R8G8B8, 4, 4, c.kind), "ASSERT ") << "kind " << c.kind;
      for (uint32 sid : sids) {
         Destroy(sid);
      }
      /* Freed places count again. */
      if (c.limit != 0) {
         // A place must be free again once its surface is destroyed; a count that only went up
         // would stop here.
         Destroy(Define2D(kX8R8G8B8, 4, 4, c.kind));
      }
   }
   // 17 is not a usable kind. Either message is accepted for it.
   QELRenderOpsSurfaceDesc d = FakeRenderOps_Surface2D(kX8R8G8B8, 4, 4, 17);
   EXPECT_DEATH(QELRenderOps_DefineSurface(QELRenderOps_GetTable(), &d), "NOT_REACHED|ASSERT");
}

TEST_F(RenderOpsSurfaceTest, GuestSurfacesOfTheSVGA3DKindNeedRemote3D)
{
   // The same definition passes under the settings the fixture starts with, so the stop below
   // comes from the changed preference.
   Destroy(Define2D(kX8R8G8B8, 4, 4, QELRenderOpsSurface_SVGA3D));
   // The preference is changed inside the death statement, so it holds only in the child process
   // and later tests keep their settings. It has to be set before QELConfig_InitFromPrefs, which
   // reads the preferences.
   EXPECT_DEATH(
      {
         Preference_SetFromString("qel.enableRemoteQEL3d=0", TRUE);
         QELConfig_InitFromPrefs(TRUE);
         Define2D(kX8R8G8B8, 4, 4, QELRenderOpsSurface_SVGA3D);
      },
      "ASSERT .*renderers/qelRenderOps.cpp");
}

TEST_F(RenderOpsSurfaceTest, SystemMemoryBacking)
{
   // Four rows of 64 pixels at 4 bytes each. Static, so it outlives any surface that points to it.
   static uint8 memory[64 * 4 * 4];
   QELRenderOpsSurfaceDesc d = FakeRenderOps_Surface2D(kA8R8G8B8, 64, 4,
                                                       QELRenderOpsSurface_Hosted);
   d.sysMem = reinterpret_cast<uintptr_t>(memory);
   d.sysMemPitch = 256;
   Destroy(Define(d));

   // One byte short of the 256 that a row needs. As the pitch bounds accesses to the caller's
   // memory, the stop is a VERIFY.
   d.sysMemPitch = 255;
   EXPECT_DEATH(QELRenderOps_DefineSurface(QELRenderOps_GetTable(), &d), "VERIFY ");
   // A pitch without memory contradicts itself but reaches no memory, and it stops with ASSERT.
   d.sysMem = 0;
   d.sysMemPitch = 256;
   EXPECT_DEATH(QELRenderOps_DefineSurface(QELRenderOps_GetTable(), &d), "ASSERT ");
}

TEST_F(RenderOpsSurfaceTest, DestroyingAnUnknownIdStops)
{
   uint32 sid = Define2D(kX8R8G8B8, 4, 4);
   // The first id was never defined, the second below was defined and destroyed. Both stop the
   // process, unlike GetSurface, which answers null.
   EXPECT_DEATH(QELRenderOps_DestroySurface(QELRenderOps_GetTable(), sid + 1), "VERIFY ");
   Destroy(sid);
   EXPECT_DEATH(QELRenderOps_DestroySurface(QELRenderOps_GetTable(), sid), "VERIFY ");
}

TEST_F(RenderOpsSurfaceTest, CallerSideChecks)
{
   // Covers rules on how fields go together: at least one sample; more than one only with the
   // multisample flag and a bind such as render target; not render target and depth at once; and
   // no binds or raw views on a staging surface.
   struct Case {
      const char *name;
      uint32 samples;
      uint16 bind, misc;
      uint32 usage;
      bool ok;
   } cases[] = {
      { "plain", 1, 0, 0, 0, true },
      { "no samples", 0, 0, 0, 0, false },
      { "4 samples without the flag", 4, QELRENDEROPS_BIND_RENDER_TARGET, 0, 0, false },
      { "4 samples render target", 4, QELRENDEROPS_BIND_RENDER_TARGET,
        QELRENDEROPS_MISC_MULTISAMPLE, 0, true },
      { "multisampled without a view bind", 4, QELRENDEROPS_BIND_VERTEX_BUFFER,
        QELRENDEROPS_MISC_MULTISAMPLE, 0, false },
      { "render target and depth", 1,
        QELRENDEROPS_BIND_RENDER_TARGET | QELRENDEROPS_BIND_DEPTH_STENCIL, 0, 0, false },
      { "staging", 1, 0, 0, QELRENDEROPS_USAGE_STAGING, true },
      { "staging structured", 1, 0, QELRENDEROPS_MISC_STRUCTURED_BUFFER,
        QELRENDEROPS_USAGE_STAGING, true },
      { "staging with bind", 1, QELRENDEROPS_BIND_SHADER_RESOURCE, 0,
        QELRENDEROPS_USAGE_STAGING, false },
      { "staging with raw views", 1, 0, QELRENDEROPS_MISC_RAW_VIEWS,
        QELRENDEROPS_USAGE_STAGING, false },
   };
   for (const Case &c : cases) {
      // A plain 8x8 surface, on which each row sets only samples, binds, misc flags and usage.
      QELRenderOpsSurfaceDesc d = FakeRenderOps_Surface2D(kA8R8G8B8, 8, 8,
                                                          QELRenderOpsSurface_Replay);
      d.sampleCount = c.samples;
      d.bindFlags = c.bind;
      d.miscFlags = c.misc;
      d.usage = c.usage;
      if (c.ok) {
         // The check has no result. Returning at all is the pass, and no surface gets defined.
         QELRenderOps_CheckSurfaceDesc(&d);
      } else {
         EXPECT_DEATH(QELRenderOps_CheckSurfaceDesc(&d), "ASSERT ") << c.name;
      }
   }
}

TEST_F(RenderOpsSurfaceTest, BasicSurfaceTest)
{
   struct Case {
      const char *name;
      uint32 format;
      // An optional edit of the plain 16x16 surface; null leaves it as it is. The lambdas capture
      // nothing, which is what lets them be stored as function pointers.
      void (*change)(QELRenderOpsSurfaceDesc *);
      bool basic;
   } cases[] = {
      { "X8R8G8B8", kX8R8G8B8, nullptr, true },
      { "P8", kP8, nullptr, true },
      { "R8G8B8A8_UNORM", 68, nullptr, true },
      { "B8G8R8X8_UNORM", 142, nullptr, true },
      { "UYVY", kUYVY, nullptr, true },
      { "YV12", kYV12, nullptr, true },
      { "NV12", kNV12, nullptr, false },
      { "DXT1", kDXT1, nullptr, false },
      { "two mips", kX8R8G8B8, [](QELRenderOpsSurfaceDesc *d) { d->numMipLevels = 2; },
        false },
      { "two slices", kX8R8G8B8, [](QELRenderOpsSurfaceDesc *d) { d->arraySize = 2; },
        false },
      { "zero width", kX8R8G8B8, [](QELRenderOpsSurfaceDesc *d) { d->width = 0; }, false },
      { "volume", kX8R8G8B8,
        [](QELRenderOpsSurfaceDesc *d) {
           // Type and depth change together, as a depth of 2 is not allowed for a 2D surface.
           d->type = QELRENDEROPS_TYPE_VOLUME;
           d->depth = 2;
        },
        false },
      { "screen target", kX8R8G8B8,
        [](QELRenderOpsSurfaceDesc *d) { d->miscFlags = QELRENDEROPS_MISC_SCREEN_TARGET; },
        true },
      { "automatic mips", kX8R8G8B8,
        [](QELRenderOpsSurfaceDesc *d) { d->miscFlags = QELRENDEROPS_MISC_GENERATE_MIPS; },
        false },
      { "resource clamp", kX8R8G8B8,
        [](QELRenderOpsSurfaceDesc *d) { d->miscFlags = QELRENDEROPS_MISC_RESOURCE_CLAMP; },
        true },
      { "misc bit 10", kX8R8G8B8, [](QELRenderOpsSurfaceDesc *d) { d->miscFlags = 0x400; },
        false },
      { "misc bit 15", kX8R8G8B8, [](QELRenderOpsSurfaceDesc *d) { d->miscFlags = 0x8000; },
        false },
      { "two samples", kX8R8G8B8, [](QELRenderOpsSurfaceDesc *d) { d->sampleCount = 2; },
        false },
   };
   for (const Case &c : cases) {
      QELRenderOpsSurfaceDesc d = FakeRenderOps_Surface2D(c.format, 16, 16, 0);
      if (c.change != nullptr) {
         c.change(&d);
      }
      // Turned into bool first, so any non-zero answer counts as yes.
      EXPECT_EQ(bool(QELRenderOps_IsValidSurfaceDesc(&d)), c.basic) << c.name;
   }
   QELRenderOpsSurfaceDesc d = FakeRenderOps_Surface2D(kX8R8G8B8, 16, 16, 0);
   // Two samples are merely not basic and give a plain no, while a count of zero is a broken
   // description and stops the process.
   d.sampleCount = 0;
   EXPECT_DEATH(QELRenderOps_IsValidSurfaceDesc(&d), "ASSERT ");
}

TEST_F(RenderOpsSurfaceTest, GuestSurfaceTestUsesTheConversions)
{
   // Surface flags as a guest states them, in 64 bits. They are not the miscFlags bits used above,
   // so the function has to convert them before it can apply the same test.
   constexpr uint64 kScreenTarget = 1ull << 16;
   constexpr uint64 kAutogenMips = 1ull << 10;
   constexpr uint64 kCube = 1ull << 0;
   SVGA3dExtent size = { 32, 32, 1 };
   EXPECT_TRUE(QELRenderOps_IsValidSVGASurface(kScreenTarget, kX8R8G8B8, 1, 1, &size, 1));
   EXPECT_TRUE(QELRenderOps_IsValidSVGASurface(0, kA8R8G8B8, 1, 1, &size, 1));
   // Differs from the accepted first call only in the flag: automatic mips rule out a basic
   // surface here just as they do in a description.
   EXPECT_FALSE(QELRenderOps_IsValidSVGASurface(kAutogenMips, kX8R8G8B8, 1, 1, &size, 1));
   EXPECT_FALSE(QELRenderOps_IsValidSVGASurface(kCube, kX8R8G8B8, 1, 1, &size, 6));
   EXPECT_FALSE(QELRenderOps_IsValidSVGASurface(0, kX8R8G8B8, 2, 1, &size, 1));
   // Zero in this place stops the process instead of giving false, as zero samples do in the
   // description test.
   EXPECT_DEATH(QELRenderOps_IsValidSVGASurface(0, kX8R8G8B8, 1, 0, &size, 1), "ASSERT ");
}

TEST_F(RenderOpsSurfaceTest, CompatibleCopyFormats)
{
   // The relation has a direction: UYVY may be copied to X8R8G8B8 but not the other way round, and
   // not to A8R8G8B8 either. A compressed format goes with itself only.
   struct Case {
      uint32 src, dst;
      bool ok;
   } cases[] = {
      { kX8R8G8B8, kX8R8G8B8, true },  { kA8R8G8B8, kR5G6B5, true },
      { kP8, 141, true },              { kUYVY, kX8R8G8B8, true },
      { kYUY2, kX8R8G8B8, true },      { kYV12, kX8R8G8B8, true },
      { kUYVY, kA8R8G8B8, false },     { kX8R8G8B8, kUYVY, false },
      { kNV12, kX8R8G8B8, false },     { kDXT1, kX8R8G8B8, false },
      { kDXT1, kDXT1, true },
      /* Formats of one bit layout that differ only in normalisation. */
      { 89, 88, true },                { 70, 68, true },
      { kZ_D24S8, 120, true },         { 88, 89, true },
      { 88, 90, false },               { 131, 77, false },
      { 68, 69, false },               { 136, kDXT1, false },
      /* Ids past the format table name no format. */
      { 154, 154, false },             { kA8R8G8B8, 0xffffffff, false },
   };
   for (const Case &c : cases) {
      // Equal ids are not enough for a yes: 154 with 154 is refused, since the ids must first name
      // a format.
      EXPECT_EQ(bool(QELRenderOps_IsCompatibleCopyFormat(c.src, c.dst)), c.ok)
         << c.src << " -> " << c.dst;
   }
}

/* ---- Images ---------------------------------------------------------- */

TEST_F(RenderOpsSurfaceTest, ImageSizes)
{
   QELRenderOpsSurfaceDesc volume = FakeRenderOps_Surface2D(kA8R8G8B8, 10, 3, 0);
   volume.type = QELRENDEROPS_TYPE_VOLUME;
   volume.depth = 20;
   // The depth of 20 halves to 10, 5, 2 and 1, hence five levels; the 10x3 surface without depth
   // has four.
   volume.numMipLevels = 5;
   uint32 vol = Define(volume);
   uint32 flat = Define(WithMips(FakeRenderOps_Surface2D(kA8R8G8B8, 10, 3, 0), 4));

   // Each side is halved per level, rounded down, but not below 1. At mip 1, 10x3 becomes 5x1, and
   // at mip 2 it is 2x1, where 3 / 4 would be 0. Depth shrinks the same way for volumes.
   struct Case {
      uint32 sid, mip;
      SVGA3dExtent size;
   } cases[] = {
      { flat, 0, { 10, 3, 1 } }, { flat, 1, { 5, 1, 1 } },  { flat, 2, { 2, 1, 1 } },
      { flat, 3, { 1, 1, 1 } },  { vol, 1, { 5, 1, 10 } },  { vol, 4, { 1, 1, 1 } },
   };
   for (const Case &c : cases) {
      SVGA3dSurfaceImageId image = { c.sid, 0, c.mip };
      SVGA3dExtent size = QELRenderOps_GetImageSize(&image);
      EXPECT_EQ(size.width, c.size.width) << "mip " << c.mip;
      EXPECT_EQ(size.height, c.size.height) << "mip " << c.mip;
      EXPECT_EQ(size.depth, c.size.depth) << "mip " << c.mip;

      QELRenderOpsSurfaceDesc imageDesc;
      // Describes the one image as if it were a surface of its own: the size of the mip, a single
      // level and a single layer, with the format kept.
      QELRenderOps_GetImageSpec(&image, &imageDesc);
      EXPECT_EQ(imageDesc.width, c.size.width);
      EXPECT_EQ(imageDesc.depth, c.size.depth);
      EXPECT_EQ(imageDesc.numMipLevels, 1u);
      EXPECT_EQ(imageDesc.arraySize, 1u);
      EXPECT_EQ(imageDesc.format, kA8R8G8B8);
   }

   /* An image outside the surface is refused in every build. */
   SVGA3dSurfaceImageId pastMip = { flat, 0, 4 };
   SVGA3dSurfaceImageId pastFace = { flat, 1, 0 };
   SVGA3dSurfaceImageId noSurface = { flat + 7, 0, 0 };
   EXPECT_DEATH(QELRenderOps_GetImageSize(&pastMip), "VERIFY ");
   EXPECT_DEATH(QELRenderOps_GetImageSize(&pastFace), "VERIFY ");
   EXPECT_DEATH(QELRenderOps_GetImageSize(&noSurface), "VERIFY ");
}

/* ---- Maps ------------------------------------------------------------ */

TEST_F(RenderOpsSurfaceTest, MapFlagsReachTheRendererNormalised)
{
   uint32 sid = Define2D(kA8R8G8B8, 16, 16);
   SVGA3dSurfaceImageId image = { sid, 0, 0 };
   SVGA3dVolumeBox box = { 2, 3, 0, 4, 5, 1 };

   // Write without discard becomes read and write, since the bytes not written must keep their
   // value. Unsynchronized survives only together with discard: W | U arrives as R | W, while W |
   // D | U arrives unchanged.
   struct Case {
      uint32 in, out;
   } cases[] = {
      { R, R },
      { W, R | W },
      { W | U, R | W },
      { R | W, R | W },
      { W | D, W | D },
      { W | D | U, W | D | U },
   };
   for (const Case &c : cases) {
      QELRenderOpsMap map;
      QELRenderOps_MapSurfaceBox(QELRenderOps_GetTable(), &image, &box, c.in, &map);
      // Stops the test before back() could be called on an empty vector.
      ASSERT_FALSE(FakeRenderOps_State().maps.empty());
      EXPECT_EQ(FakeRenderOps_State().maps.back().flags, c.out) << "flags " << c.in;
      // The normalised flags are stored in the caller's map as well, not just passed to the
      // renderer.
      EXPECT_EQ(map.flags, c.out);
      // The map was not initialised by the caller, so these fields must have been set by the call.
      EXPECT_EQ(map.asyncBuffer, QELRENDEROPS_INVALID_ID);
      EXPECT_EQ(map.rendererWord, 0u);
      EXPECT_EQ(map.box.x, 2u);
      EXPECT_EQ(map.box.h, 5u);
      QELRenderOps_UnmapSurfaceBox(QELRenderOps_GetTable(), &map);
   }
   EXPECT_EQ(FakeRenderOps_State().unmaps.size(), std::size(cases));

   // Discard and unsynchronized make no sense without write, a map must read or write, and unknown
   // bits such as 0x10 are not ignored.
   for (uint32 bad : { R | D, R | U, 0u, U | D, 0x10u | R }) {
      QELRenderOpsMap map;
      EXPECT_DEATH(QELRenderOps_MapSurfaceBox(QELRenderOps_GetTable(), &image, &box, bad,
                                              &map),
                   "ASSERT ")
         << "flags " << bad;
   }
}

TEST_F(RenderOpsSurfaceTest, MapBoxMustLieInTheImage)
{
   // Mip 0 is 16x16 and mip 1, on which all boxes are tried, is 8x8.
   uint32 sid = Define(WithMips(FakeRenderOps_Surface2D(kA8R8G8B8, 16, 16, 0), 2));
   SVGA3dSurfaceImageId mip1 = { sid, 0, 1 };
   // The second row is the last pixel of the mip and passes. The fourth begins at x 8, one past
   // the end; in the last, 0xfffffff0 + 0x20 wraps to 0x10 in 32 bits.
   struct Case {
      SVGA3dVolumeBox box;
      bool ok;
   } cases[] = {
      { { 0, 0, 0, 8, 8, 1 }, true },
      { { 7, 7, 0, 1, 1, 1 }, true },
      { { 0, 0, 0, 9, 8, 1 }, false },  /* fits mip 0 only */
      { { 8, 0, 0, 1, 1, 1 }, false },
      { { 0, 0, 1, 1, 1, 1 }, false },
      { { 0xfffffff0u, 0, 0, 0x20, 1, 1 }, false },
   };
   for (const Case &c : cases) {
      QELRenderOpsMap map;
      if (c.ok) {
         QELRenderOps_MapSurfaceBox(QELRenderOps_GetTable(), &mip1, &c.box, R, &map);
         QELRenderOps_UnmapSurfaceBox(QELRenderOps_GetTable(), &map);
      } else {
         EXPECT_DEATH(
            QELRenderOps_MapSurfaceBox(QELRenderOps_GetTable(), &mip1, &c.box, R, &map),
            "VERIFY ")
            << c.box.x << "," << c.box.w;
      }
   }
}

TEST_F(RenderOpsSurfaceTest, MapImageCoversTheWholeImage)
{
   uint32 sid = Define(WithMips(FakeRenderOps_Surface2D(kA8R8G8B8, 10, 3, 0), 4));
   // Level 2 of a 10x3 surface is 2x1, so a box taken from the surface's own size would be caught.
   SVGA3dSurfaceImageId image = { sid, 0, 2 };
   QELRenderOpsMap map;
   QELRenderOps_MapImage(QELRenderOps_GetTable(), &image, W | D, &map);
   // Refers into the recorded calls, so it is to be read before another map is made.
   const FakeRenderOpsCall &call = FakeRenderOps_State().maps.back();
   EXPECT_EQ(call.box.x, 0u);
   EXPECT_EQ(call.box.w, 2u);
   EXPECT_EQ(call.box.h, 1u);
   EXPECT_EQ(call.box.d, 1u);
   EXPECT_EQ(call.image.mip, 2u);
   QELRenderOps_UnmapImage(QELRenderOps_GetTable(), &map);
}

// Basic maps name no table and are counted in the shared state. The count goes up with each map
// and down with each unmap, and an unmap at zero stops the process.
TEST_F(RenderOpsSurfaceTest, BasicMaps)
{
   uint32 a = Define2D(kA8R8G8B8, 8, 8);
   uint32 b = Define2D(kA8R8G8B8, 8, 8);
   uint32 depth = Define2D(kZ_D24S8, 8, 8);
   SVGA3dSurfaceImageId imageA = { a, 0, 0 };
   SVGA3dSurfaceImageId imageB = { b, 0, 0 };
   SVGA3dSurfaceImageId imageDepth = { depth, 0, 0 };

   EXPECT_TRUE(QELRenderOps_SupportsMapSurface(a));
   // A depth format cannot be mapped this way. The question can be asked beforehand; trying it
   // anyway stops the process, as shown below.
   EXPECT_FALSE(QELRenderOps_SupportsMapSurface(depth));

   QELRenderOpsMap mapA, mapB;
   QELRenderOps_MapSurfaceBasic(&imageA, R, &mapA);
   /* Capability 0 allows a second map at the same time. */
   QELRenderOps_MapSurfaceBasic(&imageB, W, &mapB);
   EXPECT_EQ(qelRenderOpsState.basicMapCount, 2u);
   // Released in reverse order here, each through its own map record.
   QELRenderOps_UnmapSurfaceBasic(&mapB);
   QELRenderOps_UnmapSurfaceBasic(&mapA);
   EXPECT_EQ(qelRenderOpsState.basicMapCount, 0u);

   EXPECT_DEATH(QELRenderOps_UnmapSurfaceBasic(&mapA), "ASSERT ");
   EXPECT_DEATH(QELRenderOps_MapSurfaceBasic(&imageDepth, R, &mapA), "ASSERT ");
   // Discard is refused for a basic map, though MapSurfaceBox takes the same flags.
   EXPECT_DEATH(QELRenderOps_MapSurfaceBasic(&imageA, W | D, &mapA), "ASSERT ");
   // From here on the map comes back with a format other than the surface's own. The same call
   // passed at the start of the test, so the stop is due to this mismatch.
   FakeRenderOps_State().mapFormatOverride = kR5G6B5;
   EXPECT_DEATH(QELRenderOps_MapSurfaceBasic(&imageA, R, &mapA), "ASSERT ");
}

/* ---- Transfers ------------------------------------------------------- */

class RenderOpsTransferTest : public RenderOpsSurfaceTest {
protected:
   void SetUp() override
   {
      // Must come first, because a surface can only be defined once the renderer is powered on.
      RenderOpsSurfaceTest::SetUp();
      sid = Define(WithMips(FakeRenderOps_Surface2D(kA8R8G8B8, 16, 8, 0), 2));
   }

   // Describes caller memory. All images share one static buffer of 512 bytes, enough for the
   // largest used here, a 16x8 image of 4-byte pixels, so two of them must not be expected to hold
   // different contents.
   static SVGA3dBltImage Memory(uint32 format, uint32 w, uint32 h, uint32 pitch)
   {
      static uint8 bytes[16 * 8 * 4];
      return SVGA3dBltImage{ format, w, h, 1, pitch, pitch * h, bytes };
   }

   uint32 sid = 0;
};

TEST_F(RenderOpsTransferTest, UploadReachesTheRendererAsWriteDiscard)
{
   SVGA3dBltImage src = Memory(kA8R8G8B8, 16, 8, 64);
   SVGA3dSurfaceImageId image = { sid, 0, 0 };
   // The first corner is the destination and the last three numbers the source: 8x4 pixels go from
   // memory (1, 1) to surface (4, 2).
   SVGA3dVolumeCopyBox box = { 4, 2, 0, 8, 4, 1, 1, 1, 0 };

   // Write and discard are added whatever the caller passes, and only unsynchronized is carried
   // over: 0 arrives as W | D, U as W | D | U.
   for (uint32 flags : { 0u, W, U, D, W | U | D }) {
      QELRenderOps_UploadSysMemToSurface(&src, &image, flags, &box);
      EXPECT_EQ(FakeRenderOps_State().uploads.back().flags, (W | D | (flags & U)))
         << "flags " << flags;
   }
   EXPECT_EQ(FakeRenderOps_State().uploads.back().box.srcx, 1u);
   // An upload replaces what is in the box, so asking to read is a contradiction, even along with
   // write.
   EXPECT_DEATH(QELRenderOps_UploadSysMemToSurface(&src, &image, R, &box), "ASSERT ");
   EXPECT_DEATH(QELRenderOps_UploadSysMemToSurface(&src, &image, R | W, &box), "ASSERT ");
}

TEST_F(RenderOpsTransferTest, UploadMemoryChecks)
{
   SVGA3dSurfaceImageId mip0 = { sid, 0, 0 };
   SVGA3dSurfaceImageId mip1 = { sid, 0, 1 };
   // The short pitch of 60 is refused although its 1x1 box would fit, as a row of 16 pixels takes
   // 64. In the wrapping row, 0xfffffff0 + 0x20 comes to 0x10, exactly the width of mip 0, so a
   // check that simply added the two in 32 bits would let it pass.
   struct Case {
      const char *name;
      SVGA3dBltImage src;
      const SVGA3dSurfaceImageId *image;
      SVGA3dVolumeCopyBox box;
      bool ok;
   } cases[] = {
      { "whole", Memory(kA8R8G8B8, 16, 8, 64), &mip0, { 0, 0, 0, 16, 8, 1, 0, 0, 0 },
        true },
      { "wider pitch", Memory(kA8R8G8B8, 8, 4, 40), &mip1, { 0, 0, 0, 8, 4, 1, 0, 0, 0 },
        true },
      { "short pitch", Memory(kA8R8G8B8, 16, 8, 60), &mip0,
        { 0, 0, 0, 1, 1, 1, 0, 0, 0 }, false },
      { "past the source", Memory(kA8R8G8B8, 4, 4, 16), &mip0,
        { 0, 0, 0, 4, 4, 1, 1, 0, 0 }, false },
      { "past the mip", Memory(kA8R8G8B8, 16, 8, 64), &mip1,
        { 0, 0, 0, 16, 8, 1, 0, 0, 0 }, false },
      { "wrapping origin", Memory(kA8R8G8B8, 16, 8, 64), &mip0,
        { 0xfffffff0u, 0, 0, 0x20, 1, 1, 0, 0, 0 }, false },
      { "other format", Memory(kDXT1, 16, 8, 32), &mip0, { 0, 0, 0, 4, 4, 1, 0, 0, 0 },
        false },
   };
   for (const Case &c : cases) {
      if (c.ok) {
         QELRenderOps_UploadSysMemToSurface(&c.src, c.image, 0, &c.box);
      } else {
         // These limits protect memory, so the expected message is VERIFY and not ASSERT.
         EXPECT_DEATH(QELRenderOps_UploadSysMemToSurface(&c.src, c.image, 0, &c.box),
                      "VERIFY ")
            << c.name;
      }
   }
   // Only the two good rows are counted in this process; the refused calls ran in children.
   EXPECT_EQ(FakeRenderOps_State().uploads.size(), 2u);
}

TEST_F(RenderOpsTransferTest, DownloadMemoryChecks)
{
   SVGA3dSurfaceImageId mip1 = { sid, 0, 1 };
   SVGA3dBltImage dst = Memory(kA8R8G8B8, 8, 4, 32);
   SVGA3dVolumeCopyBox whole = { 0, 0, 0, 8, 4, 1, 0, 0, 0 };
   // The box fills mip 1 and the memory image exactly, the tightest fit that is still accepted.
   QELRenderOps_DownloadSurfaceToSysMem(&mip1, &dst, &whole);
   ASSERT_EQ(FakeRenderOps_State().downloads.size(), 1u);
   EXPECT_EQ(FakeRenderOps_State().downloads[0].image.mip, 1u);

   // For a download the source corner lies in the surface: 1 + 8 = 9 is past the mip's width of 8.
   SVGA3dVolumeCopyBox pastImage = { 0, 0, 0, 8, 4, 1, 1, 0, 0 };
   EXPECT_DEATH(QELRenderOps_DownloadSurfaceToSysMem(&mip1, &dst, &pastImage), "VERIFY ");
   // The surface side is fine here, but the memory image is only 4 pixels wide and cannot take 8.
   SVGA3dBltImage small = Memory(kA8R8G8B8, 4, 4, 16);
   EXPECT_DEATH(QELRenderOps_DownloadSurfaceToSysMem(&mip1, &small, &whole), "VERIFY ");
   // A row of 8 pixels needs 32 bytes.
   SVGA3dBltImage shortPitch = Memory(kA8R8G8B8, 8, 4, 28);
   EXPECT_DEATH(QELRenderOps_DownloadSurfaceToSysMem(&mip1, &shortPitch, &whole),
                "VERIFY ");
}

/*
 * A block-compressed surface: a transfer box must lie on the 4x4 grid of
 * both images, or end at an image's edge; 16x8 has a 2x1-pixel mip 3.
 */
TEST_F(RenderOpsTransferTest, CompressedTransfersKeepToTheBlockGrid)
{
   const uint32 dxt = Define(WithMips(FakeRenderOps_Surface2D(kDXT1, 16, 8, 0), 4));
   const SVGA3dSurfaceImageId mip0 = { dxt, 0, 0 }, mip3 = { dxt, 0, 3 };
   // Pitches count blocks: 16 pixels are 4 blocks of 8 bytes, which gives 32, and the 2x1 tail
   // still takes one whole block, 8 bytes.
   const SVGA3dBltImage blocks = Memory(kDXT1, 16, 8, 32), tail = Memory(kDXT1, 2, 1, 8);
   // Boxes are written as for an upload, surface corner first and memory corner last. A width of 2
   // passes on mip 3 because it ends at the image's edge; a width of 6 on mip 0 ends neither on a
   // multiple of 4 nor at 16.
   struct Case {
      const char *name;
      const SVGA3dBltImage *mem;
      const SVGA3dSurfaceImageId *image;
      SVGA3dVolumeCopyBox box;
      bool ok;
   } cases[] = {
      { "aligned", &blocks, &mip0, { 4, 4, 0, 8, 4, 1, 8, 0, 0 }, true },
      { "whole", &blocks, &mip0, { 0, 0, 0, 16, 8, 1, 0, 0, 0 }, true },
      { "mip smaller than a block", &tail, &mip3, { 0, 0, 0, 2, 1, 1, 0, 0, 0 }, true },
      { "surface corner off the grid", &blocks, &mip0, { 2, 0, 0, 4, 4, 1, 0, 0, 0 }, false },
      { "memory corner off the grid", &blocks, &mip0, { 0, 0, 0, 4, 4, 1, 0, 1, 0 }, false },
      { "width off the grid inside", &blocks, &mip0, { 0, 0, 0, 6, 4, 1, 0, 0, 0 }, false },
   };
   for (const Case &c : cases) {
      for (bool upload : { true, false }) {
         // A copy, because a download needs an image it may write to while the table's are const.
         SVGA3dBltImage mem = *c.mem;
         // Wrapped in a lambda so that the same transfer can run plainly for good rows and inside
         // EXPECT_DEATH for bad ones.
         auto transfer = [&] {
            if (upload) {
               QELRenderOps_UploadSysMemToSurface(&mem, c.image, 0, &c.box);
            } else {
               /* A download's box reads the surface at the source corner. */
               const SVGA3dVolumeCopyBox &b = c.box;
               // Swapping the corners keeps each row's meaning in both directions: in the aligned
               // row the surface corner stays (4, 4) and the memory corner (8, 0).
               const SVGA3dVolumeCopyBox flipped = { b.srcx, b.srcy, b.srcz, b.w, b.h, b.d,
                                                     b.x, b.y, b.z };
               QELRenderOps_DownloadSurfaceToSysMem(c.image, &mem, &flipped);
            }
         };
         if (c.ok) {
            transfer();
         } else {
            EXPECT_DEATH(transfer(), "VERIFY ") << c.name << (upload ? " up" : " down");
         }
      }
   }
   // Three rows are good, and each ran once upwards and once downwards.
   EXPECT_EQ(FakeRenderOps_State().uploads.size(), 3u);
   EXPECT_EQ(FakeRenderOps_State().downloads.size(), 3u);
}

TEST_F(RenderOpsTransferTest, MultisampleTransfers)
{
   QELRenderOpsSurfaceDesc d = FakeRenderOps_Surface2D(kA8R8G8B8, 8, 4, 0);
   d.sampleCount = 2;
   // Two samples need both this flag and a view bind such as render target to be a valid
   // description.
   d.miscFlags = QELRENDEROPS_MISC_MULTISAMPLE;
   d.bindFlags = QELRENDEROPS_BIND_RENDER_TARGET;
   uint32 ms = Define(d);
   SVGA3dSurfaceImageId image = { ms, 0, 0 };
   // One memory image per sample. Both share the same bytes, which is enough as only the calls and
   // checks are looked at.
   SVGA3dBltImage samples[2] = { Memory(kA8R8G8B8, 8, 4, 32), Memory(kA8R8G8B8, 8, 4, 32) };

   QELRenderOps_UploadSysMemToSurfaceMS(samples, 2, &image);
   QELRenderOps_DownloadSurfaceToSysMemMS(&image, samples, 2);
   EXPECT_EQ(FakeRenderOps_State().uploadsMS, 1u);
   EXPECT_EQ(FakeRenderOps_State().downloadsMS, 1u);

   // The number of images must equal the surface's sample count: 1 is refused for 2 samples, and
   // so is 0.
   EXPECT_DEATH(QELRenderOps_UploadSysMemToSurfaceMS(samples, 1, &image), "VERIFY ");
   EXPECT_DEATH(QELRenderOps_DownloadSurfaceToSysMemMS(&image, samples, 0), "VERIFY ");
   /* Rows wider apart than the image's are taken; closer ones are not. */
   SVGA3dBltImage widePitch[2] = { samples[0], Memory(kA8R8G8B8, 8, 4, 36) };
   QELRenderOps_UploadSysMemToSurfaceMS(widePitch, 2, &image);
   EXPECT_EQ(FakeRenderOps_State().uploadsMS, 2u);
   SVGA3dBltImage shortPitch[2] = { samples[0], Memory(kA8R8G8B8, 8, 4, 28) };
   EXPECT_DEATH(QELRenderOps_UploadSysMemToSurfaceMS(shortPitch, 2, &image), "VERIFY ");
   // 3 rows where the image has 4: the memory image must be able to hold the whole sample.
   SVGA3dBltImage smaller[2] = { samples[0], Memory(kA8R8G8B8, 8, 3, 32) };
   EXPECT_DEATH(QELRenderOps_DownloadSurfaceToSysMemMS(&image, smaller, 2), "VERIFY ");
   // X8R8G8B8 has the same size and pitch as A8R8G8B8, so the format itself is what gets compared.
   SVGA3dBltImage otherFormat[2] = { samples[0], Memory(kX8R8G8B8, 8, 4, 32) };
   EXPECT_DEATH(QELRenderOps_UploadSysMemToSurfaceMS(otherFormat, 2, &image), "VERIFY ");
}

/* ---- Contexts -------------------------------------------------------- */

TEST_F(RenderOpsSurfaceTest, ContextIdsRecordTheirKind)
{
   // Chosen so that the two contexts get the last two ids in range, 510 and 511, and the next one
   // falls just outside.
   FakeRenderOps_State().nextContextId = 510;
   uint32 legacy = QELRenderOps_DefineContext(FALSE);
   uint32 dx = QELRenderOps_DefineContext(TRUE);
   EXPECT_EQ(legacy, 510u);
   EXPECT_EQ(dx, 511u);
   // The state is 1 for a context defined with FALSE, 2 for one defined with TRUE, and 0 for an id
   // not in use.
   EXPECT_EQ(QELRenderOps_GetContextState(legacy), 1u);
   EXPECT_EQ(QELRenderOps_GetContextState(dx), 2u);
   EXPECT_EQ(QELRenderOps_GetContextState(0), 0u);

   QELRenderOps_DestroyContext(legacy);
   EXPECT_EQ(QELRenderOps_GetContextState(legacy), 0u);
   // Destroying one context must leave its neighbour's state alone.
   EXPECT_EQ(QELRenderOps_GetContextState(dx), 2u);
   EXPECT_EQ(FakeRenderOps_State().destroyedContexts, std::vector<uint32>{ legacy });
   // Its state is already back to 0, so a second destroy stops the process.
   EXPECT_DEATH(QELRenderOps_DestroyContext(legacy), "ASSERT ");

   /* The renderer hands out 512: outside the id range. */
   EXPECT_DEATH(QELRenderOps_DefineContext(TRUE), "VERIFY ");
   // Even a lookup has to stay within 0 to 511; it stops instead of answering 0.
   EXPECT_DEATH(QELRenderOps_GetContextState(512), "VERIFY ");
   /* Handing out an id that is in use. */
   FakeRenderOps_State().nextContextId = dx;
   // dx is still alive, so recording it again would overwrite its kind. This stop is an ASSERT,
   // while an id out of range is a VERIFY.
   EXPECT_DEATH(QELRenderOps_DefineContext(FALSE), "ASSERT ");
   // Done by hand, because TearDown takes care of surfaces only.
   QELRenderOps_DestroyContext(dx);
}

}  // namespace
