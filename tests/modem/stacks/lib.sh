# Shell helpers for the host-stack tests, sourced by each stack's script:
#
#   bash tests/modem/stacks/STACK.sh SHIM_SOURCE MODEM...
#
# SHIM_SOURCE is modem_lines_shim.c (for programs that drive DTR on a
# pseudo-terminal), MODEM the modem's command line (an emulator in front of
# a cross-built modem). Each script makes a folder of its own ($work), starts
# what it needs there, bounds every step in time and stops everything it
# started at exit, the folder removed with it. With STACK_KEEP_LOGS=DIR
# set, the logs and the modem's trace are copied to DIR first.
# Listings go to files before they are searched: with pipefail, a grep -q
# that stops reading would fail the lister in front of it.
set -euo pipefail

shim_source=$1
shift
modem_command=("$@")

work=$(mktemp -d /tmp/vostrel-stack.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "${STACK_KEEP_LOGS:-}" ]; then
    mkdir -p "$STACK_KEEP_LOGS" && cp "$work"/*.log "$work"/*.txt "$STACK_KEEP_LOGS"/ 2>/dev/null || true
  fi
  # A mount namespace ends with its last process; nothing of it is left.
  rm -rf "$work"
}
trap cleanup EXIT

# Prints the end of every log and the modem's trace, then fails the test.
fail() {
  echo "FAIL: $*" >&2
  local log
  for log in "$work"/*.log "$work/trace.txt"; do
    [ -f "$log" ] && { echo "---- $(basename "$log")" >&2; tail -n 60 "$log" >&2; }
  done
  exit 1
}

# Exits 77 (skipped) when not root: namespaces and mounts need it.
need_root() {
  [ "$(id -u)" -eq 0 ] || { echo "$1: needs root for its namespaces; skipped"; exit 77; }
}

# Exits 77 (skipped) when no mount namespace whose mounts stay private can
# be made: in a chroot "/" is not a mount point, and a container may deny
# namespaces.
need_private_mounts() {
  unshare --mount --propagation private true 2>/dev/null ||
    { echo "$1: needs a private mount namespace, which this machine lacks" \
      "(\"/\" is not a mount point, as in a chroot, or namespaces are denied); skipped"; exit 77; }
}

# Waits up to $1 seconds for the command behind it to succeed.
wait_for() {
  local seconds=$1
  shift
  local _
  for _ in $(seq $((seconds * 10))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# Starts a process in the background, its output to $work/NAME.log, and
# keeps its pid for the cleanup.
start() {
  local name=$1
  shift
  "$@" >"$work/$name.log" 2>&1 &
  pids+=($!)
}

# The modem on a pseudo-terminal linked at $work/modem, traced, with any
# options given.
start_modem_on_pty() {
  start modem "${modem_command[@]}" --pty "$work/modem" --trace "$work/trace.txt" "$@"
  wait_for 20 test -e "$work/modem" || fail "the modem made no pseudo-terminal"
}

# The modem on loopback TCP at a free port, which goes to $port.
start_modem_on_tcp() {
  start modem "${modem_command[@]}" --listen 127.0.0.1:0 --trace "$work/trace.txt" "$@"
  wait_for 20 grep -q 'listening on' "$work/modem.log" || fail "the modem did not listen"
  port=$(sed -n 's/.*listening on .*:\([0-9][0-9]*\).*/\1/p' "$work/modem.log" | head -n 1)
  [ -n "$port" ] || fail "no port in the modem's log"
}

# A private D-Bus system bus at $work/bus that lets everyone do everything,
# exported as the system bus for every program started after it.
start_private_system_bus() {
  cat >"$work/bus.conf" <<CONF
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
CONF
  start bus dbus-daemon --config-file="$work/bus.conf" --nofork
  wait_for 10 test -S "$work/bus" || fail "the private bus did not start"
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus"
}

# The shim for DTR on a pseudo-terminal, built with the host's cc, at
# $work/modem_lines.so.
build_lines_shim() {
  cc -shared -fPIC -o "$work/modem_lines.so" "$shim_source" -ldl || fail "the shim did not build"
}

# Fails unless the modem's trace has a line received that matches $1 (an
# extended regular expression on the line's text).
traced() {
  grep -Eq "^[0-9:.]+ < $1" "$work/trace.txt"
}

# Succeeds once the name $1 has an owner on the system bus.
bus_has_name() {
  local reply
  reply=$(timeout 5 dbus-send --system --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null) && [[ $reply == *'boolean true'* ]]
}

# polkitd on the private bus, for daemons that ask it before they act (it
# lets root do everything). It runs as its own user, which must reach the
# bus's socket in $work.
start_polkitd() {
  chmod 711 "$work"
  start polkit /usr/lib/polkit-1/polkitd --no-debug
  wait_for 10 bus_has_name org.freedesktop.PolicyKit1 || fail "polkitd did not start"
}

# The modem's answers, one a line as the trace spells them (with \r and \n),
# to every line received that matches $1 (an extended regular expression).
answers_to() {
  line="^$1\$" awk '
    / < / { text = $0; sub(/^[^ ]* < /, "", text); asked = text ~ ENVIRON["line"]; next }
    / > / { if (asked) { text = $0; sub(/^[^ ]* > /, "", text); print text } asked = 0 }' "$work/trace.txt"
}

# Waits up to $1 seconds until the modem's trace has been still for a
# quarter of a second: the host stack has asked what it asks after the last
# event, or is half-way between two polls of every half second (oFono's
# AT+CLCC while a call rings). A code that the modem sends while a command
# is on its way to it is taken by the stack as that command's answer (oFono
# takes a NO CARRIER crossing its AT+CLCC as the poll's failure, and keeps
# the call), so an event is best made then.
trace_settles() {
  local _
  for _ in $(seq $(($1 * 10))); do
    [ $(($(date +%s%3N) - $(stat -c %.3Y "$work/trace.txt" | tr -d .))) -ge 250 ] && return 0
    sleep 0.1
  done
  return 1
}

# Succeeds when the modem answered a line matching $1 with an answer
# matching $2 (so \\r\\n matches the answer's CR LF).
answered() {
  answers_to "$1" | grep -E -- "$2" >/dev/null
}

# The modem's control channel at $work/control (a UNIX socket of mode 0600)
# for start_modem_on_pty and start_modem_on_tcp: pass them
# "${control_options[@]}".
control_options=(--control-socket "$work/control")

# Sends each argument as one line of the control channel; fails unless
# every line gets OK.
control() {
  local reply
  # Its lines end in CR LF.
  reply=$(printf '%s\n' "$@" quit | timeout 10 socat -t 5 - "UNIX-CONNECT:$work/control" 2>&1 | tr -d '\r') ||
    fail "the control channel did not take: $*"
  printf '%s\n' "$reply" >>"$work/control.log"
  # The greeting, each line and quit: one OK each.
  [ "$(grep -c '^OK$' <<<"$reply")" -eq $(($# + 2)) ] || fail "control: $* gave: $reply"
}
