#!/usr/bin/env bash
# The size check: the tree passes it, and fixture trees show that a long
# file of renderers/ or hostops/ and a long function without its reason fail
# it, named where they are, while a reason above, a long file elsewhere and
# a long test pass.
#   checkSizes_test.sh SOURCE_ROOT
set -euo pipefail

src=$1
check=$src/scripts/checkSizes.py
fail() { echo "FAIL: $*"; exit 1; }

python3 "$check" "$src" || fail "the source tree breaks its size limits"

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT

# A function NAME of N lines as ctags counts them (its last line minus the
# line of its name).
function_of() {
  printf 'int\n%s(int x)\n{\n' "$1"
  for ((k = 3; k < $2; k++)); do echo '   x += 1;'; done
  printf '   return x;\n}\n'
}
# n lines of declarations.
lines_of() {
  for ((k = 1; k <= $1; k++)); do echo "int v$k = $k;"; done
}

# name|what goes where|what the check prints, or "pass"
cases=(
  "short function|lib/a.cpp:$(function_of Short 200)|pass"
  "long function|lib/a.cpp:$(function_of Long 201)|lib/a.cpp:2: Long is 201 lines, over 200"
  "long function with its reason|lib/a.cpp:/*
 * Does it all.
 *
 * Long on purpose: one sequence over one set of locals.
 */
$(function_of Reasoned 201)|pass"
  "reason one blank line away|lib/a.cpp:/* Long on purpose: a reason. */

$(function_of Detached 201)|lib/a.cpp:4: Detached is 201 lines"
  "comment without the reason|lib/a.cpp:/* Does it all. */
$(function_of Unreasoned 201)|lib/a.cpp:3: Unreasoned is 201 lines"
  "reason in a line comment|hostops/b.h:// Long on purpose: a table in code.
$(function_of Commented 201)|pass"
  "long test function|tests/t.cpp:$(function_of Test 300)|pass"
  "long file of renderers|renderers/big.cpp:$(lines_of 1504)|renderers/big.cpp: 1504 lines, over 1500"
  "long file of hostops|hostops/shim/big.h:$(lines_of 1504)|hostops/shim/big.h: 1504 lines, over 1500"
  "long file elsewhere|lib/big.cpp:$(lines_of 1600)|pass"
  "file at the limit|renderers/edge.cpp:$(lines_of 1500)|pass"
)
for c in "${cases[@]}"; do
  name=${c%%|*}
  rest=${c#*|}
  expected=${rest##*|}
  entry=${rest%|*}
  file=${entry%%:*}
  rm -rf "$fixture/tree"
  mkdir -p "$fixture/tree/$(dirname "$file")"
  printf '%s\n' "${entry#*:}" > "$fixture/tree/$file"
  set +e
  out=$(python3 "$check" "$fixture/tree" 2>&1)
  rc=$?
  set -e
  if [ "$expected" = pass ]; then
    [ $rc -eq 0 ] || fail "$name: refused: $out"
  else
    [ $rc -ne 0 ] || fail "$name: passed"
    grep -qF "$expected" <<< "$out" || fail "$name: printed '$out', not '$expected'"
  fi
done

# Without ctags the check says so instead of passing.
mkdir -p "$fixture/bin"
ln -s "$(python3 -c 'import sys; print(sys.executable)')" "$fixture/bin/python3"
set +e
out=$(PATH=$fixture/bin python3 "$check" "$fixture/tree" 2>&1)
rc=$?
set -e
[ $rc -ne 0 ] && grep -q "ctags is not installed" <<< "$out" || fail "no ctags: '$out' ($rc)"
echo "checkSizes: all cases pass"
