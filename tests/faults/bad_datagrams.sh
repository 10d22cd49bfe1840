#!/bin/bash
# bad_datagrams.sh DAEMON SENDER: datagrams that are no DISCOVER or REQUEST
# fit to answer (SENDER, bad_datagrams.cpp) get no reply and leave the pool
# as it was: each reaches the service, the daemon lives on, and the sound
# DISCOVER sent after them gets the first address of the range.
source "$(dirname "$0")/faults.sh"
SENDER=$2
e2e_up bad 1
e2e_start_daemon
got=$(lab_client "$PREFIX" 1 "$SENDER" $$)
read -r _ sent _ nonempty _ replies _ control control_ip <<<"$got"
expect_eq "replies to bad datagrams" "$replies" 0
expect_eq "replies to the control DISCOVER" "$control" 1
expect_eq "address offered to the control" "$control_ip" 192.168.192.101
# Counted with the control, and not per line: a trace left without its
# line end runs into the next one.
handled=$(grep -o ':: tuz_dhcp_server::process_packet()' "$TMP/daemon" | wc -l)
expect_eq "datagrams handed to the service" "$handled" "$nonempty"
kill -0 "$LAB_DAEMON_PID" || fail "the daemon died"
got=$(e2e_udhcpc 1)
expect_eq "lease of the next client" "$(field "$got" ip)" 192.168.192.102
e2e_finish
echo "ok: $((sent - 1)) bad datagrams (seed $$), no reply, pool untouched"
