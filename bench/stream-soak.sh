#!/usr/bin/env bash
# Stream soak: descriptors after rounds of streams that open and close, the server's
# CPU while 10 000 streams sit idle, and its memory with 19 000 streams and a line every
# 100 ms. Uses the shared fan-out harness (../shared/perf, ZENTAK_PERF overrides).
#   bench/stream-soak.sh [ROUNDS] [STREAMS]     defaults: 10 rounds of 10000 streams
# The release server comes from bench/serve.sh. Loopback only; every client run is
# bounded by timeout and by the harness's own limits.
set -euo pipefail
rounds=${1:-10} streams=${2:-10000} most=19000
cd "$(dirname "$0")/.."
perf=${ZENTAK_PERF:-$PWD/../shared/perf}
ulimit -n 20000
source bench/serve.sh
bench_serve "[general]\nsessions_per_address = 0\n[limits]\nlines_per_minute = 0\naddress_lines_per_minute = 0\n[rooms]\n1 = loadroom\n${ZENTAK_SETTINGS:-}"
pid=$bench_pid
g++ -O2 -std=c++17 -pthread -o "$dir/fanbench" "$perf/fanbench.cpp"
python3 "$perf/logon-guests.py" "$port" loadroom "$most" > "$dir/keys.txt"
sub="/messages?session={key}&RoomName=loadroom"
bench() {  # fanbench options...
  timeout 300 "$dir/fanbench" -p "$port" -t 8 -z 150 -K "$dir/keys.txt" -s "$sub" -P /mainform \
    -T application/x-www-form-urlencoded \
    -b "session={key}&RoomName=loadroom&towho=%B4%F3%BC%D2&message={stamp}{pad}" -C "$pid" "$@"
}
fds() { ls "/proc/$pid/fd" | wc -l; }
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
tck=$(getconf CLK_TCK)

base=$(fds)
echo "descriptors before the rounds: $base"
worst=0
for round in $(seq "$rounds"); do
  out=$(bench -n "$streams" -m 1 -r 1 -S 0 -w 2 -W 60 || true)
  ready=$(sed -n 's/^connect: *\([0-9]*\)\/[0-9]* subscribers ready in \([0-9.]*\) s.*/\1 in \2 s/p' <<<"$out")
  sleep 1
  left=$(( $(fds) - base ))
  (( left > worst )) && worst=$left
  echo "round $round: $ready ready; descriptors left a second after: $left"
done
echo "most descriptors left after a round: $worst"

bench -n "$streams" -m 1 -r 1 -S 45000 -w 2 -W 60 >"$dir/idle.txt" 2>&1 &
bpid=$!
for _ in $(seq 600); do (( $(fds) - base >= streams )) && break; sleep 0.1; done
sleep 2
c0=$(cpu)
sleep 30
c1=$(cpu)
echo "idle: $(( $(fds) - base )) streams open; server CPU over 30 s: $(python3 -c "print(round(($c1-$c0)/$tck/30*100,2))") % of one core"
wait $bpid || true

bench -n "$most" -m 100 -r 10 -S 1000 -w 5 -W 120 >"$dir/rss.txt" 2>&1 &
bpid=$!
peak=0
while kill -0 $bpid 2>/dev/null; do
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  (( rss > peak )) && peak=$rss
  sleep 0.5
done
wait $bpid || true
echo "$most streams, a line every 100 ms: $(grep -o 'delivered=[0-9]* expected=[0-9]*' "$dir/rss.txt" || echo 'no result') peak RSS $(( peak / 1024 )) MB"
