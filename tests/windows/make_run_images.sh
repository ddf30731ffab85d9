#!/usr/bin/env bash
# Makes the signed copies of the bootstrap that the run tests start, with a throw-away key:
#   signed.exe  signed, no tag          tagged.exe  tag "ref-2024_fr.1"     empty.exe  tag ""
#   blank.exe   tag "has blank" (refused by the reader)
#   long.exe    a tag of 65534 bytes, the longest the reader accepts: the launch parameters then
#               exceed their limit
# Usage: make_run_images.sh IMAGE OUT_DIR EXESTUB_TOOL
set -euo pipefail
image=$1 out=$2 tool=$3
sign_and_tag="$(cd "$(dirname "$0")/../support" && pwd)/sign_and_tag.sh"
mkdir -p "$out"
sign() { "$sign_and_tag" --keys "$out/keys" --tool "$tool" --sign "$image" "$@"; }
sign --out "$out/signed.exe"
sign --out "$out/tagged.exe" --tag "ref-2024_fr.1" --checksum
sign --out "$out/empty.exe" --tag "" --checksum
sign --out "$out/blank.exe" --raw-tag 68617320626c616e6b
sign --out "$out/long.exe" --tag "$(printf '%*s' 65534 '' | tr ' ' x)" --checksum
