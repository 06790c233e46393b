#!/usr/bin/env bash
# gammu on the modem's pseudo-terminal (connection "at"): identify, every
# stored message listed once, a message sent, and one round of monitor with
# the network's location area 1A2B and cell 00C0FFEE.
#
#   gammu.sh SHIM_SOURCE MODEM...
source "$(dirname "$0")/lib.sh"

start_modem_on_pty
printf '[gammu]\ndevice = %s\nconnection = at\n' "$work/modem" >"$work/gammurc"
gammu_do() { timeout 60 gammu -c "$work/gammurc" "$@" 2>>"$work/gammu.log"; }

gammu_do identify >"$work/identify.txt" || fail "gammu identify failed"
for field in 'Manufacturer *: vostrel' 'Model *: unknown \(vostrel-modem\)' 'Firmware *: 1\.0\.0' \
  'IMEI *: 350000000000006' 'SIM IMSI *: 001010123456789'; do
  grep -Eq "^$field$" "$work/identify.txt" || fail "gammu identify: no '$field' in $(cat "$work/identify.txt")"
done

gammu_do getallsms >"$work/messages.txt" || fail "gammu getallsms failed"
grep -q '^Remote number *: "+15550001111"' "$work/messages.txt" && grep -qx 'Hello' "$work/messages.txt" ||
  fail "the stored message is not listed: $(cat "$work/messages.txt")"
# Once: the phone's store (ME) is not the SIM's.
grep -q '^1 SMS parts in 1 SMS sequences' "$work/messages.txt" || fail "gammu getallsms: $(cat "$work/messages.txt")"

gammu_do sendsms TEXT +15551234567 -text "hello from gammu" >"$work/sent.txt" ||
  fail "gammu sendsms failed: $(cat "$work/sent.txt")"
grep -q 'OK, message reference=[0-9]' "$work/sent.txt" || fail "gammu sendsms: $(cat "$work/sent.txt")"
traced 'AT\+CMGS=' || fail "the message was never given to the modem"

gammu_do monitor 1 >"$work/monitor.txt" || fail "gammu monitor failed"
for field in 'Network state *: home network' 'Network *: 001 01 .*, LAC 1A2B, CID 00C0FFEE' \
  'Packet network *: 001 01 .*, LAC 1A2B, CID 00C0FFEE' 'Name in phone *: "Vostrel Test"' 'GPRS *: attached' \
  'Signal strength *: -73 dBm'; do
  grep -Eq "^$field$" "$work/monitor.txt" || fail "gammu monitor: no '$field' in $(cat "$work/monitor.txt")"
done
echo "gammu: identify, each stored message once, a message sent, monitor with LAC 1A2B and cell 00C0FFEE"
