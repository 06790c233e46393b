#!/usr/bin/env bash
# pppd with chat on the modem's pseudo-terminal, in a network namespace of
# the test's own, carries a data call: a UDP datagram to an echo server of
# the test's on the machine's 127.0.0.1 (10.0.2.2 through the modem's
# network) comes back, and curl gets a page from an HTTP server there.
# When pppd leaves, its LCP terminate ends the call. Skipped where the
# kernel has no PPP (/dev/ppp), as in some containers.
#
#   pppd.sh SHIM_SOURCE MODEM...
source "$(dirname "$0")/lib.sh"

[ -c /dev/ppp ] || { echo "pppd: needs /dev/ppp (the kernel's PPP driver), which this machine has not; skipped"; exit 77; }
need_root pppd

start_loopback_servers

start_modem_on_pty
# The device's side, all in a namespace that ends with it: pppd dials
# through chat and waits for ppp0 with its address, the checks run through
# it, and pppd is stopped.
cat >"$work/device.sh" <<DEVICE
set -u
ip link set lo up
pppd "$work/modem" 115200 noauth nodetach local nodefaultroute noipdefault nocrtscts \\
  lcp-echo-interval 1 lcp-echo-failure 5 logfile "$work/pppd.log" debug \\
  connect "chat -v -t 10 ABORT ERROR ABORT 'NO CARRIER' '' ATZ OK 'AT+CGDCONT=1,\"IP\",\"internet\"' OK 'ATD*99#' CONNECT" &
ppp=\$!
for _ in \$(seq 200); do
  ip -4 addr show dev ppp0 2>/dev/null | grep -q 'inet 10.0.2.15 peer 10.0.2.2' && break
  sleep 0.1
done
ip -4 addr show dev ppp0 >"$work/ppp0.txt" 2>&1
echo checks >"$work/checks.txt"
printf 'echo through the link' | timeout 10 socat -T 5 - "UDP4:10.0.2.2:$udp_port" >"$work/udp.txt" 2>&1
timeout 20 curl -s --max-time 15 "http://10.0.2.2:$http_port/page.txt" >"$work/curl.txt" 2>&1
kill \$ppp
wait \$ppp
DEVICE
timeout 60 unshare -n bash "$work/device.sh" >"$work/device.log" 2>&1 || true
grep -q 'inet 10.0.2.15 peer 10.0.2.2' "$work/ppp0.txt" || fail "pppd's ppp0 did not get 10.0.2.15 from the modem"
[ "$(cat "$work/udp.txt")" = 'echo through the link' ] || fail "the UDP echo did not come back through the link"
[ "$(cat "$work/curl.txt")" = "$page" ] || fail "curl did not get the page through the link"
# pppd's terminate ends the call: NO CARRIER, and the context is down.
wait_for 10 grep -q 'the link ended' "$work/modem.log" || fail "the modem did not see pppd end the link"
timeout 30 chat -s -v -t 5 '' AT OK 'AT+CGACT?' '+CGACT: 1,0' <"$work/modem" >"$work/modem" 2>>"$work/chat.log" ||
  fail "the call outlived pppd"
echo "pppd: ppp0 got 10.0.2.15; UDP echo and an HTTP GET through the link; the call ended with pppd"
