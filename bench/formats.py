#!/usr/bin/env python3
"""WebP, AVIF, HEIC and JPEG XL output of brevato-cli against vips thumbnail.

Called by bench/formats.sh. On the JPEG wallpapers of bench.py's corpus, fitted
into 1024 x 768 (the size settings' defaults), each format at its default
quality: total size, PSNR against a full-decode Lanczos-3 reference, and time
per image, for ours and for vipsthumbnail saving the same format with the same
options, in the same go. Then the file-size limit: on a few of the files and
limits, the encodes per image and the sizes reached against the limit.
"""

import argparse
import json
import statistics
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench  # noqa: E402  (the corpus, the references and the PSNR)

BENCH = Path(__file__).resolve().parent

# Ours at each format's defaults; vips thumbnail with the options our encoder
# hands libvips for those defaults (HEIC and AVIF at 8 bits, as ours).
FORMATS = [
    ("webp", "webp", "[Q=75,effort=4,strip]"),
    ("avif", "avif", "[Q=50,effort=4,bitdepth=8,compression=av1,strip]"),
    ("heic", "heic", "[Q=50,effort=4,bitdepth=8,compression=hevc,strip]"),
    ("jxl", "jxl", "[distance=1,effort=7,strip]"),
]
# Goals: ours within these of vips thumbnail.
SIZE_GOAL = 0.02
PSNR_GOAL = 0.2
LIMITS = ["50k", "100k", "200k"]
LIMIT_FORMATS = ["jpeg", "webp", "avif", "heic", "jxl"]
LIMIT_EXT = {"jpeg": "jpg"}


def ours(cli, files, fmt, out, extra=()):
    argv = [cli, "export", "--format", fmt, "--output", str(out), "--json", "--progress", "none",
            "--jobs", str(bench.NPROC), *extra,
            "--set", "size.constrainToWidth=true", "--set", "size.constrainToHeight=true",
            "--set", "size.constrainToPercent=false", "--set", "size.width=1024", "--set", "size.height=768",
            "--set", "size.exportMethod=0", "--set", "watermark.drawWatermark=false",
            "--set", "naming.NameOption=0"] + [str(f) for f in files]
    return argv


