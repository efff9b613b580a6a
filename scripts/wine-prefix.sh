#!/usr/bin/env bash
# Makes a fresh Wine prefix for the Windows tests (default
# build/windows-tests/wineprefix, or $WINEPREFIX): the old one is removed, a
# new one initialised without the Mono and Gecko installers and with Wine's
# debugger switched off (a call into a function Wine lacks would otherwise
# stop in the debugger and hang the test). It returns only once the prefix's
# wineserver has ended (Wine writes the prefix's registry when its server
# ends), so the prefix is whole on disk before the tests start their own.
#
# Usage: scripts/wine-prefix.sh [--display :N | --null-display]
#   (none)          headless: no display at all; windows cannot be shown
#   --display :N    windows are shown on the X display :N (a virtual one)
#   --null-display  Wine's null display driver: windows, input and the
#                   clipboard work, nothing is drawn on any screen
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/build/windows-tests/wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY
null_display=0
case "${1:-}" in
  --display) export DISPLAY=${2:?--display needs the display, e.g. :99} ;;
  --null-display) null_display=1 ;;
  "") ;;
  *) echo "wine-prefix: unknown argument $1" >&2; exit 2 ;;
esac
if [ -d "$WINEPREFIX" ]; then
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
fi
mkdir -p "$(dirname "$WINEPREFIX")"
wineboot --init >/dev/null 2>&1
if ((null_display)); then
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
fi
wineserver -w
echo "$WINEPREFIX"
