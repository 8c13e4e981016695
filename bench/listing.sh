#!/usr/bin/env bash
# Times GET /api/directories on a folder of many subfolders, the first listing of a fresh
# server and then repeated ones, beside `find DIR -mindepth 1 -maxdepth 1 -type d` on the
# same folder in the same run. Every figure is the median wall time of whole commands
# (process start included for curl and find alike).
#   bench/listing.sh                 10,000 subfolders, then 9,990
#   bench/listing.sh 5000            one size
#   ROUNDS=5 REPEATS=20 bench/listing.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"
rounds=${ROUNDS:-5}     # fresh servers, each timed on its first listing
repeats=${REPEATS:-10}  # repeated listings per server, and runs of find
sizes=("$@")
((${#sizes[@]})) || sizes=(10000 9990)

command -v curl >/dev/null || { echo "listing.sh: needs curl" >&2; exit 1; }

work=$(mktemp -d)
server=
cleanup() {
  [[ -n $server ]] && kill -INT "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

now_ns() { date +%s%N; }
# Runs a command with its output discarded; prints its wall time in microseconds.
time_us() {
  local start end
  start=$(now_ns)
  "$@" >/dev/null
  end=$(now_ns)
  echo $(((end - start) / 1000))
}
ms() { awk -v us="$1" 'BEGIN { printf "%.1f ms", us / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1fx", a / b }'; }

start_server() {
  "$bin" --port 0 --directory "$1" >"$work/banner" 2>&1 &
  server=$!
  for _ in $(seq 200); do
    grep -q 'Press Ctrl+C' "$work/banner" 2>/dev/null && break
    sleep 0.05
  done
  port=$(sed -n 's/^Orvessa: http:\/\/127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/banner")
  [[ -n $port ]] || { echo "listing.sh: no banner" >&2; cat "$work/banner" >&2; exit 1; }
  token=$(curl -sf "http://127.0.0.1:$port/api/bootstrap" | sed 's/.*"token":"\([0-9a-f]*\)".*/\1/')
}
stop_server() {
  kill -INT "$server"
  wait "$server" || true
  server=
}
list() {
  curl -s -o "$work/reply" -w '%{http_code}' -H "x-orvessa-token: $token" "http://127.0.0.1:$port/api/directories"
}

printf '%s\n' "machine: $(nproc) cores, $(uname -sr); binary: $bin"
for size in "${sizes[@]}"; do
  folder=$work/folder-$size
  mkdir "$folder"
  (cd "$folder" && seq -f 'd%05g' 0 $((size - 1)) | xargs mkdir)
  find "$folder" -mindepth 1 -maxdepth 1 -type d >/dev/null  # warm the caches for both sides

  find_times=()
  for _ in $(seq "$repeats"); do find_times+=("$(time_us find "$folder" -mindepth 1 -maxdepth 1 -type d)"); done
  first_times=()
  repeat_times=()
  for _ in $(seq "$rounds"); do
    start_server "$folder"
    first_times+=("$(time_us list)")
    for _ in $(seq "$repeats"); do repeat_times+=("$(time_us list)"); done
    status=$(list)  # the answer itself, kept for the report
    stop_server
  done
  find_us=$(printf '%s\n' "${find_times[@]}" | median)
  first_us=$(printf '%s\n' "${first_times[@]}" | median)
  repeat_us=$(printf '%s\n' "${repeat_times[@]}" | median)
  answer="status $status, $(wc -c <"$work/reply") bytes"
  [[ $status == 200 ]] || answer="$answer: $(head -c 120 "$work/reply")"

  printf '\n%s subfolders (%s)\n' "$size" "$answer"
  printf '  find -maxdepth 1 -type d   %10s\n' "$(ms "$find_us")"
  printf '  first listing              %10s   %6s of find (target 10x)\n' "$(ms "$first_us")" "$(ratio "$first_us" "$find_us")"
  printf '  repeated listing           %10s   %6s of find (target 8x)\n' "$(ms "$repeat_us")" "$(ratio "$repeat_us" "$find_us")"
  rm -rf "$folder"
done
