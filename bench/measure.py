#!/usr/bin/env python3
"""Runs the benchmark's cases under the Wine prefix named by WINEPREFIX (already warm) and writes
the figures as JSON.

  measure.py run --dist DIR --bench DIR --runs N --warmup N --gap SECONDS --out FILE
  measure.py clean      removes every scratch directory the cases leave in the prefix's temp folder

Every run is started as `wine <Linux path>`, which gives the program an empty command tail. Before
each run the harness waits until no updater of this prefix is left and removes the scratch
directories of earlier runs; in the idle mode it then waits a fixed gap, long enough for Wine's
explorer.exe to exit after its last client. The cases are interleaved: each round runs every case
once, in an order that rotates from round to round, so that drift of Wine's fixed costs spreads
over all of them.
"""
import argparse
import glob
import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import payloads  # noqa: E402

SHAPES = ["2mb", "20mb", "200mb"]
# Scratch directories: the bootstrap's (bis + tick), the floor's (flr + tick), NSIS's (GetTempFileName).
SCRATCH_PATTERNS = ["bis*", "flr*", "ns*.tmp"]
POLL_SECONDS = 0.002


def prefix():
    value = os.environ.get("WINEPREFIX")
    if not value:
        sys.exit("measure.py: WINEPREFIX is not set")
    return os.path.abspath(value)


def temp_folder():
    """The prefix's temp folder as a Linux path: the user's Temp under drive_c."""
    user = os.environ.get("USER") or os.environ.get("LOGNAME") or "root"
    candidates = [os.path.join(prefix(), "drive_c", "users", user, "Temp"),
                  os.path.join(prefix(), "drive_c", "users", user, "AppData", "Local", "Temp")]
    for candidate in candidates:
        if os.path.isdir(candidate):
            return candidate
    out = subprocess.run(["wine", "cmd", "/c", "echo", "%TEMP%"], stdin=subprocess.DEVNULL,
                         capture_output=True, text=True).stdout.strip()
    path = subprocess.run(["winepath", "-u", out], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True).stdout.strip()
    if not os.path.isdir(path):
        sys.exit(f"measure.py: cannot find the prefix's temp folder ({out!r})")
    return path


def scratch_directories(temp):
    found = []
    for pattern in SCRATCH_PATTERNS:
        found += [p for p in glob.glob(os.path.join(temp, pattern)) if os.path.isdir(p)]
    return set(found)


def remove_scratch(temp):
    for path in scratch_directories(temp):
        shutil.rmtree(path, ignore_errors=True)


def prefix_processes():
    """(pid, command line) of every live process that runs in this prefix."""
    marker = b"WINEPREFIX=" + prefix().encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if marker not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        found.append((int(entry), cmdline))
    return found


def wait_for_updaters(timeout=60.0):
    deadline = time.monotonic() + timeout
    while any(payloads.UPDATER in cmd for _, cmd in prefix_processes()):
        if time.monotonic() > deadline:
            sys.exit("measure.py: an updater did not exit within a minute")
        time.sleep(POLL_SECONDS)


def explorer_running():
    return any("explorer.exe" in cmd for _, cmd in prefix_processes())


