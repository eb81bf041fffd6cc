/*
 * The checks that guard memory stop the release build too.
 */
#include "public/qelRenderOps.h"
#include "tests/fakes/fakeRenderOps.h"
#include "tests/renderops/renderOpsTestEnv.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32 kA8R8G8B8 = 2;

// Keeps one 16x8 surface with two mips for checks that must stop the process even where ASSERT is
// not relied on; the expected message is VERIFY throughout.
class RenderOpsReleaseTest : public RenderOpsTestEnv {
protected:
   void SetUp() override
   {
      RenderOpsTestEnv::SetUp();
      FakeRenderOps_PowerOnWith(&FakeRenderOps_Table);
      QELRenderOpsSurfaceDesc d = FakeRenderOps_Surface2D(kA8R8G8B8, 16, 8, 0);
      // Mip 1 is 8x4. Most checks use it, because a box that fits mip 0 may still be too big
      // there.
      d.numMipLevels = 2;
      sid = QELRenderOps_DefineSurface(QELRenderOps_GetTable(), &d);
   }

   void TearDown() override
   {
      QELRenderOps_DestroySurface(QELRenderOps_GetTable(), sid);
      FakeRenderOps_PowerOff(&FakeRenderOps_Table);
      RenderOpsTestEnv::TearDown();
   }

   uint32 sid = 0;
};

TEST_F(RenderOpsReleaseTest, ChecksThatGuardMemory)
{
#ifndef QEL_RELEASE
   // Leaves the test at once in other builds; SetUp and TearDown still run.
   GTEST_SKIP() << "release build only";
#endif
   static uint8 bytes[16 * 8 * 4];
   SVGA3dSurfaceImageId mip1 = { sid, 0, 1 };
   SVGA3dSurfaceImageId mip2 = { sid, 0, 2 };
   // 9 pixels wide, one more than mip 1.
   SVGA3dVolumeBox wide = { 0, 0, 0, 9, 4, 1 };
   SVGA3dBltImage mem = { kA8R8G8B8, 16, 8, 1, 64, 512, bytes };
   // A row of 16 pixels needs 64 bytes. 60 is refused although the box used with it is a single
   // pixel.
   SVGA3dBltImage shortPitch = { kA8R8G8B8, 16, 8, 1, 60, 480, bytes };
   SVGA3dVolumeCopyBox whole = { 0, 0, 0, 16, 8, 1, 0, 0, 0 };
   SVGA3dVolumeCopyBox one = { 0, 0, 0, 1, 1, 1, 0, 0, 0 };
   QELRenderOpsMap map;

   EXPECT_DEATH(QELRenderOps_MapSurfaceBox(QELRenderOps_GetTable(), &mip1, &wide,
                                           QELRENDEROPS_MAP_READ, &map),
                "VERIFY ");
   // The surface has levels 0 and 1 only.
   EXPECT_DEATH(QELRenderOps_GetImageSize(&mip2), "VERIFY ");
   EXPECT_DEATH(QELRenderOps_UploadSysMemToSurface(&mem, &mip1, 0, &whole), "VERIFY ");
   EXPECT_DEATH(QELRenderOps_UploadSysMemToSurface(&shortPitch, &mip1, 0, &one),
                "VERIFY ");
   EXPECT_DEATH(QELRenderOps_DownloadSurfaceToSysMem(&mip1, &mem, &whole), "VERIFY ");
   EXPECT_DEATH(QELRenderOps_GetQELCap(12), "VERIFY ");
   // One past the last usable context id, 511.
   FakeRenderOps_State().nextContextId = 512;
   EXPECT_DEATH(QELRenderOps_DefineContext(TRUE), "VERIFY ");

   QELRenderOpsSurfaceDesc backed = FakeRenderOps_Surface2D(kA8R8G8B8, 16, 8, 0);
   backed.sysMem = reinterpret_cast<uintptr_t>(bytes);
   // One byte less than the 64 that a row takes.
   backed.sysMemPitch = 63;
   EXPECT_DEATH(QELRenderOps_DefineSurface(QELRenderOps_GetTable(), &backed), "VERIFY ");
}

}  // namespace
