#!/usr/bin/env bash
# Times the creation of compressed tar archives: zev add against GNU tar (with gzip, pigz and
# zstd) and bsdtar, .tar.gz at level 6 and .tar.zst at the usual default, reporting the median
# of several runs and the archive sizes.
#
# Usage: bench/compare_tar_create.sh   (archives made from $ZEV_BENCH_CORPUS, or from generated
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
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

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
