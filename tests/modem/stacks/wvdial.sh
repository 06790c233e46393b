#!/usr/bin/env bash
# wvdial on the modem's pseudo-terminal dials packet data (ATDT*99#) to
# the carrier, and starts its pppd on it. pppd is not run: a script stands
# in for it that writes down its arguments, so that nothing outside the
# test changes.
#
#   wvdial.sh SHIM_SOURCE MODEM...
source "$(dirname "$0")/lib.sh"

start_modem_on_pty
# The line it is given (its standard input) and its arguments.
printf '#!/bin/sh\necho "$(readlink -f /dev/stdin) $*" >"%s/pppd.args"\n' "$work" >"$work/pppd"
chmod +x "$work/pppd"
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
PPPD Path = $work/pppd
Auto Reconnect = off
CONF
# wvdial ends when its pppd does, or after its attempts. wvdial 1.61 at
# times aborts on its own coroutine stack check (wvstreams' "stack_magic ==
# WVTASK_MAGIC" assertion): mostly once its pppd has ended, when what it
# had still to log may be lost, so the pppd it started tells that it saw
# the carrier, not its log; and on a loaded machine, now and then, while it
# waits for the carrier that the modem has already given. That run tells
# nothing of the modem: it is made again, up to three times, once the
# modem has seen wvdial go (which ends its data mode).
aborted_waiting() { grep -q 'stack_magic == WVTASK_MAGIC' "$work/wvdial.log" && [ ! -f "$work/pppd.args" ]; }
# Whether the modem has seen its last client go $1 times.
seen_go() { [ "$(grep -c 'the last client closed it' "$work/modem.log")" -ge "$1" ]; }
for attempt in 1 2 3; do
  timeout 60 wvdial --config "$work/wvdial.conf" >"$work/wvdial.log" 2>&1 || true
  aborted_waiting || break
  cp "$work/wvdial.log" "$work/wvdial-aborted-$attempt.log"
  wait_for 10 seen_go "$attempt" || fail "the modem did not see the aborted wvdial go"
done
grep -q '^--> Modem initialized\.' "$work/wvdial.log" || fail "wvdial did not initialise the modem"
# T (tone) is a dial modifier, no part of the number.
[ -f "$work/pppd.args" ] || fail "wvdial saw no carrier: it started no pppd"
grep -q "^$(readlink -f "$work/modem") .* user vostrel " "$work/pppd.args" ||
  fail "wvdial's pppd, on its line and with its arguments: $(cat "$work/pppd.args")"
answered 'ATDT\*99#' '^\\r\\nCONNECT\\r\\n$' || fail "wvdial saw a carrier the modem never gave"
echo "wvdial: ATDT*99# to the carrier and its pppd on the modem"
