#!/usr/bin/env bash
# Everything CI checks, stage by stage. Usage: tools/check.sh [STAGE...]; with no stage, all of them in order.
#   release   release build: unit (the fuzz corpora's replay among them), stress and module tests
#   valgrind  memcheck over every unit-test program of the release build (ctest -L memcheck; death tests left out)
#   asan      AddressSanitizer + UndefinedBehaviorSanitizer build, every test (unit, stress, module)
#   tsan      ThreadSanitizer build, every test (unit, stress, module)
#   clang     the library built by clang with -Wthread-safety -Werror; each libFuzzer program over its corpus
#   arm64     cross-built for 64-bit Arm Linux, every test (unit, stress, module, example) run under qemu-aarch64,
#             each test program in one process there
#   libcxx    clang with libc++ instead of libstdc++, every test
#   bench     every benchmark built and run once, briefly
#   examples  the tour and the examples of the release build run; the README's and how-tos' snippets found
#   consumer  the release build installed into a temporary prefix; a consumer built via find_package and via
#             pkg-config, and run as the README says
#   style     the lines a change touches follow .clang-format; the library sources it touches pass .clang-tidy;
#             every include edge of the library is one the README's layer table allows (tools/check-layers.py)
#   docs      the API reference (Doxygen) over the headers installed into a staging prefix; fails on any warning
#   abi       libTarnNqUtility.so's interface against the committed baseline abi/libTarnNqUtility.abi (abidiff):
#             additions pass, removals and changes fail; tools/abi.sh update accepts a change on purpose
#   windows   cross-build for 64-bit Windows with MinGW-w64 (oneTBB and GoogleTest built from Debian's sources,
#             cached outside the clone), -Werror; every test, the tour and the snippets under wine, each test
#             program in one process there (cmake/TarnNqProgramTest.cmake; a wine process start costs more than
#             most tests take)
#
# Fuzzing for new inputs is not a stage: `make fuzz` (tools/fuzz.sh) explores and merges its finds into the
# committed corpus, which every stage with tests replays.
#
# The asan, tsan, arm64 and windows builds compile each target's sources in batches of eight, one compiler run a
# batch (CMAKE_UNITY_BUILD): the headers and the template code the sources share are compiled once a batch instead
# of once a source (the asan build: 176 -> 145 CPU-s). So do the abi stage's library and the clang build's fuzzing
# copy of it. The release, clang and libcxx builds compile each library source on its own, so a source that builds
# only after another one's includes still fails there.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
: "${CMAKE_BUILD_PARALLEL_LEVEL:=$(nproc)}"
: "${CTEST_PARALLEL_LEVEL:=$(nproc)}"
export CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL

banner() { printf '\n==== %s ====\n' "$*"; }

