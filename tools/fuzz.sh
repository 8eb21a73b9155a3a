#!/usr/bin/env bash
# Exploration: runs each libFuzzer program of the clang build for a while, starting from its committed corpus, and
# merges what it found back into fuzz/corpus/<name>/ with libFuzzer's -merge=1 (only inputs that add coverage are
# kept), so the corpus grows and every build with tests replays the finds (tests fuzz.<name>). Not part of CI:
# review and commit the grown corpus. A crash stops the run and leaves its input in build/fuzz-finds/.
# Usage: tools/fuzz.sh [NAME...]   (default: every fuzz target)
#   TARNNQ_FUZZ_SECONDS  seconds per target (default 300)
#   TARNNQ_FUZZ_JOBS     libFuzzer processes per target, side by side (default 1)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${TARNNQ_FUZZ_SECONDS:-300}
jobs=${TARNNQ_FUZZ_JOBS:-1}
cmake --preset clang >/dev/null
names=("$@")
if [[ ${#names[@]} -eq 0 ]]; then
  for dir in fuzz/corpus/*/; do
    names+=("$(basename "$dir")")
  done
fi
targets=()
for name in "${names[@]}"; do
  targets+=("fuzz_$name")
done
cmake --build --preset clang --target "${targets[@]}"
finds=$root/build/fuzz-finds
mkdir -p "$finds"
for name in "${names[@]}"; do
  fuzzer=$root/build/clang/fuzz/fuzz_$name
  corpus=$root/fuzz/corpus/$name
  work=$(mktemp -d)
  echo "-- fuzz_$name for ${seconds}s from $(find "$corpus" -type f | wc -l) corpus inputs"
  # New inputs go to the scratch folder first; the committed corpus is only read.
  parallel=()
  [[ $jobs -gt 1 ]] && parallel=(-jobs="$jobs" -workers="$jobs")
  (cd "$finds" && "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    "${parallel[@]}" "$work" "$corpus" 2>&1 | tail -n 12)
  before=$(find "$corpus" -type f | wc -l)
  "$fuzzer" -merge=1 -timeout=10 -rss_limit_mb=4096 "$corpus" "$work" 2>&1 | tail -n 2
  echo "-- fuzz_$name: corpus $before -> $(find "$corpus" -type f | wc -l) inputs"
  rm -rf "$work"
done
echo "-- review and commit fuzz/corpus/ (git status fuzz/corpus)"
