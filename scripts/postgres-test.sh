#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests, listening only on 127.0.0.1.
#
#   scripts/postgres-test.sh start DIR [OWNER_PID]
#       First start: makes a cluster in DIR/data (initdb), picks a free port, creates
#       the login role "zentak" (random password) and its database "zentak", loads
#       deploy/schema.sql as that role, writes DIR/env and prints the port.
#       A later start of the same DIR starts the cluster again on the same port.
#       With OWNER_PID, a watcher destroys the cluster once that process has ended,
#       so a test run that dies leaves nothing running.
#   scripts/postgres-test.sh stop DIR      stops the server; the data stays
#   scripts/postgres-test.sh destroy DIR   stops the server and removes DIR
#   scripts/postgres-test.sh bindir        prints the directory of the server
#                                          programs; fails when none is installed
#
# DIR/env holds shell assignments: ZENTAK_PG_HOST, ZENTAK_PG_PORT, ZENTAK_PG_USER,
# ZENTAK_PG_PASSWORD. Run as root, the cluster belongs to the user postgres (initdb
# will not run as root); DIR is created and given to that user, so its parent must be
# reachable by it (/tmp is). Every step is bounded in time.
set -euo pipefail

self="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)/$(basename "${BASH_SOURCE[0]}")"
schema="$(dirname "$self")/../deploy/schema.sql"

die() {
  echo "postgres-test: $*" >&2
  exit 1
}

