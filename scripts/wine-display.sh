# A virtual X display for Windows programs under Wine that must show windows
# (sourced; needs Xvfb, which `scripts/setup.sh --wine` installs).
#
#   wine_display_start DIR   starts a private Xvfb (1280x1024, 24 bits) that
#                            picks a free display number itself, so several
#                            runs can have one each; exports DISPLAY; DIR
#                            keeps its number and error output
#   wine_display_stop        ends that Xvfb
#   wine_display_prefix      points the current $WINEPREFIX at the X11
#                            driver (a headless prefix may name the null one)
#   wine_shown PROGRAM ARGS  runs a Windows program on that display with
#                            Wine's debugger off, so a call Wine does not
#                            implement fails instead of waiting in the
#                            debugger for a person
wine_display_pid=""

wine_display_start() {
  local dir=$1 number=""
  mkdir -p "$dir"
  : >"$dir/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.err" &
  wine_display_pid=$!
  # Xvfb writes its number and a newline once it accepts clients.
  for _ in $(seq 1 600); do
    if [[ $(wc -l <"$dir/display") -ge 1 ]]; then
      number=$(head -n 1 "$dir/display")
      break
    fi
    kill -0 "$wine_display_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [[ -z "$number" ]]; then
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.err" >&2
    return 1
  fi
  export DISPLAY=":$number"
}

wine_display_stop() {
  if [[ -n "$wine_display_pid" ]]; then
    kill "$wine_display_pid" 2>/dev/null || true
    wait "$wine_display_pid" 2>/dev/null || true
    wine_display_pid=""
  fi
}

wine_display_prefix() {
  wine_shown reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11 /f >/dev/null 2>&1
}

wine_shown() {
  WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" wine "$@"
}
