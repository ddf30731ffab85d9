#!/usr/bin/env bash
# The signing step, scripts/sign-edition.sh, on the built bootstrap with a throw-away key pair:
# every product carries a signature that verifies, the tag it was asked for and the signed image's
# CheckSum; the same inputs give the same bytes, and so does the signing time taken from the git
# checkout that holds the image, said in one line; a time outside the certificate's validity is
# refused; refused inputs leave OUTDIR as it was; a --tag that names no file is refused with a hint
# that is then accepted; an image signed already is refused
# unless told to replace the signature, and --signed makes tagged copies of one. With --wine-run,
# each product also runs under Wine and its updater is checked to receive -h with the copy's
# CheckSum (the same for every copy) and -extra with the copy's tag (none for the untagged).
#
#   signed_edition_test.sh --tool EXESTUB_TOOL --image EXE --work DIR
#                          [--wine-run WINE_RUN_SH --run-exact RUN_EXACT_EXE]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tool= image= work= wine_run= run_exact=
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) tool=$2; shift 2 ;;
    --image) image=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --wine-run) wine_run=$2; shift 2 ;;
    --run-exact) run_exact=$2; shift 2 ;;
    *) echo "usage: see the head of $0" >&2; exit 2 ;;
  esac
done
[ -n "$tool" ] && [ -n "$image" ] && [ -n "$work" ] || { echo "give --tool, --image and --work" >&2; exit 2; }

source "$root/tests/support/check.sh"
has_tag() {  # has_tag IMAGE TEXT: exestub-tool reads TEXT back as the image's tag
  local shown
  shown=$("$tool" tag --show "$1" && echo .) || return 1
  [ "$shown" = "$2"$'\n.' ]
}
holds_entries() {  # holds_entries DIR COUNT: DIR holds COUNT entries (a missing DIR holds none)
  [ -e "$1" ] || { [ "$2" -eq 0 ]; return; }
  [ "$(ls -A "$1" | wc -l)" -eq "$2" ]
}
ends_with() { [[ "$1" == *"$2" ]]; }

# A fresh work area of this test's own: a previous run's products must not pass for this one's.
mkdir -p "$work"
run=$(mktemp -d "$(realpath -- "$work")/run.XXXXXX")  # absolute: Wine is given Z: paths into it
image=$(realpath -- "$image")
work=$run
check_log=$work/last.log
sign_edition=$root/scripts/sign-edition.sh
keys=$work/keys
"$root/tests/support/sign_and_tag.sh" --keys "$keys"
# The key as a release would keep it: encrypted, its pass phrase in a file of its own.
printf 'a pass phrase\n' >"$work/pass"
openssl pkey -in "$keys/key.pem" -aes256 -passout "file:$work/pass" -out "$work/key-locked.pem"
printf 'another phrase\n' >"$work/wrong-pass"

# A signing time within the throw-away certificate's validity, which starts when it is made.
not_before=$(date -u -d "$(openssl x509 -noout -startdate -in "$keys/cert.pem" | cut -d= -f2)" +%s)
sign_time=$((not_before + 60))
odd_tag=$'tab\there\\and\xe9'  # a tab, a backslash and a byte above 0x7F pass as they are
signing=(--cert "$keys/cert.pem" --key "$work/key-locked.pem" --pass-file "$work/pass"
  --time "$sign_time" --tool "$tool")
tags=(--tag ref-2024_fr.1 --tag-as odd.exe "$odd_tag" --tag-as empty.exe "")
# product name, the tag it must carry ("-" for none)
products=("exestub.exe" "-" "exestub-ref-2024_fr.1.exe" "ref-2024_fr.1" "odd.exe" "$odd_tag"
  "empty.exe" "")

check "signs and tags the edition" "$sign_edition" "${signing[@]}" "${tags[@]}" "$image" "$work/out"
cp "$work/last.log" "$work/signing.log"
check "says the signing time and where it came from" \
  grep -qx "sign-edition.sh: note: signing time $(date -u -d "@$sign_time" '+%Y-%m-%d %H:%M:%S UTC'), from --time" \
  "$work/signing.log"
