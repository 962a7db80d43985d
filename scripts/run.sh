#!/usr/bin/env bash
# Builds the server, stages the sample site into <build>/run and runs it in the console
# on port 8080 (Ctrl+C stops it). ZENTAK_BUILD_DIR names another build folder to use.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZENTAK_BUILD_DIR:-build}
bash scripts/deps.sh $(cat scripts/build-deps.txt)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DZENTAK_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target zentakchatky
bash scripts/stage-site.sh "$build/run"
cd "$build/run"
exec ../zentakchatky -debug
