/*
 * jailKeeper's work: spawning children, swap, renderer paths, kernel-log
 * forwarding, the manager device, capability collection, launches and
 * reaping.
 */
#include "apps/jailKeeper/jailKeeperInt.h"

#include "apps/jailKeeper/jailKeeperUtil.h"

#include "base/hostinfo.h"
#include "base/id.h"
#include "base/poll.h"
#include "base/sig.h"
#include "base/str.h"
#include "base/util.h"
#include "role/replay/qelSandbox/qelSandboxDevice.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/* The renderer of each region that has one, until it is reaped. */
std::map<uint32, pid_t> gLiveRenderers;

// Both tables are indexed by JailKeeperBuild, as is gJailKeeper.rendererPaths, so their order
// (debug, stats, release) must follow that enum.
const char *const kBuildWords[JAILKEEPER_NUM_BUILDS] = { "DEBUG", "STATS", "RELEASE" };
const char *const kDefaultPaths[JAILKEEPER_NUM_BUILDS] = {
   "/usr/bin/renderjail-debug",
   "/usr/bin/renderjail-stats",
   "/usr/bin/renderjail",
};

Bool
PathExists(const char *path)
{
   struct stat st;
   return stat(path, &st) == 0;
}

/* ---- children: between fork and exec only async-signal-safe calls ---- */

struct SwapCommands {
   JailKeeperCommand mkswap;
   JailKeeperCommand swapon;
};

// Runs in the spawned child, which forks once more for mkswap and then turns itself into swapon;
// the daemon therefore sees one pid for both steps. A returned string names the step that failed,
// with errno still set, and JailKeeperSpawnChild reports it.
const char *
SwapChild(void *arg)
{
   const SwapCommands *c = (const SwapCommands *)arg;
   /* mkswap, and swapon only when it succeeded. */
   pid_t pid = fork();
   if (pid < 0) {
      return "fork";
   }
   if (pid == 0) {
      const char *program = JailKeeper_Exec(c->mkswap);
      JailKeeper_ChildExecFailed(program, errno);
   }
   int status = 0;
   pid_t r;
   do {
      r = waitpid(pid, &status, 0);
   } while (r < 0 && errno == EINTR);
   if (r < 0) {
      return "waitpid";
   }
   // swapon must not run on an area that mkswap did not finish. The child ends with mkswap's own
   // exit status, or with 1 when a signal killed it.
   if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
   }
   return JailKeeper_Exec(c->swapon);
}

/* The selection script and dmesg: the prepared command as it stands. */
const char *
CommandChild(void *arg)
{
   return JailKeeper_Exec(*(const JailKeeperCommand *)arg);
}

const char *
CapsChild(void *arg)
{
   if (gJailKeeper.settings.dropPrivileges) {
      JailKeeper_DropPrivileges();
   }
   return JailKeeper_Exec(*(const JailKeeperCommand *)arg);
}

/* Everything a renderer's child needs, prepared by the daemon. */
struct RendererArg {
   QELSandboxLaunchRequest request;
   int deviceFd;
   // The value of launchCount at this launch, handed to JailKeeper_ApplyCgroups.
   uint32 launch;
   std::string cgroupRoot;
   JailKeeperCommand command;
};

// The order matters: the memory limit is read from the device, the cgroups are applied to this
// very process, and privileges are dropped after that, since cgroup setup may need them. The exec
// keeps the pid, so the renderer starts inside its limits. deviceFd is the one descriptor above
// stderr that stays open.
const char *
JailKeeperRendererChild(void *arg)
{
   const RendererArg *a = (const RendererArg *)arg;
   uint64 kib = 0;
   int err = QELSandboxDevice_GetMemoryLimit(a->deviceFd, &kib);
   if (err != 0) {
      JailKeeper_ChildLog("JailKeeper: Failed to read the memory limit of region %u (%s)\n",
                          QELSandboxLaunchRequest_Region(a->request), JailKeeper_ErrorText(err));
      JailKeeper_ChildPanic("Failed to set cgroup\n");
   }
   if (!JailKeeper_ApplyCgroups(a->cgroupRoot.c_str(), a->launch, kib, getpid())) {
      JailKeeper_ChildPanic("Failed to set cgroup\n");
   }
   if (gJailKeeper.settings.dropPrivileges) {
      JailKeeper_DropPrivileges();
   }
   return JailKeeper_Exec(a->command, a->deviceFd);
}

