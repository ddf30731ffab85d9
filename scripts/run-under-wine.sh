#!/usr/bin/env bash
# Starts dist/exestub.exe (or $DIST_DIR/exestub.exe) under the build's Wine prefix in default mode, headless, and shows what
# happened: the exit code and what the sample updater received (its command line, its working
# directory, the files beside it). Then removes the scratch directory the run left to the updater.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
dist=${DIST_DIR:-$root/dist}
source "$root/scripts/wine-env.sh"
trap wine_down EXIT
wine_up

work=$(mktemp -d "$build/run-under-wine.XXXXXX")
trap 'rm -rf "$work"; wine_down' EXIT
report="$work/report.txt"
to_windows() { echo "Z:$(echo "$1" | tr / '\\')"; }

exe_win=$(to_windows "$dist/exestub.exe")
echo "Running: \"$exe_win\" (default mode, headless)"
set +e
# The environment reaches the bootstrap, and through the shell the updater.
EXESTUB_UPDATER_REPORT=$(to_windows "$report") EXESTUB_COMMAND_LINE="\"$exe_win\"" \
  in_own_cwd wine "$build/win/tests/windows/run_exact.exe" </dev/null
code=$?
set -e
echo "exestub.exe exited with $code (low 8 bits as Linux sees them; run_exact printed the full code)"
[ "$code" -eq 0 ] || exit "$code"

# The bootstrap does not wait for the updater: wait for its report, written whole or not at all.
for _ in $(seq 300); do [ -f "$report" ] && break; sleep 0.1; done
if [ ! -f "$report" ]; then
  echo "The updater wrote no report within 30 s" >&2
  exit 1
fi
echo
echo "What the updater received:"
sed -n 's/^command_line=/  command line:      /p; s/^current_directory=/  working directory: /p' "$report"
echo "  files beside it:"
sed -n 's/^file=\(.*\)\t\(.*\)$/    \1 (\2 bytes)/p' "$report"

# Remove the scratch directory, and only a directory named like one.
directory=$(sed -n 's/^current_directory=//p' "$report" | tr -d '\r')
case "$directory" in
  *\\bis[0-9a-f]*) ;;
  *) echo "Not a scratch directory, left in place: $directory" >&2; exit 1 ;;
esac
unix_directory=$(in_own_cwd wine winepath -u "$directory" 2>/dev/null </dev/null | tr -d '\r')
if [ -n "$unix_directory" ] && [ -d "$unix_directory" ]; then
  sleep 0.5  # the updater exits right after renaming its report into place
  rm -rf -- "$unix_directory"
  echo
  echo "Removed the scratch directory $directory"
fi