for ((i = 0; i < ${#products[@]}; i += 2)); do
  name=${products[$i]} tag=${products[$((i + 1))]} copy=$work/out/${products[$i]}
  check "$name: the signature verifies" \
    osslsigncode verify -CAfile "$keys/cert.pem" -in "$copy"
  check "$name: signed, CheckSum and payload as the bootstrap needs" "$tool" verify --signed "$copy"
  if [ "$tag" = "-" ]; then
    refuses "$name: carries no tag" "$tool" tag --show "$copy"
  else
    check "$name: carries its tag" has_tag "$copy" "$tag"
  fi
done
check "OUTDIR holds the four products and nothing else" holds_entries "$work/out" 4
stored_checksum() { "$tool" inspect "$1" | sed -n 's/^checksum: stored \(0x[0-9a-f]*\),.*/\1/p'; }
same_checksum() {  # same_checksum A B: the two images store the same CheckSum
  [ -n "$(stored_checksum "$1")" ] && [ "$(stored_checksum "$1")" = "$(stored_checksum "$2")" ]
}
for ((i = 2; i < ${#products[@]}; i += 2)); do
  check "${products[$i]}: the signed image's CheckSum, so the same -h" \
    same_checksum "$work/out/${products[$i]}" "$work/out/exestub.exe"
done

check "the same inputs give the same bytes" \
  "$sign_edition" "${signing[@]}" "${tags[@]}" "$image" "$work/again"
for ((i = 0; i < ${#products[@]}; i += 2)); do
  check "${products[$i]}: reproduced" cmp "$work/out/${products[$i]}" "$work/again/${products[$i]}"
done

# Refused inputs: each must fail and leave its OUTDIR as it was: a missing one is not made.
refused=0
refusal() {  # refusal DESCRIPTION MESSAGE ARGS...: sign-edition.sh with ARGS must fail, say
  local what=$1 message=$2 out=$work/refused-$refused  # MESSAGE (a grep pattern), write nothing
  shift 2
  refused=$((refused + 1))
  refuses "refuses $what" "$sign_edition" "${signing[@]}" "$@" "$image" "$out"
  cp "$work/last.log" "$work/refused.log"
  check "refuses $what with: $message" grep -q -- "$message" "$work/refused.log"
  check "after $what, OUTDIR is not made" [ ! -e "$out" ]
}
refusal "a tag with a blank" "refused: the text holds a blank" --tag-as x.exe "has blank"
refusal "a tag with a double quote" "refused: the text holds a blank, a double quote" --tag-as x.exe 'say"hi'
refusal "a tag that cannot name a file" "cannot name a file" --tag "a/b"
refusal "a signing time before the certificate" "is outside the validity of the certificate" \
  --time "$((not_before - 86400))"
refusal "a signing time after the certificate" "is outside the validity of the certificate" \
  --time 4102444800
refusal "two products of one name" "two products" --tag one --tag-as exestub-one.exe other
refusal "a product named like the signed image" "two products" --tag-as exestub.exe other
refusal "the wrong pass phrase" "^sign-edition.sh: wrong pass phrase for the key" \
  --pass-file "$work/wrong-pass"
check "the wrong pass phrase gives one line" [ "$(wc -l <"$work/refused.log")" -eq 1 ]
mkdir -p "$work/kept/deeper"
echo before >"$work/kept/file"
refuses "the wrong pass phrase, into a folder with files" "$sign_edition" "${signing[@]}" \
  --pass-file "$work/wrong-pass" "$image" "$work/kept"
check "... leaves that folder as it was" bash -c \
  '[ "$(cd "$1" && find . | LC_ALL=C sort | tr "\n" " ")" = ". ./deeper ./file " ] && [ "$(cat "$1/file")" = before ]' \
  _ "$work/kept"
refuses "the wrong pass phrase, into a new folder of a new folder" "$sign_edition" \
  "${signing[@]}" --pass-file "$work/wrong-pass" "$image" "$work/new/out"
check "... makes neither folder" [ ! -e "$work/new" ]

# --tag with a text that names no file: the hint gives a form that is then accepted.
for text in "spring sale" 'say"hi' 'web\' 'a b\\' "a/b" "x y/z" "it's"; do
  out=$work/hinted-$refused
  refused=$((refused + 1))
  "$sign_edition" "${signing[@]}" --tag "$text" "$image" "$out" >/dev/null 2>"$work/hint.log" || true
  hint=$(sed -n 's/.*; use \(--tag.*\)$/\1/p; s/.*: use \(--tag-as.*\)$/\1/p' "$work/hint.log" | head -n1)
  check "--tag '$text': refused with a hint" [ -n "$hint" ]
  [ -n "$hint" ] || continue
  eval "hinted=($hint)"
  [ "${hinted[0]}" != --tag-as ] || hinted[1]=hinted.exe
  check "--tag '$text': the hint '$hint' is accepted" \
    "$sign_edition" "${signing[@]}" "${hinted[@]}" "$image" "$out"
done
refusal "an encrypted key without its pass phrase" "is encrypted: give its pass phrase" \
  --pass-file ""
if command -v git >/dev/null; then
  git init -q "$work/repo"
  cp "$keys/key.pem" "$work/repo/key.pem"
  git -C "$work/repo" add key.pem
  refusal "a key tracked by git" "tracked by git" --key "$work/repo/key.pem"
fi

# An image that carries a signature already: refused, unless told what to do with it.
refused_input() {  # refused_input DESCRIPTION MESSAGE IMAGE ARGS...: like refusal, for IMAGE
  local what=$1 message=$2 input=$3 out=$work/refused-$refused
  shift 3
  refused=$((refused + 1))
  refuses "refuses $what" "$sign_edition" "$@" "$input" "$out"
  cp "$work/last.log" "$work/refused.log"
  check "refuses $what with: $message" grep -q -- "$message" "$work/refused.log"
  check "after $what, OUTDIR is not made" [ ! -e "$out" ]
}
refused_input "a signed image" "carries a signature already: give --signed" \
  "$work/out/exestub.exe" "${signing[@]}"
refused_input "a tagged image" "carries a signature and the tag 'ref-2024_fr.1' already" \
  "$work/out/exestub-ref-2024_fr.1.exe" "${signing[@]}"
refused_input "an unsigned image with --signed" "is not signed: --signed wants" "$image" \
  --signed --tool "$tool"
refused_input "a tagged image with --signed" "carries the tag 'ref-2024_fr.1': give the signed" \
  "$work/out/exestub-ref-2024_fr.1.exe" --signed --tool "$tool"

# Told to: --replace-signature drops the tag with the old signature, and signs as if it had never
# been signed; --signed keeps the signature and makes the same tagged copies.
mkdir -p "$work/resign"
cp "$work/out/exestub-ref-2024_fr.1.exe" "$work/resign/exestub.exe"
check "--replace-signature signs a tagged copy anew" \
  "$sign_edition" "${signing[@]}" --replace-signature "$work/resign/exestub.exe" "$work/resigned"
cp "$work/last.log" "$work/resign.log"
check "--replace-signature says the tag is gone" \
  grep -q "and its tag 'ref-2024_fr.1' replaced" "$work/resign.log"
check "--replace-signature gives the bytes of a first signing" \
  cmp "$work/out/exestub.exe" "$work/resigned/exestub.exe"
check "--signed makes tagged copies of the signed image" \
  "$sign_edition" --signed --tool "$tool" "${tags[@]}" "$work/out/exestub.exe" "$work/tagged-only"
for ((i = 0; i < ${#products[@]}; i += 2)); do
  check "--signed: ${products[$i]} as a signing run makes it" \
    cmp "$work/out/${products[$i]}" "$work/tagged-only/${products[$i]}"
done

# The signing time: SOURCE_DATE_EPOCH; else the commit time of the git checkout that holds IMAGE
# (never the one the script runs in); else now, with a note that two signings will differ.
# GIT_CEILING_DIRECTORIES keeps git from finding the checkout this test itself lies in.
key_files=(--cert "$keys/cert.pem" --key "$work/key-locked.pem" --pass-file "$work/pass" --tool "$tool")
no_git() { GIT_CEILING_DIRECTORIES=$work env -u SOURCE_DATE_EPOCH "$@"; }
in_dir() { (cd "$1" && shift && "$@"); }
mkdir -p "$work/loose"
cp "$image" "$work/loose/exestub.exe"
check "SOURCE_DATE_EPOCH sets the signing time" env SOURCE_DATE_EPOCH="$sign_time" \
  "$sign_edition" "${key_files[@]}" "$work/loose/exestub.exe" "$work/epoch"
cp "$work/last.log" "$work/signing.log"
check "... and says so" grep -q "^sign-edition.sh: note: signing time .*, from SOURCE_DATE_EPOCH$" \
  "$work/signing.log"
check "SOURCE_DATE_EPOCH: the bytes of --time" cmp "$work/out/exestub.exe" "$work/epoch/exestub.exe"
if command -v git >/dev/null; then
  git init -q "$work/checkout"
  GIT_COMMITTER_DATE="@$sign_time +0000" GIT_AUTHOR_DATE="@$sign_time +0000" \
    git -C "$work/checkout" -c user.name=t -c user.email=t@example.org commit -q --allow-empty -m t
  cp "$image" "$work/checkout/exestub.exe"
  check "IMAGE in a git checkout: its last commit's time" in_dir "$work/loose" no_git \
    "$sign_edition" "${key_files[@]}" "$work/checkout/exestub.exe" "$work/commit-time"
  cp "$work/last.log" "$work/signing.log"
  check "... says which checkout" grep -q "signing time .*, the last commit of $work/checkout, " \
    "$work/signing.log"
  check "the commit's time: the bytes of --time" \
    cmp "$work/out/exestub.exe" "$work/commit-time/exestub.exe"
  check "run inside a git checkout, IMAGE outside any: not the checkout's time" \
    in_dir "$work/checkout" no_git "$sign_edition" "${key_files[@]}" \
    "$work/loose/exestub.exe" "$work/cwd-checkout"
  cp "$work/last.log" "$work/signing.log"
  check "... but now" grep -q "signing time now, " "$work/signing.log"
fi
check "outside git, without SOURCE_DATE_EPOCH: signs" no_git "$sign_edition" "${key_files[@]}" \
  "$work/loose/exestub.exe" "$work/now"
cp "$work/last.log" "$work/now.log"
check "... and says that two signings will differ" \
  grep -q "two signings of the same image will differ" "$work/now.log"

# The help is asked for: stdout, exit code 0, the exit codes listed.
check "--help prints to stdout and exits with 0" bash -c '"$1" --help 2>"$2/help.err" | grep -q "^Exit codes:" && [ ! -s "$2/help.err" ]' \
  _ "$sign_edition" "$work"
code=0
"$sign_edition" --no-such-option >/dev/null 2>&1 || code=$?
check "a wrong command line exits with 2" [ $code -eq 2 ]

if [ -n "$wine_run" ]; then
  # Each product started in default mode: the updater's report shows what it received.
  to_windows() { printf 'Z:%s' "${1//\//\\}"; }
  for ((i = 0; i < ${#products[@]}; i += 2)); do
    name=${products[$i]} tag=${products[$((i + 1))]} copy=$work/out/${products[$i]}
    report=$work/report-$name.txt
    rm -f "$report"
    code=0
    EXESTUB_UPDATER_REPORT=$(to_windows "$report") EXESTUB_COMMAND_LINE="\"$(to_windows "$copy")\"" \
      timeout 60 "$wine_run" "$run_exact" </dev/null >"$work/last.log" 2>&1 || code=$?
    check "$name: the bootstrap exits with 0" [ $code -eq 0 ]
    for _ in $(seq 100); do [ -f "$report" ] && break; sleep 0.1; done
    check "$name: the updater wrote its report" [ -f "$report" ]
    [ -f "$report" ] || continue
    line=$(sed -n 's/^command_line=//p' "$report")
    directory=$(sed -n 's/^current_directory=//p' "$report")
    checksum=$("$tool" inspect "$copy" | sed -n 's/^checksum: stored 0x0*\([0-9a-f][0-9a-f]*\),.*/\1/p')
    expected="-install -h 0x$checksum -t \"$directory\""
    if [ "$tag" != "-" ]; then
      # The formatter widens the 8-bit tag with the ANSI code page (1252 in this prefix).
      expected+=" -extra \"$(printf '%s' "$tag" | iconv -f CP1252 -t UTF-8)\""
    fi
    check "$name: the updater gets: $expected" ends_with "$line" "\" $expected"
    # The run left its scratch directory to the updater; take back what this test made there.
    scratch=$(printf '%s' "$directory" | sed 's/^[A-Za-z]://; s/\\/\//g')
    case "$directory" in
      Z:* | z:*) ;;
      *) scratch=$(WINEDEBUG=-all "$wine_run" winepath -u "$directory" 2>/dev/null || true) ;;
    esac
    if [ -n "$scratch" ] && [ -d "$scratch" ]; then
      sed -n 's/^file=\(.*\)\t[0-9]*$/\1/p' "$report" | while IFS= read -r file; do
        rm -f -- "$scratch/$file"
      done
      rmdir -- "$scratch" 2>/dev/null || true
    fi
  done
fi

echo "$failures failure(s)"
if [ $failures -ne 0 ]; then
  echo "the products are kept in $run"
  exit 1
fi
rm -rf -- "$run"
