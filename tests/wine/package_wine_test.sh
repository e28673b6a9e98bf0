#!/usr/bin/env bash
# The installer package under 32-bit Wine's msiexec, in a prefix of its own:
#   1. "msiexec /i PKG /qn" installs into "C:\Program Files\Palvex\": the service runs with the
#      registration /INSTALL makes (its path in double quotes), its description reads back with
#      QueryServiceConfig2A, and both event log sources name the installed executable;
#   2. a newer package upgrades the running installation: one service, one installed product,
#      the new executable running;
#   3. an older package, and another package of the installed version, are refused and change
#      nothing;
#   4. "msiexec /x" leaves no service, no executable and no event log sources, and leaves the
#      shared folder and UserPath.dat as they were;
#   5. INSTALLDIR puts it into a folder with blanks, with its quoted path there, beside the
#      suite's kernel; a newer package without INSTALLDIR upgrades it in that folder (one
#      service, and the kernels beside it start again), and "msiexec /x" without INSTALLDIR
#      leaves no file of the package there.
#   6. METRICSDIR is stored as the service's MetricsDirectory value, which a newer package
#      given none keeps; without it the value names no folder.
#
# Usage: package_wine_test.sh PKG NEXT_PKG NEXT_AGAIN_PKG OLDER_PKG VERSION NEXT_VERSION
#                             TOOLS_DIR WORK_DIR DESCRIPTION
# TOOLS_DIR holds scctl.exe, procs.exe, resinfo.exe and the stand-in kernel DEVEVODIREdi.exe. Needs DISPLAY (or starts a virtual
# display) and makes its prefix from PALVEX_WINE_TEMPLATE (scripts/wine-env.sh).
set -euo pipefail

package="$(realpath "$1")"
next_package="$(realpath "$2")"
next_again_package="$(realpath "$3")"
older_package="$(realpath "$4")"
version="$5"
next_version="$6"
description="$9"
name=PalvexProManagerService

# shellcheck source=tests/wine/wine_test_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/wine_test_lib.sh"
wine_test_begin "$8" "$7"

# msiexec ARGS...: runs it with a verbose log in $work/msiexec-<n>.log; sets $code and $log.
runs=0
msiexec() {
  runs=$((runs + 1))
  log="$work/msiexec-$runs.log"
  set +e
  timeout 300 wine msiexec "$@" /qn /l*v "$(winepath -w "$log")" >/dev/null 2>>"$work/wine.err"
  code=$?
  set -e
  echo "msiexec $* -> exit code $code"
}
products() { # the installed products named Palvex Pro Manager
  timeout 60 wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s \
    2>/dev/null | tr -d '\r' | grep -c 'DisplayName *REG_SZ *Palvex Pro Manager$' || true
}
service_pid() { procs find PalvexProManager.exe | head -n 1; }
msiexec_tables() { msiinfo export "$1" "$2"; }

# check_installed FOLDER VERSION: the service of the installed executable in FOLDER runs, with
# the registration of /INSTALL and its event log sources.
check_installed() {
  local folder="$1" want="$2" exe="$1PalvexProManager.exe" config
  local exe_unix="$WINEPREFIX/drive_c/${exe:3}"
  exe_unix="${exe_unix//\\//}"
  expect "the executable is in $folder" test -f "$exe_unix"
  expect "the installed executable is version $want" \
    grep -qx "FileVersion=$want" <<<"$(resinfo version "$exe")"
  config="$(scctl qc "$name")"
  echo "$config"
  expect "registered as its own process" grep -qx 'type=0x10' <<<"$config"
  expect "registered to start automatically" grep -qx 'start=2' <<<"$config"
  expect "registered to ignore start errors" grep -qx 'errorcontrol=0' <<<"$config"
  expect "registered with its path in double quotes" grep -qxF "binpath=\"$exe\"" <<<"$config"
  expect "registered under the local system account" grep -qx 'account=LocalSystem' <<<"$config"
  expect "registered with the display name" grep -qx "display=$name" <<<"$config"
  expect "described" grep -qxF "description=$description" <<<"$(scctl qc2 "$name")"
  expect "started by the installation" scctl wait "$name" running 60000
  for source in "$name" PalvexProManager.exe; do
    expect "event log source $source names the executable" \
      test "$(source_value "$source" EventMessageFile)" = "$exe"
    expect "event log source $source supports the three entry types" \
      test "$(source_value "$source" TypesSupported)" = 0x7
  done
}

