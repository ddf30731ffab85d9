#!/usr/bin/env bash
# Starts an edition under the build's Wine prefix in default mode, headless, and shows what
# happened: its exit code, the command line the updater was started with, the updater's own exit
# code once it has exited (or that it is still running, EXESTUB_WATCH_MS after the edition ended,
# default 3000), and the files the bootstrap wrote into the scratch directory. Any edition and any
# updater: the updater's command line is read off Wine's trace of the shell's launch, the files off
# the scratch directory itself.
# When the updater is the sample one, what it received is shown too. Then waits (at most 30 s) for
# the updater to end, and removes the scratch directory.
#
#   run-under-wine.sh [IMAGE [ARGUMENTS...]]
#
# IMAGE defaults to dist/exestub.exe ($DIST_DIR/exestub.exe); ARGUMENTS become its command tail
# (for instance -au). BUILD_DIR names the build tree, whose prefix and run_exact.exe are used.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
dist=${DIST_DIR:-$root/dist}
image=$(realpath -- "${1:-$dist/exestub.exe}")
[ $# -eq 0 ] || shift
[ -f "$image" ] || { echo "run-under-wine.sh: no image '$image'" >&2; exit 2; }
run_exact="$build/win/tests/windows/run_exact.exe"
[ -f "$run_exact" ] || { echo "run-under-wine.sh: no $run_exact (run scripts/build.sh)" >&2; exit 2; }
source "$root/scripts/wine-env.sh"

# Wine and the bootstrap run in a folder of their own, never the repository or the build tree.
work=$(mktemp -d "${TMPDIR:-/tmp}/exestub-run.XXXXXX")
trap 'wine_down; rm -rf -- "$work"' EXIT
cd "$work"
wine_up
report="$work/report.txt"
to_windows() { echo "Z:$(echo "$1" | tr / '\\')"; }

line="\"$(to_windows "$image")\""
for argument in "$@"; do line="$line $argument"; done
echo "Running: $line"
set +e
# The exec channel traces the shell's launch; the environment reaches the bootstrap, and through
# the shell the updater (the sample updater writes its report where EXESTUB_UPDATER_REPORT says).
# run_exact watches the updater for EXESTUB_WATCH_MS after the edition has exited, and prints its
# exit code, or that it is still running.
watch_ms=${EXESTUB_WATCH_MS:-3000}
[[ "$watch_ms" =~ ^[0-9]+$ ]] ||
  { echo "run-under-wine.sh: EXESTUB_WATCH_MS wants milliseconds, not '$watch_ms'" >&2; exit 2; }
WINEDEBUG=-all,+exec EXESTUB_UPDATER_REPORT=$(to_windows "$report") EXESTUB_COMMAND_LINE="$line" \
  EXESTUB_WATCH_MS=$watch_ms wine "$run_exact" </dev/null >"$work/run.txt" 2>"$work/trace.txt"
code=$?
set -e
full=$(tr -d '\r' <"$work/run.txt" | sed -n 's/^exit code: //p')
echo "The edition exited with ${full:-$code}"
updater=$(tr -d '\r' <"$work/run.txt" | sed -n 's/^updater: //p')

# "SHELL_ExecuteW Execute L"\"C:\\...\\BrelixUpdater.exe\" -install ..." from directory L"C:\\...""
launch=$(sed -n 's/^.*trace:exec:SHELL_ExecuteW Execute L"\(.*\)" from directory L"\(.*\)"\r\{0,1\}$/\1\t\2/p' \
  "$work/trace.txt" | head -n1)
if [ -z "$launch" ]; then
  echo "No updater was started."
  exit "$code"
fi
unescape() { sed 's/\\\\/\\/g; s/\\"/"/g'; }
command_line=$(printf '%s' "${launch%%$'\t'*}" | unescape)
directory=$(printf '%s' "${launch#*$'\t'}" | unescape)
echo
echo "The updater was started with:"
echo "  command line:      $command_line"
echo "  working directory: $directory"
case "$updater" in
  "exit code: "*) echo "  it exited with ${updater#exit code: }" ;;
  "still running")
    watched="$watch_ms ms"
    [ $((watch_ms % 1000)) -ne 0 ] || watched="$((watch_ms / 1000)) s"
    echo "  it was still running $watched after the edition exited" ;;
  ?*) echo "  it $updater" ;;
esac
unix_directory=$(wine winepath -u "$directory" 2>/dev/null </dev/null | tr -d '\r')
if [ -n "$unix_directory" ] && [ -d "$unix_directory" ]; then
  echo "  files the bootstrap wrote there:"
  (cd "$unix_directory" && find . -maxdepth 1 -type f -printf '    %f (%s bytes)\n' | sort)
fi

# The sample updater's report, when it is the sample updater.
for _ in $(seq 50); do [ -f "$report" ] && break; sleep 0.1; done
if [ -f "$report" ]; then
  echo
  echo "The sample updater received:"
  sed -n 's/^command_line=/  command line:      /p; s/^current_directory=/  working directory: /p' "$report"
fi

# The updater ends before its folder goes (a Wine process shows its Windows path in ps); only a
# directory named like a scratch one is removed.
# (The path goes through the environment: a pattern among the arguments would find itself.)
running() { ps -eo args= | DIR="$directory\\" awk 'index($0, ENVIRON["DIR"]) { found = 1 } END { exit !found }'; }
for _ in $(seq 150); do running || break; sleep 0.2; done
if running; then
  echo "The updater is still running after 30 s; its scratch directory stays: $directory"
  exit "$code"
fi
case "$directory" in
  *\\bis[0-9a-f]*) ;;
  *) echo "Not a scratch directory, left in place: $directory" >&2; exit 1 ;;
esac
if [ -n "$unix_directory" ] && [ -d "$unix_directory" ]; then
  rm -rf -- "$unix_directory"
  echo
  echo "Removed the scratch directory $directory"
fi
exit "$code"
