#!/bin/bash
# offer_declined.sh SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: a second server on
# the segment, with leases of a day.  A side build in BUILD_DIR with
# TUZ_LEASE_TIME=86400 offers 99 clients the 99 addresses of the range; each
# client then takes another server's offer, by the REQUEST that names that
# server (192.168.192.8) in option 54, as Android 9 sends it.  No REQUEST is
# answered, each frees the client's address here (its lease file's table
# then holds none of the range; the trace, which a busy console may drop in
# part, says so of the ones it keeps), and then a new client's DISCOVER is
# offered the first address of the range and busybox udhcpc gets the next
# one, for a day.
source "$(dirname "$0")/e2e.sh"
[ -x "$PROBE" ] || fail "PROBE is not set to the dhcp_probe program"
src=$1 dir=$2
shift 2
e2e_side_build "$src" "$dir" -DTUZ_LEASE_TIME=86400 -DTUZ_LEASE_FILE="$TMP/leases" "$@"
DAEMON=$dir/net/tuz_dhcpd

e2e_up decl 2
e2e_start_daemon
lab_client "$PREFIX" 1 "$PROBE" 99 1 2000 >"$TMP/offers"
offers=$(awk '$1 == 2' "$TMP/offers")
expect_eq "offers to 99 clients" "$(echo "$offers" | grep -c .)" 99
expect_eq "distinct offered addresses" "$(echo "$offers" | awk '{print $2}' | sort -u | wc -l)" 99
# The same 99 clients (seed 1), each asking for the other server's offer.
lab_client "$PREFIX" 1 "$PROBE" -m android9_request 99 1 1000 192.168.192.60 192.168.192.8 \
    >"$TMP/requests"
expect_eq "replies to the REQUESTs naming another server" "$(tail -1 "$TMP/requests")" \
    "sent 99 replies 0"
held=$("$DAEMON" --leases | awk 'NR > 1 && $2 != "reserved"' | wc -l)
expect_eq "entries of the range left in the table" "$held" 0
lab_client "$PREFIX" 1 "$PROBE" 1 2 1000 >"$TMP/new"
expect_eq "offer to a new client" "$(awk '$1 == 2 {print $2}' "$TMP/new")" 192.168.192.101
got=$(e2e_udhcpc 2)
expect_eq "udhcpc's address" "$(field "$got" ip)" 192.168.192.102
expect_eq "udhcpc's lease time" "$(field "$got" lease)" 86400
e2e_finish
freed=$(grep -c 'offer declined: 192\.168\.192\.[0-9]* free' "$TMP/daemon" || true)
[ "$freed" -gt 0 ] && [ "$freed" -le 99 ] || fail "addresses traced as freed: $freed"
echo "ok: 99 offers made and turned down for 192.168.192.8, 99 freed ($freed traced);" \
    "a new client was offered 192.168.192.101, udhcpc got 192.168.192.102 for 86400 s"
