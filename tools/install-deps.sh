#!/usr/bin/env bash
# Installs the Debian packages a make target needs, only those missing, and says which.
# Usage: tools/install-deps.sh GROUP...   groups: build test check bench docs report windows arm64 libcxx abi
set -euo pipefail

declare -A groups=(
  [build]="cmake make g++ libtbb-dev pkg-config"
  [test]="libgtest-dev libgmock-dev locales"
  [check]="clang libclang-rt-dev lld clang-format clang-tidy libbenchmark-dev libboost-dev libconcurrentqueue-dev libcsv-dev python3 valgrind doxygen graphviz"
  [bench]="libbenchmark-dev libboost-dev libconcurrentqueue-dev libcsv-dev python3 python3-pandas"
  [docs]="doxygen graphviz"
  [report]="python3-matplotlib"
  [windows]="g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 dpkg-dev xz-utils"
  # The arm64 stage: Debian's aarch64 cross toolchain, the target's oneTBB and GoogleTest from the multiarch
  # archive (packages named :arm64), and qemu-user to run what it builds.
  [arm64]="g++-aarch64-linux-gnu libtbb-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64 qemu-user"
  # The libcxx stage: clang's C++ library, with oneTBB's source package and GoogleTest's sources built against it.
  [libcxx]="clang libc++-dev libc++abi-dev libgtest-dev dpkg-dev xz-utils"
  # The abi stage: libabigail's abidw and abidiff.
  [abi]="abigail-tools"
)

wanted=()
for group in "$@"; do
  [[ -n "${groups[$group]+x}" ]] || { echo "install-deps: unknown group '$group'" >&2; exit 2; }
  for package in ${groups[$group]}; do
    wanted+=("$package")
  done
done

# A package named NAME:ARCH comes from a foreign architecture, which dpkg must know before apt can see it.
# Adding one changes only what apt may fetch; the lists are read again below since something is then missing.
add_foreign_architectures() {
  local package arch
  for package in "${wanted[@]}"; do
    [[ $package == *:* ]] || continue
    arch=${package##*:}
    [[ $arch == "$(dpkg --print-architecture)" ]] && continue
    dpkg --print-foreign-architectures | grep -qx "$arch" && continue
    echo "install-deps: adding the foreign architecture $arch to dpkg"
    if [[ $(id -u) -eq 0 ]]; then dpkg --add-architecture "$arch"; else sudo dpkg --add-architecture "$arch"; fi
  done
}
add_foreign_architectures

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
# The number tests read a decimal comma in de_DE.UTF-8; Debian's locales package has its data, locale-gen builds it.
generate_locales() {
  [[ " $* " == *" test "* ]] || return 0
  locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8' && return 0
  echo "install-deps: generating the de_DE.UTF-8 locale"
  local -a root=()
  [[ $(id -u) -eq 0 ]] || root=(sudo)
  "${root[@]}" sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | "${root[@]}" tee -a /etc/locale.gen >/dev/null
  "${root[@]}" locale-gen >/dev/null
}
[[ ${#missing[@]} -eq 0 ]] && { generate_locales "$@"; exit 0; }

echo "install-deps: installing missing Debian packages: ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "install-deps: not root and no sudo; install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
generate_locales "$@"
