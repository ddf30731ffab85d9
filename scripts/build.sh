#!/usr/bin/env bash
# Builds everything: the native half (portable code, host tools, native tests), the i686 Windows
# half (the bootstrap, its payload, the Windows-side tests) and the host tools for x86_64 Windows,
# then copies the products and the tools' two packages into dist/.
# BUILD_DIR picks the build tree (default: build); DIST_DIR the output folder (default: dist).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
dist=${DIST_DIR:-$root/dist}
jobs=${JOBS:-$(nproc)}

# Payload records carry a time stamp: pin it to the commit so that two builds of one commit match.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 1700000000)
fi
export SOURCE_DATE_EPOCH

cmake -S "$root" -B "$build/native" -DCMAKE_BUILD_TYPE=Release -DEXESTUB_NATIVE_TESTS=OFF ${NATIVE_CMAKE_ARGS:-} >/dev/null
cmake --build "$build/native" -j "$jobs"

cmake -S "$root" -B "$build/win" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" \
  -DEXESTUB_TOOL="$build/native/tools/exestub-tool" \
  -DEXESTUB_WINEPREFIX="$build/wineprefix" ${WIN_CMAKE_ARGS:-} >/dev/null
cmake --build "$build/win" -j "$jobs"

# The host tools for x86_64 Windows: exestub-tool.exe, one static executable, and its tests. It
# carries the same bare bootstraps as the native tool: the ones the native build made. Its libzstd
# is built here with mingw-w64 from Debian's source package of the native one's version.
JOBS=$jobs "$root/scripts/mingw-zstd.sh" "$build/zstd-mingw"
cmake -S "$root" -B "$build/win64-tools" -DCMAKE_BUILD_TYPE=Release \
  -DEXESTUB_ZSTD_ROOT="$build/zstd-mingw" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-x86_64-w64-mingw32.cmake" \
  -DEXESTUB_WINDOWS_TOOLS=ON -DEXESTUB_WINEPREFIX="$build/wineprefix64-tools" \
  -DEXESTUB_BARE_BOOTSTRAP="$build/native/bare/stubs/exestub/exestub_bare.exe" >/dev/null
cmake --build "$build/win64-tools" -j "$jobs"

mkdir -p "$dist/tools"
cp "$build/win/stubs/exestub/exestub.exe" "$dist/exestub.exe"
cp "$build/native/tools/exestub-tool" "$dist/tools/exestub-tool"
cp "$build/win64-tools/tools/exestub-tool.exe" "$dist/tools/exestub-tool.exe"

# The packages, into dist/: exestub-tool_VERSION_amd64.deb (the tool, its manual page,
# sign-edition.sh and the CMake package) and exestub-tool-VERSION-win64.zip (the .exe and the README).
for tree in native win64-tools; do
  (cd "$build/$tree" && cpack -B "$build/packages/$tree" >/dev/null)
done
version=$("$build/native/tools/exestub-tool" --version | sed -n 's/^exestub-tool \([0-9][0-9.]*\), .*/\1/p')
cp "$build/packages/native/exestub-tool_${version}_amd64.deb" \
  "$build/packages/win64-tools/exestub-tool-$version-win64.zip" "$dist/"

# Optional signing: with EXESTUB_SIGN_CERT and EXESTUB_SIGN_KEY set, dist/exestub.exe is signed and
# a tagged copy is made for each text of EXESTUB_SIGN_TAGS (see scripts/sign-edition.sh).
if [ -n "${EXESTUB_SIGN_CERT:-}${EXESTUB_SIGN_KEY:-}" ]; then
  "$root/scripts/sign-edition.sh" --tool "$dist/tools/exestub-tool" "$build/win/stubs/exestub/exestub.exe" "$dist"
fi
