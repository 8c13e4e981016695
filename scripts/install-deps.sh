#!/usr/bin/env bash
# Installs what Orvessa needs on Debian 12, only what is missing. Quiet and quick when
# everything is already there; safe to run again and again. Each set includes the ones above:
#   scripts/install-deps.sh             building and running: compiler, CMake, Boost, CLI11,
#                                       Node.js, npm and the page's npm packages
#   scripts/install-deps.sh --windows   the Windows cross build and Wine to run it
#   scripts/install-deps.sh --package   the release packages (scripts/package.sh)
#   scripts/install-deps.sh --test      everything the test command runs
#   scripts/install-deps.sh --bench     also the tools the benchmarks compare against
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

level=0
case ${1:-} in
  "") ;;
  --windows) level=1 ;;
  --package) level=2 ;;
  --test) level=3 ;;
  --bench) level=4 ;;
  *) echo "usage: install-deps.sh [--windows|--package|--test|--bench]" >&2; exit 2 ;;
esac

packages=(g++ cmake ninja-build libboost1.81-dev libcli11-dev)
# Debian's Node 18 is enough; a machine that already has a newer node keeps it.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
# A machine without npm gets the one its registry publishes, one tarball at a pinned version
# checked against its published SHA-512 before anything of it runs: Debian's npm package
# brings 422 others with it. curl fetches it (through the system's certificates and proxy).
npm_version=10.8.2
npm_sha512=c7f0088c520a46596b85c6f8f1da943400199748a0f7ea8cb8df75469668dc26f6fb3ba26df87e2884a5ebe91557292d0f3db7d0929cdb4f14910c3032ac81fb
npm_home=$root/build/tools/npm
fetch_npm=0
if ! command -v npm >/dev/null 2>&1 && [[ $(cat "$npm_home/.version" 2>/dev/null) != "$npm_version" ]]; then
  fetch_npm=1
  packages+=(curl)
fi
# MinGW-w64's C++ compiler with POSIX threads, GoogleTest's sources to build for it, and
# 64-bit Wine to run what it makes.
((level >= 1)) && packages+=(g++-mingw-w64-x86-64-posix googletest wine64)
# The manual page, the package's dependencies (dpkg-shlibdeps; CPack finds executables with file),
# the icon's PNG sizes made from its SVG, and the desktop entry's check.
((level >= 2)) && packages+=(help2man dpkg-dev file librsvg2-bin desktop-file-utils)
# (xdg-user-dirs: the package test's menu launcher finds the pictures folder with it.)
((level >= 3)) && packages+=(
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev clang-format-14
  chromium fonts-liberation fonts-symbola ffmpeg procps
  lintian xdg-user-dirs)
((level >= 4)) && packages+=(nginx-light wrk iperf3 time findutils)

as_root() {
  if [[ $(id -u) == 0 ]]; then "$@"; else sudo "$@"; fi
}

# One dpkg-query for all: it lists the packages it knows, and none it has never heard of.
declare -A status=()
while read -r package state; do
  status[$package]=$state
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [[ ${status[$p]:-} == installed ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  log=$(mktemp /tmp/orvessa-apt.XXXXXX.log)
  # No questions (sudo would drop an exported DEBIAN_FRONTEND); waits for another apt or dpkg
  # run instead of failing on its lock.
  apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q)
  install() { as_root "${apt[@]}" install --no-install-recommends "${missing[@]}" >>"$log" 2>&1; }
  update() { as_root "${apt[@]}" update >>"$log" 2>&1; }
  # A stock image has no package lists: refresh them first. Lists that are there but stale
  # make the install fail: refresh them then, and try once more.
  if ! compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null; then
    update || true
  fi
  install || { update && install; } ||
    { tail -n 30 "$log" >&2; echo "install-deps: apt-get failed (log $log)" >&2; exit 1; }
  rm -f "$log"
fi

if ((fetch_npm)); then
  echo "install-deps: npm $npm_version from the registry"
  registry=${npm_config_registry:-${NPM_CONFIG_REGISTRY:-https://registry.npmjs.org/}}
  tarball=$(mktemp /tmp/orvessa-npm.XXXXXX.tgz)
  curl -fsSL --retry 3 -o "$tarball" "${registry%/}/npm/-/npm-$npm_version.tgz"
  if ! echo "$npm_sha512  $tarball" | sha512sum --check --status; then
    rm -f "$tarball"
    echo "install-deps: the npm tarball does not match its published SHA-512; nothing of it was used" >&2
    exit 1
  fi
  rm -rf "$npm_home"
  mkdir -p "$npm_home"
  tar -xzf "$tarball" -C "$npm_home" --strip-components=1 --no-same-owner
  rm -f "$tarball"
  # Its own bin/npm looks for npm beside node; this one runs it from where it is.
  mkdir -p "$root/build/tools/bin"
  printf '#!/bin/sh\nexec node "%s/bin/npm-cli.js" "$@"\n' "$npm_home" >"$root/build/tools/bin/npm"
  chmod +x "$root/build/tools/bin/npm"
  echo "$npm_version" >"$npm_home/.version"
fi
# The scripts and the build look for npm on the path, then there.
command -v npm >/dev/null 2>&1 || export PATH=$root/build/tools/bin:$PATH

# npm ci only when the lock file changed since the last install.
web=$root/web
if [[ ! -f $web/node_modules/.package-lock.json || $web/package-lock.json -nt $web/node_modules/.package-lock.json ]]; then
  echo "install-deps: npm ci"
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
