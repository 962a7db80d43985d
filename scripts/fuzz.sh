#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer), replays every kept regression input, then runs each
# target from its checked-in seed corpus for a fixed time.
#
#   scripts/fuzz.sh [TARGET...]     (default: every fuzz/*Fuzz.cpp)
#   FUZZ_SECONDS=20                 time per target and build; the two builds run side by side
#
# New inputs go to build-fuzz/corpus/, crashes to build-fuzz/artifacts/. Keep the input of
# every crash, once fixed, as fuzz/regressions/<target>/<what it found>.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh clang-14 libclang-rt-14-dev
seconds=${FUZZ_SECONDS:-20}
jobs=$(nproc)
out=build-fuzz

bash scripts/clang-sources.sh "$out/src"
for variant in plain asan; do
  flags=(-DZENTAK_FUZZ=ON -DZENTAK_TESTS=OFF)
  [ "$variant" = asan ] && flags+=(-DZENTAK_ASAN=ON)
  cmake -S "$out/src" -B "$out/$variant" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++-14 "${flags[@]}" >/dev/null
  cmake --build "$out/$variant" -j "$jobs"
done

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in fuzz/*Fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Replays the kept inputs (each must run clean), then fuzzes for the budget.
run() {  # variant target
  local variant=$1 target=$2
  local bin="$out/$variant/fuzz/$target" log="$out/logs/$variant-$target.log"
  local corpus="$out/corpus/$variant/$target" artifacts="$out/artifacts/$variant/$target-"
  local dict=() regressions=()
  mkdir -p "$corpus" "$(dirname "$artifacts")" "$out/logs"
  [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
  [ -d "fuzz/regressions/$target" ] && regressions=(fuzz/regressions/"$target"/*)
  if [ ${#regressions[@]} -gt 0 ] && ! "$bin" "${regressions[@]}" >"$log" 2>&1; then
    echo "$variant $target: a kept regression input fails again (see $log)"
    return 1
  fi
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -artifact_prefix="$artifacts" "${dict[@]}" "$corpus" "fuzz/corpus/$target" >>"$log" 2>&1; then
    echo "$variant $target: FAILED (see $log; input in $(dirname "$artifacts"))"
    grep -a -m 12 -E '^[a-z ]+: |ERROR|SUMMARY' "$log" || true
    return 1
  fi
  echo "$variant $target: $(grep -a -o 'Done [0-9]* runs in [0-9]* second(s)' "$log" | tail -1)," \
    "${#regressions[@]} kept inputs"
}

failed=0
for target in "${targets[@]}"; do
  run plain "$target" &
  plain=$!
  run asan "$target" || failed=1
  wait "$plain" || failed=1
done
[ $failed -eq 0 ] || { echo "fuzzing found faults" >&2; exit 1; }
echo "fuzz targets ran clean"
