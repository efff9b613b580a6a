#!/usr/bin/env bash
# Makes a fresh headless Wine prefix for the Windows tests (default
# build/windows-tests/wineprefix, or $WINEPREFIX): the old one is removed, a
# new one initialised without a display and without the Mono and Gecko
# installers, and its wineserver left running for the tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/build/windows-tests/wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
unset DISPLAY WAYLAND_DISPLAY
if [ -d "$WINEPREFIX" ]; then
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
fi
mkdir -p "$(dirname "$WINEPREFIX")"
wineboot --init >/dev/null 2>&1
wineserver -w
echo "$WINEPREFIX"
