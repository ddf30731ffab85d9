#!/usr/bin/env bash
# The tool as people get it. The .deb is installed into this machine with dpkg -i, and then used as
# a user would: exestub-tool from PATH builds an edition (the bytes the build tree's tool makes),
# its manual page is found by man and covers every command, the installed sign-edition.sh finds
# the installed tool by itself, and the project beside this script builds the same edition through
# find_package(exestub). The package is removed again, on failure too, and the project is built
# once more against a plain install prefix (cmake --install), with no exestub-tool on PATH.
#
#   package_test.sh --tool BUILD_TREE_TOOL --build NATIVE_BUILD_TREE --dist DIR --edition EXE
#
#   --tool     the build tree's exestub-tool, the reference for the bytes
#   --build    the native build tree, installed with cmake --install into a prefix of the test's own
#   --dist     where scripts/build.sh put exestub-tool_VERSION_amd64.deb (VERSION: the tool's)
#   --edition  an edition whose payload the test editions carry (dist/exestub.exe)
# dpkg runs as root, through sudo for another user (as scripts/deps.sh does). Concurrent runs on one machine take turns: the package is the machine's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool= build= dist= edition=
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) tool=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --dist) dist=$2; shift 2 ;;
    --edition) edition=$2; shift 2 ;;
    *) echo "usage: see the head of $0" >&2; exit 2 ;;
  esac
done
[ -n "$tool" ] && [ -n "$build" ] && [ -n "$dist" ] && [ -n "$edition" ] ||
  { echo "give every option" >&2; exit 2; }
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
version=$("$tool" --version | sed -n 's/^exestub-tool \([0-9][0-9.]*\), .*/\1/p')
[ -n "$version" ] || { echo "package_test.sh: no version in '$tool --version'" >&2; exit 1; }
deb=$(realpath -- "$dist/exestub-tool_${version}_amd64.deb") edition=$(realpath -- "$edition")
tool=$(realpath -- "$tool") build=$(realpath -- "$build")

exec 9>/tmp/exestub-package-test.lock
flock -w 1200 9 || { echo "package_test.sh: another run holds the package for 20 minutes" >&2; exit 1; }
# A run that was killed leaves its marker: the package installed then is this test's, not a user's.
marker=/var/tmp/exestub-package-test.installed
installed() { dpkg-query -W -f='${Status}' exestub-tool 2>/dev/null | grep -q 'install ok installed'; }
if installed; then
  [ -f "$marker" ] || { echo "package_test.sh: exestub-tool is installed on this machine already; the test would replace and remove it" >&2; exit 1; }
  as_root dpkg -r exestub-tool >/dev/null
fi
rm -f "$marker"

