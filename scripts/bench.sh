#!/usr/bin/env bash
# Builds the host preset and runs the benchmarks, then sets each figure
# beside its floor in a table, writes the table, with a sentence on what
# was run and on which machine, into README.md's speed section, draws
# docs/speed.svg with gnuplot (scripts/speed.gp: one command from receipt
# to answer, the report path, each function against the line's length
# beside its floor, and each as a multiple of its floor), and refreshes
# the modem's table. It says at its start how long it will take: about
# 6 minutes on a 15-core AMD EPYC virtual machine, and at its end how long
# it took.
#
#   bash scripts/bench.sh                 medians of five repetitions, run
#                                         in a random order among all
#                                         benchmarks
#   bash scripts/bench.sh --before REV    also the library as it was at git
#                                         revision REV, built beside it in
#                                         build/bench-before: both run with
#                                         the same benchmark program, three
#                                         rounds in turn, medians of all
#                                         their repetitions (about 9 minutes);
#                                         the table gains a column of REV's
#                                         figures, the plot stays as it is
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
[ -z "$before" ] || git rev-parse --verify --quiet "$before^{commit}" >/dev/null || refuse "$before" "no such revision"

started=$SECONDS
bash scripts/setup.sh
cmake --preset host >/dev/null
cmake --build --preset host --target vostrel_bench modem_bench >/dev/null
# The library that runs: the work tree's, as it is now.
measured="the library at $(git rev-parse --short HEAD)"
[ -z "$(git status --porcelain -- src include)" ] || measured="$measured with changes not committed"
out=build/host/bench
program=$out/vostrel_bench

runs=(now)
declare -A library=([now]=build/host)
if [ -n "$before" ]; then
  runs+=(before)
  library[before]=build/bench-before/build
  rounds=3
  repetitions=3
  min_time=0.2
else
  rounds=1
  repetitions=5
  min_time=0.5
fi

# A number of seconds as people say it.
duration() {
  if [ "$1" -lt 90 ]; then echo "$1 s"; else echo "$((($1 + 30) / 60)) minutes"; fi
}

# Each repetition runs for about 1.4 times the minimum time (Google
# Benchmark aims past it); the modem's part and the table take seconds.
"$program" --benchmark_list_tests "$@" | sed 's/^BM_//' >"$out/order.txt"
benchmarks=$(wc -l <"$out/order.txt")
estimate=$(awk -v n="$benchmarks" -v runs="$((rounds * ${#runs[@]}))" -v r="$repetitions" -v t="$min_time" \
  'BEGIN { printf "%.0f", n * runs * r * t * 1.4 + 10 }')
if [ -n "$before" ]; then
  echo "bench: $benchmarks benchmarks of $repetitions repetitions, $rounds rounds of this library and $before's: about $(duration "$estimate")" >&2
else
  echo "bench: $benchmarks benchmarks of $repetitions repetitions: about $(duration "$estimate")" >&2
fi

if [ -n "$before" ]; then
  # REV's sources are checked out only while its library is built.
  tree=build/bench-before
  trap 'git worktree remove --force "$tree/src" 2>/dev/null || true' EXIT
  git worktree remove --force "$tree/src" 2>/dev/null || rm -rf "$tree/src"
  git worktree add --detach "$tree/src" "$before" >/dev/null
  cmake -S "$tree/src" -B "$tree/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOSTREL_TESTS=OFF >/dev/null
  cmake --build "$tree/build" --target vostrel >/dev/null
  git worktree remove --force "$tree/src"
  trap - EXIT
fi

rm -f "$out"/results-*.csv
for round in $(seq "$rounds"); do
  for run in "${runs[@]}"; do
    echo "==== round $round of $rounds: the library $run" >&2
    # The library found first is the one the benchmark program runs with.
    # The repetitions of all benchmarks run in a random order, so that a
    # slow spell of a shared machine falls on a few repetitions of many
    # benchmarks and not on all of one, its floor left out.
    LD_LIBRARY_PATH=${library[$run]} "$program" --benchmark_repetitions="$repetitions" \
      --benchmark_min_time="$min_time" --benchmark_report_aggregates_only=true \
      --benchmark_enable_random_interleaving=true \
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

