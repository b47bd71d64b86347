#!/usr/bin/env bash
# Times 1000 setter calls on a persistent preferences domain, and the wait
# until the last value is on disc, for this tree and for an earlier revision
# built the same way. Run by hand, never by CI. See bench/README.md.
#
#   bash bench/prefs.sh [--before REV] [--calls N] [--repeat N] [--work DIR]
#
# Builds the prefs library in Release from this tree (build-bench-prefs/) and
# from REV (default b5ec92a, before the saves were batched; its source goes to
# WORK/before-REV/), links bench/prefs/prefs_burst.cpp against each, runs them
# in turn with XDG_CONFIG_HOME in the work folder (on the disc the work folder
# is on, not on a tmpfs) and prints the medians.
set -euo pipefail

BENCH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$BENCH/../scripts/setup.sh"

before="b5ec92a"
calls=1000
repeat=5
work="$BENCH/work/prefs"
while [ $# -gt 0 ]; do
  case "$1" in
    --before) before="${2:?--before needs a revision}"; shift 2 ;;
    --calls) calls="${2:?--calls needs a number}"; shift 2 ;;
    --repeat) repeat="${2:?--repeat needs a number}"; shift 2 ;;
    --work) work="${2:?--work needs a folder}"; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "prefs.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
mkdir -p "$work"
work="$(cd "$work" && pwd)"
log="$work/build.log"
: >"$log"

# Builds the prefs library of the tree at $1 into $2 and links the burst
# program against it as $3.
build_burst() {
  local src="$1" build="$2" out="$3"
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBREVATO_TESTS=OFF -DBREVATO_QT=OFF >>"$log" 2>&1
  cmake --build "$build" -j "$JOBS" --target brevato-prefs >>"$log" 2>&1
  # Every library the build made, in one group: the prefs library and those
  # below it, whatever they are called in that revision.
  mapfile -t libs < <(find "$build" -name 'libbrevato-*.a' | sort)
  c++ -std=c++20 -O2 -I "$src" "$BENCH/prefs/prefs_burst.cpp" -o "$out" \
    -Wl,--start-group "${libs[@]}" -Wl,--end-group $(pkg-config --libs libplist-2.0) -pthread >>"$log" 2>&1
}

src_before="$work/before-$before"
if [ ! -d "$src_before" ]; then
  mkdir -p "$src_before.partial"
  git -C "$ROOT" archive "$before" | tar -x -C "$src_before.partial"
  mv "$src_before.partial" "$src_before"
fi
echo "prefs: building $before and this tree (log: $log)"
build_burst "$src_before" "$work/build-before" "$work/burst-before" || { tail -n 20 "$log" >&2; exit 1; }
build_burst "$ROOT" "$ROOT/build-bench-prefs" "$work/burst-after" || { tail -n 20 "$log" >&2; exit 1; }

after="$(git -C "$ROOT" rev-parse --short HEAD)"
[ -z "$(git -C "$ROOT" status --porcelain -- core)" ] || after="$after+changes"
exec /usr/bin/python3 - "$work" "$calls" "$repeat" "$before" "$after" <<'PY'
import json, os, shutil, statistics, subprocess, sys
work, calls, repeat, before, after = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
runs = {"before": [], "after": []}
for _ in range(repeat):
    for which in ("before", "after"):  # in turn, so both see the same machine
        home = os.path.join(work, "config-" + which)
        shutil.rmtree(home, ignore_errors=True)
        env = dict(os.environ, XDG_CONFIG_HOME=home, HOME=work)
        out = subprocess.run([os.path.join(work, "burst-" + which), str(calls)], env=env,
                             check=True, capture_output=True, text=True).stdout
        runs[which].append(json.loads(out))
def median(which, key):
    return statistics.median(r[key] for r in runs[which])
print(f"prefs: {calls} setter calls (saveInt) on a persistent domain of 25 keys, median of {repeat} runs, Release")
print(f"{'revision':<22} {'setters ms':>11} {'on disc ms':>11}")
for which, rev in (("before", before), ("after", after)):
    print(f"{which + ' ' + rev:<22} {median(which, 'setters_ms'):>11.2f} {median(which, 'on_disc_ms'):>11.2f}")
b, a = median("before", "setters_ms"), median("after", "setters_ms")
print(f"setter calls: {b / a:.0f} x faster on the caller's thread; "
      f"until on disc: {median('before', 'on_disc_ms') / median('after', 'on_disc_ms'):.0f} x")
PY
