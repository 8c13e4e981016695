#!/usr/bin/env bash
# Checks the packages in dist/ (scripts/package.sh) the way a user meets them:
#  - the .tar.gz: its executable needs no library beyond the C library, and runs; it holds
#    the menu's entry, its launcher and the icon;
#  - the .zip: it holds the orvessa.exe that the Wine tests ran, and "Start Orvessa.cmd"
#    with Windows line ends;
#  - the .deb: lintian reports no error nor warning; `apt-get install ./orvessa_*.deb`
#    installs it; orvessa runs from the PATH and its server answers its page; the
#    applications menu's entry is valid, its icon is there in every size and is the page's;
#    the entry's launcher starts Orvessa in the pictures folder, opens the browser on the one
#    already running, and tells the user when another program holds the port; purging the
#    package leaves none of its files.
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
launchers=()

as_root() {
  if [[ $(id -u) == 0 ]]; then "$@"; else sudo "$@"; fi
}
apt_get() { as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q "$@"; }
# Runs under set -e like the rest: a process that has already ended must not turn a passing run
# into a failing one, so every kill here may fail.
cleanup() {
  [[ -n ${server:-} ]] && { kill "$server" 2>/dev/null || true; }
  [[ -n ${holder:-} ]] && { kill "$holder" 2>/dev/null || true; }
  # The servers the launcher started (their first field is the process id), then the launchers.
  if [[ -f $tmp/desk/started ]]; then
    while read -r pid _; do kill "$pid" 2>/dev/null || true; done <"$tmp/desk/started"
  fi
  for pid in "${launchers[@]}"; do kill "$pid" 2>/dev/null || true; done
  [[ -n $installed_here ]] && { apt_get purge orvessa >/dev/null 2>&1 || true; }
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
fail() { echo "test-packages: $*" >&2; exit 1; }
pass() { echo "test-packages: ok: $*"; }

# The one executable the tests ran, as the packages must hold it.
same_as_tested() { cmp -s "$1" "$tested_linux" || fail "$1 is not the tested $tested_linux"; }

# Waits up to 30 s for a command to succeed; fails with the text given when it does not.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 300); do
    "$@" && return 0
    sleep 0.1
  done
  fail "$what"
}

# GET of a path from the server on 127.0.0.1:PORT, with its Host and any further header line:
# the whole reply on standard output.
http_get() {
  local port=$1 path=$2 header=${3:-} fd
  exec {fd}<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n%sConnection: close\r\n\r\n' \
    "$path" "$port" "${header:+$header$'\r\n'}" >&"$fd"
  timeout 30 cat <&"$fd"
  exec {fd}<&-
}
# The body of a reply, after the blank line that ends its header.
body_of() { sed '1,/^\r$/d'; }

# --- the .tar.gz ---------------------------------------------------------------------------
name=orvessa-$version-linux-x86_64
tar -xzf "dist/$name.tar.gz" -C "$tmp"
exe=$tmp/$name/orvessa
for f in orvessa README.md COPYRIGHT orvessa-launch orvessa.desktop orvessa.svg; do
  [[ -f $tmp/$name/$f ]] || fail "$name.tar.gz lacks $f"
done
same_as_tested "$exe"
# Its menu entry finds the launcher on the PATH, where the README asks to put it.
desktop-file-validate "$tmp/$name/orvessa.desktop" || fail "desktop-file-validate rejects the tarball's orvessa.desktop"
[[ $(sed -n 's/^Exec=//p' "$tmp/$name/orvessa.desktop") == orvessa-launch && -x $tmp/$name/orvessa-launch ]] ||
  fail "the tarball's orvessa.desktop does not run its orvessa-launch"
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
for f in orvessa.exe README.txt COPYRIGHT.txt "Start Orvessa.cmd"; do [[ -f $tmp/$name/$f ]] || fail "$name.zip lacks $f"; done
# cmd.exe reads a script with bare line feeds wrongly at times: every line ends in CR LF.
starter=$tmp/$name/Start\ Orvessa.cmd
[[ $(tr -cd '\n' <"$starter" | wc -c) -gt 0 && $(grep -c $'\r$' "$starter") == $(tr -cd '\n' <"$starter" | wc -c) ]] ||
  fail "Start Orvessa.cmd has lines that do not end in CR LF"
[[ $(sha256sum <"$tmp/$name/orvessa.exe") == "$(cat "$tested_windows_sum")" ]] ||
  fail "$name.zip holds another orvessa.exe than the one the Wine tests ran"
