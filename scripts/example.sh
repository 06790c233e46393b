#!/usr/bin/env bash
# Builds the library on the host and takes one AT command line from receipt
# to answer with examples/road.c. Pass a line of your own as argument.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh >/dev/null
cmake --preset host >/dev/null
cmake --build --preset host --target road >/dev/null
exec build/host/examples/road "$@"
