# Sourced by the bench/run-*.sh scripts: builds the release benchmarks, stages a run
# directory, starts the server there on a free loopback port with extra settings, and
# stops it and removes the directory when the script exits.
#   bench_serve EXTRA_INI   sets dir and port
bench_serve() {
  cmake -S . -B build-bench -G Ninja -DZENTAK_TESTS=OFF -DZENTAK_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build-bench >/dev/null
  dir=$(mktemp -d /tmp/zentak-bench-XXXXXX)
  bash scripts/stage-site.sh "$dir" >/dev/null
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  printf '\n%b\n[network]\nhttp_port = %s\n' "$1" "$port" >> "$dir/zentakchatn2.ini"
  (cd "$dir" && exec "$OLDPWD/build-bench/zentakchatky" -debug >"$dir/console.txt" 2>&1) &
  bench_pid=$!
  trap 'kill -INT $bench_pid 2>/dev/null; wait $bench_pid 2>/dev/null; rm -rf "$dir"' EXIT
  for _ in $(seq 100); do (echo > /dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.05; done
}
