#!/usr/bin/env bash
# Signs an edition of the bootstrap and makes its tagged copies, one for each download.
#
#   sign-edition.sh --cert CERT --key KEY [--pass-file FILE] [--timestamp URL] [--time UNIX]
#                   [--tag TEXT]... [--tag-as NAME TEXT]... [--tool PATH] IMAGE OUTDIR
#
# Writes into OUTDIR, for IMAGE named STEM.exe:
#   STEM.exe          IMAGE with an Authenticode signature (SHA-256), no extra tag
#   STEM-TEXT.exe     for each --tag TEXT: the signed image with TEXT as its extra tag
#   NAME              for each --tag-as NAME TEXT: the same, under a name of your choice
# The bootstrap started from a tagged copy passes -extra "TEXT" to the updater. Tagging changes
# only the certificate table and the PE CheckSum, which the signature does not cover, so every
# copy keeps the signature of STEM.exe; the CheckSum is recomputed for each copy.
#
#   --cert CERT       the code-signing certificate (PEM or DER), with its chain if any
#   --key KEY         its private key; it must not be a file tracked by git
#   --pass-file FILE  the key's pass phrase, read from FILE
#   --timestamp URL   an RFC 3161 time-stamping service to counter-sign with (needs the network)
#   --time UNIX       the signing time; default $SOURCE_DATE_EPOCH, else now. With a fixed time
#                     and no --timestamp, the same inputs give the same bytes.
#   --tag TEXT        a tagged copy named STEM-TEXT.exe; TEXT must then be a plain name of
#                     letters, digits and . _ + - (not starting with . or -)
#   --tag-as NAME TEXT  a tagged copy named NAME, for any TEXT the tag writer accepts (no blank,
#                     no double quote, at most 65534 bytes; empty is allowed)
#   --tool PATH       exestub-tool; default $EXESTUB_TOOL, else dist/tools/exestub-tool
#
# Settings from the environment, used when the matching option is not given:
#   EXESTUB_SIGN_CERT, EXESTUB_SIGN_KEY, EXESTUB_SIGN_PASS_FILE, EXESTUB_SIGN_TIMESTAMP_URL, and
#   EXESTUB_SIGN_TAGS: blank-separated texts, each taken as --tag TEXT.
# Every product is checked and then moved into place together: on any failure OUTDIR gets none.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0" >&2; exit 2; }
fail() { echo "sign-edition.sh: $*" >&2; exit 1; }

cert=${EXESTUB_SIGN_CERT:-} key=${EXESTUB_SIGN_KEY:-} pass_file=${EXESTUB_SIGN_PASS_FILE:-}
timestamp=${EXESTUB_SIGN_TIMESTAMP_URL:-} sign_time=${SOURCE_DATE_EPOCH:-}
tool=${EXESTUB_TOOL:-$root/dist/tools/exestub-tool}
names=() texts=() positional=() option_tags=0
while [ $# -gt 0 ]; do
  case "$1" in
    --cert) cert=${2:?}; shift 2 ;;
    --key) key=${2:?}; shift 2 ;;
    --pass-file) pass_file=${2:?}; shift 2 ;;
    --timestamp) timestamp=${2:?}; shift 2 ;;
    --time) sign_time=${2:?}; shift 2 ;;
    --tag) [ $# -ge 2 ] || usage; names+=(""); texts+=("$2"); option_tags=1; shift 2 ;;
    --tag-as) [ $# -ge 3 ] || usage; names+=("$2"); texts+=("$3"); option_tags=1; shift 3 ;;
    --tool) tool=${2:?}; shift 2 ;;
    --help | -h) usage ;;
    -*) usage ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} -eq 2 ] || usage
image=${positional[0]} outdir=${positional[1]}
if [ $option_tags -eq 0 ] && [ -n "${EXESTUB_SIGN_TAGS:-}" ]; then
  read -r -a env_tags <<<"$EXESTUB_SIGN_TAGS"
  for text in "${env_tags[@]}"; do names+=(""); texts+=("$text"); done
fi

[ -n "$cert" ] && [ -n "$key" ] || fail "give both --cert and --key (or EXESTUB_SIGN_CERT and EXESTUB_SIGN_KEY)"
[ -f "$image" ] || fail "no image '$image'"
[ -r "$cert" ] || fail "cannot read the certificate '$cert'"
[ -r "$key" ] || fail "cannot read the key '$key'"
[ -z "$pass_file" ] || [ -r "$pass_file" ] || fail "cannot read the pass phrase file '$pass_file'"
[ -x "$tool" ] || [ ${#texts[@]} -eq 0 ] || fail "no exestub-tool at '$tool' (give --tool)"
[ -z "$sign_time" ] || [[ "$sign_time" =~ ^[0-9]+$ ]] || fail "--time wants seconds since 1970, not '$sign_time'"
# A private key belongs in a key store or a protected file, never in a repository.
key_dir=$(cd "$(dirname "$key")" && pwd)
if git -C "$key_dir" ls-files --error-unmatch -- "$(basename "$key")" >/dev/null 2>&1; then
  fail "the key '$key' is tracked by git: keep signing keys out of the repository"
fi

stem=$(basename "$image" .exe)
outputs=("$stem.exe")
for i in "${!texts[@]}"; do
  name=${names[$i]} text=${texts[$i]}
  if [ -z "$name" ]; then
    [[ "$text" =~ ^[A-Za-z0-9_+][A-Za-z0-9._+-]*$ ]] ||
      fail "the tag '$text' cannot name a file: use --tag-as NAME '$text'"
    name="$stem-$text.exe"
  fi
  case "$name" in */* | . | ..) fail "'$name' is not a plain file name" ;; esac
  for taken in "${outputs[@]}"; do
    [ "$taken" != "$name" ] || fail "two products would be named '$name'"
  done
  names[$i]=$name
  outputs+=("$name")
done

mkdir -p "$outdir"
work=$(mktemp -d "$outdir/.sign-edition.XXXXXX")
trap 'rm -rf "$work"' EXIT

sign=(osslsigncode sign -h sha256 -certs "$cert" -key "$key")
[ -z "$pass_file" ] || sign+=(-readpass "$pass_file")
[ -z "$timestamp" ] || sign+=(-ts "$timestamp")
[ -z "$sign_time" ] || sign+=(-time "$sign_time")
"${sign[@]}" -in "$image" -out "$work/$stem.exe" >"$work/sign.log" 2>&1 ||
  { cat "$work/sign.log" >&2; fail "signing '$image' failed"; }
"$tool" verify --signed "$work/$stem.exe" >&2 || fail "the signed image does not pass exestub-tool verify"

for i in "${!texts[@]}"; do
  "$tool" tag --checksum "$work/$stem.exe" -o "$work/${names[$i]}" -- "${texts[$i]}" >/dev/null ||
    fail "tagging '${names[$i]}' with '${texts[$i]}' failed"
  shown=$("$tool" tag --show "$work/${names[$i]}"; echo .)
  [ "${shown%.}" = "${texts[$i]}"$'\n' ] || fail "'${names[$i]}' does not read back its tag"
done

for name in "${outputs[@]}"; do
  chmod 0755 "$work/$name"
  mv -f "$work/$name" "$outdir/$name"
  echo "$outdir/$name"
done
