#!/usr/bin/env bash
# oFono drives the modem through its phonesim plugin over TCP on loopback,
# on a private system bus, with ofonod in a mount namespace of its own that
# has a folder of the test's over /var/lib/ofono: the modem must reach
# Powered, Online, SIM present and registered, then send a message, dial a
# call and hang it up, and activate the internet context. Needs root.
#
#   ofono.sh SHIM_SOURCE MODEM...
source "$(dirname "$0")/lib.sh"
need_root ofono

start_private_system_bus
start_modem_on_tcp
printf '[phonesim]\nAddress=127.0.0.1\nPort=%s\n' "$port" >"$work/phonesim.conf"
mkdir "$work/state"
# ofonod writes its state to /var/lib/ofono: here, into the test's folder.
start ofono env OFONO_PHONESIM_CONFIG="$work/phonesim.conf" unshare --mount \
  sh -c 'mount --bind "$0" /var/lib/ofono && exec ofonod -n -d' "$work/state"

scripts=/usr/share/ofono/scripts
ofono_script() { timeout 30 /usr/bin/python3 "$scripts/$1" "${@:2}" >>"$work/scripts.log" 2>&1; }
wait_for 20 sh -c "timeout 5 /usr/bin/python3 $scripts/list-modems | grep -q '/phonesim'" ||
  fail "oFono found no phonesim modem"
ofono_script enable-modem /phonesim || fail "enable-modem failed"
ofono_script online-modem /phonesim || fail "online-modem failed"
up() {
  timeout 30 /usr/bin/python3 "$scripts/list-modems" >"$work/modems.txt" 2>&1 || return 1
  grep -aq '^    Powered = 1' "$work/modems.txt" && grep -aq '^    Online = 1' "$work/modems.txt" &&
    grep -aq 'Present = 1' "$work/modems.txt" && grep -aq 'Status = registered' "$work/modems.txt"
}
wait_for 30 up || { cat "$work/modems.txt" >&2; fail "oFono did not bring the modem up"; }
# A message sent: oFono lists it until the modem has taken it.
message=$(timeout 30 /usr/bin/python3 "$scripts/send-sms" /phonesim +15551234567 "hello from oFono" 0 |
  grep '^/phonesim/message_') || fail "send-sms failed"
sent() { timeout 5 /usr/bin/python3 "$scripts/list-messages" 2>/dev/null | grep -q "$message" && return 1; traced 'AT\+CMGS='; }
wait_for 30 sent || fail "the message was not sent"

# A call dialled, active, and hung up.
ofono_script dial-number /phonesim +15551234567 || fail "dial-number failed"
calls() { timeout 5 /usr/bin/python3 "$scripts/list-calls" 2>/dev/null; }
wait_for 30 sh -c "$(declare -f calls); scripts=$scripts; calls | grep -q 'State = active'" ||
  fail "the call did not become active: $(calls)"
calls | grep -q 'LineIdentification = +15551234567' || fail "the call is not to the number dialled: $(calls)"
ofono_script hangup-all /phonesim || fail "hangup-all failed"
wait_for 30 sh -c "$(declare -f calls); scripts=$scripts; ! calls | grep -q voicecall" || fail "the call was not hung up"
traced 'ATD\+15551234567;' && traced 'ATH|AT\+CHUP' || fail "the call never reached the modem"

# The internet context, defined and activated.
ofono_script create-internet-context internet || fail "create-internet-context failed"
ofono_script activate-context /phonesim 1 || fail "activate-context failed"
active() { timeout 5 /usr/bin/python3 "$scripts/list-contexts" >"$work/contexts.txt" 2>&1 && grep -q 'Active = 1' "$work/contexts.txt"; }
wait_for 30 active || fail "the context is not active: $(cat "$work/contexts.txt")"
grep -q 'AccessPointName = internet' "$work/contexts.txt" || fail "the context: $(cat "$work/contexts.txt")"
traced 'AT\+CGACT=1,1' || fail "the context was never activated on the modem"

finish "ofono: Powered, Online, SIM present, registered, a message sent, a call dialled and hung up, a context active, after $(grep -c ' < ' "$work/trace.txt") commands"
