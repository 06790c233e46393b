#!/usr/bin/env bash
# oFono drives the modem through one of its plain serial drivers (cinterion,
# as udev's OFONO_DRIVER=tc65 names it), not its phonesim plugin: status
# reports of messages it sends reach it (check_status_reports in lib.sh),
# and it carries a data call with its own PPP. ofonod runs in a mount
# namespace whose /sys is a fake serial port ttyS9 with the modem's
# pseudo-terminal as /dev/ttyS9 and whose /run/udev gives that port its
# property, and in a network namespace of the test's own, where its PPP
# makes a TUN interface. There,
# with the context's settings put on that interface as ConnMan would, a UDP
# datagram to an echo server of the test's on the machine's 127.0.0.1
# (10.0.2.2 through the modem's network) comes back, curl gets a page from an
# HTTP server there, and a name is resolved through the network's DNS
# (10.0.2.3), which the modem forwards to a DNS server of the test's on
# loopback (the modem's /etc/resolv.conf naming it, in a mount namespace of
# the modem's own). When the network ends the call (packet service lost,
# then the context alone on a second call), the context is inactive, the
# interface gone, and what oFono sends next is commands with nothing of its
# PPP in front. Needs root and /dev/net/tun.
#
#   ofono_serial.sh SHIM_SOURCE MODEM...
source "$(dirname "$0")/lib.sh"
need_root ofono_serial
need_private_mounts ofono_serial
need_network_namespace ofono_serial
[ -c /dev/net/tun ] || { echo "ofono_serial: needs /dev/net/tun (for oFono's PPP interface), which this machine has not; skipped"; exit 77; }
command -v dnsmasq >/dev/null || { echo "ofono_serial: needs dnsmasq (Debian's dnsmasq-base); skipped"; exit 77; }

start_loopback_servers

# The DNS server, on a loopback address of its own (port 53, which a
# resolv.conf cannot change, may be taken on 127.0.0.1).
dns_address=127.$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1)).53
start dns dnsmasq --no-daemon --conf-file=/dev/null --no-resolv --no-hosts --user=root \
  --bind-interfaces --listen-address="$dns_address" --port=53 --address=/test.example/10.0.2.2 --log-queries
echo "nameserver $dns_address" >"$work/modem-resolv.conf"

start_private_system_bus
# The modem's resolver is the test's DNS server, nothing beyond loopback:
# its /etc/resolv.conf, in a mount namespace of its own, names that.
modem_command=(unshare --mount sh -c 'mount --bind "$0" /etc/resolv.conf && exec "$@"'
  "$work/modem-resolv.conf" "${modem_command[@]}")
start_modem_on_pty "${control_options[@]}"

start_ofono_on_serial_port tc65
# Runs its arguments in ofonod's network namespace.
in_device_net() { nsenter --target "$ofonod" --net "$@"; }

modem=/tc65_0
wait_for 20 shows list-modems "\[ $modem \]" || fail "oFono found no modem on the serial port: $(cat "$work/list-modems.txt")"
ofono_script enable-modem "$modem" || fail "enable-modem failed"
ofono_script online-modem "$modem" || fail "online-modem failed"
wait_for 60 modem_up 'Status = registered' 'Attached = 1' || fail "oFono did not bring the modem up and attach it: $(cat "$work/list-modems.txt")"

# Status reports of messages sent, through the atmodem driver's +CDS.
wait_for 30 shows list-modems 'org\.ofono\.MessageManager ' || fail "no MessageManager: $(grep -a Interfaces "$work/list-modems.txt")"
check_status_reports "$modem"

# The internet context, activated: oFono's PPP on the port makes the
# interface, and the context shows its settings.
ofono_script create-internet-context internet || fail "create-internet-context failed"
ofono_script activate-context "$modem" 1 || fail "activate-context failed: $(tail -n 5 "$work/scripts.log")"
wait_for 30 shows list-contexts 'Active = 1' || fail "the context is not active: $(cat "$work/list-contexts.txt")"
traced 'AT\+CGDATA="PPP",1' || fail "oFono did not enter data with +CGDATA"
# One setting of the context's, as list-contexts prints it on one line:
# "Settings = { Interface=ppp0 Method=static Address=10.0.2.15 ... }";
# where IPCP gave one DNS server, oFono lists 0.0.0.0 as a second.
setting() { sed -n "s/^ *Settings = .* $1=\([^ ]*\) .*/\1/p" "$work/list-contexts.txt"; }
interface=$(setting Interface)
[ -n "$interface" ] && [ "$(setting Method)" = static ] && [ "$(setting Address)" = 10.0.2.15 ] &&
  [[ $(setting DomainNameServers) == 10.0.2.3,* ]] || fail "the context's settings: $(grep Settings "$work/list-contexts.txt")"

