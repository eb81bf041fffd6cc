/*
 * Surface maps on the software device: uploading and downloading a 4 MiB
 * R8G8B8A8 surface through a discarding write map and a read map, beside
 * a memcpy of the same bytes. Each upload waits for its GPU copy, so one
 * iteration is the whole trip.
 */
#include "public/svga3d_formats.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrSurface.h"
#include "tests/vulkan/vkBenchDevice.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Two benchmarks share one device and one surface, which TheEnv builds on its first call, and each
// iteration maps the whole mip, copies kBytes in one run and unmaps. If no device opens, the
// surface stays null and those benchmarks skip themselves. The plain memcpy needs neither device
// nor surface, so it still runs then and gives the host-only figure to compare with.
constexpr uint32 kSide = 1024; /* 1024 x 1024 x 4 bytes = 4 MiB */
// The cast makes the product size_t from its first factor on. In 32 bits a side of 32768 would
// give 2^32 bytes and wrap to 0.
constexpr size_t kBytes = (size_t)kSide * kSide * 4;
constexpr uint32 kSid = 1;

struct Env {
   VKRDevice *dev = nullptr;
   VKRSurface *surface = nullptr;
   // Uploads read from this buffer and downloads write into it. Filling it here touches its pages
   // before any timed loop.
   std::vector<uint8> host = std::vector<uint8>(kBytes, 0x5a);

   Env()
   {
      if ((dev = vkbench::OpenSoftwareDevice()) == nullptr) {
         return;
      }
      QELRenderOpsSurfaceDesc d = {};
      d.format = SVGA3D_R8G8B8A8_UNORM;
      d.width = d.height = kSide;
      d.depth = d.numMipLevels = d.arraySize = d.sampleCount = 1;
      d.type = QELRENDEROPS_TYPE_2D;
      d.bindFlags = QELRENDEROPS_BIND_SHADER_RESOURCE;
      VKRSurface_DefineSurface(kSid, &d);
      surface = VKRenderer_GetSurface(kSid);
   }
};

Env &
TheEnv()
{
   static Env env;
   return env;
}

void
MapWholeMip(uint32 flags, QELRenderOpsMap *map)
{
   Env &env = TheEnv();
   SVGA3dSurfaceImageId image = { kSid, 0, 0 };
   VKRSurface_MapMip(env.dev, env.surface, &image, flags, map);
}

void
BM_UploadThroughMap(benchmark::State &state)
{
   Env &env = TheEnv();
   if (env.surface == nullptr) {
      state.SkipWithError("no software device");
      return;
   }
   for (auto _ : state) {
      QELRenderOpsMap map = {};
      MapWholeMip(QELRENDEROPS_MAP_WRITE | QELRENDEROPS_MAP_DISCARD, &map);
      // One memcpy for the whole mip relies on rows without padding, a pitch of 1024 * 4 = 4096
      // bytes.
      memcpy(map.mapped.data, env.host.data(), kBytes);
      VKRSurface_UnmapBox(env.dev, env.surface, &map);
      VKRCommandEncoder_FlushAndSync(env.dev->encoder, VKR_Sync_Debug);
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBytes);
}
BENCHMARK(BM_UploadThroughMap)->Unit(benchmark::kMillisecond);

void
BM_DownloadThroughMap(benchmark::State &state)
{
   Env &env = TheEnv();
   if (env.surface == nullptr) {
      state.SkipWithError("no software device");
      return;
   }
   for (auto _ : state) {
      QELRenderOpsMap map = {};
      MapWholeMip(QELRENDEROPS_MAP_READ, &map);
      // The copy reads the mapping at once, so the wait for the GPU's data has to fall inside the
      // map call.
      memcpy(env.host.data(), map.mapped.data, kBytes);
      VKRSurface_UnmapBox(env.dev, env.surface, &map);
      benchmark::DoNotOptimize(env.host.data());
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBytes);
}
BENCHMARK(BM_DownloadThroughMap)->Unit(benchmark::kMillisecond);

void
BM_Memcpy(benchmark::State &state)
{
   std::vector<uint8> a(kBytes, 1), b(kBytes, 2);
   for (auto _ : state) {
      memcpy(b.data(), a.data(), kBytes);
      benchmark::DoNotOptimize(b.data());
      // DoNotOptimize lets the pointer escape and the clobber counts as a read of all memory;
      // together they keep the compiler from dropping the repeated copy.
      benchmark::ClobberMemory();
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBytes);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace
