#!/usr/bin/env bash
# Real host programs bring vostrel-modem up, as they would a modem:
#
#   host_programs_test.sh chat|gsmlib|ofono SHIM_SOURCE MODEM...
#
#   chat    ppp's chat dials packet data on a pseudo-terminal, then a second
#           chat comes back to the command state with +++ and hangs up;
#           a call that the last client leaves in data mode ends
#   gsmlib  gsmctl ME, SIG and PIN, and gsmsendsms, on a pseudo-terminal;
#           SHIM_SOURCE (built here with the host's cc) lets gsmlib's DTR
#           ioctls succeed there
#   ofono   oFono's phonesim plugin over TCP on loopback, on a private
#           system bus, ofonod in a mount namespace of its own with a
#           folder of the test's over /var/lib/ofono: the modem must reach
#           Powered, Online, SIM present and registered (needs root)
#
# MODEM is the modem's command line (an emulator in front of a cross-built
# modem). Every step is bounded in time; everything started is stopped and
# the test's folder removed at the end. Exits 77 (skipped) without root for
# oFono.
set -euo pipefail

program=$1
shim_source=$2
shift 2
modem=("$@")

work=$(mktemp -d /tmp/vostrel-modem-test.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log "$work/trace.txt"; do
    [ -f "$log" ] && { echo "---- $(basename "$log")" >&2; tail -n 40 "$log" >&2; }
  done
  exit 1
}

# Waits up to $1 seconds for the command behind it to succeed.
wait_for() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 10))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# The modem on a pseudo-terminal linked at $work/modem.
start_modem_on_pty() {
  "${modem[@]}" --pty "$work/modem" --trace "$work/trace.txt" 2>"$work/modem.log" &
  pids+=($!)
  wait_for 20 test -e "$work/modem" || fail "the modem made no pseudo-terminal"
}

test_chat() {
  start_modem_on_pty
  # The device stays open between the two chats, as pppd keeps it: the call
  # lasts until +++.
  exec 3<>"$work/modem"
  timeout 30 chat -s -v -t 5 ABORT ERROR ABORT 'NO CARRIER' '' ATZ OK 'ATE1 V1' OK \
    'AT+CGDCONT=1,"IP","internet"' OK 'ATD*99#' CONNECT <"$work/modem" >"$work/modem" 2>"$work/chat.log" ||
    fail "chat did not reach CONNECT"
  timeout 30 chat -s -v -t 5 '' '+++' OK ATH OK 'AT+CGACT?' '+CGACT: 1,0' \
    <"$work/modem" >"$work/modem" 2>>"$work/chat.log" || fail "chat did not come back with +++ and ATH"
  # Once the last one has closed it, a call in data mode ends with it.
  timeout 30 chat -s -v -t 5 '' 'ATD*99#' CONNECT <"$work/modem" >"$work/modem" 2>>"$work/chat.log" ||
    fail "chat did not reach CONNECT a second time"
  exec 3<&-
  wait_for 10 grep -q 'the last client closed it' "$work/modem.log" || fail "the modem did not see the last client go"
  timeout 30 chat -s -v -t 5 '' AT OK <"$work/modem" >"$work/modem" 2>>"$work/chat.log" ||
    fail "the call outlived the last client"
  echo "chat: CONNECT, then +++, ATH and a context read; a call ends with the last client"
}

test_gsmlib() {
  cc -shared -fPIC -o "$work/modem_lines.so" "$shim_source" -ldl || fail "the shim did not build"
  start_modem_on_pty
  run_gsmlib() { timeout 30 env LD_PRELOAD="$work/modem_lines.so" "$@" 2>>"$work/gsmlib.log"; }
  local me sig pin
  me=$(run_gsmlib gsmctl -d "$work/modem" ME) || fail "gsmctl ME failed"
  sig=$(run_gsmlib gsmctl -d "$work/modem" SIG) || fail "gsmctl SIG failed"
  pin=$(run_gsmlib gsmctl -d "$work/modem" PIN) || fail "gsmctl PIN failed"
  run_gsmlib gsmsendsms -d "$work/modem" +15551234567 "hello from gsmlib" || fail "gsmsendsms failed"
  expected_me=$'<ME0>  Manufacturer: vostrel\n<ME1>  Model: vostrel-modem\n<ME2>  Revision: 1.0.0\n<ME3>  Serial Number: 350000000000006'
  [ "$me" = "$expected_me" ] || fail "gsmctl ME printed: $me"
  [ "$sig" = "<SIG0>  20" ] || fail "gsmctl SIG printed: $sig"
  [ "$pin" = "<PIN0> READY" ] || fail "gsmctl PIN printed: $pin"
  grep -q '+CMGS: [0-9]' "$work/trace.txt" || fail "the message was not sent"
  echo "gsmlib: ME, SIG, PIN and a message sent"
}

test_ofono() {
  [ "$(id -u)" -eq 0 ] || { echo "ofono: needs root for its mount namespace; skipped"; exit 77; }
  mkdir "$work/state"
  cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
  dbus-daemon --config-file="$work/bus.conf" --nofork >"$work/bus.log" 2>&1 &
  pids+=($!)
  wait_for 10 test -S "$work/bus" || fail "the private bus did not start"
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus"

  "${modem[@]}" --listen 127.0.0.1:0 --trace "$work/trace.txt" 2>"$work/modem.log" &
  pids+=($!)
  wait_for 20 grep -q 'listening on' "$work/modem.log" || fail "the modem did not listen"
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/modem.log")
  printf '[phonesim]\nAddress=127.0.0.1\nPort=%s\n' "$port" >"$work/phonesim.conf"

  # ofonod writes its state to /var/lib/ofono: here, into the test's folder.
  OFONO_PHONESIM_CONFIG="$work/phonesim.conf" unshare --mount \
    sh -c 'mount --bind "$0" /var/lib/ofono && exec ofonod -n -d' "$work/state" >"$work/ofono.log" 2>&1 &
  pids+=($!)

  scripts=/usr/share/ofono/scripts
  ofono_script() { timeout 30 /usr/bin/python3 "$scripts/$1" "${@:2}"; }
  wait_for 20 sh -c "timeout 5 /usr/bin/python3 $scripts/list-modems | grep -q '/phonesim'" ||
    fail "oFono found no phonesim modem"
  ofono_script enable-modem /phonesim >>"$work/scripts.log" 2>&1 || fail "enable-modem failed"
  ofono_script online-modem /phonesim >>"$work/scripts.log" 2>&1 || fail "online-modem failed"
  up() {
    ofono_script list-modems >"$work/modems.txt" 2>&1 || return 1
    grep -aq '^    Powered = 1' "$work/modems.txt" && grep -aq '^    Online = 1' "$work/modems.txt" &&
      grep -aq 'Present = 1' "$work/modems.txt" && grep -aq 'Status = registered' "$work/modems.txt"
  }
  wait_for 30 up || { cat "$work/modems.txt" >&2; fail "oFono did not bring the modem up"; }
  echo "ofono: Powered, Online, SIM present, registered, after $(grep -c ' < ' "$work/trace.txt") commands"
}

case "$program" in
  chat) test_chat ;;
  gsmlib) test_gsmlib ;;
  ofono) test_ofono ;;
  *) echo "usage: host_programs_test.sh chat|gsmlib|ofono SHIM_SOURCE MODEM..." >&2; exit 2 ;;
esac
