#!/usr/bin/env bash
# Cross-builds, with MinGW-w64, what the Windows build of the library needs and Debian does not package for MinGW:
# oneTBB (from Debian's own source package, the version the Linux build uses) and GoogleTest (from the sources
# libgtest-dev ships). Installs both into PREFIX; a second run with the same versions does nothing.
# Usage: tools/build-windows-deps.sh WORKDIR PREFIX
#
# The source package is fetched by tools/fetch-debian-source.sh, which leaves the machine's apt configuration and
# state untouched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$1
prefix=$2
mkdir -p "$work" "$prefix"
work=$(cd "$work" && pwd)
prefix=$(cd "$prefix" && pwd)
toolchain=$root/cmake/x86_64-w64-mingw32.cmake
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# The oneTBB version of the Linux build (libtbb-dev), else the archive's candidate.
tbb_version=$(dpkg-query -W -f='${source:Version}\n' libtbb-dev 2>/dev/null | head -n 1 || true)
gtest_version=$(dpkg-query -W -f='${Version}\n' libgtest-dev | head -n 1)
stamp="onetbb=${tbb_version:-candidate} googletest=$gtest_version toolchain=$(sha1sum "$toolchain" | cut -c1-12)"
if [[ -f $prefix/.built && $(cat "$prefix/.built") == "$stamp" ]]; then
  echo "-- windows deps: up to date ($stamp)"
  exit 0
fi

echo "-- windows deps: fetching Debian's oneTBB source package ${tbb_version:-(candidate)}"
"$root/tools/fetch-debian-source.sh" "onetbb${tbb_version:+=$tbb_version}" "$work/fetch" "$work/onetbb"

common=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix")
echo "-- windows deps: building oneTBB"
# TBB_STRICT=OFF: oneTBB's own -Werror trips on warnings of this GCC it was not written for.
cmake -S "$work/onetbb" -B "$work/onetbb-build" "${common[@]}" -DTBB_TEST=OFF -DTBB_EXAMPLES=OFF -DTBB_STRICT=OFF \
  -DTBBMALLOC_BUILD=OFF >"$work/onetbb-configure.log"
cmake --build "$work/onetbb-build" -j "$jobs" >"$work/onetbb-build.log" 2>&1 ||
  { tail -n 40 "$work/onetbb-build.log"; exit 1; }
cmake --install "$work/onetbb-build" >/dev/null

echo "-- windows deps: building GoogleTest"
# Static, like Debian's: the test programs carry their own copy.
cmake -S /usr/src/googletest -B "$work/googletest-build" "${common[@]}" -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON \
  -Dgtest_disable_pthreads=OFF >"$work/googletest-configure.log"
cmake --build "$work/googletest-build" -j "$jobs" >"$work/googletest-build.log" 2>&1 ||
  { tail -n 40 "$work/googletest-build.log"; exit 1; }
cmake --install "$work/googletest-build" >/dev/null

echo "$stamp" >"$prefix/.built"
echo "-- windows deps: installed into $prefix"