def vipsthumbnail(files, ext, options, out):
    chunk = max(1, -(-len(files) // bench.NPROC))
    return (["xargs", "-0", "-P", str(bench.NPROC), "-n", str(chunk), "vipsthumbnail",
             "-s", f"{bench.BOX_W}x{bench.BOX_H}>", "-o", f"{out}/%s.{ext}{options}"],
            "\0".join(str(f) for f in files))


def timed(argv, stdin=None, env=None):
    start = time.monotonic()
    r = subprocess.run(argv, input=stdin, text=True, capture_output=True, env=env)
    return time.monotonic() - start, r


# libvips 8.14's WebP saver ignores "strip": vips thumbnail's WebP files carry
# the source's EXIF (thumbnail and all) and XMP, ours only the resolution.
# The sizes compared are those of the image data, without those chunks.
WEBP_METADATA = {b"EXIF", b"XMP ", b"ICCP"}


def image_bytes(path):
    data = path.read_bytes()
    if path.suffix != ".webp" or data[:4] != b"RIFF" or data[8:12] != b"WEBP":
        return len(data)
    size, at = 12, 12
    while at + 8 <= len(data):
        fourcc, length = data[at:at + 4], int.from_bytes(data[at + 4:at + 8], "little")
        chunk = 8 + length + (length & 1)
        if fourcc not in WEBP_METADATA:
            size += chunk
        at += chunk
    return size


def total_size(folder, ext):
    return sum(p.stat().st_size for p in folder.glob(f"*.{ext}"))


def total_image_bytes(folder, ext):
    return sum(image_bytes(p) for p in folder.glob(f"*.{ext}"))


def mean_psnr(refs, files, folder, ext):
    def one(src):
        out = folder / f"{src.stem}.{ext}"
        return bench.measure_one(refs, src, out, "fit") if out.exists() else float("nan")
    with ThreadPoolExecutor(bench.NPROC) as pool:
        values = list(pool.map(one, files))
    return statistics.mean(values)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cli", required=True, help="brevato-cli to measure")
    ap.add_argument("--work", default=str(BENCH / "work"), help="work folder (default bench/work)")
    ap.add_argument("--repeat", type=int, default=3, help="timed runs per tool and format (median counts)")
    ap.add_argument("--limit-files", type=int, default=12, help="files of the size-limit part")
    ap.add_argument("--quick", action="store_true", help="3 files, one run: checks that the script works")
    args = ap.parse_args()
    work = Path(args.work).resolve()
    wallpapers = bench.fetch_wallpapers(work)
    chosen, _ = bench.select_wallpapers(wallpapers)
    files = []
    for name, _, p in chosen["jpg"]:
        dst = work / "corpus" / "jpg" / name
        if not dst.exists():
            bench.link_or_copy(p, dst)
        files.append(dst)
    if args.quick:
        files, args.repeat, args.limit_files = files[:3], 1, 3
    bench.warm_cache(files)
    out_root = work / "formats"
    refs = bench.References(work / "formats-ref")
    lines = [bench.machine_line(), bench.versions()[0],
             f"corpus: {len(files)} JPEG wallpapers, fitted into {bench.BOX_W} x {bench.BOX_H}; "
             f"{bench.NPROC} images or processes at a time; median of {args.repeat} runs"]
    rows = []
    results = {"formats": [], "limits": []}
    for fmt, ext, options in FORMATS:
        times = {"ours": [], "vt": []}
        for i in range(args.repeat):
            for tool in ("ours", "vt"):
                out = out_root / fmt / tool
                subprocess.run(["rm", "-rf", str(out)], check=True)
                out.mkdir(parents=True)
                if tool == "ours":
                    seconds, r = timed(ours(args.cli, files, fmt, out))
                else:
                    argv, stdin = vipsthumbnail(files, ext, options, out)
                    seconds, r = timed(argv, stdin)
                if r.returncode != 0:
                    raise SystemExit(f"formats: {tool} {fmt} failed:\n{r.stderr[-2000:]}")
                times[tool].append(seconds)
        o_file, v_file = total_size(out_root / fmt / "ours", ext), total_size(out_root / fmt / "vt", ext)
        o_size = total_image_bytes(out_root / fmt / "ours", ext)
        v_size = total_image_bytes(out_root / fmt / "vt", ext)
        o_psnr = mean_psnr(refs, files, out_root / fmt / "ours", ext)
        v_psnr = mean_psnr(refs, files, out_root / fmt / "vt", ext)
        o_t, v_t = statistics.median(times["ours"]) / len(files), statistics.median(times["vt"]) / len(files)
        size_ok = abs(o_size / v_size - 1) <= SIZE_GOAL
        psnr_ok = o_psnr >= v_psnr - PSNR_GOAL
        rows.append((fmt, o_file, v_file, o_size, v_size, o_psnr, v_psnr, o_t, v_t, size_ok and psnr_ok))
        results["formats"].append({"format": fmt, "oursFileBytes": o_file, "vipsFileBytes": v_file,
                                   "oursBytes": o_size, "vipsBytes": v_size, "oursPsnr": o_psnr,
                                   "vipsPsnr": v_psnr, "oursSecondsPerImage": o_t,
                                   "vipsSecondsPerImage": v_t})

    table = ["| format | ours KB | vips KB | image data ratio | ours PSNR | vips PSNR | Δ dB | ours ms/img | "
             "vips ms/img | time ratio | goal |",
             "|---|---|---|---|---|---|---|---|---|---|---|"]
    for fmt, o_file, v_file, o_size, v_size, o_psnr, v_psnr, o_t, v_t, ok in rows:
        table.append(f"| {fmt} | {o_file / 1024:.0f} | {v_file / 1024:.0f} | {o_size / v_size:.3f} | "
                     f"{o_psnr:.2f} | {v_psnr:.2f} | {o_psnr - v_psnr:+.2f} | {o_t * 1000:.0f} | "
                     f"{v_t * 1000:.0f} | {o_t / v_t:.2f} | {'met' if ok else 'MISSED'} |")

    # The size limit: one run each, on the first few files.
    few = files[:args.limit_files]
    limit_table = ["| format | limit | fit | over | encodes/img (mean, max) | size/limit (mean, min) | "
                   "quality (mean) | ms/img |",
                   "|---|---|---|---|---|---|---|---|"]
    for fmt in LIMIT_FORMATS:
        for limit in LIMITS:
            out = out_root / "limit" / fmt / limit
            subprocess.run(["rm", "-rf", str(out)], check=True)
            out.mkdir(parents=True)
            seconds, r = timed(ours(args.cli, few, fmt, out, ["--max-file-size", limit]))
            if r.returncode not in (0, 1):
                raise SystemExit(f"formats: limit {fmt} {limit} failed:\n{r.stderr[-2000:]}")
            images = [json.loads(l) for l in r.stdout.splitlines() if l.startswith("{\"")]
            images = [i for i in images if "summary" not in i]
            limit_bytes = int(limit[:-1]) * 1024
            fit = [i for i in images if not i["overLimit"]]
            encodes = [i["encodes"] for i in images]
            reached = [i["fileSize"] / limit_bytes for i in fit]
            quality = [i.get("quality", 0) for i in fit if i.get("quality")]
            reached_text = f"{statistics.mean(reached):.3f}, {min(reached):.3f}" if reached else "-"
            quality_text = f"{statistics.mean(quality):.0f}" if quality else "-"
            limit_table.append(
                f"| {fmt} | {limit} | {len(fit)} | {len(images) - len(fit)} | "
                f"{statistics.mean(encodes):.1f}, {max(encodes)} | {reached_text} | {quality_text} | "
                f"{seconds / len(few) * 1000:.0f} |")
            results["limits"].append({"format": fmt, "limit": limit, "fit": len(fit),
                                      "over": len(images) - len(fit), "encodes": encodes,
                                      "reached": reached, "secondsPerImage": seconds / len(few)})

    text = "\n".join(lines + [""] + table + ["", f"size limit on {len(few)} files:", ""] + limit_table)
    print(text)
    (work / "formats.md").write_text(text + "\n")
    (work / "formats.json").write_text(json.dumps(results, indent=1) + "\n")


if __name__ == "__main__":
    main()
