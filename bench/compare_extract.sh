#!/usr/bin/env bash
# Times whole extractions: zev x against unzip -q, 7z x and bsdtar -xf on the same archives,
# then whole tests (zev t against unzip -tq and 7z t), reporting the median of several runs per
# tool and archive, the tools taking turns so that a busy machine slows them alike. The default
# archives are Deflate, stored and bzip2 (the large files only: bzip2 is slow to make).
#
# Usage: bench/compare_extract.sh [ARCHIVE...]   (default: archives made from $ZEV_BENCH_CORPUS,
#        or from generated data when it is unset)   env: RUNS (default 5), ZEV (path to zev)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
zev=${ZEV:-$here/build/bin/zev}
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[ -x "$zev" ] || { echo "build zev first (cmake --preset release && cmake --build --preset release)" >&2; exit 1; }

archives=("$@")
if [ ${#archives[@]} -eq 0 ]; then
  src=$work/src
  mkdir -p "$src"
  if [ -n "${ZEV_BENCH_CORPUS:-}" ] && [ -d "$ZEV_BENCH_CORPUS" ]; then
    cp -r "$ZEV_BENCH_CORPUS"/. "$src"/
  else
    python3 - "$src" <<'PY'
import os, random, sys
root = sys.argv[1]
r = random.Random(1)
words = [b"archive ", b"fichier ", b"data ", b"the ", b"de ", b"stream\n", b"block "]
with open(os.path.join(root, "text.dat"), "wb") as f:
    f.write(b"".join(r.choice(words) for _ in range(3_000_000)))
with open(os.path.join(root, "random.dat"), "wb") as f:
    f.write(os.urandom(8 << 20))
small = os.path.join(root, "small")
for d in range(50):
    os.makedirs(os.path.join(small, str(d)), exist_ok=True)
    for i in range(100):
        with open(os.path.join(small, str(d), f"{i}.txt"), "wb") as f:
            f.write(b"".join(r.choice(words) for _ in range(r.randint(10, 800))))
PY
  fi
  (cd "$src" && zip -q -r -6 "$work/deflate.zip" .)
  (cd "$src" && zip -q -r -0 "$work/store.zip" .)
  (cd "$src" && find . -maxdepth 1 -type f -print | zip -q -Z bzip2 "$work/bzip2.zip" -@)
  archives=("$work/deflate.zip" "$work/store.zip" "$work/bzip2.zip")
fi

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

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
  declare -A times=()
  for _ in $(seq "$runs"); do
    for i in "${!names[@]}"; do
      rm -rf "$work/out" && mkdir -p "$work/out"
      local start end
      start=$(date +%s.%N)
      if eval "${cmds[$i]}" >/dev/null 2>&1; then
        end=$(date +%s.%N)
        times[$i]+="$(echo "$end - $start" | bc) "
      else
        times[$i]+="failed "
      fi
    done
  done
  echo "$label, median of $runs runs:"
  for i in "${!names[@]}"; do
    if [[ ${times[$i]} == *failed* ]]; then
      printf '  %-8s failed\n' "${names[$i]}"
    else
      printf '  %-8s %8.3f s\n' "${names[$i]}" "$(printf '%s\n' ${times[$i]} | median)"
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
