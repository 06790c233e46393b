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

# A UDP echo server and an HTTP server on the machine's 127.0.0.1, at free
# ports that go to $udp_port and $http_port; the HTTP server serves $page
# at /page.txt.
start_loopback_servers() {
  free_port() {
    python3 -c 'import socket, sys
s = socket.socket(socket.AF_INET, getattr(socket, sys.argv[1]))
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])' "$1"
  }
  udp_port=$(free_port SOCK_DGRAM)
  http_port=$(free_port SOCK_STREAM)
  page="a page through the modem's data call"
  mkdir "$work/www"
  echo "$page" >"$work/www/page.txt"
  start http python3 -m http.server --bind 127.0.0.1 --directory "$work/www" "$http_port"
  start echo python3 -c 'import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", int(sys.argv[1])))
while True:
    data, sender = s.recvfrom(2048)
    s.sendto(data, sender)' "$udp_port"
  wait_for 10 curl -sf "http://127.0.0.1:$http_port/page.txt" || fail "the HTTP server did not start"
}

# Run as root in a daemon's mount namespace of its own (pass it in with
# "$(declare -f make_private_dev)"): a /dev of a tmpfs with only the nodes a
# daemon needs, the host's /dev kept at $1, and each NAME=PATH after it
# bound at /dev/NAME.
make_private_dev() {
  local host_dev=$1 node
  shift
  mount --rbind /dev "$host_dev"
  mount -t tmpfs -o mode=755 dev /dev
  for node in null zero full random urandom tty ptmx; do
    touch "/dev/$node" && mount --bind "$host_dev/$node" "/dev/$node"
  done
  mkdir /dev/pts && mount --rbind "$host_dev/pts" /dev/pts
  for node in "$@"; do
    mkdir -p "$(dirname "/dev/${node%%=*}")"
    touch "/dev/${node%%=*}" && mount --bind "${node#*=}" "/dev/${node%%=*}"
  done
}

# oFono's scripts, which need Debian's own python3 (it has the dbus module).
scripts=/usr/share/ofono/scripts
ofono_script() { timeout 30 /usr/bin/python3 "$scripts/$1" "${@:2}" >>"$work/scripts.log" 2>&1; }
# What one of oFono's list-* scripts shows, in $work/SCRIPT.txt.
ofono_list() { timeout 10 /usr/bin/python3 "$scripts/$1" >"$work/$1.txt" 2>&1; }
shows() { ofono_list "$1" && grep -aq "$2" "$work/$1.txt"; }
lacks() { ofono_list "$1" && ! grep -aq "$2" "$work/$1.txt"; }
# Succeeds when list-modems shows the modem Powered and Online, and a line
# for each further argument (a basic regular expression).
modem_up() {
  ofono_list list-modems || return 1
  local line
  for line in '^    Powered = 1' '^    Online = 1' "$@"; do
    grep -aq "$line" "$work/list-modems.txt" || return 1
  done
}

# Exits 77 (skipped) when no network namespace can be made.
need_network_namespace() {
  unshare --net true 2>/dev/null || { echo "$1: needs a network namespace, which this machine denies; skipped"; exit 77; }
}

