/*
 * The utilisation report: a table of tracked processes (256 buckets by pid)
 * and a periodic report from /proc.
 */
#include "apps/jailKeeper/jailKeeperUtil.h"

#include "base/hostinfo.h"
#include "base/log.h"
#include "base/poll.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Keeps a hash table of processes with the processor ticks each had used at its last reading, and
// logs usage computed from the difference. JailKeeperUtil_Start registers JailKeeperUtil_Report as
// a periodic poll callback and adds the calling process; JailKeeperUtil_Add and
// JailKeeperUtil_Remove maintain the others. Each report reads /proc afresh and then stores the
// new ticks and time as the baseline for the next one. All functions share gUtil without a lock.
struct Tracked {
   pid_t pid;
   uint64 ticks;            /* user + system at the last report */
   double seconds;          /* when they were taken */
};

struct UtilState {
   std::vector<Tracked> buckets[JAILKEEPER_UTIL_BUCKETS];
   int64 periodUS;
   Bool running;
};

UtilState gUtil;

const char *const kMemKeys[5] = { "MemTotal:", "MemFree:", "MemAvailable:", "SwapTotal:",
                                  "SwapFree:" };

double
NowSeconds(void)
{
   return (double)Hostinfo_SystemTimerNS() / 1e9;
}

/* The whole of a small /proc file (at most size - 1 bytes). */
Bool
ReadText(const char *path, char *buf, size_t size)
{
   int fd = open(path, O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      return FALSE;
   }
   // A read may return less than was asked for, so reading goes on until end of file, an error or
   // size - 1 bytes. The last byte is kept for the terminator, and an empty file counts as a
   // failure.
   size_t total = 0;
   while (total + 1 < size) {
      ssize_t n = read(fd, buf + total, size - 1 - total);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         break;
      }
      total += (size_t)n;
   }
   close(fd);
   buf[total] = '\0';
   return total > 0;
}

Bool
ReadProcStat(pid_t pid, JailKeeperProcStat *stat)
{
   char path[64];
   char text[1024];
   snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
   return ReadText(path, text, sizeof text) && JailKeeperUtil_ParseProcStat(text, stat);
}

std::vector<Tracked> &
BucketOf(pid_t pid)
{
   // The unsigned cast keeps the index within 0 to 255; pid 300, for example, lands in bucket 44.
   return gUtil.buckets[(uint32)pid % JAILKEEPER_UTIL_BUCKETS];
}

} // namespace

// Writes *stat only after every field up to 23 has parsed, so on FALSE the caller's structure is
// unchanged. JailKeeperUtil_Add relies on this to keep its zeroed values.
Bool
JailKeeperUtil_ParseProcStat(const char *text, JailKeeperProcStat *stat)
{
   /* Field 2 is the command in parentheses and may hold anything: count
    * the fields from the last ')'. */
   const char *p = strrchr(text, ')');
   if (p == NULL) {
      return FALSE;
   }
   p++;
   // Indexed by the field number itself, so slots 0 to 3 stay unused.
   uint64 values[24] = {};
   for (int field = 3; field <= 23; field++) {
      while (*p == ' ') {
         p++;
      }
      if (*p == '\0') {
         return FALSE;
      }
      char *end;
      if (field >= 4) {
         errno = 0;
         // Fields such as the terminal's process group can be -1. strtoull accepts the sign and
         // wraps the value without setting errno, so such a field does not make the parse fail.
         values[field] = strtoull(p, &end, 10);
         if (end == p || errno != 0) {
            return FALSE;
         }
         p = end;
      } else {
         p++;                  /* the state letter */
      }
   }
   stat->userTicks = values[14];
   stat->systemTicks = values[15];
   stat->virtualSize = values[23];
   return TRUE;
}

void
JailKeeperUtil_ParseMeminfo(const char *text, double mib[5])
{
   for (int i = 0; i < 5; i++) {
      mib[i] = 0;
      size_t keyLength = strlen(kMemKeys[i]);
      // Each key is searched from the start of the text, so the order of the lines does not
      // matter. Matching only at line starts keeps a key from being found inside another name.
      for (const char *line = text; line != NULL && *line != '\0';) {
         if (strncmp(line, kMemKeys[i], keyLength) == 0) {
            // The file gives kB, so "MemTotal: 2048 kB" becomes 2.0.
            mib[i] = (double)strtoull(line + keyLength, NULL, 10) / 1024.0;
            break;
         }
         line = strchr(line, '\n');
         line = line != NULL ? line + 1 : NULL;
      }
   }
}

