# Sourced by run.sh and test.sh. Started through sudo, they install packages as root and
# then run the rest as the user who called sudo, so the checkout and its build folders
# stay that user's; when that user may not write the checkout, everything runs as root.
#
#   as_caller "$0" "$@"   re-runs the script as the caller (with ZENTAK_AS_CALLER=1)
#                         when that applies; returns otherwise.
as_caller() {
  [ "$(id -u)" = 0 ] || return 0
  [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ] || return 0
  runuser -u "$SUDO_USER" -- test -w . 2>/dev/null || return 0
  local home
  home="$(getent passwd "$SUDO_USER" | cut -d: -f6)"
  echo "$(basename "$1"): packages are in place; going on as $SUDO_USER" >&2
  exec runuser -u "$SUDO_USER" -- env HOME="${home:-/tmp}" USER="$SUDO_USER" ZENTAK_AS_CALLER=1 \
    bash "$@"
}
