#!/usr/bin/env bash
# What ./run IMAGE tells about the updater: its exit code once it has exited, or that it is still
# running. scripts/run-under-wine.sh runs in a build tree of its own (its run_exact.exe, a Wine
# prefix made for it), since it stops its prefix's server at the end.
#   - the French edition: its sample updater exits at once with 0;
#   - an edition whose updater is the French edition itself: started with -install ..., that one
#     refuses its command line and exits with 87;
#   - the sample updater told to sleep past the watch: still running.
#
#   run_script_test.sh --tool EXESTUB_TOOL --edition EXESTUB_EXE --run-exact RUN_EXACT_EXE --work DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tool= edition= run_exact= work=
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) tool=$2; shift 2 ;;
    --edition) edition=$2; shift 2 ;;
    --run-exact) run_exact=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "usage: see the head of $0" >&2; exit 2 ;;
  esac
done
[ -n "$tool" ] && [ -n "$edition" ] && [ -n "$run_exact" ] && [ -n "$work" ] ||
  { echo "give every option" >&2; exit 2; }
rm -rf "$work"
mkdir -p "$work/build/win/tests/windows" "$work/payload" "$work/cwd"
cp "$run_exact" "$work/build/win/tests/windows/run_exact.exe"
cp "$edition" "$work/payload/BrelixUpdater.exe"
cd "$work/cwd"
"$tool" build --payload "$work/payload" -o "$work/nested.exe" >/dev/null

failures=0
check() {  # check NAME IMAGE EXPECTED-LINE [VARIABLE=VALUE...]
  local name=$1 image=$2 expected=$3 output
  shift 3
  output=$(env "$@" BUILD_DIR="$work/build" "$root/scripts/run-under-wine.sh" "$image" 2>&1) || true
  if grep -qF -- "$expected" <<<"$output"; then
    echo "ok: $name"
  else
    echo "FAILED: $name: no line '$expected' in:"
    sed 's/^/    /' <<<"$output"
    failures=$((failures + 1))
  fi
}
check "the sample updater's exit code" "$edition" "it exited with 0 (0x0)"
check "an updater's own non-zero exit code" "$work/nested.exe" "it exited with 87 (0x57)"
check "an updater still running" "$edition" "it was still running 1 s after the edition exited" \
  EXESTUB_UPDATER_SLEEP_MS=4000 EXESTUB_WATCH_MS=1000
[ $failures -eq 0 ]
