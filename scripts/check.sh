#!/usr/bin/env bash
# The quick lane, for before every commit (a few minutes): the format of the change, the
# source charset, the layers, the thread-safety analysis, and the plain build with
# -Werror and its tests. Installs nothing: run scripts/test.sh once on a new machine.
# The full test command (scripts/test.sh, what CI runs) adds the sanitizer builds, the
# fuzzers, the package and the browser tests.
# Usage: scripts/check.sh [BASE]   (the change is BASE..working tree; default: main)
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-main}
# The format of the changed lines only (committed since BASE, staged or not): older
# lines keep their layout until they change.
fmt=$(git clang-format --quiet --diff --extensions cpp,h "$(git merge-base "$base" HEAD)" || true)
if [ -n "$fmt" ] && [ "$fmt" != "no modified files to format" ]; then
  echo "$fmt"
  echo "format: the changed lines above differ from clang-format (git clang-format fixes them)" >&2
  exit 1
fi
echo "format: changed lines clean"
bash scripts/check-charset.sh
bash scripts/check-layers.sh
bash scripts/check-thread-safety.sh build-clang-sources
jobs=$(nproc)
cmake -S . -B build-check -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZENTAK_WERROR=ON >/dev/null
cmake --build build-check -j "$jobs"
(cd build-check && ctest --output-on-failure -j $((jobs * 2)) --timeout 300 ${ZENTAK_CHECK_TESTS:+-R "$ZENTAK_CHECK_TESTS"})
echo "quick lane passed"
