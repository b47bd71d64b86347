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

source "$HERE/e2e_env.sh"
e2e_home window
e2e_run "$HERE/${BREVATO_E2E_DRIVER:-drive_window.py}" "$CASE" "$BREVATO" "$WORK" "$@"
