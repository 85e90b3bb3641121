#!/usr/bin/env bash
# Makes a ZIP archive of 1,000,000 small entries and measures how long listing it takes and the
# peak memory, for zev beside 7z and unzip.
#
# Usage: bench/many_entries.sh [COUNT]   (default 1000000)   env: ZEV (path to zev)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
zev=${ZEV:-$here/build/bin/zev}
count=${1:-1000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/many.zip" "$count" <<'PY'
import sys, zipfile
path, count = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED, allowZip64=True) as z:
    for i in range(count):
        z.writestr(f"d{i // 1000:04d}/f{i:07d}.txt", b"x")
PY
echo "archive: $count entries, $(du -h "$work/many.zip" | cut -f1)"

measure() { # name, command...
  local name=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/t" "$@" >/dev/null 2>&1 || { echo "  $name: failed"; return; }
  read -r secs kb < "$work/t"
  printf '  %-6s %7.2f s  peak %7.1f MB\n' "$name" "$secs" "$(echo "$kb / 1024" | bc -l)"
}
measure zev "$zev" list "$work/many.zip"
command -v 7z >/dev/null && measure 7z 7z l "$work/many.zip"
command -v unzip >/dev/null && measure unzip unzip -l "$work/many.zip"
