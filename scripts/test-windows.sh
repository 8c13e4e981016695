#!/usr/bin/env bash
# Builds orvessa.exe and the Windows unit tests with MinGW-w64 and runs them under Wine: the
# unit tests of the Windows layer, then the HTTP integration tests of the POSIX build against
# orvessa.exe (see the README for what Wine cannot show). Wine runs in a prefix of the build's
# own, made on first use, with one server kept warm for the many short test processes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

scripts/install-deps.sh --test
rm -f build/windows/orvessa.exe.tested
scripts/build-windows.sh windows_unit_tests
# The integration tests are the POSIX build's own program; it starts orvessa.exe instead.
# (A release build configured before GoogleTest was installed has no tests yet.)
[[ -f build/release/build.ninja && -d build/release/tests ]] || cmake --preset release >/dev/null
cmake --build build/release --target integration_tests

export WINEPREFIX=$root/build/windows/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine reads the host's file names in the encoding of the locale; the tests' names are UTF-8.
export LC_ALL=C.UTF-8
wineserver=/usr/lib/wine/wineserver64
[[ -x $wineserver ]] || wineserver=$(command -v wineserver)
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "test-windows: making the Wine prefix $WINEPREFIX"
  build/windows/wine-run wineboot --init >build/windows/wineboot.log 2>&1
  # The prefix is complete once the server that made it has saved it and gone.
  "$wineserver" -w
fi
"$wineserver" -p </dev/null >/dev/null 2>&1
trap '"$wineserver" -k >/dev/null 2>&1 || true; "$wineserver" -w >/dev/null 2>&1 || true' EXIT
# Wine's service processes start with the first program and then stay with the kept server.
# Started here, they inherit no test's output, which would otherwise stay open until the end.
build/windows/wine-run cmd /c exit </dev/null >/dev/null 2>&1

ctest --test-dir build/windows --output-on-failure
ORVESSA_EXECUTABLE=$root/build/windows/orvessa-wine ORVESSA_UNDER_WINE=1 \
  ctest --test-dir build/release -L integration --output-on-failure -j "$jobs"
# The executable these tests passed on: the .zip must hold it (scripts/test-packages.sh).
sha256sum <build/windows/orvessa.exe >build/windows/orvessa.exe.tested
