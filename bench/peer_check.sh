#!/usr/bin/env bash
# The cost of the peer check per accepted connection: the kernel's socket diagnostics and the
# /proc/net/tcp fallback, with 10 and 1,000 other loopback connections open, beside the cost
# of making and accepting a loopback connection at all (bench/peer_check.cpp).
#   bench/peer_check.sh [REPETITIONS]     (default 5; the median of them is printed)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
repetitions=${1:-5}

build=$root/build/release
[[ -f $build/build.ninja ]] || (cd "$root" && cmake --preset release >/dev/null)
cmake --build "$build" --target peer_check_bench >/dev/null ||
  { echo "peer_check: the build has no peer_check_bench; it needs Google Benchmark (Debian: libbenchmark-dev)" >&2; exit 1; }
"$build/tests/peer_check_bench" --benchmark_repetitions="$repetitions" --benchmark_min_time=0.5 \
  --benchmark_report_aggregates_only=true 2>&1 | grep -v -e '_mean ' -e '_stddev ' -e '_cv '
