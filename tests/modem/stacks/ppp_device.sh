# The device's side of a data call over PPP, run where the kernel has PPP
# (see run_ppp_device in lib.sh): pppd on LINE brings up ppp0, a UDP
# datagram to the test's echo server at 10.0.2.2:UDP_PORT comes back through
# it, curl gets 10.0.2.2:HTTP_PORT/page.txt, and pppd is stopped, which ends
# the link with its LCP terminate. With a PDP_TYPE, pppd dials a context of
# that type through chat first, whose +CGAUTH asks for CHAP with USER and
# PASSWORD where they are given, and pppd gives them; without, the line is
# in data mode already (as ModemManager leaves a bearer's port). On an
# IPV4V6 context, pppd takes IPv6 too (IPV6CP), and a datagram to the echo
# server at the machine's ::1 (fec0::2) comes back once ppp0 has an address
# of the network's prefix. What it finds goes to files in OUT: ppp0.txt, udp.txt,
# curl.txt, ppp0-ipv6.txt and udp6.txt, and pppd's own debug log,
# pppd.log. Plain sh: in the VM, busybox is the shell.
#
#   ppp_device.sh LINE OUT UDP_PORT HTTP_PORT [PDP_TYPE [USER PASSWORD]]
set -u
line=$1 out=$2 udp_port=$3 http_port=$4 pdp_type=${5:-} user=${6:-} password=${7:-}
ip link set lo up
if [ -n "$pdp_type" ]; then
  auth=
  [ -z "$user" ] || auth="OK 'AT+CGAUTH=1,2,\"$user\",\"$password\"'"
  set -- +ipv6 connect "chat -v -t 10 ABORT ERROR ABORT 'NO CARRIER' '' ATZ OK 'AT+CGDCONT=1,\"$pdp_type\",\"internet\"' $auth OK 'ATD*99#' CONNECT"
  [ -z "$user" ] || set -- "$@" user "$user" password "$password"
else
  set --
fi
pppd "$line" 115200 noauth nodetach local nodefaultroute noipdefault nocrtscts \
  lcp-echo-interval 1 lcp-echo-failure 5 logfile "$out/pppd.log" debug "$@" &
ppp=$!
for _ in $(seq 200); do
  ip -4 addr show dev ppp0 >"$out/ppp0.txt" 2>&1 && grep -q 'inet 10.0.2.15 peer 10.0.2.2' "$out/ppp0.txt" && break
  sleep 0.1
done
printf 'echo through the link' | timeout 10 socat -T 5 - "UDP4:10.0.2.2:$udp_port" >"$out/udp.txt" 2>&1
timeout 20 curl -s --max-time 15 "http://10.0.2.2:$http_port/page.txt" >"$out/curl.txt" 2>&1
if [ "$pdp_type" = IPV4V6 ]; then
  # The address comes from the network's router advertisement, after IPV6CP.
  for _ in $(seq 100); do
    ip -6 addr show dev ppp0 >"$out/ppp0-ipv6.txt" 2>&1 && grep -q 'inet6 fec0::' "$out/ppp0-ipv6.txt" && break
    sleep 0.1
  done
  printf 'echo through the link over IPv6' | timeout 10 socat -T 5 - "UDP6:[fec0::2]:$udp_port" >"$out/udp6.txt" 2>&1
fi
kill "$ppp"
wait "$ppp"
