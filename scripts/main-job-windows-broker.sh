# The installer road of the Windows main job (sourced by main-job-windows.sh,
# which provides root, work, bin, support, failures, wine_shown and a prefix
# on a virtual display).
#
# tavrelon-installer-broker.exe runs beside its stand-ins of curl.exe,
# powershell.exe and icacls.exe (the fakes of tests/support/programs, found
# first since a program's own folder comes first in the broker's program
# search): curl copies the artifact from the local store, PowerShell answers
# the signer check with success, icacls leaves the folder as it is; all three
# record the arguments the broker passed, which are checked here. The
# installer is the Windows sim_app carrying the wizard scene and the place
# of its event log ($work/wizard.log; the broker hands its installer only
# system variables), signed as the Linux road signs it.
#
# Wine 8.0 registers no UI Automation class, so every observe and act of the
# bridge answers with that error; the wizard is then driven as a person at
# the machine would, with SendInput clicks on its controls.

echo
echo "---- interactive installer through the broker"
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
world_py="$root/tests/support/scripts/installer_world.py"
store_host=$(sed -n 's/^KX_ARTIFACT_STORE_HOST:[A-Z]*=//p' "$root/build/windows-tests/CMakeCache.txt")
"$python" "$world_py" setup "$work/world" "$store_host"
"$python" - "$support/sim_app.exe" "$root/tests/support/scenes/wizard.json" "$(winpath "$work/wizard.log")" \
  "$work/wizard.exe.payload" <<'PY'
import json, struct, sys
program, scene, log, out = sys.argv[1:]
text = json.dumps({"scene": json.load(open(scene)), "log": log}, separators=(",", ":")).encode()
open(out, "wb").write(open(program, "rb").read() + text + struct.pack("<Q", len(text)) + b"KXSCENE1")
PY
"$python" "$world_py" sign "$work/world" "$work/wizard.exe.payload" "$work/wizard.exe"
digest=$(sha256sum "$work/wizard.exe" | cut -d' ' -f1)
cp "$work/wizard.exe" "$work/world/store/$digest.exe"
thumbprint=$("$python" "$world_py" thumbprint "$work/world")
url="https://$store_host/dist/installers/$digest.exe"

unexpected() {
  echo "UNEXPECTED: $1" >&2
  failures=$((failures + 1))
}

road="$work/road"
mkdir -p "$road/fakes"
cp "$bin/tavrelon-installer-broker.exe" "$road/"
cp "$support/fake_curl.exe" "$road/curl.exe"
cp "$support/fake_powershell.exe" "$road/powershell.exe"
cp "$support/fake_icacls.exe" "$road/icacls.exe"
printf '%s\t%s\n' "$url" "$(winpath "$work/world/store/$digest.exe")" >"$road/fakes/curl.urls"
cp "$support/desktop_drive.exe" "$work/"
# drive STEP...: desktop_drive's steps; a failed one is reported and the job goes on.
drive() {
  wine_shown "$work/desktop_drive.exe" "$@" | tr -d '\r' || unexpected "desktop_drive $* failed"
}

pictures="$root/build/main-job-pictures"
mkdir -p "$pictures"
rm -f "$pictures"/windows-*.bmp
picture_prefix=windows-
take_picture() {
  if wine_shown "$work/desktop_drive.exe" shot "$(winpath "$1")" 1280 1024 >/dev/null; then
    echo "picture of the screen: $1"
  else
    unexpected "no picture of the screen"
  fi
}


