#!/usr/bin/env bash
# Builds the host preset and runs the benchmarks (medians of five runs).
# From that one run it prints the table of each figure next to its floor,
# writes the table and the machine it ran on into README.md's speed
# section, and draws docs/speed.svg with gnuplot: each function's cost
# against the line's length, log-log, beside its floor. Extra arguments go
# to Google Benchmark (--benchmark_filter=GetParam, say); such a partial run
# leaves README.md and the plot as they are.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset host >/dev/null
cmake --build --preset host --target vostrel_bench >/dev/null
out=build/host/bench
build/host/bench/vostrel_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$out/results.csv" --benchmark_out_format=csv "$@" | tee "$out/report.txt"
[ $# -eq 0 ] || exit 0

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
machine="$cpu, $(nproc) cores, Linux $(uname -r | cut -d- -f1), $(date +%Y-%m-%d)"

# Plot data from the medians: function, line length, ns, floor ns.
awk -F, '
  $1 ~ /^"BM_.*\/[0-9]+_median"$/ {
    name = $1; gsub(/"/, "", name); sub(/^BM_/, "", name); sub(/_median$/, "", name)
    split(name, part, "/"); function_name = part[1]; length_ = part[2]
    is_floor = sub(/_floor$/, "", function_name)
    key = function_name " " length_
    if (!(key in seen)) { seen[key] = 1; order[++n] = key }
    if (is_floor) floor[key] = $3; else time[key] = $3
  }
  END {
    for (i = 1; i <= n; i++) {
      key = order[i]; split(key, part, " ")
      printf "%s %s %s %s\n", part[1], part[2], time[key], (key in floor) ? floor[key] : "NaN"
    }
  }' "$out/results.csv" >"$out/speed.dat"
gnuplot -e "data='$out/speed.dat'; machine='$machine'" scripts/speed.gp >docs/speed.svg

# The table between its markers in README.md, with the machine.
{
  echo "Measured on $machine:"
  echo
  sed -n '/^| benchmark |/,/^$/p' "$out/report.txt" | sed '/^$/d'
} >"$out/table.md"
awk -v table="$out/table.md" '
  /<!-- speed table -->/ { print; while ((getline line < table) > 0) print line; skipping = 1; next }
  /<!-- end of speed table -->/ { skipping = 0 }
  !skipping' README.md >"$out/README.md"
mv "$out/README.md" README.md
echo "bench: wrote the table into README.md and the plot into docs/speed.svg"
