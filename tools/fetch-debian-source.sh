#!/usr/bin/env bash
# Fetches and unpacks a Debian source package into DEST, leaving the machine's apt configuration and state untouched.
# Usage: tools/fetch-debian-source.sh PACKAGE[=VERSION] WORKDIR DEST
#
# apt-get reads a deb-src twin of every deb entry the machine has (one-line and deb822 forms), written into
# WORKDIR/apt, with its lists and caches there too: apt-get's -o options point it at them.
set -euo pipefail
package=$1
work=$2
dest=$3
mkdir -p "$work"
work=$(cd "$work" && pwd)
apt_dir=$work/apt
rm -rf "$apt_dir"
mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [[ -f $f ]] || continue
  case $f in
  *.sources) sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources/$(basename "$f")" ;;
  *) sed -n 's/^deb \(.*\)$/deb-src \1/p' "$f" >"$apt_dir/sources/$(basename "$f" .list).list" ;;
  esac
done
apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "Debug::NoLocking=1"
  -o "APT::Sandbox::User=root")
apt-get "${apt_options[@]}" -qq update
download=$work/download
rm -rf "$download" "$dest"
mkdir -p "$download"
(cd "$download" && apt-get "${apt_options[@]}" -qq source --download-only "$package")
dpkg-source --no-check -x "$download"/"${package%%=*}"_*.dsc "$dest" >/dev/null
