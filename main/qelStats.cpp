/*
 * Core statistics: the renderer's name in every build; in the statistics
 * build also the registry's timers, its dumps into the log and the
 * calibration of a timer pair.
 */
#include "main/qelStats.h"

#include "base/hostinfo.h"
#include "base/log.h"
#include "base/preference.h"
#include "base/str.h"
#include "base/util.h"
#include "main/qelLocks.h"
#include "main/qelPoll.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "public/qelStatsInfo.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <x86intrin.h>

// Stores the renderer's name and, in the statistics build, times the registered statistics and
// dumps them into the log. Descriptors and values sit in two linker sections; a dump walks the
// descriptors, finds each value by its offset and prints those that are not zero. Power-on notes
// the starting cycle count, sets the timing flag and registers the periodic dump; power-off
// removes it and writes a last one. SetString marks a changed name under the telemetry lock, and
// the next dump that includes strings logs and unmarks it. Power-on must come before SetString.
static struct {
   Bool poweredOn;
   uint64 powerOnCycles;
   char *string0;
   uint32 changed;
   uint32 set;
   uint32 timerNesting[2];
   uint32 dumpNumber;
   void *snapshot;
   Bool periodicRegistered;
} qelStats;

#ifdef QEL_STATS

uint8 qelStatsTimingEnabled;
thread_local QELStatTimer *qelStatsCurrentTimer;
uint64 (*qelStatsTSCSource)(void);

QELSTAT_DEFINE_EXTERN_COUNTER(QELStats_Timer, "QELStats_Timer");
QELSTAT_DEFINE_EXTERN_COUNTER(QELStats_ElapsedCycles, "QELStats_ElapsedCycles");
QELSTAT_DEFINE_TIMED(QELStats_CalibrationOuter, "QELStats_CalibrationOuter");
QELSTAT_DEFINE_TIMED(QELStats_CalibrationInner, "QELStats_CalibrationInner");
QELSTAT_DEFINE_VALUE(QELStats_TelemetryObjStat, "QELStats_TelemetryObjStat");

extern "C" {
// The linker supplies these bounds for a section whose name is a valid C identifier, so a
// statistic joins the registry by being placed in the sections, with no call to register it.
extern QELStatInfo __start___qelstatinfo[];
extern QELStatInfo __stop___qelstatinfo[];
extern uint8 __start___qelstatvars[];
extern uint8 __stop___qelstatvars[];
}

const QELStatInfo *
QELStats_RegistryBegin(void)
{
   return __start___qelstatinfo;
}

const QELStatInfo *
QELStats_RegistryEnd(void)
{
   return __stop___qelstatinfo;
}

uint64 *
QELStats_VarsBase(void)
{
   return (uint64 *)__start___qelstatvars;
}

size_t
QELStats_GetVarsSize(void)
{
   return (size_t)(__stop___qelstatvars - __start___qelstatvars);
}

size_t
QELStats_GetSnapshotSize(void)
{
   // 20 bytes of values give 24 + 16 = 40, and 24 bytes give 40 too.
   return ((QELStats_GetVarsSize() + 7) & ~(size_t)7) + 16;
}

void
QELStats_Log(const char *format, ...)
{
   va_list args;
   va_start(args, format);
   LogVA(5, format, args);
   va_end(args);
}

void
QELStats_SimpleTimerStart(QELStatSimpleTimer *timer)
{
   timer->running = 1;
   if (qelStatsTimingEnabled) {
      QELSTAT_INC(QELStats_Timer);
      timer->start = QELStats_ReadTSC();
   }
}

void
QELStats_SimpleTimerStop(QELStatSimpleTimer *timer)
{
   // Relaxed atomic adds are enough: threads may share a statistic, and only the sums matter. The
   // count grows with timing off as well; cycles are added only with it on.
   __atomic_fetch_add(&timer->value->count, 1, __ATOMIC_RELAXED);
   timer->running = 0;
   if (qelStatsTimingEnabled) {
      __atomic_fetch_add(&timer->value->totalCycles, QELStats_ReadTSC() - timer->start,
                         __ATOMIC_RELAXED);
   }
}

