#!/usr/bin/env bash
# Builds the host preset and runs vostrel-modem's data path benchmark
# (bench/data_bench.cpp): the program on --pty with a PPP host on the
# other end, 1400-byte UDP datagrams each way to and from 127.0.0.1
# (10.0.2.2 to the device), a UDP echo's round trip through the link
# beside one over the loopback alone, the program's memory over a long
# transfer, and the pseudo-terminal, the framing and libslirp each alone.
# Then it writes the figures, with what bounds each way and the machine
# and date, into README.md's data section. About a minute.
#
#   bash scripts/bench-data.sh            medians of five repetitions
#   bash scripts/bench-data.sh -- ARGS    ARGS go to Google Benchmark
#                                         (--benchmark_filter=DataPath,
#                                         say); such a run leaves README.md
#                                         as it is
#   bash scripts/bench-data.sh -h | --help  this text
set -euo pipefail
source "$(dirname "$0")/help.sh" "$@"
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
  [ "$1" = -- ] || refuse "$1"
  shift
fi

started=$SECONDS
bash scripts/setup.sh
cmake --preset host >/dev/null
cmake --build --preset host --target data_bench >/dev/null
out=build/host/bench
program=$out/data_bench

if [ $# -gt 0 ]; then
  "$program" "$@"
  exit 0
fi

# One run, and one CSV file, for each benchmark: a CSV file takes the
# same counters in every row.
load=$(cut -d' ' -f1 /proc/loadavg)
rm -f "$out"/data-*.csv
number=0
for benchmark in $("$program" --benchmark_list_tests); do
  number=$((number + 1))
  repeated=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true)
  [[ "$benchmark" != DataMemory* ]] || repeated=()
  "$program" --benchmark_filter="^$benchmark\$" "${repeated[@]}" \
    --benchmark_out="$out/data-$number.csv" --benchmark_out_format=csv >&2
done

# "name value" lines: each rate's median Mbit/s, each round trip's median
# microseconds, and the memory figures in KiB.
awk -F, '
  $1 == "name" { delete column; for (i = 1; i <= NF; i++) { h = $i; gsub(/"/, "", h); column[h] = i }; next }
  {
    name = $1; gsub(/"/, "", name)
    if (name ~ /_median$/) {
      sub(/_median$/, "", name); sub(/\/real_time$/, "", name)
      if (name ~ /RoundTrip/) print name, $column["real_time"]
      else print name, $column["Mbit"]
    } else if (name ~ /^DataMemory/) {
      print "datagrams_each_way", $column["datagrams_each_way"]
      print "rss_settled", $column["rss_settled_KiB"]; print "hwm_settled", $column["hwm_settled_KiB"]
      print "rss_at_end", $column["rss_at_end_KiB"]; print "hwm_at_end", $column["hwm_at_end_KiB"]
    }
  }' "$out"/data-*.csv >"$out/data-figures.txt"

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
# The machine may be shared: how busy it was as the run began.
machine="$cpu, $(nproc) cores (load average $load as the run began), Linux $(uname -r | cut -d- -f1), $(date +%Y-%m-%d)"
awk -v machine="$machine" -v revision="$(git rev-parse --short HEAD)" '
  { f[$1] = $2 }
  # The slowest of the three alone, one way.
  function bound(pty, framing, slirp) {
    if (f[pty] <= f[framing] && f[pty] <= f[slirp]) return "the pseudo-terminal"
    return f[framing] <= f[slirp] ? "the framing" : "libslirp"
  }
  END {
    printf "Measured on %s, vostrel-modem at %s: medians of five repetitions; Mbit/s of the 1400-byte payloads.\n\n", \
      machine, revision
    print "| 1400-byte UDP datagrams | host to network | network to host |"
    print "|---|---:|---:|"
    printf "| the data path: vostrel-modem on `--pty`, PPP, libslirp | %.0f Mbit/s | %.0f Mbit/s |\n", \
      f["DataPath/to_network"], f["DataPath/from_network"]
    printf "| the pseudo-terminal alone (the frames, written as on the path) | %.0f Mbit/s | %.0f Mbit/s |\n", \
      f["PtyAlone/to_modem"], f["PtyAlone/to_host"]
    printf "| the framing alone (decoded, encoded) | %.0f Mbit/s | %.0f Mbit/s |\n", f["FrameDecode"], f["FrameEncode"]
    printf "| libslirp alone, behind the modem'"'"'s adapter | %.0f Mbit/s | %.0f Mbit/s |\n", \
      f["SlirpAlone/to_network"], f["SlirpAlone/from_network"]
    printf "| the slowest stage alone | %s | %s |\n\n", bound("PtyAlone/to_modem", "FrameDecode", "SlirpAlone/to_network"), \
      bound("PtyAlone/to_host", "FrameEncode", "SlirpAlone/from_network")
    printf "A UDP echo of 1400 bytes: %.0f µs there and back through the link, %.0f µs over the loopback alone, so the link adds %.0f µs a round trip.\n", \
      f["DataRoundTrip"], f["LoopbackRoundTrip"], f["DataRoundTrip"] - f["LoopbackRoundTrip"]
    printf "The program'"'"'s memory after 10,000 datagrams each way: VmRSS %d KiB, VmHWM %d KiB; after %d each way: VmRSS %d KiB, VmHWM %d KiB.\n", \
      f["rss_settled"], f["hwm_settled"], f["datagrams_each_way"], f["rss_at_end"], f["hwm_at_end"]
  }' "$out/data-figures.txt" >"$out/data-table.md"
cat "$out/data-table.md"

awk -v table="$out/data-table.md" '
  /<!-- data table -->/ { print; while ((getline line < table) > 0) print line; skipping = 1; next }
  /<!-- end of data table -->/ { skipping = 0 }
  !skipping' README.md >"$out/README.md"
mv "$out/README.md" README.md
echo "bench-data: wrote the figures into README.md; took $((SECONDS - started)) s" >&2
