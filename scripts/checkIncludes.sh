#!/usr/bin/env bash
# Fails when a file includes a header of a folder that its folder may not
# include (the directions are in scripts/includeLayers.txt).
#   checkIncludes.sh [ROOT [RULES]]   defaults: the tree of this script
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=${1:-$(dirname "$here")}
rules=${2:-$here/includeLayers.txt}

status=0
while read -r folder rest; do
  case "$folder" in ''|'#'*) continue ;; esac
  patterns=()
  allowed=()
  set -f   # the patterns are words here, not globs of the current folder
  for word in $rest; do
    case "$word" in
      *.*) patterns+=("$word") ;;   # file patterns have a dot, folders none
      *) allowed+=("$word") ;;
    esac
  done
  set +f
  [ -d "$root/$folder" ] || continue
  find_args=()
  for p in "${patterns[@]}"; do
    find_args+=(${find_args:+-o} -name "$p")
  done
  while IFS= read -r -d '' file; do
    lineno=0
    while IFS= read -r line; do
      lineno=$((lineno + 1))
      [[ "$line" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^/\"]+/[^\"]*)\" ]] || continue
      path=${BASH_REMATCH[1]}
      ok=0
      for a in "${allowed[@]}"; do
        [[ "$path" == "$a"/* ]] && ok=1 && break
      done
      if [ $ok -eq 0 ]; then
        echo "${file#"$root"/}:$lineno: includes from ${path%/*}/, which $folder/ may not include"
        status=1
      fi
    done < "$file"
  done < <(find "$root/$folder" -type f \( "${find_args[@]}" \) -print0 | sort -z)
done < "$rules"

if [ $status -ne 0 ]; then
  echo "Include directions are written in $rules"
fi
exit $status
