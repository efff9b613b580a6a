#!/usr/bin/env bash
# The main job: build, then run kx-elev-helper on a stand-in machine of its own
# and drive it as the agent would, with requests signed by a fresh cloud key.
# Exits non-zero when an answer is not the expected one.
#
# --windows: the same road through the Windows build under Wine (the
# registry, service and qualified configuration steps).
# --measure also prints the broker's figures: the time from the launch verb to
# its first /status answer, its resident memory while it serves the wizard, and
# the time of observe answers through the bridge.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=main-job-lib.sh
source "$root/scripts/main-job-lib.sh"
if [[ "${1:-}" == "--windows" ]]; then exec "$root/scripts/main-job-windows.sh"; fi
measure=false
[[ "${1:-}" == --measure ]] && measure=true
build_flavour native
bin="$root/build/native/bin"
support="$root/build/native/support"

work=$(mktemp -d)
helper_pid=""
store_pid=""
pictures="$root/build/main-job-pictures"
cleanup() {
  for pid in $helper_pid $store_pid; do
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  pkill -KILL -f "^$work/" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The stand-in machine: the helper's copy keeps its registry, pipe and
# services under $work/machine; the fake service controller answers as "sc"
# from a folder first on PATH, with one service in its table.
cp "$bin/kx-elev-helper" "$bin/tavrelon-installer-broker" "$work/"
mkdir -p "$work/fakes/bin" "$work/machine/session"
printf '1\n' >"$work/machine/session/active"
ln -s "$support/fake_sc" "$work/fakes/bin/sc"
printf 'Spooler\tRUNNING\tauto\t0\t1\n' >"$work/fakes/sc.services"
socket="$work/machine/pipe/kx-agent-elev"

public_key=$("$support/elev_client" keygen "$work/cloud.key")
echo "cloud public key: $public_key"

# The artifact store the broker downloads from: a local HTTPS server with a
# test certificate authority, the real curl pointed at it, and stand-ins for
# PowerShell's signature check and icacls (tests/support/scripts).
world_py="$root/tests/support/scripts/installer_world.py"
store_host=$(sed -n 's/^KX_ARTIFACT_STORE_HOST:[A-Z]*=//p' "$root/build/native/CMakeCache.txt")
"$python" "$world_py" setup "$work/world" "$store_host"
"$python" "$world_py" serve "$work/world" >"$work/store.port" &
store_pid=$!

echo "\$ kx-elev-helper console <key>"
PATH="$work/world/bin:$work/fakes/bin:$PATH" KX_FAKE_DIR="$work/fakes" \
  "$work/kx-elev-helper" console "$public_key" 2>"$work/helper.err" &
helper_pid=$!
wait_listening "$helper_pid" "$work/helper.err" 200
cat "$work/helper.err"

client_send() { "$support/elev_client" send "$socket" "$work/cloud.key" "$1" "$2"; }

change='{"verb":"apply_change_hklm","subkey":"SOFTWARE\\Kx\\MainJob","name":"Greeting","kind":"set_sz","value":"hello"}'
send op-registry-1 "$change" \
  '{"ok":true,"message":"applied (reversible, elevated)","change":{"target":"HKLM\\SOFTWARE\\Kx\\MainJob\\Greeting","action":"set","before_state":"{\"existed\":false}","after_state":"{\"existed\":true,\"typ\":1,\"bytes_hex\":\"680065006c006c006f000000\"}","rollback_status":"kept"}}'
send op-registry-1 "$change" '{"ok":false,"message":"refused: bad or absent cloud signature","change":null}'
send op-service-1 '{"verb":"service_control","service":"Spooler","action":"stop"}' \
  '{"ok":true,"message":"service '\''Spooler'\'' is stopped (verified)","change":{"target":"Spooler","action":"stop","before_state":"{\"state\":\"running\"}","after_state":"{\"state\":\"stopped\"}","rollback_status":"kept"}}'

