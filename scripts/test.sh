#!/usr/bin/env bash
# Every check the project has: native tests, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, a short run of the fuzz
# targets, the Windows x64 cross build of both programs, and the Windows
# build's tests under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${JOBS:-$(nproc)}

start=$(date +%s)
step() { printf '\n==== %s (at %d s)\n' "$*" "$(( $(date +%s) - start ))"; }
# Many tests wait on child processes, deadlines and sockets rather than
# compute: twice as many at once as there are processors keeps them busy.
test_jobs=$(( 2 * jobs ))

step "native build and tests"
scripts/build.sh native
ctest --test-dir build/native -j "$test_jobs" --output-on-failure --timeout 300

step "sanitizer build and tests"
scripts/build.sh asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -j "$test_jobs" --output-on-failure --timeout 600

step "fuzz targets (short run)"
scripts/fuzz.sh "${FUZZ_SECONDS:-30}"

step "windows cross build, and its tests under wine"
# The Windows test tree builds both programs too, so it is the cross build.
scripts/windows-tests.sh
for exe in kx-elev-helper tavrelon-installer-broker; do
  info=$(file -b "build/windows-tests/bin/$exe.exe")
  echo "$exe.exe: $info"
  case "$info" in
    PE32+\ executable*x86-64*) ;;
    *) echo "$exe.exe is not a PE32+ x86-64 executable" >&2; exit 1 ;;
  esac
done

step "main job"
scripts/main-job.sh

step "main job on the windows build under wine"
scripts/main-job.sh --windows

step "all checks passed"
