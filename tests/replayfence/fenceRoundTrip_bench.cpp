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
 * The command line sets the minimum time (--benchmark_min_time).
 *
 * The renderer is started once for the whole run, in a temporary working
 * directory.
 */
#include "public/qelReplayProtocol.h"
#include "tools/session/hostSession.h"
#include "tools/hostpeer/hostPeer.h"

#include <benchmark/benchmark.h>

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

/* The host takes the renderer's notifications itself: no host service. */
struct Session {
   hostsession::HostSession session{ HostPeerOptions(), "rj-fencebench" };
   HostPeer &peer = session.peer;
   uint32 value = 0;
   bool ok = false;

   Session()
   {
      peer.SetEnv("RJ_TEST_RENDERER_FENCES", "immediate");
      const char *program = getenv("RJ_FENCE_BENCH_PROGRAM");
      if (program == nullptr || *program == '\0') {
         program = "renderjail-test-release";
      }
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
