#!/usr/bin/env bash
# Fails when a file includes a header of a folder that its folder may not
# include (the directions are in scripts/includeLayers.txt).
#   checkIncludes.sh [ROOT [RULES]]   defaults: the tree of this script
#
# A header of public/ counts as the folder of the source that implements it:
# the one source of the same name in a folder that the rules name. Including
# it is including that folder, and its own includes are checked by that
# folder's lines. A public/ header that no source implements is public/'s.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=${1:-$(dirname "$here")}
rules=${2:-$here/includeLayers.txt}

status=0

# The folders the rules name, and the implementing source of each public/ header.
ruleFolders=()
while read -r folder _; do
  case "$folder" in ''|'#'*|public) continue ;; esac
  [ -d "$root/$folder" ] && ruleFolders+=("$folder")
done < "$rules"
declare -A impl=()
if [ -d "$root/public" ]; then
  while IFS= read -r -d '' header; do
    rel=${header#"$root"/}
    name=$(basename "$rel" .h)
    mapfile -t found < <(for f in "${ruleFolders[@]}"; do
                           find "$root/$f" -type f -name "$name.cpp"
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
    files+=("$file")
  done < <(find "$root/$folder" -type f \( "${find_args[@]}" \) -print0 | sort -z)
  # The public/ headers implemented in this folder by a source its patterns name.
  for header in "${!impl[@]}"; do
    source=${impl[$header]}
    [[ "$source" == "$folder"/* ]] || continue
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
      ok=0
      for a in "${allowed[@]}"; do
        if [[ "$a" == *! ]]; then
          # the folder's own files, none of its subfolders
          own=${counted#"${a%!}"/}
          [[ "$counted" == "${a%!}"/* && "$own" != */* ]] && ok=1 && break
        else
          [[ "$counted" == "$a"/* ]] && ok=1 && break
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
