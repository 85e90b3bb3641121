#!/usr/bin/env bash
# Times whole extractions: zev x against unzip -q, 7z x and bsdtar -xf on the same archives,
# then whole tests (zev t against unzip -tq and 7z t), reporting the median of several runs per
# tool and archive, the tools taking turns so that a busy machine slows them alike, with the
# median CPU time (user + system, all threads) beside it: on a shared machine the wall clock
# also counts the time spent waiting for a core. The default archives are Deflate, stored and
# bzip2 (the large files only: bzip2 is slow to make).
#
# Usage: bench/compare_extract.sh [--bzip2 | ARCHIVE...]   (default: archives made from
#        $ZEV_BENCH_CORPUS, or from generated data when it is unset; --bzip2: the bzip2 archive
#        only)   env: RUNS (default 5), ZEV (path to zev)
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh" 5

bzip2_only=
[ "${1:-}" = --bzip2 ] && { bzip2_only=1; shift; }
archives=("$@")
if [ ${#archives[@]} -eq 0 ]; then
  src=$work/src
  fill_corpus "$src"
  (cd "$src" && find . -maxdepth 1 -type f -print | zip -q -Z bzip2 "$work/bzip2.zip" -@)
  archives=("$work/bzip2.zip")
  if [ -z "$bzip2_only" ]; then
    (cd "$src" && zip -q -r -6 "$work/deflate.zip" .)
    (cd "$src" && zip -q -r -0 "$work/store.zip" .)
    archives=("$work/deflate.zip" "$work/store.zip" "$work/bzip2.zip")
  fi
fi

# Runs every tool once per round, `runs` rounds, and prints each tool's median.
compare() { # label, then name=command... pairs separated by ::
  local label=$1; shift
  local names=() cmds=()
  while [ $# -gt 0 ]; do
    names+=("$1"); shift
    local cmd=()
    while [ $# -gt 0 ] && [ "$1" != "::" ]; do cmd+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    cmds+=("$(printf '%q ' "${cmd[@]}")")
  done
  declare -A times=() cpu=()
  for _ in $(seq "$runs"); do
    for i in "${!names[@]}"; do
      rm -rf "$work/out" && mkdir -p "$work/out"
      local start end user system
      start=$(date +%s.%N)
      if eval "/usr/bin/time -f '%U %S' -o '$work/time' ${cmds[$i]}" >/dev/null 2>&1; then
        end=$(date +%s.%N)
        read -r user system < "$work/time"
        times[$i]+="$(echo "$end - $start" | bc) "
        cpu[$i]+="$(echo "$user + $system" | bc) "
      else
        times[$i]+="failed "
      fi
    done
  done
  echo "$label, median of $runs runs (wall, CPU):"
  for i in "${!names[@]}"; do
    if [[ ${times[$i]} == *failed* ]]; then
      printf '  %-8s failed\n' "${names[$i]}"
    else
      printf '  %-8s %8.3f s %8.3f s\n' "${names[$i]}" "$(printf '%s\n' ${times[$i]} | median)" \
        "$(printf '%s\n' ${cpu[$i]} | median)"
    fi
  done
}

for a in "${archives[@]}"; do
  base="$(basename "$a") ($(du -h "$a" | cut -f1))"
  tools=(zev "$zev" x -q "$a" -d "$work/out")
  command -v unzip >/dev/null && tools+=(:: unzip unzip -q -o "$a" -d "$work/out")
  command -v 7z >/dev/null && tools+=(:: 7z 7z x -y "-o$work/out" "$a")
  command -v bsdtar >/dev/null && tools+=(:: bsdtar bsdtar -xf "$a" -C "$work/out")
  compare "$base, extracting" "${tools[@]}"
  tools=(zev "$zev" t -q "$a")
  command -v unzip >/dev/null && tools+=(:: unzip unzip -tq "$a")
  command -v 7z >/dev/null && tools+=(:: 7z 7z t "$a")
  compare "$base, testing" "${tools[@]}"
done
