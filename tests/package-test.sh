#!/usr/bin/env bash
# The Debian package, as built by scripts/package.sh: lintian finds no error, the
# package holds its files where they belong, and the unpacked server starts with the
# packaged settings (their /usr/share/zentakchat and /var/lib/zentakchat moved into a
# temporary folder) and serves the logon page and a guest logon.
#
# Usage: tests/package-test.sh DEB        Every step is bounded in time.
set -euo pipefail
deb=${1:?usage: $0 DEB}
[[ -f $deb ]] || { echo "package-test: $deb is missing" >&2; exit 1; }

tmp="$(mktemp -d /tmp/zentak-package-XXXXXX)"
server=""
cleanup() {
  if [[ -n $server ]] && kill -0 "$server" 2>/dev/null; then
    kill -INT "$server" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$server" 2>/dev/null || true
  fi
  rm -rf -- "$tmp"
}
trap cleanup EXIT
fail() {
  echo "package-test: $*" >&2
  exit 1
}

# lintian: no error (warnings are printed; the package carries overrides for GB2312).
if ! timeout 300 lintian --fail-on error "$deb" >"$tmp/lintian.txt" 2>&1; then
  cat "$tmp/lintian.txt" >&2
  fail "lintian reports errors"
fi

root="$tmp/root"
timeout 60 dpkg-deb -x "$deb" "$root"
timeout 60 dpkg-deb -e "$deb" "$tmp/control"
field() { sed -n "s/^$1: //p" "$tmp/control/control"; }
[[ $(field Package) == zentakchat ]] || fail "package name: $(field Package)"
[[ $(field Depends) == *adduser* && $(field Depends) == *libpq5* ]] || fail "Depends: $(field Depends)"
grep -qx /etc/zentakchat/zentakchatn2.ini "$tmp/control/conffiles" || fail "the settings are no conffile"
grep -q 'adduser --quiet --system' "$tmp/control/postinst" || fail "postinst makes no system user"

for file in usr/sbin/zentakchatky etc/zentakchat/zentakchatn2.ini \
  usr/share/zentakchat/site/logon.html usr/share/zentakchat/site/unavailable.html \
  usr/share/zentakchat/site/paused.html usr/share/zentakchat/site/toomany.html \
  usr/share/zentakchat/site/roomlimit.html \
  usr/share/zentakchat/managerlist.txt usr/share/zentakchat/room4homepage.txt \
  usr/share/zentakchat/schema.sql lib/systemd/system/ZentakChatKyService2.0.service \
  usr/share/man/man8/zentakchatky.8.gz usr/share/doc/zentakchat/copyright; do
  [[ -f $root/$file ]] || fail "$file is missing"
done
[[ -x $root/usr/sbin/zentakchatky ]] || fail "the server is not executable"
[[ $(readlink "$root/usr/share/zentakchat/site/log") == /var/lib/zentakchat/log ]] ||
  fail "site/log does not lead to /var/lib/zentakchat/log"
unit="$root/lib/systemd/system/ZentakChatKyService2.0.service"
for line in Type=notify ExecStart=/usr/sbin/zentakchatky User=zentakchat \
  WorkingDirectory=/var/lib/zentakchat WantedBy=multi-user.target; do
  grep -qx "$line" "$unit" || fail "the unit lacks $line"
done
# The man page is the README's command-line section.
zcat "$root/usr/share/man/man8/zentakchatky.8.gz" >"$tmp/man.8"
for text in '^\.TH ZENTAKCHATKY 8' 'to check the settings and exit' '^\\fB\\-install\\fR runs'; do
  grep -q -- "$text" "$tmp/man.8" || fail "the man page lacks $text"
done
# The site is GB2312: its title is 示例聊天室 in those bytes.
title_gb="$(printf '示例聊天室' | iconv -f UTF-8 -t GB2312)"
grep -qF -- "$title_gb" "$root/usr/share/zentakchat/site/logon.html" || fail "logon.html is not GB2312"

# A free loopback port below the ephemeral range.
port_in_use() {
  local hex
  hex="$(printf '%04X' "$1")"
  awk -v p="$hex" '$4 == "0A" { n = split($2, a, ":"); if (toupper(a[n]) == p) found = 1 }
                   END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}
port=""
for _ in $(seq 20); do
  candidate=$((20000 + RANDOM % 12000))
  port_in_use "$candidate" || { port=$candidate; break; }
done
[[ -n $port ]] || fail "no free port"

# The state folder as postinst makes it, and the packaged settings pointed at the tree.
state="$tmp/state"
mkdir -p "$state/log" "$state/mess" "$state/users"
cp "$root/usr/share/zentakchat/managerlist.txt" "$root/usr/share/zentakchat/room4homepage.txt" "$state/"
rm "$root/usr/share/zentakchat/site/log"
ln -s "$state/log" "$root/usr/share/zentakchat/site/log"
sed -e "s|/usr/share/zentakchat|$root/usr/share/zentakchat|g" -e "s|/var/lib/zentakchat|$state|g" \
  -e "s|^http_port = .*|http_port = $port|" \
  "$root/etc/zentakchat/zentakchatn2.ini" >"$state/zentakchatn2.ini"
grep -q "^current = $root/usr/share/zentakchat/site" "$state/zentakchatn2.ini" ||
  fail "the packaged settings do not name the packaged site"

cd "$state"
if ! timeout 30 "$root/usr/sbin/zentakchatky" -check >"$tmp/check.txt" 2>&1; then
  cat "$tmp/check.txt" >&2
  fail "-check refuses the packaged settings"
fi
"$root/usr/sbin/zentakchatky" -debug >"$tmp/console.txt" 2>&1 </dev/null &
server=$!

get() {  # path: the whole response, read within 5 s
  timeout 5 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$0" && printf "GET %s HTTP/1.0\r\nHost: x\r\n\r\n" "$1" >&3 && cat <&3' \
    "$port" "$1"
}
for _ in $(seq 100); do
  get / >/dev/null 2>&1 && break
  kill -0 "$server" 2>/dev/null || { cat "$tmp/console.txt" >&2; fail "the server ended"; }
  sleep 0.1
done
page="$(get / | iconv -f GB2312 -t UTF-8)" || fail "no logon page"
[[ $page == "HTTP/1.0 200 OK"* && $page == *示例聊天室* ]] || fail "the logon page is not served: $page"
guest="$(get "/logon?from=yes")"
[[ $guest == *"session="* ]] || fail "a guest logon gets no session"
grep -q "super manager admin: account created with password " "$tmp/console.txt" ||
  fail "the super manager's account was not made: $(cat "$tmp/console.txt")"
[[ -f $state/users/admin ]] || fail "no account file in the state folder"

kill -INT "$server"
for _ in $(seq 100); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
kill -0 "$server" 2>/dev/null && fail "the server did not stop on Ctrl+C"
wait "$server" || fail "the server stopped with a failure"
server=""
echo "package-test: $(basename "$deb") passed"
