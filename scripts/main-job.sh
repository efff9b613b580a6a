#!/usr/bin/env bash
# The main job: build, then run the programs on a stand-in machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" native >/dev/null
bin="$root/build/native/bin"
for prog in kx-elev-helper tavrelon-installer-broker; do
  echo "\$ $prog"
  set +e
  "$bin/$prog"
  rc=$?
  set -e
  echo "(exit code $rc)"
done
