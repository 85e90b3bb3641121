#!/usr/bin/env bash
# Times whole extractions of LHA and ARJ archives: zev x against lhasa and arj on the same
# archives (-lh5- and -lh7- made by lha, methods 1 and 4 made by arj), reporting the median of
# several runs per tool and archive.
#
# Usage: bench/compare_lha_arj.sh [ARCHIVE...]   (default: archives made from $ZEV_BENCH_CORPUS,
#        or from generated data when it is unset)   env: RUNS (default 5), ZEV (path to zev)
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh" 5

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
with open(os.path.join(root, "mixed.dat"), "wb") as f:
    for _ in range(2000):
        f.write(os.urandom(r.randint(16, 2048)))
        f.write(b"".join(r.choice(words) for _ in range(r.randint(10, 400))))
PY
  fi
  if command -v lha >/dev/null; then
    (cd "$src" && lha c2o5 "$work/lh5.lzh" * >/dev/null 2>&1) || true
    (cd "$src" && lha c2o7 "$work/lh7.lzh" * >/dev/null 2>&1) || true
  fi
  if command -v arj >/dev/null; then
    (cd "$src" && arj a -r -y -m1 "$work/m1.arj" '*' >/dev/null 2>&1) || true
    (cd "$src" && arj a -r -y -m4 "$work/m4.arj" '*' >/dev/null 2>&1) || true
  fi
  for a in "$work"/lh5.lzh "$work"/lh7.lzh "$work"/m1.arj "$work"/m4.arj; do
    [ -f "$a" ] && archives+=("$a")
  done
fi

time_tool() { # name, command...
  local name=$1; shift
  local times=()
  for _ in $(seq "$runs"); do
    rm -rf "$work/out" && mkdir -p "$work/out"
    local start end
    start=$(date +%s.%N)
    if ! (cd "$work/out" && "$@") >/dev/null 2>&1; then echo "  $name: failed"; return; fi
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
  done
  printf '  %-8s %8.3f s\n' "$name" "$(printf '%s\n' "${times[@]}" | median)"
}

for a in "${archives[@]}"; do
  echo "$(basename "$a") ($(du -h "$a" | cut -f1)), median of $runs runs:"
  time_tool zev "$zev" x -q "$a" -d "$work/out"
  case "$a" in
    *.lzh|*.lha) command -v lhasa >/dev/null && time_tool lhasa lhasa xq "$a" ;;
    *.arj) command -v arj >/dev/null && time_tool arj arj x -y "$a" ;;
  esac
done
