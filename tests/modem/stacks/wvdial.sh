#!/usr/bin/env bash
# wvdial on the modem's pseudo-terminal dials packet data (ATDT*99#) to
# "Carrier detected". pppd is not run: true(1) stands in for it, so that
# nothing outside the test changes.
#
#   wvdial.sh SHIM_SOURCE MODEM...
source "$(dirname "$0")/lib.sh"

start_modem_on_pty
cat >"$work/wvdial.conf" <<CONF
[Dialer Defaults]
Modem = $work/modem
Baud = 115200
Init1 = ATZ
Init2 = AT+CGDCONT=1,"IP","internet"
Phone = *99#
Username = vostrel
Password = vostrel
Stupid Mode = 1
Dial Attempts = 2
Carrier Check = no
PPPD Path = /bin/true
Auto Reconnect = off
CONF
# wvdial ends when its pppd does, or after its attempts.
timeout 60 wvdial --config "$work/wvdial.conf" >"$work/wvdial.log" 2>&1 || true
grep -q '^--> Modem initialized\.' "$work/wvdial.log" || fail "wvdial did not initialise the modem"
# T (tone) is a dial modifier, no part of the number.
grep -q '^--> Carrier detected' "$work/wvdial.log" || fail "wvdial saw no carrier"
answered 'ATDT\*99#' '^\\r\\nCONNECT\\r\\n$' || fail "wvdial saw a carrier the modem never gave"
echo "wvdial: ATDT*99# to Carrier detected"
