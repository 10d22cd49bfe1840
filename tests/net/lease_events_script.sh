#!/bin/bash
# lease_events_script.sh SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: the follower
# of the lease file (--events) with a script that hangs, fails or is slow,
# each by the client it is called for (the probe's clients, by seed).
#  - A script that hangs is killed, with what it started, at 10 s, and the
#    call after it still comes.
#  - Each failure gives one line on standard error, with the event and the
#    exit status, the signal or the kill.
#  - SIGTERM ends the follower once the script that runs has ended.
#  - A hosts file that cannot be written gives one line, not one a look.
# A side build in BUILD_DIR with TUZ_LEASE_FILE in this run's TMP.
source "$(dirname "$0")/e2e.sh"
src=$1 dir=$2
shift 2
leases=$TMP/leases
e2e_side_build "$src" "$dir" -DTUZ_LEASE_FILE="$leases" "$@"
DAEMON=$dir/net/tuz_dhcpd

calls=$TMP/calls
cat >"$TMP/script" <<SCRIPT
#!/bin/sh
read up rest </proc/uptime
echo "\$up \$*" >>"$calls"
case "\$2" in
02:00:01:*) sleep 600 & echo \$! >"$TMP/child"; sleep 600 ;;
02:00:02:*) exit 3 ;;
02:00:03:*) kill -9 \$\$ ;;
02:00:04:*) sleep 2; echo done >"$TMP/slow" ;;
esac
SCRIPT
chmod +x "$TMP/script"
: >"$calls"

# probe SEED HOST: the probe's client of SEED is acknowledged .HOST.
probe() {
    lab_client "$PREFIX" 1 "$PROBE" 1 "$1" 200 "192.168.192.$2" >"$TMP/probe"
    grep -q "^5 192.168.192.$2 " "$TMP/probe" || fail "no ACK of .$2: $(cat "$TMP/probe")"
}
# started_at MAC: the boot clock's time at which the call for MAC began.
started_at() {
    awk -v m="$1" '$3 == m {print $1}' "$calls"
}

e2e_up evs 1
e2e_start_daemon
ip netns exec "${PREFIX}s" "$DAEMON" --events "$TMP/script" >"$TMP/follower" 2>"$TMP/follower.err" &
follower=$!
lab_wait_output "$calls" ' old 02:00:00:00:00:09 ' 2 || fail "no old for the reservation"

probe 1 101
lab_wait_output "$calls" ' add 02:00:01:' 2 || fail "no call for the hanging client"
probe 2 102
probe 3 103
lab_wait_output "$calls" ' add 02:00:03:' 13 || fail "no call after the hanging one: $(cat "$calls")"
hung=$(started_at 02:00:01:00:00:00)
next=$(started_at 02:00:02:00:00:00)
waited=$(awk -v a="$hung" -v b="$next" 'BEGIN { printf "%.2f", b - a }')
awk -v w="$waited" 'BEGIN { exit !(w >= 9.9 && w <= 10.5) }' ||
    fail "the call after the hanging one came $waited s after it"
child=$(cat "$TMP/child")
# Killed, it may stay a moment as a zombie until its new parent reaps it.
state=$(awk '{print $3}' "/proc/$child/stat" 2>/dev/null || true)
[ -z "$state" ] || [ "$state" = Z ] || fail "what the hanging script started still runs: $(ps -o pid,pgid,stat,args -p "$child")"
sleep 0.3
expect_eq "the lines of the failures" "$(cat "$TMP/follower.err")" \
    "tuz_dhcpd: events: add 02:00:01:00:00:00 192.168.192.101: killed after 10 s
tuz_dhcpd: events: add 02:00:02:00:00:00 192.168.192.102: exit status 3
tuz_dhcpd: events: add 02:00:03:00:00:00 192.168.192.103: ended by signal 9"

probe 4 104
lab_wait_output "$calls" ' add 02:00:04:' 2 || fail "no call for the slow client"
kill -TERM "$follower"
rc=0
wait "$follower" || rc=$?
expect_eq "status after SIGTERM" "$rc" 0
expect_eq "the slow script, when the follower had ended" "$(cat "$TMP/slow" 2>/dev/null)" done
# A hosts file that cannot be written is tried at every look, and said once.
ip netns exec "${PREFIX}s" "$DAEMON" --hosts "$TMP/none/hosts" 2>"$TMP/hosts.err" &
hosts_follower=$!
sleep 1
kill "$hosts_follower"
wait "$hosts_follower" || true
expect_eq "the lines of a hosts file that cannot be written" "$(cat "$TMP/hosts.err")" \
    "tuz_dhcpd: hosts: $TMP/none/hosts cannot be written: No such file or directory"
e2e_finish
echo "ok: the call after a hanging script $waited s after it, its child killed;" \
    "one line for each failure; SIGTERM waited for the running script"
