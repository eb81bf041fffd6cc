/*
 * The jailKeeper program end to end: start-up and its log, capability
 * collection, launches through the emulated manager and region devices,
 * reaping, kernel-log forwarding, swap and the core pattern in JIV mode,
 * and how the daemon ends when its manager device fails.
 *
 * Renderers are the stub program (tests/jailkeeper/stubRenderer.cpp), or
 * renderjail-test with a host peer for a whole session.
 */
#include "tests/jailkeeper/jkTest.h"
#include "tools/hostpeer/hostPeer.h"

#include "public/qelSandboxDeviceProtocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace jktest;

namespace {

// Runs the jailKeeper program against a temporary root folder and emulated devices, and judges it
// by its log, the cgroup files it writes and what the stub renderer records. The fixture builds
// the folders and the manager device first; a test then starts the daemon and plays the device
// side: it takes the capabilities, queues a launch word, hands over a socket as the region device
// and answers the memory-limit request. The daemon runs as its own process, so tests poll for log
// text or files up to this timeout.
constexpr int kTimeoutMs = 20000;

// An unterminated last line still counts and a final newline adds no empty entry, so "a\nb" and
// "a\nb\n" both give two lines.
std::vector<std::string>
Lines(const std::string &text)
{
   std::vector<std::string> lines;
   std::stringstream ss(text);
   std::string line;
   while (std::getline(ss, line)) {
      lines.push_back(line);
   }
   return lines;
}

/* The message part of every log file line (after the four prefix fields). */
std::vector<std::string>
Messages(const std::string &log)
{
   std::vector<std::string> out;
   for (const std::string &line : Lines(log)) {
      size_t pos = 0;
      // Each pass moves pos just past the next space, so after four passes it stands on the
      // message: "a b c d JailKeeper: x" gives "JailKeeper: x".
      for (int i = 0; i < 4 && pos != std::string::npos; i++) {
         pos = line.find(' ', pos);
         if (pos != std::string::npos) {
            pos++;
         }
      }
      // A line with fewer than four spaces has no message part and is kept whole.
      out.push_back(pos == std::string::npos ? line : line.substr(pos));
   }
   return out;
}

/* Answers the memory-limit request of an emulated region device. */
bool
AnswerMemoryLimit(int end, uint64 kib)
{
   struct pollfd pfd = { end, POLLIN, 0 };
   // Waiting in poll first makes a child that never asks fail the test after the timeout; a bare
   // recv would block for good.
   if (poll(&pfd, 1, kTimeoutMs) != 1) {
      return false;
   }
   QELSbxEmuRequest req;
   // A peer that hung up makes poll report readiness and recv return 0, so that case ends here
   // too.
   if (recv(end, &req, sizeof req, 0) != (ssize_t)sizeof req ||
       req.request != QEL_SBX_IOCTL_MEMORY_LIMIT) {
      return false;
   }
   QELSbxEmuReply reply = {};
   // The reply repeats the sequence number of the request it answers.
   reply.sequence = req.sequence;
   reply.value = kib;
   // MSG_NOSIGNAL turns a vanished peer into a false result; otherwise SIGPIPE would kill the
   // whole test program.
   return send(end, &reply, sizeof reply, MSG_NOSIGNAL) == (ssize_t)sizeof reply;
}

class Keeper : public ::testing::Test {
protected:
   void SetUp() override
   {
      root = dir / "root";
      logFile = dir / "jailKeeper.log";
      stubDir = dir / "stub";
      MakeDirs(stubDir);
      // A renderer that has given up root must still be able to write its launch record here. The
      // mode is set by chmod because the umask does not cut it.
      chmod(stubDir.c_str(), 0777);
      MakeDirs(dir / "work");
      MakeDirs(root + "/usr/bin");
      // All three build names lead to the same stub, so a test tells which one was chosen only by
      // the path in the first recorded argument.
      for (const char *name : { "renderjail", "renderjail-debug", "renderjail-stats" }) {
         UseRenderer(name, BinPath("jailkeeper_stub_renderer"));
      }
      // A launch's own cpuset group is expected to end up with this CPU list, without the newline.
      WriteFile(root + "/sys/fs/cgroup/cpuset/cpuset.cpus", "0-1\n");
      WriteFile(root + "/sys/fs/cgroup/cpuset/cpuset.mems", "0\n");
      MakeDirs(root + "/sys/fs/cgroup/memory");
      // Made before the daemon starts, because a daemon that cannot open its manager device ends
      // at once.
      manager = std::make_unique<FakeManager>(dir / "mgr0");
   }

