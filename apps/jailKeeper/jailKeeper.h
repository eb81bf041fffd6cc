/*
 * jailKeeper: the daemon of the Tarnhold that starts renderer processes.
 *
 * It runs as root; after start-up its work happens in callbacks of the base
 * library's poll loop on its main thread (the SIGCHLD callback only hands
 * the reaping to that loop), and in the forked children before they exec.
 *
 * Settings ("--set key=value" on the command line, read once at start-up):
 *   jailKeeper.overrideUsingJIV      tri-state, -1: JIV mode exactly when
 *                                    <root>/sys/fs/cgroup/tasks exists
 *   jailKeeper.utilizationPeriodSec  60
 *   jailKeeper.enableKernelLogs      TRUE: forward the kernel log
 *   jailKeeper.swapPath              swap device; "/dev/sda" in JIV mode
 *   jailKeeper.kovVersion            "8.0.2", for the selection script
 *   jailKeeper.kovBuild              "0", for the selection script
 * and where this machine keeps things (tests point them elsewhere):
 *   jailKeeper.logFile               "/tmp/jailKeeper.log"
 *   jailKeeper.managerDevice         "/dev/sbx-mgr0"
 *   jailKeeper.regionDevice          "/dev/sbx": region N is <this>N
 *   jailKeeper.rootDir               "": prefix of every system file and
 *                                    program the daemon uses (control
 *                                    groups, core pattern, /var/core, the
 *                                    renderer builds, dmesg, mkswap, swapon,
 *                                    the selection script)
 *   jailKeeper.dropPrivileges        TRUE: renderers (and the capability
 *                                    run) are user 1000
 */
#pragma once

#include "apps/jailKeeper/jailKeeperDevice.h"
#include "base/log.h"
#include "base/vm_basic_types.h"
#include "public/qelSandboxManagerProtocol.h"

#include <cstdarg>
#include <string>
#include <sys/types.h>
#include <vector>

#define JAILKEEPER_PATH_SIZE       128
#define JAILKEEPER_KLOG_SIZE       4096
#define JAILKEEPER_CAPS_SIZE       2048
#define JAILKEEPER_RENDERER_UID    1000
#define JAILKEEPER_LOG_LINE_MAX    512
#define JAILKEEPER_LOG_PREFIX_SIZE 1024
#define JAILKEEPER_SWAP_RETRY_US   1000000
/* The selection script and the capability run get this long for their output. */
#define JAILKEEPER_CAPTURE_TIMEOUT_MS 30000

#define JAILKEEPER_DEFAULT_LOG_FILE       "/tmp/jailKeeper.log"
#define JAILKEEPER_DEFAULT_MANAGER_DEVICE "/dev/sbx-mgr0"
#define JAILKEEPER_DEFAULT_REGION_DEVICE  "/dev/sbx"
#define JAILKEEPER_SELECTION_SCRIPT       "/usr/bin/qelSandboxSelection"

/* The three renderer builds, in the order of the path table. */
enum JailKeeperBuild {
   JAILKEEPER_BUILD_DEBUG,
   JAILKEEPER_BUILD_STATS,
   JAILKEEPER_BUILD_RELEASE,
   JAILKEEPER_NUM_BUILDS,
};

typedef struct JailKeeperSettings {
   int32 overrideUsingJIV;
   int32 utilizationPeriodSec;
   Bool enableKernelLogs;
   char *swapPath;                /* NULL: none */
   char *kovVersion;
   char *kovBuild;
   char *logFile;
   char *managerDevice;
   char *regionDevice;
   char *rootDir;
   Bool dropPrivileges;
} JailKeeperSettings;

typedef struct JailKeeperState {
   uint32 launchCount;            /* renderers launched; names the control groups */
   Bool usingJIV;
   int logFd;
   LogOutput *logOutput;
   Bool sendingLine;              /* a log line is on its way to the hypervisor */
   JailKeeperSettings settings;
   char *puxName;                 /* NULL: none */
   const char *argv0;
   char rendererPaths[JAILKEEPER_NUM_BUILDS][JAILKEEPER_PATH_SIZE];
   Bool usingSelectionScript;
   char klogBuffer[JAILKEEPER_KLOG_SIZE];
   uint32 klogFill;
   pid_t dmesgPid;
   int klogFd;
   int managerFd;
   const JailKeeperManagerOps *managerOps;
   int childLogFd;                /* in a child: where its log lines go (-1: the log) */
} JailKeeperState;

