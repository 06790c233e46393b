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

# This folder, with the scripts that lib.sh's helpers run.
stacks=$(dirname "${BASH_SOURCE[0]}")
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

# A UDP echo server on the machine's 127.0.0.1 and ::1 and an HTTP server
# on its 127.0.0.1, at free ports that go to $udp_port and $http_port; the
# HTTP server serves $page at /page.txt.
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
  start echo python3 -c 'import select, socket, sys
sockets = []
for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
    s = socket.socket(family, socket.SOCK_DGRAM)
    s.bind((host, int(sys.argv[1])))
    sockets.append(s)
while True:
    for s in select.select(sockets, [], [])[0]:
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

# start_modemmanager on a USB modem of one port, bound to cdc_acm with a
# CDC-WDM interface beside it: its port is the modem's pseudo-terminal.
start_modemmanager_on_one_port() {
  start_modemmanager ttyACM0="$work/modem" <<'DEVICE'
interface 1-1:1.0 02 02 01 00 cdc_acm
interface 1-1:1.1 0a 00 00 01 cdc_acm
interface 1-1:1.2 02 09 00 02 cdc_wdm
port ttyACM0 1-1:1.0 tty 166 0
port cdc-wdm0 1-1:1.2 usbmisc 180 0
DEVICE
}

# mmcli, bounded, its errors logged.
mm() { timeout 30 mmcli "$@" 2>>"$work/mmcli.log"; }
# One value of mmcli's key-value output, by its key.
value() { sed -n "s/^$1 *: //p"; }

