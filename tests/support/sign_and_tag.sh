#!/usr/bin/env bash
# Makes signed, and optionally tagged, copies of an image for tests, with a throw-away key.
#
#   sign_and_tag.sh --keys DIR [--sign IMAGE --out OUT [--tag TEXT | --raw-tag HEX] [--checksum]]
#
#   --keys DIR      DIR/key.pem and DIR/cert.pem: a self-signed code-signing pair, made when DIR has
#                   none (safe when several runs race: the pair appears whole or not at all).
#                   Verify with: osslsigncode verify -CAfile DIR/cert.pem -in OUT
#   --sign IMAGE    sign IMAGE with that pair (osslsigncode, SHA-256, no time stamp) into OUT
#   --out OUT       the signed copy; written whole or not at all
#   --tag TEXT      then write TEXT as its extra tag with exestub-tool tag (which refuses blanks and
#                   double quotes); TEXT may be empty
#   --raw-tag HEX   then write the bytes given as pairs of hex digits as the tag text, unchecked,
#                   for tags a reader must refuse ("6861732062" is "has b"): exestub-tool writes a
#                   placeholder of the same length and the bytes are patched over it
#   --checksum      have exestub-tool store the recomputed PE checksum (with --tag only: the patch
#                   of --raw-tag would leave it stale)
#   --tool PATH     exestub-tool; default $EXESTUB_TOOL
set -euo pipefail

usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0" >&2; exit 2; }

keys= image= out= text= raw= have_text=0 checksum= tool=${EXESTUB_TOOL:-}
while [ $# -gt 0 ]; do
  case "$1" in
    --keys) keys=${2:?}; shift 2 ;;
    --sign) image=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    --tag) [ $# -ge 2 ] || usage; text=$2; have_text=1; shift 2 ;;
    --raw-tag) [ $# -ge 2 ] || usage; raw=$2; have_text=2; shift 2 ;;
    --checksum) checksum=--checksum; shift ;;
    --tool) tool=${2:?}; shift 2 ;;
    *) usage ;;
  esac
done
[ -n "$keys" ] || usage
if [ -n "$image" ] || [ -n "$out" ] || [ $have_text -ne 0 ]; then
  [ -n "$image" ] && [ -n "$out" ] || usage
fi
[ -z "$checksum" ] || [ $have_text -eq 1 ] || usage

if [ ! -f "$keys/cert.pem" ]; then
  mkdir -p "$(dirname "$keys")"
  fresh=$(mktemp -d "$keys.XXXXXX")
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=exestub test signer" \
    -addext "extendedKeyUsage=codeSigning" \
    -keyout "$fresh/key.pem" -out "$fresh/cert.pem" 2>/dev/null
  # rename(2) replaces an absent or empty directory and fails on a full one: one pair wins.
  mv -T "$fresh" "$keys" 2>/dev/null || rm -rf "$fresh"
  [ -f "$keys/cert.pem" ] || { echo "sign_and_tag.sh: $keys holds other files, no key pair" >&2; exit 1; }
fi
[ -n "$image" ] || exit 0

mkdir -p "$(dirname "$out")"
work=$(mktemp "$out.XXXXXX")
trap 'rm -f "$work"' EXIT
rm -f "$work"
osslsigncode sign -h sha256 -certs "$keys/cert.pem" -key "$keys/key.pem" \
  -in "$image" -out "$work" >/dev/null

if [ $have_text -ne 0 ]; then
  [ -n "$tool" ] || { echo "sign_and_tag.sh: give --tool or set EXESTUB_TOOL" >&2; exit 2; }
  if [ $have_text -eq 1 ]; then
    "$tool" tag $checksum "$work" -o "$work" -- "$text" >/dev/null
  else
    case "$raw" in *[!0-9a-fA-F]*) usage ;; esac
    [ $((${#raw} % 2)) -eq 0 ] || usage
    length=$((${#raw} / 2))
    placeholder=$(printf '%*s' "$length" '' | tr ' ' x)
    report=$("$tool" tag $checksum "$work" -o "$work" -- "$placeholder")
    offset=$(sed -n 's/.*text at offset \([0-9]*\),.*/\1/p' <<<"$report")
    [ -n "$offset" ] || { echo "sign_and_tag.sh: cannot read the text offset" >&2; exit 1; }
    # The certificate table lies outside what the signature covers: patching it keeps it valid.
    printf "$(sed 's/../\\x&/g' <<<"$raw")" |
      dd of="$work" bs=1 seek="$offset" conv=notrunc status=none
  fi
fi
mv -f "$work" "$out"
trap - EXIT