# One row per benchmark that is no floor, in the program's order (the runs
# come in a random one): name, ns, floor ns, before ns (NaN where there is
# none).
awk '
  FILENAME ~ /order\.txt$/ { order[++n] = $1; next }
  { time[$1, $2] = $3 }
  END {
    for (i = 1; i <= n; i++) {
      name = order[i]
      if (name ~ /_floor(\/|$)/) continue
      floor = name; if (!sub(/\//, "_floor/", floor)) floor = floor "_floor"
      printf "%s %s %s %s\n", name, time["now", name], \
        (("now", floor) in time) ? time["now", floor] : "NaN", \
        (("before", name) in time) ? time["before", name] : "NaN"
    }
  }' "$out/order.txt" "$out/medians.txt" >"$out/rows.txt"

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
if [ "$partial" = yes ]; then
  echo "bench: took $(duration $((SECONDS - started))); README.md and the plot left as they were" >&2
  exit 0
fi

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
cores="$(nproc --all) cores"
# Under taskset, say so.
[ "$(nproc)" -eq "$(nproc --all)" ] || cores="$cores (the run on $(nproc) of them)"
machine="$cpu, $cores, Linux $(uname -r | cut -d- -f1), $(date +%Y-%m-%d)"

# Plot data: the rows with a line length ("function length ns floor-ns")
# and those without ("benchmark ns floor-ns").
awk '$1 ~ /\/[0-9]+$/ { split($1, part, "/"); print part[1], part[2], $2, $3 }' "$out/rows.txt" >"$out/sized.dat"
awk '$1 !~ /\// { print $1, $2, $3 }' "$out/rows.txt" >"$out/fixed.dat"
gnuplot -e "sized='$out/sized.dat'; fixed='$out/fixed.dat'; machine='$machine'" scripts/speed.gp >docs/speed.svg

# vostrel-modem: commands per second and resident memory, a table of its own.
# (Two runs: a CSV file takes the same counters in every row.)
for part in Pipelined MillionCommands Flood; do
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
# Each state a client can grow, flooded past its limit.
awk -F, '
  $1 == "name" { for (i = 1; i <= NF; i++) { h = $i; gsub(/"/, "", h); column[h] = i }
                 print "| state flooded (100,000 steps) | resident KiB after 10,000 | after 100,000 |"
                 print "|---|---:|---:|"; next }
  $1 ~ /ModemFlood\// {
    name = $1; gsub(/"/, "", name); sub(/^ModemFlood\//, "", name); sub(/\/iterations:1$/, "", name)
    gsub(/_/, " ", name)
    printf "| %s | %.0f | %.0f |\n", name, $column["rss_after_10k_KiB"], $column["rss_after_last_KiB"]
  }' "$out/modem-Flood.csv" >"$out/flood-table.md"
cat "$out/modem-table.md" "$out/flood-table.md"

# What was run, the table, and the largest ratios to the floors, between
# the markers in README.md: nothing there outlives the run that wrote it.
{
  if [ -n "$before" ]; then
    echo "Measured on $machine, $measured beside the library as it was at $(git rev-parse --short "$before")" \
      "(\"before\", committed $(git log -1 --format=%cs "$before")), under the same benchmark program:" \
      "medians of three rounds in turn, each of three repetitions."
  else
    echo "Measured on $machine, $measured: medians of five repetitions, run in a random order among all benchmarks."
  fi
  echo
  cat "$out/table.md"
  echo
  awk '
    $1 ~ /\/[0-9]+$/ && $3 != "NaN" {
      split($1, part, "/")
      class = part[1] ~ /_worst$/ ? "worst" : part[2] <= 64 ? "short" : "long"
      if (!(class in best) || $2 / $3 > best[class]) { best[class] = $2 / $3; which[class] = $1 }
    }
    END {
      printf "The largest ratios: %.2f on lines of 16 to 64 bytes (%s), %.2f on lines of 4 KiB and longer (%s),", \
        best["short"], which["short"], best["long"], which["long"]
      printf " and %.2f for a worst case against `strlen` (%s).\n", best["worst"], which["worst"]
    }' "$out/rows.txt"
} >"$out/table-with-machine.md"
awk -v table="$out/table-with-machine.md" -v modem="$out/modem-table.md" -v flood="$out/flood-table.md" '
  /<!-- speed table -->/ { print; while ((getline line < table) > 0) print line; skipping = 1; next }
  /<!-- modem table -->/ { print; while ((getline line < modem) > 0) print line; skipping = 1; next }
  /<!-- flood table -->/ { print; while ((getline line < flood) > 0) print line; skipping = 1; next }
  /<!-- end of (speed|modem|flood) table -->/ { skipping = 0 }
  !skipping' README.md >"$out/README.md"
mv "$out/README.md" README.md
echo "bench: wrote the tables into README.md and the plot into docs/speed.svg; took $(duration $((SECONDS - started)))" >&2
