#!/usr/bin/env python3
"""Finds how large an edition can be and still run: builds editions of the bootstrap whose payload
is the sample updater and one file of zeros, for each size given (MiB of payload), and starts each
in a 32-bit and a 64-bit (WoW64) Wine prefix of its own, both through CreateProcessW (run_exact)
and from a Linux shell (`wine edition.exe`), each with and without IMAGE_FILE_LARGE_ADDRESS_AWARE
set in its COFF header. Prints one table row per edition and prefix (the exit code of each way;
0 is a launch) and, per prefix and way, the largest size that ran. A figure, never a verdict: it
never fails on what it measures.

    bench/large_editions.py [--sizes 512,1024,...] [--prefixes win32,win64] [--no-laa]

After ./scripts/build.sh (the native tool, the Windows build's run_exact and sample payload). The
records are written here (header, name, a sparse file of zeros), not by `exestub-tool pack`,
which refuses payloads above the limit this measures; the editions link in build/large/win as
every edition does and are finished, but not verified. Every program runs in a current directory
of its own, and each run's scratch directory is removed from the prefix's temp folder after it.
"""
import argparse
import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from pe_resources import UPDATER, record_header  # noqa: E402

MIB = 1 << 20
LAA = 0x0020  # IMAGE_FILE_LARGE_ADDRESS_AWARE, in the COFF header's Characteristics


def write_inputs(folder, size_mib, updater, icon):
    os.makedirs(folder, exist_ok=True)
    with open(updater, "rb") as f:
        updater_bytes = f.read()
    with open(os.path.join(folder, "1000.rec"), "wb") as f:
        f.write(record_header(UPDATER, len(updater_bytes)) + updater_bytes)
    fill = size_mib * MIB - len(updater_bytes)
    fill_path = os.path.join(folder, "1001.rec")
    with open(fill_path, "wb") as f:
        f.write(record_header("fill.bin", fill))
        f.truncate(f.tell() + fill)  # sparse: zeros that take no disk
    rc = os.path.join(folder, "edition.rc")
    with open(rc, "w") as f:
        f.write('#pragma code_page(65001)\nLANGUAGE 0, 0\n#include "strings.rc"\n')
        f.write(f'25491 ICON "{icon}"\n')
        f.write(f'1000 RCDATA "{os.path.join(folder, "1000.rec")}"\n')
        f.write(f'1001 RCDATA "{fill_path}"\n')
    return rc


def set_laa(image, on):
    with open(image, "r+b") as f:
        f.seek(0x3C)
        (lfanew,) = struct.unpack("<I", f.read(4))
        f.seek(lfanew + 4 + 18)
        (flags,) = struct.unpack("<H", f.read(2))
        flags = flags | LAA if on else flags & ~LAA
        f.seek(lfanew + 4 + 18)
        f.write(struct.pack("<H", flags))


def wine_env(prefix, arch):
    env = dict(os.environ, WINEPREFIX=prefix, WINEARCH=arch, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)
    return env


def quiet(args, env, cwd, timeout=None):
    return subprocess.run(args, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=timeout).returncode


def temp_folder(prefix):
    for path in glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Local", "Temp")) + \
            glob.glob(os.path.join(prefix, "drive_c", "users", "*", "Temp")):
        if os.path.isdir(path) and not os.path.islink(path):
            return path
    return None


def remove_scratch(prefix):
    temp = temp_folder(prefix)
    if temp is None:
        return
    for path in glob.glob(os.path.join(temp, "bis*")):
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path, ignore_errors=True)


def winpath(path):
    return "Z:" + path.replace("/", "\\")


