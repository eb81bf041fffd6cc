#!/usr/bin/env bash
# The record-writer check: a fixture tree whose owner writes its record
# passes, and every way another file writes it fails with the file and the
# line: an assignment, an increment, an out argument, a pointer or a
# reference to the whole sub-record. Reads, const bindings, && and text in
# strings and comments do not count; taking a field's address does, unless
# the line binds it const.
#   checkWriters_test.sh SOURCE_ROOT
set -euo pipefail

src=$1
check=$src/scripts/checkWriters.py
fail() { echo "FAIL: $*"; exit 1; }

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/renderers/gpu" "$fixture/hostops"
cat > "$fixture/rules.txt" <<'R'
# record fields writer
slots.   busy seq    renderers/gpu/slots.cpp
dev->    device      renderers/gpu/dev.cpp
R
cat > "$fixture/renderers/gpu/slots.cpp" <<'C'
void Own(Dev *dev) { dev->slots.busy = 0; dev->slots.seq[1]++; Slots *s = &dev->slots; }
C
cat > "$fixture/renderers/gpu/dev.cpp" <<'C'
void Make(Dev *dev) { dev->device = Create(); }
C
# Reads only; hostops/ cannot include renderers/, so its own "slots" is not the record.
cat > "$fixture/renderers/gpu/reader.cpp" <<'C'
uint32 Read(const Dev *dev) {
   const Slots &s = dev->slots;
   const Slots *p = &dev->slots;
   if (dev->slots.busy == 0 && dev->slots.seq[0] != 1) {}
   Log("dev->slots.busy = 1"); // dev->slots.busy = 2
   return s.busy + p->seq[0] + (ok && dev->device != NULL);
}
C
echo 'void Shim(State *st) { st->slots.busy = 1; Fill(&st->slots); }' > "$fixture/hostops/shim.cpp"
python3 "$check" "$fixture" "$fixture/rules.txt" > "$fixture/out" ||
   { cat "$fixture/out"; fail "the owners' writes or plain reads were refused"; }

cat > "$fixture/renderers/gpu/other.cpp" <<'C'
void A(Dev *dev) { dev->slots.busy |= 1; }
void B(Dev *dev) { ++dev->slots.seq[2]; }
void C(Dev *dev) { Take(&dev->slots.seq[3]); }
void D(Dev *dev) { Slots *s = &dev->slots; s->busy = 0; }
void E(Dev *dev) { Slots &s = dev->slots; s.busy = 0; }
void F(Dev *dev) { dev->device = NULL; }
C
if python3 "$check" "$fixture" "$fixture/rules.txt" > "$fixture/out"; then
   fail "writes from another file passed"
fi
for want in "other.cpp:1: writes slots.busy" "other.cpp:2: writes slots.seq" \
            "other.cpp:3: writes slots.seq" "other.cpp:4: writes slots.*" \
            "other.cpp:5: writes slots.*" "other.cpp:6: writes dev->device"; do
   grep -qF "$want" "$fixture/out" || { cat "$fixture/out"; fail "missing: $want"; }
done
[ "$(grep -c ': writes ' "$fixture/out")" -eq 6 ] || { cat "$fixture/out"; fail "extra reports"; }
echo PASS
