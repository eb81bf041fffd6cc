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
 * BM_FramesOverDirect sets the session's frame beside the same frame drawn
 * by a plain Vulkan program in this process (directFrame.h: the same
 * triangle, target, shaders' work and one constant change a draw, as a
 * dynamic offset, with Upload after writing the 16 bytes into the draw's
 * block), one after the other in every iteration. It reports both frame
 * times and their ratio, the renderer's CPU time a draw against the direct
 * program's recording time a draw (bind and draw) and against its whole
 * CPU time a draw (recording, submission and the software device's work),
 * the CPU time a draw of the renderer's svga thread alone (the replay, the
 * device model and the recording, without the software device's
 * execution) against the direct recording, and both frames' lit cells. Run it with --benchmark_repetitions=9
 * --benchmark_enable_random_interleaving=true: the repetitions report
 * median, min and max of every figure.
 *
 * The program is the shipped release renderjail (RJ_FRAMES_PROGRAM names
 * another), with the validation layer off and LP_NUM_THREADS=0 as in the
 * tests. BM_StatsBuildCost draws the rebinding frame in three sessions of
 * one run, side by side: renderjail, then renderjail-stats with cycle
 * timing off and on.
 */
#include "tests/e2e/directFrame.h"
#include "tests/e2e/framesBench.h"

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <memory>

