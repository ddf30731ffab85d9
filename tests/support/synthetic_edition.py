"""Synthetic editions for the tools' benchmark and tests: a PE32 image whose .rsrc holds payload
records and strings 7330 and 7331, its raw data at file offset 0x200 (so that finish moves it), and
optionally a certificate table with a DER blob (enough for tag). The payload bytes are streamed to
the file, never held whole, so editions of a GiB take no memory to make.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pe_resources import UPDATER, record_header  # noqa: E402

RECORDS = 23  # records in an edition, the updater first
FILE_TIME = 133444736000000000  # 2023-11-14 22:13:20 UTC
BLOCK = os.urandom(1 << 20)


def align(value, to):
    return (value + to - 1) // to * to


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


def write_edition(path, total, signed, records=RECORDS):
    """An edition of about `total` payload bytes in `records` records."""
    names = [UPDATER] + ["file%02d.bin" % i for i in range(1, records)]
    sizes = [total // records] * records
    strings = string_block()
    # The resource tree: root (types 6 and 10), a name table per type, a language table per name,
    # a data entry per resource, then the data.
    leaves = [(6, 459, len(strings))] + [
        (10, 1000 + i, len(record_header(names[i], 0, FILE_TIME)) + sizes[i]) for i in range(records)
    ]
    root = 16 + 8 * 2
    name_tables = {6: root, 10: root + 16 + 8}
    lang_base = name_tables[10] + 16 + 8 * records
    entry_base = lang_base + len(leaves) * (16 + 8)
    data_base = align(entry_base + 16 * len(leaves), 8)
    rva = 0x1000
    tree = bytearray(data_base)
    struct.pack_into("<IIHHHH", tree, 0, 0, 0, 0, 0, 0, 2)
    struct.pack_into("<II", tree, 16, 6, 0x80000000 | name_tables[6])
    struct.pack_into("<II", tree, 24, 10, 0x80000000 | name_tables[10])
    struct.pack_into("<IIHHHH", tree, name_tables[6], 0, 0, 0, 0, 0, 1)
    struct.pack_into("<IIHHHH", tree, name_tables[10], 0, 0, 0, 0, 0, records)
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
                head = record_header(names[i - 1], sizes[i - 1], FILE_TIME)
                out.write(head)
                write_data(out, sizes[i - 1])
            written = data_offsets[i] + size
        out.write(bytes(raw_size - written))
        if signed:
            out.write(entry)
