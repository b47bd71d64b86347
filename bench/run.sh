#!/usr/bin/env bash
# Benchmark of brevato-cli export against libvips' vipsthumbnail, ImageMagick
# and GraphicsMagick on the same files. Run by hand, never by CI.
#
#   bash bench/run.sh [--quick] [--build DIR] [--work DIR] [other options of bench.py]
#
# Installs the peers it lacks, builds brevato-cli in Release (unless --build
# names a build), then hands over to bench.py, which makes the corpus, runs
# the jobs and prints the table. See bench/README.md.
set -euo pipefail

BENCH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$BENCH/../scripts/setup.sh"

usage() {
  sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
  echo "Options of bench.py:"
  /usr/bin/python3 "$BENCH/bench.py" --help 2>/dev/null | sed -n '/^options:/,$p' || true
}

build=""
work="$BENCH/work"
pass=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="${2:?--build needs a folder}"; shift 2 ;;
    --build=*) build="${1#--build=}"; shift ;;
    --work) work="${2:?--work needs a folder}"; pass+=("$1" "$2"); shift 2 ;;
    --work=*) work="${1#--work=}"; pass+=("$1"); shift ;;
    -h|--help) usage; exit 0 ;;
    *) pass+=("$1"); shift ;;
  esac
done

# The peers, GNU time for peak memory, and numpy for the quality column.
# The build's own packages are the project's usual ones.
install_missing libvips-tools imagemagick graphicsmagick time python3 python3-numpy
if [ -z "$build" ]; then
  install_missing "${PACKAGES[@]}"
fi

cli=""
if [ -n "$build" ]; then
  if [ -x "$build/cli/brevato-cli" ]; then
    cli="$(cd "$build" && pwd)/cli/brevato-cli"
  else
    echo "bench: no brevato-cli in $build/cli; our rows are skipped" >&2
  fi
else
  build="$ROOT/build-bench"
  mkdir -p "$work"
  log="$work/build.log"
  echo "bench: building brevato-cli (Release) in $build"
  if cmake -S "$ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBREVATO_TESTS=OFF -DBREVATO_QT=OFF >"$log" 2>&1 &&
     cmake --build "$build" -j "$JOBS" --target brevato-cli brevato-bench-together >>"$log" 2>&1; then
    cli="$build/cli/brevato-cli"
  else
    tail -n 20 "$log" >&2
    echo "bench: brevato-cli did not build (log: $log); our rows are skipped" >&2
  fi
fi

args=("${pass[@]+"${pass[@]}"}")
[ -n "$cli" ] && args+=(--cli "$cli")
# Debian's python3, where apt's numpy lives, whatever python3 comes first on PATH.
exec /usr/bin/python3 "$BENCH/bench.py" "${args[@]+"${args[@]}"}"
