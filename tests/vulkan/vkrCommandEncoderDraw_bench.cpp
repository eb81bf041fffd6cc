/*
 * CPU cost of one draw through the command encoder on the software device,
 * beside the cost of recording the same Vulkan commands directly:
 *   - unchanged state: the encoder's draw against a bare vkCmdDraw;
 *   - one changed constant buffer (its offset moves between two places):
 *     the encoder's setter and draw against vkCmdBindDescriptorSets with
 *     the new dynamic offset and vkCmdDraw.
 * Every 4096 draws the buffer is submitted and waited for, outside the
 * timing.
 *
 * The two ratio benchmarks give each figure beside its baseline from the
 * same run: rounds of encoder draws and direct draws in alternating order,
 * timed by the thread's CPU clock, reported as the median encoder/direct
 * ratio of the rounds with its spread (min..max) and the median time a
 * draw of each side.
 */
#include "public/svga3d_formats.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurface.h"
#include "tests/vulkan/vkBenchDevice.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <time.h>
#include <vector>

namespace {

constexpr uint32 kSide = 64;
constexpr uint32 kBatch = 4096;

VkShaderModule
Module(VkDevice device, const char *name)
{
   std::ifstream in(std::string(RJ_TEST_SPIRV_DIR) + "/" + name + ".spv", std::ios::binary);
   std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   VkShaderModuleCreateInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
   info.codeSize = bytes.size();
   info.pCode = reinterpret_cast<const uint32 *>(bytes.data());
   VkShaderModule module = VK_NULL_HANDLE;
   VK.CreateShaderModule(device, &info, VK.allocator, &module);
   return module;
}

struct Env {
   VKRDevice *dev = nullptr;
   VKRCommandEncoder *enc = nullptr;
   VKRSurface *target = nullptr, *vertices = nullptr, *constants = nullptr;
   VKRResourceView view = {};
   VKRStageShader vs = {}, ps = {};
   uint32 sinceFlush = 0;

   Env()
   {
      if ((dev = vkbench::OpenSoftwareDevice()) == nullptr) {
         return;
      }
      enc = dev->encoder;
      target = VKRSurface_Create(dev, 1, SVGA3D_B8G8R8A8_UNORM, 2, 0,
                                 QELRENDEROPS_BIND_RENDER_TARGET, 0, 1, 1, 0, 0, kSide, kSide, 1,
                                 1, 0, nullptr);
      vertices = VKRDevice_CreateInternalBuffer(dev, QELRENDEROPS_BIND_VERTEX_BUFFER, 48);
      constants = VKRDevice_CreateInternalBuffer(dev, QELRENDEROPS_BIND_CONSTANT_BUFFER, 512);
      VKRSurface_Zero(vertices);
      VKRSurface_Zero(constants);

      view.kind = VKR_VIEW_RTV;
      view.dimension = VKR_VIEW_DIM_2D;
      view.format = target->format;
      view.vkFormat = (VkFormat)target->vkFormat;
      view.swizzle = target->swizzle;
      view.mipCount = view.sliceCount = 1;
      view.surface = target;
      view.ycbcrKind = VKR_YCBCR_NONE;
      VkImageViewCreateInfo info = {};
      info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
      info.image = target->image;
      info.viewType = VK_IMAGE_VIEW_TYPE_2D;
      info.format = view.vkFormat;
      info.subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
      VK.CreateImageView(dev->device, &info, VK.allocator, &view.imageView);

      vs.stage = VKR_STAGE_VERT;
      vs.module = Module(dev->device, "position.vert");
      vs.layoutKey = VKRDescriptors_MakeKey(0, 0, 0, 0, 0, VKR_YCBCR_NONE, 0, 0, 0, 0, FALSE);
      ps.stage = VKR_STAGE_FRAG;
      ps.module = Module(dev->device, "uniform.frag");
      ps.layoutKey = VKRDescriptors_MakeKey(1, 1, 0, 0, 0, VKR_YCBCR_NONE, 0, 0, 0, 0, TRUE);
      ps.cbMask = 1;
      ps.fragOutputMask = 1;

      VKRResourceView *rtv = &view;
      VKRCommandEncoder_SetFramebuffer(enc, 1, 1, &rtv, nullptr);
      VKRCommandEncoder_SetVSPS(enc, &vs, &ps);
      VkVertexInputAttributeDescription attr = { 0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0 };
      VkVertexInputBindingDescription binding = { 0, 16, VK_VERTEX_INPUT_RATE_VERTEX };
      VKRCommandEncoder_SetVertexLayout(enc, 1, &attr, 1, &binding, nullptr);
      uint32 offset = 0;
      VKRCommandEncoder_SetVertexBuffers(enc, 1, &vertices, &offset);
      VKRViewport vp = { 0, 0, (float)kSide, (float)kSide, 0, 1 };
      VKRCommandEncoder_SetViewports(enc, 1, &vp, TRUE);
      Rect scissor = { 0, 0, (int32)kSide, (int32)kSide };
      VKRCommandEncoder_SetScissorRect(enc, 0, &scissor);
      VKRCommandEncoder_SetTopology(enc, 1, FALSE);
      VKRCommandEncoder_SetConstantBuffer(enc, VKR_STAGE_FRAG, 0, constants, 0, 256);
   }

