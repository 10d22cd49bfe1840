#!/bin/bash
# ISC dhclient gets the first address of the range from a fresh daemon, with
# the network profile.
source "$(dirname "$0")/e2e.sh"
e2e_up dhc 1
e2e_start_daemon
# Once bound, dhclient goes to the background to renew; the lab's removal
# ends it, and it is killed by its PID before that.
lab_client "$PREFIX" 1 timeout 30 dhclient -4 -1 -e "TUZ_OUT=$TMP/lease" \
    -sf "$E2E_DIR/dhclient-event" -lf "$TMP/leases" -pf "$TMP/dhclient.pid" tzc0 2>"$TMP/dhclient.err" ||
    fail "dhclient got no lease: $(cat "$TMP/dhclient.err" "$TMP/daemon")"
[ -s "$TMP/dhclient.pid" ] && kill "$(cat "$TMP/dhclient.pid")" 2>/dev/null || true
got=$(grep '^dhclient BOUND' "$TMP/lease" | head -1)
[ -n "$got" ] || fail "dhclient reported no lease: $(cat "$TMP/lease" "$TMP/dhclient.err")"
expect_eq address "$(field "$got" ip)" 192.168.192.101
expect_eq netmask "$(field "$got" mask)" 255.255.255.0
expect_eq router "$(field "$got" router)" 192.168.192.11
expect_eq dns "$(field "$got" dns)" 8.8.8.8,4.4.4.4
expect_eq lease "$(field "$got" lease)" 60
expect_eq "server id" "$(field "$got" serverid)" 192.168.192.7
e2e_finish
echo "ok: $got"