   // symlink fails on an existing name, so the old link goes first; on the first call there is
   // none and the failed unlink does no harm. Call it before Start, since the daemon already runs
   // a renderer at start-up to collect capabilities.
   void UseRenderer(const std::string &name, const std::string &program)
   {
      std::string link = root + "/usr/bin/" + name;
      unlink(link.c_str());
      ASSERT_EQ(symlink(program.c_str(), link.c_str()), 0);
   }

   // Lays the "key=value" entries of sets over the defaults, so each key is passed once and the
   // test's value wins. The map sorts by key, which keeps the command line the same on every run.
   // The extra arguments follow the settings; the first of them is what the daemon logs as PUX.
   std::vector<std::string> Args(const std::vector<std::string> &sets,
                                 const std::vector<std::string> &extra = {})
   {
      std::map<std::string, std::string> settings = {
         { "jailKeeper.logFile", logFile },
         { "jailKeeper.managerDevice", manager->Path() },
         { "jailKeeper.regionDevice", dir / "sbx" },
         { "jailKeeper.rootDir", root },
         { "jailKeeper.enableKernelLogs", "FALSE" },
         { "jailKeeper.dropPrivileges", "FALSE" },
         { "jailKeeper.overrideUsingJIV", "0" },
      };
      for (const std::string &s : sets) {
         // Only the first '=' separates, so a value may contain more of them: "a=b=c" sets a to
         // "b=c".
         size_t eq = s.find('=');
         settings[s.substr(0, eq)] = s.substr(eq + 1);
      }
      std::vector<std::string> args;
      for (const auto &kv : settings) {
         args.push_back("--set");
         args.push_back(kv.first + "=" + kv.second);
      }
      args.insert(args.end(), extra.begin(), extra.end());
      return args;
   }

   /* Starts the daemon and plays the manager device's open. */
   bool Start(const std::vector<std::string> &sets = {},
              const std::vector<std::string> &extra = {},
              std::map<std::string, std::string> env = {})
   {
      // Set last, so it wins over an entry the caller passed; the stub writes its launch records
      // to this folder.
      env["JK_STUB_DIR"] = stubDir;
      daemon.SetStderrPath(dir / "stderr.txt");
      daemon.SetWorkDir(dir / "work");
      // Returns true only once the daemon has opened the manager device, so the caller can go on
      // to ReadCaps or SendLaunch. If the program does not start, the wait for the open is
      // skipped.
      return daemon.Start(Args(sets, extra), env) && manager->AcceptOpen(kTimeoutMs);
   }

   // Searches the whole log on each try, so text logged earlier matches at once. To wait for a new
   // event the text has to be unique to it, for example by holding the pid; ending it in a newline
   // also makes sure the line is complete.
   bool WaitLog(const std::string &text, int timeoutMs = kTimeoutMs)
   {
      return WaitFor([&] { return Log().find(text) != std::string::npos; }, timeoutMs);
   }

   std::string Log() { return ReadFile(logFile); }

   /* What the stub of a region recorded: its arguments and its identity line. */
   bool Launched(int region, std::vector<std::string> *args, std::string *identity)
   {
      std::string path = stubDir + "/launch-" + std::to_string(region) + ".txt";
      if (!WaitFor([&] { return Exists(path); }, kTimeoutMs)) {
         return false;
      }
      args->clear();
      for (const std::string &line : Lines(ReadFile(path))) {
         // "arg=--region" becomes the argument "--region", in recorded order. A line without the
         // prefix is taken as the identity, the last such line winning.
         if (line.rfind("arg=", 0) == 0) {
            args->push_back(line.substr(4));
         } else {
            *identity = line;
         }
      }
      return true;
   }

   // Returns the text between "name=" and the next space, so "pid=12 fd=socket" gives "socket" for
   // fd, and an absent name gives an empty string. The first match counts, wherever it starts, so
   // uid has to stand before suid in the line.
   static std::string Field(const std::string &identity, const std::string &name)
   {
      size_t pos = identity.find(name + "=");
      if (pos == std::string::npos) {
         return "";
      }
      pos += name.size() + 1;
      // For the last field find returns npos; the count is then huge and substr stops at the end
      // of the line.
      return identity.substr(pos, identity.find(' ', pos) - pos);
   }

