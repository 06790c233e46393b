#!/usr/bin/env bash
# Builds vostrel and runs every test: on the host (x86_64), on 64-bit Arm
# under qemu-user, and on the host with AddressSanitizer and
# UndefinedBehaviorSanitizer. Warnings are errors. Installs what is missing
# first (see scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
for preset in host aarch64 asan; do
  echo "==== $preset"
  cmake --workflow --preset "$preset" --fresh
done
echo "==== all test runs passed"
