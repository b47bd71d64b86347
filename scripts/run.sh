#!/usr/bin/env bash
# The main job: installs what is missing, builds everything, and shows the
# command-line tool at work.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
install_missing "${PACKAGES[@]}"
configure_and_build -DCMAKE_BUILD_TYPE=Release -DBREVATO_TESTS=OFF
"$BUILD_DIR/cli/brevato-cli" --help
