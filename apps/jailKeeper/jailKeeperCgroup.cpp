/*
 * Control groups of a renderer: created by the renderer's child, as root,
 * before it drops its privileges and execs. Everything here runs between
 * fork and exec, so it is made of async-signal-safe calls only: paths in
 * fixed buffers, the child's own formatting and logging.
 *
 * JIV mode has one hierarchy: <root>/sys/fs/cgroup/gfxN. Otherwise every
 * controller has its own: <root>/sys/fs/cgroup/<controller>/gfxN, and a
 * group left over from an earlier run of the daemon is removed first.
 */
#include "apps/jailKeeper/jailKeeperInt.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* Values read from a parent group; a longer value is an error, not cut. */
const size_t kValueSize = 256;
/* Written values are at most this long. */
const size_t kMaxValue = 100;

// One row per controller. With fromParent set, each option is copied from the group above;
// otherwise it receives the memory limit text.
struct CgroupGroup {
   const char *name;
   const char *options[2];      /* NULL-padded */
   Bool fromParent;             /* values are the parent's */
};

// A new cpuset group normally starts without CPUs and memory nodes, and the kernel admits no
// process until both are set, hence the two values copied from the parent.
const CgroupGroup kGroups[] = {
   { "cpuset", { "cpuset.cpus", "cpuset.mems" }, TRUE },
   { "memory", { "memory.soft_limit_in_bytes", NULL }, FALSE },
};

/* "dir/option" into path; FALSE (logged as a failed open) when it does not fit. */
Bool
OptionPath(const char *dir, const char *option, char *path)
{
   // The formatter returns what it stored, not what it needed, so a cut path shows as a smaller
   // count. For /sys/fs/cgroup/gfx3 and cpuset.cpus the expected sum is 19 + 1 + 11 = 31; at most
   // 199 characters fit.
   size_t n = JailKeeper_SafeSprintf(path, JAILKEEPER_CGROUP_PATH_SIZE, "%s/%s", dir, option);
   if (n != strlen(dir) + 1 + strlen(option)) {
      JailKeeper_ChildLog("JailKeeper: Failed to open %s (%s)\n", path,
                          JailKeeper_ErrorText(ENAMETOOLONG));
      return FALSE;
   }
   return TRUE;
}

/*
 * The options of one group, written into dir; parent options are read from
 * parentDir. memoryValue is the value of the memory options.
 */
Bool
WriteGroup(const CgroupGroup &group, const char *dir, const char *parentDir,
           const char *memoryValue)
{
   for (const char *option : group.options) {
      if (option == NULL) {
         continue;
      }
      char parentValue[kValueSize];
      const char *value = memoryValue;
      if (group.fromParent) {
         if (!JailKeeper_ReadCgroupOption(parentDir, option, parentValue,
                                          sizeof parentValue)) {
            JailKeeper_ChildLog("JailKeeper: Failed to read %s\n", option);
            return FALSE;
         }
         value = parentValue;
      }
      if (!JailKeeper_WriteCgroupOption(dir, option, value)) {
         JailKeeper_ChildLog("JailKeeper: Failed to set %s to %s\n", option, value);
         return FALSE;
      }
   }
   return TRUE;
}

// Writing the id to the tasks file moves the process into the group. Callers do this after the
// options, because a cpuset group that is still empty would refuse it. The buffer holds any pid: a
// 32-bit int needs at most 11 characters.
Bool
AddTask(const char *dir, pid_t pid)
{
   char pidText[16];
   JailKeeper_SafeSprintf(pidText, sizeof pidText, "%d", (int)pid);
   if (!JailKeeper_WriteCgroupOption(dir, "tasks", pidText)) {
      JailKeeper_ChildLog("JailKeeper: Failed to add process to cgroup (pid=%d, dir=%s)\n",
                          (int)pid, dir);
      return FALSE;
   }
   return TRUE;
}

// A failed removal is only logged, because the mkdir that follows then fails on the existing name
// and returns FALSE. On a control group, rmdir works although the folder shows option files, but
// not while processes are still in it. lstat looks at a symbolic link itself, and rmdir refuses to
// remove one.
Bool
CreateGroupDir(const char *dir, Bool removeOld)
{
   struct stat st;
   if (removeOld && lstat(dir, &st) == 0 && rmdir(dir) != 0) {
      JailKeeper_ChildLog("JailKeeper: Failed to remove %s (%s)\n", dir,
                          JailKeeper_ErrorText(errno));
   }
   if (mkdir(dir, 0755) != 0) {
      JailKeeper_ChildLog("JailKeeper: Failed to create cgroup %s\n", dir);
      return FALSE;
   }
   return TRUE;
}

} // namespace

