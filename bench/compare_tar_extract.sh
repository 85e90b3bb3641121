#!/usr/bin/env bash
# Times whole extractions of compressed tar archives: zev x against GNU tar (with gzip, pigz and
# zstd) and bsdtar on the same .tar.gz and .tar.zst, reporting the median of several runs and
# the archive sizes.
#
# Usage: bench/compare_tar_extract.sh   (archives made from $ZEV_BENCH_CORPUS, or from generated
#        data when it is unset)   env: RUNS (default 5), ZEV (path to zev)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
zev=${ZEV:-$here/build/bin/zev}
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[ -x "$zev" ] || { echo "build zev first (cmake --preset release && cmake --build --preset release)" >&2; exit 1; }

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
tar -cf - -C "$src" . | gzip -6 > "$work/corpus.tar.gz"
have_zstd=0
if command -v zstd >/dev/null; then
  tar -cf - -C "$src" . | zstd -q -3 > "$work/corpus.tar.zst"
  have_zstd=1
fi

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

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