   // These are plain files below the temporary root, so they hold the exact text the daemon wrote,
   // such as "2048K", where a kernel cgroup would show a number of bytes.
   std::string Cgroup(const std::string &rel) { return ReadFile(root + "/sys/fs/cgroup/" + rel); }

   // Members are destroyed in reverse order: the daemon first, then the manager device, and the
   // folder they both use last.
   TempDir dir;
   std::string root, logFile, stubDir;
   std::unique_ptr<FakeManager> manager;
   Daemon daemon;
};

TEST_F(Keeper, StartUpLogsToItsFileAndTheHypervisorAndHandsOverTheCapabilities)
{
   ASSERT_TRUE(Start({}, { "abc" }));
   std::string caps;
   ASSERT_TRUE(manager->ReadCaps(kTimeoutMs, &caps));
   // The stub's default text, which has to arrive unchanged.
   EXPECT_EQ(caps, "stub 1\nlevel 10\n");
   ASSERT_TRUE(WaitLog("JailKeeper: Initialized and ready to accept client connections\n"));
   /* The capability child is reaped. */
   ASSERT_TRUE(WaitLog(" exited with exitStatus 0\n")) << Log();

   std::vector<std::string> m = Messages(Log());
   std::vector<std::string> expectedInOrder = {
      "JailKeeper: Initializing jailKeeper",
      "JailKeeper: Launched as " + BinPath("jailKeeper"),
      "JailKeeper: Running with PUX abc",
      "JailKeeper: Running on non-JIV",
      "Command line: \"" + BinPath("jailKeeper") + "\" \"--set\"",
      "Preference: jailKeeper.dropPrivileges = \"FALSE\"",
      "JailKeeper: Using qelSandbox release path=" + root + "/usr/bin/renderjail",
      "JailKeeper: Using qelSandbox stats path=" + root + "/usr/bin/renderjail-stats",
      "JailKeeper: Using qelSandbox debug path=" + root + "/usr/bin/renderjail-debug",
      "JailKeeper: Launching qelSandbox for caps collection",
      "JailKeeper: Child process ",
      "JailKeeper: Initialized and ready to accept client connections",
   };
   // The position only moves forward, so each prefix must be found at or after the line that
   // matched the one before; other lines in between are skipped. No prefix here begins another, so
   // one line cannot satisfy two of them.
   size_t at = 0;
   for (const std::string &want : expectedInOrder) {
      while (at < m.size() && m[at].rfind(want, 0) != 0) {
         at++;
      }
      EXPECT_LT(at, m.size()) << "missing or out of order: " << want << "\n" << Log();
   }
   // The command line is logged with each argument in quotes, and the extra argument is its last.
   EXPECT_NE(Log().find("\"abc\"\n"), std::string::npos);

   struct stat st;
   // lstat does not follow links, so a symbolic link in place of the log would fail the
   // regular-file check.
   ASSERT_EQ(lstat(logFile.c_str(), &st), 0);
   EXPECT_TRUE(S_ISREG(st.st_mode));
   EXPECT_EQ(st.st_mode & 0777, 0600u);
   /* Every line also went to the hypervisor (the stand-in writes it out). */
   EXPECT_NE(daemon.Stderr().find("Backdoor: log JailKeeper: Initializing jailKeeper\n"),
             std::string::npos)
      << daemon.Stderr();
   EXPECT_NE(daemon.Stderr().find("Backdoor: log JailKeeper: Initialized and ready"),
             std::string::npos);
}

TEST_F(Keeper, CapabilitiesOfTheRealRendererInFeaturesOnlyMode)
{
   // Done before Start, because the capability run happens during start-up.
   UseRenderer("renderjail", BinPath("renderjail-test"));
   ASSERT_TRUE(Start());
   std::string caps;
   ASSERT_TRUE(manager->ReadCaps(kTimeoutMs, &caps)) << Log();

   /* The same text as the renderer prints when run by hand. */
   std::string command = "cd '" + dir.Path() + "/work' && '" + BinPath("renderjail-test") +
                         "' --outputFeatures --config qel.sandbox.debugLogIDStr=caps 2>/dev/null";
   FILE *p = popen(command.c_str(), "r");
   ASSERT_NE(p, nullptr);
   std::string direct;
   char buf[512];
   size_t n;
   // The output may be longer than the buffer, so reading goes on until end of file.
   while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
      direct.append(buf, n);
   }
   pclose(p);
   EXPECT_EQ(caps, direct);
   // Two empty texts would also compare equal, so one known line is required as well.
   EXPECT_NE(caps.find("has3D 1\n"), std::string::npos) << caps;
}

