#!/usr/bin/env python3
"""Compressed editions against raw ones and against NSIS, side by side in one run:

    python3 bench/compression.py [--runs N] [--shapes 2mb,real,200mb] [--results DIR]

For each payload (the French sample's 2 MB; a realistic one of about 33 MB put together from real
i686 PE files and HTML pages that Debian packages ship: Wine's i386 DLLs, mingw-w64's DLLs, the
HTML under /usr/share/doc; and one of about 200 MB of the same kinds) it builds a raw edition
(`build --store`), a compressed one (`build`, level 19), and NSIS installers with zlib and with
LZMA solid, and measures under Wine (a 32-bit prefix of its own, warm):

- the size of each, and for the compressed edition its container against `zstd -19 --long` of the
  same records back to back;
- the start time: from `wine IMAGE` to the bootstrap's exit, back to back, the cases interleaved
  round by round, the median of --runs runs (each run waits for the updater of the last to exit);
- the peak private memory of the Windows process (RssAnon, sampled), the median of three runs;
- the wait a user has, download plus start, at 10, 50 and 200 Mbit/s;
- our decoder's speed against libzstd's decoder, both built for i686 and run under Wine on the
  compressed edition's own frame of the realistic payload (bench/zstd_decode_speed.cpp);
- what the decoder adds to the bare bootstrap.

It writes bench/results/compression.md (the tables, and each goal of the compressed edition
marked met or not) and compression.json, and never fails on a figure. After ./scripts/build.sh
(it uses the build's tool, bare bootstraps and sample payload); BUILD_DIR and DIST_DIR as there.
Every Windows program starts in a current directory of this run's own.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
sys.path.insert(0, BENCH)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import measure  # noqa: E402
import payloads  # noqa: E402
from pe_resources import record_header  # noqa: E402

MB = 1_000_000
MIB = 1 << 20
SPEEDS = (10, 50, 200)  # Mbit/s
EPOCH = 1700000000  # the records' time stamp, as SOURCE_DATE_EPOCH
TARGETS = {"real": 33 * MB, "200mb": 200 * MB}
HTML_SHARE = 0.2  # of a realistic payload's bytes; the rest PE files
PE_SOURCES = ["/usr/lib/i386-linux-gnu/wine/i386-windows", "/usr/i686-w64-mingw32/lib",
              "/usr/lib/gcc/i686-w64-mingw32"]
NAME_OK = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._+-]{0,200}$")
VARIANTS = ["raw", "compressed", "nsis-zlib", "nsis-lzma"]


def log(text):
    print("compression.py: " + text, file=sys.stderr, flush=True)


def is_pe(path):
    try:
        with open(path, "rb") as f:
            head = f.read(0x40)
            if head[:2] != b"MZ" or len(head) < 0x40:
                return False
            f.seek(struct.unpack_from("<I", head, 0x3C)[0])
            return f.read(6) == b"PE\0\0\x4c\x01"  # i386
    except OSError:
        return False


def pe_files():
    found = []
    for source in PE_SOURCES:
        for base, _, names in os.walk(source):
            for name in names:
                if name.lower().endswith((".dll", ".exe")):
                    found.append(os.path.join(base, name))
    # In an order that mixes the sources and kinds of DLL, fixed by the paths alone.
    return sorted((p for p in found if os.path.isfile(p) and not os.path.islink(p) and is_pe(p)),
                  key=lambda p: hashlib.sha256(p.encode()).digest())


def html_files():
    found = []
    for base, _, names in os.walk("/usr/share/doc"):
        for name in names:
            path = os.path.join(base, name)
            if name.endswith((".html", ".htm", ".css")) and os.path.isfile(path) \
                    and not os.path.islink(path):
                found.append(path)
    return sorted(found)


def real_payload(outdir, target, updater):
    """About `target` bytes of real files: the sample updater first, then PE files and HTML in a
    fixed order, flat, under names that are unique without regard to case."""
    chosen, seen, total = [], {payloads.UPDATER.lower()}, os.path.getsize(updater)
    for pool, budget in ((html_files(), target * HTML_SHARE), (pe_files(), target)):
        for path in pool:
            size = os.path.getsize(path)
            if total + size > budget:
                continue
            name = os.path.basename(path)
            if path.startswith("/usr/share/doc/"):
                # The package's name in front: every package has its index.html.
                name = "-".join(os.path.relpath(path, "/usr/share/doc").split(os.sep))
            if not NAME_OK.match(name) or name.lower() in seen or name.endswith((".", " ")):
                continue
            seen.add(name.lower())
            chosen.append((name, path))
            total += size
    key = hashlib.sha256("\n".join(f"{n} {p} {os.path.getsize(p)}" for n, p in chosen)
                         .encode()).hexdigest()
    stamp = os.path.join(outdir, "payload.stamp")
    if os.path.exists(stamp) and open(stamp).read() == key:
        return
    shutil.rmtree(outdir, ignore_errors=True)
    os.makedirs(outdir)
    shutil.copyfile(updater, os.path.join(outdir, payloads.UPDATER))
    for name, path in chosen:
        shutil.copyfile(path, os.path.join(outdir, name))
    payloads.write_list(outdir, [payloads.UPDATER] + [n for n, _ in chosen])
    with open(stamp, "w") as f:
        f.write(key)


def records(directory):
    """The records back to back, as a compressed edition's frame holds them."""
    file_time = (EPOCH + 11644473600) * 10_000_000
    out = bytearray()
    for name in payloads.read_list(directory):
        with open(os.path.join(directory, name), "rb") as f:
            data = f.read()
        out += record_header(name, len(data), file_time) + data
    return bytes(out)


