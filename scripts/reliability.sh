#!/usr/bin/env bash
# Runs the load, fault and link-race tests against the optimised executable for longer than
# the test command does, and prints their figures.
#   scripts/reliability.sh [SECONDS] [CONNECTIONS]     default: 30 seconds, 1000 connections
# SECONDS is the length of each timed part (the load, the fault rounds, the link swaps); from
# 40 on, the test of a half-sent request also waits out the server's 30-second request timeout.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=${1:-30}
connections=${2:-1000}

scripts/install-deps.sh --test
cmake --preset release >/dev/null
cmake --build build/release --target reliability_tests
mkdir -p build/reliability
log=build/reliability/last-run.log
ORVESSA_RELIABILITY_SECONDS=$seconds ORVESSA_LOAD_CONNECTIONS=$connections \
  build/release/tests/reliability_tests --gtest_color=no | tee "$log"
echo
echo "== figures ($seconds s per timed part, $connections connections)"
grep '^\[figure\]' "$log" | sed 's/^\[figure\] /  /'
