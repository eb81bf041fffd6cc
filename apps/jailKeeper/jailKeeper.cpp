/*
 * jailKeeper: entry point, command line, settings, logging, start-up and
 * shutdown.
 */
#include "apps/jailKeeper/jailKeeperInt.h"

#include "apps/jailKeeper/jailKeeperUtil.h"
#include "apps/jailKeeper/simpleguestrpc.h"
#include "base/panic.h"
#include "base/poll.h"
#include "base/preference.h"
#include "base/sig.h"
#include "base/str.h"
#include "base/util.h"
#include "base/utilGetOpt.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The daemon's one state object, used by its other source files too; a forked child works on its
// own copy. It starts as all zero, and a descriptor field of 0 would pass for an open one, so
// JailKeeper_ResetState has to run before anything tests those fields.
JailKeeperState gJailKeeper;

namespace {

// The settings own their strings. Zeroing afterwards leaves NULL pointers, so a repeated call
// frees nothing twice.
void
FreeSettings(JailKeeperSettings *s)
{
   free(s->swapPath);
   free(s->kovVersion);
   free(s->kovBuild);
   free(s->logFile);
   free(s->managerDevice);
   free(s->regionDevice);
   free(s->rootDir);
   memset(s, 0, sizeof *s);
}

Bool
PathExists(const std::string &path)
{
   struct stat st;
   return stat(path.c_str(), &st) == 0;
}

void
LogCommandLine(int argc, char **argv)
{
   std::string line = "Command line:";
   for (int i = 0; i < argc; i++) {
      line += " \"";
      line += argv[i];
      line += "\"";
   }
   line += "\n";
   LogV(LOG_LEVEL_INFO, "%s", line.c_str());
}

} // namespace

const JailKeeperState *
JailKeeper_State(void)
{
   return &gJailKeeper;
}

// The strings must be freed before memset wipes their pointers. Descriptors and the log output are
// overwritten, not closed, so JailKeeper_CloseLog comes first when a log is open. argv0 only
// points into argv and is not freed.
void
JailKeeper_ResetState(void)
{
   FreeSettings(&gJailKeeper.settings);
   free(gJailKeeper.puxName);
   memset(&gJailKeeper, 0, sizeof gJailKeeper);
   gJailKeeper.logFd = -1;
   gJailKeeper.dmesgPid = -1;
   gJailKeeper.klogFd = -1;
   gJailKeeper.managerFd = -1;
   gJailKeeper.childLogFd = -1;
}

// Has to run before JailKeeper_ReadSettings, which reads the preferences stored here. Given --set
// jailKeeper.kovBuild=7 pux0, the option arrives as 's' with its value in optarg, and the bare
// word arrives as 1 and becomes puxName. A refused setting only costs a warning.
void
JailKeeper_ParseCommandLine(int argc, char **argv)
{
   static const struct option longOpts[] = {
      {"set", required_argument, NULL, 's'},
      {NULL, 0, NULL, 0},
   };
   int c;
   while ((c = Util_GetOpt(argc, argv, longOpts, UTIL_NONOPT_ALL, FALSE)) != -1) {
      switch (c) {
      case 's':
         if (!Preference_SetFromString(optarg, TRUE)) {
            Warning("JailKeeper: Ignoring setting %s\n", optarg);
         }
         break;
      case 1:
         if (gJailKeeper.puxName != NULL) {
            Panic("Unknown argument: %s, puxName already set\n", optarg);
         }
         gJailKeeper.puxName = UtilSafeStrdup1(optarg);
         break;
      default:
         NOT_REACHED();
      }
   }
}

// Nothing is put between root and path, so path must begin with a slash: root /tmp/t// and path
// /proc/x give /tmp/t/proc/x. A root of / shrinks to nothing and yields the plain path. Before the
// settings are read, the path comes back unchanged.
std::string
JailKeeper_SystemPath(const char *path)
{
   const char *root = gJailKeeper.settings.rootDir;
   if (root == NULL || root[0] == '\0') {
      return path;
   }
   std::string full = root;
   while (!full.empty() && full.back() == '/') {
      full.pop_back();
   }
   return full + path;
}

