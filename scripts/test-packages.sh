#!/usr/bin/env bash
# Checks the packages in dist/ (scripts/package.sh) the way a user meets them:
#  - the .tar.gz: its executable needs no library beyond the C library, and runs;
#  - the .zip: it holds the orvessa.exe that the Wine tests ran;
#  - the .deb: lintian reports no error nor warning; `apt-get install ./orvessa_*.deb`
#    installs it; orvessa runs from the PATH and its server answers its page; purging it
#    leaves none of its files.
# The .deb is installed on this machine for the test and purged at the end, whatever happens.
# A machine where orvessa is installed already is left alone: that part is then skipped.
# Runs as root, or as a user who may sudo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
tested_linux=$root/build/release/orvessa
tested_windows_sum=$root/build/windows/orvessa.exe.tested
tmp=$(mktemp -d)
installed_here=

as_root() {
  if [[ $(id -u) == 0 ]]; then "$@"; else sudo "$@"; fi
}
apt_get() { as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q "$@"; }
cleanup() {
  [[ -n ${server:-} ]] && kill "$server" 2>/dev/null
  [[ -n $installed_here ]] && apt_get purge orvessa >/dev/null 2>&1
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
fail() { echo "test-packages: $*" >&2; exit 1; }
pass() { echo "test-packages: ok: $*"; }

# The one executable the tests ran, as the packages must hold it.
same_as_tested() { cmp -s "$1" "$tested_linux" || fail "$1 is not the tested $tested_linux"; }

# --- the .tar.gz ---------------------------------------------------------------------------
name=orvessa-$version-linux-x86_64
tar -xzf "dist/$name.tar.gz" -C "$tmp"
exe=$tmp/$name/orvessa
for f in orvessa README.md COPYRIGHT; do [[ -f $tmp/$name/$f ]] || fail "$name.tar.gz lacks $f"; done
same_as_tested "$exe"
# The C library is libc.so.6 and its loader; libstdc++ and libgcc are linked in.
needed=$(readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd ' ')
for library in $needed; do
  [[ $library == libc.so.6 || $library == ld-linux-x86-64.so.2 ]] ||
    fail "the tarball's executable needs $library (needs: $needed)"
done
[[ $("$exe" --version) == "orvessa $version" ]] || fail "the tarball's orvessa --version is not 'orvessa $version'"
pass "$name.tar.gz: needs only $needed"

# --- the .zip ------------------------------------------------------------------------------
name=orvessa-$version-windows-x86_64
[[ -f $tested_windows_sum ]] || fail "no record of a Wine test run ($tested_windows_sum): run scripts/test-windows.sh"
(cd "$tmp" && cmake -E tar xf "$root/dist/$name.zip")
for f in orvessa.exe README.txt COPYRIGHT.txt; do [[ -f $tmp/$name/$f ]] || fail "$name.zip lacks $f"; done
[[ $(sha256sum <"$tmp/$name/orvessa.exe") == "$(cat "$tested_windows_sum")" ]] ||
  fail "$name.zip holds another orvessa.exe than the one the Wine tests ran"
pass "$name.zip: orvessa.exe is the one the Wine tests ran"

# --- the .deb ------------------------------------------------------------------------------
deb=dist/orvessa_${version}_amd64.deb
lintian_status=0
lintian --fail-on error,warning "$deb" >"$tmp/lintian" 2>&1 || lintian_status=$?
grep -v '^running with root privileges' "$tmp/lintian" || true
((lintian_status == 0)) || fail "lintian reports errors or warnings"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == libc6* ]] || fail "the package's Depends is '$depends', not the C library's"
pass "orvessa_${version}_amd64.deb: lintian is clean; Depends: $depends"

if dpkg-query -W -f='${db:Status-Status}' orvessa 2>/dev/null | grep -qx installed; then
  echo "test-packages: SKIPPED the install test: orvessa is installed on this machine already"
  exit 0
fi
installed_here=1
(cd dist && apt_get install "./orvessa_${version}_amd64.deb") >"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/apt.log" >&2; fail "apt-get install ./orvessa_${version}_amd64.deb failed"; }
[[ $(command -v orvessa) == /usr/bin/orvessa ]] || fail "orvessa on the PATH is $(command -v orvessa)"
same_as_tested /usr/bin/orvessa
[[ $(orvessa --version) == "orvessa $version" ]] || fail "orvessa --version is not 'orvessa $version'"

# The installed server starts in an empty folder, prints its address and answers its page.
mkdir "$tmp/home"
(cd "$tmp/home" && exec orvessa --port 0 >"$tmp/out" 2>"$tmp/err") &
server=$!
port=
for _ in $(seq 300); do
  port=$(sed -n 's|^Orvessa: http://127\.0\.0\.1:\([0-9]*\)$|\1|p' "$tmp/out")
  [[ -n $port ]] && break
  kill -0 "$server" 2>/dev/null || fail "the installed orvessa ended: $(cat "$tmp/err")"
  sleep 0.1
done
[[ -n $port ]] || fail "the installed orvessa printed no address in 30 s"
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$port" >&3
timeout 30 cat <&3 >"$tmp/reply"
exec 3<&-
head -n1 "$tmp/reply" | grep -q '^HTTP/1.1 200 ' || fail "GET / answered: $(head -n1 "$tmp/reply")"
# The body, after the blank line that ends the header, is the page's index.html.
sed '1,/^\r$/d' "$tmp/reply" >"$tmp/body"
cmp -s "$tmp/body" build/release/web-dist/index.html || fail "GET / did not return the page's index.html"
kill -INT "$server"
status=0
wait "$server" || status=$?
server=
((status == 0)) || fail "the installed orvessa ended with status $status after Ctrl+C"
pass "installed: orvessa --version from the PATH, the server on port $port answered its page"

# Purging leaves no file of the package; what remains of its list are folders others own.
dpkg -L orvessa >"$tmp/files"
apt_get purge orvessa >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log" >&2; fail "apt-get purge orvessa failed"; }
installed_here=
state=$(dpkg-query -W -f='${db:Status-Status}' orvessa 2>/dev/null || true)
[[ -z $state || $state == not-installed ]] || fail "orvessa is $state after the purge"
while read -r path; do
  [[ $path == /. || ! -e $path ]] && continue
  [[ -d $path && ! -L $path ]] && dpkg -S "$path" >/dev/null 2>&1 && continue
  fail "$path is left after the purge"
done <"$tmp/files"
pass "purged: no file left"