void
Launch(QELSandboxLaunchRequest request)
{
   uint32 region = QELSandboxLaunchRequest_Region(request);
   Log("JailKeeper: Launching qelSandbox (region=%d stats=%d debug=%d)\n", (int)region,
       (request & QEL_LAUNCH_STATS) ? 1 : 0, (request & QEL_LAUNCH_DEBUG) ? 1 : 0);
   if (gLiveRenderers.count(region) != 0) {
      /* It may have ended without being reaped yet. */
      JailKeeper_Reap(NULL);
   }
   // Looked up again because the reap above may just have removed the entry. A region keeps at
   // most one renderer at a time.
   auto live = gLiveRenderers.find(region);
   if (live != gLiveRenderers.end()) {
      Log("JailKeeper: Region %d already has a renderer (pid %d); not launching another\n",
          (int)region, (int)live->second);
      // Refused and failed launches are counted as well, so a launch number is not handed out
      // twice: if request 5 is refused, the next renderer gets 6.
      gJailKeeper.launchCount++;
      return;
   }
   std::string path = JailKeeper_RegionDevicePath(region);
   // Opened without O_CLOEXEC, unlike the manager device, because the renderer inherits this
   // descriptor across exec and learns its number from --tarnHandle.
   int fd = JailKeeperDevice_Open(path.c_str(), O_RDWR, 0660);
   if (fd < 0) {
      Warning("JailKeeper: Failed to open %s (%s)\n", path.c_str(), strerror(errno));
   } else {
      /* The child only asks the device; the daemon attaches it (and logs why not). */
      QELSandboxDevice_Attach(fd);
      // arg may live on this stack frame: the fork gives the child its own copy, and the
      // descriptor has the same number there. The command is built here because the child must not
      // allocate.
      RendererArg arg = { request, fd, gJailKeeper.launchCount, JailKeeper_CgroupRoot(),
                          JailKeeperCommand(JailKeeper_RendererArgs(request, fd)) };
      // Reaping is left to the poll loop, so even a renderer that dies at once is entered here
      // before JailKeeper_Reap looks for its pid.
      gLiveRenderers[region] =
         JailKeeperSpawnChild(JailKeeperRendererChild, "qelSandbox", &arg, -1, TRUE);
      // Closes the daemon's copy; the child's copy, made by the fork, stays open.
      QELSandboxDevice_Close(fd);
   }
   gJailKeeper.launchCount++;
}

// Does no reaping itself but queues JailKeeper_Reap on the main poll loop, so gLiveRenderers is
// not changed in the middle of a launch.
void
SigChild(int signum, siginfo_t *info, void *clientData)
{
   (void)info;
   (void)clientData;
   Poll_Callback(POLL_CLASS_MAIN, 0, JailKeeper_Reap, NULL, POLL_REALTIME, 0, NULL);
   Sig_Continue(signum);
}

/* Removes the trailing line ends of a captured path. */
void
TrimLineEnd(char *text)
{
   // "/opt/r\r\n" becomes "/opt/r"; line ends inside the text stay, and an empty string is left as
   // it is.
   size_t n = strlen(text);
   while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) {
      text[--n] = '\0';
   }
}

} // namespace

/* ---- privileges ---- */

Bool
JailKeeper_PrivilegesDroppedTo(uid_t uid)
{
   // The group ids are compared with uid too, because JailKeeper_DropPrivileges uses one number
   // for both. getgroups with size 0 returns the count of supplementary groups, which must be
   // zero.
   uid_t ruid, euid, suid;
   gid_t rgid, egid, sgid;
   return getresuid(&ruid, &euid, &suid) == 0 && getresgid(&rgid, &egid, &sgid) == 0 &&
          ruid == uid && euid == uid && suid == uid && rgid == uid && egid == uid &&
          sgid == uid && getgroups(0, NULL) == 0;
}

void
JailKeeper_DropPrivileges(void)
{
   gid_t gid = JAILKEEPER_RENDERER_UID;
   // Groups go first and the user id last: once the process is no longer root, setgroups and
   // setresgid would be refused.
   if (setgroups(0, NULL) != 0 || setresgid(gid, gid, gid) != 0 ||
       Id_SetUid(JAILKEEPER_RENDERER_UID) != 0) {
      JailKeeper_ChildPanic("Failed to drop root privileges (errno=%d)\n", errno);
   }
   /* Trust nothing that reported success: every id and no groups left. */
   if (!JailKeeper_PrivilegesDroppedTo(JAILKEEPER_RENDERER_UID)) {
      JailKeeper_ChildPanic("Failed to drop root privileges (errno=%d)\n", EPERM);
   }
   /* Nothing the child execs can gain privileges again. */
   if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
      JailKeeper_ChildPanic("Failed to drop root privileges (errno=%d)\n", errno);
   }
}

