#!/usr/bin/env bash
# Runs every fuzz target for SECONDS (default 600), all at once, and shows
# that they are alive: every 10 seconds a status line with each target's
# executions, coverage and corpus size, at the end a table. New inputs stay
# in build/fuzz/fuzz/corpus/<target>/, crashing ones in build/fuzz/artifacts/.
# On a crash it names the target and the input and exits non-zero.
#
# Each target runs in sessions of a few seconds over its growing corpus, so
# that the figures come from libFuzzer's own final statistics.
#
#   bash scripts/fuzz.sh [SECONDS]     SECONDS a whole number above 0
#   bash scripts/fuzz.sh -h | --help   this text
set -euo pipefail
source "$(dirname "$0")/help.sh" "$@"
[ $# -le 1 ] || refuse "$2"
cd "$(dirname "$0")/.."
seconds=${1:-600}
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || refuse "$seconds" "not a number of seconds above 0:"
targets=(command parameter response diagnostics modem ppp)
session=8  # seconds; a status line every 10 s then shows every target's last session

bash scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
work=build/fuzz/progress
rm -rf "$work"
mkdir -p "$work" build/fuzz/artifacts

# The last figure that libFuzzer's log gives for a pattern, or 0.
last_figure() {
  local figure
  figure=$(sed -n "$1" "$2" | tail -1)
  echo "${figure:-0}"
}

# One target's sessions. Its state file holds, after every session: seconds
# run, executions, coverage, corpus size, inputs added, and the crashing
# input or "-".
fuzz_target() {
  local target=$1 start deadline executions=0 added=0 coverage corpus crash status left
  local log="$work/$target.log" state="$work/$target.state"
  start=$(date +%s)
  deadline=$((start + seconds))
  echo "0 0 0 0 0 -" >"$state"
  while left=$((deadline - $(date +%s))); [ "$left" -gt 0 ]; do
    status=0
    build/fuzz/fuzz/fuzz_"$target" -max_total_time=$((left < session ? left : session)) -timeout=10 \
      -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$target-" \
      "build/fuzz/fuzz/corpus/$target" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
    executions=$((executions + $(last_figure 's/^stat::number_of_executed_units: *//p' "$log")))
    added=$((added + $(last_figure 's/^stat::new_units_added: *//p' "$log")))
    coverage=$(last_figure 's/^#[0-9]*.* cov: \([0-9]*\) .*/\1/p' "$log")
    corpus=$(last_figure 's/^#[0-9]*.* corp: \([0-9]*\)\/.*/\1/p' "$log")
    crash=-
    if [ "$status" -ne 0 ]; then
      crash=$(sed -n 's/.*Test unit written to \([^ ]*\).*/\1/p' "$log" | tail -1)
      crash=${crash:-unknown}
    fi
    echo "$(($(date +%s) - start)) $executions $coverage $corpus $added $crash" >"$state"
    [ "$crash" = - ] || return 0
  done
}

started=$(date +%s)
pids=()
for target in "${targets[@]}"; do
  fuzz_target "$target" &
  pids+=($!)
done
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT

running() {
  local pid
  for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && return 0; done
  return 1
}

echo "fuzzing ${targets[*]} for $seconds s each"
while running; do
  for _ in $(seq 10); do running && sleep 1; done
  line="$(($(date +%s) - started)) s:"
  for target in "${targets[@]}"; do
    read -r ran executions coverage corpus added crash <"$work/$target.state"
    line+="  $target $executions execs in $ran s, cov $coverage, corpus $corpus"
    [ "$crash" = - ] || line+=" CRASHED"
    line+=";"
  done
  echo "${line%;}"
done
trap - EXIT

crashed=()
printf '%-12s %8s %12s %10s %9s %8s %8s\n' target seconds executions execs/s coverage added crashes
for target in "${targets[@]}"; do
  read -r ran executions coverage corpus added crash <"$work/$target.state"
  crashes=0
  if [ "$crash" != - ]; then
    crashes=1
    crashed+=("fuzz_$target crashed on the input $crash (its log: $work/$target.log)")
  fi
  printf '%-12s %8d %12d %10d %9d %8d %8d\n' "$target" "$ran" "$executions" \
    $((executions / (ran > 0 ? ran : 1))) "$coverage" "$added" "$crashes"
done
[ ${#crashed[@]} -eq 0 ] || { printf '%s\n' "${crashed[@]}" >&2; exit 1; }
