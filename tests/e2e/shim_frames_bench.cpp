/*
 * Frames per second of a host-peer session on the software device: each
 * frame clears the 64x64 target and draws 1,000 small triangles (2x2-pixel
 * cells of a 32x32 grid), with one constant-buffer change before every
 * draw, then waits for a fence. Two kinds of change:
 *   - Rebind: the vertex stage's constant buffer 0 moves to another
 *     256-byte block of one buffer that holds every draw's offset (as the
 *     command encoder's benchmark changes its constant buffer);
 *   - Upload: 16 new bytes are written into the buffer inline through FIFO A.
 * Beside the frame rate, the renderer process's CPU time per draw (user and
 * system, from /proc/<pid>/stat) and the grid cells the last frame lit
 * (1,000 when every draw saw its own constants).
 *
 * The program is the shipped release renderjail (RJ_FRAMES_PROGRAM names
 * another), with the validation layer off and LP_NUM_THREADS=0 as in the
 * tests. BM_StatsBuildCost draws the rebinding frame in three sessions of
 * one run, side by side: renderjail, then renderjail-stats with cycle
 * timing off and on.
 */
#include "tests/support/frameScene.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using namespace framescene;

constexpr uint32 kDraws = 1000;
constexpr uint32 kGrid = 32;
constexpr float kCell = 2.0f / kGrid;
constexpr uint32 kBlock = 256;

/* User plus system CPU time of a process, in seconds. */
double
CpuSeconds(pid_t pid)
{
   std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
   std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
   /* Fields after the command name, which ends with the last ')': state is field 3. */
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

/* The offset of draw i: its cell of the grid, row by row from the top left. */
void
CellOffset(uint32 i, float (&offset)[4])
{
   offset[0] = (float)(i % kGrid) * kCell;
   offset[1] = -(float)(i / kGrid) * kCell;
   offset[2] = offset[3] = 0;
}

HostPeerOptions
LayoutOf(const std::string &program)
{
   HostPeerOptions options;
   options.statsBuild = program == "renderjail-stats";
   return options;
}

class Session {
public:
   explicit Session(const std::string &program, bool timing = false)
      : session_(LayoutOf(program), "rj-frames-bench")
   {
      if (getenv("LP_NUM_THREADS") == nullptr) {
         setenv("LP_NUM_THREADS", "0", 0);
      }
      session_.UseSoftwareDevice(false);
      if (timing) {
         session_.peer.SetSetting("qelStats.enableTiming", "TRUE");
      }
      ok_ = session_.StartSession(program);
      if (!ok_) {
         fprintf(stderr, "%s\n", session_.Failure().c_str());
         return;
      }
      /* One triangle in the top-left cell; the constants move it. */
      const float white[4] = { 1, 1, 1, 1 };
      Scene scene;
      scene.vs = VertexShader(true);
      scene.ps = ColorPS();
      const float corners[3][2] = { { -1.0f, 1.0f }, { -1.0f + kCell, 1.0f },
                                    { -1.0f, 1.0f - kCell } };
      for (const auto &xy : corners) {
         Vertex v = { { xy[0], xy[1], 0, 1 }, {} };
         std::memcpy(v.color, white, sizeof white);
         scene.vertices.push_back(v);
      }
      scene.constants = Bytes(kDraws * kBlock, 0);
      for (uint32 i = 0; i < kDraws; i++) {
         float offset[4];
         CellOffset(i, offset);
         std::memcpy(scene.constants.data() + i * kBlock, offset, sizeof offset);
      }
      for (const Bytes &r : SceneRecords(scene)) {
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

   /* Grid cells with a lit pixel in the target. */
   uint32 LitCells()
   {
      const Bytes frame = ReadBack(session_, kRTSid);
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

Session &
TheSession()
{
   const char *program = getenv("RJ_FRAMES_PROGRAM");
   static Session session(program != nullptr ? program : "renderjail");
   return session;
}

/* One frame's records: the clear, then per draw its constant change and the draw. */
Bytes
FrameRecords(bool upload)
{
   using namespace dxrec;
   Bytes frame = Cmd(kClearRenderTargetView, { 1, 0, 0, 0, FloatWord(1) });
   if (upload) {
      /* Every draw reads the first block, which the uploads rewrite. */
      hostrec::Append(&frame, Cmd(kSetSingleConstantBuffer,
                                  { 0, kVertex, kConstantSid, 0, kBlock }));
   }
   for (uint32 i = 0; i < kDraws; i++) {
      if (upload) {
         float offset[4];
         CellOffset(i, offset);
         Bytes bytes(sizeof offset);
         std::memcpy(bytes.data(), offset, sizeof offset);
         hostrec::Append(&frame, hostrec::UploadBox({ kConstantSid, 0, 0 },
                                                    { 0, 0, 0, 16, 1, 1, 0, 0, 0 }, 16, bytes));
      } else {
         hostrec::Append(&frame, Cmd(kSetSingleConstantBuffer,
                                     { 0, kVertex, kConstantSid, i * kBlock, kBlock }));
      }
      hostrec::Append(&frame, Cmd(kDraw, { 3, 0 }));
   }
   return frame;
}

void
Frames(benchmark::State &state, bool upload, Session &s = TheSession())
{
   if (!s.Ok()) {
      state.SkipWithError("the session failed");
      return;
   }
   const Bytes frame = FrameRecords(upload);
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

void
BM_FramesRebindingConstants(benchmark::State &state)
{
   Frames(state, false);
}

void
BM_FramesUploadingConstants(benchmark::State &state)
{
   Frames(state, true);
}

/* The same frame through renderjail (0) and renderjail-stats, timing off (1) and on (2). */
void
BM_StatsBuildCost(benchmark::State &state)
{
   static Session release("renderjail");
   static Session stats("renderjail-stats");
   static Session timed("renderjail-stats", true);
   Session *sessions[] = { &release, &stats, &timed };
   Frames(state, false, *sessions[state.range(0)]);
}

BENCHMARK(BM_StatsBuildCost)->ArgName("build")->DenseRange(0, 2)->Unit(benchmark::kMillisecond)
   ->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FramesRebindingConstants)->Unit(benchmark::kMillisecond)->UseRealTime()
   ->MinTime(2.0);
BENCHMARK(BM_FramesUploadingConstants)->Unit(benchmark::kMillisecond)->UseRealTime()
   ->MinTime(2.0);

}  // namespace
