#!/usr/bin/env bash
# Builds orvessa.exe and the Windows unit tests with MinGW-w64 and runs them under Wine: the
# unit tests of the Windows layer, then the HTTP integration tests of the POSIX build against
# orvessa.exe (see the README for what Wine cannot show), then the .zip's "Start Orvessa.cmd"
# in Wine's cmd. Wine runs in a prefix of the build's own, made on first use, with one server
# kept warm for the many short test processes.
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
stop_wine() { "$wineserver" -k >/dev/null 2>&1 || true; "$wineserver" -w >/dev/null 2>&1 || true; }
trap stop_wine EXIT
# Wine's service processes start with the first program and then stay with the kept server.
# Started here, they inherit no test's output, which would otherwise stay open until the end.
build/windows/wine-run cmd /c exit </dev/null >/dev/null 2>&1

# Each run is followed by the tests that skipped themselves under Wine, and why.
ctest --test-dir build/windows --output-on-failure
scripts/skipped-tests.sh build/windows
ORVESSA_EXECUTABLE=$root/build/windows/orvessa-wine ORVESSA_UNDER_WINE=1 \
  ctest --test-dir build/release -L integration --output-on-failure -j "$jobs"
scripts/skipped-tests.sh build/release

# "Start Orvessa.cmd" as the .zip holds it, run by Wine's cmd beside orvessa.exe, on the port
# the program starts on by default. With the Pictures folder moved (the registry names
# %USERPROFILE%\Bilder), Orvessa starts there and opens the browser; with another program on
# the port, the script says why Orvessa did not start and ends with status 1. Wine ships no
# curl.exe: the finding of a running Orvessa is left to Windows.
start_port=4173
starter=$(mktemp -d)
cp build/windows/orvessa.exe "build/windows/package/Start Orvessa.cmd" "$starter/"
mkdir "$starter/bin"
printf '#!/bin/sh\necho "$*" >>"%s/opened"\n' "$starter" >"$starter/bin/xdg-open"
chmod +x "$starter/bin/xdg-open"
shell_folders='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
pictures_value=$(build/windows/wine-run reg query "$shell_folders" /v "My Pictures" </dev/null |
  sed -n 's/^ *My Pictures *REG_EXPAND_SZ *\(.*\)\r$/\1/p')
profile=$(build/windows/wine-run cmd /c 'echo %USERPROFILE%' </dev/null | tr -d '\r')
bilder=$(build/windows/wine-run winepath -u "$profile\\Bilder" </dev/null)
# The prefix's Pictures folder as it was, whatever happens.
starter_cleanup() {
  if [[ -n ${starter_holder:-} ]]; then kill "$starter_holder" 2>/dev/null || true; fi
  build/windows/wine-run taskkill /f /im orvessa.exe </dev/null >/dev/null 2>&1 || true
  if [[ -n $pictures_value ]]; then
    build/windows/wine-run reg add "$shell_folders" /v "My Pictures" /t REG_EXPAND_SZ /d "$pictures_value" /f \
      </dev/null >/dev/null 2>&1 || true
  fi
  if [[ -n $bilder ]]; then rmdir "$bilder" 2>/dev/null || true; fi
  rm -rf "$starter"
}
trap 'starter_cleanup; stop_wine' EXIT
starter_fail() { echo "test-windows: Start Orvessa.cmd: $*" >&2; exit 1; }
[[ -n $pictures_value && -n $profile && -n $bilder ]] || starter_fail "Wine's profile and Pictures folder were not found"
if (exec 3<>"/dev/tcp/127.0.0.1/$start_port") 2>/dev/null; then
  starter_fail "port $start_port is in use on this machine: the test starts Orvessa there"
fi
mkdir -p "$bilder"
build/windows/wine-run reg add "$shell_folders" /v "My Pictures" /t REG_EXPAND_SZ /d '%USERPROFILE%\Bilder' /f \
  </dev/null >/dev/null
start_orvessa() {
  (cd "$starter" && PATH=$starter/bin:$PATH "$root/build/windows/wine-run" cmd /c "Start Orvessa.cmd" </dev/null)
}
# GET of a path from port start_port with its Host and any further header line: the body.
get() {
  local fd
  exec {fd}<>"/dev/tcp/127.0.0.1/$start_port" || return 1
  printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n%sConnection: close\r\n\r\n' \
    "$1" "$start_port" "${2:+$2$'\r\n'}" >&"$fd"
  timeout 30 cat <&"$fd" | sed '1,/^\r$/d'
  exec {fd}<&-
}
# Up to 60 s for a command to succeed: Wine starts slowly on a busy machine.
eventually() {
  for _ in $(seq 600); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
answers() { [[ $(get /api/bootstrap 2>/dev/null) =~ ^\{\"token\":\"[0-9a-f]{32}\"\}$ ]]; }

start_orvessa >"$starter/out" 2>&1 &
started=$!
eventually answers || starter_fail "Orvessa did not answer on port $start_port: $(cat "$starter/out")"
token=$(get /api/bootstrap | sed 's/.*"\([0-9a-f]*\)"}$/\1/')
listing=$(get /api/directories "x-orvessa-token: $token")
# The start folder's path as JSON writes it, each backslash doubled.
expected_path=$(printf '%s\\Bilder' "$profile" | sed 's/\\/\\\\/g')
[[ $listing =~ ^\{\"current\":\{\"id\":\"[0-9a-f]{32}\",\"name\":\"Bilder\",\"path\":\"([^\"]*)\"\} &&
  ${BASH_REMATCH[1]} == "$expected_path" ]] || starter_fail "Orvessa did not start in $profile\\Bilder: $listing"
eventually test -s "$starter/opened" || starter_fail "the browser was not opened"
[[ $(cat "$starter/opened") == "http://127.0.0.1:$start_port/" ]] || starter_fail "the browser was opened on $(cat "$starter/opened")"
build/windows/wine-run taskkill /f /im orvessa.exe </dev/null >/dev/null 2>&1 || starter_fail "orvessa.exe did not stop"
wait "$started" || true
echo "test-windows: ok: Start Orvessa.cmd started Orvessa in the Pictures folder and opened the browser"

node -e "require('net').createServer(s => { s.on('error', () => {}); s.end('HTTP/1.1 200 OK\r\n\r\nhello'); })
  .listen($start_port, '127.0.0.1', () => console.log('listening'))" >"$starter/holder" &
starter_holder=$!
eventually grep -q listening "$starter/holder" || starter_fail "the other program did not listen on port $start_port"
status=0
start_orvessa >"$starter/out" 2>&1 || status=$?
((status == 1)) || starter_fail "with the port held, the script ended with status $status: $(cat "$starter/out")"
if ! grep -q "^Error: Cannot bind local port $start_port: " "$starter/out" ||
  ! grep -q "^Orvessa did not start: " "$starter/out"; then
  starter_fail "with the port held, the script did not say why: $(cat "$starter/out")"
fi
kill "$starter_holder"
wait "$starter_holder" 2>/dev/null || true
starter_holder=
echo "test-windows: ok: Start Orvessa.cmd says why Orvessa did not start when another program holds its port"
# The executable these tests passed on: the .zip must hold it (scripts/test-packages.sh).
sha256sum <build/windows/orvessa.exe >build/windows/orvessa.exe.tested
