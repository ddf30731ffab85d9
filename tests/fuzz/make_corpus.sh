#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets from a built bootstrap image:
#   make_corpus.sh OUTDIR EXESTUB_TOOL MAKE_FUZZ_SEEDS IMAGE
# Signs a copy of IMAGE with a throwaway certificate (osslsigncode), tags a copy of that with
# `exestub-tool tag`, and gives all three images to make_fuzz_seeds, which writes OUTDIR/<target>/.
set -euo pipefail
out=$1 tool=$2 seeds=$3 image=$4
work="$out/images"
rm -rf "$out"
mkdir -p "$work"
cp "$image" "$work/plain.exe"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=exestub-fuzz-seed \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
# The tag writer refuses a signature blob whose length L has L mod 8 = 5; a longer description in
# the signature shifts L, so a few descriptions are tried until one can be tagged.
for description in exestub exestub-1 exestub-12 exestub-123 exestub-1234 exestub-12345; do
  rm -f "$work/signed.exe"
  osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n "$description" \
    -in "$work/plain.exe" -out "$work/signed.exe" >/dev/null
  "$tool" tag "$work/signed.exe" seed-tag -o "$work/tagged.exe" >/dev/null 2>&1 && break
done
[ -f "$work/tagged.exe" ] || { echo "make_corpus.sh: no signed copy could be tagged" >&2; exit 1; }
"$seeds" "$out" "$work/plain.exe" "$work/signed.exe" "$work/tagged.exe"
rm -f "$work/key.pem"
# The certificate text readers' seeds: the certificate as PEM, and its issuer name's DER (the
# second SEQUENCE inside the TBSCertificate).
mkdir -p "$out/certificate_text_fuzz"
cp "$work/cert.pem" "$out/certificate_text_fuzz/cert.pem"
openssl x509 -in "$work/cert.pem" -outform DER -out "$work/cert.der"
read -r at header length < <(openssl asn1parse -inform DER -in "$work/cert.der" |
  sed -n 's/^ *\([0-9]*\):d=2 *hl=\([0-9]*\) *l= *\([0-9]*\) cons: SEQUENCE.*/\1 \2 \3/p' | sed -n 2p)
dd if="$work/cert.der" of="$out/certificate_text_fuzz/name.der" bs=1 skip="$at" \
  count=$((header + length)) status=none
# The zstd decoder's seeds: frames of the image's first bytes at a few levels, as the zstd CLI
# makes them from a file (content size and checksum stated).
mkdir -p "$out/zstd_frame_fuzz"
head -c 20000 "$image" >"$work/head.bin"
for level in 1 3 19; do
  zstd -q -"$level" -c "$work/head.bin" >"$out/zstd_frame_fuzz/image-$level.zst"
done
zstd -q --ultra -22 --long=27 -c "$work/head.bin" >"$out/zstd_frame_fuzz/image-22-long.zst"
# The container's seeds: the image's records back to back (what a frame decodes to, pack's records
# of its payload), and a container of them, its header then their frame.
mkdir -p "$out/payload_container_fuzz" "$work/payload"
"$tool" extract "$image" -o "$work/payload" >/dev/null
files=("$work/payload/BrelixUpdater.exe")
while read -r name; do
  [ "$name" = BrelixUpdater.exe ] || files+=("$work/payload/$name")
done < <(ls -1 "$work/payload" | LC_ALL=C sort)
"$tool" pack "${files[@]}" -o "$work/packed" >/dev/null
cat "$work"/packed/records-*/*.rec >"$out/payload_container_fuzz/records.bin"
python3 - "$out/payload_container_fuzz/records.bin" "$out/payload_container_fuzz/container.bin" <<'PY'
import os, struct, subprocess, sys
records = open(sys.argv[1], "rb").read()
frame = subprocess.run(["zstd", "-q", "-3", "-c"], input=records, stdout=subprocess.PIPE,
                       check=True).stdout
open(sys.argv[2], "wb").write(struct.pack("<4sHHQ", b"bZST", 1, 0, len(records)) + frame)
PY
