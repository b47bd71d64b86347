#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), then
# configures and builds into $BUILD_DIR. Sourced by run.sh and test.sh.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
JOBS="${JOBS:-$(nproc)}"

# fonts-urw-base35 holds Nimbus Sans, which fontconfig puts in for Helvetica
# (the default watermark font), so text is measured and drawn with
# Helvetica's metrics on every machine rather than with whatever sans face
# happens to be installed; fonts-dejavu-extra gives the font tests the
# oblique and condensed faces of DejaVu Sans. dbus-daemon gives the droplet's
# notice tests a session bus of their own (dbus-run-session); without it
# CTest leaves them out.
# The window's end-to-end tests and scripts/screenshots.sh run the program on
# Xvfb and drive it over the accessibility bus (at-spi2-core, pyatspi) with
# the system Python; libvips-tools makes and measures their images. The
# batch test brings up a one-node Slurm of its own (slurmctld, slurmd,
# slurm-client, munge), whose daemons it starts by hand in a folder.
# libheif-dev: the encoders libheif has (Debian 12's libheif1 carries x265
# for HEIC and aom for AVIF; libvips writes WebP and JPEG XL itself).
PACKAGES=(build-essential cmake pkg-config git
  libvips-dev libheif-dev libplist-dev nlohmann-json3-dev libcli11-dev libpng-dev zlib1g-dev
  qt6-base-dev libgtest-dev libgmock-dev fonts-dejavu-core fonts-dejavu-extra fonts-urw-base35 locales
  desktop-file-utils dbus-daemon libxml2-utils shared-mime-info
  xvfb xauth x11-utils xdotool at-spi2-core python3-pyatspi python3-dogtail dbus imagemagick libvips-tools
  slurmctld slurmd slurm-client munge)

install_missing() {
  local missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -q
    $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

configure_and_build() {
  cmake -S "$ROOT" -B "$BUILD_DIR" "$@"
  cmake --build "$BUILD_DIR" -j "$JOBS"
}
