#!/usr/bin/env bash
# The layers hold: every quoted include of a source file names its own folder or a
# folder its layer may use (the arrows of ARCHITECTURE.md). Prints each include that
# points elsewhere, and each source folder the table does not know, and fails.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder: the folders its includes may name besides its own; "*" for any.
declare -A allowed=(
  [foundation]=""
  [chat]="foundation"
  [accounts]="foundation"
  [push]="chat foundation"
  [agent]="accounts chat foundation"
  [frontend]="foundation"
  [pages]="commands frontend push accounts chat foundation"
  [commands]="pages frontend push accounts chat foundation"
  [cluster]="agent accounts chat foundation"
  [host]="cluster pages commands frontend push agent accounts chat foundation"
  [tests]="*"
  [bench]="*"
  [fuzz]="*"
)

bad=0
while IFS= read -r file; do
  folder=${file%%/*}
  if [ "$folder" = "$file" ] || [ -z "${allowed[$folder]+set}" ]; then
    echo "$file: folder '$folder' is in no layer: add it to scripts/check-layers.sh and ARCHITECTURE.md" >&2
    bad=1
    continue
  fi
  [ "${allowed[$folder]}" = "*" ] && continue
  while IFS=: read -r line include; do
    target=${include%%/*}
    if [ "$target" = "$include" ]; then
      echo "$file:$line: #include \"$include\" names no folder" >&2
      bad=1
    elif [ "$target" != "$folder" ] && [[ " ${allowed[$folder]} " != *" $target "* ]]; then
      echo "$file:$line: #include \"$include\": $folder/ may not use $target/" >&2
      bad=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
             sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
done < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h')
exit $bad
