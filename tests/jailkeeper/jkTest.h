/*
 * Test helpers of the launcher daemon: temporary folders, files, emulated
 * sandbox devices held by the test, and the daemon as a process.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/qelSandboxManagerProtocol.h"

#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace jktest {

/* A fresh folder under /tmp, removed with everything in it. */
class TempDir {
public:
   TempDir();
   ~TempDir();
   TempDir(const TempDir &) = delete;
   TempDir &operator=(const TempDir &) = delete;
   const std::string &Path() const { return path_; }
   std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
   std::string path_;
};

std::string ReadFile(const std::string &path);
/* Writes a file, creating its folders; mode applies to the file. */
void WriteFile(const std::string &path, const std::string &text, mode_t mode = 0644);
void MakeDirs(const std::string &path, mode_t mode = 0755);
bool Exists(const std::string &path);
/* Polls cond every 10 ms until it holds or timeoutMs passed. */
bool WaitFor(const std::function<bool()> &cond, int timeoutMs);
/* The path of a program of the build. */
std::string BinPath(const std::string &name);

/*
 * The listening end of an emulated device path: every connection is
 * answered with a descriptor or refused with an errno value.
 */
class DeviceListener {
public:
   explicit DeviceListener(const std::string &path);
   ~DeviceListener();
   DeviceListener(const DeviceListener &) = delete;
   DeviceListener &operator=(const DeviceListener &) = delete;
   /* Waits for one connection; -1 when none came in time. */
   int Accept(int timeoutMs);
   /* Answers a connection with fd (which the caller keeps) or with err. */
   static bool HandOver(int conn, int fd);
   static bool Refuse(int conn, int err);
   const std::string &Path() const { return path_; }

private:
   std::string path_;
   int fd_ = -1;
};

/* The driver's end of an emulated manager device. */
class FakeManager {
public:
   explicit FakeManager(const std::string &path);
   ~FakeManager();
   /* Accepts the daemon's open and hands over the device. */
   bool AcceptOpen(int timeoutMs);
   bool SendLaunch(QELSandboxLaunchRequest request);
   /* The capability text of the next handover; false when none came. */
   bool ReadCaps(int timeoutMs, std::string *text);
   /* Closes the driver's end. */
   void HangUp();
   const std::string &Path() const { return listener_.Path(); }

private:
   DeviceListener listener_;
   int end_ = -1;
};

/* The daemon program, started with settings; its standard error goes to a file. */
class Daemon {
public:
   Daemon() = default;
   ~Daemon();
   bool Start(const std::vector<std::string> &args,
              const std::map<std::string, std::string> &env = {});
   pid_t Pid() const { return pid_; }
   /* Waits for the exit; false when still running after timeoutMs. */
   bool Wait(int timeoutMs, int *status);
   void Kill();
   std::string Stderr() const;
   void SetStderrPath(const std::string &path) { stderrPath_ = path; }
   void SetWorkDir(const std::string &dir) { workDir_ = dir; }
   /* The daemon inherits fd as descriptor target, as from whoever starts it. */
   void InheritAt(int fd, int target) { inherited_.emplace_back(fd, target); }

private:
   std::vector<std::pair<int, int>> inherited_;
   pid_t pid_ = -1;
   std::string stderrPath_;
   std::string workDir_;
};

} // namespace jktest
