#!/usr/bin/env bash
# Sets up the machine, checks the include directions, builds everything
# and runs every test:
# the full build (unit, end-to-end and Vulkan tests; the end-to-end tests
# and the demo with an empty home, as on a fresh machine), then a build with
# AddressSanitizer and UndefinedBehaviorSanitizer that runs the unit tests,
# and the same with clang when it is installed (its sanitizer also checks
# reference alignment and the types of calls through function pointers),
# followed by a short run of every fuzz target. Each test runs once.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
rj_install_packages
cd "$RJ_ROOT"

# Headers point one way (scripts/includeLayers.txt).
scripts/checkIncludes.sh
# Each shared record field has one writing file (scripts/recordWriters.txt).
scripts/checkWriters.py
# Files and functions stay within their line limits.
scripts/checkSizes.py

jobs=$(nproc)
# The g++ builds treat a compiler warning as an error.
rj_build build -DRJ_WERROR=ON
ctest --test-dir build --output-on-failure -j "$jobs" -LE e2e

# The end-to-end tests and the demo run as on a machine where nothing ran
# before: an empty HOME and XDG_CACHE_HOME, so no validation-layer or shader
# cache exists when they start.
firstRun=$(mktemp -d /tmp/renderjail-first-run-XXXXXX)
HOME=$firstRun XDG_CACHE_HOME=$firstRun/.cache \
  ctest --test-dir build --output-on-failure -j "$jobs" -L e2e
rm -rf "$firstRun"
firstRun=$(mktemp -d /tmp/renderjail-first-run-XXXXXX)
HOME=$firstRun XDG_CACHE_HOME=$firstRun/.cache RJ_DEMO_OUT=$firstRun/demo scripts/demo.sh
rm -rf "$firstRun"

rj_build build-asan -DRJ_WERROR=ON -DRJ_SANITIZE=ON -DRJ_TESTS_ONLY=ON -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit

if command -v clang++ >/dev/null 2>&1; then
  clangDir=build-asan-clang
  # Not with RJ_WERROR: clang warns where g++ does not (unused constants,
  # unneeded internal functions), which is not cleaned up yet.
  clangOptions=(-DRJ_SANITIZE=ON -DRJ_TESTS_ONLY=ON -DCMAKE_BUILD_TYPE=Debug)
  if [ -f "$clangDir/build.ninja" ]; then
    cmake -S "$RJ_ROOT" -B "$clangDir" "${clangOptions[@]}" >/dev/null
  else
    cmake -S "$RJ_ROOT" -B "$clangDir" -G Ninja \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${clangOptions[@]}"
  fi
  # Only the unit tests run here: build just their programs (tests that run
  # a script have no program of their own).
  mapfile -t unitTests < <(comm -12 \
    <(ctest --test-dir "$clangDir" -N -L unit | sed -n 's/^ *Test *#[0-9]*: //p' | sort -u) \
    <(ninja -C "$clangDir" -t targets all | sed -n 's/^\([^:/]*\): .*/\1/p' | sort -u))
  cmake --build "$clangDir" -j "$jobs" --target "${unitTests[@]}"
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$clangDir" --output-on-failure -j "$jobs" -L unit
fi

if command -v clang++ >/dev/null 2>&1; then
  scripts/fuzz.sh 20
fi
