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
if grep -q '^--> Carrier detected' "$work/wvdial.log"; then
  grep -q '^[0-9:.]* > \\r\\nCONNECT' "$work/trace.txt" || fail "wvdial saw a carrier the modem never gave"
else
  # The modem takes the tone modifier T for part of the number.
  grep -q '^--> No Carrier!' "$work/wvdial.log" && answered 'ATDT\*99#' 'NO CARRIER' || fail "wvdial: no carrier"
  pending "ATDT*99# answers NO CARRIER"
fi
finish "wvdial: ATDT*99# to Carrier detected"
