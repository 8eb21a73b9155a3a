#!/usr/bin/env bash
# Builds the benchmark preset and runs every benchmark program; results go to bench/results/<program>.json and
# the console. Usage: tools/run-benchmarks.sh [PROGRAM-SUBSTRING] [-- extra Google Benchmark flags]
set -euo pipefail
cd "$(dirname "$0")/.."
filter=${1:-}
[[ $filter == -- ]] && filter=""
shift $(( $# > 0 ? 1 : 0 )) || true
[[ ${1:-} == -- ]] && shift
cmake --workflow --preset bench
mkdir -p bench/results
echo "machine: $(nproc) cores, $(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
for b in build/bench/bench/bench_*; do
  [[ -x $b ]] || continue
  name=$(basename "$b")
  [[ -z $filter || $name == *"$filter"* ]] || continue
  echo "== $name"
  "$b" --benchmark_out="bench/results/$name.json" --benchmark_out_format=json "$@"
done
