#!/usr/bin/env bash
# The record-writer check: the tree passes it, and a fixture tree shows that
# every form of write outside the owning module fails it with the file, the
# line and the field, while reads, const aliases, addresses handed to a
# function that only reads through them, and the owner's own writes (a
# module of several files named by a prefix) pass.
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
const-args      Use VK.GetLimits
R
cat > "$fixture/renderers/vulkan/reader.cpp" <<'C'
void Read(Encoder *enc) {
   if (enc->submission.nextSeq == 1 && enc->recording.state.x != 2 && Table.rows[0] <= 3) {}
   const State &st = enc->recording.state;
   const State *p = &enc->recording.state;
   Buffer *buf = enc->submission.current;
   buf->seq = enc->submission.nextSeq;
   Use(&enc->submission.sharedWrites);
   VK.GetLimits(enc->device,
                &enc->submission.limits, &Table.rows[0]);
   // Take(&Table.rows);
   Log("Take(&enc->submission.free)");
   Take(enc->submission.free, &TableRows, &enc->submissions, &map->submission);
}
C
cat > "$fixture/renderers/vulkan/encoderStateDraw.cpp" <<'C'
void Write(Encoder *enc) { enc->recording.state.key.topology = 1; State &st = enc->recording.state; }
void Grow(Encoder *enc) { Stage_Alloc(&enc->recording.stage, 16); }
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
  "Slab_Alloc(&Table.ids);|Table.ids"
  "VK.CreateFence(dev, &info, NULL, &enc->device->encoder->submission.fence);|->submission.fence"
  "Take(x, (void *)&Table.rows[i].id);|Table.rows"
  "Append(lost ? &enc->submission.kept : &enc->submission.free, buf);|->submission.kept"
  "Clear(&Table, 0, sizeof Table);|Table.*"
  "Fill(n,\\n     &enc->recording.state);|->recording.state|2"
)
for c in "${cases[@]}"; do
  IFS='|' read -r line field at <<< "$c"
  printf '%b\n' "$line" > "$fixture/renderers/vulkan/writer.cpp"
  set +e
  out=$($check "$fixture" "$rules")
  rc=$?
  set -e
  [ $rc -ne 0 ] || fail "'$line' passed"
  grep -qF "renderers/vulkan/writer.cpp:${at:-1}: writes $field, which " <<< "$out" ||
    fail "'$line': expected a write of $field, got: $out"
done
echo "record writers: ok (${#cases[@]} cases)"
