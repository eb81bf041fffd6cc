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
mkdir -p "$fixture/public" "$fixture/lib/cache" "$fixture/renderers"
cat > "$fixture/public/iface.h" <<'H'
#pragma once
#include "base/util.h"
#include "public/record.h"
#include <vector>
H
echo '#pragma once' > "$fixture/public/record.h"
# public/engine.h counts as renderers/, which implements it.
cat > "$fixture/public/engine.h" <<'H'
#pragma once
#include "public/record.h"
#include "lib/cache/cache.h"
H
echo '#include "public/engine.h"' > "$fixture/renderers/engine.cpp"
cat > "$fixture/lib/cache/cache.cpp" <<'H'
#include "lib/cache/cache.h"
#include "public/iface.h"
#include "main/qelLocks.h"
H
# The top of the program includes the floors below it.
mkdir -p "$fixture/role"
printf '#include "swb/renderMain.h"\n#include "public/engine.h"\n' > "$fixture/role/entry.cpp"
"$check" "$fixture" "$rules" || fail "downward includes were refused"

# Upward includes, each reported where it is; run from a folder with
# headers of its own, which the file patterns must not match. A public/
# header that a source implements is that source's folder, both for what
# includes it and for what it includes.
cd "$fixture/public"
cases=(
  "public/iface.h|  #  include \"swb/renderMain.h\"|public/iface.h:5: includes from swb/, which public/ may not include"
  "public/record.h|#include \"public/engine.h\"|public/record.h:2: includes from renderers/ through public/engine.h, which public/ may not include"
  "public/engine.h|#include \"role/replay/replayFifo.h\"|public/engine.h:4: includes from role/replay/, which renderers/ may not include"
  "lib/cache/cache.cpp|#include \"hostops/shim/shim3d.h\"|lib/cache/cache.cpp:4: includes from hostops/shim/, which lib/ may not include"
  "lib/cache/cache.cpp|#include \"public/engine.h\"|lib/cache/cache.cpp:4: includes from renderers/ through public/engine.h, which lib/ may not include"
  "lib/cache/cache.h|#include \"role/replay/replayFifo.h\"|lib/cache/cache.h:1: includes from role/replay/, which lib/ may not include"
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
# A public/ header counts as one folder: two sources of its name are refused.
cp -r "$fixture" "$fixture.case"
mkdir -p "$fixture.case/swb"
touch "$fixture.case/swb/engine.cpp"
set +e
out=$("$check" "$fixture.case" "$rules")
rc=$?
set -e
rm -rf "$fixture.case"
[ $rc -ne 0 ] || fail "a public/ header implemented twice passed"
grep -qxF "public/engine.h: implemented by renderers/engine.cpp swb/engine.cpp; a public/ header counts as one folder" <<< "$out" ||
  fail "two implementations: got: $out"
# Every folder of the rules refuses an include of a folder it may not include:
# for each rule, a file in a subfolder of its folder includes a folder of its
# own list and then the first rule folder outside the list (or a folder no
# rule knows), and the check names the file, the line and the folder.
mapfile -t ruleLines < <(grep -vE '^[[:space:]]*(#|$)' "$rules")
folders=()
for r in "${ruleLines[@]}"; do
  read -r f _ <<< "$r"
  folders+=("$f")
done
checked=0
for r in "${ruleLines[@]}"; do
  read -r folder rest <<< "$r"
  allowed=" "
  name=
  set -f   # the file patterns are words here, not globs of the current folder
  for word in $rest; do
    case "$word" in
      *.*) [ -n "$name" ] || name=${word//\*/file} ;;   # a file the first pattern names
      *) allowed+="$word " ;;
    esac
  done
  set +f
  upward=
  for candidate in "${folders[@]}" nowhere; do
    ok=0
    for a in $allowed; do
      if [[ "$a" == *! ]]; then
        # the folder's own files only
        [[ "$candidate" == "${a%!}" ]] && ok=1 && break
      else
        [[ "$candidate/x.h" == "$a"/* ]] && ok=1 && break
      fi
    done
    [ $ok -eq 0 ] && upward=$candidate && break
  done
  tree=$(mktemp -d)
  mkdir -p "$tree/$folder/sub"
  first=$(echo $allowed | awk '{print $1}')
  printf '#include "%s/low.h"\n#include "%s/high.h"\n' "$first" "$upward" > "$tree/$folder/sub/$name"
  set +e
  out=$("$check" "$tree" "$rules")
  rc=$?
  set -e
  rm -rf "$tree"
  expected="$folder/sub/$name:2: includes from $upward/, which $folder/ may not include"
  [ $rc -ne 0 ] || fail "$folder/: an include of $upward/ passed"
  grep -qxF "$expected" <<< "$out" || fail "$folder/: expected '$expected', got: $out"
  checked=$((checked + 1))
done
[ $checked -ge 15 ] || fail "only $checked rules were tried"
echo "include directions: ok ($checked rules)"
