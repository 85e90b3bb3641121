#!/usr/bin/env bash
# Installs what is missing, builds, runs every test under ctest (Release), then the same under
# the address and undefined-behaviour sanitizers, then checks the formatting.
set -euo pipefail
cd "$(dirname "$0")"

step() { printf '\n==> %s\n' "$*"; }
fail() { printf '\nFAILED: %s\n' "$*" >&2; exit 1; }

jobs=$(nproc 2>/dev/null || echo 2)
export CTEST_OUTPUT_ON_FAILURE=1
export QT_QPA_PLATFORM=offscreen

step "Installing missing packages"
cmake/install_deps.sh || fail "installing the packages"

step "Release build"
cmake --preset release >/dev/null || fail "configuring the release build"
cmake --build --preset release -j"$jobs" || fail "building the release build"

step "Tests (release)"
ctest --test-dir build -j"$jobs" --timeout 600 || fail "tests of the release build"

step "Sanitizer build"
cmake --preset sanitize >/dev/null || fail "configuring the sanitizer build"
cmake --build --preset sanitize -j"$jobs" || fail "building the sanitizer build"

step "Tests (address + undefined sanitizers)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j"$jobs" --timeout 900 || fail "tests of the sanitizer build"

step "Format check"
mapfile -t sources < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests fuzz bench tools -name '*.cpp' -o -name '*.h')
if [ ${#sources[@]} -gt 0 ]; then
  clang-format --dry-run --Werror "${sources[@]}" || fail "formatting (run clang-format -i on the files above)"
fi

step "All tests passed"