find_bindir() {
  local d
  while IFS= read -r d; do
    if [[ -x $d/initdb && -x $d/pg_ctl && -x $d/postgres && -x $d/psql ]]; then
      echo "$d"
      return 0
    fi
  done < <(printf '%s\n' /usr/lib/postgresql/*/bin | sort -V -r)
  if command -v pg_config >/dev/null 2>&1; then
    d="$(pg_config --bindir)"
    if [[ -x $d/initdb && -x $d/pg_ctl ]]; then
      echo "$d"
      return 0
    fi
  fi
  if d="$(command -v initdb 2>/dev/null)"; then
    d="$(dirname "$(readlink -f "$d")")"
    if [[ -x $d/pg_ctl && -x $d/postgres ]]; then
      echo "$d"
      return 0
    fi
  fi
  return 1
}

# Runs a command as the owner of the cluster: postgres when we are root.
as_owner() {
  if [[ $(id -u) == 0 ]]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

# True when something listens on TCP port $1 (IPv4 or IPv6).
port_in_use() {
  local hex
  hex="$(printf '%04X' "$1")"
  awk -v p="$hex" '$4 == "0A" { n = split($2, a, ":"); if (toupper(a[n]) == p) found = 1 }
                   END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

running() {
  [[ -f $1/data/postmaster.pid ]] && as_owner "$bindir/pg_ctl" -D "$1/data" status >/dev/null 2>&1
}

start_server() {  # dir
  as_owner timeout 60 "$bindir/pg_ctl" -D "$1/data" -l "$1/postgres.log" -w -t 30 start >/dev/null
}

stop_server() {  # dir
  if running "$1"; then
    as_owner timeout 60 "$bindir/pg_ctl" -D "$1/data" -m fast -w -t 30 stop >/dev/null ||
      as_owner timeout 30 "$bindir/pg_ctl" -D "$1/data" -m immediate -w -t 20 stop >/dev/null
  fi
}

create_cluster() {  # dir owner-pid
  local dir=$1 owner=$2 port="" password _
  mkdir -p "$dir"
  [[ -z $(ls -A "$dir") ]] || die "$dir is not empty"
  if [[ $(id -u) == 0 ]]; then
    id postgres >/dev/null 2>&1 || die "run as root, this needs the user postgres"
    chown postgres: "$dir"
  fi
  chmod 700 "$dir"
  if [[ -n $owner ]]; then
    # Destroys the cluster once the owner has gone, however it ended.
    # shellcheck disable=SC2016 # expanded by the watcher's shell
    setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done; exec "$0" destroy "$2"' \
      "$self" "$owner" "$dir" </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/watcher.pid"
  fi
  as_owner mkdir -m 700 "$dir/data" "$dir/sock"
  as_owner timeout 120 "$bindir/initdb" -D "$dir/data" -U postgres -E UTF8 --locale=C \
    --auth-local=trust --auth-host=scram-sha-256 --no-sync >"$dir/initdb.log" 2>&1 ||
    die "initdb failed (see $dir/initdb.log)"
  # Unix sockets only in DIR/sock (mode 700: the owner alone); TCP only on loopback.
  as_owner tee -a "$dir/data/postgresql.conf" >/dev/null <<EOF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$dir/sock'
unix_socket_permissions = 0700
max_connections = 20
shared_buffers = 16MB
fsync = off
synchronous_commit = off
full_page_writes = off
EOF
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    # Below the kernel's ephemeral range, so no client socket takes it meanwhile, and
    # below the ports test processes claim for their servers (tests/support/PortClaim).
    port=$((15000 + (RANDOM % 5000)))
    port_in_use "$port" && continue
    as_owner tee -a "$dir/data/postgresql.conf" >/dev/null <<<"port = $port"
    start_server "$dir" && break
    port=""
  done
  [[ -n $port ]] || die "the server did not start (see $dir/postgres.log)"
  password="$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  as_owner timeout 60 "$bindir/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir/sock" -p "$port" \
    -U postgres -d postgres >/dev/null <<EOF || die "creating the role and database failed"
CREATE ROLE zentak LOGIN PASSWORD '$password';
CREATE DATABASE zentak OWNER zentak ENCODING 'UTF8' TEMPLATE template0;
EOF
  # The schema goes in as the login the server uses, as an operator would load it.
  PGPASSWORD="$password" PGCONNECT_TIMEOUT=5 timeout 60 "$bindir/psql" -X -q \
    -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U zentak -d zentak -f - <"$schema" \
    >/dev/null || die "loading $schema failed"
  cat >"$dir/env" <<EOF
ZENTAK_PG_HOST=127.0.0.1
ZENTAK_PG_PORT=$port
ZENTAK_PG_USER=zentak
ZENTAK_PG_PASSWORD=$password
EOF
  echo "$port"
}

command=${1:-}
dir=${2:-}
case "$command" in
  bindir)
    find_bindir || die "no PostgreSQL server programs found"
    exit 0
    ;;
  start | stop | destroy)
    [[ -n $dir ]] || die "usage: $0 start|stop|destroy DIR"
    ;;
  *)
    echo "usage: $0 start DIR [OWNER_PID] | stop DIR | destroy DIR | bindir" >&2
    exit 2
    ;;
esac
[[ $dir == /* ]] || dir="$PWD/$dir"
bindir="$(find_bindir)" || die "no PostgreSQL server programs found"

case "$command" in
  start)
    if [[ -f $dir/data/PG_VERSION ]]; then
      [[ -f $dir/env ]] || die "$dir holds a cluster this script did not finish making"
      running "$dir" || start_server "$dir" || die "the server did not start (see $dir/postgres.log)"
      sed -n 's/^ZENTAK_PG_PORT=//p' "$dir/env"
    else
      [[ -f $schema ]] || die "$schema is missing"
      create_cluster "$dir" "${3:-}"
    fi
    ;;
  stop)
    [[ -d $dir/data ]] && stop_server "$dir"
    ;;
  destroy)
    if [[ -d $dir/data ]]; then
      stop_server "$dir" || true
    fi
    if [[ -f $dir/watcher.pid ]]; then
      watcher="$(cat "$dir/watcher.pid")"
      # Not when the watcher itself runs this destroy.
      if [[ $watcher != "$PPID" && $watcher != "$$" ]]; then kill "$watcher" 2>/dev/null || true; fi
    fi
    [[ -e $dir ]] && rm -rf -- "$dir"
    ;;
esac
exit 0