// The order matters: rootDir is read before the probe for JIV mode, which goes through
// JailKeeper_SystemPath, and swapPath comes last because its default depends on that mode.
void
JailKeeper_ReadSettings(void)
{
   JailKeeperSettings *s = &gJailKeeper.settings;
   FreeSettings(s);
   s->rootDir = Preference_GetString("", "jailKeeper.rootDir");
   s->overrideUsingJIV = Preference_GetTriState(-1, "jailKeeper.overrideUsingJIV");
   s->utilizationPeriodSec = Preference_GetLong(60, "jailKeeper.utilizationPeriodSec");
   s->enableKernelLogs = Preference_GetBool(TRUE, "jailKeeper.enableKernelLogs");
   s->kovVersion = Preference_GetString("8.0.2", "jailKeeper.kovVersion");
   s->kovBuild = Preference_GetString("0", "jailKeeper.kovBuild");
   s->logFile = Preference_GetString(JAILKEEPER_DEFAULT_LOG_FILE, "jailKeeper.logFile");
   s->managerDevice = Preference_GetString(JAILKEEPER_DEFAULT_MANAGER_DEVICE,
                                           "jailKeeper.managerDevice");
   s->regionDevice = Preference_GetString(JAILKEEPER_DEFAULT_REGION_DEVICE,
                                          "jailKeeper.regionDevice");
   s->dropPrivileges = Preference_GetBool(TRUE, "jailKeeper.dropPrivileges");

   if (s->overrideUsingJIV == -1) {
      gJailKeeper.usingJIV = PathExists(JailKeeper_SystemPath("/sys/fs/cgroup/tasks"));
   } else {
      gJailKeeper.usingJIV = s->overrideUsingJIV != 0;
   }
   s->swapPath = Preference_GetString(gJailKeeper.usingJIV ? "/dev/sda" : NULL,
                                      "jailKeeper.swapPath");
}

void
JailKeeper_SetCorePattern(void)
{
   struct stat st;
   if (!gJailKeeper.usingJIV || stat(JailKeeper_SystemPath("/var/core").c_str(), &st) != 0 ||
       !S_ISDIR(st.st_mode)) {
      return;
   }
   std::string path = JailKeeper_SystemPath("/proc/sys/kernel/core_pattern");
   int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
   VERIFY(fd >= 0);
   char pattern[64];
   // Each %% becomes a single %, so the kernel gets |/bin/tee /var/core/%E-%p, 25 bytes without
   // the NUL. The leading bar makes it pipe the dump to that program, with the executable's path
   // for %E and the process id for %p.
   int n = Str_Sprintf(pattern, sizeof pattern, "|/bin/tee /var/core/%%E-%%p");
   ssize_t written;
   do {
      written = write(fd, pattern, (size_t)n);
   } while (written < 0 && errno == EINTR);
   if (written != n) {
      Warning("JailKeeper: Failed to write to %s (%s)\n", path.c_str(),
              written < 0 ? strerror(errno) : "short write");
   }
   close(fd);
}

int
JailKeeper_OpenPrivateFile(const char *path)
{
   /* Non-blocking, so that a FIFO put at the path cannot hold the open. */
   int fd;
   do {
      // There is no O_TRUNC here: the file is emptied only after the checks below have passed, so
      // a file that fails them keeps its contents.
      fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
   } while (fd < 0 && errno == EINTR);
   if (fd < 0) {
      return -1;
   }
   struct stat st;
   int err = 0;
   int flags;
   // The checks look at the open descriptor, not the path, so they describe the very file that
   // will be written even if the path is replaced meanwhile. A link count above 1 is refused
   // because emptying the file would empty it under its other names too.
   if (fstat(fd, &st) != 0) {
      err = errno;
   } else if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
      err = EPERM;
   } else if ((flags = fcntl(fd, F_GETFL)) < 0 ||
              fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      err = errno;
   } else if (ftruncate(fd, 0) != 0) {
      err = errno;
   }
   if (err != 0) {
      // close may change errno, so the first error waits in err and is put back for the caller.
      close(fd);
      errno = err;
      return -1;
   }
   return fd;
}

void
JailKeeper_LogOutput(const LogRecord *record, const char *message)
{
   const LogLevelInfo *info = Log_MapByLevel(record->levelWord);
   char prefix[JAILKEEPER_LOG_PREFIX_SIZE];
   int prefixLength = Str_Sprintf(prefix, sizeof prefix, "%s %s(%02d)%s %s %s ",
                                  record->timeStamp, info != NULL ? info->shortName : "",
                                  info != NULL ? (int)info->number : (int)record->level,
                                  record->continuation ? "+" : "", record->appName,
                                  record->threadName);

   size_t length = record->messageLen;
   // A message of 600 bytes is reduced to its first 512. If it ended in a newline, the file copy
   // gets one back and takes 513 bytes after the prefix; the hypervisor's copy stays at 512.
   Bool cut = length > JAILKEEPER_LOG_LINE_MAX;
   if (cut) {
      length = JAILKEEPER_LOG_LINE_MAX;
   }
   std::string line(message, length);

   /* A record logged while a line is on its way (a panic of the channel
    * itself) goes to the file only. */
   if (!gJailKeeper.sendingLine) {
      gJailKeeper.sendingLine = TRUE;
      SimpleGuestRPC_Log(line.c_str());
      gJailKeeper.sendingLine = FALSE;
   }

   if (gJailKeeper.logFd >= 0) {
      if (cut && message[record->messageLen - 1] == '\n') {
         line += '\n';       /* the cut must not join this line to the next */
      }
      std::string text(prefix, (size_t)prefixLength);
      text += line;
      Util_WriteAll(gJailKeeper.logFd, text.data(), text.size());
   }
}

