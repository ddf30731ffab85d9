#!/usr/bin/env bash
# Signs an edition of the bootstrap and makes its tagged copies, one for each download.
#
# usage: sign-edition.sh KEY [OPTIONS] IMAGE OUTDIR
#
# Writes into OUTDIR, for IMAGE named STEM.exe:
#   STEM.exe          IMAGE with an Authenticode signature (SHA-256), no extra tag
#   STEM-TEXT.exe     for each --tag TEXT: the signed image with TEXT as its extra tag
#   NAME              for each --tag-as NAME TEXT: the same, under a name of your choice
# The bootstrap started from a tagged copy passes -extra "TEXT" to the updater. Tagging changes
# only the certificate table, which the signature does not cover, so every copy keeps the signature
# of STEM.exe, and its CheckSum: every copy passes the same -h to the updater.
#
# KEY, one of:
#   --cert CERT --key KEY [--pass-file FILE]
#         a key file (PEM or DER) and its certificate (PEM or DER, with its chain if any); FILE
#         holds the key's pass phrase. The key must not be a file tracked by git.
#   --cert CERT --pkcs11-module MODULE --key URI [--pass-file FILE]
#         a key that never leaves its token or HSM: MODULE is the token's PKCS#11 library
#         (/usr/lib/softhsm/libsofthsm2.so, or your vendor's), URI names the key
#         ('pkcs11:token=LABEL;object=KEY-LABEL;type=private'), FILE holds the token's PIN
#   --signed
#         IMAGE is signed already (signtool, a cloud signing service): it is checked and kept as it
#         is as STEM.exe, and only the tagged copies are made
#
# Options:
#   --replace-signature  IMAGE carries a signature, and maybe a tag: drop both and sign anew.
#                     Without it (or --signed), an IMAGE with a certificate table is refused.
#   --ca FILE         also check that each product's signer leads to a root certificate in FILE
#   --pkcs11-engine PATH  the OpenSSL engine for PKCS#11, when osslsigncode does not find its own
#   --timestamp URL   counter-sign with an RFC 3161 time-stamping service (needs the network;
#                     the products then differ from one signing to the next)
#   --time UNIX       the signing time. Default: $SOURCE_DATE_EPOCH; else, when IMAGE lies in a
#                     git checkout (the product's own), the time of its last commit; else now, and
#                     the script says that two signings will then differ. One line on stderr says
#                     which time was taken; a time outside the validity of the certificate (the
#                     first one in CERT, the signer's) is refused. With a fixed time and no
#                     --timestamp, the same inputs give the same bytes.
#   --tag TEXT        a tagged copy named STEM-TEXT.exe; TEXT must then be a plain name of
#                     letters, digits and . _ + - (not starting with . or -)
#   --tag-as NAME TEXT  a tagged copy named NAME, for any TEXT the tag writer accepts (no blank,
#                     no double quote, no backslash at the end, at most 65534 bytes; empty is
#                     allowed)
#   --tool PATH       exestub-tool; default $EXESTUB_TOOL, else dist/tools/exestub-tool of this
#                     checkout, else the installed one beside this script, else exestub-tool on PATH
#   -h, --help        this text
#
# Settings from the environment, used when the matching option is not given:
#   EXESTUB_SIGN_CERT, EXESTUB_SIGN_KEY, EXESTUB_SIGN_PKCS11_MODULE, EXESTUB_SIGN_PASS_FILE,
#   EXESTUB_SIGN_TIMESTAMP_URL, and EXESTUB_SIGN_TAGS: blank-separated texts, each taken as --tag.
#
# Every product is checked (exestub-tool verify --signed, and the tag read back) and then moved
# into place together: on any failure OUTDIR gets none, and an OUTDIR this run made goes again.
# Exit codes: 0 the products are in OUTDIR; 1 refused or failed (one message on stderr); 2 a wrong
# command line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

help() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0; }
usage_error() {
  echo "sign-edition.sh: $*" >&2
  echo "usage: sign-edition.sh KEY [OPTIONS] IMAGE OUTDIR (see sign-edition.sh --help)" >&2
  exit 2
}
fail() { echo "sign-edition.sh: $*" >&2; exit 1; }
note() { echo "sign-edition.sh: note: $*" >&2; }