/* ---- spawning ---- */

namespace {

/* Whether fd lies in one of the two ranges. */
bool
InRanges(const unsigned int (&ranges)[2][2], unsigned int fd)
{
   // A range whose first number exceeds its last, such as { 1, 0 }, is empty and matches nothing.
   for (const auto &range : ranges) {
      if (range[0] <= range[1] && fd >= range[0] && fd <= range[1]) {
         return true;
      }
   }
   return false;
}

/* The descriptor a /proc/self/fd entry names, or -1 for "." and "..". */
long
EntryDescriptor(const char *name)
{
   // "17" is built up as 1, then 17. An empty name or one with a non-digit gives -1, which the
   // caller skips.
   long fd = 0;
   if (*name == '\0') {
      return -1;
   }
   for (; *name != '\0'; name++) {
      if (*name < '0' || *name > '9' || fd > INT_MAX / 10) {
         return -1;
      }
      fd = fd * 10 + (*name - '0');
   }
   return fd;
}

} // namespace

// Closes what /proc/self/fd lists, apart from 0 to 2 and keepFd. A false return means the listing
// could not be opened, and JailKeeper_CloseInheritedDescriptors then goes through the numbers
// instead.
bool
JailKeeper_CloseListedDescriptors(int keepFd)
{
   unsigned int ranges[2][2] = { { 3, ~0u }, { 1, 0 } };
   // keepFd 7 gives 3 to 6 and 8 upwards; keepFd 3 gives 3 to 2, which is empty, and 4 upwards.
   // With a keepFd below 3 the first range stays whole and the second empty.
   if (keepFd >= 3) {
      ranges[0][1] = (unsigned int)keepFd - 1;
      ranges[1][0] = (unsigned int)keepFd + 1;
      ranges[1][1] = ~0u;
   }
   /* Raw getdents64 on a stack buffer: this runs in a forked child, where
    * nothing may allocate. Closing while reading can skip entries, so the
    * listing is read again until a pass closes nothing. */
   int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   if (dir < 0) {
      return false;
   }
   alignas(8) char buf[4096];
   for (bool closed = true; closed;) {
      closed = false;
      if (lseek(dir, 0, SEEK_SET) != 0) {
         break;
      }
      long n;
      while ((n = syscall(SYS_getdents64, dir, buf, sizeof buf)) > 0) {
         for (long at = 0; at < n;) {
            /* struct linux_dirent64: u64 inode, s64 offset, u16 record length, u8 type, name. */
            uint16 length;
            // The length sits at 8 + 8 = 16 and the name at 16 + 2 + 1 = 19. It is copied out with
            // memcpy, and the step to the next record uses it, as names differ in length.
            memcpy(&length, buf + at + 16, sizeof length);
            long fd = EntryDescriptor(buf + at + 19);
            at += length;
            // The listing's own descriptor is spared: closing it would break the reads still to
            // come, and counting it would keep the outer loop running.
            if (fd >= 0 && fd != dir && InRanges(ranges, (unsigned int)fd)) {
               close((int)fd);
               closed = true;
            }
         }
      }
   }
   close(dir);
   return true;
}

void
JailKeeper_CloseInheritedDescriptors(int keepFd)
{
   /* Two ranges around the kept descriptor; close_range where the kernel has it. */
   unsigned int ranges[2][2] = { { 3, ~0u }, { 1, 0 } };
   if (keepFd >= 3) {
      ranges[0][1] = (unsigned int)keepFd - 1;
      ranges[1][0] = (unsigned int)keepFd + 1;
      ranges[1][1] = ~0u;
   }
   bool done = true;
   for (const auto &range : ranges) {
      // Empty ranges are skipped because close_range rejects a first number above the last. One
      // failure makes done false and sends the whole job to the fallbacks; closing a number that
      // is already closed does no harm there.
      done = done && (range[0] > range[1] || syscall(SYS_close_range, range[0], range[1], 0) == 0);
   }
   if (done) {
      return;
   }
   /* Without close_range: every open descriptor, as the process lists them
    * (a descriptor may lie above the soft limit, lowered after it was opened). */
   if (JailKeeper_CloseListedDescriptors(keepFd)) {
      return;
   }
   struct rlimit limit;
   // The hard limit is used because a descriptor may lie above a lowered soft limit. A hard limit
   // of 4096 gives 4095 as the last number; when it is unlimited or unreadable, the loop stops at
   // 65535.
   unsigned int last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_max != RLIM_INFINITY
                          ? (unsigned int)std::min<rlim_t>(limit.rlim_max, INT_MAX) - 1
                          : 65535u;
   for (unsigned int fd = 3; fd <= last; fd++) {
      if (InRanges(ranges, fd)) {
         close((int)fd);
      }
   }
}

