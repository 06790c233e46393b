#!/usr/bin/env bash
# ModemManager drives vostrel-modem through its whole life, without udev:
# ModemManager runs in a mount namespace of its own whose /sys holds a fake
# USB modem (a CDC-ACM interface with the modem's pseudo-terminal as
# /dev/ttyACM0, and a CDC-WDM one beside it, as real modems have), told of it
# by an initial kernel event, on a private system bus with polkitd. mmcli
# then detects it, unlocks its SIM with the PIN, enables and registers it,
# reads the SIM, the signal and the stored messages, sends a message, lists
# one that the modem's control channel makes arrive, connects a bearer and
# disconnects it, sends a command after that, sees a call made and one
# answered end when the far end hangs up, the signal come back with the
# network, the network's time, and a second operator in a scan. Needs root.
#
#   modemmanager.sh SHIM_SOURCE MODEM...
source "$(dirname "$0")/lib.sh"
need_root modemmanager
need_private_mounts modemmanager

start_private_system_bus
start_polkitd
start_modem_on_pty "${control_options[@]}" --sim-pin 1234
start_modemmanager_on_one_port
mm -m "$modem" -K >"$work/detected.txt" || fail "mmcli cannot show the modem"
[ "$(value modem.generic.manufacturer <"$work/detected.txt")" = vostrel ] || fail "not detected as vostrel's"
[ "$(value modem.generic.equipment-identifier <"$work/detected.txt")" = 350000000000006 ] || fail "no IMEI"

# The SIM asks for its PIN: ModemManager gives it.
locked() { mm -m "$modem" -K >"$work/locked.txt" && grep -Eq '^modem.generic.state +: locked' "$work/locked.txt"; }
wait_for 30 locked || fail "the modem is not locked: $(grep -E 'state|unlock' "$work/locked.txt")"
[ "$(value modem.generic.unlock-required <"$work/locked.txt")" = sim-pin ] || fail "no SIM PIN asked for"
mm -i "$(value modem.generic.sim <"$work/locked.txt")" --pin=1234 >/dev/null || fail "the PIN did not unlock the SIM"
traced 'AT\+CPIN="1234"' || fail "the PIN never reached the modem"
unlocked() { mm -m "$modem" -K >"$work/unlocked.txt" && grep -Eq '^modem.generic.state +: disabled' "$work/unlocked.txt"; }
wait_for 60 unlocked || fail "the modem did not come up after the PIN: $(grep state "$work/unlocked.txt")"

mm -m "$modem" --enable >/dev/null || fail "the modem was not enabled"
registered() {
  mm -m "$modem" -K >"$work/modem.txt" && grep -Eq '^modem.generic.state +: (registered|connected)' "$work/modem.txt"
}
wait_for 60 registered || fail "the modem did not register"
[ "$(value modem.3gpp.registration-state <"$work/modem.txt")" = home ] || fail "not registered home"
[ "$(value 'modem.generic.access-technologies.value\[1\]' <"$work/modem.txt")" = lte ] ||
  fail "access technology: $(grep access-tech "$work/modem.txt")"
[ "$(value 'modem.generic.current-capabilities.value\[1\]' <"$work/modem.txt")" = 'gsm-umts, lte' ] ||
  fail "capabilities: $(grep current-capabilities "$work/modem.txt")"
[ "$(value modem.3gpp.operator-code <"$work/modem.txt")" = 00101 ] || fail "operator: $(grep operator "$work/modem.txt")"
# +CSQ: 20 of 31 is 64%; where +CIND has a signal indicator (0 to 5, the
# second), ModemManager takes that. It reads the signal once registered.
expected_signal() {
  local cind
  cind=$(answers_to 'AT\+CIND\?' | sed -n 's/^\\r\\n+CIND: [0-9]*,\([0-5]\),.*/\1/p' | tail -n 1)
  if [ -n "$cind" ]; then echo $((cind * 20)); else echo 64; fi
}
signal_read() {
  mm -m "$modem" -K >"$work/signal.txt" &&
    [ "$(value modem.generic.signal-quality.value <"$work/signal.txt")" = "$(expected_signal)" ]
}
wait_for 30 signal_read || fail "signal: $(grep signal-quality "$work/signal.txt"), not $(expected_signal)"

sim=$(value modem.generic.sim <"$work/modem.txt")
mm -i "$sim" -K >"$work/sim.txt" || fail "mmcli cannot show the SIM"
[ "$(value sim.properties.imsi <"$work/sim.txt")" = 001010123456789 ] || fail "SIM IMSI"
[ "$(value sim.properties.iccid <"$work/sim.txt")" = 89001012345678901234 ] || fail "SIM ICCID"
[ "$(value 'sim.properties.emergency-numbers.value\[[0-9]\]' <"$work/sim.txt" | sort | paste -sd,)" = 112,911 ] ||
  fail "emergency numbers: $(grep emergency "$work/sim.txt")"

sms=$(mm -m "$modem" --messaging-create-sms="number=+15551234567,text='hello from ModemManager'" |
  sed -n 's|.*\(/org/freedesktop/ModemManager1/SMS/[0-9]*\).*|\1|p')
