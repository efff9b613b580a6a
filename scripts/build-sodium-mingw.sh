#!/usr/bin/env bash
# Builds a static libsodium for Windows x64 with mingw-w64 from Debian's own
# source package, into a cache folder outside the clone, once. Prints the
# install prefix on its last line.
set -euo pipefail

cache="${XDG_CACHE_HOME:-$HOME/.cache}/kx-agent/libsodium-mingw64"
if [ -f "$cache/lib/libsodium.a" ] && [ -f "$cache/include/sodium.h" ]; then
  echo "$cache"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A source list for this one command only: the machine's own sources stay as they are.
. /etc/os-release
mkdir -p "$work/apt/lists/partial" "$work/apt/archives/partial"
cat > "$work/apt/sources.list" <<LIST
deb-src http://deb.debian.org/debian ${VERSION_CODENAME} main
deb-src http://deb.debian.org/debian-security ${VERSION_CODENAME}-security main
LIST
apt_opts=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
          -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache::Archives=$work/apt/archives"
          -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=" -o "APT::Sandbox::User=root")
apt-get "${apt_opts[@]}" update -qq >&2
(cd "$work" && apt-get "${apt_opts[@]}" source --download-only libsodium >&2 && dpkg-source -x libsodium_*.dsc src >&2)

cd "$work/src"
[ -x ./configure ] || ./autogen.sh -s >&2 || autoreconf -fi >&2
./configure --host=x86_64-w64-mingw32 --prefix="$work/prefix" --disable-shared --enable-static \
  --with-pic CC=x86_64-w64-mingw32-gcc-posix >&2
make -j"$(nproc)" >&2
make install >&2
mkdir -p "$(dirname "$cache")"
rm -rf "$cache"
cp -r "$work/prefix" "$cache"
echo "$cache"
