#!/usr/bin/env python3
"""Thumbnail throughput: ours against vipsthumbnail, and ours from the cache.

On the JPEG job's files of bench.py's corpus (the wallpapers and the upscaled
photographs), in one go: `vipsthumbnail --size 256` run one process per core,
each over its share of the files; our driver (brevato-bench-thumbnails) on one
thread per core with an empty thumbnail cache, which makes every thumbnail and
stores it as a PNG; and the driver again over the filled cache. Prints the wall
times, the ratios against vipsthumbnail and the core count. Run by hand (see
bench/README.md); nothing it writes leaves --work.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

BENCH = Path(__file__).resolve().parent
ROOT = BENCH.parent
sys.path.insert(0, str(BENCH))
import bench as B  # noqa: E402  (the corpus and the machine line)

SIDE = 256


def build_driver(build, jobs):
    return B.build_target(build, "brevato-bench-thumbnails", False, jobs)


def run_vipsthumbnail(files, out, processes):
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    shares = [files[i::processes] for i in range(processes)]
    start = time.monotonic()
    running = [subprocess.Popen(["vipsthumbnail", "--size", str(SIDE), "-o", f"{out}/%s.jpg", *map(str, share)],
                                stderr=subprocess.PIPE, text=True)
               for share in shares if share]
    failed = [p.communicate()[1].strip() for p in running if p.wait() != 0]
    seconds = time.monotonic() - start
    if failed:
        raise SystemExit("bench: vipsthumbnail failed:\n" + "\n".join(failed))
    made = len(list(out.iterdir()))
    if made != len(files):
        raise SystemExit(f"bench: vipsthumbnail made {made} thumbnails of {len(files)} files")
    return seconds


def run_ours(driver, files, cache, threads, expect_cached, arenas=None):
    env = dict(os.environ)
    if arenas:
        env["MALLOC_ARENA_MAX"] = str(arenas)
    r = subprocess.run([str(driver), "--threads", str(threads), "--cache", str(cache), "--side", str(SIDE), "-"],
                       input="\n".join(map(str, files)) + "\n", capture_output=True, text=True, env=env)
    if r.returncode != 0:
        raise SystemExit(f"bench: the driver failed:\n{r.stderr.strip()}")
    fields = r.stdout.split()
    got = dict(zip(fields[0::2], fields[1::2]))
    want = "cached" if expect_cached else "made"
    if int(got[want]) != len(files):
        raise SystemExit(f"bench: the driver {want} {got[want]} of {len(files)} thumbnails: {r.stdout.strip()}")
    return float(got["seconds"])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--work", type=Path, default=BENCH / "work")
    ap.add_argument("--build", type=Path, help="an existing build with the driver (DIR/bench/...)")
    ap.add_argument("--repeat", type=int, default=3, help="runs per tool; the median counts")
    ap.add_argument("--quick", action="store_true", help="a few files, each tool once")
    ap.add_argument("--threads", type=int, default=B.NPROC, help="our threads and vipsthumbnail's processes")
    ap.add_argument("--copies", type=int, default=4,
                    help="links to each file under other names, so that every core has several files")
    args = ap.parse_args()
    work = args.work.resolve()
    repeat = 1 if args.quick else args.repeat
    jobs = int(os.environ.get("JOBS", "4"))

    driver = (args.build / "bench" / "brevato-bench-thumbnails") if args.build else build_driver(
        ROOT / "build-bench", jobs)
    if not driver.exists():
        raise SystemExit(f"bench: no driver at {driver} (cmake --build DIR --target brevato-bench-thumbnails)")
    corpus = B.make_corpus(work, args.quick, 1 if args.quick else 4, 0, 0)
    thumbs = work / "thumbs"
    # Other names, other cache entries: each link is a file of its own to both tools.
    files = []
    for k in range(1 if args.quick else max(1, args.copies)):
        for f in corpus.jpeg:
            link = thumbs / "files" / f"{k}-{f.name}"
            B.link_or_copy(f.resolve(), link)
            files.append(link)
    B.warm_cache(files)
    n = args.threads

    times = {"vips": [], "ours": [], "cached": [], "arenas": [], "arenas-cached": []}
    cache = thumbs / "cache"
    for i in range(repeat):
        B.log(f"round {i + 1} of {repeat}")
        # Turns taken in a different order each round.
        tools = ["vips", "ours", "arenas"]
        for tool in tools[i % 3:] + tools[:i % 3]:
            if tool == "vips":
                times["vips"].append(run_vipsthumbnail(files, thumbs / "vipsthumbnail", n))
                continue
            # The process's allocator as startVips tunes it for exports (four
            # arenas), or one arena per thread, as a program can choose for
            # its thumbnail threads (widenAllocatorForSmallImages).
            arenas = n if tool == "arenas" else None
            shutil.rmtree(cache, ignore_errors=True)
            times[tool].append(run_ours(driver, files, cache, n, expect_cached=False, arenas=arenas))
            key = "cached" if tool == "ours" else "arenas-cached"
            times[key].append(run_ours(driver, files, cache, n, expect_cached=True, arenas=arenas))
    med = {k: statistics.median(v) for k, v in times.items()}

    rows = [("vipsthumbnail --size 256, one process per core", "vips"),
            (f"ours, {n} threads, empty cache (made and stored)", "ours"),
            (f"ours, {n} threads, every file in the cache", "cached"),
            ("ours, one malloc arena a thread, empty cache", "arenas"),
            ("ours, one malloc arena a thread, in the cache", "arenas-cached")]
    print(f"thumbnails of {len(files)} JPEG photographs: the JPEG job's {len(corpus.jpeg)} files "
          f"({sum(1 for f in corpus.jpeg if '6000x4000' in f.name)} of them 6000 x 4000) under "
          f"{len(files) // len(corpus.jpeg)} names each, {SIDE} px, median of {repeat}")
    print(B.machine_line())
    print(f"{'':52} {'wall s':>8} {'files/s':>9} {'ratio':>7}")
    for label, key in rows:
        print(f"{label:52} {med[key]:8.2f} {len(files) / med[key]:9.1f} {med[key] / med['vips']:7.2f}")
    made, cached = med["ours"] / med["vips"], med["cached"] / med["vips"]
    arenas = med["arenas"] / med["vips"]
    print(f"goal: ours no slower than vipsthumbnail (ratio <= 1.0): {made:.2f} "
          f"{'met' if made <= 1.0 else 'NOT MET'} (one arena a thread: {arenas:.2f} "
          f"{'met' if arenas <= 1.0 else 'NOT MET'}); from the cache: {cached:.2f}, "
          f"{med['ours'] / med['cached']:.1f} x faster than making them")


if __name__ == "__main__":
    main()
