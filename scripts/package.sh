#!/usr/bin/env bash
# Builds the Debian package of the server: a release build in build-release (kept, so
# a second run only relinks what changed), the sample site and settings staged in
# GB2312, and one .deb with
#   /usr/sbin/zentakchatky                      the server, stripped
#   /etc/zentakchat/zentakchatn2.ini            the settings (a conffile)
#   /usr/share/zentakchat/site/                 the site; its log/ leads to the state folder
#   /usr/share/zentakchat/*.txt, schema.sql     start files and the account schema
#   /lib/systemd/system/ZentakChatKyService2.0.service
#   /usr/share/man/man8/zentakchatky.8.gz       from README's command-line section
#   /usr/share/doc/zentakchat/                  copyright, changelog, README, nginx examples
#   /usr/share/lintian/overrides/zentakchat     the GB2312 files are meant to be GB2312
# The maintainer scripts make the system user zentakchat and /var/lib/zentakchat (state
# and logs) and enable and start the service where systemd runs.
#
# Usage: scripts/package.sh [OUTDIR]   (default build-release); prints the .deb's path.
# Needs dpkg-dev (dpkg-deb, dpkg-shlibdeps) and what the build needs.
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir="$PWD"
out=${1:-build-release}
build=build-release
mkdir -p "$out"
out="$(cd "$out" && pwd -P)"

die() {
  echo "package: $*" >&2
  exit 1
}
for tool in dpkg-deb dpkg-shlibdeps dpkg-buildflags iconv gzip strip; do
  command -v "$tool" >/dev/null || die "$tool is missing (Debian packages dpkg-dev, binutils)"
done

# The release build with Debian's hardening flags.
export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
export LDFLAGS="$(dpkg-buildflags --get LDFLAGS) -Wl,-z,now"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENTAK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target zentakchatky >/dev/null

version="$(sed -n 's/^project(zentakchatky VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
[[ -n $version ]] || die "no version in CMakeLists.txt"
arch="$(dpkg --print-architecture)"
name="zentakchat_${version}_${arch}"
stage="$build/package"
tree="$stage/$name"
rm -rf "$stage"
mkdir -p "$tree/DEBIAN"

# The site and settings, as the run command stages them.
bash scripts/stage-site.sh "$stage/run" >/dev/null
install -D -m 0755 "$build/zentakchatky" "$tree/usr/sbin/zentakchatky"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$tree/usr/sbin/zentakchatky"

share="$tree/usr/share/zentakchat"
mkdir -p "$share"
cp -r "$stage/run/site" "$share/site"
rm -rf "$share/site/log"
ln -s /var/lib/zentakchat/log "$share/site/log"
install -m 0644 "$stage/run/managerlist.txt" "$stage/run/room4homepage.txt" deploy/schema.sql "$share/"
find "$share" -type d -exec chmod 0755 {} +
find "$share" -type f -exec chmod 0644 {} +

# The packaged settings: the site from /usr/share, memos and the rest under the state
# folder, which is the service's working directory.
mkdir -p "$tree/etc/zentakchat"
sed -e 's|^current = site$|current = /usr/share/zentakchat/site|' \
  -e "s|^mess = \".*\"$|mess = \"/var/lib/zentakchat\"|" \
  "$stage/run/zentakchatn2.ini" >"$tree/etc/zentakchat/zentakchatn2.ini"
chmod 0644 "$tree/etc/zentakchat/zentakchatn2.ini"
grep -q '^current = /usr/share/zentakchat/site' "$tree/etc/zentakchat/zentakchatn2.ini" ||
  die "the sample settings no longer hold 'current = site'"
grep -q '^mess = "/var/lib/zentakchat"' "$tree/etc/zentakchat/zentakchatn2.ini" ||
  die "the sample settings no longer hold the mess folder"
echo /etc/zentakchat/zentakchatn2.ini >"$tree/DEBIAN/conffiles"

install -D -m 0644 deploy/debian/ZentakChatKyService2.0.service \
  "$tree/lib/systemd/system/ZentakChatKyService2.0.service"

# Documentation: the man page from README, the changelog, copyright, examples.
date_epoch="$(git log -1 --format=%ct 2>/dev/null || date +%s)"
doc="$tree/usr/share/doc/zentakchat"
mkdir -p "$doc/examples/nginx" "$tree/usr/share/man/man8"
awk -v version="$version" -v date="$(date -u -d "@$date_epoch" +%Y-%m-%d)" \
  -f scripts/readme-man.awk README.md | gzip -9n >"$tree/usr/share/man/man8/zentakchatky.8.gz"
sed -e "s|@VERSION@|$version|" -e "s|@DATE@|$(date -u -R -d "@$date_epoch")|" \
  deploy/debian/changelog.in | gzip -9n >"$doc/changelog.gz"
gzip -9n <README.md >"$doc/README.md.gz"
install -m 0644 deploy/debian/copyright "$doc/copyright"
install -m 0644 deploy/nginx/*.conf "$doc/examples/nginx/"
chmod 0644 "$tree/usr/share/man/man8/zentakchatky.8.gz" "$doc/changelog.gz" "$doc/README.md.gz"

install -D -m 0644 deploy/debian/lintian-overrides "$tree/usr/share/lintian/overrides/zentakchat"
install -m 0755 deploy/debian/postinst deploy/debian/prerm deploy/debian/postrm "$tree/DEBIAN/"

# Dependencies of the binary, as dpkg-shlibdeps finds them (it wants a debian/control).
mkdir -p "$stage/shlibs/debian"
printf 'Source: zentakchat\n\nPackage: zentakchat\nArchitecture: any\n' >"$stage/shlibs/debian/control"
shlibs="$(cd "$stage/shlibs" && dpkg-shlibdeps -O "$root_dir/$tree/usr/sbin/zentakchatky" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')"
[[ -n $shlibs ]] || die "dpkg-shlibdeps found no dependencies"
size="$(du -sk --exclude=DEBIAN "$tree" | cut -f1)"
sed -e "s|@VERSION@|$version|" -e "s|@ARCH@|$arch|" -e "s|@SIZE@|$size|" -e "s|@SHLIBS@|$shlibs|" \
  deploy/debian/control.in >"$tree/DEBIAN/control"
(cd "$tree" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | sort -z | xargs -0 md5sum) \
  >"$tree/DEBIAN/md5sums"
chmod 0644 "$tree/DEBIAN/control" "$tree/DEBIAN/conffiles" "$tree/DEBIAN/md5sums"

SOURCE_DATE_EPOCH="$date_epoch" dpkg-deb --root-owner-group -Zxz --build "$tree" "$out/$name.deb" >/dev/null
echo "$out/$name.deb"
