# Sourced by the Wine test scripts of this folder: a prefix of the script's own, the checks and
# their count, and the test tools.
#
# wine_test_begin WORK_DIR TOOLS_DIR: makes WORK_DIR (exported as $work, absolute) and a fresh
#   prefix in it from PALVEX_WINE_TEMPLATE (scripts/wine-env.sh), on the display in DISPLAY or on
#   a virtual one of its own; both are ended when the script exits.
# expect DESCRIPTION COMMAND...: the command must succeed; wine_test_end reports and sets the
#   exit code.
# scctl, procs, resinfo ARGS...: the test tools, their output without CR.
# source_value SOURCE VALUE, source_gone SOURCE: an event log source's registry value as
#   "reg query" prints it, and whether its key is gone.

wine_test_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=scripts/wine-env.sh
source "$wine_test_root/scripts/wine-env.sh"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }
expect() {
  local what="$1"
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

wine_test_begin() {
  mkdir -p "$1"
  work="$(realpath "$1")"
  tools="$(realpath "$2")"
  wine_test_own_display=
  if [ -z "${DISPLAY:-}" ]; then
    unset PALVEX_DISPLAY_PID
    palvex_start_display
    wine_test_own_display=1
  fi
  palvex_new_prefix "$work/prefix"
  trap wine_test_cleanup EXIT
}

wine_test_cleanup() {
  palvex_end_prefix
  if [ -n "$wine_test_own_display" ]; then palvex_stop_display; fi
}

wine_test_end() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

scctl() { timeout 120 wine "$tools/scctl.exe" "$@" 2>/dev/null | tr -d '\r'; }
procs() { timeout 120 wine "$tools/procs.exe" "$@" 2>/dev/null | tr -d '\r'; }
resinfo() { timeout 120 wine "$tools/resinfo.exe" "$@" 2>/dev/null | tr -d '\r'; }

event_sources='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application'
source_value() {
  timeout 60 wine reg query "$event_sources\\$1" /v "$2" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
source_gone() { ! timeout 60 wine reg query "$event_sources\\$1" >/dev/null 2>&1; }
