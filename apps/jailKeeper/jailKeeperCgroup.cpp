/*
 * Control groups of a renderer: created by the renderer's child, as root,
 * before it drops its privileges and execs.
 *
 * JIV mode has one hierarchy: <root>/sys/fs/cgroup/gfxN. Otherwise every
 * controller has its own: <root>/sys/fs/cgroup/<controller>/gfxN, and a
 * group left over from an earlier run of the daemon is removed first.
 */
#include "apps/jailKeeper/jailKeeperInt.h"

#include "base/str.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* Values read from a parent group; a longer value is an error, not cut. */
const size_t kValueSize = 256;

struct CgroupGroup {
   const char *name;
   const char *options[2];      /* NULL-padded */
   Bool fromParent;             /* values are the parent's */
};

const CgroupGroup kGroups[] = {
   { "cpuset", { "cpuset.cpus", "cpuset.mems" }, TRUE },
   { "memory", { "memory.soft_limit_in_bytes", NULL }, FALSE },
};

/*
 * The options of one group, written into dir; parent options are read from
 * parentDir. memoryValue is the value of the memory options.
 */
Bool
WriteGroup(const CgroupGroup &group, const std::string &dir, const std::string &parentDir,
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
            Log("JailKeeper: Failed to read %s\n", option);
            return FALSE;
         }
         value = parentValue;
      }
      if (!JailKeeper_WriteCgroupOption(dir, option, value)) {
         Log("JailKeeper: Failed to set %s to %s\n", option, value);
         return FALSE;
      }
   }
   return TRUE;
}

Bool
AddTask(const std::string &dir, pid_t pid)
{
   char pidText[16];
   Str_Sprintf(pidText, sizeof pidText, "%d", (int)pid);
   if (!JailKeeper_WriteCgroupOption(dir, "tasks", pidText)) {
      Log("JailKeeper: Failed to add process to cgroup (pid=%d, dir=%s)\n", (int)pid,
          dir.c_str());
      return FALSE;
   }
   return TRUE;
}

Bool
CreateGroupDir(const std::string &dir, Bool removeOld)
{
   struct stat st;
   if (removeOld && lstat(dir.c_str(), &st) == 0 && rmdir(dir.c_str()) != 0) {
      Log("JailKeeper: Failed to remove %s (%s)\n", dir.c_str(), strerror(errno));
   }
   if (mkdir(dir.c_str(), 0755) != 0) {
      Log("JailKeeper: Failed to create cgroup %s\n", dir.c_str());
      return FALSE;
   }
   return TRUE;
}

} // namespace

Bool
JailKeeper_ReadCgroupOption(const std::string &dir, const char *option, char *value,
                            size_t size)
{
   std::string path = dir + "/" + option;
   int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      Log("JailKeeper: Failed to open %s (%s)\n", path.c_str(), strerror(errno));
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
         Log("JailKeeper: Failed to read from %s (%s)\n", path.c_str(), strerror(errno));
         Log("JailKeeper: Failed to read cgroup option\n");
         ok = FALSE;
         break;
      }
      if (n == 0) {
         break;
      }
      total += (size_t)n;
      if (total == size - 1) {
         char more;
         if (read(fd, &more, 1) > 0) {
            Log("JailKeeper: Failed to read from %s (value longer than %zu bytes)\n",
                path.c_str(), size - 1);
            Log("JailKeeper: Failed to read cgroup option\n");
            ok = FALSE;
         }
         break;
      }
   }
   if (close(fd) != 0) {
      Log("JailKeeper: Failed to close %s (%s)\n", path.c_str(), strerror(errno));
      ok = FALSE;
   }
   if (!ok) {
      return FALSE;
   }
   value[total] = '\0';
   if (total > 0 && value[total - 1] == '\n') {
      value[total - 1] = '\0';
   }
   Log("JailKeeper: Read %s from %s\n", value, option);
   return TRUE;
}

Bool
JailKeeper_WriteCgroupOption(const std::string &dir, const char *option, const char *value)
{
   std::string path = dir + "/" + option;
   int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
   if (fd < 0) {
      Log("JailKeeper: Failed to open %s (%s)\n", path.c_str(), strerror(errno));
      Log("JailKeeper: Set %s to %s\n", option, value);
      return FALSE;
   }
   Bool ok = TRUE;
   size_t length = strlen(value);
   ssize_t n;
   do {
      n = write(fd, value, length);
   } while (n < 0 && errno == EINTR);
   if (n < 0) {
      Log("JailKeeper: Failed to write to %s (%s)\n", path.c_str(), strerror(errno));
      ok = FALSE;
   } else if ((size_t)n != length) {
      Log("JailKeeper: Failed to write full config value to %s (requested=%zd, actual=%zd)\n",
          path.c_str(), (ssize_t)length, n);
      ok = FALSE;
   }
   if (close(fd) != 0) {
      Log("JailKeeper: Failed to close %s (%s)\n", path.c_str(), strerror(errno));
      ok = FALSE;
   }
   Log("JailKeeper: Set %s to %s\n", option, value);
   return ok;
}

Bool
JailKeeper_SetUpCgroups(uint32 n, uint64 memoryLimitKiB, pid_t pid)
{
   char memoryValue[32];
   Str_Sprintf(memoryValue, sizeof memoryValue, "%ldK", (long)memoryLimitKiB);
   std::string root = JailKeeper_SystemPath("/sys/fs/cgroup");
   std::string leaf = "/gfx" + std::to_string(n);

   if (gJailKeeper.usingJIV) {
      std::string dir = root + leaf;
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
      std::string groupRoot = root + "/" + group.name;
      std::string dir = groupRoot + leaf;
      if (!CreateGroupDir(dir, TRUE) || !WriteGroup(group, dir, groupRoot, memoryValue) ||
          !AddTask(dir, pid)) {
         return FALSE;
      }
   }
   return TRUE;
}