// argv_ points into the strings of args_, so those must not be changed or moved while the command
// is in use. Building the array here, before any fork, leaves the child nothing to allocate; execv
// needs the closing NULL.
JailKeeperCommand::JailKeeperCommand(std::vector<std::string> args) : args_(std::move(args))
{
   for (std::string &arg : args_) {
      argv_.push_back(&arg[0]);
   }
   argv_.push_back(NULL);
}

// Comes back only when execv has failed, with errno set by it, and returns the program's name for
// the error message. execv does not search PATH, so the first argument has to be a usable path.
const char *
JailKeeper_Exec(const JailKeeperCommand &command, int keepFd)
{
   JailKeeper_CloseInheritedDescriptors(keepFd);
   execv(command.Argv()[0], command.Argv());
   return command.Program();
}

// Forks a child that waits at a barrier until the daemon has finished its bookkeeping, then runs
// entry, which is expected to exec. With handsOverLog the daemon also forwards the child's log
// lines before it returns. If the fork or the unblocking fails, the daemon exits.
pid_t
JailKeeperSpawnChild(JailKeeperChildFunc entry, const char *name, void *arg, int stdoutFd,
           Bool handsOverLog)
{
   int barrier = eventfd(0, EFD_CLOEXEC);
   VERIFY(barrier >= 0);
   int childLog[2] = { -1, -1 };
   // Both ends are close-on-exec, so a successful exec closes the child's write end and gives the
   // daemon end of file.
   if (handsOverLog && pipe2(childLog, O_CLOEXEC) != 0) {
      Panic("Failed to create pipe\n");
   }
   pid_t pid = fork();
   if (pid < 0) {
      Log("JailKeeper: Failed to fork main child: %s\n", strerror(errno));
      exit(1);
   }
   if (pid == 0) {
      uint64 value;
      ssize_t n;
      do {
         // Blocks while the eventfd's counter is 0, that is, until the daemon writes 1 below. The
         // child can therefore not exec before JailKeeperUtil_Add has seen its pid.
         n = read(barrier, &value, sizeof value);
      } while (n < 0 && errno == EINTR);
      close(barrier);
      /* The daemon's reaper is not the child's. */
      signal(SIGCHLD, SIG_DFL);
      if (handsOverLog) {
         close(childLog[0]);
         gJailKeeper.childLogFd = childLog[1];
      }
      // The copy made by dup2 does not carry close-on-exec, so standard output survives the exec
      // even though the callers' pipes are O_CLOEXEC. If stdoutFd is already standard output,
      // closing it would lose it.
      if (stdoutFd >= 0 && stdoutFd != STDOUT_FILENO) {
         dup2(stdoutFd, STDOUT_FILENO);
         close(stdoutFd);
      }
      // entry returns when something failed, and errno is passed on before another call can change
      // it.
      const char *program = entry(arg);
      JailKeeper_ChildExecFailed(program, errno);
   }
   if (handsOverLog) {
      // The daemon's own write end has to go, or reading the child's lines would not reach end of
      // file.
      close(childLog[1]);
   }
   if (JAILKEEPER_UTILIZATION_TRACKING) {
      JailKeeperUtil_Add(pid);
   }
   uint64 one = 1;
   ssize_t n;
   do {
      n = write(barrier, &one, sizeof one);
   } while (n < 0 && errno == EINTR);
   if (n != (ssize_t)sizeof one) {
      Log("JailKeeper: Failed to unblock child: %s\n", strerror(n < 0 ? errno : EIO));
      exit(1);
   }
   close(barrier);
   Log("JailKeeper: Child process %d started: %s\n", (int)pid, name);
   if (handsOverLog) {
      /* Until the child execs (or ends): its short way to its program. */
      JailKeeper_LogChildLines(childLog[0]);
      close(childLog[0]);
   }
   return pid;
}

pid_t
JailKeeperSpawn(JailKeeperChildFunc entry, const char *name, void *arg, int stdoutFd)
{
   return JailKeeperSpawnChild(entry, name, arg, stdoutFd, FALSE);
}

