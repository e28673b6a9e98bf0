#!/usr/bin/env bash
# PalvexProManager.exe as a real service under 32-bit Wine, in a prefix of its own:
#   1. started by hand, the dispatcher cannot connect: one event with the system's text, exit 0;
#   2. "/INSTALL /SILENT" from a folder with blanks registers the service with its quoted path,
#      its description, its recovery actions (asked for; Wine keeps none) and its two event log
#      sources, and starts it; pause, continue, interrogate, a custom code and stop move it as
#      the service control manager expects, and the process then ends with exit code 0;
#   3. "/UNINSTALL /SILENT" removes it and its event log sources;
#   4. a stop while the kernels are being started ends the starts at once, and the process ends
#      soon after it reports stopped.
#
# Usage: service_wine_test.sh PalvexProManager.exe TOOLS_DIR WORK_DIR DESCRIPTION
# TOOLS_DIR holds scctl.exe, procs.exe and DEVEVODIREdi.exe. Needs DISPLAY (or starts a virtual
# display) and makes its prefix from PALVEX_WINE_TEMPLATE (scripts/wine-env.sh).
set -euo pipefail

exe="$(realpath "$1")"
description="$4"
name=PalvexProManagerService

# shellcheck source=tests/wine/wine_test_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/wine_test_lib.sh"
wine_test_begin "$3" "$2"

state_of() { scctl query "$name" | sed -n 's/^state=\([0-9]*\).*/\1/p'; }
now_ms() { date +%s%3N; }

# The service's event lines reach the standard error of the process that started the Wine
# server (and with it services.exe): this script starts it, so they land in one file.
events="$work/events.log"
wineserver -p
wine cmd /c exit 2>"$events"

# The product in a folder with blanks, with the stand-in kernel beside it.
folder_unix="$WINEPREFIX/drive_c/Program Files/Palvex Suite"
folder='C:\Program Files\Palvex Suite'
mkdir -p "$folder_unix"
cp "$exe" "$folder_unix/PalvexProManager.exe"
cp "$tools/DEVEVODIREdi.exe" "$folder_unix/"
product="$folder\\PalvexProManager.exe"
shared_unix="$WINEPREFIX/drive_c/users/Public/PalvexProManager"

# 1. Started by hand. Wine's dispatcher gives up only after about 10 s (Windows refuses at once);
# the timer fires meanwhile in this process, but its ticks do nothing outside the service.
set +e
timeout 60 wine "$product" 2>"$work/by-hand.err"
code=$?
set -e
expect "started by hand ends with exit code 0 (got $code)" test "$code" -eq 0
expect "started by hand writes the system's text for 1063" \
  grep -q 'err:eventlog:ReportEventW L"Service controller connect failed"' "$work/by-hand.err"

# 2. Installed, controlled, stopped. The trace shows the service calls the installation makes,
# and the access list it gives the program folder.
set +e
WINEDEBUG="$WINEDEBUG,trace+service,trace+advapi" timeout 120 wine "$product" /INSTALL /SILENT \
  2>"$work/install.err"
code=$?
set -e
expect "installing ends with exit code 0 (got $code)" test "$code" -eq 0
config="$(scctl qc "$name")"
echo "$config"
expect "registered as its own process" grep -qx 'type=0x10' <<<"$config"
expect "registered to start automatically" grep -qx 'start=2' <<<"$config"
expect "registered to ignore start errors" grep -qx 'errorcontrol=0' <<<"$config"
expect "registered with its path in double quotes" \
  grep -qxF "binpath=\"$folder\\PalvexProManager.exe\"" <<<"$config"
expect "registered under the local system account" grep -qx 'account=LocalSystem' <<<"$config"
expect "registered with the display name" grep -qx "display=$name" <<<"$config"
config2="$(scctl qc2 "$name")"
echo "$config2"
expect "described" grep -qxF "description=$description" <<<"$config2"
# Wine answers the failure actions with success and keeps nothing (reading them back is refused
# with 124): that the installation asked for them shows in the trace.
expect "recovery actions asked for" \
  grep -Eq 'trace:service:ChangeServiceConfig2A [0-9A-Fa-f]+ 2 ' "$work/install.err"
# Wine keeps no access lists (the call answers 0 and the folder keeps its list): that the
# program folder was given the lock, owner and list protected (0x80000005), shows in the trace.
expect "the program folder's lock handed over" \
  grep -qF 'trace:advapi:ConvertStringSecurityDescriptorToSecurityDescriptorA "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"' \
  "$work/install.err"