TEST_F(Keeper, CapabilityTextTooLongForItsBufferIsNotHandedOver)
{
   // 3000 bytes is well above the 2047 that the daemon accepts.
   ASSERT_TRUE(Start({}, {}, { { "JK_STUB_CAPS_BYTES", "3000" } }));
   ASSERT_TRUE(WaitLog("JailKeeper: Initialized and ready")) << Log();
   EXPECT_NE(Log().find("JailKeeper: The capability text is longer than 2047 bytes"),
             std::string::npos)
      << Log();
   std::string caps;
   // No waiting is needed: the ready line comes after the capability step, so a text that had been
   // handed over would already be here.
   EXPECT_FALSE(manager->ReadCaps(0, &caps));
}

TEST_F(Keeper, RequestsQueuedTogetherLaunchInTheirOwnGroups)
{
   struct Launch {
      // The top bit asks for the debug build, the next one for stats, and the low bits hold the
      // region: 0x80000005 is debug for region 5. With both bits set, as in 0xC0000007, the debug
      // program is used although the log shows both flags.
      QELSandboxLaunchRequest word;
      int region;
      const char *build;
      // A different size for each launch, so that a limit written to the wrong group shows up.
      uint64 kib;
   } launches[] = {
      { 0x80000005u, 5, "renderjail-debug", 1048576 },
      { 0x40000002u, 2, "renderjail-stats", 2048 },
      { 0xC0000007u, 7, "renderjail-debug", 3 },
   };
   // The devices have to be listening before the words are sent, since the daemon opens them as
   // soon as it takes a word.
   std::vector<std::unique_ptr<DeviceListener>> listeners;
   for (const Launch &l : launches) {
      listeners.push_back(
         std::make_unique<DeviceListener>(dir / ("sbx" + std::to_string(l.region))));
   }
   ASSERT_TRUE(Start({}, { "bundle" }));
   ASSERT_TRUE(WaitLog("JailKeeper: Initialized and ready")) << Log();
   // All words are sent before the first open is answered, so the later ones have to wait in the
   // manager's queue without being lost or reordered.
   for (const Launch &l : launches) {
      ASSERT_TRUE(manager->SendLaunch(l.word));
   }
   /* The daemon opens the three devices in order; each child asks its
    * device for the memory limit. */
   std::vector<int> ends;
   for (size_t i = 0; i < 3; i++) {
      int sv[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
      ASSERT_TRUE(DeviceListener::HandOver(listeners[i]->Accept(kTimeoutMs), sv[1])) << Log();
      // The daemon got its own copy of this end; closing ours leaves the daemon's side as the only
      // holder.
      close(sv[1]);
      // Kept open to the end of the test, so that no renderer sees its device hang up while it
      // runs.
      ends.push_back(sv[0]);
      ASSERT_TRUE(AnswerMemoryLimit(sv[0], launches[i].kib)) << Log();
   }

   for (size_t i = 0; i < 3; i++) {
      const Launch &l = launches[i];
      SCOPED_TRACE(l.region);
      std::vector<std::string> args;
      std::string identity;
      ASSERT_TRUE(Launched(l.region, &args, &identity)) << Log();
      // args[4] is the descriptor number, which the test cannot know beforehand; it is copied into
      // the expected list, so this check must come first.
      ASSERT_GE(args.size(), 5u);
      std::vector<std::string> expected = { root + "/usr/bin/" + l.build, "--region",
                                            std::to_string(l.region), "--tarnHandle",
                                            args[4], "--puxName", "bundle" };
      EXPECT_EQ(args, expected);
      EXPECT_EQ(Field(identity, "fd"), "socket");
      // Groups are numbered by launch and not by region: region 5 gets gfx0, region 2 gfx1 and
      // region 7 gfx2.
      std::string group = "gfx" + std::to_string(i);
      // The pid in the group must be the one the stub saw as its own, which shows that the
      // renderer itself is in the group and not some parent of it.
      EXPECT_EQ(Cgroup("cpuset/" + group + "/tasks"), Field(identity, "pid"));
      EXPECT_EQ(Cgroup("memory/" + group + "/tasks"), Field(identity, "pid"));
      EXPECT_EQ(Cgroup("cpuset/" + group + "/cpuset.cpus"), "0-1");
      EXPECT_EQ(Cgroup("memory/" + group + "/memory.soft_limit_in_bytes"),
                std::to_string(l.kib) + "K");
      // The stub exits with 40 plus its region, so region 5 gives 45 and each exit line can be
      // tied to its launch.
      EXPECT_TRUE(WaitLog("JailKeeper: Child process " + Field(identity, "pid") +
                          " exited with exitStatus " + std::to_string(40 + l.region) + "\n"))
         << Log();
   }
   std::string log = Log();
   size_t a = log.find("JailKeeper: Launching qelSandbox (region=5 stats=0 debug=1)\n");
   size_t b = log.find("JailKeeper: Launching qelSandbox (region=2 stats=1 debug=0)\n");
   size_t c = log.find("JailKeeper: Launching qelSandbox (region=7 stats=1 debug=1)\n");
   EXPECT_NE(a, std::string::npos) << log;
   // npos is the largest size_t. A missing second line therefore fails the next comparison, while
   // a missing third one would pass it and needs its own check.
   EXPECT_LT(a, b);
   EXPECT_LT(b, c);
   EXPECT_NE(c, std::string::npos);
   for (int fd : ends) {
      close(fd);
   }
}

TEST_F(Keeper, RefusedRegionDeviceSkipsTheLaunchAndASignalledRendererIsReported)
{
   DeviceListener refused(dir / "sbx1");
   DeviceListener thirteen(dir / "sbx13");
   ASSERT_TRUE(Start());
   ASSERT_TRUE(WaitLog("JailKeeper: Initialized and ready")) << Log();
   ASSERT_TRUE(manager->SendLaunch(1));
   // The errno sent here is what the daemon's open reports, and its text, "No such device", ends
   // up in the log line.
   ASSERT_TRUE(DeviceListener::Refuse(refused.Accept(kTimeoutMs), ENODEV));
   ASSERT_TRUE(WaitLog("JailKeeper: Failed to open " + dir / "sbx1" + " (No such device)\n"))
      << Log();

   ASSERT_TRUE(manager->SendLaunch(13));
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
   ASSERT_TRUE(DeviceListener::HandOver(thirteen.Accept(kTimeoutMs), sv[1]));
   close(sv[1]);
   ASSERT_TRUE(AnswerMemoryLimit(sv[0], 64));
   std::vector<std::string> args;
   std::string identity;
   ASSERT_TRUE(Launched(13, &args, &identity)) << Log();
   /* The refused request still counted: this is the second launch. */
   EXPECT_EQ(Cgroup("memory/gfx1/tasks"), Field(identity, "pid"));
   // The refused launch used up number 0 but never got as far as making its group.
   EXPECT_FALSE(Exists(root + "/sys/fs/cgroup/memory/gfx0"));
   // The test sends no signal: for region 13 the stub is expected to end by signal 15 instead of
   // exiting with 53.
   EXPECT_TRUE(WaitLog("JailKeeper: Child process " + Field(identity, "pid") +
                       " terminated by signal 15\n"))
      << Log();
   close(sv[0]);
}

TEST_F(Keeper, RendererInheritsOnlyItsRegionDescriptorAndTheStandardOnes)
{
   /* Whoever starts the daemon may leave descriptors open in it. */
   int leaked[2];
   // Close-on-exec keeps the original descriptors out of the daemon, so it gets only the copies
   // placed at 77 and 250.
   ASSERT_EQ(pipe2(leaked, O_CLOEXEC), 0);
   daemon.InheritAt(leaked[1], 77);
   daemon.InheritAt(leaked[0], 250);
   DeviceListener listener(dir / "sbx6");
   ASSERT_TRUE(Start());
   // The daemon holds its own copies by now, so the test's are no longer needed.
   close(leaked[0]);
   close(leaked[1]);
   ASSERT_TRUE(WaitLog("JailKeeper: Initialized and ready")) << Log();
   ASSERT_TRUE(manager->SendLaunch(6));
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
   ASSERT_TRUE(DeviceListener::HandOver(listener.Accept(kTimeoutMs), sv[1]));
   close(sv[1]);
   ASSERT_TRUE(AnswerMemoryLimit(sv[0], 64));
   std::vector<std::string> args;
   std::string identity;
   ASSERT_TRUE(Launched(6, &args, &identity)) << Log();
   ASSERT_GE(args.size(), 5u);
   // The list must match exactly, so 77, 250 or a descriptor of the daemon's own, such as its log
   // or manager device, would fail it.
   EXPECT_EQ(Field(identity, "fds"), "0,1,2," + args[4]) << identity;
   close(sv[0]);
}

TEST_F(Keeper, RegionWithALiveRendererGetsNoSecondOne)
{
   DeviceListener listener(dir / "sbx21");
   ASSERT_TRUE(Start());
   ASSERT_TRUE(WaitLog("JailKeeper: Initialized and ready")) << Log();
   std::string recorded = stubDir + "/launch-21.txt";
   auto launch = [&](std::string *pid) {
      // Without this, Launched would find the record of the earlier renderer at once and return
      // the old pid.
      unlink(recorded.c_str());
      if (!manager->SendLaunch(21)) {
         return false;
      }
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0 ||
          !DeviceListener::HandOver(listener.Accept(kTimeoutMs), sv[1])) {
         return false;
      }
      close(sv[1]);
      bool answered = AnswerMemoryLimit(sv[0], 64);
      std::vector<std::string> args;
      std::string identity;
      bool ok = answered && Launched(21, &args, &identity);
      // The stub for this region keeps running after its device hangs up; the test relies on that
      // and ends it by SIGKILL.
      close(sv[0]);
      *pid = Field(identity, "pid");
      return ok;
   };
   std::string first;
   ASSERT_TRUE(launch(&first)) << Log();

   /* While it runs, a request for its region opens no device and starts nothing. */
   ASSERT_TRUE(manager->SendLaunch(21));
   ASSERT_TRUE(WaitLog("JailKeeper: Region 21 already has a renderer (pid " + first +
                       "); not launching another\n"))
      << Log();
   // The refusal is already logged, so a short wait is enough to show that no open follows.
   EXPECT_EQ(listener.Accept(200), -1);

   /* Once it has ended, the region gets a new one. */
   ASSERT_EQ(kill(std::stoi(first), SIGKILL), 0);
   // The daemon frees the region when it reaps the child, so the next request has to wait for this
   // line and not just for the kill.
   ASSERT_TRUE(WaitLog("JailKeeper: Child process " + first + " terminated by signal 9\n"))
      << Log();
   std::string second;
   ASSERT_TRUE(launch(&second)) << Log();
   EXPECT_NE(second, first);
   // This renderer does not end by itself and would outlive the test.
   kill(std::stoi(second), SIGKILL);
   EXPECT_TRUE(WaitLog("JailKeeper: Child process " + second + " terminated by signal 9\n"));
}

