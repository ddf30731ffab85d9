# Sourced by the scripts that run Windows programs: a Wine prefix of the build's own, headless and quiet.
# wine_up starts its wineserver and services with stdio on /dev/null, so that no server holds a
# caller's pipe open (ctest would otherwise wait on it); wine_down stops that server again.
: "${build:?set build to the build tree}"
export WINEPREFIX="$build/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY

wine_up() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i </dev/null >/dev/null 2>&1
    wineserver -w </dev/null >/dev/null 2>&1 || true
  fi
  wineserver -p </dev/null >/dev/null 2>&1
  wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
}

wine_down() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
}
