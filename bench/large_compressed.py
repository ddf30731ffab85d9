#!/usr/bin/env python3
"""Finds how large a compressed edition can be and still run, as bench/large_editions.py does for
raw ones: for each case (KIND:MiB, the decoded payload's size; KIND zeros, which compress to
almost nothing, or random, which do not compress at all) it makes a compressed edition whose
payload is the sample updater and one file of that kind, starts it in a 32-bit and a 64-bit
(WoW64) Wine prefix, through CreateProcessW (run_exact) and from a Linux shell, and prints the
exit codes (0 a launch) with the decoded and the compressed size of each.

    bench/large_compressed.py [--cases zeros:1024,random:1024,...] [--prefixes win32,win64]

After ./scripts/build.sh. The tool refuses editions above the limit this measures, so the edition
is made by `exestub-tool build` from the updater alone and its container (the last data of its
last section) is then replaced by one made here with the zstd command (level 1, content size and
checksum), the section and the image size adjusted, the CheckSum 0. A figure, never a verdict.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
sys.path.insert(0, BENCH)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import large_editions as large  # noqa: E402
import payloads  # noqa: E402
from pe_resources import record_header  # noqa: E402

MIB = 1 << 20
CHUNK = 64 * MIB


def records_file(path, updater, kind, size):
    """The records back to back: the updater, then `size` bytes of payload in all."""
    with open(updater, "rb") as f:
        first = f.read()
    fill = size - 2 * 24 - len(payloads.UPDATER) - len("fill.bin") - len(first)
    with open(path, "wb") as f:
        f.write(record_header(payloads.UPDATER, len(first)) + first)
        f.write(record_header("fill.bin", fill))
        if kind == "zeros":
            f.truncate(f.tell() + fill)
        else:
            left = fill
            while left:
                piece = min(left, CHUNK)
                f.write(os.urandom(piece))
                left -= piece
    return os.path.getsize(path)


def container(records_path, decoded, out):
    """Writes the container (header, then the frame zstd makes of the records) to `out`."""
    with open(out, "wb") as f:
        f.write(struct.pack("<4sHHQ", b"bZST", 1, 0, decoded))
        f.flush()
        subprocess.run(["zstd", "-q", "-1", "-T1", "--content-size", "--check", "-c",
                        records_path], stdout=f, check=True)
    return os.path.getsize(out)


def splice(base, out, data_path):
    """`base` (an edition whose RT_RCDATA 1000 is the last data of its last section, .rsrc) with
    that resource's data replaced by the file `data_path`'s bytes. The CheckSum is left 0: the
    bootstrap passes it on and never checks it, and summing a gigabyte here costs minutes."""
    size = os.path.getsize(data_path)
    with open(base, "rb") as f:
        image = bytearray(f.read())
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    section_align, file_align = struct.unpack_from("<II", image, optional + 32)
    table = optional + optional_size
    last = table + 40 * (sections - 1)
    vsize, va, raw_size, raw = struct.unpack_from("<IIII", image, last + 8)
    (rsrc_rva,) = struct.unpack_from("<I", image, optional + 96 + 2 * 8)
    if rsrc_rva != va:
        sys.exit(f"large_compressed.py: {base}: .rsrc is not the last section")
    # Find the data entry of RT_RCDATA 1000 language 0: root -> type 10 -> name 1000 -> language.
    def entry(directory, key):
        named, ids = struct.unpack_from("<HH", image, raw + directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", image, raw + directory + 16 + 8 * i)
            if name == key:
                return target & 0x7FFFFFFF
        sys.exit(f"large_compressed.py: {base}: no resource {key}")
    names = entry(0, payloads.RT_RCDATA)
    languages = entry(names, 1000)
    leaf = entry(languages, 0)
    data_rva, old_size = struct.unpack_from("<II", image, raw + leaf)
    at = raw + data_rva - va
    if at + old_size > raw + vsize:
        sys.exit(f"large_compressed.py: {base}: the container is not the section's last data")
    new_vsize = data_rva - va + size
    new_raw = -(-new_vsize // file_align) * file_align
    head = image[:at]
    struct.pack_into("<I", head, raw + leaf + 4, size)
    struct.pack_into("<I", head, optional + 64, 0)
    struct.pack_into("<II", head, last + 8, new_vsize, va)
    struct.pack_into("<I", head, last + 16, new_raw)
    struct.pack_into("<I", head, optional + 56, -(-(va + new_vsize) // section_align) * section_align)
    with open(out, "wb") as f, open(data_path, "rb") as data:
        f.write(head)
        shutil.copyfileobj(data, f, CHUNK)
        f.write(b"\0" * (raw + new_raw - at - size))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cases", default="zeros:1024,zeros:1536,random:768,random:1024,"
                        "random:1152,random:1280")
    parser.add_argument("--prefixes", default="win32,win64")
    args = parser.parse_args()
    cases = [(c.split(":")[0], int(c.split(":")[1])) for c in args.cases.split(",") if c]

    build = os.path.abspath(os.environ.get("BUILD_DIR", os.path.join(ROOT, "build")))
    tool = os.path.join(build, "native", "tools", "exestub-tool")
    updater = os.path.join(build, "win", "samples", "payload", payloads.UPDATER)
    run_exact = os.path.join(build, "win", "tests", "windows", "run_exact.exe")
    for needed in (tool, updater, run_exact):
        if not os.path.exists(needed):
            sys.exit(f"large_compressed.py: no {needed}; run ./scripts/build.sh first")
    work = os.path.join(build, "large-compressed")
    os.makedirs(work, exist_ok=True)
    base = os.path.join(work, "base.exe")
    subprocess.run([tool, "build", "-o", base, updater], check=True, stdout=subprocess.DEVNULL)

    editions = []
    for kind, mib in cases:
        image = os.path.join(work, f"{kind}_{mib}.exe")
        records = os.path.join(work, "records.bin")
        decoded = records_file(records, updater, kind, mib * MIB)
        data = os.path.join(work, "container.bin")
        compressed = container(records, decoded, data)
        os.remove(records)
        splice(base, image, data)
        os.remove(data)
        editions.append((kind, mib, image, compressed))
        print(f"made {kind} {mib} MiB: container {compressed / MIB:.1f} MiB", file=sys.stderr)

    results = {}
    with tempfile.TemporaryDirectory(prefix="exestub-large-cwd.") as cwd:
        for arch in args.prefixes.split(","):
            prefix = os.path.join(build, "large", f"prefix-{arch}")
            env = large.wine_env(prefix, arch)
            if not os.path.exists(os.path.join(prefix, "system.reg")):
                os.makedirs(prefix, exist_ok=True)
                large.quiet(["wineboot", "-i"], env, cwd)
                large.quiet(["wineserver", "-w"], env, cwd)
            large.quiet(["wineserver", "-p"], env, cwd)
            large.quiet(["wine", "cmd", "/c", "exit", "0"], env, cwd)
            try:
                for kind, mib, image, _ in editions:
                    for way in ("CreateProcessW", "shell"):
                        code = large.run_once(way, image, env, cwd, run_exact)
                        results[(arch, kind, mib, way)] = code
                        time.sleep(1)
                        large.remove_scratch(prefix)
                        print(f"{arch} {kind} {mib} MiB {way}: {code}", file=sys.stderr)
            finally:
                large.quiet(["wineserver", "-k"], env, cwd)

    print("| payload | decoded (MiB) | compressed (MiB) | 2 x image + decoded (MiB) | prefix | "
          "CreateProcessW | shell |")
    print("|---|---:|---:|---:|---|---:|---:|")
    for arch in args.prefixes.split(","):
        for kind, mib, image, compressed in editions:
            mapped = 2 * os.path.getsize(image) / MIB + mib
            print(f"| {kind} | {mib} | {compressed / MIB:.1f} | {mapped:.0f} | {arch} | "
                  f"{results.get((arch, kind, mib, 'CreateProcessW'), '-')} | "
                  f"{results.get((arch, kind, mib, 'shell'), '-')} |")
    for _, _, image, _ in editions:
        os.remove(image)


if __name__ == "__main__":
    main()
