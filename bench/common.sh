# What the whole-process comparisons share; sourced by bench/compare_*.sh.
# Sets: here (the repository), zev (the program measured; $ZEV overrides), runs ($RUNS, or the
# script's default given as $1), work (a scratch folder removed on exit).
# shellcheck shell=bash
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
zev=${ZEV:-$here/build/bin/zev}
runs=${RUNS:-${1:-5}}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[ -x "$zev" ] || { echo "build zev first (cmake --preset release && cmake --build --preset release)" >&2; exit 1; }

# Fills folder $1 with the bench corpus ($ZEV_BENCH_CORPUS), or generated text, random data and
# 5,000 small text files when it is unset.
fill_corpus() {
  mkdir -p "$1"
  if [ -n "${ZEV_BENCH_CORPUS:-}" ] && [ -d "$ZEV_BENCH_CORPUS" ]; then
    cp -r "$ZEV_BENCH_CORPUS"/. "$1"/
    return
  fi
  python3 - "$1" <<'PY'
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
}

# The median of the numbers on standard input, one per line.
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
