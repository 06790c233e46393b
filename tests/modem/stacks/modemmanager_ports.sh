#!/usr/bin/env bash
# ModemManager on two ports of one vostrel-modem: a fake USB modem with two
# CDC-ACM interfaces (as modemmanager.sh makes one), whose ports are the
# modem's two pseudo-terminals, the first given ModemManager's port type
# of a primary AT port and the second that of a data (PPP) port by a udev
# rule of the test's, read by ModemManager as its own rules. mmcli then
# sees both ports, a simple connect dials on the data port while the
# primary answers commands, and when the network ends the context
# (+CGEV on the primary, NO CARRIER on the data port) the bearer shows
# disconnected. Needs root.
#
#   modemmanager_ports.sh SHIM_SOURCE MODEM...
source "$(dirname "$0")/lib.sh"
need_root modemmanager_ports
need_private_mounts modemmanager_ports

start_modemmanager_on_two_ports
[ "$(value modem.generic.primary-port <"$work/modem.txt")" = ttyACM0 ] ||
  fail "primary port: $(grep primary-port "$work/modem.txt")"
grep 'modem.generic.ports.value' "$work/modem.txt" >"$work/ports.txt"
grep -q 'ttyACM0 (at)' "$work/ports.txt" && grep -q 'ttyACM1 (at)' "$work/ports.txt" ||
  fail "ports: $(cat "$work/ports.txt")"
grep -q '\[ttyACM1/at\] AT port flagged as PPP' "$work/mm.log" || fail "ModemManager did not take ttyACM1 as the data port"

connect_bearer_on_data_port
traced 'ATD\*99\*\*\*1#' || fail "the bearer was not dialled on context 1"
answer=$(mm -m "$modem" --timeout=10 --command=AT+CGMM) || fail "the primary port answered nothing in the data call"
[ "$answer" = "response: 'vostrel-modem'" ] || fail "in the data call, AT+CGMM gave: $answer"

# The network ends the context. ModemManager hears it on the primary port,
# but leaves a bearer of method ppp to pppd (it ignores the network's
# disconnection reports and its own AT+CGACT? polls for it), and pppd,
# seeing the carrier gone, has NetworkManager disconnect the bearer: done
# here with mmcli. The NO CARRIER goes to the data port alone.
control 'gsm data deactivate 1'
heard() { grep -q "\[ttyACM0/at\] <-- '<CR><LF>+CGEV: NW PDN DEACT 1<CR><LF>'" "$work/mm.log"; }
wait_for 10 heard || fail "the primary port did not tell ModemManager that the network ended the context"
grep -q 'network request to deactivate context (cid 1)' "$work/mm.log" || fail "ModemManager did not take +CGEV as the context's end"
wait_for 10 grep -q 'NO CARRIER' "$work/trace.txt" || fail "the modem ended no data call"
! grep -q "\[ttyACM0/at\] <-- .*NO CARRIER" "$work/mm.log" || fail "the primary port was told NO CARRIER of the data port's call"
mm -m "$modem" --simple-disconnect >/dev/null || fail "simple disconnect failed after the network ended the context"
[ "$(mm -b "$bearer" -K | value bearer.status.connected)" = no ] || fail "the bearer is still connected"

# The data port is back to commands: a second connect dials on it again.
mm -m "$modem" --simple-connect='apn=internet' >/dev/null || fail "the second connect failed"
bearer=$(mm -m "$modem" -K | value 'modem.generic.bearers.value\[1\]')
mm -b "$bearer" -K >"$work/bearer.txt" || fail "mmcli cannot show the bearer"
[ "$(value bearer.status.connected <"$work/bearer.txt")" = yes ] &&
  [ "$(value bearer.status.interface <"$work/bearer.txt")" = ttyACM1 ] ||
  fail "the second connect is not on the data port: $(grep -E 'connected|interface' "$work/bearer.txt")"
[ "$(grep -c 'ATD\*99\*\*\*1#' "$work/trace.txt")" = 2 ] || fail "the data port was not dialled twice"

echo "modemmanager_ports: a primary and a data port of one modem, a bearer of method ppp connected on the data port while the primary answered, the network's end of the context heard on the primary and its NO CARRIER on the data port alone, the bearer disconnected and connected again on the data port"
