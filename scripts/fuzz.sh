#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a set time, at most one per core at once.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     default: 600 seconds, every target
# First replays the kept inputs of past findings (fuzz/regressions/TARGET), then fuzzes from
# the committed seeds (fuzz/corpus/TARGET) into a working corpus under build/fuzz/corpus.
# A finding is written to build/fuzz/findings/TARGET/ and makes the script fail; logs and a
# summary line per target (runs, seconds, coverage) are in build/fuzz/logs/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=${1:-600}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(range_fuzz paths_fuzz decoding_fuzz pipeline_fuzz dates_fuzz)

scripts/install-deps.sh --test

# The page's build output is reused when a release build made one; else the preset builds it.
web_dist=()
[[ -f build/release/web-dist/index.html ]] && web_dist=(-DORVESSA_WEB_DIST="$root/build/release/web-dist")
cmake --preset fuzz "${web_dist[@]}" >/dev/null
cmake --build build/fuzz

bin=build/fuzz/fuzz
mkdir -p build/fuzz/logs

run_target() {
  local target=$1
  local log=build/fuzz/logs/$target.log
  local corpus=build/fuzz/corpus/$target
  local findings=build/fuzz/findings/$target
  mkdir -p "$corpus" "$findings"
  {
    if [[ -d fuzz/regressions/$target ]]; then
      "$bin/$target" -runs=0 fuzz/regressions/$target/* || return 1
    fi
    "$bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$corpus" "fuzz/corpus/$target"
  } >"$log" 2>&1
}

summary() {
  local target=$1 status=$2 log=build/fuzz/logs/$1.log
  local runs time cov
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  time=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | tail -1 | awk '{print $5}' || true)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 || true)
  printf '%-15s %-7s runs=%s seconds=%s %s\n' "$target" "$status" "${runs:-?}" "${time:-?}" "${cov:-}"
}

jobs=$(nproc)
declare -A pids=()
failed=0
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  run_target "$target" &
  pids[$target]=$!
done
: >build/fuzz/logs/summary.txt
for target in "${targets[@]}"; do
  if wait "${pids[$target]}"; then status=ok; else status=FINDING; failed=1; fi
  summary "$target" "$status" | tee -a build/fuzz/logs/summary.txt
done
if ((failed)); then
  echo "fuzz: a target found a failing input; see build/fuzz/logs and build/fuzz/findings" >&2
  exit 1
fi
