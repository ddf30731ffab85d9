#!/usr/bin/env bash
# An installer made as a new user makes one, with the tool alone: the files of a payload list
# copied into a flat folder, `exestub-tool build --payload DIR --caption ... --message ... --icon
# ICON -o setup.exe`, then verify, then the edition started under Wine in default mode: it exits
# with 0, and its updater receives -install -h with the edition's CheckSum and -t with its scratch
# directory, beside every payload file.
#
#   build_edition_test.sh --tool EXESTUB_TOOL --list PAYLOAD_LIST --icon ICON --work DIR
#                         --wine-run WINE_RUN_SH --run-exact RUN_EXACT_EXE
set -euo pipefail
tool= list= icon= work= wine_run= run_exact=
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) tool=$2; shift 2 ;;
    --list) list=$2; shift 2 ;;
    --icon) icon=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --wine-run) wine_run=$2; shift 2 ;;
    --run-exact) run_exact=$2; shift 2 ;;
    *) echo "usage: see the head of $0" >&2; exit 2 ;;
  esac
done
[ -n "$tool" ] && [ -n "$list" ] && [ -n "$icon" ] && [ -n "$work" ] && [ -n "$wine_run" ] &&
  [ -n "$run_exact" ] || { echo "give every option" >&2; exit 2; }
rm -rf "$work"
mkdir -p "$work/payload"
# The bootstrap runs with the work folder as its current directory, never the build tree's.
cd "$work"
fail() { echo "FAILED: $*"; exit 1; }
paths=$("$tool" build --print-paths --list "$list") || fail "the list cannot be read"
count=0
while IFS= read -r path; do
  cp "$path" payload/
  count=$((count + 1))
done <<<"$paths"

"$tool" build --payload payload --caption "Acme Setup" --message "Setup failed (0x%1!x!)." \
  --icon "$icon" -o setup.exe || fail "build"
"$tool" verify setup.exe >/dev/null || fail "verify"
echo "ok: built and verified"

to_windows() { printf 'Z:%s' "${1//\//\\}"; }
report=$work/report.txt
code=0
EXESTUB_UPDATER_REPORT=$(to_windows "$report") EXESTUB_COMMAND_LINE="\"$(to_windows "$work/setup.exe")\"" \
  timeout 60 "$wine_run" "$run_exact" </dev/null >run.log 2>&1 || code=$?
[ "$code" -eq 0 ] || fail "the edition exited with $code: $(cat run.log)"
for _ in $(seq 100); do [ -f "$report" ] && break; sleep 0.1; done
[ -f "$report" ] || fail "the updater wrote no report"
line=$(sed -n 's/^command_line=//p' "$report" | tr -d '\r')
directory=$(sed -n 's/^current_directory=//p' "$report" | tr -d '\r')
checksum=$("$tool" inspect setup.exe | sed -n 's/^checksum: stored 0x0*\([0-9a-f][0-9a-f]*\),.*/\1/p')
expected="\" -install -h 0x$checksum -t \"$directory\""
[[ "$line" == *"$expected" ]] || fail "the updater got '$line', not one ending in '$expected'"
echo "ok: the updater got $expected"
files=$(grep -c '^file=' "$report")
# The updater's own report file may lie beside the payload when it is in the scratch directory.
[ "$files" -ge "$count" ] || fail "$files files beside the updater, not $count"
echo "ok: $count payload files beside the updater"

# Take back the scratch directory the run left to the updater.
scratch=$(WINEDEBUG=-all "$wine_run" winepath -u "$directory" 2>/dev/null | tr -d '\r' || true)
case "$directory" in
  *\\bis[0-9a-f]*) [ -n "$scratch" ] && [ -d "$scratch" ] && sleep 0.5 && rm -rf -- "$scratch" ;;
esac
exit 0
