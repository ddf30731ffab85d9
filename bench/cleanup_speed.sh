#!/usr/bin/env bash
# Prints how long a failed run's cleanup takes under Wine against the writing of the files it
# removes (10,001 files by default), with the bootstrap's own libraries: see cleanup_speed.cpp. A
# measurement, not a test. Needs a built tree:
#   ./scripts/build.sh && bench/cleanup_speed.sh [FILES] [RUNS]
# BUILD_DIR picks the build tree (default: build); EXESTUB_WINEARCH=win64 the 64-bit prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
win=$build/win
libs=()
for lib in handoff/libexestub_handoff.a payload/libexestub_payload.a base/libexestub_base.a; do
  libs+=("$win/stubs/exestub/$lib")
  [ -e "${libs[-1]}" ] || { echo "cleanup_speed: ${libs[-1]} is missing; build first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/cleanup_speed.XXXXXX")
source "$root/scripts/wine-env.sh"
trap 'wine_down; rm -rf "$work"' EXIT

i686-w64-mingw32-g++-posix -O2 -std=c++17 -static -municode -DUNICODE -D_UNICODE \
  -DWIN32_LEAN_AND_MEAN -D_WIN32_WINNT=0x0601 -I"$root/stubs" "$root/bench/cleanup_speed.cpp" \
  "${libs[@]}" -o "$work/cleanup_speed.exe"

mkdir -p "$work/out"
wine_up
in_own_cwd wine "$work/cleanup_speed.exe" "Z:$(echo "$work/out" | tr / '\\')" "$@" </dev/null
