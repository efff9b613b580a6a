#!/usr/bin/env bash
# The main job on the Windows build, under Wine, in a fresh prefix on a
# private virtual X display (scripts/wine-display.sh):
# - kx-elev-helper.exe serves "\\.\pipe\kx-agent-elev" in console mode and
#   is driven by the Windows build of the signing client over the real named
#   pipe, with requests signed by a fresh cloud key; changes land in Wine's
#   registry and service manager;
# - then the installer road: tavrelon-installer-broker.exe downloads, checks
#   and runs the Windows build of the simulated installer (sim_app.exe
#   carrying the wizard scene, signed) in its job and serves the bridge; the
#   wizard is driven to its end through the desktop input routines
#   (desktop_drive.exe), since Wine has no UI Automation; a second run is
#   ended by /installer-stop. A picture of the screen per page goes to
#   build/main-job-pictures/windows-*.bmp.
# Exits non-zero when an answer is not the expected one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=main-job-lib.sh
source "$root/scripts/main-job-lib.sh"
# shellcheck source=wine-display.sh
source "$root/scripts/wine-display.sh"
build_flavour windows-tests --target kx-elev-helper elev_client tavrelon-installer-broker sim_app \
  desktop_drive fake_curl fake_powershell fake_icacls
bin="$root/build/windows-tests/bin"
support="$root/build/windows-tests/support"

work=$(mktemp -d)
export WINEPREFIX="$work/prefix"
helper_pid=""
broker_pid=""
cleanup() {
  # Ends every process of this job's own prefix, the helper among them.
  wineserver -k 2>/dev/null || true
  for pid in $helper_pid $broker_pid; do wait "$pid" 2>/dev/null || true; done
  wine_display_stop
  rm -rf "$work"
}
trap cleanup EXIT
"$root/scripts/wine-prefix.sh" >/dev/null
# Every program of the job, the first included, runs on the display: the
# prefix's desktop process takes the driver of the process that starts it.
# The server made with the prefix is gone before the next program starts.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wine_display_start "$work/display"
wine_display_prefix
echo "virtual display $DISPLAY"
win() { wine_shown "$@" | tr -d '\r'; }
key_file=$(winepath -w "$work/cloud.key" 2>/dev/null)

public_key=$(win "$support/elev_client.exe" keygen "$key_file")
echo "cloud public key: $public_key"

echo "\$ kx-elev-helper.exe console <key>"
wine_shown "$bin/kx-elev-helper.exe" console "$public_key" 2>"$work/helper.err" &
helper_pid=$!
wait_listening "$helper_pid" "$work/helper.err" 600
tr -d '\r' <"$work/helper.err"

client_send() { win "$support/elev_client.exe" send '\\.\pipe\kx-agent-elev' "$key_file" "$1" "$2"; }
# reg_value NAME: the value's line in Wine's registry, or "missing".
reg_value() {
  win reg query 'HKLM\SOFTWARE\Kx\MainJob' /v "$1" 2>/dev/null | grep -i "^ *$1 " | sed 's/^ *//' || echo missing
}
expect_value() {
  local got
  got=$(reg_value "$1")
  echo "HKLM\\SOFTWARE\\Kx\\MainJob\\$1: $got"
  [[ "$got" == *"$2"* ]] || { echo "UNEXPECTED: $1 should be $2" >&2; failures=$((failures + 1)); }
}

change='{"verb":"apply_change_hklm","subkey":"SOFTWARE\\Kx\\MainJob","name":"Greeting","kind":"set_sz","value":"hello"}'
send op-registry-1 "$change" \
  '{"ok":true,"message":"applied (reversible, elevated)","change":{"target":"HKLM\\SOFTWARE\\Kx\\MainJob\\Greeting","action":"set","before_state":"{\"existed\":false}","after_state":"{\"existed\":true,\"typ\":1,\"bytes_hex\":\"680065006c006c006f000000\"}","rollback_status":"kept"}}'
send op-registry-1 "$change" '{"ok":false,"message":"refused: bad or absent cloud signature","change":null}'
expect_value Greeting "REG_SZ    hello"

# Wine's print spooler service, started here so that the signed request stops it.
win sc start Spooler >/dev/null 2>&1 || true
send op-service-1 '{"verb":"service_control","service":"Spooler","action":"stop"}' \
  '{"ok":true,"message":"service '\''Spooler'\'' is stopped (verified)"'

digest=3f786850e387550fdab836ed7e6dc881de23001b3f786850e387550fdab836ed
expires=$(($(date +%s) + 600))
send op-qualified-1 '{"verb":"apply_qualified_windows_configuration","expires_unix":'"$expires"',"qualification_digest":"'"$digest"'","operations":[{"subkey":"SOFTWARE\\Kx\\MainJob","name":"Greeting","kind":"set_string","value":"qualified"},{"subkey":"SOFTWARE\\Kx\\MainJob","name":"Level","kind":"set_dword","value":"3"}],"restore_after_verification":false}' \
  '{"ok":true,"message":"qualified_configuration_verified:'"$digest"':2","change":null}'
expect_value Level "REG_DWORD    0x3"
send op-qualified-2 '{"verb":"rollback_qualified_windows_configuration","expires_unix":'"$expires"',"qualification_digest":"'"$digest"'"}' \
  '{"ok":true,"message":"qualified_configuration_rollback_verified:'"$digest"':2","change":null}'
expect_value Level missing
expect_value Greeting "REG_SZ    hello"

# shellcheck source=main-job-windows-broker.sh
source "$root/scripts/main-job-windows-broker.sh"

wineserver -k 2>/dev/null || true
wait "$helper_pid" 2>/dev/null || true
helper_pid=""
report_answers
