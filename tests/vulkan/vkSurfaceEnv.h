/*
 * Set-up of the surface tests: the software device with its encoder, and
 * surfaces created and entered in the renderer's id table as the define
 * slot does, then mapped, copied and read back through the module's own
 * entry points.
 */
#pragma once

#include "public/qelRenderOps.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrCommandEncoderTransfer.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrSurface.h"
#include "tests/vulkan/vkTestEnv.h"

#include <cstring>
#include <vector>

namespace vktest {

// Keeps one device and its encoder up for the length of a test, along with the ids of the surfaces
// the test defined. Define hands out an id and enters the surface under it; Write and Read then
// map that surface by id and move bytes between the mapping and a tightly packed vector through
// CopyRows. A null dev means that start-up failed, and TearDown then leaves the device steps out.
// Derived fixtures release their views before calling this TearDown, while the surfaces and the
// device still exist.
class SurfaceEnv : public VulkanEnv {
protected:
   void SetUp() override
   {
      VulkanEnv::SetUp();
      // Takes glLock, which stays held until VulkanEnv::TearDown.
      Start(SoftwareDevicePrefs());
      ASSERT_TRUE(VKRVulkan_Init(nullptr));
      dev = VKRDevice_Create();
      ASSERT_NE(dev, nullptr) << LogText();
      VKRenderer.device = dev;
      enc = dev->encoder;
      VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
   }

   void TearDown() override
   {
      if (dev != nullptr) {
         for (uint32 sid : live) {
            // A test may already have destroyed the surface; its id stays in `live`, but its table
            // entry is then null.
            if (VKRenderer.surfaces[sid] != nullptr) {
               VKRSurface_DestroySurface(sid);
            }
         }
         // Submitted work has to finish before the device it runs on is destroyed.
         VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
         VKRenderer.device = nullptr;
         VKRDevice_Destroy(dev);
         VKRVulkan_Exit();
      }
      // Runs last because it checks the captured log, so validation messages raised while surfaces
      // and device are destroyed also fail the test.
      VulkanEnv::TearDown();
   }

   uint32 Define(QELRenderOpsSurfaceDesc d)
   {
      uint32 sid = nextSid++;
      VKRSurface_DefineSurface(sid, &d);
      // Recorded without checking the outcome, since TearDown skips ids that have no surface.
      live.push_back(sid);
      return sid;
   }

   static QELRenderOpsSurfaceDesc Desc2D(uint32 format, uint32 w, uint32 h, uint32 bind = 0)
   {
      QELRenderOpsSurfaceDesc d = {};
      d.format = format;
      d.width = w;
      d.height = h;
      // One mip, one layer and one sample by default; a test that needs more changes the returned
      // descriptor and passes it to Define.
      d.depth = d.numMipLevels = d.arraySize = d.sampleCount = 1;
      d.type = QELRENDEROPS_TYPE_2D;
      d.kind = QELRenderOpsSurface_Replay;
      d.bindFlags = (uint16)bind;
      return d;
   }

   uint32 Define2D(uint32 format, uint32 w, uint32 h, uint32 bind = 0)
   {
      return Define(Desc2D(format, w, h, bind));
   }

   uint32 DefineBuffer(uint32 bytes, uint32 bind, uint32 usage, uint32 misc = 0)
   {
      QELRenderOpsSurfaceDesc d = {};
      d.format = SVGA3D_BUFFER;
      // For a buffer the width is its size in bytes, and every other extent is 1.
      d.width = bytes;
      d.height = d.depth = d.numMipLevels = d.arraySize = d.sampleCount = 1;
      d.type = QELRENDEROPS_TYPE_BUFFER;
      d.kind = QELRenderOpsSurface_Replay;
      d.bindFlags = (uint16)bind;
      d.miscFlags = (uint16)misc;
      d.usage = usage;
      return Define(d);
   }

   VKRSurface *Surface(uint32 sid) { return VKRenderer_GetSurface(sid); }

