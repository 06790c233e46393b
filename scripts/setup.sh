#!/usr/bin/env bash
# Installs what building and testing vostrel needs on Debian 12 (bookworm):
# host and arm64 toolchains, Debian's Android liblog for both architectures,
# qemu-user to run arm64 tests, GoogleTest, and the tools of the check run.
# Run as root; as another user it prints the commands to run instead.
set -euo pipefail

host_packages=(
  cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  android-liblog-dev
  clang libclang-rt-14-dev valgrind gcovr
  g++-aarch64-linux-gnu qemu-user
)
arm64_packages=(android-liblog-dev:arm64 libgtest-dev:arm64 libc6:arm64 libstdc++6:arm64)

missing=()
for p in "${host_packages[@]}" "${arm64_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
arm64_known=$(dpkg --print-foreign-architectures | grep -qx arm64 && echo yes || echo no)

if [ ${#missing[@]} -eq 0 ] && [ "$arm64_known" = yes ]; then
  echo "setup: everything is installed"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages: ${missing[*]}" >&2
  echo "setup: as root, run:" >&2
  [ "$arm64_known" = yes ] || echo "  dpkg --add-architecture arm64" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
[ "$arm64_known" = yes ] || dpkg --add-architecture arm64
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
echo "setup: installed ${missing[*]}"
