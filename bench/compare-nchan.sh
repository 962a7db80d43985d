#!/usr/bin/env bash
# Fan-out side by side with nginx + nchan: the release server (bench/serve.sh) and the
# shared comparison kit against it and nchan in the same run.
#   bench/compare-nchan.sh [ROWS]      ROWS as the kit takes them ("N:R ...")
# The kit lives in ../shared/perf beside the repository (ZENTAK_PERF overrides).
# Loopback only; every row is bounded by the kit (300 s at most).
set -euo pipefail
source "$(dirname "$0")/serve.sh"
bash "$perf/compare.sh" "$port" "$pid" loadroom "$@"
