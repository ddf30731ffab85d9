#!/usr/bin/env python3
"""Makes the containers of the compressed test editions from a payload list, with the zstd CLI:
    make_containers.py TOOL LIST OUTDIR
`exestub-tool pack` wraps the files into records; their bytes back to back are compressed into one
frame (level 19, long matching: content size and checksum stated) behind the 16-byte container
header ("bZST", version 1, flags 0, the decoded size). OUTDIR gets, each beside a resource script
that places it as RT_RCDATA 1000 after the French strings (strings.rc, in OUTDIR's parent):
  zstd_good      the container as it should be
  zstd_flipped   one bit of the frame's middle flipped (the checksum or a block no longer holds)
  zstd_truncated the frame without its last 100 bytes
  zstd_oversized a header whose decoded size is one more than the frame's content size
  zstd_short     a sound frame of records whose last one lacks its last byte
  zstd_dot_name  a sound frame of records, one named "aide.htm." (Windows would drop the dot)
"""
import pathlib
import re
import struct
import subprocess
import sys


def main():
    tool, listing, out = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    out.mkdir(parents=True, exist_ok=True)
    subprocess.run([tool, "pack", "--list", listing, "-o", str(out / "pack")], check=True,
                   stdout=subprocess.DEVNULL)
    script = (out / "pack" / "payload.rc").read_text(encoding="utf-8")
    paths = re.findall(r'^\s*\d+\s+RCDATA\s+"(.*)"\s*$', script, re.MULTILINE)
    if not paths:
        sys.exit("make_containers.py: pack named no records")
    records = b"".join(pathlib.Path(p.replace("\\\\", "\\")).read_bytes() for p in paths)

    def compress(data):
        # From a file, not a pipe: only then does the CLI know, and state, the content size.
        (out / "records.bin").write_bytes(data)
        return subprocess.run(["zstd", "-q", "-19", "--long=27", "--check", "-c",
                               str(out / "records.bin")], check=True,
                              stdout=subprocess.PIPE).stdout

    def header(size):
        return b"bZST" + struct.pack("<HHQ", 1, 0, size)

    def container(data):
        return header(len(data)) + compress(data)

    frame = compress(records)
    # The record's name: its nameLength (9, 16 bits) then the name; the pages also link to it.
    named = b"\x09\x00aide.html"
    if named not in records:
        sys.exit("make_containers.py: the payload has no record aide.html to rename")

    middle = len(frame) // 2
    flipped = frame[:middle] + bytes([frame[middle] ^ 0x10]) + frame[middle + 1:]
    variants = {
        "zstd_good": header(len(records)) + frame,
        "zstd_flipped": header(len(records)) + flipped,
        "zstd_truncated": header(len(records)) + frame[:-100],
        "zstd_oversized": header(len(records) + 1) + frame,
        "zstd_short": container(records[:-1]),
        "zstd_dot_name": container(records.replace(named, b"\x09\x00aide.htm.", 1)),
    }
    for name, container in variants.items():
        (out / f"{name}.bin").write_bytes(container)
        (out / f"{name}.rc").write_text(
            "#pragma code_page(65001)\nLANGUAGE 0, 0\n#include \"strings.rc\"\n"
            f"1000 RCDATA \"{(out / (name + '.bin')).as_posix()}\"\n", encoding="utf-8")


if __name__ == "__main__":
    main()
