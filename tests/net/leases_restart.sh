#!/bin/bash
# leases_restart.sh SOURCE_DIR BUILD_DIR KILL|TERM [CMAKE ARGS...]: three
# busybox udhcpc clients bound to .101, .102 and .103 by a daemon that keeps
# its leases in a file; the daemon is ended with SIGKILL or SIGTERM and
# started again.  Its start line counts 3 kept, 0 freed; a new client gets
# .104; each old client's renewal at T1 (a unicast REQUEST, as udhcpc sends
# it, from the address it holds) is ACKed with its own address, with no NAK;
# and --leases shows the four leases with their clients and host names
# (option 12).  A side build in BUILD_DIR with TUZ_LEASE_FILE in this run's
# TMP.
source "$(dirname "$0")/e2e.sh"
src=$1 dir=$2 signal=$3
shift 3
leases=$TMP/leases
e2e_side_build "$src" "$dir" -DTUZ_LEASE_FILE="$leases" "$@"
DAEMON=$dir/net/tuz_dhcpd

e2e_up "lr$signal" 4
e2e_start_daemon
grep -qxF ":: leases: $leases is new; starting with an empty pool" "$TMP/daemon" ||
    fail "first start line: '$(grep ':: leases' "$TMP/daemon")'"
# Bound one after the other, so that each gets the next address, and left
# running: udhcpc renews at T1, half the lease of 60 s.
for i in 1 2 3; do
    lab_client "$PREFIX" "$i" timeout 60 busybox udhcpc -i tzc0 -f -t 3 -T 1 \
        -s "$TUZ_ROOT/scripts/udhcpc-event" -x "hostname:old-$i" >"$TMP/client$i" 2>/dev/null &
    lab_wait_output "$TMP/client$i" '^udhcpc bound' 10 || fail "client $i got no lease"
    expect_eq "client $i before the restart" "$(field "$(grep '^udhcpc bound' "$TMP/client$i")" ip)" \
        "192.168.192.10$i"
done

victim=$LAB_DAEMON_PID
kill "-$signal" "$victim"
rc=0
wait "$victim" || rc=$?
LAB_DAEMON_PID=""
case "$signal" in
KILL) expect_eq "status of the killed daemon" "$rc" 137 ;;
TERM) expect_eq "status of the daemon ended by SIGTERM" "$rc" 143 ;;
esac
e2e_start_daemon
grep -qxF ":: leases: $leases: 3 kept, 0 freed" "$TMP/daemon" ||
    fail "start line after the restart: '$(grep ':: leases' "$TMP/daemon")'"

got=$(e2e_udhcpc 4 -x hostname:new-4)
expect_eq "new client after the restart" "$(field "$got" ip)" 192.168.192.104
for i in 1 2 3; do
    lab_wait_output "$TMP/client$i" '^udhcpc renew' 40 || fail "client $i did not renew: $(cat "$TMP/client$i")"
    expect_eq "client $i's renewal" "$(field "$(grep '^udhcpc renew' "$TMP/client$i")" ip)" \
        "192.168.192.10$i"
    expect_eq "client $i's leases" "$(grep -c '^udhcpc bound' "$TMP/client$i")" 1
done
! grep -q 'DHCP NAK' "$TMP/daemon" || fail "the restarted daemon sent a NAK: $(cat "$TMP/daemon")"

expected=""
for i in 1 2 3 4; do
    mac=$(ip -n "${PREFIX}c$i" -br link show tzc0 | awk '{print $3}')
    name=old-$i
    [ "$i" != 4 ] || name=new-4
    expected+="192.168.192.10$i leased $mac $name"$'\n'
done
lab_server "$PREFIX" "$DAEMON" --leases >"$TMP/table" || fail "--leases: $(cat "$TMP/table")"
# The ends column holds a date, a time and a zone.
got=$(awk '$2 == "leased" {print $1, $2, $3, $7}' "$TMP/table"; echo x)
expect_eq "--leases after the renewals" "${got%x}" "$expected"
grep -qE '^192\.168\.192\.9 +reserved +02:00:00:00:00:09 +never$' "$TMP/table" ||
    fail "no reserved line in: $(cat "$TMP/table")"
expect_eq "lines of the table" "$(wc -l <"$TMP/table")" 6
e2e_finish
echo "ok: after SIG$signal and a restart (3 kept, 0 freed): new client 192.168.192.104;" \
    "renewals of 192.168.192.101, .102 and .103 ACKed; --leases shows the four with their names"
