#!/usr/bin/env bash
# Installs what building and testing Orvessa needs on Debian 12, only what is missing.
# Quiet and quick when everything is already there; safe to run again and again.
#   scripts/install-deps.sh            build and test dependencies
#   scripts/install-deps.sh --bench    also the tools the benchmarks compare against
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

packages=(
  g++ cmake ninja-build pkg-config git
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  chromium fonts-liberation fonts-symbola ffmpeg procps
  # The Windows build: MinGW-w64's C++ compiler with POSIX threads, GoogleTest's sources to
  # build for it, and 64-bit Wine to run what it makes.
  g++-mingw-w64-x86-64-posix googletest wine64
)
if [[ ${1:-} == --bench ]]; then
  packages+=(nginx-light wrk iperf3 time findutils)
fi
# Debian's Node 18 is enough; a machine that already has a newer node keeps it.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

as_root() {
  if [[ $(id -u) == 0 ]]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [[ $status == installed ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # A stock image has no package lists; refresh them once when they are absent or stale.
  if ! as_root apt-get install -y -q --no-install-recommends "${missing[@]}" >/tmp/orvessa-apt.log 2>&1; then
    as_root apt-get update -q >>/tmp/orvessa-apt.log 2>&1
    as_root apt-get install -y -q --no-install-recommends "${missing[@]}" >>/tmp/orvessa-apt.log 2>&1 ||
      { tail -n 30 /tmp/orvessa-apt.log >&2; echo "install-deps: apt-get failed" >&2; exit 1; }
  fi
fi

# npm ci only when the lock file changed since the last install.
web=$root/web
if [[ ! -f $web/node_modules/.package-lock.json || $web/package-lock.json -nt $web/node_modules/.package-lock.json ]]; then
  echo "install-deps: npm ci"
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