// Collects the child's standard output in buf until end of file, the deadline or a full buffer,
// and returns the length without the terminator. The exit status is not looked at: a child that
// fails silently gives JAILKEEPER_CAPTURE_WHOLE and length 0.
size_t
JailKeeperSpawnAndCapture(JailKeeperChildFunc entry, const char *name, void *arg, char *buf,
                          size_t size, int timeoutMs, JailKeeperCapture *result)
{
   int fds[2];
   if (pipe2(fds, O_CLOEXEC) != 0) {
      Panic("Failed to create pipe\n");
   }
   pid_t pid = JailKeeperSpawnChild(entry, name, arg, fds[1], TRUE);
   // With the daemon's write end open, the pipe would not reach end of file when the child ends.
   close(fds[1]);
   // One deadline for the whole capture, so a child that writes a byte now and then cannot stretch
   // it. It is counted from after the spawn, whose log forwarding comes on top.
   int64 deadline = Hostinfo_SystemTimerNS() / 1000000 + timeoutMs;
   size_t total = 0;
   *result = JAILKEEPER_CAPTURE_WHOLE;
   for (;;) {
      int64 left = deadline - Hostinfo_SystemTimerNS() / 1000000;
      struct pollfd pfd = { fds[0], POLLIN, 0 };
      // A time already used up counts as a timeout without calling poll, for which a negative
      // timeout means waiting for ever.
      int ready = left > 0 ? poll(&pfd, 1, (int)left) : 0;
      if (ready < 0 && errno == EINTR) {
         continue;
      }
      if (ready == 0) {
         /* The child is stopped; the reaper collects it as any other. */
         Log("JailKeeper: %s gave no complete output within %d ms; stopping it\n", name,
             timeoutMs);
         kill(pid, SIGKILL);
         *result = JAILKEEPER_CAPTURE_TIMED_OUT;
         break;
      }
      char more;
      // Once buf is full, one byte is read into more to tell an exact fit from an overflow. With
      // size 8, seven bytes and then end of file are whole; an eighth byte makes the result
      // JAILKEEPER_CAPTURE_CUT, with the first seven kept.
      char *into = total + 1 < size ? buf + total : &more;
      size_t room = total + 1 < size ? size - 1 - total : 1;
      ssize_t n = ready < 0 ? -1 : read(fds[0], into, room);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         break;
      }
      if (into == &more) {
         *result = JAILKEEPER_CAPTURE_CUT;
         break;
      }
      total += (size_t)n;
   }
   close(fds[0]);
   if (size > 0) {
      buf[total] = '\0';
   }
   return total;
}

/* ---- swap ---- */

void
JailKeeperSetUpSwap(void *clientData)
{
   (void)clientData;
   const char *swapPath = gJailKeeper.settings.swapPath;
   if (!gJailKeeper.usingJIV || swapPath == NULL) {
      return;
   }
   // A relative path is refused for good, whereas a missing absolute one is looked for again
   // below.
   if (swapPath[0] != '/') {
      Warning("JailKeeper: Swap path %s is not an absolute path; no swap\n", swapPath);
      return;
   }
   // The function queues itself again after JAILKEEPER_SWAP_RETRY_US, so swap is set up whenever
   // the file appears and the daemon does not block meanwhile.
   if (!PathExists(swapPath)) {
      Poll_Callback(POLL_CLASS_MAIN, 0, JailKeeperSetUpSwap, NULL, POLL_REALTIME,
                    JAILKEEPER_SWAP_RETRY_US, NULL);
      return;
   }
   Log("JailKeeper: Creating swap\n");
   SwapCommands commands = {
      JailKeeperCommand({ JailKeeper_SystemPath("/usr/sbin/mkswap"), swapPath }),
      JailKeeperCommand({ JailKeeper_SystemPath("/usr/sbin/swapon"), swapPath }),
   };
   JailKeeperSpawn(SwapChild, "mkswap", &commands, -1);
}

/* ---- renderer paths ---- */

