/*
 * The statistics build's registry, nested and simple timers, and the dumps
 * into the log.
 */
#include "base/preference.h"
#include "main/qelLocks.h"
#include "main/qelStats.h"
#include "public/qelConfig.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

// These definitions add records to this program's own registry. The tests reach a value as
// qelStat_ followed by the first argument, and its record by the string. TestNeverCounted must
// stay at zero, since two tests expect it to be left out of the printed text.
QELSTAT_DEFINE_COUNTER(TestNeverCounted, "Test_NeverCounted");
QELSTAT_DEFINE_COUNTER(TestCounted, "Test_Counted");
QELSTAT_DEFINE_TIMED(TestParent, "Test_Parent");
QELSTAT_DEFINE_TIMED(TestChild, "Test_Child");
QELSTAT_DEFINE_TIMED(TestCountOnly, "Test_CountOnly");
QELSTAT_DEFINE_PIT(TestPit, "Test_Pit");

namespace {

std::deque<uint64> gTicks;

// Hands out the queued time stamps in order, one for each read of the clock. A test queues as many
// values as it expects reads, because front needs a queue that is not empty.
uint64
FakeTSC(void)
{
   uint64 t = gTicks.front();
   gTicks.pop_front();
   return t;
}

// Statistics are globals that outlive a test, so SetUp clears the ones the tests compare with
// absolute numbers. TearDown takes back the fake clock and the timing switch, so that neither
// leaks into the next test.
class Stats : public ::testing::Test {
protected:
   void SetUp() override
   {
      QELLocks_Init();
      qelStat_TestParent = {};
      qelStat_TestChild = {};
      qelStat_TestCountOnly = {};
      qelStat_TestCounted = 0;
      qelStat_TestPit = 0;
   }
   void TearDown() override
   {
      // The configuration is closed before the preferences it was read from, and the locks go
      // last, the reverse of the order in which SetUp and LogStats bring them up.
      qelStatsTSCSource = nullptr;
      qelStatsTimingEnabled = 0;
      QELConfig_Exit();
      Preference_Exit();
      QELLocks_Exit();
   }
   // The switch reaches the configuration only through the preferences, so a change means closing
   // the configuration, replacing the preference and reading it again. A failed ASSERT returns
   // from this helper alone, not from the test that called it.
   static void LogStats(bool on)
   {
      if (QELConfig_IsValid()) {
         QELConfig_Exit();
      }
      Preference_Exit();
      ASSERT_TRUE(Preference_SetFromString(on ? "qel.sandbox.logStats=1" : "qel.sandbox.logStats=0",
                                           TRUE));
      QELConfig_InitFromPrefs(TRUE);
   }
};

const QELStatInfo *
Find(const char *name)
{
   for (const QELStatInfo *i = QELStats_RegistryBegin(); i < QELStats_RegistryEnd(); i++) {
      if (i->name != nullptr && strcmp(i->name, name) == 0) {
         return i;
      }
   }
   return nullptr;
}

} // namespace

TEST_F(Stats, RegistryHoldsEveryDeclarationWithItsKindAndValue)
{
   const QELStatInfo *parent = Find("Test_Parent");
   ASSERT_NE(parent, nullptr);
   EXPECT_EQ(parent->kind, (uint64)QELStatKind_Timed);
   EXPECT_EQ(parent->value, &qelStat_TestParent);
   EXPECT_EQ((uintptr_t)parent->value % 16, 0u);
   EXPECT_EQ(Find("Test_Pit")->kind, (uint64)QELStatKind_PointInTime);
   for (const char *own : {"QELStats_Timer", "QELStats_ElapsedCycles", "QELStats_CalibrationOuter",
                           "QELStats_CalibrationInner", "QELStats_TelemetryObjStat"}) {
      EXPECT_NE(Find(own), nullptr) << own;
   }
   /* Every value lies inside the value section. */
   const uint8 *vars = (const uint8 *)QELStats_VarsBase();
   for (const QELStatInfo *i = QELStats_RegistryBegin(); i < QELStats_RegistryEnd(); i++) {
      EXPECT_GE((const uint8 *)i->value, vars);
      // The low bit of the kind selects the size: 24 bytes for a timed statistic, which holds a
      // count, self cycles and total cycles, and 8 for a single number.
      EXPECT_LE((const uint8 *)i->value + ((i->kind & 1) ? 24 : 8), vars + QELStats_GetVarsSize());
   }
   // The size of the values is rounded up to a multiple of 8 before 16 bytes are added: 100 bytes
   // would become 104 and give a snapshot of 120.
   EXPECT_EQ(QELStats_GetSnapshotSize(), ((QELStats_GetVarsSize() + 7) & ~(size_t)7) + 16);
}

