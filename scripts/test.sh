#!/usr/bin/env bash
# Builds everything and runs every test: C++ unit and integration tests (optimised, then
# under AddressSanitizer and UndefinedBehaviorSanitizer), the Windows build's tests under Wine
# when its cross compiler is there, the page's checks and unit tests, and the end-to-end tests
# that drive Chromium against the real executable.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

step() { printf '\n== %s\n' "$*"; }

step "dependencies"
scripts/install-deps.sh

step "release build"
cmake --preset release >/dev/null
cmake --build build/release
ctest --test-dir build/release --output-on-failure -j "$jobs"

if command -v x86_64-w64-mingw32-g++-posix >/dev/null && [[ -x /usr/lib/wine/wine64 ]]; then
  step "Windows build (MinGW-w64) and its tests under Wine"
  scripts/test-windows.sh
fi

step "page: type checks and unit tests"
(cd web && npm run --silent check && npm test --silent)

step "page: end-to-end tests in Chromium against the real executable"
(cd web && ORVESSA_EXECUTABLE="$root/build/release/orvessa" npm run --silent test:e2e)

step "AddressSanitizer + UndefinedBehaviorSanitizer build"
# The page is already built; the sanitizer build embeds the same output.
cmake --preset asan -DORVESSA_WEB_DIST="$root/build/release/web-dist" >/dev/null
cmake --build build/asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

step "all tests passed"