void
QELStats_PrintStat(const char *prefix, const char *name, uint64 kind, const uint64 *value)
{
   if (value[0] == 0) {
      return;
   }
   if ((kind & QELSTAT_KIND_PIT_BIT) != 0) {
      char pitName[256];
      snprintf(pitName, sizeof pitName, "%s_PIT", name);
      QELStats_Log("%s%-26s %10" PRIu64 "\n", prefix, pitName, value[0]);
      return;
   }
   QELStats_Log("%s%-26s %10" PRIu64 "\n", prefix, name, value[0]);
   // Words 1 and 2 are looked at only after the kind shows a timed statistic. With timing on, a
   // timer Foo that counted 3 with 40 self and 100 total cycles gives three lines: Foo 3,
   // Foo_SelfCycles 40 and Foo_TotalCycles 100.
   if ((kind & QELSTAT_KIND_TIMED_BIT) != 0 && qelStatsTimingEnabled && value[2] != 0) {
      char line[256];
      snprintf(line, sizeof line, "%s_SelfCycles", name);
      QELStats_Log("%s%-26s %10" PRIu64 "\n", prefix, line, value[1]);
      snprintf(line, sizeof line, "%s_TotalCycles", name);
      QELStats_Log("%s%-26s %10" PRIu64 "\n", prefix, line, value[2]);
   }
}

void
QELStats_Dump(const char *label, const uint64 *valuesBase, Bool skipStrings)
{
   char prefix[300];
   snprintf(prefix, sizeof prefix, "qelStats %s ", label);
   const uint8 *vars = __start___qelstatvars;
   for (const QELStatInfo *info = __start___qelstatinfo; info < __stop___qelstatinfo; info++) {
      if (info->name == NULL) {
         continue;
      }
      // The descriptor points at the live value, so its distance from the section start is what
      // carries over to valuesBase: a value 24 bytes into the section is read 24 bytes into a
      // copy.
      size_t offset = (size_t)((const uint8 *)info->value - vars);
      QELStats_PrintStat(prefix, info->name, info->kind,
                         (const uint64 *)((const uint8 *)valuesBase + offset));
   }
   if (!skipStrings) {
      MXUser_AcquireExclLock(QELLocks_GetExclLock(QELLOCK_STATS_TELEMETRY));
      // Each pass takes the lowest set bit and clears it, so a change is logged once. A dump that
      // skips strings leaves the bits for a later one. The lock covers the bits and is also
      // asserted by GetStringInfo.
      while (qelStats.changed != 0) {
         uint32 index = (uint32)__builtin_ctz(qelStats.changed);
         qelStats.changed &= qelStats.changed - 1;
         uint32 maxLength;
         const char *name = QELStats_GetStringInfo(index, &maxLength);
         const char *text = QELStats_GetString(index);
         QELStats_Log("qelStrStats %s %-26s %10s\n", label, name, text != NULL ? text : "");
      }
      MXUser_ReleaseExclLock(QELLocks_GetExclLock(QELLOCK_STATS_TELEMETRY));
   }
   QELStats_Log("%send\n", prefix);
}

void
QELStats_DumpNumbered(uint32 number)
{
   char label[256];
   snprintf(label, sizeof label, "%u", number);
   // The elapsed count is refreshed even when logging is off and nothing is dumped.
   QELSTAT_SET(QELStats_ElapsedCycles, QELStats_ReadTSC() - qelStats.powerOnCycles);
   if (QELConfig_Get()->sandboxLogStats) {
      QELStats_Dump(label, QELStats_VarsBase(), FALSE);
   }
}

void
QELStats_PeriodicDump(void)
{
   qelStats.dumpNumber++;
   QELStats_DumpNumbered(qelStats.dumpNumber);
}

void
QELStats_DumpNext(void)
{
   // The number is used but not kept: after periodic dump 4 this prints 5, and the next periodic
   // dump is 5 again.
   QELStats_DumpNumbered(qelStats.dumpNumber + 1);
}

static void
PeriodicDumpTick(void *)
{
   QELStats_PeriodicDump();
}

static void
StatsPowerOn(void)
{
   const QELConfig *config = QELConfig_Get();
   qelStatsTimingEnabled = config->qelStatsEnableTiming ? 1 : 0;
   if (config->statsEnabled) {
      int32 mhz = Hostinfo_GetRatedCpuMhz();
      if (mhz > 0) {
         Log("QELStats: RatedCPUMHz: %d\n", (int)mhz);
      }
   }
   if (Preference_GetBool(FALSE, "qel.enableStatsHotkey") && qelStats.snapshot == NULL) {
      qelStats.snapshot = QELMM_SafeCalloc(QELMMPool_CoreQEL, 1, QELStats_GetSnapshotSize());
   }
   if (config->statsEnabled) {
      // Remembered so that power-off removes the callback only if the registration succeeded.
      qelStats.periodicRegistered =
         QELPoll_Callback(POLL_FLAG_PERIODIC, PeriodicDumpTick, NULL, POLL_REALTIME,
                          10000000) == POLL_OK;
   }
   // The inner timer encloses no work, so it records what timing itself costs; the outer one
   // encloses a nested pair. The exits run in the reverse order of the entries because the timers
   // nest.
   for (uint32 i = 0; i < 100; i++) {
      QELStatTimer outer;
      outer.value = &qelStat_QELStats_CalibrationOuter;
      QELStats_TimerEnter(&outer);
      QELStatTimer inner;
      inner.value = &qelStat_QELStats_CalibrationInner;
      QELStats_TimerEnter(&inner);
      QELStats_TimerExit(&inner);
      QELStats_TimerExit(&outer);
   }
}

