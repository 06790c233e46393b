# Sourced by the scripts that try vostrel on a fresh minimal Debian 12
# (check-example-set.sh, fresh.sh), after help.sh:
#
#   make_minimal_root ROOT LOG  debootstrap --variant=minbase of bookworm
#                               into ROOT, from the mirror that apt uses
#                               here; its output to LOG, the end of it on
#                               stderr if it fails
#   mount_bare_container ROOT   mounts in ROOT what a container engine
#                               gives a bare container: /proc, /sys
#                               read-only, a /dev of its own with only the
#                               basic nodes, /dev/pts (an instance of its
#                               own) and /dev/shm
#   refuse_if_mounted_under FOLDER
#                               exits 1 when something is mounted below
#                               FOLDER (by a run that was killed), which is
#                               then not to be removed
#   unmount_root                ends what still runs in ROOT and undoes
#                               those mounts, deepest first; the EXIT trap
#                               runs it, so no mount outlives the script
#
# The root is a folder, not a mount point, as in any chroot.

make_minimal_root() {
  local mirror
  mirror=$(apt-get indextargets --format '$(REPO_URI)' 'Release: bookworm' 'Created-By: Packages' | head -n 1)
  debootstrap --variant=minbase bookworm "$1" "${mirror:-http://deb.debian.org/debian/}" >"$2" 2>&1 ||
    { tail -20 "$2" >&2; return 1; }
}

refuse_if_mounted_under() {
  local folder
  folder=$(realpath -m "$1")
  if cut -d' ' -f5 /proc/self/mountinfo | grep -q "^$folder/"; then
    echo "$script: something is still mounted below $folder; unmount it first" >&2
    exit 1
  fi
}

mounted_root=
mounts=()
unmount_root() {
  local process index process_root
  [ -n "$mounted_root" ] || return 0
  for process in /proc/[0-9]*; do
    process_root=$(readlink "$process/root" 2>/dev/null) || continue
    case "$process_root" in
      "$mounted_root" | "$mounted_root"/*) kill -KILL "${process#/proc/}" 2>/dev/null || true ;;
    esac
  done
  for ((index = ${#mounts[@]} - 1; index >= 0; index--)); do
    umount "${mounts[index]}" 2>/dev/null || umount --lazy "${mounts[index]}" || true
  done
  mounts=()
}
trap unmount_root EXIT

# mount_in PATH MOUNT-ARGUMENTS...: a mount at $mounted_root/PATH, kept for
# unmount_root.
mount_in() {
  local target=$mounted_root/$1
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounts+=("$target")
}

mount_bare_container() {
  local node name major minor stream
  mounted_root=$(realpath "$1")
  mount_in proc -t proc proc
  mount_in sys -t sysfs -o ro,nosuid,nodev,noexec sysfs
  mount_in dev -t tmpfs -o nosuid,mode=755,size=65536k tmpfs
  for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
    IFS=: read -r name major minor <<<"$node"
    mknod -m 666 "$mounted_root/dev/$name" c "$major" "$minor"
  done
  ln -s /proc/self/fd "$mounted_root/dev/fd"
  for stream in stdin:0 stdout:1 stderr:2; do
    ln -s "/proc/self/fd/${stream#*:}" "$mounted_root/dev/${stream%:*}"
  done
  ln -s pts/ptmx "$mounted_root/dev/ptmx"
  mount_in dev/pts -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5,nosuid,noexec devpts
  mount_in dev/shm -t tmpfs -o nosuid,nodev,noexec,mode=1777,size=65536k shm
}
