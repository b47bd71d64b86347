#!/usr/bin/env bash
# The main job: installs what is missing, builds everything, draws a few sample
# images with our own code and exports them with the default settings.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
install_missing "${PACKAGES[@]}"
configure_and_build -DCMAKE_BUILD_TYPE=Release -DBREVATO_TESTS=OFF

CLI="$BUILD_DIR/cli/brevato-cli"
WORK="$BUILD_DIR/samples"
rm -rf "$WORK"
mkdir -p "$WORK"
"$CLI" samples "$WORK/originals"

# A fresh configuration folder, so the export runs with the default settings
# rather than whatever this machine's user last chose.
export XDG_CONFIG_HOME="$WORK/config"
"$CLI" export --progress plain --output "$WORK/exported" "$WORK/originals"

echo
echo "Sample images:  $WORK/originals"
echo "Exported files: $WORK/exported"
ls -l "$WORK/exported"