pass "$name.zip: orvessa.exe is the one the Wine tests ran; Start Orvessa.cmd ends its lines in CR LF"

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
http_get "$port" / >"$tmp/reply"
head -n1 "$tmp/reply" | grep -q '^HTTP/1.1 200 ' || fail "GET / answered: $(head -n1 "$tmp/reply")"
body_of <"$tmp/reply" >"$tmp/body"
cmp -s "$tmp/body" build/release/web-dist/index.html || fail "GET / did not return the page's index.html"
kill -INT "$server"
status=0
wait "$server" || status=$?
server=
((status == 0)) || fail "the installed orvessa ended with status $status after Ctrl+C"
pass "installed: orvessa --version from the PATH, the server on port $port answered its page"

# --- the applications menu -----------------------------------------------------------------
entry=/usr/share/applications/orvessa.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"
launcher=$(sed -n 's/^Exec=//p' "$entry")
[[ $launcher == /* && -f $launcher && -x $launcher ]] || fail "the menu entry's Exec '$launcher' is no program"
[[ $(sed -n 's/^Icon=//p' "$entry") == orvessa ]] || fail "the menu entry's Icon is not orvessa"
icons=/usr/share/icons/hicolor
[[ -f $icons/scalable/apps/orvessa.svg ]] || fail "$icons/scalable/apps/orvessa.svg is missing"
for size in 16 24 32 48 64 128 256; do
  file -b "$icons/${size}x${size}/apps/orvessa.png" 2>&1 | grep -q "^PNG image data, $size x $size," ||
    fail "$icons/${size}x${size}/apps/orvessa.png is no PNG of $size by $size pixels"
done
# The page's icon, inline in its index.html, draws as the installed one does.
href=$(sed -n 's|.*<link rel="icon" href="data:image/svg+xml,\([^"]*\)".*|\1|p' "$tmp/body")
[[ -n $href ]] || fail "the page has no inline SVG icon"
printf '%b' "${href//%/\\x}" >"$tmp/page-icon.svg"
rsvg-convert --width=64 --height=64 --output="$tmp/page-icon.png" "$tmp/page-icon.svg"
rsvg-convert --width=64 --height=64 --output="$tmp/menu-icon.png" "$icons/scalable/apps/orvessa.svg"
cmp -s "$tmp/page-icon.png" "$tmp/menu-icon.png" || fail "the page's icon is not the one the package installs"
pass "the menu entry is valid, runs $launcher; its icon is there in every size and is the page's"

# The launcher, run as from the menu: for a user whose pictures folder is ~/Bilder, with a
# browser opener and a notifier that write down what they are given, and with an orvessa first
# on the PATH that writes down each start before it becomes the installed one.
launch_port=4173
desk=$tmp/desk
mkdir -p "$desk/bin" "$desk/home/.config" "$desk/home/Bilder"
# shellcheck disable=SC2016 # the file names $HOME itself, as the desktop writes it
echo 'XDG_PICTURES_DIR="$HOME/Bilder"' >"$desk/home/.config/user-dirs.dirs"
printf '#!/bin/sh\necho "$*" >>"%s/opened"\n[ ! -e "%s/no-browser" ]\n' "$desk" "$desk" >"$desk/bin/xdg-open"
printf '#!/bin/sh\necho "$*" >>"%s/told"\n' "$desk" >"$desk/bin/notify-send"
printf '#!/bin/sh\necho "$$ $*" >>"%s/started"\nexec /usr/bin/orvessa "$@"\n' "$desk" >"$desk/bin/orvessa"
chmod +x "$desk/bin/xdg-open" "$desk/bin/notify-send" "$desk/bin/orvessa"
touch "$desk/opened" "$desk/told" "$desk/started"
launch() { env -i HOME="$desk/home" PATH="$desk/bin:/usr/bin:/bin" "$launcher" 2>>"$desk/launcher.log"; }
count() { wc -l <"$desk/$1"; }
token() { http_get "$launch_port" /api/bootstrap 2>/dev/null | body_of; }
answers() { [[ $(token) =~ ^\{\"token\":\"[0-9a-f]{32}\"\}$ ]]; }
ended() { ! kill -0 "$1" 2>/dev/null; }
# Stops the launcher's orvessa that still runs; the launcher given then ends, with status 0.
stop_started() {
  local pid status=0
  while read -r pid _; do
    ended "$pid" && continue
    kill -INT "$pid"
    wait_for "the launcher's orvessa did not stop on SIGINT" ended "$pid"
  done <"$desk/started"
  wait "$1" || status=$?
  ((status == 0)) || fail "the launcher ended with status $status after its orvessa stopped"
}
if (exec 3<>"/dev/tcp/127.0.0.1/$launch_port") 2>/dev/null; then
  fail "port $launch_port is in use on this machine: the launcher's test starts Orvessa there"
fi

# First start: Orvessa serves the page from the pictures folder and opens the browser on it.
launch &
first=$!
launchers+=("$first")
wait_for "the launcher's orvessa did not answer on port $launch_port: $(cat "$desk/launcher.log")" answers
wait_for "the browser was not opened" test -s "$desk/opened"
[[ $(cat "$desk/opened") == "http://127.0.0.1:$launch_port" ]] || fail "the browser was opened on: $(cat "$desk/opened")"
[[ $(count started) == 1 && $(cut -d' ' -f2- "$desk/started") == "--open --port=$launch_port --directory=$desk/home/Bilder" ]] ||
  fail "the launcher started: $(cat "$desk/started")"
first_token=$(token)
key=${first_token#\{\"token\":\"}
key=${key%\"\}}
http_get "$launch_port" /api/directories "x-orvessa-token: $key" | body_of >"$desk/listing"
[[ $(cat "$desk/listing") =~ ^\{\"current\":\{\"id\":\"[0-9a-f]{32}\",\"name\":\"Bilder\",\"path\":\"([^\"]*)\"\} &&
  ${BASH_REMATCH[1]} == "$desk/home/Bilder" ]] ||
  fail "the launcher's orvessa does not start in the pictures folder $desk/home/Bilder: $(cat "$desk/listing")"

# Again, while it runs: the browser opens on the same Orvessa and no other starts.
launch || fail "the second launch ended with status $?: $(cat "$desk/launcher.log")"
[[ $(count opened) == 2 && $(tail -n 1 "$desk/opened") == "http://127.0.0.1:$launch_port" ]] ||
  fail "the second launch did not open the browser on the running Orvessa: $(cat "$desk/opened")"
[[ $(count started) == 1 && $(token) == "$first_token" ]] || fail "the second launch started another Orvessa"
# And when the browser does not open, the user is told where to go.
touch "$desk/no-browser"
launch || fail "a launch without a browser ended with status $?"
rm "$desk/no-browser"
grep -qF "The browser did not open. Open http://127.0.0.1:$launch_port in your browser." "$desk/told" ||
  fail "a browser that did not open was not told: $(cat "$desk/told")"
: >"$desk/told"
stop_started "$first"
pass "the launcher started Orvessa in the pictures folder, then opened the browser on the running one"

# Two starts at once: one Orvessa serves, the browser opens for each, the user is told nothing.
: >"$desk/opened"
launch &
one=$!
launch &
two=$!
launchers+=("$one" "$two")
either_ended() { ended "$one" || ended "$two"; }
wait_for "neither of two launches at once ended" either_ended
if ended "$one"; then finished=$one running=$two; else finished=$two running=$one; fi
wait "$finished" || fail "one of two launches at once ended with status $?: $(cat "$desk/launcher.log")"
opened_twice() { (($(count opened) == 2)); }
wait_for "two launches at once did not both open the browser: $(cat "$desk/opened")" opened_twice
answers || fail "after two launches at once, no Orvessa answers"
[[ ! -s $desk/told ]] || fail "two launches at once told the user: $(cat "$desk/told")"
stop_started "$running"
pass "two launches at once: one Orvessa, the browser opened for each"

# Another program on the port: a web server, or one that closes at once (as another user's
# Orvessa does). The user is told, and Orvessa is not started.
starts=$(count started)
for holder_kind in "web server" "program that closes at once"; do
  reply="''"
  [[ $holder_kind == "web server" ]] && reply="'HTTP/1.1 200 OK\\r\\nContent-Length: 5\\r\\n\\r\\nhello'"
  node -e "require('net').createServer(s => { s.on('error', () => {}); s.end($reply); })
    .listen($launch_port, '127.0.0.1', () => console.log('listening'))" >"$desk/holder.out" &
  holder=$!
  wait_for "the $holder_kind did not listen on port $launch_port" grep -q listening "$desk/holder.out"
  status=0
  launch || status=$?
  kill "$holder"
  wait "$holder" 2>/dev/null || true
  holder=
  ((status == 1)) || fail "with a $holder_kind on port $launch_port, the launcher ended with status $status"
  grep -qF "Another program uses port $launch_port." "$desk/told" ||
    fail "with a $holder_kind on port $launch_port, the user was not told: $(cat "$desk/told")"
  [[ $(count started) == "$starts" ]] || fail "with a $holder_kind on port $launch_port, the launcher started orvessa"
  : >"$desk/told"
done
pass "a port held by another program is told to the user, and Orvessa is not started"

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
