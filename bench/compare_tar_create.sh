#!/usr/bin/env bash
# Times the creation of compressed tar archives: zev add against GNU tar (with gzip, pigz and
# zstd) and bsdtar, .tar.gz at level 6 and .tar.zst at the usual default, reporting the median
# of several runs and the archive sizes.
#
# Usage: bench/compare_tar_create.sh   (archives made from $ZEV_BENCH_CORPUS, or from generated
#        data when it is unset)   env: RUNS (default 5), ZEV (path to zev)
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh" 5

src=$work/src
fill_corpus "$src"
time_tool() { # name, output, command...
  local name=$1 out=$2; shift 2
  local times=()
  for _ in $(seq "$runs"); do
    rm -f "$out"
    local start end
    start=$(date +%s.%N)
    if ! "$@" >/dev/null 2>&1; then echo "  $name: failed"; return; fi
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
  done
  printf '  %-12s %8.3f s %12s bytes\n' "$name" "$(printf '%s\n' "${times[@]}" | median)" \
    "$(stat -c %s "$out")"
}

cd "$src"
echo ".tar.gz, level 6 ($(du -sb . | cut -f1) bytes of files)"
time_tool zev "$work/z.tar.gz" "$zev" add -q -r -l 6 "$work/z.tar.gz" .
time_tool "tar czf" "$work/g.tar.gz" tar -czf "$work/g.tar.gz" .
command -v pigz >/dev/null && time_tool "tar+pigz" "$work/p.tar.gz" tar -I "pigz -6" -cf "$work/p.tar.gz" .
command -v bsdtar >/dev/null && time_tool bsdtar "$work/b.tar.gz" bsdtar -czf "$work/b.tar.gz" .
if command -v zstd >/dev/null; then
  echo ".tar.zst"
  time_tool zev "$work/z.tar.zst" "$zev" add -q -r "$work/z.tar.zst" .
  time_tool "tar+zstd" "$work/g.tar.zst" tar --zstd -cf "$work/g.tar.zst" .
  command -v bsdtar >/dev/null && time_tool bsdtar "$work/b.tar.zst" bsdtar --zstd -cf "$work/b.tar.zst" .
fi
