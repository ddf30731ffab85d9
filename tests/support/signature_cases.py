"""Signed, tampered and untrusted images for comparing the two tools' `verify --signed`.

make_signature_cases(tool, base, sub) signs an edition that `tool build` makes in the new folder
BASE/SUB with leaf certificates of throw-away roots (openssl and osslsigncode), writes each
changed copy a publisher must catch beside it, and returns the steps that check them, in
compare_tools.py's form: (title, arguments, what to compare, the Linux tool's expected exit code).
Every path in the arguments is relative to BASE.
"""
import base64
import os
import struct
import subprocess

CA_CONFIG = """[ca]
default_ca = d
[d]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = p
x509_extensions = e
[p]
commonName = supplied
[e]
extendedKeyUsage = codeSigning
"""


def _run(folder, *command):
    subprocess.run(command, cwd=folder, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _root(folder, name, subject):
    _run(folder, "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650",
         "-subj", "/CN=" + subject, "-keyout", name + ".key", "-out", name + ".pem")


def _request(folder, name, subject):
    _run(folder, "openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + subject,
         "-keyout", name + ".key", "-out", name + ".csr")


def _leaf(folder, name, subject, issuer, extensions):
    _request(folder, name, subject)
    with open(os.path.join(folder, name + ".ext"), "w") as f:
        f.write(extensions)
    _run(folder, "openssl", "x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem",
         "-CAkey", issuer + ".key", "-days", "3650", "-set_serial", "7", "-extfile",
         name + ".ext", "-out", name + ".pem")


def _dated_leaf(folder, name, subject, issuer, start, end):
    """A code-signing leaf valid from START to END (YYYYMMDDHHMMSSZ), issued by `openssl ca`."""
    ca = os.path.join(folder, "ca-" + name)
    os.makedirs(ca)
    with open(os.path.join(ca, "ca.cnf"), "w") as f:
        f.write(CA_CONFIG)
    open(os.path.join(ca, "index.txt"), "w").close()
    with open(os.path.join(ca, "serial"), "w") as f:
        f.write("01\n")
    _request(folder, name, subject)
    _run(ca, "openssl", "ca", "-batch", "-config", "ca.cnf", "-cert", "../" + issuer + ".pem",
         "-keyfile", "../" + issuer + ".key", "-in", "../" + name + ".csr", "-out",
         "../" + name + ".pem", "-startdate", start, "-enddate", end, "-notext")


def _sign(folder, certs, key, out, digest="sha256"):
    _run(folder, "osslsigncode", "sign", "-h", digest, "-certs", certs, "-key", key, "-time",
         "1700000000", "-in", "unsigned.exe", "-out", out)


def _store_checksum(image):
    """Stores the PE CheckSum of `image`, so that verify finds no fault but the signature's."""
    field = struct.unpack_from("<I", image, 0x3C)[0] + 88
    padded = bytes(image) + b"\0" * (len(image) % 2)
    total = 0
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
    total -= struct.unpack_from("<H", image, field)[0] + struct.unpack_from("<H", image, field + 2)[0]
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    struct.pack_into("<I", image, field, total + len(image))


def _changed(folder, source, out, change):
    with open(os.path.join(folder, source), "rb") as f:
        image = bytearray(f.read())
    change(image)
    _store_checksum(image)
    with open(os.path.join(folder, out), "wb") as f:
        f.write(image)


def _layout(image):
    """The PE header's offset, the certificate table (C, Size), the blob's end, and the sections'
    raw data as (offset, size), in file order."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    table, size = struct.unpack_from("<II", image, pe + 24 + 128)
    header = image[table + 9]
    if header < 0x80:
        blob_end = table + 10 + header
    else:
        count = header & 0x7F
        blob_end = table + 10 + count + int.from_bytes(image[table + 10:table + 10 + count], "big")
    table_at = pe + 24 + struct.unpack_from("<H", image, pe + 20)[0]
    sections = []
    for i in range(struct.unpack_from("<H", image, pe + 6)[0]):
        raw_size, raw_pointer = struct.unpack_from("<II", image, table_at + 40 * i + 16)
        if raw_size:
            sections.append((raw_pointer, raw_size))
    return pe, table, size, blob_end, sorted(sections)


def make_signature_cases(tool, base, sub):
    folder = os.path.join(base, sub)
    os.makedirs(os.path.join(folder, "sig-payload"))
    for name, data in (("BrelixUpdater.exe", b"MZ signed updater"), ("page.html", b"<p>hi</p>")):
        with open(os.path.join(folder, "sig-payload", name), "wb") as f:
            f.write(data)
    _run(folder, tool, "build", "--payload", "sig-payload", "-o", "unsigned.exe")
    _root(folder, "root", "exestub test root")
    _root(folder, "other-root", "another root")
    _leaf(folder, "leaf", "exestub test leaf", "root", "extendedKeyUsage=codeSigning\n")
    _leaf(folder, "mail-leaf", "exestub mail leaf", "root", "extendedKeyUsage=emailProtection\n")
    _leaf(folder, "any-leaf", "exestub leaf, no usages", "root", "basicConstraints=CA:FALSE\n")
    _leaf(folder, "intermediate", "exestub intermediate", "root",
          "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign\n")
    _leaf(folder, "deep-leaf", "exestub deep leaf", "intermediate",
          "extendedKeyUsage=codeSigning\n")
    # A root of the same name as the real one, and a leaf it issued that names no key identifiers:
    # a chain builder takes the real root as its issuer, whose key did not sign it.
    _root(folder, "fake-root", "exestub test root")
    _leaf(folder, "forged-leaf", "exestub forged leaf", "fake-root",
          "extendedKeyUsage=codeSigning\nauthorityKeyIdentifier=none\nsubjectKeyIdentifier=none\n")
    _dated_leaf(folder, "expired-leaf", "exestub expired leaf", "root", "20200101000000Z",
                "20210101000000Z")
    _dated_leaf(folder, "future-leaf", "exestub future leaf", "root", "20900101000000Z",
                "20910101000000Z")
    # A block that is no certificate, and a certificate with a byte behind its DER.
    with open(os.path.join(folder, "not-a-certificate.pem"), "w") as out:
        out.write("-----BEGIN CERTIFICATE-----\n" + base64.b64encode(b"0\x03abc").decode() +
                  "\n-----END CERTIFICATE-----\n")
    with open(os.path.join(folder, "root.pem")) as f:
        root_der = base64.b64decode("".join(f.read().splitlines()[1:-1]))
    with open(os.path.join(folder, "root-and-a-byte.pem"), "w") as out:
        out.write("-----BEGIN CERTIFICATE-----\n" + base64.b64encode(root_der + b"\0").decode() +
                  "\n-----END CERTIFICATE-----\n")
    with open(os.path.join(folder, "deep-chain.pem"), "w") as out:
        for name in ("deep-leaf", "intermediate"):
            with open(os.path.join(folder, name + ".pem")) as f:
                out.write(f.read())
    with open(os.path.join(folder, "roots.pem"), "w") as out:
        for name in ("other-root", "root"):
            with open(os.path.join(folder, name + ".pem")) as f:
                out.write("Subject: " + name + "\n" + f.read())
    for leaf in ("leaf", "mail-leaf", "any-leaf", "forged-leaf", "expired-leaf", "future-leaf"):
        _sign(folder, leaf + ".pem", leaf + ".key", "signed-" + leaf + ".exe")
    _sign(folder, "deep-chain.pem", "deep-leaf.key", "signed-deep.exe")
    _sign(folder, "deep-leaf.pem", "deep-leaf.key", "signed-deep-alone.exe")
    for digest in ("md5", "sha1", "sha384", "sha512"):
        _sign(folder, "leaf.pem", "leaf.key", "signed-" + digest + ".exe", digest)
    _run(folder, tool, "tag", "signed-leaf.exe", "campaign-7", "-o", "tagged.exe")

    with open(os.path.join(folder, "signed-leaf.exe"), "rb") as f:
        signed = f.read()
    pe, table, _, blob_end, sections = _layout(signed)
    raw_pointer, raw_size = sections[0]
    # build leaves the resource section on a page of its own: zero bytes between two sections.
    gaps = [end for (at, size), (next_at, _) in zip(sections, sections[1:])
            for end in [at + size] if end < next_at]
    last_byte = sections[-1][0] + sections[-1][1] - 1
    # A letter of the SpcPeImageData's "<<<Obsolete>>>": signed content outside the image digest.
    obsolete = signed.index("Obsolete".encode("utf-16-be"), table)

    def flip(offset):
        def change(image):
            image[offset] ^= 0x01
        return change

    def cut(image):
        del image[blob_end - 100:]
        struct.pack_into("<I", image, pe + 24 + 132, len(image) - table)

    changes = [
        ("dos-header", flip(0x20)),
        ("section-table", flip(pe + 24 + 224 + 8)),
        ("section-data", flip(raw_pointer + raw_size // 2)),
        ("gap", flip(gaps[0])),
        ("last-section-byte", flip(last_byte)),
        ("signature-byte", flip(blob_end - 1)),
        ("content-byte", flip(obsolete + 1)),
        ("cut-signature", cut),
        ("cut-file", lambda image: image.__delitem__(slice(blob_end - 100, None))),
        ("data-behind", lambda image: image.extend(bytes(16))),
        ("entry-revision", flip(table + 5)),
    ]
    for name, change in changes:
        _changed(folder, "signed-leaf.exe", "changed-" + name + ".exe", change)

    def verify(title, image, ca=None, expected=1, compare="all", more=()):
        args = ["verify", "--signed", sub + "/" + image] + (["--ca", sub + "/" + ca] if ca else [])
        args += list(more)
        return ("verify --signed: " + title, args, compare, expected)

    return [
        verify("as signed", "signed-leaf.exe", expected=0),
        verify("as signed, chain to the root", "signed-leaf.exe", "root.pem", 0),
        verify("the root among others", "signed-leaf.exe", "roots.pem", 0),
        verify("tagged", "tagged.exe", "root.pem", 0),
        verify("SHA-384", "signed-sha384.exe", "root.pem", 0),
        verify("SHA-512", "signed-sha512.exe", expected=0),
        verify("SHA-1", "signed-sha1.exe", "root.pem"),
        verify("SHA-1, allowed", "signed-sha1.exe", "root.pem", 0, more=["--allow-sha1"]),
        verify("MD5", "signed-md5.exe", more=["--allow-sha1"]),
        verify("through an intermediate", "signed-deep.exe", "root.pem", 0),
        verify("a leaf without usages", "signed-any-leaf.exe", "root.pem", 0),
        verify("the intermediate not carried", "signed-deep-alone.exe", "root.pem"),
        verify("the intermediate as the root", "signed-deep.exe", "intermediate.pem"),
        verify("a byte of the DOS header", "changed-dos-header.exe"),
        verify("the section table", "changed-section-table.exe"),
        verify("a byte of section data", "changed-section-data.exe", "root.pem"),
        verify("a zero byte between two sections", "changed-gap.exe"),
        verify("the last byte of the last section", "changed-last-section-byte.exe"),
        verify("the signature's last byte", "changed-signature-byte.exe"),
        verify("a byte of the signed content", "changed-content-byte.exe"),
        verify("the signature cut short", "changed-cut-signature.exe"),
        verify("the file cut inside the signature", "changed-cut-file.exe"),
        verify("data behind the table", "changed-data-behind.exe"),
        verify("another entry revision", "changed-entry-revision.exe"),
        verify("another root", "signed-leaf.exe", "other-root.pem"),
        verify("an e-mail leaf", "signed-mail-leaf.exe", "root.pem"),
        verify("an e-mail leaf, trust not asked", "signed-mail-leaf.exe", expected=0),
        verify("a leaf the root's name did not sign", "signed-forged-leaf.exe", "root.pem"),
        verify("an expired leaf", "signed-expired-leaf.exe", "root.pem"),
        verify("a leaf not yet valid", "signed-future-leaf.exe", "root.pem"),
        verify("an unsigned image", "unsigned.exe"),
        verify("a CA file without certificates", "signed-leaf.exe", "leaf.key"),
        verify("a CA file whose block is no certificate", "signed-leaf.exe",
               "not-a-certificate.pem"),
        verify("a CA file with a byte behind the root", "signed-leaf.exe", "root-and-a-byte.pem"),
        verify("a missing CA file", "signed-leaf.exe", "missing.pem", compare="code"),
    ]
