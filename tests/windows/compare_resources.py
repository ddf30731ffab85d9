#!/usr/bin/env python3
"""Compares the resources of two PE images, resource by resource: the same (type, name, language)
keys, and for each the same code page and the same bytes. Prints each difference and exits 1 when
there is any.

    compare_resources.py IMAGE_A IMAGE_B

The resources are read by tests/support/pe_resources.py, independent of exestub-tool's reader, so
that the tool is not checked by itself.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from pe_resources import read_resources  # noqa: E402


def resources(path):
    """(type, name, language) -> (code page, bytes), for every resource of the image."""
    try:
        return {(r.type, r.name, r.language): (r.code_page, r.data) for r in read_resources(path)}
    except (OSError, ValueError, struct.error) as e:
        raise SystemExit(f'{path}: {e}')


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