def zstd_size(data, *options):
    done = subprocess.run(["zstd", "-q", "-c", *options], input=data, capture_output=True,
                          check=True)
    return len(done.stdout)


def container(image):
    for resource in payloads.read_resources(image):
        if resource.type == payloads.RT_RCDATA and resource.name == 1000 and \
                resource.data[:4] == b"bZST":
            return resource.data
    return None


def build_variants(tool, directory, out, icon):
    os.makedirs(out, exist_ok=True)
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(EPOCH))
    listed = os.path.join(directory, "list.txt")
    images = {}
    seconds = {}
    for variant, extra in (("raw", ["--store"]), ("compressed", [])):
        image = os.path.join(out, variant + ".exe")
        started = time.perf_counter()
        subprocess.run([tool, "build", "--list", listed, "--icon", icon, "-o", image] + extra,
                       env=env, check=True, stdout=subprocess.DEVNULL)
        seconds[variant] = time.perf_counter() - started
        images[variant] = image
    for mode in ("zlib", "lzma"):
        image = os.path.join(out, f"nsis-{mode}.exe")
        script = os.path.join(out, f"nsis-{mode}.nsi")
        payloads.nsi(directory, icon, image, mode, script)
        if not os.path.exists(image) or os.path.getmtime(image) < os.path.getmtime(script) or \
                any(os.path.getmtime(os.path.join(directory, n)) > os.path.getmtime(image)
                    for n in payloads.read_list(directory)):
            log(f"makensis {mode} for {os.path.basename(directory)}")
            started = time.perf_counter()
            subprocess.run(["makensis", "-V1", script], check=True, stdout=subprocess.DEVNULL)
            seconds[f"nsis-{mode}"] = time.perf_counter() - started
        images[f"nsis-{mode}"] = image
    return images, seconds


