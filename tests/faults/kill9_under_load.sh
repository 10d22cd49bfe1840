#!/bin/bash
# kill9_under_load.sh DAEMON LOAD: a daemon killed with SIGKILL while it
# serves steady load leaves nothing behind (no process, no socket on port
# 67), and one started right after it binds at once and serves both the
# load that goes on and a new client.  LOAD is the load generator.
source "$(dirname "$0")/faults.sh"
LOAD=$2
e2e_up kill9 2
e2e_start_daemon
lab_client "$PREFIX" 1 "$LOAD" -c 40 -r 500 -t 8 >"$TMP/load" 2>&1 &
load_pid=$!
lab_wait_output "$TMP/daemon" 'DHCP ACK' 5 || fail "the daemon answers no load"
sleep 1

victim=$LAB_DAEMON_PID
kill -KILL "$victim"
rc=0
wait "$victim" || rc=$?
LAB_DAEMON_PID=""
expect_eq "status of the killed daemon" "$rc" 137
! grep -qE 'Sanitizer|runtime error' "$TMP/daemon.err" ||
    fail "the killed daemon's standard error: $(cat "$TMP/daemon.err")"
expect_eq "processes left in the server namespace" "$(ip netns pids "${PREFIX}s" | tr '\n' ' ')" ""
expect_eq "sockets left on port 67" "$(lab_server "$PREFIX" ss -Hlun 'sport = :67')" ""

start=$(date +%s%N)
e2e_start_daemon
got=$(e2e_udhcpc 2)
ms=$((($(date +%s%N) - start) / 1000000))
ip=$(field "$got" ip)
[[ "$ip" =~ ^192\.168\.192\.1[0-9][0-9]$ ]] || fail "lease of a new client after the restart: got '$ip'"
[ "$ms" -lt 5000 ] || fail "the restarted daemon took ${ms} ms to serve"
wait "$load_pid" || fail "the load generator failed: $(cat "$TMP/load")"
acks=$(grep -c 'DHCP ACK' "$TMP/daemon" || true)
[ "$acks" -gt 10 ] || fail "the restarted daemon answered only $acks REQUESTs of the load"
e2e_finish
echo "ok: killed under load, restarted and serving in ${ms} ms ($ip, $acks ACKs after the restart)"
