#!/usr/bin/env python3
"""Turns measure.py's JSON into the benchmark's table (results.md) and chart (chart.png), and prints
the table with the goals and how far each figure is from its goal. It never fails on a goal.

  report.py RESULTS.json OUTDIR
"""
import json
import os
import statistics
import sys

LABELS = {
    "exestub": "exestub (as linked)",
    "exestub-512": "exestub, 512 B file alignment",
    "exestub-4k": "exestub, 4 KB file alignment",
    "exestub-rsrc": "exestub, 512 B, .rsrc page-aligned",
    "nsis-stored": "NSIS, stored",
    "nsis-lzma": "NSIS, LZMA solid",
    "floor-shell": "floor, ShellExecuteW",
    "floor-process": "floor, CreateProcessW",
    "noop": "do-nothing program",
}
SHAPE_LABELS = {"2mb": "2 MB (French edition)", "20mb": "20 MB", "200mb": "200 MB"}
MODES = ["back-to-back", "idle"]
MB = 1e6


def ms(seconds):
    return f"{seconds * 1000:.0f}"


def find(cases, name, shape):
    for case in cases:
        if case["name"] == name and case["shape"] == shape:
            return case
    return None


def median(case, mode):
    return statistics.median(case["runs"][mode])


def overhead(case):
    """The executable minus its payload's bytes as it stores them minus the icon images: for ours the
    record bytes; for the floor the raw resources; for NSIS stored the files' own bytes."""
    size = case["size"]
    if case["name"].startswith("exestub"):
        return size["file"] - size["records"] - size["icon"]
    if case["name"] == "nsis-stored":
        return size["file"] - case["payload_bytes"] - size["icon"]
    if case["name"].startswith("floor"):
        return size["file"] - size["rcdata"] - size["icon"]
    return None


def tables(data):
    cases = data["cases"]
    shapes = [s for s in ["2mb", "20mb", "200mb"] if find(cases, "floor-shell", s)]
    out = []
    m = data["machine"]
    out.append("# exestub benchmark\n")
    out.append(f"Machine: {m['cpu']}, {m['cores']} cores, {m['memory_gib']} GiB; {m['os']}, "
               f"Linux {m['kernel']}; {m['wine']}. Run of {m['date']}.\n")
    out.append(f"Each figure: {data['runs']} timed runs per case and mode after {data['warmup']} "
               "warm-up rounds, all cases interleaved round by round, in one warm Wine prefix. "
               "*Back-to-back*: the next run starts as soon as the previous run's updater has "
               f"exited. *Idle*: then {data['gap']:g} s of idle first, so that Wine's explorer.exe "
               "has exited and the run pays for starting it again, as a user's single run does. "
               "Wall time of `wine program.exe` (median, and min to max); throughput = payload "
               "bytes / median; ratio = median / median of the ShellExecuteW floor of the same "
               "size and mode.\n")
    noop = find(cases, "noop", None)
    if noop:
        out.append(f"The do-nothing program (Wine's own start-up): back-to-back "
                   f"{ms(median(noop, 'back-to-back'))} ms, idle {ms(median(noop, 'idle'))} ms.\n")

    for mode in MODES:
        seen = sum(c["explorer_at_start"][mode] for c in cases)
        total = sum(len(c["runs"][mode]) for c in cases)
        out.append(f"Wine's explorer.exe was running at the start of {seen} of {total} {mode} runs.")
    out.append("")
    out.append("## Wall time\n")
    out.append("| Payload | Case | back-to-back ms (min–max) | MB/s | × floor | idle ms (min–max) "
               "| MB/s | × floor |")
    out.append("|---|---|---|---|---|---|---|---|")
    for shape in shapes:
        for case in [c for c in cases if c["shape"] == shape]:
            cells = [SHAPE_LABELS[shape], LABELS[case["name"]]]
            for mode in MODES:
                runs = case["runs"][mode]
                med = median(case, mode)
                floor = median(find(cases, "floor-shell", shape), mode)
                cells += [f"{ms(med)} ({ms(min(runs))}–{ms(max(runs))})",
                          f"{case['payload_bytes'] / MB / med:.0f}", f"{med / floor:.2f}"]
            out.append("| " + " | ".join(cells) + " |")
    out.append("")

    out.append("## Memory and sizes\n")
    out.append("Peak RSS: `/usr/bin/time -v`'s Maximum resident set size, median of "
               "the memory runs. Under Wine it covers the one Windows process (not wineserver, "
               "not explorer.exe), and pages of the program's own mapped image count toward it. "
               "Private and file peaks: the process's RssAnon and RssFile, sampled from /proc "
               "every 0.5 ms in the same runs. Stub overhead: the executable minus the payload "
               "as stored (records for exestub, the files' bytes for NSIS stored, the raw "
               "resources for the floor) minus the icon images.\n")
    out.append("| Payload | Case | peak RSS KB | private peak KB | file peak KB | executable bytes "
               "| payload bytes | icon bytes | stub overhead bytes | alignment (file/section) |")
    out.append("|---|---|---|---|---|---|---|---|---|---|")
    for shape in shapes + [None]:
        for case in [c for c in cases if c["shape"] == shape]:
            mem = case["memory"]
            over = overhead(case)
            out.append("| " + " | ".join([
                SHAPE_LABELS.get(shape, "none"), LABELS[case["name"]],
                str(mem["time_rss_kb"]), str(mem["anon_kb"]), str(mem["file_kb"]),
                f"{case['size']['file']:,}", f"{case.get('payload_bytes', 0):,}",
                f"{case['size']['icon']:,}", "–" if over is None else f"{over:,}",
                f"{case['alignment']['file']}/{case['alignment']['section']}"]) + " |")
    out.append("")
    out.append("## Goals\n")
    out.append("| Goal | Figure | Met |")
    out.append("|---|---|---|")
    for goal, figure, met in goals(cases, shapes):
        out.append(f"| {goal} | {figure} | {'yes' if met else '**no**'} |")
    out.append("")
    return "\n".join(out)


