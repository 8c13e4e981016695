#!/usr/bin/env bash
# A recursive catalog of about 100,000 entries through the real endpoint, beside the same
# walk done by find and sort, then the phases of the scan in process.
#   bench/catalog.sh [ROUNDS]           (default 5)
#   ORVESSA_BIN=path bench/catalog.sh   another build (default: build/release/orvessa)
set -euo pipefail
source "$(dirname "$0")/common.sh"
rounds=${1:-5}

work=$(mktemp -d)
trap '[[ -n ${pid:-} ]] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
tree=$work/tree
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# 10 × 10 × 10 folders, and 3 or 4 below each of those: 4,710 folders, four levels deep.
# 77,000 media files, 17,000 others and 1,000 links spread over the deepest folders.
echo "making the tree in $tree ..."
mkdir -p "$tree"
(
  cd "$tree"
  awk 'BEGIN {
    n = 0
    for (a = 0; a < 10; a++) for (b = 0; b < 10; b++) for (c = 0; c < 10; c++) {
      k = (a * 100 + b * 10 + c) < 710 ? 4 : 3
      for (d = 0; d < k; d++) leaf[n++] = sprintf("a%d/b%d/c%d/d%d", a, b, c, d)
    }
    for (i = 0; i < n; i++) print "dir " leaf[i]
    split("jpg JPG jpeg png webp gif avif mp4", media, " ")
    split("txt xmp json mov", other, " ")
    for (i = 0; i < 77000; i++) print "file " leaf[i % n] "/img" i "." media[i % 8 + 1]
    for (i = 0; i < 17000; i++) print "file " leaf[(i * 7) % n] "/note" i "." other[i % 4 + 1]
    for (i = 0; i < 1000; i++) print "link " leaf[(i * 13) % n] "/link" i ".jpg"
  }' >"$work/plan"
  awk '$1 == "dir" { print $2 }' "$work/plan" | xargs mkdir -p
  awk '$1 == "file" { print $2 }' "$work/plan" | xargs touch
  awk '$1 == "link" { print $2 }' "$work/plan" | while read -r l; do ln -s ../../../../a0/b0/c0/d0 "$l"; done
)
entries=$(find "$tree" -mindepth 1 | wc -l)
echo "entries: $entries"

reference() {
  find "$tree" -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' -o -iname '*.webp' \
    -o -iname '*.gif' -o -iname '*.avif' -o -iname '*.mp4' \) | LC_ALL=C sort >/dev/null
}
reference  # warm the cache

"$bin" --port 0 --directory "$tree" >"$work/banner" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q 'Press Ctrl' "$work/banner" 2>/dev/null && break; sleep 0.05; done
port=$(head -n1 "$work/banner" | sed 's/.*://')
base=http://127.0.0.1:$port
token=$(curl -s "$base/api/bootstrap" | sed 's/.*"token":"\([0-9a-f]*\)".*/\1/')
directory=$(curl -s -H "X-Orvessa-Token: $token" "$base/api/directories" | sed 's/^{"current":{"id":"\([0-9a-f]*\)".*/\1/')

: >"$work/find" ; : >"$work/catalog"
for ((i = 0; i < rounds; i++)); do
  t0=$(now_ms); reference; t1=$(now_ms)
  echo $((t1 - t0)) >>"$work/find"
  t0=$(now_ms)
  reply=$(curl -s -o "$work/reply" -w '%{http_code}' -H "X-Orvessa-Token: $token" -H 'Content-Type: application/json' \
    -d "{\"directoryId\":\"$directory\",\"recursive\":true}" "$base/api/catalogs")
  t1=$(now_ms)
  [[ $reply == 200 ]] || { echo "catalog creation failed: $reply $(head -c 300 "$work/reply")" >&2; exit 1; }
  echo $((t1 - t0)) >>"$work/catalog"
  catalog=$(sed 's/^{"catalogId":"\([0-9a-f]*\)".*/\1/' "$work/reply")
  curl -s -o /dev/null -X DELETE -H "X-Orvessa-Token: $token" "$base/api/catalogs/$catalog"
done
items=$(grep -o '"kind"' "$work/reply" | wc -l)
peak=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
kill -INT "$pid"; wait "$pid" || true; pid=

find_ms=$(median <"$work/find")
catalog_ms=$(median <"$work/catalog")
printf 'items in the reply          %d (%d bytes)\n' "$items" "$(stat -c %s "$work/reply")"
printf 'find | sort, median         %.0f ms\n' "$find_ms"
printf 'catalog request, median     %.0f ms (%.2fx; target at most 1.0x, aim 0.8x)\n' "$catalog_ms" "$(awk -v a="$catalog_ms" -v b="$find_ms" 'BEGIN { print a / b }')"
printf 'server peak resident        %.1f MiB (target no higher than 52.8 MiB)\n' "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"

# The same tree, phase by phase, in process (bench/scan_phases.cpp); skipped with
# ORVESSA_PHASES=0. It measures the library of build/release, whatever ORVESSA_BIN says.
if [[ ${ORVESSA_PHASES:-1} != 0 ]]; then
  build=$root/build/release
  [[ -f $build/build.ninja ]] || (cd "$root" && cmake --preset release >/dev/null)
  cmake --build "$build" --target scan_phases_bench >/dev/null
  echo
  echo "phases, in process (median of $rounds):"
  "$build/tests/scan_phases_bench" "$tree" "$rounds"
fi
