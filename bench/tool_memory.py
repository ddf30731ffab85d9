#!/usr/bin/env python3
"""Time and memory of exestub-tool's commands on editions of growing size.

usage: tool_memory.py [--limit-mb N] TOOL WORKDIR [SIZE_MB...]

For each size it writes an unsigned edition (a PE32 image whose .rsrc holds 23 payload records
and strings 7330 and 7331, its raw data at file offset 0x200, so that finish moves it) and a
signed-looking copy (a certificate table with a DER blob, enough for tag), then runs finish,
verify, inspect, extract and tag on them, one at a time, and prints a Markdown table: wall time,
the peak of anonymous private memory (RssAnon of /proc/PID/status, sampled every millisecond:
heap, stack and private copies; the file's own pages in the mappings are not counted), and the
peak resident set (VmHWM, sampled likewise: file-backed pages of the mappings included).

With --limit-mb N (root, cgroup v1 memory controller) every command runs in a memory cgroup
limited to N MB, page cache included, as on a CI runner of that size: a command whose own memory
does not fit is killed (exit -9).
"""
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from synthetic_edition import write_edition  # noqa: E402

def make_cgroup(limit_mb):
    """A memory cgroup of `limit_mb` MB for the commands, or None when there can be none here."""
    path = "/sys/fs/cgroup/memory/exestub-bench-%d" % os.getpid()
    try:
        os.mkdir(path)
        with open(os.path.join(path, "memory.limit_in_bytes"), "w") as f:
            f.write(str(limit_mb << 20))
    except OSError as failure:
        print("tool_memory: no memory cgroup (%s); running without a limit" % failure,
              file=sys.stderr)
        return None
    return path


def measure(args, cgroup=None):
    """Runs `args`; gives (exit code, seconds, peak RssAnon in KB, peak VmHWM in KB)."""
    start = time.monotonic()
    if cgroup is not None:
        # The shell joins the cgroup and then becomes the command (same process).
        args = ["/bin/sh", "-c", 'echo $$ > "$0/cgroup.procs" && exec "$@"', cgroup] + args
    # posix_spawn (vfork and exec): no sample ever sees a copy of this Python process.
    pid = os.posix_spawn(args[0], args, os.environ, file_actions=[
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0),
    ])
    peak = 0
    high_water = 0
    status_path = "/proc/%d/status" % pid
    while True:
        done, status, usage = os.wait4(pid, os.WNOHANG)
        if done == pid:
            break
        try:
            with open(status_path) as status_file:
                for line in status_file:
                    if line.startswith("RssAnon:"):
                        peak = max(peak, int(line.split()[1]))
                    elif line.startswith("VmHWM:"):
                        high_water = max(high_water, int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.001)
    seconds = time.monotonic() - start
    return os.waitstatus_to_exitcode(status), seconds, peak, high_water


def main():
    argv = sys.argv[1:]
    cgroup = None
    if argv[:1] == ["--limit-mb"] and len(argv) > 1:
        cgroup = make_cgroup(int(argv[1]))
        argv = argv[2:]
    if len(argv) < 2:
        sys.exit(__doc__)
    tool = os.path.abspath(argv[0])
    work = argv[1]
    sizes = [int(s) for s in argv[2:]] or [2, 64, 256, 1024]
    try:
        table(tool, work, sizes, cgroup)
    finally:
        if cgroup is not None:
            os.rmdir(cgroup)


def table(tool, work, sizes, cgroup):
    os.makedirs(work, exist_ok=True)
    print("| image | command | exit | time (s) | peak private (RssAnon, MB) | peak RSS (VmHWM, MB) |")
    print("|---:|---|---:|---:|---:|---:|")
    for size_mb in sizes:
        unsigned = os.path.join(work, "edition-%d.exe" % size_mb)
        signed = os.path.join(work, "signed-%d.exe" % size_mb)
        work_copy = os.path.join(work, "work.exe")
        out_dir = os.path.join(work, "out")
        write_edition(unsigned, size_mb << 20, False)
        write_edition(signed, size_mb << 20, True)
        shutil.copyfile(unsigned, work_copy)
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)
        image_mb = os.path.getsize(unsigned) / (1 << 20)
        runs = [
            ("finish", [tool, "finish", work_copy, "--rcdata-codepage", "1252"]),
            ("verify", [tool, "verify", work_copy]),
            ("inspect", [tool, "inspect", work_copy]),
            ("extract", [tool, "extract", work_copy, out_dir]),
            ("tag", [tool, "tag", signed, "campaign-42", "-o", os.path.join(work, "tagged.exe")]),
        ]
        for name, args in runs:
            code, seconds, anon, maxrss = measure(args, cgroup)
            print("| %.0f MB | %s | %d | %.2f | %.1f | %.1f |" %
                  (image_mb, name, code, seconds, anon / 1024, maxrss / 1024), flush=True)
        for path in (unsigned, signed, work_copy, os.path.join(work, "tagged.exe")):
            if os.path.exists(path):
                os.remove(path)
        shutil.rmtree(out_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
