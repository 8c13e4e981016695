#!/usr/bin/env bash
# Start-up to banner, idle memory and executable size.
#   bench/startup.sh [RUNS]            (default 50 runs)
#   ORVESSA_BIN=path bench/startup.sh  another build (default: build/release/orvessa)
set -euo pipefail
source "$(dirname "$0")/common.sh"
runs=${1:-50}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

: >"$work/startup" ; : >"$work/rss"
for ((i = 0; i < runs; i++)); do
  mkfifo "$work/out"
  start=$(date +%s%N)
  "$bin" --port 0 >"$work/out" 2>/dev/null &
  pid=$!
  exec 3<"$work/out"
  read -r banner <&3
  end=$(date +%s%N)
  echo $(( (end - start) / 1000 )) >>"$work/startup"
  port=${banner##*:}
  # Idle after a first visit: the page and the token have been served once.
  curl -s -o /dev/null "http://127.0.0.1:$port/"
  curl -s -o /dev/null "http://127.0.0.1:$port/api/bootstrap"
  awk '/^VmRSS/ { print $2 }' "/proc/$pid/status" >>"$work/rss"
  kill -INT "$pid"; wait "$pid" || true
  exec 3<&-
  rm -f "$work/out"
done

strip -o "$work/stripped" "$bin"
printf 'runs                      %d\n' "$runs"
printf 'start to banner, median   %.2f ms (process start included; target under 20 ms)\n' "$(median <"$work/startup" | awk '{ print $1 / 1000 }')"
printf 'idle resident, median     %.2f MiB (after serving the page and the token; target under 8 MiB)\n' "$(median <"$work/rss" | awk '{ print $1 / 1024 }')"
printf 'stripped executable       %.2f MiB (target under 4 MiB)\n' "$(stat -c %s "$work/stripped" | awk '{ print $1 / 1048576 }')"
