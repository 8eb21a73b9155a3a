#!/usr/bin/env bash
# Builds with clang and libc++ what the libcxx stage needs and Debian ships built for libstdc++ only: oneTBB (from
# Debian's source package, the version the Linux build uses) and GoogleTest (from the sources libgtest-dev ships).
# Installs both into a cache outside the clone that PREFIX then links to (tools/deps-common.sh); a second run with
# the same versions, from any clone, does nothing.
# Usage: tools/build-libcxx-deps.sh WORKDIR PREFIX
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/deps-common.sh
source "$root/tools/deps-common.sh"
deps_start "libc++" "$1" "$2" "clang=$(clang++ -dumpversion)"

common=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++
  -DCMAKE_SHARED_LINKER_FLAGS=-stdlib=libc++)
# TBB_STRICT=OFF: oneTBB's own -Werror is not meant for compilers it was not released with.
deps_build onetbb "$work/onetbb" "${common[@]}" -DTBB_TEST=OFF -DTBB_EXAMPLES=OFF -DTBB_STRICT=OFF \
  -DTBBMALLOC_BUILD=OFF
# Its project enables C as well; the linker flags above need clang for that too.
deps_build googletest /usr/src/googletest "${common[@]}" -DCMAKE_C_COMPILER=clang -DBUILD_SHARED_LIBS=OFF \
  -DBUILD_GMOCK=ON
deps_done
