#!/usr/bin/env bash
# Times making ZIP archives: zev add at level 6 with one thread and with all cores, against
# zip -6 -r, 7z a -tzip -mx=5 and bsdtar --format zip, on each part of the corpus (text,
# binary, many small files), reporting the median time of several runs and the archive size.
#
# Usage: bench/compare_add.sh [FOLDER]   (default: $ZEV_BENCH_CORPUS, or generated data when it
#        is unset)   env: RUNS (default 3), ZEV (path to zev), RT=1 (see below)
#
# On a machine shared with other work, the scheduler gives each session an equal share of the
# cores (autogroups), whatever its thread count and its nice value: the wall time of a run then
# shows the load more than the program, and a program using both cores gets no more CPU than
# one using a single core. With RT=1 (as root) every timed command runs under `chrt -r 1`, so it
# has the cores as on an idle machine; the CPU time (user + system) is the figure to compare
# when that is not possible.
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh" 3

src=${1:-${ZEV_BENCH_CORPUS:-}}
if [ -z "$src" ] || [ ! -d "$src" ]; then
  src=$work/src
  mkdir -p "$src/small"
  python3 - "$src" <<'PY'
import os, random, sys
root = sys.argv[1]
r = random.Random(1)
words = [b"archive ", b"fichier ", b"data ", b"the ", b"de ", b"stream\n", b"block "]
with open(os.path.join(root, "text.dat"), "wb") as f:
    f.write(b"".join(r.choice(words) for _ in range(3_000_000)))
with open(os.path.join(root, "binary.dat"), "wb") as f:
    f.write(bytes(r.getrandbits(8) & r.getrandbits(8) for _ in range(4 << 20)))
for d in range(50):
    os.makedirs(os.path.join(root, "small", str(d)), exist_ok=True)
    for i in range(100):
        with open(os.path.join(root, "small", str(d), f"{i}.txt"), "wb") as f:
            f.write(b"".join(r.choice(words) for _ in range(r.randint(10, 800))))
PY
fi

priority=
if [ "${RT:-0}" = 1 ]; then
  chrt -r 1 true 2>/dev/null || { echo "RT=1 needs chrt and the right to use it (root)" >&2; exit 1; }
  priority="chrt -r 1"
fi

# name, archive, command... (run inside $src). Wall time, and the CPU time (user + system) that
# shows what a run costs when other work shares the machine.
time_tool() {
  local name=$1 archive=$2; shift 2
  local times=() cpus=()
  for _ in $(seq "$runs"); do
    rm -f "$archive"
    if ! (cd "$src" && $priority /usr/bin/time -f '%e %U %S' -o "$work/time" "$@") >/dev/null 2>&1; then
      echo "  $name: failed"; return
    fi
    read -r wall user sys < <(tail -1 "$work/time")
    times+=("$wall")
    cpus+=("$(echo "$user + $sys" | bc)")
  done
  printf '  %-14s %8.3f s wall %8.3f s cpu %12d bytes\n' "$name" \
    "$(printf '%s\n' "${times[@]}" | median)" "$(printf '%s\n' "${cpus[@]}" | median)" \
    "$(stat -c %s "$archive")"
}

for part in text.dat binary.dat small; do
  [ -e "$src/$part" ] || continue
  echo "$part, median of $runs runs:"
  a=$work/out.zip
  time_tool "zev 1 thread" "$a" "$zev" a -q -l 6 --threads 1 -r "$a" "$part"
  time_tool "zev all cores" "$a" "$zev" a -q -l 6 -r "$a" "$part"
  command -v zip >/dev/null && time_tool "zip -6" "$a" zip -q -r -6 "$a" "$part"
  command -v 7z >/dev/null && time_tool "7z -mx=5" "$a" 7z a -tzip -mx=5 "$a" "$part"
  command -v bsdtar >/dev/null && time_tool "bsdtar" "$a" bsdtar --format zip -cf "$a" "$part"
done