cert=${EXESTUB_SIGN_CERT:-} key=${EXESTUB_SIGN_KEY:-} pass_file=${EXESTUB_SIGN_PASS_FILE:-}
module=${EXESTUB_SIGN_PKCS11_MODULE:-} engine= timestamp=${EXESTUB_SIGN_TIMESTAMP_URL:-}
sign_time= presigned=0 replace=0 ca=
# The tool: in a checkout, the one build.sh puts into dist/; installed, the one in the package's bin/
# (this script is share/exestub/sign-edition.sh); else the one on PATH.
tool=${EXESTUB_TOOL:-}
if [ -z "$tool" ]; then
  for candidate in "$root/dist/tools/exestub-tool" "$root/../bin/exestub-tool" \
    "$(command -v exestub-tool || true)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then tool=$candidate; break; fi
  done
  tool=${tool:-$root/dist/tools/exestub-tool}
fi
names=() texts=() positional=() option_tags=0
needs() { [ "$1" -gt 1 ] || usage_error "$2 needs a value"; }
while [ $# -gt 0 ]; do
  case "$1" in
    --cert) needs $# "$1"; cert=$2; shift 2 ;;
    --key) needs $# "$1"; key=$2; shift 2 ;;
    --pass-file) needs $# "$1"; pass_file=$2; shift 2 ;;
    --pkcs11-module) needs $# "$1"; module=$2; shift 2 ;;
    --pkcs11-engine) needs $# "$1"; engine=$2; shift 2 ;;
    --signed) presigned=1; shift ;;
    --replace-signature) replace=1; shift ;;
    --ca) needs $# "$1"; ca=$2; shift 2 ;;
    --timestamp) needs $# "$1"; timestamp=$2; shift 2 ;;
    --time) needs $# "$1"; sign_time=$2; shift 2 ;;
    --tag) needs $# "$1"; names+=(""); texts+=("$2"); option_tags=1; shift 2 ;;
    --tag-as) [ $# -ge 3 ] || usage_error "--tag-as needs NAME and TEXT"
      names+=("$2"); texts+=("$3"); option_tags=1; shift 3 ;;
    --tool) needs $# "$1"; tool=$2; shift 2 ;;
    --help | -h) help ;;
    --) shift; positional+=("$@"); break ;;
    -*) usage_error "unknown option '$1'" ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} -eq 2 ] || usage_error "give IMAGE and OUTDIR"
image=${positional[0]} outdir=${positional[1]}
if [ $option_tags -eq 0 ] && [ -n "${EXESTUB_SIGN_TAGS:-}" ]; then
  read -r -a env_tags <<<"$EXESTUB_SIGN_TAGS"
  for text in "${env_tags[@]}"; do names+=(""); texts+=("$text"); done
fi

if [ $presigned -eq 1 ]; then
  [ $replace -eq 0 ] || usage_error "--signed keeps the signature; --replace-signature makes a new one"
  [ -z "$key$module" ] || usage_error "--signed signs nothing: give no --key or --pkcs11-module"
else
  [ -n "$cert" ] && [ -n "$key" ] ||
    usage_error "give --cert and --key (a key file, or a pkcs11: URI with --pkcs11-module), or --signed"
  if [ -n "$module" ]; then
    [[ "$key" == pkcs11:* ]] || usage_error "with --pkcs11-module, --key is a pkcs11: URI, not '$key'"
  else
    [[ "$key" != pkcs11:* ]] || usage_error "a pkcs11: key needs --pkcs11-module MODULE"
  fi
fi
[ -z "$sign_time" ] || [[ "$sign_time" =~ ^[0-9]+$ ]] || usage_error "--time wants seconds since 1970, not '$sign_time'"

[ -f "$image" ] || fail "no image '$image'"
[ -x "$tool" ] || fail "no exestub-tool at '$tool' (give --tool)"
[ -z "$ca" ] || [ -r "$ca" ] || fail "cannot read the CA file '$ca'"
if [ $presigned -eq 0 ]; then
  command -v osslsigncode >/dev/null || fail "osslsigncode is not installed (scripts/deps.sh)"
  [ -r "$cert" ] || fail "cannot read the certificate '$cert'"
  [ -z "$pass_file" ] || [ -r "$pass_file" ] || fail "cannot read the pass phrase file '$pass_file'"
  if [ -n "$module" ]; then
    [ -r "$module" ] || fail "cannot read the PKCS#11 module '$module'"
  else
    [ -r "$key" ] || fail "cannot read the key '$key'"
    # A private key belongs in a key store or a protected file, never in a repository.
    key_dir=$(cd "$(dirname "$key")" && pwd)
    if git -C "$key_dir" ls-files --error-unmatch -- "$(basename "$key")" >/dev/null 2>&1; then
      fail "the key '$key' is tracked by git: keep signing keys out of the repository"
    fi
  fi
