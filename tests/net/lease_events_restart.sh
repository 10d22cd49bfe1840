#!/bin/bash
# lease_events_restart.sh SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: the follower
# of the lease file (--events) while many leases begin at once, and while
# either process goes and comes back.
#  - 95 clients acknowledged at once give 95 add calls, each address once,
#    within 2 s.
#  - The daemon killed -9 and started again on its kept file gives no call.
#  - The follower killed -9 and started again gives old for each lease and
#    the reservation, and no add.
#  - A file that the daemon cannot trust (cut short) is made anew at its
#    start: del for every lease that went, none for the reservation.
# A side build in BUILD_DIR with TUZ_LEASE_FILE in this run's TMP.
source "$(dirname "$0")/e2e.sh"
src=$1 dir=$2
shift 2
leases=$TMP/leases
e2e_side_build "$src" "$dir" -DTUZ_LEASE_FILE="$leases" "$@"
DAEMON=$dir/net/tuz_dhcpd

calls=$TMP/calls
cat >"$TMP/record" <<SCRIPT
#!/bin/sh
read up rest </proc/uptime
echo "\$up \$*" >>"$calls"
SCRIPT
chmod +x "$TMP/record"
: >"$calls"

# start_follower: the follower in the server namespace, its standard error
# appended to TMP/follower.err; sets FOLLOWER.
start_follower() {
    ip netns exec "${PREFIX}s" "$DAEMON" --events "$TMP/record" >>"$TMP/follower" 2>>"$TMP/follower.err" &
    FOLLOWER=$!
}
# count PATTERN: calls that match PATTERN (grep -E).
count() {
    grep -cE -- "$1" "$calls" || true
}
# wait_calls PATTERN N SECONDS: waits until N calls match PATTERN.
wait_calls() {
    local i
    for ((i = 0; i < $3 * 20; i++)); do
        [ "$(count "$1")" -ge "$2" ] && return 0
        sleep 0.05
    done
    return 1
}

e2e_up evr 1
e2e_start_daemon
start_follower
wait_calls ' old ' 1 2 || fail "no old for the reservation: $(cat "$calls" "$TMP/follower.err")"
: >"$calls"

start=$(cut -d' ' -f1 /proc/uptime)
lab_client "$PREFIX" 1 "$PROBE" -n 95 11 1000 192.168.192.101 >"$TMP/probe"
expect_eq "ACKs to the probe" "$(grep -c '^5 ' "$TMP/probe")" 95
wait_calls ' add ' 95 3 || fail "$(count ' add ') add calls of 95: $(cat "$TMP/follower.err")"
expect_eq "addresses of the add calls, each once" "$(awk '{print $4}' "$calls" | sort -u | wc -l)" 95
expect_eq "calls that are not add" "$(count -v ' add ')" 0
last=$(awk '{print $1}' "$calls" | sort -n | tail -1)
spread=$(awk -v a="$start" -v b="$last" 'BEGIN { printf "%.2f", b - a }')
awk -v s="$spread" 'BEGIN { exit !(s <= 2) }' || fail "the 95th add came $spread s after the first send"

: >"$calls"
kill -9 "$LAB_DAEMON_PID"
wait "$LAB_DAEMON_PID" 2>/dev/null || true
LAB_DAEMON_PID=""
e2e_start_daemon
grep -qxF ":: leases: $leases: 95 kept, 0 freed" "$TMP/daemon" ||
    fail "start line after the kill: $(grep ':: leases' "$TMP/daemon")"
sleep 1
expect_eq "calls after the daemon's restart" "$(cat "$calls")" ""

kill -9 "$FOLLOWER"
wait "$FOLLOWER" 2>/dev/null || true
start_follower
wait_calls ' old ' 96 3 || fail "$(count ' old ') old calls of 96 after the follower's restart"
sleep 0.3
expect_eq "calls after the follower's restart" "$(count ' old ')/$(wc -l <"$calls")" 96/96
expect_eq "addresses of the old calls" "$(awk '{print $4}' "$calls" | sort -u | wc -l)" 96

: >"$calls"
kill -9 "$LAB_DAEMON_PID"
wait "$LAB_DAEMON_PID" 2>/dev/null || true
LAB_DAEMON_PID=""
truncate -s 100 "$leases"
lab_wait_output "$TMP/follower.err" 'is cut short; waiting for a lease file' 2 ||
    fail "no line for the file cut short: $(cat "$TMP/follower.err")"
e2e_start_daemon
wait_calls ' del ' 95 3 || fail "$(count ' del ') del calls of 95 for the file made anew"
sleep 0.3
expect_eq "calls for the file made anew" "$(count ' del ')/$(wc -l <"$calls")" 95/95
expect_eq "the follower's standard error" "$(cat "$TMP/follower.err")" \
    "tuz_dhcpd: $leases is cut short; waiting for a lease file"
kill "$FOLLOWER"
wait "$FOLLOWER" || fail "the follower's status after SIGTERM: $?"
e2e_finish
echo "ok: 95 add calls, each address once, the last $spread s after the first send;" \
    "no call after kill -9 of the daemon; 96 old after the follower's; 95 del for a file made anew"