[ -n "$sms" ] || fail "no message was made"
mm -s "$sms" --send >/dev/null || fail "the message was not sent"
traced 'AT\+CMGS=' || fail "the message was never given to the modem"
# The one message the modem holds, received, listed beside the one sent.
one_received() {
  mm -m "$modem" --messaging-list-sms >"$work/messages.txt" && [ "$(grep -c '(received)' "$work/messages.txt")" = 1 ]
}
wait_for 30 one_received || fail "messages listed: $(cat "$work/messages.txt")"
# One that arrives is listed too, with its text.
control 'sms send +15557654321 hello from the network'
two_received() {
  mm -m "$modem" --messaging-list-sms >"$work/messages.txt" && [ "$(grep -c '(received)' "$work/messages.txt")" = 2 ]
}
wait_for 30 two_received || fail "the message that arrived is not listed: $(cat "$work/messages.txt")"
arrived=$(sed -n 's|^ *\(/org/freedesktop/ModemManager1/SMS/[0-9]*\) (received)$|\1|p' "$work/messages.txt" | sort -t/ -k6 -n | tail -n 1)
mm -s "$arrived" -K >"$work/arrived.txt" || fail "mmcli cannot show the message that arrived"
[ "$(value sms.content.text <"$work/arrived.txt")" = 'hello from the network' ] &&
  [ "$(value sms.content.number <"$work/arrived.txt")" = +15557654321 ] || fail "the message that arrived: $(cat "$work/arrived.txt")"

mm -m "$modem" --simple-connect='apn=internet' >/dev/null || fail "simple connect failed"
bearer=$(mm -m "$modem" -K | value 'modem.generic.bearers.value\[1\]')
mm -b "$bearer" -K >"$work/bearer.txt" || fail "mmcli cannot show the bearer"
[ "$(value bearer.status.connected <"$work/bearer.txt")" = yes ] || fail "the bearer is not connected"
[ "$(value bearer.ipv4-config.method <"$work/bearer.txt")" = ppp ] || fail "bearer method: $(grep method "$work/bearer.txt")"
traced 'ATD\*99\*\*\*1#' || fail "the bearer was not dialled on context 1"

# ModemManager ends the call by dropping DTR (the speed set to 0); the
# modem must go back to commands.
mm -m "$modem" --simple-disconnect >/dev/null || fail "simple disconnect failed"
[ "$(mm -b "$bearer" -K | value bearer.status.connected)" = no ] || fail "the bearer is still connected"
answer=$(mm -m "$modem" --timeout=10 --command=AT+CGMM) || fail "no command answered after the disconnect"
[ "$answer" = "response: 'vostrel-modem'" ] || fail "after the disconnect, AT+CGMM gave: $answer"

# Calls whose far end hangs up: ModemManager looks for NO CARRIER at the
# end of what it has read, so the call ends only where NO CARRIER ends its
# write, without the indicator codes behind it.
call_path() { sed -n 's|.*\(/org/freedesktop/ModemManager1/Call/[0-9]*\).*|\1|p' | tail -n 1; }
call_in() { [ "$(mm -o "$1" -K | value call.properties.state)" = "$2" ]; }
# Once the call ($1, "made" or "answered" as $3 says) is active, its far
# end ($2) hangs up, and the call ends.
far_end_hangs_up() {
  wait_for 30 call_in "$1" active || fail "the call $3 is not active: $(mm -o "$1" -K | grep state)"
  control "gsm cancel $2"
  wait_for 30 call_in "$1" terminated ||
    fail "the far end hung up, the call $3 is $(mm -o "$1" -K | value call.properties.state)"
}
outgoing=$(mm -m "$modem" --voice-create-call='number=+15551234567' | call_path)
[ -n "$outgoing" ] || fail "no call was made"
mm -o "$outgoing" --start >/dev/null || fail "the call was not started"
far_end_hangs_up "$outgoing" +15551234567 made
control 'gsm call +15557654321'
ringing() { mm -m "$modem" --voice-list-calls >"$work/calls.txt" && grep -q '(ringing-in)' "$work/calls.txt"; }
wait_for 30 ringing || fail "no call rings: $(cat "$work/calls.txt")"
incoming=$(grep '(ringing-in)' "$work/calls.txt" | call_path)
mm -o "$incoming" --accept >/dev/null || fail "the call that came in was not accepted"
far_end_hangs_up "$incoming" +15557654321 answered

# The network lost and back: ModemManager sets no signal at the loss, and
# takes the modem's again from the indicator that comes with the return.
control 'network lost'
signal_lost() { mm -m "$modem" -K >"$work/signal.txt" && [ "$(value modem.generic.signal-quality.value <"$work/signal.txt")" = 0 ]; }
wait_for 30 signal_lost || fail "signal after the loss: $(grep signal-quality "$work/signal.txt")"
control 'network back'
wait_for 30 signal_read || fail "signal after the return: $(grep signal-quality "$work/signal.txt"), not $(expected_signal)"

# The network's time, as ModemManager reads it.
control 'network time 2027-07-01T14:00:00 +02:00 1'
timed() { mm -m "$modem" --time >"$work/time.txt" && grep -q '2027-07-01T14:00' "$work/time.txt"; }
wait_for 30 timed || fail "the network's time: $(cat "$work/time.txt")"

# A second operator, found in a scan beside the home one.
control 'network operator add 00102 Other available'
mm -m "$modem" --timeout=120 --3gpp-scan -K >"$work/scan.txt" || fail "the scan failed"
grep -q 'operator-code: 00102, operator-name: Other, access-technologies: lte, availability: available' "$work/scan.txt" &&
  grep -q 'operator-code: 00101, .*availability: current' "$work/scan.txt" ||
  fail "the scan did not find 00102 available beside 00101 current: $(cat "$work/scan.txt")"
traced 'AT\+COPS=\?' || fail "the scan never reached the modem"

echo "modemmanager: detected, SIM unlocked, enabled, registered on LTE, SIM and signal read, a message sent, the stored one and one that arrived listed, a bearer connected with ppp and disconnected, a command answered after it, a call made and one answered ended by the far end, the signal back with the network, the network's time, a second operator in a scan"