work=$(mktemp -d "${TMPDIR:-/tmp}/exestub-package.XXXXXX")
remove_package() {
  if installed; then as_root dpkg -r exestub-tool >/dev/null 2>&1 || return 1; fi
  rm -f "$marker"
}
cleanup() {
  remove_package || echo "package_test.sh: could not remove exestub-tool again" >&2
  rm -rf -- "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP

source "$here/../support/check.sh"
check_log=$work/last.log
# dpkg refuses to start while another dpkg or apt holds its lock: wait for it, up to 5 minutes.
dpkg_install() {
  local try
  for try in $(seq 60); do
    if as_root dpkg -i "$1" >"$work/dpkg.log" 2>&1; then return 0; fi
    grep -qi 'lock' "$work/dpkg.log" || break
    sleep 5
  done
  cat "$work/dpkg.log"
  return 1
}

# The inputs: the payload of EDITION, listed updater first, and the strings of the test project.
cd "$work"
export SOURCE_DATE_EPOCH=1700000000
"$tool" extract "$edition" -o "$work/payload" >/dev/null
# The list, made in the payload folder before ls reads it, does not name itself.
{ echo BrelixUpdater.exe; ls "$work/payload" | LC_ALL=C sort | grep -vx -e BrelixUpdater.exe -e list.txt; } \
  >"$work/payload/list.txt"
list=$work/payload/list.txt strings=$here/acme_strings.txt
"$tool" build --list "$list" --strings "$strings" -o "$work/reference.exe" >/dev/null

touch "$marker"
check "dpkg -i installs $(basename "$deb")" dpkg_install "$deb"
check "exestub-tool on PATH is the package's" [ "$(command -v exestub-tool)" = /usr/bin/exestub-tool ]
check "--version names $version" bash -c 'exestub-tool --version | grep -q "^exestub-tool $1, built from commit "' \
  _ "$version"
check "exestub-tool from PATH builds the build tree's bytes" bash -c \
  'exestub-tool build --list "$1" --strings "$2" -o from-path.exe && exestub-tool verify from-path.exe && cmp from-path.exe "$3"' \
  _ "$list" "$strings" "$work/reference.exe"

check "man finds the manual page" [ "$(man -w exestub-tool)" = /usr/share/man/man1/exestub-tool.1 ]
check "the manual page formats without a warning" bash -c \
  '! groff -man -Tutf8 -ww -z /usr/share/man/man1/exestub-tool.1 2>&1 | grep .'
MANWIDTH=100 man exestub-tool 2>/dev/null >"$work/man.txt" || true
for command in $(exestub-tool --help | sed -n '/^commands:$/,/^$/s/^  \([a-z]*\) .*/\1/p'); do
  check "the manual page holds the help of '$command'" grep -q "usage: exestub-tool $command" "$work/man.txt"
done

# The installed sign-edition.sh, run from nowhere in particular, finds the installed tool itself.
"$here/../support/sign_and_tag.sh" --keys "$work/keys"
check "the installed sign-edition.sh signs with the installed tool" env -u EXESTUB_TOOL \
  -u SOURCE_DATE_EPOCH /usr/share/exestub/sign-edition.sh --cert "$work/keys/cert.pem" \
  --key "$work/keys/key.pem" --tag web "$work/reference.exe" "$work/signed"
check "... and the products pass exestub-tool verify --signed" \
  exestub-tool verify --signed "$work/signed/reference-web.exe"

build_project() {  # build_project BINARY_DIR TOOL [CMAKE ARGS...]: the edition is the reference's
  local dir=$1 expected_tool=$2
  shift 2
  cmake -S "$here" -B "$dir" -DPAYLOAD_LIST="$list" "$@" >"$dir.log" 2>&1 || { cat "$dir.log"; return 1; }
  grep -qF "building with $expected_tool" "$dir.log" || { cat "$dir.log"; return 1; }
  cmake --build "$dir" >>"$dir.log" 2>&1 || { cat "$dir.log"; return 1; }
  cmp "$dir/acme_setup.exe" "$work/reference.exe"
}
check "find_package(exestub) from the package builds the edition" \
  build_project "$work/project-deb" /usr/bin/exestub-tool

check "dpkg -r removes the package" remove_package
check "... and its files" bash -c '! [ -e /usr/bin/exestub-tool ] && ! [ -e /usr/lib/cmake/exestub ]'

# The CMake package from an install prefix, with no exestub-tool on PATH.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
check "cmake --install lays out the tool, its page, sign-edition.sh and the package" bash -c \
  'cd "$1" && [ -x bin/exestub-tool ] && [ -f share/man/man1/exestub-tool.1 ] &&
   [ -x share/exestub/sign-edition.sh ] && [ -f lib/cmake/exestub/exestubConfig.cmake ]' _ "$work/prefix"
PATH=/usr/bin:/bin check "find_package(exestub) from an install prefix builds the edition" \
  build_project "$work/project-prefix" "$work/prefix/bin/exestub-tool" \
  -DCMAKE_PREFIX_PATH="$work/prefix"

echo "$failures failure(s)"
[ $failures -eq 0 ]