default_folder='C:\Program Files\Palvex\'
default_unix="$WINEPREFIX/drive_c/Program Files/Palvex"
shared_unix="$WINEPREFIX/drive_c/users/Public/PalvexProManager"

# 1. Into the default folder.
msiexec /i "$(winepath -w "$package")"
expect "installation ends with exit code 0 (got $code)" test "$code" -eq 0
check_installed "$default_folder" "$version"
expect "one installed product" test "$(products)" -eq 1
# The operator's console tool goes with the package when the build had it.
console=
if msiexec_tables "$package" File | grep -q '^palvexctl\.exe'; then
  console="$default_unix/palvexctl.exe"
  expect "the console tool is installed beside the executable" test -f "$console"
fi
deadline=$((SECONDS + 30))
while [ ! -f "$default_unix/UserPath.dat" ] && [ $SECONDS -lt $deadline ]; do sleep 0.5; done
expect "the service has set up the shared folder" test -f "$shared_unix/GroupList.txt"
old_pid="$(service_pid)"
# metrics_value: the MetricsDirectory text, empty when the value is missing or empty.
metrics_value() {
  timeout 60 wine reg query \
    'HKLM\SYSTEM\CurrentControlSet\Services\PalvexProManagerService\Parameters' \
    /v MetricsDirectory 2>/dev/null | tr -d '\r' | sed -n 's/^ *MetricsDirectory *REG_SZ *//p'
}
expect "without METRICSDIR no metrics folder is named (got '$(metrics_value)')" \
  test -z "$(metrics_value)"

# 2. Upgraded by a newer package.
msiexec /i "$(winepath -w "$next_package")"
expect "the upgrade ends with exit code 0 (got $code)" test "$code" -eq 0
check_installed "$default_folder" "$next_version"
expect "one installed product after the upgrade" test "$(products)" -eq 1
expect "one service process" test "$(procs find PalvexProManager.exe | wc -l)" -eq 1
new_pid="$(service_pid)"
expect "a new service process runs ($old_pid before, $new_pid now)" \
  test -n "$new_pid" -a "$new_pid" != "$old_pid"

# 3. An older package is refused by the package's launch condition (1603, which a Linux exit
# status keeps as 1603 & 255 = 67). Wine writes no error text into the log; the text is the
# package's own.
msiexec /i "$(winepath -w "$older_package")"
expect "an older package is refused with 1603 (exit code $code)" test "$code" -eq 67
expect "the older package found the newer installation" \
  grep -aq '^Property(S): WIX_DOWNGRADE_DETECTED = {' "$log"
expect "and installed nothing" bash -c '! grep -aq "InstallFiles" "$1"' - "$log"
expect "its launch condition carries the message that a newer version is installed" \
  grep -q 'A newer version of \[ProductName\] is already installed.' \
  <(msiexec_tables "$older_package" LaunchCondition)
expect "still the newer version" grep -qx "FileVersion=$next_version" \
  <<<"$(resinfo version "${default_folder}PalvexProManager.exe")"
# Another package of the installed version: Windows refuses it as the same product with another
# package code (1638) before it runs; Wine's installer has no such check and installs it over
# the installation, which stays one product and one running service.
msiexec /i "$(winepath -w "$next_again_package")"
echo "another package of the installed version: exit code $code under Wine"
expect "still one installed product" test "$(products)" -eq 1
expect "still one service process" test "$(procs find PalvexProManager.exe | wc -l)" -eq 1
expect "still running" scctl wait "$name" running 30000

# 4. Removed.
printf '7001\r\n7002\r\n' >"$shared_unix/GroupList.txt"
printf 'one\r\n' >"$shared_unix/LastEvent.Txt"
snapshot() { (cd "$WINEPREFIX/drive_c/users/Public" && find PalvexProManager -exec ls -ld --time-style=+%s {} + |
  awk '{print $1, $5, $6, $7}' && find PalvexProManager -type f -exec md5sum {} +) | sort; }
