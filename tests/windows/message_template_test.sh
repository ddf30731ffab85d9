#!/usr/bin/env bash
# The failure report's message template under Wine. Each template `exestub-tool build` accepts is
# built into an edition that is started with a refused command tail (status 87): FormatMessageW
# formats it and the run exits with 87 (no DISPLAY: the box returns at once). Each refused form
# (%1, %1!s!, %1!S!) is refused by build; written into an accepted edition's string block in
# place of %1!x!, it is refused by verify, and the edition crashes inside FormatMessageW
# (0xc0000005), reading the status as a string pointer: the reason for the refusal.
#
#   message_template_test.sh --tool EXESTUB_TOOL --list PAYLOAD_LIST --work DIR
#                            --wine-run WINE_RUN_SH --run-exact RUN_EXACT_EXE
set -euo pipefail
tool= list= work= wine_run= run_exact=
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) tool=$2; shift 2 ;;
    --list) list=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --wine-run) wine_run=$2; shift 2 ;;
    --run-exact) run_exact=$2; shift 2 ;;
    *) echo "usage: see the head of $0" >&2; exit 2 ;;
  esac
done
[ -n "$tool" ] && [ -n "$list" ] && [ -n "$work" ] && [ -n "$wine_run" ] && [ -n "$run_exact" ] ||
  { echo "give --tool, --list, --work, --wine-run and --run-exact" >&2; exit 2; }
rm -rf "$work"
mkdir -p "$work"
# The bootstrap runs with the work folder as its current directory, never the build tree's.
cd "$work"
export SOURCE_DATE_EPOCH=1700000000

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
to_windows() { echo "Z:$(echo "$1" | tr / '\\')"; }
exit_code() {  # exit_code IMAGE: the full exit code of IMAGE started with the tail "bad"
  # run_exact exits with the child's code: not a failure of this script.
  { EXESTUB_COMMAND_LINE="\"$(to_windows "$1")\" bad" "$wine_run" "$run_exact" 2>/dev/null || true; } |
    tr -d '\r' | sed -n 's/^exit code: \([0-9]*\).*/\1/p'
}

accepted=(
  'Erreur 0x%1!x!.'
  'Erreur %1!X!, %1!d!, %1!u!.'
  $'Ligne un\n Ligne deux, 0x%1!x!'
  'Escapes: 100%% %n%r%t%. %! % end 0x%1!x!'
  'Stop here%0 0x%1!x!'
)
for i in "${!accepted[@]}"; do
  template=${accepted[$i]}
  image="$work/accepted-$i.exe"
  if ! "$tool" build -o "$image" --list "$list" --message "$template" >"$work/build.log" 2>&1; then
    fail "build refused the accepted template '$template': $(cat "$work/build.log")"
    continue
  fi
  code=$(exit_code "$image")
  if [ "$code" = 87 ]; then echo "ok: '$template' formats, exit code 87"; else fail "'$template' exited $code"; fi
done

# The refused forms, each of the same length as "%1!x!" so that it fits in its place.
for form in '%1   ' '%1!s!' '%1!S!'; do
  if "$tool" build -o "$work/refused.exe" --list "$list" --message "Erreur 0x$form." >/dev/null 2>&1 ||
    [ -e "$work/refused.exe" ]; then
    fail "build accepted '$form'"
  else
    echo "ok: build refuses '$form'"
  fi
  image="$work/patched.exe"
  python3 - "$work/accepted-0.exe" "$image" "$form" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
old = 'Erreur 0x%1!x!.'.encode('utf-16-le')
at = data.rfind(old)
assert at > 0 and data.count(old) == 1, 'the template must be found once'
data[at:at + len(old)] = ('Erreur 0x' + sys.argv[3] + '.').encode('utf-16-le')
open(sys.argv[2], 'wb').write(data)
PY
  if "$tool" verify "$image" 2>"$work/verify.log" || ! grep -q 'string 7331: the message has' "$work/verify.log"; then
    fail "verify did not refuse '$form': $(cat "$work/verify.log")"
  else
    echo "ok: verify refuses '$form'"
  fi
  code=$(exit_code "$image")
  if [ "$code" = 3221225477 ]; then
    echo "ok: '$form' crashes inside FormatMessageW (0xc0000005)"
  else
    fail "'$form' exited $code, not 0xc0000005"
  fi
done

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
