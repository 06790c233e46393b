#!/usr/bin/env bash
# Sets up what the example needs (scripts/setup.sh example), builds
# vostrel-console and vostrel-modem on the host and runs the console on the
# sample session examples/session.txt: the answers, then what the library
# mirrored to the UART at level 1; then the modem on its own sample session
# examples/modem/session.txt, which a host stack might open with.
#
#   bash scripts/example.sh              the example
#   bash scripts/example.sh --explain    the console also prints what each
#                                        function of the library returns
#   bash scripts/example.sh -h | --help  this text
set -euo pipefail
source "$(dirname "$0")/help.sh" "$@"
for argument in "$@"; do [ "$argument" = --explain ] || refuse "$argument"; done
cd "$(dirname "$0")/.."

bash scripts/setup.sh example
echo "==== building vostrel-console and vostrel-modem (build/example)"
cmake --preset example >/dev/null
cmake --build --preset example --target vostrel-console vostrel-modem >/dev/null

uart=$(mktemp)
trap 'rm -f "$uart"' EXIT
echo "==== vostrel-console < examples/session.txt"
build/example/examples/vostrel-console --level 1 --uart "$uart" "$@" <examples/session.txt
echo "==== UART mirror (level 1)"
cat "$uart"
echo "==== vostrel-modem < examples/modem/session.txt"
build/example/examples/modem/vostrel-modem --level 0 <examples/modem/session.txt | tr -d '\r'