# A qualified configuration kept with its prior state sealed in the rollback
# store, then rolled back from there: Greeting is "hello" again, Level gone.
digest=3f786850e387550fdab836ed7e6dc881de23001b3f786850e387550fdab836ed
expires=$(($(date +%s) + 600))
level() {
  local got
  got=$("$support/reg_tool" "$work/machine/registry" get 'SOFTWARE\Kx\MainJob' Level)
  echo "HKLM\SOFTWARE\Kx\MainJob\Level: $got"
  [[ "$got" == "$1" ]] || { echo "UNEXPECTED: Level should be $1" >&2; failures=$((failures + 1)); }
}
send op-qualified-1 '{"verb":"apply_qualified_windows_configuration","expires_unix":'"$expires"',"qualification_digest":"'"$digest"'","operations":[{"subkey":"SOFTWARE\\Kx\\MainJob","name":"Greeting","kind":"set_string","value":"qualified"},{"subkey":"SOFTWARE\\Kx\\MainJob","name":"Level","kind":"set_dword","value":"3"}],"restore_after_verification":false}' \
  '{"ok":true,"message":"qualified_configuration_verified:'"$digest"':2","change":null}'
level "4 03000000"
send op-qualified-2 '{"verb":"rollback_qualified_windows_configuration","expires_unix":'"$expires"',"qualification_digest":"'"$digest"'"}' \
  '{"ok":true,"message":"qualified_configuration_rollback_verified:'"$digest"':2","change":null}'
level missing

echo
echo "registry stand-in, HKLM\\SOFTWARE\\Kx\\MainJob\\Greeting (type, data):"
value=$("$support/reg_tool" "$work/machine/registry" get 'SOFTWARE\Kx\MainJob' Greeting)
echo "  $value"
[[ "$value" == "1 680065006c006c006f000000" ]] || { echo "UNEXPECTED registry value" >&2; failures=$((failures + 1)); }
echo "service table of the fake sc:"
sed 's/^/  /' "$work/fakes/sc.services"

# The interactive installer road: the helper starts the broker in the console
# session, the broker downloads the signed wizard, checks its digest and
# signer, runs it in a job and serves the bridge; the caller drives the
# wizard to its end through the bridge alone.
echo
echo "---- interactive installer through the broker"
digest=$("$python" "$world_py" installer "$work/world" "$support/sim_app" "$root/tests/support/scenes/wizard.json" \
  "$work/machine" "$work/wizard.exe")
