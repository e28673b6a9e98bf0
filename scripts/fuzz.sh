#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time, each from its seed
# corpus (fuzz/corpus/<target>/), under the sanitizers the build was made with.
# Usage: scripts/fuzz.sh BUILD_DIR SECONDS
set -euo pipefail
build="$1"
seconds="$2"
root="$(cd "$(dirname "$0")/.." && pwd)"
shopt -s nullglob
found=0
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  found=1
  name="$(basename "$target")"
  work="$build/fuzz-work/$name"
  mkdir -p "$work"
  echo "fuzz: $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work" "$root/fuzz/corpus/${name#fuzz_}" 2>&1 | tail -n 12
done
if [ "$found" -eq 0 ]; then
  echo "fuzz: no targets built yet"
fi
