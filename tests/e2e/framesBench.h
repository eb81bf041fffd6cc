/*
 * What the frame benchmarks share: a host-peer session of a shipped
 * renderer on the software device (validation layer off, LP_NUM_THREADS=0
 * as in the tests) that draws 1,000 small triangles a frame into the 2x2
 * cells of a 32x32 grid of a 64x64 target, the renderer process's CPU
 * time, the loop that sends whole frames and counts them, and the grid
 * cells the last frame lit (1,000 when every draw saw its own constants).
 */
#pragma once

#include "tools/session/frameScene.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace framesbench {

using hostrec::Bytes;

constexpr uint32 kDraws = 1000;
constexpr uint32 kGrid = 32;
constexpr float kCell = 2.0f / kGrid;

/* User plus system CPU time of a process, in seconds. */
inline double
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
inline void
CellOffset(uint32 i, float (&offset)[4])
{
   offset[0] = (float)(i % kGrid) * kCell;
   offset[1] = -(float)(i / kGrid) * kCell;
   offset[2] = offset[3] = 0;
}

/*
 * The colour of draw i in the scenes that change a pixel-stage constant
 * every draw: red 1 and a green and blue of its own (whole 8-bit steps).
 */
inline void
CellColor(uint32 i, float (&color)[4])
{
   color[0] = 1;
   color[1] = (float)((i % kGrid) * 8) / 255.0f;
   color[2] = (float)((i / kGrid) * 8) / 255.0f;
   color[3] = 1;
}

/*
 * Grid cells with a pixel of exactly their draw's CellColor in a 64x64
 * frame of RGBA8 bytes (bgra: B, G, R, A bytes).
 */
inline uint32
ColoredCells(const Bytes &frame, bool bgra)
{
   if (frame.size() != framescene::kFrameBytes) {
      return 0;
   }
   uint32 right = 0;
   for (uint32 i = 0; i < kGrid * kGrid && i < kDraws; i++) {
      float c[4];
      CellColor(i, c);
      std::vector<uint8> want = framescene::Unorm8(c);
      if (bgra) {
         std::swap(want[0], want[2]);
      }
      const uint32 x0 = (i % kGrid) * 2, y0 = (i / kGrid) * 2;
      bool any = false;
      for (uint32 y = y0; y < y0 + 2; y++) {
         for (uint32 x = x0; x < x0 + 2; x++) {
            any = any || std::equal(want.begin(), want.end(),
                                    &frame[(y * framescene::kSize + x) * 4]);
         }
      }
      right += any;
   }
   return right;
}

/* Grid cells with a lit pixel (red 255) in a 64x64 RGBA8 frame, rows from the top. */
inline uint32
LitCells(const Bytes &frame)
{
   if (frame.size() != framescene::kFrameBytes) {
      return 0;
   }
   uint32 lit = 0;
   for (uint32 i = 0; i < kGrid * kGrid; i++) {
      const uint32 x0 = (i % kGrid) * 2, y0 = (i / kGrid) * 2;
      bool any = false;
      for (uint32 y = y0; y < y0 + 2; y++) {
         for (uint32 x = x0; x < x0 + 2; x++) {
            any = any || frame[(y * framescene::kSize + x) * 4] == 255;
         }
      }
      lit += any;
   }
   return lit;
}

/* A running renderer with the caller's scene set up (Ok() says whether it came up). */
class Session {
public:
   Session(const HostPeerOptions &options, const char *workDirPrefix, const std::string &program,
           const std::vector<Bytes> &setup, bool timing = false)
      : session_(options, workDirPrefix)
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
   /* The statistics table after a fill the renderer was asked for (statistics builds). */
   bool FillStats(HostPeerStatsTable *table)
   {
      HostPeerStatsTable before;
      ok_ = ok_ && session_.peer.ReadStatsTable(&before);
      if (!ok_) {
         return false;
      }
      session_.peer.SignalRenderer(1u << SBXSignal_DumpStats);
      ok_ = hostsession::WaitUntil([&] {
         return session_.peer.ReadStatsTable(table) && table->generation > before.generation;
      });
      return ok_;
   }

   /* Grid cells with a lit pixel in the target surface sid. */
   uint32 LitCells(uint32 sid)
   {
      const Bytes frame = framescene::ReadBack(session_, sid);
      ok_ = ok_ && !frame.empty();
      return ok_ ? framesbench::LitCells(frame) : 0;
   }

   /* Grid cells with a pixel of their draw's colour in the target surface sid. */
   uint32 ColoredCells(uint32 sid, bool bgra)
   {
      const Bytes frame = framescene::ReadBack(session_, sid);
      ok_ = ok_ && !frame.empty();
      return ok_ ? framesbench::ColoredCells(frame, bgra) : 0;
   }

private:
   hostsession::HostSession session_;
   bool ok_ = false;
   pid_t pid_ = -1;
};

/* The program to measure: RJ_FRAMES_PROGRAM, or the shipped release renderjail. */
inline std::string
ProgramFromEnv()
{
   const char *program = getenv("RJ_FRAMES_PROGRAM");
   return program != nullptr ? program : "renderjail";
}

/* A skipped benchmark with the session's log when the session failed; FALSE then. */
inline bool
Healthy(benchmark::State &state, Session &s)
{
   if (s.Ok()) {
      return true;
   }
   fprintf(stderr, "%s\n", s.Log().c_str());
   state.SkipWithError("the session failed");
   return false;
}

/* What a frame's cells are checked for: lit, or of their draw's colour (in RGBA or BGRA bytes). */
enum class Cells { kLit, kColored, kColoredBgra };

/* The cells of target sid that passed the check. */
inline uint32
CheckedCells(Session &s, uint32 sid, Cells check)
{
   return check == Cells::kLit ? s.LitCells(sid) : s.ColoredCells(sid, check == Cells::kColoredBgra);
}

/*
 * Sends `frame` and waits for its fence once an iteration; counts frames
 * and draws a second, the renderer's CPU time a draw and the cells of the
 * last frame in target sid that passed the check (lit_cells, or
 * colored_cells).
 */
inline void
RunFrames(benchmark::State &state, Session &s, const Bytes &frame, uint32 sid,
          Cells check = Cells::kLit)
{
   if (!Healthy(state, s)) {
      return;
   }
   const double cpuBefore = CpuSeconds(s.Pid());
   for (auto _ : state) {
      s.Write(frame);
      s.Sync();
   }
   const double cpu = CpuSeconds(s.Pid()) - cpuBefore;
   if (!Healthy(state, s)) {
      return;
   }
   const uint32 cells = CheckedCells(s, sid, check);
   if (cells != kDraws) {
      state.SkipWithError(("the last frame showed " + std::to_string(cells) + " cells").c_str());
      return;
   }
   const double draws = double(state.iterations()) * kDraws;
   state.counters["fps"] = benchmark::Counter(double(state.iterations()),
                                              benchmark::Counter::kIsRate);
   state.counters["draws/s"] = benchmark::Counter(draws, benchmark::Counter::kIsRate);
   state.counters["renderer_cpu_us/draw"] = cpu * 1e6 / draws;
   state.counters[check == Cells::kLit ? "lit_cells" : "colored_cells"] = cells;
}

} // namespace framesbench
