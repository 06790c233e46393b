#!/usr/bin/env bash
# pppd with chat on the modem's pseudo-terminal carries a data call on an
# IPV4V6 context whose +CGAUTH asks for CHAP, with pppd given the user and
# password: a UDP datagram to an echo server of the test's on the
# machine's 127.0.0.1 (10.0.2.2 through the modem's network) comes back,
# curl gets a page from an HTTP server there, and over IPv6 (IPV6CP, then
# the address from the network's prefix) a datagram to the echo server on
# the machine's ::1 (fec0::2) comes back. When pppd leaves, its LCP
# terminate ends the call. pppd runs in a network namespace of the test's own where the
# kernel has PPP (/dev/ppp), else in a small VM whose serial line is the
# pseudo-terminal (see run_ppp_device in lib.sh); skipped where neither
# can be, as on a machine other than x86_64 without /dev/ppp.
#
#   pppd.sh SHIM_SOURCE MODEM...
source "$(dirname "$0")/lib.sh"

need_root pppd
need_ppp_device pppd

start_loopback_servers

start_modem_on_pty
# The device's side: pppd dials through chat and waits for ppp0 with its
# addresses, the checks run through it, and pppd is stopped.
run_ppp_device "$work/modem" "$udp_port" "$http_port" IPV4V6 alice s3cret
grep -q 'CHAP authentication succeeded' "$work/pppd.log" || fail "pppd did not pass the modem's CHAP"
grep -q 'inet 10.0.2.15 peer 10.0.2.2' "$work/ppp0.txt" || fail "pppd's ppp0 did not get 10.0.2.15 from the modem"
[ "$(cat "$work/udp.txt")" = 'echo through the link' ] || fail "the UDP echo did not come back through the link"
[ "$(cat "$work/curl.txt")" = "$page" ] || fail "curl did not get the page through the link"
grep -q 'inet6 fec0::' "$work/ppp0-ipv6.txt" || fail "ppp0 got no IPv6 address of the network's prefix"
[ "$(cat "$work/udp6.txt")" = 'echo through the link over IPv6' ] || fail "the UDP echo over IPv6 did not come back"
# pppd's terminate ends the call: NO CARRIER, and the context is down.
wait_for 10 grep -q 'the link ended' "$work/modem.log" || fail "the modem did not see pppd end the link"
timeout 30 chat -s -v -t 5 '' AT OK 'AT+CGACT?' '+CGACT: 1,0' <"$work/modem" >"$work/modem" 2>>"$work/chat.log" ||
  fail "the call outlived pppd"
echo "pppd: CHAP passed, ppp0 got 10.0.2.15 and an address of fec0::/64; UDP echo over IPv4 and IPv6 and an HTTP GET through the link; the call ended with pppd"
