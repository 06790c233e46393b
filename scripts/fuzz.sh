#!/usr/bin/env bash
# Runs every fuzz target for longer than the test run does: SECONDS each
# (default 600), all four at once. New inputs stay in build/fuzz/corpus/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}

bash scripts/setup.sh >/dev/null
cmake --preset fuzz -DVOSTREL_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build --preset fuzz
ctest --preset fuzz --timeout $((seconds + 600))
