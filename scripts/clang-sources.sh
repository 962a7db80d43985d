#!/usr/bin/env bash
# Writes a copy of the source tree into DIR for clang builds: every C++ source and header
# converted from UTF-8 to GB2312, the CMake files as they are. clang has no
# -fexec-charset, but it keeps the bytes of a literal that is not UTF-8 (build with
# -Wno-invalid-source-encoding), so "大家" is B4 F3 BC D2 in its objects too.
# A file whose copy is already up to date keeps its time stamp, so rebuilds stay
# incremental; copies of files that have left the tree are removed.
# Usage: scripts/clang-sources.sh DIR   (DIR belongs to the script; then: cmake -S DIR -DCMAKE_CXX_COMPILER=clang++-14 ...)
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
tmp=$(mktemp)
list=$(mktemp)
trap 'rm -f "$tmp" "$list"' EXIT
cd "$root"
git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' 'CMakeLists.txt' '*/CMakeLists.txt' |
  while IFS= read -r f; do [ -e "$f" ] && echo "$f"; done | sort >"$list"
while IFS= read -r f; do
  case "$f" in
    *.cpp | *.h) iconv -f UTF-8 -t GB2312 "$f" >"$tmp" ;;
    *) cp "$f" "$tmp" ;;
  esac
  mkdir -p "$out/$(dirname "$f")"
  cmp -s "$tmp" "$out/$f" || cp "$tmp" "$out/$f"
done <"$list"
(cd "$out" && find . -type f \( -name '*.cpp' -o -name '*.h' -o -name CMakeLists.txt \) | sed 's|^\./||' | sort) |
  comm -23 - "$list" | while IFS= read -r stale; do rm -f "$out/$stale"; done