/* Whether every folder above path lets other users through. */
static bool
ReachableByOthers(std::string path)
{
   // Drops the last part of the path on each round and checks the folder that remains: "/a/b/c"
   // checks "/a/b", then "/a", and then the path is empty. The path must be absolute.
   while (path.size() > 1) {
      path = path.substr(0, path.find_last_of('/'));
      struct stat st;
      if (path.empty() || stat(path.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
         // An empty path means every folder up to the root passed; otherwise a folder failed stat
         // or lacks the search bit for others.
         return path.empty();
      }
   }
   return true;
}

TEST_F(Keeper, RendererRunsAsTheUnprivilegedUser)
{
   // Only root can switch to another user.
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs root";
   }
   if (!ReachableByOthers(BinPath("jailkeeper_stub_renderer"))) {
      GTEST_SKIP() << "the build folder is closed to the unprivileged user";
   }
   // The unprivileged user has to pass through this folder to reach the renderer link and the
   // stub's record folder.
   chmod(dir.Path().c_str(), 0755);
   DeviceListener listener(dir / "sbx4");
   // With this variable the stub prints its identity as the capability text, which lets the test
   // see the user of the capability run.
   ASSERT_TRUE(Start({ "jailKeeper.dropPrivileges=TRUE" }, {}, { { "JK_STUB_CAPS_IDENTITY", "1" } }));
   /* The capability run gives up root as a launch does. */
   std::string caps;
   ASSERT_TRUE(manager->ReadCaps(kTimeoutMs, &caps)) << Log();
   EXPECT_EQ(caps, "uid=1000 gid=1000 groups=0 suid=1000 sgid=1000 nnp=1\n");
   ASSERT_TRUE(WaitLog("JailKeeper: Initialized and ready")) << Log();
   ASSERT_TRUE(manager->SendLaunch(4));
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
   ASSERT_TRUE(DeviceListener::HandOver(listener.Accept(kTimeoutMs), sv[1]));
   close(sv[1]);
   ASSERT_TRUE(AnswerMemoryLimit(sv[0], 64));
   std::vector<std::string> args;
   std::string identity;
   ASSERT_TRUE(Launched(4, &args, &identity)) << Log() << daemon.Stderr();
   // The saved ids count as much as the others: a process that kept root as its saved id could
   // take it back.
   for (const char *field : { "uid", "gid", "suid", "sgid" }) {
      EXPECT_EQ(Field(identity, field), "1000") << field;
   }
   EXPECT_EQ(Field(identity, "groups"), "0");
   EXPECT_EQ(Field(identity, "nnp"), "1");
   close(sv[0]);
}

