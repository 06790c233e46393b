#!/usr/bin/env bash
# gsmlib (gsm-utils) on the modem's pseudo-terminal: gsmctl reads the
# identity, signal, PIN state, operator and facility locks, and
# gsmsendsms sends a message. gsmlib toggles DTR, which a pseudo-terminal
# refuses: the shim lets those ioctls succeed.
#
#   gsmlib.sh SHIM_SOURCE MODEM...
source "$(dirname "$0")/lib.sh"

build_lines_shim
start_modem_on_pty
gsmlib() { timeout 30 env LD_PRELOAD="$work/modem_lines.so" "$@" 2>>"$work/gsmlib.log"; }

me=$(gsmlib gsmctl -d "$work/modem" ME) || fail "gsmctl ME failed"
expected_me=$'<ME0>  Manufacturer: vostrel\n<ME1>  Model: vostrel-modem\n<ME2>  Revision: 1.0.0\n<ME3>  Serial Number: 350000000000006'
[ "$me" = "$expected_me" ] || fail "gsmctl ME printed: $me"
sig=$(gsmlib gsmctl -d "$work/modem" SIG) || fail "gsmctl SIG failed"
[ "$sig" = "<SIG0>  20" ] || fail "gsmctl SIG printed: $sig"
pin=$(gsmlib gsmctl -d "$work/modem" PIN) || fail "gsmctl PIN failed"
[ "$pin" = "<PIN0> READY" ] || fail "gsmctl PIN printed: $pin"
op=$(gsmlib gsmctl -d "$work/modem" OP) || fail "gsmctl OP failed"
# gsmlib shows the numeric code 00101 as 1.
[ "$op" = "<OP0>  Status: current  Long name: 'Vostrel Test'   Short name: 'Vostrel'   Numeric name: 1" ] ||
  fail "gsmctl OP printed: $op"
# The facility locks that +CLCK=? lists, each read.
flstat=$(gsmlib gsmctl -d "$work/modem" FLSTAT) || fail "gsmctl FLSTAT failed"
[ "$(head -n 1 <<<"$flstat")" = "<FLSTAT0>  'SC'" ] && grep -q "^<FLSTAT[0-9]*>  'PN'" <<<"$flstat" ||
  fail "gsmctl FLSTAT printed: $flstat"
traced 'AT\+CLCK="SC",2' || fail "gsmctl FLSTAT read no lock"
gsmlib gsmsendsms -d "$work/modem" +15551234567 "hello from gsmlib" || fail "gsmsendsms failed"
grep -q '+CMGS: [0-9]' "$work/trace.txt" || fail "the message was not sent"
echo "gsmlib: gsmctl ME, SIG, PIN, OP and FLSTAT, and a message sent"
