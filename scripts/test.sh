#!/usr/bin/env bash
# Sets up this machine (Debian 12) and runs every test:
#   1. installs what is missing (scripts/setup.sh);
#   2. builds and runs the native unit tests, then the same under
#      AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. cross-builds the product, its installer package (wixl) and the Windows
#      test programs with mingw-w64 and checks that the executable imports
#      system DLLs only;
#   4. runs the Windows tests under 32-bit Wine on a virtual X display
#      (contract suites, supervisor ticks with real child processes, the
#      service under Wine's service control manager, the executable's
#      resources, the package under Wine's msiexec, the end-to-end suite),
#      then a one-minute soak run of the service;
#   5. runs each fuzz target for a bounded time under the sanitizers.
# CI runs exactly this, with CI=true.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc 2>/dev/null || echo 2)"
step() { printf '\n==== %s\n' "$*"; }

step "setup"
bash scripts/setup.sh

for preset in native asan; do
  step "build and test: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

step "build: win32"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
bash scripts/check-imports.sh build/win32/src/app/PalvexProManager.exe
bash scripts/check-imports.sh build/win32/src/app/palvexctl.exe

step "test: win32 under Wine"
# shellcheck source=scripts/wine-env.sh
source scripts/wine-env.sh
palvex_start_display
PALVEX_WINE_TEMPLATE="$(palvex_wine_template)"
export PALVEX_WINE_TEMPLATE
palvex_new_prefix "$PWD/build/wine-ctest"
ctest --preset win32 -j 1
palvex_end_prefix

step "soak: ${PALVEX_SOAK_MINUTES:-1} minute(s) under Wine"
bash scripts/soak.sh --minutes "${PALVEX_SOAK_MINUTES:-1}"

step "fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash scripts/fuzz.sh build/fuzz "${PALVEX_FUZZ_SECONDS:-30}"

step "all tests passed"