TEST_F(Keeper, WholeSessionOfARendererStartedOnRequest)
{
   UseRenderer("renderjail", BinPath("renderjail-test"));
   HostPeerOptions options;
   options.regionNumber = 3;
   options.memoryLimitKiB = 2097152;
   HostPeer peer(options);
   ASSERT_TRUE(peer.Ok()) << peer.Error();
   DeviceListener listener(dir / "sbx3");
   ASSERT_TRUE(Start());
   std::string caps;
   ASSERT_TRUE(manager->ReadCaps(kTimeoutMs, &caps));
   ASSERT_TRUE(WaitLog("JailKeeper: Initialized and ready")) << Log();

   // The peer's services run before the launch, because the session talks to them from its first
   // request on.
   peer.StartFifoBDrain();
   peer.StartHostService();
   ASSERT_TRUE(manager->SendLaunch(3));
   // The host peer plays the region device here, so it and not the test answers the memory-limit
   // request.
   int fd = peer.TakeRendererFd();
   ASSERT_TRUE(DeviceListener::HandOver(listener.Accept(kTimeoutMs), fd));
   close(fd);
   ASSERT_TRUE(peer.Handshake(kTimeoutMs)) << Log() << daemon.Stderr();
   EXPECT_EQ(peer.Region()->regionNumber, 3u);
   EXPECT_EQ(peer.RequestCount(QEL_SBX_IOCTL_MEMORY_LIMIT), 1u);
   // The limit set in the peer's options, followed by "K".
   EXPECT_EQ(Cgroup("memory/gfx0/memory.soft_limit_in_bytes"), "2097152K");
   ASSERT_TRUE(peer.WaitForLog("QELThread: SVGA thread is entering the main loop", kTimeoutMs))
      << peer.LogText();

   peer.SendExit();
   // The real renderer leaves no launch record, so its pid comes from the group file, which stays
   // readable after the process has ended.
   std::string pid = Cgroup("memory/gfx0/tasks");
   EXPECT_TRUE(WaitLog("JailKeeper: Child process " + pid + " exited with exitStatus 0\n"))
      << Log();
   // Stopped only after the exit was logged, so the renderer has its peer until it is gone.
   peer.StopHostService();
   peer.StopFifoBDrain();
}

