#!/usr/bin/env bash
# Everything CI checks, stage by stage. Usage: tools/check.sh [STAGE...]; with no stage, all of them in order.
#   release   release build: unit, stress and module tests
#   valgrind  memcheck over every unit-test program of the release build (ctest -L memcheck; death tests left out)
#   asan      AddressSanitizer + UndefinedBehaviorSanitizer build, whole suite
#   tsan      ThreadSanitizer build, whole suite
#   clang     clang build with -Wthread-safety -Werror, unit tests, each fuzzer briefly
#   arm64     cross-built for 64-bit Arm Linux, every test (unit, stress, module, example) run under qemu-aarch64
#   libcxx    clang with libc++ instead of libstdc++, every test
#   bench     every benchmark built and run once, briefly
#   examples  the tour and the examples built and run
#   consumer  install into a temporary prefix, build and run a consumer via find_package and via pkg-config
#   style     the lines a change touches follow .clang-format; the library sources it touches pass .clang-tidy
#   docs      the API reference (Doxygen) over the headers installed into a staging prefix; fails on any warning
#   windows   cross-build for 64-bit Windows with MinGW-w64 (oneTBB and GoogleTest built from Debian's sources,
#             cached in build/windows), -Werror; every test, the tour and the snippets under wine
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
: "${CMAKE_BUILD_PARALLEL_LEVEL:=$(nproc)}"
: "${CTEST_PARALLEL_LEVEL:=$(nproc)}"
export CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL

banner() { printf '\n==== %s ====\n' "$*"; }

# With TARNNQ_UNIT_TESTS_DONE=1 (.ci/run, right after `make test` on the same build) the unit tests are not run
# a second time: only the stress and module tests remain.
stage_release() {
  banner "release: unit, stress and module tests"
  if [[ ${TARNNQ_UNIT_TESTS_DONE:-} == 1 ]]; then
    cmake --preset release >/dev/null
    cmake --build --preset release
    ctest --test-dir build/release -LE 'unit|memcheck' --no-tests=error --output-on-failure --timeout 900
  else
    cmake --workflow --preset release
  fi
}

# Each unit-test program runs once under memcheck, as the CTest test memcheck.<program> of the release build
# (cmake/TarnNqMemcheck.cmake: options, exclusions and their reasons). memcheck runs a program's threads one at a
# time, so the programs run side by side.
stage_valgrind() {
  banner "valgrind memcheck: unit tests of the release build"
  cmake --preset release >/dev/null
  cmake --build --preset release
  ctest --test-dir build/release -L memcheck -j "$CTEST_PARALLEL_LEVEL" --no-tests=error --output-on-failure
}

stage_asan() {
  banner "AddressSanitizer + UndefinedBehaviorSanitizer"
  cmake --workflow --preset asan
}

stage_tsan() {
  banner "ThreadSanitizer"
  cmake --workflow --preset tsan
}

