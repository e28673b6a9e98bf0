#!/usr/bin/env bash
# Builds PalvexProManager.exe and leaves it running as a Windows service under
# 32-bit Wine, on a virtual X display of its own:
#   1. installs what is missing (scripts/setup.sh) and builds the win32 preset;
#   2. prepares a persistent Wine prefix, build/run-prefix, with its own wine
#      server and Xvfb display, both kept running in the background; the
#      server's standard error (and with it the event log lines of the
#      service) goes to build/run/events.log;
#   3. puts the executable with the stand-in kernel and notifier and the
#      operator's tool palvexctl into "C:\Program Files\Palvex\" and the test
#      tools into "C:\palvex-tools\";
#   4. gives the shared folder a sample "GroupList.txt" of two ports (when it
#      has none yet), installs the service with its own /INSTALL /SILENT and
#      waits until it runs;
#   5. prints where everything is and how to command, watch, stop and remove it.
# Run again, it stops and removes the service it installed before, copies the
# new build and installs it again. Tear everything down with
#   bash scripts/run.sh --teardown
# The Windows paths below end in a literal backslash.
# shellcheck disable=SC1003
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
state="$root/build/run"
prefix="$root/build/run-prefix"
service="PalvexProManagerService"
program='C:\Program Files\Palvex\'
tools='C:\palvex-tools\'
shared='C:\users\Public\PalvexProManager\'

say() { printf 'run: %s\n' "$*"; }

xvfb_alive() {
  [ -f "$state/xvfb.pid" ] || return 1
  local pid
  pid="$(cat "$state/xvfb.pid")"
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "Xvfb" ]
}

teardown() {
  if [ -d "$prefix" ]; then
    say "ending the processes of $prefix"
    WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
    WINEPREFIX="$prefix" wineserver -w 2>/dev/null || true
  fi
  if xvfb_alive; then
    say "stopping Xvfb $(cat "$state/display")"
    kill "$(cat "$state/xvfb.pid")"
  fi
  rm -rf "$prefix" "$state"
  say "torn down"
}

if [ "${1:-}" = "--teardown" ]; then
  teardown
  exit 0