/* The daemon's state, for reading. */
const JailKeeperState *JailKeeper_State(void);

/* ---- start-up, settings and logging (jailKeeper.cpp) ---- */

/* The whole daemon: start-up, the poll loop, shutdown. Returns the exit status. */
int JailKeeper_Main(int argc, char **argv);
/* Zeroes the state (descriptors -1), freeing what the settings held. */
void JailKeeper_ResetState(void);
/* Applies "--set" options and takes the PUX name; misuse panics. */
void JailKeeper_ParseCommandLine(int argc, char **argv);
/* Reads the settings and settles JIV mode. */
void JailKeeper_ReadSettings(void);
/* A system file or program under the root folder setting. */
std::string JailKeeper_SystemPath(const char *path);
/* In JIV mode with /var/core present: the core pattern that pipes to tee. */
void JailKeeper_SetCorePattern(void);
/* Opens the log file and adds the log output; failures VERIFY. */
void JailKeeper_OpenLog(void);
/* Removes the log output and closes the file. */
void JailKeeper_CloseLog(void);
/* The log output's callback: to the hypervisor, then to the file. */
void JailKeeper_LogOutput(const LogRecord *record, const char *message);
/*
 * Opens a log file for writing in a shared folder: never through a
 * symbolic link and never waiting on a FIFO, only a regular file of ours
 * with one link, emptied after the checks; mode 0600 when created. -1 with
 * errno on failure.
 */
int JailKeeper_OpenPrivateFile(const char *path);

/* ---- the work (jailKeeperLaunch.cpp) ---- */

/*
 * In a child, before it execs the renderer (for a launch or the capability
 * run): user and group 1000 (real, effective and saved), no supplementary
 * groups, checked after the change, and no new privileges from then on.
 * Any failure ends the child with a panic.
 */
void JailKeeper_DropPrivileges(void);
/* Whether every user and group id is uid and no supplementary group is left. */
Bool JailKeeper_PrivilegesDroppedTo(uid_t uid);

/*
 * Runs in a forked child and makes async-signal-safe calls only (the
 * daemon prepares everything it needs before the fork); returns only when
 * exec failed (errno set), with the program it tried.
 */
typedef const char *(*JailKeeperChildFunc)(void *arg);

pid_t JailKeeperSpawn(JailKeeperChildFunc entry, const char *name, void *arg, int stdoutFd);
/*
 * The same; with handsOverLog the child's log lines (JailKeeper_ChildLog)
 * are logged by the daemon before this returns, which is when the child
 * has exec'd or ended.
 */
pid_t JailKeeperSpawnChild(JailKeeperChildFunc entry, const char *name, void *arg, int stdoutFd,
                 Bool handsOverLog);
/* How a captured output ended. */
typedef enum JailKeeperCapture {
   JAILKEEPER_CAPTURE_WHOLE,       /* end of file within the buffer */
   JAILKEEPER_CAPTURE_CUT,         /* more output than the buffer holds */
   JAILKEEPER_CAPTURE_TIMED_OUT,   /* no end of file in time: the child was killed */
} JailKeeperCapture;

/*
 * Spawns with standard output captured into buf (at most size - 1 bytes,
 * NUL-terminated), waiting at most timeoutMs for the end of the output.
 * Returns the length; *result tells how the output ended.
 */
size_t JailKeeperSpawnAndCapture(JailKeeperChildFunc entry, const char *name, void *arg,
                                 char *buf, size_t size, int timeoutMs,
                                 JailKeeperCapture *result);
/* A program and its arguments, prepared by the daemon before the fork. */
class JailKeeperCommand {
public:
   explicit JailKeeperCommand(std::vector<std::string> args);
   JailKeeperCommand(const JailKeeperCommand &) = delete;
   JailKeeperCommand &operator=(const JailKeeperCommand &) = delete;
   char *const *Argv() const { return argv_.data(); }
   const char *Program() const { return args_[0].c_str(); }

private:
   std::vector<std::string> args_;
   std::vector<char *> argv_;   /* into args_, NULL-terminated */
};

/*
 * In a child: execs the command with only the descriptors 0 to 2 and
 * keepFd (none when -1); returns the program when exec failed.
 */
