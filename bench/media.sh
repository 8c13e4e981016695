#!/usr/bin/env bash
# Media delivery beside nginx on the same files in the same run, alternating A B A B.
#   bench/media.sh [ROUNDS]            (default 3 rounds of every measurement)
#   ORVESSA_BIN=path bench/media.sh    another build (default: build/release/orvessa)
# Needs nginx, wrk and curl: scripts/install-deps.sh --bench
set -euo pipefail
source "$(dirname "$0")/common.sh"
rounds=${1:-3}
for tool in nginx wrk curl; do
  command -v "$tool" >/dev/null || [[ -x /usr/sbin/$tool ]] || { echo "missing $tool: scripts/install-deps.sh --bench" >&2; exit 1; }
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

chmod 755 "$work"  # nginx workers read the files as an unprivileged user
files=$work/files
mkdir -p "$files"
echo "making files ..."
head -c 1G /dev/urandom >"$files/big.mp4"
head -c 16M /dev/urandom >"$files/mid.mp4"
head -c 256K /dev/urandom >"$files/picture.jpg"
cat "$files"/* >/dev/null  # warm the page cache

# --- nginx, in the foreground, from a configuration of our own --------------------------
start_nginx() {  # $1: on|off
  local conf=$work/nginx-$1.conf
  mkdir -p "$work/nginx-$1"
  cat >"$conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx-$1/pid;
error_log $work/nginx-$1/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx-$1;
  proxy_temp_path $work/nginx-$1;
  fastcgi_temp_path $work/nginx-$1;
  uwsgi_temp_path $work/nginx-$1;
  scgi_temp_path $work/nginx-$1;
  sendfile $1;
  output_buffers 2 64k;
  keepalive_requests 1000000;
  types { image/jpeg jpg; video/mp4 mp4; }
  server { listen 127.0.0.1:$2; root $files; }
}
CONF
  "$nginx_bin" -c "$conf" -e "$work/nginx-$1/error.log" &
  pids+=($!)
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$2/picture.jpg" && return; sleep 0.05; done
  echo "nginx did not start" >&2; exit 1
}
nginx_on_port=18431
nginx_off_port=18432
start_nginx on $nginx_on_port
start_nginx off $nginx_off_port

# --- Orvessa, with a catalog of the same folder ------------------------------------------
"$bin" --port 0 --directory "$files" >"$work/banner" 2>&1 &
orvessa_pid=$!
pids+=($orvessa_pid)
for _ in $(seq 100); do grep -q 'Press Ctrl' "$work/banner" 2>/dev/null && break; sleep 0.05; done
port=$(head -n1 "$work/banner" | sed 's/.*://')
base=http://127.0.0.1:$port
token=$(curl -s "$base/api/bootstrap" | sed 's/.*"token":"\([0-9a-f]*\)".*/\1/')
directory=$(curl -s -H "X-Orvessa-Token: $token" "$base/api/directories" | sed 's/^{"current":{"id":"\([0-9a-f]*\)".*/\1/')
catalog=$(curl -s -H "X-Orvessa-Token: $token" -H 'Content-Type: application/json' \
  -d "{\"directoryId\":\"$directory\"}" "$base/api/catalogs")
catalog_id=$(sed 's/^{"catalogId":"\([0-9a-f]*\)".*/\1/' <<<"$catalog")
item() { sed "s/.*\"id\":\"\([0-9a-f]*\)\",\"name\":\"$1\".*/\1/" <<<"$catalog"; }
declare -A orvessa_url=(
  [big]="$base/media/$catalog_id/$(item big.mp4)"
  [mid]="$base/media/$catalog_id/$(item mid.mp4)"
  [picture]="$base/media/$catalog_id/$(item picture.jpg)"
)
url() {  # $1: server (orvessa|on|off), $2: file key
  case $1 in
    orvessa) echo "${orvessa_url[$2]}" ;;
    on) echo "http://127.0.0.1:$nginx_on_port/$(file_of "$2")" ;;
    off) echo "http://127.0.0.1:$nginx_off_port/$(file_of "$2")" ;;
  esac
}
file_of() { case $1 in big) echo big.mp4 ;; mid) echo mid.mp4 ;; picture) echo picture.jpg ;; esac; }

# --- measurements: each prints one number, higher is better -----------------------------
one_download() { curl -s -o /dev/null -w '%{speed_download}\n' "$(url "$1" big)" | awk '{ print $1 / 1073741824 }'; }  # GiB/s
requests() { wrk -t2 -c32 -d10s "$(url "$1" picture)" | awk '/Requests\/sec/ { print $2 }'; }
ranges() {
  wrk -t2 -c32 -d10s -H 'Range: bytes=0-65535' "$(url "$1" picture)" | awk '/Requests\/sec/ { print $2 }'
}
concurrent() {  # total GiB/s of 64 downloads at once of the 16 MiB file
  local out
  out=$(wrk -t2 -c64 -d10s "$(url "$1" mid)")
  awk '/Transfer\/sec/ { v = $2; u = substr(v, length(v) - 1); n = v + 0;
       if (u == "GB") n *= 1; else if (u == "MB") n /= 1024; else if (u == "KB") n /= 1048576; print n }' <<<"$out"
}

declare -A result
for measure in one_download requests ranges concurrent; do
  for server in orvessa on off; do : >"$work/$measure-$server"; done
  for ((r = 0; r < rounds; r++)); do
    for server in orvessa on off; do "$measure" "$server" >>"$work/$measure-$server"; done
  done
  for server in orvessa on off; do result[$measure-$server]=$(median <"$work/$measure-$server"); done
done
peak=$(awk '/^VmHWM/ { print $2 }' "/proc/$orvessa_pid/status")

report() {  # $1 measure, $2 label, $3 unit, $4 target ratio
  local o=${result[$1-orvessa]} on=${result[$1-on]} off=${result[$1-off]} best
  best=$(awk -v a="$on" -v b="$off" 'BEGIN { print (a > b) ? a : b }')
  printf '%-44s orvessa %10.2f  nginx sendfile on %10.2f  off %10.2f  %s  ratio %.2f (target >= %s)\n' \
    "$2" "$o" "$on" "$off" "$3" "$(awk -v a="$o" -v b="$best" 'BEGIN { print a / b }')" "$4"
}
echo "median of $rounds rounds, alternating servers; $(date -u +%Y-%m-%d), $(nproc) cores"
report one_download "one connection, 1 GiB file" "GiB/s" 1.0
report requests "256 KiB picture, wrk -t2 -c32 -d10s" "req/s" 1.0
report ranges "same with Range: bytes=0-65535" "req/s" 1.0
report concurrent "64 downloads of a 16 MiB file" "GiB/s" 1.0
printf 'orvessa peak resident after all of it: %.1f MiB (target under 64 MiB)\n' "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
