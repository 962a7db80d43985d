#!/usr/bin/env bash
# Every source file must be UTF-8 text whose characters all exist in GB2312, because
# the compiler turns its literals into GB2312 bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
bad=0
while IFS= read -r f; do
  if ! iconv -f UTF-8 -t GB2312 "$f" >/dev/null 2>&1; then
    echo "not encodable in GB2312: $f" >&2
    bad=1
  fi
done < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h')
exit $bad
