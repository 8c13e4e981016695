# Sourced by the benchmarks: the executable under test, built when it is the default one and
# missing, and the median of the numbers on standard input.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${ORVESSA_BIN:-$root/build/release/orvessa}
if [[ ! -x $bin ]]; then
  if [[ -n ${ORVESSA_BIN:-} ]]; then
    echo "no executable at $bin" >&2
    exit 1
  fi
  echo "building $bin" >&2
  (cd "$root" && cmake --preset release >/dev/null && cmake --build build/release --target orvessa >/dev/null)
fi

# The middle value, or the mean of the two middle values; "%.10g" keeps large counts of
# nanoseconds out of exponent form.
median() {
  sort -g | awk '{ v[NR] = $1 } END { printf "%.10g\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
