#!/usr/bin/env bash
# Draws the failure report as a user sees it: starts an edition under Wine on a virtual X screen
# with a refused command tail (-x), checks that the message box carries the edition's own caption
# (read from the image by exestub-tool), takes a picture of the screen, dismisses the box with
# Enter and checks the exit code 87.
#
#   make-failure-picture.sh [--out PNG] [--prefix DIR] [--tool EXESTUB_TOOL] [IMAGE]
#
#   IMAGE         any edition; default dist/exestub.exe
#   --tool PATH   exestub-tool; default $EXESTUB_TOOL, else dist/tools/exestub-tool
#   --out PNG     where the picture goes; default beside IMAGE, STEM-failure-report.png for
#                 STEM.exe. The README's picture is remade with --out docs/failure-report.png.
#   --prefix DIR  the Wine prefix to run in, made when missing; default $BUILD_DIR/picture-wineprefix
#                 (build/picture-wineprefix). Never the build's test prefix: this one gets a
#                 virtual desktop, so that Wine draws the title bar without a window manager.
# Exits 0 when every check passed, 1 when one failed, 77 when Xvfb, xdotool or ImageMagick is
# missing (scripts/deps.sh gui installs them). Every wait is bounded: it never hangs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0" >&2; exit 2; }
out=
prefix=${BUILD_DIR:-$root/build}/picture-wineprefix
image=$root/dist/exestub.exe
tool=${EXESTUB_TOOL:-$root/dist/tools/exestub-tool}
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) tool=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    --prefix) prefix=${2:?}; shift 2 ;;
    -*) usage ;;
    *) image=$1; shift ;;
  esac
done
for program in Xvfb xdotool xprop import identify wine wineserver; do
  command -v "$program" >/dev/null || { echo "make-failure-picture.sh: no $program (scripts/deps.sh gui)" >&2; exit 77; }
done
[ -f "$image" ] || { echo "make-failure-picture.sh: no image '$image'" >&2; exit 1; }
[ -n "$out" ] || out="$(dirname -- "$image")/$(basename -- "$image" .exe)-failure-report.png"
# The caption the box must carry: string 7330 of the image, as its report gives it.
caption=$("$tool" inspect --json "$image" | python3 -c '
import json, sys
strings = json.load(sys.stdin)["reportStrings"] or {}
print(strings.get("caption") or "")') || { echo "make-failure-picture.sh: $tool cannot read '$image'" >&2; exit 1; }
[ -n "$caption" ] || { echo "make-failure-picture.sh: '$image' has no caption (string 7330)" >&2; exit 1; }
prefix=$(realpath -m -- "$prefix")  # Wine wants an absolute prefix
image=$(realpath -- "$image")
out=$(realpath -m -- "$out")

export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
work=$(mktemp -d "${TMPDIR:-/tmp}/failure-picture.XXXXXX")
xvfb_pid=
cleanup() {
  timeout 20 wineserver -k </dev/null >/dev/null 2>&1 || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf -- "$work"
}
trap cleanup EXIT
# Wine and the bootstrap run in a current directory of their own, never the repository or the build
# folder: the shell's deletion under Wine can reach the files of the current directory.
mkdir "$work/cwd"
cd "$work/cwd"
fail() { echo "make-failure-picture.sh: $*" >&2; exit 1; }
quiet() { "$@" </dev/null >/dev/null 2>&1; }

# The prefix: Wine's own fonts (Tahoma for the text, Marlett for the close button, which Debian's
# Wine does not find by itself) and a virtual desktop of the picture's size.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  quiet timeout 120 wineboot -i || fail "wineboot failed in $WINEPREFIX"
  quiet timeout 60 wineserver -w || true
fi
quiet timeout 20 wineserver -p
quiet timeout 60 wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f
quiet timeout 60 wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 640x300 /f
for font in marlett.ttf tahoma.ttf tahomabd.ttf; do
  for dir in /usr/share/wine/fonts /usr/lib/wine/fonts; do
    if [ -f "$dir/$font" ]; then cp -f "$dir/$font" "$WINEPREFIX/drive_c/windows/Fonts/"; break; fi
  done
done
# A server started with this screen's DISPLAY serves the run below.
quiet timeout 20 wineserver -k || true
quiet timeout 60 wineserver -w || true

# A screen of its own: Xvfb picks a free display number and writes it to fd 3.
timeout 180 Xvfb -displayfd 3 -screen 0 640x300x24 -nolisten tcp 3>"$work/display" </dev/null \
  >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$work/display")
quiet timeout 20 wineserver -p

(
  code=0
  timeout 60 wine "$image" -x </dev/null >/dev/null 2>&1 || code=$?
  echo "$code" >"$work/exit.tmp" && mv "$work/exit.tmp" "$work/exit"
) &

window=
for _ in $(seq 150); do
  window=$(timeout 5 xdotool search --name "^$caption\$" 2>/dev/null | head -n1) || true
  [ -n "$window" ] && break
  [ -f "$work/exit" ] && fail "the bootstrap exited with $(cat "$work/exit") before showing its box"
  sleep 0.2
done
[ -n "$window" ] || fail "no window named '$caption' appeared"
title=$(timeout 5 xprop -id "$window" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p')
[ "$title" = "$caption" ] || fail "the box's title is '$title', not '$caption'"
echo "ok: the box's title is '$caption'"

# Take the picture once the screen has stopped changing (the box is painted).
previous=
for _ in $(seq 20); do
  sleep 0.3
  timeout 10 import -window root -strip -define png:exclude-chunks=date,time "png:$work/shot.png"
  current=$(md5sum <"$work/shot.png")
  [ "$current" = "$previous" ] && break
  previous=$current
done
colours=$(identify -format '%k' "$work/shot.png")
[ "$colours" -gt 8 ] || fail "the picture has only $colours colours: nothing was drawn"

timeout 5 xdotool key Return
for _ in $(seq 100); do [ -f "$work/exit" ] && break; sleep 0.1; done
[ -f "$work/exit" ] || fail "the box did not go away on Enter"
code=$(cat "$work/exit")
[ "$code" -eq 87 ] || fail "the bootstrap exited with $code, not 87"
echo "ok: dismissed with Enter, exit code 87"

mkdir -p "$(dirname "$out")"
mv -f "$work/shot.png" "$out"
echo "$out"
