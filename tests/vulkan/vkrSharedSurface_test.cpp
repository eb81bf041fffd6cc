/*
 * Shared surfaces in one process on the software device: a surface exports
 * its memory as an opaque descriptor, a shared surface imports it, and
 * content moves both ways through whole-surface copies; readiness, the id
 * of a closed surface, and copies that record nothing.
 */
#include "renderers/vulkan/vkrSharedSurface.h"
#include "tests/vulkan/vkSurfaceEnv.h"

#include <unistd.h>

namespace {

class SharedSurfaceTest : public vktest::SurfaceEnv {
protected:
   void SetUp() override
   {
      vktest::SurfaceEnv::SetUp();
      QELRenderOps_PowerOn();
      layerOn = true;
   }
   void TearDown() override
   {
      if (exporter != nullptr) {
         VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
         VKRenderer.surfaces[kExporterSid] = nullptr;
         VKRSurface_Destroy(dev, exporter);
      }
      if (layerOn) {
         QELRenderOps_PowerOff();
      }
      vktest::SurfaceEnv::TearDown();
   }

   /* A 32x32 R8G8B8A8 surface whose memory is exported; returns a descriptor to import. */
   int Export()
   {
      VKRExternalMemoryInfo ext = { 0, 1 };
      exporter = VKRSurface_Create(
         dev, kExporterSid, SVGA3D_R8G8B8A8_UNORM, QELRENDEROPS_TYPE_2D, 0,
         QELRENDEROPS_BIND_RENDER_TARGET | QELRENDEROPS_BIND_SHADER_RESOURCE, 0, 1, 1, 0, 0, 32,
         32, 1, 1, 0, &ext);
      VKRenderer_SetSurface(kExporterSid, exporter);
      int fd = (int)(uint32)ext.handle;
      EXPECT_GT(fd, 0);
      return dup(fd);
   }

   static constexpr uint32 kExporterSid = 60000;
   VKRSurface *exporter = nullptr;
   bool layerOn = false;
};

TEST_F(SharedSurfaceTest, ExportedAndImportedInOneProcess)
{
   if (!VKRSharedSurface_IsSupported()) {
      GTEST_SKIP() << "the device imports no external memory";
   }
   int fd = Export();
   std::vector<uint8> first = Pattern(32 * 32 * 4, 21);
   Write(kExporterSid, first);

   SVGA3dExtent size = { 32, 32, 1 };
   uint32 handle = VKRSharedSurface_OpenSharedSurfaceHandle(SVGA3D_R8G8B8A8_UNORM, &size, fd);
   EXPECT_TRUE(VKRSharedSurface_IsSharedSurfaceReady(handle));

   /* Out of the shared memory into an ordinary surface. */
   uint32 copy = Define2D(SVGA3D_R8G8B8A8_UNORM, 32, 32, QELRENDEROPS_BIND_SHADER_RESOURCE);
   VKRSharedSurface_BlitSharedSurfaceToSurface(handle, copy);
   EXPECT_EQ(Read(copy), first);

   /* Into it: the flush has submitted the copy, so it is ready at once; the exporter sees it. */
   uint32 src = Define2D(SVGA3D_R8G8B8A8_UNORM, 32, 32, QELRENDEROPS_BIND_SHADER_RESOURCE);
   std::vector<uint8> second = Pattern(32 * 32 * 4, 22);
   Write(src, second);
   VKRSharedSurface_BlitSurfaceToSharedSurface(src, handle);
   EXPECT_TRUE(VKRSharedSurface_IsSharedSurfaceReady(handle));
   VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
   EXPECT_EQ(Read(kExporterSid), second);

   /* A larger source fills the smaller shared surface and no more. */
   uint32 big = Define2D(SVGA3D_R8G8B8A8_UNORM, 64, 48, QELRENDEROPS_BIND_SHADER_RESOURCE);
   std::vector<uint8> third = Pattern(64 * 48 * 4, 23);
   Write(big, third);
   VKRSharedSurface_BlitSurfaceToSharedSurface(big, handle);
   VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
   std::vector<uint8> seen = Read(kExporterSid);
   for (uint32 y = 0; y < 32; y++) {
      ASSERT_EQ(memcmp(&seen[y * 128], &third[y * 256], 128), 0) << y;
   }

   /* A copy the renderer refuses records nothing and leaves the surface ready. */
   uint32 odd = Define2D(SVGA3D_R16_FLOAT, 32, 32, QELRENDEROPS_BIND_SHADER_RESOURCE);
   VKRSharedSurface_BlitSurfaceToSharedSurface(odd, handle);
   EXPECT_TRUE(VKRSharedSurface_IsSharedSurfaceReady(handle));
   VKRSharedSurface_SyncToSharedSurfaceReady(handle);

   /* A handle that names an ordinary surface, or nothing, closes nothing. */
   VKRSharedSurface_CloseSharedSurfaceHandle(copy);
   EXPECT_NE(VKRenderer.surfaces[copy], nullptr);
   EXPECT_EQ(Read(copy), first);
   VKRSharedSurface_CloseSharedSurfaceHandle(kExporterSid - 1);
   EXPECT_NE(LogText().find("is no shared surface handle"), std::string::npos);

   /* Closing hands the id back to the allocator. */
   VKRSharedSurface_CloseSharedSurfaceHandle(handle);
   EXPECT_EQ(VKRenderer.surfaces[handle], nullptr);
   EXPECT_EQ(QELRenderOps_AllocSurfaceId(), handle);
   QELRenderOps_FreeSurfaceId(handle);
}

}  // namespace