void
JailKeeper_OpenLog(void)
{
   // The file has to be open before the output is added, or the first records would find logFd at
   // -1 and miss the file.
   gJailKeeper.logFd = JailKeeper_OpenPrivateFile(gJailKeeper.settings.logFile);
   VERIFY(gJailKeeper.logFd >= 0);
   LogOutput *output = Log_NewCustomOutputEx("custom", JailKeeper_LogOutput,
                                             LOG_OUTPUT_FLAG_SYNC | LOG_OUTPUT_FLAG_TIMESTAMP);
   VERIFY(output != NULL);
   if (!Log_AddOutput(output)) {
      Log_FreeOutput(output);
      VERIFY(FALSE);
   }
   gJailKeeper.logOutput = output;
}

// The output goes first, so that no record arrives for a closed file. Each field is cleared as it
// is released, which makes a second call do nothing.
void
JailKeeper_CloseLog(void)
{
   if (gJailKeeper.logOutput != NULL) {
      Log_FreeOutput(gJailKeeper.logOutput);
      gJailKeeper.logOutput = NULL;
   }
   if (gJailKeeper.logFd >= 0) {
      int r = close(gJailKeeper.logFd);
      // Cleared before the VERIFY, so that a message about the failed close is not written to the
      // closed descriptor.
      gJailKeeper.logFd = -1;
      VERIFY(r == 0);
   }
}

// The poll loop has to exist before the reaper and the other callbacks that rely on it. The launch
// handler is registered last, so that no request is served before swap, renderer paths and
// capabilities have been dealt with. Shutdown takes the users of the loop away before the loop
// itself, and closes the log file only after the log has ended.
int
JailKeeper_Main(int argc, char **argv)
{
   JailKeeper_ResetState();
   Preference_DisableUserPreferences();
   gJailKeeper.argv0 = argv[0];

   JailKeeper_ParseCommandLine(argc, argv);
   Panic_Init();
   JailKeeper_ReadSettings();
   JailKeeper_SetCorePattern();
   JailKeeper_OpenLog();

   Log("JailKeeper: Initializing jailKeeper\n");
   Log("JailKeeper: Launched as %s\n", gJailKeeper.argv0);
   if (gJailKeeper.puxName != NULL) {
      Log("JailKeeper: Running with PUX %s\n", gJailKeeper.puxName);
   }
   Log(gJailKeeper.usingJIV ? "JailKeeper: Running on JIV\n"
                            : "JailKeeper: Running on non-JIV\n");
   LogCommandLine(argc, argv);

   Preference_Log();
   Poll_InitDefault();
   VERIFY(Sig_Init());
   JailKeeper_RegisterReaper();
   setsid();
   if (JAILKEEPER_UTILIZATION_TRACKING) {
      JailKeeperUtil_Start(gJailKeeper.settings.utilizationPeriodSec);
   }

   JailKeeperSetUpSwap(NULL);
   JailKeeper_ChooseRendererPaths();
   if (gJailKeeper.settings.enableKernelLogs) {
      JailKeeper_StartKernelLogs();
   }
   JailKeeper_OpenManager();
   JailKeeper_CollectCaps();
   JailKeeper_RegisterLaunchHandler();

   Log("JailKeeper: Initialized and ready to accept client connections\n");
   Poll_Loop(TRUE, NULL, POLL_CLASS_MAIN);

   JailKeeper_RemoveLaunchHandler();
   if (gJailKeeper.settings.enableKernelLogs) {
      JailKeeper_StopKernelLogs();
   }
   if (JAILKEEPER_UTILIZATION_TRACKING) {
      JailKeeperUtil_Stop();
   }
   Sig_Exit();
   Poll_Exit();
   Log_Exit();
   gJailKeeper.logOutput = NULL;   /* freed by Log_Exit */
   Preference_Exit();
   JailKeeper_CloseLog();
   sync();
   return 0;
}
