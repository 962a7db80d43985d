#!/usr/bin/env bash
# Installs what the build needs (scripts/deps.sh: as root, or through sudo), builds the
# server, stages the sample site into <build>/run when it is not there yet, and runs it
# in the console (Ctrl+C stops it). Works as root, as a user with sudo, and started
# through sudo (see scripts/caller.sh).
#
# Usage: scripts/run.sh [--fresh] [PORT]
#   PORT     the port to serve on (also PORT=...); it is written into the staged
#            zentakchatn2.ini. Without one the staged settings' http_port holds.
#   --fresh  stages the sample site and settings again, over your edits (accounts,
#            memos and logs are kept).
# ZENTAK_BUILD_DIR names another build folder to use.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZENTAK_BUILD_DIR:-build}
fresh=""
port=${PORT:-}
for arg in "$@"; do
  case "$arg" in
    --fresh) fresh=1 ;;
    -h | --help)
      sed -n '2,12s/^# \{0,1\}//p' "$0"
      exit 0
      ;;
    *) port=$arg ;;
  esac
done
if [[ -n $port ]] && ! [[ $port =~ ^[0-9]{1,5}$ && $port -ge 1 && $port -le 65535 ]]; then
  echo "run.sh: $port: not a port number (1-65535)" >&2
  exit 2
fi
if [ -z "${ZENTAK_AS_CALLER:-}" ]; then
  bash scripts/deps.sh $(cat scripts/build-deps.txt)
  source scripts/caller.sh
  as_caller scripts/run.sh "$@"
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DZENTAK_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target zentakchatky
ini="$build/run/zentakchatn2.ini"
if [[ -n $fresh || ! -f $ini ]]; then
  bash scripts/stage-site.sh "$build/run"
else
  echo "run.sh: keeping the staged $ini and site (--fresh stages them again)" >&2
fi
if [[ -n $port ]]; then
  # Only the [network] http_port line changes; the rest of the file stays as edited.
  LC_ALL=C awk -v port="$port" '
    /^[ \t]*\[/ { section = tolower($0); sub(/\].*/, "]", section); gsub(/[ \t]/, "", section) }
    section == "[network]" && tolower($0) ~ /^[ \t]*http[_-]port[ \t]*=/ { print "http_port = " port; done = 1; next }
    { print }
    END { if (!done) print "[network]\nhttp_port = " port }
  ' "$ini" >"$ini.tmp"
  mv -f -- "$ini.tmp" "$ini"
fi
served=$(LC_ALL=C awk '
  /^[ \t]*\[/ { section = tolower($0); sub(/\].*/, "]", section); gsub(/[ \t]/, "", section) }
  section == "[network]" && tolower($0) ~ /^[ \t]*http[_-]port[ \t]*=/ { sub(/^[^=]*=[ \t]*/, ""); sub(/[ \t;#].*/, ""); p = $0 }
  END { print (p == "" ? 8080 : p) }
' "$ini")
cd "$build/run"
echo "run.sh: serving $PWD on http://127.0.0.1:$served/ (every address unless" \
  "[network] bind_address says otherwise); open that address in a browser, Ctrl+C stops" \
  "the server" >&2
exec ../zentakchatky -debug