def run_once(way, image, env, cwd, run_exact):
    """The exit code of one start of `image`: the full 32-bit code through run_exact, the low 8
    bits from the shell; None when it did not end within 10 minutes. Output goes to a file, never a
    pipe: a Wine process started on the way may hold a pipe open long after."""
    try:
        if way == "CreateProcessW":
            with tempfile.TemporaryFile("w+") as out:
                subprocess.run(["wine", run_exact],
                               env=dict(env, EXESTUB_COMMAND_LINE=f'"{winpath(image)}"'), cwd=cwd,
                               stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                               timeout=600)
                out.seek(0)
                for line in out:
                    if line.startswith("exit code:"):
                        return int(line.split()[2])
            return -1
        return quiet(["wine", image], env, cwd, timeout=600)
    except subprocess.TimeoutExpired:
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="256,512,768,896,1024,1280,1536,1792,2000",
                        help="payload sizes in MiB, comma-separated")
    parser.add_argument("--prefixes", default="win32,win64")
    parser.add_argument("--no-laa", action="store_true", help="skip the runs with the flag set")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",") if s]

    build = os.path.abspath(os.environ.get("BUILD_DIR", os.path.join(ROOT, "build")))
    tool = os.path.join(build, "native", "tools", "exestub-tool")
    updater = os.path.join(build, "win", "samples", "payload", "BrelixUpdater.exe")
    icon = os.path.join(build, "win", "stubs", "exestub", "fr", "exestub.ico")
    run_exact = os.path.join(build, "win", "tests", "windows", "run_exact.exe")
    for needed in (tool, updater, icon, run_exact):
        if not os.path.exists(needed):
            sys.exit(f"large_editions.py: no {needed}; run ./scripts/build.sh first")
    work = os.path.join(build, "large")

    editions = []
    for size in sizes:
        rc = write_inputs(os.path.join(work, "inputs", str(size)), size, updater, icon)
        editions.append((size, f"large_{size}", rc))
    win = os.path.join(work, "win")
    print(f"building {len(editions)} editions in {win}", file=sys.stderr)
    started = time.time()
    subprocess.run(["cmake", "-S", os.path.join(ROOT, "bench", "large"), "-B", win,
                    "-DCMAKE_BUILD_TYPE=Release",
                    f"-DCMAKE_TOOLCHAIN_FILE={ROOT}/cmake/toolchain-i686-w64-mingw32.cmake",
                    f"-DEXESTUB_TOOL={tool}", f"-DEXESTUB_WINEPREFIX={work}/prefix-build",
                    "-DLARGE_EDITIONS=" + ";".join(f"{n}={rc}" for _, n, rc in editions)],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", win, "-j", "4", "--target"] + [n for _, n, _ in editions],
                   check=True, stdout=subprocess.DEVNULL)
    print(f"built in {time.time() - started:.0f} s", file=sys.stderr)

    ways = ["CreateProcessW", "shell"]
    variants = [False] if args.no_laa else [False, True]
    results = {}
    with tempfile.TemporaryDirectory(prefix="exestub-large-cwd.") as cwd:
        for arch in args.prefixes.split(","):
            prefix = os.path.join(work, f"prefix-{arch}")
            env = wine_env(prefix, arch)
            if not os.path.exists(os.path.join(prefix, "system.reg")):
                os.makedirs(prefix, exist_ok=True)
                quiet(["wineboot", "-i"], env, cwd)
                quiet(["wineserver", "-w"], env, cwd)
            quiet(["wineserver", "-p"], env, cwd)
            # Wine's services start with the first program: with no pipe of ours to hold.
            quiet(["wine", "cmd", "/c", "exit", "0"], env, cwd)
            try:
                for size, name, _ in editions:
                    image = os.path.join(win, "editions", name + ".exe")
                    for laa in variants:
                        set_laa(image, laa)
                        for way in ways:
                            code = run_once(way, image, env, cwd, run_exact)
                            results[(arch, size, laa, way)] = code
                            time.sleep(1)  # the updater started by a launch lets go of its files
                            remove_scratch(prefix)
                            print(f"{arch} {size} MiB laa={int(laa)} {way}: {code}", file=sys.stderr)
                    set_laa(image, False)
            finally:
                quiet(["wineserver", "-k"], env, cwd)

    print("| payload (MiB) | image (MiB) | prefix | CreateProcessW | shell | CreateProcessW, LAA | shell, LAA |")
    print("|---:|---:|---|---:|---:|---:|---:|")
    for arch in args.prefixes.split(","):
        for size, name, _ in editions:
            image = os.path.join(win, "editions", name + ".exe")
            cells = [str(results.get((arch, size, laa, way), "-")) for laa in (False, True) for way in ways]
            print(f"| {size} | {os.path.getsize(image) / MIB:.0f} | {arch} | " + " | ".join(cells) + " |")
    print()
    for arch in args.prefixes.split(","):
        for laa in variants:
            for way in ways:
                ran = [size for size in sizes if results.get((arch, size, laa, way)) == 0]
                largest = max(ran) if ran else None
                print(f"{arch}, {way}, LAA {'on' if laa else 'off'}: largest that ran "
                      f"{largest if largest is not None else 'none'} MiB")


if __name__ == "__main__":
    main()
