# Sourced by tools/build-libcxx-deps.sh and tools/build-windows-deps.sh: what both do to build oneTBB (from
# Debian's source package, the version the Linux build uses) and GoogleTest (from the sources libgtest-dev ships)
# for a toolchain Debian does not package them for.
#
# deps_start LABEL WORKDIR PREFIX STAMP-SUFFIX: sets work, prefix, jobs and stamp; exits the script when PREFIX
#   already holds this stamp's build; else fetches the oneTBB sources into $work/onetbb.
# deps_build NAME SOURCE CMAKE-ARGS...: configures, builds and installs one project into $prefix, its logs in
#   $work (the build log's end shown on failure).
# deps_done: marks $prefix built for this stamp.

deps_start() {
  deps_label=$1
  work=$2
  prefix=$3
  mkdir -p "$work" "$prefix"
  work=$(cd "$work" && pwd)
  prefix=$(cd "$prefix" && pwd)
  jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
  # The oneTBB version of the Linux build (libtbb-dev), else the archive's candidate.
  tbb_version=$(dpkg-query -W -f='${source:Version}\n' libtbb-dev 2>/dev/null | head -n 1 || true)
  local gtest_version
  gtest_version=$(dpkg-query -W -f='${Version}\n' libgtest-dev | head -n 1)
  stamp="onetbb=${tbb_version:-candidate} googletest=$gtest_version $4"
  if [[ -f $prefix/.built && $(cat "$prefix/.built") == "$stamp" ]]; then
    echo "-- $deps_label deps: up to date ($stamp)"
    exit 0
  fi
  echo "-- $deps_label deps: fetching Debian's oneTBB source package ${tbb_version:-(candidate)}"
  "$root/tools/fetch-debian-source.sh" "onetbb${tbb_version:+=$tbb_version}" "$work/fetch" "$work/onetbb"
}

deps_build() {
  local name=$1 source=$2
  shift 2
  echo "-- $deps_label deps: building $name"
  cmake -S "$source" -B "$work/$name-build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" \
    >"$work/$name-configure.log"
  cmake --build "$work/$name-build" -j "$jobs" >"$work/$name-build.log" 2>&1 ||
    { tail -n 40 "$work/$name-build.log"; exit 1; }
  cmake --install "$work/$name-build" >/dev/null
}

deps_done() {
  echo "$stamp" >"$prefix/.built"
  echo "-- $deps_label deps: installed into $prefix"
}
