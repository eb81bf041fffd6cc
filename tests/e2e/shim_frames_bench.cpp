/*
 * Frames per second of a host-peer session on the software device: each
 * frame clears the 64x64 target and draws 1,000 small triangles (2x2-pixel
 * cells of a 32x32 grid), with one constant-buffer change before every
 * draw, then waits for a fence. Two kinds of change:
 *   - Rebind: the vertex stage's constant buffer 0 moves to another
 *     256-byte block of one buffer that holds every draw's offset (as the
 *     command encoder's benchmark changes its constant buffer);
 *   - Upload: 16 new bytes are written into the buffer inline through FIFO A;
 *   - Pixel constants (BM_FramesSettingPixelConstants): the rebinding
 *     frame, and each draw also binds its block to the pixel stage, whose
 *     shader writes the colour that follows the offset (every cell its own
 *     colour: colored_cells).
 * Beside the frame rate, the renderer process's CPU time per draw (user and
 * system, from /proc/<pid>/stat) and the grid cells the last frame lit
 * (1,000 when every draw saw its own constants).
 *
 * BM_FramesOverDirect sets the session's frame beside the same frame drawn
 * by a plain Vulkan program in this process (directFrame.h: the same
 * triangle, target, shaders' work and one constant change a draw, as a
 * dynamic offset, with Upload after writing the 16 bytes into the draw's
 * block), one after the other in every iteration. Its ratios, like with
 * like first:
 *   - frame_ratio: the session's frame time over the direct frame's (wall
 *     time of record, submit and wait);
 *   - cpu_over_direct_cpu: the renderer process's whole CPU time (every
 *     thread: the replay, the device model, the recording and the software
 *     device's execution) over the direct program's whole CPU time for its
 *     frame (recording, submission and the software device's execution);
 *   - svga_over_record: the renderer's svga thread alone (the replay, the
 *     device model and the recording, without the software device's
 *     execution) over the direct program's recording alone (bind and draw,
 *     from the first bind on);
 *   - renderer_cpu_over_direct_record: the renderer's whole CPU time, the
 *     software device's execution included, over the direct recording
 *     alone; not like with like, kept as the share of the device's work.
 * Beside them each side's figures a draw (renderer_cpu_us/draw,
 * svga_cpu_us/draw, direct_record_us/draw, direct_cpu_us/draw), both frame
 * times and both frames' lit cells. Google Benchmark prints counters by
 * name. Run it with --benchmark_repetitions=9
 * --benchmark_enable_random_interleaving=true: the repetitions report
 * median, min and max of every figure; --benchmark_min_time sets how long
 * each runs.
 *
 * BM_PixelFramesOverDirect does the same for the pixel-constant frame, the
 * direct program's fragment shader reading the colour from the draw's
 * block. BM_PathsOverDirect draws one scene through the DX context, a
 * legacy context (legacyFrames.h) and the direct program in every
 * iteration and sets the two paths side by side and over the direct
 * program.
 *
 * The program is the shipped release renderjail (RJ_FRAMES_PROGRAM names
 * another), with the validation layer off and LP_NUM_THREADS=0 as in the
 * tests. BM_StatsBuildCost draws the rebinding frame in three sessions of
 * one run, side by side: renderjail, then renderjail-stats with cycle
 * timing off and on.
 */
#include "tests/e2e/directFrame.h"
#include "tests/e2e/framesBench.h"
#include "tests/e2e/legacyFrames.h"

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

/* ps_4_0: writes constant buffer 0's second vector ("mov o0, cb0[1]"). */
Bytes
ConstantColorPS()
{
   using namespace sm4;
   Shader ps(kPS, 4, 0);
   ps.I(SM4_OPCODE_DCL_CONSTANT_BUFFER, { Src(SM4_OPERAND_CB, { 0, 2 }) })
      .I(SM4_OPCODE_DCL_OUTPUT, { Dst(SM4_OPERAND_O, 0xf, { 0 }) })
      .I(SM4_OPCODE_MOV, { Dst(SM4_OPERAND_O, 0xf, { 0 }), Src(SM4_OPERAND_CB, { 0, 1 }) })
      .I(SM4_OPCODE_RET);
   return Program(ps, SignatureBlock({ { 0, 1, 0xf, 0, 0 }, { 1, 0, 0xf, 0, 0 } },
                                     { { 0, 0, 0xf, 0, 0 } }));
}

