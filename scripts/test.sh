#!/usr/bin/env bash
# Checks the layout of the sources, builds everything and runs every test: C++ unit and
# integration tests (optimised, then under AddressSanitizer and UndefinedBehaviorSanitizer),
# the Windows build's tests under Wine when its cross compiler is there, short load, fault and
# race runs against the real executable, the release packages built from the tested
# executables and checked as a user meets them, the race tests under ThreadSanitizer, a few
# seconds of each fuzz target, the page's checks and unit tests, and the end-to-end tests that
# drive Chromium against the real executable. After each ctest run it lists the tests that
# skipped themselves there (not root, no IPv6, not under Wine...) with their reasons.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

# Each step reports how long it took, so that the cost of every part of the command is seen.
step_started=$SECONDS
step() {
  ((SECONDS > 0)) && printf '== (%d s)\n' $((SECONDS - step_started))
  step_started=$SECONDS
  printf '\n== %s\n' "$*"
}

# A ctest run in a build folder, then the tests that skipped themselves there and why, also
# when a test failed: a reader sees what did not run.
run_ctest() {
  local dir=$1 status=0
  shift
  ctest --test-dir "$dir" "$@" || status=$?
  scripts/skipped-tests.sh "$dir"
  return "$status"
}

step "dependencies"
scripts/install-deps.sh --test
# npm from the registry, on a machine that had none (scripts/install-deps.sh).
command -v npm >/dev/null 2>&1 || export PATH=$root/build/tools/bin:$PATH

step "layout of the sources (scripts/check-format.sh)"
scripts/check-format.sh

step "release build"
cmake --preset release >/dev/null
cmake --build build/release
run_ctest build/release --output-on-failure -j "$jobs" -LE reliability --no-tests=error

step "reliability: load, faults and link races against the real executable (short runs)"
# One at a time: each drives the server hard on its own. scripts/reliability.sh runs them longer.
ORVESSA_RELIABILITY_SECONDS=3 run_ctest build/release --output-on-failure -L reliability

if command -v x86_64-w64-mingw32-g++-posix >/dev/null && [[ -x /usr/lib/wine/wine64 ]]; then
  step "Windows build (MinGW-w64) and its tests under Wine"
  scripts/test-windows.sh
fi

step "release packages: built from the tested executables into dist/, then checked as installed"
scripts/package.sh
scripts/test-packages.sh

step "page: type checks and unit tests"
(cd web && npm run --silent check && npm test --silent)

step "page: end-to-end tests in Chromium against the real executable"
(cd web && ORVESSA_EXECUTABLE="$root/build/release/orvessa" npm run --silent test:e2e)

step "AddressSanitizer + UndefinedBehaviorSanitizer build"
# The page is already built; the sanitizer build embeds the same output.
cmake --preset asan -DORVESSA_WEB_DIST="$root/build/release/web-dist" >/dev/null
cmake --build build/asan
# Left out here: the load test, whose memory bound is for the optimised build, and the
# descriptor-limit test, since the sanitizer runtimes need descriptors of their own (UBSan's
# vptr check probes memory through a pipe) and fail first when the server has none left.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 ORVESSA_RELIABILITY_SECONDS=2 \
  run_ctest build/asan --output-on-failure -j "$jobs" -E '^Load\.|DescriptorLimit'

step "ThreadSanitizer: the race tests"
cmake --preset tsan -DORVESSA_WEB_DIST="$root/build/release/web-dist" >/dev/null
cmake --build build/tsan --target race_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build/tsan --output-on-failure -L race

step "fuzz targets: the kept findings, then a few seconds each"
scripts/fuzz.sh 5

step "all tests passed in $SECONDS s"
