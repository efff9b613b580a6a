#!/usr/bin/env bash
# Installs what the build and the tests need, only what is missing.
# Usage: scripts/setup.sh [--windows] [--fuzz] [--wine]
set -euo pipefail

want=(cmake ninja-build g++ pkg-config libsodium-dev libasio-dev libgtest-dev libgmock-dev libbenchmark-dev libjemalloc-dev python3 curl openssl procps)
for arg in "$@"; do
  case "$arg" in
    --windows) want+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 dpkg-dev file autoconf automake libtool make) ;;
    --fuzz) want+=(clang libclang-rt-dev) ;;
    --wine) want+=(wine wine64 googletest xvfb) ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
