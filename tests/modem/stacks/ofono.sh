#!/usr/bin/env bash
# oFono drives the modem through its phonesim plugin over TCP on loopback,
# on a private system bus, with ofonod in a mount namespace of its own that
# has a folder of the test's over /var/lib/ofono: the modem must reach
# Powered, Online, SIM present and registered. Needs root.
#
#   ofono.sh SHIM_SOURCE MODEM...
source "$(dirname "$0")/lib.sh"
need_root ofono

start_private_system_bus
start_modem_on_tcp
printf '[phonesim]\nAddress=127.0.0.1\nPort=%s\n' "$port" >"$work/phonesim.conf"
mkdir "$work/state"
# ofonod writes its state to /var/lib/ofono: here, into the test's folder.
start ofono env OFONO_PHONESIM_CONFIG="$work/phonesim.conf" unshare --mount \
  sh -c 'mount --bind "$0" /var/lib/ofono && exec ofonod -n -d' "$work/state"

scripts=/usr/share/ofono/scripts
ofono_script() { timeout 30 /usr/bin/python3 "$scripts/$1" "${@:2}" >>"$work/scripts.log" 2>&1; }
wait_for 20 sh -c "timeout 5 /usr/bin/python3 $scripts/list-modems | grep -q '/phonesim'" ||
  fail "oFono found no phonesim modem"
ofono_script enable-modem /phonesim || fail "enable-modem failed"
ofono_script online-modem /phonesim || fail "online-modem failed"
up() {
  timeout 30 /usr/bin/python3 "$scripts/list-modems" >"$work/modems.txt" 2>&1 || return 1
  grep -aq '^    Powered = 1' "$work/modems.txt" && grep -aq '^    Online = 1' "$work/modems.txt" &&
    grep -aq 'Present = 1' "$work/modems.txt" && grep -aq 'Status = registered' "$work/modems.txt"
}
wait_for 30 up || { cat "$work/modems.txt" >&2; fail "oFono did not bring the modem up"; }
finish "ofono: Powered, Online, SIM present, registered, after $(grep -c ' < ' "$work/trace.txt") commands"
