#!/usr/bin/env bash
# Prints one line per corpus shader (shader models 4/5, then 1 to 3): its
# id, the hash of its text dumps (SM4 or SM1-3, and ZNGI) and the hash of
# its SPIR-V module, or "refused", as shadercc of the given build folder
# makes them (the module in a separate run, on the core shadercc itself
# runs on). Two builds' lists compare with diff:
#
#   scripts/shader-hashes.sh BUILD_DIR [CORPUS_ROOT] > hashes.txt
set -euo pipefail
build=${1:?usage: shader-hashes.sh BUILD_DIR [CORPUS_ROOT]}
here=$(cd "$(dirname "$0")/.." && pwd)
root=${2:-}
for dir in "$here/../shared/corpus" "$here/../../shared/corpus"; do
  [ -z "$root" ] && [ -f "$dir/sm4/MANIFEST" ] && root=$dir
done
[ -n "$root" ] || { echo "shader-hashes: no corpus beside the project" >&2; exit 1; }
tool=$build/bin/shadercc
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for set in sm4:--sm4-dump sm3:--sm3-dump; do
  corpus=$root/${set%%:*}
  while read -r id _; do
    "$tool" "${set#*:}" --zngi-dump "$corpus/$id.bin" >"$tmp/dump" 2>/dev/null || true
    if "$tool" -o "$tmp/m.spv" "$corpus/$id.bin" 2>/dev/null; then
      spirv=$(sha256sum <"$tmp/m.spv" | cut -c1-16)
    else
      spirv=refused
    fi
    echo "$id $(sha256sum <"$tmp/dump" | cut -c1-16) $spirv"
    rm -f "$tmp/m.spv"
  done <"$corpus/MANIFEST"
done
