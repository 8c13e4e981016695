#!/usr/bin/env bash
# Lists the tests of the last ctest run in a build folder that skipped themselves, each with
# the reason it gave, so that what did not run is seen in the test command's summary and not
# only in the tests' own output. The reasons come from ctest's log of that run, where each
# GoogleTest skip reads "<file>:<line>: Skipped", the reason, then "[  SKIPPED ] <name>".
#   scripts/skipped-tests.sh <build folder>
set -euo pipefail
log=${1:?usage: scripts/skipped-tests.sh <build folder>}/Testing/Temporary/LastTest.log
[[ -f $log ]] || { echo "skipped-tests: no ctest log at $log" >&2; exit 1; }

awk '
  /^\[ RUN      \] / { reason = ""; in_reason = 0; next }
  /^[^[].*:[0-9]+: Skipped$/ { in_reason = 1; next }
  /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ {
    name = $4
    gsub(/^[ \t]+|[ \t]+$/, "", reason)
    if (!(name in seen)) { seen[name] = 1; order[++count] = name; why[name] = reason }
    in_reason = 0; reason = ""; next
  }
  in_reason {
    line = $0; gsub(/^[ \t]+|[ \t]+$/, "", line)
    if (line != "") reason = reason (reason == "" ? "" : " ") line
  }
  END {
    if (count == 0) { print "No test skipped itself."; exit }
    if (count == 1) print "1 test skipped itself:"
    else printf "%d tests skipped themselves:\n", count
    for (i = 1; i <= count; ++i)
      printf "  %s: %s\n", order[i], why[order[i]] == "" ? "(no reason given)" : why[order[i]]
  }
' "$log"
