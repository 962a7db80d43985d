#!/usr/bin/env bash
# Builds the benchmarks, stages a run directory, starts the server on a free loopback
# port and drives it with zentak_chat_load. Arguments go to the load generator.
#   bench/run-chat-load.sh [listeners] [speakers] [lines] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/serve.sh
# The speakers post faster than any chatter: the line limits are off.
bench_serve '[general]\nsessions_per_address = 0\n[limits]\nlines_per_minute = 0\naddress_lines_per_minute = 0\n[rooms]\n1 = loadroom'
build-bench/bench/zentak_chat_load "$port" loadroom "$@"
