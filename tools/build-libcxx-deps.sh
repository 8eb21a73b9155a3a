#!/usr/bin/env bash
# Builds with clang and libc++ what the libcxx stage needs and Debian ships built for libstdc++ only: oneTBB (from
# Debian's source package, the version the Linux build uses) and GoogleTest (from the sources libgtest-dev ships).
# Installs both into PREFIX; a second run with the same versions does nothing.
# Usage: tools/build-libcxx-deps.sh WORKDIR PREFIX
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$1
prefix=$2
mkdir -p "$work" "$prefix"
work=$(cd "$work" && pwd)
prefix=$(cd "$prefix" && pwd)
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# The oneTBB version of the Linux build (libtbb-dev), else the archive's candidate.
tbb_version=$(dpkg-query -W -f='${source:Version}\n' libtbb-dev 2>/dev/null | head -n 1 || true)
gtest_version=$(dpkg-query -W -f='${Version}\n' libgtest-dev | head -n 1)
stamp="onetbb=${tbb_version:-candidate} googletest=$gtest_version clang=$(clang++ -dumpversion)"
if [[ -f $prefix/.built && $(cat "$prefix/.built") == "$stamp" ]]; then
  echo "-- libc++ deps: up to date ($stamp)"
  exit 0
fi

echo "-- libc++ deps: fetching Debian's oneTBB source package ${tbb_version:-(candidate)}"
"$root/tools/fetch-debian-source.sh" "onetbb${tbb_version:+=$tbb_version}" "$work/fetch" "$work/onetbb"

common=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++
  -DCMAKE_SHARED_LINKER_FLAGS=-stdlib=libc++ -DCMAKE_INSTALL_PREFIX="$prefix")
echo "-- libc++ deps: building oneTBB"
# TBB_STRICT=OFF: oneTBB's own -Werror is not meant for compilers it was not released with.
cmake -S "$work/onetbb" -B "$work/onetbb-build" "${common[@]}" -DTBB_TEST=OFF -DTBB_EXAMPLES=OFF -DTBB_STRICT=OFF \
  -DTBBMALLOC_BUILD=OFF >"$work/onetbb-configure.log"
cmake --build "$work/onetbb-build" -j "$jobs" >"$work/onetbb-build.log" 2>&1 ||
  { tail -n 40 "$work/onetbb-build.log"; exit 1; }
cmake --install "$work/onetbb-build" >/dev/null

echo "-- libc++ deps: building GoogleTest"
# Its project enables C as well; the linker flags above need clang for that too.
cmake -S /usr/src/googletest -B "$work/googletest-build" "${common[@]}" -DCMAKE_C_COMPILER=clang \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON >"$work/googletest-configure.log"
cmake --build "$work/googletest-build" -j "$jobs" >"$work/googletest-build.log" 2>&1 ||
  { tail -n 40 "$work/googletest-build.log"; exit 1; }
cmake --install "$work/googletest-build" >/dev/null

echo "$stamp" >"$prefix/.built"
echo "-- libc++ deps: installed into $prefix"
