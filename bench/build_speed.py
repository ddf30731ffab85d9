#!/usr/bin/env python3
"""How fast `exestub-tool build` makes an edition, against copying the same payload files and
against makensis making a stored (uncompressed) installer of them.

usage: build_speed.py TOOL FRENCH_IMAGE WORKDIR [RUNS]

The payloads are the benchmark's (bench/payloads.py): the French edition's 23 files (about 2 MB)
and the same shape at 10 and 100 times its size. Each case runs RUNS times (default 5) after one
warm-up run, the three tools interleaved, with the payload in the page cache; the table gives the
median wall time, the throughput, the ratios to cp and makensis, and the peak of anonymous private
memory (RssAnon, sampled every millisecond: the payload files' and the output's pages in a mapping
are not counted, a copy of them in the heap is). Prints a Markdown table.
"""
import os
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import payloads  # noqa: E402
from tool_memory import measure  # noqa: E402

SHAPES = (("2mb", 1), ("20mb", 10), ("200mb", 100))


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    tool = os.path.abspath(sys.argv[1])
    french = os.path.abspath(sys.argv[2])
    work = os.path.abspath(sys.argv[3])
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    makensis = shutil.which("makensis")
    cp = shutil.which("cp")
    os.makedirs(work, exist_ok=True)
    inputs = os.path.join(work, "inputs")
    payloads.extract_french(french, os.path.join(inputs, "2mb"))
    icon = os.path.join(inputs, "icon.ico")
    names = payloads.read_list(os.path.join(inputs, "2mb"))
    base = sum(os.path.getsize(os.path.join(inputs, "2mb", n)) for n in names)
    for shape, factor in SHAPES[1:]:
        payloads.make_shape(os.path.join(inputs, "2mb"), os.path.join(inputs, shape), base * factor)
    os.environ["SOURCE_DATE_EPOCH"] = "1700000000"

    print("| payload | tool | median time (s) | MB/s | vs cp | vs makensis | peak private (MB) "
          "| output (bytes) |")
    print("|---:|---|---:|---:|---:|---:|---:|---:|")
    for shape, _ in SHAPES:
        directory = os.path.join(inputs, shape)
        files = [os.path.join(directory, n) for n in payloads.read_list(directory)]
        size = sum(os.path.getsize(f) for f in files)
        out = os.path.join(work, "out")
        edition = os.path.join(out, "edition.exe")
        copy = os.path.join(out, "copy")
        installer = os.path.join(out, "nsis.exe")
        script = os.path.join(work, shape + "-stored.nsi")
        payloads.nsi(directory, icon, installer, "stored", script)
        cases = {
            "exestub-tool build": [tool, "build", "--store", "--list", os.path.join(directory, "list.txt"),
                                   "--icon", icon, "-o", edition],
            "cp": [cp] + files + [copy],
            # build flushes its output before the rename; this is cp made as durable.
            "cp, then fsync": [shutil.which("sh"), "-c", 'cp "$@" copy/ && sync copy/*', "sh"] +
            files,
            "makensis (stored)": [makensis, "-V1", script],
        }
        times = {name: [] for name in cases}
        memory = {name: 0 for name in cases}
        outputs = {"exestub-tool build": edition, "cp": None, "cp, then fsync": None,
                   "makensis (stored)": installer}
        sizes = {}
        for run in range(runs + 1):
            for name, args in cases.items():
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(copy)
                os.chdir(out)
                code, seconds, anon, _ = measure(args)
                if code != 0:
                    sys.exit(f"{name} failed with {code}: {' '.join(args)}")
                if run > 0:
                    times[name].append(seconds)
                    memory[name] = max(memory[name], anon)
                if outputs[name]:
                    sizes[name] = os.path.getsize(outputs[name])
        median = {name: statistics.median(t) for name, t in times.items()}
        for name in cases:
            print("| %.1f MB | %s | %.3f | %.0f | %.2f | %.2f | %.1f | %s |" % (
                size / 1e6, name, median[name], size / 1e6 / median[name],
                median[name] / median["cp"], median[name] / median["makensis (stored)"],
                memory[name] / 1024, f"{sizes[name]:,}" if name in sizes else "-"), flush=True)
        shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