# ofonod on the modem's pseudo-terminal ($work/modem) as on a real serial
# port: in a mount namespace whose /sys is a fake port ttyS9 (device 4:73,
# as sysfs shows one of the 8250 driver's) with the pseudo-terminal as
# /dev/ttyS9, and whose /run/udev gives that port OFONO_DRIVER=$1 and each
# NAME=VALUE after it as its properties, so that oFono's udev plugin takes
# it with that serial driver; in a network namespace of its own, where its
# PPP makes its TUN interface; its /var/lib/ofono is $work/state. Its pid
# goes to $ofonod.
start_ofono_on_serial_port() {
  local driver=$1 property
  shift
  local platform=$work/sys/devices/platform/serial8250
  local port=$platform/tty/ttyS9
  mkdir -p "$port" "$work/sys/class/tty" "$work/sys/bus/platform"
  : >"$platform/uevent"
  ln -s ../../../bus/platform "$platform/subsystem"
  printf 'MAJOR=4\nMINOR=73\nDEVNAME=ttyS9\n' >"$port/uevent"
  echo 4:73 >"$port/dev"
  ln -s ../../../../../class/tty "$port/subsystem"
  ln -s ../../../serial8250 "$port/device"
  ln -s ../../devices/platform/serial8250/tty/ttyS9 "$work/sys/class/tty/ttyS9"
  mkdir -p "$work/run/udev/data" "$work/host-dev" "$work/state"
  for property in "OFONO_DRIVER=$driver" "$@"; do echo "E:$property"; done >"$work/run/udev/data/c4:73"
  # libudev takes a sysfs that is not the kernel's only when told so.
  start ofono env SYSTEMD_DEVICE_VERIFY_SYSFS=0 unshare --mount --propagation private --net \
    bash -c "$(declare -f make_private_dev)"'
    work=$1
    make_private_dev "$work/host-dev" ttyS9="$2" net/tun="$work/host-dev/net/tun"
    mount --rbind "$work/sys" /sys
    mount --bind "$work/run" /run
    mount --bind "$work/state" /var/lib/ofono
    exec ofonod -n -d --noplugin=phonesim
  ' bash "$work" "$(readlink -f "$work/modem")"
  ofonod=${pids[-1]}
}

# Status reports reaching oFono's modem $1 (ofonod run with -d, its log
# $work/ofono.log, its /var/lib/ofono $work/state): two messages sent with
# UseDeliveryReports on. oFono keeps a record of each message that waits
# for its report, a file in the SIM's sms_sr folder named after the
# recipient and the message's id (the end of its D-Bus path). The first's
# report says the centre still tries (TP-ST 32): oFono takes it and keeps
# waiting. The second's says the message was received: its record is gone,
# the first's still there. oFono acknowledges each with +CNMA.
check_status_reports() {
  local modem=$1 first second
  sent_with_report() {
    timeout 30 /usr/bin/python3 "$scripts/send-sms" "$modem" "$1" "$2" 1 2>>"$work/scripts.log" |
      sed -n "s|^\($modem/message_[0-9A-F]*\)$|\1|p"
  }
  awaiting_report() { compgen -G "$work/state/*/sms_sr/*-${1##*_}"; }
  not_awaiting_report() { ! awaiting_report "$1"; }
  reports_taken() { [ "$(grep -c 'handle_sms_status_report' "$work/ofono.log")" -eq "$1" ]; }
  control 'sms status-report 32'
  first=$(sent_with_report +15551234567 'hello, with a report')
  [ -n "$first" ] || fail "send-sms made no message"
  wait_for 30 reports_taken 1 || fail "oFono took no status report: $(grep -a 'CDS' "$work/trace.txt")"
  awaiting_report "$first" >/dev/null ||
    fail "a report of the centre still trying ended oFono's wait for $first: $(find "$work/state" -path '*sms_sr*')"
  second=$(sent_with_report +15557654321 'hello again, with a report')
  [ -n "$second" ] || fail "send-sms made no second message"
  wait_for 30 reports_taken 2 || fail "oFono took no report of the second message: $(grep -a 'CDS' "$work/trace.txt")"
  wait_for 10 not_awaiting_report "$second" && awaiting_report "$first" >/dev/null ||
    fail "oFono's records of messages waiting for a report: $(find "$work/state" -path '*sms_sr*')"
  [ "$(grep -c ' < AT+CNMA' "$work/trace.txt")" -ge 2 ] || fail "oFono did not acknowledge both reports with +CNMA"
}

