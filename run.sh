#!/usr/bin/env bash
# Installs what is missing, builds Release, then runs Brevant on ARCHIVE (or on the sample
# archive in samples/ when none is given).
set -euo pipefail
cd "$(dirname "$0")"
fail() { printf 'FAILED: %s\n' "$*" >&2; exit 1; }

cmake/install_deps.sh || fail "installing the packages"
cmake --preset release >/dev/null || fail "configuring the release build"
cmake --build --preset release -j"$(nproc 2>/dev/null || echo 2)" || fail "building"

archive=${1:-samples/exemple.zip}
if [ $# -gt 1 ]; then
  shift
  exec build/bin/brevant "$archive" "$@"
fi
exec build/bin/brevant "$archive"