def run_once(exe):
    """Runs the program once; returns (seconds, exit code, peak RSS in KB as wait4 reports it)."""
    start = time.perf_counter()
    child = subprocess.Popen(["wine", exe], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    return elapsed, child.returncode, usage.ru_maxrss


def status_kb(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def memory_once(exe):
    """Runs the program under /usr/bin/time -v; returns its Maximum resident set size and the peaks
    of the process's anonymous (private) and file-backed resident memory, sampled from /proc."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        timer = subprocess.Popen(["/usr/bin/time", "-v", "-o", report.name, "wine", exe],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        child = None
        peaks = {"RssAnon": 0, "RssFile": 0}
        while timer.poll() is None:
            if child is None:
                try:
                    with open(f"/proc/{timer.pid}/task/{timer.pid}/children") as f:
                        pids = f.read().split()
                    child = int(pids[0]) if pids else None
                except OSError:
                    pass
            if child is not None:
                for field in peaks:
                    value = status_kb(child, field)
                    if value is not None:
                        peaks[field] = max(peaks[field], value)
            time.sleep(0.0005)
        text = report.read()
    rss = None
    for line in text.splitlines():
        if "Maximum resident set size" in line:
            rss = int(line.split(":")[1])
    return {"time_rss_kb": rss, "anon_kb": peaks["RssAnon"], "file_kb": peaks["RssFile"]}


def file_alignment(path):
    import struct
    with open(path, "rb") as f:
        head = f.read(4096)
    (pe,) = struct.unpack_from("<I", head, 0x3C)
    section, file_ = struct.unpack_from("<II", head, pe + 24 + 32)
    return {"section": section, "file": file_}


def payload_bytes(directory):
    return sum(os.path.getsize(os.path.join(directory, n)) for n in payloads.read_list(directory))


def build_cases(dist, bench, french):
    programs = os.path.join(bench, "win", "programs")
    inputs = os.path.join(bench, "inputs")
    cases = [{"name": "noop", "shape": None, "exe": os.path.join(programs, "noop.exe")}]
    for shape in SHAPES:
        directory = os.path.join(inputs, shape)
        ours = (french if shape == "2mb"
                else os.path.join(programs, f"edition_default_{shape}.exe"))
        variants = [
            ("exestub", ours),
            ("exestub-4k", os.path.join(programs, f"edition_4096_{shape}.exe")),
            ("nsis-stored", os.path.join(directory, "nsis_stored.exe")),
            ("nsis-lzma", os.path.join(directory, "nsis_lzma.exe")),
            ("floor-shell", os.path.join(programs, f"floor_shell_{shape}.exe")),
            ("floor-process", os.path.join(programs, f"floor_process_{shape}.exe")),
        ]
        for name, exe in variants:
            cases.append({"name": name, "shape": shape, "exe": exe, "payload": directory})
    # A forced alignment is only worth a run where the edition function links otherwise.
    shipped = file_alignment(french)["file"]
    cases = [c for c in cases if c["name"] != f"exestub-{'4k' if shipped == 4096 else shipped}"]
    for case in cases:
        if not os.path.isfile(case["exe"]):
            sys.exit(f"measure.py: {case['exe']} is missing; run bench/run")
        case["size"] = payloads.image_sizes(case["exe"])
        case["alignment"] = file_alignment(case["exe"])
        if case.get("payload"):
            case["payload_bytes"] = payload_bytes(case["payload"])
            case["payload_files"] = len(payloads.read_list(case["payload"]))
    return cases


def check(case, temp):
    """One run, then a look at what it left: exit code 0 and every payload file, in full."""
    before = scratch_directories(temp)
    _, code, _ = run_once(case["exe"])
    wait_for_updaters()
    made = scratch_directories(temp) - before
    problems = []
    if code != 0:
        problems.append(f"exit code {code}")
    if case.get("payload"):
        if len(made) != 1:
            problems.append(f"{len(made)} new scratch directories")
        else:
            directory = made.pop()
            for name in payloads.read_list(case["payload"]):
                want = os.path.getsize(os.path.join(case["payload"], name))
                got = os.path.join(directory, name)
                if not os.path.isfile(got) or os.path.getsize(got) != want:
                    problems.append(f"{name} missing or of the wrong size")
    remove_scratch(temp)
    return problems


def machine():
    def command(*args):
        try:
            return subprocess.run(args, capture_output=True, text=True).stdout.strip()
        except OSError:
            return ""
    model = ""
    for line in command("lscpu").splitlines():
        if line.startswith("Model name:"):
            model = line.split(":", 1)[1].strip()
    memory = 0
    with open("/proc/meminfo") as f:
        memory = int(f.readline().split()[1]) // (1024 * 1024)
    return {
        "cpu": model, "cores": os.cpu_count(), "memory_gib": memory,
        "kernel": platform.release(), "wine": command("wine", "--version"),
        "os": command("sh", "-c", ". /etc/os-release && echo $PRETTY_NAME"),
        "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
    }


def run(args):
    temp = temp_folder()
    french = os.path.abspath(args.french or os.path.join(args.dist, "exestub.exe"))
    cases = build_cases(os.path.abspath(args.dist), os.path.abspath(args.bench), french)
    remove_scratch(temp)
    wait_for_updaters()
    for case in cases:
        problems = check(case, temp)
        if problems:
            sys.exit(f"measure.py: {case['name']} {case['shape']}: " + "; ".join(problems))
    print(f"measure.py: {len(cases)} cases checked", file=sys.stderr)

    modes = [("back-to-back", 0.0), ("idle", args.gap)]
    for case in cases:
        case["runs"] = {mode: [] for mode, _ in modes}
        case["explorer_at_start"] = {mode: 0 for mode, _ in modes}
        case["exit_codes"] = []
    for mode, gap in modes:
        rounds = args.warmup + args.runs
        for round_ in range(rounds):
            shift = round_ % len(cases)
            for case in cases[shift:] + cases[:shift]:
                wait_for_updaters()
                remove_scratch(temp)
                if gap:
                    time.sleep(gap)
                explorer = explorer_running()
                seconds, code, _ = run_once(case["exe"])
                if round_ < args.warmup:
                    continue
                case["runs"][mode].append(seconds)
                case["explorer_at_start"][mode] += explorer
                if code != 0:
                    case["exit_codes"].append(code)
            print(f"measure.py: {mode}, round {round_ + 1} of {rounds}", file=sys.stderr)
        wait_for_updaters()
        remove_scratch(temp)

    for case in cases:
        samples = []
        for _ in range(args.memory_runs):
            wait_for_updaters()
            remove_scratch(temp)
            samples.append(memory_once(case["exe"]))
        case["memory"] = {key: sorted(s[key] or 0 for s in samples)[len(samples) // 2]
                          for key in samples[0]}
    wait_for_updaters()
    remove_scratch(temp)

    result = {"machine": machine(), "runs": args.runs, "warmup": args.warmup, "gap": args.gap,
              "cases": cases}
    with open(args.out, "w") as f:
        json.dump(result, f, indent=1)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    r = sub.add_parser("run")
    r.add_argument("--dist", required=True)
    r.add_argument("--bench", required=True)
    r.add_argument("--french", help="the French edition (default: DIST/exestub.exe)")
    r.add_argument("--runs", type=int, default=10)
    r.add_argument("--warmup", type=int, default=2)
    r.add_argument("--gap", type=float, default=3.0)
    r.add_argument("--memory-runs", type=int, default=3)
    r.add_argument("--out", required=True)
    sub.add_parser("clean")
    args = parser.parse_args()
    # Every program starts in a current directory of this run's own, never the caller's (the
    # repository, the build folder): the shell's deletion under Wine can reach the current
    # directory's files.
    if args.command == "run":
        args.out = os.path.abspath(args.out)
    with tempfile.TemporaryDirectory(prefix="exestub-bench-cwd.") as cwd:
        os.chdir(cwd)
        try:
            dispatch(args)
        finally:
            os.chdir("/")


def dispatch(args):
    if args.command == "run":
        run(args)
    else:
        if os.path.isdir(prefix()):
            wait_for_updaters()
            remove_scratch(temp_folder())


if __name__ == "__main__":
    main()
