#!/usr/bin/env bash
# Installs what the tests need, builds the server and its tests (plain, then with
# AddressSanitizer+UBSan, then with ThreadSanitizer), and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh $(cat scripts/build-deps.txt) libgtest-dev googletest libbenchmark-dev postgresql
bash scripts/check-charset.sh
jobs=$(nproc)
# The account tests start throwaway PostgreSQL clusters of their own; with this set a
# missing PostgreSQL fails them instead of skipping them.
export ZENTAK_REQUIRE_PG=1

run_suite() {  # build-dir, extra cmake flags...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

run_suite build
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DZENTAK_ASAN=ON -DCMAKE_BUILD_TYPE=Debug
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_suite build-tsan -DZENTAK_TSAN=ON -DCMAKE_BUILD_TYPE=Debug

# The chat client in headless Chromium, against the plain build.
command -v node >/dev/null && command -v npm >/dev/null || bash scripts/deps.sh nodejs npm
bash scripts/deps.sh chromium fonts-wqy-zenhei
npm ci --no-audit --no-fund --loglevel=error
ZENTAK_BINARY="$PWD/build/zentakchatky" node --test --test-concurrency=1 tests/browser/
echo "all test suites passed"
