#!/usr/bin/env bash
# Installs what Orvessa needs on Debian 12, only what is missing. Quiet and quick when
# everything is already there; safe to run again and again. Each set includes the ones above:
#   scripts/install-deps.sh             building and running: compiler, CMake, Boost, CLI11,
#                                       Node.js and the page's npm packages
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
command -v npm >/dev/null 2>&1 || packages+=(npm)
# MinGW-w64's C++ compiler with POSIX threads, GoogleTest's sources to build for it, and
# 64-bit Wine to run what it makes.
((level >= 1)) && packages+=(g++-mingw-w64-x86-64-posix googletest wine64)
# The manual page, the package's dependencies (dpkg-shlibdeps; CPack finds executables with file).
((level >= 2)) && packages+=(help2man dpkg-dev file)
((level >= 3)) && packages+=(
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  chromium fonts-liberation fonts-symbola ffmpeg procps
  lintian)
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

# npm ci only when the lock file changed since the last install.
web=$root/web
if [[ ! -f $web/node_modules/.package-lock.json || $web/package-lock.json -nt $web/node_modules/.package-lock.json ]]; then
  echo "install-deps: npm ci"
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
