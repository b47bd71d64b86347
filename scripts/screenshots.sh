#!/usr/bin/env bash
# Writes PNG screenshots of the window program, taken on Xvfb: the empty
# window, the browser with 50 photographs in the default look and in
# another, a run in progress, a preview window, the preferences window,
# the settings export and preset sheets, the token sheet, the number window
# and the watermark sheet.
#   bash scripts/screenshots.sh OUTDIR [BREVATO]
# BREVATO defaults to build/app/brevato (what scripts/run.sh builds).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ $# -ge 1 ] || { echo "usage: $0 OUTDIR [BREVATO]" >&2; exit 2; }
OUT="$(mkdir -p "$1" && cd "$1" && pwd)"
BREVATO="$(realpath "${2:-$ROOT/build/app/brevato}")"
[ -x "$BREVATO" ] || { echo "$0: no program at $BREVATO (build it with scripts/run.sh)" >&2; exit 2; }
command -v import >/dev/null || { echo "$0: ImageMagick's import is missing (scripts/setup.sh lists it)" >&2; exit 2; }
# The browser shows photographs where the bench's corpus is there (made by
# python3 bench/bench.py or bench/browser.py), gray noise otherwise.
PHOTOS="${BREVATO_SHOT_PHOTOS:-$ROOT/bench/work/corpus/jpg}"
if [ -d "$PHOTOS" ]; then export BREVATO_SHOT_PHOTOS="$PHOTOS"; else
  echo "$0: no photographs in $PHOTOS (python3 bench/browser.py --quick makes them); using noise" >&2
fi
bash "$ROOT/app/tests/e2e/run_window_e2e.sh" "$BREVATO" screenshots "$OUT"
# The settings export sheet and the two preset sheets.
bash "$ROOT/app/tests/e2e/run_window_e2e.sh" "$BREVATO" presets "$OUT"
# The token sheet, the number window and the watermark sheet.
BREVATO_E2E_DRIVER=drive_editors.py bash "$ROOT/app/tests/e2e/run_window_e2e.sh" "$BREVATO" names "$OUT"
ls "$OUT"/*.png
