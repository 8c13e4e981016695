#!/usr/bin/env bash
# Builds the Windows executable build/windows/orvessa.exe: 64-bit, one static console program,
# cross-built with MinGW-w64 from the same sources. The page is embedded as in the POSIX
# build: the one build/release already built is reused, otherwise it is built here.
#   scripts/build-windows.sh [TARGET...]    more targets to build besides orvessa
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh --windows

page=
[[ -f build/release/web-dist/index.html && -f build/release/web-dist.stamp ]] && page=$root/build/release/web-dist
cmake --preset windows -DORVESSA_WEB_DIST="$page" >/dev/null
cmake --build build/windows --target orvessa "$@"
echo "build-windows: $root/build/windows/orvessa.exe"
