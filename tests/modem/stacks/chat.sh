#!/usr/bin/env bash
# ppp's chat dials packet data on the modem's pseudo-terminal, then a second
# chat comes back to the command state with +++ and hangs up.
#
#   chat.sh SHIM_SOURCE MODEM...
source "$(dirname "$0")/lib.sh"

start_modem_on_pty
timeout 30 chat -s -v -t 5 ABORT ERROR ABORT 'NO CARRIER' '' ATZ OK 'ATE1 V1' OK \
  'AT+CGDCONT=1,"IP","internet"' OK 'ATD*99#' CONNECT <"$work/modem" >"$work/modem" 2>"$work/chat.log" ||
  fail "chat did not reach CONNECT"
timeout 30 chat -s -v -t 5 '' '+++' OK ATH OK 'AT+CGACT?' '+CGACT: 1,0' \
  <"$work/modem" >"$work/modem" 2>>"$work/chat.log" || fail "chat did not come back with +++ and ATH"
finish "chat: CONNECT, then +++, ATH and a context read"