static void
StatsPowerOff(void)
{
   QELSTAT_SET(QELStats_ElapsedCycles, QELStats_ReadTSC() - qelStats.powerOnCycles);
   if (qelStats.periodicRegistered) {
      QELPoll_CallbackRemove(POLL_FLAG_PERIODIC, PeriodicDumpTick, NULL, POLL_REALTIME);
      qelStats.periodicRegistered = FALSE;
   }
   if (QELConfig_Get()->statsEnabled) {
      // The last dump comes before qelStatsTimingEnabled is cleared, since PrintStat leaves out
      // the cycle lines once that flag is 0.
      QELStats_PeriodicDump();
   }
   /* Nothing in this program takes a snapshot: the buffer goes with the power. */
   QELMM_Free(QELMMPool_CoreQEL, qelStats.snapshot);
   qelStats.snapshot = NULL;
   VERIFY(qelStats.snapshot == NULL);
   qelStatsTimingEnabled = 0;
}

#endif /* QEL_STATS */

void
QELStats_LogRenderer(const char *name, Bool sandbox)
{
   Log(sandbox ? "qelSandboxRenderer: %s\n" : "qelRenderer: %s\n", name);
}

void
QELStats_PowerOn(void)
{
   LogV(LOG_VERBOSE_LEVEL(1), "QELStats: Powering on QELStats\n");
   qelStats.poweredOn = TRUE;
   qelStats.powerOnCycles = __rdtsc();
   QELMM_Free(QELMMPool_HUX, qelStats.string0);
   qelStats.string0 = NULL;
   ASSERT(QELConfig_IsValid());
   qelStats.changed = 0;
   qelStats.set = 0;
#ifdef QEL_STATS
   StatsPowerOn();
#endif
}

void
QELStats_PowerOff(void)
{
#ifdef QEL_STATS
   // This runs first because its last dump can still log string0, which is freed below.
   StatsPowerOff();
#endif
   ASSERT(qelStats.timerNesting[0] == 0 && qelStats.timerNesting[1] == 0);
   QELMM_Free(QELMMPool_HUX, qelStats.string0);
   qelStats.string0 = NULL;
   qelStats.changed = 0;
   qelStats.set = 0;
   qelStats.poweredOn = FALSE;
}

void
QELStats_SetString(uint32 index, const char *text)
{
   ASSERT(qelStats.poweredOn);
   ASSERT(text != NULL);
   ASSERT(index == 0);

   MXUser_AcquireExclLock(QELLocks_GetExclLock(QELLOCK_STATS_TELEMETRY));
   ASSERT(strlen(text) < QELSTATS_STRING_MAX);
   // Setting the same text again changes nothing and marks nothing for the log. A new text is
   // copied; it may have 9 characters at most, since the limit of 10 counts the terminator.
   if (qelStats.string0 == NULL || strcmp(qelStats.string0, text) != 0) {
      QELMM_Free(QELMMPool_HUX, qelStats.string0);
      size_t len = strlen(text) + 1;
      qelStats.string0 = (char *)QELMM_SafeMalloc(QELMMPool_HUX, len);
      memcpy(qelStats.string0, text, len);
      qelStats.changed |= 1;
      qelStats.set |= 1;
   }
   MXUser_ReleaseExclLock(QELLocks_GetExclLock(QELLOCK_STATS_TELEMETRY));
}

const char *
QELStats_GetStringInfo(uint32 index, uint32 *maxLength)
{
   ASSERT(index == 0);
   ASSERT(MXUser_IsCurThreadHoldingExclLock(QELLocks_GetExclLock(QELLOCK_STATS_TELEMETRY)));
   *maxLength = QELSTATS_STRING_MAX;
   return "QEL_Renderer";
}

const char *
QELStats_GetString(uint32 index)
{
   ASSERT(index == 0);
   // This is the stored buffer, not a copy: a SetString with other text, a power-on or a power-off
   // frees it.
   return qelStats.string0;
}
