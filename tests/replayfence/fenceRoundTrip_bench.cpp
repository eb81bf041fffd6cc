/*
 * Fence round trips through a whole renderer: the host peer writes
 * InsertFence into FIFO A of renderjail-test-release (the test renderer,
 * whose fences pass at once, over the release core the shipped renderjail
 * runs; RJ_FENCE_BENCH_PROGRAM names another, renderjail-test for the
 * debug core), the renderer replays it, flushes, retires the passed fence,
 * publishes the value at 0x38 and notifies the host with
 * HUXSignal_DrainFences; the host takes the notification and reads the
 * value. One iteration is one such round trip (RoundTrip), or a batch of
 * 64 fences written back to back and awaited by the last one (Pipelined).
 * context_switches counts, per iteration, those of the host's waiting
 * thread and of every renderer thread (both processes for the ping-pong);
 * cpu_us is the CPU time per iteration of the same threads (the host's
 * waiting thread, every thread of the other process), and cpus that time
 * over the real time: how many CPUs the round trips keep busy, spinning
 * and lingering before a sleep included.
 * With a statistics program (RJ_FENCE_BENCH_PROGRAM=renderjail-stats, the
 * Vulkan renderer on the software device) the round trips also report, per
 * iteration, how often glLock was taken (gl_locks: the svga thread takes it
 * again after each sleep), how often another renderer thread asked the svga
 * thread for it (gl_yield_requests) and the time threads waited for it
 * (gl_wait_us), from the statistics table the host reads.
 * The command line sets the minimum time (--benchmark_min_time).
 *
 * The renderer is started once for the whole run, in a temporary working
 * directory.
 */
#include "public/qelReplayProtocol.h"
#include "tools/session/hostSession.h"
#include "tools/hostpeer/hostPeer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kTimeoutMs = 20000;
constexpr uint32 kDrainFencesBit = 1u << 2;

/* What the threads of the processes a benchmark watches have done so far. */
struct Tally {
   uint64 switches = 0;   /* voluntary and forced context switches */
   uint64 cpuNs = 0;      /* time on a CPU */
   uint64 wallNs = 0;     /* when it was taken */
};

/* Every live thread of another process: its status and the scheduler's time on a CPU. */
void
AddProcess(pid_t pid, Tally *tally)
{
   std::string dir = "/proc/" + std::to_string(pid) + "/task";
   DIR *d = opendir(dir.c_str());
   if (d == nullptr) {
      return;
   }
   while (struct dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') {
         continue;
      }
      std::string task = dir + "/" + e->d_name;
      std::ifstream status(task + "/status");
      std::string line;
      while (std::getline(status, line)) {
         if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
             line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
            tally->switches += std::stoull(line.substr(line.find(':') + 1));
         }
      }
      std::ifstream schedstat(task + "/schedstat");
      uint64 onCpuNs = 0;
      if (schedstat >> onCpuNs) {
         tally->cpuNs += onCpuNs;
      }
   }
   closedir(d);
}

/* The host's waiting thread (the calling one), and every thread of the other process. */
Tally
Watch(pid_t other)
{
   Tally tally;
   struct rusage ru;
   getrusage(RUSAGE_THREAD, &ru);
   tally.switches = (uint64)ru.ru_nvcsw + (uint64)ru.ru_nivcsw;
   struct timespec ts;
   clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
   tally.cpuNs = (uint64)ts.tv_sec * 1000000000ull + (uint64)ts.tv_nsec;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   tally.wallNs = (uint64)ts.tv_sec * 1000000000ull + (uint64)ts.tv_nsec;
   AddProcess(other, &tally);
   return tally;
}

/* Per iteration: context switches and CPU time since `before`, and the CPUs kept busy. */
void
ReportTally(benchmark::State &state, const Tally &before, pid_t other)
{
   Tally now = Watch(other);
   double cpuNs = (double)(now.cpuNs - before.cpuNs);
   state.counters["context_switches"] =
      benchmark::Counter((double)(now.switches - before.switches),
                         benchmark::Counter::kAvgIterations);
   state.counters["cpu_us"] = benchmark::Counter(cpuNs / 1000.0, benchmark::Counter::kAvgIterations);
   state.counters["cpus"] = cpuNs / (double)(now.wallNs - before.wallNs);
}

