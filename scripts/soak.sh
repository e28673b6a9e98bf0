#!/usr/bin/env bash
# Soak run of the service under Wine (not part of the default test run):
# random commands, event lines appended by a second process, list files held
# open at random, pause and continue; then checks that the service still
# answers, that its handles and memory did not grow, that no appended event
# line was lost and that it started no process but kernels and notifiers.
#
#   bash scripts/soak.sh [--minutes 10] [--seed N]
#
# CI can run the one-minute version: bash scripts/soak.sh --minutes 1
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset win32 >/dev/null
cmake --build --preset win32 -j 2 --target PalvexProManager standin_kernel standin_notifier \
  scctl boxes holdfile appendlines procs refservice palvexctl

# shellcheck source=scripts/wine-env.sh
source scripts/wine-env.sh
palvex_start_display
PALVEX_WINE_TEMPLATE="$(palvex_wine_template)"
export PALVEX_WINE_TEMPLATE PALVEX_E2E_WORK="$PWD/build/soak"
python3 tests/e2e/soak.py --exe build/win32/src/app/PalvexProManager.exe \
  --tools build/win32/tools "$@"
