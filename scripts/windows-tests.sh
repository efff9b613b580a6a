#!/usr/bin/env bash
# The Windows build's tests, run under Wine: installs Wine when missing, makes
# a fresh headless prefix, builds the Windows test tree (GoogleTest for mingw
# comes from the user cache) and runs it with ctest, then prints how many
# tests ran, passed, failed and were skipped.
#
# Only the test programs named here are built and run, so a component added
# later does not join this run until it is listed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${JOBS:-$(nproc)}
dir=build/windows-tests
components=(kx_common kx_platform kx_elevation_protocol kx_actions kx_desktop kx_agent_core kx_elev_helper)

# Suites that start the real helper or use Wine's service manager: every
# copy of the helper listens on the one machine-wide pipe name, and a service
# name is machine-wide too, so they run one at a time after the rest.
serial_on_windows=(
  HelperPipeFolder HelperService HelperInstall HelperConsole HelperE2eTest HelperE2eClient HelperHostileLoad
)
serial="^($(IFS='|'; echo "${serial_on_windows[*]}"))\\."
labels="^($(IFS='|'; echo "${components[*]}"))\$"

start=$(date +%s)
targets=()
for c in "${components[@]}"; do targets+=("${c}_tests"); done
scripts/build.sh windows-tests --target "${targets[@]}"
built=$(date +%s)
scripts/wine-prefix.sh >/dev/null
prefixed=$(date +%s)

# Wine now and then fails to start a test program at all (the test ends at
# once with no output), so a failed test gets one more run here.
retry=(--repeat until-pass:2)
status=0
rm -f "$root/$dir"/wine-results*.xml
ctest --test-dir "$dir" -L "$labels" -E "$serial" -j "$jobs" "${retry[@]}" --timeout 300 --output-on-failure \
  --output-junit "$root/$dir/wine-results.xml" || status=$?
ctest --test-dir "$dir" -L "$labels" -R "$serial" -j 1 "${retry[@]}" --timeout 300 --output-on-failure \
  --no-tests=ignore --output-junit "$root/$dir/wine-results-serial.xml" || status=$?
ran=$(date +%s)
WINEPREFIX="$root/$dir/wineprefix" wineserver -k 2>/dev/null || true

python3 - "$root/$dir/wine-results.xml" "$root/$dir/wine-results-serial.xml" <<'PY'
import os, sys, xml.etree.ElementTree as ET
total = failed = skipped = 0
for path in sys.argv[1:]:
    if not os.path.exists(path):
        continue
    suite = ET.parse(path).getroot()
    total += int(suite.get("tests", 0))
    failed += int(suite.get("failures", 0)) + int(suite.get("errors", 0))
    skipped += int(suite.get("skipped", 0))
print(f"windows tests under wine: {total} run, {total - failed - skipped} passed, {failed} failed, {skipped} skipped")
PY
echo "windows tests timing: build $((built - start)) s, prefix $((prefixed - built)) s, run $((ran - prefixed)) s, total $((ran - start)) s"
exit "$status"
