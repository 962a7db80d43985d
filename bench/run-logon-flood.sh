#!/usr/bin/env bash
# Builds the benchmarks, stages a run directory with one member account, starts the
# server on a free loopback port and floods it with member logons (zentak_logon_flood)
# while timing guest logons and pages. Arguments go to the load generator.
#   bench/run-logon-flood.sh [rate=500] [seconds=20] [senders=100]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/serve.sh
# One name logs on many times at once here: no session ends another.
bench_serve '[general]\nsingle_session = 0'
# The member account, made through the registration page.
body='username=flooder&passwd1=flood-pw&passwd2=flood-pw'
printf 'POST /register HTTP/1.0\r\nContent-Length: %d\r\n\r\n%s' "${#body}" "$body" |
  timeout 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port; cat >&3; cat <&3" >/dev/null
build-bench/bench/zentak_logon_flood "$port" flooder flood-pw "$@"