// size must be at least 1. After FALSE the bytes in value mean nothing and may lack the NUL. An
// empty file counts as success and gives an empty string.
Bool
JailKeeper_ReadCgroupOption(const char *dir, const char *option, char *value, size_t size)
{
   char path[JAILKEEPER_CGROUP_PATH_SIZE];
   if (!OptionPath(dir, option, path)) {
      return FALSE;
   }
   int fd = open(path, O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      JailKeeper_ChildLog("JailKeeper: Failed to open %s (%s)\n", path,
                          JailKeeper_ErrorText(errno));
      return FALSE;
   }
   size_t total = 0;
   Bool ok = TRUE;
   for (;;) {
      ssize_t n = read(fd, value + total, size - 1 - total);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n < 0) {
         JailKeeper_ChildLog("JailKeeper: Failed to read from %s (%s)\n", path,
                             JailKeeper_ErrorText(errno));
         JailKeeper_ChildLog("JailKeeper: Failed to read cgroup option\n");
         ok = FALSE;
         break;
      }
      if (n == 0) {
         break;
      }
      total += (size_t)n;
      // A full buffer alone does not tell whether the value ended there, so one more byte is
      // tried: with a size of 256, a value of exactly 255 bytes passes and one of 256 is an error.
      if (total == size - 1) {
         char more;
         if (read(fd, &more, 1) > 0) {
            JailKeeper_ChildLog("JailKeeper: Failed to read from %s (value longer than %zu "
                                "bytes)\n",
                                path, size - 1);
            JailKeeper_ChildLog("JailKeeper: Failed to read cgroup option\n");
            ok = FALSE;
         }
         break;
      }
   }
   if (close(fd) != 0) {
      JailKeeper_ChildLog("JailKeeper: Failed to close %s (%s)\n", path,
                          JailKeeper_ErrorText(errno));
      ok = FALSE;
   }
   if (!ok) {
      return FALSE;
   }
   value[total] = '\0';
   // For 0-3 and a newline total is 4, and value becomes 0-3.
   if (total > 0 && value[total - 1] == '\n') {
      value[total - 1] = '\0';
   }
   JailKeeper_ChildLog("JailKeeper: Read %s from %s\n", value, option);
   return TRUE;
}

Bool
JailKeeper_WriteCgroupOption(const char *dir, const char *option, const char *value)
{
   char path[JAILKEEPER_CGROUP_PATH_SIZE];
   Bool ok = OptionPath(dir, option, path);
   int fd = -1;
   if (ok) {
      // In an ordinary folder, which rootDir may point to, a freshly made group has no option
      // files, so O_CREAT makes them. In a real control group the kernel has already put them
      // there.
      fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0) {
         JailKeeper_ChildLog("JailKeeper: Failed to open %s (%s)\n", path,
                             JailKeeper_ErrorText(errno));
         ok = FALSE;
      }
   }
   if (fd >= 0) {
      size_t length = strnlen(value, kMaxValue);
      ssize_t n;
      do {
         // The value has to go out in one call, since a control file acts on each write by itself.
         // A short count is therefore an error, and the rest is not sent after it.
         n = write(fd, value, length);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
         JailKeeper_ChildLog("JailKeeper: Failed to write to %s (%s)\n", path,
                             JailKeeper_ErrorText(errno));
         ok = FALSE;
      } else if ((size_t)n != length) {
         JailKeeper_ChildLog("JailKeeper: Failed to write full config value to %s "
                             "(requested=%zd, actual=%zd)\n",
                             path, (ssize_t)length, n);
         ok = FALSE;
      }
      if (close(fd) != 0) {
         JailKeeper_ChildLog("JailKeeper: Failed to close %s (%s)\n", path,
                             JailKeeper_ErrorText(errno));
         ok = FALSE;
      }
   }
   JailKeeper_ChildLog("JailKeeper: Set %s to %s\n", option, value);
   return ok;
}

// In JIV mode launch 3 gets the single folder gfx3 under root, and the process joins it once,
// after the options of every row. Otherwise it gets cpuset/gfx3 and memory/gfx3 and joins each in
// turn. A failure returns at once and leaves in place what was set up before it.
Bool
JailKeeper_ApplyCgroups(const char *root, uint32 n, uint64 memoryLimitKiB, pid_t pid)
{
   char memoryValue[32];
   // The kernel reads the K suffix as a factor of 1024: a limit of 524288 is written as 524288K,
   // which is 512 MiB.
   JailKeeper_SafeSprintf(memoryValue, sizeof memoryValue, "%ldK", (long)memoryLimitKiB);
   char dir[JAILKEEPER_CGROUP_PATH_SIZE];

   if (gJailKeeper.usingJIV) {
      JailKeeper_SafeSprintf(dir, sizeof dir, "%s/gfx%u", root, n);
      if (!CreateGroupDir(dir, FALSE)) {
         return FALSE;
      }
      for (const CgroupGroup &group : kGroups) {
         if (!WriteGroup(group, dir, root, memoryValue)) {
            return FALSE;
         }
      }
      return AddTask(dir, pid);
   }
   for (const CgroupGroup &group : kGroups) {
      char groupRoot[JAILKEEPER_CGROUP_PATH_SIZE];
      JailKeeper_SafeSprintf(groupRoot, sizeof groupRoot, "%s/%s", root, group.name);
      JailKeeper_SafeSprintf(dir, sizeof dir, "%s/gfx%u", groupRoot, n);
      if (!CreateGroupDir(dir, TRUE) || !WriteGroup(group, dir, groupRoot, memoryValue) ||
          !AddTask(dir, pid)) {
         return FALSE;
      }
   }
   return TRUE;
}

std::string
JailKeeper_CgroupRoot(void)
{
   return JailKeeper_SystemPath("/sys/fs/cgroup");
}

// The root is built as a std::string, which allocates, so this is for use outside a forked child;
// between fork and exec, JailKeeper_ApplyCgroups is called with a root prepared earlier.
Bool
JailKeeper_SetUpCgroups(uint32 n, uint64 memoryLimitKiB, pid_t pid)
{
   return JailKeeper_ApplyCgroups(JailKeeper_CgroupRoot().c_str(), n, memoryLimitKiB, pid);
}
