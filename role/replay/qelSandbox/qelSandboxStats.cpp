/*
 * The statistics table of the statistics build: the registry copied into
 * the region for the host (see QELStatsChannel).
 */
#include "role/replay/qelSandbox/qelSandboxComm.h"

#ifdef QEL_STATS

#include "base/log.h"
#include "main/qelStats.h"
#include "public/qelStatsInfo.h"

#include <cstring>

QELSTAT_DEFINE_TIMED(StatsChannelUpdate, "QELSandboxComm_StatsChannelUpdate");

void
QELSandboxComm_StatsChannelFill(QELStatsChannel *table)
{
   static Bool warned;
   // Rows below the previous count already hold their name and kind, so only their values are
   // refreshed. This relies on the registry keeping its order between calls.
   const uint32 previous = __atomic_load_n(&table->count, __ATOMIC_RELAXED);
   uint32 n = 0;
   for (const QELStatInfo *info = QELStats_RegistryBegin(); info < QELStats_RegistryEnd();
        info++) {
      // Nameless entries use up no row: with A, a nameless entry and B, B lands in row 1.
      if (n >= QEL_STATS_CHANNEL_ENTRIES || info->name == NULL) {
         continue;
      }
      QELStatsChannelEntry *entry = &table->entries[n];
      if (n >= previous) {
         // One byte less than the field, leaving room for the terminator when a long name is cut.
         size_t length = strnlen(info->name, QEL_STATS_CHANNEL_NAME_SIZE - 1);
         memcpy(entry->name, info->name, length);
         entry->name[length] = '\0';
         entry->kind = info->kind;
      }
      const uint64 *value = (const uint64 *)info->value;
      // A timed statistic has three words, any other just one. Each word is loaded atomically by
      // itself, so the three may stem from different moments.
      uint32 words = (info->kind & QELSTAT_KIND_TIMED_BIT) != 0 ? 3 : 1;
      for (uint32 i = 0; i < words; i++) {
         entry->values[i] = __atomic_load_n(&value[i], __ATOMIC_RELAXED);
      }
      n++;
   }
   __atomic_store_n(&table->count, n, __ATOMIC_RELAXED);
   // Raised last with release order, so a reader that acquires the new generation also sees the
   // rows and count written before it.
   __atomic_fetch_add(&table->generation, 1, __ATOMIC_RELEASE);
   if (QELStats_RegistryEnd() - QELStats_RegistryBegin() > (ptrdiff_t)QEL_STATS_CHANNEL_ENTRIES &&
       !warned) {
      warned = TRUE;
      Warning("QELSandboxComm: Maximum statsChannel size exceeded.\n");
   }
}

void
QELSandboxComm_StatsChannelUpdate(void)
{
   QELSTAT_TIME_SCOPE(StatsChannelUpdate);
   QELSharedRegion *region = QELSandboxComm_GetRegion();
   if (region != NULL) {
      QELSandboxComm_StatsChannelFill(
         (QELStatsChannel *)((uint8 *)region + QEL_REGION_STATS_TABLE_OFFSET));
   }
}

#endif /* QEL_STATS */
