#!/usr/bin/env bash
# The dates taken of 20,000 camera-like JPEGs in the page cache, through the real server: ten
# slices of 2,000 one after the other, as the page asks for them, beside a reference that
# reads the same first 4 KiB of every file with head. Then what one file costs, in process.
#   bench/dates.sh [ROUNDS]            (default 5)
#   COUNT=5000 bench/dates.sh          another number of pictures
#   ORVESSA_BIN=path bench/dates.sh    another build (default: build/release/orvessa)
set -euo pipefail
source "$(dirname "$0")/common.sh"
rounds=${1:-5}
count=${COUNT:-20000}
slice=2000

work=$(mktemp -d)
trap '[[ -n ${pid:-} ]] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
pictures=$work/pictures
now_ms() { echo $(($(date +%s%N) / 1000000)); }

(cd "$root" && cmake --build build/release --target dates_files_bench dates_costs_bench >/dev/null)
mkdir -p "$pictures"
echo "making $count pictures in $pictures ..."
"$root/build/release/tests/dates_files_bench" "$pictures" "$count"
echo "$(du -sh "$pictures" | cut -f1) in all"

# What the file system costs at least: opening every file and reading its first page, in
# two processes at once as the server reads on two cores.
reference() { (cd "$pictures" && find . -name '*.jpg' -print0 | xargs -0 -P2 -n 2500 head -qc 4096 >/dev/null); }
reference  # warms the cache

"$bin" --port 0 --directory "$pictures" >"$work/banner" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q 'Press Ctrl' "$work/banner" 2>/dev/null && break; sleep 0.05; done
port=$(head -n1 "$work/banner" | sed 's/.*://')
base=http://127.0.0.1:$port
token=$(curl -s "$base/api/bootstrap" | sed 's/.*"token":"\([0-9a-f]*\)".*/\1/')
directory=$(curl -s -H "X-Orvessa-Token: $token" "$base/api/directories" | sed 's/^{"current":{"id":"\([0-9a-f]*\)".*/\1/')
catalog=$(curl -s -H "X-Orvessa-Token: $token" -H 'Content-Type: application/json' \
  -d "{\"directoryId\":\"$directory\"}" "$base/api/catalogs" | sed 's/^{"catalogId":"\([0-9a-f]*\)".*/\1/')

# One curl for all slices, on one connection, each asked when the one before has come.
urls=()
for ((start = 0; start < count; start += slice)); do
  urls+=(-o "$work/slice-$start" "$base/api/catalogs/$catalog/dates?start=$start&count=$slice")
done
dates() { curl -s -H "X-Orvessa-Token: $token" "${urls[@]}"; }
dates  # the first run reads what the scan did not: each file's first page

: >"$work/head"
: >"$work/dates"
for ((i = 0; i < rounds; i++)); do
  t0=$(now_ms); reference; t1=$(now_ms)
  echo $((t1 - t0)) >>"$work/head"
  t0=$(now_ms); dates; t1=$(now_ms)
  echo $((t1 - t0)) >>"$work/dates"
done
found=$(cat "$work"/slice-* | grep -o '"source":"exif"' | wc -l)

head_ms=$(median <"$work/head")
dates_ms=$(median <"$work/dates")
echo "median of $rounds rounds; $(date -u +%Y-%m-%d), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-52s %8.0f ms\n' "reference: first 4 KiB of each file (head, 2 at once)" "$head_ms"
printf '%-52s %8.0f ms  (%.2fx the reference; target under 2000 ms)\n' \
  "dates of $count pictures, $((count / slice)) slices of $slice" "$dates_ms" \
  "$(awk -v a="$dates_ms" -v b="$head_ms" 'BEGIN { print a / b }')"
echo "dates read from EXIF: $found of $count"
peak=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
printf 'orvessa peak resident: %.1f MiB\n' "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"

# The same files in a folder two levels down, as hard links.
mkdir -p "$pictures/a/b"
nested=$((count < 5000 ? count : 5000))
(cd "$pictures" && ln $(printf 'IMG_%05d.jpg ' $(seq 0 $((nested - 1)))) a/b/)
"$root/build/release/tests/dates_costs_bench" "$pictures" "" "$count" "$rounds"
"$root/build/release/tests/dates_costs_bench" "$pictures" "a/b/" "$nested" "$rounds"
