#!/usr/bin/env python3
"""Draws the application icon and writes it as a six-image .ico file.

The images are 48, 32 and 16 pixels square, first each in 256 colours (8 bits per pixel, a fixed
palette), then each in 32 bits per pixel with alpha. The picture is a blue disc with a white
downward arrow over a bar: "download and install". Output is byte-for-byte reproducible.
"""
import struct
import sys

SIZES = (48, 32, 16)
SUPERSAMPLE = 4


def coverage_and_colour(x, y):
    """Colour (r, g, b) and alpha 0..1 of the picture at (x, y), in a unit square."""
    dx, dy = x - 0.5, y - 0.5
    if dx * dx + dy * dy > 0.47 * 0.47:
        return (0, 0, 0), 0.0
    # Arrow shaft, arrow head, and the bar beneath it.
    shaft = abs(dx) < 0.08 and 0.16 < y < 0.55
    head = 0.45 <= y < 0.70 and abs(dx) < (0.70 - y) * 0.95
    bar = 0.74 < y < 0.82 and abs(dx) < 0.24
    if shaft or head or bar:
        return (255, 255, 255), 1.0
    shade = int(60 + 120 * y)
    return (20, shade // 2 + 40, 200 - shade // 3), 1.0


def render(size):
    """RGBA rows, top row first."""
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(n):
                for sx in range(n):
                    (cr, cg, cb), ca = coverage_and_colour((px + (sx + 0.5) / n) / size,
                                                           (py + (sy + 0.5) / n) / size)
                    r += cr * ca
                    g += cg * ca
                    b += cb * ca
                    a += ca
            if a > 0:
                row.append((round(r / a), round(g / a), round(b / a), round(255 * a / (n * n))))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def palette():
    """256 entries: a 6x6x6 colour cube, then a ramp of 40 greys."""
    levels = (0, 51, 102, 153, 204, 255)
    entries = [(r, g, b) for r in levels for g in levels for b in levels]
    entries += [(round(i * 255 / 39),) * 3 for i in range(40)]
    return entries


def nearest(pal, colour):
    return min(range(len(pal)),
               key=lambda i: sum((pal[i][k] - colour[k]) ** 2 for k in range(3)))


def and_mask(rows, size):
    stride = ((size + 31) // 32) * 4
    out = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        out += bits
    return bytes(out)


def bitmap_header(size, bpp, colours):
    xor_stride = ((size * bpp + 31) // 32) * 4
    and_stride = ((size + 31) // 32) * 4
    image = (xor_stride + and_stride) * size
    return struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, bpp, 0, image, 0, 0, colours, 0)


def image_8bpp(size):
    rows = render(size)
    pal = palette()
    cache = {}
    data = bytearray(bitmap_header(size, 8, 256))
    for r, g, b in pal:
        data += bytes((b, g, r, 0))
    stride = ((size * 8 + 31) // 32) * 4
    for row in reversed(rows):
        line = bytearray(stride)
        for x, (r, g, b, a) in enumerate(row):
            key = (r, g, b) if a >= 128 else (0, 0, 0)
            if key not in cache:
                cache[key] = nearest(pal, key)
            line[x] = cache[key]
        data += line
    return bytes(data + and_mask(rows, size))


def image_32bpp(size):
    rows = render(size)
    data = bytearray(bitmap_header(size, 32, 0))
    for row in reversed(rows):
        for r, g, b, a in row:
            data += bytes((b, g, r, a))
    return bytes(data + and_mask(rows, size))


def main():
    images = [(s, 8, image_8bpp(s)) for s in SIZES] + [(s, 32, image_32bpp(s)) for s in SIZES]
    out = bytearray(struct.pack('<HHH', 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, bpp, data in images:
        out += struct.pack('<BBBBHHII', size, size, 0, 0, 1, bpp, len(data), offset)
        offset += len(data)
    for _, _, data in images:
        out += data
    with open(sys.argv[1], 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
