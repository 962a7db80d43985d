#!/usr/bin/env bash
# Fan-out side by side with nginx + nchan: the release server (bench/serve.sh, with the
# system room "loadroom") and the shared comparison kit against it and nchan in the
# same run.
#   bench/compare-nchan.sh [ROWS]      ROWS as the kit takes them ("N:R ...")
# The kit lives in ../shared/perf beside the repository (ZENTAK_PERF overrides);
# ZENTAK_SETTINGS adds settings lines (e.g. '[network]\nstream_threads = 4').
# Loopback only; every row is bounded by the kit (300 s at most).
set -euo pipefail
cd "$(dirname "$0")/.."
perf=${ZENTAK_PERF:-$PWD/../shared/perf}
ulimit -n 20000
source bench/serve.sh
bench_serve "[general]\nsessions_per_address = 0\n[limits]\nlines_per_minute = 0\naddress_lines_per_minute = 0\n[rooms]\n1 = loadroom\n${ZENTAK_SETTINGS:-}"
bash "$perf/compare.sh" "$port" "$bench_pid" loadroom "$@"
