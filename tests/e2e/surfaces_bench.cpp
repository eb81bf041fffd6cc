/*
 * Throughput of a 16 MiB surface image between the host and a renderer
 * process: uploads inline through FIFO A and from a data buffer, downloads
 * into a data buffer, each up to the fence that follows it, beside memcpy
 * of the same bytes in this process.
 *
 * One session of renderjail-test (or of RJ_SURFACES_PROGRAM with the
 * Vulkan renderer on the software device) serves every benchmark.
 */
#include "public/qelSandboxProtocol.h"
#include "tests/replay/surfaceRecords.h"
#include "tools/hostpeer/hostPeer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace surfrec;

constexpr uint32 kFormat = SVGA3D_R8G8B8A8_UNORM;
constexpr SVGA3dExtent kSize = { 2048, 2048, 1 };
constexpr uint32 kBytes = 2048 * 2048 * 4;   /* 16 MiB */
constexpr uint64 kUploadOffset = 8ull << 20;
constexpr uint64 kDownloadOffset = 32ull << 20;

std::string
BinPath(const std::string &name)
{
   const char *dir = getenv("RJ_BIN_DIR");
   char *real = realpath(dir != nullptr ? dir : "./bin", nullptr);
   std::string path = std::string(real != nullptr ? real : ".") + "/" + name;
   free(real);
   return path;
}

class Session {
public:
   Session()
   {
      const char *program = getenv("RJ_SURFACES_PROGRAM");
      std::string name = program != nullptr && *program != '\0' ? program : "renderjail-test";
      std::vector<std::string> args;
      if (name != "renderjail-test") {
         peer_.SetSetting("qel.vk.forceDevice", "llvmpipe");
         args = { "--config", "qel.vk.forceDevice=llvmpipe" };
      }
      peer_.StartFifoBDrain();
      peer_.StartHostService();
      ok_ = peer_.Start(BinPath(name), args) && peer_.Handshake(30000) &&
            peer_.WaitForLog("QELThread: SVGA thread is entering the main loop", 30000);
      if (ok_) {
         Write(DefineV3(1, kFormat, SVGA3D_SURFACE_BIND_SHADER_RESOURCE, 1, kSize));
         Bytes pixels = Pattern(kBytes, 1);
         peer_.WriteData(kUploadOffset, pixels.data(), pixels.size());
         Sync();
      }
   }

   ~Session()
   {
      if (peer_.ChildRunning()) {
         peer_.SendExit();
      }
      int status;
      if (!peer_.Wait(30000, &status)) {
         peer_.Kill(SIGKILL);
         peer_.Wait(-1, &status);
      }
      peer_.StopHostService();
      peer_.StopFifoBDrain();
   }

   bool Ok() const { return ok_; }

   void Write(const Bytes &bytes) { ok_ = ok_ && peer_.WriteFifoA(bytes.data(), bytes.size(), 30000); }

   void Sync()
   {
      uint32 value = ++fence_;
      Write(InsertFence(value));
      while (ok_ && __atomic_load_n(&peer_.Region()->publishedFence[1], __ATOMIC_ACQUIRE) < value) {
         if (!peer_.ChildRunning()) {
            ok_ = false;
         }
         std::this_thread::yield();
      }
   }

   QELDataBufferHandle Handle(uint64 offset) const
   {
      return QELDataBufferHandle_Make(QEL_DATA_BUFFER_REGION, offset);
   }

private:
   HostPeer peer_;
   bool ok_ = false;
   uint32 fence_ = 0;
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

void
BM_UploadThroughFifoA(benchmark::State &state)
{
   Session &s = TheSession();
   Bytes record = UploadEntire({ 1, 0, 0 }, Pattern(kBytes, 3));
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

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadThroughFifoA)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadFromDataBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadIntoDataBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
