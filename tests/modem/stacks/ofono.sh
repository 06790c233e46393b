#!/usr/bin/env bash
# oFono drives the modem through its phonesim plugin over TCP on loopback,
# on a private system bus, with ofonod in a mount namespace of its own that
# has a folder of the test's over /var/lib/ofono: with a SIM that asks for
# its PIN, which enter-pin gives, the modem must reach Powered, Online, SIM
# present and registered with the 21 interfaces of a modem that answers
# every area, read the phonebook, send a message, take the status reports
# of messages it sent (check_status_reports in lib.sh), dial a call and
# hang it up, and activate the internet context; then, made through the
# modem's control channel, a message arrives, a call comes in and is
# answered until the far end hangs up, a withheld caller's call shows as
# withheld, a cell broadcast message on the topic oFono asked for arrives,
# a USSD request is answered, and the signal set is what oFono shows after
# the network comes back. Needs root.
#
#   ofono.sh SHIM_SOURCE MODEM...
source "$(dirname "$0")/lib.sh"
need_root ofono
need_private_mounts ofono

start_private_system_bus
start_modem_on_tcp "${control_options[@]}" --sim-pin 1234
printf '[phonesim]\nAddress=127.0.0.1\nPort=%s\n' "$port" >"$work/phonesim.conf"
mkdir "$work/state"
# ofonod writes its state to /var/lib/ofono: here, into the test's folder.
start ofono env OFONO_PHONESIM_CONFIG="$work/phonesim.conf" unshare --mount \
  sh -c 'mount --bind "$0" /var/lib/ofono && exec ofonod -n -d' "$work/state"

wait_for 20 shows list-modems /phonesim || fail "oFono found no phonesim modem"
# oFono's signals, as monitor-ofono prints them.
start signals timeout 120 /usr/bin/python3 -u "$scripts/monitor-ofono"
ofono_script enable-modem /phonesim || fail "enable-modem failed"
wait_for 30 shows list-modems 'PinRequired = pin' || fail "no PIN asked for: $(cat "$work/list-modems.txt")"
ofono_script enter-pin /phonesim pin 1234 || fail "enter-pin failed"
wait_for 30 shows list-modems 'PinRequired = none' || fail "the PIN did not unlock the SIM: $(cat "$work/list-modems.txt")"
ofono_script online-modem /phonesim || fail "online-modem failed"
wait_for 30 modem_up 'Present = 1' 'Status = registered' || fail "oFono did not bring the modem up: $(cat "$work/list-modems.txt")"

# The atoms oFono makes for a modem that answers each area's probes. Each
# comes once its own probes are answered, which may be after registration.
interfaces=(AllowedAccessPoints AssistedSatelliteNavigation CallBarring CallForwarding CallMeter
  CallSettings CallVolume CellBroadcast ConnectionManager MessageManager MessageWaiting NetworkRegistration
  Phonebook PushNotification RadioSettings SimManager SimToolkit SmartMessaging SupplementaryServices
  TextTelephony VoiceCallManager)
missing_interfaces() {
  local interface
  for interface in "${interfaces[@]}"; do
    grep -aq "^    Interfaces = .*org\.ofono\.$interface " "$work/list-modems.txt" || echo "$interface"
  done
}
all_interfaces() { ofono_list list-modems && [ -z "$(missing_interfaces)" ]; }
wait_for 30 all_interfaces ||
  fail "no $(missing_interfaces | paste -sd,) interface: $(grep -a '^    Interfaces' "$work/list-modems.txt")"

# The SIM's phonebook, read as vCards.
# vCard lines end in CR LF.
timeout 60 /usr/bin/python3 "$scripts/test-phonebook" /phonesim 2>&1 | tr -d '\r' >"$work/phonebook.txt" ||
  fail "test-phonebook failed: $(cat "$work/phonebook.txt")"
grep -qx 'FN:Alice' "$work/phonebook.txt" && grep -qx 'TEL;TYPE=VOICE:+15550001111' "$work/phonebook.txt" ||
  fail "the phonebook read: $(cat "$work/phonebook.txt")"

# A message sent: oFono lists it until the modem has taken it.
message=$(timeout 30 /usr/bin/python3 "$scripts/send-sms" /phonesim +15551234567 "hello from oFono" 0 2>&1 |
  sed -n 's|^\(/phonesim/message_[0-9A-F]*\)$|\1|p')
[ -n "$message" ] || fail "send-sms made no message"
wait_for 30 lacks list-messages "$message" || fail "the message was not sent"
traced 'AT\+CMGS=' || fail "the message was never given to the modem"
# Status reports of messages sent with reports asked for.
check_status_reports /phonesim

