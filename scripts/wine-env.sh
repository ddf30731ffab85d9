# Sourced by the scripts that run Windows programs: a Wine prefix of the build's own, headless and quiet.
# wine_up starts its wineserver and services with stdio on /dev/null, so that no server holds a
# caller's pipe open (ctest would otherwise wait on it); wine_down stops that server again.
# EXESTUB_WINEARCH=win64 picks the build's 64-bit prefix instead (build/wineprefix64), where the
# 32-bit programs run under WoW64 as on most users' Windows; CTest's emulator (wine-run.sh) follows
# the same variable.
: "${build:?set build to the build tree}"
export WINEARCH=${EXESTUB_WINEARCH:-win32}
case "$WINEARCH" in
  win32) export WINEPREFIX="$build/wineprefix" ;;
  win64) export WINEPREFIX="$build/wineprefix64" ;;
  *) echo "wine-env.sh: EXESTUB_WINEARCH must be win32 or win64, not '$WINEARCH'" >&2; return 2 ;;
esac
export WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY

# Runs a command in a current directory of its own, made for it and removed after it: a Windows
# program never starts in the repository or the build folder, whose files the shell's deletion
# under Wine can reach through the current directory.
in_own_cwd() {
  local dir status=0
  dir=$(mktemp -d "${TMPDIR:-/tmp}/exestub-cwd.XXXXXX")
  (cd "$dir" && "$@") || status=$?
  rm -rf -- "$dir"
  return "$status"
}

wine_up() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    in_own_cwd wineboot -i </dev/null >/dev/null 2>&1
    wineserver -w </dev/null >/dev/null 2>&1 || true
  fi
  # A server that is running already (started on demand by the build's winepath, say, and about to
  # exit) makes -p fail: wait for it to go, then start ours; a persistent one is simply used.
  if ! wineserver -p </dev/null >/dev/null 2>&1; then
    timeout 10 wineserver -w </dev/null >/dev/null 2>&1 || true
    wineserver -p </dev/null >/dev/null 2>&1 || true
  fi
  in_own_cwd wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
}

wine_down() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
}
