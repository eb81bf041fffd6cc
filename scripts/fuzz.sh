#!/usr/bin/env bash
# Builds the fuzz targets in their own clang folder (build-fuzz) and runs
# each for a fixed budget over a copy of its seed corpus in
# tests/fuzz/corpus/<target>. A finding (a crash, a fault-class panic, a
# sanitizer report, a hang past the timeout) stops its target with the
# input in build-fuzz/findings and fails the script.
#   scripts/fuzz.sh [seconds per target] [target ...]
set -euo pipefail
source "$(dirname "$0")/setup.sh"
cd "$RJ_ROOT"

seconds=${1:-20}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(replay sm4 sm3 sm3trans zngi spirv config)

dir=build-fuzz
[ -f "$dir/build.ninja" ] || cmake -S "$RJ_ROOT" -B "$dir" -G Ninja -DRJ_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug
cmake --build "$dir" -j "$(nproc)"

mkdir -p "$dir/findings"
failed=()
for target in "${targets[@]}"; do
  work=$(mktemp -d)
  log="$dir/findings/$target.log"
  # Leaks are not findings: a fail-stop ends an input the way the process
  # would end, without the frees.
  if ASAN_OPTIONS=detect_leaks=0 "$dir/bin/fuzz_$target" -detect_leaks=0 \
      -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
      -artifact_prefix="$dir/findings/$target-" "$work" "tests/fuzz/corpus/$target" \
      >"$log" 2>&1; then
    echo "fuzz_$target: $(grep -a 'stat::number_of_executed_units' "$log" | awk '{print $2}') runs, no findings"
  else
    echo "fuzz_$target: FINDING (see $log)"
    grep -a -A20 -E "ERROR|panic|SUMMARY" "$log" | head -40
    failed+=("$target")
  fi
  rm -rf "$work"
done
[ ${#failed[@]} -eq 0 ]