TEST_F(Keeper, KernelLogLinesAreForwardedUntilDmesgEnds)
{
   // Sends "de" and, 0.2 seconds later, "f" with the newline, so one line reaches the daemon in
   // two pieces. A call without --follow exits with 3 and prints nothing.
   WriteFile(root + "/usr/bin/dmesg",
             "#!/bin/sh\n"
             "[ \"$1\" = --follow ] || exit 3\n"
             "printf 'abc\\nde'\n"
             "sleep 0.2\n"
             "printf 'f\\n'\n",
             0755);
   ASSERT_TRUE(Start({ "jailKeeper.enableKernelLogs=TRUE" }));
   ASSERT_TRUE(WaitLog("JailKeeper: Kernel log ended (end of file)\n")) << Log();
   std::string log = Log();
   EXPECT_NE(log.find("JailKeeper: Starting kernel logs\n"), std::string::npos);
   EXPECT_NE(log.find(" started: dmesg\n"), std::string::npos);
   size_t abc = log.find("DMESG: abc\n");
   size_t def = log.find("DMESG: def\n");
   EXPECT_NE(abc, std::string::npos) << log;
   EXPECT_NE(def, std::string::npos) << log;
   EXPECT_LT(abc, def);
   // The first piece must be held back until its newline arrives and not be logged as a line.
   EXPECT_EQ(log.find("DMESG: de\n"), std::string::npos);
}

