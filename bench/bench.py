#!/usr/bin/env python3
"""Times brevato-cli export against vipsthumbnail, ImageMagick and GraphicsMagick.

Called by bench/run.sh, which installs the peers and builds brevato-cli first.
Makes the corpus from Debian's plasma-workspace-wallpapers, runs every job on
the same files into empty folders under /usr/bin/time, measures the quality of
the outputs against a full-decode Lanczos reference and prints one table with
the ratios and the goals. Everything it writes goes below --work.
"""

import argparse
import functools
import hashlib
import json
import math
import os
import platform
import random
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path

BENCH = Path(__file__).resolve().parent
NPROC = len(os.sched_getaffinity(0))
BOX_W, BOX_H = 1024, 768
LARGE_W, LARGE_H = 6000, 4000
TIME_FORMAT = "%e %U %S %M"  # wall s, user s, sys s, peak RSS KiB
# The small-images job: files per vipsthumbnail process, and the share of each
# format among its files.
SMALL_BATCH = 16
SMALL_FORMATS = [("jpg", 45), ("png", 25), ("gif", 10), ("tif", 10), ("webp", 10)]
# The stretch job: a small image stretched to this square (quick: a smaller one).
STRETCH_SIDE, STRETCH_QUICK_SIDE = 32000, 8000
STRETCH_SOURCE_W = 640

# Settings shared by every export of ours: fit into 1024 x 768, no watermark,
# the original's name, into the folder given by --output.
OUR_COMMON = [
    "size.width=1024", "size.height=768",
    "size.constrainToWidth=true", "size.constrainToHeight=true", "size.constrainToPercent=false",
    "filetype.ConvertImage=true", "filetype.FileTypeJPGOptions=0.85",
    "watermark.drawWatermark=false", "naming.NameOption=0", "location.locationOption=1",
]
# Box margin 0 so that the fitted image of both back ends has one reference.
OUR_METHOD = {"fit": ["size.exportMethod=0"],
              "box": ["size.exportMethod=2", "size.boxMarge=0"],
              "crop": ["size.exportMethod=3"]}


def our_method(method):
    """The settings of a method; "stretch-N" stretches to N x N (later --set win)."""
    if method.startswith("stretch-"):
        side = method.split("-", 1)[1]
        return ["size.exportMethod=1", f"size.width={side}", f"size.height={side}"]
    return OUR_METHOD[method]
OUR_TYPE = {"jpg": ["filetype.FileType=0"], "png": ["filetype.FileType=1"]}


def log(msg):
    print(f"bench: {msg}", file=sys.stderr, flush=True)


def sh(argv, **kw):
    """Runs a helper command (not a timed one); output is captured."""
    return subprocess.run([str(a) for a in argv], capture_output=True, text=True, **kw)


def must(argv, **kw):
    r = sh(argv, **kw)
    if r.returncode != 0:
        raise SystemExit(f"bench: {' '.join(map(str, argv))} failed:\n{r.stderr.strip()}")
    return r


def build_target(build, target, qt, jobs):
    """A release build of one target of ours in `build`; its log beside it."""
    log = build / (target + "-build.log")
    build.mkdir(parents=True, exist_ok=True)
    with open(log, "w") as out:
        for argv in (["cmake", "-S", BENCH.parent, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DBREVATO_TESTS=OFF",
                      "-DBREVATO_QT=" + ("ON" if qt else "OFF")],
                     ["cmake", "--build", build, "-j", str(jobs), "--target", target]):
            if subprocess.run([str(a) for a in argv], stdout=out, stderr=subprocess.STDOUT).returncode != 0:
                raise SystemExit(f"bench: {target} did not build; see {log}")
    return build / "bench" / target


def link_or_copy(src, dst):
    dst.parent.mkdir(parents=True, exist_ok=True)
    if dst.exists():
        dst.unlink()
    try:
        os.link(src, dst)
    except OSError:
        shutil.copyfile(src, dst)


@functools.lru_cache(maxsize=None)
def image_size(path):
    """(width, height) from the file's header."""
    line = must(["vipsheader", path]).stdout
    m = re.search(r": (\d+)x(\d+) ", line)
    if not m:
        raise SystemExit(f"bench: no size in vipsheader's answer for {path}: {line.strip()}")
    return int(m[1]), int(m[2])


# ---------------------------------------------------------------- corpus

SIZE_NAME = re.compile(r"^(\d+)x(\d+)\.(jpe?g|png)$", re.IGNORECASE)


def fetch_wallpapers(work):
    """The extracted package's wallpaper folder, downloading it when missing."""
    deb_dir = work / "deb"
    root = deb_dir / "root"
    wallpapers = root / "usr/share/wallpapers"
    if wallpapers.is_dir():
        return wallpapers
    deb_dir.mkdir(parents=True, exist_ok=True)
    debs = sorted(deb_dir.glob("plasma-workspace-wallpapers_*.deb"))
    if not debs:
        log("apt-get download plasma-workspace-wallpapers")
        cmd = ["apt-get", "download", "plasma-workspace-wallpapers"]
        if sh(cmd, cwd=deb_dir).returncode != 0:
            log("download failed; apt-get update and one more try")
            must(["apt-get", "update", "-q"])
            must(cmd, cwd=deb_dir)
        debs = sorted(deb_dir.glob("plasma-workspace-wallpapers_*.deb"))
    must(["dpkg-deb", "-x", debs[-1], root])
    return wallpapers


def select_wallpapers(wallpapers):
    """The largest size of each wallpaper (and of its dark variant), per format,
    without byte-identical duplicates. Names are the wallpaper's own."""
    best = {}
    for p in sorted(wallpapers.glob("*/contents/images*/*")):
        m = SIZE_NAME.match(p.name)
        if not m or not p.is_file():
            continue
        kind = "png" if m[3].lower() == "png" else "jpg"
        key = (p.parts[-4], p.parent.name, kind)
        area = int(m[1]) * int(m[2])
        if key not in best or area > best[key][0]:
            best[key] = (area, (int(m[1]), int(m[2])), p)
    chosen = {"jpg": [], "png": []}
    seen, duplicates = set(), 0
    for (wallpaper, variant, kind), (_, size, p) in sorted(best.items()):
        digest = hashlib.sha256(p.read_bytes()).hexdigest()
        if digest in seen:
            duplicates += 1
            continue
        seen.add(digest)
        suffix = "" if variant == "images" else "-" + variant.removeprefix("images_")
        chosen[kind].append((f"{wallpaper}{suffix}.{kind}", size, p))
    return chosen, duplicates


