#!/usr/bin/env bash
# Cross-builds, with MinGW-w64, what the Windows build of the library needs and Debian does not package for MinGW:
# oneTBB (from Debian's own source package, the version the Linux build uses) and GoogleTest (from the sources
# libgtest-dev ships). Installs both into a cache outside the clone that PREFIX then links to (tools/deps-common.sh);
# a second run with the same versions, from any clone, does nothing.
# Usage: tools/build-windows-deps.sh WORKDIR PREFIX
#
# The source package is fetched by tools/fetch-debian-source.sh, which leaves the machine's apt configuration and
# state untouched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$root/cmake/x86_64-w64-mingw32.cmake
# shellcheck source=tools/deps-common.sh
source "$root/tools/deps-common.sh"
deps_start windows "$1" "$2" "toolchain=$(sha1sum "$toolchain" | cut -c1-12)"

# TBB_STRICT=OFF: oneTBB's own -Werror trips on warnings of this GCC it was not written for.
deps_build onetbb "$work/onetbb" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTBB_TEST=OFF -DTBB_EXAMPLES=OFF \
  -DTBB_STRICT=OFF -DTBBMALLOC_BUILD=OFF
# Static, like Debian's: the test programs carry their own copy.
deps_build googletest /usr/src/googletest -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUILD_SHARED_LIBS=OFF \
  -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF
deps_done
