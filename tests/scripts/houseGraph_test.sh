#!/usr/bin/env bash
# The floors drawn from includes and calls: the tree with its build has no
# arrow to a higher floor and no circle across folders, and a fixture tree
# shows that an upward include and a circle across two folders fail it.
#   houseGraph_test.sh SOURCE_ROOT BUILD_DIR
set -euo pipefail

src=$1
build=$2
graph=$src/scripts/houseGraph.py
fail() { echo "FAIL: $*"; exit 1; }

out=$(python3 "$graph" --root "$src" --build "$build" --check) ||
  fail "the tree runs against its floors: $out"

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/base" "$fixture/main" "$fixture/swb"
echo '#pragma once' > "$fixture/base/util.h"
echo '#include "base/util.h"' > "$fixture/main/qelPoll.cpp"
printf '#pragma once\n#include "main/qelPoll.h"\n' > "$fixture/swb/swbMain.h"
echo '#pragma once' > "$fixture/main/qelPoll.h"
python3 "$graph" --root "$fixture" --check > /dev/null || fail "downward includes were refused"

# The core includes the screens: one upward arrow and a circle of two folders.
echo '#include "swb/swbMain.h"' >> "$fixture/main/qelPoll.h"
set +e
out=$(python3 "$graph" --root "$fixture" --check)
rc=$?
set -e
[ $rc -ne 0 ] || fail "the upward include passed"
grep -qxF "upward folder arrows: 1" <<< "$out" || fail "expected one upward arrow, got: $out"
grep -qxF "  main -> swb: 1 module arrows (main/qelPoll include swb/swbMain)" <<< "$out" ||
  fail "the arrow is not named: $out"
grep -qxF "  2 modules across 2 folders: main swb" <<< "$out" || fail "the circle is not named: $out"

# The front, the shim and the Vulkan renderer are three floors: the shim may
# reach the front, and the front reaching the renderer runs upward.
mkdir -p "$fixture/renderers/vulkan" "$fixture/hostops/shim"
echo '#pragma once' > "$fixture/renderers/roUtil.h"
echo '#pragma once' > "$fixture/renderers/vulkan/vkrDraw.h"
echo '#include "renderers/roUtil.h"' > "$fixture/hostops/shim/shim3d.cpp"
echo '#include "renderers/vulkan/vkrDraw.h"' > "$fixture/renderers/roUtil.cpp"
set +e
out=$(python3 "$graph" --root "$fixture")
set -e
grep -qxF "  renderers -> renderers/vulkan: 1 module arrows (renderers/roUtil include renderers/vulkan/vkrDraw)" <<< "$out" ||
  fail "the front reaching the renderer is not upward: $out"
grep -q "hostops -> renderers" <<< "$out" && fail "the shim reaching the front is reported: $out"
echo "house graph: ok"
