#!/usr/bin/env bash
# Catalogs of deep trees through the real endpoint: combs (a folder that goes on and an empty
# one beside it at every level), a chain of long names, and scans ended by the time limit and
# by their client leaving, on a disk made slow by a test shim.
#   bench/deep_trees.sh                 all of it (about 2 minutes, most of it the 30-second limit)
#   ORVESSA_BIN=path bench/deep_trees.sh   another build (default: build/release/orvessa)
set -euo pipefail
source "$(dirname "$0")/common.sh"

work=$(mktemp -d)
pid=
stop_server() {
  if [[ -n $pid ]]; then
    kill -INT "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
  fi
}
trap 'stop_server; rm -rf "$work"' EXIT
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# The shim that slows every listing read, built beside the release build's tests.
build=$root/build/release
[[ -f $build/build.ninja ]] || (cd "$root" && cmake --preset release >/dev/null)
cmake --build "$build" --target hold_io >/dev/null
shim=$build/tests/libhold_io.so

# comb DIR LEVELS: at every level "a", which goes on, and "b", empty; the last "a" is empty.
# Two entries a level: LEVELS levels examine 2 × LEVELS entries.
comb() {
  mkdir -p "$1"
  perl -e 'chdir $ARGV[0] or die; for (1 .. $ARGV[1]) { mkdir "a" or die; mkdir "b" or die; chdir "a" or die }' "$1" "$2"
}
# chain DIR LEVELS: LEVELS folders of 250-byte names one inside the other, a picture in each.
chain() {
  mkdir -p "$1"
  perl -e 'chdir $ARGV[0] or die; my $n = "n" x 250;
    for (1 .. $ARGV[1]) { open(my $f, ">", "p.jpg") or die; close $f; mkdir $n or die; chdir $n or die }' "$1" "$2"
}

# start DIR [ENV...]: a fresh server on the folder, its token and the folder's identifier.
start() {
  local dir=$1
  shift
  env "$@" "$bin" --port 0 --directory "$dir" >"$work/banner" 2>&1 &
  pid=$!
  for _ in $(seq 200); do grep -q 'Press Ctrl' "$work/banner" 2>/dev/null && break; sleep 0.05; done
  port=$(head -n1 "$work/banner" | sed 's/.*://')
  base=http://127.0.0.1:$port
  token=$(curl -s "$base/api/bootstrap" | sed 's/.*"token":"\([0-9a-f]*\)".*/\1/')
  directory=$(curl -s -H "X-Orvessa-Token: $token" "$base/api/directories" | sed 's/^{"current":{"id":"\([0-9a-f]*\)".*/\1/')
}

# catalog [CURL OPTIONS...]: a recursive catalog of the server's folder; sets status and ms.
catalog() {
  local t0 t1
  t0=$(now_ms)
  status=$(curl -s -o "$work/reply" -w '%{http_code}' "$@" -H "X-Orvessa-Token: $token" \
    -H 'Content-Type: application/json' -d "{\"directoryId\":\"$directory\",\"recursive\":true}" \
    "$base/api/catalogs" || true)
  t1=$(now_ms)
  ms=$((t1 - t0))
}

peak_mib() { awk '/^VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$pid/status"; }

echo "making the trees in $work ..."
comb "$work/comb4000" 4000
comb "$work/comb50000" 50000
chain "$work/chain2000" 2000

printf '%-44s %-8s %-10s %-12s %s\n' tree status time peak target
for tree in comb4000:0.5 comb50000:2; do
  name=${tree%%:*}
  start "$work/$name"
  catalog
  printf '%-44s %-8s %-10s %-12s %s\n' "$name ($(find "$work/$name" -mindepth 1 | wc -l) entries)" "$status" \
    "$ms ms" "$(peak_mib) MiB" "under ${tree##*:} s"
  stop_server
done
start "$work/chain2000"
catalog
printf '%-44s %-8s %-10s %-12s %s\n' "chain2000, 250-byte names, a picture in each" "$status" "$ms ms" \
  "$(peak_mib) MiB" "peak under 100 MiB"
printf '  reply: %d items, %d bytes, %s\n' "$(grep -o '"kind"' "$work/reply" | wc -l)" "$(stat -c %s "$work/reply")" \
  "$(grep -o '"warnings":\[[^]]*\]' "$work/reply")"
stop_server

# Every listing read waits 2 ms: the 50,000-level comb would take minutes.
slow=(LD_PRELOAD="$shim" ORVESSA_SLOW_LISTING=2000 ORVESSA_HOLD_REACHED="$work/reached")
start "$work/comb50000" "${slow[@]}"
catalog
printf '%-44s %-8s %-10s %-12s %s\n' "comb50000, slow disk: the 30-second limit" "$status" "$ms ms" "" \
  "422 within 30 to 31 s"
stop_server

# The client leaves after 2 s; the scan's listing reads must stop within 1 s of that.
rm -f "$work/reached"
start "$work/comb50000" "${slow[@]}"
: >"$work/reached"
catalog --max-time 2
left=$(now_ms)
at_departure=$(wc -l <"$work/reached")
count=$at_departure
last_change=$left
while (($(now_ms) - last_change < 2000)); do
  sleep 0.02
  now=$(wc -l <"$work/reached")
  if ((now != count)); then
    count=$now
    last_change=$(now_ms)
  fi
done
printf '%-44s %-8s %-10s %-12s %s\n' "comb50000, slow disk: the client leaves at 2 s" "gone" \
  "$((last_change - left)) ms" "" "last listing read within 1 s of the departure"
printf '  listing reads: %d before the departure, %d after it\n' "$at_departure" "$((count - at_departure))"
stop_server
