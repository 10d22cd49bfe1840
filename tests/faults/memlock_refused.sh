#!/bin/bash
# memlock_refused.sh DAEMON: a daemon that may not lock memory (an
# unprivileged user, RLIMIT_MEMLOCK 0) starts without the "[LOCKED]" marker
# and serves all the same.  CAP_NET_BIND_SERVICE lets it bind port 67.
source "$(dirname "$0")/faults.sh"
e2e_up memlock 1
fault_wrapper "$TMP/run" prlimit --memlock=0:0 \
    setpriv --reuid="$FAULT_UID" --regid="$FAULT_UID" --clear-groups \
    --inh-caps=+net_bind_service --ambient-caps=+net_bind_service "$(fault_reachable "$DAEMON")"
lab_start_daemon "$PREFIX" "$TMP/run" "$TMP/daemon"
lab_wait_output "$TMP/daemon" 'server_00\.working' 10 ||
    fail "the daemon did not start serving: $(cat "$TMP/daemon" "$TMP/daemon.err")"
align=$(grep -o ':: align.*' "$TMP/daemon.err" || true)
[[ "$align" =~ ^':: align    2 MB RAM at: 0x'[0-9a-f]{8}' '$ ]] ||
    fail "memory line: got '$align', expected it without [LOCKED]"
[ "$(ps -o uid= -p "$LAB_DAEMON_PID" | tr -d ' ')" = "$FAULT_UID" ] ||
    fail "the daemon does not run as user $FAULT_UID"
got=$(e2e_udhcpc 1)
expect_eq "lease of a client" "$(field "$got" ip)" 192.168.192.101
e2e_finish
echo "ok: unlocked memory, still serving"
