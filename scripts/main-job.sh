#!/usr/bin/env bash
# The main job: build, then run kx-elev-helper on a stand-in machine of its own
# and drive it as the agent would, with requests signed by a fresh cloud key.
# Exits non-zero when an answer is not the expected one.
# --windows: the same road through the Windows build under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ "${1:-}" == "--windows" ]]; then exec "$root/scripts/main-job-windows.sh"; fi
"$root/scripts/build.sh" native >/dev/null
bin="$root/build/native/bin"
support="$root/build/native/support"

work=$(mktemp -d)
helper_pid=""
cleanup() {
  if [[ -n "$helper_pid" ]] && kill -0 "$helper_pid" 2>/dev/null; then
    kill "$helper_pid" 2>/dev/null || true
    wait "$helper_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The stand-in machine: the helper's copy keeps its registry, pipe and
# services under $work/machine; the fake service controller answers as "sc"
# from a folder first on PATH, with one service in its table.
cp "$bin/kx-elev-helper" "$work/"
mkdir -p "$work/fakes/bin"
ln -s "$support/fake_sc" "$work/fakes/bin/sc"
printf 'Spooler\tRUNNING\tauto\t0\t1\n' >"$work/fakes/sc.services"
socket="$work/machine/pipe/kx-agent-elev"

public_key=$("$support/elev_client" keygen "$work/cloud.key")
echo "cloud public key: $public_key"

echo "\$ kx-elev-helper console <key>"
PATH="$work/fakes/bin:$PATH" KX_FAKE_DIR="$work/fakes" \
  "$work/kx-elev-helper" console "$public_key" 2>"$work/helper.err" &
helper_pid=$!
for _ in $(seq 1 200); do
  grep -q 'listening on' "$work/helper.err" 2>/dev/null && break
  kill -0 "$helper_pid" 2>/dev/null || break
  sleep 0.05
done
if ! grep -q 'listening on' "$work/helper.err"; then
  echo "the helper did not start:" >&2
  cat "$work/helper.err" >&2
  exit 1
fi
cat "$work/helper.err"

failures=0
# send OP_ID VERB_JSON EXPECTED: prints the request and its answer; the answer
# must hold EXPECTED.
send() {
  local out
  echo
  out=$("$support/elev_client" send "$socket" "$work/cloud.key" "$1" "$2") || true
  echo "$out"
  if [[ "$out" != *"answer: "*"$3"* ]]; then
    echo "UNEXPECTED: the answer should hold $3" >&2
    failures=$((failures + 1))
  fi
}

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

kill "$helper_pid"
wait "$helper_pid" 2>/dev/null || true
helper_pid=""
echo
echo "helper stopped"
if ((failures > 0)); then
  echo "$failures answer(s) not as expected" >&2
  exit 1
fi
echo "all answers as expected"
