#!/usr/bin/env bash
# The bootstrap's zstd decoder against libzstd's, both built for i686 Windows and run under Wine on
# the same frame, in one process with the runs interleaved (bench/zstd_decode_speed.cpp):
#   bench/zstd_decode_speed.sh [PAYLOAD] [RUNS]
# PAYLOAD is a file or a folder (made into one tar); by default a realistic payload put together
# from real i686 PE files (the DLLs of Debian's mingw-w64 packages) and HTML of /usr/share/doc,
# about 40 MB. It is compressed as build compresses (zstd -19 --long=27). Ours is the library the
# i686 build compiled for the bootstrap (BUILD_DIR/win: run scripts/build.sh first); libzstd is
# Debian's source built for i686 by scripts/mingw-zstd.sh (or ZSTD_I686_DIR, its OUTDIR, given).
# Prints the payload, the frame and each decoder's median MB/s, and the ratio.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
work="$build/bench-zstd"
runs=${2:-9}
ours="$build/win/stubs/exestub/payload/libexestub_zstd.a"
[ -f "$ours" ] || { echo "zstd_decode_speed.sh: no $ours (run scripts/build.sh)" >&2; exit 2; }
mkdir -p "$work"

zstd_dir=${ZSTD_I686_DIR:-$work/libzstd-i686}
if [ -z "${ZSTD_I686_DIR:-}" ]; then
  ZSTD_MINGW_CC=i686-w64-mingw32-gcc-posix ZSTD_MINGW_AR=i686-w64-mingw32-ar \
    "$root/scripts/mingw-zstd.sh" "$zstd_dir"
fi

payload=${1:-}
if [ -z "$payload" ]; then
  payload="$work/realistic.tar"
  if [ ! -f "$payload" ]; then
    rm -rf "$work/realistic" && mkdir -p "$work/realistic/html"
    cp /usr/lib/gcc/i686-w64-mingw32/12-posix/*.dll "$work/realistic/"
    rm -f "$work/realistic/libgfortran-5.dll"  # 9.5 MB of one library: the rest is more typical
    find /usr/share/doc -type f -name '*.html' -size -2M | sort | head -n 200 |
      while read -r f; do cp "$f" "$work/realistic/html/$(echo "${f#/usr/share/doc/}" | tr / _)"; done
    # Renamed into place only when whole: a cut tar would be reused by every later run.
    tar -C "$work/realistic" --sort=name --mtime=@0 --owner=0 --group=0 -cf "$payload.tmp" .
    mv "$payload.tmp" "$payload"
  fi
elif [ -d "$payload" ]; then
  tar -C "$payload" --sort=name --mtime=@0 --owner=0 --group=0 -cf "$work/folder.tar" .
  payload="$work/folder.tar"
fi
frame="$work/$(basename "$payload").zst"
[ "$frame" -nt "$payload" ] || zstd -q -f -19 --long=27 "$payload" -o "$frame"

i686-w64-mingw32-g++-posix -O2 -std=c++17 -I"$root/stubs" -I"$zstd_dir/include" \
  "$root/bench/zstd_decode_speed.cpp" "$ours" "$zstd_dir/lib/libzstd.a" -static \
  -o "$work/zstd_decode_speed.exe"

source "$root/scripts/wine-env.sh"
trap wine_down EXIT
wine_up
echo "payload $payload ($(stat -c %s "$payload") bytes), frame $(stat -c %s "$frame") bytes"
in_own_cwd wine "$work/zstd_decode_speed.exe" "$(winepath -w "$frame")" "$runs"