/*
 * One triangle in the top-left cell; the constants move it. With
 * `pixelConstants` the pixel shader writes the colour that follows each
 * draw's offset in its block.
 */
Scene
FrameScene(bool pixelConstants = false)
{
   const float white[4] = { 1, 1, 1, 1 };
   Scene scene;
   scene.vs = VertexShader(true);
   scene.ps = pixelConstants ? ConstantColorPS() : ColorPS();
   const float corners[3][2] = { { -1.0f, 1.0f }, { -1.0f + kCell, 1.0f },
                                 { -1.0f, 1.0f - kCell } };
   for (const auto &xy : corners) {
      Vertex v = { { xy[0], xy[1], 0, 1 }, {} };
      std::memcpy(v.color, white, sizeof white);
      scene.vertices.push_back(v);
   }
   scene.constants = Bytes(kUploadBlock + kBlock, 0);
   for (uint32 i = 0; i < kDraws; i++) {
      float offset[4], color[4];
      CellOffset(i, offset);
      CellColor(i, color);
      std::memcpy(scene.constants.data() + i * kBlock, offset, sizeof offset);
      std::memcpy(scene.constants.data() + i * kBlock + 16, color, sizeof color);
   }
   return scene;
}

/* A session of program with the frame's scene set up. */
class FrameSession : public Session {
public:
   explicit FrameSession(const std::string &program, bool timing = false,
                         bool pixelConstants = false)
      : Session(LayoutOf(program), "rj-frames-bench", program,
                SceneRecords(FrameScene(pixelConstants)), timing)
   {
   }
};

/* The session of the frame's scene, or of the scene whose pixel shader reads the constants. */
Session &
TheSession(bool pixelConstants = false)
{
   static FrameSession session(ProgramFromEnv());
   static FrameSession pixelSession(ProgramFromEnv(), false, true);
   return pixelConstants ? pixelSession : session;
}

/* The legacy context's session of the same scene (legacyFrames.h). */
Session &
TheLegacySession()
{
   static Session session(HostPeerOptions(), "rj-legacy-bench", ProgramFromEnv(),
                          legacyframes::SetupRecords());
   return session;
}

/*
 * One frame's records: the clear, then per draw its constant change and
 * the draw; with `pixelConstants` each draw also binds its block to the
 * pixel stage.
 */
