# Sourced by the scripts that run Windows programs under Wine.
#
# palvex_start_display: starts a virtual X display (Xvfb) for this shell and
#   exports DISPLAY; it is stopped when the shell exits.
# palvex_wine_template: makes (once per build tree) a fresh 32-bit Wine prefix
#   to copy from, and prints its path.
# palvex_new_prefix DIR: makes DIR a fresh prefix, copied from the template,
#   and exports WINEPREFIX for it.
# palvex_end_prefix: ends every process of the current prefix.

export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:-fixme-all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

palvex_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

palvex_start_display() {
  if [ -n "${PALVEX_DISPLAY_PID:-}" ]; then
    return 0
  fi
  local n
  for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X${n}-lock" ] && [ ! -e "/tmp/.X11-unix/X${n}" ]; then
      Xvfb ":${n}" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
      PALVEX_DISPLAY_PID=$!
      export DISPLAY=":${n}"
      local i
      for i in $(seq 1 50); do
        [ -e "/tmp/.X11-unix/X${n}" ] && break
        sleep 0.1
      done
      export PALVEX_DISPLAY_PID
      trap 'palvex_stop_display' EXIT
      return 0
    fi
  done
  echo "wine-env: no free X display number" >&2
  return 1
}

palvex_stop_display() {
  if [ -n "${PALVEX_DISPLAY_PID:-}" ]; then
    kill "$PALVEX_DISPLAY_PID" 2>/dev/null || true
    wait "$PALVEX_DISPLAY_PID" 2>/dev/null || true
    unset PALVEX_DISPLAY_PID
  fi
}

palvex_wine_template() {
  local template="${PALVEX_WINE_TEMPLATE:-$palvex_root/build/wine-template}"
  if [ ! -f "$template/.ready" ]; then
    rm -rf "$template"
    mkdir -p "$(dirname "$template")"
    WINEPREFIX="$template" WINEDEBUG=-all wineboot -i >/dev/null 2>&1
    WINEPREFIX="$template" wineserver -w
    touch "$template/.ready"
  fi
  echo "$template"
}

palvex_new_prefix() {
  local dir="$1" template
  template="$(palvex_wine_template)"
  rm -rf "$dir"
  mkdir -p "$(dirname "$dir")"
  cp -a "$template" "$dir"
  export WINEPREFIX="$dir"
}

palvex_end_prefix() {
  if [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  fi
}
