#!/usr/bin/env bash
# ModemManager's bearer carries a data call through pppd, as NetworkManager
# runs it: on the two ports of modemmanager_ports.sh, a simple connect
# dials on the data port, and pppd opens that port, in data mode already,
# without chat; a UDP datagram to an echo server of the test's on the
# machine's 127.0.0.1 (10.0.2.2) comes back through the link and curl gets
# a page there. pppd's terminate ends the call, and the bearer is
# disconnected, as NetworkManager does when its pppd ends. pppd runs as in
# pppd.sh (see run_ppp_device in lib.sh). Needs root.
#
#   modemmanager_pppd.sh SHIM_SOURCE MODEM...
source "$(dirname "$0")/lib.sh"
need_root modemmanager_pppd
need_private_mounts modemmanager_pppd
need_ppp_device modemmanager_pppd

start_loopback_servers
start_modemmanager_on_two_ports
connect_bearer_on_data_port
run_ppp_device "$work/data" "$udp_port" "$http_port"
grep -q 'inet 10.0.2.15 peer 10.0.2.2' "$work/ppp0.txt" || fail "pppd's ppp0 did not get 10.0.2.15 from the modem"
[ "$(cat "$work/udp.txt")" = 'echo through the link' ] || fail "the UDP echo did not come back through the link"
[ "$(cat "$work/curl.txt")" = "$page" ] || fail "curl did not get the page through the link"
wait_for 10 grep -q 'the link ended' "$work/modem.log" || fail "the modem did not see pppd end the link"
mm -m "$modem" --simple-disconnect >/dev/null || fail "simple disconnect failed after pppd ended"
[ "$(mm -b "$bearer" -K | value bearer.status.connected)" = no ] || fail "the bearer is still connected"
echo "modemmanager_pppd: a bearer connected on the data port, pppd on that port without chat got 10.0.2.15; UDP echo and an HTTP GET through the link; pppd's terminate ended the call, and the bearer was disconnected"
