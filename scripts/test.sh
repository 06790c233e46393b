#!/usr/bin/env bash
# Builds vostrel and runs every test, one workflow after the other: on the
# host (x86_64, the suites also under Valgrind memcheck, with clang-tidy,
# bpfmt and the ABI check), on 64-bit Arm under qemu-user with GCC and with
# clang, lld and a device's hardening, on 32-bit Arm under qemu-user, on
# the host with AddressSanitizer and UndefinedBehaviorSanitizer, with
# ThreadSanitizer, each fuzz target for a short while, and the example on a
# fresh minimal Debian (example-set), and the Debian packages built, checked
# and installed into a fresh root (package). Warnings are errors. Installs what is
# missing first (scripts/setup.sh). Each workflow's output is kept in
# build/logs/WORKFLOW.log. Ends with what failed (the failed tests and their
# failure lines, so that the end of the output says why), then the skipped
# tests with the reason each gave, then one row per workflow: passed or
# failed, how many of its tests passed, were skipped and failed, its
# seconds, and the peak memory of its largest process. Exits 1 when any
# workflow failed.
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

# The names of a workflow's failed tests, then the lines that say why, or
# a failed build's errors: at most 80 lines in all, so that the summary
# stays in view at the end of a long output. Reads the whole log, and
# succeeds whatever it finds.
why_failed() {
  awk -v log_file="$1" '
    /^The following tests FAILED:/ { in_list = 1 }
    in_list { names[++name_count] = $0 }
    /^Errors while running CTest/ { in_list = 0 }
    /: Failure$|\*\*\*(Timeout|Exception)|error:/ { context = 7 }
    context > 0 && !in_list { lines[++line_count] = $0; context-- }
    END {
      for (i = 1; i <= name_count && printed < 80; i++) { print names[i]; printed++ }
      for (i = 1; i <= line_count && printed < 80; i++) { print lines[i]; printed++ }
      if (name_count + line_count > printed)
        printf "... %d more lines of it in %s\n", name_count + line_count - printed, log_file
    }' "$1"
}

# The counts of a workflow's tests, from the lines that CTest ends each run
# with: "passed skipped failed", or "- - -" where no tests ran.
test_counts() {
  awk '
    / tests passed, [0-9]+ tests? failed out of [0-9]+$/ { ran = 1; failed += $4; total += $NF }
    /^The following tests did not run:/ { in_list = 1; next }
    in_list && /\(Skipped\)$/ { skipped++; next }
    in_list { in_list = 0 }
    END { if (ran) print total - failed - skipped, skipped + 0, failed; else print "- - -" }' "$1"
}

# For each skipped test of a workflow, its name and the last line of its
# output that says why (behind a GoogleTest "Skipped", or else the last
# line that is not GoogleTest's), from the workflow's log and CTest's log
# of all output in build/WORKFLOW.
skip_reasons() {
  local ctest_log=build/$2/Testing/Temporary/LastTest.log
  awk '/^The following tests did not run:/ { in_list = 1; next }
    in_list && /\(Skipped\)$/ { sub(/^[ \t]*[0-9]+ - /, ""); sub(/ \(Skipped\)$/, ""); print; next }
    in_list { in_list = 0 }' "$1" >"$skipped"
  [ -s "$skipped" ] || return 0
  [ -f "$ctest_log" ] || ctest_log=/dev/null
  awk -v workflow="$2" '
    FILENAME == ARGV[1] { wanted[$0] = 1; next }
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); output = 0; next }
    /^Output:$/ { output = 1; reason = ""; given = 0; after_skipped = 0; getline; next }
    /^<end of output>$/ { if (output && name in wanted) reasons[name] = reason; output = 0; next }
    !output { next }
    after_skipped { reason = $0; after_skipped = 0; given = 1; next }
    /: Skipped$/ { after_skipped = 1; next }
    /^\[ RUN/ { given = 0 }
    !given && NF && !/^\[/ { reason = $0 }
    END {
      for (name in wanted) printf "%s %s: %s\n", workflow, name, (name in reasons && reasons[name] != "") ? reasons[name] : "(no reason printed)"
    }' "$skipped" "$ctest_log" | sort
}

logs=build/logs
mkdir -p "$logs"
rows=()
failed=()
peak=$(mktemp)
skipped=$(mktemp)
trap 'rm -f "$peak" "$skipped"' EXIT
for workflow in "${workflows[@]}"; do
  echo "==== $workflow"
  started=$(date +%s)
  result=passed
  # GNU time gives the largest resident size of any process it waited for.
  /usr/bin/time -f %M -o "$peak" bash -c "$(declare -f run_workflow); run_workflow $workflow" 2>&1 |
    tee "$logs/$workflow.log" || result=failed
  [ "$result" = passed ] || failed+=("$workflow")
  peak_mb=$(awk 'END { print ($0 ~ /^[0-9]+$/) ? int($0 / 1024) : "-" }' "$peak")
  read -r passed skipped_count failed_count < <(test_counts "$logs/$workflow.log")
  rows+=("$(printf '%-14s %-7s %7s %7s %7s %7d %7s' "$workflow" "$result" "$passed" "$skipped_count" \
    "$failed_count" $(($(date +%s) - started)) "$peak_mb")")
done

for workflow in "${failed[@]}"; do
  echo "==== why $workflow failed (all of it: $logs/$workflow.log)"
  why_failed "$logs/$workflow.log"
done
echo "==== skipped tests, and why"
for workflow in "${workflows[@]}"; do
  skip_reasons "$logs/$workflow.log" "$workflow"
done
echo "==== summary (tests passed, skipped and failed)"
printf '%-14s %-7s %7s %7s %7s %7s %7s\n' workflow result passed skipped failed seconds peak-MB
printf '%s\n' "${rows[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "==== failed: ${failed[*]}"
  exit 1
fi
echo "==== all test runs passed"
