#!/bin/bash
# Once the 99 addresses of the range are leased, a new client gets no reply:
# neither a bare DISCOVER nor busybox udhcpc.
source "$(dirname "$0")/e2e.sh"
[ -x "$PROBE" ] || fail "PROBE is not set to the dhcp_probe program"
e2e_up full 2
e2e_start_daemon
# The OFFER already leases the address, for 60 s: 99 DISCOVERs fill the range.
lab_client "$PREFIX" 1 "$PROBE" 99 1 2000 >"$TMP/fill"
offers=$(awk '$1 == 2' "$TMP/fill")
expect_eq "offers to 99 clients" "$(echo "$offers" | grep -c .)" 99
expect_eq "distinct offered addresses" "$(echo "$offers" | awk '{print $2}' | sort -u | wc -l)" 99
expect_eq "lowest and highest address" \
    "$(echo "$offers" | awk '{print $2}' | sort -t. -k4n | sed -n '1p;$p' | tr '\n' ' ')" \
    "192.168.192.101 192.168.192.199 "
lab_client "$PREFIX" 1 "$PROBE" 1 2 1000 >"$TMP/extra"
expect_eq "reply to a new client" "$(tail -1 "$TMP/extra")" "sent 1 replies 0"
got=$(e2e_udhcpc 2 -t 2)
[ -z "$got" ] || fail "udhcpc got a lease from a full range: $got"
grep -q 'DHCP discover' "$TMP/daemon" || fail "the daemon traced no DISCOVER"
e2e_finish
echo "ok: 99 addresses leased, the 100th client got no reply"
