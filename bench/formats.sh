#!/usr/bin/env bash
# WebP, AVIF, HEIC and JPEG XL output of brevato-cli against vips thumbnail,
# and the file-size limit. Run by hand, never by CI.
#
#   bash bench/formats.sh [--build DIR] [--quick] [--work DIR] [--repeat N] [--limit-files N]
#
# Installs what it lacks, builds brevato-cli in Release into build-bench/
# (unless --build names a build), then runs bench/formats.py. See
# bench/README.md.
set -euo pipefail

BENCH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$BENCH/../scripts/setup.sh"

build=""
work="$BENCH/work"
pass=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="${2:?--build needs a folder}"; shift 2 ;;
    --work) work="${2:?--work needs a folder}"; pass+=("$1" "$2"); shift 2 ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) pass+=("$1"); shift ;;
  esac
done

install_missing libvips-tools python3 python3-numpy
if [ -z "$build" ]; then
  install_missing "${PACKAGES[@]}"
  build="$ROOT/build-bench"
  mkdir -p "$work"
  echo "formats: building brevato-cli (Release) in $build"
  cmake -S "$ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBREVATO_TESTS=OFF -DBREVATO_QT=OFF \
    >"$work/build.log" 2>&1
  cmake --build "$build" -j "$JOBS" --target brevato-cli >>"$work/build.log" 2>&1
fi
exec /usr/bin/python3 "$BENCH/formats.py" --cli "$(cd "$build" && pwd)/cli/brevato-cli" \
  "${pass[@]+"${pass[@]}"}"
