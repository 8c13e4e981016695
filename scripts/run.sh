#!/usr/bin/env bash
# Builds Orvessa and starts it; arguments go to the program (e.g. --open, --port 0).
# The slideshow starts in the folder this is run from.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake --preset release -S "$root" >/dev/null
cmake --build "$root/build/release" --target orvessa >/dev/null
exec "$root/build/release/orvessa" "$@"