# A call dialled, active, and hung up.
ofono_script dial-number /phonesim +15551234567 || fail "dial-number failed"
wait_for 30 shows list-calls 'State = active' || fail "the call did not become active: $(cat "$work/list-calls.txt")"
grep -q 'LineIdentification = +15551234567' "$work/list-calls.txt" ||
  fail "the call is not to the number dialled: $(cat "$work/list-calls.txt")"
ofono_script hangup-all /phonesim || fail "hangup-all failed"
wait_for 30 lacks list-calls voicecall || fail "the call was not hung up"
traced 'ATD\+15551234567;' && traced 'ATH|AT\+CHUP' || fail "the call never reached the modem"

# The internet context, defined and activated.
ofono_script create-internet-context internet || fail "create-internet-context failed"
ofono_script activate-context /phonesim 1 || fail "activate-context failed"
wait_for 30 shows list-contexts 'Active = 1' || fail "the context is not active: $(cat "$work/list-contexts.txt")"
grep -q 'AccessPointName = internet' "$work/list-contexts.txt" || fail "the context: $(cat "$work/list-contexts.txt")"
traced 'AT\+CGACT=1,1' || fail "the context was never activated on the modem"

# A message arrives.
control 'sms send +15557654321 hello from the network'
wait_for 30 grep -q 'IncomingMessage hello from the network (.*Sender = +15557654321' "$work/signals.log" ||
  fail "no IncomingMessage: $(grep -a Message "$work/signals.log")"

# A call comes in, is answered, and the far end hangs up.
control 'gsm call +15557654321 Alice'
wait_for 30 grep -q 'CallAdded.*State = incoming, LineIdentification = +15557654321' "$work/signals.log" ||
  fail "no CallAdded for the call: $(grep -a CallAdded "$work/signals.log")"
wait_for 30 shows list-calls 'State = incoming' || fail "no incoming call: $(cat "$work/list-calls.txt")"
ofono_script answer-calls || fail "answer-calls failed"
wait_for 30 shows list-calls 'State = active' || fail "the call was not answered: $(cat "$work/list-calls.txt")"
traced 'ATA' || fail "the modem was never told to answer"
trace_settles 10 || fail "oFono's commands after the answer did not end"
control 'gsm cancel +15557654321'
wait_for 30 lacks list-calls voicecall || fail "the far end's hang-up did not end the call"

# A call from a caller who withholds the number (+CLIP's CLI validity 1).
control 'gsm call withheld'
wait_for 30 shows list-calls 'State = incoming' || fail "no incoming call: $(cat "$work/list-calls.txt")"
grep -q 'LineIdentification = withheld' "$work/list-calls.txt" ||
  fail "the withheld caller is not shown as withheld: $(cat "$work/list-calls.txt")"
trace_settles 10 || fail "oFono's polls of the ringing call left no pause"
control 'gsm cancel withheld'
wait_for 30 lacks list-calls voicecall || fail "the withheld caller's hang-up did not end the call"

# A cell broadcast message on a topic that oFono was given, which it passes
# to the modem's +CSCB.
ofono_script set-cbs-topics /phonesim 50 || fail "set-cbs-topics failed"
wait_for 30 traced 'AT\+CSCB=0,"50[,"]' || fail "oFono did not give the modem the topic: $(grep CSCB "$work/trace.txt")"
control 'cbs send --id 50 hello from the cell'
wait_for 30 grep -q 'IncomingBroadcast hello from the cell (50)' "$work/signals.log" ||
  fail "no IncomingBroadcast of the message: $(grep -a CellBroadcast "$work/signals.log")"

# USSD answered.
control 'ussd reply Your balance is 10.00'
ussd=$(timeout 30 /usr/bin/python3 "$scripts/send-ussd" /phonesim '*100#' 2>&1) || fail "send-ussd failed: $ussd"
grep -q 'Your balance is 10.00' <<<"$ussd" || fail "send-ussd: $ussd"

# The signal: through the phonesim plugin, oFono takes it from an
# unsolicited +CSQ, which no modem of 27.007 sends, or from the AT+CSQ that
# it asks when registered again; the +CIEV of +CMER it does not ask for.
# 9 of 31 is 29%.
control 'gsm signal 9' 'network lost'
wait_for 30 shows list-modems 'Status = searching' || fail "the network's loss did not reach oFono"
control 'network back'
wait_for 30 grep -q 'Strength = 29$' "$work/signals.log" ||
  fail "after gsm signal 9 and a return, Strength: $(grep -a Strength "$work/signals.log" | tail -n 1), not 29"

echo "ofono: the SIM unlocked, Powered, Online, SIM present, registered, 21 interfaces, the phonebook read, a message sent, status reports taken, a call dialled and hung up, a context active, a message received, a call answered, a withheld caller shown, a cell broadcast received, USSD answered, the signal after a return, after $(grep -c ' < ' "$work/trace.txt") commands"
