#!/usr/bin/env bash
# Stages a run directory for the chat server from deploy/:
#   RUNDIR/zentakchatn2.ini      the settings, converted to GB2312
#   RUNDIR/site/                 the sample site: text files converted to GB2312,
#                                images copied unchanged; site/log/ for the chat logs
#   RUNDIR/managerlist.txt,      start files, copied only when missing (the server
#   RUNDIR/room4homepage.txt     rewrites them while it runs)
#   RUNDIR/mess/, RUNDIR/users/  memo archive and account files
# Site files and the settings are kept as UTF-8 in the repository; any character
# without a GB2312 form stops the staging with the file and line named.
# Safe to run again on the same RUNDIR: logs, memos and accounts are kept.
#
# Usage: scripts/stage-site.sh RUNDIR
set -euo pipefail

if [[ $# -ne 1 || -z $1 ]]; then
  echo "usage: $0 RUNDIR" >&2
  exit 2
fi

deploy="$(cd "$(dirname "${BASH_SOURCE[0]}")/../deploy" && pwd -P)"
mkdir -p -- "$1"
rundir="$(cd -- "$1" && pwd -P)"

die() {
  echo "stage-site: $*" >&2
  exit 1
}

# The run directory's path goes into a quoted settings value unchanged.
safe_path='^[A-Za-z0-9/._+ -]+$'
if [[ ! $rundir =~ $safe_path ]]; then
  die "$rundir: the run directory's path may hold only ASCII letters, digits, blanks and / . _ + -"
fi

tmp=""
scratch="$(mktemp -d)"
trap 'rm -rf -- "$scratch"; if [[ -n $tmp ]]; then rm -f -- "$tmp"; fi' EXIT

# report_bad_lines FILE NAME: names the lines of a UTF-8 file that have no
# GB2312 form.
report_bad_lines() {
  local n=0 line
  while IFS= read -r line || [[ -n $line ]]; do
    n=$((n + 1))
    if ! printf '%s\n' "$line" | iconv -f UTF-8 -t GB2312 >/dev/null 2>&1; then
      echo "stage-site: $2:$n: no GB2312 form for: $line" >&2
    fi
  done <"$1"
}

# to_gb2312 SRC DST [NAME]: converts SRC from UTF-8 to GB2312 into DST (replaced
# atomically) and checks that the result converts back to SRC byte for byte.
# Errors name the file as NAME (default SRC).
to_gb2312() {
  local src=$1 dst=$2 name=${3:-$1}
  tmp="$(mktemp "$(dirname -- "$dst")/.stage.XXXXXX")"
  if ! iconv -f UTF-8 -t GB2312 <"$src" >"$tmp"; then
    report_bad_lines "$src" "$name"
    die "$name: conversion to GB2312 failed"
  fi
  if ! iconv -f GB2312 -t UTF-8 <"$tmp" | cmp -s - "$src"; then
    die "$name: GB2312 text does not convert back to the original"
  fi
  chmod 644 "$tmp"
  mv -f -- "$tmp" "$dst"
  tmp=""
}

# The site.
[[ -d $deploy/site ]] || die "$deploy/site is missing"
mkdir -p "$rundir/site"
while IFS= read -r -d '' src; do
  rel="${src#"$deploy/site/"}"
  dst="$rundir/site/$rel"
  mkdir -p -- "$(dirname -- "$dst")"
  case "${rel,,}" in
    *.html | *.htm | *.txt | *.css | *.js)
      to_gb2312 "$src" "$dst"
      ;;
    *.gif | *.jpg)
      install -m 644 -- "$src" "$dst"
      ;;
    *)
      die "$src: not a kind of site file this script knows (text: .html .htm .txt .css .js; images: .gif .jpg)"
      ;;
  esac
done < <(find "$deploy/site" -type f -print0 | sort -z)

# The server holds the face and colour lists in 2047 bytes each.
for list in faces.txt colors.txt; do
  [[ -f $rundir/site/$list ]] || die "site/$list is missing"
  size=$(wc -c <"$rundir/site/$list")
  ((size <= 2047)) || die "site/$list is $size bytes in GB2312; the server holds at most 2047"
done

# The settings. [path] mess must be absolute (see the comment there); its
# placeholder becomes this run directory's path.
sed "s|@RUNDIR@|$rundir|g" "$deploy/zentakchatn2.ini" >"$scratch/zentakchatn2.ini"
to_gb2312 "$scratch/zentakchatn2.ini" "$rundir/zentakchatn2.ini" "$deploy/zentakchatn2.ini"
if ! LC_ALL=C awk 'length($0) > 255 { print FILENAME ":" FNR ": line longer than 255 bytes"; bad = 1 } END { exit bad }' \
  "$rundir/zentakchatn2.ini" >&2; then
  die "zentakchatn2.ini: the server reads at most 255 characters of a line"
fi

# Start files: the server rewrites them, so a staged copy is never replaced.
for start in managerlist.txt room4homepage.txt; do
  if [[ ! -e $rundir/$start ]]; then
    to_gb2312 "$deploy/$start" "$rundir/$start"
  fi
done

mkdir -p "$rundir/site/log" "$rundir/mess" "$rundir/users"
echo "stage-site: staged $rundir"
