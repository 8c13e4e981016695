#!/usr/bin/env bash
# Builds the release packages into dist/, each named with the project's version:
#   orvessa_VERSION_amd64.deb                 the Debian package
#   orvessa-VERSION-linux-x86_64.tar.gz       the Linux executable, README.md and COPYRIGHT,
#                                             the menu's entry, its launcher and the icon
#   orvessa-VERSION-windows-x86_64.zip        orvessa.exe, README.txt, COPYRIGHT.txt and
#                                             "Start Orvessa.cmd"
# and SHA256SUMS. The executables are build/release/orvessa and build/windows/orvessa.exe as
# they are, built here when missing or out of date: the test command tests those builds, then
# packages them and checks the packages (scripts/test-packages.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh --package
cmake --preset release >/dev/null
cmake --build build/release --target orvessa package_docs package_icons
scripts/build-windows.sh

rm -rf dist
for build in build/release build/windows; do
  (cd "$build" && cpack -B "$root/dist" >/dev/null)
done
rm -rf dist/_CPack_Packages
(cd dist && sha256sum -- * >SHA256SUMS)
ls -l dist
