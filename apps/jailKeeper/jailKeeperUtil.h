/*
 * Utilisation report of the daemon and its children: memory of the machine
 * and, per process, processor use and virtual size since the last report.
 *
 * The report is behind a build-time switch that is off, so the daemon never
 * starts it; the module itself works and is tested.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <sys/types.h>

#define JAILKEEPER_UTILIZATION_TRACKING 0
#define JAILKEEPER_UTIL_BUCKETS         256

typedef struct JailKeeperProcStat {
   uint64 userTicks;        /* field 14 of /proc/<pid>/stat */
   uint64 systemTicks;      /* field 15 */
   uint64 virtualSize;      /* field 23, bytes */
} JailKeeperProcStat;

/* The fields of a /proc/<pid>/stat text; FALSE when they are not all there. */
Bool JailKeeperUtil_ParseProcStat(const char *text, JailKeeperProcStat *stat);
/*
 * MemTotal, MemFree, MemAvailable, SwapTotal and SwapFree of a /proc/meminfo
 * text, in MiB; a missing line leaves 0.
 */
void JailKeeperUtil_ParseMeminfo(const char *text, double mib[5]);

/* Logs the start, enters the daemon and reports every periodSec seconds. */
void JailKeeperUtil_Start(int32 periodSec);
void JailKeeperUtil_Stop(void);
void JailKeeperUtil_Add(pid_t pid);
void JailKeeperUtil_Remove(pid_t pid);
/* One report (poll callback). */
void JailKeeperUtil_Report(void *clientData);
/* Number of processes in the table. */
uint32 JailKeeperUtil_Count(void);
