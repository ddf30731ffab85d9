# The shell tests' checks, sourced by them. Each runs COMMAND with its output in $check_log (which
# the caller sets, and may read back after a check), prints one "ok:" or "FAILED:" line and counts
# the failures in $failures.
#
#   check DESCRIPTION COMMAND...     COMMAND must succeed; its output is shown when it does not
#   refuses DESCRIPTION COMMAND...   COMMAND must fail
failures=0
check() {
  local what=$1
  shift
  if "$@" >"$check_log" 2>&1; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    sed 's/^/    /' "$check_log"
    failures=$((failures + 1))
  fi
}
refuses() {
  local what=$1
  shift
  if "$@" >"$check_log" 2>&1; then
    echo "FAILED: $what (was accepted)"
    failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}
