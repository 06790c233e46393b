#!/usr/bin/env bash
# Regenerates the committed ABI dumps abi/libvostrel.<arch>.abi from the
# host (x86_64), aarch64 and arm builds, for an interface change that is meant.
# Review the change with git diff abi/ before committing it.
#
#   bash scripts/abi-dump.sh     (no arguments; -h, --help: this text)
set -euo pipefail
source "$(dirname "$0")/help.sh" "$@"
[ $# -eq 0 ] || refuse "$1"
cd "$(dirname "$0")/.."

bash scripts/setup.sh
for preset in host aarch64 arm; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target abi_dump
done
