#!/usr/bin/env bash
# clang's thread-safety analysis over every source file: the lock annotations of
# foundation/ThreadAnnotations.h (a field GUARDED_BY its lock, a function that REQUIRES
# one, the named locks and their guards as capabilities) must hold. Each file is parsed
# (-fsyntax-only) from a GB2312 copy of the tree, since clang has no -fexec-charset.
# Usage: scripts/check-thread-safety.sh [COPY_DIR]   (default build-clang-sources)
set -euo pipefail
cd "$(dirname "$0")/.."
copy=${1:-build-clang-sources}
bash scripts/clang-sources.sh "$copy"
copy=$(cd "$copy" && pwd)
clang=$(command -v clang++-14 || command -v clang++)
read -r -a pg <<<"$(pkg-config --cflags-only-I libpq 2>/dev/null || echo -I/usr/include/postgresql)"
flags=(-std=c++20 -fsyntax-only -Wno-everything -Wthread-safety -Werror=thread-safety
       -Wno-invalid-source-encoding -I"$copy" -I"$copy/tests" "${pg[@]}" -DGTEST_HAS_PTHREAD=1
       -DZENTAK_VERSION='"0"' -DZENTAK_BINARY='"zentakchatky"' -DZENTAK_SOURCE_DIR='"."')
export clang copy
export FLAGS="${flags[*]}"
if ! git ls-files --cached --others --exclude-standard -- '*.cpp' |
  xargs -P "$(nproc)" -I{} bash -c 'read -r -a f <<<"$FLAGS"; "$clang" "${f[@]}" "$copy/{}"'; then
  echo "thread-safety analysis: the files above break their lock annotations" >&2
  exit 1
fi
echo "thread-safety analysis: clean"
