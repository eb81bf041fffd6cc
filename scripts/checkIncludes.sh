#!/usr/bin/env bash
# Fails when a file includes a header of a folder that its folder may not
# include (the directions are in scripts/includeLayers.txt).
#   checkIncludes.sh [ROOT [RULES]]   defaults: the tree of this script
#
# A header of public/ counts as the folder of the source that implements it:
# the one source of the same name in a folder that the rules name. Including
# it is including that folder, and its own includes are checked by that
# folder's lines. A public/ header that no source implements is public/'s.
#
# A subfolder with a line of its own is a folder of its own: the lines of the
# folder above check none of its files, and naming the folder above allows
# none of its headers (name the subfolder for that).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=${1:-$(dirname "$here")}
rules=${2:-$here/includeLayers.txt}

status=0

# The folders the rules name, and the implementing source of each public/ header.
ruleFolders=()
while read -r folder _; do
  case "$folder" in ''|'#'*|public) continue ;; esac
  ruleFolders+=("$folder")
done < "$rules"
# Sets held to the deepest folder with a line that holds a path (empty: none).
owner() {
  local f
  held=''
  for f in "${ruleFolders[@]}"; do
    if [[ "$1" == "$f"/* ]] && [ ${#f} -gt ${#held} ]; then
      held=$f
    fi
  done
}
declare -A impl=()
if [ -d "$root/public" ]; then
  while IFS= read -r -d '' header; do
    rel=${header#"$root"/}
    name=$(basename "$rel" .h)
    mapfile -t found < <(for f in "${ruleFolders[@]}"; do
                           [ -d "$root/$f" ] && find "$root/$f" -type f -name "$name.cpp"
                         done | sed "s|^$root/||" | sort -u)
    if [ ${#found[@]} -gt 1 ]; then
      echo "$rel: implemented by ${found[*]}; a public/ header counts as one folder"
      status=1
    elif [ ${#found[@]} -eq 1 ]; then
      impl[$rel]=${found[0]}
    fi
  done < <(find "$root/public" -type f -name '*.h' -print0)
fi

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
  files=()
  while IFS= read -r -d '' file; do
    rel=${file#"$root"/}
    # public/ checks only the headers that nothing implements.
    [ "$folder" = public ] && [ -n "${impl[$rel]:-}" ] && continue
    if [ "$folder" != public ]; then
      owner "$rel"
      [ "$held" = "$folder" ] || continue
    fi
    files+=("$file")
  done < <(find "$root/$folder" -type f \( "${find_args[@]}" \) -print0 | sort -z)
  # The public/ headers implemented in this folder by a source its patterns name.
  for header in "${!impl[@]}"; do
    source=${impl[$header]}
    owner "$source"
    [ "$held" = "$folder" ] || continue
    base=$(basename "$source")
    for p in "${patterns[@]}"; do
      # shellcheck disable=SC2053   # the pattern is a glob on purpose
      if [[ "$base" == $p ]]; then
        files+=("$root/$header")
        break
      fi
    done
  done
  for file in "${files[@]}"; do
    lineno=0
    while IFS= read -r line; do
      lineno=$((lineno + 1))
      [[ "$line" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^/\"]+/[^\"]*)\" ]] || continue
      path=${BASH_REMATCH[1]}
      counted=${impl[$path]:-$path}
      owner "$counted"
      ok=0
      for a in "${allowed[@]}"; do
        # a, or a subfolder of a that has no line of its own
        if [[ "$counted" == "$a"/* ]] && { [ -z "$held" ] || [ "$a" = "$held" ] ||
                                          [[ "$a" == "$held"/* ]]; }; then
          ok=1
          break
        fi
      done
      if [ $ok -eq 0 ]; then
        if [ "$counted" != "$path" ]; then
          echo "${file#"$root"/}:$lineno: includes from ${counted%/*}/ through $path, which $folder/ may not include"
        else
          echo "${file#"$root"/}:$lineno: includes from ${path%/*}/, which $folder/ may not include"
        fi
        status=1
      fi
    done < "$file"
  done
done < "$rules"

if [ $status -ne 0 ]; then
  echo "Include directions are written in $rules"
fi
exit $status
