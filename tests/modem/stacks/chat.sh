#!/usr/bin/env bash
# ppp's chat on the modem's pseudo-terminal dials packet data to CONNECT,
# comes back to the command state with +++, hangs up and reads the context.
#
#   chat.sh SHIM_SOURCE MODEM...
source "$(dirname "$0")/lib.sh"

start_modem_on_pty
# '+++\c': the escape with no line end behind it, as data.
timeout 30 chat -s -v -t 5 ABORT ERROR ABORT 'NO CARRIER' '' ATZ OK 'ATE1 V1' OK \
  'AT+CGDCONT=1,"IP","internet"' OK 'ATD*99#' CONNECT '+++\c' OK ATH OK 'AT+CGACT?' '+CGACT: 1,0' \
  <"$work/modem" >"$work/modem" 2>"$work/chat.log" || fail "chat did not dial, come back with +++ and hang up"
answered 'ATD\*99#' '^\\r\\nCONNECT\\r\\n$' || fail "the modem gave no CONNECT"
finish "chat: CONNECT, then +++, ATH and a context read"
