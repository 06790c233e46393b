#!/usr/bin/env bash
# Line and branch coverage of src/ by the test suites: builds the coverage
# preset, runs every test, and writes build/coverage/report/index.html
# next to a summary on standard output.
#
#   bash scripts/coverage.sh     (no arguments; -h, --help: this text)
set -euo pipefail
source "$(dirname "$0")/help.sh" "$@"
[ $# -eq 0 ] || refuse "$1"
cd "$(dirname "$0")/.."

bash scripts/setup.sh
find build/coverage -name '*.gcda' -delete 2>/dev/null || true
cmake --workflow --preset coverage --fresh
mkdir -p build/coverage/report
measure=(gcovr --root . --filter 'src/' --object-directory build/coverage
  --exclude-unreachable-branches --exclude-throw-branches)
"${measure[@]}" --html-details build/coverage/report/index.html --print-summary \
  --txt build/coverage/report/lines.txt
"${measure[@]}" --branches --txt build/coverage/report/branches.txt
cat build/coverage/report/lines.txt build/coverage/report/branches.txt
