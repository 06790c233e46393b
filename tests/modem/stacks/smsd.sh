#!/usr/bin/env bash
# smsd (smstools) on the modem's pseudo-terminal: it reads the message the
# modem holds into its incoming folder and deletes it there, sends a
# message spooled in its outgoing folder and files the network's status
# report of it under the message's reference, and receives one that the
# modem's control channel makes arrive.
#
#   smsd.sh SHIM_SOURCE MODEM...
source "$(dirname "$0")/lib.sh"

start_modem_on_pty "${control_options[@]}"
mkdir "$work"/{outgoing,checked,incoming,sent,failed,report}
cat >"$work/smsd.conf" <<CONF
devices = GSM1
outgoing = $work/outgoing
checked = $work/checked
incoming = $work/incoming
sent = $work/sent
failed = $work/failed
report = $work/report
logfile = $work/smsd.log
loglevel = 7
infofile = $work/smsd.running
pidfile = $work/smsd.pid
stats = $work
user = $(id -un)
group = $(id -gn)

[GSM1]
device = $work/modem
incoming = yes
CONF
printf 'To: 15551234567\nReport: yes\n\nhello from smsd\n' >"$work/outgoing/message"
# In the foreground (-t) of its own, bounded; the cleanup stops it.
start smsd-terminal timeout 120 smsd -c "$work/smsd.conf" -t

received() { grep -lx 'Hello' "$work"/incoming/* ; }
wait_for 60 received || fail "smsd received no message"
incoming=$(received)
grep -qx 'From: 15550001111' "$incoming" && grep -qx 'From_SMSC: 15550000000' "$incoming" &&
  grep -qx 'IMSI: 001010123456789' "$incoming" || fail "the message received: $(cat "$incoming")"
wait_for 30 traced 'AT\+CMGD=1' || fail "smsd did not delete the message it read"

wait_for 60 test -f "$work/sent/message" || fail "smsd did not send the spooled message"
grep -qx 'hello from smsd' "$work/sent/message" || fail "sent: $(cat "$work/sent/message")"
wait_for 30 grep -q 'SMS sent, Message_id: [0-9]*, To: 15551234567' "$work/smsd.log" ||
  fail "smsd logged no message reference"
traced 'AT\+CMGS=' || fail "the message was never given to the modem"
# The report the message asked for, stored on the SIM: smsd reads it and
# files it with the reference that its sent message got.
reference=$(sed -n 's/^Message_id: //p' "$work/sent/message")
[ -n "$reference" ] || fail "the sent message has no Message_id: $(cat "$work/sent/message")"
reported() { grep -lx "Message_id: $reference" "$work"/report/*; }
wait_for 60 reported || fail "smsd filed no status report of message $reference"
grep -q '^Status: 0,' "$(reported)" || fail "the status report: $(cat "$(reported)")"
[ -z "$(ls -A "$work/failed")" ] || fail "smsd failed: $(cat "$work"/failed/*)"
# A message that arrives while smsd runs: +CMTI, or smsd's own polling.
control 'sms send +15557654321 hello from the network'
arrived() { grep -lx 'hello from the network' "$work"/incoming/*; }
wait_for 60 arrived || fail "smsd did not receive the message that arrived"
grep -qx 'From: 15557654321' "$(arrived)" || fail "the message that arrived: $(cat "$(arrived)")"
echo "smsd: the stored message received and deleted, a spooled message sent and its status report filed," \
  "one that arrived received"
