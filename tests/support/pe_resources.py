"""PE resources and payload records for the tests and the benchmark: the resource directory of an
image read (PE/COFF's three levels: type, name, language), and payload records read and written
(the layout of stubs/exestub/payload/payload_record.h). Written from the formats, independent of
exestub-tool, so that the tool is never checked by itself.
"""
import collections
import struct

RT_ICON = 3
RT_RCDATA = 10
RT_GROUP_ICON = 14
UPDATER = "BrelixUpdater.exe"
RECORD_MAGIC = b"bRES"
RECORD_HEADER = 24

# One resource data entry. Integer ids are ints, string names are str.
Resource = collections.namedtuple("Resource", "type name language code_page data")


def record_header(name, size, file_time=0):
    """A payload record's header and name: "bRES", version 1, flags 0, fileTime, dataSize,
    nameLength, then the name; the record's data follows."""
    encoded = name.encode("ascii")
    return struct.pack("<4sIHQIH", RECORD_MAGIC, 1, 0, file_time, size, len(encoded)) + encoded


def read_record(data):
    """(name, data) of a payload record, or None when `data` is not one."""
    if data[:4] != RECORD_MAGIC or len(data) < RECORD_HEADER:
        return None
    size, name_length = struct.unpack_from("<IH", data, 18)
    name = data[RECORD_HEADER:RECORD_HEADER + name_length].decode("ascii")
    return name, data[RECORD_HEADER + name_length:RECORD_HEADER + name_length + size]


def read_resources(path):
    """Every resource data entry of the image at `path`, as Resources, in the directory's order
    (string names first, then ids ascending, at each level). Raises ValueError for a file that is
    not a PE image or an RVA that lies in no section."""
    with open(path, "rb") as f:
        image = f.read()
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError(f"{path}: not a PE image")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    resource_rva, _ = struct.unpack_from("<II", image, directories + 2 * 8)
    table = optional + optional_size
    spans = []
    for i in range(sections):
        vsize, va, raw_size, raw = struct.unpack_from("<IIII", image, table + 40 * i + 8)
        spans.append((va, max(vsize, raw_size), raw))

    def offset(rva):
        for va, size, raw in spans:
            if va <= rva < va + size:
                return rva - va + raw
        raise ValueError(f"{path}: RVA {rva:#x} lies in no section")

    if resource_rva == 0:
        return []
    base = offset(resource_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", image, base + directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", image, base + directory + 16 + 8 * i)
            if name & 0x80000000:
                at = base + (name & 0x7FFFFFFF)
                (length,) = struct.unpack_from("<H", image, at)
                name = image[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            yield name, target & 0x7FFFFFFF

    found = []
    for type_, names in entries(0):
        for name, languages in entries(names):
            for language, leaf in entries(languages):
                rva, size, code_page = struct.unpack_from("<III", image, base + leaf)
                at = offset(rva)
                found.append(Resource(type_, name, language, code_page, image[at:at + size]))
    return found
