#!/usr/bin/env bash
# Shows that the example set of scripts/setup.sh is enough for the example:
# on a fresh minimal Debian 12 (debootstrap --variant=minbase, in
# build/example-set/root), a copy of this working tree runs
# scripts/example.sh, which installs that set alone, and the console and
# the modem built there must answer their sample sessions as
# examples/session.answers and examples/modem/session.answers say.
# Needs root and the mirror that apt uses here; takes about a minute and a half.
#
#   bash scripts/check-example-set.sh    (no arguments; -h, --help: this text)
set -euo pipefail
source "$(dirname "$0")/help.sh" "$@"
[ $# -eq 0 ] || refuse "$1"
cd "$(dirname "$0")/.."
work=build/example-set
root=$work/root
source scripts/debian-root.sh

if [ "$(id -u)" -ne 0 ]; then
  echo "example-set: needs root (debootstrap, mount, chroot)" >&2
  exit 1
fi
refuse_if_mounted_under "$work"
rm -rf --one-file-system "$work"
mkdir -p "$work"
echo "example-set: debootstrap of a minimal bookworm into $root"
make_minimal_root "$root" "$work/debootstrap.log"

# The working tree as it is, without its build folders.
mkdir -p "$root/root/vostrel"
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -C "$root/root/vostrel" -xf -

echo "example-set: bash scripts/example.sh in the chroot"
mount_bare_container "$root"
chroot "$root" /bin/bash -c "cd /root/vostrel && bash scripts/example.sh >/root/example.out &&
    build/example/examples/vostrel-console --level 0 <examples/session.txt >/root/answers 2>/dev/null &&
    build/example/examples/modem/vostrel-modem --level 0 <examples/modem/session.txt >/root/modem-answers 2>/dev/null" ||
  { echo "example-set: the example failed in the chroot" >&2; exit 1; }
unmount_root
if ! cmp "$root/root/answers" examples/session.answers; then
  echo "example-set: the answers differ from examples/session.answers" >&2
  exit 1
fi
if ! cmp "$root/root/modem-answers" examples/modem/session.answers; then
  echo "example-set: the modem's answers differ from examples/modem/session.answers" >&2
  exit 1
fi
echo "example-set: the example set ($(bash scripts/setup.sh --print example | paste -sd ' ')) is enough"
