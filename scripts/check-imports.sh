#!/usr/bin/env bash
# Fails unless the given Windows executable imports system DLLs only.
set -euo pipefail
exe="$1"
allowed='^(KERNEL32|USER32|ADVAPI32|msvcrt|GDI32|SHELL32|ole32|WS2_32)\.dll$'
imports="$(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')"
echo "$exe imports: $(echo "$imports" | tr '\n' ' ')"
bad="$(echo "$imports" | grep -Eiv "$allowed" || true)"
if [ -n "$bad" ]; then
  echo "check-imports: $exe needs DLLs beyond the system's own: $bad" >&2
  exit 1
fi
