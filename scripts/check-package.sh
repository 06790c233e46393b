#!/usr/bin/env bash
# Builds the Debian packages of debian/ and checks them as their users get
# them. On a copy of the working tree (build/package/), dpkg-buildpackage
# builds the source and the three binary packages, failing on a symbol
# gained or lost against debian/libvostrel1.symbols and on an ABI that
# differs from abi/; lintian must find no error and no warning; the library
# must carry its versioned SONAME, and the build's symbols check must
# refuse a symbols file with one symbol too few or too many. Then, on a fresh minimal
# Debian 12 (debootstrap --variant=minbase, in build/package/root), apt
# installs the packages with their dependencies, vostrel-modem --version,
# man vostrel-modem and a pkg-config build work, purging the packages must
# leave no file behind, and autopkgtest runs debian/tests against them.
# Needs root and Debian's mirror; takes one to two minutes here, and stops
# at ten.
#
#   bash scripts/check-package.sh    (no arguments; -h, --help: this text)
set -euo pipefail
source "$(dirname "$0")/help.sh" "$@"
[ $# -eq 0 ] || refuse "$1"
if [ "$(id -u)" -ne 0 ]; then
  echo "package: error: needs root (debootstrap, chroot)" >&2
  exit 1
fi
limit=600
# The whole check runs under timeout, which ends every process of it at
# the limit.
if [ "${VOSTREL_PACKAGE_BOUNDED:-}" != yes ]; then
  status=0
  VOSTREL_PACKAGE_BOUNDED=yes timeout --kill-after=10 "$limit" bash "$0" || status=$?
  [ "$status" -ne 124 ] || echo "package: error: did not finish within $limit seconds" >&2
  exit "$status"
fi

cd "$(dirname "$0")/.."
work=build/package
root=$work/root
source scripts/debian-root.sh

# Failures say "error:", which the test command's summary repeats.
fail() {
  echo "package: error: $*" >&2
  exit 1
}

# Prints the end of a step's log and fails, naming the step.
failed_step() {
  tail -n 40 "$2" >&2
  fail "$1 failed (all of it: $2)"
}

# The root's checks, run in it by chroot: each step's output goes to
# /root/NAME.log there.
check_in_root() {
  set -euo pipefail
  export DEBIAN_FRONTEND=noninteractive
  cd /root
  step() {
    local name=$1
    shift
    "$@" >"/root/$name.log" 2>&1 || { tail -n 40 "/root/$name.log" >&2; echo "package: error: $name failed in the root" >&2; exit 1; }
  }
  # The files of the root outside what apt, dpkg, man-db (its formatted
  # pages, which its daily job prunes) and the logs keep of their own, and
  # this check's folders.
  files() {
    find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /root -o -path /var/log \
      -o -path /var/cache/apt -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/cache/man \) -prune -o -print |
      sort
  }
  local packages=(libvostrel1 libvostrel-dev vostrel-tools)
  step apt-update apt-get update
  # What a user has already: man to read the pages, a compiler and
  # pkg-config to build a service.
  step user-tools apt-get install -y --no-install-recommends man-db gcc libc6-dev pkg-config
  files >files-before.txt
  step install apt-get install -y --no-install-recommends ./debs/*.deb
  local version
  version=$(vostrel-modem --version)
  [ "$version" = "vostrel-modem $(dpkg-query -W -f='${source:Upstream-Version}' vostrel-tools)" ] ||
    { echo "package: error: vostrel-modem --version printed '$version'" >&2; exit 1; }
  man -P cat vostrel-modem >man.txt 2>&1 && grep -q 'vostrel-modem' man.txt ||
    { cat man.txt >&2; echo "package: error: man vostrel-modem found no page" >&2; exit 1; }
  step pkg-config-build env -C src AUTOPKGTEST_TMP="$(mktemp -d)" sh debian/tests/build-with-pkg-config
  step purge apt-get purge -y "${packages[@]}"
  step autoremove apt-get autoremove --purge -y
  files >files-after.txt
  if ! diff files-before.txt files-after.txt >files.diff; then
    cat files.diff >&2
    echo "package: error: purging the packages left the root different" >&2
    exit 1
  fi
  echo "package: installed with their dependencies, ran, and purged without a trace"
  step autopkgtest-install apt-get install -y --no-install-recommends autopkgtest
  # -B: the packages are the ones built, not built again.
  autopkgtest -B --output-dir /root/autopkgtest ./debs/*.deb ./src -- null >autopkgtest.log 2>&1 ||
    { tail -n 60 autopkgtest.log >&2; echo "package: error: autopkgtest failed in the root" >&2; exit 1; }
  cat /root/autopkgtest/summary
}

# A run that was killed may have left mounts below it: then it stays.
refuse_if_mounted_under "$work"
rm -rf --one-file-system "$work"
mkdir -p "$work"
version=$(dpkg-parsechangelog -S Version)
source_dir=$work/vostrel-$version
mkdir -p "$source_dir"
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -C "$source_dir" -xf -

echo "package: dpkg-buildpackage of vostrel $version ($work)"
(cd "$source_dir" && DEB_BUILD_OPTIONS=parallel=6 dpkg-buildpackage -us -uc) >"$work/build.log" 2>&1 ||
  failed_step "dpkg-buildpackage" "$work/build.log"
grep -Eq 'abi_baseline [.]+ +Passed' "$work/build.log" || fail "the build did not pass its ABI check"
changes=$(ls "$work"/vostrel_"$version"_*.changes)

echo "package: lintian $(basename "$changes")"
lintian --fail-on error,warning "$changes" 2>&1 | tee "$work/lintian.log" || fail "lintian found errors or warnings"

# The library's names: SONAME libvostrel.so.1, the file the full version.
mkdir -p "$work/libvostrel1"
dpkg-deb -x "$work/libvostrel1_${version}"_*.deb "$work/libvostrel1"
library=$(find "$work/libvostrel1/usr/lib" -maxdepth 2 -name "libvostrel.so.$version")
[ -n "$library" ] || fail "libvostrel1 holds no libvostrel.so.$version"
readelf -d "$library" | grep -q 'Library soname: \[libvostrel\.so\.1\]' || fail "$library has not the SONAME libvostrel.so.1"

# The build's symbols check (debian/rules, run again on the build's tree)
# refuses a symbols file that lacks an exported symbol and one that lists
# a symbol the library does not export.
symbols=$source_dir/debian/libvostrel1.symbols
cp "$symbols" "$work/libvostrel1.symbols"
grep -v '^ GetAttr@Base ' "$work/libvostrel1.symbols" >"$work/one-too-few.symbols"
{ cat "$work/libvostrel1.symbols"; echo " GetNothing@Base $version"; } >"$work/one-too-many.symbols"
# Each case with what the refusal says.
for case in "one-too-few:new symbols appeared" "one-too-many:^listed: .*GetNothing"; do
  name=${case%%:*}
  cp "$work/$name.symbols" "$symbols"
  if (cd "$source_dir" && debian/rules override_dh_makeshlibs) >"$work/$name.log" 2>&1; then
    fail "the build's symbols check took a symbols file with $name symbols"
  fi
  grep -Eq "${case#*:}" "$work/$name.log" || failed_step "the symbols check of $name symbols" "$work/$name.log"
done
cp "$work/libvostrel1.symbols" "$symbols"
echo "package: SONAME libvostrel.so.1; the symbols check refuses a symbol too few or too many"

echo "package: debootstrap of a minimal bookworm into $root"
make_minimal_root "$root" "$work/debootstrap.log" || fail "debootstrap failed (log: $work/debootstrap.log)"
mkdir -p "$root/root/debs"
cp "$work"/*_"$version"_*.deb "$root/root/debs/"
rm -f "$root"/root/debs/*-dbgsym_*
# The source package as autopkgtest gets it.
dpkg-source -x "$work/vostrel_$version.dsc" "$root/root/src" >"$work/dpkg-source.log" 2>&1 ||
  failed_step "dpkg-source -x" "$work/dpkg-source.log"

# The root gets /proc, /sys and a /dev as a bare container has them,
# undone at the end whatever happens (debian-root.sh), so that this works
# in a chroot too, where no mount namespace can be made private.
echo "package: apt install, run, purge and autopkgtest in the root"
mount_bare_container "$root"
chroot "$root" /bin/bash -c "$(declare -f check_in_root); check_in_root" ||
  fail "the checks in the root failed (logs: $root/root/*.log)"
unmount_root
echo "package: the packages build, pass lintian and their symbols check, install, work and purge cleanly"
