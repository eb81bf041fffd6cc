/*
 * One host-peer session for end-to-end tests and benchmarks: a HostPeer in
 * a fresh working directory, a renderer program of the build started under
 * it, the host service and the FIFO B drain around it, and the steps every
 * session repeats (handshake, waiting for the replay loop, fences, reading
 * data buffers back, an orderly or forced end).
 *
 * The default program is renderjail-test (the debug program with the test
 * renderer). A session may instead run a shipped program with the Vulkan
 * renderer on the software device and the validation layer on: the host
 * names the device in its settings and on the command line (which counts
 * only in features-only mode), and the session's log must then hold no
 * validation message.
 */
#pragma once

#include "public/qelReplayProtocol.h"
#include "public/qelSandboxProtocol.h"
#include "tools/session/validationMarks.h"
#include "tools/hostpeer/hostPeer.h"
#include "tools/hostpeer/hostPeerRecords.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hostsession {

using hostrec::Bytes;

constexpr int kTimeoutMs = 30000;
constexpr const char *kTestProgram = "renderjail-test";
constexpr const char *kMainLoopLine = "QELThread: SVGA thread is entering the main loop";

/* A program of the build, by absolute path (the renderer starts in a
 * working directory of its own): in RJ_BIN_DIR, or else beside this
 * program, where the build puts every program. */
inline std::string
BinPath(const std::string &name)
{
   std::string dir;
   if (const char *env = getenv("RJ_BIN_DIR"); env != nullptr) {
      dir = env;
   } else {
      char self[PATH_MAX];
      ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
      std::string exe(self, n > 0 ? (size_t)n : 0);
      dir = exe.substr(0, exe.rfind('/') + 1);
   }
   char *real = realpath(dir.empty() ? "." : dir.c_str(), nullptr);
   std::string path = std::string(real != nullptr ? real : ".") + "/" + name;
   free(real);
   return path;
}

/*
 * Polls done until it holds; FALSE when timeoutMs passed first. The pause
 * between polls grows with the time waited (a thirty-second of it, from
 * 20 microseconds to a millisecond), so a wait ends at most about 3% late
 * and a long one still costs a poll a millisecond.
 */
inline bool
WaitUntil(const std::function<bool()> &done, int timeoutMs = kTimeoutMs)
{
   using namespace std::chrono;
   auto start = steady_clock::now();
   auto end = start + milliseconds(timeoutMs);
   while (!done()) {
      auto now = steady_clock::now();
      if (now >= end) {
         return false;
      }
      auto pause = duration_cast<microseconds>(now - start) / 32;
      std::this_thread::sleep_for(std::clamp(pause, microseconds(20), microseconds(1000)));
   }
   return true;
}

