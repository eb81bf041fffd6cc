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
#include "tests/support/hostSession.h"
#include "tools/hostpeer/hostPeer.h"
#include "tools/hostpeer/hostPeerRecords.h"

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
         session_.UseSoftwareDevice();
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
