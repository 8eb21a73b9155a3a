#!/usr/bin/env bash
# The ABI of libTarnNqUtility.so against the baseline committed with the release, abi/libTarnNqUtility.abi.
# Usage: tools/abi.sh check    fails on an incompatible change (tools/check.sh abi)
#        tools/abi.sh update   writes the baseline anew from this tree: the one command that accepts a change on
#                              purpose (commit abi/libTarnNqUtility.abi with it, and say why in the commit)
#
# The library is built as the release build is (NDEBUG, the same options) but unoptimised, with debug information,
# and its sources compiled in unity batches (several to a compiler run): its interface (the exported functions and
# variables, the sizes and layouts of the public types) is the same at every optimisation level and however the
# sources are grouped; -O0 compiles in about half the time, and the batches halve that again. libabigail's abidw
# writes that interface as seen from the installed headers: the exported functions and variables of the library's
# namespace and the public types they reach (abi/suppressions says what is left out). abidiff then compares that
# with the baseline. Added functions and variables are compatible and pass; a removed or changed one, a changed size
# or layout of a public type, a changed virtual table, fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=${1:-check}
[[ $mode == check || $mode == update ]] || { echo "usage: tools/abi.sh check|update" >&2; exit 2; }
"$root/tools/install-deps.sh" build abi

tree=$root/build/abi
cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O0 -DNDEBUG" -DCMAKE_CXX_FLAGS=-g \
  -DBUILD_TESTING=OFF -DTARNNQ_BUILD_TESTS=OFF \
  -DTARNNQ_BUILD_EXAMPLES=OFF -DTARNNQ_WARNINGS_AS_ERRORS=ON -DCMAKE_UNITY_BUILD=ON >/dev/null
cmake --build "$tree" --target TarnNqUtility
rm -rf "$tree/staging"
cmake --install "$tree" --prefix "$tree/staging" --component headers >/dev/null

baseline=$root/abi/libTarnNqUtility.abi
current=$tree/libTarnNqUtility.abi
abidw --suppressions "$root/abi/suppressions" --headers-dir "$tree/staging/include" --drop-private-types \
  --exported-interfaces-only --no-show-locs --no-corpus-path --no-comp-dir-path --drop-undefined-syms \
  --type-id-style hash --out-file "$current" "$tree/TarnNqUtility/libTarnNqUtility.so"
# Source paths relative to the tree, so the baseline does not depend on where it was written.
sed -i "s|path='$root/|path='|g" "$current"

if [[ $mode == update ]]; then
  cp "$current" "$baseline"
  echo "-- abi: wrote $baseline; commit it"
  exit 0
fi
[[ -f $baseline ]] || { echo "-- abi: no baseline $baseline (tools/abi.sh update writes one)" >&2; exit 1; }
rc=0
abidiff --no-added-syms --suppressions "$root/abi/suppressions" "$baseline" "$current" || rc=$?
if [[ $rc -ne 0 ]]; then
  echo "-- abi: libTarnNqUtility.so is not compatible with the baseline (abidiff status $rc)." >&2
  echo "   Mend the change, or accept it on purpose: tools/abi.sh update, and commit abi/libTarnNqUtility.abi." >&2
  exit 1
fi
echo "-- abi: compatible with the baseline (added functions, if any, are not listed)"
