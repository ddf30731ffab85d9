#!/usr/bin/env python3
"""Compares the resources of two PE images, resource by resource: the same (type, name, language)
keys, and for each the same code page and the same bytes. Prints each difference and exits 1 when
there is any.

    compare_resources.py IMAGE_A IMAGE_B

A reader of its own, independent of exestub-tool's, so that the tool is not checked by itself.
"""
import struct
import sys


def resources(path):
    data = open(path, 'rb').read()
    pe = struct.unpack_from('<I', data, 0x3C)[0]
    if data[pe:pe + 4] != b'PE\0\0':
        raise SystemExit(f'{path}: no PE image')
    sections_count, optional_size = struct.unpack_from('<H12xH', data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from('<H', data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    rsrc_rva = struct.unpack_from('<I', data, directories + 8 * 2)[0]
    sections = []
    for i in range(sections_count):
        at = optional + optional_size + 40 * i
        vsize, va, raw_size, raw = struct.unpack_from('<IIII', data, at + 8)
        sections.append((va, max(vsize, raw_size), raw))

    def offset(rva):
        for va, size, raw in sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise SystemExit(f'{path}: RVA {rva:#x} in no section')

    base = offset(rsrc_rva)

    def key(entry_name):
        if entry_name & 0x80000000:
            at = base + (entry_name & 0x7FFFFFFF)
            length = struct.unpack_from('<H', data, at)[0]
            return data[at + 2:at + 2 + 2 * length].decode('utf-16-le')
        return entry_name

    def entries(table):
        named, ids = struct.unpack_from('<HH', data, base + table + 12)
        for i in range(named + ids):
            yield struct.unpack_from('<II', data, base + table + 16 + 8 * i)

    found = {}
    for type_name, type_table in entries(0):
        for name, name_table in entries(type_table & 0x7FFFFFFF):
            for language, data_entry in entries(name_table & 0x7FFFFFFF):
                rva, size, code_page = struct.unpack_from('<III', data, base + data_entry)
                start = offset(rva)
                found[(key(type_name), key(name), key(language))] = (code_page,
                                                                     data[start:start + size])
    return found


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    a, b = resources(sys.argv[1]), resources(sys.argv[2])
    differences = 0
    for k in sorted(set(a) | set(b), key=str):
        if k not in a or k not in b:
            print(f'type {k[0]} name {k[1]} language {k[2]}: only in',
                  sys.argv[1] if k in a else sys.argv[2])
        elif a[k][0] != b[k][0]:
            print(f'type {k[0]} name {k[1]} language {k[2]}: code page {a[k][0]} and {b[k][0]}')
        elif a[k][1] != b[k][1]:
            print(f'type {k[0]} name {k[1]} language {k[2]}: bytes differ'
                  f' ({len(a[k][1])} and {len(b[k][1])} bytes)')
        else:
            continue
        differences += 1
    print(f'{len(a)} and {len(b)} resources, {differences} differences')
    return 1 if differences else 0


if __name__ == '__main__':
    sys.exit(main())
