#!/usr/bin/env bash
# Runs one Windows program under Wine in a test prefix (scripts/wine-prefix.sh):
# no debug channels and no debugger. Without KX_WINE_DISPLAY there is no
# display; with it (an X display such as :99) the program's windows are shown
# there. Used as the test tree's cross-compiling emulator, so ctest starts
# every test this way.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/build/windows-tests/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}
unset DISPLAY WAYLAND_DISPLAY
if [ -n "${KX_WINE_DISPLAY:-}" ]; then export DISPLAY=$KX_WINE_DISPLAY; fi
exec wine "$@"