# ModemManager on two ports of one vostrel-modem, enabled and registered,
# its mmcli -K in $work/modem.txt: a fake USB modem with two CDC-ACM
# interfaces, whose ports are the modem's two pseudo-terminals ($work/modem
# and $work/data), the first given ModemManager's port type of a primary AT
# port and the second that of a data (PPP) port by a udev rule of the
# test's, read by ModemManager as its own rules. The modem has its control
# channel.
start_modemmanager_on_two_ports() {
  mkdir "$work/udev-rules"
  cp /lib/udev/rules.d/*-mm-*.rules "$work/udev-rules/"
  cat >"$work/udev-rules/77-mm-vostrel-port-types.rules" <<'RULES'
ACTION!="add|change|move|bind", GOTO="mm_vostrel_end"
SUBSYSTEMS=="usb", ATTRS{idVendor}=="1209", ATTRS{idProduct}=="0001", GOTO="mm_vostrel"
GOTO="mm_vostrel_end"
LABEL="mm_vostrel"
SUBSYSTEMS=="usb", ATTRS{bInterfaceNumber}=="?*", ENV{.MM_USBIFNUM}="$attr{bInterfaceNumber}"
ENV{.MM_USBIFNUM}=="00", SUBSYSTEM=="tty", ENV{ID_MM_PORT_TYPE_AT_PRIMARY}="1"
ENV{.MM_USBIFNUM}=="02", SUBSYSTEM=="tty", ENV{ID_MM_PORT_TYPE_AT_PPP}="1"
LABEL="mm_vostrel_end"
RULES

  start_private_system_bus
  start_polkitd
  start_modem_on_pty "${control_options[@]}" --pty "$work/data"
  wait_for 20 test -e "$work/data" || fail "the modem made no second pseudo-terminal"
  start_modemmanager ttyACM0="$work/modem" ttyACM1="$work/data" <<'DEVICE'
interface 1-1:1.0 02 02 01 00 cdc_acm
interface 1-1:1.1 0a 00 00 01 cdc_acm
interface 1-1:1.2 02 02 01 02 cdc_acm
interface 1-1:1.3 0a 00 00 03 cdc_acm
port ttyACM0 1-1:1.0 tty 166 0
port ttyACM1 1-1:1.2 tty 166 1
DEVICE
  mm -m "$modem" --enable >/dev/null || fail "the modem was not enabled"
  registered() {
    mm -m "$modem" -K >"$work/modem.txt" && grep -Eq '^modem.generic.state +: (registered|connected)' "$work/modem.txt"
  }
  wait_for 60 registered || fail "the modem did not register"
}

# A simple connect of the modem of start_modemmanager_on_two_ports, its
# bearer's path in $bearer: the bearer connected, with method ppp, on the
# data port.
connect_bearer_on_data_port() {
  mm -m "$modem" --simple-connect='apn=internet' >/dev/null || fail "simple connect failed"
  bearer=$(mm -m "$modem" -K | value 'modem.generic.bearers.value\[1\]')
  mm -b "$bearer" -K >"$work/bearer.txt" || fail "mmcli cannot show the bearer"
  [ "$(value bearer.status.connected <"$work/bearer.txt")" = yes ] || fail "the bearer is not connected"
  [ "$(value bearer.status.interface <"$work/bearer.txt")" = ttyACM1 ] ||
    fail "the bearer is not on the data port: $(grep interface "$work/bearer.txt")"
  [ "$(value bearer.ipv4-config.method <"$work/bearer.txt")" = ppp ] || fail "bearer method: $(grep method "$work/bearer.txt")"
}

# The device's side of a data call over PPP: ppp_device.sh on the line $1
# (the modem's pseudo-terminal), given the arguments after it, its files
# written to $work. Where the kernel has PPP (/dev/ppp), in a network
# namespace of the test's own; where not, in a small VM (below) whose
# serial line is that pseudo-terminal. need_ppp_device first.
run_ppp_device() {
  local line=$1
  shift
  if [ -c /dev/ppp ]; then
    timeout 60 unshare -n sh "$stacks/ppp_device.sh" "$line" "$work" "$@" >"$work/device.log" 2>&1 || true
  else
    run_ppp_device_in_vm "$line" "$@"
  fi
}

# The VM, for a kernel without PPP: qemu-system's, with a kernel of
# Debian's that has PPP as modules (the newest in /boot with ppp_async)
# and an initramfs made here of busybox and the machine's own pppd, chat,
# socat and curl with the libraries they load (busybox's shell runs its own
# ip, timeout and the like before any of the same name). Its serial ports are its
# console ($work/console.log), the modem's line (ttyS1: the pseudo-terminal,
# as a host's modem is a serial line), and one that brings the device's
# files back; it has no network but the PPP link. Only on x86_64, where
# Debian's qemu-system-x86 runs the machine's own kind with KVM, or without
# it (TCG), slower.
vm_tools=(pppd chat socat curl)

# Exits 77 (skipped) where the device's side of a data call cannot run:
# no /dev/ppp and no VM of the machine's kind. Fails where the VM's parts
# are missing (scripts/setup.sh installs them). Sets $vm_release, the
# VM's kernel.
need_ppp_device() {
  [ -c /dev/ppp ] && return 0
  [ "$(uname -m)" = x86_64 ] || {
    echo "$1: needs /dev/ppp (the kernel's PPP driver), which this machine has not, or a VM to run" \
      "pppd in, which the test makes only on x86_64 (this is $(uname -m)); skipped"
    exit 77
  }
  local kernel program
  vm_release=
  for kernel in $(printf '%s\n' /boot/vmlinuz-* | sort -V); do
    [ -f "/lib/modules/${kernel#/boot/vmlinuz-}/kernel/drivers/net/ppp/ppp_async.ko" ] && vm_release=${kernel#/boot/vmlinuz-}
  done
  [ -n "$vm_release" ] || fail "no /dev/ppp, and no kernel in /boot with PPP modules for a VM (scripts/setup.sh installs linux-image-amd64)"
  for program in qemu-system-x86_64 busybox "${vm_tools[@]}"; do
    command -v "$program" >/dev/null || fail "no /dev/ppp, and no $program for the VM (scripts/setup.sh installs it)"
  done
}

# The VM's initramfs at $work/initramfs.cpio: its init loads the PPP
# modules, runs ppp_device.sh on ttyS1 with the arguments given, and sends
# each file it wrote, base64 under a "==> NAME" line, to ttyS2, then
# "==> end", and powers off.
build_vm_initramfs() {
  local root=$work/vm-root modules=/lib/modules/$vm_release file library applet module
  mkdir -p "$root"/{bin,usr/bin,dev,proc,sys,tmp,etc/ppp,var/run,var/lock,out} "$root$modules"
  cp /bin/busybox "$root/bin/"
  for applet in $(/bin/busybox --list); do [ "$applet" = busybox ] || ln -s busybox "$root/bin/$applet"; done
  for file in "${vm_tools[@]}"; do cp -L "$(command -v "$file")" "$root/usr/bin/"; done
  # ldd fails on a static program, and then names nothing.
  for file in "$root/bin/busybox" "${vm_tools[@]/#/$root/usr/bin/}"; do
    for library in $(ldd "$file" 2>/dev/null | grep -o '/[^ ]*' || true); do cp -L --parents "$library" "$root"; done
  done
  cp /etc/ppp/options "$root/etc/ppp/"
  echo 'root:x:0:0:root:/:/bin/sh' >"$root/etc/passwd"
  echo 'root:x:0:' >"$root/etc/group"
  mknod "$root/dev/console" c 5 1
  # modules.dep names what ppp_async needs, each before what it needs in
  # turn: loaded from the end.
  local load=()
  for module in $(sed -n 's|^\(kernel/[^:]*/ppp_async\.ko\):|\1|p' "$modules/modules.dep"); do
    cp --parents "$modules/$module" "$root"
    load=("$modules/$module" "${load[@]}")
  done
  printf '%s\n' "${load[@]}" >"$root/modules"
  cp "$stacks/ppp_device.sh" "$root/"
  {
    echo '#!/bin/sh'
    echo 'export PATH=/usr/bin:/bin'
    echo 'mount -t proc proc /proc && mount -t sysfs sysfs /sys && mount -t devtmpfs devtmpfs /dev'
    echo 'echo "init: up after $(cut -d" " -f1 /proc/uptime) s"'
    echo 'while read -r module; do insmod "$module"; done </modules'
    echo 'stty -F /dev/ttyS2 raw -echo'
    echo "sh /ppp_device.sh /dev/ttyS1 /out $* >/out/device.log 2>&1"
    echo '{ for file in /out/*; do echo "==> ${file#/out/}"; base64 "$file"; done; echo "==> end"; } >/dev/ttyS2'
    echo 'echo "init: done after $(cut -d" " -f1 /proc/uptime) s"'
    echo 'poweroff -f'
  } >"$root/init"
  chmod 755 "$root/init"
  (cd "$root" && find . | /bin/busybox cpio -o -H newc >"$work/initramfs.cpio" 2>/dev/null) || fail "the VM's initramfs was not made"
}

