#!/bin/bash
# profile_keeps_leases.sh SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: three busybox
# udhcpc clients bound to .101, .102 and .103 by a daemon of the range
# .101-.105 that keeps its leases in a file; a rebuild for the same network
# that widens the range to .101-.199 and reserves .103 to the third client
# is started on the file in its place, under the running clients.  Its start
# line counts 3 kept, 0 freed for the new profile, and each client's renewal
# at T1 is ACKed with its own address, with no NAK.  Side builds in
# BUILD_DIR with TUZ_LEASE_FILE in this run's TMP.
source "$(dirname "$0")/e2e.sh"
src=$1 dir=$2
shift 2
leases=$TMP/leases
macs=(02:7a:42:00:00:01 02:7a:42:00:00:02 02:7a:42:00:00:03)
e2e_side_build "$src" "$dir/narrow" -DTUZ_LEASE_FILE="$leases" -DTUZ_POOL_LAST=192.168.192.105 "$@"
e2e_side_build "$src" "$dir/wide" -DTUZ_LEASE_FILE="$leases" \
    "-DTUZ_RESERVATIONS=${macs[2]}=192.168.192.103=third" "$@"

e2e_up pkl 3
for i in 1 2 3; do
    lab_client "$PREFIX" "$i" ip link set tzc0 address "${macs[$((i - 1))]}"
done
DAEMON=$dir/narrow/net/tuz_dhcpd
e2e_start_daemon
# Bound one after the other, so that each gets the next address, and left
# running: udhcpc renews at T1, half the lease of 60 s.
for i in 1 2 3; do
    lab_client "$PREFIX" "$i" timeout 60 busybox udhcpc -i tzc0 -f -t 3 -T 1 \
        -s "$TUZ_ROOT/scripts/udhcpc-event" >"$TMP/client$i" 2>/dev/null &
    lab_wait_output "$TMP/client$i" '^udhcpc bound' 10 || fail "client $i got no lease"
    expect_eq "client $i before the rebuild" "$(field "$(grep '^udhcpc bound' "$TMP/client$i")" ip)" \
        "192.168.192.10$i"
done

lab_stop_daemon || true
mv "$TMP/daemon" "$TMP/daemon.narrow"
DAEMON=$dir/wide/net/tuz_dhcpd
e2e_start_daemon
grep -qxF ":: leases: $leases: 3 kept, 0 freed for the new profile" "$TMP/daemon" ||
    fail "start line of the rebuild: '$(grep ':: leases' "$TMP/daemon")'"
for i in 1 2 3; do
    lab_wait_output "$TMP/client$i" '^udhcpc renew' 40 || fail "client $i did not renew: $(cat "$TMP/client$i")"
    expect_eq "client $i's renewal" "$(field "$(grep '^udhcpc renew' "$TMP/client$i")" ip)" \
        "192.168.192.10$i"
    expect_eq "client $i's leases" "$(grep -c '^udhcpc bound' "$TMP/client$i")" 1
done
! grep -q 'DHCP NAK' "$TMP/daemon" || fail "the rebuild sent a NAK: $(cat "$TMP/daemon")"
lab_server "$PREFIX" "$DAEMON" --leases >"$TMP/table" || fail "--leases: $(cat "$TMP/table")"
grep -qE "^192\.168\.192\.103 +reserved +${macs[2]} +never" "$TMP/table" ||
    fail "no reservation of .103 in: $(cat "$TMP/table")"
e2e_finish
echo "ok: the rebuild kept 3 leases; each client renewed its own address, .103 as its reservation"