# As ConnMan would: the address and a default route on the interface, in
# the namespace of ofonod's, which is the test's own.
in_device_net ip link set lo up
in_device_net ip addr add 10.0.2.15/32 dev "$interface" || fail "the address did not go on $interface"
in_device_net ip link set "$interface" up
in_device_net ip route add default dev "$interface" || fail "no route through $interface"
in_device_net ip addr >"$work/addresses.txt" 2>&1

printf 'echo through the link' | in_device_net timeout 10 socat -T 5 - "UDP4:10.0.2.2:$udp_port" >"$work/udp.txt" 2>&1
[ "$(cat "$work/udp.txt")" = 'echo through the link' ] || fail "the UDP echo did not come back through the link: $(cat "$work/udp.txt")"
in_device_net timeout 20 curl -s --max-time 15 "http://10.0.2.2:$http_port/page.txt" >"$work/curl.txt" 2>&1
[ "$(cat "$work/curl.txt")" = "$page" ] || fail "curl did not get the page through the link: $(cat "$work/curl.txt")"
# A DNS query to the network's DNS server, asked directly (not through the
# machine's name service, which may go elsewhere): the A record of
# test.example.
in_device_net timeout 20 python3 -c 'import socket, struct, sys
name = b"".join(bytes([len(label)]) + label.encode() for label in sys.argv[2].split("."))
query = struct.pack(">6H", 0x5eed, 0x0100, 1, 0, 0, 0) + name + b"\0" + struct.pack(">2H", 1, 1)
server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
server.settimeout(10)
server.sendto(query, (sys.argv[1], 53))
answer = server.recv(512)
identity, flags, _, answers = struct.unpack(">4H", answer[:8])
# One A record answers: its address ends the message.
print(socket.inet_ntoa(answer[-4:]) if identity == 0x5eed and flags & 0xf == 0 and answers == 1 else answer)' \
  10.0.2.3 test.example >"$work/resolved.txt" 2>&1
[ "$(cat "$work/resolved.txt")" = 10.0.2.2 ] || fail "test.example did not resolve through the link: $(cat "$work/resolved.txt")"
grep -q 'test.example' "$work/dns.log" || fail "the test's DNS server was not asked"

# The network ends the call (packet service lost): its LCP terminate ends
# oFono's PPP, the context goes inactive and the interface is gone.
control 'gsm data searching'
wait_for 30 shows list-contexts 'Active = 0' || fail "the context outlived the call: $(cat "$work/list-contexts.txt")"
interface_gone() { ! in_device_net ip link show "$interface"; }
wait_for 10 interface_gone || fail "$interface outlived the call"

# Back on the network, the context active again; then the network ends
# that context alone.
control 'gsm data home'
wait_for 60 modem_up 'Attached = 1' || fail "oFono did not attach again: $(cat "$work/list-modems.txt")"
ofono_script activate-context "$modem" 1 || fail "activate-context failed again: $(tail -n 5 "$work/scripts.log")"
wait_for 30 shows list-contexts 'Active = 1' || fail "the context is not active again: $(cat "$work/list-contexts.txt")"
interface=$(setting Interface)
interface_up() { in_device_net ip link show "$interface"; }
[ -n "$interface" ] && wait_for 10 interface_up || fail "no interface for the second call: $(grep Settings "$work/list-contexts.txt")"
control 'gsm data deactivate 1'
wait_for 30 shows list-contexts 'Active = 0' || fail "the context outlived its deactivation: $(cat "$work/list-contexts.txt")"
wait_for 10 interface_gone || fail "$interface outlived the context's deactivation"

# oFono acks each terminate before the modem's NO CARRIER, so what it sent
# after each call is commands alone: every line received after a NO
# CARRIER begins with AT, nothing of PPP's in front. It sends one soon.
commands_after_calls() {
  awk '/ [*>] .*NO CARRIER/ { calls++; after = 0; next }
    calls && / < / { text = $0; sub(/^[^ ]* < /, "", text); after++; if (text !~ /^[Aa][Tt]/) bad++ }
    END { exit !(calls == 2 && after > 0 && bad == 0) }' "$work/trace.txt"
}
wait_for 20 commands_after_calls ||
  fail "oFono's commands after the calls are not clean: $(grep -E ' < |NO CARRIER' "$work/trace.txt" | tail -n 20)"

echo "ofono_serial: a modem on oFono's cinterion driver, Powered, Online, registered and attached; a status report of a centre still trying kept oFono waiting, one of a message received ended its wait; the context active on $interface with 10.0.2.15 and DNS 10.0.2.3; UDP echo, an HTTP GET and a DNS query through oFono's PPP; the context ended by the network, by packet service lost and alone, with oFono's commands after each clean"
