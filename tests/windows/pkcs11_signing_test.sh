#!/usr/bin/env bash
# Signing with a key that never leaves its token: a SoftHSM2 token initialised here (in a
# SOFTHSM2_CONF of this test's own), an RSA key generated inside it, a certificate for that key
# issued by a throw-away root, and the bootstrap signed through PKCS#11 by scripts/sign-edition.sh.
# Every product must pass osslsigncode verify and exestub-tool verify --signed --ca against that
# root, the tagged copies too; a wrong PIN must give one line; --signed must make tagged copies of
# the token-signed image without a key.
#
#   pkcs11_signing_test.sh --tool EXESTUB_TOOL --image EXE --work DIR
# Exits 77 (skipped) when SoftHSM2 or OpenSC's pkcs11-tool is not installed (scripts/deps.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tool= image= work=
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) tool=$2; shift 2 ;;
    --image) image=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "usage: see the head of $0" >&2; exit 2 ;;
  esac
done
[ -n "$tool" ] && [ -n "$image" ] && [ -n "$work" ] || { echo "give --tool, --image and --work" >&2; exit 2; }

module=
for candidate in /usr/lib/softhsm/libsofthsm2.so /usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so; do
  [ -r "$candidate" ] && { module=$candidate; break; }
done
for program in softhsm2-util pkcs11-tool osslsigncode openssl; do
  command -v "$program" >/dev/null || { echo "skipped: no $program"; exit 77; }
done
[ -n "$module" ] || { echo "skipped: no SoftHSM2 module"; exit 77; }

source "$root/tests/support/check.sh"

mkdir -p "$work"
run=$(mktemp -d "$(realpath -- "$work")/run.XXXXXX")
image=$(realpath -- "$image")
tool=$(realpath -- "$tool")
trap 'rm -rf -- "$run"' EXIT
check_log=$run/last.log
cd "$run"

# The token, in a folder of this run's own.
mkdir "$run/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$run/tokens" \
  >"$run/softhsm2.conf"
export SOFTHSM2_CONF=$run/softhsm2.conf
pin=314159
softhsm2-util --init-token --free --label exestub-test --so-pin 27182818 --pin "$pin" >/dev/null
p11=(pkcs11-tool --module "$module" --token-label exestub-test --login --pin "$pin")
"${p11[@]}" --keypairgen --key-type rsa:2048 --id 5e --label release-key >/dev/null 2>&1
# Only the public half comes out; the certificate for it is issued by a root of this run's own.
"${p11[@]}" --read-object --type pubkey --id 5e -o "$run/public.der" >/dev/null 2>&1
openssl pkey -pubin -inform DER -in "$run/public.der" -out "$run/public.pem"
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=exestub test root" \
  -keyout "$run/root.key" -out "$run/root.pem" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=codeSigning\n' >"$run/leaf.ext"
openssl x509 -new -force_pubkey "$run/public.pem" -subj "/CN=exestub token signer" \
  -CA "$run/root.pem" -CAkey "$run/root.key" -days 30 -extfile "$run/leaf.ext" \
  -out "$run/leaf.pem" 2>/dev/null
rm -f "$run/root.key"
check "the private key is in the token and cannot leave it" \
  bash -c "\"\${@}\" --list-objects --type privkey | grep -q 'never extractable'" _ "${p11[@]}"

printf '%s\n' "$pin" >"$run/pin"
printf '271828\n' >"$run/wrong-pin"
uri="pkcs11:token=exestub-test;object=release-key;type=private"
sign_edition=$root/scripts/sign-edition.sh
token=(--cert "$run/leaf.pem" --pkcs11-module "$module" --key "$uri" --ca "$run/root.pem"
  --time "$(date +%s)" --tool "$tool")
signing=("${token[@]}" --pass-file "$run/pin")

check "signs and tags the edition through PKCS#11" \
  "$sign_edition" "${signing[@]}" --tag web --tag-as mail.exe mail-7 "$image" "$run/out"
for copy in exestub.exe exestub-web.exe mail.exe; do
  check "$copy: osslsigncode verify accepts it" \
    osslsigncode verify -CAfile "$run/root.pem" -in "$run/out/$copy"
  check "$copy: exestub-tool verify --signed --ca accepts it" \
    "$tool" verify --signed --ca "$run/root.pem" "$run/out/$copy"
done
check "the signer is the token's certificate" \
  bash -c "\"\$1\" verify --signed --ca \"\$2\" \"\$3\" | grep -q 'signed by CN=exestub token signer'" \
  _ "$tool" "$run/root.pem" "$run/out/exestub.exe"

# A wrong PIN: one line, and no products.
code=0
"$sign_edition" "${token[@]}" --pass-file "$run/wrong-pin" "$image" "$run/wrong" \
  >"$run/wrong.out" 2>"$run/wrong.err" || code=$?
check "a wrong PIN fails with exit code 1" [ $code -eq 1 ]
check "a wrong PIN gives one line" [ "$(wc -l <"$run/wrong.err")" -eq 1 ]
check "a wrong PIN says so" grep -q "the token refused the PIN" "$run/wrong.err"
check "a wrong PIN leaves no product" [ -z "$(ls -A "$run/wrong" 2>/dev/null)" ]

# Signed elsewhere (here: through the token above): only the tagged copies, without a key.
check "--signed makes the tagged copies of a signed image" \
  "$sign_edition" --signed --ca "$run/root.pem" --tool "$tool" --tag web \
  "$run/out/exestub.exe" "$run/again"
check "--signed keeps the signed image as it is" cmp "$run/out/exestub.exe" "$run/again/exestub.exe"
check "--signed tags as a signing run does" cmp "$run/out/exestub-web.exe" "$run/again/exestub-web.exe"

echo "$failures failure(s)"
if [ $failures -ne 0 ]; then
  trap - EXIT
  echo "kept: $run"
  exit 1
fi
