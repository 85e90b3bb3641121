#!/usr/bin/env bash
# Times whole extractions of compressed tar archives: zev x against GNU tar (with gzip, pigz and
# zstd) and bsdtar on the same .tar.gz and .tar.zst, reporting the median of several runs and
# the archive sizes.
#
# Usage: bench/compare_tar_extract.sh   (archives made from $ZEV_BENCH_CORPUS, or from generated
#        data when it is unset)   env: RUNS (default 5), ZEV (path to zev)
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh" 5

src=$work/src
fill_corpus "$src"
tar -cf - -C "$src" . | gzip -6 > "$work/corpus.tar.gz"
have_zstd=0
if command -v zstd >/dev/null; then
  tar -cf - -C "$src" . | zstd -q -3 > "$work/corpus.tar.zst"
  have_zstd=1
fi

time_tool() { # name, command...
  local name=$1; shift
  local times=()
  for _ in $(seq "$runs"); do
    rm -rf "$work/out" && mkdir -p "$work/out"
    local start end
    start=$(date +%s.%N)
    if ! "$@" >/dev/null 2>&1; then echo "  $name: failed"; return; fi
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
  done
  printf '  %-12s %8.3f s\n' "$name" "$(printf '%s\n' "${times[@]}" | median)"
}

echo "corpus.tar.gz ($(stat -c %s "$work/corpus.tar.gz") bytes)"
time_tool zev "$zev" x "$work/corpus.tar.gz" -d "$work/out" -q
time_tool "tar+gzip" tar -xzf "$work/corpus.tar.gz" -C "$work/out"
command -v pigz >/dev/null && time_tool "tar+pigz" tar -I pigz -xf "$work/corpus.tar.gz" -C "$work/out"
command -v bsdtar >/dev/null && time_tool bsdtar bsdtar -xf "$work/corpus.tar.gz" -C "$work/out"
if [ $have_zstd = 1 ]; then
  echo "corpus.tar.zst ($(stat -c %s "$work/corpus.tar.zst") bytes)"
  time_tool zev "$zev" x "$work/corpus.tar.zst" -d "$work/out" -q
  time_tool "tar+zstd" tar --zstd -xf "$work/corpus.tar.zst" -C "$work/out"
  command -v bsdtar >/dev/null && time_tool bsdtar bsdtar -xf "$work/corpus.tar.zst" -C "$work/out"
fi
