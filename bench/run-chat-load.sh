#!/usr/bin/env bash
# Builds the benchmarks, stages a run directory, starts the server on a free loopback
# port and drives it with zentak_chat_load. Arguments go to the load generator.
#   bench/run-chat-load.sh [listeners] [speakers] [lines] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DZENTAK_TESTS=OFF -DZENTAK_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench >/dev/null
dir=$(mktemp -d /tmp/zentak-load-XXXXXX)
bash scripts/stage-site.sh "$dir" >/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '\n[rooms]\n1 = loadroom\n[network]\nhttp_port = %s\n' "$port" >> "$dir/zentakchatn2.ini"
(cd "$dir" && exec "$OLDPWD/build-bench/zentakchatky" -debug >"$dir/console.txt" 2>&1) &
pid=$!
trap 'kill -INT $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 100); do (echo > /dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.05; done
build-bench/bench/zentak_chat_load "$port" loadroom "$@"