void
JailKeeper_ChooseRendererPaths(void)
{
   std::string script = JailKeeper_SystemPath(JAILKEEPER_SELECTION_SCRIPT);
   Bool useScript = PathExists(script.c_str());
   for (int b = 0; b < JAILKEEPER_NUM_BUILDS; b++) {
      char *path = gJailKeeper.rendererPaths[b];
      std::string fallback = JailKeeper_SystemPath(kDefaultPaths[b]);
      if (useScript) {
         Log("JailKeeper: Launching sandbox selection script\n");
         // The script is asked once per build, with the build word, kovVersion and kovBuild as
         // arguments, and prints the renderer's path.
         JailKeeperCommand command({ script, kBuildWords[b], gJailKeeper.settings.kovVersion,
                                     gJailKeeper.settings.kovBuild });
         JailKeeperCapture result;
         JailKeeperSpawnAndCapture(CommandChild, "qelSandboxSelection", &command, path,
                                   JAILKEEPER_PATH_SIZE, JAILKEEPER_CAPTURE_TIMEOUT_MS, &result);
         TrimLineEnd(path);
         // Just a complete, non-empty answer is kept. A cut or timed-out one may be part of a
         // path, so the default overwrites it below.
         if (result == JAILKEEPER_CAPTURE_WHOLE && path[0] != '\0') {
            continue;
         }
         Warning("JailKeeper: The sandbox selection script gave no usable %s path; "
                 "using %s\n", kBuildWords[b], fallback.c_str());
      }
      Str_Sprintf(path, JAILKEEPER_PATH_SIZE, "%s", fallback.c_str());
   }
   // Follows from the script's presence, not from its answers; JailKeeper_RendererArgs adds
   // --overrideQELSandbox on this basis even when a default path was used.
   gJailKeeper.usingSelectionScript = useScript;
   Log("JailKeeper: Using qelSandbox release path=%s\n",
       gJailKeeper.rendererPaths[JAILKEEPER_BUILD_RELEASE]);
   Log("JailKeeper: Using qelSandbox stats path=%s\n",
       gJailKeeper.rendererPaths[JAILKEEPER_BUILD_STATS]);
   Log("JailKeeper: Using qelSandbox debug path=%s\n",
       gJailKeeper.rendererPaths[JAILKEEPER_BUILD_DEBUG]);
}

/* ---- kernel logs ---- */

void
JailKeeper_StartKernelLogs(void)
{
   Log("JailKeeper: Starting kernel logs\n");
   int fds[2];
   if (pipe2(fds, O_CLOEXEC) != 0) {
      Panic("Failed to create pipe for kernel logs\n");
   }
   // Drops any unfinished line of an earlier run, which would otherwise be joined to the first
   // line of this one.
   gJailKeeper.klogFill = 0;
   JailKeeperCommand dmesg({ JailKeeper_SystemPath("/usr/bin/dmesg"), "--follow" });
   gJailKeeper.dmesgPid = JailKeeperSpawn(CommandChild, "dmesg", &dmesg, fds[1]);
   // dmesg now holds the write end alone, so its end shows up as end of file in
   // JailKeeper_KernelLogRead.
   close(fds[1]);
   gJailKeeper.klogFd = fds[0];
   VERIFY(Poll_Callback(POLL_CLASS_MAIN, POLL_FLAG_PERIODIC, JailKeeper_KernelLogRead, NULL,
                        POLL_DEVICE, gJailKeeper.klogFd, NULL) == POLL_OK);
}

static void
CloseKernelLogPipe(void)
{
   // The callback is removed before the close, so the poll loop does not watch a closed or reused
   // descriptor number. klogFd -1 makes a second call do nothing, as when the log has ended and
   // JailKeeper_StopKernelLogs runs later.
   if (gJailKeeper.klogFd >= 0) {
      Poll_CallbackRemove(POLL_CLASS_MAIN, POLL_FLAG_PERIODIC, JailKeeper_KernelLogRead, NULL,
                          POLL_DEVICE);
      close(gJailKeeper.klogFd);
      gJailKeeper.klogFd = -1;
   }
}

void
JailKeeper_StopKernelLogs(void)
{
   Log("JailKeeper: Stoping kernel logs\n");
   CloseKernelLogPipe();
   // JailKeeper_Reap sets dmesgPid to -1 once dmesg is collected. The test keeps that value from
   // kill, where -1 would address every process the daemon may signal.
   if (gJailKeeper.dmesgPid > 0) {
      kill(gJailKeeper.dmesgPid, SIGKILL);
   }
}

