#!/bin/bash
# ISC dhclient sending a client identifier of its own (send
# dhcp-client-identifier) gets a lease and renews it at T1; then, with
# another hardware address on its interface and the same identifier, it
# keeps its address: the daemon knows it by the identifier.
source "$(dirname "$0")/e2e.sh"
e2e_up dci 1
e2e_start_daemon
printf 'send dhcp-client-identifier 1:02:7a:1d:00:00:01;\n' >"$TMP/dhclient.conf"
# run_dhclient: dhclient once bound goes to the background, to renew; it is
# killed by its PID in the end.
run_dhclient() {
    lab_client "$PREFIX" 1 timeout 30 dhclient -4 -1 -cf "$TMP/dhclient.conf" -e "TUZ_OUT=$TMP/lease" \
        -sf "$E2E_DIR/dhclient-event" -lf "$TMP/leases" -pf "$TMP/dhclient.pid" tzc0 \
        2>"$TMP/dhclient.err" || fail "dhclient got no lease: $(cat "$TMP/dhclient.err" "$TMP/daemon")"
}
stop_dhclient() {
    [ -s "$TMP/dhclient.pid" ] && kill "$(cat "$TMP/dhclient.pid")" 2>/dev/null || true
    rm -f "$TMP/dhclient.pid"
}
trap 'stop_dhclient; lab_cleanup; rm -rf "$TMP"' EXIT
run_dhclient
got=$(grep '^dhclient BOUND' "$TMP/lease" | head -1)
expect_eq address "$(field "$got" ip)" 192.168.192.101
# The event script configures nothing: the address goes on the interface
# here, for dhclient's unicast renewal from it.  T1 of the 60 s lease is
# 30 s in.
lab_client "$PREFIX" 1 ip addr add 192.168.192.101/24 dev tzc0
lab_wait_output "$TMP/lease" '^dhclient RENEW' 45 || fail "dhclient did not renew: $(cat "$TMP/lease")"
expect_eq "renewed address" "$(field "$(grep '^dhclient RENEW' "$TMP/lease" | head -1)" ip)" 192.168.192.101
stop_dhclient
grep -q '\[61, len:7\]' "$TMP/daemon" || fail "the daemon saw no client identifier: $(cat "$TMP/daemon")"

lab_client "$PREFIX" 1 ip addr del 192.168.192.101/24 dev tzc0
lab_client "$PREFIX" 1 ip link set tzc0 down
lab_client "$PREFIX" 1 ip link set tzc0 address 02:7a:1d:00:00:99
lab_client "$PREFIX" 1 ip link set tzc0 up
: >"$TMP/lease"
run_dhclient
stop_dhclient
got=$(grep -E '^dhclient (BOUND|REBOOT)' "$TMP/lease" | head -1)
expect_eq "address with another hardware address" "$(field "$got" ip)" 192.168.192.101
grep -q 'DHCP NAK' "$TMP/daemon" && fail "a NAK: $(cat "$TMP/daemon")"
e2e_finish
echo "ok: bound and renewed 192.168.192.101, and kept it under another hardware address"