# With TARNNQ_UNIT_TESTS_DONE=1 (.ci/run, right after `make test` on the same build) the unit tests are not run
# a second time: only the stress and module tests remain. The examples (label example) run once, in the examples
# stage; memcheck in the valgrind stage.
stage_release() {
  banner "release: unit, stress and module tests"
  cmake --preset release >/dev/null
  cmake --build --preset release
  local skip='memcheck|example'
  [[ ${TARNNQ_UNIT_TESTS_DONE:-} == 1 ]] && skip="unit|$skip"
  ctest --test-dir build/release -LE "$skip" --no-tests=error --output-on-failure --timeout 900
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

# The sanitizer builds check the library through its tests; the tour and the snippets, which call the same public
# functions, are built and run natively (the examples stage) and on each other platform (arm64, libcxx, windows).
stage_asan() {
  banner "AddressSanitizer + UndefinedBehaviorSanitizer"
  cmake --workflow --preset asan
}

# ThreadSanitizer makes a process that ends with other threads still running (oneTBB's workers, a queue's thread)
# sleep a second before it exits, so that races with what runs at exit show; a test program spends most of that
# second waiting. So eight tests run per core: the waits overlap, and each test still ends with its second (on two
# cores, 4 per core kept the cores 67 % busy and took 74 s, 8 per core 61 s).
stage_tsan() {
  banner "ThreadSanitizer"
  CTEST_PARALLEL_LEVEL=$((8 * CTEST_PARALLEL_LEVEL)) cmake --workflow --preset tsan
}

# The lock annotations are checked on the library's own code (the tests misuse locks on purpose), so this build
# compiles the library and the fuzzers only; its tests are the fuzz.<name> tests, each libFuzzer program (ASan and
# UBSan) over its committed corpus. The unit tests run with clang in the libcxx stage, and with libstdc++ in the
# g++ builds.
stage_clang() {
  banner "clang: -Wthread-safety -Werror over the library, fuzz corpora"
  cmake --workflow --preset clang
}

# The library, its tests, the tour and the examples cross-built with Debian's aarch64-linux-gnu toolchain against
# the arm64 multiarch oneTBB and GoogleTest (cmake/aarch64-linux-gnu.cmake), and every test run under qemu-aarch64
# through CMAKE_CROSSCOMPILING_EMULATOR, each test program whole in one process (or a few shards), since a process
# start under qemu costs more than most tests take. Under the emulator the death tests fork without re-executing
# the program and the module tests start their children through qemu (tests/support/DeathTest.h,
# TARNNQ_TEST_EMULATOR); the tests that fork a multi-threaded process skip with their reason. No memcheck:
# valgrind runs host programs.
stage_arm64() {
  banner "arm64: cross-built for aarch64, every test under qemu-aarch64"
  "$root/tools/install-deps.sh" arm64
  cmake --workflow --preset arm64
}

# clang with libc++: Debian builds oneTBB and GoogleTest for libstdc++ only, so tools/build-libcxx-deps.sh builds
# both from Debian's sources once into a cache outside the clone, kept per version of oneTBB, GoogleTest and clang
# (build/libcxx-deps links to it); then the library, tests, tour and examples (preset libcxx) and every test but
# memcheck.
stage_libcxx() {
  banner "libcxx: clang with libc++, every test"
  "$root/tools/install-deps.sh" libcxx
  "$root/tools/build-libcxx-deps.sh" "$root/build/libcxx-deps-work" "$root/build/libcxx-deps"
  cmake --workflow --preset libcxx
}

# The benchmarks are built in the release tree, whose library is the bench preset's (both Release), so the library
# is not compiled once more for them; the release tree is set back to no benchmarks afterwards, as `make test`
# expects.
stage_bench() {
  banner "benchmarks: build and one brief run each"
  cmake --preset release -DTARNNQ_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build --preset release
  # Some of them spend their brief run mostly waiting (a queue thread's end, a timer), so they run side by side.
  local -a benches=()
  local b
  for b in build/release/bench/bench_*; do
    [[ -x $b ]] && benches+=("$b")
  done
  if [[ ${#benches[@]} -eq 0 ]]; then
    echo "-- no benchmarks built"
  else
    printf '%s\n' "${benches[@]}" | TARNNQ_BENCH_QUICK=1 xargs -P "$CTEST_PARALLEL_LEVEL" -I{} \
      sh -c 'echo "-- ${1##*/}"; "$1" --benchmark_min_time=0.001 >/dev/null' sh {}
  fi
  cmake --preset release -DTARNNQ_BUILD_BENCHMARKS=OFF >/dev/null
}

# The tour (example.tour, its quick run) and each snippet run once here, as the tests labelled example.
stage_examples() {
  banner "examples"
  cmake --preset release >/dev/null
  cmake --build --preset release
  ctest --preset release -L example
  python3 tools/check-readme-snippets.py
  for page in docs/howto-*.md; do python3 tools/check-readme-snippets.py "$page"; done
  # The report's plot script runs only after a full benchmark run (make bench-report); compiling it here, without
  # writing bytecode into the tree, keeps it from rotting unseen.
  python3 -c 'import sys; [compile(open(f).read(), f, "exec") for f in sys.argv[1:]]' bench/*.py tools/*.py
}

# The release build is installed as a user installs it (`cmake --install <tree> --prefix <dir>`) and the prefix is
# then moved, so that a path written in at install time, or at configure time, would show. A consumer is built
# from the moved prefix via find_package and via pkg-config, and run as the README says: the CMake-built one as
# it is (CMake writes the library's folder into its run path), the other once with LD_LIBRARY_PATH and once
# linked with a run path.
stage_consumer() {
  banner "consumer: find_package and pkg-config from an install prefix"
  cmake --preset release >/dev/null
  cmake --build --preset release
  local work prefix
  work=$(mktemp -d)
  cmake --install build/release --prefix "$work/installed" >/dev/null
  mv "$work/installed" "$work/moved"
  prefix=$work/moved
  cmake -S tests/consumer -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/consumer"
  "$work/consumer/consumer"
  export PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$prefix/lib64/pkgconfig"
  local libdir
  libdir=$(pkg-config --variable=libdir TarnNqUtility)
  if [[ $(realpath "$libdir") != $(realpath "$prefix")/lib* ]]; then
    echo "-- consumer: the pkg-config file names $libdir, outside the prefix $prefix" >&2
    return 1
  fi
  # shellcheck disable=SC2046 # the flags are separate words
  g++ -std=c++17 tests/consumer/consumer.cpp -o "$work/pkgconfig-consumer" $(pkg-config --cflags --libs TarnNqUtility)
  LD_LIBRARY_PATH=$libdir "$work/pkgconfig-consumer"
  # shellcheck disable=SC2046
  g++ -std=c++17 tests/consumer/consumer.cpp -o "$work/rpath-consumer" $(pkg-config --cflags --libs TarnNqUtility) \
    -Wl,-rpath,"$libdir"
  "$work/rpath-consumer"
  unset PKG_CONFIG_PATH
  rm -rf "$work"
}

# A change is what differs from TARNNQ_STYLE_BASE: by default the merge base with origin/main, or on main itself
# (CI's clean clone) the commit before HEAD; uncommitted edits count too. Only the lines it touches must follow
# .clang-format (older code that differs is left alone); the library sources it touches must pass .clang-tidy,
# read with the clang build's compile commands.
stage_style() {
  banner "style: clang-format and clang-tidy over what the change touches, include layers"
  python3 tools/check-layers.py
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

stage_abi() {
  banner "abi: libTarnNqUtility.so against the committed baseline"
  "$root/tools/abi.sh" check
}

# Windows x64: MinGW-w64 cross-build, every test label and the examples run under wine. Debian packages neither
# oneTBB nor GoogleTest for MinGW, so tools/build-windows-deps.sh builds them from Debian's sources once into a
# cache outside the clone, kept per version of both and of the toolchain file (build/windows/deps links to it).
# Wine keeps its prefix in build/windows/wineprefix.
stage_windows() {
  banner "windows: MinGW-w64 cross-build, tests and examples under wine"
  "$root/tools/install-deps.sh" windows
  local dir=$root/build/windows
  "$root/tools/build-windows-deps.sh" "$dir/deps-work" "$dir/deps"
  cmake -S . -B "$dir/build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/x86_64-w64-mingw32.cmake" \
    -DCMAKE_FIND_ROOT_PATH="$dir/deps" -DCMAKE_BUILD_TYPE=Release -DTARNNQ_WARNINGS_AS_ERRORS=ON \
    -DTARNNQ_TEST_OPTIMIZATION=-O0 -DTARNNQ_TEST_PCH=ON -DCMAKE_UNITY_BUILD=ON >/dev/null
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
    # once in 900 starts on a loaded machine). A failed CTest test (a whole program, a shard of one, or a test in a
    # process of its own) is therefore run up to twice more; one that fails every time still fails the stage.
    ctest --test-dir "$dir/build" -LE memcheck -j "$CTEST_PARALLEL_LEVEL" --no-tests=error \
      --output-on-failure --timeout 900 --repeat until-pass:3
  )
}

known=(release valgrind asan tsan clang arm64 libcxx windows bench examples consumer style docs abi)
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