const char *JailKeeper_Exec(const JailKeeperCommand &command, int keepFd = -1);
/* Closes every descriptor from 3 up except keepFd (none when -1). */
void JailKeeper_CloseInheritedDescriptors(int keepFd);
/* Its way without close_range: every descriptor /proc/self/fd lists; FALSE
 * when the listing cannot be read. */
bool JailKeeper_CloseListedDescriptors(int keepFd);

/* Poll callback (also called once at start-up): swap in JIV mode. */
void JailKeeperSetUpSwap(void *clientData);
void JailKeeper_ChooseRendererPaths(void);
void JailKeeper_StartKernelLogs(void);
void JailKeeper_StopKernelLogs(void);
/* Poll callback of the kernel-log pipe. */
void JailKeeper_KernelLogRead(void *clientData);
/* Takes the bytes of one read (the first klogFill bytes are kept from before). */
void JailKeeper_KernelLogTake(const char *bytes, size_t n);
void JailKeeper_OpenManager(void);
void JailKeeper_CollectCaps(void);
void JailKeeper_RegisterLaunchHandler(void);
void JailKeeper_RemoveLaunchHandler(void);
/* Poll callback of the manager device. */
void JailKeeper_LaunchHandler(void *clientData);
/* SIGCHLD: hands the reaping to the poll loop. */
void JailKeeper_RegisterReaper(void);
/* Reaps every child that changed state, and logs how. */
void JailKeeper_Reap(void *clientData);
/* The renderer path of the build a request asks for. */
enum JailKeeperBuild JailKeeper_BuildOf(QELSandboxLaunchRequest request);
/* The renderer's argument vector. */
std::vector<std::string> JailKeeper_RendererArgs(QELSandboxLaunchRequest request, int deviceFd);
/* The device path of a region. */
std::string JailKeeper_RegionDevicePath(uint32 region);

/* ---- between fork and exec (jailKeeperChild.cpp) ---- */

/*
 * A forked child uses only async-signal-safe calls until it execs. These
 * are its formatting, logging and panics: %s, %d, %i and %u with the l,
 * ll and z sizes, and %%; the output is cut to size and NUL-terminated.
 */
size_t JailKeeper_FormatSafe(char *buf, size_t size, const char *fmt, va_list args);
size_t JailKeeper_SafeSprintf(char *buf, size_t size, const char *fmt, ...) PRINTF_DECL(3, 4);
/* The text of an error number, without the locale. */
const char *JailKeeper_ErrorText(int err);
/* A log line of a child, handed to the daemon; Log() outside a child. */
void JailKeeper_ChildLog(const char *fmt, ...) PRINTF_DECL(1, 2);
/* Ends a child: the message to standard error and the daemon's log, status 255. */
NORETURN void JailKeeper_ChildPanic(const char *fmt, ...) PRINTF_DECL(1, 2);
/* In a child whose exec failed: "program: error text (errno)", status 1. */
NORETURN void JailKeeper_ChildExecFailed(const char *program, int err);
/* In the daemon: logs the lines a child handed over, up to its exec or end. */
void JailKeeper_LogChildLines(int fd);

/* ---- control groups (jailKeeperCgroup.cpp) ---- */

/* Paths of option files are at most this long (with the NUL). */
#define JAILKEEPER_CGROUP_PATH_SIZE 200

/*
 * Reads an option of a parent group (at most size - 1 bytes, one trailing
 * newline removed). FALSE on failure, logged. Async-signal-safe.
 */
Bool JailKeeper_ReadCgroupOption(const char *dir, const char *option, char *value, size_t size);
/* Writes an option's value. FALSE on failure; logged either way. Async-signal-safe. */
Bool JailKeeper_WriteCgroupOption(const char *dir, const char *option, const char *value);
/*
 * Places process pid in the control groups of launch n under the control
 * group root, with the region's memory limit. FALSE (logged) on failure.
 * Async-signal-safe: a renderer's child runs it between fork and exec.
 */
Bool JailKeeper_ApplyCgroups(const char *root, uint32 n, uint64 memoryLimitKiB, pid_t pid);
/* The same under the root of this machine's settings. */
Bool JailKeeper_SetUpCgroups(uint32 n, uint64 memoryLimitKiB, pid_t pid);
/* The control group root of the settings. */
std::string JailKeeper_CgroupRoot(void);
