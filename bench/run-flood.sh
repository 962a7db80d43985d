#!/usr/bin/env bash
# Builds the benchmarks, stages a run directory, starts the server on a free loopback
# port and floods it with zentak_flood: listeners in one room, one guest posting lines
# as fast as it can, an honest probe user from 127.0.0.2. Arguments go to the generator.
#   bench/run-flood.sh [listeners=2000] [flood_seconds=30] [quiet_seconds=20]
#                      [interval_ms=2000] [flood_threads=2]
# ZENTAK_SETTINGS adds settings, e.g. the limits off:
#   ZENTAK_SETTINGS='[limits]\nlines_per_minute = 0\naddress_lines_per_minute = 0' bench/run-flood.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/serve.sh
# Every listener and the flooder log on from 127.0.0.1: no cap of guests per address.
# The line limits keep their defaults: the listeners send no lines, so the address's
# bucket sees the flooder's lines alone.
bench_serve "[general]\nsessions_per_address = 0\n[rooms]\n1 = loadroom\n${ZENTAK_SETTINGS:-}"
build-bench/bench/zentak_flood "$port" loadroom "$bench_pid" "$@"