   /* Writes `bytes` (tightly packed rows of the image's format) through a discarding map. */
   void Write(uint32 sid, const std::vector<uint8> &bytes, uint32 mip = 0, uint32 face = 0)
   {
      SVGA3dSurfaceImageId image = { sid, face, mip };
      QELRenderOpsMap map = {};
      VKRSurface_MapMip(dev, Surface(sid), &image,
                        QELRENDEROPS_MAP_WRITE | QELRENDEROPS_MAP_DISCARD, &map);
      // `bytes` must hold at least PackedSize of the mapped image, as CopyRows takes its lengths
      // from the image and not from the vector.
      CopyRows(map.mapped, bytes.data(), static_cast<uint8 *>(map.mapped.data), true);
      VKRSurface_UnmapBox(dev, Surface(sid), &map);
   }

   /* Reads the whole image back, tightly packed. */
   std::vector<uint8> Read(uint32 sid, uint32 mip = 0, uint32 face = 0)
   {
      SVGA3dSurfaceImageId image = { sid, face, mip };
      QELRenderOpsMap map = {};
      VKRSurface_MapMip(dev, Surface(sid), &image, QELRENDEROPS_MAP_READ, &map);
      // Sized from the mapped image, so a smaller mip gives a shorter vector.
      std::vector<uint8> out(PackedSize(map.mapped));
      CopyRows(map.mapped, out.data(), static_cast<uint8 *>(map.mapped.data), false);
      VKRSurface_UnmapBox(dev, Surface(sid), &map);
      return out;
   }

   static uint32 PackedPitch(const SVGA3dBltImage &img)
   {
      SVGA3dExtent e = { img.width, img.height, img.depth };
      return SVGA3dSurface_GetRowPitch(SVGA3dSurface_LookupFormat(img.format), &e);
   }
   static size_t PackedSize(const SVGA3dBltImage &img)
   {
      SVGA3dExtent e = { img.width, img.height, img.depth };
      return SVGA3dSurface_GetImageSize(SVGA3dSurface_LookupFormat(img.format), &e, 0);
   }
   // Copies packed to mapped when `in` is true, otherwise mapped to packed. Only the packed pitch
   // of each row is touched, so padding in the mapping is neither written nor returned.
   static void CopyRows(const SVGA3dBltImage &img, const uint8 *packed, uint8 *mapped, bool in)
   {
      const SVGA3dFormatDesc *d = SVGA3dSurface_LookupFormat(img.format);
      uint32 pitch = PackedPitch(img);
      // Counts rows of blocks, rounded up: with blocks 4 high, an image 10 high has (10 + 3) / 4 =
      // 3 rows.
      uint32 rows = (img.height + d->blockHeight - 1) / d->blockHeight;
      for (uint32 z = 0; z < img.depth; z++) {
         for (uint32 y = 0; y < rows; y++) {
            uint8 *m = mapped + (size_t)z * img.slicePitch + (size_t)y * img.rowPitch;
            // Packed slices follow each other without gaps: with 3 rows per slice, row 2 of slice
            // 1 starts at (1 * 3 + 2) = 5 pitches.
            const size_t p = ((size_t)z * rows + y) * pitch;
            if (in) {
               memcpy(m, packed + p, pitch);
            } else {
               // The cast is valid because Read, which copies in this direction, passes its own
               // writable vector.
               memcpy(const_cast<uint8 *>(packed) + p, m, pitch);
            }
         }
      }
   }

   // Repeatable filler: the same `n` and `seed` give the same bytes, so a test can rebuild the
   // expected contents instead of keeping them.
   static std::vector<uint8> Pattern(size_t n, uint32 seed)
   {
      std::vector<uint8> v(n);
      uint32 x = seed * 2654435761u + 1;
      for (auto &b : v) {
         x = x * 1103515245u + 12345u;
         // Takes bits 16 to 23, as the low bits of such a generator repeat after short periods.
         // Seed 0 starts x at 1, the first step makes it 1103527590, and the first byte is 198.
         b = (uint8)(x >> 16);
      }
      return v;
   }

   VKRDevice *dev = nullptr;
   VKRCommandEncoder *enc = nullptr;
   std::vector<uint32> live;
   uint32 nextSid = 1;
};

}  // namespace vktest