namespace {

using namespace framescene;
using namespace framesbench;

constexpr uint32 kBlock = 256;
/* The block past every draw's own that the uploading frame binds and rewrites. */
constexpr uint32 kUploadBlock = kDraws * kBlock;

HostPeerOptions
LayoutOf(const std::string &program)
{
   HostPeerOptions options;
   options.statsBuild = program == "renderjail-stats";
   return options;
}

/* One triangle in the top-left cell; the constants move it. */
Scene
FrameScene()
{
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
   scene.constants = Bytes(kUploadBlock + kBlock, 0);
   for (uint32 i = 0; i < kDraws; i++) {
      float offset[4];
      CellOffset(i, offset);
      std::memcpy(scene.constants.data() + i * kBlock, offset, sizeof offset);
   }
   return scene;
}

/* A session of program with the frame's scene set up. */
class FrameSession : public Session {
public:
   explicit FrameSession(const std::string &program, bool timing = false)
      : Session(LayoutOf(program), "rj-frames-bench", program, SceneRecords(FrameScene()), timing)
   {
   }
};

Session &
TheSession()
{
   static FrameSession session(ProgramFromEnv());
   return session;
}

/* One frame's records: the clear, then per draw its constant change and the draw. */
Bytes
FrameRecords(bool upload)
{
   using namespace dxrec;
   Bytes frame = Cmd(kClearRenderTargetView, { 1, 0, 0, 0, FloatWord(1) });
   if (upload) {
      /* Every draw reads the upload block, which the uploads rewrite. */
      hostrec::Append(&frame, Cmd(kSetSingleConstantBuffer,
                                  { 0, kVertex, kConstantSid, kUploadBlock, kBlock }));
   }
   for (uint32 i = 0; i < kDraws; i++) {
      if (upload) {
         float offset[4];
         CellOffset(i, offset);
         Bytes bytes(sizeof offset);
         std::memcpy(bytes.data(), offset, sizeof offset);
         hostrec::Append(&frame,
                         hostrec::UploadBox({ kConstantSid, 0, 0 },
                                            { kUploadBlock, 0, 0, 16, 1, 1, 0, 0, 0 }, 16, bytes));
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
   RunFrames(state, s, FrameRecords(upload), kRTSid);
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

/*
 * CPU time so far of the threads of a process, all of them or those named
 * `name`, in seconds (the scheduler's nanoseconds).
 */
double
ThreadsCpuSeconds(pid_t pid, const char *name = nullptr)
{
   const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
   DIR *dir = opendir(tasks.c_str());
   if (dir == nullptr) {
      return 0;
   }
   unsigned long long ns = 0;
   while (const dirent *e = readdir(dir)) {
      if (e->d_name[0] == '.') {
         continue;
      }
      const std::string task = tasks + "/" + e->d_name;
      std::string comm;
      if (name != nullptr && !(std::getline(std::ifstream(task + "/comm"), comm) && comm == name)) {
         continue;
      }
      std::ifstream stat(task + "/schedstat");
      unsigned long long run = 0;
      if (stat >> run) {
         ns += run;
      }
   }
   closedir(dir);
   return double(ns) * 1e-9;
}

directframe::Frame &
TheDirectFrame()
{
   static std::unique_ptr<directframe::Frame> frame = [] {
      const Scene scene = FrameScene();
      float triangle[3][8];
      for (uint32 v = 0; v < 3; v++) {
         std::memcpy(triangle[v], &scene.vertices[v], sizeof triangle[v]);
      }
      std::vector<std::vector<float>> offsets(kDraws);
      for (uint32 i = 0; i < kDraws; i++) {
         float offset[4];
         CellOffset(i, offset);
         offsets[i].assign(offset, offset + 4);
      }
      return std::make_unique<directframe::Frame>(kDraws, triangle, offsets, kBlock);
   }();
   return *frame;
}

/*
 * The session's frame, then the direct program's, once an iteration; the
 * iteration's time is the session's frame.
 */
void
BM_FramesOverDirect(benchmark::State &state)
{
   const bool upload = state.range(0) != 0;
   Session &s = TheSession();
   directframe::Frame &direct = TheDirectFrame();
   if (!direct.Error().empty()) {
      state.SkipWithError(("the direct program failed: " + direct.Error()).c_str());
      return;
   }
   if (!Healthy(state, s)) {
      return;
   }
   const Bytes frame = FrameRecords(upload);
   double wall = 0, cpu = 0, svga = 0;
   directframe::FrameTimes sum;
   bool drawn = true;
   for (auto _ : state) {
      const double cpu0 = ThreadsCpuSeconds(s.Pid()), svga0 = ThreadsCpuSeconds(s.Pid(), "svga");
      const auto t0 = std::chrono::steady_clock::now();
      s.Write(frame);
      s.Sync();
      const double seconds =
         std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      cpu += ThreadsCpuSeconds(s.Pid()) - cpu0;
      svga += ThreadsCpuSeconds(s.Pid(), "svga") - svga0;
      wall += seconds;
      state.SetIterationTime(seconds);
      directframe::FrameTimes t;
      drawn = drawn && direct.Draw(upload, &t);
      sum.record += t.record;
      sum.cpu += t.cpu;
      sum.wall += t.wall;
   }
   if (!drawn) {
      state.SkipWithError("a direct frame failed");
      return;
   }
   if (!Healthy(state, s)) {
      return;
   }
   const double frames = double(state.iterations()), draws = frames * kDraws;
   state.counters["frame_ms"] = wall * 1e3 / frames;
   state.counters["direct_frame_ms"] = sum.wall * 1e3 / frames;
   state.counters["frame_ratio"] = wall / sum.wall;
   state.counters["renderer_cpu_us/draw"] = cpu * 1e6 / draws;
   state.counters["svga_cpu_us/draw"] = svga * 1e6 / draws;
   state.counters["direct_record_us/draw"] = sum.record * 1e6 / draws;
   state.counters["direct_cpu_us/draw"] = sum.cpu * 1e6 / draws;
   state.counters["cpu_over_record"] = cpu / sum.record;
   state.counters["cpu_over_direct_cpu"] = cpu / sum.cpu;
   state.counters["svga_over_record"] = svga / sum.record;
   state.counters["lit_cells"] = s.LitCells(kRTSid);
   state.counters["direct_lit_cells"] = LitCells(direct.ReadBack());
}

/* The same frame through renderjail (0) and renderjail-stats, timing off (1) and on (2). */
void
BM_StatsBuildCost(benchmark::State &state)
{
   static FrameSession release("renderjail");
   static FrameSession stats("renderjail-stats");
   static FrameSession timed("renderjail-stats", true);
   Session *sessions[] = { &release, &stats, &timed };
   Frames(state, false, *sessions[state.range(0)]);
}

BENCHMARK(BM_StatsBuildCost)->ArgName("build")->DenseRange(0, 2)->Unit(benchmark::kMillisecond)
   ->UseRealTime()->MinTime(2.0)
   ->ComputeStatistics("min", [](const std::vector<double> &v) {
      return *std::min_element(v.begin(), v.end());
   })
   ->ComputeStatistics("max", [](const std::vector<double> &v) {
      return *std::max_element(v.begin(), v.end());
   });
BENCHMARK(BM_FramesRebindingConstants)->Unit(benchmark::kMillisecond)->UseRealTime()
   ->MinTime(2.0);
BENCHMARK(BM_FramesUploadingConstants)->Unit(benchmark::kMillisecond)->UseRealTime()
   ->MinTime(2.0);
BENCHMARK(BM_FramesOverDirect)->ArgName("upload")->DenseRange(0, 1)
   ->Unit(benchmark::kMillisecond)->UseManualTime()
   ->ComputeStatistics("min", [](const std::vector<double> &v) {
      return *std::min_element(v.begin(), v.end());
   })
   ->ComputeStatistics("max", [](const std::vector<double> &v) {
      return *std::max_element(v.begin(), v.end());
   });

}  // namespace
