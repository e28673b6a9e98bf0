#!/usr/bin/env bash
# The resources of PalvexProManager.exe under 32-bit Wine, read the way Event Viewer and
# inventory tools read them:
#   1. the message table: loaded as a data file, identifier 0 formatted with one insertion text
#      (with "%", "%1", double quotes, CR LF and a long line) gives that text exactly;
#   2. the version resource: GetFileVersionInfoA gives the build's version, the company, the
#      product, the description and the original file name;
#   3. the shipped executable is stripped and names its debug information file.
#
# Usage: resources_wine_test.sh PalvexProManager.exe TOOLS_DIR WORK_DIR VERSION
# TOOLS_DIR holds resinfo.exe. Makes its prefix from PALVEX_WINE_TEMPLATE (scripts/wine-env.sh).
set -euo pipefail

exe="$(realpath "$1")"
version="$4"

# shellcheck source=tests/wine/wine_test_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/wine_test_lib.sh"
wine_test_begin "$3" "$2"

# 1. The message table.
long="$(head -c 6000 /dev/zero | tr '\0' 'x')"
texts=(
  'Cannot open file "C:\Program Files\Palvex\GroupList.txt". The process cannot access the file'
  '100% done, %1 and %%s and %0 stay as they are'
  "$(printf 'Win32 Error.  Code: 5.\nAccess denied')"
  "$(printf 'two lines\r\nin one "quoted" text %%n')"
  "a long line: $long"
)
i=0
for text in "${texts[@]}"; do
  printf '%s' "$text" >"$work/insert-$i.txt"
  rm -f "$work/formatted-$i.txt"
  out="$(resinfo message "$exe" 0 "$work/insert-$i.txt" "$work/formatted-$i.txt")" || true
  expect "message 0 with text $i formats (${out:-no output})" test -f "$work/formatted-$i.txt"
  expect "message 0 with text $i is the text exactly" \
    cmp -s "$work/insert-$i.txt" "$work/formatted-$i.txt"
  i=$((i + 1))
done

# 2. The version resource.
info="$(resinfo version "$exe")"
echo "$info"
for line in "fixed=$version.0" "product=$version.0" "CompanyName=Palvex" \
  "ProductName=Palvex Pro Manager" "FileDescription=Palvex monitoring suite manager service" \
  "FileVersion=$version" "ProductVersion=$version" "OriginalFilename=PalvexProManager.exe"; do
  expect "version resource: $line" grep -qxF "$line" <<<"$info"
done

# 3. Stripped, with its debug information beside it.
sections="$(i686-w64-mingw32-objdump -h "$exe")"
expect "the executable carries no debug sections" bash -c '! grep -q "\.debug_" <<<"$1"' - "$sections"
expect "the executable links its debug information" grep -q '\.gnu_debuglink' <<<"$sections"
expect "the debug information is beside it" \
  grep -q '\.debug_info' <<<"$(i686-w64-mingw32-objdump -h "$exe.debug")"
echo "size: $(stat -c %s "$exe") bytes (debug information: $(stat -c %s "$exe.debug") bytes)"

wine_test_end