def decode_speed(build, frame_path, runs):
    """Ours against libzstd, both i686, under Wine: the program's own lines, or None."""
    source = os.path.join(BENCH, "zstd_decode_speed.cpp")
    decoder = [os.path.join(ROOT, "stubs", "exestub", "payload", n)
               for n in ("xxhash64.cpp", "zstd_entropy.cpp", "zstd_frame.cpp")]
    if not os.path.exists(source) or not all(os.path.exists(p) for p in decoder):
        return None
    zstd_root = os.path.join(build, "zstd-mingw-i686")
    subprocess.run([os.path.join(ROOT, "scripts", "mingw-zstd.sh"), zstd_root], check=True,
                   env=dict(os.environ, ZSTD_MINGW_CC="i686-w64-mingw32-gcc-posix",
                            ZSTD_MINGW_AR="i686-w64-mingw32-ar"))
    exe = os.path.join(build, "bench-compression", "zstd_decode_speed.exe")
    subprocess.run(["i686-w64-mingw32-g++-posix", "-std=c++17", "-O2", "-static",
                    "-I" + os.path.join(ROOT, "stubs"), "-I" + os.path.join(zstd_root, "include"),
                    source, *decoder, os.path.join(zstd_root, "lib", "libzstd.a"), "-o", exe],
                   check=True)
    done = subprocess.run(["wine", exe, frame_path, str(runs)], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)
    return done.stdout.strip() + done.stderr.strip()


def speed_ratio(text):
    """(ours MB/s, libzstd MB/s) from the decode program's lines, or None."""
    found = {}
    for line in (text or "").splitlines():
        number = re.search(r"([0-9.]+)\s*MB/s", line)
        if number:
            key = "ours" if re.search(r"ours|exestub|our ", line, re.I) else "libzstd"
            found.setdefault(key, float(number.group(1)))
    return (found["ours"], found["libzstd"]) if len(found) == 2 else None


def time_cases(cases, runs, temp):
    for case in cases:
        case["runs"] = []
    for round_ in range(runs + 1):
        shift = round_ % len(cases)
        for case in cases[shift:] + cases[:shift]:
            measure.wait_for_updaters()
            measure.remove_scratch(temp)
            seconds, code, _ = measure.run_once(case["exe"])
            if round_ > 0:  # the first round warms the prefix and the page cache
                case["runs"].append(seconds)
            if code != 0:
                case.setdefault("exit_codes", []).append(code)
        log(f"timing round {round_ + 1} of {runs + 1}")
    measure.wait_for_updaters()
    measure.remove_scratch(temp)
    for case in cases:
        case["start"] = statistics.median(case["runs"])


def memory_cases(cases, temp):
    for case in cases:
        samples = []
        for _ in range(3):
            measure.wait_for_updaters()
            measure.remove_scratch(temp)
            samples.append(measure.memory_once(case["exe"])["anon_kb"])
        case["private_kb"] = sorted(samples)[1]
    measure.wait_for_updaters()
    measure.remove_scratch(temp)


def wait(case, mbit):
    return case["size"] * 8 / (mbit * 1e6) + case["start"]


def report(result, out):
    lines = ["# Compressed editions, raw editions and NSIS", "",
             f"Measured {result['date']} on {result['machine']}; Wine {result['wine']}, a 32-bit "
             f"prefix, warm; start times back to back, cases interleaved, the median of "
             f"{result['runs']} runs. Wait = size at the link speed + start.", ""]
    for shape in result["shapes"]:
        s = result["payloads"][shape]
        lines += [f"## {shape}: {s['files']} files, {s['bytes'] / MB:.1f} MB of payload "
                  f"({s['records'] / MB:.1f} MB of records)", "",
                  "| variant | size (MB) | start (ms) | peak private (MiB) | " +
                  " | ".join(f"wait @ {m} Mbit/s (s)" for m in SPEEDS) + " |",
                  "|---|---:|---:|---:|" + "---:|" * len(SPEEDS)]
        for case in s["cases"]:
            lines.append(f"| {case['variant']} | {case['size'] / MB:.2f} | "
                         f"{case['start'] * 1000:.0f} | {case['private_kb'] / 1024:.1f} | " +
                         " | ".join(f"{wait(case, m):.2f}" for m in SPEEDS) + " |")
        extreme = (f"`zstd --ultra -22 --long` {s['zstd22long'] / MB:.3f} MB. "
                   if s["zstd22long"] else "")
        lines += ["", f"Container {s['container'] / MB:.3f} MB; `zstd -19 --long` of the same "
                  f"records {s['zstd19long'] / MB:.3f} MB (ratio "
                  f"{s['container'] / s['zstd19long']:.4f}); " + extreme + "Build: " +
                  ", ".join(f"{k} {v:.1f} s" for k, v in s["build_seconds"].items()) + ".", ""]
    lines += ["## Decoder", ""]
    lines.append(f"Bare bootstrap {result['bare']} bytes, with the decoder {result['bare_zstd']} "
                 f"bytes: the decoder adds {(result['bare_zstd'] - result['bare']) / 1024:.1f} KiB.")
    lines.append("")
    if result.get("decode"):
        lines += ["Decode speed on the realistic payload's frame (i686, under Wine):", "",
                  "```", result["decode"], "```", ""]
    else:
        lines += ["Decode speed: not measured (bench/zstd_decode_speed.cpp or the decoder missing).",
                  ""]
    lines += ["## Goals", "", "| goal | figure | met |", "|---|---|---|"]
    lines += [f"| {g} | {f} | {'yes' if m else 'NO'} |" for g, f, m in result["goals"]]
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


