#!/usr/bin/env bash
# Runs one case of drive_reports.py against brevato on its own X server and
# session bus, with a HOME and XDG folders of its own:
#   run_reports_e2e.sh BREVATO CRASH_PROGRAM CASE
# Exits 77 (skipped) when the tools are missing.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BREVATO="$1"; CRASH_PROGRAM="$2"; CASE="$3"

for tool in xvfb-run dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "skipped: python3-pyatspi is not installed"; exit 77; }

source "$HERE/e2e_env.sh"
e2e_home reports
e2e_run "$HERE/drive_reports.py" "$CASE" "$BREVATO" "$CRASH_PROGRAM" "$WORK"
