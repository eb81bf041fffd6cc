#!/usr/bin/env bash
# A campaign of mutated host-peer sessions, run by hand: a session fuzzer's
# test program runs COUNT seeds from FIRST on against renderjail-debug built
# with AddressSanitizer and UndefinedBehaviorSanitizer (build-campaign), the
# Vulkan renderer on the software device with the validation layer on, in
# JOBS processes side by side. Each session is classed (tests/support/
# campaign.h): normal, guest error, assertion, other panic, validation
# message, sanitizer report, hang, memory growth. The script prints the
# tally by class and the seeds of every class but the first two, whose logs
# stay in the campaign's folder; it fails when there is one.
#   scripts/campaign.sh PROGRAM COUNT [FIRST] [JOBS]
# PROGRAM is a session fuzzer's test target, for example e2e_dxfuzz_test.
# RJ_CAMPAIGN_FILTER picks its tests (a gtest filter); RJ_CAMPAIGN_GROWTH_MB
# sets the memory growth a session may have (256).
set -euo pipefail
source "$(dirname "$0")/setup.sh"
cd "$RJ_ROOT"

if [ $# -lt 2 ]; then
  echo "usage: $0 PROGRAM COUNT [FIRST] [JOBS]" >&2
  exit 2
fi
program=$1
count=$2
first=${3:-1}
jobs=${4:-4}

dir=build-campaign
[ -f "$dir/build.ninja" ] || cmake -S "$RJ_ROOT" -B "$dir" -G Ninja -DRJ_SANITIZE=ON \
  -DRJ_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$dir" -j 5 --target renderjail-debug "$program"

out="$dir/campaign/$program-$first-$count-$(date -u +%Y%m%dT%H%M%S)"
mkdir -p "$out"
corpus=$(cd "$RJ_ROOT/../shared/corpus/sm4" 2>/dev/null && pwd || true)
[ -n "$corpus" ] || corpus=$(cd "$RJ_ROOT/../../shared/corpus/sm4" 2>/dev/null && pwd || true)

# The fixed-seed runs of CI leave the validation layer off for speed; a
# campaign turns it on (RJ_CAMPAIGN_SESSIONS).
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:handle_abort=1
export UBSAN_OPTIONS=print_stacktrace=1
export VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
export VK_LAYER_DISABLES=VK_VALIDATION_FEATURE_DISABLE_SHADER_VALIDATION_CACHE_EXT
export LP_NUM_THREADS=0
export RJ_SM4_CORPUS=$corpus
export RJ_CAMPAIGN_DIR=$out
filter=()
[ -z "${RJ_CAMPAIGN_FILTER:-}" ] || filter=(--gtest_filter="$RJ_CAMPAIGN_FILTER")

start=$(date +%s)
per=$(( (count + jobs - 1) / jobs ))
pids=()
for ((j = 0; j < jobs; j++)); do
  from=$(( first + j * per ))
  n=$(( count - j * per ))
  [ "$n" -gt "$per" ] && n=$per
  [ "$n" -gt 0 ] || break
  RJ_CAMPAIGN_FIRST=$from RJ_CAMPAIGN_SESSIONS=$n RJ_CAMPAIGN_OUT="$out/outcomes.$j" \
    "$dir/bin/$program" "${filter[@]}" >"$out/run.$j.log" 2>&1 &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid" || true
done

cat "$out"/outcomes.* 2>/dev/null | sort -n >"$out/outcomes"
done_count=$(wc -l <"$out/outcomes")
echo "$program: $done_count of $count sessions (seeds $first..$((first + count - 1))) in $(( $(date +%s) - start )) s"
for class in normal guest-error assertion other-panic validation sanitizer hang memory-growth; do
  printf '  %-14s %d\n' "$class" "$(awk -v c="$class" '$2 == c' "$out/outcomes" | wc -l)"
done
bad=$(awk '$2 != "normal" && $2 != "guest-error"' "$out/outcomes")
if [ -n "$bad" ] || [ "$done_count" -lt "$count" ]; then
  [ -z "$bad" ] || { echo "findings (logs in $out):"; echo "$bad" | head -40; }
  [ "$done_count" -ge "$count" ] || echo "a test process stopped early: see $out/run.*.log"
  exit 1
fi
echo "no findings (outcomes in $out/outcomes)"