stage_clang() {
  banner "clang: -Wthread-safety -Werror, unit tests, fuzzers"
  cmake --workflow --preset clang
  local seconds=${TARNNQ_FUZZ_SECONDS:-60}
  local found=0
  for fuzzer in build/clang/fuzz/fuzz_*; do
    [[ -x $fuzzer ]] || continue
    found=1
    local name corpus work
    name=$(basename "$fuzzer")
    corpus=$root/fuzz/corpus/${name#fuzz_}
    work=$(mktemp -d)
    [[ -d $corpus ]] && cp -r "$corpus/." "$work/"
    echo "-- $name for ${seconds}s"
    "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 "$work" 2>&1 | tail -n 12
    rm -rf "$work"
  done
  [[ $found -eq 1 ]] || echo "-- no fuzz targets built"
}

# The library, its tests, the tour and the examples cross-built with Debian's aarch64-linux-gnu toolchain against
# the arm64 multiarch oneTBB and GoogleTest (cmake/aarch64-linux-gnu.cmake), and every test run under qemu-aarch64
# through CMAKE_CROSSCOMPILING_EMULATOR. Under the emulator the death tests fork without re-executing the program
# and the module tests start their children through qemu (tests/support/DeathTest.h, TARNNQ_TEST_EMULATOR); the
# one test that forks a multi-threaded process skips with its reason. No memcheck: valgrind runs host programs.
stage_arm64() {
  banner "arm64: cross-built for aarch64, every test under qemu-aarch64"
  "$root/tools/install-deps.sh" arm64
  cmake --workflow --preset arm64
}

# clang with libc++: Debian builds oneTBB and GoogleTest for libstdc++ only, so tools/build-libcxx-deps.sh builds
# both from Debian's sources into build/libcxx-deps once (kept until their versions or clang's change); then the
# library, tests, tour and examples (preset libcxx) and every test but memcheck.
stage_libcxx() {
  banner "libcxx: clang with libc++, every test"
  "$root/tools/install-deps.sh" libcxx
  "$root/tools/build-libcxx-deps.sh" "$root/build/libcxx-deps-work" "$root/build/libcxx-deps"
  cmake --workflow --preset libcxx
}

stage_bench() {
  banner "benchmarks: build and one brief run each"
  cmake --workflow --preset bench
  local ran=0
  for b in build/bench/bench/bench_*; do
    [[ -x $b ]] || continue
    ran=1
    echo "-- $(basename "$b")"
    TARNNQ_BENCH_QUICK=1 "$b" --benchmark_min_time=0.001 >/dev/null
  done
  [[ $ran -eq 1 ]] || echo "-- no benchmarks built"
}

stage_examples() {
  banner "examples"
  cmake --preset release >/dev/null
  cmake --build --preset release
  ctest --preset release -L example
  ./build/release/examples/tour/tour --quick >/dev/null
  python3 tools/check-readme-snippets.py
  for page in docs/howto-*.md; do python3 tools/check-readme-snippets.py "$page"; done
  # The report's plot script runs only after a full benchmark run (make bench-report); compiling it here, without
  # writing bytecode into the tree, keeps it from rotting unseen.
  python3 -c 'import sys; [compile(open(f).read(), f, "exec") for f in sys.argv[1:]]' bench/*.py tools/*.py
}

stage_consumer() {
  banner "consumer: find_package and pkg-config from an install prefix"
  local prefix work
  prefix=$(mktemp -d)
  work=$(mktemp -d)
  cmake -S . -B "$work/lib" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTARNNQ_BUILD_EXAMPLES=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
  cmake --build "$work/lib"
  cmake --install "$work/lib" >/dev/null
  cmake -S tests/consumer -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/consumer"
  "$work/consumer/consumer"
  PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$prefix/lib64/pkgconfig" \
    g++ -std=c++17 tests/consumer/consumer.cpp -o "$work/pkgconfig-consumer" \
    $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$prefix/lib64/pkgconfig" pkg-config --cflags --libs TarnNqUtility) \
    -Wl,-rpath,"$prefix/lib"
  "$work/pkgconfig-consumer"
  rm -rf "$prefix" "$work"
}

# A change is what differs from TARNNQ_STYLE_BASE: by default the merge base with origin/main, or on main itself
# (CI's clean clone) the commit before HEAD; uncommitted edits count too. Only the lines it touches must follow
# .clang-format (older code that differs is left alone); the library sources it touches must pass .clang-tidy,
# read with the clang build's compile commands.
stage_style() {
  banner "style: clang-format and clang-tidy over what the change touches"
  local base=${TARNNQ_STYLE_BASE:-} head
  head=$(git rev-parse HEAD)
  if [[ -z $base ]]; then
    base=$(git merge-base HEAD origin/main 2>/dev/null || true)
    [[ -n $base && $base != "$head" ]] || base=$(git rev-parse -q --verify HEAD~1 || true)
  fi
  [[ -n $base ]] || { echo "-- no earlier commit to compare with"; return 0; }
  echo "-- changes since $(git log -1 --format='%h %s' "$base")"
  local format
  format=$(git clang-format --diff --extensions h,cpp "$base" -- . 2>&1 || true)
  if [[ $format == diff* ]]; then
    echo "$format"
    echo "-- these changed lines differ from .clang-format: run git clang-format $base" >&2
    return 1
  fi
  local -a sources
  mapfile -t sources < <(git diff --name-only --diff-filter=d "$base" -- 'TarnNqUtility/*.cpp' 'companions/*.cpp')
  if [[ ${#sources[@]} -gt 0 ]]; then
    cmake --preset clang >/dev/null
    # Another platform's files (platform/windows/) are not compiled here, so clang-tidy cannot read them;
    # the windows stage builds them with -Werror.
    local -a compiled=()
    local source
    for source in "${sources[@]}"; do
      if grep -qF "\"file\": \"$root/$source\"" build/clang/compile_commands.json; then
        compiled+=("$source")
      else
        echo "-- style: $source is not compiled on this platform; clang-tidy leaves it out"
      fi
    done
    sources=("${compiled[@]}")
  fi
  if [[ ${#sources[@]} -gt 0 ]]; then
    local tidy rc=0
    tidy=$(clang-tidy -p build/clang --quiet --warnings-as-errors='*' \
      --header-filter="^$root/(TarnNqUtility|companions)/" "${sources[@]}" 2>&1) || rc=$?
    grep -v 'warnings generated\.$' <<<"$tidy" || true
    [[ $rc -eq 0 ]] || return $rc
  fi
  echo "-- style: ${#sources[@]} library source(s) checked with clang-tidy"
}

# The headers are installed into a staging prefix (nothing needs building for that) and Doxygen reads them there,
# so the reference shows exactly what a user gets; any Doxygen warning fails it (WARN_AS_ERROR).
stage_docs() {
  banner "API reference: Doxygen over the installed headers"
  local tree=build/docs/cmake staging=build/docs/staging
  cmake -S . -B "$tree" -DBUILD_TESTING=OFF -DTARNNQ_BUILD_TESTS=OFF -DTARNNQ_BUILD_EXAMPLES=OFF >/dev/null
  rm -rf "$staging" build/docs/html build/docs/xml
  cmake --install "$tree" --prefix "$root/$staging" --component headers >/dev/null
  TARNNQ_VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$tree/CMakeCache.txt") doxygen docs/Doxyfile
  python3 tools/check-contracts.py build/docs/xml "$staging/include"
  echo "-- API reference: build/docs/html/index.html"
}

# Windows x64: MinGW-w64 cross-build, every test label and the examples run under wine. Debian packages neither
# oneTBB nor GoogleTest for MinGW, so tools/build-windows-deps.sh builds them from Debian's sources into
# build/windows/deps once (kept until their versions or the toolchain file change). Wine keeps its prefix in
# build/windows/wineprefix.
stage_windows() {
  banner "windows: MinGW-w64 cross-build, tests and examples under wine"
  "$root/tools/install-deps.sh" windows
  local dir=$root/build/windows
  "$root/tools/build-windows-deps.sh" "$dir/deps-work" "$dir/deps"
  cmake -S . -B "$dir/build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/x86_64-w64-mingw32.cmake" \
    -DCMAKE_FIND_ROOT_PATH="$dir/deps" -DCMAKE_BUILD_TYPE=Release -DTARNNQ_WARNINGS_AS_ERRORS=ON >/dev/null
  cmake --build "$dir/build"
  # The programs find their DLLs through WINEPATH: MinGW's runtime, oneTBB, and the kit's own libraries.
  local -a dlls=(/usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib "$dir/deps/bin"
    "$dir/build/TarnNqUtility" "$dir/build/companions")
  local winepath="" d
  for d in "${dlls[@]}"; do
    winepath+="${winepath:+;}Z:${d//\//\\}"
  done
  local wine=/usr/lib/wine
  (
    export WINEPREFIX=$dir/wineprefix WINEDEBUG=-all WINEPATH=$winepath
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
      "$wine/wine64" wineboot --init >/dev/null 2>&1
    fi
    # Afterwards the prefix's wine server is stopped, with any program of this run that a timeout left behind.
    trap '"$wine/wineserver" -k >/dev/null 2>&1 || true' EXIT
    # Now and then wine fails to start a program: it ends at once, with no output, whatever the test (seen about
    # once in 900 starts on a loaded machine). A failed test is therefore run up to twice more; one that fails
    # every time still fails the stage.
    ctest --test-dir "$dir/build" -LE memcheck -j "$CTEST_PARALLEL_LEVEL" --no-tests=error \
      --output-on-failure --timeout 900 --repeat until-pass:3
  )
}

known=(release valgrind asan tsan clang arm64 libcxx windows bench examples consumer style docs)
stages=("$@")
[[ ${#stages[@]} -gt 0 ]] || stages=("${known[@]}")
# Every name is checked before any stage runs, so a misspelt one fails at once instead of after the others.
for s in "${stages[@]}"; do
  found=0
  for k in "${known[@]}"; do
    [[ $s == "$k" ]] && found=1
  done
  if [[ $found -eq 0 ]]; then
    echo "check.sh: unknown stage '$s'; the stages are: ${known[*]}" >&2
    exit 2
  fi
done
start=$SECONDS
for s in "${stages[@]}"; do
  t=$SECONDS
  "stage_$s"
  echo "-- stage $s took $((SECONDS - t))s"
done
banner "all checks passed in $((SECONDS - start))s"
