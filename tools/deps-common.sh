# Sourced by tools/build-libcxx-deps.sh and tools/build-windows-deps.sh: what both do to build oneTBB (from
# Debian's source package, the version the Linux build uses) and GoogleTest (from the sources libgtest-dev ships)
# for a toolchain Debian does not package them for.
#
# The builds are kept outside the clone, in ${TARNNQ_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnnq}, one folder
# per label and stamp (the exact versions of oneTBB, GoogleTest and the toolchain: the folder is named by the
# stamp's hash), so a fresh clone on the same machine builds nothing, and a change of any version builds afresh
# beside the old one. The caller's PREFIX becomes a symbolic link to that folder. A lock per folder lets two
# checkouts that need the same build at once build it once.
#
# deps_start LABEL WORKDIR PREFIX STAMP-SUFFIX: sets work, prefix (the cache folder), jobs and stamp; links PREFIX
#   to the folder and exits the script when it already holds this stamp's build; else fetches the oneTBB sources
#   into $work/onetbb.
# deps_build NAME SOURCE CMAKE-ARGS...: configures, builds and installs one project into $prefix, its logs in
#   $work (the build log's end shown on failure).
# deps_done: marks $prefix built for this stamp and links PREFIX to it.

deps_start() {
  deps_label=$1
  work=$2
  deps_link=$3
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
  jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
  # The oneTBB version of the Linux build (libtbb-dev), else the archive's candidate.
  tbb_version=$(dpkg-query -W -f='${source:Version}\n' libtbb-dev 2>/dev/null | head -n 1 || true)
  local gtest_version cache
  gtest_version=$(dpkg-query -W -f='${Version}\n' libgtest-dev | head -n 1)
  stamp="onetbb=${tbb_version:-candidate} googletest=$gtest_version $4"
  cache=${TARNNQ_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnnq}
  prefix=$cache/${deps_label//+/x}-$(printf '%s' "$stamp" | sha1sum | cut -c1-16)
  mkdir -p "$cache"
  # Held until the script ends: a second checkout that needs this build waits for the first to finish it.
  exec {deps_lock}>"$prefix.lock"
  flock "$deps_lock"
  if [[ -f $prefix/.built && $(cat "$prefix/.built") == "$stamp" ]]; then
    deps_link_prefix
    echo "-- $deps_label deps: up to date ($stamp) in $prefix"
    exit 0
  fi
  rm -rf "$prefix"
  mkdir -p "$prefix"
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
  deps_link_prefix
  echo "-- $deps_label deps: installed into $prefix"
}

# The caller's PREFIX, a symbolic link to the cache folder (a folder of an older layout in its place goes).
deps_link_prefix() {
  if [[ -d $deps_link && ! -L $deps_link ]]; then
    rm -rf "$deps_link"
  fi
  mkdir -p "$(dirname "$deps_link")"
  ln -sfn "$prefix" "$deps_link"
}