/* The exit status of a raw wait status; 128 + signal when killed. */
inline int
ExitStatus(int raw)
{
   return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

inline QELDataBufferHandle
RegionHandle(uint64 offset)
{
   return QELDataBufferHandle_Make(QEL_DATA_BUFFER_REGION, offset);
}

class HostSession {
public:
   explicit HostSession(const HostPeerOptions &options = HostPeerOptions(),
                        const std::string &workDirPrefix = "rj-e2e")
      : peer(options)
   {
      std::string tmpl = "/tmp/" + workDirPrefix + "-XXXXXX";
      std::vector<char> name(tmpl.begin(), tmpl.end());
      name.push_back('\0');
      char *made = mkdtemp(name.data());
      workDir = made != nullptr ? made : "/tmp";
      peer.SetWorkDir(workDir);
   }

   ~HostSession() { ExitInOrder(); }

   HostSession(const HostSession &) = delete;
   HostSession &operator=(const HostSession &) = delete;

   /* The program named by the environment variable, or renderjail-test. */
   static std::string ProgramFromEnv(const char *variable)
   {
      const char *value = getenv(variable);
      return value != nullptr && *value != '\0' ? value : kTestProgram;
   }

   /*
    * For the next Start: the Vulkan renderer on the software device with the
    * validation layer on (benchmarks may leave it off). The host settings
    * name the device and turn validation on, and "--config
    * qel.vk.forceDevice=llvmpipe" leads the arguments, as the launcher
    * gives it.
    */
   void UseSoftwareDevice(bool validate = true)
   {
      softwareDevice_ = true;
      if (validate) {
         peer.SetSetting("qel.vk.validate", "TRUE");
      }
      peer.SetSetting("qel.vk.forceDevice", "llvmpipe");
   }

   /* Starts program, with the FIFO B drain and the host service first
    * unless asked not to. */
   bool Start(const std::string &program = kTestProgram, std::vector<std::string> args = {},
              bool drain = true, bool service = true)
   {
      if (!peer.Ok()) {
         failure_ = "host peer: " + peer.Error();
         return false;
      }
      if (softwareDevice_) {
         args.insert(args.begin(), { "--config", "qel.vk.forceDevice=llvmpipe" });
      }
      if (drain) {
         peer.StartFifoBDrain();
      }
      if (service) {
         peer.StartHostService();
      }
      if (!peer.Start(BinPath(program), args)) {
         failure_ = "the renderer did not start: " + program;
         return false;
      }
      started_ = true;
      return true;
   }

   /* Start, the handshake, and the replay loop running. */
   bool StartSession(const std::string &program = kTestProgram,
                     std::vector<std::string> args = {}, int timeoutMs = kTimeoutMs)
   {
      if (!Start(program, std::move(args))) {
         return false;
      }
      if (!peer.Handshake(timeoutMs)) {
         failure_ = "handshake: " + peer.Output();
         return false;
      }
      if (!peer.WaitForLog(kMainLoopLine, timeoutMs)) {
         failure_ = "no replay loop: " + peer.LogText();
         return false;
      }
      return true;
   }

   /*
    * Waits for the renderer to end (killing it after timeoutMs, which gives
    * -1) and stops the host service and the drain, which takes the last
    * records from FIFO B. Later calls return the same status.
    */
   int Finish(int timeoutMs = kTimeoutMs)
   {
      if (!started_ || finished_) {
         return status_;
      }
      int raw = 0;
      if (!peer.Wait(timeoutMs, &raw)) {
         peer.Kill(SIGKILL);
         peer.Wait(-1, &raw);
         status_ = -1;
      } else {
         status_ = ExitStatus(raw);
      }
      finished_ = true;
      peer.StopHostService();
      peer.StopFifoBDrain();
      return status_;
   }

   /* The host's exit signal, then Finish. */
   int ExitInOrder(int timeoutMs = kTimeoutMs)
   {
      if (started_ && !finished_ && peer.ChildRunning()) {
         peer.SendExit();
      }
      return Finish(timeoutMs);
   }

   bool Finished() const { return finished_; }
   bool UsesSoftwareDevice() const { return softwareDevice_; }

   /* ---- FIFO A ---- */
   bool Write(const Bytes &bytes, int timeoutMs = kTimeoutMs)
   {
      return peer.WriteFifoA(bytes.data(), bytes.size(), timeoutMs);
   }

   bool Control(uint32 command, const void *payload, uint32 bytes, int timeoutMs = kTimeoutMs)
   {
      return peer.WriteRecord(QELREPLAY_CONTROL_CMD_ID, command, payload, bytes, timeoutMs);
   }

   /* ---- Fences ---- */
   uint64 Published(uint32 queue) const
   {
      return __atomic_load_n(&peer.Region()->publishedFence[queue], __ATOMIC_ACQUIRE);
   }

   bool WaitPublished(uint32 queue, uint64 value, int timeoutMs = kTimeoutMs)
   {
      return WaitUntil([&] { return Published(queue) == value; }, timeoutMs);
   }

   /* An InsertFence after everything written so far; TRUE once queue 1
    * has published it. */
   bool Sync(int timeoutMs = kTimeoutMs)
   {
      uint32 value = ++fence_;
      return Write(hostrec::InsertFence(value), timeoutMs) &&
             WaitUntil([&] { return Published(1) >= value || !peer.ChildRunning(); }, timeoutMs) &&
             Published(1) >= value;
   }

   /* ---- Data area ---- */
   Bytes Data(uint64 offset, uint64 size) const
   {
      const uint8 *p = peer.DataArea() + offset;
      return Bytes(p, p + size);
   }

   /* ---- Log ---- */
   std::string Log() { return peer.LogText(); }

   /* Whether the forwarded log or the program's own output holds a
    * validation message (on the software device; FALSE otherwise). */
   bool HasValidationMessage()
   {
      return softwareDevice_ &&
             (vktest::HasValidationMessage(peer.LogText()) ||
              vktest::HasValidationMessage(peer.Output()));
   }

   /* Why the last Start or StartSession returned FALSE. */
   const std::string &Failure() const { return failure_; }

   HostPeer peer;
   std::string workDir;

private:
   std::string failure_;
   bool softwareDevice_ = false;
   bool started_ = false;
   bool finished_ = false;
   int status_ = -1;
   uint32 fence_ = 0;
};

} // namespace hostsession