expect "the lock set on the program folder, without its last backslash" \
  grep -qF 'trace:advapi:SetNamedSecurityInfoA "C:\\Program Files\\Palvex Suite" 1 -2147483643 ' \
  "$work/install.err"
for source in "$name" PalvexProManager.exe; do
  expect "event log source $source names the executable" \
    test "$(source_value "$source" EventMessageFile)" = "$product"
  expect "event log source $source supports the three entry types" \
    test "$(source_value "$source" TypesSupported)" = 0x7
done
expect "started after installation" scctl wait "$name" running 60000
expect "sc query shows it running" bash -c "timeout 60 wine sc query $name | grep -q RUNNING"
expect "running accepts stop, pause and continue, and shutdown" \
  grep -q 'state=4 accepted=0x7 ' <<<"$(scctl query "$name")"

pid="$(procs find PalvexProManager.exe | head -n 1)"
expect "the service process runs" test -n "$pid"

expect "pause is taken" scctl pause "$name"
expect "pause ends in paused" scctl wait "$name" paused 10000
expect "interrogate while paused reports paused" \
  grep -q '^state=7 ' <<<"$(scctl interrogate "$name")"
expect "continue is taken" scctl continue "$name"
expect "continue ends in running" scctl wait "$name" running 10000
expect "a custom code is taken" scctl control "$name" 128
expect "a custom code changes nothing" test "$(state_of)" = 4
expect "interrogate while running reports running" \
  grep -q '^state=4 accepted=0x7 ' <<<"$(scctl interrogate "$name")"

procs wait "$pid" 60000 >"$work/service-exit.txt" &
waiter=$!
sleep 1
expect "stop is taken" scctl stop "$name"
stopped="$(scctl wait "$name" stopped 20000 || true)"
expect "stop ends in stopped, still accepting the controls" grep -q '^state=1 accepted=0x7 ' \
  <<<"$stopped"
wait "$waiter" || true
expect "the stopped service's process ends with exit code 0" grep -qx 'exit=0' \
  "$work/service-exit.txt"

# 3. Removed.
set +e
timeout 120 wine "$product" /UNINSTALL /SILENT 2>"$work/uninstall.err"
code=$?
set -e
expect "removing ends with exit code 0 (got $code)" test "$code" -eq 0
expect "the service is gone" grep -qx 'error=1060' <<<"$(scctl query "$name")"
for source in "$name" PalvexProManager.exe; do
  expect "event log source $source is gone" source_gone "$source"
done

# 4. Stopped while the kernels are being started (one every 500 ms on the third tick).
mkdir -p "$shared_unix"
for port in $(seq 7001 7060); do printf '%s\r\n' "$port"; done >"$shared_unix/GroupList.txt"
kernel_log="$folder_unix/standin-log.txt"
rm -f "$kernel_log"
kernels() { if [ -f "$kernel_log" ]; then grep -c DEVEVODIREdi "$kernel_log" || true; else echo 0; fi; }

set +e
timeout 120 wine "$product" /INSTALL /SILENT 2>>"$work/install.err"
set -e
expect "installed again and running" scctl wait "$name" running 60000
pid="$(procs find PalvexProManager.exe | head -n 1)"
deadline=$(($(now_ms) + 60000))
while [ "$(kernels)" -lt 3 ] && [ "$(now_ms)" -lt "$deadline" ]; do sleep 0.2; done
expect "the kernels are being started" test "$(kernels)" -ge 3

procs wait "$pid" 60000 >"$work/service-exit-2.txt" &
waiter=$!
sleep 0.5
stop_at=$(now_ms)
scctl stop "$name" >/dev/null || true
scctl wait "$name" stopped 20000 >/dev/null || true
started_by_stop="$(kernels)"
wait "$waiter" || true
ended_at=$(now_ms)
sleep 2
started_in_all="$(kernels)"
echo "kernels: $started_by_stop when stopped, $started_in_all in all;" \
  "process ended $((ended_at - stop_at)) ms after the stop request"
expect "the process ends with exit code 0" grep -qx 'exit=0' "$work/service-exit-2.txt"
expect "the process ends promptly after the stop" test $((ended_at - stop_at)) -lt 8000
expect "no kernel starts after the stop" test "$started_in_all" -le $((started_by_stop + 2))
expect "not every listed kernel was started" test "$started_in_all" -lt 60

set +e
timeout 120 wine "$product" /UNINSTALL /SILENT 2>>"$work/uninstall.err"
set -e

echo "--- event lines"
grep 'ReportEvent' "$events" || true
wine_test_end
