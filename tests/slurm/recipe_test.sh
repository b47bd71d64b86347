#!/usr/bin/env bash
# The README's Slurm recipe, as printed, on a one-node cluster of our own:
# every image written once, under the names one run over the whole list
# gives; then a task cancelled mid-run and finished with the README's
# --resume recipe, after which the folder is again exactly one run's. Once
# with the images' own names (many equal ones) and once numbered.
#
#   recipe_test.sh BREVATO_CLI README.md
#
# Exits 77 (skipped) when not root or without Slurm and munge.
set -euo pipefail
CLI="$(realpath "$1")"
README="$(realpath "$2")"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [ "$(id -u)" -ne 0 ]; then echo "skipped: the test cluster's daemons run as root"; exit 77; fi
for tool in slurmctld slurmd sbatch squeue scancel munged mungekey vips; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

# slurmd will not start without the cgroup file system, which every booted
# system has but a bare chroot may lack.
if ! grep -qE ' /sys/fs/cgroup[^ ]* cgroup2? ' /proc/mounts; then
  echo "skipped: slurmd needs the cgroup file system, and /sys/fs/cgroup is not mounted here"; exit 77
fi

T="$(mktemp -d /tmp/brevato-slurm.XXXXXX)"
source "$HERE/cluster.sh"
finish() {
  local rc=$?
  cluster_stop
  if [ $rc -ne 0 ] && [ -d "$T/cluster/log" ]; then tail -n 20 "$T"/cluster/log/*.log >&2 || true; fi
  rm -rf "$T"
  exit $rc
}
trap finish EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cluster_start "$T/cluster" || fail "the test cluster did not start"
echo "cluster up: $CLUSTER_CPUS CPUs"

# A README block: the indented lines after its marker, with our paths.
recipe() {
  awk -v marker="<!-- $1 -->" '
    $0 == marker { on = 1; next }
    on && /^    / { print substr($0, 5); next }
    on { exit }
  ' "$README" | sed -e "s#/shared/#$T/shared/#g" -e "s#brevato-cli #$CLI #g"
}
[ -n "$(recipe slurm-recipe)" ] || fail "no recipe in $README"
[ -n "$(recipe slurm-resume)" ] || fail "no resume recipe in $README"

# Until the queue is empty: a squeue that fails (the controller busy, a
# credential refused) says nothing about the jobs and is asked again.
wait_for_jobs() {
  local queue
  for _ in $(seq 1 1200); do
    if queue="$(squeue -h 2>/dev/null)" && [ -z "$queue" ]; then return 0; fi
    sleep 0.25
  done
  squeue >&2
  fail "the jobs did not end"
}

# Source -> output file name of every written image in the logs.
names_in() {
  cat "$@" | python3 -c '
import json, os, sys
for line in sys.stdin:
    try: d = json.loads(line)
    except ValueError: continue
    if d.get("index") is not None and d.get("status") == "written":
        print(d["source"] + "\t" + os.path.basename(d["output"]))
' | sort
}

# A few hundred photographs' worth of small images in three folders, the
# same names in each, so that equal names fall into different shards.
mkdir -p "$T/shared/photos"
vips gaussnoise "$T/noise.v" 1200 900 --mean 128 --sigma 40
for f in a b c; do
  mkdir -p "$T/shared/photos/$f"
  for i in $(seq -w 0 79); do echo "$T/shared/photos/$f/img$i.jpg"; done
done > "$T/targets.txt"
vips copy "$T/noise.v" "$T/base.jpg[Q=85]"
while read -r target; do cp "$T/base.jpg" "$target"; done < "$T/targets.txt"

run_case() {
  local name="$1" settings="$2"
  echo "== $name"
  rm -rf "$T/shared/out" "$T/shared/log" "$T/single"
  cp "$settings" "$T/shared/web.bvdata"
  (cd "$T" && bash -c "$(recipe slurm-recipe)") >/dev/null
  # One run over the same list, for the names it gives.
  "$CLI" export --settings "$T/shared/web.bvdata" --output "$T/single" --files-from "$T/shared/list.txt" \
    --progress none --json > "$T/single.jsonl"
  wait_for_jobs
  local images
  images="$(wc -l < "$T/shared/list.txt")"
  [ "$images" -eq 240 ] || fail "$name: the list holds $images images"
  local k
  for k in $(seq 0 7); do
    grep -q '"summary"' "$T/shared/log/shard-$k.jsonl" || fail "$name: shard $k left no summary"
  done
  [ "$(find "$T/shared/out" -type f | wc -l)" -eq 240 ] || fail "$name: not every image was written once"
  diff <(names_in "$T/single.jsonl") <(names_in "$T"/shared/log/shard-*.jsonl) \
    || fail "$name: the shards named their images otherwise than one run"
  diff <(cd "$T/single" && find . -type f | sort) <(cd "$T/shared/out" && find . -type f | sort) \
    || fail "$name: the folders differ"

  # Again, with task 3 cancelled while it runs.
  rm -rf "$T/shared/out" "$T/shared/log"
  local submitted job
  submitted="$(cd "$T" && bash -c "$(recipe slurm-recipe)")"
  job="$(grep -oE '[0-9]+' <<<"$submitted" | tail -1)"
  local log="$T/shared/log/shard-3.jsonl" cancelled=0
  for _ in $(seq 1 2400); do
    if [ -s "$log" ] && ! grep -q '"summary"' "$log"; then
      scancel "${job}_3"
      cancelled=1
      break
    fi
    grep -q '"summary"' "$log" 2>/dev/null && break
    sleep 0.05
  done
  wait_for_jobs
  [ $cancelled -eq 1 ] || fail "$name: task 3 ended before it could be cancelled"
  local left
  left="$(find "$T/shared/out" -type f | wc -l)"
  echo "cancelled task 3: $left of 240 written; its log: $(grep -c '"index"' "$log" || true) lines"
  [ "$left" -lt 240 ] || fail "$name: the cancelled task wrote everything"
  (cd "$T" && bash -c "$(recipe slurm-resume)") >/dev/null
  wait_for_jobs
  diff <(cd "$T/single" && find . -type f | sort) <(cd "$T/shared/out" && find . -type f | sort) \
    || fail "$name: after --resume the folder differs from one run's"
  diff <(names_in "$T/single.jsonl") <(names_in "$T"/shared/log/shard-*.jsonl) \
    || fail "$name: after --resume the logs name the images otherwise than one run"
  echo "ok: $name"
}

settings_file() {  # JSON groups -> a settings file
  "$CLI" settings write "$2" <<<"$1"
}
common='"size": {"width": 400, "height": 300}, "location": {}, "filetype": {}, "watermark": {}'
settings_file "{$common, \"naming\": {\"NameOption\": 0}}" "$T/own.bvdata"
settings_file "{$common, \"naming\": {\"NameOption\": 1}}" "$T/numbered.bvdata"
run_case "own names" "$T/own.bvdata"
run_case "numbered names" "$T/numbered.bvdata"