// The entry is added even when /proc cannot be read; its baseline is then 0 ticks. A pid added
// twice gets two entries, and JailKeeperUtil_Remove takes out one per call.
void
JailKeeperUtil_Add(pid_t pid)
{
   JailKeeperProcStat stat = {};
   ReadProcStat(pid, &stat);
   BucketOf(pid).push_back(Tracked{ pid, stat.userTicks + stat.systemTicks, NowSeconds() });
}

void
JailKeeperUtil_Remove(pid_t pid)
{
   std::vector<Tracked> &bucket = BucketOf(pid);
   for (size_t i = 0; i < bucket.size(); i++) {
      if (bucket[i].pid == pid) {
         bucket.erase(bucket.begin() + (ptrdiff_t)i);
         return;
      }
   }
}

uint32
JailKeeperUtil_Count(void)
{
   uint32 n = 0;
   for (const std::vector<Tracked> &bucket : gUtil.buckets) {
      n += (uint32)bucket.size();
   }
   return n;
}

void
JailKeeperUtil_Report(void *clientData)
{
   (void)clientData;
   // Text beyond 4095 bytes is cut off, and a key in the cut part is reported as 0.
   char text[4096];
   double mib[5] = {};
   if (ReadText("/proc/meminfo", text, sizeof text)) {
      JailKeeperUtil_ParseMeminfo(text, mib);
   }
   Log("JailKeeper: %-15s %-15s %-20s %-15s %-15s\n", "MemTotal (MB)", "MemFree (MB)",
       "MemAvailable (MB)", "SwapTotal (MB)", "SwapFree (MB)");
   Log("JailKeeper: %-15.1f %-15.1f %-20.1f %-15.1f %-15.1f\n", mib[0], mib[1], mib[2], mib[3],
       mib[4]);
   Log("JailKeeper: %-10s %-20s %-20s\n", "pid", "CPU Utilization (%)", "Memory Usage (MB)");

   double ticksPerSecond = (double)sysconf(_SC_CLK_TCK);
   for (std::vector<Tracked> &bucket : gUtil.buckets) {
      for (Tracked &t : bucket) {
         JailKeeperProcStat stat;
         if (!ReadProcStat(t.pid, &stat)) {
            Log("JailKeeper: Failed to get proc stats for pid %d\n", (int)t.pid);
            // The entry keeps its old baseline, so the next report that succeeds averages over the
            // whole time since then.
            continue;
         }
         double now = NowSeconds();
         uint64 ticks = stat.userTicks + stat.systemTicks;
         double elapsed = now - t.seconds;
         double cpu = 0;
         // The ticks are unsigned: without the last test a count below the baseline, as when the
         // pid now belongs to a newer process, would wrap to a huge number.
         if (elapsed > 0 && ticksPerSecond > 0 && ticks >= t.ticks) {
            // For 250 more ticks in 5 seconds at 100 ticks per second this gives 250 / 100 / 5 *
            // 100 = 50 percent. A process with several busy threads can exceed 100.
            cpu = (double)(ticks - t.ticks) / ticksPerSecond / elapsed * 100.0;
         }
         Log("JailKeeper: %-10d %-20.3f %-20.2f\n", (int)t.pid, cpu,
             (double)stat.virtualSize / 1048576.0);
         t.ticks = ticks;
         t.seconds = now;
      }
   }
}

void
JailKeeperUtil_Start(int32 periodSec)
{
   Log("JailKeeper: Starting utilization tracking\n");
   gUtil.running = TRUE;
   // A period of zero or less becomes one second. Widening before the multiplication matters,
   // since 3000 seconds is already 3000000000 microseconds, too large for 32 bits.
   gUtil.periodUS = (int64)(periodSec > 0 ? periodSec : 1) * 1000000;
   JailKeeperUtil_Add(getpid());
   Poll_Callback(POLL_CLASS_MAIN, POLL_FLAG_PERIODIC, JailKeeperUtil_Report, NULL, POLL_REALTIME,
                 gUtil.periodUS, NULL);
}

void
JailKeeperUtil_Stop(void)
{
   if (!gUtil.running) {
      return;
   }
   Log("JailKeeper: Stopping utilization tracking\n");
   // These arguments repeat those of the registration in JailKeeperUtil_Start; change both
   // together.
   Poll_CallbackRemove(POLL_CLASS_MAIN, POLL_FLAG_PERIODIC, JailKeeperUtil_Report, NULL,
                       POLL_REALTIME);
   // Empties the table for every process, including those entered through JailKeeperUtil_Add by
   // other callers.
   for (std::vector<Tracked> &bucket : gUtil.buckets) {
      bucket.clear();
   }
   gUtil.running = FALSE;
}
