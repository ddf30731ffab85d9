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

source "$root/tests/support/check.sh"
check_log=$work/last.log
shows() {  # shows IMAGE LINE [VARIABLE=VALUE...]: ./run's script on IMAGE prints LINE
  local image=$1 expected=$2 output
  shift 2
  output=$(env "$@" BUILD_DIR="$work/build" "$root/scripts/run-under-wine.sh" "$image" 2>&1) || true
  grep -qF -- "$expected" <<<"$output" || { echo "no line '$expected' in:"; echo "$output"; return 1; }
}
check "the sample updater's exit code" shows "$edition" "it exited with 0 (0x0)"
check "an updater's own non-zero exit code" shows "$work/nested.exe" "it exited with 87 (0x57)"
check "an updater still running" shows "$edition" "it was still running 1 s after the edition exited" \
  EXESTUB_UPDATER_SLEEP_MS=4000 EXESTUB_WATCH_MS=1000
[ $failures -eq 0 ]
