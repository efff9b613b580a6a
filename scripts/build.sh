#!/usr/bin/env bash
# Configures and builds one flavour into build/<flavour>:
#   native (default), asan (AddressSanitizer + UBSan), tsan (ThreadSanitizer; not part of the test command),
#   windows (mingw-w64 cross build), fuzz (clang + libFuzzer),
#   windows-tests (the cross build with its test tree, which ctest runs under Wine)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-native}
jobs=${JOBS:-$(nproc)}
dir="$root/build/$flavour"
case "$flavour" in
  native)  "$root/scripts/setup.sh"
           # Line tables name file and line in failures and profiles; full debug information made the
           # optimised objects take a third longer to build.
           cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
             -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null ;;
  asan)    "$root/scripts/setup.sh"
           # Assertions on; -O1 for the code under test, as the sanitizers advise: unoptimised, the
           # instrumented code ran most tests' work several times slower for a tenth less build time.
           cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=ON \
             -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" >/dev/null ;;
  tsan)    "$root/scripts/setup.sh"
           cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_TSAN=ON >/dev/null ;;
  windows) "$root/scripts/setup.sh" --windows
           sodium=$("$root/scripts/build-sodium-mingw.sh" | tail -n 1)
           cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
             -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DKX_SODIUM_ROOT="$sodium" >/dev/null ;;
  windows-tests)
           "$root/scripts/setup.sh" --windows --wine
           sodium=$("$root/scripts/build-sodium-mingw.sh" | tail -n 1)
           gtest=$("$root/scripts/build-gtest-mingw.sh" | tail -n 1)
           cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
             -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DKX_SODIUM_ROOT="$sodium" \
             -DKX_BUILD_TESTS=ON -DGTest_DIR="$gtest/lib/cmake/GTest" \
             -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine-run.sh" >/dev/null ;;
  fuzz)    "$root/scripts/setup.sh" --fuzz
           # A finding's report needs file and line only: line tables build much faster than full debug information.
           CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
             -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
             -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
             -DKX_FUZZ=ON -DKX_BUILD_TESTS=OFF >/dev/null ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac
shift || true
cmake --build "$dir" -j "$jobs" "$@"