const char *
Program()
{
   const char *program = getenv("RJ_FENCE_BENCH_PROGRAM");
   return program != nullptr && *program != '\0' ? program : "renderjail-test-release";
}

bool
IsStatsProgram()
{
   return strstr(Program(), "-stats") != nullptr;
}

HostPeerOptions
Layout()
{
   HostPeerOptions options;
   options.statsBuild = IsStatsProgram();
   return options;
}

/* The growth of a statistic's first value (its count) and, for a timed one,
 * of its total cycles. */
uint64
Grown(const HostPeerStatsTable &before, const HostPeerStatsTable &after, const char *name,
      uint32 value)
{
   const HostPeerStat *a = before.Find(name), *b = after.Find(name);
   return a != nullptr && b != nullptr ? b->values[value] - a->values[value] : 0;
}

/* The time-stamp counter's ticks a microsecond, from the clock over 20 ms. */
double
TicksPerUs()
{
   static double ticks = [] {
      auto t0 = std::chrono::steady_clock::now();
      uint64 c0 = __builtin_ia32_rdtsc();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      uint64 c1 = __builtin_ia32_rdtsc();
      double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                     .count();
      return (double)(c1 - c0) / us;
   }();
   return ticks;
}

/* Who waited for glLock while the round trips ran, per iteration. */
void
ReportGLLock(benchmark::State &state, const HostPeerStatsTable &before,
             const HostPeerStatsTable &after)
{
   for (const char *name :
        { "QELGL_Lock", "QELGL_YieldRequests", "QELGL_Contended", "QELGL_Wait" }) {
      if (before.Find(name) == nullptr || after.Find(name) == nullptr) {
         state.SkipWithError("the statistics table lacks a glLock statistic");
         return;
      }
   }
   /* Acquires: the svga thread's after each sleep, and any other thread's. */
   state.counters["gl_locks"] =
      benchmark::Counter((double)Grown(before, after, "QELGL_Lock", 0),
                         benchmark::Counter::kAvgIterations);
   state.counters["gl_yield_requests"] =
      benchmark::Counter((double)Grown(before, after, "QELGL_YieldRequests", 0),
                         benchmark::Counter::kAvgIterations);
   state.counters["gl_contended"] =
      benchmark::Counter((double)Grown(before, after, "QELGL_Contended", 0),
                         benchmark::Counter::kAvgIterations);
   state.counters["gl_wait_us"] =
      benchmark::Counter((double)Grown(before, after, "QELGL_Wait", 2) / TicksPerUs(),
                         benchmark::Counter::kAvgIterations);
}

/* The host takes the renderer's notifications itself: no host service. */
struct Session {
   hostsession::HostSession session{ Layout(), "rj-fencebench" };
   HostPeer &peer = session.peer;
   uint32 value = 0;
   bool ok = false;

   Session()
   {
      peer.SetEnv("RJ_TEST_RENDERER_FENCES", "immediate");
      if (IsStatsProgram()) {
         session.UseSoftwareDevice(/*validate=*/false);
         peer.SetSetting("qelStats.enableTiming", "TRUE");
      }
      const char *program = Program();
      ok = session.Start(program, {}, /*drain=*/true, /*service=*/false) &&
           peer.Handshake(kTimeoutMs) && peer.WaitForLog(hostsession::kMainLoopLine, kTimeoutMs);
      if (!ok) {
         fprintf(stderr, "fence benchmark: no renderer session: %s\n%s\n",
                 session.Failure().c_str(), peer.Output().c_str());
      }
   }

   void InsertFence(uint32 v)
   {
      peer.WriteRecord(QELREPLAY_CONTROL_CMD_ID, QELREPLAY_CONTROL_INSERT_FENCE, &v, sizeof v,
                       kTimeoutMs);
   }

