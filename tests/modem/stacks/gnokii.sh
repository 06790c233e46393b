#!/usr/bin/env bash
# gnokii (model AT) on the modem's pseudo-terminal: identify, the stored
# messages of each store (the one message in SM, once), a message sent, and
# one round of monitor with the location area 1a2b and cell 00c0ffee.
#
#   gnokii.sh SHIM_SOURCE MODEM...
source "$(dirname "$0")/lib.sh"

start_modem_on_pty
printf '[global]\nport = %s\nmodel = AT\nconnection = serial\n' "$work/modem" >"$work/gnokiirc"
# gnokii keeps its error log in the user's cache folder: the test's here.
gnokii_do() { timeout 60 env XDG_CACHE_HOME="$work" gnokii --config "$work/gnokiirc" "$@" 2>>"$work/gnokii.log"; }

gnokii_do --identify >"$work/identify.txt" || fail "gnokii --identify failed"
for field in 'IMEI *: 350000000000006' 'Manufacturer *: vostrel' 'Model *: vostrel-modem' 'Revision *: 1\.0\.0'; do
  grep -Eq "^$field$" "$work/identify.txt" || fail "gnokii --identify: no '$field' in $(cat "$work/identify.txt")"
done

gnokii_do --getsms SM 1 end >"$work/sim-messages.txt" || fail "gnokii --getsms SM failed"
grep -q '^1\. Inbox Message' "$work/sim-messages.txt" && grep -q '^Sender: +15550001111 ' "$work/sim-messages.txt" &&
  grep -qx 'Hello' "$work/sim-messages.txt" || fail "SM: $(cat "$work/sim-messages.txt")"
# The phone's store (ME) is empty: gnokii finds no message there.
! gnokii_do --getsms ME 1 end >"$work/phone-messages.txt" &&
  grep -q 'Getting SMS failed (location 1 from ME memory)! (The given memory location is invalid.)' "$work/gnokii.log" ||
  fail "gnokii --getsms ME: $(cat "$work/phone-messages.txt")"

echo "hello from gnokii" | gnokii_do --sendsms +15551234567 || fail "gnokii --sendsms failed"
grep -q '^Send succeeded with reference [0-9]' "$work/gnokii.log" || fail "gnokii --sendsms did not say it sent"
traced 'AT\+CMGS=' || fail "the message was never given to the modem"

gnokii_do --monitor once >"$work/monitor.txt" || echo "gnokii --monitor once exited $? (a query it makes failed)"
grep -q '^Network: .*(001 01)' "$work/monitor.txt" && grep -q '^RFLevel: 20' "$work/monitor.txt" ||
  fail "gnokii --monitor: $(cat "$work/monitor.txt")"
# gnokii sends AT+CREG=2 only when +CREG=? lists the modes one by one.
grep -q '^LAC: 1a2b (6699), CellID: 00c0ffee (12648430)' "$work/monitor.txt" ||
  fail "gnokii --monitor: $(cat "$work/monitor.txt")"
echo "gnokii: identify, the stored message once, a message sent, monitor with LAC 1a2b and cell 00c0ffee"
