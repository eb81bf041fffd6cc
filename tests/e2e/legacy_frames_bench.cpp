/*
 * Frames per second of a legacy-context session on the software device,
 * the scene of shim_frames_bench.cpp drawn the Direct3D 9 way: each frame
 * clears the 64x64 target and draws 1,000 small triangles (2x2-pixel cells
 * of a 32x32 grid), each after one SetShaderConst that moves it (a vs_2_0
 * adds c0 to the position; a ps_2_0 writes white), then waits for a
 * fence. Beside the frame rate, the renderer process's CPU time per draw
 * and the grid cells the last frame lit (1,000 when every draw saw its own
 * constant).
 *
 * The program is the shipped release renderjail (RJ_FRAMES_PROGRAM names
 * another), with the validation layer off and LP_NUM_THREADS=0 as in the
 * tests.
 */
#include "tests/support/frameScene.h"
#include "tests/support/legacyRecords.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using namespace legacyrec;
using framescene::kSize;
using hostrec::Record3D;

constexpr uint32 kDraws = 1000;
constexpr uint32 kGrid = 32;
constexpr float kCell = 2.0f / kGrid;
constexpr uint32 kCid = 1, kTargetSid = 10, kVertexSid = 11;

/* vs_2_0: dcl_position v0; add oPos, v0, c0. */
const std::vector<uint32> kOffsetVS = { 0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000,
                                        0x03000002, 0xC00F0000, 0x90E40000, 0xA0E40000,
                                        0x0000FFFF };

double
CpuSeconds(pid_t pid)
{
   std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
   std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
   std::istringstream rest(text.substr(text.rfind(')') + 2));
   std::string field;
   unsigned long long utime = 0, stime = 0;
   for (int i = 3; i <= 15 && rest >> field; i++) {
      if (i == 14) {
         utime = std::stoull(field);
      } else if (i == 15) {
         stime = std::stoull(field);
      }
   }
   return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

class Session {
public:
   Session() : session_(HostPeerOptions(), "rj-legacy-bench")
   {
      if (getenv("LP_NUM_THREADS") == nullptr) {
         setenv("LP_NUM_THREADS", "0", 0);
      }
      const char *program = getenv("RJ_FRAMES_PROGRAM");
      session_.UseSoftwareDevice(false);
      ok_ = session_.StartSession(program != nullptr ? program : "renderjail");
      if (!ok_) {
         fprintf(stderr, "%s\n", session_.Failure().c_str());
         return;
      }
      const float tri[3][4] = { { -1.0f, 1.0f, 0, 1 }, { -1.0f + kCell, 1.0f, 0, 1 },
                                { -1.0f, 1.0f - kCell, 0, 1 } };
      Bytes data(sizeof tri);
      memcpy(data.data(), tri, sizeof tri);
      const std::vector<Bytes> setup = {
         hostrec::DefineV3(kTargetSid, SVGA3D_A8R8G8B8,
                           SVGA3D_SURFACE_BIND_RENDER_TARGET | SVGA3D_SURFACE_BIND_SHADER_RESOURCE,
                           1, { kSize, kSize, 1 }),
         dxrec::Buffer(kVertexSid, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, (uint32)data.size()),
         hostrec::UploadEntire({ kVertexSid, 0, 0 }, data),
         Record3D(kDefineContext, Words({ kCid })),
         Record3D(kSetRenderTarget, SetRenderTarget(kCid, kRTColor0, kTargetSid)),
         Record3D(kSetViewport, RectCmd(kCid, 0, 0, kSize, kSize)),
         Record3D(kSetZRange, SetZRange(kCid, 0.0f, 1.0f)),
         Record3D(kSetRenderState, SetRenderStates(kCid, { { QEL3dRS::ZENABLE, 0 },
                                                           { QEL3dRS::CULLMODE, 1 } })),
         Record3D(kDefineShader, DefineShader(kCid, 1, kVertex, kOffsetVS)),
         Record3D(kDefineShader, DefineShader(kCid, 2, kPixel, ConstantPS())),
         Record3D(kSetShader, SetShader(kCid, kVertex, 1)),
         Record3D(kSetShader, SetShader(kCid, kPixel, 2)),
         Record3D(kSetShaderConst, SetShaderConstF(kCid, 0, kPixel, { 1, 1, 1, 1 })),
      };
      for (const Bytes &r : setup) {
         Write(r);
      }
      Sync();
      pid_ = session_.peer.Pid();
   }

   bool Ok() const { return ok_; }
   void Write(const Bytes &bytes) { ok_ = ok_ && session_.Write(bytes); }
   void Sync() { ok_ = ok_ && session_.Sync(); }
   pid_t Pid() const { return pid_; }
   std::string Log() { return session_.Log(); }

   uint32 LitCells()
   {
      const Bytes frame = framescene::ReadBack(session_, kTargetSid);
      ok_ = ok_ && !frame.empty();
      uint32 lit = 0;
      for (uint32 i = 0; ok_ && i < kGrid * kGrid; i++) {
         const uint32 x0 = (i % kGrid) * 2, y0 = (i / kGrid) * 2;
         bool any = false;
         for (uint32 y = y0; y < y0 + 2; y++) {
            for (uint32 x = x0; x < x0 + 2; x++) {
               any = any || frame[(y * kSize + x) * 4] == 255;
            }
         }
         lit += any;
      }
      return lit;
   }

private:
   hostsession::HostSession session_;
   bool ok_ = false;
   pid_t pid_ = -1;
};

/* One frame: the clear, then per draw the constant that moves it and the draw. */
Bytes
FrameRecords()
{
   Bytes frame = Record3D(kClear, Clear(kCid, 1, 0xFF000000, 1.0f, 0));
   const Bytes draw = Record3D(
      kDrawPrimitives,
      DrawPrimitives(kCid, { Decl(3, 0, kVertexSid, 0, 16) }, { Range(1, 1) }));
   for (uint32 i = 0; i < kDraws; i++) {
      const float dx = (float)(i % kGrid) * kCell, dy = -(float)(i / kGrid) * kCell;
      hostrec::Append(&frame, Record3D(kSetShaderConst, SetShaderConstF(kCid, 0, kVertex,
                                                                         { dx, dy, 0, 0 })));
      hostrec::Append(&frame, draw);
   }
   return frame;
}

void
BM_LegacyFramesSettingConstants(benchmark::State &state)
{
   static Session s;
   if (!s.Ok()) {
      state.SkipWithError("the session failed");
      return;
   }
   const Bytes frame = FrameRecords();
   const double cpuBefore = CpuSeconds(s.Pid());
   for (auto _ : state) {
      s.Write(frame);
      s.Sync();
   }
   const double cpu = CpuSeconds(s.Pid()) - cpuBefore;
   if (!s.Ok()) {
      fprintf(stderr, "%s\n", s.Log().c_str());
      state.SkipWithError("the session failed");
      return;
   }
   const double draws = double(state.iterations()) * kDraws;
   state.counters["fps"] = benchmark::Counter(double(state.iterations()),
                                              benchmark::Counter::kIsRate);
   state.counters["draws/s"] = benchmark::Counter(draws, benchmark::Counter::kIsRate);
   state.counters["renderer_cpu_us/draw"] = cpu * 1e6 / draws;
   state.counters["lit_cells"] = s.LitCells();
}

BENCHMARK(BM_LegacyFramesSettingConstants)->Unit(benchmark::kMillisecond)->UseRealTime()
   ->MinTime(2.0);

}  // namespace
