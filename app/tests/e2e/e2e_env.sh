# Sourced by the end-to-end runners: a program under test on its own X server
# and session bus, with a HOME and XDG folders of its own.
#   e2e_home NAME          # makes $WORK (removed at exit) and the folders
#   e2e_run SCRIPT ARGS... # the driver, under xvfb-run and dbus-run-session

e2e_home() {
  WORK="$(mktemp -d "${TMPDIR:-/tmp}/brevato-$1-e2e.XXXXXX")"
  trap 'rm -rf "$WORK"' EXIT
  export HOME="$WORK/home"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
  export XDG_STATE_HOME="$HOME/.local/state" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_RUNTIME_DIR="$WORK/run"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  # The session bus starts inside the X server, so the accessibility bus that
  # it starts knows the display (synthesised keys go there).
  unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
}

e2e_run() {
  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- /usr/bin/python3 "$@"
}
