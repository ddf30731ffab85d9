#!/usr/bin/env bash
# Prints how long ExtractPayload takes to write the bootstrap's payload under Wine, next to copying
# the same files with CopyFileW: medians and fastest of RUNS interleaved runs (default 21) inside one
# process, after one uncounted warm-up run. A measurement, not a test. Needs a built tree:
#   ./scripts/build.sh && bench/extract_vs_copy.sh
# BUILD_DIR picks the build tree (default: build). Set IMAGE to time another bootstrap image.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=${RUNS:-21}
win=$build/win
image=${IMAGE:-$win/stubs/exestub/exestub.exe}
sources=$win/samples/payload
for f in "$image" "$win/stubs/exestub/payload/libexestub_payload.a" "$sources/BrelixUpdater.exe"; do
  [ -e "$f" ] || { echo "extract_vs_copy: $f is missing; build first (./scripts/build.sh)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/extract_vs_copy.XXXXXX")
source "$root/scripts/wine-env.sh"
trap 'wine_down; rm -rf "$work"' EXIT

# The extraction as the bootstrap links it: the build's own (freestanding, -Os) libraries.
i686-w64-mingw32-g++-posix -O2 -std=c++17 -static -municode -DUNICODE -D_UNICODE \
  -I"$root/stubs" "$root/bench/extract_vs_copy.cpp" \
  "$win/stubs/exestub/payload/libexestub_payload.a" \
  "$win/stubs/exestub/payload/libexestub_payload_record.a" \
  "$win/stubs/exestub/libexestub_base_win.a" "$win/stubs/exestub/libexestub_base.a" \
  -o "$work/extract_vs_copy.exe"

winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }
mkdir -p "$work/out"
wine_up
in_own_cwd wine "$work/extract_vs_copy.exe" "$(winpath "$image")" "$(winpath "$sources")" \
  "$(winpath "$work/out")" "$runs" </dev/null