TEST_F(Keeper, SwapWaitsForItsDeviceAndCorePatternIsSetInJIVMode)
{
   std::string swapLog = dir / "swap.log";
   // Each fake program appends its name, its first argument and its argument count, so a path
   // split at its spaces would show up as a count above 1.
   for (const char *program : { "mkswap", "swapon" }) {
      WriteFile(root + "/usr/sbin/" + program,
                "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$(basename \"$0\")\" \"$1\" \"$#\" >> '" +
                   swapLog + "'\n",
                0755);
   }
   MakeDirs(root + "/var/core");
   WriteFile(root + "/proc/sys/kernel/core_pattern", "core\n");
   /* The path reaches the programs as one argument, never through a shell. */
   std::string swapPath = dir / "swap dev; touch pwned";
   ASSERT_TRUE(Start({ "jailKeeper.overrideUsingJIV=1", "jailKeeper.swapPath=" + swapPath }));
   ASSERT_TRUE(WaitLog("JailKeeper: Initialized and ready")) << Log();
   EXPECT_NE(Log().find("JailKeeper: Running on JIV\n"), std::string::npos);
   // The old content "core" is replaced as a whole. The leading '|' tells the kernel to pipe a
   // core dump into the program that follows.
   EXPECT_EQ(ReadFile(root + "/proc/sys/kernel/core_pattern"), "|/bin/tee /var/core/%E-%p");
   // The swap path does not exist yet, so nothing may have been started for it.
   EXPECT_EQ(Log().find("JailKeeper: Creating swap"), std::string::npos);

   // Creating the file is what sets off the swap set-up in the running daemon.
   WriteFile(swapPath, "");
   ASSERT_TRUE(WaitFor([&] { return Lines(ReadFile(swapLog)).size() == 2; }, kTimeoutMs))
      << Log();
   // mkswap has to come first, as swapon needs the area it prepares.
   EXPECT_EQ(ReadFile(swapLog), "mkswap|" + swapPath + "|1\nswapon|" + swapPath + "|1\n");
   EXPECT_NE(Log().find("JailKeeper: Creating swap\n"), std::string::npos);
   EXPECT_NE(Log().find(" started: mkswap\n"), std::string::npos);
   // A shell would have run the part after the semicolon in the daemon's work folder.
   EXPECT_FALSE(Exists(dir / "work/pwned"));
}

TEST_F(Keeper, FailedMkswapLeavesSwapOff)
{
   std::string swapLog = dir / "swap.log";
   WriteFile(root + "/usr/sbin/mkswap", "#!/bin/sh\necho mkswap >> '" + swapLog + "'\nexit 4\n",
             0755);
   WriteFile(root + "/usr/sbin/swapon", "#!/bin/sh\necho swapon >> '" + swapLog + "'\n", 0755);
   std::string swapPath = dir / "swapdev";
   WriteFile(swapPath, "");
   ASSERT_TRUE(Start({ "jailKeeper.overrideUsingJIV=1", "jailKeeper.swapPath=" + swapPath }));
   ASSERT_TRUE(WaitLog(" exited with exitStatus 4\n")) << Log();
   // Only mkswap left a mark: its exit status 4 keeps swapon from being started.
   EXPECT_EQ(ReadFile(swapLog), "mkswap\n");
}

TEST_F(Keeper, DaemonEndsWhenItsManagerDeviceFails)
{
   struct {
      const char *name;
      bool open;
      const char *logged;
   } cases[] = {
      { "cannot be opened", false, "VERIFY " },
      { "hung up", true, "PANIC: ioctl failed with errno=19" },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      // Removes the log of the case before, whose text could otherwise satisfy this one.
      unlink(logFile.c_str());
      if (c.open) {
         ASSERT_TRUE(Start());
         ASSERT_TRUE(WaitLog("JailKeeper: Initialized and ready")) << Log();
         // The hang-up makes the next launch request fail with ENODEV, which is errno 19 on Linux.
         manager->HangUp();
      } else {
         // Started directly, since the fixture's Start would wait for an open that never reaches
         // the manager.
         std::vector<std::string> args = Args({ "jailKeeper.managerDevice=" + dir / "none" });
         daemon.SetStderrPath(dir / "stderr.txt");
         ASSERT_TRUE(daemon.Start(args));
      }
      int status = 0;
      ASSERT_TRUE(daemon.Wait(kTimeoutMs, &status));
      ASSERT_TRUE(WIFEXITED(status));
      // An exit status keeps only its low eight bits, so -1 is seen as 255.
      EXPECT_EQ(WEXITSTATUS(status), 255);
      EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
   }
}

} // namespace
