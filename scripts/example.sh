#!/usr/bin/env bash
# Sets up what the example needs (scripts/setup.sh example), builds
# vostrel-console on the host and runs it on the sample session
# examples/session.txt: the answers, then what the library mirrored to the
# UART at level 1. Extra arguments go to the console (--explain).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh example
echo "==== building vostrel-console (build/example)"
cmake --preset example >/dev/null
cmake --build --preset example --target vostrel-console >/dev/null

uart=$(mktemp)
trap 'rm -f "$uart"' EXIT
echo "==== vostrel-console < examples/session.txt"
# The host's liblog prints the reports on stderr too; the UART shows them.
build/example/examples/vostrel-console --level 1 --uart "$uart" "$@" <examples/session.txt 2>/dev/null
echo "==== UART mirror (level 1)"
cat "$uart"
