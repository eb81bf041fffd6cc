/*
 * Core statistics: the renderer's name.
 */
#include "main/qelStats.h"

#include "base/log.h"
#include "base/str.h"
#include "base/util.h"
#include "main/qelLocks.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"

#include <cstring>
#include <x86intrin.h>

static struct {
   Bool poweredOn;
   uint64 powerOnCycles;
   char *string0;
   uint32 changed;
   uint32 set;
   uint32 timerNesting[2];
} qelStats;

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
}

void
QELStats_PowerOff(void)
{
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
   return qelStats.string0;
}
