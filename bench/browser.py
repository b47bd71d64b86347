#!/usr/bin/env python3
"""The thumbnail browser with ten thousand photographs: first screen, stalls, memory.

Makes a folder of 10 000 hard links to the JPEG job's photographs of bench.py's
corpus (in --work), then runs the real document window (brevato-bench-browser,
on Qt's offscreen platform) twice: with an empty thumbnail cache, which makes
every thumbnail it shows, and again over the cache the first run filled, as
after a file manager has seen the folder. Each run drops the folder on the
browser and scrolls from the top to the bottom, one screen a frame. Prints the
time to the first screenful of thumbnails, the longest stall of the UI thread
in the drop and listing and in the scroll, and the peak memory, with the core
count. Run by hand (see bench/README.md); nothing it writes leaves --work.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
from pathlib import Path

BENCH = Path(__file__).resolve().parent
ROOT = BENCH.parent
sys.path.insert(0, str(BENCH))
import bench as B  # noqa: E402  (the corpus and the machine line)

GOALS = {"first_screen_ms": 1000.0, "stall_ms": 100.0, "vmhwm_mb": 300.0}


def build_program(build, jobs):
    return B.build_target(build, "brevato-bench-browser", True, jobs)


def make_links(folder, sources, count):
    """`count` hard links named photo-00000.jpg and on, over the sources in turn."""
    if folder.is_dir() and len(list(folder.iterdir())) == count:
        return
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for i in range(count):
        B.link_or_copy(sources[i % len(sources)], folder / f"photo-{i:05d}.jpg")


def run(program, folder, home, frame_ms):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=str(home), XDG_CACHE_HOME=str(home / "cache"),
               XDG_CONFIG_HOME=str(home / "config"), XDG_DATA_HOME=str(home / "data"),
               XDG_STATE_HOME=str(home / "state"), XDG_RUNTIME_DIR=str(home / "run"))
    (home / "run").mkdir(parents=True, exist_ok=True, mode=0o700)
    r = subprocess.run([str(program), str(folder), "--frame-ms", str(frame_ms)], env=env, capture_output=True,
                       text=True)
    fields = r.stdout.split()
    got = dict(zip(fields[0::2], fields[1::2]))
    if r.returncode != 0 or "listed" not in got:
        raise SystemExit(f"bench: the browser run failed ({r.returncode}):\n{r.stdout}\n{r.stderr[-2000:]}")
    return {k: float(v) for k, v in got.items()}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--work", type=Path, default=BENCH / "work")
    ap.add_argument("--build", type=Path, help="an existing build with the program (DIR/bench/...)")
    ap.add_argument("--files", type=int, default=10000, help="links in the dropped folder")
    ap.add_argument("--repeat", type=int, default=3, help="runs of each kind; the median counts")
    ap.add_argument("--frame-ms", type=int, default=16, help="time between two screens of the scroll")
    ap.add_argument("--quick", action="store_true", help="a few photographs, 1000 links, each run once")
    args = ap.parse_args()
    work = args.work.resolve()
    repeat = 1 if args.quick else args.repeat
    count = 1000 if args.quick else args.files
    jobs = int(os.environ.get("JOBS", "4"))

    program = (args.build / "bench" / "brevato-bench-browser") if args.build else build_program(
        ROOT / "build-bench-browser", jobs)
    if not program.exists():
        raise SystemExit(f"bench: no program at {program} (cmake --build DIR --target brevato-bench-browser)")
    corpus = B.make_corpus(work, args.quick, 1 if args.quick else 4, 0, 0)
    sources = [f.resolve() for f in corpus.jpeg]
    folder = work / "browser" / f"links-{count}"
    make_links(folder, sources, count)
    B.warm_cache(sources)

    runs = {"cold": [], "warm": []}
    for i in range(repeat):
        B.log(f"round {i + 1} of {repeat}")
        home = work / "browser" / "home"
        shutil.rmtree(home, ignore_errors=True)
        runs["cold"].append(run(program, folder, home, args.frame_ms))
        runs["warm"].append(run(program, folder, home, args.frame_ms))

    def med(kind, key):
        return statistics.median(r[key] for r in runs[kind])

    print(f"browser: {count} links to {len(sources)} JPEG photographs dropped as one folder, "
          f"the default window and zoom, scrolled one screen every {args.frame_ms} ms, median of {repeat}")
    print(B.machine_line())
    print(f"loader: {int(runs['cold'][0]['threads'])} threads (half the cores, at most four, and one for exports)")
    rows = [("first screenful of thumbnails after the drop, ms", "first_screen_ms", GOALS["first_screen_ms"]),
            ("  of which the drop and listing (UI thread), ms", "drop_ms", None),
            ("longest UI stall, drop and listing, ms", "drop_stall_ms", GOALS["stall_ms"]),
            ("longest UI stall, scroll top to bottom, ms", "scroll_stall_ms", GOALS["stall_ms"]),
            ("scroll top to bottom, ms", "scroll_ms", None),
            ("last screenful after the scroll stopped, ms", "last_screen_ms", None),
            ("queued requests dropped by the scroll", "dropped", None),
            ("thumbnail cache in memory at the end, MB", "cache_mb", None),
            ("peak memory (VmHWM), MB", "vmhwm_mb", GOALS["vmhwm_mb"])]
    print(f"{'':52} {'empty cache':>12} {'filled cache':>13} {'goal':>8}")
    verdicts = []
    for label, key, goal in rows:
        cold, warm = med("cold", key), med("warm", key)
        goal_text = f"< {goal:.0f}" if goal else ""
        print(f"{label:52} {cold:12.1f} {warm:13.1f} {goal_text:>8}")
        if goal:
            verdicts.append(f"{key} {'met' if max(cold, warm) < goal else 'NOT MET'}")
    print("goals: " + ", ".join(verdicts))


if __name__ == "__main__":
    main()
