#!/usr/bin/env bash
# The Windows build's tests, run under Wine: installs Wine when missing, makes
# a fresh headless prefix, builds the Windows test tree (GoogleTest for mingw
# comes from the user cache) and runs it with ctest, then prints how many
# tests ran, passed, failed and were skipped, and names the test processes
# that failed or passed only on a second start.
#
# The desktop suites (windows, input, clipboard, overlay, capture of real
# Win32 windows) run last, one at a time, in a prefix of their own whose
# windows are shown on a virtual X display (Xvfb, started here on a free
# display number and stopped at the end). Without Xvfb they run on Wine's
# null display driver, where nothing can be captured from the screen.
#
# Only the test programs named here are built and run, so a component added
# later does not join this run until it is listed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# shellcheck source=system-python.sh
source "$root/scripts/system-python.sh"
jobs=${JOBS:-$(nproc)}
dir=build/windows-tests
components=(kx_common kx_platform kx_elevation_protocol kx_actions kx_desktop kx_agent_core kx_elev_helper)

labels="^($(IFS='|'; echo "${components[*]}"))\$"

start=$(date +%s)
targets=()
for c in "${components[@]}"; do targets+=("${c}_tests"); done
scripts/build.sh windows-tests --target "${targets[@]}"
built=$(date +%s)

desktop_prefix="$root/$dir/wineprefix-desktop"
# shellcheck source=wine-display.sh
source "$root/scripts/wine-display.sh"
cleanup() {
  WINEPREFIX="$desktop_prefix" wineserver -k 2>/dev/null || true
  wine_display_stop
}
trap cleanup EXIT
display=
if command -v Xvfb >/dev/null && wine_display_start "$root/$dir/xvfb"; then
  display=$DISPLAY
else
  echo "windows tests: no virtual display; the desktop suites use Wine's null display driver" >&2
fi
unset DISPLAY
scripts/wine-prefix.sh >/dev/null &
plain_prefix=$!
if [ -n "$display" ]; then
  WINEPREFIX="$desktop_prefix" scripts/wine-prefix.sh --display "$display" >/dev/null &
else
  WINEPREFIX="$desktop_prefix" scripts/wine-prefix.sh --null-display >/dev/null &
fi
desktop_prefix_made=$!
wait "$plain_prefix"
wait "$desktop_prefix_made"
prefixed=$(date +%s)

# Each ctest test runs a few suites (cmake/kx_suite_tests.cmake, which also
# labels the suites that run one at a time: those that start the real helper
# or use Wine's service manager, and the desktop suites); their tests' results
# land here, one file per ctest test.
results="$root/$dir/tests/results"
rm -rf "$results"
mkdir -p "$results"
rm -f "$root/$dir"/wine-results*.xml

# Runs the tests of one group (wine_parallel, wine_serial, wine_desktop),
# then runs again, up to twice, those whose program did not start: Wine now
# and then fails to start a program at all (the test ends at once, with no
# output and no result of its own). A test that ran and failed is not run
# again, so a failure that a second run might pass still shows; a test that
# passes on a run again is counted as flaky, and the output of its first run
# stays in this log. The summary below reads every run's result.
run_group() {
  local group=$1 junit again attempt
  shift
  junit="$root/$dir/wine-results-$group.xml"
  ctest --test-dir "$dir" -L "$labels" -L "^wine_$group\$" "$@" --timeout 300 --output-on-failure \
    --no-tests=ignore --output-junit "$junit" || true
  for attempt in 1 2; do
    again=$("$python" scripts/wine-test-results.py unstarted "$dir" "$junit")
    [ -n "$again" ] || return 0
    junit="$root/$dir/wine-results-$group-again$attempt.xml"
    ctest --test-dir "$dir" -L "$labels" -L "^wine_$group\$" -R "$again" "$@" --timeout 300 --output-on-failure \
      --output-junit "$junit" || true
  done
}
run_group parallel -j "$jobs"
run_group serial -j 1
# The desktop suites tell by themselves what this Wine lacks and skip it; a
# screen-less run tells them there is no screen to copy from.
desktop_start=$(date +%s)
screenless=1
[ -n "$display" ] && screenless=
WINEPREFIX="$desktop_prefix" KX_WINE_DISPLAY="$display" KX_TEST_NO_SCREEN="$screenless" run_group desktop -j 1
ran=$(date +%s)
WINEPREFIX="$root/$dir/wineprefix" wineserver -k 2>/dev/null || true
cleanup
trap - EXIT

status=0
"$python" scripts/wine-test-results.py summary "$dir" parallel serial desktop || status=$?
echo "windows tests timing: build $((built - start)) s, prefix $((prefixed - built)) s, run $((ran - prefixed)) s (desktop suites $((ran - desktop_start)) s), total $((ran - start)) s"
exit "$status"
