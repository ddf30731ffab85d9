#!/usr/bin/env bash
# Starts dist/exestub.exe under the build's Wine prefix in default mode and shows what happened.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/scripts/wine-env.sh"
trap wine_down EXIT
wine_up

exe_win="Z:$(echo "$root/dist/exestub.exe" | tr / '\\')"
echo "Running: \"$exe_win\" (default mode, headless)"
set +e
EXESTUB_COMMAND_LINE="\"$exe_win\"" wine "$build/win/tests/windows/run_exact.exe" </dev/null
code=$?
set -e
echo "exestub.exe exited with $code (low 8 bits as Linux sees them; run_exact printed the full code)"