token=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')  # 48 characters
port=$("$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
bind="127.0.0.1:$port"

# start_broker OP_ID: the broker in the background, its output in $road/OP_ID.*
start_broker() {
  echo
  echo "\$ tavrelon-installer-broker.exe $1 $url $digest $thumbprint <expiry>"
  rm -f "$work/wizard.log"
  KX_FAKE_DIR=$(winpath "$road/fakes") KX_LOCAL_BRIDGE_BIND=$bind KX_DESKTOP_AGENT_TOKEN=$token \
    KX_INSTALLER_BROKER_DIAGNOSTIC=$(winpath "$road/$1.diagnostic") NO_COLOR=1 \
    wine_shown "$road/tavrelon-installer-broker.exe" "$1" "$url" "$digest" "$thumbprint" "$(($(date +%s) + 600))" \
    >"$road/$1.out" 2>"$road/$1.err" &
  broker_pid=$!
}

# wait_status: until the bridge answers /status; checks the proof.
wait_status() {
  local status=""
  for _ in $(seq 1 1200); do
    status=$(bridge GET /status 2>/dev/null) && [[ "${status##*$'\n'}" == 200 ]] && break
    kill -0 "$broker_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "GET /status -> ${status##*$'\n'}"
  local proof
  proof=$(printf '%s' "$token" | sha256sum | cut -d' ' -f1)
  if [[ "$status" != *'"installerBrokerProof":"'"$proof"'"'* ]]; then
    unexpected "/status does not prove the broker holds our token"
    tr -d '\r' <"$road/$op.err" >&2
    return 1
  fi
}
# The installer's job must hold only what the installer starts (see
# wine_display_hold_desktop).
wine_display_hold_desktop "$support/sim_app.exe" "$work/holder"

# wait_log TEXT: until a line of the installer's log holds TEXT (an event
# the installer writes itself); prints that line.
wait_log() {
  for _ in $(seq 1 1200); do
    if grep -qF -- "$1" "$work/wizard.log" 2>/dev/null; then
      grep -F -- "$1" "$work/wizard.log" | tail -n 1 | cut -c 1-160
      return 0
    fi
    sleep 0.05
  done
  unexpected "the installer's log has no line with $1"
}

# wait_gone OP_ID: until the broker has ended and no process runs the
# installer it staged; checks the broker's exit code.
wait_gone() {
  local expected=$2 code=0
  for _ in $(seq 1 1200); do
    kill -0 "$broker_pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$broker_pid" 2>/dev/null; then
    unexpected "the broker still runs"
    return 0
  fi
  wait "$broker_pid" || code=$?
  broker_pid=""
  echo "broker exit code: $code"
  [[ "$code" == "$expected" ]] || unexpected "the broker should end with $expected"
  for _ in $(seq 1 200); do
    pgrep -f "tavrelon-interactive-$1" >/dev/null || break
    sleep 0.05
  done
  if pgrep -f "tavrelon-interactive-$1" >/dev/null; then
    unexpected "a process of the installer's job is left"
  else
    echo "no process of the job is left"
  fi
}

# cu OP_JSON EXPECTED: posts the operation and prints its answer, which must
# hold EXPECTED.
last=""
cu() {
  last=$(bridge POST /installer-cu '{"token":"'"$token"'","cu":'"$1"'}' | "$python" -c '
import json, sys
body, status = sys.stdin.read().rsplit("\n", 1)
r = json.loads(body)
print(status, r.get("status"), "|", r.get("wire") or r.get("output") or r.get("error") or body)')
  echo
  echo "> $1"
  echo "$last"
  [[ "$last" == *"$2"* ]] || unexpected "the answer should hold $2"
}

op="op-windows-$$-1"
start_broker "$op"
if wait_status; then
  wait_log '"event":"shown"' >/dev/null
  cu '{"op":"list_windows"}' 'Acme Tools Setup'
  [[ "$last" == *"tavrelon-interactive-$op.exe"* ]] || unexpected "list_windows should name the installer's image"
  window=$(grep -o 'pid:[0-9]*' <<<"$last" | head -n 1)
  cu '{"op":"observe","args":{"window":"'"$window"'"}}' '200 failed | 0x80040154'
  cu '{"op":"act","args":{"window":"'"$window"'","element":"Next","verb":"click"}}' '200 failed | 0x80040154'

  echo
  echo "the wizard driven with SendInput clicks (desktop_drive.exe):"
  picture welcome
  drive click "Acme Tools Setup" Next
  wait_log '"event":"page","window":"wizard","name":"licence"'
  picture licence
  drive click "Acme Tools Setup" "I accept the terms"
  wait_log '"event":"toggle","window":"wizard","control":"accept","state":"on"'
  drive click "Acme Tools Setup" Next
  wait_log '"event":"page","window":"wizard","name":"location"'
  picture location
  drive click "Acme Tools Setup" Next
  wait_log '"event":"page","window":"wizard","name":"progress"'
  wait_log '"event":"page","window":"wizard","name":"finish"'
  picture finished
  drive click "Acme Tools Setup" Finish
  wait_log '"event":"exit","code":0'
  wait_gone "$op" 0
fi
if [[ -f "$road/$op.diagnostic" ]]; then
  unexpected "the broker wrote a diagnostics file: $(cat "$road/$op.diagnostic")"
fi
tr -d '\r' <"$road/$op.out" | grep -q ' INFO agent_core::local_bridge: ' || unexpected "the broker did not log its bridge"

# What the broker asked of its system programs.
calls() { tr '\n' ' ' <"$road/fakes/$1.calls"; }
staging_dir=$(winpath "$road/interactive-staging")
staged="$staging_dir\\tavrelon-interactive-$op.exe"
for expected in "--proto 6 =https" "--output ${#staged} $staged" "$url"; do
  [[ "$(calls curl)" == *"$expected"* ]] || unexpected "curl was not called with $expected"
done
[[ "$(calls icacls)" == *"$staging_dir"*"/inheritance:r"* ]] || unexpected "icacls was not called on the staging folder"
[[ "$(calls powershell)" == *"Get-AuthenticodeSignature -LiteralPath '$staged'"*"-ne '$thumbprint'"* ]] ||
  unexpected "PowerShell was not asked for the signer of the staged installer"
echo "curl, icacls and PowerShell were called as on Windows"

echo
op="op-windows-$$-2"
start_broker "$op"
if wait_status; then
  wait_log '"event":"shown"' >/dev/null
  echo "> POST /installer-stop"
  stopped=$(bridge POST /installer-stop '{"token":"'"$token"'"}')
  echo "${stopped%$'\n'*}"
  [[ "$stopped" == *'{"ok":true,"stopping":true}'* ]] || unexpected "/installer-stop should answer that it stops"
  wait_gone "$op" 0
  if grep -q '"event":"exit"' "$work/wizard.log"; then unexpected "the stopped installer should not have finished"; fi
fi
