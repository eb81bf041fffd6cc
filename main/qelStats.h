/*
 * The core statistics of every build: power-on and power-off and the one
 * string statistic, the renderer's name ("QEL_Renderer"). The statistics
 * build adds the registry's dumps (public/qelStatsInfo.h declares the
 * statistics and their timers).
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/qelStatsInfo.h"

#include <cstddef>

#define QELSTATS_STRING_MAX 10   /* bytes, terminator included */

void QELStats_PowerOn(void);
void QELStats_PowerOff(void);
void QELStats_SetString(uint32 index, const char *text);
/* The caller holds "qelStatsTelemetryLock". */
const char *QELStats_GetStringInfo(uint32 index, uint32 *maxLength);
/* The stored value of a string statistic (NULL when unset). */
const char *QELStats_GetString(uint32 index);

/* Logs "qelSandboxRenderer: %s\n" (sandbox) or "qelRenderer: %s\n". */
void QELStats_LogRenderer(const char *name, Bool sandbox);

#ifdef QEL_STATS
/* Cycles from power-on to the last dump. */
QELSTAT_DECLARE_COUNTER(QELStats_ElapsedCycles);

/* The registry: descriptors in link order, and the start of the values. */
const QELStatInfo *QELStats_RegistryBegin(void);
const QELStatInfo *QELStats_RegistryEnd(void);
uint64 *QELStats_VarsBase(void);
/* Bytes of the value section; a snapshot takes that rounded up to 8, plus 16. */
size_t QELStats_GetVarsSize(void);
size_t QELStats_GetSnapshotSize(void);

/* One line through the log without module tag. */
void QELStats_Log(const char *format, ...) PRINTF_DECL(1, 2);
/* One statistic's lines: nothing while its first word is 0. */
void QELStats_PrintStat(const char *prefix, const char *name, uint64 kind, const uint64 *value);
/*
 * Every named statistic read from `valuesBase` (the live values or a copy
 * laid out like them), then the changed string statistics unless
 * skipStrings, then the end line.
 */
void QELStats_Dump(const char *label, const uint64 *valuesBase, Bool skipStrings);
/* Stores the elapsed cycles; dumps only with "qel.sandbox.logStats". */
void QELStats_DumpNumbered(uint32 number);
/* The next number, stored (periodic) or not (on request). */
void QELStats_PeriodicDump(void);
void QELStats_DumpNext(void);
#endif
