#!/usr/bin/env bash
# Times whole extractions of tar archives: zev x against GNU tar (with gzip, pigz and zstd) and
# bsdtar on the same .tar, .tar.gz and .tar.zst, reporting the medians of several runs (wall and
# CPU time) and the archive sizes.
#
# Usage: bench/compare_tar_extract.sh   (archives made from $ZEV_BENCH_CORPUS, or from generated
#        data when it is unset)   env: RUNS (default 5), ZEV (path to zev)
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh" 5

src=$work/src
fill_corpus "$src"
tar -cf "$work/corpus.tar" -C "$src" .
gzip -6 < "$work/corpus.tar" > "$work/corpus.tar.gz"
have_zstd=0
if command -v zstd >/dev/null; then
  zstd -q -3 < "$work/corpus.tar" > "$work/corpus.tar.zst"
  have_zstd=1
fi

# Median wall time and median CPU time (user + system of the command and its children: on a
# shared machine the steadier of the two).
time_tool() { # name, command...
  local name=$1; shift
  local times=() cpus=()
  for _ in $(seq "$runs"); do
    rm -rf "$work/out" && mkdir -p "$work/out"
    if ! /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null 2>&1; then
      echo "  $name: failed"; return
    fi
    read -r wall user system < "$work/time"
    times+=("$wall")
    cpus+=("$(echo "$user + $system" | bc)")
  done
  printf '  %-12s %8.3f s  (CPU %.3f s)\n' "$name" "$(printf '%s\n' "${times[@]}" | median)" \
    "$(printf '%s\n' "${cpus[@]}" | median)"
}

# The plain tar: the writing of the files alone, without decoding.
echo "corpus.tar ($(stat -c %s "$work/corpus.tar") bytes)"
time_tool zev "$zev" x "$work/corpus.tar" -d "$work/out" -q
time_tool "tar" tar -xf "$work/corpus.tar" -C "$work/out"
command -v bsdtar >/dev/null && time_tool bsdtar bsdtar -xf "$work/corpus.tar" -C "$work/out"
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
