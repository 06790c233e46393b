#!/usr/bin/env bash
# Builds the host preset and runs the benchmarks, then sets each figure
# beside its floor in a table, writes the table and the machine it ran on
# into README.md's speed section, and draws docs/speed.svg with gnuplot:
# each function's cost against the line's length, log-log, beside its
# floor.
#
#   bash scripts/bench.sh                 medians of five repetitions
#   bash scripts/bench.sh --before REV    also the library as it was at git
#                                         revision REV, built beside it in
#                                         build/bench-before: both run with
#                                         the same benchmark program, three
#                                         rounds in turn, medians of all
#                                         their repetitions; the table gains
#                                         a column and the plot a line
#   bash scripts/bench.sh [--before REV] -- ARGS
#                                         ARGS go to Google Benchmark
#                                         (--benchmark_filter=GetParam, say);
#                                         such a run leaves README.md and the
#                                         plot as they are
#   bash scripts/bench.sh -h | --help     this text
set -euo pipefail
source "$(dirname "$0")/help.sh" "$@"
cd "$(dirname "$0")/.."

before=""
if [ "${1:-}" = --before ]; then
  [ $# -ge 2 ] || refuse "$1" "no revision after"
  before=$2
  shift 2
fi
if [ $# -gt 0 ]; then
  [ "$1" = -- ] || refuse "$1"
  shift
fi
partial=no
[ $# -eq 0 ] || partial=yes

bash scripts/setup.sh
cmake --preset host >/dev/null
cmake --build --preset host --target vostrel_bench modem_bench >/dev/null
out=build/host/bench
program=$out/vostrel_bench

runs=(now)
declare -A library=([now]=build/host)
if [ -n "$before" ]; then
  tree=build/bench-before
  git worktree remove --force "$tree/src" 2>/dev/null || rm -rf "$tree/src"
  git worktree add --detach "$tree/src" "$before" >/dev/null
  cmake -S "$tree/src" -B "$tree/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOSTREL_TESTS=OFF >/dev/null
  cmake --build "$tree/build" --target vostrel >/dev/null
  runs+=(before)
  library[before]=$tree/build
  rounds=3
  repetitions=(--benchmark_repetitions=3 --benchmark_min_time=0.2)
else
  rounds=1
  repetitions=(--benchmark_repetitions=5)
fi

rm -f "$out"/results-*.csv
for round in $(seq "$rounds"); do
  for run in "${runs[@]}"; do
    echo "==== round $round of $rounds: the library $run" >&2
    # The library found first is the one the benchmark program runs with.
    LD_LIBRARY_PATH=${library[$run]} "$program" "${repetitions[@]}" --benchmark_report_aggregates_only=true \
      --benchmark_out="$out/results-$run-$round.csv" --benchmark_out_format=csv "$@" >&2
  done
done

# The median of each benchmark's medians over the rounds, per library:
# lines "run name ns", name without BM_ and _median.
awk -F, '
  FNR == 1 { split(FILENAME, part, "results-"); run = part[2]; sub(/-[0-9]+\.csv$/, "", run) }
  $1 ~ /_median"$/ {
    name = $1; gsub(/"/, "", name); sub(/^BM_/, "", name); sub(/_median$/, "", name)
    key = run " " name
    if (!(key in count)) order[++n] = key
    value[key, ++count[key]] = $3
  }
  END {
    for (i = 1; i <= n; i++) {
      key = order[i]; m = count[key]
      for (a = 1; a <= m; a++) for (b = a + 1; b <= m; b++)
        if (value[key, b] < value[key, a]) { t = value[key, a]; value[key, a] = value[key, b]; value[key, b] = t }
      median = m % 2 ? value[key, (m + 1) / 2] : (value[key, m / 2] + value[key, m / 2 + 1]) / 2
      print key, median
    }
  }' "$out"/results-*.csv >"$out/medians.txt"

# One row per benchmark that is no floor: name, ns, floor ns, before ns
# (NaN where there is none).
awk '
  { time[$1, $2] = $3; if ($1 == "now" && !($2 in seen)) { seen[$2] = 1; order[++n] = $2 } }
  END {
    for (i = 1; i <= n; i++) {
      name = order[i]
      if (name ~ /_floor(\/|$)/) continue
      floor = name; if (!sub(/\//, "_floor/", floor)) floor = floor "_floor"
      printf "%s %s %s %s\n", name, time["now", name], \
        (("now", floor) in time) ? time["now", floor] : "NaN", \
        (("before", name) in time) ? time["before", name] : "NaN"
    }
  }' "$out/medians.txt" >"$out/rows.txt"

{
  if [ -n "$before" ]; then
    echo "| benchmark | before ns | ns | floor ns | ratio | now/before |"
    echo "|---|---:|---:|---:|---:|---:|"
  else
    echo "| benchmark | ns | floor ns | ratio |"
    echo "|---|---:|---:|---:|"
  fi
  awk -v before="$before" '
    function cell(x) { return x == "NaN" ? "" : sprintf("%.1f", x) }
    function ratio(a, b) { return (a == "NaN" || b == "NaN") ? "" : sprintf("%.2f", a / b) }
    before != "" { printf "| %s | %s | %.1f | %s | %s | %s |\n", $1, cell($4), $2, cell($3), ratio($2, $3), ratio($2, $4); next }
    { printf "| %s | %.1f | %s | %s |\n", $1, $2, cell($3), ratio($2, $3) }' "$out/rows.txt"
} >"$out/table.md"
cat "$out/table.md"
[ "$partial" = no ] || exit 0

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
machine="$cpu, $(nproc) cores, Linux $(uname -r | cut -d- -f1), $(date +%Y-%m-%d)"
compared=""
[ -z "$before" ] || compared=", beside the library at $(git rev-parse --short "$before")"

# Plot data: function, line length, ns, floor ns, before ns.
awk '$1 ~ /\/[0-9]+$/ { split($1, part, "/"); print part[1], part[2], $2, $3, $4 }' "$out/rows.txt" >"$out/speed.dat"
gnuplot -e "data='$out/speed.dat'; machine='$machine'; before='$before'" scripts/speed.gp >docs/speed.svg

# vostrel-modem: commands per second and resident memory, a table of its own.
# (Two runs: a CSV file takes the same counters in every row.)
for part in Pipelined MillionCommands; do
  "$out/modem_bench" --benchmark_filter="$part" --benchmark_out="$out/modem-$part.csv" --benchmark_out_format=csv >&2
done
awk -F, '
  $1 == "name" { delete column; for (i = 1; i <= NF; i++) { h = $i; gsub(/"/, "", h); column[h] = i }; next }
  {
    name = $1; gsub(/"/, "", name)
    if (name ~ /Pipelined\/1\//) one = $column["items_per_second"]
    if (name ~ /Pipelined\/64\//) pipelined = $column["items_per_second"]
    if (name ~ /MillionCommands/) { settled = $column["rss_after_10k_KiB"]; last = $column["rss_after_1M_KiB"] }
  }
  END {
    print "| vostrel-modem over a socket pair | |"
    print "|---|---:|"
    printf "| commands per second, one at a time | %.0f |\n", one
    printf "| commands per second, 64 in flight | %.0f |\n", pipelined
    printf "| resident KiB after 10,000 commands | %.0f |\n", settled
    printf "| resident KiB after 1,000,000 commands | %.0f |\n", last
  }' "$out/modem-Pipelined.csv" "$out/modem-MillionCommands.csv" >"$out/modem-table.md"
cat "$out/modem-table.md"

# The tables between their markers in README.md, with the machine.
{
  echo "Measured on $machine$compared:"
  echo
  cat "$out/table.md"
} >"$out/table-with-machine.md"
awk -v table="$out/table-with-machine.md" -v modem="$out/modem-table.md" '
  /<!-- speed table -->/ { print; while ((getline line < table) > 0) print line; skipping = 1; next }
  /<!-- modem table -->/ { print; while ((getline line < modem) > 0) print line; skipping = 1; next }
  /<!-- end of (speed|modem) table -->/ { skipping = 0 }
  !skipping' README.md >"$out/README.md"
mv "$out/README.md" README.md
echo "bench: wrote the table into README.md and the plot into docs/speed.svg"