TEST_F(Stats, NestedTimerSelfCyclesLeaveOutTheChild)
{
   qelStatsTimingEnabled = 1;
   qelStatsTSCSource = FakeTSC;
   gTicks = {5000, 5100, 5400, 6000};   /* parent in, child in, child out, parent out */
   // SetUp does not clear this counter, so the test looks at its growth: one for each of the two
   // scopes.
   uint64 timersBefore = qelStat_QELStats_Timer;
   {
      QELSTAT_TIME_SCOPE(TestParent);
      // Scopes end in reverse order, so the child reads the clock first on the way out. It gets
      // 5400 - 5100 = 300 cycles; the parent gets 6000 - 5000 = 1000 in total and 1000 - 300 = 700
      // of its own.
      QELSTAT_TIME_SCOPE(TestChild);
   }
   EXPECT_EQ(qelStat_TestChild.count, 1u);
   EXPECT_EQ(qelStat_TestChild.selfCycles, 300u);
   EXPECT_EQ(qelStat_TestChild.totalCycles, 300u);
   EXPECT_EQ(qelStat_TestParent.count, 1u);
   EXPECT_EQ(qelStat_TestParent.selfCycles, 700u);
   EXPECT_EQ(qelStat_TestParent.totalCycles, 1000u);
   EXPECT_EQ(qelStat_QELStats_Timer - timersBefore, 2u);
   EXPECT_EQ(qelStatsCurrentTimer, nullptr);
   // Exactly four reads were made, two for each scope.
   EXPECT_TRUE(gTicks.empty());
}

TEST_F(Stats, TimingOffCountsWithoutCyclesOrChain)
{
   qelStatsTSCSource = FakeTSC;   /* any read would fail: the queue is empty */
   gTicks.clear();
   // A timer put in place by hand as the current one shows whether a scope entered with timing off
   // touches the chain.
   QELStatTimer outer;
   outer.value = &qelStat_TestParent;
   outer.parent = nullptr;
   qelStatsCurrentTimer = &outer;
   {
      QELSTAT_TIME_SCOPE(TestChild);
      EXPECT_EQ(qelStatsCurrentTimer, &outer);
   }
   // outer is a local of this test, so the global must let go of it before the function returns.
   qelStatsCurrentTimer = nullptr;
   EXPECT_EQ(qelStat_TestChild.count, 1u);
   EXPECT_EQ(qelStat_TestChild.totalCycles, 0u);

   QELStatSimpleTimer simple = {&qelStat_TestCountOnly, 0, 0};
   QELStats_SimpleTimerStart(&simple);
   // The running flag follows start and stop even with timing off; only the clock is left alone.
   EXPECT_EQ(simple.running, 1);
   QELStats_SimpleTimerStop(&simple);
   EXPECT_EQ(simple.running, 0);
   EXPECT_EQ(qelStat_TestCountOnly.count, 1u);
   EXPECT_EQ(qelStat_TestCountOnly.totalCycles, 0u);
}

TEST_F(Stats, AFrameLeavesTheChainWhenTimingStopsInsideIt)
{
   /* As at power-off: the frame around it was entered with timing on. */
   qelStatsTimingEnabled = 1;
   qelStatsTSCSource = FakeTSC;
   // One stamp serves the entry. The exit happens with timing off and must not read the clock, so
   // the scope is counted but adds no cycles.
   gTicks = {100};
   {
      QELSTAT_TIME_SCOPE(TestParent);
      EXPECT_NE(qelStatsCurrentTimer, nullptr);
      qelStatsTimingEnabled = 0;
   }
   EXPECT_EQ(qelStatsCurrentTimer, nullptr) << "no frame of a dead stack stays current";
   EXPECT_EQ(qelStat_TestParent.count, 1u);
   EXPECT_EQ(qelStat_TestParent.totalCycles, 0u);
}