// Splits the bytes into log lines and carries an unfinished one over in klogBuffer. "ab\ncd" logs
// "ab" and keeps "cd" with klogFill 2; a following "ef\n" then logs "cdef".
void
JailKeeper_KernelLogTake(const char *bytes, size_t n)
{
   char *buf = gJailKeeper.klogBuffer;
   while (n > 0) {
      // At least 1, since a kept line is shorter than JAILKEEPER_KLOG_SIZE - 1; each pass
      // therefore takes some bytes and the loop ends.
      size_t room = JAILKEEPER_KLOG_SIZE - 1 - gJailKeeper.klogFill;
      size_t take = n < room ? n : room;
      memcpy(buf + gJailKeeper.klogFill, bytes, take);
      size_t total = gJailKeeper.klogFill + take;
      buf[total] = '\0';
      bytes += take;
      n -= take;

      // Noted before the split, because it decides whether the last token is a complete line or
      // has to be kept.
      Bool endsLine = total > 0 && buf[total - 1] == '\n';
      gJailKeeper.klogFill = 0;
      unsigned int index = 0;
      char *line;
      while ((line = StrUtil_GetNextToken(&index, buf, "\n")) != NULL) {
         if (buf[index] == '\0' && !endsLine) {
            /* An unfinished line: kept for the next read, unless it fills
             * the whole buffer, when it is logged as it is. */
            size_t len = strlen(line);
            if (len < JAILKEEPER_KLOG_SIZE - 1) {
               memmove(buf, line, len + 1);
               gJailKeeper.klogFill = (uint32)len;
               free(line);
               break;
            }
         }
         Log("DMESG: %s\n", line);
         free(line);
      }
   }
}

void
JailKeeper_KernelLogRead(void *clientData)
{
   (void)clientData;
   char chunk[JAILKEEPER_KLOG_SIZE];
   // Reads no more than fits behind the kept part, so JailKeeper_KernelLogTake can place the chunk
   // in one pass.
   size_t room = JAILKEEPER_KLOG_SIZE - 1 - gJailKeeper.klogFill;
   ssize_t n = read(gJailKeeper.klogFd, chunk, room);
   if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      return;
   }
   if (n <= 0) {
      /* dmesg has ended: the pipe would poll readable for ever. */
      Warning("JailKeeper: Kernel log ended (%s)\n", n < 0 ? strerror(errno) : "end of file");
      CloseKernelLogPipe();
      return;
   }
   JailKeeper_KernelLogTake(chunk, (size_t)n);
}

/* ---- the manager device and capabilities ---- */

void
JailKeeper_OpenManager(void)
{
   const char *path = gJailKeeper.settings.managerDevice;
   // Non-blocking, so that asking for a launch request when none is pending yields EAGAIN instead
   // of stalling the poll loop.
   int fd = JailKeeperDevice_Open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC, 0660);
   if (fd < 0) {
      Warning("JailKeeper: Failed to open %s (%s)\n", path, strerror(errno));
   }
   // The daemon cannot work without the manager device, so failure is fatal; the warning above
   // leaves the path and reason in the log first.
   VERIFY(fd >= 0);
   gJailKeeper.managerOps = JailKeeperDevice_ManagerOps(fd);
   VERIFY(gJailKeeper.managerOps != NULL);
   gJailKeeper.managerFd = fd;
}

// Runs the release renderer once and hands its printed features to the manager device.
// JailKeeper_ChooseRendererPaths and JailKeeper_OpenManager must have run before, as the path,
// managerOps and managerFd come from them.
void
JailKeeper_CollectCaps(void)
{
   char caps[JAILKEEPER_CAPS_SIZE];
   JailKeeperCapture result;
   Log("JailKeeper: Launching qelSandbox for caps collection\n");
   JailKeeperCommand command({ gJailKeeper.rendererPaths[JAILKEEPER_BUILD_RELEASE],
                               "--outputFeatures", "--config", "qel.sandbox.debugLogIDStr=caps" });
   size_t n = JailKeeperSpawnAndCapture(CapsChild, "qelSandbox", &command, caps, sizeof caps,
                                        JAILKEEPER_CAPTURE_TIMEOUT_MS, &result);
   // A capability text cut in the middle could mislead the driver, so it is withheld rather than
   // shortened.
   if (result == JAILKEEPER_CAPTURE_CUT) {
      Warning("JailKeeper: The capability text is longer than %u bytes; not handing it over\n",
              (unsigned)(sizeof caps - 1));
      return;
   }
   if (result == JAILKEEPER_CAPTURE_TIMED_OUT) {
      Warning("JailKeeper: No capability text; not handing it over\n");
      return;
   }
   int err = gJailKeeper.managerOps->setCaps(gJailKeeper.managerFd, caps, (uint32)n);
   if (err != 0) {
      Warning("JailKeeper: Failed to hand over the capabilities (%s)\n", strerror(err));
   }
}

/* ---- launches ---- */

void
JailKeeper_RegisterLaunchHandler(void)
{
   VERIFY(Poll_Callback(POLL_CLASS_MAIN, POLL_FLAG_PERIODIC, JailKeeper_LaunchHandler, NULL,
                        POLL_DEVICE, gJailKeeper.managerFd, NULL) == POLL_OK);
}