   /* Takes notifications until one carries the drain bit and v is published. */
   bool AwaitPublished(uint32 v)
   {
      for (int i = 0; i < 1000; i++) {
         uint32 bits = peer.WaitHostSignals(kTimeoutMs);
         if ((bits & kDrainFencesBit) != 0 &&
             __atomic_load_n(&peer.Region()->publishedFence[1], __ATOMIC_ACQUIRE) == v) {
            return true;
         }
      }
      return false;
   }

   /* A fill of the statistics table (signal 2), awaited by its generation;
    * false without one. */
   bool Stats(HostPeerStatsTable *table)
   {
      HostPeerStatsTable before;
      if (!IsStatsProgram() || !peer.ReadStatsTable(&before)) {
         return false;
      }
      peer.SignalRenderer(1u << SBXSignal_DumpStats);
      return hostsession::WaitUntil([&] {
         return peer.ReadStatsTable(table) && table->generation > before.generation;
      }, kTimeoutMs);
   }

   /* The host side of the heartbeat, so the renderer does not poke the host. */
   void HostAlive() { __atomic_fetch_add(&peer.Region()->hostAlive, 1, __ATOMIC_ACQ_REL); }
};

Session &
TheSession()
{
   static Session session;
   return session;
}

void
BM_FenceRoundTrip(benchmark::State &state)
{
   Session &s = TheSession();
   if (!s.ok) {
      state.SkipWithError("no renderer session");
      return;
   }
   HostPeerStatsTable statsBefore;
   bool stats = s.Stats(&statsBefore);
   Tally before = Watch(s.peer.Pid());
   for (auto _ : state) {
      uint32 v = ++s.value;
      s.InsertFence(v);
      if (!s.AwaitPublished(v)) {
         state.SkipWithError("fence not published");
         return;
      }
      if ((v & 1023) == 0) {
         s.HostAlive();
      }
   }
   ReportTally(state, before, s.peer.Pid());
   state.counters["round_trips_per_s"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
   HostPeerStatsTable statsAfter;
   if (stats && s.Stats(&statsAfter)) {
      ReportGLLock(state, statsBefore, statsAfter);
   }
}

void
BM_FencesPipelined(benchmark::State &state)
{
   Session &s = TheSession();
   const uint32 batch = (uint32)state.range(0);
   if (!s.ok) {
      state.SkipWithError("no renderer session");
      return;
   }
   Tally before = Watch(s.peer.Pid());
   for (auto _ : state) {
      for (uint32 i = 0; i < batch; i++) {
         s.InsertFence(++s.value);
      }
      if (!s.AwaitPublished(s.value)) {
         state.SkipWithError("fence not published");
         return;
      }
      s.HostAlive();
   }
   ReportTally(state, before, s.peer.Pid());
   state.counters["fences_per_s"] =
      benchmark::Counter((double)state.iterations() * batch, benchmark::Counter::kIsRate);
}

} // namespace

/*
 * The floor of any host round trip: two processes answering each other
 * through a pair of eventfds, one write and one blocking read each way.
 */
void
BM_EventfdPingPong(benchmark::State &state)
{
   int ping = eventfd(0, 0);
   int pong = eventfd(0, 0);
   pid_t child = fork();
   if (child == 0) {
      uint64_t v;
      while (read(ping, &v, sizeof v) == (ssize_t)sizeof v && v == 1) {
         v = 1;
         if (write(pong, &v, sizeof v) != (ssize_t)sizeof v) {
            break;
         }
      }
      _exit(0);
   }
   Tally before = Watch(child);
   for (auto _ : state) {
      uint64_t v = 1;
      if (write(ping, &v, sizeof v) != (ssize_t)sizeof v ||
          read(pong, &v, sizeof v) != (ssize_t)sizeof v) {
         state.SkipWithError("the ping-pong partner is gone");
         break;
      }
   }
   ReportTally(state, before, child);
   uint64_t stop = 2;
   (void)!write(ping, &stop, sizeof stop);
   waitpid(child, nullptr, 0);
   close(ping);
   close(pong);
}

BENCHMARK(BM_EventfdPingPong)->UseRealTime();
BENCHMARK(BM_FenceRoundTrip)->UseRealTime();
BENCHMARK(BM_FencesPipelined)->Arg(64)->UseRealTime();