def upscale(src, size, dst):
    """Centre crop to 3:2, then Lanczos up to 6000 x 4000, JPEG q92."""
    if dst.exists():
        return
    w, h = size
    aspect = LARGE_W / LARGE_H
    cw, ch = (round(h * aspect), h) if w / h > aspect else (w, round(w / aspect))
    with tempfile.TemporaryDirectory(dir=dst.parent) as tmp:
        cropped = Path(tmp) / "crop.v"
        must(["vips", "crop", src, cropped, (w - cw) // 2, (h - ch) // 2, cw, ch])
        part = Path(tmp) / dst.name
        must(["vips", "resize", cropped, f"{part}[Q=92]", repr(LARGE_W / cw),
              "--vscale", repr(LARGE_H / ch), "--kernel", "lanczos3"])
        got = image_size(part)
        if got != (LARGE_W, LARGE_H):
            raise SystemExit(f"bench: upscaling {src} gave {got[0]} x {got[1]}")
        part.rename(dst)


@dataclass
class Corpus:
    jpeg: list  # JPEG job: wallpapers and upscaled ones
    png: list
    single: list  # one 6000 x 4000 JPEG
    memory: list  # the memory job's large files
    small: list = field(default_factory=list)  # the small-images job
    stretch: list = field(default_factory=list)  # one small image for the stretch job
    pair: tuple = ((), ())  # the two-runs job: the JPEG job's files twice, under other names
    notes: list = field(default_factory=list)


def small_plan(count, sources):
    """(name, source, format, width, height) of every small file: sizes and
    formats drawn from a fixed seed, so that every run makes the same corpus.
    Six in seven have a longer side of 32 to 1200 pixels, evenly spread over
    its logarithm (as many icons as photographs), the rest 1200 to 2400; the
    aspect ratios are the usual ones of photographs and screens, both ways round."""
    rng = random.Random(20261218)
    aspects = [1.0, 4 / 3, 3 / 2, 16 / 10, 16 / 9, 3 / 4, 2 / 3, 9 / 16]
    formats = [f for f, weight in SMALL_FORMATS for _ in range(weight)]
    plan = []
    for i in range(count):
        fmt = formats[rng.randrange(len(formats))]
        if rng.random() < 1 / 7:
            side = rng.randint(1200, 2400)
        else:
            side = round(math.exp(rng.uniform(math.log(32), math.log(1200))))
        aspect = aspects[rng.randrange(len(aspects))]
        w, h = (side, max(1, round(side / aspect))) if aspect >= 1 else (max(1, round(side * aspect)), side)
        plan.append((f"small-{i:04d}.{fmt}", sources[i % len(sources)], fmt, w, h))
    return plan


SMALL_SAVE = {"jpg": "[Q=90]", "png": "", "gif": "", "tif": "[compression=lzw]", "webp": "[Q=85]"}


def make_small(folder, count, sources):
    """The small-images corpus in `folder`, made once (kept between runs): each
    file a centre crop of a wallpaper, through a decoded copy of at most 2400
    pixels per side, so that the wallpapers are decoded once."""
    plan = small_plan(count, sources)
    # Files of another plan (another count or version of this script) go.
    manifest = folder / "plan.json"
    wanted = json.dumps([[n, str(s), f, w, h] for n, s, f, w, h in plan])
    if folder.exists() and (not manifest.exists() or manifest.read_text() != wanted):
        shutil.rmtree(folder)
    folder.mkdir(parents=True, exist_ok=True)
    missing = [item for item in plan if not (folder / item[0]).exists()]
    if missing:
        log(f"making {len(missing)} small images")
        mids = folder / "mid"
        mids.mkdir(exist_ok=True)

        def mid_of(src):
            mid = mids / f"{hashlib.sha256(str(src).encode()).hexdigest()[:16]}.v"
            if not mid.exists():
                part = mid.with_suffix(".part.v")
                must(["vips", "thumbnail", src, part, "2400", "--size", "down"])
                part.rename(mid)
            return mid

        with ThreadPoolExecutor(NPROC) as pool:
            mid = dict(zip(sources, pool.map(mid_of, sources)))

            def make(item):
                name, src, fmt, w, h = item
                dst = folder / name
                part = folder / f".part-{name}"
                must(["vips", "thumbnail", mid[src], f"{part}{SMALL_SAVE[fmt]}", str(w),
                      "--height", str(h), "--crop", "centre"])
                part.rename(dst)

            list(pool.map(make, missing))
    manifest.write_text(wanted)
    return [folder / item[0] for item in plan]


def make_corpus(work, quick, large_count, memory_count, small_count):
    wallpapers = fetch_wallpapers(work)
    chosen, duplicates = select_wallpapers(wallpapers)
    corpus_dir = work / "corpus"
    for kind in ("jpg", "png"):
        for name, _, p in chosen[kind]:
            dst = corpus_dir / kind / name
            if not dst.exists():
                link_or_copy(p, dst)
    # Landscape sources only, spread over the list, for the upscaled photographs.
    landscape = [c for c in chosen["jpg"] if c[1][0] > c[1][1]]
    step = max(1, len(landscape) // max(1, large_count))
    large = []
    for name, size, p in landscape[::step][:large_count]:
        dst = corpus_dir / "large" / f"{Path(name).stem}-{LARGE_W}x{LARGE_H}.jpg"
        dst.parent.mkdir(parents=True, exist_ok=True)
        if not dst.exists():
            log(f"upscaling {name} to {LARGE_W} x {LARGE_H}")
        upscale(p, size, dst)
        large.append(dst)
    jpegs = [corpus_dir / "jpg" / c[0] for c in chosen["jpg"]]
    pngs = [corpus_dir / "png" / c[0] for c in chosen["png"]]
    notes = [f"corpus: {len(jpegs)} JPEG and {len(pngs)} PNG wallpapers (largest size of each, "
             f"{duplicates} duplicate{'s' if duplicates != 1 else ''} dropped), "
             f"{len(large)} upscaled to {LARGE_W} x {LARGE_H}"]
    if quick:
        jpegs, pngs = jpegs[:3], pngs[:2]

    # Each job reads its files from one folder of links, so that every tool is
    # handed the same names (and the mogrify tools write them into -path).
    sets = work / "sets"
    shutil.rmtree(sets, ignore_errors=True)

    def make_set(name, files):
        """files: (name in the set, source) pairs."""
        for link_name, src in files:
            link_or_copy(src, sets / name / link_name)
        return [sets / name / link_name for link_name, _ in files]

    def own_names(paths):
        return [(p.name, p) for p in paths]

    # Small images from every wallpaper, and one of 640 pixels to stretch.
    all_sources = [c[2] for c in chosen["jpg"] + chosen["png"]]
    small = make_small(corpus_dir / "small", small_count, all_sources) if small_count else []
    # The plan's sizes are the files' (vips thumbnail --crop makes exactly them).
    under_1mp = sum(1 for _, _, _, w, h in small_plan(small_count, all_sources) if w * h < 1_000_000)
    stretch_src = corpus_dir / "stretch" / "stretch-source.jpg"
    if not stretch_src.exists():
        stretch_src.parent.mkdir(parents=True, exist_ok=True)
        part = stretch_src.with_name(".part.jpg")
        must(["vips", "thumbnail", chosen["jpg"][0][2], f"{part}[Q=90]", str(STRETCH_SOURCE_W)])
        part.rename(stretch_src)

    corpus = Corpus(
        jpeg=make_set("jpeg", own_names(jpegs + large)),
        png=make_set("png", own_names(pngs)),
        single=make_set("single", own_names(large[:1])),
        memory=make_set("memory", [(f"large-{i:03d}.jpg", large[i % len(large)])
                                   for i in range(memory_count)] if large else []),
        small=make_set("small", own_names(small)),
        stretch=make_set("stretch", own_names([stretch_src])),
        pair=tuple(make_set(f"pair-{side}", [(f"{side}-{p.name}", p) for p in jpegs + large])
                   for side in ("a", "b")),
        notes=notes)
    if small:
        kinds = {}
        for f in small:
            kinds[f.suffix[1:]] = kinds.get(f.suffix[1:], 0) + 1
        corpus.notes.append(
            f"small images: {len(small)} files (" + ", ".join(f"{n} {k.upper()}" for k, n in kinds.items())
            + f"), {under_1mp} under 1 MP, made from the wallpapers")
    corpus.notes.append(f"jobs: JPEG {len(corpus.jpeg)} files, PNG {len(corpus.png)}, "
                        f"single 1, memory {len(corpus.memory)}, small {len(corpus.small)}, "
                        f"stretch 1 ({'x'.join(map(str, image_size(stretch_src)))})")
    return corpus


def warm_cache(files):
    for f in files:
        with open(f, "rb") as fh:
            while fh.read(1 << 20):
                pass


# ---------------------------------------------------------------- tools

@dataclass
class Tool:
    key: str
    label: str
    peer: bool
    build: object  # (files, out, ext, method) -> (argv, stdin bytes or None)
    env: dict = field(default_factory=dict)  # added to the environment of its runs


def ours(cli, engine, jobs_flag, one_job=False, one_process=False):
    """With one_job: --jobs 1 and one libvips thread (VIPS_CONCURRENCY=1), the
    one-thread side of the speed-up. With one_process: all jobs in one process
    (BREVATO_FANOUT=0), to show what the split over processes gains."""
    def build(files, out, ext, method):
        argv = [cli, "export"]
        for s in OUR_COMMON + our_method(method) + OUR_TYPE[ext] + [f"pref.engine={engine}"]:
            argv += ["--set", s]
        argv += ["--output", out, "--progress", "none"]
        if jobs_flag:
            argv += ["--jobs", "1" if one_job else str(NPROC)]
        return argv + [str(f) for f in files], None
    name = "bitmap" if engine == 0 else "Lanczos"
    if one_process:
        return Tool(f"ours-e{engine}-proc", f"brevato engine={engine}, 1 process", False, build,
                    {"BREVATO_FANOUT": "0"})
    if one_job:
        return Tool(f"ours-e{engine}-1", f"brevato engine={engine}, 1 job", False, build,
                    {"VIPS_CONCURRENCY": "1"})
    return Tool(f"ours-e{engine}", f"brevato engine={engine} ({name})", False, build)


def ours_together(cli, engine, jobs_flag, together):
    """The two-runs job, whose files are two sets one after the other: with
    `together`, one export per set, both started at once in one process
    (bench/Together.cpp); else one export over both sets."""
    driver = str(Path(cli).parent.parent / "bench" / "brevato-bench-together")

    def export(files, out, ext, method):
        argv = ["export"]
        for s in OUR_COMMON + our_method(method) + OUR_TYPE[ext] + [f"pref.engine={engine}"]:
            argv += ["--set", s]
        argv += ["--output", str(out), "--progress", "none"]
        if jobs_flag:
            argv += ["--jobs", str(NPROC)]
        return argv + [str(f) for f in files]

    def build(files, out, ext, method):
        if not together:
            return [cli] + export(files, out, ext, method), None
        half = len(files) // 2
        return [driver] + export(files[:half], out / "a", ext, method) + ["--and"] + \
            export(files[half:], out / "b", ext, method), None
    if together:
        return Tool(f"ours-e{engine}-two", f"brevato engine={engine}, 2 runs", False, build)
    return Tool(f"ours-e{engine}-both", f"brevato engine={engine}, 1 run", False, build)


def together_usable(cli):
    return bool(cli) and (Path(cli).parent.parent / "bench" / "brevato-bench-together").is_file()


def quality_of(ext):
    return "[Q=85]" if ext == "jpg" else ""


def vipsthumbnail_one():
    def build(files, out, ext, method):
        return (["vipsthumbnail", "-s", f"{BOX_W}x{BOX_H}>", "-o", f"{out}/%s.{ext}{quality_of(ext)}"]
                + [f.name for f in files], None)
    return Tool("vt1", "vipsthumbnail, 1 process", True, build)


def vipsthumbnail_per_core():
    def build(files, out, ext, method):
        chunk = max(1, math.ceil(len(files) / NPROC))
        argv = ["xargs", "-0", "-P", str(NPROC), "-n", str(chunk), "vipsthumbnail",
                "-s", f"{BOX_W}x{BOX_H}>", "-o", f"{out}/%s.{ext}{quality_of(ext)}"]
        return argv, b"".join(f.name.encode() + b"\0" for f in files)
    return Tool("vtN", f"vipsthumbnail, {NPROC} processes", True, build)


def vipsthumbnail_batches(processes):
    """SMALL_BATCH files per process, `processes` at a time; one process at a
    time also runs with one libvips thread."""
    def build(files, out, ext, method):
        argv = ["xargs", "-0", "-P", str(processes), "-n", str(SMALL_BATCH), "vipsthumbnail",
                "-s", f"{BOX_W}x{BOX_H}>", "-o", f"{out}/%s.{ext}{quality_of(ext)}"]
        return argv, b"".join(f.name.encode() + b"\0" for f in files)
    if processes == 1:
        return Tool("vt1", f"vipsthumbnail, {SMALL_BATCH}/process, 1", True, build, {"VIPS_CONCURRENCY": "1"})
    return Tool("vtN", f"vipsthumbnail, {SMALL_BATCH}/process, {processes}", True, build)


def vips_resize(side):
    """`vips resize` making the stretched file of the stretch job."""
    def build(files, out, ext, method):
        w, h = image_size(files[0])
        return (["vips", "resize", files[0].name, f"{out}/{files[0].stem}.{ext}{quality_of(ext)}",
                 repr(side / w), "--vscale", repr(side / h)], None)
    return Tool("vr", "vips resize", True, build)


def magick(gm):
    def build(files, out, ext, method):
        quality = ["-quality", "85"] if ext == "jpg" else []
        head = ["gm", "mogrify", "-output-directory", out] if gm else ["mogrify", "-path", out]
        return (head + ["-resize", f"{BOX_W}x{BOX_H}>"] + quality + ["-format", ext]
                + [f.name for f in files], None)
    if gm:
        return Tool("gm", "GraphicsMagick mogrify", True, build)
    return Tool("im", "ImageMagick mogrify", True, build)


def probe_ours(cli):
    """(usable, accepts --jobs, note)."""
    if not cli:
        return False, False, "no brevato-cli to measure: our rows are skipped"
    r = sh([cli, "export", "--help"])
    # A parser without the subcommand may still answer --help with the tool's
    # general help, so the answer must be export's own.
    if r.returncode != 0 or "--output" not in r.stdout or "--set" not in r.stdout:
        first = (r.stderr.strip() or r.stdout.strip()).splitlines()[:1]
        return False, False, ("brevato-cli export --help failed or is not export's help"
                              + (f" ({first[0]})" if first else "") + ": our rows are skipped")
    return True, "--jobs" in r.stdout, None


# ---------------------------------------------------------------- measuring

@dataclass
class Run:
    wall: float
    cpu: float
    rss_mb: float
    rc: int
    outputs: int
    halves: tuple = None  # memory job: (first half peak MB, second half peak MB)


def count_outputs(out, ext):
    return sum(1 for p in out.rglob(f"*.{ext}") if p.is_file() and not p.name.startswith("."))


def child_pid(pid):
    try:
        text = Path(f"/proc/{pid}/task/{pid}/children").read_text().split()
        return int(text[0]) if text else None
    except OSError:
        return None


def status_kb(pid, field_name):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith(field_name + ":"):
                return int(line.split()[1])
    except OSError:
        pass
    return None


def timed(argv, stdin, cwd, env, out, ext, logfile, halves_at=None):
    """One run under GNU time into an empty `out`. With `halves_at`, samples the
    process's resident set every 0.2 s and splits the peak at the moment the
    output folder holds that many files."""
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    with tempfile.NamedTemporaryFile("r", suffix=".time") as tf, open(logfile, "ab") as lf:
        lf.write(("$ " + " ".join(map(str, argv)) + "\n").encode())
        lf.flush()
        p = subprocess.Popen(["/usr/bin/time", "-f", TIME_FORMAT, "-o", tf.name] + [str(a) for a in argv],
                             cwd=cwd, env=env, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                             stdout=lf, stderr=lf)
        if stdin:
            p.stdin.write(stdin)
            p.stdin.close()
        first, second = 0, 0
        if halves_at is not None:
            pid = None
            while p.poll() is None:
                pid = pid or child_pid(p.pid)
                if pid:
                    rss = status_kb(pid, "VmRSS")
                    if rss is not None:
                        if count_outputs(out, ext) < halves_at:
                            # The high-water mark also catches peaks between samples.
                            first = max(first, rss, status_kb(pid, "VmHWM") or 0)
                        else:
                            second = max(second, rss)
                time.sleep(0.2)
        rc = p.wait()
        # time puts "Command exited with non-zero status N" or a signal above its line.
        lines = [line for line in Path(tf.name).read_text().splitlines() if line.strip()]
    fields = lines[-1].split() if lines else []
    if len(fields) != 4:
        return Run(wall=math.nan, cpu=math.nan, rss_mb=math.nan, rc=rc if rc else -1,
                   outputs=count_outputs(out, ext))
    e, u, s, m = fields
    return Run(wall=float(e), cpu=float(u) + float(s), rss_mb=int(m) / 1024, rc=rc,
               outputs=count_outputs(out, ext),
               halves=(first / 1024, second / 1024) if halves_at is not None else None)


@dataclass
class Job:
    key: str
    title: str
    files: list
    ext: str
    method: str
    tools: list
    reference: str  # "fit", "crop", "box" or "" (no quality column)
    ratio_job: str = None  # job whose peers give the ratios, when this one has none
    runs: dict = field(default_factory=dict)
    psnr: dict = field(default_factory=dict)

    def best(self, key):
        runs = self.runs.get(key) or []
        return sorted(runs, key=lambda r: r.wall)[len(runs) // 2] if runs else None


def run_jobs(jobs, work, repeat, env):
    logs = work / "logs"
    shutil.rmtree(logs, ignore_errors=True)
    logs.mkdir(parents=True)
    for job in jobs:
        if not job.files or not job.tools:
            continue
        warm_cache(job.files)
        cwd = job.files[0].parent
        rounds = repeat
        for r in range(rounds):
            # Round-robin over the tools, so that drifts of the machine fall on all alike.
            for tool in job.tools:
                out = work / "out" / job.key / tool.key
                argv, stdin = tool.build(job.files, out, job.ext, job.method)
                halves_at = len(job.files) // 2 if job.key == "memory" else None
                run = timed(argv, stdin, cwd, dict(env, **tool.env), out, job.ext,
                            logs / f"{job.key}-{tool.key}.log", halves_at)
                job.runs.setdefault(tool.key, []).append(run)
                flag = "" if run.rc == 0 and run.outputs == len(job.files) else \
                    f"  [exit {run.rc}, {run.outputs}/{len(job.files)} written]"
                log(f"{job.key:7} {tool.label:28} {run.wall:7.2f} s wall {run.cpu:7.2f} s CPU "
                    f"{run.rss_mb:7.1f} MB{flag}")


# ---------------------------------------------------------------- quality

VIPS_FORMATS = {0: "u1", 1: "i1", 2: "<u2", 3: "<i2", 4: "<u4", 5: "<i4", 6: "<f4", 8: "<f8"}


def load_v(path):
    """Pixels of a .v file as float RGB in 0..255, alpha flattened on white."""
    import numpy as np
    data = path.read_bytes()
    if data[:4] != b"\xb6\xa6\xf2\x08":
        raise ValueError(f"{path}: not a little-endian vips file")
    w, h, bands, _, fmt, coding = struct.unpack_from("<6i", data, 4)
    if coding != 0 or fmt not in VIPS_FORMATS:
        raise ValueError(f"{path}: coding {coding}, format {fmt}")
    dtype = np.dtype(VIPS_FORMATS[fmt])
    px = np.frombuffer(data, dtype, w * h * bands, 64).reshape(h, w, bands).astype(np.float64)
    if dtype.itemsize == 2:
        px /= 257.0
    if bands in (2, 4):
        alpha = px[:, :, -1:] / 255.0
        px = px[:, :, :-1] * alpha + 255.0 * (1.0 - alpha)
    if px.shape[2] == 1:
        px = np.repeat(px, 3, axis=2)
    return px[:, :, :3]


def psnr(a, b):
    import numpy as np
    h, w = min(a.shape[0], b.shape[0]), min(a.shape[1], b.shape[1])
    mse = float(np.mean((a[:h, :w] - b[:h, :w]) ** 2))
    return 99.0 if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


class References:
    """Full decode (embedded profile to sRGB) and Lanczos-3 resampling, cached
    per source, geometry and pixel size."""

    def __init__(self, folder):
        self.folder = folder
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)

    def _decoded(self, src, tmp):
        if sh(["vipsheader", "-f", "icc-profile-data", src]).returncode == 0:
            srgb = tmp / "srgb.v"
            must(["vips", "icc_transform", src, srgb, "srgb", "--embedded"])
            return srgb
        return src

    def get(self, src, geometry, w, h):
        ref = self.folder / f"{src.stem}.{geometry}.{w}x{h}.v"
        if ref.exists():
            return ref
        sw, sh_ = image_size(src)
        with tempfile.TemporaryDirectory(dir=self.folder) as t:
            tmp = Path(t)
            base, bw, bh = self._decoded(src, tmp), sw, sh_
            if geometry == "crop":
                # The centred region of the output's proportions.
                aspect = w / h
                cw, ch = (round(sh_ * aspect), sh_) if sw / sh_ > aspect else (sw, round(sw / aspect))
                cropped = tmp / "crop.v"
                must(["vips", "crop", base, cropped, (sw - cw) // 2, (sh_ - ch) // 2, cw, ch])
                base, bw, bh = cropped, cw, ch
            part = tmp / ref.name
            # gap 0: no box pre-shrink, Lanczos-3 over the whole factor.
            must(["vips", "resize", base, part, repr(w / bw), "--vscale", repr(h / bh),
                  "--kernel", "lanczos3", "--gap", "0"])
            part.rename(ref)
        return ref


def fitted(sw, sh_, w, h):
    """The size of a source fitted into w x h without enlarging."""
    s = min(w / sw, h / sh_, 1.0)
    return sw * s, sh_ * s


def measure_one(refs, src, output, geometry):
    import numpy as np
    with tempfile.TemporaryDirectory(dir=refs.folder) as t:
        decoded = Path(t) / "out.v"
        must(["vips", "copy", output, decoded])
        ours_px = load_v(decoded)
    h, w = ours_px.shape[:2]
    if geometry != "box":
        return psnr(ours_px, load_v(refs.get(src, geometry, w, h)))
    # Box: compare the fitted image inside the box, two pixels in from its edges,
    # at the best of the whole-pixel placements around the centre.
    fw, fh = fitted(*image_size(src), w, h)
    rw, rh = round(fw), round(fh)
    ref = load_v(refs.get(src, "fit", rw, rh))
    ox, oy = (w - fw) / 2, (h - fh) / 2
    inset = 2
    best = -1.0
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            x0, y0 = math.floor(ox) + dx + inset, math.floor(oy) + dy + inset
            cw, ch = rw - 2 * inset, rh - 2 * inset
            if x0 < 0 or y0 < 0 or x0 + cw > w or y0 + ch > h or cw < 1 or ch < 1:
                continue
            best = max(best, psnr(ours_px[y0:y0 + ch, x0:x0 + cw],
                                  ref[inset:inset + ch, inset:inset + cw]))
    return best if best >= 0 else float("nan")


def measure_quality(jobs, work):
    try:
        import numpy  # noqa: F401
    except ImportError:
        log("numpy missing (Debian's python3-numpy): no quality column")
        return
    refs = References(work / "ref")
    tasks = []
    for job in jobs:
        if not job.reference:
            continue
        for tool in job.tools:
            out = work / "out" / job.key / tool.key
            if not out.is_dir():
                continue
            by_stem = {p.stem: p for p in out.rglob(f"*.{job.ext}")
                       if p.is_file() and not p.name.startswith(".")}
            for src in job.files:
                if src.stem in by_stem:
                    tasks.append((job, tool.key, src, by_stem[src.stem]))
    log(f"quality: {len(tasks)} outputs against the full-decode Lanczos reference")

    # References first, all of one source in one worker, so that no two make the same file.
    needs = {}
    for job, _, src, output in tasks:
        w, h = image_size(output)
        if job.reference == "box":
            fw, fh = fitted(*image_size(src), w, h)
            needs.setdefault(src, set()).add(("fit", round(fw), round(fh)))
        else:
            needs.setdefault(src, set()).add((job.reference, w, h))
    with ThreadPoolExecutor(NPROC) as pool:
        list(pool.map(lambda item: [refs.get(item[0], *n) for n in sorted(item[1])], needs.items()))
        values = list(pool.map(lambda t: measure_one(refs, t[2], t[3], t[0].reference), tasks))
    for (job, key, _, _), v in zip(tasks, values):
        if not math.isnan(v):
            job.psnr.setdefault(key, []).append(v)


# ---------------------------------------------------------------- report

def fmt(v, digits=2):
    return "-" if v is None or (isinstance(v, float) and math.isnan(v)) else f"{v:.{digits}f}"


def ratio(a, b):
    return None if a is None or not b else a / b


def peer_runs(jobs_by_key, job):
    source = jobs_by_key.get(job.ratio_job) if job.ratio_job else job
    if not source:
        return {}
    return {t.key: source.best(t.key) for t in source.tools if t.peer and source.best(t.key)}


def build_rows(jobs):
    by_key = {j.key: j for j in jobs}
    rows = []
    for job in jobs:
        peers = peer_runs(by_key, job)
        ok_peers = {k: r for k, r in peers.items() if r.rc == 0}
        fastest = min(ok_peers.values(), key=lambda r: r.wall, default=None)
        leanest = min(ok_peers.values(), key=lambda r: r.cpu, default=None)
        smallest = min(ok_peers.values(), key=lambda r: r.rss_mb, default=None)
        vt1, vtn = ok_peers.get("vt1"), ok_peers.get("vtN")
        for tool in job.tools:
            run = job.best(tool.key)
            if not run:
                continue
            values = job.psnr.get(tool.key, [])
            written = f"{run.outputs}/{len(job.files)}" + ("" if run.rc == 0 else f" rc{run.rc}")
            rows.append({
                "job": job.key, "tool": tool.label, "peer": tool.peer, "files": written,
                "wall": run.wall, "cpu": run.cpu, "peak": run.rss_mb,
                "wall_best": ratio(run.wall, fastest.wall if fastest else None),
                "cpu_best": ratio(run.cpu, leanest.cpu if leanest else None),
                "peak_best": ratio(run.rss_mb, smallest.rss_mb if smallest else None),
                "wall_vt1": ratio(run.wall, vt1.wall if vt1 else None),
                "cpu_vt1": ratio(run.cpu, vt1.cpu if vt1 else None),
                "wall_vtn": ratio(run.wall, vtn.wall if vtn else None),
                "cpu_vtn": ratio(run.cpu, vtn.cpu if vtn else None),
                "psnr_avg": statistics.fmean(values) if values else None,
                "psnr_min": min(values) if values else None,
                "halves": run.halves,
                "borrowed": bool(job.ratio_job),
            })
    return rows


COLUMNS = [("job", "job"), ("tool", "tool"), ("files", "written"), ("wall", "wall s"),
           ("cpu", "CPU s"), ("peak", "peak MB"), ("wall_best", "wall/best"), ("cpu_best", "CPU/best"),
           ("peak_best", "peak/best"), ("wall_vt1", "wall/vt1"), ("cpu_vt1", "CPU/vt1"), ("wall_vtn", "wall/vtN"),
           ("cpu_vtn", "CPU/vtN"), ("psnr_avg", "PSNR avg"), ("psnr_min", "PSNR min")]


def cell(row, key):
    v = row[key]
    if isinstance(v, str):
        return v
    if key in ("psnr_avg", "psnr_min"):
        return fmt(v, 1)
    if key == "peak":
        return fmt(v, 0)
    text = fmt(v)
    return text + "*" if row["borrowed"] and key.startswith(("wall_", "cpu_")) and v is not None else text


def render_table(rows, markdown=False):
    head = [c[1] for c in COLUMNS]
    body = [[cell(r, c[0]) for c in COLUMNS] for r in rows]
    if markdown:
        lines = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
        return "\n".join(lines + ["| " + " | ".join(b) + " |" for b in body])
    widths = [max(len(x) for x in col) for col in zip(head, *body)]
    def line(vals):
        return "  ".join(v.ljust(w) if i < 3 else v.rjust(w) for i, (v, w) in enumerate(zip(vals, widths)))
    return "\n".join([line(head), line(["-" * w for w in widths])] + [line(b) for b in body])


def goal_lines(jobs, quick, memory_target):
    by_key = {j.key: j for j in jobs}
    lines = []

    def verdict(ok):
        return "met" if ok else "NOT met"

    def get(job_key, tool_key):
        job = by_key.get(job_key)
        run = job.best(tool_key) if job else None
        return run if run and run.rc == 0 and run.outputs == len(job.files) else None

    ours = [k for k in ("ours-e0", "ours-e1")
            if any(t.key == k or t.key.startswith(k + "-") for j in jobs for t in j.tools)]
    if not ours:
        return ["goals: not measured (no brevato-cli export)"]
    for k in ours:
        name = f"engine={k[-1]}"
        o, vtn, im, vt1 = (get("jpeg", k), get("jpeg", "vtN"), get("jpeg", "im"), get("jpeg", "vt1"))
        if o and vtn and im and vt1:
            a, b, c = o.wall / vtn.wall, o.wall / im.wall, o.cpu / vt1.cpu
            lines.append(f"goal JPEG job, {name}: {verdict(a <= 1.0 and b <= 0.15 and c <= 1.1)}: "
                         f"wall {a:.2f} x vipsthumbnail per core (<= 1.0), {b:.2f} x ImageMagick "
                         f"(<= 0.15); CPU {c:.2f} x vipsthumbnail in one process (<= 1.1)")
        elif "jpeg" in by_key:
            lines.append(f"goal JPEG job, {name}: not measured (a run failed or is missing)")
        o, vt = get("single", k), get("single", "vt1")
        if o and vt:
            a = o.wall / vt.wall
            lines.append(f"goal one {LARGE_W} x {LARGE_H} JPEG, {name}: {verdict(a <= 1.2)}: "
                         f"wall {o.wall:.2f} s = {a:.2f} x vipsthumbnail's {vt.wall:.2f} s (<= 1.2)")
        elif "single" in by_key:
            lines.append(f"goal one {LARGE_W} x {LARGE_H} JPEG, {name}: not measured")
        runs = [r for r in by_key["memory"].runs.get(k, []) if r.halves] if "memory" in by_key else []
        if get("memory", k) and runs:
            n = len(by_key["memory"].files)
            # The highest peak of all runs counts; a half's peak is one extreme sample and varies by
            # some tens of MB from run to run, so the growth is the median over the runs.
            peak = max(r.rss_mb for r in runs)
            first = statistics.median(r.halves[0] for r in runs)
            growths = [r.halves[1] - r.halves[0] for r in runs]
            growth = statistics.median(growths)
            ok = peak <= 400 and growth <= max(0.05 * first, 8.0)
            note = "" if n == memory_target else f" (only {n} files: indicative, the goal is for {memory_target})"
            each = ", ".join(f"{r.halves[0]:.0f} -> {r.halves[1]:.0f}" for r in runs)
            lines.append(f"goal memory, {name}: {verdict(ok)}{note}: peak {peak:.0f} MB for {n} images "
                         f"of {LARGE_W} x {LARGE_H} (<= 400, the highest of {len(runs)} runs); first half to "
                         f"second, per run: {each} MB; median growth {growth:+.0f} MB (within 5 % or 8 MB)")
        elif "memory" in by_key:
            lines.append(f"goal memory, {name}: not measured")
        o1, on, vt1, vtn = get("small", k + "-1"), get("small", k), get("small", "vt1"), get("small", "vtN")
        if o1 and on and vt1 and vtn:
            wall = on.wall / vtn.wall
            ours_up, peer_up = o1.wall / on.wall, vt1.wall / vtn.wall
            share = ours_up / peer_up
            lines.append(f"goal small images, {name}: {verdict(wall <= 1.0 and share >= 0.8)}: wall {wall:.2f} x "
                         f"vipsthumbnail {SMALL_BATCH} per process, {NPROC} at a time (<= 1.0; one at a time "
                         f"on one thread {o1.wall / vt1.wall:.2f} x); speed-up from 1 to {NPROC} jobs "
                         f"{ours_up:.2f} x against the peer's {peer_up:.2f} x = {share:.2f} (>= 0.8)")
        elif "small" in by_key:
            lines.append(f"goal small images, {name}: not measured (a run failed or is missing)")
        o, vr = get("stretch", k), get("stretch", "vr")
        if o and vr:
            mem, wall = o.rss_mb / vr.rss_mb, o.wall / vr.wall
            side = by_key["stretch"].method.split("-", 1)[1]
            note = "" if side == str(STRETCH_SIDE) else f" (only {side} x {side}: indicative)"
            lines.append(f"goal Stretch to {side} x {side}, {name}: {verdict(mem <= 2.0 and wall <= 1.5)}{note}: "
                         f"peak {o.rss_mb:.0f} MB = {mem:.2f} x vips resize's {vr.rss_mb:.0f} MB (<= 2.0), "
                         f"wall {o.wall:.2f} s = {wall:.2f} x its {vr.wall:.2f} s (<= 1.5)")
        elif "stretch" in by_key:
            lines.append(f"goal Stretch, {name}: not measured (a run failed or is missing)")
        two, one = get("two-runs", k + "-two"), get("two-runs", k + "-both")
        if two and one:
            wall, mem = two.wall / one.wall, two.rss_mb / one.rss_mb
            lines.append(f"goal two runs at once, {name}: {verdict(wall <= 1.15 and mem <= 1.25)}: wall "
                         f"{two.wall:.2f} s = {wall:.2f} x one run over both sets' {one.wall:.2f} s (<= 1.15), "
                         f"peak {two.rss_mb:.0f} MB = {mem:.2f} x its {one.rss_mb:.0f} MB (<= 1.25)")
        elif "two-runs" in by_key:
            lines.append(f"goal two runs at once, {name}: not measured (a run failed or is missing)")
        values = by_key["jpeg-png"].psnr.get(k) if "jpeg-png" in by_key else None
        if values:
            lines.append(f"quality JPEG to PNG (issue point 2), {name}: {verdict(min(values) >= 40)}: PSNR min "
                         f"{min(values):.1f} dB, average {statistics.fmean(values):.1f} dB (>= 40 dB)")
    if quick:
        lines.append("(--quick: a few files, each job once; the figures only show that the script works)")
    return lines


def versions():
    out = []
    for argv in (["vips", "--version"], ["mogrify", "-version"], ["gm", "-version"]):
        r = sh(argv)
        first = (r.stdout or r.stderr).strip().splitlines()
        out.append(first[0] if first else f"{argv[0]}: ?")
    return out


def machine_line():
    model = ""
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    mem = ""
    try:
        kb = int(Path("/proc/meminfo").read_text().split()[1])
        mem = f", {kb / 1024 / 1024:.0f} GiB memory"
    except (OSError, ValueError, IndexError):
        pass
    return f"machine: {NPROC} cores ({model or platform.processor()}){mem}"


# ---------------------------------------------------------------- main

def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true", help="a few files, each job once")
    ap.add_argument("--cli", help="brevato-cli to measure (none: peers only)")
    ap.add_argument("--work", default=str(BENCH / "work"), help="work folder (default bench/work)")
    ap.add_argument("--repeat", type=int, help="runs per job and tool, the median counts (default 3, quick 1)")
    ap.add_argument("--large", type=int, help="upscaled 6000 x 4000 photographs (default 4, quick 1)")
    ap.add_argument("--memory-files", type=int, help="files of the memory job (default 200, quick 10)")
    ap.add_argument("--small", type=int, help="files of the small-images job (default 1000, quick 48)")
    ap.add_argument("--no-stretch", action="store_true", help="skip the 32000 x 32000 stretch job")
    ap.add_argument("--no-quality", action="store_true", help="skip the PSNR column")
    ap.add_argument("--only", help="comma-separated jobs to run (default: all)")
    args = ap.parse_args()
    if args.cli:
        args.cli = str(Path(args.cli).resolve())

    quick = args.quick
    repeat = args.repeat or (1 if quick else 3)
    large_count = args.large or (1 if quick else 4)
    memory_target = 200
    memory_files = args.memory_files if args.memory_files is not None else (10 if quick else memory_target)
    small_files = args.small if args.small is not None else (48 if quick else 1000)
    stretch_side = STRETCH_QUICK_SIDE if quick else STRETCH_SIDE
    work = Path(args.work).resolve()
    work.mkdir(parents=True, exist_ok=True)

    notes = []
    usable, jobs_flag, note = probe_ours(args.cli)
    if note:
        notes.append(note)
        log(note)
    elif not jobs_flag:
        notes.append("brevato-cli export has no --jobs yet: run with its default")

    corpus = make_corpus(work, quick, large_count, memory_files, small_files)
    notes = corpus.notes + notes
    for n in corpus.notes:
        log(n)

    ours_tools = [ours(args.cli, e, jobs_flag) for e in (0, 1)] if usable else []
    peers = [vipsthumbnail_one(), vipsthumbnail_per_core(), magick(False), magick(True)]
    jobs = [
        Job("jpeg", "JPEG to JPEG", corpus.jpeg, "jpg", "fit", ours_tools + peers, "fit"),
        Job("png", "PNG to PNG", corpus.png, "png", "fit", ours_tools + peers, "fit"),
        # The same JPEGs written losslessly: the PSNR shows the resampling alone
        # (shrink-on-load included), without the JPEG encoder's own loss.
        Job("jpeg-png", "JPEG to PNG", corpus.jpeg, "png", "fit", ours_tools + [vipsthumbnail_one()], "fit"),
        Job("box", "JPEG, Box", corpus.jpeg, "jpg", "box", ours_tools, "box", ratio_job="jpeg"),
        Job("crop", "JPEG, Crop", corpus.jpeg, "jpg", "crop", ours_tools, "crop", ratio_job="jpeg"),
        Job("single", f"one {LARGE_W} x {LARGE_H} JPEG", corpus.single, "jpg", "fit",
            ours_tools + [vipsthumbnail_one()], "fit"),
        Job("memory", f"{len(corpus.memory)} JPEGs of {LARGE_W} x {LARGE_H}", corpus.memory, "jpg", "fit",
            ours_tools, ""),
        # Per-image costs: small files, each tool with one image at a time on
        # one thread and with one per core; the peer in batches per process.
        Job("small", f"{len(corpus.small)} small images", corpus.small, "jpg", "fit",
            [t for e in (0, 1) if usable for t in (ours(args.cli, e, jobs_flag, one_job=True),
                                                   ours(args.cli, e, jobs_flag))]
            + ([ours(args.cli, 0, jobs_flag, one_process=True)] if usable and jobs_flag else [])
            + [vipsthumbnail_batches(1), vipsthumbnail_batches(NPROC)], ""),
    ]
    if together_usable(args.cli) and usable:
        # Two runs of the JPEG job at once in one process against one run over
        # both sets: the runs share the process's budget of images in flight.
        jobs.append(Job("two-runs", "the JPEG job twice", list(corpus.pair[0]) + list(corpus.pair[1]), "jpg",
                        "fit", [ours_together(args.cli, e, jobs_flag, t) for e in (0, 1) for t in (True, False)],
                        ""))
    elif usable:
        notes.append("no brevato-bench-together beside brevato-cli: the two-runs job is left out")
    if not args.no_stretch:
        jobs.append(Job("stretch", f"Stretch to {stretch_side} x {stretch_side}", corpus.stretch, "jpg",
                        f"stretch-{stretch_side}", ours_tools + [vips_resize(stretch_side)], ""))

    if args.only:
        wanted = set(args.only.split(","))
        unknown = wanted - {j.key for j in jobs}
        if unknown:
            raise SystemExit(f"bench: no such job: {', '.join(sorted(unknown))}")
        jobs = [j for j in jobs if j.key in wanted]

    # Our program reads its preferences from a home of its own, so that no
    # user's settings leak into the figures.
    home = work / "home"
    shutil.rmtree(home, ignore_errors=True)
    (home / ".config").mkdir(parents=True)
    env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"))

    started = time.time()
    run_jobs(jobs, work, repeat, env)
    if not args.no_quality:
        measure_quality(jobs, work)
    rows = build_rows(jobs)

    header = [machine_line()] + versions() + notes + [
        f"runs: {repeat} per job and tool (median by wall time); "
        f"took {time.time() - started:.0f} s"]
    legend = ("best = fastest peer of the job (wall) / least CPU of its peers / smallest peak of its peers; "
              "vt1 = vipsthumbnail in one process, vtN = one per core (small job: "
              f"{SMALL_BATCH} files per process, one process at a time on one libvips thread, and one "
              "process per core); * = ratios against the JPEG job's peers (same files); "
              "peak MB = largest resident set of one process (MiB)")
    goals = goal_lines(jobs, quick, memory_target)
    print()
    print("\n".join(header))
    print()
    print(render_table(rows))
    print(legend)
    print()
    print("\n".join(goals))

    (work / "results.md").write_text("\n".join(
        ["\n".join(f"- {h}" for h in header), "", render_table(rows, markdown=True), "", legend, ""]
        + [f"- {g}" for g in goals]) + "\n")
    (work / "results.json").write_text(json.dumps(
        {"header": header, "rows": rows, "goals": goals}, indent=1, default=str) + "\n")
    log(f"table also in {work / 'results.md'}, logs in {work / 'logs'}")


if __name__ == "__main__":
    main()
