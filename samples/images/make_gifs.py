#!/usr/bin/env python3
"""Draws the sample payload's ten GIF images into a folder, byte for byte the same on every run.

Each image is a GIF89a with a global colour table and one frame. The pixels are written with
fixed 9-bit LZW codes and a clear code every 250 pixels, so the table never grows: a valid GIF that
every decoder reads, whose size follows from its pixel count. That spreads the sizes from a few
dozen bytes to about 500 KB.
"""
import struct
import sys
from pathlib import Path

# name, width, height, picture
IMAGES = (
    ("fond.gif", 760, 582, "bands"),
    ("banniere.gif", 720, 560, "rings"),
    ("ecran.gif", 640, 470, "checks"),
    ("apercu.gif", 560, 440, "bands"),
    ("progres.gif", 480, 296, "rings"),
    ("logo.gif", 320, 276, "rings"),
    ("bouton.gif", 240, 222, "checks"),
    ("coche.gif", 128, 166, "bands"),
    ("puce.gif", 48, 48, "rings"),
    ("pixel.gif", 1, 1, "flat"),
)

CLEAR_EVERY = 250


def palette():
    """256 colours: a blue-to-white ramp, then greys."""
    colours = []
    for i in range(192):
        t = i / 191
        colours.append((int(20 + 235 * t), int(60 + 195 * t), int(200 + 55 * t)))
    for i in range(64):
        g = 255 - i * 4
        colours.append((g, g, g))
    return colours


def pixel(kind, x, y, w, h):
    if kind == "bands":
        return (x + 2 * y) * 191 // (w + 2 * h) % 192
    if kind == "rings":
        dx, dy = x - w // 2, y - h // 2
        return (dx * dx + dy * dy) // 97 % 192
    if kind == "checks":
        return 192 + ((x // 16 + y // 16) % 2) * 40 + (x * 7 + y * 3) % 16
    return 0


def pack_codes(codes, width):
    out = bytearray()
    acc = bits = 0
    for code in codes:
        acc |= code << bits
        bits += width
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out.append(0)
    return bytes(out)


def gif(width, height, kind):
    if kind == "flat":
        # The smallest image: two colours, a transparent pixel, 3-bit codes.
        colours = [(255, 255, 255), (0, 0, 0)]
        min_code_size = 2
        clear, end = 4, 5
        codes = pack_codes([clear, 0, end], 3)
        extension = b"\x21\xf9\x04\x01\x00\x00\x00\x00"  # transparent index 0
        table_bits = 0
    else:
        colours = palette()
        min_code_size = 8
        clear, end = 256, 257
        stream = []
        count = 0
        for y in range(height):
            for x in range(width):
                if count % CLEAR_EVERY == 0:
                    stream.append(clear)
                stream.append(pixel(kind, x, y, width, height))
                count += 1
        stream.append(end)
        codes = pack_codes(stream, 9)
        extension = b""
        table_bits = 7
    header = b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80 | 0x70 | table_bits, 0, 0)
    table = b"".join(bytes(c) for c in colours)
    descriptor = b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
    return (header + table + extension + descriptor + bytes([min_code_size]) + sub_blocks(codes) +
            b"\x3b")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_gifs.py OUTPUT_FOLDER")
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    for name, width, height, kind in IMAGES:
        data = gif(width, height, kind)
        target = folder / name
        if not target.exists() or target.read_bytes() != data:
            target.write_bytes(data)


if __name__ == "__main__":
    main()