def goals(cases, shapes):
    rows = []
    for shape, limit in [("2mb", 1.10), ("200mb", 1.05)]:
        ours = find(cases, "exestub", shape)
        floor = find(cases, "floor-shell", shape)
        if not ours or not floor:
            continue
        for mode in MODES:
            ratio = median(ours, mode) / median(floor, mode)
            rows.append((f"{SHAPE_LABELS[shape]}, {mode}: within {round((limit - 1) * 100)}% of "
                         "the floor", f"{(ratio - 1) * 100:+.1f}% "
                         f"({ms(median(ours, mode))} vs {ms(median(floor, mode))} ms)",
                         ratio <= limit))
    for shape in shapes:
        ours = find(cases, "exestub", shape)
        nsis = find(cases, "nsis-stored", shape)
        for mode in MODES:
            a, b = median(ours, mode), median(nsis, mode)
            rows.append((f"{SHAPE_LABELS[shape]}, {mode}: faster than NSIS stored",
                         f"{ms(a)} vs {ms(b)} ms ({(a / b - 1) * 100:+.1f}%)", a < b))
    for shape in shapes:
        ours = find(cases, "exestub", shape)
        over = overhead(ours)
        rows.append((f"{SHAPE_LABELS[shape]}: stub overhead under 8 KB", f"{over:,} bytes",
                     over < 8192))
    small, large = find(cases, "exestub", shapes[0]), find(cases, "exestub", shapes[-1])
    growth = large["memory"]["anon_kb"] - small["memory"]["anon_kb"]
    payload_growth = (large["payload_bytes"] - small["payload_bytes"]) / 1024
    rows.append(("private memory does not grow with the payload beyond the mapped image",
                 f"private peak {small['memory']['anon_kb']:,} KB at {SHAPE_LABELS[shapes[0]]}, "
                 f"{large['memory']['anon_kb']:,} KB at {SHAPE_LABELS[shapes[-1]]} "
                 f"({growth:+,} KB for {payload_growth:+,.0f} KB more payload)",
                 growth < 0.05 * payload_growth))
    return rows


def chart(data, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    cases = data["cases"]
    shapes = [s for s in ["2mb", "20mb", "200mb"] if find(cases, "floor-shell", s)]
    names = [n for n in LABELS if n != "noop" and any(c["name"] == n for c in cases)]
    fig, axes = plt.subplots(len(MODES), len(shapes), figsize=(4.2 * len(shapes), 7.5),
                             squeeze=False)
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    noop = find(cases, "noop", None)
    for row, mode in enumerate(MODES):
        for col, shape in enumerate(shapes):
            ax = axes[row][col]
            medians, lows, highs, labels = [], [], [], []
            for name in names:
                case = find(cases, name, shape)
                med = median(case, mode) * 1000
                medians.append(med)
                lows.append(med - min(case["runs"][mode]) * 1000)
                highs.append(max(case["runs"][mode]) * 1000 - med)
                labels.append(LABELS[name])
            ax.barh(range(len(names)), medians, xerr=[lows, highs], capsize=3,
                    color=colours[:len(names)])
            # The LZMA installer runs far longer at the larger sizes: clip the axis to the other
            # cases and write its figure at the edge.
            others = [m + h for n, m, h in zip(names, medians, highs) if n != "nsis-lzma"]
            limit = 1.25 * max(others)
            if max(medians) > limit:
                ax.set_xlim(0, limit)
                for i, med in enumerate(medians):
                    if med > limit:
                        ax.text(limit * 0.98, i, f"{med:.0f} ms \u2192", ha="right", va="center",
                                fontsize=8, color="white")
            if noop:
                ax.axvline(median(noop, mode) * 1000, color="grey", linestyle="--", linewidth=1,
                           label="do-nothing program")
            ax.set_yticks(range(len(names)))
            ax.set_yticklabels(labels if col == 0 else [""] * len(names), fontsize=8)
            ax.invert_yaxis()
            ax.set_title(f"{SHAPE_LABELS[shape]}, {mode}", fontsize=9)
            ax.set_xlabel("wall time, ms (median, min to max)", fontsize=8)
            ax.tick_params(axis="x", labelsize=8)
            if row == 0 and col == 0 and noop:
                ax.legend(fontsize=7, loc="lower right")
    fig.suptitle(f"exestub under {data['machine']['wine']}: {data['runs']} runs per case", fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    with open(argv[1]) as f:
        data = json.load(f)
    os.makedirs(argv[2], exist_ok=True)
    text = tables(data)
    with open(os.path.join(argv[2], "results.md"), "w") as f:
        f.write(text)
    chart(data, os.path.join(argv[2], "chart.png"))
    print(text)


if __name__ == "__main__":
    main(sys.argv)