   /* Submits and waits every kBatch draws, outside the timing. */
   void Tick(benchmark::State &state)
   {
      if (++sinceFlush == kBatch) {
         state.PauseTiming();
         VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
         VKRCommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, FALSE);
         sinceFlush = 0;
         state.ResumeTiming();
      }
   }
};

Env &
TheEnv()
{
   static Env env;
   return env;
}

bool
Ready(benchmark::State &state)
{
   Env &env = TheEnv();
   if (env.enc == nullptr) {
      state.SkipWithError("no software device");
      return false;
   }
   /* Open the render pass and bind everything once. */
   VKRCommandEncoder_Draw(env.enc, 0, 0, 3, 0, 0, 1, FALSE);
   return true;
}

void
BM_EncoderDrawUnchangedState(benchmark::State &state)
{
   if (!Ready(state)) {
      return;
   }
   Env &env = TheEnv();
   for (auto _ : state) {
      VKRCommandEncoder_Draw(env.enc, 0, 0, 3, 0, 0, 1, FALSE);
      env.Tick(state);
   }
}

void
BM_DirectDrawUnchangedState(benchmark::State &state)
{
   if (!Ready(state)) {
      return;
   }
   Env &env = TheEnv();
   for (auto _ : state) {
      VK.CmdDraw(env.enc->submission.current->cmdBuffer, 3, 1, 0, 0);
      env.Tick(state);
   }
}

void
BM_EncoderDrawChangedConstantBuffer(benchmark::State &state)
{
   if (!Ready(state)) {
      return;
   }
   Env &env = TheEnv();
   uint32 n = 0;
   for (auto _ : state) {
      VKRCommandEncoder_SetConstantBuffer(env.enc, VKR_STAGE_FRAG, 0, env.constants,
                                          (++n & 1) * 256, 256);
      VKRCommandEncoder_Draw(env.enc, 0, 0, 3, 0, 0, 1, FALSE);
      env.Tick(state);
   }
}

void
BM_DirectDrawChangedConstantBuffer(benchmark::State &state)
{
   if (!Ready(state)) {
      return;
   }
   Env &env = TheEnv();
   const VKRRecordedState &st = env.enc->recording.state;
   uint32 n = 0;
   for (auto _ : state) {
      uint32 offset = (++n & 1) * 256;
      VkCommandBuffer cmd = env.enc->submission.current->cmdBuffer;
      VK.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, st.layout, VKR_STAGE_FRAG, 1,
                               &st.sets[VKR_STAGE_FRAG], 1, &offset);
      VK.CmdDraw(cmd, 3, 1, 0, 0);
      env.Tick(state);
   }
}

/* ------------------------------------------------------------------------
 * Ratios against the baseline in the same run
 */

constexpr uint32 kRounds = 11;

