#!/usr/bin/env bash
# Builds vostrel and runs every test, one workflow after the other: on the
# host (x86_64, the suites also under Valgrind memcheck, with clang-tidy,
# bpfmt and the ABI check), on 64-bit Arm under qemu-user with GCC and with
# clang, lld and a device's hardening, on 32-bit Arm under qemu-user, on
# the host with AddressSanitizer and UndefinedBehaviorSanitizer, with
# ThreadSanitizer, each fuzz target for a short while, and the example on a
# fresh minimal Debian (example-set). Warnings are errors. Installs what is
# missing first (scripts/setup.sh). Ends with one row per workflow: passed
# or failed, its seconds, and the peak memory of its largest process.
#
#   bash scripts/test.sh         (no arguments; -h, --help: this text)
set -euo pipefail
source "$(dirname "$0")/help.sh" "$@"
[ $# -eq 0 ] || refuse "$1"
cd "$(dirname "$0")/.."

bash scripts/setup.sh
workflows=(host aarch64 clang-aarch64 arm asan tsan fuzz example-set)

run_workflow() {
  case "$1" in
    example-set) bash scripts/check-example-set.sh ;;
    *) cmake --workflow --preset "$1" --fresh ;;
  esac
}

rows=()
failed=()
peak=$(mktemp)
trap 'rm -f "$peak"' EXIT
for workflow in "${workflows[@]}"; do
  echo "==== $workflow"
  started=$(date +%s)
  result=passed
  # GNU time gives the largest resident size of any process it waited for.
  /usr/bin/time -f %M -o "$peak" bash -c "$(declare -f run_workflow); run_workflow $workflow" || result=failed
  [ "$result" = passed ] || failed+=("$workflow")
  peak_mb=$(($(tail -1 "$peak") / 1024))
  rows+=("$(printf '%-14s %-7s %7d %7d' "$workflow" "$result" $(($(date +%s) - started)) "$peak_mb")")
done

echo "==== summary"
printf '%-14s %-7s %7s %7s\n' workflow result seconds peak-MB
printf '%s\n' "${rows[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "==== failed: ${failed[*]}"
  exit 1
fi
echo "==== all test runs passed"
