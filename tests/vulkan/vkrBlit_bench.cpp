/*
 * One 1920 x 1080 present per frame on the software device: the quad blit
 * engine drawing an X8R8G8B8 image into an A8R8G8B8 one (the present that
 * converts), beside the same copy between surfaces of one format by
 * vkCmdCopyImage. Each iteration records the frame's work, submits it and
 * waits for it.
 */
#include "base/preference.h"
#include "main/qelLocks.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "public/svga3d_formats.h"
#include "renderers/vulkan/vkrBlit.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrCommandEncoderTransfer.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrUtil.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

constexpr uint32 kW = 1920, kH = 1080;

enum : uint32 { kSrcX8 = 1, kDstA8 = 2, kSrcCopy = 3, kDstCopy = 4 };

struct Env {
   VKRDevice *dev = nullptr;

   Env()
   {
      setenv("LP_NUM_THREADS", "0", 0);
      QELLocks_Init();
      Preference_SetFromString("qel.vk.forceDevice=llvmpipe", TRUE);
      QELMemMgrInitPoolData();
      QELMemMgr_PowerOn();
      QELConfig_InitFromPrefs(TRUE);
      QELGL_Lock();
      if (!VKRVulkan_Init(nullptr) || (dev = VKRDevice_Create()) == nullptr) {
         return;
      }
      VKRenderer.device = dev;
      const struct {
         uint32 sid, format, bind;
      } surfaces[] = {
         { kSrcX8, SVGA3D_X8R8G8B8, QELRENDEROPS_BIND_SHADER_RESOURCE },
         { kDstA8, SVGA3D_A8R8G8B8, QELRENDEROPS_BIND_RENDER_TARGET },
         { kSrcCopy, SVGA3D_B8G8R8A8_UNORM, QELRENDEROPS_BIND_SHADER_RESOURCE },
         { kDstCopy, SVGA3D_B8G8R8A8_UNORM, QELRENDEROPS_BIND_RENDER_TARGET },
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

}  // namespace
