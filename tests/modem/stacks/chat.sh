#!/usr/bin/env bash
# ppp's chat on the modem's pseudo-terminal dials packet data to CONNECT,
# comes back to the command state with +++, hangs up and reads the context;
# then a call that the last client leaves in data mode ends with it.
#
#   chat.sh SHIM_SOURCE MODEM...
source "$(dirname "$0")/lib.sh"

start_modem_on_pty
# '+++\c': the escape with no line end behind it, as data.
timeout 30 chat -s -v -t 5 ABORT ERROR ABORT 'NO CARRIER' '' ATZ OK 'ATE1 V1' OK \
  'AT+CGDCONT=1,"IP","internet"' OK 'ATD*99#' CONNECT '+++\c' OK ATH OK 'AT+CGACT?' '+CGACT: 1,0' \
  <"$work/modem" >"$work/modem" 2>"$work/chat.log" || fail "chat did not dial, come back with +++ and hang up"
answered 'ATD\*99#' '^\\r\\nCONNECT\\r\\n$' || fail "the modem gave no CONNECT"

# The device stays open between chats, as pppd keeps it, until the last
# client closes it: a call in data mode ends with it.
exec 3<>"$work/modem"
timeout 30 chat -s -v -t 5 '' 'ATD*99#' CONNECT <"$work/modem" >"$work/modem" 2>>"$work/chat.log" ||
  fail "chat did not reach CONNECT a second time"
exec 3<&-
wait_for 10 grep -q 'the last client closed it' "$work/modem.log" || fail "the modem did not see the last client go"
timeout 30 chat -s -v -t 5 '' AT OK <"$work/modem" >"$work/modem" 2>>"$work/chat.log" ||
  fail "the call outlived the last client"
echo "chat: CONNECT, then +++, ATH and a context read; a call ends with the last client"
