/*
 * One 1920 x 1080 present per frame on the software device: the quad blit
 * engine drawing an X8R8G8B8 image into an A8R8G8B8 one (the present that
 * converts), and a change-map pass over the frame (compare, pack, read the
 * map, gather the changed tiles, update the reference), beside the same
 * copy between surfaces of one format by vkCmdCopyImage. Each iteration
 * records the frame's work, submits it and waits for it.
 */
#include "public/svga3d_formats.h"
#include "renderers/vulkan/vkrBlit.h"
#include "renderers/vulkan/vkrChangeMap.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrCommandEncoderTransfer.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrUtil.h"
#include "tests/vulkan/vkBenchDevice.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr uint32 kW = 1920, kH = 1080;

enum : uint32 {
   kSrcX8 = 1, kDstA8 = 2, kSrcCopy = 3, kDstCopy = 4,
   kMapReference = 5, kMapFrameA = 6, kMapFrameB = 7, /* change maps: A and B differ */
};
constexpr uint32 kChangedSide = 256;

struct Env {
   VKRDevice *dev = nullptr;

   Env()
   {
      if ((dev = vkbench::OpenSoftwareDevice()) == nullptr) {
         return;
      }
      const struct {
         uint32 sid, format, bind;
      } surfaces[] = {
         { kSrcX8, SVGA3D_X8R8G8B8, QELRENDEROPS_BIND_SHADER_RESOURCE },
         { kDstA8, SVGA3D_A8R8G8B8, QELRENDEROPS_BIND_RENDER_TARGET },
         { kSrcCopy, SVGA3D_B8G8R8A8_UNORM, QELRENDEROPS_BIND_SHADER_RESOURCE },
         { kDstCopy, SVGA3D_B8G8R8A8_UNORM, QELRENDEROPS_BIND_RENDER_TARGET },
         { kMapReference, SVGA3D_X8R8G8B8, QELRENDEROPS_BIND_SHADER_RESOURCE },
         { kMapFrameA, SVGA3D_X8R8G8B8, QELRENDEROPS_BIND_SHADER_RESOURCE },
         { kMapFrameB, SVGA3D_X8R8G8B8, QELRENDEROPS_BIND_SHADER_RESOURCE },
      };
      for (const auto &s : surfaces) {
         QELRenderOpsSurfaceDesc d = {};
         d.format = s.format;
         d.width = kW;
         d.height = kH;
         d.depth = d.numMipLevels = d.arraySize = d.sampleCount = 1;
         d.type = QELRENDEROPS_TYPE_2D;
         d.bindFlags = (uint16)s.bind;
         VKRSurface_DefineSurface(s.sid, &d);
      }
      /* Frame B differs from frame A in one square of kChangedSide pixels. */
      std::vector<uint32> pixels((size_t)kW * kH, 0xFF204060u);
      SVGA3dBltImage image = { SVGA3D_X8R8G8B8, kW, kH, 1, kW * 4, kW * kH * 4, pixels.data() };
      const SVGA3dVolumeCopyBox whole = { 0, 0, 0, kW, kH, 1, 0, 0, 0 };
      for (uint32 sid : { kMapReference, kMapFrameA }) {
         SVGA3dSurfaceImageId dst = { sid, 0, 0 };
         VKRSurface_UploadSysMemToSurface(&image, &dst, 0, &whole);
      }
      for (uint32 y = 0; y < kChangedSide; y++) {
         for (uint32 x = 0; x < kChangedSide; x++) {
            pixels[(size_t)(300 + y) * kW + 500 + x] = 0xFFFFFFFFu;
         }
      }
      SVGA3dSurfaceImageId dst = { kMapFrameB, 0, 0 };
      VKRSurface_UploadSysMemToSurface(&image, &dst, 0, &whole);
      VKRCommandEncoder_FlushAndSync(dev->encoder, VKR_Sync_Debug);
   }
};

Env &
TheEnv()
{
   static Env env;
   return env;
}

void
Frames(benchmark::State &state)
{
   state.SetItemsProcessed(state.iterations());
   state.SetBytesProcessed(state.iterations() * (int64_t)kW * kH * 4);
   state.counters["frames/s"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void
BM_PresentByQuadBlit(benchmark::State &state)
{
   Env &env = TheEnv();
   if (env.dev == nullptr) {
      state.SkipWithError("no software device");
      return;
   }
   SVGA3dSurfaceImageId src = { kSrcX8, 0, 0 }, dst = { kDstA8, 0, 0 };
   SVGA3dVolumeBox box = { 0, 0, 0, kW, kH, 1 };
   for (auto _ : state) {
      VKRBlit_Blit(env.dev, &src, &dst, NULL, VKR_BLIT_CONVERT, 0, 0, 255, VKR_BLIT_LOGIC_COPY,
                   0, &box, &box, NULL);
      VKRCommandEncoder_FlushAndSync(env.dev->encoder, VKR_Sync_Debug);
   }
   Frames(state);
}
BENCHMARK(BM_PresentByQuadBlit)->Unit(benchmark::kMillisecond)->UseRealTime();

void
BM_PresentByCopyImage(benchmark::State &state)
{
   Env &env = TheEnv();
   if (env.dev == nullptr) {
      state.SkipWithError("no software device");
      return;
   }
   VKRSurface *src = VKRenderer_GetSurface(kSrcCopy), *dst = VKRenderer_GetSurface(kDstCopy);
   VkImageCopy region = {};
   region.srcSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
   region.dstSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
   region.extent = { kW, kH, 1 };
   for (auto _ : state) {
      VkCommandBuffer cmd =
         VKRCommandEncoder_GetTransferCommandBuffer(env.dev->encoder, src, dst);
      VK.CmdCopyImage(cmd, src->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst->image,
                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
      VKRCommandEncoder_FlushAndSync(env.dev->encoder, VKR_Sync_Debug);
   }
   Frames(state);
}
BENCHMARK(BM_PresentByCopyImage)->Unit(benchmark::kMillisecond)->UseRealTime();

/*
 * A change-map pass per frame: argument 0 compares the reference with an
 * equal frame (no tile gathered), 1 with frames that alternate, so that a
 * square of kChangedSide pixels differs every frame.
 */
void
BM_ChangeMapPass(benchmark::State &state)
{
   Env &env = TheEnv();
   if (env.dev == nullptr) {
      state.SkipWithError("no software device");
      return;
   }
   const bool alternate = state.range(0) != 0;
   const uint32 mapSize = ((kW + 63) / 64) * ((kH + 7) / 8);
   std::vector<uint8> map(mapSize), pixels((size_t)kW * kH * 4);
   VMRegion region;
   VMRegion_UnionRect(&region, Rect{ 0, 0, (int32)kW, (int32)kH });
   const SVGA3dSurfaceImageId reference = { kMapReference, 0, 0 };
   uint32 frame = 0;
   for (auto _ : state) {
      const SVGA3dSurfaceImageId current = { alternate && frame++ % 2 == 0 ? kMapFrameB
                                                                           : kMapFrameA, 0, 0 };
      int32 form = QELRENDEROPS_CHANGEMAP_TILES8;
      uint32 length = 0;
      VKRChangeMap_Apply(&reference, &current, &region, &form, map.data(), mapSize, &length,
                         pixels.data(), 0, kW * 4);
      VKRCommandEncoder_FlushAndSync(env.dev->encoder, VKR_Sync_Debug);
   }
   Frames(state);
}
BENCHMARK(BM_ChangeMapPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