double
ThreadSeconds()
{
   timespec ts;
   clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
   return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

/*
 * Nanoseconds a draw over `segments` segments of kBatch draws; each segment
 * starts in an open render pass with everything bound and ends submitted
 * and waited for, outside the timing.
 */
template <typename DrawFn>
double
TimeSegments(Env &env, uint32 segments, DrawFn draw)
{
   double seconds = 0;
   for (uint32 seg = 0; seg < segments; seg++) {
      VKRCommandEncoder_Draw(env.enc, 0, 0, 3, 0, 0, 1, FALSE);
      double start = ThreadSeconds();
      for (uint32 i = 0; i < kBatch; i++) {
         draw(i);
      }
      seconds += ThreadSeconds() - start;
      VKRCommandEncoder_FlushAndSync(env.enc, VKR_Sync_Debug);
   }
   return seconds * 1e9 / (segments * kBatch);
}

double
Median(std::vector<double> v)
{
   std::sort(v.begin(), v.end());
   return v[v.size() / 2];
}

/*
 * Rounds of both sides in alternating order, `segments` segments a side
 * and round; the figures as counters.
 */
template <typename EncoderFn, typename DirectFn>
void
RunRatio(benchmark::State &state, uint32 segments, EncoderFn encoderDraw, DirectFn directDraw)
{
   if (!Ready(state)) {
      return;
   }
   Env &env = TheEnv();
   VKRCommandEncoder_FlushAndSync(env.enc, VKR_Sync_Debug);
   std::vector<double> ratios, encoderNs, directNs;
   for (auto _ : state) {
      for (uint32 r = 0; r < kRounds; r++) {
         double e, d;
         if (r % 2 == 0) {
            d = TimeSegments(env, segments, directDraw);
            e = TimeSegments(env, segments, encoderDraw);
         } else {
            e = TimeSegments(env, segments, encoderDraw);
            d = TimeSegments(env, segments, directDraw);
         }
         encoderNs.push_back(e);
         directNs.push_back(d);
         ratios.push_back(e / d);
      }
   }
   env.sinceFlush = 0;
   state.counters["ratio"] = Median(ratios);
   state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
   state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
   state.counters["encoder_ns"] = Median(encoderNs);
   state.counters["direct_ns"] = Median(directNs);
}

void
BM_RatioUnchangedState(benchmark::State &state)
{
   Env &env = TheEnv();
   /* Short segments: more of them for a steady figure. */
   RunRatio(
      state, 16, [&](uint32) { VKRCommandEncoder_Draw(env.enc, 0, 0, 3, 0, 0, 1, FALSE); },
      [&](uint32) { VK.CmdDraw(env.enc->submission.current->cmdBuffer, 3, 1, 0, 0); });
}

void
BM_RatioChangedConstantBuffer(benchmark::State &state)
{
   Env &env = TheEnv();
   /* Each segment's GPU work takes long on the software device: few of them. */
   RunRatio(
      state, 4,
      [&](uint32 i) {
         VKRCommandEncoder_SetConstantBuffer(env.enc, VKR_STAGE_FRAG, 0, env.constants,
                                             (i & 1) * 256, 256);
         VKRCommandEncoder_Draw(env.enc, 0, 0, 3, 0, 0, 1, FALSE);
      },
      [&](uint32 i) {
         uint32 offset = (i & 1) * 256;
         VkCommandBuffer cmd = env.enc->submission.current->cmdBuffer;
         VK.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, env.enc->recording.state.layout,
                                  VKR_STAGE_FRAG, 1, &env.enc->recording.state.sets[VKR_STAGE_FRAG], 1,
                                  &offset);
         VK.CmdDraw(cmd, 3, 1, 0, 0);
      });
}

/* A fixed count: the untimed GPU work of each batch would otherwise dominate the run. */
constexpr int64 kIterations = 400000;
BENCHMARK(BM_EncoderDrawUnchangedState)->Iterations(kIterations);
BENCHMARK(BM_DirectDrawUnchangedState)->Iterations(kIterations);
BENCHMARK(BM_EncoderDrawChangedConstantBuffer)->Iterations(kIterations);
BENCHMARK(BM_DirectDrawChangedConstantBuffer)->Iterations(kIterations);
BENCHMARK(BM_RatioUnchangedState)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RatioChangedConstantBuffer)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
