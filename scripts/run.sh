#!/usr/bin/env bash
# Installs what the build needs (scripts/deps.sh: as root, or through sudo), builds the
# server, stages the sample site into <build>/run and runs it in the console on port
# 8080 (Ctrl+C stops it). ZENTAK_BUILD_DIR names another build folder to use. Works as
# root, as a user with sudo, and started through sudo (see scripts/caller.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZENTAK_BUILD_DIR:-build}
if [ -z "${ZENTAK_AS_CALLER:-}" ]; then
  bash scripts/deps.sh $(cat scripts/build-deps.txt)
  source scripts/caller.sh
  as_caller scripts/run.sh "$@"
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DZENTAK_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target zentakchatky
bash scripts/stage-site.sh "$build/run"
cd "$build/run"
echo "run.sh: serving the sample site from $PWD on http://127.0.0.1:8080/ (every address," \
  "port 8080); open that address in a browser, Ctrl+C stops the server" >&2
exec ../zentakchatky -debug
