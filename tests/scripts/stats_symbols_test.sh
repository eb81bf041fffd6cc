#!/usr/bin/env bash
# The statistics live in renderjail-stats only: the other renderer programs
# have neither the registry's sections nor a statistic, timer or wrapper.
#   stats_symbols_test.sh BIN_DIR
set -euo pipefail
bin=$1
pattern='qelStat_|qelStatInfo|qelStatsTimingEnabled|qelStatsCurrentTimer|QELStats_Timer|QELStats_Dump|QELStats_PrintStat|VKRStats_|ReplayStats_|StatsChannel'
status=0
for program in renderjail renderjail-debug; do
  sections=$(readelf -S "$bin/$program")
  symbols=$(nm -C "$bin/$program")
  if grep -q '__qelstat' <<<"$sections"; then
    echo "$program has a statistics section"; status=1
  fi
  if grep -E "$pattern" <<<"$symbols"; then
    echo "$program has the statistic symbols above"; status=1
  fi
done
sections=$(readelf -S "$bin/renderjail-stats")
symbols=$(nm -C "$bin/renderjail-stats")
for section in __qelstatinfo __qelstatvars; do
  grep -q "$section" <<<"$sections" || { echo "renderjail-stats lacks $section"; status=1; }
done
grep -q 'VKRStats_Install' <<<"$symbols" || { echo "renderjail-stats lacks its wrappers"; status=1; }
exit $status
