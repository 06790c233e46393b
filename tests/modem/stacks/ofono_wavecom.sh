#!/usr/bin/env bash
# oFono's Strength follows the modem's signal through a plain serial driver
# whose network registration is oFono's generic one: wavecom's (udev's
# OFONO_DRIVER=wavecom), with OFONO_WAVECOM_MODEL=Q2XXX, the one model for
# which that driver tells oFono that the SIM is in. That registration asks
# for the indicators with AT+CIND=? and for their events with AT+CMER, and
# takes the signal from the +CIEV of the "signal" indicator (0 to 5 bars,
# 20 per cent each). ofonod runs on the modem's pseudo-terminal as on a
# fake serial port (start_ofono_on_serial_port in lib.sh). Needs root.
#
#   ofono_wavecom.sh SHIM_SOURCE MODEM...
source "$(dirname "$0")/lib.sh"
need_root ofono_wavecom
need_private_mounts ofono_wavecom
need_network_namespace ofono_wavecom

start_private_system_bus
start_modem_on_pty "${control_options[@]}"
start_ofono_on_serial_port wavecom OFONO_WAVECOM_MODEL=Q2XXX

modem=/wavecom_0
wait_for 20 shows list-modems "\[ $modem \]" || fail "oFono found no modem on the serial port: $(cat "$work/list-modems.txt")"
# The driver has no power states of its own: enabled, the modem is online.
ofono_script enable-modem "$modem" || fail "enable-modem failed"
wait_for 60 modem_up 'Present = 1' 'Status = registered' ||
  fail "oFono did not bring the modem up: $(cat "$work/list-modems.txt")"
traced 'AT\+CIND=\?' && traced 'AT\+CMER=3,0,0,1' || fail "oFono did not ask for the indicators' events"

# +CSQ's 20 at the start is 4 bars; then 9 is 1, 31 is 5 and 12 is 2.
strength_is() { ofono_list list-modems && grep -aqx "        Strength = $1" "$work/list-modems.txt"; }
wait_for 30 strength_is 80 || fail "Strength at the start: $(grep -a Strength "$work/list-modems.txt"), not 80"
for change in 9:1 31:5 12:2; do
  rssi=${change%:*} bars=${change#*:}
  control "gsm signal $rssi"
  wait_for 30 strength_is $((bars * 20)) ||
    fail "after gsm signal $rssi, Strength: $(grep -a Strength "$work/list-modems.txt"), not $((bars * 20))"
  grep -q " \\* .*+CIEV: 2,$bars\\\\r" "$work/trace.txt" || fail "no +CIEV of $bars bars for gsm signal $rssi"
done

echo "ofono_wavecom: a modem on oFono's wavecom driver, Powered, Online, SIM present, registered; Strength 80, then 20, 100 and 40 as gsm signal 9, 31 and 12 came as +CIEV"
