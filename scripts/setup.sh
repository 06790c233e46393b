#!/usr/bin/env bash
# Installs what vostrel needs on Debian 12 (bookworm), in one of two sets:
#
#   example  building and running vostrel-console (scripts/example.sh):
#            CMake, make, the C and C++ compilers, Debian's Android
#            liblog and libslirp (the modem's network behind data calls)
#            for the host
#   all      everything the test command needs (the default): the example
#            set, GoogleTest, Google Benchmark, pkg-config, clang with its
#            sanitizer runtimes and lld, clang-tidy, bpfmt, libabigail,
#            Valgrind, gcovr, gnuplot, debootstrap, GNU time, man and
#            groff (for the manual pages' test), git, iproute2,
#            build-essential, debhelper, dpkg-dev and lintian (for the
#            Debian packages' check), curl (for the data calls' tests), the host
#            programs that drive vostrel-modem (ppp's chat, gsm-utils,
#            oFono with its scripts, python3-dbus and D-Bus, ModemManager
#            with polkitd, wvdial, gammu, gnokii and smstools, socat for
#            the modem's control channel, and dnsmasq for a DNS server on
#            loopback behind data calls), the arm64 and
#            armhf cross compilers, qemu-user and the arm64 and armhf
#            libraries (libslirp among them); on amd64 also qemu-system-x86,
#            Debian's kernel (linux-image-amd64) and busybox-static, for
#            pppd's test in a VM where the machine's kernel has no PPP
#
#   bash scripts/setup.sh [example|all]   installs what is missing of a set
#   bash scripts/setup.sh --print SET     lists a set's packages, one per
#                                         line, and installs nothing
#   bash scripts/setup.sh -h | --help     this text
#
# Run as root; as another user it prints the commands to run instead.
set -euo pipefail
source "$(dirname "$0")/help.sh" "$@"

example_packages=(cmake make gcc g++ android-liblog-dev libslirp-dev)
all_packages=(
  "${example_packages[@]}"
  pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev lld clang-tidy blueprint-tools abigail-tools
  valgrind gcovr gnuplot-nox debootstrap time man-db groff-base git iproute2
  build-essential debhelper dpkg-dev lintian curl
  ppp gsm-utils ofono ofono-scripts python3-dbus dbus
  modemmanager polkitd wvdial gammu gnokii-cli smstools socat dnsmasq-base
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user
  android-liblog-dev:arm64 libgtest-dev:arm64 libc6:arm64 libstdc++6:arm64
  android-liblog-dev:armhf libgtest-dev:armhf libc6:armhf libstdc++6:armhf
  libslirp-dev:arm64 libslirp-dev:armhf
)
# pppd's test runs pppd in a VM of the machine's own kind where the kernel
# has no /dev/ppp; the test makes it on x86_64 alone.
if [ "$(dpkg --print-architecture)" = amd64 ]; then
  all_packages+=(qemu-system-x86 linux-image-amd64 busybox-static)
fi

if [ "${1:-}" = --print ]; then
  [ $# -ge 2 ] || refuse "$1" "no set after"
  [ $# -eq 2 ] || refuse "$3"
  print=yes
  set_name=$2
else
  [ $# -le 1 ] || refuse "$2"
  print=no
  set_name=${1:-all}
fi
case "$set_name" in
  example) wanted=("${example_packages[@]}") ;;
  all) wanted=("${all_packages[@]}") ;;
  *) refuse "$set_name" ;;
esac
if [ "$print" = yes ]; then
  printf '%s\n' "${wanted[@]}"
  exit 0
fi

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Packages of another architecture need it known to dpkg.
new_architectures=()
for arch in $(printf '%s\n' "${wanted[@]}" | sed -n 's/.*:\([a-z0-9]*\)$/\1/p' | sort -u); do
  dpkg --print-foreign-architectures | grep -qx "$arch" || new_architectures+=("$arch")
done
[ ${#missing[@]} -gt 0 ] || [ ${#new_architectures[@]} -gt 0 ] || exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages of the $set_name set: ${missing[*]}" >&2
  echo "setup: as root, run:" >&2
  for arch in "${new_architectures[@]}"; do echo "  dpkg --add-architecture $arch" >&2; done
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${#missing[@]} Debian packages of the $set_name set with apt; this can take minutes" >&2
export DEBIAN_FRONTEND=noninteractive
for arch in "${new_architectures[@]}"; do dpkg --add-architecture "$arch"; done
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
echo "setup: installed ${missing[*]}" >&2
