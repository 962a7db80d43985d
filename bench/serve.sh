<<<<<<< HEAD
# Sourced by the bench scripts: builds the release server (unless ZENTAK_BIN names one),
# stages a run directory with the system room "loadroom", starts the server on a free
# loopback port and stops it on exit. Sets: root perf bin dir port pid.
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
perf=${ZENTAK_PERF:-$root/../shared/perf}
bin=${ZENTAK_BIN:-}
if [[ -z $bin ]]; then
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENTAK_TESTS=OFF -DZENTAK_BENCH=ON >/dev/null
  cmake --build build-release -j 8 >/dev/null
  bin=$root/build-release/zentakchatky
fi
dir=$(mktemp -d /tmp/zentak-bench-XXXXXX)
bash scripts/stage-site.sh "$dir" >/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '\n[rooms]\n1 = loadroom\n[network]\nhttp_port = %s\n%b' "$port" "${ZENTAK_SETTINGS:-}" >> "$dir/zentakchatn2.ini"
ulimit -n 20000
(cd "$dir" && exec "$bin" -debug >"$dir/console.txt" 2>&1) &
pid=$!
trap 'kill -INT $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 100); do (echo > /dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.05; done
=======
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
>>>>>>> main
