#!/usr/bin/env bash
# Builds static GoogleTest and GoogleMock for Windows x64 with mingw-w64 from
# Debian's own sources (/usr/src/googletest, package googletest), into a cache
# folder outside the clone, once. Prints the install prefix on its last line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

cache="${XDG_CACHE_HOME:-$HOME/.cache}/kx-agent/googletest-mingw64"
if [ -f "$cache/lib/libgtest.a" ] && [ -f "$cache/lib/libgmock.a" ] && [ -d "$cache/lib/cmake/GTest" ]; then
  echo "$cache"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S /usr/src/googletest -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_INSTALL_PREFIX="$work/prefix" \
  -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF >&2
cmake --build "$work/build" -j "${JOBS:-$(nproc)}" >&2
cmake --install "$work/build" >&2
mkdir -p "$(dirname "$cache")"
rm -rf "$cache"
cp -r "$work/prefix" "$cache"
echo "$cache"