TEST_F(Stats, SimpleTimerAddsTotalCyclesOnly)
{
   qelStatsTimingEnabled = 1;
   qelStatsTSCSource = FakeTSC;
   gTicks = {100, 350};
   QELStatSimpleTimer simple = {&qelStat_TestCountOnly, 0, 0};
   QELStats_SimpleTimerStart(&simple);
   QELStats_SimpleTimerStop(&simple);
   EXPECT_EQ(qelStat_TestCountOnly.count, 1u);
   // 350 - 100 = 250. A simple timer keeps no self cycles, so that field stays 0.
   EXPECT_EQ(qelStat_TestCountOnly.totalCycles, 250u);
   EXPECT_EQ(qelStat_TestCountOnly.selfCycles, 0u);
}

TEST_F(Stats, PrintedLinesFollowKindAndTiming)
{
   qelStatsTimingEnabled = 1;
   qelStat_TestCountOnly.count = 5;                 /* timed, but no cycles */
   // The fields are count, self cycles and total cycles, in that order.
   qelStat_TestParent = {3, 70, 100};
   qelStat_TestPit = 9;
   QELSTAT_INC(TestCounted);
   LogCapture capture;
   // A statistic at zero prints no line, so the expected text begins with Test_Counted.
   QELStats_PrintStat("p ", "Test_NeverCounted", QELStatKind_Counter, &qelStat_TestNeverCounted);
   QELStats_PrintStat("p ", "Test_Counted", QELStatKind_Counter, &qelStat_TestCounted);
   // A timed statistic is passed by the address of its count, its first field. With no cycles
   // recorded only the count line appears, while Test_Parent gets two cycle lines more.
   QELStats_PrintStat("p ", "Test_CountOnly", QELStatKind_Timed, &qelStat_TestCountOnly.count);
   QELStats_PrintStat("p ", "Test_Parent", QELStatKind_Timed, &qelStat_TestParent.count);
   QELStats_PrintStat("p ", "Test_Pit", QELStatKind_PointInTime, &qelStat_TestPit);
   EXPECT_EQ(capture.Stop(),
             "p Test_Counted                        1\n"
             "p Test_CountOnly                      5\n"
             "p Test_Parent                         3\n"
             "p Test_Parent_SelfCycles             70\n"
             "p Test_Parent_TotalCycles           100\n"
             "p Test_Pit_PIT                        9\n");
}

TEST_F(Stats, NumberedDumpsCountAsTheyShould)
{
   LogStats(true);
   QELStats_PowerOn();
   QELSTAT_INC(TestCounted);
   // Collects the number of each finished dump. The text after the nine characters of "qelStats "
   // up to the next space is the label, and it is kept only when "end" and a newline follow:
   // "qelStats 2 end" gives "2;", while a line for Test_Counted gives nothing.
   auto labels = [](const std::string &text) {
      std::string found;
      for (size_t at = 0; (at = text.find("qelStats ", at)) != std::string::npos; at++) {
         size_t end = text.find(' ', at + 9);
         std::string label = text.substr(at + 9, end - at - 9);
         if (text.compare(end + 1, 4, "end\n") == 0) {
            found += label + ";";
         }
      }
      return found;
   };
   LogCapture capture;
   QELStats_DumpNext();
   QELStats_DumpNext();
   QELStats_PeriodicDump();
   QELStats_PeriodicDump();
   std::string text = capture.Stop();
   // DumpNext prints under the coming number without using it up, so both calls show 1 and the
   // first periodic dump shows 1 again; only the periodic dumps move on to 2.
   EXPECT_EQ(labels(text), "1;1;1;2;");
   EXPECT_NE(text.find("qelStats 2 Test_Counted "), std::string::npos);
   EXPECT_EQ(text.find("Test_NeverCounted"), std::string::npos);

   /* Without logging a dump prints nothing but still counts and times. */
   LogStats(false);
   uint64 elapsedBefore = qelStat_QELStats_ElapsedCycles;
   LogCapture quiet;
   QELStats_PeriodicDump();
   EXPECT_EQ(quiet.Stop().find("qelStats"), std::string::npos);
   EXPECT_GT(qelStat_QELStats_ElapsedCycles, elapsedBefore);
   LogStats(true);
   LogCapture next;
   QELStats_PeriodicDump();
   // The silent dump used up number 3.
   EXPECT_EQ(labels(next.Stop()), "4;");
   QELStats_PowerOff();
}
