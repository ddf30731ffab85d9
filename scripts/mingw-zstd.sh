#!/usr/bin/env bash
# Builds libzstd for x86_64 Windows (mingw-w64, static) from Debian's own source package of the
# libzstd-dev installed here, so that exestub-tool.exe compresses with the same code as the Linux
# tool and makes the same bytes. Usage: scripts/mingw-zstd.sh OUTDIR
# OUTDIR gets include/ (zstd.h, zstd_errors.h) and lib/libzstd.a; a second run with the same
# version does nothing. The source comes from `apt-get source` (a deb-src entry for the main
# archive: scripts/deps.sh adds one) and stays under OUTDIR; nothing of it enters the repository.
set -euo pipefail
out=${1:?usage: mingw-zstd.sh OUTDIR}
# Absolute: the build below runs inside OUTDIR.
mkdir -p "$out" && out=$(cd "$out" && pwd)
cc=${ZSTD_MINGW_CC:-x86_64-w64-mingw32-gcc-posix}
ar=${ZSTD_MINGW_AR:-x86_64-w64-mingw32-ar}
version=$(dpkg-query -W -f='${Version}' libzstd-dev)
stamp="$out/version"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ] && [ -f "$out/lib/libzstd.a" ]; then
  exit 0
fi
rm -rf "$out"
mkdir -p "$out/src" "$out/obj" "$out/lib" "$out/include"
cd "$out/src"
# A security update's source is not served by the security pocket; its upstream source and the
# compressor are those of the main archive's release (the updates so far change only decoding).
# Fall back to the main archive's version of the same upstream release when the exact one is
# not there, and say so.
if ! apt-get -q source "libzstd=$version" >apt-source.log 2>&1; then
  base=${version%+deb*}
  echo "mingw-zstd.sh: no source for libzstd $version; building $base, its main-archive release" >&2
  apt-get -q source "libzstd=$base" >>apt-source.log 2>&1 || {
    cat apt-source.log >&2
    exit 1
  }
fi
src=$(find "$out/src" -mindepth 1 -maxdepth 1 -type d -name 'libzstd-*' | head -n 1)
[ -n "$src" ] || { echo "mingw-zstd.sh: apt-get source unpacked nothing" >&2; exit 1; }
# Single-threaded (no ZSTD_MULTITHREAD): the tools compress with one thread. No assembly: the
# x86_64 Huffman decoder's .S is for ELF and System V calls.
export cc src out
ls "$src"/lib/common/*.c "$src"/lib/compress/*.c "$src"/lib/decompress/*.c |
  xargs -P "${JOBS:-3}" -I{} sh -c '"$cc" -O2 -DZSTD_DISABLE_ASM -I"$src/lib" -I"$src/lib/common" \
    -c "$1" -o "$out/obj/$(basename "$1" .c).o"' sh {}
objects=("$out"/obj/*.o)
"$ar" rcs "$out/lib/libzstd.a" "${objects[@]}"
cp "$src/lib/zstd.h" "$src/lib/zstd_errors.h" "$out/include/"
echo "$version" >"$stamp"
