#!/usr/bin/env bash
# Runs one Windows program under Wine in the project's headless prefix
# (scripts/wine-prefix.sh): no display, no debug channels. Used as the test
# tree's cross-compiling emulator, so ctest starts every test this way.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/build/windows-tests/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY WAYLAND_DISPLAY
exec wine "$@"