fi

# What IMAGE carries already: a signature (a certificate table) and perhaps a tag.
image_report=$("$tool" inspect "$image" 2>&1) || fail "$image_report"
has_table=1
grep -q '^certificate table: none$' <<<"$image_report" && has_table=0
old_tag=
if [ $has_table -eq 1 ] && shown=$("$tool" tag --show "$image" 2>/dev/null); then old_tag=$shown; fi
if [ $presigned -eq 1 ]; then
  [ $has_table -eq 1 ] || fail "'$image' is not signed: --signed wants an image signed elsewhere"
  [ -z "$old_tag" ] || fail "'$image' carries the tag '$old_tag': give the signed image without a tag"
elif [ $has_table -eq 1 ] && [ $replace -eq 0 ]; then
  what="a signature" them=it
  [ -z "$old_tag" ] || what="a signature and the tag '$old_tag'" them=both
  fail "'$image' carries $what already: give --signed to make tagged copies of it as it is, or --replace-signature to drop $them and sign it anew"
fi

# The signing time, and one line saying where it came from.
utc() { date -u -d "@$1" '+%Y-%m-%d %H:%M:%S UTC'; }
cert_date() {  # cert_date startdate|enddate: the first certificate of CERT's date, in seconds
  local form line
  for form in PEM DER; do
    line=$(openssl x509 -inform "$form" -noout "-$1" -in "$cert" 2>/dev/null) || continue
    date -u -d "${line#*=}" +%s
    return
  done
  return 1
}
if [ $presigned -eq 0 ]; then
  if [ -n "$sign_time" ]; then
    time_source="from --time"
  elif [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    [[ "$SOURCE_DATE_EPOCH" =~ ^[0-9]+$ ]] || fail "SOURCE_DATE_EPOCH is not a number: '$SOURCE_DATE_EPOCH'"
    sign_time=$SOURCE_DATE_EPOCH time_source="from SOURCE_DATE_EPOCH"
  elif image_dir=$(cd "$(dirname "$image")" && pwd) &&
    commit_time=$(git -C "$image_dir" log -1 --format=%ct 2>/dev/null) && [ -n "$commit_time" ]; then
    sign_time=$commit_time
    time_source="the last commit of $(git -C "$image_dir" rev-parse --show-toplevel), the git checkout that holds '$image'"
  fi
  checked_time=${sign_time:-$(date +%s)}
  not_before=$(cert_date startdate) && not_after=$(cert_date enddate) ||
    fail "cannot read the dates of the certificate '$cert'"
  # Said once the signature is made: a refusal stays one line.
  if [ -z "$sign_time" ]; then
    time_note="signing time now, $(utc "$checked_time"): no --time, no SOURCE_DATE_EPOCH, and '$image' lies in no git checkout, so two signings of the same image will differ"
  else
    time_note="signing time $(utc "$sign_time"), $time_source"
  fi
  [ "$checked_time" -ge "$not_before" ] && [ "$checked_time" -le "$not_after" ] ||
    fail "the signing time $(utc "$checked_time") (${time_source:-now}) is outside the validity of the certificate '$cert', $(utc "$not_before") to $(utc "$not_after"): give --time"
fi

plain_name() { [[ "$1" =~ ^[A-Za-z0-9_+][A-Za-z0-9._+-]*$ ]]; }
tag_refusal() {  # tag_refusal TEXT: why --tag TEXT is refused, and a form that is accepted
  local text=$1 fixed how="--tag-as NAME"
  if [[ "$text" == *[\ \"]* || "$text" == *\\ ]]; then
    # What no tag holds, whatever the file's name: a blank, a double quote, a backslash at the end.
    fixed=${text// /-}
    fixed=${fixed//\"/}
    while [[ "$fixed" == *\\ ]]; do fixed=${fixed%\\}; done
    ! plain_name "$fixed" || how=--tag
    echo "the tag '$text' holds a blank or a double quote or ends in a backslash, which no tag may; use $how $(printf %q "$fixed")"
  else
    echo "the tag '$text' cannot name a file: use --tag-as NAME $(printf %q "$text")"
  fi
}
stem=$(basename "$image" .exe)
outputs=("$stem.exe")
for i in "${!texts[@]}"; do
  name=${names[$i]} text=${texts[$i]}
  if [ -z "$name" ]; then
    plain_name "$text" || fail "$(tag_refusal "$text")"
    name="$stem-$text.exe"
  fi
  case "$name" in */* | . | ..) fail "'$name' is not a plain file name" ;; esac
  for taken in "${outputs[@]}"; do
    [ "$taken" != "$name" ] || fail "two products would be named '$name'"
  done
  names[$i]=$name
  outputs+=("$name")
done

# On failure OUTDIR is left as it was found: the folders this run made for it go again, if empty.
made=$outdir
while [ ! -e "$made" ] && [ ! -e "$(dirname "$made")" ] && [ "$(dirname "$made")" != "$made" ]; do
  made=$(dirname "$made")
done
[ ! -e "$made" ] || made=
mkdir -p "$outdir"
work=$(mktemp -d "$outdir/.sign-edition.XXXXXX")
finished=0
cleanup() {
  rm -rf "$work"
  [ $finished -eq 0 ] && [ -n "$made" ] || return 0
  local dir=$outdir
  while rmdir -- "$dir" 2>/dev/null && [ "$dir" != "$made" ]; do dir=$(dirname "$dir"); done
}
trap cleanup EXIT

if [ $presigned -eq 1 ]; then
  cp "$image" "$work/$stem.exe"
else
  input=$image
  if [ $has_table -eq 1 ]; then
    osslsigncode remove-signature -in "$image" -out "$work/unsigned.exe" >"$work/remove.log" 2>&1 </dev/null ||
      { sed 's/^/    /' "$work/remove.log" >&2; fail "cannot remove the signature of '$image'"; }
    input=$work/unsigned.exe
    note "the signature of '$image'${old_tag:+ and its tag '$old_tag'} replaced"
  fi
  sign=(osslsigncode sign -h sha256 -certs "$cert" -key "$key")
  if [ -n "$module" ]; then
    sign+=(-pkcs11module "$module")
    [ -z "$engine" ] || sign+=(-pkcs11engine "$engine")
  fi
  [ -z "$pass_file" ] || sign+=(-readpass "$pass_file")
  [ -z "$timestamp" ] || sign+=(-ts "$timestamp")
  [ -z "$sign_time" ] || sign+=(-time "$sign_time")
  if ! "${sign[@]}" -in "$input" -out "$work/$stem.exe" >"$work/sign.log" 2>&1 </dev/null; then
    # The usual mistake gets one line, not OpenSSL's error stack.
    if grep -qiE 'PIN incorrect|CKR_PIN_INCORRECT' "$work/sign.log"; then
      fail "the token refused the PIN${pass_file:+ in '$pass_file'}"
    elif grep -qiE 'PIN locked|CKR_PIN_LOCKED' "$work/sign.log"; then
      fail "the token's PIN is locked: unlock it with the token's own tools"
    elif grep -qiE 'wrong password|bad decrypt|unable to get passphrase' "$work/sign.log"; then
      [ -n "$pass_file" ] || fail "the key '$key' is encrypted: give its pass phrase with --pass-file FILE"
      fail "wrong pass phrase for the key '$key' (read from '$pass_file')"
    fi
    sed 's/^/    /' "$work/sign.log" >&2
    fail "signing '$image' failed (osslsigncode's messages above)"
  fi
  note "$time_note"
fi
verify=("$tool" verify --signed)
[ -z "$ca" ] || verify+=(--ca "$ca")
"${verify[@]}" "$work/$stem.exe" >/dev/null || fail "the signed image does not pass exestub-tool verify --signed"

for i in "${!texts[@]}"; do
  "$tool" tag "$work/$stem.exe" -o "$work/${names[$i]}" -- "${texts[$i]}" >/dev/null ||
    fail "tagging '${names[$i]}' with '${texts[$i]}' failed"
  shown=$("$tool" tag --show "$work/${names[$i]}"; echo .)
  [ "${shown%.}" = "${texts[$i]}"$'\n' ] || fail "'${names[$i]}' does not read back its tag"
  "${verify[@]}" "$work/${names[$i]}" >/dev/null || fail "'${names[$i]}' does not pass exestub-tool verify --signed"
done

for name in "${outputs[@]}"; do
  chmod 0755 "$work/$name"
  mv -f "$work/$name" "$outdir/$name"
  echo "$outdir/$name"
done
finished=1
