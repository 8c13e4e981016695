#!/usr/bin/env bash
# The page with a large folder, in Debian's Chromium against the real executable (bench/page.mjs):
# from the click on "Select folder" to the first picture shown, and the longest main-thread task.
#   bench/page.sh [ROUNDS] [CASE]        (default 5 rounds; CASE: flat-20000, nested-20000, flat-100000)
#   ORVESSA_BIN=path bench/page.sh       another build (default: build/release/orvessa)
#   ORVESSA_BEFORE=path bench/page.sh    also an older build, round by round beside this one
#   ORVESSA_PROFILE=DIR bench/page.sh    also writes a CPU profile of each case's first choice to DIR
set -euo pipefail
source "$(dirname "$0")/common.sh"
[[ -x /usr/bin/chromium ]] || { echo "needs /usr/bin/chromium (scripts/install-deps.sh --test)" >&2; exit 1; }
[[ -d $root/web/node_modules/playwright-core ]] || (cd "$root/web" && npm ci)
ORVESSA_BIN=$bin exec node "$root/bench/page.mjs" "${1:-5}" "${2:-}"
