#!/usr/bin/env bash
# Builds vostrel and runs every test: on the host (x86_64, the suites also
# under Valgrind memcheck), on 64-bit Arm under qemu-user, on the host with
# AddressSanitizer and UndefinedBehaviorSanitizer, with ThreadSanitizer, and
# each fuzz target for a short while. Warnings are errors. Installs what is
# missing first (see scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
for preset in host aarch64 asan tsan fuzz; do
  echo "==== $preset"
  cmake --workflow --preset "$preset" --fresh
done
echo "==== all test runs passed"
