#!/bin/bash
# A burst of 90 DISCOVERs, every client of the range booting at once, is
# answered in full within a second with the trace on: the socket's receive
# queue holds the burst while the worker traces and answers.
source "$(dirname "$0")/e2e.sh"
[ -x "$PROBE" ] || fail "PROBE is not set to the dhcp_probe program"
e2e_up burst 1
e2e_start_daemon
lab_client "$PREFIX" 1 "$PROBE" 90 3 1000 >"$TMP/burst"
expect_eq "answers within a second" "$(tail -1 "$TMP/burst")" "sent 90 replies 90"
e2e_finish
echo "ok: 90 of 90 answered, the last after $(awk 'NF == 4 {t = $4} END {print t}' "$TMP/burst") ms"