Bytes
FrameRecords(bool upload, bool pixelConstants = false)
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
      if (pixelConstants) {
         hostrec::Append(&frame, Cmd(kSetSingleConstantBuffer,
                                     { 0, kPixel, kConstantSid, i * kBlock, kBlock }));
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

void
BM_FramesSettingPixelConstants(benchmark::State &state)
{
   RunFrames(state, TheSession(true), FrameRecords(false, true), kRTSid, Cells::kColored);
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

/* The direct program's frame; with `pixelConstants` each block carries the draw's colour too. */
std::unique_ptr<directframe::Frame>
MakeDirectFrame(bool pixelConstants)
{
   const Scene scene = FrameScene(pixelConstants);
   float triangle[3][8];
   for (uint32 v = 0; v < 3; v++) {
      std::memcpy(triangle[v], &scene.vertices[v], sizeof triangle[v]);
   }
   std::vector<std::vector<float>> offsets(kDraws);
   for (uint32 i = 0; i < kDraws; i++) {
      float offset[4], color[4];
      CellOffset(i, offset);
      CellColor(i, color);
      offsets[i].assign(offset, offset + 4);
      if (pixelConstants) {
         offsets[i].insert(offsets[i].end(), color, color + 4);
      }
   }
   return std::make_unique<directframe::Frame>(kDraws, triangle, offsets, kBlock,
                                               pixelConstants);
}

directframe::Frame &
TheDirectFrame(bool pixelConstants = false)
{
   static std::unique_ptr<directframe::Frame> frame = MakeDirectFrame(false);
   static std::unique_ptr<directframe::Frame> pixelFrame = MakeDirectFrame(true);
   return pixelConstants ? *pixelFrame : *frame;
}

/* CPU time and wall time of one frame of a session. */
struct SessionFrameTimes {
   double wall = 0, cpu = 0, svga = 0;
};

/* Sends the frame and waits for it; adds its times. */
void
SessionFrame(Session &s, const Bytes &frame, SessionFrameTimes *sum, double *seconds = nullptr)
{
   const double cpu0 = ThreadsCpuSeconds(s.Pid()), svga0 = ThreadsCpuSeconds(s.Pid(), "svga");
   const auto t0 = std::chrono::steady_clock::now();
   s.Write(frame);
   s.Sync();
   const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
   sum->cpu += ThreadsCpuSeconds(s.Pid()) - cpu0;
   sum->svga += ThreadsCpuSeconds(s.Pid(), "svga") - svga0;
   sum->wall += wall;
   if (seconds != nullptr) {
      *seconds = wall;
   }
}

/* The direct program's frame, FALSE when it failed; adds its times. */
bool
DirectFrame(directframe::Frame &direct, bool upload, directframe::FrameTimes *sum)
{
   directframe::FrameTimes t;
   const bool drawn = direct.Draw(upload, &t);
   sum->record += t.record;
   sum->cpu += t.cpu;
   sum->wall += t.wall;
   return drawn;
}

/* A skipped benchmark when the direct program could not be set up; FALSE then. */
bool
DirectHealthy(benchmark::State &state, directframe::Frame &direct)
{
   if (direct.Error().empty()) {
      return true;
   }
   state.SkipWithError(("the direct program failed: " + direct.Error()).c_str());
   return false;
}

/*
 * The session's frame, then the direct program's, once an iteration; the
 * iteration's time is the session's frame.
 */
void
OverDirect(benchmark::State &state, bool upload, bool pixelConstants)
{
   Session &s = TheSession(pixelConstants);
   directframe::Frame &direct = TheDirectFrame(pixelConstants);
   if (!DirectHealthy(state, direct) || !Healthy(state, s)) {
      return;
   }
   const Bytes frame = FrameRecords(upload, pixelConstants);
   SessionFrameTimes sum;
   directframe::FrameTimes directSum;
   bool drawn = true;
   for (auto _ : state) {
      double seconds = 0;
      SessionFrame(s, frame, &sum, &seconds);
      state.SetIterationTime(seconds);
      drawn = DirectFrame(direct, upload, &directSum) && drawn;
   }
   if (!drawn) {
      state.SkipWithError("a direct frame failed");
      return;
   }
   if (!Healthy(state, s)) {
      return;
   }
   const uint32 cells = CheckedCells(s, kRTSid, pixelConstants ? Cells::kColored : Cells::kLit);
   const Bytes directFrame = direct.ReadBack();
   const uint32 directCells =
      pixelConstants ? ColoredCells(directFrame, false) : LitCells(directFrame);
   if (cells != kDraws || directCells != kDraws) {
      state.SkipWithError(("the last frames showed " + std::to_string(cells) + " and " +
                           std::to_string(directCells) + " cells").c_str());
      return;
   }
   const double frames = double(state.iterations()), draws = frames * kDraws;
   state.counters["frame_ms"] = sum.wall * 1e3 / frames;
   state.counters["direct_frame_ms"] = directSum.wall * 1e3 / frames;
   state.counters["frame_ratio"] = sum.wall / directSum.wall;
   state.counters["renderer_cpu_us/draw"] = sum.cpu * 1e6 / draws;
   state.counters["svga_cpu_us/draw"] = sum.svga * 1e6 / draws;
   state.counters["direct_record_us/draw"] = directSum.record * 1e6 / draws;
   state.counters["direct_cpu_us/draw"] = directSum.cpu * 1e6 / draws;
   state.counters["cpu_over_direct_cpu"] = sum.cpu / directSum.cpu;
   state.counters["svga_over_record"] = sum.svga / directSum.record;
   state.counters["renderer_cpu_over_direct_record"] = sum.cpu / directSum.record;
   state.counters[pixelConstants ? "colored_cells" : "lit_cells"] = cells;
   state.counters[pixelConstants ? "direct_colored_cells" : "direct_lit_cells"] = directCells;
}

void
BM_FramesOverDirect(benchmark::State &state)
{
   OverDirect(state, state.range(0) != 0, false);
}

void
BM_PixelFramesOverDirect(benchmark::State &state)
{
   OverDirect(state, false, true);
}

/*
 * One scene three ways in every iteration: the DX context's frame, the
 * legacy context's frame (legacyFrames.h) and the direct program's, the
 * vertex stage's constant changing every draw (pixel:0) or both stages'
 * (pixel:1). The iteration's time is the legacy frame. Reports each path's
 * frame rate, its renderer's CPU time a draw (all threads, and the svga
 * thread alone) and the direct program's whole CPU time a draw, the legacy
 * path over the DX path (CPU time a draw and frame rate), each path's CPU
 * time over the direct program's, and the checked cells of all three.
 */
void
BM_PathsOverDirect(benchmark::State &state)
{
   const bool pixelConstants = state.range(0) != 0;
   Session &dx = TheSession(pixelConstants);
   Session &legacy = TheLegacySession();
   directframe::Frame &direct = TheDirectFrame(pixelConstants);
   if (!DirectHealthy(state, direct) || !Healthy(state, dx) || !Healthy(state, legacy)) {
      return;
   }
   const Bytes dxFrame = FrameRecords(false, pixelConstants);
   const Bytes legacyFrame = legacyframes::FrameRecords(pixelConstants);
   SessionFrameTimes dxSum, legacySum;
   directframe::FrameTimes directSum;
   bool drawn = true;
   for (auto _ : state) {
      double seconds = 0;
      SessionFrame(dx, dxFrame, &dxSum);
      SessionFrame(legacy, legacyFrame, &legacySum, &seconds);
      state.SetIterationTime(seconds);
      drawn = DirectFrame(direct, false, &directSum) && drawn;
   }
   if (!drawn) {
      state.SkipWithError("a direct frame failed");
      return;
   }
   if (!Healthy(state, dx) || !Healthy(state, legacy)) {
      return;
   }
   const uint32 dxCells = CheckedCells(dx, kRTSid, pixelConstants ? Cells::kColored : Cells::kLit);
   const uint32 legacyCells = CheckedCells(legacy, legacyframes::kTargetSid,
                                           pixelConstants ? Cells::kColoredBgra : Cells::kLit);
   const Bytes directFrame = direct.ReadBack();
   const uint32 directCells =
      pixelConstants ? ColoredCells(directFrame, false) : LitCells(directFrame);
   if (dxCells != kDraws || legacyCells != kDraws || directCells != kDraws) {
      state.SkipWithError(("the last frames showed " + std::to_string(dxCells) + ", " +
                           std::to_string(legacyCells) + " and " + std::to_string(directCells) +
                           " cells").c_str());
      return;
   }
   const double frames = double(state.iterations()), draws = frames * kDraws;
   state.counters["dx_fps"] = frames / dxSum.wall;
   state.counters["legacy_fps"] = frames / legacySum.wall;
   state.counters["direct_fps"] = frames / directSum.wall;
   state.counters["dx_cpu_us/draw"] = dxSum.cpu * 1e6 / draws;
   state.counters["legacy_cpu_us/draw"] = legacySum.cpu * 1e6 / draws;
   state.counters["dx_svga_us/draw"] = dxSum.svga * 1e6 / draws;
   state.counters["legacy_svga_us/draw"] = legacySum.svga * 1e6 / draws;
   state.counters["direct_cpu_us/draw"] = directSum.cpu * 1e6 / draws;
   state.counters["legacy_over_dx_cpu"] = legacySum.cpu / dxSum.cpu;
   state.counters["legacy_over_dx_fps"] = dxSum.wall / legacySum.wall;
   state.counters["dx_over_direct_cpu"] = dxSum.cpu / directSum.cpu;
   state.counters["legacy_over_direct_cpu"] = legacySum.cpu / directSum.cpu;
   state.counters["dx_cells"] = dxCells;
   state.counters["legacy_cells"] = legacyCells;
   state.counters["direct_cells"] = directCells;
}

/*
 * The Vulkan calls a draw of the renderer records, counted through the
 * statistics build's dispatch page over whole frames: every entry point
 * called at least once a frame, as calls a draw, and their sum
 * (vk_calls/draw). The direct program makes two a draw (bind the set at
 * its dynamic offset, draw). Frames rebind (mode 0), upload (1) or set
 * the pixel stage's constants too (2).
 */
void
BM_VulkanCallsPerDraw(benchmark::State &state)
{
   const int mode = (int)state.range(0);
   static FrameSession sessions[] = { FrameSession("renderjail-stats"),
                                      FrameSession("renderjail-stats", false, true) };
   Session &s = sessions[mode == 2 ? 1 : 0];
   if (!Healthy(state, s)) {
      return;
   }
   const Bytes frame = FrameRecords(mode == 1, mode == 2);
   HostPeerStatsTable before, after;
   s.FillStats(&before);
   for (auto _ : state) {
      s.Write(frame);
      s.Sync();
   }
   s.FillStats(&after);
   if (!Healthy(state, s)) {
      return;
   }
   const uint32 cells = CheckedCells(s, kRTSid, mode == 2 ? Cells::kColored : Cells::kLit);
   if (cells != kDraws) {
      state.SkipWithError(("the last frame showed " + std::to_string(cells) + " cells").c_str());
      return;
   }
   const double draws = double(state.iterations()) * kDraws;
   double calls = 0;
   for (const HostPeerStat &e : after.entries) {
      const HostPeerStat *b = before.Find(e.name);
      if (e.name.rfind("VKR_vk", 0) != 0 || b == nullptr || e.values[0] - b->values[0] <
                                                              (uint64)state.iterations()) {
         continue;
      }
      const double perDraw = double(e.values[0] - b->values[0]) / draws;
      state.counters[e.name.substr(4)] = perDraw;
      calls += perDraw;
   }
   if (calls == 0) {
      state.SkipWithError("the statistics build counted no Vulkan call");
      return;
   }
   state.counters["vk_calls/draw"] = calls;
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
   ->UseRealTime()
   ->ComputeStatistics("min", [](const std::vector<double> &v) {
      return *std::min_element(v.begin(), v.end());
   })
   ->ComputeStatistics("max", [](const std::vector<double> &v) {
      return *std::max_element(v.begin(), v.end());
   });
BENCHMARK(BM_VulkanCallsPerDraw)->ArgName("mode")->DenseRange(0, 2)->Unit(benchmark::kMillisecond)
   ->UseRealTime();
BENCHMARK(BM_FramesRebindingConstants)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FramesUploadingConstants)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FramesSettingPixelConstants)->Unit(benchmark::kMillisecond)->UseRealTime();

/* Median, min and max of every figure over the repetitions. */
benchmark::internal::Benchmark *
WithMinMax(benchmark::internal::Benchmark *b)
{
   return b->Unit(benchmark::kMillisecond)->UseManualTime()
      ->ComputeStatistics("min", [](const std::vector<double> &v) {
         return *std::min_element(v.begin(), v.end());
      })
      ->ComputeStatistics("max", [](const std::vector<double> &v) {
         return *std::max_element(v.begin(), v.end());
      });
}

BENCHMARK(BM_FramesOverDirect)->ArgName("upload")->DenseRange(0, 1)->Apply([](auto *b) {
   WithMinMax(b);
});
BENCHMARK(BM_PixelFramesOverDirect)->Apply([](auto *b) { WithMinMax(b); });
BENCHMARK(BM_PathsOverDirect)->ArgName("pixel")->DenseRange(0, 1)->Apply([](auto *b) {
   WithMinMax(b);
});

}  // namespace