scctl stop "$name" >/dev/null || true
scctl wait "$name" stopped 20000 >/dev/null || true
before="$(snapshot)"
userpath_before="$(md5sum <"$default_unix/UserPath.dat")"
msiexec /x "$(winepath -w "$next_package")"
expect "removal ends with exit code 0 (got $code)" test "$code" -eq 0
expect "the service is gone" grep -qx 'error=1060' <<<"$(scctl query "$name")"
expect "the executable is gone" test ! -e "$default_unix/PalvexProManager.exe"
if [ -n "$console" ]; then
  expect "the console tool is gone" test ! -e "$console"
fi
expect "no installed product" test "$(products)" -eq 0
for source in "$name" PalvexProManager.exe; do
  expect "event log source $source is gone" source_gone "$source"
done
expect "the shared folder is as it was" test "$(snapshot)" = "$before"
expect "UserPath.dat is as it was" test "$(md5sum <"$default_unix/UserPath.dat" 2>/dev/null)" = \
  "$userpath_before"

# 5. Into a folder with blanks, beside the suite's kernel; upgraded and removed without naming
# the folder again. The shared folder still lists two ports.
blanks='C:\Palvex Suite\Manager Folder\'
blanks_unix="$WINEPREFIX/drive_c/Palvex Suite/Manager Folder"
mkdir -p "$blanks_unix"
cp "$tools/DEVEVODIREdi.exe" "$blanks_unix/"
kernel_log="$blanks_unix/standin-log.txt"
kernel_starts() { if [ -f "$kernel_log" ]; then grep -c DEVEVODIREdi "$kernel_log" || true; else echo 0; fi; }
kernels_running() { procs find DEVEVODIREdi.exe | grep -c . || true; }
# wait_for_kernel_starts N: until N kernel starts are in the log (the third tick starts them).
wait_for_kernel_starts() {
  local deadline=$((SECONDS + 60))
  while [ "$(kernel_starts)" -lt "$1" ] && [ $SECONDS -lt $deadline ]; do sleep 0.5; done
}
msiexec /i "$(winepath -w "$package")" "INSTALLDIR=$blanks" 'METRICSDIR=C:\metrics'
expect "installation into a folder with blanks ends with exit code 0 (got $code)" test "$code" -eq 0
expect "METRICSDIR is the service's MetricsDirectory (got '$(metrics_value)')" \
  test "$(metrics_value)" = 'C:\metrics'
check_installed "$blanks" "$version"
wait_for_kernel_starts 2
expect "the kernels beside it start ($(kernel_starts) started)" test "$(kernel_starts)" -eq 2

msiexec /i "$(winepath -w "$next_package")"
expect "the upgrade without INSTALLDIR ends with exit code 0 (got $code)" test "$code" -eq 0
check_installed "$blanks" "$next_version"
expect "nothing was installed into the default folder" test ! -e "$default_unix/PalvexProManager.exe"
expect "the upgrade keeps the metrics folder (got '$(metrics_value)')" \
  test "$(metrics_value)" = 'C:\metrics'
expect "one installed product after the upgrade in place" test "$(products)" -eq 1
expect "one service process after the upgrade in place" \
  test "$(procs find PalvexProManager.exe | wc -l)" -eq 1
wait_for_kernel_starts 4
expect "the upgraded service starts the kernels beside it again ($(kernel_starts) starts in all)" \
  test "$(kernel_starts)" -eq 4
expect "two kernels run ($(kernels_running))" test "$(kernels_running)" -eq 2
if [ -n "$console" ]; then
  expect "the console tool is upgraded in that folder too" test -f "$blanks_unix/palvexctl.exe"
fi

msiexec /x "$(winepath -w "$next_package")"
expect "removed from the folder with blanks without naming it (exit code $code)" test "$code" -eq 0
expect "the service is gone again" grep -qx 'error=1060' <<<"$(scctl query "$name")"
# What the service and the stand-in kernel wrote beside themselves stays, as the
# record of the shared folder always did: no file of the package is among it.
left="$(cd "$blanks_unix" && ls -A | LC_ALL=C sort | tr '\n' ' ')"
expect "no file of the package is left in that folder (left: $left)" \
  test "$left" = "DEVEVODIREdi.exe PalvexProManager.state.json UserPath.dat standin-log.txt "
expect "no installed product after the removal" test "$(products)" -eq 0

wine_test_end
