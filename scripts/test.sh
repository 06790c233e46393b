#!/usr/bin/env bash
# Builds vostrel and runs every test, one workflow after the other: on the
# host (x86_64, the suites also under Valgrind memcheck, with clang-tidy,
# bpfmt and the ABI check), on 64-bit Arm under qemu-user with GCC and with
# clang, lld and a device's hardening, on 32-bit Arm under qemu-user, on
# the host with AddressSanitizer and UndefinedBehaviorSanitizer, with
# ThreadSanitizer, each fuzz target for a short while, and the example on a
# fresh minimal Debian (example-set). Warnings are errors. Installs what is
# missing first (scripts/setup.sh). Each workflow's output is kept in
# build/logs/WORKFLOW.log. Ends with what failed (the failed tests and their
# failure lines, so that the end of the output says why), then one row per
# workflow: passed or failed, its seconds, and the peak memory of its
# largest process.
#
#   bash scripts/test.sh         (no arguments; -h, --help: this text)
set -euo pipefail
source "$(dirname "$0")/help.sh" "$@"
[ $# -eq 0 ] || refuse "$1"
cd "$(dirname "$0")/.."

bash scripts/setup.sh
workflows=(host aarch64 clang-aarch64 arm asan tsan fuzz example-set package)

run_workflow() {
  case "$1" in
    example-set) bash scripts/check-example-set.sh ;;
    package) bash scripts/check-package.sh ;;
    *) cmake --workflow --preset "$1" --fresh ;;
  esac
}

# The names of a workflow's failed tests and the lines that say why, or
# a failed build's errors: at most 80 lines, so that the summary stays in
# view at the end of a long output.
why_failed() {
  {
    sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$1"
    grep -E -A6 ': Failure$|\*\*\*(Timeout|Exception)|error:' "$1"
  } | head -80
}

logs=build/logs
mkdir -p "$logs"
rows=()
failed=()
peak=$(mktemp)
trap 'rm -f "$peak"' EXIT
for workflow in "${workflows[@]}"; do
  echo "==== $workflow"
  started=$(date +%s)
  result=passed
  # GNU time gives the largest resident size of any process it waited for.
  /usr/bin/time -f %M -o "$peak" bash -c "$(declare -f run_workflow); run_workflow $workflow" 2>&1 |
    tee "$logs/$workflow.log" || result=failed
  [ "$result" = passed ] || failed+=("$workflow")
  peak_mb=$(($(tail -1 "$peak") / 1024))
  rows+=("$(printf '%-14s %-7s %7d %7d' "$workflow" "$result" $(($(date +%s) - started)) "$peak_mb")")
done

for workflow in "${failed[@]}"; do
  echo "==== why $workflow failed (all of it: $logs/$workflow.log)"
  why_failed "$logs/$workflow.log"
done
echo "==== summary"
printf '%-14s %-7s %7s %7s\n' workflow result seconds peak-MB
printf '%s\n' "${rows[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "==== failed: ${failed[*]}"
  exit 1
fi
echo "==== all test runs passed"
