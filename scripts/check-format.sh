#!/usr/bin/env bash
# Checks that the sources are laid out as their formatters say: the C++ of src/, tests/, fuzz/
# and bench/ by clang-format 14 (.clang-format), the page's sources by its own formatter
# (web/.prettierrc.json, installed with the page's packages). With --fix, rewrites them instead.
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
[[ ${1:-} == --fix ]] && fix=1

mapfile -t cpp < <(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'fuzz/*.cpp' 'bench/*.cpp')
if ((fix)); then
  clang-format-14 -i "${cpp[@]}"
  npm --prefix web run --silent format >/dev/null
else
  clang-format-14 --dry-run --Werror "${cpp[@]}"
  npm --prefix web run --silent format:check
fi
