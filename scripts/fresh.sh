#!/usr/bin/env bash
# Tries the README's two commands as a new user would, on a fresh minimal
# Debian 12: builds a root with debootstrap --variant=minbase (bookworm,
# from the mirror that apt uses here) in FOLDER/root, clones this
# repository's HEAD into its /root/vostrel, mounts /proc, /sys (read-only),
# a /dev with only the nodes of a bare container, and /dev/pts and /dev/shm,
# then runs as root in a chroot `bash scripts/example.sh`, then
# `bash scripts/test.sh`, each timed, their output in FOLDER/example.log
# and FOLDER/test.log. Ends with each command's status and seconds and what
# apt fetched and put on disk for each; the mounts are undone whatever
# happens. Exits 0 when both passed, else with the status of the first
# that failed. Needs root and the mirror; takes about as long as the test
# command does, plus a minute. Not part of scripts/test.sh.
#
#   bash scripts/fresh.sh [--folder FOLDER]   FOLDER: build/fresh by default;
#                                             what it holds is replaced
#   bash scripts/fresh.sh -h | --help         this text
set -euo pipefail
source "$(dirname "$0")/help.sh" "$@"
folder=build/fresh
while [ $# -gt 0 ]; do
  case "$1" in
    --folder)
      [ $# -ge 2 ] || refuse "$1" "no folder after"
      folder=$2
      shift 2
      ;;
    *) refuse "$1" ;;
  esac
done
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  echo "fresh: needs root (debootstrap, mount, chroot)" >&2
  exit 1
fi
folder=$(realpath -m "$folder")
root=$folder/root
source scripts/debian-root.sh

refuse_if_mounted_under "$folder"
rm -rf --one-file-system "$folder"
mkdir -p "$folder"
echo "fresh: debootstrap --variant=minbase bookworm into $root"
make_minimal_root "$root" "$folder/debootstrap.log"
echo "fresh: git clone of $(git rev-parse --short HEAD) into /root/vostrel"
git clone --quiet --no-hardlinks "$PWD" "$root/root/vostrel"
git -C "$root/root/vostrel" checkout --quiet --detach "$(git rev-parse HEAD)"
mount_bare_container "$root"

statuses=()
# run_in_root NAME COMMAND: COMMAND as root in the chroot, from the clone,
# with the environment of a root login; its output also to $folder/NAME.log.
run_in_root() {
  local name=$1 started status=0
  echo "==== fresh: $2"
  started=$(date +%s)
  chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd /root/vostrel && $2" </dev/null 2>&1 | tee "$folder/$name.log" || status=$?
  statuses+=("$(printf '%-8s %-30s %6d %7d' "$name" "$2" "$status" $(($(date +%s) - started)))")
  return "$status"
}
example_status=0
test_status=0
run_in_root example "bash scripts/example.sh" || example_status=$?
run_in_root test "bash scripts/test.sh" || test_status=$?

echo "==== fresh: summary (logs in $folder)"
printf '%-8s %-30s %6s %7s\n' log command status seconds
printf '%s\n' "${statuses[@]}"
for name in example test; do
  echo "$name: apt: $(grep -E '^(Need to get|After this operation)' "$folder/$name.log" | paste -sd ' ' || true)"
done
[ "$example_status" -eq 0 ] || exit "$example_status"
exit "$test_status"
