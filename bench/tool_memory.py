#!/usr/bin/env python3
"""Time and memory of exestub-tool's commands on editions of growing size.

usage: tool_memory.py TOOL WORKDIR [SIZE_MB...]

For each size it writes an unsigned edition (a PE32 image whose .rsrc holds 23 payload records
and strings 7330 and 7331, its raw data at file offset 0x200, so that finish moves it) and a
signed-looking copy (a certificate table with a DER blob, enough for tag), then runs finish,
verify, inspect, extract and tag on them, one at a time, and prints a Markdown table: wall time,
the peak of anonymous private memory (RssAnon of /proc/PID/status, sampled every millisecond:
heap, stack and private copies; the file's own pages in the mappings are not counted), and the
peak resident set (VmHWM, sampled likewise: file-backed pages of the mappings included).
"""
import os
import shutil
import struct
import sys
import time

RECORDS = 23
BLOCK = os.urandom(1 << 20)


def align(value, to):
    return (value + to - 1) // to * to


def record(name, size):
    header = b"bRES" + struct.pack("<IHQIH", 1, 0, 133444736000000000, size, len(name))
    return header + name.encode()


def write_data(out, size):
    while size > 0:
        part = min(size, len(BLOCK))
        out.write(BLOCK[:part])
        size -= part


def string_block():
    strings = [""] * 16
    strings[2] = "Caption"
    strings[3] = "Message 0x%1!x!"
    data = b""
    for text in strings:
        data += struct.pack("<H", len(text)) + text.encode("utf-16-le")
    return data


def write_edition(path, total, signed):
    """An edition of about `total` payload bytes; the data are streamed, never held whole."""
    names = ["BrelixUpdater.exe"] + ["file%02d.bin" % i for i in range(1, RECORDS)]
    sizes = [total // RECORDS] * RECORDS
    strings = string_block()
    # The resource tree: root (types 6 and 10), a name table per type, a language table per name,
    # a data entry per resource, then the data.
    leaves = [(6, 459, len(strings))] + [
        (10, 1000 + i, len(record(names[i], 0)) + sizes[i]) for i in range(RECORDS)
    ]
    root = 16 + 8 * 2
    name_tables = {6: root, 10: root + 16 + 8}
    lang_base = name_tables[10] + 16 + 8 * RECORDS
    entry_base = lang_base + len(leaves) * (16 + 8)
    data_base = align(entry_base + 16 * len(leaves), 8)
    rva = 0x1000
    tree = bytearray(data_base)
    struct.pack_into("<IIHHHH", tree, 0, 0, 0, 0, 0, 0, 2)
    struct.pack_into("<II", tree, 16, 6, 0x80000000 | name_tables[6])
    struct.pack_into("<II", tree, 24, 10, 0x80000000 | name_tables[10])
    struct.pack_into("<IIHHHH", tree, name_tables[6], 0, 0, 0, 0, 0, 1)
    struct.pack_into("<IIHHHH", tree, name_tables[10], 0, 0, 0, 0, 0, RECORDS)
    offset = data_base
    data_offsets = []
    for i, (kind, ident, size) in enumerate(leaves):
        table = name_tables[kind]
        slot = 0 if kind == 6 else i - 1
        lang = lang_base + i * 24
        struct.pack_into("<II", tree, table + 16 + 8 * slot, ident, 0x80000000 | lang)
        struct.pack_into("<IIHHHH", tree, lang, 0, 0, 0, 0, 0, 1)
        struct.pack_into("<II", tree, lang + 16, 0, entry_base + 16 * i)
        struct.pack_into("<IIII", tree, entry_base + 16 * i, rva + offset, size,
                         1252 if kind == 10 else 0, 0)
        data_offsets.append(offset)
        offset = align(offset + size, 8)
    rsrc_size = offset
    raw = 0x200
    raw_size = align(rsrc_size, 0x200)
    image_size = align(rva + rsrc_size, 0x1000)
    headers = bytearray(0x200)
    headers[0:2] = b"MZ"
    struct.pack_into("<I", headers, 0x3C, 0x40)
    headers[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", headers, 0x44, 0x14C, 1, 0, 0, 0, 0xE0, 0x0102)
    opt = 0x58
    struct.pack_into("<HBBIIIIIII", headers, opt, 0x10B, 2, 0, 0, raw_size, 0, 0, 0x1000, 0x1000,
                     0x400000)
    struct.pack_into("<IIHHHHHHIIIIHHIIIIII", headers, opt + 32, 0x1000, 0x200, 4, 0, 0, 0, 4, 0, 0,
                     image_size, 0x200, 0, 2, 0, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    directories = opt + 96
    struct.pack_into("<II", headers, directories + 8 * 2, rva, rsrc_size)
    section = opt + 0xE0
    headers[section:section + 8] = b".rsrc\0\0\0"
    struct.pack_into("<IIIIIIHHI", headers, section + 8, rsrc_size, rva, raw_size, raw, 0, 0, 0,
                     0, 0x40000040)
    certificate_at = raw + raw_size
    if signed:
        blob = b"\x30\x82\x01\x00" + bytes(256)
        entry = struct.pack("<IHH", align(8 + len(blob), 8), 0x200, 2) + blob
        entry += bytes(align(len(entry), 8) - len(entry))
        struct.pack_into("<II", headers, directories + 8 * 4, certificate_at, len(entry))
    with open(path, "wb") as out:
        out.write(headers)
        out.write(tree)
        written = len(tree)
        for i, (kind, ident, size) in enumerate(leaves):
            out.write(bytes(data_offsets[i] - written))
            if kind == 6:
                out.write(strings)
            else:
                head = record(names[i - 1], sizes[i - 1])
                out.write(head)
                write_data(out, sizes[i - 1])
            written = data_offsets[i] + size
        out.write(bytes(raw_size - written))
        if signed:
            out.write(entry)


def measure(args):
    """Runs `args`; gives (exit code, seconds, peak RssAnon in KB, peak VmHWM in KB)."""
    start = time.monotonic()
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
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    tool = os.path.abspath(sys.argv[1])
    work = sys.argv[2]
    sizes = [int(s) for s in sys.argv[3:]] or [2, 64, 256, 1024]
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
            code, seconds, anon, maxrss = measure(args)
            print("| %.0f MB | %s | %d | %.2f | %.1f | %.1f |" %
                  (image_mb, name, code, seconds, anon / 1024, maxrss / 1024), flush=True)
        for path in (unsigned, signed, work_copy, os.path.join(work, "tagged.exe")):
            if os.path.exists(path):
                os.remove(path)
        shutil.rmtree(out_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