def goals(result):
    rows = []
    for shape in result["shapes"]:
        s = result["payloads"][shape]
        ratio = s["container"] / s["zstd19long"]
        rows.append((f"{shape}: container at most 1.01x `zstd -19 --long` of the records",
                     f"{ratio:.4f}x", ratio <= 1.01))
    added = (result["bare_zstd"] - result["bare"]) / 1024
    rows.append(("the decoder adds at most 12 KiB to the bare bootstrap (goal 8 KiB)",
                 f"{added:.1f} KiB", added <= 12))
    speeds = speed_ratio(result.get("decode"))
    if speeds:
        ratio = speeds[0] / speeds[1]
        rows.append(("our decoder at least 0.8x libzstd's on the realistic payload (floor 0.5x)",
                     f"{ratio:.2f}x ({speeds[0]:.0f} against {speeds[1]:.0f} MB/s)", ratio >= 0.8))
    for shape in result["shapes"]:
        s = result["payloads"][shape]
        cases = {c["variant"]: c for c in s["cases"]}
        ours, raw, lzma = cases["compressed"], cases["raw"], cases["nsis-lzma"]
        # Wine's own private memory is in every figure; the raw edition's run has it and no
        # decoding buffer, so the difference is what decoding costs.
        extra = (ours["private_kb"] - raw["private_kb"]) * 1024
        rows.append((f"{shape}: peak private memory at most the decoded payload + 4 MiB over the "
                     f"raw edition's", f"+{extra / MIB:.1f} MiB for {s['records'] / MIB:.1f} MiB",
                     extra <= s["records"] + 4 * MIB))
        for mbit in SPEEDS:
            rows.append((f"{shape}: wait at {mbit} Mbit/s shorter than raw's and NSIS LZMA's",
                         f"{wait(ours, mbit):.2f} s against {wait(raw, mbit):.2f} and "
                         f"{wait(lzma, mbit):.2f} s",
                         wait(ours, mbit) < wait(raw, mbit) and wait(ours, mbit) < wait(lzma, mbit)))
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--shapes", default="2mb,real,200mb")
    parser.add_argument("--results", default=os.path.join(BENCH, "results"))
    args = parser.parse_args()
    shapes = [s for s in args.shapes.split(",") if s]

    build = os.path.abspath(os.environ.get("BUILD_DIR", os.path.join(ROOT, "build")))
    dist = os.path.abspath(os.environ.get("DIST_DIR", os.path.join(ROOT, "dist")))
    tool = os.path.join(build, "native", "tools", "exestub-tool")
    bare_dir = os.path.join(build, "native", "bare", "stubs", "exestub")
    updater = os.path.join(build, "win", "samples", "payload", payloads.UPDATER)
    french = os.path.join(dist, "exestub.exe")
    for needed in (tool, updater, french, os.path.join(bare_dir, "exestub_bare_zstd.exe")):
        if not os.path.exists(needed):
            sys.exit(f"compression.py: no {needed}; run ./scripts/build.sh first")
    subprocess.run([os.path.join(ROOT, "scripts", "deps.sh"), "bench"], check=True)
    os.environ["EXESTUB_TOOL"] = tool  # payloads.read_list asks it
    work = os.path.join(build, "bench-compression")
    inputs = os.path.join(work, "inputs")
    os.makedirs(inputs, exist_ok=True)

    result = {"runs": args.runs, "shapes": shapes, "payloads": {},
              "bare": os.path.getsize(os.path.join(bare_dir, "exestub_bare.exe")),
              "bare_zstd": os.path.getsize(os.path.join(bare_dir, "exestub_bare_zstd.exe"))}
    icon = os.path.join(inputs, "icon.ico")
    all_cases = []
    for shape in shapes:
        directory = os.path.join(inputs, shape)
        if shape == "2mb":
            payloads.extract_french(french, directory)
            icon = os.path.join(inputs, "icon.ico")
        else:
            real_payload(directory, TARGETS[shape], updater)
        if not os.path.exists(icon):
            payloads.extract_french(french, os.path.join(inputs, "2mb"))
        log(f"building the {shape} variants")
        images, seconds = build_variants(tool, directory, os.path.join(work, shape), icon)
        data = records(directory)
        names = payloads.read_list(directory)
        entry = {"files": len(names), "records": len(data),
                 "bytes": sum(os.path.getsize(os.path.join(directory, n)) for n in names),
                 "container": len(container(images["compressed"])),
                 "zstd19long": zstd_size(data, "-19", "--long"),
                 # Level 22 takes minutes at 200 MB: only for the smaller payloads.
                 "zstd22long": (zstd_size(data, "--ultra", "-22", "--long")
                                if len(data) < 100 * MB else None),
                 "build_seconds": seconds, "cases": []}
        frame = os.path.join(work, shape, "frame.zst")
        with open(frame, "wb") as f:
            f.write(container(images["compressed"])[16:])
        for variant in VARIANTS:
            case = {"variant": variant, "shape": shape, "exe": images[variant],
                    "payload": directory, "size": os.path.getsize(images[variant])}
            entry["cases"].append(case)
            all_cases.append(case)
        result["payloads"][shape] = entry

    env = {"WINEPREFIX": os.path.join(work, "wineprefix"), "WINEARCH": "win32",
           "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}
    os.environ.update(env)
    os.environ.pop("DISPLAY", None)
    with tempfile.TemporaryDirectory(prefix="exestub-bench-cwd.") as cwd:
        os.chdir(cwd)
        try:
            if not os.path.exists(os.path.join(env["WINEPREFIX"], "system.reg")):
                subprocess.run(["wineboot", "-i"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                subprocess.run(["wineserver", "-w"], stdin=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-p"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["wine", "cmd", "/c", "exit", "0"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            temp = measure.temp_folder()
            measure.remove_scratch(temp)
            for case in all_cases:
                problems = measure.check(case, temp)
                if problems:
                    sys.exit(f"compression.py: {case['shape']} {case['variant']}: " +
                             "; ".join(problems))
            log(f"{len(all_cases)} cases checked: each wrote every file")
            time_cases(all_cases, args.runs, temp)
            memory_cases(all_cases, temp)
            if "real" in shapes:
                result["decode"] = decode_speed(build, os.path.join(work, "real", "frame.zst"),
                                                args.runs)
            result["wine"] = subprocess.run(["wine", "--version"], capture_output=True,
                                            text=True).stdout.strip()
        finally:
            subprocess.run(["wineserver", "-k"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.chdir("/")
    machine = measure.machine()
    result["machine"] = f"{machine['cpu']} ({machine['cores']} cores), {machine['os']}"
    result["date"] = machine["date"]
    result["goals"] = goals(result)
    os.makedirs(args.results, exist_ok=True)
    report(result, os.path.join(args.results, "compression.md"))
    with open(os.path.join(args.results, "compression.json"), "w") as f:
        json.dump(result, f, indent=1)
    with open(os.path.join(args.results, "compression.md")) as f:
        print(f.read())


if __name__ == "__main__":
    main()