# ModemManager on a fake USB modem, without udev, in a mount namespace of
# its own whose /dev has each NAME=PATH given as /dev/NAME (PATH a link to
# a pseudo-terminal of the modem, say), and only what a daemon needs
# besides, and whose /sys holds the device read from standard input:
#   interface NAME CLASS SUBCLASS PROTOCOL NUMBER DRIVER
#   port NAME INTERFACE CLASS MAJOR MINOR
# as sysfs shows a USB device bound to its drivers (1-1:1.0 and the like),
# and each port told by an initial kernel event. Where $work/udev-rules is
# a folder, it is the rules that ModemManager reads (its own udev rules,
# which give port types to known devices). Nothing of it is seen outside.
# Once mmcli lists the modem, its index goes to $modem.
start_modemmanager() {
  local sys=$work/sys
  local usb=$sys/devices/pci0000:00/0000:00:14.0/usb1/1-1
  attribute() { printf '%s\n' "$2" >"$1"; }
  mkdir -p "$usb" "$sys/class" "$sys/bus/usb/drivers/usb"
  attribute "$usb/idVendor" 1209
  attribute "$usb/idProduct" 0001
  attribute "$usb/bcdDevice" 0100
  attribute "$usb/manufacturer" vostrel
  attribute "$usb/product" vostrel-modem
  attribute "$usb/serial" 350000000000006
  ln -s ../../../../../bus/usb "$usb/subsystem"
  ln -s ../../../../../bus/usb/drivers/usb "$usb/driver"
  local kind fields name interfaces=0
  local interface class subclass protocol number driver major minor
  while read -r kind fields; do
    case $kind in
      interface)
        read -r name class subclass protocol number driver <<<"$fields"
        mkdir -p "$usb/$name" "$sys/bus/usb/drivers/$driver"
        attribute "$usb/$name/bInterfaceClass" "$class"
        attribute "$usb/$name/bInterfaceSubClass" "$subclass"
        attribute "$usb/$name/bInterfaceProtocol" "$protocol"
        attribute "$usb/$name/bInterfaceNumber" "$number"
        ln -s ../../../../../../bus/usb "$usb/$name/subsystem"
        ln -s "../../../../../../bus/usb/drivers/$driver" "$usb/$name/driver"
        interfaces=$((interfaces + 1)) ;;
      port)
        read -r name interface class major minor <<<"$fields"
        local node=$usb/$interface/$class/$name
        mkdir -p "$node" "$sys/class/$class"
        ln -s "../../../$interface" "$node/device"
        ln -s "../../../../../../../../class/$class" "$node/subsystem"
        printf 'MAJOR=%s\nMINOR=%s\nDEVNAME=%s\n' "$major" "$minor" "$name" >"$node/uevent"
        ln -s "../../${node#"$sys/"}" "$sys/class/$class/$name"
        echo "action=add,subsystem=$class,name=$name" >>"$work/kernel-events" ;;
    esac
  done
  attribute "$usb/bNumInterfaces" " $interfaces"
  local nodes=() link
  for link in "$@"; do nodes+=("${link%%=*}=$(readlink -f "${link#*=}")"); done
  mkdir "$work/host-dev"
  start mm unshare --mount --propagation private bash -c "$(declare -f make_private_dev)"'
    work=$1
    shift
    make_private_dev "$work/host-dev" "$@"
    mount --rbind "$work/sys" /sys
    if [ -d "$work/udev-rules" ]; then mount --bind "$work/udev-rules" /lib/udev/rules.d; fi
    exec ModemManager --debug --log-level=DEBUG --test-no-udev --test-no-suspend-resume \
      --test-no-qrtr --no-auto-scan --initial-kernel-events="$work/kernel-events"
  ' bash "$work" "${nodes[@]}"
  mm_listed() { timeout 5 mmcli -L >"$work/modems.txt" 2>&1 && grep -q '/Modem/[0-9]' "$work/modems.txt"; }
  wait_for 30 mm_listed || fail "ModemManager found no modem"
  modem=$(sed -n 's|.*/Modem/\([0-9]*\) .*|\1|p' "$work/modems.txt" | head -n 1)
}

# mmcli, bounded, its errors logged.
mm() { timeout 30 mmcli "$@" 2>>"$work/mmcli.log"; }
# One value of mmcli's key-value output, by its key.
value() { sed -n "s/^$1 *: //p"; }
