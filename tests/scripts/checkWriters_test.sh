#!/usr/bin/env bash
# The record-writer check: the tree passes it, and a fixture tree shows that
# every form of write outside the owning module fails it with the file, the
# line and the field, while reads, const aliases and the owner's own writes
# (a module of several files named by a prefix) pass.
#   checkWriters_test.sh SOURCE_ROOT
set -euo pipefail

src=$1
check="python3 $src/scripts/checkWriters.py"
fail() { echo "FAIL: $*"; exit 1; }

$check "$src" || fail "the source tree writes a record outside its owner"

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/renderers/vulkan"
rules=$fixture/rules.txt
cat > "$rules" <<'R'
# record        fields          writer
Table.          *               renderers/vulkan/table.cpp
->submission.   *               renderers/vulkan/encoder.cpp
->recording.    *               renderers/vulkan/encoderState*
R
cat > "$fixture/renderers/vulkan/reader.cpp" <<'C'
void Read(Encoder *enc) {
   if (enc->submission.nextSeq == 1 && enc->recording.state.x != 2 && Table.rows[0] <= 3) {}
   const State &st = enc->recording.state;
   const State *p = &enc->recording.state;
   Buffer *buf = enc->submission.current;
   buf->seq = enc->submission.nextSeq;
   Use(&enc->submission.sharedWrites);
}
C
cat > "$fixture/renderers/vulkan/encoderStateDraw.cpp" <<'C'
void Write(Encoder *enc) { enc->recording.state.key.topology = 1; State &st = enc->recording.state; }
C
$check "$fixture" "$rules" > /dev/null || fail "reads and the owner's writes were refused"

cases=(
  "enc->submission.nextSeq = 2;|->submission.nextSeq"
  "dev->encoder->submission.completedSeq += 4;|->submission.completedSeq"
  "++enc->submission.numSubmits;|->submission.numSubmits"
  "enc->recording.state.key.topology[3] = 1;|->recording.state"
  "State &st = enc->recording.state;|->recording.state"
  "auto &r = enc->recording;|->recording.*"
  "Buffer **b = &enc->submission.free;|->submission.free"
  "for (Copy &c : enc->recording.state.copies) {}|->recording.state"
  "Table.rows[i].id = 0;|Table.rows"
)
for c in "${cases[@]}"; do
  IFS='|' read -r line field <<< "$c"
  echo "$line" > "$fixture/renderers/vulkan/writer.cpp"
  set +e
  out=$($check "$fixture" "$rules")
  rc=$?
  set -e
  [ $rc -ne 0 ] || fail "'$line' passed"
  grep -qF "renderers/vulkan/writer.cpp:1: writes $field, which " <<< "$out" ||
    fail "'$line': expected a write of $field, got: $out"
done
echo "record writers: ok (${#cases[@]} cases)"
