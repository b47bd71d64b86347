#!/usr/bin/env bash
# Runs one case of drive_window.py against a brevato binary on its own X
# server and session bus, with a HOME and XDG folders of its own:
#   run_window_e2e.sh BREVATO CASE [ARGS...]
# BREVATO_E2E_DRIVER names another driver beside it (drive_editors.py).
# Exits 77 (skipped) when the tools are missing.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BREVATO="$1"; CASE="$2"; shift 2

for tool in xvfb-run dbus-run-session vips vipsheader; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "skipped: python3-pyatspi is not installed"; exit 77; }
if [ "$CASE" = drop ]; then
  command -v xdotool >/dev/null || { echo "skipped: xdotool is not installed"; exit 77; }
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/brevato-window-e2e.XXXXXX")"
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

xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
  /usr/bin/python3 "$HERE/${BREVATO_E2E_DRIVER:-drive_window.py}" "$CASE" "$BREVATO" "$WORK" "$@"
