#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and only those that are missing.
# Run as root it calls apt-get directly, otherwise through sudo.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  googletest libgtest-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  wine wine32:i386 wine64
  osslsigncode openssl libssl-dev
  softhsm2 opensc libengine-pkcs11-openssl gnutls-bin
  python3
  libzstd-dev zstd
  dpkg-dev file
  clang-format-14
)
# Extra sets, asked for by name: ./scripts/deps.sh fuzz bench gui
for extra in "$@"; do
  case "$extra" in
    fuzz)  packages+=(clang-14 libfuzzer-14-dev libclang-rt-14-dev) ;;
    bench) packages+=(nsis hyperfine time python3-matplotlib) ;;
    gui)   packages+=(xvfb xdotool imagemagick x11-utils fonts-wine) ;;
    *) echo "deps.sh: unknown package set '$extra'" >&2; exit 2 ;;
  esac
done

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

is_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# The Windows build of the tools compiles libzstd from Debian's source package
# (scripts/mingw-zstd.sh): apt-get source needs a deb-src entry for the main archive.
has_zstd_source() { apt-cache showsrc libzstd 2>/dev/null | grep -q '^Package: libzstd$'; }
add_source_entry() {
  as_root tee /etc/apt/sources.list.d/exestub-deb-src.sources >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
}

missing=()
for p in "${packages[@]}"; do
  is_installed "$p" || missing+=("$p")
done
if ! has_zstd_source; then
  add_source_entry
  [ ${#missing[@]} -eq 0 ] && as_root apt-get -o DPkg::Lock::Timeout=600 update -q
fi
[ ${#missing[@]} -eq 0 ] && exit 0

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
fi
echo "Installing: ${missing[*]}" >&2
as_root apt-get -o DPkg::Lock::Timeout=600 update -q
as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q "${missing[@]}"
