#!/usr/bin/env bash
# Builds the server, stages the sample site into build/run and runs it in the console
# on port 8080 (Ctrl+C stops it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh $(cat scripts/build-deps.txt)
cmake -S . -B build -G Ninja -DZENTAK_TESTS=OFF >/dev/null
cmake --build build
bash scripts/stage-site.sh build/run
cd build/run
exec ../zentakchatky -debug