elif [ $# -gt 0 ]; then
  echo "usage: bash scripts/run.sh [--teardown]" >&2
  exit 2
fi

say "setup"
bash scripts/setup.sh

say "build (win32)"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$(nproc 2>/dev/null || echo 2)" --target PalvexProManager \
  standin_kernel standin_notifier scctl boxes procs holdfile appendlines palvexctl
bash scripts/check-imports.sh build/win32/src/app/PalvexProManager.exe
bash scripts/check-imports.sh build/win32/src/app/palvexctl.exe

# Warnings of the event log too (a kernel restarted).
export WINEDEBUG="${WINEDEBUG:-fixme-all,warn+eventlog}"

# shellcheck source=scripts/wine-env.sh
source scripts/wine-env.sh
mkdir -p "$state"

# A display of its own that outlives this script.
if ! xvfb_alive; then
  for n in $(seq 60 89); do
    if [ ! -e "/tmp/.X${n}-lock" ] && [ ! -e "/tmp/.X11-unix/X${n}" ]; then
      setsid Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 < /dev/null &
      echo $! > "$state/xvfb.pid"
      echo ":$n" > "$state/display"
      for _ in $(seq 1 50); do
        [ -e "/tmp/.X11-unix/X${n}" ] && break
        sleep 0.1
      done
      break
    fi
  done
  xvfb_alive || { echo "run: could not start Xvfb" >&2; exit 1; }
fi
export DISPLAY
DISPLAY="$(cat "$state/display")"

if [ ! -f "$prefix/.ready" ]; then
  say "new Wine prefix $prefix"
  rm -rf "$prefix"
  cp -a "$(palvex_wine_template)" "$prefix"
  touch "$prefix/.ready"
fi
export WINEPREFIX="$prefix"
cat > "$state/env.sh" <<EOF
# Source this to talk to the Wine prefix of scripts/run.sh.
export WINEPREFIX='$prefix' WINEARCH=win32 WINEDEBUG='$WINEDEBUG' DISPLAY='$DISPLAY'
export WINEDLLOVERRIDES='$WINEDLLOVERRIDES'
EOF

# The wine server first, with its standard error in the log; then the first
# program, which starts services.exe with the same standard error. Every
# service process inherits it, so the event log lines land in the log.
# A wine server works in a folder named after the prefix's device and inode.
server_running() {
  local dir pid
  dir="server-$(stat -c %D "$prefix")-$(printf '%x' "$(stat -c %i "$prefix")")"
  for pid in $(pgrep -u "$(id -u)" wineserver || true); do
    [ "$(basename "$(readlink "/proc/$pid/cwd" 2>/dev/null)")" = "$dir" ] && return 0
  done
  return 1
}
if ! server_running; then
  say "starting the wine server"
  wineserver -p 2>>"$state/events.log"
  wine cmd /c exit >/dev/null 2>>"$state/events.log"
fi

scctl() { wine "${tools}scctl.exe" "$@" | tr -d '\r'; }

mkdir -p "$prefix/drive_c/palvex-tools"
if [ -d "$prefix/drive_c/Program Files/Palvex" ] && \
   wine "${tools}scctl.exe" query "$service" >/dev/null 2>&1; then
  say "removing the service installed before"
  scctl stop "$service" >/dev/null || true
  scctl wait "$service" stopped 30000 >/dev/null
  wine "${program}PalvexProManager.exe" /UNINSTALL /SILENT
  scctl wait "$service" gone 30000 >/dev/null
fi

# New files by rename, so that a program still running keeps its old image.
copy() {
  mkdir -p "$(dirname "$2")"
  cp "$1" "$2.new"
  mv -f "$2.new" "$2"
}
copy build/win32/src/app/PalvexProManager.exe "$prefix/drive_c/Program Files/Palvex/PalvexProManager.exe"
copy build/win32/tools/DEVEVODIREdi.exe "$prefix/drive_c/Program Files/Palvex/DEVEVODIREdi.exe"
copy build/win32/tools/PalvexNotify.exe "$prefix/drive_c/Program Files/Palvex/PalvexNotify.exe"
copy build/win32/src/app/palvexctl.exe "$prefix/drive_c/Program Files/Palvex/palvexctl.exe"
for t in scctl boxes procs holdfile appendlines; do
  copy "build/win32/tools/$t.exe" "$prefix/drive_c/palvex-tools/$t.exe"
done

shared_linux="$prefix/drive_c/users/Public/PalvexProManager"
mkdir -p "$shared_linux"
[ -s "$shared_linux/GroupList.txt" ] || printf '7001\r\n7002\r\n' > "$shared_linux/GroupList.txt"
[ -e "$shared_linux/PalvexManager.ini" ] || printf '[Email]\r\nEnable=0\r\n' > "$shared_linux/PalvexManager.ini"

say "installing the service"
wine "${program}PalvexProManager.exe" /INSTALL /SILENT
scctl wait "$service" running 30000 >/dev/null
sleep 4  # the third tick starts the kernels

events="$state/events.log"
cat <<EOF

PalvexProManager runs as the Windows service "$service" under Wine.

  Shared folder    $shared
                   $shared_linux/
  Program folder   ${program}  ($prefix/drive_c/Program Files/Palvex/)
  Stand-in log     $prefix/drive_c/Program Files/Palvex/standin-log.txt
                   (one line per kernel or notifier started: pid, image, command line)

Talk to the prefix from a shell:
  source $state/env.sh

The service, its kernels, a waiting command and the last events:
  wine '${program}palvexctl.exe' status

Give a command (1 stop kernels, 2 restart kernels, 3 remove unlisted ports' data
and restart, 4 restart the notifier with 0 when mail is on, 5 reload the settings):
  wine '${program}palvexctl.exe' command restart-kernels --wait 10
  (or by hand: printf '\\x02' > '$shared_linux/Cmdbuffer.Dat')

Restart kernels that end by themselves: add to PalvexManager.ini
  [Kernels]
  Restart=1
and give command 5.

Watch the event log (each error event is an err:eventlog:ReportEventW line; warnings,
such as a kernel restarted, are warn:eventlog lines):
  tail -f $events | grep --line-buffered -E '(err|warn):eventlog'

Service control (state, pause, continue, interrogate, stop, start, configuration):
  wine '${tools}scctl.exe' query $service
  wine '${tools}scctl.exe' pause|continue|interrogate|stop|start|qc $service
Processes of the prefix:
  wine '${tools}procs.exe' list

Stop and remove the service:
  wine '${tools}scctl.exe' stop $service
  wine '${program}PalvexProManager.exe' /UNINSTALL /SILENT

Tear it all down (wine server, processes, display, prefix):
  bash scripts/run.sh --teardown
EOF
printf '\nRunning now:\n'
scctl query "$service"
wine "${tools}procs.exe" list | tr -d '\r' | grep -E 'PalvexProManager|DEVEVODIREdi|PalvexNotify' || true
