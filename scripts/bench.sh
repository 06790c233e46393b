#!/usr/bin/env bash
# Builds the host preset and runs the benchmarks (medians of five runs),
# ending with a table of each figure as a ratio to its floor. Extra
# arguments go to Google Benchmark (--benchmark_filter=GetParam, say).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh >/dev/null
cmake --preset host >/dev/null
cmake --build --preset host --target vostrel_bench >/dev/null
exec build/host/bench/vostrel_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
