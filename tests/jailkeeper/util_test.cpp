/*
 * The utilisation report: parsing /proc texts, the process table and the
 * report's lines.
 */
#include "apps/jailKeeper/jailKeeperUtil.h"

#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// The first field after the last closing parenthesis is number 3. User time is field 14, system
// time 15 and virtual size 23, which gives 17, 5 and 209715200 in the first case.
TEST(JailKeeperUtil, ProcStatFieldsCountFromTheCommandsEnd)
{
   struct {
      const char *text;
      bool ok;
      uint64 user, system, vsize;
   } cases[] = {
      { "1234 (renderjail) S 1 1234 1234 0 -1 4194560 100 0 0 0 17 5 0 0 20 0 4 0 "
        "5000 209715200 3000 18446744073709551615\n",
        true, 17, 5, 209715200 },
      /* A command with spaces and a parenthesis of its own. */
      { "77 (a) b (c) R 1 77 77 0 -1 0 0 0 0 0 1 2 0 0 20 0 1 0 9 4096 1\n", true, 1, 2,
        4096 },
      /* Cut before field 23. */
      { "77 (x) R 1 77 77 0 -1 0 0 0 0 0 1 2 0 0 20 0 1 0 9", false, 0, 0, 0 },
      { "no command here", false, 0, 0, 0 },
      { "77 (x) R 1 77 77 0 -1 0 0 0 0 0 one 2 0 0 20 0 1 0 9 4096", false, 0, 0, 0 },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.text);
      JailKeeperProcStat stat = {};
      EXPECT_EQ(JailKeeperUtil_ParseProcStat(c.text, &stat), c.ok);
      if (c.ok) {
         EXPECT_EQ(stat.userTicks, c.user);
         EXPECT_EQ(stat.systemTicks, c.system);
         EXPECT_EQ(stat.virtualSize, c.vsize);
      }
   }
}

TEST(JailKeeperUtil, MeminfoValuesInMiB)
{
   const char *text = "MemTotal:       16777216 kB\n"
                      "MemFree:         1048576 kB\n"
                      "Buffers:            1024 kB\n"
                      "SwapTotal:          512 kB\n"
                      "SwapFree:             0 kB\n";
   // The slots follow the report's columns: total, free and available memory, then total and free
   // swap. Values are divided by 1024, so 512 kB becomes 0.5. The array starts uninitialised, so
   // the 0.0 for the absent line has to come from the parser.
   double mib[5];
   JailKeeperUtil_ParseMeminfo(text, mib);
   EXPECT_DOUBLE_EQ(mib[0], 16384.0);
   EXPECT_DOUBLE_EQ(mib[1], 1024.0);
   EXPECT_DOUBLE_EQ(mib[2], 0.0);   /* no MemAvailable line */
   EXPECT_DOUBLE_EQ(mib[3], 0.5);
   EXPECT_DOUBLE_EQ(mib[4], 0.0);
}

TEST(JailKeeperUtil, ReportNamesEveryTrackedProcess)
{
   pid_t gone = fork();
   if (gone == 0) {
      _exit(0);
   }
   // Reaping matters: an exited child that nobody waited for would still have its /proc entry, and
   // the failure line would not appear.
   waitpid(gone, nullptr, 0);
   JailKeeperUtil_Add(getpid());
   JailKeeperUtil_Add(gone);
   // This pid need not belong to a process; it is there to land in the same bucket as gone.
   JailKeeperUtil_Add(gone + JAILKEEPER_UTIL_BUCKETS);
   EXPECT_EQ(JailKeeperUtil_Count(), 3u);
   LogCapture capture;
   JailKeeperUtil_Report(nullptr);
   std::string t = capture.Text();
   EXPECT_NE(t.find("JailKeeper: MemTotal (MB)   MemFree (MB)    MemAvailable (MB)    "
                    "SwapTotal (MB)  SwapFree (MB)  \n"),
             std::string::npos)
      << t;
   EXPECT_NE(t.find("JailKeeper: pid        CPU Utilization (%)  Memory Usage (MB)   \n"),
             std::string::npos)
      << t;
   char own[64];
   // The padding and the space after it keep a longer pid with the same leading digits from
   // matching.
   snprintf(own, sizeof own, "JailKeeper: %-10d ", (int)getpid());
   EXPECT_NE(t.find(own), std::string::npos) << t;
   EXPECT_NE(t.find("JailKeeper: Failed to get proc stats for pid " + std::to_string(gone) +
                    "\n"),
             std::string::npos)
      << t;
   /* Buckets share pids modulo 256: removing one leaves the other. */
   JailKeeperUtil_Remove(gone);
   EXPECT_EQ(JailKeeperUtil_Count(), 2u);
   // Removing a pid that is no longer tracked must not take the bucket's other entry.
   JailKeeperUtil_Remove(gone);
   EXPECT_EQ(JailKeeperUtil_Count(), 2u);
   JailKeeperUtil_Remove(gone + JAILKEEPER_UTIL_BUCKETS);
   // The table outlives the test, so it is emptied again.
   JailKeeperUtil_Remove(getpid());
   EXPECT_EQ(JailKeeperUtil_Count(), 0u);
}

} // namespace
