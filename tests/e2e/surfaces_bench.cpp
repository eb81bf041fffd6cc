/*
 * Throughput of a 16 MiB surface image between the host and a renderer
 * process: uploads inline through FIFO A and from a data buffer, downloads
 * into a data buffer, each up to the fence that follows it, beside memcpy
 * of the same bytes in this process. FenceOnly is that fence alone, what
 * the session adds to each transfer; the FIFO upload also reports the
 * host's own write into the ring (host_write_ms), which the host publishes
 * whole, so the renderer starts only after it.
 *
 * One session of renderjail-test (or of RJ_SURFACES_PROGRAM with the
 * Vulkan renderer on the software device, validation off) serves every
 * benchmark. With the software device, more give what the device alone
 * costs for the same image in this process: the bytes copied into a
 * mapped staging buffer and copied into the image (DirectUpload), or
 * copied out of the image into staging and from there into memory
 * (DirectDownload), each submitted and waited for; DirectCopyOnly is the
 * device's copy between staging and the image alone. RendererUpload and
 * RendererDownload are the Vulkan renderer's own transfers of the image
 * in this process (its debug build), without the host channel.
 */
#include "public/qelSandboxProtocol.h"
#include "tools/session/hostSession.h"
#include "tools/hostpeer/hostPeer.h"
#include "tools/hostpeer/hostPeerRecords.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrSurface.h"
#include "tests/vulkan/vkBenchDevice.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace hostrec;

constexpr uint32 kFormat = SVGA3D_R8G8B8A8_UNORM;
constexpr SVGA3dExtent kSize = { 2048, 2048, 1 };
constexpr uint32 kBytes = 2048 * 2048 * 4;   /* 16 MiB */
constexpr uint64 kUploadOffset = 8ull << 20;
constexpr uint64 kDownloadOffset = 32ull << 20;

/* One session for every benchmark; a failed step leaves it not Ok. */
class Session {
public:
   Session()
   {
      std::string program = hostsession::HostSession::ProgramFromEnv("RJ_SURFACES_PROGRAM");
      if (program != hostsession::kTestProgram) {
         session_.UseSoftwareDevice(false);
      }
      ok_ = session_.StartSession(program);
      if (ok_) {
         Write(DefineV3(1, kFormat, SVGA3D_SURFACE_BIND_SHADER_RESOURCE, 1, kSize));
         Bytes pixels = Pattern(kBytes, 1);
         session_.peer.WriteData(kUploadOffset, pixels.data(), pixels.size());
         Sync();
      }
   }

   bool Ok() const { return ok_; }

   void Write(const Bytes &bytes) { ok_ = ok_ && session_.Write(bytes); }

   void Sync() { ok_ = ok_ && session_.Sync(); }

   QELDataBufferHandle Handle(uint64 offset) const { return hostsession::RegionHandle(offset); }

private:
   hostsession::HostSession session_{ HostPeerOptions(), "rj-surfaces-bench" };
   bool ok_ = false;
};

Session &
TheSession()
{
   static Session session;
   return session;
}

void
BM_Memcpy(benchmark::State &state)
{
   Bytes from = Pattern(kBytes, 2), to(kBytes);
   for (auto _ : state) {
      memcpy(to.data(), from.data(), kBytes);
      benchmark::ClobberMemory();
   }
   state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

/* The fence alone: what the session adds to every transfer below. */
void
BM_FenceOnly(benchmark::State &state)
{
   Session &s = TheSession();
   for (auto _ : state) {
      s.Sync();
   }
   if (!s.Ok()) {
      state.SkipWithError("the session failed");
   }
}

void
BM_UploadThroughFifoA(benchmark::State &state)
{
   Session &s = TheSession();
   Bytes record = UploadEntire({ 1, 0, 0 }, Pattern(kBytes, 3));
   /* The host's own copy into the ring, apart from the renderer's work up to the fence. */
   std::chrono::steady_clock::duration writing{};
   for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      s.Write(record);
      writing += std::chrono::steady_clock::now() - start;
      s.Sync();
   }
   if (!s.Ok()) {
      state.SkipWithError("the session failed");
   }
   state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
   state.counters["host_write_ms"] =
      std::chrono::duration<double, std::milli>(writing).count() / double(state.iterations());
}

