#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are missing, and says
# which. As root it runs apt-get itself; as another user it runs apt-get through sudo
# (which may ask for the password); without sudo it names what is missing and fails.
set -euo pipefail
missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" = 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "deps: missing packages: ${missing[*]} (run as root, or install sudo, to install them)" >&2
  exit 1
fi
echo "deps: installing ${missing[*]} with apt-get${as_root:+ through sudo}" >&2
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