# Succeeds when KVM runs the VM's kernel: it prints its first line within
# three seconds (TCG takes under one). A /dev/kvm that opens is not enough:
# nested in some hypervisors, KVM runs the kernel's real-mode start and then
# hangs in its decompressor.
kvm_usable() {
  [ -c /dev/kvm ] && [ -r /dev/kvm ] && [ -w /dev/kvm ] || return 1
  timeout 3 qemu-system-x86_64 -accel kvm -cpu host -m 256 -nodefaults -no-reboot -display none -nic none \
    -kernel "/boot/vmlinuz-$vm_release" -append 'console=ttyS0 earlyprintk=ttyS0 panic=-1' \
    -serial "file:$work/kvm-probe.txt" >/dev/null 2>&1 || true
  grep -q '^\[ *[0-9.]*\] Linux version' "$work/kvm-probe.txt" 2>/dev/null
}

# ppp_device.sh in the VM, its line the pseudo-terminal $1, and the rest
# as run_ppp_device has them; its files unpacked into $work. Bounded in
# time: a minute with KVM, two without.
run_ppp_device_in_vm() {
  local line=$1
  shift
  build_vm_initramfs "$@"
  local accel=(-accel tcg) bound=120
  kvm_usable && accel=(-accel kvm -cpu host) bound=60
  timeout -k 5 "$bound" qemu-system-x86_64 "${accel[@]}" -m 256 -nodefaults -no-reboot -display none -nic none \
    -kernel "/boot/vmlinuz-$vm_release" -initrd "$work/initramfs.cpio" -append 'console=ttyS0 quiet panic=-1' \
    -serial "file:$work/console.log" -chardev "serial,id=line,path=$line" -serial chardev:line \
    -serial "file:$work/vm-files.txt" >"$work/qemu.log" 2>&1 || echo "qemu: ended with status $?" >>"$work/qemu.log"
  grep -qx '==> end' "$work/vm-files.txt" || fail "the VM did not bring back the device's files"
  local name
  for name in $(sed -n 's/^==> //p' "$work/vm-files.txt"); do
    [ "$name" = end ] && break
    awk -v name="$name" '/^==> / { here = $2 == name; next } here' "$work/vm-files.txt" | base64 -d >"$work/$name" ||
      fail "the VM's $name did not come back whole"
  done
}