void
JailKeeper_RemoveLaunchHandler(void)
{
   // Stops the polling but leaves managerFd open.
   if (gJailKeeper.managerFd >= 0) {
      Poll_CallbackRemove(POLL_CLASS_MAIN, POLL_FLAG_PERIODIC, JailKeeper_LaunchHandler, NULL,
                          POLL_DEVICE);
   }
}

void
JailKeeper_LaunchHandler(void *clientData)
{
   (void)clientData;
   // Takes requests until none is pending, so one wake-up serves all that have queued. Errors
   // other than EAGAIN end the daemon, including the ENODEV the emulated device gives when its
   // other end is gone.
   for (;;) {
      QELSandboxLaunchRequest request;
      int err = gJailKeeper.managerOps->nextLaunch(gJailKeeper.managerFd, &request);
      if (err == EAGAIN) {
         return;
      }
      if (err != 0) {
         Panic("ioctl failed with errno=%d\n", err);
      }
      Launch(request);
   }
}

// Debug wins when both bits are set; with neither, the release build is used.
enum JailKeeperBuild
JailKeeper_BuildOf(QELSandboxLaunchRequest request)
{
   if (request & QEL_LAUNCH_DEBUG) {
      return JAILKEEPER_BUILD_DEBUG;
   }
   if (request & QEL_LAUNCH_STATS) {
      return JAILKEEPER_BUILD_STATS;
   }
   return JAILKEEPER_BUILD_RELEASE;
}

// Region 3 on descriptor 9 gives the renderer path, --region 3 --tarnHandle 9. The number must be
// the one the child keeps open, which JailKeeperRendererChild ensures by passing the same
// descriptor to JailKeeper_Exec.
std::vector<std::string>
JailKeeper_RendererArgs(QELSandboxLaunchRequest request, int deviceFd)
{
   std::vector<std::string> args = {
      gJailKeeper.rendererPaths[JailKeeper_BuildOf(request)],
      "--region",
      std::to_string(QELSandboxLaunchRequest_Region(request)),
      "--tarnHandle",
      std::to_string(deviceFd),
   };
   if (gJailKeeper.puxName != NULL) {
      args.push_back("--puxName");
      args.push_back(gJailKeeper.puxName);
   }
   if (gJailKeeper.usingSelectionScript) {
      args.push_back("--overrideQELSandbox");
   }
   return args;
}

std::string
JailKeeper_RegionDevicePath(uint32 region)
{
   return std::string(gJailKeeper.settings.regionDevice) + std::to_string(region);
}

/* ---- reaping ---- */

void
JailKeeper_RegisterReaper(void)
{
   VERIFY(Sig_Callback(SIGCHLD, SIG_KIND_CALLBACK, SigChild, NULL));
}

void
JailKeeper_Reap(void *clientData)
{
   (void)clientData;
   // Several children may end behind a single SIGCHLD, so the loop goes on until waitpid returns 0
   // (no further change) or -1 (no children left). WNOHANG keeps it from blocking the poll loop.
   for (;;) {
      int status = 0;
      pid_t pid = waitpid(-1, &status, WNOHANG | WUNTRACED | WCONTINUED);
      if (pid < 0 && errno == EINTR) {
         continue;
      }
      if (pid <= 0) {
         return;
      }
      // WUNTRACED and WCONTINUED also report children that were stopped or resumed. Those still
      // exist, so their records are removed on a real end alone.
      if (WIFEXITED(status) || WIFSIGNALED(status)) {
         if (pid == gJailKeeper.dmesgPid) {
            gJailKeeper.dmesgPid = -1;
         }
         // The map is keyed by region, so the pid has to be searched for. erase invalidates the
         // iterator, hence the break; the region can get a new renderer from here on.
         for (auto it = gLiveRenderers.begin(); it != gLiveRenderers.end(); ++it) {
            if (it->second == pid) {
               gLiveRenderers.erase(it);
               break;
            }
         }
         if (JAILKEEPER_UTILIZATION_TRACKING) {
            JailKeeperUtil_Remove(pid);
         }
      }
      if (WIFEXITED(status)) {
         Log("JailKeeper: Child process %d exited with exitStatus %d\n", (int)pid,
             WEXITSTATUS(status));
      } else if (WIFSIGNALED(status)) {
         Log("JailKeeper: Child process %d terminated by signal %d\n", (int)pid,
             WTERMSIG(status));
      } else {
         Log("JailKeeper: Child process %d unknown state change\n", (int)pid);
      }
   }
}
