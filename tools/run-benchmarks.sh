#!/usr/bin/env bash
# Builds the benchmark preset and runs every benchmark program; results go to bench/results/<program>.json and
# the console. Usage: tools/run-benchmarks.sh [PROGRAM-SUBSTRING] [-- extra Google Benchmark flags]
# bench_text_numbers is run through its driver, bench/text_numbers.py: ours (through readFile and its table, and
# straight from the file) and DuckDB summing one column and converting every column of a generated 200 MB numeric
# file, each a fresh pinned process, medians of TARNNQ_NUMBERS_RUNS (3) at the core counts TARNNQ_NUMBERS_CORES
# (1,2,4,7, capped at the usable cores), pinned from core TARNNQ_NUMBERS_FIRST_CORE (0) on, into
# bench/results/text_numbers.json.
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
  if [[ $name == bench_text_numbers ]]; then
    usable=$(( $(nproc) - ${TARNNQ_NUMBERS_FIRST_CORE:-0} ))
    cores=()
    IFS=, read -ra wanted <<<"${TARNNQ_NUMBERS_CORES:-1,2,4,7}"
    for c in "${wanted[@]}"; do
      if (( c <= usable )); then cores+=("$c"); fi
    done
    cores_list=$(IFS=,; echo "${cores[*]}")
    python3 bench/text_numbers.py "$b" build/bench/numbers-data --jobs sum,columns,scansum,scancolumns \
      --cores "$cores_list" --first-core "${TARNNQ_NUMBERS_FIRST_CORE:-0}" \
      --runs "${TARNNQ_NUMBERS_RUNS:-3}" --out bench/results/text_numbers.json
    continue
  fi
  "$b" --benchmark_out="bench/results/$name.json" --benchmark_out_format=json "$@"
done
