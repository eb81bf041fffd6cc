#!/usr/bin/env bash
# The include-direction check: the tree passes it, and a fixture tree shows
# that an upward include fails it with the file, the line and the folder.
#   checkIncludes_test.sh SOURCE_ROOT
set -euo pipefail

src=$1
check=$src/scripts/checkIncludes.sh
rules=$src/scripts/includeLayers.txt
fail() { echo "FAIL: $*"; exit 1; }

"$check" "$src" "$rules" || fail "the source tree breaks its include directions"

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/public" "$fixture/lib/cache" "$fixture/main"
cat > "$fixture/public/iface.h" <<'H'
#pragma once
#include "base/util.h"
#include "lib/cache/cache.h"
#include <vector>
H
cat > "$fixture/lib/cache/cache.cpp" <<'H'
#include "lib/cache/cache.h"
#include "public/iface.h"
H
# The program may include anything.
echo '#include "swb/renderMain.h"' > "$fixture/main/core.cpp"
"$check" "$fixture" "$rules" || fail "downward includes were refused"

# One upward include per checked folder, each reported where it is; run from
# a folder with headers of its own, which the file patterns must not match.
cd "$fixture/public"
cases=(
  "public/iface.h|  #  include \"swb/renderMain.h\"|public/iface.h:5: includes from swb/, which public/ may not include"
  "lib/cache/cache.cpp|#include \"main/qelLocks.h\"|lib/cache/cache.cpp:3: includes from main/, which lib/ may not include"
  "lib/cache/cache.h|#include \"role/replay/replayFifo.h\"|lib/cache/cache.h:1: includes from role/, which lib/ may not include"
)
for c in "${cases[@]}"; do
  IFS='|' read -r file line expected <<< "$c"
  cp -r "$fixture" "$fixture.case"
  echo "$line" >> "$fixture.case/$file"
  set +e
  out=$("$check" "$fixture.case" "$rules")
  rc=$?
  set -e
  rm -rf "$fixture.case"
  [ $rc -ne 0 ] || fail "$file: the upward include passed"
  grep -qxF "$expected" <<< "$out" || fail "$file: expected '$expected', got: $out"
done
echo "include directions: ok"