void
BM_UploadFromDataBuffer(benchmark::State &state)
{
   Session &s = TheSession();
   Bytes record = UploadPartial({ 1, 0, 0 }, { 0, 0, 0, kSize.width, kSize.height, 1 }, kFormat,
                                kSize.width * 4, kBytes, kBytes, s.Handle(kUploadOffset));
   for (auto _ : state) {
      s.Write(record);
      s.Sync();
   }
   if (!s.Ok()) {
      state.SkipWithError("the session failed");
   }
   state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void
BM_DownloadIntoDataBuffer(benchmark::State &state)
{
   Session &s = TheSession();
   Bytes record = DownloadEntire({ 1, 0, 0 }, s.Handle(kDownloadOffset), kBytes);
   for (auto _ : state) {
      s.Write(record);
      s.Sync();
   }
   if (!s.Ok()) {
      state.SkipWithError("the session failed");
   }
   state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

/*
 * The software device in this process, with a 16 MiB host-visible staging
 * buffer and a 2048 x 2048 R8G8B8A8 image in the general layout.
 */
class Direct {
public:
   Direct()
   {
      /* The renderer starts first, so its environment does not depend on the order of the runs. */
      TheSession();
      if (HostSessionIsSoftware() && (dev_ = vkbench::OpenSoftwareDevice()) != nullptr) {
         ok_ = Create();
      }
   }

   bool Ok() const { return ok_; }

   /* Host bytes into staging, staging into the image, submitted and waited for. */
   bool Upload(const Bytes &from)
   {
      memcpy(mapped_, from.data(), kBytes);
      return Record(true) && Submit();
   }

   /* The device's copy alone: staging into the image, or back, submitted and waited for. */
   bool Copy(bool upload) { return Record(upload) && Submit(); }

   /* The image into staging, submitted and waited for, staging into host bytes. */
   bool Download(Bytes *to)
   {
      if (!Record(false) || !Submit()) {
         return false;
      }
      memcpy(to->data(), mapped_, kBytes);
      return true;
   }

private:
   static bool HostSessionIsSoftware()
   {
      return hostsession::HostSession::ProgramFromEnv("RJ_SURFACES_PROGRAM") !=
             hostsession::kTestProgram;
   }

   bool Create()
   {
      VkMemoryPropertyFlags host =
         VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
      VKRSurface_CreateHostBuffer(dev_, kBytes,
                                  VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                     VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                  &host, &buffer_, &bufferMemory_);
      mapped_ = static_cast<uint8 *>(VKRMemory_MapAllocation(dev_, &bufferMemory_));
      VkMemoryPropertyFlags local = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
      VKRSurface_CreateImage(dev_, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, 0,
                             VkExtent3D{ kSize.width, kSize.height, 1 }, 1, 1,
                             VK_IMAGE_TILING_OPTIMAL,
                             VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                VK_IMAGE_USAGE_SAMPLED_BIT,
                             VK_SAMPLE_COUNT_1_BIT, nullptr, nullptr, &local, &image_,
                             &imageMemory_);
      VkCommandPoolCreateInfo pool = {};
      pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
      pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
      pool.queueFamilyIndex = (uint32)dev_->caps.queueFamily;
      VkCommandBufferAllocateInfo alloc = {};
      alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
      alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      alloc.commandBufferCount = 1;
      VkFenceCreateInfo fence = {};
      fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
      if (mapped_ == nullptr ||
          VK.CreateCommandPool(dev_->device, &pool, VK.allocator, &pool_) != VK_SUCCESS) {
         return false;
      }
      alloc.commandPool = pool_;
      if (VK.AllocateCommandBuffers(dev_->device, &alloc, &cmd_) != VK_SUCCESS ||
          VK.CreateFence(dev_->device, &fence, VK.allocator, &fence_) != VK_SUCCESS) {
         return false;
      }
      /* Into the general layout once; every copy then uses it. */
      VkCommandBufferBeginInfo begin = {};
      begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
      VkImageMemoryBarrier barrier = {};
      barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
      barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
      barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
      barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
      barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      barrier.image = image_;
      barrier.subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
      return VK.BeginCommandBuffer(cmd_, &begin) == VK_SUCCESS &&
             (VK.CmdPipelineBarrier(cmd_, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                    VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr,
                                    1, &barrier),
              VK.EndCommandBuffer(cmd_) == VK_SUCCESS) &&
             Submit();
   }

   /* One copy between the buffer and the image, with the barrier that orders it after the last. */
   bool Record(bool upload)
   {
      VkCommandBufferBeginInfo begin = {};
      begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
      begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
      if (VK.BeginCommandBuffer(cmd_, &begin) != VK_SUCCESS) {
         return false;
      }
      VkMemoryBarrier barrier = {};
      barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
      barrier.srcAccessMask = VK_ACCESS_HOST_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
      barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
      VK.CmdPipelineBarrier(cmd_, VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                            VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &barrier, 0, nullptr, 0,
                            nullptr);
      VkBufferImageCopy region = {};
      region.imageSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
      region.imageExtent = { kSize.width, kSize.height, 1 };
      if (upload) {
         VK.CmdCopyBufferToImage(cmd_, buffer_, image_, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
      } else {
         VK.CmdCopyImageToBuffer(cmd_, image_, VK_IMAGE_LAYOUT_GENERAL, buffer_, 1, &region);
         VkMemoryBarrier toHost = {};
         toHost.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
         toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
         toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
         VK.CmdPipelineBarrier(cmd_, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT,
                               0, 1, &toHost, 0, nullptr, 0, nullptr);
      }
      return VK.EndCommandBuffer(cmd_) == VK_SUCCESS;
   }

   bool Submit()
   {
      VkSubmitInfo submit = {};
      submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
      submit.commandBufferCount = 1;
      submit.pCommandBuffers = &cmd_;
      return VK.QueueSubmit(dev_->queues.queue, 1, &submit, fence_) == VK_SUCCESS &&
             VK.WaitForFences(dev_->device, 1, &fence_, VK_TRUE, UINT64_MAX) == VK_SUCCESS &&
             VK.ResetFences(dev_->device, 1, &fence_) == VK_SUCCESS;
   }

   VKRDevice *dev_ = nullptr;
   bool ok_ = false;
   VkBuffer buffer_ = VK_NULL_HANDLE;
   VKRMemoryAllocation bufferMemory_ = {};
   uint8 *mapped_ = nullptr;
   VkImage image_ = VK_NULL_HANDLE;
   VKRMemoryAllocation imageMemory_ = {};
   VkCommandPool pool_ = VK_NULL_HANDLE;
   VkCommandBuffer cmd_ = VK_NULL_HANDLE;
   VkFence fence_ = VK_NULL_HANDLE;
};

Direct &
TheDirect()
{
   static Direct direct;
   return direct;
}

/*
 * The Vulkan renderer's own transfer of the same image on the same device,
 * as the replay calls it (the render-ops slots), without the host channel:
 * what the renderer adds to the device's copy, apart from what the session
 * adds.
 */
class InProcess {
public:
   InProcess()
   {
      if (!TheDirect().Ok()) {
         return;
      }
      QELRenderOpsSurfaceDesc d = {};
      d.format = kFormat;
      d.width = kSize.width;
      d.height = kSize.height;
      d.depth = d.numMipLevels = d.arraySize = d.sampleCount = 1;
      d.type = QELRENDEROPS_TYPE_2D;
      d.bindFlags = QELRENDEROPS_BIND_SHADER_RESOURCE;
      VKRSurface_DefineSurface(kSid, &d);
      ok_ = VKRenderer_GetSurface(kSid) != nullptr;
   }

   bool Ok() const { return ok_; }

   /* Host bytes into the image, then flushed and waited for. */
   void Upload(const Bytes &from)
   {
      SVGA3dBltImage src = Image(const_cast<uint8 *>(from.data()));
      VKRSurface_UploadSysMemToSurface(&src, &kImage, 0, &kBox);
      VKRCommandEncoder_FlushAndSync(VKRenderer.device->encoder, VKR_Sync_Debug);
   }

   /* The image into host bytes (a download waits for the device itself). */
   void Download(Bytes *to)
   {
      SVGA3dBltImage dst = Image(to->data());
      VKRSurface_DownloadSurfaceToSysMem(&kImage, &dst, &kBox);
   }

private:
   static constexpr uint32 kSid = 1;
   static constexpr SVGA3dSurfaceImageId kImage = { kSid, 0, 0 };
   static constexpr SVGA3dVolumeCopyBox kBox = { 0, 0, 0, kSize.width, kSize.height, 1, 0, 0, 0 };

   static SVGA3dBltImage Image(uint8 *data)
   {
      return SVGA3dBltImage{ kFormat, kSize.width, kSize.height, 1, kSize.width * 4, kBytes, data };
   }

   bool ok_ = false;
};

InProcess &
TheInProcess()
{
   static InProcess inProcess;
   return inProcess;
}

void
BM_DirectUpload(benchmark::State &state)
{
   Direct &d = TheDirect();
   if (!d.Ok()) {
      state.SkipWithError("no software device in this process");
      return;
   }
   Bytes from = Pattern(kBytes, 4);
   bool ok = true;
   for (auto _ : state) {
      ok = ok && d.Upload(from);
   }
   if (!ok) {
      state.SkipWithError("a Vulkan call failed");
   }
   state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void
BM_DirectDownload(benchmark::State &state)
{
   Direct &d = TheDirect();
   if (!d.Ok()) {
      state.SkipWithError("no software device in this process");
      return;
   }
   Bytes to(kBytes);
   bool ok = true;
   for (auto _ : state) {
      ok = ok && d.Download(&to);
      benchmark::ClobberMemory();
   }
   if (!ok) {
      state.SkipWithError("a Vulkan call failed");
   }
   state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void
BM_DirectCopyOnly(benchmark::State &state)
{
   Direct &d = TheDirect();
   if (!d.Ok()) {
      state.SkipWithError("no software device in this process");
      return;
   }
   bool ok = true;
   for (auto _ : state) {
      ok = ok && d.Copy(state.range(0) != 0);
   }
   if (!ok) {
      state.SkipWithError("a Vulkan call failed");
   }
   state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void
BM_RendererUpload(benchmark::State &state)
{
   InProcess &r = TheInProcess();
   if (!r.Ok()) {
      state.SkipWithError("no software device in this process");
      return;
   }
   Bytes from = Pattern(kBytes, 5);
   for (auto _ : state) {
      r.Upload(from);
   }
   Bytes back(kBytes);
   r.Download(&back);
   if (back != from) {
      state.SkipWithError("the image does not hold the uploaded bytes");
      return;
   }
   state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void
BM_RendererDownload(benchmark::State &state)
{
   InProcess &r = TheInProcess();
   if (!r.Ok()) {
      state.SkipWithError("no software device in this process");
      return;
   }
   const Bytes held = Pattern(kBytes, 6);
   r.Upload(held);
   Bytes to(kBytes);
   for (auto _ : state) {
      r.Download(&to);
      benchmark::ClobberMemory();
   }
   if (to != held) {
      state.SkipWithError("the download does not match the image's bytes");
      return;
   }
   state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FenceOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadThroughFifoA)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadFromDataBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadIntoDataBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectUpload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectDownload)->Unit(benchmark::kMillisecond)->UseRealTime();
/* 1: staging into the image; 0: the image into staging. */
BENCHMARK(BM_DirectCopyOnly)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RendererUpload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RendererDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