thumbprint=$("$python" "$world_py" thumbprint "$work/world")
launch='{"verb":"interactive_installer_launch","expires_unix":'"$(($(date +%s) + 600))"',"artifact_url":"https://'"$store_host"'/dist/installers/'"$digest"'.exe","artifact_sha256":"'"$digest"'","signer_thumbprint":"'"$thumbprint"'"}'
echo
launched_ns=$(date +%s%N)
answer=$("$support/elev_client" send "$socket" "$work/cloud.key" op-installer-1 "$launch") || true
echo "$answer"
read -r bind token < <("$python" -c '
import json, sys
text = sys.stdin.read().split("answer: ", 1)[1]
m = json.loads(json.loads(text)["message"])
print(m["broker_bind"], m["broker_token"])' <<<"$answer" || true)
if [[ -z "${bind:-}" ]]; then
  echo "UNEXPECTED: the launch did not answer with the broker's address" >&2
  failures=$((failures + 1))
else
  status=""
  for _ in $(seq 1 600); do
    status=$(bridge GET /status 2>/dev/null) && [[ "${status##*$'\n'}" == 200 ]] && break
    sleep 0.1
  done
  echo "GET /status -> ${status##*$'\n'}"
  status_ms=$((($(date +%s%N) - launched_ns) / 1000000))
  proof=$(printf '%s' "$token" | sha256sum | cut -d' ' -f1)
  if [[ "$status" != *'"installerBrokerProof":"'"$proof"'"'* ]]; then
    echo "UNEXPECTED: /status does not prove the broker holds our token" >&2
    failures=$((failures + 1))
  fi
  mkdir -p "$pictures"
  rm -f "$pictures"/page-*.bmp
  take_picture() {
    "$support/desktop_shot" "$work/machine" "$1" && echo "picture of the desktop: $1"
  }
  # cu OP_JSON EXPECTED: posts the operation, prints the fenced text it
  # answered; the answer must hold EXPECTED.
  last=""
  cu() {
    local out
    out=$(bridge POST /installer-cu '{"token":"'"$token"'","cu":'"$1"'}')
    last=$("$python" -c 'import json,sys; r=json.loads(sys.stdin.read().strip().rsplit("\n",1)[0]); print(r.get("status"), "|", r.get("wire") or r.get("output"))' <<<"$out")
    echo
    echo "> $1"
    echo "$last"
    if [[ "$last" != *"$2"* ]]; then
      echo "UNEXPECTED: the answer should hold $2" >&2
      failures=$((failures + 1))
    fi
  }
  # The installer draws its first page a moment after it starts.
  for _ in $(seq 1 100); do
    [[ "$(bridge POST /installer-cu '{"token":"'"$token"'","cu":{"op":"list_windows"}}')" == *'Acme Tools Setup'* ]] && break
    sleep 0.1
  done
  cu '{"op":"list_windows"}' 'Acme Tools Setup'
  window=$(grep -o 'pid:[0-9]*' <<<"$last" | head -n 1)
  act() { cu '{"op":"act","args":{"window":"'"$window"'","element":"'"$1"'","verb":"'"$2"'"'"${3:+,\"value\":\"$3\"}"'}}' "ok |"; }
  cu '{"op":"observe","args":{"window":"'"$window"'"}}' 'button "Next"'
  picture welcome
  if $measure; then
    broker_pid=$(pgrep -f "^$work/tavrelon-installer-broker" | head -n 1)
    rss=$(awk '/^VmRSS/ {print $2 " " $3}' "/proc/$broker_pid/status")
    observe_body='{"token":"'"$token"'","cu":{"op":"observe","args":{"window":"'"$window"'"}}}'
    times=$(for _ in $(seq 1 200); do
      printf '%s' "$observe_body" |
        curl -s -o /dev/null -w '%{time_total}\n' -X POST "http://$bind/installer-cu" --data-binary @-
    done | sort -n)
    echo
    echo "measured: launch verb to first /status answer: ${status_ms} ms (includes the helper's 2 s wait)"
    echo "measured: broker resident memory while serving the wizard: $rss"
    echo "measured: observe through the bridge, 200 answers: median $(sed -n 100p <<<"$times") s," \
      "p99 $(sed -n 198p <<<"$times") s"
  fi
  act Next click
  picture licence
  act 'I accept the terms' toggle
  act Next click
  picture location
  act Next click
  for _ in $(seq 1 100); do
    cu '{"op":"observe","args":{"window":"'"$window"'"}}' 'ok |'
    [[ "$last" == *'button "Finish"'* ]] && break
    sleep 0.2
  done
  picture finished
  # Finish ends the installer, and with it the broker: the answer to this
  # last act may not come back before the bridge closes.
  echo
  echo "> Finish"
  bridge POST /installer-cu '{"token":"'"$token"'","cu":{"op":"act","args":{"window":"'"$window"'","element":"Finish","verb":"click"}}}' |
    head -c 120 || true
  echo
  # The installer has ended: the broker stops serving and exits.
  for _ in $(seq 1 100); do
    bridge GET /status >/dev/null 2>&1 || break
    sleep 0.1
  done
  if bridge GET /status >/dev/null 2>&1; then
    echo "UNEXPECTED: the broker still serves after the installer ended" >&2
    failures=$((failures + 1))
  else
    echo
    echo "the installer finished; the broker stopped"
  fi
fi

kill "$helper_pid"
wait "$helper_pid" 2>/dev/null || true
helper_pid=""
report_answers
