#!/usr/bin/env bash
# ModemManager on a modem whose SIM is out, then back in: with the SIM
# removed before it probes the modem (`sim remove`), the modem's +CME
# ERROR: 10 to AT+CPIN? ("SIM not inserted") leaves it failed with the
# reason sim-missing, and no SIM object. With the SIM put back (`sim
# insert`), ModemManager probes the modem again once mmcli's inhibition of
# the device ends, and finds the SIM asking for its PIN again, which
# unlocks it. ModemManager runs as modemmanager.sh runs it
# (start_modemmanager in lib.sh). Needs root.
#
#   modemmanager_sim.sh SHIM_SOURCE MODEM...
source "$(dirname "$0")/lib.sh"
need_root modemmanager_sim
need_private_mounts modemmanager_sim

start_private_system_bus
start_polkitd
start_modem_on_pty "${control_options[@]}" --sim-pin 1234
control 'sim remove'
start_modemmanager_on_one_port

in_state() { mm -m "$1" -K >"$work/state.txt" && grep -Eq "^modem.generic.state +: $2\$" "$work/state.txt"; }
wait_for 30 in_state "$modem" failed || fail "without a SIM the modem is not failed: $(grep state "$work/state.txt")"
[ "$(value modem.generic.state-failed-reason <"$work/state.txt")" = sim-missing ] &&
  [ "$(value modem.generic.sim <"$work/state.txt")" = -- ] ||
  fail "without a SIM: $(grep -E 'state|sim ' "$work/state.txt")"
answered 'AT\+CPIN\?' '\+CME ERROR: 10' || fail "AT+CPIN? without a SIM: $(answers_to 'AT\+CPIN\?')"

# The SIM back in; ModemManager probes the device again when its
# inhibition (which holds it until mmcli is stopped) ends.
control 'sim insert'
device=$(value modem.generic.device <"$work/state.txt")
start inhibit timeout 60 mmcli --inhibit-device="$device"
inhibition=${pids[-1]}
wait_for 30 grep -q 'successfully inhibited' "$work/inhibit.log" || fail "mmcli did not inhibit $device"
kill "$inhibition"
wait_for 30 grep -q 'successfully uninhibited' "$work/inhibit.log" || fail "mmcli did not end its inhibition"
probed_again() { mm_listed && ! grep -q "/Modem/$modem " "$work/modems.txt"; }
wait_for 30 probed_again || fail "ModemManager did not probe the modem again: $(cat "$work/modems.txt")"
modem=$(sed -n 's|.*/Modem/\([0-9]*\) .*|\1|p' "$work/modems.txt" | head -n 1)
wait_for 30 in_state "$modem" locked || fail "with the SIM back, the modem is not locked: $(grep state "$work/state.txt")"
[ "$(value modem.generic.unlock-required <"$work/state.txt")" = sim-pin ] || fail "no SIM PIN asked for again"
mm -i "$(value modem.generic.sim <"$work/state.txt")" --pin=1234 >/dev/null || fail "the PIN did not unlock the SIM put back"
wait_for 60 in_state "$modem" disabled || fail "the modem did not come up after the PIN: $(grep state "$work/state.txt")"

echo "modemmanager_sim: without a SIM, failed with reason sim-missing; with the SIM put back and the device probed again, locked with sim-pin and unlocked by it"
