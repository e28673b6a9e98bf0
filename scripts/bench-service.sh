#!/usr/bin/env bash
# Figures of the running service under Wine, each side by side with a minimal
# reference service in the same prefix and run: idle cost, command and stop
# latency, memory after many ticks with events and commands, and the
# executable's size and imports. Not a test: it prints the figures and keeps
# them in build/bench/bench-service.txt.
#
#   bash scripts/bench-service.sh [--idle-seconds 60] [--runs 20] [--ticks 1000]
#
# The defaults take about 25 minutes; smaller values give a quick look.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset win32 >/dev/null
cmake --build --preset win32 -j 2 --target PalvexProManager standin_kernel standin_notifier \
  scctl boxes holdfile appendlines procs refservice refdesign palvexctl

# shellcheck source=scripts/wine-env.sh
source scripts/wine-env.sh
palvex_start_display
PALVEX_WINE_TEMPLATE="$(palvex_wine_template)"
export PALVEX_WINE_TEMPLATE PALVEX_E2E_WORK="$PWD/build/bench"
mkdir -p build/bench
python3 tests/e2e/bench_service.py --exe build/win32/src/app/PalvexProManager.exe \
  --tools build/win32/tools --out build/bench/bench-service.txt "$@"
